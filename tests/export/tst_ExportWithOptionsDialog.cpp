/*
 * Drives the export folder dialog through its public methods and compares labels, check boxes,
 * selection and settings with fixed expectations. Builds reach the dialog from a provider callback
 * and, when that returns none, from a fallback probe; semaphores hold one or the other back where
 * a test looks at the dialog in between. Some tests run exec() with an ExportDialogAnswer created
 * beforehand, others call show() and confirm later through ExportDialogAnswer::choose(). The last
 * folder and the window geometry are kept in the "export" settings group, which the tests share,
 * so init() empties it before each one.
 */
#include "export/ExportWithOptionsDialog.h"
#include "support/ExportDialogAnswer.h"
#include "browser/DriveList.h"
#include "support/FakeMountTable.h"
#include "support/RecordingTree.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using Build = ExportWithOptionsDialog::SelectedDownload;
using Builds = QList<Build>;
// platforms_data() puts whole builds in a test column, so the type has to be known to Qt's
// metatype system. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(Build)

namespace {
// Fills the struct by position as url, name, arch, digest, os, so a reordering of its fields must
// be followed here. Without a url argument the name becomes the end of a local address, for
// example .../files/notes.txt. The test is isNull(), so a url given as an empty string is kept and
// not replaced.
Build build(const QString& name, const QString& arch = QString(), const QString& os = QString(),
            const QString& url = QString())
{
    return {QUrl(url.isNull() ? QStringLiteral("http://127.0.0.1:9/files/") + name : url), name, arch,
            QString(64, QLatin1Char('c')), os};
}

// Three platforms, in the order a server might list them.
Builds three_builds()
{
    // The os fields stay empty, which leaves the dialog to work out each platform. The order
    // macOS, Linux, Windows differs from the display order on purpose of the grouping check.
    Builds b{build("player-3.5.2-macos.dmg", "arm64"), build("player_3.5.2_linux_x64.tar.gz", "x86_64"),
             build("player-3.5.2-win64-setup.exe", "x86_64")};
    // Differs from the 64 letters build() fills in, so a test can tell that the digest of this
    // very build reached the selection.
    b[1].sha256 = QStringLiteral("1f2e3d");
    return b;
}

QStringList box_texts(const ExportWithOptionsDialog& d)
{
    QStringList texts;
    for (QCheckBox* box : d.optionCheckBoxes())
        texts << box->text();
    return texts;
}

// Reads the "name" property because labels do not identify a build: those of three_builds() all
// read PLAYER 3.5.2.
QStringList checked_names(const ExportWithOptionsDialog& d)
{
    QStringList names;
    for (QCheckBox* box : d.optionCheckBoxes())
        if (box->isChecked())
            names << box->property("name").toString();
    return names;
}
} // namespace

// The export folder dialog: the builds list's labels, groups and states, the
// provider and probe on the pool, the confirmation rules and the sidebar.
class tst_ExportWithOptionsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void labels_data();
    void labels();
    void platforms_data();
    void platforms();
    void ltsNumbers_data();
    void ltsNumbers();
    void providerBuildsArePreselectedForThisSystem();
    void emptyProviderThenProbe();
    void emptyProbeOffersRetry();
    void destroyedDialogCancelsTheProbe();
    void confirmingBeforeReadyDoesNothing();
    void archiveDownloadConfirmsAtOnce();
    void uncheckedBuildsArePreselectedAgain();
    void sidebarListsVolumesThenHome();
    void startsInTheLastFolderOrHome();

private:
    QTemporaryDir dir{test_tmp() + QStringLiteral("/dialog-XXXXXX")};
    // Set once by initTestCase() and then only read; the temporary directory above removes it
    // together with the test object.
    QString folder;
};

void tst_ExportWithOptionsDialog::initTestCase()
{
    // When initTestCase() fails, QtTest runs none of the test functions, so they can rely on the
    // folder being there.
    QVERIFY(dir.isValid());
    folder = dir.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(folder));
}

