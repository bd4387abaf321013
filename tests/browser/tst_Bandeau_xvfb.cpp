/*
 * Takes one banner through its life on a real screen and compares screen pixels with the colours
 * that a fake platform streams. The stored layout and options, the cameras and the stream port
 * have to be in place before the window opens the banner, which reads them. The test then waits
 * for the first frames, checks the tiles, opens the configuration page from the header, selects a
 * tile there, cancels, and closes the banner again.
 */
#include "WebFixture.h"

#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/ScreenPattern.h"
#include "video/BandeauConfig.h"
#include "video/BandeauTile.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>

using namespace web_fixture;
using namespace screen_pattern;

// On a real X server: the window's banner command opens a 2 x 3 banner of
// four live cameras in four colours, one camera off line and one gone from
// the server; its header opens the configuration page. Both are photographed.
class tst_Bandeau_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void bannerOfSixCellsThenItsConfiguration();

private:
    void save_shot(const QString& name, const QRect& area) const;

    // Kept as a member so that it goes on serving until cleanupTestCase(), even if the test
    // function returns early on a failure.
    std::unique_ptr<FakePlatform> platform;
};

namespace {

const QString kSession = QStringLiteral("Xv2Gd74MhP9sJt56");
// Each pair holds one colour twice: as the text given to the fake camera and as the value looked
// for on screen. Both must be changed together.
const QList<QPair<QString, QColor>> kLive = {{QStringLiteral("0xD03030"), QColor(0xD0, 0x30, 0x30)},
                                             {QStringLiteral("0x30B040"), QColor(0x30, 0xB0, 0x40)},
                                             {QStringLiteral("0x3050D0"), QColor(0x30, 0x50, 0xD0)},
                                             {QStringLiteral("0xE0C020"), QColor(0xE0, 0xC0, 0x20)}};

} // namespace

void tst_Bandeau_xvfb::initTestCase()
{
    // Other Qt platforms, such as offscreen, have no X screen from which pixels could be grabbed.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    start_capture();
}

void tst_Bandeau_xvfb::cleanupTestCase()
{
    // The port override belongs to the class, not to one banner, so it would outlast the test.
    Bandeau_display::set_tile_stream_port_for_tests(QString());
    platform.reset();
    stop_capture();
}

void tst_Bandeau_xvfb::save_shot(const QString& name, const QRect& area) const
{
    QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(OSTREL_BINARY_DIR "/tests/bandeau_shots");
    QDir().mkpath(dir);
    QVERIFY(grab_screen(area).save(dir + QLatin1Char('/') + name));
}

