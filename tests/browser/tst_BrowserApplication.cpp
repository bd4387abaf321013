/*
 * Checks how BrowserApplication turns an argument vector into state, windows, connection checks
 * and an updater, largely by matching the log lines it writes. With no arguments main() lists the
 * cases and starts this program again once per case; with arguments it hands over to QtTest, which
 * runs init(), one case and cleanup(). Cases share three things that outlive an application
 * object: the Http_singleton settings, the settings store on disk and the captured log, and init()
 * resets them. Within a case the order matters: stored geometry and arguments must be in place
 * before newMainWindow(), which acts on them, and the windows are deleted before the application
 * object goes.
 */
#include "app/Http_singleton.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "resources/Resources.h"
#include "update/DownloadBinary.h"
#include "browser/WebView.h"
#include "support/FixtureServer.h"

#include <QGuiApplication>
#include <QMutex>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

// The application object. Every case builds its own application object from
// an argument vector, as start-up does, so the command line goes through the
// real constructor; each case runs in a process of its own, since the web
// engine cannot start again once an application object is gone.
class tst_BrowserApplication : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() by name around each test function, and around each data
    // row of a function that has a table.
    void init();
    void cleanup();

    // QtTest pairs a function with its table by the _data suffix, so both names have to change
    // together.
    void commandLine_data();
    void commandLine();
    void connectScreenWindowWithoutStoredGeometryShowsMaximized();
    void storedGeometryOffScreenFallsBackToPrimary();
    void storedGeometryOnScreenIsKept();
    void fullscreenSkipsStoredGeometry();
    void kioskWindow();
    void getWindowMakesHiddenWindowWhenNone();
    void getWindowReturnsNewestWhenNoneActive();
    void automaticConnectionOpensTheServer_data();
    void automaticConnectionOpensTheServer();
    void checkConnectServerAddress_data();
    void checkConnectServerAddress();
    void badAddressIsSaidAndNothingSent_data();
    void badAddressIsSaidAndNothingSent();
    void httpsToAPlainServerIsCheckedTwiceAndSaid();
    void autoUpdateStartsOnceAndNotInKiosk();
    void defaultIconIsSixteenPixels();
    void promptsWithoutParentUseCurrentWindow();

private:
    // Puts the options held by Http_singleton back to known values. The argument is the log level
    // to start from, which commandLine() varies by row.
    void reset_state(int log_level);
};

namespace {
// Guards g_log, since Qt calls a message handler on whichever thread logs, while the case reads
// the list on its own thread.
QMutex g_log_mutex;
QStringList g_log;

// Stands in for Qt's message handler while a case runs. Messages are kept in g_log and not
// printed, so a failing check has to print the log itself if it is to be seen.
void capture(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&g_log_mutex);
    g_log.append(msg);
}

// Returns a copy taken under the lock, so callers can loop over it while other threads go on
// logging.
QStringList logged()
{
    QMutexLocker lock(&g_log_mutex);
    return g_log;
}

// Counts lines, not occurrences: a line holding the text twice adds one. The match is a plain
// substring, so a short text also matches longer messages; "new window :: show" counts "new window
// :: show maximized" as well.
int count_containing(const QString& text)
{
    int n = 0;
    for (const QString& l : logged())
        n += l.contains(text) ? 1 : 0;
    return n;
}

// Holds an argument vector for the lifetime of an application object.
struct Argv {
    // Builds the vector as the system would: program name first, then the arguments. For
    // {"--fullscreen"} storage has 2 entries, argc is 2 and pointers has 3, the last being the
    // null terminator that argc leaves out.
    explicit Argv(const QStringList& args)
    {
        storage.append(QByteArray("ostrel"));
        for (const QString& a : args)
            storage.append(a.toUtf8());
        // Pointers are taken only after storage is complete. The non-const data() gives each entry
        // its own writable buffer, and a later change to storage could leave a pointer dangling.
        for (QByteArray& b : storage)
            pointers.append(b.data());
        pointers.append(nullptr);
        argc = int(storage.size());
    }
    QList<QByteArray> storage;
    QList<char*> pointers;
    // Qt's application classes keep a reference to argc and use argv for as long as they live. An
    // Argv is therefore declared before the application object in each case, so that it is
    // destroyed after it.
    int argc = 0;
};

// The connection page's status line.
QString status_line(MainWindow* w)
{
    // Searches the whole widget tree below the window by object name. If the label is missing, the
    // marker text makes a comparison fail with a readable message instead of dereferencing null.
    const QLabel* label = w->findChild<QLabel*>(QStringLiteral("label_error"));
    return label ? label->text() : QStringLiteral("<no status line>");
}

// Widgets must not outlive the application object, so cases that make windows call this before app
// goes out of scope. A deleted window also leaves get_windows(), which the connect screen case
// checks.
void close_all(BrowserApplication& app)
{
    for (MainWindow* w : app.get_windows())
        delete w;
}
} // namespace

