#include "support/RecordingTree.h"

#include "app/Encrypt.h"
#include "app/Secrets.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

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
    return RecordingTree::write_plain(path, bytes);
}

// What the ffmpeg command writes to a file of that name, given the arguments before it.
QByteArray ffmpeg_output(const QStringList& arguments, const QString& name)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(name);
    if (!MediaMaker::run_ffmpeg(QStringList(arguments) << out))
        return {};
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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

MediaRecipe RecordingTree::numbered(MediaRecipe media)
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

namespace {
// The beeping sound of a minute from start over span_ms, encoded as one
// stream and cut into blocks by ffmpeg's segment muxer (each block a
// transport stream of its own, as the recorder writes them).
void write_beeping_sound(const QDateTime& start, qint64 span_ms, RecordedMinute& out)
{
    QTemporaryDir dir;
    const double phase = start.time().msec() / 1000.0;
    const QString source = QStringLiteral("aevalsrc=%1*sin(2*PI*1000*t)*if(lt(mod(t+%2\\,1)\\,%3)\\,1\\,%4)"
                                          ":s=16000:d=%5")
                               .arg(RecordingTree::kBeepLevel)
                               .arg(phase, 0, 'f', 3)
                               .arg(RecordingTree::kBeepMs / 1000.0, 0, 'f', 3)
                               .arg(RecordingTree::kToneLevel / RecordingTree::kBeepLevel, 0, 'f', 4)
                               .arg(span_ms / 1000.0, 0, 'f', 3);
    const QString list = dir.filePath(QStringLiteral("blocks.csv"));
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                 QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                                 QStringLiteral("segment"), QStringLiteral("-segment_time"), QStringLiteral("1"),
                                 QStringLiteral("-segment_format"), QStringLiteral("mpegts"),
                                 QStringLiteral("-segment_list"), list, QStringLiteral("-segment_list_type"),
                                 QStringLiteral("csv"), dir.filePath(QStringLiteral("block%03d.ts"))})) {
        qWarning() << "no beeping sound for" << out.audio;
        return;
    }
    QByteArray sound;
    QByteArray sound_index;
    for (const QByteArray& line : RecordingTree::read_plain(list).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 3)
            continue;
        const QByteArray block = RecordingTree::read_plain(dir.filePath(QString::fromLatin1(fields.at(0))));
        const QDateTime when = start.addMSecs(qRound64(fields.at(1).toDouble() * 1000));
        out.block_times.append(when.toMSecsSinceEpoch());
        sound += block;
        sound_index += (stamp_of(when) + QStringLiteral(":audio1:audio/aac:") + QString::number(block.size())).toLatin1()
            + '\n';
    }
    write_file(out.audio, sound);
    write_file(out.audio_seek, sound_index);
}
} // namespace

QByteArray RecordingTree::sound_block()
{
    static QMutex mutex;
    static QByteArray block;
    QMutexLocker lock(&mutex);
    if (block.isEmpty())
        block = ffmpeg_output({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=sample_rate=16000"), QStringLiteral("-t"), QStringLiteral("1"),
                               QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("mpegts")},
                              QStringLiteral("block.ts"));
    return block;
}

