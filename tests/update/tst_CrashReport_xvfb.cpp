/*
 * Drives the whole crash report path in one process: start-up, dialog, upload and clean-up, with a
 * fake endpoint in place of the server. main() builds the real application object, initTestCase()
 * starts the endpoint and points the program at it, and the single test then acts as the user
 * through synthetic keys and clicks. Results are read from three sides: the screen's pixels, the
 * report the endpoint received, and the files left on disk. The steps depend on each other, since
 * the log-sending dialog is looked for only once the crash dialog is destroyed.
 */
#include "CrashFixture.h"

#include "app/Startup.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "resources/Resources.h"
#include "support/FakeCrashEndpoint.h"
#include "update/DumpSender.h"
#include "update/ReporterWidget.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

using namespace crash_fixture;

// On a real X server, as the program starts: a dump left by an earlier run
// is offered in the report dialog above the first window; the user types,
// sends, and the endpoint has the report while the dump, its ".meta" and
// the log's content are gone. The window's log command then opens the
// log-sending dialog.
class tst_CrashReport_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void reportFromStartToEndpoint();

private:
    static ReporterWidget* dialog();
    // The dialog's own background shows on screen across its middle.
    static bool shows_on_top(QWidget* w, QString* why);
    static void shoot(const QString& name);

    std::unique_ptr<FakeCrashEndpoint> endpoint;
    // The newer of the two dumps, which is offered and sent; the older one must be deleted unseen.
    QString dump;
    QString older;
};

namespace {
const QColor kDialogBackground(0x26, 0x26, 0x26);
const QString kMail = QStringLiteral("operateur.salle2@exemple.fr");
const QString kText = QStringLiteral("Le mur d'images s'est fige pendant un export de la camera 12");

// Compares channel by channel. With the dialog's 0x26 (38) and the default tolerance, values from
// 32 to 44 pass.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

// Gives null while no report dialog is visible, so callers can poll it with QTRY_VERIFY.
ReporterWidget* tst_CrashReport_xvfb::dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<ReporterWidget*>(w); r && r->isVisible())
            return r;
    }
    return nullptr;
}

bool tst_CrashReport_xvfb::shows_on_top(QWidget* w, QString* why)
{
    // Window 0 means the whole screen, so anything covering the dialog shows up in the pixels;
    // grabbing the widget itself would hide that. Using widget positions as pixel positions needs
    // a device pixel ratio of 1.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect area = w->frameGeometry();
    // Points of the dialog's margins, clear of labels and fields.
    const QList<QPoint> points = {area.topLeft() + QPoint(4, 4), QPoint(area.left() + 4, area.center().y()),
                                  area.bottomRight() - QPoint(4, 4), QPoint(area.right() - 4, area.top() + 4)};
    for (const QPoint& p : points) {
        const QColor c = screen.pixelColor(p);
        if (!near(c, kDialogBackground)) {
            *why = QStringLiteral("at %1,%2: %3").arg(p.x()).arg(p.y()).arg(c.name());
            return false;
        }
    }
    return true;
}

void tst_CrashReport_xvfb::shoot(const QString& name)
{
    const QString dir = qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR")
        ? qEnvironmentVariable("OSTREL_SCREENSHOT_DIR")
        : QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(dir);
    // A failing QVERIFY returns from this helper only: the failure is recorded, but the calling
    // test goes on.
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name));
}

void tst_CrashReport_xvfb::initTestCase()
{
    FakeCrashEndpoint::trust_test_ca();
    endpoint = std::make_unique<FakeCrashEndpoint>();
    endpoint->set_answer(FakeCrashEndpoint::Answer::CurrentListed);
    QVERIFY(endpoint->start());
    // Comes after start(), so that the program is given the address of a running endpoint.
    use_endpoint(endpoint->url());
}

void tst_CrashReport_xvfb::cleanupTestCase()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    // Uploads still under way need the event loop to finish, so this waits until no sender is left
    // under qApp.
    QTRY_VERIFY(qApp->findChildren<DumpSender*>().isEmpty());
}

