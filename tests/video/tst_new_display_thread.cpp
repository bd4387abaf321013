#include "support/FrameConsumer.h"
#include "support/LogCapture.h"
#include "support/TestVideoClock.h"
#include "video/FFmpegHandles.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/new_display_thread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTest>
#include <QTimeZone>
#include <cstring>

namespace {
constexpr qint64 kT0 = 1709633472000;  // 2024-03-05 10:11:12.000 UTC, the stream's time
constexpr qint64 kWall = 1700000000000;

QString text_of(qint64 pts)
{
    return QDateTime::fromMSecsSinceEpoch(pts, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

AVFramePtr picture(int w, int h, uint8_t luma = 120)
{
    AVFramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    std::memset(f->data[0], luma, size_t(f->linesize[0]) * size_t(h));
    std::memset(f->data[1], 128, size_t(f->linesize[1]) * size_t((h + 1) / 2));
    std::memset(f->data[2], 128, size_t(f->linesize[2]) * size_t((h + 1) / 2));
    return f;
}

struct FrameRecipe {
    qint64 pts = kT0;  // < 0: no time
    double fps = 25.0;
    int width = 64;
    int height = 48;
    bool with_picture = true;
    bool broken_picture = false;  // a picture record without pixels (0 x 0)
    bool keyframe = false;
    QString tag;
    int id = 0;
    QString text;  // empty: from pts
};

Frame* make_frame(const FrameRecipe& s)
{
    auto* f = new Frame();
    f->set_codec_width(s.broken_picture ? 0 : s.width);
    f->set_codec_height(s.broken_picture ? 0 : s.height);
    f->set_keyframe(s.keyframe);
    if (s.broken_picture) {
        AVFramePtr empty(av_frame_alloc());
        f->ref_avframe(empty.get());  // refused: the record stays, without pixels
    } else if (s.with_picture) {
        AVFramePtr p = picture(s.width, s.height);
        f->ref_avframe(p.get());
    }
    f->set_width(s.width);
    f->set_height(s.height);
    f->set_pix_fmt(AV_PIX_FMT_YUV420P);
    f->set_frame_id(s.id);
    const QString text = !s.text.isEmpty() ? s.text : (s.pts >= 0 ? text_of(s.pts) : QString());
    f->set_timestamp(text.toLatin1().constData());
    f->set_timestamp_ms(s.pts);
    f->set_fps(s.fps);
    f->set_frametag(s.tag);
    return f;
}

// A display thread fed by the test through its queue, on a manual clock.
struct Pacing {
    TestVideoClock clock{TestVideoClock::Mode::Manual, kWall};
    QPointer<new_display_thread> d = new new_display_thread();
    FrameConsumer view;
    int live_before = Frame::live_count();

    explicit Pacing(int buffer_ms)
    {
        d->set_name(QStringLiteral("cam"));
        d->set_buffer_ms(buffer_ms);
        d->set_clock(&clock);
        view.attach(d);
    }
    ~Pacing()
    {
        if (d) {
            d->set_stop();
            for (int i = 0; i < 100 && d->isRunning(); ++i) {
                clock.advance(100000);
                d->wait(50);
            }
            delete d.data();
        }
        QCoreApplication::sendPostedEvents();
    }
    void push(const FrameRecipe& s) { d->get_frame_queue()->push_back(make_frame(s)); }
    void push_run(int count, qint64 first_pts = kT0, int first_id = 1, double fps = 25.0)
    {
        for (int i = 0; i < count; ++i) {
            FrameRecipe s;
            s.pts = first_pts + qint64(i * 1000.0 / fps);
            s.id = first_id + i;
            s.fps = fps;
            s.keyframe = i == 0;
            push(s);
        }
    }
    bool start()
    {
        d->start();
        return settle();
    }
    bool settle()
    {
        const bool ok = clock.settle();
        QCoreApplication::sendPostedEvents();
        return ok;
    }
    bool step(qint64 ms)
    {
        clock.advance(ms);
        return settle();
    }
    int queued() { return d->get_frame_queue()->size(); }
    int live() const { return Frame::live_count() - live_before; }
};
} // namespace

class tst_new_display_thread : public QObject
{
    Q_OBJECT
private slots:
    void firstFrameAnchorsThenFramesComeOnTime();
    void queueBoundFollowsRateAndBuffer_data();
    void queueBoundFollowsRateAndBuffer();
    void afterARestartBufferingWaitsForAFifth();
    void lateFramesAreDropped_data();
    void lateFramesAreDropped();
    void jumpsReanchor_data();
    void jumpsReanchor();
    void tagsAndUntimedFramesAreNotPaced();
    void pictureLessActivityTagsAreNoSendErrors();
    void repeatedTimestampIsShownOnce();
    void hiddenViewGetsNothingButFramesComeBack();
    void detachedViewLosesNothingInFlight();
    void backedUpViewHoldsThenDrops();
    void outputSizeFollowsTheView_data();
    void outputSizeFollowsTheView();
    void smallSizeChangesAreIgnored();
    void stopPauseAndHideHandEveryFrameBack_data();
    void stopPauseAndHideHandEveryFrameBack();
    void staleStreamRestarts();
    void missingPicturesRestart();
    void directHandOffGate();
    void lastFrameCanBeCopied();
};

void tst_new_display_thread::firstFrameAnchorsThenFramesComeOnTime()
{
    LogCapture log;
    Pacing p(1000);
    p.push_run(30);
    QVERIFY(p.start());
    // Not bounded yet: the first frame anchors at once and waits the buffer.
    QCOMPARE(p.view.shown.size(), 0);
    QVERIFY(p.step(999));
    QCOMPARE(p.view.shown.size(), 0);
    QVERIFY(p.step(1));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(p.d->get_max_list_size(), 50);
    for (int k = 1; k <= 10; ++k) {
        QVERIFY(p.step(39));
        QCOMPARE(p.view.shown.size(), k);
        QVERIFY(p.step(1));
        QCOMPARE(p.view.shown.size(), k + 1);
    }
    for (int i = 0; i < p.view.shown.size(); ++i) {
        const FrameConsumer::Shown& s = p.view.shown[i];
        QCOMPARE(s.frame_id, i + 1);
        QCOMPARE(s.timestamp, text_of(kT0 + i * 40));
        QCOMPARE(s.fps, 25.0);
        QCOMPARE(s.keyframe, i == 0);
        QCOMPARE(QSize(s.width, s.height), QSize(64, 48));
        QVERIFY(s.had_buffer && s.fits);
    }
    QCOMPARE(p.view.released, 11);
    QCOMPARE(p.view.deleted, 11);
    QCOMPARE(p.d->get_in_flight(), 0);
    QCOMPARE(p.view.codec_sizes, QList<QSize>{QSize(64, 48)});
    QCOMPARE(p.view.buffering_reports.first(), qMakePair(true, 0.0));
    QCOMPARE(p.view.buffering_reports.last(), qMakePair(false, 100.0));
    QCOMPARE(p.clock.precise_sleeps(), 12);  // the twelfth frame is being waited for
    QVERIFY(log.any_contains(QStringLiteral("[INFO] Display [cam#")));
    QVERIFY(log.any_contains(QStringLiteral("] :: send frame :: send to display frame 1 :: codec 64x48 :: scaled=64x48")));
}

void tst_new_display_thread::queueBoundFollowsRateAndBuffer_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("buffer");
    QTest::addColumn<int>("bound");
    QTest::newRow("25 fps, 1000 ms") << 25.0 << 1000 << 50;
    QTest::newRow("10 fps, 100 ms: at least 3") << 10.0 << 100 << 3;
    QTest::newRow("30 fps, 5000 ms: at most 200") << 30.0 << 5000 << 200;
    QTest::newRow("7.5 fps, 2000 ms") << 7.5 << 2000 << 30;
    QTest::newRow("12.5 fps, 300 ms: whole part first") << 12.5 << 300 << 6;
}

void tst_new_display_thread::queueBoundFollowsRateAndBuffer()
{
    QFETCH(double, fps);
    QFETCH(int, buffer);
    QFETCH(int, bound);
    Pacing p(buffer);
    p.push_run(1, kT0, 1, fps);
    QVERIFY(p.start());
    QCOMPARE(p.d->get_max_list_size(), -1);
    QVERIFY(p.step(buffer));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(p.view.shown[0].fps, fps);
    QCOMPARE(p.d->get_max_list_size(), bound);
}

void tst_new_display_thread::afterARestartBufferingWaitsForAFifth()
{
    LogCapture log;
    Pacing p(1000);
    p.push_run(1);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 1);
    // Nothing more for over 10 s: stale, restarted, buffering again.
    QVERIFY(p.step(9000));
    QVERIFY(!log.any_contains(QStringLiteral("stale stream")));
    QVERIFY(p.step(20));
    QVERIFY(log.any_contains(QStringLiteral("] :: wallclock :: stale stream (no PTS progress 10020ms), restart parser")));
    QVERIFY(log.any_contains(QStringLiteral("] :: set stop and restart parser")));
    // The bound is 50: a fifth of it, 10 frames, before the clock is anchored.
    p.push_run(9, kT0 + 20000, 2);
    for (int i = 0; i < 5; ++i)
        QVERIFY(p.step(200));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(p.queued(), 9);
    QCOMPARE(p.view.buffering_reports.last(), qMakePair(true, 90.0));
    p.push_run(1, kT0 + 20000 + 9 * 40, 11);
    QVERIFY(p.step(20));
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 2);
    QCOMPARE(p.view.shown[1].frame_id, 2);
    QCOMPARE(p.view.buffering_reports.last(), qMakePair(false, 100.0));
}

