#include "app/JSONparser.h"
#include "bridge/VideoPlugin.h"
#include "support/LogCapture.h"
#include "video/Canvas.h"

#include <QJsonArray>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

// The video plugin's window: the view it builds from the page's settings,
// where it puts it, what it passes on later, its stop and restart, and the
// HD copy it makes for full screen.
class tst_VideoPlugin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutDisplay_data();
    void withoutDisplay();
    void pageSettingsReachTheDisplay_data();
    void pageSettingsReachTheDisplay();
    void windowPlacedOverThePage_data();
    void windowPlacedOverThePage();
    void settersPassedOnToAnExistingDisplay_data();
    void settersPassedOnToAnExistingDisplay();
    void systemProxy_data();
    void systemProxy();
    void moveHideShow();
    void stopAndRestart();
    void snapshotRequests();
    void destroyingThePluginClosesItsWindow();
    void bestStreamShadow_data();
    void bestStreamShadow();

private:
    std::unique_ptr<VideoPlugin> from_page(const QJsonObject& fields) const;
};

namespace {
// Nothing listens on this loopback port: a view that starts connecting
// only gets refused.
const QString kClosedPort = QStringLiteral("9");

QJsonObject load_message(QJsonObject fields)
{
    fields.insert(QStringLiteral("mesg_type"), QStringLiteral("video_overlay_load"));
    if (!fields.contains(QStringLiteral("ip")))
        fields.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    if (!fields.contains(QStringLiteral("proto")))
        fields.insert(QStringLiteral("proto"), QStringLiteral("http"));
    if (!fields.contains(QStringLiteral("videoport")))
        fields.insert(QStringLiteral("videoport"), kClosedPort.toInt());
    if (!fields.contains(QStringLiteral("url")))
        fields.insert(QStringLiteral("url"), QStringLiteral("/cgi-bin/zecam?id=4"));
    if (!fields.contains(QStringLiteral("width")))
        fields.insert(QStringLiteral("width"), 320);
    if (!fields.contains(QStringLiteral("height")))
        fields.insert(QStringLiteral("height"), 240);
    return fields;
}

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// One readable value of the view's parameter block, by name.
QString display_value(Canvas* c, const QString& field)
{
    if (field == "url") return c->get_url();
    if (field == "token") return c->get_token();
    if (field == "proto") return c->get_proto();
    if (field == "ip") return c->get_ip();
    if (field == "port") return c->get_port();
    if (field == "videoport2") return c->get_videoport2();
    if (field == "request") return c->get_request();
    if (field == "codec") return c->get_codec();
    if (field == "buffer_ms") return QString::number(c->get_buffer_ms());
    if (field == "video_quality") return QString::number(c->get_video_quality());
    if (field == "video_infos") return flag(c->is_video_infos());
    if (field == "zones_text") return c->get_zones_text();
    if (field == "ptz") return c->get_ptz_ip() + QLatin1Char('|') + c->get_ptz_port() + QLatin1Char('|')
                              + QString::number(c->get_ptz_channel());
    if (field == "event_types") return c->get_event_types().join(QLatin1Char('|')) + QLatin1Char('/')
                                      + flag(c->is_has_event_types());
    if (field == "text_overlay") return flag(c->is_text_overlay()) + QLatin1Char('/')
                                       + QString::number(c->get_text_overlay_size());
    if (field == "display_id") return QString::number(c->get_display_id());
    if (field == "fullscreen_enable") return flag(c->is_fullscreen_enable());
    if (field == "dewarp360_enable") return flag(c->is_dewarp360_enable());
    if (field == "display_size") return QString::number(c->get_display_width()) + QLatin1Char('x')
                                        + QString::number(c->get_display_height());
    if (field == "ptz_speeds") return QString::number(c->get_pan_tilt_speed()) + QLatin1Char('/')
                                      + QString::number(c->get_zoom_speed());
    if (field == "flags") return flag(c->is_zoom()) + flag(c->is_video_loop()) + flag(c->is_aspect_ratio())
                                 + flag(c->is_send_timestamp()) + flag(c->is_draw_overlay()) + flag(c->is_ending())
                                 + flag(c->is_ptz_adaptative_vector());
    if (field == "overlay_and_events") return c->get_overlay_text() + QLatin1Char('|') + c->get_event_snapshot_url()
                                              + QLatin1Char('|') + c->get_event_url();
    if (field == "proxy") return c->get_proxy_host() + QLatin1Char(':') + c->get_proxy_port() + QLatin1Char('/')
                                 + flag(c->is_proxy_enabled());
    return QStringLiteral("unknown field ") + field;
}
} // namespace

