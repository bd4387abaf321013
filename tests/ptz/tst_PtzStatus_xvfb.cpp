#include "browser/WebFixture.h"

#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/WebView.h"
#include "ptz/CameraLogins.h"
#include "ptz/NativePTZInterface.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeHikCamera.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "video/Canvas.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>

using namespace web_fixture;
using screen_pattern::grab_screen;

// On a real X server: a server page shows three live video windows of 400 px
// whose PTZ goes straight to their cameras and moves them as a page does. One
// camera locks the account at the first wrong password, one turns from Digest
// to Basic, one stops listening: each video window says so in French in a red
// line that its picture shows whole, and the cameras get no second failed
// login and no password in clear. Once the lock's hold is over and the
// password mended, the page's next move goes out.
class tst_PtzStatus_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockedAccountIsShownInRed();
    void basicChallengeIsShownInRed();
    void unreachableCameraIsShownInFrench();

private:
    Canvas* canvas(int id) const;
    void move(int id, const QString& ptz);
    // The window's picture on the screen, saved as name; true when its status
    // line shows red pixels.
    bool shot_shows_red_line(int id, const QString& name);
    // The line the window's picture shows, all of it, each row within the picture.
    bool shows_whole(int id, const QString& line);

    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    FakeHanwhaCamera hanwha{locking_options()};
    FakeHikCamera hik{digest_options()};
    FakeHikCamera gone{digest_options()};
    std::atomic<qint64> now{1000000};
    std::unique_ptr<Window> window;
    WebView* view = nullptr;

    static FakeCamera::Options digest_options()
    {
        FakeCamera::Options o;
        o.auth = FakeCamera::Auth::Digest;
        return o;
    }
    static FakeCamera::Options locking_options()
    {
        FakeCamera::Options o = digest_options();
        o.lock_after = 1;
        return o;
    }
};

namespace {
// The narrowest video window a page gives.
const QSize kVideo(400, 225);

QString shot_path(const QString& name)
{
    const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR", QStringLiteral(OSTREL_BINARY_DIR "/tests"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QString video_load(int id, int left, quint16 stream_port, const FakeCamera& camera, const QString& driver,
                   const QString& password)
{
    return QStringLiteral("bridge.mesg({mesg_type: 'video_overlay_load', video_id: %1, codec: 'h264', ip: '127.0.0.1',"
                          "  proto: 'http', videoport: %2, url: '/cgi-bin/zecam?id=%1', left: %3, top: 40,"
                          "  width: %4, height: %5, direct_ptz_driver: '%6', direct_ptz_proto: 'http',"
                          "  direct_ptz_ip: '%7', direct_ptz_port: %8, direct_ptz_user: '%9', direct_ptz_password: '%10',"
                          "  direct_ptz_channel: 1});")
        .arg(id)
        .arg(stream_port)
        .arg(left)
        .arg(kVideo.width())
        .arg(kVideo.height())
        .arg(driver, camera.host(), camera.port_text(), camera.options().user, password);
}
} // namespace

