/*
 * Drives a browser window against a local fixture server and reads the result from two places: the
 * favourites held by Settings and the requests the server recorded. serve() sets the routes first,
 * open_page() then waits until the view's session is ready, and only after that is
 * check_register_favorite() called. The registration runs asynchronously, so the tests poll for
 * its outcome instead of reading it straight after the call. favourites() and api_calls() flatten
 * entries and requests into plain values, which lets one data row state both the stored favourite
 * and the exact sequence of server calls.
 */
#include "WebFixture.h"

#include "app/FavorisEntry.h"
#include "app/Settings.h"
#include "net/FavorisRegister.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QDir>

using namespace web_fixture;

// "Enregistrer en favoris" on a server tab: the page's login data decide
// how the server is asked, the favourite is stored with what the server
// gives, and the answer that comes after a change of tab still registers
// the tab that asked.
class tst_MainWindowFavorite : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void registersTheServer_data();
    void registersTheServer();
    void answerAfterATabChangeRegistersTheAskingTab();
    void answerForAClosedTabIsDropped();

private:
    // A platform server answering the favourite requests.
    static void serve(FixtureServer& server, const QString& session, const QString& userjsondata,
                      const QString& session_extra = QString());
    static WebView* open_page(Window& w, FixtureServer& server);
    static QStringList favourites();
    static QList<QByteArray> api_calls(const FixtureServer& server);
};

namespace {
// The tests search the captured log for both values, so they have to be strings that could not
// turn up there by chance.
const QString kSession = QStringLiteral("Fv8Rt3Lw6Xq1Mn94");
const QString kUserKey = QStringLiteral("UK7f3a90c2e1b4d85");
} // namespace

void tst_MainWindowFavorite::init()
{
    reset_state();
    start_capture();
    // Nothing in these tests creates this directory, so no external configuration file can be
    // found there.
    Http_singleton::instance()->set_external_path(test_tmp() + QStringLiteral("/no-site/"));
}

void tst_MainWindowFavorite::cleanup()
{
    Http_singleton::instance()->set_external_path(QString());
    // Runs pending deleteLater() calls now, while the capture is still on, so that no object of
    // one data row lives on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop_capture();
}

void tst_MainWindowFavorite::serve(FixtureServer& server, const QString& session, const QString& userjsondata,
                                   const QString& session_extra)
{
    Page page;
    // session_extra is pasted as it is before the closing brace, so it must be empty or begin with
    // a comma, as the "session_auto_key" row does.
    page.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"%2})").arg(session, session_extra);
    page.userjsondata = userjsondata;
    server.route("GET", "/index.php", page.reply());
    // The command is recognised by a substring of the body. A command that is not expected gets a
    // 400, and api_calls() later shows its body.
    server.route_handler("POST", "/cgi-bin/zeapictrl", [](const RecordedRequest& r) {
        if (r.body.contains("zectrl=systemversion"))
            return FixtureReply::json(R"({"systemversion":"5.4.2","systemos":"Debian"})");
        if (r.body.contains("zectrl=getuserkey"))
            return FixtureReply::json(QStringLiteral(R"({"userkey":"%1","userlogin":"op"})").arg(kUserKey).toUtf8());
        return FixtureReply::text("unknown", 400);
    });
}

WebView* tst_MainWindowFavorite::open_page(Window& w, FixtureServer& server)
{
    // The page is opened with key=1, while the expected connection URLs carry kUserKey or AK55: a
    // favourite that merely copied the page's address would fail the comparison.
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    // QVERIFY cannot be used in a function that returns a value, so failure is reported as a null
    // view and each caller checks it.
    if (!view || !QTest::qWaitFor([view] { return view->is_session_ready(); }, 20000))
        return nullptr;
    return view;
}

QStringList tst_MainWindowFavorite::favourites()
{
    QStringList out;
    Settings settings;
    for (const QString& key : settings.get_favoris_list()) {
        const FavorisEntry e = settings.get_favoris(key);
        // The fields are joined as label|address|login|connection URL|password. The password is
        // reduced to "pw" when there is one, so a row such as "Portail|@|garde||pw" means an empty
        // connection URL and some password.
        out << e.label + QLatin1Char('|') + e.address + QLatin1Char('|') + e.login + QLatin1Char('|')
                + e.connection_url + QLatin1Char('|') + (e.password.isEmpty() ? QString() : QStringLiteral("pw"));
    }
    return out;
}

QList<QByteArray> tst_MainWindowFavorite::api_calls(const FixtureServer& server)
{
    QList<QByteArray> out;
    for (const RecordedRequest& r : server.requests()) {
        if (r.path != QLatin1String("/cgi-bin/zeapictrl"))
            continue;
        // Requests keep their order of arrival. A body with neither command is kept whole, so a
        // failed comparison prints what was really sent.
        out << (r.body.contains("zectrl=systemversion") ? QByteArray("systemversion")
                : r.body.contains("zectrl=getuserkey")  ? QByteArray("getuserkey")
                                                         : r.body);
    }
    return out;
}

