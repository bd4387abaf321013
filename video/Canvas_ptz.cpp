// The video view's link to the camera's PTZ: its native driver (wired at
// each stream start), the status line, the page's own commands, the hold
// gate and the stops that make sure a camera does not keep moving after the
// user let go. Gestures go to the driver when the native-path test passes,
// else to the server relay.
#include "video/Canvas.h"

#include "app/Log.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif.h"
#include "ptz/PtzCtrlWeb.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimer>

#include <curl/curl.h>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kStopRetries = 10;
constexpr int kGateTicks = 50;
constexpr int kHoldMoveMs = 150;
constexpr int kHoldWaitMs = 20;
constexpr int kFollowUpMs = 500;
constexpr int kPageMoveStopMs = 750;
const QPoint kNone(-9999, -9999);

QString number(double v)
{
    return QString::number(v, 'g', 6);
}

// Rows of the status line at most; a longer text is cut with "…" on the
// last one, the whole of it being in the log.
constexpr int kStatusRows = 4;
constexpr int kStatusFontPoints = 8;
constexpr int kFingerprintShown = 16;

// libcurl's failures, in the user's words.
QString curl_failure_text(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("Protocole non pris en charge");
    case CURLE_FAILED_INIT: return QStringLiteral("Échec d'initialisation de libcurl");
    case CURLE_URL_MALFORMAT: return QStringLiteral("Adresse de la caméra mal formée");
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("Proxy introuvable");
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("Adresse de la caméra introuvable");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("Connexion à la caméra impossible");
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("Réponse de la caméra illisible");
    case CURLE_REMOTE_ACCESS_DENIED: return QStringLiteral("Accès refusé par la caméra");
    case CURLE_HTTP_RETURNED_ERROR: return QStringLiteral("Erreur HTTP de la caméra");
    case CURLE_PARTIAL_FILE: return QStringLiteral("Réponse de la caméra incomplète");
    case CURLE_WRITE_ERROR: return QStringLiteral("Réponse de la caméra non lue en entier");
    case CURLE_READ_ERROR: return QStringLiteral("Requête illisible pour l'envoi");
    case CURLE_OUT_OF_MEMORY: return QStringLiteral("Mémoire insuffisante");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Délai dépassé : la caméra ne répond pas");
    case CURLE_SSL_CONNECT_ERROR: return QStringLiteral("Échec de la connexion sécurisée (TLS) à la caméra");
    case CURLE_ABORTED_BY_CALLBACK: return QStringLiteral("Requête interrompue");
    case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("Trop de redirections");
    case CURLE_GOT_NOTHING: return QStringLiteral("La caméra a fermé la connexion sans répondre");
    case CURLE_SEND_ERROR: return QStringLiteral("Envoi impossible : connexion coupée par la caméra");
    case CURLE_RECV_ERROR: return QStringLiteral("Réception impossible : connexion coupée par la caméra");
    case CURLE_PEER_FAILED_VERIFICATION: return QStringLiteral("Certificat de la caméra refusé (identité non vérifiée)");
    case CURLE_BAD_CONTENT_ENCODING: return QStringLiteral("Encodage de la réponse inconnu");
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR: return QStringLiteral("Identifiants refusés par la caméra");
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT: return QStringLiteral("Erreur de connexion sécurisée (TLS)");
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return QStringLiteral("Erreur du protocole HTTP");
    default: return QStringLiteral("Échec de la requête vers la caméra (erreur libcurl %1)").arg(int(code));
    }
}

// An HTTP status a driver named by its status line ("401 Unauthorized").
QString http_status_text(int code)
{
    switch (code) {
    case 400: return QStringLiteral("Requête refusée par la caméra (HTTP 400)");
    case 401: return QStringLiteral("Identifiants refusés par la caméra (HTTP 401)");
    case 403: return QStringLiteral("Accès refusé par la caméra (HTTP 403)");
    case 404: return QStringLiteral("Commande inconnue de la caméra (HTTP 404)");
    case 405: return QStringLiteral("Méthode refusée par la caméra (HTTP 405)");
    case 503: return QStringLiteral("Caméra indisponible (HTTP 503)");
    default: break;
    }
    if (code >= 500 && code <= 599)
        return QStringLiteral("Erreur interne de la caméra (HTTP %1)").arg(code);
    return QStringLiteral("Réponse HTTP %1 de la caméra").arg(code);
}

