#pragma once

#include "player/ZeFrame.h"
#include "video/FFmpegHandles.h"

#include <QFile>
#include <QList>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

class VideoDecoder;
class ZeScaler;

// A picture made for the view: the decoded frame converted to BGRA at the
// view's size, the decoded frame itself (full-size snapshots take it) and
// how the view labels it. scaled is null when the frame gave no picture.
struct ZePlaybackPicture {
    quint64 serial = 0;
    int frame_id = -1;
    QString timestamp;
    double fps = 0.0;
    std::shared_ptr<AVFrame> scaled;
    std::shared_ptr<AVFrame> decoded;
};
Q_DECLARE_METATYPE(ZePlaybackPicture)

// The player engine's decoding, on a thread of its own: reads the frames the
// engine names from their data files, decodes them and converts the picture
// to show to the view's current size, so that the GUI thread only hands it
// on. Requests run in order; each picture comes back by picture_ready with
// the serial its request returned.
//
// Forward requests use one decoder, in the order given, as the engine reads
// a recording. Backward reading has a decoder of its own and a bounded cache
// of decoded frames: a key-frame interval is decoded once, its frames are
// shown from the cache in reverse, and the interval before it is decoded
// ahead while nothing else waits.
class ZePlaybackDecoder : public QThread
{
    Q_OBJECT
public:
    // How the view labels a picture.
    struct Label {
        int frame_id = -1;
        QString timestamp;
        double fps = 0.0;
    };

    // Decoded frames kept for backward reading, at most (the frames already
    // passed are dropped first, then those farthest ahead).
    static constexpr qint64 kBackwardCacheBytes = qint64(256) << 20;

    // The scaler quality of the player's pictures.
    static constexpr int kQuality = SWS_SPLINE;

    ZePlaybackDecoder();
    ~ZePlaybackDecoder() override;

    // The size a picture of that source is made at for that view.
    static QSize picture_size(int src_width, int src_height, int view_width, int view_height, bool keep_aspect,
                              int zoom_factor);

    // Decodes the frames in turn with the forward decoder; the last one is
    // shown.
    quint64 show(QList<ZeFrame> frames, Label label);
    // The last frame of an interval (its key frame up to that frame), for
    // backward reading: from the cache, or the interval is decoded and kept.
    quint64 show_backward(QList<ZeFrame> interval, Label label);
    // Decodes a key-frame interval into the backward cache while no request
    // waits; a later call replaces one not started yet.
    void prefetch_backward(QList<ZeFrame> interval);
    // A decoded frame converted again, at the view's current size.
    quint64 rescale(std::shared_ptr<AVFrame> decoded, Label label);
    // Opens the forward decoder for codec and decodes the key frames in turn
    // until one gives a picture: its index, -1 when none does, -2 when the
    // decoder does not open. Waits for the answer.
    int probe(const QString& codec, const QList<ZeFrame>& key_frames);
    // Forgets the requests not started yet; returns how many pictures will
    // not come.
    int cancel_queued();
    // Frees the backward cache and decoder, after the requests before.
    void drop_backward();
    // The view's size; 0 x 0 keeps the decoded size.
    void set_view(int width, int height, bool keep_aspect, int zoom_factor);
    // The serial the next request will get.
    quint64 next_serial() const;

    // What backward reading holds and has decoded so far, read by tests and
    // benchmarks.
    qint64 backward_cache_bytes() const { return cache_bytes_seen.load(); }
    int backward_cached_frames() const { return cached_frames_seen.load(); }
    int backward_decodes() const { return backward_decoded.load(); }

signals:
    void picture_ready(ZePlaybackPicture picture);

protected:
    void run() override;

private:
    enum class Kind { Show, ShowBackward, Rescale, Probe, DropBackward };
    struct Answer;
    struct Job {
        Kind kind = Kind::Show;
        quint64 serial = 0;
        QList<ZeFrame> frames;
        Label label;
        std::shared_ptr<AVFrame> decoded;
        QString codec;
        std::shared_ptr<Answer> answer;
    };
    // A data file kept open between reads.
    struct Reader {
        QFile file;
        QString path;
        bool read(const ZeFrame& frame, QByteArray& bytes);
    };
    struct Decoding {
        std::unique_ptr<VideoDecoder> decoder;
        bool ready = false;
        Reader reader;
    };
    using Key = std::tuple<qint64, QString, qint64>;  // time, data file, offset
    // The key-frame interval being decoded into the cache.
    struct Interval {
        QList<ZeFrame> frames;
        int next = 0;
    };

    quint64 enqueue(Job job);
    quint64 enqueue(Kind kind, QList<ZeFrame> frames, Label label);
    void run_job(Job& job);
    void run_show(Job& job);
    void run_show_backward(Job& job);
    void run_probe(Job& job);
    // One frame through a decoder; the picture when it gave one.
    AVFrame* decode(Decoding& d, const ZeFrame& frame);
    static bool open_decoder(Decoding& d, const QString& codec);
    static Key key_of(const ZeFrame& frame);
    // Decodes the interval's next frame into the cache; false when the frame
    // could not be kept.
    bool decode_into_cache(Interval& interval);
    // The interval ahead has frames left and the cache room for one more.
    bool ahead_can_go_on() const;
    bool covers(const Interval& interval, const QList<ZeFrame>& wanted) const;
    void insert(const Key& key, const AVFrame* frame);
    void drop_passed(const Key& shown);
    void clear_backward();
    void deliver(quint64 serial, const Label& label, std::shared_ptr<AVFrame> decoded);

    // Standard locks, which the thread sanitizer sees.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::optional<QList<ZeFrame>> prefetch_request;
    quint64 serials = 1;
    std::atomic<bool> quit{false};

    std::atomic<int> view_width{0};
    std::atomic<int> view_height{0};
    std::atomic<bool> view_keep{true};
    std::atomic<int> view_zoom{0};

    // Worker thread only.
    Decoding forward;
    Decoding backward;
    std::unique_ptr<ZeScaler> scaler;
    struct Cached {
        std::shared_ptr<AVFrame> frame;
        qint64 bytes = 0;
    };
    std::map<Key, Cached> cache;
    qint64 cache_bytes = 0;
    qint64 largest_frame_bytes = 0;
    std::optional<Interval> active;
    std::atomic<qint64> cache_bytes_seen{0};
    std::atomic<int> cached_frames_seen{0};
    std::atomic<int> backward_decoded{0};
};
