#include "app/Http_singleton.h"
#include "net/AcceptedCertificates.h"
#include "ptz/CameraCertificates.h"
#include "ptz/CameraLogins.h"
#include "ptz/AxisPtz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/Onvif.h"
#include "ptz/PtzCtrlWeb.h"
#include "ptz/PtzJobWorker.h"
#include "support/CanvasInput.h"
#include "support/FakeAxisCamera.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeHikCamera.h"
#include "support/FakeOnvifCamera.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/PaintRecorder.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "video/Canvas.h"
#include "video/Frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslError>
#include <QFontMetricsF>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace canvas_input;

namespace {

// The bound of every wait for an event of the view, its driver or a fixture:
// each comes within a second or two, so a fault fails its row within seconds
// and the rows after it still run.
constexpr int kEventMs = 5000;

const QString kSession = QStringLiteral("sess0001");
const QString kRelayPath = QStringLiteral("/cgi-bin/zeptz.php");
const QString kEvents = QStringLiteral("holdclic,area,zoom,rightclic");

// What a camera or the relay received, one text per request: the query of a
// GET, the body of a PUT.
QStringList texts_of(const QList<RecordedRequest>& requests)
{
    QStringList out;
    for (const RecordedRequest& r : requests)
        out << (r.method == "GET" ? r.raw_query : QString::fromUtf8(r.body));
    return out;
}

// The colour a paint of the view draws that status line in, whole, in as many
// rows as its width needs; invalid when it does not draw all of it.
QColor drawn_in(Canvas* view, const QString& line)
{
    PaintRecorder rec(view->size());
    rec.render(view);
    const QStringList rows = view->ptz_status_rows();
    if (rows.join(QLatin1Char(' ')) != line) {
        qWarning() << "rows:" << rows;
        return QColor();
    }
    QColor colour;
    for (const QString& row : rows) {
        const PaintRecorder::Text* text = rec.find_text(row);
        if (!text || (colour.isValid() && text->colour != colour)) {
            qWarning() << "drawn:" << rec.text_lines();
            return QColor();
        }
        colour = text->colour;
    }
    return colour;
}

struct Geometry {
    QSize video{1920, 1080};
    QSize widget{1280, 720};
};

// A live view of a fixture camera stream with its PTZ targets: a fake camera
// for its native driver ("axis", "hanwha", "hik", "onvif"; none: relayed) and
// the server's relay, each on a loopback server of its own.
struct PtzView {
    FixtureServer stream;
    FixtureServer relay;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<FakeCamera> camera;
    std::unique_ptr<Canvas> view = std::make_unique<Canvas>();
    QString driver;
    Geometry geometry;
    QString password;  // given to the view; null: the camera's

    explicit PtzView(const QString& driver_name, Geometry g = Geometry(), const FakeCamera::Options& options = {},
                     const FakeOnvifCamera::Camera& onvif = {})
        : driver(driver_name), geometry(g)
    {
        if (driver == QLatin1String("axis"))
            camera = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Ptz, options);
        else if (driver == QLatin1String("hanwha"))
            camera = std::make_unique<FakeHanwhaCamera>(options);
        else if (driver == QLatin1String("hik"))
            camera = std::make_unique<FakeHikCamera>(options);
        else if (driver == QLatin1String("onvif"))
            camera = std::make_unique<FakeOnvifCamera>(onvif, options);
    }
    ~PtzView()
    {
        view.reset();
        QCoreApplication::sendPostedEvents();
        stream.stop();
        relay.stop();
    }

    // Everything up to the first picture; the view's driver is made and wired
    // in the same turn of the event loop, before any camera reply.
    bool start(const QString& events = kEvents, bool adaptive = false, const QString& given_driver = QString())
    {
        MediaRecipe recipe;
        recipe.width = geometry.video.width();
        recipe.height = geometry.video.height();
        recipe.frames = 5;
        recipe.fps = 5;
        recipe.gop = 5;
        recipe.source = QStringLiteral("color=c=0x202020");  // the PTZ aids show on it
        MultipartProducer::Options o;
        o.units = MediaMaker::access_units(recipe);
        o.fps = 5;
        if (o.units.isEmpty())
            return false;
        producer = std::make_unique<MultipartProducer>(o);
        stream.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer->reply(),
                     FixtureServer::Match::Prefix);
        relay.route(QStringLiteral("GET"), kRelayPath, FixtureReply::text("OK"));
        if (!stream.start() || !relay.start() || (camera && !camera->start()))
            return false;
        view->set_codec(QStringLiteral("libx264"));
        view->set_buffer_ms(0);
        view->resize(geometry.widget);
        view->set_event_types(events.split(QLatin1Char(',')));
        view->set_has_event_types(!events.isEmpty());
        view->set_ptz_adaptative_vector(adaptive);
        view->set_event_url(relay.url(kRelayPath + QStringLiteral("?camera=7")));
        view->set_token(kSession);
        view->set_ptz_status_ms(600000);
        if (camera) {
            const FakeCamera::Options& co = camera->options();
            view->set_native_ptz(given_driver.isEmpty() ? driver : given_driver, camera->protocol(), camera->host(),
                                 camera->port_text(), co.user, password.isNull() ? co.password : password, 1.0, 1.0,
                                 QStringLiteral("1"));
        }
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(stream.port()),
                               QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=7"));
        view->show();
        view->setStream_start(true);
        view->force_start_stream();
        return true;
    }

    // The first picture is shown and painted (the centre circle is known),
    // and the driver is ready for commands; what the camera got so far is
    // forgotten.
    bool wait_ready()
    {
        if (!QTest::qWaitFor([&] { return view->is_first_frame_shown(); }, kEventMs))
            return false;
        view->grab();
        if (driver == QLatin1String("axis")
            && !QTest::qWaitFor(
                [&] { return view->get_ptz_status_detail() == QLatin1String("clic, area, joystick, presets"); }, kEventMs))
            return false;
        if (driver == QLatin1String("onvif")
            && !QTest::qWaitFor([&] { return view->get_ptz_status_command() == QLatin1String("Init"); }, kEventMs))
            return false;
        if (camera && !QTest::qWaitFor([&] { return view->get_native_ptz()->is_request_finished(); }, kEventMs))
            return false;
        if (camera)
            camera->clear();
        return true;
    }

    QStringList sent() const
    {
        return camera ? texts_of(camera->commands()) : texts_of(relay.requests());
    }
    // Nothing of the view or its driver is still to come.
    bool settled() const
    {
        const bool link = camera ? view->get_native_ptz()->is_request_finished()
                                 : (!view->get_ptz_relay() || view->get_ptz_relay()->is_ready());
        return link && !view->is_click_pending() && view->get_pending_stop_retries() == 0
            && !view->get_hold_timer()->isActive() && view->is_wheel_ready() && !view->is_page_move_pending();
    }
    QPoint to_widget(QPoint video) const
    {
        return QPoint(video.x() * geometry.widget.width() / geometry.video.width(),
                      video.y() * geometry.widget.height() / geometry.video.height());
    }
    // A click at video pixel (150, 150) once everything before it is over:
    // the requests sent before it are the gesture's, all of them.
    QStringList sent_before_marker()
    {
        if (!QTest::qWaitFor([&] { return settled(); }, kEventMs))
            return {QStringLiteral("<never settled>")};
        const QString marker = marker_text();
        click(view.get(), to_widget(QPoint(150, 150)));
        if (!QTest::qWaitFor([&] { return sent().contains(marker); }, kEventMs))
            return QStringList{QStringLiteral("<no marker>")} + sent();
        const QStringList all = sent();
        return all.mid(0, all.indexOf(marker));
    }
    QString marker_text() const
    {
        const QString size = QString::number(geometry.video.width()) + QLatin1Char('x')
            + QString::number(geometry.video.height());
        if (driver == QLatin1String("axis"))
            return QStringLiteral("center=150,150&imagewidth=%1&imageheight=%2&camera=1")
                .arg(geometry.video.width())
                .arg(geometry.video.height());
        if (driver == QLatin1String("hanwha")) {
            const double m = std::min(geometry.video.width(), geometry.video.height());
            const int pan = int(std::round((150 - geometry.video.width() / 2.0) * 100 / m));
            const int tilt = int(std::round(-((150 - geometry.video.height() / 2.0) * 100 / m)));
            return QStringLiteral("msubmenu=continuous&action=control&Pan=%1&Tilt=%2&NormalizedSpeed=True&Channel=1")
                .arg(pan)
                .arg(tilt);
        }
        return QStringLiteral("camera=7&clic=150,150&resolution=") + size + QStringLiteral("&PHPSESSID=") + kSession;
    }
    // Pixels of the red PTZ aids (the hold arrow, the relayed cross) in a paint.
    int red_pixels()
    {
        PaintRecorder rec(view->size());
        rec.render(view.get());
        int n = 0;
        const QImage& image = rec.image();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                n += qRed(c) > 120 && qGreen(c) < 80 && qBlue(c) < 80 ? 1 : 0;
            }
        return n;
    }
    // Waits for at least n hold-timer ticks from now.
    bool wait_hold_ticks(int n)
    {
        QSignalSpy ticks(view->get_hold_timer(), &QTimer::timeout);
        return QTest::qWaitFor([&] { return ticks.count() >= n; }, kEventMs);
    }
};

QString relay_text(const QString& item, const QString& size = QStringLiteral("1920x1080"))
{
    return QStringLiteral("camera=7&") + item + QStringLiteral("&resolution=") + size + QStringLiteral("&PHPSESSID=")
        + kSession;
}

const QString kAxisStop = QStringLiteral("continuouspantiltmove=0,0&continuouszoommove=0&camera=1");

} // namespace

