#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/WebView.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "support/TestVideoClock.h"
#include "video/Canvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QPointer>
#include <QScreen>

using namespace web_fixture;
using namespace screen_pattern;

// On a real X server: a page's live window goes full screen on a double
// click, where the camera's better stream takes over, and Escape brings the
// page's window back in its place.
class tst_Fullscreen_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void doubleClickShowsTheBetterStreamFullScreen();
    void fullScreenShowsTheChosenViewAlone();

private:
    FixtureServer server;
    std::unique_ptr<MultipartProducer> sd_stream;
    std::unique_ptr<MultipartProducer> hd_stream;
    std::unique_ptr<MultipartProducer> other_stream;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

namespace {
const QSize kSd(448, 336);
const QSize kHd(1280, 720);
const QPoint kOffset(30, 40);
// The HD stream is one flat colour: on screen it cannot be taken for the bars.
const QColor kHdColour(0x20, 0x50, 0xD0);
// So is the page's other live window.
const QColor kOtherColour(0x20, 0xC0, 0x40);
const QSize kOther(320, 240);

// Most of the picture is the colour (the overlay texts aside).
bool shows_colour(const QImage& image, const QColor& colour, QString* why)
{
    int hits = 0;
    int total = 0;
    for (int y = image.height() / 8; y < image.height(); y += image.height() / 8) {
        for (int x = image.width() / 8; x < image.width(); x += image.width() / 8) {
            ++total;
            hits += near(image.pixelColor(x, y), colour, 30) ? 1 : 0;
        }
    }
    if (why)
        *why = QStringLiteral("%1 of %2 points in the colour").arg(hits).arg(total);
    return hits * 10 >= total * 9;
}

bool shows_hd(const QImage& image, QString* why) { return shows_colour(image, kHdColour, why); }

// Whether any point of the picture has the colour.
bool any_of_colour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (near(image.pixelColor(x, y), colour, 30))
                return true;
    return false;
}

void save_shot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("OSTREL_SHOTS_DIR", QStringLiteral(OSTREL_BINARY_DIR "/tests"));
    QVERIFY(image.save(dir + QLatin1Char('/') + name));
}
} // namespace

void tst_Fullscreen_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    sd_stream = MultipartProducer::of_source(QStringLiteral("smptebars"), kSd);
    hd_stream = MultipartProducer::of_source(QStringLiteral("color=c=0x2050D0"), kHd);
    other_stream = MultipartProducer::of_source(QStringLiteral("color=c=0x20C040"), kOther);
    QVERIFY(sd_stream && hd_stream && other_stream);
    server.route("GET", "/cgi-bin/zecam", sd_stream->reply());
    server.route("GET", "/cgi-bin/zecamhd", hd_stream->reply());
    server.route("GET", "/cgi-bin/zecamother", other_stream->reply());
    QVERIFY(server.start());
    // Two live windows, the second one loaded last (so drawn over the first
    // on an X server without a window manager).
    Page two;
    two.session = QStringLiteral(R"({"sessionid":"fs000002","user_login":"op"})");
    two.script = QStringLiteral(
                     "bridge.mesg({mesg_type: 'video_overlay_load', video_id: 1, codec: 'h264', ip: '127.0.0.1',"
                     "  proto: 'http', videoport: %1, url: '/cgi-bin/zecam?id=1', left: %2, top: %3, width: %4,"
                     "  height: %5});"
                     "bridge.mesg({mesg_type: 'video_overlay_load', video_id: 2, codec: 'h264', ip: '127.0.0.1',"
                     "  proto: 'http', videoport: %1, url: '/cgi-bin/zecamother?id=2', left: %6, top: %3, width: %7,"
                     "  height: %8});")
                     .arg(server.port())
                     .arg(kOffset.x())
                     .arg(kOffset.y())
                     .arg(kSd.width())
                     .arg(kSd.height())
                     .arg(kOffset.x() + kSd.width() + 40)
                     .arg(kOther.width())
                     .arg(kOther.height());
    server.route("GET", "/two.php", two.reply());

    Page home;
    home.session = QStringLiteral(R"({"sessionid":"fs000001","user_login":"op"})");
    home.script =
        QStringLiteral(
            "bridge.mesg({mesg_type: 'video_overlay_load', video_id: 1, codec: 'h264', ip: '127.0.0.1',"
            "  proto: 'http', videoport: %1, url: '/cgi-bin/zecam?id=1', left: %2, top: %3, width: %4, height: %5,"
            "  best_videostream_url: '/cgi-bin/zecamhd?id=1', zetextoverlay: 'small'});")
            .arg(server.port())
            .arg(kOffset.x())
            .arg(kOffset.y())
            .arg(kSd.width())
            .arg(kSd.height());
    server.route("GET", "/index.php", home.reply());

    view = open_home(window, server, QRect(50, 30, 1100, 800));
    QVERIFY(view);
}

void tst_Fullscreen_xvfb::cleanupTestCase()
{
    stop_capture();
    window.reset();
}

