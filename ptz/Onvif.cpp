#include "ptz/Onvif.h"

#include "app/Log.h"
#include "ptz/DomParser.h"
#include "ptz/OnvifReplyReader.h"
#include "ptz/SoapFault.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int default_step_timeout_ms = 10000;  // past the worker's 8 s, so its own time-out comes first
constexpr int false_click_stop_ms = 300;
std::atomic<int> g_step_timeout_ms{0};

const QString driver_label = QStringLiteral("ONVIF");
const QString time_format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const QString soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString onvif_root = QStringLiteral("http://www.onvif.org");
const QString ns_device = onvif_root + QStringLiteral("/ver10/device/wsdl");
const QString ns_media1 = onvif_root + QStringLiteral("/ver10/media/wsdl");
const QString ns_media2 = onvif_root + QStringLiteral("/ver20/media/wsdl");
const QString ns_ptz10 = onvif_root + QStringLiteral("/ver10/ptz/wsdl");
const QString ns_ptz20 = onvif_root + QStringLiteral("/ver20/ptz/wsdl");
const QString ns_imaging10 = onvif_root + QStringLiteral("/ver10/imaging/wsdl");
const QString ns_imaging20 = onvif_root + QStringLiteral("/ver20/imaging/wsdl");
const QString ns_schema = onvif_root + QStringLiteral("/ver10/schema");
const QString fov_space = onvif_root + QStringLiteral("/ver10/tptz/PanTiltSpaces/TranslationSpaceFov");
const QString zoom_generic_space = onvif_root + QStringLiteral("/ver10/tptz/ZoomSpaces/TranslationGenericSpace");
const QString wsse_ns =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString wsu_ns =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString digest_type =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
const QString base64_type =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");

int step_timeout_ms()
{
    const int ms = g_step_timeout_ms.load();
    return ms > 0 ? ms : default_step_timeout_ms;
}

