#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <vector>

// What the benchmarks share: clocks, CPU time, the machine's load, this
// process's memory figures, and a reference command run n times at once.
namespace bench_tools {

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

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline qint64 status_kb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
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
