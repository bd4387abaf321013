/*
 * Runs a ZeStreamParser against a local FixtureServer that plays the camera, and checks what comes
 * out: events recorded by the owner, queued frames, status and lifetime signals, log lines and the
 * delays asked of the test clock. Tests that connect route a reply, start the server and only then
 * build the reader, whose constructor takes the port. The reader works on its own thread and its
 * signals arrive through the event loop, so checks on them poll with the QTRY macros. Locals die
 * in reverse order, so a reader is ended before the server, log capture or owner it uses.
 */
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/MultipartStream.h"
#include "support/RecordingStreamOwner.h"
#include "support/TestCerts.h"
#include "support/TestVideoClock.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/ZeStreamParser.h"

#include <QSignalSpy>
#include <QTest>

using Event = RecordingStreamOwner::Event;

namespace {
// Routes are keyed on the path alone, while kRequest also carries the query. A test can therefore
// append parameters to the request and still reach the same route.
const QString kPath = QStringLiteral("/cgi-bin/zecam");
const QString kRequest = QStringLiteral("/cgi-bin/zecam?zemultipart=1&camera=3");

// The default width of 320 is also the picture width that directModeDeliversEveryPicture expects,
// so the two must change together.
QList<AccessUnit> units_of(const QString& codec, int frames = 8, int w = 320, int h = 240)
{
    MediaRecipe recipe;
    recipe.codec = codec;
    recipe.width = w;
    recipe.height = h;
    recipe.frames = frames;
    return MediaMaker::access_units(recipe);
}

// codec is the name the producer announces and media the one the encoder is asked for. They differ
// for some formats: "h265" goes with "hevc", "jpeg" with "mjpeg". parts may exceed the eight units
// made here, and tests that need a stream still running when they act on it pass -1.
MultipartProducer::Options fast(int parts, const QByteArray& codec = "h264", const QString& media = QStringLiteral("h264"))
{
    MultipartProducer::Options o;
    o.codec = codec;
    o.units = units_of(media);
    // Unpaced by default, to keep tests short. Tests that act in mid-stream on an endless stream
    // set this back to true.
    o.real_time = false;
    o.parts = parts;
    return o;
}

// One reader with a recording owner, restarted as its display thread would.
class Rig : public QObject
{
public:
    Rig(const FixtureServer& server, bool with_owner = true, QString request = kRequest,
        TestVideoClock::Mode mode = TestVideoClock::Mode::Instant, QString codec = QStringLiteral("h264"),
        bool loop = false, QString proto = QStringLiteral("http"))
        : clock(mode)
    {
        // Without an owner the reader gets a null pointer; the owner member still exists but
        // records nothing.
        reader = new ZeStreamParser(proto, QStringLiteral("127.0.0.1"), QString::number(server.port()), QString(),
                                    request, false, codec, loop, with_owner ? &owner : nullptr);
        // The clock is set before any start, so the waits and restart delays of the first transfer
        // already go through it.
        reader->set_clock(&clock);
        reader->set_id("cam3");
        connect(reader, &ZeStreamParser::send_status_message, this, [this](QString s) { statuses.append(s); });
        connect(reader, &ZeStreamParser::can_delete, this, [this] { ++deletes; });
        connect(reader, &ZeStreamParser::set_restart, this, [this] {
            ++restarts;
            // The signal that reaches max_restarts is counted but starts nothing. With 7, the
            // test's own start plus six from here make seven transfers.
            if (restarts < max_restarts) {
                // The signal can be handled while the old run is still finishing. QThread::start()
                // does nothing on a running thread, so without this wait the restart could be
                // lost.
                reader->wait(3000);
                reader->start();
            }
        });
    }
    // Ends the transfer before deleting the reader, because a running QThread must not be
    // destroyed. All this happens in the destructor body, while owner and clock, which the reader
    // points to, still exist.
    ~Rig() override
    {
        reader->threadStop(false);
        reader->force_libcurl_stop();
        reader->wait(10000);
        delete reader;
    }
    RecordingStreamOwner owner;
    TestVideoClock clock;
    ZeStreamParser* reader;
    QStringList statuses;
    // Counts can_delete without acting on it. The reader lives until ~Rig, so a test can still
    // call it after Destroy().
    int deletes = 0;
    int restarts = 0;
    // The default of 1 counts the first restart signal and starts nothing, so a test sees a single
    // transfer unless it raises this before starting the reader.
    int max_restarts = 1;
};
} // namespace

