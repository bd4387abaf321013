/*
 * Runs one HTTP stream on its own thread: run makes sure a decoder exists, then get_stream repeats
 * configure_transfer, run_transfer and stream_parsing_finished until the ending asks for no
 * replay. Bytes enter through libcurl's write callback and go by read_stream to the byte parser,
 * which works with the part handler; both reach back into this object for decoding, owner calls
 * and counters. Other threads steer the reader through atomic flags, set before the transfer is
 * woken. Separate mutexes guard the owner pointer, the request, the view size and the curl
 * handles. After a failure the thread does not reconnect itself: it emits set_restart and run
 * returns.
 */
#include "video/ZeStreamParser.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/RunningVideoThreads.h"
#include "video/StreamOwner.h"
#include "video/VideoClock.h"
#include "video/VideoDecoder.h"

#include <QMetaType>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {
constexpr long kConnectTimeoutS = 60;
// Read together with the next constant: a transfer that stays below 1 byte per second for 15
// seconds is ended by libcurl. As there is no total time limit, this is what ends a connection
// whose peer has gone silent.
constexpr long kLowSpeedLimit = 1;
constexpr long kLowSpeedTimeS = 15;
// Longest wait for data before the transfer looks at its flags again; a
// stop or a pause wakes it at once.
constexpr int kPollTimeoutMs = 1000;
// A connection that lasted at least this long sets the retry count back to 0, so the next restart
// comes without the growing delay.
constexpr qint64 kWorkedForMs = 5000;
// Longest time arriving data goes without a rate report; a report made in between starts the
// interval again.
constexpr qint64 kRateTickMs = 5500;
} // namespace

// The handler and the parser receive a reference to this object while it is still being built.
// They are declared last in the class, so the other members exist before them and outlive them;
// keep that order.
ZeStreamParser::ZeStreamParser(QString proto_, QString ip_, QString port_, QString videoport2_, QString request_,
                               bool only_object_frames_, QString codec_, bool video_loop_, StreamOwner* owner_)
    : QThread(nullptr),
      owner(owner_),
      proto(std::move(proto_)),
      ip(std::move(ip_)),
      port(std::move(port_)),
      videoport2(std::move(videoport2_)),
      request(std::move(request_)),
      only_object_frames(only_object_frames_),
      codec(std::move(codec_)),
      video_loop(video_loop_),
      clock(VideoClock::system()),
      handler(*this),
      parser(*this, handler)
{
    // Lets queued signal connections carry this type as an argument.
    qRegisterMetaType<AVPixelFormat>("AVPixelFormat");
    // Drops the dot from the codec name, so "h.264" becomes "h264" before it is used to open a
    // decoder.
    codec.replace(QStringLiteral(".264"), QStringLiteral("264"));
    codec.replace(QStringLiteral(".265"), QStringLiteral("265"));
    log_component = QStringLiteral("Stream parser []");
    rate_timer.start();
    last_rate_tick = clock->now_ms();
}

// Must run on a thread other than the reader's, since it may wait for run to return. The decoder
// and the parser's buffers are released only after that wait, when no callback can still use them.
ZeStreamParser::~ZeStreamParser()
{
    if (isRunning()) {
        log_line("ERROR", QStringLiteral("destruction :: still running"));
        // Destroying a running QThread aborts the process: end the transfer first.
        threadStop(false);
        force_libcurl_stop();
        wait();
    }
    if (handler.get_wait_rounds() > 0 || handler.get_dropped_frames() > 0)
        log_line("WARN", QStringLiteral("back-pressure : ") + QString::number(handler.get_wait_rounds())
                             + QStringLiteral(" \u00d7 50ms waits sur ") + QString::number(handler.get_wait_events())
                             + QStringLiteral(" events, ") + QString::number(handler.get_dropped_frames())
                             + QStringLiteral(" frames dropp\u00e9es (timeout 2s)"));
    decoder.reset();
    parser.free_buffers();
    log_line("INFO", QStringLiteral("destruction done"));
}

