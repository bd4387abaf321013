#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

// One folder listed the way QDir lists it with Files | Dirs | NoDotAndDotDot:
// hidden entries (a leading dot) and system entries (neither file nor folder,
// dangling links) left out, links taken for what they lead to. Written on the
// system calls (one directory read and one status read per entry), for the
// day indexes and the snapshot walk over tens of thousands of files. Entries
// come sorted by name (QDir::Name: by character code, case counts).
namespace folder_listing {

struct Entry {
    QString name;
    qint64 mtime = 0;  // whole seconds since the epoch, as QFileInfo gives them
    qint64 size = 0;
    bool link = false;
    bool readable = true;  // what QDir::Readable asks
};

struct Listing {
    bool ok = false;  // the folder could be read
    qint64 mtime = 0; // the folder's own modification time, whole seconds
    QList<Entry> files;
    QList<Entry> dirs;
};

enum Option {
    NoSymLinks = 0x1,    // QDir::NoSymLinks
    ReadableOnly = 0x2,  // QDir::Readable
};

Listing list(const QString& folder, int options);

// The folder's own modification time in whole seconds (links followed);
// false when nothing or no folder is there.
bool folder_mtime(const QString& folder, qint64* mtime);

// Reads each folder once and serves every later listing of it from memory:
// a day's rebuild walks the day for its lists and fingerprints it right
// after, and both then describe the same state of the folder. One thread.
class Memo
{
public:
    Listing list(const QString& folder, int options);

private:
    QHash<QString, Listing> m_read;  // everything, sorted by name
};

} // namespace folder_listing
