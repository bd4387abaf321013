#include "support/LogCapture.h"

#include "app/Http_singleton.h"

#include <QtGlobal>

namespace {
QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
int g_previous_level = 0;

// Program lines reach the handler quoted by QDebug: keep the text itself.
QString unquoted(const QString& message)
{
    if (message.size() < 2 || !message.startsWith(QLatin1Char('"')) || !message.endsWith(QLatin1Char('"')))
        return message;
    QString out;
    out.reserve(message.size());
    for (qsizetype i = 1; i + 1 < message.size(); ++i) {
        if (message[i] == QLatin1Char('\\') && i + 2 < message.size())
            ++i;
        out.append(message[i]);
    }
    return out;
}

void capture_handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_mutex);
    g_lines.append(unquoted(message));
}
} // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous_level = Http_singleton::instance()->get_log_level();
    Http_singleton::instance()->set_log_level(1);
    g_previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
    Http_singleton::instance()->set_log_level(g_previous_level);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::matching(const QString& fragment) const
{
    QStringList out;
    for (const QString& l : lines())
        if (l.contains(fragment))
            out.append(l);
    return out;
}

int LogCapture::count(const QString& fragment) const
{
    return int(matching(fragment).size());
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}
