#pragma once

#include <QPoint>
#include <QString>
#include <QTabWidget>

class Centralwidget_zedownload;
class QResizeEvent;
class TabBar;
class WebView;

// The tabs of a window. Web tabs are not built yet: creating one is refused
// with a log line, so a window holds its connection page and panel pages only.
class TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidget(QWidget* parent = nullptr);

    int addTab(QWidget* page, const QString& label);
    TabBar* get_tab_bar() const { return m_tab_bar; }
    WebView* get_webview(int index) const;
    WebView* get_current_webview() const;
    QWidget* get_parent_window() const { return m_parent_window; }
    bool has_download_page() const { return get_download_page() != nullptr; }
    Centralwidget_zedownload* get_download_page() const;

public slots:
    WebView* createTab(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                       bool is_vpn = false, const QString& vpn_domain = QString(), bool app_protection = false);
    void createFalseView(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                         bool is_vpn = false, const QString& vpn_domain = QString(), bool app_protection = false);
    void closeAllTabs();

    void loginLoadStarted();
    void loginLoadFinished();

    void view_setcurrentTitle(const QString& title);
    void view_setProgress(int progress);
    void view_finishLoading(bool ok);
    void webViewLoadStarted();
    void webViewIconChanged();

    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize(QResizeEvent* event);
    void event_window_resize_finished();
    void event_window_activate();
    void event_window_deactivate();
    void event_window_hide();
    void event_show_url(bool shown, int height);

private:
    TabBar* m_tab_bar = nullptr;
    QWidget* m_parent_window = nullptr;
};
