/*
 * Checks the lines that AnalyseTools, ProcessUsage and TestBandwidth produce, mostly by reading
 * them back from the log file. A typical test builds an AnalyseTools, takes the path from
 * start_analyse(), calls a timer slot by hand instead of waiting for its period, and compares
 * texts() with the expected lines. One fixture server, routed and started in initTestCase(), is
 * shared by the tests, so init() clears its request list and the data folder, and cleanup() waits
 * for running transfers to end. Where fixed figures are needed, a folder of prepared files
 * replaces /proc and a lambda replaces the clock.
 */
#include "app/Http_singleton.h"
#include "browser/AnalyseTools.h"
#include "browser/ProcessUsage.h"
#include "browser/TestBandwidth.h"
#include "support/Command.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <memory>

#include <unistd.h>

// The diagnostics of a tab: the analysis file (its name, lines and limit),
// the process sample read from a /proc tree, and the bandwidth test against
// a fixture server: its line, its failures, its speed, and a GUI thread
// that never waits for it.
class tst_AnalyseTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void startWritesSystemInformation();
    void linesBeforeStartAreDropped();
    void fileEmptiedPastTheLimit_data();
    void fileEmptiedPastTheLimit();
    void unwritableFileOnlyWarns();
    void timersAndStopLine();

    void processLine_data();
    void processLine();
    void processSampleFromProcTree_data();
    void processSampleFromProcTree();
    void cpuShareSincePreviousSample();
    void processSampleOfThisProcess();

    void bandwidthLine_data();
    void bandwidthLine();
    void bandwidthOfTheTestFile();
    void failedTransferWritesNoLine_data();
    void failedTransferWritesNoLine();
    void oneTestAtATime();
    void speedMatchesCurlOnThrottledCopy();
    void stalledServerNeverHoldsTheGuiThread();

private:
    // init() deletes and remakes this folder before each test, so a file found here was written by
    // the running test.
    QString data_folder() const { return QDir::homePath() + QStringLiteral("/.Ostrel"); }
    // "http://127.0.0.1:<port>" + path of the fixture server.
    QString at(const QString& path = QString()) const { return server.url(path); }
    // Gives an empty list both for a file that can't be opened and for an empty one; a test that
    // must tell them apart has to check existence itself.
    static QStringList file_lines(const QString& path);
    // The text of each line after its time stamp and "{ analyse } ".
    static QStringList texts(const QString& path);
    static void write_file(const QString& path, const QByteArray& bytes);

    FixtureServer server;
    // The body served by the full-length routes; its size is also the length announced by the
    // stalled route and the DATA figure expected in the log.
    QByteArray test_file;
};

namespace {
// Checks the shape of the stamp, not its ranges. The head is 38 characters long, the same length
// that fileEmptiedPastTheLimit() counts with its sample stamp.
const QRegularExpression kLineHead(QStringLiteral(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}\] \{ analyse \} )"));

// 262144 bytes whose chunks go out at about 128 KB/s.
FixtureReply throttled(const QByteArray& bytes, int chunk, int pause_ms)
{
    // The first chunk has no pause and each later one has pause_ms. For 262144 bytes in chunks of
    // 16384 that makes 16 chunks and 15 pauses of 125 ms, so the body takes about 1.9 seconds.
    QList<FixtureChunk> chunks;
    for (int at = 0; at < bytes.size(); at += chunk)
        chunks.append(FixtureChunk{bytes.mid(at, chunk), at == 0 ? 0 : pause_ms});
    return FixtureReply::streamed(chunks);
}
} // namespace

