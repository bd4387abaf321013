#include "app/Http_singleton.h"
#include "support/CanvasInput.h"
#include "support/FixtureServer.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "video/Canvas.h"
#include "video/Frame.h"
#include "video/new_display_thread.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace canvas_input;

namespace {

// A dark picture with a white square of `side` video pixels centred on `centre`.
QImage square_on_dark(QSize size, QPoint centre, int side)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 20, 20));
    QPainter p(&image);
    p.fillRect(QRect(centre.x() - side / 2, centre.y() - side / 2, side, side), Qt::white);
    return image;
}

// Length of the run of bright pixels through x along row y.
int bright_run(const QImage& image, int x, int y)
{
    auto bright = [&](int at) { return qGray(image.pixel(at, y)) > 128; };
    if (!bright(x))
        return 0;
    int left = x;
    int right = x;
    while (left > 0 && bright(left - 1))
        --left;
    while (right < image.width() - 1 && bright(right + 1))
        ++right;
    return right - left + 1;
}

QStringList kinds(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& a : spy)
        out << QStringLiteral("%1 %2,%3 %4").arg(a[0].toString()).arg(a[1].toInt()).arg(a[2].toInt()).arg(a[3].toInt());
    return out;
}

// A 1920 x 1080 picture in a 960 x 540 view with the digital zoom allowed.
struct ZoomView {
    Canvas view;
    explicit ZoomView(const QImage& picture = square_on_dark(QSize(1920, 1080), QPoint(960, 540), 60))
    {
        view.resize(960, 540);
        view.set_zoom(true);
        show_still(view, picture);
    }
};

} // namespace

class tst_CanvasZoom : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void click_zooms_in_and_recentres_data();
    void click_zooms_in_and_recentres();
    void wheel_steps_through_the_levels();
    void drag_pans_the_zoom();
    void right_press_ends_the_zoom();
    void magnified_bars_on_a_live_stream();

    void zoom_window_size_data();
    void zoom_window_size();
    void zoom_window_magnifies_in_a_yellow_frame();
    void zoom_window_wheel_factor_data();
    void zoom_window_wheel_factor();
    void new_window_replaces_overlapped_ones_data();
    void new_window_replaces_overlapped_ones();
    void right_press_unzooms_then_removes();
    void upscale_factor_follows_the_largest_window();
    void moved_window_stays_inside_its_source();

private:
    int frames_before = 0;
};

void tst_CanvasZoom::init()
{
    Http_singleton::instance()->set_display_count(0);
    frames_before = Frame::live_count();
}

void tst_CanvasZoom::cleanup()
{
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Frame::live_count(), frames_before, 10000);
}

// ------------------------------------------------------------ digital zoom

void tst_CanvasZoom::click_zooms_in_and_recentres_data()
{
    QTest::addColumn<bool>("ptz");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("click, then a second click re-centres at level 2")
        << false << true << QStringList{"zoom_in 480,270 2", "zoom_in 240,135 2"};
    QTest::newRow("camera PTZ by mouse: no digital zoom") << true << true << QStringList{};
    QTest::newRow("digital zoom not allowed") << false << false << QStringList{};
}

void tst_CanvasZoom::click_zooms_in_and_recentres()
{
    QFETCH(bool, ptz);
    QFETCH(bool, allowed);
    QFETCH(QStringList, events);
    ZoomView z;
    z.view.set_has_event_types(ptz);
    z.view.set_zoom(allowed);
    QSignalSpy clics(&z.view, &Canvas::send_clic_event);
    click(&z.view, QPointF(480, 270));
    if (events.isEmpty()) {
        QCOMPARE(z.view.get_zoom_level(), 0);
        QCOMPARE(kinds(clics), events);
        return;
    }
    QCOMPARE(z.view.get_zoom_level(), 2);
    QCOMPARE(z.view.get_zoom_rect(), QRect(480, 270, 960, 540));
    z.view.grab();
    // A quarter of the shown part from its left and top is (720, 405) of the video.
    click(&z.view, QPointF(240, 135));
    QCOMPARE(z.view.get_zoom_level(), 2);
    QCOMPARE(z.view.get_zoom_rect(), QRect(240, 135, 960, 540));
    QCOMPARE(kinds(clics), events);
}

