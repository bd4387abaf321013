#include "support/FakeCamera.h"

#include <QCryptographicHash>
#include <QMap>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTest>

namespace {

FixtureServer::Options server_options(const FakeCamera::Options& o)
{
    FixtureServer::Options s;
    if (!o.certificate_chain.isEmpty() && !o.private_key.isEmpty())
        s = FixtureServer::Options::https(o.certificate_chain, o.private_key);
    s.port = o.port;
    return s;
}

QByteArray md5_hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest answer: name=value or name="value", comma separated.
QMap<QByteArray, QByteArray> digest_fields(const QByteArray& text)
{
    QMap<QByteArray, QByteArray> fields;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        const qsizetype eq = text.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = text.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i++];
            }
            ++i;
        } else {
            const qsizetype end = text.indexOf(',', i);
            value = text.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? text.size() : end;
        }
        fields.insert(name, value);
    }
    return fields;
}

} // namespace

FakeCamera::FakeCamera(const Options& options)
    : m_options(options)
    , m_server(server_options(options))
{
    m_server.route_handler(QStringLiteral("*"), QStringLiteral("/"),
                           [this](const RecordedRequest& r) { return handle(r); }, FixtureServer::Match::Prefix);
}

FakeCamera::~FakeCamera()
{
    m_server.stop();
}

bool FakeCamera::start()
{
    return m_server.start();
}

void FakeCamera::stop()
{
    m_server.stop();
}

void FakeCamera::set_mode(Mode mode, int delay_ms)
{
    QMutexLocker lock(&m_mutex);
    m_mode = mode;
    m_delay_ms = delay_ms;
}

void FakeCamera::release(int n)
{
    m_gate->release(n);
}

QList<RecordedRequest> FakeCamera::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

int FakeCamera::command_count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_commands.size());
}

bool FakeCamera::wait_for_commands(int n, int timeout_ms) const
{
    return QTest::qWaitFor([this, n] { return command_count() >= n; }, timeout_ms);
}

int FakeCamera::refused_count() const
{
    QMutexLocker lock(&m_mutex);
    return m_refused;
}

int FakeCamera::failed_login_count() const
{
    QMutexLocker lock(&m_mutex);
    return m_failed_logins;
}

int FakeCamera::locked_count() const
{
    QMutexLocker lock(&m_mutex);
    return m_locked_replies;
}

bool FakeCamera::is_locked() const
{
    QMutexLocker lock(&m_mutex);
    return m_locked;
}

void FakeCamera::unlock()
{
    QMutexLocker lock(&m_mutex);
    m_locked = false;
    m_failed_logins = 0;
}

void FakeCamera::set_auth(Auth auth)
{
    QMutexLocker lock(&m_mutex);
    m_options.auth = auth;
}

void FakeCamera::set_password(const QString& password)
{
    QMutexLocker lock(&m_mutex);
    m_options.password = password;
}

void FakeCamera::forget_nonces()
{
    QMutexLocker lock(&m_mutex);
    m_nonces.clear();
}

void FakeCamera::expire_nonces()
{
    QMutexLocker lock(&m_mutex);
    m_stale_nonces.unite(m_nonces);
    m_nonces.clear();
}

void FakeCamera::clear()
{
    QMutexLocker lock(&m_mutex);
    m_commands.clear();
    m_refused = 0;
    m_failed_logins = 0;
    m_locked_replies = 0;
    m_server.clear_requests();
}

QByteArray FakeCamera::unauthorized_page()
{
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>401 Unauthorized</title>\n"
           "</head><body>\n<h1>Unauthorized</h1>\n<p>This server could not verify that you\nare authorized to "
           "access the document\nrequested.</p>\n</body></html>\n";
}

FixtureReply FakeCamera::not_found_page()
{
    return FixtureReply::text("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
                              "<title>404 Not Found</title>\n</head><body>\n<h1>Not Found</h1>\n"
                              "<p>The requested URL was not found on this server.</p>\n</body></html>\n",
                              404, "text/html; charset=iso-8859-1");
}

FixtureReply FakeCamera::locked_reply()
{
    FixtureReply reply = FixtureReply::text("Account Locked\r\n", 490, "text/plain");
    reply.reason = "Account Locked";
    return reply;
}

