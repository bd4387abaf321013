#include "bridge/JsInterface.h"

#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "bridge/AudioRecorder.h"
#include "bridge/AudioStream.h"
#include "bridge/JoystickPlugin.h"
#include "bridge/JsInterfaceFacade.h"
#include "bridge/PageGeometry.h"
#include "bridge/PluginController.h"
#include "bridge/SoundPlayer.h"
#include "bridge/VideoPlugin.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/RegisteredBrowser.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "downloads/DownloadManager.h"
#include "export/VideoFormat.h"
#include "ptz/ZeJoystick.h"
#include "update/DownloadBinary.h"
#include "video/Canvas.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

JsInterface::JsInterface(QObject* view_) : QObject(view_), view(view_)
{
    log_message(QStringLiteral("[INFO] JsInterface :: construct"));
    page_facade = new JsInterfaceFacade(this);
}

WebView* JsInterface::web_view() const
{
    return qobject_cast<WebView*>(view);
}

void JsInterface::recv_mesg_from_cpp(QJsonObject mesg)
{
    emit signalmesg(mesg);
}

void JsInterface::hide_all_plugins()
{
    log_message(QStringLiteral("[INFO] JsInterface :: hide_all_plugins"));
    if (WebView* v = web_view())
        v->get_plugin_controller()->hide_all_video_plugins();
}

void JsInterface::show_all_plugins()
{
    log_message(QStringLiteral("[INFO] JsInterface :: show_all_plugins"));
    if (WebView* v = web_view())
        v->get_plugin_controller()->show_all_video_plugins();
}

namespace {
// What the page guard sends in place of a message past the limit, followed
// by the message's size.
const QString& guard_notice_prefix()
{
    static const QString prefix = QStringLiteral("\u0001page message refused:");
    return prefix;
}

// text as a JavaScript string literal (a JSON one is).
QString js_string(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The UTF-8 bytes of a page message's texts, keys and values, with the
// JSON punctuation around them, counted until past limit.
qsizetype value_size(const QJsonValue& value, qsizetype limit)
{
    switch (value.type()) {
    case QJsonValue::String:
        return JsInterface::utf8_size(value.toString()) + 2;
    case QJsonValue::Array: {
        qsizetype n = 2;
        for (const QJsonValue& element : value.toArray()) {
            n += 1 + value_size(element, limit - n);
            if (n > limit)
                break;
        }
        return n;
    }
    case QJsonValue::Object:
        return JsInterface::message_size(value.toObject(), limit);
    default:
        return 8;
    }
}
} // namespace

qsizetype JsInterface::utf8_size(QStringView text)
{
    qsizetype n = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

qsizetype JsInterface::message_size(const QJsonObject& message, qsizetype limit)
{
    qsizetype n = 2;
    for (auto it = message.begin(); it != message.end() && n <= limit; ++it)
        n += utf8_size(it.key()) + 4 + value_size(it.value(), limit - n);
    return n;
}

QString JsInterface::page_guard_script(const QString& server_origin, const QString& report)
{
    // The notice is a call of log, in the form the channel's own calls
    // have; it ends with their call id, so that the page still gets its answer.
    const QString notice = js_string(QStringLiteral("{\"type\":6,\"object\":")
                                     + js_string(QLatin1String(kPublishedName))
                                     + QStringLiteral(",\"method\":\"log\",\"args\":[")
                                     + js_string(guard_notice_prefix()).chopped(1));
    // The page's own scripts run later and may change any global or
    // built-in: what the guard needs is taken before they run, and it calls
    // nothing later that a page can replace.
    return QStringLiteral(R"JS((function() {
  var server = %1;
  var report = %2;
  var notice = %3;
  var limit = %4;
  var most_waiting = %5;
  var main = window === window.top;
  var own = main && server !== '' && location.protocol + '//' + location.host === server;
  // A tab that a frame of another site opened is not the server's, whatever
  // it shows, now or later.
  var opened_by_frame_elsewhere = false;
  if (main) {
    try {
      var opener = window.opener;
      if (opener && opener !== opener.top) {
        opened_by_frame_elsewhere = true;
        try {
          opened_by_frame_elsewhere = opener.location.protocol + '//' + opener.location.host !== server;
        } catch (e) {
        }
      }
    } catch (e) {
      opened_by_frame_elsewhere = true;
    }
  }
  if (opened_by_frame_elsewhere)
    own = false;
  if (main && report !== '')
    console.log(report + (opened_by_frame_elsewhere ? '2' : own ? '1' : '0'));
  var arrived = null;
  try {
    if (own && window.qt && window.qt.webChannelTransport)
      arrived = window.qt.webChannelTransport;
    delete window.qt;
  } catch (e) {
  }
  if (!own) {
    Object.defineProperty(window, 'qt', {get: function() { return undefined; }, set: function() {}});
    return;
  }
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var slice = uncurry(String.prototype.slice);
  var code_at = uncurry(String.prototype.charCodeAt);
  var encode_into = uncurry(TextEncoder.prototype.encodeInto);
  var exec = uncurry(RegExp.prototype.exec);
  var id_pattern = /"id":(-?\d+)\}$/;
  var Bytes = Uint8Array;
  var encoder = new TextEncoder();
  var chunk = 1 << 20;
  var buffer = null;
  var utf8_size = function(text) {
    if (buffer === null)
      buffer = new Bytes(3 * chunk + 3);
    var n = 0;
    for (var i = 0; i < text.length;) {
      var end = i + chunk;
      if (end < text.length && (code_at(text, end - 1) & 0xFC00) === 0xD800)
        ++end;
      n += encode_into(encoder, slice(text, i, end), buffer).written;
      i = end;
    }
    return n;
  };
  var bounded = function(message) {
    if (typeof message !== 'string' || message.length * 3 <= limit)
      return message;
    var size = utf8_size(message);
    if (size <= limit)
      return message;
    var id = exec(id_pattern, slice(message, -64));
    return notice + size + '"]' + (id ? ',"id":' + id[1] : '') + '}';
  };
  var send = null;
  var first = null;
  var last = null;
  var waiting = 0;
  var attach = function(transport) {
    if (!transport || typeof transport.send !== 'function')
      return;
    var raw_send = uncurry(transport.send);
    send = function(message) { return raw_send(transport, message); };
    var node = first;
    first = last = null;
    waiting = 0;
    for (; node !== null; node = node.next)
      send(node.message);
  };
  var pass = function(message) {
    if (send !== null)
      return send(message);
    if (waiting >= most_waiting)
      return;
    var node = {message: message, next: null};
    if (last === null)
      first = node;
    else
      last.next = node;
    last = node;
    ++waiting;
  };
  var transport = {onmessage: null};
  Object.defineProperty(transport, 'send', {value: function(message) { return pass(bounded(message)); }});
  var qt = {};
  Object.defineProperty(qt, 'webChannelTransport',
                        {get: function() { return transport; }, set: attach, enumerable: true});
  Object.defineProperty(window, 'qt', {value: qt, enumerable: true});
  attach(arrived);
})();)JS")
        .arg(js_string(server_origin), js_string(report), notice)
        .arg(kMaxMessageBytes)
        .arg(kMaxMessagesBeforeChannel);
}

