/*
 * Decodes recorded frames on a worker thread and hands back scaled pictures by signal, for
 * playback in both directions. Callers queue jobs under the mutex; the worker takes them in order,
 * then looks at a prefetch request, and otherwise decodes ahead into the backward cache one frame
 * at a time. Forward and backward reading have a decoder each, so reading ahead does not disturb
 * the forward one. The cache and the active interval are touched by the worker alone; other
 * threads see copies of its size through atomics. Serials tie a picture to the request it answers.
 */
#include "player/ZePlaybackDecoder.h"

#include "app/Log.h"
#include "player/SeekIndex.h"
#include "video/VideoDecoder.h"
#include "video/ZeScaler.h"

#include <future>

namespace {
const QString kEngineLog = QStringLiteral("ZeStream read & control :: ");

// Makes a new reference rather than a copy of the pixels, so the picture stays valid after the
// decoder or scaler moves on. Gives an empty pointer for a null frame or a failed clone.
std::shared_ptr<AVFrame> share(const AVFrame* frame)
{
    AVFrame* ref = frame ? av_frame_clone(frame) : nullptr;
    if (!ref)
        return {};
    return std::shared_ptr<AVFrame>(ref, AVFrameFree());
}

// Adds up the allocated buffers, padding included, which is what a cached frame really costs in
// memory.
qint64 bytes_of(const AVFrame* frame)
{
    qint64 total = 0;
    for (const AVBufferRef* b : frame->buf)
        if (b)
            total += qint64(b->size);
    return total;
}

// The type must be known to Qt before it can travel through a queued signal to another thread. The
// static makes the registration run once.
void register_once()
{
    static const int id = qRegisterMetaType<ZePlaybackPicture>("ZePlaybackPicture");
    Q_UNUSED(id);
}
} // namespace

struct ZePlaybackDecoder::Answer {
    std::promise<int> value;
};

ZePlaybackDecoder::ZePlaybackDecoder()
{
    register_once();
}

ZePlaybackDecoder::~ZePlaybackDecoder()
{
    {
        std::unique_lock lock(mutex);
        // Set under the mutex, so the worker cannot test quit, miss the wake and then sleep for
        // good. wait() then keeps the members alive until the worker has left run().
        quit = true;
        jobs.clear();
        wake.notify_all();
    }
    wait();
}

// Asks for the same view request and quality as deliver, so a caller can know a picture's size
// before it is decoded.
QSize ZePlaybackDecoder::picture_size(int src_width, int src_height, int view_width, int view_height, bool keep_aspect,
                                      int zoom_factor)
{
    const ZeScaler::ViewRequest wanted =
        ZeScaler::view_request(src_width, src_height, view_width, view_height, zoom_factor, kQuality);
    return ZeScaler::output_size(src_width, src_height, wanted.width, wanted.height, keep_aspect);
}

// ------------------------------------------------------------ requests

quint64 ZePlaybackDecoder::enqueue(Job job)
{
    std::unique_lock lock(mutex);
    // Numbered and queued under one lock, so serials rise in queue order. The number is copied out
    // first because job is moved away.
    job.serial = serials++;
    const quint64 serial = job.serial;
    jobs.push_back(std::move(job));
    wake.notify_all();
    return serial;
}

quint64 ZePlaybackDecoder::enqueue(Kind kind, QList<ZeFrame> frames, Label label)
{
    Job job;
    job.kind = kind;
    job.frames = std::move(frames);
    job.label = std::move(label);
    return enqueue(std::move(job));
}

quint64 ZePlaybackDecoder::show(QList<ZeFrame> frames, Label label)
{
    return enqueue(Kind::Show, std::move(frames), std::move(label));
}

quint64 ZePlaybackDecoder::show_backward(QList<ZeFrame> interval, Label label)
{
    return enqueue(Kind::ShowBackward, std::move(interval), std::move(label));
}

// Scales an already decoded frame again for the current view, without reading or decoding
// anything.
quint64 ZePlaybackDecoder::rescale(std::shared_ptr<AVFrame> decoded, Label label)
{
    Job job;
    job.kind = Kind::Rescale;
    job.decoded = std::move(decoded);
    job.label = std::move(label);
    return enqueue(std::move(job));
}

void ZePlaybackDecoder::prefetch_backward(QList<ZeFrame> interval)
{
    std::unique_lock lock(mutex);
    // There is one slot, not a queue: a newer interval replaces one the worker has not taken yet.
    prefetch_request = std::move(interval);
    wake.notify_all();
}

