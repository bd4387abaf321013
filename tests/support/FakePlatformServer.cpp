#include "support/FakePlatformServer.h"

#include "app/Secrets.h"
#include "support/FakeUpdateService.h"
#include "support/TestCerts.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QUrlQuery>

namespace {
constexpr char kBoundary[] = "---------------------------193971182219750";
constexpr char kPreamble[] = "Content-type: multipart/mixed/zedata; boundary=\"myboundary\"\n\n";

FixtureServer::Options https_options()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    return FixtureServer::Options::https(cert.chain_path, cert.key_path);
}

QByteArray json_text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// "Name: value" lines, ended by LF or CR LF, keyed by the name.
QMap<QByteArray, QByteArray> header_lines(const QByteArray& block)
{
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = l.indexOf(':');
        if (colon > 0)
            out.insert(l.left(colon), l.mid(colon + 1).trimmed());
    }
    return out;
}
} // namespace

FakePlatformServer::FakePlatformServer()
    : m_server(https_options()), m_api_key(secret_value(Secret::ApicheckKey))
{
    m_server.route_handler("POST", "/cgi-bin/zeapictrl", [this](const RecordedRequest& r) { return answer_api(r); });
    m_server.route_handler("POST", "/cgi-bin/zerecimport",
                           [this](const RecordedRequest& r) { return answer_import(r); });
    m_server.route_handler("*", "/cgi-bin/zedataimport", [this](const RecordedRequest&) {
        QMutexLocker lock(&m_mutex);
        QJsonObject o;
        o.insert(QStringLiteral("zereturncode"), m_redirect_code);
        o.insert(QStringLiteral("zeerrcode"), m_redirect_error);
        return FixtureReply::json(json_text(o));
    });
    m_server.start();
}

FakePlatformServer::~FakePlatformServer()
{
    m_server.stop();
}

void FakePlatformServer::trust_test_ca()
{
    FakeUpdateService::trust_test_ca();  // the same test authority
}

void FakePlatformServer::set_api_key(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_api_key = key;
}

void FakePlatformServer::set_code(const QString& code)
{
    QMutexLocker lock(&m_mutex);
    m_code = code;
}

void FakePlatformServer::set_api_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_api_reply = std::make_unique<FixtureReply>(reply);
}

void FakePlatformServer::set_key_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_key_reply = std::make_unique<FixtureReply>(reply);
}

void FakePlatformServer::set_import_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_import_reply = std::make_unique<FixtureReply>(reply);
}

void FakePlatformServer::set_picture_redirect(const QString& code, const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_redirect = true;
    m_redirect_code = code;
    m_redirect_error = error;
}

void FakePlatformServer::set_check_delay_ms(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_check_delay_ms = ms;
}

FixtureReply FakePlatformServer::code_reply(const QString& code)
{
    QJsonObject o;
    o.insert(QStringLiteral("ZERETURN_CODE"), code);
    return FixtureReply::json(json_text(o));
}

FixtureReply FakePlatformServer::answer_api(const RecordedRequest& r)
{
    QMutexLocker lock(&m_mutex);
    const QUrlQuery form(QString::fromUtf8(r.body));
    FixtureReply reply;
    if (form.queryItemValue(QStringLiteral("key")) != m_api_key
        || form.queryItemValue(QStringLiteral("zectrl")) != QLatin1String("apicheck"))
        reply = FixtureReply::json(R"({"brivane_err":"app auth failed"})");
    else if (m_api_reply)
        reply = *m_api_reply;
    else
        reply = FixtureReply::json(R"({"brivane_err":"","connection_type":""})");
    reply.delay_ms = m_check_delay_ms;
    return reply;
}

FixtureReply FakePlatformServer::answer_import(const RecordedRequest& r)
{
    if (!r.header("Content-Type").startsWith("multipart/form-data")) {
        QMutexLocker lock(&m_mutex);
        m_key_checks.append(r.body);
        const QUrlQuery form(QString::fromUtf8(r.body));
        FixtureReply reply;
        if (form.queryItemValue(QStringLiteral("action")) != QLatin1String("checkkey"))
            reply = code_reply(QStringLiteral("ERR_BAD_CGI_PARAMS"));
        else if (form.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded) != m_code)
            reply = code_reply(QStringLiteral("ERR_UNKNOWN_TRANSMIT_CODE"));
        else
            reply = m_key_reply ? *m_key_reply : code_reply(QStringLiteral("OK"));
        reply.delay_ms = m_check_delay_ms;
        return reply;
    }
    const ImportRequest import =
        parse_import(r, QStringLiteral("https://") + m_server.host() + QLatin1Char(':') + port_text());
    QMutexLocker lock(&m_mutex);
    m_imports.append(import);
    if (!import.problem.isEmpty())
        return code_reply(QStringLiteral("ERR_FRAME_CORRUPTED"));
    if (import.picture && m_redirect) {
        FixtureReply redirect = FixtureReply::status_only(302);
        redirect.with_header("Location", "/cgi-bin/zedataimport?import=1");
        return redirect;
    }
    return m_import_reply ? *m_import_reply : code_reply(QStringLiteral("OK"));
}

