#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QTabBar>

class QDrag;
class QMouseEvent;
class QShortcut;

// The tab bar of a window: the window's keyboard shortcuts, the context
// menu of a tab, a close button on every tab but the first, closing by
// middle click, dragging a tab out of the bar, and the signals its commands
// go out by.
class TabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit TabBar(QWidget* parent = nullptr);

    // Every shortcut, in creation order: Ctrl+1 ... Ctrl+9, Ctrl+0, then the commands.
    QList<QShortcut*> get_tab_shortcuts() const { return tab_shortcuts; }

public slots:
    void display_search();
    void print_page();
    void raw_download();
    void ze_transcode();
    void show_viviviva();
    void show_hidden_textbox();
    void register_manual_favoris();
    void send_zelog();
    void analyse_tab();
    // The main window's search bar texts, passed on to the tab widget.
    void get_search_text(const QString& text);
    void get_search_next_text(const QString& text);
    void get_search_previous_text(const QString& text);
    // The context menu of the tab at position (bar coordinates); the tab
    // widget opens it too for presses on its own area.
    void contextMenuRequested(const QPoint& position);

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

private slots:
    void selectTabAction();
    // The menu entries and the reload keys; named apart from the signals
    // they emit, which take the tab index.
    void clone_in_new_window_entry();
    void clone_in_tab_entry();
    void close_tab_entry();
    void reload_tab_entry();
    void showfullscreen();
    void display_toolbar();

protected:
    void tabInserted(int index) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Runs a drag of a tab out of the bar (a seam: tests look at the drag
    // instead of running it).
    virtual void run_drag(QDrag* drag);

private:
    int index_of_sending_action(bool* from_action) const;

    QList<QShortcut*> tab_shortcuts;
    QPoint drag_start_position;
};
