#include "video/Bandeau_display.h"

#include "app/Log.h"

#include <QWidget>

Bandeau_display::Bandeau_display(const QString&, const QString&, const QString&, QWidget* parent) : QObject(parent)
{
    log_message(QStringLiteral("[INFO] Bandeau :: constructor :: camera banner not available in this build"));
}

void Bandeau_display::attach(QWidget* window) { setParent(window); }

void Bandeau_display::detach() { setParent(nullptr); }
