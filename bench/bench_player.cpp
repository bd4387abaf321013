// The recorded-video engine on 1080p H.264 minute files: CPU per picture
// shown at 1x into a real view against the ffmpeg command, and the latency of
// seeks and backward steps. Run by hand; see bench/README.md.
#include "BenchStats.h"
#include "player/ZeStreamReadAndControl.h"
#include "support/MediaMaker.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"
#include "video/VideoDecoder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {
double cpu_seconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

qint64 now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Rig {
    Canvas view;
    ZeStreamReadAndControl engine;
    int shown = 0;
    qint64 last_emit_us = 0;

    explicit Rig(QSize view_size)
    {
        view.set_player_mode();
        view.resize(view_size);
        view.show();
        view.setStream_start(true);
        QObject::connect(&engine, &ZeStreamReadAndControl::set_display_frame, &view, &Canvas::displayFrame,
                         Qt::QueuedConnection);
        QObject::connect(&engine, &ZeStreamReadAndControl::release_display_buf, &view, &Canvas::onReleaseDisplayBuf,
                         Qt::QueuedConnection);
        QObject::connect(&engine, &ZeStreamReadAndControl::set_display_frame, &view, [this] {
            ++shown;
            last_emit_us = now_us();
        }, Qt::DirectConnection);
    }
};

