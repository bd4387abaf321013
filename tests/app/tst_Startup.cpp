/*
 * Drives whole starts of the application and judges them from outside, by the lines it logs, the
 * files it leaves and the way it ends. A test fills a temporary home folder, then goes through
 * run() or straight to ProgramRun::run(), which takes arguments, environment edits and a condition
 * to wait for. The Run that comes back holds log lines, stderr lines and exit state, and the
 * checks count known lines or compare their order. Tests that need a page or a camera start a
 * local server before the program, because its address goes into the arguments. No home folder is
 * shared between tests or rows.
 */
#include "support/FixtureServer.h"
#include "support/LiveCamera.h"
#include "support/ProgramRun.h"
#include "support/ServerPage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <unistd.h>

// Runs the built program offscreen with a home folder of its own and reads
// what it left there: data folder, crash database, log file, render hint.
class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order declared here, and a slot named like another plus
    // _data supplies the rows for it. Renaming one of a pair without the other leaves QFETCH with
    // no data to read.
    void dataFolderCrashDatabaseAndLogFormat();
    void linesAfterTheQuitKeepTheirStamp();
    void renderBackendFromHint_data();
    void renderBackendFromHint();
    void storeHoldingAReservedSetIsRenamedAtStart();
    void menuChoiceReachesHintForNextStart_data();
    void menuChoiceReachesHintForNextStart();
    void remoteDebugging_data();
    void remoteDebugging();
    void usersEngineFlagsSurvive_data();
    void usersEngineFlagsSurvive();
    void asRootTheEngineRunsWithoutItsSandbox();
    void kioskPageShowsOffscreen_data();
    void kioskPageShowsOffscreen();
    void terminationEndsWithAVideoWindowOpen();
    void logFolderThatCannotBeWrittenIsSaid();
    void crashHandlerBesideTheProgramIsStarted();
    void nonceInIdentityText();

private:
    using Run = ProgramRun;
    // Short form for tests that need no environment edits or end time of their own. The condition
    // takes no argument because its caller watches a server; tests that wait for a log line fill
    // ProgramRun::Options themselves.
    static Run run(const QString& home, const QStringList& args = {}, const QString& binary = QString(),
                   const std::function<bool()>& keep_until = {})
    {
        ProgramRun::Options o;
        o.args = args;
        o.binary = binary;
        // Wrapped only when given: a wrapper round an empty function would itself count as set,
        // and calling it would throw std::bad_function_call.
        if (keep_until)
            o.keep_until = [keep_until](const QStringList&) { return keep_until(); };
        return ProgramRun::run(home, o);
    }
    static QString binary_path() { return ProgramRun::built_program(); }
    static QStringList read_log(const QString& home) { return ProgramRun::read_log(home); }
    static int count_containing(const QStringList& lines, const QString& text);
};