void tst_AnalyseTools::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    test_file.resize(262144);
    // The conversion to char keeps the low byte, so the pattern starts 3, 10, 17 and repeats after
    // 256 bytes.
    for (int i = 0; i < test_file.size(); ++i)
        test_file[i] = char(i * 7 + 3);
    server.route("GET", "/lib/256k.bytes", FixtureReply::text(test_file, 200, "application/octet-stream"));
    server.route("GET", "/slow/lib/256k.bytes", throttled(test_file, 16384, 125));
    // The reply announces 262144 bytes, sends 1000 and keeps the connection open, so a client is
    // left waiting for the other 261144.
    FixtureReply stalled = FixtureReply::text(QByteArray(1000, 'x'), 200, "application/octet-stream");
    stalled.announced_length = test_file.size();
    stalled.hold_open = true;
    server.route("GET", "/stalled/lib/256k.bytes", stalled);
    // An error status with a complete body: receiving all the bytes must not be enough to count as
    // a success.
    server.route("GET", "/html/lib/256k.bytes", FixtureReply::text("<html>error page</html>", 500, "text/html"));
    // If this fails, Qt Test runs none of the test functions, so they can rely on a listening
    // server.
    QVERIFY(server.start());
}

void tst_AnalyseTools::init()
{
    // The singleton lives as long as the process, so the kiosk flag and user path set by one row
    // of fileName() would otherwise decide where the next test writes.
    Http_singleton* hs = Http_singleton::instance();
    hs->set_kiosk(false);
    hs->set_user_path(QString());
    QDir(data_folder()).removeRecursively();
    QVERIFY(QDir().mkpath(data_folder()));
    // Lets tests compare request_count() with an absolute number.
    server.clear_requests();
}

// live_transfers() is asked of the class, not of one tester, so it can still be waited on after
// the tester that began a transfer is gone. The wait keeps the event loop turning.
void tst_AnalyseTools::cleanup()
{
    // No transfer of a test may outlive it.
    QTRY_COMPARE_WITH_TIMEOUT(TestBandwidth::live_transfers(), 0, 10000);
}

QStringList tst_AnalyseTools::file_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the last line gives split() one empty entry more: "a\nb\n" becomes
    // "a", "b" and "". Only that last one is dropped; blank lines further up stay and are seen by
    // the comparisons.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList tst_AnalyseTools::texts(const QString& path)
{
    QStringList out;
    for (const QString& line : file_lines(path)) {
        const QRegularExpressionMatch m = kLineHead.match(line);
        // A line without the expected head is kept and marked rather than skipped, so it makes a
        // comparison fail and appears in the message.
        out << (m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("(no time stamp) ") + line);
    }
    return out;
}

// The checks in here return from this helper only. After a failure the test is marked as failed,
// but its caller goes on with the next statement.
void tst_AnalyseTools::write_file(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// ------------------------------------------------------------ the analysis file

void tst_AnalyseTools::fileName_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<QString>("user_path");  // null: none given
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");   // "~" is the home folder, "@" the user path

    const QString user = test_tmp() + QStringLiteral("/kiosk-user");
    QTest::newRow("dotted address gives its digits") << false << QString() << "127.0.0.1" << "~/.Ostrel/127001.log";
    QTest::newRow("host name loses its dots") << false << QString() << "nvr.site.example" << "~/.Ostrel/nvrsiteexample.log";
    QTest::newRow("kiosk writes in the user path") << true << user << "127.0.0.1" << "@/127001.log";
    QTest::newRow("kiosk without user path: data folder") << true << QString() << "127.0.0.1" << "~/.Ostrel/127001.log";
    // An empty but non-null string, unlike the null one of the row above; both must lead to the
    // data folder.
    QTest::newRow("kiosk with an empty user path: data folder") << true << "" << "127.0.0.1" << "~/.Ostrel/127001.log";
    QTest::newRow("user path outside kiosk is not used") << false << user << "10.1.2.3" << "~/.Ostrel/10123.log";
}

