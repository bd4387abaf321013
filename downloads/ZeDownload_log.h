#pragma once

#include "downloads/DownloadFileRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

class QMutex;

// The download register: every file whose download was started, keyed by
// its absolute path, and whether it is still downloading, so that unfinished
// files resume at the next start. Free operations around one process-wide
// mutex; each reads the whole file, changes it and writes it back.
// Addresses are stored scrambled (their queries carry keys); clear ones
// written by older builds are still read. The expected SHA-256 is kept,
// scrambled the same way, so that a resumed file is checked as at its first
// run.
class ZeDownload_log
{
public:
    static void add_entry(const QString& file_name, const QString& file_size, const QString& file_url,
                          const QString& key, const QString& file_sha = QString());
    static void add_entries(const QList<DownloadFileRecord>& records);
    static void set_downloading(const QString& key, int flag);
    static void delete_entries(const QList<DownloadFileRecord>& records);
    // The entries still marked downloading, in key order.
    static QList<DownloadFileRecord> downloading_entries();
    static void clear();
    static void clear_finished();

    // ~/.<application>/ZEDOWNLOAD and its ".download_log.json".
    static QString register_folder();
    static QString register_file();
    static bool downloading_flag(const QJsonValue& value);
    static QStringList keys_with_state(const QJsonObject& entries, bool state);

private:
    static QMutex& register_mutex();
    static QJsonDocument read_register();
    static void write_register(const QJsonDocument& document);
};
