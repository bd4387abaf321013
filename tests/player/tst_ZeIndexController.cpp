/*
 * Checks how the controller turns a path into one worker thread per day, how many run together,
 * and when it reports the end. Tests build a recording tree, start a generation and compare the
 * signals, log lines and index files that result. Where timing matters, a Gate hooked into
 * ZeIndexManager holds the workers, so the test can look at a known state before letting them go.
 * The hook is global to the manager, so it is installed before a generation starts and cleared
 * after each test.
 */
#include "player/ZeIndexController.h"
#include "player/ZeIndexManager.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// An upper limit of two minutes, not a delay: the waits return as soon as the signal or permit
// comes.
constexpr int kWaitMs = 120000;
// Followed in the log by the running count and the total, such as "2 / 3".
const QString kFinishedLine = QStringLiteral("[INFO] ZeIndex Controller :: manager finished :: ");

// Holds every rebuild at its start until the test lets it go, and counts.
struct Gate {
    // Gains one permit for each rebuild that has arrived, so acquiring n of them waits until n
    // workers are inside.
    QSemaphore entered;
    // Each rebuild takes one permit to go on. Releasing permits beforehand makes the gate record
    // without holding.
    QSemaphore open;
    std::atomic<int> running{0};
    // The highest value that running has reached.
    std::atomic<int> most{0};
    // Guards paths and threads, which the workers append to at the same time. Tests read them
    // without it only when no worker can be appending.
    QMutex mutex;
    QStringList paths;
    QStringList threads;

    // The hook keeps a pointer to this Gate, so no rebuild may start once the Gate is gone.
    void install()
    {
        ZeIndexManager::set_generation_hook_for_tests([this](const QString& path) {
            {
                QMutexLocker lock(&mutex);
                paths.append(path);
                threads.append(QThread::currentThread()->objectName());
            }
            // Raises most without a lock. If now is 3 and seen is 2 but another worker has just
            // stored 4, the exchange fails, seen becomes 4 and the loop ends with the higher value
            // kept.
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Comes after the recording above, so a test that acquires this permit finds the path
            // already listed.
            entered.release();
            open.acquire();
            --running;
        });
    }
};

} // namespace

class tst_ZeIndexController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> base;
    // Lives inside base; init() makes both anew, so no index from one test or data row is seen by
    // the next.
    std::unique_ptr<RecordingTree> tree;

    // Gives the day one minute at 10:15, in its "101500" folder, and returns the day folder
    // without a slash at its end.
    QString make_day(const QDate& d)
    {
        tree->add_placeholder_minute(1, QDateTime(d, QTime(10, 15)));
        return tree->day_folder(d);
    }
    // Indexes are gathered under the root and not in the day folders: 5 January 2024 gives
    // ".zeindex/2024-01-05/zevideoindex.json".
    QString index_of(const QDate& d) const
    {
        return tree->root() + QStringLiteral("/.zeindex/") + d.toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral("/zevideoindex.json");
    }

