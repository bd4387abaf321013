/*
 * Drives the ONVIF driver against a fake camera and checks both ends of each command: the requests
 * the camera recorded, and the completions, status rows and log lines the driver produced. Tests
 * normally let the driver finish its start-up requests first, then note how many calls and
 * completions exist, so that later checks see just the command's own traffic. Two tests issue
 * commands before that point, to show how the driver holds them. Numeric values are compared as
 * text, so the number of decimals in a request is part of what is tested.
 */
#include "ptz/Onvif.h"
#include "support/LogCapture.h"
#include "support/OnvifRig.h"

#include <QSignalSpy>
#include <QTest>

using Camera = FakeOnvifCamera::Camera;
using Call = FakeOnvifCamera::Call;
using Values = QMap<QString, QString>;
// Lets a Camera travel through a QVariant, which the "camera" column of focus_data() needs. The
// macro has to stand outside any namespace and name the full type. Values needs no such line, as
// Qt declares QMap of known types itself.
Q_DECLARE_METATYPE(FakeOnvifCamera::Camera)

namespace {

// A camera with GetNode, so that its velocity limits reach the driver.
Camera media1_camera()
{
    Camera c;
    c.media2 = false;
    return c;
}

// Every expected value is in the call, with the same text.
QString mismatch(const Call& call, const Values& expected)
{
    // Keys are visited in sorted order and the first difference is reported. Values that the call
    // has but the table does not mention are ignored, so an empty table accepts any call.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (call.values.value(it.key(), "<none>") != it.value())
            return QStringLiteral("%1: %2 instead of %3").arg(it.key(), call.values.value(it.key(), "<none>"), it.value());
    }
    // An empty text means that everything matched, which is why callers test the result with
    // isEmpty() and print it otherwise.
    return QString();
}

} // namespace

// Qt Test pairs each function ending in _data with the one of the same name without the suffix,
// and runs the latter once per row. Every test builds its own rig, so what a driver learns or
// holds does not pass from one row to the next.
class tst_OnvifCommands : public QObject
{
    Q_OBJECT
private slots:
    void moves_data();
    void moves();
    void move_refused_by_the_camera();
    void false_click_after_a_refused_centring_data();
    void false_click_after_a_refused_centring();
    void area_zoom_data();
    void area_zoom();
    void presets();
    void preset_arguments_refused_data();
    void preset_arguments_refused();
    void preset_kept_until_ready();
    void focus_data();
    void focus();
    void focus_kept_until_ready();
    void tokens_with_markup_characters();
};

// ------------------------------------------------------------------ moves