// The singleton keeps its values when an application object is destroyed, so an option set by one
// object would still hold for the next. The values here are the defaults that the rows of
// commandLine_data() expect when an option is absent or rejected, such as a cameras limit of 4 and
// a debug port of 0.
void tst_BrowserApplication::reset_state(int log_level)
{
    Http_singleton* hs = Http_singleton::instance();
    hs->set_log_level(log_level);
    hs->set_remote_debug_port(0);
    hs->set_kiosk(false);
    hs->set_cameras_limit(4);
    // The user path is reset to a null string and the external path to an empty, non-null one.
    // commandLine() checks the null state of the user path, so the two forms are not
    // interchangeable here.
    hs->set_user_path(QString());
    hs->set_external_path(QString(""));
    hs->set_autoupdate_enabled(true);
    hs->set_autoupdate_started(false);
}

void tst_BrowserApplication::init()
{
    reset_state(1);
    // This store is on disk and outlives the process, so what an earlier case saved would
    // otherwise reach this one. It can be cleared before an application object exists because
    // organization and application are given explicitly.
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).clear();
    {
        QMutexLocker lock(&g_log_mutex);
        g_log.clear();
    }
    // Installed last, so that messages from the resetting above do not end up in the log the case
    // will count.
    qInstallMessageHandler(capture);
}

void tst_BrowserApplication::cleanup()
{
    // A null handler brings back Qt's default one, so later messages are printed again.
    qInstallMessageHandler(nullptr);
    reset_state(1);
}

