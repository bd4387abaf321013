#pragma once

#include <QObject>
#include <QString>

// Crash dumps that the crash handler left in the crash database: each time a
// main window is built, the newest is offered for a report and the older
// ones are deleted (all of them, silently, in the removable-devices-only
// mode). Dumps under "new/" are still being written and never touched.
class CrashFileChecker : public QObject
{
    Q_OBJECT
public:
    CrashFileChecker() = delete;

    static void check_crash_files();
    // Deletes the ".meta" file beside a ".dmp" path (any letter case); other paths: nothing.
    static void remove_meta_file(const QString& path);
    // The crash database folder, "/" separators.
    static QString crash_folder();
};

// Opens the report dialog, non-modal and on top: for a dump, or with two
// empty strings for sending the log file alone.
void show_reporter_widget(const QString& dump_file_name, const QString& dump_path);
