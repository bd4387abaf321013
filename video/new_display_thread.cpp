/*
 * Paces decoded video frames and hands their scaled pixels to a view. A reader (ZeStreamParser)
 * fills a shared FrameQueue. With a buffer above zero, the thread's loop takes the front frame,
 * works out its due time from an anchor, scales it and emits it; with no buffer the reader's
 * pictures come in through a slot and go straight on. The view reports back through get_duration,
 * which reopens the display gate and lowers the in-flight count. Watchdogs restart a silent
 * reader, and starts that must wait for an ending thread are retried by a timer. parser_mutex
 * guards the reader pointer, handoff_mutex the hand-over to the view.
 */
#include "video/new_display_thread.h"

#include "app/Log.h"
#include "app/SystemTimer.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/RunningVideoThreads.h"
#include "video/VideoClock.h"
#include "video/ZeScaler.h"
#include "video/ZeStreamParser.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {
std::atomic<int> display_instance_counter{0};
// The finer system timer is asked for once per process, at the first anchoring.
std::atomic<bool> timer_resolution_pending{true};

// More than this many failed sends since the last good one make the loop restart the reader.
constexpr int kSendErrorLimit = 50;
// A step in stream time above kGapMs, or a frame due more than kFutureMs ahead, moves the anchor
// instead of making the loop sleep through the difference.
constexpr qint64 kGapMs = 5000;
constexpr qint64 kFutureMs = 1000;
// With three pictures unreported by the view, the loop waits in steps of 5 ms, at most 20 times,
// so about 100 ms, and then drops the frame. If nothing has been emitted for kInFlightStuckMs, the
// count itself is taken to be wrong and reset.
constexpr int kInFlightLimit = 3;
constexpr int kInFlightWaits = 20;
constexpr qint64 kInFlightStuckMs = 5000;
// Watchdog limits: kStaleMs applies to stream time that does not advance, kNoImageMs to the time
// since a picture was last passed to send_frame.
constexpr qint64 kStaleMs = 10000;
constexpr qint64 kNoImageMs = 30000;
constexpr int kParserWaitTries = 4;
constexpr unsigned long kParserWaitMs = 50;
// A restart whose reader is still ending is made once it has ended, and
// given up if it still runs this long after.
constexpr qint64 kRestartWaitMs = 3000;
// How often a pending start looks again (beside the thread's finished()).
constexpr int kPendingStartPollMs = 10;

// Queued connections copy their arguments and look the types up by name, so these must be
// registered before a signal carrying them crosses threads. The static's initialiser runs once,
// even when several displays are created at the same time.
void register_types_once()
{
    static const bool done = [] {
        qRegisterMetaType<Frame*>("Frame*");
        qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
        qRegisterMetaType<uint8_t*>("uint8_t*");
        qRegisterMetaType<AVPixelFormat>("AVPixelFormat");
        return true;
    }();
    (void)done;
}

// Tells whether an AVFrame is attached, not whether it holds pixels; send_frame checks data[0]
// itself.
bool has_picture(const Frame* f)
{
    return f && f->get_avframe();
}
} // namespace

new_display_thread::new_display_thread()
    : QThread(nullptr),
      instance_id(display_instance_counter.fetch_add(1)),
      frame_queue(std::make_shared<FrameQueue>()),
      scaler(std::make_unique<ZeScaler>(nullptr)),
      last_frame(av_frame_alloc()),
      clock(VideoClock::system()),
      pending_start_timer(new QTimer(this))
{
    // The timer is a child of this object and so lives in the creating thread, not in the one that
    // executes run(). run_pending_starts is reached from the timer and from finished(), whichever
    // comes first.
    register_types_once();
    pending_start_timer->setInterval(kPendingStartPollMs);
    connect(pending_start_timer, &QTimer::timeout, this, &new_display_thread::run_pending_starts);
    // Emitted by the ending thread: queued to this object's (the GUI) thread.
    connect(this, &QThread::finished, this, &new_display_thread::run_pending_starts);
}

// Shuts down in a fixed order: the paced thread first, then the reader, then the queue, the scaler
// and the kept frame, because the paced thread uses all of these while it runs.
new_display_thread::~new_display_thread()
{
    dlog("INFO", QStringLiteral("Destroy "));
    pending_start_timer->stop();
    log_message(QStringLiteral("[DEBUG] Destroy display adress ") + QString::number(quintptr(this), 16));
    if (!stop_requested.load())
        set_stop();
    dlog("INFO", QStringLiteral("Destroy :: is running ") + QString::number(isRunning() ? 1 : 0));
    // Waits up to 20 times one second, and wait() returns as soon as the thread ends. parser_mutex
    // must not be held here: the loop takes it on its way out, and the two threads would block
    // each other.
    for (int attempt = 1; attempt <= 20 && isRunning(); ++attempt) {
        dlog("INFO", QStringLiteral("Destroy :: wait display ") + QString::number(attempt));
        wait(1000);
        stop_requested.store(true);
        display_ready.store(true);
        dlog("INFO", QStringLiteral("Destroy :: unwait display ") + QString::number(attempt));
    }
    dlog("INFO", QStringLiteral("Destroy :: is running after wait ") + QString::number(isRunning() ? 1 : 0));

    {
        QMutexLocker lock(&parser_mutex);
        if (stream_parser) {
            if (!stream_parser->isRunning()) {
                dlog("INFO", QStringLiteral("Destroy :: delete stream parser"));
                delete stream_parser;
            } else {
                dlog("WARN", QStringLiteral("Destroy :: stream parser is running, could not delete"));
                // Deleted on the GUI thread: a short wait, then the reader is
                // left to end by itself and deleted when its thread finishes.
                for (int attempt = 1; attempt <= kParserWaitTries && stream_parser->isRunning(); ++attempt) {
                    dlog("INFO", QStringLiteral("Destroy :: wait parser to finish :: try ") + QString::number(attempt));
                    if (!stream_parser->is_stop_requested())
                        stream_parser->threadStop(true);
                    // The first try leaves the reader 50 ms to end by itself; from the second on
                    // its transfer is broken off. Four tries make at most about 200 ms.
                    if (attempt >= 2)
                        stream_parser->force_libcurl_stop();
                    stream_parser->wait(kParserWaitMs);
                }
                if (stream_parser->isRunning()) {
                    dlog("ERROR", QStringLiteral("Destroy :: parser toujours actif apres ")
                                      + QString::number(kParserWaitTries * kParserWaitMs)
                                      + QStringLiteral("ms, abandon de l'attente"));
                    // Deleting a QThread that is still running aborts the program, so ownership
                    // passes to the reader's own finished() signal.
                    abandon_parser(stream_parser);
                } else {
                    dlog("INFO", QStringLiteral("Destroy :: delete stream parser"));
                    delete stream_parser;
                }
            }
            stream_parser = nullptr;
        }
    }
    dlog("INFO", QStringLiteral("Destroy :: uninit_frames"));
    release_queued_frames();
    scaler.reset();
    {
        // copy_last_frame tests the pointer under the same mutex, so a caller arriving after the
        // reset gets -1 and not a freed frame.
        QMutexLocker lock(&last_frame_mutex);
        last_frame.reset();
    }
    dlog("INFO", QStringLiteral("Destroy done"));
}

