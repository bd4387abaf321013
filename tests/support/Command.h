#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program found on the PATH with the given arguments, writes input to
// its standard input and closes it, and collects its standard output and
// error. True when it ended by itself with exit code 0 within timeout_ms.
// Started by posix_spawn, not QProcess: the fork of QProcess trips the
// ThreadSanitizer of clang 14 (scripts/tsan.sh).
bool run_command(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray(),
                 QByteArray* output = nullptr, int timeout_ms = 120000);
