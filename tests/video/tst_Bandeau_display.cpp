#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/FakeUpdateService.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/ReferencePicture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "support/ThreadSafeTestLog.h"
#include "video/BandeauConfig.h"
#include "video/BandeauTile.h"
#include "video/TileBorder.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(PlatformCamera)
Q_DECLARE_METATYPE(BandeauCell)

// The camera banner window over a fake platform: which tile each cell
// gets, where the window opens, the session keep-alive, the configuration
// page when nothing is laid out, and the double click on a tile.
class tst_Bandeau_display : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tileOfEachCell_data();
    void tileOfEachCell();
    void streamPortFollowsTheScheme_data();
    void streamPortFollowsTheScheme();
    void windowOpensCentredThenWhereItWasLeft_data();
    void windowOpensCentredThenWhereItWasLeft();
    void headerCountsEveryCellAndCloseReports();
    void keepAliveAsksTheSession();
    void failedCameraReplyShowsEveryCellOffline();
    void noStoredTileOpensTheConfigurationPage();
    void rebuildShowsTheNewLayout();
    void doubleClickAsksForTheCameraPage_data();
    void doubleClickAsksForTheCameraPage();
    void detachedBannerDeletesItselfWhenClosed();
    void tilePicturesComeAtTheSizeTheyPaint_data();
    void tilePicturesComeAtTheSizeTheyPaint();
};

