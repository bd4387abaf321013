#include "browser/WebFixture.h"

#include "app/Settings.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "browser/RegisteredBrowser.h"
#include "support/ScriptedPrompt.h"
#include "support/StubProgram.h"
#include "support/TestEnv.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace web_fixture;

namespace {
// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
} // namespace

// The page's browser and session messages on real tabs: the browser list,
// redirections to the desktop's browser, the registered one or a new tab,
// and two windows whose tabs share a session.
class tst_BrowserSessionMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void browsersList_data();
    void browsersList();
    void redirectionRefused_data();
    void redirectionRefused();
    void redirectionRoutes_data();
    void redirectionRoutes();
    void redirectedTabHearsOnlyItsServer_data();
    void redirectedTabHearsOnlyItsServer();
    void sessionWindows();
    void sessionWindowsOfAnUnsharedViewSendNothing();
    void setUrlToWindowChecks_data();
    void setUrlToWindowChecks();
    void setUrlToWindowLoadsTheTab();

private:
    MainWindow* open_window();
    WebView* open_tab(MainWindow* window, const QString& page);
    bool nothing_opened(int tabs_before) const;

    FixtureServer server;
    MainWindow* first = nullptr;   // tab 1: the asking view, session S
    MainWindow* second = nullptr;  // tab 1: session T, tab 2: session S
    WebView* asking = nullptr;
    WebView* shared = nullptr;
    UrlCatcher catcher;
    StubProgram stub{test_tmp() + QStringLiteral("/stub-browser")};
};

namespace {
const QString kS = QStringLiteral("bs000001");
const QString kT = QStringLiteral("bs000002");
const QString kWarn = QStringLiteral("[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: ");
} // namespace

void tst_BrowserSessionMessages::initTestCase()
{
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(test_tmp() + QStringLiteral("/no-xdg-config")));
    qunsetenv("XDG_CURRENT_DESKTOP");
    for (const auto& [path, session] : {std::pair{"/index.php", kS}, {"/s.php", kS}, {"/t.php", kT}}) {
        Page page;
        page.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(session);
        server.route("GET", QString::fromLatin1(path), page.reply());
    }
    Page plain;
    server.route("GET", "/target.php", plain.reply());
    server.route("GET", "/newtab.php", plain.reply());
    server.route("GET", "/bin/zeservercheck.php", FixtureReply::status_only(404));
    QVERIFY(server.start());
    start_capture();
    first = open_window();
    asking = open_tab(first, QStringLiteral("/index.php?key=1"));
    second = open_window();
    QVERIFY(open_tab(second, QStringLiteral("/t.php")));
    shared = open_tab(second, QStringLiteral("/s.php"));
    QVERIFY(asking && shared);
    QCOMPARE(asking->get_session_id(), kS);
    QCOMPARE(shared->get_session_id(), kS);
    QCOMPARE(BrowserApplication::instance()->get_windows(), (QList<MainWindow*>{second, first}));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
}

void tst_BrowserSessionMessages::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    delete second;
    delete first;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop_capture();
}

void tst_BrowserSessionMessages::init()
{
    Http_singleton::instance()->set_kiosk(false);
    Settings().store().remove(QLatin1String(RegisteredBrowser::kProgramSetting));
    stub.forget_run();
    catcher.opened.clear();
    server.clear_requests();
    start_capture();
}

void tst_BrowserSessionMessages::cleanup()
{
    Http_singleton::instance()->set_kiosk(false);
}

MainWindow* tst_BrowserSessionMessages::open_window()
{
    return BrowserApplication::instance()->newMainWindow(true, false);
}

WebView* tst_BrowserSessionMessages::open_tab(MainWindow* window, const QString& page)
{
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    window->setBrowser(server.url(), server.url(page), false, QString());
    WebView* view = window->get_tab_widget()->get_current_webview();
    if (!view || !Window::wait_session_step(before))
        return nullptr;
    return view;
}

