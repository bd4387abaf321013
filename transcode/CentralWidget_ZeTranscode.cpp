#include "transcode/CentralWidget_ZeTranscode.h"

#include <QPainter>
#include <QStyleOption>

void CentralWidget_ZeTranscode::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
