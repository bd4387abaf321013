#include "support/ScreenFit.h"

#include "support/ScreenPattern.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace screen_fit {

namespace {
// Whether a window manager has made itself known on the root window.
bool manager_announced()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(5000))
        return false;
    return xprop.readAllStandardOutput().contains("window id");
}
} // namespace

WindowManager::~WindowManager()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool WindowManager::start(QString* why)
{
    const QString wanted = qEnvironmentVariable("OSTREL_TEST_WM");
    if (wanted.isEmpty() || wanted == QLatin1String("none"))
        return true;
    if (wanted != QLatin1String("openbox")) {
        *why = QStringLiteral("unknown window manager ") + wanted;
        return false;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_process.waitForStarted(10000)) {
        *why = QStringLiteral("openbox does not start (scripts/install-deps.sh installs it): ") + m_process.errorString();
        return false;
    }
    if (!QTest::qWaitFor([] { return manager_announced(); }, 20000)) {
        *why = QStringLiteral("openbox never took the screen");
        return false;
    }
    m_name = wanted;
    // The free area as the manager sets it reaches Qt by an event.
    QTest::qWait(200);
    return true;
}

QRect free_area()
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QString outside(const QRect& frame, const QRect& area)
{
    if (area.contains(frame))
        return QString();
    return QStringLiteral("(%1,%2 %3x%4) outside (%5,%6 %7x%8)")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

void show_full(QWidget* window, const WindowManager& wm)
{
    if (wm.running()) {
        // Maximised by the manager once it has framed the window. One that
        // took the window before it read the request (seen under load)
        // leaves it framed at its first size: the request is made again.
        const auto placed = [window] { return free_area().contains(window->frameGeometry()); };
        window->showMaximized();
        // Shown once framed: the frame is known from then on.
        if (!QTest::qWaitForWindowExposed(window, 20000))
            return;
        if (!QTest::qWaitFor(placed, 10000)) {
            window->showNormal();
            window->showMaximized();
            (void)QTest::qWaitFor(placed, 10000);
        }
    } else {
        window->setGeometry(free_area());
        window->show();
    }
}

bool save_shot(const QString& name, const QRect& rect, const WindowManager& wm)
{
    QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(OSTREL_BINARY_DIR "/tests/screens_shots");
    QDir().mkpath(dir);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString path = QStringLiteral("%1/%2_%3x%4_%5.png")
                             .arg(dir, name)
                             .arg(screen.width())
                             .arg(screen.height())
                             .arg(wm.name());
    return screen_pattern::grab_screen(rect).save(path);
}

} // namespace screen_fit
