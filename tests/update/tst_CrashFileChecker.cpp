/*
 * Runs CrashFileChecker against a crash database built afresh on disk for each test, and compares
 * the files left with the files expected. init() resets the fixture and makes a folder outside the
 * database, lay_out() fills both, check_crash_files() does its scan, and files_now() lists what
 * remains as a set of relative names. Open dialogs are then looked up among the application's
 * top-level widgets. ShowWatcher takes the same listing at the moment a dialog shows, which proves
 * that the deletions come first. cleanup() has to see the dialogs gone, or the next test would
 * count them.
 */
#include "CrashFixture.h"

#include "support/LogCapture.h"
#include "update/ReporterWidget.h"

#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>

using namespace crash_fixture;

// The start-up check of the crash database: which dump is offered, what is
// deleted before the dialog shows, what is never touched ("new/", links
// out of the database), the removable-devices-only mode, and the sidecar rule.
class tst_CrashFileChecker : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void offersTheNewestAndClearsTheRest_data();
    void offersTheNewestAndClearsTheRest();
    void removableDevicesOnlyDeletesSilently();
    void nothingToOffer_data();
    void nothingToOffer();
    void homeFolderNamedNewIsNoDumpFolder();
    void aSecondWindowOffersTheSameDump();
    void removeMetaFile_data();
    void removeMetaFile();

private:
    // Every file below the database and the outside folder, relative names.
    QSet<QString> files_now() const;
    // Places the dumps "relative:minutes" (minutes after a base time) and the links out.
    bool lay_out(const QStringList& dumps);

    // Remade by init() for each test and each data row; replacing the pointer deletes the previous
    // folder with its files.
    std::unique_ptr<QTemporaryDir> outside;
};

namespace {
// Minutes in the layouts count from here: "b/y.dmp:30" gets 09:30, and the outside dump, ten days
// on, gets 24 March 09:00.
const QDateTime kBase(QDate(2025, 3, 14), QTime(9, 0, 0));

// Hidden dialogs count too, so an empty list means they are destroyed and not merely closed. The
// list is a copy, which lets cleanup() close widgets while walking it.
QList<ReporterWidget*> open_dialogs()
{
    QList<ReporterWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<ReporterWidget*>(w))
            out << r;
    }
    return out;
}

// The files as they are when a report dialog first shows.
class ShowWatcher : public QObject
{
public:
    // Must be set before the filter is installed: calling an empty std::function throws.
    std::function<QSet<QString>()> snapshot;
    QList<QSet<QString>> seen;

protected:
    // Installed on qApp, the filter sees events before their receivers do, for objects of every
    // kind, hence the cast. Returning false lets the show event go on as usual.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<ReporterWidget*>(o))
            seen << snapshot();
        return false;
    }
};
} // namespace

void tst_CrashFileChecker::init()
{
    reset();
    outside = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/outside-XXXXXX"));
    QVERIFY(outside->isValid());
}

void tst_CrashFileChecker::cleanup()
{
    for (ReporterWidget* w : open_dialogs())
        w->close();
    // Runs the event loop while waiting, since deferred deletions are carried out there.
    QTRY_VERIFY(open_dialogs().isEmpty());
    reset();
}

QSet<QString> tst_CrashFileChecker::files_now() const
{
    QSet<QString> out;
    for (const QString& root : {database(), outside->path()}) {
        const QString tag = root == database() ? QString() : QStringLiteral("outside:");
        // Without FollowSymlinks the iterator does not go down into "link", so the outside files
        // appear once, under their own root and prefix.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A link to a file passes the Files filter, so "l.dmp" has to be left out here.
            if (!QFileInfo(path).isSymLink())
                out << tag + QDir(root).relativeFilePath(path);
        }
    }
    return out;
}

bool tst_CrashFileChecker::lay_out(const QStringList& dumps)
{
    for (const QString& d : dumps) {
        const QString name = d.section(QLatin1Char(':'), 0, 0);
        const int minutes = d.section(QLatin1Char(':'), 1).toInt();
        if (place_dump(name, kBase.addSecs(60 * minutes)).isEmpty())
            return false;
    }
    // Newer than everything, but outside: a linked folder and a linked file.
    const QString far = outside->path() + QStringLiteral("/o.dmp");
    // QFile::link() makes no folders, so the database must already exist, even for an empty dump
    // list. With its ten-day lead, the outside dump would win if the scan followed either link.
    return write(far, "outside") && write(outside->path() + QStringLiteral("/o.meta"), "outside")
        && set_time(far, kBase.addDays(10))
        && QFile::link(outside->path(), database() + QStringLiteral("/link"))
        && QFile::link(far, database() + QStringLiteral("/l.dmp"));
}

