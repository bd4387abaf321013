/*
 * Drives an update dialog and its controller, hidden or shown, and checks them against the page
 * items by object name. Some tests emit the updater's signals by hand, which needs no network; the
 * others build an Offer, which publishes releases on a fake service and waits for the updater to
 * find them. Whatever would leave the process ends up in two lists: paths handed to the desktop
 * opener in g_desktop, links handed to QDesktopServices in m_external. Both hooks are installed
 * once before the tests, and init() empties the lists before each row, so a test may compare a
 * whole list with what it caused itself.
 */
#include "support/FakeUpdateService.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"
#include "update/UpdateDialog.h"
#include "update/UpdateDialogController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The update dialog's controller and its page: the states a user goes
// through, what Escape does in each, the release notes, the sizes and links.
class tst_UpdateDialogController : public QObject
{
    Q_OBJECT
public slots:
    // QDesktopServices calls this by its name, so it has to remain a slot. QtTest runs the private
    // slots as tests, which is why it sits among the public ones.
    void openedExternally(const QUrl& url) { m_external.append(url.toString()); }

private slots:
    // QtTest recognises these three by name: initTestCase() runs once before the tests, init()
    // before each test or data row, and cleanupTestCase() once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();

    // A function and its _data partner are paired by name: the table is filled first, then the
    // function runs once for each row.
    void stateTable_data();
    void stateTable();
    void pageLoadsAndShowsTheOffer();
    void notesFollowTheCard();
    void majorInstallUsesItsOwnSize();
    void cancelledSaveLocationKeepsTheOffer();
    void unknownSizeShowsBusyBar();
    void unverifiedPackageOffersItsFolder();
    void successQuitsLater();
    void sizes_data();
    void sizes();
    void changelogLinks_data();
    void changelogLinks();

private:
    // Links that reached a registered URL handler since the last init(), in order.
    QStringList m_external;
};

namespace {

// Local paths that PackageOpener asked the desktop to open. The hook set in initTestCase() appends
// to it and init() clears it.
QStringList g_desktop;

// Tests build their save targets from this folder, and init() removes it, so both have to take it
// from here.
QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// What the page's engine complained about (platform notices left out).
QStringList qmlWarnings(const LogCapture& log)
{
    // The log is read anew on each call, so a second call on the same LogCapture also sees what
    // was added since the first.
    QStringList out;
    for (const QString& w : log.warnings())
        if (w.contains(QLatin1String("qrc:/")) || w.contains(QLatin1String("qml")) || w.contains(QLatin1String("QML")))
            out.append(w);
    return out;
}

// Searches the whole item tree below the page's root by objectName. It returns null when the page
// did not load or has no such item; press() checks for that, while the tests that read properties
// directly rely on the name being right.
QQuickItem* item(UpdateDialog& dialog, const char* name)
{
    QQuickItem* root = dialog.view()->rootObject();
    return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
}

// Presses a page button the way its MouseArea would.
void press(UpdateDialog& dialog, const char* name)
{
    QQuickItem* button = item(dialog, name);
    // A failed check returns from this helper only: the failure is recorded against the running
    // test, but the caller goes on with its next line.
    QVERIFY2(button && button->isVisible(), name);
    // Emits the item's signal by name, without a mouse event, so it works on a dialog that was
    // never shown. Handlers run before the call returns, so callers can check the new state on
    // their next line.
    QMetaObject::invokeMethod(button, "clicked");
}

// An update service offering 3.5.3 (and 4.0.1 when major) with notes.
struct Offer {
    // Publishes the releases, points the updater at the fake service and runs one check, all
    // before the constructor returns. The outcome is left in ready, which tests verify before they
    // go on. Only empty notes are replaced in the own release, so a test can change its other
    // fields, such as with_digest.
    explicit Offer(bool major, FakeRelease own = FakeRelease(), FakeRelease upgrade = FakeRelease())
    {
        const QString product = FakeUpdateService::client_product();
        service.set_listing(product, major ? QStringList{"3.5", "4.0"} : QStringList{"3.5"});
        if (own.notes.isEmpty())
            own.notes = "# 3.5.3\n\nCorrections.";
        ownPackage = service.publish(product, own);
        if (major) {
            // Track, version, file and bytes are set here whatever the caller passed; its delays,
            // chunk size and length setting survive.
            upgrade.track = "4.0";
            upgrade.version = "4.0.1";
            upgrade.file = "ostrel-4.0.1.deb";
            if (upgrade.notes.isEmpty())
                upgrade.notes = "# 4.0.1\n\nNouvelle interface.";
            // 30000 bytes against the own package's 20000, so a test that reads a size can tell
            // which of the two packages it belongs to.
            upgrade.bytes = QByteArray(30000, 'm');
            majorPackage = service.publish(product, upgrade);
            // The marker sits on the 3.5 track and names 4.0 as the next one; together with the
            // listing and setMajorUpgradeAllowed() it makes up the major offer.
            service.set_marker(product, "3.5", R"({"upgrade_to":"4.0"})");
        }
        service.install_as_apps_url();
        updater.setMajorUpgradeAllowed(major);
        // The spy has to exist before the check starts, or a signal sent early would be missed.
        QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
        updater.checkForUpdates();
        ready = available.wait(20000);
    }
    // Declared before the updater and therefore destroyed after it: the service is still there
    // while the updater goes away.
    FakeUpdateService service;
    FakePackage ownPackage;
    FakePackage majorPackage;
    // One patch behind the 3.5.3 that is published, so the own release counts as an update.
    DownloadBinary updater{QStringLiteral("3.5.2"), nullptr, nullptr};
    // True once updateAvailable arrived within 20 seconds.
    bool ready = false;
};

} // namespace

