// How long the player controller holds the GUI thread on a large day:
// C cameras x M minutes (video, seek, sound, sound seek a minute and camera,
// placeholder files of the tree maker, one time folder a minute).
//  - listing with no index: the camera listing runs on the pool, its
//    completion starts the rebuild, which runs on its own threads, until
//    indexGenerated; the longest stretch between two ticks of a 1 ms timer on
//    the GUI thread over all of it (the completion on the GUI thread included);
//  - listing with the index up to date, the same;
//  - the page calls the timeline makes after a camera is chosen (camera
//    selection, minutes, alarms, tags, sound, previews), each timed;
//  - seeks (the walk over the day's media files: to noon, to the camera's
//    last minute, to a time no file holds; the placeholder file a seek finds
//    is refused by the engine, as a broken file would be).
//
//   bench_player_controller [--cameras 4] [--minutes 1440] [--repeat 5] [--dir PATH]
//
// Wall-clock milliseconds: the worst over the runs, and the median.

#include "player/ViVivivaInferfaceController.h"
#include "player/ZeStreamReadAndControl.h"
#include "bench/BenchTimes.h"
#include "support/RecordingTree.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::arg_value;
using bench::ms_of;
using bench::Series;

// The longest time the GUI thread went without running its 1 ms timer, while
// the event loop ran until done() held.
double longest_stall(const std::function<bool()>& done)
{
    QElapsedTimer since;
    since.start();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, ms_of(since));
        since.restart();
    });
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    worst = std::max(worst, ms_of(since));
    return worst;
}

template <typename F>
double timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return ms_of(t);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int cameras = arg_value(args, "--cameras", "4").toInt();
    const int minutes = arg_value(args, "--minutes", "1440").toInt();
    const int repeat = arg_value(args, "--repeat", "5").toInt();
    QTemporaryDir temp(arg_value(args, "--dir", QDir::tempPath()) + "/bench-controller-XXXXXX");

    QElapsedTimer made;
    made.start();
    RecordingTree tree(temp.path());
    const QDate day(2024, 1, 5);
    const QString day_folder = tree.day_folder(day);
    for (int m = 0; m < minutes; ++m)
        for (int c = 1; c <= cameras; ++c)
            tree.add_placeholder_minute(c, QDateTime(day, QTime(0, 0).addSecs(60 * m)));
    QList<CameraName> names;
    for (int c = 1; c <= cameras; ++c) {
        RecordingTree::write_camera_file(day_folder + QStringLiteral("/%1_camera.zenfo").arg(c), c,
                                         QStringLiteral("Caméra %1").arg(c));
        names.append({c, QStringLiteral("Caméra %1").arg(c)});
    }
    RecordingTree::write_camera_index(day_folder + "/index.zenfo", names);
    std::printf("tree: %d cameras x %d minutes = %d media files (%d files) in %d time folders, made in %.1f s\n",
                cameras, minutes, cameras * minutes * 2, cameras * minutes * 4, minutes, ms_of(made) / 1000);

    ScriptedPrompt prompt;
    Series stale_stall, fresh_stall, select, minutes_list, alarms, tags, sound,
        previews, seek, seek_last, seek_none, listed;
    int videos = 0;
    for (int run = 0; run < repeat; ++run) {
        QDir(tree.root() + "/.zeindex").removeRecursively();
        QDir(day_folder + "/.zeindex").removeRecursively();
        ViVivivaInferfaceController controller;
        QSignalSpy ready(&controller, &ViVivivaInferfaceController::camerasForDateReady);
        QSignalSpy generated(&controller, &ViVivivaInferfaceController::indexGenerated);
        controller.get_available_days(tree.root());

        // The completion, on the GUI thread, falls inside the stall measured.
        const auto listing = [&](Series& stall, bool with_rebuild) {
            const int before = int(ready.size());
            const int generated_before = int(generated.size());
            QElapsedTimer t;
            t.start();
            controller.get_cameras_for_date_async(QStringLiteral("2024-01-05"));
            stall.add(longest_stall([&] {
                return ready.size() > before && (!with_rebuild || generated.size() > generated_before);
            }));
            listed.add(ms_of(t));
        };
        listing(stale_stall, true);
        listing(fresh_stall, false);

        select.add(timed([&] { controller.set_selected_camera(QStringLiteral("Caméra 1")); }));
        QList<qint64> list;
        minutes_list.add(timed([&] { list = controller.day_timestamp_list(); }));
        alarms.add(timed([&] { controller.day_alarm_list_string(); }));
        tags.add(timed([&] { controller.day_tags_list_string(); }));
        sound.add(timed([&] { controller.day_audio_list_string(); }));
        previews.add(timed([&] { controller.day_preview_list_string(); }));
        seek.add(timed([&] { controller.set_zestream_reader_read_timestamp(QString::number(12 * 3600 * 1000)); }));
        // The day's last minute of the camera, then a time of another day: the whole walk.
        seek_last.add(timed([&] { controller.set_zestream_reader_read_timestamp(QStringLiteral("20240105235930")); }));
        seek_none.add(timed([&] { controller.set_zestream_reader_read_timestamp(QStringLiteral("20240106120000")); }));
        videos = int(controller.video_files().size());
        if (list.size() != minutes)
            std::fprintf(stderr, "camera 1 lists %d minutes, not %d\n", int(list.size()), minutes);
    }

    std::printf("listed: %d video files; %d runs, ms: worst (median)\n\n", videos, repeat);
    const auto row = [](const char* what, const Series& s) {
        std::printf("  %-52s %8.2f (%8.2f)\n", what, s.worst(), s.median());
    };
    std::printf("longest GUI-thread stall while it runs:\n");
    row("listing, no index, then its rebuild until indexGenerated", stale_stall);
    row("listing, index up to date", fresh_stall);
    std::printf("\npage calls on the GUI thread (one camera):\n");
    row("set_selected_camera", select);
    row("day_timestamp_list", minutes_list);
    row("day_alarm_list_string", alarms);
    row("day_tags_list_string", tags);
    row("day_audio_list_string", sound);
    row("day_preview_list_string", previews);
    row("seek to 12:00 (set_zestream_reader_read_timestamp)", seek);
    row("seek to the camera's last minute", seek_last);
    row("seek to a time no file holds (every file walked)", seek_none);
    std::printf("\nwall time of one listing, start to answer:\n");
    row("listing (both kinds)", listed);
    return 0;
}
