/*
 * Runs the subnet scanner against servers on loopback addresses and checks which range it derives,
 * what it logs and which signals it emits in what order. The range tests call the static
 * computation directly. The others build a Scan, attach spies or lambdas before the event loop
 * runs, and let that loop start the probes. Tests that expect traffic first fill a
 * LoopbackResponders and hand its port to the static Scan::set_probe_port, so that must happen
 * before the scan starts. Log text reaches the checks through a message handler that fills one
 * list, emptied before each test.
 */
#include "app/Http_singleton.h"
#include "net/LoopbackResponders.h"
#include "net/Scan.h"
#include "support/GuiStallProbe.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSet>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

// Only loopback addresses are ever scanned here: the range table is computed
// without sockets, and every Scan object that can run targets 127.0.0.0/8.

namespace {

// Shared by the handler and the tests. init() empties it, so a check such as a size of 1 counts
// the lines of the current data row alone.
QStringList g_lines;

// Once installed it replaces the handler in place and forwards nothing, so captured messages do
// not appear in the output. A QString streamed into qDebug arrives wrapped in double quotes, which
// is why the expected lines below carry them.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_lines.append(message);
}

// QHostAddress takes the number in host byte order: 0xC0A80101 gives 192.168.1.1. Comparing text
// keeps a failed row readable.
QString dotted(quint32 host)
{
    return QHostAddress(host).toString();
}

} // namespace

// Qt Test calls the private slots by name: initTestCase once, init before each data row, and a
// slot ending in _data to supply rows for its namesake. A new test is picked up just by being
// declared here.
class tst_Scan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void range_data();
    void range();
    void rangeLogLine_data();
    void rangeLogLine();
    void unusableAddressOnlyFinishes_data();
    void unusableAddressOnlyFinishes();
    void deletedBeforeStartEmitsNothing();
    void stoppedBeforeStartEndsWithFinish();
    void findsExactlyTheServersThatAnswer200();
    void stopAbortsEveryProbeInFlight();
    void statusLineIsBounded();
};

void tst_Scan::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(captureLog);
}

void tst_Scan::init()
{
    g_lines.clear();
}

