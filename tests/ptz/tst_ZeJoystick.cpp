#include "ptz/CameraLogins.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif.h"
#include "ptz/PtzJobWorker.h"
#include "ptz/QJoystick.h"
#include "ptz/ZeJoystick.h"
#include "support/FakeAxisCamera.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeOnvifCamera.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/PageMessages.h"
#include "support/VirtualJoystick.h"

#include <SDL.h>

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

// The joystick control on a virtual stick against fake cameras and a fixture
// relay: one move in flight with the latest position next, the owner view's
// gate, faults and lost cameras, unplugging, and the stop handshake that
// makes sure a moving camera gets its stop before the object goes.
class tst_ZeJoystick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void moves_one_at_a_time_data();
    void moves_one_at_a_time();
    void sensitivity_data();
    void sensitivity();
    void sensitivity_above_one_stays_in_range_data();
    void sensitivity_above_one_stays_in_range();
    void speed_ratios_data();
    void speed_ratios();
    void owner_gates_moves_data();
    void owner_gates_moves();
    void relayed_moves_and_stop();
    void driver_by_name_data();
    void driver_by_name();
    void second_target_connects_once();
    void fault_pauses_moves_data();
    void fault_pauses_moves();
    void wrong_password_costs_one_login_per_deflection_data();
    void wrong_password_costs_one_login_per_deflection();
    void lost_camera_frees_everything();
    void unplugging_stops_the_camera();
    void zero_move_brings_a_security_stop();
    void stop_handshake_data();
    void stop_handshake();
    void keypad_buttons_reach_the_page();
    void joystick_state_data();
    void joystick_state();

private:
    // A shown, active owner; a virtual stick (unless told not to) and the control.
    void make(bool with_stick = true);
    void target(FakeCamera& camera, const QString& driver = QStringLiteral("hanwha"));
    QStringList states() const { return page_states(*messages, QStringLiteral("joystick_control")); }
    bool stick_read(int x, int y = 0);
    void start_loaded();

    std::unique_ptr<QWidget> owner;
    std::unique_ptr<VirtualJoystick> stick;
    std::unique_ptr<ZeJoystick> joystick;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> quits;
};

namespace {

// "continuous pan,tilt[,zoom]" or "stop", as a Hanwha camera read each request.
QStringList moves(const FakeCamera& camera)
{
    QStringList out;
    for (const RecordedRequest& r : camera.commands()) {
        const QString submenu = r.query.queryItemValue(QStringLiteral("msubmenu"));
        if (submenu == QLatin1String("stop")) {
            out << QStringLiteral("stop");
            continue;
        }
        QString move = submenu + QLatin1Char(' ') + r.query.queryItemValue(QStringLiteral("Pan")) + QLatin1Char(',')
            + r.query.queryItemValue(QStringLiteral("Tilt"));
        if (r.query.hasQueryItem(QStringLiteral("Zoom")))
            move += QLatin1Char(',') + r.query.queryItemValue(QStringLiteral("Zoom"));
        out << move;
    }
    return out;
}

QString axes(int x, int y, int z = 0)
{
    return QStringLiteral("P: %1 T: %2 Z: %3").arg(x).arg(y).arg(z);
}

} // namespace

void tst_ZeJoystick::initTestCase()
{
    QVERIFY2(VirtualJoystick::init_sdl(), SDL_GetError());
    // Held replies must not end in the worker's own time-out.
    PtzJobWorker::set_timeouts_for_tests(5000, 60000);
}

void tst_ZeJoystick::cleanupTestCase()
{
    VirtualJoystick::quit_sdl();
}

void tst_ZeJoystick::init()
{
    CameraLogins::forget_for_tests();
    ZeJoystick::set_timing_for_tests(ZeJoystick::Timing());
}