void new_display_thread::dlog(const char* level, const QString& text) const
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] Display [") + name + QLatin1Char('#')
                + QString::number(instance_id) + QStringLiteral("] :: ") + text);
}

// The name goes to the reader in init_stream_parser and to the scaler in setup_scaler; a later
// change reaches each of them at its next setup, while log lines use it at once.
void new_display_thread::set_name(QString value)
{
    name = std::move(value);
}

// Null selects the system clock, so clock is not null afterwards. The reader gets the same clock,
// which keeps its times comparable with the deadlines and watchdogs here.
void new_display_thread::set_clock(VideoClock* c)
{
    clock = c ? c : VideoClock::system();
    QMutexLocker lock(&parser_mutex);
    if (stream_parser)
        stream_parser->set_clock(clock);
}

// The lock covers reading the pointer, not its use: init_stream_parser and delete_stream_parser
// can replace or delete the reader later, so callers should not keep the result.
ZeStreamParser* new_display_thread::get_stream_parser()
{
    QMutexLocker lock(&parser_mutex);
    return stream_parser;
}

// A deadline above zero is itself the mark of a pending start; zero means none. The reader's
// deadline is atomic because start_stream_parser also runs on the paced thread.
bool new_display_thread::is_start_pending() const
{
    return reader_start_deadline.load() > 0 || display_start_deadline > 0;
}

// ---------------------------------------------------------------- view calls

void new_display_thread::set_video_quality(int flags)
{
    if (flags != -1)
        scaler_quality.store(flags);
}

void new_display_thread::set_display_size(int width, int height, bool keep, int zoom)
{
    // Changes under 4 pixels in both directions are ignored, which spares a scaler rebuild for
    // tiny layout shifts: from a width of 1920, 1923 is ignored and 1924 applies. The comparison
    // is with the last accepted size, so small steps add up until they count.
    if (std::abs(width - target_width.load()) < 4 && std::abs(height - target_height.load()) < 4
        && keep == keep_aspect.load() && zoom == zoom_factor.load())
        return;
    target_width.store(width);
    target_height.store(height);
    keep_aspect.store(keep);
    zoom_factor.store(zoom);
    scaler_reset_pending.store(true);
    // Without a buffer the paced loop does not scale, so the scaler can be set up here once a
    // source size is known. With a buffer only the flag is raised, and send_frame rebuilds the
    // scaler on the paced thread that uses it.
    if (buffer_ms.load() == 0 && source_width.load() > 0 && source_height.load() > 0)
        setup_scaler(source_width.load(), source_height.load(), AVPixelFormat(source_format.load()));
    // The reader scales the pictures it hands over itself (direct mode, and
    // a still picture while the buffer fills): to the view's size too.
    QMutexLocker lock(&parser_mutex);
    if (stream_parser)
        stream_parser->set_view_size(width, height, keep, zoom);
}

// Adds a reference to the kept picture instead of copying pixels. Returns -1 for a null
// destination or when nothing is kept, otherwise the result of av_frame_ref. The caller must
// unreference dst, and dst must be clean on entry, since av_frame_ref does not release what it
// held.
int new_display_thread::copy_last_frame(AVFrame* dst)
{
    if (!dst)
        return -1;
    QMutexLocker lock(&last_frame_mutex);
    if (!last_frame || !last_frame->buf[0] || !last_frame->data[0])
        return -1;
    return av_frame_ref(dst, last_frame.get());
}

void new_display_thread::store_last_frame(AVFrame* picture)
{
    if (!picture || !picture->data[0])
        return;
    QMutexLocker lock(&last_frame_mutex);
    if (!last_frame)
        return;
    // av_frame_ref overwrites its destination without releasing it, so the old reference has to be
    // dropped first or its buffers would leak.
    av_frame_unref(last_frame.get());
    av_frame_ref(last_frame.get(), picture);
}

// The view's report that a picture was dealt with; the argument is not used. It opens the gate for
// the direct path and counts one picture down for the paced one.
void new_display_thread::get_duration(qlonglong)
{
    display_ready.store(true);
    // fetch_sub returns the value before the subtraction, so a report arriving at 0 takes the
    // count to -1 and is set back to 0. Such surplus reports occur in direct mode, which does not
    // raise the count, and after the count was reset.
    if (in_flight.fetch_sub(1) <= 0)
        in_flight.store(0);
}

// Opens the gate without a paint report and leaves in_flight alone, as no picture has been
// accounted for.
void new_display_thread::security_unlock_display()
{
    display_ready.store(true);
}

void new_display_thread::get_replay_frame_displayed() {}

// ---------------------------------------------------------------- relays

void new_display_thread::get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity)
{
    emit send_displayError(error_overlay, error_message, is_opacity);
}

void new_display_thread::get_streamparser_codecSize(int width, int height)
{
    emit set_codec_size(width, height);
}

void new_display_thread::get_streamparser_speed(double bytes_per_second)
{
    emit send_streamparser_speed(bytes_per_second);
}

