#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"
#include "net/NetworkAccessManager.h"
#include "net/MakerAuthority.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificateExtension>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>

namespace {

// Sends one request through the manager and waits for its end.
QNetworkReply* finish(QNetworkReply* reply)
{
    if (!reply->isFinished()) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(10000);
    }
    return reply;
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An authority named like the maker's.
const TestCert& maker_ca()
{
    TestCertRequest r;
    r.common_name = QStringLiteral("TESMORA Test CA");
    r.is_ca = true;
    r.issuer = TestCertRequest::Issuer::Self;
    return TestCerts::instance().issue(QStringLiteral("maker_ca"), r);
}

quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class tst_NetworkAccessManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestCarriesIdentityAndKeepAlive_data();
    void requestCarriesIdentityAndKeepAlive();
    void callerRequestUnchanged();
    void redirectsStayOnTheServer_data();
    void redirectsStayOnTheServer();

    void proxyFromDefaultSettings_data();
    void proxyFromDefaultSettings();

    void cacheIsOneGibibyte();
    void cacheFolder_data();
    void cacheFolder();

    void failureLog();
    void successLogsNothingUnderFrenchTranslation();

    void secureModeTrust_data();
    void secureModeTrust();

    void keyIdentifiers();
    void keyIdentifierBytes();
    void identityText();
};

void tst_NetworkAccessManager::init()
{
    QSettings().remove(QStringLiteral("proxy"));
    MakerAuthority::restore_built_in_for_tests();
}

void tst_NetworkAccessManager::cleanup()
{
    QSettings().remove(QStringLiteral("proxy"));
    MakerAuthority::restore_built_in_for_tests();
    Http_singleton::instance()->set_kiosk(false);
    Http_singleton::instance()->set_user_path(QString());
}

void tst_NetworkAccessManager::requestCarriesIdentityAndKeepAlive_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("GET") << QStringLiteral("GET");
    QTest::newRow("POST") << QStringLiteral("POST");
    QTest::newRow("PUT") << QStringLiteral("PUT");
    QTest::newRow("DELETE") << QStringLiteral("DELETE");
}

void tst_NetworkAccessManager::requestCarriesIdentityAndKeepAlive()
{
    QFETCH(QString, method);
    FixtureServer server;
    QVERIFY(server.start());
    server.route(QStringLiteral("*"), QStringLiteral("/probe"), FixtureReply::text("ok"));

    NetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.url(QStringLiteral("/probe?a=1"))));
    request.setRawHeader("X-Caller", "kept");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    QNetworkReply* reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = manager.get(request);
    else if (method == QLatin1String("POST"))
        reply = manager.post(request, QByteArrayLiteral("body bytes"));
    else if (method == QLatin1String("PUT"))
        reply = manager.put(request, QByteArrayLiteral("body bytes"));
    else
        reply = manager.deleteResource(request);
    finish(reply);
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    QCOMPARE(server.request_count(), 1);
    const RecordedRequest seen = server.last_request();
    QCOMPARE(QString::fromLatin1(seen.method), method);
    QCOMPARE(seen.target, QByteArrayLiteral("/probe?a=1"));
    static const QRegularExpression identity(QStringLiteral(
        "^BRIVANE-OSTREL-3\\.5\\.2 \\(OS [^;]+; access_time \\d{14}; nonce [^;]*; access_key [0-9a-f]{64}\\)$"));
    QVERIFY2(identity.match(QString::fromLatin1(seen.header("User-Agent"))).hasMatch(), seen.header("User-Agent"));
    QCOMPARE(seen.header_values("User-Agent").size(), 1);
    QCOMPARE(seen.header("Connection").toLower(), QByteArrayLiteral("keep-alive"));
    QCOMPARE(seen.header("X-Caller"), QByteArrayLiteral("kept"));
    if (method == QLatin1String("POST") || method == QLatin1String("PUT")) {
        QCOMPARE(seen.body, QByteArrayLiteral("body bytes"));
        QCOMPARE(seen.header("Content-Type"), QByteArrayLiteral("text/plain"));
    }

    // The copy the base class got: pipelining and the cache preference.
    QCOMPARE(reply->request().attribute(QNetworkRequest::HttpPipeliningAllowedAttribute).toBool(), true);
    QCOMPARE(reply->request().attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
             int(QNetworkRequest::PreferCache));
    delete reply;
}

