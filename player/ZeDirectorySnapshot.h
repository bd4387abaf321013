#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "player/FolderListing.h"

// One directory of a fingerprinted folder as last hashed: its digest and its
// own signature (modification time, counted files and subfolders).
struct SnapshotEntry {
    QByteArray hash;  // raw SHA-256, 32 bytes
    qint64 mtime = 0;
    qint32 fileCount = 0;
    qint32 dirCount = 0;
};

// Fingerprint of a recording folder (a day): SHA-256 over the relative path,
// modification time and size of every file of its tree, never the contents.
// The digest of every directory is kept with its signature in
// <folder>/.zeindex/zeindex_cache.v1.bin, so that an unchanged folder costs
// one listing of its top directory and one status read per cached directory.
// One object per call, on one thread; the cache file is shared between users
// and always replaced whole.
class ZeDirectorySnapshot
{
public:
    // 64 lower-case hexadecimal characters, or "" when the folder does not
    // exist. verifiedOut (may be null) gets the directories re-hashed in full.
    QString twoPhase(const QString& folder, QStringList* verifiedOut = nullptr);

    static QString normalizePath(const QString& path);
    static bool isExcludedFile(const QString& name);
    static bool isIgnoredDirectory(const QString& name);
    static QString cacheFileName() { return QStringLiteral("zeindex_cache.v1.bin"); }

    // Folders are listed through memo (which must outlive the calls), so that
    // a walk made just before serves the fingerprint too.
    void shareListings(folder_listing::Memo* memo) { listings = memo; }

private:
    struct Signature {
        qint64 mtime = 0;
        qint32 fileCount = 0;
        qint32 dirCount = 0;
    };

    // The directory listed by the listing rules, and its signature.
    folder_listing::Listing listSigned(const QString& dir, Signature* sig) const;
    QString cacheFilePath(const QString& top);
    bool ensureCacheFor(const QString& top);
    QByteArray hashDirectory(const QString& top, const QString& dir, bool useCache);
    QStringList quickCheck(const QString& top);
    bool loadCache();
    bool saveCache();

    QHash<QString, SnapshotEntry> cache;
    QString root;
    QString cachePath;
    bool dirty = false;
    folder_listing::Memo* listings = nullptr;
};
