#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "video/FFmpegHandles.h"
#include "video/VideoDecoder.h"

#include <QTemporaryDir>
#include <QTest>
#include <cstring>

Q_DECLARE_METATYPE(MediaRecipe)

namespace {
// The leading LF the stream reader puts before every part body.
QByteArray as_part(const AccessUnit& unit)
{
    return QByteArray(1, '\n') + unit.bytes;
}

AVFrame* decode(VideoDecoder& d, const QByteArray& bytes, bool scale)
{
    return d.decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), scale);
}

double mean_abs_diff_bgr(const AVFrame* f, const QByteArray& reference)
{
    double total = 0;
    for (int y = 0; y < f->height; ++y) {
        const uint8_t* row = f->data[0] + y * f->linesize[0];
        const auto* ref = reinterpret_cast<const uint8_t*>(reference.constData()) + y * f->width * 4;
        for (int x = 0; x < f->width * 4; ++x)
            if (x % 4 != 3)
                total += std::abs(int(row[x]) - int(ref[x]));
    }
    return total / (double(f->width) * f->height * 3);
}

int centre_grey(const AVFrame* f)
{
    const uint8_t* p = f->data[0] + (f->height / 2) * f->linesize[0] + (f->width / 2) * 4;
    return (p[0] + p[1] + p[2]) / 3;
}
} // namespace

class tst_VideoDecoder : public QObject
{
    Q_OBJECT
private slots:
    void codecNames_data();
    void codecNames();
    void everyCodecDecodesToBgra_data();
    void everyCodecDecodesToBgra();
    void picturesMatchTheSource_data();
    void picturesMatchTheSource();
    void sourceRangeIsHonoured_data();
    void sourceRangeIsHonoured();
    void sizeChangeSetsTheScalerUpAgain();
    void outputSizeChangeOnlyWhenDifferent();
    void viewSizeFollowsTheViewsRule_data();
    void viewSizeFollowsTheViewsRule();
    void refusesWithoutContextOrBytes();
    void destructionDrainsPendingPictures();
};

void tst_VideoDecoder::codecNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    for (const char* n : {"libx264", "h264", "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg", "mjpeg"})
        QTest::newRow(n) << QString::fromLatin1(n) << true;
    for (const char* n : {"H264", "frame/h264", "", "vp9", "image/jpeg", "MJPEG"})
        QTest::newRow(*n ? n : "empty") << QString::fromLatin1(n) << false;
}

void tst_VideoDecoder::codecNames()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);
    LogCapture log;
    VideoDecoder d;
    QCOMPARE(d.open_decoder(name.toStdString()), opens);
    QCOMPARE(d.get_codec_name(), name.toStdString());
    QCOMPARE(d.is_open(), opens);
    QCOMPARE(log.any_contains(QStringLiteral("[ERROR] Video Decoder :: Codec decode NULL")), !opens);
    if (!opens)
        QCOMPARE(d.get_pix_fmt(), -1);
}

void tst_VideoDecoder::everyCodecDecodesToBgra_data()
{
    QTest::addColumn<MediaRecipe>("recipe");
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<int>("req_w");
    QTest::addColumn<int>("req_h");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("out_w");
    QTest::addColumn<int>("out_h");
    auto recipe = [](const char* codec, int w, int h) {
        MediaRecipe s;
        s.codec = QString::fromLatin1(codec);
        s.width = w;
        s.height = h;
        s.frames = 6;
        return s;
    };
    QTest::newRow("h264 640x360 in 320x320") << recipe("h264", 640, 360) << "h264" << 320 << 320 << true << 320 << 180;
    QTest::newRow("h264 1280x720 at source") << recipe("h264", 1280, 720) << "libx264" << 0 << 0 << true << 1280 << 720;
    QTest::newRow("hevc 352x288 in 176x176") << recipe("hevc", 352, 288) << "hevc" << 176 << 176 << true << 176 << 144;
    QTest::newRow("hevc 640x480 stretched") << recipe("hevc", 640, 480) << "h265" << 320 << 100 << false << 320 << 100;
    QTest::newRow("mpeg4 320x240 never enlarged") << recipe("mpeg4", 320, 240) << "mpeg4" << 640 << 480 << true << 320 << 240;
    QTest::newRow("mjpeg 640x480 in 400x400") << recipe("mjpeg", 640, 480) << "mjpeg" << 400 << 400 << true << 400 << 300;
    QTest::newRow("mjpeg 176x144 as jpeg") << recipe("mjpeg", 176, 144) << "jpeg" << 0 << 0 << false << 176 << 144;
}

