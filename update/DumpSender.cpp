/*
 * Assembles a report as one multipart body in memory, posts it, and lets the reply decide which
 * local files are cleaned up. upload_dump reads the dump and the log first, because the text
 * fields carry their hashes, then writes the fields, the files and the closing boundary before it
 * looks at the address and posts. When the reply finishes, read_confirmation turns its JSON into
 * two flags, one for each file, and the finished handler acts on them. The dump path stored by
 * upload_dump links the two halves. remove_dump takes a separate road: it cleans up directly, with
 * no network and no earlier call.
 */
#include "update/DumpSender.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "update/CrashFileChecker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSysInfo>

namespace {

// The digest as lower-case hex, 64 characters whatever the input size, so it can travel as a plain
// text field.
QByteArray sha256_of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file name inside a quoted header parameter, escaped the way browsers
// do, so no name can end the parameter or the header line.
QByteArray header_name(const QString& name)
{
    QByteArray out = name.toUtf8();
    // For example, a"b.log becomes a%22b.log, and the quote that closes the parameter stays the
    // one written by append_file_part.
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return out;
}

// Leaves the Content-Disposition line without its line end: a text field closes it with a blank
// line, while a file part first goes on with its filename.
void append_part_head(QByteArray& body, const QByteArray& name)
{
    body += "--" + DumpSender::boundary() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"";
}

void append_file_part(QByteArray& body, const QByteArray& name, const QString& file_name, const QByteArray& bytes)
{
    append_part_head(body, name);
    body += "; filename=\"" + header_name(file_name) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += bytes;
    // This line end belongs to the boundary that follows, not to the file, so the bytes received
    // still match the hash sent for them.
    body += "\r\n";
}

// Reads a whole file; false when it does not open.
bool read_whole(const QString& path, QByteArray* bytes)
{
    // An empty path is normal input here: it is how a report of the log alone arrives.
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *bytes = f.readAll();
    // An empty file that opens counts as read, so it is still hashed and sent, as a part with no
    // bytes.
    return true;
}

// What the user reads of a failed transfer.
QString transfer_cause(QNetworkReply::NetworkError error)
{
    // When the time-out set in upload_dump runs out, Qt aborts the reply and reports a cancelled
    // operation, hence one text for both errors. The phrases carry no full stop because
    // ReporterWidget::tell_not_sent sets them inside a sentence of its own.
    switch (error) {
    case QNetworkReply::OperationCanceledError:  // the transfer time-out
    case QNetworkReply::TimeoutError:
        return QStringLiteral("le service des rapports ne répond pas");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("le certificat du service des rapports est refusé");
    default:
        return QStringLiteral("le service des rapports est injoignable");
    }
}

// Older reply form: one object per file, "OK", or "ERROR" with code 4 (already received).
bool older_form_confirms(const QJsonObject& part)
{
    // A part missing from the reply comes in as an empty object; its status is then an empty
    // string and nothing is confirmed.
    const QString status = part.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("OK"))
        return true;
    // The default of -1 keeps an ERROR without a numeric code from passing for code 4. With code 4
    // the endpoint already holds the file, so the local copy is treated as delivered.
    return status == QLatin1String("ERROR")
        && part.value(QStringLiteral("status_info")).toObject().value(QStringLiteral("error_code")).toInt(-1) == 4;
}

} // namespace

// The address is only parsed here; upload_dump checks its scheme and host before posting.
DumpSender::DumpSender(QObject* parent)
    : QObject(parent)
    , m_endpoint(secret_value(Secret::CrashReportUrl), QUrl::TolerantMode)
{
}

DumpSender::~DumpSender() = default;

// On Linux this gives something like ubuntu_5.15.0-91-generic_x86_64. ReporterWidget::showDetails
// uses the same text, so the user sees what the report carries.
QString DumpSender::system_text()
{
    return QSysInfo::productType() + QLatin1Char('_') + QSysInfo::kernelVersion() + QLatin1Char('_')
        + QSysInfo::currentCpuArchitecture();
}

