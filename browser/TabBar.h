#pragma once

#include <QString>
#include <QTabBar>

class QMouseEvent;

// The tab bar of a window: a close button on every tab but the first,
// closing by middle click, and the signals its commands go out by. The
// keyboard shortcuts, context menu and tab dragging are not built yet.
class TabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit TabBar(QWidget* parent = nullptr);

public slots:
    void get_search_text(const QString& text);
    void get_search_next_text(const QString& text);
    void get_search_previous_text(const QString& text);

signals:
    void closeTab(int index);
    void cloneTabinNewWindow(int index);
    void cloneTabinTab(int index);
    void reloadTab(int index);
    void tabbar_search(QString text);
    void tabbar_search_next(QString text);
    void tabbar_search_previous(QString text);
    void tabbar_print_current_page();
    void load_toolbar();
    void display_search_toolbar();
    void tabbar_raw_download();
    void tabbar_ze_transcode();
    void tabbar_show_viviviva();
    void tabbar_register_manual_favoris();
    void tabbar_send_zelog();
    void tabbar_analyse_tab();
    void tabbar_show_hidden_textbox();

protected:
    void tabInserted(int index) override;
    void mousePressEvent(QMouseEvent* event) override;
};