void tst_AnalyseTools::fileName()
{
    QFETCH(bool, kiosk);
    QFETCH(QString, user_path);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    if (!user_path.isEmpty())
        QVERIFY(QDir().mkpath(user_path));
    Http_singleton::instance()->set_kiosk(kiosk);
    Http_singleton::instance()->set_user_path(user_path);
    // Only the first character is replaced: "@/127001.log" becomes the user path followed by
    // "/127001.log", and "~" gives the home folder in the same way.
    const QString path = expected.startsWith(QLatin1Char('@')) ? user_path + expected.mid(1)
                                                               : QDir::homePath() + expected.mid(1);
    // init() clears the data folder only. A file left in the user path by an earlier run would let
    // the isFile() check pass without anything being created.
    QFile::remove(path);

    AnalyseTools tools;
    QCOMPARE(tools.start_analyse(name), path);
    QCOMPARE(tools.get_log_path(), path);
    QVERIFY(QFileInfo(path).isFile());
}

void tst_AnalyseTools::startWritesSystemInformation()
{
    const QString path = data_folder() + QStringLiteral("/127001.log");
    {
        // The end of this block destroys the tools, and that writes the stop line. The file must
        // be read after it, or the last expected line would be absent.
        AnalyseTools tools;
        tools.start_analyse(QStringLiteral("127.0.0.1"));
        tools.set_bandwidth_url(QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(tools.get_bandwidth_tester()->get_url(), QStringLiteral("http://127.0.0.1:8080"));
    }
    // This is the whole file: eight lines from start_analyse(), one from set_bandwidth_url() and
    // one from the destruction. Other tests rely on those eight when they skip to index 8 or count
    // eight warnings. The spelling BANDWITH is part of the compared text.
    QCOMPARE(texts(path), QStringList({
        QStringLiteral("[INFO] Analyse tools :: START "),
        QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"),
        QStringLiteral("[INFO] Analyse tools :: product        ") + QSysInfo::prettyProductName(),
        QStringLiteral("[INFO] Analyse tools :: arch           ") + QSysInfo::currentCpuArchitecture(),
        QStringLiteral("[INFO] Analyse tools :: kernel         ") + QSysInfo::kernelType(),
        QStringLiteral("[INFO] Analyse tools :: kernel version ") + QSysInfo::kernelVersion(),
        QStringLiteral("[INFO] Analyse tools :: abi            ") + QSysInfo::buildAbi(),
        QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"),
        QStringLiteral("[INFO] Analyse tools :: BANDWITH TEST ON URL http://127.0.0.1:8080"),
        QStringLiteral("[INFO] Analyse tools :: stop"),
    }));
}

void tst_AnalyseTools::linesBeforeStartAreDropped()
{
    AnalyseTools tools;
    tools.write_line(QStringLiteral("early line"));
    // The sample takes the same way as a plain line: without a path from start_analyse() it must
    // neither fail nor create a file.
    tools.process_timer_finished();
    QVERIFY(tools.get_log_path().isEmpty());
    QVERIFY(QDir(data_folder()).entryList(QDir::Files).isEmpty());
}

void tst_AnalyseTools::fileEmptiedPastTheLimit_data()
{
    QTest::addColumn<qint64>("before");  // bytes already in the file
    QTest::addColumn<bool>("emptied");
    QTest::newRow("well below") << qint64(1000) << false;
    // The line written by the test takes 63 bytes, so starting 10 bytes below the limit it would
    // end 53 bytes above it.
    QTest::newRow("the next line crosses the limit") << AnalyseTools::kMaxFileBytes - 10 << true;
    QTest::newRow("already past the limit") << AnalyseTools::kMaxFileBytes + 1 << true;
    // The -1 is a marker, replaced in the test once the length of the line is known. The row fixes
    // the comparison as strict: a file of exactly kMaxFileBytes is kept.
    QTest::newRow("limit reached exactly by the line") << qint64(-1) << false;
}

void tst_AnalyseTools::fileEmptiedPastTheLimit()
{
    QFETCH(qint64, before);
    QFETCH(bool, emptied);
    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("10.0.0.9"));
    const QString text = QStringLiteral("a line of a known length");
    // 38 characters of head, 24 of text and 1 newline make 63. Characters can stand for bytes only
    // because the text is plain ASCII.
    const qint64 line_bytes = QStringLiteral("[01/01/2025 00:00:00.000] { analyse } ").size() + text.size() + 1;
    if (before < 0)
        before = AnalyseTools::kMaxFileBytes - line_bytes;  // ends at the limit, not above it
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Sets the size directly, cutting or extending what start_analyse() wrote, so that no
        // large file has to be written line by line.
        QVERIFY(file.resize(before));
    }
    tools.write_line(text);
    // The line that crosses the limit goes with the rest: the size afterwards is 0, not 63.
    QCOMPARE(QFileInfo(path).size(), emptied ? qint64(0) : before + line_bytes);
    // Writing goes on in the same file.
    const qint64 size = QFileInfo(path).size();
    tools.write_line(text);
    // The rows now part ways: 1063 grows to 1126, an emptied file grows from 0 to 63, and the file
    // that stood exactly at the limit is now pushed over it and emptied.
    QCOMPARE(QFileInfo(path).size(), size + line_bytes > AnalyseTools::kMaxFileBytes ? 0 : size + line_bytes);
}

