// The camera banner with 32 live tiles of 25 fps H.264 (720p, or any size),
// against 32 single-threaded ffmpeg decodes of the same bytes scaled to the
// tiles' picture size in BGRA, run right after in the same process. Run
// under a real X server (see bench/README.md for the command).
#include "BenchTools.h"
#include "PaintTimes.h"
#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/MediaMaker.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"
#include "video/TileBorder.h"
#include "video/ZeScaler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
using bench_tools::load_average;

const QString kSession = QStringLiteral("Bh6Nc30VwE7qLs82");

struct TileCpu {
    double readers = 0;
    double display = 0;
    double gui = 0;
    double total() const { return readers + display + gui; }
};

TileCpu tile_threads_cpu()
{
    TileCpu total;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        const QByteArray name = stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1);
        if (name == "FixtureServer")
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        const double s =
            double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
        if (name == "ZeStreamParser")
            total.readers += s;
        else if (name.startsWith("new_display_thr"))
            total.display += s;
        else
            total.gui += s;  // the GUI thread, Qt's pool and the rest of the process
    }
    return total;
}

// Counts the pictures each view paints (a paint showing a newer frame).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(Canvas* v) : view(v) { view->installEventFilter(this); }
    Canvas* view;
    int painted = 0;
    int last_id = -1;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && view->get_last_frame_id() != last_id) {
            last_id = view->get_last_frame_id();
            ++painted;
        }
        return false;
    }
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// n paced ffmpeg decodes of the file for the given seconds, scaled to the
// picture as the tiles' scaler makes it: CPU s per frame.
double reference(int n, const QString& file, int seconds, QSize picture)
{
    const ZeScaler::ViewRequest wanted =
        ZeScaler::view_request(picture.width(), picture.height(), picture.width(), picture.height(), 0, -1);
    const QString scale = QStringLiteral("scale=%1:%2:flags=%3,format=bgra")
                              .arg(picture.width())
                              .arg(picture.height())
                              .arg(wanted.flags == SWS_BILINEAR ? QStringLiteral("bilinear") : QStringLiteral("spline"));
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                           QStringLiteral("-re"),
                           QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-framerate"),
                           QStringLiteral("25"), QStringLiteral("-i"), file, QStringLiteral("-t"),
                           QString::number(seconds), QStringLiteral("-filter_threads"), QStringLiteral("1"),
                           QStringLiteral("-vf"), scale,
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    return bench_tools::run_side_by_side(n, QStringLiteral("ffmpeg"), args) / (double(n) * seconds * 25);
}

struct RunResult {
    double min_rate = 0;
    double median_rate = 0;
    double min_painted = 0;
    double cpu_per_frame = 0;  // s, tile threads
    double readers = 0;
    double display = 0;
    double gui = 0;
    double peak_mb = 0;  // above the level before the banner
    QSize view;
    QSize picture;  // the size the tiles' pictures come at
    QString load;
    double view_paint_us = 0;    // GUI thread CPU per paint of a view
    double border_paint_us = 0;  // and of a tile's border over it
};