namespace {

const QString kLogin = QStringLiteral("operateur");
const QString kSession = QStringLiteral("Sb7Kq29LmZ0xWv41");

BandeauCell cell(int row, int col, int camera, int quality = -1, int motion = -1, int overlay = -1)
{
    BandeauCell c;
    c.row = row;
    c.col = col;
    c.camera_id = camera;
    c.quality = quality;
    c.motion = motion;
    c.overlay = overlay;
    return c;
}

void store_layout(const QString& scope, int rows, int cols, const QList<BandeauCell>& cells, int quality = 0)
{
    Settings s{QString()};
    s.set_bandeau_options(scope, int(cells.size()), 0, quality, 0, 1, 0);
    s.set_bandeau_grid(scope, rows, cols);
    for (int i = 0; i < cells.size(); ++i) {
        const BandeauCell& c = cells.at(i);
        s.set_bandeau_camera(scope, i, QStringLiteral("cam"), QString::number(c.camera_id), 0);
        s.set_bandeau_cell(scope, i, c.row, c.col, c.row_span, c.col_span, c.quality, c.timestamp, c.aspect,
                           c.motion, c.overlay);
    }
    s.sync();
}

// Connected cameras 1..n whose streams are not served.
QList<PlatformCamera> still_cameras(int n)
{
    QList<PlatformCamera> cams;
    for (int i = 1; i <= n; ++i) {
        PlatformCamera c = PlatformCamera::coloured(i, QStringLiteral("C%1").arg(i), QStringLiteral("0x404040"));
        c.streamed = false;
        cams << c;
    }
    return cams;
}

BandeauTile* tile_at(QMainWindow* window, int index)
{
    const QList<BandeauTile*> tiles = window->findChildren<BandeauTile*>(QStringLiteral("bandeauTile"));
    return index < tiles.size() ? tiles.at(index) : nullptr;
}

// A banner of the platform's server, deleted with the test.
struct Banner {
    std::unique_ptr<Bandeau_display> banner;
    Banner(const QString& base, QWidget* parent = nullptr)
        : banner(std::make_unique<Bandeau_display>(kSession, kLogin, base, parent))
    {
    }
    ~Banner()
    {
        banner.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool wait_window() const
    {
        return QTest::qWaitFor([this] { return banner->is_open() && banner->get_window()->isVisible(); }, 20000);
    }
    QMainWindow* window() const { return banner->get_window(); }
};

} // namespace

void tst_Bandeau_display::initTestCase()
{
    // The tiles' readers end after their row and still log on their way.
    thread_safe_test_log::install();
    Http_singleton::instance()->set_log_level(1);
    FakeUpdateService::trust_test_ca();
}

void tst_Bandeau_display::init()
{
    QSettings(QStringLiteral("ZeApp"), QStringLiteral("config")).clear();
}

void tst_Bandeau_display::cleanup()
{
    Bandeau_display::set_tile_stream_port_for_tests(QString());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Bandeau_display::tileOfEachCell_data()
{
    QTest::addColumn<PlatformCamera>("camera");
    QTest::addColumn<BandeauCell>("layoutCell");
    QTest::addColumn<QString>("resolution");  // empty: offline
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("caption");

    PlatformCamera base = PlatformCamera::coloured(4, QStringLiteral("Quai 4"), QStringLiteral("0x3060C0"));
    base.stream_ids = {QStringLiteral("video1"), QStringLiteral("video2"), QStringLiteral("video12"),
                       QStringLiteral("video3")};
    base.profiles = {{QStringLiteral("LAN"), QStringLiteral("videoproxy2")},
                     {QStringLiteral("WAN"), QStringLiteral("videoproxy9")}};

    QTest::newRow("default profile plays the first stream") << base << cell(0, 0, 4, 0) << "video1" << "libx264"
                                                            << "Quai 4";
    QTest::newRow("LAN plays the last stream containing 2") << base << cell(0, 0, 4, 3) << "video12" << "libx264"
                                                            << "Quai 4";
    QTest::newRow("profile without a matching stream is offline") << base << cell(0, 0, 4, 1) << "" << "" << "Quai 4";
    QTest::newRow("caption off for the cell") << base << cell(0, 0, 4, 0, -1, 0) << "video1" << "libx264" << "";
    PlatformCamera hevc = base;
    hevc.codec = QStringLiteral("H.265");
    hevc.streamed = false;
    QTest::newRow("H.265 is decoded by hevc") << hevc << cell(0, 0, 4, 0) << "video1" << "hevc" << "Quai 4";
    PlatformCamera mjpeg = PlatformCamera::coloured(4, QStringLiteral("Quai 4"), QStringLiteral("0x30C060"));
    mjpeg.codec = QStringLiteral("MJPEG");
    QTest::newRow("MJPEG is decoded by mjpeg") << mjpeg << cell(0, 0, 4, 0) << "video1" << "mjpeg" << "Quai 4";
    QTest::newRow("motion cell asks only object frames") << base << cell(0, 0, 4, 0, 1) << "video1&onlyobjframes=1"
                                                         << "libx264" << "Quai 4";
    PlatformCamera off = base;
    off.connected = 0;
    QTest::newRow("disconnected camera") << off << cell(0, 0, 4) << "" << "" << "Quai 4";
    off.connected = 2;
    QTest::newRow("camera connected 2") << off << cell(0, 0, 4) << "" << "" << "Quai 4";
    QTest::newRow("camera missing from the list") << base << cell(0, 0, 99) << "" << "" << "";
    PlatformCamera no_x = base;
    no_x.codec_size = QStringLiteral("1920");
    QTest::newRow("codec size without x") << no_x << cell(0, 0, 4) << "" << "" << "Quai 4";
}

void tst_Bandeau_display::tileOfEachCell()
{
    QFETCH(PlatformCamera, camera);
    QFETCH(BandeauCell, layoutCell);
    QFETCH(QString, resolution);
    QFETCH(QString, decoder);
    QFETCH(QString, caption);

    FakePlatform platform(kSession);
    platform.set_cameras({camera});
    QVERIFY(platform.start());
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 1, {layoutCell});

    Banner b(platform.base());
    QVERIFY(b.wait_window());
    BandeauTile* tile = tile_at(b.window(), 0);
    QVERIFY(tile);
    QCOMPARE(tile->get_border()->get_name(), caption);
    const QList<Canvas*> views = b.banner->get_tile_views();
    QCOMPARE(views.size(), 1);
    if (resolution.isEmpty()) {
        QVERIFY(tile->is_offline());
        QVERIFY(!views.first());
        QCOMPARE(tile->findChild<QLabel*>(QStringLiteral("bandeauTileOffline"))->text(), QStringLiteral("Hors ligne"));
        return;
    }
    Canvas* view = views.first();
    QVERIFY(view);
    QVERIFY(!tile->is_offline());
    QCOMPARE(view->get_codec(), decoder);
    QVERIFY(view->is_bandeau());
    QVERIFY(!view->is_text_overlay());
    QCOMPARE(view->get_buffer_ms(), decoder == QLatin1String("mjpeg") ? 0 : 500);  // MJPEG plays direct
    QCOMPARE(view->get_tile_label(), QString::number(camera.id));
    QCOMPARE(view->is_only_object_frames(), resolution.contains(QLatin1String("onlyobjframes")));
    const QString request = QStringLiteral("/cgi-bin/camera?key=") + kSession + QStringLiteral("&id=")
                            + QString::number(camera.id) + QStringLiteral("&zemultipart=1&zetextoverlay=1&resolution=")
                            + resolution;
    QCOMPARE(view->get_request(), request);
    QCOMPARE(view->get_url(), QStringLiteral("http://127.0.0.1:") + QString::number(platform.server().port()) + request);
    if (camera.streamed) {
        // The stream really is asked, and pictures come.
        QTRY_VERIFY_WITH_TIMEOUT(platform.stream_connections(camera.id) == 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 20000);
        QCOMPARE(platform.requests_to(QStringLiteral("/cgi-bin/camera")).first().target, request.toLatin1());
    }
}

void tst_Bandeau_display::streamPortFollowsTheScheme_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain web scheme: the tile port") << false;
    QTest::newRow("TLS scheme: the server's port") << true;
}