void tst_AnalyseTools::unwritableFileOnlyWarns()
{
    // Must exist before start_analyse(), whose warnings it collects.
    LogCapture log;
    QDir(data_folder()).removeRecursively();  // the folder is not made here
    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    QVERIFY(!QFileInfo::exists(path));
    // One warning for each of the eight start lines, so a failed write doesn't stop the later ones
    // from being tried. The tools are still alive here, so their stop line is not in the count.
    QCOMPARE(log.count(QStringLiteral("[WARN] Analyse tools :: failed to create output file :: ") + path), 8);
}

void tst_AnalyseTools::timersAndStopLine()
{
    // Held by pointer so that the test can choose the moment of destruction and look at the file
    // afterwards.
    auto tools = std::make_unique<AnalyseTools>();
    const QString path = tools->start_analyse(QStringLiteral("127.0.0.1"));
    // findChildren() searches the whole tree below the tools, so this also rules out a timer
    // already made by an object they own.
    QVERIFY(tools->findChildren<QTimer*>().isEmpty());
    tools->start_process_timer();
    tools->start_bandwidth_timer();
    QList<int> intervals;
    for (QTimer* t : tools->findChildren<QTimer*>()) {
        QVERIFY(t->isActive());
        QVERIFY(!t->isSingleShot());
        intervals << t->interval();
    }
    // The timers are compared by period, so the order in which findChildren() returns them must
    // not matter.
    std::sort(intervals.begin(), intervals.end());
    QCOMPARE(intervals, QList<int>({2000, 30000}));
    // Started only now, so that it holds just the messages of the destruction.
    LogCapture log;
    tools.reset();
    QCOMPARE(texts(path).last(), QStringLiteral("[INFO] Analyse tools :: stop"));
    // The bandwidth tester has to be destroyed together with the tools, and only once.
    QCOMPARE(log.count(QStringLiteral("[INFO] Test Bandwidth :: destroy ")), 1);
}

// ------------------------------------------------------------ the process sample

void tst_AnalyseTools::processLine_data()
{
    QTest::addColumn<qint64>("working_set");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<QString>("line");
    // The working set is in bytes while the other two are already in megabytes: 150 MB plus 512 KB
    // prints as 150.50, and 6021 as 6021.0.
    QTest::newRow("typical") << qint64(150 * 1024 * 1024 + 512 * 1024) << qint64(6021) << qint64(15890) << 2.5
                             << "[INFO] Process Usage :: Physical Memory [ USE 150.50 / AVAIL 6021.0 / TOT 15890.0 Mb ] "
                                "--- CPU [ 2.50000 % ]";
    // Zeros are printed as numbers here, whereas the bandwidth line leaves a zero part empty.
    QTest::newRow("unknown memory") << qint64(0) << qint64(0) << qint64(0) << 0.0
                                    << "[INFO] Process Usage :: Physical Memory [ USE 0.00 / AVAIL 0.0 / TOT 0.0 Mb ] "
                                       "--- CPU [ 0.00000 % ]";
    // Five decimals are kept, so 0.0000125 is rounded to 0.00001.
    QTest::newRow("small share") << qint64(1048576) << qint64(1) << qint64(2) << 0.0000125
                                 << "[INFO] Process Usage :: Physical Memory [ USE 1.00 / AVAIL 1.0 / TOT 2.0 Mb ] "
                                    "--- CPU [ 0.00001 % ]";
}