void tst_VideoDecoder::everyCodecDecodesToBgra()
{
    QFETCH(MediaRecipe, recipe);
    QFETCH(QString, decoder);
    QFETCH(int, req_w);
    QFETCH(int, req_h);
    QFETCH(bool, keep);
    QFETCH(int, out_w);
    QFETCH(int, out_h);
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    QCOMPARE(units.size(), recipe.frames);
    QVERIFY(units.first().keyframe);
    VideoDecoder d;
    d.set_output_size(req_w, req_h, keep);
    QVERIFY(d.open_decoder(decoder.toStdString()));
    int pictures = 0;
    for (const AccessUnit& u : units) {
        AVFrame* out = decode(d, as_part(u), true);
        if (!out)
            continue;
        ++pictures;
        QCOMPARE(out->format, int(AV_PIX_FMT_BGRA));
        QCOMPARE(out->width, out_w);
        QCOMPARE(out->height, out_h);
        QCOMPARE(d.get_width(), recipe.width);
        QCOMPARE(d.get_height(), recipe.height);
    }
    // One packet, one picture: no delay without B-frames.
    QCOMPARE(pictures, recipe.frames);
    // The unscaled picture stays the decoder's own.
    QCOMPARE(d.get_frame()->width, recipe.width);
}

void tst_VideoDecoder::picturesMatchTheSource_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("h264") << "h264";
    QTest::newRow("hevc") << "hevc";
    QTest::newRow("mpeg4") << "mpeg4";
    QTest::newRow("mjpeg") << "mjpeg";
}

void tst_VideoDecoder::picturesMatchTheSource()
{
    QFETCH(QString, codec);
    MediaRecipe recipe;
    recipe.codec = codec;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 1;
    recipe.extra = QStringList{QStringLiteral("-q:v"), QStringLiteral("2")};
    if (codec == QLatin1String("h264") || codec == QLatin1String("hevc"))
        recipe.extra = QStringList{QStringLiteral("-crf"), QStringLiteral("12")};
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    QCOMPARE(units.size(), 1);

    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("ref.bgra"));
    QVERIFY(MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"),
                                    QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                                    QStringLiteral("-f"), QStringLiteral("rawvideo"), raw}));
    QFile f(raw);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray reference = f.readAll();
    QCOMPARE(reference.size(), 320 * 240 * 4);

    VideoDecoder d;
    QVERIFY(d.open_decoder(codec.toStdString()));
    AVFrame* out = decode(d, as_part(units.first()), true);
    QVERIFY(out);
    const double diff = mean_abs_diff_bgr(out, reference);
    QVERIFY2(diff < 6.0, qPrintable(QStringLiteral("mean difference %1").arg(diff)));
}

void tst_VideoDecoder::sourceRangeIsHonoured_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("pix_fmt");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("h264 limited") << "h264" << "yuv420p" << QStringList();
    QTest::newRow("h264 full (yuvj420p)") << "h264" << "yuvj420p" << QStringList();
    QTest::newRow("h264 yuv420p full, range in the VUI")
        << "h264" << "yuv420p"
        << QStringList{QStringLiteral("-vf"), QStringLiteral("scale=out_range=full"), QStringLiteral("-color_range"),
                       QStringLiteral("pc")};
    QTest::newRow("hevc limited") << "hevc" << "yuv420p" << QStringList();
    QTest::newRow("mjpeg full") << "mjpeg" << "yuvj420p" << QStringList();
    QTest::newRow("mpeg4 limited") << "mpeg4" << "yuv420p" << QStringList();
}

