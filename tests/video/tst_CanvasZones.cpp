#include "app/Http_singleton.h"
#include "support/CanvasInput.h"
#include "support/LogCapture.h"
#include "video/Canvas.h"
#include "video/Shape.h"
#include "video/Shapes_Overlay.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace canvas_input;

namespace {

QString base64(const QByteArray& json)
{
    return QString::fromLatin1(json.toBase64());
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

const QByteArray kRect = R"({"id":"1","type":"rect","camId":7,"coord":{"x":500,"y":500,"width":250,"height":100}})";
const QByteArray kEllipse = R"({"id":"2","type":"ellipse","camId":8,"coord":{"cx":500,"cy":500,"rx":100,"ry":100}})";
const QByteArray kTriangle = R"({"id":"3","type":"polygon","camId":9,"coord":{"points":"0,0 1000,0 1000,1000"}})";
const QByteArray kCircle = R"({"id":"4","type":"circle","camId":5,"coord":{"cx":500,"cy":500,"r":100}})";
const QByteArray kCapitalRect = R"({"id":"5","type":"Rect","camId":6,"coord":{"x":0,"y":0,"width":1000,"height":1000}})";

QByteArray shapes(const QList<QByteArray>& entries)
{
    return "{\"zeshapes\":[" + entries.join(',') + "]}";
}

bool near(QRgb a, QColor b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Colour c drawn at alpha a over the background.
QColor over(QColor c, int a, QColor background)
{
    auto mix = [&](int fg, int bg) { return (fg * a + bg * (255 - a)) / 255; };
    return QColor(mix(c.red(), background.red()), mix(c.green(), background.green()),
                  mix(c.blue(), background.blue()));
}

} // namespace

class tst_CanvasZones : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void shapes_overlay_hands_over_the_shapes();
    void zones_laid_out_over_the_picture_data();
    void zones_laid_out_over_the_picture();
    void outlines_and_hovered_zone_painted();
    void resize_rebuilds_zones_and_clears_hover();
    void click_switches_camera_data();
    void click_switches_camera();
};

void tst_CanvasZones::init()
{
    Http_singleton::instance()->set_display_count(0);
}

void tst_CanvasZones::shapes_overlay_hands_over_the_shapes()
{
    const QList<Shape*> list = Shapes_Overlay::build_shapes(QString::fromLatin1(shapes({kCircle, kRect})), 10, 20,
                                                            800, 600);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first()->type_name(), QStringLiteral("rect"));
    QCOMPARE(list.first()->camera_id(), 7);
    QVERIFY(list.first()->parent() == nullptr);
    qDeleteAll(list);
    QVERIFY(Shapes_Overlay::build_shapes(QString(), 0, 0, 10, 10).isEmpty());
}

void tst_CanvasZones::zones_laid_out_over_the_picture_data()
{
    QTest::addColumn<QByteArray>("zones");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("aspect");
    QTest::addColumn<QList<QRect>>("bounds");
    QTest::addColumn<QList<int>>("cameras");
    // An 800 x 600 picture kept at its size in 820 x 640 lies at (10, 20).
    QTest::newRow("rect over a picture at (10, 20)")
        << shapes({kRect}) << QSize(820, 640) << QSize(800, 600) << true << QList<QRect>{QRect(410, 320, 200, 60)}
        << QList<int>{7};
    QTest::newRow("ellipse radii 64 and 36")
        << shapes({kEllipse}) << QSize(640, 360) << QSize(640, 360) << false
        << QList<QRect>{QRect(320 - 64, 180 - 36, 128, 72)} << QList<int>{8};
    QTest::newRow("triangle over the whole picture")
        << shapes({kTriangle}) << QSize(640, 360) << QSize(1920, 1080) << false << QList<QRect>{QRect(0, 0, 640, 360)}
        << QList<int>{9};
    QTest::newRow("circle and Rect make nothing and shift nothing")
        << shapes({kCircle, kRect, kCapitalRect, kEllipse}) << QSize(820, 640) << QSize(800, 600) << true
        << QList<QRect>{QRect(410, 320, 200, 60), QRect(410 - 80, 320 - 60, 160, 120)} << QList<int>{7, 8};
    QTest::newRow("letterboxed picture: zones follow it")
        << shapes({kTriangle}) << QSize(640, 480) << QSize(1280, 720) << true << QList<QRect>{QRect(0, 60, 640, 360)}
        << QList<int>{9};
}

void tst_CanvasZones::zones_laid_out_over_the_picture()
{
    QFETCH(QByteArray, zones);
    QFETCH(QSize, widget);
    QFETCH(QSize, picture);
    QFETCH(bool, aspect);
    QFETCH(QList<QRect>, bounds);
    QFETCH(QList<int>, cameras);
    Canvas view;
    view.resize(widget);
    view.set_aspect_ratio(aspect);
    view.set_display_id(QStringLiteral("3"));
    view.set_zones(base64(zones));
    show_still(view, filled(picture, Qt::gray));
    QCOMPARE(view.zone_count(), int(bounds.size()));
    QSignalSpy switched(&view, &Canvas::change_camera_id);
    for (int i = 0; i < bounds.size(); ++i) {
        QCOMPARE(view.zone_path(i).boundingRect().toRect(), bounds[i]);
        // Each zone is found inside its own bounds, and a click there names its camera.
        const QRectF r(bounds[i]);
        const QPointF inside(r.x() + 0.75 * r.width(), r.y() + 0.25 * r.height());
        QCOMPARE(view.zone_item_at(inside), i);
        click(&view, inside);
        QCOMPARE(switched.size(), i + 1);
        QCOMPARE(switched.last(), (QVariantList{3, cameras[i]}));
    }
    QVERIFY(view.zone_path(int(bounds.size())).isEmpty());
    QVERIFY(view.zone_path(-1).isEmpty());
}

