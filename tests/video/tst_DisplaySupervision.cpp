/*
 * Runs a display thread and its stream reader against a local HTTP server that plays generated
 * multipart video, and checks how they start, pause, restart and get deleted. Live builds the
 * set-up for the streaming tests: begin() starts the server and the reader, the reader's frames
 * pass through the display thread to the view, and the view's signals carry stop, hide and show
 * back. The outcome is read from the view's records, the captured log and the server's request
 * count, where a second request means that the reader connected again. Time limits are reached by
 * advancing a test clock rather than by sleeping.
 */
#include "support/FixtureServer.h"
#include "support/FrameConsumer.h"
#include "support/GuiStallProbe.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/TestVideoClock.h"
#include "video/FFmpegHandles.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/ZeStreamParser.h"
#include "video/new_display_thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

namespace {
const QString kPath = QStringLiteral("/cgi-bin/zecam");
const QString kLive = QStringLiteral("/cgi-bin/zecam?zemultipart=1&camera=9");
// Part of a log line. The restart test looks for it when the wait must run out and checks its
// absence in the other cases, so a change in the logged wording would leave those absence checks
// passing for nothing.
const QString kGivenUp =
    QStringLiteral("] :: start stream parser :: parser toujours actif apres 3000ms, relance abandonnee");
// The GUI thread answers within this, whatever the reader does.
constexpr qint64 kGuiAnswerMs = 100;

// Builds 320x240 video of 25 encoded frames, sent at real-time pace. With the default of -1 parts
// the stream goes on past those frames: the first test waits for 30 shown pictures from it. Tests
// that need a stream to run dry pass a count.
MultipartProducer::Options live_stream(int parts = -1)
{
    MediaRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 25;
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(recipe);
    o.parts = parts;
    o.real_time = true;
    return o;
}

// A display thread with its reader on a fixture stream, and a view.
struct Live {
    // Members are destroyed in reverse order, so the clock, the producer and the server are still
    // there while the destructor body deletes the display thread that uses them.
    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    TestVideoClock clock{TestVideoClock::Mode::Real};
    // A QPointer because the thread deletes itself after a stop: tests wait for it to become null,
    // and the destructor then has nothing left to delete.
    QPointer<new_display_thread> d = new new_display_thread();
    FrameConsumer view;
    // Taken after the thread and the view are built, so frames that already exist, such as those
    // of an earlier test, do not count as leaks of this one.
    const int live_before = Frame::live_count();

    // A buffer_ms of 0 selects direct mode, where pictures reach the view without the display
    // thread's buffer. The path must be the beginning of the request later given to begin().
    explicit Live(MultipartProducer::Options o, int buffer_ms = 1000, const QString& path = kPath)
        : producer(std::make_unique<MultipartProducer>(std::move(o)))
    {
        // Matched as a prefix because the requests add a query to the path: kPath also answers
        // kLive.
        server.route(QStringLiteral("GET"), path, producer->reply(), FixtureServer::Match::Prefix);
        d->set_name(QStringLiteral("cam9"));
        d->set_buffer_ms(buffer_ms);
        d->set_clock(&clock);
        view.attach(d);
    }
    // Call it once, after the constructor. It returns false if the server cannot start. With
    // start_thread false the reader runs without the display thread, as the direct mode tests
    // need.
    bool begin(const QString& request = kLive, bool start_thread = true, bool loop = false)
    {
        if (!server.start())
            return false;
        // Must follow server.start(), because the port is known only once the server listens.
        d->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                              QString(), request, false, QStringLiteral("h264"), loop, QString(), QString(), false,
                              QString());
        if (start_thread)
            d->start();
        else
            d->start_stream_parser();
        return true;
    }
    ~Live()
    {
        // Null if the test had the thread stop and delete itself.
        if (d)
            delete d.data();
        // Deliver what the deleted thread left queued while the view still exists, and stop the
        // server only when its client is gone.
        QCoreApplication::sendPostedEvents();
        server.stop();
    }
    // Frames left alive, once every queued hand-off has been delivered.
    int leaked()
    {
        // A frame inside a queued signal is still alive but is no leak, so the queue is emptied
        // before counting. Zero means that as many frames were freed as were made since this Live
        // was built.
        QCoreApplication::sendPostedEvents();
        return Frame::live_count() - live_before;
    }
};
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. The class holds no state: a test builds its own objects and does
// not depend on those before it.
class tst_DisplaySupervision : public QObject
{
    Q_OBJECT
private slots:
    void bufferedStreamFromStartToStop();
    void hiddenWithPauseStopsTheReaderAndShowRestartsIt();
    void recordedStreamHiddenIsNotPaused();
    void staleStreamRestartsTheReader();
    void activityTagsDoNotRestartAnIdleCamera();
    void idleCameraOutlivesTheNoPictureCheck();
    void readerStillRunningAtItsDeletionIsDeletedWhenItEnds();
    void restartWaitsForTheReaderWithoutBlocking_data();
    void restartWaitsForTheReaderWithoutBlocking();
    void loopingRecordingReplaysOncePlayedOut();
    void recordedRestartAsksForTheLastShownTime_data();
    void recordedRestartAsksForTheLastShownTime();
    void directModeStopDeletesTheThreadLater();
};

