#pragma once

#include "ptz/ZeJoystick.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// The joystick of a web view: it owns the view's ZeJoystick, keeps what the
// page said about the target (event address, sensitivity, dead zone, one PTZ
// camera), hands it over when the joystick starts, and relays the
// joystick's messages to the page. Released with deleteLater by the plugin
// controller; a joystick still moving a camera then stops it before it goes.
class JoystickPlugin : public QObject
{
    Q_OBJECT
public:
    explicit JoystickPlugin(QWidget* parent_view);
    ~JoystickPlugin() override;

    void set_event_url(const QString& url);
    void set_sensibility(double value);
    void set_deadzone(double value);
    void set_native_ptz(const QString& driver, const QString& proto, const QString& ip, const QString& port,
                        const QString& user, const QString& password, double speed_ratio,
                        double zoomspeed_ratio, const QString& channel);
    void start_joystick();
    ZeJoystick* get_joystick() const { return joystick.data(); }

    QString get_event_url() const { return event_url; }
    QString get_ptz_driver() const { return ptz_driver; }
    QString get_ptz_proto() const { return ptz_proto; }
    QString get_ptz_ip() const { return ptz_ip; }
    QString get_ptz_port() const { return ptz_port; }
    QString get_ptz_user() const { return ptz_user; }
    QString get_ptz_channel() const { return ptz_channel; }
    double get_sensibility() const { return sensibility; }
    double get_deadzone() const { return deadzone; }
    double get_ptz_speed_ratio() const { return ptz_speed_ratio; }
    double get_ptz_zoomspeed_ratio() const { return ptz_zoomspeed_ratio; }
    // True when a password is held for the target (it is never shown).
    bool has_ptz_password() const { return !ptz_password.isEmpty(); }

signals:
    void send_mesg(QJsonObject mesg);

public slots:
    void recv_mesg_from_joystick(QJsonObject mesg);

private:
    QString event_url;
    QString ptz_driver;
    QString ptz_proto;
    QString ptz_ip, ptz_port, ptz_user, ptz_password;
    QPointer<ZeJoystick> joystick;
    QPointer<QWidget> parent_view;
    double sensibility = 0;
    double deadzone = 0;
    double ptz_speed_ratio = 0, ptz_zoomspeed_ratio = 0;
    QString ptz_channel;
};
