/*
 * Tests how the browser's program is found and started, without touching the desktop settings of
 * the machine. The setup points the XDG variables at test folders, and before each test or data
 * row the setting, the lists and the desktop entries are cleared. Two table tests cover the
 * parsing of an Exec line and of a mimeapps.list; a third writes real files and checks which
 * source wins. The last tests start a stub program that records its arguments, or check that
 * nothing is started and what the log says.
 */
#include "app/Settings.h"
#include "browser/RegisteredBrowser.h"
#include "support/LogCapture.h"
#include "support/StubProgram.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

// The registered web browser on Linux: the setting, else the desktop's
// default browser (mimeapps.list and its desktop entry), started detached
// with the address as its only argument.
class tst_RegisteredBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void execProgram_data();
    void execProgram();
    void defaultHandlers_data();
    void defaultHandlers();
    void program_data();
    void program();
    void openStartsTheProgramWithTheAddressAlone();
    void openWithoutBrowserStartsNothing();
    void safariDoesNothing();

private:
    static void write(const QString& path, const QByteArray& text);
    QString stub_path(const QString& name) const { return test_tmp() + QStringLiteral("/bin/") + name; }

    QString config_home;
    QString config_dir;
    QString data_home;
};

void tst_RegisteredBrowser::initTestCase()
{
    config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    data_home = qEnvironmentVariable("XDG_DATA_HOME");
    // Both must be set, because init() deletes below them: with empty values it would aim at
    // /mimeapps.list and at the whole of /applications.
    QVERIFY(!config_home.isEmpty() && !data_home.isEmpty());
    config_dir = test_tmp() + QStringLiteral("/xdg-config-dir");
    QVERIFY(QDir().mkpath(config_dir));
    // Replaces the system's search folders, so that a browser installed on the machine cannot
    // change the results.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config_dir));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(test_tmp() + QStringLiteral("/xdg-data-dir")));
    // A desktop name can bring a list specific to that desktop into the lookup; without it the
    // plain mimeapps.list decides.
    qunsetenv("XDG_CURRENT_DESKTOP");
}

// Qt Test calls this before each data row too, so no row sees the files or the setting of the row
// before.
void tst_RegisteredBrowser::init()
{
    // The setting is kept in a store that outlives a test, and it takes precedence over the lists,
    // so a leftover would hide them.
    Settings().store().remove(QLatin1String(RegisteredBrowser::kProgramSetting));
    for (const QString& f : {config_home + QStringLiteral("/mimeapps.list"), config_dir + QStringLiteral("/mimeapps.list")})
        QFile::remove(f);
    QDir(data_home + QStringLiteral("/applications")).removeRecursively();
}

// Creates missing parent folders and replaces an existing file. The file is closed when the
// function returns, so its text is on disk for the code under test.
void tst_RegisteredBrowser::write(const QString& path, const QByteArray& text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void tst_RegisteredBrowser::execProgram_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::newRow("name and field code") << "firefox-esr %u" << "firefox-esr";
    QTest::newRow("path and options") << "/usr/bin/chromium --new-window %U" << "/usr/bin/chromium";
    // Quotes keep the blank inside the path and are not part of the result.
    QTest::newRow("quoted path with a blank") << "\"/opt/My Browser/run\" %u" << "/opt/My Browser/run";
    // Without the C++ escapes the line reads "/opt/a\"b" %u, and the expected program is /opt/a"b:
    // the backslash goes, the inner quote stays.
    QTest::newRow("escaped quote") << "\"/opt/a\\\"b\" %u" << "/opt/a\"b";
    // A field code stands for the address, not for a program, so the result is empty.
    QTest::newRow("field code alone") << "%u" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_RegisteredBrowser::execProgram()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(RegisteredBrowser::exec_program(exec), program);
}

void tst_RegisteredBrowser::defaultHandlers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    // The semicolon after the last entry must not add an empty id.
    QTest::newRow("list in order") << "[Default Applications]\nx-scheme-handler/https=a.desktop;b.desktop;\n"
                                   << QStringList{"a.desktop", "b.desktop"};
    QTest::newRow("other group only") << "[Added Associations]\nx-scheme-handler/https=a.desktop;\n" << QStringList{};
    // The type asked for is https, so the key has to match whole and not just by its beginning.
    QTest::newRow("other type") << "[Default Applications]\nx-scheme-handler/http=a.desktop\n" << QStringList{};
    // Blanks around the key, the equals sign and the value are dropped.
    QTest::newRow("comments and blanks") << "# x\n[Default Applications]\n x-scheme-handler/https = c.desktop \n"
                                         << QStringList{"c.desktop"};
}

void tst_RegisteredBrowser::defaultHandlers()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(RegisteredBrowser::default_handlers(text, QStringLiteral("x-scheme-handler/https")), ids);
}

