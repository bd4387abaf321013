// N concurrent 1080p25 H.264 live streams from the fixture server on
// 127.0.0.1, each through reader, decoder, display thread and scaler to a
// consumer that counts and releases frames; then the same bytes decoded and
// scaled by the ffmpeg command with one thread, for the CPU ratio.
//
//   bench_live_streams [--streams 1,2,4,8] [--seconds 20] [--repeat 3] [--buffer-ms 1000] [--view 960x540]
//
// Each run is followed by the same number of paced ffmpeg commands, so that
// both see the same machine load; the ratio is the median over the runs.

#include "support/FixtureServer.h"
#include "support/FrameConsumer.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/new_display_thread.h"

#include <QCoreApplication>
#include "BenchTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct ThreadCpu {
    double pipeline = 0;  // readers and display threads
    double main = 0;      // the consumers' thread
    double process = 0;
};

double ticks_to_s(long long ticks)
{
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

ThreadCpu read_cpu()
{
    ThreadCpu cpu;
    const QString pid = QString::number(getpid());
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        const QByteArray name = stat.mid(open + 1, close - open - 1);
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // After the name: state is field 3, utime 14, stime 15 (1-based).
        const double s = ticks_to_s(fields.value(11).toLongLong() + fields.value(12).toLongLong());
        if (name == "ZeStreamParser" || name.startsWith("new_display_thr"))
            cpu.pipeline += s;
        else if (tid == pid)
            cpu.main += s;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    cpu.process = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu;
}

qint64 rss_bytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// n concurrent ffmpeg commands on the same bytes, each read at the stream's
// own rate (-re) like a live stream, or as fast as possible: CPU s per frame.
double reference(int n, const QString& file, int frames, QSize view, bool paced)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1")};
    if (paced)
        args << QStringLiteral("-re");
    args << QStringLiteral("-f") << QStringLiteral("h264") << QStringLiteral("-framerate") << QStringLiteral("25")
         << QStringLiteral("-i") << file << QStringLiteral("-filter_threads") << QStringLiteral("1")
         << QStringLiteral("-vf")
         << QStringLiteral("scale=%1:%2:flags=spline,format=bgra").arg(view.width()).arg(view.height())
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return bench_tools::run_side_by_side(n, QStringLiteral("ffmpeg"), args) / (double(n) * frames);
}

struct Result {
    int streams = 0;
    int sent_per_stream = 0;
    std::vector<int> delivered;
    double pipeline_cpu = 0;
    double main_cpu = 0;
    double process_cpu = 0;
    qint64 peak_rss = 0;
    qint64 base_rss = 0;
    int max_queue = 0;
    int bound = 0;
};

