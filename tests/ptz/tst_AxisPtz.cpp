/*
 * Runs the AXIS driver against a scripted camera and judges it by the requests the camera
 * recorded, the status signals and the log. With the probe on, the driver asks the optics
 * interface first and ptz.cgi next if that gives no usable answer; commands given meanwhile are
 * held, the newest replacing the one before. With the probe off it is ready at once and sends PTZ
 * commands directly. Replies are scripted before the request they are meant for, and tests that
 * look up commands by index first let the probe finish and clear the record, or count its requests
 * in.
 */
#include "ptz/AxisPtz.h"
#include "ptz/CameraLogins.h"
#include "support/FakeAxisCamera.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Builds a driver that matches the fake camera's address and login. A null password means the
// camera's own, while a given one, even if empty, is passed on as it is; that is how the
// wrong-password rows work. A camera without authentication gets an empty user name. The tests
// that leave probe at true start with the capability questions.
std::unique_ptr<AxisPtz> driver_for(FakeCamera& camera, bool probe = true, const QString& ratio = QString(),
                                    const QString& zoom_ratio = QString(), const QString& password = QString())
{
    const QString user = camera.options().auth == FakeCamera::Auth::None ? QString() : camera.options().user;
    return std::make_unique<AxisPtz>(camera.protocol(), camera.host(), camera.port_text(), user,
                                     password.isNull() ? camera.options().password : password, ratio, zoom_ratio, "1",
                                     probe, false);
}

// Gives an empty string for a body that is not a JSON object or has no method, so a wrong request
// shows up as a failed comparison.
QString method_of(const RecordedRequest& r)
{
    return QJsonDocument::fromJson(r.body).object().value("method").toString();
}

// Reads params.optics[0].magnification. If a step of that path is missing the result is 0, which
// none of the tests expects.
double magnification_sent(const RecordedRequest& r)
{
    const QJsonObject call = QJsonDocument::fromJson(r.body).object();
    return call.value("params").toObject().value("optics").toArray().first().toObject().value("magnification").toDouble();
}

// What each request asked: "optics:<method>" or "ptz:<query>".
QStringList asked(const FakeCamera& camera)
{
    QStringList out;
    for (const RecordedRequest& r : camera.commands()) {
        // The optics interface is told apart by its method, since its requests are POSTs to one
        // path, and everything else by its query. A probe of a PTZ camera therefore reads
        // "optics:getCapabilities", "ptz:query=position".
        if (r.path.endsWith("opticscontrol.cgi"))
            out << "optics:" + method_of(r);
        else
            out << "ptz:" + r.raw_query;
    }
    return out;
}

} // namespace

// Each test starts its own fake camera and then the driver, so the driver is destroyed before the
// camera it talks to. Slots ending in _data supply the rows for the slot of the same name.
class tst_AxisPtz : public QObject
{
    Q_OBJECT
private slots:
    // A camera's port may come again in a later row: what an earlier one asked for is forgotten.
    void init() { CameraLogins::forget_for_tests(); }
    void probe_outcomes_data();
    void probe_outcomes();
    void optics_request_form();
    void commands_data();
    void commands();
    void commands_held_during_the_probe_data();
    void commands_held_during_the_probe();
    void optics_magnification();
    void held_stop_retried_on_its_camera();
    void held_command_dropped_by_a_newer_one();
    void probe_without_ptz_drops_what_it_held_data();
    void probe_without_ptz_drops_what_it_held();
    void vapix_error_reply_is_a_failure_data();
    void vapix_error_reply_is_a_failure();
};

