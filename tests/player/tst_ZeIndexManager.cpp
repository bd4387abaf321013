/*
 * Runs ZeIndexManager against recording trees built in a temporary folder and compares its
 * signals, log lines and written files with exact expected values. init() gives each test and each
 * data row a fresh folder, tree, day and index path. Most tests fill a day through RecordingTree,
 * index it with generate() and read it back with read_lists(); others write an index by hand to
 * steer the reader. The five file lists keep one order throughout (video, alarm, tag, audio,
 * preview), so kKeys, Lists, the expected lists and the numbers in data rows must change together.
 */
#include "app/Secrets.h"
#include "player/ZeDirectorySnapshot.h"
#include "player/ZeFile.h"
#include "player/ZeIndexManager.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The same date is also spelled out as text in paths and file names below (2024-01-05 and
// 20240105), so changing it here means changing those strings too.
const QDate kDay(2024, 1, 5);
// Used both to write older-format camera files and as the table set for reading them, so in
// dayCameraIndex the two sides agree.
const QString kTestTable = QStringLiteral("32yTfdpEVUsG8Fh9kZlQ1WRjXcAStHLYz50JOB7aP4oKgnruCewxIDimbNqM6v");
// JSON key of list k. This is not the order of the keys in the file, which QJsonObject keeps
// sorted by name.
const char* const kKeys[] = {"zevideo_files", "zealarm_files", "zetag_files", "zeaudio_files", "zepreview_files"};

// Seconds default to zero, so at(10, 15) belongs to time folder 101500, and at(10, 15, 30) is a
// moment within the same minute.
QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kDay, QTime(h, m, s));
}

// By default a failed QVERIFY2 records the failure and returns from this helper alone; the calling
// test goes on to its next statement.
void write(const QString& path, const QByteArray& bytes)
{
    QVERIFY2(RecordingTree::write_plain(path, bytes), qPrintable(path));
}

QByteArray read(const QString& path)
{
    return RecordingTree::read_plain(path);
}

// Tells a file left alone from one replaced by a new file with identical bytes, which comparing
// content cannot do. A file that cannot be examined gives 0, so two missing files compare equal;
// callers compare the content as well. stat follows links, so a link reports the inode of its
// target.
quint64 inode_of(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Every entry below folder, hidden ones and links included, with sizes.
QStringList everything_below(const QString& folder)
{
    QStringList out;
    // Hidden is needed to see .zeindex, and System to see dangling links. Without FollowSymlinks a
    // linked folder is listed as an entry but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The size reveals a file that grew or shrank. A change that keeps the size does not show,
        // so tests that care about content read the bytes too.
        out.append(it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()));
    }
    // QDirIterator promises no order, so two listings can be compared only once sorted.
    out.sort();
    return out;
}

// Receives the five lists of one read; the index into v is the list number used in kKeys.
struct Lists {
    QFileInfoList v[5];
    // Uses the path as stored in each QFileInfo, without resolving links, so a linked recording
    // shows up under its own name.
    QStringList paths(int k) const
    {
        QStringList out;
        for (const QFileInfo& f : v[k])
            out.append(f.filePath());
        return out;
    }
};

// What background_generation emitted, in order.
struct Run {
    QStringList signals_seen;
};

// Runs one generation with a manager of its own and returns the signals in the order they came.
// The lambdas are connected without a context object, so they run directly inside the emit;
// signals sent after background_generation returns would not be recorded.
Run generate(const QString& path)
{
    Run run;
    ZeIndexManager manager;
    QObject::connect(&manager, &ZeIndexManager::success, [&] { run.signals_seen << QStringLiteral("success"); });
    QObject::connect(&manager, &ZeIndexManager::finished, [&] { run.signals_seen << QStringLiteral("finished"); });
    QObject::connect(&manager, &ZeIndexManager::errorOccurred,
                     [&](const QString& m) { run.signals_seen << QStringLiteral("error: ") + m; });
    manager.background_generation(path);
    return run;
}

// Reads with a new manager, so the result comes from the file and not from anything an earlier
// manager held. The lists are not cleared first, which lets tests fill them beforehand and see
// whether a failed read touches them.
bool read_lists(const QString& day, Lists& lists)
{
    ZeIndexManager manager;
    return manager.get_value_from_indexfile(day, &lists.v[0], &lists.v[1], &lists.v[2], &lists.v[3], &lists.v[4]);
}


// A missing file or bad JSON gives an empty object, so the value checks that follow fail instead
// of the helper.
QJsonObject index_object(const QString& index_path)
{
    return QJsonDocument::fromJson(read(index_path)).object();
}

} // namespace

