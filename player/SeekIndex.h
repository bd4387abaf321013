#pragma once

#include "player/ZeFrame.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The rules every reader of a recording's seek index shares.
namespace seek_index {

// Data files are addressed up to 2 GiB.
constexpr qint64 kMaxDataBytes = qint64(0x7fffffff);

// A recording file given by its data or its index path: which index to read,
// which data file its frames lie in, and their kind ("video" or "audio").
// Every test and replacement is case-sensitive; an unknown path gives an empty
// index path.
struct Paths {
    QString index;
    QString data;
    QString kind;
};
Paths paths_for(const QString& path);

// Camera id of a recording: its index file's name up to the first "_".
QString camera_id_of(const QString& index_path);

// "yyyyMMddHHmmsszzz" (local time) as milliseconds since the epoch; -1 when
// it is not such a time stamp.
qint64 time_ms(const QString& stamp);
inline bool is_valid_time(const QString& stamp) { return time_ms(stamp) >= 0; }
// The frame's time stamp as time_ms reads it, read once by parse_line
// (a local time's conversion costs a time zone look-up).
inline qint64 frame_time_ms(const ZeFrame& frame)
{
    const qint64 ms = frame.get_time_ms();
    return ms >= 0 ? ms : time_ms(frame.get_timestamp());
}

// Parses one seek line of the kind into timestamp, media type, stream id,
// content type (as written), frame size, key-frame flag and size. False when
// the line is not accepted (too few fields, no valid time stamp).
bool parse_line(const QByteArray& line, const QString& kind, ZeFrame& frame);

// The decoder name for a content type, whatever its letter case: "libx264",
// "hevc", "mpeg4", "mjpeg" or "aac"; empty when it names none of them.
QString codec_for_content_type(const QString& content_type);

// Frames per second of a list: (n - 1) over the span from the first to the
// last time stamp; 25 when the span is under one second (fallback set).
double frame_rate(const QList<ZeFrame>& frames, bool* fallback = nullptr);

// Whether the frame's bytes can be read from a data file of that size: a
// positive size, ending inside the file and inside 2 GiB.
bool fits_in(const ZeFrame& frame, qint64 data_size);

} // namespace seek_index