// One row per command line, with the complete state expected after construction. The streamed
// values must follow the column order exactly, 15 per row, since QtTest matches them by position
// and type. The recurring run 1 << 0 << 4 << -1 << -1 means log level 1, no debug port, cameras
// limit 4 and no kiosk size.
void tst_BrowserApplication::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    // Log level set before construction. It lets a row show that an option changes the level, or
    // that a message depends on it.
    QTest::addColumn<int>("startLevel");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<QString>("connectUrl");
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<int>("debugPort");
    QTest::addColumn<int>("camerasLimit");
    QTest::addColumn<int>("kioskWidth");
    QTest::addColumn<int>("kioskHeight");
    QTest::addColumn<QString>("userPath");
    QTest::addColumn<QString>("externalPath");
    QTest::addColumn<bool>("autoUpdate");
    QTest::addColumn<QStringList>("logs");      // lines that must appear
    QTest::addColumn<QStringList>("absent");    // lines that must not

    // Used in both directions: rows with a rejected port require this line, and the row for 65535
    // requires its absence.
    const QString warnPort = QStringLiteral(
        "[WARN] Application :: parameters :: invalid --remote-debug-port value, remote debugging disabled");
    // The return type is spelled out because a deduced one would drop the reference, and the
    // values have to be streamed into the row QtTest holds.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    const QStringList none;
    // Null, not merely empty: commandLine() compares isNull() too, so a row using np also says
    // that the user path was left unset.
    const QString np;  // null path

    row("no arguments") << none << 1 << false << QString("") << false << 1 << 0 << 4 << -1 << -1 << np << QString("")
                        << true << QStringList{"[INFO] Application :: START BRIVANE OSTREL " OSTREL_VERSION}
                        << QStringList{"parameters ::"};
    row("fullscreen") << QStringList{"--fullscreen"} << 1 << true << QString("") << false << 1 << 0 << 4 << -1 << -1
                      << np << QString("") << true << QStringList{"[INFO] Application :: parameters :: set fullscreen"}
                      << none;
    row("url") << QStringList{"--url=https://127.0.0.5:8443/x"} << 1 << false
               << QString("https://127.0.0.5:8443/x") << false << 1 << 0 << 4 << -1 << -1 << np << QString("")
               << true
               << QStringList{"[INFO] Application :: parameters :: connect url :: https://127.0.0.5:8443/x"} << none;
    // The address is what follows the equals sign, here nothing, so the result is the same as
    // giving no address. Without the equals sign, as in the next row, the whole argument becomes
    // the address.
    row("url with nothing after") << QStringList{"--url="} << 1 << false << QString("") << false << 1 << 0 << 4 << -1
                                  << -1 << np << QString("") << true << none << none;
    row("url alone keeps the text") << QStringList{"--url"} << 1 << false << QString("--url") << false << 1 << 0 << 4
                                    << -1 << -1 << np << QString("") << true << none << none;
    // Both options write the same connect address, so the last one given supplies it. --kiosk also
    // turns on kiosk mode and fullscreen, and the next row shows that a later --url changes the
    // address without undoing either.
    row("url then kiosk") << QStringList{"--url=https://127.0.0.6", "--kiosk=https://127.0.0.7"} << 1 << true
                          << QString("https://127.0.0.7") << true << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << none << none;
    row("kiosk then url") << QStringList{"--kiosk=https://127.0.0.7", "--url=https://127.0.0.6"} << 1 << true
                          << QString("https://127.0.0.6") << true << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << none << none;
    // An argument that contains --url is taken as a URL option even when it begins with --kiosk.
    // Kiosk and fullscreen therefore stay false, and the whole argument becomes the address, as
    // with a bare --url.
    row("kiosk address holding --url matches url first")
        << QStringList{"--kiosk=https://k/--url"} << 1 << false << QString("--kiosk=https://k/--url") << false << 1 << 0
        << 4 << -1 << -1 << np << QString("") << true << none << none;
    // Starts at level 0 so that the change to 1 shows; starting from the usual 1 would prove
    // nothing.
    row("debug raises the level") << QStringList{"--debug"} << 0 << false << QString("") << false << 1 << 0 << 4 << -1
                                  << -1 << np << QString("") << true << none << none;
    row("remote debug port") << QStringList{"--remote-debug-port=9222"} << 1 << false << QString("") << false << 1
                             << 9222 << 4 << -1 << -1 << np << QString("") << true
                             << QStringList{"[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:9222"}
                             << none;
    // The accepted range is 1 to 65535. This row holds the upper end, and the next ones show that
    // 0, 65536 and a word each log the warning and leave the port at 0.
    row("remote debug port 65535") << QStringList{"--remote-debug-port=65535"} << 1 << false << QString("") << false
                                   << 1 << 65535 << 4 << -1 << -1 << np << QString("") << true << none
                                   << QStringList{warnPort};
    row("remote debug port 0") << QStringList{"--remote-debug-port=0"} << 1 << false << QString("") << false << 1 << 0
                               << 4 << -1 << -1 << np << QString("") << true << QStringList{warnPort} << none;
    row("remote debug port 65536") << QStringList{"--remote-debug-port=65536"} << 1 << false << QString("") << false
                                   << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << QStringList{warnPort}
                                   << none;
    row("remote debug port word") << QStringList{"--remote-debug-port=abc"} << 1 << false << QString("") << false << 1
                                  << 0 << 4 << -1 << -1 << np << QString("") << true << QStringList{warnPort} << none;
    row("streaming port has no effect") << QStringList{"--streamingport=554"} << 1 << false << QString("") << false
                                        << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << none << none;
    row("cameras limit") << QStringList{"--cameras_limit=9"} << 1 << false << QString("") << false << 1 << 0 << 9 << -1
                         << -1 << np << QString("") << true << none << none;
    // Whatever parses as a number is stored as it is, negative ones included. Text that is no
    // number, or a missing value, leaves the limit at 4, as the next two rows show.
    row("cameras limit any number") << QStringList{"--cameras_limit=-2"} << 1 << false << QString("") << false << 1
                                    << 0 << -2 << -1 << -1 << np << QString("") << true << none << none;
    row("cameras limit word ignored") << QStringList{"--cameras_limit=many"} << 1 << false << QString("") << false
                                      << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << none << none;
    row("cameras limit alone ignored") << QStringList{"--cameras_limit"} << 1 << false << QString("") << false << 1
                                       << 0 << 4 << -1 << -1 << np << QString("") << true << none << none;
    // Arguments are applied from left to right and overwrite one another, so 3 replaces 2.
    row("later argument wins") << QStringList{"--cameras_limit=2", "--cameras_limit=3"} << 1 << false << QString("")
                               << false << 1 << 0 << 3 << -1 << -1 << np << QString("") << true << none << none;
    row("gpu decode has no effect") << QStringList{"--gpu-decode"} << 1 << false << QString("") << false << 1 << 0
                                    << 4 << -1 << -1 << np << QString("") << true << none << none;
    // The value is split at the x. Without an x both sizes stay at -1, meaning not given; with
    // one, a part that is no number becomes 0, so "1280x" gives 1280 and 0, and "axb" gives 0 and
    // 0.
    row("size") << QStringList{"--size=1280x720"} << 1 << false << QString("") << false << 1 << 0 << 4 << 1280 << 720
                << np << QString("") << true << none << none;
    row("size without x") << QStringList{"--size=1280"} << 1 << false << QString("") << false << 1 << 0 << 4 << -1
                          << -1 << np << QString("") << true << none << none;
    row("size with x alone") << QStringList{"--size=1280x"} << 1 << false << QString("") << false << 1 << 0 << 4
                             << 1280 << 0 << np << QString("") << true << none << none;
    row("size words") << QStringList{"--size=axb"} << 1 << false << QString("") << false << 1 << 0 << 4 << 0 << 0
                      << np << QString("") << true << none << none;
    row("user path") << QStringList{"--user_path=/srv/kiosk"} << 1 << false << QString("") << false << 1 << 0 << 4
                     << -1 << -1 << QString("/srv/kiosk") << QString("") << true << none << none;
    // At level 0 the start line is not logged, yet the version line still is. The inner quotation
    // marks are part of the expected line.
    row("version at log level 0") << QStringList{"--version"} << 0 << false << QString("") << false << 0 << 0 << 4
                                  << -1 << -1 << np << QString("") << true
                                  << QStringList{"\"BRIVANE OSTREL " OSTREL_VERSION "\""}
                                  << QStringList{"[INFO] Application :: START"};
    row("external path") << QStringList{"--external_path=/opt/site/"} << 1 << false << QString("") << false << 1 << 0
                         << 4 << -1 << -1 << np << QString("/opt/site/") << true << none << none;
    row("disable autoupdate") << QStringList{"--disable_autoupdate"} << 1 << false << QString("") << false << 1 << 0
                              << 4 << -1 << -1 << np << QString("") << false << none << none;
    // The effect is checked through the log alone: deb writes the standalone line, and another
    // type, as in the next row, does not.
    row("packet type deb") << QStringList{"--packet_type=deb"} << 1 << false << QString("") << false << 1 << 0 << 4
                           << -1 << -1 << np << QString("") << true
                           << QStringList{"[INFO] Application :: parameters :: set app standalone to FALSE"} << none;
    row("packet type other") << QStringList{"--packet_type=zip"} << 1 << false << QString("") << false << 1 << 0 << 4
                             << -1 << -1 << np << QString("") << true << none << QStringList{"standalone to FALSE"};
    row("options are case-sensitive") << QStringList{"--FULLSCREEN", "--Kiosk=x"} << 1 << false << QString("")
                                      << false << 1 << 0 << 4 << -1 << -1 << np << QString("") << true << none
                                      << QStringList{"set fullscreen"};
    row("unknown argument ignored") << QStringList{"--whatever=1", "plain"} << 1 << false << QString("") << false << 1
                                    << 0 << 4 << -1 << -1 << np << QString("") << true << none
                                    << QStringList{"parameters ::"};
}

