#include "app/Http_singleton.h"
#include "net/AcceptedCertificates.h"
#include "net/MakerAuthority.h"
#include "net/NetworkAccessManager.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TestCertRequest ca_request(const QString& common_name)
{
    TestCertRequest r;
    r.common_name = common_name;
    r.is_ca = true;
    r.issuer = TestCertRequest::Issuer::Self;
    r.not_after = QDateTime::currentDateTimeUtc().addYears(10);
    return r;
}

const TestCert& maker_ca()
{
    return TestCerts::instance().issue(QStringLiteral("maker_ca"), ca_request(QStringLiteral("TESMORA Test CA")));
}

// A self-made authority that copies the maker's name and key identifier.
const TestCert& maker_impostor_ca()
{
    TestCertRequest r = ca_request(QStringLiteral("TESMORA Test CA"));
    r.subject_key_id = QString::fromLatin1(NetworkAccessManager::subject_key_id(maker_ca().certificate()).toHex());
    return TestCerts::instance().issue(QStringLiteral("maker_impostor_ca"), r);
}

TestCertRequest device_request(const QString& issued_by)
{
    TestCertRequest r;
    r.common_name = QStringLiteral("secureserver");
    r.dns_names = {QStringLiteral("secureserver.tesmora.test")};
    r.issued_by = issued_by;
    return r;
}

// Every certificate of the matrix by name.
const TestCert& cert(const QString& name)
{
    TestCerts& certs = TestCerts::instance();
    if (name == QLatin1String("self_signed"))
        return certs.self_signed();
    if (name == QLatin1String("forged"))
        return certs.forged();
    if (name == QLatin1String("foreign_leaf"))
        return certs.foreign_leaf();
    if (name == QLatin1String("expired"))
        return certs.expired();
    if (name == QLatin1String("ip_leaf"))
        return certs.ip_leaf();
    maker_ca();
    TestCertRequest r = device_request(QStringLiteral("maker_ca"));
    if (name == QLatin1String("maker_ip")) {
        r.ip_addresses = {QStringLiteral("127.0.0.1")};
    } else if (name == QLatin1String("maker_expired")) {
        r.not_before = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        r.not_after = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    } else if (name == QLatin1String("maker_not_yet_valid")) {
        r.not_before = QDateTime::currentDateTimeUtc().addYears(5);
        r.not_after = QDateTime::currentDateTimeUtc().addYears(6);
    } else if (name == QLatin1String("maker_forged")) {
        maker_impostor_ca();
        r.issued_by = QStringLiteral("maker_impostor_ca");
    } else if (name == QLatin1String("maker_other_name")) {
        r.common_name = QStringLiteral("camera");
        r.dns_names = {QStringLiteral("camera.tesmora.test")};
    } else if (name == QLatin1String("secureserver_other_ca")) {
        r.issued_by.clear();
        r.issuer = TestCertRequest::Issuer::TestCa;
    } else if (name != QLatin1String("maker")) {
        qFatal("unknown certificate %s", qPrintable(name));
    }
    return certs.issue(name, r);
}

struct Served {
    std::unique_ptr<FixtureServer> server;
    QUrl url;
};

// A fixture server presenting the certificate (alone, or with its issuer).
Served serve(const TestCert& c, bool with_chain = false)
{
    Served s;
    s.server = std::make_unique<FixtureServer>(
        FixtureServer::Options::https(with_chain ? c.chain_path : c.cert_path, c.key_path));
    if (!s.server->start())
        return s;
    s.server->route(QStringLiteral("GET"), QStringLiteral("/"), FixtureReply::text("ok"));
    s.url = QUrl(s.server->url(QStringLiteral("/")));
    return s;
}

// One request and what the manager said about it.
struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    int ssl_error = 0;
    int ssl_fail = 0;
    int stop_timer = 0;
    QStringList registered;
};

