#include "ptz/QJoystick.h"

#include "app/Log.h"

#include <SDL_events.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The readers that take their share of SDL's event queue (those with
// devices, not stopped). GUI thread only.
QList<QJoystick*>& sharing_readers()
{
    static QList<QJoystick*> readers;
    return readers;
}

// A reader that is not polled must not hold events without end.
constexpr qsizetype max_waiting_events = 256;

QString log_prefix()
{
    return QStringLiteral("[INFO] Joystick Driver :: ");
}

int whole_deadzone(double percent)
{
    return percent > 0 ? int(percent) : 0;
}

} // namespace

QJoystick::QJoystick()
{
    log_message(log_prefix() + QStringLiteral("Init Done"));
}

QJoystick::~QJoystick()
{
    log_message(log_prefix() + QStringLiteral("destroy"));
    leave_event_share();
    for (SDL_Joystick* device : std::as_const(devices)) {
        if (device)
            SDL_JoystickClose(device);
    }
    devices.clear();
}

void QJoystick::open_all()
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        SDL_Joystick* device = SDL_JoystickOpen(i);
        log_message(log_prefix() + QStringLiteral("Joystick name ") + device_name(device));
        log_message(log_prefix() + QStringLiteral("Joystick nb axes ") + QString::number(axis_count(device)));
        log_message(log_prefix() + QStringLiteral("Joystick nb buttons ") + QString::number(button_count(device)));
        log_message(log_prefix() + QStringLiteral("Joystick nb hats ") + QString::number(hat_count(device)));
        log_message(log_prefix() + QStringLiteral("Joystick nb balls ") + QString::number(ball_count(device)));
        devices.append(device);
    }
    log_message(log_prefix() + QStringLiteral("Joystick numbers ") + QString::number(n));
    if (!devices.isEmpty() && !stopped && !sharing_readers().contains(this))
        sharing_readers().append(this);
}

void QJoystick::set_deadzone(double fraction)
{
    deadzone = fraction * 100;
    log_message(log_prefix() + QStringLiteral("set deadzone ") + QString::number(deadzone, 'g', 6));
}

void QJoystick::stop()
{
    log_message(log_prefix() + QStringLiteral("Stop"));
    stopped = true;
    leave_event_share();
}

void QJoystick::leave_event_share()
{
    sharing_readers().removeAll(this);
    events.clear();
}

int QJoystick::joystick_count() const
{
    return SDL_NumJoysticks();
}

SDL_Joystick* QJoystick::first_device() const
{
    return devices.isEmpty() ? nullptr : devices.first();
}

SDL_Joystick* QJoystick::device_at(int index) const
{
    return index >= 0 && index < devices.size() ? devices.at(index) : nullptr;
}

QString QJoystick::device_name(SDL_Joystick* device)
{
    if (!device)
        return QString();
    return QString::fromUtf8(SDL_JoystickName(device));
}

QString QJoystick::device_guid(SDL_Joystick* device)
{
    if (!device)
        return QString();
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(device), text, int(sizeof text));
    return QString::fromLatin1(text);
}

int QJoystick::axis_count(SDL_Joystick* device)
{
    return device ? SDL_JoystickNumAxes(device) : -1;
}

int QJoystick::button_count(SDL_Joystick* device)
{
    return device ? SDL_JoystickNumButtons(device) : -1;
}

int QJoystick::hat_count(SDL_Joystick* device)
{
    return device ? SDL_JoystickNumHats(device) : -1;
}

int QJoystick::ball_count(SDL_Joystick* device)
{
    return device ? SDL_JoystickNumBalls(device) : -1;
}

// ------------------------------------------------------------ arithmetic

int QJoystick::scale_axis(int raw)
{
    // 32765, not 32767: the whole range reaches -100 and 100.
    return raw * 100 / 32765;
}

