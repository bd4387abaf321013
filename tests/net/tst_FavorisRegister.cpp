/*
 * Runs FavorisRegister against local fixture servers and checks what it sends, what it asks the
 * user and what it stores. get_favorite_informations posts systemversion and then, unless the
 * reply or the known login and password make it needless, getuserkey; the outcome leads to a name
 * prompt, an error message or nothing. A test routes the replies, starts the server, scripts the
 * prompt, starts the register and calls settle() before it looks at requests, prompts, log and
 * store. The settings store and the accepted certificates outlive a single test, so init() clears
 * both. Link building, form bodies and manual favourites are tested without a server.
 */
#include "app/FavorisEntry.h"
#include "app/Settings.h"
#include "net/AcceptedCertificates.h"
#include "net/FavorisRegister.h"
#include "net/NetworkAccessManager.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Both forms go to this one path; the zectrl field in the body tells them apart.
const QString kApi = QStringLiteral("/cgi-bin/zeapictrl");
// Served as text/html with status 404, in contrast to the JSON replies of the other cases.
const QByteArray kNotFoundPage = "<html><body><h1>404 - Not Found</h1></body></html>";

// Opens the store beneath Settings, to empty it and to see the values as they are really written.
// It returns a pointer because a QSettings cannot be copied.
std::unique_ptr<QSettings> raw_store()
{
    return std::make_unique<QSettings>(QStringLiteral("config"), QStringLiteral("ZeApp"));
}

// Every favourite of the current set, in the store's order.
QList<FavorisEntry> stored()
{
    Settings settings;
    QList<FavorisEntry> out;
    for (const QString& key : settings.get_favoris_list())
        out.append(settings.get_favoris(key));
    return out;
}

// The zectrl command of each request the server received.
QStringList commands(const FixtureServer& server)
{
    QStringList out;
    // The body is a form, which has the syntax of a URL query, so QUrlQuery can read it. The list
    // keeps the order of server.requests(), and repeats stay visible.
    for (const RecordedRequest& r : server.requests())
        out << QUrlQuery(QString::fromLatin1(r.body)).queryItemValue(QStringLiteral("zectrl"));
    return out;
}

// Answers the two forms by their command: one reply list per command, the last one repeating.
void route_api(FixtureServer& server, const QList<FixtureReply>& version, const QList<FixtureReply>& userkey)
{
    // The handler runs long after this function has returned, so the counters live in a shared
    // pointer that the lambda copies. They are kept per command, so a systemversion request does
    // not use up a getuserkey reply.
    auto counters = std::make_shared<QHash<QString, int>>();
    server.route_handler(QStringLiteral("POST"), kApi, [=](const RecordedRequest& r) {
        const QString command = QUrlQuery(QString::fromLatin1(r.body)).queryItemValue(QStringLiteral("zectrl"));
        // A command other than systemversion gets the userkey list.
        const QList<FixtureReply>& list = command == QLatin1String("systemversion") ? version : userkey;
        // An empty list has no last reply to repeat; without this check the index below would be
        // -1.
        if (list.isEmpty())
            return FixtureReply::status_only(400);
        const int n = (*counters)[command]++;
        // With three replies the requests 1, 2, 3 and 4 get the indexes 0, 1, 2 and 2, so a list
        // of one answers the same way for ever.
        return list.at(qMin(n, int(list.size()) - 1));
    });
}

// Lets the register run until no request of it is left in flight.
bool settle(FavorisRegister& reg)
{
    // The register holds a NetworkAccessManager as a child while a request runs, and qWaitFor
    // processes events until none is left. A moment without one ends the wait, so a follow-up
    // request must be created before the previous manager is gone. After 10 seconds it gives up
    // and returns false, which the callers turn into a failure.
    return QTest::qWaitFor([&] { return reg.findChildren<NetworkAccessManager*>().isEmpty(); }, 10000);
}

} // namespace

class tst_FavorisRegister : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void serverUrl_data();
    void serverUrl();
    void requestBodies_data();
    void requestBodies();
    void registration_data();
    void registration();
    void notFoundIsRepeatedThreeTimesThenReported();
    void notFoundThenKeyRegisters();
    void requestFormAndSecretsOutOfTheLog();
    void proposalFromKnownUserKey_data();
    void proposalFromKnownUserKey();
    void refusedCertificateFailsTheRequest();
    void redirectsAreRefused_data();
    void redirectsAreRefused();
    void manualFavourite_data();
    void manualFavourite();
};

