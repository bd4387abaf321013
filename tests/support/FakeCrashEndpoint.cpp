#include "support/FakeCrashEndpoint.h"

#include "support/TestCerts.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTest>

namespace {

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject older_part(const QString& status, int code)
{
    QJsonObject part{{QStringLiteral("status"), status}};
    if (code >= 0)
        part.insert(QStringLiteral("status_info"), QJsonObject{{QStringLiteral("error_code"), code}});
    return part;
}

// Reads one part: its headers, then its content.
void read_part(const QByteArray& raw, CrashReport* report)
{
    const int head_end = raw.indexOf("\r\n\r\n");
    if (head_end < 0) {
        report->faults << QStringLiteral("part without the empty line after its headers");
        return;
    }
    CrashReportPart part;
    part.content = raw.mid(head_end + 4);
    const QList<QByteArray> lines = raw.left(head_end).split('\n');  // all but the last end in CR
    static const QRegularExpression disposition(
        QStringLiteral(R"RE(^Content-Disposition: form-data; name="([^"]*)"(?:; filename="([^"]*)")?$)RE"));
    bool named = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        const bool last = i + 1 == lines.size();
        if (line.endsWith('\r') == last || line.count('\r') > (last ? 0 : 1)) {
            report->faults << QStringLiteral("header line not ended by CR LF");
            return;
        }
        if (!last)
            line.chop(1);
        if (line.startsWith("Content-Disposition:")) {
            const auto m = disposition.match(QString::fromUtf8(line));
            if (!m.hasMatch()) {
                report->faults << QStringLiteral("bad disposition: ") + QString::fromUtf8(line);
                return;
            }
            part.name = m.captured(1);
            part.is_file = m.lastCapturedIndex() >= 2;
            part.file_name = m.captured(2);
            named = true;
        } else if (line.startsWith("Content-Type: ")) {
            part.content_type = line.mid(14);
        } else {
            report->faults << QStringLiteral("unexpected header: ") + QString::fromUtf8(line);
        }
    }
    if (!named) {
        report->faults << QStringLiteral("part without a disposition");
        return;
    }
    if (part.is_file && part.content_type != "application/octet-stream")
        report->faults << QStringLiteral("file part ") + part.name + QStringLiteral(" without its content type");
    if (!part.is_file) {
        if (report->fields.contains(part.name))
            report->faults << QStringLiteral("field twice: ") + part.name;
        report->fields.insert(part.name, QString::fromUtf8(part.content));
    }
    report->parts.append(part);
}

} // namespace

QStringList CrashReport::field_names() const
{
    return fields.keys();  // QMap: sorted
}

QStringList CrashReport::file_names() const
{
    QStringList out;
    for (const CrashReportPart& p : parts) {
        if (p.is_file)
            out << p.name;
    }
    return out;
}

const CrashReportPart* CrashReport::file(const QString& name) const
{
    for (const CrashReportPart& p : parts) {
        if (p.is_file && p.name == name)
            return &p;
    }
    return nullptr;
}

bool CrashReport::sha_dump_matches() const
{
    const CrashReportPart* dump = file(QStringLiteral("upload_file_minidump"));
    const CrashReportPart* log = file(QStringLiteral("upload_file_log"));
    const CrashReportPart* source = dump ? dump : log;
    return source && fields.value(QStringLiteral("sha_dump")) == sha256_hex(source->content);
}

bool CrashReport::sha_log_matches() const
{
    const CrashReportPart* log = file(QStringLiteral("upload_file_log"));
    return log && fields.value(QStringLiteral("sha_log")) == sha256_hex(log->content);
}

CrashReport FakeCrashEndpoint::parse(const RecordedRequest& request)
{
    CrashReport report;
    report.content_type = request.header("Content-Type");
    report.referer = request.header("Referer");
    const QByteArray boundary(kBoundary);
    if (report.content_type != "multipart/form-data; boundary=" + boundary)
        report.faults << QStringLiteral("content type: ") + QString::fromUtf8(report.content_type);
    if (request.header("Content-Length") != QByteArray::number(request.body.size()))
        report.faults << QStringLiteral("content length does not match the body");

    const QByteArray& body = request.body;
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray delimiter = "\r\n--" + boundary;
    const QByteArray closing = "--" + boundary + "--\r\n";
    if (body == closing)
        return report;  // no part at all
    if (!body.startsWith(first)) {
        report.faults << QStringLiteral("body does not start with the boundary");
        return report;
    }
    qsizetype pos = first.size();
    for (;;) {
        const qsizetype next = body.indexOf(delimiter, pos);
        if (next < 0) {
            report.faults << QStringLiteral("part not closed by a boundary");
            return report;
        }
        read_part(body.mid(pos, next - pos), &report);
        const qsizetype after = next + delimiter.size();
        if (body.mid(after) == "--\r\n")
            return report;
        if (body.mid(after, 2) != "\r\n") {
            report.faults << QStringLiteral("boundary not followed by CR LF");
            return report;
        }
        pos = after + 2;
    }
}