// The drivers' own texts, in the user's words.
const QHash<QString, QString>& driver_texts()
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("Transport error / timeout"), QStringLiteral("Pas de réponse de la caméra (transport ou délai)")},
        {QStringLiteral("Transport error"), QStringLiteral("Erreur de transport vers la caméra")},
        {QStringLiteral("HTTP/HTML error response"), QStringLiteral("La caméra a répondu par une page d'erreur HTTP")},
        {QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"),
         QStringLiteral("La caméra a répondu par une page HTML au lieu d'ONVIF")},
        {QStringLiteral("HTTP error (404 / not ONVIF imaging)"),
         QStringLiteral("Pas d'imagerie ONVIF sur la caméra (HTTP 404)")},
        {QStringLiteral("Empty response"), QStringLiteral("Réponse vide de la caméra")},
        {QStringLiteral("Request cancelled"), QStringLiteral("Requête annulée")},
        {QStringLiteral("PTZ command failed"), QStringLiteral("Commande PTZ refusée par la caméra")},
        {QStringLiteral("AXIS: PTZ not supported on this camera"), QStringLiteral("PTZ non pris en charge par la caméra")},
        {QStringLiteral("AXIS capabilities: OPTICS (zoom)"), QStringLiteral("optique (zoom)")},
        {QStringLiteral("no PTZ/optics"), QStringLiteral("ni PTZ ni optique")},
        {QStringLiteral("no-ptz"), QStringLiteral("caméra sans PTZ")},
        {QStringLiteral("not supported"), QStringLiteral("non pris en charge")},
        {QStringLiteral("Authentication failed or insufficient permissions"),
         QStringLiteral("Authentification refusée ou droits insuffisants")},
        {QStringLiteral("PTZ service not advertised by device"), QStringLiteral("Service PTZ non annoncé par la caméra")},
        {QStringLiteral("Required ONVIF service not advertised by device"),
         QStringLiteral("Service ONVIF requis non annoncé par la caméra")},
        {QStringLiteral("No Media1/Media2 service found"), QStringLiteral("Aucun service Media1/Media2 sur la caméra")},
        {QStringLiteral("No valid VideoSourceToken available for imaging service"),
         QStringLiteral("Aucune source vidéo pour le service d'imagerie")},
        {QStringLiteral("Invalid area parameters"), QStringLiteral("Paramètres de zone invalides")},
    };
    return texts;
}

// The detail of a status in French: libcurl's failures, HTTP statuses and the
// drivers' English texts are put in the user's words; the camera's own words
// and the texts already French are shown as they are.
QString status_detail_text(const QString& detail)
{
    if (const auto it = driver_texts().constFind(detail); it != driver_texts().constEnd())
        return it.value();
    for (int code = 1; code < CURL_LAST; ++code) {
        if (detail == QLatin1String(curl_easy_strerror(CURLcode(code))))
            return curl_failure_text(CURLcode(code));
    }
    static const QRegularExpression status_line(QStringLiteral("^([1-5][0-9][0-9])( [^\\n]*)?$"));
    if (const QRegularExpressionMatch m = status_line.match(detail); m.hasMatch())
        return http_status_text(m.captured(1).toInt());
    static const QRegularExpression refused(QStringLiteral("^Certificat refusé \\(SHA256 fingerprint: ([0-9a-f]+)\\)$"));
    if (const QRegularExpressionMatch m = refused.match(detail); m.hasMatch())
        return QStringLiteral("Certificat de la caméra refusé (SHA-256 ") + m.captured(1).left(kFingerprintShown)
            + QStringLiteral("…)");
    if (detail.startsWith(QLatin1String("AXIS optics failed: ")))
        return QStringLiteral("Échec de l'optique : ") + detail.mid(20);
    return detail;
}

} // namespace

