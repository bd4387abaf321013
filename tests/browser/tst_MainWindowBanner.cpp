/*
 * Each test opens a real main window on a page served by a local fake server, triggers one command
 * and reads back what it left behind: the window's banner and dialog pointers, the requests the
 * servers recorded, the stored settings and the captured log. Layouts and settings are stored
 * before the page is opened, because the session becoming ready can already act on them. Banners
 * and dialogs are deleted asynchronously, so tests hold them in QPointer and poll until the
 * pointer turns null. State is reset and the server rebuilt for each test and data row, which lets
 * request and log counts be compared as exact numbers.
 */
#include "WebFixture.h"

#include "app/Settings.h"
#include "app/StringScrambler.h"
#include "browser/MainToolbar.h"
#include "support/FakePlatform.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "support/ThreadSafeTestLog.h"
#include "video/BandeauConfig.h"
#include "video/BandeauConfigController.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QToolButton>

using namespace web_fixture;

// The window's banner commands on a page of the fake platform: toggle and
// restart, the configuration by right click, the double click that opens a
// camera in a tab, a banner handed between windows, the automatic launch
// with the settings taken over after an address change, and the favourite
// registration behind the site's PIN.
class tst_MainWindowBanner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toggleOpensThenRestarts();
    void toggleWithoutItsWindowOnlyDeletes();
    void rightClickOnTheBannerActionConfigures_data();
    void rightClickOnTheBannerActionConfigures();
    void savedConfigurationRebuildsTheOpenBanner();
    void tileDoubleClickOpensTheCameraInATab_data();
    void tileDoubleClickOpensTheCameraInATab();
    void adoptTakesTheBannerFromItsWindow();
    void sessionReadyLaunchesTheBanner_data();
    void sessionReadyLaunchesTheBanner();
    void movedSettingsLandOnTheFavouritesServerOnly_data();
    void movedSettingsLandOnTheFavouritesServerOnly();
    void pinGuardsTheFavouriteRegistration_data();
    void pinGuardsTheFavouriteRegistration();
    void commandsIgnoreAPageElsewhere();

private:
    WebView* open_page(Window& w);
    void store_one_tile(int camera = 3);
    Bandeau_display* open_banner(Window& w);
    // Settings key of the page served by init(): server base address, a dash, then the login. The
    // "op" here must match user_login in that page's session, otherwise layouts are stored under a
    // key the window does not read.
    QString scope() const { return platform->base() + QStringLiteral("-op"); }

    std::unique_ptr<FakePlatform> platform;
    // Ends with a slash, so file names are appended to it directly.
    QString external;
};

namespace {

// Served in the page's session and expected back unchanged as the token of the camera request and
// in the recorded redirects.
const QString kSession = QStringLiteral("Mw5Tq81XcV3nLp27");
// Key with which the PIN test writes pin.conf; the right-PIN row passes only if the application
// decodes the file with the same one.
constexpr quint64 kDefaultExternalKey = 0x5d17a3f06b9e2c48ULL;

bool wait_open(MainWindow* window)
{
    // The banner is fetched again on each poll instead of being captured once, because a restart
    // deletes the old object and puts another in its place while this waits.
    return QTest::qWaitFor([window] { return window->get_bandeau() && window->get_bandeau()->is_open(); }, 20000);
}

} // namespace

void tst_MainWindowBanner::initTestCase()
{
    // The tiles' readers end after their row and still log on their way.
    thread_safe_test_log::install();
    reset_state();
}

void tst_MainWindowBanner::init()
{
    reset_state();
    // Capture starts anew for each test, so the log counts further down cover that test alone.
    start_capture();
    platform = std::make_unique<FakePlatform>(kSession);
    // Camera 3 is also the default of store_one_tile(), so a stored tile refers to a camera the
    // platform knows.
    platform->set_cameras({PlatformCamera::coloured(3, QStringLiteral("Portail"), QStringLiteral("0x2050D0"))});
    QVERIFY(platform->start());
    // The page is built after start() because its session text carries the port the server really
    // listens on.
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op","server_address":"127.0.0.1","server_port":"%2"})")
                       .arg(kSession)
                       .arg(platform->server().port());
    platform->server().route("GET", "/index.php", home.reply());
    // Tiles then fetch their streams from the fake server; cleanup() puts back the empty value so
    // that the override does not outlive the test.
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform->server().port()));
    // The directory is named after the test function, which all its data rows share. Without the
    // removal below, a pin.conf written for one row would still be there for the next.
    external = test_tmp() + QStringLiteral("/site-") + QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/');
    QDir(external).removeRecursively();
    QDir().mkpath(external + QStringLiteral("external"));
    Http_singleton::instance()->set_external_path(external);
}

