#include "support/UploadReceiver.h"

#include <QRegularExpression>

namespace {

void read_part(const QByteArray& raw, Upload* upload)
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        upload->faults << QStringLiteral("part without an empty line after its headers");
        return;
    }
    UploadPart part;
    part.content = raw.mid(end + 4);
    bool named = false;
    static const QRegularExpression disposition(
        QStringLiteral(R"RE(^form-data; name="([^"]*)"(?:; filename="([^"]*)")?;?$)RE"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QByteArray& line : raw.left(end).split('\n')) {
        const QByteArray header = line.trimmed();
        const qsizetype colon = header.indexOf(':');
        const QByteArray name = header.left(colon).trimmed().toLower();
        const QByteArray value = header.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            const QRegularExpressionMatch m = disposition.match(QString::fromLatin1(value));
            if (!m.hasMatch()) {
                upload->faults << QStringLiteral("bad disposition: ") + QString::fromLatin1(value);
                return;
            }
            part.name = m.captured(1);
            part.file_name = m.captured(2);
            named = true;
        } else if (name == "content-type") {
            part.content_type = value;
        }
    }
    if (!named) {
        upload->faults << QStringLiteral("part without a disposition");
        return;
    }
    if (part.file_name.isEmpty()) {
        if (upload->fields.contains(part.name))
            upload->faults << QStringLiteral("field twice: ") + part.name;
        upload->fields.insert(part.name, QString::fromLatin1(part.content));
    }
    upload->parts.append(part);
}

} // namespace

const UploadPart* Upload::file(const QString& name) const
{
    for (const UploadPart& p : parts)
        if (!p.file_name.isEmpty() && p.name == name)
            return &p;
    return nullptr;
}

FixtureReply UploadReceiver::reply(Answer answer)
{
    switch (answer) {
    case Answer::Ok: return FixtureReply::text("ok");
    case Answer::ServerError: return FixtureReply::text("erreur", 500);
    case Answer::Drop: break;
    }
    return FixtureReply::close_connection();
}

Upload UploadReceiver::parse(const RecordedRequest& request)
{
    Upload upload;
    upload.cookie = request.header("Cookie");
    upload.content_type = request.header("Content-Type");
    static const QRegularExpression type(QStringLiteral(R"RE(^multipart/form-data; *boundary="?([^";]+)"?$)RE"));
    const QRegularExpressionMatch m = type.match(QString::fromLatin1(upload.content_type));
    if (!m.hasMatch()) {
        upload.faults << QStringLiteral("content type: ") + QString::fromLatin1(upload.content_type);
        return upload;
    }
    const QByteArray boundary = m.captured(1).toLatin1();
    const QByteArray& body = request.body;
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray delimiter = "\r\n--" + boundary;
    if (!body.startsWith(first)) {
        upload.faults << QStringLiteral("body does not start with the boundary");
        return upload;
    }
    qsizetype pos = first.size();
    for (;;) {
        const qsizetype next = body.indexOf(delimiter, pos);
        if (next < 0) {
            upload.faults << QStringLiteral("part not closed by a boundary");
            return upload;
        }
        read_part(body.mid(pos, next - pos), &upload);
        const qsizetype after = next + delimiter.size();
        if (body.mid(after, 2) == "--")
            return upload;
        if (body.mid(after, 2) != "\r\n") {
            upload.faults << QStringLiteral("boundary not followed by CR LF");
            return upload;
        }
        pos = after + 2;
    }
}
