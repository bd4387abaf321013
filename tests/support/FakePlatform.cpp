#include "support/FakePlatform.h"

#include "app/Settings.h"
#include "support/MultipartProducer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

QList<PlatformCamera> PlatformCamera::numbered(int count, QSize size, const MediaRecipe& media)
{
    QList<PlatformCamera> cameras;
    for (int i = 1; i <= count; ++i) {
        PlatformCamera c;
        c.id = i;
        c.name = QStringLiteral("Caméra %1").arg(i);
        c.codec_size = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        c.media = media;
        cameras << c;
    }
    return cameras;
}

PlatformCamera PlatformCamera::coloured(int id, const QString& name, const QString& colour, int zone)
{
    PlatformCamera c;
    c.id = id;
    c.name = name;
    c.zone = zone;
    c.media.source = QStringLiteral("color=c=") + colour;
    c.media.frames = 25;
    c.media.width = 320;
    c.media.height = 240;
    return c;
}

FakePlatform::FakePlatform(const QString& session, FixtureServer::Options options)
    : m_server(options), m_session(session)
{
    m_server.route_handler("GET", "/ctrl/cameras", [this](const RecordedRequest& r) {
        QMutexLocker lock(&m_mutex);
        return checked(r, m_cameras_json);
    });
    m_server.route_handler("GET", "/ctrl/zones", [this](const RecordedRequest& r) {
        QMutexLocker lock(&m_mutex);
        return checked(r, m_zones_json);
    });
    m_server.route_handler("GET", "/ctrl/auth/usersession", [this](const RecordedRequest& r) {
        return checked(r, R"({"zereturncode":0})");
    });
    m_server.route_handler("GET", "/view_k.php", [this](const RecordedRequest&) {
        QMutexLocker lock(&m_mutex);
        if (m_view_status == 200)
            return FixtureReply::text("<html><body>camera</body></html>", 200, "text/html; charset=utf-8");
        return FixtureReply::text("<html><body>not found</body></html>", m_view_status, "text/html; charset=utf-8");
    });
    m_server.route("GET", "/main.php",
                   FixtureReply::text("<html><body>live view</body></html>", 200, "text/html; charset=utf-8"));
    m_server.route_handler("GET", "/cgi-bin/camera", [this](const RecordedRequest& r) { return camera_stream(r); });
    m_server.route_handler("POST", "/config/bin/zeworkspace-json.php", [this](const RecordedRequest&) {
        QMutexLocker lock(&m_mutex);
        switch (m_workspace_answer) {
        case WorkspaceAnswer::Saved:
            return FixtureReply::json(R"({"zereturncode":0})");
        case WorkspaceAnswer::RefusedWithMessage:
            return FixtureReply::json(QByteArray(R"({"zereturncode":3,"zeerrmesg":")") + kRefusal + "\"}");
        case WorkspaceAnswer::RefusedWithoutMessage:
            return FixtureReply::json(R"({"zereturncode":7})");
        case WorkspaceAnswer::CodeAsText:
            return FixtureReply::json(R"({"zereturncode":"0"})");
        case WorkspaceAnswer::NotJson:
            return FixtureReply::text("<html>erreur</html>", 500, "text/html");
        case WorkspaceAnswer::Closed:
            return FixtureReply::close_connection();
        }
        return FixtureReply::status_only(500);
    });
    m_server.route_handler("GET", "/bin/zeredirect.php", [this](const RecordedRequest& r) {
        QMutexLocker lock(&m_mutex);
        m_redirects.append({r.query.queryItemValue(QStringLiteral("PHPSESSID"), QUrl::FullyDecoded),
                            QString::fromUtf8(QByteArray::fromBase64(
                                r.query.queryItemValue(QStringLiteral("REDIRECTION"), QUrl::FullyDecoded).toLatin1()))});
        return FixtureReply::text("<html><head><title>redirected</title></head><body>redirected</body></html>", 200,
                                  "text/html; charset=utf-8");
    });
}

FakePlatform::~FakePlatform()
{
    m_server.stop();
}

bool FakePlatform::start() { return m_server.start(); }

