/*
 * Translates keys, menu choices and mouse gestures on a tab bar into signals that carry a tab
 * index or a text. Apart from choosing a tab by number and toggling full screen, its slots leave
 * the work to the receivers of those signals. Slots reached from several places use sender() to
 * tell a menu action from a shortcut, so calling them directly behaves differently. Index 0 is
 * special: that tab gets no close button and no menu entries.
 */
#include "browser/TabBar.h"

#include "app/Log.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_browser_resources()
{
    Q_INIT_RESOURCE(browser);
}

namespace {
// How far straight up a tab must be pulled before it leaves the bar.
constexpr int kDragUpPixels = 10;
// Allowed drift to either side; a more slanted pull is not taken as a drag.
constexpr int kDragSidewaysTolerance = 2;
// Serves both as the number of digit keys and as the modulus that turns 10 into the key 0.
constexpr int kTabKeyCount = 10;
} // namespace

TabBar::TabBar(QWidget* parent) : QTabBar(parent)
{
    // A static local is initialised once per process, so later bars skip the registration. It must
    // precede tabInserted(), which loads its icon from these resources.
    static const bool registered = [] {
        init_browser_resources();
        return true;
    }();
    Q_UNUSED(registered);

    // With this policy Qt emits customContextMenuRequested instead of calling the context menu
    // event handler.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TabBar::contextMenuRequested);

    auto add = [this](const QKeySequence& keys, auto slot) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys work while focus is anywhere in the bar's window, not just on the bar.
        shortcut->setContext(Qt::WindowShortcut);
        // The position in this list matters: selectTabAction() reads it as a tab index. The ten
        // digit keys must therefore be added first, and new shortcuts after them.
        tab_shortcuts.append(shortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    // Ctrl+1 ... Ctrl+9, then Ctrl+0 for the tenth tab.
    for (int i = 1; i <= kTabKeyCount; ++i)
        add(QKeySequence(QStringLiteral("Ctrl+%1").arg(i % kTabKeyCount)), &TabBar::selectTabAction);
    // Shares its slot with Ctrl+R and the menu entry; the slot tells them apart by the sender.
    add(QKeySequence(Qt::Key_F5), &TabBar::reload_tab_entry);
    add(QKeySequence(Qt::Key_F11), &TabBar::showfullscreen);
    add(QKeySequence(QStringLiteral("Ctrl+R")), &TabBar::reload_tab_entry);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+T")), &TabBar::display_toolbar);
    add(QKeySequence(QStringLiteral("Ctrl+F")), &TabBar::display_search);
    add(QKeySequence(QStringLiteral("Ctrl+P")), &TabBar::print_page);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+D")), &TabBar::raw_download);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+B")), &TabBar::ze_transcode);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+V")), &TabBar::show_viviviva);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+U")), &TabBar::show_hidden_textbox);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+F")), &TabBar::register_manual_favoris);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+S")), &TabBar::send_zelog);
    add(QKeySequence(QStringLiteral("Ctrl+Shift+A")), &TabBar::analyse_tab);

    setTabsClosable(false);
    setMovable(false);
    // Closing the current tab goes back to the one selected before it, not to a neighbour.
    setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
}

// ------------------------------------------------------------ shortcuts

void TabBar::selectTabAction()
{
    log_message(QStringLiteral("[INFO] Tab bar :: selectTabAction"));
    // Null when the slot is called directly rather than through a signal; there is then no key to
    // derive an index from.
    auto* shortcut = qobject_cast<QShortcut*>(sender());
    if (!shortcut)
        return;
    // Ctrl+1 is the first tab: the position of the key is the tab index.
    const int index = int(tab_shortcuts.indexOf(shortcut));
    // Ctrl+0 has position 9 and so means the tenth tab. With three tabs open, Ctrl+5 has position
    // 4 and is ignored.
    if (index < 0 || index >= kTabKeyCount || index >= count())
        return;
    setCurrentIndex(index);
}

void TabBar::showfullscreen()
{
    log_message(QStringLiteral("[INFO] Tab bar :: showfullscreen"));
    BrowserApplication* app = BrowserApplication::instance();
    if (!app || app->get_windows().isEmpty())
        return;
    MainWindow* window = app->get_window();
    if (!window)
        return;
    // The window's own state decides the direction, so the key stays right even if full screen was
    // left by other means.
    if (window->isFullScreen())
        window->showNormal();
    else
        window->showFullScreen();
}