// Every row expects ready to be true: a probe that finds nothing still ends, and what tells the
// cases apart is the list of modes, the status (1 or -1), the log line and the last status. A null
// QString as password keeps the camera's own login.
void tst_AxisPtz::probe_outcomes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("position");  // reply to "query=position": "", "error", "404", "empty"
    QTest::addColumn<QString>("optics");    // reply of the optics interface: "", "jsonerror", "empty"
    QTest::addColumn<bool>("close");        // every connection closed without a byte
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("modes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("last");  // the last status, "status command fault"; empty: the first one

    const int ptz = int(FakeAxisCamera::Kind::Ptz);
    const int optics = int(FakeAxisCamera::Kind::OpticsOnly);
    const int neither = int(FakeAxisCamera::Kind::Neither);
    const int none = int(FakeCamera::Auth::None);
    const int digest = int(FakeCamera::Auth::Digest);
    const int basic = int(FakeCamera::Auth::Basic);
    const QString modes = "clic, area, joystick, presets";
    const QString ptz_line = "[INFO] AXIS :: probe :: ptz.cgi supported";
    const QString failed_line = "[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi";
    const QString error_like = "[WARN] AXIS :: probe :: ptz.cgi returned error-like text";

    // The optics question fails with a 404 page here, which does not end the probe; the answer to
    // the position query then gives the four PTZ modes.
    QTest::newRow("ptz.cgi after the optics 404 page") << ptz << none << QString() << "" << "" << false << true << modes
                                                       << 1 << "Capabilities" << modes << ptz_line << "";
    QTest::newRow("digest") << ptz << digest << QString() << "" << "" << false << true << modes << 1 << "Capabilities"
                            << modes << ptz_line << "";
    QTest::newRow("basic") << ptz << basic << QString() << "" << "" << false << true << modes << 1 << "Capabilities"
                           << modes << ptz_line << "";
    QTest::newRow("optics only") << optics << none << QString() << "" << "" << false << true << "opticszoom" << 1
                                 << "Capabilities" << "AXIS capabilities: OPTICS (zoom)"
                                 << "[INFO] AXIS :: probe :: opticscontrol supported" << "";
    // An error inside a well-formed JSON reply counts as "no optics", just like a 404 or an empty
    // body, and the probe moves on to ptz.cgi.
    QTest::newRow("optics JSON error: ptz.cgi next") << ptz << none << QString() << "" << "jsonerror" << false << true
                                                     << modes << 1 << "Capabilities" << modes << ptz_line << "";
    QTest::newRow("optics empty reply: ptz.cgi next") << ptz << none << QString() << "" << "empty" << false << true
                                                      << modes << 1 << "Capabilities" << modes << ptz_line << "";
    // An error text and an empty reply both leave the camera without PTZ, but with different log
    // lines: "error-like text" for this row and the next, the general failure line for an empty
    // reply.
    QTest::newRow("position answers Error") << ptz << none << QString() << "error" << "" << false << true << "" << -1
                                            << "Capabilities" << "no PTZ/optics" << error_like << "";
    QTest::newRow("position answers a 404 text") << ptz << none << QString() << "404" << "" << false << true << "" << -1
                                                 << "Capabilities" << "no PTZ/optics" << error_like << "";
    QTest::newRow("position empty: the probe ends") << ptz << none << QString() << "empty" << "" << false << true << ""
                                                    << -1 << "Capabilities" << "no PTZ/optics" << failed_line << "";
    // With no byte for either question the driver must still report and become ready, or it would
    // go on holding commands.
    QTest::newRow("connections closed") << ptz << none << QString() << "" << "" << true << true << "" << -1
                                        << "Capabilities" << "no PTZ/optics" << failed_line << "";
    // A page in place of an answer ends the probe without PTZ; its reason is the last word.
    QTest::newRow("wrong password: 401 ends the probe") << ptz << digest << "Zx9!pas" << "" << "" << false << true << ""
                                                        << -1 << "Capabilities" << "no PTZ/optics"
                                                        << "[ERROR] AXIS :: unauthorized HTML response for OpticsGetCapabilities"
                                                        << "-2 Auth 401 Unauthorized";
    QTest::newRow("401 page to the position query") << ptz << none << QString() << "401" << "" << false << true << ""
                                                    << -1 << "Capabilities" << "no PTZ/optics"
                                                    << "[ERROR] AXIS :: unauthorized HTML response for PtzQueryPosition"
                                                    << "-2 Auth 401 Unauthorized";
    QTest::newRow("HTML page to the position query") << neither << none << QString() << "" << "" << false << true << ""
                                                     << -1 << "Capabilities" << "no PTZ/optics"
                                                     << "[ERROR] AXIS :: HTML error response for PtzQueryPosition"
                                                     << "-2 PtzQueryPosition HTTP/HTML error response";
}

