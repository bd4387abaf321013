#pragma once

#include "app/Prompt.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QSslCertificate>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineView>

#include <memory>
#include <optional>

class AnalyseTools;
class JsInterface;
class PluginController;
class VideoPlugin;
class QResizeEvent;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineNavigationRequest;
class QWebEngineProfile;
class WebPage;

// One server page in a tab: the page's session values after every load,
// the page bridge on a web channel, the first-address redirect of a
// middle-click tab, the unloading of in-page plugins when the page really
// changes, and the windows a page asks for.
class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    WebView(bool need_redirect, const QString& session_id, QWidget* parent, bool from_middle_mouse_button);
    ~WebView() override;

    void set_web_page(WebPage* page);
    // Gives the view its page bridge. The channel is on the page only while
    // the main frame shows a document of the view's server.
    void init_web_channel();
    JsInterface* get_js_interface() const { return js_interface; }
    bool is_bridge_attached() const { return bridge_attached; }
    // The engine cannot show a window it opened blank once a page wrote into
    // it: the view stays hidden until its window shows a document of its
    // own, and a written one is given its copy (without the bridge).
    void hold_until_own_document();
    bool is_held() const { return held; }
    bool is_written_by_page() const { return written_by_page; }
    // The most of a written document its copy takes: the engine carries the
    // copy as one address, which cannot pass 2 MB.
    static constexpr qsizetype kMaxWrittenDocumentBytes = 1400 * 1024;
    void setVisible(bool visible) override;
    QIcon favIcon() const;
    void do_redirect(const QUrl& url);

    // The profile of the view's tab, owned by the tab widget.
    void set_profile(QWebEngineProfile* p) { profile = p; }
    QWebEngineProfile* get_profile() const { return profile; }

    QString get_server_address() const { return server_address; }
    QString get_server_port() const { return server_port; }
    QString get_server_proto() const { return server_proto; }
    QString get_session_id() const { return session_id; }
    QString get_user_login() const { return user_login; }
    QString get_server_hostname() const { return server_hostname; }
    QString get_session_auto_key() const { return session_auto_key; }
    QString get_vpn_domain() const { return vpn_domain; }
    bool is_session_ready() const { return session_ready; }
    bool is_page_auto_reload() const { return page_auto_reload; }
    int get_load_progress() const { return load_progress; }
    PluginController* get_plugin_controller() const { return plugin_controller.get(); }
    QWidget* get_parent_widget() const { return parent_widget; }
    bool is_window_hidden() const { return window_hidden; }
    bool is_need_reload() const { return need_reload; }
    bool is_need_redirect() const { return need_redirect; }
    bool is_from_middle_mouse_button() const { return from_middle_mouse_button; }
    void set_positions_received(bool received) { positions_received = received; }
    bool is_positions_received() const { return positions_received; }
    // Where the page's coordinates start on screen: the client area of the
    // view's own main window below its tab bar and, when shown, its
    // navigation toolbar. None for a view outside a main window's tabs.
    std::optional<QRect> page_area() const;
    void set_vpn_domain(const QString& domain) { vpn_domain = domain; }
    void set_from_workspace_restore(bool from_restore) { from_workspace_restore = from_restore; }
    void set_need_reload(const QString&) { need_reload = true; }

    // The server the tab was opened for: only its pages may use the bridge.
    void set_server_origin(const QUrl& url);
    QUrl get_server_origin() const { return server_origin; }
    bool is_server_origin(const QUrl& page_url) const;
    // Same scheme, host and port (the scheme's default port when none is given).
    static bool same_origin(const QUrl& a, const QUrl& b);
    // The origin of url as a page's location serialises it:
    // "scheme://host", then ":port" unless it is the scheme's default;
    // empty for an address without a host.
    static QString origin_text(const QUrl& url);

    // The session's server address and port: the page's values where the
    // view's address allows them, else the view's own.
    static QString session_server_address(const QString& page_address, const QUrl& view_url);
    static QString session_server_port(const QString& proto, const QString& page_port, const QUrl& view_url);

    // base + "/bin/zeredirect.php?PHPSESSID=" + session id + "&REDIRECTION=" +
    // Base64 of the UTF-8 path (and "?" query when there is one) of url.
    static QString redirect_address(const QString& base, const QString& session_id, const QUrl& url);

    // The server certificate the user accepted in this view for host:port
    // (the certificate key "host:port"), kept for the view's life; null when none.
    QSslCertificate get_accepted_certificate(const QString& host, int port) const;
    void set_accepted_certificate(const QString& host, int port, const QSslCertificate& certificate);
    static QString certificate_key(const QString& host, int port);

    void open_direct_url_in_new_tab(const QUrl& url, bool is_brivane);
    void unload_video_plugins();
    void unload_video_plugin(int video_id);
    void unload_all_plugins();
    bool set_analyse_tool();
    bool has_analyse_tool() const { return analyse_tool != nullptr; }
    // False once the view's destruction began: a script answer that comes
    // while the engine takes the page down must leave the view alone.
    std::shared_ptr<const bool> liveness() const { return alive; }
    AnalyseTools* get_analyse_tool() const { return analyse_tool.get(); }
    void unload_analyse_tool();

    // The certificate prompt's parts.
    // "host:port" of an error's address, 443 when it has no port.
    static QString certificate_key(const QUrl& url);
    // SHA-256 of the server's own certificate (the chain's first); empty
    // for an empty chain.
    static QByteArray certificate_fingerprint(const QWebEngineCertificateError& error);
    static QByteArray certificate_fingerprint(const QList<QSslCertificate>& chain);
    static QString certificate_error_text(int type);
    static QString certificate_details(const QWebEngineCertificateError& error);
    static QString certificate_details(const QString& description, const QList<QSslCertificate>& chain);
    static QString blocked_page_html(const QWebEngineCertificateError& error, int count);
    static QString blocked_page_html(const QUrl& url, int type, int count);
    // Errors a server's configuration explains get the milder box, unless
    // the certificate changed since the user accepted it.
    static bool is_warning_certificate(int type, bool rotated);
    static PromptQuestion certificate_question(int type, bool warning, const QString& details);
    // The question asked for a page's feature; empty for a feature that
    // is denied without asking.
    static QString feature_question(QWebEnginePage::Feature feature, const QString& host);
    static QString render_process_title(int status);

    // How long the video windows stay hidden when the address bar shows.
    static constexpr int kUrlShowSettleMs = 250;
    // How long a refused certificate's page waits before it is replaced.
    static constexpr int kBlockedPageDelayMs = 50;

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void favIconChanged(QIcon icon);
    void devToolsRequested(QWebEnginePage* source);
    void sessionReady();

