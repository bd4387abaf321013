#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

class QWidget;
class QWindow;

// For the tests that check pages fit the screens operators have, run under
// Xvfb at each size (tests named *Screens_xvfb): the window manager the run
// asks for, the screen's free area, and where the screenshots go.
namespace screen_fit {

// The window manager named by OSTREL_TEST_WM ("none" or unset: none),
// started on the display and stopped with this object.
class WindowManager
{
public:
    ~WindowManager();
    // False when the one asked for does not come up (why says what).
    bool start(QString* why);
    bool running() const { return !m_name.isEmpty(); }
    QString name() const { return m_name.isEmpty() ? QStringLiteral("none") : m_name; }

private:
    QProcess m_process;
    QString m_name;
};

// The primary screen's area free for windows (the whole screen without a
// window manager or panel).
QRect free_area();
// Empty when frame lies inside area; else what sticks out, for a message.
QString outside(const QRect& frame, const QRect& area);
// What a user sees of the window: maximised with a window manager, once it
// has placed it, over the free area without one (nothing would maximise it).
void show_full(QWidget* window, const WindowManager& wm);
// Saves the screen's rect as <dir>/<name>_<width>x<height>_<wm>.png; the
// dir is OSTREL_SCREENSHOT_DIR, else <build>/tests/screens_shots.
bool save_shot(const QString& name, const QRect& rect, const WindowManager& wm);

} // namespace screen_fit
