/*
 * Keeps a journal of imports, a JSON file with one entry per source path, and appends lines to the
 * transfer logs. An entry holds the transcoding flag, the connection details with a sealed key,
 * and the items still waiting. Changes to an entry read the whole file, alter it and write it back
 * under journal_mutex, so no copy stays in memory between calls. A video's entry is deleted once
 * its list is empty and its flag is 0.
 */
#include "transcode/Ze_Transcode_log.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "transcode/ImportFileKind.h"
#include "transcode/TransmissionKey.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace {
// Not recursive: a method holding it must not call another that locks it. read_journal() and
// save_journal() take no lock and count on the caller to hold it.
QMutex journal_mutex;
QMutex transfer_log_mutex;

// These names are stored on disk; if one were renamed, existing entries would lose that value.
const QString kTranscoding = QStringLiteral("is_transcoding");
const QString kServer = QStringLiteral("server");
const QString kPort = QStringLiteral("port");
const QString kKey = QStringLiteral("transmission_key");
const QString kDatetime = QStringLiteral("datetime");
const QString kWaiting = QStringLiteral("transmission_waiting_list");
const QString kQuality = QStringLiteral("quality");

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeTranscode Log ::") + text);
}

// A missing file, broken JSON or a top level that is no object reads as an empty journal, so the
// first entry needs no file to start from.
QJsonObject read_journal()
{
    QFile file(Ze_Transcode_log::journal_path());
    if (!file.open(QIODevice::ReadOnly)) {
        log_line(QStringLiteral("jsonObject :: Couldn't open save file. "));
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

// QSaveFile replaces the journal only in commit(), so an interrupted write leaves the former one
// whole. A failure is logged but not returned to the caller.
void save_journal(const QJsonObject& journal)
{
    const QString path = Ze_Transcode_log::journal_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        log_line(QStringLiteral("jsonObject :: Couldn't open save file. "));
        return;
    }
    file.write(QJsonDocument(journal).toJson(QJsonDocument::Indented));
    if (!file.commit())
        log_line(QStringLiteral("jsonObject :: Couldn't open save file. "));
}
} // namespace

QString Ze_Transcode_log::journal_path()
{
    return TransmissionKey::transmission_root() + QStringLiteral(".transmission_log.json");
}

// Gives the key in its sealed form; json_get_video_info() reveals it.
QJsonDocument Ze_Transcode_log::jsonObject()
{
    QMutexLocker lock(&journal_mutex);
    return QJsonDocument(read_journal());
}

void Ze_Transcode_log::json_save(const QJsonDocument& document)
{
    QMutexLocker lock(&journal_mutex);
    save_journal(document.object());
}

// Creates or extends an entry. An empty argument leaves the stored value alone, so later calls can
// add items without repeating the server, key or quality.
void Ze_Transcode_log::json_add_video_file(const QString& source, const QString& item, const QString& server,
                                           const QString& port, const QString& transmission_key,
                                           const QString& datetime, const QString& quality)
{
    log_line(QStringLiteral("json_add_video_file ") + source + QStringLiteral(" // ") + item);
    // Sealed before the lock: making the key the first time touches the disk.
    const QString sealed = transmission_key.isEmpty() ? QString() : TransmissionKey::protect(transmission_key);
    QMutexLocker lock(&journal_mutex);
    QJsonObject journal = read_journal();
    QJsonObject entry = journal.value(source).toObject();
    // Only a new entry starts as transcoding; a later item must not turn a flag of 0 back to 1.
    if (!journal.contains(source))
        entry.insert(kTranscoding, 1);
    if (!server.isEmpty())
        entry.insert(kServer, server);
    if (!port.isEmpty())
        entry.insert(kPort, port);
    if (!sealed.isEmpty())
        entry.insert(kKey, sealed);
    if (!datetime.isEmpty())
        entry.insert(kDatetime, datetime);
    if (!quality.isEmpty())
        entry.insert(kQuality, quality);
    QJsonArray waiting = entry.value(kWaiting).toArray();
    if (!item.isEmpty() && !waiting.contains(item))
        waiting.append(item);
    entry.insert(kWaiting, waiting);
    journal.insert(source, entry);
    save_journal(journal);
}

