#pragma once

#include "support/TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

// Digests by the sha256sum command, archives by Python's tarfile and
// zipfile (make_archives.py), for the download and integrity tests.
namespace download_fixtures {

inline QString sha256sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

inline QByteArray sha256sum_of(const QByteArray& data)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    p.waitForStarted();
    p.write(data);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.readAllStandardOutput().left(64);
}

// KIND: hostile, truncated, zip or nested (see make_archives.py).
inline bool make_archive(const QString& kind, const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {source_path(QStringLiteral("tests/downloads/make_archives.py")), kind, path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// "-" when there is no such file.
inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("-");
}

} // namespace download_fixtures
