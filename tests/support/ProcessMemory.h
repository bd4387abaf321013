#pragma once

#include <QByteArray>
#include <QFile>

// This process's resident memory in kB ("VmRSS" of /proc/self/status); -1
// when unreadable.
inline qint64 resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