void tst_CrashFileChecker::offersTheNewestAndClearsTheRest_data()
{
    QTest::addColumn<QStringList>("dumps");   // "relative:minutes"
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("kept");     // besides the offered dump, its .meta and the outside files

    // new/w.dmp at 90 minutes is the newest but is skipped, so b/y.dmp at 30 wins over z.dmp at 20
    // and a/x.dmp at 10.
    const QStringList usual = {"a/x.dmp:10", "b/y.dmp:30", "z.dmp:20", "new/w.dmp:90", "NEW/v.dmp:5"};
    QTest::newRow("newest in a subfolder, new/ untouched, NEW/ cleared")
        << usual << "b/y.dmp" << QStringList{"new/w.dmp", "new/w.meta"};
    QTest::newRow("top-level dump found and newest")
        << QStringList{"a/x.dmp:10", "z.dmp:40"} << "z.dmp" << QStringList{};
    QTest::newRow("NEW/ is an ordinary folder")
        << QStringList{"a/x.dmp:10", "NEW/v.dmp:50", "new/w.dmp:90"} << "NEW/v.dmp"
        << QStringList{"new/w.dmp", "new/w.meta"};
    // Both are stamped 09:30. b/y.dmp is placed first, so the order of creation cannot be what
    // picks a/x.dmp.
    QTest::newRow("same time: the first listed")
        << QStringList{"b/y.dmp:30", "a/x.dmp:30", "c/q.dmp:20"} << "a/x.dmp" << QStringList{};
    QTest::newRow("extension in capitals")
        << QStringList{"a/x.dmp:10", "c/u.DMP:60"} << "c/u.DMP" << QStringList{};
    QTest::newRow("deep folder, new/ below a subfolder")
        << QStringList{"d/e/f/g.dmp:70", "d/new/h.dmp:95", "a/x.dmp:10"} << "d/e/f/g.dmp"
        << QStringList{"d/new/h.dmp", "d/new/h.meta"};
}

void tst_CrashFileChecker::offersTheNewestAndClearsTheRest()
{
    QFETCH(QStringList, dumps);
    QFETCH(QString, offered);
    QFETCH(QStringList, kept);
    QVERIFY(lay_out(dumps));

    ShowWatcher watcher;
    watcher.snapshot = [this] { return files_now(); };
    qApp->installEventFilter(&watcher);
    LogCapture log;
    // The dialog has to show within this call, because the filter is removed right after it.
    CrashFileChecker::check_crash_files();
    qApp->removeEventFilter(&watcher);

    // For the first row this comes to six names: the dump and .meta under new/, the offered pair
    // under b/, and the two outside files.
    QSet<QString> expected(kept.begin(), kept.end());
    expected << offered << meta_of(offered) << QStringLiteral("outside:o.dmp") << QStringLiteral("outside:o.meta");
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen.first(), expected);  // the others were gone before the dialog showed
    QCOMPARE(files_now(), expected);
    QVERIFY(QFileInfo(database() + QStringLiteral("/link")).isSymLink());

    const QList<ReporterWidget*> dialogs = open_dialogs();
    QCOMPARE(dialogs.size(), 1);
    const QString path = database() + QLatin1Char('/') + offered;
    QCOMPARE(dialogs.first()->dump_path(), path);
    QVERIFY(!dialogs.first()->is_log_sending());
    QVERIFY(dialogs.first()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // value(0) gives an empty string when nothing was logged, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(log.lines().value(0), QStringLiteral("[INFO] Crash File checker :: directory + ") + database());
}

void tst_CrashFileChecker::removableDevicesOnlyDeletesSilently()
{
    QVERIFY(lay_out({"a/x.dmp:10", "b/y.dmp:30", "z.dmp:20", "new/w.dmp:90", "NEW/v.dmp:5"}));
    Http_singleton::instance()->set_display_only_usb_device(true);
    LogCapture log;
    CrashFileChecker::check_crash_files();
    // Gives a dialog queued for later the chance to appear before the test says there is none.
    QCoreApplication::processEvents();
    QVERIFY(open_dialogs().isEmpty());
    // b/y.dmp, the one offered in the normal mode, is deleted here as well.
    QCOMPARE(files_now(), QSet<QString>({"new/w.dmp", "new/w.meta", "outside:o.dmp", "outside:o.meta"}));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("[INFO] Crash File checker :: directory + ") + database()});
}