void tst_FavorisRegister::init()
{
    auto s = raw_store();
    s->clear();
    s->sync();
    // Certificates are accepted for the whole process, so one added by an earlier test would let a
    // later TLS case pass by accident.
    AcceptedCertificates::clear_for_tests();
}

void tst_FavorisRegister::serverUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("url");

    // The address ends in "80" but not in ":80", so the port is still added. The colon is part of
    // what is compared.
    QTest::newRow("port digits inside the host are kept")
        << "http" << "192.168.1.80" << "80" << "http://192.168.1.80:80";
    QTest::newRow("other port appended") << "https" << "192.168.1.10" << "443" << "https://192.168.1.10:443";
    QTest::newRow("digits in a host name") << "https" << "srv80.example" << "80" << "https://srv80.example:80";
    QTest::newRow("host already ending with that port") << "https" << "192.168.1.80:80" << "80"
                                                        << "https://192.168.1.80:80";
    QTest::newRow("named host already ending with that port")
        << "https" << "site.example:8443" << "8443" << "https://site.example:8443";
    QTest::newRow("bracketed address with that port") << "https" << "[::1]:8443" << "8443" << "https://[::1]:8443";
    // "1443" ends in "443", yet ":1443" is not ":443", so the text is taken as a host without that
    // port and the port is appended.
    QTest::newRow("host ending with a longer number") << "https" << "10.0.0.1:1443" << "443"
                                                      << "https://10.0.0.1:1443:443";
    // An empty port adds no colon either.
    QTest::newRow("empty port") << "https" << "server" << "" << "https://server";
}

void tst_FavorisRegister::serverUrl()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, url);
    QCOMPARE(FavorisRegister::build_server_url(scheme, host, port), url);
    // The constructor must arrive at the same address as the static function, because requests and
    // stored links are based on it.
    QCOMPARE(FavorisRegister(scheme, host, port, "k", "", "", "").get_server_url(), url);
    // host_of gives back what follows "://", port included; this is the form stored as the address
    // and proposed as a name.
    QCOMPARE(FavorisRegister::host_of(url), url.mid(url.indexOf(QLatin1String("://")) + 3));
}

void tst_FavorisRegister::requestBodies_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("vpn");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("userkey");

    // An empty domain leaves the zevpndomain field out altogether; it is not sent with an empty
    // value.
    QTest::newRow("without domain") << "a1b2" << "" << QByteArray("key=a1b2&zectrl=systemversion")
                                    << QByteArray("key=a1b2&zectrl=getuserkey");
    QTest::newRow("with domain") << "a1b2" << "site.vpn.example"
                                 << QByteArray("key=a1b2&zectrl=systemversion&zevpndomain=site.vpn.example")
                                 << QByteArray("key=a1b2&zectrl=getuserkey&zevpndomain=site.vpn.example");
    // A value cannot bring a field of its own into the form.
    QTest::newRow("separators in values are encoded")
        << "k&zectrl=x" << "d=1&e" << QByteArray("key=k%26zectrl%3Dx&zectrl=systemversion&zevpndomain=d%3D1%26e")
        << QByteArray("key=k%26zectrl%3Dx&zectrl=getuserkey&zevpndomain=d%3D1%26e");
}

void tst_FavorisRegister::requestBodies()
{
    QFETCH(QString, key);
    QFETCH(QString, vpn);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, userkey);
    QCOMPARE(FavorisRegister::system_version_body(key, vpn), version);
    QCOMPARE(FavorisRegister::user_key_body(key, vpn), userkey);
}

