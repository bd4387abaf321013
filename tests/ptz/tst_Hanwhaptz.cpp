/*
 * Motion words and speeds are given to a Hanwhaptz driver, and the HTTP queries that reach a fake
 * camera are compared as exact text. A row of commands() follows one command from do_PTZ through
 * the finished signal to the recorded query, then calls security_stop() to see which channel later
 * stops use. Two further tests slow the camera down to check what happens to moves and stops while
 * a request is pending. The last one varies the login and the reply text and checks how the driver
 * reports the result.
 */
#include "ptz/Hanwhaptz.h"
#include "ptz/CameraLogins.h"
#include "support/FakeHanwhaCamera.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Builds a driver pointed at the fake camera. A null password means the camera's own one, so a
// test passes a password just to get it wrong; the user name is left empty when the camera asks
// for no login. The channel text is the fallback for commands that give a negative camera number.
std::unique_ptr<Hanwhaptz> driver_for(FakeCamera& camera, const QString& ratio = QString(),
                                      const QString& zoom_ratio = QString(), const QString& channel = "1",
                                      const QString& password = QString())
{
    const QString user = camera.options().auth == FakeCamera::Auth::None ? QString() : camera.options().user;
    return std::make_unique<Hanwhaptz>(camera.protocol(), camera.host(), camera.port_text(), user,
                                       password.isNull() ? camera.options().password : password, ratio, zoom_ratio,
                                       channel, true, false);
}

// The Channel item is left out because it differs from row to row; the tests append it.
const QString stop_query = "msubmenu=stop&action=control&OperationType=All";

} // namespace

class tst_Hanwhaptz : public QObject
{
    Q_OBJECT
private slots:
    // A camera's port may come again in a later row: what an earlier one asked for is forgotten.
    void init() { CameraLogins::forget_for_tests(); }
    void commands_data();
    void commands();
    void refused_while_busy_and_stop_retried();
    void click_then_stop_data();
    void click_then_stop();
    void camera_answers_data();
    void camera_answers();
};

