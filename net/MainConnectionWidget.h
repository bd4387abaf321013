#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

// The connection page of a window. Favourites, address entry and server
// check are not built yet: the page widget "central" tells the user so.
class MainConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    MainConnectionWidget(int width, int height);

    QWidget* central() const { return m_central; }
    bool update_banner_dismissed = false;

public slots:
    void apply_window_size(QSize size);
    void show_update_banner(const QString& version_label);
    void auto_connect_favoris();
    void checkConnect(const QString& serveur, bool isHttps);
    void reloadFavoris();
    void display_hidden_textbox();

signals:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void beginConnect();
    void stopConnect();
    void update_banner_clicked();

private:
    QWidget* m_central = nullptr;
    int m_width = 0;
    int m_height = 0;
};