void tst_new_display_thread::lateFramesAreDropped_data()
{
    QTest::addColumn<int>("lateness");
    QTest::addColumn<bool>("shown");
    QTest::newRow("2000 ms late: shown") << 2000 << true;
    QTest::newRow("2001 ms late: dropped") << 2001 << false;
}

void tst_new_display_thread::lateFramesAreDropped()
{
    QFETCH(int, lateness);
    QFETCH(bool, shown);
    Pacing p(1000);
    p.push_run(1);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 1);
    p.push_run(1, kT0 + 40, 2);
    QVERIFY(p.step(40 + lateness));
    QCOMPARE(p.view.shown.size(), shown ? 2 : 1);
    QCOMPARE(p.queued(), 0);
    // A dropped frame is destroyed here, not handed to the view.
    QCOMPARE(p.view.deleted, shown ? 2 : 1);
    QCOMPARE(p.live(), 0);
}

void tst_new_display_thread::jumpsReanchor_data()
{
    QTest::addColumn<int>("jump");
    QTest::addColumn<QString>("logged");
    QTest::newRow("6 s forward: a gap") << 6000 << "] :: wallclock :: re-anchor on PTS gap 6000ms";
    QTest::newRow("exactly 5 s: a future frame") << 5000 << "] :: wallclock :: re-anchor on future frame, lateness=-5000ms";
    QTest::newRow("1.5 s ahead: a future frame") << 1500 << "] :: wallclock :: re-anchor on future frame, lateness=-1500ms";
    QTest::newRow("1 s ahead: waited for") << 1000 << QString();
}