void tst_VideoDecoder::sourceRangeIsHonoured()
{
    QFETCH(QString, codec);
    QFETCH(QString, pix_fmt);
    QFETCH(QStringList, extra);
    // A dark grey tells the ranges apart: full read as limited gives about
    // 19, limited read as full about 43.
    for (int grey : {32, 224}) {
        MediaRecipe recipe;
        recipe.codec = codec;
        recipe.width = 128;
        recipe.height = 96;
        recipe.frames = 1;
        recipe.source = QStringLiteral("color=c=0x%1%1%1").arg(grey, 2, 16, QLatin1Char('0'));
        recipe.pix_fmt = pix_fmt;
        recipe.extra = extra;
        const QList<AccessUnit> units = MediaMaker::access_units(recipe);
        QCOMPARE(units.size(), 1);
        VideoDecoder d;
        QVERIFY(d.open_decoder(codec.toStdString()));
        AVFrame* out = decode(d, as_part(units.first()), true);
        QVERIFY(out);
        const int got = centre_grey(out);
        QVERIFY2(std::abs(got - grey) <= 3, qPrintable(QStringLiteral("grey %1 came out as %2").arg(grey).arg(got)));
    }
}

void tst_VideoDecoder::sizeChangeSetsTheScalerUpAgain()
{
    MediaRecipe small;
    small.width = 320;
    small.height = 240;
    small.frames = 3;
    MediaRecipe large = small;
    large.width = 640;
    large.height = 360;
    const QList<AccessUnit> a = MediaMaker::access_units(small);
    const QList<AccessUnit> b = MediaMaker::access_units(large);
    QCOMPARE(a.size(), 3);
    QCOMPARE(b.size(), 3);

    LogCapture log;
    VideoDecoder scaled;
    QVERIFY(scaled.open_decoder("h264"));
    QList<QSize> sizes;
    for (const AccessUnit& u : a + b) {
        if (AVFrame* out = decode(scaled, as_part(u), true))
            sizes.append(QSize(out->width, out->height));
    }
    QCOMPARE(sizes, (QList<QSize>{{320, 240}, {320, 240}, {320, 240}, {640, 360}, {640, 360}, {640, 360}}));
    QCOMPARE(log.count(QStringLiteral("Video Decoder :: setup_scaler :: ")), 2);
    QVERIFY(log.any_contains(QStringLiteral("[INFO]  Video Decoder :: setup_scaler :: 640x360 -> 640x360")));
    QCOMPARE(log.count(QStringLiteral("return first frame after scale")), 1);

    VideoDecoder plain;
    QVERIFY(plain.open_decoder("h264"));
    for (const AccessUnit& u : a)
        decode(plain, as_part(u), false);
    QCOMPARE(plain.get_width(), 320);
    AVFrame* out = decode(plain, as_part(b.first()), false);
    QVERIFY(out);
    QCOMPARE(out->width, 640);
    QCOMPARE(plain.get_width(), 640);
    QCOMPARE(plain.get_height(), 360);
}

void tst_VideoDecoder::outputSizeChangeOnlyWhenDifferent()
{
    MediaRecipe recipe;
    recipe.width = 640;
    recipe.height = 480;
    recipe.frames = 6;
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    LogCapture log;
    VideoDecoder d;
    QVERIFY(d.open_decoder("h264"));
    d.set_output_size(160, 160, true);
    AVFrame* out = decode(d, as_part(units[0]), true);
    QVERIFY(out);
    QCOMPARE(QSize(out->width, out->height), QSize(160, 120));
    QVERIFY(log.any_contains(QStringLiteral("640x480 -> 160x160 (aspect)")));
    d.set_output_size(160, 160, true);
    d.set_output_size(-1, 50, false);  // ignored
    decode(d, as_part(units[1]), true);
    QCOMPARE(log.count(QStringLiteral("Video Decoder :: setup_scaler :: ")), 1);
    d.set_output_size(200, 100, false);
    out = decode(d, as_part(units[2]), true);
    QCOMPARE(QSize(out->width, out->height), QSize(200, 100));
    QCOMPARE(log.count(QStringLiteral("Video Decoder :: setup_scaler :: ")), 2);
    // 0 x 0 is the source size, and the aspect rule is then off.
    d.set_output_size(0, 0, true);
    out = decode(d, as_part(units[3]), true);
    QCOMPARE(QSize(out->width, out->height), QSize(640, 480));
    const QString last_setup = log.matching(QStringLiteral("Video Decoder :: setup_scaler :: ")).last();
    QVERIFY(last_setup.endsWith(QStringLiteral("640x480 -> 640x480")));
}