Outcome fetch(NetworkAccessManager& manager, const QUrl& url)
{
    QSignalSpy error_spy(&manager, &NetworkAccessManager::ssl_error);
    QSignalSpy fail_spy(&manager, &NetworkAccessManager::ssl_fail);
    QSignalSpy stop_spy(&manager, &NetworkAccessManager::stop_timer);
    QSignalSpy register_spy(&manager, &NetworkAccessManager::register_ssl_warning);
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(15000);
    Outcome o;
    o.error = reply->error();
    o.body = reply->readAll();
    o.ssl_error = int(error_spy.count());
    o.ssl_fail = int(fail_spy.count());
    o.stop_timer = int(stop_spy.count());
    for (const QList<QVariant>& args : register_spy)
        o.registered << args.at(0).toString();
    delete reply;
    return o;
}

} // namespace

class tst_TlsPolicy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void certificateMatrix_data();
    void certificateMatrix();
    void makerRuleNeedsTheBuiltInAuthority();
    void makerChainMustVerify();
    void makerRuleOverlooksOnlyMootErrors_data();
    void makerRuleOverlooksOnlyMootErrors();
    void questionTextAndButtons_data();
    void questionTextAndButtons();
    void secureModeLogsAndStopsTimerBeforeAsking();
    void registeredIdentity_data();
    void registeredIdentity();
    void acceptanceLetsLaterManagersPass();
    void kioskRefusesWithoutBox();
    void nullReply_data();
    void nullReply();
};

void tst_TlsPolicy::initTestCase()
{
    for (const char* name : {"maker", "maker_ip", "maker_expired", "maker_not_yet_valid", "maker_forged",
                             "maker_other_name", "secureserver_other_ca", "self_signed", "forged",
                             "foreign_leaf", "expired", "ip_leaf"})
        QVERIFY2(cert(QString::fromLatin1(name)).is_valid(), name);
}

void tst_TlsPolicy::init()
{
    MakerAuthority::set_pem_for_tests(file_bytes(maker_ca().cert_path));
    AcceptedCertificates::clear_for_tests();
}

void tst_TlsPolicy::cleanup()
{
    MakerAuthority::restore_built_in_for_tests();
    AcceptedCertificates::clear_for_tests();
    Http_singleton::instance()->set_kiosk(false);
}