RecordedMinute RecordingTree::add_minute(const MinuteRecipe& recipe)
{
    RecordedMinute out;
    const QString day = recipe.start.date().toString(QStringLiteral("yyyyMMdd"));
    const QString hms = recipe.start.time().toString(QStringLiteral("HHmmss"));
    out.time_folder = QDir(day_folder(recipe.start.date())).filePath(hms);
    QDir().mkpath(out.time_folder);
    const QString base = QDir(out.time_folder).filePath(QStringLiteral("%1_%2_%3").arg(recipe.camera).arg(day, hms));
    out.video = base + QStringLiteral(".zevideo");
    out.seek = base + QStringLiteral(".zeseek");

    // Pictures of each stream.
    QList<QList<AccessUnit>> per_stream;
    QStringList sizes;
    for (int s = 0; s < recipe.streams.size(); ++s) {
        MediaRecipe m = recipe.media;
        m.width -= 32 * s;
        m.height -= 24 * s;
        if (recipe.number_frames)
            m = numbered(m);
        const QList<AccessUnit> units = MediaMaker::access_units(m);
        if (units.isEmpty())
            qWarning() << "no pictures for stream" << recipe.streams.at(s);
        per_stream.append(units);
        sizes.append(QStringLiteral("%1x%2").arg(m.width).arg(m.height));
    }
    out.units = per_stream.value(0);
    const QString type = recipe.content_type.isEmpty() ? content_type_for(recipe.media.codec) : recipe.content_type;
    const int step_ms = recipe.frame_step_ms > 0 ? recipe.frame_step_ms : 1000 / qMax(1, recipe.media.fps);
    const QList<qint64>& offsets = recipe.frame_offsets_ms;
    auto offset_of = [&](int i) -> qint64 {
        if (i < offsets.size())
            return offsets.at(i);
        if (offsets.isEmpty())
            return qint64(i) * step_ms;
        const qint64 last_step = offsets.size() > 1 ? offsets.last() - offsets.at(offsets.size() - 2) : step_ms;
        return offsets.last() + (i - offsets.size() + 1) * last_step;
    };
    // The time the pictures cover: to where a frame after the last would be.
    const qint64 span = offset_of(int(out.units.size()));

    QByteArray data;
    QByteArray index;
    int line = 0;
    for (int i = 0; i < out.units.size(); ++i) {
        const QString stamp = stamp_of(recipe.start.addMSecs(offset_of(i)));
        out.timestamps.append(stamp);
        for (int s = 0; s < per_stream.size(); ++s) {
            const AccessUnit unit = per_stream.at(s).value(i);
            data += unit.bytes;
            QStringList fields{stamp, QStringLiteral("video") + recipe.streams.at(s), type, sizes.at(s),
                               unit.keyframe ? QStringLiteral("1") : QStringLiteral("0"),
                               QString::number(unit.bytes.size())};
            if (line == recipe.malformed_line)
                fields.removeLast();
            index += fields.join(QLatin1Char(':')).toLatin1() + '\n';
            ++line;
        }
    }
    write_file(out.video, data);
    if (recipe.index == MinuteRecipe::Index::Normal)
        write_file(out.seek, index);
    else if (recipe.index == MinuteRecipe::Index::Empty)
        write_file(out.seek, QByteArray());

    if (recipe.sound && recipe.beeps) {
        out.audio = base + QStringLiteral(".zeaudio");
        out.audio_seek = base + QStringLiteral(".zeaudioseek");
        write_beeping_sound(recipe.start, span, out);
    } else if (recipe.sound) {
        const QByteArray block = sound_block();
        QList<qint64> blocks = recipe.sound_blocks_ms;
        if (blocks.isEmpty()) {
            for (qint64 t = 0; t < span; t += 1000)
                blocks.append(t);
        }
        out.audio = base + QStringLiteral(".zeaudio");
        out.audio_seek = base + QStringLiteral(".zeaudioseek");
        QByteArray sound;
        QByteArray sound_index;
        for (qint64 t : blocks) {
            const QDateTime when = recipe.start.addMSecs(t);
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

QList<QImage> RecordingTree::ffmpeg_pictures(const RecordedMinute& minute, const QString& codec, int width, int height,
                                             const QString& scale_flags)
{
    QList<QImage> pictures;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("pictures.bgra"));
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-f"),
                                 raw_format_for(codec), QStringLiteral("-i"), minute.video, QStringLiteral("-vf"),
                                 QStringLiteral("scale=%1:%2:flags=%3,format=bgra").arg(width).arg(height).arg(scale_flags),
                                 QStringLiteral("-f"),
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

QString RecordingTree::time_folder(const QDateTime& start) const
{
    return QDir(day_folder(start.date())).filePath(start.time().toString(QStringLiteral("HHmmss")));
}

RecordedMinute RecordingTree::add_placeholder_minute(int camera, const QDateTime& start, bool sound)
{
    RecordedMinute out;
    out.time_folder = time_folder(start);
    const QString base = QDir(out.time_folder)
                             .filePath(QStringLiteral("%1_%2_%3")
                                           .arg(camera)
                                           .arg(start.toString(QStringLiteral("yyyyMMdd")),
                                                start.time().toString(QStringLiteral("HHmmss"))));
    out.video = base + QStringLiteral(".zevideo");
    out.seek = base + QStringLiteral(".zeseek");
    const QByteArray stamp = stamp_of(start).toLatin1();
    write_file(out.video, QByteArray("placeholder video of ") + stamp);
    write_file(out.seek, stamp + ":video1:frame/h264:320x240:1:32\n");
    if (sound) {
        out.audio = base + QStringLiteral(".zeaudio");
        out.audio_seek = base + QStringLiteral(".zeaudioseek");
        write_file(out.audio, QByteArray("placeholder sound of ") + stamp);
        write_file(out.audio_seek, stamp + ":audio1:audio/aac:32\n");
    }
    return out;
}

QByteArray RecordingTree::jpeg_picture(bool thumbnail)
{
    static QMutex mutex;
    static QByteArray pictures[2];
    QMutexLocker lock(&mutex);
    QByteArray& picture = pictures[thumbnail ? 1 : 0];
    if (picture.isEmpty())
        picture = ffmpeg_output({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=") + (thumbnail ? QStringLiteral("80x60") : QStringLiteral("320x240")),
                                 QStringLiteral("-frames:v"), QStringLiteral("1")},
                                QStringLiteral("picture.jpg"));
    return picture;
}

namespace {
QString folder_for(const RecordingTree& tree, const QDateTime& when, const QDateTime& folder_start)
{
    if (folder_start.isValid())
        return tree.time_folder(folder_start);
    return tree.time_folder(QDateTime(when.date(), QTime(when.time().hour(), when.time().minute())));
}

QString stem_of(int camera, const QDateTime& when)
{
    return QStringLiteral("%1_%2").arg(camera).arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}
} // namespace

QStringList RecordingTree::add_alarm_picture(int camera, int alarm, const QDateTime& when, bool thumbnail,
                                             const QDateTime& folder_start)
{
    const QString folder = folder_for(*this, when, folder_start);
    const QString stem = QStringLiteral("%1_%2_%3").arg(camera).arg(alarm).arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QStringList paths{QDir(folder).filePath(stem + QStringLiteral(".jpg"))};
    write_file(paths.first(), jpeg_picture(false));
    if (thumbnail) {
        paths.append(QDir(folder).filePath(stem + QStringLiteral("-thumb.jpg")));
        write_file(paths.last(), jpeg_picture(true));
    }
    return paths;
}

QString RecordingTree::add_preview(int camera, const QDateTime& when, bool video_preview, const QDateTime& folder_start)
{
    const QString path = QDir(folder_for(*this, when, folder_start))
                             .filePath(stem_of(camera, when)
                                       + (video_preview ? QStringLiteral("_videopreview.jpg") : QStringLiteral("_preview.jpg")));
    write_file(path, jpeg_picture(false));
    return path;
}

QString RecordingTree::add_tag(int camera, const QDateTime& when, const QJsonObject& fields, const QDateTime& folder_start)
{
    QJsonObject tag{{QStringLiteral("tag_cam_id"), camera},
                    {QStringLiteral("tag_datetime"), when.toString(QStringLiteral("yyyyMMddHHmmss"))}};
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        tag.insert(it.key(), it.value());
    const QString path = QDir(folder_for(*this, when, folder_start)).filePath(stem_of(camera, when) + QStringLiteral(".zetag"));
    write_enciphered(path, QJsonDocument(tag).toJson(QJsonDocument::Compact));
    return path;
}

bool RecordingTree::write_enciphered(const QString& path, const QByteArray& clear)
{
    return Encrypt::encrypt_to_file(clear, QFile::encodeName(path)) > 0;
}

bool RecordingTree::write_camera_file(const QString& path, int id, const QString& name)
{
    const QJsonObject o{{QStringLiteral("cam_id"), id}, {QStringLiteral("cam_name"), name}};
    return write_enciphered(path, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool RecordingTree::write_camera_index(const QString& path, const QList<CameraName>& cameras)
{
    QJsonArray list;
    for (const CameraName& c : cameras)
        list.append(QJsonObject{{QStringLiteral("cam_id"), c.id}, {QStringLiteral("cam_name"), c.name}});
    return write_enciphered(path, QJsonDocument(QJsonObject{{QStringLiteral("cameras"), list}}).toJson(QJsonDocument::Compact));
}

QString RecordingTree::legacy_payload(const QString& text, const QString& table)
{
    static const QString plain = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString b64 = QString::fromLatin1(text.toUtf8().toBase64(QByteArray::OmitTrailingEquals));
    if (table.size() != plain.size() || b64.contains(QLatin1Char('+')) || b64.contains(QLatin1Char('/')))
        return {};
    std::reverse(b64.begin(), b64.end());
    for (QChar& c : b64)
        c = table.at(plain.indexOf(c));
    return b64;
}

bool RecordingTree::write_legacy_camera_file(const QString& path, const QStringList& texts, const QString& table)
{
    QByteArray lines;
    for (const QString& text : texts) {
        const QString payload = legacy_payload(text, table);
        if (payload.isEmpty())
            return false;
        lines += "zenfo_" + payload.toLatin1() + "_\n";
    }
    return write_file(path, lines);
}

bool RecordingTree::set_times(const QString& path, const QDateTime& when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = time_t(ms / 1000);
    times[0].tv_nsec = long(ms % 1000) * 1000000;
    times[1] = times[0];
    bool ok = true;
    const auto touch = [&](const QString& p) {
        ok = utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    };
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            touch(it.next());
    }
    touch(path);
    return ok;
}

bool RecordingTree::write_plain(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray RecordingTree::read_plain(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void RecordingTree::use_legacy_table(const QString& table)
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    if (table.isNull())
        store.remove(secret_setting_name(Secret::ZenfoLegacyTable));
    else
        store.setValue(secret_setting_name(Secret::ZenfoLegacyTable), table);
    store.sync();
    secret_reload();
}
