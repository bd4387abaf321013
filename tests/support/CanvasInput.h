#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

class Canvas;
class QWidget;

// Drives a video view without a stream: one still picture through its
// frame path, and mouse and wheel events sent straight to it (no window
// system, no cursor), so that each gesture is exact and immediate.
namespace canvas_input {

// Shows the view (offscreen) in player mode, stream allowed, with one picture
// (its size becomes the codec size), painted once so that the picture
// rectangle is known.
void show_still(Canvas& view, const QImage& picture,
                const QString& time = QStringLiteral("2024-05-01 10:00:00.000"));

void press(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton);
void move(QWidget* w, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton);
void release(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton);
void click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton);
// A double click as the window system sends it: press, release, double
// click, release.
void double_click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton);
// One wheel event; 120 is one notch away from the user.
void wheel(QWidget* w, QPointF at, int vertical, int horizontal = 0);
// Left press, then moves of one pixel each from `from` to `to`, no release.
void drag(QWidget* w, QPointF from, QPointF to);
// Draws a zoom window from one corner to the other: the press lies 6
// pixels before `from`, so the gesture starts exactly there.
void draw_band(QWidget* w, QPoint from, QPoint to);
// The same from the band's top-left corner to its bottom-right one.
void draw_band(QWidget* w, QRect band);

} // namespace canvas_input