void tst_RegisteredBrowser::program_data()
{
    QTest::addColumn<QString>("setting");       // "stub": the stub program's path
    QTest::addColumn<QString>("home_list");     // mimeapps.list of the user's configuration
    QTest::addColumn<QString>("system_list");   // mimeapps.list of the configuration folders
    QTest::addColumn<QString>("expected");      // "stub", "other" or ""
    const QString stub = QStringLiteral("[Default Applications]\nx-scheme-handler/https=stub.desktop\n");
    const QString other = QStringLiteral("[Default Applications]\nx-scheme-handler/https=other.desktop\n");
    QTest::newRow("nothing registered") << "" << "" << "" << "";
    QTest::newRow("setting wins") << "stub" << other << "" << "stub";
    QTest::newRow("user's list") << "" << stub << other << "stub";
    QTest::newRow("configuration folders") << "" << "" << other << "other";
    // No desktop file is written for gone.desktop, so the search moves on to the next id in the
    // same list.
    QTest::newRow("uninstalled entry skipped")
        << "" << "[Default Applications]\nx-scheme-handler/https=gone.desktop;stub.desktop;\n" << "" << "stub";
    // Being the default for HTML files does not make a program the handler of https addresses.
    QTest::newRow("no https handler") << "" << "[Default Applications]\ntext/html=stub.desktop\n" << "" << "";
}

void tst_RegisteredBrowser::program()
{
    QFETCH(QString, setting);
    QFETCH(QString, home_list);
    QFETCH(QString, system_list);
    QFETCH(QString, expected);
    // The stub object ends with this statement and only its path is kept, as the test looks up
    // programs and starts none.
    const QString stub = StubProgram(stub_path(QStringLiteral("stub-browser"))).path();
    const QString other = StubProgram(stub_path(QStringLiteral("other-browser"))).path();
    // The two entries differ on purpose in form: a bare path here, a quoted path with an option
    // below. Both must come out as the plain path.
    write(data_home + QStringLiteral("/applications/stub.desktop"),
          "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + QFile::encodeName(stub) + " %u\n");
    write(data_home + QStringLiteral("/applications/other.desktop"),
          "[Desktop Entry]\nType=Application\nName=Other\nExec=\"" + QFile::encodeName(other) + "\" --new %U\n");
    // The column is only a marker; any text in it stores the real stub path, which is not known
    // when the table is built.
    if (!setting.isEmpty())
        Settings().store().setValue(QLatin1String(RegisteredBrowser::kProgramSetting), stub);
    if (!home_list.isEmpty())
        write(config_home + QStringLiteral("/mimeapps.list"), home_list.toUtf8());
    if (!system_list.isEmpty())
        write(config_dir + QStringLiteral("/mimeapps.list"), system_list.toUtf8());
    // Turns the markers into paths. An empty marker gives a null string, which compares equal to
    // an empty one.
    const QString want = expected == QLatin1String("stub") ? stub : expected == QLatin1String("other") ? other : QString();
    QCOMPARE(RegisteredBrowser::program(), want);
}

void tst_RegisteredBrowser::openStartsTheProgramWithTheAddressAlone()
{
    const StubProgram stub(stub_path(QStringLiteral("stub-browser")));
    Settings().store().setValue(QLatin1String(RegisteredBrowser::kProgramSetting), stub.path());
    // The blank, the semicolon and the ampersand would split the address or start a second command
    // if it went through a shell. Encoded, the path becomes /a%20b and the final letter %C3%A9.
    const QUrl url(QStringLiteral("https://127.0.0.1:9/a b?x=1;touch /tmp/no&y=é"));
    QVERIFY(RegisteredBrowser::open(url));
    // The program runs detached, so open() returns before it has done anything. Its arguments are
    // read only after it reports a run.
    QTRY_VERIFY_WITH_TIMEOUT(stub.has_run(), 20000);
    QCOMPARE(stub.arguments(), QStringList{url.toString(QUrl::FullyEncoded)});
}

void tst_RegisteredBrowser::openWithoutBrowserStartsNothing()
{
    LogCapture log;
    // Confirms the starting point left by init(): no setting and no list, hence no program.
    QVERIFY(RegisteredBrowser::program().isEmpty());
    QVERIFY(!RegisteredBrowser::open(QUrl(QStringLiteral("https://127.0.0.1:9/"))));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Registered browser :: open :: no registered browser")));
}

void tst_RegisteredBrowser::safariDoesNothing()
{
    LogCapture log;
    QVERIFY(!RegisteredBrowser::open_safari(QUrl(QStringLiteral("https://127.0.0.1:9/?key=secret"))));
    QVERIFY(log.any_contains(QStringLiteral("[INFO] Registered browser :: open safari :: not available on this platform")));
    // The query of an address may hold a key, so it must not reach the log.
    QVERIFY(!log.any_contains(QStringLiteral("secret")));
}

// Runs with a core application only, so these tests need no display.
QTEST_GUILESS_MAIN(tst_RegisteredBrowser)
#include "tst_RegisteredBrowser.moc"