// Qt Test pairs these slots by name: the one ending in _data fills a table, then its partner runs
// once for each row, so both names must change together. No state is shared between slots; each
// builds its own objects as locals.
class tst_ZeStreamParser : public QObject
{
    Q_OBJECT
private slots:
    void directModeDeliversEveryPicture_data();
    void directModeDeliversEveryPicture();
    void requestIsTheCallersOwn_data();
    void requestIsTheCallersOwn();
    void bufferedModeFillsTheQueue();
    void restartDelaysGrow_data();
    void restartDelaysGrow();
    void serverTextIsShownAndRetriedEveryThreeSeconds();
    void stopEndsAStalledTransferWithinASecond();
    void stopAndPauseEndAWaitingTransferAtOnce_data();
    void stopAndPauseEndAWaitingTransferAtOnce();
    void destroyWaitsForTheTransferAndDetachesTheOwner();
    void deletingARunningReaderEndsItsTransferFirst();
    void emptyAddressEndsAtOnce_data();
    void emptyAddressEndsAtOnce();
    void pauseEndsTheTransferAndNumberingRestarts();
    void onlyHttpAndHttps_data();
    void onlyHttpAndHttps();
    void httpsCertificateIsVerified();
    void loopReplaysInDirectMode();
    void loopWaitsForTheMarkerInBufferedMode();
    void endlessHeaderLineReconnectsAtOnce();
    void endlessStreamWithoutPartsReconnectsAtOnce_data();
    void endlessStreamWithoutPartsReconnectsAtOnce();
};

void tst_ZeStreamParser::directModeDeliversEveryPicture_data()
{
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QString>("media");
    // Zero writes whole parts, a positive value is a fixed write size, and a negative one asks for
    // random sizes from 1 up to its magnitude. Writes of 1 to 7 bytes cut boundaries and header
    // lines across several reads.
    QTest::addColumn<int>("chunk_size");
    QTest::newRow("h264 whole parts") << QByteArray("h264") << "h264" << 0;
    QTest::newRow("h264 random splits of 1..7") << QByteArray("h264") << "h264" << -7;
    QTest::newRow("hevc 1000-byte writes") << QByteArray("h265") << "hevc" << 1000;
    QTest::newRow("mpeg4 random splits") << QByteArray("mpeg4") << "mpeg4" << -300;
    QTest::newRow("jpeg") << QByteArray("jpeg") << "mjpeg" << 0;
}

void tst_ZeStreamParser::directModeDeliversEveryPicture()
{
    QFETCH(QByteArray, content_type);
    QFETCH(QString, media);
    QFETCH(int, chunk_size);
    FixtureServer server;
    MultipartProducer::Options o = fast(12, content_type, media);
    o.chunk_size = chunk_size;
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    // The reader is told the announced name, such as "h265", not the encoder's "hevc".
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Instant, QString::fromLatin1(content_type));
    rig.reader->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 12, 20000);
    // The end of the stream asks for a restart; its signals are queued.
    QTRY_COMPARE_WITH_TIMEOUT(rig.restarts, 1, 10000);
    QVERIFY(rig.reader->wait(5000));
    // The third status may still be in the event queue when the thread has ended, hence another
    // poll before the list is compared.
    QTRY_COMPARE(rig.statuses.size(), 3);
    const QList<Event> pictures = rig.owner.pictures();
    for (int i = 0; i < pictures.size(); ++i) {
        // Frame numbers start at 1, not 0, and have no gaps.
        QCOMPARE(pictures[i].frame_id, i + 1);
        QCOMPARE(pictures[i].width, 320);
        QVERIFY(pictures[i].buffer_fits);
    }
    // The first Frame event is an announcement marked by width -99, not a picture. pictures()
    // leaves it out, as the width check on its first element shows.
    QCOMPARE(rig.owner.of(Event::Frame).first().width, -99);
    QCOMPARE(rig.statuses.mid(0, 3),
             (QStringList{QStringLiteral("connected"), QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
    // The first rate report comes with the first part.
    QCOMPARE(rig.owner.of(Event::Speed).first().value, 0.0);
}

void tst_ZeStreamParser::requestIsTheCallersOwn_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("with token") << "tok-123";
    QTest::newRow("without token") << QString();
}

// The request must reach the server byte for byte: "%20" is neither decoded nor encoded again, and
// no parameter is added.
void tst_ZeStreamParser::requestIsTheCallersOwn()
{
    QFETCH(QString, token);
    FixtureServer server;
    MultipartProducer producer(fast(2));
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    Rig rig(server, true, kRequest + QStringLiteral("&name=a%20b"));
    rig.reader->set_stream_token(token);
    rig.reader->start();
    QVERIFY(server.wait_for_requests(1, 10000));
    const RecordedRequest r = server.last_request();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.version, QByteArray("HTTP/1.0"));
    QCOMPARE(r.target, (kRequest + QStringLiteral("&name=a%20b")).toLatin1());
    // An empty token means no header at all, not a header with an empty value.
    QCOMPARE(r.has_header("x-auth-token"), !token.isEmpty());
    if (!token.isEmpty())
        QCOMPARE(r.header("x-auth-token"), token.toLatin1());
}