void tst_UpdateDialogController::initTestCase()
{
    // Has to come before the first Quick window exists, because Qt fixes the graphics API at that
    // point. The software renderer needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    FakeUpdateService::trust_test_ca();
    // Records the path in place of starting an installer or a file manager. Returning true reports
    // that the opening worked, which is what leads to the success state in
    // majorInstallUsesItsOwnSize().
    PackageOpener::setDesktopOpenerForTests([](const QUrl& url) {
        g_desktop.append(url.toLocalFile());
        return true;
    });
    // Schemes the page must refuse are registered along with those it may open. If a file or zeapp
    // link did get through, it would land in m_external and fail changelogLinks() instead of
    // reaching the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedExternally");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openedExternally");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedExternally");
    QDesktopServices::setUrlHandler(QStringLiteral("zeapp"), this, "openedExternally");
}

void tst_UpdateDialogController::cleanupTestCase()
{
    PackageOpener::setDesktopOpenerForTests(nullptr);
    // The handlers point at this object, so they are taken out before it is destroyed.
    for (const char* scheme : {"https", "http", "file", "zeapp"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void tst_UpdateDialogController::init()
{
    g_desktop.clear();
    m_external.clear();
    // With the folder gone, a package found there later can only come from the running test.
    QDir(downloads()).removeRecursively();
}

// Each row lists events and the state expected after each of them, so the two lists must have the
// same length. The error and the Escape rule are checked once, after the last event. Escape is
// expected to close the dialog except while downloading and after a successful installer start.
void tst_UpdateDialogController::stateTable_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("states");  // after each event
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("escapeCloses");
    const QString integrity = QStringLiteral("Échec de la vérification d'intégrité (SHA-256).");
    QTest::newRow("offer") << QStringList{} << QStringList{} << "" << true;
    QTest::newRow("downloading") << QStringList{"started"} << QStringList{"downloading"} << "" << false;
    QTest::newRow("download fails") << QStringList{"started", "failed Réseau coupé"} << QStringList{"downloading", "failed"}
                                    << "Réseau coupé" << true;
    // With no download started, the failure changes neither the state nor the message.
    QTest::newRow("failure before the start is ignored") << QStringList{"failed Opération annulée"}
                                                         << QStringList{"available"} << "" << true;
    // The user sees a fixed text; the two digests carried by the signal do not appear in it.
    QTest::newRow("digest differs") << QStringList{"started", "verification"} << QStringList{"downloading", "failed"}
                                    << integrity << true;
    QTest::newRow("installer started") << QStringList{"started", "launched"} << QStringList{"downloading", "success"} << ""
                                       << false;
    QTest::newRow("installer refused") << QStringList{"started", "launch failed Refusé"}
                                       << QStringList{"downloading", "failed"} << "Refusé" << true;
    // The word between the brackets is the reason sent with packageNotVerified, here "raison".
    QTest::newRow("kept unverified") << QStringList{"started", "not verified"} << QStringList{"downloading", "unverified"}
                                     << QStringLiteral("Le paquet ne peut pas être vérifié (raison) : il n'a pas été ouvert.")
                                     << true;
    QTest::newRow("cancel goes back to the offer") << QStringList{"started", "cancel"}
                                                   << QStringList{"downloading", "available"} << "" << true;
    // The second start does not clear the message: "x" is still expected while the state is
    // downloading again. Escape follows the state and not the leftover message, so it is refused.
    QTest::newRow("retry after a failure") << QStringList{"started", "failed x", "started"}
                                           << QStringList{"downloading", "failed", "downloading"} << "x" << false;
}

// Plays a row's events by emitting the updater's signals directly, so no request is made and the
// order is exact. Only "cancel" goes through a page button.
void tst_UpdateDialogController::stateTable()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, states);
    QFETCH(QString, error);
    QFETCH(bool, escapeCloses);

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    QWidget parent;
    UpdateDialog dialog(&updater, &parent);
    UpdateDialogController* c = dialog.controller();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(c->stateText(), QStringLiteral("available"));
    for (int i = 0; i < events.size(); ++i) {
        // The text after a prefix is the signal's message: mid(7) skips "failed " and leaves
        // "Réseau coupé", mid(14) skips "launch failed " and leaves "Refusé". The two prefixes
        // cannot be confused, as each is matched at the start of the event.
        const QString e = events.at(i);
        if (e == QLatin1String("started"))
            emit updater.downloadStarted(QUrl("https://x.test/o.deb"), "/tmp/o.deb");
        else if (e.startsWith(QLatin1String("failed ")))
            emit updater.downloadFailed(e.mid(7));
        else if (e == QLatin1String("verification"))
            emit updater.verificationFailed("aa", "bb");
        else if (e == QLatin1String("launched"))
            emit updater.installerLaunched("/tmp/o.deb");
        else if (e.startsWith(QLatin1String("launch failed ")))
            emit updater.installerLaunchFailed(e.mid(14));
        else if (e == QLatin1String("not verified"))
            emit updater.packageNotVerified("/tmp/o.deb", "raison");
        else if (e == QLatin1String("cancel"))
            press(dialog, "cancelButton");
        // Compared straight after the event with no wait, so both the controller's state and the
        // page's phase have to follow within the signal call.
        QCOMPARE(c->stateText(), states.at(i));
        QCOMPARE(dialog.view()->rootObject()->property("phase").toString(), states.at(i));
    }
    QCOMPARE(c->errorMessage(), error);
    if (!error.isEmpty())
        QCOMPARE(item(dialog, "errorText")->property("text").toString(), error);

    // Escape goes to the dialog itself as a real key event, which is why the dialog had to be
    // shown and exposed first.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.isVisible(), !escapeCloses);
    // The page's own close request follows the same rule.
    if (!escapeCloses) {
        emit c->closeRequested();
        QVERIFY(dialog.isVisible());
    }
}

