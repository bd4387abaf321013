#pragma once

#include <QList>
#include <QObject>
#include <QString>

class UserWorkspace_Window;

// The browser windows and their server pages, as saved on the server for
// one computer. Made without a parent; the windows added to it become its
// children, so deleting the workspace releases every window and tab.
class UserWorkspace : public QObject
{
    Q_OBJECT
public:
    UserWorkspace();
    UserWorkspace(const QString& app_uuid, const QString& user_name, int window_count);

    void add_window(UserWorkspace_Window* window);
    QList<UserWorkspace_Window*> get_windows() const { return m_windows; }

    QString get_app_uuid() const { return m_app_uuid; }
    QString get_user_name() const { return m_user_name; }

private:
    QList<UserWorkspace_Window*> m_windows;
    QString m_app_uuid;
    QString m_user_name;
    int m_window_count = 0;  // as announced; the list is what counts
};