bool Canvas::native_path() const
{
    return native_ptz_attached && native_ptz && native_ptz->is_enabled() && native_ptz->is_ptz_available();
}

bool Canvas::has_event_type(const char* type) const
{
    return event_types.contains(QLatin1String(type));
}

void Canvas::send_native(const QString& type, bool zoom_flag, float x, float y, float z, int area_width,
                         int area_height)
{
    native_ptz->do_PTZ(type, zoom_flag, x, y, z, codec_width, codec_height, get_ptz_channel(), area_width,
                       area_height);
}

PtzCtrlWeb* Canvas::ptz_relay(const QString& gesture)
{
    if (event_url.isEmpty()) {
        vlog("WARN", QStringLiteral("PtzCtrlWeb :: ") + gesture + QStringLiteral(" :: no event address, nothing sent"));
        return nullptr;
    }
    if (!relay) {
        relay = new PtzCtrlWeb(this);
        connect(relay, &PtzCtrlWeb::security_stop, this, &Canvas::zeptz_request_security_stop);
    }
    return relay;
}

// ------------------------------------------------------------ driver and status

void Canvas::connect_ptz_driver()
{
    if (!native_ptz)
        return;
    vlog("INFO", QStringLiteral("connect ptz driver"));
    NativePTZInterface* driver = native_ptz.get();
    // Every stream start comes here: one connection each, whatever the restarts.
    connect(driver, &NativePTZInterface::send_request_finished, this, &Canvas::onvif_request_finished,
            Qt::UniqueConnection);
    connect(driver, &NativePTZInterface::status_message, this, &Canvas::get_direct_ptz_message,
            Qt::UniqueConnection);
    const QString label = driver->driver_name().toUpper();
    get_direct_ptz_message(1, QStringLiteral("starting"), QStringLiteral("starting"), label);
    // An ONVIF driver reports its own "ON" once its initialisation is done; one
    // that is done already (a restarted stream) will not report it again.
    const auto* onvif = qobject_cast<const Onvif*>(driver);
    if (!label.contains(QLatin1String("ONVIF")) || (onvif && onvif->is_ready()))
        get_direct_ptz_message(1, QStringLiteral("ON"), driver->supportedModes(), label);
}

void Canvas::get_direct_ptz_message(int status, QString command, QString fault, QString driver)
{
    vlog("INFO", QStringLiteral("get direct PTZ message { ") + driver + QStringLiteral("} ") + command
                     + QStringLiteral(" / ") + fault + QStringLiteral(" / ") + QString::number(status));
    ptz_status_command = command;
    ptz_status_detail = fault;
    ptz_status = status;
    ptz_status_driver = driver;
    const bool no_ptz = fault.contains(QLatin1String("no-ptz"));
    if (status == -99 || no_ptz) {
        has_event_types = false;
        if (native_ptz)
            native_ptz->set_ptz_available(false);
        if (no_ptz)
            ptz_status = -1;
    }
    // The whole line: the picture may show it shortened.
    if (const QString line = ptz_status_line(); !line.isEmpty())
        vlog("INFO", QStringLiteral("PTZ status :: ") + line);
    // One timer for every report: an older one never clears a newer state.
    if (!ptz_status_timer) {
        ptz_status_timer = new QTimer(this);
        ptz_status_timer->setSingleShot(true);
        ptz_status_timer->setTimerType(Qt::PreciseTimer);  // never before its time
        connect(ptz_status_timer, &QTimer::timeout, this, &Canvas::reset_direct_ptz_message);
    }
    ptz_status_timer->start(ptz_status_ms);
    update();
}

void Canvas::reset_direct_ptz_message()
{
    ptz_status_command.clear();
    ptz_status_detail.clear();
    update();
}

