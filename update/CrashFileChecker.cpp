#include "update/CrashFileChecker.h"

#include "app/CrashHandler.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "update/ReporterWidget.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

namespace {

// Regular dump files at any depth, symbolic links neither listed nor
// followed, so nothing outside the database is read or deleted. Sorted by
// path, so that among dumps of the same time the choice does not depend on
// the file system's listing order.
QList<QFileInfo> list_dumps(const QString& folder)
{
    const QDir database(folder);
    QList<QFileInfo> dumps;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.fileName().endsWith(QLatin1String(".dmp"), Qt::CaseInsensitive))
            continue;
        // The handler's folder of dumps still being written, below the database
        // (a home folder named "new" must not hide every dump).
        const QString inside = QLatin1Char('/') + database.relativeFilePath(info.absoluteFilePath());
        if (inside.contains(QLatin1String("/new/")))
            continue;
        dumps.append(info);
    }
    std::sort(dumps.begin(), dumps.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.absoluteFilePath() < b.absoluteFilePath();
    });
    return dumps;
}

void remove_dump_and_meta(const QFileInfo& dump)
{
    CrashFileChecker::remove_meta_file(dump.absoluteFilePath());
    QFile::remove(dump.absoluteFilePath());
}

} // namespace

QString CrashFileChecker::crash_folder()
{
    return crash_database_path();
}

void CrashFileChecker::check_crash_files()
{
    const QString folder = QFileInfo(crash_folder()).absoluteFilePath();
    log_message(QStringLiteral("[INFO] Crash File checker :: directory + ") + folder);
    const QList<QFileInfo> dumps = list_dumps(folder);
    if (dumps.isEmpty())
        return;

    if (Http_singleton::instance()->get_display_only_usb_device()) {
        for (const QFileInfo& dump : dumps)
            remove_dump_and_meta(dump);
        return;
    }

    QFileInfo chosen = dumps.first();
    for (const QFileInfo& dump : dumps) {
        if (dump.lastModified() > chosen.lastModified())
            chosen = dump;
    }
    if (!QFile::exists(chosen.absoluteFilePath()))
        return;
    for (const QFileInfo& dump : dumps) {
        if (dump.absoluteFilePath() != chosen.absoluteFilePath())
            remove_dump_and_meta(dump);
    }
    show_reporter_widget(chosen.fileName(), chosen.absoluteFilePath());
}

void CrashFileChecker::remove_meta_file(const QString& path)
{
    if (!path.endsWith(QLatin1String(".dmp"), Qt::CaseInsensitive))
        return;
    QFile::remove(path.left(path.size() - 4) + QStringLiteral(".meta"));
}

void show_reporter_widget(const QString& dump_file_name, const QString& dump_path)
{
    auto* widget = new ReporterWidget(dump_file_name, dump_path);
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    widget->show();
    // The window being built shows once this returns; without a window
    // manager stacking follows the order of requests, so raise it after.
    QTimer::singleShot(0, widget, [widget] {
        widget->raise();
        widget->activateWindow();
    });
}
