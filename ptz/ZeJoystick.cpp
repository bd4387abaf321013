/*
 * Carries stick positions from the reader to a camera and reports them to the page. Each timer
 * tick polls the reader, whose update signal leads to updateJoystick; that scales the values and
 * sends them through the native driver or the relay. While ready is false a request is in flight,
 * so a newer position only sets move_pending, and ptz_request_finished sends it later. The sent
 * values record the last position given to the camera and decide whether stop has to halt it. stop
 * then runs a small handshake that ends in finish_quit and quit_done.
 */
#include "ptz/ZeJoystick.h"

#include "app/Log.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"
#include "ptz/AxisPtz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif.h"
#include "ptz/PtzCtrlWeb.h"
#include "ptz/QJoystick.h"

#include <QJsonDocument>
#include <QTimer>

#include <cmath>

namespace {

ZeJoystick::Timing& shared_timing()
{
    static ZeJoystick::Timing timing;
    return timing;
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// A ratio the page did not give (0) must not stop the camera: the driver
// then moves at the stick's own speed.
QString ratio_text(double ratio)
{
    return ratio > 0 ? number(ratio) : QString();
}

const QString kLoadedKey = QStringLiteral("is_joystick_loaded");

} // namespace

// Each ZeJoystick copies the shared timing when it is constructed, so a change here reaches only
// those made afterwards.
void ZeJoystick::set_timing_for_tests(const Timing& t)
{
    shared_timing() = t;
}

ZeJoystick::ZeJoystick(QWidget* owner_) : QWidget(nullptr), owner(owner_), timing(shared_timing())
{
    reader = std::make_unique<QJoystick>();
    connect(reader.get(), &QJoystick::update, this, &ZeJoystick::updateJoystick);
    connect(reader.get(), &QJoystick::send_button, this, &ZeJoystick::send_button);
    reader->open_all();
    x = y = z = 0;

    // The timer is only prepared here; start sets it running once a joystick is known to be there.
    poll_timer = new QTimer(this);
    poll_timer->setInterval(timing.poll_ms);
    connect(poll_timer, &QTimer::timeout, this, &ZeJoystick::getJoystickEvents);

    fault_pause_timer = new QTimer(this);
    fault_pause_timer->setSingleShot(true);
    connect(fault_pause_timer, &QTimer::timeout, this, &ZeJoystick::enable_send_to_js);

    quit_bound_timer = new QTimer(this);
    quit_bound_timer->setSingleShot(true);
    // The last way out of the handshake: without an answer to the stop, quit_done is still
    // emitted.
    connect(quit_bound_timer, &QTimer::timeout, this, [this] {
        log_message(QStringLiteral("[WARN] ZeJoystick :: stop :: no answer to the stop in time"));
        finish_quit(true);
    });
}

ZeJoystick::~ZeJoystick()
{
    log_message(QStringLiteral("[INFO] ZeJoystick :: destroy"));
    // Timer and reader are already null if release_timer_and_reader ran before.
    if (poll_timer)
        poll_timer->stop();
    if (reader)
        reader->stop();
    // Not inside a signal of theirs: this object goes by deleteLater.
    relay.reset();
    driver.reset();
    reader.reset();
}

// ------------------------------------------------------------ queries

int ZeJoystick::get_joystick_count() const
{
    // -1 tells a released reader apart from a reader that finds no joystick, which gives SDL's own
    // count.
    return reader ? reader->joystick_count() : -1;
}

QString ZeJoystick::get_joystick_uuid(int index) const
{
    return reader ? QJoystick::device_guid(reader->device_at(index)) : QString();
}

QString ZeJoystick::get_joystick_name(int index) const
{
    return reader ? QJoystick::device_name(reader->device_at(index)) : QString();
}

bool ZeJoystick::is_timer_active() const
{
    return poll_timer && poll_timer->isActive();
}

bool ZeJoystick::has_joystick() const
{
    return reader && reader->joystick_count() >= 1;
}

// ------------------------------------------------------------ settings

void ZeJoystick::set_deadzone(double fraction)
{
    if (!reader)
        return;
    log_message(QStringLiteral("[INFO] ZeJoystick :: set deadzone :: ") + number(fraction));
    reader->set_deadzone(fraction);
}

void ZeJoystick::set_sens(double value)
{
    log_message(QStringLiteral("[INFO] ZeJoystick :: set sens :: ") + number(value));
    // Stored unchecked: updateJoystick replaces a value of zero or less by 1.
    sensitivity = value;
}

void ZeJoystick::set_event_url(const QString& url)
{
    // The relay is given this address with each request, so a new one takes effect from the next
    // move.
    event_url = url;
    log_message(QStringLiteral("[INFO] ZeJoystick :: event url :  ") + log_url(url));
}

void ZeJoystick::set_native_ptz(const QString& driver_name, const QString& proto, const QString& ip,
                                const QString& port, const QString& user, const QString& password,
                                double speed_ratio, double zoom_speed_ratio, const QString& channel_)
{
    log_message(QStringLiteral("[INFO] ZEJOYSTICK :: Native PTZ {") + driver_name + QStringLiteral("} ") + ip
                + QStringLiteral(" + ") + port + QStringLiteral(" + ") + user);
    channel = channel_;
    // A driver is made only once. A later call with another name, address or ratio keeps the
    // existing driver and changes just the channel, which camera_number reads for each request.
    if (!driver) {
        const QString name = driver_name.toLower();
        const QString speed = ratio_text(speed_ratio);
        const QString zoom_speed = ratio_text(zoom_speed_ratio);
        if (name == QLatin1String("axis"))
            driver = std::make_unique<AxisPtz>(proto, ip, port, user, password, speed, zoom_speed, channel, true, false);
        else if (name == QLatin1String("hik"))
            driver = std::make_unique<HikPtz>(proto, ip, port, user, password, speed, zoom_speed, channel, true, false);
        else if (name == QLatin1String("onvif"))
            driver = std::make_unique<Onvif>(proto, ip, port, user, password, speed, zoom_speed, channel, true, false);
        else if (name == QLatin1String("hanwha"))
            driver = std::make_unique<Hanwhaptz>(proto, ip, port, user, password, speed, zoom_speed, channel, true,
                                                 false);
        // With an unknown name native_mode stays false, and moves go through the relay instead.
        if (driver)
            native_mode = true;
        else
            log_message(QStringLiteral("[WARN] ZEJOYSTICK :: Native PTZ type ") + driver_name
                        + QStringLiteral("not found"));
    }
    if (driver) {
        // Once per driver, however often the page loads: each result is handled once.
        connect(driver.get(), &NativePTZInterface::send_request_finished, this, &ZeJoystick::ptz_request_finished,
                Qt::UniqueConnection);
        connect(driver.get(), &NativePTZInterface::status_message, this, &ZeJoystick::get_direct_ptz_message,
                Qt::UniqueConnection);
    }
}

// ------------------------------------------------------------ page messages

void ZeJoystick::send_to_page(const QJsonObject& message)
{
    // Messages sent during a fault pause are dropped, not queued.
    if (page_messages_enabled)
        emit send_mesg(message);
}

void ZeJoystick::send_joystick_state(const QString& state)
{
    SDL_Joystick* device = reader ? reader->first_device() : nullptr;
    if (!device) {
        // Nothing to name: the page hears that there is no joystick.
        send_load_state(QStringLiteral("no joystick detected"), false);
        return;
    }
    if (!page_messages_enabled)
        return;
    log_message(QStringLiteral("[INFO] ZeJoystick :: send current joystick name to JS"));
    send_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("name"), QJoystick::device_name(device)},
                             {QStringLiteral("device_uuid"), QJoystick::device_guid(device)},
                             {QStringLiteral("state"), state},
                             {kLoadedKey, true}});
}

