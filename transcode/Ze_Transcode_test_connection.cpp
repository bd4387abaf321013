/*
 * Asks a server, in two form POSTs, whether an upload to it would be accepted. A start_test() call
 * stores the start time and leads to api_check(); its answer reaches get_response(), which goes on
 * to check_key() when the server reports no error and the transfer worked, and the second answer
 * reaches request_finished(). What the first answer says about protection is carried along to the
 * second request's manager and to test_ok. The ended flag, cleared by api_check(), lets one result
 * out per check. Both steps are asynchronous, so the calling thread needs a running event loop.
 */
#include "transcode/Ze_Transcode_test_connection.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "net/NetworkAccessManager.h"
#include "transcode/UploadStream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] Transcode Test connect :: ") + text);
}

// A form value that cannot add fields: everything but letters, digits and
// "-._~" percent-encoded.
QByteArray form_value(const QString& value)
{
    // The body is joined by hand with "&" and "=", so a raw value could break it: "a&b=c" becomes
    // "a%26b%3Dc" and stays one value.
    return QUrl::toPercentEncoding(value);
}

// Returns an empty object for a body that is not JSON or whose top level is an array. Callers then
// read each field as empty text and need no separate parse check.
QJsonObject json_of(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}
} // namespace

Ze_Transcode_test_connection::Ze_Transcode_test_connection(const QString& server_, const QString& port_,
                                                           const QString& key_)
    : QObject(nullptr), server(server_), port(port_), transmission_key(key_)
{
    // Keys are matched exactly, case included. A code absent from this table still reaches the
    // user, as message_for() then returns it unchanged.
    return_codes = {
        {QStringLiteral("ERR_SERVER_MAINTENANCE"), QStringLiteral("Serveur en mode maintenance")},
        {QStringLiteral("ERR_APP_AUTH_FAILED"), QStringLiteral("Application non reconnue")},
        {QStringLiteral("ERR_UNSECURE_CONNECTION"), QStringLiteral("Connexion non sécurisée (HTTPS obligatoire)")},
        {QStringLiteral("ERR_NO_VIDEO_STORAGE"), QStringLiteral("Aucun volume de stockage configuré")},
        {QStringLiteral("ERR_BAD_CGI_PARAMS"), QStringLiteral("Erreur d'envoi des paramètres de transmission")},
        {QStringLiteral("ERR_AUTH_FAILED"),
         QStringLiteral("Erreur d'authentification, clé de transmission malformée")},
        {QStringLiteral("ERR_UNKNOWN_FORMAT"), QStringLiteral("Format d'importation non reconnu")},
        {QStringLiteral("ERR_FRAME_CORRUPTED"), QStringLiteral("Données transmises corrompues")},
        {QStringLiteral("ERR_SYSTEM_FAILURE_DB"), QStringLiteral("Erreur système base de données")},
        {QStringLiteral("ERR_FORBIDDEN_TRANSMIT_TERMINAL"), QStringLiteral("Application de transmission non autorisée")},
        {QStringLiteral("ERR_DISABLED_TRANSMIT_TERMINAL"), QStringLiteral("Transmission de données désactivée")},
        {QStringLiteral("ERR_UNKNOWN_TRANSMIT_CODE"),
         QStringLiteral("Erreur d'authentification, clé de transmission inconnue")},
        {QStringLiteral("ERR_INVALID_TRANSMISSION_TIME_FUTUR"),
         QStringLiteral("Erreur de temps : date/heure d'importation trop récente")},
        {QStringLiteral("ERR_INVALID_TIME_STORAGE"),
         QStringLiteral("Erreur de temps : date/heure d'importation hors quota de stockage du serveur")},
        {QStringLiteral("ERR_INVALID_TRANSMISSION_TIME_PAST"),
         QStringLiteral("Erreur de temps : date/heure d'importation trop ancienne")},
        {QStringLiteral("ERR_DATA_UPLOAD_FAILED"), QStringLiteral("Erreur d'importation des données")},
        {QStringLiteral("ERR_FILE_IMPORT_FAILED"),
         QStringLiteral("Erreur d'importation des données dans le stockage du serveur")},
        {QStringLiteral("ERR_NO_CAMERA_ASSOCIATED_ALARM"),
         QStringLiteral("Erreur d'importation des données, aucune caméra associée pour l'alarme")},
        {QStringLiteral("ERR_INVALID_TIME_FUTUR"),
         QStringLiteral("Erreur de temps : date/heure d'importation située dans le futur")},
        {QStringLiteral("ERR_INVALID_TIME_CAMERA"),
         QStringLiteral("Erreur de temps : date/heure d'importation antérieure aux paramètres de la caméra")},
        {QStringLiteral("ERR_INVALID_STARTTIME_CAMERA"),
         QStringLiteral("Date/Heure d'importation située avant la période autorisée")},
        {QStringLiteral("ERR_INVALID_ENDTIME_CAMERA"),
         QStringLiteral("Date/Heure d'importation située après la période autorisée")},
    };
}

Ze_Transcode_test_connection::~Ze_Transcode_test_connection() = default;