// Scripts the camera from the row, lets the probe run once and compares the first status, the
// driver's state, the newest status and the log.
void tst_AxisPtz::probe_outcomes()
{
    QFETCH(int, kind);
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(QString, position);
    QFETCH(QString, optics);
    QFETCH(bool, close);
    QFETCH(bool, ready);
    QFETCH(QString, modes);
    QFETCH(int, status);
    QFETCH(QString, command);
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(QString, last);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeAxisCamera camera(FakeAxisCamera::Kind(kind), options);
    // The replies and the mode are set before the driver exists, since its probe begins without
    // further calls. An empty column leaves the default reply in place.
    if (position == "401")
        camera.set_position_reply(FakeAxisCamera::unauthorized_reply());
    else if (position == "error")
        camera.set_position_reply(FakeAxisCamera::error_text());
    else if (position == "404")
        camera.set_position_reply(FixtureReply::text("404 Not Found"));
    else if (position == "empty")
        camera.set_position_reply(FakeAxisCamera::empty_reply());
    if (optics == "jsonerror")
        camera.set_optics_reply(FakeAxisCamera::optics_error("Not supported"));
    else if (optics == "empty")
        camera.set_optics_reply(FakeAxisCamera::empty_reply());
    if (close)
        camera.set_mode(FakeCamera::Mode::Close);
    QVERIFY(camera.start());

    // Started before the driver, so the log lines of the probe are caught from the first one.
    LogCapture log;
    auto driver = driver_for(camera, true, "", "", password);
    // Attached after construction and still in time for the first status, as the probe's answers
    // come in through the event loop.
    QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
    QVERIFY(messages.wait(10000));
    QCOMPARE(messages.at(0), (QVariantList{status, command, fault, "AXIS"}));
    QCOMPARE(driver->is_ready(), ready);
    QCOMPARE(driver->supportedModes(), modes);
    // Without PTZ the driver is unavailable: the view hands the gestures to the server relay.
    QCOMPARE(driver->is_ptz_available(), !modes.isEmpty());
    // Read without a second wait: a fault that follows the capabilities report has to be there by
    // the time the wait returns.
    const QVariantList newest = messages.last();
    // An empty last column is a check too: the newest status must still equal the first, so no
    // other status may have followed it. Joining the three values into one string lets both cases
    // share a comparison.
    QCOMPARE(QStringLiteral("%1 %2 %3").arg(newest.value(0).toString(), newest.value(1).toString(), newest.value(2).toString()),
             last.isEmpty() ? QStringLiteral("%1 %2 %3").arg(status).arg(command, fault) : last);
    QVERIFY2(log.contains_line(line), qPrintable(log.lines().join('\n')));
    // The first request is always the optics question, marked as a probe.
    QCOMPARE(camera.server().requests().first().path, QStringLiteral("/axis-cgi/opticscontrol.cgi"));
}