void tst_Bandeau_display::streamPortFollowsTheScheme()
{
    QFETCH(bool, tls);
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FakePlatform platform(kSession, tls ? FixtureServer::Options::https(cert.chain_path, cert.key_path)
                                        : FixtureServer::Options());
    platform.set_cameras({PlatformCamera::coloured(5, QStringLiteral("Hall"), QStringLiteral("0x808080"))});
    QVERIFY(platform.start());
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 1, {cell(0, 0, 5)});
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    Canvas* view = b.banner->get_tile_views().value(0);
    QVERIFY(view);
    const QString port = tls ? QString::number(platform.server().port()) : QStringLiteral("79");
    QCOMPARE(view->get_port(), port);
    QCOMPARE(view->get_proto(), tls ? QStringLiteral("https") : QStringLiteral("http"));
    QCOMPARE(view->get_videoport2(), QString::number(platform.server().port()));
    QVERIFY(view->get_url().startsWith(view->get_proto() + QStringLiteral("://127.0.0.1:") + port + QStringLiteral("/cgi-bin/camera?")));
}

void tst_Bandeau_display::windowOpensCentredThenWhereItWasLeft_data()
{
    QTest::addColumn<QRect>("stored");   // null: nothing stored
    QTest::addColumn<QString>("expect");  // "centred", "as stored", or "x,y,w,h" relative to the screen area
    QTest::newRow("first opening: default size centred on the main window") << QRect() << "centred";
    QTest::newRow("stored geometry") << QRect(30, 40, 500, 300) << "as stored";
    QTest::newRow("stored right of the screen") << QRect(5000, 40, 500, 300) << "right,40,500,300";
    QTest::newRow("stored wider than the screen") << QRect(-300, -200, 9000, 300) << "0,0,full,300";
}

