// The recorded-video engine on 1080p H.264 minute files: CPU per picture
// shown at 1x into real views of three sizes against the ffmpeg command
// decoding and scaling to that size, -1x over two minute files, and the
// latency of seeks and backward steps. Run by hand; see bench/README.md.
#include "BenchStats.h"
#include "BenchTools.h"
#include "PaintTimes.h"
#include "player/ZeStreamReadAndControl.h"
#include "support/MediaMaker.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"
#include "video/VideoDecoder.h"
#include "video/ZeScaler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
using bench_tools::now_us;
using bench_tools::load_average;
using bench_tools::cpu_seconds;
using bench_tools::run_loop;
using bench_tools::wait_until;

// The engine feeding a real view, wired as the player host wires them.
struct Rig {
    Canvas view;
    ZeStreamReadAndControl engine;
    int shown = 0;
    int painted = 0;
    QString last_painted;
    qint64 last_emit_us = 0;
    QString first_stamp;  // of the first and last pictures shown
    QString last_stamp;
    int distinct = 0;          // pictures of another frame than the one before
    qint64 longest_gap_us = 0;

    explicit Rig(QSize view_size)
    {
        view.set_player_mode();
        view.set_aspect_ratio(true);
        view.resize(view_size);
        view.setStream_start(true);
        QObject::connect(&engine, &ZeStreamReadAndControl::set_display_frame, &view, &Canvas::displayFrame,
                         Qt::QueuedConnection);
        QObject::connect(&engine, &ZeStreamReadAndControl::release_display_buf, &view, &Canvas::onReleaseDisplayBuf,
                         Qt::QueuedConnection);
        QObject::connect(&engine, &ZeStreamReadAndControl::set_codec_size, &view, &Canvas::set_source_size,
                         Qt::QueuedConnection);
        QObject::connect(&view, &Canvas::picture_size_wanted, &engine, &ZeStreamReadAndControl::set_display_size);
        QObject::connect(&engine, &ZeStreamReadAndControl::set_display_frame, &view,
                         [this](uint8_t*, int, int, int, QString stamp) {
                             ++shown;
                             const qint64 now = now_us();
                             if (last_emit_us > 0)
                                 longest_gap_us = qMax(longest_gap_us, now - last_emit_us);
                             last_emit_us = now;
                             if (first_stamp.isEmpty())
                                 first_stamp = stamp;
                             if (stamp != last_stamp)
                                 ++distinct;
                             last_stamp = stamp;
                         });
        view.installEventFilter(&painter);
        painter.rig = this;
        QSignalSpy wanted(&view, &Canvas::picture_size_wanted);
        view.show();
        wait_until([&] { return !wanted.isEmpty(); }, 5000);
    }

    struct PaintCounter : QObject {
        Rig* rig = nullptr;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // A paint showing another picture than the last one painted.
            if (e->type() == QEvent::Paint && rig->view.get_timestamp() != rig->last_painted) {
                rig->last_painted = rig->view.get_timestamp();
                ++rig->painted;
            }
            return false;
        }
    } painter;

    // Waits for the next picture after a call, from the call to its hand-off.
    double latency_ms(const std::function<void()>& call)
    {
        const int before = shown;
        const qint64 t0 = now_us();
        call();
        if (!wait_until([&] { return shown > before; }, 10000))
            return -1;
        return double(last_emit_us - t0) / 1000.0;
    }
};

QList<QFileInfo> videos_of(const QList<RecordedMinute>& day)
{
    QList<QFileInfo> list;
    for (const RecordedMinute& m : day)
        list.append(QFileInfo(m.video));
    return list;
}

QList<RecordedMinute> make_day(RecordingTree& tree, int camera, int files, int seconds, int gop, QSize size)
{
    QList<RecordedMinute> day;
    for (int f = 0; f < files; ++f) {
        MinuteRecipe s;
        s.camera = camera;
        s.start = QDateTime(QDate(2024, 1, 5), QTime(10, 15 + f, 0));
        s.media.width = size.width();
        s.media.height = size.height();
        s.media.frames = seconds * 25;
        s.media.gop = gop;
        s.media.source = QStringLiteral("testsrc2");
        s.number_frames = false;
        s.sound = false;
        day.append(tree.add_minute(s));
        if (day.last().frames() != seconds * 25)
            qFatal("ffmpeg made no pictures");
    }
    return day;
}

