#include "app/Http_singleton.h"
#include "support/CanvasInput.h"
#include "support/LogCapture.h"
#include "support/TestVideoClock.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace canvas_input;

namespace {

QImage dark(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 20, 20));
    return image;
}

QStringList kinds(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& a : spy)
        out << a[0].toString();
    return out;
}

// A rectangle zone over the whole picture, for camera 9.
QString whole_picture_zone()
{
    const QByteArray json =
        R"({"zeshapes":[{"id":"1","type":"rect","camId":9,"coord":{"x":0,"y":0,"width":1000,"height":1000}}]})";
    return QString::fromLatin1(json.toBase64());
}

// A 1280 x 720 picture in a 640 x 360 view, its double clicks on a clock of
// the test's own.
struct FullView {
    TestVideoClock clock{TestVideoClock::Mode::Manual};
    Canvas view;
    FullView() { view.set_clock(&clock); }
    void show() { show_still(view, dark(QSize(1280, 720))); }
    // Past the debounce of the previous double click.
    void later() { clock.advance(600); }
    bool shown_full() const { return view.is_fullscreen() && view.windowState().testFlag(Qt::WindowFullScreen); }
};

} // namespace

// The double click between the page and full screen, Escape, the HD shadow
// that only reports, and the programmatic way back.
class tst_CanvasFullscreen : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void double_click_switches_data();
    void double_click_switches();
    void second_double_click_within_500_ms_is_ignored();
    void escape_data();
    void escape();
    void restore_from_fullscreen();
    void right_double_click_removes_a_zoomed_window();
};

void tst_CanvasFullscreen::init()
{
    Http_singleton::instance()->set_display_count(0);
}

void tst_CanvasFullscreen::double_click_switches_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("button");       // Qt::MouseButton
    QTest::addColumn<bool>("full");        // full screen afterwards
    QTest::addColumn<QStringList>("told"); // the view's click notifications, in order
    QTest::addColumn<int>("entered");
    QTest::addColumn<int>("exited");
    const QStringList in{"double_clic", "zoom_out"};
    const QStringList only{"double_clic"};
    QTest::newRow("left: full screen") << "" << int(Qt::LeftButton) << true << in << 1 << 0;
    QTest::newRow("left again: back") << "full" << int(Qt::LeftButton) << false << in << 0 << 1;
    QTest::newRow("right: nothing") << "" << int(Qt::RightButton) << false << only << 0 << 0;
    QTest::newRow("middle: nothing") << "" << int(Qt::MiddleButton) << false << only << 0 << 0;
    QTest::newRow("not allowed by the page") << "not allowed" << int(Qt::LeftButton) << false << only << 0 << 0;
    QTest::newRow("fisheye dewarp on") << "dewarp" << int(Qt::LeftButton) << false << only << 0 << 0;
    QTest::newRow("zones block the switch") << "zones" << int(Qt::LeftButton) << false << only << 0 << 0;
    QTest::newRow("no picture yet: reported only") << "no picture" << int(Qt::LeftButton) << false << only << 0 << 0;
    QTest::newRow("relayed PTZ on: no centre circle") << "relayed ptz" << int(Qt::LeftButton) << false << only << 0
                                                      << 0;
    QTest::newRow("HD shadow: only reports") << "shadow" << int(Qt::LeftButton) << true << only << 0 << 1;
    QTest::newRow("banner tile: no full screen") << "banner" << int(Qt::LeftButton) << false << only << 0 << 0;
}

void tst_CanvasFullscreen::double_click_switches()
{
    QFETCH(QString, setup);
    QFETCH(int, button);
    QFETCH(bool, full);
    QFETCH(QStringList, told);
    QFETCH(int, entered);
    QFETCH(int, exited);
    FullView f;
    Canvas& v = f.view;
    v.resize(640, 360);
    if (setup == QLatin1String("not allowed"))
        v.set_fullscreen_enable(false);
    if (setup == QLatin1String("dewarp"))
        v.set_dewarp360_enable(true);
    if (setup == QLatin1String("banner"))
        v.set_bandeau(true);
    if (setup == QLatin1String("relayed ptz")) {
        v.set_event_types({QStringLiteral("holdclic")});
        v.set_has_event_types(true);
    }
    if (setup == QLatin1String("no picture")) {
        v.show();
    } else {
        f.show();
    }
    v.set_stream_id(QStringLiteral("12"));  // the stream start takes it from the address
    if (setup == QLatin1String("zones"))
        v.set_zones(whole_picture_zone());
    if (setup == QLatin1String("full")) {
        double_click(&v, QPointF(320, 180));
        QVERIFY(f.shown_full());
        f.later();
    }
    if (setup == QLatin1String("shadow")) {
        v.set_fullscreen(true);
        v.set_fullscreen_shadow(true);
        v.showFullScreen();
    }
    QSignalSpy clics(&v, &Canvas::send_clic_event);
    QSignalSpy in(&v, &Canvas::entered_fullscreen);
    QSignalSpy out(&v, &Canvas::exited_fullscreen);
    QSignalSpy banner(&v, &Canvas::emitBandeau);
    double_click(&v, QPointF(100.5, 50.4), Qt::MouseButton(button));

    QCOMPARE(kinds(clics), told);
    const QList<QVariant> first = clics.first();
    QCOMPARE(first.value(1).toInt(), 101);  // halves away from zero
    QCOMPARE(first.value(2).toInt(), 50);
    QCOMPARE(first.value(3).toInt(), button == Qt::LeftButton ? 0 : button == Qt::RightButton ? 1 : 2);
    QCOMPARE(v.is_fullscreen(), full);
    if (setup != QLatin1String("shadow"))
        QCOMPARE(v.windowState().testFlag(Qt::WindowFullScreen), full);
    QCOMPARE(in.size(), entered);
    QCOMPARE(out.size(), exited);
    QCOMPARE(banner.size(), setup == QLatin1String("banner") ? 1 : 0);
    if (setup == QLatin1String("banner"))
        QCOMPARE(banner.first().value(0).toString(), QStringLiteral("12"));
    // Neither click of the pair moves a camera.
    QVERIFY(!v.is_click_pending());
}