void tst_ZeStreamParser::bufferedModeFillsTheQueue()
{
    FixtureServer server;
    MultipartProducer producer(fast(10));
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    auto queue = std::make_shared<FrameQueue>();
    Rig rig(server);
    // Mode and queue are both set before start(), so the first picture already goes to the queue.
    rig.reader->set_buffer_mode(true);
    rig.reader->set_frame_queue(queue);
    rig.reader->start();
    // Nothing takes frames out and the Rig starts no second transfer, so the count settles at
    // exactly ten.
    QTRY_COMPARE_WITH_TIMEOUT(queue->size(), 10, 20000);
    // In buffered mode pictures go to the queue instead of the owner.
    QCOMPARE(rig.owner.pictures().size(), 0);
    QCOMPARE(rig.owner.count(Event::StopBuffering), 0);
    int id = 1;
    // take_front() hands the frame over, so the loop must delete it. A null result means the queue
    // is empty and ends the loop.
    while (Frame* f = queue->take_front()) {
        QCOMPARE(f->get_frame_id(), id++);
        QVERIFY(f->get_avframe());
        QCOMPARE(f->get_fps(), 25.0);
        delete f;
    }
}

void tst_ZeStreamParser::restartDelaysGrow_data()
{
    QTest::addColumn<int>("parts");  // -1: the connection closes without a byte
    // How far the test clock moves each time it is read. With 6000, a stream of two parts seems to
    // have lasted longer than 5 s without the test waiting.
    QTest::addColumn<qint64>("step");
    QTest::addColumn<bool>("owner");
    QTest::addColumn<QList<int>>("delays");
    // Seven restarts give six delays because the first one is immediate. From there the delay
    // doubles from 500 and is capped: 500, 1000, 2000, 4000, then 5000 where doubling would give
    // 8000.
    QTest::newRow("failing at once") << -1 << qint64(0) << true << QList<int>{500, 1000, 2000, 4000, 5000, 5000};
    QTest::newRow("short streams") << 2 << qint64(0) << true << QList<int>{500, 1000, 2000, 4000, 5000, 5000};
    QTest::newRow("streams that lasted 5 s restart at once") << 2 << qint64(6000) << true << QList<int>{};
    QTest::newRow("no owner: at once") << -1 << qint64(0) << false << QList<int>{};
}