// Rows pair an input with the expected bounds, host count, logged prefix and mode. The number of
// hosts allowed depends on the route: 1024 on a direct network, 254 on a routed one. Above that,
// the range shrinks to the /24 around the given address while the prefix shown stays the one
// given.
void tst_Scan::range_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("shownPrefix");
    QTest::addColumn<Scan::RangeMode>("mode");

    QTest::newRow("/24 direct, the address itself included")
        << "192.168.1.20" << 24 << false << "192.168.1.1" << "192.168.1.254" << 254 << 24 << Scan::ExactSubnet;
    QTest::newRow("/16 direct over the cap: the /24 of the address")
        << "10.1.2.3" << 16 << false << "10.1.2.1" << "10.1.2.254" << 254 << 16 << Scan::ReducedToSlash24;
    QTest::newRow("/22 direct within the cap of 1024")
        << "192.168.1.77" << 22 << false << "192.168.0.1" << "192.168.3.254" << 1022 << 22 << Scan::ExactSubnet;
    QTest::newRow("/22 routed over the cap of 254")
        << "192.168.1.77" << 22 << true << "192.168.1.1" << "192.168.1.254" << 254 << 22 << Scan::ReducedToSlash24;
    // The first prefix past the direct cap: 2048 addresses less two leave 2046 hosts, more than
    // 1024.
    QTest::newRow("/21 direct over the cap")
        << "172.16.5.9" << 21 << false << "172.16.5.1" << "172.16.5.254" << 254 << 21 << Scan::ReducedToSlash24;
    // The block holding .200 is .128 to .255, so the hosts run from .129 to .254, which makes 126.
    QTest::newRow("/25 routed exact")
        << "10.0.0.200" << 25 << true << "10.0.0.129" << "10.0.0.254" << 126 << 25 << Scan::ExactSubnet;
    // One address alone is widened to its /24. Here the shown prefix becomes 24, unlike the
    // reduced rows, which keep the prefix they were given.
    QTest::newRow("/32 becomes the /24")
        << "10.9.8.7" << 32 << true << "10.9.8.1" << "10.9.8.254" << 254 << 24 << Scan::ExpandedToSlash24;
    QTest::newRow("unknown mask -1 becomes the /24")
        << "10.9.8.7" << -1 << false << "10.9.8.1" << "10.9.8.254" << 254 << 24 << Scan::UnknownPrefix;
    QTest::newRow("prefix 33 is unknown too")
        << "10.9.8.7" << 33 << false << "10.9.8.1" << "10.9.8.254" << 254 << 24 << Scan::UnknownPrefix;
    // A /31 has just two addresses, .20 and .21. Taking away network and broadcast as for other
    // prefixes would leave no host.
    QTest::newRow("/31: network and broadcast are both hosts")
        << "192.168.1.21" << 31 << false << "192.168.1.20" << "192.168.1.21" << 2 << 31 << Scan::ExactSubnet;
    QTest::newRow("/30: two hosts between network and broadcast")
        << "192.168.1.21" << 30 << false << "192.168.1.21" << "192.168.1.22" << 2 << 30 << Scan::ExactSubnet;
    // Prefix 0 is a real value and must not be confused with an unknown mask. It is also the edge
    // where a mask made by shifting a 32-bit value by 32 would be undefined in C++.
    QTest::newRow("/0 reduced, logged as /0")
        << "192.168.1.20" << 0 << false << "192.168.1.1" << "192.168.1.254" << 254 << 0 << Scan::ReducedToSlash24;
    QTest::newRow("/1 reduced to the /24 of the address, not of the network")
        << "200.1.2.3" << 1 << true << "200.1.2.1" << "200.1.2.254" << 254 << 1 << Scan::ReducedToSlash24;
    QTest::newRow("typed 10.0.0.0/16 routed")
        << "10.0.0.0" << 16 << true << "10.0.0.1" << "10.0.0.254" << 254 << 16 << Scan::ReducedToSlash24;
    // The address given is the broadcast of its own /24 and lies outside the result, which ends
    // one below it at .254.
    QTest::newRow("top of the address space")
        << "255.255.255.255" << 24 << false << "255.255.255.1" << "255.255.255.254" << 254 << 24 << Scan::ExactSubnet;
}

void tst_Scan::range()
{
    QFETCH(QString, address);
    QFETCH(int, prefix);
    QFETCH(bool, routed);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, count);
    QFETCH(int, shownPrefix);
    QFETCH(Scan::RangeMode, mode);

    const Scan::Range r = Scan::computeRange(address, prefix, routed);
    QVERIFY(r.valid);
    QCOMPARE(dotted(r.first), first);
    QCOMPARE(dotted(r.last), last);
    QCOMPARE(r.count, count);
    // Both bounds count, hence the + 1. Widening to signed 64 bits first keeps a reversed range
    // negative, where quint32 subtraction would wrap to a large positive number.
    QCOMPARE(qint64(r.last) - qint64(r.first) + 1, qint64(count));
    QCOMPARE(r.prefix, shownPrefix);
    QCOMPARE(r.mode, mode);
}

// The suffix "plage ajustée" marks a range that differs from the mask given. The number before it
// is the given prefix when the range was reduced, and 24 when the prefix was /32 or unknown.
void tst_Scan::rangeLogLine_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<QString>("line");

    QTest::newRow("exact") << "127.0.0.9" << 24 << false
                           << "Scanner :: parsed + 127.0.0.1 -> 127.0.0.254 (/24)";
    QTest::newRow("reduced keeps the given prefix")
        << "127.1.2.3" << 16 << false << "Scanner :: parsed + 127.1.2.1 -> 127.1.2.254 (/16, plage ajustée)";
    QTest::newRow("/32 shows 24") << "127.0.0.9" << 32 << true
                                  << "Scanner :: parsed + 127.0.0.1 -> 127.0.0.254 (/24, plage ajustée)";
    QTest::newRow("unknown shows 24") << "127.0.0.9" << -1 << false
                                      << "Scanner :: parsed + 127.0.0.1 -> 127.0.0.254 (/24, plage ajustée)";
    QTest::newRow("/0 shows 0") << "127.0.0.9" << 0 << false
                                << "Scanner :: parsed + 127.0.0.1 -> 127.0.0.254 (/0, plage ajustée)";
}

