#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/TabBar.h"
#include "browser/WebView.h"
#include "support/CanvasInput.h"
#include "support/LogCapture.h"
#include "support/UploadReceiver.h"
#include "video/Canvas.h"

#include <QJsonArray>
#include <QPointer>

using namespace web_fixture;

// The page messages that open, place, hide, show, pause, steer and close
// the native video windows of a server tab, and the messages the page gets
// back from them, sent by the bridge of a real tab on a loopback page.
class tst_VideoWindowMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pageAreaFromTheViewsOwnWindow();
    void loadPlacesTheWindowOverThePage_data();
    void loadPlacesTheWindowOverThePage();
    void loadInHiddenViewKeepsTheWindowHidden();
    void loadTwiceWithSameIdDestroysTheFirst();
    void playbackResumesAtReloadTimestamp_data();
    void playbackResumesAtReloadTimestamp();
    void viewWithoutPageAreaReleasesThePlugin();
    void hideShowUnload_data();
    void hideShowUnload();
    void snapshot_data();
    void snapshot();
    void snapshotUploadGoesToTheServerWithTheSession();
    void zoneClickReachesThePage();
    void pluginsPosition_data();
    void pluginsPosition();
    void videoControl_data();
    void videoControl();
    void ptzControl_data();
    void ptzControl();
    void eventAddressOnlyOnTheServer_data();
    void eventAddressOnlyOnTheServer();
    void messagesToThePage();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    PluginController* controller() const { return view->get_plugin_controller(); }
    QJsonObject load_message(int id, QJsonObject fields = {}) const;
    VideoPlugin* load(int id, QJsonObject fields = {});
    QRect area() const { return view->page_area().value_or(QRect()); }

    FixtureServer server;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

void tst_VideoWindowMessages::initTestCase()
{
    server.route("GET", "/cgi-bin/silent", FixtureReply::no_reply());
    server.route("POST", "/snap/up.php", UploadReceiver::reply(UploadReceiver::Answer::Ok));
    QVERIFY(server.start());
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"vw000001","user_login":"op"})");
    home.script = QStringLiteral(
        "bridge.signalmesg.connect(function(m) {"
        "  var keys = Object.keys(m).sort().map(function(k) {"
        "    var v = m[k]; return k + ':' + (Array.isArray(v) ? 'array' : (v === null ? 'null' : typeof v)); });"
        "  bridge.log('to page ' + m.mesg_type + ' ' + keys.join(','));"
        "});"
        "bridge.log('listening');");
    server.route("GET", "/index.php", home.reply());
    start_capture();
    window = std::make_unique<Window>();
    window->window->setGeometry(60, 40, 1000, 700);
    view = window->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) listening")), 1, 20000);
    stop_capture();
    QVERIFY(view->page_area().has_value());
}

void tst_VideoWindowMessages::cleanupTestCase()
{
    window.reset();
}

void tst_VideoWindowMessages::init()
{
    if (view->is_window_hidden())
        view->event_window_show();
}

void tst_VideoWindowMessages::cleanup()
{
    view->unload_video_plugins();
    controller()->set_reload_timestamp(QString());
}