// Uses the probe's own first request as the sample. The body is compared byte for byte, which
// works because QJsonObject keeps its keys sorted: apiVersion, context, method.
void tst_AxisPtz::optics_request_form()
{
    FakeAxisCamera camera(FakeAxisCamera::Kind::OpticsOnly);
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    QVERIFY(camera.wait_for_commands(1));
    const RecordedRequest r = camera.commands().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.body, QByteArray(R"({"apiVersion":"1.2","context":"brivane","method":"getCapabilities"})"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    QCOMPARE(r.header("User-Agent"), QByteArray("Brivane"));
}

// The query strings are written out whole, so the order of the parameters is part of what is
// checked. Moves pass -1 as picture size and have no image part; clicks, areas and zoom words
// carry it.
void tst_AxisPtz::commands_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("camera");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("zoom_ratio");
    QTest::addColumn<QString>("query");  // empty: nothing sent

    const QString image = "&imagewidth=1280&imageheight=720&camera=1";
    // Speeds are limited to -100..100 and lose their fraction: 150 becomes 100 and -37.9 becomes
    // -37, not -38.
    QTest::newRow("move, ratio 1: clamped, cut toward zero")
        << "ContinuousMove" << 150.f << -37.9f << 0.f << -1 << -1 << 1 << "1" << ""
        << "continuouspantiltmove=100,-37&continuouszoommove=0&camera=1";
    QTest::newRow("move without ratio: not scaled, clamped all the same")
        << "ContinuousMove" << 150.f << -37.9f << 0.f << -1 << -1 << 1 << "" << ""
        << "continuouspantiltmove=100,-37&continuouszoommove=0&camera=1";
    // All three axes are limited, each on its own: -200, 160 and 120 become -100, 100 and 100.
    QTest::newRow("joystick at sensitivity 2, without ratio: clamped")
        << "Joystick_ContinuousMove" << -200.f << 160.f << 120.f << -1 << -1 << 1 << "" << ""
        << "continuouspantiltmove=-100,100&continuouszoommove=100&camera=1";
    // The zoom ratio scales only the zoom speed: 100 * 0.5 = 50. Pan and tilt have their own
    // ratio, left empty here.
    QTest::newRow("zoom speed ratio 0.5") << "ContinuousMove" << 0.f << 0.f << 100.f << -1 << -1 << 1 << "" << "0.5"
                                          << "continuouspantiltmove=0,0&continuouszoommove=50&camera=1";
    QTest::newRow("joystick on camera 2") << "Joystick_ContinuousMove" << 20.f << 10.f << -30.f << -1 << -1 << 2 << ""
                                          << "" << "continuouspantiltmove=20,10&continuouszoommove=-30&camera=2";
    // Camera numbers in the query start at 1, so a 0 from the caller is sent as camera=1. The stop
    // goes out as a move with all speeds zero.
    QTest::newRow("security stop on camera 0: camera 1")
        << "STOP_PanTilt_ContinuousMove" << 0.f << 0.f << 0.f << -1 << -1 << 0 << "1" << "1"
        << "continuouspantiltmove=0,0&continuouszoommove=0&camera=1";
    // The point of the click, 10,10, does not appear in the query; only the zoom and the picture
    // size do.
    QTest::newRow("right click: widest the camera takes") << "right_clic" << 10.f << 10.f << 0.f << 1280 << 720 << 1
                                                          << "" << "" << "zoom=1" + image;
    // Both tele words send the same absolute zoom of 9999, and both wide words send 1, so the
    // "max" ending makes no difference here.
    QTest::newRow("zoomtelemax") << "zoomtelemax" << 0.f << 0.f << 0.f << 1280 << 720 << 1 << "" << ""
                                 << "zoom=9999" + image;
    QTest::newRow("zoomtele zooms in") << "zoomtele" << 0.f << 0.f << 0.f << 1280 << 720 << 1 << "" << ""
                                       << "zoom=9999" + image;
    QTest::newRow("zoomwide zooms out") << "zoomwide" << 0.f << 0.f << 0.f << 1280 << 720 << 1 << "" << ""
                                        << "zoom=1" + image;
    QTest::newRow("zoomwidemax zooms out") << "zoomwidemax" << 0.f << 0.f << 0.f << 1280 << 720 << 1 << "" << ""
                                           << "zoom=1" + image;
    // Sent as the zero move even though a picture size is given, and camera 3 is kept.
    QTest::newRow("zoomstop: the zero move") << "zoomstop" << 0.f << 0.f << 0.f << 1280 << 720 << 3 << "" << ""
                                             << "continuouspantiltmove=0,0&continuouszoommove=0&camera=3";
    // Coordinates are cut to whole pixels like the speeds: 640.7 becomes 640.
    QTest::newRow("click centres") << "clic" << 640.7f << 360.2f << 0.f << 1280 << 720 << 1 << "" << ""
                                   << "center=640,360" + image;
    // The z value is not a speed for this type: it becomes the third number of areazoom.
    QTest::newRow("area") << "area" << 640.f << 360.f << 250.f << 1280 << 720 << 1 << "" << ""
                          << "areazoom=640,360,250" + image;
    // A width of 0 leaves no picture to relate the point to, so nothing is sent; the driver treats
    // it like a word it does not know.
    QTest::newRow("click without a picture size") << "clic" << 10.f << 10.f << 0.f << 0 << 720 << 1 << "" << "" << "";
    QTest::newRow("unknown word") << "home" << 0.f << 0.f << 0.f << 1280 << 720 << 1 << "" << "" << "";
}

