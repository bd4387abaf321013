#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AnalyseTools;

// One sample of the process's memory and CPU use, written as a line of its
// analysis. Times are counted in 100-nanosecond units.
class ProcessUsage : public QObject
{
    Q_OBJECT
public:
    // A monotonic clock in 100-nanosecond units.
    using Clock = std::function<qint64()>;

    // proc_root: where "self/stat", "self/status" and "meminfo" are read;
    // clock: the wall clock of the CPU share (a seam; steady time by default).
    explicit ProcessUsage(AnalyseTools* owner = nullptr, const QString& proc_root = QStringLiteral("/proc"),
                          Clock clock = {});

    // Writes one line: memory in use, available and total, CPU since the
    // previous sample.
    void sample();
    // CPU use in percent of all processors since the previous reading (the
    // first: since construction); the readings then become the previous ones.
    double cpu_percent();

    static QString format_line(qint64 working_set_bytes, qint64 available_mib, qint64 total_mib, double cpu);

    // The platform's counters.
    struct MemoryStatus {
        qint64 total_mib = 0;
        qint64 available_mib = 0;
    };
    struct ProcessTimes {
        qint64 kernel = 0;  // 100 ns
        qint64 user = 0;    // 100 ns
    };
    static std::optional<MemoryStatus> memory_status(const QString& proc_root);
    // Resident set in bytes; 0 when it cannot be read.
    static qint64 working_set(const QString& proc_root);
    static std::optional<ProcessTimes> process_times(const QString& proc_root);
    static int processor_count();

private:
    qint64 previous_time = 0;
    qint64 previous_kernel = 0;
    qint64 previous_user = 0;
    int processors = 1;
    QString process;  // the counters' root, standing for the process
    AnalyseTools* owner = nullptr;
    Clock clock;
};