void tst_OnvifCommands::moves_data()
{
    // The columns up to zoom_ratio and pan_max are inputs; operation, values and code are
    // expectations. Each row has to stream its values in exactly this order and with these types,
    // hence the f suffixes and the explicit Values.
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("zoom_only");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("zoom_ratio");
    QTest::addColumn<double>("pan_max");
    QTest::addColumn<QString>("operation");  // empty: nothing is sent
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("code");

    const QString fov = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov";
    // Speeds are percentages and go out divided by 100: 50 becomes 0.5 and -20 becomes -0.2.
    QTest::newRow("continuous move in percent") << "ContinuousMove" << false << 50.f << -20.f << 0.f << -1 << -1 << "1" << ""
                                                << 1.0 << "ContinuousMove"
                                                << Values{{"Velocity/PanTilt@x", "0.5"}, {"Velocity/PanTilt@y", "-0.2"}} << 1;
    // The ratio is applied before the limit: 50 * 3 = 150, cut to 100, sent as 1.
    QTest::newRow("ratio 3 clamped to 100") << "ContinuousMove" << false << 50.f << 0.f << 0.f << -1 << -1 << "3" << "" << 1.0
                                            << "ContinuousMove" << Values{{"Velocity/PanTilt@x", "1"}} << 1;
    // Without a ratio the limit of 100 is not applied either, so 250 goes out as 2.5.
    QTest::newRow("no ratio, no clamp") << "ContinuousMove" << false << 250.f << 0.f << 0.f << -1 << -1 << "" << "" << 1.0
                                        << "ContinuousMove" << Values{{"Velocity/PanTilt@x", "2.5"}} << 1;
    // The node's pan maximum of 0.5 brings a pan of 100 down to 0.5, while the tilt of 50 is still
    // sent as 0.5. The limit therefore acts on pan alone.
    QTest::newRow("pan limit of the node") << "ContinuousMove" << false << 100.f << 50.f << 0.f << -1 << -1 << "" << ""
                                           << 0.5 << "ContinuousMove"
                                           << Values{{"Velocity/PanTilt@x", "0.5"}, {"Velocity/PanTilt@y", "0.5"}} << 1;
    // Zoom has its own ratio: 40 * 0.5 = 20, sent as 0.2.
    QTest::newRow("zoom only, zoom ratio") << "ContinuousMove" << true << 0.f << 0.f << 40.f << -1 << -1 << "" << "0.5"
                                           << 1.0 << "ContinuousMove" << Values{{"Velocity/Zoom@x", "0.2"}} << 1;
    // Unlike the plain continuous move rows, a joystick move carries pan, tilt and zoom in one
    // request. The node's pan limit holds here too.
    QTest::newRow("joystick, three axes") << "Joystick_ContinuousMove" << false << 100.f << 50.f << -100.f << -1 << -1 << ""
                                          << "" << 0.5 << "ContinuousMove"
                                          << Values{{"Velocity/PanTilt@x", "0.5"}, {"Velocity/PanTilt@y", "0.5"},
                                                    {"Velocity/Zoom@x", "-1"}}
                                          << 1;
    QTest::newRow("relative move") << "RelativeMove" << false << 10.f << -10.f << 0.f << -1 << -1 << "" << "" << 1.0
                                   << "RelativeMove" << Values{{"Translation/PanTilt@x", "0.1"}, {"Translation/PanTilt@y", "-0.1"},
                                                               {"Translation/PanTilt@space", "<none>"}}
                                   << 1;
    QTest::newRow("relative zoom") << "RelativeMove" << true << 0.f << 0.f << 25.f << -1 << -1 << "" << "" << 1.0
                                   << "RelativeMove" << Values{{"Translation/Zoom@x", "0.25"}} << 1;
    // Absolute positions are taken as they are instead of as percentages. The ratio of 2 still
    // multiplies pan and tilt, 0.5 * 2 = 1, but leaves the zoom at 0.25.
    QTest::newRow("absolute move, not divided") << "AbsoluteMove" << false << 0.5f << -0.5f << 0.25f << -1 << -1 << "2" << ""
                                                << 1.0 << "AbsoluteMove"
                                                << Values{{"Position/PanTilt@x", "1"}, {"Position/PanTilt@y", "-1"},
                                                          {"Position/Zoom@x", "0.25"}}
                                                << 1;
    QTest::newRow("stop") << "STOP_PanTilt_ContinuousMove" << false << 0.f << 0.f << 0.f << -1 << -1 << "" << "" << 1.0
                          << "Stop" << Values{{"PanTilt", "true"}, {"Zoom", "true"}} << 1;
    // Stops the zoom without interrupting a pan or tilt under way, whereas the row above stops
    // both.
    QTest::newRow("zoomstop stops the zoom") << "zoomstop" << false << 0.f << 0.f << 0.f << 1920 << 1080 << "" << "" << 1.0
                                             << "Stop" << Values{{"PanTilt", "false"}, {"Zoom", "true"}} << 1;
    QTest::newRow("zoomtele zooms in") << "zoomtele" << false << 0.f << 0.f << 0.f << 1920 << 1080 << "" << "" << 1.0
                                       << "ContinuousMove" << Values{{"Velocity/Zoom@x", "1"}} << 1;
    QTest::newRow("zoomtelemax zooms in") << "zoomtelemax" << false << 0.f << 0.f << 0.f << 1920 << 1080 << "" << "" << 1.0
                                          << "ContinuousMove" << Values{{"Velocity/Zoom@x", "1"}} << 1;
    // Neither the z of 33 nor the zoom ratio of 0.1 has an effect: this type uses the full speed
    // of -1.
    QTest::newRow("zoomwide zooms out at full speed") << "zoomwide" << false << 0.f << 0.f << 33.f << 1920 << 1080 << "" << "0.1"
                                                      << 1.0 << "ContinuousMove" << Values{{"Velocity/Zoom@x", "-1"}} << 1;
    QTest::newRow("right click zooms out") << "right_clic" << false << 10.f << 10.f << 0.f << 1920 << 1080 << "" << "" << 1.0
                                           << "ContinuousMove" << Values{{"Velocity/Zoom@x", "-1"}} << 1;
    // A move with no speed is still sent, but its second completion carries 2 instead of 1, so
    // listeners can tell it from a real move.
    QTest::newRow("all speeds 0 ends with 2") << "ContinuousMove" << false << 0.f << 0.f << 0.f << -1 << -1 << "1" << ""
                                              << 1.0 << "ContinuousMove"
                                              << Values{{"Velocity/PanTilt@x", "0"}, {"Velocity/PanTilt@y", "0"}} << 2;
    // The offset from the picture's centre is divided by half its size: (960 - 960) / 960 = 0 and
    // (540 - 270) / 540 = 0.5. Pixel rows count downwards while tilt counts upwards, so a click
    // above the centre gives a positive tilt.
    QTest::newRow("click centres the field of view")
        << "clic" << false << 960.f << 270.f << 0.f << 1920 << 1080 << "" << "" << 1.0 << "RelativeMove"
        << Values{{"Translation/PanTilt@x", "0.0000"}, {"Translation/PanTilt@y", "0.5000"}, {"Translation/PanTilt@space", fov}}
        << 1;
    // Points outside the picture are limited to its edge: (-50 - 960) / 960 is about -1.05 and
    // (540 - 2000) / 540 about -2.7, and both become -1.
    QTest::newRow("click in a corner clamped") << "clic" << false << -50.f << 2000.f << 0.f << 1920 << 1080 << "" << "" << 1.0
                                               << "RelativeMove"
                                               << Values{{"Translation/PanTilt@x", "-1.0000"}, {"Translation/PanTilt@y", "-1.0000"}}
                                               << 1;
    // An unknown type still returns 1, although nothing is sent; the log line is the only trace of
    // it.
    QTest::newRow("unknown type: nothing") << "dance" << false << 1.f << 1.f << 1.f << -1 << -1 << "" << "" << 1.0 << ""
                                           << Values() << 1;
    // A width of 0 would leave nothing to divide the offset by, so the area is refused with -1 and
    // a status row before any request.
    QTest::newRow("area without picture size") << "area" << false << 10.f << 10.f << 200.f << 0 << 1080 << "" << "" << 1.0
                                               << "" << Values() << -1;
}

