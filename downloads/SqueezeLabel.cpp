#include "downloads/SqueezeLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

SqueezeLabel::SqueezeLabel(QWidget* parent) : QLabel(parent) {}

void SqueezeLabel::paintEvent(QPaintEvent* event)
{
    const QFontMetrics metrics(font());
    const QString full = text();
    if (metrics.horizontalAdvance(full) <= contentsRect().width()) {
        QLabel::paintEvent(event);
        return;
    }
    // Painted here rather than by swapping the label's text: setText during a
    // paint would schedule the next paint and relayout the row each time.
    const QString shown = metrics.elidedText(full, Qt::ElideMiddle, width());
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect();
    const int m = margin();
    area.adjust(m, m, -m, -m);
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}