void tst_Bandeau_display::windowOpensCentredThenWhereItWasLeft()
{
    QFETCH(QRect, stored);
    QFETCH(QString, expect);
    FakePlatform platform(kSession);
    platform.set_cameras(still_cameras(6));
    QVERIFY(platform.start());
    const QString scope = platform.base() + QLatin1Char('-') + kLogin;
    store_layout(scope, 2, 3, {cell(0, 0, 1), cell(0, 1, 2), cell(0, 2, 3), cell(1, 0, 4), cell(1, 1, 5), cell(1, 2, 6)});
    if (!stored.isNull())
        Settings{QString()}.set_bandeau_geometry(scope, stored.x(), stored.y(), stored.width(), stored.height());

    QWidget main;
    main.setGeometry(60, 50, 700, 500);
    main.show();
    Banner b(platform.base(), &main);
    QVERIFY(b.wait_window());
    const QRect area = main.screen()->availableGeometry();
    const QRect g = b.window()->geometry();
    if (expect == QLatin1String("centred")) {
        QCOMPARE(g.size(), QSize(524, 386));
        QVERIFY2(qAbs(g.center().x() - main.frameGeometry().center().x()) <= 1
                     && qAbs(g.center().y() - main.frameGeometry().center().y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(g.center().x()).arg(g.center().y())));
    } else if (expect == QLatin1String("as stored")) {
        QCOMPARE(g, stored);
    } else if (expect.startsWith(QLatin1String("right"))) {
        QCOMPARE(g, QRect(area.right() + 1 - 500, 40, 500, 300));
    } else {
        QCOMPARE(g, QRect(area.left(), area.top(), area.width(), 300));
    }
    QVERIFY(b.window()->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(b.window()->windowFlags() & Qt::WindowStaysOnTopHint));  // "bandeau_top" 0 in these layouts

    // Moved, then closed: the next banner opens where this one was left.
    b.window()->setGeometry(70, 80, 430, 320);
    b.banner->close();
    QTRY_VERIFY(!b.banner->is_open());
    QCOMPARE(Settings{QString()}.get_bandeau_geometry(scope), QRect(70, 80, 430, 320));
    Banner again(platform.base(), &main);
    QVERIFY(again.wait_window());
    QCOMPARE(again.window()->geometry(), QRect(70, 80, 430, 320));
}

void tst_Bandeau_display::headerCountsEveryCellAndCloseReports()
{
    FakePlatform platform(kSession);
    PlatformCamera live = PlatformCamera::coloured(1, QStringLiteral("Entrée"), QStringLiteral("0xC03030"));
    PlatformCamera off = PlatformCamera::coloured(2, QStringLiteral("Cour"), QStringLiteral("0x30C030"));
    off.connected = 0;
    platform.set_cameras({live, off});
    QVERIFY(platform.start());
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    const QString scope = platform.base() + QLatin1Char('-') + kLogin;
    store_layout(scope, 1, 3, {cell(0, 0, 1), cell(0, 1, 2), cell(0, 2, 77)});
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    QCOMPARE(b.window()->windowTitle(), QStringLiteral("Visualisation"));
    QCOMPARE(b.window()->findChild<QLabel*>(QStringLiteral("bandeauCount"))->text(), QStringLiteral("· 3 caméras"));
    QCOMPARE(b.window()->findChildren<BandeauTile*>().size(), 3);
    QPointer<Canvas> view = b.banner->get_tile_views().value(0);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 20000);

    QSignalSpy closed(b.banner.get(), &Bandeau_display::bandeau_closed);
    QTest::mouseClick(b.window()->findChild<QPushButton*>(QStringLiteral("bandeauClose")), Qt::LeftButton);
    QTRY_COMPARE(closed.size(), 1);
    QVERIFY(!b.banner->is_open());
    QVERIFY(b.banner->get_tile_views().isEmpty());
    QTRY_VERIFY(view.isNull());
    QVERIFY(Settings{QString()}.get_bandeau_geometry(scope).width() > 0);
}

