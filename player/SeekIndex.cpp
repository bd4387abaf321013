#include "player/SeekIndex.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTime>

namespace seek_index {

Paths paths_for(const QString& path)
{
    Paths p;
    if (path.contains(QLatin1String(".zevideo"))) {
        p.index = QString(path).replace(QLatin1String("zevideo"), QLatin1String("zeseek"));
        p.data = path;
        p.kind = QStringLiteral("video");
    } else if (path.contains(QLatin1String(".zeseek"))) {
        p.index = path;
        p.data = QString(path).replace(QLatin1String("zeseek"), QLatin1String("zevideo"));
        p.kind = QStringLiteral("video");
    } else if (path.contains(QLatin1String(".zeaudioseek"))) {
        p.index = path;
        p.data = QString(path).replace(QLatin1String("zeaudioseek"), QLatin1String("zeaudio"));
        p.kind = QStringLiteral("audio");
    } else if (path.contains(QLatin1String(".zeaudio"))) {
        p.index = QString(path).replace(QLatin1String("zeaudio"), QLatin1String("zeaudioseek"));
        p.data = path;
        p.kind = QStringLiteral("audio");
    }
    return p;
}

QString camera_id_of(const QString& index_path)
{
    const QString name = QFileInfo(index_path).fileName();
    const int cut = name.indexOf(QLatin1Char('_'));
    return cut < 0 ? name : name.left(cut);
}

qint64 time_ms(const QString& stamp)
{
    if (stamp.size() != 17)
        return -1;
    int v[7] = {};
    const int widths[7] = {4, 2, 2, 2, 2, 2, 3};
    int at = 0;
    for (int i = 0; i < 7; ++i) {
        int n = 0;
        for (int k = 0; k < widths[i]; ++k) {
            const QChar c = stamp.at(at++);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
            n = n * 10 + (c.unicode() - '0');
        }
        v[i] = n;
    }
    const QDate date(v[0], v[1], v[2]);
    const QTime time(v[3], v[4], v[5], v[6]);
    if (!date.isValid() || !time.isValid())
        return -1;
    return QDateTime(date, time).toMSecsSinceEpoch();
}

bool parse_line(const QByteArray& line, const QString& kind, ZeFrame& frame)
{
    const QList<QByteArray> fields = line.trimmed().split(':');
    const bool audio = kind == QLatin1String("audio");
    if (fields.isEmpty() || fields.first().isEmpty() || fields.size() < (audio ? 4 : 6))
        return false;
    const QString stamp = QString::fromUtf8(fields.at(0));
    const qint64 ms = time_ms(stamp);
    if (ms < 0)
        return false;
    frame = ZeFrame();
    frame.set_timestamp(stamp);
    frame.set_time_ms(ms);
    frame.set_media_type(kind);
    frame.set_streamid(QString::fromUtf8(fields.at(1)).remove(audio ? QStringLiteral("audio") : QStringLiteral("video")));
    frame.set_content_type(QString::fromUtf8(fields.at(2)));
    if (audio) {
        frame.set_size(fields.at(3).toInt());
    } else {
        frame.set_framesize(QString::fromUtf8(fields.at(3)));
        frame.set_keyframe(QString::fromUtf8(fields.at(4)));
        frame.set_size(fields.at(5).toInt());
    }
    return true;
}

QString codec_for_content_type(const QString& content_type)
{
    const QString t = content_type.toLower();
    if (t.contains(QLatin1String("264")))
        return QStringLiteral("libx264");
    if (t.contains(QLatin1String("mpeg4")))
        return QStringLiteral("mpeg4");
    if (t.contains(QLatin1String("265")) || t.contains(QLatin1String("hevc")))
        return QStringLiteral("hevc");
    if (t.contains(QLatin1String("aac")))
        return QStringLiteral("aac");
    if (t.contains(QLatin1String("jpeg")) || t.contains(QLatin1String("jpg")))
        return QStringLiteral("mjpeg");
    return QString();
}

double frame_rate(const QList<ZeFrame>& frames, bool* fallback)
{
    double fps = 25.0;
    bool fell_back = true;
    if (frames.size() >= 2) {
        const qint64 first = frame_time_ms(frames.first());
        const qint64 last = frame_time_ms(frames.last());
        if (first >= 0 && last - first >= 1000) {
            fps = double(frames.size() - 1) * 1000.0 / double(last - first);
            fell_back = false;
        }
    }
    if (fallback)
        *fallback = fell_back;
    return fps;
}

bool fits_in(const ZeFrame& frame, qint64 data_size)
{
    const qint64 end = frame.get_offset() + qint64(frame.get_size());
    return frame.get_size() > 0 && frame.get_offset() >= 0 && end <= data_size && end <= kMaxDataBytes;
}

} // namespace seek_index
