#include "WebFixture.h"

#include "app/Http_singleton.h"
#include "browser/TabWidget.h"
#include "browser/WebPopupWindow.h"
#include "browser/WebView.h"
#include "support/FixtureServer.h"

#include <QWebChannel>
#include <QWebEngineProfile>

using namespace web_fixture;

// The web view against a loopback server whose pages are made like the
// platform's: the session variables read after each load, the page bridge's
// origin rule, plugin unloading on real page changes, the middle-click
// redirect, the update check after a login and what reaches the log.
class tst_WebView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sessionAddressRule_data();
    void sessionAddressRule();
    void sessionPortRule_data();
    void sessionPortRule();
    void redirectAddress_data();
    void redirectAddress();

    void pageSessionIsRead_data();
    void pageSessionIsRead();
    void sessionReadyFiresOnce();
    void appControlAndWorkspaces_data();
    void appControlAndWorkspaces();
    void hashNavigationKeepsPlugins();
    void middleClickTabRedirectsFirstAddress_data();
    void middleClickTabRedirectsFirstAddress();
    void updateCheckAfterLogin_data();
    void updateCheckAfterLogin();
    void updateCheckOnlyForTheTabsServer_data();
    void updateCheckOnlyForTheTabsServer();
    void bridgeHearsOnlyItsServer_data();
    void bridgeHearsOnlyItsServer();
    void pageOpenedTabSharesProfileAndAgent_data();
    void pageOpenedTabSharesProfileAndAgent();
    void tabsShareNoCookies();
    void noSecretsInLog();

private:
    FixtureServer server;
};

void tst_WebView::init()
{
    reset_state();
    server.clear_routes();
    server.clear_requests();
    if (!server.is_running())
        QVERIFY(server.start());
    start_capture();
}

void tst_WebView::cleanup()
{
    stop_capture();
    reset_state();
}

// ------------------------------------------------------------ rules

void tst_WebView::sessionAddressRule_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("page names the host") << "127.0.0.1" << "http://127.0.0.1:8080/x" << "127.0.0.1";
    QTest::newRow("page names another host") << "10.9.8.7" << "http://127.0.0.1:8080/x" << "127.0.0.1";
    QTest::newRow("page gives none") << "" << "https://127.0.0.1/" << "127.0.0.1";
    QTest::newRow("compared case-sensitively") << "LOCALHOST" << "http://localhost/" << "localhost";
    QTest::newRow("credentials stay out") << "" << "http://op:pw@127.0.0.1:81/" << "127.0.0.1";
}

void tst_WebView::sessionAddressRule()
{
    QFETCH(QString, page);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(WebView::session_server_address(page, QUrl(url)), expected);
}

void tst_WebView::sessionPortRule_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("https, none, default") << "https" << "" << "https://h/" << "443";
    QTest::newRow("https, none, explicit") << "https" << "" << "https://h:8443/" << "8443";
    QTest::newRow("http, none, default") << "http" << "" << "http://h/" << "80";
    QTest::newRow("other scheme, none") << "ftp" << "" << "ftp://h/" << "-1";
    QTest::newRow("https, page port") << "https" << "9443" << "https://h/" << "9443";
    QTest::newRow("https, page 80, default") << "https" << "80" << "https://h/" << "443";
    QTest::newRow("https, page 80, explicit") << "https" << "80" << "https://h:7443/" << "7443";
    QTest::newRow("http, page port") << "http" << "8081" << "http://h:81/" << "8081";
    QTest::newRow("http, page 443, default") << "http" << "443" << "http://h/" << "80";
    QTest::newRow("http, page 443, explicit") << "http" << "443" << "http://h:8080/" << "8080";
}

void tst_WebView::sessionPortRule()
{
    QFETCH(QString, proto);
    QFETCH(QString, page);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(WebView::session_server_port(proto, page, QUrl(url)), expected);
}