void tst_VideoPlugin::init()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void tst_VideoPlugin::cleanup()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qunsetenv("http_proxy");
}

std::unique_ptr<VideoPlugin> tst_VideoPlugin::from_page(const QJsonObject& fields) const
{
    return std::unique_ptr<VideoPlugin>(
        JSONparser().create_video_plugin(load_message(fields), QStringLiteral("sess0001")));
}

void tst_VideoPlugin::withoutDisplay_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("stop") << "stop";
    QTest::newRow("hide") << "hide";
    QTest::newRow("show") << "show";
    QTest::newRow("move") << "move";
    QTest::newRow("active") << "active";
    QTest::newRow("restart") << "restart";
}

void tst_VideoPlugin::withoutDisplay()
{
    QFETCH(QString, operation);
    auto plugin = from_page({});
    bool result = true;
    if (operation == "stop") result = plugin->stop_stream();
    if (operation == "hide") result = plugin->hide_display();
    if (operation == "show") result = plugin->show_display();
    if (operation == "move") result = plugin->move_to(10, 10);
    if (operation == "active") result = plugin->is_video_window_active();
    if (operation == "restart") {
        plugin->restart_stream(true);
        result = false;
    }
    QVERIFY(!result);
    QVERIFY(!plugin->get_display());
    QVERIFY(!plugin->get_canvas());
    // The four passed-on setters only store.
    plugin->set_videobuffer(1200);
    plugin->set_zoom(true);
    QCOMPARE(plugin->display_buffer_ms(), 1200);
    QVERIFY(plugin->config().zoom);
}