void ZeStreamParser::log_line(const char* level, const QString& text)
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] Stream parser [")
                + QString::fromStdString(id) + QStringLiteral("] :: ") + text);
}

// The id is passed to a decoder only in renew_decoder, so a decoder that already exists keeps the
// one it had.
void ZeStreamParser::set_id(std::string value)
{
    id = std::move(value);
    log_component = QStringLiteral("Stream parser [") + QString::fromStdString(id) + QLatin1Char(']');
}

// Null selects the system clock. The tick is read again because times from two clocks cannot be
// compared, and read_stream subtracts it from the current time.
void ZeStreamParser::set_clock(VideoClock* c)
{
    clock = c ? c : VideoClock::system();
    last_rate_tick = clock->now_ms();
}

void ZeStreamParser::set_frame_queue(std::shared_ptr<FrameQueue> queue)
{
    frame_queue = std::move(queue);
}

// These values are read when a transfer is configured, so a running one keeps the proxy it started
// with.
void ZeStreamParser::set_proxy(QString host, QString port_, bool enabled)
{
    proxy_host = std::move(host);
    proxy_port = std::move(port_);
    use_proxy = enabled;
}

// May be called while the reader runs: get_stream takes one copy per transfer, so a new request
// counts from the next transfer on.
void ZeStreamParser::set_request(QString value)
{
    QMutexLocker lock(&request_mutex);
    request = std::move(value);
}

QString ZeStreamParser::get_request() const
{
    QMutexLocker lock(&request_mutex);
    return request;
}

// The flags are set before the wake-up so that the woken loop finds them. The pause is cleared
// because stream_parsing_finished takes its stop branch only when no pause is set.
void ZeStreamParser::threadStop(bool delete_after)
{
    stop_requested.store(true);
    delete_after_reply.store(delete_after);
    pause_requested.store(false);
    wake_transfer();
}

void ZeStreamParser::threadPause()
{
    pause_requested.store(true);
    wake_transfer();
}

// Only records the wish. It has an effect when the stream ends by a stop with deletion asked for:
// the object then deletes itself instead of emitting can_delete.
void ZeStreamParser::self_delete()
{
    self_delete_requested.store(true);
}

void ZeStreamParser::sleep_ms(int ms)
{
    clock->sleep_ms(ms);
}

// Runs fn with the owner mutex held, so the owner cannot be detached halfway through. fn must
// accept null, and must not call with_owner or detach_owner, because the mutex is not recursive
// and the thread would lock itself out.
void ZeStreamParser::with_owner(const std::function<void(StreamOwner*)>& fn)
{
    QMutexLocker lock(&owner_mutex);
    fn(owner);
}

// Blocks until a with_owner call in progress has returned.
void ZeStreamParser::detach_owner()
{
    QMutexLocker lock(&owner_mutex);
    owner = nullptr;
}

// ---------------------------------------------------------------- decoder

std::string ZeStreamParser::decoder_codec_name() const
{
    return decoder ? decoder->get_codec_name() : std::string();
}

// Replaces any decoder with a new, unopened one and hands it the id, the quality and the view
// size, which would otherwise stay with the old one.
void ZeStreamParser::renew_decoder()
{
    decoder = std::make_unique<VideoDecoder>();
    decoder->set_id(id);
    decoder->set_scaler_quality(scaler_quality.load());
    give_view_size_to_decoder();
}

void ZeStreamParser::set_view_size(int width, int height, bool keep_aspect, int zoom_factor)
{
    {
        QMutexLocker lock(&view_size_mutex);
        view_size = {width, height, keep_aspect, zoom_factor};
    }
    // Set after the size is stored, so a reader that sees the flag also finds the new size.
    view_size_changed.store(true);
}

