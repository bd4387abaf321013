/*
 * Runs the update offer inside a BrowserApplication with windows on a real screen, and saves
 * pictures of it. The first test lets the application's own updater find a release, waits for the
 * banner and follows it to the dialog. The second builds its own updater and dialog, then enters
 * the application's event loop, where timers click, take pictures and guard against a hang until
 * the dialog ends the loop. Each test installs its own fake service before any check starts, since
 * the updater has to find that address when it asks.
 */
#include "app/Http_singleton.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "resources/Resources.h"
#include "support/FakeUpdateService.h"
#include "support/ScriptedPrompt.h"
#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"
#include "update/UpdateDialog.h"
#include "update/UpdateDialogController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

// The update offer on a real X server, in the program's application object:
// the banner a few seconds after start and the dialog it opens; then the
// dialog from the offer to the installer's start, clicked with the mouse,
// photographed at each step, and the program ending on its own afterwards.
class tst_UpdateDialog_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest runs these in the order of declaration; the second one runs the application's event
    // loop to its end.
    void bannerOpensTheDialog();
    void offerToInstallerThenQuit();
};

namespace {

// The environment variable takes precedence over the build folder. The folder is created on each
// call, so saving does not fail for want of it.
QString shotFolder()
{
    const QString dir = qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR")
        ? qEnvironmentVariable("OSTREL_SCREENSHOT_DIR")
        : QStringLiteral(OSTREL_BINARY_DIR "/tests/update_shots");
    QDir().mkpath(dir);
    return dir;
}

// Window 0 stands for the whole screen, so the picture holds whatever lies in the rectangle as
// displayed, the dialog over its window included. The rectangle is in screen coordinates.
QImage screenAt(const QRect& rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// Returns null both before the banner exists and while it is hidden, so the result can serve
// directly as a condition to wait on.
QWidget* visibleBanner(MainWindow* window)
{
    auto* banner = window->findChild<QFrame*>(QStringLiteral("updateBannerWrap"));
    return banner && banner->isVisible() ? banner : nullptr;
}

// Finds the dialog among the top-level widgets, because the application creates it and the test
// holds no pointer to it. Hidden dialogs are skipped.
UpdateDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<UpdateDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// The page must have loaded: its root is used without a check.
QQuickItem* item(UpdateDialog& dialog, const char* name)
{
    return dialog.view()->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
}

} // namespace

void tst_UpdateDialog_xvfb::initTestCase()
{
    FakeUpdateService::trust_test_ca();
}

void tst_UpdateDialog_xvfb::bannerOpensTheDialog()
{
    auto* app = BrowserApplication::instance();
    FakeUpdateService service;
    const QString product = FakeUpdateService::client_product();
    // The neighbours 3.4 and 3.6 are listed as well, yet the banner must offer 3.5.3 from the
    // program's own track.
    service.set_listing(product, {"3.4", "3.5", "3.6"});
    FakeRelease release;
    release.notes = "## 3.5.3\n\nCorrections de stabilité.";
    service.publish(product, release);
    service.install_as_apps_url();

    MainWindow* window = app->newMainWindow(true, true);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QElapsedTimer clock;
    clock.start();
    app->start_auto_update();
    DownloadBinary* updater = app->get_updater();
    QVERIFY(updater);
    // Attached after the updates were started; the request count of 0 below confirms that no check
    // has gone by unseen.
    QSignalSpy started(updater, &DownloadBinary::updateCheckStarted);
    QCOMPARE(service.server().request_count(), 0);  // nothing asked at start

    // The wait is long because the first check comes only some time after the start.
    QTRY_VERIFY_WITH_TIMEOUT(visibleBanner(window), 60000);
    qInfo() << "banner shown" << clock.elapsed() << "ms after the start of the updates";
    QCOMPARE(started.size(), 2);  // the product folder, then the 3.5 stable index
    QCOMPARE(started.first().first().toUrl().toString(), service.url(FakeUpdateService::product_folder(product)));
    QWidget* banner = visibleBanner(window);
    QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("bannerSub"))->text(), QStringLiteral("version 3.5.3 stable"));
    QVERIFY(app->is_update_available());

    const QString folder = shotFolder();
    // The banner fades in through an opacity effect. The picture waits until the effect is gone or
    // fully opaque, otherwise it would show a half-transparent banner.
    QTRY_VERIFY_WITH_TIMEOUT(banner->graphicsEffect() == nullptr
                                 || static_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect())->opacity() >= 1.0,
                             5000);
    QApplication::processEvents();
    QVERIFY(window->screen()->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                                         window->frameGeometry().width(), window->frameGeometry().height())
                .save(folder + "/update-0-banner.png"));

    // Following the banner opens the dialog over the window.
    banner->findChild<QPushButton*>(QStringLiteral("bannerUpdate"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 10000);
    UpdateDialog* dialog = openDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(window));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<UpdateDialogController*>()->changelogContent().isEmpty(), 20000);
    QVERIFY(!dialog->view()->grabFramebuffer().isNull());  // renders the notes as they stand
    QApplication::processEvents();
    QVERIFY(window->screen()->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                                         window->frameGeometry().width(), window->frameGeometry().height())
                .save(folder + "/update-0-dialog-over-window.png"));
    // Asks for a second dialog while the first is open; counting the visible ones afterwards must
    // still give one.
    app->show_update_dialog();  // one dialog at a time
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += qobject_cast<UpdateDialog*>(w) && w->isVisible() ? 1 : 0;
    QCOMPARE(dialogs, 1);
    // The pointer turns null when the dialog is destroyed, which makes the deletion observable.
    // The plain pointer must not be used after the Escape key.
    QPointer<UpdateDialog> guard(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!guard);  // deleted once closed
    for (MainWindow* w : app->get_windows())
        delete w;
}