// The line as the user reads it, in French; the log keeps the drivers' own texts.
QString Canvas::ptz_status_line(QColor* pen) const
{
    const QString& driver = ptz_status_driver;
    const QString& command = ptz_status_command;
    const QString& detail = ptz_status_detail;
    const bool unsupported = detail.contains(QLatin1String("not supported"));
    const QString head = driver + QStringLiteral(" PTZ : ");
    const QString shown = unsupported ? QStringLiteral("commande ") + command + QStringLiteral(" non prise en charge")
                                      : status_detail_text(detail);
    QColor colour;
    QString text;
    switch (ptz_status) {
    case -2:
        colour = Qt::red;
        text = QStringLiteral("[ERREUR] ") + head + shown;
        break;
    case -1:
        colour = Qt::red;
        text = QStringLiteral("[ERREUR] ") + head + QStringLiteral("désactivé (") + shown + QLatin1Char(')');
        break;
    case 0:
        colour = QColor(QStringLiteral("orange"));
        text = QStringLiteral("[ATTENTION] ") + head + QStringLiteral("actif (") + shown + QLatin1Char(')');
        break;
    case 1:
        colour = Qt::green;
        text = command.contains(QLatin1String("start"))
            ? head + QStringLiteral("démarrage ...")
            : QStringLiteral("[OK] ") + head + QStringLiteral("actif (") + status_detail_text(detail) + QLatin1Char(')');
        break;
    default:
        break;  // pen unchanged, nothing written
    }
    if (pen && colour.isValid())
        *pen = colour;
    return text;
}

QFont Canvas::ptz_status_font(const QFont& base)
{
    QFont f = base;
    f.setPointSize(kStatusFontPoints);
    return f;
}

QRect Canvas::ptz_status_box() const
{
    // From the picture's left edge to its right one, below the text overlay.
    const int left = x0 + 2;
    const int right = width() - std::max(x0, 0) - 2;
    return QRect(left, y0 + 14 + 2 * text_overlay_size, std::max(1, right - left), 32);
}

