#include "ExportFixture.h"
#include "export/ZeStreamEncoder.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QImage>
#include <cstdio>
#include <functional>

using namespace export_fixture;

namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Encodes the pictures as frames 0, 1, 2 ... stamped every 1000 / fps ms.
bool encode_all(ZeStreamEncoder& encoder, const DecodedPictures& pictures, int count, double fps,
                FILE* data = nullptr, FILE* seek = nullptr, QDateTime* when = nullptr)
{
    for (int i = 0; i < count; ++i) {
        const AVFrame* f = pictures.at(i);
        if (!encoder.encode_frame(f, f->width, f->height, stamp(kStart + qint64(i * 1000.0 / fps)),
                                  QStringLiteral("CAM 1"), i, data, seek, when))
            return false;
    }
    return true;
}

// The first picture of a video file as RGB rows.
QImage first_picture(const QString& path, int width, int height)
{
    const QByteArray rgb = run_tool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                     QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                     QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                     QStringLiteral("-")});
    if (rgb.size() != width * height * 3)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), width, height, width * 3, QImage::Format_RGB888)
        .copy();
}

int count_pixels(const QImage& image, int row, const std::function<bool(QRgb)>& test)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        n += test(image.pixel(x, row)) ? 1 : 0;
    return n;
}

bool near_black(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40; }
bool near_white(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }
bool near_gray(QRgb c) { return qAbs(qRed(c) - 128) < 30 && qAbs(qGreen(c) - 128) < 30 && qAbs(qBlue(c) - 128) < 30; }
} // namespace

class tst_ZeStreamEncoder : public QObject
{
    Q_OBJECT
private slots:
    void containers_data();
    void containers();
    void refused_codec_names_data();
    void refused_codec_names();
    void overlay_text_data();
    void overlay_text();
    void overlay_band_data();
    void overlay_band();
    void frames_of_another_size_are_rescaled();
    void audio_parameters_give_an_audio_stream();
    void minute_files_data();
    void minute_files();
    void failed_writes_fail_the_output();

private:
    QTemporaryDir dir;
};

void tst_ZeStreamEncoder::containers_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("codec_name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("rate");  // empty: a raw stream, untimed
    QTest::newRow("libx264 mp4") << "libx264" << "a.mp4" << 25.0 << "h264" << "mp4" << "25/1";
    QTest::newRow("libx264 mp4 12.5") << "libx264" << "b.mp4" << 12.5 << "h264" << "mp4" << "25/2";
    QTest::newRow("hevc mp4") << "hevc" << "c.mp4" << 25.0 << "hevc" << "mp4" << "25/1";
    QTest::newRow("mjpeg avi") << "mjpeg" << "d.avi" << 25.0 << "mjpeg" << "avi" << "25/1";
    QTest::newRow("mpeg4 avi 12.5") << "mpeg4" << "e.avi" << 12.5 << "mpeg4" << "avi" << "25/2";
    QTest::newRow("vp9 webm") << "vp9" << "f.webm" << 25.0 << "vp9" << "webm" << "25/1";
    QTest::newRow("unknown extension: raw h264") << "libx264" << "g.export" << 25.0 << "h264" << "h264" << "";
}

void tst_ZeStreamEncoder::containers()
{
    QFETCH(QString, codec);
    QFETCH(QString, file);
    QFETCH(double, fps);
    QFETCH(QString, codec_name);
    QFETCH(QString, format);
    QFETCH(QString, rate);
    constexpr int kFrames = 30;
    const DecodedPictures pictures(recipe_of(QStringLiteral("h264"), kFrames));
    QCOMPARE(pictures.size(), kFrames);
    const QString path = dir.filePath(file);
    {
        ZeStreamEncoder encoder;
        QSignalSpy errors(&encoder, &ZeStreamEncoder::error);
        QVERIFY(encoder.init_encoder(path, codec, 2048, fps, 320, 240, false, QStringLiteral("large"),
                                     AV_PIX_FMT_YUV420P, nullptr, 10));
        QVERIFY(encode_all(encoder, pictures, kFrames, fps));
        QVERIFY(encoder.end_encoding());
        QCOMPARE(errors.count(), 0);
    }
    const QJsonObject probed = probe(path);
    const QJsonObject video = stream_of(probed, QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), codec_name);
    QVERIFY2(probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString()
                 .split(QLatin1Char(',')).contains(format),
             qPrintable(probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString()));
    QCOMPARE(video.value(QStringLiteral("width")).toInt(), 320);
    QCOMPARE(video.value(QStringLiteral("height")).toInt(), 240);
    QCOMPARE(frame_count(video), kFrames);  // every frame in comes out, the encoder's delay too
    if (rate.isEmpty())
        return;
    QCOMPARE(video.value(QStringLiteral("r_frame_rate")).toString(), rate);
    const QList<double> times = frame_times(path);
    QCOMPARE(times.size(), kFrames);
    QVERIFY2(qAbs(times.last() - times.first() - (kFrames - 1) / fps) < 0.002, qPrintable(QString::number(times.last())));
    double duration = video.value(QStringLiteral("duration")).toString().toDouble();
    if (duration <= 0.0)
        duration = probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    QVERIFY2(qAbs(duration - kFrames / fps) < 0.5 / fps, qPrintable(QString::number(duration)));
}