struct Play {
    int shown = 0;
    int painted = 0;
    int distinct = 0;
    double longest_gap_ms = 0;
    double pace = 0;           // pictures per second
    double recorded_pace = 0;  // recorded seconds per second
    double ms = 0;             // process CPU per picture
    double gui_ms = 0;         // GUI thread CPU per picture
    double paint_ms = 0;       // of which the view's paint, per paint
};

// Plays the day at rate from the start (forward) or from its last file's
// given second (backward) for the given seconds.
Play play(const QList<RecordedMinute>& day, QSize view, double rate, int seconds, int start_second)
{
    Rig rig(view);
    const RecordedMinute& first = rate > 0 ? day.first() : day.last();
    if (!rig.engine.init_displayer(QFileInfo(first.seek), "1", videos_of(day)))
        qFatal("init_displayer failed");
    if (rate < 0) {
        rig.engine.set_read_timestamp(QDateTime::fromMSecsSinceEpoch(first.time_ms(0) + start_second * 1000)
                                          .toString(QStringLiteral("yyyyMMddHHmmss")));
        wait_until([&] { return rig.engine.pictures_pending() == 0 && rig.shown > 0; }, 10000);
        run_loop(200);
    }
    const int shown0 = rig.shown;
    const int painted0 = rig.painted;
    rig.first_stamp.clear();
    rig.distinct = 0;
    rig.longest_gap_us = 0;
    rig.last_emit_us = 0;  // the gaps of the play, not the one since the seek
    auto* app = static_cast<PaintTimedApplication*>(QCoreApplication::instance());
    app->reset();
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const double gui0 = PaintTimedApplication::thread_cpu();
    QElapsedTimer wall;
    wall.start();
    rig.engine.change_rate(rate);
    run_loop(seconds * 1000);
    rig.engine.toggle_pause();
    Play p;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    p.shown = rig.shown - shown0;
    p.painted = rig.painted - painted0;
    p.distinct = rig.distinct;
    p.longest_gap_ms = double(rig.longest_gap_us) / 1000.0;
    p.ms = (cpu_seconds(RUSAGE_SELF) - cpu0) * 1000.0 / qMax(1, p.shown);
    p.gui_ms = (PaintTimedApplication::thread_cpu() - gui0) * 1000.0 / qMax(1, p.shown);
    p.paint_ms = app->paints[0].us_each() / 1000.0;
    p.pace = p.shown / elapsed;
    auto ms_of = [](const QString& stamp) {
        return QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
    };
    p.recorded_pace = double(qAbs(ms_of(rig.last_stamp) - ms_of(rig.first_stamp))) / 1000.0 / elapsed;
    wait_until([&] { return rig.engine.pictures_pending() == 0; }, 10000);
    QCoreApplication::sendPostedEvents();
    return p;
}

// ffmpeg decoding and scaling the file to the picture size at its pace.
double reference_ms(const QString& file, int frames, QSize picture)
{
    const ZeScaler::ViewRequest wanted =
        ZeScaler::view_request(1920, 1080, picture.width(), picture.height(), 0, SWS_SPLINE);
    const QString flags = wanted.flags == SWS_BILINEAR ? QStringLiteral("bilinear") : QStringLiteral("spline");
    const double child0 = cpu_seconds(RUSAGE_CHILDREN);
    MediaMaker::run_ffmpeg({"-threads", "1", "-re", "-f", "h264", "-framerate", "25", "-i", file, "-frames:v",
                            QString::number(frames), "-filter_threads", "1", "-vf",
                            QStringLiteral("scale=%1:%2:flags=%3,format=bgra").arg(picture.width()).arg(picture.height()).arg(flags),
                            "-f", "null", "-"},
                           nullptr, 600000);
    return (cpu_seconds(RUSAGE_CHILDREN) - child0) * 1000.0 / frames;
}

QSize parse_size(const QString& text)
{
    return QSize(text.section('x', 0, 0).toInt(), text.section('x', 1, 1).toInt());
}

std::pair<double, double> range_of(const std::vector<double>& v)
{
    return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}
} // namespace