void tst_OnvifCommands::moves()
{
    QFETCH(QString, type);
    QFETCH(bool, zoom_only);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, ratio);
    QFETCH(QString, zoom_ratio);
    QFETCH(double, pan_max);
    QFETCH(QString, operation);
    QFETCH(Values, values);
    QFETCH(int, code);

    Camera camera = media1_camera();
    camera.pan_max = pan_max;
    OnvifRig rig(camera);
    OnvifRig::Driver settings;
    settings.speed_ratio = ratio;
    settings.zoom_ratio = zoom_ratio;
    Onvif* driver = rig.make(settings);
    QVERIFY(rig.wait_ready());
    // The start-up requests are already recorded at this point. Both counts serve as offsets, so
    // the checks below do not depend on how many there were.
    const int calls = rig.camera.calls().size();
    const int finished = rig.finished->size();
    LogCapture log;

    const int result = driver->do_PTZ(type, zoom_only, x, y, z, width, height, 2, -1, -1);
    // Rows without an operation end inside this branch. Waiting for a completion would only run
    // into the timeout, as no request was started.
    if (operation.isEmpty()) {
        QCOMPARE(result, code);
        QVERIFY(driver->is_request_finished());  // nothing went out
        // The two rows that send nothing report it differently: the bad area through the status
        // signal, the unknown type through the log alone.
        if (code == -1)
            QCOMPARE(rig.status->last(), (QVariantList{-2, "Area_RelativeMoveFov", "Invalid area parameters", "ONVIF"}));
        else
            QVERIFY(log.contains_line("[WARN] ONVIF :: do_PTZ :: unknown type " + type));
        return;
    }
    // The return value only says that the request was accepted. The row's code, such as 2 for zero
    // speeds, arrives later with the second completion.
    QCOMPARE(result, 1);
    // One move ends with two completions, so waiting for a single one would read the list before
    // the driver's code is in it.
    QVERIFY(rig.wait_finished(finished + 2));
    QCOMPARE(rig.finished->at(finished).value(0).toInt(), 1);  // the job's status, then the driver's code
    QCOMPARE(rig.finished->at(finished + 1).value(0).toInt(), code);
    const QList<Call> sent = rig.camera.calls().mid(calls);
    // Exactly one request may go out; this also catches a command that is sent twice or followed
    // by an unwanted stop.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().operation, operation);
    QCOMPARE(sent.first().service, QStringLiteral("ptz_service"));
    QCOMPARE(sent.first().values.value("ProfileToken"), QStringLiteral("Profile_1"));
    QVERIFY2(mismatch(sent.first(), values).isEmpty(), qPrintable(mismatch(sent.first(), values)));
    QCOMPARE(rig.camera.problems(), QStringList());
    // The figures in the log line belong to the centre click, so the corner click, which has the
    // same type, is left out.
    if (type == "clic" && x == 960.f)
        QVERIFY(log.contains_line("[INFO] ONVIF :: clic :: centrage relatif (champ de vision) :: 0.0000 / 0.5000"));

    // The next reply is an ordinary one again.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1), 1);
    // Two completions from the row's move and two from this one. The last must be 1 even after the
    // row that ended with 2, so that special code may not stick to the driver.
    QVERIFY(rig.wait_finished(finished + 4));
    QCOMPARE(rig.finished->last().value(0).toInt(), 1);
}

void tst_OnvifCommands::move_refused_by_the_camera()
{
    OnvifRig rig(media1_camera());
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    // The reply is a SOAP fault, so the transfer itself works and the failure has to be found in
    // the body. The driver turns it into a completion of -1, a status row and a log line with the
    // fault's code, reason and detail.
    rig.camera.set_reply("ContinuousMove", FakeOnvifCamera::soap12_fault("env:Sender", "ter:InvalidArgVal", "Out of range"));
    const int finished = rig.finished->size();
    LogCapture log;
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1), 1);
    QVERIFY(rig.wait_finished(finished + 2));
    QCOMPARE(rig.finished->last().value(0).toInt(), -1);
    QCOMPARE(rig.status->last(), (QVariantList{-2, "PTZ:PanTilt_ContinuousMove", "PTZ command failed", "ONVIF"}));
    QVERIFY(log.contains_line("[ERROR] ONVIF :: PTZ fault message [env:Sender] Out of range (Detail: env:Sender -> ter:InvalidArgVal)"));

    // A move whose transfer fails is no success either.
    rig.camera.stop();
    // The call is still accepted with 1, since the failure only shows once the connection is
    // tried. Here both completions are -1.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1), 1);
    QVERIFY(rig.wait_finished(finished + 4));
    QCOMPARE(rig.finished->at(finished + 2).value(0).toInt(), -1);
    QCOMPARE(rig.finished->at(finished + 3).value(0).toInt(), -1);
    QCOMPARE(rig.status->last().value(0).toInt(), -2);  // the transport's own report
}

