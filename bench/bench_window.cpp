// The player and the live views as a user runs them: the real main window,
// filling the screen of a real X server, started with the program's own
// renderer choice. Scene "player": the player tab plays a 1080p25 or a 720p25
// recording at 1x; scene "live": a server page opens 16 live video windows.
// CPU per picture of the whole process and of its threads (GUI, decoding,
// rasteriser) against ffmpeg decoding and scaling to the painted size, run
// side by side; pictures painted per second. Run by hand under xvfb-run (or
// with --screens, which runs itself under xvfb-run for each screen size);
// see bench/README.md.
#include "BenchTimes.h"
#include "BenchTools.h"
#include "ThreadCpu.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Startup.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "player/Centralwidget_viviviva.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeIndexManager.h"
#include "player/ZeStreamReadAndControl.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "resources/Resources.h"
#include "support/FakePlatform.h"
#include "support/MediaMaker.h"
#include "support/RecordingTree.h"
#include "support/ServerPage.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"
#include "video/ZeScaler.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlExpression>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
using bench_tools::cpu_seconds;
using bench_tools::load_average;
using bench_tools::run_loop;
using bench_tools::wait_until;
using bench::arg_value;

// Splits at the x, so "1920x1080" gives 1920 by 1080. A part that is missing or not a number
// becomes 0.
QSize parse_size(const QString& text)
{
    return QSize(text.section('x', 0, 0).toInt(), text.section('x', 1, 1).toInt());
}

// The OpenGL renderer the platform offers (for the report only).
QString gl_renderer()
{
    const QString name = probe_opengl_renderer();
    return name.isEmpty() ? QStringLiteral("(no OpenGL)") : name;
}

// Counts the paints of a view that show another picture than the last.
class PaintCounter : public QObject
{
public:
    // The filter sees events before the view handles them, so a picture is counted as its paint
    // begins. view is a QPointer and turns null when the canvas is deleted, which eventFilter
    // tests before it reads the timestamp.
    explicit PaintCounter(Canvas* v) : view(v) { view->installEventFilter(this); }
    QPointer<Canvas> view;
    int painted = 0;
    QString last;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Three paints with timestamps 1, 1 and 2 add two to painted. last starts out empty, so a
        // paint while the view's timestamp is still empty is not counted.
        if (e->type() == QEvent::Paint && view && view->get_timestamp() != last) {
            last = view->get_timestamp();
            ++painted;
        }
        // False passes the event on; true would swallow the paint and the view would not draw.
        return false;
    }
};

// Counts the frames a Qt Quick page renders.
struct RenderCounter {
    int frames = 0;
    void watch(QQuickWidget* page)
    {
        // The direct connection counts in the rendering thread as the signal is emitted, with no
        // queued event to add to the measured load. One counter can watch several pages and adds
        // them up, as run_player does with the side panel and the timeline.
        if (page && page->quickWindow())
            QObject::connect(page->quickWindow(), &QQuickWindow::afterRendering, page, [this] { ++frames; },
                             Qt::DirectConnection);
    }
};

// ffmpeg, started at once, decoding file at its pace and scaling it to
// picture as the view's scaler does, for frames pictures.
std::unique_ptr<QProcess> start_reference(const QString& file, int frames, QSize source, QSize picture)
{
    // The request comes from the view's own scaler, so ffmpeg gets the filter a view would use for
    // these sizes: bilinear if the request says so, spline for any other flags.
    const ZeScaler::ViewRequest wanted =
        ZeScaler::view_request(source.width(), source.height(), picture.width(), picture.height(), 0, -1);
    const QString flags = wanted.flags == SWS_BILINEAR ? QStringLiteral("bilinear") : QStringLiteral("spline");
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -re holds ffmpeg to the 25 pictures a second given for the raw stream, so it works alongside
    // the views and not ahead in a burst. The null output drops the result, which leaves decoding,
    // scaling and the conversion to bgra as the cost. start does not wait for the end; the caller
    // keeps the process for finish_references.
    p->start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1", "-re", "-f", "h264", "-framerate",
              "25", "-i", file, "-frames:v", QString::number(frames), "-filter_threads", "1", "-vf",
              QStringLiteral("scale=%1:%2:flags=%3,format=bgra").arg(picture.width()).arg(picture.height()).arg(flags),
              "-f", "null", "-"});
    return p;
}

