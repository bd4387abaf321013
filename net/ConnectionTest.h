#pragma once

#include "app/DeleteLater.h"
#include "net/NetworkAccessManager.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;
class QTimer;

// Tells whether an address belongs to a platform server and how to reach it:
// posts the server check form to one path and reports the outcome by signal.
// The driver chooses the paths and retries (check path, API path, secure retry).
class ConnectionTest : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionTest(QObject* parent = nullptr);
    ~ConnectionTest() override;

    void set_urls(const QString& url_server, const QString& url_auto_connect);
    void set_secure_mode(bool secure) { m_secure_mode = secure; }
    bool is_secure_mode() const { return m_secure_mode; }
    void set_registered_certificate(const QString& identity) { m_registered_certificate = identity; }
    void set_offer_save(bool offer) { m_offer_save = offer; }

    // The longest reply the check reads: its JSON is a few short fields.
    // A longer one is not the platform's answer; the attempt stops there.
    static constexpr qint64 kMaxReplyBytes = 8 * 1024;

    // Starts an attempt; a time-out of 0 or less means none.
    void urlExists(const QString& url, const QString& api_path, int timeout_ms, bool https);

    // The manager of the current attempt; null between attempts and after a time-out.
    NetworkAccessManager* current_manager() const { return m_manager.get(); }

    // Tests: every positive time-out becomes this one (0 restores the callers' values).
    static void set_timeout_override_for_tests(int timeout_ms);

    // A French message when an address cannot be checked: it does not parse,
    // names no host, or its port lies outside 1-65535. Empty when it can.
    static QString address_problem(const QString& address);
    // The same for a port typed apart from its address.
    static QString port_problem(const QString& port);

public slots:
    void get_response(QNetworkReply* reply);
    void timeout();
    void sslFail();
    void stop_timer();
    void do_register_ssl_warning(const QString& identity);

signals:
    void isConnected(const QString& url_server, const QString& url_auto_connect, bool vpn);
    void isConnected(const QString& url_server, const QString& url_auto_connect, bool vpn,
                     const QString& vpn_domain, bool app_protection);
    void connectError(const QString& url_server, const QString& url_auto_connect, bool https);
    void connectError(const QString& message);
    void connectTimeout(const QString& url_server, const QString& url_auto_connect, bool https);
    void ssl_error(const QString& url_auto_connect, bool https);
    void register_ssl_warning(const QString& identity);

private:
    void sslErrors();
    // Stops the reply once it holds more than the check can be.
    void bound_reply(QNetworkReply* reply);
    void drop_timer();
    void drop_manager_now();

    QTimer* m_timer = nullptr;
    bool m_https = false;
    QString m_url_auto_connect;
    QString m_url_server;
    QString m_registered_certificate;
    DeleteLaterPtr<NetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    bool m_secure_mode = false;
    bool m_ssl_failed = false;
    bool m_certificate_seen = false;  // this attempt's handshake had a certificate to judge
    bool m_offer_save = false;
    bool m_reply_too_long = false;  // the current attempt's reply passed kMaxReplyBytes
    quint64 m_attempt = 0;
};
