/*
 * Drives the dialog through its real widgets: tests set a folder, press Open or double-click in
 * the list, then read the result and the questions that ScriptedPrompt recorded. Sidebar tests
 * swap the mount table and HOME before a dialog is built, since its list and log lines come from
 * the constructor. Modal tests queue a timer that acts inside the blocking call. The last tests
 * feed fixed paths to AppInfo and fixed coordinates to PreviewPopup. Test functions share one
 * temporary folder, so each takes its own names inside it.
 */
#include "player/ZeFolderDialog.h"

#include "player/AppInfo.h"
#include "player/HomeSidebarDelegate.h"
#include "player/PreviewPopup.h"
#include "support/FakeMountTable.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The folder dialog that lets only a recording tree's root through, the
// hover preview window and the application paths.
class tst_ZeFolderDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/dialog-XXXXXX")};

    // Works because the dialog is Qt's own widget one: a native dialog would have no button box
    // child to find.
    static QPushButton* open_button(ZeFolderDialog& d)
    {
        return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    }
    // The item of the dialog's file list that shows path, once listed.
    static QModelIndex list_index(ZeFolderDialog& d, QAbstractItemView** view, const QString& path)
    {
        // The side bar is an item view too, so views are picked by object name. Of the list and
        // the tree only the visible one counts, since the click has to land on it.
        for (QAbstractItemView* v : d.findChildren<QAbstractItemView*>()) {
            if ((v->objectName() != QLatin1String("listView") && v->objectName() != QLatin1String("treeView"))
                || !v->model() || !v->isVisible())
                continue;
            // The view may sit on a proxy over the file system model. The path is looked up in the
            // source model, then mapped, because visualRect() needs an index of the view's own
            // model.
            auto* proxy = qobject_cast<QSortFilterProxyModel*>(v->model());
            const auto* fs = qobject_cast<const QFileSystemModel*>(proxy ? proxy->sourceModel() : v->model());
            if (!fs)
                continue;
            QModelIndex i = fs->index(path);
            if (proxy)
                i = proxy->mapFromSource(i);
            // The model fills in the background, so an index can be valid before the view has laid
            // it out. Without a non-empty rectangle the click would have no place to go.
            if (i.isValid() && v->visualRect(i).isValid() && !v->visualRect(i).isEmpty()) {
                *view = v;
                return i;
            }
        }
        // An invalid index means "not yet": the caller polls until one is valid, and view stays
        // untouched.
        return {};
    }