QStringList Canvas::ptz_status_rows() const
{
    const QString text = ptz_status_line();
    if (text.isEmpty())
        return {};
    const QFont font = ptz_status_font(this->font());
    const QFontMetricsF metrics(font, const_cast<Canvas*>(this));
    const qreal width = ptz_status_box().width();
    // Wrapped at the words, or inside a word too long for a row.
    QTextLayout layout(text, font, const_cast<Canvas*>(this));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList rows;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (rows.size() == kStatusRows - 1) {
            const QString rest = text.mid(line.textStart());
            rows << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        rows << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return rows;
}

void Canvas::paint_ptz_status(QPainter& p)
{
    const QFont before = p.font();
    p.setFont(ptz_status_font(font()));  // the font the rows were laid out in
    QColor pen = p.pen().color();
    ptz_status_line(&pen);
    p.setPen(pen);
    const QRect box = ptz_status_box();
    const int row_height = p.fontMetrics().lineSpacing();
    const QStringList rows = ptz_status_rows();
    for (int i = 0; i < rows.size(); ++i)
        p.drawText(QRect(box.left(), box.top() + i * row_height, box.width(), std::max(box.height(), row_height)), 0,
                   rows[i]);
    p.setFont(before);
}

// ------------------------------------------------------------ page commands

void Canvas::pluginptz(QString action, QString type, QString sensibility)
{
    vlog("INFO", QStringLiteral("pluginptz : ") + action + QStringLiteral(" / ") + type + QStringLiteral(" / ")
                     + sensibility);
    if (!native_path()) {
        vlog("INFO", QStringLiteral("pluginptz :: no native driver, nothing sent"));
        return;
    }
    if (action.isEmpty() || type.isEmpty())
        return;
    if (action.contains(QLatin1String("zoom"))) {
        begin_ptz_command();
        send_native(action, true, 0, 0, 0);
        return;
    }
    if (!action.contains(QLatin1Char(',')))
        return;
    const QStringList parts = action.split(QLatin1Char(','), Qt::KeepEmptyParts);
    double pan = 0, tilt = 0, zoom_speed_ = 0;
    if (parts.size() >= 3) {
        // An unreadable part reads 0.
        pan = parts[0].toDouble();
        tilt = parts[1].toDouble();
        zoom_speed_ = parts[2].toDouble();
    }
    // A page's moves up to its stop are one gesture: a page that sends every
    // drag update costs one refused login at the most, not one per update,
    // and its stop belongs to the moves before it.
    const bool moving = pan != 0 || tilt != 0 || zoom_speed_ != 0;
    begin_ptz_command(moving && !page_move_open);
    page_move_open = moving;
    vlog("INFO", QStringLiteral("pluginptz :: ContinuousMove :: ") + number(pan) + QStringLiteral(" / ") + number(tilt)
                     + QStringLiteral(" / ") + number(zoom_speed_));
    send_native(QStringLiteral("ContinuousMove"), pan == 0 && tilt == 0 && zoom_speed_ != 0, float(pan), float(tilt),
                float(zoom_speed_));
    if (type.contains(QLatin1String("relative")) && !native_ptz->supportedModes().contains(QLatin1String("opticszoom"))) {
        if (!page_move_timer) {
            page_move_timer = new QTimer(this);
            page_move_timer->setSingleShot(true);
            connect(page_move_timer, &QTimer::timeout, this, &Canvas::onvif_request_security_stop);
        }
        page_move_timer->start(kPageMoveStopMs);
    }
}

// ------------------------------------------------------------ stops

bool Canvas::is_page_move_pending() const
{
    return page_move_timer && page_move_timer->isActive();
}

void Canvas::schedule_ptz_followup(int ms, std::function<void()> fn)
{
    ++pending_stop_retries;
    QTimer::singleShot(ms, this, [this, fn = std::move(fn)] {
        --pending_stop_retries;
        fn();
    });
}

void Canvas::schedule_stop_retry(int ms, const char* reason)
{
    schedule_ptz_followup(ms, [this, reason] { send_security_stop(reason); });
}

void Canvas::begin_ptz_command(bool new_gesture)
{
    // A burst still running keeps its own count.
    if (pending_stop_retries == 0)
        stop_retries = 0;
    if (!new_gesture)
        return;
    page_move_open = false;
    if (native_ptz)
        native_ptz->begin_gesture();
}

void Canvas::send_security_stop(const char* reason)
{
    const bool retry = QLatin1String(reason).startsWith(QLatin1String("retry"));
    if (retry && stop_retries >= kStopRetries)
        return;
    stop_retries = retry ? stop_retries + 1 : 0;
    page_move_open = false;
    hold_timer->stop();
    pressed = false;
    hold_active = false;
    native_hold_sent = false;
    selection_rect = QRect(0, 0, 0, 0);
    hold_pos = kNone;
    last_sent = kNone;
    last_vector = kNone;
    move_gate_ready = true;
    move_gate_ticks = 0;
    if (native_path()) {
        send_native(QStringLiteral("ContinuousMove"), false, 0, 0, 0);
    } else if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("releaseclic"))) {
        r->post_continuous(event_url, false, 0, 0, codec_width, codec_height, token);
    }
    schedule_stop_retry(150, "retry150ms");
    schedule_stop_retry(400, "retry400ms");
}

void Canvas::onvif_request_finished(int code)
{
    move_gate_ready = true;
    move_gate_ticks = 0;
    if (hold_timer->isActive() || wheel_timer->isActive())
        return;
    // The zero move after a failure is a retry of the stop: it comes out of the
    // stop burst's retries, so a camera that keeps failing is left alone until
    // the user's next gesture; in a gesture whose login the camera refused it
    // would not go out at all.
    const bool refused = native_ptz && native_ptz->is_gesture_refused();
    if (code < 0 && stop_retries < kStopRetries && !refused)
        schedule_ptz_followup(kFollowUpMs, [this] { onvif_request_security(); });
    else if (code == 2)
        schedule_ptz_followup(kFollowUpMs, [this] { onvif_request_security_stop(); });
}