void tst_PtzStatus_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CameraLogins::forget_for_tests();
    CameraLogins::set_clock_for_tests([this] { return now.load(); });
    producer = MultipartProducer::of_source(QStringLiteral("color=c=0x202020"), kVideo);  // no red of its own
    QVERIFY(producer);
    server.route("GET", "/cgi-bin/zecam", producer->reply());
    QVERIFY(server.start());
    QVERIFY(hanwha.start());
    QVERIFY(hik.start());
    QVERIFY(gone.start());

    Page home;
    home.session = QStringLiteral(R"({"sessionid":"pz000001","user_login":"op"})");
    home.script = video_load(1, 20, server.port(), hanwha, QStringLiteral("hanwha"), QStringLiteral("Wr0ng#pass"))
        + video_load(2, 440, server.port(), hik, QStringLiteral("hik"), hik.options().password)
        + video_load(3, 860, server.port(), gone, QStringLiteral("hik"), gone.options().password);
    server.route("GET", "/index.php", home.reply());
    view = open_home(window, server, QRect(30, 30, 1520, 900));
    QVERIFY(view);
    for (int id : {1, 2, 3}) {
        QTRY_VERIFY_WITH_TIMEOUT(canvas(id), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(canvas(id)->is_first_frame_shown(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(canvas(id)->get_native_ptz() && canvas(id)->native_path(), 10000);
    }
}

void tst_PtzStatus_xvfb::cleanupTestCase()
{
    CameraLogins::set_clock_for_tests({});
    stop_capture();
    window.reset();
}

Canvas* tst_PtzStatus_xvfb::canvas(int id) const
{
    VideoPlugin* plugin = view->get_plugin_controller()->find_video_plugin(id);
    return plugin ? plugin->get_canvas() : nullptr;
}

void tst_PtzStatus_xvfb::move(int id, const QString& ptz)
{
    view->page()->runJavaScript(
        QStringLiteral("bridge.mesg({mesg_type: 'ptz_control', plugin_id: %1, ptz: '%2', type: 'relative', "
                       "sensibility: '5'});")
            .arg(id)
            .arg(ptz));
}

bool tst_PtzStatus_xvfb::shot_shows_red_line(int id, const QString& name)
{
    Canvas* c = canvas(id);
    const QRect area(c->mapToGlobal(QPoint(0, 0)), c->size());
    const QImage shot = grab_screen(area.adjusted(-20, -20, 20, 20));
    shot.save(shot_path(name));
    // The status line: in the picture's top part, below the text overlay.
    int red = 0;
    for (int y = 20; y < 20 + 120 && y < shot.height(); ++y)
        for (int x = 20; x < shot.width() - 20; ++x) {
            const QColor p = shot.pixelColor(x, y);
            red += p.red() > 180 && p.green() < 90 && p.blue() < 90 ? 1 : 0;
        }
    return red > 50;
}

bool tst_PtzStatus_xvfb::shows_whole(int id, const QString& line)
{
    Canvas* c = canvas(id);
    const QStringList rows = c->ptz_status_rows();
    const QFontMetricsF metrics(Canvas::ptz_status_font(c->font()), c);
    for (const QString& row : rows)
        if (metrics.horizontalAdvance(row) > c->ptz_status_box().width())
            return false;
    return c->width() == kVideo.width() && rows.join(QLatin1Char(' ')) == line;
}

void tst_PtzStatus_xvfb::lockedAccountIsShownInRed()
{
    const QString line = QStringLiteral("[ERREUR] HANWHA PTZ : Compte verrouillé par la caméra (identifiants "
                                        "refusés) : plus aucune requête pendant 60 s");
    move(1, QStringLiteral("20,0,0"));
    QTRY_COMPARE_WITH_TIMEOUT(canvas(1)->ptz_status_line(), line, 5000);
    QVERIFY(shows_whole(1, line));
    QTRY_VERIFY_WITH_TIMEOUT(shot_shows_red_line(1, QStringLiteral("ptz_lock_xvfb.png")), 2000);
    QVERIFY(hanwha.is_locked());
    QCOMPARE(hanwha.failed_login_count(), 1);
    const int requests = hanwha.server().request_count();
    // Half a minute later the page moves again: the lock holds, nothing goes
    // to the camera, and the line says for how long.
    QTRY_VERIFY_WITH_TIMEOUT(!canvas(1)->is_page_move_pending() && canvas(1)->get_pending_stop_retries() == 0, 5000);
    now += CameraLogins::kLockHoldMs / 2;
    move(1, QStringLiteral("0,20,0"));
    const QString half = QStringLiteral("[ERREUR] HANWHA PTZ : Compte verrouillé par la caméra (identifiants "
                                        "refusés) : plus aucune requête pendant 30 s");
    QTRY_COMPARE_WITH_TIMEOUT(canvas(1)->ptz_status_line(), half, 5000);
    QVERIFY(shows_whole(1, half));
    QCOMPARE(hanwha.server().request_count(), requests);
    // The hold is over and the camera takes the password given: the page's next move goes.
    QTRY_VERIFY_WITH_TIMEOUT(!canvas(1)->is_page_move_pending() && canvas(1)->get_pending_stop_retries() == 0, 5000);
    now += CameraLogins::kLockHoldMs / 2;
    hanwha.unlock();
    hanwha.set_password(QStringLiteral("Wr0ng#pass"));
    move(1, QStringLiteral("-20,0,0"));
    QVERIFY(hanwha.wait_for_commands(1, 5000));
    QCOMPARE(hanwha.failed_login_count(), 0);
}

void tst_PtzStatus_xvfb::basicChallengeIsShownInRed()
{
    move(2, QStringLiteral("20,0,0"));
    QVERIFY(hik.wait_for_commands(1, 5000));
    hik.set_auth(FakeCamera::Auth::Basic);
    const QString line = QStringLiteral("[ERREUR] HIK PTZ : La caméra demande Basic (mot de passe en clair) après "
                                        "Digest : identifiants non envoyés");
    move(2, QStringLiteral("0,20,0"));
    QTRY_COMPARE_WITH_TIMEOUT(canvas(2)->ptz_status_line(), line, 5000);
    QVERIFY(shows_whole(2, line));
    QTRY_VERIFY_WITH_TIMEOUT(shot_shows_red_line(2, QStringLiteral("ptz_downgrade_xvfb.png")), 2000);
    // The whole window, as the user sees it.
    QWidget* top = view->window();
    grab_screen(QRect(top->mapToGlobal(QPoint(0, 0)), top->size())).save(shot_path(QStringLiteral("ptz_window_xvfb.png")));
    for (const RecordedRequest& r : hik.server().requests())
        QVERIFY2(!r.header("Authorization").startsWith("Basic"), r.target.constData());
    // The camera asks for a digest again: the page's next move goes.
    hik.set_auth(FakeCamera::Auth::Digest);
    QTRY_VERIFY_WITH_TIMEOUT(canvas(2)->get_pending_stop_retries() == 0
                                 && canvas(2)->get_native_ptz()->is_request_finished(),
                             10000);
    move(2, QStringLiteral("-20,0,0"));
    const auto moved = [&] {
        for (const RecordedRequest& r : hik.commands())
            if (r.body.contains("<pan>-20</pan>"))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(moved(), 5000);
}

void tst_PtzStatus_xvfb::unreachableCameraIsShownInFrench()
{
    gone.stop();  // its port now refuses connections
    move(3, QStringLiteral("20,0,0"));
    const QString line = QStringLiteral("[ERREUR] HIK PTZ : Connexion à la caméra impossible");
    QTRY_COMPARE_WITH_TIMEOUT(canvas(3)->ptz_status_line(), line, 5000);
    QVERIFY(shows_whole(3, line));
    QTRY_VERIFY_WITH_TIMEOUT(shot_shows_red_line(3, QStringLiteral("ptz_unreachable_xvfb.png")), 2000);
    // libcurl's own words are in the log only.
    QVERIFY(count_containing(QStringLiteral("Couldn't connect to server")) > 0);
    QWidget* top = view->window();
    grab_screen(QRect(top->mapToGlobal(QPoint(0, 0)), top->size())).save(shot_path(QStringLiteral("ptz_windows_xvfb.png")));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_PtzStatus_xvfb>(argc, argv);
}

#include "tst_PtzStatus_xvfb.moc"