void tst_Bandeau_xvfb::bannerOfSixCellsThenItsConfiguration()
{
    platform = std::make_unique<FakePlatform>(kSession);
    const QStringList names = {QStringLiteral("Entrée nord"), QStringLiteral("Quai 2"), QStringLiteral("Parking"),
                               QStringLiteral("Accueil")};
    QList<PlatformCamera> cameras;
    for (int i = 0; i < 4; ++i)
        cameras << PlatformCamera::coloured(i + 1, names.at(i), kLive.at(i).first, i < 2 ? 5 : 0);
    PlatformCamera off = PlatformCamera::coloured(5, QStringLiteral("Cour arrière"), QStringLiteral("0x808080"), 5);
    off.connected = 0;
    cameras << off;
    platform->set_cameras(cameras);
    platform->set_zones({{5, QStringLiteral("Quais")}});
    QVERIFY(platform->start());
    Page home;
    home.title = QStringLiteral("Brivane");
    home.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(kSession);
    home.body = QStringLiteral("<h1>Brivane</h1>");
    platform->server().route("GET", "/index.php", home.reply());
    // Set before the banner is opened, so that its tiles connect to the fake server from the
    // start.
    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform->server().port()));

    const QString scope = platform->base() + QStringLiteral("-op");
    // Six cells for five cameras: number 42 is not on the platform and stands for the camera gone
    // from the server.
    FakePlatform::store_layout(scope, 2, 3, {1, 2, 3, 4, 5, 42});
    Settings{QString()}.set_bandeau_options(scope, 6, 0, 0, 1, 1, 0);  // on top

    Window w;
    w.window->setGeometry(60, 40, 1200, 850);
    QVERIFY(w.open(platform->base(), platform->base() + QStringLiteral("/index.php?key=1")));
    QTRY_VERIFY_WITH_TIMEOUT(w.tabs()->get_current_webview()->is_session_ready(), 20000);
    w.window->on_action_bandeau_display_triggered();
    QTRY_VERIFY_WITH_TIMEOUT(w.window->get_bandeau() && w.window->get_bandeau()->is_open(), 20000);
    Bandeau_display* banner = w.window->get_bandeau();
    QMainWindow* bw = banner->get_window();
    QVERIFY(QTest::qWaitForWindowExposed(bw));
    QCOMPARE(bw->size(), QSize(524, 386));
    QVERIFY(bw->windowFlags() & Qt::WindowStaysOnTopHint);

    const QList<Canvas*> views = banner->get_tile_views();
    QCOMPARE(views.size(), 6);
    for (int i = 0; i < 4; ++i) {
        // Checks the pointer before the wait below uses it: a tile without a live picture has a
        // null view.
        QVERIFY(views.at(i));
        QTRY_VERIFY_WITH_TIMEOUT(views.at(i)->is_first_frame_shown(), 20000);
    }
    QVERIFY(!views.at(4) && !views.at(5));
    // Each live tile shows its camera's colour on the screen.
    for (int i = 0; i < 4; ++i) {
        const QRect r(views.at(i)->mapToGlobal(QPoint(0, 0)), views.at(i)->size());
        const QPoint middle(r.width() / 2, r.height() / 3);
        // The screen is grabbed anew at each try, since a frame reported as shown may reach the
        // screen a little later.
        QTRY_VERIFY2_WITH_TIMEOUT(near(grab_screen(r).pixelColor(middle), kLive.at(i).second),
                                  qPrintable(QStringLiteral("tile %1 shows %2").arg(i).arg(grab_screen(r).pixelColor(middle).name())),
                                  20000);
    }
    const QList<BandeauTile*> tiles = bw->findChildren<BandeauTile*>();
    QCOMPARE(tiles.size(), 6);
    // The camera off line and the unknown number 42 both count, hence 2.
    int offline = 0;
    for (BandeauTile* t : tiles)
        offline += t->is_offline() ? 1 : 0;
    QCOMPARE(offline, 2);
    save_shot(QStringLiteral("bandeau_1_banner_2x3.png"), bw->frameGeometry().adjusted(-20, -20, 20, 20));

    // The header's configuration button: the page replaces the banner on screen.
    QTest::mouseClick(bw->findChild<QPushButton*>(QStringLiteral("bandeauCfg")), Qt::LeftButton);
    QPointer<BandeauConfig> dialog;
    // The dialog is fetched again at each try, as it may not exist yet after the click. The
    // QPointer also shows later that reject() has led to its deletion.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = banner->get_configuration_dialog()) && dialog->isVisible(), 20000);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_VERIFY(!bw->isVisible());
    // Select the third tile, so that its panel shows too.
    QQuickItem* root = dialog->get_quick_widget()->rootObject();
    QQuickItem* grid = root->findChild<QQuickItem*>(QStringLiteral("gridEditor"));
    QVERIFY(grid);
    // Cells are 64 wide, so x = 2 * 64 + 32 = 160 is the middle of the third one, which has index
    // 2.
    QTest::mouseClick(dialog->get_quick_widget(), Qt::LeftButton, {},
                      grid->mapToScene(QPointF(2 * 64 + 32, 32)).toPoint());
    QTRY_COMPARE(root->property("selected").toInt(), 2);
    // On screen once the selected tile's accent border is painted.
    const QPoint edge = dialog->get_quick_widget()->mapToGlobal(
        grid->mapToScene(QPointF(2 * 64 + 3, 32)).toPoint());
    // The sampled point lies 3 units inside the left edge of that cell, x = 131, where the border
    // is drawn. The property changes before the repaint, so without this wait the picture could
    // show the tile unselected.
    QTRY_VERIFY_WITH_TIMEOUT(near(grab_screen(QRect(edge, QSize(1, 1))).pixelColor(0, 0), QColor(0x21, 0x96, 0xF3)),
                             10000);
    save_shot(QStringLiteral("bandeau_2_configuration.png"), dialog->frameGeometry().adjusted(-10, -10, 10, 10));

    // Leaving the page without accepting must delete it and bring the same banner window back.
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY(bw->isVisible());
    banner->close();
    QTRY_VERIFY(!w.window->get_bandeau());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_Bandeau_xvfb>(argc, argv);
}

#include "tst_Bandeau_xvfb.moc"