FixtureReply FakeCamera::challenge(bool stale)
{
    FixtureReply reply = FixtureReply::text(unauthorized_page(), 401, "text/html; charset=iso-8859-1");
    if (m_options.auth == Auth::Basic) {
        reply.with_header("WWW-Authenticate", "Basic realm=\"" + m_options.realm.toUtf8() + "\"");
    } else {
        const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        m_nonces.insert(nonce);
        reply.with_header("WWW-Authenticate", "Digest realm=\"" + m_options.realm.toUtf8() + "\", qop=\"auth\", nonce=\""
                                                  + nonce + "\", opaque=\"5ccc069c403ebaf9\", algorithm=MD5"
                                                  + (stale ? QByteArray(", stale=true") : QByteArray()));
    }
    return reply;
}

FakeCamera::Check FakeCamera::authorised(const RecordedRequest& r)
{
    if (m_options.auth == Auth::None)
        return Check::Passed;
    const QByteArray header = r.header("Authorization");
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    if (m_options.auth == Auth::Basic)
        return header == "Basic " + (user + ':' + password).toBase64() ? Check::Passed : Check::Failed;

    if (!header.startsWith("Digest "))
        return Check::Failed;
    const QMap<QByteArray, QByteArray> f = digest_fields(header.mid(7));
    const bool stale = m_stale_nonces.contains(f.value("nonce"));
    if (f.value("username") != user || f.value("realm") != m_options.realm.toUtf8()
        || !(m_nonces.contains(f.value("nonce")) || stale) || f.value("uri") != r.target || f.value("qop") != "auth"
        || f.value("nc").isEmpty() || f.value("cnonce").isEmpty()
        || (f.contains("algorithm") && f.value("algorithm").toUpper() != "MD5"))
        return Check::Failed;
    const QByteArray ha1 = md5_hex(user + ':' + m_options.realm.toUtf8() + ':' + password);
    const QByteArray ha2 = md5_hex(r.method + ':' + r.target);
    const QByteArray expected = md5_hex(ha1 + ':' + f.value("nonce") + ':' + f.value("nc") + ':' + f.value("cnonce")
                                        + ":auth:" + ha2);
    if (f.value("response") != expected)
        return Check::Failed;
    // Right, with a nonce that expired: asked again, as no failed login.
    return stale ? Check::Stale : Check::Passed;
}

FixtureReply FakeCamera::handle(const RecordedRequest& r)
{
    Mode mode;
    int delay_ms;
    bool passed;
    FixtureReply reply;
    {
        QMutexLocker lock(&m_mutex);
        mode = m_mode;
        delay_ms = m_delay_ms;
        if (m_locked) {
            ++m_locked_replies;
            return locked_reply();
        }
        const Check check = authorised(r);
        passed = check == Check::Passed;
        if (passed) {
            m_commands.append(r);
        } else if (check == Check::Stale) {
            ++m_refused;
            reply = challenge(true);
        } else {
            ++m_refused;
            if (r.has_header("Authorization") && ++m_failed_logins >= m_options.lock_after
                && m_options.lock_after > 0) {
                m_locked = true;
                ++m_locked_replies;
                return locked_reply();
            }
            reply = challenge();
        }
    }
    if (passed)
        reply = answer(r);
    switch (mode) {
    case Mode::Normal: break;
    case Mode::Delay: reply.delay_ms = delay_ms; break;
    case Mode::Hang: return FixtureReply::no_reply();
    case Mode::Close: return FixtureReply::close_connection();
    case Mode::Trickle: {
        const QByteArray body = reply.body.isEmpty() ? QByteArray("\n") : reply.body;
        FixtureReply slow = FixtureReply::streaming(
            [body](StreamWriter& w) {
                for (qsizetype i = 0; i < body.size(); ++i) {
                    if (!w.write(body.mid(i, 1)) || !w.sleep_ms(1000))
                        return;
                }
                w.close();
            },
            QByteArray(), FixtureReply::Framing::ContentLength);
        slow.announced_length = body.size();
        slow.status = reply.status;
        slow.reason = reply.reason;
        slow.headers = reply.headers;
        return slow;
    }
    case Mode::Hold: {
        // The head waits with the body on the reply's own thread, never on
        // the server's.
        std::shared_ptr<QSemaphore> gate = m_gate;
        const QByteArray body = reply.body;
        FixtureReply held = FixtureReply::streaming(
            [gate, body](StreamWriter& w) {
                while (!gate->tryAcquire(1, 20)) {
                    if (!w.is_open())
                        return;
                }
                w.write(body);
                w.close();
            },
            QByteArray(), FixtureReply::Framing::Close);
        held.status = reply.status;
        held.reason = reply.reason;
        held.headers = reply.headers;
        return held;
    }
    }
    return reply;
}