void tst_Fullscreen_xvfb::doubleClickShowsTheBetterStreamFullScreen()
{
    PluginController* controller = view->get_plugin_controller();
    QTRY_VERIFY_WITH_TIMEOUT(controller->has_video_plugin(1), 20000);
    QPointer<Canvas> sd = controller->find_video_plugin(1)->get_canvas();
    QVERIFY(sd);

    // The page's window: the bars at its place.
    const QRect expected(view->page_area().value().topLeft() + kOffset, kSd);
    QTRY_VERIFY_WITH_TIMEOUT(sd->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sd->mapToGlobal(QPoint(0, 0)), expected.topLeft(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(sd->get_last_frame_id() > 5, 20000);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(expected), &why), qPrintable(why), 10000);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_1_page.png"));

    // A double click: full screen, and within the controller's 3 s the HD
    // picture covers the screen in place of the SD one.
    QTest::mouseDClick(sd, Qt::LeftButton, {}, QPoint(kSd.width() / 2, kSd.height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(controller->find_best_stream_plugin(1), 5000);
    QPointer<Canvas> hd = controller->find_best_stream_plugin(1)->get_canvas();
    QVERIFY(hd);
    QVERIFY(hd->is_fullscreen_shadow());
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("on_best_stream_ready :: SD→HD swap done :: id 1")) == 1,
                             PluginController::BEST_STREAM_TIMEOUT_MS + 500);
    QTRY_COMPARE_WITH_TIMEOUT(hd->geometry(), screen, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!sd->isVisible(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_hd(grab_screen(screen), &why), qPrintable(why), 10000);
    QCOMPARE(count_containing(QStringLiteral("best stream timeout")), 0);
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_2_hd.png"));

    // Escape on the full-screen picture: the page's window is back with the
    // bars, and the HD window is gone.
    QTest::keyClick(hd, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(hd.isNull(), 10000);
    QVERIFY(!controller->find_best_stream_plugin(1));
    QTRY_VERIFY_WITH_TIMEOUT(sd->isVisible(), 10000);
    QVERIFY(!sd->is_fullscreen());
    QTRY_COMPARE_WITH_TIMEOUT(sd->mapToGlobal(QPoint(0, 0)), expected.topLeft(), 10000);
    QCOMPARE(sd->size(), kSd);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(expected), &why), qPrintable(why), 10000);
    // Only the page's window is left: the rest of the screen is no HD picture.
    QVERIFY(!shows_hd(grab_screen(screen), nullptr));
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_3_back.png"));
}

void tst_Fullscreen_xvfb::fullScreenShowsTheChosenViewAlone()
{
    // No window manager here: nothing but the program keeps the page's
    // other window from being drawn over the full-screen one.
    TestVideoClock clock{TestVideoClock::Mode::Manual};
    window.reset();  // the first case's window and its live one
    auto second = std::make_unique<Window>();
    second->window->setGeometry(0, 0, 1100, 800);
    WebView* page = second->open(server.url(), server.url(QStringLiteral("/two.php")));
    QVERIFY(page);
    PluginController* controller = page->get_plugin_controller();
    QTRY_VERIFY_WITH_TIMEOUT(controller->has_video_plugin(1) && controller->has_video_plugin(2), 20000);
    QPointer<Canvas> chosen = controller->find_video_plugin(1)->get_canvas();
    QPointer<Canvas> other = controller->find_video_plugin(2)->get_canvas();
    QVERIFY(chosen && other);
    chosen->set_clock(&clock);  // the double click's debounce
    const QRect chosen_place(page->page_area().value().topLeft() + kOffset, kSd);
    const QRect other_place(page->page_area().value().topLeft() + kOffset + QPoint(kSd.width() + 40, 0), kOther);
    QString why;
    QTRY_VERIFY_WITH_TIMEOUT(chosen->isVisible() && other->isVisible(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(chosen_place), &why), qPrintable(why), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_colour(grab_screen(other_place), kOtherColour, &why), qPrintable(why), 20000);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_alone_1_page.png"));

    // Full screen: the chosen view covers the screen, alone.
    QTest::mouseDClick(chosen, Qt::LeftButton, {}, QPoint(kSd.width() / 2, kSd.height() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(chosen->geometry(), screen, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!other->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!any_of_colour(grab_screen(screen), kOtherColour), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(screen), &why), qPrintable(why), 10000);
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_alone_2_full.png"));
    // What the page says meanwhile keeps the other one behind: a place,
    // a show of that window or of all.
    page->get_js_interface()->mesg(QJsonObject{
        {"mesg_type", "video_plugins_position"},
        {"video_plugins", QJsonArray{QJsonObject{{"id", 2}, {"left", kOffset.x() + kSd.width() + 40},
                                                 {"top", kOffset.y()}, {"width", kOther.width()},
                                                 {"height", kOther.height()}}}}});
    QVERIFY(!other->isVisible());
    for (int id : {2, -1}) {
        page->get_js_interface()->mesg(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", id}});
        QVERIFY(!other->isVisible());
        QVERIFY(chosen->isVisible());
    }

    // Escape: both back at their places.
    QTest::keyClick(chosen, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!chosen->is_fullscreen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(chosen->mapToGlobal(QPoint(0, 0)), chosen_place.topLeft(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(other->isVisible(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(chosen_place), &why), qPrintable(why), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_colour(grab_screen(other_place), kOtherColour, &why), qPrintable(why), 20000);
    save_shot(grab_screen(screen), QStringLiteral("fullscreen_alone_3_back.png"));

    // And again, with the main window now stacked over its video windows
    // (as another window of the program may be): the full-screen view
    // still covers everything.
    second->window->raise();
    QTRY_VERIFY_WITH_TIMEOUT(!shows_bars(grab_screen(chosen_place), nullptr), 10000);
    clock.advance(600);  // past the double click's debounce
    QTest::mouseDClick(chosen, Qt::LeftButton, {}, QPoint(kSd.width() / 2, kSd.height() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(chosen->geometry(), screen, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!other->isVisible(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars(grab_screen(screen), &why), qPrintable(why), 10000);
    QTest::keyClick(chosen, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(other->isVisible(), 10000);
    second.reset();
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_Fullscreen_xvfb>(argc, argv);
}

#include "tst_Fullscreen_xvfb.moc"