void TabBar::display_toolbar()
{
    log_message(QStringLiteral("[INFO] Tab bar :: display_toolbar"));
    // As in the slots below, the bar only announces the request; the signal's receivers do the
    // work.
    emit load_toolbar();
}

void TabBar::display_search() { emit display_search_toolbar(); }

void TabBar::print_page()
{
    log_message(QStringLiteral("[INFO] Tab bar :: print page"));
    emit tabbar_print_current_page();
}

void TabBar::raw_download()
{
    log_message(QStringLiteral("[INFO] Tab bar :: raw_download"));
    emit tabbar_raw_download();
}

void TabBar::ze_transcode()
{
    log_message(QStringLiteral("[INFO] Tab bar :: ze_transcode"));
    emit tabbar_ze_transcode();
}

void TabBar::show_viviviva()
{
    log_message(QStringLiteral("[INFO] Tab bar :: show_viviviva"));
    emit tabbar_show_viviviva();
}

void TabBar::show_hidden_textbox()
{
    log_message(QStringLiteral("[INFO] Tab bar :: show_hidden_textbox"));
    emit tabbar_show_hidden_textbox();
}

void TabBar::register_manual_favoris()
{
    log_message(QStringLiteral("[INFO] Tab bar :: register_manual_favoris"));
    emit tabbar_register_manual_favoris();
}

void TabBar::send_zelog()
{
    log_message(QStringLiteral("[INFO] Tab bar :: send_zelog"));
    emit tabbar_send_zelog();
}

void TabBar::analyse_tab()
{
    log_message(QStringLiteral("[INFO] Tab bar :: analyse tab"));
    emit tabbar_analyse_tab();
}

// ------------------------------------------------------------ context menu

void TabBar::contextMenuRequested(const QPoint& position)
{
    // Lives on the stack together with its actions. exec() blocks until the menu closes, so the
    // captured references hold while it is open.
    QMenu menu;
    const int index = tabAt(position);
    // Leaves out both the first tab and a click beside the tabs, for which tabAt() returns -1.
    if (index > 0) {
        auto entry = [&](const char* text, auto slot) {
            QAction* action = menu.addAction(tr(text), this, slot);
            // The index travels with the action, because the slots take no argument;
            // index_of_sending_action() reads it back.
            action->setData(index);
            return action;
        };
        entry("Ouvrir une nouvelle fenêtre", &TabBar::clone_in_new_window_entry);
        entry("Ouvrir dans un onglet", &TabBar::clone_in_tab_entry);
        entry("Fermer l'onglet", &TabBar::close_tab_entry);
        menu.addSeparator();
        QAction* reload = entry("Recharger l'onglet", &TabBar::reload_tab_entry);
        reload->setShortcut(QKeySequence::Refresh);
    } else {
        menu.addSeparator();
    }
    // The requested position is in the bar's own coordinates while exec() expects global ones,
    // hence the cursor position.
    menu.exec(QCursor::pos());
}

// Works only when called from a slot that a signal has started. The flag is needed beside the
// index because data that is unset also converts to 0, which the clone slots refuse.
int TabBar::index_of_sending_action(bool* from_action) const
{
    auto* action = qobject_cast<QAction*>(sender());
    *from_action = action != nullptr;
    return action ? action->data().toInt() : -1;
}

void TabBar::clone_in_new_window_entry()
{
    bool from_action = false;
    const int index = index_of_sending_action(&from_action);
    // Emits nothing for the first tab or when no menu action is behind the call.
    if (from_action && index != 0)
        emit cloneTabinNewWindow(index);
}

void TabBar::clone_in_tab_entry()
{
    bool from_action = false;
    const int index = index_of_sending_action(&from_action);
    if (from_action && index != 0)
        emit cloneTabinTab(index);
}

void TabBar::close_tab_entry()
{
    log_message(QStringLiteral("[INFO] Tab bar :: closeTab"));
    bool from_action = false;
    const int index = index_of_sending_action(&from_action);
    // No index test here: the menu offers this entry only for tabs after the first.
    if (from_action)
        emit closeTab(index);
}

