/*
 * Drives the window event handlers of one browser view directly and checks what its video
 * canvases, its bridge and its plugin controller do in return. One server, window and view serve
 * the whole run, so init and cleanup put back the state that tests leave behind. A test loads
 * plugins through bridge messages, calls a handler, then compares canvas geometry and visibility
 * at once. Messages to the page are counted as they leave the bridge, and again in the captured
 * log, which lags behind and has to be waited for.
 */
#include "WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/WebView.h"
#include "video/Canvas.h"

#include <QJsonArray>
#include <QPointer>

using namespace web_fixture;

// The video windows of a server tab following its main window: moved with
// it until the page places them itself, hidden while it is hidden, asked
// for again once a move or resize is over, and on a resize with the page's
// auto reload, unloaded and brought back by a reload that resumes a
// recording where it was.
class tst_WebViewWindowEvents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void move_data();
    void move();
    void resize_data();
    void resize();
    void resizeWithoutWindowsChangesNothing();
    void hideAndShow();
    void activation();
    void addressBarShown();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    PluginController* controller() const { return view->get_plugin_controller(); }
    VideoPlugin* load(int id, int left, int top, const QString& url = QString());
    void answer_positions(const QJsonArray& positions);
    // Counts in the log captured since the start of the run, so earlier tests add to it. Callers
    // take the number first and compare against that plus what they expect.
    int heard(const QString& event_type) const
    {
        return count_containing(QStringLiteral("to page video_plugins_position ") + event_type);
    }
    // Page messages "video_plugins_position" of this type the bridge sent.
    static int sent(const QSignalSpy& spy, const QString& event_type);

    FixtureServer server;
    std::unique_ptr<Window> window;
    // Set by initTestCase from the window, which has to outlive every use of it; nothing here
    // deletes it.
    WebView* view = nullptr;
};

namespace {
const QSize kVideo(160, 120);
// The starttime here differs from every time in the resize rows, so a plugin that still carries it
// after a reload did not resume.
const QString kPlayback = QStringLiteral("/cgi-bin/silent?playback=1&starttime=20240101120000&cam=7");

// An entry of the page's answer or of a positions message. The size is the one load() uses, so
// only the place of a canvas can change.
QJsonObject position(int id, int left, int top)
{
    return QJsonObject{{"id", id}, {"left", left}, {"top", top}, {"width", kVideo.width()}, {"height", kVideo.height()}};
}
} // namespace

void tst_WebViewWindowEvents::initTestCase()
{
    // The prefix match takes both the "?id=1" addresses made by load() and the playback address.
    // No reply comes, so the tests set frame timestamps on the display themselves.
    server.route("GET", "/cgi-bin/silent", FixtureReply::no_reply(), FixtureServer::Match::Prefix);
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"we000001","user_login":"op"})");
    // Logged after the answering script, so once the line shows up the page is ready for position
    // requests.
    home.script = answering_positions_script() + QStringLiteral("bridge.log('listening');");
    server.route("GET", "/index.php", home.reply());
    // Pages that open a recording as they load, with and without auto reload.
    for (bool auto_reload : {true, false}) {
        // Copied from the home page with its script, so position requests are answered here too.
        // In a full run the tests after resize() stay on the last of these pages.
        Page playback = home;
        playback.appcontrol = auto_reload ? QStringLiteral(R"({"zepageautoreload":true})")
                                          : QStringLiteral(R"({"zepageautoreload":false})");
        playback.script += QStringLiteral(
                               "bridge.mesg({mesg_type: 'video_overlay_load', video_id: 3, codec: 'h264', ip: "
                               "'127.0.0.1', proto: 'http', videoport: %1, url: '%2', left: 10, top: 20, width: 160, "
                               "height: 120});")
                               .arg(server.port())
                               .arg(kPlayback);
        server.route("GET", auto_reload ? "/auto.php" : "/noauto.php", playback.reply());
    }
    QVERIFY(server.start());
    // Capture begins before the window opens, because the waits below look for lines logged while
    // it loads and settles.
    start_capture();
    window = std::make_unique<Window>();
    window->window->setGeometry(60, 40, 1000, 700);
    view = window->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) listening")), 1, 20000);
    // The window's own settling after it was placed, before the tests
    // drive the view's handlers themselves.
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] Main Window :: move security")) >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] WebView :: event_window_resize_finished")) >= 1,
                             20000);
}