void new_display_thread::get_streamparser_scaler_dewrap(int width, int height)
{
    emit send_streamparser_scaler_dewrap(width, height);
}

void new_display_thread::get_streamparser_stop_buffering()
{
    emit send_streamparser_stop_buffering();
}

// ---------------------------------------------------------------- hand-off

void new_display_thread::detach_view(QObject* view)
{
    QMutexLocker lock(&handoff_mutex);
    disconnect(this, nullptr, view, nullptr);
    view->disconnect(this);
}

// Whether the receiver is there and the hand-over are one step for a
// detaching view: each pointer goes either to it or back here.
void new_display_thread::hand_back(Frame* frame)
{
    if (!frame)
        return;
    QMutexLocker lock(&handoff_mutex);
    if (isSignalConnected(QMetaMethod::fromSignal(&new_display_thread::delete_consumed_frame)))
        emit delete_consumed_frame(frame);
    else
        delete frame;
}

// Takes over the caller's reference in held: it goes out with release_display_buf, or is dropped
// here when nobody is connected to that signal. The caller must not unreference it again. Pixels
// are emitted first, so that the release follows the picture it belongs to.
void new_display_thread::emit_frame(uint8_t* pixels, int linesize, int width, int height, const QString& timestamp,
                                    const QString& drawoverlay, bool unwrapped, int frame_id, double fps,
                                    bool keyframe, AVBufferRef* held)
{
    QMutexLocker lock(&handoff_mutex);
    emit set_display_frame(pixels, linesize, width, height, timestamp, drawoverlay, unwrapped, frame_id, fps,
                           keyframe, held);
    if (isSignalConnected(QMetaMethod::fromSignal(&new_display_thread::release_display_buf)))
        emit release_display_buf(held);
    else if (held)
        av_buffer_unref(&held);
}

// The direct path: the reader's finished picture goes to the view without queue or pacing.
// held_buf belongs to this method on every route, so a skipped picture has to release it.
void new_display_thread::get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp,
                                                            QString _drawoverlay, bool isUnwrapped, int frame_id,
                                                            int width, int height, double fps, QString _frametag,
                                                            bool is_keyframe, AVBufferRef* held_buf)
{
    if (!display_ready.load()) {
        // While the view has not reported a paint, up to 30 pictures in a row are skipped; the
        // 31st opens the gate and is shown, so one lost report cannot freeze the picture for good.
        if (++not_ready_skips <= 30) {
            if (held_buf)
                av_buffer_unref(&held_buf);
            return;
        }
        display_ready.store(true);
    }
    not_ready_skips = 0;
    // A time without a picture is no shown frame: remembered, it would make
    // the buffered path take the first real picture of that time for a repeat.
    if (width != -99 || height != -99) {
        QMutexLocker lock(&timestamp_mutex);
        last_timestamp = _timestamp;
        // The latest keyframe's time is kept apart because start_stream_parser prefers it as the
        // point at which a playback is resumed.
        if (is_keyframe)
            last_keyframe_timestamp = _timestamp;
    }
    emit_frame(_frame, _linesize, width, height, _timestamp, _drawoverlay, isUnwrapped, frame_id, fps, is_keyframe,
               held_buf);
    // Only a real picture closes the gate until the view reports a paint.
    display_ready.store(width == -99 && height == -99);
    if (!_frametag.isEmpty()) {
        const QString message =
            _frametag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : _frametag;
        emit send_displayError(_timestamp, message, true);
    }
}

void new_display_thread::get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp,
                                                            QString _drawoverlay, bool isUnwrapped, int frame_id,
                                                            int width, int height, double fps, QString _frametag,
                                                            bool is_keyframe)
{
    get_streamparser_frame_decoded_old(_frame, _linesize, std::move(_timestamp), std::move(_drawoverlay),
                                       isUnwrapped, frame_id, width, height, fps, std::move(_frametag), is_keyframe,
                                       nullptr);
}

// ---------------------------------------------------------------- pacing

void new_display_thread::run()
{
    const RunningVideoThreads::Mark alive;
    dlog("INFO", QStringLiteral("run display & buffer thread"));
    // Has to come before the loop: it clears pause_requested, and a loop entered with that flag
    // still set would end at once.
    start_stream_parser();
    buffering_calculation();
}

// Runs until a stop or a pause is requested; both flags are looked at between steps, so a sleep
// inside wallclock_step delays the exit. After a stop the queue is emptied and the reader told to
// stop. After a pause only the queue is emptied, since set_pause speaks to the reader itself.
void new_display_thread::buffering_calculation()
{
    while (!stop_requested.load() && !pause_requested.load()) {
        trim_queue();
        wallclock_step();
        if (send_errors > kSendErrorLimit) {
            dlog("INFO", QStringLiteral("buffer calculation :: send frame ERROR [") + QString::number(send_errors)
                             + QLatin1Char(']'));
            // This also sets send_errors back to 0, so the restart is not asked for again on the
            // next pass.
            set_stop_and_restart_parser();
            display_ready.store(true);
        }
    }
    dlog("INFO", QStringLiteral("buffering calculation :: out"));
    if (!pause_requested.load()) {
        release_queued_frames();
        QMutexLocker lock(&parser_mutex);
        if (stream_parser) {
            if (parser_deleted.load()) {
                dlog("WARN", QStringLiteral("buffering calculation :: parser is currently deleted"));
            } else {
                dlog("INFO", QStringLiteral("buffering calculation :: send stop signal to parser"));
                stream_parser->threadStop(true);
            }
        }
    } else {
        while (Frame* f = frame_queue->take_front())
            hand_back(f);
    }
    dlog("INFO", QStringLiteral("buffering calculation :: quit"));
}

// Drops the oldest frames until the bound holds; -1 means no bound. The queue's mutex is held
// throughout, so the size cannot change between the test and the removal. These frames never
// reached the view and are deleted directly.
void new_display_thread::trim_queue()
{
    const int bound = max_list_size.load();
    if (bound == -1)
        return;
    QMutexLocker lock(&frame_queue->mutex());
    auto& frames = frame_queue->frames();
    while (int(frames.size()) > bound) {
        Frame* f = frames.front();
        frames.pop_front();
        delete f;
    }
}

