#include "net/Connect.h"

#include "app/Log.h"
#include "net/ConnectionTest.h"

namespace {
constexpr int check_timeout_ms = 15000;

using ErrorWithUrls = void (ConnectionTest::*)(const QString&, const QString&, bool);
using ErrorWithMessage = void (ConnectionTest::*)(const QString&);
using Connected3 = void (ConnectionTest::*)(const QString&, const QString&, bool);
using Connected5 = void (ConnectionTest::*)(const QString&, const QString&, bool, const QString&, bool);

const ErrorWithUrls connect_error_urls = &ConnectionTest::connectError;
const ErrorWithMessage connect_error_message = &ConnectionTest::connectError;
const Connected3 is_connected3 = &ConnectionTest::isConnected;
const Connected5 is_connected5 = &ConnectionTest::isConnected;
} // namespace

Connect::Connect(QObject* parent)
    : QObject(parent)
    , m_test(new ConnectionTest)
{
    m_test->set_offer_save(false);
}

Connect::~Connect()
{
    m_test->disconnect(this);
}

void Connect::goConnect(const QString& _serveur, const QString& _port, bool isHttps)
{
    log_message(QStringLiteral("[INFO] Connect :: goConnect"));
    m_test->disconnect(this);
    connect(m_test.get(), connect_error_urls, this, &Connect::checkZeapictrlConnect);
    connect(m_test.get(), &ConnectionTest::ssl_error, this, &Connect::checkConnect);
    connect(m_test.get(), &ConnectionTest::connectTimeout, this, qOverload<>(&Connect::errorsignal));
    connect(m_test.get(), is_connected3, this,
            [this](const QString& url_server, const QString& url_auto_connect, bool is_vpn) {
                post(url_server, url_auto_connect, is_vpn);
            });
    connect(m_test.get(), is_connected5, this, &Connect::post);
    connect(m_test.get(), connect_error_message, this, qOverload<const QString&>(&Connect::errorsignal));

    m_serveur = _serveur;
    m_port = _port;
    m_https = isHttps;
    m_error_text.clear();

    const QString url = (isHttps ? QStringLiteral("https://") : QStringLiteral("http://")) + _serveur
        + QLatin1Char(':') + _port;
    // A port that does not read would leave the scheme's default in its place.
    QString problem = ConnectionTest::port_problem(_port);
    if (problem.isEmpty())
        problem = ConnectionTest::address_problem(url);
    if (!problem.isEmpty()) {
        log_message(QStringLiteral("[WARN] Connect :: goConnect :: ") + problem);
        errorsignal(problem);
        return;
    }
    m_test->set_secure_mode(false);
    checkConnect(url, isHttps);
}

void Connect::checkConnect(const QString& url, bool https)
{
    log_message(QStringLiteral("[INFO] Connect :: Check Connect ") + log_url(url));
    m_test->set_urls(url, url);
    m_test->urlExists(url, QStringLiteral("/bin/zeservercheck.php"), check_timeout_ms, https);
}

void Connect::checkZeapictrlConnect(const QString& url_server, const QString& url_auto_connect, bool https)
{
    // The API path is tried once per connection.
    disconnect(m_test.get(), connect_error_urls, this, &Connect::checkZeapictrlConnect);
    m_test->set_urls(url_server, url_auto_connect);
    connect(m_test.get(), connect_error_urls, this, qOverload<>(&Connect::errorsignal));
    m_test->urlExists(url_server, QStringLiteral("/cgi-bin/zeapictrl"), check_timeout_ms, https);
}

void Connect::errorsignal()
{
    m_error_text = QStringLiteral("Serveur injoignable, connexion impossible.");
    emit error();
}

void Connect::errorsignal(const QString& message)
{
    m_error_text = message;
    emit error();
}

void Connect::post(const QString& url_server, const QString& url_auto_connect, bool is_vpn,
                   const QString& vpn_domain, bool app_protection)
{
    if (vpn_domain.isEmpty())
        emit server_connection(url_server, url_auto_connect, is_vpn);
    else
        emit server_connection(url_server, url_auto_connect, is_vpn, vpn_domain, app_protection);
}