void tst_ZeStreamEncoder::refused_codec_names_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("h264 is not an encoder name") << "h264";
    QTest::newRow("upper case") << "LIBX264";
    QTest::newRow("empty") << "";
}

void tst_ZeStreamEncoder::refused_codec_names()
{
    QFETCH(QString, codec);
    LogCapture log;
    const QString path = dir.filePath(QStringLiteral("refused.mp4"));
    ZeStreamEncoder encoder;
    QSignalSpy errors(&encoder, &ZeStreamEncoder::error);
    QVERIFY(!encoder.init_encoder(path, codec, 2048, 25, 320, 240, false, QStringLiteral("large"), AV_PIX_FMT_YUV420P,
                                  nullptr, 10));
    QCOMPARE(errors.count(), 0);
    QVERIFY(log.contains_line(QStringLiteral("[ERROR] ZeStream Encoder :: init encoder :: Failed to set video codec ")
                              + codec));
    QVERIFY(!QFileInfo::exists(path));
}

void tst_ZeStreamEncoder::overlay_text_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("recording stamp") << "20240105101500040" << "" << "2024-01-05 10:15:00:040";
    QTest::newRow("with label") << "20240105101500040" << "CAM 1" << "CAM 1 | 2024-01-05 10:15:00:040";
    QTest::newRow("stream stamp unchanged") << "2024-01-05 10:15:00.040" << "CAM 1" << "CAM 1 | 2024-01-05 10:15:00.040";
}

void tst_ZeStreamEncoder::overlay_text()
{
    QFETCH(QString, timestamp);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QCOMPARE(ZeStreamEncoder::overlay_text(timestamp, label), text);
}

void tst_ZeStreamEncoder::overlay_band_data()
{
    QTest::addColumn<bool>("overlay");
    QTest::newRow("overlay") << true;
    QTest::newRow("none") << false;
}

void tst_ZeStreamEncoder::overlay_band()
{
    QFETCH(bool, overlay);
    MediaRecipe recipe = recipe_of(QStringLiteral("h264"), 5, 640, 360);
    recipe.source = QStringLiteral("color=c=0x808080");
    const DecodedPictures pictures(recipe);
    QCOMPARE(pictures.size(), 5);
    const QString path = dir.filePath(overlay ? QStringLiteral("overlay.mp4") : QStringLiteral("plain.mp4"));
    {
        ZeStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, QStringLiteral("libx264"), 2048, 25, 640, 360, overlay,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10));
        QCOMPARE(encoder.get_overlay_font_size(), 20);
        QVERIFY(encode_all(encoder, pictures, 5, 25));
        QVERIFY(encoder.end_encoding());
    }
    const QImage image = first_picture(path, 640, 360);
    QVERIFY(!image.isNull());
    if (qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR"))
        image.save(qEnvironmentVariable("OSTREL_SCREENSHOT_DIR") + QStringLiteral("/encoder_") + QTest::currentDataTag()
                   + QStringLiteral(".png"));
    // Below any band the picture is the source's grey.
    QCOMPARE(count_pixels(image, 200, near_gray), 640);
    if (!overlay) {
        QCOMPARE(count_pixels(image, 1, near_gray), 640);
        return;
    }
    // A black band across the top, with white text in it and nowhere else.
    int band = 0;
    while (band < 100 && count_pixels(image, band, near_gray) < 600)
        ++band;
    QVERIFY2(band >= 15 && band < 100, qPrintable(QString::number(band)));
    int white = 0;
    for (int y = 0; y < band; ++y) {
        QVERIFY2(count_pixels(image, y, near_black) > 320, qPrintable(QString::number(y)));
        white += count_pixels(image, y, near_white);
    }
    QVERIFY2(white > 100, qPrintable(QString::number(white)));
    QCOMPARE(count_pixels(image, band + 4, near_gray), 640);
    QCOMPARE(count_pixels(image, 0, near_black), 640);  // the text keeps to its line
}