namespace {
// Both texts must stay plain ASCII, since the tests read them with fromLatin1 and an accented
// letter would no longer match the log.
const char* kWindowShown = "[INFO] Main Window :: event filter :: Show";
const char* kNoOpenGl = "[WARN] MAIN :: render backend :: pas d'OpenGL sur la plateforme offscreen :: rendu logiciel";

// Replaces the file whole and creates missing parent folders first, so a test can write below
// .Ostrel before the program has ever made it. QFile closes on return, which puts the content on
// disk before the program starts.
void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened gives the same empty result as an empty file. Where the difference
// matters, the caller checks QFile::exists first, as the crash handler test does.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes to the store the program reads below this home folder. The part of the key before the
// slash becomes the section of the INI file, so "hardware_decode/hardware_decoder" lands in
// [hardware_decode]. It must run before the program starts.
void set_store_value(const QString& home, const QString& key, const QString& value)
{
    QSettings store(home + QStringLiteral("/.config/config/ZeApp.conf"), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}

// Full stamp down to the milliseconds, with the blank after the bracket. It checks the shape only,
// not whether day or hour is in range. The pattern is built once, at the first call.
const QRegularExpression& stamp_re()
{
    static const QRegularExpression re(QStringLiteral(R"(^\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] )"));
    return re;
}

// Compares the whole path, so the server check at /bin/zeservercheck.php does not count as a load
// of /index.php.
int requests_for(const FixtureServer& server, const QString& path)
{
    int n = 0;
    for (const RecordedRequest& r : server.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// The check answers as a platform server does; the page is the server's own.
void serve_platform(FixtureServer& server, const ServerPage& page)
{
    // page.reply() is called here, once, so a test sets title, session and script before it calls
    // this function.
    server.route("POST", "/bin/zeservercheck.php", FixtureReply::json(R"({"state":"ok"})"));
    server.route("GET", "/index.php", page.reply());
}
} // namespace

// Counts lines, not occurrences: a line that holds the text twice adds one. The match is
// case-sensitive and may lie anywhere in the line, so a short text also counts longer messages
// that contain it.
int tst_Startup::count_containing(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

// One plain start checked from three sides: the folders made, the form of each log entry, and the
// order of the start-up and shutdown steps.
void tst_Startup::dataFolderCrashDatabaseAndLogFormat()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));

    QVERIFY(QFileInfo(home.path() + QStringLiteral("/.Ostrel")).isDir());
    QVERIFY(QFileInfo(home.path() + QStringLiteral("/.Ostrel/crash_reports")).isDir());
    QVERIFY(QFileInfo(home.path() + QStringLiteral("/.Ostrel/crash_reports/metrics")).isDir());

    // Every line: time stamp, then a tag by kind (or none), program lines quoted.
    const QRegularExpression line_re(QStringLiteral(
        R"(^\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] (\{Debug\} .*|\{Warning\} .*|\{Critical\} .*|[^{].*)$)"));
    // A message of several lines (the web engine's graphics report) goes on
    // in lines of its own after its stamped first line.
    const QRegularExpression stamp_re(QStringLiteral(R"(^\[\d{2}/\d{2}/\d{4} )"));
    // Collects one message at a time. The local stamp_re hides the function of that name and asks
    // for the date only, so a line with a damaged time still opens an entry and then fails against
    // the stricter line_re.
    QString entry;
    for (const QString& l : r.log) {
        // The second condition takes a first line without a stamp as an entry too, so that it
        // fails the check instead of being passed over.
        if (stamp_re.match(l).hasMatch() || entry.isEmpty()) {
            if (!entry.isEmpty())
                QVERIFY2(line_re.match(entry).hasMatch(), qPrintable(entry));
            entry = l;
        } else {
            // Joined with a blank, not a line break, because the dot in line_re does not match a
            // line break. "{Warning} A" followed by "B" is checked as "{Warning} A B".
            entry += QLatin1Char(' ') + l;
        }
    }
    // The loop checks an entry when the next one begins, so the last one is still unchecked here.
    if (!entry.isEmpty())
        QVERIFY2(line_re.match(entry).hasMatch(), qPrintable(entry));
    const QRegularExpression program_re(QStringLiteral(
        R"(^\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] \{Debug\} "\[(INFO|WARN|ERROR|DEBUG)\] [^"]+ :: .*"$)"));
    // The program's own messages carry the Debug tag and stand in quotes as a whole, with their
    // level in brackets inside. The very first line must already have that form, so the log is set
    // up before the back end is chosen.
    QVERIFY(program_re.match(r.log.first()).hasMatch());
    QVERIFY(r.log.first().endsWith(QLatin1String("{Debug} \"[INFO] MAIN :: render backend choisi :: Auto (RHI defaut)\"")));

    // The order of start-up as the log shows it.
    const QStringList order = {
        QStringLiteral("MAIN :: render backend choisi"),
        QStringLiteral("Application :: START BRIVANE OSTREL " OSTREL_VERSION),
        QStringLiteral("Application :: is standalone  0"),
        QStringLiteral("MAIN :: failed to start crashpad :: handler introuvable :: ") + QStringLiteral(OSTREL_BINARY_DIR)
            + QStringLiteral("/app/crashpad_handler"),
        QStringLiteral("MAIN :: scene graph backend :: "),
        QStringLiteral("MAIN :: renderer :: "),
        QStringLiteral("Application :: new window :: 1 :: auto connect 1"),
        QStringLiteral("Main Window :: Connection Screen displayed"),
        QStringLiteral("Application :: new window :: show maximized"),
        QString::fromLatin1(kWindowShown),
        // Ended by SIGTERM: the event loop returns and shutdown runs.
        QStringLiteral("MAIN :: signal 15 :: quit"),
        QStringLiteral("[INFO] MAIN :: Quit"),
    };
    // The index moves forward only, so a step that was logged too early is not found again and the
    // search runs to the end of the log. Other lines may stand between two steps.
    int at = 0;
    for (const QString& step : order) {
        while (at < r.log.size() && !r.log.at(at).contains(step))
            ++at;
        QVERIFY2(at < r.log.size(), qPrintable(QStringLiteral("missing or out of order: ") + step));
    }
    // Lines that must be absent from a plain start: a missing French translation of Qt, and a
    // debugging port nobody asked for.
    QCOMPARE(count_containing(r.log, QStringLiteral("traduction Qt française introuvable")), 0);
    QCOMPARE(count_containing(r.log, QStringLiteral("remote debugging")), 0);
}

void tst_Startup::renderBackendFromHint_data()
{
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QByteArray>("hint");
    QTest::addColumn<QString>("chosen");
    // The offscreen platform has no OpenGL: every hardware choice draws in
    // software there (tst_Startup_xvfb runs the same hints with OpenGL).
    QTest::addColumn<bool>("fallback");
    const QString gl = QStringLiteral("[INFO] MAIN :: render backend choisi :: OpenGL (desktop GL)");
    const QString sw = QStringLiteral("[INFO] MAIN :: render backend choisi :: Software");
    const QString rhi = QStringLiteral("[INFO] MAIN :: render backend choisi :: Auto (RHI defaut)");
    // The hint chooses OpenGL, and the start then falls back because the platform has none, so
    // both lines are expected.
    QTest::newRow("menu OpenGL") << true << QByteArray("OpenGL") << gl << true;
    // The trailing line break and the lower case must not matter, as for a file written by hand or
    // by echo.
    QTest::newRow("lower-case opengl") << true << QByteArray("opengl\n") << gl << true;
    // Software is already the choice, so there is nothing to fall back from and the warning must
    // not appear.
    QTest::newRow("menu Software") << true << QByteArray("Software") << sw << false;
    QTest::newRow("automatic") << true << QByteArray("Automatique (syst\xc3\xa8me)") << rhi << true;
    // An empty file and a missing one must give the same automatic choice.
    QTest::newRow("empty file") << true << QByteArray() << rhi << true;
    QTest::newRow("no file") << false << QByteArray() << rhi << true;
    QTest::newRow("both words: OpenGL wins") << true << QByteArray("Software / OpenGL") << gl << true;
}

// Starts once per hint and follows the back end through three stages of the log: the choice, the
// fallback and what is finally in use. All rows end in software; they differ in the choice and in
// whether a fallback was logged.
void tst_Startup::renderBackendFromHint()
{
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, hint);
    QFETCH(QString, chosen);
    QFETCH(bool, fallback);
    QTemporaryDir home;
    if (hasFile)
        write_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf"), hint);
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("render backend choisi")), 1);
    QCOMPARE(count_containing(r.log, chosen), 1);
    QCOMPARE(count_containing(r.log, QString::fromLatin1(kNoOpenGl)), fallback ? 1 : 0);
    // The closing quote is part of the text, so the name must end the message: "software" followed
    // by anything more would not count.
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: scene graph backend :: software\"")), 1);
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: renderer :: Software\"")), 1);
    // The choice comes before the fallback, the fallback before the report.
    const auto index = [&r](const QString& text) {
        for (int i = 0; i < r.log.size(); ++i)
            if (r.log.at(i).contains(text))
                return i;
        // A missing text gives -1 and would pass as coming first. The counts above have already
        // shown that the compared lines exist.
        return -1;
    };
    if (fallback)
        QVERIFY(index(chosen) < index(QString::fromLatin1(kNoOpenGl))
                && index(QString::fromLatin1(kNoOpenGl)) < index(QStringLiteral("MAIN :: scene graph backend")));
    // Reading the hint never rewrites it.
    if (hasFile)
        QCOMPARE(read_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf")), hint);
}

