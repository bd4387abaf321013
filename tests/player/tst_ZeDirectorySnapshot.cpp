/*
 * Tests the folder fingerprint that twoPhase returns, a SHA-256 in hex, against an independent
 * Python script, and checks the cache file it leaves under .zeindex. Each test starts from a
 * freshly built day whose times are set back to 2024, so a later change moves a folder's time. The
 * usual path is one call to fill the cache, a change to the tree or to the cache bytes, then a
 * call on a new object, so that what carries over is the file on disk and not object state. The
 * list passed to twoPhase tells which folders were hashed again. parse_cache and make_cache mirror
 * the binary layout and must change together with it.
 */
#include "player/ZeDirectorySnapshot.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The literal names in the tests, such as 1_20240105_101500.zevideo and 2024-01-05, are spelled
// for this date. Changing it here means changing them too.
const QDate kDay(2024, 1, 5);
// A time well in the past: anything a test touches afterwards gets the current time, so the
// difference shows without waiting for the clock to advance.
const QDateTime kAged(QDate(2024, 1, 5), QTime(12, 0, 0));

// Builds a moment on kDay. For example at(10, 15) is 10:15:00, whose minute files lie in the time
// folder 101500.
QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kDay, QTime(h, m, s));
}

// Runs the script on the folder and returns its printed digest. On failure it returns a text
// holding the script's error output, which can never equal a 64-digit digest, so the comparison in
// the calling test fails and shows the cause.
QString python_fingerprint(const QString& folder)
{
    QString python = QStringLiteral("/usr/bin/python3");
    // The fixed path is tried first and the search path only when it is absent. If neither has an
    // interpreter, the start fails and the branch below reports it.
    if (!QFile::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QProcess p;
    p.start(python, {source_path(QStringLiteral("tests/player/fingerprint.py")), folder});
    // A process that did not start, ran longer than 60 seconds or exited with an error is a
    // failure. Standard output is read only after this check.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<script failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Returns void because QVERIFY2 expands to a plain return. Several tests write below folders that
// do not exist yet, such as .git/HEAD, so this relies on write_plain making the parents.
void write(const QString& path, const QByteArray& bytes)
{
    QVERIFY2(RecordingTree::write_plain(path, bytes), qPrintable(path));
}

QByteArray read(const QString& path)
{
    return RecordingTree::read_plain(path);
}

// Tells an untouched file from one rewritten in place, which changes the time, and from one
// replaced by a rename, which changes the inode.
struct FileId {
    quint64 inode = 0;
    qint64 mtime_ns = 0;
    bool operator==(const FileId& o) const { return inode == o.inode && mtime_ns == o.mtime_ns; }
};

FileId file_id(const QString& path)
{
    struct stat st;
    // A failed stat gives the zero FileId, and two of those compare equal. The comparison proves
    // something only for a file known to exist, so the test checks that first.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The cast
    // to 64 bits comes before the multiplication so that the product cannot overflow a narrower
    // type.
    return {quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One cached folder. The members stand in the order in which they are streamed, and one test fills
// the record by position, so reordering them touches both.
struct CacheRecord {
    // Absolute path of the folder, which is the lookup key. A cache therefore stops matching once
    // the tree is moved.
    QString path;
    // The raw digest of 32 bytes, not its hex text of 64 digits.
    QByteArray hash;
    // This time and the two counts below form the signature that decides whether the stored hash
    // is still believed.
    qint64 mtime = 0;
    qint32 files = 0;
    qint32 dirs = 0;
};

// What parse_cache could read. The entries are meaningful only when ok is true, since a failed
// read still leaves a partly filled record at the end of the list.
struct CacheFile {
    bool ok = false;
    quint32 magic = 0;
    quint32 version = 0;
    QList<CacheRecord> entries;
};

// Reads the layout without using the class under test, so a mistake made alike in its own saving
// and loading would still show here. It judges nothing but the stream status: magic and version
// are left to the caller.
CacheFile parse_cache(const QByteArray& bytes)
{
    CacheFile c;
    QDataStream in(bytes);
    // make_cache sets the same stream version. It fixes how strings and byte arrays are encoded,
    // so the bytes do not depend on the Qt release the test is built with.
    in.setVersion(19);
    quint32 count = 0;
    in >> c.magic >> c.version >> count;
    // The status test ends the loop at the first read past the end. Without it a damaged count
    // could ask for billions of empty records.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        CacheRecord r;
        in >> r.path >> r.hash >> r.mtime >> r.files >> r.dirs;
        c.entries.append(r);
    }
    c.ok = in.status() == QDataStream::Ok;
    return c;
}

// Writes a cache the way parse_cache reads it, with any magic and version. The default of -1 for
// declared stores the true number of entries; zero or more stores that number instead, so the
// header can lie about what follows.
QByteArray make_cache(quint32 magic, quint32 version, const QList<CacheRecord>& entries, qint64 declared = -1)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(19);
    out << magic << version << quint32(declared >= 0 ? declared : entries.size());
    for (const CacheRecord& r : entries)
        out << r.path << r.hash << r.mtime << r.files << r.dirs;
    return bytes;
}

// Each value has a row in changes_data and a case in changes. The switch has no default branch, so
// a compiler that warns about unhandled values can point out a forgotten one.
enum class Change {
    AddMinuteInTimeFolder,
    RemoveMinuteInTimeFolder,
    RenameMinuteInTimeFolder,
    AddFileToTop,
    RemoveTimeFolder,
    AddSubfolderInTimeFolder,
    AddJsonInTimeFolder,
    AddIndexZenfoToTop,
    AddMixedCaseZenfoDeep,
    AddGitFolderToTop,
    AddCapitalGitFolderToTop,
    AddLinkInTimeFolder,
};

} // namespace

class tst_ZeDirectorySnapshot : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> base;
    // Works inside base, so its files vanish when base is destroyed.
    std::unique_ptr<RecordingTree> tree;
    // Absolute path of the folder for kDay. Cache keys are compared with it as text, so it must
    // have the same form as the keys.
    QString day;

    // Two time folders of two cameras with everything a day holds, aged so
    // that any later change shows in whole seconds.
    void make_day()
    {
        base = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/snap-XXXXXX"));
        tree = std::make_unique<RecordingTree>(base->path());
        day = tree->day_folder(kDay);
        // Both cameras share 10:15 and therefore folder 101500, while the 10:16 minute makes
        // 101600. Two time folders are needed to show that a change in one leaves the other's
        // cached hash in use.
        tree->add_placeholder_minute(1, at(10, 15));
        tree->add_placeholder_minute(2, at(10, 15));
        tree->add_placeholder_minute(1, at(10, 16), false);
        tree->add_alarm_picture(1, 7, at(10, 15, 30));
        tree->add_preview(1, at(10, 15, 10));
        tree->add_tag(2, at(10, 15, 40));
        // The .zenfo and .JSON files are names the fingerprint passes over. Having them in the day
        // from the start makes every comparison with the script cover that rule too.
        QVERIFY(RecordingTree::write_camera_file(day + QStringLiteral("/1_camera.zenfo"), 1, QStringLiteral("Entrée")));
        QVERIFY(RecordingTree::write_camera_index(day + QStringLiteral("/index.zenfo"), {{1, QStringLiteral("Entrée")}}));
        write(day + QStringLiteral("/101500/notes.JSON"), "{}");
        // A file without content and, next, a name with non-ASCII letters, so that both
        // computations must treat these alike.
        write(day + QStringLiteral("/101500/empty.dat"), QByteArray());
        write(day + QStringLiteral("/101600/Été 2024.txt"), "unicode name");
        // Made by an earlier fingerprint: its creation would change the day's time.
        QVERIFY(QDir().mkpath(day + QStringLiteral("/.zeindex")));
        // This has to be the last step, because each file made above moves the time of the folder
        // holding it.
        QVERIFY(RecordingTree::set_times(tree->root(), kAged));
    }

    QString cache_path() const { return day + QStringLiteral("/.zeindex/zeindex_cache.v1.bin"); }

private slots:
    // Qt Test calls init before each test function and again for each data row, so no row sees the
    // cache or the changes of another.
    void init() { make_day(); }

    void matchesAnIndependentComputationAndStaysPut()
    {
        // Starts without the cache folder, so the first call has to create it and the file in it.
        QVERIFY(QDir(day + QStringLiteral("/.zeindex")).removeRecursively());
        LogCapture log;
        // The list is filled beforehand to show that twoPhase replaces its content instead of
        // appending.
        QStringList verified{QStringLiteral("stale")};
        ZeDirectorySnapshot first;
        const QString fp = first.twoPhase(day, &verified);
        QCOMPARE(fp.size(), 64);
        QCOMPARE(fp, python_fingerprint(day));
        QCOMPARE(verified, QStringList{day});
        QVERIFY(log.lines_starting(QStringLiteral("[WARN] ZeDirectorySnapshot")).isEmpty());
        QVERIFY(QFile::exists(cache_path()));

        // A second user with nothing changed: same text, nothing re-hashed,
        // the cache neither rewritten nor replaced.
        QVERIFY(RecordingTree::set_times(cache_path(), kAged));
        // Taken after the cache file was aged, so even a rewrite with identical bytes would show
        // as a newer time.
        const FileId before = file_id(cache_path());
        const QByteArray bytes = read(cache_path());
        ZeDirectorySnapshot second;
        // The trailing slash must be normalised away. Otherwise the keys would not match and the
        // day would be hashed again.
        QCOMPARE(second.twoPhase(day + QStringLiteral("/"), &verified), fp);
        QVERIFY(verified.isEmpty());
        QVERIFY(file_id(cache_path()) == before);
        QCOMPARE(read(cache_path()), bytes);

        // The cache holds every hashed folder of the day, with 32-byte digests.
        const CacheFile cache = parse_cache(bytes);
        QVERIFY(cache.ok);
        QCOMPARE(cache.magic, 0x5A454944u);
        QCOMPARE(cache.version, 1u);
        // The keys are sorted before comparing because the order of entries in the cache is not
        // part of what is promised. The .zeindex folder must not be among them.
        QStringList keys;
        for (const CacheRecord& r : cache.entries) {
            keys.append(r.path);
            QCOMPARE(r.hash.size(), 32);
        }
        keys.sort();
        QCOMPARE(keys, (QStringList{day, day + QStringLiteral("/101500"), day + QStringLiteral("/101600")}));
        // The entry for the day itself holds the returned fingerprint: 32 raw bytes against the
        // same value as 64 hex digits.
        for (const CacheRecord& r : cache.entries)
            if (r.path == day)
                QCOMPARE(r.hash.toHex(), fp.toLatin1());
    }

    void changes_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("fingerprint_changes");
        // Names the folder whose own content changed. Its parents are not listed, even though the
        // day's fingerprint may change with it.
        QTest::addColumn<QString>("verified");  // relative to the day, "." for the day

        QTest::newRow("minute added to a time folder") << Change::AddMinuteInTimeFolder << true << "101500";
        QTest::newRow("minute removed from a time folder") << Change::RemoveMinuteInTimeFolder << true << "101500";
        QTest::newRow("minute renamed in a time folder") << Change::RenameMinuteInTimeFolder << true << "101600";
        QTest::newRow("file added to the day") << Change::AddFileToTop << true << ".";
        QTest::newRow("time folder removed") << Change::RemoveTimeFolder << true << ".";
        // Expects 101500 and not the new 101500/cam9: the list names the known folder whose
        // signature moved, not what was found below it.
        QTest::newRow("folder made inside a time folder") << Change::AddSubfolderInTimeFolder << true << "101500";
        // An ignored name still moves the folder's time, so the folder is hashed again and then
        // gives the same result. The rows with false in the second column rest on this difference.
        QTest::newRow(".JSON added to a time folder") << Change::AddJsonInTimeFolder << false << "101500";
        QTest::newRow("index.zenfo made in the day") << Change::AddIndexZenfoToTop << false << ".";
        QTest::newRow(".ZeNfO added deep down") << Change::AddMixedCaseZenfoDeep << false << "101600/sub";
        QTest::newRow(".git made in the day") << Change::AddGitFolderToTop << false << ".";
        // Names with a leading dot are hidden entries here, which are never listed.
        QTest::newRow(".GIT made in the day") << Change::AddCapitalGitFolderToTop << false << ".";
        // Links are left out of the fingerprint, though making one still changes the time of
        // 101500.
        QTest::newRow("link added to a time folder") << Change::AddLinkInTimeFolder << false << "101500";
    }

    void changes()
    {
        QFETCH(Change, change);
        QFETCH(bool, fingerprint_changes);
        QFETCH(QString, verified);

        // The folder sub must exist before the first fingerprint, so that the later change is one
        // file in a known folder. Making it moved the time of 101600, hence the second ageing.
        if (change == Change::AddMixedCaseZenfoDeep) {
            write(day + QStringLiteral("/101600/sub/keep.bin"), "kept");
            QVERIFY(RecordingTree::set_times(tree->root(), kAged));
        }
        // Fills the cache that the second object starts from. Comparing with the script here makes
        // sure that the starting value is right before anything is changed.
        ZeDirectorySnapshot first;
        const QString before = first.twoPhase(day);
        QCOMPARE(before, python_fingerprint(day));

        const QString t1 = day + QStringLiteral("/101500");
        const QString t2 = day + QStringLiteral("/101600");
        switch (change) {
        case Change::AddMinuteInTimeFolder:
            tree->add_placeholder_minute(3, at(10, 15));
            break;
        case Change::RemoveMinuteInTimeFolder:
            QVERIFY(QFile::remove(t1 + QStringLiteral("/2_20240105_101500.zeaudio")));
            break;
        case Change::RenameMinuteInTimeFolder:
            QVERIFY(QFile::rename(t2 + QStringLiteral("/1_20240105_101600.zevideo"),
                                  t2 + QStringLiteral("/4_20240105_101600.zevideo")));
            break;
        case Change::AddFileToTop:
            write(day + QStringLiteral("/readme.txt"), "x");
            break;
        case Change::RemoveTimeFolder:
            QVERIFY(QDir(t2).removeRecursively());
            break;
        case Change::AddSubfolderInTimeFolder:
            write(t1 + QStringLiteral("/cam9/9_20240105_101500.zevideo"), "v");
            break;
        case Change::AddJsonInTimeFolder:
            write(t1 + QStringLiteral("/Other.JSON"), "{}");
            break;
        case Change::AddIndexZenfoToTop:
            // The day already has an index.zenfo, so it is removed first to make the later write a
            // real addition. The day is aged again because the removal moved its time.
            QVERIFY(QFile::remove(day + QStringLiteral("/index.zenfo")));
            QVERIFY(RecordingTree::set_times(day, kAged));
            {
                // Shows that the removal left the fingerprint as it was. It also brings the cache
                // up to date, so the write that follows is the only change the second object
                // meets.
                ZeDirectorySnapshot again;
                QCOMPARE(again.twoPhase(day), before);
            }
            write(day + QStringLiteral("/index.zenfo"), "new");
            break;
        case Change::AddMixedCaseZenfoDeep:
            write(t2 + QStringLiteral("/sub/Cam.ZeNfO"), "x");
            break;
        case Change::AddGitFolderToTop:
            write(day + QStringLiteral("/.git/HEAD"), "ref");
            break;
        case Change::AddCapitalGitFolderToTop:
            write(day + QStringLiteral("/.GIT/HEAD"), "ref");
            break;
        case Change::AddLinkInTimeFolder:
            QVERIFY(QFile::link(t1 + QStringLiteral("/1_20240105_101500.zevideo"), t1 + QStringLiteral("/link.zevideo")));
            break;
        }

        LogCapture log;
        // Created, like the log capture, after the change, so that both describe the second call
        // alone.
        QStringList deep;
        ZeDirectorySnapshot second;
        const QString after = second.twoPhase(day, &deep);
        QCOMPARE(after, python_fingerprint(day));
        QCOMPARE(after != before, fingerprint_changes);
        // The clean-up turns the day followed by "/." into the day itself, while "101600/sub"
        // stays a path below it.
        QCOMPARE(deep, QStringList{QDir::cleanPath(day + QLatin1Char('/') + verified)});
        QVERIFY(log.lines_starting(QStringLiteral("[WARN]")).isEmpty());

        // What was re-hashed went into the cache: the next call rests on it.
        ZeDirectorySnapshot third;
        QCOMPARE(third.twoPhase(day, &deep), after);
        QVERIFY(deep.isEmpty());
    }

    void brokenCache_data()
    {
        // Selects the damage done in brokenCache. The magic, version and count take 12 bytes; a
        // file that ends within them counts as a bad header, and later damage counts as corrupt.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("warning");

        const QString header = QStringLiteral("[WARN] ZeDirectorySnapshot :: loadCache :: invalid header/version");
        const QString corrupt = QStringLiteral("[WARN] ZeDirectorySnapshot :: loadCache :: truncated/corrupt");
        QTest::newRow("other magic") << "magic" << header;
        QTest::newRow("other version") << "version" << header;
        QTest::newRow("cut inside the header") << "short header" << header;
        QTest::newRow("cut inside an entry") << "truncated" << corrupt;
        QTest::newRow("count past the end") << "count" << corrupt;
        QTest::newRow("digest of 16 bytes") << "short hash" << corrupt;
        QTest::newRow("folder outside the day") << "outside" << corrupt;
        QTest::newRow("empty file") << "empty" << header;
        // A count of zero is a valid cache without entries, so no warning is expected. The day is
        // hashed again only because nothing is stored for it.
        QTest::newRow("no entry, trailing bytes") << "zero" << QString();
    }

    void brokenCache()
    {
        QFETCH(QString, kind);
        QFETCH(QString, warning);

        ZeDirectorySnapshot first;
        const QString fp = first.twoPhase(day);
        const CacheFile good = parse_cache(read(cache_path()));
        QVERIFY(good.ok);
        // The real entries are the base for the damage, so each case differs from a good cache in
        // one point only.
        QList<CacheRecord> entries = good.entries;

        QByteArray bytes;
        // For the kind "empty" no branch applies and bytes stays empty. In "short header" 6 bytes
        // keep the magic and half of the version; in "truncated" the last entry loses 3 of the 4
        // bytes of its dirs field.
        if (kind == QLatin1String("magic"))
            bytes = make_cache(0x5A454945, 1, entries);
        else if (kind == QLatin1String("version"))
            bytes = make_cache(0x5A454944, 2, entries);
        else if (kind == QLatin1String("short header"))
            bytes = make_cache(0x5A454944, 1, entries).left(6);
        else if (kind == QLatin1String("truncated"))
            bytes = make_cache(0x5A454944, 1, entries).chopped(3);
        else if (kind == QLatin1String("count"))
            bytes = make_cache(0x5A454944, 1, entries, entries.size() + 2);
        else if (kind == QLatin1String("short hash")) {
            // Index 1 exists because the day gives three entries. The other entries stay valid,
            // yet the whole cache has to be rejected.
            entries[1].hash = entries[1].hash.left(16);
            bytes = make_cache(0x5A454944, 1, entries);
        } else if (kind == QLatin1String("outside")) {
            // The path lies beside the tree, under base but not under the day. The digest has its
            // proper 32 bytes, so the path alone is the reason for the rejection.
            entries.append({QDir(base->path()).filePath(QStringLiteral("elsewhere")), QByteArray(32, 'x'), 1, 0, 0});
            bytes = make_cache(0x5A454944, 1, entries);
        } else if (kind == QLatin1String("zero")) {
            bytes = make_cache(0x5A454944, 1, {}) + QByteArray("trailing bytes that are ignored");
        }
        write(cache_path(), bytes);

        LogCapture log;
        QStringList deep;
        ZeDirectorySnapshot second;
        QCOMPARE(second.twoPhase(day, &deep), fp);
        // Only the day is listed, because with no usable entry the work starts at the top. One bad
        // entry thus costs the whole cache and not just its own folder.
        QCOMPARE(deep, QStringList{day});
        const QStringList warnings = log.lines_starting(QStringLiteral("[WARN]"));
        if (warning.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        } else {
            // The lists must be equal: first the loader's reason, then the notice from twoPhase,
            // and no further warning.
            QCOMPARE(warnings, (QStringList{warning, QStringLiteral("[WARN] ZeDirectorySnapshot :: twoPhase :: cache load failed (will rebuild)")}));
        }

        // Written back whole and valid, and trusted on the next call.
        const CacheFile rewritten = parse_cache(read(cache_path()));
        QVERIFY(rewritten.ok);
        QCOMPARE(rewritten.magic, 0x5A454944u);
        // The same number of entries as before the damage: the foreign entry is gone and none of
        // the real ones is lost.
        QCOMPARE(rewritten.entries.size(), good.entries.size());
        for (const CacheRecord& r : rewritten.entries) {
            QCOMPARE(r.hash.size(), 32);
            QVERIFY(r.path.startsWith(day));
        }
        log.clear();
        ZeDirectorySnapshot third;
        QCOMPARE(third.twoPhase(day, &deep), fp);
        QVERIFY(deep.isEmpty());
        QVERIFY(log.lines_starting(QStringLiteral("[WARN]")).isEmpty());
    }

    void laterEntryOfTheSamePathWins_data()
    {
        QTest::addColumn<bool>("forged_last");
        QTest::newRow("forged entry first") << false;
        QTest::newRow("forged entry last") << true;
    }

    void laterEntryOfTheSamePathWins()
    {
        QFETCH(bool, forged_last);
        ZeDirectorySnapshot first;
        const QString fp = first.twoPhase(day);
        QList<CacheRecord> entries = parse_cache(read(cache_path())).entries;
        CacheRecord forged;
        // Copies the record of the day with its time and counts, so that the forged entry passes
        // the signature test and only its hash is false.
        for (const CacheRecord& r : std::as_const(entries))
            if (r.path == day)
                forged = r;
        forged.hash = QByteArray(32, '\x11');
        if (forged_last)
            entries.append(forged);
        else
            entries.prepend(forged);
        write(cache_path(), make_cache(0x5A454944, 1, entries));

        // The signature still matches, so the entry read last is believed.
        ZeDirectorySnapshot second;
        // Each byte 0x11 prints as "11", so 32 of them give a text of 64 ones. In the other row
        // the true entry is read last and the true fingerprint comes back.
        QCOMPARE(second.twoPhase(day), forged_last ? QString(64, QLatin1Char('1')) : fp);
    }

    void missingFolderGivesNothingAndMakesNothing_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing day") << "2024-01-09";
        QTest::newRow("missing folder below a missing one") << "2024-01-09/101500";
        // An existing path that is not a folder gets the same answer and the same message as a
        // missing one.
        QTest::newRow("a file") << "2024-01-05/101500/1_20240105_101500.zevideo";
    }

    void missingFolderGivesNothingAndMakesNothing()
    {
        QFETCH(QString, relative);
        const QString folder = QDir(tree->root()).filePath(relative);
        // Hidden entries are included so that a stray .zeindex in the root would be noticed as
        // well.
        const QStringList root_before = QDir(tree->root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        LogCapture log;
        QStringList deep{QStringLiteral("untouched")};
        ZeDirectorySnapshot snapshot;
        QCOMPARE(snapshot.twoPhase(folder, &deep), QString());
        // The early return leaves the caller's list alone, unlike a successful call, which
        // replaces it. An empty result is therefore the sign to go by, not the list.
        QCOMPARE(deep, QStringList{QStringLiteral("untouched")});
        QVERIFY(log.contains_line(QStringLiteral("[WARNING] ZeDirectorySnapshot :: twoPhase :: Directory does not exist: ") + folder));
        QCOMPARE(QDir(tree->root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), root_before);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.zeindex")));
    }

    void emptyFolderIsTheDigestOfNothing()
    {
        const QString empty = QDir(base->path()).filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        ZeDirectorySnapshot snapshot;
        // A folder without entries feeds no bytes to the hash, so the result is the SHA-256 of
        // empty input and not an empty string.
        QCOMPARE(snapshot.twoPhase(empty),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex()));
        // Written out as a literal, so that the script is held to a fixed value and not to Qt's
        // own computation.
        QCOMPARE(python_fingerprint(empty), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void movedTreeKeepsItsFingerprint()
    {
        ZeDirectorySnapshot first;
        const QString fp = first.twoPhase(day);
        const QString moved_base = QDir(base->path()).filePath(QStringLiteral("other disk"));
        QVERIFY(QDir().mkpath(moved_base));
        // The root keeps its name below the new parent, so just the leading part of the path
        // differs.
        const QString moved_root = QDir(moved_base).filePath(QFileInfo(tree->root()).fileName());
        // The cache moves along with the tree, and the time of the day folder is not touched by
        // renaming its parent. Only the absolute keys can make the old entries unusable.
        QVERIFY(QDir().rename(tree->root(), moved_root));
        const QString moved_day = QDir(moved_root).filePath(QStringLiteral("2024-01-05"));

        // Keys are absolute: none fits the moved day, which is hashed again.
        QStringList deep;
        ZeDirectorySnapshot second;
        QCOMPARE(second.twoPhase(moved_day, &deep), fp);
        QCOMPARE(deep, QStringList{moved_day});
        // Entries under the old path must be dropped when the cache is saved again, not carried
        // along beside the new ones.
        for (const CacheRecord& r : parse_cache(read(moved_day + QStringLiteral("/.zeindex/zeindex_cache.v1.bin"))).entries)
            QVERIFY2(r.path.startsWith(moved_day), qPrintable(r.path));
    }

    void saveThatFailsKeepsTheResult_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("warning");
        QTest::newRow("folder in the cache file's place") << ".zeindex/zeindex_cache.v1.bin/x"
                                                          << "[WARN] ZeDirectorySnapshot :: saveCache :: open failed: ";
        QTest::newRow("file in the cache folder's place") << ".zeindex"
                                                          << "[WARN] ZeDirectorySnapshot :: saveCache :: open failed: ";
    }

    void saveThatFailsKeepsTheResult()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, warning);
        // Computed before the cache folder is replaced. What then stands in the way must not enter
        // the fingerprint.
        const QString expected = python_fingerprint(day);
        QVERIFY(QDir(day + QStringLiteral("/.zeindex")).removeRecursively());
        // For the first row mkpath makes a folder named like the cache file, with a folder x
        // inside it. For the second a plain file takes the name .zeindex, so nothing can be
        // created below it.
        if (blocker.endsWith(QLatin1String("/x")))
            QVERIFY(QDir().mkpath(day + QLatin1Char('/') + blocker));
        else
            write(day + QLatin1Char('/') + blocker, "in the way");
        QVERIFY(RecordingTree::set_times(day, kAged));

        LogCapture log;
        ZeDirectorySnapshot snapshot;
        QCOMPARE(snapshot.twoPhase(day), expected);
        // (A folder in the file's place also fails to load, and says so first.)
        const QStringList warnings = log.lines_starting(QStringLiteral("[WARN]"));
        QVERIFY2(warnings.size() >= 2, qPrintable(warnings.join('\n')));
        // Counted from the end, because the first row puts load warnings in front. The last two
        // lines must be the failed open and then the notice from twoPhase.
        QVERIFY2(warnings.at(warnings.size() - 2).startsWith(warning), qPrintable(warnings.join('\n')));
        QCOMPARE(warnings.last(), QStringLiteral("[WARN] ZeDirectorySnapshot :: twoPhase :: cache save failed"));
    }

    void plantedLinkLeavesItsTargetAlone_data()
    {
        QTest::addColumn<bool>("folder_link");
        QTest::newRow("cache file linked out") << false;
        QTest::newRow(".zeindex linked out") << true;
    }

    void plantedLinkLeavesItsTargetAlone()
    {
        QFETCH(bool, folder_link);
        const QString outside = QDir(base->path()).filePath(QStringLiteral("outside"));
        // Not a valid cache, so the test also shows that the result does not depend on what the
        // link leads to.
        const QByteArray precious = "somebody else's file";
        write(outside + QStringLiteral("/zeindex_cache.v1.bin"), precious);
        const QString expected = python_fingerprint(day);
        QVERIFY(QDir(day + QStringLiteral("/.zeindex")).removeRecursively());
        // The outside file bears the cache file's name, so in both rows following the link would
        // end at the same file.
        if (folder_link) {
            QVERIFY(QFile::link(outside, day + QStringLiteral("/.zeindex")));
        } else {
            QVERIFY(QDir().mkpath(day + QStringLiteral("/.zeindex")));
            QVERIFY(QFile::link(outside + QStringLiteral("/zeindex_cache.v1.bin"), cache_path()));
        }
        QVERIFY(RecordingTree::set_times(day, kAged));

        LogCapture log;
        ZeDirectorySnapshot snapshot;
        QCOMPARE(snapshot.twoPhase(day), expected);
        QCOMPARE(read(outside + QStringLiteral("/zeindex_cache.v1.bin")), precious);
        // The file's unchanged content is not enough: a temporary file left beside it would also
        // mean that something was written through the folder link.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("zeindex_cache.v1.bin")});
        QVERIFY(log.any_contains(QStringLiteral("[WARN] ZeDirectorySnapshot :: saveCache :: open failed: write refused")));
        QVERIFY(log.contains_line(QStringLiteral("[WARN] ZeDirectorySnapshot :: twoPhase :: cache save failed")));
    }
};

// A core application without a display is enough here. The .moc include after it is needed because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ZeDirectorySnapshot)
#include "tst_ZeDirectorySnapshot.moc"