void TabBar::reload_tab_entry()
{
    log_message(QStringLiteral("[INFO] Tab bar :: reloadTab"));
    bool from_action = false;
    // A shortcut is a QShortcut and not a QAction, so F5 and Ctrl+R leave the flag false and take
    // the second branch.
    const int index = index_of_sending_action(&from_action);
    if (from_action) {
        log_message(QStringLiteral("[INFO] Tab bar :: index + ") + QString::number(index));
        emit reloadTab(index);
    } else {
        // A key: the tab widget reloads its current tab.
        emit reloadTab(-1);
    }
}

// ------------------------------------------------------------ close buttons

void TabBar::tabInserted(int index)
{
    QTabBar::tabInserted(index);
    // Decided by the place of insertion alone: a tab inserted at 0 gets no button.
    if (index <= 0)
        return;
    auto* button = new QToolButton(this);
    button->setIcon(QIcon(QStringLiteral(":/imgs/xmark-solid.svg")));
    button->setIconSize(QSize(13, 13));
    button->setCursor(Qt::ArrowCursor);
    // Clicking the button does not take the keyboard focus away from where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tr("Fermer l'onglet"));
    button->setStyleSheet(QStringLiteral("QToolButton { border:none; background:transparent; padding:2px; "
                                         "margin-right:6px; }QToolButton:hover { background:rgba(255,255,255,0.16); "
                                         "border-radius:3px; }"));
    // Tabs move, so the button looks for its tab when clicked.
    connect(button, &QToolButton::clicked, this, [this, button] {
        // An index captured at creation would go stale: a button made for tab 3 belongs to tab 2
        // once tab 1 is gone. Comparing button pointers finds the present index.
        for (int i = 0; i < count(); ++i) {
            if (tabButton(i, QTabBar::RightSide) == button) {
                emit closeTab(i);
                // Leaves at once, since a receiver of closeTab may have removed the tab and
                // shifted the rest.
                return;
            }
        }
    });
    setTabButton(index, QTabBar::RightSide, button);
}

// ------------------------------------------------------------ mouse

void TabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: mousePressEvent right"));
    } else if (event->button() == Qt::LeftButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: mousePressEvent"));
        // Stored for the left button only; mouseMoveEvent() measures the pull from here.
        drag_start_position = event->position().toPoint();
    } else if (event->button() == Qt::MiddleButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: MidButton"));
        emit closeTab(tabAt(event->position().toPoint()));
    }
    // The base class still gets each press, because it does the ordinary tab selection.
    QTabBar::mousePressEvent(event);
}

void TabBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    // Up is negative y. From a press at (50, 30), a move to (51, 18) gives (1, -12) and passes the
    // limits set here, if its length of 13 also exceeds the platform's drag distance. A move to
    // (55, 18) is 5 sideways and fails. Comparing buttons() for equality also rules out a drag
    // with a second button held.
    const QPoint offset = position - drag_start_position;
    if (event->buttons() == Qt::LeftButton && offset.manhattanLength() > QApplication::startDragDistance()
        && offset.x() >= -kDragSidewaysTolerance && offset.x() <= kDragSidewaysTolerance
        && offset.y() < -kDragUpPixels) {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        const int index = tabAt(position);
        // The address comes from the tab's data, so whoever fills the tabs must store it there for
        // the drag to carry it.
        mime->setUrls(QList<QUrl>{tabData(index).toUrl()});
        mime->setText(tabText(index));
        // A marker beside the address and title, by which a drop target can recognise a dragged
        // tab.
        mime->setData(QStringLiteral("action"), QByteArrayLiteral("tab-reordering"));
        // The drag takes ownership of the data, so it is not deleted here.
        drag->setMimeData(mime);
        run_drag(drag);
    }
    QTabBar::mouseMoveEvent(event);
}

void TabBar::run_drag(QDrag* drag)
{
    // Returns only when the drag has ended, so the release below comes after the drop.
    drag->exec(Qt::MoveAction);
    drag->deleteLater();
}

// These three pass the text on unchanged, even when empty; no search state is kept in the bar.
void TabBar::get_search_text(const QString& text) { emit tabbar_search(text); }
void TabBar::get_search_next_text(const QString& text) { emit tabbar_search_next(text); }
void TabBar::get_search_previous_text(const QString& text) { emit tabbar_search_previous(text); }
