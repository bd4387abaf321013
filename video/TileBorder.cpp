#include "video/TileBorder.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

TileBorder::TileBorder(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TileBorder::set_color(const QColor& c)
{
    if (c == color)
        return;
    color = c;
    update();
}

void TileBorder::set_name(const QString& n)
{
    if (n == name)
        return;
    name = n;
    update();
}

void TileBorder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), 5, 5);

    if (name.isEmpty() || width() < kCaptionMinWidth || height() < kCaptionMinHeight)
        return;
    const QRect caption(3, height() - 25, width() - 6, 22);
    QPainterPath path;
    path.addRoundedRect(QRectF(caption), 4, 4);
    p.fillPath(path, QColor(0, 0, 0, 150));
    QFont f = p.font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm(f);
    const QString shown = fm.elidedText(name, Qt::ElideRight, caption.width() - 12);
    p.drawText(caption.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
