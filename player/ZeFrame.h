#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One line of a recording's seek index: where one frame (or one audio block)
// lies in its data file, with what the line says of it. A plain value,
// copied freely. The offset is 64-bit so that offsets are summed without
// overflow; readers refuse frames that end past 2 GiB.
class ZeFrame
{
public:
    QString get_timestamp() const { return timestamp; }
    void set_timestamp(const QString& v)
    {
        timestamp = v;
        time_ms = -1;
    }
    // The time stamp in ms since the epoch as the index's reader read it, or
    // -1 (seek_index::frame_time_ms reads the stamp then).
    qint64 get_time_ms() const { return time_ms; }
    void set_time_ms(qint64 v) { time_ms = v; }
    QString get_streamid() const { return streamid; }
    void set_streamid(const QString& v) { streamid = v; }
    QString get_content_type() const { return content_type; }
    void set_content_type(const QString& v) { content_type = v; }
    QString get_framesize() const { return framesize; }
    void set_framesize(const QString& v) { framesize = v; }
    QString get_keyframe() const { return keyframe; }
    void set_keyframe(const QString& v) { keyframe = v; }
    QString get_file_path() const { return file_path; }
    void set_file_path(const QString& v) { file_path = v; }
    QString get_camera_name() const { return camera_name; }
    void set_camera_name(const QString& v) { camera_name = v; }
    void set_media_type(const QString& v) { media_type = v; }
    qint32 get_in_period() const { return in_period; }
    void set_in_period(qint32 v) { in_period = v; }
    qint32 get_size() const { return size; }
    void set_size(qint32 v) { size = v; }
    qint64 get_offset() const { return offset; }
    void set_offset(qint64 v) { offset = v; }

    // Not an accessor of its own: the media kind is only ever compared.
    bool is_media(const QString& kind) const { return media_type == kind; }
    bool is_keyframe() const { return keyframe.startsWith(QLatin1Char('1')); }

private:
    QString timestamp;
    QString streamid;
    QString content_type;
    QString framesize;
    QString keyframe;
    QString file_path;
    QString camera_name;
    QString media_type;
    qint32 in_period = 0;
    qint32 size = 0;
    qint64 offset = 0;
    qint64 time_ms = -1;
};