// Removing the group key also removes the keys below it, such as export/lastDir and
// export/geometry. Without this, a folder confirmed in one test would be the starting folder of
// the next.
void tst_ExportWithOptionsDialog::init()
{
    QSettings().remove(QStringLiteral("export"));
}

// The rows fix what a label keeps: the words before the version, the version, then tags such as
// 24LTS, STANDALONE or LAUNCHER. Platform, architecture and setup words are dropped. Words are put
// in capitals, the version is not.
void tst_ExportWithOptionsDialog::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addRow("standalone") << "player-3.5.2-win64-standalone.zip" << "PLAYER 3.5.2 STANDALONE";
    QTest::addRow("tag before the version") << "player_24LTS_3.5.2_windows_x64_setup.exe" << "PLAYER 24LTS 3.5.2";
    QTest::addRow("tag and launcher after") << "player_3.5.2_24lts_macos_launcher.dmg" << "PLAYER 3.5.2 24LTS LAUNCHER";
    QTest::addRow("development version keeps its case")
        << "player_3.5.2.dev202406011230_linux.tar.gz" << "PLAYER 3.5.2.dev202406011230";
    // Without a three-part version only the last suffix is cut and the case stays, so 3.5.tar.gz
    // gives 3.5.tar.
    QTest::addRow("no version") << "notes.txt" << "notes";
    QTest::addRow("two-part version") << "3.5.tar.gz" << "3.5.tar";
    QTest::addRow("empty") << "" << "";
}

void tst_ExportWithOptionsDialog::labels()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(ExportWithOptionsDialog::displayLabelFor(name), label);
}

void tst_ExportWithOptionsDialog::platforms_data()
{
    QTest::addColumn<Build>("entry");
    QTest::addColumn<QString>("platform");
    // The explicit url keeps the file name from being repeated there. The letters win64 alone do
    // not count as Windows, so the result is the fallback group.
    QTest::addRow("win64 is no token") << build("player_win64.zip", "", "", "http://127.0.0.1/p") << "Autre";
    // The url is searched as well, and for plain letters: the "mac" in /machine/ is enough.
    QTest::addRow("mac inside a word") << build("player.zip", "", "", "http://127.0.0.1/machine/p") << "MacOS";
    // The arch text points to Windows and the file name to macOS, so this row fixes which one is
    // taken when both match.
    QTest::addRow("windows wins over macOS") << build("player-macos.dmg", "windows") << "Windows";
    // A filled os field is returned without trimming, surrounding spaces included.
    QTest::addRow("own os kept as written") << build("player.zip", "", " Linux ") << " Linux ";
    QTest::addRow("linux archive") << build("player.tar.xz") << "Linux";
    QTest::addRow("android") << build("player.apk") << "Android";
}

void tst_ExportWithOptionsDialog::platforms()
{
    QFETCH(Build, entry);
    QFETCH(QString, platform);
    QCOMPARE(ExportWithOptionsDialog::platformFor(entry), platform);
}

void tst_ExportWithOptionsDialog::ltsNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addRow("tag") << "x_24LTS" << 24;
    // Only the two digits right before the tag are read, in either letter case, so 2024lts gives
    // 24 and not 2024.
    QTest::addRow("inside a year") << "2024lts" << 24;
    QTest::addRow("no digits") << "LTS" << -1;
}

void tst_ExportWithOptionsDialog::ltsNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(ExportWithOptionsDialog::ltsNumberOf(text), number);
}