QString Ze_Transcode_test_connection::message_for(const QString& code) const
{
    // "ERR_UNKNOWN_FORMAT" gives "Format d'importation non reconnu (ERR_UNKNOWN_FORMAT)", while an
    // unlisted "ERR_X" gives just "ERR_X".
    QString message = return_codes.contains(code) ? return_codes.value(code) + QStringLiteral(" (") + code
                                                        + QLatin1Char(')')
                                                  : code;
    return message.isEmpty() ? QStringLiteral("ERREUR DE TRANSMISSION") : message;
}

// The tag is handed back untouched with test_error, so the receiver can tell which item the
// failure belongs to.
void Ze_Transcode_test_connection::start_test(const QString& start_time_, const QString& tag_)
{
    start_time = start_time_;
    tag = tag_;
    api_check();
}

void Ze_Transcode_test_connection::start_test()
{
    // An empty start time makes check_key() leave "starttime" out of the form, so the key is
    // checked without a date. The tag keeps its last value.
    start_time.clear();
    app_protection = false;
    api_check();
}

void Ze_Transcode_test_connection::fail(const QString& message)
{
    // The first result wins: once an error or a success has been emitted, later failures of the
    // same check are dropped until api_check() clears the flag.
    if (ended)
        return;
    ended = true;
    emit test_error(message, tag);
}

void Ze_Transcode_test_connection::api_check()
{
    ended = false;
    const QString url = QStringLiteral("https://") + server + QLatin1Char(':') + port
                        + QStringLiteral("/cgi-bin/zeapictrl");
    log_line(QStringLiteral("api_check :: url_str ") + url);
    QByteArray body = "key=" + form_value(secret_value(Secret::ApicheckKey)) + "&zectrl=apicheck";
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    // The field is left out rather than sent empty when no VPN domain is set.
    if (!domain.isEmpty())
        body += "&zevpndomain=" + form_value(domain);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A stalled transfer is aborted by Qt and still emits finished, so a silent server ends in
    // get_response() with an error instead of hanging the check.
    request.setTransferTimeout(timeout_ms);
    log_line(QStringLiteral("api_check :: request ") + url);
    auto* manager = new NetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &Ze_Transcode_test_connection::get_response);
    manager->post(request, body);
}

void Ze_Transcode_test_connection::get_response(QNetworkReply* reply)
{
    reply->deleteLater();
    const QJsonObject json = json_of(reply->readAll());
    // Going through a variant also turns a JSON number into text; a field that is absent gives an
    // empty text, which counts as no error.
    const QString error_text = json.value(QStringLiteral("brivane_err")).toVariant().toString();
    if (error_text.isEmpty()) {
        const QString type = json.value(QStringLiteral("connection_type")).toVariant().toString();
        log_message(QStringLiteral("[INFO] Transcode Test Connect :: get_response JSON connection_type ") + type);
        // Either field being filled is enough to turn protection on for the key check.
        const bool protection =
            !type.isEmpty() || !json.value(QStringLiteral("vpn_domain")).toVariant().toString().isEmpty();
        // An empty or unreadable body carries no brivane_err either, so the transport error must
        // be tested here before the second request is sent.
        if (reply->error() == QNetworkReply::NoError)
            check_key(protection);
        else
            fail(QStringLiteral("ERREUR DE TRANSMISSION"));
        return;
    }
    // Any server error ends the check; the words "failure"/"failed" are not needed.
    fail(QStringLiteral("ERREUR DE TRANSMISSION"));
}

void Ze_Transcode_test_connection::check_key(bool protection)
{
    const QString url = QStringLiteral("https://") + server + QLatin1Char(':') + port
                        + QStringLiteral("/cgi-bin/zerecimport");
    QByteArray body = "key=" + form_value(transmission_key) + "&action=checkkey";
    if (!start_time.isEmpty())
        body += "&starttime=" + form_value(start_time);
    log_line(QStringLiteral("check_key :: request ") + url);
    // The form is built a second time for the log, with the key masked; form changes in the real
    // body must be repeated here to show up.
    QString shown = QStringLiteral("key=***&action=checkkey");
    if (!start_time.isEmpty())
        shown += QStringLiteral("&starttime=") + QString::fromLatin1(form_value(start_time));
    log_line(QStringLiteral("check_key :: params  ") + shown);
    auto* manager = new NetworkAccessManager(this);
    manager->app_protection = protection;
    // Kept in a member because request_finished() takes no argument and has to pass the value on
    // with test_ok.
    app_protection = protection;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(timeout_ms);
    key_reply = manager->post(request, body);
    // Connecting after the post is early enough, since finished is delivered later from the event
    // loop.
    connect(key_reply, &QNetworkReply::finished, this, &Ze_Transcode_test_connection::request_finished);
}

void Ze_Transcode_test_connection::request_finished()
{
    QNetworkReply* reply = key_reply;
    // Cleared before the answer is handled, so a repeated call finds null and returns, and a new
    // check started from a result slot can store its own reply.
    key_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    // The transport error is not looked at: a failed transfer without a body yields an empty code,
    // for which message_for() has its fallback text.
    const QString code = json_of(reply->readAll()).value(QStringLiteral("ZERETURN_CODE")).toVariant().toString();
    log_line(QStringLiteral("slot_finished :: JSON ") + code);
    if (UploadStream::is_ok_code(code)) {
        if (!ended) {
            ended = true;
            emit test_ok(app_protection);
        }
        return;
    }
    // Trimmed because the table lookup is exact; a trailing line break would otherwise hide a
    // known code.
    fail(message_for(code.trimmed()));
}
