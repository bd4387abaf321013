// The live audio decoder against the ffmpeg command on the same streams from
// the fixture server on 127.0.0.1: how long an open takes until the first
// sound is queued to SDL, and the CPU one minute of audio costs (decoded and
// resampled to 48 kHz stereo 16-bit), measured as the slope between a short
// and a long stream so that start-up costs cancel out.
//
//   bench_audio_stream [--opens 30] [--repeat 5] [--short 60] [--long 300] [--pace 20] [--paced-opens 10]
//
// The opens read a server that sends its backlog at once; the paced opens a
// stream that arrives at its own pace only, for the wait a trickling camera
// adds. The CPU runs read the streams at --pace times their own pace, both
// ours and ffmpeg's, while SDL's device takes 21 times its pace: the queue
// stays short and recycles its buffers, as with a live stream on a real device.
// SDL plays on its disk driver into /dev/null; ffmpeg runs with one thread and writes to
// the null muxer: ffmpeg -threads 1 -i <url> -ar 48000 -ac 2 -sample_fmt s16 -f null -

#include "bridge/ff_audio_decoder_sdl_player.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/SoundMaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time (s) of the threads whose name starts with prefix, from schedstat.
double threads_cpu(const QByteArray& prefix)
{
    double total = 0;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/comm"));
        QFile sched(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        if (comm.readAll().trimmed().startsWith(prefix))
            total += sched.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

double children_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Done>
bool spin_until(Done done, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

ff_audio_decoder_sdl_player* live_decoder(const FixtureServer& server, const QString& path)
{
    return new ff_audio_decoder_sdl_player(QStringLiteral("http"), server.host(), path, QString::number(server.port()),
                                           QStringLiteral("aac"));
}

// Open to the first queued sample, in ms.
std::vector<double> opens(const FixtureServer& server, const QString& path, int n)
{
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        ff_audio_decoder_sdl_player* decoder = live_decoder(server, path);
        const qint64 start = now_ns();
        decoder->start();
        if (spin_until([decoder] { return decoder->get_first_queue_ns() != 0; }, 10000))
            ms.push_back(double(decoder->get_first_queue_ns() - start) / 1e6);
        ff_audio_decoder_sdl_player::release(decoder);
    }
    return ms;
}

// CPU s of the decoder thread for the whole stream.
double decoder_cpu(const FixtureServer& server, const QString& path)
{
    LogCapture log;
    ff_audio_decoder_sdl_player* decoder = live_decoder(server, path);
    decoder->start();
    // Its decoding is over once the pass ends; the device still plays.
    spin_until([&log] { return log.any_contains(QStringLiteral("audio interrupted return true")); }, 600000);
    const double cpu = threads_cpu("ff_audio_decode");
    ff_audio_decoder_sdl_player::release(decoder);
    return cpu;
}

double ffmpeg_cpu(const QString& url)
{
    const double before = children_cpu();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"), url,
                  QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"),
                  QStringLiteral("-sample_fmt"), QStringLiteral("s16"), QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    ffmpeg.waitForFinished(600000);
    return children_cpu() - before;
}

int arg_value(const QStringList& args, const QString& name, int fallback)
{
    const int i = int(args.indexOf(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    // SDL's disk driver into /dev/null, 1 ms per buffer of 1024 frames.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    qputenv("SDL_DISKAUDIODELAY", "1");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int n_opens = arg_value(args, QStringLiteral("--opens"), 30);
    const int repeat = arg_value(args, QStringLiteral("--repeat"), 5);
    const int short_s = arg_value(args, QStringLiteral("--short"), 60);
    const int long_s = arg_value(args, QStringLiteral("--long"), 300);
    const int pace = std::max(1, arg_value(args, QStringLiteral("--pace"), 20));
    const int paced_opens = arg_value(args, QStringLiteral("--paced-opens"), 10);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("SDL audio: %s\n", SDL_GetError());
        return 1;
    }

    struct Media {
        const char* name;
        SoundRecipe recipe;
    };
    SoundRecipe camera;  // what a camera sends: 8 kHz mono AAC
    SoundRecipe wide;
    wide.rate = 48000;
    wide.channels = 2;
    wide.bitrate_k = 128;
    const std::vector<Media> media{{"AAC 8 kHz mono 32 kbit/s", camera}, {"AAC 48 kHz stereo 128 kbit/s", wide}};

    FixtureServer server;
    if (!server.start())
        return 1;
    std::printf("open: until the first sample is queued, %d opens; CPU: decoder thread against ffmpeg -threads 1,\n"
                "per minute of audio, slope between %d s and %d s streams sent at %dx their pace, median of %d runs\n\n",
                n_opens, short_s, long_s, pace, repeat);
    std::printf("%-30s %9s %9s %9s %14s %14s %7s %s\n", "stream", "open p50", "open p99", "open max", "CPU ms/min",
                "ffmpeg ms/min", "ratio", "[runs min-max]");
    for (size_t m = 0; m < media.size(); ++m) {
        SoundRecipe s = media[m].recipe;
        s.seconds = short_s;
        const QByteArray short_sound = SoundMaker::make(s);
        s.seconds = long_s;
        const QByteArray long_sound = SoundMaker::make(s);
        const QString open_path = QStringLiteral("/a%1/open.aac").arg(m);
        const QString short_path = QStringLiteral("/a%1/short.aac").arg(m);
        const QString long_path = QStringLiteral("/a%1/long.aac").arg(m);
        server.route("GET", open_path, SoundMaker::at_once(short_sound, "audio/aac"));
        server.route("GET", short_path, SoundMaker::paced(short_sound, double(short_s) / pace, "audio/aac"));
        server.route("GET", long_path, SoundMaker::paced(long_sound, double(long_s) / pace, "audio/aac"));

        const std::vector<double> open_ms = opens(server, open_path, n_opens);
        std::vector<double> ours;
        std::vector<double> theirs;
        std::vector<double> ratios;
        for (int r = 0; r < repeat; ++r) {
            const double minutes = double(long_s - short_s) / 60.0;
            ours.push_back((decoder_cpu(server, long_path) - decoder_cpu(server, short_path)) / minutes);
            theirs.push_back((ffmpeg_cpu(server.url(long_path)) - ffmpeg_cpu(server.url(short_path))) / minutes);
            ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : 0.0);
        }
        const double cpu = median(ours) * 1000;
        const double ref = median(theirs) * 1000;
        std::printf("%-30s %7.1fms %7.1fms %7.1fms %14.1f %14.1f %7.2f [%.2f-%.2f]\n", media[m].name,
                    percentile(open_ms, 0.5), percentile(open_ms, 0.99), percentile(open_ms, 1.0), cpu, ref,
                    ref > 0 ? cpu / ref : 0.0, percentile(ratios, 0.0), percentile(ratios, 1.0));
    }
    if (paced_opens > 0) {
        camera.seconds = 30;
        server.route("GET", "/paced.aac", SoundMaker::paced(SoundMaker::make(camera), 30, "audio/aac"));
        const std::vector<double> open_ms = opens(server, QStringLiteral("/paced.aac"), paced_opens);
        std::printf("%-30s %7.1fms %7.1fms %7.1fms   (%d opens of a stream sent at its own pace)\n",
                    "AAC 8 kHz mono, paced", percentile(open_ms, 0.5), percentile(open_ms, 0.99),
                    percentile(open_ms, 1.0), paced_opens);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}