void Canvas::onvif_request_security()
{
    if (hold_timer->isActive() || wheel_timer->isActive() || last_sent.x() >= 0 || last_sent.y() >= 0
        || !native_path() || stop_retries >= kStopRetries)
        return;
    ++stop_retries;
    move_gate_ready = false;
    send_native(QStringLiteral("PanTilt_ContinuousMove"), false, 0, 0, 0);
    last_sent = kNone;
    native_hold_sent = false;
}

void Canvas::onvif_request_security_stop()
{
    page_move_open = false;  // the page's gesture ends with its safety stop
    if (hold_timer->isActive() || wheel_timer->isActive() || !native_path())
        return;
    vlog("INFO", QStringLiteral("send security stop"));
    send_native(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0);
    move_gate_ready = false;
    last_sent = kNone;
    native_hold_sent = false;
}

void Canvas::zeptz_request_security_stop()
{
    PtzCtrlWeb* r = ptz_relay(QStringLiteral("releaseclic"));
    if (r && r->post_continuous(event_url, false, 0, 0, codec_width, codec_height, token) > 0)
        last_sent = QPoint(0, 0);
}

// ------------------------------------------------------------ hold to move

void Canvas::send_hold_move(int pan, int tilt, int)
{
    const bool driver_ready = native_ptz && native_ptz->is_enabled() && native_ptz->is_ptz_available();
    if (pan < -9999 && tilt < -9999) {
        page_move_open = false;
        move_gate_ready = true;
        move_gate_ticks = 0;
        hold_timer->stop();
        last_sent = kNone;
        last_vector = kNone;
        native_hold_sent = false;
        if (driver_ready)
            send_native(QStringLiteral("ContinuousMove"), false, 0, 0, 0);
        return;
    }
    if (move_gate_ready) {
        if (QPoint(pan, tilt) == last_vector)
            return;
        last_sent = hold_pos;
        move_gate_ready = false;
        last_vector = QPoint(pan, tilt);
        if (hold_timer->isActive() && driver_ready)
            send_native(QStringLiteral("ContinuousMove"), false, float(pan), float(tilt), 0);
        if (hold_timer->isActive())
            hold_timer->setInterval(kHoldMoveMs);
        return;
    }
    // One move at a time; a driver that never answers is tried again after about 1 s.
    if (hold_timer->isActive())
        hold_timer->setInterval(kHoldWaitMs);
    if (++move_gate_ticks > kGateTicks) {
        move_gate_ticks = 0;
        move_gate_ready = true;
    }
}

void Canvas::mousehold()
{
    pressed = false;
    hold_active = true;
    selection_rect = QRect(0, 0, 0, 0);
    const int W = codec_width;
    const int H = codec_height;
    const double x = width() > 0 ? double(hold_pos.x()) * W / width() : 0.0;
    const double y = height() > 0 ? double(hold_pos.y()) * H / height() : 0.0;
    if (native_path()) {
        native_hold_sent = true;
        if (hold_pos.x() < 0 && hold_pos.y() < 0) {
            hold_active = false;
            send_hold_move(-10000, -10000, -10000);
            return;
        }
        if (hold_pos == last_sent)
            return;
        const int m = std::min(W, H);
        if (m <= 0)
            return;
        // A percentage of the shorter side, 0 at the centre; small values move at least one step.
        auto speed = [m](double offset) {
            const int v = int(std::round(offset * 100.0 / m));
            if (v > -5 && v < 0)
                return -1;
            if (v > 0 && v < 5)
                return 1;
            return v;
        };
        const int pan = speed(x - W / 2);
        const int tilt = -speed(y - H / 2);
        send_hold_move(pan, tilt, 0);
        return;
    }
    if (hold_pos == last_sent)
        return;
    PtzCtrlWeb* r = ptz_relay(QStringLiteral("holdclic"));
    if (r && r->post_continuous(event_url, true, x, y, W, H, token) > 0)
        last_sent = hold_pos;
}

void Canvas::mousehold_Stop()
{
    pressed = false;
    hold_active = true;
    selection_rect = QRect(0, 0, 0, 0);
    vlog("INFO", QStringLiteral("MOUSE HOLD STOP"));
    if (!native_path())
        return;
    hold_active = false;
    native_hold_sent = true;
    send_hold_move(-10000, -10000, -10000);
}

