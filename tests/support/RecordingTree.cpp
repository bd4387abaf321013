#include "support/RecordingTree.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtDebug>

namespace {
constexpr int kBits = 16;

int cell_size(int width)
{
    return qMax(4, width / 20);
}

QString stamp_of(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QString raw_format_for(const QString& codec)
{
    if (codec == QLatin1String("hevc"))
        return QStringLiteral("hevc");
    if (codec == QLatin1String("mpeg4"))
        return QStringLiteral("m4v");
    if (codec == QLatin1String("mjpeg"))
        return QStringLiteral("mjpeg");
    return QStringLiteral("h264");
}
} // namespace

qint64 RecordedMinute::time_ms(int frame) const
{
    return QDateTime::fromString(timestamps.value(frame), QStringLiteral("yyyyMMddHHmmsszzz")).toMSecsSinceEpoch();
}

RecordingTree::RecordingTree(const QString& base, const QString& root_name) : m_root(QDir(base).filePath(root_name))
{
    QDir().mkpath(m_root);
}

QString RecordingTree::day_folder(const QDate& day) const
{
    return QDir(m_root).filePath(day.toString(QStringLiteral("yyyy-MM-dd")));
}

QString RecordingTree::content_type_for(const QString& codec)
{
    if (codec == QLatin1String("hevc"))
        return QStringLiteral("frame/h265");
    if (codec == QLatin1String("mpeg4"))
        return QStringLiteral("frame/mpeg4");
    if (codec == QLatin1String("mjpeg"))
        return QStringLiteral("frame/jpeg");
    return QStringLiteral("frame/h264");
}

MediaSpec RecordingTree::numbered(MediaSpec media)
{
    const int cell = cell_size(media.width);
    QStringList chain{QStringLiteral("format=yuv420p"),
                      QStringLiteral("drawbox=x=0:y=0:w=%1:h=%2:color=black:t=fill").arg(cell * kBits).arg(cell)};
    for (int b = 0; b < kBits; ++b)
        chain << QStringLiteral("drawbox=x=%1:y=0:w=%2:h=%2:color=white:t=fill:enable='mod(floor(n/%3),2)'")
                     .arg(b * cell)
                     .arg(cell)
                     .arg(1 << b);
    media.extra << QStringLiteral("-vf") << chain.join(QLatin1Char(','));
    return media;
}

int RecordingTree::frame_number(const QImage& picture)
{
    const int cell = cell_size(picture.width());
    if (picture.isNull() || picture.width() < cell * kBits || picture.height() < cell)
        return -1;
    int n = 0;
    for (int b = 0; b < kBits; ++b) {
        const QRgb px = picture.pixel(b * cell + cell / 2, cell / 2);
        if (qGray(px) > 128)
            n |= 1 << b;
    }
    return n;
}

QByteArray RecordingTree::sound_block()
{
    static QMutex mutex;
    static QByteArray block;
    QMutexLocker lock(&mutex);
    if (!block.isEmpty())
        return block;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("block.ts"));
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=sample_rate=16000"), QStringLiteral("-t"), QStringLiteral("1"),
                                 QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                                 QStringLiteral("mpegts"), out}))
        return {};
    QFile f(out);
    if (f.open(QIODevice::ReadOnly))
        block = f.readAll();
    return block;
}

