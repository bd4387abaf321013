/*
 * Commands given to a HikPtz driver are checked by the path and the XML body that a fake ISAPI
 * camera records. Speeds go to the "continuous" path, while clicks and areas go to "position3D";
 * small helpers build the expected bodies, which are compared byte for byte. The other tests cover
 * commands made while a request is pending, where a move is lost and a stop is retried, and the
 * reporting of failed logins and missing channels.
 */
#include "ptz/HikPtz.h"
#include "ptz/CameraLogins.h"
#include "support/FakeHikCamera.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// A null password stands for the camera's own one, and a camera without login gets an empty user
// name. The driver is set up for channel "1"; rows that need another one pass it to do_PTZ.
std::unique_ptr<HikPtz> driver_for(FakeCamera& camera, const QString& ratio = QString(),
                                   const QString& zoom_ratio = QString(), const QString& password = QString())
{
    const QString user = camera.options().auth == FakeCamera::Auth::None ? QString() : camera.options().user;
    return std::make_unique<HikPtz>(camera.protocol(), camera.host(), camera.port_text(), user,
                                    password.isNull() ? camera.options().password : password, ratio, zoom_ratio,
                                    "1", true, false);
}

// All three axes are present even when they are 0, so that a move also ends a motion still running
// on another axis.
QByteArray move(int pan, int tilt, int zoom)
{
    return "<PTZData><pan>" + QByteArray::number(pan) + "</pan><tilt>" + QByteArray::number(tilt) + "</tilt><zoom>"
        + QByteArray::number(zoom) + "</zoom></PTZData>";
}

// The lens words send a body with zoom alone, without pan and tilt.
QByteArray zoom(int value)
{
    return "<PTZData><zoom>" + QByteArray::number(value) + "</zoom></PTZData>";
}

// The start point comes first, then the end point. Values lie in 0..255, and y counts from the
// bottom of the picture.
QByteArray position(int sx, int sy, int ex, int ey)
{
    return "<Position3D><StartPoint><positionX>" + QByteArray::number(sx) + "</positionX><positionY>"
        + QByteArray::number(sy) + "</positionY></StartPoint><EndPoint><positionX>" + QByteArray::number(ex)
        + "</positionX><positionY>" + QByteArray::number(ey) + "</positionY></EndPoint></Position3D>";
}

} // namespace

class tst_HikPtz : public QObject
{
    Q_OBJECT
private slots:
    // A camera's port may come again in a later row: what an earlier one asked for is forgotten.
    void init() { CameraLogins::forget_for_tests(); }
    void commands_data();
    void commands();
    void refused_while_busy_and_stop_retried();
    void camera_answers_data();
    void camera_answers();
};

