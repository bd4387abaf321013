/*
 * Builds, stores and reads back the JSON index of one day of recordings. A rebuild in
 * background_generation walks the day, writes its camera table, takes a fingerprint, saves the
 * index beside the day folder and reports by signals. A read parses the stored bytes, moves the
 * paths onto the folder being read when the tree has changed place, and refuses the whole index if
 * one entry resolves outside that day. During a rebuild m_listings points at folder listings
 * shared by the walk and the fingerprint, so both work from the same view of the disk.
 */
#include "player/ZeIndexManager.h"

#include "app/Log.h"
#include "player/FolderListing.h"
#include "player/TreePaths.h"
#include "player/ZeDirectorySnapshot.h"
#include "player/ZeFile.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString kIndexFileName = QStringLiteral("zevideoindex.json");
const QString kIndexFolder = QStringLiteral(".zeindex");
// Carries no anchors, so it matches wherever the folder stands in a path. background_generation
// appends a date part to it to tell a day from the folder that holds the days.
const QString kRootPattern = QStringLiteral("brivane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}");

void log_line(const char* level, const QString& operation, const QString& detail)
{
    log_message(QStringLiteral("[") + QLatin1String(level) + QStringLiteral("] ZeIndex Manager :: ") + operation
                + QStringLiteral(" :: ") + detail);
}

// Guards hook(), which can be set from one thread while a rebuild on another reads it.
QMutex& hook_mutex()
{
    static QMutex m;
    return m;
}

std::function<void(const QString&)>& hook()
{
    static std::function<void(const QString&)> h;
    return h;
}