void new_display_thread::release_queued_frames()
{
    // hand_back takes handoff_mutex while this lock is held. The order is queue first, hand-off
    // second; code holding handoff_mutex must not go on to lock the queue.
    QMutexLocker lock(&frame_queue->mutex());
    auto& frames = frame_queue->frames();
    while (!frames.empty()) {
        Frame* f = frames.front();
        frames.pop_front();
        hand_back(f);
    }
}

// Ties a stream time to the wall clock: the frame with this pts is due one buffer length from now,
// and later frames follow by their distance from it. Counting this as progress keeps the stale
// watchdog quiet after a jump.
void new_display_thread::reanchor(qint64 pts)
{
    const qint64 now = clock->now_ms();
    anchor_pts = pts;
    last_pts = pts;
    anchor_wall = now + buffer_ms.load();
    pts_progress_ms.store(now);
    // exchange lets a single caller in the process through. The flag is cleared before the
    // function pointer is tested, so a null pointer is not looked at again either.
    if (timer_resolution_pending.exchange(false) && zw_set_timer_resolution) {
        unsigned long actual = 0;
        zw_set_timer_resolution(1, 1, &actual);
    }
}

// One pass of the pacing: handles at most the front frame, or sleeps briefly and returns so that
// the loop can check its flags. The frame stays in the queue until its fate is decided;
// take_front_if then removes it only if it is still at the front, and otherwise it must not be
// touched.
void new_display_thread::wallclock_step()
{
    const int buffer = buffer_ms.load();
    // 1. Direct mode: nothing is paced here.
    if (buffer <= 0) {
        clock->sleep_ms(50);
        return;
    }
    qint64 now = clock->now_ms();
    // 2. Buffering report.
    if (anchor_pts < 0 && now - last_buffering_report_ms >= 200) {
        last_buffering_report_ms = now;
        const int n = frame_queue->size();
        const int bound = max_list_size.load();
        const int percent = bound <= 1 ? 0 : std::min(99, n * 100 / std::max(1, bound / 5));
        emit send_buffering(true, double(percent));
    }
    // 3. Watchdogs.
    const qint64 progress = pts_progress_ms.load();
    if (progress > 0 && now - progress > kStaleMs) {
        dlog("WARN", QStringLiteral("wallclock :: stale stream (no PTS progress ") + QString::number(now - progress)
                         + QStringLiteral("ms), restart parser"));
        // Restarting the count gives the restarted reader another full kStaleMs; otherwise the
        // next pass would ask for a restart again.
        pts_progress_ms.store(now);
        set_stop_and_restart_parser();
        return;
    }
    // Zero switches this watchdog off. set_stop_and_restart_parser writes that zero, so it starts
    // counting again with the next picture shown.
    const qint64 image = last_image_ms.load();
    if (image > 0 && now - image > kNoImageMs) {
        dlog("WARN", QStringLiteral("wallclock :: no real image displayed for ") + QString::number(now - image)
                         + QStringLiteral("ms, restart parser"));
        set_stop_and_restart_parser();
        return;
    }
    // 4. The front frame, left in place.
    Frame* frame = frame_queue->front();
    if (!frame) {
        clock->sleep_ms(20);
        return;
    }
    const QString tag = frame->get_frametag();
    // 5. Pause marker: never shown.
    if (tag == QLatin1String("PAUSE")) {
        if (frame_queue->take_front_if(frame))
            hand_back(frame);
        display_ready.store(false);
        // Stream time stands still during a pause, so progress is stamped by hand to keep the
        // stale watchdog from restarting the reader.
        pts_progress_ms.store(clock->now_ms());
        clock->sleep_ms(20);
        return;
    }
    // 6. Frame tags and frames without a time: shown at once, never paced.
    if (tag.contains(QLatin1String("noobjects")) || frame->get_timestamp_ms() < 0) {
        if (!frame_queue->take_front_if(frame))
            return;
        // A picture-less activity tag was already shown by the reader; it is
        // no failed send.
        if (has_picture(frame))
            send_frame(frame);
        if (frame->get_frame_id() == -99 && !has_picture(frame)) {
            // The replay marker: what came before it has been played out.
            QMutexLocker lock(&parser_mutex);
            if (stream_parser)
                stream_parser->release_replay_wait();
        }
        hand_back(frame);
        const qint64 now_ms = clock->now_ms();
        pts_progress_ms.store(now_ms);
        // An idle camera's activity tag says the stream is alive: a video on
        // detection shows no picture for as long as nothing moves.
        if (tag.contains(QLatin1String("noobjects")) && last_image_ms.load() > 0)
            last_image_ms.store(now_ms);
        return;
    }
    // 7. Anchoring.
    const qint64 pts = frame->get_timestamp_ms();
    if (anchor_pts < 0) {
        const int bound = max_list_size.load();
        // The first anchoring waits until a fifth of the bound is queued, for instance 20 frames
        // with a bound of 100. A bound of 1 or less skips the wait.
        if (bound > 1 && frame_queue->size() < std::max(1, bound / 5)) {
            clock->sleep_ms(20);
            return;
        }
        reanchor(pts);
    }
    // 8. A forward jump of the stream's time.
    if (last_pts > 0 && pts - last_pts > kGapMs) {
        dlog("INFO", QStringLiteral("wallclock :: re-anchor on PTS gap ") + QString::number(pts - last_pts)
                         + QStringLiteral("ms"));
        reanchor(pts);
    }
    // 9.
    now = clock->now_ms();
    // Positive when the frame is overdue, negative when it is early. With anchor_pts 10000 and
    // anchor_wall 51000, a frame at 10040 is due at 51040; at 51030 its lateness is -10 and step
    // 13 sleeps 10 ms.
    qint64 lateness = now - (anchor_wall + pts - anchor_pts);
    // 10. Far in the future: the stream's clock moved, follow it.
    if (lateness < -kFutureMs) {
        dlog("INFO", QStringLiteral("wallclock :: re-anchor on future frame, lateness=") + QString::number(lateness)
                         + QStringLiteral("ms"));
        reanchor(pts);
        // pts is the anchor now, so the distance term is zero and lateness comes to about minus
        // one buffer length.
        lateness = clock->now_ms() - anchor_wall;
    }
    // 11.
    if (pts > last_pts)
        pts_progress_ms.store(clock->now_ms());
    last_pts = pts;
    // 12. Too late.
    if (lateness > 2 * qint64(buffer)) {
        if (frame_queue->take_front_if(frame))
            delete frame;
        return;
    }
    // 13. Early.
    if (lateness < 0)
        clock->precise_sleep_ms(-lateness);
    // 14. The view is backed up.
    if (in_flight.load() >= kInFlightLimit) {
        now = clock->now_ms();
        // A last_emit_ms of zero or less means nothing was emitted yet, so there is no age by
        // which to call the count stuck.
        if (last_emit_ms <= 0 || now - last_emit_ms <= kInFlightStuckMs) {
            if (in_flight_waits < kInFlightWaits) {
                clock->sleep_ms(5);
                ++in_flight_waits;
                return;
            }
            in_flight_waits = 0;
            if (frame_queue->take_front_if(frame))
                delete frame;
            return;
        }
        dlog("WARN", QStringLiteral("wallclock :: inflight stuck (no emit progress ") + QString::number(now - last_emit_ms)
                         + QStringLiteral("ms), force reset"));
        // Paint reports that still arrive for the forgotten pictures are absorbed by get_duration,
        // which does not let the count stay below zero.
        in_flight.store(0);
    }
    // 15. Due: shown.
    in_flight_waits = 0;
    if (!frame_queue->take_front_if(frame))
        return;
    if (has_picture(frame)) {
        send_frame(frame);
        // Also stamped while the display is hidden, because send_frame is called then too; a
        // hidden view therefore does not trip the no-image watchdog. Failed sends are counted
        // separately in send_errors.
        last_image_ms.store(clock->now_ms());
    }
    hand_back(frame);
}