void tst_DisplaySupervision::bufferedStreamFromStartToStop()
{
    LogCapture log;
    Live live(live_stream());
    QVERIFY(live.begin());
    // More than the 25 frames of the recipe, so the run also covers the point where the encoded
    // frames start over.
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 30, 10000);
    QVERIFY(live.view.statuses.contains(QStringLiteral("connected")));
    QCOMPARE(live.view.codec_sizes.first(), QSize(320, 240));
    QCOMPARE(live.d->get_max_list_size(), 50);
    QCOMPARE(live.view.buffering_reports.first().first, true);
    QVERIFY(live.view.buffering_reports.contains(qMakePair(false, 100.0)));
    // The announcement's time does not hide the first picture.
    QCOMPARE(live.view.shown[1].frame_id, 1);
    // Entry 0 is the announcement without a picture and entry 1 is frame 1, so the first pair to
    // compare is 2 with 1. A step other than 1 would mean a dropped, repeated or reordered
    // picture.
    for (int i = 2; i < live.view.shown.size(); ++i) {
        QCOMPARE(live.view.shown[i].frame_id, live.view.shown[i - 1].frame_id + 1);
        QVERIFY(live.view.shown[i].fits);
    }
    // Stop as the view does: the reader ends, asks to be deleted, and the
    // display thread deletes itself after it.
    emit live.view.display_stop();
    QTRY_VERIFY_WITH_TIMEOUT(live.d.isNull(), 5000);
    QVERIFY(log.any_contains(QStringLiteral("] :: set stop :: stream parser is running. Set Stop")));
    QVERIFY(log.any_contains(QStringLiteral("] :: delete stream parser :: self async delete")));
    QVERIFY(log.any_contains(QStringLiteral("Stream parser [cam9] :: destruction done")));
    QCOMPARE(live.leaked(), 0);
    // Every picture's buffer came back; the reader's first announcement has none.
    QCOMPARE(live.view.shown.first().width, -99);
    // One less than the entries shown: with 30 entries, 29 carried a buffer and 29 must have been
    // released.
    QCOMPARE(live.view.released, int(live.view.shown.size()) - 1);
    // Still the first connection: neither the playback nor the stop made the reader connect again.
    QCOMPARE(live.server.request_count(), 1);
}

void tst_DisplaySupervision::hiddenWithPauseStopsTheReaderAndShowRestartsIt()
{
    LogCapture log;
    Live live(live_stream());
    QVERIFY(live.begin());
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 5, 10000);
    // The log is checked on the next line without running the event loop, so the slot has to act
    // during the emit itself.
    emit live.view.display_hidden(true);
    QVERIFY(log.any_contains(QStringLiteral("] :: Display is hidden :: pause 1")));
    // The display thread ends but, unlike after a stop, the object stays, since the show below
    // starts it again.
    QVERIFY(live.d->wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("] :: stream parsing finished :: pause active")), 5000);
    // Handed back; the reader may have queued one more while it ended.
    const int left = live.d->get_frame_queue()->size();
    QVERIFY(left <= 1);
    // The frames still alive must be exactly those left in the queue. Had one been queued late,
    // both sides would be 1.
    QCOMPARE(live.leaked(), left);
    const int shown = int(live.view.shown.size());
    emit live.view.display_show();
    QTRY_COMPARE_WITH_TIMEOUT(live.server.request_count(), 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= shown + 5, 10000);
    // Numbering starts over with the new transfer.
    QCOMPARE(live.view.shown[shown].frame_id < 10, true);
}