QJsonObject tst_VideoWindowMessages::load_message(int id, QJsonObject fields) const
{
    QJsonObject m{{"mesg_type", "video_overlay_load"},
                  {"video_id", id},
                  {"codec", "h264"},
                  {"ip", "127.0.0.1"},
                  {"proto", "http"},
                  {"videoport", server.port()},
                  {"url", QStringLiteral("/cgi-bin/silent?id=%1").arg(id)},
                  {"left", 10},
                  {"top", 20},
                  {"width", 160},
                  {"height", 120}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

VideoPlugin* tst_VideoWindowMessages::load(int id, QJsonObject fields)
{
    bridge()->mesg(load_message(id, fields));
    return controller()->find_video_plugin(id);
}

void tst_VideoWindowMessages::pageAreaFromTheViewsOwnWindow()
{
    // Another window, active, with a taller tab bar: the view's own window
    // still decides where its page starts.
    Window other;
    other.window->setGeometry(500, 300, 800, 600);
    other.tabs()->get_tab_bar()->setFixedHeight(window->tabs()->get_tab_bar()->height() + 37);
    QApplication::setActiveWindow(other.window.get());
    const QRect own = window->window->geometry();
    const QRect a = area();
    QCOMPARE(a.top(), own.top() + window->tabs()->get_tab_bar()->height());
    QCOMPARE(a.left(), own.left());
    QCOMPARE(a.bottom(), own.bottom());
    QCOMPARE(a.right(), own.right());
    VideoPlugin* plugin = load(1);
    QVERIFY(plugin);
    QCOMPARE(plugin->get_canvas()->pos(), a.topLeft() + QPoint(10, 20));
    view->unload_video_plugins();
}

void tst_VideoWindowMessages::loadPlacesTheWindowOverThePage_data()
{
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("whole pixels") << 10.0 << 20.0 << QPoint(10, 20);
    QTest::newRow("fractions truncated with the sum") << 10.7 << 0.4 << QPoint(10, 0);
    QTest::newRow("origin") << 0.0 << 0.0 << QPoint(0, 0);
}

void tst_VideoWindowMessages::loadPlacesTheWindowOverThePage()
{
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(QPoint, offset);
    LogCapture log;
    VideoPlugin* plugin = load(4, {{"left", left}, {"top", top}});
    QVERIFY(plugin);
    Canvas* canvas = plugin->get_canvas();
    QVERIFY(canvas);
    QCOMPARE(canvas->geometry(), QRect(area().topLeft() + offset, QSize(160, 120)));
    QVERIFY(canvas->isVisible());
    QVERIFY(canvas->isWindow());
    QCOMPARE(canvas->parentWidget(), view);
    QCOMPARE(canvas->get_token(), QStringLiteral("vw000001"));
    QCOMPARE(controller()->get_video_plugin_ids(), QList<int>{4});
    QVERIFY(log.contains_line(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: is reload timestamp exist : ")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: plugin url : "
                                             "/cgi-bin/silent?id=4")));
}

void tst_VideoWindowMessages::loadInHiddenViewKeepsTheWindowHidden()
{
    LogCapture log;
    view->event_window_hide();
    QVERIFY(view->is_window_hidden());
    VideoPlugin* plugin = load(2);
    QVERIFY(plugin);
    QVERIFY(!plugin->get_canvas()->isVisible());
    QVERIFY(log.contains_line(
        QStringLiteral("[INFO] JSInterface :: video_overlay_load :: parent not visible, do not show plugin")));
    // The page's later placing leaves it hidden too while the view is hidden.
    bridge()->mesg(QJsonObject{{"mesg_type", "video_plugins_position"},
                               {"video_plugins", QJsonArray{QJsonObject{
                                                     {"id", 2}, {"left", 1}, {"top", 1}, {"width", 50}, {"height", 40}}}}});
    QVERIFY(!plugin->get_canvas()->isVisible());
    QCOMPARE(plugin->get_canvas()->size(), QSize(50, 40));
    view->event_window_show();
}

void tst_VideoWindowMessages::loadTwiceWithSameIdDestroysTheFirst()
{
    LogCapture log;
    VideoPlugin* first = load(5);
    QVERIFY(first);
    QPointer<QObject> first_alive = first;
    QPointer<QWidget> first_view = first->get_canvas();
    VideoPlugin* second = load(5, {{"left", 30}});
    QVERIFY(first_alive.isNull());
    QVERIFY(first_view.isNull());
    QVERIFY(second);
    QCOMPARE(controller()->get_video_plugin_count(), 1);
    QCOMPARE(second->get_canvas()->x(), area().x() + 30);
    // The first is gone before the second is placed.
    const int gone = log.index_of(QStringLiteral("[INFO] Plugin Controller :: destroy video plugin :: delete plugin 5"));
    const int placed = log.lines().lastIndexOf(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: plugin url : "
                                                              "/cgi-bin/silent?id=5"));
    QVERIFY(gone >= 0 && gone < placed);
}