void tst_new_display_thread::jumpsReanchor()
{
    QFETCH(int, jump);
    QFETCH(QString, logged);
    LogCapture log;
    Pacing p(1000);
    p.push_run(1);
    p.push_run(1, kT0 + jump, 2);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(log.count(QStringLiteral("re-anchor")), logged.isEmpty() ? 0 : 1);
    if (!logged.isEmpty())
        QVERIFY(log.any_contains(logged));
    // Re-anchored frames wait one buffer; the rest wait for their time.
    QVERIFY(p.step(999));
    QCOMPARE(p.view.shown.size(), 1);
    QVERIFY(p.step(1));
    QCOMPARE(p.view.shown.size(), 2);
    QCOMPARE(p.live(), 0);
}

void tst_new_display_thread::tagsAndUntimedFramesAreNotPaced()
{
    LogCapture log;
    Pacing p(1000);
    FrameRecipe pause;
    pause.tag = QStringLiteral("PAUSE");
    pause.with_picture = false;
    pause.id = 1;
    p.push(pause);
    FrameRecipe activity;
    activity.tag = QStringLiteral("noobjects");
    activity.id = 2;
    activity.pts = kT0 + 100000;  // far ahead: not waited for
    p.push(activity);
    FrameRecipe untimed;
    untimed.pts = -1;
    untimed.id = 3;
    untimed.text = QStringLiteral("2024-03-05 10:11:13.000");
    p.push(untimed);
    FrameRecipe marker;  // the replay marker of a looping recording
    marker.pts = -1;
    marker.id = -99;
    marker.with_picture = false;
    marker.text = QStringLiteral("REPLAY");
    p.push(marker);
    QVERIFY(p.start());
    QVERIFY(p.step(20));
    QCOMPARE(p.queued(), 0);
    QCOMPARE(p.view.shown.size(), 2);
    QCOMPARE(p.view.shown[0].frame_id, 2);
    QCOMPARE(p.view.shown[1].frame_id, 3);
    QCOMPARE(p.view.deleted, 4);
    QVERIFY(p.view.errors.contains(qMakePair(text_of(kT0 + 100000), QStringLiteral("NO ACTIVITY"))));
    QVERIFY(!log.any_contains(QStringLiteral("frame is NULL")));
    QCOMPARE(p.clock.precise_sleeps(), 0);
}

