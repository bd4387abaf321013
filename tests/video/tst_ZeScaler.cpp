#include "support/LogCapture.h"
#include "video/FFmpegHandles.h"
#include "video/ZeScaler.h"

#include <QTest>
#include <cstring>

namespace {
AVFramePtr yuv_frame(int w, int h, int format, uint8_t y, uint8_t u, uint8_t v,
                     AVColorRange range = AVCOL_RANGE_UNSPECIFIED, AVColorSpace space = AVCOL_SPC_UNSPECIFIED)
{
    AVFramePtr f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    f->color_range = range;
    f->colorspace = space;
    if (av_frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    std::memset(f->data[0], y, size_t(f->linesize[0]) * size_t(h));
    const int ch = (h + 1) / 2;
    std::memset(f->data[1], u, size_t(f->linesize[1]) * size_t(ch));
    std::memset(f->data[2], v, size_t(f->linesize[2]) * size_t(ch));
    return f;
}

struct Bgra {
    int b, g, r, a;
};

Bgra pixel(const AVFrame* f, int x, int y)
{
    const uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
    return {p[0], p[1], p[2], p[3]};
}
} // namespace

class tst_ZeScaler : public QObject
{
    Q_OBJECT
private slots:
    void outputSize_data();
    void outputSize();
    void invalidSourceIsRefused();
    void colourRange_data();
    void colourRange();
    void colourMatrix_data();
    void colourMatrix();
    void contextKeptForSameSourceRebuiltForNewOne();
    void heldPictureSurvivesNextScale();
};

void tst_ZeScaler::outputSize_data()
{
    QTest::addColumn<int>("src_w");
    QTest::addColumn<int>("src_h");
    QTest::addColumn<int>("req_w");
    QTest::addColumn<int>("req_h");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("out_w");
    QTest::addColumn<int>("out_h");
    QTest::newRow("square box, wide source") << 1920 << 1080 << 1000 << 1000 << true << 1000 << 562;
    QTest::newRow("854x480 box") << 1920 << 1080 << 854 << 480 << true << 853 << 480;
    QTest::newRow("never enlarged") << 640 << 480 << 1280 << 1024 << true << 640 << 480;
    QTest::newRow("tall box, wide source") << 1280 << 720 << 300 << 900 << true << 300 << 168;
    QTest::newRow("no aspect: exact size") << 1920 << 1080 << 800 << 800 << false << 800 << 800;
    QTest::newRow("no aspect: enlarges") << 320 << 240 << 640 << 480 << false << 640 << 480;
    QTest::newRow("0x0 is the source size") << 1280 << 720 << 0 << 0 << false << 1280 << 720;
    QTest::newRow("0x0 with aspect") << 1280 << 720 << 0 << 0 << true << 1280 << 720;
    QTest::newRow("one side given") << 1280 << 720 << 640 << 0 << false << 640 << 720;
}

void tst_ZeScaler::outputSize()
{
    QFETCH(int, src_w);
    QFETCH(int, src_h);
    QFETCH(int, req_w);
    QFETCH(int, req_h);
    QFETCH(bool, keep);
    QFETCH(int, out_w);
    QFETCH(int, out_h);
    ZeScaler scaler;
    scaler.setup_scaler(src_w, src_h, req_w, req_h, keep, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    QVERIFY(scaler.is_ready());
    AVFramePtr src = yuv_frame(src_w, src_h, AV_PIX_FMT_YUV420P, 128, 128, 128);
    AVFrame* out = scaler.scale_frame(src.get());
    QVERIFY(out);
    QCOMPARE(out->width, out_w);
    QCOMPARE(out->height, out_h);
    QCOMPARE(out->format, int(AV_PIX_FMT_BGRA));
    QVERIFY(out->linesize[0] >= out_w * 4);
}

void tst_ZeScaler::invalidSourceIsRefused()
{
    LogCapture log;
    ZeScaler scaler;
    scaler.set_name(QStringLiteral("cam7"));
    scaler.setup_scaler(0, 0, 640, 480, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    QVERIFY(!scaler.is_ready());
    QVERIFY(log.any_contains(QStringLiteral("[WARN] ZeScaler [cam7] :: setup_scaler invalid src size")));
    AVFramePtr src = yuv_frame(64, 64, AV_PIX_FMT_YUV420P, 16, 128, 128);
    QVERIFY(!scaler.scale_frame(src.get()));
    QVERIFY(!scaler.scale_frame(nullptr));
}

void tst_ZeScaler::colourRange_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("luma");
    QTest::addColumn<int>("grey");
    // Limited range: (Y - 16) * 255 / 219; full range: Y itself.
    QTest::newRow("yuv420p unspecified is limited, dark") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << 32 << 19;
    QTest::newRow("yuv420p unspecified is limited, white") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << 235 << 255;
    QTest::newRow("yuv420p tagged MPEG") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_MPEG) << 32 << 19;
    QTest::newRow("yuv420p tagged JPEG is full") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << 32 << 32;
    QTest::newRow("yuv420p tagged JPEG, light") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << 235 << 235;
    QTest::newRow("yuvj420p unspecified is full") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_UNSPECIFIED) << 32 << 32;
    QTest::newRow("yuvj420p tagged JPEG") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_JPEG) << 200 << 200;
    QTest::newRow("yuvj420p tagged MPEG is limited") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_MPEG) << 32 << 19;
    QTest::newRow("yuvj422p unspecified is full") << int(AV_PIX_FMT_YUVJ422P) << int(AVCOL_RANGE_UNSPECIFIED) << 64 << 64;
}

