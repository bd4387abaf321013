#include "ptz/Hanwhaptz.h"

#include "app/Log.h"

#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int stop_retry_ms = 150;
constexpr int click_stop_ms = 300;
constexpr int fault_length = 500;
constexpr double stop_epsilon = 0.00001;

using Items = QList<QPair<QString, QString>>;

int rounded_speed(double value)
{
    return int(std::clamp(std::round(value), -100.0, 100.0));  // halves away from zero
}

int area_point(double value)
{
    return int(std::clamp(std::trunc(value), 0.0, 10000.0));
}

bool has(const QString& type, const char* word)
{
    return type.contains(QLatin1String(word), Qt::CaseInsensitive);
}

} // namespace

Hanwhaptz::Hanwhaptz(QString protocol, QString address, QString port, QString user, QString password,
                     QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start,
                     bool debug)
    : NativePTZInterface(std::move(protocol), std::move(address), std::move(port), std::move(user),
                         std::move(password), std::move(speed_ratio), std::move(zoomspeed_ratio),
                         std::move(channel), probe_at_start, debug)
{
    log_message(QStringLiteral("[INFO] HANWHA PTZ :: CREATE ") + m_address + QStringLiteral(" : ") + m_port);
    m_driver_name = QStringLiteral("HANWHA");
    m_stop_timer = new QTimer(this);
    m_stop_timer->setSingleShot(true);
    connect(m_stop_timer, &QTimer::timeout, this, &Hanwhaptz::security_stop);
}

int Hanwhaptz::do_PTZ(QString type, bool, float x, float y, float z, int width, int height, int camera,
                      int area_width, int area_height)
{
    const bool stop = std::fabs(x) <= stop_epsilon && std::fabs(y) <= stop_epsilon && std::fabs(z) <= stop_epsilon;
    if (!m_request_finished) {
        if (stop && !m_stop_timer->isActive())
            m_stop_timer->start(stop_retry_ms);
        if (stop)
            stop_held_back();
        return -1;
    }

    std::optional<int> camera_number;
    if (camera >= 0)
        camera_number = camera;
    else if (!m_channel.isEmpty())
        camera_number = m_channel.toInt(nullptr, 10);

    QString submenu;
    Items items;
    QString label = type;
    bool click = false;
    const QString all = QStringLiteral("All");
    if (has(type, "ContinuousMove") && stop) {
        submenu = QStringLiteral("stop");
        items = {{QStringLiteral("OperationType"), all}};
    } else if (has(type, "ContinuousMove")) {
        double pan = x, tilt = y, zoom = z;
        if ((x != 0 || y != 0) && !m_speed_ratio.isEmpty()) {
            const double ratio = m_speed_ratio.toDouble();
            pan *= ratio;
            tilt *= ratio;
        }
        if (z != 0 && !m_zoomspeed_ratio.isEmpty())
            zoom *= m_zoomspeed_ratio.toDouble();
        const int Z = rounded_speed(zoom);
        submenu = QStringLiteral("continuous");
        items = {{QStringLiteral("Pan"), QString::number(rounded_speed(pan))},
                 {QStringLiteral("Tilt"), QString::number(rounded_speed(tilt))}};
        if (Z != 0)
            items.append({QStringLiteral("Zoom"), QString::number(Z)});
        items.append({QStringLiteral("NormalizedSpeed"), QStringLiteral("True")});
    } else if (has(type, "zoomstop")) {
        submenu = QStringLiteral("stop");
        items = {{QStringLiteral("OperationType"), all}};
    } else if (has(type, "zoom") || (has(type, "clic") && has(type, "right"))) {
        // "tele" zooms in; "wide", a right click and any other zoom word zoom out.
        submenu = QStringLiteral("relative");
        items = {{QStringLiteral("ZoomPulse"), has(type, "tele") ? QStringLiteral("9999") : QStringLiteral("-9999")}};
    } else if (has(type, "clic") && width > 0 && height > 0) {
        const double m = std::min(width, height);
        submenu = QStringLiteral("continuous");
        items = {{QStringLiteral("Pan"), QString::number(rounded_speed((x - width / 2.0) * 100.0 / m))},
                 {QStringLiteral("Tilt"), QString::number(rounded_speed(-((y - height / 2.0) * 100.0 / m)))},
                 {QStringLiteral("NormalizedSpeed"), QStringLiteral("True")}};
        label = QStringLiteral("ContinuousMove");
        click = true;
    } else if (has(type, "area") && width > 0 && height > 0 && area_width > 0 && area_height > 0) {
        submenu = QStringLiteral("areazoom");
        items = {{QStringLiteral("X1"), QString::number(area_point(x * 10000.0 / width))},
                 {QStringLiteral("Y1"), QString::number(area_point(y * 10000.0 / height))},
                 {QStringLiteral("X2"), QString::number(area_point((area_width + x) * 10000.0 / width))},
                 {QStringLiteral("Y2"), QString::number(area_point((area_height + y) * 10000.0 / height))},
                 {QStringLiteral("Type"), QStringLiteral("ZoomIn")}};
    } else if (has(type, "STOP")) {
        submenu = QStringLiteral("stop");
        items = {{QStringLiteral("OperationType"), all}};
    } else {
        log_message(QStringLiteral("[WARN] HANWHA PTZ :: unknown type ") + type);
        return -1;
    }
    if (camera_number) {
        items.append({QStringLiteral("Channel"), QString::number(*camera_number)});
        m_channel = QString::number(*camera_number);  // later stops go there
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("msubmenu"), submenu);
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("control"));
    for (const auto& item : items) {
        if (!item.second.isEmpty())
            query.addQueryItem(item.first, item.second);
    }
    const QString address = camera_url(QStringLiteral("/stw-cgi/ptzcontrol.cgi?") + query.query(QUrl::FullyEncoded));
    if (stop) {
        m_stop_timer->stop();  // this stop goes out: the refused one would only repeat it
        mark_stop();
    }
    send_request(label, address, QStringLiteral("final request"));
    if (click)
        QTimer::singleShot(click_stop_ms, this, &Hanwhaptz::stop_false_clic);
    return 1;
}

void Hanwhaptz::send_request(const QString& label, const QString& address, const QString& note)
{
    m_command = label;
    if (m_debug)
        log_message(QStringLiteral("[INFO] HANWHA PTZ :: ") + note + QStringLiteral(" :: ") + log_url(address));
    send_get(address);
}

void Hanwhaptz::security_stop()
{
    do_PTZ(QStringLiteral("STOP"), false, 0, 0, 0, -1, -1, m_channel.toInt(nullptr, 10), -1, -1);
}

void Hanwhaptz::stop_false_clic()
{
    log_message(QStringLiteral("[INFO] HANWHA PTZ :: stop false clic"));
    security_stop();
}

int Hanwhaptz::parseResponse(const QString& command, const QString& response, QString* fault)
{
    if (fault)
        fault->clear();
    const QString trimmed = response.trimmed();
    const bool refused_status = m_reply_status != 0 && (m_reply_status < 200 || m_reply_status > 299);
    if (refused_status && !trimmed.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)) {
        if (fault)
            *fault = m_reply_status_text.isEmpty() ? QString::number(m_reply_status) : m_reply_status_text;
        return -2;
    }
    if (trimmed.isEmpty()) {
        if (fault)
            *fault = QStringLiteral("Empty response");
        return -2;
    }
    if (trimmed.startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
        return 1;
    if (trimmed.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)) {
        if (fault)
            *fault = trimmed.left(fault_length);
        return -2;
    }
    return NativePTZInterface::parseResponse(command, response, fault);
}