// The slash test keeps a root folder from giving a doubled slash: "/" and "a" give "/a", "/rec"
// and "a" give "/rec/a".
QString child_of(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Wants a real calendar date, which is stricter than the digit patterns used elsewhere here:
// "2024-02-30" has the shape of a day but fails.
bool is_valid_day(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

QJsonArray paths_of(const QFileInfoList& files)
{
    QJsonArray out;
    for (const QFileInfo& f : files)
        out.append(f.absoluteFilePath());
    return out;
}

// A base folder, normalized, for the "lies under" test of the remap: the
// same folder exactly, or below it whatever the letter case (as the
// recorder's other platform compares).
struct Base {
    QString path;
    // The final slash makes the prefix test stop at a folder boundary: "/rec/ab/x" starts with
    // "/rec/a" but not with "/rec/a/".
    QString slashed;
    explicit Base(const QString& p) : path(tree_paths::normalize(p)), slashed(path + QLatin1Char('/')) {}
    bool holds(const QString& normalized) const
    {
        return normalized == path || normalized.startsWith(slashed, Qt::CaseInsensitive);
    }
};

// Takes the entry as stored (p) and normalized (n). Qt's own answer depends on the running
// platform: on Linux "D:/rec/x" counts as relative, so drive and network paths are recognised by
// hand. Without that, an index written on Windows would have its paths joined below the day
// folder.
bool is_absolute_entry(const QString& p, const QString& n)
{
    if (!QDir::isRelativePath(p))
        return true;
    // The length is tested first because at() must not be called past the end of the string.
    if (n.size() >= 3 && n.at(1) == QLatin1Char(':') && n.at(2) == QLatin1Char('/') && n.at(0).isLetter())
        return true;
    return n.startsWith(QLatin1String("//"));
}

struct Remapped {
    QString target;  // empty: nothing for the list
    QString kept;    // the text the rebuilt array holds
};

// The paths an index holds, moved onto the day folder it is read for.
struct Remapper {
    QString new_root;
    // parent is the folder that holds the day now; old_root is the day folder as the index
    // recorded it, which differs from new_root once the tree has moved.
    Base parent;
    Base old_root;

    // QDir(new_root).filePath(rest), without making a QDir per entry.
    QString join(const QString& rest) const
    {
        // An absolute rest comes back unchanged, as with QDir::filePath, so a caller that wants a
        // path moved must strip its leading separator first.
        if (QDir::isAbsolutePath(rest))
            return rest;
        return new_root.endsWith(QLatin1Char('/')) ? new_root + rest : new_root + QLatin1Char('/') + rest;
    }
    QString rooted(const QString& rest) const { return rest.isEmpty() ? new_root : join(rest); }

    // Tries the cases from most to least certain: relative entry, entry under the recorded day,
    // entry already under the present parent, then a date found in the text. changed is only ever
    // raised here, never lowered, so one flag can collect the result of many entries.
    Remapped remap(const QString& p, bool& changed) const
    {
        if (p.isEmpty())
            return {QString(), QString()};
        const QString n = tree_paths::normalize(p);
        // A relative entry already follows the folder it is read from, so its text is kept and it
        // does not count as a change.
        if (!is_absolute_entry(p, n))
            return {join(p), p};
        // With old root "/a/2024-05-01" and new root "/b/2024-05-01", "/a/2024-05-01/10/x.jpg"
        // loses its prefix and becomes "/b/2024-05-01/10/x.jpg". In a tree that has not moved the
        // result equals the entry and nothing is marked changed. The empty test matters because an
        // empty base would have "/" as its prefix and hold paths from anywhere.
        if (!old_root.path.isEmpty() && old_root.holds(n)) {
            const QString target = rooted(n.startsWith(old_root.slashed, Qt::CaseInsensitive) ? n.mid(old_root.slashed.size()) : n);
            if (target != p)
                changed = true;
            return {target, target};
        }
        // Already below the present parent, so left as it is. It may still belong to another day;
        // read_index checks that afterwards.
        if (parent.holds(n))
            return {p, p};
        // Last resort for an entry that matches neither root: whatever follows the last date in it
        // is taken as the path within the day. "/x/2023-01-01/y/2024-05-01/10/a.jpg" gives
        // "10/a.jpg", since the loop keeps the last match.
        const QRegularExpression day_shape(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})"));
        QRegularExpressionMatch last;
        for (auto it = day_shape.globalMatch(p); it.hasNext();)
            last = it.next();
        // No date to cut at: the entry stays as it is and the caller's containment check decides.
        if (!last.hasMatch())
            return {p, p};
        QString rest = p.mid(last.capturedEnd(1));
        // p is the text as stored, so either kind of separator can follow the date. Left in place,
        // a leading "/" would make rest absolute and join would return it without the new root.
        if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\')))
            rest.remove(0, 1);
        const QString target = rooted(rest);
        if (target != p)
            changed = true;
        return {target, target};
    }
};

// Writes bytes through a save file, in the tree only.
enum class SaveResult { Ok, Refused, OpenFailed, ShortWrite, CommitFailed };

// error must not be null. It is filled by a failed open or commit and handed to the containment
// check, but a short write leaves it alone, so callers word that case themselves.
SaveResult save_inside(const QString& path, const QString& tree, const QByteArray& bytes, QIODevice::OpenMode mode,
                       QString* error)
{
    if (!tree_paths::write_stays_inside(path, tree, error))
        return SaveResult::Refused;
    // The bytes go to a temporary file that takes the place of the target at commit, so a reader
    // finds the old index or the new one, not half of one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | mode)) {
        *error = file.errorString();
        return SaveResult::OpenFailed;
    }
    if (file.write(bytes) != bytes.size()) {
        // Drops the temporary file and leaves the existing index in place.
        file.cancelWriting();
        return SaveResult::ShortWrite;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return SaveResult::CommitFailed;
    }
    return SaveResult::Ok;
}

} // namespace

ZeIndexManager::ZeIndexManager(QObject* parent) : QObject(parent) {}

void ZeIndexManager::set_generation_hook_for_tests(std::function<void(const QString&)> h)
{
    QMutexLocker lock(&hook_mutex());
    hook() = std::move(h);
}