void tst_OnvifCommands::false_click_after_a_refused_centring_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("pan");
    QTest::addColumn<QString>("tilt");

    // In these rows the tilt in percent is half the offset's share of the half height: 270 of 540
    // is 50 percent, giving 25 and so 0.25; 60 of 500 is 12 percent, giving 6 and so 0.06. Pan
    // does not follow this simple rule.
    QTest::newRow("above the centre: tilt up") << 960.f << 270.f << 1920 << 1080 << "0" << "0.25";
    // Too close to the centre to be worth moving, so both speeds are 0. The test still expects the
    // move and the stop to be sent.
    QTest::newRow("3 pixels right: nothing") << 503.f << 500.f << 1000 << 1000 << "0" << "0";
    // A small pan that is not ignored is lifted to at least 1 percent, sent as 0.01.
    QTest::newRow("30 pixels right: raised to 1") << 530.f << 500.f << 1000 << 1000 << "0.01" << "0";
    QTest::newRow("left and below") << 470.f << 560.f << 1000 << 1000 << "-0.01" << "-0.06";
    QTest::newRow("far right") << 1000.f << 0.f << 1000 << 800 << "0.63" << "0.5";
}

void tst_OnvifCommands::false_click_after_a_refused_centring()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, pan);
    QFETCH(QString, tilt);

    Camera camera = media1_camera();
    // Makes the camera refuse the relative move in the field of view space, which is what sends
    // the driver to its fallback.
    camera.fov = false;
    OnvifRig rig(camera);
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    const int calls = rig.camera.calls().size();
    LogCapture log;
    QCOMPARE(driver->do_PTZ("clic", false, x, y, 0, width, height, 1, -1, -1), 1);
    // One click leads to three requests without further calls from the test: the driver reacts to
    // the refusal with a continuous move and then stops it by itself.
    QVERIFY(rig.camera.wait_for_calls(calls + 3));  // refused centring, move, stop
    const QList<Call> sent = rig.camera.calls().mid(calls);
    QCOMPARE(sent.at(0).operation, QStringLiteral("RelativeMove"));
    QVERIFY(log.any_contains("[WARN] ONVIF :: centrage relatif refuse par la camera :: retour au faux clic :: "));
    QCOMPARE(sent.at(1).operation, QStringLiteral("ContinuousMove"));
    QVERIFY2(mismatch(sent.at(1), {{"Velocity/PanTilt@x", pan}, {"Velocity/PanTilt@y", tilt}}).isEmpty(),
             qPrintable(mismatch(sent.at(1), {{"Velocity/PanTilt@x", pan}, {"Velocity/PanTilt@y", tilt}})));
    QCOMPARE(sent.at(2).operation, QStringLiteral("Stop"));
    QCOMPARE(sent.at(2).values.value("PanTilt"), QStringLiteral("true"));

    // Refused once, refused for good: the next click moves at once.
    QTRY_VERIFY(driver->is_request_finished());
    QCOMPARE(driver->do_PTZ("clic", false, x, y, 0, width, height, 1, -1, -1), 1);
    // Three requests from the first click plus two from this one, so the refused centring is not
    // tried again. The driver remembers the refusal, which is why the same rig has to be used for
    // both clicks.
    QVERIFY(rig.camera.wait_for_calls(calls + 5));
    QCOMPARE(rig.camera.calls().at(calls + 3).operation, QStringLiteral("ContinuousMove"));
    QCOMPARE(rig.camera.calls().at(calls + 4).operation, QStringLiteral("Stop"));
    QCOMPARE(rig.camera.problems(), QStringList());
}

void tst_OnvifCommands::area_zoom_data()
{
    // A QVariant, so that a missing position can be told from a position of 0, the wide end.
    QTest::addColumn<QVariant>("zoom_position");  // invalid: the status has no Zoom
    QTest::addColumn<float>("factor");            // z argument
    QTest::addColumn<double>("relative_zoom_max");
    QTest::addColumn<QString>("zoom");            // relative zoom sent
    QTest::addColumn<bool>("unknown");

    // The factor is a percentage, so 200 asks for a picture twice as large.
    QTest::newRow("factor 2 from the wide end") << QVariant(0.0) << 200.f << 1.0 << "0.0186" << false;
    // A factor this small sends a zoom of 0.0000: the Zoom element is still present, but only the
    // centring has an effect.
    QTest::newRow("factor 1.2 only centres") << QVariant(0.0) << 120.f << 1.0 << "0.0000" << false;
    // From 0.5 the remaining travel is 0.5, so the zoom sent brings the lens to the end at 1.
    QTest::newRow("factor 3 from mid zoom reaches the end") << QVariant(0.5) << 300.f << 1.0 << "0.5000" << false;
    // The same zoom as in the first row, multiplied by the camera's relative range: 0.0186 * 2 =
    // 0.0372.
    QTest::newRow("scaled by the relative zoom range") << QVariant(0.0) << 200.f << 2.0 << "0.0372" << false;
    QTest::newRow("no Zoom in the status: from the wide end") << QVariant() << 200.f << 1.0 << "0.0186" << true;
}