void tst_VideoWindowMessages::playbackResumesAtReloadTimestamp_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reload");
    QTest::addColumn<QString>("expected");
    const QString playback = QStringLiteral("/cgi-bin/silent?playback=1&camera=2&starttime=20240101120000&speed=1");
    QTest::newRow("rewritten from the reload time")
        << 3 << playback << "2024-01-02 08:30:00.000"
        << "/cgi-bin/silent?playback=1&camera=2&starttime=20240102083000&speed=1";
    QTest::newRow("no starttime part")
        << 3 << "/cgi-bin/silent?playback=1&camera=2" << "2024-01-02 08:30:00.000"
        << "/cgi-bin/silent?playback=1&camera=2";
    QTest::newRow("666 clears the time first") << 666 << playback << "2024-01-02 08:30:00.000" << playback;
    QTest::newRow("unreadable reload time") << 3 << playback << "02/01/2024 08:30" << playback;
    QTest::newRow("no reload time") << 3 << playback << "" << playback;
    QTest::newRow("live address") << 3 << "/cgi-bin/silent?camera=2&starttime=20240101120000"
                                  << "2024-01-02 08:30:00.000"
                                  << "/cgi-bin/silent?camera=2&starttime=20240101120000";
}

void tst_VideoWindowMessages::playbackResumesAtReloadTimestamp()
{
    QFETCH(int, id);
    QFETCH(QString, url);
    QFETCH(QString, reload);
    QFETCH(QString, expected);
    LogCapture log;
    controller()->set_reload_timestamp(reload);
    VideoPlugin* plugin = load(id, {{"url", url}});
    QVERIFY(plugin);
    QCOMPARE(plugin->get_url(), expected);
    QCOMPARE(plugin->get_canvas()->get_url(), expected);
    QCOMPARE(plugin->get_canvas()->get_request(), expected);
    QCOMPARE(log.count(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: plugin set new url : ")),
             expected == url ? 0 : 1);
    if (id == 666)
        QCOMPARE(controller()->get_reload_timestamp(), QString());
}

void tst_VideoWindowMessages::viewWithoutPageAreaReleasesThePlugin()
{
    // A view outside any main window's tabs, on the same server page.
    auto* loose = new WebView(false, QString(), nullptr, false);
    loose->set_server_origin(QUrl(server.url()));
    loose->init_web_channel();
    start_capture();
    const bool loaded = load_and_wait(loose, QUrl(server.url("/index.php?key=1")));
    stop_capture();
    QVERIFY(loaded);
    QVERIFY(!loose->page_area().has_value());
    LogCapture log;
    loose->get_js_interface()->mesg(load_message(9));
    QVERIFY(loose->get_plugin_controller()->is_empty());
    // Released at once, with no window left behind.
    QVERIFY(log.contains_line(QStringLiteral("[INFO] VideoPlugin :: destroy 9")));
    QVERIFY(!log.any_contains(QStringLiteral("create & set display")));
    delete loose;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_VideoWindowMessages::hideShowUnload_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<bool>("start_hidden");
    QTest::addColumn<QList<int>>("registered");
    QTest::addColumn<QList<int>>("visible");
    const QList<int> both{1, 2};
    QTest::newRow("hide one") << "video_overlay_hide" << QJsonValue(1) << false << both << QList<int>{2};
    QTest::newRow("hide all") << "video_overlay_hide" << QJsonValue(-1) << false << both << QList<int>{};
    QTest::newRow("hide -5") << "video_overlay_hide" << QJsonValue(-5) << false << both << both;
    QTest::newRow("hide without id") << "video_overlay_hide" << QJsonValue() << false << both << both;
    QTest::newRow("hide unknown id") << "video_overlay_hide" << QJsonValue(7) << false << both << both;
    QTest::newRow("show one") << "video_overlay_show" << QJsonValue(2) << true << both << QList<int>{2};
    QTest::newRow("show all") << "video_overlay_show" << QJsonValue(-1) << true << both << both;
    QTest::newRow("show -5") << "video_overlay_show" << QJsonValue(-5) << true << both << QList<int>{};
    QTest::newRow("show id as text") << "video_overlay_show" << QJsonValue("1") << true << both << QList<int>{};
    QTest::newRow("unload one") << "video_overlay_unload" << QJsonValue(1) << false << QList<int>{2} << QList<int>{2};
    QTest::newRow("unload all") << "video_overlay_unload" << QJsonValue(-1) << false << QList<int>{} << QList<int>{};
    QTest::newRow("unload -5") << "video_overlay_unload" << QJsonValue(-5) << false << both << both;
    QTest::newRow("unload -99") << "video_overlay_unload" << QJsonValue(-99) << false << both << both;
    QTest::newRow("unload unknown id") << "video_overlay_unload" << QJsonValue(7) << false << both << both;
}

void tst_VideoWindowMessages::hideShowUnload()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, id);
    QFETCH(bool, start_hidden);
    QFETCH(QList<int>, registered);
    QFETCH(QList<int>, visible);
    QMap<int, QPointer<Canvas>> views;
    for (int i : {1, 2}) {
        VideoPlugin* p = load(i, {{"left", 10 + 200 * i}});
        QVERIFY(p);
        views[i] = p->get_canvas();
        if (start_hidden)
            p->hide_display();
    }
    QJsonObject m{{"mesg_type", type}};
    if (!id.isNull())
        m.insert("video_id", id);
    bridge()->mesg(m);
    QCOMPARE(controller()->get_video_plugin_ids(), registered);
    QList<int> shown;
    for (int i : {1, 2}) {
        QCOMPARE(views[i].isNull(), !registered.contains(i));
        if (views[i] && views[i]->isVisible())
            shown << i;
    }
    QCOMPARE(shown, visible);
}