// A set's keys begin with "favoris" plus its name, so "_groupNord" gives "favoris_groupNord", the
// same prefix as the groups of the set "Nord". The start must rename the reserved set and separate
// the two kinds of keys.
void tst_Startup::storeHoldingAReservedSetIsRenamedAtStart()
{
    // Made by an earlier version: the favourites of "_groupNord" under the
    // keys of Nord's groups, that set current.
    QTemporaryDir home;
    const QString conf = home.path() + QStringLiteral("/.config/config/ZeApp.conf");
    {
        // The store lives in a block of its own, so it is written and closed before the program
        // opens the same file.
        QSettings store(conf, QSettings::IniFormat);
        store.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"),
                       QStringList{"Défaut", "Nord", "_groupNord"});
        store.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"),
                       QStringLiteral("_groupNord"));
        // This key is a group of Nord and has to stay; the next one, 3-r-x, is a favourite of the
        // reserved set and has to move.
        store.setValue(QStringLiteral("favoris_groupNord/0/group_name"), QStringLiteral("Paris"));
        store.setValue(QStringLiteral("favoris_groupNord/3-r-x/0"), 3);
        store.sync();
    }
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("[WARN] Settings :: rename reserved sets :: nom de jeu réservé, "
                                                    "renommé :: _groupNord -> groupNord (importé)")),
             1);
    QSettings store(conf, QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(),
             (QStringList{"Défaut", "Nord", "groupNord (importé)"}));
    // The current set was stored by name, so it has to follow the rename or it would point at a
    // set no longer in the list.
    QCOMPARE(store.value(QStringLiteral("global_favorites/global_favorites_current_groupname")).toString(),
             QStringLiteral("groupNord (importé)"));
    // The new prefix is "favoris" plus "groupNord (importé)", with no underscore between them,
    // which keeps it apart from the groups of Nord.
    QCOMPARE(store.value(QStringLiteral("favorisgroupNord (importé)/3-r-x/0")).toInt(), 3);
    store.beginGroup(QStringLiteral("favoris_groupNord"));
    // Only Nord's group 0 remains under the old prefix: 3-r-x was moved, not copied.
    QCOMPARE(store.childGroups(), QStringList{"0"});
}

