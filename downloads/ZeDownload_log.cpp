#include "downloads/ZeDownload_log.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"

#include <QDir>
#include <QFile>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace {
const QLatin1String kFileName("file_name");
const QLatin1String kFileSize("file_size");
const QLatin1String kFileUrl("file_url");
const QLatin1String kArchivePath("archive_path");
const QLatin1String kFileSha("file_sha");
const QLatin1String kDownloading("is_downloading");

QString scrambled(const QString& text)
{
    return StringScrambler(secret_key64(Secret::RegisterKey)).encrypt_to_string(text);
}

QString unscrambled(const QString& stored)
{
    const QString clear = StringScrambler(secret_key64(Secret::RegisterKey)).decrypt_to_string(stored);
    return clear.isEmpty() ? stored : clear;
}

void insert_if_set(QJsonObject& entry, QLatin1String name, const QString& value)
{
    if (!value.isEmpty())
        entry.insert(name, value);
}

QJsonObject new_entry(const QString& file_name, const QString& file_size, const QString& file_url,
                      const QString& archive_path, const QString& file_sha)
{
    QJsonObject entry;
    insert_if_set(entry, kFileName, file_name);
    insert_if_set(entry, kFileSize, file_size);
    if (!file_url.isEmpty())
        entry.insert(kFileUrl, scrambled(file_url));
    insert_if_set(entry, kArchivePath, archive_path);
    if (!file_sha.trimmed().isEmpty())
        entry.insert(kFileSha, scrambled(file_sha.trimmed()));
    entry.insert(kDownloading, true);
    return entry;
}

void skip_line()
{
    log_message(QStringLiteral("[WARN] ZeDownload_log:: empty register_path, skipping"));
}
} // namespace

QString ZeDownload_log::register_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name()
        + QStringLiteral("/ZEDOWNLOAD");
}

QString ZeDownload_log::register_file()
{
    return register_folder() + QStringLiteral("/.download_log.json");
}

QMutex& ZeDownload_log::register_mutex()
{
    static QMutex mutex;
    return mutex;
}

bool ZeDownload_log::downloading_flag(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return !(value.toDouble() == 0);
    case QJsonValue::String: {
        const QString text = value.toString();
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    default: return false;
    }
}

QStringList ZeDownload_log::keys_with_state(const QJsonObject& entries, bool state)
{
    QStringList keys;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (downloading_flag(it.value().toObject().value(kDownloading)) == state)
            keys.append(it.key());
    }
    return keys;
}

QJsonDocument ZeDownload_log::read_register()
{
    QDir().mkpath(register_folder());
    QFile file(register_file());
    if (!file.exists())
        return QJsonDocument(QJsonObject());
    if (!file.open(QIODevice::ReadOnly)) {
        log_message(QStringLiteral("ZeDownload_log:: Couldn't open file for read: ") + file.fileName());
        return QJsonDocument(QJsonObject());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        log_message(QStringLiteral("ZeDownload_log:: JSON parse error: ") + error.errorString()
                    + QStringLiteral(" @offset ") + QString::number(error.offset));
        return QJsonDocument(QJsonObject());
    }
    return document;
}

void ZeDownload_log::write_register(const QJsonDocument& document)
{
    QDir().mkpath(register_folder());
    QSaveFile file(register_file());
    if (!file.open(QIODevice::WriteOnly)) {
        log_message(QStringLiteral("ZeDownload_log:: Couldn't open file for write: ") + file.fileName());
        return;
    }
    file.write(document.toJson(QJsonDocument::Compact));
    if (!file.commit())
        log_message(QStringLiteral("ZeDownload_log:: Failed to commit save file: ") + register_file());
}

void ZeDownload_log::add_entry(const QString& file_name, const QString& file_size, const QString& file_url,
                               const QString& key, const QString& file_sha)
{
    QMutexLocker lock(&register_mutex());
    QJsonObject entries = read_register().object();
    entries.insert(key, new_entry(file_name, file_size, file_url, QString(), file_sha));
    write_register(QJsonDocument(entries));
}