void tst_VideoWindowMessages::snapshot_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("upload");
    QTest::addColumn<QString>("signal");  // empty: none
    QTest::addColumn<QString>("error");
    QTest::newRow("full picture") << "full" << 3 << "/up.php?x=1" << "snapshot_full" << "";
    QTest::newRow("display picture") << "display" << 3 << "/up.php?x=1" << "snapshot" << "";
    QTest::newRow("no type") << "" << 3 << "/up.php?x=1" << "snapshot" << "";
    QTest::newRow("unknown id") << "full" << 8 << "/up.php?x=1" << ""
                                << "[ERROR] JSInterface :: snapshot :: plugin not found";
    QTest::newRow("path naming another host") << "full" << 3 << "@127.0.0.2/up.php" << ""
                                              << "[ERROR] JSInterface :: snapshot :: upload address outside the "
                                                 "server :: ";
    QTest::newRow("path changing the port") << "display" << 3 << "1/up.php" << ""
                                            << "[ERROR] JSInterface :: snapshot :: upload address outside the "
                                               "server :: ";
}

void tst_VideoWindowMessages::snapshot()
{
    QFETCH(QString, type);
    QFETCH(int, id);
    QFETCH(QString, upload);
    QFETCH(QString, signal);
    QFETCH(QString, error);
    VideoPlugin* plugin = load(3);
    QVERIFY(plugin);
    QSignalSpy full(plugin, &VideoPlugin::snapshot_full);
    QSignalSpy shot(plugin, &VideoPlugin::snapshot);
    LogCapture log;
    QJsonObject m{{"mesg_type", "video_overlay_snapshot"}, {"video_id", id}, {"snapshot_upload_uri", upload}};
    if (!type.isEmpty())
        m.insert("snapshot_type", type);
    bridge()->mesg(m);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] JSInterface :: type video_overlay_snapshot")));
    QVERIFY(log.any_contains(
        QStringLiteral("[INFO] JSInterface :: type video_overlay_snapshot : %1 // video_id %2 // upload uri : ")
            .arg(type)
            .arg(id)));
    const QVariantList expected{QStringLiteral("vw000001"), bridge()->server_base_address() + upload};
    QCOMPARE(full.size(), signal == "snapshot_full" ? 1 : 0);
    QCOMPARE(shot.size(), signal == "snapshot" ? 1 : 0);
    if (!signal.isEmpty())
        QCOMPARE((signal == "snapshot" ? shot : full).first(), expected);
    else
        QVERIFY2(log.any_contains(error), qPrintable(log.matching("snapshot").join('\n')));
}