void tst_ZeStreamParser::restartDelaysGrow()
{
    QFETCH(int, parts);
    QFETCH(qint64, step);
    QFETCH(bool, owner);
    QFETCH(QList<int>, delays);
    FixtureServer server;
    // The producer is built even for the -1 row, where it is not routed. The clamp keeps that row
    // from asking for -1 parts, which other tests use for an endless stream.
    MultipartProducer producer(fast(std::max(parts, 0)));
    server.route(QStringLiteral("GET"), kPath, parts < 0 ? FixtureReply::close_connection() : producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, owner);
    rig.clock.set_step_per_read(step);
    rig.max_restarts = 7;
    rig.reader->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.restarts, 7, 30000);
    // An empty list means that no delayed restart was asked for: each of the seven signals came
    // without a timer.
    QCOMPARE(rig.clock.single_shot_delays(), delays);
    QCOMPARE(server.request_count(), 7);
    // Attempt 0 has no delay. The log line below pairs 4000 ms with attempt 5, so attempt 2 is the
    // one that waits 500 ms.
    QCOMPARE(rig.reader->restart_delay_ms(0, false), 0);
    if (!delays.isEmpty())
        QVERIFY(log.any_contains(QStringLiteral("] :: stream parsing finished :: restart differe de 4000ms :: tentative 5")));
}

void tst_ZeStreamParser::serverTextIsShownAndRetriedEveryThreeSeconds()
{
    FixtureServer server;
    server.route(QStringLiteral("GET"), kPath,
                 MultipartProducer::text_error("Error : Camera hors ligne\nDetails", "text/html"));
    QVERIFY(server.start());
    Rig rig(server);
    rig.max_restarts = 4;
    rig.reader->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.restarts, 4, 20000);
    // A refusal in words is retried at a fixed pace. Four restarts give four delays, so even the
    // first one waits, unlike the immediate first restart after a broken transfer.
    QCOMPARE(rig.clock.single_shot_delays(), (QList<int>{3000, 3000, 3000, 3000}));
    const QList<Event> shown = rig.owner.of(Event::DisplayError);
    QVERIFY(!shown.isEmpty());
    QVERIFY(shown.first().overlay.isEmpty());
    // The message is the rest of the first line after "Error :", with its leading space kept;
    // "Details", on the next line, is dropped.
    QCOMPARE(shown.first().message, QStringLiteral(" Camera hors ligne"));
    // Not even the first-frame announcement was sent.
    QCOMPARE(rig.owner.count(Event::Frame), 0);
}

void tst_ZeStreamParser::stopEndsAStalledTransferWithinASecond()
{
    FixtureServer server;
    MultipartProducer::Options o = fast(3);
    o.close_at_end = false;  // then silent, connection open
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Real);
    rig.reader->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 3, 10000);
    rig.reader->threadStop(false);
    QVERIFY(rig.reader->wait(2500));
    // No bytes are arriving, so the stop cannot be noticed while handling data. This line shows
    // that libcurl's progress callback noticed it.
    QVERIFY(log.any_contains(QStringLiteral("] :: progress_callback :: stop thread detected")));
    QVERIFY(log.any_contains(QStringLiteral("] :: stream parsing finished :: quit :: running handles :: ")));
    QTRY_COMPARE(rig.statuses.last(), QStringLiteral("disconnected"));
    // Checked after "disconnected" has arrived: queued signals are delivered in order, so a
    // restart or delete request emitted before it would already be counted.
    QCOMPARE(rig.deletes, 0);
    QCOMPARE(rig.restarts, 0);
}

void tst_ZeStreamParser::stopAndPauseEndAWaitingTransferAtOnce_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<bool>("answers");  // the camera sends 3 parts then falls silent, else never answers
    QTest::newRow("pause, silent camera") << true << true;
    QTest::newRow("stop, silent camera") << false << true;
    QTest::newRow("pause, no answer yet") << true << false;
    QTest::newRow("stop, no answer yet") << false << false;
}