// Emits signals in a fixed order: dayIndexBuilt when path is a day, then success or errorOccurred,
// then finished in every case. error doubles as the outcome, and an empty string at the end means
// success.
void ZeIndexManager::background_generation(QString root_directory)
{
    QString path = root_directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    std::function<void(const QString&)> test_hook;
    {
        // The hook is copied under the lock and called after it is released, so a test hook that
        // blocks does not also block set_generation_hook_for_tests.
        QMutexLocker lock(&hook_mutex());
        test_hook = hook();
    }
    if (test_hook)
        test_hook(path);

    QString error;
    const QRegularExpression root_re(kRootPattern, QRegularExpression::CaseInsensitiveOption);
    // Tested after the shorter pattern, which a day path matches too. A path that matches only the
    // shorter one is the base folder.
    const QRegularExpression day_re(kRootPattern + QStringLiteral("/\\d{4}-\\d{2}-\\d{2}"),
                                    QRegularExpression::CaseInsensitiveOption);
    if (!root_re.match(path).hasMatch()) {
        log_message(QStringLiteral("[WARN] ZeIndex Manager :: failed to start background generation in :: ") + path);
        error = QStringLiteral("Le dossier ") + path + QStringLiteral(" n'est pas un dossier brivane.");
    } else if (day_re.match(path).hasMatch()) {
        log_message(QStringLiteral("[INFO] ZeIndex Manager :: start background generation in :: ") + path);
        QElapsedTimer clock;
        clock.start();
        folder_listing::Memo memo;
        // memo lives on this stack frame. m_listings must be cleared before the block ends, or
        // later calls would follow a dangling pointer.
        m_listings = &memo;
        QFileInfoList videos, alarms, tags, audios, previews, zenfos;
        parse_informations_with_multiple_directory(path, &videos, &alarms, &tags, &audios, &previews, &zenfos);
        regenerate_zenfo_index_with_filelist(path, zenfos);
        QByteArray json;
        const bool ok = create_zeindexfile(path, videos, alarms, tags, audios, previews, &json);
        m_listings = nullptr;
        // Before the outcome: a day whose index could not be written is
        // listed from this copy (a read-only medium still plays).
        emit dayIndexBuilt(path, json, ok);
        // A day without videos is reported as an error even when its index was written, and this
        // test comes first, so it also hides a failed write. dayIndexBuilt has already carried the
        // write's result.
        if (videos.isEmpty()) {
            log_message(QStringLiteral("[WARN] ZeIndex Manager :: background generation :: no video data found in ") + path);
            error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + path;
        } else if (ok) {
            // Nanoseconds to milliseconds, shown with six significant digits: 1234567 ns prints as
            // 1.23457 ms.
            const double ms = double(clock.nsecsElapsed()) / 1000000.0;
            log_message(QStringLiteral("[INFO] ZeIndex Manager :: background generation :: regenerated index for ") + path
                        + QStringLiteral(" in ") + QString::number(ms, 'g', 6) + QStringLiteral(" ms"));
        } else {
            log_message(QStringLiteral("[ERROR] ZeIndex Manager :: background generation :: index write failed for ") + path);
            error = QStringLiteral("Échec d'écriture de l'index pour ") + path;
        }
    } else {
        // Nothing is built for the base folder, yet error stays empty, so it ends in success
        // without a dayIndexBuilt.
        log_message(QStringLiteral("[INFO] ZeIndex Manager :: base brivane directory :: ") + path);
    }

    if (error.isEmpty()) {
        emit success();
    } else {
        log_message(QStringLiteral("[INFO] ZeIndex Manager :: error Occurred :: ") + error);
        emit errorOccurred(error);
    }
    emit finished();
}