void tst_Hanwhaptz::commands_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("area_width");
    QTest::addColumn<int>("area_height");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("zoom_ratio");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("query");  // empty: refused, nothing sent
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("channel_after");

    const QString cont = "msubmenu=continuous&action=control&";
    // Pan is 80 * 2 = 160, capped at 100; tilt is -20 * 2 = -40. The zoom speed of 0.2 is too
    // small to give a Zoom item, whereas Pan and Tilt are written even when they are 0.
    QTest::newRow("move: ratio 2 caps at 100, no zoom item")
        << "ContinuousMove" << 80.f << -20.f << 0.2f << -1 << -1 << 1 << -1 << -1 << "2" << "" << "1"
        << cont + "Pan=100&Tilt=-40&NormalizedSpeed=True&Channel=1" << "ContinuousMove" << "1";
    // Camera 2 in the call wins over the channel text "1", and the later security stop must follow
    // it to channel 2.
    QTest::newRow("halves round away from zero")
        << "Joystick_ContinuousMove" << 10.5f << -10.5f << 0.f << -1 << -1 << 2 << -1 << -1 << "" << "" << "1"
        << cont + "Pan=11&Tilt=-11&NormalizedSpeed=True&Channel=2" << "Joystick_ContinuousMove" << "2";
    // The zoom has its own ratio: 100 * 0.5 = 50.
    QTest::newRow("zoom speed ratio")
        << "ContinuousMove" << 0.f << 0.f << 100.f << -1 << -1 << 1 << -1 << -1 << "" << "0.5" << "1"
        << cont + "Pan=0&Tilt=0&Zoom=50&NormalizedSpeed=True&Channel=1" << "ContinuousMove" << "1";
    // Speeds this close to zero must give the stop query, not a continuous move with Pan=0 and
    // Tilt=0.
    QTest::newRow("a tiny move is a stop")
        << "ContinuousMove" << 0.000005f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1 << "" << "" << "1"
        << stop_query + "&Channel=1" << "ContinuousMove" << "1";
    QTest::newRow("security stop of the view")
        << "STOP_PanTilt_ContinuousMove" << 0.f << 0.f << 0.f << -1 << -1 << 3 << -1 << -1 << "" << "" << "1"
        << stop_query + "&Channel=3" << "STOP_PanTilt_ContinuousMove" << "3";
    // The click is 1230 - 960 = 270 pixels right of the centre, and 270 / 1080 gives 25 percent.
    // The pan offset is thus measured against the picture's height; half the width would give 28.
    // The finished signal names the resulting ContinuousMove, not the click.
    QTest::newRow("click right of centre") << "clic" << 1230.f << 540.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                           << "" << "1" << cont + "Pan=25&Tilt=0&NormalizedSpeed=True&Channel=1"
                                           << "ContinuousMove" << "1";
    // Unlike a tiny ContinuousMove, a centred click is sent as a move with zero speeds, and its
    // own stop still follows.
    QTest::newRow("click at the centre still moves") << "clic" << 960.f << 540.f << 0.f << 1920 << 1080 << 1 << -1 << -1
                                                     << "" << "" << "1"
                                                     << cont + "Pan=0&Tilt=0&NormalizedSpeed=True&Channel=1"
                                                     << "ContinuousMove" << "1";
    // Picture rows grow downwards while a positive tilt goes up, so the sign is turned: (540 -
    // 270) / 1080 gives +25.
    QTest::newRow("click above the centre tilts up") << "clic" << 960.f << 270.f << 0.f << 1920 << 1080 << 1 << -1
                                                     << -1 << "" << "" << "1"
                                                     << cont + "Pan=0&Tilt=25&NormalizedSpeed=True&Channel=1"
                                                     << "ContinuousMove" << "1";
    QTest::newRow("click below the centre tilts down") << "clic" << 960.f << 810.f << 0.f << 1920 << 1080 << 1 << -1
                                                       << -1 << "" << "" << "1"
                                                       << cont + "Pan=0&Tilt=-25&NormalizedSpeed=True&Channel=1"
                                                       << "ContinuousMove" << "1";
    // The offset of 959 pixels over a height of 540 would be about 178 percent, so the cap at 100
    // applies. With the height halved, y = 270 is the centre row and the tilt is 0.
    QTest::newRow("click on the right edge of a wide picture") << "clic" << 1919.f << 270.f << 0.f << 1920 << 540 << 1
                                                               << -1 << -1 << "" << "" << "1"
                                                               << cont + "Pan=100&Tilt=0&NormalizedSpeed=True&Channel=1"
                                                               << "ContinuousMove" << "1";
    // x and y are the area's top left corner, and both axes are scaled to 0..10000. X1 = 100 /
    // 1000 gives 1000, X2 = (100 + 200) / 1000 gives 3000; Y1 = 50 / 500 gives 1000, Y2 = (50 +
    // 100) / 500 gives 3000.
    QTest::newRow("area") << "area" << 100.f << 50.f << 0.f << 1000 << 500 << 1 << 200 << 100 << "" << "" << "1"
                          << "msubmenu=areazoom&action=control&X1=1000&Y1=1000&X2=3000&Y2=3000&Type=ZoomIn&Channel=1"
                          << "area" << "1";
    // The right side would be (900 + 200) / 1000, or 11000, and is cut to 10000. The left side
    // stays at 9000, so the area becomes narrower and is not shifted.
    QTest::newRow("area past the right edge") << "area" << 900.f << 0.f << 0.f << 1000 << 500 << 1 << 200 << 100 << ""
                                              << "" << "1"
                                              << "msubmenu=areazoom&action=control&X1=9000&Y1=0&X2=10000&Y2=2000&Type=ZoomIn&Channel=1"
                                              << "area" << "1";
    // An area with no width is refused with -1 before anything is sent.
    QTest::newRow("area without width") << "area" << 100.f << 50.f << 0.f << 1000 << 500 << 1 << 0 << 100 << "" << ""
                                        << "1" << "" << "" << "1";
    QTest::newRow("right click zooms out") << "right_clic" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                           << "" << "1" << "msubmenu=relative&action=control&ZoomPulse=-9999&Channel=1"
                                           << "right_clic" << "1";
    QTest::newRow("zoomtelemax") << "zoomtelemax" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << "" << ""
                                 << "1" << "msubmenu=relative&action=control&ZoomPulse=9999&Channel=1" << "zoomtelemax"
                                 << "1";
    // The plain and the "max" zoom words give the same query; just the label in the finished
    // signal differs.
    QTest::newRow("zoomtele zooms in") << "zoomtele" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << "" << ""
                                       << "1" << "msubmenu=relative&action=control&ZoomPulse=9999&Channel=1"
                                       << "zoomtele" << "1";
    QTest::newRow("zoomwide zooms out") << "zoomwide" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                        << "" << "1" << "msubmenu=relative&action=control&ZoomPulse=-9999&Channel=1"
                                        << "zoomwide" << "1";
    QTest::newRow("zoomwidemax zooms out") << "zoomwidemax" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << ""
                                           << "" << "1" << "msubmenu=relative&action=control&ZoomPulse=-9999&Channel=1"
                                           << "zoomwidemax" << "1";
    QTest::newRow("zoomstop stops") << "zoomstop" << 0.f << 0.f << 0.f << 1920 << 1080 << 1 << -1 << -1 << "" << ""
                                    << "1" << stop_query + "&Channel=1" << "zoomstop" << "1";
    QTest::newRow("STOP") << "STOP" << 0.f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1 << "" << "" << "1"
                          << stop_query + "&Channel=1" << "STOP" << "1";
    // With camera -1 and an empty channel text the move carries no Channel item. The security stop
    // always has one, and commands() expects it to be 0 here.
    QTest::newRow("no camera, no channel text: no Channel item")
        << "ContinuousMove" << 5.f << 0.f << 0.f << -1 << -1 << -1 << -1 << -1 << "" << "" << ""
        << cont + "Pan=5&Tilt=0&NormalizedSpeed=True" << "ContinuousMove" << "";
    QTest::newRow("no camera: the channel text") << "ContinuousMove" << 5.f << 0.f << 0.f << -1 << -1 << -1 << -1 << -1
                                                 << "" << "" << "4" << cont + "Pan=5&Tilt=0&NormalizedSpeed=True&Channel=4"
                                                 << "ContinuousMove" << "4";
    // Only a negative camera number means "not given"; 0 is sent as it is.
    QTest::newRow("camera 0 is a channel") << "ContinuousMove" << 5.f << 0.f << 0.f << -1 << -1 << 0 << -1 << -1 << ""
                                           << "" << "" << cont + "Pan=5&Tilt=0&NormalizedSpeed=True&Channel=0"
                                           << "ContinuousMove" << "0";
    // A refused row ends early in commands(), so its label and last column are not compared.
    QTest::newRow("unknown word") << "presetgoto" << 0.f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1 << "" << "" << "1"
                                  << "" << "" << "1";
}