void tst_VideoPlugin::pageSettingsReachTheDisplay_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    const QString zones = QString::fromLatin1(QByteArray(R"({"zones":[]})").toBase64());
    const QJsonObject onvif{{"onvif_ip", "10.1.1.2"}, {"onvif_port", 80}, {"onvif_user", "u"},
                            {"onvif_password", "p"}, {"direct_ptz_channel", 2}};

    QTest::newRow("stream address") << QJsonObject{} << "url" << "/cgi-bin/zecam?id=4";
    QTest::newRow("request") << QJsonObject{} << "request" << "/cgi-bin/zecam?id=4";
    QTest::newRow("session id as token") << QJsonObject{} << "token" << "sess0001";
    QTest::newRow("port as text") << QJsonObject{{"videoport", 8081}} << "port" << "8081";
    QTest::newRow("https default port") << QJsonObject{{"proto", "https"}, {"videoport", 0}} << "port" << "443";
    QTest::newRow("http default port") << QJsonObject{{"proto", "http"}, {"videoport", -1}} << "port" << "80";
    QTest::newRow("other proto keeps port") << QJsonObject{{"proto", "rtsp"}, {"videoport", 0}} << "port" << "0";
    QTest::newRow("second port") << QJsonObject{} << "videoport2" << "-1";
    QTest::newRow("codec") << QJsonObject{{"codec", "H264"}} << "codec" << "h264";
    QTest::newRow("buffer above 3000") << QJsonObject{{"videobuffer", 5000}} << "buffer_ms" << "3000";
    QTest::newRow("buffer 1500") << QJsonObject{{"videobuffer", 1500}} << "buffer_ms" << "1500";
    QTest::newRow("buffer 0") << QJsonObject{{"videobuffer", 0}} << "buffer_ms" << "0";
    QTest::newRow("buffer absent") << QJsonObject{} << "buffer_ms" << "0";
    QTest::newRow("quality medium") << QJsonObject{{"videoquality", "medium"}} << "video_quality" << "4";
    QTest::newRow("quality Medium") << QJsonObject{{"videoquality", "Medium"}} << "video_quality" << "1024";
    QTest::newRow("quality low") << QJsonObject{{"videoquality", "low"}} << "video_quality" << "1";
    QTest::newRow("infos as text true") << QJsonObject{{"videoinfos", "true"}} << "video_infos" << "1";
    QTest::newRow("infos as text True") << QJsonObject{{"videoinfos", "True"}} << "video_infos" << "0";
    QTest::newRow("infos as number") << QJsonObject{{"videoinfos", 1}} << "video_infos" << "0";
    QTest::newRow("zones decoded") << QJsonObject{{"zeshapes", zones}} << "zones_text" << R"({"zones":[]})";
    QJsonObject zones_and_onvif = onvif;
    zones_and_onvif.insert("zeshapes", zones);
    QTest::newRow("zones suppress PTZ") << zones_and_onvif << "ptz" << "||0";
    QTest::newRow("onvif target") << onvif << "ptz" << "10.1.1.2|80|2";
    QTest::newRow("only direct address") << QJsonObject{{"direct_ptz_ip", "10.1.1.3"}} << "ptz" << "10.1.1.3|-1|-1";
    QJsonObject both = onvif;
    both.insert("direct_ptz_ip", "10.1.1.3");
    both.insert("direct_ptz_port", 8000);
    QTest::newRow("direct after onvif") << both << "ptz" << "10.1.1.3|8000|2";
    QTest::newRow("event types") << QJsonObject{{"eventtype", "motion,line"}} << "event_types" << "motion|line/1";
    QTest::newRow("no event types") << QJsonObject{} << "event_types" << "/0";
    QTest::newRow("text overlay large") << QJsonObject{{"zetextoverlay", "large"}} << "text_overlay" << "1/20";
    QTest::newRow("no text overlay") << QJsonObject{} << "text_overlay" << "0/16";
    QTest::newRow("display id") << QJsonObject{{"video_id", 12}} << "display_id" << "12";
    QTest::newRow("full screen default") << QJsonObject{} << "fullscreen_enable" << "1";
    QTest::newRow("full screen off") << QJsonObject{{"fullscreen_enable", false}} << "fullscreen_enable" << "0";
    QTest::newRow("older dewarp key") << QJsonObject{{"360dewarp_enable", true}} << "dewarp360_enable" << "1";
    QTest::newRow("size truncated") << QJsonObject{{"width", 320.9}, {"height", 240.5}} << "display_size"
                                    << "320x240";
    QTest::newRow("ptz speeds") << QJsonObject{{"ptz_pantilt_speed", 0.25}, {"ptz_zoom_speed", 2}} << "ptz_speeds"
                                << "0.25/2";
    QTest::newRow("flags all off") << QJsonObject{} << "flags" << "0000000";
    QTest::newRow("flags on") << QJsonObject{{"zoom", true},         {"videoloop", true},
                                             {"aspect_ratio", true}, {"send_timestamp", true},
                                             {"ptz_adaptative_vector", true}}
                              << "flags" << "1111001";
    QTest::newRow("overlay and event addresses")
        << QJsonObject{{"overlaytext", "Quai 3"}, {"eventsnapshoturl", "/snap"}, {"eventurl", "/ev"}}
        << "overlay_and_events" << "Quai 3|/snap|/ev";
    QTest::newRow("no proxy without system configuration") << QJsonObject{} << "proxy" << ":/0";
}

void tst_VideoPlugin::pageSettingsReachTheDisplay()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    auto plugin = from_page(fields);
    QWidget page;
    plugin->create_and_set_display(&page, QRect(0, 0, 800, 600), false);
    Canvas* canvas = plugin->get_canvas();
    QVERIFY(canvas);
    QCOMPARE(static_cast<DisplayInterface*>(canvas), plugin->get_display());
    QCOMPARE(display_value(canvas, field), expected);
    // Filled and allowed to start; a hidden view has not painted, so not started.
    QVERIFY(canvas->getStream_start());
    QVERIFY(canvas->is_initial());
}