namespace {
// One grey picture through the view's frame path, as its display thread hands it.
void show_grey_picture(Canvas* canvas)
{
    canvas->grab();  // the first paint starts the stream
    std::vector<uint8_t> grey(160 * 120 * 4, 0x80);
    canvas->displayFrame(grey.data(), 160 * 4, 160, 120, QStringLiteral("2024-05-01 10:00:00.000"), QString(), false,
                         1, 25.0, true, nullptr);
    canvas->grab();
}
} // namespace

void tst_VideoWindowMessages::snapshotUploadGoesToTheServerWithTheSession()
{
    VideoPlugin* plugin = load(5);
    QVERIFY(plugin);
    show_grey_picture(plugin->get_canvas());
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_snapshot"},
                               {"video_id", 5},
                               {"snapshot_upload_uri", "/snap/up.php?cam=5"}});
    auto upload_request = [this] {
        for (const RecordedRequest& r : server.requests())
            if (r.method == "POST" && r.path == QLatin1String("/snap/up.php"))
                return r;
        return RecordedRequest();
    };
    QTRY_VERIFY_WITH_TIMEOUT(upload_request().method == "POST", 15000);
    const RecordedRequest request = upload_request();
    const Upload upload = UploadReceiver::parse(request);
    QVERIFY2(upload.faults.isEmpty(), qPrintable(upload.faults.join('\n')));
    QCOMPARE(upload.cookie, QByteArray("PHPSESSID=vw000001"));
    QCOMPARE(upload.fields.value(QStringLiteral("PHPSESSID")), QStringLiteral("vw000001"));
    QCOMPARE(upload.fields.value(QStringLiteral("cam")), QStringLiteral("5"));
    QVERIFY(upload.file(QStringLiteral("image")));
    QCOMPARE(QImage::fromData(upload.file(QStringLiteral("image"))->content, "JPG").size(), QSize(160, 120));
}

void tst_VideoWindowMessages::zoneClickReachesThePage()
{
    // The left half of the picture switches to camera 21; the right half has no camera.
    const QByteArray zones = R"({"zeshapes":[)"
                             R"({"id":"1","type":"rect","camId":21,"coord":{"x":0,"y":0,"width":500,"height":1000}},)"
                             R"({"id":"2","type":"rect","coord":{"x":500,"y":0,"width":500,"height":1000}}]})";
    VideoPlugin* plugin = load(6, {{"zeshapes", QString::fromLatin1(zones.toBase64())}});
    QVERIFY(plugin);
    Canvas* canvas = plugin->get_canvas();
    show_grey_picture(canvas);
    QCOMPARE(canvas->zone_count(), 2);
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    canvas_input::click(canvas, QPointF(40, 60));
    QCOMPARE(to_page.size(), 1);
    QCOMPARE(to_page.first().first().toJsonObject(),
             (QJsonObject{{"mesg_type", "camera_switch"}, {"plugin_id", 6}, {"camera_id", 21}}));
    canvas_input::click(canvas, QPointF(120, 60));
    QCOMPARE(to_page.size(), 1);
}

