#pragma once

#include "video/StreamByteParser.h"

#include <QString>
#include <atomic>
#include <cstdint>

struct AVFrame;
class StreamPartHost;

// Runs once for every complete part of a live stream: shows frame tags,
// leaves buffered mode for streams without a rate, keeps the decoder on the
// part's codec, decodes and delivers the frame in the reader's mode, holds
// back against a full consumer queue and counts parts that fail.
class StreamPartHandler
{
public:
    explicit StreamPartHandler(StreamPartHost& host);
    virtual ~StreamPartHandler() = default;

    // buffer: the part body behind its leading LF; length: Content-Length + 1.
    virtual void handle_part(const uint8_t* buffer, int length, StreamByteParser::Values& values);

    bool is_frame_delivered() const { return frame_delivered; }
    int get_frame_counter() const { return frame_counter; }
    void set_frame_counter(int value) { frame_counter = value; }
    int get_error_count() const { return error_count; }
    int get_error_limit() const { return error_limit; }
    void reset_error_count() { error_count = 0; }
    void set_error_limit(int value) { error_limit = value; }
    // The frame-tag memory lasts one transfer.
    void start_transfer();

    int get_wait_rounds() const { return wait_rounds.load(); }
    int get_wait_events() const { return wait_events.load(); }
    int get_dropped_frames() const { return dropped_frames.load(); }

    // "yyyyMMddHHmmsszzz" (UTC) as "yyyy-MM-dd HH:mm:ss.zzz" and as ms since
    // the epoch; empty and -1 when it is no valid date.
    static QString delivery_text(const QString& stamp, qint64* ms = nullptr);

private:
    void show_frametag(const StreamByteParser::Values& values);
    void announce(const QString& time_text, const StreamByteParser::Values& values);
    void hand_over_scaled(AVFrame* scaled, const QString& time_text, const StreamByteParser::Values& values,
                          double fps, bool keyframe, const char* no_owner_error);
    void deliver_direct(const uint8_t* buffer, int length, const QString& time_text,
                        const StreamByteParser::Values& values);
    void deliver_queued(const uint8_t* buffer, int length, const QString& time_text, qint64 time_ms,
                        const StreamByteParser::Values& values);

    StreamPartHost& host;
    bool frame_delivered = false;
    int frame_counter = 1;
    int error_count = 0;
    int error_limit = 100;
    int last_codec_width = -1;
    int last_codec_height = -1;
    QString last_frametag;
    int frametag_repeats = 0;
    std::atomic<int> wait_rounds{0};
    std::atomic<int> wait_events{0};
    std::atomic<int> dropped_frames{0};
};