void tst_Scan::rangeLogLine()
{
    QFETCH(QString, address);
    QFETCH(int, prefix);
    QFETCH(bool, routed);
    QFETCH(QString, line);

    // The line is written by the constructor; the object goes before the
    // event loop runs, so no probe ever starts.
    delete new Scan(address, prefix, routed);
    // Exactly one line: the constructor logs the range once and nothing else, and destroying the
    // object logs nothing.
    QCOMPARE(g_lines.size(), 1);
    QCOMPARE(g_lines.first(), QLatin1Char('"') + line + QLatin1Char('"'));
}

void tst_Scan::unusableAddressOnlyFinishes_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv6") << "fe80::1";
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1";
    QTest::newRow("not an address") << "serveur";
    QTest::newRow("empty") << "";
}

// An address that yields no IPv4 range must still end with one finish, so that a caller waiting
// for the end is released. No range, progress, result or log line may come with it.
void tst_Scan::unusableAddressOnlyFinishes()
{
    QFETCH(QString, address);
    Scan scan(address, 24, false);
    QSignalSpy finish(&scan, &Scan::finish);
    QSignalSpy range(&scan, &Scan::scanRange);
    QSignalSpy progress(&scan, &Scan::progress);
    QSignalSpy found(&scan, &Scan::emit_ip);
    QCOMPARE(finish.size(), 0); // nothing before the constructor's caller gets the object
    // This wait is what proves that finish is deferred to the event loop. Had the constructor
    // emitted it, the spy attached afterwards would have missed it and the wait would time out.
    QVERIFY(finish.wait(2000));
    QCoreApplication::processEvents();
    QCOMPARE(finish.size(), 1);
    QCOMPARE(range.size(), 0);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(found.size(), 0);
    QVERIFY(g_lines.isEmpty());
    scan.stop(); // after the end: nothing more
    QCOMPARE(finish.size(), 1);
}

// The constructor leaves its work to queued calls. Qt drops those when their receiver is
// destroyed, so the spies, which outlive the scan, must stay empty after the loop runs.
void tst_Scan::deletedBeforeStartEmitsNothing()
{
    auto* scan = new Scan(QStringLiteral("127.0.0.1"), 30, false);
    QSignalSpy finish(scan, &Scan::finish);
    QSignalSpy range(scan, &Scan::scanRange);
    QSignalSpy progress(scan, &Scan::progress);
    delete scan;
    QCoreApplication::processEvents();
    QCOMPARE(finish.size(), 0);
    QCOMPARE(range.size(), 0);
    QCOMPARE(progress.size(), 0);
}

// stop() emits finish before it returns, even though no probe has started. The calls queued by the
// constructor are still delivered afterwards and must do nothing, and a second stop() must not
// emit finish again.
void tst_Scan::stoppedBeforeStartEndsWithFinish()
{
    Scan scan(QStringLiteral("127.0.0.1"), 30, false);
    QSignalSpy finish(&scan, &Scan::finish);
    QSignalSpy range(&scan, &Scan::scanRange);
    QSignalSpy progress(&scan, &Scan::progress);
    scan.stop();
    QCOMPARE(finish.size(), 1);
    QCoreApplication::processEvents(); // the queued range report and launcher
    QCOMPARE(scan.active_probe_count(), 0);
    QCOMPARE(range.size(), 0);
    QCOMPARE(progress.size(), 0);
    scan.stop();
    QCOMPARE(finish.size(), 1);
}