void ZeStreamParser::give_view_size_to_decoder()
{
    // Cleared before the size is copied. A size set in between raises the flag again and is handed
    // over with the next scaled picture; clearing it afterwards could lose that change.
    view_size_changed.store(false);
    ViewSize wanted;
    {
        QMutexLocker lock(&view_size_mutex);
        wanted = view_size;
    }
    if (decoder)
        decoder->set_view_size(wanted.width, wanted.height, wanted.keep_aspect, wanted.zoom_factor);
}

// Creates the decoder when there is none. The result is only returned: decoder_open changes
// through set_decoder_open, or in run.
bool ZeStreamParser::open_decoder(const std::string& name)
{
    if (!decoder)
        renew_decoder();
    return decoder->open_decoder(name);
}

// Returns null without a decoder. A changed view size is applied here, on the thread that uses the
// decoder, and only when a scaled picture is wanted.
AVFrame* ZeStreamParser::decode(const uint8_t* bytes, int size, bool scale)
{
    if (!decoder)
        return nullptr;
    if (scale && view_size_changed.load())
        give_view_size_to_decoder();
    return decoder->decode_frame(bytes, size, scale);
}

// Without a decoder these accessors answer -1, false or null, so callers need no check of their
// own.
int ZeStreamParser::decoder_width() const { return decoder ? decoder->get_width() : -1; }
int ZeStreamParser::decoder_height() const { return decoder ? decoder->get_height() : -1; }
bool ZeStreamParser::decoder_keyframe() const { return decoder && decoder->is_keyframe(); }
int ZeStreamParser::decoder_pix_fmt() const { return decoder ? decoder->get_pix_fmt() : -1; }
AVFrame* ZeStreamParser::decoder_picture() const { return decoder ? decoder->get_frame() : nullptr; }

// ---------------------------------------------------------------- thread body

void ZeStreamParser::run()
{
    const RunningVideoThreads::Mark alive;
    log_line("INFO", QStringLiteral("start "));
    // A thread started again after a stop would otherwise end its first transfer at once.
    // delete_after_reply is not cleared, so a deletion asked for earlier still turns get_stream
    // back.
    stop_requested.store(false);
    if (decoder) {
        log_line("INFO", QStringLiteral("start :: decoder already created"));
    } else {
        // Reached when no decoder is left from an earlier run; a restart after an error or a pause
        // goes on with the old one. With an empty codec name the decoder stays unopened here.
        renew_decoder();
        if (!codec.isEmpty())
            decoder_open = decoder->open_decoder(codec.toStdString());
    }
    can_delete_emitted = false;
    stream_error.store(false);
    pause_requested.store(false);
    // A negative result means that no transfer was made in that round, so stream_parsing_finished
    // did not run to report the end; can_delete is emitted here instead.
    if (get_stream() < 0) {
        log_line("ERROR", QStringLiteral("start :: failed to get stream"));
        if (!can_delete_emitted) {
            log_line("INFO", QStringLiteral("start :: emit can delete"));
            can_delete_emitted = true;
            emit can_delete();
        }
    }
}