void tst_DisplaySupervision::recordedStreamHiddenIsNotPaused()
{
    LogCapture log;
    // The route is changed along with the request: the default path would not match a playback
    // request.
    Live live(live_stream(), 1000, QStringLiteral("/cgi-bin/playback"));
    QVERIFY(live.begin(QStringLiteral("/cgi-bin/playback?cam=9&starttime=20240101000000&zemultipart=1")));
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 5, 10000);
    emit live.view.display_hidden(true);
    QVERIFY(log.any_contains(QStringLiteral("] :: Display is hidden :: pause 0")));
    // Pictures handed over before the hide may still be queued for the view. Deliver them first,
    // or they would raise the shown count after it is noted.
    QCoreApplication::sendPostedEvents();
    const int shown = int(live.view.shown.size());
    const int deleted = live.view.deleted;
    // The deleted count goes on rising while the shown count stands still: frames are still read
    // and played out, but discarded instead of displayed.
    QTRY_VERIFY_WITH_TIMEOUT(live.view.deleted >= deleted + 10, 5000);
    QCOMPARE(int(live.view.shown.size()), shown);
    QVERIFY(live.d->isRunning());
    emit live.view.display_show();
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= shown + 5, 5000);
    // The show went on with the same connection, where a paused live stream needs a second one.
    QCOMPARE(live.server.request_count(), 1);
}

void tst_DisplaySupervision::staleStreamRestartsTheReader()
{
    LogCapture log;
    MultipartProducer::Options o = live_stream(20);
    o.close_at_end = false;  // then silent, held open
    Live live(o);
    QVERIFY(live.begin());
    // Both conditions are needed before the clock jumps: a part still to come or a frame still
    // queued would be fresh progress and could hide the silence.
    QTRY_VERIFY_WITH_TIMEOUT(live.producer->parts_sent() == 20 && live.d->get_frame_queue()->size() == 0, 10000);
    // Makes 11 s pass at once for the code that reads this clock. The connection stays open, so
    // only the lack of progress can reveal the dead stream.
    live.clock.advance(11000);
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("] :: wallclock :: stale stream (no PTS progress ")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("] :: progress_callback :: stream error detected")), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(live.server.request_count(), 2, 5000);
    // The stream had worked: restarted at once.
    QVERIFY(live.clock.single_shot_delays().isEmpty());
}

void tst_DisplaySupervision::activityTagsDoNotRestartAnIdleCamera()
{
    LogCapture log;
    MultipartProducer::Options o = live_stream(80);
    // At 50 parts a second the 80 parts take about 1.6 s.
    o.fps = 50;
    o.close_at_end = false;
    o.edit = [](int index, StreamPart& part) {
        if (index == 0)
            return;  // one picture first, then an idle camera's tags
        // Parts 1 to 79 lose their video data and the header that marks a key frame, and get an
        // activity tag instead, so the reader receives parts but no further picture.
        part.body.clear();
        part.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) { return h.first == "Keyframe"; });
        part.with("Frametag", "noobjects");
    };
    Live live(o);
    QVERIFY(live.begin());
    QTRY_VERIFY_WITH_TIMEOUT(live.producer->parts_sent() == 80 && live.d->get_frame_queue()->size() == 0, 10000);
    // The 79 parts without a picture must be consumed too. If they piled up, the checks below
    // would run before the tags had been handled.
    QTRY_VERIFY_WITH_TIMEOUT(live.view.deleted >= 79, 5000);
    QVERIFY(std::any_of(live.view.errors.begin(), live.view.errors.end(),
                        [](const auto& e) { return e.second == QLatin1String("NO ACTIVITY"); }));
    QVERIFY(!log.any_contains(QStringLiteral("send frame ERROR")));
    QVERIFY(!log.any_contains(QStringLiteral("set stop and restart parser")));
    QCOMPARE(live.server.request_count(), 1);
}