QList<QFileInfo> videos_of(const QList<RecordedMinute>& day)
{
    QList<QFileInfo> list;
    for (const RecordedMinute& m : day)
        list.append(QFileInfo(m.video));
    return list;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int width = 1920, height = 1080;
    int files = 3;
    int seconds = 60;
    int play_seconds = 40;
    int seeks = 300;
    int steps = 300;
    QSize view_size(960, 540);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--files"))
            files = v.toInt();
        else if (k == QLatin1String("--seconds"))
            seconds = v.toInt();
        else if (k == QLatin1String("--play"))
            play_seconds = v.toInt();
        else if (k == QLatin1String("--seeks"))
            seeks = v.toInt();
        else if (k == QLatin1String("--steps"))
            steps = v.toInt();
        else if (k == QLatin1String("--view"))
            view_size = QSize(v.section('x', 0, 0).toInt(), v.section('x', 1, 1).toInt());
    }

    QTemporaryDir dir(test_tmp() + QStringLiteral("/bench-player-XXXXXX"));
    RecordingTree tree(dir.path());
    QList<RecordedMinute> day;
    for (int f = 0; f < files; ++f) {
        MinuteSpec s;
        s.start = QDateTime(QDate(2024, 1, 5), QTime(10, 15 + f, 0));
        s.media.width = width;
        s.media.height = height;
        s.media.frames = seconds * 25;
        s.media.source = QStringLiteral("testsrc2");
        s.number_frames = false;
        s.sound = false;
        day.append(tree.add_minute(s));
        if (day.last().frames() != seconds * 25) {
            std::fprintf(stderr, "ffmpeg made no pictures\n");
            return 1;
        }
    }
    qint64 bytes = 0;
    for (const AccessUnit& u : day.first().units)
        bytes += u.bytes.size();
    std::printf("media: %d minute files of %dx%d H.264 testsrc2, %d frames each, %.2f Mbit/s, key frame every 25\n",
                files, width, height, seconds * 25, double(bytes) * 8.0 / seconds / 1e6);

    // 1. CPU per shown frame at 1x, across the file switches.
    {
        Rig rig(view_size);
        if (!rig.engine.init_displayer(QFileInfo(day.first().seek), "1", videos_of(day)))
            return 1;
        const double cpu0 = cpu_seconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        rig.engine.read_forward();
        wait_ms(play_seconds * 1000);
        rig.engine.toggle_pause();
        const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
        const double per_frame = cpu * 1000.0 / qMax(1, rig.shown);
        const double pace = rig.shown / (double(wall.elapsed()) / 1000.0);

        const double child0 = cpu_seconds(RUSAGE_CHILDREN);
        const int ref_frames = qMin(rig.shown, seconds * 25);
        MediaMaker::run_ffmpeg({"-threads", "1", "-re", "-f", "h264", "-i", day.first().video, "-frames:v",
                                QString::number(ref_frames), "-vf", "scale=flags=spline,format=bgra", "-f", "null", "-"},
                               nullptr, 600000);
        const double ref = (cpu_seconds(RUSAGE_CHILDREN) - child0) * 1000.0 / ref_frames;
        std::printf("\n1x into a %dx%d view, %d s: %d pictures shown (%.2f per s)\n", view_size.width(),
                    view_size.height(), play_seconds, rig.shown, pace);
        std::printf("  engine + view: %.3f ms CPU per picture; ffmpeg -threads 1 -re (decode + spline BGRA): %.3f ms;"
                    " ratio %.3f\n",
                    per_frame, ref, per_frame / ref);
    }

    // One key-frame decode (with the BGRA conversion), and ffmpeg's decode of
    // one key-frame interval.
    std::vector<double> key_ms;
    {
        for (int r = 0; r < 30; ++r) {
            VideoDecoder d;
            d.open_decoder("libx264");
            const QByteArray& k = day.first().units.at(25 * (r % seconds)).bytes;
            const qint64 t0 = now_us();
            d.decode_frame(reinterpret_cast<const uint8_t*>(k.constData()), int(k.size()), true);
            key_ms.push_back(double(now_us() - t0) / 1000.0);
        }
    }
    const double key = percentile(key_ms, 50);
    const double child0 = cpu_seconds(RUSAGE_CHILDREN);
    MediaMaker::run_ffmpeg({"-threads", "1", "-f", "h264", "-i", day.first().video, "-f", "null", "-"}, nullptr, 600000);
    const double gop_ms = (cpu_seconds(RUSAGE_CHILDREN) - child0) * 1000.0 / seconds;

    // 2. Seeks: inside the file on screen, and to another minute as the
    // controller opens one (stop, init_displayer, set_read_timestamp).
    {
        Rig rig(view_size);
        rig.engine.init_displayer(QFileInfo(day.first().seek), "1", videos_of(day));
        std::vector<double> same, other;
        QRandomGenerator random(7);
        int current = 0;
        for (int i = 0; i < seeks; ++i) {
            const bool switch_file = files > 1 && i % 2 == 1;
            if (switch_file)
                current = (current + 1 + int(random.bounded(files - 1))) % files;
            const int second = int(random.bounded(seconds));
            const QString t = QDateTime(QDate(2024, 1, 5), QTime(10, 15 + current, second)).toString("yyyyMMddHHmmss");
            const int before = rig.shown;
            const qint64 t0 = now_us();
            if (switch_file) {
                rig.engine.stop();
                rig.engine.init_displayer(QFileInfo(day.at(current).seek), "1", videos_of(day));
            }
            rig.engine.set_read_timestamp(t);
            if (rig.shown == before + 1)
                (switch_file ? other : same).push_back(double(rig.last_emit_us - t0) / 1000.0);
            QCoreApplication::processEvents();
        }
        std::printf("\nkey frame decode + BGRA (VideoDecoder, fresh): p50 %.2f ms; ffmpeg -threads 1 decode of one"
                    " key-frame interval (25 frames): %.2f ms CPU\n",
                    key, gop_ms);
        std::printf("seek, same file:     n=%zu p50 %.2f ms p99 %.2f ms (target: 2 key frames + 20 = %.2f ms)\n", same.size(),
                    percentile(same, 50), percentile(same, 99), 2 * key + 20);
        std::printf("seek, other minute:  n=%zu p50 %.2f ms p99 %.2f ms\n", other.size(), percentile(other, 50),
                    percentile(other, 99));
    }

    // 3. Backward steps from the end of the last file down.
    {
        Rig rig(view_size);
        rig.engine.init_displayer(QFileInfo(day.last().seek), "1", videos_of(day));
        rig.engine.set_read_timestamp(
            QDateTime(QDate(2024, 1, 5), QTime(10, 15 + files - 1, seconds - 1)).toString("yyyyMMddHHmmss"));
        for (int i = 0; i < 24; ++i)
            rig.engine.read_and_display_next_frame(true);
        QCoreApplication::processEvents();
        std::vector<double> back;
        for (int i = 0; i < steps; ++i) {
            const int before = rig.shown;
            const qint64 t0 = now_us();
            rig.engine.read_and_display_previous_frame(true);
            if (rig.shown == before + 1)
                back.push_back(double(rig.last_emit_us - t0) / 1000.0);
            QCoreApplication::processEvents();
        }
        std::printf("backward step:       n=%zu p50 %.2f ms p99 %.2f ms (target: 1.15 x %.2f = %.2f ms)\n", back.size(),
                    percentile(back, 50), percentile(back, 99), gop_ms, 1.15 * gop_ms);
    }
    return 0;
}