void tst_ZeJoystick::cleanup()
{
    quits.reset();
    messages.reset();
    joystick.reset();
    stick.reset();
    owner.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_ZeJoystick::make(bool with_stick)
{
    if (with_stick)
        stick = std::make_unique<VirtualJoystick>();
    owner = std::make_unique<QWidget>();
    owner->resize(320, 200);
    owner->show();
    owner->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(owner.get()));
    joystick = std::make_unique<ZeJoystick>(owner.get());
    messages = std::make_unique<QSignalSpy>(joystick.get(), &ZeJoystick::send_mesg);
    quits = std::make_unique<QSignalSpy>(joystick.get(), &ZeJoystick::quit_done);
    joystick->set_deadzone(0);
}

void tst_ZeJoystick::target(FakeCamera& camera, const QString& driver)
{
    joystick->set_native_ptz(driver, camera.protocol(), camera.host(), camera.port_text(), camera.options().user,
                             camera.options().password, 0, 0, QStringLiteral("0"));
}

void tst_ZeJoystick::start_loaded()
{
    joystick->start();
    QVERIFY(joystick->is_timer_active());
    QCOMPARE(states().value(0), QStringLiteral("loaded"));
}

// True once the reader has read the stick there (the control saw it in the same step).
bool tst_ZeJoystick::stick_read(int x, int y)
{
    return stick->set_stick_and_wait(x, y, [this] { return joystick->get_reader(); });
}

// ------------------------------------------------------------ moves

void tst_ZeJoystick::moves_one_at_a_time_data()
{
    QTest::addColumn<QList<int>>("while_in_flight");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the latest position goes next")
        << QList<int>{50, 30} << QStringList{"continuous 100,0", "continuous 30,0", "stop"};
    QTest::newRow("back where it was sent: nothing")
        << QList<int>{50, 100} << QStringList{"continuous 100,0", "stop"};
    QTest::newRow("the same position: nothing") << QList<int>{100} << QStringList{"continuous 100,0", "stop"};
}

void tst_ZeJoystick::moves_one_at_a_time()
{
    QFETCH(QList<int>, while_in_flight);
    QFETCH(QStringList, expected);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    camera.set_mode(FakeCamera::Mode::Hold);
    make();
    target(camera);
    start_loaded();

    QVERIFY(stick_read(100));
    QVERIFY(camera.wait_for_commands(1));
    QVERIFY(!joystick->is_ready());
    for (int x : while_in_flight)
        QVERIFY(stick_read(x));
    QCOMPARE(camera.command_count(), 1);
    QCOMPARE(joystick->is_move_pending(), while_in_flight.last() != 100);

    camera.set_mode(FakeCamera::Mode::Normal);
    camera.release();
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
    QVERIFY(stick_read(0));
    QVERIFY(camera.wait_for_commands(int(expected.size())));
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
    QCOMPARE(moves(camera), expected);
    for (int x : while_in_flight) {
        if (x != 100)
            QVERIFY(states().contains(axes(x, 0)));
    }
}

void tst_ZeJoystick::sensitivity_data()
{
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("state");
    QTest::newRow("half") << 0.5 << 100 << 0 << "continuous 50,0" << axes(50, 0);
    QTest::newRow("0 counts as 1") << 0.0 << 100 << 0 << "continuous 100,0" << axes(100, 0);
    QTest::newRow("negative counts as 1") << -1.0 << 100 << 0 << "continuous 100,0" << axes(100, 0);
    QTest::newRow("a quarter, down left") << 0.25 << -100 << -100 << "continuous -17,-17" << axes(-17, -17);
}

void tst_ZeJoystick::sensitivity()
{
    QFETCH(double, sensitivity);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, move);
    QFETCH(QString, state);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    make();
    joystick->set_sens(sensitivity);
    target(camera);
    start_loaded();
    stick->set_stick(x, y);
    QVERIFY(camera.wait_for_commands(1));
    QCOMPARE(moves(camera).first(), move);
    QTRY_VERIFY(states().contains(state));
}

