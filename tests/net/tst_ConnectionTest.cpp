#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "net/AcceptedCertificates.h"
#include "net/ConnectionTest.h"
#include "net/NetworkAccessManager.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(FixtureReply)

namespace {

const QString check_path = QStringLiteral("/bin/zeservercheck.php");

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Every signal of a ConnectionTest as one line, in order.
class Recorder : public QObject
{
public:
    explicit Recorder(ConnectionTest* test)
    {
        using Urls3 = void (ConnectionTest::*)(const QString&, const QString&, bool);
        connect(test, Urls3(&ConnectionTest::isConnected), this,
                [this](const QString& s, const QString& a, bool vpn) {
                    add(QStringLiteral("isConnected vpn=%1").arg(b(vpn)), s, a);
                });
        connect(test,
                qOverload<const QString&, const QString&, bool, const QString&, bool>(&ConnectionTest::isConnected),
                this, [this](const QString& s, const QString& a, bool vpn, const QString& domain, bool protection) {
                    add(QStringLiteral("isConnected vpn=%1 domain=%2 protection=%3").arg(b(vpn)).arg(domain).arg(b(protection)),
                        s, a);
                });
        connect(test, Urls3(&ConnectionTest::connectError), this,
                [this](const QString& s, const QString& a, bool https) {
                    add(QStringLiteral("connectError https=%1").arg(b(https)), s, a);
                });
        connect(test, qOverload<const QString&>(&ConnectionTest::connectError), this,
                [this](const QString& message) { events << QStringLiteral("connectError ") + message; });
        connect(test, &ConnectionTest::connectTimeout, this, [this](const QString& s, const QString& a, bool https) {
            add(QStringLiteral("connectTimeout https=%1").arg(b(https)), s, a);
        });
        connect(test, &ConnectionTest::ssl_error, this, [this](const QString& a, bool https) {
            events << QStringLiteral("ssl_error https=%1").arg(b(https));
            urls << a;
        });
        connect(test, &ConnectionTest::register_ssl_warning, this,
                [this](const QString& identity) { events << QStringLiteral("register ") + identity; });
    }

    void add(const QString& event, const QString& server, const QString& auto_connect)
    {
        events << event;
        urls << server + QLatin1Char('|') + auto_connect;
    }

    QStringList events;
    QStringList urls;
};

QTimer* running_timer(ConnectionTest& test)
{
    for (QTimer* t : test.findChildren<QTimer*>()) {
        if (t->isActive())
            return t;
    }
    return nullptr;
}

} // namespace

class tst_ConnectionTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void replyTable_data();
    void replyTable();
    void requestForm();
    void keyComesFromTheSetting();
    void logLines();
    void timeout();
    void timerOnlyForPositiveTimeouts_data();
    void timerOnlyForPositiveTimeouts();
    void replacedAttemptIsIgnored();
    void listenerMayDeleteTheTest_data();
    void listenerMayDeleteTheTest();
    void handshakeFailureGivesSecureRetry_data();
    void handshakeFailureGivesSecureRetry();
    void acceptancePassesToTheNextManager();
    void redirectsAreRefused_data();
    void redirectsAreRefused();
    void longRepliesAreCutAtTheBound_data();
    void longRepliesAreCutAtTheBound();
    void handshakeWithoutCertificateIsAFailure();
    void addressProblems_data();
    void addressProblems();
};

void tst_ConnectionTest::init()
{
    Http_singleton::instance()->set_vpn_connection(false, false);
    AcceptedCertificates::clear_for_tests();
    ConnectionTest::set_timeout_override_for_tests(0);
}

void tst_ConnectionTest::cleanup()
{
    ConnectionTest::set_timeout_override_for_tests(0);
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).remove(QStringLiteral("apicheck_key"));
    secret_reload();
}

