#include "player/AudioPullDevice.h"
#include "player/ZeAudioFilePlayer.h"
#include "player/ZePlaybackDecoder.h"
#include "player/ZeStreamReadAndControl.h"
#include "support/FrameConsumer.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/ReferencePicture.h"
#include "support/TestEnv.h"
#include "support/TestVideoClock.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

namespace {
MinuteRecipe minute(int camera, QTime start, int frames = 250, QString codec = QStringLiteral("h264"))
{
    MinuteRecipe s = MinuteRecipe::at(camera, start, frames);
    s.media.codec = codec;
    return s;
}

// Milliseconds since the epoch of a picture's "yyyy-MM-dd HH:mm:ss.zzz".
qint64 seek_ms(const QString& shown)
{
    return QDateTime::fromString(shown, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
}

// The engine feeding a real view, as the player host wires them, with a
// consumer that notes every picture handed over.
struct Player {
    TestVideoClock clock{TestVideoClock::Mode::Manual};
    Canvas view;
    FrameConsumer consumer;
    std::unique_ptr<ZeStreamReadAndControl> engine = std::make_unique<ZeStreamReadAndControl>();
    QList<QTime> times;

    explicit Player(QSize view_size = QSize(320, 240))
    {
        view.set_player_mode();
        view.set_aspect_ratio(true);
        view.resize(view_size);
        view.setStream_start(true);
        consumer.report_paints = false;
        engine->set_clock(&clock);
        QObject::connect(engine.get(), &ZeStreamReadAndControl::set_display_frame, &consumer,
                         &FrameConsumer::displayFrame, Qt::QueuedConnection);
        QObject::connect(engine.get(), &ZeStreamReadAndControl::set_display_frame, &view, &Canvas::displayFrame,
                         Qt::QueuedConnection);
        QObject::connect(engine.get(), &ZeStreamReadAndControl::release_display_buf, &view,
                         &Canvas::onReleaseDisplayBuf, Qt::QueuedConnection);
        QObject::connect(engine.get(), &ZeStreamReadAndControl::set_codec_size, &view, &Canvas::set_source_size,
                         Qt::QueuedConnection);
        QObject::connect(&view, &Canvas::picture_size_wanted, engine.get(), &ZeStreamReadAndControl::set_display_size);
        view.set_full_picture_source([e = QPointer<ZeStreamReadAndControl>(engine.get())] {
            return e ? e->full_resolution_picture() : QImage();
        });
        QObject::connect(engine.get(), &ZeStreamReadAndControl::setTime, &consumer,
                         [this](QTime t) { times.append(t); });
    }

    // Pictures still on their way hold buffers the view releases.
    ~Player() { QCoreApplication::sendPostedEvents(); }

    // The view on screen, once it has asked for pictures at its size.
    bool show_sized()
    {
        QSignalSpy wanted(&view, &Canvas::picture_size_wanted);
        view.show();
        return QTest::qWaitForWindowExposed(&view) && (!wanted.isEmpty() || wanted.wait(5000));
    }

    bool open(const QList<RecordedMinute>& files, int first = 0)
    {
        QList<QFileInfo> videos;
        for (const RecordedMinute& f : files)
            videos.append(QFileInfo(f.video));
        return engine->init_displayer(QFileInfo(files.at(first).seek), QStringLiteral("1"), videos);
    }

    // Waits until n pictures have reached the view.
    bool shown(int n)
    {
        const bool ok = soon([&] { return int(consumer.shown.size()) >= n && view.get_released_buffers() >= n; });
        if (!ok || int(consumer.shown.size()) != n)
            qWarning() << "pictures shown:" << consumer.shown.size() << "expected" << n;
        return ok && int(consumer.shown.size()) == n;
    }
    int last_id() const { return consumer.shown.isEmpty() ? -1 : consumer.shown.last().frame_id; }
    QString last_stamp() const { return consumer.shown.isEmpty() ? QString() : consumer.shown.last().timestamp; }
    int picture_number() { return RecordingTree::frame_number(view.current_picture()); }

    // One timer tick, then what it shows has reached the view. Forward at
    // 1x the tick comes when the next frame is due, as the engine's timer
    // would.
    void tick(bool forward = true)
    {
        if (forward && engine->get_rate() == 1)
            clock.advance(engine->ms_to_next_frame());
        if (forward)
            engine->read_and_display_next_frame(false);
        else
            engine->read_and_display_previous_frame(false);
        settle();
    }
    // The test gives the ticks: the timer a rate change or a seek started
    // is stopped.
    void hold_timer()
    {
        for (QTimer* t : engine->findChildren<QTimer*>())
            t->stop();
    }
    // The time of the picture on screen.
    qint64 picture_ms() const { return seek_ms(last_stamp()); }
    // The pictures asked of the decoding thread have reached the view.
    void settle()
    {
        // Delivering them may run a queued step that asks for another.
        do {
            if (!soon([&] { return engine->pictures_pending() == 0; })) {
                qWarning() << "pictures still pending:" << engine->pictures_pending();
                return;
            }
            QCoreApplication::sendPostedEvents();
        } while (engine->pictures_pending() > 0);
    }
    // Runs the event loop until done() holds, waking as each event comes
    // rather than every 10 ms as QTest::qWaitFor: a minute of pictures is
    // thousands of waits.
    template <typename Done>
    static bool soon(Done done, int timeout_ms = 20000)
    {
        if (done())
            return true;
        QTimer wake;  // returns to the check should no event come
        wake.start(50);
        for (QDeadlineTimer limit(timeout_ms); !limit.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (done())
                return true;
        }
        return done();
    }
    // The clock runs as the wall clock does, so that the engine's own timer
    // plays on.
    void run_clock()
    {
        auto* running = new QTimer(&consumer);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        QObject::connect(running, &QTimer::timeout, running, [this, since] { clock.advance(since->restart()); });
        running->start(5);
    }
};

// What the sound output is fed, pulled from the audio player as its sink
// pulls, in step with the pictures: while a picture is on screen, as much
// sound as the picture lasts. The beeps of RecordingTree's beeping sound are
// found where they start, in the time of the picture on screen then.
struct Ear {
    static constexpr int kLoud = int(32767 * (RecordingTree::kBeepLevel + RecordingTree::kToneLevel) / 2);
    // A beep is heard from its picture on within this.
    static constexpr qint64 kInStepMs = 100;
    static constexpr int kQuietBeforeBeep = ZeAudioFilePlayer::kRate * 3 / 10;

    QList<qint64> onsets;
    QList<QPair<qint64, qint64>> spans;  // picture times heard without a break
    qint64 sounding = 0;                 // samples fed that are not silence
    qint64 since_loud = 0;

    // Feeds ms of sound while the picture of picture_ms is on screen, in
    // pulls of 10 ms as an output's period, each once the player has done
    // what the engine asked of it and has decoded what the pull plays (or
    // holds the second it decodes ahead, or has decoded its whole file);
    // false when it has not in time.
    bool hear(ZeAudioFilePlayer* player, qint64 picture_ms, int ms)
    {
        if (!player || !player->worker_thread()->isRunning())
            return false;
        QMetaObject::invokeMethod(player, [] {}, Qt::BlockingQueuedConnection);
        if (spans.isEmpty() || spans.last().second != picture_ms) {
            spans.append({picture_ms, picture_ms});
            // A beep already sounding as the hearing starts is not one heard from its start.
            since_loud = 0;
        }
        constexpr int kPeriodMs = 10;
        for (int done = 0; done < ms; done += kPeriodMs) {
            const qint64 from = picture_ms + done;
            const bool ready = QTest::qWaitFor(
                [&] {
                    return player->buffered_end_ms() >= from + kPeriodMs || player->buffered_ms() >= 1000
                        || player->next_block_index() >= player->get_block_count();
                },
                5000);
            if (!ready) {
                qWarning() << "no sound decoded at" << from << ": buffered to" << player->buffered_end_ms() << "block"
                           << player->next_block_index() << "of" << player->get_block_count();
                return false;
            }
            QByteArray pcm(kPeriodMs * ZeAudioFilePlayer::kBytesPerMs, '\x55');
            AudioPullDevice device(player);
            device.open(QIODevice::ReadOnly);
            if (device.readData(pcm.data(), pcm.size()) != pcm.size())
                return false;
            const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
            for (int j = 0; j < pcm.size() / 4; ++j) {
                if (samples[2 * j] != 0 || samples[2 * j + 1] != 0)
                    ++sounding;
                if (qAbs(int(samples[2 * j])) > kLoud) {
                    if (since_loud >= kQuietBeforeBeep)
                        onsets.append(from + qint64(j) * 1000 / ZeAudioFilePlayer::kRate);
                    since_loud = 0;
                } else {
                    ++since_loud;
                }
            }
            spans.last().second = from + kPeriodMs;
        }
        return true;
    }

    // Empty when every whole second heard from 300 ms before it to past its
    // beep was heard beeping within kInStepMs of its picture, and nothing
    // else was loud; else what was heard.
    QString out_of_step(int* beeps = nullptr) const
    {
        QStringList wrong;
        QList<qint64> expected;
        for (const auto& [from, to] : spans)
            for (qint64 k = (from + 300 + 999) / 1000 * 1000; k + 2 * RecordingTree::kBeepMs <= to; k += 1000)
                expected.append(k);
        for (qint64 k : expected)
            if (std::none_of(onsets.cbegin(), onsets.cend(), [k](qint64 t) { return t >= k && t <= k + kInStepMs; }))
                wrong << QStringLiteral("the beep of %1 not heard").arg(QTime::fromMSecsSinceStartOfDay(int(k % 86400000)).toString("HH:mm:ss"));
        for (qint64 t : onsets) {
            const qint64 k = t / 1000 * 1000;
            if (t - k > kInStepMs)
                wrong << QStringLiteral("a beep heard %1 ms after the second").arg(t - k);
        }
        QStringList delays;
        for (qint64 t : onsets)
            delays << QString::number(t % 1000);
        if (beeps)
            *beeps = int(expected.size());
        return wrong.isEmpty() ? QString()
                               : wrong.join(QStringLiteral("; ")) + QStringLiteral(" (beeps heard at +")
                + delays.join(QStringLiteral(", +")) + QStringLiteral(" ms)");
    }
};

// The sound output as a sink pulls it at 1x: as much sound as the time on
// the clock has moved, in periods of 10 ms (each once the player has done
// what the engine asked and has decoded what the pull plays, as Ear does).
// Counts the samples fed and where each beep starts among them.
struct Sink {
    qint64 fed = 0;                // samples pulled
    QList<qint64> onsets;          // samples fed before each beep
    qint64 since_loud = Ear::kQuietBeforeBeep;

    qint64 at_ms = -1;             // the recorded time the sound fed has reached

    // Pulls ms of sound, the first pull with the picture of start_ms on screen.
    bool pull(ZeAudioFilePlayer* player, qint64 start_ms, qint64 ms)
    {
        if (!player || !player->worker_thread()->isRunning())
            return false;
        QMetaObject::invokeMethod(player, [] {}, Qt::BlockingQueuedConnection);
        if (at_ms < 0)
            at_ms = start_ms;
        constexpr int kPeriodMs = 10;
        for (qint64 done = 0; done < ms; done += kPeriodMs) {
            const qint64 period = qMin<qint64>(kPeriodMs, ms - done);
            const qint64 from = at_ms;
            at_ms += period;
            if (!QTest::qWaitFor(
                    [&] {
                        return player->buffered_end_ms() >= from + period || player->buffered_ms() >= 1000
                            || player->next_block_index() >= player->get_block_count();
                    },
                    5000))
                return false;
            QByteArray pcm(int(period * ZeAudioFilePlayer::kBytesPerMs), '\x55');
            AudioPullDevice device(player);
            device.open(QIODevice::ReadOnly);
            if (device.readData(pcm.data(), pcm.size()) != pcm.size())
                return false;
            const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
            for (int j = 0; j < pcm.size() / 4; ++j, ++fed) {
                if (qAbs(int(samples[2 * j])) > Ear::kLoud) {
                    if (since_loud >= Ear::kQuietBeforeBeep)
                        onsets.append(fed);
                    since_loud = 0;
                } else {
                    ++since_loud;
                }
            }
        }
        return true;
    }

    // Empty when each beep came a second of sound after the one before,
    // within a millisecond; else how far apart they came.
    QString skips() const
    {
        QStringList wrong;
        for (int i = 1; i < onsets.size(); ++i) {
            const qint64 apart = onsets.at(i) - onsets.at(i - 1);
            if (qAbs(apart - ZeAudioFilePlayer::kRate) > ZeAudioFilePlayer::kRate / 1000)
                wrong << QStringLiteral("beep %1 came %2 samples after the one before").arg(i).arg(apart);
        }
        return wrong.join(QStringLiteral("; "));
    }
};

QString display_stamp(const QString& s)
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(s.mid(0, 4), s.mid(4, 2), s.mid(6, 2), s.mid(8, 2), s.mid(10, 2), s.mid(12, 2), s.mid(14, 3));
}
} // namespace

