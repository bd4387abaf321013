// Video view benchmarks: latency from a part's last byte to the paint of its
// picture, and a wall of 16 views. Run through tests/support/run_test.sh.
#include "BenchStats.h"
#include "BenchTools.h"
#include "support/FixtureServer.h"
#include "support/MediaMaker.h"
#include "support/MultipartStream.h"
#include "video/Canvas.h"
#include "video/VideoDecoder.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
using bench_tools::now_us;
constexpr qint64 kStartMs = 1704067200000;  // 2024-01-01 00:00:00.000 UTC, the first part's time
const QString kShownFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// One camera: parts served at 25 fps, the time each part's last byte was
// handed to the socket recorded by its index.
struct Camera {
    QList<AccessUnit> units;
    double fps = 25.0;
    int parts = 0;
    std::mutex mutex;
    std::vector<qint64> sent_us;

    FixtureReply reply()
    {
        return FixtureReply::streaming(
            [this](StreamWriter& w) {
                QElapsedTimer pace;
                pace.start();
                for (int n = 0; n < parts; ++n) {
                    const qint64 due_ms = qint64(n * 1000.0 / fps);
                    const qint64 wait = due_ms - pace.elapsed();
                    if (wait > 0 && !w.sleep_ms(int(wait)))
                        return;
                    const AccessUnit& unit = units[n % units.size()];
                    const QByteArray bytes =
                        MultipartStream::frame("h264", unit, kStartMs + qint64(n * 1000.0 / fps), fps).encode();
                    if (!w.write(bytes))
                        return;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (size_t(n) < sent_us.size())
                        sent_us[size_t(n)] = now_us();
                }
                w.sleep_ms(60000);
            },
            "multipart/x-mixed-replace; boundary=myboundary");
    }
};

// A view that notes when each picture was first painted.
class TimedCanvas : public Canvas
{
public:
    std::vector<qint64> painted_us;
    int distinct_paints = 0;
    int last_index = -1;
    int unmatched = 0;

    explicit TimedCanvas(int parts, QWidget* parent = nullptr) : Canvas(parent), painted_us(size_t(parts), -1) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        Canvas::paintEvent(e);
        const QDateTime shown = QDateTime::fromString(get_timestamp(), kShownFormat);
        if (!shown.isValid())
            return;
        QDateTime utc = shown;
        utc.setTimeZone(QTimeZone::utc());
        const qint64 offset = utc.toMSecsSinceEpoch() - kStartMs;
        const int n = int(std::llround(offset / 40.0));
        if (n < 0 || size_t(n) >= painted_us.size()) {
            ++unmatched;
            return;
        }
        if (n != last_index) {
            last_index = n;
            ++distinct_paints;
        }
        if (painted_us[size_t(n)] < 0)
            painted_us[size_t(n)] = now_us();
    }
};

void start_view(Canvas* view, quint16 port, int buffer_ms, int id)
{
    view->set_codec(QStringLiteral("libx264"));
    view->set_buffer_ms(buffer_ms);
    view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(port),
                           QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=%1").arg(id));
    view->setStream_start(true);
}

void wait_ms(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QList<AccessUnit> media(int w, int h, int frames)
{
    MediaRecipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.frames = frames;
    recipe.fps = 25;
    recipe.source = QStringLiteral("testsrc2");
    recipe.gop = 50;
    return MediaMaker::access_units(recipe);
}

// Median and p99 decode time of the units, single-threaded like the reader.
std::pair<double, double> decode_ms(const QList<AccessUnit>& units, int count)
{
    VideoDecoder decoder;
    decoder.open_decoder("libx264");
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const AccessUnit& u = units[i % units.size()];
        const qint64 t0 = now_us();
        decoder.decode_frame(reinterpret_cast<const uint8_t*>(u.bytes.constData()), int(u.bytes.size()), false);
        times.push_back((now_us() - t0) / 1000.0);
    }
    return {percentile(times, 50), percentile(times, 99)};
}

int run_latency(int parts, const QList<int>& buffers, int width, int height)
{
    const QList<AccessUnit> units = media(width, height, 250);
    if (units.isEmpty())
        return 1;
    const auto [dec50, dec99] = decode_ms(units, parts);
    std::printf("media: %dx%d H.264 testsrc2, 25 fps, %d parts per run, view 640x360\n", width, height, parts);
    std::printf("decode alone (single thread): p50 %.2f ms, p99 %.2f ms\n\n", dec50, dec99);
    std::printf("  buffer ms   painted  p50 ms   p99 ms   max ms  p99 - decode p99\n");
    for (int buffer : buffers) {
        Camera cam;
        cam.units = units;
        cam.parts = parts;
        cam.sent_us.assign(size_t(parts), -1);
        FixtureServer server;
        server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), cam.reply(),
                     FixtureServer::Match::Prefix);
        if (!server.start())
            return 1;
        auto* view = new TimedCanvas(parts);
        view->resize(640, 360);
        view->show();
        start_view(view, server.port(), buffer, 1);
        wait_ms(int(parts * 40) + 3000 + buffer);
        std::vector<double> lat;
        {
            std::lock_guard<std::mutex> lock(cam.mutex);
            // The first second (connection, first key frame) is left out.
            for (int n = 25; n < parts; ++n)
                if (cam.sent_us[size_t(n)] > 0 && view->painted_us[size_t(n)] > 0)
                    lat.push_back((view->painted_us[size_t(n)] - cam.sent_us[size_t(n)]) / 1000.0);
        }
        const double p99 = percentile(lat, 99);
        std::printf("  %9d  %5zu/%d  %7.2f  %7.2f  %7.2f  %+8.2f\n", buffer, lat.size(), parts - 25,
                    percentile(lat, 50), p99, percentile(lat, 100), p99 - dec99);
        std::fflush(stdout);
        delete view;
        QCoreApplication::sendPostedEvents();
        wait_ms(300);
        server.stop();
    }
    return 0;
}