void tst_MainWindowBanner::cleanup()
{
    Bandeau_display::set_tile_stream_port_for_tests(QString());
    Http_singleton::instance()->set_external_path(QString());
    // Runs after a failed check too, and also catches windows the application created itself, such
    // as the one that takes over the banner from a hidden window.
    for (MainWindow* w : BrowserApplication::instance()->get_windows()) {
        if (Bandeau_display* banner = w->get_bandeau())
            banner->close();
        w->close();
    }
    // Carries out pending deleteLater() calls at once, without waiting for an event loop, so that
    // those objects are gone before the server they talk to is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform.reset();
    stop_capture();
}

// Returns null when the view cannot be opened or its session is not ready within 20 seconds.
// Callers wrap it in QVERIFY, because that macro leaves with a plain return and so cannot be used
// in a function that returns a value.
WebView* tst_MainWindowBanner::open_page(Window& w)
{
    WebView* view = w.open(platform->base(), platform->base() + QStringLiteral("/index.php?key=1"));
    if (!view || !QTest::qWaitFor([view] { return view->is_session_ready(); }, 20000))
        return nullptr;
    return view;
}

void tst_MainWindowBanner::store_one_tile(int camera)
{
    FakePlatform::store_layout(scope(), 1, 1, {camera});
}

// Needs a window without a banner, since the same command restarts one that exists. A layout must
// be stored first: without tiles the configuration page appears, no banner window opens, and this
// returns null after the full wait.
Bandeau_display* tst_MainWindowBanner::open_banner(Window& w)
{
    w.window->on_action_bandeau_display_triggered();
    return wait_open(w.window.get()) ? w.window->get_bandeau() : nullptr;
}

void tst_MainWindowBanner::toggleOpensThenRestarts()
{
    store_one_tile();
    Window w;
    QVERIFY(open_page(w));
    QVERIFY(!w.window->get_bandeau());
    w.window->on_action_bandeau_display_triggered();
    QVERIFY(wait_open(w.window.get()));
    // QPointer turns null when the banner is destroyed, which is how the restart is noticed below;
    // a plain pointer would dangle.
    QPointer<Bandeau_display> first = w.window->get_bandeau();
    QCOMPARE(first->get_base_address(), platform->base());
    QCOMPARE(first->get_scope(), scope());
    QCOMPARE(first->parent(), w.window.get());
    QCOMPARE(platform->requests_to(QStringLiteral("/ctrl/cameras")).first().query.queryItemValue("token"), kSession);

    // Pressed again: closed, then a new banner for the current page.
    w.window->on_action_bandeau_display_triggered();
    // The old banner must be gone before waiting for an open one, or the wait could be satisfied
    // by the banner that is about to close.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
    QVERIFY(wait_open(w.window.get()));
    QVERIFY(w.window->get_bandeau() != first.data());
    // Each opening asks for the camera list once, so the first banner and its replacement make two
    // requests.
    QCOMPARE(platform->requests_to(QStringLiteral("/ctrl/cameras")).size(), 2);

    // Closed from its own window: the main window forgets it.
    QPointer<Bandeau_display> second = w.window->get_bandeau();
    second->close();
    QTRY_VERIFY(second.isNull());
    QVERIFY(!w.window->get_bandeau());
}

