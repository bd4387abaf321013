#include "browser/UserWorkspace_utility.h"

#include "app/Log.h"

UserWorkspace_utility::UserWorkspace_utility(const QString& proto, const QString& address, const QString& port,
                                             QObject* parent)
    : QObject(parent), server_proto(proto), server_address(address), server_port(port)
{
}

void UserWorkspace_utility::restore_user_workspace(QWidget*, const QString&, const QString&)
{
    log_message(QStringLiteral(
        "[INFO] UserWorkspace_utility :: restore_user_workspace :: workspaces not available in this build"));
}