void tst_Hanwhaptz::commands()
{
    QFETCH(QString, type);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, camera);
    QFETCH(int, area_width);
    QFETCH(int, area_height);
    QFETCH(QString, ratio);
    QFETCH(QString, zoom_ratio);
    QFETCH(QString, channel);
    QFETCH(QString, query);
    QFETCH(QString, label);
    QFETCH(QString, channel_after);

    FakeHanwhaCamera fake;
    QVERIFY(fake.start());
    auto driver = driver_for(fake, ratio, zoom_ratio, channel);
    // The spy has to be connected before do_PTZ, so that no result is missed. This signal carries
    // the result and the label of the command.
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished_ex);
    const int result = driver->do_PTZ(type, false, x, y, z, width, height, camera, area_width, area_height);
    // A refusal is told at once by the return value and must leave the driver idle, ready for the
    // next command.
    if (query.isEmpty()) {
        QCOMPARE(result, -1);
        QVERIFY(driver->is_request_finished());
        return;
    }
    QCOMPARE(result, 1);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), label);
    QCOMPARE(fake.commands().first().path, QStringLiteral("/stw-cgi/ptzcontrol.cgi"));
    QCOMPARE(fake.commands().first().raw_query, query);
    // A click is a move that ends by itself: the driver sends the stop without a further call.
    // Waiting for it here also keeps it from being taken for the security stop tested below.
    if (type == QLatin1String("clic")) {
        QVERIFY(fake.wait_for_commands(2));  // the click's own stop
        QCOMPARE(fake.commands().at(1).raw_query, stop_query + "&Channel=1");
    }
    // Where later stops go.
    QTRY_VERIFY(driver->is_request_finished());
    // A new spy and an empty record are needed: with the old ones, the wait and first() could pick
    // up the command already checked.
    QSignalSpy stopped(driver.get(), &NativePTZInterface::send_request_finished_ex);
    fake.clear();
    // security_stop() takes no channel, so the query shows which one the driver kept from the last
    // command.
    driver->security_stop();
    QVERIFY(stopped.wait(10000));
    QCOMPARE(fake.commands().first().raw_query, stop_query + "&Channel=" + (channel_after.isEmpty() ? "0" : channel_after));
}

void tst_Hanwhaptz::refused_while_busy_and_stop_retried()
{
    FakeHanwhaCamera camera;
    // Each answer comes 500 ms late, which keeps the first request pending while the next calls
    // are made.
    camera.set_mode(FakeCamera::Mode::Delay, 500);
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    // The retry timer is reached as a child object of the driver. findChild without a name takes
    // the first QTimer it finds, so a second one in the driver could mislead this test.
    QTimer* stop_timer = driver->findChild<QTimer*>();
    QVERIFY(stop_timer);

    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 40, 0, 0, -1, -1, 2, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 60, 0, 0, -1, -1, 2, -1, -1), -1);  // lost
    QVERIFY(!stop_timer->isActive());
    // A stop is refused with -1 as well, but it starts the timer. The return value alone does not
    // tell a lost command from one that will be retried.
    QCOMPARE(driver->do_PTZ("STOP_PanTilt_ContinuousMove", false, 0, 0, 0, -1, -1, 2, -1, -1), -1);
    QVERIFY(stop_timer->isActive());

    QVERIFY(camera.wait_for_commands(2, 15000));
    const QList<RecordedRequest> sent = camera.commands();
    // The second recorded command is the stop and not the move at 60, which shows that the refused
    // move was dropped for good.
    QCOMPARE(sent.at(0).raw_query, QStringLiteral("msubmenu=continuous&action=control&Pan=40&Tilt=0&NormalizedSpeed=True&Channel=2"));
    QCOMPARE(sent.at(1).raw_query, stop_query + "&Channel=2");
}

