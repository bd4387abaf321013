// The export's two heavy paths against the ffmpeg command on the same input,
// in the same run:
//  - remux: a raw 1080p H.264 stream into MP4 by stream copy (ZeStreamRemux)
//    vs `ffmpeg -f h264 -r 25 -i in.h264 -c copy out.mp4`; wall-clock speed;
//  - encode: decode with VideoDecoder and encode with ZeStreamEncoder
//    (libx264, CRF 10, GOP 25, no overlay, then with it) vs ffmpeg decoding
//    (one thread, as VideoDecoder) and encoding with the same settings and
//    encoder threads; CPU time per frame.
//
//   bench_export [--frames 3000] [--encode-frames 250] [--repeat 3] [--size 1920x1080]
//
// Runs alternate ours / ffmpeg; ratios are medians over the repeats.

#include "export/ZeStreamEncoder.h"
#include "export/ZeStreamRemux.h"
#include "support/MediaMaker.h"
#include "video/FFmpegHandles.h"
#include "video/VideoDecoder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double seconds_of(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds_of(u);
}

double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return seconds_of(u);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Runs ffmpeg with the arguments; wall and CPU time of the child.
Timing run_ffmpeg(const QStringList& arguments)
{
    const double cpu0 = children_cpu();
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                                                  QStringLiteral("error"), QStringLiteral("-y")}
                                          + arguments);
    p.waitForFinished(-1);
    Timing timing;
    timing.wall = double(t.nsecsElapsed()) / 1e9;
    timing.cpu = children_cpu() - cpu0;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))));
    return timing;
}

