#include "downloads/Centralwidget_zedownload.h"

#include "app/Log.h"

#include <QPainter>
#include <QStyleOption>

Centralwidget_zedownload::Centralwidget_zedownload(QWidget* parent) : QWidget(parent) {}

Centralwidget_zedownload::~Centralwidget_zedownload()
{
    log_message(QStringLiteral("[INFO] Download Presentation :: destruct"));
}

void Centralwidget_zedownload::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