void tst_AnalyseTools::processLine()
{
    QFETCH(qint64, working_set);
    QFETCH(qint64, available);
    QFETCH(qint64, total);
    QFETCH(double, cpu);
    QFETCH(QString, line);
    QCOMPARE(ProcessUsage::format_line(working_set, available, total, cpu), line);
}

void tst_AnalyseTools::processSampleFromProcTree_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<QStringList>("lines");

    // VmRSS is the counter wanted: 204800 kB / 1024 = 200.00. VmPeak stands before it with another
    // value, so reading the wrong line would show.
    const QByteArray status = "Name:\tostrel\nVmPeak:\t  999999 kB\nVmRSS:\t  204800 kB\nThreads:\t12\n";
    // MemAvailable gives 6165504 / 1024 = 6021 and MemTotal 16270336 / 1024 = 15889. MemFree
    // differs from both, so it can't be taken for the available memory unnoticed.
    const QByteArray meminfo = "MemTotal:       16270336 kB\nMemFree:         1000000 kB\n"
                               "MemAvailable:    6165504 kB\nBuffers:          100000 kB\n";
    QTest::newRow("counters read")
        << status << meminfo
        << QStringList{"[INFO] Process Usage :: Physical Memory [ USE 200.00 / AVAIL 6021.0 / TOT 15889.0 Mb ] "
                       "--- CPU [ 0.00000 % ]"};
    // The total can be read here, yet it is expected as 0.0: the two memory figures are known
    // together or not at all. The working set comes from the other file and stays.
    QTest::newRow("no MemAvailable: memory unknown")
        << status << QByteArray("MemTotal:       16270336 kB\n")
        << QStringList{"[INFO] Process Usage :: unknown Memory ",
                       "[INFO] Process Usage :: Physical Memory [ USE 200.00 / AVAIL 0.0 / TOT 0.0 Mb ] "
                       "--- CPU [ 0.00000 % ]"};
    QTest::newRow("nothing readable")
        << QByteArray() << QByteArray()
        << QStringList{"[INFO] Process Usage :: unknown Memory ",
                       "[INFO] Process Usage :: Physical Memory [ USE 0.00 / AVAIL 0.0 / TOT 0.0 Mb ] "
                       "--- CPU [ 0.00000 % ]"};
}

void tst_AnalyseTools::processSampleFromProcTree()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, meminfo);
    QFETCH(QStringList, lines);
    // Each row gets a folder named after its tag, with blanks turned into underscores, so files of
    // one row can't be read by another.
    const QString root = test_tmp() + QStringLiteral("/proc-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    QDir(root).removeRecursively();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/self")));
    // An empty array means that the file is not made at all, which is how the last row gets its
    // unreadable counters. No row makes self/stat, hence the CPU share of 0 in all of them.
    if (!status.isEmpty())
        write_file(root + QStringLiteral("/self/status"), status);
    if (!meminfo.isEmpty())
        write_file(root + QStringLiteral("/meminfo"), meminfo);

    AnalyseTools tools(root);
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    tools.process_timer_finished();
    // Skips the eight start lines and compares all that follows, so a surplus line fails as well
    // as a lacking one.
    QCOMPARE(texts(path).mid(8), lines);
}

