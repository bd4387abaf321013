#include "app/Http_singleton.h"
#include "net/AcceptedCertificates.h"
#include "ptz/AxisPtz.h"
#include "ptz/CameraCertificates.h"
#include "ptz/CameraLogins.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"
#include "ptz/NativePTZInterface.h"
#include "support/FakeAxisCamera.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeHikCamera.h"

#include <QSemaphore>
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

namespace {

// The smallest driver: sends what the test asks, judges replies with the
// base classification when asked to.
class TestDriver : public NativePTZInterface
{
public:
    TestDriver(const QString& protocol, const QString& host, const QString& port, bool parser, bool debug = false,
               const QString& user = QString(), const QString& password = QString())
        : NativePTZInterface(protocol, host, port, user, password, QString(), QString(), QStringLiteral("1"), true,
                             debug)
        , m_parser(parser)
    {
        m_driver_name = QStringLiteral("TEST");
    }
    int do_PTZ(QString, bool, float, float, float, int, int, int, int, int) override { return 1; }
    QString supportedModes() const override { return QString(); }
    bool hasResponseParser() const override { return m_parser; }

    void get(const QString& path, const QString& label)
    {
        m_command = label;
        send_get(camera_url(path));
    }
    void set_label(const QString& label) { m_command = label; }
    PtzJobWorker* worker() const { return job_worker(); }

private:
    bool m_parser;
};

struct Spies {
    explicit Spies(NativePTZInterface* d)
        : finished(d, &NativePTZInterface::send_request_finished)
        , finished_ex(d, &NativePTZInterface::send_request_finished_ex)
        , status(d, &NativePTZInterface::status_message)
    {
    }
    QSignalSpy finished;
    QSignalSpy finished_ex;
    QSignalSpy status;
};

std::unique_ptr<TestDriver> driver_for(FakeCamera& camera, bool parser = false)
{
    return std::make_unique<TestDriver>(camera.protocol(), camera.host(), camera.port_text(), parser);
}

TestCertRequest self_signed_request(const QString& name)
{
    TestCertRequest r;
    r.common_name = name;
    r.ip_addresses = {QStringLiteral("127.0.0.1")};
    r.issuer = TestCertRequest::Issuer::Self;
    return r;
}

FakeCamera::Options https_options(const TestCert& cert, quint16 port = 0)
{
    FakeCamera::Options o;
    o.certificate_chain = cert.chain_path;
    o.private_key = cert.key_path;
    o.port = port;
    return o;
}

} // namespace

class tst_NativePTZInterface : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void status_codes_data();
    void status_codes();
    void base_classification_data();
    void base_classification();
    void unsupported_operations_data();
    void unsupported_operations();
    void label_is_taken_at_submission();
    void certificate_of_the_test_ca_passes();
    void self_signed_accepted_once_for_that_certificate();
    void certificate_refused_data();
    void certificate_refused();
    void questions_follow_the_certificate_data();
    void questions_follow_the_certificate();
    void one_question_for_two_drivers_of_a_camera();
    void gui_keeps_running_while_a_camera_hangs();
    void driver_deleted_mid_request();
    void worker_left_to_finish_alone();
    void passwords_stay_out_of_the_log_data();
    void passwords_stay_out_of_the_log();
    void stop_that_went_out_ends_the_stop_retry_data();
    void stop_that_went_out_ends_the_stop_retry();
    void one_failed_login_per_gesture_data();
    void one_failed_login_per_gesture();
};

void tst_NativePTZInterface::init()
{
    CameraLogins::forget_for_tests();
    AcceptedCertificates::clear_for_tests();
    CameraCertificates::instance()->forget_answers_for_tests();
    PtzJobWorker::set_ca_file_for_tests(QString());
    PtzJobWorker::set_timeouts_for_tests(0, 0);
    Http_singleton::instance()->set_kiosk(false);
}

void tst_NativePTZInterface::cleanup()
{
    init();
}