void tst_VideoPlugin::windowPlacedOverThePage_data()
{
    QTest::addColumn<QRect>("base");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("left 10.7 from x 100") << QRect(100, 50, 800, 600) << 10.7 << 20.0 << 320.0 << 240.0 << false
                                          << QRect(110, 70, 320, 240);
    QTest::newRow("fractions truncated") << QRect(0, 0, 800, 600) << 0.9 << 5.99 << 160.9 << 90.2 << false
                                         << QRect(0, 5, 160, 90);
    QTest::newRow("shown when asked") << QRect(40, 30, 800, 600) << 8.0 << 4.0 << 200.0 << 100.0 << true
                                      << QRect(48, 34, 200, 100);
}

void tst_VideoPlugin::windowPlacedOverThePage()
{
    QFETCH(QRect, base);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, show);
    QFETCH(QRect, expected);
    LogCapture log;
    auto plugin = from_page({{"left", left}, {"top", top}, {"width", width}, {"height", height}});
    QWidget page;
    page.show();
    plugin->create_and_set_display(&page, base, show);
    Canvas* canvas = plugin->get_canvas();
    QVERIFY(canvas);
    QCOMPARE(canvas->geometry(), expected);
    QCOMPARE(canvas->parentWidget(), &page);
    QVERIFY(canvas->isWindow());
    QVERIFY(canvas->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(canvas->isVisible(), show);
    QCOMPARE(log.count(QStringLiteral("[INFO] VideoPlugin :: create & set display :: show plugin")), show ? 1 : 0);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: plugin geometry   ")
                              + QStringLiteral("%1x%2 - %3x%4")
                                    .arg(expected.x())
                                    .arg(expected.y())
                                    .arg(expected.width())
                                    .arg(expected.height())));

    // A second build would leave the first view unowned: refused.
    plugin->create_and_set_display(&page, base, show);
    QCOMPARE(plugin->get_canvas(), canvas);
}

void tst_VideoPlugin::settersPassedOnToAnExistingDisplay_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("buffer clamped") << "videobuffer 5000" << "buffer_ms" << "3000";
    QTest::newRow("buffer negative") << "videobuffer -4" << "buffer_ms" << "0";
    QTest::newRow("zoom") << "zoom" << "flags" << "1000000";
    QTest::newRow("aspect ratio") << "aspect_ratio" << "flags" << "0010000";
    QTest::newRow("infos") << "videoinfos" << "video_infos" << "1";
    QTest::newRow("stored only: loop") << "videoloop" << "flags" << "0000000";
}

void tst_VideoPlugin::settersPassedOnToAnExistingDisplay()
{
    QFETCH(QString, setter);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    auto plugin = from_page({{"videobuffer", 800}});
    QWidget page;
    plugin->create_and_set_display(&page, QRect(), false);
    Canvas* canvas = plugin->get_canvas();
    QVERIFY(canvas);
    if (setter.startsWith("videobuffer"))
        plugin->set_videobuffer(setter.section(' ', 1).toInt());
    else if (setter == "zoom")
        plugin->set_zoom(true);
    else if (setter == "aspect_ratio")
        plugin->set_aspect_ratio(true);
    else if (setter == "videoinfos")
        plugin->set_videoinfos(true);
    else if (setter == "videoloop")
        plugin->set_videoloop(true);
    QCOMPARE(display_value(canvas, field), expected);
}

void tst_VideoPlugin::systemProxy_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("chosen_line");
    QTest::newRow("proxy of the environment")
        << "http://127.0.0.1:3128" << "127.0.0.1:3128/1"
        << "[INFO] VideoPlugin :: create & set display :: Proxy to use    + 127.0.0.1 / 3128";
    QTest::newRow("no proxy configured") << "" << ":/0" << "";
}