void tst_CrashFileChecker::nothingToOffer_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("no database folder") << "none";
    QTest::newRow("empty database") << "empty";
    QTest::newRow("only dumps being written") << "new";
    QTest::newRow("no dump, other files") << "others";
    QTest::newRow("only links out") << "links";
}

void tst_CrashFileChecker::nothingToOffer()
{
    QFETCH(QString, layout);
    if (layout == QLatin1String("none"))
        QVERIFY(QDir(database()).removeRecursively());
    if (layout == QLatin1String("new"))
        QVERIFY(!place_dump(QStringLiteral("new/w.dmp"), kBase).isEmpty());
    if (layout == QLatin1String("others")) {
        QVERIFY(write(database() + QStringLiteral("/a/x.meta"), "m"));
        QVERIFY(write(database() + QStringLiteral("/a/x.dmp.txt"), "t"));
        // A folder with a dump's name. files_now() lists files only, so the check for open dialogs
        // is what covers it.
        QVERIFY(QDir().mkpath(database() + QStringLiteral("/folder.dmp")));
    }
    if (layout == QLatin1String("links"))
        QVERIFY(lay_out({}));
    // In the "none" row this set is empty, so if the check creates the folder, it must hold no
    // files.
    const QSet<QString> before = QFileInfo::exists(database()) ? files_now() : QSet<QString>();
    CrashFileChecker::check_crash_files();
    QCoreApplication::processEvents();
    QVERIFY(open_dialogs().isEmpty());
    if (QFileInfo::exists(database()))
        QCOMPARE(files_now(), before);
}

void tst_CrashFileChecker::homeFolderNamedNewIsNoDumpFolder()
{
    const QByteArray home = qgetenv("HOME");
    const QString other = QDir::tempPath() + QStringLiteral("/new/home");
    QVERIFY(QDir().mkpath(other));
    // The database path now has a "new" component above the database itself, which must not
    // exclude the dumps inside.
    qputenv("HOME", other.toUtf8());
    const QString dump = place_dump(QStringLiteral("a/x.dmp"), kBase);
    CrashFileChecker::check_crash_files();
    // Restored before the checks below, since a failing QVERIFY returns at once and would leave
    // the other home in place for later tests.
    qputenv("HOME", home);
    QVERIFY(dump.startsWith(other));
    const QList<ReporterWidget*> dialogs = open_dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first()->dump_path(), dump);
}

void tst_CrashFileChecker::aSecondWindowOffersTheSameDump()
{
    const QString dump = place_dump(QStringLiteral("a/x.dmp"), kBase);
    CrashFileChecker::check_crash_files();
    // The second scan runs while the first dialog is open and must not delete the dump which that
    // dialog holds.
    CrashFileChecker::check_crash_files();
    const QList<ReporterWidget*> dialogs = open_dialogs();
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(0)->dump_path(), dump);
    QCOMPARE(dialogs.at(1)->dump_path(), dump);
    QVERIFY(QFile::exists(dump) && QFile::exists(meta_of(dump)));
}

void tst_CrashFileChecker::removeMetaFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removed");
    QTest::newRow(".dmp") << "x.dmp" << true;
    QTest::newRow(".DMP") << "x.DMP" << true;
    // No row creates a dump file; the rule works on the path's extension alone.
    QTest::newRow(".Dmp, dump itself gone") << "gone/x.Dmp" << true;
    QTest::newRow("not a dump") << "x.dmp.txt" << false;
    QTest::newRow("no dot") << "xdmp" << false;
}

void tst_CrashFileChecker::removeMetaFile()
{
    QFETCH(QString, path);
    QFETCH(bool, removed);
    const QString dir = database() + QStringLiteral("/m/");
    const QString full = dir + path;
    // The sidecar the rule names, and neighbours it must leave.
    const QString meta = full.endsWith(QLatin1String(".dmp"), Qt::CaseInsensitive) ? meta_of(full) : full + ".meta";
    QVERIFY(write(meta, "m"));
    QVERIFY(write(dir + QStringLiteral("x.meta"), "m"));
    QVERIFY(write(dir + QStringLiteral("other.meta"), "m"));
    CrashFileChecker::remove_meta_file(full);
    QCOMPARE(QFile::exists(meta), !removed);
    QVERIFY(QFile::exists(dir + QStringLiteral("other.meta")));
    // For "gone/x.Dmp" the sidecar lies in m/gone/, so m/x.meta must stay although the base name
    // is the same.
    QCOMPARE(QFile::exists(dir + QStringLiteral("x.meta")), !(removed && meta == dir + QStringLiteral("x.meta")));
}

QTEST_MAIN(tst_CrashFileChecker)
#include "tst_CrashFileChecker.moc"