FakeCrashEndpoint::FakeCrashEndpoint(Certificate certificate)
{
    TestCerts& certs = TestCerts::instance();
    const TestCert& cert = certificate == Certificate::Trusted ? certs.ip_leaf() : certs.foreign_leaf();
    m_server = std::make_unique<FixtureServer>(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    m_server->route_handler(QStringLiteral("POST"), QStringLiteral("/traitement"), [this](const RecordedRequest& r) {
        const CrashReport report = parse(r);
        QMutexLocker lock(&m_mutex);
        m_reports.append(report);
        return answer_for(report);
    });
}

FakeCrashEndpoint::~FakeCrashEndpoint()
{
    m_server->stop();
}

bool FakeCrashEndpoint::start()
{
    return m_server->start();
}

void FakeCrashEndpoint::stop()
{
    m_server->stop();
}

QString FakeCrashEndpoint::url() const
{
    return m_server->url(QStringLiteral("/traitement"));
}

void FakeCrashEndpoint::set_answer(Answer answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}

void FakeCrashEndpoint::set_custom_answer(const QByteArray& body)
{
    QMutexLocker lock(&m_mutex);
    m_answer = Answer::Custom;
    m_custom = body;
}

// Called with m_mutex held.
FixtureReply FakeCrashEndpoint::answer_for(const CrashReport& report) const
{
    QJsonArray received;
    for (const CrashReportPart& p : report.parts) {
        if (p.is_file)
            received.append(p.file_name);
    }
    auto current = [](const QString& status, const QJsonArray& uploads) {
        return FixtureReply::json(json(QJsonObject{
            {QStringLiteral("datas"),
             QJsonObject{{QStringLiteral("status"), status},
                         {QStringLiteral("debug"), QJsonObject{{QStringLiteral("uploads"), uploads}}}}}}));
    };
    auto older = [](const QString& status, int code) {
        return FixtureReply::json(json(QJsonObject{{QStringLiteral("upload_file_minidump"), older_part(status, code)},
                                                   {QStringLiteral("upload_file_log"), older_part(status, code)}}));
    };
    switch (m_answer) {
    case Answer::CurrentListed: return current(QStringLiteral("OK"), received);
    case Answer::CurrentEmptyList: return current(QStringLiteral("OK"), QJsonArray());
    case Answer::CurrentNotOk: return current(QStringLiteral("not ok"), received);
    case Answer::OlderOk: return older(QStringLiteral("OK"), -1);
    case Answer::OlderError4: return older(QStringLiteral("ERROR"), 4);
    case Answer::OlderError5: return older(QStringLiteral("ERROR"), 5);
    case Answer::NotJson:
        return FixtureReply::text("<html><body>Service indisponible</body></html>", 200, "text/html");
    case Answer::Stall: return FixtureReply::no_reply();
    case Answer::Custom: return FixtureReply::json(m_custom);
    }
    return FixtureReply::status_only(500);
}

QList<CrashReport> FakeCrashEndpoint::reports() const
{
    QMutexLocker lock(&m_mutex);
    return m_reports;
}

void FakeCrashEndpoint::clear_reports()
{
    m_server->clear_requests();
    QMutexLocker lock(&m_mutex);
    m_reports.clear();
}

int FakeCrashEndpoint::report_count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_reports.size());
}

CrashReport FakeCrashEndpoint::last_report() const
{
    QMutexLocker lock(&m_mutex);
    return m_reports.isEmpty() ? CrashReport() : m_reports.last();
}

bool FakeCrashEndpoint::wait_for_reports(int n, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    while (report_count() < n) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

void FakeCrashEndpoint::trust_test_ca()
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificate(TestCerts::instance().ca().certificate());
    QSslConfiguration::setDefaultConfiguration(c);
}