class tst_ZeStreamReadAndControl : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/engine-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    RecordedMinute a;  // 10:15:00, 250 frames, sound
    RecordedMinute b;  // 10:16:00
    RecordedMinute only2;  // 10:17:00, stream 2 only
    // Camera 40 from 10:15:00.360: three files of 51 frames at 12.5 a second
    // (4.08 s each, so each starts and ends between whole seconds), a key
    // frame each 13 frames, beeping sound.
    QList<RecordedMinute> beeping;
    // Whole minutes of camera 70 and on at the rates the pace is checked at,
    // made once: "29.97" (1798 frames, 59.993 s), "30", "25", "12.5" (each
    // 80 ms), "variable" (20 to 120 ms between frames); 160 x 120 pictures,
    // a key frame each second, beeping sound at 29.97 and 12.5.
    QMap<QString, RecordedMinute> paced_minutes;

    const RecordedMinute& paced(const QString& rate)
    {
        if (paced_minutes.contains(rate))
            return paced_minutes[rate];
        static const QStringList rates{"29.97", "30", "25", "12.5", "variable"};
        MinuteRecipe s = minute(70 + int(rates.indexOf(rate)), QTime(11, 30, 0, 250), 0);
        s.media.width = 160;
        s.media.height = 120;
        s.sound = rate == QLatin1String("29.97") || rate == QLatin1String("12.5");
        s.beeps = s.sound;
        QList<qint64> offsets;
        if (rate == QLatin1String("29.97")) {
            for (int i = 0; i < 1798; ++i)
                offsets.append(qRound64(i * 1001.0 / 30.0));
            s.media.fps = 30;
        } else if (rate == QLatin1String("30")) {
            for (int i = 0; i < 1800; ++i)
                offsets.append(qRound64(i * 1000.0 / 30.0));
            s.media.fps = 30;
        } else if (rate == QLatin1String("25")) {
            for (int i = 0; i < 1500; ++i)
                offsets.append(i * 40);
        } else if (rate == QLatin1String("12.5")) {
            for (int i = 0; i < 750; ++i)
                offsets.append(i * 80);
            s.media.fps = 12;
        } else {
            // A camera that varies its rate with the scene, 8 to 50 frames a second.
            quint32 seed = 12345;
            for (qint64 t = 0; t < 60000;) {
                offsets.append(t);
                seed = seed * 1103515245u + 12345u;
                t += 20 + (seed >> 16) % 101;
            }
        }
        s.media.frames = int(offsets.size());
        s.frame_offsets_ms = offsets;
        paced_minutes.insert(rate, tree->add_minute(s));
        return paced_minutes[rate];
    }