// Returns -1 when deletion is pending or the address is unusable, and 0 once a transfer attempt
// has ended, even a failed one. Each replay goes round the loop on the same thread and reads the
// request again.
int ZeStreamParser::get_stream()
{
    for (;;) {
        const QString path = get_request();
        log_line("INFO", QStringLiteral("get stream :: ") + log_url(path));
        if (delete_after_reply.load()) {
            log_line("WARN", QStringLiteral("get stream :: could not get new stream, will be deleted"));
            return -1;
        }
        connected = false;
        handler.start_transfer();
        stream_error.store(false);
        stream_start_ms = clock->now_ms();
        // HeaderCallback only appends, so headers of the previous transfer would otherwise be
        // judged together with the new reply.
        response_headers.clear();
        parser.reset(true);
        if (path.contains(QLatin1String("onlyobjframes=1")))
            only_object_frames = true;

        // No slash is put between port and path: port 8080 and path "/live" end in ":8080/live",
        // so the request has to bring its own.
        const QString address = proto + QStringLiteral("://") + QString::fromLatin1(ip.toLatin1())
            + QLatin1Char(':') + port + path;
        log_line("INFO", QStringLiteral("get stream :: create url full :: ") + log_url(address));
        // The parts are tested rather than the address, which is never empty because of its
        // separators.
        if (ip.isEmpty() || path.isEmpty()) {
            log_line("ERROR", QStringLiteral("get stream :: url is empty"));
            return -1;
        }
        // The page's path goes after the server's address: it must not name
        // another server ("@host/..."), which would get the session token.
        const QString checked = curl_address_on_server(address, proto, ip, port);
        if (checked.isEmpty()) {
            log_line("ERROR", QStringLiteral("get stream :: adresse du flux hors du serveur :: ") + log_url(address));
            // This exit skips stream_parsing_finished, so no restart is scheduled for the refused
            // address.
            with_owner([](StreamOwner* o) {
                if (o)
                    o->get_streamparser_displayError(QString(), QStringLiteral("NO VIDEO"), true);
            });
            return -1;
        }
        // Set before the handles exist: from here on Destroy leaves can_delete to the reader, and
        // read_stream accepts data only while this count is above 0.
        running_handles.store(1);
        if (!configure_transfer(checked)) {
            running_handles.store(0);
            // A failed setup still goes through stream_parsing_finished and so gets the same
            // delayed restart as a broken stream.
            log_line("ERROR", QStringLiteral("get stream :: curl init failed"));
        } else {
            run_transfer();
        }
        if (stream_parsing_finished() == Ending::Replay)
            continue;
        return 0;
    }
}

// Builds both curl handles under the mutex that wake_transfer takes. On failure neither handle is
// left, so a wake-up finds nothing to wake.
bool ZeStreamParser::configure_transfer(const QString& address)
{
    QMutexLocker lock(&curl_mutex);
    curl.reset(curl_easy_init());
    if (!curl)
        return false;
    CURL* c = curl.get();
    const QByteArray url = address.toLatin1();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());  // copied by libcurl
    curl_limit_protocols(c);
    curl_verify_tls(c);
    request_headers.reset();
    if (!stream_token.isEmpty()) {
        const QByteArray header = QByteArrayLiteral("x-auth-token: ") + stream_token.toLatin1();
        request_headers.reset(curl_slist_append(nullptr, header.constData()));
        // libcurl keeps only the pointer to this list, so it is held in a member and released
        // after the easy handle. The header text itself was copied by curl_slist_append.
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, request_headers.get());
    }
    if (use_proxy) {
        const QString proxy = proto + QStringLiteral("://") + QString::fromLatin1(proxy_host.toLatin1())
            + QLatin1Char(':') + proxy_port;
        log_line("INFO", QStringLiteral("get stream :: create proxy url :: ") + log_url(proxy));
        // The temporary byte array may go after this call, since libcurl copies string options.
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.toLatin1().constData());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ZeStreamParser::WriteMemoryCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ZeStreamParser::HeaderCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ZeStreamParser::progress_callback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // libcurl calls the progress callback only when this option is 0; without it progress_callback
    // could not abort a stopped transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // 0 means no limit on the whole transfer, as a live stream has no expected end.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    // Keeps libcurl from using signals, which are unsuited to a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const QString version = Http_singleton::instance()->get_version();
    // The log label is passed by address; it is a member, so it outlives the handle.
    if (version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch")))
        curl_log_verbose(c, &log_component);

    multi.reset(curl_multi_init());
    if (!multi) {
        curl.reset();
        return false;
    }
    curl_multi_add_handle(multi.get(), c);
    return true;
}