void tst_HikPtz::commands_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("area_width");
    QTest::addColumn<int>("area_height");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("zoom_ratio");
    QTest::addColumn<QString>("path");  // empty: nothing is sent
    QTest::addColumn<QByteArray>("body");

    const QString c1 = "/ISAPI/PTZCtrl/channels/1/continuous";
    const QString p1 = "/ISAPI/PTZCtrl/channels/1/position3D";
    // The speeds are fractions here and the ratio scales them: 0.5 * 100 = 50 and -0.25 * 100 =
    // -25.
    QTest::newRow("move scaled by the speed ratio") << "ContinuousMove" << 0.5f << -0.25f << 0.f << -1 << -1 << 1 << -1
                                                    << -1 << "100" << "" << c1 << move(50, -25, 0);
    // An empty ratio leaves the speed as it is, and 150 is then held to 100.
    QTest::newRow("joystick, no ratio: clamped to 100") << "Joystick_ContinuousMove" << 150.f << 0.f << 0.f << -1 << -1
                                                        << 1 << -1 << -1 << "" << "" << c1 << move(100, 0, 0);
    // -33 * 0.5 = -16.5 becomes -16, cut and not rounded. The ratio of 2 for pan and tilt plays no
    // part in the zoom.
    QTest::newRow("zoom speed scaled and cut toward zero") << "ContinuousMove" << 0.f << 0.f << -33.f << -1 << -1 << 1
                                                           << -1 << -1 << "2" << "0.5" << c1 << move(0, 0, -16);
    // Channel 0 goes to channel 1, as a negative one does below.
    QTest::newRow("security stop") << "STOP_PanTilt_ContinuousMove" << 0.f << 0.f << 0.f << -1 << -1 << 0 << -1 << -1
                                   << "1" << "1" << c1 << move(0, 0, 0);
    QTest::newRow("zoomtelemax zooms in") << "zoomtelemax" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                          << "" << c1 << zoom(100);
    QTest::newRow("zoomtele zooms in") << "zoomtele" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << "" << ""
                                       << c1 << zoom(100);
    QTest::newRow("zoomwide zooms out") << "zoomwide" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << "" << ""
                                        << c1 << zoom(-100);
    QTest::newRow("zoomwidemax zooms out") << "zoomwidemax" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                           << "" << c1 << zoom(-100);
    QTest::newRow("zoomstop stops the lens") << "zoomstop" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                             << "" << c1 << zoom(0);
    QTest::newRow("right click zooms out") << "right_clic" << 300.f << 200.f << 0.f << 1920 << 1080 << 1 << -1 << -1
                                           << "" << "" << c1 << zoom(-100);
    // A click is sent as a box one unit wide and high. Pixel (0, 0) gives x = 0 and, with y turned
    // over, 255 - 0 = 255; the end point is one unit to the right and one down.
    QTest::newRow("click at the top left pixel") << "clic" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                                 << "" << p1 << position(0, 255, 1, 254);
    // 1919 * 255 / 1920 is cut to 254 and 1079 * 255 / 1080 also to 254, so the start is (254, 255
    // - 254 = 1). The cut leaves room for the extra unit: the end (255, 0) is still in range.
    QTest::newRow("click at the bottom right pixel") << "clic" << 1919.f << 1079.f << 0.f << 1920 << 1080 << 1 << -1
                                                     << -1 << "" << "" << p1 << position(254, 1, 255, 0);
    // The start is 960 / 1920 * 255 = 127.5, cut to 127, and y = 255 - 127 = 128. The end is 1440
    // / 1920 * 255 = 191.25, cut to 191, and y = 255 - 191 = 64.
    QTest::newRow("area") << "area" << 960.f << 540.f << 0.f << 1920 << 1080 << 1 << 480 << 270 << "" << "" << p1
                          << position(127, 128, 191, 64);
    QTest::newRow("channel 3") << "ContinuousMove" << 10.f << 0.f << 0.f << -1 << -1 << 3 << -1 << -1 << "" << ""
                               << "/ISAPI/PTZCtrl/channels/3/continuous" << move(10, 0, 0);
    QTest::newRow("negative channel: channel 1") << "ContinuousMove" << 0.f << 5.f << 0.f << -1 << -1 << -4 << -1 << -1
                                                 << "" << "" << c1 << move(0, 5, 0);
    // The words are compared with their case, so this one is treated as unknown.
    QTest::newRow("continuousmove in lower case is no move") << "continuousmove" << 10.f << 0.f << 0.f << -1 << -1 << 1
                                                             << -1 << -1 << "" << "" << "" << QByteArray();
    // With a width of 0 the click cannot be scaled to 0..255, so nothing is sent; the log reports
    // it like an unknown word.
    QTest::newRow("click without a picture size") << "clic" << 10.f << 10.f << 0.f << 0 << 1080 << 1 << -1 << -1 << ""
                                                  << "" << "" << QByteArray();
}

void tst_HikPtz::commands()
{
    QFETCH(QString, type);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channel);
    QFETCH(int, area_width);
    QFETCH(int, area_height);
    QFETCH(QString, ratio);
    QFETCH(QString, zoom_ratio);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    FakeHikCamera camera(FakeCamera::Options(), 4);
    QVERIFY(camera.start());
    auto driver = driver_for(camera, ratio, zoom_ratio);
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
    // The capture must exist before do_PTZ, which writes its log lines during the call.
    LogCapture log;
    // The return value is 1 in every row, even where nothing is sent; those rows are told apart by
    // the log and by the driver being idle.
    QCOMPARE(driver->do_PTZ(type, true, x, y, z, width, height, channel, area_width, area_height), 1);
    QVERIFY(log.contains_line("[INFO] HIK PTZ :: do PTZ :: " + type));
    if (path.isEmpty()) {
        QVERIFY(driver->is_request_finished());  // nothing went out
        QVERIFY(log.contains_line("[WARN] HIK PTZ :: do PTZ :: unknown type " + type));
        return;
    }
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(camera.command_count(), 1);
    const RecordedRequest r = camera.commands().first();
    QCOMPARE(r.method, QByteArray("PUT"));
    QCOMPARE(r.path, path);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/xml"));
    QCOMPARE(r.body, body);
}

