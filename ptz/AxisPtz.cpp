#include "ptz/AxisPtz.h"

#include "app/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

constexpr int stop_retry_ms = 150;
constexpr int fault_length = 500;
const QString probe_prefix = QStringLiteral("Probe:");
const QString driver = QStringLiteral("AXIS");

// Decimal integer of a float, cut toward zero.
QString cut(float value)
{
    return QString::number(qint64(std::trunc(std::clamp(value, -1e9f, 1e9f))));
}

float clamped(float speed)
{
    return std::clamp(speed, -100.0f, 100.0f);
}

float scaled(float value, const QString& ratio)
{
    return clamped(ratio.toFloat() * value);
}

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The optics interface's answer: the "data" object, or why it is refused.
bool optics_reply(const QString& body, QJsonObject* data, QString* reason)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (!doc.isObject()) {
        *reason = QStringLiteral("Invalid JSON");
        return false;
    }
    const QJsonObject object = doc.object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull()) {
        const QString message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString()
                                                 : QString();
        *reason = message.isEmpty() ? QStringLiteral("Axis JSON error") : message;
        return false;
    }
    const QJsonValue value = object.value(QStringLiteral("data"));
    if (!value.isObject()) {
        *reason = QStringLiteral("No data field");
        return false;
    }
    *data = value.toObject();
    return true;
}

