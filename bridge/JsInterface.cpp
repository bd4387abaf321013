#include "bridge/JsInterface.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QUrl>

JsInterface::JsInterface(QObject* view_) : QObject(view_), view(view_)
{
    log_message(QStringLiteral("[INFO] JsInterface :: construct"));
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

void JsInterface::log(QString str)
{
    log_message(QStringLiteral("[INFO] JSInterface :: LOG value (string) ") + mask_secrets(str));
}

void JsInterface::mesg(QString str)
{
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

bool JsInterface::from_server_page(const QString& type) const
{
    WebView* v = web_view();
    const QUrl page = v ? v->url() : QUrl();
    if (v && v->is_server_origin(page))
        return true;
    // A page of another site must not record, upload or write files here.
    log_message(QStringLiteral("[WARN] JSInterface :: mesg :: message from another origin dropped :: ") + type
                + QStringLiteral(" :: ") + log_url(page.adjusted(QUrl::RemovePath | QUrl::RemoveQuery
                                                                | QUrl::RemoveFragment)));
    return false;
}

void JsInterface::mesg(QJsonObject str)
{
    const QString type = JSONparser().get_mesg_type(str);
    if (type.isEmpty())
        return;
    if (!from_server_page(type))
        return;

    for (const Route& route : routes()) {
        if (type == QLatin1String(route.type)) {
            (this->*route.handler)(str);
            return;
        }
    }
    log_message(QStringLiteral("[ERROR] JSInterface :: Unknown type ") + type);
}

// The handlers of the message families come with their plugins; until then
// each says that it is not available.
void JsInterface::not_available(const char* handler, const QJsonObject& message) const
{
    log_message(QStringLiteral("[WARN] JSInterface :: ") + QLatin1String(handler) + QStringLiteral(" :: ")
                + message.value(QStringLiteral("mesg_type")).toString()
                + QStringLiteral(" :: not available in this build"));
}

void JsInterface::video_overlay_load(const QJsonObject& m) { not_available("video_overlay_load", m); }
void JsInterface::video_overlay_unload(const QJsonObject& m) { not_available("video_overlay_unload", m); }
void JsInterface::video_overlay_hide(const QJsonObject& m) { not_available("video_overlay_hide", m); }
void JsInterface::video_overlay_show(const QJsonObject& m) { not_available("video_overlay_show", m); }
void JsInterface::video_overlay_snapshot(const QJsonObject& m) { not_available("video_overlay_snapshot", m); }
void JsInterface::download_from_server(const QJsonObject& m) { not_available("download_from_server", m); }
void JsInterface::zedata_direct_download(const QJsonObject& m) { not_available("zedata_direct_download", m); }
void JsInterface::video_export(const QJsonObject& m) { not_available("video_export", m); }
void JsInterface::get_browsers_list(const QJsonObject& m) { not_available("get_browsers_list", m); }
void JsInterface::http_redirection(const QJsonObject& m) { not_available("http_redirection", m); }
void JsInterface::video_control(const QJsonObject& m) { not_available("video_control", m); }
void JsInterface::ptz_control(const QJsonObject& m) { not_available("ptz_control", m); }
void JsInterface::audio_play(const QJsonObject& m) { not_available("audio_play", m); }
void JsInterface::audio_stream_playing(const QJsonObject& m) { not_available("audio_stream_playing", m); }
void JsInterface::audio_recording(const QJsonObject& m) { not_available("audio_recording", m); }
void JsInterface::joystick_control(const QJsonObject& m) { not_available("joystick_control", m); }
void JsInterface::external_keypad(const QJsonObject& m) { not_available("external_keypad", m); }
void JsInterface::active_session_windows(const QJsonObject& m) { not_available("active_session_windows", m); }
void JsInterface::set_url_to_window(const QJsonObject& m) { not_available("set_url_to_window", m); }
void JsInterface::video_plugins_position(const QJsonObject& m) { not_available("video_plugins_position", m); }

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