void tst_Bandeau_display::keepAliveAsksTheSession()
{
    FakePlatform platform(kSession);
    platform.set_cameras(still_cameras(1));
    QVERIFY(platform.start());
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 1, {cell(0, 0, 1)});
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    QTimer* keep_alive = nullptr;
    for (QTimer* t : b.banner->findChildren<QTimer*>())
        if (t->interval() == Bandeau_display::kKeepAliveMs)
            keep_alive = t;
    QVERIFY(keep_alive);
    QVERIFY(keep_alive->isActive());
    QVERIFY(!keep_alive->isSingleShot());
    QCOMPARE(platform.requests_to(QStringLiteral("/ctrl/auth/usersession")).size(), 0);
    b.banner->keep_alive_timeout();  // as its expiry does
    QTRY_COMPARE(platform.requests_to(QStringLiteral("/ctrl/auth/usersession")).size(), 1);
    QCOMPARE(platform.requests_to(QStringLiteral("/ctrl/auth/usersession")).first().query.queryItemValue("token"),
             kSession);
    QVERIFY(b.banner->is_open());  // the reply changes nothing
}

void tst_Bandeau_display::failedCameraReplyShowsEveryCellOffline()
{
    FakePlatform platform(kSession);
    platform.set_cameras_reply(FixtureReply::status_only(500));
    QVERIFY(platform.start());
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 2, {cell(0, 0, 1), cell(0, 1, 2)});
    ScriptedPrompt prompt;
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    const QList<BandeauTile*> tiles = b.window()->findChildren<BandeauTile*>();
    QCOMPARE(tiles.size(), 2);
    QVERIFY(tiles.at(0)->is_offline() && tiles.at(1)->is_offline());
    QCOMPARE(prompt.count(), 0);  // the banner shows no message
}

void tst_Bandeau_display::noStoredTileOpensTheConfigurationPage()
{
    FakePlatform platform(kSession);
    platform.set_cameras({PlatformCamera::coloured(1, QStringLiteral("A"), QStringLiteral("0x101010"))});
    QVERIFY(platform.start());
    Banner b(platform.base());
    QSignalSpy closed(b.banner.get(), &Bandeau_display::bandeau_closed);
    BandeauConfig* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<BandeauConfig*>(w); d && d->isVisible())
                return d;
        return static_cast<BandeauConfig*>(nullptr);
    }()) != nullptr, 20000);
    QVERIFY(!b.banner->is_open());
    QPointer<BandeauConfig> guard(dialog);
    dialog->reject();
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(guard.isNull());
}

void tst_Bandeau_display::rebuildShowsTheNewLayout()
{
    FakePlatform platform(kSession);
    platform.set_cameras(still_cameras(3));
    QVERIFY(platform.start());
    const QString scope = platform.base() + QLatin1Char('-') + kLogin;
    store_layout(scope, 1, 1, {cell(0, 0, 1)});
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    QPointer<QMainWindow> first = b.window();
    store_layout(scope, 1, 3, {cell(0, 0, 1), cell(0, 1, 2), cell(0, 2, 3)});
    b.banner->rebuild();
    QTRY_VERIFY_WITH_TIMEOUT(b.banner->is_open() && b.window() != first.data(), 20000);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(b.window()->findChild<QLabel*>(QStringLiteral("bandeauCount"))->text(), QStringLiteral("· 3 caméras"));
    QCOMPARE(platform.requests_to(QStringLiteral("/ctrl/cameras")).size(), 2);
}

void tst_Bandeau_display::doubleClickAsksForTheCameraPage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<QString>("page");
    QTest::newRow("200: the camera's page") << 200 << false << "/view_k.php?idcam=3";
    QTest::newRow("404: the live view page") << 404 << false << "/main.php?section=liveview&idcam=3";
    // The check follows no redirect to another server: the camera page is
    // not confirmed, so the live view page of the banner's own server opens.
    QTest::newRow("redirected elsewhere: not followed") << 200 << true << "/main.php?section=liveview&idcam=3";
}

