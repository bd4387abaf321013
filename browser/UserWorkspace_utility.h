#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Saving and restoring user workspaces. Not built yet: a restore logs that
// it is not available and changes no window.
class UserWorkspace_utility : public QObject
{
    Q_OBJECT
public:
    UserWorkspace_utility(const QString& proto, const QString& address, const QString& port,
                          QObject* parent = nullptr);

    void restore_user_workspace(QWidget* parent, const QString& workspaces_text, const QString& scope);

private:
    QString server_proto;
    QString server_address;
    QString server_port;
};