// Waits for the references and gives the CPU seconds they used.
double finish_references(std::vector<std::unique_ptr<QProcess>>& refs, double children_before)
{
    // RUSAGE_CHILDREN covers children that have ended and been waited for, so the references must
    // be finished before the total is read. children_before takes out the earlier runs: 12.0 s
    // before and 14.5 s after give 2.5 s.
    for (auto& p : refs) {
        // The event loop keeps running (a blocked GUI thread would starve the views).
        wait_until([&] { return p->state() == QProcess::NotRunning; }, 600000);
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
            qFatal("ffmpeg reference failed");
    }
    refs.clear();
    return cpu_seconds(RUSAGE_CHILDREN) - children_before;
}

void save_shot(const QString& dir, const QString& name)
{
    // An empty dir, the default of --shots, means that no shot is wanted. Window 0 below stands
    // for the whole screen, so the shot holds whatever the X server shows.
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}

// What one run measured, as differences between readings at its start and end. frames and
// reference_frames are separate divisors, since the views may be handed another number of pictures
// than ffmpeg is asked to decode.
struct Figures {
    double elapsed = 0;
    int painted = 0;        // pictures painted (all views)
    int frames = 0;         // pictures handed to the views
    double process = 0;     // s CPU of the process (fixture server's threads left out)
    QMap<QString, double> groups;
    double reference = 0;   // s CPU of the references
    int reference_frames = 0;
    int page_renders = 0;
    QString load;
};

void print_header(const char* first)
{
    std::printf("  %-9s run  painted/s  frames  ms/picture  ffmpeg ms  ratio   GUI ms  decode ms  llvmpipe ms  other ms"
                "  page renders/s  load\n",
                first);
    std::fflush(stdout);
}

void print_row(const QString& what, int run, const Figures& f, double per_view_rate)
{
    // CPU time is shared out over the pictures handed to the views, not those painted. 2.5 s for
    // 500 pictures is 5 ms; a reference of 2.0 s for 500 is 4 ms, and the ratio 1.25. The floor of
    // 1 keeps a run without pictures from dividing by zero.
    const double n = std::max(1, f.frames);
    const double ours = 1000 * f.process / n;
    const double ref = 1000 * f.reference / std::max(1, f.reference_frames);
    std::printf("  %-9s %3d  %9.2f  %6d  %10.3f  %9.3f  %5.2f  %7.3f  %9.3f  %11.3f  %8.3f  %14.1f  %s\n",
                qPrintable(what), run, per_view_rate, f.frames, ours, ref, ours / ref,
                1000 * f.groups.value(QStringLiteral("gui")) / n, 1000 * f.groups.value(QStringLiteral("decode")) / n,
                1000 * f.groups.value(QStringLiteral("raster")) / n, 1000 * f.groups.value(QStringLiteral("other")) / n,
                f.page_renders / f.elapsed, qPrintable(f.load));
    std::fflush(stdout);
}

// The busiest threads of the "other" group, by name, for the report.
QString busiest_others(const thread_cpu::Snapshot& t0, const thread_cpu::Snapshot& t1, int frames,
                       const std::function<bool(int, const QByteArray&)>& is_other)
{
    const QMap<QString, double> by_name =
        thread_cpu::spent(t0, t1, [&](int tid, const QByteArray& name) {
            return is_other(tid, name) ? QString::fromLatin1(name) : QString();
        });
    QList<QPair<double, QString>> list;
    for (auto it = by_name.cbegin(); it != by_name.cend(); ++it)
        list.append({it.value(), it.key()});
    // The map is ordered by name, so the pairs carry the seconds first and are sorted from the
    // greatest down. At most four are reported; 0.05 s over 500 pictures reads 0.100 ms.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList out;
    for (int i = 0; i < std::min<qsizetype>(4, list.size()); ++i)
        out << QStringLiteral("%1 %2").arg(list[i].second).arg(1000 * list[i].first / std::max(1, frames), 0, 'f', 3);
    return out.join(QStringLiteral(", "));
}