// A sensitivity above 1 gives values beyond the stick's 100; without a ratio
// from the page the drivers still send what the camera takes, like the mouse.
void tst_ZeJoystick::sensitivity_above_one_stays_in_range_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("query");
    QTest::newRow("axis") << "axis" << 100 << -100 << "continuouspantiltmove=100,-100&continuouszoommove=0&camera=1";
    QTest::newRow("axis, within range") << "axis" << 30 << -20 << "continuouspantiltmove=60,-40&continuouszoommove=0&camera=1";
    QTest::newRow("hanwha") << "hanwha" << 100 << -100
                            << "msubmenu=continuous&action=control&Pan=100&Tilt=-100&NormalizedSpeed=True&Channel=0";
}

void tst_ZeJoystick::sensitivity_above_one_stays_in_range()
{
    QFETCH(QString, driver);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, query);
    std::unique_ptr<FakeCamera> camera;
    if (driver == QLatin1String("axis"))
        camera = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Ptz);
    else
        camera = std::make_unique<FakeHanwhaCamera>();
    QVERIFY(camera->start());
    make();
    joystick->set_sens(2);
    target(*camera, driver);  // no ratio from the page
    start_loaded();
    stick->set_stick(x, y);
    // The Axis driver asks its camera what it offers first.
    QTRY_VERIFY_WITH_TIMEOUT(!camera->commands().isEmpty() && camera->commands().last().raw_query.contains("ontinuous"),
                             10000);
    QCOMPARE(camera->commands().last().raw_query, query);
}

// The page's ratios reach the driver; a ratio it did not give (0) leaves the
// stick's own speed instead of a camera that never moves.
void tst_ZeJoystick::speed_ratios_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("move");
    QTest::newRow("not given") << 0.0 << 100 << 0 << "continuous 100,0";
    QTest::newRow("half speed") << 0.5 << 100 << 0 << "continuous 50,0";
    QTest::newRow("half speed, tilting back") << 0.5 << 0 << -100 << "continuous 0,-50";
}

void tst_ZeJoystick::speed_ratios()
{
    QFETCH(double, ratio);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, move);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    make();
    joystick->set_native_ptz(QStringLiteral("hanwha"), camera.protocol(), camera.host(), camera.port_text(),
                             camera.options().user, camera.options().password, ratio, ratio, QStringLiteral("0"));
    start_loaded();
    QVERIFY(stick_read(x, y));
    QVERIFY(camera.wait_for_commands(1));
    QCOMPARE(moves(camera).first(), move);
}

void tst_ZeJoystick::owner_gates_moves_data()
{
    QTest::addColumn<QString>("gate");
    QTest::newRow("owner hidden") << "hidden";
    QTest::newRow("another window active") << "other active";
}

void tst_ZeJoystick::owner_gates_moves()
{
    QFETCH(QString, gate);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    make();
    target(camera);
    start_loaded();

    QWidget other;
    if (gate == QLatin1String("hidden")) {
        owner->hide();
    } else {
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!owner->isActiveWindow());
    }
    QVERIFY(stick_read(100));
    QVERIFY(joystick->is_ready());  // no request went out
    QVERIFY(!states().contains(axes(100, 0)));

    other.hide();
    owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
    owner->activateWindow();
    QApplication::setActiveWindow(owner.get());  // offscreen does not activate a window shown again
    QTRY_VERIFY(owner->isActiveWindow());
    QVERIFY(stick_read(80));
    QVERIFY(camera.wait_for_commands(1));
    QCOMPARE(moves(camera), QStringList{"continuous 80,0"});
}

void tst_ZeJoystick::relayed_moves_and_stop()
{
    FixtureServer server;
    server.route("GET", "/cgi-bin/zeptz", FixtureReply::text("OK"));
    QVERIFY(server.start());
    make();
    joystick->set_event_url(server.url("/cgi-bin/zeptz?idcam=3"));
    start_loaded();
    QVERIFY(!joystick->is_native_mode());

    QVERIFY(stick_read(30, -40));
    QVERIFY(server.wait_for_requests(1));
    QCOMPARE(server.last_request().raw_query, QStringLiteral("idcam=3&joystick=30,-40,0&PHPSESSID="));
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);

    joystick->stop();
    QCOMPARE(quits->size(), 0);  // waits for the relayed stop's answer
    QVERIFY(server.wait_for_requests(2));
    QCOMPARE(server.last_request().raw_query, QStringLiteral("idcam=3&joystick=0,0,0&PHPSESSID="));
    QTRY_COMPARE_WITH_TIMEOUT(quits->size(), 1, 10000);
    QCOMPARE(server.request_count(), 2);
}