void tst_FavorisRegister::registration_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QList<FixtureReply>>("version");
    QTest::addColumn<QList<FixtureReply>>("userkey");
    QTest::addColumn<bool>("name_accepted");
    QTest::addColumn<QStringList>("commands");
    // Tells whether the name prompt is expected. It can be true while nothing is stored, as in the
    // last row, where the user cancels.
    QTest::addColumn<bool>("asked");
    // Expected favourite (none when stored_login is null); "@" stands for the server URL.
    QTest::addColumn<QString>("stored_login");
    QTest::addColumn<QString>("stored_url");
    QTest::addColumn<QString>("stored_password");

    // The usual replies, shared by many rows; a row that tests a special case swaps in its own
    // list for one of the two commands.
    const QList<FixtureReply> version = {FixtureReply::json(R"({"systemversion":"5.2.1","systemos":"Debian"})")};
    const QList<FixtureReply> key = {FixtureReply::json(R"({"userkey":"UK0123456789abcdef","userlogin":"jdupont"})")};
    const QStringList both{"systemversion", "getuserkey"};

    QTest::newRow("user key and login") << "" << "" << version << key << true << both << true << "jdupont"
                                        << "@/index.php?key=UK0123456789abcdef" << "";
    // An error reply still leads to a proposal, with an empty login and the plain start page. The
    // empty string in stored_login is not null, so a stored favourite is expected.
    QTest::newRow("platform error gives the start page")
        << "" << "" << version << QList<FixtureReply>{FixtureReply::json(R"({"brivane_err":"auth failure"})")}
        << true << both << true << "" << "@/index.php" << "";
    // A key without its login is not enough, so the user is not asked. The null strings mean that
    // no favourite may exist afterwards.
    QTest::newRow("user key without login proposes nothing")
        << "" << "" << version << QList<FixtureReply>{FixtureReply::json(R"({"userkey":"UK0123456789abcdef"})")}
        << true << both << false << QString() << QString() << QString();
    QTest::newRow("empty reply proposes nothing")
        << "" << "" << version << QList<FixtureReply>{FixtureReply::json("")} << true << both << false << QString()
        << QString() << QString();
    // With both values known the chain ends after systemversion. The favourite then keeps login
    // and password and has no connection address.
    QTest::newRow("login and password known: no user key asked")
        << "admin" << "s3cr3t!" << version << key << true << QStringList{"systemversion"} << true << "admin" << ""
        << "s3cr3t!";
    // A login alone does not shorten the chain, and the login from the reply, jdupont, replaces
    // the admin that was passed in.
    QTest::newRow("login without password asks the user key")
        << "admin" << "" << version << key << true << both << true << "jdupont"
        << "@/index.php?key=UK0123456789abcdef" << "";
    // A domain name together with www-index "1" ends the chain after the first reply. The
    // favourite is stored with the address and name alone.
    QTest::newRow("hub with domain and index")
        << "" << ""
        << QList<FixtureReply>{FixtureReply::json(R"({"zevpndomainname":"hub.vpn.example","www-index":"1"})")} << key
        << true << QStringList{"systemversion"} << true << "" << "" << "";
    // The same domain without www-index does not count as a hub, so the second request follows as
    // usual.
    QTest::newRow("domain without index asks the user key")
        << "" << "" << QList<FixtureReply>{FixtureReply::json(R"({"zevpndomainname":"hub.vpn.example"})")} << key
        << true << both << true << "jdupont" << "@/index.php?key=UK0123456789abcdef" << "";
    // The version reply is not a condition for the key request; a 503 there changes nothing in the
    // result.
    QTest::newRow("failed version request still asks the user key")
        << "" << "" << QList<FixtureReply>{FixtureReply::status_only(503)} << key << true << both << true
        << "jdupont" << "@/index.php?key=UK0123456789abcdef" << "";
    // The body decides here and not the status: a 500 that carries a key and a login is used like
    // a normal reply.
    QTest::newRow("error status with a user key still counts")
        << "" << "" << version
        << QList<FixtureReply>{FixtureReply::json(R"({"userkey":"UK0123456789abcdef","userlogin":"jdupont"})", 500)}
        << true << both << true << "jdupont" << "@/index.php?key=UK0123456789abcdef" << "";
    QTest::newRow("name refused stores nothing")
        << "" << "" << version << key << false << both << true << QString() << QString() << QString();
}

