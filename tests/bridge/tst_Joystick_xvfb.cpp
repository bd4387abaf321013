#include "browser/WebFixture.h"

#include "bridge/JoystickPlugin.h"
#include "bridge/PluginController.h"
#include "ptz/PtzJobWorker.h"
#include "ptz/QJoystick.h"
#include "ptz/ZeJoystick.h"
#include "support/FakeHanwhaCamera.h"
#include "support/ScreenPattern.h"
#include "support/VirtualJoystick.h"

#include <SDL.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

using namespace web_fixture;
using screen_pattern::grab_screen;

// On a real X server: a server page loads the joystick with a camera as its
// target and shows what the joystick tells it; moving the stick moves the
// camera and the page shows the stick's values; closing the tab stops the
// camera.
class tst_Joystick_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageDrivesTheCameraWithTheJoystick();

private:
    FixtureServer server;
    FakeHanwhaCamera camera;
    std::unique_ptr<VirtualJoystick> stick;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

namespace {
// Some of the page's green text in the image.
bool shows_text(const QImage& image)
{
    const QColor green(0x7f, 0xd3, 0x7f);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - green.red()) < 30 && qAbs(c.green() - green.green()) < 30
                && qAbs(c.blue() - green.blue()) < 30)
                return true;
        }
    }
    return false;
}

QString shot_path()
{
    const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR", QStringLiteral(OSTREL_BINARY_DIR "/tests"));
    QDir().mkpath(dir);
    return dir + QStringLiteral("/joystick_xvfb.png");
}
} // namespace

void tst_Joystick_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    PtzJobWorker::set_timeouts_for_tests(5000, 60000);
    QVERIFY(camera.start());
    // The stick is there before the page asks for it (the page starts SDL too).
    QVERIFY2(VirtualJoystick::init_sdl(), SDL_GetError());
    stick = std::make_unique<VirtualJoystick>(3, 8, 0, "Pupitre PTZ");

    Page home;
    home.title = QStringLiteral("Joystick");
    home.session = QStringLiteral(R"({"sessionid":"js000001","user_login":"op"})");
    home.body = QStringLiteral(
        "<h1 style=\"font-size:28px\">Pupitre</h1>"
        "<div>Manette : <span id=\"name\">-</span></div>"
        "<div style=\"font-size:64px;margin-top:30px;color:#7fd37f\"><span id=\"state\">-</span></div>");
    home.script =
        QStringLiteral(
            "bridge.signalmesg.connect(function(m) {"
            "  if (m.mesg_type !== 'joystick_control') return;"
            "  if (m.name) document.getElementById('name').textContent = m.name;"
            "  document.getElementById('state').textContent = m.state;"
            "  var r = document.getElementById('state').getBoundingClientRect();"
            "  bridge.log('page shows ' + m.state + ' at ' + [r.left, r.top, r.width, r.height].map(Math.round).join(','));"
            "});"
            "bridge.mesg({mesg_type: 'joystick_control', action: 'load', direct_ptz_driver: 'hanwha',"
            "  direct_ptz_ip: '%1', direct_ptz_port: %2, direct_ptz_channel: 0, joystick_deadzone: 0.05});")
            .arg(camera.host())
            .arg(camera.server().port());
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());

    start_capture();
    window = std::make_unique<Window>();
    window->window->setGeometry(60, 40, 900, 600);
    QVERIFY(QTest::qWaitForWindowExposed(window->window.get()));
    view = window->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    // Moves count only while the view's window is the active one.
    window->window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(view->isActiveWindow(), 10000);
}

void tst_Joystick_xvfb::cleanupTestCase()
{
    stop_capture();
    window.reset();
    stick.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Joystick_xvfb::pageDrivesTheCameraWithTheJoystick()
{
    PluginController* controller = view->get_plugin_controller();
    QTRY_VERIFY_WITH_TIMEOUT(controller->get_joystick_plugin(), 20000);
    QPointer<ZeJoystick> joystick = controller->get_joystick_plugin()->get_joystick();
    QVERIFY(joystick && joystick->is_timer_active());
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("page shows loaded at ")) == 1, 20000);

    // Full right: the camera pans at full speed and the page shows it.
    stick->set_stick(100, 0);
    QVERIFY(camera.wait_for_commands(1, 20000));
    const QUrlQuery move = camera.commands().first().query;
    QCOMPARE(move.queryItemValue("msubmenu"), QStringLiteral("continuous"));
    QCOMPARE(move.queryItemValue("Pan"), QStringLiteral("100"));
    QCOMPARE(move.queryItemValue("Tilt"), QStringLiteral("0"));
    const QString shows = QStringLiteral("page shows P: 100 T: 0 Z: 0 at ");
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(shows) == 1, 20000);

    // On the screen: the text's whole width drawn, not the shorter one before it.
    const QStringList box = lines_containing(shows).first().section(shows, 1).remove(QLatin1Char('"')).split(',');
    QCOMPARE(box.size(), 4);
    const QRect text(view->mapToGlobal(QPoint(box[0].toInt(), box[1].toInt())),
                     QSize(box[2].toInt(), box[3].toInt()));
    QVERIFY(text.width() > 300);
    const QRect tail(text.left() + text.width() * 3 / 4, text.top(), text.width() / 4, text.height());
    QTRY_VERIFY_WITH_TIMEOUT(shows_text(grab_screen(tail)), 20000);
    QWidget* top = window->window.get();
    QVERIFY(grab_screen(top->frameGeometry()).save(shot_path()));
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);

    // The tab closes with the stick held: the camera still gets its stop.
    const int index = window->tabs()->indexOf(view);
    QVERIFY(index > 0);
    window->tabs()->closeTab(index);
    QVERIFY(camera.wait_for_commands(2, 20000));
    QCOMPARE(camera.commands().at(1).query.queryItemValue("msubmenu"), QStringLiteral("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(joystick.isNull(), 20000);
    QCOMPARE(camera.command_count(), 2);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_Joystick_xvfb>(argc, argv);
}

#include "tst_Joystick_xvfb.moc"
