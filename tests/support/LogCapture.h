#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects the program's log lines (log_message) while it lives: sets the log
// level to 1, installs a message handler and puts the previous handler and
// level back on destruction. Lines are kept as the program wrote them, with
// Qt's debug-stream quoting undone. Thread-safe.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Qt warnings seen meanwhile, as Qt gave them.
    QStringList warnings() const;
    // Lines that start with prefix, in order.
    QStringList lines_starting(const QString& prefix) const;
    bool contains_line(const QString& line) const;
    // Index of the first line equal to line, -1 when none.
    int index_of(const QString& line) const;
    // True when some captured line contains text.
    bool any_contains(const QString& text) const;
    // The captured lines that contain text, in order, and how many there are.
    QStringList matching(const QString& text) const;
    int count(const QString& text) const;
    void clear();

    // The text of one debug-stream message ("\"...\"" with escapes) as written.
    static QString unquote(const QString& message);
};
