#include "app/JSONparser.h"

#include "app/Encrypt.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "bridge/VideoPlugin.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_Tab.h"
#include "browser/UserWorkspace_Window.h"
#include "video/ZeEllipse.h"
#include "video/ZePolygon.h"
#include "video/ZeRect.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<int> g_lock_wait_ms{10000};
// Clearly longer than the wait: a waiter must never take over a live writer.
constexpr int kLockStaleMs = 60000;
constexpr int kEmptyLockStaleMs = 2000;

QString text_of(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

QString text_of(const QJsonObject& o, const char* key, const char* fallback)
{
    return o.value(QLatin1String(key)).toString(QString::fromLatin1(fallback));
}

int int_of(const QJsonObject& o, const char* key, int fallback)
{
    return o.value(QLatin1String(key)).toInt(fallback);
}

double number_of(const QJsonObject& o, const char* key, double fallback)
{
    return o.value(QLatin1String(key)).toDouble(fallback);
}

bool bool_of(const QJsonObject& o, const char* key, bool fallback)
{
    return o.value(QLatin1String(key)).toBool(fallback);
}

// A number truncated toward zero, or a text holding a decimal integer.
int video_id_of(const QJsonValue& v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!(d > -2147483649.0 && d < 2147483648.0))
            return -1;
        return int(d);
    }
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 10);
        return ok ? n : -1;
    }
    return -1;
}

// A number, or a text holding a decimal number; 1.0 otherwise ("nan" and
// "inf" read as numbers for Qt, not for the page).
double ratio_of(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok && std::isfinite(d) ? d : 1.0;
    }
    return 1.0;
}

int quality_level(const QString& word)
{
    if (word == QLatin1String("medium"))
        return 4;
    if (word == QLatin1String("low"))
        return 1;
    return 1024;
}

// Thousandths of the picture onto the display rectangle, truncated.
int scale(int length, int thousandths)
{
    return int(qint64(length) * thousandths / 1000);
}

void log_journal(const char* level, const QString& detail)
{
    log_message(QLatin1Char('[') + QLatin1String(level)
                + QStringLiteral("] JSONparser :: log file hash :: ") + detail);
}

bool looks_abandoned(const QFileInfo& lock)
{
    return lock.exists() && lock.size() == 0
        && lock.lastModified().msecsTo(QDateTime::currentDateTime()) > kEmptyLockStaleMs;
}