bool tst_BrowserSessionMessages::nothing_opened(int tabs_before) const
{
    return catcher.opened.isEmpty() && !stub.has_run()
        && first->get_tab_widget()->count() == tabs_before;
}

// ------------------------------------------------------------ browsers

void tst_BrowserSessionMessages::browsersList_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("device_type");
    QTest::addColumn<QJsonObject>("reply");  // empty: no reply
    const QJsonObject base{{"mesg_type", "available_browsers"}, {"http_uri", "https://127.0.0.1:9/x"}};
    QJsonObject with_device = base;
    with_device.insert("browsers", QJsonArray{"default"});
    with_device.insert("device_type", "mobile");
    QJsonObject plain = base;
    plain.insert("browsers", QJsonArray{"default"});
    QJsonObject both = base;
    both.insert("browsers", QJsonArray{"default", "iexplorer"});
    QTest::newRow("default only") << false << false << "" << plain;
    QTest::newRow("device type echoed") << false << false << "mobile" << with_device;
    QTest::newRow("registered browser") << false << true << "" << both;
    QTest::newRow("kiosk") << true << true << "mobile" << QJsonObject{};
}

void tst_BrowserSessionMessages::browsersList()
{
    QFETCH(bool, kiosk);
    QFETCH(bool, registered);
    QFETCH(QString, device_type);
    QFETCH(QJsonObject, reply);
    Http_singleton::instance()->set_kiosk(kiosk);
    if (registered)
        Settings().store().setValue(QLatin1String(RegisteredBrowser::kProgramSetting), stub.path());
    QSignalSpy to_page(asking->get_js_interface(), &JsInterface::signalmesg);
    QJsonObject message{{"mesg_type", "get_browsers_list"}, {"http_uri", "https://127.0.0.1:9/x"}};
    if (!device_type.isEmpty())
        message.insert("device_type", device_type);
    asking->get_js_interface()->mesg(message);
    QCOMPARE(to_page.size(), reply.isEmpty() ? 0 : 1);
    if (!reply.isEmpty())
        QCOMPARE(to_page.first().first().toJsonObject(), reply);
}

void tst_BrowserSessionMessages::redirectionRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("script") << "javascript:alert(document.cookie)" << "javascript";
    QTest::newRow("script with blanks") << "  JavaScript:alert(1)" << "javascript";
    QTest::newRow("local file") << "file:///etc/passwd" << "file";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x" << "ftp";
    QTest::newRow("no host") << "http:///index.php" << "http";
    QTest::newRow("user information") << "https://user:secret@127.0.0.1:9/" << "https";
    QTest::newRow("user name only") << "https://admin@127.0.0.1:9/" << "https";
    QTest::newRow("no scheme") << "127.0.0.1/index.php" << "";
    QTest::newRow("long scheme cut") << QString(40, QLatin1Char('a')) + QStringLiteral(":x") << QString(32, QLatin1Char('a'));
}

void tst_BrowserSessionMessages::redirectionRefused()
{
    QFETCH(QString, address);
    QFETCH(QString, scheme);
    Settings().store().setValue(QLatin1String(RegisteredBrowser::kProgramSetting), stub.path());
    const int tabs = first->get_tab_widget()->count();
    for (const QString& browser : {QStringLiteral("default"), QStringLiteral("iexplorer"), QString()})
        asking->get_js_interface()->mesg(
            QJsonObject{{"mesg_type", "http_redirection"}, {"browser", browser}, {"http_uri", address}});
    QCOMPARE(count_containing(QStringLiteral("[WARN] JSInterface :: redirection HTTP :: adresse refusée :: schéma ")
                              + scheme),
             3);
    QVERIFY(nothing_opened(tabs));
    QVERIFY(!logged().join(QLatin1Char('\n')).contains(QLatin1String("secret")));
}

