#include "support/MediaMaker.h"

#include "video/FFmpegHandles.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
QString key_of(const MediaSpec& s)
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

// posix_spawn rather than QProcess: the fork of QProcess trips the
// ThreadSanitizer of clang 14 (scripts/tsan.sh runs these tests).
bool MediaMaker::run_ffmpeg(const QStringList& arguments, QByteArray* output, int timeout_ms)
{
    const QStringList all = QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"),
                                        QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                        QStringLiteral("error"), QStringLiteral("-y")}
        + arguments;
    std::vector<QByteArray> storage;
    for (const QString& a : all)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        qWarning() << "cannot start ffmpeg";
        return false;
    }
    QByteArray text;
    QDeadlineTimer deadline(timeout_ms);
    bool timed_out = false;
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
        if (ready > 0) {
            char chunk[4096];
            const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;  // every writer has gone: ffmpeg ended
            text.append(chunk, qsizetype(n));
        } else if (deadline.hasExpired()) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = text;
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning().noquote() << "ffmpeg failed:" << arguments.join(QLatin1Char(' ')) << "\n" << text;
        return false;
    }
    return true;
}

QList<AccessUnit> MediaMaker::access_units(const MediaSpec& spec)
{
    static QMutex mutex;
    static QHash<QString, QList<AccessUnit>> cache;
    const QString key = key_of(spec);
    {
        QMutexLocker lock(&mutex);
        auto it = cache.constFind(key);
        if (it != cache.constEnd())
            return it.value();
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString source = spec.source.isEmpty() ? QStringLiteral("testsrc") : spec.source;
    const int gop = spec.gop > 0 ? spec.gop : spec.fps;
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("%1%2size=%3x%4:rate=%5")
                         .arg(source, source.contains(QLatin1Char('=')) ? QStringLiteral(":") : QStringLiteral("="))
                         .arg(spec.width)
                         .arg(spec.height)
                         .arg(spec.fps),
                     QStringLiteral("-frames:v"), QString::number(spec.frames)};
    QString format = QStringLiteral("mpegts");
    QString file = dir.filePath(QStringLiteral("media.ts"));
    if (spec.codec == QLatin1String("h264")) {
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-g")
             << QString::number(gop);
    } else if (spec.codec == QLatin1String("hevc")) {
        args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-x265-params")
             << QStringLiteral("log-level=error:bframes=0:keyint=%1").arg(gop);
    } else if (spec.codec == QLatin1String("mpeg4")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-bf") << QStringLiteral("0")
             << QStringLiteral("-g") << QString::number(gop) << QStringLiteral("-q:v") << QStringLiteral("4");
    } else if (spec.codec == QLatin1String("mjpeg")) {
        args << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("4");
        format = QStringLiteral("mjpeg");
        file = dir.filePath(QStringLiteral("media.mjpeg"));
    } else {
        qWarning() << "unknown codec" << spec.codec;
        return {};
    }
    // What cameras send: 4:2:0, limited range except for JPEG.
    const QString pix_fmt = !spec.pix_fmt.isEmpty()           ? spec.pix_fmt
        : spec.codec == QLatin1String("mjpeg") ? QStringLiteral("yuvj420p")
                                               : QStringLiteral("yuv420p");
    args << QStringLiteral("-pix_fmt") << pix_fmt;
    args << spec.extra << QStringLiteral("-f") << format << file;
    if (!run_ffmpeg(args))
        return {};
    QList<AccessUnit> units = read_packets(file);
    if (units.size() != spec.frames)
        qWarning() << "expected" << spec.frames << "access units, read" << units.size();
    QMutexLocker lock(&mutex);
    cache.insert(key, units);
    return units;
}