// Builds one application object from the row's arguments and compares the state split between it
// and Http_singleton. No window is made, so this covers construction only.
void tst_BrowserApplication::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, startLevel);
    QFETCH(bool, fullscreen);
    QFETCH(QString, connectUrl);
    QFETCH(bool, kiosk);
    QFETCH(int, logLevel);
    QFETCH(int, debugPort);
    QFETCH(int, camerasLimit);
    QFETCH(int, kioskWidth);
    QFETCH(int, kioskHeight);
    QFETCH(QString, userPath);
    QFETCH(QString, externalPath);
    QFETCH(bool, autoUpdate);
    QFETCH(QStringList, logs);
    QFETCH(QStringList, absent);

    // Repeats the reset made by init(), now with the row's level. It must come before the
    // constructor, which applies the arguments and already logs according to the level.
    reset_state(startLevel);
    Argv argv(args);
    BrowserApplication app(argv.argc, argv.pointers.data());
    Http_singleton* hs = Http_singleton::instance();
    QCOMPARE(app.is_fullscreen(), fullscreen);
    QCOMPARE(app.get_connect_url(), connectUrl);
    QCOMPARE(hs->is_kiosk(), kiosk);
    QCOMPARE(hs->get_log_level(), logLevel);
    QCOMPARE(hs->get_remote_debug_port(), debugPort);
    QCOMPARE(hs->get_cameras_limit(), camerasLimit);
    QCOMPARE(app.get_kiosk_width(), kioskWidth);
    QCOMPARE(app.get_kiosk_height(), kioskHeight);
    QCOMPARE(hs->get_user_path(), userPath);
    // QCOMPARE treats a null and an empty QString as equal, so the null state needs a check of its
    // own.
    QCOMPARE(hs->get_user_path().isNull(), userPath.isNull());
    QCOMPARE(hs->get_external_path(), externalPath);
    QCOMPARE(hs->is_autoupdate_enabled(), autoUpdate);
    // On failure the message carries the missing text and the complete captured log, since
    // capture() has kept those lines off the console.
    for (const QString& l : logs)
        QVERIFY2(count_containing(l) >= 1, qPrintable(l + QStringLiteral("\n") + logged().join('\n')));
    for (const QString& l : absent)
        QVERIFY2(count_containing(l) == 0, qPrintable(l));
}