// Sends one command per row through a driver without a probe, so the first request the camera
// records is the command itself.
void tst_AxisPtz::commands()
{
    QFETCH(QString, type);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, camera);
    QFETCH(QString, ratio);
    QFETCH(QString, zoom_ratio);
    QFETCH(QString, query);

    FakeAxisCamera fake(FakeAxisCamera::Kind::Ptz);
    QVERIFY(fake.start());
    auto driver = driver_for(fake, false, ratio, zoom_ratio);  // no probe: PTZ at once
    QVERIFY(driver->is_ready());
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished_ex);
    LogCapture log;
    // The return value is 1 in every row, even where nothing is sent. A caller cannot tell a
    // dropped command from it; the empty-query branch looks at the idle state and the warning
    // instead.
    QCOMPARE(driver->do_PTZ(type, false, x, y, z, width, height, camera, -1, -1), 1);
    if (query.isEmpty()) {
        QVERIFY(driver->is_request_finished());
        QVERIFY(log.contains_line("[WARN] AXIS PTZ :: unknown / unsupported type " + type));
        return;
    }
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(1).toString(), "PTZ:" + type);
    QCOMPARE(fake.commands().first().method, QByteArray("GET"));
    QCOMPARE(fake.commands().first().path, QStringLiteral("/axis-cgi/com/ptz.cgi"));
    QCOMPARE(fake.commands().first().raw_query, query);
}

// For the PTZ camera the held command follows as soon as the position query has confirmed ptz.cgi.
// The optics camera is read further after the probe, so the command is its fourth request, turned
// into setMagnification and followed by a getOptics that reads the value back.
void tst_AxisPtz::commands_held_during_the_probe_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ptz camera: sent after the position query")
        << int(FakeAxisCamera::Kind::Ptz)
        << QStringList{"optics:getCapabilities", "ptz:query=position",
                       "ptz:continuouspantiltmove=-20,0&continuouszoommove=25&camera=1"};
    QTest::newRow("optics camera: sent after the first follow-up read")
        << int(FakeAxisCamera::Kind::OpticsOnly)
        << QStringList{"optics:getCapabilities", "optics:getCapabilities", "optics:getOptics",
                       "optics:setMagnification", "optics:getOptics"};
}