void tst_DisplaySupervision::idleCameraOutlivesTheNoPictureCheck()
{
    // A video on detection of a still scene: one picture, then nothing but
    // activity tags, for longer than the 30 s of the no-picture check.
    LogCapture log;
    MultipartProducer::Options o = live_stream(-1);
    // Tags come far faster than the clock is advanced, so each turn of the loop below gets a new
    // one quickly.
    o.fps = 50;
    o.edit = [](int index, StreamPart& part) {
        if (index == 0)
            return;
        part.body.clear();
        part.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) { return h.first == "Keyframe"; });
        part.with("Frametag", "noobjects");
    };
    Live live(o);
    QVERIFY(live.begin(QStringLiteral("/cgi-bin/zecam?zemultipart=1&camera=9&onlyobjframes=1")));
    QTRY_VERIFY_WITH_TIMEOUT(live.view.deleted >= 5, 10000);
    // Forty steps of 1 s pass the 30 s limit with some margin. A single jump of 40 s would look
    // like a silent stream, so a new tag must be consumed before each step.
    for (int second = 0; second < 40; ++second) {
        const int consumed = live.view.deleted;
        QTRY_VERIFY_WITH_TIMEOUT(live.view.deleted > consumed, 5000);  // a tag came in this second
        live.clock.advance(1000);
    }
    QVERIFY(!log.any_contains(QStringLiteral("no real image displayed")));
    QVERIFY(!log.any_contains(QStringLiteral("set stop and restart parser")));
    QCOMPARE(live.server.request_count(), 1);
}

void tst_DisplaySupervision::readerStillRunningAtItsDeletionIsDeletedWhenItEnds()
{
    LogCapture log;
    Live live(live_stream());
    QVERIFY(live.begin());
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 3, 10000);
    // Kept separately because the display thread gives up its own pointer to the reader while the
    // reader is still alive.
    QPointer<ZeStreamParser> reader = live.d->get_stream_parser();
    QVERIFY(reader && reader->isRunning());
    // As when the reader's can_delete() is delivered while its thread ends.
    live.d->delete_stream_parser();
    QVERIFY(log.any_contains(QStringLiteral("] :: delete stream parser :: stream parser is running, could not delete")));
    // The display thread lets go at once, but the reader is deleted only when its thread has
    // ended. The two waits below see the reader go and then the display thread.
    QVERIFY(!live.d->get_stream_parser());
    QTRY_VERIFY_WITH_TIMEOUT(reader.isNull(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(live.d.isNull(), 5000);
    QCOMPARE(live.leaked(), 0);
}

// The value picks the branch taken while the start is pending. "nothing" falls to the last one,
// where the reader is left running until the wait is given up.
void tst_DisplaySupervision::restartWaitsForTheReaderWithoutBlocking_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("the reader ends: started once it has") << "reader ends";
    QTest::newRow("hidden again: not started, the next show starts it") << "hidden";
    QTest::newRow("stopped: not started") << "stopped";
    QTest::newRow("the reader runs on: given up after 3000 ms") << "nothing";
}