std::optional<qsizetype> JsInterface::guard_notice(const QString& text)
{
    if (!text.startsWith(guard_notice_prefix()) || text.size() > guard_notice_prefix().size() + 20)
        return std::nullopt;
    bool ok = false;
    const qsizetype bytes = text.mid(guard_notice_prefix().size()).toLongLong(&ok);
    return ok ? std::optional<qsizetype>(bytes) : std::nullopt;
}

void JsInterface::log_refusal(qsizetype bytes)
{
    log_message(QStringLiteral("[WARN] JSInterface :: mesg :: message de la page refusé, trop long :: %1 octets "
                               "(limite %2)")
                    .arg(bytes)
                    .arg(kMaxMessageBytes));
}

bool JsInterface::refused_as_too_long(qsizetype bytes)
{
    if (bytes <= kMaxMessageBytes)
        return false;
    log_refusal(bytes);
    return true;
}

void JsInterface::log(QString str)
{
    if (const std::optional<qsizetype> refused = guard_notice(str)) {
        log_refusal(*refused);
        return;
    }
    if (refused_as_too_long(utf8_size(str)))
        return;
    log_message(QStringLiteral("[INFO] JSInterface :: LOG value (string) ") + mask_secrets(str));
}

void JsInterface::mesg(QString str)
{
    if (refused_as_too_long(utf8_size(str)))
        return;
    log_message(QStringLiteral("[INFO] JSInterface :: MESG value (string) ") + mask_secrets(str));
}

void JsInterface::send_state(const QString& mesg_type, const QString& state)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("mesg_type"), mesg_type);
    reply.insert(QStringLiteral("state"), state);
    recv_mesg_from_cpp(reply);
}

// ------------------------------------------------------------ dispatch

// Tried in this order; the first equal name wins.
const QList<JsInterface::Route>& JsInterface::routes()
{
    static const QList<Route> table = {
        {"video_overlay_load", &JsInterface::video_overlay_load},
        {"video_overlay_unload", &JsInterface::video_overlay_unload},
        {"video_overlay_hide", &JsInterface::video_overlay_hide},
        {"video_overlay_show", &JsInterface::video_overlay_show},
        {"video_overlay_snapshot", &JsInterface::video_overlay_snapshot},
        {"raw_video_download", &JsInterface::download_from_server},
        {"archive_download", &JsInterface::download_from_server},
        {"zedata_direct_download", &JsInterface::zedata_direct_download},
        {"video_export", &JsInterface::video_export},
        {"get_browsers_list", &JsInterface::get_browsers_list},
        {"http_redirection", &JsInterface::http_redirection},
        {"video_control", &JsInterface::video_control},
        {"ptz_control", &JsInterface::ptz_control},
        {"audio_play", &JsInterface::audio_play},
        {"audio_stream_playing", &JsInterface::audio_stream_playing},
        {"audio_recording", &JsInterface::audio_recording},
        {"joystick_control", &JsInterface::joystick_control},
        {"external_keypad", &JsInterface::external_keypad},
        {"active_session_windows", &JsInterface::active_session_windows},
        {"set_url_to_window", &JsInterface::set_url_to_window},
        {"video_plugins_position", &JsInterface::video_plugins_position},
    };
    return table;
}

QStringList JsInterface::message_types()
{
    QStringList types;
    for (const Route& route : routes())
        types << QLatin1String(route.type);
    return types;
}

bool JsInterface::heard_from_page(const QString& operation, const QString& detail) const
{
    WebView* v = web_view();
    const QUrl page = v ? v->url() : QUrl();
    if (v && v->is_server_origin(page))
        return true;
    // A page of another site must not record, upload, write files or the
    // operator's log here.
    log_message(QStringLiteral("[WARN] JSInterface :: ") + operation
                + QStringLiteral(" :: message from another origin dropped :: ")
                + (detail.isEmpty() ? QString() : detail + QStringLiteral(" :: "))
                + log_url(page.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    return false;
}

void JsInterface::mesg(QJsonObject str)
{
    const QString type = JSONparser().get_mesg_type(str);
    if (!heard_from_page(QStringLiteral("mesg"), type.left(64)))
        return;
    if (refused_as_too_long(message_size(str)))
        return;
    if (type.isEmpty())
        return;

    for (const Route& route : routes()) {
        if (type == QLatin1String(route.type)) {
            (this->*route.handler)(str);
            return;
        }
    }
    log_message(QStringLiteral("[ERROR] JSInterface :: Unknown type ") + type);
}


// ------------------------------------------------------------ downloads and exports

namespace {
// Page fields as the JSON library reads them: a text that is missing or no
// string, or an integer that is missing or not whole, takes its default.
QString text_field(const QJsonObject& m, const char* key, const QString& fallback = QString())
{
    return m.value(QLatin1String(key)).toString(fallback);
}

int int_field(const QJsonObject& m, const char* key, int fallback)
{
    return m.value(QLatin1String(key)).toInt(fallback);
}

QString tr_js(const char* text)
{
    return QCoreApplication::translate("JsInterface", text);
}

bool keep_player_build(const QString& name)
{
    return name.contains(QLatin1String(".zip")) || name.contains(QLatin1String(".dmg"));
}

// A file the page names is replaced only when the user says so.
bool may_overwrite(QWidget* parent, const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    const int answer = Prompt::ask(parent, QMessageBox::Question, QString(),
                                   QStringLiteral("Le fichier « %1 » existe déjà.\nVoulez-vous l'écraser ?")
                                       .arg(QFileInfo(path).fileName()),
                                   {QStringLiteral("Non"), QStringLiteral("Oui")}, 0);
    if (answer != 1)
        return false;
    QFile::remove(path);
    return true;
}
} // namespace

bool JsInterface::is_bidi_control(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool JsInterface::is_plain_name(const QString& name)
{
    const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || is_bidi_control(c);
    });
    return !control && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':')) && !name.contains(QLatin1String("..")) && !QDir::isAbsolutePath(name);
}

JsInterface::PlayerPackages JsInterface::list_player_packages(const QString& server_base, int timeout_ms)
{
    DownloadBinary binary(QStringLiteral(OSTREL_VERSION), QStringLiteral("VIVIVIVA"), nullptr, nullptr);
    QList<UpdateAsset> assets;
    const std::optional<QList<QUrl>> urls = binary.fetchAppsList(server_base + QStringLiteral("/cgi-bin/zeapp"),
                                                                 &assets, false, true, true, timeout_ms);
    PlayerPackages packages;
    if (!urls)
        return packages;
    for (qsizetype i = 0; i < urls->size(); ++i) {
        const UpdateAsset asset = assets.value(i);
        if (keep_player_build(asset.name))
            packages.append({urls->at(i), asset.name, asset.arch, asset.sha256, QString()});
    }
    return packages;
}

