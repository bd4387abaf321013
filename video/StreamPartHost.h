#pragma once

#include <QString>
#include <functional>
#include <string>

struct AVFrame;
class FrameQueue;
class StreamOwner;

// What the byte parser and the part handler ask of the live stream reader
// that runs them: its flags and delivery mode, its decoder, its owner and
// its queue. Keeping it abstract lets both run without a transfer.
class StreamPartHost
{
public:
    virtual ~StreamPartHost() = default;

    // One "[LEVEL] Stream parser [id] :: text" line.
    virtual void log_line(const char* level, const QString& text) = 0;

    virtual bool is_stop_requested() const = 0;
    virtual bool is_pause_requested() const = 0;
    virtual bool is_stream_error() const = 0;
    // Stops the reader after a part it cannot decode.
    virtual void stop_reader() = 0;
    // Ends the transfer at once as a damaged stream: the reader reconnects.
    virtual void restart_damaged_stream() = 0;
    virtual void set_server_text_reply(bool on) = 0;

    virtual bool is_buffer_mode() const = 0;
    virtual void leave_buffer_mode() = 0;
    virtual bool is_queue_mode() const = 0;
    virtual bool is_raw_mode() const = 0;
    virtual int queue_bound() const = 0;
    // Null when the owner gave none.
    virtual FrameQueue* queue() = 0;
    virtual void sleep_ms(int ms) = 0;

    // First part of a transfer: "connected".
    virtual void mark_connected() = 0;
    // Rate measurement of one handled part.
    virtual void count_part_bytes(bool first_frame_pending) = 0;

    virtual bool is_decoder_open() const = 0;
    virtual void set_decoder_open(bool open) = 0;
    virtual std::string decoder_codec_name() const = 0;
    // Replaces the decoder with a new, closed one.
    virtual void renew_decoder() = 0;
    virtual bool open_decoder(const std::string& name) = 0;
    virtual AVFrame* decode(const uint8_t* bytes, int size, bool scale) = 0;
    virtual int decoder_width() const = 0;
    virtual int decoder_height() const = 0;
    virtual bool decoder_keyframe() const = 0;
    virtual int decoder_pix_fmt() const = 0;
    // The last unscaled picture.
    virtual AVFrame* decoder_picture() const = 0;

    // Runs fn under the owner lock with the owner, or with null once detached.
    virtual void with_owner(const std::function<void(StreamOwner*)>& fn) = 0;
};
