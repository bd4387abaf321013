/*
 * Tests the alarm picture window in its two forms: a snapshot, made from an image and a name, and
 * an alarm picture, made from a record that points at a thumbnail file. Each test builds a viewer,
 * and those that save first queue the answers to its dialogs in a ScriptedPrompt, then read back
 * the questions asked, the window's state and the files written. Files go under one temporary
 * folder shared by the whole class, so each test or data row uses names of its own.
 */
#include "player/AlarmViewer.h"

#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {
// One flat colour lets a saved copy be checked at a single pixel, even after lossy compression.
QImage plain_picture(int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

// Fills the file name, an empty text, the camera and the path, in that order, then pads with seven
// empty strings to reach eleven entries.
AlarmPictureRecord record_for(const QString& path, const QString& camera)
{
    AlarmPictureRecord r;
    r.info = QFileInfo(path);
    r.texts = {QFileInfo(path).fileName(), QString(), camera, path};
    while (r.texts.size() < 11)
        r.texts << QString();
    return r;
}
} // namespace

class tst_AlarmViewer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/viewer-XXXXXX")};

    // An alarm picture of camera 12 with its thumbnail, in a folder of its own.
    QStringList alarm(const QString& folder, bool full = true)
    {
        // The tree object ends with this call but its files stay on disk, until dir removes them
        // along with the test object.
        RecordingTree tree(dir.path() + QLatin1Char('/') + folder);
        QStringList paths = tree.add_alarm_picture(12, 345, QDateTime(QDate(2025, 6, 19), QTime(9, 16, 25)));
        // Only the file goes; its path stays first in the list, so a test can still name the
        // missing picture.
        if (!full)
            QFile::remove(paths.first());
        return paths;
    }

