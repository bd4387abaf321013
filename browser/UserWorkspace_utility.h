#pragma once

#include <QPointer>
#include <QString>
#include <QThread>

class NetworkAccessManager;
class QNetworkReply;
class QWidget;

// Saving the open windows and their server pages on the server as this
// computer's workspace, and restoring the one a page offers. Everything runs
// on the GUI thread: run() does nothing and the object is never started.
class UserWorkspace_utility : public QThread
{
    Q_OBJECT
public:
    UserWorkspace_utility(const QString& proto, const QString& address, const QString& port,
                          QObject* parent = nullptr);
    ~UserWorkspace_utility() override;

    QString get_server_url() const { return server_url; }

    // Collects the windows and their first server tab, then sends them; the
    // outcome is shown when the reply arrives.
    void save_user_workspace(const QString& key, const QString& app_uuid, const QString& app_terminal);
    void send_save_request(const QString& key, const QString& app_uuid, const QString& app_terminal,
                           const QString& workspace_json);
    // Offers this computer's saved workspace (or loads it at once when the
    // scope loads it automatically), then replaces the windows with it.
    void restore_user_workspace(QWidget* parent, const QString& workspaces_text, const QString& scope);

    // The form body of a save; the values are form-encoded.
    static QByteArray save_body(const QString& key, const QString& app_uuid, const QString& app_terminal,
                                const QString& workspace_json, const QString& vpn_domain);
    // This computer's label on the server: product name, " - ", host name.
    static QString terminal_label();
    // Whether a tab's address shows the server of server_url.
    static bool shows_server(const QUrl& tab, const QUrl& server);

public slots:
    void get_response(QNetworkReply* reply);

protected:
    void run() override {}

private:
    QString server_url;
    QString proto;
    QString address;
    QString port;
    QPointer<NetworkAccessManager> network_manager;
    QString key;
    QString app_uuid;
    QString app_terminal;
    QString workspace_json;
};
