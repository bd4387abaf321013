#include "support/SoundMaker.h"

#include "support/MediaMaker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace {
QString key_of(const SoundRecipe& s)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(int(s.kind))
        .arg(s.seconds)
        .arg(s.rate)
        .arg(s.channels)
        .arg(s.bitrate_k)
        .arg(s.silent);
}

// Writes bytes of sound as the time passes, from a start offset.
bool write_paced(StreamWriter& w, const QByteArray& sound, qint64 from, qint64 until, double bytes_per_ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 sent = from;
    while (sent < until) {
        const qint64 due = std::min(until, from + qint64(double(clock.elapsed()) * bytes_per_ms) + 1);
        if (due > sent) {
            if (!w.write(sound.mid(sent, due - sent)))
                return false;
            sent = due;
        }
        if (sent < until && !w.sleep_ms(20))
            return false;
    }
    return true;
}
} // namespace

QByteArray SoundMaker::content_type(const SoundRecipe& recipe)
{
    switch (recipe.kind) {
    case SoundRecipe::Kind::Aac:
        return "audio/aac";
    case SoundRecipe::Kind::Mp3:
        return "audio/mpeg";
    case SoundRecipe::Kind::Wav:
        return "audio/wav";
    case SoundRecipe::Kind::VideoOnly:
        return "video/mp2t";
    }
    return "application/octet-stream";
}

QByteArray SoundMaker::make(const SoundRecipe& recipe)
{
    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    QMutexLocker lock(&mutex);
    const QString key = key_of(recipe);
    if (cache.contains(key))
        return cache.value(key);
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString seconds = QString::number(recipe.seconds);
    QStringList args;
    QString out;
    if (recipe.kind == SoundRecipe::Kind::VideoOnly) {
        out = dir.filePath(QStringLiteral("video.ts"));
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=size=160x120:rate=10:duration=") + seconds << QStringLiteral("-c:v")
             << QStringLiteral("mpeg2video") << QStringLiteral("-f") << QStringLiteral("mpegts") << out;
    } else {
        const QString source = recipe.silent
            ? QStringLiteral("anullsrc=r=%1:cl=mono").arg(recipe.rate)
            : QStringLiteral("sine=frequency=440:sample_rate=%1").arg(recipe.rate);
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source << QStringLiteral("-t")
             << seconds << QStringLiteral("-ac") << QString::number(recipe.channels) << QStringLiteral("-ar")
             << QString::number(recipe.rate);
        const QString bitrate = QString::number(recipe.bitrate_k) + QLatin1Char('k');
        switch (recipe.kind) {
        case SoundRecipe::Kind::Aac:
            out = dir.filePath(QStringLiteral("sound.aac"));
            args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << bitrate
                 << QStringLiteral("-f") << QStringLiteral("adts") << out;
            break;
        case SoundRecipe::Kind::Mp3:
            out = dir.filePath(QStringLiteral("sound.mp3"));
            args << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << bitrate << out;
            break;
        default:
            out = dir.filePath(QStringLiteral("sound.wav"));
            args << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << out;
            break;
        }
    }
    if (!MediaMaker::run_ffmpeg(args))
        return {};
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    cache.insert(key, bytes);
    return bytes;
}

FixtureReply SoundMaker::at_once(const QByteArray& sound, const QByteArray& type)
{
    FixtureReply reply;
    reply.body = sound;
    reply.headers = {{"Content-Type", type}};
    return reply;
}

FixtureReply SoundMaker::paced(const QByteArray& sound, double seconds, const QByteArray& type, bool hold)
{
    const double bytes_per_ms = double(sound.size()) / (seconds * 1000.0);
    return FixtureReply::streaming(
        [sound, bytes_per_ms, hold](StreamWriter& w) {
            if (!write_paced(w, sound, 0, sound.size(), bytes_per_ms))
                return;
            while (hold && w.sleep_ms(200)) {
            }
        },
        type);
}

FixtureReply SoundMaker::stalling(const QByteArray& sound, double seconds, double lead_seconds, const QByteArray& type)
{
    const double bytes_per_ms = double(sound.size()) / (seconds * 1000.0);
    const qint64 lead = std::min<qint64>(sound.size(), qint64(lead_seconds * 1000.0 * bytes_per_ms));
    return FixtureReply::streaming(
        [sound, bytes_per_ms, lead](StreamWriter& w) {
            if (!write_paced(w, sound, 0, lead, bytes_per_ms))
                return;
            while (w.sleep_ms(200)) {
            }
        },
        type);
}

QByteArray SoundMaker::read_disk_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

qint64 SoundMaker::sounding_frames(const QByteArray& pcm)
{
    qint64 frames = 0;
    const qsizetype n = pcm.size() / 4;
    for (qsizetype i = 0; i < n; ++i) {
        qint16 left = 0;
        qint16 right = 0;
        std::memcpy(&left, pcm.constData() + i * 4, 2);
        std::memcpy(&right, pcm.constData() + i * 4 + 2, 2);
        if (std::abs(left) > 8 || std::abs(right) > 8)
            ++frames;
    }
    return frames;
}
