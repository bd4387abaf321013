#include "browser/TabBar.h"

#include "app/Log.h"

#include <QIcon>
#include <QMouseEvent>
#include <QToolButton>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_browser_resources()
{
    Q_INIT_RESOURCE(browser);
}

TabBar::TabBar(QWidget* parent) : QTabBar(parent)
{
    static const bool registered = [] {
        init_browser_resources();
        return true;
    }();
    Q_UNUSED(registered);
    setTabsClosable(false);
    setMovable(false);
    setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
}

void TabBar::tabInserted(int index)
{
    QTabBar::tabInserted(index);
    if (index <= 0)
        return;
    auto* button = new QToolButton(this);
    button->setIcon(QIcon(QStringLiteral(":/imgs/xmark-solid.svg")));
    button->setIconSize(QSize(13, 13));
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tr("Fermer l'onglet"));
    button->setStyleSheet(QStringLiteral("QToolButton { border:none; background:transparent; padding:2px; "
                                         "margin-right:6px; }QToolButton:hover { background:rgba(255,255,255,0.16); "
                                         "border-radius:3px; }"));
    // Tabs move, so the button looks for its tab when clicked.
    connect(button, &QToolButton::clicked, this, [this, button] {
        for (int i = 0; i < count(); ++i) {
            if (tabButton(i, QTabBar::RightSide) == button) {
                emit closeTab(i);
                return;
            }
        }
    });
    setTabButton(index, QTabBar::RightSide, button);
}

void TabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: mousePressEvent right"));
    } else if (event->button() == Qt::LeftButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: mousePressEvent"));
    } else if (event->button() == Qt::MiddleButton) {
        log_message(QStringLiteral("[INFO] Tab bar :: MidButton"));
        emit closeTab(tabAt(event->position().toPoint()));
    }
    QTabBar::mousePressEvent(event);
}

void TabBar::get_search_text(const QString& text) { emit tabbar_search(text); }
void TabBar::get_search_next_text(const QString& text) { emit tabbar_search_next(text); }
void TabBar::get_search_previous_text(const QString& text) { emit tabbar_search_previous(text); }
