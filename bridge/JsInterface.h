#pragma once

#include "export/ExportWithOptionsDialog.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <optional>

class JoystickPlugin;
class JsInterfaceFacade;
class WebView;
struct AudioInputPolicy;

// The bridge behind the object every web view publishes to its pages as
// "JsInterface" (its facade, the only part a page reaches): the pages' JSON
// messages come in through mesg and are dispatched by their "mesg_type";
// replies and events go back through signalmesg. Only pages of the view's
// server are heard.
class JsInterface : public QObject
{
    Q_OBJECT
public:
    explicit JsInterface(QObject* view);

    // What the view registers on its web channel, and under which name.
    JsInterfaceFacade* facade() const { return page_facade; }
    static constexpr char kPublishedName[] = "JsInterface";

    void send_state(const QString& mesg_type, const QString& state);

    // The longest message the bridge takes from a page, in the UTF-8 bytes
    // the channel carries: far above any message of the platform's pages.
    // Longer ones are refused with one log line.
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024 * 1024;
    // The messages a page of the server may send before its document gets
    // the channel (the channel's own start-up takes one or two).
    static constexpr int kMaxMessagesBeforeChannel = 16;
    // The script run first in every document of a view with the bridge.
    // In the main frame's document of server_origin (its serialised origin,
    // "scheme://host[:port]"), unless a frame of another origin opened the
    // tab, it stands in for qt.webChannelTransport: a message past
    // kMaxMessageBytes is replaced before it leaves the page by a short
    // notice of its size, so that it is neither carried nor parsed here, and
    // messages sent before the channel arrives wait for it. What it uses is
    // taken from the built-ins as it starts, before any script of the page.
    // Any other document (another origin, a blank or local one, a frame)
    // gets no qt object, so the channel's transport can never be put there.
    // The main frame's document writes report followed by "1" (on the
    // server), "0" (elsewhere) or "2" (in a tab that a frame of another
    // origin opened) to the console as it starts; empty: no report.
    static QString page_guard_script(const QString& server_origin, const QString& report);

    // The size of text in UTF-8, as the channel carries it (a lone surrogate
    // as the three bytes of its replacement).
    static qsizetype utf8_size(QStringView text);
    // About the size of message as JSON text in UTF-8, counted until past limit.
    static qsizetype message_size(const QJsonObject& message, qsizetype limit = kMaxMessageBytes);

    // For a call of a page: true when the view shows a page of its server,
    // else false with the refusal logged under operation (and detail).
    bool heard_from_page(const QString& operation, const QString& detail = QString()) const;
    // True, with the refusal logged, for a page message of bytes past the limit.
    static bool refused_as_too_long(qsizetype bytes);

    // The 21 message types, in the order they are tried.
    static QStringList message_types();

    // Helpers the message handlers share.
    static QString random_name();
    static QString percent_encode(const QString& text);
    static QString json_value_to_text(const QJsonValue& value);
    static QList<int> read_int_list(const QJsonObject& message, const QString& key);
    static QString mask_token(const QString& address);
    static QString default_download_folder();
    QString server_base_address() const;
    // A recorded-video address resumed at the reload time stamp
    // ("yyyy-MM-dd HH:mm:ss.zzz"): its last "starttime" part becomes
    // "starttime=" + yyyyMMddHHmmss. Unchanged when nothing applies.
    static QString resume_address(const QString& address, const QString& reload_timestamp);
    // An address a page may open outside the view: http or https, a host, no
    // user information; otherwise none, with the refusal logged after prefix.
    static std::optional<QUrl> outside_address(const QString& text, const QString& prefix);

    // The player builds a server offers (".zip" and ".dmg" of its
    // application list), and the same with the update service as fallback.
    using PlayerPackages = QList<ExportWithOptionsDialog::SelectedDownload>;
    static PlayerPackages list_player_packages(const QString& server_base, int timeout_ms = 8000);
    static PlayerPackages probe_player_packages(const QString& server_base, const std::atomic<bool>& cancel);
    // The builds as the archive download takes them: name -> address and name -> digest.
    static void package_maps(const PlayerPackages& packages, QHash<QString, QString>* addresses,
                             QHash<QString, QString>* digests);
    // One folder or file name: no separator, no drive, no "..", not
    // absolute, no control character (a NUL would cut it short where it is
    // opened, a line break would split its log line, a direction control
    // would show "report\u202Efdp.exe" as another name in the dialogs).
    static bool is_plain_name(const QString& name);
    // The characters that change the direction text is shown in (Unicode's
    // Bidi_Control): embeddings, overrides, isolates and the three marks.
    static bool is_bidi_control(QChar c);

signals:
    void signalmesg(QJsonObject);

public slots:
    void recv_mesg_from_cpp(QJsonObject mesg);
    void hide_all_plugins();
    void show_all_plugins();

public:
    Q_INVOKABLE void log(QString str);
    Q_INVOKABLE void mesg(QString str);
    Q_INVOKABLE void mesg(QJsonObject str);

private:
    struct Route {
        const char* type;
        void (JsInterface::*handler)(const QJsonObject&);
    };
    static const QList<Route>& routes();

    WebView* web_view() const;
    static void log_refusal(qsizetype bytes);
    // The guard's notice, when text is one: the length of the refused message.
    static std::optional<qsizetype> guard_notice(const QString& text);

    void video_overlay_load(const QJsonObject& message);
    void video_overlay_unload(const QJsonObject& message);
    void video_overlay_hide(const QJsonObject& message);
    void video_overlay_show(const QJsonObject& message);
    void set_video_window_shown(const QJsonObject& message, bool shown);
    void video_overlay_snapshot(const QJsonObject& message);
    void download_from_server(const QJsonObject& message);
    struct DownloadRequest {
        QString base;     // server base address when the message came
        QString session;  // session id then
        QString folder;   // chosen by the user
        bool integrate_os = false;
        QHash<QString, QString> packages;  // name -> address
        QHash<QString, QString> digests;   // name -> SHA-256
    };
    void raw_video_download(const QJsonObject& message, const DownloadRequest& request);
    void archive_download(const QJsonObject& message, const DownloadRequest& request);
    void zedata_direct_download(const QJsonObject& message);
    void video_export(const QJsonObject& message);
    void get_browsers_list(const QJsonObject& message);
    void http_redirection(const QJsonObject& message);
    void video_control(const QJsonObject& message);
    void ptz_control(const QJsonObject& message);
    void audio_play(const QJsonObject& message);
    void audio_stream_playing(const QJsonObject& message);
    void audio_recording(const QJsonObject& message);
    void joystick_control(const QJsonObject& message);
    void external_keypad(const QJsonObject& message);
    JoystickPlugin* ensure_joystick_plugin();
    void active_session_windows(const QJsonObject& message);
    void set_url_to_window(const QJsonObject& message);
    void video_plugins_position(const QJsonObject& message);
    bool on_session_server(const QUrl& address) const;
    AudioInputPolicy audio_input_policy() const;

    QObject* view = nullptr;
    JsInterfaceFacade* page_facade = nullptr;
};