// ------------------------------------------------------------ the player tab

const QDate kDay(2026, 3, 17);

struct Recording {
    QString camera_name;
    QSize size;
    QString video;  // the minute's .zevideo
};

// One camera per recording size, one minute each from 10:15:00 on kDay.
QList<Recording> make_recordings(RecordingTree& tree, const QList<QSize>& sizes, int seconds)
{
    QList<Recording> out;
    QList<CameraName> names;
    int camera = 1;
    for (const QSize size : sizes) {
        MinuteRecipe s;
        s.camera = camera;
        s.start = QDateTime(kDay, QTime(10, 15, 0));
        s.media.width = size.width();
        s.media.height = size.height();
        s.media.frames = seconds * 25;
        s.media.gop = 25;
        s.media.source = QStringLiteral("testsrc2");
        s.number_frames = false;
        s.sound = false;
        const RecordedMinute m = tree.add_minute(s);
        // A recording that came out short could end within the measured span and falsify the
        // rates.
        if (m.frames() != seconds * 25)
            qFatal("ffmpeg made no pictures");
        Recording r;
        r.camera_name = QStringLiteral("Caméra %1p").arg(size.height());
        r.size = size;
        r.video = m.video;
        out << r;
        names << CameraName{camera, r.camera_name};
        ++camera;
    }
    // The camera files and the index use the same ids as the recipes above, which ties each name
    // to its recorded minute. The generation over the day's folder comes last, when the minutes
    // and these files are in place.
    const QString day = tree.day_folder(kDay);
    for (const CameraName& n : names)
        RecordingTree::write_camera_file(day + QStringLiteral("/%1_camera.zenfo").arg(n.id), n.id, n.name);
    RecordingTree::write_camera_index(day + "/index.zenfo", names);
    ZeIndexManager().background_generation(day);
    return out;
}

QQuickItem* find_item(QQuickWidget* page, const QString& name)
{
    if (!page || !page->rootObject())
        return nullptr;
    // findChild searches below an object and does not test the object itself, so the root's own
    // name is compared first. The null result for a page not yet loaded lets callers poll with
    // this function inside wait_until.
    if (page->rootObject()->objectName() == name)
        return page->rootObject();
    return page->rootObject()->findChild<QQuickItem*>(name);
}