// A hidden or closed view's reader does not wait for the camera's next
// bytes to end: its transfer ends within the bound, and a paused reader
// starts again on the next start.
void tst_ZeStreamParser::stopAndPauseEndAWaitingTransferAtOnce()
{
    QFETCH(bool, pause);
    QFETCH(bool, answers);
    // On an idle transfer libcurl may call its progress callback only about once a second. A bound
    // of 100 ms therefore needs the wait itself to be interrupted, not just a flag that the
    // callback reads.
    constexpr unsigned long kPromptStopMs = 100;
    FixtureServer server;
    MultipartProducer::Options o = fast(3);
    o.close_at_end = false;
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, answers ? producer.reply() : FixtureReply::no_reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Real);
    rig.reader->start();
    // Act only once the reader is known to be in the transfer: either its three pictures are in,
    // or its request has reached the server.
    if (answers)
        QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 3, 10000);
    else
        QVERIFY(server.wait_for_requests(1, 10000));
    if (pause)
        rig.reader->threadPause();
    else
        rig.reader->threadStop(false);
    QVERIFY(rig.reader->wait(kPromptStopMs));
    QVERIFY(log.any_contains(pause ? QStringLiteral("] :: stream parsing finished :: pause active")
                                   : QStringLiteral("] :: stream parsing finished :: quit")));
    QCOMPARE(rig.restarts, 0);
    if (!pause)
        return;
    // Shown again: a new transfer.
    rig.reader->start();
    // Counts run over the whole test. This is the second request in total, and the pictures go
    // from 3 to 6.
    QVERIFY(server.wait_for_requests(2, 10000));
    if (answers)
        QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 6, 10000);
}

void tst_ZeStreamParser::destroyWaitsForTheTransferAndDetachesTheOwner()
{
    FixtureServer server;
    MultipartProducer::Options o = fast(-1);
    o.real_time = true;
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Real);
    rig.reader->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.owner.pictures().size() >= 3, 10000);
    rig.reader->Destroy();
    // Taken as soon as Destroy() returns. The same count must hold after the thread has ended,
    // which shows that the owner was already detached at this point.
    const int seen = int(rig.owner.events().size());
    QVERIFY(log.any_contains(QStringLiteral("] :: Destroy :: reply not finished yet")));
    // can_delete has not been delivered yet when Destroy() returns; it comes later through the
    // event loop.
    QCOMPARE(rig.deletes, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.deletes, 1, 3000);
    QVERIFY(rig.reader->wait(1000));
    QCOMPARE(int(rig.owner.events().size()), seen);
    QCOMPARE(rig.restarts, 0);
    // A second start refuses to run: the reader is to be deleted.
    rig.reader->start();
    // The refused start shows as a second can_delete, with no new transfer.
    QTRY_COMPARE(rig.deletes, 2);
    QVERIFY(log.any_contains(QStringLiteral("] :: get stream :: could not get new stream, will be deleted")));
}

void tst_ZeStreamParser::deletingARunningReaderEndsItsTransferFirst()
{
    FixtureServer server;
    MultipartProducer::Options o = fast(-1);
    o.real_time = true;
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    // No Rig here: ~Rig would stop the reader first, and it is the reader's own destructor that
    // has to end the transfer. The owner is declared before the reader is created and outlives it.
    RecordingStreamOwner owner;
    auto* reader = new ZeStreamParser(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                      QString::number(server.port()), QString(), kRequest, false,
                                      QStringLiteral("h264"), false, &owner);
    reader->start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.pictures().size() >= 2, 10000);
    delete reader;  // a running QThread must never be destroyed
    QVERIFY(log.any_contains(QStringLiteral("] :: destruction :: still running")));
    QVERIFY(log.any_contains(QStringLiteral("] :: destruction done")));
}

void tst_ZeStreamParser::emptyAddressEndsAtOnce_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("request");
    QTest::newRow("no address") << QString() << kRequest;
    QTest::newRow("no request") << "127.0.0.1" << QString();
}

void tst_ZeStreamParser::emptyAddressEndsAtOnce()
{
    QFETCH(QString, ip);
    QFETCH(QString, request);
    LogCapture log;
    RecordingStreamOwner owner;
    ZeStreamParser reader(QStringLiteral("http"), ip, QStringLiteral("1"), QString(), request, false,
                          QStringLiteral("h264"), false, &owner);
    // Attached before start(), since this run ends at once and its signal could otherwise be
    // missed.
    QSignalSpy deletes(&reader, &ZeStreamParser::can_delete);
    reader.start();
    QVERIFY(reader.wait(5000));
    QTRY_COMPARE(deletes.count(), 1);
    // The brackets are empty because no id was set; a reader built by Rig logs the one given
    // there.
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] Stream parser [] :: get stream :: url is empty")));
}

