#pragma once

#include "player/ZeFrame.h"
#include "player/ZePlaybackDecoder.h"
#include "video/FFmpegHandles.h"

#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <memory>

class QTimer;
class VideoClock;
class ZeAudioFilePlayer;

// The playback engine of recordings: turns one camera's minute files of a day
// into pictures at the chosen rate, forward or backward, frame by frame, and
// keeps the sound in step. Lives and works on the GUI thread (its QThread is
// never started): it decides which frame shows when, and its decoding thread
// (ZePlaybackDecoder) reads, decodes and scales that frame to the view's size.
// The neighbouring files' seek indexes are parsed on the global thread pool,
// and the sound plays on a thread of its own.
class ZeStreamReadAndControl : public QThread
{
    Q_OBJECT
public:
    ZeStreamReadAndControl();
    ~ZeStreamReadAndControl() override;

    bool init_displayer(QFileInfo seek_file, QString stream_id, QList<QFileInfo> video_files);
    bool continue_read(QString file_path, QString stream_id, bool start, QString direction);
    void read_forward();
    void read_backward();
    void toggle_pause();
    void stop();
    QString current_stream_id() const { return stream_id; }

    // The engine's own reading of one seek index. Stream ids match exactly;
    // detected receives the first stream of the file when the requested one
    // is not in it; streams receives every stream id found.
    static QList<ZeFrame> parse_seek_file(const QFileInfo& file, const QString& stream_id, QString* detected,
                                          QStringList* streams);
    double get_fps() const;

    // Seams and state read by owners and tests.
    void set_clock(VideoClock* clock);
    int get_position() const { return position; }
    int get_last_read_index() const { return last_read_index; }
    int get_rate() const { return rate; }
    double get_effective_rate() const { return effective_rate; }
    int frame_count() const { return int(frame_list.size()); }
    ZeFrame frame_at(int index) const { return frame_list.value(index); }
    QFileInfo get_current_file() const { return current_file; }
    bool is_resync() const { return resync; }
    bool is_paused() const { return paused; }
    // -1 without a timer; its interval otherwise, running or not.
    int timer_interval() const;
    // At 1x forward, the time on the engine's clock until the next frame is
    // due (0 before the first tick has anchored the pace).
    int ms_to_next_frame() const { return pace.anchored ? next_frame_in_ms : 0; }
    bool is_timer_running() const;
    bool forward_prefetch_finished() const;
    bool backward_prefetch_finished() const;
    ZeAudioFilePlayer* audio_player() const { return audio; }
    // Pictures asked of the decoding thread and not handed to the view yet.
    int pictures_pending() const { return pending_pictures; }
    const ZePlaybackDecoder* decoding() const { return pictures.get(); }
    // The frame on screen at its decoded size, or null.
    QImage full_resolution_picture() const;

signals:
    void setTime(QTime time);
    void set_display_frame(uint8_t* frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                           AVBufferRef* held_buf);
    void release_display_buf(AVBufferRef* buf);
    void send_available_videostream(QStringList streams);
    void video_clock_ms(qlonglong ms);
    // The decoded size of the pictures, sent before the first picture of a
    // size (the view's own size may differ).
    void set_codec_size(int width, int height);

public slots:
    void set_read_timestamp(QString timestamp);
    void read_and_display_next_frame(bool step = false);
    void read_and_display_previous_frame(bool step = false);
    void change_rate(double x);
    void setup_fps(double value);
    // The size the view paints its pictures at; the pictures are made at it.
    void set_display_size(int width, int height, bool keep_aspect, int zoom_factor);

private:
    struct Prefetch {
        QFuture<QList<ZeFrame>> future;
        bool started = false;
        QFileInfo target;
        QString stream_id;
    };

