// The connection page in the real window, as the user meets it, with a large
// favourites store; the window's answers to its window manager's pings
// (WmPinger) say how long the user waits:
//  - start: the program itself is started on the store; "shown" is when its
//    window appears, "usable" when it has shown and answers every ping within
//    100 ms from then on; "longest" is the longest wait after it showed.
//    An empty store is the reference;
//  - list: in this process, the real main window (BrowserApplication, the
//    window on its connection page); a list is created through the page's
//    "Créer une liste..." button, the name answered at once: the longest ping
//    wait from the click on (the window's hold) and the click's own time.
//
//   bench_connection_window [--stores 0x0,1000x400,5000x2000,20000x8000] [--repeat 3]
//                           [--program build/app/ostrel] [--shots folder]
//
// With --shots, pictures of the screen go there as a user sees it: the page
// at start and after the list, then, on the last store, an import's
// progress, the refusal of a server whose answer never ends, and an
// address typed with http://.
//
// A store "NxG" holds N favourites spread over G named groups (the tests'
// large store). Medians over the repeats, worst in brackets. Run under
// xvfb-run with OSTREL_TEST_QPA=xcb through tests/support/run_test.sh.

#include "BenchTimes.h"
#include "BenchTools.h"
#include "WmPinger.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "net/FavorisFixture.h"
#include "net/MainConnectionWidget.h"
#include "net/ServeurConnectionWidget.h"
#include "resources/Resources.h"
#include "support/FixtureServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using bench::arg_value;
using bench::Series;
using bench::WmPinger;
using bench_tools::run_loop;
using bench_tools::wait_until;

constexpr int kPingMs = 10;
constexpr int kAnswerMs = 100;
// Answers within kAnswerMs for this long mark the window as usable.
constexpr int kCalmMs = 2000;
constexpr int kStartLimitMs = 60000;

QString figure(const Series& s)
{
    return QStringLiteral("%1 [%2]").arg(s.median(), 7, 'f', 1).arg(s.worst(), 7, 'f', 1);
}

void make_store(int favourites, int groups)
{
    if (favourites == 0 && groups == 0)
        favoris_fixture::clear_store();
    else
        favoris_fixture::large_store(favourites, groups);
}

struct StartRun {
    double shown_ms = -1;
    double usable_ms = -1;
    double longest_ms = 0;
};

// The program started on the store in place; its window pinged until it
// has been calm for kCalmMs.
StartRun run_program(const QString& program, const QString& shot)
{
    StartRun run;
    WmPinger pinger;
    if (!pinger.connect_display())
        qFatal("no X server");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    const std::int64_t t0 = WmPinger::now_us();
    child.start(program, {QStringLiteral("--disable_autoupdate")});
    if (!child.waitForStarted(10000))
        qFatal("the program did not start");
    std::uint32_t window = 0;
    if (!wait_until([&] { return (window = pinger.window_of_process(child.processId())) != 0; }, kStartLimitMs))
        qFatal("the program's window did not show");
    const std::int64_t shown = WmPinger::now_us();
    run.shown_ms = double(shown - t0) / 1000.0;
    pinger.start(window, kPingMs);
    std::int64_t calm_since = -1;
    wait_until(
        [&] {
            const std::int64_t now = WmPinger::now_us();
            std::int64_t last_slow = -1;
            std::int64_t first_answer = -1;
            bool pending_slow = false;
            for (const WmPinger::Ping& p : pinger.pings()) {
                if (p.answered_us < 0) {
                    pending_slow = pending_slow || now - p.sent_us > kAnswerMs * 1000;
                    continue;
                }
                if (first_answer < 0)
                    first_answer = p.answered_us;
                if (p.answered_us - p.sent_us > kAnswerMs * 1000)
                    last_slow = std::max(last_slow, p.answered_us);
            }
            if (first_answer < 0 || pending_slow)
                return false;
            calm_since = std::max(first_answer, last_slow);
            return now - calm_since >= kCalmMs * 1000;
        },
        kStartLimitMs);
    run.usable_ms = calm_since < 0 ? -1 : double(calm_since - t0) / 1000.0;
    run.longest_ms = pinger.longest_ms(shown);
    pinger.stop();
    if (!shot.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    ::kill(pid_t(child.processId()), SIGTERM);
    if (!child.waitForFinished(15000))
        child.kill();
    child.waitForFinished(5000);
    return run;
}

// The real main window on the connection page, filling the screen.
MainWindow* open_window(BrowserApplication& app)
{
    MainWindow* window = app.newMainWindow(true, false);
    window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window->show();
    if (!wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000))
        qFatal("the window did not show");
    run_loop(500);
    return window;
}

void screenshot(const QString& path)
{
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}

