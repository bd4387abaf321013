// An X server without a window manager (a kiosk session, a virtual display)
// ignores the full-screen request: the window state changes but the window
// stays where it was, under the windows mapped after it. The view then
// covers its screen by itself, on top of the others, and goes back to its
// place when it leaves full screen. With a window manager the same geometry
// and stacking are asked twice, which changes nothing.
#include "video/Canvas.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

void Canvas::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange && isWindow())
        follow_full_screen_state(static_cast<QWindowStateChangeEvent*>(e)->oldState());
    QWidget::changeEvent(e);
}

void Canvas::follow_full_screen_state(Qt::WindowStates before)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const bool full = windowState().testFlag(Qt::WindowFullScreen);
    if (full == before.testFlag(Qt::WindowFullScreen))
        return;
    // Through the native window: a widget's own setGeometry() would take it
    // out of full screen again.
    if (full) {
        geometry_before_full_screen = geometry();
        // Once shown: showing places the window where the widget says.
        QTimer::singleShot(0, this, [this] {
            QWindow* window = windowHandle();
            if (!window || !screen() || !windowState().testFlag(Qt::WindowFullScreen))
                return;
            window->setGeometry(screen()->geometry());
            // A better stream's copy waits beneath until its first picture.
            if (!fullscreen_shadow)
                window->raise();
        });
    } else if (geometry_before_full_screen.isValid()) {
        if (QWindow* window = windowHandle())
            window->setGeometry(geometry_before_full_screen);
        geometry_before_full_screen = QRect();
    }
}