// A start asked while the reader still runs returns at once: the reader
// starts again once its thread has ended, or is given up 3000 ms later.
void tst_DisplaySupervision::restartWaitsForTheReaderWithoutBlocking()
{
    QFETCH(QString, meanwhile);
    LogCapture log;
    MultipartProducer::Options o = live_stream(10);
    o.close_at_end = false;  // then silent, held open: the reader waits on
    // Buffer 0, with only the reader started below: pictures come straight from it and no display
    // thread takes part in the restart.
    Live live(o, 0);
    QVERIFY(live.begin(kLive, false));
    QTRY_VERIFY_WITH_TIMEOUT(live.producer->parts_sent() == 10 && live.view.shown.size() >= 10, 10000);
    QPointer<ZeStreamParser> reader = live.d->get_stream_parser();
    QVERIFY(reader && reader->isRunning());
    const int shown = int(live.view.shown.size());
    // Created before the call so that it covers the call itself. It is read again at the end, when
    // it has also covered the whole wait.
    GuiStallProbe probe;
    live.d->start_stream_parser();
    QVERIFY2(probe.longest_ms() <= kGuiAnswerMs, qPrintable(QStringLiteral("%1 ms").arg(probe.longest_ms())));
    // The call has returned with the start only noted: the old reader still runs and no second
    // request has been made.
    QVERIFY(live.d->is_start_pending());
    QVERIFY(!log.any_contains(kGivenUp));
    if (meanwhile == QLatin1String("reader ends")) {
        // Ends the old reader within the 3000 ms. The pending start must then go through without
        // another call.
        reader->threadPause();  // as a reader that saw its pause late
        QTRY_COMPARE_WITH_TIMEOUT(live.server.request_count(), 2, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= shown + 5, 5000);
        QVERIFY(!live.d->is_start_pending());
    } else if (meanwhile == QLatin1String("hidden")) {
        emit live.view.display_hidden(true);
        QTRY_VERIFY_WITH_TIMEOUT(!reader->isRunning(), 3000);
        // The hide ends the reader, which is what the pending start waits for. The start must be
        // dropped all the same, so the count stays at 1 until the show.
        QTRY_VERIFY(!live.d->is_start_pending());
        QCOMPARE(live.server.request_count(), 1);
        emit live.view.display_show();
        QTRY_COMPARE_WITH_TIMEOUT(live.server.request_count(), 2, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= shown + 5, 5000);
    } else if (meanwhile == QLatin1String("stopped")) {
        // The stop overrides the pending start: the reader and the display thread are both
        // deleted, and no second request goes out.
        emit live.view.display_stop();
        QTRY_VERIFY_WITH_TIMEOUT(live.d.isNull(), 5000);
        QVERIFY(reader.isNull());
        QCOMPARE(live.server.request_count(), 1);
        QCOMPARE(live.leaked(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(kGivenUp), 5000);
        QVERIFY(!live.d->is_start_pending());
        // Giving up drops the start but leaves the old reader alone, still on its first
        // connection.
        QVERIFY(reader->isRunning());
        QCOMPARE(live.server.request_count(), 1);
    }
    QVERIFY2(probe.longest_ms() <= kGuiAnswerMs, qPrintable(QStringLiteral("%1 ms").arg(probe.longest_ms())));
    if (meanwhile != QLatin1String("nothing"))
        QVERIFY(!log.any_contains(kGivenUp));
}

void tst_DisplaySupervision::loopingRecordingReplaysOncePlayedOut()
{
    LogCapture log;
    MultipartProducer::Options o = live_stream(10);
    // Sent without pacing, so the reader reaches the end of the recording well before its pictures
    // are played out. That is the case where it has to wait before replaying.
    o.real_time = false;
    Live live(o, 1000, QStringLiteral("/cgi-bin/playback"));
    QVERIFY(live.begin(QStringLiteral("/cgi-bin/playback?cam=9&zemultipart=1&fps=0"), true, true));
    // The reader waits after its replay marker until the display thread has
    // played everything before it out, then reads the recording again.
    QTRY_VERIFY_WITH_TIMEOUT(live.server.request_count() >= 3, 15000);
    // One reading brings 10 pictures, so 25 need a third reading that is also displayed.
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 25, 10000);
    // A replay is neither a lost connection nor a restart of the reader, so the view must not be
    // told of one.
    QVERIFY(!live.view.statuses.contains(QStringLiteral("disconnected")));
    QVERIFY(!log.any_contains(QStringLiteral("restart parser")));
}

