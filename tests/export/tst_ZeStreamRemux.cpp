#include "ExportFixture.h"
#include "export/ZeStreamRemux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace export_fixture;

namespace {
constexpr int kFrames = 30;

// A raw H.264 stream as the export keeps it: access units back to back, no times.
QString make_raw_h264(const QString& path)
{
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"),
                                 QString::number(kFrames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-bf"),
                                 QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("h264"), path}))
        return QString();
    return path;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

class tst_ZeStreamRemux : public QObject
{
    Q_OBJECT
private slots:
    void packets_are_timed_from_the_rate_data();
    void packets_are_timed_from_the_rate();
    void data_streams_are_dropped();
    void a_name_with_blanks_is_written_as_named();
    void failures_data();
    void failures();

private:
    QTemporaryDir dir;
};

void tst_ZeStreamRemux::packets_are_timed_from_the_rate_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("rate");
    QTest::newRow("25") << 25.0 << 0.040 << "25/1";
    QTest::newRow("12.5") << 12.5 << 0.080 << "25/2";
    QTest::newRow("unknown rate") << 0.0 << 0.040 << "25/1";
}

void tst_ZeStreamRemux::packets_are_timed_from_the_rate()
{
    QFETCH(double, fps);
    QFETCH(double, step);
    QFETCH(QString, rate);
    const QString input = make_raw_h264(dir.filePath(QStringLiteral("in_%1.raw").arg(QTest::currentDataTag())));
    QVERIFY(!input.isEmpty());
    const QString destination = dir.filePath(QStringLiteral("out_%1.mp4").arg(fps));
    ZeStreamRemux remux;
    QCOMPARE(remux.remux(input, dir.filePath(QStringLiteral("tmp.mp4")), destination, fps), 0);
    QVERIFY(!QFileInfo::exists(input));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tmp.mp4"))));

    const QJsonObject probed = probe(destination);
    QCOMPARE(streams(probed).size(), 1);
    const QJsonObject video = stream_of(probed, QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    QCOMPARE(frame_count(video), kFrames);
    QCOMPARE(video.value(QStringLiteral("r_frame_rate")).toString(), rate);
    const QList<double> times = frame_times(destination);
    QCOMPARE(times.size(), kFrames);
    for (int i = 0; i < times.size(); ++i)
        QVERIFY2(qAbs(times[i] - times[0] - i * step) < 0.001, qPrintable(QString::number(times[i])));
}

void tst_ZeStreamRemux::data_streams_are_dropped()
{
    // A QuickTime file with a time-code track beside its video.
    const QString input = dir.filePath(QStringLiteral("with_timecode.mov"));
    QVERIFY(MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"),
                                    QString::number(kFrames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                    QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-bf"),
                                    QStringLiteral("0"), QStringLiteral("-timecode"), QStringLiteral("10:15:00:00"),
                                    input}));
    const QJsonObject source = probe(input);
    QCOMPARE(streams(source).size(), 2);
    QVERIFY(!stream_of(source, QStringLiteral("data")).isEmpty());

    const QString destination = dir.filePath(QStringLiteral("video_only.mp4"));
    ZeStreamRemux remux;
    QCOMPARE(remux.remux(input, dir.filePath(QStringLiteral("tmp_data.mp4")), destination, 25.0), 0);
    const QJsonObject probed = probe(destination);
    QCOMPARE(streams(probed).size(), 1);
    QCOMPARE(frame_count(stream_of(probed, QStringLiteral("video"))), kFrames);
}

void tst_ZeStreamRemux::a_name_with_blanks_is_written_as_named()
{
    const QString folder = dir.filePath(QStringLiteral("my exports"));
    QVERIFY(QDir().mkpath(folder));
    const QString asked = folder + QStringLiteral("/cam 1 du jour.mp4");
    const QString other = folder + QStringLiteral("/cam_1_du_jour.mp4");
    QVERIFY(write_file(asked, "an older export"));  // replaced: the user was asked about this one
    QVERIFY(write_file(other, "a file of the user"));

    const QString input = make_raw_h264(dir.filePath(QStringLiteral("blank.raw")));
    ZeStreamRemux remux;
    QCOMPARE(remux.remux(input, dir.filePath(QStringLiteral("tmp_blank.mp4")), asked, 25.0), 0);
    QCOMPARE(frame_count(stream_of(probe(asked), QStringLiteral("video"))), kFrames);
    QFile kept(other);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("a file of the user"));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
}

void tst_ZeStreamRemux::failures_data()
{
    QTest::addColumn<bool>("input_exists");
    QTest::addColumn<QString>("temporary");
    QTest::addColumn<int>("code");
    QTest::newRow("no input") << false << "tmp_a.mp4" << -15;
    QTest::newRow("no container for the name") << true << "tmp_b.nothing" << -17;
    QTest::newRow("output not openable") << true << "missing/tmp_c.mp4" << -20;
}

void tst_ZeStreamRemux::failures()
{
    QFETCH(bool, input_exists);
    QFETCH(QString, temporary);
    QFETCH(int, code);
    const QString input = dir.filePath(QStringLiteral("fail_%1.raw").arg(QTest::currentDataTag()));
    if (input_exists)
        QVERIFY(!make_raw_h264(input).isEmpty());
    const QString destination = dir.filePath(QStringLiteral("fail.mp4"));
    ZeStreamRemux remux;
    QCOMPARE(remux.remux(input, dir.filePath(temporary), destination, 25.0), code);
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(QFileInfo::exists(input), input_exists);  // kept for another try
}

QTEST_MAIN(tst_ZeStreamRemux)
#include "tst_ZeStreamRemux.moc"