// No "-0": a coordinate at the centre is 0 whatever the sign of its rounding.
QString signless_zero(QString text)
{
    if (text.startsWith(QLatin1Char('-'))) {
        bool zero = true;
        for (qsizetype i = 1; i < text.size() && zero; ++i)
            zero = text.at(i) == QLatin1Char('0') || text.at(i) == QLatin1Char('.');
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

QString general(double value)
{
    return signless_zero(QString::number(value, 'g', 6));
}

QString fixed(double value, int decimals)
{
    return signless_zero(QString::number(value, 'f', decimals));
}

QString strip_probe(const QString& tag)
{
    return tag.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive) ? tag.mid(6) : tag;
}

int effective_port(const QUrl& url)
{
    if (url.port() > 0)
        return url.port();
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool is_http_url(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

// The text of the password digest never reaches the log.
QString masked_envelope(const QByteArray& envelope)
{
    static const QRegularExpression digest(QStringLiteral("(<wsse:Password[^>]*>)[^<]*(</wsse:Password>)"));
    return QString::fromUtf8(envelope).replace(digest, QStringLiteral("\\1***\\2"));
}

// An empty element of the ONVIF schema namespace with the given attributes, in order.
QString schema_element(const char* name, const QList<QPair<const char*, QString>>& attributes)
{
    QString e = QLatin1Char('<') + QLatin1String(name);
    for (const auto& [attribute, value] : attributes)
        e += QLatin1Char(' ') + QLatin1String(attribute) + QStringLiteral("=\"") + Onvif::xmlEscape(value)
            + QLatin1Char('"');
    return e + QStringLiteral(" xmlns=\"") + ns_schema + QStringLiteral("\"/>");
}

// <operation xmlns="namespace">content</operation>
QString element(const QString& operation, const QString& ns, const QString& content = QString())
{
    const QString open = QLatin1Char('<') + operation + QStringLiteral(" xmlns=\"") + ns + QLatin1Char('"');
    if (content.isEmpty())
        return open + QStringLiteral("/>");
    return open + QLatin1Char('>') + content + QStringLiteral("</") + operation + QLatin1Char('>');
}

QString tagged(const char* name, const QString& text)
{
    return QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + Onvif::xmlEscape(text) + QStringLiteral("</")
        + QLatin1String(name) + QLatin1Char('>');
}

// The fault text of a reply, or otherwise when it holds none.
QString fault_text_or(const QString& text, const char* otherwise)
{
    const QString fault = faultText(parseSoapFault(text));
    return fault.isEmpty() ? QString::fromLatin1(otherwise) : fault;
}

QString direction_text(int direction)
{
    return direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
}

} // namespace

// ================================================================ creation

Onvif::Onvif(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
             QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug)
    : NativePTZInterface(std::move(proto), std::move(ip), std::move(port), std::move(user), std::move(password),
                         std::move(speed_ratio), std::move(zoomspeed_ratio), std::move(channel), probe_at_start,
                         debug)
{
    log_message(QStringLiteral("[INFO] ONVIF :: CREATE :: ") + m_address + QLatin1Char(':') + m_port
                + QStringLiteral(" / ") + m_user);
    m_driver_name = driver_label;
    m_probe_mode = probe_at_start;
    m_parser = std::make_unique<DomParser>();
    m_step_timer = new QTimer(this);
    m_step_timer->setSingleShot(true);
    connect(m_step_timer, &QTimer::timeout, this, &Onvif::on_step_timeout);
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &Onvif::handle_response);
    m_init_in_progress = true;
    m_init_step = 1;
    requestSystemDateAndTime();
}

Onvif::~Onvif()
{
    m_ptz = nullptr;
    m_parser.reset();
}

void Onvif::set_step_timeout_for_tests(int ms)
{
    g_step_timeout_ms.store(ms);
}

bool Onvif::is_ready() const
{
    return m_initialised && (!m_probe_mode || m_authenticated);
}

// ========================================================== SOAP transport

QString Onvif::xmlEscape(const QString& text)
{
    QString e = text;
    e.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    e.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    e.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    e.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    e.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return e;
}

QByteArray Onvif::buildSoapEnvelope(const QByteArray& header, const QByteArray& body)
{
    return "<s:Envelope xmlns:s=\"" + soap12.toUtf8() + "\"><s:Header>" + header + "</s:Header><s:Body>" + body
        + "</s:Body></s:Envelope>";
}

QByteArray Onvif::buildWsseHeader(const QString& user, const QString& password, const QString& created)
{
    const QString when = created.isEmpty() ? QDateTime::currentDateTimeUtc().toString(time_format) : created;
    QByteArray nonce(16, Qt::Uninitialized);
    for (char& byte : nonce)
        byte = char(QRandomGenerator::system()->generate() >> 24);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(nonce);
    sha1.addData(when.toUtf8());
    sha1.addData(password.toUtf8());
    const QString header = QStringLiteral("<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"") + wsse_ns
        + QStringLiteral("\" xmlns:wsu=\"") + wsu_ns + QStringLiteral("\"><wsse:UsernameToken><wsse:Username>")
        + xmlEscape(user) + QStringLiteral("</wsse:Username><wsse:Password Type=\"") + digest_type
        + QStringLiteral("\">") + QString::fromLatin1(sha1.result().toBase64())
        + QStringLiteral("</wsse:Password><wsse:Nonce EncodingType=\"") + base64_type + QStringLiteral("\">")
        + QString::fromLatin1(nonce.toBase64()) + QStringLiteral("</wsse:Nonce><wsu:Created>") + when
        + QStringLiteral("</wsu:Created></wsse:UsernameToken></wsse:Security>");
    return header.toUtf8();
}

QString Onvif::cameraTimeNow() const
{
    if (!m_camera_time_utc.isValid() || !m_camera_time_taken.isValid())
        return QString();
    return m_camera_time_utc.addMSecs(m_camera_time_taken.elapsed()).toString(time_format);
}

QString Onvif::creation_time() const
{
    if (!m_camera_time.isEmpty())
        return cameraTimeNow();  // empty when unreadable: the header then takes the UTC clock
    return QDateTime::currentDateTimeUtc().toString(time_format);
}

void Onvif::store_camera_time(const QString& time)
{
    log_message(QStringLiteral("[INFO] ONVIF :: datetime :: ") + time);
    m_camera_time = time;
    // Read once: every request's creation time starts from it.
    const QDateTime parsed = QDateTime::fromString(time, time_format);
    m_camera_time_utc = parsed.isValid() ? QDateTime(parsed.date(), parsed.time(), Qt::UTC) : QDateTime();
    m_camera_time_taken.start();
}

QString Onvif::buildServiceUrl(const QString& scheme, const QString& host, const QString& port, const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return QString();
    if (p.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return p;
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    if (p.left(6).compare(QLatin1String("onvif/"), Qt::CaseInsensitive) == 0)
        p.remove(0, 6);
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + port + QStringLiteral("/onvif/") + p;
}

QString Onvif::deviceServiceUrl() const
{
    return QStringLiteral("%1://%2:%3/onvif/device_service").arg(m_protocol, m_address, m_port);
}

QString Onvif::soapContentType(const QString& action)
{
    return QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(action);
}

QString Onvif::probe_tag(const QString& command) const
{
    return m_probe_mode && !m_probe_finished ? QStringLiteral("Probe:") + command : command;
}

QByteArray Onvif::envelope_for(const QString& body) const
{
    return buildSoapEnvelope(buildWsseHeader(m_user, m_password, creation_time()), body.toUtf8());
}

void Onvif::log_envelope(const QString& prefix, const QString& url, const QByteArray& envelope) const
{
    if (!m_debug)
        return;
    log_message(prefix + QStringLiteral("url=") + log_url(url));
    log_message(masked_envelope(envelope));
}

void Onvif::post(const QString& url, const QByteArray& envelope, const QString& action, const QString& tag,
                 bool stop)
{
    if (m_move_options_out && tag != QLatin1String("Focus:GetMoveOptions")) {
        m_held = HeldRequest{false, 0, 0, url, envelope, action, tag, stop};
        return;
    }
    if (stop)
        mark_stop();
    if (m_init_in_progress && !m_initialised && m_init_step != 9) {
        m_step_tag = tag;
        m_step_timer->start(step_timeout_ms());
    }
    m_command = tag;
    send_post(url, envelope, soapContentType(action), PtzHeaders());
}

void Onvif::release_held()
{
    m_move_options_out = false;
    if (!m_held)
        return;
    const HeldRequest held = *m_held;
    m_held.reset();
    if (held.focus_step)
        sendFocusStep(held.direction, held.step);
    else
        post(held.url, held.envelope, held.action, held.tag, held.stop);
}

void Onvif::report(int status, const QString& command, const QString& fault)
{
    emit status_message(status, command, fault, m_driver_name);
}

void Onvif::requestSystemDateAndTime()
{
    const QString url = buildServiceUrl(m_protocol, m_address, m_port, QStringLiteral("device_service"));
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"" + soap12.toUtf8()
        + "\">\n  <s:Body>\n    <GetSystemDateAndTime xmlns=\"" + ns_device.toUtf8()
        + "\"/>\n  </s:Body>\n</s:Envelope>";
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: GetSystemDateAndTime :: url=") + log_url(url));
        log_message(QString::fromUtf8(body));
    }
    post(url, body, ns_device + QStringLiteral("/GetSystemDateAndTime"), probe_tag(QStringLiteral("GetSystemDateAndTime")));
}

void Onvif::get_onvif_action(const QString& service, const QString& command)
{
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: get_onvif_action :: ") + service + QStringLiteral(" :: ") + command);
    QString ns;
    QString body;
    if (command == QLatin1String("GetSystemDateAndTime") || command == QLatin1String("GetDeviceInformation")
        || command == QLatin1String("GetScopes")) {
        ns = ns_device;
        body = element(command, ns);
    } else if (command == QLatin1String("GetCapabilities")) {
        ns = ns_device;
        body = element(command, ns, QStringLiteral("<Category>All</Category>"));
    } else if (command == QLatin1String("GetServices")) {
        ns = ns_device;
        body = element(command, ns, QStringLiteral("<IncludeCapability>false</IncludeCapability>"));
    } else if (command == QLatin1String("GetVideoSources")) {
        ns = ns_media1;
        body = element(command, ns);
    } else if (command == QLatin1String("GetProfiles") && m_media_version == 2) {
        ns = ns_media2;
        body = QStringLiteral("<tr2:GetProfiles xmlns:tr2=\"") + ns + QStringLiteral("\"/>");
    } else if (command == QLatin1String("GetProfiles")) {
        ns = ns_media1;
        body = element(command, ns);
    } else if (command == QLatin1String("GetNodes")) {
        ns = ns_ptz20;
        body = element(command, ns);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: get_onvif_action :: unknown command: ") + command);
        return;
    }
    const QString url = normalizeServiceUrl(service);
    const QByteArray envelope = envelope_for(body);
    log_envelope(QStringLiteral("[INFO] ONVIF :: get_onvif_action :: "), url, envelope);
    post(url, envelope, ns + QLatin1Char('/') + command, probe_tag(command));
}

// ======================================================= service addresses

int Onvif::detectMediaVersion(const QMap<QString, QString>& services)
{
    if (services.contains(ns_media2))
        return 2;
    return services.contains(ns_media1) ? 1 : 0;
}

int Onvif::detectMediaVersion() const
{
    return detectMediaVersion(m_services);
}

bool Onvif::hasMedia1Service() const
{
    return m_services.contains(ns_media1);
}

bool Onvif::hasMedia2Service() const
{
    return m_services.contains(ns_media2);
}

QString Onvif::mediaServiceNamespace() const
{
    return m_media_version == 2 ? ns_media2 : m_media_version == 1 ? ns_media1 : QString();
}

QString Onvif::mediaServiceName() const
{
    return m_media_version == 2 ? QStringLiteral("Media2")
        : m_media_version == 1  ? QStringLiteral("Media1")
                                : QStringLiteral("Unknown");
}

QString Onvif::mediaServiceUrl() const
{
    const QString ns = mediaServiceNamespace();
    return ns.isEmpty() ? QString() : normalizeServiceUrl(m_services.value(ns));
}

QString Onvif::ptzServiceUrl() const
{
    const QString v20 = normalizeServiceUrl(m_services.value(ns_ptz20));
    return v20.isEmpty() ? normalizeServiceUrl(m_services.value(ns_ptz10)) : v20;
}

QString Onvif::imagingServiceUrl() const
{
    QString url = normalizeServiceUrl(m_services.value(ns_imaging20));
    if (url.isEmpty())
        url = normalizeServiceUrl(m_services.value(ns_imaging10));
    return url.isEmpty() ? normalizeServiceUrl(QStringLiteral("imaging_service")) : url;
}

bool Onvif::supportsPresets() const
{
    return m_services.contains(ns_ptz20) || m_services.contains(ns_ptz10);
}

bool Onvif::hasImagingService() const
{
    return m_services.contains(ns_imaging20) || m_services.contains(ns_imaging10);
}

QString Onvif::supportedModes() const
{
    return supportsPresets() ? QStringLiteral("clic, area, joystick") : QStringLiteral("no-ptz");
}

QString Onvif::normalizeServiceUrl(const QString& address, const QString& proto, const QString& ip,
                                  const QString& port, bool* rewritten)
{
    if (rewritten)
        *rewritten = false;
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QString();
    if (!trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return buildServiceUrl(proto, ip, port, trimmed);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!is_http_url(url))
        return QString();  // counts as not advertised: nothing goes to an address we cannot read
    const QUrl device(buildServiceUrl(proto, ip, port, QStringLiteral("device_service")));
    if (!is_http_url(device))
        return url.toString();
    const bool differs = url.scheme().compare(device.scheme(), Qt::CaseInsensitive) != 0
        || url.host().trimmed().compare(device.host().trimmed(), Qt::CaseInsensitive) != 0
        || effective_port(url) != effective_port(device);
    if (!differs)
        return url.toString();
    QUrl moved;
    moved.setScheme(device.scheme());
    moved.setHost(device.host());
    moved.setPort(device.port());
    moved.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (url.hasQuery())
        moved.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (url.hasFragment())
        moved.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    if (rewritten)
        *rewritten = true;
    return moved.toString();
}

QString Onvif::normalizeServiceUrl(const QString& address) const
{
    bool rewritten = false;
    const QString url = normalizeServiceUrl(address, m_protocol, m_address, m_port, &rewritten);
    if (rewritten && m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: normalizeServiceUrl :: rewrite %1 -> %2").arg(log_url(address.trimmed()), log_url(url)));
    return url;
}

QString Onvif::defaultVideoSourceToken() const
{
    const QString candidate = has_profiles() ? m_ptz->profileTokens().first() : m_cached_profile_token;
    if (m_parser && !candidate.isEmpty()) {
        const QString token = m_parser->videoSourceTokens().value(candidate);
        if (!token.isEmpty())
            return token;
    }
    if (m_video_source_token.isEmpty())
        log_message(QStringLiteral("[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available for imaging"));
    return m_video_source_token;
}

bool Onvif::hasVideoSourceToken() const
{
    const QString candidate = has_profiles() ? m_ptz->profileTokens().first() : m_cached_profile_token;
    if (m_parser && !candidate.isEmpty() && !m_parser->videoSourceTokens().value(candidate).isEmpty())
        return true;
    return !m_video_source_token.isEmpty();
}

void Onvif::parseAndStoreVideoSourceToken(const QString& reply)
{
    const OnvifReplyReader::VideoSources sources = OnvifReplyReader::videoSources(reply);
    if (!sources.error.isEmpty()) {
        log_message(QStringLiteral("[WARN] ONVIF :: parseAndStoreVideoSourceToken XML error: ") + sources.error);
        return;
    }
    if (sources.tokens.isEmpty()) {
        log_message(QStringLiteral("[WARN] ONVIF :: GetVideoSources returned no VideoSource token"));
        return;
    }
    m_video_source_token = sources.tokens.first();
    if (sources.tokens.size() == 1) {
        if (m_debug)
            log_message(QStringLiteral("[INFO] ONVIF :: resolved VideoSourceToken = ") + m_video_source_token);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: multiple VideoSource tokens found, using first one: ")
                    + m_video_source_token);
    }
}

bool Onvif::requestVideoSourcesIfNeeded()
{
    if (hasVideoSourceToken())
        return false;
    if (!hasMedia1Service()) {
        if (m_debug)
            log_message(QStringLiteral("[WARN] ONVIF :: requestVideoSourcesIfNeeded :: no Media1 service available"));
        return false;
    }
    const QString url = normalizeServiceUrl(m_services.value(ns_media1));
    if (url.isEmpty()) {
        log_message(QStringLiteral("[WARN] ONVIF :: requestVideoSourcesIfNeeded :: Media1 URL is empty"));
        return false;
    }
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: resolving VideoSourceToken via Media1 GetVideoSources"));
    get_onvif_action(url, QStringLiteral("GetVideoSources"));
    return true;
}

bool Onvif::isMedia2FaultWithMedia1Fallback(const QString& reply) const
{
    return m_media_version == 2 && hasMedia1Service() && parseSoapFault(reply).isFault;
}

// =================================================== replies and the chain

void Onvif::handle_response(int status, QString command, QString response)
{
    const bool answers_move_options = m_move_options_out && command == QLatin1String("Focus:GetMoveOptions");
    dispatch(status, command, response);
    if (answers_move_options)
        release_held();
}

void Onvif::dispatch(int status, const QString& tag, const QString& text)
{
    if (!m_ignored_tag.isEmpty() && tag == m_ignored_tag) {
        m_ignored_tag.clear();
        log_message(QStringLiteral("[WARN] ONVIF :: late reply ignored for ") + strip_probe(tag));
        return;
    }
    const QString command = strip_probe(tag);
    if (!m_fov_announced && text.contains(QLatin1String("TranslationSpaceFov"))) {
        m_fov_announced = true;
        log_message(QStringLiteral("[INFO] ONVIF :: TranslationSpaceFov annonce par la camera (") + command
                    + QStringLiteral(") :: clic = centrage relatif"));
    }
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: handle_response :: status=") + QString::number(status)
                    + QStringLiteral(" cmd=") + tag);
        log_message(text);
    }
    if (status < 0) {
        if (text.trimmed().isEmpty())
            log_message(QStringLiteral("[ERROR] ONVIF :: transport error for ") + command);
        else
            log_message(QStringLiteral("[ERROR] ONVIF :: transport error for ") + command + QStringLiteral(" :: ") + text);
        // Moves, presets and focus know a failed transfer by its status.
        if (!text.isEmpty() && command.startsWith(QLatin1String("PTZ:"), Qt::CaseInsensitive)) {
            handle_ptz_reply(status, command, text);
            return;
        }
        if (!text.isEmpty() && (command.startsWith(QLatin1String("Preset:"), Qt::CaseInsensitive)
                                || command.startsWith(QLatin1String("Focus:"), Qt::CaseInsensitive))) {
            handle_outside_chain(status, command, text);
            return;
        }
        // Anything else: the failure text is no reply of the camera, and the
        // step it was for has failed.
        if (command == QLatin1String("GetPresets")) {
            m_preset_list_request = false;
            m_preset_list_profile.clear();
        }
        if (m_probe_mode && m_init_in_progress) {
            // Nothing restarts the chain: the camera cannot be driven, the server relay takes over.
            failInit();
            set_ptz_available(false);
        }
        report(-2, command, QStringLiteral("Transport error / timeout"));
        return;
    }
    if (text.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: empty response for ") + command);
        return;
    }
    const QString start = text.left(256).trimmed();
    if (start.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive)
        || start.startsWith(QLatin1String("<html"), Qt::CaseInsensitive)) {
        log_message(QStringLiteral("[ERROR] ONVIF :: non-SOAP/HTML response for ") + command);
        log_message(QStringLiteral("[ERROR] ONVIF :: raw response :: ") + text);
        report(-2, command, QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"));
        return;
    }
    if (m_probe_mode && tag.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive)) {
        const SoapFault fault = parseSoapFault(text);
        if (!fault.isFault) {
            m_authenticated = true;
        } else if (isAuthFault(fault)) {
            log_message(QStringLiteral("[ERROR] ONVIF :: probe/auth fault on ") + command + QStringLiteral(" :: ")
                        + faultText(fault));
            m_authenticated = false;
            failInit();
            report(-2, QStringLiteral("Auth"), faultText(fault));
            return;
        } else if ((command == QLatin1String("GetServices")
                    && (isNotSupportedFault(fault)
                        || text.contains(QLatin1String("ActionNotSupported"), Qt::CaseInsensitive)
                        || text.contains(QLatin1String("OperationNotSupported"), Qt::CaseInsensitive)
                        || text.contains(QLatin1String("NoSuchService"), Qt::CaseInsensitive)))
                   || (command == QLatin1String("GetProfiles") && !m_media2_fallback_done
                       && isMedia2FaultWithMedia1Fallback(text))) {
            // The chain falls back: GetCapabilities, or the profiles of Media (1.0).
            if (m_debug)
                log_message(QStringLiteral("[WARN] ONVIF :: probe non-fatal fault on ") + command
                            + QStringLiteral(" -> allow fallback :: ") + faultText(fault));
        } else {
            log_message(QStringLiteral("[ERROR] ONVIF :: probe fault on ") + command + QStringLiteral(" :: ")
                        + faultText(fault));
            m_authenticated = false;
            failInit();
            report(-2, command, faultText(fault));
            return;
        }
    }
    if (command.startsWith(QLatin1String("PTZ:"), Qt::CaseInsensitive)) {
        handle_ptz_reply(status, command, text);
        return;
    }
    if (m_probe_mode) {
        if (!m_init_in_progress && !m_initialised && m_init_step == 0) {
            m_init_in_progress = true;
            m_init_step = 1;
        }
        if (m_init_in_progress) {
            init_chain_step(command, text);
            return;
        }
    }
    if (tag == m_step_tag)
        m_step_timer->stop();  // answered: what the handler reports is the outcome
    handle_outside_chain(status, command, text);
}

