#include "app/Http_singleton.h"
#include "support/CanvasInput.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"
#include "video/Frame.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>
#include <optional>

using namespace canvas_input;

namespace {

const QString kPath = QStringLiteral("/cgi-bin/zecam");

// A fisheye picture of the HD bars: an equirectangular source through v360.
MediaRecipe fisheye(int side, int frames = 10)
{
    MediaRecipe recipe;
    recipe.width = 2 * side;
    recipe.height = side;
    recipe.frames = frames;
    recipe.source = QStringLiteral("smptehdbars");
    recipe.extra = {QStringLiteral("-vf"), QStringLiteral("v360=input=e:output=fisheye:w=%1:h=%1").arg(side)};
    return recipe;
}

// The first picture of the units as the ffmpeg command decodes it to BGRA.
QImage reference_picture(const QList<AccessUnit>& units, int side)
{
    const QString dir = test_tmp();
    const QString in = QDir(dir).filePath(QStringLiteral("fisheye_key.h264"));
    const QString out = QDir(dir).filePath(QStringLiteral("fisheye_key.bgra"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(units.first().bytes) != units.first().bytes.size())
        return QImage();
    f.close();
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-i"), in,
                                 QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("bgra"), QStringLiteral("-f"), QStringLiteral("rawvideo"), out}))
        return QImage();
    QFile raw(out);
    if (!raw.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = raw.readAll();
    if (bytes.size() != qsizetype(side) * side * 4)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), side, side, side * 4, QImage::Format_RGB32)
        .copy();
}

// Where the view's geometry takes output pixel (j, r) from, worked out here
// from the geometry's own definition for a W x H picture shown at W x H.
struct ViewAngles {
    float start;
    float translate;
    float fov;
};

constexpr double kDegree = 0.017453292519943295;

QPoint rim(float a, int W, int H)
{
    const int cx = int(float(W) * 0.5f);
    const int cy = int(float(H) * 0.5f);
    return QPoint(int(std::cos(a) * float(W / 2) + float(cx)), int(std::sin(a) * float(H / 2) + float(cy)));
}

int depth_offset(ViewAngles v, int W, int H)
{
    const QPoint l = rim(float((v.start - v.fov) * kDegree), W, H);
    const QPoint r = rim(float(v.start * kDegree), W, H);
    const QPoint m = rim(float((v.start - v.fov / 2) * kDegree), W, H);
    const int L = int(std::hypot(double(r.x() - l.x()), double(r.y() - l.y())));
    const int rm = int(std::hypot(double(m.x() - W / 2), double(m.y() - H / 2)));
    const int D = int(rm * 1.25 - L);
    return v.translate > 0 && D > 0 ? int(float(D) * v.translate / 100) : 0;
}

// The source position of every output pixel of a W x H view, row by row;
// (-1, -1) where it falls outside a picture of bw x bh.
std::vector<QPoint> expected_sources(ViewAngles v, int W, int H, int O, int bw, int bh)
{
    const int cx = int(float(W) * 0.5f);
    const int cy = int(float(H) * 0.5f);
    const QPoint pl = rim(float((v.start - v.fov) * kDegree), W, H);
    const QPoint pr = rim(float(v.start * kDegree), W, H);
    const int L = int(std::hypot(double(pr.x() - pl.x()), double(pr.y() - pl.y())));
    const float s = float(L) / float(W);
    const float d = v.fov / float(W);
    const float b = float((v.start - 180) * kDegree);
    std::vector<QPoint> rims(static_cast<size_t>(W));
    std::vector<int> halves(static_cast<size_t>(W));
    float c = v.start - v.fov / 2;
    for (int j = 0; j < W; ++j) {
        const QPoint P = rim(float(c * kDegree), W, H);
        const double m = std::hypot(double(P.x() - cx), double(P.y() - cy));
        const int o = j < W / 2 ? int(float(L / 2) - float(j) * s) : int(float(j) * s - float(L / 2));
        int h = o < int(m) ? int(std::sqrt(m * m - double(o) * o)) : 0;
        if (L < 2 * h)
            h = L / 2;
        rims[size_t(j)] = P;
        halves[size_t(j)] = h;
        c = c + d;
        if (c >= 360)
            c -= 360;
    }
    std::vector<QPoint> out(size_t(W) * size_t(H), QPoint(-1, -1));
    for (int r = 0; r < H; ++r) {
        const float p = float((r * 100.0) / H);
        for (int j = 0; j < W; ++j) {
            const int A = int(double(float(halves[size_t(j)]) * p) * 2.0 / 100 + O);
            const int x = int(float(A) * std::cos(b) + float(rims[size_t(j)].x()));
            const int y = int(float(A) * std::sin(b) + float(rims[size_t(j)].y()));
            if (x >= 0 && x < bw && y >= 0 && y < bh)
                out[size_t(r) * size_t(W) + size_t(j)] = QPoint(x, y);
        }
    }
    return out;
}

