#pragma once

#include "support/FixtureServer.h"
#include "support/MediaMaker.h"
#include "support/MultipartStream.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

// The server side of a live camera stream for the fixture server: parts in
// the server's multipart format carrying real access units, looped, at
// real-time pace or as fast as the client reads, with scripted headers,
// chunk splits, stalls and closed connections. One reply serves any number
// of connections; each starts from the first unit.
class MultipartProducer
{
public:
    struct Options {
        QByteArray codec = "h264";   // Content-Type "frame/<codec>"
        QList<AccessUnit> units;     // sent in a loop
        double fps = 25.0;           // Fps header and pacing
        bool real_time = true;       // false: as fast as possible
        int parts = -1;              // parts per connection; -1: until the client leaves
        bool close_at_end = true;    // after `parts`: close (true) or hold the connection open, silent
        int chunk_size = 0;          // 0: one write per part; > 0: writes of that size; < 0: random 1..-chunk_size
        qint64 start_ms = -1;        // time stamp of the first part; -1: the wall clock at connection
        bool timestamp_header = true;
        bool fps_header = true;
        bool keyframe_header = true;
        QList<StreamPart> prelude;   // sent first on every connection
        // Last word on each part before it is sent (index from 0 per connection).
        std::function<void(int index, StreamPart& part)> edit;
    };

    explicit MultipartProducer(Options options);

    // A real-time looped stream of `frames` pictures of an ffmpeg source
    // (MediaRecipe's source) at that size; null when no media could be made.
    static std::unique_ptr<MultipartProducer> of_source(const QString& source, QSize size, int frames = 50);

    // The reply to route: "multipart/x-mixed-replace; boundary=myboundary".
    FixtureReply reply() const;
    int connections() const { return m_state->connections.load(); }
    int parts_sent() const { return m_state->parts.load(); }
    // Bytes of one connection's stream up to `count` parts, as reply() sends them.
    QByteArray bytes(int count) const;

    // A server error text ("Error : ..." lines) in a text/plain or text/html reply.
    static FixtureReply text_error(const QByteArray& text, const QByteArray& content_type = "text/plain");

private:
    StreamPart part_at(int index, qint64 start_ms) const;
    struct State {
        std::atomic<int> connections{0};
        std::atomic<int> parts{0};
    };
    Options m_options;
    std::shared_ptr<State> m_state;
};