void Onvif::on_step_timeout()
{
    if (!m_init_in_progress || m_initialised || m_init_step == 9)
        return;
    const QString command = strip_probe(m_step_tag);
    log_message(QStringLiteral("[ERROR] ONVIF :: no reply in time for ") + command);
    if (!is_request_finished())
        m_ignored_tag = m_step_tag;
    failInit();
    report(-2, command, QStringLiteral("Transport error / timeout"));
}

void Onvif::fail_step(int status, const QString& command, const QString& fault)
{
    failInit();
    report(status, command, fault);
}

void Onvif::failInit()
{
    m_init_step = 9;
    m_init_in_progress = false;
    m_initialised = false;
    m_step_timer->stop();
}

void Onvif::init_chain_step(const QString& command, const QString& text)
{
    const bool accepted = (m_init_step == 1 && command == QLatin1String("GetSystemDateAndTime"))
        || (m_init_step == 2 && (command == QLatin1String("GetServices") || command == QLatin1String("GetCapabilities")))
        || (m_init_step == 3 && command == QLatin1String("GetProfiles"))
        || (m_init_step == 4 && command == QLatin1String("GetVideoSources"))
        || (m_init_step == 5 && command == QLatin1String("GetNodes"))
        || (m_init_step == 6 && command == QLatin1String("GetPresets"))
        || (m_init_step == 7 && command == QLatin1String("GetStatus"));
    if (!accepted) {
        if (m_debug)
            log_message(QStringLiteral("[WARN] ONVIF :: reply ignored at init step %1 :: %2").arg(m_init_step).arg(command));
        return;
    }
    m_step_timer->stop();

    switch (m_init_step) {
    case 1:
        if (!read_clock(text, true))
            fail_step(-99, command, fault_text_or(text, "not supported"));
        return;
    case 2:
        switch (read_services(command, text, true)) {
        case ServicesRead::Read:
            if (!select_media_after(command, false))
                fail_step(-1, command, QStringLiteral("No Media1/Media2 service found"));
            return;
        case ServicesRead::Empty:
            fail_step(-1, command, fault_text_or(text, "not supported"));
            return;
        case ServicesRead::AskedCapabilities:
            return;
        }
        return;
    case 3: {
        bool fell_back = false;
        if (!read_profiles(text, &fell_back)) {
            if (!fell_back)
                fail_step(-1, command, fault_text_or(text, "not supported"));
            return;
        }
        if (!hasVideoSourceToken()) {
            if (hasMedia1Service()) {
                m_init_step = 4;
                if (requestVideoSourcesIfNeeded())
                    return;
                m_init_step = 3;  // nothing could be asked: go on without
            } else if (m_debug) {
                log_message(QStringLiteral("[WARN] ONVIF :: no VideoSourceToken resolved and no Media1 service available"));
            }
        }
        continue_after_profiles(true);
        return;
    }
    case 4:
        parseAndStoreVideoSourceToken(text);
        if (!hasVideoSourceToken())
            log_message(QStringLiteral("[WARN] ONVIF :: unable to resolve VideoSourceToken after GetVideoSources"));
        if (m_ptz && !m_ptz->nodeTokens().isEmpty()) {
            m_init_step = 5;
            action(QStringLiteral("GetNodes"), m_ptz->nodeTokens().first());
        } else if (m_ptz && !m_ptz->profileTokens().isEmpty()) {
            m_init_step = 6;
            action(QStringLiteral("GetPresets"), m_ptz->profileTokens().first());
        } else {
            log_message(QStringLiteral("[ERROR] ONVIF :: VideoSources step: no profiles available after GetProfiles"));
            fail_step(-1, QStringLiteral("GetProfiles"), QStringLiteral("No profiles available after VideoSources resolution"));
        }
        return;
    case 5:
        m_ptz = m_parser->getNodes(text);
        query_for_first_profile(command, text, 6, QStringLiteral("GetPresets"), true);
        return;
    case 6:
        m_ptz = m_parser->getPresets(text);
        query_for_first_profile(command, text, 7, QStringLiteral("GetStatus"), true);
        return;
    case 7:
        m_ptz = m_parser->getStatus(text);
        status_read_ready(true);
        return;
    default:
        return;
    }
}

bool Onvif::read_clock(const QString& text, bool in_chain)
{
    const QString time = m_parser->getSystemDateAndTime(text);
    if (time.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: GetSystemDateAndTime failed :: ") + faultText(parseSoapFault(text)));
        return false;
    }
    store_camera_time(time);
    if (m_probe_cache_loaded) {
        applyCachedStateAsReady();
        report(1, QStringLiteral("Init"), supportedModes());
        flushPendingRequest();
        return true;
    }
    if (in_chain)
        m_init_step = 2;
    get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetServices"));
    return true;
}

