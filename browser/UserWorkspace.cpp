#include "browser/UserWorkspace.h"

#include "browser/UserWorkspace_Window.h"

UserWorkspace::UserWorkspace()
    : QObject(nullptr)
{
}

UserWorkspace::UserWorkspace(const QString& app_uuid, const QString& user_name, int window_count)
    : QObject(nullptr)
    , m_app_uuid(app_uuid)
    , m_user_name(user_name)
    , m_window_count(window_count)
{
}

void UserWorkspace::add_window(UserWorkspace_Window* window)
{
    if (window)
        window->setParent(this);
    m_windows.append(window);
}