private slots:
    void init()
    {
        base = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/ctl-XXXXXX"));
        tree = std::make_unique<RecordingTree>(base->path());
    }

    // Qt Test runs this after a failed test too, so a hook never carries over to the next one.
    void cleanup() { ZeIndexManager::set_generation_hook_for_tests({}); }

    void endsAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("emitted");
        // "<path>" is replaced in the test, as the temporary folder is not known here.
        QTest::newRow("missing path") << "missing" << QStringList{"error: Le chemin n'existe pas : <path>", "allFinished"};
        QTest::newRow("a file") << "file" << QStringList{"allFinished"};
        QTest::newRow("folder without day folders") << "no days" << QStringList{"allFinished"};
        QTest::newRow("day given with its slash") << "slash" << QStringList{"allFinished"};
    }

    void endsAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, emitted);
        // A real day exists in each row, so the missing index further down proves that nothing was
        // generated, not that there was nothing to do.
        const QString day = make_day(QDate(2024, 1, 5));
        QString path;
        if (kind == QLatin1String("missing"))
            path = tree->root() + QStringLiteral("/2024-01-09");
        else if (kind == QLatin1String("file"))
            path = day + QStringLiteral("/101500/1_20240105_101500.zevideo");
        else if (kind == QLatin1String("no days"))
            path = base->filePath(QStringLiteral("empty"));
        else
            path = day + QStringLiteral("/");
        // "archives" is there so that the folder is not empty but still has no subfolder named as
        // a date.
        QDir().mkpath(base->filePath(QStringLiteral("empty/archives")));
        emitted.replaceInStrings(QStringLiteral("<path>"), path);

        LogCapture log;
        ZeIndexController controller;
        QStringList seen;
        // Controller and test share a thread, so these connections are direct and seen is filled
        // before startBackgroundGeneration() returns.
        connect(&controller, &ZeIndexController::errorOccurred, this, [&](const QString& m) { seen << "error: " + m; });
        connect(&controller, &ZeIndexController::allFinished, this, [&] { seen << "allFinished"; });
        controller.startBackgroundGeneration(path);
        QCOMPARE(seen, emitted);  // inside the call
        if (kind == QLatin1String("missing"))
            QVERIFY(log.contains_line(QStringLiteral("[ERROR] ZeIndex Controller :: Le chemin n'existe pas : ") + path));
        QVERIFY(!QFileInfo::exists(index_of(QDate(2024, 1, 5))));
        QVERIFY(controller.findChildren<QThread*>().isEmpty());

        // Idle again: the next request is taken.
        QSignalSpy done(&controller, &ZeIndexController::allFinished);
        // The same day without its slash is indexed, which shows that the slash alone made the
        // difference in the "slash" row.
        controller.startBackgroundGeneration(day);
        QVERIFY(done.wait(kWaitMs));
        QVERIFY(!log.any_contains(QStringLiteral("déjà en cours")));
        QVERIFY(QFileInfo::exists(index_of(QDate(2024, 1, 5))));
    }

    void oneDayOneNamedWorker()
    {
        Gate gate;
        gate.install();
        // More permits than the one day needs, so the gate only records here.
        gate.open.release(10);
        const QString day = make_day(QDate(2024, 1, 5));
        ZeIndexController controller;
        QSignalSpy done(&controller, &ZeIndexController::allFinished);
        QSignalSpy errors(&controller, &ZeIndexController::errorOccurred);
        controller.startBackgroundGeneration(day);
        QVERIFY(done.wait(kWaitMs));
        QCOMPARE(gate.threads, QStringList{"ZeIndexWorker_2024-01-05"});
        // The manager gets the day with a slash added, though the caller gave none.
        QCOMPARE(gate.paths, QStringList{day + "/"});
        QCOMPARE(errors.count(), 0);
        QVERIFY(QFileInfo::exists(index_of(QDate(2024, 1, 5))));
        // Deferred deletion needs a running event loop; the macro keeps processing events while it
        // waits.
        QTRY_VERIFY(controller.findChildren<QThread*>().isEmpty());  // the worker deleted itself
        QCOMPARE(done.count(), 1);
    }

    void rootOfDays_data()
    {
        QTest::addColumn<bool>("outside_day");
        QTest::newRow("three days and a date that does not exist") << false;
        QTest::newRow("a day folder outside any recording root") << true;
    }

    void rootOfDays()
    {
        QFETCH(bool, outside_day);
        QString path;
        int days = 0;
        if (outside_day) {
            // "recordings" is no root name, so the day is started but its manager reports an
            // error.
            path = base->filePath(QStringLiteral("recordings/2024-01-05"));
            QVERIFY(QDir().mkpath(path + QStringLiteral("/101500")));
            days = 1;
        } else {
            make_day(QDate(2024, 1, 5));
            make_day(QDate(2024, 1, 6));
            make_day(QDate(2024, 2, 29));
            // Has the shape of a date but is none, while 29 February above is real because 2024 is
            // a leap year. Only real dates count towards the total.
            QVERIFY(QDir().mkpath(tree->root() + QStringLiteral("/2024-02-30/101500")));
            QVERIFY(QDir().mkpath(tree->root() + QStringLiteral("/archives")));
            path = tree->root();
            days = 3;
        }

        LogCapture log;
        ZeIndexController controller;
        QStringList seen;
        connect(&controller, &ZeIndexController::errorOccurred, this, [&](const QString& m) { seen << "error: " + m; });
        connect(&controller, &ZeIndexController::allFinished, this, [&] {
            // Takes the finished lines as they stand when the signal comes, so the comparison also
            // proves that the last day was logged before allFinished.
            seen << "allFinished after " + log.lines_starting(kFinishedLine).join(", ");
        });
        QSignalSpy done(&controller, &ZeIndexController::allFinished);
        controller.startBackgroundGeneration(path);
        QVERIFY(done.wait(kWaitMs));

        QStringList lines;
        // The first number counts days as they end, whichever they are, so the lines run "1 / 3",
        // "2 / 3", "3 / 3" in any order of finishing.
        for (int i = 1; i <= days; ++i)
            lines << kFinishedLine + QStringLiteral("%1 / %2").arg(i).arg(days);
        QStringList want;
        // A day that fails still counts as finished: the error comes first, then allFinished after
        // "1 / 1".
        if (outside_day)
            want << "error: Le dossier " + path + "/ n'est pas un dossier brivane.";
        want << "allFinished after " + lines.join(", ");
        QCOMPARE(seen, want);
        QCOMPARE(log.count(QStringLiteral("[INFO] ZeIndex Controller :: background generation :: day :: ")), days);
        if (!outside_day) {
            for (const QDate& d : {QDate(2024, 1, 5), QDate(2024, 1, 6), QDate(2024, 2, 29)})
                QVERIFY(QFileInfo::exists(index_of(d)));
            QVERIFY(!QFileInfo::exists(tree->root() + QStringLiteral("/.zeindex/2024-02-30")));
        }
        // Gives a second allFinished still in the queue the chance to arrive before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 1);
    }

    void requestWhileBusyIsIgnored()
    {
        Gate gate;
        gate.install();
        const QString day = make_day(QDate(2024, 1, 5));
        make_day(QDate(2024, 1, 6));
        LogCapture log;
        ZeIndexController controller;
        QSignalSpy done(&controller, &ZeIndexController::allFinished);
        QSignalSpy errors(&controller, &ZeIndexController::errorOccurred);
        controller.startBackgroundGeneration(day);
        // From here the worker is known to be inside its rebuild and held, so the controller is
        // certainly busy.
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));

        controller.startBackgroundGeneration(tree->root());
        // A path that does not exist gives the same warning and no error: being busy is checked
        // before the path.
        controller.startBackgroundGeneration(tree->root() + QStringLiteral("/nowhere"));
        QCOMPARE(log.count(QStringLiteral("[WARNING] ZeIndex Controller :: Une indexation est déjà en cours. Ignoré.")), 2);
        QCOMPARE(done.count(), 0);
        QCOMPARE(errors.count(), 0);

        gate.open.release(10);
        QVERIFY(done.wait(kWaitMs));
        QCOMPARE(gate.paths, QStringList{day + "/"});
        QCOMPARE(log.lines_starting(kFinishedLine), QStringList{kFinishedLine + "1 / 1"});
        // The ignored request for the whole root leaves no trace: the second day is not queued for
        // later either.
        QVERIFY(!QFileInfo::exists(index_of(QDate(2024, 1, 6))));
        QCOMPARE(done.count(), 1);
    }

    void atMostTheBoundAtOnce()
    {
        const int bound = ZeIndexController::max_parallel_days();
        // Three days more than may run together, so some have to wait.
        const int days = bound + 3;
        for (int i = 0; i < days; ++i)
            make_day(QDate(2024, 1, 1).addDays(i));
        Gate gate;
        gate.install();
        LogCapture log;
        ZeIndexController controller;
        int finished_lines_at_end = -1;
        connect(&controller, &ZeIndexController::allFinished, this,
                [&] { finished_lines_at_end = int(log.lines_starting(kFinishedLine).size()); });
        QSignalSpy done(&controller, &ZeIndexController::allFinished);
        controller.startBackgroundGeneration(tree->root());

        // The first ones are held: no other day starts until one ends.
        QVERIFY(gate.entered.tryAcquire(bound, kWaitMs));
        // Waiting days have no thread yet; one is created only when a place comes free.
        QCOMPARE(controller.findChildren<QThread*>().size(), bound);
        QCOMPARE(gate.entered.available(), 0);

        // Enough permits for the held days and for those that start after them.
        gate.open.release(days);
        QVERIFY(done.wait(kWaitMs));
        QVERIFY(gate.most.load() <= bound);
        QCOMPARE(gate.paths.size(), days);
        QCOMPARE(finished_lines_at_end, days);
        // Both numbers are the total here, so one argument fills the two places.
        QCOMPARE(log.lines_starting(kFinishedLine).last(), kFinishedLine + QStringLiteral("%1 / %1").arg(days));
        for (int i = 0; i < days; ++i)
            QVERIFY(QFileInfo::exists(index_of(QDate(2024, 1, 1).addDays(i))));
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 1);
    }

    void deletedMidRunWaitsForTheRunningDays()
    {
        const int bound = ZeIndexController::max_parallel_days();
        const int days = bound + 2;
        for (int i = 0; i < days; ++i)
            make_day(QDate(2024, 3, 1).addDays(i));
        Gate gate;
        gate.install();
        LogCapture log;
        auto controller = std::make_unique<ZeIndexController>();
        controller->startBackgroundGeneration(tree->root());
        QVERIFY(gate.entered.tryAcquire(bound, kWaitMs));
        QStringList running;
        {
            // Copied under the lock while the workers are held, to know which days have to be
            // complete after the deletion.
            QMutexLocker lock(&gate.mutex);
            running = gate.paths;
        }

        // Let the held days go from elsewhere while the controller is deleted.
        QSemaphore go;
        // Deleting the controller blocks this thread until the held days end, so another thread
        // has to open the gate. go keeps it waiting until just before the deletion.
        std::unique_ptr<QThread> helper(QThread::create([&] {
            go.acquire();
            // One permit per day, more than the held ones need: a waiting day that started by
            // mistake would run through and show up in paths instead of hanging the test.
            gate.open.release(days);
        }));
        helper->start();
        go.release();
        controller.reset();
        // The recorded paths end with a slash, which QDir drops, so dirName() gives the date.
        for (const QString& day : std::as_const(running))
            QVERIFY2(QFileInfo::exists(index_of(QDate::fromString(QDir(day).dirName(), QStringLiteral("yyyy-MM-dd")))),
                     qPrintable(day));
        QCOMPARE(gate.paths.size(), bound);  // no waiting day started
        // Zero right after the deletion: the destructor returned only once the held rebuilds had
        // left the gate.
        QCOMPARE(gate.running.load(), 0);
        QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeIndex Controller:: destroy")));
        QVERIFY(helper->wait(kWaitMs));
        int indexes = 0;
        for (int i = 0; i < days; ++i)
            indexes += QFileInfo::exists(index_of(QDate(2024, 3, 1).addDays(i))) ? 1 : 0;
        // Counted over all the days, so an index for a day that was still waiting would show here.
        QCOMPARE(indexes, bound);
    }
};

// No widgets are used, so a QCoreApplication is enough; it still provides the event loop that the
// waits run.
QTEST_GUILESS_MAIN(tst_ZeIndexController)
#include "tst_ZeIndexController.moc"
