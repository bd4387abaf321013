/*
 * Renders the border and caption band into an image ahead of time, so that a paint only copies the
 * image and adds the name on top. A changed colour, name or size runs prepare(), which rebuilds
 * the image, the caption layout and the widget mask; paintEvent() then uses what it left. The
 * three share one geometry and must be rebuilt together.
 */
#include "video/TileBorder.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {
// Wide enough for the rounded corners' arcs.
constexpr int kBorderBand = 6;
} // namespace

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
    prepare();
    update();
}

void TileBorder::set_name(const QString& n)
{
    if (n == name)
        return;
    name = n;
    prepare();
    update();
}

void TileBorder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    prepare();
}

bool TileBorder::shows_caption() const
{
    return !name.isEmpty() && width() >= kCaptionMinWidth && height() >= kCaptionMinHeight;
}

QRect TileBorder::caption_rect() const
{
    return QRect(3, height() - 25, width() - 6, 22);
}

void TileBorder::prepare()
{
    if (width() < 1 || height() < 1)
        return;
    const qreal ratio = devicePixelRatioF();
    // The image is in device pixels: at ratio 1.5 a 100x80 tile gets 150x120. Setting the ratio on
    // it lets the painter work in widget coordinates.
    drawn = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    // Inset by 1 because the pen is 2 wide and centred on the line; otherwise its outer half would
    // be cut off.
    p.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), 5, 5);
    QRegion shape = QRegion(rect()).subtracted(QRegion(rect().adjusted(kBorderBand, kBorderBand, -kBorderBand, -kBorderBand)));
    caption = QStaticText();
    if (shows_caption()) {
        const QRect band = caption_rect();
        QPainterPath path;
        path.addRoundedRect(QRectF(band), 4, 4);
        p.fillPath(path, QColor(0, 0, 0, 150));
        caption_font = font();
        caption_font.setPixelSize(11);
        const QFontMetrics fm(caption_font);
        const QRect text = band.adjusted(8, 0, -4, 0);
        // The 12 is the 8 left and 4 right of the text: a 60 wide tile has a 54 wide band and 42
        // for the name.
        caption.setText(fm.elidedText(name, Qt::ElideRight, band.width() - 12));
        caption.setTextFormat(Qt::PlainText);
        caption.prepare(QTransform(), caption_font);
        caption_at = QPointF(text.left(), text.top() + (text.height() - caption.size().height()) / 2.0);
        shape += band;
    }
    setMask(shape);
}

void TileBorder::paintEvent(QPaintEvent*)
{
    // Catches a pixel ratio that changed without a resize event.
    if (drawn.size() != size() * devicePixelRatioF())
        prepare();
    QPainter p(this);
    p.drawImage(QPointF(0, 0), drawn);
    if (caption.text().isEmpty())
        return;
    p.setFont(caption_font);
    p.setPen(Qt::white);
    p.drawStaticText(caption_at, caption);
}