void tst_Hanwhaptz::click_then_stop_data()
{
    QTest::addColumn<int>("delay_ms");
    QTest::newRow("camera answers at once") << 0;
    // The click's stop falls due after 300 ms, when the answer to the move needs 200 ms more, so
    // the first attempt finds the driver busy.
    QTest::newRow("camera still busy at 300 ms: the stop is retried") << 500;
}

void tst_Hanwhaptz::click_then_stop()
{
    QFETCH(int, delay_ms);
    FakeHanwhaCamera camera;
    if (delay_ms)
        camera.set_mode(FakeCamera::Mode::Delay, delay_ms);
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    LogCapture log;
    QCOMPARE(driver->do_PTZ("clic", false, 1230, 540, 0, 1920, 1080, 1, -1, -1), 1);
    QVERIFY(camera.wait_for_commands(2, 15000));
    QVERIFY(log.contains_line("[INFO] HANWHA PTZ :: stop false clic"));
    // The order matters as much as the content: a stop arriving before its move would leave the
    // camera turning.
    QCOMPARE(camera.commands().at(0).raw_query,
             QStringLiteral("msubmenu=continuous&action=control&Pan=25&Tilt=0&NormalizedSpeed=True&Channel=1"));
    QCOMPARE(camera.commands().at(1).raw_query, stop_query + "&Channel=1");
}

void tst_Hanwhaptz::camera_answers_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    // The camera answers these texts with a good HTTP status, so the driver has to judge success
    // by the text itself.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("finished");
    QTest::addColumn<QString>("fault");  // empty: no status message

    const int none = int(FakeCamera::Auth::None);
    const int digest = int(FakeCamera::Auth::Digest);
    const QByteArray ng = "NG\r\nError Code: 600\r\nError Details: Submenu Not Found\r\n";
    QTest::newRow("OK") << none << QString() << QByteArray("OK\r\n") << 1 << "";
    // The comparison with OK ignores case and, as the row above shows, the line end.
    QTest::newRow("ok in lower case") << none << QString() << QByteArray("ok") << 1 << "";
    // The fault passed on is the whole reply with its outer line end removed; the line breaks
    // inside stay.
    QTest::newRow("NG with its error") << none << QString() << ng << -2
                                       << "NG\r\nError Code: 600\r\nError Details: Submenu Not Found";
    // A reply of nothing but a line end is empty after trimming and counts as a failure, reported
    // with a text of the driver's own.
    QTest::newRow("empty reply") << none << QString() << QByteArray("\r\n") << -2 << "Empty response";
    QTest::newRow("other text with Error") << none << QString() << QByteArray("Error: busy") << -2 << "Error: busy";
    QTest::newRow("digest") << digest << QString() << QByteArray("OK") << 1 << "";
    QTest::newRow("basic") << int(FakeCamera::Auth::Basic) << QString() << QByteArray("OK") << 1 << "";
    // The prepared reply says OK, yet the login is refused first, so the fault is the HTTP status
    // and not the reply text.
    QTest::newRow("wrong password") << digest << "wrong" << QByteArray("OK") << -2 << "401 Unauthorized";
}

void tst_Hanwhaptz::camera_answers()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(int, finished);
    QFETCH(QString, fault);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHanwhaCamera camera(options);
    // The reply is set before the camera starts, so that the first command already gets it.
    camera.set_reply(FixtureReply::text(reply));
    QVERIFY(camera.start());
    auto driver = driver_for(camera, "", "", "1", password);
    QSignalSpy done(driver.get(), &NativePTZInterface::send_request_finished);
    QSignalSpy status(driver.get(), &NativePTZInterface::status_message);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 30, 0, 0, -1, -1, 1, -1, -1), 1);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.at(0).at(0).toInt(), finished);
    // A success must stay silent: the status message is for failures, and one failure gives
    // exactly one message.
    if (fault.isEmpty()) {
        QCOMPARE(status.size(), 0);
    } else {
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.at(0), (QVariantList{finished, "ContinuousMove", fault, "HANWHA"}));
    }
    QCOMPARE(driver->supportedModes(), QStringLiteral("clic, area, joystick"));
}

QTEST_MAIN(tst_Hanwhaptz)
#include "tst_Hanwhaptz.moc"
