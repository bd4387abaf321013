#include "net/AcceptedCertificates.h"
#include "net/Connect.h"
#include "net/ConnectionTest.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QString check_path = QStringLiteral("/bin/zeservercheck.php");
const QString api_path = QStringLiteral("/cgi-bin/zeapictrl");
const QString unreachable = QStringLiteral("Serveur injoignable, connexion impossible.");

FixtureReply reply_named(const QString& name)
{
    if (name == QLatin1String("ok"))
        return FixtureReply::json(R"({"state":"ok"})");
    if (name == QLatin1String("vpn"))
        return FixtureReply::json(R"({"connection_type":"portal","vpn_domain":"d.example","zeappprotection":"1"})");
    if (name == QLatin1String("denied"))
        return FixtureReply::json(R"({"brivane_err":"access denied"})");
    if (name == QLatin1String("html"))
        return FixtureReply::text("<html>Bienvenue</html>", 200, "text/html");
    if (name == QLatin1String("404"))
        return FixtureReply::text("<html>Not Found</html>", 404, "text/html");
    if (name == QLatin1String("silent"))
        return FixtureReply::no_reply();
    if (name == QLatin1String("endless"))
        return FixtureReply::streaming(
            [](StreamWriter& w) {
                const QByteArray chunk(16 * 1024, '{');
                while (w.write(chunk) && w.sleep_ms(1)) {
                }
            },
            "application/json");
    qFatal("unknown reply %s", qPrintable(name));
    return FixtureReply();
}

// The outcome of one connection, as the address entry sees it.
class Outcome : public QObject
{
public:
    explicit Outcome(Connect* c)
        : m_connect(c)
    {
        connect(c, qOverload<const QString&, const QString&, bool>(&Connect::server_connection), this,
                [this](const QString& s, const QString& a, bool vpn) {
                    events << QStringLiteral("server_connection %1 %2 vpn=%3").arg(s, a, vpn ? "true" : "false");
                });
        connect(c, qOverload<const QString&, const QString&, bool, const QString&, bool>(&Connect::server_connection),
                this, [this](const QString& s, const QString& a, bool vpn, const QString& d, bool p) {
                    events << QStringLiteral("server_connection %1 %2 vpn=%3 domain=%4 protection=%5")
                                  .arg(s, a, vpn ? "true" : "false", d, p ? "true" : "false");
                });
        connect(c, &Connect::error, this, [this] { events << QStringLiteral("error ") + m_connect->get_error_text(); });
    }
    QStringList events;

private:
    Connect* m_connect;
};

// The connection has ended since more than `after` events came: its last
// attempt's timer stopped, whatever ended it (the events then say which).
bool ended(Connect& c, const Outcome& outcome, qsizetype after = 0)
{
    if (outcome.events.size() <= after)
        return false;
    for (const QTimer* t : c.connection_test()->findChildren<QTimer*>())
        if (t->isActive())
            return false;
    return true;
}

} // namespace

class tst_Connect : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sequence_data();
    void sequence();
    void firstRequestForm();
    void secondConnectionTriesTheApiPathAgain();
    void handshakeFailureLeadsToSecureAttempt_data();
    void handshakeFailureLeadsToSecureAttempt();
    void invalidPortOrAddressSendsNothing_data();
    void invalidPortOrAddressSendsNothing();
    void httpsToAPlainServerEndsAfterBothPaths();
};

void tst_Connect::init()
{
    AcceptedCertificates::clear_for_tests();
    // Long enough for a loaded machine; only the silent cases wait for it.
    ConnectionTest::set_timeout_override_for_tests(3000);
}

void tst_Connect::cleanup()
{
    ConnectionTest::set_timeout_override_for_tests(0);
}

