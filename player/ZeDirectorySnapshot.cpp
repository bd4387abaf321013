#include "player/ZeDirectorySnapshot.h"

#include "app/Log.h"
#include "player/FolderListing.h"
#include "player/TreePaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr quint32 kMagic = 0x5A454944;  // "ZEID"
constexpr quint32 kVersion = 1;
constexpr int kStreamVersion = 19;      // Qt 5.13 to 5.15
constexpr int kDigestBytes = 32;

void warn(const QString& operation, const QString& detail)
{
    log_message(QStringLiteral("[WARN] ZeDirectorySnapshot :: ") + operation + QStringLiteral(" :: ") + detail);
}

void add_int64(QCryptographicHash& hash, qint64 value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    hash.addData(QByteArrayView(bytes, 8));
}

QString relative_to(const QString& top, const QString& path)
{
    if (path == top)
        return QString();
    return top.endsWith(QLatin1Char('/')) ? path.mid(top.size()) : path.mid(top.size() + 1);
}

QString child_of(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

} // namespace

QString ZeDirectorySnapshot::normalizePath(const QString& path)
{
    return tree_paths::normalize(path);
}

bool ZeDirectorySnapshot::isExcludedFile(const QString& name)
{
    return name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".zenfo"), Qt::CaseInsensitive);
}

bool ZeDirectorySnapshot::isIgnoredDirectory(const QString& name)
{
    static const QStringList ignored{QStringLiteral("."),    QStringLiteral(".."),    QStringLiteral(".git"),
                                     QStringLiteral(".svn"), QStringLiteral(".locks"), QStringLiteral(".zeindex")};
    return ignored.contains(name);
}

QString ZeDirectorySnapshot::cacheFilePath(const QString& top)
{
    const QString folder = child_of(top, QStringLiteral(".zeindex"));
    // A planted link is left alone here; the save refuses to write through it.
    tree_paths::make_folder_inside(folder, top);
    return child_of(folder, cacheFileName());
}

bool ZeDirectorySnapshot::ensureCacheFor(const QString& top)
{
    if (top == root && !cachePath.isEmpty())
        return true;
    cache.clear();
    dirty = false;
    root = top;
    cachePath = cacheFilePath(top);
    return loadCache();
}

folder_listing::Listing ZeDirectorySnapshot::listSigned(const QString& dir, Signature* sig) const
{
    const int options = folder_listing::NoSymLinks | folder_listing::ReadableOnly;
    folder_listing::Listing listing = listings ? listings->list(dir, options) : folder_listing::list(dir, options);
    sig->mtime = listing.mtime;
    if (!listing.ok)  // a folder that cannot be read still has a time
        folder_listing::folder_mtime(dir, &sig->mtime);
    sig->fileCount = 0;
    sig->dirCount = 0;
    for (const folder_listing::Entry& f : listing.files)
        if (!isExcludedFile(f.name))
            ++sig->fileCount;
    for (const folder_listing::Entry& s : listing.dirs)
        if (!isIgnoredDirectory(s.name))
            ++sig->dirCount;
    return listing;
}