void tst_FavorisRegister::registration()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QList<FixtureReply>, version);
    QFETCH(QList<FixtureReply>, userkey);
    QFETCH(bool, name_accepted);
    QFETCH(QStringList, commands);
    QFETCH(bool, asked);
    QFETCH(QString, stored_login);
    QFETCH(QString, stored_url);
    QFETCH(QString, stored_password);

    FixtureServer server;
    route_api(server, version, userkey);
    QVERIFY(server.start());
    const QString port = QString::number(server.port());
    const QString server_url = QStringLiteral("http://127.0.0.1:") + port;
    const QString host = QStringLiteral("127.0.0.1:") + port;

    // Scripted before the register starts, because the prompt comes up while settle() is
    // processing events.
    ScriptedPrompt prompt;
    if (name_accepted)
        prompt.answer_text(QStringLiteral("Site principal"));
    else
        prompt.cancel();

    // In this constructor the two last arguments are login and password. The empty one before them
    // is the VPN domain.
    FavorisRegister reg(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, QStringLiteral("SESSION42"),
                        QString(), login, password);
    // The spy must exist before the run, or a signal emitted early would be missed.
    QSignalSpy reloads(&reg, &FavorisRegister::reload_favoris);
    reg.get_favorite_informations();
    QVERIFY(settle(reg));

    // The leading :: is needed because the fetched column commands hides the function of the same
    // name.
    QCOMPARE(::commands(server), commands);
    // The session key has to be in both forms, not just in the first one.
    for (const RecordedRequest& r : server.requests())
        QCOMPARE(QUrlQuery(QString::fromLatin1(r.body)).queryItemValue(QStringLiteral("key")), QStringLiteral("SESSION42"));

    QCOMPARE(prompt.count(), asked ? 1 : 0);
    if (asked) {
        const PromptRecord q = prompt.last();
        QCOMPARE(q.kind, PromptRecord::Input);
        QCOMPARE(q.input.title, QStringLiteral("Nouvelle connexion."));
        QCOMPARE(q.input.label, QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
        // The proposed name is the host with its port, since no label was given to the register.
        QCOMPARE(q.input.text, host);
    }
    QVERIFY(prompt.mismatches().isEmpty());

    const QList<FavorisEntry> favourites = stored();
    // Tests for null and not for empty: the rows with "" expect a favourite whose login is empty.
    if (stored_login.isNull()) {
        QVERIFY(favourites.isEmpty());
        QCOMPARE(reloads.count(), 0);
        return;
    }
    QCOMPARE(favourites.size(), 1);
    const FavorisEntry& f = favourites.first();
    QCOMPARE(f.label, QStringLiteral("Site principal"));
    QCOMPARE(f.address, host);
    QCOMPARE(f.login, stored_login);
    QCOMPARE(f.connection_url, QString(stored_url).replace(QLatin1Char('@'), server_url));
    QCOMPARE(f.password, stored_password);
    QCOMPARE(reloads.count(), 1);
    // Passwords and user keys never sit in the store as typed.
    const auto s = raw_store();
    for (const QString& k : s->allKeys()) {
        const QString value = s->value(k).toString();
        QVERIFY2(!value.contains(QLatin1String("UK0123456789abcdef")), qPrintable(k));
        // The first half matters because a string always contains the empty string; without it the
        // rows that have no password would fail.
        QVERIFY2(password.isEmpty() || !value.contains(password), qPrintable(k));
    }
}

void tst_FavorisRegister::notFoundIsRepeatedThreeTimesThenReported()
{
    FixtureServer server;
    // One reply in the list means that getuserkey is answered with 404 however often it is sent.
    route_api(server, {FixtureReply::json(R"({"systemversion":"5"})")},
              {FixtureReply::text(kNotFoundPage, 404, "text/html")});
    QVERIFY(server.start());
    ScriptedPrompt prompt;
    LogCapture log;
    FavorisRegister reg(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                        QStringLiteral("K"), QString(), QString(), QString());
    QSignalSpy reloads(&reg, &FavorisRegister::reload_favoris);
    reg.get_favorite_informations();
    QVERIFY(settle(reg));

    // One systemversion, then the first getuserkey and its three repeats, which makes five
    // requests in all.
    QCOMPARE(commands(server), (QStringList{"systemversion", "getuserkey", "getuserkey", "getuserkey", "getuserkey"}));
    QCOMPARE(prompt.count(), 1);
    // A message and not an input box: the user is told about the failure and no name is asked.
    QCOMPARE(prompt.last().kind, PromptRecord::Message);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Nouvelle connexion."));
    QVERIFY(prompt.last().message.text.contains(QStringLiteral("n'a pas pu être enregistré")));
    // One error line for four failed attempts, so the repeats are not logged as errors of their
    // own.
    QCOMPARE(log.lines_starting(QStringLiteral("[ERROR] Favoris Register :: getuserkey :: 404")).size(), 1);
    QVERIFY(stored().isEmpty());
    QCOMPARE(reloads.count(), 0);
    // Nothing more is sent afterwards.
    QTest::qWait(50);
    QCOMPARE(server.request_count(), 5);
}