int main(int argc, char** argv)
{
    PaintTimedApplication app(argc, argv);
    app.kind_of = [](QObject* o) { return qobject_cast<Canvas*>(o) ? 0 : -1; };
    const QStringList args = app.arguments();
    auto value = [&](const char* name, const QString& fallback) {
        const int at = int(args.indexOf(QLatin1String(name)));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int files = value("--files", "3").toInt();
    const int seconds = value("--seconds", "60").toInt();
    const int play_seconds = value("--play", "30").toInt();
    const int back_seconds = value("--back", "30").toInt();
    const int repeat = qMax(1, value("--repeat", "3").toInt());
    const int seeks = value("--seeks", "300").toInt();
    const int steps = value("--steps", "300").toInt();
    const QString parts = value("--parts", "forward,backward,seeks");
    QList<QSize> sizes;
    for (const QString& s : value("--sizes", "320x180,960x540,1920x1080").split(','))
        sizes.append(parse_size(s));
    const QSize back_view = parse_size(value("--view", "960x540"));
    // -1x starts this far into the second file, so that it crosses into the first.
    const int back_start = qBound(0, back_seconds - 10, 59);

    QTemporaryDir dir(test_tmp() + QStringLiteral("/bench-player-XXXXXX"));
    RecordingTree tree(dir.path());
    const QList<RecordedMinute> day = make_day(tree, 1, files, seconds, 25, QSize(1920, 1080));
    qint64 bytes = 0;
    for (const AccessUnit& u : day.first().units)
        bytes += u.bytes.size();
    std::printf("media: %d minute files of 1920x1080 H.264 testsrc2, %d frames each, %.2f Mbit/s, key frame every 25\n",
                files, seconds * 25, double(bytes) * 8.0 / seconds / 1e6);
    std::fflush(stdout);

    // 1. 1x into views of each size, against ffmpeg decoding and scaling to
    // the picture size, run right after at the same pace.
    if (parts.contains(QLatin1String("forward"))) {
        std::printf("\n1x, %d s a run, %d runs; CPU per picture of the whole process and of the GUI thread\n",
                    play_seconds, repeat);
        std::printf("  view        run  shown  painted  per s   ms/picture  GUI ms  paint ms  ffmpeg ms  ratio  load\n");
        std::fflush(stdout);
        for (const QSize view : sizes) {
            std::vector<double> ratios, gui;
            for (int run = 1; run <= repeat; ++run) {
                const QString load_before = load_average();
                const Play p = play(day, view, 1.0, play_seconds, 0);
                const QSize picture = ZeScaler::output_size(1920, 1080, view.width(), view.height(), true);
                const double ref = reference_ms(day.first().video, qMin(p.shown, seconds * 25), picture);
                ratios.push_back(p.ms / ref);
                gui.push_back(p.gui_ms);
                std::printf("  %-10s  %3d  %5d  %7d  %5.2f  %11.3f  %6.3f  %8.3f  %9.3f  %5.3f  %s-%s\n",
                            qPrintable(QStringLiteral("%1x%2").arg(view.width()).arg(view.height())), run, p.shown,
                            p.painted, p.pace, p.ms, p.gui_ms, p.paint_ms, ref, p.ms / ref, qPrintable(load_before),
                            qPrintable(load_average()));
                std::fflush(stdout);
            }
            const auto [lo, hi] = range_of(ratios);
            const auto [glo, ghi] = range_of(gui);
            std::printf("  %dx%d: ratio %.3f to %.3f, GUI thread %.3f to %.3f ms per picture\n", view.width(),
                        view.height(), lo, hi, glo, ghi);
        }
    }

    // 2. -1x over two minute files, a key frame every 1 s and every 2 s,
    // against 1x on the same files and view.
    if (parts.contains(QLatin1String("backward"))) {
        std::printf("\n-1x over two minute files into a %dx%d view, %d s a run from 10:16:%02d down, %d runs\n",
                    back_view.width(), back_view.height(), back_seconds, back_start, repeat);
        std::printf("  gop  run  shown  distinct  painted  longest gap ms  per s  recorded s/s  ms/picture  GUI ms  "
                    "1x ms/picture  ratio  load\n");
        std::fflush(stdout);
        for (const int gop : {25, 50}) {
            const QList<RecordedMinute> two = make_day(tree, 10 + gop, 2, 60, gop, QSize(1920, 1080));
            std::vector<double> ratios, paces;
            for (int run = 1; run <= repeat; ++run) {
                const QString load_before = load_average();
                const Play forward = play(two, back_view, 1.0, back_seconds, 0);
                const Play back = play(two, back_view, -1.0, back_seconds, back_start);
                ratios.push_back(back.ms / forward.ms);
                paces.push_back(back.pace);
                std::printf("  %3d  %3d  %5d  %8d  %7d  %14.1f  %5.2f  %12.3f  %10.3f  %6.3f  %13.3f  %5.3f  %s-%s\n",
                            gop, run, back.shown, back.distinct, back.painted, back.longest_gap_ms, back.pace,
                            back.recorded_pace, back.ms, back.gui_ms, forward.ms, back.ms / forward.ms,
                            qPrintable(load_before), qPrintable(load_average()));
                std::fflush(stdout);
            }
            const auto [lo, hi] = range_of(ratios);
            const auto [plo, phi] = range_of(paces);
            std::printf("  key frame every %d s: %.2f to %.2f pictures per s, CPU %.3f to %.3f x 1x\n", gop / 25, plo,
                        phi, lo, hi);
        }
    }

    if (!parts.contains(QLatin1String("seeks")))
        return 0;
    // One key-frame decode (with the BGRA conversion), and ffmpeg's decode of
    // one key-frame interval.
    std::vector<double> key_ms;
    for (int r = 0; r < 30; ++r) {
        VideoDecoder d;
        d.open_decoder("libx264");
        const QByteArray& k = day.first().units.at(25 * (r % seconds)).bytes;
        const qint64 t0 = now_us();
        d.decode_frame(reinterpret_cast<const uint8_t*>(k.constData()), int(k.size()), true);
        key_ms.push_back(double(now_us() - t0) / 1000.0);
    }
    const double key = percentile(key_ms, 50);
    const double child0 = cpu_seconds(RUSAGE_CHILDREN);
    MediaMaker::run_ffmpeg({"-threads", "1", "-f", "h264", "-i", day.first().video, "-f", "null", "-"}, nullptr, 600000);
    const double gop_ms = (cpu_seconds(RUSAGE_CHILDREN) - child0) * 1000.0 / seconds;

    // 3. Seeks: inside the file on screen, and to another minute as the
    // controller opens one (stop, init_displayer, set_read_timestamp), from
    // the call to the picture's hand-off.
    {
        Rig rig(back_view);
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
            const double ms = rig.latency_ms([&] {
                if (switch_file) {
                    rig.engine.stop();
                    rig.engine.init_displayer(QFileInfo(day.at(current).seek), "1", videos_of(day));
                }
                rig.engine.set_read_timestamp(t);
            });
            if (ms >= 0)
                (switch_file ? other : same).push_back(ms);
        }
        std::printf("\nkey frame decode + BGRA (VideoDecoder, fresh): p50 %.2f ms; ffmpeg -threads 1 decode of one"
                    " key-frame interval (25 frames): %.2f ms CPU\n",
                    key, gop_ms);
        std::printf("seek, same file:     n=%zu p50 %.2f ms p99 %.2f ms (target: 2 key frames + 20 = %.2f ms)\n",
                    same.size(), percentile(same, 50), percentile(same, 99), 2 * key + 20);
        std::printf("seek, other minute:  n=%zu p50 %.2f ms p99 %.2f ms\n", other.size(), percentile(other, 50),
                    percentile(other, 99));
    }

    // 4. Backward steps from the end of the last file down.
    {
        Rig rig(back_view);
        rig.engine.init_displayer(QFileInfo(day.last().seek), "1", videos_of(day));
        rig.latency_ms([&] {
            rig.engine.set_read_timestamp(
                QDateTime(QDate(2024, 1, 5), QTime(10, 15 + files - 1, seconds - 1)).toString("yyyyMMddHHmmss"));
        });
        for (int i = 0; i < 24; ++i)
            rig.latency_ms([&] { rig.engine.read_and_display_next_frame(true); });
        std::vector<double> back;
        for (int i = 0; i < steps; ++i) {
            const double ms = rig.latency_ms([&] { rig.engine.read_and_display_previous_frame(true); });
            if (ms >= 0)
                back.push_back(ms);
        }
        std::printf("backward step:       n=%zu p50 %.2f ms p99 %.2f ms (target: 1.15 x %.2f = %.2f ms)\n", back.size(),
                    percentile(back, 50), percentile(back, 99), gop_ms, 1.15 * gop_ms);
    }
    return 0;
}
