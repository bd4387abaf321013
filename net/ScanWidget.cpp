#include "net/ScanWidget.h"

#include "app/Log.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ScanWidget::ScanWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("container"));
    auto* inner = new QVBoxLayout(container);
    auto* label = new QLabel(QStringLiteral("Le scanner réseau n'est pas encore disponible dans cette version."), container);
    label->setWordWrap(true);
    auto* close = new QPushButton(QStringLiteral("Fermer"), container);
    inner->addWidget(label);
    inner->addWidget(close);
    inner->addStretch();
    layout->addWidget(container);
    connect(close, &QPushButton::clicked, this, &ScanWidget::emit_close);
    log_message(QStringLiteral("[INFO] ScanWidget :: constructor :: LAN scanner not available in this build"));
}