void tst_NetworkAccessManager::callerRequestUnchanged()
{
    FixtureServer server;
    QVERIFY(server.start());
    server.route(QStringLiteral("GET"), QStringLiteral("/"), FixtureReply::text("ok"));

    NetworkAccessManager manager;
    manager.set_secure_mode(true);
    MakerAuthority::set_pem_for_tests(file_bytes(maker_ca().cert_path));
    QNetworkRequest request(QUrl(server.url()));
    request.setRawHeader("X-Caller", "kept");
    const QNetworkRequest before = request;
    QNetworkReply* reply = finish(manager.get(request));

    QVERIFY(!request.hasRawHeader("User-Agent"));
    QVERIFY(!request.hasRawHeader("Connection"));
    QCOMPARE(request.rawHeaderList(), before.rawHeaderList());
    QVERIFY(!request.attribute(QNetworkRequest::HttpPipeliningAllowedAttribute).isValid());
    QVERIFY(!request.attribute(QNetworkRequest::CacheLoadControlAttribute).isValid());
    QCOMPARE(request.sslConfiguration().caCertificates(), before.sslConfiguration().caCertificates());
    QVERIFY(request == before);
    delete reply;
}

void tst_NetworkAccessManager::proxyFromDefaultSettings_data()
{
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const int none = int(QNetworkProxy::DefaultProxy);
    QTest::newRow("no group: application-wide proxy") << QVariantMap() << none << QString() << 0 << QString()
                                                       << QString();
    QTest::newRow("disabled: other keys ignored")
        << QVariantMap{{"enabled", false}, {"type", 3}, {"hostName", "127.0.0.9"}, {"port", 3128},
                       {"userName", "u"}, {"password", "p"}}
        << none << QString() << 0 << QString() << QString();
    QTest::newRow("type 0 is SOCKS5")
        << QVariantMap{{"enabled", true}, {"type", 0}, {"hostName", "127.0.0.9"}, {"port", 9050},
                       {"userName", "alice"}, {"password", "secret"}}
        << int(QNetworkProxy::Socks5Proxy) << QStringLiteral("127.0.0.9") << 9050 << QStringLiteral("alice")
        << QStringLiteral("secret");
    QTest::newRow("type 3 is HTTP")
        << QVariantMap{{"enabled", true}, {"type", 3}, {"hostName", "proxy.local"}, {"port", 3128}}
        << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.local") << 3128 << QString() << QString();
    QTest::newRow("type 1 is HTTP")
        << QVariantMap{{"enabled", true}, {"type", 1}, {"hostName", "proxy.local"}, {"port", 8080}}
        << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.local") << 8080 << QString() << QString();
    QTest::newRow("enabled without type or port: SOCKS5 on 1080")
        << QVariantMap{{"enabled", true}, {"hostName", "proxy.local"}}
        << int(QNetworkProxy::Socks5Proxy) << QStringLiteral("proxy.local") << 1080 << QString() << QString();
    const QString scrambled = StringScrambler(secret_key64(Secret::FavorisKey)).encrypt_to_string(QStringLiteral("s3cr3t"));
    QTest::newRow("scrambled password decoded")
        << QVariantMap{{"enabled", true}, {"type", 1}, {"hostName", "proxy.local"}, {"port", 3128},
                       {"userName", "bob"}, {"password", scrambled}}
        << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.local") << 3128 << QStringLiteral("bob")
        << QStringLiteral("s3cr3t");
    const QString other_key = StringScrambler(0x1122334455667788ULL).encrypt_to_string(QStringLiteral("s3cr3t"));
    QTest::newRow("scrambled under another key: used as written")
        << QVariantMap{{"enabled", true}, {"type", 1}, {"hostName", "proxy.local"}, {"password", other_key}}
        << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.local") << 1080 << QString() << other_key;
    QTest::newRow("enabled as text from an ini file")
        << QVariantMap{{"enabled", "true"}, {"type", "2"}, {"hostName", "proxy.local"}, {"port", "8081"}}
        << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.local") << 8081 << QString() << QString();
}