void tst_UpdateDialogController::pageLoadsAndShowsTheOffer()
{
    Offer offer(false);
    QVERIFY(offer.ready);
    // Starts before the dialog is built, so that warnings raised while the page loads are caught
    // too.
    LogCapture log;
    QWidget parent;
    parent.setGeometry(100, 100, 1000, 800);
    UpdateDialog dialog(&offer.updater, &parent);
    QCOMPARE(dialog.view()->status(), QQuickWidget::Ready);
    QVERIFY2(qmlWarnings(log).isEmpty(), qPrintable(qmlWarnings(log).join('\n')));
    QVERIFY(!log.any_contains(QStringLiteral("[ERROR] UpdateDialog QML")));
    QCOMPARE(dialog.objectName(), QStringLiteral("updateDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Mise à jour"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);

    UpdateDialogController* c = dialog.controller();
    QCOMPARE(c->currentVersion(), QStringLiteral("3.5.2"));
    QCOMPARE(c->remoteVersion(), QStringLiteral("3.5.3"));
    QCOMPARE(c->remoteChannel(), QStringLiteral("STABLE"));
    QCOMPARE(c->assetName(), QStringLiteral("ostrel-3.5.3.deb"));
    QCOMPARE(c->assetSize(), qlonglong(20000));
    QCOMPARE(c->downloadTotal(), qlonglong(20000));
    QVERIFY(!c->hasMajorOption());
    QCOMPARE(item(dialog, "remoteVersionText")->property("text").toString(), QStringLiteral("3.5.3"));
    QCOMPARE(item(dialog, "installButton")->property("text").toString(), QStringLiteral("Télécharger et installer"));
    // 20000 bytes divided by 1024 is 19.53, shown with one decimal.
    QVERIFY(item(dialog, "productLine")->property("text").toString().endsWith(QStringLiteral(" · 19.5 Ko")));
    // The placeholder is checked before the test lets the event loop run for the notes; after the
    // wait below it would be gone.
    QCOMPARE(item(dialog, "changelogText")->property("text").toString(), QStringLiteral("Chargement des notes de version…"));
    QTRY_COMPARE_WITH_TIMEOUT(c->changelogContent(), QStringLiteral("# 3.5.3\n\nCorrections."), 20000);
    QCOMPARE(item(dialog, "changelogText")->property("text").toString(), c->changelogContent());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The dialog has no frame of its own, so its plain geometry is compared with the parent's
    // frame.
    QCOMPARE(dialog.geometry().center(), parent.frameGeometry().center());
    QCOMPARE(dialog.size(), dialog.view()->sizeHint());
    QCOMPARE(dialog.width(), 540);
    QVERIFY2(qmlWarnings(log).isEmpty(), qPrintable(qmlWarnings(log).join('\n')));

    // "Plus tard" closes the offer.
    QSignalSpy finished(&dialog, &QDialog::finished);
    press(dialog, "laterButton");
    // One signal exactly: the button must not close the dialog twice. Declining counts as
    // Rejected, unlike the end of a successful installation.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void tst_UpdateDialogController::notesFollowTheCard()
{
    FakeRelease upgrade;
    // The delay leaves time to go back to the own card while the major request is still under way.
    upgrade.notes_delay_ms = 400;  // the major notes answer late
    Offer offer(true, FakeRelease(), upgrade);
    QVERIFY(offer.ready);
    QVERIFY(offer.updater.isMajorUpgradeAvailable());
    QWidget parent;
    UpdateDialog dialog(&offer.updater, &parent);
    UpdateDialogController* c = dialog.controller();
    QTRY_COMPARE_WITH_TIMEOUT(c->changelogContent(), QStringLiteral("# 3.5.3\n\nCorrections."), 20000);
    QCOMPARE(item(dialog, "installButton")->property("text").toString(), QStringLiteral("Installer la sélection"));
    QVERIFY(item(dialog, "updateCard")->property("selected").toBool());

    // Emits the card's own signal, as a click on it would. The selection must change at once,
    // while the notes may follow later.
    QMetaObject::invokeMethod(item(dialog, "majorCard"), "chosen");
    QVERIFY(item(dialog, "majorCard")->property("selected").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(c->changelogContent(), QStringLiteral("# 4.0.1\n\nNouvelle interface."), 20000);

    // Back to the own card before the slow major notes arrive: they are dropped.
    auto* network = offer.updater.findChild<QNetworkAccessManager*>();
    int answered = 0;
    connect(network, &QNetworkAccessManager::finished, this, [&answered] { ++answered; });
    QMetaObject::invokeMethod(item(dialog, "majorCard"), "chosen");
    QMetaObject::invokeMethod(item(dialog, "updateCard"), "chosen");
    // One reply for each of the two choices. Without this wait the comparison below could pass
    // before the late major notes had their chance to overwrite the own ones.
    QTRY_COMPARE_WITH_TIMEOUT(answered, 2, 20000);
    QCOMPARE(c->changelogContent(), QStringLiteral("# 3.5.3\n\nCorrections."));
    QVERIFY(item(dialog, "updateCard")->property("selected").toBool());
}

void tst_UpdateDialogController::majorInstallUsesItsOwnSize()
{
    FakeRelease upgrade;
    // The server announces no length, so the total can only come from the release data.
    upgrade.unknown_length = true;
    // 30000 bytes in chunks of 3000 make ten chunks, 30 ms apart: about 300 ms, long enough to see
    // progress before the end.
    upgrade.chunk_bytes = 3000;
    upgrade.delay_ms = 30;
    Offer offer(true, FakeRelease(), upgrade);
    QVERIFY(offer.ready);
    QWidget parent;
    UpdateDialog dialog(&offer.updater, &parent);
    UpdateDialogController* c = dialog.controller();
    ScriptedPrompt prompt;
    // The answer must be in place before the button is pressed, because the save location is asked
    // for during the press.
    prompt.answer_file(QDir(downloads()).filePath("ostrel-4.0.1.deb"));
    QMetaObject::invokeMethod(item(dialog, "majorCard"), "chosen");
    press(dialog, "installButton");
    QCOMPARE(c->stateText(), QStringLiteral("downloading"));
    // The total is already the major package's size before the first progress signal, so the page
    // has a scale from the start.
    QCOMPARE(c->downloadTotal(), c->majorAssetSize());
    QSignalSpy progress(c, &UpdateDialogController::downloadProgressChanged);
    QVERIFY(progress.wait(20000));
    QCOMPARE(c->downloadTotal(), qlonglong(30000));  // no length announced: the package's own size
    QVERIFY(!item(dialog, "downloadBar")->property("indeterminate").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(c->stateText(), QStringLiteral("success"), 20000);
    // Comparing the whole list also proves that the package was opened once only.
    QCOMPARE(g_desktop, QStringList{QDir(downloads()).filePath("ostrel-4.0.1.deb")});
    QVERIFY(item(dialog, "quitButton")->isVisible());
}

void tst_UpdateDialogController::cancelledSaveLocationKeepsTheOffer()
{
    Offer offer(false);
    QVERIFY(offer.ready);
    QWidget parent;
    UpdateDialog dialog(&offer.updater, &parent);
    ScriptedPrompt prompt;
    prompt.cancel();
    press(dialog, "installButton");
    // The question was really asked once; otherwise an unchanged state would prove nothing about
    // cancelling.
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(dialog.controller()->stateText(), QStringLiteral("available"));
    QVERIFY(item(dialog, "installButton")->isVisible());
    QVERIFY(item(dialog, "laterButton")->isVisible());
    QCOMPARE(dialog.controller()->errorMessage(), QString());
}

void tst_UpdateDialogController::unknownSizeShowsBusyBar()
{
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);  // nothing offered: size 0
    QWidget parent;
    UpdateDialog dialog(&updater, &parent);
    emit updater.downloadStarted(QUrl("https://x.test/o.deb"), "/tmp/o.deb");
    // A total of -1 means unknown. The controller then falls back on the offered package's size,
    // which is 0 here, so no percentage can be given. 1536 / 1024 gives the "1.5 Ko" below, and
    // the missing total becomes a dash.
    emit updater.downloadProgress(1536, -1);
    QCOMPARE(dialog.controller()->downloadTotal(), qlonglong(0));
    QVERIFY(item(dialog, "downloadBar")->property("indeterminate").toBool());
    QCOMPARE(item(dialog, "sizeText")->property("text").toString(), QStringLiteral("1.5 Ko / —"));
    QCOMPARE(item(dialog, "progressText")->property("text").toString(), QString());
    // Once a real total arrives the bar leaves its busy mode: 512 of 2048 is 25 %.
    emit updater.downloadProgress(512, 2048);
    QVERIFY(!item(dialog, "downloadBar")->property("indeterminate").toBool());
    QCOMPARE(item(dialog, "progressText")->property("text").toString(), QStringLiteral("25 %"));
    QCOMPARE(item(dialog, "sizeText")->property("text").toString(), QStringLiteral("512 o / 2.0 Ko"));

    // Nothing to install at all.
    press(dialog, "cancelButton");
    // Cancelling returned the page to the offer, so its install button is visible again. The
    // failure is expected from the press itself, with no save location asked for.
    press(dialog, "installButton");
    QCOMPARE(dialog.controller()->stateText(), QStringLiteral("failed"));
    QCOMPARE(dialog.controller()->errorMessage(), QStringLiteral("Aucun fichier d'installation valide."));
    QVERIFY(item(dialog, "closeButton")->isVisible());
}

void tst_UpdateDialogController::unverifiedPackageOffersItsFolder()
{
    FakeRelease own;
    // The release is published without a SHA-256, so the download completes but cannot be checked.
    own.with_digest = false;
    Offer offer(false, own);
    QVERIFY(offer.ready);
    QWidget parent;
    UpdateDialog dialog(&offer.updater, &parent);
    ScriptedPrompt prompt;
    const QString target = QDir(downloads()).filePath("ostrel-3.5.3.deb");
    prompt.answer_file(target);
    press(dialog, "installButton");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.controller()->stateText(), QStringLiteral("unverified"), 20000);
    // The file is kept on disk but was not handed to the desktop; both halves matter in this
    // state.
    QVERIFY(g_desktop.isEmpty());
    QVERIFY(QFile::exists(target));
    QCOMPARE(dialog.controller()->errorMessage(),
             QStringLiteral("Le paquet ne peut pas être vérifié (aucune empreinte SHA-256 n'est publiée pour ce paquet) : "
                            "il n'a pas été ouvert."));
    QVERIFY(!item(dialog, "installButton")->isVisible());
    press(dialog, "folderButton");
    // The folder is opened, not the package. As the list was empty before, this is the only thing
    // opened in the whole run.
    QCOMPARE(g_desktop, QStringList{downloads()});
    QVERIFY(item(dialog, "closeButton")->isVisible());
}

void tst_UpdateDialogController::successQuitsLater()
{
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    QWidget parent;
    UpdateDialog dialog(&updater, &parent);
    UpdateDialogController* c = dialog.controller();
    QCOMPARE(c->quitDelay(), 1500);
    // The default is checked first, then shortened so the test need not wait 1.5 seconds.
    c->setQuitDelayForTests(50);
    dialog.show();
    QSignalSpy quit(c, &UpdateDialogController::quitRequested);
    emit updater.downloadStarted(QUrl("https://x.test/o.deb"), "/tmp/o.deb");
    emit updater.installerLaunched("/tmp/o.deb");
    // The quit request must come from the timer and not from the installer's signal itself, or the
    // user would not see the success page.
    QCOMPARE(quit.size(), 0);
    QVERIFY(quit.wait(20000));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// Units step by 1024: 1023 stays in bytes, 1536 becomes 1.5 Ko and 1073741824, which is 1024
// cubed, becomes 1.00 Go with two decimals. Zero stands for an unknown size and gives a dash.
void tst_UpdateDialogController::sizes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "—";
    QTest::newRow("bytes") << 1023.0 << "1023 o";
    QTest::newRow("Ko") << 1536.0 << "1.5 Ko";
    QTest::newRow("Mo") << 5.0 * 1048576 << "5.0 Mo";
    QTest::newRow("Go") << 1073741824.0 << "1.00 Go";
}

void tst_UpdateDialogController::sizes()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    UpdateDialog dialog(&updater, nullptr);
    QVariant out;
    // A function written in QML without types takes and returns QVariant, so both the argument and
    // the result have to be declared that way or the call is not found.
    QVERIFY(QMetaObject::invokeMethod(dialog.view()->rootObject(), "formatSize", Q_RETURN_ARG(QVariant, out),
                                      Q_ARG(QVariant, bytes)));
    QCOMPARE(out.toString(), text);
}

void tst_UpdateDialogController::changelogLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://notes.test/3.5.3" << true;
    // URL schemes ignore case, so this has to pass like its lower-case form.
    QTest::newRow("HTTP in capitals") << "HTTP://notes.test/x" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "zeapp://install" << false;
}

void tst_UpdateDialogController::changelogLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    UpdateDialog dialog(&updater, nullptr);
    LogCapture log;
    // Emits the signal the text item sends when a link is clicked.
    QVERIFY(QMetaObject::invokeMethod(item(dialog, "changelogText"), "linkActivated", Q_ARG(QString, link)));
    QCOMPARE(m_external.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(QUrl(m_external.first()), QUrl(link));
    // Each refusal must leave one warning that names the link, and an opened link must leave none.
    const QStringList refused = log.warnings().filter(QStringLiteral("Lien changelog ignoré (schéma non autorisé):"));
    QCOMPARE(refused.size(), opened ? 0 : 1);
    if (!opened)
        QVERIFY(refused.first().contains(link));
}

// Supplies main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_UpdateDialogController)
#include "tst_UpdateDialogController.moc"
