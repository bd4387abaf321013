#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/WebView.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "video/Canvas.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

using namespace web_fixture;

// On a real X server: a server page asks for a live video over itself, and
// the native window appears at its place, shows the camera's picture on the
// screen, hides, shows, pauses, resumes and closes as the page says, while
// the page hears the window's time stamps.
class tst_VideoOverlay_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageDrivesItsVideoWindow();

private:
    void send(const QString& js_message);

    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

using namespace screen_pattern;

namespace {
const QColor kPageBackground(0x20, 0x25, 0x2b);
const QSize kVideo(448, 336);
const QPoint kOffset(30, 40);

bool shows_page(const QImage& image)
{
    for (const QPoint& p : bar_points(image.size())) {
        if (!near(image.pixelColor(p), kPageBackground, 12))
            return false;
    }
    return true;
}
} // namespace

void tst_VideoOverlay_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    producer = MultipartProducer::of_source(QStringLiteral("smptebars"), kVideo);
    QVERIFY(producer);
    server.route("GET", "/cgi-bin/zecam", producer->reply());
    QVERIFY(server.start());

    Page home;
    home.session = QStringLiteral(R"({"sessionid":"xv000001","user_login":"op"})");
    home.script =
        QStringLiteral(
            "bridge.signalmesg.connect(function(m) {"
            "  var keys = Object.keys(m).sort().map(function(k) { return k + ':' + typeof m[k]; });"
            "  bridge.log('to page ' + m.mesg_type + ' ' + keys.join(',') + ' ' + (m.timestamp || ''));"
            "});"
            "bridge.mesg({mesg_type: 'video_overlay_load', video_id: 1, codec: 'h264', ip: '127.0.0.1',"
            "  proto: 'http', videoport: %1, url: '/cgi-bin/zecam?id=1', left: %2, top: %3, width: %4, height: %5,"
            "  send_timestamp: true, zetextoverlay: 'small'});")
            .arg(server.port())
            .arg(kOffset.x())
            .arg(kOffset.y())
            .arg(kVideo.width())
            .arg(kVideo.height());
    server.route("GET", "/index.php", home.reply());

    view = open_home(window, server, QRect(50, 30, 1100, 800));
    QVERIFY(view);
}

void tst_VideoOverlay_xvfb::cleanupTestCase()
{
    stop_capture();
    window.reset();
}

void tst_VideoOverlay_xvfb::send(const QString& js_message)
{
    view->page()->runJavaScript(QStringLiteral("bridge.mesg(") + js_message + QStringLiteral(");"));
}

void tst_VideoOverlay_xvfb::pageDrivesItsVideoWindow()
{
    PluginController* controller = view->get_plugin_controller();
    QTRY_VERIFY_WITH_TIMEOUT(controller->has_video_plugin(1), 20000);
    VideoPlugin* plugin = controller->find_video_plugin(1);
    QPointer<Canvas> canvas = plugin->get_canvas();
    QVERIFY(canvas);

    // At the page area plus the page's left and top, on the screen itself.
    const QRect area = view->page_area().value();
    const QRect expected(area.topLeft() + kOffset, kVideo);
    QCOMPARE(canvas->geometry(), expected);
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(canvas->mapToGlobal(QPoint(0, 0)), expected.topLeft(), 10000);

    // Live frames: the picture's bars on screen, frames still coming.
    QTRY_VERIFY_WITH_TIMEOUT(canvas->get_last_frame_id() > 10, 20000);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(expected), &why), qPrintable(why), 10000);
    const QImage shot = grab_screen(expected.adjusted(-kOffset.x(), -kOffset.y(), 60, 60));
    const QString shot_path = QStringLiteral(OSTREL_BINARY_DIR "/tests/video_overlay_xvfb.png");
    QVERIFY(shot.save(shot_path));
    const int running = canvas->get_last_frame_id();
    QTRY_VERIFY_WITH_TIMEOUT(canvas->get_last_frame_id() > running + 10, 20000);

    // The page hears the shown time, with its keys and types.
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("to page video_timestamp ")) >= 2, 20000);
    QSet<QString> stamps;
    for (QString line : lines_containing(QStringLiteral("to page video_timestamp "))) {
        line.remove(QLatin1Char('"'));
        const QString tail = line.section(QStringLiteral("to page video_timestamp "), 1);
        QCOMPARE(tail.section(QLatin1Char(' '), 0, 0),
                 QStringLiteral("bandwith:string,fps:string,mesg_type:string,timestamp:string,video_id:number"));
        const QString stamp = tail.section(QLatin1Char(' '), 1);
        QCOMPARE(stamp.size(), 17);  // yyyyMMddHHmmsszzz
        stamps.insert(stamp);
    }
    QVERIFY(stamps.size() >= 2);

    // Hidden: the page shows through again.
    send(QStringLiteral("{mesg_type: 'video_overlay_hide', video_id: 1}"));
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(shows_page(grab_screen(expected)), 10000);

    // Shown: the picture is back on screen.
    send(QStringLiteral("{mesg_type: 'video_overlay_show', video_id: 1}"));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(expected), &why), qPrintable(why), 10000);

    // "play" freezes the picture: no frame is taken while it holds.
    send(QStringLiteral("{mesg_type: 'video_control', video_id: 1, control: 'play'}"));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->is_paused(), 10000);
    const int frozen = canvas->get_last_frame_id();
    QTest::qWait(1500);
    QCOMPARE(canvas->get_last_frame_id(), frozen);
    QVERIFY(shows_bars(grab_screen(expected), &why));

    // "pause" lets it run again.
    send(QStringLiteral("{mesg_type: 'video_control', video_id: 1, control: 'pause'}"));
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->is_paused(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(canvas->get_last_frame_id() > frozen + 5, 20000);

    // Unloaded: the window is gone from the program and from the screen.
    send(QStringLiteral("{mesg_type: 'video_overlay_unload', video_id: 1}"));
    QTRY_VERIFY_WITH_TIMEOUT(canvas.isNull(), 10000);
    QVERIFY(controller->is_empty());
    QTRY_VERIFY_WITH_TIMEOUT(shows_page(grab_screen(expected)), 10000);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_VideoOverlay_xvfb>(argc, argv);
}

#include "tst_VideoOverlay_xvfb.moc"
