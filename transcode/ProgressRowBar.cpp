#include "transcode/ProgressRowBar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

void ProgressRowBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const int room = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this).width() - 8;
    if (room > 0)
        option.text = fontMetrics().elidedText(option.text, Qt::ElideMiddle, room);
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