JsInterface::PlayerPackages JsInterface::probe_player_packages(const QString& server_base,
                                                               const std::atomic<bool>& cancel)
{
    if (cancel.load())
        return {};
    PlayerPackages packages = list_player_packages(server_base, 15000);
    if (!packages.isEmpty() || cancel.load())
        return packages;
    DownloadBinary binary(QStringLiteral(OSTREL_VERSION), QStringLiteral("VIVIVIVA"), nullptr, nullptr);
    const std::optional<QList<UpdateAsset>> online = binary.fetchOnlineList();
    if (!online)
        return packages;
    for (const UpdateAsset& asset : *online) {
        if (keep_player_build(asset.name))
            packages.append({asset.url, asset.name, asset.arch, asset.sha256, QString()});
    }
    return packages;
}

void JsInterface::package_maps(const PlayerPackages& packages, QHash<QString, QString>* addresses,
                               QHash<QString, QString>* digests)
{
    for (const ExportWithOptionsDialog::SelectedDownload& p : packages) {
        qDebug().noquote() << "DL:" << mask_token(p.url.toString()) << "name=" << p.name << "arch=" << p.arch
                           << "os=" << p.os << "sha256=" << p.sha256;
        addresses->insert(p.name, p.url.toString());
        digests->insert(p.name, p.sha256);
    }
}

void JsInterface::download_from_server(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    const bool archive = message.value(QStringLiteral("mesg_type")).toString() == QLatin1String("archive_download");
    DownloadRequest request;
    request.base = server_base_address();
    request.session = v->get_session_id();

    // On the heap: the view (its parent) may go while the dialog runs.
    QPointer<JsInterface> self(this);
    QPointer<ExportWithOptionsDialog> dialog = new ExportWithOptionsDialog(v);
    if (archive)
        dialog->setOsIntegrationAvailable(false);
    const QString base = request.base;
    dialog->setOptionsProvider([base] { return list_player_packages(base); });
    dialog->setFallbackProbe([base](const std::atomic<bool>& cancel) { return probe_player_packages(base, cancel); });
    const int result = dialog->exec();
    if (!self || !dialog)
        return;
    const ExportSelection selection = dialog->selection();
    delete dialog.data();
    if (result != QDialog::Accepted)
        return;

    request.folder = selection.folder;
    request.integrate_os = selection.integrateOs;
    if (request.integrate_os)
        package_maps(selection.downloads, &request.packages, &request.digests);
    if (archive)
        archive_download(message, request);
    else
        raw_video_download(message, request);
}

void JsInterface::raw_video_download(const QJsonObject& message, const DownloadRequest& request)
{
    const int cam_id = int_field(message, "cam_id", -1);
    const int alarms = int_field(message, "is_alarms_export", 0);
    const int activity = int_field(message, "is_only_video_activity", 0);
    QString date = text_field(message, "date", QString(""));
    const QString start_text = text_field(message, "datetime_start", QString(""));
    const QString end_text = text_field(message, "datetime_end", QString(""));
    const QString destination = text_field(message, "destination_dir", QString(""));
    const QJsonObject extra = message.value(QStringLiteral("extra_params")).toObject();
    const QList<int> cameras = read_int_list(message, QStringLiteral("cameras_list"));

    QString start_time;
    QString end_time;
    bool multi_day = false;
    if (!start_text.isEmpty() && !end_text.isEmpty()) {
        const QString form = QStringLiteral("yyyyMMddHHmmss");
        const QDateTime start = QDateTime::fromString(start_text, form);
        const QDateTime end = QDateTime::fromString(end_text, form);
        multi_day = start.isValid() && end.isValid() && end.date() > start.date();
        if (multi_day) {
            start_time = start_text;
            end_time = end_text;
        } else {
            start_time = start.time().toString(QStringLiteral("HHmmss"));
            end_time = end.time().toString(QStringLiteral("HHmmss"));
            if (date.isEmpty())
                date = start.date().toString(QStringLiteral("yyyyMMdd"));
        }
    }

    QString cameras_part;
    if (cameras.isEmpty()) {
        if (cam_id != -1)
            cameras_part = QStringLiteral("camid=") + QString::number(cam_id);
    } else {
        QStringList ids;
        for (int id : cameras)
            ids << QString::number(id);
        cameras_part = QStringLiteral("camlist=") + ids.join(QLatin1Char(','));
    }

    if (request.folder.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: rawvideo download :: directory null or empty"));
        return;
    }
    const QString target = request.folder + QLatin1Char('/') + destination;
    if (!is_plain_name(destination)) {
        log_message(QStringLiteral("[ERROR] JSInterface :: rawvideo download :: destination_dir not valid :: ")
                    + destination);
        return;
    }
    if (!QFileInfo::exists(target))
        QDir().mkdir(target);
    if (cameras_part.isEmpty() || end_time.isEmpty() || start_time.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: rawvideo download :: params null or empty"));
        return;
    }

    QString url = request.base + QStringLiteral("/cgi-bin/zeapictrl?key=") + percent_encode(request.session)
        + QStringLiteral("&zectrl=zedownload&data_type=zerawvideo&") + cameras_part;
    if (multi_day)
        url += QStringLiteral("&datetimestart=") + percent_encode(start_time) + QStringLiteral("&datetimeend=")
            + percent_encode(end_time);
    else
        url += QStringLiteral("&date=") + percent_encode(date) + QStringLiteral("&starttime=")
            + percent_encode(start_time) + QStringLiteral("&endtime=") + percent_encode(end_time);
    url += QStringLiteral("&noalarms=") + QString::number(alarms) + QStringLiteral("&onlyonvideoactivity=")
        + QString::number(activity);
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        const QString value = percent_encode(json_value_to_text(it.value()));
        if (value.isEmpty())
            continue;
        url += QLatin1Char('&') + percent_encode(it.key()) + QLatin1Char('=') + value;
    }

    log_message(QStringLiteral("[INFO] JSInterface :: rawvideo download :: download_archive"));
    BrowserApplication::download_manager()->download_archive(request.base, url, QFileInfo(target).absoluteFilePath(),
                                                             false, QString(), request.integrate_os, request.packages,
                                                             request.digests);
}

void JsInterface::archive_download(const QJsonObject& message, const DownloadRequest& request)
{
    const QString archive_id = text_field(message, "archive_id", QString(""));
    if (request.folder.isEmpty() || archive_id.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: zearchive download :: directory null or empty"));
        return;
    }
    if (!is_plain_name(archive_id)) {
        log_message(QStringLiteral("[ERROR] JSInterface :: zearchive download :: archive_id not valid :: ")
                    + archive_id);
        return;
    }
    const QString target = request.folder + QLatin1Char('/') + archive_id;
    if (!QFileInfo::exists(target))
        QDir().mkdir(target);
    const QString folder = QFileInfo(target).absoluteFilePath();
    log_message(QStringLiteral("[INFO] JSInterface :: zearchive download :: dirPath + ") + folder);
    const QString url = request.base + QStringLiteral("/cgi-bin/zeapictrl?key=") + percent_encode(request.session)
        + QStringLiteral("&zectrl=zedownload&data_type=zearchive&archive_id=") + percent_encode(archive_id);
    BrowserApplication::download_manager()->download_archive(request.base, url, folder, false, QString(),
                                                             request.integrate_os, {});
}