int run_player(MainWindow& window, const QStringList& args)
{
    const int seconds = arg_value(args, "--seconds", "20").toInt();
    const int warmup = arg_value(args, "--warmup", "3").toInt();
    // At least one run, because the summary dereferences the least and greatest element of the
    // per-run lists, which is not allowed on empty ones. run_live keeps the same rule.
    const int repeat = std::max(1, arg_value(args, "--repeat", "3").toInt());
    const QString shots = arg_value(args, "--shots", QString());
    QList<QSize> sizes;
    for (const QString& s : arg_value(args, "--recordings", "1920x1080,1280x720").split(','))
        sizes << parse_size(s);
    // Covers the warm-up, the measurement and 5 s in reserve: 3 + 20 + 5 = 28 s by default. The
    // cap is 60 because a recording here is a single minute.
    const int minute_seconds = std::min(60, warmup + seconds + 5);

    QTemporaryDir dir(test_tmp() + QStringLiteral("/bench-window-XXXXXX"));
    RecordingTree tree(dir.path());
    const QList<Recording> recordings = make_recordings(tree, sizes, minute_seconds);

    QAction* command = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == QStringLiteral("Lecteur vidéo"))
            command = a;
    if (!command)
        qFatal("no player command");
    // Opens the tab as a user's click would. The new tab is expected to become the current one,
    // and the casts below turn anything else into a null pointer and a stop.
    command->trigger();
    auto* page = qobject_cast<Centralwidget_viviviva*>(window.get_tab_widget()->currentWidget());
    auto* host = page ? qobject_cast<Ze_Player_qmlpresentation*>(page->player) : nullptr;
    if (!host)
        qFatal("no player tab");
    ViVivivaInferfaceController* c = host->controller();
    QQuickWidget* side = host->side_panel_page();
    if (!wait_until([&] { return side->isVisible() && find_item(side, QStringLiteral("homePanel")); }, 20000))
        qFatal("no side panel");
    // The meta-object system sees the arguments of an untyped QML function as QVariant, so the
    // path is wrapped in one to match the method's signature.
    QMetaObject::invokeMethod(find_item(side, QStringLiteral("homePanel")), "selectFolder",
                              Q_ARG(QVariant, QVariant(tree.root())));
    if (!wait_until([&] { return !c->selected_camera().isEmpty(); }, 30000))
        qFatal("the folder gave no camera");
    Canvas* view = host->canvas();
    PaintCounter painted(view);
    int handed = 0;
    // With view as the context, the lambda runs in the view's thread even if the reader emits from
    // another one, so handed needs no lock. It counts deliveries, while PaintCounter counts what
    // reached the screen; a picture replaced before its paint shows as the difference.
    QObject::connect(c->get_stream_reader(), &ZeStreamReadAndControl::set_display_frame, view, [&] { ++handed; });
    RenderCounter renders;
    renders.watch(side);
    renders.watch(host->timeline_page());

    std::printf("\nplayer tab, window %dx%d, view %dx%d, %d s a run after %d s, %d runs\n", window.width(),
                window.height(), view->width(), view->height(), seconds, warmup, repeat);
    print_header("recording");
    for (const Recording& r : recordings) {
        QQuickItem* selector = find_item(side, QStringLiteral("cameraSelector"));
        for (int i = 0; selector && i < selector->property("count").toInt(); ++i) {
            // The model's get() is reached through an expression evaluated in the selector's own
            // QML context, where the name model is known. Setting currentIndex then stands for the
            // user's choice, and the wait below checks that the controller followed it.
            const QString name = QQmlExpression(qmlContext(selector), selector,
                                                QStringLiteral("model.get(%1).camera").arg(i))
                                     .evaluate()
                                     .toString();
            if (name == r.camera_name)
                selector->setProperty("currentIndex", i);
        }
        if (!wait_until([&] { return c->selected_camera() == r.camera_name; }, 20000))
            qFatal("camera not selected");
        std::vector<double> ratios, gui;
        for (int run = 1; run <= repeat; ++run) {
            // Each run starts again at the first picture: kDay gives 20260317, which with 101500
            // makes 20260317101500, the start time set in make_recordings.
            c->set_zestream_reader_read_timestamp(kDay.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("101500"));
            const int handed_before = handed;
            // handed keeps growing from run to run, so the test is relative. More than two new
            // pictures show that playback is moving and not just showing its first picture.
            if (!wait_until([&] { return handed > handed_before + 2; }, 20000))
                qFatal("nothing played");
            run_loop(warmup * 1000);
            const QSize picture = view->get_last_image_size();
            // What ffmpeg is asked for: the picture at the size it shows on screen.
            const QSize on_screen = view->get_last_target().size();
            Figures f;
            const QString load_before = load_average();
            const int painted0 = painted.painted;
            const int handed0 = handed;
            const int renders0 = renders.frames;
            // The zero point of the run, taken after the warm-up so that its work is left out, and
            // before ffmpeg starts so that children0 holds nothing of this reference. RUSAGE_SELF
            // leaves out child processes, so ffmpeg does not add to the player's own figure.
            const thread_cpu::Snapshot t0 = thread_cpu::take();
            const double self0 = cpu_seconds(RUSAGE_SELF);
            const double children0 = cpu_seconds(RUSAGE_CHILDREN);
            std::vector<std::unique_ptr<QProcess>> refs;
            // ffmpeg reads the same minute from its start, by default 20 times 25 = 500 pictures
            // at playback speed, so both sides work under the same load of the machine.
            f.reference_frames = seconds * 25;
            refs.push_back(start_reference(r.video, f.reference_frames, r.size, on_screen));
            QElapsedTimer wall;
            wall.start();
            run_loop(seconds * 1000);
            if (run == 1)
                save_shot(shots, QStringLiteral("player_%1p_%2x%3.png")
                                     .arg(r.size.height())
                                     .arg(window.width())
                                     .arg(window.height()));
            f.elapsed = wall.elapsed() / 1000.0;
            f.process = cpu_seconds(RUSAGE_SELF) - self0;
            const thread_cpu::Snapshot t1 = thread_cpu::take();
            f.painted = painted.painted - painted0;
            f.frames = handed - handed0;
            f.page_renders = renders.frames - renders0;
            // The first match wins, and a thread that matches nothing is "other". Linux keeps 15
            // characters of a thread name, so the decoder's can be tested only up to
            // ZePlaybackDecod.
            f.groups = thread_cpu::spent(t0, t1, [](int tid, const QByteArray& name) {
                if (thread_cpu::is_gui(tid))
                    return QStringLiteral("gui");
                if (name.startsWith("ZePlaybackDecod"))
                    return QStringLiteral("decode");
                if (thread_cpu::is_rasteriser(name))
                    return QStringLiteral("raster");
                return QStringLiteral("other");
            });
            // The player's own figures have been read by now, so the event loop that
            // finish_references runs does not count in them.
            c->pause_button();
            f.reference = finish_references(refs, children0);
            f.load = load_before + QLatin1Char('-') + load_average();
            print_row(QStringLiteral("%1p").arg(r.size.height()), run, f, f.painted / f.elapsed);
            const double ratio = (f.process / std::max(1, f.frames)) / (f.reference / f.reference_frames);
            ratios.push_back(ratio);
            gui.push_back(1000 * f.groups.value(QStringLiteral("gui")) / std::max(1, f.frames));
            std::printf("            picture %dx%d painted at %dx%d, %d of %d handed painted\n", picture.width(),
                        picture.height(), on_screen.width(), on_screen.height(), f.painted, f.frames);
        }
        std::printf("  %dp: ratio %.2f to %.2f, GUI thread %.2f to %.2f ms per picture\n", r.size.height(),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    *std::min_element(gui.begin(), gui.end()), *std::max_element(gui.begin(), gui.end()));
        std::fflush(stdout);
    }
    c->pause_button();
    return 0;
}