// Removes an abandoned empty lock file. The waiters that saw it take turns
// under a kernel lock of their own (released with its process, so it can
// never be abandoned) and judge the file again there: only its remover can
// make room for a new lock, so the file judged is the file removed, and a
// live writer's lock is never touched.
void take_over_abandoned_lock(const QString& lock_path)
{
    const QByteArray guard = QFile::encodeName(lock_path + QStringLiteral(".takeover"));
    const int fd = ::open(guard.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_journal("ERROR", QStringLiteral("verrou de reprise impossible :: ") + lock_path);
        return;
    }
    if (::flock(fd, LOCK_EX) == 0) {
        if (looks_abandoned(QFileInfo(lock_path)) && QFile::remove(lock_path))
            log_journal("WARN", QStringLiteral("verrou vide abandonne retire :: ") + lock_path);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
}

// In the user's own data folder: a folder shared by every user of the
// machine would let the first one (or anyone) lock all the others out.
QString journal_lock_folder()
{
    return Http_singleton::instance()->get_data_path() + QStringLiteral("/zelocks");
}

void make_journal_lock_folder()
{
    const QString folder = journal_lock_folder();
    if (QFileInfo(folder).isDir())
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString journal_lock_path(const QString& journal_path)
{
    const QByteArray digest =
        QCryptographicHash::hash(journal_path.toUtf8(), QCryptographicHash::Sha1).toHex();
    return journal_lock_folder() + QStringLiteral("/hash_") + QString::fromLatin1(digest.left(16))
        + QStringLiteral(".lock");
}

enum class JournalRead { Missing, Unreadable, Array };

// The journal's array; Unreadable when the file exists but does not
// decrypt to a JSON array (a valid empty array is an Array).
QJsonArray read_journal(const QString& path, JournalRead* state)
{
    if (!QFileInfo::exists(path)) {
        *state = JournalRead::Missing;
        return QJsonArray();
    }
    const QByteArray plain = Encrypt::decrypt_file(QFile::encodeName(path));
    if (plain.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSONparser :: get json array :: faild to openfile READ :: ") + path);
        *state = JournalRead::Unreadable;
        return QJsonArray();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        *state = JournalRead::Unreadable;
        return QJsonArray();
    }
    *state = JournalRead::Array;
    return doc.array();
}

DownloadFileRecord file_record(const QJsonObject& file)
{
    DownloadFileRecord record;
    record.set_file_name(JSONparser::file_name_of(text_of(file, "file_id")));
    record.set_file_size(text_of(file, "file_size"));
    record.set_file_url(text_of(file, "download_uri"));
    record.set_file_sha(text_of(file, "sha256"));
    return record;
}

const QString kWorkspaceLog = QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::");

} // namespace

JSONparser::JSONparser(QObject* parent)
    : QObject(parent)
{
}

QString JSONparser::get_json_value(const QJsonObject& object, const QString& key) const
{
    return object.value(key).toString();
}

QJsonObject JSONparser::get_json_object(const QString& text, QJsonParseError* error) const
{
    return QJsonDocument::fromJson(text.toUtf8(), error).object();
}

QString JSONparser::get_mesg_type(const QJsonObject& message) const
{
    const QString type = text_of(message, "mesg_type");
    return type.isEmpty() ? QString() : type;
}

int JSONparser::get_overlay_video_id(const QJsonObject& message) const
{
    const QString type = text_of(message, "mesg_type");
    if (type == QLatin1String("video_overlay_unload") || type == QLatin1String("video_overlay_hide")
        || type == QLatin1String("video_overlay_show"))
        return int_of(message, "video_id", -99);
    return -99;
}

QString JSONparser::get_snapshot_upload_uri(const QJsonObject& message) const
{
    if (text_of(message, "mesg_type") != QLatin1String("video_overlay_snapshot"))
        return QString();
    return text_of(message, "snapshot_upload_uri", "");
}

QString JSONparser::get_snapshot_type(const QJsonObject& message) const
{
    if (text_of(message, "mesg_type") != QLatin1String("video_overlay_snapshot"))
        return QString();
    return text_of(message, "snapshot_type", "");
}

int JSONparser::get_snapshot_video_id(const QJsonObject& message) const
{
    if (text_of(message, "mesg_type") != QLatin1String("video_overlay_snapshot"))
        return -1;
    return int_of(message, "video_id", -1);
}

VideoPlugin* JSONparser::create_video_plugin(const QJsonObject& m, const QString& session_id) const
{
    const QString type = text_of(m, "mesg_type");
    if (type.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSONparser :: mesg_type :: data is empty"));
        return nullptr;
    }
    if (type != QLatin1String("video_overlay_load"))
        return nullptr;

    const QJsonValue infos = m.value(QLatin1String("videoinfos"));
    const bool videoinfos = infos.isBool() ? infos.toBool()
                                           : (infos.isString() && infos.toString() == QLatin1String("true"));
    const bool dewarp = m.contains(QLatin1String("dewarp360_enable"))
        ? bool_of(m, "dewarp360_enable", false)
        : bool_of(m, "360dewarp_enable", false);
    const QString channel = QString::number(int_of(m, "direct_ptz_channel", -1));

    auto* plugin = new VideoPlugin(text_of(m, "codec"), text_of(m, "ip"), text_of(m, "proto"),
                                   text_of(m, "url"), video_id_of(m.value(QLatin1String("video_id"))),
                                   int_of(m, "videoport", -1), number_of(m, "height", -1.0),
                                   number_of(m, "width", -1.0), number_of(m, "left", -1.0),
                                   number_of(m, "top", -1.0));
    plugin->set_eventsnapshoturl(text_of(m, "eventsnapshoturl"));
    plugin->set_overlaytext(text_of(m, "overlaytext"));
    plugin->set_zetextoverlay(text_of(m, "zetextoverlay"));
    plugin->set_zeshapes(text_of(m, "zeshapes"));
    plugin->set_videoinfos(videoinfos);
    plugin->set_videobuffer(int_of(m, "videobuffer", -1));
    plugin->set_videoloop(bool_of(m, "videoloop", false));
    plugin->set_fullscreen_enable(bool_of(m, "fullscreen_enable", true));
    plugin->set_dewarp360_enable(dewarp);
    plugin->set_zoom(bool_of(m, "zoom", false));
    plugin->set_send_timestamp(bool_of(m, "send_timestamp", false));
    plugin->set_eventtype(text_of(m, "eventtype"));
    plugin->set_eventurl(text_of(m, "eventurl"));
    plugin->set_ptz_adaptative_vector(bool_of(m, "ptz_adaptative_vector", false));
    plugin->set_ptz_speeds(number_of(m, "ptz_pantilt_speed", 1.0), number_of(m, "ptz_zoom_speed", 0.5));
    plugin->set_onvif_params(text_of(m, "onvif_proto", "http"), text_of(m, "onvif_ip"),
                             QString::number(int_of(m, "onvif_port", -1)), text_of(m, "onvif_user"),
                             text_of(m, "onvif_password"),
                             ratio_of(m.value(QLatin1String("onvif_ptz_speed_ratio"))),
                             ratio_of(m.value(QLatin1String("onvif_ptz_zoomspeed_ratio"))), channel);
    plugin->set_direct_ptz_params(text_of(m, "direct_ptz_driver").toLower(),
                                  text_of(m, "direct_ptz_proto", "http"), text_of(m, "direct_ptz_ip"),
                                  QString::number(int_of(m, "direct_ptz_port", -1)),
                                  text_of(m, "direct_ptz_user"), text_of(m, "direct_ptz_password"),
                                  ratio_of(m.value(QLatin1String("direct_ptz_speed_ratio"))),
                                  ratio_of(m.value(QLatin1String("direct_ptz_zoomspeed_ratio"))), channel);
    plugin->set_session_id(session_id);
    plugin->set_videoquality(quality_level(text_of(m, "videoquality", "high")));
    plugin->set_aspect_ratio(bool_of(m, "aspect_ratio", false));

    const QString best_url = text_of(m, "best_videostream_url");
    if (!best_url.isEmpty()) {
        const QString codec = text_of(m, "best_stream_codec");
        const QString resolution = text_of(m, "best_stream_resolution");
        const int id = int_of(m, "best_stream_id", -1);
        plugin->set_best_videostream_url(best_url);
        plugin->set_best_stream_codec(codec);
        plugin->set_best_stream_resolution(resolution);
        plugin->set_best_stream_id(id);
        log_message(QStringLiteral("[INFO] JSONparser :: create_video_plugin :: best stream detected :: id=")
                    + QString::number(id) + QStringLiteral(" codec=") + codec + QStringLiteral(" res=")
                    + resolution + QStringLiteral(" url=") + log_url(best_url));
    }
    return plugin;
}

QList<CameraRecord> JSONparser::parse_cameras(const QJsonObject& reply) const
{
    QList<CameraRecord> cameras;
    for (const QJsonValue& element : reply.value(QLatin1String("cameras")).toArray()) {
        const QJsonObject c = element.toObject();
        CameraRecord record;
        record.camera_id = QString::number(int_of(c, "camera_id", 0));
        record.camera_isconnected = int_of(c, "camera_isconnected", 0);
        record.camera_name = text_of(c, "camera_name");
        record.camera_zone_id = QString::number(int_of(c, "camera_zone_id", 0));
        for (const QJsonValue& s : c.value(QLatin1String("camera_videostreams")).toArray()) {
            const QJsonObject so = s.toObject();
            record.video_streams.append({text_of(so, "video_stream_id"), text_of(so, "video_stream_codec"),
                                         text_of(so, "video_stream_codec_size"), QString()});
        }
        for (const QJsonValue& p : c.value(QLatin1String("camera_videoprofiles")).toArray()) {
            const QJsonObject po = p.toObject();
            record.video_profiles.append({text_of(po, "video_profile_id"), text_of(po, "video_stream_id"),
                                          QString::number(int_of(po, "video_stream_fps", 0))});
        }
        const QJsonArray ptz = c.value(QLatin1String("ptzcapability")).toArray();
        if (!ptz.isEmpty()) {
            PtzCapability capability;
            capability.set_from_json(ptz);
            record.ptz_capability = capability;
            record.has_ptz = true;
        }
        cameras.append(record);
    }
    return cameras;
}

QList<ZoneRecord> JSONparser::parse_zones(const QJsonObject& reply) const
{
    QList<ZoneRecord> zones;
    for (const QJsonValue& element : reply.value(QLatin1String("zones")).toArray()) {
        const QJsonObject z = element.toObject();
        ZoneRecord record;
        record.zone_id = QString::number(int_of(z, "zone_id", 0));
        record.zone_name = text_of(z, "zone_name");
        record.zone_cameras_list = z.value(QLatin1String("zone_cameras_list")).toArray();
        zones.append(record);
    }
    return zones;
}

QList<Shape*> JSONparser::parse_shapes(const QString& text, int left, int top, int width, int height) const
{
    QList<Shape*> shapes;
    if (text.isEmpty())
        return shapes;
    const QJsonArray list = get_json_object(text, nullptr).value(QLatin1String("zeshapes")).toArray();
    for (const QJsonValue& element : list) {
        const QJsonObject s = element.toObject();
        const QString id_text = text_of(s, "id");
        const int id = id_text.isEmpty() ? -1 : id_text.toInt(nullptr, 10);
        const QString type = text_of(s, "type");
        const int cam = int_of(s, "camId", -1);
        const QJsonObject coord = s.value(QLatin1String("coord")).toObject();

        if (type == QLatin1String("polygon")) {
            const QString points_text = text_of(coord, "points");
            if (points_text.isEmpty())
                continue;
            QPolygonF points;
            for (const QString& item : points_text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QStringList xy = item.split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (xy.size() < 2)
                    continue;  // not a point: skipped
                points.append(QPointF(left + scale(width, xy.at(0).toInt()),
                                      top + scale(height, xy.at(1).toInt())));
            }
            shapes.append(new ZePolygon(id, points, cam));
        } else if (type == QLatin1String("rect")) {
            const QRectF rect(left + scale(width, int_of(coord, "x", 0)),
                              top + scale(height, int_of(coord, "y", 0)),
                              scale(width, int_of(coord, "width", 0)),
                              scale(height, int_of(coord, "height", 0)));
            shapes.append(new ZeRect(id, rect, cam));
        } else if (type == QLatin1String("ellipse")) {
            const QPoint centre(left + scale(width, int_of(coord, "cx", 0)),
                                top + scale(height, int_of(coord, "cy", 0)));
            shapes.append(new ZeEllipse(id, centre, scale(width, int_of(coord, "rx", 0)),
                                        scale(height, int_of(coord, "ry", 0)), cam));
        }
    }
    return shapes;
}

QString JSONparser::machine_workspace_id()
{
    const QByteArray id = QString::fromUtf8(QSysInfo::machineUniqueId()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Md5).toHex());
}