class tst_CanvasPtz : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void driver_link_data();
    void driver_link();
    void onvif_starting_until_ready();
    void onvif_camera_in_a_video_window_data();
    void onvif_camera_in_a_video_window();
    void lost_ptz_switches_mouse_ptz_off_data();
    void lost_ptz_switches_mouse_ptz_off();
    void status_line_data();
    void status_line();
    void restarted_stream_wires_the_driver_once();

    void gestures_data();
    void gestures();
    void relayed_gesture_without_event_address();
    void double_click_in_the_centre_circle_goes_full_screen();
    void stops_data();
    void stops();
    void second_stop_restarts_the_burst();
    void silent_driver_gets_the_next_changed_move();
    void failing_camera_is_left_alone_after_the_stops_data();
    void failing_camera_is_left_alone_after_the_stops();
    void status_line_holds_its_time_after_the_last_report();
    void axis_without_ptz_leaves_the_gestures_to_the_relay_data();
    void axis_without_ptz_leaves_the_gestures_to_the_relay();
    void vapix_error_is_shown_data();
    void vapix_error_is_shown();
    void page_commands_data();
    void page_commands();

    void camera_password_stays_with_the_driver_data();
    void camera_password_stays_with_the_driver();

    void wrong_password_costs_one_login_per_gesture_data();
    void wrong_password_costs_one_login_per_gesture();
    void locked_account_leaves_the_camera_alone_for_a_minute();
    void basic_challenge_after_a_digest_gets_no_password_data();
    void basic_challenge_after_a_digest_gets_no_password();
    void oversized_reply_is_abandoned_and_shown_data();
    void oversized_reply_is_abandoned_and_shown();
    void refused_logins_on_every_road_data();
    void refused_logins_on_every_road();
    void refused_gesture_is_left_alone();
    void mouse_gesture_ends_the_page_gesture();
    void gesture_right_after_a_click_is_one_gesture_data();
    void gesture_right_after_a_click_is_one_gesture();
    void stop_reaches_a_slow_camera_within_the_bound_data();
    void stop_reaches_a_slow_camera_within_the_bound();
    void camera_certificate_naming_no_address();
    void status_lines_are_french_and_whole_data();
    void status_lines_are_french_and_whole();
    void camera_text_too_long_is_cut_and_logged();

private:
    int frames_before = 0;
};

void tst_CanvasPtz::init()
{
    CameraLogins::forget_for_tests();
    CameraLogins::set_clock_for_tests({});
    Http_singleton::instance()->set_display_count(0);
    frames_before = Frame::live_count();
}

void tst_CanvasPtz::cleanup()
{
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Frame::live_count(), frames_before, kEventMs);
}

// ------------------------------------------------------------ driver link

void tst_CanvasPtz::driver_link_data()
{
    QTest::addColumn<QString>("first");   // name given first
    QTest::addColumn<QString>("second");  // name given next; empty: none
    QTest::addColumn<QString>("made");    // driver label made; empty: none
    QTest::addColumn<QString>("line");    // status line once ready
    QTest::newRow("AXIS makes the Axis driver")
        << "AXIS" << "" << "AXIS" << "[OK] AXIS PTZ : actif (clic, area, joystick, presets)";
    QTest::newRow("axis2 makes none") << "axis2" << "" << "" << "";
    QTest::newRow("a longer name makes none") << "hanwha-x" << "" << "" << "";
    QTest::newRow("a second name keeps the first")
        << "axis" << "hanwha" << "AXIS" << "[OK] AXIS PTZ : actif (clic, area, joystick, presets)";
    QTest::newRow("Hanwha") << "Hanwha" << "" << "HANWHA" << "[OK] HANWHA PTZ : actif (clic, area, joystick)";
}

void tst_CanvasPtz::driver_link()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, made);
    QFETCH(QString, line);
    const QString camera_kind = first.toLower().startsWith(QLatin1String("hanwha")) ? "hanwha" : "axis";
    PtzView live(camera_kind);
    LogCapture log;
    QVERIFY(live.start(kEvents, false, first));
    if (!second.isEmpty())
        live.view->set_native_ptz(second, QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("9"),
                                  QStringLiteral("u"), QStringLiteral("p"), 2.0, 3.0, QStringLiteral("4"));
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    NativePTZInterface* driver = live.view->get_native_ptz();
    QCOMPARE(driver ? driver->driver_name() : QString(), made);
    QCOMPARE(live.view->is_native_ptz_attached(), !made.isEmpty());
    QCOMPARE(live.view->native_path(), !made.isEmpty());
    QCOMPARE(log.count(QStringLiteral("] :: connect ptz driver")), made.isEmpty() ? 0 : 1);
    if (!second.isEmpty()) {
        // Kept, with the later parameters stored.
        QVERIFY(qobject_cast<AxisPtz*>(driver));
        QCOMPARE(live.view->get_ptz_port(), QStringLiteral("9"));
        QCOMPARE(live.view->get_ptz_channel(), 4);
        QCOMPARE(live.view->get_ptz_speed_text(), QStringLiteral("2"));
    }
    if (made.isEmpty()) {
        // Every gesture goes to the relay.
        live.view->grab();
        click(live.view.get(), QPointF(320, 180));
        QVERIFY(live.relay.wait_for_requests(1, kEventMs));
        QCOMPARE(texts_of(live.relay.requests()), QStringList{relay_text("clic=480,270")});
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(live.view->ptz_status_line(), line, kEventMs);
    PaintRecorder rec(live.view->size());
    rec.render(live.view.get());
    const PaintRecorder::Text* text = rec.find_text(line);
    QVERIFY2(text, qPrintable(rec.text_lines().join(" | ")));
    QCOMPARE(text->colour, QColor(Qt::green));
    QCOMPARE(text->point_size, 8.0);
    // The native view draws the centre circle.
    QCOMPARE(live.view->get_centre_circle(), QRect(620, 340, 40, 40));
}

void tst_CanvasPtz::onvif_starting_until_ready()
{
    PtzView live(QStringLiteral("onvif"));
    live.camera->set_mode(FakeCamera::Mode::Delay, 60);  // an initialisation that takes a while
    QVERIFY(live.start());
    // Wired in the same turn as the stream started: no camera reply yet.
    QCOMPARE(live.view->ptz_status_line(), QStringLiteral("ONVIF PTZ : démarrage ..."));
    auto* onvif = qobject_cast<Onvif*>(live.view->get_native_ptz());
    QVERIFY(onvif);
    // The line while the driver is not ready, and once it said so.
    QStringList while_starting;
    QStringList at_ready;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, live.view.get(), [&] {
        if (!onvif->is_ready())
            while_starting << live.view->ptz_status_line();
    });
    sampler.start(5);
    connect(onvif, &NativePTZInterface::status_message, live.view.get(), [&](int, QString command) {
        if (command == QLatin1String("Init"))
            at_ready << live.view->ptz_status_line();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!at_ready.isEmpty(), kEventMs);
    sampler.stop();
    QVERIFY(!while_starting.isEmpty());
    while_starting.removeDuplicates();
    QCOMPARE(while_starting, QStringList{QStringLiteral("ONVIF PTZ : démarrage ...")});
    const QString ready = QStringLiteral("[OK] ONVIF PTZ : actif (clic, area, joystick)");
    QCOMPARE(at_ready, QStringList{ready});
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    QCOMPARE(drawn_in(live.view.get(), ready), QColor(Qt::green));
}

void tst_CanvasPtz::onvif_camera_in_a_video_window_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("native");  // the gestures go to the camera, else to the relay
    QTest::newRow("refuses Media2: driven through Media 1.0")
        << "media2 refused" << "[OK] ONVIF PTZ : actif (clic, area, joystick)" << true;
    QTest::newRow("never answers: the red line, then the relay")
        << "silent" << "[ERREUR] ONVIF PTZ : Pas de réponse de la caméra (transport ou délai)" << false;
    QTest::newRow("closes every connection: the same")
        << "closing" << "[ERREUR] ONVIF PTZ : Pas de réponse de la caméra (transport ou délai)" << false;
}

// The driver a video window makes probes its camera; whatever the camera
// does, the window ends up saying so and taking gestures somewhere.
void tst_CanvasPtz::onvif_camera_in_a_video_window()
{
    QFETCH(QString, camera);
    QFETCH(QString, line);
    QFETCH(bool, native);
    PtzJobWorker::set_timeouts_for_tests(2000, 1500);
    const auto restore = qScopeGuard([] { PtzJobWorker::set_timeouts_for_tests(0, 0); });
    FakeOnvifCamera::Camera c;
    c.media2_refused = camera == QLatin1String("media2 refused");
    PtzView live(QStringLiteral("onvif"), Geometry(), {}, c);
    if (camera == QLatin1String("silent"))
        live.camera->set_mode(FakeCamera::Mode::Hang);
    else if (camera == QLatin1String("closing"))
        live.camera->set_mode(FakeCamera::Mode::Close);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    Canvas* v = live.view.get();
    QTRY_COMPARE_WITH_TIMEOUT(v->ptz_status_line(), line, kEventMs);
    v->grab();
    QCOMPARE(drawn_in(v, line), native ? QColor(Qt::green) : QColor(Qt::red));
    QCOMPARE(v->native_path(), native);
    QVERIFY(v->is_has_event_types());  // mouse PTZ stays on
    auto* fake = static_cast<FakeOnvifCamera*>(live.camera.get());
    click(v, QPointF(320, 180));
    if (native) {
        QTRY_VERIFY_WITH_TIMEOUT(!fake->calls_of(QStringLiteral("RelativeMove")).isEmpty(), kEventMs);
        QCOMPARE(fake->calls_of(QStringLiteral("GetProfiles")).size(), 2);  // Media2 refused, then Media 1.0
    } else {
        QVERIFY(live.relay.wait_for_requests(1, kEventMs));
        QCOMPARE(texts_of(live.relay.requests()).last(), relay_text("clic=480,270"));
    }
}

void tst_CanvasPtz::lost_ptz_switches_mouse_ptz_off_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("status");  // stored
    QTest::addColumn<QString>("line");
    QTest::newRow("camera without PTZ: no-ptz") << "no-ptz" << -1 << "[ERREUR] ONVIF PTZ : désactivé (caméra sans PTZ)";
    QTest::newRow("camera lost: -99") << "-99" << -99 << "";
}

void tst_CanvasPtz::lost_ptz_switches_mouse_ptz_off()
{
    QFETCH(QString, cause);
    QFETCH(int, status);
    QFETCH(QString, line);
    FakeOnvifCamera::Camera c;
    c.ptz = cause == QLatin1String("-99");  // a camera without PTZ reports "no-ptz" once ready
    PtzView live(QStringLiteral("onvif"), Geometry(), {}, c);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    if (cause == QLatin1String("-99"))
        live.view->get_direct_ptz_message(-99, QStringLiteral("GetSystemDateAndTime"), QStringLiteral("not supported"),
                                          QStringLiteral("ONVIF"));
    QCOMPARE(live.view->get_ptz_status(), status);
    QCOMPARE(live.view->ptz_status_line(), line);
    QVERIFY(!live.view->is_has_event_types());
    QVERIFY(!live.view->get_native_ptz()->is_ptz_available());
    QVERIFY(!live.view->native_path());
    if (!line.isEmpty())
        QCOMPARE(drawn_in(live.view.get(), line), QColor(Qt::red));
    // Mouse PTZ is off: a click and a wheel step move nothing, natively or relayed.
    live.camera->clear();
    click(live.view.get(), QPointF(320, 180));
    wheel(live.view.get(), QPointF(320, 180), 120);
    QVERIFY(!live.view->is_click_pending());
    QVERIFY(live.view->is_wheel_ready());
    QVERIFY(!live.view->get_ptz_relay());
}

