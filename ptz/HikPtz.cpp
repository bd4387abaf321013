#include "ptz/HikPtz.h"

#include "app/Log.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

constexpr int stop_retry_ms = 150;

int speed(float value)
{
    return int(std::trunc(std::clamp(value, -100.0f, 100.0f)));
}

int grid(float value)
{
    return int(std::clamp(std::trunc(value), 0.0f, 255.0f));
}

QByteArray position3d(int sx, int sy, int ex, int ey)
{
    return "<Position3D><StartPoint><positionX>" + QByteArray::number(sx) + "</positionX><positionY>"
        + QByteArray::number(255 - sy) + "</positionY></StartPoint><EndPoint><positionX>" + QByteArray::number(ex)
        + "</positionX><positionY>" + QByteArray::number(255 - ey) + "</positionY></EndPoint></Position3D>";
}

QByteArray zoom_body(int zoom)
{
    return "<PTZData><zoom>" + QByteArray::number(zoom) + "</zoom></PTZData>";
}

} // namespace

HikPtz::HikPtz(QString protocol, QString address, QString port, QString user, QString password,
               QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug)
    : NativePTZInterface(std::move(protocol), std::move(address), std::move(port), std::move(user),
                         std::move(password), std::move(speed_ratio), std::move(zoomspeed_ratio),
                         std::move(channel), probe_at_start, debug)
{
    log_message(QStringLiteral("[INFO] HIK PTZ :: CREATE ") + m_address + QStringLiteral(" : ") + m_port);
    m_driver_name = QStringLiteral("HIK");
    m_stop_timer = new QTimer(this);
    m_stop_timer->setSingleShot(true);
    connect(m_stop_timer, &QTimer::timeout, this, &HikPtz::security_stop);
}

QString HikPtz::address_for(int channel, const char* service) const
{
    return camera_url(QStringLiteral("/ISAPI/PTZCtrl/channels/") + QString::number(channel) + QLatin1Char('/')
                      + QLatin1String(service));
}

int HikPtz::do_PTZ(QString type, bool, float x, float y, float z, int width, int height, int channel,
                   int area_width, int area_height)
{
    log_message(QStringLiteral("[INFO] HIK PTZ :: do PTZ :: ") + type);
    const int ch = std::max(channel, 1);
    if (!m_request_finished) {
        if (x == 0 && y == 0 && z == 0) {
            m_stop_channel = ch;
            if (!m_stop_timer->isActive())
                m_stop_timer->start(stop_retry_ms);
            stop_held_back();
        }
        log_message(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: previous request not finished"));
        return -1;
    }
    m_command = type;

    QByteArray body;
    const char* service = "continuous";
    if (type.contains(QLatin1String("ContinuousMove"))) {
        float pan = x, tilt = y, zoom = z;
        if ((pan != 0 || tilt != 0) && !m_speed_ratio.isEmpty()) {
            const float ratio = m_speed_ratio.toFloat();
            pan *= ratio;
            tilt *= ratio;
        }
        if (zoom != 0 && !m_zoomspeed_ratio.isEmpty())
            zoom *= m_zoomspeed_ratio.toFloat();
        body = "<PTZData><pan>" + QByteArray::number(speed(pan)) + "</pan><tilt>" + QByteArray::number(speed(tilt))
            + "</tilt><zoom>" + QByteArray::number(speed(zoom)) + "</zoom></PTZData>";
    } else if (type.contains(QLatin1String("zoomstop"), Qt::CaseInsensitive)) {
        body = zoom_body(0);
    } else if (type.contains(QLatin1String("zoom"), Qt::CaseInsensitive)
               || (type.contains(QLatin1String("clic"), Qt::CaseInsensitive)
                   && type.contains(QLatin1String("right"), Qt::CaseInsensitive))) {
        // "tele" zooms in; "wide", a right click and any other zoom word zoom out.
        body = zoom_body(type.contains(QLatin1String("tele"), Qt::CaseInsensitive) ? 100 : -100);
    } else if (type.contains(QLatin1String("clic"), Qt::CaseInsensitive) && width > 0 && height > 0) {
        const float fx = 255.0f * x / float(width);
        const float fy = 255.0f * y / float(height);
        body = position3d(grid(fx), grid(fy), grid(std::trunc(fx) + 1), grid(std::trunc(fy) + 1));
        service = "position3D";
    } else if (type.contains(QLatin1String("area"), Qt::CaseInsensitive) && width > 0 && height > 0) {
        body = position3d(grid(255.0f * x / float(width)), grid(255.0f * y / float(height)),
                          grid(255.0f * (x + float(area_width)) / float(width)),
                          grid(255.0f * (y + float(area_height)) / float(height)));
        service = "position3D";
    } else {
        log_message(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: unknown type ") + type);
        return 1;
    }
    if (x == 0 && y == 0 && z == 0) {
        m_stop_timer->stop();  // this stop goes out: the refused one would only repeat it
        mark_stop();
    }
    send_put(address_for(ch, service), body, QStringLiteral("application/xml"), PtzHeaders());
    return 1;
}

void HikPtz::security_stop()
{
    log_message(QStringLiteral("[INFO] HIK PTZ :: security stop"));
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, m_stop_channel, -1, -1);
}
