#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One folder listed the way QDir lists it with Files | Dirs | NoDotAndDotDot:
// hidden entries (a leading dot) and system entries (neither file nor folder,
// dangling links) left out, links taken for what they lead to. Written on the
// system calls (one directory read and one status read per entry), for the
// day indexes and the snapshot walk over tens of thousands of files.
namespace folder_listing {

struct Entry {
    QString name;
    qint64 mtime = 0;  // whole seconds since the epoch, as QFileInfo gives them
    qint64 size = 0;
    bool link = false;
};

struct Listing {
    bool ok = false;  // the folder could be read
    QList<Entry> files;
    QList<Entry> dirs;
};

enum Option {
    NoSymLinks = 0x1,    // QDir::NoSymLinks
    ReadableOnly = 0x2,  // QDir::Readable
    SortedByName = 0x4,  // QDir::Name: by character code, case counts
};

Listing list(const QString& folder, int options);

// The folder's own modification time in whole seconds (links followed);
// false when nothing or no folder is there.
bool folder_mtime(const QString& folder, qint64* mtime);

} // namespace folder_listing
