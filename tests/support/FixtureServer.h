#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>

// One request as the fixture server received it.
struct RecordedRequest {
    QByteArray method;                             // "GET", "POST", ...
    QByteArray target;                             // request target exactly as sent
    QString path;                                  // target without the query, still percent-encoded
    QString raw_query;                             // text after '?', empty when none
    QUrlQuery query;
    QByteArray version;                            // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers;  // in order received
    QByteArray body;                               // de-chunked when sent chunked
    QHostAddress peer_address;
    quint16 peer_port = 0;
    QHostAddress local_address;
    quint16 local_port = 0;
    bool tls = false;
    int connection = 0;  // 1, 2, ... per accepted connection: equal values share a connection
    int sequence = 0;    // 1, 2, ... requests on that connection

    // Case-insensitive lookups; the first value when repeated.
    QByteArray header(const QByteArray& name) const;
    QByteArrayList header_values(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
};

// A slice of a streamed body, sent after waiting delay_ms.
struct FixtureChunk {
    QByteArray bytes;
    int delay_ms = 0;
};

class StreamWriter;

// What a route answers. A plain reply is head + body. With chunks, a delay or
// a stream function the reply is produced on a worker thread of its own.
struct FixtureReply {
    // How the end of the body is told to the client.
    enum class Framing {
        ContentLength,  // Content-Length of body + chunks (or announced_length)
        Chunked,        // Transfer-Encoding: chunked, one HTTP chunk per write
        Close,          // no length: the body ends when the server closes
    };

    int status = 200;
    QByteArray reason;                             // empty: the usual phrase for status
    QList<QPair<QByteArray, QByteArray>> headers;  // sent as given, in order
    QByteArray body;                               // sent first, right after the head
    QList<FixtureChunk> chunks;                    // then these, each after its pause
    Framing framing = Framing::ContentLength;
    qint64 announced_length = -1;  // >= 0: Content-Length sent; shorter bodies end by closing
    int delay_ms = 0;              // pause before the head is sent
    bool hold_open = false;        // after the last byte: no terminator, no close, ever
    bool close_after = false;      // "Connection: close" and close once sent
    bool silent = false;           // read the request, never answer, keep the connection
    bool hang_up = false;          // read the request, close without a byte
    bool raw = false;              // no head: body, chunks and stream writes go out verbatim
    // Programmable body: runs on a worker thread after the head (framing Close
    // or Chunked; ContentLength needs announced_length, else Close is used).
    std::function<void(StreamWriter&)> stream;

    FixtureReply& with_header(const QByteArray& name, const QByteArray& value);

    static FixtureReply text(const QByteArray& body, int status = 200,
                             const QByteArray& content_type = "text/plain; charset=utf-8");
    static FixtureReply json(const QByteArray& body, int status = 200);
    static FixtureReply status_only(int status, const QByteArray& reason = QByteArray());
    static FixtureReply streamed(const QList<FixtureChunk>& chunks, Framing framing = Framing::ContentLength,
                                 const QByteArray& content_type = "application/octet-stream");
    static FixtureReply streaming(std::function<void(StreamWriter&)> producer,
                                  const QByteArray& content_type = "application/octet-stream",
                                  Framing framing = Framing::Close);
    // Announces the full length of body, sends its first sent_bytes, then closes.
    static FixtureReply cut_short(const QByteArray& body, qint64 sent_bytes,
                                  const QByteArray& content_type = "application/octet-stream");
    // 200 with the whole content, or 206 / 416 for a single "Range: bytes=" of the request.
    static FixtureReply ranged(const QByteArray& content, const RecordedRequest& request,
                               const QByteArray& content_type = "application/octet-stream");
    static FixtureReply no_reply();
    static FixtureReply close_connection();
    // A redirect to location; body as a JSON text (a redirect may carry one).
    static FixtureReply redirect(int status, const QString& location, const QByteArray& json_body = "{}");
    // The rows of a test table over every redirect status (column "status").
    static void redirect_rows();
};

// Handed to a stream function on its worker thread. Every call is thread-safe.
class StreamWriter
{
public:
    virtual ~StreamWriter() = default;
    // Queues bytes to the socket (one HTTP chunk when the reply is chunked);
    // false once the connection is closed.
    virtual bool write(const QByteArray& bytes) = 0;
    // Sleeps, woken early when the client goes away or the server stops;
    // false when the connection is no longer open.
    virtual bool sleep_ms(int ms) = 0;
    // Flushes what is queued, then closes the connection.
    virtual void close() = 0;
    // False once the client went away, close() was called or the server stops.
    virtual bool is_open() const = 0;
    virtual const RecordedRequest& request() const = 0;
};

// HTTP/1.1 and HTTPS server on a loopback address, run in a thread of its own
// so that a test thread blocked in a wait cannot stall it.
class FixtureServer
{
public:
    using Handler = std::function<FixtureReply(const RecordedRequest&)>;
    enum class Match { Exact, Prefix };

    struct Options {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);  // must be in 127.0.0.0/8
        quint16 port = 0;           // 0: a free port is picked
        bool tls = false;
        QString certificate_chain;  // PEM file: leaf first, then its issuers
        QString private_key;        // PEM file of the leaf's key

        static Options https(const QString& chain_file, const QString& key_file);
        static Options on(const QString& loopback_address, quint16 port = 0);
    };

    FixtureServer();
    explicit FixtureServer(const Options& options);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // Binds and starts the thread; false (with a warning) when binding or the
    // TLS material fails. Starting again after stop() keeps the same port.
    bool start();
    // Ends every stream, closes every connection and joins the threads.
    void stop();
    bool is_running() const;

    quint16 port() const;
    // While stopped: the next start() picks a free port again instead of the
    // one held so far (for a twin that must share a port on another address).
    void release_port();
    QString host() const;                          // "127.0.0.1"
    QString url(const QString& path = QStringLiteral("/")) const;  // "http(s)://host:port" + path
    bool is_tls() const;

    // Routes. Method "" or "*" takes any method. An exact route beats a prefix
    // one, a longer prefix a shorter one; setting a route again replaces it.
    // Unknown routes answer 404. Safe to call while the server runs.
    void route(const QString& method, const QString& path, const FixtureReply& reply,
               Match match = Match::Exact);
    // Successive calls take the next reply; the last one repeats.
    void route_sequence(const QString& method, const QString& path, const QList<FixtureReply>& replies,
                        Match match = Match::Exact);
    // Evaluated in the server thread for each request: must not block.
    void route_handler(const QString& method, const QString& path, Handler handler,
                       Match match = Match::Exact);
    void remove_route(const QString& method, const QString& path, Match match = Match::Exact);
    void clear_routes();

    // What was received, in arrival order.
    QList<RecordedRequest> requests() const;
    int request_count() const;
    RecordedRequest last_request() const;  // empty record when none
    // Spins the calling thread's event loop until n requests in all are
    // recorded; false on time-out.
    bool wait_for_requests(int n, int timeout_ms = 5000) const;
    void clear_requests();

    // How fast the server takes request bytes from connections accepted from
    // now on: chunk_bytes at a time with pause_ms between reads (0: all at
    // once), and no byte more after stall_after bytes (-1: never stalls), so
    // that uploads slow down or stall while the connection stays open.
    void set_receive_limits(qint64 chunk_bytes, int pause_ms, qint64 stall_after = -1);

    int connection_count() const;     // connections accepted since construction
    int tls_failure_count() const;    // TLS handshakes that failed

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