void tst_FavorisRegister::notFoundThenKeyRegisters()
{
    FixtureServer server;
    // The third getuserkey gets the key, so two of the three possible repeats are used.
    route_api(server, {FixtureReply::json(R"({"systemversion":"5"})")},
              {FixtureReply::text(kNotFoundPage, 404, "text/html"), FixtureReply::text(kNotFoundPage, 404, "text/html"),
               FixtureReply::json(R"({"userkey":"UKabcdef0123456789","userlogin":"op1"})")});
    QVERIFY(server.start());
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Poste 1"));
    FavorisRegister reg(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                        QStringLiteral("K"), QString(), QString(), QString());
    reg.get_favorite_informations();
    QVERIFY(settle(reg));
    QCOMPARE(commands(server), (QStringList{"systemversion", "getuserkey", "getuserkey", "getuserkey"}));
    QCOMPARE(prompt.count(), 1);
    // The single prompt is the name input, so the two earlier 404 replies stayed invisible to the
    // user.
    QCOMPARE(prompt.last().kind, PromptRecord::Input);
    const QList<FavorisEntry> favourites = stored();
    QCOMPARE(favourites.size(), 1);
    QCOMPARE(favourites.first().login, QStringLiteral("op1"));
    QVERIFY(favourites.first().connection_url.endsWith(QLatin1String("/index.php?key=UKabcdef0123456789")));
}

void tst_FavorisRegister::requestFormAndSecretsOutOfTheLog()
{
    FixtureServer server;
    route_api(server, {FixtureReply::json(R"({"systemversion":"5.2.1","systemos":"Debian"})")},
              {FixtureReply::json(R"({"userkey":"UKsecretvalue00001","userlogin":"jdupont"})")});
    QVERIFY(server.start());
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Site"));
    LogCapture log;
    // Session key, user key and domain have distinctive values here, so that finding one of them
    // in the log cannot be chance.
    FavorisRegister reg(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                        QStringLiteral("SESSIONsecret0001"), QStringLiteral("vpn.example"), QString(), QString());
    reg.get_favorite_informations();
    QVERIFY(settle(reg));
    QCOMPARE(server.request_count(), 2);

    for (const RecordedRequest& r : server.requests()) {
        QCOMPARE(r.method, QByteArrayLiteral("POST"));
        // The target equals the bare path, which means the session key travels in the body and not
        // in the query of the address.
        QCOMPARE(r.target, kApi.toLatin1());
        QCOMPARE(r.header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
        // Just the beginning is compared, so what follows the prefix is free to change.
        QVERIFY(r.header("User-Agent").startsWith("BRIVANE-OSTREL-"));
        QCOMPARE(QUrlQuery(QString::fromLatin1(r.body)).queryItemValue(QStringLiteral("zevpndomain")),
                 QStringLiteral("vpn.example"));
    }
    const QString url = server.url(kApi);
    // The wording is compared literally, including the doubled spaces and the plus signs. The two
    // lines about the forms say that the parameters are masked instead of showing them.
    const QStringList expected = {
        "[INFO] Favoris Register :: Favoris informations",
        "[INFO] Favoris Register :: url :: " + url,
        "[INFO] Favoris Register :: requête systemversion (paramètres masqués)",
        "[INFO] Favoris Register :: Version + 5.2.1",
        "[INFO] Favoris Register :: OS + Debian",
        "[INFO] Favoris Register :: url + " + url,
        "[INFO] Favoris Register :: requête getuserkey (paramètres masqués)",
        "[INFO] Favoris Register :: clé utilisateur et identifiant reçus (masqués)",
        "[INFO] Favoris Register :: _url_server +  " + server.url(QString()),
    };
    // Comparing whole lists also fixes the order and the number of lines, so a new log line with
    // this prefix has to be added above.
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] Favoris Register ::")), expected);
    QVERIFY(!log.any_contains(QStringLiteral("UKsecretvalue00001")));
    QVERIFY(!log.any_contains(QStringLiteral("SESSIONsecret0001")));
    // The VPN domain is kept out of the log like the two keys.
    QVERIFY(!log.any_contains(QStringLiteral("vpn.example")));
}