Onvif::ServicesRead Onvif::read_services(const QString& command, const QString& text, bool in_chain)
{
    if (command == QLatin1String("GetCapabilities")) {
        m_services = m_parser->getCapabilities(text);
        m_services.insert(ns_device, deviceServiceUrl());
        return ServicesRead::Read;
    }
    m_services = m_parser->getServices(text);
    if (!m_services.isEmpty())
        return ServicesRead::Read;
    if (in_chain)
        log_message(QStringLiteral("[ERROR] ONVIF :: GetServices full response :: ") + text);
    if (text.contains(QLatin1String("ter:ActionNotSupported")) || text.contains(QLatin1String("ter:NoSuchService"))) {
        get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetCapabilities"));
        return ServicesRead::AskedCapabilities;
    }
    log_message(QStringLiteral("[ERROR] ONVIF :: GetServices error :: ") + faultText(parseSoapFault(text)));
    return ServicesRead::Empty;
}

bool Onvif::select_media_after(const QString& command, bool log_selected)
{
    m_media_version = detectMediaVersion();
    if (m_media_version == 0) {
        log_message(QStringLiteral("[ERROR] ONVIF :: no media service found after ") + command);
        return false;
    }
    if (log_selected)
        log_message(QStringLiteral("[INFO] ONVIF :: media service selected :: ") + mediaServiceName());
    m_media2_fallback_done = false;
    selectMediaServiceAndRequestProfiles();
    return true;
}

bool Onvif::read_profiles(const QString& text, bool* fell_back)
{
    m_ptz = m_parser->getProfiles(text);
    if (!m_ptz->profileTokens().isEmpty()) {
        m_profiles_loaded = true;
        return true;
    }
    if (isMedia2FaultWithMedia1Fallback(text) && !m_media2_fallback_done) {
        m_media2_fallback_done = true;
        m_media_version = 1;
        log_message(QStringLiteral("[WARN] ONVIF :: Media2 GetProfiles failed -> fallback to Media1"));
        selectMediaServiceAndRequestProfiles();
        *fell_back = true;
        return false;
    }
    log_message(QStringLiteral("[ERROR] ONVIF :: GetProfiles error :: ") + faultText(parseSoapFault(text)));
    return false;
}

void Onvif::query_for_first_profile(const QString& command, const QString& text, int next_step, const QString& next,
                                    bool in_chain)
{
    if (!has_profiles()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: ") + command + QStringLiteral(" error :: ")
                    + faultText(parseSoapFault(text)));
        if (in_chain)
            fail_step(0, command, fault_text_or(text, "not supported"));
        else
            report(0, command, QStringLiteral("not supported"));
        return;
    }
    if (in_chain)
        m_init_step = next_step;
    action(next, m_ptz->profileTokens().first());
}

void Onvif::status_read_ready(bool in_chain)
{
    m_profiles_loaded = true;
    m_ptz_configured = true;
    m_initialised = true;
    m_step_timer->stop();
    if (in_chain) {
        m_init_in_progress = false;
        m_init_step = 8;
    }
    report(1, in_chain ? QStringLiteral("Init") : QStringLiteral("GetStatus"), supportedModes());
    flushPendingRequest();
}

// After profiles were read: the node, else presets and status, else ready without PTZ.
void Onvif::continue_after_profiles(bool in_chain)
{
    if (!m_ptz->nodeTokens().isEmpty()) {
        if (in_chain)
            m_init_step = 5;
        action(QStringLiteral("GetNodes"), m_ptz->nodeTokens().first());
        return;
    }
    if (m_media_version == 2) {
        if (supportsPresets()) {
            log_message(QStringLiteral("[WARN] ONVIF :: no node token in Media2 GetProfiles -> skipping GetNodes and continuing with presets/status"));
            if (in_chain)
                m_init_step = 6;
            action(QStringLiteral("GetPresets"), m_ptz->profileTokens().first());
            return;
        }
        log_message(QStringLiteral("[WARN] ONVIF :: Media2 profiles found but PTZ service not advertised -> marking device as initialized without PTZ"));
        m_ptz_configured = false;
        m_initialised = true;
        if (in_chain) {
            m_init_in_progress = false;
            m_init_step = 8;
        }
        m_step_timer->stop();
        report(1, QStringLiteral("Init"), supportedModes());
        flushPendingRequest();
        return;
    }
    if (in_chain) {
        log_message(QStringLiteral("[ERROR] ONVIF :: no node token in profiles"));
        fail_step(-1, QStringLiteral("GetNodes"), QStringLiteral("No node token"));
    } else {
        report(-1, QStringLiteral("GetNodes"), QStringLiteral("not supported"));
    }
}

void Onvif::selectMediaServiceAndRequestProfiles()
{
    if (m_media_version == 0)
        m_media_version = detectMediaVersion();
    if (m_media_version == 0) {
        log_message(QStringLiteral("[ERROR] ONVIF :: no media service available (Media1/Media2)"));
        return;
    }
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: selected media service = ") + mediaServiceName());
        log_message(QStringLiteral("[INFO] ONVIF :: media service RAW = ") + log_url(m_services.value(mediaServiceNamespace())));
        log_message(QStringLiteral("[INFO] ONVIF :: media service URL = ") + log_url(mediaServiceUrl()));
    }
    m_init_step = 3;
    get_onvif_action(mediaServiceUrl(), QStringLiteral("GetProfiles"));
}

void Onvif::applyCachedStateAsReady()
{
    m_authenticated = true;
    m_initialised = true;
    m_init_in_progress = false;
    m_init_step = 8;
    m_profiles_loaded = true;
    m_ptz_configured = true;
    m_step_timer->stop();
    set_ptz_available(true);
    if (m_media_version == 0)
        m_media_version = detectMediaVersion();
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: applyCachedStateAsReady :: media=") + mediaServiceName());
}

void Onvif::flushPendingRequest()
{
    if (!m_pending || !is_ready())
        return;
    const PendingPtzRequest p = *m_pending;
    m_pending.reset();
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: flushing pending request: ") + p.type);
    m_probe_finished = true;
    if (p.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive)) {
        if (m_pending_preset) {
            const PendingPreset preset = *m_pending_preset;
            m_pending_preset.reset();
            do_Preset(preset.action, preset.preset, preset.profile);
        }
        return;
    }
    if (p.type.startsWith(QLatin1String("FOCUS:"), Qt::CaseInsensitive)) {
        const QStringList parts = p.type.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return;
        const QString operation = parts.at(1);
        const QString argument = parts.value(2).toUpper();
        const auto is = [&operation](const char* name) {
            return operation.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        };
        const int direction = argument == QLatin1String("NEAR") ? 1 : argument == QLatin1String("FAR") ? 2 : 0;
        if (is("SetMode")) {
            if (argument == QLatin1String("AUTO"))
                sendFocusSetMode(1);
            else if (argument == QLatin1String("MANUAL"))
                sendFocusSetMode(2);
        } else if (is("OnePush")) {
            focusOnePush();
        } else if (is("Continuous")) {
            if (direction)
                sendFocusContinuous(direction, p.x);
        } else if (is("Step")) {
            if (direction)
                sendFocusStep(direction, p.x);
        } else if (is("GetStatus")) {
            sendFocusGetStatus();
        } else if (is("Stop")) {
            sendFocusStop();
        }
        return;
    }
    do_PTZ(p.type, p.zoom, p.x, p.y, p.z, p.width, p.height, p.camera, p.area_width, p.area_height);
}

void Onvif::handle_outside_chain(int status, const QString& command, const QString& text)
{
    if (command == QLatin1String("GetSystemDateAndTime")) {
        if (!read_clock(text, false))
            report(-99, command, QStringLiteral("not supported"));
        return;
    }
    if (command == QLatin1String("GetCapabilities") || command == QLatin1String("GetServices")) {
        switch (read_services(command, text, false)) {
        case ServicesRead::Read:
            if (!select_media_after(command, command == QLatin1String("GetCapabilities")))
                report(-1, command, QStringLiteral("No Media1/Media2 service found"));
            return;
        case ServicesRead::Empty:
            report(-1, command, QStringLiteral("not supported"));
            return;
        case ServicesRead::AskedCapabilities:
            return;
        }
        return;
    }
    if (command == QLatin1String("GetProfiles")) {
        bool fell_back = false;
        if (read_profiles(text, &fell_back))
            continue_after_profiles(false);
        else if (!fell_back)
            report(-1, command, QStringLiteral("not supported"));
        return;
    }
    if (command == QLatin1String("GetNodes")) {
        m_ptz = m_parser->getNodes(text);
        query_for_first_profile(command, text, 0, QStringLiteral("GetPresets"), false);
        return;
    }
    if (command == QLatin1String("GetPresets")) {
        m_ptz = m_parser->getPresets(text);
        if (m_preset_list_request)
            list_presets_reply();
        else
            query_for_first_profile(command, text, 0, QStringLiteral("GetStatus"), false);
        return;
    }
    if (command == QLatin1String("GetStatus")) {
        m_ptz = m_parser->getStatus(text);
        status_read_ready(false);
        return;
    }
    if (command == QLatin1String("Preset:GotoPreset") || command == QLatin1String("Preset:SetPreset")
        || command == QLatin1String("Preset:RemovePreset")) {
        handle_preset_reply(status, command, text);
        return;
    }
    if (command.startsWith(QLatin1String("Focus:Continuous:"), Qt::CaseInsensitive)
        || command.startsWith(QLatin1String("Focus:Step:"), Qt::CaseInsensitive)
        || command.startsWith(QLatin1String("Focus:SetMode:"), Qt::CaseInsensitive)
        || command == QLatin1String("Focus:Stop") || command == QLatin1String("Focus:GetMoveOptions")
        || command == QLatin1String("Focus:GetStatus")) {
        handle_focus_reply(status, command, text);
        return;
    }
    if (m_debug)
        log_message(QStringLiteral("[WARN] ONVIF :: unhandled command ") + command);
}

