#include "support/FixtureServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

// Runs the built program offscreen with a home folder of its own and reads
// what it left there: data folder, crash database, log file, render hint.
class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void dataFolderCrashDatabaseAndLogFormat();
    void renderBackendFromHint_data();
    void renderBackendFromHint();
    void menuChoiceReachesHintForNextStart_data();
    void menuChoiceReachesHintForNextStart();
    void remoteDebugging_data();
    void remoteDebugging();
    void crashHandlerBesideTheProgramIsStarted();
    void nonceInIdentityText();

private:
    struct Run {
        QString home;
        QStringList log;
        bool opened = false;
    };
    // Starts the program, waits for its window, then ends it.
    static Run run(const QString& home, const QStringList& args = {}, const QString& binary = QString(),
                   const std::function<bool()>& keep_until = {});
    static QString binary_path() { return QStringLiteral(OSTREL_BINARY_DIR "/app/ostrel"); }
    static QStringList read_log(const QString& home);
    static int count_containing(const QStringList& lines, const QString& text);
};

namespace {
const char* kWindowShown = "[INFO] Main Window :: event filter :: Show";

void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void set_store_value(const QString& home, const QString& key, const QString& value)
{
    QSettings store(home + QStringLiteral("/.config/config/ZeApp.conf"), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}
} // namespace

QStringList tst_Startup::read_log(const QString& home)
{
    QString text = QString::fromUtf8(read_file(home + QStringLiteral("/.Ostrel/zelogfile.log")));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

int tst_Startup::count_containing(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

tst_Startup::Run tst_Startup::run(const QString& home, const QStringList& args, const QString& binary,
                                  const std::function<bool()>& keep_until)
{
    Run r;
    r.home = home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"));
    p.setProcessEnvironment(env);
    p.setProgram(binary.isEmpty() ? binary_path() : binary);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && p.state() == QProcess::Running) {
        if (count_containing(read_log(home), QString::fromLatin1(kWindowShown)) > 0) {
            r.opened = true;
            break;
        }
        p.waitForFinished(50);
    }
    // Some checks need what the running program does after its window shows.
    while (r.opened && keep_until && !keep_until() && t.elapsed() < 30000 && p.state() == QProcess::Running)
        p.waitForFinished(50);
    // The program has no quit of its own without a user; end it.
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.log = read_log(home);
    return r;
}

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
    QString entry;
    for (const QString& l : r.log) {
        if (stamp_re.match(l).hasMatch() || entry.isEmpty()) {
            if (!entry.isEmpty())
                QVERIFY2(line_re.match(entry).hasMatch(), qPrintable(entry));
            entry = l;
        } else {
            entry += QLatin1Char(' ') + l;
        }
    }
    if (!entry.isEmpty())
        QVERIFY2(line_re.match(entry).hasMatch(), qPrintable(entry));
    const QRegularExpression program_re(QStringLiteral(
        R"(^\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] \{Debug\} "\[(INFO|WARN|ERROR|DEBUG)\] [^"]+ :: .*"$)"));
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
    int at = 0;
    for (const QString& step : order) {
        while (at < r.log.size() && !r.log.at(at).contains(step))
            ++at;
        QVERIFY2(at < r.log.size(), qPrintable(QStringLiteral("missing or out of order: ") + step));
    }
    QCOMPARE(count_containing(r.log, QStringLiteral("traduction Qt française introuvable")), 0);
    QCOMPARE(count_containing(r.log, QStringLiteral("remote debugging")), 0);
}

void tst_Startup::renderBackendFromHint_data()
{
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QByteArray>("hint");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("sceneGraph");
    QTest::addColumn<QString>("renderer");
    const QString gl = QStringLiteral("[INFO] MAIN :: render backend choisi :: OpenGL (desktop GL)");
    const QString sw = QStringLiteral("[INFO] MAIN :: render backend choisi :: Software");
    const QString rhi = QStringLiteral("[INFO] MAIN :: render backend choisi :: Auto (RHI defaut)");
    QTest::newRow("menu OpenGL") << true << QByteArray("OpenGL") << gl << QString() << QStringLiteral("OpenGL");
    QTest::newRow("lower-case opengl") << true << QByteArray("opengl\n") << gl << QString() << QStringLiteral("OpenGL");
    QTest::newRow("menu Software") << true << QByteArray("Software") << sw << QStringLiteral("software")
                                   << QStringLiteral("Software");
    QTest::newRow("automatic") << true << QByteArray("Automatique (syst\xc3\xa8me)") << rhi << QStringLiteral("rhi")
                               << QString();
    QTest::newRow("empty file") << true << QByteArray() << rhi << QStringLiteral("rhi") << QString();
    QTest::newRow("no file") << false << QByteArray() << rhi << QStringLiteral("rhi") << QString();
    QTest::newRow("both words: OpenGL wins") << true << QByteArray("Software / OpenGL") << gl << QString()
                                             << QStringLiteral("OpenGL");
}

void tst_Startup::renderBackendFromHint()
{
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, hint);
    QFETCH(QString, chosen);
    QFETCH(QString, sceneGraph);
    QFETCH(QString, renderer);
    QTemporaryDir home;
    if (hasFile)
        write_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf"), hint);
    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")});
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("render backend choisi")), 1);
    QCOMPARE(count_containing(r.log, chosen), 1);
    if (!sceneGraph.isEmpty())
        QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: scene graph backend :: ") + sceneGraph + '"'), 1);
    if (!renderer.isEmpty())
        QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: renderer :: ") + renderer + '"'), 1);
    // Reading the hint never rewrites it.
    if (hasFile)
        QCOMPARE(read_file(home.path() + QStringLiteral("/.Ostrel/render_backend.conf")), hint);
}

void tst_Startup::menuChoiceReachesHintForNextStart_data()
{
    QTest::addColumn<QString>("stored");     // hardware_decode/hardware_decoder
    QTest::addColumn<QByteArray>("before");  // hint file before the start
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("choice copied") << QStringLiteral("Software") << QByteArray("OpenGL") << QByteArray("Software");
    QTest::newRow("empty choice leaves the file") << QString() << QByteArray("OpenGL") << QByteArray("OpenGL");
}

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
    QVERIFY(QFile::setPermissions(bin.path() + QStringLiteral("/crashpad_handler"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const Run r = run(home.path(), {QStringLiteral("--disable_autoupdate")}, program);
    QVERIFY2(r.opened, qPrintable(r.log.join('\n')));
    QCOMPARE(count_containing(r.log, QStringLiteral("[INFO] MAIN :: crashpad started")), 1);
    QCOMPARE(count_containing(r.log, QStringLiteral("failed to start crashpad")), 0);
    QTRY_VERIFY(QFile::exists(args_file));
    QTRY_VERIFY(!read_file(args_file).isEmpty());
    const QStringList given = QString::fromUtf8(read_file(args_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(given.contains(QStringLiteral("--database=") + home.path() + QStringLiteral("/.Ostrel/crash_reports")));
    QVERIFY(given.contains(QStringLiteral("--metrics-dir=") + home.path()
                           + QStringLiteral("/.Ostrel/crash_reports/metrics")));
    QVERIFY(given.contains(QStringLiteral("--url=")));  // never uploads by itself
}

void tst_Startup::nonceInIdentityText()
{
    FixtureServer server;
    server.route("POST", "/bin/zeservercheck.php", FixtureReply::text("{}"));
    server.route("POST", "/cgi-bin/zeapictrl", FixtureReply::text("{}"));
    QVERIFY(server.start());
    QTemporaryDir home;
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