void tst_CanvasPtz::status_line_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QColor>("colour");
    const QColor red(Qt::red), green(Qt::green), orange(QStringLiteral("orange"));
    QTest::newRow("-2") << -2 << "PTZ:clic" << "Transport error" << "[ERREUR] HIK PTZ : Erreur de transport vers la caméra" << red;
    QTest::newRow("-2, not supported") << -2 << "Focus:Step" << "Focus step not supported by HIK driver"
                                       << "[ERREUR] HIK PTZ : commande Focus:Step non prise en charge" << red;
    QTest::newRow("-1") << -1 << "Capabilities" << "no PTZ/optics" << "[ERREUR] HIK PTZ : désactivé (ni PTZ ni optique)"
                        << red;
    QTest::newRow("-1, not supported") << -1 << "GetNodes" << "not supported"
                                       << "[ERREUR] HIK PTZ : désactivé (commande GetNodes non prise en charge)" << red;
    QTest::newRow("0") << 0 << "GetPresets" << "no presets" << "[ATTENTION] HIK PTZ : actif (no presets)" << orange;
    QTest::newRow("0, not supported") << 0 << "GetPresets" << "not supported"
                                      << "[ATTENTION] HIK PTZ : actif (commande GetPresets non prise en charge)" << orange;
    QTest::newRow("1") << 1 << "ON" << "clic, area, joystick" << "[OK] HIK PTZ : actif (clic, area, joystick)"
                       << green;
    QTest::newRow("1, starting") << 1 << "starting" << "starting" << "HIK PTZ : démarrage ..." << green;
    QTest::newRow("1, not supported is not examined")
        << 1 << "Init" << "not supported" << "[OK] HIK PTZ : actif (non pris en charge)" << green;
    QTest::newRow("0 with no-ptz") << 0 << "Init" << "no-ptz" << "[ERREUR] HIK PTZ : désactivé (caméra sans PTZ)" << red;
    QTest::newRow("other code: nothing") << 7 << "X" << "Y" << "" << QColor();
}

void tst_CanvasPtz::status_line()
{
    QFETCH(int, status);
    QFETCH(QString, command);
    QFETCH(QString, detail);
    QFETCH(QString, line);
    QFETCH(QColor, colour);
    Canvas view;
    view.resize(640, 360);
    view.set_text_overlay_size(QStringLiteral("small"));
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(Qt::black);
    show_still(view, picture);
    view.get_direct_ptz_message(status, command, detail, QStringLiteral("HIK"));
    PaintRecorder rec(view.size());
    rec.render(&view);
    QStringList ptz_lines;
    for (const QString& t : rec.text_lines())
        if (t.contains(QLatin1String(" PTZ : ")))
            ptz_lines << t;
    QCOMPARE(ptz_lines, line.isEmpty() ? QStringList() : QStringList{line});
    if (!line.isEmpty()) {
        const PaintRecorder::Text* text = rec.find_text(line);
        QCOMPARE(text->colour, colour);
        QCOMPARE(text->point_size, 8.0);
    }
    // Gone once its time is over.
    view.reset_direct_ptz_message();
    rec.clear();
    rec.render(&view);
    QVERIFY(!rec.text_lines().join(QLatin1Char('|')).contains(QLatin1String(" PTZ : ")));
}

void tst_CanvasPtz::restarted_stream_wires_the_driver_once()
{
    PtzView live(QStringLiteral("axis"));
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    LogCapture log;
    // The stream starts again (a new address): the driver is wired again.
    live.view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                QString::number(live.stream.port()), QStringLiteral("-1"),
                                QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=7&again=1"));
    live.view->setStream_start(true);
    live.view->force_start_stream();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("] :: connect ptz driver")), 1, kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    // One report of the driver reaches the view once.
    log.clear();
    live.view->get_native_ptz()->focusStop();
    QCOMPARE(log.count(QStringLiteral("] :: get direct PTZ message { AXIS} Focus:Stop")), 1);
    QCOMPARE(live.view->get_ptz_status(), -2);
}

// ------------------------------------------------------------ gestures

void tst_CanvasPtz::gestures_data()
{
    QTest::addColumn<QString>("driver");       // empty: relayed
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QStringList>("first");   // the requests, in order
    QTest::addColumn<QString>("stop");        // then one or more of this; empty: nothing more
    QTest::addColumn<QSize>("video");
    QTest::addColumn<QSize>("widget");
    const QSize hd(1920, 1080), view(1280, 720), small(320, 240), large(1280, 960);
    const QString axis_size = QStringLiteral("&imagewidth=1920&imageheight=1080&camera=1");

    QTest::newRow("click, axis") << "axis" << "click"
                                 << QStringList{QStringLiteral("center=480,270") + axis_size} << "" << hd << view;
    QTest::newRow("click, relayed") << "" << "click" << QStringList{relay_text("clic=480,270")} << "" << hd << view;
    QTest::newRow("double click, axis") << "axis" << "double click" << QStringList() << "" << hd << view;
    QTest::newRow("double click, relayed") << "" << "double click" << QStringList() << "" << hd << view;

    // 27 x 20 widget pixels from (300, 200): 40 x 30 video pixels from (450, 300).
    QTest::newRow("area, axis: on the centre")
        << "axis" << "area" << QStringList{QStringLiteral("areazoom=470,315,3600") + axis_size} << "" << hd << view;
    QTest::newRow("area, hanwha: from the top-left")
        << "hanwha" << "area"
        << QStringList{QStringLiteral("msubmenu=areazoom&action=control&X1=2343&Y1=2777&X2=2552&Y2=3055&Type=ZoomIn"
                                      "&Channel=1")}
        << "" << hd << view;
    QTest::newRow("area, relayed") << "" << "area" << QStringList{relay_text("area=450,300,40,30")} << "" << hd << view;
    // 10 widget pixels are 2.5 video pixels here.
    QTest::newRow("drag under 5 x 5, axis") << "axis" << "small drag" << QStringList() << "" << small << large;
    QTest::newRow("drag under 5 x 5, relayed") << "" << "small drag" << QStringList() << "" << small << large;

    // Held at (662, 374): video (993, 561), the vector (3, -2).
    QTest::newRow("hold, axis: (3, -2) goes as (1, -1)")
        << "axis" << "hold" << QStringList{QStringLiteral("continuouspantiltmove=1,-1&continuouszoommove=0&camera=1")}
        << kAxisStop << hd << view;
    QTest::newRow("hold, relayed") << "" << "hold" << QStringList{relay_text("holdclic=993,561")}
                                   << relay_text("releaseclic=0,0") << hd << view;
    QTest::newRow("hold in the centre circle, axis: a zero move")
        << "axis" << "centre hold" << QStringList{kAxisStop} << kAxisStop << hd << view;

    QTest::newRow("two wheel steps, axis") << "axis" << "wheel"
                                           << QStringList{QStringLiteral(
                                                  "continuouspantiltmove=0,0&continuouszoommove=50&camera=1")}
                                           << kAxisStop << hd << view;
    QTest::newRow("two wheel steps, relayed") << "" << "wheel" << QStringList{relay_text("zoom=1,0")} << "" << hd
                                              << view;
    QTest::newRow("wheel towards the user, relayed") << "" << "wheel back" << QStringList{relay_text("zoom=0,1")} << ""
                                                     << hd << view;
    QTest::newRow("wheel on a paused view, relayed: zoom out")
        << "" << "paused wheel" << QStringList{relay_text("zoom=0,1")} << "" << hd << view;
    QTest::newRow("right click, axis") << "axis" << "right click"
                                       << QStringList{QStringLiteral("zoom=1") + axis_size} << "" << hd << view;
    QTest::newRow("right click, relayed") << "" << "right click" << QStringList{relay_text("rightclic=1")} << "" << hd
                                          << view;
}

void tst_CanvasPtz::gestures()
{
    QFETCH(QString, driver);
    QFETCH(QString, gesture);
    QFETCH(QStringList, first);
    QFETCH(QString, stop);
    QFETCH(QSize, video);
    QFETCH(QSize, widget);
    PtzView live(driver, Geometry{video, widget});
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    QCOMPARE(live.view->get_codec_width(), video.width());
    Canvas* v = live.view.get();
    QSignalSpy clic_events(v, &Canvas::send_clic_event);

    if (gesture == QLatin1String("click")) {
        click(v, QPointF(320, 180));
        QVERIFY(v->is_click_pending());
    } else if (gesture == QLatin1String("double click")) {
        double_click(v, QPointF(320, 180));
        QVERIFY(!v->is_click_pending());
        QCOMPARE(clic_events.count(), 1);
        QCOMPARE(clic_events.first().value(0).toString(), QStringLiteral("double_clic"));
        QVERIFY(!v->is_fullscreen());
    } else if (gesture == QLatin1String("area")) {
        drag(v, QPointF(300, 200), QPointF(327, 220));
        release(v, QPointF(327, 220));
    } else if (gesture == QLatin1String("small drag")) {
        drag(v, QPointF(300, 200), QPointF(303, 202));
        release(v, QPointF(303, 202));
        QVERIFY(!v->is_click_pending());
    } else if (gesture == QLatin1String("hold") || gesture == QLatin1String("centre hold")) {
        const QPointF at = gesture == QLatin1String("hold") ? QPointF(662, 374) : QPointF(630, 355);
        press(v, at);
        QVERIFY(live.wait_hold_ticks(1));
        QVERIFY(v->is_hold_active());
        // Held still: however many ticks pass, one move.
        QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() == 1, kEventMs);
        QVERIFY(live.wait_hold_ticks(6));
        // The arrow points from the held point to the centre; none from the centre itself.
        if (gesture == QLatin1String("hold")) {
            // The line stops at the circle: mostly the head, a dozen pixels wide.
            const int red = live.red_pixels();
            QVERIFY2(red > 30, qPrintable(QString::number(red)));
        } else
            QCOMPARE(live.red_pixels(), 0);
        release(v, at);
    } else if (gesture.endsWith(QLatin1String("wheel")) || gesture == QLatin1String("wheel back")) {
        if (gesture == QLatin1String("paused wheel"))
            v->setPause();
        const int angle = gesture == QLatin1String("wheel back") ? -120 : 120;
        wheel(v, QPointF(320, 180), angle);
        QVERIFY(!v->is_wheel_ready());
        wheel(v, QPointF(330, 180), angle);
        if (gesture == QLatin1String("paused wheel")) {
            QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() == 1, kEventMs);
            v->setStart();
        }
    } else if (gesture == QLatin1String("right click")) {
        click(v, QPointF(320, 180), Qt::RightButton);
    }

    if (!stop.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() > first.size(), kEventMs);
    const QStringList got = live.sent_before_marker();
    QCOMPARE(got.mid(0, first.size()), first);
    const QStringList rest = got.mid(first.size());
    if (stop.isEmpty()) {
        QCOMPARE(rest, QStringList());
    } else {
        QVERIFY(!rest.isEmpty());
        for (const QString& r : rest)
            QCOMPARE(r, stop);
    }
}