void tst_ZeStreamEncoder::frames_of_another_size_are_rescaled()
{
    const DecodedPictures large(recipe_of(QStringLiteral("h264"), 10));
    const DecodedPictures small(recipe_of(QStringLiteral("mjpeg"), 10, 160, 120));  // yuvj420p as well
    QCOMPARE(small.at(0)->format, int(AV_PIX_FMT_YUVJ420P));
    const QString path = dir.filePath(QStringLiteral("sizes.mp4"));
    {
        ZeStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, QStringLiteral("libx264"), 2048, 25, 320, 240, true,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10));
        for (int i = 0; i < 30; ++i) {
            const AVFrame* f = (i / 10) % 2 == 0 ? large.at(i) : small.at(i);
            QVERIFY(encoder.encode_frame(f, f->width, f->height, stamp(kStart + i * 40), QString(), i));
        }
        QVERIFY(encoder.end_encoding());
    }
    const QJsonObject video = stream_of(probe(path), QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("width")).toInt(), 320);
    QCOMPARE(video.value(QStringLiteral("height")).toInt(), 240);
    QCOMPARE(frame_count(video), 30);
}

void tst_ZeStreamEncoder::audio_parameters_give_an_audio_stream()
{
    const QString aac = dir.filePath(QStringLiteral("sound.m4a"));
    QVERIFY(MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=440:sample_rate=16000:duration=2"),
                                    QStringLiteral("-c:a"), QStringLiteral("aac"), aac}));
    AVFormatContext* raw_in = nullptr;
    QCOMPARE(avformat_open_input(&raw_in, aac.toUtf8().constData(), nullptr, nullptr), 0);
    AVFormatContextPtr in(raw_in);
    QVERIFY(avformat_find_stream_info(in.get(), nullptr) >= 0);
    const AVStream* sound = in->streams[0];

    constexpr int kFrames = 50;
    const DecodedPictures pictures(recipe_of(QStringLiteral("h264"), kFrames));
    const QString path = dir.filePath(QStringLiteral("with_sound.mp4"));
    int packets = 0;
    {
        ZeStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, QStringLiteral("libx264"), 2048, 25, 320, 240, false,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P, sound->codecpar, 16));
        AVPacketPtr packet(av_packet_alloc());
        qint64 next_sound_ms = 0;
        for (int i = 0; i < kFrames; ++i) {
            const AVFrame* f = pictures.at(i);
            QVERIFY(encoder.encode_frame(f, 320, 240, stamp(kStart + i * 40), QString(), i));
            // Sound up to the picture's time, as the local export interleaves it.
            while (next_sound_ms <= i * 40 && av_read_frame(in.get(), packet.get()) >= 0) {
                next_sound_ms = av_rescale_q(packet->pts, sound->time_base, AVRational{1, 1000});
                QVERIFY(encoder.write_audio_packet(packet.get(), next_sound_ms));
                av_packet_unref(packet.get());
                ++packets;
            }
        }
        QVERIFY(encoder.end_encoding());
    }
    QVERIFY(packets > 20);
    const QJsonObject probed = probe(path);
    QCOMPARE(streams(probed).size(), 2);
    const QJsonObject audio = stream_of(probed, QStringLiteral("audio"));
    QCOMPARE(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    QCOMPARE(audio.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
    QCOMPARE(frame_count(stream_of(probed, QStringLiteral("video"))), kFrames);
    const QList<double> times = frame_times(path);
    QCOMPARE(times.size(), kFrames);
    QVERIFY2(qAbs(times.last() - times.first() - 1.96) < 0.002, qPrintable(QString::number(times.last())));
}

void tst_ZeStreamEncoder::minute_files_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("content_type");
    QTest::addColumn<QString>("reader");  // ffprobe's demuxer for the data file
    QTest::newRow("h264 at 25") << "libx264" << 25.0 << "frame/h264" << "h264";
    QTest::newRow("mjpeg at 12.5") << "mjpeg" << 12.5 << "frame/jpeg" << "mjpeg";
    // Steps of 33 or 34 ms: whole-millisecond steps would fall behind.
    QTest::newRow("h264 at 29.97") << "libx264" << 30000.0 / 1001 << "frame/h264" << "h264";
}

