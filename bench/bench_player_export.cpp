// The player's encoded export of recordings on the disk (reader thread, a
// queue of 30 decoded frames, ZeStreamEncoder) against the ffmpeg command
// decoding the same minute files and encoding them with the same settings.
#include "BenchTools.h"
#include "export/ff_export.h"
#include "support/RecordingTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using bench_tools::cpu_seconds;
using bench_tools::reset_peak;
using bench_tools::status_kb;

namespace {

QString arg_value(const QStringList& args, const QString& name, const QString& fallback)
{
    const int i = int(args.indexOf(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

long children_max_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const QStringList args = app.arguments();
    const int files = arg_value(args, QStringLiteral("--files"), QStringLiteral("10")).toInt();
    const int frames = arg_value(args, QStringLiteral("--frames"), QStringLiteral("1500")).toInt();
    const int repeat = std::max(1, arg_value(args, QStringLiteral("--repeat"), QStringLiteral("3")).toInt());
    const bool overlay = args.contains(QStringLiteral("--overlay"));

    QTemporaryDir dir;
    RecordingTree tree(dir.path());
    QFileInfoList minutes;
    QStringList data_files;
    QElapsedTimer made;
    made.start();
    for (int m = 0; m < files; ++m) {
        MinuteRecipe s = MinuteRecipe::at(1, QTime(10, m, 0), frames);
        s.media.width = 1920;
        s.media.height = 1080;
        s.media.source = QStringLiteral("testsrc2=size=1920x1080:rate=25");
        s.number_frames = false;
        s.sound = false;
        const RecordedMinute r = tree.add_minute(s);
        minutes.append(QFileInfo(r.video));
        data_files.append(r.video);
    }
    qint64 bytes = 0;
    for (const QString& f : data_files)
        bytes += QFileInfo(f).size();
    std::printf("recordings: %d minute files of %d frames, 1920x1080 H.264 25 fps, %.1f MB, made in %.1f s\n", files,
                frames, double(bytes) / 1e6, double(made.elapsed()) / 1000.0);
    std::printf("export: H.264 (libx264, CRF 16, GOP 25, preset medium, encoder threads auto)%s\n",
                overlay ? ", time overlay" : ", no overlay");

    const QString concat = QStringLiteral("concat:") + data_files.join(QLatin1Char('|'));
    const QString end = QTime(10, files, 0).toString(QStringLiteral("HHmmss"));
    std::vector<double> ratios;
    std::printf("\n  run  ours CPU s (wall)    ffmpeg CPU s (wall)   ratio  ours peak MB above start  ffmpeg max RSS MB\n");
    for (int run = 1; run <= repeat; ++run) {
        const QString out = dir.filePath(QStringLiteral("ours_%1.mp4").arg(run));
        ff_export job;
        job.set_files(minutes);
        job.set_begin_time(QStringLiteral("100000"));
        job.set_end_time(end);
        job.set_stream_id(QStringLiteral("1"));
        job.init(out, QStringLiteral("libx264"), 2048, overlay, QStringLiteral("normal"));
        job.set_audio(false);
        QEventLoop loop;
        QObject::connect(&job, &QThread::finished, &loop, &QEventLoop::quit);
        const qint64 rss_before = status_kb("VmRSS:");
        reset_peak();
        const double c0 = cpu_seconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        job.start();
        loop.exec();
        const double ours_wall = double(wall.elapsed()) / 1000.0;
        const double ours_cpu = cpu_seconds(RUSAGE_SELF) - c0;
        const qint64 peak = status_kb("VmHWM:");

        const QString ref = dir.filePath(QStringLiteral("ffmpeg_%1.mp4").arg(run));
        QStringList ff{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-y"), QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-f"),
                       QStringLiteral("h264"), QStringLiteral("-r"), QStringLiteral("25"), QStringLiteral("-i"), concat,
                       QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("16"),
                       QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                       ref};
        const double f0 = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer fwall;
        fwall.start();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("ffmpeg"), ff);
        p.waitForFinished(-1);
        const double ff_wall = double(fwall.elapsed()) / 1000.0;
        const double ff_cpu = cpu_seconds(RUSAGE_CHILDREN) - f0;
        if (p.exitCode() != 0)
            qFatal("ffmpeg failed");
        const double ratio = ours_cpu / ff_cpu;
        ratios.push_back(ratio);
        std::printf("  %3d  %8.1f (%6.1f)     %8.1f (%6.1f)      %5.3f  %10.0f                %10.0f\n", run, ours_cpu,
                    ours_wall, ff_cpu, ff_wall, ratio, double(peak - rss_before) / 1024.0,
                    double(children_max_rss_kb()) / 1024.0);
        std::fflush(stdout);
        QFile::remove(out);
        QFile::remove(ref);
    }
    std::printf("\nmedian CPU ratio (ours / ffmpeg): %.3f (target <= 1.1)\n", median(ratios));
    std::printf("a decoded 1920x1080 4:2:0 frame is %.1f MB; the queue holds at most 30: %.0f MB\n",
                1920.0 * 1080 * 1.5 / 1048576.0, 30 * 1920.0 * 1080 * 1.5 / 1048576.0);
    return 0;
}
