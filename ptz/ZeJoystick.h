#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class NativePTZInterface;
class PtzCtrlWeb;
class QJoystick;
class QTimer;

// Turns a joystick into camera moves and page messages. It owns an SDL reader
// polled every 10 ms; stick changes become continuous moves, one request at a
// time with the latest position, sent to a camera driver made by name or,
// without one, relayed through the server's event address. The stick values,
// buttons and states go to the page through send_mesg.
//
// It has no parent: its owner, the web view, is watched through a guarded
// pointer (moves count only while the view is visible and active, or owns the
// active video window), and whoever holds it deletes it once stop has ended
// with quit_done. stop sends a stop to a camera that was moving and waits for
// its answer; quit_done comes at the latest after a bound (10 s), so the
// reader, the driver and its thread are always freed.
class ZeJoystick : public QWidget
{
    Q_OBJECT
public:
    // Delays of the control; tests may shorten or lengthen them.
    struct Timing {
        int poll_ms = 10;
        int security_stop_ms = 500;   // after a request finished with 2
        int fault_pause_ms = 1000;    // moves and page messages held after a -2
        int quit_bound_ms = 10000;    // longest wait for the stop's answer
    };
    static void set_timing_for_tests(const Timing& timing);

    explicit ZeJoystick(QWidget* owner);
    ~ZeJoystick() override;

    int get_joystick_count() const;
    QString get_joystick_uuid(int index) const;
    QString get_joystick_name(int index) const;
    bool is_timer_active() const;
    void send_joystick_state(const QString& state);
    void set_deadzone(double fraction);
    void set_sens(double sensitivity);
    void set_native_ptz(const QString& driver_name, const QString& proto, const QString& ip, const QString& port,
                        const QString& user, const QString& password, double speed_ratio,
                        double zoom_speed_ratio, const QString& channel);
    void set_event_url(const QString& url);
    void start();
    void stop();

    // What tests and the bridge look at.
    QJoystick* get_reader() const { return reader.get(); }
    NativePTZInterface* get_driver() const { return driver.get(); }
    PtzCtrlWeb* get_relay() const { return relay.get(); }
    bool is_native_mode() const { return native_mode; }
    bool is_ready() const { return ready; }
    bool is_move_pending() const { return move_pending; }
    bool is_quit_requested() const { return quit_requested; }
    bool are_page_messages_enabled() const { return page_messages_enabled; }
    double get_sens() const { return sensitivity; }
    QString get_event_url() const { return event_url; }

public slots:
    void updateJoystick(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);
    void ptz_request_finished(int request_code);
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver_label);
    void getJoystickEvents();
    void zeptz_request_security_stop();

private slots:
    void enable_send_to_js();

signals:
    void send_mesg(QJsonObject mesg);
    void quit_done();

private:
    void send_load_state(const QString& state, bool loaded);
    void send_axis_values(int pan, int tilt, int zoom);
    void send_keypad_button(const QString& uuid, int button, const QString& action);
    void send_to_page(const QJsonObject& message);
    bool has_joystick() const;
    bool owner_takes_moves() const;
    bool driver_usable() const;
    int camera_number() const;
    void send_move();
    void make_relay();
    void send_quit_stop();
    void finish_quit(bool announce);
    void release_timer_and_reader();

    QPointer<QWidget> owner;
    std::unique_ptr<QJoystick> reader;
    QTimer* poll_timer = nullptr;
    QTimer* fault_pause_timer = nullptr;
    QTimer* quit_bound_timer = nullptr;
    std::unique_ptr<PtzCtrlWeb> relay;
    std::unique_ptr<NativePTZInterface> driver;
    QString event_url;
    double sensitivity = 1.0;
    bool native_mode = false;
    bool quit_requested = false;
    bool quit_finished = false;
    bool stop_deferred = false;  // the stop waits for the request in flight
    bool page_messages_enabled = true;
    int x = 0, y = 0, z = 0;
    int sent_x = 0, sent_y = 0, sent_z = 0;
    bool move_pending = false;
    bool rested = true;  // the stick was at rest since the last gesture began
    QString channel;
    bool ready = true;
    Timing timing;
};