void tst_FavorisRegister::proposalFromKnownUserKey_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("user_key");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QString>("url");

    QTest::newRow("label proposed") << "Entrepôt" << "UKknown" << "Entrepôt"
                                    << "https://127.0.0.9:8443/index.php?key=UKknown";
    // An empty label makes the register fall back to the host with its port.
    QTest::newRow("host proposed without label") << "" << "UKknown" << "127.0.0.9:8443"
                                                 << "https://127.0.0.9:8443/index.php?key=UKknown";
    // Without a user key there is nothing to build a link from. The favourite is stored all the
    // same, with an empty connection address.
    QTest::newRow("no user key, no address") << "Entrepôt" << "" << "Entrepôt" << "";
}

void tst_FavorisRegister::proposalFromKnownUserKey()
{
    QFETCH(QString, label);
    QFETCH(QString, user_key);
    QFETCH(QString, proposal);
    QFETCH(QString, url);

    // Nothing is sent for this proposal.
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Nom choisi"));
    // This constructor takes eight arguments: after the domain come user key, label and login,
    // where the other one has login and password. With seven arguments the same positions would
    // mean something else.
    FavorisRegister reg(QStringLiteral("https"), QStringLiteral("127.0.0.9"), QStringLiteral("8443"),
                        QStringLiteral("SESSION"), QString(), user_key, label, QStringLiteral("op2"));
    QSignalSpy reloads(&reg, &FavorisRegister::reload_favoris);
    reg.propose_favorite(QString(), QString());
    // Looks for request managers at once, without settle(), because propose_favorite must not have
    // started a request.
    QVERIFY(reg.findChildren<NetworkAccessManager*>().isEmpty());
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().input.text, proposal);
    QCOMPARE(reloads.count(), 1);
    const QList<FavorisEntry> favourites = stored();
    QCOMPARE(favourites.size(), 1);
    // The stored label is the user's answer; the proposal from the row serves as the initial text
    // of the prompt.
    QCOMPARE(favourites.first().label, QStringLiteral("Nom choisi"));
    QCOMPARE(favourites.first().address, QStringLiteral("127.0.0.9:8443"));
    QCOMPARE(favourites.first().login, QStringLiteral("op2"));
    QCOMPARE(favourites.first().connection_url, url);
    QCOMPARE(favourites.first().password, QString());
}

void tst_FavorisRegister::refusedCertificateFailsTheRequest()
{
    const TestCert& cert = TestCerts::instance().self_signed();
    QVERIFY(cert.is_valid());
    // The certificate is self-signed, so no authority vouches for it and the normal TLS check
    // rejects it.
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    route_api(server, {FixtureReply::json(R"({"systemversion":"5"})")},
              {FixtureReply::json(R"({"userkey":"UKtls","userlogin":"tls"})")});
    QVERIFY(server.start());
    const QString port = QString::number(server.port());

    {
        // The inner scope ends the first register and its prompt before the second pair is created
        // on the same server.
        ScriptedPrompt prompt;
        FavorisRegister reg(QStringLiteral("https"), QStringLiteral("127.0.0.1"), port, QStringLiteral("K"),
                            QString(), QString(), QString());
        reg.get_favorite_informations();
        QVERIFY(settle(reg));
        // The handshake fails before any form is sent, so the server records no request. The
        // session key therefore does not leave the program.
        QCOMPARE(server.request_count(), 0);
        // A refused certificate brings up neither a name input nor an error message, unlike a
        // repeated 404.
        QCOMPARE(prompt.count(), 0);
        QVERIFY(stored().isEmpty());
    }

    // Accepted by the user earlier in this run: it passes.
    AcceptedCertificates::add(cert.sha256());
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("TLS"));
    FavorisRegister reg(QStringLiteral("https"), QStringLiteral("127.0.0.1"), port, QStringLiteral("K"), QString(),
                        QString(), QString());
    reg.get_favorite_informations();
    QVERIFY(settle(reg));
    QCOMPARE(commands(server), (QStringList{"systemversion", "getuserkey"}));
    QCOMPARE(stored().size(), 1);
    QCOMPARE(stored().first().connection_url, QStringLiteral("https://127.0.0.1:") + port + "/index.php?key=UKtls");
}