void tst_MainWindowFavorite::registersTheServer_data()
{
    QTest::addColumn<QString>("userjsondata");  // null: the page has none
    QTest::addColumn<QString>("session_extra");
    QTest::addColumn<QList<QByteArray>>("calls");
    QTest::addColumn<QString>("stored");  // "@" is the server's host:port, "#" its address

    const QList<QByteArray> both{"systemversion", "getuserkey"};
    QTest::newRow("no login data: the server's user key")
        << QString() << QString() << both << "Portail|@|op|#/index.php?key=" + kUserKey + "|";
    QTest::newRow("not JSON: the server's user key")
        << "pas du json" << QString() << both << "Portail|@|op|#/index.php?key=" + kUserKey + "|";
    // With both login and password in the page no user key is requested, and the favourite has
    // credentials in place of a connection URL.
    QTest::newRow("login and password of the page")
        << R"({"user_login":"garde","user_pass64":"c2VjcmV0"})" << QString()
        << QList<QByteArray>{"systemversion"} << "Portail|@|garde||pw";
    // A login alone is not enough: "garde" is dropped and the stored login is "op", the one given
    // by the session and by the user key reply.
    QTest::newRow("login without password: the server's user key")
        << R"({"user_login":"garde"})" << QString() << both << "Portail|@|op|#/index.php?key=" + kUserKey + "|";
    // The key comes with the session itself, so no request at all goes to the server and AK55 ends
    // up in the connection URL.
    QTest::newRow("session auto key: proposed at once")
        << QString() << R"(,"session_auto_key":"AK55","server_hostname":"nvr-portail")" << QList<QByteArray>{}
        << "Portail|@|op|#/index.php?key=AK55|";
}

void tst_MainWindowFavorite::registersTheServer()
{
    QFETCH(QString, userjsondata);
    QFETCH(QString, session_extra);
    QFETCH(QList<QByteArray>, calls);
    QFETCH(QString, stored);
    // Declared before the window so that it is destroyed after it: the page never loses its server
    // while it is still open.
    FixtureServer server;
    serve(server, kSession, userjsondata, session_extra);
    QVERIFY(server.start());
    Window w;
    QVERIFY(open_page(w, server));
    // Shows that the store starts empty, so the entry awaited below can only come from this
    // registration.
    QVERIFY(favourites().isEmpty());
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Portail"));
    w.window->check_register_favorite();  // no PIN configured
    QTRY_COMPARE_WITH_TIMEOUT(favourites().size(), 1, 20000);
    const QString host = server.host() + QLatin1Char(':') + QString::number(server.port());
    // The port is known only at run time, hence the placeholders. For
    // "Portail|@|op|#/index.php?key=AK55|", "@" becomes host:port and "#" the server's full
    // address.
    QCOMPARE(favourites().first(),
             QString(stored).replace(QLatin1Char('@'), host).replace(QLatin1Char('#'), server.url(QString())));
    QCOMPARE(api_calls(server), calls);
    QCOMPARE(prompt.last().kind, PromptRecord::Input);
    QCOMPARE(prompt.last().input.label, QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
    // The password and keys are not written to the log.
    const QString log = logged().join(QLatin1Char('\n'));
    QVERIFY(!log.contains(QLatin1String("c2VjcmV0")));
    QVERIFY(!log.contains(kUserKey));
    QVERIFY(!log.contains(kSession));
    // Done, the registration goes.
    QTRY_VERIFY_WITH_TIMEOUT(w.window->findChildren<FavorisRegister*>().isEmpty(), 20000);
}

void tst_MainWindowFavorite::answerAfterATabChangeRegistersTheAskingTab()
{
    // Two loopback addresses make the stored address tell which tab was registered, whatever the
    // ports are.
    FixtureServer asking(FixtureServer::Options::on(QStringLiteral("127.0.0.1")));
    FixtureServer other(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    serve(asking, kSession, QString());
    serve(other, QStringLiteral("Ot2Hr5Ee8Rs1Ss4W"), QString());
    QVERIFY(asking.start());
    QVERIFY(other.start());
    Window w;
    WebView* first = open_page(w, asking);
    WebView* second = open_page(w, other);
    QVERIFY(first && second);
    w.tabs()->setCurrentWidget(first);
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Premier"));
    w.window->check_register_favorite();
    // The page answers later: by then the other tab is current.
    w.tabs()->setCurrentWidget(second);
    QTRY_COMPARE_WITH_TIMEOUT(favourites().size(), 1, 20000);
    QVERIFY(favourites().first().startsWith(QStringLiteral("Premier|127.0.0.1:")));
    QCOMPARE(api_calls(asking), (QList<QByteArray>{"systemversion", "getuserkey"}));
    QVERIFY(api_calls(other).isEmpty());
}

void tst_MainWindowFavorite::answerForAClosedTabIsDropped()
{
    FixtureServer server;
    serve(server, kSession, QString());
    QVERIFY(server.start());
    Window w;
    WebView* view = open_page(w, server);
    QVERIFY(view);
    // No answer is scripted because no question may appear; the count is checked at the end.
    ScriptedPrompt prompt;
    w.window->check_register_favorite();
    // The tab goes before its page answers.
    w.tabs()->closeTab(w.tabs()->indexOf(view));
    // Carries out any deletion that closing the tab has only scheduled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The engine answers as it takes the page down: the answer is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(
        count_containing(QStringLiteral("[INFO] Main Window :: register favorite :: onglet fermé, réponse ignorée")), 1,
        20000);
    // These absences mean something only after the wait above: once the dropped answer is logged,
    // the registration has had its chance to go on.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: ip value")), 0);
    QVERIFY(api_calls(server).isEmpty());
    QCOMPARE(prompt.count(), 0);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_MainWindowFavorite>(argc, argv);
}

#include "tst_MainWindowFavorite.moc"
