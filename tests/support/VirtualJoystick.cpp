#include "support/VirtualJoystick.h"

#include "ptz/QJoystick.h"

#include <SDL.h>

#include <QTest>
#include <QtGlobal>
#include <cmath>
#include <cstdlib>

VirtualJoystick::VirtualJoystick(int axes, int buttons, int hats, const char* name) : axis_total(axes)
{
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.nhats = Uint16(hats);
    desc.name = name;
    index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        qWarning("VirtualJoystick: attach failed: %s", SDL_GetError());
        return;
    }
    handle = SDL_JoystickOpen(index);
    if (!handle)
        qWarning("VirtualJoystick: open failed: %s", SDL_GetError());
    for (int a = 0; a < axes && handle; ++a)
        SDL_JoystickSetVirtualAxis(handle, a, 0);
}

VirtualJoystick::~VirtualJoystick()
{
    detach();
}

void VirtualJoystick::detach()
{
    if (!handle)
        return;
    // The index of this device now: others may have gone before it.
    const SDL_JoystickID id = SDL_JoystickInstanceID(handle);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    SDL_JoystickClose(handle);
    handle = nullptr;
}

void VirtualJoystick::set_axis(int axis, int raw)
{
    if (handle)
        SDL_JoystickSetVirtualAxis(handle, axis, Sint16(qBound(-32768, raw, 32767)));
}

void VirtualJoystick::set_button(int button, bool pressed)
{
    if (handle)
        SDL_JoystickSetVirtualButton(handle, button, pressed ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualJoystick::set_hat(int hat, int value)
{
    if (handle)
        SDL_JoystickSetVirtualHat(handle, hat, Uint8(value));
}

int VirtualJoystick::raw_for(int v)
{
    const int magnitude = int(std::ceil(std::abs(v) * 327.65));
    return v < 0 ? -magnitude : magnitude;
}

void VirtualJoystick::set_stick(int x, int y, int z)
{
    set_axis(0, raw_for(x));
    if (axis_total >= 2)
        set_axis(1, -raw_for(y));
    if (axis_total >= 3)
        set_axis(2, raw_for(z));
}

bool VirtualJoystick::set_stick_and_wait(int x, int y, const std::function<QJoystick*()>& reader, int timeout_ms)
{
    set_stick(x, y);
    return QTest::qWaitFor([&] {
        const QJoystick* r = reader();
        return r && r->get_x() == float(x) && r->get_y() == float(y);
    }, timeout_ms);
}

bool VirtualJoystick::init_sdl()
{
    return SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

void VirtualJoystick::quit_sdl()
{
    SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
}
