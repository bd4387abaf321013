#pragma once

#include "support/FixtureServer.h"
#include "support/MediaMaker.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class MultipartProducer;

// One camera of the fake platform: what "/ctrl/cameras" says of it, and the
// live stream "/cgi-bin/camera" serves for it.
struct PlatformCamera {
    int id = 1;
    QString name;
    int zone = 0;
    int connected = 1;
    QString codec = QStringLiteral("H.264");          // the server's codec name
    QString codec_size = QStringLiteral("320x240");   // "1920": no "x"
    QStringList stream_ids = {QStringLiteral("video1")};
    QList<QPair<QString, QString>> profiles;          // profile id ("LAN", "WAN"...) -> stream id
    bool streamed = true;                             // false: no stream is served (404)
    MediaRecipe media;                                  // what the stream shows (a plain colour by default)
    bool real_time = true;

    // A connected camera streaming a plain colour (0xRRGGBB).
    static PlatformCamera coloured(int id, const QString& name, const QString& colour, int zone = 0);
    // Cameras 1 to count, "Caméra 1"…, each streaming media at that size.
    static QList<PlatformCamera> numbered(int count, QSize size, const MediaRecipe& media);
};

// The platform's web server on 127.0.0.1, as the banner, its configuration
// page, the tile double click and the workspaces see it:
//  - "/ctrl/cameras" (the cameras in the JSON the client reads), "/ctrl/zones"
//    and "/ctrl/auth/usersession", each answering only the session's token;
//  - "/view_k.php" answering 200 or 404, "/main.php" a page;
//  - "/cgi-bin/camera?id=N..." the camera's multipart stream (picture-less
//    "noobjects" tags after one picture when "onlyobjframes=1" is asked);
//  - "/config/bin/zeworkspace-json.php" with the chosen answer, and
//    "/bin/zeredirect.php", which records its two values.
class FakePlatform
{
public:
    enum class WorkspaceAnswer { Saved, RefusedWithMessage, RefusedWithoutMessage, CodeAsText, NotJson, Closed };

    explicit FakePlatform(const QString& session = QStringLiteral("sess0001"),
                          FixtureServer::Options options = FixtureServer::Options());
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    bool start();
    FixtureServer& server() { return m_server; }
    // "http://127.0.0.1:<port>", the banner's base address.
    QString base() const;
    QString session() const { return m_session; }

    // Replaces the camera list (and the streams); makes the media first.
    void set_cameras(const QList<PlatformCamera>& cameras);
    static QByteArray cameras_json(const QList<PlatformCamera>& cameras);
    // Any reply for "/ctrl/cameras" in place of the list (failures, delays).
    void set_cameras_reply(const FixtureReply& reply);
    // {"zones":[{"zone_id", "zone_name", "zone_cameras_list":[{"camera_id"}]}]}
    void set_zones(const QList<QPair<int, QString>>& zones, const QMap<int, QList<int>>& members = {});
    void set_zones_reply(const FixtureReply& reply);
    void set_view_status(int status);
    void set_workspace_answer(WorkspaceAnswer answer);

    // Requests to one path, in arrival order.
    QList<RecordedRequest> requests_to(const QString& path) const;
    // (PHPSESSID, decoded REDIRECTION) of each "/bin/zeredirect.php" request.
    QList<QPair<QString, QString>> redirects() const;
    // Stream connections opened for a camera.
    int stream_connections(int camera_id) const;

    // Stores a banner layout of rows x cols for a scope (base + "-" + login):
    // camera ids in reading order, one cell each, no overrides.
    static void store_layout(const QString& scope, int rows, int cols, const QList<int>& camera_ids);

    static constexpr const char* kRefusal = "Espace de travail refusé par le serveur";

private:
    FixtureReply camera_stream(const RecordedRequest& request);
    FixtureReply checked(const RecordedRequest& request, const QByteArray& json) const;

    FixtureServer m_server;
    QString m_session;
    mutable QMutex m_mutex;
    QByteArray m_cameras_json;
    QByteArray m_zones_json = R"({"zones":[]})";
    bool m_cameras_override = false;
    bool m_zones_override = false;
    int m_view_status = 200;
    WorkspaceAnswer m_workspace_answer = WorkspaceAnswer::Saved;
    QMap<int, std::shared_ptr<MultipartProducer>> m_streams;
    QMap<int, std::shared_ptr<MultipartProducer>> m_motion_streams;
    QMap<int, int> m_stream_connections;
    QList<QPair<QString, QString>> m_redirects;
};
