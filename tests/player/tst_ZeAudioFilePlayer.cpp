#include "player/AudioPullDevice.h"
#include "player/ZeAudioFilePlayer.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QPair>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
MinuteRecipe sound_minute(int camera, QList<qint64> blocks)
{
    MinuteRecipe s = MinuteRecipe::at(camera, QTime(10, 15, 0), 25);
    s.sound_blocks_ms = std::move(blocks);
    return s;
}

bool silent(const QByteArray& pcm)
{
    return std::all_of(pcm.cbegin(), pcm.cend(), [](char c) { return c == 0; });
}

// The output's side of the player: pulls as the audio system would.
QByteArray pull(ZeAudioFilePlayer& player, int bytes = 1920)
{
    AudioPullDevice device(&player);
    device.open(QIODevice::ReadOnly);
    QByteArray out(bytes, '\x55');
    const qint64 n = device.readData(out.data(), out.size());
    return n == bytes ? out : QByteArray();
}

struct Running {
    std::unique_ptr<ZeAudioFilePlayer> player;
    explicit Running(const QString& path) : player(std::make_unique<ZeAudioFilePlayer>(path)) { player->start(); }
};
} // namespace

class tst_ZeAudioFilePlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/sound-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    RecordedMinute three;
    qint64 block_pcm_ms = 0;  // what one block decodes to

