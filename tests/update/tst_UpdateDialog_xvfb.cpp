#include "support/FakeUpdateService.h"
#include "support/ScriptedPrompt.h"
#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"
#include "update/UpdateDialog.h"
#include "update/UpdateDialogController.h"

#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

// The update dialog on a real X server: from the offer to the installer's
// start, clicked with the mouse, photographed at each step, and the program
// ending on its own afterwards.
class tst_UpdateDialog_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offerToInstallerThenQuit();
};

namespace {

QString shotFolder()
{
    const QString dir = qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR")
        ? qEnvironmentVariable("OSTREL_SCREENSHOT_DIR")
        : QStringLiteral(OSTREL_BINARY_DIR "/tests/update_shots");
    QDir().mkpath(dir);
    return dir;
}

QImage screenAt(const QRect& rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

QQuickItem* item(UpdateDialog& dialog, const char* name)
{
    return dialog.view()->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
}

} // namespace

void tst_UpdateDialog_xvfb::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    FakeUpdateService::trust_test_ca();
}

void tst_UpdateDialog_xvfb::offerToInstallerThenQuit()
{
    FakeUpdateService service;
    const QString product = FakeUpdateService::client_product();
    service.set_listing(product, {"3.5"});
    FakeRelease release;
    release.bytes = QByteArray(900000, 'u');
    release.chunk_bytes = 9000;
    release.delay_ms = 40;  // about four seconds of download to look at
    release.notes = "## Ostrel 3.5.3\n\n- Les vidéos reprennent après une coupure du réseau.\n"
                    "- Exportations plus rapides.\n\n[Détails](https://notes.test/3.5.3) · [local](file:///etc/hosts)";
    service.publish(product, release);
    service.install_as_apps_url();
    QStringList opened;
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
    QDir().mkpath(QFileInfo(target).path());
    prompt.answer_file(target);

    // The rest runs in the program's own event loop, which the dialog ends.
    QStringList shots;
    int looksInSuccess = 0;
    QString stateAtQuit;
    int resultAtQuit = -1;
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&] {
        stateAtQuit = c->stateText();
        resultAtQuit = dialog.result();
    });
    QTimer look;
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
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(90000);
    QTimer::singleShot(0, this, [&dialog] {
        QQuickItem* install = item(dialog, "installButton");
        const QPointF centre = install->mapToScene(QPointF(install->width() / 2, install->height() / 2));
        QTest::mouseClick(dialog.view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    });
    const int code = QCoreApplication::exec();
    PackageOpener::setDesktopOpenerForTests(nullptr);

    QCOMPARE(code, 0);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(opened, QStringList{target});
    QCOMPARE(shots.size(), 2);
    QCOMPARE(stateAtQuit, QStringLiteral("success"));
    QCOMPARE(resultAtQuit, int(QDialog::Accepted));
    QCOMPARE(c->quitDelay(), 1500);
    for (const QString& s : shots)
        QVERIFY2(QImage(s).width() == area.width(), qPrintable(s));
}

QTEST_MAIN(tst_UpdateDialog_xvfb)
#include "tst_UpdateDialog_xvfb.moc"