void tst_ZeJoystick::driver_by_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("driver");  // empty: relayed
    QTest::newRow("AXIS") << "AXIS" << "AXIS";
    QTest::newRow("Hik") << "Hik" << "HIK";
    QTest::newRow("onvif") << "onvif" << "ONVIF";
    QTest::newRow("hanwha") << "hanwha" << "HANWHA";
    QTest::newRow("unknown name: relayed") << "pelco" << "";
    QTest::newRow("no name: relayed") << "" << "";
}

void tst_ZeJoystick::driver_by_name()
{
    QFETCH(QString, name);
    QFETCH(QString, driver);
    FixtureServer server;  // answers 404 to every probe
    QVERIFY(server.start());
    make();
    LogCapture log;
    joystick->set_native_ptz(name, QStringLiteral("http"), server.host(), QString::number(server.port()),
                             QStringLiteral("admin"), QStringLiteral("pw"), 1, 1, QStringLiteral("1"));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] ZEJOYSTICK :: Native PTZ {") + name + QStringLiteral("} ")
                              + server.host() + QStringLiteral(" + ") + QString::number(server.port())
                              + QStringLiteral(" + admin")));
    QCOMPARE(joystick->is_native_mode(), !driver.isEmpty());
    if (driver.isEmpty()) {
        QVERIFY(!joystick->get_driver());
        QVERIFY(log.contains_line(QStringLiteral("[WARN] ZEJOYSTICK :: Native PTZ type ") + name
                                  + QStringLiteral("not found")));
    } else {
        QVERIFY(joystick->get_driver());
        QCOMPARE(joystick->get_driver()->driver_name(), driver);
    }
}

// The page loads again with the same target: one driver, each result once.
void tst_ZeJoystick::second_target_connects_once()
{
    FakeHanwhaCamera camera;
    camera.set_reply(FakeHanwhaCamera::ng(600, "Submenu Not Found"));
    QVERIFY(camera.start());
    make();
    target(camera);
    NativePTZInterface* first = joystick->get_driver();
    target(camera);
    QCOMPARE(joystick->get_driver(), first);
    LogCapture log;
    start_loaded();
    stick->set_stick(100, 0);
    QTRY_VERIFY_WITH_TIMEOUT(states().filter(QStringLiteral("Submenu Not Found")).size() == 1, 10000);
    QCOMPARE(log.count(QStringLiteral("[INFO] ZeJoystick :: get direct PTZ message { HANWHA} ")), 1);
}

void tst_ZeJoystick::fault_pauses_moves_data()
{
    QTest::addColumn<int>("pause_ms");
    QTest::newRow("stick ignored while paused") << 600000;
    QTest::newRow("then the page hears a centred stick") << 50;
}

void tst_ZeJoystick::fault_pauses_moves()
{
    QFETCH(int, pause_ms);
    ZeJoystick::Timing timing;
    timing.fault_pause_ms = pause_ms;
    ZeJoystick::set_timing_for_tests(timing);
    FakeHanwhaCamera camera;
    camera.set_reply(FakeHanwhaCamera::ng(600, "Submenu Not Found"));
    QVERIFY(camera.start());
    make();
    target(camera);
    start_loaded();
    stick->set_stick(100, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!joystick->are_page_messages_enabled() || states().contains(axes(0, 0)), 10000);
    // The fault, as the camera gave it, shown with the joystick still loaded.
    bool fault_shown = false;
    for (const QList<QVariant>& args : *messages) {
        const QJsonObject m = args.at(0).toJsonObject();
        if (m.value("state").toString().startsWith(QLatin1String("NG")))
            fault_shown = m.value("state").toString().contains("Submenu Not Found")
                && m.value("is_joystick_loaded") == QJsonValue(true) && m.size() == 3;
    }
    QVERIFY(fault_shown);
    camera.set_reply(FakeHanwhaCamera::ok());

    if (pause_ms > 1000) {
        const qsizetype heard = messages->size();
        QVERIFY(stick_read(50));
        QCOMPARE(messages->size(), heard);
        QVERIFY(joystick->is_ready());
        QCOMPARE(camera.command_count(), 1);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(axes(0, 0)), 10000);
    QVERIFY(joystick->are_page_messages_enabled());
    QVERIFY(stick_read(50));
    QVERIFY(camera.wait_for_commands(2));
    QCOMPARE(moves(camera), (QStringList{"continuous 100,0", "continuous 50,0"}));
}

