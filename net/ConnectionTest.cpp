#include "net/ConnectionTest.h"

#include "app/Log.h"

#include <QTimer>

ConnectionTest::ConnectionTest(QObject* parent) : QObject(parent) {}

void ConnectionTest::set_secure_mode(bool secure) { m_secure = secure; }

void ConnectionTest::set_urls(const QString& url_server, const QString& url_auto_connect)
{
    m_url_server = url_server;
    m_url_connection = url_auto_connect;
    log_message(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ") + log_url(url_server));
    log_message(QStringLiteral("[INFO] Test connection :: set urls :: url_auto_connect :: ") + log_url(url_auto_connect));
}

void ConnectionTest::urlExists(const QString& server, const QString& path, int, bool isHttps)
{
    log_message(QStringLiteral("[WARN] Test connection :: url exists :: server check not available in this build :: ")
                + log_url(server) + path);
    // Reported later, as a real check would be.
    QTimer::singleShot(0, this, [this, isHttps] { emit connectError(m_url_server, m_url_connection, isHttps); });
}
