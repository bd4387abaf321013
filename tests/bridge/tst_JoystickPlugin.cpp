/*
 * Every test builds a JoystickPlugin on the widget that init() makes and reads the outcome from
 * the plugin's getters, its joystick, the captured log or signal spies. Widget and virtual stick
 * are renewed for each data row, while SDL stays up for the whole run. The release tests give a
 * heap plugin to a PluginController and follow the objects with QPointer, because they go later,
 * from the event loop. There a fake camera counts the commands and can hold back an answer, which
 * makes the order of stop and destruction visible.
 */
#include "bridge/JoystickPlugin.h"
#include "bridge/PluginController.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzJobWorker.h"
#include "ptz/QJoystick.h"
#include "ptz/ZeJoystick.h"
#include "support/FakeHanwhaCamera.h"
#include "support/LogCapture.h"
#include "support/VirtualJoystick.h"

#include <SDL.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

// The joystick plugin of a view: what it hands its joystick when it starts,
// the messages it relays, and its release by the plugin controller, which
// stops a moving camera before the joystick goes, also when the view went
// first (its tab closed).
class tst_JoystickPlugin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void target_defaults_data();
    void target_defaults();
    void start_hands_over_what_was_given_data();
    void start_hands_over_what_was_given();
    void no_joystick_leaves_it_idle();
    void relays_the_joystick_messages();
    void release_data();
    void release();
    void controller_end_releases_the_plugin();

private:
    bool show_view();

    // Outlives the plugins that tests keep on the stack: those end with the test function, before
    // cleanup() resets the widget.
    std::unique_ptr<QWidget> view;
    std::unique_ptr<VirtualJoystick> stick;
};

void tst_JoystickPlugin::initTestCase()
{
    // Must come before init() plugs in the first stick. A failure here makes Qt Test skip all the
    // tests.
    QVERIFY2(VirtualJoystick::init_sdl(), SDL_GetError());
    PtzJobWorker::set_timeouts_for_tests(5000, 60000);
}

void tst_JoystickPlugin::cleanupTestCase()
{
    VirtualJoystick::quit_sdl();
}

void tst_JoystickPlugin::init()
{
    stick = std::make_unique<VirtualJoystick>();
    view = std::make_unique<QWidget>();
}

void tst_JoystickPlugin::cleanup()
{
    view.reset();
    stick.reset();
    // Objects given to deleteLater() wait for an event loop; flushing them here keeps leftovers of
    // one row out of the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Stick moves count only while the view's window is active, so release() needs this before it
// moves the stick. False when the window doesn't become active in time.
bool tst_JoystickPlugin::show_view()
{
    view->resize(300, 200);
    view->show();
    view->activateWindow();
    return QTest::qWaitForWindowActive(view.get());
}

void tst_JoystickPlugin::target_defaults_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("stored_proto");
    QTest::addColumn<QString>("stored_channel");
    QTest::newRow("empty proto and channel") << "" << "" << "http" << "0";
    QTest::newRow("given") << "https" << "4" << "https" << "4";
    // Only an empty channel becomes "0"; "-1" is a value like any other and is kept.
    QTest::newRow("no channel from the page") << "http" << "-1" << "http" << "-1";
}

void tst_JoystickPlugin::target_defaults()
{
    QFETCH(QString, proto);
    QFETCH(QString, channel);
    QFETCH(QString, stored_proto);
    QFETCH(QString, stored_channel);
    JoystickPlugin plugin(view.get());
    plugin.set_native_ptz("hanwha", proto, "127.0.0.1", "8080", "admin", "first", 1, 1, channel);
    // Differs from the first call in driver, port, user and both ratios, so a field left over from
    // it would show, such as port 8080 instead of 8081.
    plugin.set_native_ptz("axis", proto, "127.0.0.1", "8081", "root", "second", 0.5, 2, channel);
    QCOMPARE(plugin.get_ptz_driver(), QStringLiteral("axis"));  // the second replaces the whole target
    QCOMPARE(plugin.get_ptz_port(), QStringLiteral("8081"));
    QCOMPARE(plugin.get_ptz_user(), QStringLiteral("root"));
    QCOMPARE(plugin.get_ptz_speed_ratio(), 0.5);
    QCOMPARE(plugin.get_ptz_zoomspeed_ratio(), 2.0);
    QCOMPARE(plugin.get_ptz_proto(), stored_proto);
    QCOMPARE(plugin.get_ptz_channel(), stored_channel);
}