// Whether c is within the tolerance of the reference at p or next to it
// (the two conversions to BGRA round the chroma edges differently).
bool matches_near(const QImage& reference, QPoint p, QRgb c, int tolerance)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (!reference.rect().contains(q))
                continue;
            const QRgb e = reference.pixel(q);
            if (std::abs(qRed(e) - qRed(c)) <= tolerance && std::abs(qGreen(e) - qGreen(c)) <= tolerance
                && std::abs(qBlue(e) - qBlue(c)) <= tolerance)
                return true;
        }
    return false;
}

QRgb output_pixel(const Canvas& view, int x, int y)
{
    const AVFrame* out = view.get_dewarp_output();
    const uint8_t* p = out->data[0] + qint64(y) * out->linesize[0] + 4 * x;
    return qRgb(p[2], p[1], p[0]);
}

int lit_output_pixels(const Canvas& view)
{
    const AVFrame* out = view.get_dewarp_output();
    if (!out)
        return 0;
    int lit = 0;
    for (int y = 0; y < out->height; y += 50)
        for (int x = 0; x < out->width; x += 50)
            lit += qGray(output_pixel(view, x, y)) > 16 ? 1 : 0;
    return lit;
}

// A view of 1000 x 1000 reading a fisheye stream, dewarp allowed.
struct FisheyeView {
    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<Canvas> view = std::make_unique<Canvas>();

    explicit FisheyeView(const QList<AccessUnit>& units)
    {
        MultipartProducer::Options o;
        o.units = units;
        producer = std::make_unique<MultipartProducer>(o);
        server.route(QStringLiteral("GET"), kPath, producer->reply(), FixtureServer::Match::Prefix);
        view->set_codec(QStringLiteral("libx264"));
        view->set_dewarp360_enable(true);
        view->resize(1000, 1000);
    }
    bool start()
    {
        if (!server.start())
            return false;
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=360"));
        view->show();
        view->setStream_start(true);
        return true;
    }
    // Lets two more pictures through the frame path.
    bool next_pictures()
    {
        const int shown = view->get_last_frame_id();
        return QTest::qWaitFor([&] { return view->get_last_frame_id() >= shown + 2; }, 10000);
    }
    ~FisheyeView()
    {
        view.reset();
        QCoreApplication::sendPostedEvents();
        server.stop();
    }
};

} // namespace

class tst_CanvasDewarp : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setup_without_size_leaves_no_output();
    void geometry_of_a_straight_view_data();
    void geometry_of_a_straight_view();
    void start_angle_wraps_and_translation_stays_in_range_data();
    void start_angle_wraps_and_translation_stays_in_range();
    void every_output_pixel_from_its_source_data();
    void every_output_pixel_from_its_source();
    void painted_strip_matches_the_reference_data();
    void painted_strip_matches_the_reference();
    void mouse_unwraps_steers_and_goes_back();
    void size_change_in_the_stream();

private:
    int frames_before = 0;
};

void tst_CanvasDewarp::init()
{
    Http_singleton::instance()->set_display_count(0);
    frames_before = Frame::live_count();
}