void tst_new_display_thread::pictureLessActivityTagsAreNoSendErrors()
{
    {
        LogCapture log;
        Pacing p(1000);
        for (int i = 0; i < 60; ++i) {
            FrameRecipe tag;
            tag.tag = QStringLiteral("noobjects");
            tag.with_picture = false;
            tag.pts = kT0 + i * 100;
            p.push(tag);
        }
        QVERIFY(p.start());
        QCOMPARE(p.queued(), 0);
        QCOMPARE(p.view.deleted, 60);
        QVERIFY(!log.any_contains(QStringLiteral("send frame ERROR")));
        QVERIFY(!log.any_contains(QStringLiteral("set stop and restart parser")));
    }
    {
        // Frames that do fail are counted, and past 50 the stream is restarted.
        LogCapture log;
        Pacing p(1000);
        for (int i = 0; i < 51; ++i) {
            FrameRecipe broken;
            broken.broken_picture = true;
            broken.pts = -1;
            broken.text = QStringLiteral("t%1").arg(i);
            p.push(broken);
        }
        QVERIFY(p.start());
        QCOMPARE(log.count(QStringLiteral("] :: buffer calculation :: send frame ERROR [51]")), 1);
        QCOMPARE(log.count(QStringLiteral("] :: set stop and restart parser")), 1);
        QVERIFY(p.view.errors.contains(qMakePair(QStringLiteral("t0"), QStringLiteral("Decoded frame size 0x0"))));
        QCOMPARE(p.view.shown.size(), 0);
    }
}

void tst_new_display_thread::repeatedTimestampIsShownOnce()
{
    Pacing p(1000);
    FrameRecipe a;
    a.id = 1;
    p.push(a);
    FrameRecipe b = a;
    b.id = 2;
    b.pts = kT0 + 40;
    b.text = text_of(kT0);  // the same time stamp text
    p.push(b);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QVERIFY(p.step(40));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(p.view.deleted, 2);
    QCOMPARE(p.view.released, 1);
    QCOMPARE(p.live(), 0);
}

void tst_new_display_thread::hiddenViewGetsNothingButFramesComeBack()
{
    LogCapture log;
    Pacing p(1000);
    p.push_run(5);
    QVERIFY(p.start());
    emit p.view.display_hidden(false);
    QVERIFY(log.any_contains(QStringLiteral("] :: Display is hidden :: pause 0")));
    QVERIFY(p.step(1000));
    for (int i = 0; i < 4; ++i)
        QVERIFY(p.step(40));
    QCOMPARE(p.view.shown.size(), 0);
    QCOMPARE(p.view.deleted, 5);
    QCOMPARE(p.d->get_in_flight(), 0);
    emit p.view.display_show();
    QVERIFY(log.any_contains(QStringLiteral("] :: Display is visible")));
    p.push_run(2, kT0 + 200, 6);
    QVERIFY(p.step(40));
    QVERIFY(p.step(40));
    QCOMPARE(p.view.shown.size(), 2);
    QCOMPARE(p.live(), 0);
}