void tst_Startup::menuChoiceReachesHintForNextStart_data()
{
    QTest::addColumn<QString>("stored");     // hardware_decode/hardware_decoder
    QTest::addColumn<QByteArray>("before");  // hint file before the start
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("choice copied") << QStringLiteral("Software") << QByteArray("OpenGL") << QByteArray("Software");
    // Nothing is stored for this row, so it also covers a store without the key. The old hint must
    // not be emptied.
    QTest::newRow("empty choice leaves the file") << QString() << QByteArray("OpenGL") << QByteArray("OpenGL");
}

// The hint file is read early in a start and the stored choice is copied to it later in the same
// start. A change in the menu therefore takes effect one start late, and the test checks both
// halves in one run.
void tst_Startup::menuChoiceReachesHintForNextStart()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir home;
    write_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf"), before);
    if (!stored.isEmpty())
        set_store_value(home.path(), QStringLiteral("hardware_decode/hardware_decoder"), stored);
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    // This start still used the old hint; the next one uses the choice.
    QCOMPARE(count_containing(r.log, QStringLiteral("render backend choisi :: OpenGL (desktop GL)")), 1);
    QCOMPARE(read_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf")), after);
}

void tst_Startup::remoteDebugging_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("lines");
    QTest::newRow("port given") << QStringList{"--remote-debug-port=9222"} << 1;
    QTest::newRow("no port") << QStringList{} << 0;
}