void tst_OnvifCommands::area_zoom()
{
    QFETCH(QVariant, zoom_position);
    QFETCH(float, factor);
    QFETCH(double, relative_zoom_max);
    QFETCH(QString, zoom);
    QFETCH(bool, unknown);

    Camera camera = media1_camera();
    camera.relative_zoom_max = relative_zoom_max;
    // With nullopt the fake camera's status has no Zoom at all, so the driver has to fall back on
    // an assumed position.
    camera.zoom_position = zoom_position.isValid() ? std::optional<double>(zoom_position.toDouble()) : std::nullopt;
    OnvifRig rig(camera);
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    const int calls = rig.camera.calls().size();
    const int finished = rig.finished->size();
    LogCapture log;
    QCOMPARE(driver->do_PTZ("area", false, 1440, 270, factor, 1920, 1080, 1, 200, 100), 1);
    // The zoom depends on the current position, so the driver has to ask for the status before it
    // can send the move.
    QVERIFY(rig.camera.wait_for_calls(calls + 2));
    const QList<Call> sent = rig.camera.calls().mid(calls);
    QCOMPARE(sent.at(0).operation, QStringLiteral("GetStatus"));
    QCOMPARE(sent.at(1).operation, QStringLiteral("RelativeMove"));
    // The area's centre gives (1440 - 960) / 960 = 0.5 and (540 - 270) / 540 = 0.5 in every row.
    // Pan and tilt use the field of view space but zoom the generic one, and both travel in the
    // same request.
    const Values expected{{"Translation/PanTilt@x", "0.5000"},
                          {"Translation/PanTilt@y", "0.5000"},
                          {"Translation/PanTilt@space", "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov"},
                          {"Translation/Zoom@x", zoom},
                          {"Translation/Zoom@space", "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace"}};
    QVERIFY2(mismatch(sent.at(1), expected).isEmpty(), qPrintable(mismatch(sent.at(1), expected)));
    // Comparing instead of verifying covers both directions: the warning has to be absent whenever
    // the camera did report a position.
    QCOMPARE(log.any_contains("[WARN] ONVIF :: area :: position de zoom inconnue, calcul depuis le grand angle"), unknown);
    QVERIFY(log.any_contains(":: zoom relatif " + zoom));
    // The status step ends without a completion; the move's reply ends with 1.
    QVERIFY(rig.wait_finished(finished + 3));
    QCOMPARE(rig.finished->at(finished).value(0).toInt(), 1);
    QCOMPARE(rig.finished->at(finished + 1).value(0).toInt(), 1);
    QCOMPARE(rig.finished->at(finished + 2).value(0).toInt(), 1);
    QTRY_VERIFY(driver->is_request_finished());
    // Checked again once the driver is idle, to catch a completion that arrives late.
    QCOMPARE(rig.finished->size(), finished + 3);
}

// ---------------------------------------------------------------- presets

void tst_OnvifCommands::presets()
{
    OnvifRig rig;
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    QVERIFY(driver->supportsPresets());
    // Reads the most recent listing as "token=name". An exclamation mark is added when extra is
    // filled, so the plain texts expected below also require it to be empty.
    const auto listed = [&rig] {
        QStringList names;
        for (const NativePTZInterface::PresetInfo& p : rig.listed->last().value(0).value<QVector<NativePTZInterface::PresetInfo>>())
            names << p.token + "=" + p.name + (p.extra.isEmpty() ? "" : "!");
        return names;
    };

    // With no profile given the driver uses its own, as the profile in the signal and in the
    // request confirm.
    QCOMPARE(driver->do_Preset("ListPresets", QString(), QString()), 1);
    // QSignalSpy::wait() needs an emission after it has started, so this relies on the listing
    // arriving through the event loop and not during do_Preset().
    QVERIFY(rig.listed->wait(20000));
    QCOMPARE(listed(), (QStringList{"1=Gate", "3=Door"}));  // "Preset 2" is the camera's own name
    QCOMPARE(rig.listed->last().value(1).toString(), QStringLiteral("Profile_1"));
    QCOMPARE(rig.camera.calls().last().values.value("ProfileToken"), QStringLiteral("Profile_1"));

    QCOMPARE(driver->do_Preset("GotoPreset", "3", QString()), 1);
    QCOMPARE(rig.wait_status("Preset:GotoPreset"), (QVariantList{1, "Preset:GotoPreset", "", "ONVIF"}));
    QCOMPARE(rig.camera.calls().last().values.value("PresetToken"), QStringLiteral("3"));
    // An unknown token is not caught by the driver: the call returns 1 and the camera's fault
    // arrives later as a status of -1 with its text.
    QCOMPARE(driver->do_Preset("GotoPreset", "42", QString()), 1);
    QCOMPARE(rig.wait_status("Preset:GotoPreset"),
             (QVariantList{-1, "Preset:GotoPreset",
                           "[env:Sender] The requested preset token does not exist (Detail: env:Sender -> ter:InvalidArgVal -> ter:NoToken)",
                           "ONVIF"}));

    // The name already contains "&amp;" as plain text. It has to become "&amp;amp;" in the
    // request, or the camera would read back a bare "&".
    const QString name = "Quai \"A&B\" &amp; <1>";
    // The second argument is a name here, while GotoPreset and RemovePreset take a token in the
    // same place.
    QCOMPARE(driver->do_Preset("SetPreset", name, QString()), 1);
    QCOMPARE(rig.wait_status("Preset:SetPreset").value(0).toInt(), 1);
    const Call set = rig.camera.calls().last();
    QCOMPARE(set.values.value("PresetName"), name);  // escaped once, read back as written
    QVERIFY(set.body.contains("Quai &quot;A&amp;B&quot; &amp;amp; &lt;1&gt;"));

    QCOMPARE(driver->do_Preset("RemovePreset", "1", QString()), 1);
    QCOMPARE(rig.wait_status("Preset:RemovePreset").value(0).toInt(), 1);
    QCOMPARE(driver->do_Preset("ListPresets", QString(), "Profile_1"), 1);
    QVERIFY(rig.listed->wait(20000));
    QCOMPARE(listed(), (QStringList{"3=Door", "100=" + name}));  // the removed one is gone
    QCOMPARE(rig.camera.problems(), QStringList());
}