void tst_AnalyseTools::cpuShareSincePreviousSample()
{
    // Ticks of 1/100 s as the kernel counts them; times of the clock seam in 100 ns.
    const long hz = sysconf(_SC_CLK_TCK);
    // sysconf() returns -1 when it can't answer, and the tick counts below are derived from this
    // value.
    QVERIFY(hz > 0);
    const QString root = test_tmp() + QStringLiteral("/proc-cpu");
    // In /proc/<pid>/stat the user and kernel times are fields 14 and 15. Splitting this line at
    // blanks from its start would miscount them, as the name in field 2 has blanks of its own;
    // counting has to begin after the last parenthesis.
    auto stat = [&](qint64 utime, qint64 stime) {
        // A command name with blanks and a parenthesis, as a process may have.
        write_file(root + QStringLiteral("/self/stat"),
                   QStringLiteral("4242 (ost (rel) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 %1 %2 0 0 20 0 12 0\n")
                       .arg(utime)
                       .arg(stime)
                       .toLatin1());
    };
    // The first cpu_percent() is expected to measure from this state, so the counters and the
    // clock must both be set before the ProcessUsage is made.
    stat(0, 0);
    qint64 now = 1000000000;
    // The lambda holds a reference to now, so adding to the variable moves the clock that usage
    // sees.
    ProcessUsage usage(nullptr, root, [&now] { return now; });
    const int n = ProcessUsage::processor_count();

    // One second of wall time, one second of CPU (half user, half kernel).
    now += 10000000;
    // With 100 ticks a second this is 50 + 50 = 100 ticks, one full second of CPU in one second of
    // time. The share is spread over the processors: with n = 4 it is 25 %.
    stat(hz / 2, hz / 2);
    QVERIFY(qAbs(usage.cpu_percent() - 100.0 / n) < 1e-9);
    // The next reading measures from the previous one only.
    now += 20000000;
    // Half a second more of user time within two seconds gives 25 / n. Measured from the start
    // instead, it would be 1.5 seconds in 3, or 50 / n.
    stat(hz / 2 + hz / 2, hz / 2);
    QVERIFY(qAbs(usage.cpu_percent() - 25.0 / n) < 1e-9);
    // No time gone: no division by zero.
    QCOMPARE(usage.cpu_percent(), 0.0);
}

void tst_AnalyseTools::processSampleOfThisProcess()
{
    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    // Some CPU for the share to measure.
    volatile double x = 0;
    // The variable is volatile so that the compiler has to carry out the loop, which would
    // otherwise have no visible effect.
    for (int i = 0; i < 2000000; ++i)
        x = x + i * 0.5;
    tools.process_timer_finished();
    // value() gives an empty string if there is no ninth line, so the test fails with a message
    // instead of stopping on an index out of range.
    const QString line = texts(path).value(8);
    const QRegularExpression form(QStringLiteral(
        R"(^\[INFO\] Process Usage :: Physical Memory \[ USE (\d+\.\d\d) / AVAIL (\d+)\.0 / TOT (\d+)\.0 Mb \] --- CPU \[ (\d+\.\d{5}) % \]$)"));
    const QRegularExpressionMatch m = form.match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    QVERIFY(m.captured(1).toDouble() > 1.0);                              // this process uses some memory
    QVERIFY(m.captured(2).toLongLong() <= m.captured(3).toLongLong());    // available within total
    QVERIFY(m.captured(3).toLongLong() > 100);
    // The share is relative to all processors together, so even a process that keeps them all busy
    // stays at 100; the small margin is for floating-point rounding.
    QVERIFY(m.captured(4).toDouble() <= 100.0 + 1e-9);
}

// ------------------------------------------------------------ the bandwidth test

