#include "app/Log.h"

#include "app/Http_singleton.h"

#include <QDebug>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <ctime>

namespace {

constexpr qint64 kMaxFileBytes = 15000000;
constexpr int kMaxWarningsPerWindow = 20;
constexpr int kWindowSeconds = 60;
constexpr qint64 kWindowNs = qint64(kWindowSeconds) * 1000000000LL;

struct LogState {
    QMutex mutex;
    QFile file;
    QString path;
    qint64 bytes = 0;
    bool open_attempted = false;
    qint64 window_start = 0;
    int written_in_window = 0;
    int left_out = 0;
    std::function<qint64()> clock;
};

// Never destroyed: static destructors and late Qt messages log after main
// has returned, up to the last line.
LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

// "dd/MM/yyyy hh:mm:ss.zzz" from the C library: Qt's date formatting
// needs locale data that is gone once the application object is.
QString stamp_now()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

void write_stderr(const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

qint64 monotonic_ns()
{
    LogState& s = state();
    if (s.clock)
        return s.clock();
    return QDeadlineTimer::current().deadlineNSecs();
}

const QStringList& trigger_words()
{
    static const QStringList& words = *new QStringList{
        QStringLiteral("key="), QStringLiteral("password"), QStringLiteral("passwd"),
        QStringLiteral("pwd"), QStringLiteral("pass64"), QStringLiteral("session"),
        QStringLiteral("phpsessid"), QStringLiteral("zevpndomain"), QStringLiteral("token"),
        QStringLiteral("zeaccount"), QStringLiteral("userkey"), QStringLiteral("secret")};
    return words;
}

struct Masker {
    QRegularExpression re;
    QString replacement;
};

const std::vector<Masker>& maskers()
{
    static const std::vector<Masker>& list = *[] {
        const auto opts = QRegularExpression::CaseInsensitiveOption;
        auto* v = new std::vector<Masker>;
        v->push_back({QRegularExpression(
                         QStringLiteral(R"RE(\\?"([A-Za-z0-9_]*(?:password|passwd|pwd|pass64|sessionid|session_id|session_auto_key|auto_key|token|secret)[A-Za-z0-9_]*)\\?"\s*:\s*\\?"[^"\\]*\\?")RE"),
                         opts),
                     QStringLiteral(R"("\1":"***")")});
        v->push_back({QRegularExpression(
                         QStringLiteral(R"RE(([?&](?:key|userkey|zeaccount64|zeaccount|password|password64|session_auto_key|auto_key|token|auth|pwd|passwd|phpsessid|zevpndomain)=)[^&"\s\\]+)RE"),
                         opts),
                     QStringLiteral(R"(\1***)")});
        v->push_back({QRegularExpression(
                         QStringLiteral(R"RE(\b(session[ _]?id|session_auto_key|phpsessid)\b([\s:=]+)([A-Za-z0-9]{12,}))RE"),
                         opts),
                     QStringLiteral(R"(\1\2***)")});
        v->push_back({QRegularExpression(
                         QStringLiteral(R"RE((userkey|user_pass64|pass64|user_password|zeaccount64)\b(.{0,16}?)\b([A-Za-z0-9+/=_-]{16,}))RE"),
                         opts),
                     QStringLiteral(R"(\1\2***)")});
        return v;
    }();
    return list;
}

// Credentials written into an address ("scheme://user:password@host").
const QRegularExpression& userinfo_re()
{
    static const QRegularExpression& re = *new QRegularExpression(
        QStringLiteral(R"RE(\b([a-z][a-z0-9+.\-]*://)[^\s/?#@"']+@)RE"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

void open_log_file(LogState& s)
{
    s.open_attempted = true;
    const QString path = log_file_path();
    if (path.isEmpty())
        return;
    s.path = path;
    s.file.setFileName(path);
    if (s.file.open(QIODevice::Append)) {
        s.file.seek(s.file.size());
        const qint64 pos = s.file.pos();
        s.bytes = pos < 1 ? 0 : pos;
        return;
    }
    // Said once: the run goes on with stderr only.
    write_stderr((QLatin1Char('[') + stamp_now() + QStringLiteral("] {Warning} [zelog] fichier journal impossible à ouvrir : ")
                  + path + QStringLiteral(" (") + s.file.errorString() + QLatin1Char(')'))
                     .toUtf8());
}

// A long text, masked and cut: the masking sees a little past the cut, so
// that a secret across it is still found whole.
QString masked_and_cut(const QString& text, qsizetype bound)
{
    constexpr qsizetype kMaskMargin = 4096;
    if (text.size() <= bound)
        return mask_secrets(text);
    return mask_secrets(text.left(bound + kMaskMargin)).left(bound)
        + QStringLiteral(" … [%1 caractères]").arg(text.size());
}

// Empties the open file and reopens it for appending; false when the file
// is gone for the rest of the run.
bool restart_file(LogState& s)
{
    s.file.close();
    QFile truncator(s.path);
    const bool emptied = truncator.open(QIODevice::WriteOnly);
    truncator.close();
    s.bytes = 0;
    if (!emptied || !s.file.open(QIODevice::Append)) {
        s.file.close();
        return false;
    }
    return true;
}

} // namespace

void log_message(const QString& text)
{
    if (Http_singleton::instance()->get_log_level() > 0)
        QMessageLogger().debug() << (text.size() > kMaxLogLineChars ? masked_and_cut(text, kMaxLogLineChars) : text);
}

void log_message_utf8(const char* text)
{
    log_message(QString::fromUtf8(text ? text : ""));
}

QString log_form(const char* level, const QString& component, const QString& operation,
                 const QString& detail)
{
    QString line = QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ") + component
        + QStringLiteral(" :: ") + operation;
    if (!detail.isNull())
        line += QStringLiteral(" :: ") + detail;
    return line;
}

QString log_url(const QUrl& url)
{
    if (!url.isValid())
        return mask_secrets(url.toString(QUrl::RemoveUserInfo));
    QUrl clean = url.adjusted(QUrl::RemoveUserInfo);
    if (clean.hasQuery()) {
        static const QStringList& secret_keys = *new QStringList{
            QStringLiteral("key"), QStringLiteral("userkey"), QStringLiteral("token"),
            QStringLiteral("phpsessid"), QStringLiteral("password"), QStringLiteral("password64"),
            QStringLiteral("pwd"), QStringLiteral("passwd"), QStringLiteral("auth"),
            QStringLiteral("zeaccount"), QStringLiteral("zeaccount64"), QStringLiteral("session"),
            QStringLiteral("session_id"), QStringLiteral("sessionid"), QStringLiteral("session_auto_key"),
            QStringLiteral("auto_key"), QStringLiteral("zevpndomain"), QStringLiteral("x-auth-token")};
        QUrlQuery q(clean);
        auto items = q.queryItems(QUrl::FullyEncoded);
        for (auto& item : items) {
            if (secret_keys.contains(item.first.toLower()))
                item.second = QStringLiteral("***");
        }
        q.setQueryItems(items);
        clean.setQuery(q);
    }
    return clean.toString();
}

QString log_url(const QString& url)
{
    return log_url(QUrl(url));
}

QString mask_query(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('?'));
    if (at < 0)
        return address;
    return address.left(at) + QStringLiteral("?<query>");
}

QString mask_secrets(const QString& text)
{
    QString out = text;
    if (out.contains(QLatin1String("://")) && out.contains(QLatin1Char('@')))
        out.replace(userinfo_re(), QStringLiteral("\\1***@"));

    bool triggered = false;
    for (const QString& w : trigger_words()) {
        if (out.contains(w, Qt::CaseInsensitive)) {
            triggered = true;
            break;
        }
    }
    if (!triggered)
        return out;
    for (const Masker& m : maskers())
        out.replace(m.re, m.replacement);
    return out;
}

QString log_file_path()
{
    Http_singleton* hs = Http_singleton::instance();
    const QString name = hs->get_log_file_name();
    const QString kiosk = hs->get_kiosk_folder();
    if (!kiosk.isEmpty())
        return kiosk + QLatin1Char('/') + name;
    return QDir::homePath() + QStringLiteral("/.") + hs->get_app_name() + QLatin1Char('/') + name;
}

void write_log_line(const QByteArray& utf8)
{
    LogState& s = state();
    if (!s.file.isOpen())
        return;
    // The cap applies before the line: the line that would take the file
    // past it starts the new file instead of going with the old one.
    if (s.bytes > 0 && s.bytes + utf8.size() + 1 > kMaxFileBytes && !restart_file(s))
        return;
    qint64 n = s.file.write(utf8);
    n += s.file.write("\n", 1) == 1 ? 1 : 0;
    s.file.flush();
    s.bytes += (n > 0 ? n : 0);
}

bool log_empty_file()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.open_attempted)
        open_log_file(s);
    if (!s.file.isOpen() || !s.file.resize(0))
        return false;
    s.bytes = 0;
    return true;
}

void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString stamp = stamp_now();
    const QString masked = masked_and_cut(message, kMaxLogMessageChars);
    const QString category = context.category ? QString::fromLatin1(context.category) : QStringLiteral("default");
    const bool is_warning = type == QtWarningMsg;

