#include "support/LogCapture.h"

#include "app/HexDigit.h"
#include "app/Http_singleton.h"

#include <QMutexLocker>
#include <QtGlobal>

namespace {

QMutex g_mutex;
bool g_capturing = false;
QStringList g_lines;
QStringList g_warnings;
int g_previous_level = 0;
QtMessageHandler g_previous = nullptr;

void capture_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        if (g_capturing && type == QtDebugMsg) {
            g_lines.append(LogCapture::unquote(message));
            return;
        }
        if (g_capturing && type == QtWarningMsg)
            g_warnings.append(message);
        previous = g_previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    Q_ASSERT(!g_capturing);  // one capture at a time
    g_capturing = true;
    g_lines.clear();
    g_warnings.clear();
    g_previous_level = Http_singleton::instance()->get_log_level();
    Http_singleton::instance()->set_log_level(1);
    g_previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
    QMutexLocker lock(&g_mutex);
    Http_singleton::instance()->set_log_level(g_previous_level);
    g_capturing = false;
    g_previous = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::warnings() const
{
    QMutexLocker lock(&g_mutex);
    return g_warnings;
}

QStringList LogCapture::lines_starting(const QString& prefix) const
{
    QStringList out;
    for (const QString& l : lines()) {
        if (l.startsWith(prefix))
            out << l;
    }
    return out;
}

bool LogCapture::contains_line(const QString& line) const { return index_of(line) >= 0; }

int LogCapture::index_of(const QString& line) const
{
    return int(lines().indexOf(line));
}

bool LogCapture::any_contains(const QString& text) const
{
    for (const QString& l : lines()) {
        if (l.contains(text))
            return true;
    }
    return false;
}

QStringList LogCapture::matching(const QString& text) const
{
    QStringList out;
    for (const QString& l : lines()) {
        if (l.contains(text))
            out << l;
    }
    return out;
}

int LogCapture::count(const QString& text) const
{
    return int(matching(text).size());
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    g_warnings.clear();
}

QString LogCapture::unquote(const QString& message)
{
    if (message.size() < 2 || !message.startsWith(QLatin1Char('"')) || !message.endsWith(QLatin1Char('"')))
        return message;
    QString out;
    const QString body = message.mid(1, message.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const QChar e = body.at(++i);
        switch (e.unicode()) {
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u':
        case 'U': {
            const int digits = e == QLatin1Char('u') ? 4 : 8;
            uint code = 0;
            int taken = 0;
            while (taken < digits && i + 1 < body.size() && hex_digit_value(body.at(i + 1)) >= 0) {
                code = code * 16 + uint(hex_digit_value(body.at(++i)));
                ++taken;
            }
            const char32_t ch = char32_t(code);
            out += QString::fromUcs4(&ch, 1);
            break;
        }
        default: out += e; break;  // \" and \\ and anything else
        }
    }
    return out;
}