Result run(int n, int seconds, int buffer_ms, QSize view, const MultipartProducer::Options& media)
{
    Result r;
    r.streams = n;
    MultipartProducer::Options o = media;
    o.parts = seconds * 25;
    o.close_at_end = false;  // held open: no restart at the end
    r.sent_per_stream = o.parts;
    MultipartProducer producer(o);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer.reply());
    if (!server.start())
        qFatal("fixture server did not start");

    spin(200);
    r.base_rss = rss_bytes();
    const ThreadCpu before = read_cpu();
    std::vector<std::unique_ptr<FrameConsumer>> views;
    std::vector<QPointer<new_display_thread>> displays;
    for (int i = 0; i < n; ++i) {
        auto* d = new new_display_thread();
        d->set_name(QStringLiteral("bench%1").arg(i));
        d->set_buffer_ms(buffer_ms);
        d->set_video_quality(1024);
        d->set_display_size(view.width(), view.height(), true, 0);
        auto consumer = std::make_unique<FrameConsumer>();
        consumer->attach(d);
        d->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                              QString(), QStringLiteral("/cgi-bin/zecam?zemultipart=1&camera=%1").arg(i), false,
                              QStringLiteral("h264"), false, QString(), QString(), false, QString());
        d->start();
        displays.push_back(d);
        views.push_back(std::move(consumer));
    }
    // Until every part was sent, then one buffer and a margin to play out.
    QElapsedTimer clock;
    clock.start();
    ThreadCpu last = before;
    while (producer.parts_sent() < n * o.parts && clock.elapsed() < (seconds + 30) * 1000) {
        spin(100);
        r.peak_rss = std::max(r.peak_rss, rss_bytes());
        for (auto& d : displays)
            if (d)
                r.max_queue = std::max(r.max_queue, d->get_frame_queue()->size());
    }
    for (int i = 0; i < (buffer_ms + 1500) / 100; ++i) {
        spin(100);
        r.peak_rss = std::max(r.peak_rss, rss_bytes());
    }
    last = read_cpu();
    r.pipeline_cpu = last.pipeline - before.pipeline;
    r.main_cpu = last.main - before.main;
    r.process_cpu = last.process - before.process;
    r.bound = displays.front() ? displays.front()->get_max_list_size() : 0;
    for (auto& v : views) {
        int pictures = 0;
        QList<int> ids;
        for (const auto& s : v->shown) {
            pictures += s.width > 0 ? 1 : 0;
            if (s.width > 0)
                ids.append(s.frame_id);
        }
        QStringList missing;
        for (int id = 1; id <= o.parts; ++id)
            if (!ids.contains(id))
                missing << QString::number(id);
        if (!missing.isEmpty() && missing.size() < 20)
            std::fprintf(stderr, "stream %d: frames not delivered: %s\n", int(r.delivered.size()),
                         qPrintable(missing.join(' ')));
        r.delivered.push_back(pictures);
    }
    for (auto& d : displays)
        if (d)
            d->set_stop();
    QElapsedTimer end;
    end.start();
    while (end.elapsed() < 10000) {
        bool all_gone = true;
        for (auto& d : displays)
            all_gone = all_gone && d.isNull();
        if (all_gone)
            break;
        spin(50);
    }
    for (auto& d : displays)
        delete d.data();
    QCoreApplication::sendPostedEvents();
    server.stop();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts{1, 2, 4, 8};
    int seconds = 20;
    int buffer_ms = 1000;
    int repeats = 3;
    QSize view(960, 540);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--streams")) {
            counts.clear();
            for (const QString& c : args[i + 1].split(QLatin1Char(',')))
                counts.append(c.toInt());
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--repeat")) {
            repeats = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--buffer-ms")) {
            buffer_ms = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--view")) {
            const QStringList wh = args[i + 1].split(QLatin1Char('x'));
            view = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        }
    }

    // A camera-like stream: 1080p25, key frame every 2 s, about 4 Mbit/s.
    MediaRecipe recipe;
    recipe.width = 1920;
    recipe.height = 1080;
    recipe.frames = 250;
    recipe.gop = 50;
    recipe.source = QStringLiteral("testsrc2");
    recipe.extra = QStringList{QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
                             QStringLiteral("4M"), QStringLiteral("-maxrate"), QStringLiteral("4M"),
                             QStringLiteral("-bufsize"), QStringLiteral("4M")};
    MultipartProducer::Options media;
    media.units = MediaMaker::access_units(recipe);
    media.real_time = true;
    if (media.units.size() != 250)
        qFatal("media not made");
    qint64 bytes = 0;
    for (const AccessUnit& u : media.units)
        bytes += u.bytes.size();
    std::printf("media: 1920x1080 H.264, 250 access units, %.2f Mbit/s, view %dx%d, buffer %d ms, %d s per run\n",
                double(bytes) * 8 / 10.0 / 1e6, view.width(), view.height(), buffer_ms, seconds);

    // The reference: the same bytes, decoded and scaled by ffmpeg, one thread.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stream.h264"));
    const int frames = seconds * 25;
    {
        // The elementary stream repeated, key frame to key frame, to the run's length.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        for (int i = 0; i < frames; ++i)
            out.write(media.units[i % media.units.size()].bytes);
    }
    const double flat_out = reference(1, file, frames, view, false);
    std::printf("ffmpeg -threads 1 (decode + spline scale to BGRA), as fast as it goes: %.3f ms CPU per frame\n\n",
                flat_out * 1e3);

    std::printf("%3s %4s %9s %17s %8s %14s %14s %18s %12s %12s %9s\n", "N", "runs", "sent/str",
                "delivered/str min", "dropped", "pipe ms/frame", "ffmpeg -re ms", "ratio med [min-max]",
                "+view ms/fr", "peak MB/str", "max queue");
    for (int n : counts) {
        std::vector<double> ours, theirs, ratios, with_view;
        int min_delivered = seconds * 25;
        int dropped = 0;
        double peak = 0;
        int max_queue = 0;
        int bound = 0;
        for (int rep = 0; rep < repeats; ++rep) {
            const Result r = run(n, seconds, buffer_ms, view, media);
            // The same number of ffmpeg commands at the same pace, right after.
            const double ffmpeg_per_frame = reference(n, file, frames, view, true);
            int total = 0;
            for (int d : r.delivered) {
                total += d;
                min_delivered = std::min(min_delivered, d);
            }
            dropped += n * r.sent_per_stream - total;
            const double per_frame = total > 0 ? r.pipeline_cpu / total : 0;
            ours.push_back(per_frame);
            theirs.push_back(ffmpeg_per_frame);
            ratios.push_back(per_frame / ffmpeg_per_frame);
            with_view.push_back(total > 0 ? (r.pipeline_cpu + r.main_cpu) / total : 0);
            peak = std::max(peak, double(r.peak_rss - r.base_rss) / n / (1024.0 * 1024.0));
            max_queue = std::max(max_queue, r.max_queue);
            bound = r.bound;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%3d %4d %9d %17d %8d %14.3f %14.3f %7.3f [%.2f-%.2f] %12.3f %12.1f %5d/%-3d\n", n, repeats,
                    seconds * 25, min_delivered, dropped, median(ours) * 1e3, median(theirs) * 1e3, median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    median(with_view) * 1e3, peak, max_queue, bound);
        std::fflush(stdout);
    }
    std::printf("\nqueue bound at %d ms: %d frames of %.1f MB (1080p 4:2:0) = %.0f MB per stream\n", buffer_ms,
                std::clamp(int(25.0 * buffer_ms / 1000.0) * 2, 3, 200), 1920 * 1088 * 1.5 / (1024.0 * 1024.0),
                std::clamp(int(25.0 * buffer_ms / 1000.0) * 2, 3, 200) * 1920 * 1088 * 1.5 / (1024.0 * 1024.0));
    std::printf("live frames left: %d\n", Frame::live_count());
    return 0;
}
