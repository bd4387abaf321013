#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <functional>

// CPU time of each thread of this process (user + system, from
// /proc/self/task/*/stat), with its name, so that a run can be split into
// the GUI thread, the decoding threads, the rasteriser's threads...
namespace thread_cpu {

struct Thread {
    QByteArray name;  // the kernel's comm: a QThread's object or class name, 15 bytes at most
    double seconds = 0;
};

using Snapshot = QMap<int, Thread>;  // by thread id

inline Snapshot take()
{
    Snapshot out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        Thread t;
        t.name = stat.mid(open + 1, close - open - 1);
        t.seconds = double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / tick;
        out.insert(tid.toInt(), t);
    }
    return out;
}

// Seconds each group spent between two snapshots; group_of names a
// thread's group (empty: left out). A thread that ended in between is lost
// from the groups, not from the process's own figure (getrusage).
inline QMap<QString, double> spent(const Snapshot& before, const Snapshot& after,
                                   const std::function<QString(int tid, const QByteArray& name)>& group_of)
{
    QMap<QString, double> out;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString group = group_of(it.key(), it->name);
        if (group.isEmpty())
            continue;
        const double start = before.contains(it.key()) ? before.value(it.key()).seconds : 0.0;
        out[group] += it->seconds - start;
    }
    return out;
}

inline bool is_gui(int tid) { return tid == int(getpid()); }

// Mesa's software rasteriser threads ("llvmpipe-0", ...; softpipe has none).
inline bool is_rasteriser(const QByteArray& name) { return name.startsWith("llvmpipe-"); }

} // namespace thread_cpu