// The pictures a user would see of an import and of the address strip.
void take_user_shots(BrowserApplication& app, const QString& shots)
{
    MainWindow* window = open_window(app);
    MainConnectionWidget* page = window->get_connection_widget();
    ScriptedPrompt prompt;

    // An import of 100,000 lists, a second and a half in.
    const QString file = QDir(shots).filePath(QStringLiteral("records.zefav"));
    {
        QSettings records(file, QSettings::IniFormat);
        for (int g = 0; g < 100000; ++g)
            records.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Liste %1").arg(g));
    }
    prompt.answer_file(file);
    QSignalSpy imported(page, &MainConnectionWidget::import_finished);
    page->favoris_import();
    run_loop(1500);
    screenshot(QDir(shots).filePath(QStringLiteral("import_progress.png")));
    imported.wait(120000);
    run_loop(300);
    screenshot(QDir(shots).filePath(QStringLiteral("import_done.png")));

    // A server of a trusted certificate whose answer never ends.
    const TestCert& cert = TestCerts::instance().ip_leaf();
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({TestCerts::instance().ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(trusting);
    FixtureServer endless(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    const FixtureReply flood = FixtureReply::streaming(
        [](StreamWriter& w) {
            const QByteArray chunk(16 * 1024, '{');
            while (w.write(chunk) && w.sleep_ms(1)) {
            }
        },
        "application/json");
    endless.route(QStringLiteral("POST"), QStringLiteral("/bin/zeservercheck.php"), flood);
    endless.route(QStringLiteral("POST"), QStringLiteral("/cgi-bin/zeapictrl"), flood);
    if (!endless.start())
        qFatal("no fixture server");
    auto* address = page->server_entry()->findChild<QLineEdit*>(QStringLiteral("inServeur"));
    auto* port = page->server_entry()->findChild<QLineEdit*>(QStringLiteral("inPort"));
    address->setText(QStringLiteral("127.0.0.1"));
    port->setText(QString::number(endless.port()));
    QSignalSpy stopped(page, &MainConnectionWidget::stopConnect);
    page->server_entry()->connection();
    stopped.wait(30000);
    run_loop(300);
    screenshot(QDir(shots).filePath(QStringLiteral("refusal.png")));

    // http:// typed while the page connects in https, on a port of five digits.
    address->setText(QStringLiteral("http://127.0.0.1"));
    port->setText(QStringLiteral("65534"));
    stopped.clear();
    page->server_entry()->connection();
    stopped.wait(30000);
    run_loop(300);
    screenshot(QDir(shots).filePath(QStringLiteral("typed_http.png")));
    window->close();
    window->deleteLater();
    run_loop(300);
}

QPushButton* tools_button(MainConnectionWidget* page, const QString& text)
{
    for (QPushButton* b : page->tools_bar()->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    Http_singleton::instance()->set_log_level(1);
    create_data_folder();
    qInstallMessageHandler(log_message_handler);
    BrowserApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ostrel_init_resources();
    register_application_fonts();

    const QStringList args = app.arguments();
    const QStringList stores =
        arg_value(args, QStringLiteral("--stores"), QStringLiteral("0x0,1000x400,5000x2000,20000x8000"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int repeat = arg_value(args, QStringLiteral("--repeat"), QStringLiteral("3")).toInt();
    const QString program = arg_value(args, QStringLiteral("--program"), QStringLiteral(OSTREL_PROGRAM));
    const QString shots = arg_value(args, QStringLiteral("--shots"), QString());
    if (!shots.isEmpty())
        QDir().mkpath(shots);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    std::printf("platform %s, screen %dx%d, %d cores, load %s\n", qPrintable(QGuiApplication::platformName()),
                screen.width(), screen.height(), QThread::idealThreadCount(),
                qPrintable(bench_tools::load_average(3)));
    std::printf("%-12s %18s %18s %18s %18s %18s\n", "store", "start shown ms", "start usable ms",
                "start longest ms", "list hold ms", "list click ms");
    std::fflush(stdout);
    for (const QString& size : stores) {
        const int favourites = size.section(QLatin1Char('x'), 0, 0).toInt();
        const int groups = size.section(QLatin1Char('x'), 1, 1).toInt();
        Series shown, usable, longest, hold, click;
        for (int r = 0; r < repeat; ++r) {
            make_store(favourites, groups);
            const QString shot = shots.isEmpty() || r > 0
                ? QString()
                : QDir(shots).filePath(QStringLiteral("start_%1.png").arg(size));
            const StartRun start = run_program(program, shot);
            shown.add(start.shown_ms);
            usable.add(start.usable_ms);
            longest.add(start.longest_ms);

            make_store(favourites, groups);
            MainWindow* window = open_window(app);
            MainConnectionWidget* page = window->get_connection_widget();
            WmPinger pinger;
            pinger.start(std::uint32_t(window->winId()), kPingMs);
            run_loop(500);
            ScriptedPrompt prompt;
            prompt.answer_text(QStringLiteral("Liste du banc %1").arg(r));
            QPushButton* create = tools_button(page, QStringLiteral("  Créer une liste..."));
            const std::int64_t before = WmPinger::now_us();
            QElapsedTimer t;
            t.start();
            QTest::mouseClick(create, Qt::LeftButton);
            click.add(bench::ms_of(t));
            run_loop(1500);
            // Pings sent just before the click wait for it too.
            hold.add(pinger.longest_ms(before - kPingMs * 1000));
            pinger.stop();
            if (!shots.isEmpty() && r == 0)
                window->grab().save(QDir(shots).filePath(QStringLiteral("list_%1.png").arg(size)));
            window->close();
            window->deleteLater();
            run_loop(300);
        }
        std::printf("%-12s %18s %18s %18s %18s %18s\n", qPrintable(size), qPrintable(figure(shown)),
                    qPrintable(figure(usable)), qPrintable(figure(longest)), qPrintable(figure(hold)),
                    qPrintable(figure(click)));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", qPrintable(bench_tools::load_average(3)));
    if (!shots.isEmpty())
        take_user_shots(app, shots);
    return 0;
}