void tst_VideoPlugin::systemProxy()
{
    QFETCH(QString, environment);
    QFETCH(QString, expected);
    QFETCH(QString, chosen_line);
    if (environment.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", environment.toUtf8());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    LogCapture log;
    // A name outside the sandbox's no-proxy list; the hidden view never connects.
    auto plugin = from_page({{"ip", "camera.invalid"}});
    QWidget page;
    plugin->create_and_set_display(&page, QRect(), false);
    QCOMPARE(display_value(plugin->get_canvas(), "proxy"), expected);
    if (!chosen_line.isEmpty())
        QVERIFY2(log.contains_line(chosen_line), qPrintable(log.matching("proxy").join('\n')));
    else
        QVERIFY(!log.any_contains(QStringLiteral("Proxy to use")));
}

void tst_VideoPlugin::moveHideShow()
{
    auto plugin = from_page({{"width", 200.8}, {"height", 100.2}});
    QWidget page;
    page.show();
    plugin->create_and_set_display(&page, QRect(0, 0, 800, 600), true);
    Canvas* canvas = plugin->get_canvas();
    QVERIFY(canvas->isVisible());

    QVERIFY(plugin->move_to(30, 44));
    QCOMPARE(canvas->geometry(), QRect(30, 44, 200, 100));
    QVERIFY(plugin->hide_display());
    QVERIFY(!canvas->isVisible());
    QVERIFY(plugin->show_display());
    QVERIFY(canvas->isVisible());
    QCOMPARE(plugin->is_video_window_active(), canvas->isActiveWindow());
}

void tst_VideoPlugin::stopAndRestart()
{
    auto plugin = from_page({{"video_id", 7}});
    QWidget page;
    plugin->create_and_set_display(&page, QRect(), false);
    Canvas* canvas = plugin->get_canvas();
    QSignalSpy to_page(plugin.get(), &VideoPlugin::send_mesg);

    QVERIFY(plugin->stop_stream());
    QVERIFY(canvas->is_ending());
    QVERIFY(!canvas->getStream_start());
    // The view's "disconnecting" reaches the page as the plugin's status.
    QCOMPARE(to_page.size(), 1);
    const QJsonObject status = to_page.first().first().toJsonObject();
    QCOMPARE(status.value("mesg_type").toString(), QStringLiteral("plugin_message"));
    QCOMPARE(status.value("message").toString(), QStringLiteral("disconnecting"));
    QCOMPARE(status.value("video_id").toInt(), 7);

    // A restart hands the view the current address again.
    plugin->set_url(QStringLiteral("/cgi-bin/zecam?id=4&starttime=20240102083000"));
    plugin->set_session_id(QStringLiteral("sess0002"));
    plugin->restart_stream(true);
    QVERIFY(canvas->getStream_start());
    QVERIFY(!canvas->is_ending());
    QCOMPARE(canvas->get_url(), QStringLiteral("/cgi-bin/zecam?id=4&starttime=20240102083000"));
    QCOMPARE(canvas->get_request(), canvas->get_url());
    QCOMPARE(canvas->get_token(), QStringLiteral("sess0002"));

    plugin->restart_stream(false);
    QVERIFY(!canvas->getStream_start());
}

void tst_VideoPlugin::snapshotRequests()
{
    LogCapture log;
    auto plugin = from_page({});
    QSignalSpy shots(plugin.get(), &VideoPlugin::snapshot);
    QSignalSpy full(plugin.get(), &VideoPlugin::snapshot_full);
    plugin->request_snapshot(QStringLiteral("s1"), QStringLiteral("http://127.0.0.1:1/up"));
    plugin->request_snapshot_full(QStringLiteral("s2"), QStringLiteral("http://127.0.0.1:1/upfull"));
    QCOMPARE(shots.size(), 1);
    QCOMPARE(shots.first(), (QVariantList{QStringLiteral("s1"), QStringLiteral("http://127.0.0.1:1/up")}));
    QCOMPARE(full.size(), 1);
    QCOMPARE(full.first(), (QVariantList{QStringLiteral("s2"), QStringLiteral("http://127.0.0.1:1/upfull")}));
    QCOMPARE(log.count(QStringLiteral("[INFO] VideoPlugin :: emit send_snapshot_full")), 1);
}

void tst_VideoPlugin::destroyingThePluginClosesItsWindow()
{
    LogCapture log;
    auto plugin = from_page({{"video_id", 3}});
    QWidget page;
    page.show();
    plugin->create_and_set_display(&page, QRect(), true);
    QPointer<QWidget> canvas = plugin->get_canvas();
    QVERIFY(canvas);
    plugin.reset();
    QVERIFY(canvas.isNull());
    QVERIFY(log.contains_line(QStringLiteral("[INFO] VideoPlugin :: destroy 3")));

    // A view that its parent took down first leaves the plugin without a display.
    auto other = from_page({});
    {
        QWidget short_lived;
        other->create_and_set_display(&short_lived, QRect(), false);
        QVERIFY(other->get_display());
    }
    QVERIFY(!other->get_display());
    QVERIFY(!other->hide_display());
}

void tst_VideoPlugin::bestStreamShadow_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("codec");
    QTest::newRow("no best stream") << QJsonObject{} << false << "";
    QTest::newRow("own codec") << QJsonObject{{"codec", "h264"}, {"best_videostream_url", "/hd?id=4"},
                                              {"best_stream_codec", "hevc"}}
                               << true << "hevc";
    QTest::newRow("SD codec when none given")
        << QJsonObject{{"codec", "h264"}, {"best_videostream_url", "/hd?id=4"}} << true << "h264";
}