void tst_ExportWithOptionsDialog::providerBuildsArePreselectedForThisSystem()
{
    // The expectations below name the Linux build, so the test ends here on any other system.
    QCOMPARE(ExportWithOptionsDialog::currentPlatformName(), QStringLiteral("Linux"));
    LogCapture log;
    ExportWithOptionsDialog d;
    d.setOptionsProvider([] { return three_builds(); });
    QSignalSpy ready(&d, &ExportWithOptionsDialog::optionsBecameReady);
    // exec() blocks in its own event loop, so the answer has to be set up before the call.
    ExportDialogAnswer answer(folder);
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().at(0).toBool(), true);
    // Grouped in the display order, labelled from their names.
    QCOMPARE(box_texts(d), (QStringList{"PLAYER 3.5.2", "PLAYER 3.5.2", "PLAYER 3.5.2"}));
    // The provider lists macOS, Linux, Windows. With Windows first and Linux last, macOS has moved
    // between them.
    QCOMPARE(d.optionCheckBoxes().at(0)->property("os").toString(), QStringLiteral("Windows"));
    QCOMPARE(d.optionCheckBoxes().at(2)->property("os").toString(), QStringLiteral("Linux"));
    QVERIFY(d.integrationCheckBox()->isChecked());
    QCOMPARE(checked_names(d), QStringList{"player_3.5.2_linux_x64.tar.gz"});
    QVERIFY(log.any_contains(
        QStringLiteral("[INFO] EXPORT DIALOG :: preselect OS option :: check only match :: player_3.5.2_linux_x64.tar.gz")));

    const ExportSelection s = d.selection();
    QCOMPARE(s.folder, folder);
    QVERIFY(s.integrateOs);
    QCOMPARE(s.downloads.size(), 1);
    QCOMPARE(s.downloads.first().sha256, QStringLiteral("1f2e3d"));
    // three_builds() leaves os empty, so this value was worked out by the dialog.
    QCOMPARE(s.downloads.first().os, QStringLiteral("Linux"));
    QCOMPARE(s.downloads.first().url, three_builds().at(1).url);
    QCOMPARE(QSettings().value(QStringLiteral("export/lastDir")).toString(), folder);
}

void tst_ExportWithOptionsDialog::emptyProviderThenProbe()
{
    ExportWithOptionsDialog d;
    d.setOptionsProvider([] { return Builds(); });
    // Atomic because the probe counts on a pool thread while the test reads here.
    QAtomicInt probes;
    d.setFallbackProbe([&probes](const std::atomic<bool>&) {
        probes.ref();
        return Builds{build("player-3.5.2-win64-standalone.zip"), build("player_3.5.2_linux.tar.gz", "x86_64")};
    });
    ExportDialogAnswer answer(folder);
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    QCOMPARE(probes.loadRelaxed(), 1);
    QVERIFY(d.statusLabel()->isHidden());
    // Preselection works on probed builds as it does on provided ones: of the two, only the Linux
    // build is taken.
    QCOMPARE(d.selection().downloads.size(), 1);
    QCOMPARE(d.selection().downloads.first().name, QStringLiteral("player_3.5.2_linux.tar.gz"));
}

void tst_ExportWithOptionsDialog::emptyProbeOffersRetry()
{
    ExportWithOptionsDialog d;
    d.setOptionsProvider([] { return Builds(); });
    QAtomicInt probes;
    d.setFallbackProbe([&probes](const std::atomic<bool>&) {
        probes.ref();
        return Builds();
    });
    d.show();
    // Ready means that the search has ended, not that it found anything; here both sources return
    // an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(d.isReady(), 20000);
    QCOMPARE(d.statusLabel()->text(), QStringLiteral("Logiciel d'exploitation indisponible (serveur injoignable)."));
    QVERIFY(d.statusLabel()->isVisible());
    QVERIFY(d.retryButton()->isVisible());
    QCOMPARE(d.retryButton()->text(), QStringLiteral("Réessayer"));
    QVERIFY(!d.integrationCheckBox()->isChecked());
    QVERIFY(!d.integrationCheckBox()->isEnabled());
    QVERIFY(!d.optionsButton()->isEnabled());
    // The folder alone can still be exported, so accepting stays possible while the integration
    // controls are locked.
    QVERIFY(d.acceptButton()->isEnabled());
    d.retryButton()->click();
    // The click leaves the ready state before it returns. Otherwise the wait below could pass on
    // the old state and the probe count would be read too early.
    QVERIFY(!d.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(d.isReady(), 20000);
    QCOMPARE(probes.loadRelaxed(), 2);
    // Confirmed without builds.
    ExportDialogAnswer::choose(&d, folder);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.selection().folder, folder);
    QVERIFY(d.selection().downloads.isEmpty());
    QVERIFY(!d.selection().integrateOs);
}