// Blocks until the worker has answered, after the jobs queued before it, so it must not be called
// on the worker thread. Returns the position of the first key frame that decodes, -1 if none does,
// or -2 if the decoder does not open.
int ZePlaybackDecoder::probe(const QString& codec, const QList<ZeFrame>& key_frames)
{
    auto answer = std::make_shared<Answer>();
    std::future<int> result = answer->value.get_future();
    Job job;
    job.kind = Kind::Probe;
    job.codec = codec;
    job.frames = key_frames;
    job.answer = answer;
    enqueue(std::move(job));
    return result.get();
}

// Removes requests that would give a picture and returns how many. Probes stay because a caller is
// waiting on them, and cache drops stay because they must still happen. The job already running is
// not stopped.
int ZePlaybackDecoder::cancel_queued()
{
    std::unique_lock lock(mutex);
    int pictures = 0;
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (it->kind == Kind::Show || it->kind == Kind::ShowBackward || it->kind == Kind::Rescale) {
            ++pictures;
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
    prefetch_request.reset();
    return pictures;
}

void ZePlaybackDecoder::drop_backward()
{
    std::unique_lock lock(mutex);
    // Done under the same lock as the push, so the worker cannot pick up the old prefetch between
    // the two steps.
    prefetch_request.reset();
    Job job;
    job.kind = Kind::DropBackward;
    job.serial = serials++;
    jobs.push_back(std::move(job));
    wake.notify_all();
}

// Takes effect when a picture is scaled, so requests already queued come out at the new size. No
// picture is sent again on its own.
void ZePlaybackDecoder::set_view(int width, int height, bool keep_aspect, int zoom_factor)
{
    view_width.store(qMax(0, width));
    view_height.store(qMax(0, height));
    view_keep.store(keep_aspect);
    view_zoom.store(zoom_factor);
}

quint64 ZePlaybackDecoder::next_serial() const
{
    std::unique_lock lock(mutex);
    // Pictures requested before this call carry smaller serials, which lets a caller tell old ones
    // from new ones.
    return serials;
}

// ------------------------------------------------------------ worker

void ZePlaybackDecoder::run()
{
    scaler = std::make_unique<ZeScaler>();
    scaler->set_name(QStringLiteral("player"));
    for (;;) {
        std::optional<Job> job;
        std::optional<QList<ZeFrame>> ahead;
        {
            std::unique_lock lock(mutex);
            // Tested again after each wake. Decoding ahead counts as work only while the cache has
            // room, so a full cache lets the thread sleep.
            while (!quit && jobs.empty() && !prefetch_request && !ahead_can_go_on())
                wake.wait(lock);
            if (quit)
                break;
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            } else if (prefetch_request) {
                ahead = std::move(prefetch_request);
                // Moving from an optional leaves it engaged; without the reset the same request
                // would be seen again on the next turn.
                prefetch_request.reset();
            }
        }
        if (job) {
            run_job(*job);
            continue;
        }
        if (ahead) {
            bool cached = true;
            for (const ZeFrame& f : *ahead)
                if (!cache.count(key_of(f))) {
                    cached = false;
                    break;
                }
            // The interval is already being decoded from the same first frame, so its progress is
            // kept instead of starting over at 0.
            const bool on_it = active && active->next < int(active->frames.size()) && !ahead->isEmpty()
                && key_of(active->frames.first()) == key_of(ahead->first());
            if (!cached && !on_it && !ahead->isEmpty())
                active = Interval{*ahead, 0};
            continue;
        }
        // One frame ahead at a time, so that a request waits at most one
        // decode; a full cache makes room as backward reading passes frames.
        if (!ahead_can_go_on())
            continue;
        // Stops when the interval is finished or when the new frame did not stay in the cache,
        // since going on would only push more frames out.
        if (!decode_into_cache(*active) || active->next >= int(active->frames.size()))
            active.reset();
    }
    clear_backward();
    forward.decoder.reset();
    scaler.reset();
}

void ZePlaybackDecoder::run_job(Job& job)
{
    switch (job.kind) {
    case Kind::Show: run_show(job); break;
    case Kind::ShowBackward: run_show_backward(job); break;
    case Kind::Rescale: deliver(job.serial, job.label, job.decoded); break;
    case Kind::Probe: run_probe(job); break;
    case Kind::DropBackward: clear_backward(); break;
    }
}

// Decodes the whole list because later frames build on earlier ones, but keeps only the last: of
// three frames, the third is shown. If that one fails, a picture without an image still goes out
// under the serial.
void ZePlaybackDecoder::run_show(Job& job)
{
    std::shared_ptr<AVFrame> picture;
    for (int i = 0; i < job.frames.size() && !quit.load(); ++i) {
        AVFrame* out = decode(forward, job.frames.at(i));
        if (i == job.frames.size() - 1 && out)
            picture = share(out);
    }
    deliver(job.serial, job.label, std::move(picture));
}