private slots:
    // Qt Test runs this after each data row as well. Without it, the Downloads folder made by the
    // first row of start_folders() would still be found in the second.
    void cleanup()
    {
        for (const QString& name : {QStringLiteral("Downloads"), QStringLiteral("Téléchargements")})
            QDir(test_home() + QLatin1Char('/') + name).removeRecursively();
    }

    void save_names_data()
    {
        QTest::addColumn<QString>("camera");  // empty: a snapshot
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        QTest::newRow("snapshot time: colons") << "" << "2025-06-19 09:16:25.123.jpg" << "2025-06-19 09_16_25.123.jpg";
        QTest::newRow("snapshot: every reserved character")
            << "" << "a\\b/c:d*e?f\"g<h>i|j.jpg" << "a_b_c_d_e_f_g_h_i_j.jpg";
        // Dots and blanks are stripped from the end together, in whatever order they alternate.
        // When nothing is left, as in the next two rows, the name becomes "fichier".
        QTest::newRow("snapshot: trailing dots and blanks") << "" << "vue . . " << "vue";
        QTest::newRow("snapshot: dots and blanks only") << "" << " . .. " << "fichier";
        QTest::newRow("snapshot: nothing") << "" << "" << "fichier";
        // The camera number 12 gives way to the camera's name without its blank, alarm number 345
        // stays, 20250619 becomes 2025-06-19 and "-thumb" is dropped. The full picture in the next
        // row therefore gets the same name.
        QTest::newRow("alarm thumbnail") << "Entrée Nord" << "12_345_20250619_091625-thumb.jpg"
                                         << "EntréeNord_345_2025-06-19_091625.jpg";
        QTest::newRow("alarm picture") << "Entrée Nord" << "12_345_20250619_091625.jpg"
                                       << "EntréeNord_345_2025-06-19_091625.jpg";
        QTest::newRow("three parts: no alarm number") << "Quai 2" << "12_20250619_091625.jpg"
                                                      << "Quai2_2025-06-19_091625.jpg";
        // Month 13 is no date, so that part is left empty and two underscores meet; the time is
        // still kept.
        QTest::newRow("no valid date") << "Quai" << "12_345_20251319_091625.jpg" << "Quai_345__091625.jpg";
        // With too few parts to rearrange, the camera's name is not used and only "-thumb" is
        // removed.
        QTest::newRow("fewer than three parts") << "Quai" << "photo-thumb.jpg" << "photo.jpg";
    }
    void save_names()
    {
        QFETCH(QString, camera);
        QFETCH(QString, name);
        QFETCH(QString, saved);
        // An empty camera selects the snapshot rule; any other value goes through the alarm rule.
        if (camera.isEmpty())
            QCOMPARE(AlarmViewer::safe_file_name(name), saved);
        else
            QCOMPARE(AlarmViewer::alarm_save_name(camera, name), saved);
    }

    void start_folders_data()
    {
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QString>("folder");
        // Both folders exist in this row, which fixes their order of preference.
        QTest::newRow("Downloads first") << QStringList{"Downloads", "Téléchargements"} << "/Downloads/";
        QTest::newRow("Téléchargements without Downloads") << QStringList{"Téléchargements"} << "/Téléchargements/";
        QTest::newRow("the home folder otherwise") << QStringList() << "/";
    }
    void start_folders()
    {
        QFETCH(QStringList, made);
        QFETCH(QString, folder);
        for (const QString& m : made)
            QVERIFY(QDir().mkpath(test_home() + QLatin1Char('/') + m));
        ScriptedPrompt prompt;
        // Answers must be queued before save(), which asks its question during the call.
        prompt.cancel();
        QPointer<AlarmViewer> viewer = new AlarmViewer(plain_picture(64, 48, Qt::red), "2025-06-19 09:16:25.000.jpg");
        viewer->show();
        viewer->save();
        // The file dialog is the only question: a cancelled save shows no message after it.
        QCOMPARE(prompt.count(), 1);
        const PromptFileQuestion q = prompt.last().file;
        QCOMPARE(q.kind, PromptFileQuestion::SaveFile);
        QCOMPARE(q.caption, QStringLiteral("Enregistrer sous ..."));
        QCOMPARE(q.filter, QStringLiteral("jpg (*.jpg)"));
        // The proposed name has already been through the file name rule, so 09:16:25 appears as
        // 09_16_25.
        QCOMPARE(q.directory, test_home() + folder + "2025-06-19 09_16_25.000.jpg");
        // Cancelled: nothing said, the window stays.
        QVERIFY(viewer && viewer->isVisible());
        // Cancelling leaves the window open, so it does not delete itself and the test has to.
        delete viewer.data();
    }

    void window_and_menu()
    {
        // The capture must exist before the viewer, because the lines checked below are written
        // while it is constructed.
        LogCapture log;
        const QStringList paths = alarm("menu");
        auto viewer = std::make_unique<AlarmViewer>(record_for(paths.last(), "Entrée Nord"));
        // The record names the thumbnail, yet the viewer resolves and shows the full picture
        // beside it.
        QCOMPARE(viewer->source_file(), paths.first());
        QCOMPARE(viewer->shown_path(), paths.first());
        QCOMPARE(viewer->picture().size(), QSize(320, 240));
        QCOMPARE(viewer->windowFilePath(), QStringLiteral("EntréeNord_345_2025-06-19_091625.jpg"));
        QCOMPARE(viewer->geometry().topLeft(), QPoint(0, 0));
        QCOMPARE(viewer->size(), QSize(320, 240));
        QVERIFY(viewer->picture_label()->pixmap().toImage().size() == QSize(320, 240));
        QVERIFY(log.contains_line("[INFO] AlarmViewer :: filename " + paths.first()));
        QVERIFY(log.contains_line("[INFO] AlarmViewer :: vignette " + QFileInfo(paths.last()).fileName()));
        QList<QAction*> actions = viewer->menuBar()->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("&Fichier"));
        const QList<QAction*> items = actions.first()->menu()->actions();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()->text(), QStringLiteral("Enregistrer"));
        QCOMPARE(items.first()->toolTip(), QStringLiteral("Enregistrer l'alarme"));
    }

    void a_picture_larger_than_the_screen_opens_at_half_size()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Larger than the screen both ways. On an 800 by 800 screen this is 1001 by 901, and the
        // halves 500.5 and 450.5 round up to 501 by 451.
        const QSize big(screen.width() + 201, screen.height() + 101);
        // Nothing closes this window, so it can live on the stack; the viewers that save are on
        // the heap because a successful save deletes them.
        AlarmViewer viewer(plain_picture(big.width(), big.height(), Qt::blue), "grand.jpg");
        QCOMPARE(viewer.size(), QSize(qRound(big.width() / 2.0), qRound(big.height() / 2.0)));
        QCOMPARE(viewer.geometry().topLeft(), QPoint(0, 0));
    }

    void saving_data()
    {
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<bool>("existing");
        QTest::newRow("a snapshot to a new file") << true << false;
        QTest::newRow("a snapshot over a file the dialog confirmed") << true << true;
        QTest::newRow("an alarm picture to a new file") << false << false;
        QTest::newRow("an alarm picture over a file the dialog confirmed") << false << true;
    }
    void saving()
    {
        QFETCH(bool, snapshot);
        QFETCH(bool, existing);
        // The row's name goes into the folder and the target, so rows sharing dir do not meet each
        // other's files.
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QStringList paths = alarm(row);
        const QString target = dir.path() + "/saved-" + row + ".jpg";
        // The old content is text, so if it survived the save, both the image check and the byte
        // comparison below would fail.
        if (existing)
            QVERIFY(RecordingTree::write_plain(target, "an older file, kept until the new one is whole"));
        ScriptedPrompt prompt;
        // Used in order: the path answers the file dialog, then OK closes the message that
        // follows.
        prompt.answer_file(target).answer("OK");
        const QImage picture = plain_picture(96, 64, QColor(20, 200, 40));
        QPointer<AlarmViewer> viewer = snapshot ? new AlarmViewer(picture, "2025-06-19 09:16:25.000.jpg")
                                                : new AlarmViewer(record_for(paths.last(), "Quai"));
        viewer->show();
        viewer->save();
        QCOMPARE(prompt.texts(), QStringList{"Fichier enregistré avec succés."});
        QCOMPARE(prompt.last().message.title, QStringLiteral("Information"));
        QCOMPARE(prompt.last().message.icon, QMessageBox::Information);
        // The window goes away by itself after a successful save. The macro keeps processing
        // events while it waits, as the deletion need not happen inside save().
        QTRY_VERIFY(viewer.isNull());
        if (snapshot) {
            QImage written(target);
            QCOMPARE(written.size(), picture.size());
            // The centre of the 96 by 64 picture. JPEG does not keep exact colours, so red and
            // green may each be off by up to 15.
            const QColor c = written.pixelColor(48, 32);
            QVERIFY(qAbs(c.green() - 200) < 16 && qAbs(c.red() - 20) < 16);
        } else {
            // An alarm picture is copied byte for byte from the full file, neither encoded again
            // nor taken from the thumbnail.
            QCOMPARE(RecordingTree::read_plain(target), RecordingTree::read_plain(paths.first()));
        }
        // Only the target may match. A temporary or backup file left beside it under a name with
        // the same start would make the count 2.
        QCOMPARE(QDir(dir.path()).entryList({"saved-" + row + "*"}, QDir::Files | QDir::Hidden).size(), 1);
    }

    void a_thumbnail_alone_cannot_load_nor_save()
    {
        const QStringList paths = alarm("thumb-only", false);
        // The load error is shown from the viewer's constructor, so the prompt has to be in place
        // before it.
        ScriptedPrompt prompt;
        QPointer<AlarmViewer> viewer = new AlarmViewer(record_for(paths.last(), "Quai"));
        QCOMPARE(prompt.texts(), QStringList{"Cannot load " + QDir::toNativeSeparators(paths.first()) + "."});
        QCOMPARE(prompt.last().message.title, QGuiApplication::applicationDisplayName());
        QCOMPARE(prompt.last().message.buttons, QStringList{"OK"});
        // The message belongs to the viewer even though that window has not been shown yet.
        QCOMPARE(prompt.last().message.parent, viewer.data());
        QVERIFY(viewer->windowFilePath().isEmpty());
        QVERIFY(viewer->picture_label()->pixmap().isNull());
        viewer->show();

        const QString target = dir.path() + "/from-thumb.jpg";
        // Drops the load message, so that texts() holds only what save() says.
        prompt.clear();
        prompt.answer_file(target).answer("OK");
        viewer->save();
        QCOMPARE(prompt.texts(), QStringList{"Erreur lors de l'enregistrement du fichier"});
        QCOMPARE(prompt.last().message.title, QStringLiteral("Attention"));
        QCOMPARE(prompt.last().message.icon, QMessageBox::Warning);
        // The thumbnail is not saved in place of the missing full picture, and no empty file is
        // left at the target.
        QVERIFY(!QFileInfo::exists(target));
        // Still open, so the user may try elsewhere.
        QCoreApplication::processEvents();
        QVERIFY(viewer && viewer->isVisible());
        delete viewer.data();
    }

    void a_failed_write_keeps_the_snapshot()
    {
        ScriptedPrompt prompt;
        // The parent folder does not exist, so the target cannot be opened for writing.
        const QString target = dir.path() + "/no-such-folder/vue.jpg";
        prompt.answer_file(target).answer("OK");
        QPointer<AlarmViewer> viewer = new AlarmViewer(plain_picture(40, 30, Qt::white), "vue.jpg");
        viewer->show();
        viewer->save();
        QCOMPARE(prompt.texts(), QStringList{"Erreur lors de l'enregistrement du fichier"});
        QCoreApplication::processEvents();
        QVERIFY(viewer && viewer->isVisible());
        // The image was handed over in memory and has no source file, so the viewer must still
        // hold it for another attempt.
        QVERIFY(!viewer->picture().isNull());
        delete viewer.data();
    }
};

// Creates the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_MAIN(tst_AlarmViewer)
#include "tst_AlarmViewer.moc"
