#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The web browser the platform registers beside the system's default
// handler: what the page bridge offers as "iexplorer" and the toolbar's
// shortcuts of that kind start. Here it is the program a setting names,
// else the desktop's default web browser.
class RegisteredBrowser
{
public:
    // The settings key naming the program (a path or a name on PATH).
    static constexpr const char* kProgramSetting = "browser/registered_program";

    // The program, or empty when none is registered.
    static QString program();
    // Starts the registered program detached with the fully encoded address
    // as its only argument; false, with nothing started, when there is none
    // or it does not start.
    static bool open(const QUrl& url);
    // Starts program detached, without a shell or working directory, with
    // argument as its only argument.
    static bool start_detached(const QString& program, const QString& argument);
    // The other platform's browser does not exist here: logs and starts nothing.
    static bool open_safari(const QUrl& url);

    // The desktop's default browser: the first installed handler of
    // "x-scheme-handler/https" in the mimeapps.list files of the XDG
    // configuration folders (the user's first), and the program of its
    // desktop entry's Exec line.
    static QString desktop_default_browser();
    static QStringList mimeapps_files();
    static QStringList default_handlers(const QString& mimeapps_text, const QString& mime_type);
    // The program of an Exec line: its first word, quoting undone, field codes dropped.
    static QString exec_program(const QString& exec_line);
};
