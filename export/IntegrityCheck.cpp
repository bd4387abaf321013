/*
 * The thread first counts the files under the folder, then reads the journal and compares the two
 * numbers; digests are computed only when these agree and the journal has entries. Progress and
 * verdict leave through signals, which Qt queues in order to receivers living in another thread.
 * The atomic stop_requested is the one thing the calling thread changes during a run, and it is
 * polled between folders and between entries. The member valid starts true and is only ever
 * lowered, so an object serves for one run. Every path through run ends with a single end_check.
 */
#include "export/IntegrityCheck.h"

#include "app/Encrypt.h"
#include "app/Log.h"
#include "downloads/FileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {
void line(const QString& text)
{
    log_message(text);
}

// The names left out must match those the journal leaves out, since run compares the two totals.
// The journal itself lies in the folder: ten recordings beside hash.json must count as 10, not 11.
// The dot test stands beside isHidden because on Windows a leading dot does not make a file
// hidden.
bool countable_file(const QFileInfo& info)
{
    const QString name = info.fileName();
    return name != QLatin1String("index.zenfo") && name != QLatin1String("hash.json")
        && name != QLatin1String("zevideoindex.json") && !name.startsWith(QLatin1String("zeindex_cache"))
        && !name.startsWith(QLatin1Char('.')) && !info.isHidden();
}

bool enterable_folder(const QFileInfo& info)
{
    return !info.fileName().startsWith(QLatin1Char('.')) && !info.isHidden();
}
} // namespace

IntegrityCheck::IntegrityCheck(const QString& directory_) : directory(directory_) {}

// Only raises the flag and returns at once; the caller still has to wait for end_check or for the
// thread to finish. The flag is never lowered again.
void IntegrityCheck::user_stop()
{
    log_message_utf8("[INFO] Integrity check :: stopped by user");
    stop_requested.store(true);
}

// Recurses depth first. A stop makes the remaining folders count as 0, so the total is then
// partial and the caller must test stop_requested before using it.
int IntegrityCheck::count_files(const QString& folder) const
{
    if (stop_requested.load())
        return 0;
    const QDir dir(folder);
    int count = 0;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden))
        count += countable_file(info) ? 1 : 0;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (enterable_folder(info))
            count += count_files(info.absoluteFilePath());
    return count;
}

// Walks with the same two filters as count_files, and the two must stay alike: the list explains a
// mismatch that the count found. After a stop it is incomplete as well.
QFileInfoList IntegrityCheck::list_files(const QString& folder) const
{
    QFileInfoList out;
    if (stop_requested.load())
        return out;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden))
        if (countable_file(info))
            out.append(info);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (enterable_folder(info))
            out.append(list_files(info.absoluteFilePath()));
    return out;
}

// A missing file, an empty decryption result, invalid JSON and a root that is not an array all
// come back as an empty array, which run treats as a journal not found.
QJsonArray IntegrityCheck::read_hash_journal(const QString& path) const
{
    if (!QFileInfo::exists(path))
        return QJsonArray();
    const QByteArray clear = Encrypt::decrypt_file(QFile::encodeName(path));
    if (clear.isEmpty()) {
        line(QStringLiteral("[ERROR] Integrity check :: get json array :: faild to openfile READ :: ") + path);
        return QJsonArray();
    }
    return QJsonDocument::fromJson(clear).array();
}