// Drives the transfer without holding curl_mutex, so that other threads can take it to wake the
// poll. The mutex is taken only to release the handles.
void ZeStreamParser::run_transfer()
{
    log_line("INFO", QStringLiteral("get stream :: get data"));
    CURLM* m = multi.get();
    while (running_handles.load() != 0) {
        int still_running = 0;
        CURLMcode mc = curl_multi_perform(m, &still_running);
        // Stored after the perform call, so callbacks that deliver the last bytes still see the
        // earlier count and their data is parsed.
        running_handles.store(still_running);
        // The write callback sees a pause only when bytes come, and libcurl
        // may call none while it connects or waits for a silent peer: a stop
        // or a pause (which wakes the poll) ends the transfer here.
        if (mc == CURLM_OK && still_running && (stop_requested.load() || pause_requested.load())) {
            log_line("INFO", QStringLiteral("get stream :: stop or pause detected :: transfer ended"));
            break;
        }
        // Waits until a socket is ready, a wake-up comes or the time is over. A wake-up sent just
        // before this call is not lost: it makes the poll return at once.
        if (mc == CURLM_OK && still_running)
            mc = curl_multi_poll(m, nullptr, 0, kPollTimeoutMs, nullptr);
        int queued = 0;
        // The result code is only logged; the flags decide what happens next, not the code.
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE)
                log_line("INFO", QStringLiteral("get stream :: transfer completed :: ") + QString::number(int(msg->data.result)));
        }
        if (mc != CURLM_OK) {
            log_line("INFO", QStringLiteral("get stream :: break after mc"));
            break;
        }
    }
    if (connected)
        emit send_status_message(QStringLiteral("disconnecting"));
    log_line("INFO", QStringLiteral("get stream :: curl handle cleanup :: ") + QString::number(running_handles.load()));
    QMutexLocker lock(&curl_mutex);
    // The easy handle has to leave the multi handle before either is freed, and the header list
    // goes last because the easy handle refers to it. The lock keeps another thread from waking a
    // multi handle that is being freed.
    curl_multi_remove_handle(m, curl.get());
    curl.reset();
    multi.reset();
    request_headers.reset();
    running_handles.store(0);  // no transfer open any more
}

// Chooses what follows a transfer: a replay, deletion after a stop, a restart after an error, or a
// reset for a pause. With video_loop set, an end without stop or pause leads to a replay whatever
// caused it, so restart_with_delay is not reached.
ZeStreamParser::Ending ZeStreamParser::stream_parsing_finished()
{
    log_line("INFO", QStringLiteral("stream parsing finished"));
    if (video_loop && !stop_requested.load()) {
        if (buffer_mode.load()) {
            // A frame without a picture that marks the end of the recording, queued behind the
            // frames already there. The queue receives the pointer; without a queue it is deleted
            // here.
            auto* marker = new Frame();
            marker->set_frame_id(-99);
            marker->ref_avframe(nullptr);
            marker->set_timestamp("REPLAY");
            marker->set_fps(-1.0);
            if (frame_queue)
                frame_queue->push_back(marker);
            else
                delete marker;
            // Released by the owner once it has played out the marker, or by
            // Destroy; a stop or a pause ends the wait as well.
            replay_wait.store(true);
            while (replay_wait.load() && !stop_requested.load() && !pause_requested.load())
                clock->sleep_ms(100);
            replay_wait.store(false);
        } else {
            with_owner([&](StreamOwner* o) {
                if (o)
                    o->get_streamparser_displayError(QStringLiteral("REPLAY..."), QString(), true);
                else
                    log_line("ERROR", QStringLiteral("failed to send error"));
            });
            clock->sleep_ms(1000);
        }
        // Tested again because a stop or a pause may have arrived during the wait above.
        if (!stop_requested.load() && !pause_requested.load())
            return Ending::Replay;
    }
    const QString handles = QString::number(running_handles.load());
    // Both flags are copied once so that the branches below judge the same state even if another
    // thread changes them. If both are set no branch applies and only the status goes out.
    const bool paused = pause_requested.load();
    const bool stopped = stop_requested.load();
    if (!paused && stopped) {
        log_line("INFO", QStringLiteral("stream parsing finished :: quit :: running handles :: ") + handles);
        if (delete_after_reply.load()) {
            if (self_delete_requested.load()) {
                log_line("INFO", QStringLiteral("stream parsing finished :: self delete"));
                // Deleted once the thread has really ended.
                connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::UniqueConnection);
            } else {
                log_line("INFO", QStringLiteral("stream parsing finished :: emit can delete"));
                // Emitted on the reader's thread before run has returned, so a destructor on
                // another thread may still have to wait for it.
                can_delete_emitted = true;
                emit can_delete();
            }
        }
    } else if (!paused && !stopped) {
        log_line("INFO", QStringLiteral("stream parsing finished :: Stream Error"));
        log_line("INFO", QStringLiteral("stream parsing finished :: set restart parser :: running handles :: ") + handles);
        restart_with_delay();
    } else if (paused && !stopped) {
        log_line("INFO", QStringLiteral("stream parsing finished :: pause active :: running handles :: ") + handles);
        // A pause also ends run. Half-read data and the handler's counters are dropped, because
        // the next transfer starts a new stream; the decoder is kept.
        parser.free_buffers();
        parser.reset(false);
        bytes_since_frame = 0;
        handler.set_frame_counter(1);
        handler.reset_error_count();
        handler.set_error_limit(100);
    }
    emit send_status_message(QStringLiteral("disconnected"));
    return Ending::Done;
}

