/*
 * Compares copy_unscaled(), which copies picture pixels straight into the painted device, with
 * what QPainter::drawImage makes of the same call. paint() runs both on identical fresh images so
 * that the results can be compared whole. One table lists cases that must be copied with an equal
 * result, the other those that must be refused with nothing drawn. A last test goes through a real
 * window, where Qt sets the clip and the offset.
 */
#include "video/PictureCopy.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>

namespace {

// The colour of a device before painting. It tells pixels that were left alone from painted ones.
const QColor kBefore(40, 80, 120);

// A picture of 2 MB of noise (opaque, as an RGB32 picture is).
QImage noise(QSize size = QSize(1024, 512))
{
    QImage picture(size, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each call, so a failure can be repeated. In noise, a
    // copy shifted by one pixel or one row shows up at once, which a plain colour would hide.
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return picture;
}

// Paints on a fresh device of that format, with that system clip (none
// when empty), the state set up, then draw.
QImage paint(QImage::Format format, const QRegion& clip, const std::function<void(QPainter&)>& state,
             const std::function<void(QPainter&)>& draw)
{
    // Larger than the 1024x512 picture, so pixels beside it can be checked as well.
    QImage device(1400, 800, format);
    device.fill(kBefore);
    if (!clip.isEmpty())
        device.paintEngine()->setSystemClip(clip);
    // Begun after the system clip is set, as in a widget's paint, where the clip is in place
    // before the painter starts. This clip is separate from one set with setClipRect().
    QPainter p(&device);
    state(p);
    draw(p);
    p.end();
    return device;
}

// A widget that paints a picture with copy_unscaled and says whether it copied.
class Copier : public QWidget
{
public:
    QImage picture;
    QList<QRegion> regions;
    QList<bool> copied;

protected:
    // Adds one entry to each list per paint, so equal positions belong together. It does not fall
    // back to drawImage, so a refused copy leaves the picture unpainted.
    void paintEvent(QPaintEvent* e) override
    {
        regions << e->region();
        QPainter p(this);
        copied << picture_copy::copy_unscaled(p, QRect(QPoint(0, 0), picture.size()), picture, picture.rect());
    }
};

} // namespace

// The two table tests paint on images and need no window. The last one shows a window and reads
// the screen back.
class tst_PictureCopy : public QObject
{
    Q_OBJECT
private slots:
    void copies_what_drawImage_draws_data();
    void copies_what_drawImage_draws();
    void leaves_to_drawImage_what_is_more_than_a_copy_data();
    void leaves_to_drawImage_what_is_more_than_a_copy();
    void window_paint_keeps_to_its_region_and_what_covers_it();
};

// Target is in the painter's coordinates and clip in the device's. In the row with the hole, the
// offset (20, 10) moves the target from (100, 50) to (120, 60), where the clip begins. That clip
// is wider than the picture at the top, shorter at the bottom and has a gap, so it has to be
// followed piece by piece.
void tst_PictureCopy::copies_what_drawImage_draws_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QRegion>("clip");
    QTest::addColumn<QPoint>("translation");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QRect>("source");
    const QRegion all(0, 0, 1400, 800);
    const QRect whole(0, 0, 1024, 512);
    QTest::newRow("the whole picture") << int(QImage::Format_RGB32) << all << QPoint() << QRect(100, 50, 1024, 512)
                                       << whole;
    QTest::newRow("a window's back buffer (premultiplied)")
        << int(QImage::Format_ARGB32_Premultiplied) << all << QPoint() << QRect(100, 50, 1024, 512) << whole;
    // A widget's paint: its region (here the picture and a line above it,
    // less a hole where a sibling covers it), at its place in the window.
    QTest::newRow("a region with a hole, at the widget's place")
        << int(QImage::Format_ARGB32_Premultiplied)
        << QRegion(120, 60, 1200, 40).united(QRect(120, 60, 1000, 500)).subtracted(QRegion(400, 200, 90, 70))
        << QPoint(20, 10) << QRect(100, 50, 1024, 512) << whole;
    // The source starts at (300, 100), so a copy that read from the picture's corner would give
    // other pixels.
    QTest::newRow("a part of the picture") << int(QImage::Format_RGB32) << all << QPoint()
                                           << QRect(10, 20, 600, 300) << QRect(300, 100, 600, 300);
    // Moved by (600, 500), the picture would reach to (1624, 1012) on a device of 1400x800. Only
    // its first 800 columns and 300 rows may be written.
    QTest::newRow("partly outside the device") << int(QImage::Format_RGB32) << all << QPoint(600, 500)
                                               << QRect(0, 0, 1024, 512) << whole;
}

