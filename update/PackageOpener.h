#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Hands a downloaded, verified package to the system. On this platform a
// ".deb" goes to the desktop's package installer (which asks the user), an
// ".AppImage" is made executable by its owner and started without a shell or
// arguments, anything else goes to the desktop's default opener.
class PackageOpener
{
public:
    // False when the package could not be handed over.
    static bool open(const QString& path);
    // The folder that holds a file, in the desktop's file manager.
    static bool showFolder(const QString& filePath);

    // The desktop's opener for a local address (QDesktopServices::openUrl);
    // tests put a recorder in its place. Null restores the desktop's.
    using DesktopOpener = std::function<bool(const QUrl&)>;
    static void setDesktopOpenerForTests(DesktopOpener opener);
    // Replaces open() as a whole; platformOpen() stays the real one.
    using Opener = std::function<bool(const QString&)>;
    static void setOpenerForTests(Opener opener);
    static bool platformOpen(const QString& path);

private:
    static bool openWithDesktop(const QUrl& url);
};