// init() has emptied the settings, so no geometry is stored and the window opens maximized. The
// two arguments of newMainWindow() reappear in the log line as "1 :: auto connect 1".
void tst_BrowserApplication::connectScreenWindowWithoutStoredGeometryShowsMaximized()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(true, true);
    QVERIFY(w);
    QCOMPARE(app.get_windows(), QList<MainWindow*>{w});
    QVERIFY(w->isVisible());
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: 1 :: auto connect 1")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: show maximized")), 1);
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    // The connection page, once the warm-up view made beside it is gone.
    QTRY_COMPARE(w->get_tab_widget()->count(), 1);
    QVERIFY(w->get_tab_widget()->widget(0)->findChild<QWidget*>(QStringLiteral("central")));
    QVERIFY(app.get_connection_test());
    // No connect URL: no automatic check.
    QCOMPARE(count_containing(QStringLiteral("check connect :: url")), 0);

    MainWindow* second = app.newMainWindow(true, false);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces. The one-element list further up needs none.
    QCOMPARE(app.get_windows(), (QList<MainWindow*>{second, w}));  // newest first
    close_all(app);
    QVERIFY(app.get_windows().isEmpty());
}

// Stores a 300x200 window at 50000,50000, where no screen is expected to reach. The stored size is
// dropped along with the position: the window gets the primary screen's available area, so with
// 1920x1080 available at 0,0 the log must say "0,0 // 1920x1080".
void tst_BrowserApplication::storedGeometryOffScreenFallsBackToPrimary()
{
    {
        Settings s;
        s.set_window_geometry(50000, 50000, 300, 200, false);
    }
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(true, true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: screen available ")
                              + QString::number(QGuiApplication::screens().size())),
             1);
    QCOMPARE(count_containing(QStringLiteral("contain previous geometry")), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: set primary screen geometry for application")), 1);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: set geometry :: ")
                              + QString::number(avail.x()) + QLatin1Char(',') + QString::number(avail.y())
                              + QStringLiteral(" // ") + QString::number(avail.width()) + QLatin1Char('x')
                              + QString::number(avail.height())),
             1);
    // The text matches each "show" variant of this message, so a count of 1 means the window was
    // shown once. The state check after it rules out the maximized variant, in line with the false
    // stored as the last value.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: show")), 1);
    QVERIFY(!(w->windowState() & Qt::WindowMaximized));
    close_all(app);
}

void tst_BrowserApplication::storedGeometryOnScreenIsKept()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    // Screens can be queried only once the application object exists, so here the geometry is
    // stored after construction. That is still early enough, because it is read when the window is
    // made.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // Insets the area by 10 pixels on each side so that it lies wholly on the primary screen:
    // 1920x1080 at 0,0 becomes 1900x1060 at 10,10.
    const QRect stored(avail.x() + 10, avail.y() + 10, avail.width() - 20, avail.height() - 20);
    {
        Settings s;
        s.set_window_geometry(stored.x(), stored.y(), stored.width(), stored.height(), true);
    }
    app.newMainWindow(true, true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: screen 0 contain previous geometry")), 1);
    QCOMPARE(count_containing(QStringLiteral("set primary screen geometry")), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: set geometry :: ")
                              + QString::number(stored.x()) + QLatin1Char(',') + QString::number(stored.y())
                              + QStringLiteral(" // ") + QString::number(stored.width()) + QLatin1Char('x')
                              + QString::number(stored.height())),
             1);
    // The stored true asks for a maximized window. The stored geometry is still set first, as the
    // check above shows.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: show maximized")), 1);
    close_all(app);
}

// The stored geometry here would be usable on an ordinary screen, so the missing "screen
// available" line shows that --fullscreen bypasses the screen lookup and not that the lookup
// failed.
void tst_BrowserApplication::fullscreenSkipsStoredGeometry()
{
    {
        Settings s;
        s.set_window_geometry(10, 10, 300, 200, false);
    }
    Argv argv({"--fullscreen"});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(true, true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: show full screen")), 1);
    QCOMPARE(count_containing(QStringLiteral("screen available")), 0);
    QVERIFY(w->windowState() & Qt::WindowFullScreen);
    close_all(app);
}

// Covers what --kiosk changes from construction to update: window, minimum size, connection check
// and updater. The case starts no server for the address, so the check is expected to fail and
// take its fallback.
void tst_BrowserApplication::kioskWindow()
{
    Argv argv({"--kiosk=http://127.0.0.1:9/kiosk", "--size=700x500"});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(false, true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: kiosk mode")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: set minimum size 700x500")), 1);
    // "fullscreen" is one word here and two in the message that --fullscreen produces, so the log
    // tells the two ways of opening the window apart.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: show fullscreen")), 1);
    // The check goes to scheme, host and port only; the /kiosk path of the given address is not
    // part of the line's address.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: check connect :: url :: http://127.0.0.1:9")), 1);
    QVERIFY(w->minimumWidth() >= 700);
    QCOMPARE(w->get_tab_widget()->count(), 0);  // no connection page in kiosk mode
    QVERIFY(w->windowState() & Qt::WindowFullScreen);
    // The failed check falls back once to the API path, then stops.
    QTRY_COMPARE(count_containing(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ")), 2);
    // Runs the event loop a little longer, so that a third attempt would have time to show up in
    // the count that follows.
    QTest::qWait(50);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ")), 2);
    // Updating is enabled by reset_state(), so the missing updater is due to kiosk mode alone.
    app.start_auto_update();
    QVERIFY(!app.get_updater());
    close_all(app);
}

// With no window open, get_window() makes one that is neither shown nor given a tab, so a caller
// still gets a usable pointer. The log counts are taken before the second call, which must return
// the same window.
void tst_BrowserApplication::getWindowMakesHiddenWindowWhenNone()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.get_window();
    QVERIFY(w);
    QVERIFY(!w->isVisible());
    QCOMPARE(w->get_tab_widget()->count(), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: new window :: add window")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: get window :: return default")), 1);
    QCOMPARE(app.get_window(), w);
    close_all(app);
}