    bool init_displayer_for_stream(const QString& stream);
    QList<ZeFrame> read_seek_file(const QList<QFileInfo>& list, const QString& stream);
    QList<ZeFrame> parse_and_report(const QFileInfo& file, const QString& stream, QString* detected);
    bool frame_usable(int index, const QString& stream) const;
    // Asks for frame target, decoded from frame first on (a key frame, or
    // the frame itself when the decoder holds what comes before it);
    // backward reading goes through the decoding thread's backward cache.
    bool request_picture(int first, int target, bool backward);
    void on_picture(ZePlaybackPicture picture);
    // Held, the picture on screen is made again when it is not at the view's size.
    void rescale_if_stale();
    // Pictures asked for so far never reach the view.
    void discard_pictures();
    bool init_audio_and_start(const QString& seek_path);
    // The sound of a seek file's recording from at_ms (the picture's time;
    // 0 or less: where the player is), heard when playing is set and the
    // rate is 1; a recording without sound pauses the player.
    bool take_sound(const QString& seek_path, qint64 at_ms, bool playing);
    // At a change of file while reading: the new file's sound, from the
    // picture at index on.
    void sound_follows_file(int index);
    void set_index(int index);
    void start_timer(bool forward, int interval);
    void emit_time(int index);
    // Decodes from the key frame at or before target and shows target.
    bool show_from_keyframe(int target, bool backward = false);
    int keyframe_at_or_before(int index) const;
    int keyframe_at_or_after(int index) const;
    qint64 frame_ms(int index) const;
    // A tick at a fast rate, from the frame index the search for a key
    // frame starts at.
    void fast_tick(int from, bool forward_reading);
    // A tick forward at 1x, from frame i on.
    void paced_tick(int i);
    // Whether the frame of time ms is due on the anchored pace at now.
    bool due_at(qint64 ms, qint64 now_ns) const;
    // The timer's next tick when the frame of time ms is due.
    void tick_when_due(qint64 ms, qint64 now_ns);
    // The interval before the one of key frame key, decoded ahead of
    // backward reading.
    void prefetch_backward_ahead(int key, int target);

    void next_step();
    void previous_step();
    void switch_to_previous_prefetched(const QString& log_line);
    void on_end_reached();
    void on_begin_reached();
    QList<ZeFrame> load_neighbour(const QFileInfo& candidate, const QString& way);
    void start_prefetch(Prefetch& slot, const QFileInfo& target, const QString& stream);
    void triggerPrefetch(const QString& stream);
    void triggerPrefetchPrev(const QString& stream);
    void reset_forward_prefetch();
    void reset_backward_prefetch();
    bool next_prefetch_matches(const QFileInfo& expected);
    bool prev_prefetch_matches(const QFileInfo& expected);
    QFileInfo next_file() const;
    QFileInfo previous_file() const;
    int index_in_list(const QFileInfo& file) const;
    void stop_and_drop_timer();
    void release_audio();

    QList<QFileInfo> file_list;
    QFileInfo current_file;
    QList<ZeFrame> frame_list;
    int position = 0;
    int last_read_index = 0;
    QString stream_id;
    int rate = 1;
    double fps = -1.0;
    double effective_rate = -1.0;
    bool paused = false;
    bool resync = true;
    bool decoder_ready = false;
    bool busy = false;
    QPointer<QTimer> timer;
    std::unique_ptr<ZePlaybackDecoder> pictures;
    int pending_pictures = 0;
    quint64 discard_before = 0;
    // The last picture handed to the view, as decoded.
    std::shared_ptr<AVFrame> shown_decoded;
    ZePlaybackDecoder::Label shown_label;
    QSize shown_size;
    QSize source_size;
    int view_width = 0;
    int view_height = 0;
    bool view_keep = true;
    int view_zoom = 0;
    // Forward at 1x and at fast rates both ways: the recorded time runs from
    // an anchor at the rate times the time since; the frame shown is the last
    // one that time has passed (at fast rates, the last key frame).
    struct Pace {
        bool anchored = false;
        qint64 anchor_ms = 0;
        qint64 anchor_ns = 0;
        qint64 shown_ms = 0;
    };
    Pace pace;
    // At 1x, the time on the clock until the next frame is due, once the
    // pace is anchored.
    int next_frame_in_ms = 0;
    QString backward_ahead;  // the interval last asked ahead, by its key frame
    ZeAudioFilePlayer* audio = nullptr;
    qint64 last_video_clock = -1;
    int backward_interval = 40;
    qint64 last_backward_tick = 0;
    Prefetch forward;
    Prefetch backward;
    VideoClock* clock = nullptr;
};