void tst_ExportWithOptionsDialog::destroyedDialogCancelsTheProbe()
{
    // The probe captures these pointers by value because it is still running after the dialog is
    // deleted, and could outlast this function if a check fails.
    auto release = std::make_shared<QSemaphore>();
    auto returned = std::make_shared<QSemaphore>();
    auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flag;
    {
        auto* d = new ExportWithOptionsDialog;
        d->setOptionsProvider([] { return Builds(); });
        d->setFallbackProbe([release, returned, saw_cancel](const std::atomic<bool>& cancel) {
            release->acquire();
            saw_cancel->store(cancel.load());
            returned->release();
            return Builds{build("late.zip")};
        });
        d->show();
        QTRY_VERIFY_WITH_TIMEOUT(d->cancelFlag() != nullptr, 20000);
        // A reference of its own keeps the flag readable here after the dialog is gone.
        flag = d->cancelFlag();
        QVERIFY(!flag->load());
        // The probe is still blocked on release at this point, so a destructor that waited for it
        // would hang.
        delete d;
    }
    QVERIFY(flag->load());
    release->release();
    // The probe stores what it saw before it signals returned, so saw_cancel may be read only
    // after this wait.
    QVERIFY(returned->tryAcquire(1, 20000));
    QVERIFY(saw_cancel->load());
    // The late result reaches no one.
    QTest::qWait(50);
}

void tst_ExportWithOptionsDialog::confirmingBeforeReadyDoesNothing()
{
    auto release = std::make_shared<QSemaphore>();
    ExportWithOptionsDialog d;
    d.setOptionsProvider([release] {
        release->acquire();
        return three_builds();
    });
    d.show();
    // The label is visible while the provider is held back by the semaphore, which marks the
    // loading state.
    QTRY_VERIFY_WITH_TIMEOUT(d.statusLabel()->isVisible(), 20000);
    QVERIFY(!d.acceptButton()->isEnabled());
    d.chooser()->setDirectory(folder);
    d.chooser()->selectFile(folder);
    // QFileDialog::accept() is protected but public in QDialog, so the call goes through the base
    // type; being virtual, it still runs the chooser's own version.
    static_cast<QDialog*>(d.chooser())->accept();
    // Confirming on the dialog itself is the second way in and must be ignored too.
    d.accept();
    QVERIFY(d.isVisible());
    QVERIFY(d.chooser()->isVisible());
    QVERIFY(d.selection().folder.isEmpty());
    QVERIFY(d.result() != QDialog::Accepted);
    release->release();
    QTRY_VERIFY_WITH_TIMEOUT(d.isReady(), 20000);
    QVERIFY(d.acceptButton()->isEnabled());
    ExportDialogAnswer::choose(&d, folder);
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void tst_ExportWithOptionsDialog::archiveDownloadConfirmsAtOnce()
{
    QAtomicInt asked;
    ExportWithOptionsDialog d;
    // Without OS integration there are no builds to look up: the dialog is ready at once and the
    // provider is not called, as the count of 0 below shows.
    d.setOsIntegrationAvailable(false);
    d.setOptionsProvider([&asked] {
        asked.ref();
        return three_builds();
    });
    QVERIFY(d.isReady());
    QVERIFY(d.acceptButton()->isEnabled());
    ExportDialogAnswer answer(folder);
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    const ExportSelection s = d.selection();
    QCOMPARE(s.folder, folder);
    QVERIFY(s.options.isEmpty());
    QVERIFY(s.downloads.isEmpty());
    QVERIFY(!s.integrateOs);
    QCOMPARE(asked.loadRelaxed(), 0);
    QVERIFY(QSettings().contains(QStringLiteral("export/geometry")));
}

void tst_ExportWithOptionsDialog::uncheckedBuildsArePreselectedAgain()
{
    ExportWithOptionsDialog d;
    d.setOptionsProvider([] { return three_builds(); });
    d.show();
    QTRY_VERIFY_WITH_TIMEOUT(d.isReady(), 20000);
    for (QCheckBox* box : d.optionCheckBoxes())
        box->setChecked(false);
    // Clearing the boxes one by one leaves integration switched on. Confirming in that state runs
    // the preselection again, which brings back the Linux build.
    QVERIFY(d.integrationCheckBox()->isChecked());
    ExportDialogAnswer::choose(&d, folder);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.selection().downloads.size(), 1);
    QCOMPARE(d.selection().downloads.first().os, QStringLiteral("Linux"));
    // Turning the integration off unchecks every build.
    d.integrationCheckBox()->setChecked(false);
    QVERIFY(checked_names(d).isEmpty());
}