void tst_NativePTZInterface::status_codes_data()
{
    QTest::addColumn<bool>("parser");
    QTest::addColumn<QString>("operation");  // "get" a reply, "fail" a refused port, or a base operation
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("finished");
    QTest::addColumn<QString>("ex_text");
    QTest::addColumn<int>("status");  // status_message code, 0: none
    QTest::addColumn<QString>("fault");

    QTest::newRow("reply, driver without parser: 1 whatever it says")
        << false << "get" << "ContinuousMove" << QByteArray("Error 500") << 1 << "Error 500" << 0 << "";
    QTest::newRow("reply accepted by the parser") << true << "get" << "ContinuousMove" << QByteArray("OK") << 1 << "OK"
                                                  << 0 << "";
    QTest::newRow("reply rejected by the parser") << true << "get" << "ContinuousMove" << QByteArray(" NG 600 \r\n")
                                                  << -2 << " NG 600 \r\n" << -2 << "NG 600";
    QTest::newRow("rejected reply to a probe: quiet") << true << "get" << "Probe:Position" << QByteArray("NG 600")
                                                      << -2 << "NG 600" << 0 << "";
    QTest::newRow("failed job") << false << "fail" << "ContinuousMove" << QByteArray() << -1
                                << "Couldn't connect to server" << -2 << "Couldn't connect to server";
    QTest::newRow("failed probe, label in lower case: quiet") << false << "fail" << "probe:position" << QByteArray()
                                                              << -1 << "Couldn't connect to server" << 0 << "";
    QTest::newRow("unsupported preset") << false << "preset" << "" << QByteArray() << 0
                                        << "Presets not supported by TEST driver" << 0 << "";
    QTest::newRow("unsupported focus") << false << "focus" << "" << QByteArray() << 0
                                       << "Focus mode not supported by TEST driver" << -2
                                       << "Focus mode not supported by TEST driver";
}

void tst_NativePTZInterface::status_codes()
{
    QFETCH(bool, parser);
    QFETCH(QString, operation);
    QFETCH(QString, label);
    QFETCH(QByteArray, reply);
    QFETCH(int, finished);
    QFETCH(QString, ex_text);
    QFETCH(int, status);
    QFETCH(QString, fault);

    FakeHanwhaCamera camera;
    camera.set_reply(FixtureReply::text(reply));
    QVERIFY(camera.start());
    if (operation == "fail")
        camera.stop();
    auto driver = driver_for(camera, parser);
    Spies spies(driver.get());
    QCOMPARE(driver->is_enabled(), true);

    if (operation == "get" || operation == "fail") {
        driver->get("/stw-cgi/ptzcontrol.cgi", label);
        QVERIFY(!driver->is_request_finished());
        QVERIFY(spies.finished.wait(10000));
    } else if (operation == "preset") {
        QCOMPARE(driver->do_Preset("goto", "1", "Porte"), -1);
        label = "Preset:goto";
    } else {
        QCOMPARE(driver->setFocusMode(2), false);
        label = "Focus:SetMode";
    }
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.finished.at(0).at(0).toInt(), finished);
    QCOMPARE(spies.finished_ex.size(), 1);
    QCOMPARE(spies.finished_ex.at(0).at(0).toInt(), finished);
    QCOMPARE(spies.finished_ex.at(0).at(1).toString(), label);
    QCOMPARE(spies.finished_ex.at(0).at(2).toString(), ex_text);
    if (status == 0) {
        QCOMPARE(spies.status.size(), 0);
    } else {
        QCOMPARE(spies.status.size(), 1);
        QCOMPARE(spies.status.at(0).at(0).toInt(), status);
        QCOMPARE(spies.status.at(0).at(1).toString(), label);
        QCOMPARE(spies.status.at(0).at(2).toString(), fault);
        QCOMPARE(spies.status.at(0).at(3).toString(), QStringLiteral("TEST"));
    }
    QVERIFY(driver->is_request_finished());
    QCOMPARE(driver->is_enabled(), true);
}

void tst_NativePTZInterface::base_classification_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("fault");

    const QString long_reply = QString(300, QLatin1Char('a')) + "ERROR" + QString(295, QLatin1Char('b'));
    QTest::newRow("white space only") << " \r\n\t " << -2 << "Empty response";
    QTest::newRow("ng in lower case") << "  ng: busy\n" << -2 << "ng: busy";
    QTest::newRow("invalid parameter in lower case") << "code=3 invalid parameter" << -2 << "code=3 invalid parameter";
    QTest::newRow("600 characters with ERROR: the first 500") << "  " + long_reply << -2 << long_reply.left(500);
    QTest::newRow("no marker") << "pan=1\ntilt=2" << 1 << "";
    QTest::newRow("NG inside the text is no marker") << "PANG" << 1 << "";
}

