#pragma once

#include "app/CameraRecord.h"
#include "app/ZoneRecord.h"
#include "downloads/DownloadFileRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QJsonParseError;
class Shape;
class UserWorkspace;
class VideoPlugin;

// The one reader and writer of JSON: page messages (and the video plugins
// they ask for), the server's camera, zone and file lists, saved
// workspaces, zone shapes and the per-day hash journal. Holds no data; an
// absent or mistyped member always reads as its default, never as a failure.
class JSONparser : public QObject
{
    Q_OBJECT
public:
    explicit JSONparser(QObject* parent = nullptr);

    QString get_json_value(const QJsonObject& object, const QString& key) const;
    // Empty when the text is not a JSON object; error (if given) gets the parse result.
    QJsonObject get_json_object(const QString& text, QJsonParseError* error = nullptr) const;

    // Page messages.
    QString get_mesg_type(const QJsonObject& message) const;
    int get_overlay_video_id(const QJsonObject& message) const;
    QString get_snapshot_upload_uri(const QJsonObject& message) const;
    QString get_snapshot_type(const QJsonObject& message) const;
    int get_snapshot_video_id(const QJsonObject& message) const;
    // A new plugin (no parent, the caller owns it), or null when the message
    // is not a "video_overlay_load".
    VideoPlugin* create_video_plugin(const QJsonObject& message, const QString& session_id) const;

    // Camera data. The shapes are new objects the caller owns.
    QList<CameraRecord> parse_cameras(const QJsonObject& reply) const;
    QList<ZoneRecord> parse_zones(const QJsonObject& reply) const;
    QList<Shape*> parse_shapes(const QString& text, int left, int top, int width, int height) const;

    // Workspaces. The workspace returned is new and owned by the caller.
    QString create_json_user_workspace(UserWorkspace* workspace) const;
    UserWorkspace* parse_user_workspace(const QString& text) const;
    // This computer's workspace id: MD5 of the machine's unique id, lower-case hex.
    static QString machine_workspace_id();

    // Download replies.
    QString get_download_datasize(const QJsonObject& reply) const;
    QString get_download_nbfiles(const QJsonObject& reply) const;
    QList<DownloadFileRecord> parse_download_files(const QJsonObject& reply) const;
    QList<DownloadFileRecord> parse_download_tar_files(const QJsonObject& reply) const;
    // The last component of a server path, as a local file name: empty for
    // "." and "..", so that it never steps out of its folder.
    static QString file_name_of(const QString& server_path);

    // Per-day hash journal: adds or replaces the record's entry, under a
    // lock file shared by every thread and process. Blocks up to the lock wait.
    bool log_file_hash(const DownloadFileRecord& record) const;
    QJsonArray get_json_array(const QString& path) const;

    // How long a journal write waits for the lock (10 s); tests only.
    static void set_journal_lock_wait_for_tests(int wait_ms);
};