void tst_WebView::redirectAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("target");
    QTest::newRow("path alone") << "http://h/main.php" << "/main.php";
    QTest::newRow("path and query") << "http://h/main.php?section=live&cam=3" << "/main.php?section=live&cam=3";
    QTest::newRow("empty query") << "http://h/main.php?" << "/main.php";
    QTest::newRow("encoded path decoded") << "http://h/a%20b/%C3%A9.php" << QString::fromUtf8("/a b/é.php");
}

void tst_WebView::redirectAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, target);
    const QString redirect = WebView::redirect_address(QStringLiteral("https://127.0.0.1:8443"),
                                                       QStringLiteral("s1d"), QUrl(url));
    QCOMPARE(redirect, QStringLiteral("https://127.0.0.1:8443/bin/zeredirect.php?PHPSESSID=s1d&REDIRECTION=")
                           + QString::fromLatin1(target.toUtf8().toBase64()));
}

// ------------------------------------------------------------ the session after a load

void tst_WebView::pageSessionIsRead_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");  // "own": the server's port
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("autokey");
    QTest::newRow("full session")
        << R"({"sessionid":"a1b2c3d4e5f6","server_address":"127.0.0.1","server_port":"8081","server_proto":"https",)"
           R"("user_login":"operateur","server_hostname":"nvr-1","session_auto_key":"k9k9k9k9"})"
        << "a1b2c3d4e5f6" << "127.0.0.1" << "8081" << "operateur" << "nvr-1" << "k9k9k9k9";
    QTest::newRow("no variable") << QString() << "" << "127.0.0.1" << "own" << "" << "" << "";
    QTest::newRow("not JSON") << "{sessionid: oops" << "" << "127.0.0.1" << "own" << "" << "" << "";
    QTest::newRow("other host named") << R"({"sessionid":"s","server_address":"10.1.1.1","server_port":"443"})"
                                      << "s" << "127.0.0.1" << "own" << "" << "" << "";
}

void tst_WebView::pageSessionIsRead()
{
    QFETCH(QString, session);
    QFETCH(QString, id);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, login);
    QFETCH(QString, hostname);
    QFETCH(QString, autokey);
    Page page;
    page.session = session;
    server.route("GET", "/index.php", page.reply());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=ABCDEF"));
    QVERIFY(view);
    QCOMPARE(view->get_session_id(), id);
    QCOMPARE(view->get_server_address(), address);
    QCOMPARE(view->get_server_port(), port == QLatin1String("own") ? QString::number(server.port()) : port);
    QCOMPARE(view->get_server_proto(), QStringLiteral("http"));  // the page's "https" cannot change it
    QCOMPARE(view->get_user_login(), login);
    QCOMPARE(view->get_server_hostname(), hostname);
    QCOMPARE(view->get_session_auto_key(), autokey);
    QCOMPARE(view->is_session_ready(), !id.isEmpty());
}

void tst_WebView::sessionReadyFiresOnce()
{
    Page login;
    Page first;
    first.session = QStringLiteral(R"({"sessionid":"first0001"})");
    Page second;
    second.session = QStringLiteral(R"({"sessionid":"second0002"})");
    server.route("GET", "/index.php", login.reply());
    server.route("GET", "/main.php", first.reply());
    server.route("GET", "/other.php", second.reply());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QSignalSpy ready(view, &WebView::sessionReady);
    QVERIFY(!view->is_session_ready());

    QVERIFY(load_and_wait(view, QUrl(server.url("/main.php"))));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(view->get_session_id(), QStringLiteral("first0001"));
    const int before_reload = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    view->reload();
    QVERIFY(Window::wait_session_step(before_reload));
    QVERIFY(load_and_wait(view, QUrl(server.url("/other.php"))));
    QCOMPARE(view->get_session_id(), QStringLiteral("second0002"));
    QVERIFY(load_and_wait(view, QUrl(server.url("/index.php"))));
    QCOMPARE(view->get_session_id(), QString());  // rewritten at every load
    QVERIFY(view->is_session_ready());            // and never back
    QCOMPARE(ready.size(), 1);
}