ImportRequest FakePlatformServer::parse_import(const RecordedRequest& r, const QString& expected_referer)
{
    ImportRequest out;
    auto problem = [&out](const QString& text) {
        if (out.problem.isEmpty())
            out.problem = text;
    };
    if (r.header("Content-Type") != QByteArray("multipart/form-data; boundary=") + kBoundary)
        problem(QStringLiteral("content type ") + QString::fromLatin1(r.header("Content-Type")));
    if (QString::fromLatin1(r.header("Referer")) != expected_referer)
        problem(QStringLiteral("referer ") + QString::fromLatin1(r.header("Referer")));
    if (r.header("Content-Length") != QByteArray::number(r.body.size()))
        problem(QStringLiteral("content length"));

    const QByteArray delimiter = QByteArray("--") + kBoundary;
    const QByteArray& body = r.body;
    if (!body.startsWith(delimiter + "\r\n")) {
        problem(QStringLiteral("no first boundary"));
        return out;
    }
    qsizetype pos = delimiter.size() + 2;
    bool closed = false;
    while (pos < body.size()) {
        const qsizetype head_end = body.indexOf("\r\n\r\n", pos);
        if (head_end < 0)
            break;
        const QMap<QByteArray, QByteArray> heads = header_lines(body.mid(pos, head_end - pos));
        const qsizetype content = head_end + 4;
        const qsizetype next = body.indexOf("\r\n" + delimiter, content);
        if (next < 0)
            break;
        const QByteArray value = body.mid(content, next - content);
        const QByteArray disposition = heads.value("Content-Disposition");
        const qsizetype name_at = disposition.indexOf("name=\"");
        const QByteArray name = name_at < 0 ? QByteArray()
                                            : disposition.mid(name_at + 6, disposition.indexOf('"', name_at + 6)
                                                                               - name_at - 6);
        if (name == "zeframe") {
            const qsizetype file_at = disposition.indexOf("filename=\"");
            if (file_at >= 0)
                out.file_name = QString::fromLatin1(
                    disposition.mid(file_at + 10, disposition.indexOf('"', file_at + 10) - file_at - 10));
            out.stream = value;
        } else {
            out.fields.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        }
        pos = next + 2 + delimiter.size();
        if (body.mid(pos, 4) == "--\r\n") {
            closed = pos + 4 == body.size();
            break;
        }
        pos += 2;  // CRLF of the next part
    }
    if (!closed)
        problem(QStringLiteral("form not closed"));
    const QByteArray sha = QCryptographicHash::hash(out.stream, QCryptographicHash::Sha256).toHex();
    if (out.fields.value(QStringLiteral("sha")).toLatin1() != sha)
        problem(QStringLiteral("sha"));
    if (out.fields.value(QStringLiteral("buffersize")) != QString::number(out.stream.size()))
        problem(QStringLiteral("buffersize"));
    if (out.fields.value(QStringLiteral("buffertime")) != out.fields.value(QStringLiteral("datetime")))
        problem(QStringLiteral("buffertime"));
    if (!parse_inner_stream(out.stream, &out))
        problem(QStringLiteral("inner stream"));
    return out;
}

bool FakePlatformServer::parse_inner_stream(const QByteArray& stream, ImportRequest* out)
{
    qsizetype pos = 0;
    out->picture = !stream.startsWith(kPreamble);
    if (!out->picture)
        pos = qsizetype(sizeof(kPreamble) - 1);
    out->frames.clear();
    while (pos < stream.size()) {
        if (stream.mid(pos, 13) != "--myboundary\n")
            return false;
        pos += 13;
        const qsizetype head_end = stream.indexOf("\n\n", pos);
        if (head_end < 0)
            return false;
        const QMap<QByteArray, QByteArray> heads = header_lines(stream.mid(pos, head_end - pos));
        ImportedFrame f;
        f.streamid = heads.value("Streamid");
        f.content_type = heads.value("Content-Type");
        f.framesize = heads.value("Framesize");
        f.keyframe = heads.value("Keyframe");
        f.timestamp = heads.value("Timestamp");
        bool ok = false;
        f.declared_length = heads.value("Content-Length").toLongLong(&ok);
        if (!ok || f.declared_length < 0)
            return false;
        pos = head_end + 2;
        if (pos + f.declared_length + 1 > stream.size() || stream.at(pos + f.declared_length) != '\n')
            return false;
        f.data = stream.mid(pos, f.declared_length);
        pos += f.declared_length + 1;
        out->frames.append(f);
    }
    return out->picture ? out->frames.size() == 1 : true;
}

QList<ImportRequest> FakePlatformServer::imports() const
{
    QMutexLocker lock(&m_mutex);
    return m_imports;
}

int FakePlatformServer::import_count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_imports.size());
}

QMap<QString, QList<ImportedFrame>> FakePlatformServer::frames_by_minute() const
{
    QMutexLocker lock(&m_mutex);
    QMap<QString, QList<ImportedFrame>> out;
    for (const ImportRequest& i : m_imports) {
        if (i.problem.isEmpty() && !i.picture)
            out[i.minute()] += i.frames;
    }
    return out;
}

QList<QByteArray> FakePlatformServer::key_checks() const
{
    QMutexLocker lock(&m_mutex);
    return m_key_checks;
}
