#pragma once

#include "support/MediaMaker.h"
#include "support/ProcessMemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// What the benchmarks share: clocks, CPU time, the machine's load, this
// process's memory figures, waits on the event loop, and a reference
// command run n times at once.
namespace bench_tools {

using ::reset_peak;
using ::status_kb;

// Ten seconds of a moving test picture of the given size at 25 fps.
inline MediaRecipe test_picture(const QSize& size)
{
    MediaRecipe recipe;
    recipe.width = size.width();
    recipe.height = size.height();
    recipe.frames = 250;
    recipe.source = QStringLiteral("testsrc2");
    return recipe;
}

// Runs the event loop for ms, sleeping while it has nothing to do.
inline void run_loop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done, looking again after every event and at
// least every 5 ms; false when ms went by first.
inline bool wait_until(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Steady clock in microseconds.
inline qint64 now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The first `fields` load averages of /proc/loadavg (1, 5, 15 minutes), "?" when unreadable.
inline QString load_average(int fields = 1)
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, fields - 1);
}

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the processes this one started.
inline double children_cpu()
{
    return cpu_seconds(RUSAGE_CHILDREN);
}

// Runs n copies of the program with these arguments side by side and
// returns the CPU seconds they used in all; stops the benchmark when one fails.
inline double run_side_by_side(int n, const QString& program, const QStringList& args)
{
    const double before = children_cpu();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < n; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runs.back()->start(program, args);
    }
    for (auto& p : runs) {
        p->waitForFinished(600000);
        if (p->exitCode() != 0)
            qFatal("%s reference failed", qPrintable(program));
    }
    return children_cpu() - before;
}

} // namespace bench_tools