void tst_NativePTZInterface::base_classification()
{
    QFETCH(QString, response);
    QFETCH(int, result);
    QFETCH(QString, fault);
    TestDriver driver("http", "127.0.0.1", "9", true);
    QString out = "stale";
    QCOMPARE(driver.parseResponse("ContinuousMove", response, &out), result);
    QCOMPARE(out, fault);
    QCOMPARE(driver.parseResponse("ContinuousMove", response), result);  // no fault asked for
}

void tst_NativePTZInterface::unsupported_operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("command");

    QTest::newRow("focus mode") << "setFocusMode" << "Focus mode not supported by AXIS driver" << "Focus:SetMode";
    QTest::newRow("one push") << "focusOnePush" << "Focus one-push not supported by AXIS driver" << "Focus:OnePush";
    QTest::newRow("continuous") << "focusContinuous" << "Continuous focus not supported by AXIS driver"
                                << "Focus:Continuous";
    QTest::newRow("stop") << "focusStop" << "Focus stop not supported by AXIS driver" << "Focus:Stop";
    QTest::newRow("step") << "focusStep" << "Focus step not supported by AXIS driver" << "Focus:Step";
    QTest::newRow("status") << "getFocusStatus" << "Focus status not supported by AXIS driver" << "Focus:GetStatus";
    QTest::newRow("preset") << "do_Preset" << "Presets not supported by AXIS driver" << "Preset:set";
}

void tst_NativePTZInterface::unsupported_operations()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(QString, command);

    FakeAxisCamera camera(FakeAxisCamera::Kind::Ptz);
    QVERIFY(camera.start());
    AxisPtz driver(camera.protocol(), camera.host(), camera.port_text(), "", "", "", "", "1", false, false);
    QVERIFY(!driver.supportsPresets() && !driver.supportsFocus() && !driver.hasImagingService());
    LogCapture log;
    Spies spies(&driver);
    bool result = true;
    if (operation == "setFocusMode")
        result = driver.setFocusMode(1);
    else if (operation == "focusOnePush")
        result = driver.focusOnePush();
    else if (operation == "focusContinuous")
        result = driver.focusContinuous(1, 0.5f);
    else if (operation == "focusStop")
        result = driver.focusStop();
    else if (operation == "focusStep")
        result = driver.focusStep(2, 0.1f);
    else if (operation == "getFocusStatus")
        result = driver.getFocusStatus();
    else
        result = driver.do_Preset("set", "3", "Quai") > 0;
    QCOMPARE(result, false);
    QVERIFY(log.contains_line("[WARN] " + message));
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.finished.at(0).at(0).toInt(), 0);
    QCOMPARE(spies.finished_ex.at(0).at(1).toString(), command);
    QCOMPARE(spies.finished_ex.at(0).at(2).toString(), message);
    if (operation == "do_Preset") {
        QCOMPARE(spies.status.size(), 0);
    } else {
        QCOMPARE(spies.status.size(), 1);
        QCOMPARE(spies.status.at(0), (QVariantList{-2, command, message, "AXIS"}));
    }

    QString error;
    QVERIFY(!driver.loadProbeCache(QJsonObject{{"a", 1}}, &error));
    QCOMPARE(error, QStringLiteral("Probe cache not supported for this driver"));
    QVERIFY(driver.exportProbeCache().isEmpty());
}

void tst_NativePTZInterface::label_is_taken_at_submission()
{
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    auto driver = driver_for(camera);
    Spies spies(driver.get());
    driver->get("/stw-cgi/ptzcontrol.cgi", "first");
    driver->set_label("second");
    QVERIFY(spies.finished_ex.wait(10000));
    QCOMPARE(spies.finished_ex.at(0).at(1).toString(), QStringLiteral("first"));
}

void tst_NativePTZInterface::certificate_of_the_test_ca_passes()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FakeHanwhaCamera camera(https_options(cert));
    QVERIFY(camera.start());
    PtzJobWorker::set_ca_file_for_tests(TestCerts::instance().ca().cert_path);
    ScriptedPrompt prompt;
    auto driver = driver_for(camera);
    Spies spies(driver.get());
    driver->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
    QVERIFY(spies.finished.wait(10000));
    QCOMPARE(spies.finished.at(0).at(0).toInt(), 1);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(camera.command_count(), 1);
}