void tst_MainWindowBanner::toggleWithoutItsWindowOnlyDeletes()
{
    // No stored tile: the banner shows its configuration page, not a window.
    Window w;
    QVERIFY(open_page(w));
    w.window->on_action_bandeau_display_triggered();
    QPointer<Bandeau_display> banner = w.window->get_bandeau();
    QVERIFY(banner);
    // Waits until the configuration page has got as far as asking for the zones, so the second
    // press meets a banner that is past its start but has no window. A restart would ask for the
    // cameras again and take the count below over 2.
    QTRY_VERIFY_WITH_TIMEOUT(platform->requests_to(QStringLiteral("/ctrl/zones")).size() == 1, 20000);
    w.window->on_action_bandeau_display_triggered();
    QTRY_VERIFY(banner.isNull());
    QVERIFY(!w.window->get_bandeau());
    QCOMPARE(platform->requests_to(QStringLiteral("/ctrl/cameras")).size(), 2);  // the banner's and its page's
}

void tst_MainWindowBanner::rightClickOnTheBannerActionConfigures_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opens");
    QTest::newRow("right click on the banner action") << "banner" << int(Qt::RightButton) << true;
    QTest::newRow("left click on the banner action") << "banner" << int(Qt::LeftButton) << false;
    QTest::newRow("right click on another action") << "other" << int(Qt::RightButton) << false;
}

void tst_MainWindowBanner::rightClickOnTheBannerActionConfigures()
{
    QFETCH(QString, action);
    QFETCH(int, button);
    QFETCH(bool, opens);
    Window w;
    QVERIFY(open_page(w));
    MainToolbar* toolbar = w.window->get_main_toolbar();
    // The web tab's toolbar: its banner action and, beside it, the downloads one.
    QAction* banner_action = w.window->get_bandeau_action();
    QVERIFY(banner_action);
    QCOMPARE(banner_action->text(), QStringLiteral("Bandeau (clic droit pour configurer)"));
    // value() gives null if the banner action is the last one, so the check below fails cleanly
    // instead of reading past the list.
    QAction* other_action = toolbar->actions().value(toolbar->actions().indexOf(banner_action) + 1);
    QVERIFY(other_action && other_action != banner_action);
    QWidget* target = toolbar->widgetForAction(action == QLatin1String("banner") ? banner_action : other_action);
    QVERIFY(target);
    // Until the toolbar is laid out, a button has no usable position and a click might not map to
    // its action. The centre works as a probe because the button's geometry is in toolbar
    // coordinates.
    QTRY_VERIFY(target->isVisible() && toolbar->actionAt(target->geometry().center()) != nullptr);
    QTest::mousePress(target, Qt::MouseButton(button), {}, QPoint(4, 4));
    QTest::mouseRelease(target, Qt::MouseButton(button), {}, QPoint(4, 4));
    // Read without waiting: the dialog object has to exist by the time the click has been
    // delivered, although it becomes visible only later.
    QPointer<BandeauConfig> dialog = w.window->get_bandeau_config();
    QCOMPARE(bool(dialog), opens);
    if (!opens)
        return;
    // A second right click while the page is open changes nothing.
    QTest::mousePress(target, Qt::RightButton, {}, QPoint(4, 4));
    QCOMPARE(w.window->get_bandeau_config(), dialog.data());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 20000);
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(!w.window->get_bandeau_config());
}

