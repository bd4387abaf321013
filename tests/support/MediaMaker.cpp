#include "support/MediaMaker.h"

#include "support/Command.h"
#include "video/FFmpegHandles.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QtDebug>


namespace {
QString key_of(const MediaRecipe& s)
{
    return QStringList{s.codec, QString::number(s.width), QString::number(s.height), QString::number(s.frames),
                       QString::number(s.fps), s.source, s.pix_fmt, s.extra.join(QLatin1Char(' ')),
                       QString::number(s.gop)}
        .join(QLatin1Char('|'));
}

QList<AccessUnit> read_packets(const QString& path)
{
    QList<AccessUnit> units;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return units;
    AVFormatContextPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return units;
    AVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            AccessUnit unit;
            unit.bytes = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            unit.keyframe = packet->flags & AV_PKT_FLAG_KEY;
            units.append(unit);
        }
        av_packet_unref(packet.get());
    }
    return units;
}
} // namespace

bool MediaMaker::run_ffmpeg(const QStringList& arguments, QByteArray* output, int timeout_ms)
{
    QByteArray text;
    const bool ok = run_command(QStringLiteral("ffmpeg"),
                                QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                            QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
                                    + arguments,
                                QByteArray(), &text, timeout_ms);
    if (output)
        *output = text;
    if (!ok)
        qWarning().noquote() << "ffmpeg failed:" << arguments.join(QLatin1Char(' ')) << "\n" << text;
    return ok;
}

QList<AccessUnit> MediaMaker::access_units(const MediaRecipe& recipe)
{
    static QMutex mutex;
    static QHash<QString, QList<AccessUnit>> cache;
    const QString key = key_of(recipe);
    {
        QMutexLocker lock(&mutex);
        auto it = cache.constFind(key);
        if (it != cache.constEnd())
            return it.value();
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString source = recipe.source.isEmpty() ? QStringLiteral("testsrc") : recipe.source;
    const int gop = recipe.gop > 0 ? recipe.gop : recipe.fps;
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("%1%2size=%3x%4:rate=%5")
                         .arg(source, source.contains(QLatin1Char('=')) ? QStringLiteral(":") : QStringLiteral("="))
                         .arg(recipe.width)
                         .arg(recipe.height)
                         .arg(recipe.fps),
                     QStringLiteral("-frames:v"), QString::number(recipe.frames)};
    QString format = QStringLiteral("mpegts");
    QString file = dir.filePath(QStringLiteral("media.ts"));
    if (recipe.codec == QLatin1String("h264")) {
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-g")
             << QString::number(gop);
    } else if (recipe.codec == QLatin1String("hevc")) {
        args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-x265-params")
             << QStringLiteral("log-level=error:bframes=0:keyint=%1").arg(gop);
    } else if (recipe.codec == QLatin1String("mpeg4")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-bf") << QStringLiteral("0")
             << QStringLiteral("-g") << QString::number(gop) << QStringLiteral("-q:v") << QStringLiteral("4");
    } else if (recipe.codec == QLatin1String("mjpeg")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("4");
        format = QStringLiteral("mjpeg");
        file = dir.filePath(QStringLiteral("media.mjpeg"));
    } else {
        qWarning() << "unknown codec" << recipe.codec;
        return {};
    }
    // What cameras send: 4:2:0, limited range except for JPEG.
    const QString pix_fmt = !recipe.pix_fmt.isEmpty()           ? recipe.pix_fmt
        : recipe.codec == QLatin1String("mjpeg") ? QStringLiteral("yuvj420p")
                                               : QStringLiteral("yuv420p");
    args << QStringLiteral("-pix_fmt") << pix_fmt;
    args << recipe.extra << QStringLiteral("-f") << format << file;
    if (!run_ffmpeg(args))
        return {};
    QList<AccessUnit> units = read_packets(file);
    if (units.size() != recipe.frames)
        qWarning() << "expected" << recipe.frames << "access units, read" << units.size();
    QMutexLocker lock(&mutex);
    cache.insert(key, units);
    return units;
}