void tst_CanvasPtz::relayed_gesture_without_event_address()
{
    PtzView live(QString{});
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    live.view->set_event_url(QString());
    LogCapture log;
    click(live.view.get(), QPointF(320, 180));
    QTRY_VERIFY_WITH_TIMEOUT(!live.view->is_click_pending(), kEventMs);
    QVERIFY(log.contains_line(QStringLiteral("[WARN] Plugin [7] :: PtzCtrlWeb :: clic :: no event address, nothing sent")));
    QVERIFY(!live.view->get_ptz_relay());
    QCOMPARE(live.relay.request_count(), 0);
}

void tst_CanvasPtz::double_click_in_the_centre_circle_goes_full_screen()
{
    PtzView live(QStringLiteral("axis"));
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    QSignalSpy clic_events(v, &Canvas::send_clic_event);
    QSignalSpy entered(v, &Canvas::entered_fullscreen);
    double_click(v, QPointF(645, 355));
    QVERIFY(v->is_fullscreen());
    QCOMPARE(entered.count(), 1);
    QCOMPARE(clic_events.value(0).value(0).toString(), QStringLiteral("double_clic"));
    QCOMPARE(clic_events.value(1).value(0).toString(), QStringLiteral("zoom_out"));
    // The pair's clicks move nothing: no centre command comes after them.
    QVERIFY(!v->is_click_pending());
    QVERIFY(!v->get_hold_timer()->isActive());
}

// ------------------------------------------------------------ stops

void tst_CanvasPtz::stops_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("retries");  // of the stop burst
    const QString axis_move = QStringLiteral("continuouspantiltmove=1,-1&continuouszoommove=0&camera=1");
    QTest::newRow("release, axis") << "axis" << "release" << axis_move << kAxisStop << 10;
    QTest::newRow("release, relayed") << "" << "release" << relay_text("holdclic=993,561")
                                      << relay_text("releaseclic=0,0") << 10;
    QTest::newRow("leaving the view, axis") << "axis" << "leave" << axis_move << kAxisStop << 0;
    QTest::newRow("leaving the view, relayed") << "" << "leave" << relay_text("holdclic=993,561")
                                               << relay_text("releaseclic=0,0") << 0;
    QTest::newRow("relative page move, axis")
        << "axis" << "page" << QStringLiteral("continuouspantiltmove=10,0&continuouszoommove=0&camera=1") << kAxisStop
        << 0;
}

void tst_CanvasPtz::stops()
{
    QFETCH(QString, driver);
    QFETCH(QString, how);
    QFETCH(QString, move);
    QFETCH(QString, stop);
    QFETCH(int, retries);
    PtzView live(driver);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    if (how == QLatin1String("page")) {
        v->pluginptz(QStringLiteral("10,0,0"), QStringLiteral("relative"), QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(!live.sent().isEmpty(), kEventMs);
    } else {
        press(v, QPointF(662, 374));
        QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() == 1, kEventMs);
        if (how == QLatin1String("release")) {
            release(v, QPointF(662, 374));
            QVERIFY(v->get_pending_stop_retries() > 0);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(v, &leave);
            release(v, QPointF(662, 374));  // outside: ignored
        }
    }
    QCOMPARE(live.sent().value(0), move);
    // The last request is a stop, and nothing more is to come.
    QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() > 1 && live.sent().last() == stop && live.settled(), kEventMs);
    QCOMPARE(v->get_stop_retries(), retries);
    QVERIFY(!v->is_hold_active());
    for (const QString& r : live.sent().mid(1))
        QCOMPARE(r, stop);
}

void tst_CanvasPtz::second_stop_restarts_the_burst()
{
    PtzView live(QString{});
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    v->send_security_stop("mouseRelease");
    QTRY_VERIFY_WITH_TIMEOUT(v->get_stop_retries() >= 3, kEventMs);
    v->send_security_stop("mouseRelease");
    QCOMPARE(v->get_stop_retries(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(v->get_pending_stop_retries() == 0, kEventMs);
    QCOMPARE(v->get_stop_retries(), 10);
}

void tst_CanvasPtz::silent_driver_gets_the_next_changed_move()
{
    PtzView live(QStringLiteral("hik"));
    QVERIFY(live.start(kEvents, true));
    QVERIFY(live.wait_ready());
    live.camera->set_mode(FakeCamera::Mode::Hang);
    LogCapture log;
    Canvas* v = live.view.get();
    press(v, QPointF(900, 374));
    QVERIFY(live.camera->wait_for_commands(1, kEventMs));
    QVERIFY(!v->is_move_gate_ready());
    QSignalSpy ticks(v->get_hold_timer(), &QTimer::timeout);
    // The cursor moves on: the new vector waits for the gate.
    move(v, QPointF(300, 374));
    QCOMPARE(v->get_hold_position(), QPoint(300, 374));
    const QString call = QStringLiteral("[INFO] HIK PTZ :: do PTZ :: ContinuousMove");
    QTRY_VERIFY_WITH_TIMEOUT(log.count(call) == 2, kEventMs);
    // 51 ticks of 20 ms opened the gate, the next one sent the move.
    QVERIFY2(ticks.count() >= 52, qPrintable(QString::number(ticks.count())));
    QCOMPARE(live.camera->command_count(), 1);  // the camera still hangs on the first
    release(v, QPointF(300, 374));
}

void tst_CanvasPtz::failing_camera_is_left_alone_after_the_stops_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("most");  // contacts with the camera after the release
    QTest::newRow("hik, wrong password: no stop after the refused login") << "hik" << "password" << 0;
    QTest::newRow("hanwha, wrong password: the same") << "hanwha" << "password" << 0;
    QTest::newRow("hanwha, account locked: 490 to everything, the same") << "hanwha" << "490" << 0;
    QTest::newRow("hik, connection reset") << "hik" << "reset" << 12;
    QTest::newRow("hanwha, certificate refused") << "hanwha" << "certificate" << 12;
    QTest::newRow("onvif, every move refused") << "onvif" << "fault" << 12;
    QTest::newRow("axis, every command answered Error:") << "axis" << "vapix" << 12;
}

// One move, then the release: the stops go out (unless the camera refused
// the login), and once they failed the view and its driver leave the camera
// alone until the user's next gesture.
void tst_CanvasPtz::failing_camera_is_left_alone_after_the_stops()
{
    QFETCH(QString, driver);
    QFETCH(QString, failure);
    QFETCH(int, most);
    FakeCamera::Options o;
    if (failure == QLatin1String("password"))
        o.auth = FakeCamera::Auth::Digest;
    const TestCert& cert = TestCerts::instance().self_signed();
    if (failure == QLatin1String("certificate")) {
        o.certificate_chain = cert.chain_path;
        o.private_key = cert.key_path;
    }
    CameraCertificates::instance()->forget_answers_for_tests();
    AcceptedCertificates::clear_for_tests();
    ScriptedPrompt prompt;
    prompt.answer("Non");
    PtzView live(driver, Geometry(), o);
    if (failure == QLatin1String("password"))
        live.password = QStringLiteral("Wr0ng#Pass!9");
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    if (failure == QLatin1String("490"))
        static_cast<FakeHanwhaCamera*>(live.camera.get())->set_reply(FixtureReply::status_only(490));
    else if (failure == QLatin1String("reset"))
        live.camera->set_mode(FakeCamera::Mode::Close);
    else if (failure == QLatin1String("vapix"))
        static_cast<FakeAxisCamera*>(live.camera.get())->set_command_reply(FakeAxisCamera::error_text());
    else if (failure == QLatin1String("fault"))
        for (const char* operation : {"ContinuousMove", "Stop"})
            static_cast<FakeOnvifCamera*>(live.camera.get())
                ->set_reply(QLatin1String(operation),
                            FakeOnvifCamera::soap12_fault("env:Receiver", "ter:Action", "Mechanism busy"));
    // What reached the camera: logins (requests with credentials), TLS
    // connections, or requests.
    FakeCamera* camera = live.camera.get();
    auto reached = [&] {
        if (failure == QLatin1String("certificate") || failure == QLatin1String("reset"))
            return camera->server().connection_count();
        int n = 0;
        for (const RecordedRequest& r : camera->server().requests())
            n += failure != QLatin1String("password") || r.has_header("Authorization") ? 1 : 0;
        return n;
    };
    NativePTZInterface* ptz = live.view->get_native_ptz();
    QSignalSpy jobs(ptz, &NativePTZInterface::send_request_finished_ex);
    Canvas* v = live.view.get();
    press(v, QPointF(662, 374));
    QTRY_VERIFY_WITH_TIMEOUT(jobs.count() >= 1, kEventMs);
    release(v, QPointF(662, 374));
    const int jobs_at_release = int(jobs.count());
    const int reached_at_release = reached();
    // Nothing is in flight or scheduled any more, in the view or its driver:
    // from here on only a gesture can send something.
    auto driver_timers_idle = [&] {
        for (QTimer* t : ptz->findChildren<QTimer*>())
            if (t->isActive())
                return false;
        return true;
    };
    // The stop burst and its follow-ups: up to 10 x 500 ms.
    QTRY_VERIFY_WITH_TIMEOUT(v->get_pending_stop_retries() == 0 && ptz->is_request_finished() && driver_timers_idle()
                                 && !v->get_hold_timer()->isActive(),
                             2 * kEventMs);
    const int stops = int(jobs.count()) - jobs_at_release;
    QVERIFY2(stops >= 1 && stops <= 12, qPrintable(QString::number(stops)));
    const int contacts = reached() - reached_at_release;
    QVERIFY2(contacts >= std::min(most, 1) && contacts <= most, qPrintable(QString::number(contacts)));
    QVERIFY2(v->get_ptz_status() < 0, qPrintable(v->ptz_status_line()));
    QCOMPARE(prompt.count(), failure == QLatin1String("certificate") ? 1 : 0);
}

void tst_CanvasPtz::status_line_holds_its_time_after_the_last_report()
{
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    PtzView live(QStringLiteral("hik"), Geometry(), o);
    live.password = QStringLiteral("Wr0ng#Pass!9");
    live.camera->set_mode(FakeCamera::Mode::Delay, 700);  // each refusal well after the report before it
    QVERIFY(live.start());
    Canvas* v = live.view.get();
    v->set_ptz_status_ms(3000);
    QVERIFY(live.wait_ready());
    // The driver's "ON", then the 401 of a click and those of the stops that follow it.
    QElapsedTimer since_last;
    QString last_line;
    connect(v->get_native_ptz(), &NativePTZInterface::status_message, v, [&] {
        since_last.start();
        last_line = v->ptz_status_line();
    });
    click(v, QPointF(320, 180));
    QTRY_VERIFY_WITH_TIMEOUT(since_last.isValid(), kEventMs);
    QCOMPARE(last_line, QStringLiteral("[ERREUR] HIK PTZ : Identifiants refusés par la caméra (HTTP 401)"));
    QTRY_VERIFY_WITH_TIMEOUT(v->get_ptz_status_command().isEmpty(), 3000 + kEventMs);
    // Cleared by the newest report's own time, not by an older one.
    QVERIFY2(since_last.elapsed() >= 2950, qPrintable(QString::number(since_last.elapsed())));
    QCOMPARE(last_line, QStringLiteral("[ERREUR] HIK PTZ : Identifiants refusés par la caméra (HTTP 401)"));
}

void tst_CanvasPtz::axis_without_ptz_leaves_the_gestures_to_the_relay_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("line");
    QTest::newRow("wrong password") << "password" << "[ERREUR] AXIS PTZ : Identifiants refusés par la caméra (HTTP 401)";
    QTest::newRow("HTML page to the position query") << "html" << "[ERREUR] AXIS PTZ : La caméra a répondu par une page d'erreur HTTP";
}