// Scales one frame, keeps the unscaled picture for copy_last_frame, and emits the result unless
// the display is hidden or the time repeats. The frame stays the caller's. Missing pictures,
// impossible sizes, empty data and failed scaling each raise send_errors; a successful scaling
// clears it, even when nothing is emitted.
void new_display_thread::send_frame(Frame* frame)
{
    AVFrame* picture = frame->get_avframe();
    if (!picture) {
        dlog("ERROR", QStringLiteral("frame is NULL"));
        ++send_errors;
        return;
    }
    const char* stamp = frame->get_timestamp_cstr();
    const QString timestamp = stamp ? QString::fromLatin1(stamp) : QStringLiteral("ERROR");
    if (picture->width < 1 || picture->width > 999999999 || picture->height < 1 || picture->height > 999999999) {
        emit send_displayError(timestamp,
                               QStringLiteral("Decoded frame size ") + QString::number(picture->width)
                                   + QLatin1Char('x') + QString::number(picture->height),
                               true);
        ++send_errors;
        return;
    }
    const int width = frame->get_width();
    const int height = frame->get_height();
    const int format = frame->get_pix_fmt();
    AVBufferRef* held = nullptr;
    AVFrame* scaled = nullptr;
    if (!picture->data[0]) {
        if (trace_next_frame.load())
            dlog("WARN", QStringLiteral("send frame :: frame data is NULL"));
        ++send_errors;
    } else {
        // 5. Set the scaler up again when the source or the target changed.
        if (!scaler->is_ready() || scaler->src_width() != width || scaler->src_height() != height
            || format != source_format.load() || scaler_reset_pending.load())
            setup_scaler(width, height, AVPixelFormat(format));
        // 6.
        scaled = scaler->scale_frame(picture);
        if (!scaled || !scaled->data[0]) {
            if (trace_next_frame.load())
                dlog("WARN", QStringLiteral("send frame :: scale_frame returned null"));
            ++send_errors;
            scaled = nullptr;
        } else {
            // An extra reference keeps the pixel buffer alive once the view has the raw pointer.
            // It ends up either with emit_frame or at the unref on the last lines.
            if (scaled->buf[0])
                held = av_buffer_ref(scaled->buf[0]);
            QMutexLocker lock(&last_frame_mutex);
            if (last_frame) {
                av_frame_unref(last_frame.get());
                av_frame_ref(last_frame.get(), picture);
            }
        }
        // 7. Coded-size event.
        const int coded_w = frame->get_codec_width();
        const int coded_h = frame->get_codec_height();
        if (trace_next_frame.load() || coded_w != source_width.load() || coded_h != source_height.load()) {
            if (coded_w > 0 && coded_h > 0) {
                emit set_codec_size(coded_w, coded_h);
                emit send_streamparser_scaler_dewrap(coded_w, coded_h);
                source_width.store(coded_w);
                source_height.store(coded_h);
                source_format.store(format);
                stream_fps = frame->get_fps();
                // Room for twice the buffer: 25 frames per second and 2000 ms give 50 * 2 = 100.
                // The clamp keeps at least 3 frames when the rate is unknown or the buffer short,
                // and at most 200 to bound memory. The reader gets the same limit.
                const int frames = int(stream_fps * buffer_ms.load() / 1000.0) * 2;
                max_list_size.store(std::clamp(frames, 3, 200));
                QMutexLocker lock(&parser_mutex);
                if (stream_parser)
                    stream_parser->set_max_list_size(max_list_size.load());
            }
        }
        // 8.
        if (trace_next_frame.load())
            dlog("INFO", QStringLiteral("send frame :: send to display frame ") + QString::number(frame->get_frame_id())
                             + QStringLiteral(" :: codec ") + QString::number(coded_w) + QLatin1Char('x')
                             + QString::number(coded_h) + QStringLiteral(" :: scaled=")
                             + QString::number(scaled ? scaled->width : 0) + QLatin1Char('x')
                             + QString::number(scaled ? scaled->height : 0));
        // 9.
        trace_next_frame.store(false);
        // Closed before the emission, so that a report the view sends back during it is not
        // overwritten.
        display_ready.store(false);
        // 10.
        if (scaled) {
            send_errors = 0;
            if (!hidden.load()) {
                bool repeat = false;
                {
                    QMutexLocker lock(&timestamp_mutex);
                    if (timestamp == last_timestamp) {
                        repeat = true;
                    } else {
                        last_timestamp = timestamp;
                        if (frame->is_keyframe())
                            last_keyframe_timestamp = timestamp;
                    }
                }
                // A picture with the time of the last one is not emitted, so no paint report will
                // come and the gate is reopened here. From the 11th repeat in a row each costs a
                // 100 ms sleep, which slows a source that keeps sending the same time.
                if (repeat) {
                    display_ready.store(true);
                    if (++duplicate_count > 10)
                        clock->sleep_ms(100);
                } else {
                    duplicate_count = 0;
                    // Counted before the emission: a report arriving at once would otherwise find
                    // zero, be discarded, and leave this picture counted.
                    in_flight.fetch_add(1);
                    last_emit_ms = clock->now_ms();
                    emit_frame(scaled->data[0], scaled->linesize[0], scaled->width, scaled->height, timestamp,
                               frame->get_drawoverlay(), false, frame->get_frame_id(), stream_fps,
                               frame->is_keyframe(), held);
                    held = nullptr;  // the view's now
                    // Set by a restart, so the end of buffering is announced once, with the first
                    // picture that really goes out.
                    if (report_buffering_end) {
                        report_buffering_end = false;
                        emit send_buffering(false, 100.0);
                    }
                }
            }
        }
    }
    // 11.
    const QString tag = frame->get_frametag();
    if (!tag.isEmpty()) {
        const QString message = tag.contains(QLatin1String("noobjects")) ? QStringLiteral("NO ACTIVITY") : tag;
        emit send_displayError(timestamp, message, true);
    }
    // 12.
    if (held)
        av_buffer_unref(&held);
}