// Byte for byte what the raster engine's drawImage makes, and nothing
// outside the clip.
void tst_PictureCopy::copies_what_drawImage_draws()
{
    QFETCH(int, format);
    QFETCH(QRegion, clip);
    QFETCH(QPoint, translation);
    QFETCH(QRect, target);
    QFETCH(QRect, source);
    const QImage picture = noise();
    // The smoothing hints are set although nothing is scaled: with a whole-pixel offset they do
    // not change the result, so they must not cause a refusal.
    auto state = [&](QPainter& p) {
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        p.translate(translation);
    };
    // Starts false, so that only the call can make it true.
    bool copied = false;
    const QImage ours = paint(QImage::Format(format), clip, state,
                              [&](QPainter& p) { copied = picture_copy::copy_unscaled(p, target, picture, source); });
    const QImage qt = paint(QImage::Format(format), clip, state,
                            [&](QPainter& p) { p.drawImage(target, picture, source); });
    QVERIFY(copied);
    // Guards the comparison below: two devices on which nothing was drawn would be equal too.
    QVERIFY(ours != paint(QImage::Format(format), clip, state, [](QPainter&) {}));
    QCOMPARE(ours, qt);
}

// Each row changes one thing from a case that is copied: the scale, the state of the painter, the
// device format, the picture size or the system clip. The state is a keyword read by set_up.
void tst_PictureCopy::leaves_to_drawImage_what_is_more_than_a_copy_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("target");
    QTest::newRow("a scale") << "" << int(QImage::Format_RGB32) << QSize(1024, 512) << QRect(0, 0, 512, 256);
    QTest::newRow("a clip of the painter's") << "clip" << int(QImage::Format_RGB32) << QSize(1024, 512)
                                            << QRect(0, 0, 1024, 512);
    QTest::newRow("opacity") << "opacity" << int(QImage::Format_RGB32) << QSize(1024, 512) << QRect(0, 0, 1024, 512);
    QTest::newRow("another composition mode") << "multiply" << int(QImage::Format_RGB32) << QSize(1024, 512)
                                              << QRect(0, 0, 1024, 512);
    QTest::newRow("half a pixel off") << "half pixel" << int(QImage::Format_RGB32) << QSize(1024, 512)
                                      << QRect(0, 0, 1024, 512);
    QTest::newRow("rotated") << "rotated" << int(QImage::Format_RGB32) << QSize(1024, 512) << QRect(0, 0, 1024, 512);
    QTest::newRow("another device format") << "" << int(QImage::Format_RGB16) << QSize(1024, 512)
                                           << QRect(0, 0, 1024, 512);
    // Refused for its size alone: 480x270 is about 0.5 MB, against the 2 MB of the other rows.
    QTest::newRow("a small picture") << "" << int(QImage::Format_RGB32) << QSize(480, 270) << QRect(0, 0, 480, 270);
    QTest::newRow("no system clip") << "no system clip" << int(QImage::Format_RGB32) << QSize(1024, 512)
                                    << QRect(0, 0, 1024, 512);
}

