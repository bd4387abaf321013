#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "app/TerminationSignals.h"
#include "browser/BrowserApplication.h"
#include "resources/Resources.h"
#include "support/FakePlatform.h"
#include "support/ProgramRun.h"
#include "support/ServerPage.h"

#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

// The program ended by a termination signal (a logout, a shutdown, a
// supervisor), as the session ends it: what it had open ends cleanly.
class tst_TerminationSignal : public QObject
{
    Q_OBJECT
private slots:
    void bannerWithLiveTilesEndsCleanly();
};

namespace {
int count_in(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

qsizetype first_index(const QStringList& lines, const QString& text)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// The platform's pages on a free port, and its camera streams on the port
// the banner's tiles use for a plain http server (79, which needs root), both
// on a loopback address of their own.
struct BannerPlatform {
    std::unique_ptr<FakePlatform> pages;
    std::unique_ptr<FakePlatform> streams;

    bool start(const QString& session)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString address = QStringLiteral("127.0.%1.%2")
                                        .arg(QRandomGenerator::global()->bounded(1, 255))
                                        .arg(QRandomGenerator::global()->bounded(2, 255));
            streams = std::make_unique<FakePlatform>(session, FixtureServer::Options::on(address, 79));
            pages = std::make_unique<FakePlatform>(session, FixtureServer::Options::on(address));
            QList<PlatformCamera> cameras;
            for (int id = 1; id <= 4; ++id)
                cameras.append(PlatformCamera::coloured(id, QStringLiteral("Cam %1").arg(id),
                                                        QStringLiteral("0x%1").arg(0x204060 * id, 6, 16, QLatin1Char('0'))));
            streams->set_cameras(cameras);
            pages->set_cameras(cameras);
            if (streams->start() && pages->start())
                return true;
        }
        return false;
    }
};
} // namespace

void tst_TerminationSignal::bannerWithLiveTilesEndsCleanly()
{
    if (::geteuid() != 0)
        QSKIP("the tiles' stream port of a plain http server (79) needs root");
    const QString session = QStringLiteral("Te7Rk2Zt9Wm4Lp01");
    BannerPlatform platform;
    QVERIFY(platform.start(session));
    ServerPage home;
    home.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(session);
    platform.pages->server().route("POST", "/bin/zeservercheck.php", FixtureReply::json(R"({"state":"ok"})"));
    platform.pages->server().route("GET", "/index.php", home.reply());

    // The banner of this server and user: four live tiles, opened after the login.
    const QString scope = platform.pages->base() + QStringLiteral("-op");
    FakePlatform::store_layout(scope, 2, 2, {1, 2, 3, 4});
    {
        Settings settings{QString()};
        settings.set_bandeau_autolaunch(scope, 1);
    }
    const QString store = qEnvironmentVariable("XDG_CONFIG_HOME");

    // The crash came often, not always: several runs.
    for (int run = 1; run <= 5; ++run) {
        QTemporaryDir home;
        ProgramRun::Options o;
        o.args = QStringList{QStringLiteral("--disable_autoupdate"),
                             QStringLiteral("--url=") + platform.pages->server().url("/index.php")};
        o.edit_env = [&store](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_CONFIG_HOME"), store); };
        QList<int> before;
        for (int id = 1; id <= 4; ++id)
            before.append(platform.streams->stream_connections(id));
        // Every tile streams and shows pictures.
        o.keep_until = [&](const QStringList& log) {
            for (int id = 1; id <= 4; ++id)
                if (platform.streams->stream_connections(id) == before.at(id - 1))
                    return false;
            return count_in(log, QStringLiteral(":: get display frame ::")) >= 8;
        };
        const ProgramRun r = ProgramRun::run(home.path(), o);
        const QString tail = r.log.mid(r.log.size() - 40).join(QLatin1Char('\n'));
        QVERIFY2(r.kept, qPrintable(QStringLiteral("run %1: the tiles did not stream\n").arg(run) + tail));
        QVERIFY2(r.ended_on_term, qPrintable(QStringLiteral("run %1\n").arg(run) + tail));
        QVERIFY2(r.exit_status == QProcess::NormalExit && r.exit_code == 0,
                 qPrintable(QStringLiteral("run %1: status %2, code %3\n").arg(run).arg(int(r.exit_status))
                                .arg(r.exit_code) + tail));
        // The banner and its tiles went before the application object.
        const qsizetype destroyed = first_index(r.log, QStringLiteral("[INFO] Bandeau Display :: destructor"));
        const qsizetype quit = first_index(r.log, QStringLiteral("[INFO] MAIN :: Quit"));
        QVERIFY2(destroyed >= 0 && quit > destroyed, qPrintable(tail));
        QCOMPARE(count_in(r.log, QStringLiteral("[INFO] MAIN :: Quit")), 1);
        // Their threads ended in time.
        QCOMPARE(count_in(r.log, QStringLiteral("[WARN] Application :: end ::")), 0);
        QCOMPARE(count_in(r.errors, QStringLiteral("QThread: Destroyed while thread is still running")), 0);
    }
}

int main(int argc, char** argv)
{
    // As the program starts: its own handler of termination signals, set
    // before QtTest's, which leaves a handled signal alone.
    int app_argc = 1;
    char name[] = "ostrel";
    char* app_argv[] = {name, nullptr};
    Http_singleton::instance()->set_log_level(1);
    BrowserApplication app(app_argc, app_argv);
    app.setQuitOnLastWindowClosed(false);
    ostrel_init_resources();
    quit_on_termination_signals(&app, [&app] { app.close_windows_for_exit(); });
    tst_TerminationSignal tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_TerminationSignal.moc"