void tst_ConnectionTest::replyTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("vpn_marked");

    const QByteArray json = "application/json";
    QTest::newRow("server without remarks") << 200 << json << QByteArray(R"({"state":"ok"})")
                                            << QStringList{"isConnected vpn=false"} << false;
    QTest::newRow("platform error 'failed' counts as a server")
        << 200 << json << QByteArray(R"({"brivane_err":"login failed"})") << QStringList{"isConnected vpn=false"} << false;
    QTest::newRow("platform error 'failure'")
        << 200 << json << QByteArray(R"({"brivane_err":"failure","connection_type":"vpn"})")
        << QStringList{"isConnected vpn=false"} << false;
    QTest::newRow("access denied") << 200 << json << QByteArray(R"({"brivane_err":"access denied"})")
                                   << QStringList{"connectError https=false"} << false;
    QTest::newRow("unknown platform error ends the attempt")
        << 200 << json << QByteArray(R"({"brivane_err":"maintenance"})") << QStringList{"connectError https=false"}
        << false;
    QTest::newRow("vpn with domain and protection")
        << 200 << json
        << QByteArray(R"({"connection_type":"portal","vpn_domain":"site.vpn.example","zeappprotection":"1"})")
        << QStringList{"isConnected vpn=true domain=site.vpn.example protection=true"} << true;
    QTest::newRow("vpn without domain: protection not passed")
        << 200 << json << QByteArray(R"({"connection_type":"portal","zeappprotection":"1"})")
        << QStringList{"isConnected vpn=true"} << true;
    QTest::newRow("domain alone marks the vpn")
        << 200 << json << QByteArray(R"({"vpn_domain":"d.example"})")
        << QStringList{"isConnected vpn=true domain=d.example protection=false"} << true;
    QTest::newRow("protection as a number is not the text 1")
        << 200 << json << QByteArray(R"({"vpn_domain":"d.example","zeappprotection":1})")
        << QStringList{"isConnected vpn=true domain=d.example protection=false"} << true;
    QTest::newRow("installation state marks the vpn")
        << 200 << json << QByteArray(R"({"state":"installation en cours"})") << QStringList{"isConnected vpn=true"}
        << true;
    QTest::newRow("Installation with a capital does not")
        << 200 << json << QByteArray(R"({"state":"Installation"})") << QStringList{"isConnected vpn=false"} << false;
    QTest::newRow("HTML page with 200")
        << 200 << QByteArray("text/html") << QByteArray("<html><body>Bienvenue</body></html>")
        << QStringList{"connectError https=false", "connectError Connexion impossible"} << false;
    QTest::newRow("empty JSON object with 200")
        << 200 << json << QByteArray("{}") << QStringList{"connectError https=false", "connectError Connexion impossible"}
        << false;
    QTest::newRow("JSON array with 200")
        << 200 << json << QByteArray("[1,2]") << QStringList{"connectError https=false", "connectError Connexion impossible"}
        << false;
    QTest::newRow("404 page") << 404 << QByteArray("text/html") << QByteArray("<html>Not Found</html>")
                              << QStringList{"connectError https=false"} << false;
    QTest::newRow("500 with an answer object") << 500 << json << QByteArray(R"({"state":"ok"})")
                                               << QStringList{"connectError https=false"} << false;
    QTest::newRow("500 with 'failed' still counts as a server")
        << 500 << json << QByteArray(R"({"brivane_err":"failed"})") << QStringList{"isConnected vpn=false"} << false;
}

void tst_ConnectionTest::replyTable()
{
    QFETCH(int, status);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QFETCH(bool, vpn_marked);

    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::text(body, status, content_type));
    QVERIFY(server.start());

    ConnectionTest test;
    Recorder rec(&test);
    test.set_urls(QStringLiteral("S"), QStringLiteral("A"));
    test.urlExists(server.url(QStringLiteral("/")), check_path, 5000, false);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, events);
    for (const QString& u : rec.urls)
        QCOMPARE(u, QStringLiteral("S|A"));
    QCOMPARE(Http_singleton::instance()->is_vpn_connection(), vpn_marked);
    QVERIFY(!running_timer(test));
}