void tst_Bandeau_display::doubleClickAsksForTheCameraPage()
{
    QFETCH(int, status);
    QFETCH(bool, redirected);
    QFETCH(QString, page);
    FakePlatform platform(kSession);
    platform.set_cameras({PlatformCamera::coloured(3, QStringLiteral("Portail"), QStringLiteral("0x2050D0"))});
    platform.set_view_status(status);
    QVERIFY(platform.start());
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    elsewhere.route("GET", "/view_k.php", FixtureReply::text("elsewhere"));
    QVERIFY(elsewhere.start());
    if (redirected)
        platform.server().route("GET", "/view_k.php",
                                FixtureReply::status_only(302).with_header(
                                    "Location", elsewhere.url("/view_k.php?idcam=3").toLatin1()));
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 1, {cell(0, 0, 3)});

    LogCapture log;
    Banner b(platform.base());
    QVERIFY(b.wait_window());
    Canvas* view = b.banner->get_tile_views().value(0);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 20000);
    QSignalSpy camera(b.banner.get(), &Bandeau_display::bandeau_display_camera);
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_COMPARE_WITH_TIMEOUT(camera.size(), 1, 20000);
    QCOMPARE(camera.first().at(0).toString(), platform.base() + page);
    QCOMPARE(camera.first().at(1).toString(), kSession);
    QCOMPARE(elsewhere.request_count(), 0);
    // Without a main window the banner asks for one; there is no application object here.
    QVERIFY(log.any_contains(QStringLiteral("[WARN] Bandeau Display :: check url validity :: no window")));
    // A right double click asks nothing.
    QTest::qWait(0);
    const int asked = int(platform.requests_to(QStringLiteral("/view_k.php")).size());
    QTest::mouseDClick(view, Qt::RightButton, {}, QPoint(20, 20));
    QCoreApplication::processEvents();
    QCOMPARE(int(platform.requests_to(QStringLiteral("/view_k.php")).size()), asked);
}