void tst_OnvifCommands::preset_arguments_refused_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("log");

    // Blanks alone count as missing, just like an empty text.
    QTest::newRow("blank goto") << "GotoPreset" << "   " << "[ERROR] ONVIF :: do_Preset missing preset token/name for action=GotoPreset";
    QTest::newRow("empty set") << "SetPreset" << "" << "[ERROR] ONVIF :: do_Preset missing preset token/name for action=SetPreset";
    // Action names are compared with their case, so this one is unknown although its argument
    // would do.
    QTest::newRow("unknown action") << "gotopreset" << "1" << "[WARN] ONVIF :: do_Preset unknown action=gotopreset";
}

void tst_OnvifCommands::preset_arguments_refused()
{
    QFETCH(QString, action);
    QFETCH(QString, preset);
    QFETCH(QString, log);

    OnvifRig rig;
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    LogCapture capture;
    QCOMPARE(driver->do_Preset(action, preset, QString()), -1);
    QVERIFY(capture.contains_line(log));
    QVERIFY(driver->is_request_finished());
    // Blanks around a token are kept.
    QCOMPARE(driver->do_Preset("GotoPreset", " 3 ", QString()), 1);
    QCOMPARE(rig.wait_status("Preset:GotoPreset").value(0).toInt(), -1);
    QCOMPARE(rig.camera.calls().last().values.value("PresetToken"), QStringLiteral(" 3 "));
}

void tst_OnvifCommands::preset_kept_until_ready()
{
    Camera no_ptz;
    no_ptz.ptz = false;
    OnvifRig media2_without_ptz(no_ptz);
    Onvif* driver = media2_without_ptz.make();
    // Accepted with 1 before the driver knows what the device offers. A missing PTZ service can
    // thus only be reported later, through the status signal.
    QCOMPARE(driver->do_Preset("ListPresets", QString(), QString()), 1);
    QVERIFY(media2_without_ptz.wait_ready());
    // Run when ready, and refused there for want of a PTZ service.
    QCOMPARE(media2_without_ptz.status->last(),
             (QVariantList{-2, "ListPresets", "PTZ service not advertised by device", "ONVIF"}));

    OnvifRig rig;
    driver = rig.make();
    // Presets and moves share one place for a command that waits for readiness, so the move issued
    // next discards this one.
    QCOMPARE(driver->do_Preset("GotoPreset", "1", QString()), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 20, 0, 0, -1, -1, 1, -1, -1), 1);  // replaces it
    QVERIFY(rig.wait_ready());
    // Start-up takes five requests with this camera, so the sixth is the held command.
    QVERIFY(rig.camera.wait_for_calls(6));
    // Waiting for idle gives a wrongly kept preset the chance to be sent too, which the comparison
    // below would then reveal.
    QTRY_VERIFY(driver->is_request_finished());
    QCOMPARE(rig.camera.operations().mid(5), QStringList{"ContinuousMove"});
}

// ------------------------------------------------------------------ focus