// set_email and set_comment have to be called before this, since the body is built here at once.
// Both files are read whole into memory, so later changes to them do not alter what is sent. A
// file that does not open is no failure: its part and its own fields are left out and the rest
// still goes.
void DumpSender::upload_dump(const QString& dump_path)
{
    m_dump_path = dump_path;
    Http_singleton* hs = Http_singleton::instance();
    QString version = hs->get_version();
    if (version.isEmpty())
        version = QStringLiteral("1.0.0");

    QByteArray dump;
    QByteArray log;
    const bool dump_opened = read_whole(dump_path, &dump);
    const QString log_path = log_file_path();
    const bool log_opened = read_whole(log_path, &log);

    QList<QPair<QString, QString>> fields;
    fields.append({QStringLiteral("os"), QStringLiteral("OS ") + system_text()});
    fields.append({QStringLiteral("product_name"), hs->get_display_name()});
    fields.append({QStringLiteral("version"), version});
    // The dump's modification time, in local time, is taken as the moment of the crash.
    if (dump_opened)
        fields.append({QStringLiteral("dumpdate"),
                       QFileInfo(dump_path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    if (!m_email.isEmpty())
        fields.append({QStringLiteral("email"), m_email});
    if (!m_comment.isEmpty())
        fields.append({QStringLiteral("comment"), m_comment});
    if (log_opened)
        fields.append({QStringLiteral("sha_log"), QString::fromLatin1(sha256_of(log))});
    // Without a dump, sha_dump carries the log's hash, so a report of the log alone has the same
    // value in sha_log and sha_dump. With neither file, both fields are absent.
    if (dump_opened || log_opened)
        fields.append({QStringLiteral("sha_dump"), QString::fromLatin1(sha256_of(dump_opened ? dump : log))});

    QByteArray body;
    for (const auto& [key, value] : fields) {
        // What the user typed stays out of the log.
        const bool personal = key == QLatin1String("email") || key == QLatin1String("comment");
        log_message(QStringLiteral("add to header    :: ") + key + QLatin1Char('/')
                    + (personal ? QStringLiteral("***") : value));
        append_part_head(body, key.toUtf8());
        // The first line end closes the header line left open by append_part_head; the second is
        // the blank line that must stand before the value.
        body += "\r\n\r\n" + value.toUtf8() + "\r\n";
    }
    // The part names of the two files are also the keys read_confirmation looks up in the older
    // reply form, so they must change together. baseName() stops at the first dot: crash.1.dmp is
    // sent as crash.dmp.
    if (dump_opened)
        append_file_part(body, "upload_file_minidump", QFileInfo(dump_path).baseName() + QStringLiteral(".dmp"), dump);
    if (log_opened)
        append_file_part(body, "upload_file_log", log_path, log);
    // The two dashes after the boundary end the whole body; without them a parser would expect
    // another part.
    body += "--" + boundary() + "--\r\n";

    // The report may hold an e-mail address and a memory dump, so it is not posted over plain
    // HTTP. An empty address stops here too, as it has no scheme.
    if (m_endpoint.scheme() != QLatin1String("https") || m_endpoint.host().isEmpty()) {
        log_message(QStringLiteral("[ERROR] ZeDumpSender :: upload :: adresse refusée (https seulement) :: ")
                    + log_url(m_endpoint));
        // Emitted before upload_dump returns, so a listener has to be connected before the call.
        emit failed(QStringLiteral("l'adresse du service des rapports n'est pas une adresse https"));
        // Deferred deletion keeps the caller's pointer valid until control is back in the event
        // loop.
        deleteLater();
        return;
    }

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Referer", m_endpoint.toString().toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary());
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setTransferTimeout(m_timeout_ms);
    // An access manager of its own: the shared one's certificate choices do not apply here.
    m_manager = new QNetworkAccessManager(this);
    m_reply = m_manager->post(request, body);
    // Connecting after post() is early enough: the request runs asynchronously and its signals
    // arrive through the event loop.
    connect(m_reply, &QNetworkReply::finished, this, &DumpSender::slot_send_request_finished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &DumpSender::slot_uploadprogress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DumpSender::slot_error);
}

void DumpSender::slot_uploadprogress(qint64 sent, qint64 total)
{
    log_message(QStringLiteral("ZeDumpSender :: upload progress ") + QString::number(sent) + QStringLiteral(" / ")
                + QString::number(total));
}

// Logs and does no more: finished follows an error as well, and its handler emits failed().
// Announcing it here too would tell the user twice.
void DumpSender::slot_error(QNetworkReply::NetworkError code)
{
    log_message(QStringLiteral("ZeDumpSender :: slot_error %1").arg(int(code)));
}

// Tells the two reply forms apart by a non-empty "datas" object. A body that is not JSON parses to
// an empty object, falls through to the older form and confirms nothing, so both files are kept.
DumpSender::Confirmation DumpSender::read_confirmation(const QByteArray& body) const
{
    Confirmation c;
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonObject datas = root.value(QStringLiteral("datas")).toObject();
    if (!datas.isEmpty()) {
        // Current form: one status for the report, the files received listed.
        if (datas.value(QStringLiteral("status")).toString().compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0)
            return c;
        const QJsonArray uploads =
            datas.value(QStringLiteral("debug")).toObject().value(QStringLiteral("uploads")).toArray();
        const QString log_name = Http_singleton::instance()->get_log_file_name();
        // With a log named app.log and a list holding just crash.dmp, dump becomes true and log
        // stays false, so the log keeps its contents.
        for (const QJsonValue& v : uploads) {
            const QString name = v.toString();
            if (name.endsWith(QLatin1String(".dmp"), Qt::CaseInsensitive))
                c.dump = true;
            if (name.contains(log_name, Qt::CaseInsensitive))
                c.log = true;
        }
        // An "ok" whose list is empty or absent counts for both files.
        if (uploads.isEmpty()) {
            c.dump = true;
            c.log = true;
        }
    } else {
        c.dump = older_form_confirms(root.value(QStringLiteral("upload_file_minidump")).toObject());
        c.log = older_form_confirms(root.value(QStringLiteral("upload_file_log")).toObject());
    }
    // A report of the log alone has no dump to confirm.
    c.dump = c.dump && !m_dump_path.isEmpty();
    return c;
}

void DumpSender::slot_send_request_finished()
{
    // m_reply is null once a reply has been handled or destroyed; clearing it below makes a second
    // call do nothing.
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply.clear();
    // An aborted reply is already closed, and reading a closed device would give nothing but a Qt
    // warning.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    log_message(QStringLiteral("ZeDumpSender :: send_request_finished + ") + QString::fromUtf8(body));
    // A failed transfer confirms nothing, whatever came back with it.
    const QNetworkReply::NetworkError error = reply->error();
    const Confirmation c = error == QNetworkReply::NoError ? read_confirmation(body) : Confirmation{};
    // This code runs inside the reply's own finished signal, so the reply must outlive the
    // handler.
    reply->deleteLater();
    if (error != QNetworkReply::NoError)
        emit failed(transfer_cause(error));
    else if (!c.dump && !c.log)
        emit failed(QStringLiteral("le service des rapports n'en a pas confirmé la réception"));
    // Each flag cleans up its own file. If one of two files is confirmed, failed() is not emitted
    // and the other file simply stays on disk.
    if (c.dump) {
        log_message(QStringLiteral("ZeDumpSender :: send_request_finished :: DUMPFILE IS OK + ") + m_dump_path);
        if (QFile::exists(m_dump_path))
            QFile::remove(m_dump_path);
        remove_meta_file(m_dump_path);
    }
    if (c.log)
        log_empty_file();
    deleteLater();
}

// Acts on the path it is given, not on m_dump_path, and does not schedule the object's deletion.
// The sidecar and the log are dealt with even when the dump itself is already gone.
void DumpSender::remove_dump(const QString& dump_path)
{
    log_message(QStringLiteral("ZeDumpSender :: remove dump :: check file ") + dump_path);
    if (QFile::exists(dump_path)) {
        log_message(QStringLiteral("ZeDumpSender :: remove dump :: remove file ") + dump_path);
        QFile::remove(dump_path);
    }
    remove_meta_file(dump_path);
    log_empty_file();
}

void DumpSender::remove_meta_file(const QString& path)
{
    CrashFileChecker::remove_meta_file(path);
}