void tst_CanvasFullscreen::second_double_click_within_500_ms_is_ignored()
{
    FullView f;
    f.view.resize(640, 360);
    f.show();
    f.view.set_stream_id(QStringLiteral("4"));
    LogCapture log;
    QSignalSpy clics(&f.view, &Canvas::send_clic_event);
    double_click(&f.view, QPointF(320, 180));
    QVERIFY(f.shown_full());
    f.clock.advance(300);
    double_click(&f.view, QPointF(320, 180));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin [4] :: mouse double click ignored (debounce 300ms)")));
    QVERIFY(f.shown_full());
    QCOMPARE(kinds(clics), (QStringList{"double_clic", "zoom_out"}));
    // 500 ms after the one taken (not after the ignored one), the next is taken.
    f.clock.advance(200);
    double_click(&f.view, QPointF(320, 180));
    QVERIFY(!f.view.is_fullscreen());
    QCOMPARE(log.count(QStringLiteral("mouse double click ignored")), 1);
}

void tst_CanvasFullscreen::escape_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("full");  // afterwards
    QTest::addColumn<int>("exited");
    QTest::newRow("in full screen: back") << "full" << int(Qt::Key_Escape) << false << 1;
    QTest::newRow("not in full screen: nothing") << "" << int(Qt::Key_Escape) << false << 0;
    QTest::newRow("another key: nothing") << "full" << int(Qt::Key_Return) << true << 0;
    QTest::newRow("HD shadow: only reports") << "shadow" << int(Qt::Key_Escape) << true << 1;
}

void tst_CanvasFullscreen::escape()
{
    QFETCH(QString, setup);
    QFETCH(int, key);
    QFETCH(bool, full);
    QFETCH(int, exited);
    FullView f;
    f.view.resize(640, 360);
    f.show();
    if (!setup.isEmpty()) {
        f.view.set_fullscreen_shadow(setup == QLatin1String("shadow"));
        double_click(&f.view, QPointF(320, 180));
        QVERIFY(f.shown_full());
    }
    QSignalSpy out(&f.view, &Canvas::exited_fullscreen);
    QSignalSpy clics(&f.view, &Canvas::send_clic_event);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&f.view, &press);
    QCOMPARE(f.view.is_fullscreen(), full);
    QCOMPARE(f.view.windowState().testFlag(Qt::WindowFullScreen), full);
    QCOMPARE(out.size(), exited);
    QCOMPARE(clics.size(), 0);
}

void tst_CanvasFullscreen::restore_from_fullscreen()
{
    FullView f;
    f.view.resize(640, 360);
    f.view.set_zoom(true);
    f.show();
    f.view.set_stream_id(QStringLiteral("5"));
    LogCapture log;
    QSignalSpy clics(&f.view, &Canvas::send_clic_event);
    QSignalSpy in(&f.view, &Canvas::entered_fullscreen);
    QSignalSpy out(&f.view, &Canvas::exited_fullscreen);

    // Not in full screen: nothing at all.
    f.view.restore_from_fullscreen();
    QCOMPARE(log.count(QStringLiteral("restore_from_fullscreen")), 0);
    QCOMPARE(clics.size(), 0);

    // In full screen with the digital zoom on: back, the zoom off and said so.
    double_click(&f.view, QPointF(320, 180));
    QVERIFY(f.shown_full());
    click(&f.view, QPointF(200, 100));
    QVERIFY(f.view.is_zoom_on());
    clics.clear();
    f.view.restore_from_fullscreen();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin [5] :: restore_from_fullscreen :: programmatic exit")));
    QVERIFY(!f.view.is_fullscreen());
    QVERIFY(!f.view.windowState().testFlag(Qt::WindowFullScreen));
    QVERIFY(!f.view.is_zoom_on());
    QCOMPARE(f.view.get_zoom_level(), 0);
    QCOMPARE(kinds(clics), QStringList{"zoom_out"});
    QCOMPARE(in.size(), 1);  // the double click's
    QCOMPARE(out.size(), 0);
}

void tst_CanvasFullscreen::right_double_click_removes_a_zoomed_window()
{
    FullView f;
    f.view.resize(640, 360);
    f.view.set_zoom(true);
    f.show();
    draw_band(&f.view, QRect(100, 100, 200, 120));
    QCOMPARE(f.view.get_zoom_windows().size(), 1);
    QVERIFY(f.view.get_zoom_windows().first().zoom > 1.0);
    // The first press of the pair only unzooms it; the double click removes it.
    double_click(&f.view, QPointF(150, 150), Qt::RightButton);
    QVERIFY(f.view.get_zoom_windows().isEmpty());
    QVERIFY(!f.view.is_fullscreen());
}

QTEST_MAIN(tst_CanvasFullscreen)
#include "tst_CanvasFullscreen.moc"
