#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;

// Stores a server as a favourite of the current favourites set: the one a
// window shows (asking the server for its system information and the user
// key when they are not known) or one typed by hand. One registration per
// object; it must live until its last reply and its name question are done.
class FavorisRegister : public QObject
{
    Q_OBJECT
public:
    // Manual registration (register_manual_favorite).
    FavorisRegister();
    // A server shown with login and password known to the page.
    FavorisRegister(QString scheme, QString host, QString port, QString key, QString vpn_domain, QString login,
                    QString password);
    // A server shown with its user key known to the page.
    FavorisRegister(QString scheme, QString host, QString port, QString key, QString vpn_domain,
                    QString user_key, QString label, QString user_login);
    ~FavorisRegister() override;

    // Scheme, "://", host and ":" + port, unless the port is empty or the host
    // already ends with ":" and that same port.
    static QString build_server_url(const QString& scheme, const QString& host, const QString& port);
    // The server URL without any "http://" or "https://".
    static QString host_of(const QString& server_url);
    // The form bodies of the two requests (values form-encoded).
    static QByteArray system_version_body(const QString& key, const QString& vpn_domain);
    static QByteArray user_key_body(const QString& key, const QString& vpn_domain);

    // How often the user-key request is sent again after a "404 - Not Found" reply.
    static constexpr int kMaxNotFoundRepeats = 3;

    QString get_server_url() const { return m_server_url; }
    QString get_connection_url() const { return m_connection_url; }

    // Asks the server's system information, then goes on by its reply.
    void get_favorite_informations();
    // Proposes the favourite without any request; the two texts are not used.
    void propose_favorite(const QString& = QString(), const QString& = QString());
    // Stores a favourite typed by hand; the connection address is the server
    // address (with "https://" in front when it has no scheme) + url_suffix.
    bool register_manual_favorite(const QString& name, const QString& login, const QString& url,
                                  const QString& url_suffix);

public slots:
    void register_favorite(bool repeat);
    void get_favorite_informations_response();
    void get_favorite_response();
    void set_favorite(const QString& name);

signals:
    void reload_favoris();
    // The registration has nothing more to ask or wait for (stored or not).
    void finished();

private:
    QNetworkReply* post(const QByteArray& body);
    QString read_reply(QNetworkReply* reply);
    void ask_name(const QString& proposal);

    QString m_server_url;
    QString m_key;
    QString m_login;
    QString m_password;
    QString m_vpn_domain;
    QString m_user_key;
    QString m_label;
    QString m_host;
    QString m_user_login;
    QString m_connection_url;

    QPointer<NetworkAccessManager> m_manager;
    int m_not_found_repeats = 0;
};