// The line must name the loopback address with the given port, 9222, and must not appear at all
// without the argument.
void tst_Startup::remoteDebugging()
{
    QFETCH(QStringList, args);
    QFETCH(int, lines);
    QTemporaryDir home;
    const Run r = run(home.path(), args + QStringList{QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: remote debugging enabled on 127.0.0.1:9222")),
             lines);
}

// Objects destroyed after the event loop still log. This test holds the message format in place
// until the last of them is gone, in both outputs.
void tst_Startup::linesAfterTheQuitKeepTheirStamp()
{
    QTemporaryDir home;
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QVERIFY(r.ended_on_term);
    // From the quit line to the very last line, in the file and on stderr.
    for (const QStringList& lines : {r.log, r.errors}) {
        int quit = -1;
        // Keeps the last match, so the checks below cover what follows the final quit line.
        for (int i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(QLatin1String("[INFO] MAIN :: Quit")))
                quit = i;
        QVERIFY2(quit >= 0, qPrintable(lines.join('\n')));
        QVERIFY(quit < lines.size() - 1);  // the application object logs its end after it
        for (int i = quit; i < lines.size(); ++i)
            QVERIFY2(stamp_re().match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY(lines.last().contains(QLatin1String("[INFO] Application :: destruct")));
    }
}

// The flags column is what the user set in the environment. The engine reports a switch without
// its dashes and with a blank before the value, so --explicitly-allowed-ports=81,8081 comes back
// as "explicitly-allowed-ports 81,8081,10080" once the program has added its port.
void tst_Startup::usersEngineFlagsSurvive_data()
{
    QTest::addColumn<QString>("flags");  // null: the variable is not set
    QTest::addColumn<QStringList>("engineSwitches");
    QTest::newRow("none set") << QString() << QStringList{"explicitly-allowed-ports 10080"};
    QTest::newRow("a switch of the user")
        << QStringLiteral("--disable-background-networking")
        << QStringList{"disable-background-networking", "explicitly-allowed-ports 10080"};
    QTest::newRow("a port list of the user")
        << QStringLiteral("--disable-sync --explicitly-allowed-ports=81,8081")
        << QStringList{"disable-sync", "explicitly-allowed-ports 81,8081,10080"};
}

// Reads the switches from the engine's own report instead of the environment variable, so it
// proves what arrived there. Extra switches are allowed; only the expected ones are looked up.
void tst_Startup::usersEngineFlagsSurvive()
{
    QFETCH(QString, flags);
    QFETCH(QStringList, engineSwitches);
    QTemporaryDir home;
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--disable_autoupdate")};
    o.edit_env = [&flags](QProcessEnvironment& env) {
        // Null and empty differ here: a null text removes the variable, which also shields the row
        // from a value inherited from the shell that runs the tests.
        if (flags.isNull())
            env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        else
            env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), flags);
    };
    // The engine lists the switches it started with.
    o.keep_until = [](const QStringList& log) { return log.contains(QStringLiteral("Init Parameters:")); };
    const Run r = ProgramRun::run(home.path(), o);
    QVERIFY2(r.kept, qPrintable(r.log.join('\n')));
    const qsizetype first = r.log.indexOf(QStringLiteral("Init Parameters:"));
    QStringList switches;
    // The list ends at the first line without the bullet. The bullet and its blanks are five
    // characters, so mid(5) turns "  *  disable-sync" into "disable-sync".
    for (qsizetype i = first + 1; i < r.log.size() && r.log.at(i).startsWith(QLatin1String("  *  ")); ++i)
        switches << r.log.at(i).mid(5).trimmed();
    for (const QString& expected : engineSwitches)
        QVERIFY2(switches.contains(expected), qPrintable(switches.join('|')));
}