// ================================================================ PTZ moves

bool Onvif::has_profiles() const
{
    return m_ptz && !m_ptz->profileTokens().isEmpty();
}

bool Onvif::cache_usable() const
{
    return m_probe_cache_loaded && !m_cached_profile_token.isEmpty();
}

QString Onvif::command_profile_token() const
{
    if (has_profiles())
        return m_ptz->profileTokens().first();
    return cache_usable() ? m_cached_profile_token : QString();
}

// The parsed velocity maxima, else those of the probe cache.
void Onvif::speed_limits(double& lx, double& ly, double& lz) const
{
    if (has_profiles()) {
        lx = m_ptz->continuousPanRange().max;
        ly = m_ptz->continuousTiltRange().max;
        lz = m_ptz->continuousZoomRange().max;
    } else {
        lx = m_cached_x_max;
        ly = m_cached_y_max;
        lz = m_cached_z_max;
    }
}

void Onvif::keep_pending(const PendingPtzRequest& request)
{
    m_pending = request;
    if (!request.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive))
        m_pending_preset.reset();
}

int Onvif::do_PTZ(QString type, bool zoom_only, float x, float y, float z, int width, int height, int channel,
                  int area_width, int area_height)
{
    const int ch = std::max(channel, 1);
    if (!is_ready()) {
        keep_pending(PendingPtzRequest{type, zoom_only, x, y, z, width, height, ch, area_width, area_height});
        if (m_debug)
            log_message(QStringLiteral("[INFO] ONVIF :: do_PTZ queued (init/auth not ready yet). type=") + type);
        return 1;
    }
    if (!has_profiles()) {
        if (!cache_usable()) {
            if (m_ptz)
                log_message(QStringLiteral("[WARN] ONVIF :: do_PTZ :: no profiles."));
            else
                log_message(QStringLiteral("[ERROR] ONVIF :: send command ") + type
                            + QStringLiteral(" failed, ptz configuration not set."));
            return -1;
        }
        if (m_debug)
            log_message(QStringLiteral("[INFO] ONVIF :: do_PTZ using cached profile/limits (no parsed config)"));
    }
    m_channel = QString::number(ch);
    const QString profile = command_profile_token();
    if (profile.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: do_PTZ failed: no profile token (config/cache)"));
        return -1;
    }
    const auto has = [&type](const char* word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (x == 0 && y == 0 && z == 0 && !has("STOP") && m_ptz)
        m_ptz->setMoveIssued(true);

    double px = x, py = y, pz = z;
    if ((x != 0 || y != 0) && !m_speed_ratio.isEmpty()) {
        const double ratio = m_speed_ratio.toDouble();
        px = std::clamp(ratio * x, -100.0, 100.0);
        py = std::clamp(ratio * y, -100.0, 100.0);
    }
    if (z != 0 && !m_zoomspeed_ratio.isEmpty())
        pz = std::clamp(m_zoomspeed_ratio.toDouble() * z, -100.0, 100.0);
    double lx, ly, lz;
    speed_limits(lx, ly, lz);

    if (has("STOP")) {
        QString stop = type;
        if (type != QLatin1String("STOP_PanTilt_ContinuousMove") && type != QLatin1String("STOP_Zoom_ContinuousMove")
            && has("zoomstop"))
            stop = QStringLiteral("STOP_Zoom_ContinuousMove");
        PTZ_action(stop, profile, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
        return 1;
    }
    if (has("RelativeMove")) {
        PTZ_action(zoom_only ? QStringLiteral("Zoom_RelativeMove") : QStringLiteral("PanTilt_RelativeMove"), profile,
                   general(px / 100), general(py / 100), general(pz / 100));
        return 1;
    }
    if (has("Joystick_ContinuousMove")) {
        PTZ_action(QStringLiteral("Joystick_ContinuousMove"), profile, general(px / 100 * lx), general(py / 100 * ly),
                   general(pz / 100 * lz));
        return 1;
    }
    if (has("ContinuousMove")) {
        if (zoom_only && m_ptz)
            m_ptz->setContinuousIssued(true);
        PTZ_action(zoom_only ? QStringLiteral("Zoom_ContinuousMove") : QStringLiteral("PanTilt_ContinuousMove"),
                   profile, general(px / 100 * lx), general(py / 100 * ly), general(pz / 100 * lz));
        return 1;
    }
    if (has("AbsoluteMove")) {
        PTZ_action(QStringLiteral("AbsoluteMove"), profile, general(px), general(py), general(pz));
        return 1;
    }
    if (has("zoom") || (has("clic") && has("right"))) {
        const double direction = has("zoomtele") ? 1 : -1;
        if (m_ptz) {
            m_ptz->setMoveIssued(false);
            m_ptz->setContinuousIssued(false);
            m_ptz->setZoomIssued(true);
        }
        PTZ_action(QStringLiteral("Zoom_ContinuousMove"), profile, general(lx * 0), general(ly * 0),
                   general(direction * lz));
        return 1;
    }
    if (has("area")) {
        if (width < 1 || height < 1 || !(z > 0)) {
            log_message(QStringLiteral("[WARN] ONVIF :: area :: image size and zoom factor are required"));
            report(-2, QStringLiteral("Area_RelativeMoveFov"), QStringLiteral("Invalid area parameters"));
            return -1;
        }
        const double hw = width * 0.5;
        const double hh = height * 0.5;
        m_area_pan = std::clamp((x - hw) / hw, -1.0, 1.0);
        m_area_tilt = std::clamp(-(y - hh) / hh, -1.0, 1.0);
        double scale = has_profiles() ? m_ptz->relativeZoomRange().max : lz;
        if (!(scale > 0))
            scale = 1.0;
        m_area_pending = true;
        m_area_profile = profile;
        m_area_factor = z / 100.0;
        m_area_zoom_low = has_profiles() ? std::max(0.0, double(m_ptz->continuousZoomRange().min)) : 0.0;
        m_area_zoom_high = lz;
        m_area_zoom_scale = scale;
        PTZ_action(QStringLiteral("Area_GetStatus"), profile, QString(), QString(), QString());
        return 1;
    }
    if (has("clic")) {
        if (!m_fov_refused && width >= 1 && height >= 1) {
            const double nx = std::clamp((x - width * 0.5) / (width * 0.5), -1.0, 1.0);
            const double ny = std::clamp(-(y - height * 0.5) / (height * 0.5), -1.0, 1.0);
            m_click_pending = true;
            m_click_x = x;
            m_click_y = y;
            m_click_width = width;
            m_click_height = height;
            m_click_channel = channel;
            log_message(QStringLiteral("[INFO] ONVIF :: clic :: centrage relatif (champ de vision) :: ") + fixed(nx, 4)
                        + QStringLiteral(" / ") + fixed(ny, 4));
            PTZ_action(QStringLiteral("PanTilt_RelativeMoveFov"), profile, fixed(nx, 4), fixed(ny, 4),
                       QStringLiteral("0"));
            return 1;
        }
        if (width < 1 || height < 1) {
            // Without a picture size the offset means nothing: no move.
            log_message(QStringLiteral("[WARN] ONVIF :: clic :: image size required"));
            return -1;
        }
        const int m = std::min(width, height);
        const double dx = x - width / 2;
        const double dy = y - height / 2;
        int cx = int(std::round(dx * 100 / m));
        int cy = -int(std::round(dy * 100 / m));
        const auto nudge = [](int v) { return v > -5 && v < 0 ? -1 : v > 0 && v < 5 ? 1 : v; };
        cx = nudge(cx);
        cy = nudge(cy);
        do_PTZ(QStringLiteral("ContinuousMove"), false, float(cx), float(cy), 0, width, height, channel, -1, -1);
        m_false_click_running = true;
        return 1;
    }
    log_message(QStringLiteral("[WARN] ONVIF :: do_PTZ :: unknown type ") + type);
    return 1;
}

void Onvif::stop_false_clic()
{
    do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1, -1, m_channel.toInt(nullptr, 10), -1, -1);
}

void Onvif::PTZ_action(const QString& command, QString profile_token, const QString& x, const QString& y,
                       const QString& z)
{
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: PTZ action :: command ") + command);
        log_message(QStringLiteral("[INFO] ONVIF :: PTZ action :: params ") + x + QLatin1Char('x') + y
                    + QLatin1Char('x') + z);
    }
    const QString url = ptzServiceUrl();
    if (url.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: PTZ_action :: PTZ service not advertised"));
        report(-2, command, QStringLiteral("PTZ service not advertised by device"));
        return;
    }
    if (profile_token.isEmpty())
        profile_token = command_profile_token();

    const auto pan_tilt = [&x, &y](const QString& space = QString()) {
        QList<QPair<const char*, QString>> attributes{{"x", x}, {"y", y}};
        if (!space.isEmpty())
            attributes.append({"space", space});
        return schema_element("PanTilt", attributes);
    };
    const auto zoom = [](const QString& value, const QString& space = QString()) {
        QList<QPair<const char*, QString>> attributes{{"x", value}};
        if (!space.isEmpty())
            attributes.append({"space", space});
        return schema_element("Zoom", attributes);
    };
    QString operation;
    QString content;
    if (command == QLatin1String("PanTilt_RelativeMoveFov")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>") + pan_tilt(fov_space) + QStringLiteral("</Translation>");
    } else if (command == QLatin1String("Area_RelativeMoveFov")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>") + pan_tilt(fov_space) + zoom(z, zoom_generic_space)
            + QStringLiteral("</Translation>");
    } else if (command == QLatin1String("Area_GetStatus")) {
        operation = QStringLiteral("GetStatus");
    } else if (command == QLatin1String("PanTilt_RelativeMove")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>") + pan_tilt() + QStringLiteral("</Translation>");
    } else if (command == QLatin1String("Zoom_RelativeMove")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>") + zoom(z) + QStringLiteral("</Translation>");
    } else if (command == QLatin1String("AbsoluteMove")) {
        operation = QStringLiteral("AbsoluteMove");
        content = QStringLiteral("<Position>") + pan_tilt() + zoom(z) + QStringLiteral("</Position>");
    } else if (command == QLatin1String("PanTilt_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>") + pan_tilt() + QStringLiteral("</Velocity>");
    } else if (command == QLatin1String("Zoom_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>") + zoom(z) + QStringLiteral("</Velocity>");
    } else if (command == QLatin1String("Joystick_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>") + pan_tilt() + zoom(z) + QStringLiteral("</Velocity>");
    } else if (command == QLatin1String("STOP_PanTilt_ContinuousMove")) {
        operation = QStringLiteral("Stop");
        content = QStringLiteral("<PanTilt>true</PanTilt><Zoom>true</Zoom>");
    } else if (command == QLatin1String("STOP_Zoom_ContinuousMove")) {
        operation = QStringLiteral("Stop");
        content = QStringLiteral("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
        if (m_ptz)
            m_ptz->setContinuousIssued(false);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: PTZ_action :: unknown command: ") + command);
        return;
    }
    const QByteArray envelope = envelope_for(element(operation, ns_ptz20, tagged("ProfileToken", profile_token) + content));
    log_envelope(QStringLiteral("[INFO] ONVIF :: PTZ_action :: "), url, envelope);
    m_probe_finished = true;
    const auto still = [](const QString& v) { return v.isEmpty() || v.toDouble() == 0; };
    const bool stop = operation == QLatin1String("Stop")
        || (operation == QLatin1String("ContinuousMove") && still(x) && still(y) && still(z));
    post(url, envelope, ns_ptz20 + QLatin1Char('/') + operation, QStringLiteral("PTZ:%1").arg(command), stop);
}

void Onvif::action(const QString& command, const QString& argument)
{
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: action :: ") + command + QStringLiteral(" : ") + argument);
    QString operation;
    QString content;
    if (command == QLatin1String("GetNodes")) {
        operation = QStringLiteral("GetNode");
        content = tagged("NodeToken", argument);
    } else if (command == QLatin1String("GetPresets") || command == QLatin1String("GetStatus")) {
        operation = command;
        content = tagged("ProfileToken", argument);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: action :: unknown command: ") + command);
        return;
    }
    const QString url = ptzServiceUrl();
    if (url.trimmed().isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: action :: no service URL resolved for ") + command);
        if (command == QLatin1String("GetPresets")) {
            m_preset_list_request = false;
            m_preset_list_profile.clear();
        }
        report(-2, command, QStringLiteral("Required ONVIF service not advertised by device"));
        return;
    }
    const QByteArray envelope = envelope_for(element(operation, ns_ptz20, content));
    log_envelope(QStringLiteral("[INFO] ONVIF :: action :: "), url, envelope);
    post(url, envelope, ns_ptz20 + QLatin1Char('/') + operation, probe_tag(command));
}

void Onvif::handle_ptz_reply(int status, const QString& command, const QString& text)
{
    if (m_false_click_running) {
        m_false_click_running = false;
        QTimer::singleShot(false_click_stop_ms, this, &Onvif::stop_false_clic);
    }
    // A failed transfer carries an error text, not a reply.
    const SoapFault fault = status < 0 ? SoapFault() : parseSoapFault(text);
    if (command.endsWith(QLatin1String("Area_GetStatus")) && m_area_pending) {
        m_area_pending = false;
        area_zoom_second_step(fault.isFault, text);
        return;
    }
    int code = 1;
    if (m_ptz) {
        if (m_ptz->moveIssued()) {
            m_ptz->setMoveIssued(false);
            code = 2;
        }
        m_ptz->setContinuousIssued(false);
        m_ptz->setZoomIssued(false);
    }
    if (status < 0) {
        code = -1;  // the base has reported the failure
    } else if (fault.isFault) {
        if (command.endsWith(QLatin1String("PanTilt_RelativeMoveFov")) && m_click_pending) {
            m_fov_announced = false;
            m_fov_refused = true;
            log_message(QStringLiteral("[WARN] ONVIF :: centrage relatif refuse par la camera :: retour au faux clic :: ")
                        + faultText(fault));
            m_click_pending = false;
            do_PTZ(QStringLiteral("clic"), false, float(m_click_x), float(m_click_y), 0, m_click_width, m_click_height,
                   m_click_channel, -1, -1);
            return;
        }
        log_message(QStringLiteral("[ERROR] ONVIF :: PTZ fault on ") + command);
        log_message(QStringLiteral("[ERROR] ONVIF :: PTZ fault message ") + faultText(fault));
        report(-2, command, QStringLiteral("PTZ command failed"));
        code = -1;
    }
    emit send_request_finished(code);
}

double Onvif::areaZoomTranslation(double factor, double current)
{
    const double k = factor * 0.77;
    if (!(k > 1))
        return 0;
    const double m = 1 + 29 * std::clamp(current, 0.0, 1.0);
    return (std::min(m * k, 30.0) - m) / 29;
}

void Onvif::area_zoom_second_step(bool fault, const QString& text)
{
    const QString captured = OnvifReplyReader::zoomPositionText(text);
    bool read = false;
    const double position = captured.toDouble(&read);
    double current = 0;
    if (!fault && read && m_area_zoom_high > m_area_zoom_low) {
        current = std::clamp((position - m_area_zoom_low) / (m_area_zoom_high - m_area_zoom_low), 0.0, 1.0);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: area :: position de zoom inconnue, calcul depuis le grand angle"));
    }
    const double rel = areaZoomTranslation(m_area_factor, current) * m_area_zoom_scale;
    log_message(QStringLiteral("[INFO] ONVIF :: area :: centrage relatif (champ de vision) :: ") + fixed(m_area_pan, 4)
                + QStringLiteral(" / ") + fixed(m_area_tilt, 4) + QStringLiteral(" :: facteur x") + fixed(m_area_factor, 2)
                + QStringLiteral(" :: zoom courant ") + fixed(current, 4) + QStringLiteral(" (lu ")
                + (captured.isEmpty() ? QStringLiteral("?") : captured) + QStringLiteral(", bornes ")
                + general(m_area_zoom_low) + QStringLiteral("..") + general(m_area_zoom_high) + QStringLiteral(")")
                + QStringLiteral(" :: zoom relatif ") + fixed(rel, 4));
    PTZ_action(QStringLiteral("Area_RelativeMoveFov"), m_area_profile, fixed(m_area_pan, 4), fixed(m_area_tilt, 4),
               fixed(rel, 4));
}

// ================================================================== presets

int Onvif::do_Preset(QString action_name, QString preset, QString profile_token)
{
    if (!is_ready()) {
        if (m_debug)
            log_message(QStringLiteral("[INFO] ONVIF :: do_Preset queued (init/auth not ready). action=") + action_name);
        keep_pending(PendingPtzRequest{QStringLiteral("PRESET:%1").arg(action_name), false, 0, 0, 0, -1, -1, 1, -1, -1});
        m_pending_preset = PendingPreset{action_name, preset, profile_token};
        return 1;
    }
    if (!has_profiles() && !cache_usable()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: do_Preset failed: no profiles (config/cache)"));
        return -1;
    }
    QString profile = profile_token;
    if (profile.isEmpty())
        profile = command_profile_token();
    if (profile.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: do_Preset failed: empty profile token"));
        return -1;
    }
    if (action_name == QLatin1String("ListPresets")) {
        if (!supportsPresets()) {
            log_message(QStringLiteral("[ERROR] ONVIF :: do_Preset ListPresets failed: PTZ service not advertised"));
            m_preset_list_request = false;
            m_preset_list_profile.clear();
            report(-2, QStringLiteral("ListPresets"), QStringLiteral("PTZ service not advertised by device"));
            return -1;
        }
        m_probe_finished = true;
        m_preset_list_request = true;
        m_preset_list_profile = profile;
        action(QStringLiteral("GetPresets"), profile);
        if (m_debug)
            log_message(QStringLiteral("[INFO] ONVIF :: do_Preset :: return action=") + action_name);
        return 1;
    }
    if (action_name == QLatin1String("GotoPreset") || action_name == QLatin1String("RemovePreset")
        || action_name == QLatin1String("SetPreset")) {
        if (preset.trimmed().isEmpty()) {
            log_message(QStringLiteral("[ERROR] ONVIF :: do_Preset missing preset token/name for action=") + action_name);
            return -1;
        }
        PTZ_preset_action(action_name, profile, preset);
        return 1;
    }
    log_message(QStringLiteral("[WARN] ONVIF :: do_Preset unknown action=") + action_name);
    return -1;
}

void Onvif::PTZ_preset_action(const QString& command, const QString& profile_token, const QString& preset)
{
    const QString url = ptzServiceUrl();
    if (url.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: PTZ_preset_action :: PTZ service not advertised"));
        report(-2, command, QStringLiteral("PTZ service not advertised by device"));
        return;
    }
    QString content = tagged("ProfileToken", profile_token);
    if (command == QLatin1String("GotoPreset") || command == QLatin1String("RemovePreset")) {
        content += tagged("PresetToken", preset);
    } else if (command == QLatin1String("SetPreset")) {
        content += tagged("PresetName", preset);
    } else {
        log_message(QStringLiteral("[WARN] ONVIF :: PTZ_preset_action unknown cmd=") + command);
        return;
    }
    const QByteArray envelope = envelope_for(element(command, ns_ptz20, content));
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: preset action :: ") + command);
        log_message(QStringLiteral("[INFO] ONVIF :: preset url=") + log_url(url));
        log_message(masked_envelope(envelope));
    }
    m_probe_finished = true;
    post(url, envelope, ns_ptz20 + QLatin1Char('/') + command, QStringLiteral("Preset:%1").arg(command));
}

