// Day indexes against `find <folder> -type f -printf '%T@ %s %p\n' >/dev/null`
// on the same tree, in the same run:
//  - a day of C cameras x M minutes (video, seek, sound, sound seek: 4 files
//    a minute and camera, one time folder a minute);
//  - a root of D such days (the first made of real files, the others of hard
//    links to them under their own names, so that the disk holds one day);
//  - rebuild of the day (no snapshot cache, no index; then with the cache that
//    a player's check leaves), rebuild of the root through the controller;
//  - the check of an unchanged day: fingerprint, then the fingerprint stored
//    in the index (and, apart, the read of the index's lists).
//
//   bench_day_index [--cameras 8] [--minutes 1440] [--days 30] [--repeat 5] [--dir PATH]
//
// Wall-clock times, medians over the repeats (min in brackets); every
// measurement warm in the page cache, as find's.

#include "player/ZeDirectorySnapshot.h"
#include "player/ZeIndexController.h"
#include "player/ZeIndexManager.h"
#include "bench/BenchTimes.h"
#include "support/RecordingTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using bench::arg_value;
using bench::ms_of;
using bench::Series;

double run_find(const QString& folder)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                     QStringLiteral("%T@ %s %p\\n")});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        std::fprintf(stderr, "find failed on %s\n", qPrintable(folder));
    return ms_of(t);
}

void forget(const QString& root, const QStringList& days)
{
    QDir(root + QStringLiteral("/.zeindex")).removeRecursively();
    for (const QString& d : days)
        QDir(d + QStringLiteral("/.zeindex")).removeRecursively();
}