void tst_NativePTZInterface::self_signed_accepted_once_for_that_certificate()
{
    const TestCert& first = TestCerts::instance().self_signed();
    const TestCert& second = TestCerts::instance().issue("second_self_signed", self_signed_request("camera two"));
    QVERIFY(first.is_valid() && second.is_valid());
    quint16 port = 0;
    ScriptedPrompt prompt;
    prompt.answer("Oui");
    prompt.answer("Non");
    {
        FakeHanwhaCamera camera(https_options(first));
        QVERIFY(camera.start());
        port = camera.server().port();
        auto driver = driver_for(camera);
        Spies spies(driver.get());
        driver->get("/stw-cgi/ptzcontrol.cgi", "Probe:Position");  // a probe is asked about too
        QVERIFY(spies.finished.wait(10000));
        QCOMPARE(spies.finished.at(0).at(0).toInt(), 1);
        QCOMPARE(camera.command_count(), 1);  // sent again once accepted
        QCOMPARE(prompt.count(), 1);
        const PromptRecord asked = prompt.last();
        QCOMPARE(asked.message.buttons, (QStringList{"Oui", "Non"}));
        // It names the camera whose certificate the user is asked to trust.
        QVERIFY2(asked.message.text.startsWith("Caméra 127.0.0.1:" + QString::number(port) + "\n\nErreurs SSL :\n\n"),
                 qPrintable(asked.message.text));
        QVERIFY(asked.message.text.contains("SHA256 fingerprint: " + first.sha256()));
        QVERIFY(asked.message.text.endsWith("Voulez vous tout de même vous connecter ?"));
        QCOMPARE(AcceptedCertificates::for_host("127.0.0.1:" + QString::number(port)), first.sha256());
        QVERIFY(!AcceptedCertificates::contains(first.sha256()));  // for that camera only

        // Later requests pass without a question.
        driver->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
        QVERIFY(spies.finished.wait(10000));
        QCOMPARE(spies.finished.at(1).at(0).toInt(), 1);
        QCOMPARE(prompt.count(), 1);
    }
    // Another certificate on that port: asked about again (it is not the one
    // accepted), and refused with "Non".
    FakeHanwhaCamera impostor(https_options(second, port));
    QVERIFY(impostor.start());
    auto driver = driver_for(impostor);
    Spies spies(driver.get());
    driver->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
    QVERIFY(spies.status.wait(10000));
    QCOMPARE(prompt.count(), 2);
    QVERIFY(prompt.last().message.text.contains("SHA256 fingerprint: " + second.sha256()));
    QCOMPARE(spies.finished.at(0).at(0).toInt(), -1);
    QCOMPARE(spies.status.at(0).at(0).toInt(), -2);
    QCOMPARE(spies.status.at(0).at(2).toString(),
             QStringLiteral("Certificat refusé (SHA256 fingerprint: %1)").arg(second.sha256()));
    QCOMPARE(impostor.server().request_count(), 0);
    QCOMPARE(AcceptedCertificates::for_host("127.0.0.1:" + QString::number(port)), first.sha256());
    // Not asked a third time in this run.
    driver->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
    QVERIFY(spies.status.wait(10000));
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.unscripted_count(), 0);
}

void tst_NativePTZInterface::certificate_refused_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<int>("questions");
    QTest::newRow("answered Non") << false << 1;
    QTest::newRow("kiosk: refused without a box") << true << 0;
}

void tst_NativePTZInterface::certificate_refused()
{
    QFETCH(bool, kiosk);
    QFETCH(int, questions);
    const TestCert& cert = TestCerts::instance().self_signed();
    FakeHikCamera camera(https_options(cert));
    QVERIFY(camera.start());
    Http_singleton::instance()->set_kiosk(kiosk);
    ScriptedPrompt prompt;
    prompt.answer("Non");
    HikPtz driver(camera.protocol(), camera.host(), camera.port_text(), "", "", "", "", "1", true, false);
    Spies spies(&driver);
    const QString refused = QStringLiteral("Certificat refusé (SHA256 fingerprint: %1)").arg(cert.sha256());

    for (int attempt = 1; attempt <= 2; ++attempt) {
        QCOMPARE(driver.do_PTZ("ContinuousMove", false, 20, 0, 0, -1, -1, 1, -1, -1), 1);
        QVERIFY(spies.status.wait(10000));
        QCOMPARE(spies.finished.last().at(0).toInt(), -1);
        QCOMPARE(spies.status.last(), (QVariantList{-2, "ContinuousMove", refused, "HIK"}));
    }
    QCOMPARE(prompt.count(), questions);  // once per run and camera
    if (questions)
        QVERIFY(prompt.last().message.text.startsWith("Caméra 127.0.0.1:" + camera.port_text() + "\n\n"));
    QCOMPARE(camera.server().request_count(), 0);
    QVERIFY(AcceptedCertificates::for_host(CameraCertificates::camera_address(camera.server().url())).isEmpty());
}

