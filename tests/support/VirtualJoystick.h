#pragma once

#include <SDL_joystick.h>

#include <functional>

class QJoystick;

// A joystick without hardware: SDL's virtual device, attached while the
// object lives (SDL's joystick subsystem must be up). Axis values are SDL's
// raw ones; set_stick places the stick on the reader's -100..100 scale (y
// forward positive, as the reader turns axis 1).
class VirtualJoystick
{
public:
    // Devices of different names have different GUIDs.
    explicit VirtualJoystick(int axes = 3, int buttons = 4, int hats = 0, const char* name = "Pupitre virtuel");
    ~VirtualJoystick();
    VirtualJoystick(const VirtualJoystick&) = delete;
    VirtualJoystick& operator=(const VirtualJoystick&) = delete;

    bool is_attached() const { return handle != nullptr; }
    int device_index() const { return index; }
    SDL_Joystick* device() const { return handle; }

    void set_axis(int axis, int raw);
    void set_button(int button, bool pressed);
    void set_hat(int hat, int value);
    // Raw values whose scaled reading is exactly x, y and z.
    void set_stick(int x, int y, int z = 0);
    // Places the stick and waits until the reader the function gives (it may
    // change or go meanwhile) has read it there, its owner with it.
    bool set_stick_and_wait(int x, int y, const std::function<QJoystick*()>& reader, int timeout_ms = 10000);
    // Unplugs the device now (as pulling its cable); the object stays.
    void detach();

    // The raw value that reads as v on the -100..100 scale.
    static int raw_for(int v);
    // SDL started as a web page starts it (for tests without one); SDL
    // counts its initialisations, quit() ends this one.
    static bool init_sdl();
    static void quit_sdl();

private:
    int index = -1;
    int axis_total = 0;
    SDL_Joystick* handle = nullptr;
};