public slots:
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_window_deactivate();
    void event_window_activate();
    void event_window_hide();
    void event_window_show();
    void event_window_resize(QResizeEvent* event);
    void event_window_url_show(bool shown, int height);

private slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth);
    void handleFeaturePermissionRequested(const QUrl& securityOrigin, QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth, const QString& proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    void on_load_started();
    void on_url_changed(const QUrl& url);
    void on_load_progress(int progress);
    void on_load_finished(bool ok);
    void on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    void on_loading_changed(const QWebEngineLoadingInfo& info);
    void on_main_frame_document(bool on_server);
    // A window held for its own document: released once one is committed,
    // a written blank one given its copy first.
    void follow_held_load(const QWebEngineLoadingInfo& info);
    void copy_written_document();
    // A new document replaces the copy, even one that cuts the copy's own
    // load short (the engine then tells no start of its own).
    void on_navigation_requested(QWebEngineNavigationRequest& request);
    void leave_written_copy();
    void release_held();
    // The page guard for the view's server, on the current page.
    void install_page_guard();
    // Puts the channel on the page or takes it off, as the main frame's
    // document is of the view's server or not.
    void update_bridge();
    void forget_document_elsewhere();
    void apply_session(const QVariant& result);
    void apply_app_control(const QVariant& result);
    void apply_workspaces(const QVariant& result);
    void check_server_update();
    QString server_base() const;
    // The registered video plugins that have a window, in id order.
    QList<VideoPlugin*> plugins_with_window() const;
    void park_video_windows();
    void send_aggregated_position(const QString& handler, const QString& event_type);
    bool ask_credentials(const QString& info, QAuthenticator* auth);

    QWebEngineProfile* profile = nullptr;
    int load_progress = 100;
    std::unique_ptr<PluginController> plugin_controller;
    QWebChannel* web_channel = nullptr;
    JsInterface* js_interface = nullptr;
    bool bridge_attached = false;
    // The page keeps this one, empty, when the bridge is taken off: a page
    // whose channel is taken away leaves the engine without the transport's
    // host, and the next message of a document that kept the transport ends
    // the program.
    QWebChannel* idle_channel = nullptr;
    bool held = false;
    bool wants_visible = false;
    bool own_navigation = false;
    bool copy_requested = false;
    bool copy_loading = false;
    // The engine has asked for the copy's own document.
    bool copy_navigation_seen = false;
    // The document shows what a page wrote into a blank window.
    bool written_by_page = false;
    // A frame of another origin opened the tab: none of its documents gets the bridge.
    bool opened_by_frame_elsewhere = false;
    // The page guard's word on the main frame's document: one of the server.
    bool document_on_server = false;
    // What the page guard writes to the console when the main frame starts a
    // document: random, so that no page can speak for it.
    QString document_report;
    std::unique_ptr<AnalyseTools> analyse_tool;  // the tab's diagnostics, when running
    QWidget* parent_widget = nullptr;
    QUrl last_loaded_url;
    QString session_id;
    bool session_ready = false;
    QString session_auto_key;
    QString server_address;
    QString server_port;
    QString server_proto;
    QString server_hostname;
    QString vpn_domain;
    QString user_login;
    bool from_workspace_restore = false;
    bool page_auto_reload = true;
    QString resize_timestamp;
    bool need_reload = false;
    bool from_middle_mouse_button = false;
    bool need_redirect = false;
    bool window_hidden = false;
    bool ctrl_pressed = false;
    bool positions_received = false;
    QUrl server_origin;
    QHash<QString, QSslCertificate> accepted_certificates;
    WebPage* current_web_page = nullptr;
    // Certificate errors waiting for the open prompt of their key, and the
    // fingerprints the user accepted, by key; for the view's life only.
    QHash<QString, QList<QWebEngineCertificateError>> pending_certificate_errors;
    QHash<QString, QByteArray> accepted_fingerprints;
    // False from the destructor on: the engine answers pending scripts
    // while it takes the page down, after this view is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