void tst_OnvifCommands::focus_data()
{
    QTest::addColumn<Camera>("camera");
    QTest::addColumn<QString>("call");       // operation and arguments
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<Values>("values");      // of the last call
    QTest::addColumn<QString>("status");     // command of the final status, empty: none
    QTest::addColumn<int>("code");

    const Camera c;
    Camera no_range = c;
    no_range.move_options = false;
    // Direction 1 is near and gives a negative distance. With this range a full step is 0.1, so
    // 0.5 becomes -0.05. The driver asks for the range before it moves.
    QTest::newRow("step near on a range -3..5") << c << "step 1 0.5" << true << QStringList{"GetMoveOptions", "Move"}
                                                << Values{{"Focus/Relative/Distance", "-0.050000"}} << "Focus:Step:NEAR" << 1;
    // 1.7 is limited to a full step of 1, which is 0.02 when the camera gives no range. The move
    // is sent all the same.
    QTest::newRow("step clamped, range unknown") << no_range << "step 2 1.7" << true << QStringList{"GetMoveOptions", "Move"}
                                                 << Values{{"Focus/Relative/Distance", "0.020000"}} << "Focus:Step:FAR" << 1;
    // For refused calls the empty status and the code 0 only fill the columns; focus() returns
    // before it reads them.
    QTest::newRow("step of 0 refused") << c << "step 1 0" << false << QStringList() << Values() << "" << 0;
    QTest::newRow("negative step refused") << c << "step 1 -2" << false << QStringList() << Values() << "" << 0;
    QTest::newRow("step without direction refused") << c << "step 0 0.5" << false << QStringList() << Values() << "" << 0;
    // Far is 3 here but 2 in the step row above; both give a positive value.
    QTest::newRow("continuous far") << c << "continuous 3 0.5" << true << QStringList{"Move"}
                                    << Values{{"Focus/Continuous/Speed", "0.500"}} << "Focus:Continuous:FAR" << 1;
    // The speed is limited to 1 before the direction's sign is applied: 4 becomes 1, sent as
    // -1.000.
    QTest::newRow("continuous near at full speed") << c << "continuous 1 4" << true << QStringList{"Move"}
                                                   << Values{{"Focus/Continuous/Speed", "-1.000"}} << "Focus:Continuous:NEAR" << 1;
    QTest::newRow("continuous without direction refused") << c << "continuous 0 0.5" << false << QStringList() << Values()
                                                          << "" << 0;
    QTest::newRow("manual mode") << c << "mode 2" << true << QStringList{"SetImagingSettings"}
                                 << Values{{"ImagingSettings/Focus/AutoFocusMode", "MANUAL"}, {"ForcePersistence", "true"}}
                                 << "Focus:SetMode:MANUAL" << 1;
    QTest::newRow("unspecified mode refused") << c << "mode 0" << false << QStringList() << Values() << "" << 0;
    // There is no request of its own for one push: it sets automatic mode and is reported under
    // that command's name.
    QTest::newRow("one push is automatic mode") << c << "onepush" << true << QStringList{"SetImagingSettings"}
                                                << Values{{"ImagingSettings/Focus/AutoFocusMode", "AUTO"}}
                                                << "Focus:SetMode:AUTO" << 1;
    QTest::newRow("stop") << c << "stop" << true << QStringList{"Stop"} << Values{{"Focus", "true"}} << "Focus:Stop" << 1;
    QTest::newRow("status") << c << "status" << true << QStringList{"GetImagingSettings"} << Values() << "Focus:GetStatus" << 1;
    Camera blind = c;
    blind.imaging = false;
    // The request goes out even though the driver reports no focus support, and it ends with -2.
    QTest::newRow("no imaging service: its page") << blind << "stop" << true << QStringList{"Stop"} << Values() << "Focus:Stop"
                                                  << -2;
    Camera wrong_source = c;
    wrong_source.video_source = "MediaProfile_1";
    // A source token that resembles a profile token causes a warning only; it is sent unchanged.
    QTest::newRow("profile-like source still sent") << wrong_source << "mode 1" << true << QStringList{"SetImagingSettings"}
                                                    << Values{{"VideoSourceToken", "MediaProfile_1"}}
                                                    << "Focus:SetMode:AUTO" << 1;
}

void tst_OnvifCommands::focus()
{
    QFETCH(Camera, camera);
    QFETCH(QString, call);
    QFETCH(bool, result);
    QFETCH(QStringList, operations);
    QFETCH(Values, values);
    QFETCH(QString, status);
    QFETCH(int, code);

    OnvifRig rig(camera);
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    // Only a statement of support: the calls below are made whatever it says.
    QCOMPARE(driver->supportsFocus(), camera.imaging);
    const int calls = rig.camera.calls().size();
    LogCapture log;
    const QStringList words = call.split(' ');
    // value() gives an empty text when a word is missing, which converts to 0, so calls without
    // arguments such as "stop" need no special case.
    const int a = words.value(1).toInt();
    const float b = words.value(2).toFloat();
    bool sent = false;
    if (words[0] == "step")
        sent = driver->focusStep(a, b);
    else if (words[0] == "continuous")
        sent = driver->focusContinuous(a, b);
    else if (words[0] == "mode")
        sent = driver->setFocusMode(a);
    else if (words[0] == "onepush")
        sent = driver->focusOnePush();
    else if (words[0] == "stop")
        sent = driver->focusStop();
    else if (words[0] == "status")
        sent = driver->getFocusStatus();
    QCOMPARE(sent, result);
    // A refusal is known from the return value at once, with nothing sent and no status to wait
    // for.
    if (!result) {
        QVERIFY(driver->is_request_finished());
        return;
    }
    const QVariantList row = rig.wait_status(status);
    QCOMPARE(row.value(0).toInt(), code);
    // The whole sequence has to match, so a query for the move options before anything but a step
    // would fail here.
    QCOMPARE(rig.camera.operations().mid(calls), operations);
    const Call last = rig.camera.calls().last();
    QCOMPARE(last.service, QStringLiteral("imaging_service"));
    QVERIFY2(mismatch(last, values).isEmpty(), qPrintable(mismatch(last, values)));
    if (camera.video_source.startsWith("MediaProfile"))
        QVERIFY(log.any_contains("looks like a profile token; expected a SourceToken like '000'"));
    // Without the imaging service the fake camera has nothing to answer the request with, so its
    // list of problems is not held against the driver.
    if (camera.imaging)
        QCOMPARE(rig.camera.problems(), QStringList());
}

