#pragma once

#include <QObject>
#include <QString>

// The server probe. The server check is not built yet: every check ends
// with connectError, so callers never take a server for reachable.
class ConnectionTest : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionTest(QObject* parent = nullptr);

    void set_secure_mode(bool secure);
    void set_urls(const QString& url_server, const QString& url_auto_connect);
    void urlExists(const QString& server, const QString& path, int timeout_ms, bool isHttps);

signals:
    void connectError(QString url_server, QString url_connection, bool isHttps);
    void connectTimeout(QString url_server, QString url_connection, bool isHttps);
    void ssl_error(QString url, bool isHttps);
    void isConnected(QString url_server, QString url_connection, bool is_vpn);
    void isConnected(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);

private:
    QString m_url_server;
    QString m_url_connection;
    bool m_secure = false;
};
