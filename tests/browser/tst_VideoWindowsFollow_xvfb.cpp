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

// On a real X server without a window manager: the main window of a page
// with two live videos is moved, twice, from the screen's corner (where such
// a window starts) and from elsewhere, and every video window comes back on
// screen at its place in the page, first by following the window, then
// where the page puts it.
class tst_VideoWindowsFollow_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void videoWindowsFollowTheirWindow_data();
    void videoWindowsFollowTheirWindow();

private:
    bool shows_bars_at(const QRect& rect, QString* why = nullptr) const;
    void save_shot(const QString& name) const;

    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
};

using namespace screen_pattern;

namespace {
const QSize kVideo(320, 240);
// Where the page puts its two windows.
const QList<QPoint> kOffsets{QPoint(30, 40), QPoint(420, 60)};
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
    home.script = answering_positions_script();
    for (int i = 0; i < kOffsets.size(); ++i) {
        home.script += QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: %1, codec: 'h264',"
                                      "  ip: '127.0.0.1', proto: 'http', videoport: %2, url: '/cgi-bin/zecam?id=%1',"
                                      "  left: %3, top: %4, width: %5, height: %6});")
                           .arg(i + 1)
                           .arg(server.port())
                           .arg(kOffsets[i].x())
                           .arg(kOffsets[i].y())
                           .arg(kVideo.width())
                           .arg(kVideo.height());
    }
    server.route("GET", "/index.php", home.reply());
}

void tst_VideoWindowsFollow_xvfb::cleanupTestCase()
{
    stop_capture();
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

void tst_VideoWindowsFollow_xvfb::videoWindowsFollowTheirWindow_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::newRow("from the screen's corner") << QPoint(0, 0);
    QTest::newRow("from elsewhere") << QPoint(40, 30);
}

void tst_VideoWindowsFollow_xvfb::videoWindowsFollowTheirWindow()
{
    QFETCH(QPoint, start);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    std::unique_ptr<Window> window;
    WebView* view = open_home(window, server, QRect(start, QSize(1000, 640)));
    QVERIFY(view);
    PluginController* controller = view->get_plugin_controller();
    QList<QPointer<Canvas>> canvases;
    for (int i = 0; i < kOffsets.size(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(controller->has_video_plugin(i + 1), 20000);
        canvases << QPointer<Canvas>(controller->find_video_plugin(i + 1)->get_canvas());
        QVERIFY(canvases.last());
    }
    auto expected = [&](int i) { return QRect(view->page_area().value().topLeft() + kOffsets[i], kVideo); };
    // Every window at its place in the page, showing its picture.
    auto all_in_place = [&](int timeout_ms) {
        for (int i = 0; i < canvases.size(); ++i) {
            QString why;
            if (!QTest::qWaitFor([&] { return canvases[i]->isVisible() && canvases[i]->geometry() == expected(i); },
                                 timeout_ms)) {
                qWarning() << "window" << i + 1 << "at" << canvases[i]->geometry() << "expected" << expected(i);
                return false;
            }
            if (!QTest::qWaitFor([&] { return shows_bars_at(expected(i), &why); }, timeout_ms)) {
                qWarning() << "window" << i + 1 << why;
                return false;
            }
        }
        return true;
    };
    QVERIFY(all_in_place(20000));
    QVERIFY(!view->is_positions_received());
    save_shot(QStringLiteral("video_windows_follow_%1_1_before.png").arg(tag));

    // First move: the page has never placed its windows, they follow the window.
    const QRect first = expected(0);
    QSignalSpy moves(window->window.get(), &MainWindow::event_window_move);
    window->window->move(window->window->pos() + QPoint(160, 90));
    QTRY_VERIFY_WITH_TIMEOUT(expected(0) != first, 10000);
    // The window's moves add up to its displacement, from wherever it started.
    QTRY_VERIFY_WITH_TIMEOUT(!moves.isEmpty(), 10000);
    QPoint travelled;
    for (const QList<QVariant>& move : moves)
        travelled += move.at(1).toPoint() - move.at(0).toPoint();
    QCOMPARE(travelled, QPoint(160, 90));
    // Back on screen at the end of the move (the window's activation).
    QVERIFY(all_in_place(20000));
    save_shot(QStringLiteral("video_windows_follow_%1_2_moved.png").arg(tag));

    // From now on the page answers with its windows' places.
    QString positions;
    for (int i = 0; i < kOffsets.size(); ++i)
        positions += QStringLiteral("%1{id: %2, left: %3, top: %4, width: %5, height: %6}")
                         .arg(i ? QStringLiteral(", ") : QString())
                         .arg(i + 1)
                         .arg(kOffsets[i].x())
                         .arg(kOffsets[i].y())
                         .arg(kVideo.width())
                         .arg(kVideo.height());
    bool done = false;
    view->page()->runJavaScript(QStringLiteral("window.positions = [%1];").arg(positions),
                                [&](const QVariant&) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);

    // Second move: the page places the windows at the new page area.
    const QRect second = expected(0);
    window->window->move(window->window->pos() + QPoint(-120, 60));
    QTRY_VERIFY_WITH_TIMEOUT(expected(0) != second, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_positions_received(), 20000);
    QVERIFY(all_in_place(20000));
    for (int i = 0; i < canvases.size(); ++i)
        QCOMPARE(canvases[i]->mapToGlobal(QPoint(0, 0)), expected(i).topLeft());
    save_shot(QStringLiteral("video_windows_follow_%1_3_placed_by_page.png").arg(tag));
    QVERIFY(count_containing(QStringLiteral("to page video_plugins_position move")) >= 1);
    window.reset();
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_VideoWindowsFollow_xvfb>(argc, argv);
}

#include "tst_VideoWindowsFollow_xvfb.moc"
