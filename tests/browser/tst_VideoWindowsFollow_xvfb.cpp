#include "WebFixture.h"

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

// On a real X server: the main window of a page with a live video is moved,
// twice, and the video window comes back on screen at its place in the
// page, first by following the window, then where the page puts it.
class tst_VideoWindowsFollow_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void videoWindowFollowsItsWindow();

private:
    bool shows_bars_at(const QRect& rect, QString* why = nullptr) const;
    void save_shot(const QString& name) const;

    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

using namespace screen_pattern;

namespace {
const QSize kVideo(448, 336);
const QPoint kOffset(30, 40);
} // namespace

void tst_VideoWindowsFollow_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    producer = MultipartProducer::of_source(QStringLiteral("smptebars"), kVideo);
    QVERIFY(producer);
    server.route("GET", "/cgi-bin/zecam", producer->reply());
    QVERIFY(server.start());

    Page home;
    home.session = QStringLiteral(R"({"sessionid":"xf000001","user_login":"op"})");
    home.script = answering_positions_script()
        + QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: 1, codec: 'h264', ip: '127.0.0.1',"
                         "  proto: 'http', videoport: %1, url: '/cgi-bin/zecam?id=1', left: %2, top: %3, width: %4,"
                         "  height: %5});")
              .arg(server.port())
              .arg(kOffset.x())
              .arg(kOffset.y())
              .arg(kVideo.width())
              .arg(kVideo.height());
    server.route("GET", "/index.php", home.reply());

    start_capture();
    window = std::make_unique<Window>();
    window->window->setGeometry(40, 30, 900, 640);
    view = window->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
}

void tst_VideoWindowsFollow_xvfb::cleanupTestCase()
{
    stop_capture();
    window.reset();
}

bool tst_VideoWindowsFollow_xvfb::shows_bars_at(const QRect& rect, QString* why) const
{
    return shows_bars(grab_screen(rect), why);
}

void tst_VideoWindowsFollow_xvfb::save_shot(const QString& name) const
{
    QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(dir);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(grab_screen(QRect(0, 0, qMin(screen.width(), 1400), qMin(screen.height(), 900)))
                .save(dir + QLatin1Char('/') + name));
}

void tst_VideoWindowsFollow_xvfb::videoWindowFollowsItsWindow()
{
    PluginController* controller = view->get_plugin_controller();
    QTRY_VERIFY_WITH_TIMEOUT(controller->has_video_plugin(1), 20000);
    QPointer<Canvas> canvas = controller->find_video_plugin(1)->get_canvas();
    QVERIFY(canvas);
    auto expected = [this] { return QRect(view->page_area().value().topLeft() + kOffset, kVideo); };
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(canvas->geometry(), expected(), 10000);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars_at(expected(), &why), qPrintable(why), 20000);
    QVERIFY(!view->is_positions_received());
    save_shot(QStringLiteral("video_windows_follow_1_before.png"));

    // First move: the page has never placed its windows, they follow the window.
    const QRect first = expected();
    window->window->move(window->window->pos() + QPoint(160, 90));
    QTRY_VERIFY_WITH_TIMEOUT(expected() != first, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(canvas->geometry(), expected(), 10000);
    // The end of the move brings it back on screen (the window's activation).
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars_at(expected(), &why), qPrintable(why), 20000);
    save_shot(QStringLiteral("video_windows_follow_2_moved.png"));

    // From now on the page answers with its windows' places.
    bool done = false;
    view->page()->runJavaScript(QStringLiteral("window.positions = [{id: 1, left: %1, top: %2, width: %3, height: %4}];")
                                    .arg(kOffset.x())
                                    .arg(kOffset.y())
                                    .arg(kVideo.width())
                                    .arg(kVideo.height()),
                                [&](const QVariant&) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);

    // Second move: the page places the window at the new page area.
    const QRect second = expected();
    window->window->move(window->window->pos() + QPoint(-120, 60));
    QTRY_VERIFY_WITH_TIMEOUT(expected() != second, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_positions_received(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(canvas->geometry(), expected(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(canvas->mapToGlobal(QPoint(0, 0)), expected().topLeft(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(shows_bars_at(expected(), &why), qPrintable(why), 20000);
    save_shot(QStringLiteral("video_windows_follow_3_placed_by_page.png"));
    QVERIFY(count_containing(QStringLiteral("to page video_plugins_position move")) >= 1);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_VideoWindowsFollow_xvfb>(argc, argv);
}

#include "tst_VideoWindowsFollow_xvfb.moc"
