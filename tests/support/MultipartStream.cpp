#include "support/MultipartStream.h"

#include <QTimeZone>

QByteArray StreamPart::encode() const
{
    QByteArray out = before_boundary + MultipartStream::boundary() + line_end;
    if (content_length)
        out += "Content-Length: " + QByteArray::number(body.size()) + line_end;
    for (const auto& h : headers)
        out += h.first + ": " + h.second + line_end;
    out += line_end;
    out += body;
    return out;
}

QByteArray MultipartStream::timestamp(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1();
}

QByteArray MultipartStream::fps_text(double fps)
{
    return QByteArray::number(fps, 'f', 2);
}

StreamPart MultipartStream::frame(const QByteArray& codec, const AccessUnit& unit, qint64 timestamp_ms, double fps)
{
    StreamPart part;
    part.with("Content-Type", "frame/" + codec).with("Timestamp", timestamp(timestamp_ms)).with("Fps", fps_text(fps));
    if (unit.keyframe)
        part.with("Keyframe", "1");
    part.body = unit.bytes;
    return part;
}

StreamPart MultipartStream::pause_marker(qint64 timestamp_ms)
{
    StreamPart part;
    part.with("Timestamp", timestamp(timestamp_ms)).with("Framesize", "null");
    part.body = QByteArray(1, '\0');
    return part;
}

StreamPart MultipartStream::frametag(const QByteArray& tag, qint64 timestamp_ms)
{
    StreamPart part;
    part.with("Timestamp", timestamp(timestamp_ms)).with("Frametag", tag);
    return part;
}

QByteArray MultipartStream::encode(const QList<StreamPart>& parts)
{
    QByteArray out;
    for (const StreamPart& p : parts)
        out += p.encode();
    return out;
}

QList<StreamPart> MultipartStream::frames(const QByteArray& codec, const QList<AccessUnit>& units, qint64 start_ms,
                                          double fps)
{
    QList<StreamPart> parts;
    for (int i = 0; i < units.size(); ++i)
        parts.append(frame(codec, units[i], start_ms + qint64(i * 1000.0 / fps), fps));
    return parts;
}