void tst_ZeJoystick::wrong_password_costs_one_login_per_deflection_data()
{
    QTest::addColumn<int>("pause_ms");      // of moves after the camera's refusal
    QTest::addColumn<bool>("rest_unheard");  // the stick goes back to rest while its moves are not taken
    QTest::addColumn<int>("deflections");
    QTest::newRow("moves taken throughout") << 1 << false << 4;
    QTest::newRow("back at rest while its moves are not taken") << 1500 << true << 2;
}

// A wrong password on a camera that locks the account after 5 failed logins:
// each deflection of the stick, with its moves and its stop, costs one, and
// only one; a stick that went back to rest while its moves were not taken
// (the pause after a refusal) starts a new deflection, which tries again.
void tst_ZeJoystick::wrong_password_costs_one_login_per_deflection()
{
    QFETCH(int, pause_ms);
    QFETCH(bool, rest_unheard);
    QFETCH(int, deflections);
    ZeJoystick::Timing timing;
    timing.fault_pause_ms = pause_ms;
    ZeJoystick::set_timing_for_tests(timing);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth::Digest;
    options.lock_after = 5;
    FakeHanwhaCamera camera(options);
    QVERIFY(camera.start());
    make();
    joystick->set_native_ptz(QStringLiteral("hanwha"), camera.protocol(), camera.host(), camera.port_text(),
                             options.user, QStringLiteral("Wr0ng#pass"), 0, 0, QStringLiteral("0"));
    start_loaded();
    NativePTZInterface* driver = joystick->get_driver();
    auto idle = [&] {
        return QTest::qWaitFor([&] {
            const auto timers = driver->findChildren<QTimer*>();
            return joystick->is_ready() && driver->is_request_finished() && joystick->are_page_messages_enabled()
                && std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
        }, 5000);
    };
    for (int deflection = 1; deflection <= deflections; ++deflection) {
        if (rest_unheard) {
            QVERIFY(stick_read(100 - deflection));
            // Refused: the pause after it holds the stick's moves, and the
            // stick is let go meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(!joystick->are_page_messages_enabled(), 5000);
            QVERIFY(stick_read(0));
            QVERIFY(!joystick->are_page_messages_enabled());
        } else {
            for (int x : {100 - deflection, 60, 30, 0})
                QVERIFY(stick_read(x));
        }
        QVERIFY(idle());
        QCOMPARE(camera.failed_login_count(), deflection);
    }
    QVERIFY(!camera.is_locked());
    QCOMPARE(camera.command_count(), 0);
}

void tst_ZeJoystick::lost_camera_frees_everything()
{
    FakeOnvifCamera camera;
    QVERIFY(camera.start());
    camera.stop();  // its port now refuses connections
    make();
    target(camera, QStringLiteral("onvif"));
    QPointer<NativePTZInterface> driver = joystick->get_driver();
    QPointer<QJoystick> reader = joystick->get_reader();
    start_loaded();
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Connection failed.")), 20000);
    QCOMPARE(messages->last().at(0).toJsonObject(),
             (QJsonObject{{"mesg_type", "joystick_control"}, {"state", "Connection failed."},
                          {"is_joystick_loaded", false}}));
    QTRY_VERIFY_WITH_TIMEOUT(driver.isNull() && reader.isNull(), 10000);
    QVERIFY(!joystick->is_timer_active());
    QVERIFY(!joystick->get_driver());
    QCOMPARE(joystick->get_joystick_count(), -1);
    QCOMPARE(joystick->get_joystick_name(0), QString());
    QCOMPARE(joystick->get_joystick_uuid(0), QString());
    QCOMPARE(quits->size(), 1);
    joystick->send_joystick_state(QStringLiteral("check"));
    QCOMPARE(messages->last().at(0).toJsonObject(),
             (QJsonObject{{"mesg_type", "joystick_control"}, {"state", "no joystick detected"},
                          {"is_joystick_loaded", false}}));
}