void tst_NetworkAccessManager::proxyFromDefaultSettings()
{
    QFETCH(QVariantMap, keys);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("proxy"));
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
        settings.sync();
    }
    NetworkAccessManager manager;
    const QNetworkProxy proxy = manager.proxy();
    QCOMPARE(int(proxy.type()), type);
    if (type == int(QNetworkProxy::DefaultProxy)) {
        QCOMPARE(proxy, QNetworkProxy());
        return;
    }
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
}

void tst_NetworkAccessManager::cacheIsOneGibibyte()
{
    NetworkAccessManager manager;
    QVERIFY(manager.disk_cache());
    QCOMPARE(manager.cache(), manager.disk_cache());
    QCOMPARE(manager.disk_cache()->maximumCacheSize(), qint64(1073741824));
    QCOMPARE(manager.disk_cache()->parent(), &manager);
}

void tst_NetworkAccessManager::cacheFolder_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<bool>("user_path");
    QTest::addColumn<bool>("in_user_path");
    QTest::newRow("plain start") << false << false << false;
    QTest::newRow("user path without kiosk") << false << true << false;
    QTest::newRow("kiosk without user path") << true << false << false;
    QTest::newRow("kiosk with user path") << true << true << true;
}

void tst_NetworkAccessManager::cacheFolder()
{
    QFETCH(bool, kiosk);
    QFETCH(bool, user_path);
    QFETCH(bool, in_user_path);
    const QString user = QDir::tempPath() + QStringLiteral("/user-folder");
    Http_singleton::instance()->set_kiosk(kiosk);
    Http_singleton::instance()->set_user_path(user_path ? user : QString());
    NetworkAccessManager manager;
    const QString expected = (in_user_path ? user : QCoreApplication::applicationDirPath()) + QStringLiteral("/cache");
    QCOMPARE(QDir::cleanPath(manager.disk_cache()->cacheDirectory()), QDir::cleanPath(expected));
}