int indexed_videos(const QString& index_path)
{
    QFile f(index_path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("zevideo_files")).toArray().size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int cameras = arg_value(args, QStringLiteral("--cameras"), QStringLiteral("8")).toInt();
    const int minutes = arg_value(args, QStringLiteral("--minutes"), QStringLiteral("1440")).toInt();
    const int days = std::max(1, arg_value(args, QStringLiteral("--days"), QStringLiteral("30")).toInt());
    const int repeat = std::max(1, arg_value(args, QStringLiteral("--repeat"), QStringLiteral("5")).toInt());
    QTemporaryDir temp(arg_value(args, QStringLiteral("--dir"), QDir::tempPath()) + QStringLiteral("/dayindex-XXXXXX"));

    // ---- the tree
    QElapsedTimer made;
    made.start();
    RecordingTree tree(temp.path());
    const QDate first(2024, 1, 1);
    for (int m = 0; m < minutes; ++m)
        for (int c = 1; c <= cameras; ++c)
            tree.add_placeholder_minute(c, QDateTime(first, QTime(0, 0).addSecs(60 * m)));
    const QString day = tree.day_folder(first);
    QStringList day_folders{day};
    QStringList files;
    for (QDirIterator it(day, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    const QString stamp = first.toString(QStringLiteral("yyyyMMdd"));
    for (int d = 1; d < days; ++d) {
        const QDate date = first.addDays(d);
        const QString other = tree.day_folder(date);
        day_folders.append(other);
        for (const QString& f : std::as_const(files)) {
            QString target = QString(f).replace(day, other);
            target.replace(stamp, date.toString(QStringLiteral("yyyyMMdd")));
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (::link(QFile::encodeName(f).constData(), QFile::encodeName(target).constData()) != 0) {
                std::fprintf(stderr, "link failed: %s\n", qPrintable(target));
                return 1;
            }
        }
    }
    std::printf("tree: %d cameras x %d minutes = %lld files in %d time folders a day, %d days (%lld entries), made in %.1f s\n",
                cameras, minutes, qlonglong(files.size()), minutes, days, qlonglong(files.size()) * days,
                double(made.elapsed()) / 1000.0);
    const QString day_index = tree.root() + QStringLiteral("/.zeindex/") + first.toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral("/zevideoindex.json");

    // Warm the page cache for both sides.
    run_find(tree.root());
    {
        ZeIndexManager warm;
        warm.background_generation(day);
    }

    Series find_day, rebuild_cold, rebuild_warm, fingerprint, stored, check, lists, find_root, rebuild_root;
    int listed = 0;
    bool consistent = true;
    for (int r = 0; r < repeat; ++r) {
        find_day.add(run_find(day));

        forget(tree.root(), {day});
        {
            ZeIndexManager manager;
            QElapsedTimer t;
            t.start();
            manager.background_generation(day);
            rebuild_cold.add(ms_of(t));
        }
        QFile::remove(day_index);
        {
            ZeIndexManager manager;
            QElapsedTimer t;
            t.start();
            manager.background_generation(day);
            rebuild_warm.add(ms_of(t));
        }
        listed = indexed_videos(day_index);

        {
            QElapsedTimer t;
            t.start();
            ZeDirectorySnapshot snapshot;
            const QString now = snapshot.twoPhase(day);
            const double f = ms_of(t);
            ZeIndexManager manager;
            const QString kept = manager.get_zevideo_indexfile_lastmodified_hash(QFileInfo(day));
            const double c = ms_of(t);
            consistent = consistent && now == kept && now.size() == 64;
            fingerprint.add(f);
            stored.add(c - f);
            check.add(c);
            QFileInfoList v, al, tg, au, pr;
            QElapsedTimer l;
            l.start();
            consistent = manager.get_value_from_indexfile(day, &v, &al, &tg, &au, &pr) && consistent;
            lists.add(ms_of(l));
            consistent = consistent && v.size() == listed && au.size() == listed;
        }

        if (days > 1) {
            find_root.add(run_find(tree.root()));
            forget(tree.root(), day_folders);
            ZeIndexController controller;
            QEventLoop loop;
            QObject::connect(&controller, &ZeIndexController::allFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
            QElapsedTimer t;
            t.start();
            controller.startBackgroundGeneration(tree.root());
            loop.exec();
            rebuild_root.add(ms_of(t));
        }
    }

    const double f = find_day.median();
    std::printf("\nday (%lld files), ms: median [min] over %d runs\n", qlonglong(files.size()), repeat);
    std::printf("  find                                   %9.1f [%7.1f]\n", f, find_day.min());
    std::printf("  rebuild, no cache, no index            %9.1f [%7.1f]  %.2f x find\n", rebuild_cold.median(),
                rebuild_cold.min(), rebuild_cold.median() / f);
    std::printf("  rebuild, snapshot cache current        %9.1f [%7.1f]  %.2f x find\n", rebuild_warm.median(),
                rebuild_warm.min(), rebuild_warm.median() / f);
    std::printf("  check: fingerprint (unchanged day)     %9.2f [%7.2f]  %.3f x find\n", fingerprint.median(),
                fingerprint.min(), fingerprint.median() / f);
    std::printf("  check: stored fingerprint of the index %9.2f [%7.2f]\n", stored.median(), stored.min());
    std::printf("  check: whole                           %9.2f [%7.2f]  %.3f x find\n", check.median(), check.min(),
                check.median() / f);
    std::printf("  then the index's lists (%d videos)   %9.2f [%7.2f]  %.3f x find\n", listed, lists.median(),
                lists.min(), lists.median() / f);
    if (days > 1) {
        const double fr = find_root.median();
        std::printf("\nroot (%d days, %lld files), ms, %d days at once\n", days, qlonglong(files.size()) * days,
                    ZeIndexController::max_parallel_days());
        std::printf("  find                                   %9.1f [%7.1f]\n", fr, find_root.min());
        std::printf("  rebuild, no cache, no index            %9.1f [%7.1f]  %.2f x find\n", rebuild_root.median(),
                    rebuild_root.min(), rebuild_root.median() / fr);
    }
    std::printf("\nindex lists %d videos (expected %d); check and index agree: %s\n", listed, cameras * minutes,
                consistent ? "yes" : "NO");
    return consistent && listed == cameras * minutes ? 0 : 1;
}