void tst_BrowserApplication::getWindowReturnsNewestWhenNoneActive()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    app.newMainWindow(false, true);
    MainWindow* newest = app.newMainWindow(false, true);
    QCOMPARE(app.get_window(), newest);
    // Deleting a window has to take it out of the application's list as well; otherwise
    // get_window() could return a dangling pointer.
    delete newest;
    QCOMPARE(app.get_windows().size(), 1);
    QVERIFY(app.get_window() != nullptr);
    close_all(app);
}

// Each row sets the replies of the two check addresses, the POST paths expected in order, and
// whether the server's page is then opened. The API path is expected only in rows where the first
// check gets an empty answer.
void tst_BrowserApplication::automaticConnectionOpensTheServer_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<QByteArray>("checkReply");  // empty: an empty answer, which fails
    QTest::addColumn<QByteArray>("apiReply");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<bool>("opened");
    const QStringList both{"/bin/zeservercheck.php", "/cgi-bin/zeapictrl"};
    QTest::newRow("server check answers") << false << QByteArray(R"({"state":"ok"})") << QByteArray()
                                          << QStringList{"/bin/zeservercheck.php"} << true;
    QTest::newRow("falls back once to the API path") << false << QByteArray() << QByteArray(R"({"state":"ok"})")
                                                     << both << true;
    QTest::newRow("both fail: the connection page stays and says so") << false << QByteArray() << QByteArray() << both
                                                                      << false;
    QTest::newRow("kiosk: the server in tab 0") << true << QByteArray() << QByteArray(R"({"state":"ok"})") << both
                                                << true;
}

// Follows an automatic connection against a local server: check requests, an optional fallback,
// then loading the page or reporting failure. The server is declared after app and the windows are
// deleted first, so no view is left when the server stops.
void tst_BrowserApplication::automaticConnectionOpensTheServer()
{
    QFETCH(bool, kiosk);
    QFETCH(QByteArray, checkReply);
    QFETCH(QByteArray, apiReply);
    QFETCH(QStringList, checks);
    QFETCH(bool, opened);
    // The server's port is known once it runs, which needs the application:
    // the address goes in as the command line would give it.
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    FixtureServer server;
    server.route("POST", "/bin/zeservercheck.php", FixtureReply::json(checkReply));
    server.route("POST", "/cgi-bin/zeapictrl", FixtureReply::json(apiReply));
    server.route("GET", "/index.php",
                 FixtureReply::text("<html><head><title>Serveur</title></head><body>ok</body></html>", 200,
                                    "text/html"));
    QVERIFY(server.start());
    const QString address = server.url("/index.php?key=AUTOKEY42");
    // The list starts with a program name, as an argument vector does. It must be applied before
    // newMainWindow(), which starts the check from the address it finds.
    app.apply_arguments({QStringLiteral("ostrel"), (kiosk ? QStringLiteral("--kiosk=") : QStringLiteral("--url=")) + address});
    MainWindow* w = kiosk ? app.newMainWindow(false, true) : app.newMainWindow(true, true);
    QVERIFY(w);
    // Lists the paths requested with one method in the order the server recorded them, so a
    // comparison checks number and order together.
    auto requests_on = [&server](const QString& method) {
        QStringList paths;
        for (const RecordedRequest& r : server.requests()) {
            // The engine asks for the page's icon at a time of its own.
            if (r.method == method.toLatin1() && r.path != QLatin1String("/favicon.ico"))
                paths << r.path;
        }
        return paths;
    };
    QTRY_COMPARE_WITH_TIMEOUT(requests_on(QStringLiteral("POST")), checks, 20000);
    if (!opened) {
        // The failure shown on the page comes after the last check's answer.
        QTRY_COMPARE_WITH_TIMEOUT(status_line(w), QStringLiteral("Connexion impossible"), 20000);
        // The comparison above passed as soon as the list matched. Repeating it once the failure
        // is shown catches an extra request sent in between.
        QCOMPARE(requests_on(QStringLiteral("POST")), checks);  // no further fallback
        QCOMPARE(requests_on(QStringLiteral("GET")), QStringList());
        QTRY_COMPARE(w->get_tab_widget()->count(), 1);
        close_all(app);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(requests_on(QStringLiteral("GET")), QStringList{"/index.php"}, 20000);
    // The check requests concern the server alone; the key from the address has to arrive with the
    // page request.
    for (const RecordedRequest& r : server.requests()) {
        if (r.path == QLatin1String("/index.php"))
            QCOMPARE(r.query.queryItemValue(QStringLiteral("key")), QStringLiteral("AUTOKEY42"));
    }
    TabWidget* tabs = w->get_tab_widget();
    // Outside kiosk mode the connection page keeps tab 0 and the server's page opens in tab 1. In
    // kiosk mode there is no connection page, so the server takes tab 0.
    QTRY_COMPARE(tabs->count(), kiosk ? 1 : 2);
    WebView* view = tabs->get_webview(kiosk ? 0 : 1);
    QVERIFY(view);
    QCOMPARE(tabs->get_current_webview(), view);
    QCOMPARE(count_containing(QStringLiteral("AUTOKEY42")), 0);  // the user key stays out of the log
    close_all(app);
}

void tst_BrowserApplication::checkConnectServerAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("server");
    QTest::newRow("https without port") << QStringLiteral("https://127.0.0.1/index.php") << QStringLiteral("https://127.0.0.1:443");
    QTest::newRow("http without port") << QStringLiteral("http://127.0.0.1/") << QStringLiteral("http://127.0.0.1:80");
    QTest::newRow("explicit port") << QStringLiteral("https://127.0.0.1:8443/x?y=1") << QStringLiteral("https://127.0.0.1:8443");
}