// Derives the output size and flags from the view's size, zoom and quality, and sets the scaler up
// for BGRA output. It also records the source size and format, which send_frame compares with the
// next frame, and clears the pending reset.
void new_display_thread::setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt)
{
    if (!scaler) {
        dlog("ERROR", QStringLiteral("setup_scaler :: m_scaler is NULL"));
        return;
    }
    const ZeScaler::ViewRequest wanted = ZeScaler::view_request(w, h, target_width.load(), target_height.load(),
                                                                zoom_factor.load(), scaler_quality.load());
    const int out_w = wanted.width;
    const int out_h = wanted.height;
    const int flags = wanted.flags;
    const char* fmt_name = av_get_pix_fmt_name(origin_pix_fmt);
    const bool keep = keep_aspect.load();
    dlog("INFO", QStringLiteral("setup scaler :: src ") + QString::number(w) + QLatin1Char('x') + QString::number(h)
                     + QStringLiteral(" -> dst ") + QString::number(out_w) + QLatin1Char('x') + QString::number(out_h)
                     + QStringLiteral(" ar=") + QString::number(keep ? 1 : 0) + QStringLiteral(" q=")
                     + QString::number(flags) + QStringLiteral(" fmt=")
                     + (fmt_name ? QString::fromLatin1(fmt_name) : QStringLiteral("unknown")));
    scaler->set_name(name);
    scaler->set_video_quality(flags);
    scaler->setup_scaler(w, h, out_w, out_h, keep, origin_pix_fmt, AV_PIX_FMT_BGRA);
    source_width.store(w);
    source_height.store(h);
    source_format.store(origin_pix_fmt);
    scaler_reset_pending.store(false);
}

// ---------------------------------------------------------------- supervision

void new_display_thread::abandon_parser(ZeStreamParser* parser)
{
    // The reader may outlive this object: it must not reach it any more, and
    // it is deleted once its thread has ended.
    parser->detach_owner();
    disconnect(parser, nullptr, this, nullptr);
    connect(parser, &QThread::finished, parser, &QObject::deleteLater);
    // The thread may have ended between the caller's check and the connect above; its finished()
    // would then have been missed and the reader never deleted. A second deleteLater on the same
    // object does no harm.
    if (!parser->isRunning())
        parser->deleteLater();
}

// Replaces the reader and configures the new one without starting it; start_stream_parser does
// that. The whole exchange happens under parser_mutex, so other methods see either the old reader
// or the configured new one.
void new_display_thread::init_stream_parser(QString proto, QString ip, QString port, QString videoport2,
                                            QString request, bool only_object_frames, QString codec,
                                            bool video_loop, QString proxy_host, QString proxy_port,
                                            bool proxy_enabled, QString stream_token)
{
    dlog("INFO", QStringLiteral("init stream parser :: create stream parser"));
    QMutexLocker lock(&parser_mutex);
    if (stream_parser) {
        dlog("WARN", QStringLiteral("init stream parser :: existing parser detected, tearing down to avoid DPB leak"));
        // Disconnected before the stop, so that signals of the ending reader, can_delete among
        // them, are not taken for those of its successor.
        disconnect(stream_parser, nullptr, this, nullptr);
        if (stream_parser->isRunning()) {
            stream_parser->threadStop(true);
            for (int attempt = 1; attempt <= 20 && stream_parser->isRunning(); ++attempt) {
                // The old reader gets 11 waits of 100 ms to end by itself before its transfer is
                // broken off; the loop gives up after about 2 seconds.
                if (attempt >= 12)
                    stream_parser->force_libcurl_stop();
                stream_parser->wait(100);
            }
        }
        if (stream_parser->isRunning()) {
            dlog("ERROR", QStringLiteral("init stream parser :: previous parser thread stuck, using deleteLater"));
            abandon_parser(stream_parser);
        } else {
            delete stream_parser;
        }
        stream_parser = nullptr;
    }
    stream_parser = new ZeStreamParser(proto, ip, port, videoport2, request, only_object_frames, codec, video_loop,
                                       this);
    stream_parser->set_clock(clock);
    stream_parser->set_proxy(proxy_host, proxy_port, proxy_enabled);
    stream_parser->set_id(name.toStdString());
    stream_parser->set_scaler_quality(scaler_quality.load());
    if (target_width.load() > 0 && target_height.load() > 0)
        stream_parser->set_view_size(target_width.load(), target_height.load(), keep_aspect.load(),
                                     zoom_factor.load());
    stream_parser->set_stream_token(stream_token);
    connect(stream_parser, &ZeStreamParser::send_status_message, this, &new_display_thread::send_status_message);
    // Queued even when emitted here: the slot deletes the sender.
    connect(stream_parser, &ZeStreamParser::can_delete, this, &new_display_thread::delete_stream_parser,
            Qt::QueuedConnection);
    connect(stream_parser, &ZeStreamParser::set_restart, this, &new_display_thread::start_stream_parser);
    connect(stream_parser, &QThread::finished, this, &new_display_thread::run_pending_starts);
    // A start still pending was meant for the previous reader.
    reader_start_deadline.store(0);
    dlog("INFO", QStringLiteral("init stream parser :: codec value ") + codec);
    // With a buffer the reader feeds the shared queue that wallclock_step empties. Without one it
    // is given no queue here.
    if (buffer_ms.load() > 0) {
        stream_parser->set_buffer_mode(true);
        stream_parser->set_frame_queue(frame_queue);
    }
}