// The two joystick commands differ in pan and zoom, so the values in the expected list show which
// one survived: 25 must go out and 50 must not.
void tst_AxisPtz::commands_held_during_the_probe()
{
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    FakeAxisCamera camera{FakeAxisCamera::Kind(kind)};
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    // Both arrive before the probe has a result: only the second goes out.
    QCOMPARE(driver->do_PTZ("Joystick_ContinuousMove", true, 20, 0, 50, -1, -1, 1, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("Joystick_ContinuousMove", true, -20, 0, 25, -1, -1, 1, -1, -1), 1);
    QVERIFY(camera.wait_for_commands(int(expected.size())));
    QTRY_VERIFY(driver->is_request_finished());
    QCOMPARE(asked(camera), expected);
    if (kind == int(FakeAxisCamera::Kind::OpticsOnly)) {
        // Index 3 is the setMagnification in the expected list. A zoom speed of 25 gives 1.05,
        // that is 0.002 above 1 for each unit; 100 at ratio 0.5 gives 1.1 in optics_magnification,
        // the same step for 50.
        QCOMPARE(magnification_sent(camera.commands().at(3)), 1.05);
        QTRY_COMPARE(driver->magnification(), 1.05);
    }
}

// Follows a zoom on an optics-only camera from the speed to the magnification sent, then the
// refusals. Each block has its own driver, which is gone before the record is cleared for the next
// one.
void tst_AxisPtz::optics_magnification()
{
    FakeAxisCamera camera(FakeAxisCamera::Kind::OpticsOnly);
    QVERIFY(camera.start());
    LogCapture log;
    {
        auto driver = driver_for(camera, true, "", "0.5");
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        // The driver's opening requests are let through and cleared, so that index 0 afterwards is
        // the command's own request.
        QVERIFY(camera.wait_for_commands(3));
        QTRY_VERIFY(driver->is_request_finished());
        camera.clear();
        QCOMPARE(driver->do_PTZ("ContinuousMove", true, 0, 0, 100, -1, -1, 1, -1, -1), 1);
        QVERIFY(camera.wait_for_commands(2));  // set, then read back
        QCOMPARE(magnification_sent(camera.commands().at(0)), 1.1);
        QCOMPARE(method_of(camera.commands().at(1)), QStringLiteral("getOptics"));
        QTRY_VERIFY(log.contains_line("[INFO] AXIS OPTICS :: current magnification=1.1"));

        // No pan or tilt on this camera.
        messages.clear();
        // The refusal comes at once: do_PTZ returns -1 and the status is already emitted when it
        // returns, so the two messages are counted without a wait.
        QCOMPARE(driver->do_PTZ("ContinuousMove", false, 30, 0, 0, -1, -1, 1, -1, -1), -1);
        QCOMPARE(driver->do_PTZ("clic", false, 30, 10, 0, 1280, 720, 1, -1, -1), -1);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0), (QVariantList{-2, "ContinuousMove", "AXIS: PTZ not supported on this camera", "AXIS"}));
        // Zoom words of the page come with no speed: nothing to do.
        QCOMPARE(driver->do_PTZ("zoomtelemax", true, 0, 0, 0, -1, -1, 1, -1, -1), 1);
        // No request was started, although the return value is 1: a zoom speed of 0 is accepted
        // and has no effect.
        QVERIFY(driver->is_request_finished());
    }
    camera.clear();
    {
        // Widest already: a step out keeps 1 and is still sent.
        auto driver = driver_for(camera, true, "", "0.5");
        QVERIFY(camera.wait_for_commands(3));
        QTRY_VERIFY(driver->is_request_finished());
        camera.clear();
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        // Set only after the probe is over. Earlier, the same error would answer the capabilities
        // question and turn the probe away from optics.
        camera.set_optics_reply(FakeAxisCamera::optics_error("Magnification out of range"));
        QCOMPARE(driver->do_PTZ("ContinuousMove", true, 0, 0, -100, -1, -1, 1, -1, -1), 1);
        QVERIFY(camera.wait_for_commands(1));
        QCOMPARE(magnification_sent(camera.commands().at(0)), 1.0);
        // The exact body: a whole magnification is written as 1, not 1.0, and opticsId is a
        // string. Keys are sorted, so params comes after method.
        QCOMPARE(camera.commands().at(0).body,
                 QByteArray(R"({"apiVersion":"1.2","context":"brivane","method":"setMagnification",)"
                            R"("params":{"optics":[{"magnification":1,"opticsId":"0"}]}})"));
        // The reason in the camera's JSON error is passed on to the user behind a fixed prefix,
        // under the name of the request that failed.
        QVERIFY(messages.wait(10000));
        QCOMPARE(messages.at(0), (QVariantList{-2, "OpticsSetMagnification",
                                               "AXIS optics failed: Magnification out of range", "AXIS"}));
    }
}