// Refused without drawing anything: the caller draws with drawImage.
void tst_PictureCopy::leaves_to_drawImage_what_is_more_than_a_copy()
{
    QFETCH(QString, state);
    QFETCH(int, format);
    QFETCH(QSize, picture);
    QFETCH(QRect, target);
    const QImage image = noise(picture);
    // Covers the whole device except in the row that tests its absence, so a missing system clip
    // is not the reason for the other refusals.
    const QRegion clip = state == QLatin1String("no system clip") ? QRegion() : QRegion(0, 0, 1400, 800);
    auto set_up = [&](QPainter& p) {
        if (state == QLatin1String("clip"))
            p.setClipRect(QRect(0, 0, 700, 400));
        else if (state == QLatin1String("opacity"))
            p.setOpacity(0.3);
        else if (state == QLatin1String("multiply"))
            p.setCompositionMode(QPainter::CompositionMode_Multiply);
        else if (state == QLatin1String("half pixel"))
            p.translate(0.5, 0);
        else if (state == QLatin1String("rotated"))
            p.rotate(90);
    };
    // Starts true, so that only the call can make it false.
    bool copied = true;
    const QImage after = paint(QImage::Format(format), clip, set_up, [&](QPainter& p) {
        copied = picture_copy::copy_unscaled(p, target, image, image.rect());
    });
    QVERIFY(!copied);
    // A refusal after a partial copy would differ here from a device that was only set up.
    // drawImage would then paint over it, which shows with opacity or a blend mode.
    QCOMPARE(after, paint(QImage::Format(format), clip, set_up, [](QPainter&) {}));
}

// In a window, the widget's paint puts the picture at the widget's place
// in the window's back buffer, only where the paint's region lies and no
// sibling covers it.
void tst_PictureCopy::window_paint_keeps_to_its_region_and_what_covers_it()
{
    QWidget window;
    window.resize(1300, 700);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, kBefore);
    window.setPalette(palette);
    auto* copier = new Copier;
    copier->setParent(&window);
    copier->picture = noise();
    copier->setGeometry(100, 50, 1024, 512);
    // Tells Qt that the widget paints all its pixels, so no background is filled in under it
    // before its paint.
    copier->setAttribute(Qt::WA_OpaquePaintEvent);
    // Created after the copier under the same parent, so it is stacked above it. In the copier's
    // coordinates it lies at (50, 250), inside the left column updated below.
    auto* cover = new QWidget(&window);
    cover->setGeometry(150, 300, 60, 40);  // over the widget, in the region painted below
    cover->setAutoFillBackground(true);
    QPalette red = cover->palette();
    red.setColor(QPalette::Window, Qt::red);
    cover->setPalette(red);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!copier->copied.isEmpty());
    // A first paint of the whole widget, then a new picture in two parts of it.
    const QImage first = copier->picture;
    copier->picture = QImage(first.size(), QImage::Format_RGB32);
    copier->picture.fill(Qt::darkGreen);
    // Forget the first paints, so that first() below is the paint of the partial update.
    copier->regions.clear();
    copier->copied.clear();
    // A strip 30 high along the top and a column 200 wide on the left, an L shape that a single
    // rectangle could not describe.
    const QRegion part = QRegion(0, 0, 1024, 30).united(QRect(0, 0, 200, 512));
    copier->update(part);
    QTRY_VERIFY(!copier->copied.isEmpty());
    QVERIFY(copier->copied.first());
    // Less the sibling over it.
    QCOMPARE(copier->regions.first(), part.subtracted(cover->geometry().translated(-copier->pos())));
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Pixels are read below at the widgets' own coordinates, which holds only if the grab has one
    // pixel for each unit of window size.
    QCOMPARE(shown.size(), window.size());
    // Takes a point in the copier and adds its place in the window: (500, 10) is read at (600,
    // 60).
    auto at = [&](QPoint in_copier) { return shown.pixel(in_copier + copier->pos()); };
    QCOMPARE(at(QPoint(500, 10)), QColor(Qt::darkGreen).rgb());  // in the region
    // In the left column and below the covering widget, which ends at row 290 of the copier.
    QCOMPARE(at(QPoint(50, 400)), QColor(Qt::darkGreen).rgb());
    QCOMPARE(at(QPoint(500, 300)), first.pixel(500, 300));       // outside it: the first picture
    QCOMPARE(shown.pixel(cover->geometry().center()), QColor(Qt::red).rgb());
    QCOMPARE(shown.pixel(QPoint(50, 20)), kBefore.rgb());        // the window beside the widget
}

// The class has Q_OBJECT in a source file, so the generated moc code is included after it.
QTEST_MAIN(tst_PictureCopy)
#include "tst_PictureCopy.moc"