// A probe answered by a page ends without PTZ: the red line says why, and the
// view's gestures go to the server relay instead of being held for ever.
void tst_CanvasPtz::axis_without_ptz_leaves_the_gestures_to_the_relay()
{
    QFETCH(QString, cause);
    QFETCH(QString, line);
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    PtzView live(QStringLiteral("axis"), Geometry(), o);
    if (cause == QLatin1String("html"))
        live.camera = std::make_unique<FakeAxisCamera>(FakeAxisCamera::Kind::Neither, o);
    else
        live.password = QStringLiteral("Wr0ng#Pass!9");
    live.camera->set_mode(FakeCamera::Mode::Delay, 200);  // the user is quicker than the probe
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    live.view->grab();
    Canvas* v = live.view.get();
    NativePTZInterface* driver = v->get_native_ptz();
    // A move and its release while the probe runs.
    press(v, QPointF(662, 374));
    QTRY_VERIFY_WITH_TIMEOUT(v->is_hold_active(), kEventMs);
    release(v, QPointF(662, 374));
    QTRY_COMPARE_WITH_TIMEOUT(v->ptz_status_line(), line, kEventMs);
    QVERIFY(!driver->is_ptz_available());
    QVERIFY(!v->native_path());
    QTRY_VERIFY_WITH_TIMEOUT(v->get_pending_stop_retries() == 0 && driver->is_request_finished(), kEventMs);
    QVERIFY(!driver->findChild<QTimer*>()->isActive());  // no stop held for ever
    QCOMPARE(drawn_in(v, line), QColor(Qt::red));
    // The next gesture goes to the relay; the camera got only the probe's questions.
    live.relay.clear_requests();
    click(v, QPointF(320, 180));
    QVERIFY(live.relay.wait_for_requests(1, kEventMs));
    QCOMPARE(texts_of(live.relay.requests()).last(), relay_text("clic=480,270"));
    for (const RecordedRequest& r : live.camera->server().requests())
        QVERIFY2(r.raw_query.isEmpty() || r.raw_query == QLatin1String("query=position"), qPrintable(r.raw_query));
}

void tst_CanvasPtz::vapix_error_is_shown_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("right click") << "right click";
    QTest::newRow("click") << "click";
}

void tst_CanvasPtz::vapix_error_is_shown()
{
    QFETCH(QString, gesture);
    PtzView live(QStringLiteral("axis"));
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    static_cast<FakeAxisCamera*>(live.camera.get())->set_command_reply(FakeAxisCamera::error_text());
    Canvas* v = live.view.get();
    click(v, QPointF(320, 180), gesture == QLatin1String("click") ? Qt::LeftButton : Qt::RightButton);
    QTRY_VERIFY_WITH_TIMEOUT(v->get_ptz_status() == -2, kEventMs);
    QCOMPARE(v->ptz_status_line(), QStringLiteral("[ERREUR] AXIS PTZ : Error: PTZ is not available for this video channel"));
    QCOMPARE(v->get_ptz_status_command(), gesture == QLatin1String("click") ? QStringLiteral("PTZ:clic")
                                                                           : QStringLiteral("PTZ:right_clic"));
}

// ------------------------------------------------------------ page commands

void tst_CanvasPtz::page_commands_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("sent");
    const QString hanwha = QStringLiteral("msubmenu=continuous&action=control&");
    QTest::newRow("0,0,0.5: zoom only, hanwha")
        << "hanwha" << "0,0,0.5" << "continuous"
        << QStringList{hanwha + QStringLiteral("Pan=0&Tilt=0&Zoom=1&NormalizedSpeed=True&Channel=1")};
    QTest::newRow("1,2: a zero move, axis") << "axis" << "1,2" << "continuous" << QStringList{kAxisStop};
    QTest::newRow("unreadable part reads 0, hanwha")
        << "hanwha" << "x,60,0" << "continuous"
        << QStringList{hanwha + QStringLiteral("Pan=0&Tilt=60&NormalizedSpeed=True&Channel=1")};
    QTest::newRow("relative: stopped 750 ms later, axis")
        << "axis" << "-20,5,0" << "relative"
        << QStringList{QStringLiteral("continuouspantiltmove=-20,5&continuouszoommove=0&camera=1"), kAxisStop};
    QTest::newRow("zoom action passed on, axis")
        << "axis" << "zoomtele" << "zoom" << QStringList{QStringLiteral("zoom=9999&imagewidth=1920&imageheight=1080&camera=1")};
    QTest::newRow("no native driver: nothing") << "" << "10,0,0" << "relative" << QStringList();
    QTest::newRow("another word: nothing, axis") << "axis" << "left" << "move" << QStringList();
}

void tst_CanvasPtz::page_commands()
{
    QFETCH(QString, driver);
    QFETCH(QString, action);
    QFETCH(QString, type);
    QFETCH(QStringList, sent);
    PtzView live(driver);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    live.view->pluginptz(action, type, QStringLiteral("5"));
    if (!sent.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(live.sent().size() >= sent.size(), kEventMs);
    QCOMPARE(live.sent_before_marker(), sent);
}

// ------------------------------------------------------------ secrets

void tst_CanvasPtz::camera_password_stays_with_the_driver_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("outcome");  // the last status command
    QTest::newRow("axis, digest") << "axis" << "Qv8#Lm2!Tz" << "Capabilities";
    QTest::newRow("axis, wrong password") << "axis" << "Wr0ng#Pass!9" << "Auth";
    QTest::newRow("onvif") << "onvif" << "Qv8#Lm2!Tz" << "Init";
    QTest::newRow("onvif, wrong password") << "onvif" << "Wr0ng#Pass!9" << "Auth";
}

void tst_CanvasPtz::camera_password_stays_with_the_driver()
{
    QFETCH(QString, driver);
    QFETCH(QString, password);
    QFETCH(QString, outcome);
    FakeCamera::Options o;
    o.auth = driver == QLatin1String("axis") ? FakeCamera::Auth::Digest : FakeCamera::Auth::None;
    o.password = QStringLiteral("Qv8#Lm2!Tz");
    PtzView live(driver, Geometry(), o);
    live.password = password;
    LogCapture log;
    QVERIFY(live.start());
    QStringList seen;
    connect(live.view->get_native_ptz(), &NativePTZInterface::status_message, live.view.get(),
            [&] { seen << live.view->ptz_status_line() << live.view->toolTip(); });
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), kEventMs);
    QTRY_COMPARE_WITH_TIMEOUT(live.view->get_ptz_status_command(), outcome, kEventMs);
    live.view->grab();
    click(live.view.get(), QPointF(320, 180));
    QTRY_VERIFY_WITH_TIMEOUT(!live.view->is_click_pending(), kEventMs);
    if (password == o.password)
        QTRY_VERIFY_WITH_TIMEOUT(live.camera->command_count() > 0 && live.view->get_native_ptz()->is_request_finished(),
                                 kEventMs);
    else
        QVERIFY(live.camera->refused_count() + live.camera->command_count() > 0);
    seen << live.view->ptz_status_line() << live.view->toolTip();
    QVERIFY(log.lines().size() > 10);
    for (const QString& line : log.lines() + seen)
        QVERIFY2(!line.contains(password), qPrintable(line));
}

// ------------------------------------------------------------ hostile cameras