void tst_NativePTZInterface::questions_follow_the_certificate_data()
{
    QTest::addColumn<QStringList>("shown");    // the certificates the camera shows, in turn
    QTest::addColumn<QStringList>("answers");  // the user's, one per question
    QTest::addColumn<int>("sent");             // requests the camera took
    // "Non" to one certificate says nothing of the next.
    QTest::newRow("refused, then another one: asked again") << QStringList{"first", "second"}
                                                            << QStringList{"Non", "Oui"} << 1;
    // Accepted once, but another one was accepted since: the pin is the other one.
    QTest::newRow("accepted, another accepted, the first again: asked again")
        << QStringList{"first", "second", "first"} << QStringList{"Oui", "Oui", "Oui"} << 3;
}

// The question is about a certificate: a camera that shows another one than
// the one answered about is asked about again, once per run and certificate.
void tst_NativePTZInterface::questions_follow_the_certificate()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, answers);
    QFETCH(int, sent);
    const TestCert& first = TestCerts::instance().self_signed();
    const TestCert& second = TestCerts::instance().issue("second_self_signed", self_signed_request("camera two"));
    QVERIFY(first.is_valid() && second.is_valid());
    ScriptedPrompt prompt;
    for (const QString& a : answers)
        prompt.answer(a);
    quint16 port = 0;
    int took = 0;
    for (const QString& name : shown) {
        const TestCert& cert = name == QLatin1String("first") ? first : second;
        FakeHanwhaCamera camera(https_options(cert, port));
        QVERIFY(camera.start());
        port = camera.server().port();
        auto driver = driver_for(camera);
        Spies spies(driver.get());
        driver->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
        QVERIFY(spies.finished.wait(10000));
        took += camera.command_count();
        QVERIFY(prompt.last().message.text.contains("SHA256 fingerprint: " + cert.sha256()));
    }
    QCOMPARE(prompt.count(), answers.size());
    QCOMPARE(prompt.unscripted_count(), 0);
    QCOMPARE(took, sent);
    QCOMPARE(AcceptedCertificates::for_host("127.0.0.1:" + QString::number(port)),
             (shown.last() == QLatin1String("first") ? first : second).sha256());
}

void tst_NativePTZInterface::one_question_for_two_drivers_of_a_camera()
{
    const TestCert& cert = TestCerts::instance().self_signed();
    FakeHanwhaCamera camera(https_options(cert));
    QVERIFY(camera.start());
    auto view = driver_for(camera);
    auto joystick = driver_for(camera);
    Spies view_spies(view.get());
    Spies joystick_spies(joystick.get());

    // Queued after the driver's own handler: true once the driver has taken the refusal.
    bool joystick_refused = false;
    connect(joystick->worker(), &PtzJobWorker::jobCertificateRefused, joystick.get(),
            [&joystick_refused] { joystick_refused = true; }, Qt::QueuedConnection);
    ScriptedPrompt prompt;
    // The box runs its own event loop: the second driver's refusal comes meanwhile.
    prompt.answer_with([&](const PromptQuestion&) {
        joystick->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
        return QTest::qWaitFor([&] { return joystick_refused; }, 10000) ? 0 : 1;
    });
    view->get("/stw-cgi/ptzcontrol.cgi", "ContinuousMove");
    QVERIFY(QTest::qWaitFor([&] { return view_spies.finished.size() == 1 && joystick_spies.finished.size() == 1; },
                            20000));
    QCOMPARE(view_spies.finished.at(0).at(0).toInt(), 1);
    QCOMPARE(joystick_spies.finished.at(0).at(0).toInt(), 1);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(camera.command_count(), 2);
}