void tst_ConnectionTest::requestForm()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), QStringLiteral("/cgi-bin/zeapictrl"), FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    ConnectionTest test;
    Recorder rec(&test);
    // Page path and query of the given address are not part of the check.
    test.urlExists(QStringLiteral("http://127.0.0.1:%1/index.php?key=abc").arg(server.port()),
                   QStringLiteral("/cgi-bin/zeapictrl"), 5000, true);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"isConnected vpn=false"});

    QCOMPARE(server.request_count(), 1);
    const RecordedRequest r = server.last_request();
    QCOMPARE(r.method, QByteArrayLiteral("POST"));
    QCOMPARE(r.target, QByteArrayLiteral("/cgi-bin/zeapictrl"));
    QCOMPARE(r.header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(r.body, QByteArrayLiteral("key=") + secret_value(Secret::ApicheckKey).toUtf8()
                         + QByteArrayLiteral("&zectrl=apicheck"));
    QVERIFY(r.header("User-Agent").startsWith("BRIVANE-OSTREL-" OSTREL_VERSION " ("));
    QCOMPARE(r.header("Connection").toLower(), QByteArrayLiteral("keep-alive"));
}

void tst_ConnectionTest::keyComesFromTheSetting()
{
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).setValue(QStringLiteral("apicheck_key"), key);
    secret_reload();
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());

    LogCapture log;
    ConnectionTest test;
    Recorder rec(&test);
    test.set_urls(server.url(QString()), server.url(QString()));
    test.urlExists(server.url(QString()), check_path, 5000, false);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(server.last_request().body, QByteArrayLiteral("key=") + key.toUtf8() + QByteArrayLiteral("&zectrl=apicheck"));
    QVERIFY(!log.lines().isEmpty());
    QVERIFY(!log.any_contains(key));
}

void tst_ConnectionTest::logLines()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::json(R"({"connection_type":"portal","state":"ok"})"));
    QVERIFY(server.start());
    // User information never reaches the log.
    const QString with_user = QStringLiteral("http://admin:pa55@127.0.0.1:%1").arg(server.port());
    const QString plain = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    LogCapture log;
    ConnectionTest test;
    Recorder rec(&test);
    test.set_urls(with_user, with_user + QStringLiteral("/index.php"));
    test.urlExists(with_user, check_path, 5000, false);
    QTRY_VERIFY(!rec.events.isEmpty());

    const QStringList expected{
        QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ") + plain,
        QStringLiteral("[INFO] Test connection :: set urls :: url_auto_connect :: ") + plain + QStringLiteral("/index.php"),
        QStringLiteral("[INFO] Test connection :: urlExists :: url :: ") + plain,
        QStringLiteral("[INFO] Test connection :: urlExists :: url API :: /bin/zeservercheck.php"),
        QStringLiteral("[INFO] Test connection :: urlExists :: url server :: ") + plain,
        QStringLiteral("[INFO] Test connection :: url_send :: ") + plain + check_path,
        QStringLiteral("[INFO] Test connection :: create NetworkAccessManager"),
        QStringLiteral("[INFO] Test connection :: get response :: origin  ") + plain + check_path,
        QStringLiteral("[INFO] Test connection :: get response :: JSON connection_type :: portal"),
        QStringLiteral("[INFO] Test connection :: get response :: state :: ok"),
        QStringLiteral("[INFO] Test connection :: get response :: Connection success"),
    };
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] Test connection")), expected);
    QVERIFY(!log.any_contains(QStringLiteral("pa55")));
    QVERIFY(!log.any_contains(QStringLiteral("admin")));
    // The address as written, user information included, is the one reported back.
    QCOMPARE(rec.urls, QStringList{with_user + QLatin1Char('|') + with_user + QStringLiteral("/index.php")});
}

void tst_ConnectionTest::timeout()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::no_reply());
    QVERIFY(server.start());
    ConnectionTest::set_timeout_override_for_tests(200);

    LogCapture log;
    ConnectionTest test;
    Recorder rec(&test);
    test.set_urls(QStringLiteral("S"), QStringLiteral("A"));
    test.urlExists(server.url(QString()), check_path, 15000, true);
    QPointer<NetworkAccessManager> manager = test.current_manager();
    QVERIFY(manager);
    QVERIFY(running_timer(test));
    QCOMPARE(running_timer(test)->interval(), 200);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"connectTimeout https=true"});
    QCOMPARE(rec.urls, QStringList{"S|A"});
    // Gone at once, with its reply.
    QVERIFY(!manager);
    QVERIFY(!test.current_manager());
    QVERIFY(!running_timer(test));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Test connection :: timeout")));
}

