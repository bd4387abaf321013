#include "browser/UserWorkspace_Tab.h"

UserWorkspace_Tab::UserWorkspace_Tab()
    : QObject(nullptr)
{
}

UserWorkspace_Tab::UserWorkspace_Tab(int tab_id, const QString& url)
    : QObject(nullptr)
    , m_tab_id(tab_id)
    , m_url(url)
{
}