void tst_ZeScaler::colourRange()
{
    QFETCH(int, format);
    QFETCH(int, range);
    QFETCH(int, luma);
    QFETCH(int, grey);
    ZeScaler scaler;
    scaler.setup_scaler(64, 48, 0, 0, true, format, AV_PIX_FMT_BGRA);
    AVFramePtr src = yuv_frame(64, 48, format, uint8_t(luma), 128, 128, AVColorRange(range));
    AVFrame* out = scaler.scale_frame(src.get());
    QVERIFY(out);
    const Bgra p = pixel(out, 10, 10);
    QVERIFY2(std::abs(p.g - grey) <= 2, qPrintable(QStringLiteral("got %1, want %2").arg(p.g).arg(grey)));
    QVERIFY(std::abs(p.r - p.g) <= 1 && std::abs(p.b - p.g) <= 1);
    QCOMPARE(p.a, 255);
}

void tst_ZeScaler::colourMatrix_data()
{
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    // Y 100, U 128, V 180, limited range.
    QTest::newRow("unspecified is BT.601") << int(AVCOL_SPC_UNSPECIFIED) << 181 << 56;
    QTest::newRow("BT.470BG is BT.601") << int(AVCOL_SPC_BT470BG) << 181 << 56;
    QTest::newRow("BT.709") << int(AVCOL_SPC_BT709) << 191 << 70;
}

void tst_ZeScaler::colourMatrix()
{
    QFETCH(int, space);
    QFETCH(int, red);
    QFETCH(int, green);
    ZeScaler scaler;
    scaler.setup_scaler(64, 48, 0, 0, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    AVFramePtr src = yuv_frame(64, 48, AV_PIX_FMT_YUV420P, 100, 128, 180, AVCOL_RANGE_MPEG, AVColorSpace(space));
    AVFrame* out = scaler.scale_frame(src.get());
    QVERIFY(out);
    const Bgra p = pixel(out, 20, 20);
    QVERIFY2(std::abs(p.r - red) <= 3 && std::abs(p.g - green) <= 3,
             qPrintable(QStringLiteral("got r=%1 g=%2").arg(p.r).arg(p.g)));
}

void tst_ZeScaler::contextKeptForSameSourceRebuiltForNewOne()
{
    LogCapture log;
    ZeScaler scaler;
    scaler.set_name(QStringLiteral("s"));
    scaler.setup_scaler(1280, 720, 320, 180, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    AVFramePtr a = yuv_frame(1280, 720, AV_PIX_FMT_YUV420P, 90, 128, 128);
    AVFrame* first = scaler.scale_frame(a.get());
    QVERIFY(first);
    uint8_t* first_plane = first->data[0];
    QVERIFY(scaler.scale_frame(a.get()));
    QCOMPARE(scaler.scale_frame(a.get())->data[0], first_plane);
    QCOMPARE(log.count(QStringLiteral("setup OK")), 1);

    // Another source size: rebuilt, with the requested box kept.
    AVFramePtr b = yuv_frame(640, 480, AV_PIX_FMT_YUV420P, 90, 128, 128);
    AVFrame* second = scaler.scale_frame(b.get());
    QVERIFY(second);
    QCOMPARE(second->width, 240);
    QCOMPARE(second->height, 180);
    QCOMPARE(scaler.src_width(), 640);
    QCOMPARE(scaler.src_height(), 480);
    QCOMPARE(log.count(QStringLiteral("setup OK")), 2);

    // Another source format: rebuilt too.
    AVFramePtr c = yuv_frame(640, 480, AV_PIX_FMT_YUVJ420P, 90, 128, 128);
    QVERIFY(scaler.scale_frame(c.get()));
    QCOMPARE(log.count(QStringLiteral("setup OK")), 3);
}

void tst_ZeScaler::heldPictureSurvivesNextScale()
{
    ZeScaler scaler;
    scaler.setup_scaler(64, 48, 0, 0, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    AVFramePtr white = yuv_frame(64, 48, AV_PIX_FMT_YUV420P, 235, 128, 128);
    AVFramePtr black = yuv_frame(64, 48, AV_PIX_FMT_YUV420P, 16, 128, 128);
    AVFrame* out = scaler.scale_frame(white.get());
    QVERIFY(out);
    AVBufferRef* held = av_buffer_ref(out->buf[0]);
    uint8_t* held_pixels = out->data[0];
    AVFrame* next = scaler.scale_frame(black.get());
    QVERIFY(next);
    QVERIFY(next->data[0] != held_pixels);
    QCOMPARE(int(held_pixels[1]), 255);
    QCOMPARE(int(next->data[0][1]), 0);
    av_buffer_unref(&held);
    // Once released, the scaler writes in place again.
    uint8_t* plane = next->data[0];
    QCOMPARE(scaler.scale_frame(white.get())->data[0], plane);
}

QTEST_MAIN(tst_ZeScaler)
#include "tst_ZeScaler.moc"
