/*
 * Builds Qt mouse and wheel events by hand and delivers each with sendEvent, which returns only
 * after the widget has handled it. The mouse gestures are made of press, move and release, which
 * share one sender that derives the global position from the widget's own.
 */
#include "support/CanvasInput.h"

#include "video/Canvas.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

namespace canvas_input {

void show_still(Canvas& view, const QImage& picture, const QString& time)
{
    const QImage bgra = picture.convertToFormat(QImage::Format_RGB32);
    // Shown: a view never shown gets a resize event with every grab.
    view.show();
    view.set_player_mode();
    view.setStream_start(true);
    view.force_start_stream();
    // Passes raw pixels, so bgra must outlive this call; constBits avoids the detach that bits
    // could cause.
    view.displayFrame(const_cast<uint8_t*>(bgra.constBits()), int(bgra.bytesPerLine()), bgra.width(), bgra.height(),
                      time, QString(), false, 1, 25.0, true, nullptr);
    view.grab();
}

namespace {
void send_mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
} // namespace

void press(QWidget* w, QPointF at, Qt::MouseButton button)
{
    send_mouse(w, QEvent::MouseButtonPress, at, button, button);
}

void move(QWidget* w, QPointF at, Qt::MouseButtons buttons)
{
    // Qt names no changed button for a move; the held ones are in buttons.
    send_mouse(w, QEvent::MouseMove, at, Qt::NoButton, buttons);
}

void release(QWidget* w, QPointF at, Qt::MouseButton button)
{
    send_mouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void click(QWidget* w, QPointF at, Qt::MouseButton button)
{
    press(w, at, button);
    release(w, at, button);
}

void double_click(QWidget* w, QPointF at, Qt::MouseButton button)
{
    click(w, at, button);
    send_mouse(w, QEvent::MouseButtonDblClick, at, button, button);
    release(w, at, button);
}

void wheel(QWidget* w, QPointF at, int vertical, int horizontal)
{
    // The pixel delta stays empty, so only the angle delta carries the movement.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(horizontal, vertical), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPointF from, QPointF to)
{
    press(w, from);
    const QPointF d = to - from;
    // The longer axis sets the count: an offset of (3, -7.5) gives 8 steps, and a zero offset
    // gives none, leaving just the press.
    const int steps = int(std::ceil(std::max(std::abs(d.x()), std::abs(d.y()))));
    for (int i = 1; i <= steps; ++i)
        move(w, from + d * (double(i) / steps));
}

void draw_band(QWidget* w, QPoint from, QPoint to)
{
    // From (50, 40) to (20, 90), back is (-6, 6) and the press lands on (56, 34), outside the
    // band.
    const QPoint back(to.x() < from.x() ? -6 : 6, to.y() < from.y() ? -6 : 6);
    press(w, from - back);
    move(w, from);
    move(w, to);
    release(w, to);
}

void draw_band(QWidget* w, QRect band)
{
    // QRect's bottomRight is left + width - 1, so a band 20 wide from x = 10 ends at 29.
    draw_band(w, band.topLeft(), band.bottomRight());
}

} // namespace canvas_input