void tst_ConnectionTest::timerOnlyForPositiveTimeouts_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("interval");  // 0: no timer
    QTest::newRow("-1: none") << -1 << 0;
    QTest::newRow("0: none") << 0 << 0;
    QTest::newRow("15000 ms") << 15000 << 15000;
}

void tst_ConnectionTest::timerOnlyForPositiveTimeouts()
{
    QFETCH(int, timeout);
    QFETCH(int, interval);
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::no_reply());
    QVERIFY(server.start());
    ConnectionTest test;
    test.urlExists(server.url(QString()), check_path, timeout, false);
    QTimer* timer = running_timer(test);
    QCOMPARE(timer ? timer->interval() : 0, interval);
    if (timer) {
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->parent(), &test);
    }
}

void tst_ConnectionTest::replacedAttemptIsIgnored()
{
    FixtureServer server;
    FixtureReply late = FixtureReply::json(R"({"state":"ok"})");
    late.delay_ms = 300;
    server.route(QStringLiteral("POST"), QStringLiteral("/first"), late);
    server.route(QStringLiteral("POST"), QStringLiteral("/second"), FixtureReply::no_reply());
    QVERIFY(server.start());

    ConnectionTest test;
    Recorder rec(&test);
    test.urlExists(server.url(QString()), QStringLiteral("/first"), -1, false);
    NetworkAccessManager* first = test.current_manager();
    QPointer<QNetworkReply> first_reply = first->findChild<QNetworkReply*>();
    QVERIFY(first_reply);
    // Let the first answer arrive while the second attempt is under way.
    QVERIFY(server.wait_for_requests(1));
    test.urlExists(server.url(QString()), QStringLiteral("/second"), -1, false);
    QVERIFY(test.current_manager() != first);

    // Neither the old manager's signal nor a direct delivery of its reply counts.
    if (first_reply) {
        emit first->finished(first_reply);
        test.get_response(first_reply);
    }
    QVERIFY(server.wait_for_requests(2));
    QTRY_VERIFY(!first_reply);  // freed with its manager
    QCOMPARE(rec.events, QStringList());

    // A reply of some other manager is ignored as well.
    QNetworkAccessManager other;
    QNetworkReply* stray = other.post(QNetworkRequest(QUrl(server.url(QStringLiteral("/first")))), QByteArray());
    QSignalSpy done(stray, &QNetworkReply::finished);
    QVERIFY(done.wait(5000));
    test.get_response(stray);
    QCOMPARE(rec.events, QStringList());
    delete stray;
}

void tst_ConnectionTest::listenerMayDeleteTheTest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("silent");
    QTest::newRow("deleted on the first of two signals") << QByteArray("<html></html>") << false;
    QTest::newRow("deleted on success") << QByteArray(R"({"state":"ok"})") << false;
    QTest::newRow("deleted on time-out") << QByteArray() << true;
}

void tst_ConnectionTest::listenerMayDeleteTheTest()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, silent);
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, silent ? FixtureReply::no_reply() : FixtureReply::text(body));
    QVERIFY(server.start());
    ConnectionTest::set_timeout_override_for_tests(200);

    QPointer<ConnectionTest> test = new ConnectionTest();
    QPointer<NetworkAccessManager> manager;
    int signals_seen = 0;
    auto drop = [&] {
        ++signals_seen;
        delete test.data();
    };
    connect(test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError), this, drop);
    connect(test, qOverload<const QString&>(&ConnectionTest::connectError), this, drop);
    connect(test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::isConnected), this, drop);
    connect(test, &ConnectionTest::connectTimeout, this, drop);
    test->urlExists(server.url(QString()), check_path, 15000, false);
    manager = test->current_manager();
    QTRY_VERIFY(!test);
    QCOMPARE(signals_seen, 1);
    QTRY_VERIFY(!manager);  // freed once, by the event loop or the time-out
}

void tst_ConnectionTest::handshakeFailureGivesSecureRetry_data()
{
    QTest::addColumn<QString>("answer");  // "" closes the box
    QTest::addColumn<bool>("offer_save");
    QTest::addColumn<QStringList>("second");
    QTest::newRow("Non") << "Non" << false << QStringList{"connectError Echec de connexion sécurisée"};
    QTest::newRow("box closed") << "" << false << QStringList{"connectError Echec de connexion sécurisée"};
    QTest::newRow("Oui") << "Oui" << false << QStringList{"isConnected vpn=false"};
    QTest::newRow("Oui et sauvegarder") << "Oui et sauvegarder" << true << QStringList{"register IDENTITY", "isConnected vpn=false"};
}