// The wanted frame is the last of the list. A hit costs no decoding; a miss decodes up to it and
// leaves the frames before it cached for the next steps back.
void ZePlaybackDecoder::run_show_backward(Job& job)
{
    if (job.frames.isEmpty())
        return deliver(job.serial, job.label, nullptr);
    const Key target = key_of(job.frames.last());
    auto hit = cache.find(target);
    if (hit == cache.end()) {
        // Goes on from where reading ahead stopped when it can: with 30 frames wanted and next at
        // 12, frames 12 to 29 are left to decode.
        if (!active || !covers(*active, job.frames))
            active = Interval{job.frames, 0};
        const int last = int(job.frames.size()) - 1;
        while (active->next <= last && !quit.load())
            decode_into_cache(*active);
        hit = cache.find(target);
    }
    deliver(job.serial, job.label, hit != cache.end() ? hit->second.frame : nullptr);
    // Reading goes backward, so frames later than the one shown make room for earlier ones.
    drop_passed(target);
    if (active && active->next >= int(active->frames.size()))
        active.reset();
}

void ZePlaybackDecoder::run_probe(Job& job)
{
    int found = -2;
    forward.decoder.reset();
    forward.ready = open_decoder(forward, job.codec);
    if (forward.ready) {
        found = -1;
        for (int i = 0; i < job.frames.size() && found < 0; ++i)
            if (decode(forward, job.frames.at(i)))
                found = i;
    }
    // Reached whether or not the decoder opened, because probe() is blocked on this value.
    job.answer->value.set_value(found);
}

// ------------------------------------------------------------ decoding

bool ZePlaybackDecoder::Reader::read(const ZeFrame& frame, QByteArray& bytes)
{
    const QString wanted = frame.get_file_path();
    // The file stays open between frames of the same recording. path is set again only after a
    // successful open, so a failed one is retried on the next read.
    if (!file.isOpen() || path != wanted) {
        file.close();
        path.clear();
        file.setFileName(wanted);
        if (!file.open(QIODevice::ReadOnly)) {
            log_message(QStringLiteral("[WARN] read frame :: cannot open data file ") + wanted);
            return false;
        }
        path = wanted;
    }
    // Checked before a buffer is sized from the index.
    if (!seek_index::fits_in(frame, file.size())) {
        // Worked out for the log: with a 1000-byte file, offset 900 and size 300 give 100; offset
        // 1200 would give -200 and is raised to 0.
        const qint64 available =
            qBound(qint64(0), file.size() - frame.get_offset(), qint64(qMax(0, frame.get_size())));
        log_message(QStringLiteral("[WARN] read frame :: short read ") + QString::number(available)
                    + QStringLiteral(" / ") + QString::number(frame.get_size()));
        return false;
    }
    if (!file.seek(frame.get_offset())) {
        log_message(QStringLiteral("[WARN] read frame :: seek failed"));
        return false;
    }
    bytes = file.read(frame.get_size());
    if (bytes.size() != frame.get_size()) {
        log_message(QStringLiteral("[WARN] read frame :: short read ") + QString::number(bytes.size())
                    + QStringLiteral(" / ") + QString::number(frame.get_size()));
        return false;
    }
    return true;
}

bool ZePlaybackDecoder::open_decoder(Decoding& d, const QString& codec)
{
    log_message(QStringLiteral("[INFO] ") + kEngineLog + QStringLiteral("init decoder for codec ") + codec);
    d.decoder = std::make_unique<VideoDecoder>();
    d.decoder->set_scaler_quality(kQuality);
    if (codec.isEmpty())
        return false;
    const std::string name = codec.toStdString();
    // A failed open is tried a second time before giving up.
    return d.decoder->open_decoder(name) || d.decoder->open_decoder(name);
}

AVFrame* ZePlaybackDecoder::decode(Decoding& d, const ZeFrame& frame)
{
    QByteArray bytes;
    if (!d.reader.read(frame, bytes))
        return nullptr;
    // Reopens when the frame's content type differs from the open codec, so a list may cross from
    // one codec to another.
    if (!d.decoder || QString::fromStdString(d.decoder->get_codec_name()) != frame.get_content_type()) {
        log_message(QStringLiteral("[INFO] read frame :: decoder change/open to ") + frame.get_content_type());
        d.ready = open_decoder(d, frame.get_content_type());
    }
    if (!d.ready || !d.decoder || !d.decoder->is_open()) {
        log_message(QStringLiteral("[WARN] read frame :: decoder not open"));
        return nullptr;
    }
    return d.decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
}

// Time comes first, which puts the cache in time order for insert and drop_passed. Path and offset
// separate frames that share a time.
ZePlaybackDecoder::Key ZePlaybackDecoder::key_of(const ZeFrame& frame)
{
    return Key(seek_index::frame_time_ms(frame), frame.get_file_path(), frame.get_offset());
}

// ------------------------------------------------------------ backward cache