void tst_VideoWindowMessages::pluginsPosition_data()
{
    QTest::addColumn<QJsonObject>("element");
    QTest::addColumn<bool>("start_hidden");
    QTest::addColumn<QRect>("offset_geometry");  // relative to the page area; null: unchanged
    QTest::newRow("left 10.7 truncated after the sum")
        << QJsonObject{{"id", 1}, {"left", 10.7}, {"top", 5.2}, {"width", 300.9}, {"height", 200.1}} << false
        << QRect(10, 5, 300, 200);
    QTest::newRow("hidden window shown again")
        << QJsonObject{{"id", 1}, {"left", 40}, {"top", 50}, {"width", 320}, {"height", 240}} << true
        << QRect(40, 50, 320, 240);
    QTest::newRow("unknown id skipped")
        << QJsonObject{{"id", 6}, {"left", 40}, {"top", 50}, {"width", 320}, {"height", 240}} << false << QRect();
}

void tst_VideoWindowMessages::pluginsPosition()
{
    QFETCH(QJsonObject, element);
    QFETCH(bool, start_hidden);
    QFETCH(QRect, offset_geometry);
    VideoPlugin* plugin = load(1);
    QVERIFY(plugin);
    Canvas* canvas = plugin->get_canvas();
    const QRect before = canvas->geometry();
    if (start_hidden)
        plugin->hide_display();
    view->set_positions_received(false);
    LogCapture log;
    bridge()->mesg(QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", QJsonArray{element}}});
    QVERIFY(view->is_positions_received());
    QVERIFY(log.contains_line(QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: video_plugins_position")));
    if (offset_geometry.isNull()) {
        QCOMPARE(canvas->geometry(), before);
        QVERIFY(!log.any_contains(QStringLiteral(": set geometry")));
        return;
    }
    const QRect a = area();
    QCOMPARE(canvas->geometry(), offset_geometry.translated(a.topLeft()));
    QVERIFY(canvas->isVisible());
    QCOMPARE(log.count(QStringLiteral(":: video_plugins_position :: plugin 1 : set geometry  ")), 1);
}

void tst_VideoWindowMessages::videoControl_data()
{
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<bool>("paused");
    QTest::newRow("play freezes the picture") << QStringList{"play"} << true;
    QTest::newRow("pause lets it run again") << QStringList{"play", "pause"} << false;
    QTest::newRow("other word does nothing") << QStringList{"play", "stop"} << true;
    QTest::newRow("empty does nothing") << QStringList{""} << false;
}

void tst_VideoWindowMessages::videoControl()
{
    QFETCH(QStringList, controls);
    QFETCH(bool, paused);
    VideoPlugin* plugin = load(2);
    QVERIFY(plugin);
    QSignalSpy pauses(plugin->get_canvas(), &Canvas::display_pause);
    for (const QString& c : controls)
        bridge()->mesg(QJsonObject{{"mesg_type", "video_control"}, {"video_id", 2}, {"control", c}});
    QCOMPARE(plugin->get_canvas()->is_paused(), paused);
    QCOMPARE(pauses.size(), int(controls.count("play")));

    LogCapture log;
    bridge()->mesg(QJsonObject{{"mesg_type", "video_control"}, {"video_id", 9}, {"control", "play"}});
    QVERIFY(log.contains_line(QStringLiteral("[INFO] JSInterface :: video_control")));
    QVERIFY(log.contains_line(QStringLiteral("[WARN] JSInterface :: video control :: id not found :: 9")));
}

void tst_VideoWindowMessages::ptzControl_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("target");   // window given the command; -1: none
    QTest::addColumn<int>("steered");  // window given new speeds; -1: none
    QTest::addColumn<double>("pan_tilt");
    QTest::addColumn<double>("zoom");
    QTest::newRow("no plugin_id: lowest id") << QJsonObject{{"action", "update"}, {"ptz_pantilt_speed", 0.3},
                                                            {"ptz_zoom_speed", 0.2}}
                                             << 3 << 3 << 0.3 << 0.2;
    QTest::newRow("given plugin_id") << QJsonObject{{"action", "update"}, {"plugin_id", 8}, {"ptz_pantilt_speed", 2}}
                                     << 8 << 8 << 2.0 << 0.5;
    QTest::newRow("speeds default") << QJsonObject{{"action", "update"}, {"plugin_id", 8}} << 8 << 8 << 1.0 << 0.5;
    QTest::newRow("unknown plugin_id") << QJsonObject{{"action", "update"}, {"plugin_id", 5}, {"ptz_zoom_speed", 3}}
                                       << -1 << -1 << 0.0 << 0.0;
    QTest::newRow("other action keeps speeds")
        << QJsonObject{{"action", "Update"}, {"ptz_pantilt_speed", 0.3}} << 3 << -1 << 0.0 << 0.0;
    QTest::newRow("speeds without a command")
        << QJsonObject{{"action", "update"}, {"type", ""}, {"plugin_id", 8}, {"ptz_zoom_speed", 0.7}} << -1 << 8
        << 1.0 << 0.7;
}

void tst_VideoWindowMessages::ptzControl()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, target);
    QFETCH(int, steered);
    QFETCH(double, pan_tilt);
    QFETCH(double, zoom);
    LogCapture log;
    // Nothing to steer yet: only the log line.
    bridge()->mesg(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}});
    QCOMPARE(log.count(QStringLiteral("[INFO] JSInterface :: ptz_control")), 1);

    QMap<int, Canvas*> views;
    for (int id : {8, 3}) {
        VideoPlugin* p = load(id, {{"ptz_pantilt_speed", 0.9}, {"ptz_zoom_speed", 0.9}});
        QVERIFY(p);
        views[id] = p->get_canvas();
        // Names the view in its log lines, as its stream start would.
        views[id]->set_stream_id(QString::number(id));
    }
    fields.insert("mesg_type", "ptz_control");
    fields.insert("ptz", "left");
    if (!fields.contains("type"))
        fields.insert("type", "move");
    fields.insert("sensibility", "5");
    log.clear();
    bridge()->mesg(fields);
    const QStringList commands = log.matching(QStringLiteral("] :: pluginptz : left / move / 5"));
    QCOMPARE(commands.size(), target >= 0 ? 1 : 0);
    if (target >= 0)
        QVERIFY2(commands.first().contains(QStringLiteral("[%1]").arg(target)), qPrintable(commands.first()));
    for (int id : {3, 8}) {
        const bool hit = id == steered;
        QCOMPARE(views[id]->get_pan_tilt_speed(), hit ? pan_tilt : 0.9);
        QCOMPARE(views[id]->get_zoom_speed(), hit ? zoom : 0.9);
    }
}