void tst_new_display_thread::detachedViewLosesNothingInFlight()
{
    // The view lets go while frames and picture buffers are on their way:
    // each comes back to the view (posted before) or is freed by the thread.
    Pacing p(200);
    p.view.report_paints = false;
    p.push_run(30);
    QVERIFY(p.start());
    QVERIFY(p.step(400));
    const int shown_before = int(p.view.shown.size());
    QVERIFY(shown_before > 0);
    // More hand-overs posted, not yet delivered, then the view goes.
    p.clock.advance(200);
    QVERIFY(p.clock.settle());
    p.d->detach_view(&p.view);
    QCoreApplication::sendPostedEvents();
    const int delivered = int(p.view.shown.size());
    QCOMPARE(p.view.released, delivered);  // every buffer given to the view came back
    // From now on the thread frees what it hands over.
    for (int i = 0; i < 10; ++i)
        QVERIFY(p.step(100));
    QCOMPARE(int(p.view.shown.size()), delivered);
    p.d->set_stop();
    for (int i = 0; i < 100 && p.d->isRunning(); ++i) {
        p.clock.advance(100000);
        p.d->wait(50);
    }
    QVERIFY(!p.d->isRunning());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p.live(), 0);
}

void tst_new_display_thread::backedUpViewHoldsThenDrops()
{
    LogCapture log;
    TestVideoClock clock(TestVideoClock::Mode::Instant);
    QPointer<new_display_thread> d = new new_display_thread();
    d->set_name(QStringLiteral("cam"));
    d->set_buffer_ms(1000);
    d->set_clock(&clock);
    FrameConsumer view;
    view.report_paints = false;
    view.attach(d);
    const int before = Frame::live_count();
    const qint64 start = clock.now_ms();
    for (int i = 0; i < 200; ++i) {
        FrameRecipe s;
        s.pts = start + i * 40;  // the stream's time runs with the clock here
        s.id = i + 1;
        s.fps = 100;  // a bound of 200: nothing trimmed
        d->get_frame_queue()->push_back(make_frame(s));
    }
    d->start();
    QTRY_COMPARE_WITH_TIMEOUT(d->get_frame_queue()->size(), 0, 20000);
    d->set_stop();
    QVERIFY(d->wait(5000));
    QCoreApplication::sendPostedEvents();
    // Three in flight, then drops until nothing was emitted for 5 s.
    QCOMPARE(log.count(QStringLiteral("] :: wallclock :: inflight stuck (no emit progress ")), 1);
    QCOMPARE(view.shown.size(), 6);
    QCOMPARE(view.shown[0].frame_id, 1);
    QCOMPARE(view.shown[1].frame_id, 2);
    QCOMPARE(view.shown[2].frame_id, 3);
    QVERIFY(view.shown[3].frame_id > 20);
    delete d.data();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(Frame::live_count(), before);
}

void tst_new_display_thread::outputSizeFollowsTheView_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<int>("quality");
    QTest::newRow("fit, same shape") << QSize(640, 480) << QSize(320, 240) << true << 0 << QSize(320, 240) << 2;
    QTest::newRow("fit inside a square") << QSize(640, 480) << QSize(400, 400) << true << 0 << QSize(400, 300) << 2;
    QTest::newRow("stretched") << QSize(640, 480) << QSize(200, 100) << false << 0 << QSize(200, 100) << 2;
    QTest::newRow("no size: the source") << QSize(640, 480) << QSize(0, 0) << true << 0 << QSize(640, 480) << 2;
    QTest::newRow("zoom 2 enlarges the output") << QSize(640, 480) << QSize(160, 120) << true << 2 << QSize(320, 240) << 2;
    QTest::newRow("zoom stops at the source") << QSize(640, 480) << QSize(160, 120) << true << 8 << QSize(640, 480) << 2;
    QTest::newRow("large output keeps the quality") << QSize(1920, 1080) << QSize(1280, 720) << true << 0
                                                    << QSize(1280, 720) << 1024;
}