void tst_BrowserApplication::checkConnectServerAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, server);
    Argv argv({QStringLiteral("--url=") + url});
    BrowserApplication app(argv.argc, argv.pointers.data());
    app.newMainWindow(true, true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: check connect :: url :: ") + server), 1);
    // At least one, not exactly one: the fallback to the API path writes this line again. Both
    // lines are logged before newMainWindow() returns, so neither check waits and no server has to
    // answer.
    QVERIFY(count_containing(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ") + server) >= 1);
    close_all(app);
}

// Each address has a host or port that cannot be connected to: 99999999 lies above 65535, 0 is not
// a usable port, "http" is no number, and three slashes leave the host empty.
void tst_BrowserApplication::badAddressIsSaidAndNothingSent_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("port past 65535") << QStringLiteral("https://127.0.0.1:99999999/");
    QTest::newRow("port 0") << QStringLiteral("https://127.0.0.1:0/index.php");
    QTest::newRow("port of letters") << QStringLiteral("http://127.0.0.1:http/");
    QTest::newRow("no host") << QStringLiteral("https:///index.php");
}

void tst_BrowserApplication::badAddressIsSaidAndNothingSent()
{
    QFETCH(QString, url);
    Argv argv({QStringLiteral("--url=") + url});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(true, true);
    // The message repeats the address as it was typed and is already there when newMainWindow()
    // returns, hence no waiting. The two zero counts after it show that the address is refused
    // before a check begins.
    QCOMPARE(status_line(w), QStringLiteral("Adresse invalide : « %1 »").arg(url));
    QCOMPARE(count_containing(QStringLiteral("[INFO] Test connection :: url_send")), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Application :: check connect :: url :: ")), 0);
    QTRY_COMPARE(w->get_tab_widget()->count(), 1);
    close_all(app);
}

// Points an https address at a server speaking plain HTTP. Both routes would answer "ok", so a
// silent change to http would show up as a recorded request instead of the expected failure.
void tst_BrowserApplication::httpsToAPlainServerIsCheckedTwiceAndSaid()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    FixtureServer server;
    server.route("POST", "/bin/zeservercheck.php", FixtureReply::json(R"({"state":"ok"})"));
    server.route("POST", "/cgi-bin/zeapictrl", FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    app.apply_arguments({QStringLiteral("ostrel"), QStringLiteral("--url=https://127.0.0.1:%1/").arg(server.port())});
    MainWindow* w = app.newMainWindow(true, true);
    // This text ends in a full stop, unlike the one in automaticConnectionOpensTheServer(), and
    // the comparison is exact.
    QTRY_COMPARE_WITH_TIMEOUT(status_line(w), QStringLiteral("Connexion impossible."), 20000);
    // The check path, then the API path; never a secure retry without a certificate.
    QCOMPARE(server.connection_count(), 2);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Test connection :: urlExists :: url API :: ")), 2);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Test connection :: ssl errors")), 0);
    // Two connections but no request: the TLS handshake fails before an HTTP request can be sent.
    QCOMPARE(server.request_count(), 0);
    close_all(app);
}