void tst_CanvasDewarp::cleanup()
{
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Frame::live_count(), frames_before, 10000);
}

void tst_CanvasDewarp::setup_without_size_leaves_no_output()
{
    Canvas view;
    view.set_stream_id(QStringLiteral("7"));
    view.setup_scaler_dewrap(64, 48);
    QVERIFY(view.get_dewarp_output());
    QCOMPARE(view.get_dewarp_output()->width, 64);
    QCOMPARE(view.get_dewarp_output()->linesize[0], 64 * 4);
    // Cleared when allocated.
    QCOMPARE(lit_output_pixels(view), 0);

    LogCapture log;
    view.setup_scaler_dewrap(0, 0);
    QVERIFY(!view.get_dewarp_output());
    const QStringList lines = log.matching(QStringLiteral("setup_scaler_dewrap"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[ERROR\] Plugin \[7\] :: setup_scaler_dewrap :: )"
                                               R"(av_image_get_buffer_size a echoue \(-\d+\) pour 0x0 - dewarp inactif$)"))
                 .match(lines.first())
                 .hasMatch(),
             qPrintable(lines.first()));

    // The unwrapped view without output paints no picture and says so.
    show_still(view, QImage(QSize(64, 48), QImage::Format_RGB32));
    view.set_unwrapped(true);
    view.set_dewarp360_enable(true);
    std::vector<uint8_t> px(64 * 48 * 4, 0x80);
    view.displayFrame(px.data(), 64 * 4, 64, 48, QStringLiteral("2024-05-01 10:00:01.000"), QString(), false, 2, 25,
                      false, nullptr);
    view.grab();
    QVERIFY(log.any_contains(QStringLiteral(" :: draw image :: dewarp :: frame data is null")));
}

void tst_CanvasDewarp::geometry_of_a_straight_view_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("translate");
    QTest::addColumn<float>("fov");
    QTest::addColumn<float>("a0");
    QTest::addColumn<int>("offset");
    // 1000 x 1000: rims at 500 from (500, 500); chord 383, depth 240.
    QTest::newRow("start 0, field 45") << 0.0f << 0.0f << 45.0f << -22.5f << 0;
    QTest::newRow("translated by half the depth") << 0.0f << 50.0f << 45.0f << -22.5f << 120;
    QTest::newRow("start 90, field 90") << 90.0f << 0.0f << 90.0f << 45.0f << 0;
}

void tst_CanvasDewarp::geometry_of_a_straight_view()
{
    QFETCH(float, start);
    QFETCH(float, translate);
    QFETCH(float, fov);
    QFETCH(float, a0);
    QFETCH(int, offset);
    Canvas view;
    view.setup_scaler_dewrap(1000, 1000);
    const DewarpGeometry g = view.compute_dewarp_geometry(start, translate, fov);
    QCOMPARE(g.a0, a0);
    for (const QPoint& p : {g.rim_l, g.rim_m, g.rim_r}) {
        const double r = std::hypot(p.x() - 500.0, p.y() - 500.0);
        QVERIFY2(r > 498.5 && r < 500.01, qPrintable(QString::number(r)));
    }
    QVERIFY(g.r_m >= 499 && g.r_m <= 500);
    QCOMPARE(view.get_dewarp_offset(), offset);
    if (start == 0.0f && fov == 45.0f) {
        QCOMPARE(g.chord, 383);
        QCOMPARE(view.get_dewarp_depth(), 240);
    }
    // A translation of 0 leaves the offset as it was.
    view.compute_dewarp_geometry(start, 0.0f, fov);
    QCOMPARE(view.get_dewarp_offset(), offset);
}

