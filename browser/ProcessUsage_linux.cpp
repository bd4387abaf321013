#include "browser/ProcessUsage.h"

#include <QFile>

#include <unistd.h>

// The process's counters from /proc: VmRSS of self/status, MemTotal and
// MemAvailable of meminfo, utime and stime of self/stat.

namespace {
QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report no size: read until the end.
    return file.readAll();
}

// The number of kB on the line "name: <n> kB", or -1.
qint64 kb_value(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        const QList<QByteArray> words = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = words.value(0).toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }
    return -1;
}
} // namespace

std::optional<ProcessUsage::MemoryStatus> ProcessUsage::memory_status(const QString& proc_root)
{
    const QByteArray text = read_file(proc_root + QStringLiteral("/meminfo"));
    const qint64 total = kb_value(text, "MemTotal");
    const qint64 available = kb_value(text, "MemAvailable");
    if (total < 0 || available < 0)
        return std::nullopt;
    // kB to whole MiB.
    return MemoryStatus{total >> 10, available >> 10};
}

qint64 ProcessUsage::working_set(const QString& proc_root)
{
    const qint64 kb = kb_value(read_file(proc_root + QStringLiteral("/self/status")), "VmRSS");
    return kb < 0 ? 0 : kb * 1024;
}

std::optional<ProcessUsage::ProcessTimes> ProcessUsage::process_times(const QString& proc_root)
{
    const QByteArray text = read_file(proc_root + QStringLiteral("/self/stat"));
    // The command name may hold blanks and parentheses: fields follow its last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    if (fields.size() <= kStime)
        return std::nullopt;
    bool ok_user = false;
    bool ok_kernel = false;
    const qint64 user_ticks = fields.at(kUtime).toLongLong(&ok_user);
    const qint64 kernel_ticks = fields.at(kStime).toLongLong(&ok_kernel);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!ok_user || !ok_kernel || ticks_per_second <= 0)
        return std::nullopt;
    constexpr qint64 kUnitsPerSecond = 10000000;  // 100 ns
    return ProcessTimes{kernel_ticks * kUnitsPerSecond / ticks_per_second,
                        user_ticks * kUnitsPerSecond / ticks_per_second};
}

int ProcessUsage::processor_count()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}