void tst_ZeJoystick::unplugging_stops_the_camera()
{
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    make();
    target(camera);
    start_loaded();
    QVERIFY(stick_read(60, 80));
    QVERIFY(camera.wait_for_commands(1));
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
    stick->detach();
    QVERIFY(camera.wait_for_commands(2));
    QCOMPARE(moves(camera), (QStringList{"continuous 60,80", "stop"}));
    // Without a joystick the page hears no values.
    QVERIFY(!states().contains(axes(0, 0)));
}

void tst_ZeJoystick::zero_move_brings_a_security_stop()
{
    FakeOnvifCamera camera;
    QVERIFY(camera.start());
    make();
    target(camera, QStringLiteral("onvif"));
    auto* onvif = qobject_cast<Onvif*>(joystick->get_driver());
    QVERIFY(onvif);
    QTRY_VERIFY_WITH_TIMEOUT(onvif->is_ready(), 20000);
    start_loaded();
    QVERIFY(stick_read(100));
    QTRY_VERIFY_WITH_TIMEOUT(camera.operations().contains("ContinuousMove"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
    QVERIFY(stick_read(0));
    QTRY_VERIFY_WITH_TIMEOUT(camera.operations().contains("Stop"), 10000);
    const QList<FakeOnvifCamera::Call> calls = camera.calls();
    QStringList tail;
    for (const FakeOnvifCamera::Call& c : calls.mid(calls.size() - 3))
        tail << c.operation + QLatin1Char(' ') + c.values.value(QStringLiteral("Velocity/PanTilt@x"));
    QCOMPARE(tail, (QStringList{"ContinuousMove 1", "ContinuousMove 0", "Stop "}));
}

// ------------------------------------------------------------ stop handshake

void tst_ZeJoystick::stop_handshake_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("at rest: at once, nothing sent") << "rest";
    QTest::newRow("after an answered move: once the stop is answered") << "answered";
    QTest::newRow("move in flight: the stop follows it") << "in flight";
    QTest::newRow("camera PTZ unavailable: at once") << "unavailable";
    QTest::newRow("stop never answered: within the bound") << "no answer";
}

void tst_ZeJoystick::stop_handshake()
{
    QFETCH(QString, situation);
    ZeJoystick::Timing timing;
    timing.quit_bound_ms = 300;
    if (situation == QLatin1String("no answer"))
        ZeJoystick::set_timing_for_tests(timing);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    const bool held = situation == QLatin1String("in flight") || situation == QLatin1String("no answer");
    if (held)
        camera.set_mode(FakeCamera::Mode::Hold);
    make();
    target(camera);
    start_loaded();
    LogCapture log;

    if (situation == QLatin1String("rest")) {
        joystick->stop();
        QCOMPARE(quits->size(), 1);
        QVERIFY(joystick->is_ready());
        QVERIFY(!log.any_contains(QStringLiteral("send security stop")));
        QVERIFY(!joystick->is_timer_active());
        QVERIFY(joystick->get_reader()->is_stopped());
        return;
    }
    QVERIFY(stick_read(100));
    QVERIFY(camera.wait_for_commands(1));
    if (!held)
        QTRY_VERIFY_WITH_TIMEOUT(joystick->is_ready(), 10000);
    if (situation == QLatin1String("unavailable")) {
        joystick->get_driver()->set_ptz_available(false);
        joystick->stop();
        QCOMPARE(quits->size(), 1);
        QVERIFY(joystick->is_ready());
        return;
    }
    joystick->stop();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeJoystick :: stop :: 100 0 0")));
    QCOMPARE(quits->size(), 0);
    QVERIFY(!joystick->is_timer_active());
    if (held)
        camera.release();  // the move's answer
    QVERIFY(camera.wait_for_commands(2));
    QCOMPARE(moves(camera), (QStringList{"continuous 100,0", "stop"}));
    if (situation == QLatin1String("no answer")) {
        QTRY_COMPARE_WITH_TIMEOUT(quits->size(), 1, 10000);
        QVERIFY(log.contains_line(QStringLiteral("[WARN] ZeJoystick :: stop :: no answer to the stop in time")));
        joystick.reset();  // the object goes with the stop still out
        camera.release();
        return;
    }
    if (held) {
        QCOMPARE(quits->size(), 0);  // the move's answer is not the stop's
        camera.release();
    }
    QTRY_COMPARE_WITH_TIMEOUT(quits->size(), 1, 10000);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeJoystick :: send quit request")));
    QCOMPARE(camera.command_count(), 2);
}

// ------------------------------------------------------------ page messages

void tst_ZeJoystick::keypad_buttons_reach_the_page()
{
    make();
    start_loaded();
    const QString guid = joystick->get_joystick_uuid(0);
    QCOMPARE(guid.size(), 32);
    LogCapture log;
    stick->set_button(3, true);
    QTRY_VERIFY_WITH_TIMEOUT(messages->size() >= 2, 10000);
    stick->set_button(3, false);
    QTRY_VERIFY_WITH_TIMEOUT(messages->size() >= 3, 10000);
    const QJsonObject pressed{{"mesg_type", "external_keypad"}, {"device_uuid", guid}, {"button_id", 3},
                              {"action", "PRESSED"}, {"is_joystick_loaded", true}};
    QJsonObject released = pressed;
    released.insert("action", "RELEASED");
    QCOMPARE(messages->at(1).at(0).toJsonObject(), pressed);
    QCOMPARE(messages->at(2).at(0).toJsonObject(), released);
    QVERIFY(log.any_contains(QStringLiteral("[INFO] ZeJoystick :: send values to js :: {")));
}

void tst_ZeJoystick::joystick_state_data()
{
    QTest::addColumn<bool>("with_stick");
    QTest::newRow("a joystick") << true;
    QTest::newRow("no joystick") << false;
}

void tst_ZeJoystick::joystick_state()
{
    QFETCH(bool, with_stick);
    make(with_stick);
    joystick->send_joystick_state(QStringLiteral("check"));
    joystick->start();
    if (with_stick) {
        const QString guid = joystick->get_joystick_uuid(0);
        const QString name = joystick->get_joystick_name(0);
        QCOMPARE(name, QStringLiteral("Pupitre virtuel"));
        QCOMPARE(messages->at(0).at(0).toJsonObject(),
                 (QJsonObject{{"mesg_type", "joystick_control"}, {"name", name}, {"device_uuid", guid},
                              {"state", "check"}, {"is_joystick_loaded", true}}));
        QCOMPARE(states(), (QStringList{"check", "loaded"}));
        QVERIFY(joystick->is_timer_active());
        QCOMPARE(joystick->get_joystick_count(), 1);
        QCOMPARE(joystick->get_joystick_name(1), QString());
        return;
    }
    const QJsonObject none{{"mesg_type", "joystick_control"}, {"state", "no joystick detected"},
                           {"is_joystick_loaded", false}};
    QCOMPARE(messages->size(), 2);
    QCOMPARE(messages->at(0).at(0).toJsonObject(), none);
    QCOMPARE(messages->at(1).at(0).toJsonObject(), none);
    QVERIFY(!joystick->is_timer_active());
    QTRY_VERIFY(!joystick->get_reader());
    QCOMPARE(joystick->get_joystick_count(), -1);
    QCOMPARE(joystick->get_joystick_uuid(0), QString());
}

QTEST_MAIN(tst_ZeJoystick)

#include "tst_ZeJoystick.moc"