QPoint QJoystick::radial_deadzone(int a, int b, double deadzone_percent)
{
    const int d = whole_deadzone(deadzone_percent);
    if (d >= 100)
        return QPoint(0, 0);
    const double m = std::sqrt(double(a) * a + double(b) * b);
    if (m <= d)
        return QPoint(0, 0);
    const double s = std::min(100.0, (m - d) * 100.0 / (100 - d));
    const double k = s / m;
    const auto clamp = [](double v) { return std::clamp(int(std::trunc(v)), -100, 100); };
    return QPoint(clamp(k * a), clamp(k * b));
}

int QJoystick::axis_deadzone(int v, double deadzone_percent)
{
    const int d = whole_deadzone(deadzone_percent);
    const int magnitude = std::abs(v);
    if (d >= 100 || magnitude <= d)
        return 0;
    const int r = std::min(100, (magnitude - d) * 100 / (100 - d));
    return v < 0 ? -r : r;
}

// ------------------------------------------------------------ polling

void QJoystick::share_pending_events()
{
    SDL_Event sdl;
    while (SDL_PollEvent(&sdl)) {
        Event event;
        event.type = sdl.type;
        switch (sdl.type) {
        case SDL_QUIT:
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            event.which = sdl.jbutton.which;
            event.button = sdl.jbutton.button;
            break;
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            event.which = sdl.jdevice.which;
            break;
        default:
            continue;  // axis motion and the rest are read from the device states
        }
        for (QJoystick* reader : std::as_const(sharing_readers()))
            reader->receive(event);
    }
}

void QJoystick::receive(const Event& event)
{
    if (events.size() >= max_waiting_events)
        events.removeFirst();
    events.append(event);
}

// False when the reader stopped while handling its events.
bool QJoystick::handle_events()
{
    share_pending_events();
    while (!events.isEmpty()) {
        if (stopped)
            return false;
        const Event event = events.takeFirst();
        switch (event.type) {
        case SDL_QUIT:
            stopped = true;
            leave_event_share();
            log_message(log_prefix() + QStringLiteral("SDL quit"));
            return false;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP: {
            const QString type = event.type == SDL_JOYBUTTONDOWN ? QStringLiteral("PRESSED") : QStringLiteral("RELEASED");
            // The list may change under a slot: walk a copy.
            const QList<SDL_Joystick*> opened = devices;
            for (SDL_Joystick* device : opened) {
                if (device && SDL_JoystickInstanceID(device) == event.which)
                    emit send_button(device_guid(device), event.button, type);
            }
            break;
        }
        case SDL_JOYDEVICEADDED:
            log_message(log_prefix() + QStringLiteral("device added"));
            break;
        case SDL_JOYDEVICEREMOVED:
            log_message(log_prefix() + QStringLiteral("device removed"));
            break;
        default:
            break;
        }
    }
    return !stopped;
}

bool QJoystick::changed(float output, int emitted) const
{
    const int now = int(std::trunc(output));
    return std::abs(now - emitted) >= 2 || (output == 0 && emitted != 0);
}

void QJoystick::poll()
{
    if (devices.isEmpty())
        return;
    busy = true;
    if (stopped || !handle_events()) {
        busy = false;
        return;
    }
    SDL_JoystickUpdate();

    SDL_Joystick* device = first_device();
    if (!device) {
        busy = false;
        return;
    }
    const int axes = SDL_JoystickNumAxes(device);
    const int a = axes >= 1 ? scale_axis(SDL_JoystickGetAxis(device, 0)) : 0;
    // Pushing forward gives negative raw values: forward is a positive tilt.
    const int b = axes >= 2 ? scale_axis(-int(SDL_JoystickGetAxis(device, 1))) : 0;
    const QPoint xy = radial_deadzone(a, b, deadzone);
    x = float(xy.x());
    y = float(xy.y());
    if (axes >= 3)
        z = float(axis_deadzone(scale_axis(SDL_JoystickGetAxis(device, 2)), deadzone));

    if (!changed(x, emitted_x) && !changed(y, emitted_y) && !changed(z, emitted_z)) {
        busy = false;
        return;
    }
    emitted_x = int(std::trunc(x));
    emitted_y = int(std::trunc(y));
    emitted_z = int(std::trunc(z));
    emit update(x, y, z);
    busy = false;
}
