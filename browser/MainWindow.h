#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>

class Bandeau_display;
class BandeauConfig;
class FavorisRegister;
class UserWorkspace_utility;
class WebView;
class Centralwidget_zedownload;
class MainConnectionWidget;
class MainToolbar;
#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"
class QAction;
class QHBoxLayout;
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
    void load_toolbar();
    void display_search_toolbar();
    void display_raw_download();
    void display_ze_transcode();
    void display_viviviva_new_version();
    void send_zelog();
    void analyse_current_tab();
    void on_update_available(const QString& version_label);
    void display_download_details();
    void display_download_details(const QList<Presentation_Interface*>& rows);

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
    MainToolbar* get_main_toolbar() const { return main_toolbar; }
    // The toolbar's banner action: a right click on it opens the configuration.
    void set_bandeau_action(QAction* action) { bandeau_action = action; }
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
    void show_update_badge();
    Centralwidget_zedownload* make_download_page();
    void register_favorite();
    // Banner and workspace commands act only on a page of the view's own server.
    static bool on_server_page(WebView* view, const char* command);
    static QString base_address_of(WebView* view);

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
    Bandeau_display* bandeau = nullptr;
    BandeauConfig* bandeau_config = nullptr;
    UserWorkspace_utility* workspace_utility = nullptr;  // the last workspace save
    QPointer<FavorisRegister> favoris_register;           // the last favourite registration
    QTimer* resize_timer = nullptr;
    QTimer* move_timer = nullptr;
    QString window_title;
    bool resizing = false;
    bool moving = false;
    QPoint last_position;
};
