#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QString>

class QAuthenticator;
class QNetworkDiskCache;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;
class QSslCertificate;

// The program's access manager: every request to a platform server goes
// through an instance of it. It decorates requests (identity, keep-alive,
// cache preference, the maker's authority in secure mode), carries the proxy
// of the settings and a large disk cache, logs failed replies and decides on
// certificate errors.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit NetworkAccessManager(QObject* parent = nullptr);

    // Application-protection mode, written by the creator before the first request.
    bool app_protection = false;

    void set_ssl_accepted(bool accepted) { m_ssl_accepted = accepted; }
    bool is_ssl_accepted() const { return m_ssl_accepted; }
    void set_secure_mode(bool secure) { m_secure_mode = secure; }
    void set_offer_save(bool offer) { m_offer_save = offer; }
    void set_registered_certificate(const QString& identity) { m_registered_certificate = identity; }

    QNetworkDiskCache* disk_cache() const { return m_cache; }

    // Key identifier bytes of a certificate's extensions; empty when absent.
    static QByteArray authority_key_id(const QSslCertificate& certificate);
    static QByteArray subject_key_id(const QSslCertificate& certificate);
    // SHA-256 of the DER form, 64 lower-case hexadecimal digits; empty for a null certificate.
    static QString certificate_fingerprint(const QSslCertificate& certificate);
    // The identity text registered for a server: expiry "yyyyMMddhhmmss", a blank, the fingerprint.
    static QString certificate_identity(const QSslCertificate& certificate);
    // The question about a certificate that failed verification: the error
    // texts, one per line, and the fingerprint when there is one.
    static QString ssl_errors_question(const QString& errors, const QString& fingerprint);

    // Requests that carry keys (the server check, the registration) are never
    // redirected: the reply of such a request is then the 3xx itself.
    static void refuse_redirects(QNetworkRequest& request);
    // A 3xx reply (only requests that refuse redirects get one).
    static bool is_redirect(const QNetworkReply* reply);
    // Where a redirect pointed, without path, query or user information.
    static QString redirect_target_for_log(const QNetworkReply* reply);
    // Lists and files always come from the server as it is now, and no copy
    // of them is kept: a kept one would be revalidated on the next request
    // of the same address, and Qt never ends such a reply when the server
    // then fails.
    static QNetworkRequest uncached(QNetworkRequest request);

public slots:
    void loadSettings();
    void requestFinished(QNetworkReply* reply);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

signals:
    void ssl_error();
    void ssl_fail();
    void stop_timer();
    void register_ssl_warning(const QString& identity);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoing_data = nullptr) override;

private:
    void secure_mode_errors(QNetworkReply* reply, const QSslCertificate& peer,
                            const QList<QSslError>& errors);

    QNetworkDiskCache* m_cache = nullptr;
    bool m_secure_mode = false;
    bool m_ssl_accepted = false;
    bool m_offer_save = false;
    QString m_registered_certificate;
};
