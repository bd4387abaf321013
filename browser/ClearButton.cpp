#include "browser/ClearButton.h"

#include <QPainter>

ClearButton::ClearButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setToolTip(tr("Clear"));
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void ClearButton::textChanged(const QString& text)
{
    setVisible(!text.isEmpty());
}

void ClearButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    const int d = w / 5;
    const QColor fill = palette().color(isDown() ? QPalette::Dark : QPalette::Mid);
    painter.setBrush(fill);
    painter.setPen(fill);
    painter.drawEllipse(d, d, w - 2 * d, w - 2 * d);
    painter.setPen(palette().color(QPalette::Base));
    painter.drawLine(2 * d, 2 * d, w - 2 * d, h - 2 * d);
    painter.drawLine(2 * d, h - 2 * d, w - 2 * d, 2 * d);
}
