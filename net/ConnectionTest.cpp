#include "net/ConnectionTest.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "net/NetworkAccessManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

int g_timeout_override = 0;

const QString kRedirectRefused = QStringLiteral("Connexion refusée : le serveur renvoie vers une autre adresse");
const QString kReplyTooLong =
    QStringLiteral("Connexion refusée : la réponse du serveur est trop longue, ce n'est pas un serveur de la plateforme");

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] Test connection :: ") + text);
}

} // namespace

ConnectionTest::ConnectionTest(QObject* parent)
    : QObject(parent)
{
}

ConnectionTest::~ConnectionTest()
{
    // The manager may be the sender of the signal being handled: the event
    // loop frees it.
    if (m_manager)
        m_manager->disconnect(this);
}

void ConnectionTest::set_timeout_override_for_tests(int timeout_ms)
{
    g_timeout_override = timeout_ms;
}

QString ConnectionTest::address_problem(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (url.isValid() && !url.host().isEmpty() && (url.port() == -1 || url.port() >= 1))
        return QString();
    return QStringLiteral("Adresse invalide : « %1 »").arg(mask_secrets(address));
}

QString ConnectionTest::port_problem(const QString& port)
{
    bool number = false;
    const int value = port.toInt(&number, 10);
    if (number && value >= 1 && value <= 65535)
        return QString();
    return QStringLiteral("Port invalide : « %1 » (de 1 à 65535)").arg(port);
}

void ConnectionTest::set_urls(const QString& url_server, const QString& url_auto_connect)
{
    m_url_server = url_server;
    m_url_auto_connect = url_auto_connect;
    log_line(QStringLiteral("set urls :: url_server :: ") + log_url(url_server));
    log_line(QStringLiteral("set urls :: url_auto_connect :: ") + log_url(url_auto_connect));
}

