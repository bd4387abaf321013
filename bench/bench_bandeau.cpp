// The camera banner with 32 live tiles of 720p 25 fps H.264, against 32
// single-threaded ffmpeg decodes of the same bytes scaled to 160x160 BGRA,
// run right after in the same process. Run under a real X server (see
// bench/README.md for the command).
#include "BenchTools.h"
#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/MediaMaker.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"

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

qint64 status_kb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return 0;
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

// n paced ffmpeg decodes of the file for the given seconds: CPU s per frame.
double reference(int n, const QString& file, int seconds)
{
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                           QStringLiteral("-re"), QStringLiteral("-stream_loop"), QStringLiteral("-1"),
                           QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-framerate"),
                           QStringLiteral("25"), QStringLiteral("-i"), file, QStringLiteral("-t"),
                           QString::number(seconds), QStringLiteral("-filter_threads"), QStringLiteral("1"),
                           QStringLiteral("-vf"), QStringLiteral("scale=160:160:flags=bilinear,format=bgra"),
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

    std::vector<int> painted0;
    std::vector<int> handed0;
    for (auto& c : counters) {
        painted0.push_back(c->painted);
        handed0.push_back(c->view->get_released_buffers());
    }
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
    counters.clear();
    banner.reset();
    spin(1000);  // the readers and display threads end
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int tiles = 32;
    int seconds = 20;
    int warmup = 6;
    int repeat = 3;
    int aspect = 0;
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
    }
    const int cols = std::min(tiles, 8);
    const int rows = (tiles + cols - 1) / cols;

    MediaSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = 250;
    spec.source = QStringLiteral("testsrc2");
    const QList<AccessUnit> units = MediaMaker::access_units(spec);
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
        std::printf("media: 1280x720 H.264 testsrc2, %lld access units, %.2f Mbit/s\n", qlonglong(units.size()),
                    bytes * 8.0 / (units.size() / 25.0) / 1e6);
    }

    FakePlatform platform(kSession);
    QList<PlatformCamera> cameras;
    for (int i = 1; i <= tiles; ++i) {
        PlatformCamera c;
        c.id = i;
        c.name = QStringLiteral("Caméra %1").arg(i);
        c.codec_size = QStringLiteral("1280x720");
        c.media = spec;
        cameras << c;
    }
    platform.set_cameras(cameras);
    if (!platform.start())
        return 1;
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    const QString scope = platform.base() + QStringLiteral("-op");
    QList<int> ids;
    for (int i = 1; i <= tiles; ++i)
        ids << i;
    FakePlatform::store_layout(scope, rows, cols, ids);
    Settings{QString()}.set_bandeau_aspect(scope, aspect);

    std::printf("%d tiles in a %dx%d banner window, buffer 500 ms, %s, %d s after %d s warm-up, %d cores, %d runs\n",
                tiles, rows, cols, aspect ? "ratio kept" : "stretched", seconds, warmup, QThread::idealThreadCount(),
                repeat);
    std::printf("  run  frames/tile/s min  med  painted/s min  tiles ms/frame (readers+display+gui)  "
                "ffmpeg ms/frame  ratio  peak MB/tile\n");
    std::vector<double> ratios;
    std::vector<double> ours;
    std::vector<double> refs;
    double min_rate = 1e9;
    double peak_per_tile = 0;
    for (int run = 1; run <= repeat; ++run) {
        const RunResult r = measure(platform, tiles, seconds, warmup);
        const double ref = reference(tiles, file, seconds);
        ratios.push_back(r.cpu_per_frame / ref);
        ours.push_back(r.cpu_per_frame);
        refs.push_back(ref);
        min_rate = std::min(min_rate, r.min_rate);
        peak_per_tile = std::max(peak_per_tile, r.peak_mb / tiles);
        std::printf("  %3d  %15.2f %5.2f  %12.2f  %8.3f (%.3f+%.3f+%.3f)  %20.3f  %5.2f  %12.1f   views %dx%d\n", run,
                    r.min_rate, r.median_rate, r.min_painted, 1000 * r.cpu_per_frame, 1000 * r.readers,
                    1000 * r.display, 1000 * r.gui, 1000 * ref, r.cpu_per_frame / ref, r.peak_mb / tiles,
                    r.view.width(), r.view.height());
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