// ------------------------------------------------------------ the live views

const QString kSession = QStringLiteral("Lw5Tr82QpX0mVd63");

int run_live(MainWindow& window, const QStringList& args)
{
    const int seconds = arg_value(args, "--seconds", "20").toInt();
    const int warmup = arg_value(args, "--warmup", "4").toInt();
    const int repeat = std::max(1, arg_value(args, "--repeat", "3").toInt());
    const int views = arg_value(args, "--views", "16").toInt();
    const QSize view_size = parse_size(arg_value(args, "--view", "480x270"));
    const QSize source = parse_size(arg_value(args, "--source", "640x360"));
    const QString shots = arg_value(args, "--shots", QString());

    const MediaRecipe recipe = bench_tools::test_picture(source);
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    // The writing loop below advances by units.size() and would not end with an empty list.
    if (units.isEmpty())
        qFatal("no media");
    QTemporaryDir dir(test_tmp() + QStringLiteral("/bench-window-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("cam.h264"));
    {
        // The references read the stream for the whole run: ffmpeg cannot
        // loop a raw H.264 input, so the file holds the stream again and
        // again, as the cameras loop it.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("no reference file");
        // Writes whole copies of the stream until there is at least a second more than a reference
        // reads. For 20 s the limit is 525 pictures; a stream of 50 is written 11 times, which
        // gives 550. out closes at the end of the block, so its buffer is flushed before ffmpeg
        // opens the file.
        for (qint64 frames = 0; frames < qint64(seconds + 1) * 25; frames += units.size())
            for (const AccessUnit& u : units)
                out.write(u.bytes);
    }

    FakePlatform platform(kSession);
    platform.set_cameras(PlatformCamera::numbered(views, source, recipe));
    if (!platform.start())
        qFatal("no platform server");

    // A page laying its video windows out in a grid from its top left.
    const int cols = std::max(1, std::min(views, window.width() / view_size.width()));
    QString script;
    // There are as many columns as fit the window, at least one and at most views. A window 1920
    // wide takes 1920 / 480 = 4, so index 5 lands in column 5 % 4 = 1 and row 5 / 4 = 1, at left
    // 480 and top 270. The ids start at 1, and the loops over the plugins below count from 1 to
    // match.
    for (int i = 0; i < views; ++i) {
        // %1 stands twice in the text and arg replaces both, so a window and the camera it asks
        // for share one number. The key is the session the platform was created with.
        script += QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: %1, codec: 'h264',"
                                 " ip: '127.0.0.1', proto: 'http', videoport: %2,"
                                 " url: '/cgi-bin/camera?id=%1&key=%3', left: %4, top: %5, width: %6, height: %7});\n")
                      .arg(i + 1)
                      .arg(platform.server().port())
                      .arg(kSession)
                      .arg((i % cols) * view_size.width())
                      .arg((i / cols) * view_size.height())
                      .arg(view_size.width())
                      .arg(view_size.height());
    }
    ServerPage home;
    home.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(kSession);
    home.script = script;
    // Set before setBrowser opens the address, or the request for the page would meet no route.
    platform.server().route("GET", "/index.php", home.reply());
    window.setBrowser(platform.base(), platform.base() + QStringLiteral("/index.php?key=1"), false, QString());
    WebView* web = window.get_tab_widget()->get_current_webview();
    if (!web)
        qFatal("no web view");
    PluginController* controller = web->get_plugin_controller();
    std::vector<QPointer<Canvas>> canvases;
    // A canvas is fetched through its plugin, and the plugins appear while the page's script runs,
    // so they must all exist before the canvases are gathered.
    if (!wait_until(
            [&] {
                for (int i = 1; i <= views; ++i)
                    if (!controller->has_video_plugin(i))
                        return false;
                return true;
            },
            30000))
        qFatal("the page opened no video windows");
    for (int i = 1; i <= views; ++i)
        canvases.push_back(controller->find_video_plugin(i)->get_canvas());
    if (!wait_until(
            [&] {
                // A QPointer is null if its canvas has gone in the meantime, so v is tested first.
                // Waiting for a picture in each view keeps the opening of the streams out of the
                // rates.
                return std::all_of(canvases.begin(), canvases.end(),
                                   [](const QPointer<Canvas>& v) { return v && v->is_first_frame_shown(); });
            },
            30000))
        qFatal("not every video window shows a picture");
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (const QPointer<Canvas>& v : canvases)
        counters.push_back(std::make_unique<PaintCounter>(v.data()));
    run_loop(warmup * 1000);
    const QSize picture = canvases.front()->current_picture().size();
    // What ffmpeg is asked for: the picture at the size it shows on screen.
    const QSize on_screen = canvases.front()->get_last_target().size();
    std::printf("\nserver page, window %dx%d, %d video windows of %dx%d (pictures %dx%d painted at %dx%d) from %dx%d"
                " streams, %d s a run after %d s, %d runs\n",
                window.width(), window.height(), views, canvases.front()->width(), canvases.front()->height(),
                picture.width(), picture.height(), on_screen.width(), on_screen.height(), source.width(),
                source.height(), seconds, warmup, repeat);
    print_header("views");
    std::vector<double> ratios, gui, slowest;
    for (int run = 1; run <= repeat; ++run) {
        Figures f;
        const QString load_before = load_average();
        std::vector<int> painted0, released0;
        // Entry i of both lists belongs to counters[i]. The canvas's count of released buffers
        // serves as the number of pictures handed to it.
        for (auto& counter : counters) {
            painted0.push_back(counter->painted);
            released0.push_back(counter->view->get_released_buffers());
        }
        const thread_cpu::Snapshot t0 = thread_cpu::take();
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double children0 = cpu_seconds(RUSAGE_CHILDREN);
        std::vector<std::unique_ptr<QProcess>> refs;
        // With 16 views and 20 s this is 16 * 20 * 25 = 8000 pictures. Each view gets its own
        // ffmpeg, so both sides carry the same number of streams at once.
        f.reference_frames = views * seconds * 25;
        for (int i = 0; i < views; ++i)
            refs.push_back(start_reference(file, seconds * 25, source, on_screen));
        QElapsedTimer wall;
        wall.start();
        run_loop(seconds * 1000);
        if (run == 1)
            save_shot(shots, QStringLiteral("live_%1_%2x%3.png").arg(views).arg(window.width()).arg(window.height()));
        f.elapsed = wall.elapsed() / 1000.0;
        // self1 and t1 are read next to each other, as self0 and t0 were, because server time from
        // the snapshots is subtracted from process time below and the two must cover the same
        // span.
        const double self1 = cpu_seconds(RUSAGE_SELF);
        const thread_cpu::Snapshot t1 = thread_cpu::take();
        // 1e9 lies above any real rate, so the first view replaces it. The minimum shows a stalled
        // view that a mean would hide: 15 views at 25 and one at 5 still average 23.75.
        double min_rate = 1e9;
        for (size_t i = 0; i < counters.size(); ++i) {
            const int p = counters[i]->painted - painted0[i];
            f.painted += p;
            f.frames += counters[i]->view->get_released_buffers() - released0[i];
            min_rate = std::min(min_rate, p / f.elapsed);
        }
        // The fixture server's threads are not the client's.
        const QMap<QString, double> server = thread_cpu::spent(t0, t1, [](int, const QByteArray& name) {
            return name == "FixtureServer" ? QStringLiteral("server") : QString();
        });
        // The fixture server runs inside this process, so RUSAGE_SELF includes it: 10 s in all,
        // 1.5 s of it the server's, leaves 8.5 s. Below, its thread gets an empty group name and
        // so stays out of "other" as well.
        f.process = self1 - self0 - server.value(QStringLiteral("server"));
        f.groups = thread_cpu::spent(t0, t1, [](int tid, const QByteArray& name) {
            if (thread_cpu::is_gui(tid))
                return QStringLiteral("gui");
            // new_display_thr is at the limit of 15 characters and is tested as a prefix;
            // ZeStreamParser fits whole and is compared exactly.
            if (name == "ZeStreamParser" || name.startsWith("new_display_thr"))
                return QStringLiteral("decode");
            if (thread_cpu::is_rasteriser(name))
                return QStringLiteral("raster");
            if (name == "FixtureServer")
                return QString();
            return QStringLiteral("other");
        });
        f.reference = finish_references(refs, children0);
        f.load = load_before + QLatin1Char('-') + load_average();
        print_row(QString::number(views), run, f, min_rate);
        // The test in this call has to mirror the grouping above. A thread name added to a group
        // there must be excluded here too, or the thread would be listed among the others while
        // its time counts elsewhere.
        std::printf("            other threads, ms per picture: %s\n",
                    qPrintable(busiest_others(t0, t1, f.frames, [](int tid, const QByteArray& name) {
                        return !thread_cpu::is_gui(tid) && name != "ZeStreamParser" && !name.startsWith("new_display_thr")
                            && !thread_cpu::is_rasteriser(name) && name != "FixtureServer";
                    })));
        ratios.push_back((f.process / std::max(1, f.frames)) / (f.reference / f.reference_frames));
        gui.push_back(1000 * f.groups.value(QStringLiteral("gui")) / std::max(1, f.frames));
        slowest.push_back(min_rate);
    }
    std::printf("  (painted/s: the slowest view's; decode ms: readers and display threads, that is decode and scale)\n");
    std::printf("  %d views: ratio %.2f to %.2f, GUI thread %.3f to %.3f ms per picture, slowest view %.2f to %.2f"
                " pictures/s\n",
                views, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                *std::min_element(gui.begin(), gui.end()), *std::max_element(gui.begin(), gui.end()),
                *std::min_element(slowest.begin(), slowest.end()), *std::max_element(slowest.begin(), slowest.end()));
    std::fflush(stdout);
    counters.clear();
    run_loop(1000);
    platform.server().stop();
    return 0;
}

// ------------------------------------------------------------ start

// Runs this benchmark again under xvfb-run for each screen size, with the
// other arguments.
int run_screens(int argc, char** argv, const QStringList& screens)
{
    // The option and its value are both dropped; if passed on, each child would start the series
    // again without end. From "--screens 1920x1080,1280x720 --scene live" the children get
    // "--scene live".
    QStringList rest;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String("--screens")) {
            ++i;
            continue;
        }
        rest << QString::fromLocal8Bit(argv[i]);
    }
    for (const QString& screen : screens) {
        // The sizes run one after another, so they do not take CPU from each other, and a failing
        // run ends the series. -a makes xvfb-run look for a free display number; 1280x720 becomes
        // 1280x720x24, with 24 bits of colour depth.
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("xvfb-run"), QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                                         QStringLiteral("-screen 0 %1x24").arg(screen),
                                                         QString::fromLocal8Bit(argv[0])}
                                                + rest);
        p.waitForFinished(-1);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The arguments are needed before there is an application object: --screens returns without
    // opening a display, and the renderer is chosen before BrowserApplication is built. Later code
    // uses app.arguments(), from which Qt has removed the options it took itself.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const QString screens = arg_value(raw, "--screens", QString());
    if (!screens.isEmpty())
        return run_screens(argc, argv, screens.split(','));

    // The program's own start: log, renderer choice before and after the
    // application object, web engine variables, fonts.
    Http_singleton::instance()->set_log_level(1);
    create_data_folder();
    qInstallMessageHandler(log_message_handler);
    // The stored choice: "default" stands for none.
    QString hint = arg_value(raw, "--renderer", QStringLiteral("default"));
    if (hint == QLatin1String("default"))
        hint.clear();
    apply_render_backend(hint);
    // The web engine draws as for a user (the test runner turns its GPU off).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The web engine reads this variable when it starts, so the change has to come first.
    // "--disable-gpu --no-sandbox" becomes "--no-sandbox", with simplified removing the space left
    // in front.
    flags.replace("--disable-gpu", "");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.simplified());
    BrowserApplication app(argc, argv);
    // The event loop still has to run after the window is gone, at the end of main; a quit sent on
    // its closing could cut that short.
    app.setQuitOnLastWindowClosed(false);
    ostrel_init_resources();
    fit_render_backend_to_platform(hint);
    log_graphics_backend();
    prepare_web_engine();
    register_application_fonts();

    const QStringList args = app.arguments();
    const QString scene = arg_value(args, "--scene", QStringLiteral("player"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::printf("screen %dx%d (%s), renderer choice \"%s\": scene graph %s; OpenGL renderer %s; %d cores, load %s\n",
                screen.width(), screen.height(), qPrintable(QGuiApplication::platformName()),
                qPrintable(hint.isEmpty() ? QStringLiteral("none") : hint), qPrintable(QQuickWindow::sceneGraphBackend()),
                qPrintable(gl_renderer()), QThread::idealThreadCount(), qPrintable(load_average(3)));
    std::fflush(stdout);

    auto window = std::make_unique<MainWindow>();
    window->setConnection(false);
    window->setGeometry(screen);
    window->show();
    // isVisible is true as soon as show() has run, while exposure tells that the window is really
    // on the screen and can be drawn.
    if (!wait_until([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); },
                    10000))
        qFatal("the window did not show");
    run_loop(500);
    const int code = scene == QLatin1String("live") ? run_live(*window, args) : run_player(*window, args);
    // Widgets must go while the application object still exists. Objects given to deleteLater need
    // an event loop or this explicit send to be removed, and the short loop handles what their
    // removal posts.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run_loop(200);
    return code;
}
