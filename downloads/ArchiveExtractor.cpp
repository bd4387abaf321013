#include "downloads/ArchiveExtractor.h"

#include "app/Log.h"
#include "downloads/ArchiveHandles.h"
#include "downloads/FileDigest.h"
#include "downloads/FileWrite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <functional>
#include <locale.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kInterrupted = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
std::atomic<qint64> g_free_space_for_tests{-1};
std::mutex g_hook_mutex;
std::function<void(int)> g_commit_hook;

// In each staging folder: the lock its extraction holds while it lives, the
// names of its entries as the disk sees them, and, while its files take
// their places, the journal of what moves.
const QString kStagingPattern = QStringLiteral(".extraction-");
const QString kLockName = QStringLiteral("lock");
const QString kNamesFolder = QStringLiteral("names");
const QString kJournalName = QStringLiteral("commit.json");

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// An exclusive lock on a staging folder's lock file, held while the object
// lives; a process that dies lets go of it with its descriptors.
class StagingLock
{
public:
    // create: the lock of one's own staging folder; else only an existing one.
    StagingLock(const QString& path, bool create)
    {
        // One's own is locked under another name first: no one can take a
        // lock file that is there for the lock of a dead extraction.
        const QString opened = create ? path + QStringLiteral(".new") : path;
        m_fd = ::open(local(opened).constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600);
        if (m_fd >= 0 && (::flock(m_fd, LOCK_EX | LOCK_NB) != 0
                          || (create && std::rename(local(opened).constData(), local(path).constData()) != 0))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StagingLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool sync_path(const QString& path)
{
    const int fd = ::open(local(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
    ::close(fd);
    return ok;
}

// The journal reaches the disk before anything moves: a crash or a power
// loss afterwards finds it.
bool write_journal(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(local(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
    ::close(fd);
    return synced && sync_path(QFileInfo(path).path());
}

// "Écriture impossible de « x » : Espace disque insuffisant. Extraction annulée.",
// or without a cause when the system gave none.
QString write_failure(const QString& name, int error_number)
{
    if (error_number == 0)
        return ArchiveExtractor::tr("Écriture impossible de « %1 ». Extraction annulée.").arg(name);
    const QString cause = error_number == EINVAL ? ArchiveExtractor::tr("Nom refusé par ce disque")
                                                 : file_error_text(error_number);
    return ArchiveExtractor::tr("Écriture impossible de « %1 » : %2. Extraction annulée.").arg(name, cause);
}

// What an extraction into folder may write: the disk's free space less the
// margin; no bound when the disk cannot tell.
qint64 write_budget(const QString& folder)
{
    qint64 free = g_free_space_for_tests.load();
    if (free < 0) {
        const QStorageInfo disk(folder);
        free = disk.isValid() ? disk.bytesAvailable() : -1;
    }
    if (free < 0)
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(0, free - ArchiveExtractor::kFreeSpaceMargin);
}

QString libarchive_text(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

QString reader_text(archive* a)
{
    const QString text = libarchive_text(a);
    return text.isEmpty() ? kInterrupted : text;
}

// True when a folder between dest and target is a symbolic link: writing
// there would land wherever the link points.
bool through_link(const QString& dest, const QString& target)
{
    QString path = dest;
    const QStringList parts = target.mid(dest.size() + 1).split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

// libarchive converts entry names through the thread's locale, and a C
// locale holds no "é": while it lives, this thread reads and writes names
// in UTF-8, whatever locale the process runs under.
class Utf8Names
{
public:
    Utf8Names()
    {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base)
            return;
        m_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
        if (!m_utf8) {
            freelocale(base);
            return;
        }
        m_previous = uselocale(m_utf8);
    }
    ~Utf8Names()
    {
        if (!m_utf8)
            return;
        uselocale(m_previous);
        freelocale(m_utf8);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_utf8 = locale_t(0);
    locale_t m_previous = locale_t(0);
};

// libarchive turns the UTF-8 names of zips and pax tars into their composed
// form (NFC), so that "vidéo.txt" written composed and decomposed would land
// on one file. Its reader keeps one converter per pair of character sets and
// reuses it whichever way it was made: one made first from this thread's
// UTF-8 to UTF-8 copies names byte for byte, and the reader then takes that
// one for the names it reads. Where a library does otherwise the names are
// composed again, and two entries landing on one path fail the extraction.
void keep_names_as_stored(archive* reader)
{
    archive_entry* probe = archive_entry_new2(reader);
    if (!probe)
        return;
    archive_entry_copy_pathname(probe, "x");
    archive_entry_pathname_utf8(probe);
    archive_entry_free(probe);
}

// Creates the missing folders of folder below dest, noting each one made;
// false where a link or a file stands in the way.
bool make_folders(const QString& dest, const QString& folder, QStringList* made, int* error_number)
{
    QString path = dest;
    for (const QString& part : folder.mid(dest.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isDir())) {
            *error_number = ENOTDIR;
            return false;
        }
        if (!info.exists()) {
            if (::mkdir(local(path).constData(), 0777) != 0) {
                *error_number = errno;
                return false;
            }
            made->append(path);
        }
    }
    return true;
}

// Takes the name relative for an entry among names, as the destination's
// disk sees it: empty, else why not (two entries on one path, a file and a
// folder of one name, a name or a write the disk refuses).
QString claim_name(const QString& names, const QString& relative)
{
    const QString both = ArchiveExtractor::tr("L'archive contient « %1 » à la fois comme fichier et comme dossier. "
                                              "Extraction annulée.");
    const QString twice = ArchiveExtractor::tr("L'archive contient deux entrées « %1 ». Extraction annulée.");
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = names;
    struct stat st;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        if (::mkdir(local(path).constData(), 0700) == 0)
            continue;
        const int why = errno;
        if (why == EEXIST && ::lstat(local(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // a folder of an earlier entry, maybe written another way
        if (why == EEXIST || why == ENOTDIR)
            return both.arg(parts.mid(0, i + 1).join(QLatin1Char('/')));
        return write_failure(relative, why);
    }
    const QString marker = names + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    const int fd = ::open(local(marker).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    const int why = errno;
    if (why == EEXIST)
        return ::lstat(local(marker).constData(), &st) == 0 && S_ISDIR(st.st_mode) ? both.arg(relative)
                                                                                     : twice.arg(relative);
    return write_failure(relative, why);
}

// The first of the folders from dest down to folder that stands there as
// something else than a folder (a file, a link); empty when none.
QString not_a_folder(const QString& dest, const QString& folder)
{
    QString path = dest;
    for (const QString& part : folder.mid(dest.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            return path;
        if (!info.exists())
            return QString();
    }
    return QString();
}

// Where a file of the archive would stand where another of its files needs
// a folder, or the other way round: that path, relative; empty when none.
QString folder_clash(const QString& dest, const QString& target, const QSet<QString>& files,
                     const QSet<QString>& folders)
{
    if (folders.contains(target))
        return target.mid(dest.size() + 1);
    for (QString folder = QFileInfo(target).path(); folder.size() > dest.size(); folder = QFileInfo(folder).path()) {
        if (files.contains(folder))
            return folder.mid(dest.size() + 1);
    }
    return QString();
}

bool rename_path(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
} // namespace

ArchiveExtractor::ArchiveExtractor(const QString& archive_file, const QString& destination, QObject* parent)
    : QObject(parent), m_archive_file(archive_file), m_destination(destination)
{
}

void ArchiveExtractor::set_free_space_for_tests(qint64 bytes)
{
    g_free_space_for_tests.store(bytes);
}

void ArchiveExtractor::startExtraction()
{
    m_error_text.clear();
    m_written.clear();
    m_extracted = extract();
    if (!m_extracted) {
        emit extractionFinished(false);
        return;
    }
    bool result = true;
    if (m_remove_archive)
        remove_archive_file(&result);
    if (m_hash_files)
        hash_extracted_files(m_destination);
    emit extractionFinished(result);
}

bool ArchiveExtractor::extract()
{
    const Utf8Names utf8_names;
    const QString dest = QDir(m_destination).absolutePath();
    // The folders this extraction makes, from the first missing one down.
    QStringList made_levels;
    for (QString level = dest; !level.isEmpty() && !QFileInfo(level).exists(); level = QFileInfo(level).path()) {
        made_levels.append(level);
        if (QFileInfo(level).path() == level)
            break;
    }
    if (!QDir().mkpath(dest)) {
        fail(tr("Dossier de destination impossible à créer : %1").arg(dest));
        return false;
    }
    // What an extraction cut off in its commit left here is put back first.
    recover_interrupted(dest);
    // Beside the files it is written for, so that taking their places is a
    // rename on the same disk; removed with all it holds when it goes.
    QTemporaryDir staging(dest + QLatin1Char('/') + kStagingPattern + QStringLiteral("XXXXXX"));
    // The staging folder goes first: a folder still holding it cannot be removed.
    auto drop_dest = [&] {
        if (staging.autoRemove())
            staging.remove();
        for (const QString& level : std::as_const(made_levels)) {
            if (!QDir().rmdir(level))
                break;
        }
    };
    if (!staging.isValid()) {
        fail(tr("Dossier de destination inutilisable : %1").arg(dest), staging.errorString());
        drop_dest();
        return false;
    }
    const StagingLock lock(staging.filePath(kLockName), true);
    const QString names = staging.filePath(kNamesFolder);
    if (!lock.held() || !QDir().mkdir(names)) {
        fail(tr("Dossier de destination inutilisable : %1").arg(dest), system_error_text(errno));
        drop_dest();
        return false;
    }

    ArchiveReadPtr reader(archive_read_new());
    ArchiveWritePtr writer(archive_write_disk_new());
    if (!reader || !writer) {
        fail(kInterrupted);
        drop_dest();
        return false;
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    keep_names_as_stored(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    if (archive_read_open_filename(reader.get(), QFile::encodeName(m_archive_file).constData(), 10240) != ARCHIVE_OK) {
        fail(tr("Ouverture de l'archive impossible."), reader_text(reader.get()));
        drop_dest();
        return false;
    }

    const qint64 budget = write_budget(dest);
    qint64 written = 0;
    auto no_room = [&](const QString& name) {
        fail(tr("Espace disque insuffisant pour extraire « %1 ». Extraction annulée.").arg(name));
    };
    QList<Staged> files;
    QSet<QString> file_targets;
    QSet<QString> folder_targets;  // every folder the files' paths go through
    bool ok = true;
    for (int serial = 1;; ++serial) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            fail(tr("Archive endommagée ou incomplète. Extraction annulée."), reader_text(reader.get()));
            ok = false;
            break;
        }
        const char* raw_name = archive_entry_pathname_utf8(entry);
        if (!raw_name)
            raw_name = archive_entry_pathname(entry);
        const QString name = QString::fromUtf8(raw_name ? raw_name : "");
        // A hard link names another path, possibly outside: not a plain file.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            log_message(QStringLiteral("[WARN] ArchiveExtractor :: entree ignoree (type non regulier) :: ") + name);
            continue;
        }
        const QString target = QDir::cleanPath(dest + QLatin1Char('/') + name);
        const bool inside = target == dest || target.startsWith(dest + QLatin1Char('/'));
        if (!inside || QDir::isAbsolutePath(name) || through_link(dest, target)) {
            log_message(QStringLiteral("[WARN] ArchiveExtractor :: entree hors du dossier de destination, ignoree :: ")
                        + name);
            continue;
        }
        // Two entries for one path would leave only the later one: the
        // archive is not what its list says, whichever the user wanted.
        const QString relative = target.mid(dest.size() + 1);
        if (file_targets.contains(target)) {
            fail(tr("L'archive contient deux entrées « %1 ». Extraction annulée.").arg(relative), name);
            ok = false;
            break;
        }
        const QString clash = folder_clash(dest, target, file_targets, folder_targets);
        if (!clash.isEmpty()) {
            fail(tr("L'archive contient « %1 » à la fois comme fichier et comme dossier. Extraction annulée.")
                     .arg(clash),
                 name);
            ok = false;
            break;
        }
        // Two names the destination's disk takes as one ("A.txt" and "a.txt"
        // on a FAT drive) are two entries for one path: asked of the disk
        // itself, with an empty file per name beside the staged ones.
        if (const QString taken = claim_name(names, relative); !taken.isEmpty()) {
            fail(taken, name);
            ok = false;
            break;
        }
        // A size the header claims is checked before a byte is written: a
        // few hundred bytes of archive can claim a terabyte.
        const bool sized = archive_entry_size_is_set(entry) != 0;
        const qint64 declared = sized ? qint64(archive_entry_size(entry)) : -1;
        if (sized && declared > budget - written) {
            no_room(name);
            ok = false;
            break;
        }
        const QString staged = staging.filePath(QString::number(serial));
        archive_entry_copy_pathname(entry, QFile::encodeName(staged).constData());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            fail(write_failure(name, archive_errno(writer.get())), libarchive_text(writer.get()));
            ok = false;
            break;
        }
        qint64 end = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            // A warning too ("ZIP bad CRC", "uncompressed data is wrong
            // size"): what came out is not the file the archive holds.
            if (read != ARCHIVE_OK) {
                fail(tr("Archive endommagée : « %1 » illisible. Extraction annulée.").arg(name),
                     reader_text(reader.get()));
                ok = false;
                break;
            }
            const qint64 block_end = qint64(offset) + qint64(size);
            if (block_end < 0 || (sized && block_end > declared)) {
                fail(tr("Archive non conforme : « %1 » dépasse sa taille annoncée. Extraction annulée.").arg(name));
                ok = false;
                break;
            }
            if (qint64(size) > budget - written) {
                no_room(name);
                ok = false;
                break;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                fail(write_failure(name, archive_errno(writer.get())), libarchive_text(writer.get()));
                ok = false;
                break;
            }
            written += qint64(size);
            end = std::max(end, block_end);
        }
        if (!ok)
            break;
        // Short data would be padded with zeros up to the declared size.
        if (sized && end < declared && archive_entry_sparse_count(entry) == 0) {
            fail(tr("Archive endommagée : « %1 » plus courte que sa taille annoncée. Extraction annulée.").arg(name));
            ok = false;
            break;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            fail(write_failure(name, archive_errno(writer.get())), libarchive_text(writer.get()));
            ok = false;
            break;
        }
        file_targets.insert(target);
        for (QString folder = QFileInfo(target).path(); folder.size() > dest.size();
             folder = QFileInfo(folder).path())
            folder_targets.insert(folder);
        files.append({target, staged});
    }
    archive_read_close(reader.get());
    reader.reset();
    archive_write_close(writer.get());
    writer.reset();

    if (ok)
        ok = commit(files, &staging);
    if (!ok)
        drop_dest();
    return ok;
}

bool ArchiveExtractor::commit(const QList<Staged>& files, QTemporaryDir* staging)
{
    const QString dest = QDir(m_destination).absolutePath();
    auto relative = [&](const QString& path) { return path.mid(dest.size() + 1); };

    // Every clash with what the folder holds is found before anything moves.
    for (const Staged& file : files) {
        const QString in_the_way = not_a_folder(dest, QFileInfo(file.target).path());
        if (!in_the_way.isEmpty()) {
            fail(tr("Écriture impossible de « %1 » : « %2 » existe déjà et n'est pas un dossier. Extraction annulée.")
                     .arg(relative(file.target), relative(in_the_way)),
                 file.target);
            return false;
        }
        const QFileInfo info(file.target);
        if (!info.isSymLink() && info.isDir()) {
            fail(tr("Écriture impossible de « %1 » : un dossier porte déjà ce nom. Extraction annulée.")
                     .arg(relative(file.target)),
                 file.target);
            return false;
        }
    }

    // The journal of what is about to move: files in their order, with the
    // staged copy's identity and where what each replaces will wait, and
    // the folders to be made. A crash from here on is undone from it.
    QJsonArray journal_files;
    QJsonArray journal_folders;
    QSet<QString> planned;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Staged& file = files.at(i);
        struct stat st;
        if (::lstat(local(file.staged).constData(), &st) != 0) {
            fail(write_failure(relative(file.target), errno), file.staged);
            return false;
        }
        journal_files.append(QJsonObject{{QStringLiteral("target"), relative(file.target)},
                                         {QStringLiteral("staged"), QFileInfo(file.staged).fileName()},
                                         {QStringLiteral("kept"), QStringLiteral("kept-%1").arg(i)},
                                         {QStringLiteral("device"), QString::number(quint64(st.st_dev))},
                                         {QStringLiteral("inode"), QString::number(quint64(st.st_ino))}});
        QString path = dest;
        for (const QString& part : relative(QFileInfo(file.target).path() + QLatin1Char('/'))
                                       .split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            if (!planned.contains(path) && !QFileInfo(path).exists()) {
                planned.insert(path);
                journal_folders.append(relative(path));
            }
        }
    }
    const QString journal = staging->filePath(kJournalName);
    const QByteArray journal_bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("files"), journal_files},
                                  {QStringLiteral("folders"), journal_folders}})
            .toJson(QJsonDocument::Compact);
    if (!write_journal(journal, journal_bytes)) {
        const int why = errno;
        QFile::remove(journal);
        fail(write_failure(QFileInfo(journal).fileName(), why), journal);
        return false;
    }
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_commit_hook;
    }
    int step = 0;
    auto moved = [&] {
        if (hook)
            hook(++step);
    };

    // What a file replaces waits in the staging folder until every file has
    // its place; a failure on the way puts it back.
    struct Kept {
        QString target;
        QString kept;
    };
    QList<Kept> kept;
    QStringList made;
    QStringList placed;
    auto undo = [&] {
        std::for_each(placed.rbegin(), placed.rend(), [](const QString& path) { QFile::remove(path); });
        bool all_back = true;
        for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
            if (!rename_path(k->kept, k->target)) {
                // Better a copy left in the hidden folder than none at all;
                // the journal there puts it back at the next extraction.
                staging->setAutoRemove(false);
                all_back = false;
                log_message(QStringLiteral("[ERROR] ArchiveExtractor :: fichier non remis en place, conserve :: ")
                            + k->target + QStringLiteral(" :: ") + k->kept);
            }
        }
        std::for_each(made.rbegin(), made.rend(), [](const QString& path) { QDir().rmdir(path); });
        if (all_back)
            QFile::remove(journal);
    };
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Staged& file = files.at(i);
        const QString name = relative(file.target);
        int why = 0;
        if (!make_folders(dest, QFileInfo(file.target).path(), &made, &why)) {
            fail(write_failure(name, why), file.target);
            undo();
            return false;
        }
        const QFileInfo there(file.target);
        if (there.isSymLink() || there.exists()) {
            const QString aside = staging->filePath(QStringLiteral("kept-%1").arg(i));
            if (!rename_path(file.target, aside)) {
                why = errno;
                fail(write_failure(name, why), file.target + QStringLiteral(" :: ") + system_error_text(why));
                undo();
                return false;
            }
            kept.append({file.target, aside});
            moved();
        }
        if (!rename_path(file.staged, file.target)) {
            why = errno;
            fail(write_failure(name, why), file.target + QStringLiteral(" :: ") + system_error_text(why));
            undo();
            return false;
        }
        placed.append(file.target);
        moved();
    }
    // Every file has its place: what they replaced may go with the staging folder.
    QFile::remove(journal);
    sync_path(staging->path());
    m_written = placed;
    return true;
}

void ArchiveExtractor::set_commit_step_hook_for_tests(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_commit_hook = std::move(hook);
}

int ArchiveExtractor::recover_interrupted(const QString& folder)
{
    const QString dest = QDir(folder).absolutePath();
    int restored = 0;
    const QStringList left = QDir(dest).entryList({kStagingPattern + QLatin1Char('*')},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left) {
        const QString staging = dest + QLatin1Char('/') + name;
        // A live extraction holds its lock; one without a lock file is still
        // being set up, or not of this kind: both are left alone.
        if (!QFileInfo::exists(staging + QLatin1Char('/') + kLockName))
            continue;
        const StagingLock lock(staging + QLatin1Char('/') + kLockName, false);
        if (!lock.held())
            continue;
        QFile journal_file(staging + QLatin1Char('/') + kJournalName);
        if (!journal_file.exists()) {
            // Cut off before its commit, or once it was over: staged copies
            // only, nothing of the user's.
            QDir(staging).removeRecursively();
            log_message(QStringLiteral("[INFO] ArchiveExtractor :: dossier d'extraction abandonné supprimé :: ")
                        + staging);
            continue;
        }
        if (!journal_file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject journal = QJsonDocument::fromJson(journal_file.readAll()).object();
        journal_file.close();
        const QJsonArray files = journal.value(QStringLiteral("files")).toArray();
        int back = 0;
        int lost = 0;
        for (qsizetype i = files.size() - 1; i >= 0; --i) {
            const QJsonObject f = files.at(i).toObject();
            const QString target = QDir::cleanPath(dest + QLatin1Char('/') + f.value(QStringLiteral("target")).toString());
            if (!target.startsWith(dest + QLatin1Char('/')))
                continue;
            const QString staged = staging + QLatin1Char('/') + f.value(QStringLiteral("staged")).toString();
            const QString kept = staging + QLatin1Char('/') + f.value(QStringLiteral("kept")).toString();
            // The archive's file in the user's place: by its identity, never
            // a file that only has its name.
            struct stat st;
            const bool placed = !QFileInfo::exists(staged) && ::lstat(local(target).constData(), &st) == 0
                && QString::number(quint64(st.st_dev)) == f.value(QStringLiteral("device")).toString()
                && QString::number(quint64(st.st_ino)) == f.value(QStringLiteral("inode")).toString();
            if (placed)
                ::unlink(local(target).constData());
            if (!QFileInfo(kept).exists() && !QFileInfo(kept).isSymLink())
                continue;
            if (::lstat(local(target).constData(), &st) != 0 && rename_path(kept, target)) {
                ++back;
            } else {
                ++lost;
                log_message(QStringLiteral("[ERROR] ArchiveExtractor :: fichier non remis en place, conserve :: ")
                            + target + QStringLiteral(" :: ") + kept);
            }
        }
        const QJsonArray folders = journal.value(QStringLiteral("folders")).toArray();
        for (qsizetype i = folders.size() - 1; i >= 0; --i) {
            const QString path = QDir::cleanPath(dest + QLatin1Char('/') + folders.at(i).toString());
            if (path.startsWith(dest + QLatin1Char('/')))
                QDir().rmdir(path);  // only when empty
        }
        log_message(QStringLiteral("[WARN] ArchiveExtractor :: extraction interrompue pendant la mise en place, "
                                   "annulée :: ")
                    + dest + QStringLiteral(" :: ") + QString::number(back)
                    + QStringLiteral(" fichier(s) remis en place"));
        restored += back;
        if (lost == 0)
            QDir(staging).removeRecursively();
    }
    return restored;
}

void ArchiveExtractor::fail(const QString& text, const QString& detail)
{
    m_error_text = text;
    // libarchive's own words, in English, stay in the log.
    log_message(QStringLiteral("[ERROR] ArchiveExtractor :: ") + text + QStringLiteral(" :: ") + m_archive_file
                + (detail.isEmpty() ? QString() : QStringLiteral(" :: ") + detail));
}

void ArchiveExtractor::remove_archive_file(bool* result)
{
    if (QFile::remove(m_archive_file))
        return;
    QThread::msleep(500);
    if (QFile::remove(m_archive_file))
        return;
    const QFileInfo info(m_archive_file);
    const QString hidden = info.absolutePath() + QStringLiteral("/.") + info.fileName();
    if (QFile::rename(m_archive_file, hidden))
        m_error_text = QStringLiteral("Extraction réussie. Archive non supprimable (verrouillée ?), neutralisée en « .")
            + info.fileName() + QStringLiteral(" ».");
    else
        m_error_text = QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
    *result = false;
}

void ArchiveExtractor::hash_extracted_files(const QString& folder)
{
    // Only what this extraction wrote: files already in the folder are not
    // this download's to vouch for. Archives and hidden files or folders
    // stay out, as a walk of the folder would leave them.
    const QString dest = QDir(folder).absolutePath();
    for (const QString& path : std::as_const(m_written)) {
        const QFileInfo info(path);
        if (info.suffix().compare(QLatin1String("zetar"), Qt::CaseInsensitive) == 0 || !info.isFile())
            continue;
        const QStringList parts = path.mid(dest.size() + 1).split(QLatin1Char('/'));
        if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.startsWith(QLatin1Char('.')); }))
            continue;
        const QString digest = file_sha256(path);
        if (!digest.isEmpty())
            emit fileHashed(path, digest);
    }
}