void tst_MainWindowBanner::savedConfigurationRebuildsTheOpenBanner()
{
    PlatformCamera second = PlatformCamera::coloured(8, QStringLiteral("Cour"), QStringLiteral("0x20A040"));
    second.connected = 0;
    platform->set_cameras({PlatformCamera::coloured(3, QStringLiteral("Portail"), QStringLiteral("0x2050D0")), second});
    store_one_tile();
    Window w;
    QVERIFY(open_page(w));
    QVERIFY(open_banner(w));
    // Follows the banner's window, because the open banner already satisfies wait_open(). Only
    // once this pointer is null does an open banner mean a rebuilt one.
    QPointer<QMainWindow> first = w.window->get_bandeau()->get_window();
    w.window->on_action_bandeau_config_triggered();
    QPointer<BandeauConfig> dialog = w.window->get_bandeau_config();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 20000);
    // cameraIndex is a position in the platform's camera list, not a camera id. Here index 0 is
    // camera 3 and index 1 is camera 8.
    auto tile = [](int col, int index) {
        return QVariantMap{{"row", 0}, {"col", col}, {"rowSpan", 1}, {"colSpan", 1}, {"cameraIndex", index}};
    };
    // One row and two columns, with the tiles at columns 0 and 1 filling the grid.
    dialog->get_controller()->save(1, 2, 0, false, true, false, false, false, false,
                                   QVariantList{tile(0, 0), tile(1, 1)});  // as "Enregistrer" does
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && wait_open(w.window.get()), 20000);
    QCOMPARE(w.window->get_bandeau()->get_tile_views().size(), 2);
    // A tile without a view keeps its place in the list as a null entry, so the size is still 2.
    QVERIFY(!w.window->get_bandeau()->get_tile_views().at(1));  // camera 8 is not connected: offline
    // The settings keep the camera's id, so tile 1, chosen by index 1, reads back as 8. A new
    // Settings object is used to read what was stored.
    QCOMPARE(Settings{QString()}.get_bandeau_camera(scope(), 1), 8);
}

void tst_MainWindowBanner::tileDoubleClickOpensTheCameraInATab_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("windowHidden");
    QTest::addColumn<QString>("page");
    QTest::newRow("camera page found") << 200 << false << "/view_k.php?idcam=3";
    // When the camera page answers 404, the redirect must name the live view section of the main
    // page instead, with the same camera id.
    QTest::newRow("camera page not found") << 404 << false << "/main.php?section=liveview&idcam=3";
    QTest::newRow("its window hidden: a new window takes the banner") << 200 << true << "/view_k.php?idcam=3";
}

void tst_MainWindowBanner::tileDoubleClickOpensTheCameraInATab()
{
    QFETCH(int, status);
    QFETCH(bool, windowHidden);
    QFETCH(QString, page);
    platform->set_view_status(status);
    store_one_tile();
    Window w;
    QVERIFY(open_page(w));
    QPointer<Bandeau_display> banner = open_banner(w);
    QVERIFY(banner);
    Canvas* view = banner->get_tile_views().value(0);
    QVERIFY(view);
    // Waits for a picture, so the double click lands on a tile that is really streaming.
    QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 20000);
    if (windowHidden)
        w.window->hide();
    // Counted before the double click, so that the new tab shows up as exactly one more, or as
    // none when the window is hidden.
    const int tabs = w.tabs()->count();
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(30, 30));
    QTRY_COMPARE_WITH_TIMEOUT(platform->redirects().size(), 1, 20000);
    // The redirect carries the page's own session together with the target path, so both are
    // compared as one pair.
    QCOMPARE(platform->redirects().first(), qMakePair(kSession, page));
    MainWindow* shown = w.window.get();
    if (windowHidden) {
        // The new window owns the banner now; the hidden one forgot it.
        QVERIFY(!w.window->get_bandeau());
        QCOMPARE(w.tabs()->count(), tabs);
        // The new window is expected at the front of the list; the next check makes sure it is not
        // the hidden one.
        shown = BrowserApplication::instance()->get_windows().value(0);
        QVERIFY(shown && shown != w.window.get());
        QCOMPARE(shown->get_bandeau(), banner.data());
        QCOMPARE(banner->parent(), shown);
        QCOMPARE(shown->get_tab_widget()->count(), 2);  // connection page and the camera
    } else {
        QCOMPARE(w.tabs()->count(), tabs + 1);
        QCOMPARE(w.window->get_bandeau(), banner.data());
    }
    WebView* camera_tab = shown->get_tab_widget()->get_current_webview();
    QVERIFY(camera_tab);
    // The tab must treat the platform as its own server even though it was opened through a
    // redirect.
    QVERIFY(camera_tab->is_server_origin(QUrl(platform->base() + page)));
}