void Onvif::handle_preset_reply(int status, const QString& command, const QString& text)
{
    if (status < 0)
        return;  // a failed transfer: the base has reported it
    const SoapFault fault = parseSoapFault(text);
    if (fault.isFault) {
        log_message(QStringLiteral("[ERROR] ONVIF :: preset fault on ") + command + QStringLiteral(" :: ") + faultText(fault));
        report(-1, command, faultText(fault));
        return;
    }
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: preset command OK :: ") + command);
    report(1, command, QString());
}

void Onvif::list_presets_reply()
{
    QVector<PresetInfo> list;
    for (const Onvif_preset_token* preset : m_ptz->presets())
        list.append(PresetInfo{preset->token(), preset->name(), QString()});
    QString profile = m_preset_list_profile;
    if (profile.isEmpty() && !m_ptz->profileTokens().isEmpty())
        profile = m_ptz->profileTokens().first();
    m_preset_list_request = false;
    m_preset_list_profile.clear();
    emit presetsListed(list, profile);
}

// ==================================================================== focus

bool Onvif::setFocusMode(int mode)
{
    if (mode != 1 && mode != 2) {
        log_message(QStringLiteral("[ERROR] ONVIF :: setFocusMode called with Unspecified mode"));
        return false;
    }
    if (is_ready())
        return sendFocusSetMode(mode);
    const QString text = mode == 1 ? QStringLiteral("AUTO") : QStringLiteral("MANUAL");
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:SetMode:") + text, false, 0, 0, 0, -1, -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: setFocusMode queued (init/auth not ready). mode=") + text);
    return true;
}