void tst_Bandeau_display::detachedBannerDeletesItselfWhenClosed()
{
    FakePlatform platform(kSession);
    platform.set_cameras(still_cameras(1));
    QVERIFY(platform.start());
    store_layout(platform.base() + QLatin1Char('-') + kLogin, 1, 1, {cell(0, 0, 1)});
    auto main = std::make_unique<QWidget>();
    QPointer<Bandeau_display> banner = new Bandeau_display(kSession, kLogin, platform.base(), main.get());
    QTRY_VERIFY_WITH_TIMEOUT(banner->is_open(), 20000);
    banner->detach();
    QVERIFY(banner->is_detached());
    QVERIFY(!banner->parent());
    main.reset();  // its window goes; the banner stays
    QVERIFY(banner);
    QVERIFY(banner->is_open());
    banner->close();
    QTRY_VERIFY(banner.isNull());

    // Attached again before it closes, it stays.
    auto other = std::make_unique<QWidget>();
    QPointer<Bandeau_display> kept = new Bandeau_display(kSession, kLogin, platform.base(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(kept->is_open(), 20000);
    kept->detach();
    kept->attach(other.get());
    QVERIFY(!kept->is_detached());
    QCOMPARE(kept->parent(), other.get());
    kept->close();
    QTRY_VERIFY(!kept->is_open());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(kept);
}

void tst_Bandeau_display::tilePicturesComeAtTheSizeTheyPaint_data()
{
    QTest::addColumn<int>("aspect");
    QTest::addColumn<QList<QSize>>("views");     // of the two tiles
    QTest::addColumn<QList<QSize>>("pictures");  // of the 640x360 stream in them
    QTest::newRow("stretched, the default") << 0 << QList<QSize>{QSize(400, 300), QSize(700, 200)}
                                            << QList<QSize>{QSize(400, 300), QSize(700, 200)};
    // Inside the view, whole pixels.
    QTest::newRow("ratio kept") << 1 << QList<QSize>{QSize(400, 300), QSize(700, 200)}
                                << QList<QSize>{QSize(400, 225), QSize(355, 200)};
    QTest::newRow("ratio kept, never enlarged") << 1 << QList<QSize>{QSize(1000, 800), QSize(320, 300)}
                                                << QList<QSize>{QSize(640, 360), QSize(320, 180)};
}

// Each tile's scaler makes the picture at the size the tile paints it
// (stretched to the view, or fitted inside it), so that the paint copies it:
// what shows is ffmpeg's decode scaled to that size, and what a live view of
// the same stream and size shows.
void tst_Bandeau_display::tilePicturesComeAtTheSizeTheyPaint()
{
    QFETCH(int, aspect);
    QFETCH(QList<QSize>, views);
    QFETCH(QList<QSize>, pictures);
    MediaRecipe media;
    media.source = QStringLiteral("smptebars");  // the same picture in every frame
    media.width = 640;
    media.height = 360;
    media.frames = 25;
    // Every frame a key frame at a fixed quantizer: every picture decodes
    // the same, so that two views showing different frames agree.
    media.gop = 1;
    media.extra = {QStringLiteral("-qp"), QStringLiteral("20")};
    QList<PlatformCamera> cameras;
    for (int id : {1, 2}) {
        PlatformCamera c = PlatformCamera::coloured(id, QStringLiteral("C%1").arg(id), QStringLiteral("0x000000"));
        c.media = media;
        c.codec_size = QStringLiteral("640x360");
        cameras << c;
    }
    FakePlatform platform(kSession);
    platform.set_cameras(cameras);
    QVERIFY(platform.start());
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform.server().port()));
    const QString scope = platform.base() + QLatin1Char('-') + kLogin;
    store_layout(scope, 1, 2, {cell(0, 0, 1), cell(0, 1, 2)});
    Settings{QString()}.set_bandeau_aspect(scope, aspect);

    Banner b(platform.base());
    QVERIFY(b.wait_window());
    const QList<AccessUnit> units = MediaMaker::access_units(media);
    QVERIFY(!units.isEmpty());
    const QList<Canvas*> tiles = b.banner->get_tile_views();
    QCOMPARE(tiles.size(), views.size());
    for (int t = 0; t < tiles.size(); ++t) {
        QVERIFY(tiles.at(t));
        tiles.at(t)->setFixedSize(views.at(t));
    }
    for (int t = 0; t < tiles.size(); ++t) {
        Canvas* view = tiles.at(t);
        QTRY_COMPARE(view->size(), views.at(t));
        QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 20000);
        const QSize wanted = pictures.at(t);
        // Waited for as wanted, so that another size fails within seconds.
        (void)QTest::qWaitFor([&] { return view->current_picture().size() == wanted; }, 5000);
        QCOMPARE(view->current_picture().size(), wanted);
        const QImage picture = view->current_picture();
        const QImage reference =
            reference_picture::first_picture(units, QStringLiteral("h264"), wanted, QStringLiteral("bilinear"));
        QVERIFY(!reference.isNull());
        // Within what two set-ups of the scaler give: a few levels where
        // the bars meet (the chroma is placed a little differently).
        int off = 0;
        const int diff = reference_picture::max_difference(picture, reference, &off);
        QVERIFY2(diff <= 8 && off * 100 < picture.width() * picture.height(),
                 qPrintable(QStringLiteral("the tile's picture differs by %1 (%2 pixels by more than 2)").arg(diff).arg(off)));
        // Painted as it is.
        const QImage painted = view->grab().toImage();
        QCOMPARE(view->get_last_target().size(), wanted);
        QCOMPARE(view->get_last_source(), QRect(QPoint(0, 0), wanted));
        QCOMPARE(reference_picture::max_difference(painted.copy(view->get_last_target()), picture), 0);

        // A live view of that stream at that size shows the same.
        Canvas live;
        live.setup_parameters(view->get_proto(), view->get_ip(), view->get_port(), view->get_videoport2(),
                              view->get_request());
        live.set_codec(view->get_codec());
        live.set_buffer_ms(500);
        live.setup_codecSize(640, 360);
        live.set_aspect_ratio(aspect > 0);
        live.resize(view->size());
        live.setStream_start(true);
        live.show();
        QTRY_VERIFY_WITH_TIMEOUT(live.is_first_frame_shown(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(live.current_picture().size(), wanted, 10000);
        QCOMPARE(reference_picture::max_difference(live.current_picture(), picture), 0);
        live.set_disconnecting(true);
    }
}

QTEST_MAIN(tst_Bandeau_display)
#include "tst_Bandeau_display.moc"