// ------------------------------------------------------------ click and wheel

QPointF Canvas::click_to_video(QPointF pos) const
{
    const double W = codec_width;
    const double H = codec_height;
    if (aspect_ratio) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0)
            return QPointF();
        return QPointF((pos.x() - x0) * W / area.width(), (pos.y() - y0) * H / area.height());
    }
    if (width() <= 0 || height() <= 0)
        return QPointF();
    return QPointF(pos.x() * W / width(), pos.y() * H / height());
}

QRect Canvas::selection_to_video(QRect r, bool picture) const
{
    const double W = codec_width;
    const double H = codec_height;
    if (picture && aspect_ratio) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0)
            return QRect();
        return QRect(int(W / area.width() * (r.left() - x0)), int(H / area.height() * (r.top() - y0)),
                     int(W / area.width() * r.width()), int(H / area.height() * r.height()));
    }
    if (width() <= 0 || height() <= 0)
        return QRect();
    return QRect(int(W / width() * r.left()), int(H / height() * r.top()), int(W / width() * r.width()),
                 int(H / height() * r.height()));
}

void Canvas::start_click_timer()
{
    if (!click_timer) {
        click_timer = new QTimer(this);
        click_timer->setSingleShot(true);
        connect(click_timer, &QTimer::timeout, this, &Canvas::mouse_release_post_event);
    }
    click_timer->start(150);
}

void Canvas::mouse_release_post_event()
{
    const QPointF v = click_to_video(press_pos);
    if (native_path()) {
        vlog("INFO", QStringLiteral("mouse release post event :: ptz ctrl native : post clic ") + number(v.x())
                         + QStringLiteral(", ") + number(v.y()));
        begin_ptz_command(false);  // the press began the gesture
        send_native(QStringLiteral("clic"), false, float(v.x()), float(v.y()), 0);
    } else {
        vlog("INFO", QStringLiteral("mouse release post event :: ptz ctrl web : post clic"));
        if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("clic")))
            r->post_clic(event_url, v.x(), v.y(), codec_width, codec_height, token);
    }
    pressed = false;
    if (click_timer) {
        click_timer->deleteLater();
        click_timer = nullptr;
    }
}

void Canvas::area_release()
{
    const QRect area = picture_area();
    if (aspect_ratio && (area.width() <= 0 || area.height() <= 0)) {
        selection_rect = QRect(0, 0, 0, 0);
        area_drag = false;
        pressed = false;
        return;
    }
    const QRect v = selection_to_video(selection_rect, true);
    if (v.width() < 5 && v.height() < 5) {
        // Not a real drag: a click at the press point, unless the press is still on.
        if (!pressed)
            start_click_timer();
    } else if (native_path()) {
        double ratio = 0;
        if (v.width() == 0)
            ratio = double(codec_height) / v.height();
        else if (v.height() == 0)
            ratio = double(codec_width) / v.width();
        else
            ratio = std::min(double(codec_width) / v.width(), double(codec_height) / v.height());
        const int percent = int(100 * ratio);
        const bool top_left = native_ptz->driver_name().contains(QLatin1String("HANWHA"), Qt::CaseInsensitive);
        const float x = top_left ? float(v.x()) : float(v.x() + v.width() / 2.0);
        const float y = top_left ? float(v.y()) : float(v.y() + v.height() / 2.0);
        begin_ptz_command(false);  // a drag is one gesture, begun at its press
        send_native(QStringLiteral("area"), false, x, y, float(percent), v.width(), v.height());
    } else if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("area"))) {
        r->post_area(event_url, v, codec_width, codec_height, token);
    }
    selection_rect = QRect(0, 0, 0, 0);
    area_drag = false;
    pressed = false;
}

void Canvas::setWheelOn()
{
    if (native_path() && !move_gate_ready) {
        vlog("INFO", QStringLiteral("wheelEvent :: Previous request not finished"));
        wheel_timer->start(25);
        return;
    }
    wheel_ready = true;
    wheel_timer->stop();
}