void tst_ConnectionTest::handshakeFailureGivesSecureRetry()
{
    QFETCH(QString, answer);
    QFETCH(bool, offer_save);
    QFETCH(QStringList, second);
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.cert_path, cert.key_path));
    server.route(QStringLiteral("POST"), check_path, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    ConnectionTest::set_timeout_override_for_tests(2000);

    ScriptedPrompt prompt;
    ConnectionTest test;
    test.set_offer_save(offer_save);
    Recorder rec(&test);
    test.set_urls(QStringLiteral("S"), QStringLiteral("A"));
    test.urlExists(server.url(QString()), check_path, 15000, true);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"ssl_error https=true"});
    QCOMPARE(rec.urls, QStringList{"A"});
    QVERIFY(test.is_secure_mode());
    QCOMPARE(prompt.count(), 0);  // the first attempt asks nobody

    // The driver's second attempt, now in secure mode: the question stops the time-out.
    bool timer_running_while_asked = true;
    prompt.answer_with([&](const PromptQuestion& q) {
        timer_running_while_asked = running_timer(test) != nullptr;
        if (answer.isEmpty())
            return -1;
        return int(q.buttons.indexOf(answer));
    });
    rec.events.clear();
    test.urlExists(server.url(QString()), check_path, 15000, true);
    // The registration is relayed while the question is open, the result follows.
    QTRY_COMPARE(rec.events.size(), second.size());
    for (QString& e : second)
        e.replace(QStringLiteral("IDENTITY"), NetworkAccessManager::certificate_identity(cert.certificate()));
    QCOMPARE(rec.events, second);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.buttons.size(), offer_save ? 3 : 2);
    QVERIFY(!timer_running_while_asked);
    QVERIFY(!running_timer(test));
}

void tst_ConnectionTest::acceptancePassesToTheNextManager()
{
    const TestCert& cert = TestCerts::instance().foreign_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), check_path, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    ConnectionTest test;
    Recorder rec(&test);
    test.set_secure_mode(true);
    test.urlExists(server.url(QString()), check_path, 5000, true);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"isConnected vpn=false"});
    QVERIFY(test.current_manager()->is_ssl_accepted());

    rec.events.clear();
    test.urlExists(server.url(QString()), QStringLiteral("/bin/zeservercheck.php"), 5000, true);
    QVERIFY(test.current_manager()->is_ssl_accepted());
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"isConnected vpn=false"});
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(server.request_count(), 2);
}

void tst_ConnectionTest::redirectsAreRefused_data()
{
    FixtureReply::redirect_rows();
}

void tst_ConnectionTest::redirectsAreRefused()
{
    QFETCH(int, status);
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    elsewhere.route(QStringLiteral("*"), check_path, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(elsewhere.start());
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path,
                 FixtureReply::redirect(status, elsewhere.url(check_path + QStringLiteral("?key=SECRETQUERY")),
                                        R"({"state":"ok"})"));
    QVERIFY(server.start());

    LogCapture log;
    ConnectionTest test;
    Recorder rec(&test);
    test.urlExists(server.url(QString()), check_path, 5000, false);
    QTRY_COMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events, (QStringList{"connectError https=false",
                                      "connectError Connexion refusée : le serveur renvoie vers une autre adresse"}));
    QCOMPARE(server.request_count(), 1);
    QCOMPARE(elsewhere.request_count(), 0);
    QVERIFY(!Http_singleton::instance()->is_vpn_connection());
    QCOMPARE(log.count(QStringLiteral("get response :: Connection error :: redirection refusée vers ")
                       + elsewhere.url(QString())),
             1);
    QCOMPARE(log.count(QStringLiteral("SECRETQUERY")), 0);
}