void tst_ZeStreamParser::pauseEndsTheTransferAndNumberingRestarts()
{
    FixtureServer server;
    MultipartProducer::Options o = fast(-1);
    o.real_time = true;
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Real);
    rig.reader->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.owner.pictures().size() >= 4, 10000);
    rig.reader->threadPause();
    QVERIFY(rig.reader->wait(3000));
    QVERIFY(log.any_contains(QStringLiteral("] :: stream parsing finished :: pause active :: running handles :: ")));
    // The counter holds the number of the next picture, not how many were read, so its reset value
    // is 1.
    QCOMPARE(rig.reader->get_frame_counter(), 1);
    QTRY_COMPARE(rig.statuses.last(), QStringLiteral("disconnected"));
    // The thread has ended, so this count is final. It is also the index of the first picture of
    // the next transfer, which is used below.
    const int before = int(rig.owner.pictures().size());
    rig.reader->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.owner.pictures().size() >= before + 2, 10000);
    QCOMPARE(rig.owner.pictures().at(before).frame_id, 1);
    // The first-frame announcement belongs to the reader's life, not to the transfer.
    int announcements = 0;
    for (const Event& e : rig.owner.of(Event::Frame))
        announcements += e.width == -99 ? 1 : 0;
    // One announcement for two transfers.
    QCOMPARE(announcements, 1);
    QCOMPARE(server.request_count(), 2);
    QCOMPARE(rig.restarts, 0);
}

// libcurl can speak these protocols itself when built with them, so the refusal has to come from
// the limits set on the transfer.
void tst_ZeStreamParser::onlyHttpAndHttps_data()
{
    QTest::addColumn<QString>("proto");
    QTest::newRow("ftp") << "ftp";
    QTest::newRow("dict") << "dict";
    QTest::newRow("gopher") << "gopher";
}

void tst_ZeStreamParser::onlyHttpAndHttps()
{
    QFETCH(QString, proto);
    FixtureServer server;
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Instant, QStringLiteral("h264"), false, proto);
    rig.reader->start();
    // A refused protocol still ends in a restart request, like any other failed transfer.
    QTRY_COMPARE(rig.restarts, 1);
    QVERIFY2(log.any_contains(QStringLiteral("] :: get stream :: transfer completed :: ")
                          + QString::number(int(CURLE_UNSUPPORTED_PROTOCOL))),
             qPrintable(log.matching(QStringLiteral("get stream ::")).join(QLatin1Char('\n'))));
    // The server is listening, so zero connections means the URL was refused before any connection
    // was tried.
    QCOMPARE(server.connection_count(), 0);
}

void tst_ZeStreamParser::httpsCertificateIsVerified()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    QVERIFY(cert.is_valid());
    // The certificate is good in itself and served with its chain. Only the trust in its issuer is
    // lacking, so a pass here would mean that verification is off.
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    MultipartProducer producer(fast(3));
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Instant, QStringLiteral("h264"), false,
            QStringLiteral("https"));
    rig.reader->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.restarts, 1, 10000);
    // The test CA is not in the system store.
    QVERIFY(log.any_contains(QStringLiteral("] :: get stream :: transfer completed :: ")
                         + QString::number(int(CURLE_PEER_FAILED_VERIFICATION))));
    QCOMPARE(rig.owner.count(Event::Frame), 0);
    // The handshake fails before a request is sent, so the reply never begins.
    QCOMPARE(producer.connections(), 0);
}

void tst_ZeStreamParser::loopReplaysInDirectMode()
{
    FixtureServer server;
    MultipartProducer producer(fast(3));
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Instant, QStringLiteral("h264"), true);
    rig.reader->start();
    // Three requests mean at least two replays. The loop has no end of its own; ~Rig stops it.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 3, 20000);
    const QList<Event> errors = rig.owner.of(Event::DisplayError);
    QVERIFY(errors.size() >= 2);
    QCOMPARE(errors.first().overlay, QStringLiteral("REPLAY..."));
    QVERIFY(errors.first().message.isEmpty());
    // The pause before a replay goes through the clock, which records it. In Instant mode the test
    // does not spend that second.
    QVERIFY(rig.clock.sleeps().contains(1000));
    // Replays stay inside one run of the thread: no "disconnected" status and no restart signal
    // between rounds.
    QVERIFY(!rig.statuses.contains(QStringLiteral("disconnected")));
    QCOMPARE(rig.restarts, 0);
}

