#include "bridge/JoystickPlugin.h"

#include "app/Log.h"
#include "ptz/ZeJoystick.h"

JoystickPlugin::JoystickPlugin(QWidget* parent_view_) : parent_view(parent_view_)
{
    log_message(QStringLiteral("[INFO] Joystick Plugin :: Create"));
    // No parent: a joystick moving a camera when its view goes must still
    // send the stop; it deletes itself once the stop is answered.
    joystick = new ZeJoystick(parent_view_);
    connect(joystick.data(), &ZeJoystick::send_mesg, this, &JoystickPlugin::recv_mesg_from_joystick);
}

JoystickPlugin::~JoystickPlugin()
{
    log_message(QStringLiteral("[INFO] Joystick Plugin :: Destroy"));
    ZeJoystick* reader = joystick.data();
    if (!reader)
        return;
    if (reader->is_timer_active()) {
        log_message(QStringLiteral("[INFO] Joystick Plugin :: zejoystick instance is active"));
        log_message(QStringLiteral("[INFO] Joystick Plugin :: stop zejoystick instance"));
        connect(reader, &ZeJoystick::quit_done, reader, &QObject::deleteLater);
        reader->stop();
        return;
    }
    log_message(QStringLiteral("[INFO] Joystick Plugin :: delete zejoystick instance"));
    reader->deleteLater();
}

void JoystickPlugin::set_event_url(const QString& url)
{
    event_url = url;
}

void JoystickPlugin::set_sensibility(double value)
{
    sensibility = value;
    if (value > 0 && joystick)
        joystick->set_sens(value);
}

void JoystickPlugin::set_deadzone(double value)
{
    deadzone = value;
    if (value > 0 && joystick)
        joystick->set_deadzone(value);
}

void JoystickPlugin::set_native_ptz(const QString& driver, const QString& proto, const QString& ip,
                                    const QString& port, const QString& user, const QString& password,
                                    double speed_ratio, double zoomspeed_ratio, const QString& channel)
{
    ptz_driver = driver;
    ptz_proto = proto.isEmpty() ? QStringLiteral("http") : proto;
    ptz_ip = ip;
    ptz_port = port;
    ptz_user = user;
    ptz_password = password;
    ptz_speed_ratio = speed_ratio;
    ptz_zoomspeed_ratio = zoomspeed_ratio;
    ptz_channel = channel.isEmpty() ? QStringLiteral("0") : channel;
}

void JoystickPlugin::start_joystick()
{
    ZeJoystick* reader = joystick.data();
    if (!reader) {
        log_message(QStringLiteral("[ERROR] Joystick Plugin :: create and start zejoystick :: joystick object empty"));
        return;
    }
    if (reader->get_joystick_count() < 1) {
        log_message(QStringLiteral("[WARN] Joystick Plugin :: create and start zejoystick :: no joystick available"));
        return;
    }
    reader->set_event_url(event_url);
    if (sensibility > 0)
        reader->set_sens(sensibility);
    if (!ptz_ip.isEmpty() && !ptz_port.isEmpty())
        reader->set_native_ptz(ptz_driver, ptz_proto, ptz_ip, ptz_port, ptz_user, ptz_password, ptz_speed_ratio,
                               ptz_zoomspeed_ratio, ptz_channel);
    log_message(QStringLiteral("[INFO] Joystick Plugin :: create and start zejoystick :: start zeplugin"));
    reader->start();
}

void JoystickPlugin::recv_mesg_from_joystick(QJsonObject mesg)
{
    emit send_mesg(mesg);
}