// Qt Test calls the private slots. A slot ending in _data supplies the rows for the slot of the
// same name, and init() runs again before each row.
class tst_ZeIndexManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> base;
    std::unique_ptr<RecordingTree> tree;
    QString day;
    // Follows from the day and the root. The upper-case row of backgroundGeneration points it at a
    // second root.
    QString index_path;
    // The files a rebuild lists, by kind, in the order of the index.
    QStringList expected[5];

    // A day of two time folders holding every kind of file, the files that
    // must stay out (empty recordings, empty seek indexes, other names,
    // hidden ones) and camera files of the current format.
    void make_rich_day()
    {
        const QString t1 = tree->time_folder(at(10, 15));
        const QString t2 = tree->time_folder(at(10, 16));
        const RecordedMinute a = tree->add_placeholder_minute(1, at(10, 15));
        const RecordedMinute b = tree->add_placeholder_minute(2, at(10, 15));
        const RecordedMinute c = tree->add_placeholder_minute(1, at(10, 16), false);
        // Camera 5 has an empty video but sound audio: its video must stay out while its audio is
        // still listed, so the two are judged separately.
        const RecordedMinute empty_video = tree->add_placeholder_minute(5, at(10, 15));
        write(empty_video.video, QByteArray());
        // Camera 6 has both seek indexes emptied, which keeps its video and its audio out although
        // the recordings themselves are left as they were.
        const RecordedMinute empty_seek = tree->add_placeholder_minute(6, at(10, 16));
        write(empty_seek.seek, QByteArray());
        write(empty_seek.audio_seek, QByteArray());
        QVERIFY(QFile::remove(b.seek));  // audio of camera 2 stays, its video goes
        const QStringList alarm = tree->add_alarm_picture(1, 7, at(10, 15, 30));
        const QString preview = tree->add_preview(1, at(10, 15, 10));
        const QString video_preview = tree->add_preview(2, at(10, 16, 5), true);
        // Upper-case suffix and extension: the name must still be recognised as a preview. The
        // next picture, also .JPG, must land among the alarms, so the extension alone does not
        // decide the kind.
        const QString capital_preview = t2 + QStringLiteral("/3_20240105_101600_PREVIEW.JPG");
        write(capital_preview, RecordingTree::jpeg_picture());
        const QString capital_alarm = t2 + QStringLiteral("/4_9_20240105_101602.JPG");
        write(capital_alarm, RecordingTree::jpeg_picture());
        const QString tag = tree->add_tag(2, at(10, 15, 40));
        QVERIFY(RecordingTree::write_camera_file(t1 + QStringLiteral("/1_camera.zenfo"), 1, QStringLiteral("Entrée")));
        QVERIFY(RecordingTree::write_camera_file(t2 + QStringLiteral("/2_camera.zenfo"), 2, QStringLiteral("Quai")));
        write(t1 + QStringLiteral("/notes.txt"), "other");
        // This video and its seek index both have content, so being hidden is what must keep them
        // out.
        write(t1 + QStringLiteral("/.hidden.zevideo"), "hidden");
        write(t1 + QStringLiteral("/.hidden.zeseek"), "hidden");
        // Here the names are those of an ordinary recording and the hidden folder is what must
        // exclude them.
        write(day + QStringLiteral("/.git/1_20240105_101500.zevideo"), "in .git");
        write(day + QStringLiteral("/.git/1_20240105_101500.zeseek"), "in .git");

        // By time folder, then by name ("-thumb" sorts before ".jpg").
        expected[0] = QStringList{a.video, c.video};
        // Within folder 101500 the thumbnail comes first because '-' is character 45 and '.' is
        // 46. The capital alarm lies in folder 101600 and so comes last.
        expected[1] = QStringList{alarm.at(1), alarm.at(0), capital_alarm};
        expected[2] = QStringList{tag};
        // Cameras 1, 2 and 5 of folder 101500. Camera 2 appears here but not among the videos,
        // because only its video seek index was removed.
        expected[3] = QStringList{a.audio, b.audio, empty_video.audio};
        expected[4] = QStringList{preview, video_preview, capital_preview};
    }

