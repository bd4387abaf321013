#include "app/Http_singleton.h"
#include "player/ZeAudioVideoFileReader.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

namespace {
MinuteRecipe minute(int camera, QTime start, int frames, QStringList streams = {QStringLiteral("1")})
{
    MinuteRecipe s = MinuteRecipe::at(camera, start, frames);
    s.streams = streams;
    s.sound = false;
    return s;
}
} // namespace

class tst_ZeAudioVideoFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/reader-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    QHash<QString, RecordedMinute> m;

    QFileInfoList files_of(const QStringList& keys)
    {
        QFileInfoList list;
        for (const QString& k : keys)
            list.append(QFileInfo(m.value(k).video));
        return list;
    }

private slots:
    void initTestCase()
    {
        tree = std::make_unique<RecordingTree>(dir.path());
        m.insert("plain", tree->add_minute(minute(1, QTime(10, 15, 0), 100)));
        m.insert("plain2", tree->add_minute(minute(1, QTime(10, 16, 0), 100)));
        m.insert("plain3", tree->add_minute(minute(1, QTime(10, 17, 0), 100)));
        m.insert("multi", tree->add_minute(minute(2, QTime(10, 15, 0), 50, {"1", "11", "2"})));
        m.insert("only2", tree->add_minute(minute(3, QTime(10, 15, 0), 50, {"2"})));
        m.insert("period_end", tree->add_minute(minute(4, QTime(10, 29, 58), 100)));
        m.insert("period_begin", tree->add_minute(minute(5, QTime(10, 14, 59), 50)));
        MinuteRecipe missing = minute(6, QTime(10, 15, 0), 50);
        missing.index = MinuteRecipe::Index::Missing;
        m.insert("missing", tree->add_minute(missing));
        MinuteRecipe empty = minute(7, QTime(10, 15, 0), 50);
        empty.index = MinuteRecipe::Index::Empty;
        m.insert("empty", tree->add_minute(empty));
        MinuteRecipe malformed = minute(8, QTime(10, 15, 0), 50);
        malformed.malformed_line = 30;
        m.insert("malformed", tree->add_minute(malformed));
        for (const RecordedMinute& r : std::as_const(m))
            QVERIFY2(r.frames() > 0, "ffmpeg made no pictures");
    }

    void read_seek_file_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("init");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("stream_after");
        QTest::addColumn<QString>("framesize");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("not_logged");

        const QString none;
        QTest::newRow("one file") << QStringList{"plain"} << "1" << none << none << false << 100 << "1" << "320x240" << none << none;
        QTest::newRow("listed twice, read once") << QStringList{"plain", "plain"} << "1" << none << none << false << 100 << "1"
                                                 << "320x240" << none << none;
        QTest::newRow("stream 1 among 1, 11 and 2") << QStringList{"multi"} << "1" << none << none << false << 50 << "1"
                                                    << "320x240" << none << "ID STREAM NOT FOUND";
        QTest::newRow("stream 11 among 1, 11 and 2") << QStringList{"multi"} << "11" << none << none << false << 50 << "11"
                                                     << "288x216" << none << none;
        QTest::newRow("stream 2 among 1, 11 and 2") << QStringList{"multi"} << "2" << none << none << false << 50 << "2"
                                                    << "256x192" << none << none;
        QTest::newRow("only stream 2: switched") << QStringList{"only2"} << "1" << none << none << false << 50 << "2"
                                                 << "320x240"
                                                 << "[INFO] ZeAudioVideo file reader :: Read Seek File :: ID STREAM NOT FOUND set it to 2"
                                                 << none;
        // 10:29:58.000 .. 10:29:59.960 inside, 10:30:00.000 closes the period.
        QTest::newRow("period end keeps its closing frame") << QStringList{"period_end"} << "1" << "101500" << "103000" << false
                                                            << 51 << "1" << "320x240" << none << none;
        // 10:14:59.000 .. 10:14:59.960 before the period.
        QTest::newRow("period begin") << QStringList{"period_begin"} << "1" << "101500" << "103000" << false << 25 << "1"
                                      << "320x240" << none << none;
        QTest::newRow("missing index: the next file is read")
            << QStringList{"missing", "plain"} << "1" << none << none << false << 100 << "1" << "320x240"
            << "[INFO] ZeAudioVideo file reader :: Read Seek File :: Error Opening Seek File " << none;
        QTest::newRow("empty index") << QStringList{"empty"} << "1" << none << none << false << 0 << "1" << none << none << none;
        QTest::newRow("malformed line ends the index")
            << QStringList{"malformed"} << "1" << none << none << false << 30 << "1" << "320x240"
            << "Read Seek File :: malformed line 31" << none;
        QTest::newRow("init stops at the first file with frames")
            << QStringList{"plain", "plain2", "plain3"} << "1" << "101600" << "101700" << true << 100 << "1" << "320x240"
            << "Read Seek File :: used for init & framelist size 100" << "1_20240105_101700.zevideo";
        QTest::newRow("no file") << QStringList{} << "1" << none << none << false << 0 << "1" << none << none << none;
    }

    void read_seek_file()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, stream);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(bool, init);
        QFETCH(int, count);
        QFETCH(QString, stream_after);
        QFETCH(QString, framesize);
        QFETCH(QString, log);
        QFETCH(QString, not_logged);

        LogCapture capture;
        const QFileInfoList list = files_of(files);
        ZeAudioVideoFileReader reader(list, stream, begin, end);
        const QList<ZeFrame> frames = reader.read_seek_file(list, stream, begin, end, init);
        QCOMPARE(frames.size(), count);
        QCOMPARE(reader.get_frame_count(), count > 0 ? count : -1);
        QCOMPARE(reader.get_stream_id(), stream_after);
        if (!log.isEmpty())
            QVERIFY2(capture.any_contains(log), qPrintable(capture.lines().join('\n')));
        if (!not_logged.isEmpty())
            QVERIFY(!capture.any_contains(not_logged));
        qint64 previous_end = -1;
        for (const ZeFrame& f : frames) {
            QCOMPARE(f.get_streamid(), stream_after);
            QCOMPARE(f.get_framesize(), framesize);
            QCOMPARE(f.get_in_period(), 1);
            QVERIFY(f.is_media(QStringLiteral("video")));
            if (files.size() == 1 && files.first() != QLatin1String("multi") && previous_end >= 0)
                QCOMPARE(f.get_offset(), previous_end);  // single-stream files: back to back
            previous_end = f.get_offset() + f.get_size();
        }
        if (count > 0)
            QVERIFY(reader.get_fps() > 24.9 && reader.get_fps() < 25.1);
        // Nothing is read twice: a second call finds nothing new, except
        // a missing index, which is tried again.
        LogCapture again;
        reader.read_seek_file(list, stream, begin, end, false);
        if (files.contains(QStringLiteral("missing")))
            QVERIFY(again.any_contains(QStringLiteral("Error Opening Seek File")));
        if (!init && !files.isEmpty() && !files.contains(QStringLiteral("missing")))
            QVERIFY(!again.any_contains(QStringLiteral("Read Seek File :: file ::")));
    }

    void period_marks()
    {
        // The closing frame belongs to the period, the next one does not.
        const QFileInfoList list = files_of({"period_end"});
        ZeAudioVideoFileReader reader(list, "1", "101500", "103000");
        const QList<ZeFrame> frames = reader.read_seek_file(list, "1", "101500", "103000", false);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.at(frames.size() - 2).get_timestamp(), QStringLiteral("20240105102959960"));
        QCOMPARE(frames.last().get_timestamp(), QStringLiteral("20240105103000000"));
    }

    void raw_mode_gives_exact_bytes_and_names()
    {
        const RecordedMinute& r = m.value("plain");
        const QFileInfoList list{QFileInfo(r.video), QFileInfo(m.value("multi").video)};
        ZeAudioVideoFileReader reader(list, "1");
        reader.raw_mode = true;
        reader.set_cameras_hash({{1, QStringLiteral("Entrée nord")}});
        const QList<ZeFrame> frames = reader.read_seek_file(list, "1", QString(), QString(), false);
        QCOMPARE(frames.size(), r.frames() + 50);
        for (int i = 0; i < r.frames(); ++i) {
            QVERIFY(reader.read_frame(false, i, "1"));
            QCOMPARE(reader.get_raw_frame(), r.units.at(i).bytes);
            QCOMPARE(reader.get_frame(i).get_timestamp(), r.timestamps.at(i));
            QCOMPARE(reader.get_frame(i).get_keyframe(), r.units.at(i).keyframe ? QStringLiteral("1") : QStringLiteral("0"));
        }
        QCOMPARE(reader.get_frame(0).get_camera_name(), QStringLiteral("Entrée nord"));
        QCOMPARE(reader.get_frame(r.frames()).get_camera_name(), QStringLiteral("CAMERA 2"));
        // A frame of another stream: false, silently.
        LogCapture capture;
        QVERIFY(!reader.read_frame(false, 0, "11"));
        QVERIFY(capture.lines().isEmpty());
        QCOMPARE(reader.get_frame(-1).get_size(), 0);
        QVERIFY(reader.get_frame(int(frames.size())).get_timestamp().isEmpty());

        // Sound blocks too.
        MinuteRecipe with_sound = minute(9, QTime(10, 15, 0), 75);
        with_sound.sound = true;
        const RecordedMinute s = tree->add_minute(with_sound);
        const QFileInfoList audio{QFileInfo(s.audio)};
        ZeAudioVideoFileReader blocks(audio, "1");
        blocks.raw_mode = true;
        QCOMPARE(blocks.read_seek_file(audio, "1", QString(), QString(), false).size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(blocks.read_frame(false, i, "1"));
            QCOMPARE(blocks.get_raw_frame(), RecordingTree::sound_block());
        }
    }

    void short_reads_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("data file cut short") << "truncate";
        QTest::newRow("size past 2 GiB") << "huge";
        QTest::newRow("size 0") << "zero";
        QTest::newRow("negative size") << "negative";
    }

    void short_reads()
    {
        QFETCH(QString, how);
        MinuteRecipe s = minute(20 + QTest::currentDataTag()[0], QTime(11, 0, 0), 30);
        const RecordedMinute r = tree->add_minute(s);
        QFile index(r.seek);
        QVERIFY(index.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = index.readAll().split('\n');
        index.close();
        QList<QByteArray> last = lines.at(29).split(':');
        if (how == QLatin1String("truncate")) {
            QFile data(r.video);
            QVERIFY(data.resize(data.size() - 10));
        } else {
            last[5] = how == QLatin1String("huge") ? "2147483000" : how == QLatin1String("zero") ? "0" : "-5";
            lines[29] = last.join(':');
            QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write(lines.join('\n'));
            index.close();
        }
        const QFileInfoList list{QFileInfo(r.video)};
        ZeAudioVideoFileReader reader(list, "1");
        reader.raw_mode = true;
        QCOMPARE(reader.read_seek_file(list, "1", QString(), QString(), false).size(), 30);
        QVERIFY(reader.read_frame(false, 28, "1"));
        LogCapture capture;
        QVERIFY(!reader.read_frame(false, 29, "1"));
        QVERIFY2(capture.any_contains(QStringLiteral("short read")), qPrintable(capture.lines().join('\n')));
    }

    void decodes_every_frame_into_a_bounded_queue_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<int>("decoded");
        QTest::newRow("H.264") << "h264" << QString() << 100;
        QTest::newRow("H.265") << "hevc" << QString() << 100;
        QTest::newRow("MPEG-4, lower case") << "mpeg4" << "frame/mpeg4" << 100;
        QTest::newRow("MPEG-4, upper case") << "mpeg4" << "frame/MPEG4" << 100;
        QTest::newRow("MJPEG") << "mjpeg" << QString() << 100;
        QTest::newRow("a codec without decoder") << "h264" << "frame/av1" << 0;
    }

    void decodes_every_frame_into_a_bounded_queue()
    {
        QFETCH(QString, codec);
        QFETCH(QString, content_type);
        QFETCH(int, decoded);
        static int camera = 40;
        MinuteRecipe s = minute(++camera, QTime(12, 0, 0), 100);
        s.media.codec = codec;
        s.content_type = content_type;
        const RecordedMinute r = tree->add_minute(s);
        QCOMPARE(r.frames(), 100);

        LogCapture capture;
        QMutex mutex;
        std::deque<Frame*> queue;
        ZeAudioVideoFileReader reader({QFileInfo(r.video)}, "1", QString(), QString());
        reader.set_frame_queue(&queue);
        reader.set_queue_mutex(&mutex);
        reader.set_max_queue_size(30);
        QSignalSpy finished(&reader, &QThread::finished);
        reader.start();
        QList<int> ids;
        QStringList stamps;
        int largest = 0;
        auto drain = [&] {
            QMutexLocker lock(&mutex);
            largest = qMax(largest, int(queue.size()));
            while (!queue.empty()) {
                Frame* f = queue.front();
                queue.pop_front();
                ids.append(f->get_frame_id());
                stamps.append(QString::fromLatin1(f->get_timestamp_cstr()));
                QCOMPARE(f->get_width(), 320);
                QVERIFY(f->get_avframe() != nullptr);
                delete f;
            }
        };
        // Let the queue fill to its bound each time before emptying it.
        while (finished.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || [&] {
                QMutexLocker lock(&mutex);
                return queue.size() >= 30;
            }(), 30000);
            drain();
        }
        drain();
        QVERIFY(largest <= 30);
        QCOMPARE(ids.size(), decoded);
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(ids.at(i), i);
            QCOMPARE(stamps.at(i), r.timestamps.at(i));
        }
        if (decoded == 0)
            QVERIFY(capture.any_contains(QStringLiteral("no decoder for content type frame/av1")));
        else
            QVERIFY(largest == 30);
    }

    void missing_queue_reads_nothing()
    {
        LogCapture capture;
        ZeAudioVideoFileReader reader({QFileInfo(m.value("plain").video)}, "1", QString(), QString());
        QSignalSpy finished(&reader, &QThread::finished);
        reader.start();
        QVERIFY(finished.wait(30000));
        QVERIFY(capture.contains_line(QStringLiteral("[ERROR] ZeAudioVideo file reader :: read all frames :: buffer is null")));
    }

    void stop_ends_a_full_queue_wait()
    {
        // The shared queue form: frames left in it go with it.
        auto queue = std::make_shared<FrameQueue>();
        ZeAudioVideoFileReader reader({QFileInfo(m.value("plain").video)}, "1", QString(), QString());
        reader.set_frame_queue(queue);
        reader.set_max_queue_size(5);
        QSignalSpy finished(&reader, &QThread::finished);
        reader.start();
        QTRY_COMPARE_WITH_TIMEOUT(queue->size(), 5, 30000);
        reader.stop();
        QVERIFY(finished.wait(30000));
        QCOMPARE(queue->size(), 5);
    }
};

QTEST_GUILESS_MAIN(tst_ZeAudioVideoFileReader)
#include "tst_ZeAudioVideoFileReader.moc"