QString FakePlatform::base() const
{
    return (m_server.is_tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + m_server.host()
           + QLatin1Char(':') + QString::number(m_server.port());
}

FixtureReply FakePlatform::checked(const RecordedRequest& request, const QByteArray& json) const
{
    if (request.query.queryItemValue(QStringLiteral("token")) != m_session)
        return FixtureReply::json(R"({"zereturncode":401})", 401);
    return FixtureReply::json(json);
}

QByteArray FakePlatform::cameras_json(const QList<PlatformCamera>& cameras)
{
    QJsonArray list;
    for (const PlatformCamera& c : cameras) {
        QJsonArray streams;
        for (const QString& id : c.stream_ids)
            streams.append(QJsonObject{{"video_stream_id", id},
                                       {"video_stream_codec", c.codec},
                                       {"video_stream_codec_size", c.codec_size}});
        QJsonArray profiles;
        for (const auto& p : c.profiles)
            profiles.append(QJsonObject{{"video_profile_id", p.first}, {"video_stream_id", p.second},
                                        {"video_stream_fps", 25}});
        list.append(QJsonObject{{"camera_id", c.id},
                                {"camera_zone_id", c.zone},
                                {"camera_name", c.name},
                                {"camera_isconnected", c.connected},
                                {"camera_videostreams", streams},
                                {"camera_videoprofiles", profiles}});
    }
    return QJsonDocument(QJsonObject{{"cameras", list}}).toJson(QJsonDocument::Compact);
}

void FakePlatform::set_cameras(const QList<PlatformCamera>& cameras)
{
    QMap<int, std::shared_ptr<MultipartProducer>> streams;
    QMap<int, std::shared_ptr<MultipartProducer>> motion;
    for (const PlatformCamera& c : cameras) {
        if (!c.streamed)
            continue;
        MediaRecipe recipe = c.media;
        const bool mjpeg = c.codec == QLatin1String("MJPEG");
        recipe.codec = mjpeg ? QStringLiteral("mjpeg") : QStringLiteral("h264");
        MultipartProducer::Options o;
        o.codec = mjpeg ? "mjpeg" : "h264";
        o.units = MediaMaker::access_units(recipe);
        o.fps = recipe.fps;
        o.real_time = c.real_time;
        streams.insert(c.id, std::make_shared<MultipartProducer>(o));
        // Video on detection of an idle scene: one picture, then activity tags.
        MultipartProducer::Options m = o;
        m.fps = 10;
        m.edit = [](int index, StreamPart& part) {
            if (index == 0)
                return;
            part.body.clear();
            part.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) { return h.first == "Keyframe"; });
            part.with("Frametag", "noobjects");
        };
        motion.insert(c.id, std::make_shared<MultipartProducer>(m));
    }
    QMutexLocker lock(&m_mutex);
    if (!m_cameras_override)
        m_cameras_json = cameras_json(cameras);
    m_streams = streams;
    m_motion_streams = motion;
}

void FakePlatform::set_cameras_reply(const FixtureReply& reply)
{
    {
        QMutexLocker lock(&m_mutex);
        m_cameras_override = true;
    }
    m_server.route("GET", "/ctrl/cameras", reply);
}

void FakePlatform::set_zones(const QList<QPair<int, QString>>& zones, const QMap<int, QList<int>>& members)
{
    QJsonArray list;
    for (const auto& z : zones) {
        QJsonArray cams;
        for (int id : members.value(z.first))
            cams.append(QJsonObject{{"camera_id", id}});
        list.append(QJsonObject{{"zone_id", z.first}, {"zone_name", z.second}, {"zone_cameras_list", cams}});
    }
    QMutexLocker lock(&m_mutex);
    m_zones_json = QJsonDocument(QJsonObject{{"zones", list}}).toJson(QJsonDocument::Compact);
}

void FakePlatform::set_zones_reply(const FixtureReply& reply)
{
    {
        QMutexLocker lock(&m_mutex);
        m_zones_override = true;
    }
    m_server.route("GET", "/ctrl/zones", reply);
}

void FakePlatform::set_view_status(int status)
{
    QMutexLocker lock(&m_mutex);
    m_view_status = status;
}

void FakePlatform::set_workspace_answer(WorkspaceAnswer answer)
{
    QMutexLocker lock(&m_mutex);
    m_workspace_answer = answer;
}

FixtureReply FakePlatform::camera_stream(const RecordedRequest& request)
{
    const int id = request.query.queryItemValue(QStringLiteral("id")).toInt();
    const bool motion = request.query.queryItemValue(QStringLiteral("onlyobjframes")) == QLatin1String("1");
    QMutexLocker lock(&m_mutex);
    if (request.query.queryItemValue(QStringLiteral("key")) != m_session)
        return FixtureReply::status_only(401);
    const auto& table = motion ? m_motion_streams : m_streams;
    if (!table.contains(id))
        return FixtureReply::status_only(404);
    ++m_stream_connections[id];
    return table.value(id)->reply();
}

QList<RecordedRequest> FakePlatform::requests_to(const QString& path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : m_server.requests()) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

QList<QPair<QString, QString>> FakePlatform::redirects() const
{
    QMutexLocker lock(&m_mutex);
    return m_redirects;
}

int FakePlatform::stream_connections(int camera_id) const
{
    QMutexLocker lock(&m_mutex);
    return m_stream_connections.value(camera_id);
}

void FakePlatform::store_layout(const QString& scope, int rows, int cols, const QList<int>& camera_ids)
{
    Settings s{QString()};
    s.set_bandeau_options(scope, int(camera_ids.size()), 0, 0, 0, 1, 0);
    s.set_bandeau_grid(scope, rows, cols);
    for (int i = 0; i < camera_ids.size(); ++i) {
        s.set_bandeau_camera(scope, i, QStringLiteral("c"), QString::number(camera_ids.at(i)), i);
        s.set_bandeau_cell(scope, i, i / cols, i % cols, 1, 1, -1, -1, -1, -1, -1);
    }
    s.sync();
}