QByteArray ZeDirectorySnapshot::hashDirectory(const QString& top, const QString& dir, bool useCache)
{
    const QString d = normalizePath(dir);
    Signature sig;
    const folder_listing::Listing listing = listSigned(d, &sig);

    if (useCache) {
        const auto it = cache.constFind(d);
        if (it != cache.constEnd() && it->mtime == sig.mtime && it->fileCount == sig.fileCount
            && it->dirCount == sig.dirCount)
            return it->hash;
    }

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Listed names hold no "/" and are never "." or "..": normalizing them
    // only turns backslashes into slashes.
    const QString prefix = relative_to(top, d);
    const auto relative = [&prefix](const QString& name) {
        QString rel = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        if (name.contains(QLatin1Char('\\')))
            rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return rel;
    };
    for (const folder_listing::Entry& f : listing.files) {
        if (isExcludedFile(f.name))
            continue;
        hash.addData(relative(f.name).toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        add_int64(hash, f.mtime);
        add_int64(hash, f.size);
    }
    for (const folder_listing::Entry& s : listing.dirs) {
        if (isIgnoredDirectory(s.name))
            continue;
        const QByteArray digest = hashDirectory(top, child_of(d, s.name), useCache);
        hash.addData(relative(s.name).toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(digest);
        hash.addData(QByteArrayView("\0", 1));
    }
    SnapshotEntry entry;
    entry.hash = hash.result();
    entry.mtime = sig.mtime;
    entry.fileCount = sig.fileCount;
    entry.dirCount = sig.dirCount;
    cache.insert(d, entry);
    dirty = true;
    return entry.hash;
}

QStringList ZeDirectorySnapshot::quickCheck(const QString& top)
{
    Signature sig;
    listSigned(top, &sig);
    const auto it = cache.constFind(top);
    if (it == cache.constEnd() || it->mtime != sig.mtime || it->fileCount != sig.fileCount || it->dirCount != sig.dirCount)
        return {top};

    // A file added to, removed from or renamed in a folder below changes that
    // folder's own time only: one status read per cached folder sees it.
    QStringList changed;
    for (auto e = cache.begin(); e != cache.end();) {
        if (e.key() == top) {
            ++e;
            continue;
        }
        qint64 mtime = 0;
        if (!folder_listing::folder_mtime(e.key(), &mtime)) {
            e = cache.erase(e);
            dirty = true;
            continue;
        }
        if (mtime != e->mtime)
            changed.append(e.key());
        ++e;
    }
    std::sort(changed.begin(), changed.end());
    QStringList outermost;
    for (const QString& path : std::as_const(changed))
        if (outermost.isEmpty() || !tree_paths::lies_under(path, outermost.constLast()))
            outermost.append(path);
    // Their folders above hold digests made from the old ones.
    for (const QString& path : std::as_const(outermost)) {
        QString up = path;
        while (up != top && up.size() > top.size()) {
            up = up.left(up.lastIndexOf(QLatin1Char('/')));
            if (up.isEmpty())
                break;
            cache.remove(up);
        }
    }
    return outermost;
}

bool ZeDirectorySnapshot::loadCache()
{
    QFile file(cachePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("loadCache"), QStringLiteral("open failed: ") + file.errorString());
        return false;
    }
    QDataStream in(&file);
    in.setVersion(kStreamVersion);
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion) {
        warn(QStringLiteral("loadCache"), QStringLiteral("invalid header/version"));
        cache.clear();
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        SnapshotEntry entry;
        in >> path >> entry.hash >> entry.mtime >> entry.fileCount >> entry.dirCount;
        const QString key = normalizePath(path);
        // A digest of another length or a folder outside ours: not our cache.
        if (in.status() != QDataStream::Ok || entry.hash.size() != kDigestBytes || !tree_paths::lies_under(key, root)) {
            warn(QStringLiteral("loadCache"), QStringLiteral("truncated/corrupt"));
            cache.clear();
            return false;
        }
        cache.insert(key, entry);
    }
    return true;
}

bool ZeDirectorySnapshot::saveCache()
{
    QString why;
    if (!tree_paths::write_stays_inside(cachePath, root, &why)) {
        warn(QStringLiteral("saveCache"), QStringLiteral("open failed: write refused, ") + why);
        return false;
    }
    QSaveFile file(cachePath);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(QStringLiteral("saveCache"), QStringLiteral("open failed: ") + file.errorString());
        return false;
    }
    QDataStream out(&file);
    out.setVersion(kStreamVersion);
    out << kMagic << kVersion << quint32(cache.size());
    for (auto e = cache.constBegin(); e != cache.constEnd(); ++e) {
        out << e.key() << e->hash << e->mtime << e->fileCount << e->dirCount;
        if (out.status() != QDataStream::Ok) {
            file.cancelWriting();
            warn(QStringLiteral("saveCache"), QStringLiteral("write error"));
            return false;
        }
    }
    if (!file.commit()) {
        warn(QStringLiteral("saveCache"), QStringLiteral("commit failed: ") + file.errorString());
        return false;
    }
    return true;
}

QString ZeDirectorySnapshot::twoPhase(const QString& folder, QStringList* verifiedOut)
{
    if (!folder_listing::folder_mtime(folder, nullptr)) {
        log_message(QStringLiteral("[WARNING] ZeDirectorySnapshot :: twoPhase :: Directory does not exist: ") + folder);
        return QString();
    }
    const QString top = normalizePath(QFileInfo(folder).absoluteFilePath());
    if (!ensureCacheFor(top))
        warn(QStringLiteral("twoPhase"), QStringLiteral("cache load failed (will rebuild)"));

    const QStringList checked = quickCheck(top);
    for (const QString& path : checked) {
        // Renews every entry below and drops those of folders that are gone.
        for (auto e = cache.begin(); e != cache.end();)
            e = tree_paths::lies_under(e.key(), path) ? cache.erase(e) : std::next(e);
        hashDirectory(top, path, false);
    }
    if (verifiedOut)
        *verifiedOut = checked;

    const auto hit = cache.constFind(top);
    const QByteArray digest = checked.isEmpty() && hit != cache.constEnd() ? hit->hash : hashDirectory(top, top, true);
    if (dirty) {
        if (saveCache())
            dirty = false;
        else
            warn(QStringLiteral("twoPhase"), QStringLiteral("cache save failed"));
    }
    return QString::fromLatin1(digest.toHex());
}
