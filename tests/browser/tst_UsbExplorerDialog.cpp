/*
 * Checks which mounted drives the dialog offers and what it returns for a selection, with plain
 * folders posing as mount points. A test fills a FakeMountTable, installs it and then builds the
 * dialog, which looks for drives in its constructor; where a warning is expected, its answer is
 * queued in ScriptedPrompt beforehand. The selection tests click the real "Sélectionner" button: a
 * refused click leaves the dialog open with empty results, an accepted one ends it and makes the
 * chosen paths and files available.
 */
#include "browser/UsbExplorerDialog.h"
#include "support/FakeMountTable.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

// The import page's drive picker over fake mount tables: which drives it
// offers, the warnings that keep it open, and the files a selection gives.
class tst_UsbExplorerDialog : public QObject
{
    Q_OBJECT
private slots:
    void noDrive_data();
    void noDrive();
    void drivesOfTheWantedKinds_data();
    void drivesOfTheWantedKinds();
    void onDrive_data();
    void onDrive();
    void selection_data();
    void selection();
    void emptySelectionKeepsTheDialogOpen();
    void entriesOfAnotherDriveKeepTheDialogOpen();
};

namespace {
void touch(const QString& path)
{
    // Parent folders are made on the way, so a test can name a file in a subfolder that does not
    // exist yet; the one-byte content plays no part in the checks.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

QPushButton* select_button(UsbExplorerDialog& dialog)
{
    // Found by its visible label; null if no button carries this text.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Sélectionner"))
            return b;
    }
    return nullptr;
}

// Selects the entries (paths under the shown drive) in the tree.
bool select(UsbExplorerDialog& dialog, const QStringList& paths)
{
    // Stops at the first path the model does not know; paths before it stay selected. The Select
    // flag adds to the current selection without clearing it, so several paths, and several calls,
    // accumulate.
    for (const QString& path : paths) {
        const QModelIndex index = dialog.model()->index(path);
        if (!index.isValid())
            return false;
        dialog.tree()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

QStringList sorted(QStringList l)
{
    // Works on its own copy, so results can be compared without depending on the order in which
    // the dialog lists them.
    l.sort();
    return l;
}
} // namespace

void tst_UsbExplorerDialog::noDrive_data()
{
    QTest::addColumn<bool>("usb_only");
    QTest::addColumn<QString>("text");
    QTest::newRow("USB only, fixed disk and CD-ROM") << true << "Aucune clé USB détectée.";
    QTest::newRow("any drive, only CD-ROM and RAM disk") << false << "Aucun disque monté détecté.";
}

void tst_UsbExplorerDialog::noDrive()
{
    QFETCH(bool, usb_only);
    QFETCH(QString, text);
    FakeMountTable table;
    // A mounted fixed disk would count as a drive when any kind is wanted, so it joins the table
    // just in the USB row, where it must be passed over.
    if (usb_only)
        table.add_block(QStringLiteral("/dev/sda1"), QStringLiteral("sda"), QStringLiteral("c"), QStringLiteral("ext4"),
                        false);
    // Marked removable like a USB stick, so the removable flag alone cannot be what decides.
    table.add_block(QStringLiteral("/dev/sr0"), QStringLiteral("sr0"), QStringLiteral("d"), QStringLiteral("iso9660"), true);
    table.add_mount(QStringLiteral("tmpfs"), QStringLiteral("t"), QStringLiteral("tmpfs"));
    table.install();
    ScriptedPrompt prompt;
    // Queued before the dialog is built, because the warning comes from the constructor.
    prompt.answer(QStringLiteral("OK"));
    UsbExplorerDialog dialog({QStringLiteral("*.zevideo")}, usb_only);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Aucun disque détecté"));
    QCOMPARE(prompt.last().message.text, text);
    QCOMPARE(prompt.last().message.icon, QMessageBox::Warning);
    // Rejected at once, never shown.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.selectedFiles().isEmpty());
    QVERIFY(dialog.selectedPaths().isEmpty());
    QVERIFY(prompt.mismatches().isEmpty());
}

void tst_UsbExplorerDialog::drivesOfTheWantedKinds_data()
{
    QTest::addColumn<bool>("usb_only");
    QTest::addColumn<QStringList>("expected");
    // The letters are mount points in the table below: c fixed disk, d CD-ROM, e USB stick, n
    // network share, t RAM disk.
    QTest::newRow("any drive: fixed and removable, not CD-ROM") << false << QStringList{"c", "e", "n"};
    QTest::newRow("USB only: the removable one") << true << QStringList{"e"};
}

void tst_UsbExplorerDialog::drivesOfTheWantedKinds()
{
    QFETCH(bool, usb_only);
    QFETCH(QStringList, expected);
    FakeMountTable table;
    // Added in the order e, d, c, n, t but expected as c, e, n: the drives must come sorted, not
    // in mount order.
    table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("e"), QStringLiteral("vfat"), true);
    table.add_block(QStringLiteral("/dev/sr0"), QStringLiteral("sr0"), QStringLiteral("d"), QStringLiteral("iso9660"), true);
    table.add_block(QStringLiteral("/dev/sda1"), QStringLiteral("sda"), QStringLiteral("c"), QStringLiteral("ext4"), false);
    table.add_mount(QStringLiteral("srv:/x"), QStringLiteral("n"), QStringLiteral("nfs"));
    table.add_mount(QStringLiteral("tmpfs"), QStringLiteral("t"), QStringLiteral("tmpfs"));
    table.install();
    ScriptedPrompt prompt;
    UsbExplorerDialog dialog({QStringLiteral("*.zevideo")}, usb_only);
    QCOMPARE(prompt.count(), 0);
    QStringList roots;
    // Cuts off the fake root and the slash after it, leaving the mount's short name such as "e".
    for (const QString& r : dialog.drive_roots())
        roots << r.mid(table.root().size() + 1);
    QCOMPARE(roots, expected);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Explorateur de disques"));
    auto* chooser = dialog.findChild<QComboBox*>();
    QVERIFY(chooser);
    QCOMPARE(chooser->count(), expected.size());
    // The first drive is shown.
    QCOMPARE(dialog.current_root(), dialog.drive_roots().first());
    QCOMPARE(dialog.model()->filePath(dialog.tree()->rootIndex()), dialog.drive_roots().first());
    // Another drive replaces the tree's content.
    if (chooser->count() > 1) {
        // Skipped in the USB row, which has a single drive. The tree's root must change together
        // with current_root().
        chooser->setCurrentIndex(1);
        QCOMPARE(dialog.current_root(), dialog.drive_roots().at(1));
        QCOMPARE(dialog.model()->filePath(dialog.tree()->rootIndex()), dialog.drive_roots().at(1));
    }
    // Column 0, the name, stays out of the loop; the size, type and date columns of the file model
    // must be hidden.
    for (int column = 1; column < dialog.model()->columnCount(); ++column)
        QVERIFY(dialog.tree()->isColumnHidden(column));
    QCOMPARE(dialog.tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

void tst_UsbExplorerDialog::onDrive_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("on");
    QTest::newRow("below") << "/media/usb/a/b.zevideo" << "/media/usb" << true;
    QTest::newRow("the root itself") << "/media/usb" << "/media/usb" << true;
    // A bare prefix test would accept this, since "/media/usb2/a.zevideo" starts with
    // "/media/usb"; the match has to end at a folder boundary.
    QTest::newRow("a sibling that starts alike") << "/media/usb2/a.zevideo" << "/media/usb" << false;
    // This root already ends in a slash, so adding another before comparing would give "//" and
    // match nothing.
    QTest::newRow("under the root file system") << "/home/op/a" << "/" << true;
    // The ".." has to be resolved before comparing: this path really means /media/other/a.
    QTest::newRow("climbing out") << "/media/usb/../other/a" << "/media/usb" << false;
    QTest::newRow("another case is another folder") << "/media/USB/a" << "/media/usb" << false;
}

void tst_UsbExplorerDialog::onDrive()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, on);
    QCOMPARE(UsbExplorerDialog::is_on_drive(path, root), on);
}