// Goes exactly one level down: files lying directly in the day folder are not looked at. Results
// gather in local lists and are appended at the end, so the early returns leave the caller's lists
// as they were.
void ZeIndexManager::parse_informations_with_multiple_directory(const QString& dir, QFileInfoList* videos,
                                                                QFileInfoList* alarms, QFileInfoList* tags,
                                                                QFileInfoList* audios, QFileInfoList* previews,
                                                                QFileInfoList* zenfos)
{
    const QString op = QStringLiteral("parse_informations_with_multiple_directory");
    if (!videos || !alarms || !tags || !audios || !previews || !zenfos) {
        log_line("ERROR", op, QStringLiteral("null output list"));
        return;
    }
    if (dir.isEmpty()) {
        log_line("WARN", op, QStringLiteral("empty root"));
        return;
    }
    if (!QFileInfo(dir).isDir()) {
        log_line("WARN", op, QStringLiteral("root not found: ") + dir);
        return;
    }
    const QString day = tree_paths::normalize(QFileInfo(dir).absoluteFilePath());
    const QString day_canonical = tree_paths::canonical(day);
    // During a rebuild the listing goes through the memo, where the fingerprint can find it again;
    // outside one it is read directly.
    const auto list = [this](const QString& folder) {
        return m_listings ? m_listings->list(folder, 0) : folder_listing::list(folder, 0);
    };
    const folder_listing::Listing subs = list(day);
    log_message(QStringLiteral("[INFO] ZeIndex Manager :: videolist with multiple directory :: dir list count : ")
                + QString::number(subs.dirs.size()));

    QFileInfoList v, al, t, au, pr, ze;
    for (const folder_listing::Entry& sub : subs.dirs) {
        const QString folder = child_of(day, sub.name);
        // Links are resolved one by one, but a plain entry's real path is its parent's real path
        // plus its name, which saves a lookup on disk for each ordinary file or folder.
        const QString folder_canonical = sub.link ? tree_paths::canonical(folder) : child_of(day_canonical, sub.name);
        const folder_listing::Listing files = list(folder);
        // Sizes by name, filled before the main loop because a seek file may be listed after the
        // recording it belongs to.
        QHash<QString, qint64> sizes;
        sizes.reserve(files.files.size());
        for (const folder_listing::Entry& f : files.files)
            sizes.insert(f.name, f.size);
        for (const folder_listing::Entry& f : files.files) {
            const int dot = f.name.lastIndexOf(QLatin1Char('.'));
            if (dot < 0)
                continue;
            // The kind is decided without regard to letter case, but the seek file's name is
            // looked up exactly: "A.ZEVIDEO" needs "A.zeseek".
            const QString suffix = f.name.mid(dot + 1).toLower();
            QFileInfoList* into = nullptr;
            QString seek_suffix;
            if (suffix == QLatin1String("zevideo")) {
                into = &v;
                seek_suffix = QStringLiteral(".zeseek");
            } else if (suffix == QLatin1String("zeaudio")) {
                into = &au;
                seek_suffix = QStringLiteral(".zeaudioseek");
            } else if (suffix == QLatin1String("jpg")) {
                // Both endings are needed: "a_videopreview.jpg" does not end in "_preview.jpg". A
                // jpg with neither ending counts as an alarm picture.
                into = f.name.endsWith(QLatin1String("_preview.jpg"), Qt::CaseInsensitive)
                        || f.name.endsWith(QLatin1String("_videopreview.jpg"), Qt::CaseInsensitive)
                    ? &pr
                    : &al;
            } else if (suffix == QLatin1String("zetag")) {
                into = &t;
            } else if (suffix == QLatin1String("zenfo")) {
                into = &ze;
            } else {
                continue;
            }
            const QString path = child_of(folder, f.name);
            const QString reached = f.link ? tree_paths::canonical(path) : child_of(folder_canonical, f.name);
            // The empty test covers a folder link that could not be resolved. child_of would
            // otherwise build "/name" from it, a path that has nothing to do with the folder.
            if (folder_canonical.isEmpty() || !tree_paths::lies_under(reached, day_canonical)) {
                log_line("WARN", op, QStringLiteral("left out, leads out of the day: ") + path);
                continue;
            }
            // A missing seek file reads as size 0, so it is treated like an empty one: a 5000-byte
            // "a.zevideo" without "a.zeseek" is skipped, with no log line.
            if (!seek_suffix.isEmpty()
                && (f.size <= 0 || sizes.value(f.name.left(dot) + seek_suffix, 0) <= 0))
                continue;
            into->append(QFileInfo(path));
        }
    }
    videos->append(v);
    alarms->append(al);
    tags->append(t);
    audios->append(au);
    previews->append(pr);
    zenfos->append(ze);
}

// The table is passed through each file in turn, so cameras from several files end up in one map.
void ZeIndexManager::regenerate_zenfo_index_with_filelist(const QString& dir, const QFileInfoList& zenfos)
{
    QHash<int, QString> table;
    for (const QFileInfo& f : zenfos) {
        log_message(QStringLiteral("[INFO] ZeIndex Manager :: regenerate zenfo index with filelist :: zenfo path ")
                    + f.absoluteFilePath());
        table = ZeFile::check_and_parse_nfo_file(f, table);
    }
    // The older format is tried only when the whole first pass found nothing. One camera in the
    // current format is enough to rule it out for the whole day.
    if (table.isEmpty())
        for (const QFileInfo& f : zenfos)
            table = ZeFile::check_and_parse_nfo_file_old_format(f, table);
    // An empty table writes nothing, so an index.zenfo from an earlier run is not replaced by an
    // empty one.
    if (!table.isEmpty())
        ZeFile::create_zenfo_index_file(
            QFileInfo(QDir::cleanPath(QFileInfo(dir).absoluteFilePath() + QStringLiteral("/index.zenfo"))), table);
}