private slots:
    void initTestCase()
    {
        tree = std::make_unique<RecordingTree>(dir.path());
        three = tree->add_minute(sound_minute(1, {0, 1000, 2000}));
        const RecordedMinute one = tree->add_minute(sound_minute(2, {0}));
        // Decoding goes on without an output device (offscreen has none, or
        // one that is never started here).
        Running r(one.audio);
        QTRY_COMPARE_WITH_TIMEOUT(r.player->next_block_index(), 1, 20000);
        QTRY_VERIFY(r.player->buffered_ms() > 900);
        block_pcm_ms = r.player->buffered_ms();
        QCOMPARE(r.player->chunk_starts().first(), one.block_times.first());
    }

    void pull_against_the_clock_data()
    {
        QTest::addColumn<qint64>("clock");  // from the first block; 0: unset
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("chunks_left");
        QTest::newRow("clock not set: silence") << qint64(0) << false << false << true;
        QTest::newRow("clock at the first PCM") << qint64(1) << false << true << true;
        QTest::newRow("clock inside the PCM") << qint64(500) << false << true << true;
        QTest::newRow("PCM 150 ms ahead still plays") << qint64(-150) << false << true << true;
        QTest::newRow("PCM 300 ms ahead waits") << qint64(-300) << false << false << true;
        QTest::newRow("stale PCM is dropped") << qint64(5000) << false << false << false;
        QTest::newRow("paused: silence, the PCM kept") << qint64(500) << true << false << true;
    }

    void pull_against_the_clock()
    {
        QFETCH(qint64, clock);
        QFETCH(bool, paused);
        QFETCH(bool, sound);
        QFETCH(bool, chunks_left);
        Running r(three.audio);
        QTRY_VERIFY_WITH_TIMEOUT(r.player->buffered_ms() >= 1000, 20000);
        if (paused)
            QMetaObject::invokeMethod(r.player.get(), &ZeAudioFilePlayer::pause, Qt::BlockingQueuedConnection);
        if (clock != 0)
            r.player->set_video_clock_ms(three.block_times.first() + clock);
        const QByteArray pcm = pull(*r.player);
        QCOMPARE(pcm.size(), 1920);
        QCOMPARE(!silent(pcm), sound);
        QCOMPARE(!r.player->chunk_starts().isEmpty(), chunks_left);
        if (paused) {
            QMetaObject::invokeMethod(r.player.get(), &ZeAudioFilePlayer::resume, Qt::BlockingQueuedConnection);
            QVERIFY(!silent(pull(*r.player)));
        }
    }

    void a_jump_inside_a_chunk_skips_to_the_clock()
    {
        Running r(three.audio);
        QTRY_VERIFY_WITH_TIMEOUT(r.player->buffered_ms() >= 1000, 20000);
        const qint64 t0 = three.block_times.first();
        r.player->set_video_clock_ms(t0 + 10);
        QVERIFY(!silent(pull(*r.player, 192 * 10)));
        // 700 ms on: the chunks played before are gone, the next PCM is the clock's.
        r.player->set_video_clock_ms(t0 + 700);
        QVERIFY(!silent(pull(*r.player, 192 * 10)));
        const QList<qint64> starts = r.player->chunk_starts();
        QVERIFY(!starts.isEmpty());
        QVERIFY2(starts.first() <= t0 + 710 && starts.first() > t0 + 500, qPrintable(QString::number(starts.first() - t0)));
    }

    void timeline_restarts_for_a_gap_data()
    {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<bool>("restart");
        QTest::newRow("600 ms gap restarts at the block time") << qint64(600) << true;
        QTest::newRow("400 ms gap continues the timeline") << qint64(400) << false;
    }

    void timeline_restarts_for_a_gap()
    {
        QFETCH(qint64, gap);
        QFETCH(bool, restart);
        QVERIFY(block_pcm_ms > 0);
        static int camera = 10;
        const RecordedMinute r = tree->add_minute(sound_minute(++camera, {0, block_pcm_ms + gap}));
        Running run(r.audio);
        QTRY_VERIFY_WITH_TIMEOUT(run.player->next_block_index() >= 1, 20000);
        // Play most of the first block so that the pump makes room for the second.
        run.player->set_video_clock_ms(r.block_times.first() + block_pcm_ms);
        pull(*run.player);
        QTRY_COMPARE_WITH_TIMEOUT(run.player->next_block_index(), 2, 20000);
        QTRY_VERIFY(!run.player->chunk_starts().isEmpty());
        const QList<qint64> starts = run.player->chunk_starts();
        const qint64 second = r.block_times.at(1);
        QCOMPARE(starts.contains(second), restart);
    }

    void seek_picks_the_block_data()
    {
        QTest::addColumn<qint64>("at");  // from the first block
        QTest::addColumn<int>("block");
        QTest::newRow("before the first block") << qint64(-5000) << 0;
        QTest::newRow("on the second block") << qint64(1000) << 1;
        QTest::newRow("inside the second block") << qint64(1999) << 1;
        QTest::newRow("after the last block") << qint64(60000) << 2;
    }

    void seek_picks_the_block()
    {
        QFETCH(qint64, at);
        QFETCH(int, block);
        Running r(three.audio);
        QTRY_COMPARE_WITH_TIMEOUT(r.player->get_block_count(), 3, 20000);
        LogCapture capture;
        const qint64 ms = three.block_times.first() + at;
        QMetaObject::invokeMethod(r.player.get(), "seek", Qt::QueuedConnection, Q_ARG(qlonglong, ms));
        const QString line = QStringLiteral("[INFO] ZeAudioFilePlayer :: seek %1 ms -> block %2").arg(ms).arg(block);
        QTRY_VERIFY_WITH_TIMEOUT(capture.contains_line(line), 20000);
        // Decoding restarts there.
        QTRY_VERIFY_WITH_TIMEOUT(!r.player->chunk_starts().isEmpty(), 20000);
        QCOMPARE(r.player->chunk_starts().first(), three.block_times.at(block));
    }

    void changes_file()
    {
        const RecordedMinute other = tree->add_minute(sound_minute(30, {0, 1000}));
        Running r(three.audio);
        QTRY_COMPARE_WITH_TIMEOUT(r.player->get_block_count(), 3, 20000);
        QMetaObject::invokeMethod(r.player.get(), "change_zeaudio_file", Qt::QueuedConnection, Q_ARG(QString, other.audio));
        QTRY_COMPARE_WITH_TIMEOUT(r.player->get_block_count(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!r.player->chunk_starts().isEmpty(), 20000);
        QCOMPARE(r.player->chunk_starts().first(), other.block_times.first());
    }

    void the_next_file_goes_on_from_the_sound_left_data()
    {
        QTest::addColumn<qint64>("after");  // the new file's first block, from where the sound buffered ends
        QTest::addColumn<bool>("goes_on");
        QTest::newRow("the next file, where the sound ends") << qint64(0) << true;
        QTest::newRow("the next file, 60 ms later") << qint64(60) << true;
        QTest::newRow("a file 400 ms later") << qint64(400) << false;
        QTest::newRow("a file that starts before what plays next") << qint64(-800) << false;
    }

    // A change of file, then a seek to its start, as the engine makes them
    // at the end of a file: when the new file's sound follows what is left
    // to play, that is kept and the new file's comes after it.
    void the_next_file_goes_on_from_the_sound_left()
    {
        QFETCH(qint64, after);
        QFETCH(bool, goes_on);
        static int camera = 40;
        const RecordedMinute first = tree->add_minute(sound_minute(++camera, {0}));
        Running r(first.audio);
        QTRY_COMPARE_WITH_TIMEOUT(r.player->next_block_index(), 1, 20000);
        const qint64 end = r.player->buffered_end_ms();
        QCOMPARE(end, first.block_times.first() + block_pcm_ms);
        const qint64 playing = first.block_times.first() + 500;
        r.player->set_video_clock_ms(playing);
        QVERIFY(!silent(pull(*r.player)));  // 10 ms from 500 ms on
        const qint64 next_start = end + after - first.block_times.first();
        const RecordedMinute next = tree->add_minute(sound_minute(++camera, {next_start}));
        QCOMPARE(next.block_times.first(), end + after);
        LogCapture capture;
        QMetaObject::invokeMethod(r.player.get(), "change_zeaudio_file", Qt::QueuedConnection, Q_ARG(QString, next.audio));
        QMetaObject::invokeMethod(r.player.get(), "seek", Qt::QueuedConnection, Q_ARG(qlonglong, next.block_times.first()));
        QMetaObject::invokeMethod(r.player.get(), [] {}, Qt::BlockingQueuedConnection);
        const QList<QPair<qint64, qint64>> spans = r.player->chunk_spans();
        QVERIFY(!spans.isEmpty());
        if (goes_on) {
            QVERIFY(capture.contains_line(QStringLiteral("[INFO] ZeAudioFilePlayer :: seek %1 ms -> goes on").arg(next.block_times.first())));
            // The first file's sound from where it plays, up to the next one's, then the next one's.
            QVERIFY2(spans.first().first <= playing + 10, qPrintable(QString::number(spans.first().first - playing)));
            QVERIFY(r.player->chunk_starts().contains(next.block_times.first()));
            for (int i = 1; i < spans.size(); ++i)
                QVERIFY2(spans.at(i).first >= spans.at(i - 1).second - 1 && spans.at(i).first <= spans.at(i - 1).second + after,
                         qPrintable(QStringLiteral("chunk %1 from %2 after one to %3").arg(i).arg(spans.at(i).first).arg(spans.at(i - 1).second)));
        } else {
            QVERIFY(capture.contains_line(QStringLiteral("[INFO] ZeAudioFilePlayer :: seek %1 ms -> block 0").arg(next.block_times.first())));
            QCOMPARE(spans.first().first, next.block_times.first());
        }
        // Played on: the next file's sound is heard.
        r.player->set_video_clock_ms(next.block_times.first() + 300);
        QVERIFY(!silent(pull(*r.player)));
    }

    void stops_and_is_released()
    {
        {
            Running r(three.audio);
            QTRY_VERIFY_WITH_TIMEOUT(r.player->buffered_ms() > 0, 20000);
        }
        QTRY_COMPARE(ZeAudioFilePlayer::live_count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ZeAudioFilePlayer)
#include "tst_ZeAudioFilePlayer.moc"
