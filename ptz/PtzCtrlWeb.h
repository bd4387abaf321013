#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;
class QTimer;

// Relays PTZ gestures to the server: a GET of the page-given event address
// (which already carries a query) with the gesture and the web session id
// appended. One request at a time; a gesture made meanwhile is dropped, and a
// refused stop makes the relay ask its owner, 500 ms later, to send it again.
//
// The requests go through the program's access manager: a certificate error
// passes only for a certificate the user accepted. Each reply ends in
// send_request_finished: 1 for a 2xx reply, -1 for a network error, a time-out
// or another status.
class PtzCtrlWeb : public QObject
{
    Q_OBJECT
public:
    explicit PtzCtrlWeb(QObject* parent = nullptr);
    ~PtzCtrlWeb() override;

    void post_area(const QString& url, const QRect& area, int width, int height, const QString& session);
    void post_clic(const QString& url, double x, double y, int width, int height, const QString& session);
    // 1 sent, -1 refused while a request is in flight.
    int post_continuous(const QString& url, bool hold, double x, double y, int width, int height,
                        const QString& session);
    void post_zoom(const QString& url, const QString& first, const QString& second, int width, int height,
                   const QString& session);
    void joystick(const QString& url, double x, double y, double z, const QString& session);
    void post_rightclic(const QString& url, int width, int height, const QString& session);

    bool is_ready() const { return m_ready; }
    // Whole-transfer limit of each request (8000 ms).
    void set_transfer_timeout(int ms) { m_transfer_timeout_ms = ms; }

public slots:
    void request_finished(QNetworkReply* reply);

signals:
    void send_request_finished(int status);
    void security_stop();

private:
    void send(const QString& address);
    void arm_security_stop();

    NetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QString m_reply_address;  // address of the request in flight
    bool m_ready = true;
    QTimer* m_stop_timer = nullptr;
    int m_transfer_timeout_ms = 8000;
};
