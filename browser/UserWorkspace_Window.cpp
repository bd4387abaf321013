#include "browser/UserWorkspace_Window.h"

#include "browser/UserWorkspace_Tab.h"

UserWorkspace_Window::UserWorkspace_Window(int window_id, int x, int y, int width, int height,
                                           int maximized)
    : QObject(nullptr)
    , m_window_id(window_id)
    , m_x(x)
    , m_y(y)
    , m_width(width)
    , m_height(height)
    , m_maximized(maximized)
{
}

void UserWorkspace_Window::add_tab(UserWorkspace_Tab* tab)
{
    if (tab)
        tab->setParent(this);
    m_tabs.append(tab);
}
