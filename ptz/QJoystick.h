#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <SDL_joystick.h>

// Reads the joysticks SDL reports through SDL2: the three stick axes of the
// first device become update (x, y, z from -100 to 100, after a dead zone),
// the buttons of every device send_button. It has no timer of its own: its
// owner calls poll (never while a poll runs). SDL must be initialised with
// its joystick and event subsystems before a reader is made.
//
// SDL has one event queue per process: each poll drains it and hands every
// event to every reader that polls, so several readers (one per web view)
// all see every button, whichever polls first.
class QJoystick : public QObject
{
    Q_OBJECT
public:
    QJoystick();
    ~QJoystick() override;

    void open_all();
    void poll();
    void set_deadzone(double fraction);
    void stop();

    bool is_busy() const { return busy; }
    bool is_stopped() const { return stopped; }
    double get_deadzone() const { return deadzone; }
    float get_x() const { return x; }
    float get_y() const { return y; }
    float get_z() const { return z; }
    // The stick is let go: the outputs (not the emitted values) become 0.
    void reset_outputs() { x = y = z = 0; }

    // The number of joysticks SDL reports now, not the number opened.
    int joystick_count() const;
    SDL_Joystick* first_device() const;
    SDL_Joystick* device_at(int index) const;
    static QString device_name(SDL_Joystick* device);
    // SDL's GUID as its 32-character hexadecimal text; empty without a device.
    static QString device_guid(SDL_Joystick* device);
    static int axis_count(SDL_Joystick* device);
    static int button_count(SDL_Joystick* device);
    static int hat_count(SDL_Joystick* device);
    static int ball_count(SDL_Joystick* device);

    // The stick arithmetic on the -100..100 scale.
    static int scale_axis(int raw);
    static QPoint radial_deadzone(int a, int b, double deadzone_percent);
    static int axis_deadzone(int v, double deadzone_percent);

signals:
    void update(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);

private:
    struct Event {
        quint32 type = 0;
        qint32 which = 0;
        int button = 0;
    };

    static void share_pending_events();
    void receive(const Event& event);
    void leave_event_share();
    bool handle_events();
    bool changed(float output, int emitted) const;

    float x = 0, y = 0, z = 0;
    double deadzone = 5.0;
    bool busy = false;
    QList<SDL_Joystick*> devices;
    int emitted_x = 0, emitted_y = 0, emitted_z = 0;
    bool stopped = false;
    QList<Event> events;  // taken from SDL's queue, not yet handled here
};
