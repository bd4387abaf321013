#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// A video window's place and size as a page gives them: numbers of any size,
// even outside the int range. Each is bounded by the virtual desktop before a
// window, a scaler or a picture buffer is made from it, and only then turned
// into an int.
struct PageGeometry {
    double left = -1.0;
    double top = -1.0;
    double width = -1.0;
    double height = -1.0;

    // The bound: the size of the virtual desktop (all screens of the primary
    // screen's group); a large fixed size while there is no screen.
    static QSize desktop_bound();

    // Left and width within the bound's width, top and height within its
    // height, each either way of 0 (a value not a number becomes -1, the
    // page's "not given"). True, with one log line naming where the numbers
    // came from, when something was cut.
    bool clamp(const QString& where);

    // The window at origin + (left, top), width x height; clamp() first.
    QRect placed_at(const QPoint& origin) const;
};
