/*
 * Turns cumulative CPU counters into a percentage by differencing two readings, and formats it
 * with memory figures into a log line. The constructor takes the first reading; each cpu_percent()
 * call measures against the stored one and replaces it, so two callers on one object would shorten
 * each other's interval.
 */
#include "browser/ProcessUsage.h"

#include "browser/AnalyseTools.h"

#include <chrono>

namespace {
qint64 steady_100ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}
} // namespace

ProcessUsage::ProcessUsage(AnalyseTools* owner_, const QString& proc_root, Clock clock_)
    : processors(processor_count()), process(proc_root), owner(owner_), clock(clock_ ? std::move(clock_) : steady_100ns)
{
    if (processors < 1)
        processors = 1;
    // The clock and counters are read together as the baseline, so the first percentage covers the
    // time since construction.
    previous_time = clock();
    const ProcessTimes times = process_times(process).value_or(ProcessTimes{});
    previous_kernel = times.kernel;
    previous_user = times.user;
}

double ProcessUsage::cpu_percent()
{
    const qint64 now = clock();
    const ProcessTimes times = process_times(process).value_or(ProcessTimes{});
    const qint64 elapsed = now - previous_time;
    double percent = 0.0;
    // Avoids dividing by zero when the clock has not advanced. With 4 processors, 5000000 units of
    // CPU time in 10000000 elapsed give 0.5 / 4 * 100 = 12.5.
    if (elapsed > 0)
        percent = double(times.kernel + times.user - previous_kernel - previous_user) / double(elapsed)
            / double(processors) * 100.0;
    previous_time = now;
    previous_kernel = times.kernel;
    previous_user = times.user;
    return percent;
}

void ProcessUsage::sample()
{
    const qint64 used = working_set(process);
    const std::optional<MemoryStatus> memory = memory_status(process);
    if (!memory && owner)
        owner->write_line(QStringLiteral("[INFO] Process Usage :: unknown Memory "));
    const MemoryStatus status = memory.value_or(MemoryStatus{});
    // Without an owner cpu_percent() is not called, so the baseline stays.
    if (owner)
        owner->write_line(format_line(used, status.available_mib, status.total_mib, cpu_percent()));
}

QString ProcessUsage::format_line(qint64 working_set_bytes, qint64 available_mib, qint64 total_mib, double cpu)
{
    return QStringLiteral("[INFO] Process Usage :: Physical Memory [ USE ")
        + QString::number(double(working_set_bytes) / 1024.0 / 1024.0, 'f', 2) + QStringLiteral(" / AVAIL ")
        + QString::number(double(available_mib), 'f', 1) + QStringLiteral(" / TOT ")
        + QString::number(double(total_mib), 'f', 1) + QStringLiteral(" Mb ] --- CPU [ ")
        + QString::number(cpu, 'f', 5) + QStringLiteral(" % ]");
}