void tst_WebView::appControlAndWorkspaces_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("appcontrol");
    QTest::addColumn<QString>("workspaces");
    QTest::addColumn<bool>("fromRestore");
    QTest::addColumn<bool>("autoReload");
    QTest::addColumn<int>("restores");
    QTest::addColumn<int>("nothingToLoad");
    QTest::newRow("root page, reload off, workspace")
        << "/index.php" << R"({"zepageautoreload":false})" << R"({"workspaces":[]})" << false << false << 1 << 0;
    QTest::newRow("no variables") << "/index.php" << QString() << QString() << false << true << 0 << 0;
    QTest::newRow("empty workspace text") << "/index.php" << "{}" << "" << false << true << 0 << 1;
    QTest::newRow("reload flag not a boolean")
        << "/index.php" << R"({"zepageautoreload":"no"})" << QString() << false << true << 0 << 0;
    QTest::newRow("deeper page") << "/config/page.php" << QString() << "x" << false << true << 0 << 0;
    QTest::newRow("opened by a restore") << "/index.php" << QString() << "x" << true << true << 0 << 0;
}

void tst_WebView::appControlAndWorkspaces()
{
    QFETCH(QString, path);
    QFETCH(QString, appcontrol);
    QFETCH(QString, workspaces);
    QFETCH(bool, fromRestore);
    QFETCH(bool, autoReload);
    QFETCH(int, restores);
    QFETCH(int, nothingToLoad);
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"ws000001","user_login":"op"})");
    page.appcontrol = appcontrol;
    page.workspaces = workspaces;
    server.route("GET", path, page.reply());
    Window w;
    w.window->setBrowser(server.url(), server.url(path), false, QString(), false, fromRestore);
    WebView* view = w.tabs()->get_current_webview();
    QVERIFY(view);
    QVERIFY(Window::wait_session_step(0));
    // The three scripts answer in turn; a marker script after them settles it.
    bool done = false;
    view->page()->runJavaScript(QStringLiteral("1"), [&done](const QVariant&) { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(view->is_page_auto_reload(), autoReload);
    QCOMPARE(count_containing(QStringLiteral("[INFO] UserWorkspace_utility :: restore_user_workspace")), restores);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: workspace :: no workspace to load")),
             nothingToLoad);
}

// ------------------------------------------------------------ plugins follow real page changes

void tst_WebView::hashNavigationKeepsPlugins()
{
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"h0000001"})");
    server.route("GET", "/index.php", page.reply());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=9"));
    QVERIFY(view);
    const QString unload = QStringLiteral("[INFO] Web View :: unload all plugins");

    int before = count_containing(unload);
    view->page()->runJavaScript(QStringLiteral("document.getElementById('hash').click();"));
    QTRY_COMPARE(count_containing(QStringLiteral("[INFO] Web View :: JS event, no need to reload plugin")), 1);
    QVERIFY(view->url().toString().endsWith(QLatin1Char('#')));
    QCOMPARE(count_containing(unload), before);

    // The playback page moves by itself, synchronised: its plugins stay.
    view->page()->runJavaScript(
        QStringLiteral("history.pushState(null, '', '/main.php?section=playback&cam=2&msync=1');"));
    QTRY_COMPARE(count_containing(QStringLiteral("contain /main.php?section=playback, , no need to reload plugin")),
                 1);
    QCOMPARE(count_containing(unload), before);

    // Another page, even without a load: the plugins go.
    view->page()->runJavaScript(QStringLiteral("history.pushState(null, '', '/other.php');"));
    QTRY_COMPARE(count_containing(unload), before + 1);
}

void tst_WebView::middleClickTabRedirectsFirstAddress_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("redirected");
    QTest::newRow("server page") << "/main.php?section=live&cam=4" << true;
    QTest::newRow("account page") << "/zeaccount.php?x=1" << false;
}

