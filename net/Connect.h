#pragma once

#include "app/DeleteLater.h"
#include "net/ConnectionTest.h"

#include <QObject>
#include <QString>


// Turns a typed address and port into a checked server connection: the
// check path first, the API path after a failure, a secure attempt after a
// failed TLS handshake; ends in server_connection or in error.
class Connect : public QObject
{
    Q_OBJECT
public:
    explicit Connect(QObject* parent = nullptr);
    ~Connect() override;

    Q_INVOKABLE void goConnect(const QString& _serveur, const QString& _port, bool isHttps);

    QString get_error_text() const { return m_error_text; }
    ConnectionTest* connection_test() const { return m_test.get(); }

public slots:
    void checkConnect(const QString& url, bool https);
    void checkZeapictrlConnect(const QString& url_server, const QString& url_auto_connect, bool https);
    void errorsignal();
    void errorsignal(const QString& message);
    void post(const QString& url_server, const QString& url_auto_connect, bool is_vpn,
              const QString& vpn_domain = QString(), bool app_protection = false);

signals:
    void server_connection(const QString& url_server, const QString& url_auto_connect, bool is_vpn);
    void server_connection(const QString& url_server, const QString& url_auto_connect, bool is_vpn,
                           const QString& vpn_domain, bool app_protection);
    void error();

private:
    DeleteLaterPtr<ConnectionTest> m_test;  // the test may be the sender of the signal being handled
    QString m_serveur;
    QString m_port;
    bool m_https = false;
    QString m_error_text;
};