bool unauthorized_page(const QString& page)
{
    for (const char* marker : {"401 Unauthorized", "<h1>Unauthorized</h1>", "wrong credentials",
                               "credentials required", "not authorized"}) {
        if (page.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

AxisPtz::AxisPtz(QString protocol, QString address, QString port, QString user, QString password,
                 QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug)
    : NativePTZInterface(std::move(protocol), std::move(address), std::move(port), std::move(user),
                         std::move(password), std::move(speed_ratio), std::move(zoomspeed_ratio),
                         std::move(channel), probe_at_start, debug)
    , m_probe_at_start(probe_at_start)
{
    log_message(QStringLiteral("[INFO] AXIS :: CREATE ") + m_address + QStringLiteral(" : ") + m_port);
    m_driver_name = driver;
    m_stop_timer = new QTimer(this);
    m_stop_timer->setSingleShot(true);
    connect(m_stop_timer, &QTimer::timeout, this, &AxisPtz::security_stop);
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &AxisPtz::on_request_finished_ex,
            Qt::QueuedConnection);
    if (m_probe_at_start) {
        start_probe();
    } else {
        m_ptz = m_ready = m_probe_done = true;
        report_capabilities();
        flush_pending();
    }
}

QString AxisPtz::ptz_address() const
{
    return camera_url(QStringLiteral("/axis-cgi/com/ptz.cgi"));
}

QString AxisPtz::optics_address() const
{
    return camera_url(QStringLiteral("/axis-cgi/opticscontrol.cgi"));
}

QString AxisPtz::probe_form(const QString& label) const
{
    return m_probe_at_start && !m_user_command ? probe_prefix + label : label;
}

void AxisPtz::send_optics(const QString& method, const QJsonObject& params, const QString& label)
{
    QJsonObject body{{QStringLiteral("apiVersion"), QStringLiteral("1.2")},
                     {QStringLiteral("context"), QStringLiteral("brivane")},
                     {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    m_command = label;
    send_post(optics_address(), QJsonDocument(body).toJson(QJsonDocument::Compact),
              QStringLiteral("application/json"),
              PtzHeaders{{QStringLiteral("Accept"), QStringLiteral("application/json")},
                         {QStringLiteral("User-Agent"), QStringLiteral("Brivane")}});
}

// ------------------------------------------------------------------ probe

void AxisPtz::start_probe()
{
    m_probe_done = m_optics_zoom = m_ptz = false;
    if (m_debug)
        log_message(QStringLiteral("[INFO] AXIS :: start probe :: get optics capabilities"));
    send_optics(QStringLiteral("getCapabilities"), QJsonObject(), probe_form(QStringLiteral("OpticsGetCapabilities")));
}

void AxisPtz::probe_ptz_cgi()
{
    m_command = probe_form(QStringLiteral("PtzQueryPosition"));
    send_get(ptz_address() + QStringLiteral("?query=position"));
}

void AxisPtz::get_optics_capabilities()
{
    send_optics(QStringLiteral("getCapabilities"), QJsonObject(), probe_form(QStringLiteral("OpticsGetCapabilities2")));
}

void AxisPtz::get_optics()
{
    send_optics(QStringLiteral("getOptics"), QJsonObject(), probe_form(QStringLiteral("OpticsGetOptics")));
}

void AxisPtz::set_magnification(double magnification)
{
    const QJsonObject optic{{QStringLiteral("magnification"), magnification}, {QStringLiteral("opticsId"), QStringLiteral("0")}};
    send_optics(QStringLiteral("setMagnification"),
                QJsonObject{{QStringLiteral("optics"), QJsonArray{optic}}}, QStringLiteral("OpticsSetMagnification"));
}

void AxisPtz::probe_outcome(bool optics, bool ptz, const QString& line)
{
    if (!optics && !ptz) {
        probe_without_ptz(line, QString(), QString());
        return;
    }
    m_optics_zoom = optics;
    m_ptz = ptz;
    m_ready = m_probe_done = true;
    log_message(line);
    report_capabilities();
    if (optics) {
        get_optics_capabilities();
        get_optics();
    }
    flush_pending();
}

// Nothing to drive on this camera: what was held is dropped, and the driver
// says it is unavailable, so that the view hands the gestures to the server
// relay. The reason, when there is one, is reported last: it is what the
// user sees.
void AxisPtz::probe_without_ptz(const QString& line, const QString& command, const QString& fault)
{
    m_optics_zoom = m_ptz = false;
    m_ready = m_probe_done = true;
    m_pending.reset();
    m_stop_timer->stop();
    log_message(line);
    report_capabilities();
    if (!fault.isEmpty())
        emit status_message(-2, command, fault, driver);
    set_ptz_available(false);
}

// An empty reply or a failure without text ends that step of the probe, so
// that the driver comes to a result the user sees.
void AxisPtz::probe_step_failed(const QString& step)
{
    if (same(step, "OpticsGetCapabilities")) {
        probe_ptz_cgi();
    } else if (same(step, "PtzQueryPosition")) {
        probe_outcome(false, false, QStringLiteral("[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi"));
    } else {
        flush_pending();
    }
}

void AxisPtz::report_capabilities()
{
    if (m_capabilities_reported)
        return;
    m_capabilities_reported = true;
    if (m_optics_zoom)
        emit status_message(1, QStringLiteral("Capabilities"), QStringLiteral("AXIS capabilities: OPTICS (zoom)"), driver);
    else if (m_ptz)
        emit status_message(1, QStringLiteral("Capabilities"), supportedModes(), driver);
    else
        emit status_message(-1, QStringLiteral("Capabilities"), QStringLiteral("no PTZ/optics"), driver);
}

QString AxisPtz::supportedModes() const
{
    QStringList modes;
    if (m_optics_zoom)
        modes << QStringLiteral("opticszoom");
    if (m_ptz)
        modes << QStringLiteral("clic") << QStringLiteral("area") << QStringLiteral("joystick") << QStringLiteral("presets");
    return modes.join(QStringLiteral(", "));
}

// --------------------------------------------------------------- commands

bool AxisPtz::gate_open() const
{
    return m_ready && (!m_probe_at_start || m_probe_done) && m_request_finished;
}

void AxisPtz::flush_pending()
{
    if (!m_pending || !m_ready || !m_request_finished)
        return;
    const PendingPtzRequest r = *m_pending;
    m_pending.reset();
    if (m_debug)
        log_message(QStringLiteral("[INFO] AXIS :: flushing pending PTZ request: ") + r.type);
    m_user_command = true;
    do_PTZ(r.type, r.zoom, r.x, r.y, r.z, r.width, r.height, r.camera, r.area_width, r.area_height);
}

int AxisPtz::do_PTZ(QString type, bool zoom, float x, float y, float z, int width, int height, int camera,
                    int area_width, int area_height)
{
    const int n = camera <= 0 ? 1 : camera;
    if (!gate_open()) {
        if (m_debug)
            log_message(QStringLiteral("[INFO] AXIS :: do_PTZ queued (init/probe/busy). type=") + type);
        m_pending = PendingPtzRequest{type, zoom, x, y, z, width, height, n, area_width, area_height};
        if (x == 0 && y == 0 && z == 0) {
            m_stop_camera = n;
            if (!m_stop_timer->isActive())
                m_stop_timer->start(stop_retry_ms);
            stop_held_back();
        }
        return 1;
    }
    m_user_command = true;
    m_pending.reset();  // older than this one: sent later, it would undo it

    if (m_optics_zoom && (zoom || type.contains(QLatin1String("zoom"), Qt::CaseInsensitive))) {
        if (z == 0)
            return 1;
        if (!m_zoomspeed_ratio.isEmpty())
            z = scaled(z, m_zoomspeed_ratio);
        if (z == 0)
            return 1;
        const double current = m_magnification_known ? m_magnification : 1.0;
        m_magnification = std::max(1.0, current + 0.2 * double(z) / 100.0);
        m_magnification_known = true;
        set_magnification(m_magnification);
        return 1;
    }
    if (!m_ptz) {
        emit status_message(-2, type, QStringLiteral("AXIS: PTZ not supported on this camera"), driver);
        log_message(QStringLiteral("[WARN] AXIS PTZ :: PTZ not supported on this camera"));
        return -1;
    }

    const QString image = QStringLiteral("&imagewidth=") + QString::number(width) + QStringLiteral("&imageheight=")
        + QString::number(height) + QStringLiteral("&camera=") + QString::number(n);
    QString query;
    if (type.contains(QLatin1String("ContinuousMove"))) {
        // The camera takes speeds of -100..100, with or without a ratio
        // (a joystick with a sensitivity above 1 gives more).
        float pan = clamped(x), tilt = clamped(y), lens = clamped(z);
        if ((x != 0 || y != 0) && !m_speed_ratio.isEmpty()) {
            pan = scaled(x, m_speed_ratio);
            tilt = scaled(y, m_speed_ratio);
        }
        if (z != 0 && !m_zoomspeed_ratio.isEmpty())
            lens = scaled(z, m_zoomspeed_ratio);
        query = QStringLiteral("continuouspantiltmove=") + cut(pan) + QLatin1Char(',') + cut(tilt)
            + QStringLiteral("&continuouszoommove=") + cut(lens) + QStringLiteral("&camera=") + QString::number(n);
    } else if (type.contains(QLatin1String("zoomstop"))) {
        query = QStringLiteral("continuouspantiltmove=0,0&continuouszoommove=0&camera=") + QString::number(n);
    } else if (type.contains(QLatin1String("zoom"))
               || (type.contains(QLatin1String("clic")) && type.contains(QLatin1String("right")))) {
        // "tele" zooms in; "wide", a right click and any other zoom word zoom out,
        // to the widest value the camera takes (1..9999).
        query = (type.contains(QLatin1String("tele")) ? QStringLiteral("zoom=9999") : QStringLiteral("zoom=1")) + image;
    } else if (type.contains(QLatin1String("clic")) && !type.contains(QLatin1String("right")) && width > 0 && height > 0) {
        query = QStringLiteral("center=") + cut(x) + QLatin1Char(',') + cut(y) + image;
    } else if (type.contains(QLatin1String("area"))) {
        query = QStringLiteral("areazoom=") + cut(x) + QLatin1Char(',') + cut(y) + QLatin1Char(',') + cut(z) + image;
    } else {
        log_message(QStringLiteral("[WARN] AXIS PTZ :: unknown / unsupported type ") + type);
        return 1;
    }
    m_command = QStringLiteral("PTZ:") + type;
    if (x == 0 && y == 0 && z == 0) {
        m_stop_timer->stop();  // this stop goes out: a held one would only repeat it
        mark_stop();
    }
    send_get(ptz_address() + QLatin1Char('?') + query);
    return 1;
}

void AxisPtz::security_stop()
{
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, m_stop_camera, -1, -1);
}

// ---------------------------------------------------------------- replies

int AxisPtz::parseResponse(const QString& command, const QString& response, QString* fault)
{
    if (fault)
        fault->clear();
    // ptz.cgi answers a command it refuses with 200 and "Error: ..." as body.
    const QString trimmed = response.trimmed();
    if (!command.startsWith(QLatin1String("PTZ:")) || !trimmed.startsWith(QLatin1String("Error"), Qt::CaseInsensitive))
        return 1;
    if (fault)
        *fault = trimmed.section(QLatin1Char('\n'), 0, 0).trimmed().left(fault_length);
    log_message(QStringLiteral("[ERROR] AXIS :: ") + command + QStringLiteral(" refused :: ") + trimmed.left(fault_length));
    return -2;
}

void AxisPtz::on_request_finished_ex(int status, QString command, QString response)
{
    const bool prefixed = command.startsWith(probe_prefix, Qt::CaseInsensitive);
    const QString R = prefixed ? command.mid(probe_prefix.size()) : command;
    const bool probe = m_probe_at_start && prefixed;
    if (m_debug)
        log_message(QStringLiteral("[INFO] AXIS :: handle_response :: status=") + QString::number(status)
                    + QStringLiteral(" cmd=") + command + QStringLiteral(" resp=") + response);
    const QString trimmed = response.trimmed();

    if (status < 0 && response.isEmpty()) {
        log_message(QStringLiteral("[ERROR] AXIS :: transport error for ") + R);
        emit status_message(-2, R, QStringLiteral("Transport error"), driver);
        if (probe)
            probe_step_failed(R);
        return;
    }
    if (trimmed.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("<html"), Qt::CaseInsensitive)) {
        // A page in place of the probe's answer ends the probe: no PTZ.
        const bool ends_probe = probe && !m_ready;
        if (unauthorized_page(trimmed)) {
            log_message(QStringLiteral("[ERROR] AXIS :: unauthorized HTML response for ") + R);
            if (ends_probe) {
                probe_without_ptz(QStringLiteral("[WARN] AXIS :: probe :: credentials refused, no PTZ"),
                                  QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"));
                return;
            }
            emit status_message(-2, QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"), driver);
            flush_pending();
        } else if (prefixed && same(R, "OpticsGetCapabilities")) {
            log_message(QStringLiteral("[WARN] AXIS :: opticscontrol probe returned HTML/404 -> fallback to ptz.cgi probe"));
            probe_ptz_cgi();
        } else {
            log_message(QStringLiteral("[ERROR] AXIS :: HTML error response for ") + R);
            if (ends_probe) {
                probe_without_ptz(QStringLiteral("[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi"), R,
                                  QStringLiteral("HTTP/HTML error response"));
                return;
            }
            emit status_message(-2, R, QStringLiteral("HTTP/HTML error response"), driver);
            flush_pending();
        }
        return;
    }
    if (trimmed.isEmpty()) {
        if (probe)
            probe_step_failed(R);
        return;  // a command held meanwhile waits for the next reply
    }
    if (probe) {
        if (same(R, "OpticsGetCapabilities")) {
            QJsonObject data;
            QString reason;
            if (status == 1 && optics_reply(response, &data, &reason))
                probe_outcome(true, false, QStringLiteral("[INFO] AXIS :: probe :: opticscontrol supported"));
            else
                probe_ptz_cgi();
        } else if (same(R, "PtzQueryPosition")) {
            if (status != 1)
                probe_outcome(false, false, QStringLiteral("[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi"));
            else if (response.contains(QLatin1String("Error"), Qt::CaseInsensitive) || response.contains(QLatin1String("404")))
                probe_outcome(false, false, QStringLiteral("[WARN] AXIS :: probe :: ptz.cgi returned error-like text"));
            else
                probe_outcome(false, true, QStringLiteral("[INFO] AXIS :: probe :: ptz.cgi supported"));
        } else {
            flush_pending();
        }
        return;
    }
    if (status != 1) {
        flush_pending();
        return;
    }
    if (R.startsWith(QLatin1String("Optics"), Qt::CaseInsensitive)) {
        QJsonObject data;
        QString reason;
        if (!optics_reply(response, &data, &reason)) {
            log_message(QStringLiteral("[ERROR] AXIS OPTICS :: ") + R + QStringLiteral(" failed :: ") + reason);
            emit status_message(-2, R, QStringLiteral("AXIS optics failed: ") + reason, driver);
            flush_pending();
            return;
        }
        if (same(R, "OpticsGetOptics")) {
            const QJsonArray optics = data.value(QStringLiteral("optics")).toArray();
            const QJsonObject first = optics.isEmpty() ? QJsonObject() : optics.first().toObject();
            if (first.contains(QStringLiteral("magnification"))) {
                m_magnification = std::max(1.0, first.value(QStringLiteral("magnification")).toDouble());
                m_magnification_known = true;
                log_message(QStringLiteral("[INFO] AXIS OPTICS :: current magnification=")
                            + QString::number(m_magnification, 'g', 6));
            }
            flush_pending();
        } else if (same(R, "OpticsSetMagnification")) {
            get_optics();  // the refreshed magnification comes with its reply
        } else {
            flush_pending();
        }
        return;
    }
    flush_pending();
}
