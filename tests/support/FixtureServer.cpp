#include "support/FixtureServer.h"

#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fixture_server_detail {

class Connection;
class ServerCore;

// Shared by a connection (server thread) and the worker thread writing its reply.
struct StreamState {
    std::mutex mutex;
    std::condition_variable wake;
    bool open = true;
    Connection* connection = nullptr;  // null once the connection is gone
};

struct Route {
    QString method;
    QString path;
    FixtureServer::Match match = FixtureServer::Match::Exact;
    QList<FixtureReply> replies;
    FixtureServer::Handler handler;
};

} // namespace fixture_server_detail

using namespace fixture_server_detail;

struct FixtureServer::Shared {
    Options options;
    QList<QSslCertificate> chain;
    QSslKey key;

    mutable QMutex mutex;  // guards everything below
    QList<Route> routes;
    QList<RecordedRequest> requests;
    int connections = 0;
    int tls_failures = 0;
    qint64 receive_chunk = 0;
    int receive_pause_ms = 0;
    qint64 receive_stall_after = -1;
    quint16 bound_port = 0;
    bool running = false;
    std::vector<std::shared_ptr<StreamState>> streams;
    std::vector<std::thread> workers;

    QThread* thread = nullptr;  // test-thread side only
    ServerCore* core = nullptr;
};

namespace fixture_server_detail {

constexpr qsizetype kMaxHead = 64 * 1024;

QByteArray reason_for(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool has_header(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray as_chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

class StreamWriterImpl final : public StreamWriter
{
public:
    StreamWriterImpl(std::shared_ptr<StreamState> state, RecordedRequest request, bool chunked)
        : m_state(std::move(state)), m_request(std::move(request)), m_chunked(chunked)
    {
    }

    bool write(const QByteArray& bytes) override
    {
        if (bytes.isEmpty())  // an empty HTTP chunk would end the body
            return is_open();
        return post(m_chunked ? as_chunk(bytes) : bytes);
    }
    bool write_raw(const QByteArray& bytes) { return post(bytes); }

    bool sleep_ms(int ms) override
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->wake.wait_for(lock, std::chrono::milliseconds(qMax(0, ms)), [this] { return !m_state->open; });
        return m_state->open;
    }

    void close() override;

    bool is_open() const override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->open;
    }

    const RecordedRequest& request() const override { return m_request; }

    // Tells the connection the producer returned.
    void done();

private:
    bool post(const QByteArray& data);

    std::shared_ptr<StreamState> m_state;
    RecordedRequest m_request;
    bool m_chunked;
};

class Connection : public QObject
{
public:
    Connection(FixtureServer::Shared* shared, ServerCore* core, QTcpSocket* socket, int id, bool tls);
    ~Connection() override;

    void write_now(const QByteArray& bytes);
    void writer_close();
    void stream_done();
    void shut();

private:
    enum class State { Reading, Streaming, Silent, Held, Closing };

    void on_ready_read();
    void process();
    int parse(RecordedRequest* out);  // 1: one request taken, 0: need more, -1: malformed
    FixtureReply find_reply(const RecordedRequest& r);
    void answer(const RecordedRequest& r, FixtureReply reply);
    void finish(bool close, bool hold);
    void detach_stream();
    void count_tls_failure();

    FixtureServer::Shared* m_shared;
    ServerCore* m_core;
    QTcpSocket* m_socket;
    int m_id;
    bool m_tls;
    bool m_encrypted = false;
    bool m_failure_counted = false;
    int m_sequence = 0;
    State m_state = State::Reading;
    QByteArray m_buffer;
    qint64 m_read_total = 0;
    bool m_read_scheduled = false;
    qint64 m_chunk = 0;
    int m_pause_ms = 0;
    qint64 m_stall_after = -1;
    bool m_sent_continue = false;
    std::shared_ptr<StreamState> m_stream;
    bool m_done_close = false;
    bool m_done_hold = false;
    bool m_done_terminator = false;
};

class ServerCore : public QTcpServer
{
public:
    explicit ServerCore(FixtureServer::Shared* shared) : m_shared(shared) {}

    void forget(Connection* c) { m_connections.remove(c); }