// Writes to the log only; the counts have already settled the verdict. Sets make each lookup cheap
// and collapse repeated paths, so an entry listed twice is not reported twice.
void IntegrityCheck::log_differences(const QJsonArray& entries, const QFileInfoList& files) const
{
    QSet<QString> journal;
    for (const QJsonValue& v : entries)
        if (v.isObject())
            journal.insert(v.toObject().value(QLatin1String("absolutepath")).toString());
    QSet<QString> disk;
    for (const QFileInfo& info : files)
        disk.insert(info.absoluteFilePath());
    // as_const keeps the range loop from detaching the set, which Qt would do for a non-const
    // container that is shared.
    for (const QString& path : std::as_const(journal))
        if (!disk.contains(path))
            line(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file missing :: ") + path);
    for (const QString& path : std::as_const(disk))
        if (!journal.contains(path))
            line(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file added :: ") + path);
}

// Cleaning resolves ".." before the comparison: with root /rec/day, "/rec/day/../other/a" becomes
// /rec/other/a and is refused. The added slash keeps /rec/day2/a from passing as part of /rec/day.
// The path is cleaned but not made absolute, so directory should be given as an absolute path.
bool IntegrityCheck::inside(const QString& path) const
{
    const QString root = QDir::cleanPath(QDir(directory).absolutePath());
    return QDir::cleanPath(path).startsWith(root + QLatin1Char('/'));
}

bool IntegrityCheck::check_entry(const QJsonObject& entry, const QString& name)
{
    const QString absolute = entry.value(QLatin1String("absolutepath")).toString();
    const QString relative = entry.value(QLatin1String("path")).toString();
    const QString expected = entry.value(QLatin1String("sha256")).toString();

    // The folder being verified first; the path written at download time
    // only when it still lies inside that folder.
    QFile file;
    const QString in_folder = directory + QLatin1Char('/') + relative;
    // An empty relative path would name the folder itself, hence the first test. Once a file is
    // found here, failing to open it fails the entry; the absolute path is not tried.
    if (!relative.isEmpty() && inside(in_folder) && QFileInfo(in_folder).isFile()) {
        line(QStringLiteral("[INFO] Integrity check :: check integrity :: path file :: ") + in_folder
             + QStringLiteral(" exist"));
        file.setFileName(in_folder);
        if (!file.open(QIODevice::ReadOnly)) {
            line(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to open file :: ") + in_folder);
            return false;
        }
    } else if (!absolute.isEmpty() && inside(absolute) && QFileInfo(absolute).isFile()) {
        file.setFileName(absolute);
        if (!file.open(QIODevice::ReadOnly)) {
            line(QStringLiteral("[ERROR] Integrity check :: check integrity :: faile do open file :: ") + absolute);
            return false;
        }
    } else {
        line(QStringLiteral("[ERROR] Integrity check :: check integrity :: couldn't find file :: ") + name);
        return false;
    }
    // An entry without a digest fails before its file is read.
    if (expected.isEmpty()) {
        line(QStringLiteral("[ERROR] Integrity check :: check integrity :: no hash log for file ") + file.fileName());
        return false;
    }
    const QString digest = device_sha256(file);
    // The comparison is exact, letter case included, so the journal must hold digests in the form
    // device_sha256 returns.
    if (digest != expected) {
        line(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed ") + expected
             + QStringLiteral(" != ") + digest);
        return false;
    }
    return true;
}

void IntegrityCheck::run()
{
    log_message_utf8("[INFO] Integrity check :: start");
    line(QStringLiteral("[INFO] Integrity check :: check integrity in directory ") + directory);
    const int count = count_files(directory);
    // Must come before the journal comparison, because a partial count would be logged as a
    // difference. This exit sends end_check without start_check, and receivers have to cope with
    // that.
    if (stop_requested.load()) {
        log_message_utf8("[INFO] Integrity check :: stopped by user during file count");
        valid = false;
        emit end_check(false);
        return;
    }
    line(QStringLiteral("[INFO] Integrity check :: files count in root directory ") + directory + QStringLiteral(" : ")
         + QString::number(count));

    const QString journal_path = directory + QStringLiteral("/hash.json");
    const QJsonArray entries = read_hash_journal(journal_path);
    // The run goes on after this, so that the receiver still gets its counts; valid being false
    // already rules out the digest loop, even in a folder where both totals are 0.
    if (entries.isEmpty()) {
        line(QStringLiteral("[ERROR] Integrity check :: check integrity :: array empty :: ") + journal_path);
        valid = false;
        emit hash_file_found(false);
    } else {
        emit hash_file_found(true);
    }
    emit file_count(int(entries.size()));
    emit start_check();

    if (count == entries.size()) {
        emit file_count_check(true);
    } else {
        line(QStringLiteral("[ERROR] Integrity check :: check integrity :: size not valid :: ")
             + QString::number(entries.size()) + QStringLiteral("(size) != ") + QString::number(count)
             + QStringLiteral("(count)"));
        valid = false;
        // The second walk is made only on a mismatch, for the log. With 12 entries and 13 files
        // nothing is hashed, and the extra path is what gets logged.
        const QFileInfoList files = list_files(directory);
        if (stop_requested.load()) {
            log_message_utf8("[INFO] Integrity check :: stopped by user during file listing");
            emit file_count_check(false);
            emit end_check(false);
            return;
        }
        log_differences(entries, files);
        emit file_count_check(false);
    }

    if (valid) {
        // An element that is not an object becomes an empty one: it still counts in
        // entries.size(), and check_entry then fails it for want of a path.
        for (const QJsonValue& value : entries) {
            // Lowering valid here keeps an interrupted run from being reported as confirmed.
            if (stop_requested.load()) {
                valid = false;
                break;
            }
            const QJsonObject entry = value.toObject();
            QString name = entry.value(QLatin1String("file")).toString();
            if (name.isEmpty())
                name = QFileInfo(entry.value(QLatin1String("path")).toString()).fileName();
            emit begin_check_file(name);
            if (!check_entry(entry, name)) {
                valid = false;
                emit end_check_file(name, false);
                break;
            }
            emit end_check_file(name, true);
        }
    }
    log_message_utf8(valid ? "[INFO] Integrity check :: INTEGRITY OK" : "[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED");
    emit end_check(valid);
}