// Starts the reader, or marks the start as pending if its thread has not ended yet. Does nothing
// after a stop or without a reader. A playback request is first moved to the last known time, so
// that it continues where it broke off instead of at its beginning.
void new_display_thread::start_stream_parser()
{
    dlog("INFO", QStringLiteral("start stream parser"));
    if (stop_requested.load()) {
        dlog("WARN", QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }
    QMutexLocker lock(&parser_mutex);
    if (!stream_parser)
        return;
    pause_requested.store(false);
    display_ready.store(true);
    const qint64 now = clock->now_ms();
    // Watchdogs that are already counting start afresh, so the time spent without a reader is not
    // held against the new run; those at zero stay off.
    if (pts_progress_ms.load() > 0)
        pts_progress_ms.store(now);
    if (last_image_ms.load() > 0)
        last_image_ms.store(now);

    const QString request = stream_parser->get_request();
    if (request.contains(QLatin1String("playback"))) {
        QString point;
        {
            QMutexLocker stamps(&timestamp_mutex);
            if (!last_keyframe_timestamp.isEmpty()) {
                point = last_keyframe_timestamp;
                dlog("INFO", QStringLiteral("start stream parser :: in playback with keyframe timestamp :: ") + point);
            } else if (!last_timestamp.isEmpty()) {
                point = last_timestamp;
                dlog("WARN", QStringLiteral("start stream parser :: in playback with timestamp, but not a keyframe"));
            } else {
                dlog("INFO", QStringLiteral("start stream parser :: in playback with keyframe timestamp :: "));
            }
        }
        if (!point.isEmpty()) {
            QString piece;
            // Splits the request at the ampersands and keeps the last piece that contains
            // starttime.
            for (const QString& p : request.split(QLatin1Char('&')))
                if (p.contains(QLatin1String("starttime")))
                    piece = p;
            // The stamp is rewritten as bare digits and its milliseconds are dropped: a time of
            // 10:20:30.500 ends in 102030. A stamp that does not parse gives an empty string, and
            // the request is left as it was.
            const QString when = QDateTime::fromString(point, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     .toString(QStringLiteral("yyyyMMddHHmmss"));
            if (!piece.isEmpty() && !when.isEmpty()) {
                // Whatever precedes the item in its piece (the path, when the
                // item comes first in the query) is kept.
                const QString prefix = piece.left(piece.indexOf(QLatin1String("starttime")));
                QString updated = request;
                updated.replace(piece, prefix + QStringLiteral("starttime=") + when, Qt::CaseSensitive);
                if (!updated.isEmpty())
                    stream_parser->set_request(updated);
            }
        }
    }
    if (stream_parser->isRunning()) {
        // Still ending (or running on): started once its thread has
        // finished, from the GUI thread's event loop. Nobody waits for it;
        // above all not the GUI thread, which shows every other view.
        reader_start_deadline.store(now + kRestartWaitMs);
        schedule_pending_starts();
        return;
    }
    reader_start_deadline.store(0);
    stream_parser->start();
}

// Asks for the paced thread to be started again after its current run has ended. QThread::start
// does nothing on a running thread, so calling it right away would lose the request.
void new_display_thread::arm_display_start()
{
    // The paced loop ends at its next pass; its longest sleep is one buffer.
    display_start_deadline = clock->now_ms() + kRestartWaitMs + buffer_ms.load();
    schedule_pending_starts();
}

void new_display_thread::schedule_pending_starts()
{
    // A QTimer may be started only from the thread it lives in. A call from the paced thread, as
    // through run(), is therefore posted to this object's thread.
    if (QThread::currentThread() == thread()) {
        if (!pending_start_timer->isActive())
            pending_start_timer->start();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!pending_start_timer->isActive())
                pending_start_timer->start();
        },
        Qt::QueuedConnection);
}

// Settles both pending starts: each is cancelled, carried out, given up after its deadline, or
// left waiting. The timer runs on while at least one still waits. Clearing a deadline before
// starting keeps a second trigger, timer or finished(), from starting the same thing twice.
void new_display_thread::run_pending_starts()
{
    const qint64 now = clock->now_ms();
    bool waiting = false;
    {
        QMutexLocker lock(&parser_mutex);
        const qint64 deadline = reader_start_deadline.load();
        if (deadline > 0) {
            // Stopped, or hidden again meanwhile: the next show starts it.
            if (stop_requested.load() || pause_requested.load() || !stream_parser) {
                reader_start_deadline.store(0);
            } else if (!stream_parser->isRunning()) {
                reader_start_deadline.store(0);
                stream_parser->start();
            } else if (now >= deadline) {
                reader_start_deadline.store(0);
                dlog("ERROR", QStringLiteral("start stream parser :: parser toujours actif apres ")
                                  + QString::number(kRestartWaitMs) + QStringLiteral("ms, relance abandonnee"));
            } else {
                waiting = true;
            }
        }
    }
    if (display_start_deadline > 0) {
        if (stop_requested.load()) {
            display_start_deadline = 0;
        } else if (!isRunning()) {
            display_start_deadline = 0;
            start();
        } else if (!pause_requested.load()) {
            display_start_deadline = 0;  // running on by itself
        } else if (now >= display_start_deadline) {
            display_start_deadline = 0;
            dlog("ERROR", QStringLiteral("start display :: affichage toujours actif apres ")
                              + QString::number(kRestartWaitMs + buffer_ms.load())
                              + QStringLiteral("ms, relance abandonnee"));
        } else {
            waiting = true;
        }
    }
    if (!waiting)
        pending_start_timer->stop();
}