void tst_NativePTZInterface::gui_keeps_running_while_a_camera_hangs()
{
    FakeHikCamera camera;
    camera.set_mode(FakeCamera::Mode::Hang);
    QVERIFY(camera.start());
    HikPtz driver(camera.protocol(), camera.host(), camera.port_text(), "", "", "", "", "1", true, false);
    Spies spies(&driver);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QCOMPARE(driver.do_PTZ("ContinuousMove", false, 50, 0, 0, -1, -1, 1, -1, -1), 1);
    QVERIFY(camera.wait_for_commands(1));
    const int before = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 30, 10000);
    QCOMPARE(spies.finished.size(), 0);  // still waiting for the camera
    QCOMPARE(driver.do_PTZ("ContinuousMove", false, 60, 0, 0, -1, -1, 1, -1, -1), -1);
}

void tst_NativePTZInterface::driver_deleted_mid_request()
{
    FakeHikCamera camera;
    camera.set_mode(FakeCamera::Mode::Hang);
    QVERIFY(camera.start());
    LogCapture log;
    auto driver = driver_for(camera);
    QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
    driver->get("/ISAPI/PTZCtrl/channels/1/continuous", "ContinuousMove");
    driver->get("/ISAPI/PTZCtrl/channels/1/continuous", "STOP_PanTilt_ContinuousMove");  // waits behind it
    QVERIFY(camera.wait_for_commands(1));
    driver.reset();  // cancels; neither job may hold the thread past the destructor's wait
    QVERIFY(!log.any_contains("worker thread still running"));
    QCOMPARE(camera.command_count(), 1);
    QCOMPARE(finished.size(), 0);
}

void tst_NativePTZInterface::worker_left_to_finish_alone()
{
    FakeHikCamera camera;
    QVERIFY(camera.start());
    LogCapture log;
    auto driver = driver_for(camera);
    Spies spies(driver.get());
    driver->get("/ISAPI/PTZCtrl/channels/1/continuous", "ContinuousMove");
    QVERIFY(camera.wait_for_commands(1));
    QTRY_COMPARE_WITH_TIMEOUT(spies.finished.count(), 1, 15000);

    std::atomic<bool> worker_gone{false};
    std::atomic<bool> thread_gone{false};
    PtzJobWorker* worker = driver->worker();
    QVERIFY(worker);
    connect(worker, &QObject::destroyed, [&worker_gone] { worker_gone = true; });
    connect(worker->thread(), &QObject::destroyed, [&thread_gone] { thread_gone = true; });
    // A worker thread that cannot stop in time (held here as a transfer
    // would hold it) must be left to end by itself, then cleaned up.
    QSemaphore entered;
    QSemaphore release;
    QMetaObject::invokeMethod(worker, [&entered, &release] {
        entered.release();
        release.acquire();
    }, Qt::QueuedConnection);
    QVERIFY(entered.tryAcquire(1, 15000));
    driver->stop_worker(0);  // no time to wait: the thread goes on alone
    QVERIFY(log.contains_line("[WARN] Native PTZ interface :: worker thread still running, left to finish alone"));
    QVERIFY(!driver->worker());
    driver.reset();
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(worker_gone.load() && thread_gone.load(), 15000);
}

void tst_NativePTZInterface::passwords_stay_out_of_the_log_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    const int basic = int(FakeCamera::Auth::Basic);
    const int digest = int(FakeCamera::Auth::Digest);
    for (const char* name : {"axis", "hanwha", "hik"}) {
        QTest::addRow("%s, basic", name) << name << basic << "Zx9!pass";
        QTest::addRow("%s, basic, wrong password", name) << name << basic << "Qw7?word";
        QTest::addRow("%s, digest", name) << name << digest << "Zx9!pass";
    }
}