// Doubles from 500 ms: retry 1 gives 500 << 0 = 500, retry 4 gives 500 << 3 = 4000, and retry 5
// would give 8000 but is capped at 5000. The test for 0 also keeps the shift count from going
// negative.
int ZeStreamParser::restart_delay_ms(int retries, bool text_reply)
{
    if (text_reply)
        return 3000;
    if (retries <= 0)
        return 0;
    if (retries <= 5)
        return std::min(5000, 500 << (retries - 1));
    return 5000;
}

void ZeStreamParser::restart_with_delay()
{
    const qint64 now = clock->now_ms();
    const qint64 elapsed = stream_start_ms > 0 ? now - stream_start_ms : 0;
    // Both conditions are needed: an attempt that spent a long time only trying to connect does
    // not count as having worked.
    if (connected && elapsed >= kWorkedForMs)
        retry_count = 0;
    // Computed before the count goes up, so the first failure after a working connection restarts
    // at once and the second waits 500 ms.
    const int delay = restart_delay_ms(retry_count, server_text_reply);
    ++retry_count;
    bool has_owner = false;
    with_owner([&](StreamOwner* o) { has_owner = o != nullptr; });
    if (delay == 0 || !has_owner) {
        emit set_restart();
        return;
    }
    log_line("INFO", QStringLiteral("stream parsing finished :: restart differe de ") + QString::number(delay)
                         + QStringLiteral("ms :: tentative ") + QString::number(retry_count));
    // The delay is left to the clock instead of being slept here, so run can return in the
    // meantime.
    clock->single_shot(delay, this, [this] { emit set_restart(); });
}

// The owner is detached first, so nothing the ending stream does can reach it. Releasing the
// replay wait and stopping then lets the reader leave whichever wait it is in.
void ZeStreamParser::Destroy()
{
    log_line("INFO", QStringLiteral("Destroy :: running handles :: ") + QString::number(running_handles.load()));
    detach_owner();
    replay_wait.store(false);
    if (!stop_requested.load())
        threadStop(true);
    if (running_handles.load() != 0) {
        log_line("WARN", QStringLiteral("Destroy :: reply not finished yet"));
        // An earlier threadStop(false) left this flag off and the call above was skipped; without
        // it the ending would not emit can_delete.
        delete_after_reply.store(true);
    } else {
        log_line("INFO", QStringLiteral("Destroy :: emit can delete"));
        can_delete_emitted = true;
        emit can_delete();
    }
}

// The lock keeps the multi handle alive between the test and the wake-up, which is a libcurl call
// allowed from another thread. Without an open transfer it does nothing.
void ZeStreamParser::wake_transfer()
{
    QMutexLocker lock(&curl_mutex);
    if (multi)
        curl_multi_wakeup(multi.get());
}