void tst_MainWindowBanner::adoptTakesTheBannerFromItsWindow()
{
    store_one_tile();
    Window a;
    QVERIFY(open_page(a));
    QPointer<Bandeau_display> banner = open_banner(a);
    QVERIFY(banner);

    Window b;
    QVERIFY(open_page(b));
    QPointer<Bandeau_display> former = open_banner(b);
    QVERIFY(former);

    // Window b already has a banner, so adopting must replace it as well as detach the new one
    // from a. Pointers and parent change at once, while the replaced banner disappears later and
    // is therefore polled for.
    b.window->adopt_bandeau(banner);
    QCOMPARE(b.window->get_bandeau(), banner.data());
    QVERIFY(!a.window->get_bandeau());
    QCOMPARE(banner->parent(), b.window.get());
    QTRY_VERIFY(former.isNull());  // its own banner was closed
    QVERIFY(banner->is_open());
    // Reports now reach the new window: closing it makes b forget it.
    banner->close();
    QTRY_VERIFY(banner.isNull());
    QVERIFY(!b.window->get_bandeau());
}

// In the last row the new scope already holds auto-launch 0, so the old scope's 1 must not
// overwrite it and no banner opens.
void tst_MainWindowBanner::sessionReadyLaunchesTheBanner_data()
{
    QTest::addColumn<bool>("autoLaunch");
    QTest::addColumn<bool>("moved");       // the favourite came from another address
    QTest::addColumn<bool>("newHasOwn");   // the new scope was configured already
    QTest::addColumn<bool>("opens");
    QTest::newRow("auto-launch off") << false << false << false << false;
    QTest::newRow("auto-launch on") << true << false << false << true;
    QTest::newRow("moved favourite: settings taken over") << true << true << false << true;
    QTest::newRow("moved favourite: own settings kept") << true << true << true << false;
}

void tst_MainWindowBanner::sessionReadyLaunchesTheBanner()
{
    QFETCH(bool, autoLaunch);
    QFETCH(bool, moved);
    QFETCH(bool, newHasOwn);
    QFETCH(bool, opens);
    // Only a settings key, built like scope(): the test never serves this address.
    const QString old_scope = QStringLiteral("http://10.9.9.9:80-op");
    const QString where = moved ? old_scope : scope();
    // In the moved rows the layout exists only under the old scope, so a banner that opens proves
    // the tiles were taken over along with the auto-launch setting.
    FakePlatform::store_layout(where, 1, 1, {3});
    Settings s{QString()};
    s.set_bandeau_autolaunch(where, autoLaunch ? 1 : 0);
    QString key;
    if (moved) {
        s.set_favoris(QStringLiteral("Site"), QStringLiteral("127.0.0.1"), QStringLiteral("op"),
                      platform->base() + QStringLiteral("/index.php"), QString());
        // init() has cleared the state, so the favourite just added is the first in the list. Its
        // key is needed to mark where the settings come from.
        key = s.get_favoris_list().value(0);
        QVERIFY(key.endsWith(QLatin1String("-op")));
        s.set_favoris_migrate_from(key, old_scope);
    }
    // Even a stored 0 counts as own configuration; what matters is that the value exists, not that
    // it is on.
    if (newHasOwn)
        s.set_bandeau_autolaunch(scope(), 0);
    s.sync();

    Window w;
    QVERIFY(open_page(w));
    if (opens)
        QVERIFY(wait_open(w.window.get()));
    else
        QVERIFY(!w.window->get_bandeau());
    Settings after{QString()};
    if (moved) {
        // The mark is cleared even when the new scope keeps its own settings, so the take-over is
        // not attempted again at the next session.
        QCOMPARE(after.get_favoris_migrate_from(key), QString());  // taken over once
        // Starting from 1 in the old scope, the new scope ends at 1 when it had nothing and stays
        // at 0 when it had its own value.
        QCOMPARE(after.get_bandeau_autolaunch(scope()), newHasOwn ? 0 : 1);
        QCOMPARE(after.get_bandeau_autolaunch(old_scope), 1);  // the old scope keeps its keys
        QCOMPARE(count_containing(QStringLiteral("réglages par serveur repris après changement d'adresse")),
                 newHasOwn ? 0 : 1);
    }
    // A second page of the same view is no new session: nothing more.
    WebView* view = w.tabs()->get_current_webview();
    // Reloads within the same view, after its session has been ready once. The launch line must
    // still be counted once, or not at all where nothing opened.
    QVERIFY(load_and_wait(view, QUrl(platform->base() + QStringLiteral("/index.php?key=2"))));
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: auto-launch bandeau :: ")), opens ? 1 : 0);
}