void tst_TlsPolicy::certificateMatrix_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("with_chain");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("offer_save");
    QTest::addColumn<QString>("answer");  // button text; "" closes the box
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("signal");  // "ssl_error", "ssl_fail", "register" or ""

    // Maker-issued device certificates: overlooked silently, whatever address was typed.
    QTest::newRow("maker device, leaf only") << "maker" << false << false << false << "" << false << true << "";
    QTest::newRow("maker device, with its authority") << "maker" << true << false << false << "" << false << true << "";
    QTest::newRow("maker device, secure mode") << "maker" << false << true << false << "" << false << true << "";

    // Not maker-issued after all: refused outside secure mode, asked in it.
    QTest::newRow("maker device with an IP name") << "maker_ip" << false << false << false << "" << false << false << "ssl_error";
    // Where the maker's authority is the trust anchor, its certificate for the address is simply valid.
    QTest::newRow("maker device with an IP name, secure mode") << "maker_ip" << false << true << false << "" << false << true << "";
    QTest::newRow("maker device expired") << "maker_expired" << false << false << false << "" << false << false << "ssl_error";
    QTest::newRow("maker device expired, with chain") << "maker_expired" << true << false << false << "" << false << false << "ssl_error";
    QTest::newRow("maker device not yet valid") << "maker_not_yet_valid" << false << false << false << "" << false << false << "ssl_error";
    QTest::newRow("forged maker device (name and key id copied)") << "maker_forged" << true << false << false << "" << false << false << "ssl_error";
    QTest::newRow("forged maker device, secure, Non") << "maker_forged" << true << true << false << "Non" << true << false << "ssl_fail";
    QTest::newRow("maker authority, other device name") << "maker_other_name" << false << false << false << "" << false << false << "ssl_error";
    QTest::newRow("secureserver name from another authority") << "secureserver_other_ca" << true << false << false << "" << false << false << "ssl_error";

    // Certificates that no silent rule accepts.
    QTest::newRow("self-signed") << "self_signed" << false << false << false << "" << false << false << "ssl_error";
    QTest::newRow("self-signed, secure, Non") << "self_signed" << false << true << false << "Non" << true << false << "ssl_fail";
    QTest::newRow("self-signed, secure, box closed") << "self_signed" << false << true << false << "" << true << false << "ssl_fail";
    QTest::newRow("self-signed, secure, Oui") << "self_signed" << false << true << false << "Oui" << true << true << "";
    QTest::newRow("forged") << "forged" << true << false << false << "" << false << false << "ssl_error";
    QTest::newRow("forged, secure, Non") << "forged" << true << true << false << "Non" << true << false << "ssl_fail";
    QTest::newRow("foreign authority") << "foreign_leaf" << true << false << false << "" << false << false << "ssl_error";
    QTest::newRow("foreign authority, secure, Oui") << "foreign_leaf" << true << true << false << "Oui" << true << true << "";
    QTest::newRow("expired") << "expired" << true << false << false << "" << false << false << "ssl_error";
    QTest::newRow("expired, secure, Oui et sauvegarder") << "expired" << true << true << true << "Oui et sauvegarder" << true << true << "register";
    QTest::newRow("expired, secure, saving offered, Non") << "expired" << true << true << true << "Non" << true << false << "ssl_fail";
}

void tst_TlsPolicy::certificateMatrix()
{
    QFETCH(QString, certificate);
    QFETCH(bool, with_chain);
    QFETCH(bool, secure);
    QFETCH(bool, offer_save);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, passes);
    QFETCH(QString, signal);

    const TestCert& c = cert(certificate);
    Served s = serve(c, with_chain);
    QVERIFY(s.url.isValid());

    ScriptedPrompt prompt;
    if (answer.isEmpty())
        prompt.cancel();
    else
        prompt.answer(answer);

    NetworkAccessManager manager;
    manager.set_secure_mode(secure);
    manager.set_offer_save(offer_save);
    const Outcome o = fetch(manager, s.url);

    QCOMPARE(prompt.count(), asked ? 1 : 0);
    QVERIFY2(prompt.mismatches().isEmpty(), qPrintable(prompt.mismatches().join(QLatin1Char('|'))));
    if (passes) {
        QCOMPARE(o.error, QNetworkReply::NoError);
        QCOMPARE(o.body, QByteArrayLiteral("ok"));
    } else {
        QCOMPARE(o.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(s.server->request_count(), 0);
    }
    QCOMPARE(o.ssl_error, signal == QLatin1String("ssl_error") ? 1 : 0);
    QCOMPARE(o.ssl_fail, signal == QLatin1String("ssl_fail") ? 1 : 0);
    QCOMPARE(o.stop_timer, asked ? 1 : 0);
    if (signal == QLatin1String("register"))
        QCOMPARE(o.registered, QStringList{NetworkAccessManager::certificate_identity(c.certificate())});
    else
        QVERIFY(o.registered.isEmpty());
    // An answer of yes is remembered for this run, a refusal is not.
    const bool accepted_by_user = asked && passes;
    QCOMPARE(manager.is_ssl_accepted(), accepted_by_user);
    QCOMPARE(AcceptedCertificates::contains(c.sha256()), accepted_by_user);
}