void tst_NetworkAccessManager::failureLog()
{
    FixtureServer server;
    QVERIFY(server.start());
    server.route(QStringLiteral("GET"), QStringLiteral("/ok"), FixtureReply::text("fine"));
    LogCapture log;
    NetworkAccessManager manager;

    QNetworkReply* ok = finish(manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/ok"))))));
    QCOMPARE(ok->error(), QNetworkReply::NoError);
    QVERIFY(log.lines_starting(QStringLiteral("[ERROR] NetworkController")).isEmpty());
    delete ok;

    // A refused connection, with user information that must not reach the log.
    const QUrl refused(QStringLiteral("http://operator:hunter2@127.0.0.1:%1/zone?x=1").arg(closed_port()));
    QNetworkReply* failed = finish(manager.get(QNetworkRequest(refused)));
    QVERIFY(failed->error() != QNetworkReply::NoError);
    const QStringList lines = log.lines_starting(QStringLiteral("[ERROR] NetworkController"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("[ERROR] NetworkController :: requestfinished :: http://127.0.0.1:%1/zone?x=1")
                              .arg(refused.port()));
    QCOMPARE(lines.at(1), QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ")
                              + failed->errorString());
    QVERIFY(!log.any_contains(QStringLiteral("hunter2")));
    QVERIFY(!log.any_contains(QStringLiteral("operator")));

    // 404: the reply is delivered to its owner unchanged, body included.
    log.clear();
    server.route(QStringLiteral("GET"), QStringLiteral("/missing"), FixtureReply::text("gone", 404));
    QNetworkReply* missing = finish(manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/missing"))))));
    QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(missing->readAll(), QByteArrayLiteral("gone"));
    QCOMPARE(log.lines_starting(QStringLiteral("[ERROR] NetworkController")).size(), 2);
    delete missing;
    delete failed;
}

void tst_NetworkAccessManager::successLogsNothingUnderFrenchTranslation()
{
    // The program loads Qt's French texts: a successful reply's error string is
    // then no longer "Unknown error", and must still not be logged as a failure.
    QTranslator french;
    if (!french.load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QSKIP("Qt's French translation is not installed");
    QCoreApplication::installTranslator(&french);
    FixtureServer server;
    QVERIFY(server.start());
    server.route(QStringLiteral("GET"), QStringLiteral("/ok"), FixtureReply::text("fine"));
    LogCapture log;
    NetworkAccessManager manager;
    QNetworkReply* ok = finish(manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/ok"))))));
    const QString error_string = ok->errorString();
    QCoreApplication::removeTranslator(&french);
    QCOMPARE(ok->error(), QNetworkReply::NoError);
    QVERIFY2(!error_string.contains(QLatin1String("Unknown error")), qPrintable(error_string));
    QVERIFY(log.lines_starting(QStringLiteral("[ERROR] NetworkController")).isEmpty());
    delete ok;
}

void tst_NetworkAccessManager::secureModeTrust_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("maker_ca");
    QTest::addColumn<bool>("maker_only");   // the request trusts the maker's authority alone
    QTest::addColumn<QString>("log_line");  // empty: neither line

    const QString set = QStringLiteral("[INFO] Network controller :: set SSL certificate");
    const QString none = QStringLiteral("[WARN] Network controller :: no certificat found");
    QTest::newRow("plain mode: default store") << false << false << true << false << QString();
    QTest::newRow("secure mode: maker authority only") << true << false << true << true << set;
    QTest::newRow("secure mode, accepted: default store") << true << true << true << false << QString();
    QTest::newRow("secure mode without an authority: unchanged") << true << false << false << false << none;
}

void tst_NetworkAccessManager::secureModeTrust()
{
    QFETCH(bool, secure);
    QFETCH(bool, accepted);
    QFETCH(bool, maker_ca);
    QFETCH(bool, maker_only);
    QFETCH(QString, log_line);

    // The test authority stands for a public one the system trusts.
    TestCerts& certs = TestCerts::instance();
    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting_public = system;
    trusting_public.setCaCertificates(system.caCertificates() + QList<QSslCertificate>{certs.ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(trusting_public);
    const TestCert& maker = ::maker_ca();
    QVERIFY(maker.is_valid());
    MakerAuthority::set_pem_for_tests(maker_ca ? file_bytes(maker.cert_path) : QByteArray());

    FixtureServer server(FixtureServer::Options::https(certs.ip_leaf().chain_path, certs.ip_leaf().key_path));
    QVERIFY(server.start());
    server.route(QStringLiteral("GET"), QStringLiteral("/"), FixtureReply::text("ok"));

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non"));
    LogCapture log;
    NetworkAccessManager manager;
    manager.set_secure_mode(secure);
    manager.set_ssl_accepted(accepted);
    QSignalSpy refused(&manager, &NetworkAccessManager::ssl_error);
    QNetworkReply* reply = finish(manager.get(QNetworkRequest(QUrl(server.url()))));
    QSslConfiguration::setDefaultConfiguration(system);

    const QList<QSslCertificate> cas = reply->request().sslConfiguration().caCertificates();
    if (maker_only) {
        QCOMPARE(cas, QList<QSslCertificate>{maker.certificate()});
        // A certificate of a "public" authority fails where only the maker is trusted.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(prompt.count(), 1);
    } else {
        QVERIFY(!cas.contains(maker.certificate()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(refused.count(), 0);
        QCOMPARE(prompt.count(), 0);
    }
    QCOMPARE(log.contains_line(QStringLiteral("[INFO] Network controller :: set SSL certificate")),
             log_line.startsWith(QLatin1String("[INFO]")));
    QCOMPARE(log.contains_line(QStringLiteral("[WARN] Network controller :: no certificat found")),
             log_line.startsWith(QLatin1String("[WARN]")));
    delete reply;
}

void tst_NetworkAccessManager::keyIdentifiers()
{
    TestCerts& certs = TestCerts::instance();
    const QSslCertificate ca = certs.ca().certificate();
    const QSslCertificate leaf = certs.ip_leaf().certificate();
    const QByteArray ca_ski = NetworkAccessManager::subject_key_id(ca);
    QCOMPARE(ca_ski.size(), 20);  // SHA-1 of the key, as raw bytes
    QCOMPARE(NetworkAccessManager::authority_key_id(leaf), ca_ski);
    QVERIFY(NetworkAccessManager::subject_key_id(leaf) != ca_ski);
    // The forger names no authority key.
    QVERIFY(NetworkAccessManager::authority_key_id(certs.forged().certificate()).isEmpty());
    QVERIFY(NetworkAccessManager::authority_key_id(QSslCertificate()).isEmpty());
    QVERIFY(NetworkAccessManager::subject_key_id(QSslCertificate()).isEmpty());
}

void tst_NetworkAccessManager::keyIdentifierBytes()
{
    // The two forms Qt gives: the SKI as "AB:CD:..." text, the AKI's keyid as hex bytes.
    const QSslCertificate ca = TestCerts::instance().ca().certificate();
    QByteArray from_text;
    QByteArray from_map;
    for (const QSslCertificateExtension& ext : ca.extensions()) {
        if (ext.oid() == QLatin1String("2.5.29.14"))
            from_text = QByteArray::fromHex(ext.value().toString().remove(QLatin1Char(':')).toLatin1());
    }
    for (const QSslCertificateExtension& ext : TestCerts::instance().ip_leaf().certificate().extensions()) {
        if (ext.oid() == QLatin1String("2.5.29.35"))
            from_map = QByteArray::fromHex(ext.value().toMap().value(QStringLiteral("keyid")).toByteArray());
    }
    QVERIFY(!from_text.isEmpty());
    QCOMPARE(NetworkAccessManager::subject_key_id(ca), from_text);
    QCOMPARE(from_map, from_text);
}

void tst_NetworkAccessManager::identityText()
{
    const TestCert& leaf = TestCerts::instance().ip_leaf();
    const QSslCertificate cert = leaf.certificate();
    const QString identity = NetworkAccessManager::certificate_identity(cert);
    QCOMPARE(identity, cert.expiryDate().toUTC().toString(QStringLiteral("yyyyMMddhhmmss")) + QLatin1Char(' ')
                           + leaf.sha256());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{14} [0-9a-f]{64}$")).match(identity).hasMatch());
    QCOMPARE(NetworkAccessManager::certificate_fingerprint(cert), leaf.sha256());
    QVERIFY(NetworkAccessManager::certificate_fingerprint(QSslCertificate()).isEmpty());
}

void tst_NetworkAccessManager::redirectsStayOnTheServer_data()
{
    QTest::addColumn<QString>("target");  // "same", "other host", "other port"
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    QTest::newRow("same server, 302") << "same" << 302 << true;
    QTest::newRow("same server, 307") << "same" << 307 << true;
    QTest::newRow("another host, 302") << "other host" << 302 << false;
    QTest::newRow("another host, 307") << "other host" << 307 << false;
    QTest::newRow("another port of the same host") << "other port" << 302 << false;
}

void tst_NetworkAccessManager::redirectsStayOnTheServer()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(bool, followed);
    FixtureServer other(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    other.route(QStringLiteral("*"), QStringLiteral("/next"), FixtureReply::text("elsewhere"));
    QVERIFY(other.start());
    FixtureServer second_port;
    second_port.route(QStringLiteral("*"), QStringLiteral("/next"), FixtureReply::text("other port"));
    QVERIFY(second_port.start());
    FixtureServer server;
    server.route(QStringLiteral("*"), QStringLiteral("/next"), FixtureReply::text("here"));
    QVERIFY(server.start());
    const QString location = target == QLatin1String("same")         ? server.url(QStringLiteral("/next"))
                             : target == QLatin1String("other host") ? other.url(QStringLiteral("/next"))
                                                                     : second_port.url(QStringLiteral("/next"));
    FixtureReply redirect = FixtureReply::redirect(status, location);
    // Qt 6.4 sometimes sends a 307's POST again on the kept-alive connection
    // and then fails the reply; a server closing after its redirect avoids
    // that race, which is not what this test is about.
    redirect.close_after = true;
    server.route(QStringLiteral("*"), QStringLiteral("/start"), redirect);

    NetworkAccessManager manager;
    QNetworkReply* reply = finish(manager.post(QNetworkRequest(QUrl(server.url(QStringLiteral("/start")))), "a=1"));
    if (followed) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("here"));
    } else {
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }
    QCOMPARE(other.request_count() + second_port.request_count(), 0);
    delete reply;
}

QTEST_MAIN(tst_NetworkAccessManager)
#include "tst_NetworkAccessManager.moc"