void JsInterface::zedata_direct_download(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    const QString type = message.value(QStringLiteral("mesg_type")).toString();
    const QString name = text_field(message, "default_name", QString(""));
    const QString uri = text_field(message, "download_uri", QString(""));
    log_message(QStringLiteral("[INFO] JSInterface :: type :: ") + type + QStringLiteral(" // default name ") + name
                + QStringLiteral(" // download uri : ") + mask_query(uri));
    const QString base = server_base_address();
    if (!DownloadManager::on_server(base, base + uri)) {
        log_message(QStringLiteral("[ERROR] JSInterface :: zedata download :: address outside the server :: ")
                    + log_url(base + uri));
        return;
    }
    QPointer<JsInterface> self(this);
    const QString proposed = default_download_folder() + (is_plain_name(name) ? name : QString());
    const QString path = Prompt::save_file(v, tr_js("Save File"), proposed);
    if (!self || path.isEmpty())
        return;
    BrowserApplication* app = BrowserApplication::instance();
    if (!app || !app->get_window())
        return;
    BrowserApplication::download_manager()->download_zedata(base, uri, path, name);
}

void JsInterface::video_export(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    const QString prefix = QStringLiteral("[INFO] JSInterface :: video export");
    log_message(prefix);
    const QUrl base(server_base_address());
    const QString scheme = base.scheme();
    const QString host = base.host();
    const QString port = QString::number(base.port());
    const QString session = v->get_session_id();
    log_message(prefix + QStringLiteral(" :: url scheme ") + scheme);
    log_message(prefix + QStringLiteral(" :: url port   ") + port);
    log_message(prefix + QStringLiteral(" :: url host   ") + host);

    const QString start = text_field(message, "datetime_start");
    const QString export_name = text_field(message, "export_name");
    const QString format = text_field(message, "export_video_format");
    const QString stream = text_field(message, "video_stream_id");
    const QString cam_name = text_field(message, "cam_name", QString(""));
    const int cam_id = int_field(message, "cam_id", -1);
    const int pretime = int_field(message, "export_pretime", -1);
    const int overlay = int_field(message, "is_time_overlay", -1);
    const int export_time = int_field(message, "export_time", -1);
    const QString export_file = text_field(message, "export_file_name");
    const QString archive_file = text_field(message, "archive_file_name");
    const QString descriptor_file = text_field(message, "descriptor_file_name");
    const QString descriptor64 = text_field(message, "descriptor_file_content64");

    const QString error = QStringLiteral("[ERROR] JSInterface :: video export :: ");
    if (scheme.isEmpty() || host.isEmpty() || session.isEmpty()) {
        log_message(error + QStringLiteral("url not defined"));
        return;
    }
    if (start.isNull() || export_name.isNull() || format.isNull() || stream.isNull()) {
        log_message(error + QStringLiteral("video parameters not defined"));
        return;
    }
    if (cam_id < 0 || pretime < 0 || overlay < 0 || export_time < 0) {
        log_message(error + QStringLiteral("parameters not defined"));
        return;
    }
    const QString codec = VideoFormat::get_codec(format);
    const QString extension = VideoFormat::get_extension(format);
    if (codec.isEmpty() || extension.isEmpty()) {
        log_message(error + QStringLiteral("video format not valid"));
        return;
    }

    const QString file_name = !export_file.isEmpty()
        ? export_file
        : export_name + QStringLiteral("_CAM") + QString::number(cam_id) + QLatin1Char('_') + start + QLatin1Char('_')
            + random_name().toUpper() + QLatin1Char('_') + codec.toUpper() + QLatin1Char('.') + extension;
    // Every output stays in the chosen folder: the page names files, not places.
    for (const QString& name : {file_name, archive_file, descriptor_file}) {
        if (!is_plain_name(name)) {
            log_message(error + QStringLiteral("file name not valid :: ") + name);
            return;
        }
    }

    const QString proposed = default_download_folder();
    const QString caption = tr_js("Choix du répertoire d'enregistrement");
    QPointer<JsInterface> self(this);
    QString output;
    QString chosen;
    if (export_file.isEmpty() && archive_file.isEmpty()) {
        output = Prompt::save_file(v, caption, proposed + file_name);
    } else {
        const QString folder = Prompt::existing_directory(v, caption, proposed);
        if (!folder.isEmpty()) {
            chosen = folder + QLatin1Char('/');
            output = chosen + file_name;
            log_message(QStringLiteral("[INFO] JSInterface :: video_export :: register in directory :: ") + output);
        }
    }
    if (!self || output.isEmpty())
        return;
    const QString archive = !chosen.isEmpty() && !archive_file.isEmpty() ? chosen + archive_file : QString();
    const QString descriptor = !chosen.isEmpty() && !descriptor_file.isEmpty() ? chosen + descriptor_file : QString();
    if (!chosen.isEmpty()) {
        for (const QString& path : {output, archive, descriptor}) {
            if (!may_overwrite(v, path) || !self) {
                log_message(QStringLiteral("[INFO] JSInterface :: video_export :: existing file kept :: ") + path);
                return;
            }
        }
    }
    BrowserApplication::download_manager()->download_encode_data(scheme, host, port, session, start, output, codec,
                                                                 stream, cam_name, cam_id, pretime, overlay,
                                                                 export_time, QString(), archive, descriptor,
                                                                 descriptor64);
}

// ------------------------------------------------------------ video windows

namespace {
QString num6(double v) { return QString::number(v, 'g', 6); }

Canvas* canvas_of(VideoPlugin* plugin)
{
    return plugin ? plugin->get_canvas() : nullptr;
}
} // namespace

