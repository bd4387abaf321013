/*
 * Sends SIGTERM to the browser in two states and checks that it ends by itself with code 0. The
 * banner test starts the program as a child process five times against fake servers and judges
 * each run by its log. The download test signals its own process, where main() has installed the
 * handler, then starts the program as a child with the same settings, so the download register on
 * disk links the two halves. Files, server and an empty register must be in place before the
 * window takes the downloads.
 */
#include "WebFixture.h"

#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Settings.h"
#include "app/TerminationSignals.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/ZeDownload_log.h"
#include "support/FakePlatform.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPrompt.h"
#include "support/ServerPage.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

// The program ended by a termination signal (a logout, a shutdown, a
// supervisor), as the session ends it: what it had open ends cleanly.
class tst_TerminationSignal : public QObject
{
    Q_OBJECT
private slots:
    void bannerWithLiveTilesEndsCleanly();
    void downloadsInterruptedResumeAtTheNextStart();
};

namespace {
// Counts lines, not occurrences: a line that holds the text twice adds 1.
int count_in(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

// Gives the position of the first matching line or -1, so that two results can be compared to
// prove the order of two log messages.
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
            // Each camera gets its own colour, padded to six hex digits: id 1 gives 0x204060, id 3
            // gives 0x60c120, id 4 gives 0x810180.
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
    // The scope joins the server's base address with "op", the user_login of the home page above;
    // the layout and the autolaunch setting have to share it.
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
        // The child's home is a fresh temporary folder, so it is pointed at this process's
        // configuration directory to find the layout and the setting stored above.
        o.edit_env = [&store](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_CONFIG_HOME"), store); };
        QList<int> before;
        for (int id = 1; id <= 4; ++id)
            before.append(platform.streams->stream_connections(id));
        // Every tile streams and shows pictures.
        o.keep_until = [&](const QStringList& log) {
            // The servers stay up across the five runs, so a tile counts as streaming once its
            // count differs from the one taken before this run. Camera ids start at 1 and the list
            // at 0: camera 4 is compared with before.at(3).
            for (int id = 1; id <= 4; ++id)
                if (platform.streams->stream_connections(id) == before.at(id - 1))
                    return false;
            // The 8 lines are a total over the four tiles, not a minimum for each of them.
            return count_in(log, QStringLiteral(":: get display frame ::")) >= 8;
        };
        const ProgramRun r = ProgramRun::run(home.path(), o);
        // The last 40 lines go into the failure messages. With a shorter log the start is
        // negative, and mid() then returns the whole list.
        const QString tail = r.log.mid(r.log.size() - 40).join(QLatin1Char('\n'));
        QVERIFY2(r.kept, qPrintable(QStringLiteral("run %1: the tiles did not stream\n").arg(run) + tail));
        QVERIFY2(r.ended_on_term, qPrintable(QStringLiteral("run %1\n").arg(run) + tail));
        // NormalExit rules out a process killed by the signal itself: the handler must turn
        // SIGTERM into an ordinary return with code 0.
        QVERIFY2(r.exit_status == QProcess::NormalExit && r.exit_code == 0,
                 qPrintable(QStringLiteral("run %1: status %2, code %3\n").arg(run).arg(int(r.exit_status))
                                .arg(r.exit_code) + tail));
        // The banner and its tiles went before the application object.
        const qsizetype destroyed = first_index(r.log, QStringLiteral("[INFO] Bandeau Display :: destructor"));
        const qsizetype quit = first_index(r.log, QStringLiteral("[INFO] MAIN :: Quit"));
        // A missing line gives -1. Requiring destroyed >= 0 and quit above it therefore also
        // proves that the quit line exists.
        QVERIFY2(destroyed >= 0 && quit > destroyed, qPrintable(tail));
        QCOMPARE(count_in(r.log, QStringLiteral("[INFO] MAIN :: Quit")), 1);
        // Their threads ended in time.
        QCOMPARE(count_in(r.log, QStringLiteral("[WARN] Application :: end ::")), 0);
        QCOMPARE(count_in(r.errors, QStringLiteral("QThread: Destroyed while thread is still running")), 0);
    }
}

void tst_TerminationSignal::downloadsInterruptedResumeAtTheNextStart()
{
    // Three files of a recording day: the first lands, the second is on its
    // way when the signal comes, the third waits.
    const QString day = QStringLiteral("2024-05-03");
    const QString root = test_tmp() + QStringLiteral("/exports/brivane_ab-12");
    QVERIFY(QDir().mkpath(root + QLatin1Char('/') + day));
    FixtureServer server;
    QVERIFY(server.start());
    // Builds one entry with the size in KiB as text, the first six characters of the name as its
    // time, and a target under root/day: 142500_a.zevideo gets the time 142500.
    auto record = [&](const QString& name, int kib) {
        DownloadFileRecord r;
        r.set_file_name(name);
        r.set_file_size(QString::number(kib));
        r.set_file_url(server.url(QStringLiteral("/dl/") + name) + QStringLiteral("?zectrl=zedownload&key=S3CR3T"));
        r.set_file_path(root + QLatin1Char('/') + day + QLatin1Char('/') + name);
        r.set_archive_path(root);
        r.set_date(day);
        r.set_time(name.left(6));
        return r;
    };
    // Exactly the 40 KiB the first record announces; the digest header below is computed over the
    // same bytes.
    const QByteArray first(40 * 1024, 'a');
    FixtureReply landed = FixtureReply::text(first, 200, "application/octet-stream");
    landed.with_header("Content-Digest",
                       "sha-256=" + QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex());
    server.route("GET", "/dl/142500_a.zevideo", landed);
    // Sends 2000 bytes about every 40 ms until a write or a sleep reports failure, with no end of
    // its own, so this download is still under way when the signal comes. The third file has no
    // route because its turn is not meant to come.
    server.route("GET", "/dl/142600_b.zevideo", FixtureReply::streaming([](StreamWriter& w) {
                     while (w.write(QByteArray(2000, 'b')) && w.sleep_ms(40)) {
                     }
                 }));
    const QList<DownloadFileRecord> files = {record("142500_a.zevideo", 40), record("142600_b.zevideo", 900),
                                             record("142700_c.zevideo", 30)};
    QFile::remove(ZeDownload_log::register_file());

    LogCapture log;
    ScriptedPrompt prompt;
    auto* app = BrowserApplication::instance();
    app->set_resume_offer_done(true);
    QPointer<MainWindow> window = app->newMainWindow(true, false);
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    auto* row = new DownloadMultiItems_Presentation(files, root);
    row->setType(QStringLiteral("multi"));
    window->display_download_details(row);
    // Bytes of the second file on disk show that the queue has passed the first. A new QFileInfo
    // is made on each try, so no cached size is read.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(files[1].file_path()).size() > 0, 20000);

    // As a session's end sends it; the program's own handler takes it.
    QTimer watchdog;
    // Without the watchdog, a signal that fails to quit would leave exec() running forever; exit
    // code 3 makes the comparison with 0 fail instead.
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    watchdog.start(30000);
    // Sent before exec(), so the quit it asks for has to take effect once the event loop runs.
    QVERIFY(::kill(::getpid(), SIGTERM) == 0);
    QCOMPARE(QCoreApplication::exec(), 0);
    watchdog.stop();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] MAIN :: signal 15 :: quit")));
    QVERIFY(log.contains_line(
        QStringLiteral("[INFO] Main Window :: closeEvent :: downloads interrupted, resumed at next start")));
    QCOMPARE(prompt.count(), 0);  // nobody was asked