void tst_CrashReport_xvfb::reportFromStartToEndpoint()
{
    // What the earlier run left: two dumps, the log with its lines.
    older = place_dump(QStringLiteral("b/y.dmp"), QDateTime(QDate(2025, 3, 13), QTime(18, 0)));
    dump = place_dump(QStringLiteral("a/x.dmp"), QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53)));
    QVERIFY(!dump.isEmpty() && !older.isEmpty());
    // Written before the message handler is installed, so these lines come ahead of this run's in
    // the log.
    QVERIFY(write_log());

    // Start: the log handler on the file, then the first window as start-up opens it.
    qInstallMessageHandler(log_message_handler);
    // The cast holds because main() creates a BrowserApplication.
    auto* app = static_cast<BrowserApplication*>(qApp);
    QPointer<MainWindow> window = app->newMainWindow(true, true);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(dialog(), 10000);
    QPointer<ReporterWidget> report = dialog();
    QVERIFY(QTest::qWaitForWindowExposed(report));
    QCOMPARE(report->dump_path(), dump);
    QVERIFY(!QFile::exists(older) && !QFile::exists(meta_of(older)));
    QString why;
    // Retried because the X server draws asynchronously, and an exposed window may not have its
    // pixels on screen yet.
    QTRY_VERIFY2_WITH_TIMEOUT(shows_on_top(report, &why), qPrintable(why), 10000);
    QVERIFY(window->frameGeometry().contains(report->frameGeometry()));
    shoot(QStringLiteral("crash_report_dialog.png"));

    // The user describes the crash and sends.
    QTest::keyClicks(report->findChild<QLineEdit*>(QStringLiteral("emailLineEdit")), kMail);
    QTest::keyClicks(report->findChild<QTextEdit*>(QStringLiteral("commentTextEdit")), kText);
    report->repaint();  // painted and flushed before the grab
    shoot(QStringLiteral("crash_report_filled.png"));
    QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("restartButton")), Qt::LeftButton);
    // Read straight after the click, so the sender must be created during it, as a descendant of
    // qApp.
    const QList<DumpSender*> senders = qApp->findChildren<DumpSender*>();
    QCOMPARE(senders.size(), 1);
    // Taken when the sender is destroyed, because the handler is still installed and later
    // messages may fill the log again. The -1 tells "never measured" from an empty log.
    qint64 log_size_at_end = -1;
    connect(senders.first(), &QObject::destroyed, this,
            [&log_size_at_end] { log_size_at_end = QFileInfo(log_file_path()).size(); });
    QTRY_VERIFY(report.isNull());

    QVERIFY(endpoint->wait_for_reports(1));
    const CrashReport r = endpoint->last_report();
    QVERIFY2(r.faults.isEmpty(), qPrintable(r.faults.join(QStringLiteral("; "))));
    QCOMPARE(r.fields.value("email"), kMail);
    QCOMPARE(r.fields.value("comment"), kText);
    // Matches the time given to the dump file above, to the second, and not the time of sending.
    QCOMPARE(r.fields.value("dumpdate"), QStringLiteral("2025-03-14 09:26:53"));
    QCOMPARE(r.file(QStringLiteral("upload_file_minidump"))->content, dump_bytes(QStringLiteral("a/x.dmp")));
    const QByteArray sent_log = r.file(QStringLiteral("upload_file_log"))->content;
    QVERIFY(sent_log.startsWith(known_log()));                      // the earlier lines...
    QVERIFY(sent_log.contains("[INFO] Main Window ::Constructor DONE"));  // ...and this run's
    QVERIFY(r.sha_log_matches() && r.sha_dump_matches());

    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<DumpSender*>().isEmpty(), 20000);
    QCOMPARE(log_size_at_end, qint64(0));
    QVERIFY(!QFile::exists(dump));
    QVERIFY(!QFile::exists(meta_of(dump)));
    // The log may have new lines by now, so the test looks for earlier content and user text that
    // must be absent, not for an empty file.
    const QByteArray log_now = read(log_file_path());
    QVERIFY(!log_now.contains("MAIN :: start"));
    QVERIFY(!log_now.contains(kMail.toUtf8()));
    QVERIFY(!log_now.contains("camera 12"));

    // The window's log command: the log-sending dialog, above the window.
    emit window->get_tab_widget()->get_tab_bar()->tabbar_send_zelog();
    // The first dialog is already destroyed, so a visible one can only be the new one.
    QTRY_VERIFY_WITH_TIMEOUT(dialog(), 10000);
    QPointer<ReporterWidget> logs = dialog();
    QVERIFY(logs->is_log_sending());
    QCOMPARE(logs->windowTitle(), QStringLiteral("Brivane Ostrel — Envoi des journaux"));
    QVERIFY(QTest::qWaitForWindowExposed(logs));
    QTRY_VERIFY2_WITH_TIMEOUT(shows_on_top(logs, &why), qPrintable(why), 10000);
    shoot(QStringLiteral("log_sending_dialog.png"));
    logs->findChild<QPushButton*>(QStringLiteral("quitButton"))->click();
    QTRY_VERIFY(logs.isNull());
    // Still the one crash report: quitting the log dialog sends nothing.
    QCOMPARE(endpoint->report_count(), 1);

    window->close();
    // Null brings back Qt's default handler.
    qInstallMessageHandler(nullptr);
}

int main(int argc, char** argv)
{
    // The application gets its own argument list, so the test's options reach qExec() alone.
    // QApplication keeps references to these variables, so they must outlive it.
    int app_argc = 1;
    char name[] = "ostrel";
    char* app_argv[] = {name, nullptr};
    Http_singleton::instance()->set_log_level(1);
    create_data_folder();
    BrowserApplication app(app_argc, app_argv);
    // The test goes on using the event loop after windows close, so closing the last one must not
    // quit the application.
    app.setQuitOnLastWindowClosed(false);
    ostrel_init_resources();
    register_application_fonts();
    tst_CrashReport_xvfb tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_CrashReport_xvfb.moc"