void tst_NativePTZInterface::passwords_stay_out_of_the_log()
{
    QFETCH(QString, driver);
    QFETCH(int, auth);
    QFETCH(QString, password);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    std::unique_ptr<FakeCamera> camera;
    if (driver == "axis")
        camera = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Ptz, options);
    else if (driver == "hanwha")
        camera = std::make_unique<FakeHanwhaCamera>(options);
    else
        camera = std::make_unique<FakeHikCamera>(options);
    QVERIFY(camera->start());

    LogCapture log;
    std::unique_ptr<NativePTZInterface> ptz;
    const QString user = options.user;
    if (driver == "axis")
        ptz = std::make_unique<AxisPtz>(camera->protocol(), camera->host(), camera->port_text(), user, password, "1",
                                        "1", "1", true, true);
    else if (driver == "hanwha")
        ptz = std::make_unique<Hanwhaptz>(camera->protocol(), camera->host(), camera->port_text(), user, password, "1",
                                          "1", "1", true, true);
    else
        ptz = std::make_unique<HikPtz>(camera->protocol(), camera->host(), camera->port_text(), user, password, "1",
                                       "1", "1", true, true);
    QSignalSpy status(ptz.get(), &NativePTZInterface::status_message);
    QSignalSpy finished(ptz.get(), &NativePTZInterface::send_request_finished);
    const bool wrong = password != options.password;
    if (driver == "axis") {
        QVERIFY(status.wait(10000));  // the probe's result, or the refused password
    }
    if (driver != "axis" || !wrong) {
        QVERIFY(QTest::qWaitFor([&] { return ptz->is_request_finished(); }, 10000));
        const int before = int(finished.size());
        QCOMPARE(ptz->do_PTZ("ContinuousMove", false, 10, -10, 0, -1, -1, 1, -1, -1), 1);
        QVERIFY(QTest::qWaitFor([&] { return finished.size() > before; }, 10000));
        QCOMPARE(camera->command_count(), wrong ? 0 : driver == "axis" ? 3 : 1);
    }
    QTest::qWait(0);

    QVERIFY(!log.lines().isEmpty());
    const QByteArray basic = (user + ":" + password).toUtf8().toBase64();
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(basic)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(password.toUtf8().toBase64())), qPrintable(line));
    }
    for (const QList<QVariant>& s : status)
        QVERIFY(!s.at(2).toString().contains(password));
    if (wrong) {
        bool shown = false;
        for (const QList<QVariant>& s : status)
            shown = shown || s.at(2).toString() == QLatin1String("401 Unauthorized");
        QVERIFY(shown);
    }
}

void tst_NativePTZInterface::stop_that_went_out_ends_the_stop_retry_data()
{
    QTest::addColumn<QString>("driver");
    QTest::newRow("axis") << "axis";
    QTest::newRow("hik") << "hik";
    QTest::newRow("hanwha") << "hanwha";
}

// A stop made while a move is in flight waits for the driver's stop retry;
// when the view's next stop goes out first, the retry has nothing left to do.
void tst_NativePTZInterface::stop_that_went_out_ends_the_stop_retry()
{
    QFETCH(QString, driver);
    std::unique_ptr<FakeCamera> camera;
    std::unique_ptr<NativePTZInterface> ptz;
    if (driver == QLatin1String("axis")) {
        auto axis = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Ptz);
        axis->set_command_reply(FixtureReply::text("OK"));  // a body the hold can keep back
        camera = std::move(axis);
    } else if (driver == QLatin1String("hik")) {
        camera = std::make_unique<FakeHikCamera>();
    } else {
        camera = std::make_unique<FakeHanwhaCamera>();
    }
    QVERIFY(camera->start());
    const QString protocol = camera->protocol(), host = camera->host(), port = camera->port_text();
    if (driver == QLatin1String("axis"))
        ptz = std::make_unique<AxisPtz>(protocol, host, port, "", "", "", "", "1", false, false);
    else if (driver == QLatin1String("hik"))
        ptz = std::make_unique<HikPtz>(protocol, host, port, "", "", "", "", "1", true, false);
    else
        ptz = std::make_unique<Hanwhaptz>(protocol, host, port, "", "", "", "", "1", true, false);
    camera->set_mode(FakeCamera::Mode::Hold);
    ptz->do_PTZ("ContinuousMove", false, 40, 0, 0, -1, -1, 1, -1, -1);
    QVERIFY(camera->wait_for_commands(1));
    ptz->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1);  // in flight: left to the retry
    QTimer* retry = ptz->findChild<QTimer*>();
    QVERIFY(retry->isActive());
    // The view's next stop, the moment the move's reply frees the driver.
    connect(ptz.get(), &NativePTZInterface::send_request_finished, this, [&] {
        if (camera->command_count() == 1)
            ptz->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1);
    });
    camera->set_mode(FakeCamera::Mode::Normal);
    camera->release();
    QVERIFY(camera->wait_for_commands(2));
    QVERIFY(!retry->isActive());
    QTRY_VERIFY(ptz->is_request_finished());
    QCoreApplication::processEvents();  // the reply handlers, a flush included
    QVERIFY(!retry->isActive());
    QVERIFY(ptz->is_request_finished());
    QCOMPARE(camera->command_count(), 2);  // the move and one stop
}