void tst_new_display_thread::outputSizeFollowsTheView()
{
    QFETCH(QSize, source);
    QFETCH(QSize, view);
    QFETCH(bool, keep);
    QFETCH(int, zoom);
    QFETCH(QSize, output);
    QFETCH(int, quality);
    LogCapture log;
    Pacing p(1000);
    p.d->set_display_size(view.width(), view.height(), keep, zoom);
    FrameRecipe s;
    s.width = source.width();
    s.height = source.height();
    s.id = 1;
    p.push(s);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 1);
    QCOMPARE(QSize(p.view.shown[0].width, p.view.shown[0].height), output);
    QVERIFY(p.view.shown[0].fits);
    QVERIFY(log.any_contains(QStringLiteral(" q=%1 fmt=yuv420p").arg(quality)));
}

void tst_new_display_thread::smallSizeChangesAreIgnored()
{
    LogCapture log;
    Pacing p(1000);
    p.d->set_display_size(320, 240, true, 0);
    for (int i = 0; i < 3; ++i) {
        FrameRecipe s;
        s.width = 640;
        s.height = 480;
        s.pts = kT0 + i * 40;
        p.push(s);
    }
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(log.count(QStringLiteral("] :: setup scaler :: src ")), 1);
    p.d->set_display_size(323, 243, true, 0);
    QVERIFY(p.step(40));
    QCOMPARE(log.count(QStringLiteral("] :: setup scaler :: src ")), 1);
    QCOMPARE(p.view.shown.last().width, 320);
    p.d->set_display_size(324, 244, true, 0);
    QVERIFY(p.step(40));
    QCOMPARE(log.count(QStringLiteral("] :: setup scaler :: src ")), 2);
    QCOMPARE(QSize(p.view.shown.last().width, p.view.shown.last().height), QSize(324, 243));
}

void tst_new_display_thread::stopPauseAndHideHandEveryFrameBack_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("stop") << "stop";
    QTest::newRow("pause") << "pause";
    QTest::newRow("hidden with pause") << "hide";
}

void tst_new_display_thread::stopPauseAndHideHandEveryFrameBack()
{
    QFETCH(QString, action);
    LogCapture log;
    Pacing p(1000);
    p.push_run(20);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.view.shown.size(), 1);
    if (action == QLatin1String("stop"))
        emit p.view.display_stop();
    else if (action == QLatin1String("pause"))
        emit p.view.display_pause();
    else
        emit p.view.display_hidden(true);
    p.clock.advance(1000);
    QVERIFY(p.d->wait(5000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p.queued(), 0);
    QCOMPARE(p.view.deleted, 20);
    QCOMPARE(p.live(), 0);
    QVERIFY(log.any_contains(QStringLiteral("] :: buffering calculation :: quit")));
    if (action == QLatin1String("hide"))
        QVERIFY(log.any_contains(QStringLiteral("] :: Display is hidden :: pause 1")));
}

void tst_new_display_thread::staleStreamRestarts()
{
    LogCapture log;
    Pacing p(1000);
    p.push_run(2);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QVERIFY(p.step(40));
    // The second frame moved the stream's time when it was first looked at,
    // at wall + 1000.
    QVERIFY(p.step(9960));
    QVERIFY(!log.any_contains(QStringLiteral("stale stream")));
    QVERIFY(p.step(20));
    QCOMPARE(log.count(QStringLiteral("] :: wallclock :: stale stream (no PTS progress 10020ms), restart parser")), 1);
    // Checked again only 10 s later.
    QVERIFY(p.step(5000));
    QCOMPARE(log.count(QStringLiteral("stale stream")), 1);
}