QString JSONparser::create_json_user_workspace(UserWorkspace* workspace) const
{
    QJsonObject object;
    if (workspace) {
        const QList<UserWorkspace_Window*> windows = workspace->get_windows();
        object.insert(QStringLiteral("app_id"), workspace->get_app_uuid());
        object.insert(QStringLiteral("user_name"), workspace->get_user_name());
        object.insert(QStringLiteral("window_count"), int(windows.size()));
        if (!windows.isEmpty()) {
            QJsonArray list;
            for (const UserWorkspace_Window* w : windows) {
                if (!w)
                    continue;
                const QList<UserWorkspace_Tab*> tabs = w->get_tabs();
                QJsonObject window;
                window.insert(QStringLiteral("window_id"), w->get_window_id());
                window.insert(QStringLiteral("position"),
                              QJsonArray{w->get_x(), w->get_y(), w->get_width(), w->get_height()});
                window.insert(QStringLiteral("maximized"), w->get_maximized());
                window.insert(QStringLiteral("tab_count"), int(tabs.size()));
                if (!tabs.isEmpty()) {
                    QJsonArray tab_list;
                    for (const UserWorkspace_Tab* t : tabs)
                        tab_list.append(QJsonObject{{QStringLiteral("tab_url"), t ? t->get_url() : QString()}});
                    window.insert(QStringLiteral("tabs"), tab_list);
                }
                list.append(window);
            }
            object.insert(QStringLiteral("windows"), list);
        }
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

UserWorkspace* JSONparser::parse_user_workspace(const QString& text) const
{
    if (text.isEmpty())
        return nullptr;
    const QJsonArray entries = get_json_object(text, nullptr).value(QLatin1String("workspaces")).toArray();
    log_message(kWorkspaceLog + QString::number(entries.size()));
    const QString machine_id = machine_workspace_id();
    for (const QJsonValue& element : entries) {
        const QJsonObject entry = element.toObject();
        const QString app_uuid = text_of(entry, "app_uuid", "");
        const QString position_text = text_of(entry, "app_position", "");
        log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace :: user_id        ") + app_uuid);
        log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace :: user_id_md5    ") + machine_id);
        log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::app_position    ") + position_text);
        if (app_uuid != machine_id)
            continue;

        log_message(kWorkspaceLog + QStringLiteral(" UUID OK"));
        const QJsonObject position = entry.value(QLatin1String("app_position")).toObject();
        const QString user_name = text_of(position, "user_name");
        const int window_count = int_of(position, "window_count", -1);
        log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::user_name       ") + user_name);
        log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::windows_count   ")
                    + QString::number(window_count));
        auto* workspace = new UserWorkspace(app_uuid, user_name, window_count);

        for (const QJsonValue& wv : position.value(QLatin1String("windows")).toArray()) {
            const QJsonObject w = wv.toObject();
            const int window_id = int_of(w, "window_id", -1);
            const int tab_count = int_of(w, "tab_count", -1);
            const int maximized = int_of(w, "maximized", -1);
            const QJsonArray geometry = w.value(QLatin1String("position")).toArray();
            int g[4] = {-1, -1, -1, -1};
            if (geometry.size() >= 4) {
                for (int i = 0; i < 4; ++i)
                    g[i] = geometry.at(i).toInt(-1);
            }
            log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::window_id      ")
                        + QString::number(window_id));
            log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::tab_count      ")
                        + QString::number(tab_count));
            log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::position       ")
                        + QStringLiteral("%1x%2x%3x%4").arg(g[0]).arg(g[1]).arg(g[2]).arg(g[3]));
            auto* window = new UserWorkspace_Window(window_id, g[0], g[1], g[2], g[3], maximized);
            for (const QJsonValue& tv : w.value(QLatin1String("tabs")).toArray()) {
                const QJsonObject t = tv.toObject();
                const int tab_id = int_of(t, "tab_id", -1);
                const QString url = text_of(t, "tab_url");
                log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace :: tab_id     ")
                            + QString::number(tab_id));
                log_message(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::tab_url     ")
                            + log_url(url));
                window->add_tab(new UserWorkspace_Tab(tab_id, url));
            }
            log_message(kWorkspaceLog + QStringLiteral(" append windows"));
            workspace->add_window(window);
            log_message(kWorkspaceLog + QStringLiteral(" list size ")
                        + QString::number(workspace->get_windows().size()));
        }
        return workspace;
    }
    return nullptr;
}