void ZeJoystick::send_load_state(const QString& state, bool loaded)
{
    send_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("state"), state},
                             {kLoadedKey, loaded}});
}

void ZeJoystick::send_axis_values(int pan, int tilt, int zoom)
{
    send_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("state"), QStringLiteral("P: ") + QString::number(pan)
                                                           + QStringLiteral(" T: ") + QString::number(tilt)
                                                           + QStringLiteral(" Z: ") + QString::number(zoom)},
                             {kLoadedKey, true}});
}

void ZeJoystick::send_keypad_button(const QString& uuid, int button, const QString& action)
{
    // Leaving early keeps the log below from recording a message that send_to_page would drop.
    if (!page_messages_enabled)
        return;
    const QJsonObject message{{QStringLiteral("mesg_type"), QStringLiteral("external_keypad")},
                              {QStringLiteral("device_uuid"), uuid},
                              {QStringLiteral("button_id"), button},
                              {QStringLiteral("action"), action},
                              {kLoadedKey, true}};
    log_message(QStringLiteral("[INFO] ZeJoystick :: send values to js :: ")
                + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    send_to_page(message);
}

// ------------------------------------------------------------ lifecycle

void ZeJoystick::release_timer_and_reader()
{
    if (poll_timer) {
        poll_timer->stop();
        poll_timer->deleteLater();
        poll_timer = nullptr;
    }
    if (reader) {
        reader->stop();
        reader.release()->deleteLater();
    }
}

void ZeJoystick::start()
{
    if (has_joystick()) {
        send_joystick_state(QStringLiteral("loaded"));
        if (poll_timer)
            poll_timer->start();
        return;
    }
    // Without a joystick the reader is given up for good. No later start makes a new one, so a
    // stick plugged in afterwards needs a new ZeJoystick.
    send_load_state(QStringLiteral("no joystick detected"), false);
    release_timer_and_reader();
}

void ZeJoystick::stop()
{
    log_message(QStringLiteral("[INFO] ZeJoystick :: stop"));
    quit_requested = true;
    // Cleared so that a repeated stop emits quit_done again; quit_requested, by contrast, stays
    // set from the first stop on.
    quit_finished = false;
    if (poll_timer && poll_timer->isActive())
        poll_timer->stop();
    if (reader) {
        reader->stop();
        reader->reset_outputs();
    }
    // Has to be worked out before the sent values are cleared below. Last sent values of 40, 0, 0
    // mean the camera is still panning and needs a stop; 0, 0, 0 means the handshake can end at
    // once.
    const bool moving = sent_x != 0 || sent_y != 0 || sent_z != 0;
    log_message(QStringLiteral("[INFO] ZeJoystick :: stop :: ") + QString::number(sent_x) + QLatin1Char(' ')
                + QString::number(sent_y) + QLatin1Char(' ') + QString::number(sent_z));
    x = y = z = 0;
    sent_x = sent_y = sent_z = 0;
    move_pending = false;
    if (!moving) {
        finish_quit(false);
        return;
    }
    if (!native_mode && !relay) {
        finish_quit(false);
        return;
    }
    if (native_mode && !driver_usable()) {
        // No stop can go out: nothing to wait for.
        finish_quit(true);
        return;
    }
    // Started before the check for a request in flight, so the bound covers that wait as well as
    // the wait for the stop's own answer.
    quit_bound_timer->start(timing.quit_bound_ms);
    // A stop sent behind the request in flight could be answered after this
    // object went with that request's result: it goes once that result is in.
    const bool busy = native_mode ? (!ready || (driver && !driver->is_request_finished())) : !relay->is_ready();
    if (busy) {
        stop_deferred = true;
        return;
    }
    send_quit_stop();
}

void ZeJoystick::send_quit_stop()
{
    // Cleared before sending, so that ptz_request_finished takes the next result as the answer to
    // the stop and not as the cue to send it.
    stop_deferred = false;
    if (native_mode) {
        // Used for all native drivers, whatever the name says. It ends the handshake itself if the
        // stop cannot be sent.
        onvif_request_security_stop();
        return;
    }
    if (!relay) {
        finish_quit(false);
        return;
    }
    ready = false;
    relay->joystick(event_url, 0, 0, 0, QString());
}

void ZeJoystick::finish_quit(bool announce)
{
    // The answer, a failed send and the time bound can all lead here; only the first of them after
    // a stop emits quit_done.
    if (quit_finished)
        return;
    quit_finished = true;
    stop_deferred = false;
    quit_bound_timer->stop();
    // The argument decides only about this log line; quit_done is emitted in both cases.
    if (announce)
        log_message(QStringLiteral("[INFO] ZeJoystick :: send quit request"));
    emit quit_done();
}

// ------------------------------------------------------------ moves

void ZeJoystick::getJoystickEvents()
{
    // A slot that runs an event loop during a poll would let the timer tick again, and the reader
    // must not be polled while it is busy.
    if (reader && !reader->is_busy())
        reader->poll();
}

// The view must exist and be visible. It must also be in the active window or, if it is a WebView,
// have an active plugin window, which may hold the focus in its place.
bool ZeJoystick::owner_takes_moves() const
{
    QWidget* view = owner.data();
    if (!view || !view->isVisible())
        return false;
    if (view->isActiveWindow())
        return true;
    auto* web_view = qobject_cast<WebView*>(view);
    PluginController* controller = web_view ? web_view->get_plugin_controller() : nullptr;
    return controller && controller->has_active_plugin_window();
}

void ZeJoystick::updateJoystick(float fx, float fy, float fz)
{
    const double s = sensitivity > 0 ? sensitivity : 1.0;
    // Truncation goes towards zero: 37.9 at a sensitivity of 0.5 is 18.95 and becomes 18, while
    // -1.5 becomes 0. A slight push at low sensitivity therefore counts as rest.
    const int nx = int(std::trunc(fx * s));
    const int ny = int(std::trunc(fy * s));
    const int nz = int(std::trunc(fz * s));
    // Back at rest, even while moves are ignored: what follows is a new gesture.
    if (nx == 0 && ny == 0 && nz == 0)
        rested = true;
    if (!owner_takes_moves() || !page_messages_enabled)
        return;
    x = nx;
    y = ny;
    z = nz;
    // The stick is back at the position the camera was last given. If it went from 20 to 30 and
    // back while the request for 20 was in flight, the waiting move is no longer needed.
    if (x == sent_x && y == sent_y && z == sent_z) {
        move_pending = false;
        return;
    }
    if (has_joystick())
        send_axis_values(x, y, z);
    if (ready)
        send_move();
    else
        move_pending = true;
}

bool ZeJoystick::driver_usable() const
{
    return driver && driver->is_enabled() && driver->is_ptz_available();
}

int ZeJoystick::camera_number() const
{
    // An empty or non-numeric channel gives 0.
    return channel.toInt(nullptr, 10);
}

void ZeJoystick::make_relay()
{
    // Made on first need and then kept, so its signals are connected once and each answer is
    // handled once.
    if (relay)
        return;
    relay = std::make_unique<PtzCtrlWeb>();
    connect(relay.get(), &PtzCtrlWeb::send_request_finished, this, &ZeJoystick::ptz_request_finished);
    connect(relay.get(), &PtzCtrlWeb::security_stop, this, &ZeJoystick::zeptz_request_security_stop);
}

void ZeJoystick::send_move()
{
    if (native_mode) {
        if (!driver_usable())
            return;
        // Recorded before the call: a driver may answer within it.
        const int old_x = sent_x, old_y = sent_y, old_z = sent_z;
        const bool was_pending = move_pending;
        // The stick left its rest: a new gesture, which may try the login again.
        if (rested && (x != 0 || y != 0 || z != 0)) {
            rested = false;
            driver->begin_gesture();
        }
        sent_x = x;
        sent_y = y;
        sent_z = z;
        move_pending = false;
        ready = false;
        const int result = driver->do_PTZ(QStringLiteral("Joystick_ContinuousMove"), true, float(x), float(y),
                                          float(z), -1, -1, camera_number(), -1, -1);
        // A negative result means the move did not go out, so the old state is put back. If 10 was
        // sent before and 30 is refused, the sent value returns to 10, and a later update with 30
        // still counts as a change.
        if (result < 0) {
            ready = true;
            sent_x = old_x;
            sent_y = old_y;
            sent_z = old_z;
            move_pending = was_pending;
        }
        return;
    }
    // The same record as for a driver, but the relay's call gives no result to check, so ready
    // returns only with its finished signal.
    make_relay();
    sent_x = x;
    sent_y = y;
    sent_z = z;
    move_pending = false;
    ready = false;
    relay->joystick(event_url, x, y, z, QString());
}

void ZeJoystick::ptz_request_finished(int request_code)
{
    ready = true;
    // Result 2 asks for a separate stop after a delay, 500 ms by default. It goes to the native
    // driver; without one that method sends nothing.
    if (request_code == 2)
        QTimer::singleShot(timing.security_stop_ms, this, &ZeJoystick::onvif_request_security_stop);
    if (quit_requested) {
        // An answer that arrives after the handshake has ended must not start anything new.
        if (quit_finished)
            return;
        const bool driver_busy = native_mode && driver && !driver->is_request_finished();
        // This result belongs to the move that was in flight when stop was called. The stop goes
        // out now, or with a later result if the driver is still busy.
        if (stop_deferred) {
            if (!driver_busy)
                send_quit_stop();
            return;
        }
        // The stop's own answer ends the handshake, not an earlier one.
        if (driver_busy)
            return;
        finish_quit(true);
        return;
    }
    // If 20 was sent and the stick passed 50 to reach 80 meanwhile, one request with 80 follows.
    // If it came back to 20, nothing is sent.
    if (move_pending && (x != sent_x || y != sent_y || z != sent_z))
        send_move();
    else
        move_pending = false;
}

void ZeJoystick::onvif_request_security_stop()
{
    bool stop_sent = false;
    if (driver_usable()) {
        log_message(QStringLiteral("[INFO] ZeJoystick :: send security stop"));
        ready = false;
        const int result = driver->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1, -1,
                                          camera_number(), -1, -1);
        // Nothing went out, so no finished signal will follow to set ready again.
        if (result < 0)
            ready = true;
        else
            stop_sent = true;
    }
    // With no stop under way there is no answer to wait for; a stop that was sent is ended by
    // ptz_request_finished instead.
    if (quit_requested && !stop_sent)
        finish_quit(true);
}