void tst_AnalyseTools::bandwidthLine_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("time_us");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<QString>("line");
    // The microseconds must be padded to six digits: 1050000 is 1.050000, where unpadded digits
    // would read 1.50000. The speed is cut, not rounded: 249660 / 1024 = 243.8 gives 243.
    QTest::newRow("one second and fifty thousand microseconds")
        << qint64(262144) << qint64(1050000) << qint64(249660)
        << "[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 1.050000 sec / SPEED 243 kbyte/sec. ]";
    QTest::newRow("under a second") << qint64(262144) << qint64(7) << qint64(1048576)
                                    << "[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 0.000007 sec / SPEED 1024 kbyte/sec. ]";
    // A zero drops the number together with its unit, but the labels and slashes stay.
    QTest::newRow("zeros leave their parts empty")
        << qint64(0) << qint64(0) << qint64(0) << "[INFO] Bandwidth Usage [ DATA  / TIME  / SPEED  ]";
    // The speed is passed in, not worked out from the other two. 800 / 1024 is cut to 0 but still
    // printed, since only a speed of 0 itself leaves the part empty.
    QTest::newRow("under one kilobyte a second") << qint64(10) << qint64(12000000) << qint64(800)
                                                 << "[INFO] Bandwidth Usage [ DATA 10 bytes / TIME 12.000000 sec / SPEED 0 kbyte/sec. ]";
}

void tst_AnalyseTools::bandwidthLine()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, time_us);
    QFETCH(qint64, speed);
    QFETCH(QString, line);
    QCOMPARE(TestBandwidth::format_line(bytes, time_us, speed), line);
}

