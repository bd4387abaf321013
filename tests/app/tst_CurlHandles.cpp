/*
 * Runs real libcurl transfers against local fixture servers to check three helpers: verbose
 * logging, the protocol limit and TLS verification. Each test builds its own easy handle, applies
 * the helper under test before curl_easy_perform and compares the result code. A message handler
 * installed for the whole run gathers log text in g_log, which the masking test then searches.
 * libcurl's global state is set up before the first handle and released after the last test.
 */
#include "app/CurlHandles.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "support/FixtureServer.h"
#include "support/TestCerts.h"

#include <QMutex>
#include <QSettings>
#include <QTest>

// libcurl's verbose output reaches the log masked; transfers speak http(s) only.
class tst_CurlHandles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void verboseOutputIsMasked();
    void onlyHttpAndHttps_data();
    void onlyHttpAndHttps();
    void certificateAgainstCaSetting_data();
    void certificateAgainstCaSetting();
};

namespace {
// Guards g_log, which the handler fills and the masking test reads. The list is not cleared
// between tests.
QMutex g_mutex;
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&g_mutex);
    g_log.append(msg);
}
// Claims the whole chunk as consumed: a smaller return value makes libcurl abort with a write
// error, and without a callback the body would go to stdout.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
} // namespace

void tst_CurlHandles::initTestCase()
{
    curl_global_init(CURL_GLOBAL_ALL);
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(capture);
}

void tst_CurlHandles::cleanupTestCase()
{
    qInstallMessageHandler(nullptr);
    curl_global_cleanup();
}

// Sends three secrets by different routes, a query parameter, a custom header and basic
// credentials, then searches every captured line for each of them.
void tst_CurlHandles::verboseOutputIsMasked()
{
    FixtureServer server;
    server.route("GET", "/cgi-bin/zeapictrl", FixtureReply::text("ok"));
    QVERIFY(server.start());

    const QString component = QStringLiteral("Curl test");
    CurlEasyPtr easy(curl_easy_init());
    QVERIFY(easy);
    const QByteArray url = server.url(QStringLiteral("/cgi-bin/zeapictrl?zectrl=x&key=SECRETKEY123&b=1")).toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy.get(), CURLOPT_USERPWD, "admin:PASSWORD99");
    CurlSlistPtr headers(curl_slist_append(nullptr, "x-auth-token: TOKENVALUE77"));
    // libcurl keeps only the pointer to this list, so headers has to stay alive until the transfer
    // is over.
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_limit_protocols(easy.get());
    curl_log_verbose(easy.get(), &component);
    QCOMPARE(int(curl_easy_perform(easy.get())), int(CURLE_OK));
    QVERIFY(server.wait_for_requests(1));
    // The server must still receive the real token: masking may change the log, not the request.
    QCOMPARE(server.last_request().header("x-auth-token"), QByteArray("TOKENVALUE77"));

    QMutexLocker lock(&g_mutex);
    // These two checks prove that verbose lines in both directions were captured; without them the
    // search below would also pass on an empty log.
    QVERIFY(!g_log.filter(QStringLiteral("[DEBUG] Curl test :: verbose header out")).isEmpty());
    QVERIFY(!g_log.filter(QStringLiteral("[DEBUG] Curl test :: verbose header in")).isEmpty());
    for (const QString& line : std::as_const(g_log)) {
        QVERIFY2(!line.contains(QLatin1String("SECRETKEY123")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("TOKENVALUE77")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("PASSWORD99")), qPrintable(line));
        // Basic credentials travel Base64-encoded in the Authorization header.
        QVERIFY2(!line.contains(QLatin1String("YWRtaW46UEFTU1dPUkQ5OQ")), qPrintable(line));
    }
}

void tst_CurlHandles::onlyHttpAndHttps_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:1/x");
    QTest::newRow("dict") << QStringLiteral("dict://127.0.0.1:1/x");
}

// The expected code is the one libcurl gives when it refuses a scheme before connecting. Nothing
// needs to listen on port 1: if ftp or dict were let through, the transfer would end with a
// different code, and file would be read from disk.
void tst_CurlHandles::onlyHttpAndHttps()
{
    QFETCH(QString, url);
    CurlEasyPtr easy(curl_easy_init());
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, u.constData());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_limit_protocols(easy.get());
    QCOMPARE(int(curl_easy_perform(easy.get())), int(CURLE_UNSUPPORTED_PROTOCOL));
}

void tst_CurlHandles::certificateAgainstCaSetting_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("caSetting");
    QTest::addColumn<int>("result");
    QTest::newRow("test CA named in the setting") << "ip" << "test" << int(CURLE_OK);
    QTest::newRow("system store only") << "ip" << "" << int(CURLE_PEER_FAILED_VERIFICATION);
    QTest::newRow("leaf of another CA") << "foreign" << "test" << int(CURLE_PEER_FAILED_VERIFICATION);
    QTest::newRow("name not in the certificate") << "dns" << "test" << int(CURLE_PEER_FAILED_VERIFICATION);
}

// Pairs a server certificate with a CA setting and compares the outcome of the handshake. The
// three failing rows share one result code, so the code alone does not tell an unknown issuer from
// a wrong host name.
void tst_CurlHandles::certificateAgainstCaSetting()
{
    QFETCH(QString, server);
    QFETCH(QString, caSetting);
    QFETCH(int, result);
    TestCerts& certs = TestCerts::instance();
    const TestCert& leaf = server == QLatin1String("ip") ? certs.ip_leaf()
        : server == QLatin1String("foreign")             ? certs.foreign_leaf()
                                                         : certs.dns_leaf();
    QVERIFY(leaf.is_valid() && certs.ca().is_valid());
    FixtureServer tls(FixtureServer::Options::https(leaf.chain_path, leaf.key_path));
    tls.route("GET", "/file", FixtureReply::text("ok"));
    QVERIFY(tls.start());
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    // The setting is written before curl_verify_tls runs on the new handle. An empty column
    // removes the key, so a path stored by an earlier row cannot carry over.
    if (caSetting.isEmpty())
        store.remove(curl_ca_file_setting());
    else
        store.setValue(curl_ca_file_setting(), certs.ca().cert_path);
    store.sync();

    CurlEasyPtr easy(curl_easy_init());
    const QByteArray url = tls.url(QStringLiteral("/file")).toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_verify_tls(easy.get());
    QCOMPARE(int(curl_easy_perform(easy.get())), result);
}

QTEST_GUILESS_MAIN(tst_CurlHandles)
#include "tst_CurlHandles.moc"
