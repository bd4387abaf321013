/*
 * Captures what Qt's message handler receives during the life of one object, so that a test can
 * query it afterwards. The constructor publishes the object through a static pointer and installs
 * a static handler, which sorts messages into lines or warnings under the mutex. The queries work
 * on copies taken under that same mutex. There is a single static pointer, so keep one instance
 * alive at a time.
 */
#pragma once

#include "app/Http_singleton.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects log lines while it lives (the program's lines with Qt's
// debug-stream quotes undone, and Qt warnings as they are). Thread-safe.
class CapturedLog
{
public:
    CapturedLog()
    {
        Http_singleton::instance()->set_log_level(1);
        // Set before the handler goes in, because the handler drops messages while the pointer is
        // null.
        self() = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handler);
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(m_previous);
        self() = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList warnings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }
    QStringList starting(const QString& prefix) const
    {
        QStringList out;
        // lines() locks and returns a copy; m_mutex is not recursive, so holding it here as well
        // would deadlock.
        for (const QString& l : lines())
            if (l.startsWith(prefix))
                out.append(l);
        return out;
    }
    bool any_contains(const QString& text) const
    {
        for (const QString& l : lines())
            if (l.contains(text))
                return true;
        return false;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
        m_warnings.clear();
    }

private:
    static CapturedLog*& self()
    {
        static CapturedLog* p = nullptr;
        return p;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        CapturedLog* log = self();
        if (!log)
            return;
        QMutexLocker lock(&log->m_mutex);
        if (type == QtDebugMsg && message.size() >= 2 && message.startsWith(QLatin1Char('"'))
            && message.endsWith(QLatin1Char('"'))) {
            QString text;
            for (qsizetype i = 1; i + 1 < message.size(); ++i) {
                // The backslash is dropped and the character after it kept, so "a\"b" becomes a"b.
                // The bound stops the skip from reaching the closing quote.
                if (message.at(i) == QLatin1Char('\\') && i + 2 < message.size())
                    ++i;
                text.append(message.at(i));
            }
            log->m_lines.append(text);
        } else if (type == QtWarningMsg) {
            log->m_warnings.append(message);
        } else {
            log->m_lines.append(message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QStringList m_warnings;
    QtMessageHandler m_previous = nullptr;
};
