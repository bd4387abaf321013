#include "support/ScreenPattern.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace screen_pattern {

const QList<QColor>& bars()
{
    static const QList<QColor> colours = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191),
                                          QColor(0, 191, 0),     QColor(191, 0, 191), QColor(191, 0, 0),
                                          QColor(0, 0, 191)};
    return colours;
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QList<QPoint> bar_points(const QSize& size)
{
    QList<QPoint> points;
    for (int i = 0; i < bars().size(); ++i)
        points << QPoint(int((i + 0.5) * size.width() / bars().size()), size.height() * 2 / 5);
    return points;
}

bool shows_bars(const QImage& image, QString* why)
{
    const QList<QPoint> points = bar_points(image.size());
    for (int i = 0; i < points.size(); ++i) {
        const QColor c = image.pixelColor(points[i]);
        if (!near(c, bars()[i])) {
            if (why)
                *why = QStringLiteral("bar %1 at (%2,%3) is %4").arg(i).arg(points[i].x()).arg(points[i].y()).arg(c.name());
            return false;
        }
    }
    return true;
}

QImage grab_screen(const QRect& rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace screen_pattern