namespace {

// Nothing of the view or its driver is still to come, its timers included:
// after a failure the view's follow-ups run for up to 10 x 500 ms.
bool all_settled(PtzView& live)
{
    auto idle = [&] {
        if (!live.settled())
            return false;
        for (QTimer* t : live.view->get_native_ptz()->findChildren<QTimer*>())
            if (t->isActive())
                return false;
        return true;
    };
    return QTest::qWaitFor(
        [&] {
            if (!idle())
                return false;
            // What the driver told of a move it held back is queued: it comes first.
            QCoreApplication::sendPostedEvents();
            return idle();
        },
        2 * kEventMs);
}

// The logins a camera refused: HTTP credentials, or ONVIF's WS-Security tokens.
int failed_logins(FakeCamera* camera)
{
    if (auto* onvif = dynamic_cast<FakeOnvifCamera*>(camera))
        return onvif->auth_failures() + camera->failed_login_count();
    return camera->failed_login_count();
}

} // namespace

void tst_CanvasPtz::wrong_password_costs_one_login_per_gesture_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("per_gesture");  // failed logins each gesture costs
    QTest::newRow("hanwha") << "hanwha" << 1;
    QTest::newRow("hik") << "hik" << 1;
    // These find the refusal while they probe the camera: no gesture reaches it.
    QTest::newRow("axis") << "axis" << 0;
    QTest::newRow("onvif") << "onvif" << 0;
}

// A wrong password on a camera that locks the account after 5 failed logins:
// a page move (and its stops), a hold, a click, a wheel turn and a page's drag
// of several moves cost one failed login each, so the account is never locked.
void tst_CanvasPtz::wrong_password_costs_one_login_per_gesture()
{
    QFETCH(QString, driver);
    QFETCH(int, per_gesture);
    FakeCamera::Options o;
    o.auth = driver == QLatin1String("onvif") ? FakeCamera::Auth::None : FakeCamera::Auth::Digest;
    o.lock_after = 5;
    PtzView live(driver, Geometry(), o);
    live.password = QStringLiteral("Wr0ng#Pass!9");
    QVERIFY(live.start());
    QVERIFY(QTest::qWaitFor([&] { return live.view->is_first_frame_shown(); }, kEventMs));
    live.view->grab();
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    // The driver's start: a probe costs at most one.
    QVERIFY(QTest::qWaitFor([&] { return v->get_ptz_status() < 0 || driver == QLatin1String("hanwha")
                                         || driver == QLatin1String("hik"); }, kEventMs));
    QVERIFY(all_settled(live));
    QVERIFY2(failed_logins(camera) <= 1, qPrintable(QString::number(failed_logins(camera))));
    const QList<std::function<void()>> gestures{
        [&] { v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("relative"), QStringLiteral("5")); },
        [&] {
            press(v, QPointF(900, 374));
            QVERIFY(QTest::qWaitFor([&] { return v->is_hold_active(); }, kEventMs));
            QVERIFY(live.wait_hold_ticks(2));  // held: the hold timer ticks
            release(v, QPointF(900, 374));
        },
        [&] { click(v, QPointF(320, 180)); },
        [&] { wheel(v, QPointF(320, 180), 120); },
    };
    for (int g = 0; g < gestures.size(); ++g) {
        const int before = failed_logins(camera);
        gestures[g]();
        QVERIFY2(all_settled(live), qPrintable(QStringLiteral("gesture %1").arg(g)));
        const int cost = failed_logins(camera) - before;
        QVERIFY2(cost == per_gesture, qPrintable(QStringLiteral("gesture %1: %2 failed logins").arg(g).arg(cost)));
        QVERIFY2(!camera->is_locked(), qPrintable(QStringLiteral("locked by gesture %1").arg(g)));
    }
    // A page that sends every update of a drag, then its stop, is one gesture
    // too; the camera has forgotten the failures before, as after a lock's time.
    camera->unlock();
    const int before_drag = failed_logins(camera);
    for (int step = 1; step <= 6; ++step)
        v->pluginptz(QStringLiteral("%1,-%1,0").arg(step * 10), QStringLiteral("continuous"), QStringLiteral("5"));
    v->pluginptz(QStringLiteral("0,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(all_settled(live));
    QCOMPARE(failed_logins(camera) - before_drag, per_gesture);
    QVERIFY(!camera->is_locked());
    QVERIFY(v->get_ptz_status() < 0);
    if (auto* onvif = dynamic_cast<FakeOnvifCamera*>(camera)) {
        for (const char* operation : {"ContinuousMove", "RelativeMove", "Stop"})
            QVERIFY(onvif->calls_of(QLatin1String(operation)).isEmpty());
    } else {
        QCOMPARE(camera->command_count(), 0);
    }
}

// A camera that answers 490 (the account is locked) is sent nothing for a
// minute, whatever the user does; the red line says so in French.
void tst_CanvasPtz::locked_account_leaves_the_camera_alone_for_a_minute()
{
    std::atomic<qint64> now{1000000};
    CameraLogins::set_clock_for_tests([&now] { return now.load(); });
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    PtzView live(QStringLiteral("hanwha"), Geometry(), o);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    auto* camera = static_cast<FakeHanwhaCamera*>(live.camera.get());
    camera->set_reply(FakeCamera::locked_reply());
    Canvas* v = live.view.get();
    LogCapture log;
    const int hold_s = int(CameraLogins::kLockHoldMs / 1000);
    auto locked_line = [](int seconds) {
        return QStringLiteral("[ERREUR] HANWHA PTZ : Compte verrouillé par la caméra (identifiants refusés) : "
                              "plus aucune requête pendant %1 s")
            .arg(seconds);
    };
    v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([&] { return v->ptz_status_line() == locked_line(hold_s); }, kEventMs));
    QCOMPARE(drawn_in(v, locked_line(hold_s)), QColor(Qt::red));
    QVERIFY(all_settled(live));  // the page move's stop, 750 ms later, stays here
    const int requests = camera->server().request_count();
    QCOMPARE(camera->command_count(), 1);

    // Half a minute later: a gesture shows the lock again and sends nothing.
    now += CameraLogins::kLockHoldMs / 2;
    click(v, QPointF(320, 180));
    QVERIFY(QTest::qWaitFor([&] { return v->ptz_status_line() == locked_line(hold_s / 2); }, kEventMs));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->server().request_count(), requests);
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] Native PTZ interface :: error :: Compte verrouillé par la caméra")));

    // A minute after the lock, the next gesture goes to the camera again.
    now += CameraLogins::kLockHoldMs / 2;
    camera->set_reply(FakeHanwhaCamera::ok());
    v->pluginptz(QStringLiteral("0,30,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(camera->wait_for_commands(2, kEventMs));
    QCOMPARE(texts_of(camera->commands()).last(),
             QStringLiteral("msubmenu=continuous&action=control&Pan=0&Tilt=30&NormalizedSpeed=True&Channel=1"));
}

void tst_CanvasPtz::basic_challenge_after_a_digest_gets_no_password_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("move");  // what the camera receives for the page's move
    QTest::newRow("hik (ISAPI)") << "hik" << "<PTZData><pan>20</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
    QTest::newRow("axis (VAPIX)") << "axis" << "continuouspantiltmove=20,0&continuouszoommove=0&camera=1";
    QTest::newRow("hanwha (SUNAPI)") << "hanwha"
                                     << "msubmenu=continuous&action=control&Pan=20&Tilt=0&NormalizedSpeed=True&Channel=1";
}

// A digest camera, or whoever answers at its address, asks for Basic: the
// password is not sent in clear, the line is red, and the page's move goes
// once the camera asks for a digest again.
void tst_CanvasPtz::basic_challenge_after_a_digest_gets_no_password()
{
    QFETCH(QString, driver);
    QFETCH(QString, move);
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    PtzView live(driver, Geometry(), o);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    const QString page_move = QStringLiteral("20,0,0");
    v->pluginptz(page_move, QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(camera->wait_for_commands(1, kEventMs));
    QVERIFY(all_settled(live));

    camera->set_auth(FakeCamera::Auth::Basic);
    const QString line = QStringLiteral("[ERREUR] ") + driver.toUpper()
        + QStringLiteral(" PTZ : La caméra demande Basic (mot de passe en clair) après Digest : identifiants "
                         "non envoyés");
    v->pluginptz(page_move, QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY2(QTest::qWaitFor([&] { return v->ptz_status_line() == line; }, kEventMs), qPrintable(v->ptz_status_line()));
    QCOMPARE(drawn_in(v, line), QColor(Qt::red));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->command_count(), 1);

    camera->set_auth(FakeCamera::Auth::Digest);
    v->pluginptz(page_move, QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(camera->wait_for_commands(2, kEventMs));
    QCOMPARE(live.sent().last(), move);
    // No request ever carried the password in Basic form.
    for (const RecordedRequest& r : camera->server().requests())
        QVERIFY2(!r.header("Authorization").startsWith("Basic"), r.target.constData());
}

void tst_CanvasPtz::oversized_reply_is_abandoned_and_shown_data()
{
    QTest::addColumn<qint64>("length");  // -1: endless
    QTest::newRow("endless") << qint64(-1);
    QTest::newRow("150 MB") << qint64(150LL * 1000 * 1000);
}

void tst_CanvasPtz::oversized_reply_is_abandoned_and_shown()
{
    QFETCH(qint64, length);
    PtzView live(QStringLiteral("hanwha"));
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    auto* camera = static_cast<FakeHanwhaCamera*>(live.camera.get());
    FixtureReply big = FixtureReply::streaming(
        [length](StreamWriter& w) {
            const QByteArray piece(64 * 1024, 'O');
            for (qint64 sent = 0; length < 0 || sent < length; sent += piece.size()) {
                if (!w.write(length < 0 ? piece : piece.left(int(std::min<qint64>(piece.size(), length - sent))))
                    || !w.sleep_ms(1))
                    return;
            }
            w.close();
        },
        "text/plain", length < 0 ? FixtureReply::Framing::Close : FixtureReply::Framing::ContentLength);
    big.announced_length = length;
    camera->set_reply(big);
    LogCapture log;
    Canvas* v = live.view.get();
    const QString error = QStringLiteral("Réponse de la caméra trop longue (plus de 4 Mio) : transfert abandonné");
    const QString line = QStringLiteral("[ERREUR] HANWHA PTZ : ") + error;
    v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY2(QTest::qWaitFor([&] { return v->ptz_status_line() == line; }, kEventMs), qPrintable(v->ptz_status_line()));
    QCOMPARE(drawn_in(v, line), QColor(Qt::red));
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + error));
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] Native PTZ interface :: error :: ") + error));
    // The view's follow-ups meet the same reply and end the same way (the
    // memory each gives back is measured by the worker's own test).
    QVERIFY(all_settled(live));
    QVERIFY(v->get_ptz_status() < 0);
}