private slots:
    // One test object serves all rows, so whatever a row may have changed is set again here: the
    // legacy table, the paths and the expected lists.
    void init()
    {
        // The table is set through a static call and would otherwise carry over from a
        // dayCameraIndex row into later tests.
        RecordingTree::use_legacy_table(QString());
        // Replacing the pointer destroys the previous QTemporaryDir, which by default deletes its
        // folder and the files of the last row.
        base = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/index-XXXXXX"));
        tree = std::make_unique<RecordingTree>(base->path());
        day = tree->day_folder(kDay);
        index_path = tree->root() + QStringLiteral("/.zeindex/2024-01-05/zevideoindex.json");
        for (QStringList& e : expected)
            e.clear();
    }

    // The base folder gets a random name at run time, so expected messages carry the marker
    // <base>, which the test replaces. index_written is separate from the outcome: a day without
    // usable video reports an error, yet its index is still written, with an empty video list.
    void backgroundGeneration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("given");  // relative to the base folder
        QTest::addColumn<QStringList>("emitted");
        QTest::addColumn<bool>("index_written");

        const QString root = QStringLiteral("brivane_0a1b-2c3d-4e5f-6789");
        const QString d = root + QStringLiteral("/2024-01-05");
        const QString B = QStringLiteral("<base>/");
        QTest::newRow("outside any recording root")
            << "outside" << "recordings/2024-01-05"
            << QStringList{"error: Le dossier " + B + "recordings/2024-01-05/ n'est pas un dossier brivane.", "finished"}
            << false;
        // The root is accepted and reported as a success, but it is not a day, so nothing may
        // change on disk.
        QTest::newRow("the root itself") << "root" << root << QStringList{"success", "finished"} << false;
        QTest::newRow("a day with recordings") << "rich" << d << QStringList{"success", "finished"} << true;
        // The slash must not be doubled: the stored root_directory ends in exactly the one that
        // was given.
        QTest::newRow("a day given with its slash") << "rich" << d + "/" << QStringList{"success", "finished"} << true;
        QTest::newRow("a day without video")
            << "no video" << d << QStringList{"error: Aucun enregistrement trouvé dans le dossier " + B + d + "/", "finished"}
            << true;
        QTest::newRow("videos without seek index")
            << "no seek" << d << QStringList{"error: Aucun enregistrement trouvé dans le dossier " + B + d + "/", "finished"}
            << true;
        QTest::newRow("index that cannot be written")
            << "blocked" << d << QStringList{"error: Échec d'écriture de l'index pour " + B + d + "/", "finished"} << false;
        QTest::newRow("upper-case root name")
            << "upper" << "BRIVANE_0A1B-2C3D-4E5F-6789/2024-01-05" << QStringList{"success", "finished"} << true;
    }

    void backgroundGeneration()
    {
        QFETCH(QString, kind);
        QFETCH(QString, given);
        QFETCH(QStringList, emitted);
        QFETCH(bool, index_written);

        // A complete video and seek pair, so the refusal must come from the folder not lying in a
        // recording root and not from a lack of recordings.
        if (kind == QLatin1String("outside")) {
            write(base->filePath(QStringLiteral("recordings/2024-01-05/101500/1_20240105_101500.zevideo")), "v");
            write(base->filePath(QStringLiteral("recordings/2024-01-05/101500/1_20240105_101500.zeseek")), "s");
        } else if (kind == QLatin1String("root") || kind == QLatin1String("rich")) {
            make_rich_day();
        } else if (kind == QLatin1String("no video")) {
            tree->add_tag(1, at(10, 15, 1));
        } else if (kind == QLatin1String("no seek")) {
            // Two ways of lacking a seek index: camera 1 has none, camera 2 has one of zero bytes.
            // Both videos must be left out.
            QVERIFY(QFile::remove(tree->add_placeholder_minute(1, at(10, 15)).seek));
            write(tree->add_placeholder_minute(2, at(10, 15)).seek, QByteArray());
        } else if (kind == QLatin1String("blocked")) {
            make_rich_day();
            // Puts a folder with something in it where the index file belongs, so no file can be
            // written or renamed over it.
            QVERIFY(QDir().mkpath(index_path + QStringLiteral("/in the way")));
        } else if (kind == QLatin1String("upper")) {
            RecordingTree upper(base->path(), QStringLiteral("BRIVANE_0A1B-2C3D-4E5F-6789"));
            upper.add_placeholder_minute(1, at(10, 15));
            index_path = upper.root() + QStringLiteral("/.zeindex/2024-01-05/zevideoindex.json");
        }
        const QString path = base->filePath(given);
        for (QString& e : emitted)
            e.replace(QLatin1String("<base>"), base->path());
        // Taken after the row has built its files, so any later difference comes from the
        // generation.
        const QStringList before = everything_below(base->path());

        LogCapture log;
        const Run run = generate(path);
        QCOMPARE(run.signals_seen, emitted);
        if (index_written) {
            const QJsonObject index = index_object(index_path);
            // last_modified holds a digest written as 64 characters, not a time.
            QCOMPARE(index.value("last_modified").toString().size(), 64);
            const QString slashed = path.endsWith('/') ? path : path + '/';
            QCOMPARE(index.value("root_directory").toString(), slashed);
            QCOMPARE(index.value("zevideo_files").toArray().isEmpty(), emitted.first() != QLatin1String("success"));
        } else if (kind != QLatin1String("blocked")) {
            // The blocked row is left out of this comparison, which requires an untouched tree.
            QCOMPARE(everything_below(base->path()), before);
        }
        if (emitted.first() == QLatin1String("success") && index_written)
            QVERIFY(log.any_contains(QStringLiteral("[INFO] ZeIndex Manager :: background generation :: regenerated index for ")));
        // Skips the 7 characters of "error: " that generate() put in front of the message.
        if (emitted.first().startsWith(QLatin1String("error: ")))
            QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeIndex Manager :: error Occurred :: ") + emitted.first().mid(7)));
    }

    // Follows a full day from generation to reading: the raw bytes, each list, the fingerprint,
    // the camera index, and then a read that must leave the file alone.
    void indexListsTheDayAndReadsBack()
    {
        make_rich_day();
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));

        const QByteArray raw = read(index_path);
        const QJsonObject index = QJsonDocument::fromJson(raw).object();
        // Compact, keys in order: the file is Qt's compact form of itself.
        QCOMPARE(QJsonDocument(index).toJson(QJsonDocument::Compact), raw);
        QVERIFY(raw.startsWith("{\"date_directory\":[],\"last_modified\":\""));
        QCOMPARE(index.keys(), (QStringList{"date_directory", "last_modified", "root_directory", "zealarm_files",
                                           "zeaudio_files", "zepreview_files", "zetag_files", "zevideo_files"}));
        for (int k = 0; k < 5; ++k) {
            QStringList listed;
            for (const QJsonValue& v : index.value(QLatin1String(kKeys[k])).toArray())
                listed.append(v.toString());
            QCOMPARE(listed, expected[k]);
        }
        ZeDirectorySnapshot snapshot;
        // Computed after generation, when index.zenfo already lies in the day folder. It must
        // still equal the stored value, otherwise the index would look outdated as soon as it was
        // made.
        const QString fingerprint = snapshot.twoPhase(day);
        QCOMPARE(index.value("last_modified").toString(), fingerprint);
        ZeIndexManager manager;
        QCOMPARE(manager.get_zevideo_indexfile_lastmodified_hash(QFileInfo(day)), fingerprint);

        // The camera files of the time folders make the day's camera index.
        QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(day + "/index.zenfo"), {}),
                 (QHash<int, QString>{{1, "Entrée"}, {2, "Quai"}}));

        // Read back as written, without a rewrite.
        const quint64 inode = inode_of(index_path);
        LogCapture log;
        Lists lists;
        QVERIFY(read_lists(day, lists));
        for (int k = 0; k < 5; ++k)
            QCOMPARE(lists.paths(k), expected[k]);
        QCOMPARE(read(index_path), raw);
        QCOMPARE(inode_of(index_path), inode);
        QVERIFY(!log.any_contains(QStringLiteral("root moved")));
    }

    // Camera files that cannot be read must not fail the generation: each row expects success, and
    // only the presence of index.zenfo differs.
    void dayCameraIndex_data()
    {
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("written");
        QTest::newRow("current format") << "current" << QString() << true;
        QTest::newRow("older format, with the table") << "older" << kTestTable << true;
        QTest::newRow("older format, no table in this deployment") << "older" << QString() << false;
        QTest::newRow("camera files that name no camera") << "unreadable" << kTestTable << false;
    }

    void dayCameraIndex()
    {
        QFETCH(QString, files);
        QFETCH(QString, table);
        QFETCH(bool, written);
        // Sets the table for reading. The older file below is written with kTestTable in either
        // case, so the row without a table has a well-formed file that cannot be read.
        RecordingTree::use_legacy_table(table);
        const RecordedMinute m = tree->add_placeholder_minute(3, at(10, 15));
        const QString camera_file = m.time_folder + QStringLiteral("/3_camera.zenfo");
        if (files == QLatin1String("current"))
            QVERIFY(RecordingTree::write_camera_file(camera_file, 3, QStringLiteral("Parking")));
        else if (files == QLatin1String("older"))
            QVERIFY(RecordingTree::write_legacy_camera_file(camera_file, {"id=3|name=Parking"}, kTestTable));
        else
            write(camera_file, "neither format");
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));
        QCOMPARE(QFileInfo::exists(day + "/index.zenfo"), written);
        if (written)
            QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(day + "/index.zenfo"), {}),
                     (QHash<int, QString>{{3, "Parking"}}));
    }

    // Entries are stored as absolute paths, so moving the tree leaves them all pointing at the old
    // place. The first read must map them to the new one and save the result; the second must find
    // nothing to do.
    void movedTreeIsRemappedAndRewrittenOnce()
    {
        make_rich_day();
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));
        const QString stored = index_object(index_path).value("last_modified").toString();

        const QString other = base->filePath(QStringLiteral("other disk/archive"));
        QVERIFY(QDir().mkpath(other));
        // The root keeps its folder name, and only the folders above it change.
        const QString moved_root = other + QLatin1Char('/') + QFileInfo(tree->root()).fileName();
        QVERIFY(QDir().rename(tree->root(), moved_root));
        const QString moved_day = moved_root + QStringLiteral("/2024-01-05");
        const QString moved_index = moved_root + QStringLiteral("/.zeindex/2024-01-05/zevideoindex.json");

        // Relative paths in the digest: the moved day still matches its index.
        ZeDirectorySnapshot snapshot;
        QCOMPARE(snapshot.twoPhase(moved_day), stored);

        LogCapture log;
        Lists lists;
        QVERIFY(read_lists(moved_day, lists));
        for (int k = 0; k < 5; ++k) {
            // replaceInStrings changes expected[k] itself and want is a copy of the result. The
            // old paths are gone afterwards, which is harmless as init() clears the lists.
            const QStringList want = expected[k].replaceInStrings(tree->root(), moved_root);
            QCOMPARE(lists.paths(k), want);
            for (const QString& p : want)
                QVERIFY2(QFileInfo::exists(p), qPrintable(p));
        }
        // One rewrite for the whole index, although entries in all five lists had to be mapped.
        QCOMPARE(log.count(QStringLiteral("[INFO] ZeIndex Manager :: get_value_from_indexfile :: root moved — rewriting index")), 1);
        const QJsonObject rewritten = index_object(moved_index);
        // The rewrite stores the day as the reader was given it, here without a closing slash,
        // whereas generation adds one.
        QCOMPARE(rewritten.value("root_directory").toString(), moved_day);
        QCOMPARE(rewritten.value("last_modified").toString(), stored);
        QCOMPARE(rewritten.value("zevideo_files").toArray().first().toString(), lists.paths(0).first());

        // The next read finds nothing to change.
        const QByteArray bytes = read(moved_index);
        // Taken after the rewrite, so an unchanged inode and unchanged bytes show that the second
        // read wrote nothing.
        const quint64 inode = inode_of(moved_index);
        log.clear();
        Lists again;
        QVERIFY(read_lists(moved_day, again));
        QCOMPARE(again.paths(0), lists.paths(0));
        QVERIFY(!log.any_contains(QStringLiteral("root moved")));
        QCOMPARE(read(moved_index), bytes);
        QCOMPARE(inode_of(moved_index), inode);
    }

    // Relative entries are resolved against the day folder. The third one cleans up to
    // 101500/1_20240105_101500.zevideo, the same as the first; the empty one is dropped and the
    // duplicate kept, so three entries give two.
    void relativeAndEmptyEntries()
    {
        const RecordedMinute m = tree->add_placeholder_minute(1, at(10, 15));
        // Two of the five list keys are absent and "x" is no real fingerprint. The read must still
        // succeed: it does not compare the fingerprint.
        const QByteArray written = QJsonDocument(QJsonObject{
            {"root_directory", day + "/"},
            {"last_modified", "x"},
            {"zevideo_files", QJsonArray{"101500/1_20240105_101500.zevideo", "", "./101500/../101500/1_20240105_101500.zevideo"}},
            {"zeaudio_files", QJsonArray{m.audio}},
        }).toJson(QJsonDocument::Compact);
        write(index_path, written);
        LogCapture log;
        Lists lists;
        QVERIFY(read_lists(day, lists));
        QCOMPARE(lists.paths(0), (QStringList{m.video, m.video}));
        QCOMPARE(lists.paths(3), QStringList{m.audio});
        QCOMPARE(read(index_path), written);  // relative entries stay relative, nothing rewritten
    }

    // Each row places one bad entry in the list with the given number.
    void escapingEntryMakesTheIndexStale_data()
    {
        QTest::addColumn<QString>("entry");  // <root>, <day>, <base> replaced
        QTest::addColumn<int>("list");
        QTest::newRow("relative, up into another day") << "../2024-01-06/101500/1_20240106_101500.zevideo" << 0;
        // From the day folder, two steps up reach the base folder, so this names
        // outside/secret.jpg, which exists. The refusal cannot come from a missing file.
        QTest::newRow("relative, up out of the tree") << "../../outside/secret.jpg" << 1;
        QTest::newRow("absolute, another day of the root") << "<root>/2024-01-06/101500/1_20240106_101500.zevideo" << 0;
        QTest::newRow("absolute, foreign, no date") << "<base>/outside/secret.jpg" << 1;
        // If everything up to the date were simply swapped for the real day folder, the rest would
        // climb two levels to outside/secret.jpg. The check therefore has to look at the path
        // after mapping.
        QTest::newRow("absolute, dated, climbing out") << "/mnt/x/2024-01-05/../../outside/secret.jpg" << 2;
        QTest::newRow("drive-letter path") << "C:/Windows/secret.jpg" << 4;
        // The path itself lies in the day folder; what leads out is the target of the link, so
        // comparing path text is not enough.
        QTest::newRow("link to a file outside") << "<day>/101500/9_20240105_101500.zevideo" << 0;
        QTest::newRow("folder link leading outside") << "<day>/linked/8_20240105_101500.zevideo" << 0;
        QTest::newRow("dangling link") << "<day>/101500/7_20240105_101500.zeaudio" << 3;
    }

    void escapingEntryMakesTheIndexStale()
    {
        QFETCH(QString, entry);
        QFETCH(int, list);
        const RecordedMinute m = tree->add_placeholder_minute(1, at(10, 15));
        // Makes the recording of the following day real, so the rows naming it are refused for
        // leaving the day and not for a missing file.
        tree->add_placeholder_minute(1, QDateTime(kDay.addDays(1), QTime(10, 15)));
        const QString outside = base->filePath(QStringLiteral("outside"));
        write(outside + QStringLiteral("/secret.jpg"), "secret");
        // Video and seek index both have content, so a walk that followed the folder link would
        // list this recording.
        write(outside + QStringLiteral("/8_20240105_101500.zevideo"), "outside video");
        write(outside + QStringLiteral("/8_20240105_101500.zeseek"), "outside seek");
        write(outside + QStringLiteral("/9_20240105_101500.zevideo"), "outside video");
        QVERIFY(QFile::link(outside + QStringLiteral("/9_20240105_101500.zevideo"),
                            m.time_folder + QStringLiteral("/9_20240105_101500.zevideo")));
        // The seek index is an ordinary file in the day. Only the video beside it leads out, and
        // that must be enough to leave it out.
        write(m.time_folder + QStringLiteral("/9_20240105_101500.zeseek"), "seek inside");
        QVERIFY(QFile::link(outside, day + QStringLiteral("/linked")));
        QVERIFY(QFile::link(outside + QStringLiteral("/gone.zeaudio"), m.time_folder + QStringLiteral("/7_20240105_101500.zeaudio")));

        entry.replace(QLatin1String("<root>"), tree->root())
            .replace(QLatin1String("<day>"), day)
            .replace(QLatin1String("<base>"), base->path());
        QJsonObject index{{"root_directory", day + "/"}, {"last_modified", "x"}};
        for (int k = 0; k < 5; ++k) {
            QJsonArray a;
            // A good video comes first, so in the rows for list 0 the reader meets a valid entry
            // before the bad one and must still give up the whole index.
            if (k == 0)
                a.append(m.video);
            if (k == list)
                a.append(entry);
            index.insert(QLatin1String(kKeys[k]), a);
        }
        const QByteArray written = QJsonDocument(index).toJson(QJsonDocument::Compact);
        write(index_path, written);

        LogCapture log;
        Lists lists;
        // An entry placed in each list beforehand. After a failed read it must be the sole
        // content, which shows that nothing was cleared or partly filled in.
        const QFileInfo kept(QStringLiteral("/already/there"));
        for (QFileInfoList& l : lists.v)
            l.append(kept);
        QVERIFY(!read_lists(day, lists));
        for (const QFileInfoList& l : lists.v)
            QCOMPARE(l, QFileInfoList{kept});
        QCOMPARE(read(index_path), written);
        QVERIFY(log.any_contains(QStringLiteral("[WARN] ZeIndex Manager :: get_value_from_indexfile :: entry leads out of the day folder")));

        // Rebuilt, the index leaves out what leads out and reads again.
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));
        Lists rebuilt;
        QVERIFY(read_lists(day, rebuilt));
        QCOMPARE(rebuilt.paths(0), QStringList{m.video});
        QCOMPARE(rebuilt.paths(3), QStringList{m.audio});
    }

    void walkKeepsLinksInsideTheDay()
    {
        const RecordedMinute m = tree->add_placeholder_minute(1, at(10, 15));
        const RecordedMinute n = tree->add_placeholder_minute(2, at(10, 16));
        // A link to a minute of the same day stays, under its own name.
        QVERIFY(QFile::link(n.video, m.time_folder + QStringLiteral("/3_20240105_101500.zevideo")));
        // The seek index is looked for under the link's name in the link's folder, so the target's
        // own seek index in 101600 does not serve.
        write(m.time_folder + QStringLiteral("/3_20240105_101500.zeseek"), "seek");
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));
        Lists lists;
        QVERIFY(read_lists(day, lists));
        QCOMPARE(lists.paths(0),
                 (QStringList{m.video, m.time_folder + QStringLiteral("/3_20240105_101500.zevideo"), n.video}));
    }

    // An empty content means that no index file is made at all. The array row is valid JSON, but
    // the index must be an object, so it gets the same warning as broken JSON.
    void unusableIndex_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not JSON") << QByteArray("{\"zevideo_files\":[") << "[WARN] ZeIndex Manager :: get_value_from_indexfile :: invalid JSON: ";
        QTest::newRow("an array") << QByteArray("[\"/x.zevideo\"]") << "[WARN] ZeIndex Manager :: get_value_from_indexfile :: invalid JSON: ";
        QTest::newRow("no index") << QByteArray() << "[WARN] ZeIndex Manager :: get_value_from_indexfile :: failed to open index file: ";
    }

    void unusableIndex()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        tree->add_placeholder_minute(1, at(10, 15));
        if (!content.isEmpty())
            write(index_path, content);
        LogCapture log;
        Lists lists;
        const QFileInfo kept(QStringLiteral("/already/there"));
        // A failed read must leave this entry in place and add nothing to it.
        lists.v[0].append(kept);
        QVERIFY(!read_lists(day, lists));
        QCOMPARE(lists.v[0], QFileInfoList{kept});
        QVERIFY(lists.v[1].isEmpty());
        QVERIFY2(log.any_contains(warning), qPrintable(log.lines().join('\n')));
        ZeIndexManager manager;
        // An index that cannot be used gives an empty fingerprint, not an error.
        QCOMPARE(manager.get_zevideo_indexfile_lastmodified_hash(QFileInfo(day)), QString());
    }

    // For a file, the folder that holds it is judged. Only the shape of the name counts, so
    // 2024-13-45 passes although there is no month 13, while a time folder inside a day has no
    // index path of its own.
    void indexPathOfAFolder_data()
    {
        QTest::addColumn<QString>("folder");  // relative to the root
        QTest::addColumn<bool>("is_day");
        QTest::newRow("a day") << "2024-01-05" << true;
        QTest::newRow("a file of a day") << "2024-01-05/readme.txt" << true;
        QTest::newRow("date-shaped only") << "2024-13-45" << true;
        QTest::newRow("not a date") << "archives" << false;
        QTest::newRow("a time folder") << "2024-01-05/101500" << false;
    }

    void indexPathOfAFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, is_day);
        const QString path = tree->root() + QLatin1Char('/') + folder;
        if (folder.endsWith(QLatin1String(".txt")))
            write(path, "x");
        else
            QVERIFY(QDir().mkpath(path));
        // A day name has ten characters, so this cuts "2024-01-05/readme.txt" down to 2024-01-05.
        // For the rows that are not days the result goes unused.
        const QString day_name = folder.left(10);
        QCOMPARE(ZeIndexManager::get_zevideo_indexfile_path(QFileInfo(path)),
                 is_day ? tree->root() + "/.zeindex/" + day_name + "/zevideoindex.json" : QString());
        ZeIndexManager manager;
        // No row creates an index file, so the fingerprint is empty even where a path exists.
        QCOMPARE(manager.get_zevideo_indexfile_lastmodified_hash(QFileInfo(path)), QString());
    }

    // A link in place of the index or of a folder above it makes the generation fail. A link in
    // place of index.zenfo costs only the camera index, and the generation still succeeds.
    void plantedLinkLeavesItsTargetAlone_data()
    {
        QTest::addColumn<QString>("link");  // relative to the root
        QTest::addColumn<bool>("to_folder");
        QTest::addColumn<bool>("fails");
        QTest::newRow(".zeindex") << ".zeindex" << true << true;
        QTest::newRow(".zeindex/<day>") << ".zeindex/2024-01-05" << true << true;
        QTest::newRow("the day index file") << ".zeindex/2024-01-05/zevideoindex.json" << false << true;
        QTest::newRow("the day's index.zenfo") << "2024-01-05/index.zenfo" << false << false;
    }

    void plantedLinkLeavesItsTargetAlone()
    {
        QFETCH(QString, link);
        QFETCH(bool, to_folder);
        QFETCH(bool, fails);
        const RecordedMinute m = tree->add_placeholder_minute(1, at(10, 15));
        // Without a camera file there would be no camera index to write, and the index.zenfo row
        // would not reach the link.
        QVERIFY(RecordingTree::write_camera_file(m.time_folder + QStringLiteral("/1_camera.zenfo"), 1, QStringLiteral("Un")));
        const QString outside = base->filePath(QStringLiteral("outside"));
        write(outside + QStringLiteral("/zevideoindex.json"), "precious");
        // With .zeindex itself linked, the index path leads to this file; with the day folder
        // below it linked, it leads to the one above. Both exist, so writing through either link
        // would alter them.
        write(outside + QStringLiteral("/2024-01-05/zevideoindex.json"), "precious too");
        const QString at_path = tree->root() + QLatin1Char('/') + link;
        // Creates the folders above the link but not its own path, which must be free for
        // QFile::link.
        QVERIFY(QDir().mkpath(QFileInfo(at_path).absolutePath()));
        QVERIFY(QFile::link(to_folder ? outside : outside + QStringLiteral("/zevideoindex.json"), at_path));
        const QStringList before = everything_below(outside);

        LogCapture log;
        const Run run = generate(day);
        QCOMPARE(everything_below(outside), before);
        // The listing compares names and sizes; this also catches different content of equal
        // length.
        QCOMPARE(read(outside + QStringLiteral("/zevideoindex.json")), QByteArray("precious"));
        QVERIFY2(log.any_contains(QStringLiteral("write refused")), qPrintable(log.lines().join('\n')));
        if (fails)
            QCOMPARE(run.signals_seen, (QStringList{"error: Échec d'écriture de l'index pour " + day + "/", "finished"}));
        else
            QCOMPARE(run.signals_seen, (QStringList{"success", "finished"}));
    }

    // Reading through a linked index is allowed, writing through it is not. The read must succeed
    // with the mapped paths and log a warning, leaving the linked file with its old paths.
    void rewriteAfterAMoveThroughALink()
    {
        make_rich_day();
        QCOMPARE(generate(day).signals_seen, (QStringList{"success", "finished"}));
        // The index is kept elsewhere and linked in; then the tree moves.
        const QString outside = base->filePath(QStringLiteral("outside/zevideoindex.json"));
        write(outside, read(index_path));
        QVERIFY(QFile::remove(index_path));
        // The link holds an absolute target outside the root, so it still works after the tree is
        // renamed.
        QVERIFY(QFile::link(outside, index_path));
        const QString moved = base->filePath(QStringLiteral("elsewhere/")) + QFileInfo(tree->root()).fileName();
        QVERIFY(QDir().mkpath(base->filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QDir().rename(tree->root(), moved));
        const QByteArray precious = read(outside);

        LogCapture log;
        Lists lists;
        QVERIFY(read_lists(moved + QStringLiteral("/2024-01-05"), lists));
        QCOMPARE(lists.paths(0), expected[0].replaceInStrings(tree->root(), moved));
        QCOMPARE(read(outside), precious);
        QVERIFY(log.any_contains(QStringLiteral("[WARN] ZeIndex Manager :: get_value_from_indexfile :: cannot rewrite index: write refused")));
    }

    // Collects the .zenfo files of the time folders, whatever the case of the extension. The day's
    // own index.zenfo lies one level higher and must not be among them.
    void cameraFilesOfTheTimeFolders()
    {
        tree->add_placeholder_minute(1, at(10, 15));
        tree->add_placeholder_minute(2, at(10, 16));
        QVERIFY(RecordingTree::write_camera_file(tree->time_folder(at(10, 15)) + "/1_a.zenfo", 1, "A"));
        QVERIFY(RecordingTree::write_camera_file(tree->time_folder(at(10, 16)) + "/2_b.ZENFO", 2, "B"));
        QVERIFY(RecordingTree::write_camera_index(day + "/index.zenfo", {{1, "A"}}));
        ZeIndexManager manager;
        LogCapture log;
        QStringList names;
        for (const QFileInfo& f : manager.zenfo_with_multiple_directory(day))
            names.append(f.fileName());
        // Sorted so that the test does not depend on the order in which folders are visited.
        names.sort();
        QCOMPARE(names, (QStringList{"1_a.zenfo", "2_b.ZENFO"}));
        QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeIndex Manager :: zenfo with multiple directory :: dir list count :: 2")));
        // An empty path must give an empty list and not a walk of the current folder.
        QVERIFY(manager.zenfo_with_multiple_directory(QString()).isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_ZeIndexManager)
#include "tst_ZeIndexManager.moc"