void tst_TlsPolicy::makerRuleNeedsTheBuiltInAuthority()
{
    // A build without the maker's authority trusts no device certificate on that ground.
    MakerAuthority::set_pem_for_tests(QByteArray());
    Served s = serve(cert(QStringLiteral("maker")));
    NetworkAccessManager manager;
    const Outcome o = fetch(manager, s.url);
    QCOMPARE(o.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(o.ssl_error, 1);

    // Another authority in the maker's place does not make the device trusted either.
    MakerAuthority::set_pem_for_tests(file_bytes(TestCerts::instance().ca().cert_path));
    NetworkAccessManager second;
    QCOMPARE(fetch(second, s.url).error, QNetworkReply::SslHandshakeFailedError);
}

void tst_TlsPolicy::makerChainMustVerify()
{
    // Name, key identifiers, signature and dates all fit, but the "authority"
    // is no certificate authority: the chain does not verify.
    TestCertRequest not_ca;
    not_ca.common_name = QStringLiteral("TESMORA Test CA");
    not_ca.issuer = TestCertRequest::Issuer::Self;
    const TestCert& fake_authority = TestCerts::instance().issue(QStringLiteral("maker_not_ca"), not_ca);
    QVERIFY(fake_authority.is_valid());
    const TestCert& device = TestCerts::instance().issue(QStringLiteral("maker_device_of_not_ca"),
                                                         device_request(QStringLiteral("maker_not_ca")));
    QVERIFY(device.is_valid());
    QCOMPARE(NetworkAccessManager::authority_key_id(device.certificate()),
             NetworkAccessManager::subject_key_id(fake_authority.certificate()));
    MakerAuthority::set_pem_for_tests(file_bytes(fake_authority.cert_path));

    Served s = serve(device);
    LogCapture log;
    NetworkAccessManager manager;
    const Outcome o = fetch(manager, s.url);
    QCOMPARE(o.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(o.ssl_error, 1);
    QVERIFY(!log.lines_starting(QStringLiteral("[WARN] Network controller :: ssl errors :: maker chain refused :: ")).isEmpty());
}

void tst_TlsPolicy::makerRuleOverlooksOnlyMootErrors_data()
{
    QTest::addColumn<int>("extra");  // an error kind added to those of the handshake, -1: none
    QTest::addColumn<bool>("overlooked");
    QTest::newRow("the handshake's errors") << -1 << true;
    QTest::newRow("plus untrusted") << int(QSslError::CertificateUntrusted) << true;
    QTest::newRow("plus self-signed in chain") << int(QSslError::SelfSignedCertificateInChain) << true;
    QTest::newRow("plus revoked") << int(QSslError::CertificateRevoked) << false;
    QTest::newRow("plus expired") << int(QSslError::CertificateExpired) << false;
    QTest::newRow("plus invalid purpose") << int(QSslError::InvalidPurpose) << false;
    QTest::newRow("plus signature failure") << int(QSslError::CertificateSignatureFailed) << false;
}

void tst_TlsPolicy::makerRuleOverlooksOnlyMootErrors()
{
    // A second manager judges the maker device's live reply with one more error kind.
    QFETCH(int, extra);
    QFETCH(bool, overlooked);
    Served s = serve(cert(QStringLiteral("maker")));
    NetworkAccessManager manager;
    NetworkAccessManager judge;
    QSignalSpy judged(&judge, &NetworkAccessManager::ssl_error);
    bool seen = false;
    connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [&](QNetworkReply* reply, const QList<QSslError>& errors) {
                QList<QSslError> more = errors;
                if (extra >= 0)
                    more << QSslError(QSslError::SslError(extra), reply->sslConfiguration().peerCertificate());
                judge.sslErrors(reply, more);
                seen = true;
            });
    fetch(manager, s.url);
    QVERIFY(seen);
    QCOMPARE(judged.count(), overlooked ? 0 : 1);
}

void tst_TlsPolicy::questionTextAndButtons_data()
{
    QTest::addColumn<bool>("offer_save");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("two answers") << false << QStringList{"Oui", "Non"};
    QTest::newRow("saving offered") << true << QStringList{"Oui", "Non", "Oui et sauvegarder"};
}

void tst_TlsPolicy::questionTextAndButtons()
{
    QFETCH(bool, offer_save);
    QFETCH(QStringList, buttons);
    const TestCert& c = cert(QStringLiteral("self_signed"));
    Served s = serve(c);

    QList<QSslError> reported;
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non"));
    NetworkAccessManager manager;
    manager.set_secure_mode(true);
    manager.set_offer_save(offer_save);
    connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [&reported](QNetworkReply*, const QList<QSslError>& errors) { reported = errors; });
    fetch(manager, s.url);

    QCOMPARE(prompt.count(), 1);
    const PromptQuestion q = prompt.last().message;
    QVERIFY(!reported.isEmpty());
    QStringList texts;
    for (const QSslError& e : reported)
        texts << e.errorString();
    QCOMPARE(q.text, QStringLiteral("Erreurs SSL :\n\n") + texts.join(QLatin1Char('\n'))
                         + QStringLiteral("\n\nSHA256 fingerprint: ") + c.sha256()
                         + QStringLiteral("\n\nVoulez vous tout de même vous connecter ?"));
    QCOMPARE(q.title, QCoreApplication::applicationName());
    QCOMPARE(q.icon, QMessageBox::Warning);
    QCOMPARE(q.buttons, buttons);
    QList<QMessageBox::ButtonRole> roles{QMessageBox::YesRole, QMessageBox::NoRole};
    if (offer_save)
        roles << QMessageBox::YesRole;
    QCOMPARE(q.roles, roles);
    QVERIFY(!q.parent);  // the application's current window
}