// ------------------------------------------------------------ every road

namespace {

const QString kWrongPassword = QStringLiteral("Wr0ng#Pass!9");
const QString kChangedPassword = QStringLiteral("N3w#Pass!7");

// The status line says why nothing went, in French: the camera refused the
// credentials ("refused"), or a move of that gesture was held back ("held").
bool tells_refused_credentials(Canvas* v, const QString& driver, const QString& told)
{
    const QString head = QStringLiteral("[ERREUR] ") + driver.toUpper() + QStringLiteral(" PTZ : ");
    return v->ptz_status_line()
        == head + (told == QLatin1String("held") ? CameraLogins::refused_text()
                                                 : QStringLiteral("Identifiants refusés par la caméra (HTTP 401)"));
}

} // namespace

void tst_CanvasPtz::refused_logins_on_every_road_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("after_success");  // the camera's password changes after a command it took
    // The last line: the refusal itself, or a stop of the gesture held back.
    QTest::addColumn<QString>("told");
    QTest::newRow("page move without stop, hanwha") << "hanwha" << "page move" << false << "held";
    QTest::newRow("page move, its stop after the safety stop, hik") << "hik" << "late stop" << false << "held";
    QTest::newRow("page drag with stop, hik") << "hik" << "page drag" << false << "held";
    QTest::newRow("hold, hanwha") << "hanwha" << "hold" << false << "held";
    QTest::newRow("wheel, hik") << "hik" << "wheel" << false << "held";
    QTest::newRow("click, hanwha (its own stop 300 ms later)") << "hanwha" << "click" << false << "held";
    QTest::newRow("click, hik") << "hik" << "click" << false << "refused";
    QTest::newRow("area-zoom drag, hanwha") << "hanwha" << "area" << false << "refused";
    QTest::newRow("area-zoom drag, hik") << "hik" << "area" << false << "refused";
    // The driver does not wait for each request: the drag's moves reach the
    // worker while the refused one is still in flight.
    QTest::newRow("worker's race: page drag sent ahead of the refusal, onvif") << "onvif" << "race" << true << "held";
    // The digest goes with the nonce of the command before: refused at once.
    QTest::newRow("password changed after a success: page drag, hanwha") << "hanwha" << "page drag" << true << "held";
    QTest::newRow("password changed after a success: hold, hik") << "hik" << "hold" << true << "held";
}

