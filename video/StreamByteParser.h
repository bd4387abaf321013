#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <string>

class StreamPartHandler;
class StreamPartHost;

// Cuts the bytes of a multipart live stream into parts: seeks the boundary,
// reads the part headers, collects the body and hands each complete part to
// the part handler. Holds every parsing state between chunks.
class StreamByteParser
{
public:
    enum Header {
        ContentLength,
        ContentType,
        ZeTextoverlay,
        ZeDrawoverlay,
        Timestamp,
        Frametag,
        Framesize,
        Fps,
        Keyframe,
        Objdetected,
        Datetime,
        HeaderCount
    };
    using Values = std::array<QString, HeaderCount>;

    enum State { SeekBoundary = 0, ReadHeaders = 1, ReadBody = 2 };

    // A part announcing more is refused and the parser seeks the next boundary.
    static constexpr qint64 kMaxPartBytes = 64LL * 1024 * 1024;
    // A header line longer than this is cut off and the parser seeks the next
    // boundary: a name and a short value, never the client's memory.
    static constexpr int kMaxHeaderLineBytes = 8 * 1024;
    // After a cut-off header line the next boundary must come within this
    // many bytes; past them the stream is taken as damaged and reconnected,
    // long before the display's no-picture watchdog would.
    static constexpr qint64 kMaxResyncBytes = 1024 * 1024;
    // What the parser reads outside part bodies without completing a part
    // (garbage, header lines that never end in a body) is bounded by this
    // many times the largest part seen, and at least kMinUnfinishedBytes;
    // past it the stream is taken as damaged and reconnected, long before
    // the display's watchdog would.
    static constexpr qint64 kUnfinishedParts = 4;
    // Above the bound after a cut header line, which stays the one that holds there.
    static constexpr qint64 kMinUnfinishedBytes = 2 * 1024 * 1024;

    StreamByteParser(StreamPartHost& host, StreamPartHandler& handler);
    ~StreamByteParser();
    StreamByteParser(const StreamByteParser&) = delete;
    StreamByteParser& operator=(const StreamByteParser&) = delete;

    // A text/html or text/plain reply: its first line is shown as the error.
    void check_text_reply(const std::string& response_headers, const char* chunk, qint64 len);
    // Walks one chunk; stops early when the reader is stopped or paused.
    void parse(const char* chunk, qint64 len);
    // One header line without its line end.
    void parse_part_header(const QString& line);

    void reset(bool keep_content_type);
    void free_buffers();

    Values& values() { return header_values; }
    const Values& values() const { return header_values; }
    int state() const { return parse_state; }
    // The present bound of unfinished bytes.
    qint64 unfinished_bound() const;
    int get_body_length() const { return body_length; }
    qsizetype header_line_size() const { return header_line.size(); }

    // The header names, in table order.
    static const std::array<const char*, HeaderCount>& header_names();

private:
    void start_body();
    void drop_long_header_line();
    // Shows the view its stream is corrupted (the overlay and "NO VIDEO").
    void report_corrupted_stream();
    bool grow(uint8_t*& buffer, int& capacity, int size);

    StreamPartHost& host;
    StreamPartHandler& handler;
    int parse_state = SeekBoundary;
    int boundary_pos = 0;
    QByteArray header_line;
    Values header_values;
    int body_length = 0;
    int body_received = 0;
    uint8_t* body_buffer = nullptr;
    int body_capacity = 0;
    uint8_t* frame_buffer = nullptr;
    int frame_capacity = 0;
    // A cut-off header line was shown to the view; cleared by the next part.
    bool long_line_reported = false;
    // Bytes sought through since a cut-off header line, -1 when not seeking
    // after one; damaged once they pass kMaxResyncBytes (until reset).
    qint64 resync_bytes = -1;
    bool damaged = false;
    // Bytes outside bodies since the last complete part (this transfer), and
    // the largest part body seen.
    qint64 unfinished_bytes = 0;
    qint64 largest_part = 0;
    void give_up_unfinished();
};