bool Onvif::focusOnePush()
{
    if (is_ready()) {
        log_message(QStringLiteral("[INFO] ONVIF :: Focus OnePush -> using SetMode(AUTO)"));
        return sendFocusSetMode(1);
    }
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:OnePush"), false, 0, 0, 0, -1, -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: focusOnePush queued (init/auth not ready)"));
    return true;
}

bool Onvif::focusContinuous(int direction, float speed)
{
    if (direction == 0) {
        log_message(QStringLiteral("[WARN] ONVIF :: focusContinuous called with direction None"));
        return false;
    }
    const float value = std::clamp(speed, 0.0f, 1.0f);
    if (is_ready())
        return sendFocusContinuous(direction, value);
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:Continuous:") + direction_text(direction), false, value, 0, 0,
                                   -1, -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: focusContinuous queued (init/auth not ready). dir=%1 speed=%2")
                        .arg(direction_text(direction), general(value)));
    return true;
}

bool Onvif::focusStop()
{
    if (is_ready())
        return sendFocusStop();
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:Stop"), false, 0, 0, 0, -1, -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: focusStop queued (init/auth not ready)"));
    return true;
}

bool Onvif::focusStep(int direction, float step)
{
    if (direction == 0) {
        log_message(QStringLiteral("[WARN] ONVIF :: focusStep called with direction None"));
        return false;
    }
    if (!(step > 0)) {
        log_message(QStringLiteral("[WARN] ONVIF :: focusStep called with non-positive step"));
        return false;
    }
    const float value = std::clamp(step, 0.0f, 1.0f);
    if (is_ready())
        return sendFocusStep(direction, value);
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:Step:") + direction_text(direction), false, value, 0, 0, -1,
                                   -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: focusStep queued (init/auth not ready). dir=%1 step=%2")
                        .arg(direction_text(direction), general(value)));
    return true;
}

bool Onvif::getFocusStatus()
{
    if (is_ready())
        return sendFocusGetStatus();
    keep_pending(PendingPtzRequest{QStringLiteral("FOCUS:GetStatus"), false, 0, 0, 0, -1, -1, 1, -1, -1});
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: getFocusStatus queued (init/auth not ready)"));
    return true;
}

QString Onvif::imaging_token(const char* sender, const QString& tag_word)
{
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ONVIF :: %1 failed: no valid VideoSourceToken").arg(QLatin1String(sender)));
        report(-1, tag_word, QStringLiteral("No valid VideoSourceToken available for imaging service"));
    }
    return token;
}

bool Onvif::post_imaging(const char* log_name, const QString& operation, const QString& body, const QString& tag)
{
    const QString url = imagingServiceUrl();
    const QByteArray envelope = envelope_for(body);
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: %1 :: url=").arg(QLatin1String(log_name)) + log_url(url));
        log_message(body);
    }
    m_probe_finished = true;
    post(url, envelope, ns_imaging20 + QLatin1Char('/') + operation, tag);
    return true;
}

namespace {

// <prefix:operation xmlns:prefix="imaging"[ xmlns:tt="schema"]>content</prefix:operation>
QString imaging_body(const char* prefix, const char* operation, bool schema, const QString& content)
{
    const QString name = QLatin1String(prefix) + QLatin1Char(':') + QLatin1String(operation);
    QString open = QLatin1Char('<') + name + QStringLiteral(" xmlns:") + QLatin1String(prefix) + QStringLiteral("=\"")
        + ns_imaging20 + QLatin1Char('"');
    if (schema)
        open += QStringLiteral(" xmlns:tt=\"") + ns_schema + QLatin1Char('"');
    return open + QLatin1Char('>') + content + QStringLiteral("</") + name + QLatin1Char('>');
}

QString timg_token(const QString& token)
{
    return QStringLiteral("<timg:VideoSourceToken>") + Onvif::xmlEscape(token) + QStringLiteral("</timg:VideoSourceToken>");
}

} // namespace

bool Onvif::sendFocusSetMode(int mode)
{
    const QString token = imaging_token("sendFocusSetMode", QStringLiteral("Focus:SetMode"));
    if (token.isEmpty())
        return false;
    if (token.startsWith(QLatin1String("MediaProfile"), Qt::CaseInsensitive))
        log_message(QStringLiteral("[WARN] ONVIF :: sendFocusSetMode: VideoSourceToken='") + token
                    + QStringLiteral("' looks like a profile token; expected a SourceToken like '000'"));
    if (mode != 1 && mode != 2) {
        log_message(QStringLiteral("[ERROR] ONVIF :: sendFocusSetMode with Unspecified mode"));
        return false;
    }
    const QString text = mode == 1 ? QStringLiteral("AUTO") : QStringLiteral("MANUAL");
    const QString body = imaging_body("tr2", "SetImagingSettings", true,
                                      QStringLiteral("<tr2:VideoSourceToken>") + xmlEscape(token)
                                          + QStringLiteral("</tr2:VideoSourceToken><tr2:ImagingSettings><tt:Focus><tt:AutoFocusMode>")
                                          + text
                                          + QStringLiteral("</tt:AutoFocusMode></tt:Focus></tr2:ImagingSettings>"
                                                           "<tr2:ForcePersistence>true</tr2:ForcePersistence>"));
    return post_imaging("Focus SetMode", QStringLiteral("SetImagingSettings"), body, QStringLiteral("Focus:SetMode:") + text);
}

bool Onvif::sendFocusContinuous(int direction, double speed)
{
    const QString token = imaging_token("sendFocusContinuous", QStringLiteral("Focus:Continuous"));
    if (token.isEmpty())
        return false;
    // The camera's speed space is 0..1; so is ours.
    const double value = std::clamp(speed, 0.0, 1.0);
    const QString body = imaging_body("timg", "Move", true,
                                      timg_token(token) + QStringLiteral("<timg:Focus><tt:Continuous><tt:Speed>")
                                          + fixed(direction == 1 ? -value : value, 3)
                                          + QStringLiteral("</tt:Speed></tt:Continuous></timg:Focus>"));
    return post_imaging("Focus Continuous", QStringLiteral("Move"), body,
                        QStringLiteral("Focus:Continuous:") + direction_text(direction));
}

bool Onvif::sendFocusStep(int direction, double step)
{
    const QString token = imaging_token("sendFocusStep", QStringLiteral("Focus:Step"));
    if (token.isEmpty())
        return false;
    if (!m_move_options_requested)
        requestFocusMoveOptions();
    if (m_move_options_out) {
        // The step waits for the camera's distance range, and keeps the query from being replaced.
        m_held = HeldRequest{true, direction, step, QString(), QByteArray(), QString(), QString()};
        return true;
    }
    const double value = std::clamp(step, 0.0, 1.0);
    double scale = 1;
    if (m_distance_known) {
        scale = std::max(std::abs(m_distance_max), std::abs(m_distance_min));
        if (!(scale > 0))
            scale = 1;
    }
    const double distance = value * 0.02 * scale;
    const QString body = imaging_body("timg", "Move", true,
                                      timg_token(token) + QStringLiteral("<timg:Focus><tt:Relative><tt:Distance>")
                                          + fixed(direction == 1 ? -distance : distance, 6)
                                          + QStringLiteral("</tt:Distance></tt:Relative></timg:Focus>"));
    return post_imaging("Focus Step", QStringLiteral("Move"), body, QStringLiteral("Focus:Step:") + direction_text(direction));
}

