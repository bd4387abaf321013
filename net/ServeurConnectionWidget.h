#pragma once

#include "app/DeleteLater.h"
#include "net/Connect.h"

#include <QString>
#include <QWidget>

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;

// The address strip at the top of the connection page: a server address and
// a port, checked by its own Connect; progress and errors on one status line.
class ServeurConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ServeurConnectionWidget(QWidget* parent = nullptr);
    ~ServeurConnectionWidget() override;

    void show_info_message(const QString& text);
    void show_error_message(const QString& text);
    void clear_message();

    // Places and styles the strip; the page gives a height of 125.
    void setFrameGeometry(int x, int y, int width, int height);

    QLineEdit* params_line() const { return m_params; }
    Connect* connector() const { return m_connect.get(); }

public slots:
    void connection();
    void serverWidget(const QString& url_server, const QString& url_auto_connect, bool is_vpn,
                      const QString& vpn_domain = QString(), bool app_protection = false);
    void errorDisplay();

signals:
    void trigger(const QString& url_server, const QString& url_auto_connect, bool is_vpn);
    void trigger(const QString& url_server, const QString& url_auto_connect, const QString& params, bool is_vpn);
    void trigger(const QString& url_server, const QString& url_auto_connect, bool is_vpn, const QString& vpn_domain,
                 bool app_protection);
    void trigger(const QString& url_server, const QString& url_auto_connect, const QString& params, bool is_vpn,
                 const QString& vpn_domain, bool app_protection);
    void beginConnect();
    void stopConnect();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Checks address and port over https; Return takes every "/" off the address.
    void start(QString address, const QString& port, bool without_slashes);

    DeleteLaterPtr<Connect> m_connect;  // may still be reporting when the strip goes
    QFrame* m_frame = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_server = nullptr;
    QLabel* m_colon = nullptr;
    QLineEdit* m_port = nullptr;
    QLabel* m_logo = nullptr;
    QLineEdit* m_params = nullptr;
    QString m_other_scheme;  // typed before the address, not the https spoken
};