QString JSONparser::get_download_datasize(const QJsonObject& reply) const
{
    return text_of(reply, "zedownload_datasize");
}

QString JSONparser::get_download_nbfiles(const QJsonObject& reply) const
{
    return text_of(reply, "zedownload_nbfiles");
}

QString JSONparser::file_name_of(const QString& server_path)
{
    const QString name =
        server_path.mid(qMax(server_path.lastIndexOf(QLatin1Char('/')), server_path.lastIndexOf(QLatin1Char('\\'))) + 1);
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}

QList<DownloadFileRecord> JSONparser::parse_download_files(const QJsonObject& reply) const
{
    QList<DownloadFileRecord> records;
    for (const QJsonValue& element : reply.value(QLatin1String("zedownload_files")).toArray())
        records.append(file_record(element.toObject()));
    return records;
}

QList<DownloadFileRecord> JSONparser::parse_download_tar_files(const QJsonObject& reply) const
{
    QList<DownloadFileRecord> records;
    QHash<QString, int> seen_per_base;  // one count per base, whatever the extension
    QSet<QString> taken;                // every name given out in this reply
    for (const QJsonValue& element : reply.value(QLatin1String("zedownload_tar_files")).toArray()) {
        DownloadFileRecord record = file_record(element.toObject());
        const QString name = record.file_name();
        if (name.isEmpty()) {
            records.append(record);  // no name to make distinct
            continue;
        }
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot);

        int number = seen_per_base.value(base, 0);
        QString chosen = number == 0 ? name : QStringLiteral("%1_%2%3").arg(base).arg(number).arg(extension);
        // A new name may be another file's own name: keep counting until free.
        while (taken.contains(chosen)) {
            ++number;
            chosen = QStringLiteral("%1_%2%3").arg(base).arg(number).arg(extension);
        }
        if (chosen != name) {
            log_message(QStringLiteral("[INFO ]JSONparser :: zedownload file parse :: doublon détecté, renommage en :: ")
                        + chosen);
        }
        seen_per_base.insert(base, number + 1);
        taken.insert(chosen);
        record.set_file_name(chosen);
        records.append(record);
    }
    return records;
}