void tst_WebViewWindowEvents::cleanupTestCase()
{
    stop_capture();
    // Destroyed here rather than with the test object, while the server its page came from still
    // exists. The view pointer is dead from here on.
    window.reset();
}

void tst_WebViewWindowEvents::init()
{
    if (view->is_window_hidden())
        view->event_window_show();
    // move() ends with this flag set, and its first row as well as later tests need a page that
    // has not placed anything yet.
    view->set_positions_received(false);
    // With no answer from the page, a canvas moves or reappears only through the handler under
    // test.
    answer_positions(QJsonArray());
}

void tst_WebViewWindowEvents::cleanup()
{
    // Frees the ids, since the tests load 1, 2 and 3 again and again.
    view->unload_video_plugins();
    // A resize with auto reload stores a timestamp in the controller. Left there it could reach
    // the next playback loaded, and resizeWithoutWindowsChangesNothing expects it empty.
    controller()->set_reload_timestamp(QString());
}

// Opens a video window with the same kind of message a page sends, then looks it up by id. Callers
// check the result for null. The pointer does not survive unloading, as the QPointer in resize()
// shows.
VideoPlugin* tst_WebViewWindowEvents::load(int id, int left, int top, const QString& url)
{
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_load"},
                               {"video_id", id},
                               {"codec", "h264"},
                               {"ip", "127.0.0.1"},
                               {"proto", "http"},
                               {"videoport", server.port()},
                               {"url", url.isEmpty() ? QStringLiteral("/cgi-bin/silent?id=%1").arg(id) : url},
                               {"left", left},
                               {"top", top},
                               {"width", kVideo.width()},
                               {"height", kVideo.height()}});
    return controller()->find_video_plugin(id);
}

// From now on the page answers every position request with these places
// (an empty array: it does not answer).
void tst_WebViewWindowEvents::answer_positions(const QJsonArray& positions)
{
    // Compact JSON is also a valid JavaScript literal, so it is assigned as it stands. Null rather
    // than an empty array turns answering off.
    const QString js = positions.isEmpty()
        ? QStringLiteral("window.positions = null; 1")
        : QStringLiteral("window.positions = ") + QString::fromUtf8(QJsonDocument(positions).toJson(QJsonDocument::Compact))
            + QStringLiteral("; 1");
    bool done = false;
    view->page()->runJavaScript(js, [&](const QVariant&) { done = true; });
    // Returns only after the script has run, so a request sent next already meets the new places.
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
}

// Counts messages, not windows: one message that concerns two plugins counts once. It reads the
// bridge's signal directly and needs no waiting, unlike heard().
int tst_WebViewWindowEvents::sent(const QSignalSpy& spy, const QString& event_type)
{
    int n = 0;
    for (const QList<QVariant>& args : spy) {
        const QJsonObject m = args.first().toJsonObject();
        n += m.value(QStringLiteral("mesg_type")) == QLatin1String("video_plugins_position")
                && m.value(QStringLiteral("event_type")) == event_type
            ? 1
            : 0;
    }
    return n;
}

void tst_WebViewWindowEvents::move_data()
{
    QTest::addColumn<bool>("positions_first");
    QTest::newRow("page never sent positions: the windows follow, one message per move") << false;
    QTest::newRow("page sent positions: parked, one message at the end") << true;
}