void tst_VideoPlugin::bestStreamShadow()
{
    QFETCH(QJsonObject, fields);
    QFETCH(bool, made);
    QFETCH(QString, codec);
    LogCapture log;
    fields.insert("video_id", 5);
    fields.insert("left", 12);
    fields.insert("videobuffer", 700);
    fields.insert("videoquality", "low");
    fields.insert("zoom", true);
    fields.insert("aspect_ratio", true);
    fields.insert("videoloop", true);
    fields.insert("send_timestamp", true);
    fields.insert("overlaytext", "Quai");
    fields.insert("eventtype", "motion");
    fields.insert("onvif_ip", "10.0.0.9");
    auto plugin = from_page(fields);
    std::unique_ptr<VideoPlugin> shadow(plugin->create_best_stream_shadow());
    QCOMPARE(bool(shadow), made);
    if (!made) {
        QVERIFY(log.contains_line(
            QStringLiteral("[WARN] VideoPlugin [5] :: create_best_stream_shadow :: no best stream available")));
        return;
    }
    const VideoPlugin::Config& s = shadow->config();
    QCOMPARE(s.codec, codec);
    QCOMPARE(s.url, QStringLiteral("/hd?id=4"));
    QCOMPARE(s.ip, plugin->config().ip);
    QCOMPARE(s.videoport, plugin->config().videoport);
    QCOMPARE(s.video_id, 5);
    QCOMPARE(s.left, 12.0);
    QCOMPARE(s.session_id, QStringLiteral("sess0001"));
    QCOMPARE(s.videobuffer, 700);
    QCOMPARE(s.quality_level, 1);
    QVERIFY(s.zoom && s.aspect_ratio && s.videoloop);
    QVERIFY(!s.fullscreen_enable);
    // What the shadow does not take over.
    QVERIFY(!s.send_timestamp);
    QVERIFY(s.overlaytext.isEmpty() && s.eventtype.isEmpty() && s.onvif_ip.isEmpty());
    QVERIFY(!shadow->has_best_stream());
    QVERIFY(!shadow->get_display());
    QVERIFY(log.contains_line(QStringLiteral("[INFO] VideoPlugin [5] :: create_best_stream_shadow :: shadow created :: "
                                             "codec=")
                              + codec + QStringLiteral(" url=/hd?id=4")));
}

QTEST_MAIN(tst_VideoPlugin)
#include "tst_VideoPlugin.moc"