void tst_CanvasDewarp::start_angle_wraps_and_translation_stays_in_range_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("stored");
    QTest::newRow("350 + 20 gives 10") << "start" << 370.0f << 10.0f;
    QTest::newRow("-5 gives 355") << "start" << -5.0f << 355.0f;
    QTest::newRow("359.5 kept") << "start" << 359.5f << 359.5f;
    QTest::newRow("one correction only") << "start" << 725.0f << 365.0f;
    QTest::newRow("translation 0 gives 0.1") << "translate" << 0.0f << 0.1f;
    QTest::newRow("negative translation gives 0.1") << "translate" << -8.0f << 0.1f;
    QTest::newRow("translation above 100 gives 100") << "translate" << 140.0f << 100.0f;
    QTest::newRow("translation 42 kept") << "translate" << 42.0f << 42.0f;
}

void tst_CanvasDewarp::start_angle_wraps_and_translation_stays_in_range()
{
    QFETCH(QString, setter);
    QFETCH(float, value);
    QFETCH(float, stored);
    Canvas view;
    if (setter == QLatin1String("start")) {
        view.set_dewarp_start(value);
        QCOMPARE(view.get_dewarp_start(), stored);
    } else {
        view.set_dewarp_translate(value);
        QCOMPARE(view.get_dewarp_translate(), stored);
    }
}

void tst_CanvasDewarp::every_output_pixel_from_its_source_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("translate");
    QTest::addColumn<float>("fov");
    QTest::addColumn<QSize>("picture");  // the converted picture, the geometry is for 600 x 600
    QTest::newRow("start 0, field 45") << 0.0f << 0.1f << 45.0f << QSize(600, 600);
    QTest::newRow("translated 75, field 30") << 45.0f << 75.0f << 30.0f << QSize(600, 600);
    QTest::newRow("start 340, field 90: past 360") << 340.0f << 5.0f << 90.0f << QSize(600, 600);
    QTest::newRow("smaller picture in flight: bounded by its size") << 200.0f << 40.0f << 60.0f << QSize(400, 300);
    QTest::newRow("larger picture in flight: nothing beyond the output")
        << 200.0f << 40.0f << 60.0f << QSize(800, 900);
}

// Every output pixel against the geometry's definition, from a picture whose
// pixels carry their own coordinates.
void tst_CanvasDewarp::every_output_pixel_from_its_source()
{
    QFETCH(float, start);
    QFETCH(float, translate);
    QFETCH(float, fov);
    QFETCH(QSize, picture);
    const int side = 600;
    Canvas view;
    view.setup_scaler_dewrap(side, side);
    const DewarpGeometry g = view.compute_dewarp_geometry(start, translate, fov);
    const int pw = picture.width();
    const int ph = picture.height();
    const int linesize = pw * 4 + 12;  // padded rows
    std::vector<uint8_t> src(size_t(linesize) * size_t(ph), 0);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            uint8_t* p = src.data() + size_t(y) * size_t(linesize) + size_t(x) * 4;
            p[0] = uint8_t(x & 0xff);
            p[1] = uint8_t(x >> 8);
            p[2] = uint8_t(y & 0xff);
            p[3] = uint8_t(0x80 | (y >> 8));  // marks a written pixel
        }
    view.render_dewarp(g, src.data(), linesize, pw, ph);
    const ViewAngles v{start, translate, fov};
    QCOMPARE(view.get_dewarp_offset(), depth_offset(v, side, side));
    const std::vector<QPoint> sources = expected_sources(v, side, side, view.get_dewarp_offset(), pw, ph);
    const AVFrame* out = view.get_dewarp_output();
    int written = 0;
    for (int r = 0; r < side; ++r)
        for (int j = 0; j < side; ++j) {
            const uint8_t* p = out->data[0] + qint64(r) * out->linesize[0] + 4 * j;
            const QPoint expected = sources[size_t(r) * side + size_t(j)];
            const QPoint got = (p[3] & 0x80) ? QPoint(p[0] | (p[1] << 8), p[2] | ((p[3] & 0x7f) << 8)) : QPoint(-1, -1);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("output (%1,%2): source (%3,%4), expected (%5,%6)")
                                     .arg(j)
                                     .arg(r)
                                     .arg(got.x())
                                     .arg(got.y())
                                     .arg(expected.x())
                                     .arg(expected.y())));
            written += got.x() >= 0 ? 1 : 0;
        }
    QVERIFY2(written > side * side / 4, qPrintable(QString::number(written)));
}

