#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The "smptebars" test pattern (MediaMaker's source "smptebars") as a
// video window shows it on a real screen, for the tests run under Xvfb.
namespace screen_pattern {

// The seven bars of its upper part, left to right, at 75 %.
const QList<QColor>& bars();
bool near(const QColor& a, const QColor& b, int tolerance = 40);
// The centre of each bar in the upper half of a picture of that size,
// clear of the overlay texts at the top and bottom edges.
QList<QPoint> bar_points(const QSize& size);
// Whether image shows the bars; why says which bar did not.
bool shows_bars(const QImage& image, QString* why = nullptr);
// That part of the primary screen.
QImage grab_screen(const QRect& rect);

} // namespace screen_pattern