// The web engine refuses to run as root with its sandbox on. A request for the page proves that it
// did run, and the warning proves that the program switched the sandbox off itself.
void tst_Startup::asRootTheEngineRunsWithoutItsSandbox()
{
    if (::geteuid() != 0)
        QSKIP("needs the effective user root");
    ServerPage page;
    page.title = QStringLiteral("Accueil");
    FixtureServer server;
    serve_platform(server, page);
    QVERIFY(server.start());
    QTemporaryDir home;
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--disable_autoupdate"), QStringLiteral("--url=") + server.url("/index.php")};
    // Either variable could switch the sandbox off from outside, and the test would then pass
    // without the program doing anything.
    o.edit_env = [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    };
    o.keep_until = [&server](const QStringList&) { return requests_for(server, QStringLiteral("/index.php")) > 0; };
    const Run r = ProgramRun::run(home.path(), o);
    QVERIFY2(r.kept, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral(
                 "[WARN] MAIN :: web engine :: lancé en tant que root : bac à sable du moteur web désactivé")),
             1);
    // This is the engine's own complaint and goes to stderr, so it is looked for there and not in
    // the log file.
    QCOMPARE(count_containing(r.errors, QStringLiteral("Running as root without --no-sandbox")), 0);
    QVERIFY(r.ended_on_term);
    QCOMPARE(r.exit_status, QProcess::NormalExit);
}

void tst_Startup::kioskPageShowsOffscreen_data()
{
    QTest::addColumn<QStringList>("more");  // further arguments; the log stays in the data folder
    QTest::newRow("kiosk alone") << QStringList{};
    // An empty path must count as no path: the log is still read from the usual data folder of the
    // home folder.
    QTest::newRow("an empty user path") << QStringList{QStringLiteral("--user_path=")};
}

void tst_Startup::kioskPageShowsOffscreen()
{
    QFETCH(QStringList, more);
    ServerPage page;
    // Runs in the page and comes back as a log line, so it shows that page, engine and bridge all
    // work.
    page.script = QStringLiteral("bridge.log('kiosk page up');");
    FixtureServer server;
    serve_platform(server, page);
    QVERIFY(server.start());
    QTemporaryDir home;
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--kiosk=") + server.url("/index.php")} + more;
    // The page has drawn and talks to the program: the window's surface works.
    o.keep_until = [](const QStringList& log) {
        return count_containing(log, QStringLiteral("LOG value (string) kiosk page up")) > 0;
    };
    const Run r = ProgramRun::run(home.path(), o);
    QVERIFY2(r.kept, qPrintable(r.log.join('\n')));
    QVERIFY(r.ended_on_term);
    QCOMPARE(r.exit_status, QProcess::NormalExit);
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: Quit")), 1);
}

// An open video window with a running stream must not hold up the shutdown. The page opens the
// window through the bridge, the signal follows once pictures arrive, and the program must then
// end by itself with code 0.
void tst_Startup::terminationEndsWithAVideoWindowOpen()
{
    // The camera and the page share one server. It is started first because its port is written
    // into the page script below.
    LiveCamera camera;
    QVERIFY(camera.start());
    FixtureServer& server = camera.server;
    ServerPage page;
    page.session = QStringLiteral(R"({"sessionid":"te000001","user_login":"op"})");
    page.script = QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: 1, codec: 'h264',"
                                 " ip: '127.0.0.1', proto: 'http', videoport: %1, url: '/cgi-bin/zecam?id=1',"
                                 " left: 20, top: 20, width: 320, height: 240});");
    page.script = page.script.arg(server.port());
    serve_platform(server, page);

    QTemporaryDir home;
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--disable_autoupdate"), QStringLiteral("--url=") + server.url("/index.php")};
    // The video window is shown and its stream runs.
    o.keep_until = [&server](const QStringList& log) {
        // Both conditions are needed: a window can be shown before its first picture, and the
        // signal should meet a running stream.
        return count_containing(log, QStringLiteral("] :: showEvent")) > 0
            && count_containing(log, QStringLiteral(":: get display frame ::")) > 0;
    };
    o.end_ms = 8000;
    const Run r = ProgramRun::run(home.path(), o);
    QVERIFY2(r.kept, qPrintable(r.log.join('\n')));
    QVERIFY2(r.ended_on_term, qPrintable(r.log.mid(r.log.size() - 30).join('\n')));
    QCOMPARE(r.exit_status, QProcess::NormalExit);
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: signal 15 :: quit")), 1);
    // The window's own closing steps ran: its place stored, its views released.
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")), 1);
    // At least once, not exactly once: more than one closing step may release the view.
    QVERIFY(count_containing(r.log, QStringLiteral("[INFO] VideoPlugin :: destroy 1")) >= 1);
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: Quit")), 1);
}