void tst_CanvasDewarp::painted_strip_matches_the_reference_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("translate");
    QTest::addColumn<float>("fov");
    QTest::newRow("start 0, field 45") << 0.0f << 0.0f << 45.0f;
    QTest::newRow("start 120, translated 40, field 60") << 120.0f << 40.0f << 60.0f;
    QTest::newRow("start 350: the columns pass 360") << 350.0f << 20.0f << 45.0f;
    QTest::newRow("start 230, wide field 90") << 230.0f << 10.0f << 90.0f;
}

void tst_CanvasDewarp::painted_strip_matches_the_reference()
{
    QFETCH(float, start);
    QFETCH(float, translate);
    QFETCH(float, fov);
    const QList<AccessUnit> units = MediaMaker::access_units(fisheye(1000));
    QVERIFY(!units.isEmpty());
    const QImage reference = reference_picture(units, 1000);
    QVERIFY(!reference.isNull());

    FisheyeView f(units);
    f.view->set_unwrapped(true);
    f.view->set_dewarp_start(start);
    f.view->set_dewarp_translate(translate);
    f.view->set_dewarp_zoom(fov);
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.view->is_first_frame_shown(), 15000);
    QVERIFY(f.next_pictures());
    QCOMPARE(f.view->get_dewarp_output()->width, 1000);
    const QImage shot = f.view->grab().toImage();
    QCOMPARE(shot.size(), QSize(1000, 1000));

    const ViewAngles v{f.view->get_dewarp_start(), f.view->get_dewarp_translate(), fov};
    const std::vector<QPoint> sources =
        expected_sources(v, 1000, 1000, depth_offset(v, 1000, 1000), 1000, 1000);
    int inside = 0;
    for (int r : {5, 150, 333, 500, 667, 850, 995}) {
        for (int j : {3, 120, 260, 499, 500, 640, 810, 996}) {
            const QPoint source = sources[size_t(r) * 1000 + size_t(j)];
            const std::optional<QPoint> at = source.x() < 0 ? std::nullopt : std::optional<QPoint>(source);
            const QRgb got = shot.pixel(j, r);
            if (!at) {
                // Outside the picture: the cleared output shows black.
                QVERIFY2(got == qRgb(0, 0, 0), qPrintable(QStringLiteral("(%1,%2)").arg(j).arg(r)));
                continue;
            }
            ++inside;
            QVERIFY2(matches_near(reference, *at, got, 40),
                     qPrintable(QStringLiteral("output (%1,%2) from (%3,%4): %5, reference %6")
                                    .arg(j)
                                    .arg(r)
                                    .arg(at->x())
                                    .arg(at->y())
                                    .arg(QColor(got).name(), QColor(reference.pixel(*at)).name())));
        }
    }
    QVERIFY2(inside >= 30, qPrintable(QString::number(inside)));
}