RecordedMinute RecordingTree::add_minute(const MinuteSpec& spec)
{
    RecordedMinute out;
    const QString day = spec.start.date().toString(QStringLiteral("yyyyMMdd"));
    const QString hms = spec.start.time().toString(QStringLiteral("HHmmss"));
    out.time_folder = QDir(day_folder(spec.start.date())).filePath(hms);
    QDir().mkpath(out.time_folder);
    const QString base = QDir(out.time_folder).filePath(QStringLiteral("%1_%2_%3").arg(spec.camera).arg(day, hms));
    out.video = base + QStringLiteral(".zevideo");
    out.seek = base + QStringLiteral(".zeseek");

    // Pictures of each stream.
    QList<QList<AccessUnit>> per_stream;
    QStringList sizes;
    for (int s = 0; s < spec.streams.size(); ++s) {
        MediaSpec m = spec.media;
        m.width -= 32 * s;
        m.height -= 24 * s;
        if (spec.number_frames)
            m = numbered(m);
        const QList<AccessUnit> units = MediaMaker::access_units(m);
        if (units.isEmpty())
            qWarning() << "no pictures for stream" << spec.streams.at(s);
        per_stream.append(units);
        sizes.append(QStringLiteral("%1x%2").arg(m.width).arg(m.height));
    }
    out.units = per_stream.value(0);
    const QString type = spec.content_type.isEmpty() ? content_type_for(spec.media.codec) : spec.content_type;
    const int step_ms = 1000 / qMax(1, spec.media.fps);

    QByteArray data;
    QByteArray index;
    int line = 0;
    for (int i = 0; i < out.units.size(); ++i) {
        const QString stamp = stamp_of(spec.start.addMSecs(qint64(i) * step_ms));
        out.timestamps.append(stamp);
        for (int s = 0; s < per_stream.size(); ++s) {
            const AccessUnit unit = per_stream.at(s).value(i);
            data += unit.bytes;
            QStringList fields{stamp, QStringLiteral("video") + spec.streams.at(s), type, sizes.at(s),
                               unit.keyframe ? QStringLiteral("1") : QStringLiteral("0"),
                               QString::number(unit.bytes.size())};
            if (line == spec.malformed_line)
                fields.removeLast();
            index += fields.join(QLatin1Char(':')).toLatin1() + '\n';
            ++line;
        }
    }
    write_file(out.video, data);
    if (spec.index == MinuteSpec::Index::Normal)
        write_file(out.seek, index);
    else if (spec.index == MinuteSpec::Index::Empty)
        write_file(out.seek, QByteArray());

    if (spec.sound) {
        const QByteArray block = sound_block();
        QList<qint64> offsets = spec.sound_blocks_ms;
        if (offsets.isEmpty()) {
            const qint64 span = qint64(out.units.size()) * step_ms;
            for (qint64 t = 0; t < span; t += 1000)
                offsets.append(t);
        }
        out.audio = base + QStringLiteral(".zeaudio");
        out.audio_seek = base + QStringLiteral(".zeaudioseek");
        QByteArray sound;
        QByteArray sound_index;
        for (qint64 t : offsets) {
            const QDateTime when = spec.start.addMSecs(t);
            out.block_times.append(when.toMSecsSinceEpoch());
            sound += block;
            sound_index += (stamp_of(when) + QStringLiteral(":audio1:audio/aac:") + QString::number(block.size()))
                               .toLatin1()
                + '\n';
        }
        write_file(out.audio, sound);
        write_file(out.audio_seek, sound_index);
    }
    return out;
}

QList<QImage> RecordingTree::ffmpeg_pictures(const RecordedMinute& minute, const QString& codec, int width, int height)
{
    QList<QImage> pictures;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("pictures.bgra"));
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-f"),
                                 raw_format_for(codec), QStringLiteral("-i"), minute.video, QStringLiteral("-vf"),
                                 QStringLiteral("scale=flags=spline,format=bgra"), QStringLiteral("-f"),
                                 QStringLiteral("rawvideo"), out}))
        return pictures;
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return pictures;
    const qint64 frame_bytes = qint64(width) * height * 4;
    while (true) {
        const QByteArray bytes = f.read(frame_bytes);
        if (bytes.size() != frame_bytes)
            break;
        QImage picture(reinterpret_cast<const uchar*>(bytes.constData()), width, height, width * 4,
                       QImage::Format_ARGB32);
        pictures.append(picture.copy());
    }
    return pictures;
}