void tst_ZeStreamEncoder::minute_files()
{
    QFETCH(QString, codec);
    QFETCH(double, fps);
    QFETCH(QString, content_type);
    QFETCH(QString, reader);
    constexpr int kFrames = 30;
    const DecodedPictures pictures(recipe_of(QStringLiteral("h264"), kFrames));
    const QString base = dir.filePath(QStringLiteral("1_20240105_101500_") + codec);
    const QString data_path = base + QStringLiteral(".zevideo");
    const QString seek_path = base + QStringLiteral(".zeseek");
    const QDateTime minute = QDateTime::fromMSecsSinceEpoch(kStart, QTimeZone::utc());
    QDateTime when = minute;
    {
        FilePtr data(std::fopen(QFile::encodeName(data_path).constData(), "wb+"));
        FilePtr seek(std::fopen(QFile::encodeName(seek_path).constData(), "wb+"));
        QVERIFY(data && seek);
        ZeStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(base + QStringLiteral(".container"), codec, 2048, fps, 320, 240, false,
                                     QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10));
        encoder.set_frame_datetime(minute);
        QVERIFY(encode_all(encoder, pictures, kFrames, fps, data.get(), seek.get(), &when));
        QVERIFY(encoder.end_encoding(data.get(), seek.get(), &when));
    }
    QFile seek_file(seek_path);
    QVERIFY(seek_file.open(QIODevice::ReadOnly));
    const QByteArray seek_text = seek_file.readAll();
    QVERIFY(seek_text.endsWith('\n'));
    QVERIFY(!seek_text.contains('\r'));
    const QList<QByteArray> lines = seek_text.left(seek_text.size() - 1).split('\n');
    QCOMPARE(lines.size(), kFrames);  // one line per packet, the last ones drained at the end
    qint64 total = 0;
    QDateTime first;
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(':');
        QCOMPARE(fields.size(), 6);
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(fields[0]), QStringLiteral("yyyyMMddHHmmsszzz"));
        QVERIFY2(t.isValid() && fields[0].size() == 17, lines[i].constData());
        QCOMPARE(fields[1], QByteArray("video1"));
        QCOMPARE(QString::fromLatin1(fields[2]), content_type);
        QCOMPARE(fields[3], QByteArray("320x240"));
        QVERIFY(fields[4] == "1" || fields[4] == "0");
        if (i == 0) {
            QCOMPARE(fields[4], QByteArray("1"));
            first = t;
        }
        // Each packet at its own frame's time, to the millisecond.
        QCOMPARE(first.msecsTo(t), std::llround(i * 1000.0 / fps));
        total += fields[5].toLongLong();
    }
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(lines[0].left(17)), QStringLiteral("yyyyMMddHHmmsszzz"))
                 .toString(QStringLiteral("HHmmsszzz")),
             QStringLiteral("101500000"));
    QCOMPARE(total, QFileInfo(data_path).size());  // lengths add up to the data file
    // The data file is the bare stream, packets back to back.
    int code = -1;
    const QByteArray count = run_tool(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), reader,
                                       QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                                       QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), data_path},
                                      &code);
    QCOMPARE(code, 0);
    QCOMPARE(count.trimmed().toInt(), kFrames);
}

void tst_ZeStreamEncoder::failed_writes_fail_the_output()
{
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("no /dev/full here");
    const DecodedPictures pictures(recipe_of(QStringLiteral("h264"), 30));
    ZeStreamEncoder encoder;
    // No container for the name "full": the codec's raw stream, into a device that takes nothing.
    QVERIFY(encoder.init_encoder(QStringLiteral("/dev/full"), QStringLiteral("mjpeg"), 2048, 25, 320, 240, false,
                                 QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10));
    bool refused = false;
    for (int i = 0; i < 300 && !refused; ++i) {
        const AVFrame* f = pictures.at(i);
        refused = !encoder.encode_frame(f, 320, 240, stamp(kStart + i * 40), QString(), i);
    }
    QVERIFY(refused);
    QVERIFY(encoder.has_write_error());
    QVERIFY(!encoder.end_encoding());
}

QTEST_MAIN(tst_ZeStreamEncoder)
#include "tst_ZeStreamEncoder.moc"