    void shutdown()
    {
        close();
        const QSet<Connection*> all = m_connections;
        for (Connection* c : all) {
            c->shut();
            delete c;
        }
        m_connections.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const bool tls = m_shared->options.tls;
        QTcpSocket* socket = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket;
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            ssl->setLocalCertificateChain(m_shared->chain);
            ssl->setPrivateKey(m_shared->key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket = ssl;
        } else {
            socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        int id = 0;
        {
            QMutexLocker lock(&m_shared->mutex);
            id = ++m_shared->connections;
        }
        m_connections.insert(new Connection(m_shared, this, socket, id, tls));
        if (tls)
            static_cast<QSslSocket*>(socket)->startServerEncryption();
    }

private:
    FixtureServer::Shared* m_shared;
    QSet<Connection*> m_connections;
};

bool StreamWriterImpl::post(const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->open || !m_state->connection)
        return false;
    Connection* c = m_state->connection;
    // Posted while the connection is known alive; a connection deleted later
    // drops its pending calls with it.
    QMetaObject::invokeMethod(c, [c, data] { c->write_now(data); }, Qt::QueuedConnection);
    return true;
}

void StreamWriterImpl::close()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->open && m_state->connection) {
        Connection* c = m_state->connection;
        QMetaObject::invokeMethod(c, [c] { c->writer_close(); }, Qt::QueuedConnection);
    }
    m_state->open = false;
    m_state->wake.notify_all();
}

void StreamWriterImpl::done()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->connection) {
        Connection* c = m_state->connection;
        QMetaObject::invokeMethod(c, [c] { c->stream_done(); }, Qt::QueuedConnection);
    }
}

Connection::Connection(FixtureServer::Shared* shared, ServerCore* core, QTcpSocket* socket, int id, bool tls)
    : m_shared(shared), m_core(core), m_socket(socket), m_id(id), m_tls(tls)
{
    socket->setParent(this);
    {
        QMutexLocker lock(&shared->mutex);
        m_chunk = shared->receive_chunk;
        m_pause_ms = shared->receive_pause_ms;
        m_stall_after = shared->receive_stall_after;
    }
    if (m_chunk > 0 || m_stall_after >= 0) {
        // Small buffers on our side, so that the sender feels the pace.
        const qint64 buffer = std::max<qint64>(m_chunk, 16 * 1024);
        socket->setReadBufferSize(buffer);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(buffer));
    }
    connect(socket, &QTcpSocket::readyRead, this, &Connection::on_ready_read);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        count_tls_failure();
        detach_stream();
        m_state = State::Closing;
        m_core->forget(this);
        deleteLater();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        count_tls_failure();
    });
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        connect(ssl, &QSslSocket::encrypted, this, [this] { m_encrypted = true; });
    }
}

Connection::~Connection() { detach_stream(); }

void Connection::count_tls_failure()
{
    if (!m_tls || m_encrypted || m_failure_counted)
        return;
    m_failure_counted = true;
    QMutexLocker lock(&m_shared->mutex);
    ++m_shared->tls_failures;
}

void Connection::shut()
{
    detach_stream();
    m_state = State::Closing;
    m_socket->abort();
}

void Connection::detach_stream()
{
    if (!m_stream)
        return;
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        m_stream->connection = nullptr;
        m_stream->open = false;
        m_stream->wake.notify_all();
    }
    {
        QMutexLocker lock(&m_shared->mutex);
        auto& v = m_shared->streams;
        v.erase(std::remove(v.begin(), v.end(), m_stream), v.end());
    }
    m_stream.reset();
}