// A stop given while a move is still unanswered must reach the camera, and with the number of the
// camera that was moving. Camera 2 is used so that a fallback to 1 would show.
void tst_AxisPtz::held_stop_retried_on_its_camera()
{
    FakeAxisCamera camera(FakeAxisCamera::Kind::Ptz);
    // The delay of 400 ms keeps the first move unanswered while the stop is given, which is what
    // makes the driver hold it.
    camera.set_mode(FakeCamera::Mode::Delay, 400);
    QVERIFY(camera.start());
    auto driver = driver_for(camera, false);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 30, 0, 0, -1, -1, 2, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 2, -1, -1), 1);  // held: busy
    // The retry timer is looked up by type alone, so this relies on it being the QTimer that
    // findChild returns. Another QTimer child in the driver could make the lookup return the wrong
    // one; the same goes for probe_without_ptz_drops_what_it_held.
    QVERIFY(driver->findChild<QTimer*>()->isActive());
    // The move's reply is empty (204): it flushes nothing; the stop retry sends it.
    QVERIFY(camera.wait_for_commands(2, 15000));
    QCOMPARE(asked(camera), (QStringList{"ptz:continuouspantiltmove=30,0&continuouszoommove=0&camera=2",
                                         "ptz:continuouspantiltmove=0,0&continuouszoommove=0&camera=2"}));
}

// Three moves at speeds 30, 60 and 0: the 60 is held behind the 30, then made obsolete by the
// stop. If it were sent after the stop, the camera would start moving again with nobody at the
// controls.
void tst_AxisPtz::held_command_dropped_by_a_newer_one()
{
    FakeAxisCamera camera(FakeAxisCamera::Kind::Ptz);
    camera.set_mode(FakeCamera::Mode::Delay, 300);
    QVERIFY(camera.start());
    auto driver = driver_for(camera, false);
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished_ex);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 30, 0, 0, -1, -1, 1, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 60, 0, 0, -1, -1, 1, -1, -1), 1);  // held
    QVERIFY(finished.wait(10000));  // empty reply: the held move stays
    QCoreApplication::processEvents();
    // From here the camera answers at once and with text. Unlike an empty reply, a reply with
    // content makes the driver send what it holds, so a 60 that was still held would show in the
    // record.
    camera.set_mode(FakeCamera::Mode::Normal);
    camera.set_command_reply(FixtureReply::text("OK"));
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1), 1);  // the user lets go
    QVERIFY(finished.wait(10000));
    QCoreApplication::processEvents();  // the driver's reply handler: a flush would send now
    QVERIFY(driver->is_request_finished());
    QCOMPARE(asked(camera), (QStringList{"ptz:continuouspantiltmove=30,0&continuouszoommove=0&camera=1",
                                         "ptz:continuouspantiltmove=0,0&continuouszoommove=0&camera=1"}));
}

// The three rows end the probe in different ways: a 401 at the first question, an HTML page at the
// second, and an error text at the second. The last column is the command and the fault joined by
// a space.
void tst_AxisPtz::probe_without_ptz_drops_what_it_held_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("password");  // null: the camera's
    QTest::addColumn<QString>("position");  // "error": an error text to the position query
    QTest::addColumn<QString>("last");      // the status the user is left with
    QTest::newRow("wrong password") << int(FakeAxisCamera::Kind::Ptz) << "Wr0ng#Pass!9" << "" << "Auth 401 Unauthorized";
    QTest::newRow("HTML page to the position query") << int(FakeAxisCamera::Kind::Neither) << QString() << ""
                                                     << "PtzQueryPosition HTTP/HTML error response";
    // An error text is an ordinary answer, so no page fault follows and the capabilities report
    // with -1 remains the last status.
    QTest::newRow("error text to the position query") << int(FakeAxisCamera::Kind::Ptz) << QString() << "error"
                                                      << "Capabilities no PTZ/optics";
}

