#pragma once

#include <QByteArray>
#include <QFile>

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline qint64 status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// This process's resident memory in kB; -1 when unreadable.
inline qint64 resident_kb()
{
    return status_kb("VmRSS:");
}

// Makes VmHWM start again from VmRSS, so that what follows shows its own
// peak; false where the system does not allow it.
inline bool reset_peak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}