// One banner of the platform's tiles: its rates and costs over `seconds`.
RunResult measure(FakePlatform& platform, int tiles, int seconds, int warmup)
{
    RunResult r;
    const qint64 base_kb = status_kb("VmRSS:");
    auto banner = std::make_unique<Bandeau_display>(kSession, QStringLiteral("op"), platform.base(), nullptr);
    QElapsedTimer start;
    start.start();
    while (!banner->is_open() && start.elapsed() < 30000)
        spin(50);
    if (!banner->is_open() || banner->get_tile_views().size() != tiles)
        qFatal("the banner did not open with its tiles");
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (Canvas* v : banner->get_tile_views())
        counters.push_back(std::make_unique<PaintCounter>(v));
    spin(warmup * 1000);
    r.view = banner->get_tile_views().first()->size();
    r.picture = banner->get_tile_views().first()->current_picture().size();
    const QString load_before = load_average();

    std::vector<int> painted0;
    std::vector<int> handed0;
    for (auto& c : counters) {
        painted0.push_back(c->painted);
        handed0.push_back(c->view->get_released_buffers());
    }
    auto* app = static_cast<PaintTimedApplication*>(QCoreApplication::instance());
    app->reset();
    const TileCpu cpu0 = tile_threads_cpu();
    qint64 peak_kb = status_kb("VmRSS:");
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < seconds * 1000) {
        spin(250);
        peak_kb = std::max(peak_kb, status_kb("VmRSS:"));
    }
    const double elapsed = wall.elapsed() / 1000.0;
    const TileCpu cpu1 = tile_threads_cpu();
    r.view_paint_us = app->paints[0].us_each();
    r.border_paint_us = app->paints[1].us_each();
    std::vector<double> rates;
    std::vector<double> painted;
    double frames = 0;
    for (size_t i = 0; i < counters.size(); ++i) {
        painted.push_back((counters[i]->painted - painted0[i]) / elapsed);
        const int handed = counters[i]->view->get_released_buffers() - handed0[i];
        rates.push_back(handed / elapsed);
        frames += handed;
    }
    std::sort(rates.begin(), rates.end());
    std::sort(painted.begin(), painted.end());
    r.min_rate = rates.front();
    r.median_rate = rates[rates.size() / 2];
    r.min_painted = painted.front();
    frames = std::max(1.0, frames);
    r.cpu_per_frame = (cpu1.total() - cpu0.total()) / frames;
    r.readers = (cpu1.readers - cpu0.readers) / frames;
    r.display = (cpu1.display - cpu0.display) / frames;
    r.gui = (cpu1.gui - cpu0.gui) / frames;
    r.peak_mb = (peak_kb - base_kb) / 1024.0;
    r.load = load_before + QLatin1Char('-') + load_average();
    counters.clear();
    banner.reset();
    spin(1000);  // the readers and display threads end
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    PaintTimedApplication app(argc, argv);
    app.kind_of = [](QObject* o) { return qobject_cast<Canvas*>(o) ? 0 : qobject_cast<TileBorder*>(o) ? 1 : -1; };
    int tiles = 32;
    int seconds = 20;
    int warmup = 6;
    int repeat = 3;
    int aspect = 0;
    QSize source(1280, 720);
    QSize view;  // empty: the window's default size
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--tiles"))
            tiles = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--warmup"))
            warmup = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--aspect"))
            aspect = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--source"))
            source = QSize(args[i + 1].section('x', 0, 0).toInt(), args[i + 1].section('x', 1, 1).toInt());
        else if (args[i] == QLatin1String("--view"))
            view = QSize(args[i + 1].section('x', 0, 0).toInt(), args[i + 1].section('x', 1, 1).toInt());
    }
    const int cols = std::min(tiles, 8);
    const int rows = (tiles + cols - 1) / cols;

    const MediaRecipe recipe = bench_tools::test_picture(source);
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    if (units.isEmpty())
        return 1;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cam.h264"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        qint64 bytes = 0;
        for (const AccessUnit& u : units)
            bytes += out.write(u.bytes);
        std::printf("media: %dx%d H.264 testsrc2, %lld access units, %.2f Mbit/s\n", source.width(), source.height(),
                    qlonglong(units.size()), bytes * 8.0 / (units.size() / 25.0) / 1e6);
        // The references read the stream for the whole run: ffmpeg cannot
        // loop a raw H.264 input ("Seek to start failed"), so the file holds
        // the stream again and again, as the cameras loop it.
        for (qint64 frames = units.size(); frames < qint64(seconds + 1) * 25; frames += units.size())
            for (const AccessUnit& u : units)
                out.write(u.bytes);
    }

    FakePlatform platform(kSession);
    platform.set_cameras(PlatformCamera::numbered(tiles, source, recipe));
    if (!platform.start())
        return 1;
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    const QString scope = platform.base() + QStringLiteral("-op");
    QList<int> ids;
    for (int i = 1; i <= tiles; ++i)
        ids << i;
    FakePlatform::store_layout(scope, rows, cols, ids);
    Settings{QString()}.set_bandeau_aspect(scope, aspect);
    if (!view.isEmpty()) {
        // The default window (cols x 170 + 14 by rows x 170 + 46) gives views
        // of 156 x 157; each view more takes as many pixels more.
        const int w = cols * 170 + 14 + cols * (view.width() - 156);
        const int h = rows * 170 + 46 + rows * (view.height() - 157);
        Settings{QString()}.set_bandeau_geometry(scope, 0, 0, w, h);
    }

    std::printf("%d tiles in a %dx%d banner window, buffer 500 ms, %s, %d s after %d s warm-up, %d cores, %d runs\n",
                tiles, rows, cols, aspect ? "ratio kept" : "stretched", seconds, warmup, QThread::idealThreadCount(),
                repeat);
    std::printf("  run  frames/tile/s min  med  painted/s min  tiles ms/frame (readers+display+gui)  "
                "ffmpeg ms/frame  ratio  peak MB/tile  paint us view/border  view, picture  load\n");
    std::fflush(stdout);
    std::vector<double> ratios;
    std::vector<double> ours;
    std::vector<double> refs;
    double min_rate = 1e9;
    double peak_per_tile = 0;
    for (int run = 1; run <= repeat; ++run) {
        const RunResult r = measure(platform, tiles, seconds, warmup);
        const double ref = reference(tiles, file, seconds, r.picture);
        ratios.push_back(r.cpu_per_frame / ref);
        ours.push_back(r.cpu_per_frame);
        refs.push_back(ref);
        min_rate = std::min(min_rate, r.min_rate);
        peak_per_tile = std::max(peak_per_tile, r.peak_mb / tiles);
        std::printf("  %3d  %15.2f %5.2f  %12.2f  %8.3f (%.3f+%.3f+%.3f)  %20.3f  %5.2f  %12.1f  %10.1f/%.1f  "
                    "%dx%d, %dx%d  %s, %s\n",
                    run, r.min_rate, r.median_rate, r.min_painted, 1000 * r.cpu_per_frame, 1000 * r.readers,
                    1000 * r.display, 1000 * r.gui, 1000 * ref, r.cpu_per_frame / ref, r.peak_mb / tiles,
                    r.view_paint_us, r.border_paint_us,
                    r.view.width(), r.view.height(), r.picture.width(), r.picture.height(), qPrintable(r.load),
                    qPrintable(load_average()));
        std::fflush(stdout);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  median: tiles %.3f ms/frame, ffmpeg %.3f ms/frame, ratio %.2f [%.2f-%.2f]; slowest tile %.2f "
                "frames/s; peak %.1f MB per tile\n",
                1000 * median(ours), 1000 * median(refs), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                min_rate, peak_per_tile);
    std::fflush(stdout);
    platform.server().stop();
    return 0;
}