void tst_CanvasZones::outlines_and_hovered_zone_painted()
{
    // A rect zone (160, 90, 320, 180) over a grey picture.
    const QColor grey(128, 128, 128);
    Canvas view;
    view.resize(640, 360);
    view.set_zones(base64(shapes(
        {R"({"id":"1","type":"rect","camId":7,"coord":{"x":250,"y":250,"width":500,"height":500}})"})));
    show_still(view, filled(QSize(640, 360), grey));
    QVERIFY(view.hasMouseTracking());

    QImage shot = view.grab().toImage();
    // Along the edge the blue pass lies over the black one; just outside
    // the blue pass only the black one darkens the picture.
    const QColor edge = over(QColor(67, 155, 214), 200, over(Qt::black, 140, grey));
    QVERIFY2(near(shot.pixel(160, 180), edge, 30), qPrintable(describe(shot.pixel(160, 180))));
    QVERIFY2(near(shot.pixel(480, 120), edge, 30), qPrintable(describe(shot.pixel(480, 120))));
    QVERIFY2(qBlue(shot.pixel(157, 180)) < 110 && std::abs(qRed(shot.pixel(157, 180)) - qBlue(shot.pixel(157, 180))) < 20,
             qPrintable(describe(shot.pixel(157, 180))));
    QVERIFY2(near(shot.pixel(320, 180), grey, 4), qPrintable(describe(shot.pixel(320, 180))));
    QCOMPARE(view.get_hovered_zone(), -1);

    move(&view, QPointF(320, 180), Qt::NoButton);
    QCOMPARE(view.get_hovered_zone(), 0);
    QCOMPARE(view.cursor().shape(), Qt::PointingHandCursor);
    shot = view.grab().toImage();
    const QColor filled_zone = over(QColor(65, 105, 225), 110, grey);
    QVERIFY2(near(shot.pixel(320, 180), filled_zone, 6), qPrintable(describe(shot.pixel(320, 180))));
    QVERIFY2(near(shot.pixel(60, 40), grey, 4), qPrintable(describe(shot.pixel(60, 40))));

    move(&view, QPointF(60, 40), Qt::NoButton);
    QCOMPARE(view.get_hovered_zone(), -1);
    QCOMPARE(view.cursor().shape(), Qt::ArrowCursor);
    shot = view.grab().toImage();
    QVERIFY2(near(shot.pixel(320, 180), grey, 4), qPrintable(describe(shot.pixel(320, 180))));

    // Leaving the view clears the hover too.
    move(&view, QPointF(320, 180), Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    QCOMPARE(view.get_hovered_zone(), -1);
}

void tst_CanvasZones::resize_rebuilds_zones_and_clears_hover()
{
    Canvas view;
    view.resize(640, 360);
    view.set_zones(base64(shapes({kTriangle})));
    show_still(view, filled(QSize(640, 360), Qt::gray));
    move(&view, QPointF(600, 100), Qt::NoButton);
    QCOMPARE(view.get_hovered_zone(), 0);

    view.resize(320, 180);
    QCOMPARE(view.get_hovered_zone(), -1);
    QCOMPARE(view.zone_count(), 0);
    view.grab();
    QCOMPARE(view.zone_count(), 1);
    QCOMPARE(view.zone_path(0).boundingRect().toRect(), QRect(0, 0, 320, 180));
    QCOMPARE(view.zone_item_at(QPointF(300, 50)), 0);
    QCOMPARE(view.zone_item_at(QPointF(20, 170)), -1);
}

void tst_CanvasZones::click_switches_camera_data()
{
    QTest::addColumn<QByteArray>("zones");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("camera");  // -1: nothing sent
    // Picture 640 x 360 over the whole widget.
    QTest::newRow("inside a zone") << shapes({kRect}) << QPointF(400, 200) << 7;
    QTest::newRow("outside every zone") << shapes({kRect}) << QPointF(100, 50) << -1;
    QTest::newRow("zone without a camera sends nothing")
        << shapes({R"({"id":"1","type":"rect","coord":{"x":0,"y":0,"width":1000,"height":1000}})"})
        << QPointF(100, 50) << -1;
    QTest::newRow("the topmost of two zones") << shapes({kTriangle, kRect}) << QPointF(400, 200) << 7;
    QTest::newRow("below the topmost, the one under it") << shapes({kTriangle, kRect}) << QPointF(600, 100) << 9;
}

void tst_CanvasZones::click_switches_camera()
{
    QFETCH(QByteArray, zones);
    QFETCH(QPointF, at);
    QFETCH(int, camera);
    Canvas view;
    view.resize(640, 360);
    view.set_display_id(QStringLiteral("12"));
    view.set_zoom(true);  // a click on a zone does not zoom
    view.set_zones(base64(zones));
    show_still(view, filled(QSize(640, 360), Qt::gray));
    QSignalSpy switched(&view, &Canvas::change_camera_id);
    QSignalSpy clics(&view, &Canvas::send_clic_event);
    LogCapture log;
    click(&view, at);
    if (camera == -1) {
        QCOMPARE(switched.size(), 0);
        QVERIFY(log.matching(QStringLiteral("send id")).isEmpty());
        return;
    }
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first(), (QVariantList{12, camera}));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin::mouse release event :: send id ")
                              + QString::number(camera)));
    QCOMPARE(clics.size(), 0);
    QVERIFY(!view.is_zoom_on());
}

QTEST_MAIN(tst_CanvasZones)
#include "tst_CanvasZones.moc"
