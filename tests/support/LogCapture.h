#pragma once

#include <QMutex>
#include <QStringList>

// Collects the program's log lines while it lives (the text of each, without
// the quoting of Qt's debug stream): raises the log level to 1 and puts its
// own Qt message handler in place (restored at destruction).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines containing every fragment.
    QStringList matching(const QString& fragment) const;
    int count(const QString& fragment) const;
    bool contains(const QString& fragment) const { return count(fragment) > 0; }
    void clear();
};