void tst_UpdateDialog_xvfb::offerToInstallerThenQuit()
{
    FakeUpdateService service;
    const QString product = FakeUpdateService::client_product();
    service.set_listing(product, {"3.5"});
    FakeRelease release;
    // 900000 bytes in chunks of 9000 make 100 chunks, one every 40 ms.
    release.bytes = QByteArray(900000, 'u');
    release.chunk_bytes = 9000;
    release.delay_ms = 40;  // about four seconds of download to look at
    release.notes = "## Ostrel 3.5.3\n\n- Les vidéos reprennent après une coupure du réseau.\n"
                    "- Exportations plus rapides.\n\n[Détails](https://notes.test/3.5.3) · [local](file:///etc/hosts)";
    service.publish(product, release);
    service.install_as_apps_url();
    QStringList opened;
    // The hook holds a reference to the local list, so it is taken out again after the event loop,
    // before the list goes out of scope.
    PackageOpener::setDesktopOpenerForTests([&opened](const QUrl& url) {
        opened.append(url.toLocalFile());
        return true;
    });

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
    updater.checkForUpdates();
    QVERIFY(available.wait(20000));

    QWidget window;
    window.setStyleSheet(QStringLiteral("background:#1B1B1B"));
    window.setGeometry(100, 60, 1100, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    updater.setParentWidget(&window);
    UpdateDialog dialog(&updater, &window);
    UpdateDialogController* c = dialog.controller();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(!c->changelogContent().isEmpty(), 20000);
    // The centring is measured against the window's frame, title bar included.
    QCOMPARE(dialog.geometry().center(), window.frameGeometry().center());

    const QString folder = shotFolder();
    const QRect area = window.frameGeometry();
    // The notes are on screen once the page has rendered them and the widget painted.
    QCOMPARE(item(dialog, "changelogText")->property("text").toString(), c->changelogContent());
    QVERIFY(!dialog.view()->grabFramebuffer().isNull());  // renders the scene as it stands
    QApplication::processEvents();
    QVERIFY(screenAt(area).save(folder + "/update-1-offer.png"));

    ScriptedPrompt prompt;
    const QString target = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath("ostrel-3.5.3.deb");
    // init() has no counterpart here, so the test creates the target's folder itself.
    QDir().mkpath(QFileInfo(target).path());
    prompt.answer_file(target);

    // The rest runs in the program's own event loop, which the dialog ends.
    QStringList shots;
    // Counts the looks that found the success state, so that the picture is not taken at the first
    // one.
    int looksInSuccess = 0;
    QString stateAtQuit;
    int resultAtQuit = -1;
    // State and result are copied at the moment the loop ends, so the checks below see what held
    // at the quit itself.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&] {
        stateAtQuit = c->stateText();
        resultAtQuit = dialog.result();
    });
    QTimer look;
    // Looks every 100 ms and takes each picture once, the length of shots telling which is due.
    // The first is taken from 40 % on, that is 360000 of 900000 bytes; multiplying both sides
    // keeps the comparison in whole numbers. The second waits for the third look in the success
    // state, 200 ms or more after it began, so the page has time to paint and the 1500 ms quit
    // delay is not yet over.
    connect(&look, &QTimer::timeout, this, [&] {
        if (shots.isEmpty() && c->stateText() == QLatin1String("downloading")
            && c->downloadReceived() * 100 >= c->downloadTotal() * 40) {
            shots.append(folder + "/update-2-downloading.png");
            screenAt(area).save(shots.last());
        } else if (shots.size() == 1 && c->stateText() == QLatin1String("success") && ++looksInSuccess == 3) {
            shots.append(folder + "/update-3-installer-started.png");
            screenAt(area).save(shots.last());
        }
    });
    look.start(100);
    QTimer watchdog;
    // Ends a hung run after 90 seconds with code 3, which the check for 0 below turns into a
    // failure.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(90000);
    // Queued so that the click happens inside exec(). The quit it finally leads to needs a running
    // loop, since a quit requested before exec() has no effect.
    QTimer::singleShot(0, this, [&dialog] {
        QQuickItem* install = item(dialog, "installButton");
        // The button's centre is mapped to scene coordinates, which match those of the
        // QQuickWidget that receives the click.
        const QPointF centre = install->mapToScene(QPointF(install->width() / 2, install->height() / 2));
        QTest::mouseClick(dialog.view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    });
    // Returns when the dialog's delayed quit ends the application, or when the watchdog does.
    const int code = QCoreApplication::exec();
    PackageOpener::setDesktopOpenerForTests(nullptr);

    QCOMPARE(code, 0);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(opened, QStringList{target});
    QCOMPARE(shots.size(), 2);
    QCOMPARE(stateAtQuit, QStringLiteral("success"));
    QCOMPARE(resultAtQuit, int(QDialog::Accepted));
    // The real delay was in force here, not a shortened one.
    QCOMPARE(c->quitDelay(), 1500);
    // Reads each picture back from disk: a file that was not written loads as an empty image of
    // width 0 and fails the comparison.
    for (const QString& s : shots)
        QVERIFY2(QImage(s).width() == area.width(), qPrintable(s));
}

// Written by hand because the application object has to be a BrowserApplication. The value of
// qExec() becomes the exit code, so failed tests give a code other than 0.
int main(int argc, char** argv)
{
    // The application object takes the program's own command line; QtTest's
    // options stay with QtTest.
    int app_argc = 1;
    // Qt keeps a reference to the argument count, so app_argc must live as long as the
    // application. With a count of 1 it sees only the program's name.
    BrowserApplication app(app_argc, argv);
    ostrel_init_resources();
    Http_singleton::instance()->set_log_level(1);
    // Must be set before the first Quick window is created, here the one inside the update dialog.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    tst_UpdateDialog_xvfb tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_UpdateDialog_xvfb.moc"