// Builds the JSON from lists already collected and does not check them. Fails only when the write
// fails; a dir that is not a directory is logged and gives an empty date list.
bool ZeIndexManager::create_zeindexfile(const QString& dir, const QFileInfoList& videos, const QFileInfoList& alarms,
                                        const QFileInfoList& tags, const QFileInfoList& audios,
                                        const QFileInfoList& previews, QByteArray* json_out)
{
    QJsonArray days;
    if (QFileInfo(dir).isDir()) {
        // This filter lets "." and ".." through; the date test removes them.
        const QFileInfoList folders = QDir(dir).entryInfoList(QDir::Dirs, QDir::Unsorted);
        for (const QFileInfo& f : folders)
            if (is_valid_day(f.fileName()))
                days.append(f.absoluteFilePath());
    } else {
        log_message(QStringLiteral("[WARN] ZeIndex Manager :: create zeindexfile :: get available days :: ") + dir
                    + QStringLiteral("is not a directory"));
    }

    ZeDirectorySnapshot snapshot;
    snapshot.shareListings(m_listings);
    QStringList verified;
    // The fingerprint goes into last_modified, which callers can read back without loading the
    // lists.
    const QString fingerprint = snapshot.twoPhase(dir, &verified);
    if (!verified.isEmpty())
        log_message(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") + verified.join(QStringLiteral(", ")));

    QJsonObject index;
    index.insert(QStringLiteral("zevideo_files"), paths_of(videos));
    index.insert(QStringLiteral("zealarm_files"), paths_of(alarms));
    index.insert(QStringLiteral("zetag_files"), paths_of(tags));
    index.insert(QStringLiteral("zeaudio_files"), paths_of(audios));
    index.insert(QStringLiteral("zepreview_files"), paths_of(previews));
    // read_index takes this as the old root when it works out where a moved tree's entries belong.
    index.insert(QStringLiteral("root_directory"), QFileInfo(dir).absoluteFilePath());
    index.insert(QStringLiteral("date_directory"), days);
    index.insert(QStringLiteral("last_modified"), fingerprint);
    log_message(QStringLiteral("[INFO] ZeIndex Manager :: create zeindexfile :: last modified value ") + fingerprint);

    const QByteArray json = QJsonDocument(index).toJson(QJsonDocument::Compact);
    // Filled before the write is tried, so the caller has the index even if the medium refuses it.
    if (json_out)
        *json_out = json;
    QString written;
    if (!writeDayIndexJson(QFileInfo(dir), json, &written)) {
        log_message(QStringLiteral("[ERROR] ZeIndex Manager :: create zeindexfile :: writeDayIndexJson failed"));
        return false;
    }
    log_message(QStringLiteral("[INFO] ZeIndex Manager :: create zeindexfile :: index written at ") + written);
    return true;
}

// For "/rec/2024-05-01" the target is "/rec/.zeindex/2024-05-01/zevideoindex.json": beside the
// day, under the same parent, which is also the limit the write may not leave.
bool ZeIndexManager::writeDayIndexJson(const QFileInfo& day, const QByteArray& json, QString* written)
{
    QString parent_name, day_name, parent;
    if (!split_day_directory(day, &parent_name, &day_name, &parent))
        return false;
    const QString folder = QDir(QDir(parent).filePath(kIndexFolder)).filePath(day_name);
    QString why;
    if (!tree_paths::make_folder_inside(folder, parent, &why)) {
        log_line("WARN", QStringLiteral("writeDayIndexJson"), QStringLiteral("write refused, ") + why);
        return false;
    }
    const QString path = QDir(folder).filePath(kIndexFileName);
    const SaveResult result = save_inside(path, parent, json, {}, &why);
    // Only a refusal is logged with its reason; the other failures return false, and
    // create_zeindexfile logs one general line for them.
    if (result == SaveResult::Refused)
        log_line("WARN", QStringLiteral("writeDayIndexJson"), QStringLiteral("write refused, ") + why);
    if (result != SaveResult::Ok)
        return false;
    if (written)
        *written = path;
    return true;
}

// An entry that is not an existing folder is taken for a file, and the folder holding it is tested
// instead. The output pointers may be null and are set only on success.
bool ZeIndexManager::split_day_directory(const QFileInfo& entry, QString* parent_name, QString* day_name,
                                         QString* parent_path)
{
    QDir dir(entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath());
    const QString name = dir.dirName();
    const QRegularExpression day_shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Checks the shape alone, so "2024-99-99" passes. cdUp moves dir to the parent, which is why
    // the name was read before it.
    if (!day_shape.match(name).hasMatch() || !dir.cdUp())
        return false;
    if (parent_name)
        *parent_name = dir.dirName();
    if (day_name)
        *day_name = name;
    if (parent_path)
        *parent_path = tree_paths::normalize(dir.absolutePath());
    return true;
}

QString ZeIndexManager::get_zevideo_indexfile_path(const QFileInfo& day)
{
    QString parent_name, day_name, parent;
    if (!split_day_directory(day, &parent_name, &day_name, &parent))
        return QString();
    return QDir(QDir(QDir(parent).filePath(kIndexFolder)).filePath(day_name)).filePath(kIndexFileName);
}

QString ZeIndexManager::get_zevideo_indexfile_lastmodified_hash(const QFileInfo& day)
{
    const QString path = get_zevideo_indexfile_path(day);
    log_message(QStringLiteral("[INFO] ZeIndex Manager :: get_zevideo_indexfile_lastmodified_hash :: zevideoindex.json path :: ")
                + path);
    QFile file(path);
    // No index yet is an ordinary state and returns "" without a warning; a file that exists but
    // cannot be opened gets one.
    if (path.isEmpty() || !file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log_line("WARN", QStringLiteral("get_zevideo_indexfile_lastmodified_hash"),
                 QStringLiteral("open failed: ") + file.errorString());
        return QString();
    }
    // Bytes that are not valid JSON give an empty document, whose missing value turns into "".
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("last_modified")).toString();
}

