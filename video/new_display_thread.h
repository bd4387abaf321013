#pragma once

#include "video/FFmpegHandles.h"
#include "video/StreamOwner.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class Frame;
class FrameQueue;
class QTimer;
class VideoClock;
class ZeScaler;
class ZeStreamParser;

// Stands between one live stream reader and one video view: keeps a jitter
// buffer of buffer_ms, releases each frame when its time stamp is due,
// converts it to BGRA at the view's size and hands it over with the frame
// hand-off signals. Supervises the reader and restarts it when the stream
// goes stale. With a buffer of 0 the reader's pictures are forwarded at once.
class new_display_thread : public QThread, public StreamOwner
{
    Q_OBJECT
public:
    new_display_thread();
    ~new_display_thread() override;

    // Written by the view before the stream starts.
    void set_name(QString value);
    QString get_name() const { return name; }
    void set_buffer_ms(int value) { buffer_ms.store(value); }
    int get_buffer_ms() const { return buffer_ms.load(); }
    // Tests replace the clock before anything starts; the reader gets it too.
    void set_clock(VideoClock* clock);

    void set_video_quality(int flags);
    void set_display_size(int width, int height, bool keep_aspect, int zoom_factor);
    int copy_last_frame(AVFrame* dst);
    bool is_stopped() const { return stop_requested.load(); }

    void init_stream_parser(QString proto, QString ip, QString port, QString videoport2, QString request,
                            bool only_object_frames, QString codec, bool video_loop, QString proxy_host,
                            QString proxy_port, bool proxy_enabled, QString stream_token);
    void set_stop_and_restart_parser();

    // Cuts every connection between this thread and view, in both
    // directions, so that no frame or picture buffer handed over meanwhile is
    // lost: what is handed over from then on is freed here.
    void detach_view(QObject* view);

    // StreamOwner, called on the reader's thread.
    void set_trace_next_frame(bool on) override { trace_next_frame.store(on); }
    void store_last_frame(AVFrame* picture) override;

    std::shared_ptr<FrameQueue> get_frame_queue() const { return frame_queue; }
    int get_max_list_size() const { return max_list_size.load(); }
    int get_in_flight() const { return in_flight.load(); }
    ZeStreamParser* get_stream_parser();
    // A start asked while the reader (or this paced thread) was still
    // ending, made once it has ended.
    bool is_start_pending() const;

signals:
    void send_buffering(bool is_buffering, double percent);
    void set_display_frame(uint8_t* frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                           AVBufferRef* held_buf);
    void release_display_buf(AVBufferRef* buf);
    void delete_consumed_frame(Frame* f);
    void set_codec_size(int width, int height);
    void send_displayError(QString error_overlay, QString error_message, bool is_opacity);
    void send_streamparser_speed(double bytes_per_second);
    void send_streamparser_scaler_dewrap(int width, int height);
    void send_streamparser_stop_buffering();
    void send_status_message(QString status);

public slots:
    void setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt);
    void security_unlock_display();
    void get_duration(qlonglong latency_us);
    void get_replay_frame_displayed();
    void set_stop();
    void set_pause();
    // Lets a paused view run again; a running one (the thread, or in direct
    // mode its reader) goes on untouched and nothing waits.
    void resume();
    void start_stream_parser();
    void recover_stream_parser();
    void delete_stream_parser();
    void get_streamparser_codecSize(int width, int height) override;
    void get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp, QString _drawoverlay,
                                            bool isUnwrapped, int frame_id, int width, int height, double fps,
                                            QString _frametag, bool is_keyframe, AVBufferRef* held_buf) override;
    void get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp, QString _drawoverlay,
                                            bool isUnwrapped, int frame_id, int width, int height, double fps,
                                            QString _frametag, bool is_keyframe);
    void get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity) override;
    void get_streamparser_speed(double bytes_per_second) override;
    void get_streamparser_scaler_dewrap(int width, int height) override;
    void get_streamparser_stop_buffering() override;
    void get_display_hidden(bool pause);
    void get_display_show();

protected:
    void run() override;

private:
    void dlog(const char* level, const QString& text) const;
    void buffering_calculation();
    void trim_queue();
    void wallclock_step();
    void reanchor(qint64 pts);
    void send_frame(Frame* frame);
    void release_queued_frames();
    // The view deletes handed-back frames and releases buffers; with no view
    // connected they are freed here instead.
    void hand_back(Frame* frame);
    void emit_frame(uint8_t* pixels, int linesize, int width, int height, const QString& timestamp,
                    const QString& drawoverlay, bool unwrapped, int frame_id, double fps, bool keyframe,
                    AVBufferRef* held);
    void abandon_parser(ZeStreamParser* parser);
    // Starts that wait for a thread to end: on the GUI thread, polled and
    // woken by the thread's finished(), so that nobody waits for it.
    void arm_display_start();
    void schedule_pending_starts();
    void run_pending_starts();
    bool request_is_recorded(const QStringList& markers);

    QString name;
    int instance_id;
    std::atomic<int> buffer_ms{0};
    std::shared_ptr<FrameQueue> frame_queue;
    QRecursiveMutex parser_mutex;  // guards stream_parser across threads
    QRecursiveMutex handoff_mutex;  // a hand-over and a view's detaching, one at a time
    ZeStreamParser* stream_parser = nullptr;
    std::atomic<int> max_list_size{-1};
    std::atomic<int> scaler_quality{1024};  // set by the view, read by the scaling
    int send_errors = 0;
    int not_ready_skips = 0;
    int duplicate_count = 0;
    qint64 anchor_pts = -1;
    qint64 anchor_wall = -1;
    qint64 last_pts = -1;
    std::atomic<qint64> pts_progress_ms{-1};
    std::atomic<qint64> last_image_ms{0};
    qint64 last_buffering_report_ms = 0;
    bool report_buffering_end = true;
    std::atomic<int> in_flight{0};
    qint64 last_emit_ms = -1;
    int in_flight_waits = 0;
    double stream_fps = -1.0;
    std::atomic<bool> trace_next_frame{true};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> pause_requested{false};
    std::atomic<bool> display_ready{true};
    std::atomic<bool> hidden{false};
    std::atomic<bool> parser_deleted{false};
    QMutex timestamp_mutex;
    QString last_timestamp;
    QString last_keyframe_timestamp;
    std::unique_ptr<ZeScaler> scaler;
    std::atomic<int> source_width{-1};
    std::atomic<int> source_height{-1};
    std::atomic<int> source_format{-1};
    std::atomic<int> target_width{0};
    std::atomic<int> target_height{0};
    std::atomic<bool> keep_aspect{true};
    std::atomic<int> zoom_factor{0};
    std::atomic<bool> scaler_reset_pending{false};
    AVFramePtr last_frame;
    QMutex last_frame_mutex;
    VideoClock* clock;
    QTimer* pending_start_timer;
    // Clock times after which a pending start is given up; 0: none.
    std::atomic<qint64> reader_start_deadline{0};  // under parser_mutex
    qint64 display_start_deadline = 0;              // GUI thread
};