    QString line = QLatin1Char('[') + stamp + QStringLiteral("] ");
    switch (type) {
    case QtDebugMsg: line += QStringLiteral("{Debug} ") + masked; break;
    case QtWarningMsg:
        if (category != QLatin1String("default"))
            line += QStringLiteral("{Warning} [") + category + QStringLiteral("] ") + masked;
        else
            line += QStringLiteral("{Warning} ") + masked;
        break;
    case QtCriticalMsg: line += QStringLiteral("{Critical} ") + masked; break;
    case QtFatalMsg: line += QStringLiteral("{Fatal} ") + masked; break;
    default: line += masked; break;
    }
    const QByteArray utf8 = line.toUtf8();
    write_stderr(utf8);

    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.open_attempted)
        open_log_file(s);
    if (!s.file.isOpen())
        return;
    if (is_warning && category == QLatin1String("js"))
        return;
    if (!is_warning && s.left_out < 1) {
        write_log_line(utf8);
        return;
    }
    const qint64 now = monotonic_ns();
    if (now - s.window_start >= kWindowNs) {
        if (s.left_out > 0) {
            const QString report = QStringLiteral("[%1] {Warning} [zelog] %2 warnings Qt non écrits dans le fichier (anti-flood : %3 max / %4 s)")
                                       .arg(stamp).arg(s.left_out).arg(kMaxWarningsPerWindow).arg(kWindowSeconds);
            write_log_line(report.toUtf8());
        }
        s.window_start = now;
        s.written_in_window = 0;
        s.left_out = 0;
    }
    if (!is_warning) {
        write_log_line(utf8);
    } else if (s.written_in_window < kMaxWarningsPerWindow) {
        ++s.written_in_window;
        write_log_line(utf8);
    } else {
        ++s.left_out;
    }
}

void log_set_clock_for_tests(std::function<qint64()> clock)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.clock = std::move(clock);
}

void log_reset_for_tests()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.path.clear();
    s.bytes = 0;
    s.open_attempted = false;
    s.window_start = 0;
    s.written_in_window = 0;
    s.left_out = 0;
}
