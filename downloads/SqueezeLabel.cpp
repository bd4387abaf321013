#include "downloads/SqueezeLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

SqueezeLabel::SqueezeLabel(QWidget* parent) : QLabel(parent) {}

void SqueezeLabel::paintEvent(QPaintEvent* event)
{
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(text()) <= contentsRect().width()) {
        QLabel::paintEvent(event);
        return;
    }
    // Painted shortened, without touching the text property (setting it
    // here would ask for another paint, and so on).
    QPainter painter(this);
    drawFrame(&painter);
    const QString elided = metrics.elidedText(text(), Qt::ElideMiddle, width());
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), elided, foregroundRole());
}
