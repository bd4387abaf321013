#pragma once

#include <QObject>
#include <QString>

// One server page of a saved window.
class UserWorkspace_Tab : public QObject
{
    Q_OBJECT
public:
    UserWorkspace_Tab();
    UserWorkspace_Tab(int tab_id, const QString& url);

    QString get_url() const { return m_url; }

private:
    int m_tab_id = -1;  // index in its tab widget when saved; -1 when read without one
    QString m_url;      // address below the server, fully percent-encoded
};