void ZeDownload_log::add_entries(const QList<DownloadFileRecord>& records)
{
    log_message(QStringLiteral("[INFO] ZeDownload_log:: file list count ") + QString::number(records.size()));
    QMutexLocker lock(&register_mutex());
    QJsonObject entries = read_register().object();
    for (const DownloadFileRecord& r : records) {
        if (r.file_path().isEmpty()) {
            skip_line();
            continue;
        }
        entries.insert(r.file_path(),
                       new_entry(r.file_name(), r.file_size(), r.file_url(), r.archive_path(), r.file_sha()));
    }
    write_register(QJsonDocument(entries));
}

void ZeDownload_log::set_downloading(const QString& key, int flag)
{
    log_message(QStringLiteral("[INFO] ZeDownload_log :: set video downloading ") + key + QStringLiteral(" // ")
                + QString::number(flag));
    QMutexLocker lock(&register_mutex());
    QJsonObject entries = read_register().object();
    if (!entries.contains(key))
        return;
    QJsonObject entry = entries.value(key).toObject();
    entry.insert(kDownloading, flag != 0);
    entries.insert(key, entry);
    write_register(QJsonDocument(entries));
}

void ZeDownload_log::delete_entries(const QList<DownloadFileRecord>& records)
{
    if (records.isEmpty())
        return;
    QMutexLocker lock(&register_mutex());
    QJsonObject entries = read_register().object();
    int removed = 0;
    for (const DownloadFileRecord& r : records) {
        const QString key = r.file_path();
        if (key.isEmpty()) {
            skip_line();
            continue;
        }
        if (!entries.contains(key)) {
            log_message(QStringLiteral("[INFO] ZeDownload_log:: key not found, nothing to delete: ") + key);
            continue;
        }
        entries.remove(key);
        ++removed;
    }
    log_message(QStringLiteral("[INFO] ZeDownload_log:: deleted %1/%2 entries").arg(removed).arg(records.size()));
    write_register(QJsonDocument(entries));
}

QList<DownloadFileRecord> ZeDownload_log::downloading_entries()
{
    QMutexLocker lock(&register_mutex());
    const QJsonObject entries = read_register().object();
    QList<DownloadFileRecord> records;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        if (!downloading_flag(entry.value(kDownloading)))
            continue;
        log_message(QStringLiteral("ZeDownload_log::jsonObject :: key  ") + it.key());
        DownloadFileRecord r = parse_download_path(it.key());
        r.set_file_path(it.key());
        if (entry.contains(kFileName))
            r.set_file_name(entry.value(kFileName).toString());
        if (entry.contains(kFileSize))
            r.set_file_size(entry.value(kFileSize).toString());
        if (entry.contains(kFileUrl))
            r.set_file_url(unscrambled(entry.value(kFileUrl).toString()));
        if (entry.contains(kArchivePath))
            r.set_archive_path(entry.value(kArchivePath).toString());
        if (entry.contains(kFileSha))
            r.set_file_sha(unscrambled(entry.value(kFileSha).toString()));
        records.append(r);
    }
    return records;
}

void ZeDownload_log::clear()
{
    log_message(QStringLiteral("[INFO] ZeDownload_log :: clear download log "));
    QMutexLocker lock(&register_mutex());
    write_register(QJsonDocument(QJsonObject()));
}

void ZeDownload_log::clear_finished()
{
    QMutexLocker lock(&register_mutex());
    QJsonObject entries = read_register().object();
    const QStringList finished = keys_with_state(entries, false);
    for (const QString& key : finished)
        entries.remove(key);
    log_message(QStringLiteral("[INFO] ZeDownload_log :: clear finished :: removed %1 entries, kept %2")
                    .arg(finished.size())
                    .arg(entries.size()));
    write_register(QJsonDocument(entries));
}