void tst_WebView::middleClickTabRedirectsFirstAddress()
{
    QFETCH(QString, path);
    QFETCH(bool, redirected);
    Page page;
    server.route("GET", "/main.php", page.reply());
    server.route("GET", "/zeaccount.php", page.reply());
    server.route("GET", "/bin/zeredirect.php", page.reply());
    Window w;
    WebView* view = w.tabs()->createTab(true, QStringLiteral("mc5e55i0n"), true);
    QVERIFY(view->is_need_redirect());
    QVERIFY(view->is_from_middle_mouse_button());
    QVERIFY(load_and_wait(view, QUrl(server.url(path))));
    if (redirected) {
        QTRY_VERIFY(!lines_containing(QStringLiteral("[INFO] Web View :: do_redirect :: load redirect url")).isEmpty());
        QVERIFY(server.wait_for_requests(2));
        const QList<RecordedRequest> requests = server.requests();
        auto it = std::find_if(requests.begin(), requests.end(),
                               [](const RecordedRequest& r) { return r.path == QLatin1String("/bin/zeredirect.php"); });
        QVERIFY(it != requests.end());
        QCOMPARE(it->query.queryItemValue(QStringLiteral("PHPSESSID")), QStringLiteral("mc5e55i0n"));
        QCOMPARE(QByteArray::fromBase64(it->query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
                 path.toUtf8());
        QVERIFY(!view->is_need_redirect());
    } else {
        QCOMPARE(count_containing(QStringLiteral("do_redirect :: load redirect url")), 0);
        QVERIFY(view->is_need_redirect());  // waits for an address it may redirect
    }
    QVERIFY(!view->is_from_middle_mouse_button());  // only the first load
}

// ------------------------------------------------------------ update check after a login

void tst_WebView::updateCheckAfterLogin_data()
{
    QTest::addColumn<bool>("autoupdate");
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("checks");
    QTest::newRow("nothing checked yet") << true << false << false << 1;
    QTest::newRow("--disable_autoupdate") << false << false << false << 0;
    QTest::newRow("kiosk mode") << true << true << false << 0;
    QTest::newRow("client's own check running") << true << false << true << 0;
}

void tst_WebView::updateCheckAfterLogin()
{
    QFETCH(bool, autoupdate);
    QFETCH(bool, kiosk);
    QFETCH(bool, started);
    QFETCH(int, checks);
    Http_singleton* hs = Http_singleton::instance();
    hs->set_autoupdate_enabled(autoupdate);
    hs->set_autoupdate_started(started);
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"u0000001"})");
    server.route("GET", "/index.php", page.reply());
    Window w;
    hs->set_kiosk(kiosk);
    QVERIFY(w.open(server.url(), server.url("/index.php")));
    hs->set_kiosk(false);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: check for update on :: ")
                              + server.url("/cgi-bin/zeapp")),
             checks);
    QCOMPARE(count_containing(QStringLiteral("Auto Update :: zeapps")), checks);
}

void tst_WebView::updateCheckOnlyForTheTabsServer_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a pop-up of the server's page") << "popup";
    QTest::newRow("a tab the page opened on another site") << "opened elsewhere";
    QTest::newRow("the tab's page gone to another site") << "gone elsewhere";
}

void tst_WebView::updateCheckOnlyForTheTabsServer()
{
    QFETCH(QString, where);
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"u0000002"})");
    server.route("GET", "/index.php", page.reply());
    server.route("GET", "/popup.php", page.reply());
    elsewhere.route("GET", "/index.php", page.reply());
    if (!elsewhere.start())
        QSKIP("this loopback address cannot be bound here");
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    const QString check = QStringLiteral("[INFO] Web View :: loadFinished :: check for update on :: ");
    QCOMPARE(count_containing(check), 1);
    // As when the start-up check failed: the next login may check again.
    Http_singleton::instance()->set_autoupdate_started(false);

    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    if (where == QLatin1String("popup")) {
        view->page()->runJavaScript(QStringLiteral("window.open('/popup.php', 'p', 'width=300,height=200');"));
    } else if (where == QLatin1String("opened elsewhere")) {
        view->page()->runJavaScript(QStringLiteral("window.open('%1');").arg(elsewhere.url("/index.php")));
    } else {
        view->load(QUrl(elsewhere.url("/index.php")));
    }
    QVERIFY(Window::wait_session_step(before));
    QCOMPARE(count_containing(check), 1);
    QCOMPARE(count_containing(QStringLiteral("Auto Update :: zeapps")), 1);
    for (const RecordedRequest& r : elsewhere.requests())
        QVERIFY2(r.path != QLatin1String("/cgi-bin/zeapp"), qPrintable(r.path));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<WebPopupWindow*>(top))
            delete top;
    }
}