void tst_UsbExplorerDialog::selection_data()
{
    // Paths relative to the drive; the drive holds:
    // clips/day1/a.zevideo, clips/day1/b.ZEVIDEO, clips/day1/notes.txt,
    // clips/top.zevideo, single.zevideo, other.txt, linked -> clips (a link),
    // clips/link.zevideo -> single.zevideo (a link).
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("files");
    // b.ZEVIDEO shows that the filter ignores case. clips/link.zevideo is absent from the result
    // though its name matches, so a link to a file is skipped as well as a link to a folder.
    QTest::newRow("a folder gives its matching files, subfolders too")
        << QStringList{"clips"} << QStringList{"clips"}
        << QStringList{"clips/day1/a.zevideo", "clips/day1/b.ZEVIDEO", "clips/top.zevideo"};
    QTest::newRow("a matching file") << QStringList{"single.zevideo"} << QStringList{"single.zevideo"}
                                     << QStringList{"single.zevideo"};
    // Such a file is accepted without a warning: its path is returned and the file list stays
    // empty.
    QTest::newRow("a file of another type") << QStringList{"other.txt"} << QStringList{"other.txt"} << QStringList{};
    QTest::newRow("a folder and a file") << QStringList{"clips/day1", "single.zevideo"}
                                         << QStringList{"clips/day1", "single.zevideo"}
                                         << QStringList{"clips/day1/a.zevideo", "clips/day1/b.ZEVIDEO", "single.zevideo"};
    QTest::newRow("a link to a folder is not followed") << QStringList{"linked"} << QStringList{"linked"}
                                                        << QStringList{};
}

