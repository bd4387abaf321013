#include "net/NetworkAccessManager.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"
#include "net/AcceptedCertificates.h"
#include "net/MakerAuthority.h"
#include "net/OpenSslHandles.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDateTime>
#include <QMultiMap>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QVariantMap>

#include <openssl/err.h>

namespace {

constexpr qint64 min_cache_size = 1024LL * 1024 * 1024;

bool is_hex(const QByteArray& text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

QByteArray key_id_bytes(const QVariant& value)
{
    QByteArray bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                                : value.toString().toLatin1();
    bytes = bytes.trimmed();
    bytes.replace(':', QByteArray());
    if (!bytes.isEmpty() && bytes.size() % 2 == 0 && is_hex(bytes))
        return QByteArray::fromHex(bytes);
    return bytes;
}

const QSslCertificateExtension* find_extension(const QList<QSslCertificateExtension>& extensions,
                                               const char* oid, const char* name)
{
    for (const QSslCertificateExtension& ext : extensions) {
        if (ext.oid() == QLatin1String(oid) || ext.name() == QLatin1String(name))
            return &ext;
    }
    return nullptr;
}

// The error kinds that a chain verified against the maker's authority makes moot:
// the system store does not know that authority, and device certificates carry
// a generic name instead of the address the user typed.
bool moot_for_maker_chain(QSslError::SslError kind)
{
    switch (kind) {
    case QSslError::HostNameMismatch:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::SelfSignedCertificateInChain:
        return true;
    default:
        return false;
    }
}

bool signed_by(const QSslCertificate& certificate, const QSslCertificate& authority)
{
    X509Ptr cert = x509_from_der(certificate.toDer());
    X509Ptr ca = x509_from_der(authority.toDer());
    if (!cert || !ca)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(ca.get());  // owned by ca
    const bool ok = key && X509_verify(cert.get(), key) == 1;
    ERR_clear_error();
    return ok;
}

// The maker's device certificate: issued by the maker's authority to a generic
// device name, never to an address.
bool maker_issued(const QSslCertificate& peer, const QList<QSslCertificate>& chain)
{
    if (!peer.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")).contains(QLatin1String("TESMORA")))
        return false;
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> names = peer.subjectAlternativeNames();
    if (!QStringList(names.values(QSsl::DnsEntry)).join(QStringLiteral(", ")).contains(QLatin1String("secureserver")))
        return false;
    if (names.contains(QSsl::IpAddressEntry))
        return false;

    const QByteArray aki = NetworkAccessManager::authority_key_id(peer);
    if (aki.isEmpty())
        return false;
    bool signed_by_maker = false;
    for (const QSslCertificate& ca : MakerAuthority::certificates()) {
        if (NetworkAccessManager::subject_key_id(ca) == aki && signed_by(peer, ca)) {
            signed_by_maker = true;
            break;
        }
    }
    if (!signed_by_maker)
        return false;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now < peer.effectiveDate() || now > peer.expiryDate())
        return false;

    QString reason;
    if (!MakerAuthority::verify_chain(chain.isEmpty() ? QList<QSslCertificate>{peer} : chain, &reason)) {
        log_message(QStringLiteral("[WARN] Network controller :: ssl errors :: maker chain refused :: ") + reason);
        return false;
    }
    return true;
}

// A password stored in the favourites' scrambled form is decoded; any other
// value is the password itself.
QString decode_proxy_password(const QString& stored)
{
    if (stored.isEmpty())
        return stored;
    const QString clear = StringScrambler(secret_key64(Secret::FavorisKey)).decrypt_to_string(stored);
    return clear.isEmpty() ? stored : clear;
}

} // namespace

NetworkAccessManager::NetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            &NetworkAccessManager::authenticationRequired);
    connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NetworkAccessManager::proxyAuthenticationRequired);
    connect(this, &QNetworkAccessManager::finished, this, &NetworkAccessManager::requestFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::sslErrors);

    loadSettings();

    // Other requests follow a redirect only on the same server, never to a
    // weaker scheme.
    setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);

    m_cache = new QNetworkDiskCache(this);
    Http_singleton* hs = Http_singleton::instance();
    const QString kiosk = hs->get_kiosk_folder();
    const QString base = !kiosk.isEmpty() ? kiosk : QCoreApplication::applicationDirPath();
    m_cache->setCacheDirectory(base + QStringLiteral("/cache"));
    if (m_cache->maximumCacheSize() < min_cache_size)
        m_cache->setMaximumCacheSize(min_cache_size);
    setCache(m_cache);
}