void tst_VideoWindowMessages::eventAddressOnlyOnTheServer_data()
{
    // The server's own address, written with %1 for its port.
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("kept");
    QTest::newRow("the view's server") << "http://127.0.0.1:%1/cgi-bin/zeptz.php?camera=3" << true;
    QTest::newRow("none given") << "" << false;
    QTest::newRow("another host") << "http://127.0.0.2:%1/cgi-bin/zeptz.php?camera=3" << false;
    QTest::newRow("another port") << "http://127.0.0.1:1%1/cgi-bin/zeptz.php?camera=3" << false;
    QTest::newRow("another scheme") << "https://127.0.0.1:%1/cgi-bin/zeptz.php?camera=3" << false;
    QTest::newRow("user info") << "http://op:Rl4y#Secret@127.0.0.1:%1/cgi-bin/zeptz.php?camera=3" << false;
    QTest::newRow("a path only") << "/cgi-bin/zeptz.php?camera=3" << false;
}

void tst_VideoWindowMessages::eventAddressOnlyOnTheServer()
{
    QFETCH(QString, given);
    QFETCH(bool, kept);
    const QString address = given.contains(QLatin1String("%1")) ? given.arg(server.port()) : given;
    LogCapture log;
    VideoPlugin* plugin = load(4, {{"eventurl", address}, {"eventtype", "holdclic,area"}});
    QVERIFY(plugin);
    const QString expected = kept ? address : QString();
    QCOMPARE(plugin->config().eventurl, expected);
    QCOMPARE(plugin->get_canvas()->get_event_url(), expected);
    const QStringList refused =
        log.matching(QStringLiteral("[WARN] JSInterface :: video_overlay_load :: event address outside the server :: "));
    QCOMPARE(refused.size(), kept || address.isEmpty() ? 0 : 1);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("Rl4y#Secret")), qPrintable(line));
}

