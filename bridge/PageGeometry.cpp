#include "bridge/PageGeometry.h"

#include "app/Log.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
// Any real desktop is smaller; the sum with a screen position stays an int.
constexpr int kNoScreenBound = 1 << 15;

bool bound(double* value, int limit)
{
    if (std::isnan(*value)) {
        *value = -1.0;
        return true;
    }
    const double cut = std::clamp(*value, -double(limit), double(limit));
    if (cut == *value)
        return false;
    *value = cut;
    return true;
}

QString num(double v)
{
    return QString::number(v, 'g', 6);
}
} // namespace

QSize PageGeometry::desktop_bound()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->virtualSize() : QSize();
    if (size.width() <= 0 || size.height() <= 0)
        return QSize(kNoScreenBound, kNoScreenBound);
    return size.boundedTo(QSize(kNoScreenBound, kNoScreenBound));
}

bool PageGeometry::clamp(const QString& where)
{
    const PageGeometry given = *this;
    const QSize limit = desktop_bound();
    bool cut = bound(&left, limit.width());
    cut = bound(&top, limit.height()) || cut;
    cut = bound(&width, limit.width()) || cut;
    cut = bound(&height, limit.height()) || cut;
    if (cut)
        log_message(QStringLiteral("[WARN] ") + where + QStringLiteral(" :: géométrie de la page bornée au bureau ")
                    + QString::number(limit.width()) + QLatin1Char('x') + QString::number(limit.height())
                    + QStringLiteral(" :: ") + num(given.left) + QLatin1Char(',') + num(given.top) + QLatin1Char(' ')
                    + num(given.width) + QLatin1Char('x') + num(given.height) + QStringLiteral(" -> ") + num(left)
                    + QLatin1Char(',') + num(top) + QLatin1Char(' ') + num(width) + QLatin1Char('x') + num(height));
    return cut;
}

QRect PageGeometry::placed_at(const QPoint& origin) const
{
    return QRect(int(origin.x() + left), int(origin.y() + top), int(width), int(height));
}