void tst_FavorisRegister::redirectsAreRefused_data()
{
    // The helper supplies the rows and the int column status that the test fetches.
    FixtureReply::redirect_rows();
}

void tst_FavorisRegister::redirectsAreRefused()
{
    QFETCH(int, status);
    // Another host that would hand out a user key.
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    elsewhere.route(QStringLiteral("*"), kApi, FixtureReply::json(R"({"userkey":"UKELSEWHERE0123456","userlogin":"intrus"})"));
    QVERIFY(elsewhere.start());
    FixtureServer server;
    // The redirect's own body carries a key too: it is no answer of this server.
    const FixtureReply redirect =
        FixtureReply::redirect(status, elsewhere.url(kApi), R"({"userkey":"UKREDIRECT01234567","userlogin":"intrus"})");
    // Both commands are redirected, so the refusal is tested for the version and for the user key.
    route_api(server, {redirect}, {redirect});
    QVERIFY(server.start());

    LogCapture log;
    ScriptedPrompt prompt;
    // An answer is prepared although no prompt is expected: if a redirect were followed, the
    // favourite would be stored and the checks below would fail.
    prompt.answer_text(QStringLiteral("Ailleurs"));
    FavorisRegister reg(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                        QStringLiteral("SESSION42"), QString(), QString(), QString());
    QSignalSpy reloads(&reg, &FavorisRegister::reload_favoris);
    reg.get_favorite_informations();
    QVERIFY(settle(reg));

    // A refused redirect does not stop the chain after systemversion, and getuserkey is sent once,
    // without the repeats a 404 gets.
    QCOMPARE(::commands(server), (QStringList{"systemversion", "getuserkey"}));
    // The other server must not see a request at all, since the form carries the session key.
    QCOMPARE(elsewhere.request_count(), 0);
    QCOMPARE(prompt.count(), 0);
    QVERIFY(stored().isEmpty());
    QCOMPARE(reloads.count(), 0);
    // Two warnings, one for each refused reply.
    QCOMPARE(log.count(QStringLiteral("[WARN] Favoris Register :: redirection refusée vers ") + elsewhere.url(QString())), 2);
}

void tst_FavorisRegister::manualFavourite_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("connection");

    // An address without a scheme gets https in front; the two rows below show that a typed scheme
    // is left alone.
    QTest::newRow("no scheme gets https") << "192.168.0.10" << "https://192.168.0.10/index.php?zeaccount64=QUJD";
    QTest::newRow("http kept") << "http://192.168.0.10:8080" << "http://192.168.0.10:8080/index.php?zeaccount64=QUJD";
    QTest::newRow("https kept") << "https://site.example" << "https://site.example/index.php?zeaccount64=QUJD";
}

void tst_FavorisRegister::manualFavourite()
{
    QFETCH(QString, url);
    QFETCH(QString, connection);
    // The default constructor is enough, because address and login are passed to the call itself.
    FavorisRegister reg;
    QSignalSpy reloads(&reg, &FavorisRegister::reload_favoris);
    // The link part is handed over ready made and put behind the address unchanged. No request is
    // involved, so the result can be read without settle().
    QVERIFY(reg.register_manual_favorite(QStringLiteral("Manuel"), QStringLiteral("admin"), url,
                                         QStringLiteral("/index.php?zeaccount64=QUJD")));
    QCOMPARE(reloads.count(), 1);
    const QList<FavorisEntry> favourites = stored();
    QCOMPARE(favourites.size(), 1);
    QCOMPARE(favourites.first().label, QStringLiteral("Manuel"));
    // The address keeps what was typed, even without a scheme, while the connection address below
    // has the scheme added.
    QCOMPARE(favourites.first().address, url);
    QCOMPARE(favourites.first().login, QStringLiteral("admin"));
    QCOMPARE(favourites.first().connection_url, connection);
    QCOMPARE(favourites.first().password, QString());
}

// The macro creates the application object on which the event processing in settle() depends. The
// moc file is included after it because the class with Q_OBJECT is declared in a source file and
// not in a header.
QTEST_MAIN(tst_FavorisRegister)
#include "tst_FavorisRegister.moc"