// ------------------------------------------------------------ the bridge and origins

void tst_WebView::bridgeHearsOnlyItsServer_data()
{
    QTest::addColumn<QString>("foreignAddress");  // empty: the tab's own server
    QTest::addColumn<bool>("heard");
    QTest::newRow("the tab's server") << QString() << true;
    QTest::newRow("same host, other port") << "127.0.0.1" << false;
    QTest::newRow("other loopback host") << "127.0.0.2" << false;
}

void tst_WebView::bridgeHearsOnlyItsServer()
{
    QFETCH(QString, foreignAddress);
    QFETCH(bool, heard);
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"o0000001"})");
    server.route("GET", "/index.php", home.reply());
    // What the document finds before its own channel starts.
    Page sender;
    sender.body = QStringLiteral("<script>document.title = typeof qt !== 'undefined' && qt.webChannelTransport"
                                 " ? 'transport' : 'none';</script>");
    sender.script = QStringLiteral("bridge.mesg({mesg_type: 'audio_recording', action: 'upload'});");

    std::unique_ptr<FixtureServer> foreign;
    QString target = server.url("/sender.php");
    if (foreignAddress.isEmpty()) {
        server.route("GET", "/sender.php", sender.reply());
    } else {
        foreign = std::make_unique<FixtureServer>(FixtureServer::Options::on(foreignAddress));
        foreign->route("GET", "/sender.php", sender.reply());
        if (!foreign->start())
            QSKIP("this loopback address cannot be bound here");
        target = foreign->url("/sender.php");
    }
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QVERIFY(view->is_bridge_attached());
    const int finished = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: url :: "));
    view->load(QUrl(target));
    QTRY_COMPARE(count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: url :: ")), finished + 1);
    const QString dispatched = QStringLiteral("[INFO] JSInterface :: audio_recording audio_recording");
    if (heard) {
        QTRY_COMPARE(count_containing(dispatched), 1);
        QTRY_COMPARE(view->title(), QStringLiteral("transport"));
        QVERIFY(view->is_bridge_attached());
        return;
    }
    // A document of another site has no transport: nothing reaches the
    // bridge, not even to be refused.
    QTRY_COMPARE(view->title(), QStringLiteral("none"));
    QVERIFY(!view->is_bridge_attached());
    // The page keeps a channel that publishes nothing.
    QVERIFY(view->page()->webChannel());
    QVERIFY(view->page()->webChannel()->registeredObjects().isEmpty());
    QCOMPARE(count_containing(dispatched), 0);
    QCOMPARE(count_containing(QStringLiteral("message from another origin dropped")), 0);
}

void tst_WebView::pageOpenedTabSharesProfileAndAgent_data()
{
    QTest::addColumn<bool>("vpn");
    QTest::newRow("opener with access key") << true;
    QTest::newRow("plain opener") << false;
}

