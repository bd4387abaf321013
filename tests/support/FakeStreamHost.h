#pragma once

#include "video/StreamPartHost.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <memory>

class FrameQueue;
class VideoDecoder;

// A reader stand-in for the byte parser and the part handler: real decoder,
// scripted flags and mode, an optional owner, every log line kept.
class FakeStreamHost : public StreamPartHost
{
public:
    FakeStreamHost();
    ~FakeStreamHost() override;

    void log_line(const char* level, const QString& text) override;
    bool is_stop_requested() const override { return stop.load(); }
    bool is_pause_requested() const override { return pause.load(); }
    bool is_stream_error() const override { return stream_error.load(); }
    void stop_reader() override;
    void restart_damaged_stream() override { ++damaged_restarts; }
    void set_server_text_reply(bool on) override { text_reply = on; }
    bool is_buffer_mode() const override { return buffer_mode; }
    void leave_buffer_mode() override { buffer_mode = false; }
    bool is_queue_mode() const override { return queue_mode; }
    bool is_raw_mode() const override { return raw_mode; }
    int queue_bound() const override { return bound; }
    FrameQueue* queue() override { return frames.get(); }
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

    QStringList logs() const;
    int count_logs(const QString& fragment) const;

    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> stream_error{false};
    bool text_reply = false;
    bool buffer_mode = false;
    bool queue_mode = false;
    bool raw_mode = false;
    int bound = -1;
    std::shared_ptr<FrameQueue> frames;
    StreamOwner* owner = nullptr;
    bool decoder_open = false;
    std::unique_ptr<VideoDecoder> decoder;
    int decoders_made = 0;
    int stop_calls = 0;
    int damaged_restarts = 0;
    int connected_calls = 0;
    int sleeps = 0;
    int slept_ms = 0;
    int decode_calls = 0;
    QList<QByteArray> decoded;  // every buffer handed to the decoder

private:
    mutable QMutex m_mutex;
    QStringList m_logs;
};