private slots:
    void initTestCase()
    {
        tree = std::make_unique<RecordingTree>(dir.path());
        a = tree->add_minute(minute(1, QTime(10, 15, 0)));
        b = tree->add_minute(minute(1, QTime(10, 16, 0)));
        MinuteRecipe s = minute(1, QTime(10, 17, 0), 50);
        s.streams = {QStringLiteral("2")};
        only2 = tree->add_minute(s);
        QCOMPARE(a.frames(), 250);
        QCOMPARE(b.frames(), 250);
        for (int f = 0; f < 3; ++f) {
            MinuteRecipe m = minute(40, QTime(10, 15, 0, 360).addMSecs(f * 4080), 51);
            m.frame_step_ms = 80;
            m.media.gop = 13;
            m.beeps = true;
            beeping.append(tree->add_minute(m));
            QCOMPARE(beeping.last().frames(), 51);
            QVERIFY(beeping.last().block_times.size() >= 4);
        }
    }

    void cleanup()
    {
        QTRY_COMPARE(ZeAudioFilePlayer::live_count(), 0);
    }

    void plays_two_files_through_with_the_prefetched_switch()
    {
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a, b}));
        QTRY_VERIFY(p.engine->forward_prefetch_finished());
        for (int i = 0; i < 500; ++i) {
            p.tick();
            QVERIFY(p.shown(i + 1));
            const RecordedMinute& file = i < 250 ? a : b;
            const int n = i % 250;
            QCOMPARE(p.last_id(), n);
            QCOMPARE(p.last_stamp(), display_stamp(file.timestamps.at(n)));
            QCOMPARE(p.picture_number(), n);
            if (i == 249)
                QTRY_VERIFY(p.engine->forward_prefetch_finished() || p.engine->get_current_file().fileName().contains("101600"));
        }
        QVERIFY(capture.contains_line(
            QStringLiteral("[INFO] ZeStream read & control :: next :: switching to next file (prefetched): 1_20240105_101600.zeseek")));
        QVERIFY(!capture.any_contains(QStringLiteral("synchronously loading")));
        QCOMPARE(p.times.size(), 500);
        QCOMPARE(p.times.last(), QTime(10, 16, 9, 960));
        // The last file's end: the timer is gone, pause does nothing.
        p.engine->read_forward();
        p.engine->read_and_display_next_frame(false);
        QVERIFY(capture.contains_line(QStringLiteral("[INFO] ZeStream read & control :: next :: end of list reached")));
        QCOMPARE(p.engine->timer_interval(), -1);
        p.engine->toggle_pause();
        QVERIFY(!capture.any_contains(QStringLiteral("set pause")));
    }

    void pictures_are_what_ffmpeg_decodes_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("picture");  // what the engine makes for the view
        QTest::addColumn<QString>("flags");  // the scaler's algorithm at that size
        const QSize small(320, 240);
        QTest::newRow("H.264") << "h264" << small << small << small << "spline";
        QTest::newRow("H.265") << "hevc" << small << small << small << "spline";
        QTest::newRow("MPEG-4") << "mpeg4" << small << small << small << "spline";
        QTest::newRow("MJPEG") << "mjpeg" << small << small << small << "spline";
        QTest::newRow("H.264 into a smaller view, bilinear")
            << "h264" << small << QSize(200, 180) << QSize(200, 150) << "bilinear";
        QTest::newRow("H.264 720p into a wide view, spline")
            << "h264" << QSize(1280, 720) << QSize(1000, 600) << QSize(1000, 562) << "spline";
        QTest::newRow("MJPEG 720p into a small view, bilinear")
            << "mjpeg" << QSize(1280, 720) << QSize(480, 300) << QSize(480, 270) << "bilinear";
    }

    // The engine makes each picture at the size the view paints it (the
    // ratio kept, never enlarged), and the view paints it as it is: what is
    // on screen is ffmpeg's decode scaled to that size.
    void pictures_are_what_ffmpeg_decodes()
    {
        QFETCH(QString, codec);
        QFETCH(QSize, source);
        QFETCH(QSize, view);
        QFETCH(QSize, picture);
        QFETCH(QString, flags);
        static int camera = 10;
        MinuteRecipe s = minute(++camera, QTime(11, 0, 0), 50, codec);
        s.media.width = source.width();
        s.media.height = source.height();
        s.sound = false;
        const RecordedMinute r = tree->add_minute(s);
        const QList<QImage> reference =
            RecordingTree::ffmpeg_pictures(r, codec, picture.width(), picture.height(), flags);
        QCOMPARE(reference.size(), 50);
        Player p(view);
        QSignalSpy wanted(&p.view, &Canvas::picture_size_wanted);
        p.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        // The view says its size once its resizing has settled.
        QTRY_VERIFY(!wanted.isEmpty());
        QCOMPARE(wanted.last().at(0).toInt(), view.width());
        QVERIFY(p.open({r}));
        for (int i = 0; i < 50; ++i) {
            p.tick();
            QVERIFY(p.shown(i + 1));
            const QImage shown = p.view.current_picture();
            QCOMPARE(shown.size(), picture);
            QCOMPARE(RecordingTree::frame_number(shown), i);
            const int diff = reference_picture::max_difference(shown, reference.at(i));
            QVERIFY2(diff <= 2, qPrintable(QStringLiteral("frame %1 differs by %2").arg(i).arg(diff)));
            // Painted as it is: a copy into the view, not a scale.
            const QImage painted = p.view.grab().toImage();
            QCOMPARE(p.view.get_last_target().size(), picture);
            QCOMPARE(p.view.get_last_source(), QRect(QPoint(0, 0), picture));
            const int painted_diff =
                reference_picture::max_difference(painted.copy(p.view.get_last_target()), reference.at(i));
            QVERIFY2(painted_diff <= 2,
                     qPrintable(QStringLiteral("painted frame %1 differs by %2").arg(i).arg(painted_diff)));
        }
        // The view's codec size is the recording's, whatever its own size.
        QCOMPARE(p.view.get_codec_width(), source.width());
        QCOMPARE(p.view.get_codec_height(), source.height());
        // The full-size snapshot is the frame on screen as decoded (the
        // view draws its label band over the top of it).
        QCOMPARE(p.view.get_snapshot_full().size(), source);
        const QImage full = p.engine->full_resolution_picture();
        QCOMPARE(full.size(), source);
        QCOMPARE(RecordingTree::frame_number(full), 49);

        auto same_as_ffmpeg = [&](const char* how) {
            const QImage shown = p.view.current_picture();
            const int frame = p.last_id();
            if (shown.size() != picture || RecordingTree::frame_number(shown) != frame || frame < 0 || frame >= 50)
                return QStringLiteral("%1: frame %2 shown as %3 at %4x%5")
                    .arg(QLatin1String(how))
                    .arg(frame)
                    .arg(RecordingTree::frame_number(shown))
                    .arg(shown.width())
                    .arg(shown.height());
            const int diff = reference_picture::max_difference(shown, reference.at(frame));
            return diff <= 2 ? QString()
                             : QStringLiteral("%1: frame %2 differs by %3").arg(QLatin1String(how)).arg(frame).arg(diff);
        };
        // -1x shows the pictures of its decoded intervals in reverse: the
        // same pictures.
        p.engine->change_rate(-1.0);
        p.engine->toggle_pause();  // the test ticks
        int reversed = 0;
        while (p.last_id() > 0 && reversed < 60) {
            p.clock.advance(40);
            p.tick(false);
            ++reversed;
            const QString wrong = same_as_ffmpeg("-1x");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QCOMPARE(p.last_id(), 0);
        p.engine->change_rate(1.0);
        if (p.engine->is_timer_running())
            p.engine->toggle_pause();  // the steps below are the test's
        p.settle();
        // A seek to the second key frame, then backward steps over the
        // key frame before it.
        p.engine->set_read_timestamp(QStringLiteral("20240105110001"));
        p.settle();
        QCOMPARE(p.last_id(), 25);
        QString wrong = same_as_ffmpeg("seek");
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        for (int expected = 24; expected >= 20; --expected) {
            p.engine->read_and_display_previous_frame(true);
            p.settle();
            QCOMPARE(p.last_id(), expected);
            wrong = same_as_ffmpeg("backward step");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    void pictures_follow_the_view_size_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QSize>("resize");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("resized while held") << false << QSize(160, 160) << 0 << QSize(160, 120);
        QTest::newRow("resized while playing") << true << QSize(160, 160) << 0 << QSize(160, 120);
        QTest::newRow("zoomed in twice while held") << false << QSize(160, 120) << 2 << QSize(320, 240);
        QTest::newRow("enlarged while held") << false << QSize(640, 480) << 0 << QSize(320, 240);
    }

    // As the live display thread does: the next picture comes at the view's
    // new size (times its zoom factor, at most the decoded size); a picture
    // held on screen is made again at once.
    void pictures_follow_the_view_size()
    {
        QFETCH(bool, playing);
        QFETCH(QSize, resize);
        QFETCH(int, zoom);
        QFETCH(QSize, picture);
        Player p(QSize(200, 150));
        QVERIFY(p.show_sized());
        QSignalSpy wanted(&p.view, &Canvas::picture_size_wanted);
        QVERIFY(p.open({a}));
        p.engine->set_read_timestamp(QStringLiteral("20240105101503"));  // key frame 75
        QVERIFY(p.shown(1));
        QCOMPARE(p.view.current_picture().size(), QSize(200, 150));
        if (playing) {
            p.run_clock();
            p.engine->read_forward();
        }
        wanted.clear();
        p.view.resize(resize);
        if (zoom > 0)
            p.view.set_digital_zoom(0, 0, zoom);
        QTRY_VERIFY(!wanted.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(p.view.current_picture().size(), picture, 10000);
        const int frame = RecordingTree::frame_number(p.view.current_picture());
        if (playing) {
            QVERIFY(frame > 75);
            const int later = int(p.consumer.shown.size()) + 2;
            QTRY_VERIFY_WITH_TIMEOUT(int(p.consumer.shown.size()) >= later, 10000);
            QCOMPARE(QSize(p.consumer.shown.last().width, p.consumer.shown.last().height), picture);
            p.engine->toggle_pause();
        } else {
            QCOMPARE(frame, 75);
            QCOMPARE(p.consumer.shown.last().frame_id, 75);
        }
        // The codec size stays the recording's.
        QCOMPARE(p.view.get_codec_width(), 320);
        QCOMPARE(p.view.get_codec_height(), 240);
        p.settle();
    }

    // Held, a picture made at the old size while the view was resized is
    // made again once it arrives.
    void a_picture_made_before_a_resize_is_made_again()
    {
        Player p(QSize(200, 150));
        QVERIFY(p.show_sized());
        QSignalSpy wanted(&p.view, &Canvas::picture_size_wanted);
        QVERIFY(p.open({a}));
        std::atomic<bool> made{false};
        QObject::connect(p.engine->decoding(), &ZePlaybackDecoder::picture_ready, p.engine.get(),
                         [&made](const ZePlaybackPicture&) { made = true; }, Qt::DirectConnection);
        p.engine->set_read_timestamp(QStringLiteral("20240105101503"));  // key frame 75
        // The picture is made but not yet handed to the engine.
        for (QDeadlineTimer limit(20000); !made && !limit.hasExpired();)
            std::this_thread::yield();
        QVERIFY(made);
        QCOMPARE(p.engine->pictures_pending(), 1);
        wanted.clear();
        p.view.resize(160, 160);
        p.view.resizeDone();  // as its timer does once the resize settles
        QCOMPARE(wanted.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(p.view.current_picture().size(), QSize(160, 120), 10000);
        QCOMPARE(RecordingTree::frame_number(p.view.current_picture()), 75);
        p.settle();
    }

    void one_x_keeps_the_recorded_time_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QList<int>>("ticks");  // ms between two ticks, repeated; empty: when the engine's timer comes
        const QList<int> coarse33{33};
        const QList<int> uneven{31, 36, 30, 35, 34};
        QTest::newRow("29.97 fps, the engine's timer") << "29.97" << QList<int>{};
        QTest::newRow("29.97 fps, a 33 ms timer") << "29.97" << coarse33;
        QTest::newRow("29.97 fps, ticks late and early") << "29.97" << uneven;
        QTest::newRow("30 fps, a 33 ms timer") << "30" << coarse33;
        QTest::newRow("25 fps, the engine's timer") << "25" << QList<int>{};
        QTest::newRow("12.5 fps, the engine's timer") << "12.5" << QList<int>{};
        QTest::newRow("12.5 fps, a 40 ms timer") << "12.5" << QList<int>{40};
        QTest::newRow("variable, the engine's timer") << "variable" << QList<int>{};
        QTest::newRow("variable, a 33 ms timer") << "variable" << coarse33;
    }

    // Over a minute at 1x, at every tick the picture on screen is the frame
    // whose time stamp the time played has reached, at any frame rate and
    // whatever the spacing of the ticks: the minute plays in a minute, within
    // a frame. Ticking when the engine asks, each tick shows the next frame.
    void one_x_keeps_the_recorded_time()
    {
        QFETCH(QString, rate);
        QFETCH(QList<int>, ticks);
        const RecordedMinute& r = paced(rate);
        QVERIFY(r.frames() > 700);
        Player p;
        QVERIFY(p.open({r}));
        p.engine->read_forward();
        p.engine->toggle_pause();  // the test ticks
        p.tick();
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_id(), 0);
        qint64 elapsed = 0;
        int n = 0;
        while (p.last_id() < r.frames() - 1 && n < 4 * r.frames()) {
            const int before = p.last_id();
            if (ticks.isEmpty()) {
                elapsed += p.engine->ms_to_next_frame();
                p.tick();
            } else {
                const int ms = ticks.at(n % ticks.size());
                p.clock.advance(ms);
                elapsed += ms;
                p.engine->read_and_display_next_frame(false);
                p.settle();
            }
            ++n;
            // The frame due: the last one whose time the time played has reached.
            int due = before;
            while (due + 1 < r.frames() && r.time_ms(due + 1) - r.time_ms(0) <= elapsed)
                ++due;
            QVERIFY2(p.last_id() == due,
                     qPrintable(QStringLiteral("after %1 ms: frame %2 (%3 ms) on screen, frame %4 (%5 ms) due")
                                    .arg(elapsed).arg(p.last_id()).arg(p.picture_ms() - r.time_ms(0)).arg(due)
                                    .arg(r.time_ms(due) - r.time_ms(0))));
            if (ticks.isEmpty())
                QCOMPARE(p.last_id(), before + 1);
        }
        QCOMPARE(p.last_id(), r.frames() - 1);
        const qint64 recorded = r.time_ms(r.frames() - 1) - r.time_ms(0);
        const qint64 frame = r.time_ms(r.frames() - 1) - r.time_ms(r.frames() - 2);
        QVERIFY2(recorded > 59000 && qAbs(elapsed - recorded) <= frame + (ticks.isEmpty() ? 0 : 40),
                 qPrintable(QStringLiteral("%1 ms played for %2 recorded").arg(elapsed).arg(recorded)));
        QCOMPARE(p.picture_number(), r.frames() - 1);
    }

    void sound_fed_at_one_x_never_skips_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QList<int>>("ticks");  // as in one_x_keeps_the_recorded_time
        QTest::newRow("29.97 fps, the engine's timer") << "29.97" << QList<int>{};
        QTest::newRow("29.97 fps, a 33 ms timer") << "29.97" << QList<int>{33};
        QTest::newRow("12.5 fps, a 40 ms timer") << "12.5" << QList<int>{40};
        QTest::newRow("12.5 fps across two changes of file") << "files" << QList<int>{40};
    }

    // A sink pulling at 1x, as much sound as the time played, is fed the
    // recording's sound whole, across changes of file too: each beep a
    // second of samples after the one before.
    void sound_fed_at_one_x_never_skips()
    {
        QFETCH(QString, rate);
        QFETCH(QList<int>, ticks);
        const QList<RecordedMinute> files = rate == QLatin1String("files") ? beeping : QList<RecordedMinute>{paced(rate)};
        Player p;
        QVERIFY(p.open(files));
        p.engine->read_forward();
        p.hold_timer();  // the test ticks; the sound plays
        p.tick();
        QVERIFY(p.shown(1));
        QVERIFY(p.engine->audio_player());
        Sink sink;
        const qint64 end = files.last().time_ms(files.last().frames() - 1);
        qint64 elapsed = 0;
        for (int n = 0; p.picture_ms() < end && n < 4000; ++n) {
            const qint64 ms = ticks.isEmpty() ? p.engine->ms_to_next_frame() : ticks.at(n % ticks.size());
            QVERIFY(sink.pull(p.engine->audio_player(), p.picture_ms(), ms));
            elapsed += ms;
            p.clock.advance(ms);
            p.engine->read_and_display_next_frame(false);
            p.settle();
        }
        QVERIFY(p.picture_ms() >= end);
        // A beep each second of the time played, the first one or two
        // seconds aside (the sound starts in step with the first picture).
        const qint64 seconds = elapsed / 1000;
        QVERIFY2(sink.onsets.size() >= seconds - 1,
                 qPrintable(QStringLiteral("%1 beeps in %2 ms").arg(sink.onsets.size()).arg(elapsed)));
        // Samples fed against the recording's: a second of them from each
        // beep to the next, none cut out, none played twice or waited for.
        const QString wrong = sink.skips();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void back_to_one_x_goes_on_from_the_position_data()
    {
        QTest::addColumn<double>("fast");
        QTest::addColumn<int>("interval");  // of the fast rate's ticks
        QTest::newRow("after 4x") << 4.0 << 125;
        QTest::newRow("after 8x") << 8.0 << 62;
        QTest::newRow("after 2x") << 2.0 << 250;
    }

    // Back to 1x after a fast rate, the first tick shows the frame after the
    // key frame on screen (no waiting for the next key frame), and the
    // pictures go on one a frame in step with the sound.
    void back_to_one_x_goes_on_from_the_position()
    {
        QFETCH(double, fast);
        QFETCH(int, interval);
        Player p;
        QVERIFY(p.open(beeping));
        p.hold_timer();
        for (int i = 0; i < 5; ++i)
            p.tick();
        p.engine->change_rate(fast);
        p.hold_timer();
        for (int i = 0; i < 6; ++i) {
            p.clock.advance(interval);
            p.tick();
        }
        QVERIFY(p.consumer.shown.last().keyframe);
        const int key = p.last_id();
        const int position = p.engine->get_position();
        QCOMPARE(position, key + 1);
        QVERIFY(!p.engine->frame_at(position).is_keyframe());
        const int before = int(p.consumer.shown.size());
        p.engine->change_rate(1.0);
        p.hold_timer();
        p.tick();  // the pictures it asked for have reached the view
        QCOMPARE(int(p.consumer.shown.size()), before + 1);
        QCOMPARE(p.last_id(), position);
        QCOMPARE(p.picture_number(), position);
        QCOMPARE(p.consumer.shown.last().fps, 12.5);
        const qint64 from = p.picture_ms();
        Ear ear;
        QVERIFY(ear.hear(p.engine->audio_player(), p.picture_ms(), 80));
        for (int i = 1; i < 30; ++i) {
            p.tick();
            QVERIFY(p.shown(before + 1 + i));
            QCOMPARE(p.picture_ms(), from + 80 * i);  // on into the next file
            QVERIFY(ear.hear(p.engine->audio_player(), p.picture_ms(), 80));
        }
        int beeps = 0;
        const QString wrong = ear.out_of_step(&beeps);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(beeps >= 1);
    }

    void fast_rates_follow_the_recorded_time_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("interval");  // ms between ticks
        QTest::addColumn<int>("gop");       // frames between key frames (25 fps)
        for (const bool back : {false, true})
            for (const int gop : {25, 50})
                for (const auto& [rate, interval] : {std::pair{2, 250}, std::pair{4, 125}, std::pair{8, 62}}) {
                    const QString name = QStringLiteral("%1%2x, a key frame every %3 s")
                                             .arg(back ? QStringLiteral("-") : QString())
                                             .arg(rate)
                                             .arg(gop / 25);
                    QTest::newRow(qPrintable(name)) << (back ? -1.0 : 1.0) * rate << interval << gop;
                }
    }

    // Each tick shows the key frame that the recorded time, running at the
    // rate, has reached (key frames are passed over or held as their spacing
    // needs), so that the next file's pictures come after its distance in
    // recorded time divided by the rate.
    void fast_rates_follow_the_recorded_time()
    {
        QFETCH(double, rate);
        QFETCH(int, interval);
        QFETCH(int, gop);
        static int camera = 40;
        ++camera;
        QList<RecordedMinute> files;
        for (const QTime start : {QTime(10, 15, 0), QTime(10, 15, 10)}) {
            MinuteRecipe s = minute(camera, start);
            s.media.gop = gop;
            s.sound = false;
            files.append(tree->add_minute(s));
        }
        const bool back = rate < 0;
        const RecordedMinute& from = back ? files.at(1) : files.at(0);
        const RecordedMinute& to = back ? files.at(0) : files.at(1);
        Player p;
        QVERIFY(p.open(files, back ? 1 : 0));
        if (back) {
            p.engine->set_read_timestamp(QStringLiteral("20240105101518"));  // key frame 200 of the second file
            p.settle();
        } else {
            QTRY_VERIFY(p.engine->forward_prefetch_finished());
        }
        p.engine->change_rate(rate);
        QCOMPARE(p.engine->timer_interval(), interval);
        p.engine->toggle_pause();  // the test ticks
        const int before = int(p.consumer.shown.size());
        p.tick(!back);
        QVERIFY(p.shown(before + 1));
        const qint64 anchor = seek_ms(p.last_stamp());
        qint64 elapsed = 0;
        qint64 reached = -1;
        qint64 first_in_next = -1;
        while (elapsed < 20000 && reached < 0) {
            p.clock.advance(interval);
            elapsed += interval;
            p.tick(!back);
            const FrameConsumer::Shown& last = p.consumer.shown.last();
            QVERIFY2(last.keyframe, qPrintable(QStringLiteral("frame %1 is no key frame").arg(last.frame_id)));
            QCOMPARE(last.fps, rate * 25.0);
            // Never ahead of the recorded time, never behind it by a whole interval.
            const qint64 due = anchor + qint64(rate) * elapsed;
            const qint64 shown = seek_ms(last.timestamp);
            QVERIFY2(back ? shown >= due : shown <= due,
                     qPrintable(QStringLiteral("%1 ms shown at %2 ms due").arg(shown - anchor).arg(due - anchor)));
            QVERIFY2(qAbs(due - shown) < gop * 40 + qAbs(rate) * interval,
                     qPrintable(QStringLiteral("%1 ms shown at %2 ms due").arg(shown - anchor).arg(due - anchor)));
            if (back ? shown <= to.time_ms(to.frames() - 1) : shown >= to.time_ms(0)) {
                reached = elapsed;
                first_in_next = shown;
            }
        }
        QVERIFY2(reached > 0, "the next file was never reached");
        // The distance in recorded time, at the rate: within one tick.
        const double expected = double(qAbs(first_in_next - anchor)) / qAbs(rate);
        QVERIFY2(qAbs(reached - expected) <= interval,
                 qPrintable(QStringLiteral("next file after %1 ms, %2 ms expected").arg(reached).arg(expected)));
        QVERIFY(from.frames() > 0);
    }

    void backward_at_one_keeps_pace_data()
    {
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<int>("back");
        QTest::newRow("130 ms: 3 frames") << 130 << 3;
        QTest::newRow("1 s: at most 5 frames") << 1000 << 5;
        QTest::newRow("20 ms: the same frame") << 20 << 0;
        QTest::newRow("on time: 1 frame") << 40 << 1;
    }

    void backward_at_one_keeps_pace()
    {
        QFETCH(int, elapsed_ms);
        QFETCH(int, back);
        Player p;
        QVERIFY(p.open({a}));
        p.engine->set_read_timestamp(QStringLiteral("20240105101504"));  // key frame 100
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_id(), 100);
        p.engine->change_rate(-1.0);
        QCOMPARE(p.engine->timer_interval(), 40);
        p.engine->toggle_pause();
        p.tick(false);  // the first tick after a long time: 5 back
        QVERIFY(p.shown(2));
        QCOMPARE(p.last_id(), 95);
        p.clock.advance(elapsed_ms);
        p.tick(false);
        QVERIFY(p.shown(3));
        QCOMPARE(p.last_id(), 95 - back);
        QCOMPARE(p.picture_number(), 95 - back);
        QCOMPARE(p.consumer.shown.last().fps, -5.0);
    }

    void backward_at_one_keeps_the_recorded_pace_data()
    {
        QTest::addColumn<QList<int>>("ticks");  // ms between two ticks, repeated
        QTest::addColumn<int>("fps");
        QTest::newRow("a coarse 40 ms timer, 25 fps") << QList<int>{38, 42} << 25;
        QTest::newRow("a timer early by 1 ms, 25 fps") << QList<int>{39} << 25;
        QTest::newRow("33 ms ticks, 30 fps") << QList<int>{33} << 30;
        QTest::newRow("80 ms for 12.5 fps") << QList<int>{80} << 12;
    }

    // Over many ticks, -1x moves back by the time the ticks took, whatever
    // their spacing: the pictures come at the recorded pace.
    void backward_at_one_keeps_the_recorded_pace()
    {
        QFETCH(QList<int>, ticks);
        QFETCH(int, fps);
        static int camera = 60;
        MinuteRecipe s = minute(++camera, QTime(10, 15, 0), 250);
        if (fps == 30) {
            s.media.fps = 30;
            s.frame_step_ms = 0;
        } else if (fps == 12) {
            s.frame_step_ms = 80;
        }
        s.sound = false;
        const RecordedMinute r = tree->add_minute(s);
        Player p;
        QVERIFY(p.open({r}));
        const int last = r.frames() - 1;
        p.engine->set_read_timestamp(r.timestamps.at(last - last % 25).left(14));
        QVERIFY(p.shown(1));
        const int start = p.last_id();
        p.engine->change_rate(-1.0);
        p.engine->toggle_pause();
        p.tick(false);  // the first tick after a long time: 5 back
        QCOMPARE(p.last_id(), start - 5);
        qint64 elapsed = 0;
        for (int i = 0; i < 120; ++i) {
            const int ms = ticks.at(i % ticks.size());
            p.clock.advance(ms);
            elapsed += ms;
            p.tick(false);
        }
        // The recorded time gone back equals the time played, within a frame.
        const qint64 back = r.time_ms(start - 5) - r.time_ms(p.last_id());
        const qint64 frame = r.time_ms(1) - r.time_ms(0);
        QVERIFY2(qAbs(back - elapsed) <= frame,
                 qPrintable(QStringLiteral("%1 ms back in %2 ms").arg(back).arg(elapsed)));
        QCOMPARE(p.picture_number(), p.last_id());
    }

    // At -1x each key-frame interval is decoded once, into a cache the
    // pictures are shown from in reverse, one a tick at the recorded pace,
    // across a file; the cache keeps the interval on screen and the one
    // before it, nothing more.
    void backward_at_one_decodes_each_interval_once()
    {
        Player p;
        QVERIFY(p.open({a, b}, 1));
        p.engine->set_read_timestamp(QStringLiteral("20240105101609"));  // key frame 225
        QVERIFY(p.shown(1));
        p.engine->change_rate(-1.0);
        p.engine->toggle_pause();
        const ZePlaybackDecoder* decoding = p.engine->decoding();
        const int decodes_before = decoding->backward_decodes();
        p.tick(false);  // the first tick after a long time: 5 back
        QCOMPARE(p.last_id(), 220);
        int expected = 220;
        const RecordedMinute* file = &b;
        int traversed = 1;
        int most_cached = 0;
        for (int i = 0; i < 300; ++i) {
            p.clock.advance(40);
            p.tick(false);
            QVERIFY(p.shown(i + 3));
            if (expected == 0) {
                file = &a;
                expected = 249;
            } else {
                --expected;
            }
            ++traversed;
            QCOMPARE(p.last_id(), expected);
            QCOMPARE(p.last_stamp(), display_stamp(file->timestamps.at(expected)));
            QCOMPARE(p.picture_number(), expected);
            most_cached = qMax(most_cached, decoding->backward_cached_frames());
        }
        QVERIFY(p.engine->get_current_file().fileName().contains(QLatin1String("101500")));
        // Decoding from the key frame at every tick would have taken some
        // 13 decodes a picture.
        const int decodes = decoding->backward_decodes() - decodes_before;
        QVERIFY2(decodes <= traversed + 2 * 25, qPrintable(QStringLiteral("%1 decodes for %2 pictures").arg(decodes).arg(traversed)));
        QVERIFY2(most_cached <= 2 * 25, qPrintable(QStringLiteral("%1 frames cached").arg(most_cached)));
        QVERIFY(decoding->backward_cache_bytes() <= ZePlaybackDecoder::kBackwardCacheBytes);
        // Forward again: the cache goes.
        p.engine->change_rate(1.0);
        QTRY_COMPARE(decoding->backward_cached_frames(), 0);
        p.engine->toggle_pause();
        p.settle();
    }

    void steps_show_exactly_the_next_frame_data()
    {
        QTest::addColumn<QString>("seek");   // where to start: a key frame
        QTest::addColumn<int>("forward");    // steps forward first
        QTest::addColumn<bool>("back");      // then one step back
        QTest::addColumn<int>("file");       // 0: a, 1: b, of the frame shown last
        QTest::addColumn<int>("frame");
        QTest::newRow("forward within a file") << "20240105101500" << 10 << false << 0 << 10;
        QTest::newRow("backward within a file") << "20240105101500" << 10 << true << 0 << 9;
        QTest::newRow("backward over a key frame") << "20240105101501" << 1 << true << 0 << 25;
        QTest::newRow("backward before a key frame") << "20240105101501" << 0 << true << 0 << 24;
        QTest::newRow("forward into the next file") << "20240105101509" << 25 << false << 1 << 0;
        QTest::newRow("forward in the next file") << "20240105101509" << 26 << false << 1 << 1;
    }

    void steps_show_exactly_the_next_frame()
    {
        QFETCH(QString, seek);
        QFETCH(int, forward);
        QFETCH(bool, back);
        QFETCH(int, file);
        QFETCH(int, frame);
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a, b}));
        p.engine->set_read_timestamp(seek);
        QVERIFY(p.shown(1));
        int expected = 1;
        for (int i = 0; i < forward; ++i) {
            p.engine->read_and_display_next_frame(true);
            QCoreApplication::sendPostedEvents();
            if (p.last_id() == 249 && p.engine->get_current_file().fileName().contains("101500")) {
                QVERIFY(p.shown(expected + 1));
                ++expected;
                // The step past the last frame switches once the neighbour is ready.
                QTRY_VERIFY(p.engine->forward_prefetch_finished());
                continue;
            }
            QVERIFY(p.shown(++expected));
        }
        if (back) {
            p.engine->read_and_display_previous_frame(true);
            QVERIFY(p.shown(++expected));
        }
        const RecordedMinute& m = file == 0 ? a : b;
        QCOMPARE(p.last_id(), frame);
        QCOMPARE(p.last_stamp(), display_stamp(m.timestamps.at(frame)));
        QCOMPARE(p.picture_number(), frame);
        if (file == 1)
            QVERIFY(capture.any_contains(QStringLiteral("[INFO] next step :: switched to next (prefetched): 1_20240105_101600.zeseek")));
    }

    void backward_step_across_files_shows_the_last_frame()
    {
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a, b}, 1));
        p.engine->set_read_timestamp(QStringLiteral("20240105101600"));
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_id(), 0);
        // The neighbour is not parsed yet: the first step only asks for it.
        p.engine->read_and_display_previous_frame(true);
        QVERIFY(capture.any_contains(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: 1_20240105_101500.zeseek")));
        QTRY_VERIFY(p.engine->backward_prefetch_finished());
        p.engine->read_and_display_previous_frame(true);
        QVERIFY(p.shown(2));
        QCOMPARE(p.last_id(), 249);
        QCOMPARE(p.last_stamp(), display_stamp(a.timestamps.at(249)));
        QCOMPARE(p.picture_number(), 249);
        // And on back from there.
        p.engine->read_and_display_previous_frame(true);
        QVERIFY(p.shown(3));
        QCOMPARE(p.last_id(), 248);
    }

    void seek_shows_the_key_frame_at_or_after_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<int>("frame");  // -1: nothing
        QTest::newRow("on a key frame") << "20240105101503" << 75;
        QTest::newRow("first second") << "20240105101500" << 0;
        QTest::newRow("after the last key frame") << "20240105101510" << -1;
        QTest::newRow("not a time") << "2024010510150" << -1;
    }

    void seek_shows_the_key_frame_at_or_after()
    {
        QFETCH(QString, timestamp);
        QFETCH(int, frame);
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a}));
        QTRY_VERIFY(p.engine->audio_player() && p.engine->audio_player()->get_block_count() == 10);
        p.engine->set_read_timestamp(timestamp);
        if (frame < 0) {
            QCoreApplication::sendPostedEvents();
            QCOMPARE(int(p.consumer.shown.size()), 0);
            QVERIFY(!capture.any_contains(QStringLiteral("[INFO] ZeAudioFilePlayer :: seek")));
            return;
        }
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_id(), frame);
        QCOMPARE(p.picture_number(), frame);
        QCOMPARE(p.engine->get_position(), frame);
        const qint64 second = a.time_ms(frame) / 1000 * 1000;
        QTRY_VERIFY(capture.contains_line(QStringLiteral("[INFO] ZeAudioFilePlayer :: seek %1 ms -> block %2").arg(second).arg(frame / 25)));
        // The next tick shows it once more, then reading goes on from there.
        p.tick();
        p.tick();
        QVERIFY(p.shown(3));
        QCOMPARE(p.consumer.shown.at(1).frame_id, frame);
        QCOMPARE(p.last_id(), frame + 1);
    }

    void seek_to_a_later_second_key_frame()
    {
        // Key frames at half seconds: the first one after the time is shown.
        MinuteRecipe s = minute(30, QTime(10, 20, 0, 500), 100);
        s.sound = false;
        const RecordedMinute r = tree->add_minute(s);
        Player p;
        QVERIFY(p.open({r}));
        p.engine->set_read_timestamp(QStringLiteral("20240105102002"));
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_id(), 50);  // 10:20:02.500
    }

    // Playing again from a frame between key frames shows that frame at
    // once, decoded from the key frame before it.
    void one_x_goes_on_from_a_frame_between_key_frames()
    {
        Player p;
        QVERIFY(p.open({a}));
        p.engine->set_read_timestamp(QStringLiteral("20240105101501"));
        QVERIFY(p.shown(1));
        for (int i = 0; i < 5; ++i)
            p.engine->read_and_display_next_frame(true);
        QVERIFY(p.shown(6));
        QCOMPARE(p.last_id(), 30);
        p.engine->change_rate(1.0);
        p.engine->toggle_pause();
        QVERIFY(p.engine->is_resync());
        p.times.clear();
        p.tick();  // the pictures it asked for have reached the view
        QCOMPARE(int(p.consumer.shown.size()), 7);
        QCOMPARE(p.last_id(), 31);
        QCOMPARE(p.picture_number(), 31);
        QCOMPARE(p.times, QList<QTime>{QTime(10, 15, 1, 240)});
        QVERIFY(!p.engine->is_resync());
        for (int i = 0; i < 20; ++i)
            p.tick();
        QVERIFY(p.shown(27));
        QCOMPARE(p.last_id(), 51);
        QCOMPARE(p.picture_number(), 51);
    }

    void next_file_of_another_stream_is_loaded_with_it()
    {
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a, only2}));
        QTRY_VERIFY(p.engine->forward_prefetch_finished());
        p.engine->set_read_timestamp(QStringLiteral("20240105101509"));
        QVERIFY(p.shown(1));
        for (int i = 0; i < 26; ++i)
            p.tick();
        QVERIFY(p.shown(27));
        QVERIFY(capture.contains_line(QStringLiteral(
            "[INFO] ZeStream read & control :: next :: requested stream '1' not found, retry with detected '2'")));
        QCOMPARE(p.engine->current_stream_id(), QStringLiteral("2"));
        QCOMPARE(p.last_stamp(), display_stamp(only2.timestamps.at(0)));
        p.engine->stop();
        QVERIFY(p.engine->current_stream_id().isEmpty());
    }

    void exact_streams_in_the_engine()
    {
        MinuteRecipe s = minute(31, QTime(10, 15, 0), 30);
        s.streams = {QStringLiteral("11"), QStringLiteral("2")};
        s.sound = false;
        const RecordedMinute r = tree->add_minute(s);
        QString detected;
        QStringList streams;
        const QList<ZeFrame> none = ZeStreamReadAndControl::parse_seek_file(QFileInfo(r.seek), "1", &detected, &streams);
        QVERIFY(none.isEmpty());
        QCOMPARE(detected, QStringLiteral("11"));
        QCOMPARE(streams, (QStringList{"11", "2"}));
        const QList<ZeFrame> two = ZeStreamReadAndControl::parse_seek_file(QFileInfo(r.video), "2", &detected, nullptr);
        QCOMPARE(two.size(), 30);
        QCOMPARE(two.first().get_content_type(), QStringLiteral("libx264"));
        QCOMPARE(two.first().get_framesize(), QStringLiteral("288x216"));
        QCOMPARE(two.first().get_offset(), qint64(r.units.at(0).bytes.size()));
    }

    void continue_read_moves_to_another_file_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("position");
        QTest::newRow("next begins at the first frame") << "1" << "next" << true << 0;
        QTest::newRow("previous begins at the last frame") << "1" << "previous" << true << 249;
        QTest::newRow("another stream is refused") << "2" << "next" << false << -1;
    }

    void continue_read_moves_to_another_file()
    {
        QFETCH(QString, stream);
        QFETCH(QString, direction);
        QFETCH(bool, ok);
        QFETCH(int, position);
        LogCapture capture;
        Player p;
        QVERIFY(p.open({a, b}));
        QCOMPARE(p.engine->continue_read(b.video, stream, false, direction), ok);
        if (!ok) {
            QVERIFY(capture.contains_line(QStringLiteral("[ERROR] ZeStream read & control :: continue read :: idstream not match")));
            QVERIFY(p.engine->get_current_file().fileName().contains(QLatin1String("101500")));
            return;
        }
        QVERIFY(p.engine->get_current_file().fileName().contains(QLatin1String("101600")));
        QCOMPARE(p.engine->get_position(), position);
        QCOMPARE(p.engine->frame_count(), 250);
        QVERIFY(p.engine->timer_interval() < 0);
    }

    void sends_the_clock_when_it_moved_100_ms()
    {
        Player p;
        QList<qlonglong> sent;
        QObject::connect(p.engine.get(), &ZeStreamReadAndControl::video_clock_ms, &p.consumer,
                         [&](qlonglong ms) { sent.append(ms); });
        QVERIFY(p.open({a}));
        for (int i = 0; i < 10; ++i)
            p.tick();
        QVERIFY(p.shown(10));
        // Frames 40 ms apart: every third one is 100 ms or more from the last sent.
        QCOMPARE(sent, (QList<qlonglong>{a.time_ms(0), a.time_ms(3), a.time_ms(6), a.time_ms(9)}));
        // Back by a second: sent at once.
        p.engine->set_read_timestamp(QStringLiteral("20240105101500"));
        QCOMPARE(sent.last(), qlonglong(a.time_ms(0)));
    }

    void a_missing_index_yields_nothing()
    {
        LogCapture capture;
        MinuteRecipe s = minute(32, QTime(10, 15, 0), 30);
        s.index = MinuteRecipe::Index::Missing;
        s.sound = false;
        const RecordedMinute r = tree->add_minute(s);
        Player p;
        QVERIFY(!p.open({r}));
        QVERIFY(capture.contains_line(QStringLiteral("[ERROR] ZeStream read & control :: Read Seek File :: no frame found")));
        p.engine->read_and_display_next_frame(false);
        QVERIFY(capture.contains_line(QStringLiteral("[INFO] ZeStream read & control :: next :: no frame")));
    }

    // At 1x the sound of each file is heard with its pictures, the file
    // changes as the pictures change files, whether the next file was
    // parsed ahead or is loaded at the end of the last one, by a tick or by
    // a step.
    void sound_follows_the_picture_across_two_file_changes_data()
    {
        QTest::addColumn<bool>("loaded_at_the_end");
        QTest::addColumn<bool>("by_steps");
        QTest::newRow("next files parsed ahead") << false << false;
        QTest::newRow("next file loaded at the end, after a turn backward") << true << false;
        QTest::newRow("steps into the next files") << false << true;
    }

    void sound_follows_the_picture_across_two_file_changes()
    {
        QFETCH(bool, loaded_at_the_end);
        QFETCH(bool, by_steps);
        LogCapture capture;
        Player p;
        QVERIFY(p.open(beeping));
        if (loaded_at_the_end) {
            p.engine->change_rate(-1.0);
            p.engine->change_rate(1.0);
            p.hold_timer();
        }
        Ear ear;
        int shown = 0;
        for (int f = 0; f < beeping.size(); ++f) {
            for (int i = 0; i < beeping.at(f).frames(); ++i) {
                const bool last = i == beeping.at(f).frames() - 1;
                if (last && !loaded_at_the_end && f + 1 < beeping.size())
                    QTRY_VERIFY(p.engine->forward_prefetch_finished());
                // Steps from the last frames of a file to the first ones of the next.
                if (by_steps && ((f > 0 && i < 3) || (f + 1 < beeping.size() && i > beeping.at(f).frames() - 4))) {
                    p.engine->read_and_display_next_frame(true);
                    p.settle();
                } else {
                    p.tick();
                }
                QVERIFY(p.shown(++shown));
                QCOMPARE(p.last_stamp(), display_stamp(beeping.at(f).timestamps.at(i)));
                if (i == 0 && f > 0) {
                    // The new file's sound from its start on, after what is
                    // left to play of the file before.
                    ZeAudioFilePlayer* player = p.engine->audio_player();
                    QMetaObject::invokeMethod(player, [] {}, Qt::BlockingQueuedConnection);
                    const qint64 start = beeping.at(f).block_times.first();
                    QTRY_VERIFY_WITH_TIMEOUT(player->chunk_starts().contains(start), 5000);
                    for (const auto& [from, to] : player->chunk_spans())
                        QVERIFY2(from >= start || to <= start,
                                 qPrintable(QStringLiteral("the sound of the file before plays on in file %1").arg(f)));
                }
                QVERIFY(ear.hear(p.engine->audio_player(), p.picture_ms(), 80));
            }
        }
        if (loaded_at_the_end)
            QVERIFY(capture.any_contains(QStringLiteral("next :: switched to next file (sync): 40_20240105_101504.zeseek")));
        else if (!by_steps)
            QVERIFY(capture.any_contains(QStringLiteral("next :: switching to next file (prefetched): 40_20240105_101508.zeseek")));
        else
            QVERIFY(capture.any_contains(QStringLiteral("next step :: switched to next (prefetched): 40_20240105_101508.zeseek")));
        int beeps = 0;
        const QString wrong = ear.out_of_step(&beeps);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(beeps, 12);
    }

    // Back into the file before, at -1x or by steps: 1x goes on from there
    // with that file's sound.
    void sound_follows_the_picture_back_into_the_previous_file_data()
    {
        QTest::addColumn<bool>("by_steps");
        QTest::newRow("at -1x") << false;
        QTest::newRow("by steps") << true;
    }

    void sound_follows_the_picture_back_into_the_previous_file()
    {
        QFETCH(bool, by_steps);
        Player p;
        QVERIFY(p.open(beeping, 1));
        p.engine->set_read_timestamp(QStringLiteral("20240105101504"));
        QVERIFY(p.shown(1));
        QCOMPARE(p.last_stamp(), display_stamp(beeping.at(1).timestamps.at(0)));
        if (!by_steps) {
            p.engine->change_rate(-1.0);
            p.hold_timer();
            QTRY_VERIFY(p.engine->backward_prefetch_finished());
        }
        // Back to frame 20 of the first file (10:15:01.960).
        const QString target = display_stamp(beeping.at(0).timestamps.at(20));
        for (int n = 0; n < 100 && p.last_stamp() != target; ++n) {
            if (by_steps) {
                p.engine->read_and_display_previous_frame(true);
                if (p.engine->get_current_file().fileName().contains(QLatin1String("101504"))
                    && !p.engine->backward_prefetch_finished())
                    QTRY_VERIFY(p.engine->backward_prefetch_finished());
            } else {
                p.clock.advance(80);
                p.engine->read_and_display_previous_frame(false);
            }
            p.settle();
        }
        QCOMPARE(p.last_stamp(), target);
        QVERIFY(p.engine->get_current_file().fileName().contains(QLatin1String("101500")));
        p.engine->change_rate(1.0);
        p.hold_timer();
        // Through the rest of the first file and the second, into the third.
        Ear ear;
        const qint64 end = beeping.at(2).time_ms(10);
        for (int n = 0; n < 200 && p.picture_ms() < end; ++n) {
            const int before = int(p.consumer.shown.size());
            p.tick();
            // Frames before the next key frame pass unseen.
            if (int(p.consumer.shown.size()) > before)
                QVERIFY(ear.hear(p.engine->audio_player(), p.picture_ms(), 80));
        }
        QVERIFY(p.picture_ms() >= end);
        // No file passed over: the pictures heard follow one another.
        QCOMPARE(ear.spans.size(), 1);
        int beeps = 0;
        const QString wrong = ear.out_of_step(&beeps);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(beeps, 7);  // 10:15:03 to 10:15:09
    }

    // Steps into a neighbour leave the prefetch of the other side made for
    // the file before: reading on from the new file takes its own neighbour.
    void reading_on_after_steps_takes_the_neighbour_data()
    {
        QTest::addColumn<bool>("forward");  // reading on forward after steps back, or the other way
        QTest::newRow("forward after steps back") << true;
        QTest::newRow("backward after steps forward") << false;
    }

    void reading_on_after_steps_takes_the_neighbour()
    {
        QFETCH(bool, forward);
        LogCapture capture;
        Player p;
        QVERIFY(p.open(beeping, 1));
        p.engine->set_read_timestamp(QStringLiteral("20240105101504"));
        QVERIFY(p.shown(1));
        // Reading starts the way it goes on: its prefetch is the stale one.
        p.engine->change_rate(forward ? 1.0 : -1.0);
        p.hold_timer();
        QTRY_VERIFY(forward ? p.engine->forward_prefetch_finished() : p.engine->backward_prefetch_finished());
        const QString stepped_into = forward ? QStringLiteral("101500") : QStringLiteral("101508");
        for (int n = 0; n < 120 && !p.engine->get_current_file().fileName().contains(stepped_into); ++n) {
            const int asked = capture.count(QStringLiteral("prefetch restarted for expected"));
            if (forward)
                p.engine->read_and_display_previous_frame(true);
            else
                p.engine->read_and_display_next_frame(true);
            // At the edge of the file the step asks for the neighbour's index.
            if (capture.count(QStringLiteral("prefetch restarted for expected")) > asked)
                QTRY_VERIFY(forward ? p.engine->backward_prefetch_finished() : p.engine->forward_prefetch_finished());
            p.settle();
        }
        QVERIFY(p.engine->get_current_file().fileName().contains(stepped_into));
        for (int n = 0; n < 120 && p.engine->get_current_file().fileName().contains(stepped_into); ++n) {
            p.clock.advance(80);
            p.tick(forward);
        }
        QVERIFY2(p.engine->get_current_file().fileName().contains(QLatin1String("101504")),
                 qPrintable(p.engine->get_current_file().fileName()));
    }

    // Whatever opens or seeks a file at another rate than 1x plays no
    // sound; back at 1x the sound comes again, in step.
    void sound_plays_only_at_one_x_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a skip into the next file at 4x") << "skip";
        QTest::newRow("a timeline seek in the file at 2x") << "seek";
        QTest::newRow("a timeline seek at -1x") << "backward";
        QTest::newRow("another stream at 4x") << "stream";
        QTest::newRow("pause and play at 4x") << "pause";
        QTest::newRow("the first sound opened at 4x") << "first";
    }

    void sound_plays_only_at_one_x()
    {
        QFETCH(QString, how);
        Player p;
        Ear ear;
        QList<QFileInfo> videos;
        for (const RecordedMinute& m : beeping)
            videos.append(QFileInfo(m.video));
        QString seek_to = QStringLiteral("20240105101505");  // the key frame of 10:15:05.480
        if (how == QLatin1String("first")) {
            seek_to = QStringLiteral("20240105101502");
            p.engine->change_rate(4.0);
            QVERIFY(p.open(beeping));
            QVERIFY(p.engine->audio_player());
            p.engine->read_forward();
        } else {
            QVERIFY(p.open(beeping));
            for (int i = 0; i < 20; ++i) {
                p.tick();
                QVERIFY(ear.hear(p.engine->audio_player(), p.picture_ms(), 80));
            }
            QVERIFY(ear.sounding > 0);
            if (how == QLatin1String("skip")) {
                p.engine->change_rate(4.0);
                QVERIFY(p.engine->continue_read(beeping.at(1).video, QStringLiteral("1"), true, QStringLiteral("next")));
            } else if (how == QLatin1String("seek")) {
                p.engine->change_rate(2.0);
                QVERIFY(p.engine->continue_read(beeping.at(0).video, QStringLiteral("1"), true, QStringLiteral("next")));
                seek_to = QStringLiteral("20240105101502");  // 10:15:02.440
            } else if (how == QLatin1String("backward")) {
                p.engine->change_rate(-1.0);
                QVERIFY(p.engine->continue_read(beeping.at(1).video, QStringLiteral("1"), true, QStringLiteral("previous")));
                seek_to = QStringLiteral("20240105101506");  // 10:15:06.520
            } else if (how == QLatin1String("stream")) {
                p.engine->change_rate(4.0);
                QVERIFY(p.engine->init_displayer(QFileInfo(beeping.at(1).seek), QStringLiteral("1"), videos));
                p.engine->read_forward();
            } else {
                p.engine->change_rate(4.0);
                p.engine->toggle_pause();
                p.engine->toggle_pause();
                seek_to = QStringLiteral("20240105101502");
            }
        }
        // The seek the player controller sends after opening the file.
        p.engine->set_read_timestamp(seek_to);
        p.settle();
        p.hold_timer();
        const qint64 at = p.picture_ms();
        QVERIFY(at > 0);
        ear.sounding = 0;
        // The player holds the sound about the picture, and none of it is played.
        QVERIFY(ear.hear(p.engine->audio_player(), at, 160));
        QVERIFY(p.engine->audio_player()->buffered_ms() > 0);
        QCOMPARE(ear.sounding, qint64(0));

        p.engine->change_rate(1.0);
        p.hold_timer();
        Ear again;
        for (int i = 0; i < 30; ++i) {
            const int before = int(p.consumer.shown.size());
            p.tick();
            if (int(p.consumer.shown.size()) > before)
                QVERIFY(again.hear(p.engine->audio_player(), p.picture_ms(), 80));
        }
        QVERIFY(again.sounding > 0);
        int beeps = 0;
        const QString wrong = again.out_of_step(&beeps);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(beeps >= 2);
    }

    void deleting_while_prefetch_and_sound_run()
    {
        for (int round = 0; round < 3; ++round) {
            Player p;
            QVERIFY(p.open({a, b}));
            p.engine->read_forward();
            p.engine->read_and_display_next_frame(false);
            p.engine->read_and_display_previous_frame(true);
            p.engine.reset();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ZeAudioFilePlayer::live_count(), 0, 20000);
    }
};

QTEST_MAIN(tst_ZeStreamReadAndControl)
#include "tst_ZeStreamReadAndControl.moc"