void tst_VideoDecoder::viewSizeFollowsTheViewsRule_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("picture");  // of a 640x480 source
    QTest::newRow("the view's size") << QSize(320, 240) << true << 0 << QSize(320, 240);
    QTest::newRow("ratio kept inside it") << QSize(200, 200) << true << 0 << QSize(200, 150);
    QTest::newRow("stretched") << QSize(200, 200) << false << 0 << QSize(200, 200);
    // A zoomed view paints a part of the picture larger: made larger.
    QTest::newRow("zoom 2: twice the view's") << QSize(200, 200) << true << 2 << QSize(400, 300);
    QTest::newRow("zoom 4: at most the source") << QSize(200, 200) << true << 4 << QSize(640, 480);
    QTest::newRow("no view size: the source's") << QSize(0, 0) << true << 0 << QSize(640, 480);
}

// The reader's decoder makes the pictures it hands over by the rule the
// display thread's scaler follows for the same view.
void tst_VideoDecoder::viewSizeFollowsTheViewsRule()
{
    QFETCH(QSize, view);
    QFETCH(bool, keep);
    QFETCH(int, zoom);
    QFETCH(QSize, picture);
    MediaRecipe recipe;
    recipe.width = 640;
    recipe.height = 480;
    recipe.frames = 3;
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    QCOMPARE(units.size(), recipe.frames);
    VideoDecoder d;
    QVERIFY(d.open_decoder("h264"));
    AVFrame* out = decode(d, as_part(units[0]), true);
    QVERIFY(out);
    QCOMPARE(QSize(out->width, out->height), QSize(640, 480));
    // From the next picture on.
    d.set_view_size(view.width(), view.height(), keep, zoom);
    out = decode(d, as_part(units[1]), true);
    QVERIFY(out);
    QCOMPARE(QSize(out->width, out->height), picture);
    QCOMPARE(d.get_width(), 640);
    QCOMPARE(d.get_height(), 480);
}

void tst_VideoDecoder::refusesWithoutContextOrBytes()
{
    LogCapture log;
    VideoDecoder d;
    const QByteArray junk("\nnot a picture at all");
    QVERIFY(!decode(d, junk, true));
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] Video Decoder :: decode frame :: codec context is NULL")));
    QVERIFY(d.open_decoder("h264"));
    QVERIFY(!d.decode_frame(nullptr, 10, false));
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] Video Decoder :: decode frame :: buffer image is NULL")));
    QVERIFY(!decode(d, junk, false));
    QVERIFY(!decode(d, junk, true));
    // A refused open leaves it closed.
    QVERIFY(!d.open_decoder("nope"));
    QVERIFY(!decode(d, junk, false));
}

void tst_VideoDecoder::destructionDrainsPendingPictures()
{
    MediaRecipe recipe;
    recipe.width = 160;
    recipe.height = 120;
    recipe.frames = 12;
    recipe.extra = QStringList{QStringLiteral("-bf"), QStringLiteral("3")};  // reordering keeps pictures back
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    QCOMPARE(units.size(), 12);
    LogCapture log;
    int pictures = 0;
    {
        VideoDecoder d;
        d.set_id("cam-b");
        QVERIFY(d.open_decoder("h264"));
        for (const AccessUnit& u : units)
            if (decode(d, as_part(u), false))
                ++pictures;
    }
    QVERIFY(pictures < 12);
    QCOMPARE(log.count(QStringLiteral("[INFO] Video Decoder [cam-b] :: destruction :: drained ")
                       + QString::number(12 - pictures) + QStringLiteral(" pending frames before free_context")),
             1);
}

QTEST_MAIN(tst_VideoDecoder)
#include "tst_VideoDecoder.moc"