// A wrong password on a camera that locks the account after 3 failed logins:
// each gesture costs one failed login, whatever it sends, and tells why on
// the status line; the third locks the account, the page's moves during the
// hold send nothing and say for how long; once the hold is over and the
// password mended, the page's next move goes out.
void tst_CanvasPtz::refused_logins_on_every_road()
{
    QFETCH(QString, driver);
    QFETCH(QString, road);
    QFETCH(bool, after_success);
    QFETCH(QString, told);
    std::atomic<qint64> now{1000000};
    CameraLogins::set_clock_for_tests([&now] { return now.load(); });
    const auto restore = qScopeGuard([] { CameraLogins::set_clock_for_tests({}); });
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    o.lock_after = 3;
    PtzView live(driver, Geometry(), o);
    if (!after_success)
        live.password = kWrongPassword;
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    if (after_success) {
        v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
        QVERIFY(camera->wait_for_commands(1, kEventMs));
        v->pluginptz(QStringLiteral("0,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
        QVERIFY(all_settled(live));
        camera->set_password(kChangedPassword);
        camera->clear();
    }
    auto gesture = [&](int n) {
        const QString step = QString::number(10 * n);
        if (road == QLatin1String("page move")) {
            v->pluginptz(step + QStringLiteral(",0,0"), QStringLiteral("relative"), QStringLiteral("5"));
        } else if (road == QLatin1String("late stop")) {
            // The page's own stop comes once the view stopped the move itself.
            v->pluginptz(step + QStringLiteral(",0,0"), QStringLiteral("relative"), QStringLiteral("5"));
            QVERIFY(QTest::qWaitFor([&] { return !v->is_page_move_pending(); }, kEventMs));
            QVERIFY(all_settled(live));
            v->pluginptz(QStringLiteral("0,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
        } else if (road == QLatin1String("page drag") || road == QLatin1String("race")) {
            v->pluginptz(step + QStringLiteral(",0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
            if (road == QLatin1String("race"))
                QVERIFY(camera->server().wait_for_requests(1, kEventMs));  // in flight, not answered yet
            for (int i = 2; i <= 6; ++i)
                v->pluginptz(QStringLiteral("%1,-%2,0").arg(step).arg(i), QStringLiteral("continuous"),
                             QStringLiteral("5"));
            v->pluginptz(QStringLiteral("0,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
        } else if (road == QLatin1String("hold")) {
            press(v, QPointF(900, 374));
            QVERIFY(live.wait_hold_ticks(3));
            release(v, QPointF(900, 374));
        } else if (road == QLatin1String("wheel")) {
            wheel(v, QPointF(320, 180), 120);
        } else if (road == QLatin1String("click")) {
            click(v, QPointF(320, 180));
        } else if (road == QLatin1String("area")) {
            drag(v, QPointF(300, 200), QPointF(340, 230));
            release(v, QPointF(340, 230));
        }
    };
    if (road == QLatin1String("race"))
        camera->set_mode(FakeCamera::Mode::Delay, 150);  // every answer, well within a stop's wait
    for (int n = 1; n <= 2; ++n) {
        camera->server().clear_requests();
        gesture(n);
        QVERIFY2(all_settled(live), qPrintable(QStringLiteral("gesture %1").arg(n)));
        QVERIFY2(failed_logins(camera) == n,
                 qPrintable(QStringLiteral("gesture %1: %2 failed logins in all").arg(n).arg(failed_logins(camera))));
        // Held: the driver's own stop of a click may come after the view settled.
        QVERIFY2(QTest::qWaitFor([&] { return tells_refused_credentials(v, driver, told); }, kEventMs),
                 qPrintable(v->ptz_status_line()));
        QVERIFY(all_settled(live));
        QVERIFY2(failed_logins(camera) == n, qPrintable(QString::number(failed_logins(camera))));
        QVERIFY(!camera->is_locked());
    }
    camera->set_mode(FakeCamera::Mode::Normal);

    // The third locks the account: nothing goes to it for a minute.
    gesture(3);
    QVERIFY(all_settled(live));
    QCOMPARE(failed_logins(camera), 3);
    QVERIFY(camera->is_locked());
    const int requests = camera->server().request_count();
    auto locked_line = [&](int seconds) {
        return QStringLiteral("[ERREUR] ") + driver.toUpper()
            + QStringLiteral(" PTZ : Compte verrouillé par la caméra (identifiants refusés) : plus aucune requête "
                             "pendant %1 s")
                  .arg(seconds);
    };
    now += CameraLogins::kLockHoldMs / 2;
    v->pluginptz(QStringLiteral("0,30,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY2(QTest::qWaitFor([&] { return v->ptz_status_line() == locked_line(30); }, kEventMs),
             qPrintable(v->ptz_status_line()));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->server().request_count(), requests);

    // The hold is over, the camera unlocked and the password mended.
    now += CameraLogins::kLockHoldMs / 2;
    camera->unlock();
    camera->set_password(after_success ? o.password : kWrongPassword);
    camera->clear();
    v->pluginptz(QStringLiteral("0,40,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY(camera->wait_for_commands(1, kEventMs));
    QVERIFY(all_settled(live));
    QCOMPARE(failed_logins(camera), 0);
}

// A click the camera refuses: told once, and nothing of the view follows it
// (no zero move held back and told again for seconds).
void tst_CanvasPtz::refused_gesture_is_left_alone()
{
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    PtzView live(QStringLiteral("hik"), Geometry(), o);
    live.password = kWrongPassword;
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    QSignalSpy finished(v->get_native_ptz(), &NativePTZInterface::send_request_finished);
    QSignalSpy told(v->get_native_ptz(), &NativePTZInterface::status_message);
    click(v, QPointF(320, 180));
    QVERIFY(finished.wait(kEventMs));
    QVERIFY(all_settled(live));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().value(0).toInt(), -1);
    QCOMPARE(told.count(), 1);
    QCOMPARE(live.camera->failed_login_count(), 1);
}

// A page's move stays open (it sends no stop); a mouse gesture ends it, so
// the page's next move is a gesture of its own that tries the login again.
void tst_CanvasPtz::mouse_gesture_ends_the_page_gesture()
{
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    o.lock_after = 5;
    PtzView live(QStringLiteral("hik"), Geometry(), o);
    live.password = kWrongPassword;
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->failed_login_count(), 1);
    click(v, QPointF(320, 180));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->failed_login_count(), 2);
    v->pluginptz(QStringLiteral("0,20,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(all_settled(live));
    QCOMPARE(camera->failed_login_count(), 3);
    QVERIFY(!camera->is_locked());
}

void tst_CanvasPtz::gesture_right_after_a_click_is_one_gesture_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("an area-zoom drag") << "drag";
    QTest::newRow("a hold") << "hold";
}

// A Hanwha click ends with the driver's own stop 300 ms later; the user
// presses again meanwhile, for a zoom rectangle or a hold. That stop
// and what the press sends belong to the new gesture: one failed login for
// it, not one for each.
void tst_CanvasPtz::gesture_right_after_a_click_is_one_gesture()
{
    QFETCH(QString, next);
    FakeCamera::Options o;
    o.auth = FakeCamera::Auth::Digest;
    o.lock_after = 3;
    PtzView live(QStringLiteral("hanwha"), Geometry(), o);
    live.password = kWrongPassword;
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    click(v, QPointF(320, 180));
    QVERIFY(QTest::qWaitFor([&] { return camera->failed_login_count() == 1; }, kEventMs));
    const QPointF end = next == QLatin1String("drag") ? QPointF(340, 230) : QPointF(300, 200);
    if (next == QLatin1String("drag"))
        drag(v, QPointF(300, 200), end);
    else
        press(v, end);
    // The click's stop goes while the button is down.
    QVERIFY(QTest::qWaitFor([&] { return camera->failed_login_count() == 2; }, kEventMs));
    release(v, end);
    QVERIFY(all_settled(live));
    QCOMPARE(camera->failed_login_count(), 2);
    QVERIFY(!camera->is_locked());
    QVERIFY2(tells_refused_credentials(v, QStringLiteral("hanwha"), QStringLiteral("held")),
             qPrintable(v->ptz_status_line()));
}

void tst_CanvasPtz::stop_reaches_a_slow_camera_within_the_bound_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("stop");  // what the camera receives for it
    QTest::newRow("hik (ISAPI), refuses commands while busy")
        << "hik" << "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
    QTest::newRow("hanwha (SUNAPI), the same") << "hanwha" << "msubmenu=stop&action=control&OperationType=All&Channel=1";
    QTest::newRow("axis (VAPIX), holds them") << "axis" << kAxisStop;
}

// A camera answering one byte a second: the stop of a hold reaches it soon
// after the release, not once the move it is still answering has timed out
// (8 s), and the next move goes once the camera answers again.
void tst_CanvasPtz::stop_reaches_a_slow_camera_within_the_bound()
{
    QFETCH(QString, driver);
    QFETCH(QString, stop);
    PtzView live(driver);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    FakeCamera* camera = live.camera.get();
    camera->set_mode(FakeCamera::Mode::Trickle);
    press(v, QPointF(900, 374));
    QVERIFY(camera->wait_for_commands(1, kEventMs));
    camera->set_mode(FakeCamera::Mode::Normal);  // what comes next is answered at once
    QElapsedTimer released;
    released.start();
    release(v, QPointF(900, 374));
    const int bound_ms = PtzJobWorker::kStopWaitMs + 1000;  // the wait, the driver's retry and a connection
    QVERIFY2(QTest::qWaitFor([&] { return live.sent().contains(stop); }, bound_ms),
             qPrintable(live.sent().join(QLatin1String(" | "))));
    QVERIFY2(released.elapsed() < bound_ms, qPrintable(QString::number(released.elapsed())));
    QVERIFY(all_settled(live));
    // The abandoned move is told; the next move goes.
    camera->clear();
    v->pluginptz(QStringLiteral("0,20,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    QVERIFY(camera->wait_for_commands(1, kEventMs));
}

// A camera's own certificate that names no address, only a common name: the
// user accepts it once, then every move goes; the camera shows another one:
// asked again, refused, and the line says so in French.
void tst_CanvasPtz::camera_certificate_naming_no_address()
{
    auto cn_only = [](const QString& name) {
        TestCertRequest r;
        r.common_name = name;
        r.issuer = TestCertRequest::Issuer::Self;
        return TestCerts::instance().issue(name, r);
    };
    const TestCert& first = cn_only(QStringLiteral("camera-one"));
    const TestCert& second = cn_only(QStringLiteral("camera-two"));
    QVERIFY(first.is_valid() && second.is_valid());
    CameraCertificates::instance()->forget_answers_for_tests();
    AcceptedCertificates::clear_for_tests();
    const auto forget = qScopeGuard([] {
        CameraCertificates::instance()->forget_answers_for_tests();
        AcceptedCertificates::clear_for_tests();
    });
    ScriptedPrompt prompt;
    prompt.answer("Oui");
    prompt.answer("Non");
    FakeCamera::Options o;
    o.certificate_chain = first.chain_path;
    o.private_key = first.key_path;
    PtzView live(QStringLiteral("hanwha"), Geometry(), o);
    QVERIFY(live.start());
    QVERIFY(live.wait_ready());
    Canvas* v = live.view.get();
    v->pluginptz(QStringLiteral("20,0,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY(live.camera->wait_for_commands(1, kEventMs));
    QCOMPARE(prompt.count(), 1);
    QVERIFY(prompt.last().message.text.contains(QSslError(QSslError::HostNameMismatch).errorString()));
    QVERIFY(all_settled(live));
    v->pluginptz(QStringLiteral("0,20,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY(live.camera->wait_for_commands(3, kEventMs));  // the first move's stop, then this one
    QVERIFY(all_settled(live));
    QCOMPARE(prompt.count(), 1);
    QVERIFY(v->get_ptz_status() > 0);

    // Another certificate on the same address.
    const quint16 port = live.camera->server().port();
    live.camera.reset();
    FakeCamera::Options changed = o;
    changed.certificate_chain = second.chain_path;
    changed.private_key = second.key_path;
    changed.port = port;
    live.camera = std::make_unique<FakeHanwhaCamera>(changed);
    QVERIFY(live.camera->start());
    v->pluginptz(QStringLiteral("-20,0,0"), QStringLiteral("relative"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([&] { return prompt.count() == 2; }, kEventMs));
    QVERIFY(prompt.last().message.text.contains(QStringLiteral("SHA256 fingerprint: ") + second.sha256()));
    const QString line = QStringLiteral("[ERREUR] HANWHA PTZ : Certificat de la caméra refusé (SHA-256 ")
        + second.sha256().left(16) + QStringLiteral("…)");
    QVERIFY2(QTest::qWaitFor([&] { return v->ptz_status_line() == line; }, kEventMs), qPrintable(v->ptz_status_line()));
    QCOMPARE(drawn_in(v, line), QColor(Qt::red));
    QCOMPARE(live.camera->server().request_count(), 0);
    QVERIFY(all_settled(live));
}

void tst_CanvasPtz::status_lines_are_french_and_whole_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("fault");  // as the driver reports it
    QTest::addColumn<QString>("line");   // as the user reads it
    const QList<std::tuple<int, QString, QString>> lines{
        {-2, CameraLogins::locked_text(60000),
         "[ERREUR] HANWHA PTZ : Compte verrouillé par la caméra (identifiants refusés) : plus aucune requête pendant 60 s"},
        {-2, CameraLogins::refused_text(),
         "[ERREUR] HANWHA PTZ : Identifiants refusés par la caméra : rien n'est envoyé avant le prochain geste"},
        {-2, "La caméra demande Basic (mot de passe en clair) après Digest : identifiants non envoyés",
         "[ERREUR] HANWHA PTZ : La caméra demande Basic (mot de passe en clair) après Digest : identifiants non "
         "envoyés"},
        {-2, "Réponse de la caméra trop longue (plus de 4 Mio) : transfert abandonné",
         "[ERREUR] HANWHA PTZ : Réponse de la caméra trop longue (plus de 4 Mio) : transfert abandonné"},
        {-2, "Commande abandonnée pour l'arrêt : la caméra n'a pas répondu en 300 ms",
         "[ERREUR] HANWHA PTZ : Commande abandonnée pour l'arrêt : la caméra n'a pas répondu en 300 ms"},
        {-2, "401 Unauthorized", "[ERREUR] HANWHA PTZ : Identifiants refusés par la caméra (HTTP 401)"},
        {-2, "Timeout was reached", "[ERREUR] HANWHA PTZ : Délai dépassé : la caméra ne répond pas"},
        {-2, "Couldn't connect to server", "[ERREUR] HANWHA PTZ : Connexion à la caméra impossible"},
        {-2, "SSL peer certificate or SSH remote key was not OK",
         "[ERREUR] HANWHA PTZ : Certificat de la caméra refusé (identité non vérifiée)"},
        {-2, "Server returned nothing (no headers, no data)",
         "[ERREUR] HANWHA PTZ : La caméra a fermé la connexion sans répondre"},
        {-2, "Failure when receiving data from the peer",
         "[ERREUR] HANWHA PTZ : Réception impossible : connexion coupée par la caméra"},
        {-2, "Certificat refusé (SHA256 fingerprint: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef)",
         "[ERREUR] HANWHA PTZ : Certificat de la caméra refusé (SHA-256 0123456789abcdef…)"},
        {-2, "Transport error / timeout", "[ERREUR] HANWHA PTZ : Pas de réponse de la caméra (transport ou délai)"},
        {-1, "no-ptz", "[ERREUR] HANWHA PTZ : désactivé (caméra sans PTZ)"},
        {1, "clic, area, joystick", "[OK] HANWHA PTZ : actif (clic, area, joystick)"},
    };
    for (int width : {320, 400}) {
        for (const auto& [status, fault, line] : lines)
            QTest::addRow("%d px: %s", width, qPrintable(fault.left(40))) << width << status << fault << line;
    }
}

// Every line the user may read, at the narrowest view that shows it: French,
// and whole, wrapped in rows that each fit in the picture.
void tst_CanvasPtz::status_lines_are_french_and_whole()
{
    QFETCH(int, width);
    QFETCH(int, status);
    QFETCH(QString, fault);
    QFETCH(QString, line);
    Canvas view;
    view.resize(width, width * 9 / 16);
    view.set_text_overlay_size(QStringLiteral("small"));
    QImage picture(view.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    show_still(view, picture);
    view.get_direct_ptz_message(status, QStringLiteral("ContinuousMove"), fault, QStringLiteral("HANWHA"));
    QCOMPARE(view.ptz_status_line(), line);
    const QStringList rows = view.ptz_status_rows();
    QCOMPARE(rows.join(QLatin1Char(' ')), line);  // nothing cut
    const QFontMetricsF metrics(Canvas::ptz_status_font(view.font()), &view);
    const QRect box = view.ptz_status_box();
    QVERIFY(box.left() >= 0 && box.right() < width);
    for (const QString& row : rows)
        QVERIFY2(metrics.horizontalAdvance(row) <= box.width(), qPrintable(row));
    QCOMPARE(drawn_in(&view, line), status > 0 ? QColor(Qt::green) : QColor(Qt::red));
}

// A camera's own text of 500 characters: its first rows are shown, the last
// one cut with "…", and the log has all of it.
void tst_CanvasPtz::camera_text_too_long_is_cut_and_logged()
{
    Canvas view;
    view.resize(320, 180);
    QImage picture(view.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    show_still(view, picture);
    QString fault = QStringLiteral("NG");
    while (fault.size() < 500)
        fault += QStringLiteral(" camera error word");
    fault.truncate(500);
    LogCapture log;
    view.get_direct_ptz_message(-2, QStringLiteral("ContinuousMove"), fault, QStringLiteral("HANWHA"));
    const QStringList rows = view.ptz_status_rows();
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows.last().endsWith(QStringLiteral("…")));
    QVERIFY(view.ptz_status_line().endsWith(fault));
    QVERIFY(log.any_contains(QStringLiteral("PTZ status :: [ERREUR] HANWHA PTZ : ") + fault));
    PaintRecorder rec(view.size());
    rec.render(&view);
    for (const QString& row : rows)
        QVERIFY2(rec.find_text(row), qPrintable(row));
}

QTEST_MAIN(tst_CanvasPtz)
#include "tst_CanvasPtz.moc"
