#pragma once

#include "app/CurlHandles.h"
#include "video/StreamByteParser.h"
#include "video/StreamPartHandler.h"
#include "video/StreamPartHost.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>

class FrameQueue;
class StreamOwner;
class VideoClock;
class VideoDecoder;

// Reads one multipart live stream over HTTP with libcurl in its own thread,
// cuts it into parts, decodes them and delivers the frames to its owner,
// directly or through the owner's frame queue. Restarts a broken stream
// with a growing delay and reports its connection state.
class ZeStreamParser : public QThread, private StreamPartHost
{
    Q_OBJECT
public:
    ZeStreamParser(QString proto, QString ip, QString port, QString videoport2, QString request,
                   bool only_object_frames, QString codec, bool video_loop, StreamOwner* owner);
    ~ZeStreamParser() override;

    void set_frame_queue(std::shared_ptr<FrameQueue> queue);
    void set_max_list_size(int size) { max_list_size.store(size); }
    int get_max_list_size() const { return max_list_size.load(); }
    void set_queue_mode(bool on) { queue_mode = on; }
    void set_raw_mode(bool on) { raw_mode = on; }
    void set_buffer_mode(bool on) { buffer_mode.store(on); }
    bool get_buffer_mode() const { return buffer_mode.load(); }
    void set_scaler_quality(int flags) { scaler_quality = flags; }
    // The size its owner's view paints at (any thread): the reader's scaled
    // pictures follow it from the next one on (VideoDecoder::set_view_size).
    void set_view_size(int width, int height, bool keep_aspect, int zoom_factor);
    void set_stream_token(QString token) { stream_token = std::move(token); }
    void set_proxy(QString host, QString port, bool enabled);
    void set_request(QString value);
    QString get_request() const;
    void set_stream_error(bool on) { stream_error.store(on); }
    void set_id(std::string value);
    const std::string& get_id() const { return id; }
    QString get_codec() const { return codec; }
    bool is_stop_requested() const override { return stop_requested.load(); }
    // Tests and tools replace the clock before the start.
    void set_clock(VideoClock* clock);

    // Orderly shutdown: detaches the owner, stops, and emits can_delete once
    // no transfer is open (at once, or when the running one has ended).
    void Destroy();
    // Clears the owner under the owner lock: nothing reaches it afterwards.
    void detach_owner();
    // Wakes a transfer waiting for data so that it sees its flags at once.
    void force_libcurl_stop();
    void release_replay_wait() { replay_wait.store(false); }

    int get_retry_count() const { return retry_count; }
    int get_frame_counter() const { return handler.get_frame_counter(); }
    bool is_frame_delivered() const { return handler.is_frame_delivered(); }
    int get_wait_rounds() const { return handler.get_wait_rounds(); }
    int get_wait_events() const { return handler.get_wait_events(); }
    int get_dropped_frames() const { return handler.get_dropped_frames(); }

    // Delay before the next start after a failed transfer: 3000 ms after a
    // server text, else 0, 500, 1000, 2000, 4000 and then 5000 ms.
    static int restart_delay_ms(int retry_count, bool server_text_reply);

signals:
    void send_status_message(QString status);
    void set_restart();
    void can_delete();

public slots:
    void threadStop(bool delete_after_reply);
    void threadPause();
    void self_delete();
    void restart_network_fps(int frame_bytesReceived, bool is_keyframe);
    void calc_network_fps();

protected:
    void run() override;

private:
    enum class Ending { Done, Replay };

    int get_stream();
    bool configure_transfer(const QString& address);
    void run_transfer();
    Ending stream_parsing_finished();
    void restart_with_delay();
    // Makes a transfer waiting for data look at its flags at once.
    void wake_transfer();
    void read_stream(const char* chunk, qint64 len);
    void log_line(const char* level, const QString& text) override;

    static size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // StreamPartHost
    bool is_pause_requested() const override { return pause_requested.load(); }
    bool is_stream_error() const override { return stream_error.load(); }
    void stop_reader() override { threadStop(false); }
    void restart_damaged_stream() override { stream_error.store(true); }
    void set_server_text_reply(bool on) override { server_text_reply = on; }
    bool is_buffer_mode() const override { return buffer_mode.load(); }
    void leave_buffer_mode() override { buffer_mode.store(false); }
    bool is_queue_mode() const override { return queue_mode; }
    bool is_raw_mode() const override { return raw_mode; }
    int queue_bound() const override { return max_list_size.load(); }
    FrameQueue* queue() override { return frame_queue.get(); }
    void sleep_ms(int ms) override;
    void mark_connected() override;
    void count_part_bytes(bool first_frame_pending) override;
    bool is_decoder_open() const override { return decoder_open; }
    void set_decoder_open(bool open) override { decoder_open = open; }
    std::string decoder_codec_name() const override;
    void renew_decoder() override;
    bool open_decoder(const std::string& name) override;
    AVFrame* decode(const uint8_t* bytes, int size, bool scale) override;
    int decoder_width() const override;
    int decoder_height() const override;
    bool decoder_keyframe() const override;
    int decoder_pix_fmt() const override;
    AVFrame* decoder_picture() const override;
    void with_owner(const std::function<void(StreamOwner*)>& fn) override;

    // Settings given by the owner.
    std::shared_ptr<FrameQueue> frame_queue;
    std::string id;
    QString log_component;
    mutable QMutex owner_mutex;
    StreamOwner* owner = nullptr;
    QString proto;
    QString ip;
    QString port;
    QString videoport2;
    mutable QMutex request_mutex;
    QString request;
    bool only_object_frames = false;
    QString codec;
    QString proxy_host;
    QString proxy_port;
    bool use_proxy = false;
    QString stream_token;
    bool video_loop = false;
    std::atomic<bool> buffer_mode{false};
    bool queue_mode = false;
    bool raw_mode = false;
    std::atomic<int> max_list_size{-1};
    std::atomic<int> scaler_quality{-1};
    VideoClock* clock = nullptr;
    // Written by the owner, given to the decoder on the reader's thread.
    struct ViewSize {
        int width = 0;
        int height = 0;
        bool keep_aspect = true;
        int zoom_factor = 0;
    };
    mutable QMutex view_size_mutex;
    ViewSize view_size;
    std::atomic<bool> view_size_changed{false};
    void give_view_size_to_decoder();

    // Transfer and control state.
    CurlEasyPtr curl;
    CurlMultiPtr multi;
    CurlSlistPtr request_headers;
    QMutex curl_mutex;
    std::atomic<int> running_handles{-1};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> pause_requested{false};
    std::atomic<bool> stream_error{false};
    std::atomic<bool> delete_after_reply{false};
    std::atomic<bool> self_delete_requested{false};
    bool can_delete_emitted = false;
    std::atomic<bool> replay_wait{false};
    bool connected = false;
    bool server_text_reply = false;
    std::unique_ptr<VideoDecoder> decoder;
    bool decoder_open = false;
    qint64 stream_start_ms = 0;
    int retry_count = 0;
    std::string response_headers;

    // Rate measurement.
    int bytes_since_frame = 0;
    qint64 measured_bytes = 0;
    QElapsedTimer rate_timer;
    qint64 last_rate_tick = 0;

    StreamPartHandler handler;
    StreamByteParser parser;
};
