#pragma once

#include "support/MediaMaker.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

// One part of the server's multipart live stream, byte for byte as the
// server sends it: "--myboundary", header lines, an empty line, the body.
struct StreamPart {
    QList<QPair<QByteArray, QByteArray>> headers;  // sent in this order
    QByteArray body;
    bool content_length = true;  // "Content-Length" (the body's size) goes first
    QByteArray line_end = "\r\n";
    QByteArray before_boundary = "\r\n";

    StreamPart& with(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }
    QByteArray encode() const;
};

// Builders of the parts a camera stream carries.
class MultipartStream
{
public:
    static QByteArray boundary() { return QByteArrayLiteral("--myboundary"); }
    // "yyyyMMddHHmmsszzz" in UTC.
    static QByteArray timestamp(qint64 ms_since_epoch);
    // A picture part: Content-Type "frame/<codec>", Timestamp, Fps, Keyframe.
    static StreamPart frame(const QByteArray& codec, const AccessUnit& unit, qint64 timestamp_ms, double fps);
    // The pause marker: a 1-byte body with Framesize "null".
    static StreamPart pause_marker(qint64 timestamp_ms);
    // A picture-less frame-tag message.
    static StreamPart frametag(const QByteArray& tag, qint64 timestamp_ms);
    // Concatenated parts.
    static QByteArray encode(const QList<StreamPart>& parts);
    // Frame parts of the units at fps from start_ms.
    static QList<StreamPart> frames(const QByteArray& codec, const QList<AccessUnit>& units, qint64 start_ms,
                                    double fps);
    // The Fps header value as the server writes it ("%.2f").
    static QByteArray fps_text(double fps);
};
