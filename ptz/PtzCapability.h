#pragma once

#include <QJsonArray>

// Which PTZ commands the server offers for one camera ("ptzcapability" of
// the camera list). A plain value, copied with the camera's record.
struct PtzCapability {
    PtzCapability() = default;

    // Sets each command flag whose name the array holds as a string (exact
    // case); flags are never cleared, other elements are ignored.
    void set_from_json(const QJsonArray& names);

    bool present = true;
    bool home = false;
    bool left = false;
    bool right = false;
    bool upper = false;
    bool lower = false;
    bool upperleft = false;
    bool upperright = false;
    bool lowerleft = false;
    bool lowerright = false;
    bool zoomtele = false;
    bool zoomwide = false;
    bool zoomtelemax = false;
    bool zoomwidemax = false;
    bool zoomstop = false;
    bool pluginclic = false;
    bool pluginarea = false;
    bool pluginrightclic = false;
    bool pluginzoom = false;
};