void new_display_thread::recover_stream_parser()
{
    if (stop_requested.load())
        return;
    QMutexLocker lock(&parser_mutex);
    if (!stream_parser)
        return;
    // This call was queued, and the reader may have been started in the meantime; a further start
    // would only leave a pending one behind.
    if (stream_parser->isRunning()) {
        dlog("INFO", QStringLiteral("recover stream parser :: parser deja relance, rien a faire"));
        return;
    }
    // start_stream_parser locks parser_mutex again while it is held here, so that mutex has to be
    // a recursive one.
    start_stream_parser();
}

// Drops the anchor, so the next frames are buffered and anchored anew, and disarms the no-image
// watchdog. A running reader is flagged with a stream error; a stopped one cannot react to a flag
// and is started through a queued call on this object's thread.
void new_display_thread::set_stop_and_restart_parser()
{
    dlog("INFO", QStringLiteral("set stop and restart parser"));
    anchor_pts = -1;
    report_buffering_end = true;
    last_image_ms.store(0);
    send_errors = 0;
    QMutexLocker lock(&parser_mutex);
    if (!stream_parser)
        return;
    if (!stream_parser->isRunning()) {
        dlog("WARN", QStringLiteral("set stop and restart parser :: parser arrete, relance directe"));
        QMetaObject::invokeMethod(this, &new_display_thread::recover_stream_parser, Qt::QueuedConnection);
    } else {
        stream_parser->set_stream_error(true);
    }
}

void new_display_thread::set_pause()
{
    dlog("INFO", QStringLiteral("set_pause"));
    // Set first, so the loop leaves at its next check and run_pending_starts cancels a reader
    // start that is still waiting. Clearing the display deadline withdraws an earlier resume.
    pause_requested.store(true);
    display_start_deadline = 0;
    QMutexLocker lock(&parser_mutex);
    if (stream_parser)
        stream_parser->threadPause();
}

// Starts the paced thread, whose run() then starts the reader. If a paused loop is still ending,
// the start is postponed; if it runs without a pause, nothing is needed. A reader running without
// the paced thread and without a pause also counts as running.
void new_display_thread::resume()
{
    if (isRunning()) {
        // A paused loop still ending: started again once it has ended.
        if (pause_requested.load())
            arm_display_start();
        return;
    }
    if (!pause_requested.load()) {
        QMutexLocker lock(&parser_mutex);
        if (stream_parser && stream_parser->isRunning()) {
            dlog("INFO", QStringLiteral("resume :: already running"));
            return;
        }
    }
    start();
}

// Plain substring search in the reader's request: one matching marker is enough, and without a
// reader the answer is false.
bool new_display_thread::request_is_recorded(const QStringList& markers)
{
    QMutexLocker lock(&parser_mutex);
    if (!stream_parser)
        return false;
    const QString request = stream_parser->get_request();
    for (const QString& m : markers)
        if (request.contains(m))
            return true;
    return false;
}

// Recorded requests play on while hidden; others are paused if the caller asks for it. The hidden
// flag is set either way and makes send_frame scale without emitting.
void new_display_thread::get_display_hidden(bool pause)
{
    hidden.store(true);
    const bool recorded = request_is_recorded(
        {QStringLiteral("playback"), QStringLiteral("playbacksync"), QStringLiteral("zestreammptvideo")});
    const bool decision = recorded ? false : pause;
    dlog("INFO", QStringLiteral("Display is hidden :: pause ") + QString::number(decision ? 1 : 0));
    if (decision)
        set_pause();
}

void new_display_thread::get_display_show()
{
    dlog("INFO", QStringLiteral("Display is visible"));
    hidden.store(false);
    // get_display_hidden does not pause a playback, so there is nothing to start again.
    if (request_is_recorded({QStringLiteral("playback")}))
        return;
    if (buffer_ms.load() < 1)
        start_stream_parser();
    else if (isRunning() && pause_requested.load())
        arm_display_start();  // the paused loop is still ending
    else
        start();
}

// Ends the loop and the reader without waiting for either. With a buffer of zero the object also
// schedules its own deletion here; otherwise delete_stream_parser does so, once the reader reports
// can_delete.
void new_display_thread::set_stop()
{
    dlog("INFO", QStringLiteral("set stop"));
    stop_requested.store(true);
    {
        QMutexLocker lock(&parser_mutex);
        if (stream_parser && stream_parser->isRunning()) {
            dlog("INFO", QStringLiteral("set stop :: stream parser is running. Set Stop"));
            stream_parser->threadStop(true);
        } else if (stream_parser) {
            dlog("INFO", QStringLiteral("set stop :: stream parser is not running. Send delete"));
            stream_parser->Destroy();
        }
    }
    if (buffer_ms.load() == 0) {
        dlog("INFO", QStringLiteral("set stop :: self async delete"));
        deleteLater();
    }
}

// Answers can_delete, arriving through a queued connection so that the reader is not deleted
// inside its own signal. A reader still running is stopped and abandoned; otherwise it is deleted
// at once, and parser_deleted tells the ending loop so.
void new_display_thread::delete_stream_parser()
{
    dlog("INFO", QStringLiteral("delete stream parser"));
    {
        QMutexLocker lock(&parser_mutex);
        if (stream_parser && stream_parser->isRunning()) {
            dlog("WARN", QStringLiteral("delete stream parser :: stream parser is running, could not delete"));
            stream_parser->threadStop(true);
            stream_parser->self_delete();
            abandon_parser(stream_parser);
            stream_parser = nullptr;
        } else {
            parser_deleted.store(true);
            delete stream_parser;
            stream_parser = nullptr;
        }
    }
    // A paused display stays alive to be resumed; any other goes with its reader.
    if (!pause_requested.load()) {
        dlog("INFO", QStringLiteral("delete stream parser :: self async delete"));
        deleteLater();
    }
}