void tst_NativePTZInterface::one_failed_login_per_gesture_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("refused");  // the status message of the refusal
    QTest::newRow("axis") << "axis" << "-2 Auth 401 Unauthorized";
    QTest::newRow("hik") << "hik" << "-2 ContinuousMove 401 Unauthorized";
    QTest::newRow("hanwha") << "hanwha" << "-2 ContinuousMove 401 Unauthorized";
}

// A wrong password: each gesture costs the camera one failed login, however
// many stops and retries follow it, so a camera that locks an account after
// five never locks it in four gestures.
void tst_NativePTZInterface::one_failed_login_per_gesture()
{
    QFETCH(QString, driver);
    QFETCH(QString, refused);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth::Digest;
    options.lock_after = 5;
    std::unique_ptr<FakeCamera> camera;
    if (driver == QLatin1String("axis"))
        camera = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Ptz, options);
    else if (driver == QLatin1String("hik"))
        camera = std::make_unique<FakeHikCamera>(options);
    else
        camera = std::make_unique<FakeHanwhaCamera>(options);
    QVERIFY(camera->start());
    const QString protocol = camera->protocol(), host = camera->host(), port = camera->port_text();
    const QString user = options.user, wrong = QStringLiteral("Wr0ng#pass");
    std::unique_ptr<NativePTZInterface> ptz;
    if (driver == QLatin1String("axis"))
        ptz = std::make_unique<AxisPtz>(protocol, host, port, user, wrong, "", "", "1", false, false);
    else if (driver == QLatin1String("hik"))
        ptz = std::make_unique<HikPtz>(protocol, host, port, user, wrong, "", "", "1", true, false);
    else
        ptz = std::make_unique<Hanwhaptz>(protocol, host, port, user, wrong, "", "", "1", true, false);
    Spies spies(ptz.get());
    auto settled = [&] {
        return QTest::qWaitFor([&] {
            const auto timers = ptz->findChildren<QTimer*>();
            return ptz->is_request_finished()
                && std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
        }, 3000);
    };
    for (int gesture = 1; gesture <= 4; ++gesture) {
        ptz->begin_gesture();
        const qsizetype outcomes = spies.finished.size();
        ptz->do_PTZ("ContinuousMove", false, 40, 0, 0, -1, -1, 1, -1, -1);
        // The view's stop and its retries: while the move is in flight (its
        // outcome cannot reach the driver before this turn of the loop)...
        for (int stop = 0; stop < 2; ++stop)
            ptz->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1);
        // ... and once the camera refused it.
        QVERIFY(QTest::qWaitFor([&] { return spies.finished.size() > outcomes; }, 5000));
        for (int stop = 0; stop < 3; ++stop)
            ptz->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1);
        QVERIFY(settled());
        for (int stop = 0; stop < 5; ++stop)
            ptz->do_PTZ("ContinuousMove", false, 0, 0, 0, -1, -1, 1, -1, -1);
        QVERIFY(settled());
        QCOMPARE(camera->failed_login_count(), gesture);
        QCOMPARE(camera->server().request_count(), 2 * gesture);  // the challenge, the refused login
        QVERIFY(ptz->is_gesture_refused());
    }
    QVERIFY(!camera->is_locked());
    QCOMPARE(camera->command_count(), 0);
    // Each refusal is shown once; what was held back tells its caller it failed.
    QStringList shown;
    for (const QList<QVariant>& s : spies.status)
        shown << s.at(0).toString() + QLatin1Char(' ') + s.at(1).toString() + QLatin1Char(' ') + s.at(2).toString();
    QCOMPARE(shown.filter(QStringLiteral("401")), QStringList(4, refused));
    int held_back = 0;
    for (const QList<QVariant>& f : spies.finished_ex) {
        held_back += f.at(0).toInt() == -1
            && f.at(2).toString() == QStringLiteral("Identifiants refusés par la caméra : rien n'est envoyé avant le prochain geste");
    }
    QVERIFY(held_back >= 4);
}

QTEST_MAIN(tst_NativePTZInterface)
#include "tst_NativePTZInterface.moc"