private slots:
    void rootNamesOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // A root name is the prefix and four groups of four hex digits, in either case: "4e5f"
        // passes, "4e5g" does not, and three groups are too few.
        QTest::newRow("a root") << "brivane_0a1b-2c3d-4e5f-6789" << true;
        QTest::newRow("upper case") << "BRIVANE_0A1B-2C3D-4E5F-6789" << true;
        QTest::newRow("three groups") << "brivane_0a1b-2c3d-4e5f" << false;
        QTest::newRow("a g in a group") << "brivane_0a1b-2c3d-4e5g-6789" << false;
        QTest::newRow("a day of a tree") << "2024-01-05" << false;
    }
    void rootNamesOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString folder = dir.path() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        ScriptedPrompt prompt;
        ZeFolderDialog d;
        d.setDirectory(dir.path());
        d.selectFile(folder);
        // Checked before the click, so that a refusal below can only come from the name and not
        // from a selection that never took hold.
        QCOMPARE(d.selectedFiles().value(0), folder);
        open_button(d)->click();
        // result() starts as Rejected, so a refused click simply leaves it there.
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        if (accepted) {
            QCOMPARE(prompt.count(), 0);
        } else {
            // One refusal asks exactly one question, a warning with a single OK button, parented
            // to the dialog so that it stays above it.
            QCOMPARE(prompt.count(), 1);
            const PromptQuestion q = prompt.questions().first().message;
            QCOMPARE(q.title, QStringLiteral("Dossier invalide"));
            QCOMPARE(q.text, QStringLiteral("Seuls les dossiers d'exportation Brivane avec un identifiant valide sont "
                                            "acceptés.\n\nExemple attendu : brivane_aaaa-bbbb-cccc-dddd"));
            QCOMPARE(q.icon, QMessageBox::Warning);
            QCOMPARE(q.buttons, QStringList{QStringLiteral("OK")});
            QCOMPARE(q.parent, &d);
        }
    }

    void openInsideARootWithNothingSelectedTakesIt()
    {
        const QString root = dir.path() + QStringLiteral("/brivane_aaaa-bbbb-cccc-dddd");
        // The day folder gives the root some content; it must not be taken in place of the root
        // itself.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/2024-01-05")));
        ScriptedPrompt prompt;
        ZeFolderDialog d;
        d.setDirectory(root);
        // With the name field empty, a dialog in Directory mode falls back to the folder it is
        // showing, which is the root here.
        d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->clear();
        QCOMPARE(d.selectedFiles().value(0), root);
        open_button(d)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(prompt.count(), 0);
    }

    void doubleClickAcceptsARootAndOpensAnyOtherFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a root") << "brivane_1111-2222-3333-4444" << true;
        QTest::newRow("another folder") << "recordings" << false;
    }
    void doubleClickAcceptsARootAndOpensAnyOtherFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // Each row gets its own base, so the list holds just the one folder to click.
        QTemporaryDir base(test_tmp() + QStringLiteral("/double-XXXXXX"));
        const QString folder = base.path() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inside")));
        ScriptedPrompt prompt;
        ZeFolderDialog d;
        QSignalSpy done(&d, &QDialog::accepted);
        d.setDirectory(base.path());
        // The window has to be on screen: list_index() skips hidden views, and the mouse events
        // need a laid out viewport.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QAbstractItemView* view = nullptr;
        QModelIndex index;
        // The macro evaluates the assignment again on each try, so view and index are both set
        // once the folder is listed.
        QTRY_VERIFY_WITH_TIMEOUT((index = list_index(d, &view, folder)).isValid(), 20000);
        // A user's double click: a click, then the second press.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
            QCOMPARE(d.selectedFiles().value(0), folder);
        } else {
            // An ordinary folder is entered instead: the directory changes, the dialog stays open
            // and nothing is accepted.
            QTRY_COMPARE_WITH_TIMEOUT(QDir(d.directory()).absolutePath(), folder, 20000);
            QCOMPARE(done.size(), 0);
            QVERIFY(d.isVisible());
        }
        // Unlike the Open button, a double click on a folder with another name raises no warning.
        QCOMPARE(prompt.count(), 0);
    }

    void sidebarListsDrivesThatAnswerThenHomeOnce()
    {
        FakeMountTable table;
        const QString usb = table.add_block("/dev/sdb1", "sdb", "usb", "vfat", true);
        const QString disk = table.add_block("/dev/sda2", "sda", "data", "ext4", false);
        table.add_mount("proc", "proc", "proc");  // unknown kind: left out
        const QString gone = table.add_block("/dev/sdc1", "sdc", "gone", "ext4", true);
        // Only the folder goes; its line stays in the table, so the drive is still mounted on
        // paper but its path leads nowhere.
        QVERIFY(QDir(gone).removeRecursively());   // a drive that does not answer
        // The home folder mounted as a drive of its own: listed once.
        table.add_line(QStringLiteral("/dev/sdd1 %1 ext4 rw 0 0").arg(QDir::homePath()).toUtf8());
        // The table must be complete and installed before sidebar_urls() reads it.
        table.install();
        const QList<QUrl> urls = ZeFolderDialog::sidebar_urls();
        QCOMPARE(urls.count(QUrl::fromLocalFile(QDir::homePath())), 1);
        // Home comes last even though its own mount line was also the last added, and the count
        // above proves that line gave no second entry.
        QCOMPARE(urls.last(), QUrl::fromLocalFile(QDir::homePath()));
        QVERIFY(urls.contains(QUrl::fromLocalFile(usb)));
        QVERIFY(urls.contains(QUrl::fromLocalFile(disk)));
        QVERIFY(!urls.contains(QUrl::fromLocalFile(gone)));
        QVERIFY(!urls.contains(QUrl::fromLocalFile(table.root() + "/proc")));

        // Capture starts before the dialog is built, because the option line is logged during
        // construction.
        LogCapture log;
        ZeFolderDialog d;
        QCOMPARE(d.sidebarUrls(), urls);
        QCOMPARE(d.windowTitle(), QStringLiteral("Choisir un dossier"));
        QVERIFY(d.testOption(QFileDialog::ShowDirsOnly) && d.testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(d.fileMode(), QFileDialog::Directory);
        QVERIFY(log.contains_line(QStringLiteral("[ZeFolderDialog] DontUseNativeDialog=true")));
        // The side bar got the home delegate.
        QVERIFY(d.sidebar_view());
        QVERIFY(qobject_cast<HomeSidebarDelegate*>(d.sidebar_view()->itemDelegate()));
        QCOMPARE(d.sidebar_view()->iconSize(), QSize(18, 18));
        QVERIFY(!log.contains_line(QStringLiteral("[ZeFolderDialog] Sidebar view not found for delegate")));
    }

    void aMissingHomeIsLeftOut()
    {
        // QDir::homePath() follows HOME on Unix, so pointing it at a missing folder is enough to
        // lose the home entry.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QByteArray(dir.path().toUtf8() + "/no-such-home"));
        FakeMountTable table;
        table.add_block("/dev/sdb1", "sdb", "usb", "vfat", true);
        table.install();
        const QList<QUrl> urls = ZeFolderDialog::sidebar_urls();
        LogCapture log;
        ZeFolderDialog d;
        // Restored before the checks: a failing check returns at once and would leave the wrong
        // HOME to later tests.
        qputenv("HOME", home);
        // Only the drive remains. With this list the dialog finds no side bar view and logs it,
        // where the previous test expects the view and no such line.
        QCOMPARE(urls.size(), 1);
        QVERIFY(!d.sidebar_view());
        QVERIFY(log.contains_line(QStringLiteral("[ZeFolderDialog] Sidebar view not found for delegate")));
    }

    void cancelGivesAnEmptyPath()
    {
        // Queued before the blocking call: the timer fires inside the dialog's own event loop,
        // waits until the dialog is the active modal widget, then rejects it.
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget()));
            qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget())->reject();
        });
        ZeFolderDialogController controller;
        QCOMPARE(controller.openFolderDialog(), QString());
    }
    void acceptGivesThePathWithSlashes()
    {
        const QString root = dir.path() + QStringLiteral("/brivane_9999-8888-7777-6666");
        QVERIFY(QDir().mkpath(root));
        // Same pattern as the cancel test, but the lambda selects the root and calls
        // validateAndAccept() directly, so the name rule still applies. root is captured by value.
        QTimer::singleShot(0, [root] {
            QTRY_VERIFY(qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget()));
            auto* d = qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget());
            d->setDirectory(QFileInfo(root).path());
            d->selectFile(root);
            d->validateAndAccept();
        });
        QCOMPARE(ZeFolderDialog::selectFolderFromDialog(nullptr), root);
    }

    void appPaths_data()
    {
        QTest::addColumn<QString>("app_dir");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("tree");
        // A last folder named exactly "bin" is dropped along with the folder above it:
        // ".../player/bin" gives the tree. Otherwise one level goes: "/opt/app/Bin" gives
        // "/opt/app". The tree is the folder itself or one above it whose whole name is a root
        // name, hence "" for the name ending in "-1".
        QTest::newRow("in a tree's player/bin") << "/media/usb/brivane_0a1b-2c3d-4e5f-6789/player/bin"
                                               << "/media/usb/brivane_0a1b-2c3d-4e5f-6789"
                                               << "/media/usb/brivane_0a1b-2c3d-4e5f-6789";
        QTest::newRow("the tree itself, upper case") << "/media/BRIVANE_0A1B-2C3D-4E5F-6789" << "/media"
                                                     << "/media/BRIVANE_0A1B-2C3D-4E5F-6789";
        QTest::newRow("outside any tree") << "/tools" << "/" << "";
        QTest::newRow("a folder named Bin is no bin") << "/opt/app/Bin" << "/opt/app" << "";
        QTest::newRow("a root name with text after it") << "/x/brivane_0a1b-2c3d-4e5f-6789-1/bin"
                                                        << "/x" << "";
    }
    void appPaths()
    {
        QFETCH(QString, app_dir);
        QFETCH(QString, parent);
        QFETCH(QString, tree);
        QCOMPARE(AppInfo::parent_app_dir(app_dir), parent);
        QCOMPARE(AppInfo::parent_brivane_dir(app_dir), tree);
    }
    void appInfoOfThisProgram()
    {
        AppInfo info;
        QCOMPARE(info.property("appDir").toString(), QCoreApplication::applicationDirPath());
        QCOMPARE(info.property("workingDir").toString(), QDir::currentPath());
        // The property must agree with the static function that the rows above check.
        QCOMPARE(info.property("parentAppDir").toString(), AppInfo::parent_app_dir(QCoreApplication::applicationDirPath()));
    }

    void previewAboveThePointer_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Fourteen digits are read as year, month, day, hour, minute and second; other text is
        // shown as it is.
        QTest::newRow("thumbnail and alarm time") << true << "20250619091625" << "2025-06-19 09:16:25";
        QTest::newRow("missing thumbnail") << false << "20250619091625" << "2025-06-19 09:16:25";
        QTest::newRow("a text that is no time") << true << "Alarme" << "Alarme";
    }
    void previewAboveThePointer()
    {
        QFETCH(bool, picture);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QString path = dir.path() + QStringLiteral("/thumb.jpg");
        // Written for both kinds of row, so the missing picture has to be asked for under another
        // name.
        QVERIFY(RecordingTree::write_plain(path, RecordingTree::jpeg_picture(true)));
        QWidget player;
        player.resize(300, 200);
        player.show();
        player.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        PreviewPopup popup(&player);
        LogCapture log;
        const QString image = picture ? path : dir.path() + QStringLiteral("/none-thumb.jpg");
        popup.showAtGlobal(700, 500, image, text);
        QVERIFY(popup.isVisible());
        QVERIFY(popup.isWindow());
        QCOMPARE(popup.size(), QSize(280, 210));
        // Centred on x and 20 pixels above y: with a size of 280 by 210, the point (700, 500)
        // gives (560, 270), and the window ends at 480.
        QCOMPARE(popup.pos(), QPoint(700 - 140, 500 - 210 - 20));
        QCOMPARE(popup.text_label()->text(), shown);
        QCOMPARE(popup.picture_label()->pixmap().isNull(), !picture);
        QCOMPARE(log.contains_line(QStringLiteral("[PreviewPopup] Image non chargée: ") + image), !picture);
        // The preview appears while the user hovers in the player, so it must neither activate nor
        // take the focus.
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popup.windowFlags() & Qt::ToolTip);
        QVERIFY(!popup.hasFocus());
        // No text keeps the last one.
        popup.showAtGlobal(100, 400, image);
        QCOMPARE(popup.text_label()->text(), shown);
        popup.hidePopup();
        QVERIFY(!popup.isVisible());
    }
};

// Widgets need a full QApplication, which this macro creates. The moc include below is needed
// because the Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(tst_ZeFolderDialog)
#include "tst_ZeFolderDialog.moc"