void tst_new_display_thread::missingPicturesRestart()
{
    LogCapture log;
    Pacing p(1000);
    p.push_run(1);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    // The stream goes on in time, without pictures.
    for (int i = 1; i <= 30; ++i) {
        FrameRecipe s;
        s.pts = kT0 + i * 1000;
        s.with_picture = false;
        p.push(s);
        QVERIFY(p.step(1000));
    }
    QVERIFY(!log.any_contains(QStringLiteral("no real image")));
    FrameRecipe s;
    s.pts = kT0 + 31000;
    s.with_picture = false;
    p.push(s);
    QVERIFY(p.step(20));
    QCOMPARE(log.count(QStringLiteral("] :: wallclock :: no real image displayed for 30020ms, restart parser")), 1);
    QVERIFY(!log.any_contains(QStringLiteral("stale stream")));
}

namespace {
std::atomic<int> g_freed{0};
void count_free(void*, uint8_t* data)
{
    av_free(data);
    g_freed.fetch_add(1);
}
AVBufferRef* counted_buffer(int size)
{
    auto* data = static_cast<uint8_t*>(av_mallocz(size_t(size)));
    return av_buffer_create(data, size_t(size), count_free, nullptr, 0);
}
} // namespace

void tst_new_display_thread::directHandOffGate()
{
    g_freed.store(0);
    QPointer<new_display_thread> d = new new_display_thread();
    d->set_buffer_ms(0);
    FrameConsumer view;
    view.report_paints = false;
    view.attach(d);
    auto hand = [&](int id, int w, int h, const QString& tag = QString()) {
        AVBufferRef* buf = w > 0 ? counted_buffer(w * h * 4) : nullptr;
        d->get_streamparser_frame_decoded_old(buf ? buf->data : nullptr, w * 4, text_of(kT0 + id), QString(), false, id,
                                              w, h, 25.0, tag, id == 1, buf);
    };
    hand(1, 64, 48);
    for (int i = 2; i <= 31; ++i)
        hand(i, 64, 48);  // the view has not painted: dropped
    hand(32, 64, 48);     // the 31st in a row goes through
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view.shown.size(), 2);
    QCOMPARE(view.shown[1].frame_id, 32);
    QCOMPARE(g_freed.load(), 32);  // dropped ones at once, shown ones by the view
    QCOMPARE(view.released, 2);
    // A paint report opens the gate; a time without a picture leaves it open.
    emit view.send_duration(0);
    hand(33, -99, -99);
    hand(34, 64, 48, QStringLiteral("NoObjects"));
    hand(35, 64, 48);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view.shown.size(), 4);
    QCOMPARE(view.shown[2].width, -99);
    QCOMPARE(view.shown[3].frame_id, 33 + 1);
    QVERIFY(view.errors.contains(qMakePair(text_of(kT0 + 34), QStringLiteral("NO ACTIVITY"))));
    emit view.send_duration(0);
    hand(36, 64, 48);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view.shown.last().frame_id, 36);
    QCOMPARE(g_freed.load(), 35);
    // In direct mode a stop deletes the thread object later.
    emit view.display_stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(d.isNull());
}

void tst_new_display_thread::lastFrameCanBeCopied()
{
    Pacing p(1000);
    AVFramePtr dst(av_frame_alloc());
    QCOMPARE(p.d->copy_last_frame(nullptr), -1);
    QCOMPARE(p.d->copy_last_frame(dst.get()), -1);
    FrameRecipe s;
    s.width = 96;
    s.height = 64;
    p.push(s);
    QVERIFY(p.start());
    QVERIFY(p.step(1000));
    QCOMPARE(p.d->copy_last_frame(dst.get()), 0);
    QCOMPARE(dst->width, 96);
    QCOMPARE(dst->format, int(AV_PIX_FMT_YUV420P));
    av_frame_unref(dst.get());
    // The reader's direct path stores its own.
    AVFramePtr pic = picture(32, 16);
    p.d->store_last_frame(pic.get());
    QCOMPARE(p.d->copy_last_frame(dst.get()), 0);
    QCOMPARE(dst->width, 32);
}

QTEST_MAIN(tst_new_display_thread)
#include "tst_new_display_thread.moc"