void tst_Connect::sequence_data()
{
    QTest::addColumn<QString>("check");  // answer of the check path
    QTest::addColumn<QString>("api");    // answer of the API path
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("events");  // URL stands for the connection address

    const QStringList both{check_path, api_path};
    QTest::newRow("check path answers") << "ok" << "404" << QStringList{check_path}
                                        << QStringList{"server_connection URL URL vpn=false"};
    QTest::newRow("check path with a VPN domain")
        << "vpn" << "404" << QStringList{check_path}
        << QStringList{"server_connection URL URL vpn=true domain=d.example protection=true"};
    QTest::newRow("404, then the API path answers") << "404" << "ok" << both
                                                    << QStringList{"server_connection URL URL vpn=false"};
    QTest::newRow("HTML, then the API path answers: no error shown")
        << "html" << "ok" << both << QStringList{"server_connection URL URL vpn=false"};
    QTest::newRow("denied, then the API path answers") << "denied" << "ok" << both
                                                       << QStringList{"server_connection URL URL vpn=false"};
    QTest::newRow("neither path answers") << "404" << "404" << both << QStringList{"error " + unreachable};
    QTest::newRow("denied on both") << "denied" << "denied" << both << QStringList{"error " + unreachable};
    QTest::newRow("HTML on both: the message follows")
        << "html" << "html" << both << QStringList{"error " + unreachable, "error Connexion impossible"};
    QTest::newRow("no answer on the check path") << "silent" << "ok" << QStringList{check_path}
                                                 << QStringList{"error " + unreachable};
    QTest::newRow("no answer on the API path") << "404" << "silent" << both << QStringList{"error " + unreachable};
    QTest::newRow("endless answers on both: not a platform server")
        << "endless" << "endless" << both
        << QStringList{"error " + unreachable,
                       "error Connexion refusée : la réponse du serveur est trop longue, ce n'est pas un serveur de "
                       "la plateforme"};
}

void tst_Connect::sequence()
{
    QFETCH(QString, check);
    QFETCH(QString, api);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, events);

    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, reply_named(check));
    server.route(QStringLiteral("POST"), api_path, reply_named(api));
    QVERIFY(server.start());

    Connect c;
    Outcome outcome(&c);
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), false);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    for (QString& e : events)
        e.replace(QStringLiteral("URL"), url);
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome), 20000);
    QCOMPARE(outcome.events, events);
    QStringList seen;
    for (const RecordedRequest& r : server.requests())
        seen << r.path;
    QCOMPARE(seen, paths);
}

void tst_Connect::firstRequestForm()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), check_path, reply_named(QStringLiteral("ok")));
    QVERIFY(server.start());
    // The test authority stands for one the system trusts.
    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = system;
    trusting.setCaCertificates({TestCerts::instance().ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(trusting);

    LogCapture log;
    Connect c;
    Outcome outcome(&c);
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), true);
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome), 20000);
    QCOMPARE(outcome.events.size(), 1);
    QSslConfiguration::setDefaultConfiguration(system);

    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    QCOMPARE(outcome.events, QStringList{"server_connection " + url + " " + url + " vpn=false"});
    const RecordedRequest r = server.last_request();
    QVERIFY(r.tls);
    QCOMPARE(r.local_port, server.port());
    QCOMPARE(r.method, QByteArrayLiteral("POST"));
    QCOMPARE(r.path, check_path);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Connect :: goConnect")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Connect :: Check Connect ") + url));
    QCOMPARE(c.get_error_text(), QString());
}

void tst_Connect::secondConnectionTriesTheApiPathAgain()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, reply_named(QStringLiteral("404")));
    server.route(QStringLiteral("POST"), api_path, reply_named(QStringLiteral("404")));
    QVERIFY(server.start());
    Connect c;
    Outcome outcome(&c);
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), false);
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome), 20000);
    QCOMPARE(outcome.events.size(), 1);
    QCOMPARE(c.get_error_text(), unreachable);

    server.route(QStringLiteral("POST"), api_path, reply_named(QStringLiteral("ok")));
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), false);
    QCOMPARE(c.get_error_text(), QString());  // cleared at the start
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome, 1), 20000);
    QCOMPARE(outcome.events.size(), 2);
    QVERIFY(outcome.events.at(1).startsWith(QLatin1String("server_connection ")));
    QStringList seen;
    for (const RecordedRequest& r : server.requests())
        seen << r.path;
    QCOMPARE(seen, (QStringList{check_path, api_path, check_path, api_path}));
}