void tst_JoystickPlugin::start_hands_over_what_was_given_data()
{
    QTest::addColumn<double>("sensibility");
    QTest::addColumn<double>("deadzone");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<double>("joystick_sens");
    QTest::addColumn<double>("reader_deadzone");
    QTest::addColumn<bool>("native");
    QTest::newRow("nothing given: the joystick's defaults") << 0.0 << 0.0 << "" << "" << 1.0 << 5.0 << false;
    // The dead zone goes in as a fraction and reaches the reader in hundredths, 0.2 as 20.0; the
    // sensitivity passes unchanged.
    QTest::newRow("sensitivity and dead zone") << 0.5 << 0.2 << "" << "" << 0.5 << 20.0 << false;
    QTest::newRow("negative values are not given") << -2.0 << -1.0 << "" << "" << 1.0 << 5.0 << false;
    // Native mode needs both address and port; the two rows below each lack one and get no driver.
    QTest::newRow("a camera") << 0.0 << 0.0 << "127.0.0.1" << "9" << 1.0 << 5.0 << true;
    QTest::newRow("a camera without address") << 0.0 << 0.0 << "" << "9" << 1.0 << 5.0 << false;
    QTest::newRow("a camera without port") << 0.0 << 0.0 << "127.0.0.1" << "" << 1.0 << 5.0 << false;
}

void tst_JoystickPlugin::start_hands_over_what_was_given()
{
    QFETCH(double, sensibility);
    QFETCH(double, deadzone);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(double, joystick_sens);
    QFETCH(double, reader_deadzone);
    QFETCH(bool, native);
    JoystickPlugin plugin(view.get());
    plugin.set_event_url("http://127.0.0.1:1/ptz?idcam=1");
    plugin.set_sensibility(sensibility);
    plugin.set_deadzone(deadzone);
    plugin.set_native_ptz("hanwha", "http", ip, port, "", "", 0, 0, "1");
    // Has to exist before start_joystick(), whose log line it catches.
    LogCapture log;
    plugin.start_joystick();
    ZeJoystick* joystick = plugin.get_joystick();
    QVERIFY(log.contains_line("[INFO] Joystick Plugin :: create and start zejoystick :: start zeplugin"));
    QVERIFY(joystick->is_timer_active());
    QCOMPARE(joystick->get_event_url(), QStringLiteral("http://127.0.0.1:1/ptz?idcam=1"));
    QCOMPARE(joystick->get_sens(), joystick_sens);
    QCOMPARE(joystick->get_reader()->get_deadzone(), reader_deadzone);
    QCOMPARE(joystick->is_native_mode(), native);
    QCOMPARE(joystick->get_driver() != nullptr, native);
}

void tst_JoystickPlugin::no_joystick_leaves_it_idle()
{
    // init() has already plugged a stick in; it goes before the plugin is built. The later reset
    // in cleanup() then does nothing.
    stick.reset();
    JoystickPlugin plugin(view.get());
    QSignalSpy relayed(&plugin, &JoystickPlugin::send_mesg);
    plugin.set_native_ptz("hanwha", "http", "127.0.0.1", "9", "", "", 0, 0, "1");
    LogCapture log;
    plugin.start_joystick();
    QVERIFY(log.contains_line("[WARN] Joystick Plugin :: create and start zejoystick :: no joystick available"));
    QVERIFY(!plugin.get_joystick()->is_timer_active());
    // The target has both address and port, which gives a driver when a stick is there; without
    // one, none is made.
    QVERIFY(!plugin.get_joystick()->get_driver());
    QCOMPARE(relayed.size(), 0);  // the page hears the joystick's own messages only
}