void tst_BrowserSessionMessages::redirectionRoutes_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("route");  // "desktop", "program", "tab", "checked tab", "none"
    QTest::newRow("default") << "default" << "" << true << "desktop";
    QTest::newRow("default within a name") << "my_default_one" << "" << true << "desktop";
    QTest::newRow("registered browser") << "iexplorer" << "" << true << "program";
    QTest::newRow("no registered browser") << "iexplorer" << "" << false << "none";
    QTest::newRow("new tab") << "" << "" << false << "tab";
    QTest::newRow("new tab of a platform server") << "" << "BRIVANE" << false << "checked tab";
    QTest::newRow("another browser") << "firefox" << "" << true << "none";
}

void tst_BrowserSessionMessages::redirectionRoutes()
{
    QFETCH(QString, browser);
    QFETCH(QString, type);
    QFETCH(bool, registered);
    QFETCH(QString, route);
    if (registered)
        Settings().store().setValue(QLatin1String(RegisteredBrowser::kProgramSetting), stub.path());
    const int tabs = first->get_tab_widget()->count();
    QString address = server.url(QStringLiteral("/newtab.php?cam=1"));
    // The scheme in capitals is a web address all the same.
    address.replace(QLatin1String("http://"), QLatin1String("HTTP://"));
    QApplication::setActiveWindow(first);
    // A platform server is checked first; this one fails its check, which says so.
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    asking->get_js_interface()->mesg(QJsonObject{
        {"mesg_type", "http_redirection"}, {"browser", browser}, {"http_uri", address}, {"type", type}});
    const QUrl expected(server.url(QStringLiteral("/newtab.php?cam=1")));
    if (route == QLatin1String("desktop")) {
        QCOMPARE(catcher.opened, QList<QUrl>{expected});
    } else if (route == QLatin1String("program")) {
        QTRY_VERIFY_WITH_TIMEOUT(stub.has_run(), 20000);
        QCOMPARE(stub.arguments(), QStringList{expected.toString(QUrl::FullyEncoded)});
    } else if (route == QLatin1String("tab")) {
        QCOMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: redirection HTTP :: new tab :: ")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(first->get_tab_widget()->count(), tabs + 1, 20000);
        // The page's request, whatever else the engine asks for after it (its icon).
        auto page_query = [this] {
            for (const RecordedRequest& r : server.requests())
                if (r.path == QLatin1String("/newtab.php"))
                    return r.raw_query;
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(page_query(), QStringLiteral("cam=1"), 20000);
        first->get_tab_widget()->closeTab(tabs);
    } else if (route == QLatin1String("checked tab")) {
        QCOMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: redirection HTTP :: new tab :: BRIVANE")), 1);
        QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: checkConnect url :: ") + server.url(QString())), 1);
        QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    } else {
        QVERIFY(nothing_opened(tabs));
    }
    if (route != QLatin1String("desktop"))
        QVERIFY(catcher.opened.isEmpty());
    if (route != QLatin1String("checked tab"))
        QCOMPARE(prompt.count(), 0);
}

void tst_BrowserSessionMessages::redirectedTabHearsOnlyItsServer_data()
{
    QTest::addColumn<QString>("host");  // empty: the asking page's own server
    QTest::addColumn<bool>("bridged");
    QTest::newRow("a page of the asking page's server") << QString() << true;
    QTest::newRow("the same host on another port") << "127.0.0.1" << false;
    QTest::newRow("another loopback host") << "127.0.0.2" << false;
}

void tst_BrowserSessionMessages::redirectedTabHearsOnlyItsServer()
{
    QFETCH(QString, host);
    QFETCH(bool, bridged);
    // A page that tries the bridge: the browser list, then the microphone.
    const QByteArray probe = R"(<!DOCTYPE html><html><head><title>probe</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script><script>
var zeusersession = '{"sessionid":"bs00000f","user_login":"op"}';
window.onload = function() {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) { document.title = 'no bridge'; return; }
  new QWebChannel(qt.webChannelTransport, function(ch) {
    var bridge = ch.objects.JsInterface;
    bridge.signalmesg.connect(function(m) {
      if (m.mesg_type === 'available_browsers') document.title = 'answered';
    });
    bridge.mesg({mesg_type: 'get_browsers_list', http_uri: 'https://127.0.0.1:9/x'});
    bridge.mesg({mesg_type: 'audio_recording', action: 'start'});
  });
};
</script></head><body></body></html>)";
    const FixtureReply reply = FixtureReply::text(probe, 200, "text/html; charset=utf-8");
    std::unique_ptr<FixtureServer> other;
    QString address;
    if (host.isEmpty()) {
        server.route("GET", "/probe.php", reply);
        address = server.url(QStringLiteral("/probe.php"));
    } else {
        other = std::make_unique<FixtureServer>(FixtureServer::Options::on(host));
        other->route("GET", "/probe.php", reply);
        if (!other->start())
            QSKIP("this loopback address cannot be bound here");
        address = other->url(QStringLiteral("/probe.php"));
    }
    TabWidget* tabs = first->get_tab_widget();
    const int before = tabs->count();
    QApplication::setActiveWindow(first);
    asking->get_js_interface()->mesg(
        QJsonObject{{"mesg_type", "http_redirection"}, {"browser", ""}, {"http_uri", address}});
    QCOMPARE(tabs->count(), before + 1);
    WebView* opened = tabs->get_webview(before);
    QVERIFY(opened && opened != asking);
    const QString outcome = bridged ? QStringLiteral("answered") : QStringLiteral("no bridge");
    QTRY_COMPARE_WITH_TIMEOUT(opened->title(), outcome, 20000);
    QCOMPARE(opened->get_js_interface() != nullptr, bridged);
    QCOMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: get browsers list")), bridged ? 1 : 0);
    QCOMPARE(opened->get_plugin_controller()->get_audio_recorder() != nullptr, bridged);
    // The tab stays on the asking page's server: its page there is not one of it.
    QCOMPARE(opened->get_server_origin(), asking->get_server_origin());
    QCOMPARE(opened->is_server_origin(opened->url()), bridged);
    tabs->closeTab(before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ------------------------------------------------------------ session windows

void tst_BrowserSessionMessages::sessionWindows()
{
    QApplication::setActiveWindow(first);
    QTRY_VERIFY(first->isActiveWindow());
    QSignalSpy to_page(asking->get_js_interface(), &JsInterface::signalmesg);
    asking->get_js_interface()->mesg(QJsonObject{{"mesg_type", "active_session_windows"}});
    QCOMPARE(to_page.size(), 1);
    const QJsonObject expected{
        {"mesg_type", "active_session_windows"},
        {"windows", QJsonArray{QJsonObject{{"is_controller", false}, {"window_id", 0}, {"tab_id", 2}, {"session_id", kS}},
                               QJsonObject{{"is_controller", true},
                                           {"window_id", 1},
                                           {"tab_id", first->get_tab_widget()->currentIndex()},
                                           {"session_id", kS}}}}};
    QCOMPARE(to_page.first().first().toJsonObject(), expected);
    QCOMPARE(count_containing(QStringLiteral(":: active_session_windows :: window 0 - tab 2 IS LINKED!")), 1);
    QCOMPARE(count_containing(QStringLiteral(":: active_session_windows :: window 0 - tab 1 IS LINKED!")), 0);
    // Session ids are not written to the log.
    QCOMPARE(count_containing(kS), 0);
    QCOMPARE(count_containing(kT), 0);
}

void tst_BrowserSessionMessages::sessionWindowsOfAnUnsharedViewSendNothing()
{
    Page alone;
    alone.session = QStringLiteral(R"({"sessionid":"bs000009"})");
    server.route("GET", "/alone.php", alone.reply());
    // A window the application does not list, while none is active.
    Window unlisted;
    WebView* view = unlisted.open(server.url(), server.url("/alone.php"));
    QVERIFY(view);
    QApplication::setActiveWindow(nullptr);
    QTRY_VERIFY(!first->isActiveWindow() && !second->isActiveWindow());
    QSignalSpy to_page(view->get_js_interface(), &JsInterface::signalmesg);
    view->get_js_interface()->mesg(QJsonObject{{"mesg_type", "active_session_windows"}});
    QCOMPARE(to_page.size(), 0);
}

void tst_BrowserSessionMessages::setUrlToWindowChecks_data()
{
    QTest::addColumn<int>("window_id");
    QTest::addColumn<int>("tab_id");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("line");
    const QString target = QStringLiteral("/target.php");
    QTest::newRow("no window id") << -1 << 2 << kS << target << kWarn + "wrong id parameters ";
    QTest::newRow("no tab id") << 0 << -1 << kS << target << kWarn + "wrong id parameters ";
    QTest::newRow("window -2") << -2 << 2 << kS << target << kWarn + "window id > to list size";
    QTest::newRow("window past the list") << 2 << 2 << kS << target << kWarn + "window id > to list size";
    QTest::newRow("tab past the tabs") << 0 << 7 << kS << target << kWarn + "webview is null";
    QTest::newRow("connection page tab") << 0 << 0 << kS << target << kWarn + "webview is null";
    QTest::newRow("no session") << 0 << 2 << "" << target << kWarn + "session is not the same";
    QTest::newRow("another session") << 0 << 1 << kS << target << kWarn + "session is not the same";
    QTest::newRow("no address") << 0 << 2 << kS << "" << kWarn + "url parameters is null";
    QTest::newRow("script address") << 0 << 2 << kS << "javascript:alert(1)"
                                    << kWarn + QString::fromUtf8("adresse refusée :: schéma javascript");
    QTest::newRow("local file") << 0 << 2 << kS << "file:///etc/passwd"
                                << kWarn + QString::fromUtf8("adresse refusée :: schéma file");
}

void tst_BrowserSessionMessages::setUrlToWindowChecks()
{
    QFETCH(int, window_id);
    QFETCH(int, tab_id);
    QFETCH(QString, session);
    QFETCH(QString, url);
    QFETCH(QString, line);
    const QString address = url.startsWith(QLatin1Char('/')) ? server.url(url) : url;
    const int current = second->get_tab_widget()->currentIndex();
    asking->get_js_interface()->mesg(QJsonObject{{"mesg_type", "set_url_to_window"},
                                                 {"window_id", window_id},
                                                 {"tab_id", tab_id},
                                                 {"session_id", session},
                                                 {"url", address}});
    QCOMPARE(count_containing(line), 1);
    QCOMPARE(count_containing(kWarn), 1);
    QCOMPARE(second->get_tab_widget()->currentIndex(), current);
    QCOMPARE(shared->get_session_id(), kS);
    QCOMPARE(server.request_count(), 0);
}

void tst_BrowserSessionMessages::setUrlToWindowLoadsTheTab()
{
    second->get_tab_widget()->setCurrentIndex(1);
    asking->get_js_interface()->mesg(QJsonObject{{"mesg_type", "set_url_to_window"},
                                                 {"window_id", 0},
                                                 {"tab_id", 2},
                                                 {"session_id", kS},
                                                 {"url", server.url(QStringLiteral("/target.php?x=1"))}});
    QCOMPARE(count_containing(kWarn), 0);
    QCOMPARE(second->get_tab_widget()->currentIndex(), 2);
    QVERIFY(server.wait_for_requests(1, 20000));
    QCOMPARE(server.last_request().path, QStringLiteral("/target.php"));
    QCOMPARE(server.last_request().raw_query, QStringLiteral("x=1"));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_BrowserSessionMessages>(argc, argv);
}

#include "tst_BrowserSessionMessages.moc"