void tst_Connect::handshakeFailureLeadsToSecureAttempt_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("event");
    QTest::newRow("Non") << "Non" << "error Echec de connexion sécurisée";
    QTest::newRow("Oui") << "Oui" << "server_connection URL URL vpn=false";
}

void tst_Connect::handshakeFailureLeadsToSecureAttempt()
{
    QFETCH(QString, answer);
    QFETCH(QString, event);
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.cert_path, cert.key_path));
    server.route(QStringLiteral("POST"), check_path, reply_named(QStringLiteral("ok")));
    QVERIFY(server.start());
    ConnectionTest::set_timeout_override_for_tests(5000);

    ScriptedPrompt prompt;
    prompt.answer(answer);
    LogCapture log;
    Connect c;
    Outcome outcome(&c);
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), true);
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome), 20000);
    QCOMPARE(outcome.events.size(), 1);
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    QCOMPARE(outcome.events, QStringList{QString(event).replace(QStringLiteral("URL"), url)});

    // One question, with two answers: this entry never registers certificates.
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.buttons, (QStringList{"Oui", "Non"}));
    QVERIFY(c.connection_test()->is_secure_mode());
    // Two handshakes on the check path; only an accepted one reaches the server.
    QCOMPARE(server.tls_failure_count(), answer == QLatin1String("Oui") ? 1 : 2);
    QCOMPARE(server.request_count(), answer == QLatin1String("Oui") ? 1 : 0);
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] Connect :: Check Connect ")).size(), 2);

    // A new connection starts again outside secure mode.
    server.stop();
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), true);
    QVERIFY(!c.connection_test()->is_secure_mode());
}

void tst_Connect::invalidPortOrAddressSendsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString port_message = QStringLiteral("Port invalide : « %1 » (de 1 à 65535)");
    QTest::newRow("port past 65535") << "127.0.0.1" << "70000" << port_message.arg("70000");
    QTest::newRow("port of letters") << "127.0.0.1" << "abc" << port_message.arg("abc");
    QTest::newRow("port 0") << "127.0.0.1" << "0" << port_message.arg("0");
    QTest::newRow("negative port") << "127.0.0.1" << "-1" << port_message.arg("-1");
    QTest::newRow("no port") << "127.0.0.1" << "" << port_message.arg("");
    QTest::newRow("address with a blank inside") << "127.0 .0.1" << "443"
                                                 << QStringLiteral("Adresse invalide : « https://127.0 .0.1:443 »");
}

void tst_Connect::invalidPortOrAddressSendsNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, message);
    LogCapture log;
    Connect c;
    Outcome outcome(&c);
    c.goConnect(address, port, true);
    // Said at once, and no attempt was started.
    QCOMPARE(outcome.events, QStringList{"error " + message});
    QCOMPARE(c.connection_test()->current_manager(), nullptr);
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] Test connection :: url_send")).size(), 0);
}

void tst_Connect::httpsToAPlainServerEndsAfterBothPaths()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), check_path, reply_named(QStringLiteral("ok")));
    server.route(QStringLiteral("POST"), api_path, reply_named(QStringLiteral("ok")));
    QVERIFY(server.start());
    ScriptedPrompt prompt;
    Connect c;
    Outcome outcome(&c);
    c.goConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()), true);
    QTRY_VERIFY_WITH_TIMEOUT(ended(c, outcome), 20000);
    QCOMPARE(outcome.events.size(), 1);
    QCOMPARE(outcome.events, QStringList{"error " + unreachable});
    // The check path, then the API path: no certificate to ask about, no loop.
    QCOMPARE(server.connection_count(), 2);
    QCOMPARE(prompt.count(), 0);
    QVERIFY(!c.connection_test()->is_secure_mode());
}

QTEST_MAIN(tst_Connect)
#include "tst_Connect.moc"