// Without a log file the program must still start, say on stderr which file failed, and quit in
// the normal way.
void tst_Startup::logFolderThatCannotBeWrittenIsSaid()
{
    QTemporaryDir home;
    // A file where the data folder belongs: nothing can be written below it, even as root.
    write_file(home.path() + QStringLiteral("/.Ostrel"), QByteArray("not a folder"));
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.errors.join('\n')));
    // Stops at the opening bracket because the system's reason follows, and its wording can vary.
    const QString said = QStringLiteral("{Warning} [zelog] fichier journal impossible à ouvrir : ") + home.path()
        + QStringLiteral("/.Ostrel/zelogfile.log (");
    QCOMPARE(count_containing(r.errors, said), 1);
    QVERIFY(r.log.isEmpty());
    QCOMPARE(count_containing(r.errors, QStringLiteral("[INFO] MAIN :: Quit")), 1);
}

void tst_Startup::crashHandlerBesideTheProgramIsStarted()
{
    QTemporaryDir bin;
    QTemporaryDir home;
    const QString program = bin.path() + QStringLiteral("/ostrel");
    QVERIFY(QFile::copy(binary_path(), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    const QString args_file = bin.path() + QStringLiteral("/handler-args");
    // Writes what it was given, then stays until the program it watches is gone.
    write_file(bin.path() + QStringLiteral("/crashpad_handler"),
               QByteArray("#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > '") + args_file.toUtf8() + QByteArray("'\n"
                          "pid=''\n"
                          "for a in \"$@\"; do case \"$a\" in --client-pid=*) pid=${a#--client-pid=};; esac; done\n"
                          "while [ -n \"$pid\" ] && kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done\n"));
    // A newly written file is not executable, and the program could not start it.
    QVERIFY(QFile::setPermissions(bin.path() + QStringLiteral("/crashpad_handler"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")}, program);
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: crashpad started")), 1);
    QCOMPARE(count_containing(r.log, QStringLiteral("failed to start crashpad")), 0);
    // The handler runs as a process of its own, so its file may come late. The shell creates the
    // file before printf fills it, which is why existence and content are waited for separately.
    QTRY_VERIFY(QFile::exists(args_file));
    QTRY_VERIFY(!read_file(args_file).isEmpty());
    const QStringList given = QString::fromUtf8(read_file(args_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(given.contains(QStringLiteral("--database=") + home.path() + QStringLiteral("/.Ostrel/crash_reports")));
    QVERIFY(given.contains(QStringLiteral("--metrics-dir=") + home.path()
                           + QStringLiteral("/.Ostrel/crash_reports/metrics")));
    // The list is searched for whole entries, so this matches only an argument with nothing after
    // the equals sign.
    QVERIFY(given.contains(QStringLiteral("--url=")));  // never uploads by itself
}

// The program puts a nonce of ten lower-case hex digits into its User-Agent, as in "; nonce
// 0a1b2c3d4e; ". The pattern includes both semicolons, so a longer or shorter number fails.
void tst_Startup::nonceInIdentityText()
{
    FixtureServer server;
    server.route("POST", "/bin/zeservercheck.php", FixtureReply::text("{}"));
    server.route("POST", "/cgi-bin/zeapictrl", FixtureReply::text("{}"));
    QVERIFY(server.start());
    QTemporaryDir home;
    // The run is held until a request has come in; otherwise it could end before there is a header
    // to read.
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate"), QStringLiteral("--url=") + server.url("/")},
                      QString(), [&server] { return server.request_count() > 0; });
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QVERIFY(server.wait_for_requests(1));
    const QString agent = QString::fromLatin1(server.last_request().header("User-Agent"));
    const QRegularExpression nonce_re(QStringLiteral("; nonce ([0-9a-f]{10}); "));
    QVERIFY2(nonce_re.match(agent).hasMatch(), qPrintable(agent));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