// Covers the --disable_autoupdate option and the single start; kioskWindow() checks that kiosk
// mode makes no updater. The inner block destroys its application object before the second is
// built, as Qt allows only one at a time.
void tst_BrowserApplication::autoUpdateStartsOnceAndNotInKiosk()
{
    {
        Argv argv({"--disable_autoupdate"});
        BrowserApplication app(argv.argc, argv.pointers.data());
        app.start_auto_update();
        QVERIFY(!app.get_updater());
        QCOMPARE(Http_singleton::instance()->is_autoupdate_started(), false);
        close_all(app);
    }
    // --disable_autoupdate was stored in the singleton, which outlives the first application
    // object. Without this reset the second one would make no updater either.
    reset_state(1);
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    app.newMainWindow(true, true);
    app.start_auto_update();
    DownloadBinary* updater = app.get_updater();
    QVERIFY(updater);
    // As a child of the application object the updater is deleted with it, so the case must not
    // delete it.
    QCOMPARE(updater->parent(), &app);
    QCOMPARE(Http_singleton::instance()->is_autoupdate_started(), true);
    app.start_auto_update();
    // A second start keeps the existing object, so no second updater runs beside the first.
    QCOMPARE(app.get_updater(), updater);
    // No update found: the dialog is not opened.
    app.show_update_dialog();
    // Makes sure the loop below has something to look at; with no top-level widget it would pass
    // without checking anything.
    QVERIFY(app.topLevelWidgets().size() >= 1);
    for (QWidget* w : app.topLevelWidgets())
        QVERIFY(!w->inherits("UpdateDialog"));
    close_all(app);
}

// The result must be the default icon whatever address is passed, so the one here need not lead
// anywhere.
void tst_BrowserApplication::defaultIconIsSixteenPixels()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    ostrel_init_resources();
    const QIcon icon = app.default_icon(QUrl(QStringLiteral("http://ignored")));
    QVERIFY(!icon.isNull());
    // value(0) returns an invalid size when the icon offers none, so the comparison fails cleanly
    // where indexing an empty list would assert.
    QCOMPARE(icon.availableSizes().value(0), QSize(16, 16));
}

void tst_BrowserApplication::promptsWithoutParentUseCurrentWindow()
{
    Argv argv({});
    BrowserApplication app(argv.argc, argv.pointers.data());
    MainWindow* w = app.newMainWindow(true, false);
    // The cast gives both sides the same type, which QCOMPARE needs to compare them.
    QCOMPARE(Prompt::default_parent(), static_cast<QWidget*>(w));
    close_all(app);
}

// Without arguments: runs every case (each data row apart) in a child
// process of this program. With arguments: QtTest's own command line.
int main(int argc, char** argv)
{
    // main() creates no application object, because each case constructs its own and two cannot
    // exist together.
    tst_BrowserApplication tc;
    if (argc > 1)
        return QTest::qExec(&tc, argc, argv);

    const QString self = QString::fromLocal8Bit(argv[0]);
    QProcess list;
    // With -datatags QtTest prints one line per case, made of class, function and row name, and
    // runs none of them.
    list.start(self, {QStringLiteral("-datatags")});
    // waitForFinished() is false both when the program could not be started and when the 60
    // seconds run out, so either ends the run here.
    if (!list.waitForFinished(60000) || list.exitCode() != 0) {
        fprintf(stderr, "cannot list the cases\n");
        return 1;
    }
    QStringList cases;
    const QString listing = QString::fromLocal8Bit(list.readAllStandardOutput());
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Turns a listed line into QtTest's "function:row" form. "tst_BrowserApplication
        // commandLine size words" becomes "commandLine:size words", the row name being joined
        // again at its spaces; a function without a table is left as the bare name.
        QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 2)
            continue;
        words.removeFirst();  // the class
        const QString function = words.takeFirst();
        cases << (words.isEmpty() ? function : function + QLatin1Char(':') + words.join(QLatin1Char(' ')));
    }
    int failed = 0;
    // One child at a time: the cases share the settings store on disk, which init() clears, so two
    // running together would disturb each other.
    for (const QString& c : cases) {
        // A new object per case. If the child is still running after its time limit, the
        // destructor kills it at the end of this pass.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(self, {c});
        // A case may take five minutes. The exit status catches a crash, and the exit code catches
        // failed checks, since QtTest returns non-zero for them.
        if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            fprintf(stderr, "FAILED CASE: %s\n", qPrintable(c));
            ++failed;
        }
    }
    fprintf(stdout, "%d cases, %d failed\n", int(cases.size()), failed);
    // An empty list counts as failure, so a run that found no cases cannot pass.
    return failed == 0 && !cases.isEmpty() ? 0 : 1;
}

#include "tst_BrowserApplication.moc"