void tst_ConnectionTest::longRepliesAreCutAtTheBound_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<QStringList>("events");
    const QStringList refused{"connectError https=false",
                              "connectError Connexion refusée : la réponse du serveur est trop longue, ce n'est pas "
                              "un serveur de la plateforme"};
    // 64 KiB a millisecond for as long as the client reads.
    const auto endless = [](FixtureReply::Framing framing) {
        return FixtureReply::streaming(
            [](StreamWriter& w) {
                const QByteArray chunk(64 * 1024, 'x');
                while (w.write(chunk) && w.sleep_ms(1)) {
                }
            },
            "application/json", framing);
    };
    QTest::newRow("endless body without a length") << endless(FixtureReply::Framing::Close) << refused;
    QTest::newRow("endless chunked body") << endless(FixtureReply::Framing::Chunked) << refused;
    FixtureReply announced = FixtureReply::streamed({{QByteArray("{\"state\":\"ok\""), 0}, {QByteArray("}"), 3000}});
    announced.announced_length = 1LL << 30;
    QTest::newRow("a gigabyte announced") << announced << refused;

    // The check's answer padded to the bound is still read; a byte more is not.
    const QByteArray head = R"({"state":"ok","pad":")";
    const QByteArray tail = R"("})";
    const QByteArray at_bound = head + QByteArray(int(ConnectionTest::kMaxReplyBytes - head.size() - tail.size()), 'p') + tail;
    QTest::newRow("answer of the bound's size") << FixtureReply::json(at_bound) << QStringList{"isConnected vpn=false"};
    QByteArray past = at_bound;
    past.insert(head.size(), 'p');
    QTest::newRow("answer a byte longer") << FixtureReply::json(past) << refused;
}

void tst_ConnectionTest::longRepliesAreCutAtTheBound()
{
    QFETCH(FixtureReply, reply);
    QFETCH(QStringList, events);
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, reply);
    QVERIFY(server.start());

    // The attempt's time-out is not what ends it: the bound comes long before.
    ConnectionTest::set_timeout_override_for_tests(3000);
    const qint64 before = resident_kb();
    ConnectionTest test;
    Recorder rec(&test);
    test.urlExists(server.url(QString()), check_path, 15000, false);
    // Until the attempt has ended (every report of one reply comes at once,
    // its timer then stopped), whatever ended it: the events say which.
    QTRY_VERIFY_WITH_TIMEOUT(!rec.events.isEmpty() && !running_timer(test), 10000);
    QCOMPARE(rec.events, events);
    QVERIFY(!running_timer(test));
    QVERIFY2(resident_kb() - before < 32 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(resident_kb() - before)));
}

void tst_ConnectionTest::handshakeWithoutCertificateIsAFailure()
{
    // An https address on a server that speaks plain http: no certificate to judge.
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    ConnectionTest test;
    Recorder rec(&test);
    const QString address = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    test.urlExists(address, check_path, 5000, true);
    QTRY_VERIFY(!rec.events.isEmpty());
    QCOMPARE(rec.events, QStringList{"connectError https=true"});
    QVERIFY(!test.is_secure_mode());
    QCOMPARE(server.connection_count(), 1);
}

void tst_ConnectionTest::addressProblems_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("port given") << QStringLiteral("https://127.0.0.1:8443/index.php") << true;
    QTest::newRow("no port: the scheme's") << QStringLiteral("https://127.0.0.1/") << true;
    QTest::newRow("highest port") << QStringLiteral("http://10.0.0.1:65535") << true;
    QTest::newRow("port past 65535") << QStringLiteral("https://127.0.0.1:99999999/") << false;
    QTest::newRow("port 65536") << QStringLiteral("https://127.0.0.1:65536/") << false;
    QTest::newRow("port 0") << QStringLiteral("https://127.0.0.1:0/") << false;
    QTest::newRow("port not a number") << QStringLiteral("https://127.0.0.1:abc/") << false;
    QTest::newRow("no host") << QStringLiteral("https://") << false;
    QTest::newRow("not an address") << QStringLiteral("::") << false;
}

void tst_ConnectionTest::addressProblems()
{
    QFETCH(QString, address);
    QFETCH(bool, checkable);
    const QString problem = ConnectionTest::address_problem(address);
    if (checkable)
        QCOMPARE(problem, QString());
    else
        QCOMPARE(problem, QStringLiteral("Adresse invalide : « %1 »").arg(address));
}

QTEST_MAIN(tst_ConnectionTest)
#include "tst_ConnectionTest.moc"