int run_wall(int views, int seconds, int buffer)
{
    const QList<AccessUnit> units = media(640, 360, 250);
    if (units.isEmpty())
        return 1;
    const int parts = (seconds + 8) * 25;
    std::vector<std::unique_ptr<Camera>> cams;
    FixtureServer server;
    for (int i = 0; i < views; ++i) {
        cams.push_back(std::make_unique<Camera>());
        cams.back()->units = units;
        cams.back()->parts = parts;
        cams.back()->sent_us.assign(size_t(parts), -1);
        server.route(QStringLiteral("GET"), QStringLiteral("/cam%1").arg(i), cams.back()->reply(),
                     FixtureServer::Match::Prefix);
    }
    if (!server.start())
        return 1;
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    std::vector<TimedCanvas*> tiles;
    const int cols = int(std::ceil(std::sqrt(double(views))));
    for (int i = 0; i < views; ++i) {
        auto* v = new TimedCanvas(parts, &window);
        v->setMinimumSize(320, 180);
        grid->addWidget(v, i / cols, i % cols);
        tiles.push_back(v);
    }
    window.resize(320 * cols, 180 * ((views + cols - 1) / cols));
    window.show();
    for (int i = 0; i < views; ++i) {
        tiles[size_t(i)]->set_codec(QStringLiteral("libx264"));
        tiles[size_t(i)]->set_buffer_ms(buffer);
        tiles[size_t(i)]->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                           QString::number(server.port()), QStringLiteral("-1"),
                                           QStringLiteral("/cam%1?zemultipart=1&id=%1").arg(i));
        tiles[size_t(i)]->setStream_start(true);
    }
    wait_ms(4000 + buffer);  // connected, first key frame, buffer filled
    std::vector<int> before;
    for (TimedCanvas* t : tiles)
        before.push_back(t->distinct_paints);
    const double cpu0 = bench_tools::cpu_seconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    wait_ms(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = bench_tools::cpu_seconds(RUSAGE_SELF) - cpu0;
    std::vector<double> rates;
    for (size_t i = 0; i < tiles.size(); ++i)
        rates.push_back((tiles[i]->distinct_paints - before[i]) / elapsed);
    std::printf("%d views of 640x360 H.264 25 fps in one %dx%d window (tiles 320x180), buffer %d ms, %d s\n",
                views, window.width(), window.height(), buffer, seconds);
    std::printf("  pictures painted per second per view: min %.2f, median %.2f, max %.2f\n",
                *std::min_element(rates.begin(), rates.end()), percentile(rates, 50),
                *std::max_element(rates.begin(), rates.end()));
    std::printf("  process CPU: %.1f %% of one core (%.2f ms per painted picture)\n", 100.0 * cpu / elapsed,
                1000.0 * cpu / std::max(1.0, std::accumulate(rates.begin(), rates.end(), 0.0) * elapsed));
    std::fflush(stdout);
    for (TimedCanvas* t : tiles)
        delete t;
    QCoreApplication::sendPostedEvents();
    wait_ms(300);
    server.stop();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString mode = QStringLiteral("latency");
    int parts = 2500;
    int views = 16;
    int seconds = 20;
    int buffer = 500;
    int size_w = 1280, size_h = 720;
    QList<int> buffers{0, 500};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--mode"))
            mode = v;
        else if (k == QLatin1String("--parts"))
            parts = v.toInt();
        else if (k == QLatin1String("--views"))
            views = v.toInt();
        else if (k == QLatin1String("--seconds"))
            seconds = v.toInt();
        else if (k == QLatin1String("--buffer"))
            buffer = v.toInt();
        else if (k == QLatin1String("--buffers")) {
            buffers.clear();
            for (const QString& b : v.split(QLatin1Char(',')))
                buffers << b.toInt();
        } else if (k == QLatin1String("--size")) {
            size_w = v.section(QLatin1Char('x'), 0, 0).toInt();
            size_h = v.section(QLatin1Char('x'), 1, 1).toInt();
        }
    }
    if (mode == QLatin1String("wall"))
        return run_wall(views, seconds, buffer);
    return run_latency(parts, buffers, size_w, size_h);
}