int packets_in(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
             QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    p.waitForFinished(-1);
    return p.readAllStandardOutput().trimmed().toInt();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString arg_value(const QStringList& args, const QString& name, const QString& fallback)
{
    const int i = int(args.indexOf(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Decodes and encodes the units as the local export does; CPU seconds.
double encode_ours(const QList<AccessUnit>& units, const QString& out, int width, int height, bool overlay)
{
    const double cpu0 = self_cpu();
    VideoDecoder decoder;
    decoder.open_decoder("h264");
    ZeStreamEncoder encoder;
    if (!encoder.init_encoder(out, QStringLiteral("libx264"), 2048, 25, width, height, overlay,
                              QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10)) {
        std::fprintf(stderr, "init_encoder failed\n");
        return 0;
    }
    const qint64 start = QDateTime(QDate(2024, 1, 5), QTime(10, 15), QTimeZone::utc()).toMSecsSinceEpoch();
    int index = 0;
    for (const AccessUnit& unit : units) {
        AVFrame* picture = decoder.decode_frame(reinterpret_cast<const uint8_t*>(unit.bytes.constData()),
                                                int(unit.bytes.size()), false);
        if (!picture)
            continue;
        const QString stamp = QDateTime::fromMSecsSinceEpoch(start + index * 40, QTimeZone::utc())
                                  .toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        encoder.encode_frame(picture, picture->width, picture->height, stamp, QStringLiteral("CAM 1"), index);
        ++index;
    }
    encoder.end_encoding();
    return self_cpu() - cpu0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const QStringList args = app.arguments();
    const int frames = arg_value(args, QStringLiteral("--frames"), QStringLiteral("3000")).toInt();
    const int encode_frames = arg_value(args, QStringLiteral("--encode-frames"), QStringLiteral("250")).toInt();
    const int repeat = std::max(1, arg_value(args, QStringLiteral("--repeat"), QStringLiteral("3")).toInt());
    const QStringList size = arg_value(args, QStringLiteral("--size"), QStringLiteral("1920x1080")).split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.h264"));
    // A camera-like stream: moving test picture, a key frame every 2 s, no B-frames.
    run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height), QStringLiteral("-frames:v"),
                QString::number(frames), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("4M"), QStringLiteral("-g"),
                QStringLiteral("50"), QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), QStringLiteral("-f"), QStringLiteral("h264"), input});
    const qint64 input_bytes = QFileInfo(input).size();
    std::printf("media: %dx%d H.264, %d frames, %.1f MB (%.2f Mbit/s)\n", width, height, frames,
                double(input_bytes) / 1e6, double(input_bytes) * 8.0 / (frames / 25.0) / 1e6);

    // ---- remux
    std::vector<double> speed_ratios;
    std::printf("\nremux (stream copy into MP4), wall seconds\n  run   ours   ffmpeg  ours fps  ffmpeg fps  speed ratio\n");
    {
        QFile warm(input);  // both read it from the page cache
        warm.open(QIODevice::ReadOnly);
        warm.readAll();
    }
    for (int r = 0; r < repeat; ++r) {
        const QString work = dir.filePath(QStringLiteral("work.raw"));
        QFile::remove(work);
        QFile::copy(input, work);  // remux deletes its input
        const QString ours_out = dir.filePath(QStringLiteral("ours.mp4"));
        const QString ff_out = dir.filePath(QStringLiteral("ffmpeg.mp4"));
        QFile::remove(ours_out);
        QElapsedTimer t;
        t.start();
        ZeStreamRemux remux;
        const int rc = remux.remux(work, dir.filePath(QStringLiteral("tmp.mp4")), ours_out, 25.0);
        const double ours = double(t.nsecsElapsed()) / 1e9;
        const Timing ff = run_ffmpeg({QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-r"),
                                      QStringLiteral("25"), QStringLiteral("-i"), input, QStringLiteral("-c"),
                                      QStringLiteral("copy"), ff_out});
        const int ours_packets = packets_in(ours_out);
        const int ff_packets = packets_in(ff_out);
        if (rc != 0 || ours_packets != frames || ff_packets != frames)
            std::printf("  (rc %d, packets ours %d, ffmpeg %d)\n", rc, ours_packets, ff_packets);
        speed_ratios.push_back(ff.wall / ours);
        std::printf("  %3d %6.3f %8.3f %9.0f %11.0f %12.2f\n", r + 1, ours, ff.wall, frames / ours, frames / ff.wall,
                    ff.wall / ours);
    }
    std::printf("  median speed ratio (ours / ffmpeg): %.2f\n", median(speed_ratios));

    // ---- decode + encode
    MediaRecipe recipe;
    recipe.codec = QStringLiteral("h264");
    recipe.width = width;
    recipe.height = height;
    recipe.frames = encode_frames;
    recipe.source = QStringLiteral("testsrc2");
    recipe.gop = 50;
    recipe.extra = {QStringLiteral("-b:v"), QStringLiteral("4M")};
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    const QString enc_input = dir.filePath(QStringLiteral("enc_in.h264"));
    {
        QFile f(enc_input);
        f.open(QIODevice::WriteOnly);
        for (const AccessUnit& u : units)
            f.write(u.bytes);
    }
    std::printf("\ndecode + encode (libx264, CRF 10, GOP 25, preset medium, encoder threads auto), %d frames,\n"
                "CPU ms per frame\n  run    ours  ffmpeg   ratio  ours+overlay  overlay extra\n",
                int(units.size()));
    std::vector<double> ratios;
    std::vector<double> extras;
    for (int r = 0; r < repeat; ++r) {
        const double ours = encode_ours(units, dir.filePath(QStringLiteral("enc_ours.mp4")), width, height, false)
            / units.size() * 1000.0;
        const Timing ff = run_ffmpeg({QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-f"),
                                      QStringLiteral("h264"), QStringLiteral("-r"), QStringLiteral("25"),
                                      QStringLiteral("-i"), enc_input, QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("10"),
                                      QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-pix_fmt"),
                                      QStringLiteral("yuv420p"), dir.filePath(QStringLiteral("enc_ffmpeg.mp4"))});
        const double ff_ms = ff.cpu / units.size() * 1000.0;
        const double overlay =
            encode_ours(units, dir.filePath(QStringLiteral("enc_overlay.mp4")), width, height, true) / units.size()
            * 1000.0;
        ratios.push_back(ours / ff_ms);
        extras.push_back(overlay - ours);
        std::printf("  %3d %7.2f %7.2f %7.3f %13.2f %+14.2f\n", r + 1, ours, ff_ms, ours / ff_ms, overlay,
                    overlay - ours);
    }
    const int ours_frames = packets_in(dir.filePath(QStringLiteral("enc_ours.mp4")));
    const int ff_frames = packets_in(dir.filePath(QStringLiteral("enc_ffmpeg.mp4")));
    std::printf("  frames out: ours %d, ffmpeg %d\n", ours_frames, ff_frames);
    std::printf("  median CPU ratio (ours / ffmpeg): %.3f; overlay adds %.2f ms per frame (median)\n",
                median(ratios), median(extras));
    return 0;
}
