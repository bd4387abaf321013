#include "player/ZeAudioPacketExtractor.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
MinuteRecipe sound_minute(int camera, QTime start)
{
    MinuteRecipe s = MinuteRecipe::at(camera, start, 25);
    s.sound_blocks_ms = {0, 1000, 2000};
    return s;
}
} // namespace

class tst_ZeAudioPacketExtractor : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/extract-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    RecordedMinute a;
    RecordedMinute b;
    int per_block = 0;

private slots:
    void initTestCase()
    {
        tree = std::make_unique<RecordingTree>(dir.path());
        a = tree->add_minute(sound_minute(1, QTime(10, 15, 0)));
        b = tree->add_minute(sound_minute(1, QTime(10, 16, 0)));
        QVERIFY(!RecordingTree::sound_block().isEmpty());
    }

    void packet_times_follow_their_block()
    {
        ZeAudioPacketExtractor x;
        QVERIFY(x.extract({a.audio}, -1, -1));
        QVERIFY(x.codec_parameters);
        QCOMPARE(x.codec_parameters->codec_id, AV_CODEC_ID_AAC);
        QCOMPARE(x.sample_rate, 16000);
        QCOMPARE(x.frame_size, 1024);
        QCOMPARE(int(x.packets.size()) % 3, 0);
        per_block = int(x.packets.size()) / 3;
        QVERIFY(per_block >= 15);
        for (int blk = 0; blk < 3; ++blk)
            for (int k = 0; k < per_block; ++k)
                QCOMPARE(x.packets.at(size_t(blk * per_block + k)).time_ms, a.block_times.at(blk) + k * 64);
        for (const auto& e : x.packets)
            QVERIFY(e.packet && e.packet->size > 0);
    }

    void period_bounds_data()
    {
        QTest::addColumn<qint64>("begin");  // from block 1 of the first file
        QTest::addColumn<qint64>("end");    // from block 2 of the first file; -1: none
        QTest::addColumn<int>("blocks_a");
        QTest::addColumn<int>("blocks_b");
        QTest::newRow("no bounds") << qint64(-1) << qint64(-1) << 3 << 3;
        QTest::newRow("999 ms before the begin is taken") << qint64(999) << qint64(-1) << 2 << 3;
        QTest::newRow("1000 ms before the begin is skipped") << qint64(1000) << qint64(-1) << 1 << 3;
        QTest::newRow("a block at the end ends its file only") << qint64(-1) << qint64(0) << 2 << 3;
        QTest::newRow("a block just before the end is taken") << qint64(-1) << qint64(1) << 3 << 3;
    }

    void period_bounds()
    {
        QFETCH(qint64, begin);
        QFETCH(qint64, end);
        QFETCH(int, blocks_a);
        QFETCH(int, blocks_b);
        if (per_block == 0)
            QSKIP("needs packet_times_follow_their_block");
        const qint64 begin_ms = begin < 0 ? -1 : a.block_times.at(1) + begin;
        // The end bound must not cut the second file: its blocks start later.
        const qint64 end_ms = end < 0 ? -1 : a.block_times.at(2) + end;
        ZeAudioPacketExtractor x;
        QVERIFY(x.extract({a.audio, b.audio}, begin_ms, end_ms < 0 ? -1 : end_ms));
        int from_a = 0;
        int from_b = 0;
        for (const auto& e : x.packets)
            (e.time_ms < b.block_times.first() ? from_a : from_b)++;
        if (end_ms >= 0) {
            // The end bound is met in the first file; the second one is past it
            // and is read (its first block is at or after the end: nothing).
            QCOMPARE(from_a, blocks_a * per_block);
            QCOMPARE(from_b, 0);
            Q_UNUSED(blocks_b);
        } else {
            QCOMPARE(from_a, blocks_a * per_block);
            QCOMPARE(from_b, blocks_b * per_block);
        }
    }

    void later_file_read_after_an_end_in_an_earlier_one()
    {
        // Files out of time order: the end ends the first file only.
        ZeAudioPacketExtractor x;
        QVERIFY(x.extract({b.audio, a.audio}, -1, b.block_times.at(1)));
        int from_a = 0;
        int from_b = 0;
        for (const auto& e : x.packets)
            (e.time_ms < b.block_times.first() ? from_a : from_b)++;
        QCOMPARE(from_b, per_block);
        QCOMPARE(from_a, 3 * per_block);
    }

    void nothing_found()
    {
        LogCapture capture;
        ZeAudioPacketExtractor x;
        const QStringList missing{dir.filePath("none1.zeaudio"), dir.filePath("none2.zeaudio")};
        QVERIFY(!x.extract(missing, -1, -1));
        QVERIFY(x.packets.empty());
        QVERIFY(!x.codec_parameters);
        QCOMPARE(capture.count(QStringLiteral("[INFO] ZeAudioPacketExtractor :: no .zeaudio :: ")), 2);
        QVERIFY(capture.contains_line(QStringLiteral("[WARN] ZeAudioPacketExtractor :: aucun paquet AAC extrait")));
        // A previous result is cleared by the next call.
        QVERIFY(x.extract({a.audio}, -1, -1));
        QVERIFY(!x.extract(missing, -1, -1));
        QVERIFY(x.packets.empty());
    }
};

QTEST_GUILESS_MAIN(tst_ZeAudioPacketExtractor)
#include "tst_ZeAudioPacketExtractor.moc"