bool ZePlaybackDecoder::covers(const Interval& interval, const QList<ZeFrame>& wanted) const
{
    // The interval must start at the same frame, hold the same target and not have passed it yet.
    // If next is beyond last, the target was decoded but is no longer cached, and decoding has to
    // restart from the first frame.
    const int last = int(wanted.size()) - 1;
    return last >= 0 && interval.frames.size() > last && interval.next <= last
        && key_of(interval.frames.first()) == key_of(wanted.first())
        && key_of(interval.frames.at(last)) == key_of(wanted.at(last));
}

bool ZePlaybackDecoder::ahead_can_go_on() const
{
    // Keeps room for one more frame as large as the largest seen, so reading ahead does not push
    // out frames still to be shown.
    return active && active->next < int(active->frames.size())
        && cache_bytes + largest_frame_bytes <= kBackwardCacheBytes;
}

bool ZePlaybackDecoder::decode_into_cache(Interval& interval)
{
    if (interval.next >= interval.frames.size())
        return false;
    // next moves on before the decode, so a frame that fails is not tried again.
    const ZeFrame& frame = interval.frames.at(interval.next++);
    const AVFrame* picture = decode(backward, frame);
    backward_decoded.fetch_add(1);
    if (!picture)
        return true;  // the frames after it still decode, as when reading forward
    const Key key = key_of(frame);
    insert(key, picture);
    // False when insert dropped the new frame again to stay within the limit.
    return cache.count(key) > 0;
}

void ZePlaybackDecoder::insert(const Key& key, const AVFrame* frame)
{
    std::shared_ptr<AVFrame> ref = share(frame);
    if (!ref)
        return;
    auto old = cache.find(key);
    if (old != cache.end()) {
        // The replaced entry's bytes come off first, or the total would count the same key twice.
        cache_bytes -= old->second.bytes;
        cache.erase(old);
    }
    const qint64 bytes = bytes_of(ref.get());
    largest_frame_bytes = qMax(largest_frame_bytes, bytes);
    cache.emplace(key, Cached{std::move(ref), bytes});
    cache_bytes += bytes;
    // Backward reading needs the latest frames first: the earliest go.
    while (cache_bytes > kBackwardCacheBytes && cache.size() > 1) {
        // The size test in the loop leaves one frame in place, even if it exceeds the limit by
        // itself.
        cache_bytes -= cache.begin()->second.bytes;
        cache.erase(cache.begin());
    }
    cache_bytes_seen.store(cache_bytes);
    cached_frames_seen.store(int(cache.size()));
}

void ZePlaybackDecoder::drop_passed(const Key& shown)
{
    // Starts just after the shown key, which stays: with frames at 100, 140 and 180 ms and 140
    // shown, 180 goes.
    for (auto it = cache.upper_bound(shown); it != cache.end();) {
        cache_bytes -= it->second.bytes;
        it = cache.erase(it);
    }
    cache_bytes_seen.store(cache_bytes);
    cached_frames_seen.store(int(cache.size()));
}

void ZePlaybackDecoder::clear_backward()
{
    cache.clear();
    cache_bytes = 0;
    // Forgotten too, as the next recording may have smaller frames and would otherwise be held
    // back by the old size.
    largest_frame_bytes = 0;
    cache_bytes_seen.store(0);
    cached_frames_seen.store(0);
    active.reset();
    backward.decoder.reset();
    backward.ready = false;
    backward.reader.file.close();
    backward.reader.path.clear();
}

// ------------------------------------------------------------ delivery

void ZePlaybackDecoder::deliver(quint64 serial, const Label& label, std::shared_ptr<AVFrame> decoded)
{
    ZePlaybackPicture picture;
    picture.serial = serial;
    picture.frame_id = label.frame_id;
    picture.timestamp = label.timestamp;
    picture.fps = label.fps;
    // Without a usable frame the picture goes out with its serial and labels but no image, so the
    // request is still answered.
    if (decoded && decoded->width > 0 && decoded->height > 0) {
        const ZeScaler::ViewRequest wanted = ZeScaler::view_request(
            decoded->width, decoded->height, view_width.load(), view_height.load(), view_zoom.load(), kQuality);
        scaler->set_video_quality(wanted.flags);
        scaler->setup_scaler(decoded->width, decoded->height, wanted.width, wanted.height, view_keep.load(),
                             decoded->format, AV_PIX_FMT_BGRA);
        if (const AVFrame* out = scaler->scale_frame(decoded.get())) {
            picture.scaled = share(out);
            // Set only after scaling succeeded, and kept so the receiver can pass it to rescale
            // when the view changes.
            picture.decoded = std::move(decoded);
        } else {
            log_message(QStringLiteral("[WARN] Video Decoder :: decode frame :: failed to scale frame"));
        }
    }
    emit picture_ready(std::move(picture));
}
