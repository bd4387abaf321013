#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>

#include <optional>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class Bandeau_display;
class BandeauConfig;
class FavorisRegister;
struct FavorisEntry;
class UserWorkspace_utility;
class WebView;
class Centralwidget_zedownload;
class DownloadMultiItems_Presentation;
class MainConnectionWidget;
class MainToolbar;
#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"
class QAction;
class QHBoxLayout;
class QIcon;
class QLineEdit;
class QMouseEvent;
class QResizeEvent;
class QTimer;
class QToolBar;
class ScanWidget;
class TabWidget;

// The top-level browser window: a tab widget whose tab 0 is the connection
// page, the command toolbar in the tab bar's corner, and the window events
// that make the native video windows follow the page.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    TabWidget* get_tab_widget() const { return tab_widget; }
    QToolBar* get_navigation_toolbar() const { return navigation_toolbar; }
    MainConnectionWidget* get_connection_widget() const { return connection_widget; }
    ScanWidget* get_scan_widget() const { return scan_widget; }
    MainToolbar* get_main_toolbar() const { return main_toolbar; }
    QLineEdit* get_location_edit() const { return location_edit; }
    QLineEdit* get_search_edit() const { return search_edit; }
    QToolBar* get_search_toolbar() const { return search_toolbar; }
    QAction* get_proxy_action() const { return proxy_action; }
    QAction* get_render_engine_action() const { return render_engine_action; }
    QAction* get_update_badge_action() const { return update_badge_action; }

    // A tab of the downloads, player or transmission page, by its label.
    static bool is_panel_label(const QString& label);
    // What the location field shows of an address: its path, query and fragment.
    static QString reduced_url(const QUrl& url);
    // An environment proxy value without the user name and password in it.
    static QString without_credentials(const QString& proxy);

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void setConnection(bool auto_connect);
    void setBrowser(const QString& _url_server, const QString& _url_connection, bool is_vpn,
                    const QString& vpn_domain = QString(), bool app_protection = false,
                    bool from_workspace_restore = false);
    // Both forms of a successful connection (page and automatic probe).
    void connection(const QString& url_server, const QString& url_connection, bool is_vpn,
                    const QString& vpn_domain = QString(), bool app_protection = false);

    // Toolbar and commands.
    void adjustLocation();
    void on_menuAlt_triggered();
    void load_toolbar();
    void changeLocation();
    void display_search_toolbar();
    void search_text(const QString& text);
    void search_next_text();
    void search_previous_text();
    void set_hardware_decode(const QString& value);
    void set_network_proxy();
    void open_external_url();
    void open_external_shortcut();
    void back_tab();
    void clone_tab();
    void slotDownloadManager();
    void display_raw_download();
    void display_ze_transcode();
    void display_viviviva_new_version();
    void send_zelog();
    void analyse_current_tab();
    void on_update_available(const QString& version_label);
    void display_download_details();
    void display_download_details(const QList<Presentation_Interface*>& rows);
    void display_download_details(DownloadMultiItems_Presentation* row);

    // Banner, favourites and workspaces.
    void register_manual_favoris();
    void catch_tabwidget_mousepressevent(QMouseEvent* event);
    void check_register_favorite();
    void check_pin_code(const QString& code);
    void on_webview_session_ready();
    void on_action_bandeau_display_triggered();
    void on_action_bandeau_config_triggered();
    void bandeau_display_camera(const QString& url, const QString& key);
    void bandeau_closed();
    void bandeau_closed_and_restart();
    void bandeau_configuration_closed();
    void save_userworkspace();

public:
    // Makes a banner this window's own, taking it from its former window.
    void adopt_bandeau(QObject* banner);
    // Forgets the banner without closing it.
    void release_bandeau(QObject* banner);
    // Opens the banner of a view's server.
    void open_bandeau(WebView* view);
    Bandeau_display* get_bandeau() const { return bandeau; }
    BandeauConfig* get_bandeau_config() const { return bandeau_config; }
    UserWorkspace_utility* get_workspace_utility() const { return workspace_utility; }
    // The toolbar's banner action: a right click on it opens the configuration.
    QAction* get_bandeau_action() const { return bandeau_action; }

protected slots:
    void setup_zescan();
    void connect_scanned_ip(const QString& ip, const QString& port);
    void move_security();
    void resizeEvent(QResizeEvent* event) override;

signals:
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_resize(QResizeEvent* event);
    void event_window_activate();
    void event_window_deactivate();
    void event_window_hide();
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_show_url(bool shown, int height);
    void set_search_text(QString text);
    void set_search_next_text(QString text);
    void set_search_previous_text(QString text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The register's entries still marked as downloading (a seam for tests).
    virtual QList<DownloadFileRecord> interrupted_downloads() const;

private:
    void offer_download_resume();
    void fit_minimum_to_frame();
    void show_update_badge();
    void add_render_engine_menu();
    void add_custom_shortcuts(bool with_separator);
    void add_proxy_action();
    void add_external_links();
    // Clears the toolbar and lets go of what its last build made.
    void begin_toolbar_build();
    QAction* toolbar_action(const QIcon& icon, const QString& text);
    void toolbar_separator();
    void remove_location_bar();
    void remove_search_bar();
    Centralwidget_zedownload* make_download_page();
    // The downloads tab, made on first use, brought forward with the rows
    // added; log_rows: each row added to a page already there is logged.
    void show_download_page(const QList<Presentation_Interface*>& rows, bool log_rows);
    void register_favorite();
    void favorite_answer(WebView* asking, const QString& session_id, const QVariant& result);
    // Banner and workspace commands act only on a page of the view's own server.
    static bool on_server_page(WebView* view, const char* command);
    static QString base_address_of(WebView* view);
    // The favourite connects to server (same host and port).
    static bool favourite_points_to(const FavorisEntry& favourite, const QUrl& server);

    TabWidget* tab_widget = nullptr;
    QLineEdit* location_edit = nullptr;
    QLineEdit* search_edit = nullptr;
    MainConnectionWidget* connection_widget = nullptr;
    ScanWidget* scan_widget = nullptr;
    QWidget* connection_page = nullptr;
    QHBoxLayout* connection_layout = nullptr;
    QToolBar* navigation_toolbar = nullptr;
    QToolBar* search_toolbar = nullptr;
    MainToolbar* main_toolbar = nullptr;
    QAction* favorite_action = nullptr;
    QAction* bandeau_action = nullptr;
    QAction* proxy_action = nullptr;
    QAction* render_engine_action = nullptr;
    QPointer<QAction> update_badge_action;
    QList<QPointer<QObject>> toolbar_content;  // actions and menus of the last toolbar build
    Bandeau_display* bandeau = nullptr;
    BandeauConfig* bandeau_config = nullptr;
    UserWorkspace_utility* workspace_utility = nullptr;  // the last workspace save
    QPointer<FavorisRegister> favoris_register;           // the last favourite registration
    QTimer* resize_timer = nullptr;
    QTimer* move_timer = nullptr;
    QString window_title;
    bool resizing = false;
    bool moving = false;
    // Where the contents were at the last move; none before the first one
    // ((0, 0) is a place like any other: a window without a window manager
    // starts there).
    std::optional<QPoint> last_position;
};
