/*
 * Finds a browser program and starts it with an address. open() asks program(), which prefers the
 * setting and otherwise walks the mimeapps.list files in order of precedence, from handler id to
 * desktop entry to the first word of its Exec line. A candidate that fails at one of these steps
 * is skipped and the search goes on, so an empty result means that none was left. Nothing is
 * cached here: each open() repeats the lookup.
 */
#include "browser/RegisteredBrowser.h"

#include "app/Log.h"
#include "app/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kComponent = QStringLiteral("Registered browser");

// An unreadable file gives the same empty text as an empty one, so callers simply find no key in
// it.
QString read_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The values of key in group of a desktop-style key file.
QString key_file_value(const QString& text, const QString& group, const QString& key)
{
    // Keys ahead of the first group header never match.
    bool in_group = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Recomputed at each header, so leaving the group stops the matching and a second
            // header of the same name resumes it.
            in_group = line.mid(1, line.size() - 2) == group;
            continue;
        }
        // Splits at the first "=" only: "Exec=app --mode=x" gives the value "app --mode=x". The
        // test eq > 0 below drops lines with no "=" or with nothing before it. The first match
        // wins over later duplicates.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (in_group && eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

QString installed_desktop_file(const QString& id)
{
    // An id is a plain file name; refusing a slash keeps the lookup directly inside the
    // applications folders.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return QString();
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
}
} // namespace

QString RegisteredBrowser::program()
{
    // Trimmed first, so a setting of blanks counts as unset. A configured program is returned
    // without checking that it exists; a wrong one shows up when the start fails.
    const QString configured = Settings().store().value(QLatin1String(kProgramSetting)).toString().trimmed();
    if (!configured.isEmpty())
        return configured;
    return desktop_default_browser();
}

QStringList RegisteredBrowser::mimeapps_files()
{
    // Lower-cased because the file names are: "ubuntu:GNOME" gives ubuntu-mimeapps.list and
    // gnome-mimeapps.list, both ahead of the plain mimeapps.list of the same folder.
    QStringList desktops;
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList files;
    auto add_folder = [&](const QString& folder) {
        for (const QString& d : std::as_const(desktops))
            files << folder + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        files << folder + QStringLiteral("/mimeapps.list");
    };
    // The user's configuration first, then the system's folders.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        add_folder(folder);
    // Keeps the order of precedence while dropping missing files and repeated paths.
    QStringList existing;
    for (const QString& f : std::as_const(files)) {
        if (QFileInfo(f).isFile() && !existing.contains(f))
            existing << f;
    }
    return existing;
}

QStringList RegisteredBrowser::default_handlers(const QString& mimeapps_text, const QString& mime_type)
{
    QStringList ids;
    const QString value = key_file_value(mimeapps_text, QStringLiteral("Default Applications"), mime_type);
    // The value is a list in order of preference: "a.desktop;b.desktop;" gives two ids, the empty
    // part after the last semicolon being skipped.
    for (const QString& id : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        ids << id.trimmed();
    return ids;
}

QString RegisteredBrowser::exec_program(const QString& exec_line)
{
    // The first word, with the desktop entry quoting rules.
    QString word;
    // Inside quotes a blank belongs to the word, so "/opt/My App/run" in quotes followed by %U
    // gives /opt/My App/run.
    bool quoted = false;
    const QString line = exec_line.trimmed();
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < line.size()) {
                // The increment consumes the escaped character too, so an escaped quote does not
                // end the quoting.
                word += line.at(++i);
            } else if (c == QLatin1Char('"')) {
                // Closing the quotes does not end the word; only a blank outside them does.
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c.isSpace()) {
            break;
        } else {
            word += c;
        }
    }
    // A field code alone is no program.
    if (word.startsWith(QLatin1Char('%')))
        return QString();
    return word;
}

QString RegisteredBrowser::desktop_default_browser()
{
    for (const QString& file : mimeapps_files()) {
        const QStringList ids = default_handlers(read_text(file), QStringLiteral("x-scheme-handler/https"));
        for (const QString& id : ids) {
            const QString entry = installed_desktop_file(id);
            if (entry.isEmpty())
                continue;
            const QString program =
                exec_program(key_file_value(read_text(entry), QStringLiteral("Desktop Entry"), QStringLiteral("Exec")));
            if (program.isEmpty())
                continue;
            if (program.contains(QLatin1Char('/')))
                return program;
            // A bare name is resolved on PATH here, so a handler whose program is missing gives
            // way to the next id. A name with a slash was returned above without this check.
            const QString found = QStandardPaths::findExecutable(program);
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

bool RegisteredBrowser::start_detached(const QString& program, const QString& argument)
{
    if (program.isEmpty())
        return false;
    // The argument goes to the program as one list element, so blanks or "&" in it are not split
    // or interpreted. True means that the process started, not that it showed the page.
    const bool started = QProcess::startDetached(program, QStringList{argument}, QString());
    if (!started)
        log_message(log_form("WARN", kComponent, QStringLiteral("start"), QStringLiteral("not started :: ") + program));
    return started;
}

bool RegisteredBrowser::open(const QUrl& url)
{
    // Looked up once, so the program logged is the one started.
    const QString registered = program();
    if (registered.isEmpty()) {
        log_message(log_form("INFO", kComponent, QStringLiteral("open"), QStringLiteral("no registered browser")));
        return false;
    }
    log_message(log_form("INFO", kComponent, QStringLiteral("open"), registered + QStringLiteral(" :: ") + log_url(url)));
    return start_detached(registered, url.toString(QUrl::FullyEncoded));
}

bool RegisteredBrowser::open_safari(const QUrl& url)
{
    log_message(log_form("INFO", kComponent, QStringLiteral("open safari"),
                         QStringLiteral("not available on this platform :: ") + log_url(url)));
    return false;
}
