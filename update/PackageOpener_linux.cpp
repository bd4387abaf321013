/*
 * Routes a package or folder to the system, with two replaceable steps for tests. open() uses the
 * replacement opener if one is set, otherwise platformOpen(), which starts an AppImage itself and
 * passes other files to openWithDesktop(), the step showFolder() also ends in. Both replacements
 * sit in one shared object behind a mutex.
 */
#include "update/PackageOpener.h"

#include "app/Log.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

namespace {

struct Seams {
    QMutex mutex;
    PackageOpener::DesktopOpener desktop;
    PackageOpener::Opener opener;
};

// Built on first use, so it does not depend on the initialisation order of other static objects.
Seams& seams()
{
    static Seams s;
    return s;
}

} // namespace

void PackageOpener::setDesktopOpenerForTests(DesktopOpener opener)
{
    QMutexLocker lock(&seams().mutex);
    seams().desktop = std::move(opener);
}

void PackageOpener::setOpenerForTests(Opener opener)
{
    QMutexLocker lock(&seams().mutex);
    seams().opener = std::move(opener);
}

bool PackageOpener::openWithDesktop(const QUrl& url)
{
    // Copied under the lock but called after its release: a replacement that itself calls back
    // into this class would otherwise deadlock on the non-recursive mutex.
    DesktopOpener desktop;
    {
        QMutexLocker lock(&seams().mutex);
        desktop = seams().desktop;
    }
    return desktop ? desktop(url) : QDesktopServices::openUrl(url);
}

bool PackageOpener::open(const QString& path)
{
    Opener opener;
    {
        QMutexLocker lock(&seams().mutex);
        opener = seams().opener;
    }
    return opener ? opener(path) : platformOpen(path);
}

bool PackageOpener::platformOpen(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.suffix().compare(QLatin1String("AppImage"), Qt::CaseInsensitive) == 0) {
        QFile file(path);
        // Adds the owner's execute bit to the present permissions.
        if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner)) {
            log_message(QStringLiteral("[WARN] Auto Update :: open package :: chmod refused :: ") + path);
            return false;
        }
        log_message(QStringLiteral("[INFO] Auto Update :: open package :: start AppImage :: ") + path);
        return QProcess::startDetached(info.absoluteFilePath(), {});
    }
    log_message(QStringLiteral("[INFO] Auto Update :: open package :: desktop opener :: ") + path);
    return openWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool PackageOpener::showFolder(const QString& filePath)
{
    return openWithDesktop(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
}