bool ZeIndexManager::get_value_from_indexfile(const QString& day, QFileInfoList* videos, QFileInfoList* alarms,
                                              QFileInfoList* tags, QFileInfoList* audios, QFileInfoList* previews)
{
    const QString op = QStringLiteral("get_value_from_indexfile");
    if (!videos || !alarms || !tags || !audios || !previews) {
        log_line("ERROR", op, QStringLiteral("null output list"));
        return false;
    }
    const QString path = get_zevideo_indexfile_path(QFileInfo(day));
    log_line("INFO", op, QStringLiteral("zevideoindex.json path :: ") + path);
    if (path.isEmpty()) {
        log_line("WARN", op, QStringLiteral("empty index path (bad root?)"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log_line("WARN", op, QStringLiteral("failed to open index file: ") + file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Closed before parsing because read_index may replace this same file, which Windows does not
    // allow while it is open.
    file.close();
    return read_index(day, bytes, path, videos, alarms, tags, audios, previews);
}

bool ZeIndexManager::get_value_from_index_bytes(const QString& day, const QByteArray& json, QFileInfoList* videos,
                                                QFileInfoList* alarms, QFileInfoList* tags, QFileInfoList* audios,
                                                QFileInfoList* previews)
{
    if (!videos || !alarms || !tags || !audios || !previews) {
        log_line("ERROR", QStringLiteral("get_value_from_index_bytes"), QStringLiteral("null output list"));
        return false;
    }
    // The empty path tells read_index that there is no file to bring up to date.
    return read_index(day, json, QString(), videos, alarms, tags, audios, previews);
}

QString ZeIndexManager::fingerprint_of_index(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object().value(QLatin1String("last_modified")).toString();
}

// Works all or nothing: entries collect in found and reach the caller's lists once the five kinds
// have passed, so a refusal halfway leaves those lists untouched.
bool ZeIndexManager::read_index(const QString& day, const QByteArray& bytes, const QString& path,
                                QFileInfoList* videos, QFileInfoList* alarms, QFileInfoList* tags,
                                QFileInfoList* audios, QFileInfoList* previews)
{
    const QString op = QStringLiteral("get_value_from_indexfile");
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        log_line("WARN", op, QStringLiteral("invalid JSON: ") + parse.errorString());
        return false;
    }
    QJsonObject index = doc.object();

    const QString new_root = tree_paths::normalize(QFileInfo(day).absoluteFilePath());
    const Remapper remapper{new_root, Base(QFileInfo(new_root).absolutePath()),
                            Base(index.value(QLatin1String("root_directory")).toString())};
    const QString day_canonical = tree_paths::canonical(new_root);
    tree_paths::Resolver resolver;
    // Shared by the five lists. Once raised, the list at hand and those after it are written back
    // into index; the earlier ones held no moved entry and are already right.
    bool changed = false;

    // keys and lists run in parallel and must keep the same order, as one position selects both.
    static const char* const keys[] = {"zevideo_files", "zealarm_files", "zetag_files", "zeaudio_files",
                                       "zepreview_files"};
    QFileInfoList* const lists[] = {videos, alarms, tags, audios, previews};
    QFileInfoList found[5];
    for (int k = 0; k < 5; ++k) {
        const QString key = QLatin1String(keys[k]);
        const QJsonArray entries = index.value(key).toArray();
        QStringList kept;
        kept.reserve(entries.size());
        found[k].reserve(entries.size());
        for (const QJsonValue& value : entries) {
            const QString p = value.toString();
            const Remapped r = remapper.remap(p, changed);
            // Kept before the empty test, so the rebuilt array has the same length and order as
            // the stored one, blank entries included.
            kept.append(r.kept);
            if (r.target.isEmpty())
                continue;
            const QString target = tree_paths::normalize(r.target);
            // Cleaned, links resolved, and inside the day, or the index is not ours to follow.
            const QString reached = resolver.resolve(target);
            // One stray entry rejects the whole index. An unresolvable day folder or target counts
            // as outside too.
            if (day_canonical.isEmpty() || reached.isEmpty() || !tree_paths::lies_under(reached, day_canonical)) {
                log_line("WARN", op, QStringLiteral("entry leads out of the day folder, index out of date :: ") + p);
                return false;
            }
            found[k].append(QFileInfo(target));
        }
        if (changed)
            index.insert(key, QJsonArray::fromStringList(kept));
    }

    // A failed rewrite does not fail the read: the lists are still returned, and the move is
    // worked out again next time. last_modified is carried over unchanged.
    if (changed && !path.isEmpty()) {
        // With the new root recorded, the next read maps the rewritten entries onto themselves and
        // has nothing to write.
        index.insert(QStringLiteral("root_directory"), new_root);
        log_line("INFO", op, QStringLiteral("root moved — rewriting index"));
        QString error;
        switch (save_inside(path, remapper.parent.path, QJsonDocument(index).toJson(QJsonDocument::Compact), QIODevice::Text, &error)) {
        case SaveResult::Ok:
            break;
        case SaveResult::Refused:
            log_line("WARN", op, QStringLiteral("cannot rewrite index: write refused, ") + error);
            break;
        case SaveResult::OpenFailed:
            log_line("WARN", op, QStringLiteral("cannot rewrite index: ") + error);
            break;
        case SaveResult::ShortWrite:
            log_line("WARN", op, QStringLiteral("rewrite short write"));
            break;
        case SaveResult::CommitFailed:
            log_line("WARN", op, QStringLiteral("rewrite commit failed: ") + error);
            break;
        }
    }
    for (int k = 0; k < 5; ++k)
        lists[k]->append(found[k]);
    return true;
}

// Reads the disk afresh, one level down, without the memo or the containment check that the
// rebuild's walk applies.
QFileInfoList ZeIndexManager::zenfo_with_multiple_directory(const QString& dir)
{
    QFileInfoList out;
    if (dir.isEmpty())
        return out;
    const QFileInfoList subs = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    log_message(QStringLiteral("[INFO] ZeIndex Manager :: zenfo with multiple directory :: dir list count :: ")
                + QString::number(subs.size()));
    for (const QFileInfo& sub : subs)
        out.append(QDir(sub.absoluteFilePath()).entryInfoList({QStringLiteral("*.zenfo")}, QDir::NoFilter, QDir::Unsorted));
    return out;
}