void tst_MainWindowBanner::movedSettingsLandOnTheFavouritesServerOnly_data()
{
    QTest::addColumn<QString>("host");  // where the moved favourite now points
    QTest::newRow("another host") << "127.0.0.2";
    // Shares its host with the platform, so only the port can tell the two servers apart.
    QTest::newRow("the same host on another port") << "127.0.0.1";
}

void tst_MainWindowBanner::movedSettingsLandOnTheFavouritesServerOnly()
{
    QFETCH(QString, host);
    FixtureServer moved(FixtureServer::Options::on(host));
    Page page;
    page.session = QStringLiteral(R"({"sessionid":"Mv4Kp82QzT6nWr31","user_login":"op"})");
    moved.route("GET", "/index.php", page.reply());
    if (!moved.start())
        QSKIP("this loopback address cannot be bound here");
    const QString old_scope = QStringLiteral("http://10.9.9.9:80-op");
    const QString moved_scope = moved.url(QString()) + QStringLiteral("-op");
    FakePlatform::store_layout(old_scope, 1, 1, {3});
    Settings s{QString()};
    // Workspace auto-load serves as the marker: 1 in the old scope, it must turn up in the moved
    // server's scope and remain 0 in the platform's.
    s.set_workspace_autoload(old_scope, 1);
    // Favourite A went to the moved server; the platform has the same login.
    s.set_favoris(QStringLiteral("A"), host + QLatin1Char(':') + QString::number(moved.port()), QStringLiteral("op"),
                  moved.url(QStringLiteral("/index.php")), QString());
    const QString key = s.get_favoris_list().value(0);
    QVERIFY(key.endsWith(QLatin1String("-op")));
    s.set_favoris_migrate_from(key, old_scope);
    s.sync();
    const QString taken = QStringLiteral("réglages par serveur repris après changement d'adresse");

    // The platform's page comes first on purpose: it has the login "op" too, so a match on the
    // login alone would use up the pending settings here.
    Window w;
    QVERIFY(open_page(w));
    {
        Settings after{QString()};
        QCOMPARE(after.get_favoris_migrate_from(key), old_scope);  // still waiting for its server
        QCOMPARE(after.get_workspace_autoload(scope()), 0);
        QCOMPARE(count_containing(taken), 0);
    }

    // Now the favourite's real server is opened in the same window, and its session is what
    // releases the settings.
    WebView* view = w.open(moved.url(), moved.url(QStringLiteral("/index.php?key=1")));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_session_ready(), 20000);
    Settings after{QString()};
    QCOMPARE(after.get_favoris_migrate_from(key), QString());
    QCOMPARE(after.get_workspace_autoload(moved_scope), 1);
    QCOMPARE(after.get_workspace_autoload(scope()), 0);
    QCOMPARE(count_containing(taken), 1);
}

void tst_MainWindowBanner::pinGuardsTheFavouriteRegistration_data()
{
    QTest::addColumn<QString>("pin");     // empty: no pin.conf
    QTest::addColumn<QString>("typed");   // null: the code question is cancelled
    QTest::addColumn<bool>("registers");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no PIN configured") << "" << QString() << true << false;
    QTest::newRow("right PIN") << "Pin7Kq4Z" << "Pin7Kq4Z" << true << false;
    // The typed code differs from the configured one in the case of a single letter, so the
    // comparison has to be case sensitive.
    QTest::newRow("wrong PIN") << "Pin7Kq4Z" << "Pin7kq4Z" << false << true;
    // A null string stands for cancelling, which an empty string could not express: isNull() tells
    // them apart below. Cancelling registers nothing, but shows no refusal either.
    QTest::newRow("PIN question cancelled") << "Pin7Kq4Z" << QString() << false << false;
}