// A move and its stop made while the probe runs are held; a probe that finds
// no PTZ drops them and its stop retries instead of holding them for life.
void tst_AxisPtz::probe_without_ptz_drops_what_it_held()
{
    // All rows use digest login, so the row with the wrong password is refused while the others
    // get through to the position query.
    QFETCH(int, kind);
    QFETCH(QString, password);
    QFETCH(QString, position);
    QFETCH(QString, last);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth::Digest;
    FakeAxisCamera camera(FakeAxisCamera::Kind(kind), options);
    if (position == "error")
        camera.set_position_reply(FakeAxisCamera::error_text());
    camera.set_mode(FakeCamera::Mode::Delay, 300);  // the probe outlasts a few stop retries
    QVERIFY(camera.start());
    auto driver = driver_for(camera, true, "", "", password);
    QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 40, 0, 0, -1, -1, 1, -1, -1), 1);
    // A move with all speeds zero counts as a stop, and holding it starts the retry timer. The
    // timer must be seen running here, or the later check that it has stopped would prove nothing.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1), 1);
    QTimer* stop_timer = driver->findChild<QTimer*>();
    QVERIFY(stop_timer->isActive());
    // Ready means that the probe has ended, not that PTZ was found, so it is a fit signal to wait
    // for even in these rows.
    QTRY_VERIFY_WITH_TIMEOUT(driver->is_ready(), 20000);
    QTRY_VERIFY(driver->is_request_finished());
    // A timer still running would go on trying to send a stop that this camera cannot take.
    QVERIFY(!stop_timer->isActive());
    QVERIFY(!driver->is_ptz_available());
    const QVariantList newest = messages.last();
    QCOMPARE(newest.value(1).toString() + ' ' + newest.value(2).toString(), last);
    // The status number goes with the kind of ending: -1 for a camera that answered without PTZ,
    // -2 for a refused login or an HTML page.
    QCOMPARE(newest.value(0).toInt(), last.startsWith("Capabilities") ? -1 : -2);
    // Only the probe's questions reached the camera.
    for (const RecordedRequest& r : camera.server().requests())
        QVERIFY2(r.raw_query.isEmpty() || r.raw_query == "query=position", qPrintable(r.raw_query));
}

// A reply is a failure when its first line with text begins with "error:", in either case. That
// line without its line ending becomes the fault shown to the user.
void tst_AxisPtz::vapix_error_reply_is_a_failure_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("fault");
    QTest::newRow("Error: with its reason") << QByteArray("Error: PTZ is not available for this video channel\n")
                                            << -2 << "Error: PTZ is not available for this video channel";
    // The leading blank line is skipped and the later line with the expected range is left out of
    // the fault.
    QTest::newRow("first line only, any case") << QByteArray("\r\nerror: zoom out of range\r\nexpected 1..9999\r\n")
                                               << -2 << "error: zoom out of range";
    // The word "error" stands inside a value, not at the start, so the reply counts as success. A
    // plain search for the word would fail here.
    QTest::newRow("a reply that only mentions an error") << QByteArray("pan=0\nlast=no error\n") << 1 << "";
    QTest::newRow("no content") << QByteArray() << 1 << "";
}

// Sends one zoom command and checks how its reply is judged, both in the finished signal and in
// the status message.
void tst_AxisPtz::vapix_error_reply_is_a_failure()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QString, fault);
    FakeAxisCamera camera(FakeAxisCamera::Kind::Ptz);
    // The row with no content is sent as a bare 204 status, the others as text.
    camera.set_command_reply(reply.isEmpty() ? FixtureReply::status_only(204) : FixtureReply::text(reply));
    QVERIFY(camera.start());
    auto driver = driver_for(camera, false);
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
    QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
    messages.clear();  // the capabilities report of a driver without probe
    QCOMPARE(driver->do_PTZ("right_clic", false, 0, 0, 0, 1280, 720, 1, -1, -1), 1);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), status);
    QCOMPARE(camera.commands().first().raw_query, QStringLiteral("zoom=1&imagewidth=1280&imageheight=720&camera=1"));
    // A failure is reported to the user with the command's name and the camera's own line; a
    // success stays silent. value(0) gives an empty list if no message came, so the comparison
    // fails instead of reading past the end.
    if (status < 0)
        QCOMPARE(messages.value(0), (QVariantList{-2, "PTZ:right_clic", fault, "AXIS"}));
    else
        QCOMPARE(messages.size(), 0);
}

QTEST_MAIN(tst_AxisPtz)
#include "tst_AxisPtz.moc"
