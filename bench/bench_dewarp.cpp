// Fisheye dewarp of the video view: per frame on the GUI thread, the time to
// take the picture on screen, convert it to BGRA and render the strip, for a
// live 1920 x 1920 fisheye stream at 25 fps; against the ffmpeg command's
// v360 (nearest) with its BGRA conversion, run in the same process.
// Run through tests/support/run_test.sh.
#include "BenchStats.h"
#include "BenchTools.h"
#include "support/FixtureServer.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A view that notes, for each new picture it paints, its dewarp time; when
// steering, each paint turns the strip a little, as a drag does.
class TimedCanvas : public Canvas
{
public:
    std::vector<double> dewarp_ms;
    int painted = 0;
    int first_id = -1;
    int last_id = -1;
    bool recording = false;
    bool steering = false;

    void start_recording(bool steer)
    {
        dewarp_ms.clear();
        painted = 0;
        first_id = -1;
        steering = steer;
        recording = true;
    }
    // Pictures that came through the frame path but were never painted.
    int missed() const { return first_id < 0 ? 0 : (last_id - first_id + 1) - painted; }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        Canvas::paintEvent(e);
        if (!recording || get_last_frame_id() == last_id)
            return;
        last_id = get_last_frame_id();
        if (first_id < 0)
            first_id = last_id;
        ++painted;
        dewarp_ms.push_back(get_last_dewarp_ns() / 1e6);
        if (steering)
            set_dewarp_start(get_dewarp_start() + 0.5f);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int side = 1920;
    int seconds = 20;
    int view_side = 960;
    int repeat = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--side"))
            side = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--view"))
            view_side = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = args[i + 1].toInt();
    }

    MediaRecipe recipe;
    recipe.width = 2 * side;
    recipe.height = side;
    recipe.frames = 50;
    recipe.source = QStringLiteral("testsrc2");
    recipe.extra = {QStringLiteral("-vf"), QStringLiteral("v360=input=e:output=fisheye:w=%1:h=%1").arg(side)};
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    if (units.isEmpty())
        return 1;

    // The reference reads the same pictures raw, so that neither side decodes.
    QTemporaryDir dir;
    const QString h264 = dir.filePath(QStringLiteral("fisheye.h264"));
    const QString yuv = dir.filePath(QStringLiteral("fisheye.yuv"));
    {
        QFile f(h264);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (const AccessUnit& u : units)
            f.write(u.bytes);
    }
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-i"), h264,
                                 QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p"), yuv}))
        return 1;
    const QString size = QStringLiteral("%1x%1").arg(side);
    const QStringList reference{QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-filter_threads"),
                                QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-s"), size,
                                QStringLiteral("-i"), yuv, QStringLiteral("-vf"),
                                QStringLiteral("v360=input=fisheye:output=flat:interp=near:w=%1:h=%1,format=bgra")
                                    .arg(side),
                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};

    std::printf("media: %dx%d fisheye H.264 (testsrc2 through v360), 25 fps, %d s per run, view %dx%d\n", side, side,
                seconds, view_side, view_side);
    std::printf("reference: ffmpeg -threads 1 -f rawvideo (yuv420p) -vf v360=input=fisheye:output=flat:interp=near,"
                "format=bgra -f null, %lld frames\n\n",
                static_cast<long long>(units.size()));
    std::printf("  run  view      painted  missed  dewarp p50 ms  p99 ms  mean ms  ffmpeg ms/frame  ratio p50  "
                "ratio p99  GUI thread CPU ms/frame\n");

    for (int run = 1; run <= repeat; ++run) {
        MultipartProducer::Options o;
        o.units = units;
        MultipartProducer producer(o);
        FixtureServer server;
        server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer.reply(),
                     FixtureServer::Match::Prefix);
        if (!server.start())
            return 1;
        auto* view = new TimedCanvas();
        view->set_codec(QStringLiteral("libx264"));
        view->set_dewarp360_enable(true);
        view->set_unwrapped(true);
        view->set_dewarp_start(30);
        view->set_dewarp_translate(20);
        view->resize(view_side, view_side);
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=1"));
        view->show();
        view->setStream_start(true);
        bench_tools::run_loop(3000);  // connected, first key frame, geometry computed

        struct Phase {
            std::vector<double> times;
            int painted;
            int missed;
            double gui_ms;
        };
        std::vector<Phase> phases;
        for (bool steer : {false, true}) {
            const double gui0 = thread_cpu_seconds();
            view->start_recording(steer);
            // Without spinning, so that the GUI thread's CPU time is the view's own.
            bench_tools::run_loop(seconds * 1000);
            view->recording = false;
            const double gui = thread_cpu_seconds() - gui0;
            phases.push_back({view->dewarp_ms, view->painted, view->missed(),
                              gui * 1000.0 / std::max(1, view->painted)});
        }
        delete view;
        QCoreApplication::sendPostedEvents();
        server.stop();

        const double cpu0 = bench_tools::children_cpu();
        if (!MediaMaker::run_ffmpeg(reference))
            return 1;
        const double ffmpeg_ms = (bench_tools::children_cpu() - cpu0) * 1000.0 / double(units.size());

        for (size_t i = 0; i < phases.size(); ++i) {
            const Phase& ph = phases[i];
            const double p50 = percentile(ph.times, 50);
            const double p99 = percentile(ph.times, 99);
            const double mean =
                ph.times.empty() ? 0 : std::accumulate(ph.times.begin(), ph.times.end(), 0.0) / double(ph.times.size());
            std::printf("%5d  %-8s  %7d  %6d  %13.2f  %6.2f  %7.2f  %15.2f  %9.3f  %9.3f  %8.2f\n", run,
                        i == 0 ? "still" : "steered", ph.painted, ph.missed, p50, p99, mean, ffmpeg_ms,
                        p50 / ffmpeg_ms, p99 / ffmpeg_ms, ph.gui_ms);
        }
        std::fflush(stdout);
    }
    return 0;
}