void tst_CanvasDewarp::mouse_unwraps_steers_and_goes_back()
{
    const QList<AccessUnit> units = MediaMaker::access_units(fisheye(1000));
    QVERIFY(!units.isEmpty());
    FisheyeView f(units);
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.view->is_first_frame_shown(), 15000);
    QVERIFY(!f.view->is_unwrapped());

    // A click on the round picture aims the strip at it: right of the centre
    // by 250 gives the start angle just below 360 and the translation 29.3.
    click(f.view.get(), QPointF(750, 500));
    QVERIFY(f.view->is_unwrapped());
    QCOMPARE(f.view->get_dewarp_zoom(), 70.0f);
    QVERIFY2(f.view->get_dewarp_start() > 359.9f, qPrintable(QString::number(f.view->get_dewarp_start())));
    QVERIFY2(qAbs(f.view->get_dewarp_translate() - 29.29f) < 0.01f,
             qPrintable(QString::number(f.view->get_dewarp_translate())));
    QTRY_VERIFY_WITH_TIMEOUT(lit_output_pixels(*f.view) > 50, 10000);
    QVERIFY(f.next_pictures());
    // What is painted is the dewarp output, one to one.
    const QImage shot = f.view->grab().toImage();
    for (const QPoint& p : {QPoint(100, 100), QPoint(500, 700), QPoint(900, 300)})
        QCOMPARE(shot.pixel(p), output_pixel(*f.view, p.x(), p.y()));

    // A drag turns the strip: 20 pixels to the right is 10 degrees back.
    const float start = f.view->get_dewarp_start();
    const float translate = f.view->get_dewarp_translate();
    drag(f.view.get(), QPointF(500, 500), QPointF(520, 500));
    release(f.view.get(), QPointF(520, 500));
    QVERIFY2(qAbs(f.view->get_dewarp_start() - (start - 10)) < 0.001f,
             qPrintable(QString::number(f.view->get_dewarp_start())));
    QCOMPARE(f.view->get_dewarp_translate(), translate);
    // A click in the strip: 100 right of the centre is 20 % of the half-width, 9 degrees on.
    LogCapture log;
    click(f.view.get(), QPointF(600, 500));
    QVERIFY2(qAbs(f.view->get_dewarp_start() - (start - 1)) < 0.001f,
             qPrintable(QString::number(f.view->get_dewarp_start())));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin::mouseReleaseEvent start_change 9")));
    QVERIFY(f.view->is_unwrapped());

    // The wheel narrows and widens the field, within 15 and 90.
    wheel(f.view.get(), QPointF(500, 500), 120);
    QCOMPARE(f.view->get_dewarp_zoom(), 65.0f);
    wheel(f.view.get(), QPointF(500, 500), -120);
    QCOMPARE(f.view->get_dewarp_zoom(), 70.0f);
    for (int i = 0; i < 20; ++i)
        wheel(f.view.get(), QPointF(500, 500), 120);
    QCOMPARE(f.view->get_dewarp_zoom(), 15.0f);
    for (int i = 0; i < 20; ++i)
        wheel(f.view.get(), QPointF(500, 500), -120);
    QCOMPARE(f.view->get_dewarp_zoom(), 90.0f);

    // A right release goes back to the round picture.
    press(f.view.get(), QPointF(500, 500), Qt::RightButton);
    release(f.view.get(), QPointF(500, 500), Qt::RightButton);
    QVERIFY(!f.view->is_unwrapped());
    QVERIFY(f.next_pictures());
    const QImage round = f.view->grab().toImage();
    const QImage picture = f.view->current_picture();
    for (const QPoint& p : {QPoint(5, 5), QPoint(500, 500), QPoint(250, 800)})
        QCOMPARE(round.pixel(p), picture.pixel(p));
}

void tst_CanvasDewarp::size_change_in_the_stream()
{
    // Pictures of 1000 x 1000, then 640 x 640, in a loop.
    QList<AccessUnit> units = MediaMaker::access_units(fisheye(1000, 8));
    const QList<AccessUnit> smaller = MediaMaker::access_units(fisheye(640, 8));
    QVERIFY(!units.isEmpty() && !smaller.isEmpty());
    units += smaller;
    FisheyeView f(units);
    f.view->set_unwrapped(true);
    f.view->set_dewarp_start(200);
    f.view->set_dewarp_translate(30);
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.view->is_first_frame_shown(), 15000);
    for (int round = 0; round < 2; ++round) {
        for (int side : {640, 1000}) {
            QTRY_VERIFY_WITH_TIMEOUT(f.view->get_dewarp_output() && f.view->get_dewarp_output()->width == side,
                                     15000);
            QCOMPARE(f.view->get_dewarp_output()->height, side);
            QVERIFY(f.next_pictures());
            const QImage shot = f.view->grab().toImage();
            QVERIFY(!shot.isNull());
            QTRY_VERIFY_WITH_TIMEOUT(lit_output_pixels(*f.view) > 0, 10000);
        }
    }
}

QTEST_MAIN(tst_CanvasDewarp)
#include "tst_CanvasDewarp.moc"