void tst_JoystickPlugin::relays_the_joystick_messages()
{
    JoystickPlugin plugin(view.get());
    QSignalSpy relayed(&plugin, &JoystickPlugin::send_mesg);
    QSignalSpy sent(plugin.get_joystick(), &ZeJoystick::send_mesg);
    // Sent before the start and still counted below: the relay works from construction on, not
    // from start_joystick().
    plugin.get_joystick()->send_joystick_state("check");
    stick->set_button(1, true);
    plugin.start_joystick();
    QTRY_COMPARE_WITH_TIMEOUT(relayed.size(), 3, 10000);  // check, loaded, the button
    // Compares the recorded arguments too, so the relay must keep number, order and content.
    QCOMPARE(relayed, sent);
    QCOMPARE(relayed.at(2).at(0).toJsonObject().value("mesg_type").toString(), QStringLiteral("external_keypad"));
}

void tst_JoystickPlugin::release_data()
{
    QTest::addColumn<bool>("moving");
    QTest::addColumn<bool>("view_gone");  // the tab closed first
    QTest::newRow("at rest") << false << false;
    QTest::newRow("moving: the stop goes before the joystick") << true << false;
    QTest::newRow("moving, its tab closed: the stop still goes") << true << true;
}

void tst_JoystickPlugin::release()
{
    QFETCH(bool, moving);
    QFETCH(bool, view_gone);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    QVERIFY(show_view());
    PluginController controller;
    // On the heap, since the controller destroys it; a plugin on the stack would be deleted twice.
    auto* plugin = new JoystickPlugin(view.get());
    controller.set_joystick_plugin(plugin);
    // Small enough for the full deflection below to count as a move.
    plugin->set_deadzone(0.01);
    plugin->set_native_ptz("hanwha", camera.protocol(), camera.host(), camera.port_text(), "", "", 0, 0, "0");
    plugin->start_joystick();
    QPointer<JoystickPlugin> plugin_alive = plugin;
    QPointer<ZeJoystick> joystick = plugin->get_joystick();
    QPointer<QJoystick> reader = joystick->get_reader();
    QPointer<NativePTZInterface> driver = joystick->get_driver();
    if (moving) {
        QVERIFY(stick->set_stick_and_wait(100, 0, [plugin] { return plugin->get_joystick()->get_reader(); }));
        QVERIFY(camera.wait_for_commands(1));
        // The move must be done with before Hold is set, so that the answer held back is the
        // stop's and not the move's.
        QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
        camera.set_mode(FakeCamera::Mode::Hold);  // the stop's answer waits
    }
    if (view_gone)
        view.reset();

    LogCapture log;
    controller.destroy_joystick_plugin();
    // The controller forgets the plugin at once, while the object itself may take a few turns of
    // the event loop to go.
    QVERIFY(!controller.get_joystick_plugin());
    QTRY_VERIFY(plugin_alive.isNull());
    if (moving) {
        QVERIFY(log.contains_line("[INFO] Joystick Plugin :: zejoystick instance is active"));
        QVERIFY(camera.wait_for_commands(2));
        QCOMPARE(camera.commands().last().query.queryItemValue("msubmenu"), QStringLiteral("stop"));
        // The plugin is gone by now, yet joystick and reader live on; camera.release() lets the
        // answer through and so lets them end.
        QVERIFY(joystick);  // until the camera answers the stop
        QVERIFY(reader);
        camera.release();
    }
    QTRY_VERIFY_WITH_TIMEOUT(joystick.isNull() && reader.isNull() && driver.isNull(), 10000);
    // Moving gives two commands, the move and its stop; at rest the release sends none.
    QCOMPARE(camera.command_count(), moving ? 2 : 0);
}

// A controller that goes without the view's unload still stops the camera.
void tst_JoystickPlugin::controller_end_releases_the_plugin()
{
    // Declared outside the block, to be read after the controller has ended.
    QPointer<JoystickPlugin> plugin_alive;
    QPointer<ZeJoystick> joystick;
    {
        PluginController controller;
        auto* plugin = new JoystickPlugin(view.get());
        controller.set_joystick_plugin(plugin);
        plugin_alive = plugin;
        // Never started here: the joystick exists from the plugin's construction, and must go with
        // it all the same.
        joystick = plugin->get_joystick();
    }
    QTRY_VERIFY(plugin_alive.isNull());
    QTRY_VERIFY(joystick.isNull());
}

// With Qt Widgets in use this creates a QApplication, which the QWidget in init() requires.
QTEST_MAIN(tst_JoystickPlugin)

#include "tst_JoystickPlugin.moc"