void tst_ExportWithOptionsDialog::sidebarListsVolumesThenHome()
{
    // Two block devices, two virtual mounts and a home folder on its own disk. Three sidebar
    // entries are expected, so tmpfs and proc must be left out.
    FakeMountTable table;
    const QString usb = table.add_block("/dev/sdb1", "sdb", "media/usb", "vfat", true);
    const QString data = table.add_block("/dev/sda2", "sda", "data", "ext4", false);
    table.add_mount("tmpfs", "run", "tmpfs");
    table.add_mount("proc", "proc", "proc");
    // The home folder mounted from a disk of its own: listed once.
    table.add_line(QByteArray("/dev/sdc ") + QDir::homePath().toUtf8() + " ext4 rw 0 0");
    // The home disk was added as a raw mount line, so its removable flag is written by hand; 0
    // means a fixed disk.
    QVERIFY(RecordingTree::write_plain(table.block_path() + QStringLiteral("/sdc/removable"), "0\n"));
    table.install();
    // Tells a failure of the volume list apart from one of the dialog, which is built only
    // afterwards.
    QVERIFY(DriveList::system().size() >= 3);
    ExportWithOptionsDialog d;
    const QList<QUrl> urls = d.sidebarUrls();
    // The volumes in mount-point order, then the home folder, each once.
    QCOMPARE(QSet<QUrl>(urls.begin(), urls.end()).size(), urls.size());
    QCOMPARE(urls.size(), 3);
    QVERIFY(urls.contains(QUrl::fromLocalFile(usb)));
    QVERIFY(urls.contains(QUrl::fromLocalFile(data)));
    QVERIFY(urls.contains(QUrl::fromLocalFile(QDir::homePath())));
    // Compares the positions with the order of the paths themselves, so the check holds whatever
    // paths add_block() returns.
    QCOMPARE(urls.indexOf(QUrl::fromLocalFile(data)) < urls.indexOf(QUrl::fromLocalFile(usb)),
             data < usb);
}

void tst_ExportWithOptionsDialog::startsInTheLastFolderOrHome()
{
    QSettings().setValue(QStringLiteral("export/lastDir"), folder);
    {
        ExportWithOptionsDialog d;
        QCOMPARE(QDir(d.chooser()->directory()).absolutePath(), folder);
    }
    // This folder is never created, so the stored path cannot be used and the dialog falls back to
    // the home folder.
    QSettings().setValue(QStringLiteral("export/lastDir"), dir.filePath(QStringLiteral("removed")));
    ExportWithOptionsDialog d;
    QCOMPARE(QDir(d.chooser()->directory()).absolutePath(), QDir::homePath());
}

QTEST_MAIN(tst_ExportWithOptionsDialog)
#include "tst_ExportWithOptionsDialog.moc"