void tst_ZeStreamParser::loopWaitsForTheMarkerInBufferedMode()
{
    FixtureServer server;
    MultipartProducer producer(fast(3));
    server.route(QStringLiteral("GET"), kPath, producer.reply());
    QVERIFY(server.start());
    auto queue = std::make_shared<FrameQueue>();
    Rig rig(server, true, kRequest, TestVideoClock::Mode::Real, QStringLiteral("h264"), true);
    rig.reader->set_buffer_mode(true);
    rig.reader->set_frame_queue(queue);
    rig.reader->start();
    // Three pictures plus the marker that the reader adds at the end of the stream.
    QTRY_COMPARE_WITH_TIMEOUT(queue->size(), 4, 10000);
    {
        // The reader thread is still running, so the frames are looked at under the queue's mutex.
        // The scope releases it before the long wait below.
        QMutexLocker lock(&queue->mutex());
        const Frame* marker = queue->frames().back();
        // The marker is a Frame without a picture: id -99, the text "REPLAY" in place of a
        // timestamp, and a rate of -1.
        QCOMPARE(marker->get_frame_id(), -99);
        QCOMPARE(QByteArray(marker->get_timestamp_cstr()), QByteArray("REPLAY"));
        QVERIFY(!marker->get_avframe());
        QCOMPARE(marker->get_fps(), -1.0);
    }
    // It waits for the marker to be played out: rounds of its wait go by, and
    // no new request is made meanwhile.
    const int rounds_before = int(rig.clock.sleeps().count(100));
    QTRY_VERIFY_WITH_TIMEOUT(rig.clock.sleeps().count(100) >= rounds_before + 3, 10000);
    QCOMPARE(server.request_count(), 1);
    // Nothing plays the queue in this test, so the wait is released by hand. The second transfer
    // then adds three pictures and a marker, taking the queue from 4 to 8.
    rig.reader->release_replay_wait();
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(queue->size(), 8, 10000);
}

namespace {
// Three good pictures, then `damage` for as long as the reader reads; the
// next connection sends three more and holds.
FixtureReply damaged_after_three(std::function<void(StreamWriter&)> damage)
{
    // One encoding of six pictures is cut in two, so the second connection goes on where the first
    // broke off.
    const QList<StreamPart> parts = MultipartStream::frames("h264", units_of(QStringLiteral("h264"), 6), 1700000000000, 25.0);
    const QByteArray before = MultipartStream::encode(parts.mid(0, 3));
    const QByteArray after = MultipartStream::encode(parts.mid(3));
    // The reply lambda captures by value and may be copied. The shared pointer makes all copies
    // count on the same number.
    auto connections = std::make_shared<std::atomic<int>>(0);
    return FixtureReply::streaming(
        [=](StreamWriter& w) {
            // The increment comes first: the first connection sees 1 and gets the damage, later
            // ones see 2 or more and get the good pictures.
            if (++*connections > 1) {
                w.write(after);
                // Holding the connection open avoids an end of stream, which would ask for another
                // restart and upset the counts in the tests.
                while (w.sleep_ms(50)) {
                }
                return;
            }
            w.write(before);
            damage(w);
        },
        "multipart/x-mixed-replace; boundary=myboundary");
}

// The pictures' numbers and the view's error lines, in order.
QStringList pictures_and_errors(const QList<Event>& events)
{
    QStringList seen;
    for (const Event& e : events) {
        if (e.kind == Event::DisplayError)
            seen << e.overlay + QStringLiteral(" / ") + e.message;
        else if (e.kind == Event::Frame && e.width > 0)
            seen << QString::number(e.frame_id);
    }
    return seen;
}
} // namespace

