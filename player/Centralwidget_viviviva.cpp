#include "player/Centralwidget_viviviva.h"

#include <QPainter>
#include <QStyleOption>

Centralwidget_viviviva::Centralwidget_viviviva(QWidget* parent) : QWidget(parent) {}

void Centralwidget_viviviva::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