// The expected start time is the shown time with its separators and milliseconds removed:
// 2024-03-05 10:11:12.345 becomes 20240305101112. The rest of the request keeps its order and
// content.
void tst_DisplaySupervision::recordedRestartAsksForTheLastShownTime_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("shown");  // "key" or "plain" time stamp
    QTest::addColumn<QString>("expected");
    QTest::newRow("after a key frame")
        << "/cgi-bin/playback?cam=1&starttime=20240101000000&fps=0" << "key"
        << "/cgi-bin/playback?cam=1&starttime=20240305101112&fps=0";
    QTest::newRow("only other frames shown") << "/cgi-bin/playback?cam=1&starttime=20240101000000" << "plain"
                                             << "/cgi-bin/playback?cam=1&starttime=20240305101112";
    QTest::newRow("first in the query: the path stays")
        << "/cgi-bin/playbacksync?starttime=20240101000000&cam=1" << "key"
        << "/cgi-bin/playbacksync?starttime=20240305101112&cam=1";
    QTest::newRow("no start time: unchanged") << "/cgi-bin/playback?cam=1&fps=0" << "key"
                                              << "/cgi-bin/playback?cam=1&fps=0";
    QTest::newRow("nothing shown: unchanged") << "/cgi-bin/playback?cam=1&starttime=20240101000000" << "none"
                                              << "/cgi-bin/playback?cam=1&starttime=20240101000000";
    QTest::newRow("live: unchanged") << "/cgi-bin/zecam?zemultipart=1&starttime=20240101000000" << "key"
                                     << "/cgi-bin/zecam?zemultipart=1&starttime=20240101000000";
}

// Needs no server: the frames are handed over by direct calls, and only the request given to the
// new reader is read back.
void tst_DisplaySupervision::recordedRestartAsksForTheLastShownTime()
{
    QFETCH(QString, request);
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    TestVideoClock clock(TestVideoClock::Mode::Manual);
    QPointer<new_display_thread> d = new new_display_thread();
    d->set_clock(&clock);
    d->set_buffer_ms(0);
    FrameConsumer view;
    view.attach(d);
    d->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString(), request,
                          false, QStringLiteral("h264"), false, QString(), QString(), false, QString());
    // Plays the reader's part. Size 8 makes an 8x8 picture of 256 bytes with rows of 32. A size of
    // zero or less passes no buffer and -99 for width and height. The buffer reference goes with
    // the call, and hand() does not release it.
    auto hand = [&](const char* time, int id, bool key, int size) {
        AVBufferRef* buf = size > 0 ? av_buffer_allocz(size_t(size * size * 4)) : nullptr;
        d->get_streamparser_frame_decoded_old(buf ? buf->data : nullptr, size * 4, QString::fromLatin1(time), QString(),
                                              false, id, size > 0 ? size : -99, size > 0 ? size : -99, 25.0, QString(),
                                              key, buf);
        d->security_unlock_display();
    };
    // A time without a picture is no shown frame.
    hand("2023-01-01 00:00:00.000", 1, true, -99);
    if (shown != QLatin1String("none")) {
        // The last shown pictures, as the reader hands them over.
        hand("2024-03-05 10:11:12.345", 2, shown == QLatin1String("key"), 8);
        // This later picture is no key frame, so the restart must still ask for 10:11:12 and not
        // 10:11:15. In the "plain" row no key frame was shown, and the time of the other picture
        // is used.
        if (shown == QLatin1String("key"))
            hand("2024-03-05 10:11:15.000", 3, false, 8);
    }
    // Creates the reader with the adjusted request, so get_stream_parser() is valid from here on.
    d->start_stream_parser();
    QCOMPARE(d->get_stream_parser()->get_request(), expected);
    delete d.data();
    QCoreApplication::sendPostedEvents();
}

void tst_DisplaySupervision::directModeStopDeletesTheThreadLater()
{
    LogCapture log;
    Live live(live_stream(), 0);
    QVERIFY(live.begin(kLive, false));
    QTRY_VERIFY_WITH_TIMEOUT(live.view.shown.size() >= 10, 10000);
    // Direct pictures come from the reader's own scaler.
    QCOMPARE(live.view.shown.last().width, 320);
    QVERIFY(live.view.shown.last().fits);
    QPointer<ZeStreamParser> reader = live.d->get_stream_parser();
    emit live.view.display_stop();
    // Logged during the emit, and by the stop itself. In buffered mode the same words come from
    // the deletion of the reader.
    QVERIFY(log.any_contains(QStringLiteral("] :: set stop :: self async delete")));
    QTRY_VERIFY_WITH_TIMEOUT(live.d.isNull(), 8000);
    QVERIFY(reader.isNull());
    QCOMPARE(live.leaked(), 0);
    QCOMPARE(live.view.released, int(live.view.shown.size()) - 1);  // the first hand-off carries no picture
}

QTEST_MAIN(tst_DisplaySupervision)
#include "tst_DisplaySupervision.moc"