void tst_WebViewWindowEvents::move()
{
    QFETCH(bool, positions_first);
    VideoPlugin* one = load(1, 10, 20);
    VideoPlugin* two = load(2, 300, 20);
    QVERIFY(one && two);
    const QRect area = view->page_area().value();
    Canvas* c1 = one->get_canvas();
    Canvas* c2 = two->get_canvas();
    // Places in the page count from the top left of the page area. If that were at (60, 80), a
    // window loaded at 10, 20 would stand at (70, 100).
    QCOMPARE(c1->geometry(), QRect(area.topLeft() + QPoint(10, 20), kVideo));
    QVERIFY(c1->isVisible() && c2->isVisible());
    if (positions_first) {
        // The same places as at loading, so nothing shifts; the message only makes the view note
        // that the page places its windows itself.
        bridge()->mesg(QJsonObject{{"mesg_type", "video_plugins_position"},
                                   {"video_plugins", QJsonArray{position(1, 10, 20), position(2, 300, 20)}}});
        QVERIFY(view->is_positions_received());
    }
    const QRect g1 = c1->geometry();
    const QRect g2 = c2->geometry();

    const int heard_at_start = heard(QStringLiteral("move"));
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    view->event_window_move(QPoint(100, 100), QPoint(130, 90));
    view->event_window_move(QPoint(130, 90), QPoint(150, 95));
    // The sum of both steps: (30, -10) and then (20, 5). A canvas that followed only the last move
    // would be off by the first.
    const QPoint moved(50, -5);
    QCOMPARE(sent(to_page, QStringLiteral("move")), positions_first ? 0 : 2);
    QCOMPARE(c1->geometry(), positions_first ? g1 : g1.translated(moved));
    QCOMPARE(c2->geometry(), positions_first ? g2 : g2.translated(moved));
    // Parked: out of sight while the window moves, not marked hidden.
    QVERIFY(!c1->isVisible() && !c2->isVisible());
    QVERIFY(!c1->is_paused() && !c2->is_paused());

    // Lets the page deal with the earlier requests while it still has no places to give. Otherwise
    // it could answer them with the ones set below, before the move is over.
    QTRY_COMPARE_WITH_TIMEOUT(heard(QStringLiteral("move")), heard_at_start + (positions_first ? 0 : 2), 20000);

    // The move is over: one message for both windows; the page answers
    // with their places in the page, which shows them there.
    answer_positions(QJsonArray{position(1, 40, 60), position(2, 320, 60)});
    view->event_window_move_finished();
    // The closing message adds one in both rows: 2 + 1 when each move sent its own, 0 + 1 when the
    // moves were silent.
    QCOMPARE(sent(to_page, QStringLiteral("move")), positions_first ? 1 : 3);
    QTRY_COMPARE_WITH_TIMEOUT(heard(QStringLiteral("move")), heard_at_start + (positions_first ? 1 : 3), 20000);
    const QRect now = view->page_area().value();
    QTRY_COMPARE_WITH_TIMEOUT(c1->geometry(), QRect(now.topLeft() + QPoint(40, 60), kVideo), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(c2->geometry(), QRect(now.topLeft() + QPoint(320, 60), kVideo), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(c1->isVisible() && c2->isVisible(), 20000);
    QVERIFY(view->is_positions_received());
}

void tst_WebViewWindowEvents::resize_data()
{
    QTest::addColumn<bool>("auto_reload");
    QTest::addColumn<QString>("key_frame");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("resumed");  // the recording's starttime after the reload
    QTest::newRow("auto reload: resumes at the key frame")
        << true << "2024-01-02 08:30:00.000" << "2024-01-02 08:30:04.200" << "starttime=20240102083000";
    // An empty key frame falls back to the picture shown. 08:30:04.200 becomes 083004 in the
    // address: the milliseconds are dropped, not rounded.
    QTest::newRow("auto reload, no key frame yet: at the picture shown")
        << true << "" << "2024-01-02 08:30:04.200" << "starttime=20240102083004";
    // The last column stays empty because this row returns before any address is compared.
    QTest::newRow("no auto reload: only parked") << false << "2024-01-02 08:30:00.000" << "2024-01-02 08:30:04.200"
                                                 << "";
}

void tst_WebViewWindowEvents::resize()
{
    QFETCH(bool, auto_reload);
    QFETCH(QString, key_frame);
    QFETCH(QString, shown);
    QFETCH(QString, resumed);
    const QString page = auto_reload ? QStringLiteral("/auto.php") : QStringLiteral("/noauto.php");
    QVERIFY(load_and_wait(view, QUrl(server.url(page))));
    QTRY_VERIFY_WITH_TIMEOUT(controller()->has_video_plugin(3), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(view->is_page_auto_reload(), auto_reload, 20000);
    // Becomes null by itself when the plugin is deleted, which is how the unloading is seen
    // further down; a plain pointer would dangle.
    QPointer<VideoPlugin> plugin = controller()->find_video_plugin(3);
    QCOMPARE(plugin->get_url(), kPlayback);
    // What the recording's frames left on the display.
    plugin->get_display()->set_keyframe_timestamp(key_frame);
    plugin->get_display()->set_timestamp(shown);
    const int page_loads = server.request_count();

    const QString reload_line = QStringLiteral("[INFO] Web View :: event window resize :: set force reload & timestamp ")
        + (key_frame.isEmpty() ? shown : key_frame);
    const int reload_lines = count_containing(reload_line);
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    view->event_window_resize(nullptr);
    QCOMPARE(sent(to_page, QStringLiteral("resize")), 1);
    if (!auto_reload) {
        // Without auto reload the plugin survives. Its canvas is out of sight but not paused, and
        // activation alone brings it back without a request to the server.
        QVERIFY(plugin);
        QVERIFY(!plugin->get_canvas()->isVisible());
        QVERIFY(!plugin->get_canvas()->is_paused());
        QVERIFY(!view->is_need_reload());
        view->event_window_activate();
        QVERIFY(plugin->get_canvas()->isVisible());
        QCOMPARE(server.request_count(), page_loads);
        return;
    }
    // Unloaded at once; the page itself waits for the window.
    QVERIFY(plugin.isNull());
    QVERIFY(controller()->is_empty());
    QVERIFY(view->is_need_reload());
    QVERIFY(!view->is_window_hidden());
    // The timestamp has to outlive the plugin it came from, so the controller keeps it until the
    // page loads its recording again.
    QCOMPARE(controller()->get_reload_timestamp(), key_frame.isEmpty() ? shown : key_frame);
    QCOMPARE(count_containing(reload_line), reload_lines + 1);
    // A further resize of the same drag does nothing more.
    view->event_window_resize(nullptr);
    QCOMPARE(server.request_count(), page_loads);

    // Activation carries out the reload that the resize only marked. The page script then opens
    // plugin 3 again with its fixed address, and the stored time takes the place of the starttime
    // in it.
    view->event_window_activate();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() > page_loads, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(controller()->has_video_plugin(3), 20000);
    QVERIFY(!view->is_need_reload());
    const QString url = controller()->find_video_plugin(3)->get_url();
    QVERIFY2(url.contains(resumed), qPrintable(url));
    // Checked apart from the line above, since an address with the new time merely appended would
    // contain both.
    QVERIFY(!url.contains(QLatin1String("starttime=20240101120000")));
}

void tst_WebViewWindowEvents::resizeWithoutWindowsChangesNothing()
{
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    const int page_loads = server.request_count();
    view->event_window_resize(nullptr);
    view->event_window_resize_finished();
    QCOMPARE(to_page.size(), 0);
    QVERIFY(!view->is_need_reload());
    // No window was open, so there was no picture whose time could be kept for a reload.
    QCOMPARE(controller()->get_reload_timestamp(), QString());
    view->event_window_activate();
    QCOMPARE(server.request_count(), page_loads);
}

void tst_WebViewWindowEvents::hideAndShow()
{
    VideoPlugin* one = load(1, 10, 20);
    VideoPlugin* two = load(2, 300, 20);
    VideoPlugin* three = load(3, 10, 200);
    QVERIFY(one && two && three);
    // The page hid the third one itself.
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", 3}});
    QVERIFY(!three->get_canvas()->isVisible());

    view->event_window_hide();
    QVERIFY(view->is_window_hidden());
    for (VideoPlugin* p : {one, two, three}) {
        QVERIFY(!p->get_canvas()->isVisible());
        // The third one is paused as well, although the page had hidden it before; the two kinds
        // of hiding are tracked apart, which the showing below relies on.
        QVERIFY(p->get_canvas()->is_paused());  // hidden by the window, not parked
    }
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    view->event_window_show();
    QVERIFY(!view->is_window_hidden());
    // One request per window; the page's own hiding holds.
    QCOMPARE(sent(to_page, QStringLiteral("move")), 3);
    QVERIFY(one->get_canvas()->isVisible());
    QVERIFY(two->get_canvas()->isVisible());
    QVERIFY(!three->get_canvas()->isVisible());
    // Until the page shows it.
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", 3}});
    QVERIFY(three->get_canvas()->isVisible());
}

void tst_WebViewWindowEvents::activation()
{
    VideoPlugin* one = load(1, 10, 20);
    VideoPlugin* two = load(2, 300, 20);
    QVERIFY(one && two);
    // Both start out not hidden by the window, so the activation below is what takes them down.
    one->get_canvas()->set_hidden(false);
    two->get_canvas()->set_hidden(false);
    // A window in full screen keeps the others down.
    one->get_display()->set_fullscreen(true);
    view->event_window_activate();
    // The canvas of the full screen window itself stays down too, not only the other one.
    QVERIFY(!one->get_canvas()->isVisible());
    QVERIFY(!two->get_canvas()->isVisible());
    one->get_display()->set_fullscreen(false);
    // Page-hidden windows stay hidden, the others come back.
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", -1}});
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", 2}});
    // Clears the window's own hiding on both, so that only the page's wish can keep the first one
    // down.
    one->get_canvas()->set_hidden(false);
    two->get_canvas()->set_hidden(false);
    // The line holds the canvas position, so it is built from the current place. A canvas at (360,
    // 100) gives "plugin 2 :: 360x100".
    const QString where = QStringLiteral("[INFO] WebView :: event window activate :: plugin 2 :: %1x%2")
                              .arg(two->get_canvas()->x())
                              .arg(two->get_canvas()->y());
    const int before = count_containing(where);
    view->event_window_activate();
    QVERIFY(!one->get_canvas()->isVisible());
    QVERIFY(two->get_canvas()->isVisible());
    QCOMPARE(count_containing(where), before + 1);
}

void tst_WebViewWindowEvents::addressBarShown()
{
    VideoPlugin* one = load(1, 10, 20);
    QVERIFY(one);
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    view->event_window_url_show(true, 32);
    QVERIFY(!one->get_canvas()->isVisible());
    // Paused at first, as when the window hides. The request to the page comes later, hence no
    // message yet on the next line.
    QVERIFY(one->get_canvas()->is_paused());
    QCOMPARE(sent(to_page, QStringLiteral("move")), 0);
    // Once the bar has settled, the page is asked and the window parked.
    QTRY_COMPARE_WITH_TIMEOUT(sent(to_page, QStringLiteral("move")), 1, 10000);
    // init() left the page without an answer, so nothing brings the window back and the parked
    // state can be observed: out of sight, yet no longer paused.
    QVERIFY(!one->get_canvas()->isVisible());
    QVERIFY(!one->get_canvas()->is_paused());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_WebViewWindowEvents>(argc, argv);
}

#include "tst_WebViewWindowEvents.moc"
