/*
 * Assembles complete upload requests for frames and pictures, and interprets the JSON answer.
 * frame_upload and picture_upload both open the form's file part, note the body position right
 * after its head, append the inner stream and hand everything to finish. From that position finish
 * measures and hashes the stream, then adds the text fields, closes the form and sets the headers.
 * The order matters: whatever lies between the noted position and the end of the body when finish
 * starts is taken as the stream. No state is kept between calls.
 */
#include "transcode/UploadStream.h"

#include "app/Http_singleton.h"

#include <QBuffer>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <openssl/sha.h>

namespace {
// Line ending of the outer form only; the inner stream ends its lines with a bare "\n".
constexpr char kCrlf[] = "\r\n";

// Ends with the blank line that closes the part's headers, so the next byte appended is the first
// byte of the file content. Callers rely on this when they take body.size() as the stream start.
QByteArray file_part_head(const char* file_name)
{
    return QByteArray("--") + UploadStream::kBoundary + kCrlf
           + "Content-Disposition: form-data; name=\"zeframe\"; filename=\"" + file_name + "\"" + kCrlf
           + "Content-Type: application/octet-stream" + kCrlf + kCrlf;
}

// A body that is not JSON, or whose top level is an array, gives an empty object; the lookups in
// read_reply then yield empty strings and the reply counts as not ok.
QJsonObject json_of(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}
} // namespace

// The comparison is case-sensitive: " OK\n" passes, "ok" and an empty string do not.
bool UploadStream::is_ok_code(const QString& code)
{
    return code.trimmed() == QLatin1String("OK");
}

void UploadStream::append_frame_part(QByteArray& out, const ZeFrame& frame, QIODevice* data_file)
{
    // The stream id must carry the word "video": "1" is sent as "video1", while "video1" is left
    // as it is.
    const QString stream_id = frame.get_streamid().contains(QLatin1String("video"))
                                  ? frame.get_streamid()
                                  : QStringLiteral("video") + frame.get_streamid();
    const qint32 size = frame.get_size();
    out += "--myboundary\n";
    out += "Streamid: " + stream_id.toLatin1() + '\n';
    out += "Content-Type: " + frame.get_content_type().toLatin1() + '\n';
    out += "Framesize: " + frame.get_framesize().toLatin1() + '\n';
    out += "Keyframe: " + frame.get_keyframe().toLatin1() + '\n';
    out += "Content-Length: " + QByteArray::number(size) + '\n';
    out += "Timestamp: " + frame.get_timestamp().toLatin1() + "\n\n";
    // With a size of zero or less, no data file or a failed seek, the part keeps its headers and
    // has no payload.
    if (size > 0 && data_file && data_file->seek(frame.get_offset())) {
        // Read straight into the stream: one copy of the minute in memory.
        const qsizetype at = out.size();
        // The buffer grows by the full size first and is then cut back to what was read: for a
        // size of 1000 and 600 bytes read it ends at at + 600, and a read error (-1) counts as 0
        // and restores the old length.
        out.resize(at + size);
        const qint64 got = data_file->read(out.data() + at, size);
        out.resize(at + std::max<qint64>(got, 0));
    }
    out += '\n';
}

void UploadStream::append_frame_stream(QByteArray& out, const QList<ZeFrame>& frames, QIODevice* data_file)
{
    // This preamble belongs to the inner stream, so it is counted in "buffersize" and covered by
    // the hash.
    out += "Content-type: multipart/mixed/zedata; boundary=\"myboundary\"\n\n";
    for (const ZeFrame& frame : frames)
        append_frame_part(out, frame, data_file);
}

QByteArray UploadStream::frame_stream(const QList<ZeFrame>& frames, QIODevice* data_file)
{
    QByteArray out;
    append_frame_stream(out, frames, data_file);
    return out;
}

QByteArray UploadStream::picture_stream(const QByteArray& jpeg, const QString& datetime)
{
    // Unlike the frame stream, a picture has no preamble line and starts directly with its
    // boundary.
    QByteArray out = "--myboundary\n";
    out += "Content-Type: image/jpeg\n";
    out += "Content-Length: " + QByteArray::number(jpeg.size()) + '\n';
    out += "Timestamp: " + datetime.toLatin1() + "\n\n";
    out += jpeg;
    out += '\n';
    return out;
}

QByteArray UploadStream::jpeg_of(const QString& picture_path)
{
    QImageReader reader(picture_path);
    // The file's extension is not relied on, so a PNG named ".jpg" still decodes.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // The format is named explicitly because a memory buffer has no file name to derive it from.
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(image))
        return {};
    return jpeg;
}