QString JsInterface::resume_address(const QString& address, const QString& reload_timestamp)
{
    if (!address.contains(QLatin1String("playback")) || reload_timestamp.isEmpty())
        return address;
    QString starttime_part;
    const QStringList parts = address.split(QLatin1Char('&'));
    for (const QString& part : parts) {
        if (part.contains(QLatin1String("starttime")))
            starttime_part = part;
    }
    if (starttime_part.isEmpty())
        return address;
    const QString stamp = QDateTime::fromString(reload_timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                              .toString(QStringLiteral("yyyyMMddHHmmss"));
    if (stamp.isEmpty())
        return address;
    QString rewritten = address;
    rewritten.replace(starttime_part, QStringLiteral("starttime=") + stamp);
    return rewritten;
}

void JsInterface::video_overlay_load(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    PluginController* controller = v->get_plugin_controller();
    std::unique_ptr<VideoPlugin> plugin(JSONparser().create_video_plugin(message, v->get_session_id()));
    if (!plugin)
        return;
    // The relay sends the session id to the event address: only to the view's own server.
    const QString event_address = plugin->config().eventurl;
    if (!event_address.isEmpty() && !on_session_server(QUrl(event_address))) {
        log_message(QStringLiteral("[WARN] JSInterface :: video_overlay_load :: event address outside the server :: ")
                    + log_url(event_address));
        plugin->set_eventurl(QString());
    }
    const int video_id = plugin->get_video_id();
    if (controller->has_video_plugin(video_id))
        v->unload_video_plugin(video_id);
    if (video_id == 666)
        controller->set_reload_timestamp(QString());

    connect(plugin.get(), &VideoPlugin::send_mesg, this, &JsInterface::recv_mesg_from_cpp);

    const QString reload_timestamp = controller->get_reload_timestamp();
    log_message(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: is reload timestamp exist : ")
                + reload_timestamp);
    log_message(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: plugin url : ")
                + log_url(plugin->get_url()));

    const QString resumed = resume_address(plugin->get_url(), reload_timestamp);
    if (resumed != plugin->get_url()) {
        log_message(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: plugin set new url : ")
                    + log_url(resumed));
        plugin->set_url(resumed);
    }

    const std::optional<QRect> area = v->page_area();
    if (!area) {
        // A view outside a main window's tabs has nowhere to put the window.
        return;
    }
    plugin->create_and_set_display(v, *area, false);
    if (v->is_window_hidden())
        log_message(QStringLiteral("[INFO] JSInterface :: video_overlay_load :: parent not visible, do not show "
                                   "plugin"));
    else if (!controller->keep_behind_fullscreen(video_id))
        plugin->show_display();
    VideoPlugin* registered = plugin.release();
    controller->register_video_plugin(video_id, registered);
}

void JsInterface::video_overlay_unload(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    const int id = JSONparser().get_overlay_video_id(message);
    if (id >= 0)
        v->unload_video_plugin(id);
    else if (id == -1)
        v->unload_video_plugins();
}

void JsInterface::video_overlay_hide(const QJsonObject& message) { set_video_window_shown(message, false); }

void JsInterface::video_overlay_show(const QJsonObject& message) { set_video_window_shown(message, true); }

// One id shows or hides its window, -1 all of them, any other negative nothing.
void JsInterface::set_video_window_shown(const QJsonObject& message, bool shown)
{
    WebView* v = web_view();
    if (!v)
        return;
    PluginController* controller = v->get_plugin_controller();
    const int id = JSONparser().get_overlay_video_id(message);
    if (id >= 0) {
        if (VideoPlugin* plugin = controller->find_video_plugin(id)) {
            plugin->set_page_hidden(!shown);
            if (!shown)
                plugin->hide_display();
            else if (!controller->keep_behind_fullscreen(id))
                plugin->show_display();
        }
    } else if (id == -1) {
        for (int each : controller->get_video_plugin_ids()) {
            if (VideoPlugin* plugin = controller->find_video_plugin(each))
                plugin->set_page_hidden(!shown);
        }
        shown ? controller->show_all_video_plugins() : controller->hide_all_video_plugins();
    }
}

void JsInterface::video_overlay_snapshot(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: type video_overlay_snapshot"));
    WebView* v = web_view();
    if (!v)
        return;
    const JSONparser parser;
    const QString type = parser.get_snapshot_type(message);
    const int id = parser.get_snapshot_video_id(message);
    const QString upload = parser.get_snapshot_upload_uri(message);
    log_message(QStringLiteral("[INFO] JSInterface :: type video_overlay_snapshot : ") + type
                + QStringLiteral(" // video_id ") + QString::number(id) + QStringLiteral(" // upload uri : ")
                + log_url(upload));
    VideoPlugin* plugin = v->get_plugin_controller()->find_video_plugin(id);
    if (!plugin) {
        log_message(QStringLiteral("[ERROR] JSInterface :: snapshot :: plugin not found"));
        return;
    }
    const QString address = server_base_address() + upload;
    // The session id goes with the picture: only to the view's own server,
    // whatever the page's path says (an "@host" would name another one).
    const QUrl base(server_base_address());
    const QUrl target(address);
    if (!target.isValid() || !target.userInfo().isEmpty() || target.scheme() != base.scheme()
        || target.host() != base.host() || target.port() != base.port()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: snapshot :: upload address outside the server :: ")
                    + log_url(target));
        return;
    }
    if (type == QLatin1String("full"))
        plugin->request_snapshot_full(v->get_session_id(), address);
    else
        plugin->request_snapshot(v->get_session_id(), address);
}

void JsInterface::video_plugins_position(const QJsonObject& message)
{
    WebView* v = web_view();
    if (!v)
        return;
    v->set_positions_received(true);
    const QString prefix = QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: video_plugins_position");
    log_message(prefix);
    PluginController* controller = v->get_plugin_controller();
    const QJsonArray plugins = message.value(QStringLiteral("video_plugins")).toArray();
    for (const QJsonValue& value : plugins) {
        const QJsonObject element = value.toObject();
        const int id = element.value(QStringLiteral("id")).toInt(-1);
        PageGeometry page{element.value(QStringLiteral("left")).toDouble(-1),
                          element.value(QStringLiteral("top")).toDouble(-1),
                          element.value(QStringLiteral("width")).toDouble(-1),
                          element.value(QStringLiteral("height")).toDouble(-1)};
        const QString geometry = num6(page.top) + QLatin1Char('x') + num6(page.left) + QStringLiteral(" - ")
            + num6(page.width) + QLatin1Char('x') + num6(page.height);
        log_message(prefix + QStringLiteral(" :: ") + QString::number(id) + QStringLiteral(" : ") + geometry);
        const std::optional<QRect> area = v->page_area();
        if (!area)
            continue;
        page.clamp(prefix);
        const QRect target = page.placed_at(area->topLeft());
        VideoPlugin* plugin = controller->is_empty() ? nullptr : controller->find_video_plugin(id);
        Canvas* canvas = canvas_of(plugin);
        if (!canvas)
            continue;
        log_message(prefix + QStringLiteral(" :: plugin ") + QString::number(id) + QStringLiteral(" : set geometry  ")
                    + geometry);
        canvas->setGeometry(target);
        if (!v->is_window_hidden() && !canvas->isVisible() && !controller->keep_behind_fullscreen(id)) {
            canvas->setVisible(true);
            canvas->raise();
        }
    }
}

void JsInterface::video_control(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: video_control"));
    WebView* v = web_view();
    if (!v)
        return;
    const int id = message.value(QStringLiteral("video_id")).toInt(-1);
    VideoPlugin* plugin = v->get_plugin_controller()->find_video_plugin(id);
    if (!plugin) {
        log_message(QStringLiteral("[WARN] JSInterface :: video control :: id not found :: ") + QString::number(id));
        return;
    }
    Canvas* canvas = canvas_of(plugin);
    const QString control = message.value(QStringLiteral("control")).toString();
    if (!canvas || control.isEmpty())
        return;
    // The page's words are the button it shows: "play" freezes the
    // picture, "pause" lets it run again.
    if (control == QLatin1String("play"))
        canvas->setPause();
    else if (control == QLatin1String("pause"))
        canvas->setStart();
}

void JsInterface::ptz_control(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: ptz_control"));
    WebView* v = web_view();
    if (!v)
        return;
    const QString ptz = message.value(QStringLiteral("ptz")).toString();
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString action = message.value(QStringLiteral("action")).toString();
    const QString sensibility = message.value(QStringLiteral("sensibility")).toString();
    const int plugin_id = message.value(QStringLiteral("plugin_id")).toInt(-1);
    PluginController* controller = v->get_plugin_controller();
    if (controller->is_empty())
        return;
    VideoPlugin* plugin =
        plugin_id == -1 ? controller->first_video_plugin() : controller->find_video_plugin(plugin_id);
    Canvas* canvas = canvas_of(plugin);
    if (!canvas)
        return;
    if (!type.isEmpty() && !ptz.isEmpty())
        canvas->pluginptz(ptz, type, sensibility);
    if (action == QLatin1String("update")) {
        const double pan_tilt = message.value(QStringLiteral("ptz_pantilt_speed")).toDouble(1.0);
        const double zoom = message.value(QStringLiteral("ptz_zoom_speed")).toDouble(0.5);
        plugin->get_display()->set_ptz_speeds(pan_tilt, zoom);
    }
}