// Setting 0 does not delete an entry, even one with an empty list; that check is made in
// json_remove_video_file().
void Ze_Transcode_log::json_set_video_transcoding(const QString& source, int transcoding)
{
    log_line(QStringLiteral("json_set_video_transcoding ") + source + QStringLiteral(" // ")
             + QString::number(transcoding));
    QMutexLocker lock(&journal_mutex);
    QJsonObject journal = read_journal();
    if (!journal.contains(source))
        return;
    QJsonObject entry = journal.value(source).toObject();
    entry.insert(kTranscoding, transcoding);
    journal.insert(source, entry);
    save_journal(journal);
}

// With flag 1 and list [a], removing a leaves flag 1 and an empty list, since more minutes may
// follow; with flag 0 the same call deletes the entry. The final check also runs when item was not
// in the list.
void Ze_Transcode_log::json_remove_video_file(const QString& source, const QString& item)
{
    log_line(QStringLiteral("json_remove_video_file ") + source + QStringLiteral(" // ") + item);
    QMutexLocker lock(&journal_mutex);
    QJsonObject journal = read_journal();
    if (!journal.contains(source))
        return;
    // A picture's entry goes whole, whatever its flag and list.
    if (ImportFileKind::is_picture(source)) {
        journal.remove(source);
        save_journal(journal);
        return;
    }
    QJsonObject entry = journal.value(source).toObject();
    // toInt() would read a missing flag as 0 and could delete the entry, so it is left as it is.
    if (!entry.contains(kTranscoding))
        return;
    const int transcoding = entry.value(kTranscoding).toInt();
    QJsonArray waiting = entry.value(kWaiting).toArray();
    if (entry.contains(kWaiting) && waiting.contains(item)) {
        // Backwards, so that removeAt() does not shift the indexes still to be visited.
        for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
            if (waiting.at(i).toString() == item)
                waiting.removeAt(i);
        }
        entry.insert(kWaiting, waiting);
    }
    if (waiting.isEmpty() && transcoding == 0)
        journal.remove(source);
    else
        journal.insert(source, entry);
    save_journal(journal);
}

// Takes no lock itself: the methods it calls do, and a second lock in the same thread would hang.
void Ze_Transcode_log::json_remove_from_all_videos(const QString& item)
{
    for (const QString& source : json_get_video_files())
        json_remove_video_file(source, item);
}

// An unknown source gives an empty map. A known one gives five keys, with empty text for missing
// values but "ORIGINAL" for the quality. The key is revealed after the lock is released.
QMap<QString, QString> Ze_Transcode_log::json_get_video_info(const QString& source)
{
    QJsonObject entry;
    {
        QMutexLocker lock(&journal_mutex);
        const QJsonObject journal = read_journal();
        if (!journal.contains(source))
            return {};
        entry = journal.value(source).toObject();
    }
    QMap<QString, QString> info;
    info.insert(kServer, entry.value(kServer).toString());
    info.insert(kPort, entry.value(kPort).toString());
    info.insert(kKey, TransmissionKey::reveal(entry.value(kKey).toString()));
    info.insert(kDatetime, entry.value(kDatetime).toString());
    info.insert(kQuality, entry.value(kQuality).toString(QStringLiteral("ORIGINAL")));
    return info;
}

// A missing flag reads as -1 and so counts as not transcoding.
bool Ze_Transcode_log::json_is_transcoding(const QString& source)
{
    QMutexLocker lock(&journal_mutex);
    const QJsonObject journal = read_journal();
    return journal.contains(source) && journal.value(source).toObject().value(kTranscoding).toInt(-1) == 1;
}

QStringList Ze_Transcode_log::json_get_video_files()
{
    QMutexLocker lock(&journal_mutex);
    QStringList keys = read_journal().keys();
    keys.sort();
    return keys;
}

QStringList Ze_Transcode_log::json_get_waiting_list(const QString& source)
{
    QMutexLocker lock(&journal_mutex);
    QStringList items;
    for (const QJsonValue& v : read_journal().value(source).toObject().value(kWaiting).toArray())
        items.append(v.toString());
    return items;
}

// The folder has to exist; if the file cannot be opened, the line is dropped. Writing under the
// lock keeps lines from parallel transcodings from mixing.
void Ze_Transcode_log::write_log(const QString& folder, const QString& text)
{
    const QByteArray line = (QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                             + QStringLiteral("] ") + text + QStringLiteral(" \r\n\n"))
                                .toUtf8();
    QMutexLocker lock(&transfer_log_mutex);
    QFile file(folder + QLatin1Char('/') + Http_singleton::instance()->get_log_file_name());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line);
}