void tst_HikPtz::refused_while_busy_and_stop_retried()
{
    FakeHikCamera camera(FakeCamera::Options(), 2);
    // The late answer keeps the driver busy during the calls below.
    camera.set_mode(FakeCamera::Mode::Delay, 500);
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    QTimer* stop_timer = driver->findChild<QTimer*>();
    QVERIFY(stop_timer);
    LogCapture log;

    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 40, 0, 0, -1, -1, 2, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 60, 0, 0, -1, -1, 2, -1, -1), -1);  // a move is lost
    QVERIFY(!stop_timer->isActive());
    QVERIFY(log.contains_line("[WARN] HIK PTZ :: do PTZ :: previous request not finished"));
    // Zero speeds make this a stop although the word does not begin with STOP: the call is
    // refused, but the retry timer starts.
    QCOMPARE(driver->do_PTZ("PanTilt_ContinuousMove", false, 0, 0, 0, -1, -1, 2, -1, -1), -1);
    QVERIFY(stop_timer->isActive());
    // The second stop must leave the running timer alone. If each stop started it again, a quick
    // series of stops could keep putting off the retry.
    const int remaining = stop_timer->remainingTime();
    QCOMPARE(driver->do_PTZ("PanTilt_ContinuousMove", false, 0, 0, 0, -1, -1, 2, -1, -1), -1);
    QVERIFY(stop_timer->remainingTime() <= remaining);  // not started again

    // The stop is retried every 150 ms until the camera has answered the move.
    QVERIFY(camera.wait_for_commands(2, 15000));
    QVERIFY(log.contains_line("[INFO] HIK PTZ :: security stop"));
    const QList<RecordedRequest> sent = camera.commands();
    QCOMPARE(sent.at(0).body, move(40, 0, 0));
    // The stop is the second command on record, so the move at 60 never reached the camera.
    QCOMPARE(sent.at(1).body, move(0, 0, 0));
    QCOMPARE(sent.at(1).path, QStringLiteral("/ISAPI/PTZCtrl/channels/2/continuous"));  // the stop's own channel
}

void tst_HikPtz::camera_answers_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("finished");
    QTest::addColumn<QString>("fault");  // empty: no status message

    const int basic = int(FakeCamera::Auth::Basic);
    const int digest = int(FakeCamera::Auth::Digest);
    QTest::newRow("digest") << digest << QString() << 1 << 1 << "";
    QTest::newRow("basic") << basic << QString() << 1 << 1 << "";
    // The finished signal gives -1 for a failure here, while the status message for the same
    // failure carries -2.
    QTest::newRow("wrong password") << digest << "Zx9!pas" << 1 << -1 << "401 Unauthorized";
    // The login is off in this row, so the 404 comes from the channel number alone.
    QTest::newRow("missing channel") << int(FakeCamera::Auth::None) << QString() << 5 << -1 << "404 Not Found";
}

void tst_HikPtz::camera_answers()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(int, channel);
    QFETCH(int, finished);
    QFETCH(QString, fault);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    auto driver = driver_for(camera, "1", "1", password);
    QSignalSpy done(driver.get(), &NativePTZInterface::send_request_finished);
    QSignalSpy status(driver.get(), &NativePTZInterface::status_message);
    // The request is accepted for sending, so do_PTZ returns 1 even in the failing rows; the
    // failure arrives later through the signals.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 30, 0, 0, -1, -1, channel, -1, -1), 1);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.at(0).at(0).toInt(), finished);
    if (fault.isEmpty()) {
        QCOMPARE(status.size(), 0);
        QCOMPARE(camera.command_count(), 1);
    } else {
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.at(0), (QVariantList{-2, "ContinuousMove", fault, "HIK"}));
    }
    // A failed request must also free the driver, or later commands would be refused as busy.
    QVERIFY(driver->is_request_finished());
    QCOMPARE(driver->supportedModes(), QStringLiteral("clic, area, joystick"));
    QCOMPARE(driver->do_Preset("goto", "1", QString()), -1);  // no presets: said so, not faked
}

QTEST_MAIN(tst_HikPtz)
#include "tst_HikPtz.moc"