    // The finished file stays with its journal entry; the rest stays registered.
    QFile landed_file(files[0].file_path());
    QVERIFY(landed_file.open(QIODevice::ReadOnly));
    QCOMPARE(landed_file.readAll(), first);
    const QJsonArray journal = JSONparser(nullptr).get_json_array(root + QLatin1Char('/') + day + QStringLiteral("/hash.json"));
    // One entry: the interrupted second file must not be journalled as if it were complete.
    QCOMPARE(journal.size(), 1);
    QCOMPARE(journal.at(0).toObject().value(QStringLiteral("file")).toString(), QStringLiteral("142500_a.zevideo"));
    auto registered = [] {
        QStringList keys;
        for (const DownloadFileRecord& r : ZeDownload_log::downloading_entries())
            keys << r.file_path();
        return keys;
    };
    const QStringList left{files[1].file_path(), files[2].file_path()};
    QCOMPARE(registered(), left);

    // The next start of the program offers them again, and a signal while it
    // asks loses nothing either.
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--disable_autoupdate")};
    const QString store = qEnvironmentVariable("XDG_CONFIG_HOME");
    o.edit_env = [&store](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_CONFIG_HOME"), store); };
    // Holds the signal back until both leftover files have been logged; the two spaces after "key"
    // are part of the text to match.
    o.keep_until = [&left](const QStringList& lines) {
        for (const QString& path : left)
            if (count_in(lines, QStringLiteral("ZeDownload_log::jsonObject :: key  ") + path) == 0)
                return false;
        return true;
    };
    const ProgramRun next = ProgramRun::run(QDir::homePath(), o);
    QVERIFY2(next.kept, qPrintable(next.log.mid(next.log.size() - 30).join(QLatin1Char('\n'))));
    QVERIFY(next.ended_on_term);
    QCOMPARE(next.exit_status, QProcess::NormalExit);
    QCOMPARE(next.exit_code, 0);
    // Two key lines in all, so the finished file is not among them and neither leftover is logged
    // twice.
    QCOMPARE(count_in(next.log, QStringLiteral("ZeDownload_log::jsonObject :: key  ")), 2);
    QCOMPARE(registered(), left);
}

int main(int argc, char** argv)
{
    // As the program starts: its own handler of termination signals, set
    // before QtTest's, which leaves a handled signal alone.
    return web_fixture::run<tst_TerminationSignal>(argc, argv, [](BrowserApplication& app) {
        quit_on_termination_signals(&app, [&app] { app.close_windows_for_exit(); });
    });
}

#include "tst_TerminationSignal.moc"