void tst_CanvasZoom::wheel_steps_through_the_levels()
{
    ZoomView z;
    QSignalSpy clics(&z.view, &Canvas::send_clic_event);
    QList<int> levels;
    for (int notch : {120, 120, 120, 120, -120, -120, -120}) {
        wheel(&z.view, QPointF(480, 270), notch);
        levels << z.view.get_zoom_level();
        z.view.grab();
    }
    QCOMPARE(levels, (QList<int>{2, 4, 8, 8, 4, 2, 0}));
    // The anchor under the cursor is rounded at each step: odd sizes drift
    // by half a pixel.
    QCOMPARE(kinds(clics), (QStringList{"zoom_in 480,270 2", "zoom_in 720,405 4", "zoom_in 840,473 8",
                                        "zoom_in 840,474 8", "zoom_in 720,407 4", "zoom_in 480,272 2",
                                        "zoom_out 0,0 1"}));
    QVERIFY(!z.view.is_zoom_on());
    // The point under the cursor keeps its place: off centre, the corner moves.
    wheel(&z.view, QPointF(0, 0), 120);
    QCOMPARE(z.view.get_zoom_rect(), QRect(0, 0, 960, 540));
    // A horizontal wheel alone does not zoom.
    wheel(&z.view, QPointF(480, 270), 0, 120);
    QCOMPARE(z.view.get_zoom_level(), 2);
}

void tst_CanvasZoom::drag_pans_the_zoom()
{
    ZoomView z;
    click(&z.view, QPointF(480, 270));
    z.view.grab();
    QCOMPARE(z.view.get_zoom_rect(), QRect(480, 270, 960, 540));
    QSignalSpy clics(&z.view, &Canvas::send_clic_event);
    // Ten widget pixels to the right: one video pixel each at level 2 in 960 x 540.
    drag(&z.view, QPointF(480, 270), QPointF(490, 270));
    release(&z.view, QPointF(490, 270));
    QCOMPARE(z.view.get_zoom_rect(), QRect(470, 270, 960, 540));
    QVERIFY(!clics.isEmpty());
    for (const QList<QVariant>& a : clics)
        QCOMPARE(a[0].toString(), QStringLiteral("zoom_pan"));
    QCOMPARE(kinds(clics).last(), QStringLiteral("zoom_pan 470,270 2"));
    // The drag ended without a zoom-in click, and the next click zooms in again.
    QCOMPARE(z.view.get_zoom_level(), 2);
    QVERIFY(!z.view.is_drag_armed());
}

void tst_CanvasZoom::right_press_ends_the_zoom()
{
    ZoomView z;
    click(&z.view, QPointF(480, 270));
    QCOMPARE(z.view.get_zoom_level(), 2);
    QSignalSpy clics(&z.view, &Canvas::send_clic_event);
    press(&z.view, QPointF(100, 100), Qt::RightButton);
    release(&z.view, QPointF(100, 100), Qt::RightButton);
    QCOMPARE(z.view.get_zoom_level(), 0);
    QVERIFY(!z.view.is_zoom_on());
    QCOMPARE(z.view.get_frame_width(), 1920);
    QCOMPARE(kinds(clics), QStringList{"zoom_out 0,0 1"});
    // reset_digital_zoom (full screen in and out) reports the same.
    click(&z.view, QPointF(480, 270));
    z.view.reset_digital_zoom();
    QVERIFY(z.view.get_zoom_rect().isNull());
    QCOMPARE(kinds(clics).last(), QStringLiteral("zoom_out 0,0 1"));
}