void ConnectionTest::urlExists(const QString& url, const QString& api_path, int timeout_ms, bool https)
{
    m_https = https;
    m_ssl_failed = false;
    m_certificate_seen = false;
    m_reply_too_long = false;
    log_line(QStringLiteral("urlExists :: url :: ") + log_url(url));
    log_line(QStringLiteral("urlExists :: url API :: ") + api_path);

    const QUrl given(url);
    // Encoded, so that user information with reserved characters survives the round trip.
    const QString server = given.scheme() + QStringLiteral("://") + given.authority(QUrl::FullyEncoded);
    log_line(QStringLiteral("urlExists :: url server :: ") + log_url(server));

    drop_timer();

    const QString request_url = server + api_path;
    // The key travels only in the body, never in a log line.
    const QByteArray body = QByteArrayLiteral("key=")
        + QUrl::toPercentEncoding(secret_value(Secret::ApicheckKey)) + QByteArrayLiteral("&zectrl=apicheck");
    log_line(QStringLiteral("url_send :: ") + log_url(request_url));

    bool accepted = false;
    if (m_manager) {
        accepted = m_manager->is_ssl_accepted();
        // The replaced attempt's reply must not reach this object any more.
        m_manager->disconnect(this);
        m_manager.reset();
    }
    m_reply = nullptr;
    ++m_attempt;

    log_line(QStringLiteral("create NetworkAccessManager"));
    m_manager.reset(new NetworkAccessManager);
    NetworkAccessManager* manager = m_manager.get();
    connect(manager, &QNetworkAccessManager::finished, this, &ConnectionTest::get_response);
    connect(manager, &QNetworkAccessManager::sslErrors, this, [this] { m_certificate_seen = true; });
    connect(manager, &NetworkAccessManager::ssl_fail, this, &ConnectionTest::sslFail);
    connect(manager, &NetworkAccessManager::stop_timer, this, &ConnectionTest::stop_timer);
    connect(manager, &NetworkAccessManager::register_ssl_warning, this, &ConnectionTest::do_register_ssl_warning);
    m_manager->set_secure_mode(m_secure_mode);
    m_manager->set_registered_certificate(m_registered_certificate);
    m_manager->set_offer_save(m_offer_save);
    m_manager->set_ssl_accepted(accepted);

    QNetworkRequest request{QUrl(request_url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The key must reach this server only.
    NetworkAccessManager::refuse_redirects(request);
    m_reply = m_manager->post(request, body);
    // The reply's buffer never holds more than one byte past the bound.
    m_reply->setReadBufferSize(kMaxReplyBytes + 1);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { bound_reply(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { bound_reply(reply); });

    const int effective = timeout_ms > 0 && g_timeout_override > 0 ? g_timeout_override : timeout_ms;
    if (effective > 0) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &ConnectionTest::timeout);
        m_timer->start(effective);
    }
}

void ConnectionTest::bound_reply(QNetworkReply* reply)
{
    if (reply != m_reply || m_reply_too_long)
        return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (reply->bytesAvailable() <= kMaxReplyBytes && (!announced.isValid() || announced.toLongLong() <= kMaxReplyBytes))
        return;
    m_reply_too_long = true;
    log_line(QStringLiteral("get response :: Connection error :: réponse de plus de %1 octets, arrêtée")
                 .arg(kMaxReplyBytes));
    // Ends the reply: its finished signal brings get_response.
    reply->abort();
}

void ConnectionTest::get_response(QNetworkReply* reply)
{
    // A reply of a replaced attempt, or one already handled, is ignored.
    if (!reply || reply != m_reply)
        return;
    m_reply = nullptr;
    drop_timer();

    // Never more than the bound: the reply stopped at it.
    const QByteArray body = reply->read(kMaxReplyBytes + 1);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    log_line(QStringLiteral("get response :: origin  ") + log_url(reply->url()));
    const QNetworkReply::NetworkError error = reply->error();
    const QString error_string = reply->errorString();

    // The listeners may start the next attempt or delete this object.
    const quint64 attempt = m_attempt;
    QPointer<ConnectionTest> self(this);

    if (m_reply_too_long || body.size() > kMaxReplyBytes) {
        // Whatever it holds, it is not the check's answer.
        log_line(QStringLiteral("get response :: Connection error :: réponse trop longue"));
        emit connectError(m_url_server, m_url_auto_connect, m_https);
        if (self && m_attempt == attempt)
            emit connectError(kReplyTooLong);
        return;
    }

    if (NetworkAccessManager::is_redirect(reply)) {
        // An answer from elsewhere says nothing of this server.
        log_line(QStringLiteral("get response :: Connection error :: redirection refusée vers ")
                 + NetworkAccessManager::redirect_target_for_log(reply));
        emit connectError(m_url_server, m_url_auto_connect, m_https);
        if (self && m_attempt == attempt)
            emit connectError(kRedirectRefused);
        return;
    }

    if (object.isEmpty()) {
        if (error == QNetworkReply::NoError) {
            log_line(QStringLiteral("get response :: Connection error : response empty"));
            emit connectError(m_url_server, m_url_auto_connect, m_https);
            // The user's message only when no further stage follows.
            if (self && m_attempt == attempt)
                emit connectError(QStringLiteral("Connexion impossible"));
        } else {
            log_line(QStringLiteral("get response :: Connection error :: ") + error_string);
            if (m_ssl_failed) {
                emit connectError(QStringLiteral("Echec de connexion sécurisée"));
            } else if (error == QNetworkReply::SslHandshakeFailedError && m_certificate_seen && !m_secure_mode) {
                // One secure attempt, where the user judges the certificate.
                sslErrors();
            } else {
                // No certificate to judge (a plain-http server, say), or the
                // secure attempt failed too: a failure like any other.
                log_line(QStringLiteral("get response :: Connection error :: emit connect error"));
                emit connectError(m_url_server, m_url_auto_connect, m_https);
            }
        }
        return;
    }

    const QString brivane_err = object.value(QStringLiteral("brivane_err")).toString();
    if (!brivane_err.isEmpty()) {
        if (brivane_err.contains(QLatin1String("failure")) || brivane_err.contains(QLatin1String("failed"))) {
            log_line(QStringLiteral("get response :: Connection success"));
            emit isConnected(m_url_server, m_url_auto_connect, false);
        } else if (brivane_err.contains(QLatin1String("denied"))) {
            log_line(QStringLiteral("get response :: Connection error : connection denied"));
            emit connectError(m_url_server, m_url_auto_connect, m_https);
        } else {
            // Any other server error still ends the attempt.
            log_line(QStringLiteral("get response :: Connection error : unexpected server error"));
            emit connectError(m_url_server, m_url_auto_connect, m_https);
        }
        return;
    }

    bool vpn = false;
    QString domain;
    bool protection = false;
    Http_singleton* hs = Http_singleton::instance();

    const QString connection_type = object.value(QStringLiteral("connection_type")).toString();
    log_line(QStringLiteral("get response :: JSON connection_type :: ") + connection_type);
    if (!connection_type.isEmpty()) {
        hs->set_vpn_connection(true, true);
        vpn = true;
    }
    const QString vpn_domain = object.value(QStringLiteral("vpn_domain")).toString();
    if (!vpn_domain.isEmpty()) {
        log_line(QStringLiteral("get response :: vpn domain :: ") + vpn_domain);
        domain = vpn_domain;
        hs->set_vpn_connection(true, true);
        vpn = true;
    }
    const QString state = object.value(QStringLiteral("state")).toString();
    if (!state.isEmpty()) {
        log_line(QStringLiteral("get response :: state :: ") + state);
        if (state.contains(QLatin1String("installation"))) {
            hs->set_vpn_connection(true, true);
            vpn = true;
        }
    }
    if (object.value(QStringLiteral("zeappprotection")).toString() == QLatin1String("1"))
        protection = true;

    if (error == QNetworkReply::NoError) {
        log_line(QStringLiteral("get response :: Connection success"));
        if (vpn && !domain.isEmpty())
            emit isConnected(m_url_server, m_url_auto_connect, true, domain, protection);
        else
            emit isConnected(m_url_server, m_url_auto_connect, vpn);
    } else {
        log_line(QStringLiteral("get response :: Connection error :: ") + error_string);
        emit connectError(m_url_server, m_url_auto_connect, m_https);
    }
}

void ConnectionTest::sslErrors()
{
    log_line(QStringLiteral("ssl errors"));
    m_secure_mode = true;
    emit ssl_error(m_url_auto_connect, m_https);
}

void ConnectionTest::sslFail()
{
    log_line(QStringLiteral("sslFail"));
    m_ssl_failed = true;
}

void ConnectionTest::timeout()
{
    log_line(QStringLiteral("timeout"));
    drop_timer();
    drop_manager_now();
    emit connectTimeout(m_url_server, m_url_auto_connect, m_https);
}

void ConnectionTest::stop_timer()
{
    drop_timer();
}

void ConnectionTest::do_register_ssl_warning(const QString& identity)
{
    emit register_ssl_warning(identity);
}

void ConnectionTest::drop_timer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->disconnect(this);
    // Possibly the sender of the signal being handled.
    m_timer->deleteLater();
    m_timer = nullptr;
}

void ConnectionTest::drop_manager_now()
{
    m_reply = nullptr;
    if (!m_manager)
        return;
    std::unique_ptr<NetworkAccessManager> manager(m_manager.release());
    manager->disconnect();
    manager.reset();  // at once: its reply goes with it
}