void Connection::write_now(const QByteArray& bytes)
{
    if (m_state == State::Closing || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
}

void Connection::writer_close()
{
    if (m_state == State::Closing)
        return;
    detach_stream();
    m_state = State::Closing;
    m_socket->disconnectFromHost();
}

void Connection::stream_done()
{
    if (m_state != State::Streaming)
        return;
    detach_stream();
    if (m_done_terminator)
        m_socket->write("0\r\n\r\n");
    finish(m_done_close, m_done_hold);
    process();  // requests the client sent meanwhile
}

void Connection::finish(bool close, bool hold)
{
    if (hold) {
        m_state = State::Held;
        return;
    }
    if (close) {
        m_state = State::Closing;
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::Reading;
}

void Connection::on_ready_read()
{
    if (m_chunk <= 0 && m_stall_after < 0) {
        m_buffer += m_socket->readAll();
        process();
        return;
    }
    if (m_read_scheduled || (m_stall_after >= 0 && m_read_total >= m_stall_after))
        return;  // paced, or stalled for good
    qint64 wanted = m_chunk > 0 ? m_chunk : qint64(1) << 20;
    if (m_stall_after >= 0)
        wanted = std::min(wanted, m_stall_after - m_read_total);
    const QByteArray got = m_socket->read(wanted);
    m_read_total += got.size();
    m_buffer += got;
    process();
    if (got.isEmpty() || m_state == State::Closing)
        return;
    m_read_scheduled = true;
    QTimer::singleShot(m_pause_ms, this, [this] {
        m_read_scheduled = false;
        on_ready_read();
    });
}

void Connection::process()
{
    while (m_state == State::Reading) {
        RecordedRequest r;
        const int got = parse(&r);
        if (got == 0)
            return;
        if (got < 0) {
            m_buffer.clear();
            m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            finish(true, false);
            return;
        }
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->requests.append(r);
        }
        answer(r, find_reply(r));
    }
}

int Connection::parse(RecordedRequest* r)
{
    // Like a real server: bytes that cannot start a request line (a TLS
    // handshake sent to a plain port) get a 400 at once.
    if (!m_buffer.isEmpty()) {
        const char first = m_buffer.at(0);
        if (!((first >= 'A' && first <= 'Z') || first == '\r' || first == '\n'))
            return -1;
    }
    const qsizetype head_end = m_buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return m_buffer.size() > kMaxHead ? -1 : 0;

    const QList<QByteArray> lines = m_buffer.left(head_end).split('\n');
    const QList<QByteArray> request_line = lines.first().trimmed().split(' ');
    if (request_line.size() != 3 || request_line.at(0).isEmpty() || !request_line.at(2).startsWith("HTTP/"))
        return -1;
    r->method = request_line.at(0);
    r->target = request_line.at(1);
    r->version = request_line.at(2);
    r->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return -1;
        r->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const qsizetype body_start = head_end + 4;
    qsizetype consumed = body_start;
    const bool wants_continue = r->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    auto need_more = [&] {
        if (wants_continue && !m_sent_continue) {
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_sent_continue = true;
        }
        return 0;
    };

    if (r->header("Transfer-Encoding").toLower().contains("chunked")) {
        // Walk the chunks without copying until the body is complete.
        QList<QPair<qsizetype, qsizetype>> pieces;
        qsizetype pos = body_start;
        for (;;) {
            const qsizetype line_end = m_buffer.indexOf("\r\n", pos);
            if (line_end < 0)
                return need_more();
            QByteArray size_text = m_buffer.mid(pos, line_end - pos);
            const qsizetype semi = size_text.indexOf(';');
            if (semi >= 0)
                size_text.truncate(semi);
            bool ok = false;
            const qsizetype size = size_text.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return -1;
            if (size == 0) {
                const qsizetype after = line_end + 2;
                if (m_buffer.size() < after + 2)
                    return need_more();
                if (m_buffer.mid(after, 2) == "\r\n") {
                    consumed = after + 2;
                } else {
                    const qsizetype trailer_end = m_buffer.indexOf("\r\n\r\n", after);
                    if (trailer_end < 0)
                        return need_more();
                    consumed = trailer_end + 4;
                }
                break;
            }
            if (m_buffer.size() < line_end + 2 + size + 2)
                return need_more();
            pieces.append({line_end + 2, size});
            pos = line_end + 2 + size + 2;
        }
        r->body.clear();
        for (const auto& p : pieces)
            r->body.append(m_buffer.constData() + p.first, p.second);
    } else if (r->has_header("Content-Length")) {
        bool ok = false;
        const qsizetype length = r->header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0)
            return -1;
        if (m_buffer.size() - body_start < length)
            return need_more();
        r->body = m_buffer.mid(body_start, length);
        consumed = body_start + length;
    }
    m_buffer.remove(0, consumed);
    m_sent_continue = false;

    QByteArray target = r->target;
    if (target.startsWith("http://") || target.startsWith("https://")) {
        // Absolute form, as sent to a proxy.
        const qsizetype slash = target.indexOf('/', target.indexOf("://") + 3);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    const qsizetype hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    const qsizetype question = target.indexOf('?');
    r->path = QString::fromUtf8(question < 0 ? target : target.left(question));
    r->raw_query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    r->query = QUrlQuery(r->raw_query);
    r->peer_address = m_socket->peerAddress();
    r->peer_port = m_socket->peerPort();
    r->local_address = m_socket->localAddress();
    r->local_port = m_socket->localPort();
    r->tls = m_tls;
    r->connection = m_id;
    r->sequence = ++m_sequence;
    return 1;
}

FixtureReply Connection::find_reply(const RecordedRequest& r)
{
    FixtureServer::Handler handler;
    {
        QMutexLocker lock(&m_shared->mutex);
        int best = -1;
        bool best_exact = false;
        qsizetype best_length = -1;
        for (int i = 0; i < m_shared->routes.size(); ++i) {
            const Route& route = m_shared->routes.at(i);
            if (!route.method.isEmpty() && route.method != QLatin1String("*")
                && route.method.compare(QString::fromLatin1(r.method), Qt::CaseInsensitive) != 0)
                continue;
            if (route.match == FixtureServer::Match::Exact) {
                if (route.path == r.path) {
                    best = i;
                    best_exact = true;
                    break;
                }
            } else if (!best_exact && r.path.startsWith(route.path) && route.path.size() > best_length) {
                best = i;
                best_length = route.path.size();
            }
        }
        if (best < 0)
            return FixtureReply::text("Not Found", 404);
        Route& route = m_shared->routes[best];
        if (route.handler) {
            handler = route.handler;
        } else {
            if (route.replies.isEmpty())
                return FixtureReply::text("Not Found", 404);
            FixtureReply reply = route.replies.first();
            if (route.replies.size() > 1)
                route.replies.removeFirst();
            return reply;
        }
    }
    return handler(r);  // outside the lock: a handler may change the routes
}

void Connection::answer(const RecordedRequest& r, FixtureReply reply)
{
    const QByteArray connection_header = r.header("Connection").toLower();
    const bool client_close = connection_header.contains("close")
                              || (r.version == "HTTP/1.0" && !connection_header.contains("keep-alive"));
    if (reply.hang_up) {
        finish(true, false);
        return;
    }
    if (reply.silent) {
        m_state = State::Silent;
        return;
    }

    const bool head_only = r.method == "HEAD";
    const bool no_body = reply.status < 200 || reply.status == 204 || reply.status == 304;
    FixtureReply::Framing framing = reply.framing;
    if (reply.stream && framing == FixtureReply::Framing::ContentLength && reply.announced_length < 0)
        framing = FixtureReply::Framing::Close;
    qint64 total = reply.body.size();
    for (const FixtureChunk& c : reply.chunks)
        total += c.bytes.size();
    const bool length_framed = framing == FixtureReply::Framing::ContentLength;
    const bool chunked = framing == FixtureReply::Framing::Chunked && !reply.raw;
    const bool must_close = client_close || reply.close_after || framing == FixtureReply::Framing::Close
                            || (length_framed && (reply.stream || (reply.announced_length >= 0
                                                                   && reply.announced_length != total)));
    QByteArray head;
    if (!reply.raw) {
        head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
               + (reply.reason.isEmpty() ? reason_for(reply.status) : reply.reason) + "\r\n";
        for (const auto& h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (!no_body && length_framed && !has_header(reply.headers, "Content-Length"))
            head += "Content-Length: "
                    + QByteArray::number(reply.announced_length >= 0 ? reply.announced_length : total) + "\r\n";
        if (!no_body && chunked && !has_header(reply.headers, "Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
        const bool say_close = client_close || reply.close_after || framing == FixtureReply::Framing::Close;
        if (say_close && !has_header(reply.headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";
    }
    const bool send_body = !head_only && !(no_body && !reply.raw);

    if (!reply.stream && reply.chunks.isEmpty() && reply.delay_ms <= 0) {
        QByteArray out = head;
        if (send_body) {
            if (chunked) {
                if (!reply.body.isEmpty())
                    out += as_chunk(reply.body);
                if (!reply.hold_open)
                    out += "0\r\n\r\n";
            } else {
                out += reply.body;
            }
        }
        m_socket->write(out);
        finish(must_close, reply.hold_open);
        return;
    }

    m_stream = std::make_shared<StreamState>();
    m_stream->connection = this;
    m_done_close = must_close;
    m_done_hold = reply.hold_open;
    m_done_terminator = chunked && send_body && !reply.hold_open;
    m_state = State::Streaming;
    std::shared_ptr<StreamState> state = m_stream;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->streams.push_back(state);
    m_shared->workers.emplace_back([state, head, reply, r, chunked, send_body] {
        StreamWriterImpl w(state, r, chunked);
        if (reply.delay_ms <= 0 || w.sleep_ms(reply.delay_ms)) {
            w.write_raw(head);
            if (send_body) {
                bool open = reply.body.isEmpty() || w.write(reply.body);
                for (const FixtureChunk& c : reply.chunks) {
                    if (!open)
                        break;
                    if (c.delay_ms > 0 && !w.sleep_ms(c.delay_ms))
                        break;
                    open = w.write(c.bytes);
                }
                if (open && reply.stream)
                    reply.stream(w);
            }
        }
        w.done();
    });
}

} // namespace fixture_server_detail

// ---- RecordedRequest ----

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

QByteArrayList RecordedRequest::header_values(const QByteArray& name) const
{
    QByteArrayList values;
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(h.second);
    return values;
}

bool RecordedRequest::has_header(const QByteArray& name) const
{
    return fixture_server_detail::has_header(headers, name);
}

// ---- FixtureReply ----

FixtureReply& FixtureReply::with_header(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

FixtureReply FixtureReply::text(const QByteArray& body, int status, const QByteArray& content_type)
{
    FixtureReply r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", content_type});
    return r;
}

FixtureReply FixtureReply::json(const QByteArray& body, int status)
{
    return text(body, status, "application/json");
}

FixtureReply FixtureReply::status_only(int status, const QByteArray& reason)
{
    FixtureReply r;
    r.status = status;
    r.reason = reason;
    return r;
}

FixtureReply FixtureReply::streamed(const QList<FixtureChunk>& chunks, Framing framing,
                                    const QByteArray& content_type)
{
    FixtureReply r;
    r.chunks = chunks;
    r.framing = framing;
    r.headers.append({"Content-Type", content_type});
    return r;
}

FixtureReply FixtureReply::streaming(std::function<void(StreamWriter&)> producer, const QByteArray& content_type,
                                     Framing framing)
{
    FixtureReply r;
    r.stream = std::move(producer);
    r.framing = framing;
    r.headers.append({"Content-Type", content_type});
    return r;
}

FixtureReply FixtureReply::cut_short(const QByteArray& body, qint64 sent_bytes, const QByteArray& content_type)
{
    FixtureReply r;
    r.body = body.left(qMax<qint64>(0, sent_bytes));
    r.announced_length = body.size();
    r.headers.append({"Content-Type", content_type});
    return r;
}

FixtureReply FixtureReply::ranged(const QByteArray& content, const RecordedRequest& request,
                                  const QByteArray& content_type)
{
    FixtureReply r = text(content, 200, content_type);
    r.with_header("Accept-Ranges", "bytes");
    const QByteArray range = request.header("Range").trimmed();
    if (!range.startsWith("bytes=") || range.contains(','))
        return r;  // absent, or a form servers may ignore
    const QByteArray ranges = range.mid(6).trimmed();
    const qsizetype dash = ranges.indexOf('-');
    if (dash < 0)
        return r;
    const qint64 size = content.size();
    bool ok_first = true, ok_last = true;
    qint64 first = 0, last = size - 1;
    if (dash == 0) {  // suffix: the last n bytes
        const qint64 n = ranges.mid(1).toLongLong(&ok_last);
        if (!ok_last || n <= 0)
            return r;
        first = qMax<qint64>(0, size - n);
    } else {
        first = ranges.left(dash).toLongLong(&ok_first);
        if (dash + 1 < ranges.size())
            last = qMin(last, ranges.mid(dash + 1).toLongLong(&ok_last));
        if (!ok_first || !ok_last || first < 0)
            return r;
    }
    if (first >= size || first > last) {
        FixtureReply refused = status_only(416);
        refused.with_header("Content-Range", "bytes */" + QByteArray::number(size));
        return refused;
    }
    r.status = 206;
    r.body = content.mid(first, last - first + 1);
    r.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                           + QByteArray::number(size)});
    return r;
}

FixtureReply FixtureReply::redirect(int status, const QString& location, const QByteArray& json_body)
{
    FixtureReply r = json(json_body, status);
    r.with_header("Location", location.toLatin1());
    return r;
}

void FixtureReply::redirect_rows()
{
    QTest::addColumn<int>("status");
    QTest::newRow("301 moved") << 301;
    QTest::newRow("302 found, re-sent as a GET") << 302;
    QTest::newRow("303 see other") << 303;
    QTest::newRow("307 temporary, the POST and its key re-sent") << 307;
    QTest::newRow("308 permanent") << 308;
}

FixtureReply FixtureReply::no_reply()
{
    FixtureReply r;
    r.silent = true;
    return r;
}

FixtureReply FixtureReply::close_connection()
{
    FixtureReply r;
    r.hang_up = true;
    return r;
}

// ---- FixtureServer ----

FixtureServer::Options FixtureServer::Options::https(const QString& chain_file, const QString& key_file)
{
    Options o;
    o.tls = true;
    o.certificate_chain = chain_file;
    o.private_key = key_file;
    return o;
}

FixtureServer::Options FixtureServer::Options::on(const QString& loopback_address, quint16 port)
{
    Options o;
    o.address = QHostAddress(loopback_address);
    o.port = port;
    return o;
}

FixtureServer::FixtureServer() : FixtureServer(Options()) {}

FixtureServer::FixtureServer(const Options& options) : m_shared(std::make_shared<Shared>())
{
    m_shared->options = options;
}

FixtureServer::~FixtureServer() { stop(); }

bool FixtureServer::start()
{
    Shared& s = *m_shared;
    if (s.thread)
        return true;
    if (!s.options.address.isLoopback()) {
        qWarning("FixtureServer: %s is not a loopback address", qPrintable(s.options.address.toString()));
        return false;
    }
    if (s.options.tls) {
        if (!QSslSocket::supportsSsl()) {
            qWarning("FixtureServer: no TLS backend");
            return false;
        }
        s.chain = QSslCertificate::fromPath(s.options.certificate_chain, QSsl::Pem);
        QFile key_file(s.options.private_key);
        if (s.chain.isEmpty() || !key_file.open(QIODevice::ReadOnly)) {
            qWarning("FixtureServer: cannot read %s or %s", qPrintable(s.options.certificate_chain),
                     qPrintable(s.options.private_key));
            return false;
        }
        const QByteArray pem = key_file.readAll();
        s.key = QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        if (s.key.isNull())
            s.key = QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
        if (s.key.isNull()) {
            qWarning("FixtureServer: unreadable key %s", qPrintable(s.options.private_key));
            return false;
        }
    }

    quint16 port = s.options.port;
    {
        QMutexLocker lock(&s.mutex);
        if (port == 0)
            port = s.bound_port;  // a restart keeps the address the test already holds
    }
    s.thread = new QThread;
    s.thread->setObjectName(QStringLiteral("FixtureServer"));
    s.core = new ServerCore(&s);
    s.core->moveToThread(s.thread);
    QObject::connect(s.thread, &QThread::finished, s.core, &QObject::deleteLater);
    s.thread->start();
    bool ok = false;
    QString error;
    ServerCore* core = s.core;
    const QHostAddress address = s.options.address;
    QMetaObject::invokeMethod(
        core,
        [&] {
            ok = core->listen(address, port);
            if (!ok)
                error = core->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        qWarning("FixtureServer: cannot listen on %s:%u: %s", qPrintable(address.toString()), unsigned(port),
                 qPrintable(error));
        s.thread->quit();
        s.thread->wait();
        delete s.thread;
        s.thread = nullptr;
        s.core = nullptr;
        return false;
    }
    QMutexLocker lock(&s.mutex);
    s.bound_port = core->serverPort();
    s.running = true;
    return true;
}

void FixtureServer::release_port()
{
    Shared& s = *m_shared;
    if (s.thread)
        return;
    QMutexLocker lock(&s.mutex);
    s.bound_port = 0;
}

void FixtureServer::stop()
{
    Shared& s = *m_shared;
    if (!s.thread)
        return;
    {
        // Wake every producer first, so that none sits in a sleep.
        QMutexLocker lock(&s.mutex);
        s.running = false;
        for (const auto& state : s.streams) {
            std::lock_guard<std::mutex> g(state->mutex);
            state->open = false;
            state->wake.notify_all();
        }
    }
    ServerCore* core = s.core;
    QMetaObject::invokeMethod(core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    s.thread->quit();
    s.thread->wait();
    delete s.thread;
    s.thread = nullptr;
    s.core = nullptr;
    std::vector<std::thread> workers;
    {
        QMutexLocker lock(&s.mutex);
        workers.swap(s.workers);
        s.streams.clear();
    }
    for (std::thread& t : workers)
        t.join();
}

bool FixtureServer::is_running() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->running;
}

quint16 FixtureServer::port() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->bound_port;
}

QString FixtureServer::host() const
{
    const QHostAddress& a = m_shared->options.address;
    return a.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + a.toString() + QLatin1Char(']')
                                                         : a.toString();
}

QString FixtureServer::url(const QString& path) const
{
    return (m_shared->options.tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host()
           + QLatin1Char(':') + QString::number(port()) + path;
}

bool FixtureServer::is_tls() const { return m_shared->options.tls; }

static void put_route(FixtureServer::Shared& s, Route route)
{
    QMutexLocker lock(&s.mutex);
    for (Route& r : s.routes) {
        if (r.method.compare(route.method, Qt::CaseInsensitive) == 0 && r.path == route.path
            && r.match == route.match) {
            r = std::move(route);
            return;
        }
    }
    s.routes.append(std::move(route));
}

void FixtureServer::route(const QString& method, const QString& path, const FixtureReply& reply, Match match)
{
    route_sequence(method, path, {reply}, match);
}

void FixtureServer::route_sequence(const QString& method, const QString& path, const QList<FixtureReply>& replies,
                                   Match match)
{
    Route r;
    r.method = method;
    r.path = path;
    r.match = match;
    r.replies = replies;
    put_route(*m_shared, std::move(r));
}

void FixtureServer::route_handler(const QString& method, const QString& path, Handler handler, Match match)
{
    Route r;
    r.method = method;
    r.path = path;
    r.match = match;
    r.handler = std::move(handler);
    put_route(*m_shared, std::move(r));
}

void FixtureServer::remove_route(const QString& method, const QString& path, Match match)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.removeIf([&](const Route& r) {
        return r.method.compare(method, Qt::CaseInsensitive) == 0 && r.path == path && r.match == match;
    });
}

void FixtureServer::clear_routes()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.clear();
}

QList<RecordedRequest> FixtureServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

int FixtureServer::request_count() const
{
    QMutexLocker lock(&m_shared->mutex);
    return int(m_shared->requests.size());
}

RecordedRequest FixtureServer::last_request() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests.isEmpty() ? RecordedRequest() : m_shared->requests.last();
}

bool FixtureServer::wait_for_requests(int n, int timeout_ms) const
{
    return QTest::qWaitFor([this, n] { return request_count() >= n; }, timeout_ms);
}

void FixtureServer::clear_requests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->requests.clear();
}

void FixtureServer::set_receive_limits(qint64 chunk_bytes, int pause_ms, qint64 stall_after)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->receive_chunk = chunk_bytes;
    m_shared->receive_pause_ms = pause_ms;
    m_shared->receive_stall_after = stall_after;
}

int FixtureServer::connection_count() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

int FixtureServer::tls_failure_count() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->tls_failures;
}