void tst_CanvasZoom::magnified_bars_on_a_live_stream()
{
    MediaRecipe recipe;
    recipe.width = 1920;
    recipe.height = 1080;
    recipe.frames = 25;
    recipe.source = QStringLiteral("smptebars");
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(recipe);
    QVERIFY(!o.units.isEmpty());
    MultipartProducer producer(o);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer.reply(),
                 FixtureServer::Match::Prefix);
    QVERIFY(server.start());
    auto view = std::make_unique<Canvas>();
    view->set_codec(QStringLiteral("libx264"));
    view->set_zoom(true);
    view->resize(960, 540);
    view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                           QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=5"));
    view->show();
    view->setStream_start(true);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 15000);
    const QList<QColor>& bars = screen_pattern::bars();
    // At half size x = 206 is video 412 (bar 1), x = 754 video 1508 (bar 5);
    // the bars are 1920 / 7 video pixels wide.
    QTRY_VERIFY_WITH_TIMEOUT(screen_pattern::near(view->grab().toImage().pixel(206, 150), bars[1]), 10000);
    QVERIFY(screen_pattern::near(view->grab().toImage().pixel(754, 150), bars[5]));

    click(view.get(), QPointF(480, 270));
    QCOMPARE(view->get_zoom_level(), 2);
    // Level 2 shows video (480 .. 1440) one to one: bar 2 at x 206, bar 4 at x 754.
    QTRY_VERIFY_WITH_TIMEOUT(screen_pattern::near(view->grab().toImage().pixel(206, 150), bars[2]), 10000);
    const QImage shot = view->grab().toImage();
    QVERIFY(screen_pattern::near(shot.pixel(754, 150), bars[4]));
    QVERIFY(screen_pattern::near(shot.pixel(20, 150), bars[1]));
    // The display thread is asked for pictures twice the view's size.
    QCOMPARE(view->upscale_factor(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(view->current_picture().width() == 1920, 10000);

    view.reset();
    QCoreApplication::sendPostedEvents();
    server.stop();
}

// ------------------------------------------------------------ zoom windows

void tst_CanvasZoom::zoom_window_size_data()
{
    QTest::addColumn<QRect>("band");
    QTest::addColumn<QRect>("source");  // null: no window
    // The view shows the 1920 x 1080 picture at half size.
    QTest::newRow("8 x 40 is too narrow") << QRect(100, 100, 8, 40) << QRect();
    QTest::newRow("40 x 9 is too low") << QRect(100, 100, 40, 9) << QRect();
    QTest::newRow("10 x 10 is enough") << QRect(100, 100, 10, 10) << QRect(200, 200, 19, 19);
    QTest::newRow("a band in video pixels") << QRect(100, 50, 200, 120) << QRect(200, 100, 399, 239);
}

void tst_CanvasZoom::zoom_window_size()
{
    QFETCH(QRect, band);
    QFETCH(QRect, source);
    ZoomView z;
    draw_band(&z.view, band);
    QVERIFY(!z.view.is_drawing_zoom_window());
    if (source.isNull()) {
        QVERIFY(z.view.get_zoom_windows().isEmpty());
        return;
    }
    QCOMPARE(z.view.get_zoom_windows().size(), 1);
    const ZoomWindow& w = z.view.get_zoom_windows().first();
    QCOMPARE(w.screen, band);
    QCOMPARE(w.source, source);
    QCOMPARE(w.zoom, 1.5);
    QVERIFY(w.centre_set);
    // No digital zoom came with the gesture.
    QCOMPARE(z.view.get_zoom_level(), 0);
}

void tst_CanvasZoom::zoom_window_magnifies_in_a_yellow_frame()
{
    // A 60 x 60 square around (600, 400): 30 x 30 on screen at half size.
    ZoomView z(square_on_dark(QSize(1920, 1080), QPoint(600, 400), 60));
    QImage shot = z.view.grab().toImage();
    QVERIFY(qAbs(bright_run(shot, 300, 200) - 30) <= 1);
    // The rubber band while drawing: a white outline.
    press(&z.view, QPointF(234, 134));
    move(&z.view, QPointF(240, 140));
    move(&z.view, QPointF(360, 260));
    QVERIFY(z.view.is_drawing_zoom_window());
    QCOMPARE(z.view.get_rubber_band(), QRect(240, 140, 121, 121));
    shot = z.view.grab().toImage();
    QVERIFY(std::max({qGray(shot.pixel(239, 200)), qGray(shot.pixel(240, 200)), qGray(shot.pixel(241, 200))}) > 100);
    release(&z.view, QPointF(360, 260));
    QCOMPARE(z.view.get_zoom_windows().size(), 1);

    shot = z.view.grab().toImage();
    const QRect frame = z.view.get_zoom_windows().first().screen;
    QVERIFY2(qAbs(frame.left() - 240) <= 1 && qAbs(frame.right() - 360) <= 1, qPrintable(QString::number(frame.left())));
    const QRgb edge = shot.pixel(frame.left(), 200);
    QVERIFY2(qRed(edge) > 200 && qGreen(edge) > 200 && qBlue(edge) < 80, qPrintable(QColor(edge).name()));
    // Inside, the square is 1.5 times larger: 45 pixels across.
    const int run = bright_run(shot, 300, 200);
    QVERIFY2(qAbs(run - 45) <= 2, qPrintable(QString::number(run)));
}

void tst_CanvasZoom::zoom_window_wheel_factor_data()
{
    QTest::addColumn<QList<int>>("notches");
    QTest::addColumn<double>("factor");
    QTest::newRow("one notch away: 1.15 times") << QList<int>{120} << 1.5 * 1.15;
    QTest::newRow("one notch back") << QList<int>{-120} << 1.5 / 1.15;
    QTest::newRow("many notches away: at most 12") << QList<int>(30, 120) << 12.0;
    QTest::newRow("many notches back: at least 1") << QList<int>(30, -120) << 1.0;
    QTest::newRow("horizontal only: no change") << QList<int>{0} << 1.5;
}

void tst_CanvasZoom::zoom_window_wheel_factor()
{
    QFETCH(QList<int>, notches);
    QFETCH(double, factor);
    ZoomView z;
    draw_band(&z.view, QRect(200, 100, 200, 120));
    z.view.grab();
    QCOMPARE(z.view.get_zoom_windows().size(), 1);
    for (int notch : notches) {
        if (notch == 0)
            wheel(&z.view, QPointF(300, 160), 0, 120);
        else
            wheel(&z.view, QPointF(300, 160), notch);
        QVERIFY(z.view.get_zoom_windows().first().zoom >= 1.0);
        QVERIFY(z.view.get_zoom_windows().first().zoom <= 12.0);
    }
    QVERIFY2(qAbs(z.view.get_zoom_windows().first().zoom - factor) < 1e-9,
             qPrintable(QString::number(z.view.get_zoom_windows().first().zoom)));
    // The wheel over a window never changes the digital zoom.
    QCOMPARE(z.view.get_zoom_level(), 0);
    const ZoomWindow& w = z.view.get_zoom_windows().first();
    QVERIFY(w.source.contains(w.centre.toPoint()));
}

void tst_CanvasZoom::new_window_replaces_overlapped_ones_data()
{
    QTest::addColumn<QRect>("second");
    QTest::addColumn<int>("windows");
    // The first band is (100, 100, 100, 100) on screen; each second one is
    // drawn from its bottom-right corner, outside the first.
    QTest::newRow("over half of it: replaced") << QRect(150, 100, 100, 100) << 1;
    QTest::newRow("touching its side: kept") << QRect(201, 100, 100, 100) << 2;
    QTest::newRow("a corner of 1 %: kept") << QRect(190, 190, 100, 100) << 2;
    QTest::newRow("around it: replaced") << QRect(80, 80, 160, 160) << 1;
}

void tst_CanvasZoom::new_window_replaces_overlapped_ones()
{
    QFETCH(QRect, second);
    QFETCH(int, windows);
    ZoomView z;
    draw_band(&z.view, QRect(100, 100, 100, 100));
    z.view.grab();
    draw_band(&z.view, second.bottomRight(), second.topLeft());
    QCOMPARE(z.view.get_zoom_windows().size(), windows);
    QCOMPARE(z.view.get_zoom_windows().last().screen, second);
}

void tst_CanvasZoom::right_press_unzooms_then_removes()
{
    ZoomView z;
    draw_band(&z.view, QRect(100, 100, 200, 120));
    z.view.grab();  // the painting keeps the window's magnified picture
    const std::weak_ptr<ZoomWindowPicture> picture = z.view.get_zoom_windows().first().picture;
    QVERIFY(!picture.expired());
    QSignalSpy clics(&z.view, &Canvas::send_clic_event);

    press(&z.view, QPointF(150, 150), Qt::RightButton);
    QCOMPARE(z.view.get_zoom_windows().size(), 1);
    QCOMPARE(z.view.get_zoom_windows().first().zoom, 1.0);
    press(&z.view, QPointF(150, 150), Qt::RightButton);
    QVERIFY(z.view.get_zoom_windows().isEmpty());
    QVERIFY(picture.expired());
    QCOMPARE(kinds(clics), (QStringList{"zoom_out 0,0 1", "zoom_out 0,0 1"}));

    // A right double click removes a window even when it is zoomed.
    draw_band(&z.view, QRect(100, 100, 200, 120));
    QVERIFY(z.view.get_zoom_windows().first().zoom > 1.0);
    QVERIFY(!z.view.remove_zoom_window_at(QPointF(500, 400)));
    QVERIFY(z.view.remove_zoom_window_at(QPointF(150, 150)));
    QVERIFY(z.view.get_zoom_windows().isEmpty());
}

void tst_CanvasZoom::upscale_factor_follows_the_largest_window()
{
    ZoomView z;
    QCOMPARE(z.view.upscale_factor(), 0);
    draw_band(&z.view, QRect(50, 50, 100, 100));
    z.view.grab();
    QCOMPARE(z.view.upscale_factor(), 2);  // 1.5 rounded up
    draw_band(&z.view, QRect(500, 300, 100, 100));
    z.view.grab();
    for (int i = 0; i < 10; ++i)
        wheel(&z.view, QPointF(550, 350), 120);  // 1.5 x 1.15^10 = 6.07
    QCOMPARE(z.view.upscale_factor(), 7);
    press(&z.view, QPointF(550, 350), Qt::RightButton);  // back to 1: no longer counts
    QCOMPARE(z.view.upscale_factor(), 2);
    press(&z.view, QPointF(100, 100), Qt::RightButton);
    press(&z.view, QPointF(100, 100), Qt::RightButton);
    QCOMPARE(z.view.upscale_factor(), 0);
    // The digital zoom counts as well, the larger of both.
    draw_band(&z.view, QRect(50, 50, 100, 100));
    wheel(&z.view, QPointF(800, 400), 120);
    wheel(&z.view, QPointF(800, 400), 120);
    QCOMPARE(z.view.upscale_factor(), 4);
}

void tst_CanvasZoom::moved_window_stays_inside_its_source()
{
    ZoomView z;
    draw_band(&z.view, QRect(100, 100, 200, 120));
    z.view.grab();
    const ZoomWindow before = z.view.get_zoom_windows().first();
    // A press on the window and a drag move what it shows, not the window.
    press(&z.view, QPointF(200, 160));
    move(&z.view, QPointF(207, 160));
    QCOMPARE(z.view.get_selected_zoom_window(), 0);
    move(&z.view, QPointF(217, 160));
    const ZoomWindow moved = z.view.get_zoom_windows().first();
    QCOMPARE(moved.screen, before.screen);
    QVERIFY2(moved.centre.x() < before.centre.x(), qPrintable(QString::number(moved.centre.x())));
    // Far beyond its edge, the shown part stops at the source's edge.
    move(&z.view, QPointF(900, 500));
    const ZoomWindow stopped = z.view.get_zoom_windows().first();
    const double half = stopped.source.width() / stopped.zoom / 2.0;
    QVERIFY2(stopped.centre.x() >= stopped.source.left() + half - 1,
             qPrintable(QString::number(stopped.centre.x())));
    release(&z.view, QPointF(900, 500));
    QCOMPARE(z.view.get_selected_zoom_window(), -1);
    QCOMPARE(z.view.get_zoom_windows().size(), 1);
}

QTEST_MAIN(tst_CanvasZoom)
#include "tst_CanvasZoom.moc"