void tst_TlsPolicy::secureModeLogsAndStopsTimerBeforeAsking()
{
    const TestCert& c = cert(QStringLiteral("self_signed"));
    Served s = serve(c);
    LogCapture log;
    NetworkAccessManager manager;
    manager.set_secure_mode(true);
    QSignalSpy stop_spy(&manager, &NetworkAccessManager::stop_timer);
    int stops_when_asked = -1;
    ScriptedPrompt prompt;
    prompt.answer_with([&](const PromptQuestion&) {
        stops_when_asked = int(stop_spy.count());
        return 1;  // "Non"
    });
    fetch(manager, s.url);
    QCOMPARE(stops_when_asked, 1);

    const QStringList lines = log.lines_starting(QStringLiteral("[INFO] Network controller ::"));
    const QString host = QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: 127.0.0.1:%1")
                             .arg(s.url.port());
    QVERIFY2(lines.contains(host), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: certificate expiration date :: ")
                           + c.expiry_text()));
    QVERIFY(lines.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: registered  expiration date :: ")));
    QVERIFY(!log.lines_starting(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ")).isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail"));
}

void tst_TlsPolicy::registeredIdentity_data()
{
    QTest::addColumn<QString>("registered");  // "match", "expiry only", "other certificate"
    QTest::addColumn<bool>("passes");
    QTest::newRow("identity of the served certificate") << "match" << true;
    QTest::newRow("expiry without fingerprint") << "expiry only" << false;
    QTest::newRow("identity of another certificate") << "other certificate" << false;
}