void tst_AnalyseTools::bandwidthOfTheTestFile()
{
    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    tools.set_bandwidth_url(at());
    // The spy is connected before the test is started, so the signal can't be missed.
    QSignalSpy done(tools.get_bandwidth_tester(), &TestBandwidth::finished);
    tools.bandwidth_timer_finished();
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().toBool(), true);
    // The line has to be in the file by the time wait() returns, as nothing more is waited for
    // here.
    const QString line = texts(path).last();
    QVERIFY2(QRegularExpression(QStringLiteral(
                 R"(^\[INFO\] Bandwidth Usage \[ DATA 262144 bytes / TIME \d+\.\d{6} sec / SPEED \d+ kbyte/sec\. \]$)"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
    QCOMPARE(server.request_count(), 1);
    // The base address was given without a path; the tester appends this one itself. The other
    // routes therefore put their prefix before it.
    QCOMPARE(server.last_request().path, QStringLiteral("/lib/256k.bytes"));
    QVERIFY(!tools.get_bandwidth_tester()->is_running());
}

void tst_AnalyseTools::failedTransferWritesNoLine_data()
{
    QTest::addColumn<QString>("base");  // "@" is the fixture server
    // No route is registered below /missing.
    QTest::newRow("not found") << "@/missing";
    QTest::newRow("server error page") << "@/html";
    QTest::newRow("refused connection") << "http://127.0.0.1:9";
    QTest::newRow("not http") << "file:///etc";
}

void tst_AnalyseTools::failedTransferWritesNoLine()
{
    QFETCH(QString, base);
    const QString root = at();
    base.replace(QLatin1Char('@'), root);
    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    tools.set_bandwidth_url(base);
    // Counted after set_bandwidth_url(), which writes a line of its own.
    const int before = int(texts(path).size());
    QSignalSpy done(tools.get_bandwidth_tester(), &TestBandwidth::finished);
    tools.bandwidth_timer_finished();
    // wait() looks for a new signal, so finished() must come through the event loop even when the
    // address is refused at once. Emitted inside the call above, it would be missed here.
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(texts(path).size(), before);
    // The next period tests again.
    tools.bandwidth_timer_finished();
    // A second signal shows that the failure has cleared the running state; a tester still marked
    // as busy would ignore the call and let this time out.
    QVERIFY(done.wait(30000));
}

void tst_AnalyseTools::oneTestAtATime()
{
    AnalyseTools tools;
    tools.start_analyse(QStringLiteral("127.0.0.1"));
    const QString root = at();
    // The slow route keeps the transfer going for nearly two seconds, so it can't be over before
    // the repeated calls.
    tools.set_bandwidth_url(root + QStringLiteral("/slow"));
    QSignalSpy done(tools.get_bandwidth_tester(), &TestBandwidth::finished);
    tools.bandwidth_timer_finished();
    QVERIFY(tools.get_bandwidth_tester()->is_running());
    // Both calls must be ignored, neither started nor queued; a queued one would add a request or
    // a second finished().
    tools.bandwidth_timer_finished();
    tools.bandwidth_timer_finished();
    QVERIFY(done.wait(30000));
    QCOMPARE(done.size(), 1);
    // Nothing else came meanwhile.
    QCOMPARE(server.request_count(), 1);
}

void tst_AnalyseTools::speedMatchesCurlOnThrottledCopy()
{
    const QString root = at();
    const QString target = root + QStringLiteral("/slow/lib/256k.bytes");

    QByteArray output;
    QVERIFY(run_command(QStringLiteral("curl"),
                        {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                         QStringLiteral("%{speed_download} %{size_download}"), target},
                        QByteArray(), &output, 60000));
    const QList<QByteArray> fields = output.trimmed().split(' ');
    QCOMPARE(fields.value(1), QByteArray("262144"));
    const double curl_kb = fields.value(0).toDouble() / 1024.0;
    // The chunks and pauses lead to roughly 137 KB/s. A result far outside these bounds would mean
    // that the pauses had no effect, and the comparison below would say little.
    QVERIFY2(curl_kb > 50 && curl_kb < 400, output.constData());  // the copy is throttled

    AnalyseTools tools;
    const QString path = tools.start_analyse(QStringLiteral("127.0.0.1"));
    tools.set_bandwidth_url(root + QStringLiteral("/slow"));
    QSignalSpy done(tools.get_bandwidth_tester(), &TestBandwidth::finished);
    tools.bandwidth_timer_finished();
    QVERIFY(done.wait(60000));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(DATA 262144 bytes / TIME \S+ sec / SPEED (\d+) kbyte/sec\.)"))
            .match(texts(path).last());
    QVERIFY2(m.hasMatch(), qPrintable(texts(path).last()));
    const double ours = m.captured(1).toDouble();
    // Allows 15 % either way, as the two figures come from separate transfers: for 137 kB/s from
    // curl, 117 to 157 pass.
    QVERIFY2(qAbs(ours - curl_kb) <= 0.15 * curl_kb,
             qPrintable(QStringLiteral("ours %1 kB/s, curl %2 kB/s").arg(ours).arg(curl_kb)));
}

void tst_AnalyseTools::stalledServerNeverHoldsTheGuiThread()
{
    const QString root = at();
    // Held by pointer so that it can be destroyed while its transfer is still hanging.
    auto tools = std::make_unique<AnalyseTools>();
    tools->start_analyse(QStringLiteral("127.0.0.1"));
    tools->set_bandwidth_url(root + QStringLiteral("/stalled"));

    // A 50 ms GUI timer, its longest gap measured while the test hangs.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest_gap = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    // The lambda uses the locals above by reference; the timer is declared after them and so is
    // destroyed first. A blocked GUI thread delays the next timeout, and the delay shows up as a
    // longer gap.
    connect(&timer, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longest_gap = qMax(longest_gap, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    timer.start();
    tools->bandwidth_timer_finished();
    // Makes sure that the request has reached the server; before that, the checks below would not
    // be measuring a stalled transfer.
    QVERIFY(server.wait_for_requests(1));
    QVERIFY(tools->get_bandwidth_tester()->is_running());
    // Twenty ticks of 50 ms are about a second of normal running during the stall. The limit below
    // is three periods.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 20000);
    QVERIFY2(longest_gap < 150, qPrintable(QStringLiteral("longest gap %1 ms").arg(longest_gap)));

    // Stopped mid-test: the analysis goes at once, its transfer ends by itself.
    const int before = ticks;
    // If the destruction waited for the transfer, that time would count towards the gap recorded
    // at the next tick. longest_gap is not reset, so the last check covers both halves.
    tools.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 4, 20000);
    QVERIFY2(longest_gap < 150, qPrintable(QStringLiteral("longest gap %1 ms").arg(longest_gap)));
    QTRY_COMPARE_WITH_TIMEOUT(TestBandwidth::live_transfers(), 0, 10000);
}

QTEST_MAIN(tst_AnalyseTools)
#include "tst_AnalyseTools.moc"