QNetworkReply* NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoing_data)
{
    QNetworkRequest decorated(request);
    decorated.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    decorated.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    decorated.setRawHeader("User-Agent",
                           Http_singleton::instance()->build_user_agent(QString(), app_protection).toLatin1());
    decorated.setRawHeader("Connection", "keep-alive");

    if (m_secure_mode && !m_ssl_accepted) {
        const QList<QSslCertificate> authority = MakerAuthority::certificates();
        if (!authority.isEmpty()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setCaCertificates(authority);
            log_message(QStringLiteral("[INFO] Network controller :: set SSL certificate"));
            decorated.setSslConfiguration(configuration);
        } else {
            log_message(QStringLiteral("[WARN] Network controller :: no certificat found"));
        }
    }
    return QNetworkAccessManager::createRequest(op, decorated, outgoing_data);
}

void NetworkAccessManager::loadSettings()
{
    // The application's default store, not the user's settings store.
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    QNetworkProxy proxy;
    if (settings.value(QStringLiteral("enabled"), false).toBool()) {
        const int type = settings.value(QStringLiteral("type"), 0).toInt();
        proxy = QNetworkProxy(type == 0 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy);
        proxy.setHostName(settings.value(QStringLiteral("hostName")).toString());
        proxy.setPort(quint16(settings.value(QStringLiteral("port"), 1080).toUInt()));
        proxy.setUser(settings.value(QStringLiteral("userName")).toString());
        proxy.setPassword(decode_proxy_password(settings.value(QStringLiteral("password")).toString()));
    }
    setProxy(proxy);
}