bool Onvif::sendFocusStop()
{
    const QString token = imaging_token("sendFocusStop", QStringLiteral("Focus:Stop"));
    if (token.isEmpty())
        return false;
    const QString body = imaging_body("timg", "Stop", false, timg_token(token) + QStringLiteral("<timg:Focus>true</timg:Focus>"));
    return post_imaging("Focus Stop", QStringLiteral("Stop"), body, QStringLiteral("Focus:Stop"));
}

bool Onvif::sendFocusGetStatus()
{
    const QString token = imaging_token("sendFocusGetStatus", QStringLiteral("Focus:GetStatus"));
    if (token.isEmpty())
        return false;
    const QString body = imaging_body("timg", "GetImagingSettings", false, timg_token(token));
    return post_imaging("Focus GetStatus", QStringLiteral("GetImagingSettings"), body, QStringLiteral("Focus:GetStatus"));
}

void Onvif::requestFocusMoveOptions()
{
    if (m_move_options_requested)
        return;
    m_move_options_requested = true;
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log_message(QStringLiteral("[WARN] ONVIF :: GetMoveOptions skipped: no video source token"));
        return;
    }
    const QString url = imagingServiceUrl();
    const QString body = imaging_body("timg", "GetMoveOptions", false, timg_token(token));
    const QByteArray envelope = envelope_for(body);
    if (m_debug) {
        log_message(QStringLiteral("[INFO] ONVIF :: GetMoveOptions :: url=") + log_url(url));
        log_message(body);
    }
    m_move_options_out = true;
    post(url, envelope, ns_imaging20 + QStringLiteral("/GetMoveOptions"), QStringLiteral("Focus:GetMoveOptions"));
}

void Onvif::parseFocusMoveOptions(const QString& reply)
{
    const OnvifReplyReader::FocusMoveOptions options = OnvifReplyReader::focusMoveOptions(reply);
    if (!options.error.isEmpty()) {
        log_message(QStringLiteral("[WARN] ONVIF :: parseFocusMoveOptions XML error: ") + options.error);
        return;
    }
    if (!options.min || !options.max) {
        log_message(QStringLiteral("[WARN] ONVIF :: GetMoveOptions: Relative/Distance Min/Max not found"));
        return;
    }
    m_distance_min = *options.min;
    m_distance_max = *options.max;
    m_distance_known = true;
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: Focus MoveOptions Relative/Distance: min=%1 max=%2")
                        .arg(fixed(m_distance_min, 6), fixed(m_distance_max, 6)));
}

void Onvif::handle_focus_reply(int status, const QString& command, const QString& text)
{
    if (command == QLatin1String("Focus:GetMoveOptions")) {
        if (status >= 0)
            parseFocusMoveOptions(text);
        return;
    }
    if (status < 0)
        return;  // a failed transfer: the base has reported it
    const SoapFault fault = parseSoapFault(text);
    const auto starts = [&command](const char* prefix) {
        return command.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
    };
    QString name;
    if (starts("Focus:Continuous:"))
        name = QStringLiteral("Continuous");
    else if (starts("Focus:Step:"))
        name = QStringLiteral("Step");
    else if (starts("Focus:SetMode:"))
        name = QStringLiteral("SetMode");
    else if (command == QLatin1String("Focus:Stop"))
        name = QStringLiteral("Stop");
    else
        name = QStringLiteral("GetStatus");

    if (name == QLatin1String("SetMode") && text.contains(QLatin1String("404 Not Found"), Qt::CaseInsensitive)) {
        log_message(QStringLiteral("[ERROR] ONVIF :: Focus SetMode HTTP 404 error :: ") + command);
        log_message(QStringLiteral("[ERROR] ONVIF :: raw response :: ") + text);
        report(-1, command, QStringLiteral("HTTP error (404 / not ONVIF imaging)"));
        return;
    }
    if (fault.isFault) {
        log_message(QStringLiteral("[ERROR] ONVIF :: Focus %1 fault :: ").arg(name) + faultText(fault));
        report(-1, command, faultText(fault));
        return;
    }
    if (m_debug)
        log_message(name == QLatin1String("GetStatus") ? QStringLiteral("[INFO] ONVIF :: Focus GetStatus OK")
                                                       : QStringLiteral("[INFO] ONVIF :: Focus %1 OK :: ").arg(name) + command);
    report(1, command, QString());
}

// ============================================================== probe cache

QJsonObject Onvif::exportProbeCache() const
{
    if (m_services.isEmpty())
        return QJsonObject();
    const QString profile = has_profiles() ? m_ptz->profileTokens().first() : m_cached_profile_token;
    if (profile.isEmpty())
        return QJsonObject();
    QString source = m_parser ? m_parser->videoSourceTokens().value(profile) : QString();
    if (source.isEmpty())
        source = m_video_source_token;
    double lx, ly, lz;
    speed_limits(lx, ly, lz);
    QJsonObject services;
    for (auto it = m_services.cbegin(); it != m_services.cend(); ++it)
        services.insert(it.key(), it.value());
    QJsonObject defaults{{QStringLiteral("profile_token"), profile},
                         {QStringLiteral("media_flavor"), mediaServiceName().toLower()}};
    if (!source.isEmpty())
        defaults.insert(QStringLiteral("video_source_token"), source);
    const QJsonObject onvif{{QStringLiteral("services_dictionnary"), services},
                            {QStringLiteral("defaults"), defaults},
                            {QStringLiteral("limits"),
                             QJsonObject{{QStringLiteral("x_max"), lx}, {QStringLiteral("y_max"), ly}, {QStringLiteral("z_max"), lz}}}};
    return QJsonObject{
        {QStringLiteral("cache_format"), 1},
        {QStringLiteral("created_utc"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))},
        {QStringLiteral("driver"), QStringLiteral("onvif")},
        {QStringLiteral("target"),
         QJsonObject{{QStringLiteral("proto"), m_protocol},
                     {QStringLiteral("ip"), m_address},
                     {QStringLiteral("port"), m_port},
                     {QStringLiteral("user"), m_user}}},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("onvif"), onvif}}},
    };
}

bool Onvif::loadProbeCache(const QJsonObject& cache, QString* error)
{
    const auto fail = [error](const char* text) {
        if (error)
            *error = QLatin1String(text);
        return false;
    };
    if (error)
        error->clear();
    if (cache.value(QStringLiteral("cache_format")).toInt(-1) != 1)
        return fail("Invalid cache_format (expected 1)");
    if (cache.value(QStringLiteral("driver")).toString().compare(QLatin1String("onvif"), Qt::CaseInsensitive) != 0)
        return fail("Cache driver mismatch (expected onvif)");
    const QJsonObject target = cache.value(QStringLiteral("target")).toObject();
    const auto same = [&target](const char* key, const QString& own) {
        return target.value(QLatin1String(key)).toString().compare(own, Qt::CaseInsensitive) == 0;
    };
    if (!same("proto", m_protocol) || !same("ip", m_address) || !same("port", m_port) || !same("user", m_user))
        return fail("Cache target mismatch (proto/ip/port/user)");
    const QJsonObject onvif = cache.value(QStringLiteral("data")).toObject().value(QStringLiteral("onvif")).toObject();
    if (onvif.isEmpty())
        return fail("Missing data.onvif");
    const QJsonObject services = onvif.value(QStringLiteral("services_dictionnary")).toObject();
    if (services.isEmpty())
        return fail("Missing data.onvif.services_dictionnary");

    m_services.clear();
    for (auto it = services.begin(); it != services.end(); ++it)
        m_services.insert(it.key(), it.value().toString());
    if (!m_services.contains(ns_device))
        m_services.insert(ns_device, deviceServiceUrl());
    const QJsonObject defaults = onvif.value(QStringLiteral("defaults")).toObject();
    m_cached_profile_token = defaults.value(QStringLiteral("profile_token")).toString();
    m_video_source_token = defaults.value(QStringLiteral("video_source_token")).toString();
    const QString flavor = defaults.value(QStringLiteral("media_flavor")).toString();
    if (!flavor.isEmpty())
        m_media_version = flavor.compare(QLatin1String("media2"), Qt::CaseInsensitive) == 0 ? 2
            : flavor.compare(QLatin1String("media1"), Qt::CaseInsensitive) == 0            ? 1
                                                                                            : 0;
    if (m_cached_profile_token.isEmpty())
        return fail("Missing data.onvif.defaults.profile_token");
    if (m_video_source_token.isEmpty() && m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: probe cache: no video_source_token stored (focus/imaging commands may be unavailable until runtime resolution)"));
    const QJsonObject limits = onvif.value(QStringLiteral("limits")).toObject();
    if (!limits.isEmpty()) {
        m_cached_x_max = limits.value(QStringLiteral("x_max")).toDouble(1.0);
        m_cached_y_max = limits.value(QStringLiteral("y_max")).toDouble(1.0);
        m_cached_z_max = limits.value(QStringLiteral("z_max")).toDouble(1.0);
    }
    m_probe_cache_loaded = true;
    if (m_media_version == 0)
        m_media_version = detectMediaVersion();
    if (m_debug)
        log_message(QStringLiteral("[INFO] ONVIF :: probe cache loaded. profile=") + m_cached_profile_token
                    + QStringLiteral(" media=") + mediaServiceName());
    return true;
}
