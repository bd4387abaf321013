/*
 * Runs the application object against a local fake update service and follows one update from the
 * automatic check to the open dialog. The test publishes a release, installs the service as the
 * address to ask, starts the updates and then waits for the banner, clicks it and examines the
 * dialog. Two helpers look up the banner and the dialog and give null until they are visible, so
 * the test can poll them while the event loop runs. A screenshot is saved at both stages.
 */
#include "app/Http_singleton.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "resources/Resources.h"
#include "support/FakeUpdateService.h"
#include "update/DownloadBinary.h"
#include "update/UpdateDialog.h"
#include "update/UpdateDialogController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The program as it starts: against a fake update service, the update
// banner shows a few seconds after start, and following it opens the dialog.
class tst_StartupUpdate_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void bannerThenDialog();
};

namespace {

// The environment variable wins over the build folder. mkpath also creates missing parent folders
// and accepts a folder that already exists, so repeated runs write to the same place.
QString shotFolder()
{
    const QString dir = qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR")
        ? qEnvironmentVariable("OSTREL_SCREENSHOT_DIR")
        : QStringLiteral(OSTREL_BINARY_DIR "/tests/update_shots");
    QDir().mkpath(dir);
    return dir;
}

// A banner that exists but is still hidden counts as absent, so the caller waits for it to be
// shown and not merely created.
QWidget* visibleBanner(MainWindow* window)
{
    auto* banner = window->findChild<QFrame*>(QStringLiteral("updateBannerWrap"));
    return banner && banner->isVisible() ? banner : nullptr;
}

// A dialog is a top-level widget even when it has a parent window, so it is searched for here and
// not among the children of the main window.
UpdateDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<UpdateDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

void tst_StartupUpdate_xvfb::bannerThenDialog()
{
    auto* app = BrowserApplication::instance();
    FakeUpdateService::trust_test_ca();
    FakeUpdateService service;
    const QString product = FakeUpdateService::client_product();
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
    // The spy is connected after start_auto_update, so a check begun inside that call would go
    // unrecorded and the count of two expected below would fail.
    QSignalSpy started(updater, &DownloadBinary::updateCheckStarted);
    QCOMPARE(service.server().request_count(), 0);  // nothing asked at start

    // The macro keeps the event loop running while it polls; timers and network replies could not
    // arrive during a plain sleep. The 60 seconds are only the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(visibleBanner(window), 60000);
    qInfo() << "banner shown" << clock.elapsed() << "ms after the start of the updates";
    QCOMPARE(started.size(), 2);  // the product folder, then the 3.5 stable index
    QCOMPARE(started.first().first().toUrl().toString(), service.url(FakeUpdateService::product_folder(product)));
    QWidget* banner = visibleBanner(window);
    QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("bannerSub"))->text(), QStringLiteral("version 3.5.3 stable"));
    QVERIFY(app->is_update_available());

    const QString folder = shotFolder();
    // The banner may still be fading in. Either the effect is gone or its opacity has reached 1.0;
    // a picture taken earlier could show it half transparent.
    QTRY_VERIFY_WITH_TIMEOUT(banner->graphicsEffect() == nullptr
                                 || static_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect())->opacity() >= 1.0,
                             5000);
    QApplication::processEvents();
    // Window id 0 grabs a region of the screen itself, so the same call further down also captures
    // the separate dialog lying over this window.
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
    // The dialog is still open here, so this second request must leave the count of visible
    // dialogs at one.
    app->show_update_dialog();  // one dialog at a time
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += qobject_cast<UpdateDialog*>(w) && w->isVisible() ? 1 : 0;
    QCOMPARE(dialogs, 1);
    // QPointer turns null when the dialog is destroyed, which lets the test observe the deletion
    // without touching a dangling pointer.
    QPointer<UpdateDialog> guard(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!guard);  // deleted once closed
    for (MainWindow* w : app->get_windows())
        delete w;
}

int main(int argc, char** argv)
{
    // The application object takes the program's own command line; QtTest's
    // options stay with QtTest.
    int app_argc = 1;
    BrowserApplication app(app_argc, argv);
    ostrel_init_resources();
    Http_singleton::instance()->set_log_level(1);
    // The graphics API has to be chosen before the first Quick window is created; software
    // rendering lets the dialog draw without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    tst_StartupUpdate_xvfb tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_StartupUpdate_xvfb.moc"