// ------------------------------------------------------------ audio

namespace {
const QString kSessionPrefix = QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: active_session_windows");
const QString kSetUrlPrefix = QStringLiteral("[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: ");
} // namespace

bool JsInterface::on_session_server(const QUrl& address) const
{
    return address.isValid() && address.userInfo().isEmpty()
        && WebView::same_origin(QUrl(server_base_address()), address);
}

AudioInputPolicy JsInterface::audio_input_policy() const
{
    AudioInputPolicy policy;
    policy.server = QUrl(server_base_address());
    if (WebView* v = web_view())
        policy.accepted_certificate = v->get_accepted_certificate(policy.server.host(), policy.server.port()).toPem();
    return policy;
}

void JsInterface::audio_play(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: audio_play"));
    WebView* v = web_view();
    const QString uri = message.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: audio_play :: URI empty"));
        return;
    }
    if (!v)
        return;
    const QString address = server_base_address() + uri;
    log_message(QStringLiteral("[INFO] JSInterface :: audio_play :: URI ") + log_url(address));
    PluginController* controller = v->get_plugin_controller();
    controller->destroy_sound_player();
    controller->set_sound_player(new SoundPlayer(address, true, audio_input_policy()));
}

void JsInterface::audio_stream_playing(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("mesg_type")).toString();
    log_message(QStringLiteral("[INFO] JSInterface :: audio_stream_playing ") + type);
    WebView* v = web_view();
    const QString action = message.value(QStringLiteral("action")).toString();
    const QString uri = message.value(QStringLiteral("http_audio_uri")).toString();
    if (action.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: audio_stream_playing :: no action defined"));
        return;
    }
    if (!v)
        return;
    PluginController* controller = v->get_plugin_controller();
    if (action == QLatin1String("play")) {
        if (uri.isEmpty()) {
            log_message(QStringLiteral("[ERROR] JSInterface :: audio_stream_playing :: no uri defined"));
            return;
        }
        log_message(QStringLiteral("[INFO] JSInterface :: audio_stream_playing :: uri ") + mask_secrets(uri));
        const QByteArray certificate = audio_input_policy().accepted_certificate;
        if (AudioStream* stream = controller->get_audio_stream()) {
            log_message(QStringLiteral("[INFO] JSInterface :: audio stream playing :: rebuild audio stream object"));
            stream->set_stream_parameters(v->get_server_proto(), v->get_server_address(), uri, v->get_server_port(),
                                          QStringLiteral("aac"));
            stream->set_accepted_certificate(certificate);
            if (stream->isRunning()) {
                controller->restart_audio_stream_when_finished();
                stream->stop_stream();
            } else {
                log_message(QStringLiteral("[INFO] JSInterface :: audio stream playing :: object not running, manual "
                                           "restart"));
                controller->restart_audio_stream();
            }
            return;
        }
        auto* stream = new AudioStream(v->get_server_proto(), v->get_server_address(), uri, v->get_server_port(),
                                       QStringLiteral("aac"), false);
        stream->set_accepted_certificate(certificate);
        connect(stream, &AudioStream::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
        controller->set_audio_stream(stream);
        stream->start_stream();
    } else if (action == QLatin1String("stop")) {
        controller->destroy_audio_stream();
    }
}

void JsInterface::audio_recording(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("mesg_type")).toString();
    log_message(QStringLiteral("[INFO] JSInterface :: audio_recording ") + type);
    WebView* v = web_view();
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action.isEmpty())
        log_message(QStringLiteral("[ERROR] JSInterface :: action empty"));
    if (!v)
        return;
    PluginController* controller = v->get_plugin_controller();
    AudioRecorder* recorder = controller->get_audio_recorder();
    if (action == QLatin1String("start")) {
        if (!recorder) {
            recorder = new AudioRecorder();
            controller->set_audio_recorder(recorder);
            connect(recorder, &AudioRecorder::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
        }
        if (recorder->is_recording())
            recorder->send_audio_state_to_javascript(QStringLiteral("Audio recording..."));
        else
            recorder->start();
    } else if (action == QLatin1String("stop")) {
        if (recorder)
            recorder->stop_recording();
    } else if (action == QLatin1String("play")) {
        if (recorder)
            recorder->play();
    } else if (action == QLatin1String("upload")) {
        const QString upload = message.value(QStringLiteral("audio_upload_url")).toString();
        if (upload.isEmpty() || !recorder)
            return;
        const QString address = server_base_address() + upload;
        // The session's cookie goes with the file: only to the session's server.
        if (!on_session_server(QUrl(address))) {
            log_message(QStringLiteral("[ERROR] JSInterface :: audio_recording :: upload address outside the server :: ")
                        + log_url(address));
            return;
        }
        recorder->upload(address, v->get_session_id(), audio_input_policy().accepted_certificate);
    } else if (!action.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: Unknown action ") + action);
    }
}

// ------------------------------------------------------------ joystick

namespace {
// The plain password, or the Base64 one when it decodes to a text.
QString page_password(const QJsonObject& message, const QString& plain_key, const QString& base64_key)
{
    QString password = message.value(plain_key).toString();
    const QString base64 = message.value(base64_key).toString();
    if (!base64.isEmpty()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QString text = decoded ? QString::fromUtf8(*decoded) : QString();
        if (!text.isEmpty())
            password = text;
    }
    return password;
}

QString int_text(const QJsonObject& message, const QString& key)
{
    return QString::number(message.value(key).toInt(-1));
}
} // namespace

JoystickPlugin* JsInterface::ensure_joystick_plugin()
{
    WebView* v = web_view();
    if (!v)
        return nullptr;
    PluginController* controller = v->get_plugin_controller();
    if (JoystickPlugin* plugin = controller->get_joystick_plugin())
        return plugin;
    auto* plugin = new JoystickPlugin(v);
    controller->set_joystick_plugin(plugin);
    connect(plugin, &JoystickPlugin::send_mesg, this, &JsInterface::recv_mesg_from_cpp);
    return plugin;
}

