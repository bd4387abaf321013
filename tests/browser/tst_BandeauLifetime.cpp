/*
 * Runs the application's own event loop to see what ends it. After a window has opened a page and
 * its banner, a 20 ms timer closes the window until it is gone, then closes the banner, and exec()
 * is expected to return 0 by itself. The custom main() is needed because the test works on a
 * BrowserApplication with quitting on the last closed window switched on.
 */
#include "WebFixture.h"

#include "support/FakePlatform.h"
#include "video/Bandeau_display.h"

#include <QPointer>
#include <QTimer>

using namespace web_fixture;

// The program's event loop with its own quit rules: the banner outlives
// the last browser window, and the program ends when the banner closes.
class tst_BandeauLifetime : public QObject
{
    Q_OBJECT
private slots:
    void bannerOutlivesTheLastWindowThenEndsTheProgram();
};

void tst_BandeauLifetime::bannerOutlivesTheLastWindowThenEndsTheProgram()
{
    reset_state();
    start_capture();
    const QString session = QStringLiteral("Lf8Ru35NdK2wQe90");
    FakePlatform platform(session);
    PlatformCamera camera = PlatformCamera::coloured(1, QStringLiteral("Hall"), QStringLiteral("0x808080"));
    camera.streamed = false;
    platform.set_cameras({camera});
    QVERIFY(platform.start());
    FakePlatform::store_layout(platform.base() + QStringLiteral("-op"), 1, 1, {1});
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(session);
    platform.server().route("GET", "/index.php", home.reply());

    auto* app = BrowserApplication::instance();
    // A QPointer becomes null when its object is deleted, which is how the step timer below sees
    // that the window is gone.
    QPointer<MainWindow> window = app->newMainWindow(true, false);
    window->setBrowser(platform.base(), platform.base() + QStringLiteral("/index.php?key=1"), false);
    QTRY_VERIFY_WITH_TIMEOUT(window->get_tab_widget()->get_current_webview()
                                 && window->get_tab_widget()->get_current_webview()->is_session_ready(),
                             20000);
    window->on_action_bandeau_display_triggered();
    QTRY_VERIFY_WITH_TIMEOUT(window->get_bandeau() && window->get_bandeau()->is_open(), 20000);
    QPointer<Bandeau_display> banner = window->get_bandeau();

    bool survived = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If nothing ends the loop within 60 seconds, the code 3 tells this exit from a normal one.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    watchdog.start(60000);
    QTimer step;
    step.setInterval(20);
    connect(&step, &QTimer::timeout, [&] {
        if (window) {
            window->close();  // the last browser window
            return;
        }
        if (!survived && banner && banner->is_open()) {
            // Set before closing, so the banner is closed once only. If the next check fails it
            // leaves just this lambda, and the watchdog ends the loop.
            survived = true;
            QVERIFY(banner->is_detached());
            banner->close();
        }
    });
    step.start();
    const int code = QCoreApplication::exec();
    step.stop();
    QCOMPARE(code, 0);  // not the watchdog
    QVERIFY(survived);
    QVERIFY(banner.isNull());
    QVERIFY(app->get_windows().isEmpty());
    stop_capture();
}

int main(int argc, char** argv)
{
    // The application gets a single argument of its own, so test options reach only qExec(). Qt
    // keeps a reference to this count, so it must outlive app.
    int app_argc = 1;
    char name[] = "ostrel";
    char* app_argv[] = {name, nullptr};
    Http_singleton::instance()->set_log_level(1);
    BrowserApplication app(app_argc, app_argv);
    app.setQuitOnLastWindowClosed(true);  // as the program runs
    ostrel_init_resources();
    tst_BandeauLifetime tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_BandeauLifetime.moc"