void tst_VideoWindowMessages::messagesToThePage()
{
    // Every message a page gets from the video windows and the bridge, by
    // type: its keys and their JSON types, nothing more, nothing less.
    const QMap<QString, QString> table{
        {"video_timestamp", "bandwith:string,fps:string,mesg_type:string,timestamp:string,video_id:number"},
        {"camera_switch", "camera_id:number,mesg_type:string,plugin_id:number"},
        {"plugin_message", "mesg_type:string,message:string,video_id:number"},
        {"video_plugins_position", "event_type:string,mesg_type:string"},
        {"joystick_control", "mesg_type:string,state:string"},
    };
    start_capture();
    VideoPlugin* plugin = load(4, {{"send_timestamp", true}});
    QVERIFY(plugin);
    Canvas* canvas = plugin->get_canvas();
    emit canvas->onchange_timestamp(QStringLiteral("20240102083000123"), QStringLiteral("25"), QStringLiteral("512"));
    emit canvas->change_camera_id(4, 11);
    emit canvas->send_status_message(QStringLiteral("neither of the four states"));
    plugin->zesendmove_javascript(QStringLiteral("move"));
    plugin->zesendmove_javascript(QStringLiteral("resize"));
    bridge()->send_state(QStringLiteral("joystick_control"), QStringLiteral("joystick unload"));
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) to page joystick_control")) >= 1,
                             20000);
    const QStringList received = lines_containing(QStringLiteral("LOG value (string) to page "));
    stop_capture();

    QSet<QString> seen;
    for (QString line : received) {
        line.remove(QLatin1Char('"'));
        const QString tail = line.section(QStringLiteral("to page "), 1);
        const QString type = tail.section(QLatin1Char(' '), 0, 0);
        const QString keys = tail.section(QLatin1Char(' '), 1);
        QVERIFY2(table.contains(type), qPrintable(QStringLiteral("unexpected message ") + line));
        QCOMPARE(keys, table.value(type));
        seen.insert(type);
    }
    QCOMPARE(seen.size(), table.size());

    // And the values, as the plugin sent them.
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    emit canvas->onchange_timestamp(QStringLiteral("20240102083000123"), QStringLiteral("25"), QStringLiteral("512"));
    emit canvas->change_camera_id(4, 11);
    QCOMPARE(to_page.size(), 2);
    QCOMPARE(to_page.at(0).first().toJsonObject(),
             (QJsonObject{{"mesg_type", "video_timestamp"}, {"video_id", 4}, {"timestamp", "20240102083000123"},
                          {"fps", "25"}, {"bandwith", "512"}}));
    QCOMPARE(to_page.at(1).first().toJsonObject(),
             (QJsonObject{{"mesg_type", "camera_switch"}, {"plugin_id", 4}, {"camera_id", 11}}));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_VideoWindowMessages>(argc, argv);
}

#include "tst_VideoWindowMessages.moc"