void JsInterface::joystick_control(const QJsonObject& message)
{
    const QString type = QStringLiteral("joystick_control");
    log_message(QStringLiteral("[INFO] JSInterface :: joystick_control"));
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action.isEmpty()) {
        log_message(QStringLiteral("[ERROR] JSInterface :: Unknown action "));
        send_state(type, QStringLiteral("error : empty action"));
        return;
    }
    log_message(QStringLiteral("[INFO] JSInterface :: joystick_control :: action ") + action);
    WebView* v = web_view();
    if (!v)
        return;
    PluginController* controller = v->get_plugin_controller();
    const auto log_deadzone = [](double deadzone) {
        log_message(QStringLiteral("[INFO] JSInterface :: joystick_control :: set deadzone ") + num6(deadzone));
    };

    if (action == QLatin1String("check")) {
        JoystickPlugin* plugin = ensure_joystick_plugin();
        if (ZeJoystick* joystick = plugin ? plugin->get_joystick() : nullptr)
            joystick->send_joystick_state(QStringLiteral("check"));
    } else if (action == QLatin1String("load")) {
        controller->destroy_joystick_plugin();
        JoystickPlugin* plugin = ensure_joystick_plugin();
        const auto text = [&message](const char* key, const QString& fallback = QString()) {
            return message.value(QLatin1String(key)).toString(fallback);
        };
        const auto value = [&message](const char* key, double fallback) {
            return message.value(QLatin1String(key)).toDouble(fallback);
        };
        QString event_url = text("joystick_uri");
        const QString onvif_password =
            page_password(message, QStringLiteral("onvif_password"), QStringLiteral("onvif_password64"));
        const QString direct_password =
            page_password(message, QStringLiteral("direct_ptz_password"), QStringLiteral("direct_ptz_password64"));
        const QString direct_driver = text("direct_ptz_driver").toLower();
        const QString channel = int_text(message, QStringLiteral("direct_ptz_channel"));
        const double sensibility = value("joystick_sensibility", 0);
        const double deadzone = value("joystick_deadzone", -1);
        // The relayed moves go to the page's own server only, as the view's.
        if (!event_url.isEmpty() && !on_session_server(QUrl(event_url))) {
            log_message(QStringLiteral("[ERROR] JSInterface :: joystick_control :: event url outside the server :: ")
                        + log_url(event_url));
            event_url.clear();
        }
        if (direct_driver.isEmpty() && event_url.isEmpty()) {
            send_state(type, QStringLiteral("error : no event url"));
            return;
        }
        plugin->set_event_url(event_url);
        if (sensibility > 0) {
            log_message(QStringLiteral("[INFO] JSInterface :: joystick_control :: set_sensibility"));
            plugin->set_sensibility(sensibility);
        }
        if (deadzone > 0) {
            log_deadzone(deadzone);
            plugin->set_deadzone(deadzone);
        }
        if (!text("onvif_ip").isEmpty())
            plugin->set_native_ptz(QStringLiteral("onvif"), text("onvif_proto", QStringLiteral("http")),
                                   text("onvif_ip"), int_text(message, QStringLiteral("onvif_port")),
                                   text("onvif_user"), onvif_password, value("onvif_ptz_speed_ratio", 0),
                                   value("onvif_ptz_zoomspeed_ratio", 0), channel);
        if (!text("direct_ptz_ip").isEmpty())
            plugin->set_native_ptz(direct_driver, text("direct_ptz_proto", QStringLiteral("http")),
                                   text("direct_ptz_ip"), int_text(message, QStringLiteral("direct_ptz_port")),
                                   text("direct_ptz_user"), direct_password, value("direct_ptz_speed_ratio", 0),
                                   value("direct_ptz_zoomspeed_ratio", 0), channel);
        plugin->start_joystick();
    } else if (action == QLatin1String("unload")) {
        controller->destroy_joystick_plugin();
        send_state(type, QStringLiteral("joystick unload"));
    } else if (action == QLatin1String("update")) {
        const double sensibility = message.value(QStringLiteral("joystick_sensibility")).toDouble(0);
        const double deadzone = message.value(QStringLiteral("joystick_deadzone")).toDouble(-1);
        JoystickPlugin* plugin = controller->get_joystick_plugin();
        if (!plugin)
            return;
        if (sensibility > 0)
            plugin->set_sensibility(sensibility);
        if (deadzone > 0) {
            log_deadzone(deadzone);
            plugin->set_deadzone(deadzone);
        }
    } else {
        log_message(QStringLiteral("[ERROR] JSInterface :: Unknown action ") + action);
        send_state(type, QStringLiteral("error : unknown action"));
    }
}

void JsInterface::external_keypad(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: external_keypad"));
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action.isEmpty())
        return;
    log_message(QStringLiteral("[INFO] JSInterface :: external_keypad :: action ") + action);
    WebView* v = web_view();
    if (!v)
        return;
    if (action == QLatin1String("load")) {
        if (JoystickPlugin* plugin = ensure_joystick_plugin())
            plugin->start_joystick();
    } else if (action == QLatin1String("list")) {
        JoystickPlugin* plugin = v->get_plugin_controller()->get_joystick_plugin();
        ZeJoystick* joystick = plugin ? plugin->get_joystick() : nullptr;
        const int count = joystick ? joystick->get_joystick_count() : 0;
        QJsonArray entries;
        for (int i = 0; i < count; ++i)
            entries.append(QJsonObject{{QStringLiteral("name"), joystick->get_joystick_name(i)},
                                       {QStringLiteral("device_uuid"), joystick->get_joystick_uuid(i)},
                                       {QStringLiteral("state"), QStringLiteral("loaded")}});
        recv_mesg_from_cpp(QJsonObject{{QStringLiteral("external_keypad_list"), entries},
                                       {QStringLiteral("action"), QStringLiteral("list")},
                                       {QStringLiteral("mesg_type"), QStringLiteral("external_keypad")}});
    }
}

// ------------------------------------------------------------ browsers

std::optional<QUrl> JsInterface::outside_address(const QString& text, const QString& refusal)
{
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // Only web addresses of a host, never with credentials in them.
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()
        || !url.userInfo().isEmpty()) {
        log_message(refusal + QStringLiteral("adresse refusée :: schéma ") + scheme.left(32));
        return std::nullopt;
    }
    url.setScheme(scheme);
    return url;
}

void JsInterface::get_browsers_list(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: get browsers list"));
    const QString http_uri = message.value(QStringLiteral("http_uri")).toString(QString(""));
    const QString device_type = message.value(QStringLiteral("device_type")).toString(QString(""));
    if (Http_singleton::instance()->is_kiosk())
        return;
    const QString registered = RegisteredBrowser::program();
    log_message(QStringLiteral("[INFO] JSInterface :: defaultLocation :: ") + registered);
    QJsonArray browsers{QStringLiteral("default")};
    if (!registered.isEmpty())
        browsers.append(QStringLiteral("iexplorer"));
    QJsonObject reply;
    reply.insert(QStringLiteral("mesg_type"), QStringLiteral("available_browsers"));
    reply.insert(QStringLiteral("http_uri"), http_uri);
    reply.insert(QStringLiteral("browsers"), browsers);
    if (!device_type.isEmpty())
        reply.insert(QStringLiteral("device_type"), device_type);
    emit signalmesg(reply);
}

void JsInterface::http_redirection(const QJsonObject& message)
{
    log_message(QStringLiteral("[INFO] JSInterface :: redirection HTTP"));
    const QString browser = message.value(QStringLiteral("browser")).toString();
    const QString http_uri = message.value(QStringLiteral("http_uri")).toString();
    const QString type = message.value(QStringLiteral("type")).toString();
    const std::optional<QUrl> url =
        outside_address(http_uri, QStringLiteral("[WARN] JSInterface :: redirection HTTP :: "));
    if (!url)
        return;
    if (browser.contains(QLatin1String("default"))) {
        QDesktopServices::openUrl(*url);
    } else if (browser.contains(QLatin1String("iexplorer"))) {
        RegisteredBrowser::open(*url);
    } else if (browser.isEmpty()) {
        log_message(QStringLiteral("[INFO] JSInterface :: redirection HTTP :: new tab :: ") + type);
        if (WebView* v = web_view())
            v->open_direct_url_in_new_tab(*url, !type.isEmpty() && type.toLower() == QLatin1String("brivane"));
    }
}