void tst_TlsPolicy::registeredIdentity()
{
    QFETCH(QString, registered);
    QFETCH(bool, passes);
    const TestCert& c = cert(QStringLiteral("self_signed"));
    Served s = serve(c);
    QString identity = NetworkAccessManager::certificate_identity(c.certificate());
    if (registered == QLatin1String("expiry only"))
        identity = c.expiry_text();
    else if (registered == QLatin1String("other certificate"))
        identity = NetworkAccessManager::certificate_identity(cert(QStringLiteral("foreign_leaf")).certificate());

    ScriptedPrompt prompt;
    NetworkAccessManager manager;
    manager.set_registered_certificate(identity);
    const Outcome o = fetch(manager, s.url);
    QCOMPARE(o.error, passes ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(o.ssl_error, passes ? 0 : 1);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(AcceptedCertificates::contains(c.sha256()), passes);
    // The manager itself was not accepted by the user.
    QVERIFY(!manager.is_ssl_accepted());
}

void tst_TlsPolicy::acceptanceLetsLaterManagersPass()
{
    const TestCert& c = cert(QStringLiteral("self_signed"));
    Served s = serve(c);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));

    NetworkAccessManager first;
    first.set_secure_mode(true);
    QCOMPARE(fetch(first, s.url).error, QNetworkReply::NoError);
    QCOMPARE(prompt.count(), 1);
    QVERIFY(first.is_ssl_accepted());

    // A later manager that carries the acceptance reaches the server without a question.
    NetworkAccessManager second;
    second.set_secure_mode(true);
    second.set_ssl_accepted(true);
    const Outcome passed = fetch(second, s.url);
    QCOMPARE(passed.error, QNetworkReply::NoError);
    QCOMPARE(passed.stop_timer, 0);
    QCOMPARE(prompt.count(), 1);

    // Without it the accepted set is not consulted.
    NetworkAccessManager plain;
    const Outcome refused = fetch(plain, s.url);
    QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(refused.ssl_error, 1);

    // Another certificate on the same address is asked about again.
    s.server.reset();
    const TestCert& other = cert(QStringLiteral("foreign_leaf"));
    Served replaced = serve(other, true);
    prompt.answer(QStringLiteral("Non"));
    NetworkAccessManager third;
    third.set_secure_mode(true);
    third.set_ssl_accepted(true);
    const Outcome asked = fetch(third, replaced.url);
    QCOMPARE(asked.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(asked.ssl_fail, 1);
}

void tst_TlsPolicy::kioskRefusesWithoutBox()
{
    Http_singleton::instance()->set_kiosk(true);
    Served s = serve(cert(QStringLiteral("self_signed")));
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    LogCapture log;
    NetworkAccessManager manager;
    manager.set_secure_mode(true);
    manager.set_offer_save(true);
    const Outcome o = fetch(manager, s.url);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(o.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(o.stop_timer, 1);
    QCOMPARE(o.ssl_fail, 1);
    QCOMPARE(o.ssl_error, 0);
    QVERIFY(!manager.is_ssl_accepted());
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail")));
    QVERIFY(log.lines_starting(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors")).isEmpty());

    // The maker's devices still pass: that rule asks nobody.
    NetworkAccessManager device;
    device.set_secure_mode(true);
    Served maker = serve(cert(QStringLiteral("maker")));
    QCOMPARE(fetch(device, maker.url).error, QNetworkReply::NoError);
}

void tst_TlsPolicy::nullReply_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("secure mode: failure") << true;
    QTest::newRow("plain mode: refusal") << false;
}

void tst_TlsPolicy::nullReply()
{
    QFETCH(bool, secure);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    NetworkAccessManager manager;
    manager.set_secure_mode(secure);
    manager.set_ssl_accepted(true);
    manager.set_registered_certificate(NetworkAccessManager::certificate_identity(cert(QStringLiteral("maker")).certificate()));
    QSignalSpy error_spy(&manager, &NetworkAccessManager::ssl_error);
    QSignalSpy fail_spy(&manager, &NetworkAccessManager::ssl_fail);
    QSignalSpy stop_spy(&manager, &NetworkAccessManager::stop_timer);
    const QSslCertificate any = cert(QStringLiteral("self_signed")).certificate();
    manager.sslErrors(nullptr, {QSslError(QSslError::SelfSignedCertificate, any)});
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(fail_spy.count(), secure ? 1 : 0);
    QCOMPARE(error_spy.count(), secure ? 0 : 1);
    QCOMPARE(stop_spy.count(), 0);
}

QTEST_MAIN(tst_TlsPolicy)
#include "tst_TlsPolicy.moc"
