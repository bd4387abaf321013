#pragma once

#include <memory>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QTabWidget>
#include <QUrl>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

class Centralwidget_zedownload;
class ConnectionTest;
class QPrinter;
class QResizeEvent;
class QStackedWidget;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class TabBar;
class WebView;

// The tabs of one main window: tab 0 (the connection page, or the first web
// view in kiosk mode) and the web views and panel pages opened after it.
// Each web tab gets an in-memory profile of its own, except a tab a page
// opens, which shares its opener's.
class TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidget(QWidget* parent = nullptr);
    ~TabWidget() override;

    int addTab(QWidget* page, const QString& label);
    TabBar* get_tab_bar() const { return tab_bar; }
    WebView* get_webview(int index) const;
    WebView* get_current_webview() const;
    QWidget* get_parent_window() const { return parent_window; }
    bool has_download_page() const { return get_download_page() != nullptr; }
    bool has_player_page() const;
    bool has_transfer_page() const;
    Centralwidget_zedownload* get_download_page() const;
    ConnectionTest* get_connection_test() const { return connection_test; }
    int get_load_progress() const { return load_progress; }
    // The printer of the print command, made by the first print.
    QPrinter* get_printer() const { return printer.get(); }

    // The window already had the user's "Oui" to cancel its downloads:
    // closing the downloads tab then asks nothing more.
    void set_downloads_cancel_confirmed(bool confirmed) { downloads_cancel_confirmed = confirmed; }

public slots:
    // with_bridge false, here and below: no page bridge, for a tab that a
    // page of another site opens or that shows one.
    WebView* createTab(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                       bool is_vpn = false, const QString& vpn_domain = QString(), bool app_protection = false,
                       bool with_bridge = true);
    WebView* createBackgroundTab(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                                 bool is_vpn = false, const QString& vpn_domain = QString(),
                                 bool app_protection = false);
    void createFalseView(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                         bool is_vpn = false, const QString& vpn_domain = QString(), bool app_protection = false);
    WebView* webCreateDirectTab(bool need_redirect, const QString& session_id, bool is_vpn = false,
                                bool with_bridge = true);
    WebView* webCreateTab(bool need_redirect, const QString& session_id, QWebEngineProfile* profile,
                          const QString& vpn_domain = QString(), bool app_protection = false,
                          bool with_bridge = true);
    WebView* newTab(bool makeCurrent = true);
    void setupView(WebView* webView);

    void cloneTabinNewWindow(int index = -1);
    void cloneTabinTab(int index = -1);
    void closeTab(int index = -1);
    void closeAllTabs();
    void reloadTab(int index = -1);
    void previous_page(int index = -1);

    void view_setcurrentTitle(const QString& title);
    void view_finishLoading(bool ok);
    void view_setProgress(int value);
    void view_adjustTitle(int index);
    void webViewLoadStarted();
    void webViewIconChanged();
    void webViewTitleChanged(const QString& title);
    void webViewUrlChanged(const QUrl& url);
    void windowCloseRequested();
    void slot_geometryChangeRequested(const QRect& geometry);

    void currentChanged(int index);

    void loginLoadStarted();
    void loginLoadFinished();

    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize(QResizeEvent* event);
    void event_window_resize_finished();
    void event_window_activate();
    void event_window_deactivate();
    void event_window_hide();
    void event_show_url(bool shown, int height);

    void connection_test_ok(const QString& url_server, const QString& url_connection, bool is_vpn,
                            const QString& vpn_domain = QString(), bool app_protection = false);
    void connection_test_failed(const QString& url_server, const QString& url_connection, bool is_vpn);
    void checkConnect(const QString& serveur, bool isHttps);

    void search_text(const QString& text);
    void search_next_text(const QString& text);
    void search_previous_text(const QString& text);
    void print_current_page();
    void onPdfPrintingFinished();
    void openUrlInNewTab(const QUrl& url);
    // opener_origin: the server of the page that asks; only its own pages
    // get the page bridge in the new tab.
    void openDirectUrlInNewTab(const QUrl& url, bool is_brivane = false, const QUrl& opener_origin = QUrl());
    void openCameraFromBandeau(const QUrl& url, const QString& key);
    void downloadRequested(QWebEngineDownloadRequest* download);

signals:
    void loadPage(QString url);
    void tabsChanged();
    void setCurrentTitle(QString url);
    void linkHovered(QString link);
    void loadProgress(int progress);
    void geometryChangeRequested(QRect geometry);
    void titleChanged(QString title);
    void urlChanged(QUrl url);
    void webActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void findTextFinished(QWebEngineFindTextResult result);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    enum class Form { Background, FalseView, Direct, PageOpened };
    WebView* make_web_tab(Form form, bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                          bool is_vpn, const QString& vpn_domain, bool app_protection,
                          QWebEngineProfile* shared_profile);
    int sender_tab() const;
    int sender_tab_or_current() const;
    QString session_base(WebView* view) const;

    TabBar* tab_bar = nullptr;
    QWidget* parent_window = nullptr;
    QStackedWidget* line_edits = nullptr;
    int load_progress = 0;
    std::unique_ptr<QPrinter> printer;
    ConnectionTest* connection_test = nullptr;
    bool downloads_cancel_confirmed = false;
};
