#pragma once

#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// The transmission journal ".transmission_log.json" of the transmission
// folder (per source file: transcoding flag, destination, date-time and the
// produced files still to upload) and the transfer logs "zelogfile.log" of
// the destination folders. Static functions only; every journal function
// reads, changes and saves the whole file under one process-wide lock, and
// a save replaces the file whole, so a kill leaves the old or the new one.
class Ze_Transcode_log : public QObject
{
    Q_OBJECT
public:
    Ze_Transcode_log() = delete;

    static void json_add_video_file(const QString& source, const QString& item, const QString& server,
                                    const QString& port, const QString& transmission_key, const QString& datetime);
    static void json_set_video_transcoding(const QString& source, int transcoding);
    static void json_remove_video_file(const QString& source, const QString& item);
    static void json_remove_from_all_videos(const QString& item);
    // "server", "port", "transmission_key" (the code in clear) and "datetime";
    // empty when the source has no entry.
    static QMap<QString, QString> json_get_video_info(const QString& source);
    static bool json_is_transcoding(const QString& source);
    static QStringList json_get_video_files();
    static QStringList json_get_waiting_list(const QString& source);

    static QJsonDocument jsonObject();
    static void json_save(const QJsonDocument& document);

    // Appends "[dd/MM/yyyy hh:mm:ss] text \r\n" and a line end to the
    // folder's "zelogfile.log".
    static void write_log(const QString& folder, const QString& text);

    static QString journal_path();
};