void NetworkAccessManager::requestFinished(QNetworkReply* reply)
{
    if (!reply || reply->error() == QNetworkReply::NoError)
        return;
    const QString error = reply->errorString();
    if (error.isEmpty() || error.contains(QLatin1String("Unknown error")))
        return;
    log_message(QStringLiteral("[ERROR] NetworkController :: requestfinished :: ") + log_url(reply->url()));
    log_message(QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ") + error);
}

void NetworkAccessManager::authenticationRequired(QNetworkReply*, QAuthenticator*)
{
    // No credentials are supplied: the request ends with Qt's authentication error.
}

void NetworkAccessManager::proxyAuthenticationRequired(const QNetworkProxy&, QAuthenticator*)
{
}

void NetworkAccessManager::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    if (!reply) {
        // Nothing to show or overlook without a reply.
        if (m_secure_mode) {
            log_message(QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail"));
            emit ssl_fail();
        } else {
            emit ssl_error();
        }
        return;
    }

    const QSslConfiguration configuration = reply->sslConfiguration();
    const QSslCertificate peer = configuration.peerCertificate();
    const QString fingerprint = certificate_fingerprint(peer);

    if (m_ssl_accepted && AcceptedCertificates::contains(fingerprint)) {
        reply->ignoreSslErrors(errors);
        return;
    }

    if (peer.isNull()) {
        log_message(QStringLiteral("[WARN] Network controller :: ssl errors :: reply peer certificate is null"));
    } else {
        log_message(QStringLiteral("[INFO] Network controller :: ssl errors :: certificate expiration date :: ")
                    + peer.expiryDate().toString(QStringLiteral("yyyyMMddhhmmss")));
        log_message(QStringLiteral("[INFO] Network controller :: ssl errors :: registered  expiration date :: ")
                    + m_registered_certificate);
        if (!m_registered_certificate.isEmpty() && m_registered_certificate == certificate_identity(peer)) {
            AcceptedCertificates::add(fingerprint);
            reply->ignoreSslErrors(errors);
            return;
        }

        // Only the errors our own verification answers are overlooked; an
        // expired or forged certificate fails that verification.
        bool all_moot = !errors.isEmpty();
        for (const QSslError& e : errors)
            all_moot = all_moot && moot_for_maker_chain(e.error());
        if (all_moot && maker_issued(peer, configuration.peerCertificateChain())) {
            reply->ignoreSslErrors(errors);
            return;
        }
    }

    if (m_secure_mode) {
        secure_mode_errors(reply, peer, errors);
        return;
    }
    emit ssl_error();
}

void NetworkAccessManager::secure_mode_errors(QNetworkReply* reply, const QSslCertificate& peer,
                                              const QList<QSslError>& errors)
{
    const QUrl url = reply->url();
    log_message(QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: ")
                + url.host(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(url.port()));
    emit stop_timer();

    if (Http_singleton::instance()->is_kiosk()) {
        log_message(QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail"));
        emit ssl_fail();
        return;
    }

    const QString fingerprint = certificate_fingerprint(peer);
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    const QString joined = texts.join(QLatin1Char('\n'));
    const QString message = ssl_errors_question(joined, fingerprint);
    log_message(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ") + joined);

    PromptQuestion question = PromptQuestion::choice(QMessageBox::Warning, QCoreApplication::applicationName(), message,
                                                     {QStringLiteral("Oui"), QStringLiteral("Non")},
                                                     {QMessageBox::YesRole, QMessageBox::NoRole});
    if (m_offer_save) {
        question.buttons << QStringLiteral("Oui et sauvegarder");
        question.roles << QMessageBox::YesRole;
    }

    // The question runs a nested event loop: the reply or this manager may go meanwhile.
    QPointer<NetworkAccessManager> self(this);
    QPointer<QNetworkReply> guarded(reply);
    const int answer = Prompt::message(question);
    if (!self)
        return;
    const bool yes = answer == 0;
    const bool yes_and_save = m_offer_save && answer == 2;
    if (!yes && !yes_and_save) {
        log_message(QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail"));
        emit ssl_fail();
        return;
    }
    if (guarded)
        guarded->ignoreSslErrors(errors);
    m_ssl_accepted = true;
    AcceptedCertificates::add(fingerprint);
    if (yes_and_save)
        emit register_ssl_warning(peer.isNull() ? QString() : certificate_identity(peer));
}

QByteArray NetworkAccessManager::authority_key_id(const QSslCertificate& certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    const QSslCertificateExtension* ext = find_extension(extensions, "2.5.29.35", "authorityKeyIdentifier");
    if (!ext)
        return QByteArray();
    const QVariant value = ext->value();
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.contains(QStringLiteral("keyid")))
            return key_id_bytes(map.value(QStringLiteral("keyid")));
        if (map.contains(QStringLiteral("keyId")))
            return key_id_bytes(map.value(QStringLiteral("keyId")));
        return QByteArray();
    }
    return key_id_bytes(value);
}

QByteArray NetworkAccessManager::subject_key_id(const QSslCertificate& certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    const QSslCertificateExtension* ext = find_extension(extensions, "2.5.29.14", "subjectKeyIdentifier");
    return ext ? key_id_bytes(ext->value()) : QByteArray();
}

QString NetworkAccessManager::certificate_fingerprint(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

QString NetworkAccessManager::ssl_errors_question(const QString& errors, const QString& fingerprint)
{
    return fingerprint.isEmpty()
        ? tr("Erreurs SSL :\n\n%1\n\nVoulez vous tout de même vous connecter ?").arg(errors)
        : tr("Erreurs SSL :\n\n%1\n\nSHA256 fingerprint: %2\n\nVoulez vous tout de même vous connecter ?")
              .arg(errors, fingerprint);
}

void NetworkAccessManager::refuse_redirects(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

QNetworkRequest NetworkAccessManager::uncached(QNetworkRequest request)
{
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

bool NetworkAccessManager::is_redirect(const QNetworkReply* reply)
{
    if (!reply)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

QString NetworkAccessManager::redirect_target_for_log(const QNetworkReply* reply)
{
    if (!reply)
        return QString();
    const QUrl target = reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    return log_url(target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

QString NetworkAccessManager::certificate_identity(const QSslCertificate& certificate)
{
    return certificate.expiryDate().toString(QStringLiteral("yyyyMMddhhmmss")) + QLatin1Char(' ')
        + certificate_fingerprint(certificate);
}