void tst_OnvifCommands::focus_kept_until_ready()
{
    OnvifRig rig;
    Onvif* driver = rig.make();
    // The driver is not ready yet, so this is only stored; the next call takes its place.
    QVERIFY(driver->focusStep(1, 0.5f));
    QVERIFY(driver->focusStep(2, 0.25f));  // the latest wins
    QVERIFY(rig.wait_ready());
    QCOMPARE(rig.wait_status("Focus:Step:FAR").value(0).toInt(), 1);
    // The replaced step leaves no trace: one query and one move follow the five start-up requests.
    // The distance is 0.25 of the full step of 0.1, hence 0.025000.
    QCOMPARE(rig.camera.operations().mid(5), (QStringList{"GetMoveOptions", "Move"}));
    QCOMPARE(rig.camera.calls().last().values.value("Focus/Relative/Distance"), QStringLiteral("0.025000"));
    QVERIFY(driver->focus_distance_known());

    // A held step does not let the query be replaced: the move options are asked once, first.
    OnvifRig busy;
    Onvif* second = busy.make();
    QVERIFY(busy.wait_ready());
    QCOMPARE(second->do_PTZ("ContinuousMove", false, 20, 0, 0, -1, -1, 1, -1, -1), 1);  // in flight
    // The step needs the move options first, so two things are pending: the query in the queue and
    // the step held until its answer.
    QVERIFY(second->focusStep(1, 1.0f));   // the query waits behind the move
    QVERIFY(second->focusStop());          // would replace a waiting query
    QCOMPARE(busy.wait_status("Focus:Stop").value(0).toInt(), 1);
    // The stop replaces the held step, so no focus Move is sent, but the query ahead of it still
    // runs.
    QCOMPARE(busy.camera.operations().mid(5), (QStringList{"ContinuousMove", "GetMoveOptions", "Stop"}));
}

// ------------------------------------------------------------------ tokens

void tst_OnvifCommands::tokens_with_markup_characters()
{
    // Each token holds characters that have a meaning in XML. The driver has to decode them when
    // it reads the start-up replies and encode them again in its requests; the older media service
    // is used so that the node token is sent as well.
    Camera camera = media1_camera();
    camera.profile_token = "P&<\"1'";
    camera.node_token = "N&<\"1";
    camera.video_source = "V&<\">1";
    camera.presets = {{"7&<\"x", "Quai"}};
    OnvifRig rig(camera);
    Onvif* driver = rig.make();
    QVERIFY(rig.wait_ready());
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 20, 0, 0, -1, -1, 1, -1, -1), 1);
    // The size is read after the move was started, so this relies on both completions arriving
    // later through the event loop.
    QVERIFY(rig.wait_finished(rig.finished->size() + 2));
    QCOMPARE(driver->do_Preset("ListPresets", QString(), QString()), 1);
    QVERIFY(rig.listed->wait(20000));
    const auto presets = rig.listed->last().value(0).value<QVector<NativePTZInterface::PresetInfo>>();
    QCOMPARE(presets.size(), 1);
    // Uses the token as the driver delivered it, so the value goes the full way from the reply to
    // the caller and back into a request.
    QCOMPARE(driver->do_Preset("GotoPreset", presets.first().token, QString()), 1);
    QCOMPARE(rig.wait_status("Preset:GotoPreset").value(0).toInt(), 1);
    QVERIFY(driver->focusStop());
    QCOMPARE(rig.wait_status("Focus:Stop").value(0).toInt(), 1);

    QCOMPARE(rig.camera.problems(), QStringList());
    const QList<Call> calls = rig.camera.calls();
    // Six start-up requests with this camera, then the move, the preset list, the preset call and
    // the focus stop. This count is what makes index 8 below the GotoPreset.
    QCOMPARE(calls.size(), 10);
    for (const Call& call : calls.mid(3)) {  // from GetNode on, every request names a token
        // Takes the profile token if there is one, then the node's, then the video source's. A
        // request with none of them gives an empty text and fails the check.
        const QString token = call.values.value("ProfileToken", call.values.value("NodeToken", call.values.value("VideoSourceToken")));
        QVERIFY2(token == camera.profile_token || token == camera.node_token || token == camera.video_source,
                 qPrintable(call.operation + " " + token));
    }
    QCOMPARE(calls.at(8).values.value("PresetToken"), QStringLiteral("7&<\"x"));
}

// Provides main() with an application object, whose event loop the signals and network replies
// need. The include after it is required because the Q_OBJECT class is defined in this source
// file, and it has to follow the class.
QTEST_MAIN(tst_OnvifCommands)
#include "tst_OnvifCommands.moc"