void tst_UsbExplorerDialog::selection()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, files);
    FakeMountTable table;
    // add_block() returns the folder that stands for the mount point; the files are created in it,
    // and its length is used below to cut the results back to relative paths.
    const QString drive = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("usb"),
                                          QStringLiteral("vfat"), true);
    for (const char* f : {"clips/day1/a.zevideo", "clips/day1/b.ZEVIDEO", "clips/day1/notes.txt", "clips/top.zevideo",
                          "single.zevideo", "other.txt"})
        touch(drive + QLatin1Char('/') + QLatin1String(f));
    // Links are made after the files, since clips/ must exist to hold link.zevideo.
    QVERIFY(QFile::link(drive + QStringLiteral("/clips"), drive + QStringLiteral("/linked")));
    QVERIFY(QFile::link(drive + QStringLiteral("/single.zevideo"), drive + QStringLiteral("/clips/link.zevideo")));
    table.install();

    ScriptedPrompt prompt;
    UsbExplorerDialog dialog({QStringLiteral("*.zevideo")}, true);
    dialog.show();
    QStringList absolute;
    for (const QString& s : selected)
        absolute << drive + QLatin1Char('/') + s;
    QVERIFY(select(dialog, absolute));
    QPushButton* button = select_button(dialog);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QStringList got_paths;
    for (const QString& p : dialog.selectedPaths())
        got_paths << p.mid(drive.size() + 1);
    QCOMPARE(sorted(got_paths), sorted(paths));
    QStringList got_files;
    for (const QString& f : dialog.selectedFiles())
        got_files << f.mid(drive.size() + 1);
    QCOMPARE(sorted(got_files), sorted(files));
}

void tst_UsbExplorerDialog::emptySelectionKeepsTheDialogOpen()
{
    FakeMountTable table;
    const QString drive = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("usb"),
                                          QStringLiteral("vfat"), true);
    touch(drive + QStringLiteral("/a.zevideo"));
    table.install();
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    UsbExplorerDialog dialog({QStringLiteral("*.zevideo")}, false);
    dialog.show();
    QVERIFY(select_button(dialog));
    QTest::mouseClick(select_button(dialog), Qt::LeftButton);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Aucune sélection"));
    QCOMPARE(prompt.last().message.text, QStringLiteral("Veuillez sélectionner au moins un fichier ou dossier."));
    // The refused click must leave the dialog open and its results empty, so that the same dialog
    // can serve the second try.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.selectedFiles().isEmpty());
    // The user corrects the selection.
    QVERIFY(select(dialog, {drive + QStringLiteral("/a.zevideo")}));
    QTest::mouseClick(select_button(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{drive + QStringLiteral("/a.zevideo")});
}

void tst_UsbExplorerDialog::entriesOfAnotherDriveKeepTheDialogOpen()
{
    // Two sticks whose mount points start alike; entries of the second
    // stay selected when the user goes back to the first.
    FakeMountTable table;
    // "usb" is a prefix of "usb2", so comparing the paths as bare strings would take the second
    // stick's entry for one of the first.
    const QString usb = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("usb"),
                                        QStringLiteral("vfat"), true);
    const QString usb2 = table.add_block(QStringLiteral("/dev/sdc1"), QStringLiteral("sdc"), QStringLiteral("usb2"),
                                         QStringLiteral("vfat"), true);
    touch(usb + QStringLiteral("/a.zevideo"));
    touch(usb2 + QStringLiteral("/b.zevideo"));
    table.install();
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    UsbExplorerDialog dialog({QStringLiteral("*.zevideo")}, true);
    dialog.show();
    QCOMPARE(dialog.drive_roots(), (QStringList{usb, usb2}));
    auto* chooser = dialog.findChild<QComboBox*>();
    // The second stick is shown while its entry is selected; going back to index 0 leaves that
    // selection in place, and the click then has to refuse it because the shown drive is the
    // first.
    chooser->setCurrentIndex(1);
    QVERIFY(select(dialog, {usb2 + QStringLiteral("/b.zevideo")}));
    chooser->setCurrentIndex(0);
    QTest::mouseClick(select_button(dialog), Qt::LeftButton);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Sélection invalide"));
    QCOMPARE(prompt.last().message.text, QStringLiteral("Tous les éléments doivent être sur le lecteur sélectionné."));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.selectedPaths().isEmpty());
    // Back on the second stick, its entry is accepted.
    chooser->setCurrentIndex(1);
    // There is no new select() call: the entry is still selected, and the same click now succeeds
    // because its drive is the shown one again.
    QTest::mouseClick(select_button(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{usb2 + QStringLiteral("/b.zevideo")});
}

// QTEST_MAIN creates the QApplication that widgets need; these tests use no web view, so no
// further setup is added.
QTEST_MAIN(tst_UsbExplorerDialog)

#include "tst_UsbExplorerDialog.moc"
