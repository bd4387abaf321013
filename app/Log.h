#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class QUrl;

// A program line longer than this is cut, with its length; any message
// reaching the handler past eight times that (room for the debug stream's
// escapes of a line already cut).
inline constexpr qsizetype kMaxLogLineChars = 64 * 1024;
inline constexpr qsizetype kMaxLogMessageChars = 8 * kMaxLogLineChars;

// Program log lines: handed to Qt's debug output when the log level is above 0.
void log_message(const QString& text);
void log_message_utf8(const char* text);

// "[LEVEL] Component :: operation :: detail", the form every component uses.
QString log_form(const char* level, const QString& component, const QString& operation,
                 const QString& detail = QString());

// An address fit for a log line: no user information, secret query values "***".
QString log_url(const QUrl& url);
QString log_url(const QString& url);

// A download address for a log line: the part before its first "?", then
// "?<query>" in place of the query; unchanged without a query.
QString mask_query(const QString& address);

// The Qt message handler installed by main.
void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Passwords, keys, tokens, session ids and URL credentials replaced by "***".
QString mask_secrets(const QString& text);

// Full path of the log file.
QString log_file_path();

// Appends one line (without its end) to the open log file; log mutex held.
// A line that would take the file past its cap empties it first and starts
// the new file.
void write_log_line(const QByteArray& utf8);

// Empties the log file through the log's own handle, under the log mutex, so
// the next line starts the file whole. The file is kept. False when it
// cannot be opened.
bool log_empty_file();

// Test seams: a monotonic clock in nanoseconds for the anti-flood window, and
// a reset that closes the file and forgets its path and counters.
void log_set_clock_for_tests(std::function<qint64()> clock);
void log_reset_for_tests();