void tst_ZeStreamParser::endlessHeaderLineReconnectsAtOnce()
{
    FixtureServer server;
    server.route(QStringLiteral("GET"), kPath, damaged_after_three([](StreamWriter& w) {
                     // A part whose header line never ends.
                     w.write(MultipartStream::boundary() + "\r\nTimestamp: 1\r\nZeDrawoverlay: ");
                     const QByteArray endless(64 * 1024, 'A');
                     // A failed write is what ends this loop, once the reader has closed the
                     // connection. At 64 KiB a write, the 8192-byte line limit is passed in the
                     // first one and the 1048576-byte bound after about sixteen.
                     while (w.write(endless) && w.sleep_ms(1)) {
                     }
                 }));
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server);
    // Allows one real restart: the first signal starts the second connection, which then holds, so
    // restarts stays at 1.
    rig.max_restarts = 2;
    rig.reader->start();
    // Reconnected as soon as 1 MiB went by without a boundary: well before the
    // display's no-picture watchdog (10 s), at the pace the camera sends.
    QVERIFY(QTest::qWaitFor([&] { return server.request_count() >= 2; }, 3000));
    QCOMPARE(server.request_count(), 2);
    QCOMPARE(rig.restarts, 1);
    // The cut line is reported once, not again for each further block of the same line.
    QCOMPARE(log.count(QStringLiteral("] :: read stream :: header line above 8192 bytes, seeking the next boundary")), 1);
    QCOMPARE(log.count(QStringLiteral("] :: read stream :: no boundary within 1048576 bytes after a cut header line, "
                                      "damaged stream: reconnecting")),
             1);
    // Numbering goes on across this restart, 4 after 3, whereas after a pause it begins again at
    // 1.
    QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 6, 5000);
    // The view was told between the pictures before and after, and nothing else went wrong.
    QCOMPARE(pictures_and_errors(rig.owner.events()),
             (QStringList{"1", "2", "3", "ERROR :: Corrupted frames / NO VIDEO", "4", "5", "6"}));
}

void tst_ZeStreamParser::endlessStreamWithoutPartsReconnectsAtOnce_data()
{
    QTest::addColumn<QByteArray>("endless");  // sent after three good pictures, for as long as the reader reads
    QTest::newRow("garbage") << QByteArray(16 * 1024, '\xA5');
    // Each line is 30 bytes, far below the 8192-byte line limit, so that limit cannot end this
    // stream.
    QTest::newRow("short header lines") << QByteArray("Timestamp: 20240305101112345\r\n").repeated(512);
    // Boundaries keep coming here, so a bound counted from the last boundary would never be
    // reached. The count has to run from the last complete part.
    QTest::newRow("boundaries and header lines, never a body")
        << (MultipartStream::boundary() + "\r\nFps: 25.00\r\nKeyframe: 0\r\n\r\n").repeated(256);
}

// After a good start the camera sends, without end, bytes that never make a
// picture: the reader gives the transfer up once a few pictures' worth went
// by, well before the display's watchdog (10 s), and reads the pictures of
// the next one.
void tst_ZeStreamParser::endlessStreamWithoutPartsReconnectsAtOnce()
{
    QFETCH(QByteArray, endless);
    // Shared between the reply, which adds to it while serving, and the test, which reads it at
    // the end.
    auto sent = std::make_shared<std::atomic<qint64>>(0);
    FixtureServer server;
    server.route(QStringLiteral("GET"), kPath, damaged_after_three([=](StreamWriter& w) {
                     while (w.write(endless) && w.sleep_ms(1))
                         *sent += endless.size();
                 }));
    QVERIFY(server.start());
    LogCapture log;
    Rig rig(server);
    rig.max_restarts = 2;
    rig.reader->start();
    QVERIFY(QTest::qWaitFor([&] { return server.request_count() >= 2; }, 3000));
    QCOMPARE(server.request_count(), 2);
    QCOMPARE(rig.restarts, 1);
    QCOMPARE(log.count(QStringLiteral("bytes without a complete part (bound 2097152), damaged stream: reconnecting")), 1);
    // A few MiB read for the fault, not hundreds.
    QVERIFY2(sent->load() < 16 * 1024 * 1024, qPrintable(QString::number(sent->load())));
    QTRY_COMPARE_WITH_TIMEOUT(rig.owner.pictures().size(), 6, 5000);
    QCOMPARE(pictures_and_errors(rig.owner.events()),
             (QStringList{"1", "2", "3", "ERROR :: Corrupted frames / NO VIDEO", "4", "5", "6"}));
}

QTEST_MAIN(tst_ZeStreamParser)
#include "tst_ZeStreamParser.moc"