void ZeStreamParser::force_libcurl_stop()
{
    QMutexLocker lock(&curl_mutex);
    if (multi) {
        log_line("INFO", QStringLiteral("force libcurl stop :: wakeup"));
        curl_multi_wakeup(multi.get());
    }
}

// ---------------------------------------------------------------- callbacks

size_t ZeStreamParser::WriteMemoryCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ZeStreamParser*>(user);
    const size_t len = size * count;
    self->read_stream(data, qint64(len));
    if (self->pause_requested.load()) {
        self->log_line("INFO", QStringLiteral("WriteMemoryCallback :: pause thread detected"));
        // Returning 0 would not do for an empty chunk, where it equals the length; len + 1 differs
        // in that case too.
        return len + 1;  // any other count aborts the transfer
    }
    if (self->stream_error.load()) {
        self->log_line("INFO", QStringLiteral("WriteMemoryCallback :: stream error detected"));
        return len + 1;
    }
    return len;
}

size_t ZeStreamParser::HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ZeStreamParser*>(user);
    // The data has no terminating null, so the length must be given.
    self->response_headers.append(data, size * count);
    return size * count;
}

// A non-zero result makes libcurl abort the transfer. A pause is not tested here; the write
// callback and the loop in run_transfer handle it.
int ZeStreamParser::progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* self = static_cast<ZeStreamParser*>(user);
    if (self->stop_requested.load()) {
        self->log_line("INFO", QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    if (self->stream_error.load()) {
        self->log_line("INFO", QStringLiteral("progress_callback :: stream error detected"));
        return 1;
    }
    return 0;
}

void ZeStreamParser::read_stream(const char* chunk, qint64 len)
{
    if (!chunk) {
        log_line("ERROR", QStringLiteral("get stream :: buffer curl is null"));
        return;
    }
    parser.check_text_reply(response_headers, chunk, len);
    if (running_handles.load() <= 0)
        return;
    bytes_since_frame += int(len);
    // Keeps the rate up to date when no part asks for a report; calc_network_fps moves the tick
    // forward.
    if (clock->now_ms() - last_rate_tick >= kRateTickMs)
        calc_network_fps();
    parser.parse(chunk, len);
    if (len <= 0 && !stop_requested.load())
        clock->sleep_ms(100);
}

// ---------------------------------------------------------------- rate

void ZeStreamParser::mark_connected()
{
    if (connected)
        return;
    connected = true;
    emit send_status_message(QStringLiteral("connected"));
}

// Moves the bytes gathered since the last part into the rate measurement and starts counting again
// from 0.
void ZeStreamParser::count_part_bytes(bool first_frame_pending)
{
    restart_network_fps(bytes_since_frame, first_frame_pending);
    bytes_since_frame = 0;
}

void ZeStreamParser::restart_network_fps(int frame_bytesReceived, bool is_keyframe)
{
    if (is_keyframe) {
        last_rate_tick = clock->now_ms();
        // The rate is reported before this part's bytes are added, so they count towards the next
        // interval.
        calc_network_fps();
    }
    measured_bytes += frame_bytesReceived;
}

// Reports bytes per second since the last report: 250000 bytes in 2000 ms give 125000. The elapsed
// time is at least 1 ms, so two calls in quick succession cannot divide by zero. The timer and the
// byte count restart together, or the next rate would mix two intervals.
void ZeStreamParser::calc_network_fps()
{
    const qint64 elapsed = std::max<qint64>(1, rate_timer.elapsed());
    const double rate = double(measured_bytes) * 1000.0 / double(elapsed);
    with_owner([&](StreamOwner* o) {
        if (o)
            o->get_streamparser_speed(rate);
    });
    last_rate_tick = clock->now_ms();
    rate_timer.restart();
    measured_bytes = 0;
}