QJsonArray JSONparser::get_json_array(const QString& path) const
{
    JournalRead state;
    return read_journal(path, &state);
}

bool JSONparser::log_file_hash(const DownloadFileRecord& record) const
{
    const QString journal = record.archive_path() + QLatin1Char('/') + record.date() + QStringLiteral("/hash.json");
    const QString absolute = record.file_path();
    const QString day_prefix = record.archive_path() + QLatin1Char('/') + record.date() + QLatin1Char('/');
    // Only a leading day folder is cut: the same text deeper in the path stays.
    const QString relative = absolute.startsWith(day_prefix) ? absolute.mid(day_prefix.size()) : absolute;

    if (record.file_sha().isEmpty()) {
        log_journal("ERROR", QStringLiteral("empreinte vide, entree refusee :: ") + absolute);
        return false;
    }
    if (record.date().isEmpty()) {
        log_journal("ERROR", QStringLiteral("date absente, journal impossible a situer :: ") + absolute);
        return false;
    }

    make_journal_lock_folder();
    QLockFile lock(journal_lock_path(journal));
    lock.setStaleLockTime(kLockStaleMs);
    QElapsedTimer waited;
    waited.start();
    const QString lock_path = journal_lock_path(journal);
    while (!lock.tryLock(0)) {
        // A writer killed between creating its lock file and naming itself in
        // it leaves an empty file that would block every writer for the whole
        // stale time; a live writer fills it within microseconds.
        if (looks_abandoned(QFileInfo(lock_path))) {
            take_over_abandoned_lock(lock_path);
            continue;
        }
        const qint64 elapsed = waited.elapsed();
        if (elapsed >= g_lock_wait_ms.load()) {
            log_journal("ERROR", QStringLiteral("Timeout (%1 ms) waiting for lock on: %2").arg(elapsed).arg(journal));
            return false;
        }
        QThread::msleep(100);
    }
    // Held from here to every return.

    const QString folder = QFileInfo(journal).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        log_journal("ERROR", QStringLiteral("cannot create directory: ") + folder);
        return false;
    }

    const QFileInfo info(journal);
    const bool has_content = info.exists() && info.size() > 0;
    JournalRead state;
    QJsonArray entries = read_journal(journal, &state);
    if (has_content && state != JournalRead::Array) {
        QFile file(journal);
        const qint64 size = info.size();
        if (file.open(QIODevice::ReadOnly) && file.readAll().size() == size) {
            log_journal("ERROR", QStringLiteral("hash.json illisible (dechiffrement impossible) :: journal "
                                                "irrecuperable, supprimer ou renommer ce fichier pour en "
                                                "repartir un neuf :: ")
                            + journal);
        } else {
            log_journal("WARN", QStringLiteral("hash.json temporairement illisible (") + QString::number(size)
                            + QStringLiteral(" octets) :: ecriture annulee, nouvelle tentative au fichier suivant :: ")
                            + journal);
        }
        return false;
    }

    QJsonObject entry;
    entry.insert(QStringLiteral("absolutepath"), absolute);
    entry.insert(QStringLiteral("date"), record.date());
    entry.insert(QStringLiteral("file"), record.file_name());
    entry.insert(QStringLiteral("path"), relative);
    entry.insert(QStringLiteral("sha256"), record.file_sha());
    entry.insert(QStringLiteral("time"), record.time());

    for (qsizetype i = 0; i < entries.size();) {
        if (entries.at(i).toObject().value(QLatin1String("absolutepath")).toString() == absolute) {
            log_journal("INFO", QStringLiteral("already contain file ") + absolute + QStringLiteral(" — remove it"));
            entries.removeAt(i);
        } else {
            ++i;
        }
    }
    entries.append(entry);

    if (Encrypt::encrypt_to_file(QJsonDocument(entries).toJson(QJsonDocument::Compact), QFile::encodeName(journal)) < 0) {
        log_journal("ERROR", QStringLiteral("encrypt/write failed for: ") + journal);
        return false;
    }
    return true;
}

void JSONparser::set_journal_lock_wait_for_tests(int wait_ms)
{
    g_lock_wait_ms.store(wait_ms);
}