void tst_WebView::pageOpenedTabSharesProfileAndAgent()
{
    QFETCH(bool, vpn);
    Page opener;
    opener.session = QStringLiteral(R"({"sessionid":"p0000001"})");
    Page child;
    child.title = QStringLiteral("Child");
    child.script = QStringLiteral("bridge.mesg({mesg_type: 'video_control'});");
    server.route("GET", "/index.php", opener.reply().with_header("Set-Cookie", "zeid=opener; Path=/"));
    server.route("GET", "/child.php", child.reply());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"), vpn, vpn ? "vpn.test" : QString());
    QVERIFY(view);
    QWebEngineProfile* profile = view->get_profile();
    QVERIFY(profile);
    const QString agent = profile->httpUserAgent();
    const int tabs_before = w.tabs()->count();

    view->page()->runJavaScript(QStringLiteral("window.open('/child.php');"));
    QTRY_COMPARE(w.tabs()->count(), tabs_before + 1);
    WebView* opened = w.tabs()->get_webview(w.tabs()->count() - 1);
    QVERIFY(opened && opened != view);
    QCOMPARE(opened->get_profile(), profile);
    QCOMPARE(profile->httpUserAgent(), agent);  // the opener keeps its agent
    QTRY_VERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                            [](const RecordedRequest& r) { return r.path == QLatin1String("/child.php"); }));
    for (const RecordedRequest& r : server.requests()) {
        if (r.path != QLatin1String("/child.php"))
            continue;
        QCOMPARE(QString::fromLatin1(r.header("User-Agent")), agent);
        QVERIFY(r.header("Cookie").contains("zeid=opener"));  // the same cookies
    }
    // It belongs to the opener's server: its page is heard.
    QTRY_COMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: video_control")), 1);
}

void tst_WebView::tabsShareNoCookies()
{
    Page page;
    server.route("GET", "/index.php", page.reply().with_header("Set-Cookie", "zeid=first; Path=/"));
    server.route("GET", "/second.php", page.reply());
    Window w;
    WebView* first = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(first);
    WebView* second = w.open(server.url(), server.url("/second.php"));
    QVERIFY(second);
    QVERIFY(first->get_profile() != second->get_profile());
    QVERIFY(first->get_profile()->isOffTheRecord());
    QVERIFY(second->get_profile()->isOffTheRecord());
    QVERIFY(load_and_wait(first, QUrl(server.url("/second.php"))));
    int with_cookie = 0;
    int without = 0;
    for (const RecordedRequest& r : server.requests()) {
        if (r.path != QLatin1String("/second.php"))
            continue;
        (r.header("Cookie").contains("zeid=first") ? with_cookie : without) += 1;
    }
    QCOMPARE(with_cookie, 1);  // the first tab's own later request
    QCOMPARE(without, 1);      // the second tab never had it
}

// ------------------------------------------------------------ the log

void tst_WebView::noSecretsInLog()
{
    const QString user_key = QStringLiteral("UK7f3a9c2e5b1d");
    const QString session = QStringLiteral("SESS8d7c6b5a4f3e2d1c");
    const QString auto_key = QStringLiteral("AUTO5e4d3c2b1a0f");
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"%1","session_auto_key":"%2","user_login":"op"})")
                       .arg(session, auto_key);
    page.script = QStringLiteral("bridge.log('page sees PHPSESSID=%1'); bridge.mesg('sessionid %1');").arg(session);
    server.route("GET", "/index.php", page.reply());
    server.route("GET", "/main.php", page.reply());
    server.route("GET", "/bin/zeredirect.php", page.reply());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=") + user_key);
    QVERIFY(view);
    QTRY_VERIFY(count_containing(QStringLiteral("[INFO] JSInterface :: MESG value (string) ")) >= 1);
    // A middle-click tab of that session: the redirect carries the session id.
    WebView* middle = w.tabs()->createTab(true, view->get_session_id(), true);
    QVERIFY(load_and_wait(middle, QUrl(server.url("/main.php?cam=1"))));
    QTRY_VERIFY(!lines_containing(QStringLiteral("do_redirect :: load redirect url")).isEmpty());
    QTRY_VERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(), [&](const RecordedRequest& r) {
        return r.query.queryItemValue(QStringLiteral("PHPSESSID")) == session;
    }));

    QVERIFY(count_containing(QStringLiteral("get sessionid ***")) >= 1);
    for (const QString& secret : {user_key, session, auto_key}) {
        const QStringList leaks = lines_containing(secret);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_WebView>(argc, argv);
}

#include "tst_WebView.moc"