void tst_Scan::findsExactlyTheServersThatAnswer200()
{
    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    QVERIFY(r.add(QStringLiteral("127.0.0.20"), FixtureReply::status_only(404)));
    // The number 200 stands in a header and in the body, but the status line says 404. A search
    // through the whole reply would wrongly accept this host.
    QVERIFY(r.add(QStringLiteral("127.0.0.30"),
                  LoopbackResponders::raw("HTTP/1.1 404 Not Found\r\nX-Note: 200\r\n\r\n 200 ")));
    // The status code itself is cut in two, "20" and then "0 OK" 150 ms later. A probe that judged
    // the first piece would reject the host. The next responder splits just before the line end
    // instead.
    QVERIFY(r.add(QStringLiteral("127.0.0.40"),
                  LoopbackResponders::rawInTwo("HTTP/1.1 20", "0 OK\r\n\r\n", 150)));
    QVERIFY(r.add(QStringLiteral("127.0.0.41"),
                  LoopbackResponders::rawInTwo("HTTP/1.1 200 OK", "\r\n\r\n", 150)));
    QVERIFY(r.add(QStringLiteral("127.0.0.50"), FixtureReply::close_connection()));
    QVERIFY(r.add(QStringLiteral("127.0.0.60"), FixtureReply::no_reply()));
    // This server sends a complete status line, never ends its headers and keeps the connection
    // open. It is found all the same, so the status line alone must settle the result.
    FixtureReply held = LoopbackResponders::raw("HTTP/1.0 200 OK\r\n");
    held.close_after = false;
    held.hold_open = true;
    QVERIFY(r.add(QStringLiteral("127.0.0.70"), held));
    QVERIFY(r.add(QStringLiteral("127.0.0.80"), FixtureReply::text("plain, no TLS"), false));
    Scan::set_probe_port(r.port());

    // Routed: the longer time-outs leave a loaded machine time for the handshakes.
    Scan scan(QStringLiteral("127.0.0.1"), 24, true);
    QStringList events; // in arrival order
    QList<int> currents;
    QSet<QString> probed;
    QStringList found;
    int ranges = 0;
    int finishes = 0;
    // A QCOMPARE that fails inside one of these lambdas leaves only the lambda. The failure is
    // still recorded, but the test function runs on.
    connect(&scan, &Scan::scanRange, this, [&](int count, Scan::RangeMode mode) {
        ++ranges;
        events << QStringLiteral("range %1 %2").arg(count).arg(int(mode));
    });
    connect(&scan, &Scan::emit_ip, this, [&](const QString& ip, const QString& port) {
        found << ip;
        events << QStringLiteral("found ") + ip;
        QCOMPARE(port, QString::number(r.port()));
    });
    connect(&scan, &Scan::progress, this, [&](int current, int total, const QString& ip) {
        currents << current;
        probed << ip;
        events << QStringLiteral("progress ") + ip;
        QCOMPARE(total, 254);
        QVERIFY(scan.active_probe_count() <= Scan::kMaxActiveProbes);
    });
    connect(&scan, &Scan::finish, this, [&] {
        ++finishes;
        events << QStringLiteral("finish");
    });
    QVERIFY(events.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(finishes, 1, 20000);
    QCoreApplication::processEvents();
    QCOMPARE(finishes, 1);
    QCOMPARE(ranges, 1);
    // The trailing 0 is the numeric value of the mode, Scan::ExactSubnet for a /24, so this line
    // depends on the order of that enumeration.
    QCOMPARE(events.first(), QStringLiteral("range 254 0"));
    QCOMPARE(events.last(), QStringLiteral("finish"));

    found.sort();
    QCOMPARE(found, (QStringList{"127.0.0.10", "127.0.0.40", "127.0.0.41", "127.0.0.70"}));
    // A found address is reported before the progress of the same probe, so a listener that counts
    // servers is up to date when progress arrives.
    for (const QString& ip : std::as_const(found))
        QVERIFY(events.indexOf(QStringLiteral("found ") + ip) < events.indexOf(QStringLiteral("progress ") + ip));

    // The running number counts ended probes, not addresses, since probes may end in another
    // order. Numbers 1 to 254 without a gap, together with 254 distinct addresses, show that no
    // host was probed twice or skipped.
    QCOMPARE(currents.size(), 254);
    for (int i = 0; i < currents.size(); ++i)
        QCOMPARE(currents.at(i), i + 1);
    QCOMPARE(probed.size(), 254);
    QVERIFY(probed.contains(QStringLiteral("127.0.0.1")));
    QVERIFY(probed.contains(QStringLiteral("127.0.0.254")));
    QCOMPARE(scan.active_probe_count(), 0);

    // The probe is the bare check command: no credential, no extra header.
    const RecordedRequest request = r.at(0).last_request();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/bin/zeservercheck.php"));
    QCOMPARE(request.version, QByteArray("HTTP/1.0"));
    QCOMPARE(request.body, QByteArray("zectrl=apicheck"));
    QCOMPARE(request.headers.size(), 3);
    QCOMPARE(request.header("Host"), QByteArray("127.0.0.10"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // "zectrl=apicheck" is 15 bytes long.
    QCOMPARE(request.header("Content-Length"), QByteArray("15"));
    QCOMPARE(r.at(0).request_count(), 1); // no retry
    QCOMPARE(r.at(8).request_count(), 0);  // the plain server never got past the handshake

    QVERIFY(g_lines.contains(QStringLiteral("\"Connect ssl:: emit isConnected 127.0.0.10\"")));
}

void tst_Scan::stopAbortsEveryProbeInFlight()
{
    LoopbackResponders r;
    // Silent hosts keep their probes open. There must be at least kMaxActiveProbes of them at the
    // start of the range, or the request count awaited below could not be reached.
    for (int host = 1; host <= 30; ++host)
        QVERIFY(r.add(QStringLiteral("127.0.0.%1").arg(host), FixtureReply::no_reply()));
    Scan::set_probe_port(r.port());

    Scan scan(QStringLiteral("127.0.0.1"), 24, true);
    QSignalSpy progress(&scan, &Scan::progress);
    QSignalSpy finish(&scan, &Scan::finish);
    QSignalSpy found(&scan, &Scan::emit_ip);

    // Every probe of the first window is encrypted and waits for its reply.
    QTRY_COMPARE(r.requestCount(), Scan::kMaxActiveProbes);
    QCOMPARE(scan.active_probe_count(), Scan::kMaxActiveProbes);
    QCOMPARE(progress.size(), 0);
    // The pointers are taken before stop() and read again after it. That works because the sockets
    // are deleted later, from the event loop, so no events may be processed between stop() and the
    // state checks.
    const QList<QSslSocket*> sockets = scan.findChildren<QSslSocket*>();
    QCOMPARE(sockets.size(), Scan::kMaxActiveProbes);
    for (QSslSocket* socket : sockets)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    scan.stop();
    QCOMPARE(finish.size(), 1);
    QCOMPARE(scan.active_probe_count(), 0);
    for (QSslSocket* socket : sockets)
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    for (QTimer* timer : scan.findChildren<QTimer*>())
        QVERIFY(!timer->isActive());

    // Queued launcher calls and deferred deletions run: nothing starts again,
    // and no socket or timer is left that could still report.
    QCoreApplication::processEvents();
    // processEvents() alone does not carry out a deleteLater() requested outside a running event
    // loop, so the deferred deletions are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(scan.findChildren<QSslSocket*>().isEmpty());
    QVERIFY(scan.findChildren<QTimer*>().isEmpty());
    // Aborted probes end silently: they count neither as progress nor as found, and no further
    // request reached the servers.
    QCOMPARE(progress.size(), 0);
    QCOMPARE(found.size(), 0);
    QCOMPARE(r.requestCount(), Scan::kMaxActiveProbes);

    scan.stop();
    QCOMPARE(finish.size(), 1);
}


void tst_Scan::statusLineIsBounded()
{
    LoopbackResponders r;
    // Bytes without a line end, 10 MB a second for as long as the probe reads.
    FixtureReply streaming = LoopbackResponders::raw(QByteArray());
    streaming.stream = [](StreamWriter& w) {
        const QByteArray chunk(1024 * 1024, 'x');
        // Either call returning false ends the loop, which lets the responder stop once the probe
        // has dropped the connection.
        while (w.write(chunk) && w.sleep_ms(100)) {
        }
    };
    QVERIFY(r.add(QStringLiteral("127.0.0.9"), streaming));
    QVERIFY(r.add(QStringLiteral("127.0.0.10"), LoopbackResponders::rawInTwo("HTTP/1.1 200", " OK\r\n\r\n", 300)));
    // A status line of the longest length kept, then one a byte longer.
    const QByteArray longest = "HTTP/1.1 200 " + QByteArray(Scan::kMaxStatusLine - 13, 'k');
    QCOMPARE(longest.size(), Scan::kMaxStatusLine);
    QVERIFY(r.add(QStringLiteral("127.0.0.11"), LoopbackResponders::raw(longest + "\r\n\r\n")));
    QVERIFY(r.add(QStringLiteral("127.0.0.12"), LoopbackResponders::raw(longest + "k\r\n\r\n")));
    Scan::set_probe_port(r.port());

    // 127.0.0.9 to 127.0.0.14; routed, so that each probe may wait 8 s for its reply.
    GuiStallProbe stall;
    QElapsedTimer clock;
    clock.start();
    Scan scan(QStringLiteral("127.0.0.8"), 29, true);
    QStringList found;
    QHash<QString, qint64> ended;
    // Stays -1 if the host is never found, which the check for a value of at least 0 turns into a
    // failure.
    qint64 found_after = -1;
    int finishes = 0;
    connect(&scan, &Scan::emit_ip, this, [&](const QString& ip, const QString&) {
        found << ip;
        if (ip == QLatin1String("127.0.0.10"))
            found_after = clock.elapsed();
    });
    connect(&scan, &Scan::progress, this, [&](int, int, const QString& ip) { ended.insert(ip, clock.elapsed()); });
    connect(&scan, &Scan::finish, this, [&] { ++finishes; });

    // The streaming host is dropped at the bound, with its line, not at its
    // 8 s time-out: this is waited for first, so that a probe without the
    // bound fails here, before anything else is looked at.
    const QString dropped = QStringLiteral(" :: ligne d'état de plus de 256 octets, pas un serveur de la plateforme\"");
    (void)QTest::qWaitFor([&] { return ended.contains(QStringLiteral("127.0.0.9")); }, 3000);
    QVERIFY2(ended.contains(QStringLiteral("127.0.0.9")), "the streaming host was not dropped within 3 s");
    QVERIFY(g_lines.contains(QStringLiteral("\"Scanner :: 127.0.0.9") + dropped));
    QVERIFY2(ended.value(QStringLiteral("127.0.0.9")) < 3000, qPrintable(QString::number(ended.value("127.0.0.9"))));

    QTRY_COMPARE_WITH_TIMEOUT(finishes, 1, 10000);
    // The host that answers after 300 ms is found on time; a line of the
    // longest length is read, one a byte longer is not.
    QCOMPARE(ended.size(), 6);
    QVERIFY2(found_after >= 0 && found_after < 3000, qPrintable(QString::number(found_after)));
    found.sort();
    QCOMPARE(found, (QStringList{"127.0.0.10", "127.0.0.11"}));
    QVERIFY(g_lines.contains(QStringLiteral("\"Scanner :: 127.0.0.12") + dropped));
    // And the window was never held meanwhile.
    QVERIFY2(stall.longest_ms() < 100, qPrintable(QStringLiteral("%1 ms").arg(stall.longest_ms())));
}

// No widget is used, so a core application without a GUI is enough to run the event loop.
QTEST_GUILESS_MAIN(tst_Scan)
#include "tst_Scan.moc"