void ZeJoystick::zeptz_request_security_stop()
{
    make_relay();
    relay->joystick(event_url, 0, 0, 0, QString());
}

// Sorts the driver's reports: -2 from a driver that is still available pauses moves and page
// messages for a while; -99, or -2 from an unavailable one, gives the camera up. Other values are
// only logged.
void ZeJoystick::get_direct_ptz_message(int status, QString command, QString fault, QString driver_label)
{
    log_message(QStringLiteral("[INFO] ZeJoystick :: get direct PTZ message { ") + driver_label
                + QStringLiteral("} ") + command + QStringLiteral(" / ") + fault + QLatin1Char('[')
                + QString::number(status) + QLatin1Char(']'));
    // A failure that left the driver unusable (its camera cannot be reached) is a lost camera.
    const bool unusable = driver && !driver->is_ptz_available();
    if (status == -2 && !unusable) {
        // Must precede the switch-off in the next line, or send_to_page would drop the fault text.
        // A further -2 during the pause starts the timer afresh and so lengthens it.
        send_load_state(fault, true);
        page_messages_enabled = false;
        fault_pause_timer->start(timing.fault_pause_ms);
        return;
    }
    if (status == -99 || status == -2) {
        // Marked unavailable before stop is called, so that stop finds no usable driver and ends
        // at once instead of waiting for an answer from a lost camera.
        if (driver)
            driver->set_ptz_available(false);
        send_load_state(QStringLiteral("Connection failed."), false);
        if (has_joystick()) {
            stop();
            release_timer_and_reader();
            // Inside the driver's own signal: it goes once that has returned.
            if (driver)
                driver.release()->deleteLater();
        }
    }
}

void ZeJoystick::enable_send_to_js()
{
    // Set first, because the message below passes through the same switch. It replaces the fault
    // text on the page, and updateJoystick accepts moves again.
    page_messages_enabled = true;
    send_axis_values(0, 0, 0);
}

// ------------------------------------------------------------ buttons

void ZeJoystick::send_button(QString controler_uuid, int id, QString type)
{
    // Unlike moves, buttons are not checked with owner_takes_moves, so they reach the page even
    // while its view is hidden or inactive.
    send_keypad_button(controler_uuid, id, type);
}