// On entry the body must end with the last byte of the stream, since the size and the hash both
// run from stream_start to the end. A head of 150 bytes and a body of 1150 give a stream size of
// 1000.
UploadStream::Upload UploadStream::finish(const QString& server, const QString& port, QByteArray body,
                                          qsizetype stream_start, QMap<QString, QString> fields)
{
    Upload upload;
    upload.stream_size = body.size() - stream_start;
    // OpenSSL's digest: it uses the processor's SHA instructions, and a
    // minute of HD video is tens of megabytes.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.constData()) + stream_start, size_t(upload.stream_size), digest);
    upload.sha = QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
    fields.insert(QStringLiteral("buffersize"), QString::number(upload.stream_size));
    fields.insert(QStringLiteral("sha"), QString::fromLatin1(upload.sha));
    // This line break belongs to the form's next delimiter and is added after hashing, so it is in
    // neither the size nor the hash.
    body += kCrlf;
    // QMap iterates in key order, so the fields go out alphabetically whatever the order of
    // insertion: buffersize, buffertime, datetime, and so on.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        body += QByteArray("--") + kBoundary + kCrlf;
        body += "Content-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"" + kCrlf + kCrlf;
        body += it.value().toUtf8() + kCrlf;
    }
    body += QByteArray("--") + kBoundary + "--" + kCrlf;

    const QString origin = QStringLiteral("https://") + server + QLatin1Char(':') + port;
    upload.request.setUrl(QUrl(origin + QStringLiteral("/cgi-bin/zerecimport")));
    upload.request.setRawHeader("Referer", origin.toUtf8());
    upload.request.setRawHeader("Content-Type", QByteArray("multipart/form-data; boundary=") + kBoundary);
    // Has to follow the closing boundary, when the body has its final length, and precede the move
    // below, which empties it.
    upload.request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    upload.body = std::move(body);
    return upload;
}

UploadStream::Upload UploadStream::frame_upload(const QString& server, const QString& port, const QString& key,
                                                const QList<ZeFrame>& frames, const QString& minute,
                                                QIODevice* data_file)
{
    // Only a reservation, to avoid regrowing a large buffer: 4096 bytes for the form and 160 per
    // frame for its headers. Two frames of 1000 bytes reserve 6416; a low estimate costs a
    // reallocation, not data.
    qint64 expected = 4096;
    for (const ZeFrame& frame : frames)
        expected += std::max(0, frame.get_size()) + 160;
    QByteArray body;
    body.reserve(expected);
    body += file_part_head("DSCF1055.jpg");
    const qsizetype stream_start = body.size();
    append_frame_stream(body, frames, data_file);

    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("key"), key);
    // The minute gets zero seconds: "202401150830" becomes "20240115083000".
    fields.insert(QStringLiteral("datetime"), minute + QStringLiteral("00"));
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    // Without a VPN domain the field is left out rather than sent empty.
    if (!domain.isEmpty())
        fields.insert(QStringLiteral("zevpndomain"), domain);
    fields.insert(QStringLiteral("buffertime"), minute + QStringLiteral("00"));
    return finish(server, port, std::move(body), stream_start, std::move(fields));
}

UploadStream::Upload UploadStream::picture_upload(const QString& server, const QString& port, const QString& key,
                                                  const QString& datetime, const QString& picture_path)
{
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("key"), key);
    fields.insert(QStringLiteral("datetime"), datetime);
    fields.insert(QStringLiteral("format"), QStringLiteral("JPEG"));
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    if (!domain.isEmpty())
        fields.insert(QStringLiteral("zevpndomain"), domain);
    fields.insert(QStringLiteral("buffertime"), datetime);
    QByteArray body = file_part_head("zeframe.jpg");
    const qsizetype stream_start = body.size();
    body += picture_stream(jpeg_of(picture_path), datetime);
    return finish(server, port, std::move(body), stream_start, std::move(fields));
}

UploadStream::Reply UploadStream::read_reply(const QByteArray& body, const QUrl& reply_url, bool picture)
{
    const QJsonObject json = json_of(body);
    // The URL matters for pictures only; a frame reply uses the upper-case key for both result and
    // error.
    const bool import_reply = picture && reply_url.toString().contains(QLatin1String("zedataimport"));
    const QString result_key = import_reply ? QStringLiteral("zereturncode") : QStringLiteral("ZERETURN_CODE");
    const QString error_key = import_reply ? QStringLiteral("zeerrcode") : QStringLiteral("ZERETURN_CODE");
    Reply reply;
    // Going through QVariant turns a numeric code into text, where QJsonValue::toString would give
    // an empty string for a number. A missing key also ends up empty.
    reply.result = json.value(result_key).toVariant().toString();
    reply.error = json.value(error_key).toVariant().toString();
    reply.ok = is_ok_code(reply.result);
    return reply;
}