// ------------------------------------------------------------ session windows

void JsInterface::active_session_windows(const QJsonObject&)
{
    log_message(kSessionPrefix);
    WebView* v = web_view();
    BrowserApplication* app = BrowserApplication::instance();
    if (!v || !app)
        return;
    const QString session = v->get_session_id();
    QJsonArray windows;
    const QList<MainWindow*> list = app->get_windows();
    for (int i = 0; i < list.size(); ++i) {
        MainWindow* window = list.at(i);
        if (!window)
            continue;
        TabWidget* tabs = window->get_tab_widget();
        QJsonObject entry;
        if (window->isActiveWindow()) {
            log_message(kSessionPrefix + QStringLiteral(" :: active window found :: ") + QString::number(i));
            entry = QJsonObject{{QStringLiteral("is_controller"), true},
                                {QStringLiteral("window_id"), i},
                                {QStringLiteral("tab_id"), tabs->currentIndex()},
                                {QStringLiteral("session_id"), session}};
        } else {
            log_message(kSessionPrefix + QStringLiteral(" :: check session id tab on slave windows"));
            for (int j = 0; j < tabs->count(); ++j) {
                log_message(kSessionPrefix + QStringLiteral(" :: window ") + QString::number(i)
                            + QStringLiteral(" // tab ") + QString::number(j));
                WebView* other = tabs->get_webview(j);
                if (!other)
                    continue;
                // Session ids are secrets: the log only tells whether there is one.
                const QString other_session = other->get_session_id();
                log_message(kSessionPrefix + QStringLiteral(" :: window ") + QString::number(i)
                            + QStringLiteral(" - tab ") + QString::number(j) + QStringLiteral(" - session id :: ")
                            + (other_session.isEmpty() ? QString() : QStringLiteral("***")));
                if (session.isEmpty() || other_session != session)
                    continue;
                log_message(kSessionPrefix + QStringLiteral(" :: window ") + QString::number(i)
                            + QStringLiteral(" - tab ") + QString::number(j) + QStringLiteral(" IS LINKED!"));
                entry = QJsonObject{{QStringLiteral("is_controller"), false},
                                    {QStringLiteral("window_id"), i},
                                    {QStringLiteral("tab_id"), j},
                                    {QStringLiteral("session_id"), other_session}};
            }
        }
        if (!entry.isEmpty())
            windows.append(entry);
    }
    if (windows.isEmpty())
        return;
    const QJsonObject reply{{QStringLiteral("mesg_type"), QStringLiteral("active_session_windows")},
                            {QStringLiteral("windows"), windows}};
    QJsonArray shown;
    for (const QJsonValue& w : std::as_const(windows)) {
        QJsonObject masked = w.toObject();
        masked.insert(QStringLiteral("session_id"), QStringLiteral("***"));
        shown.append(masked);
    }
    const QJsonObject logged{{QStringLiteral("mesg_type"), QStringLiteral("active_session_windows")},
                             {QStringLiteral("windows"), shown}};
    log_message(kSessionPrefix + QStringLiteral(" :: JSON :: ")
                + QString::fromUtf8(QJsonDocument(logged).toJson(QJsonDocument::Compact)));
    recv_mesg_from_cpp(reply);
}

void JsInterface::set_url_to_window(const QJsonObject& message)
{
    const QString url = message.value(QStringLiteral("url")).toString();
    const QString session = message.value(QStringLiteral("session_id")).toString();
    const int window_id = message.value(QStringLiteral("window_id")).toInt(-1);
    const int tab_id = message.value(QStringLiteral("tab_id")).toInt(-1);
    if (window_id == -1 || tab_id == -1) {
        log_message(kSetUrlPrefix + QStringLiteral("wrong id parameters "));
        return;
    }
    BrowserApplication* app = BrowserApplication::instance();
    const QList<MainWindow*> windows = app ? app->get_windows() : QList<MainWindow*>();
    if (window_id < 0 || window_id >= windows.size()) {
        log_message(kSetUrlPrefix + QStringLiteral("window id > to list size"));
        return;
    }
    MainWindow* window = windows.at(window_id);
    if (!window) {
        log_message(kSetUrlPrefix + QStringLiteral("window null"));
        return;
    }
    TabWidget* tabs = window->get_tab_widget();
    WebView* target = tabs ? tabs->get_webview(tab_id) : nullptr;
    if (!target) {
        log_message(kSetUrlPrefix + QStringLiteral("webview is null"));
        return;
    }
    if (session.isEmpty() || session != target->get_session_id()) {
        log_message(kSetUrlPrefix + QStringLiteral("session is not the same"));
        return;
    }
    if (url.isEmpty()) {
        log_message(kSetUrlPrefix + QStringLiteral("url parameters is null"));
        return;
    }
    const std::optional<QUrl> address = outside_address(url, kSetUrlPrefix);
    if (!address)
        return;
    log_message(QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: set url to "
                               "webview ")
                + log_url(*address));
    target->load(*address);
    if (tabs->currentIndex() != tab_id)
        tabs->setCurrentIndex(tab_id);
}

// ------------------------------------------------------------ shared helpers

QString JsInterface::server_base_address() const
{
    WebView* v = web_view();
    if (!v)
        return QString();
    return v->get_server_proto() + QStringLiteral("://") + v->get_server_address() + QLatin1Char(':')
        + v->get_server_port();
}

QString JsInterface::random_name()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator64::global()->generate() % 62]);
    return name;
}

QString JsInterface::percent_encode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString JsInterface::json_value_to_text(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

QList<int> JsInterface::read_int_list(const QJsonObject& message, const QString& key)
{
    QList<int> list;
    const QJsonValue value = message.value(key);
    auto parse = [&list](const QString& part) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok, 10);
        if (ok)
            list.append(n);
    };
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (element.isDouble())
                list.append(element.toInt(0));
            else if (element.isString())
                parse(element.toString());
        }
    } else if (value.isString()) {
        for (const QString& part : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            parse(part);
    }
    return list;
}

QString JsInterface::mask_token(const QString& address)
{
    static const QRegularExpression re(QStringLiteral("(token=[0-9a-fA-F]{8})[0-9a-fA-F]+"));
    QString out = address;
    out.replace(re, QStringLiteral("\\1") + QChar(0x2026));
    return out;
}

QString JsInterface::default_download_folder()
{
    const QString home = QDir::homePath();
    if (QFileInfo(home + QStringLiteral("/Downloads")).isDir())
        return home + QStringLiteral("/Downloads/");
    if (QFileInfo(home + QStringLiteral("/Téléchargements")).isDir())
        return home + QStringLiteral("/Téléchargements/");
    return home + QLatin1Char('/');
}