void tst_MainWindowBanner::pinGuardsTheFavouriteRegistration()
{
    QFETCH(QString, pin);
    QFETCH(QString, typed);
    QFETCH(bool, registers);
    QFETCH(bool, refused);
    if (!pin.isEmpty()) {
        // The QFile lives only in this block, so it is flushed and closed before the window can
        // read it.
        QFile f(external + QStringLiteral("external/pin.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(StringScrambler(kDefaultExternalKey).encrypt_to_string(pin).toLatin1() + "\n");
    }
    Window w;
    QVERIFY(open_page(w));
    // Installed after the page is open, so the recorded questions come from the registration
    // command.
    ScriptedPrompt prompt;
    if (!pin.isEmpty()) {
        if (typed.isNull())
            prompt.cancel();
        else
            prompt.answer_text(typed);
    }
    w.window->check_register_favorite();
    if (registers) {
        // The registration asks the server its system information first.
        QTRY_VERIFY_WITH_TIMEOUT(!platform->requests_to(QStringLiteral("/cgi-bin/zeapictrl")).isEmpty(), 20000);
        QVERIFY(platform->requests_to(QStringLiteral("/cgi-bin/zeapictrl")).first().body.contains("zectrl=systemversion"));
    } else {
        // Handles the events already queued, so that a request about to be sent has a chance to
        // show up before its absence is checked.
        QTest::qWait(0);
        QVERIFY(platform->requests_to(QStringLiteral("/cgi-bin/zeapictrl")).isEmpty());
    }
    const QList<PromptRecord> asked = prompt.questions();
    if (!pin.isEmpty()) {
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().kind, PromptRecord::Input);
        QCOMPARE(asked.first().input.title, QStringLiteral("Message de securité."));
        QCOMPARE(asked.first().input.label, QStringLiteral("Entrez le code pour confirmer l'ajout d'un favoris."));
        QCOMPARE(asked.first().input.echo, QLineEdit::Password);
    }
    // The refusal is looked for among all recorded prompts, since the code question comes first
    // and the message only after it.
    bool refusal = false;
    for (const PromptRecord& r : asked)
        refusal = refusal || r.message.text == QLatin1String("Code PIN incorrect. Veuillez contacter votre administrateur.");
    QCOMPARE(refusal, refused);
    // Whatever the outcome, the code must not appear in the log, not even when it was typed
    // correctly.
    if (!pin.isEmpty())
        QVERIFY(!logged().join(QLatin1Char('\n')).contains(pin));
}

void tst_MainWindowBanner::commandsIgnoreAPageElsewhere()
{
    // The tab's page went to another server: no banner, configuration or
    // workspace save may carry this tab's session there.
    store_one_tile();
    // Its page reports the same login as the platform, so the commands must judge by the server
    // the page is on, not by the user.
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    Page foreign;
    foreign.session = QStringLiteral(R"({"sessionid":"Zz9Yy8Xx7Ww6Vv5U","user_login":"op"})");
    elsewhere.route("GET", "/index.php", foreign.reply());
    QVERIFY(elsewhere.start());
    Window w;
    WebView* view = open_page(w);
    QVERIFY(view);
    // Navigates the tab whose session was already established on the platform. The tab keeps that
    // session while showing a foreign page, which is the case the commands must refuse.
    QVERIFY(load_and_wait(view, QUrl(elsewhere.url("/index.php"))));
    ScriptedPrompt prompt;
    w.window->on_action_bandeau_display_triggered();
    w.window->on_action_bandeau_config_triggered();
    w.window->save_userworkspace();
    QVERIFY(!w.window->get_bandeau());
    QVERIFY(!w.window->get_bandeau_config());
    QVERIFY(!w.window->get_workspace_utility());
    // Commands are dropped without asking the user anything; the log is the only trace, with one
    // line for each of the three calls.
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(count_containing(QStringLiteral("la page n'est pas sur son serveur, commande ignorée")), 3);
    for (const RecordedRequest& r : elsewhere.requests())  // the page (and its icon), nothing else
        QVERIFY2(r.path == QLatin1String("/index.php") || r.path == QLatin1String("/favicon.ico"), qPrintable(r.path));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_MainWindowBanner>(argc, argv);
}

#include "tst_MainWindowBanner.moc"
