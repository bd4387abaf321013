#pragma once

#include "video/VideoClock.h"

#include <QList>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <mutex>

// A clock for the live video tests.
// - Real: the wall clock plus an offset the test moves; sleeps really sleep.
// - Instant: like Real, but every sleep moves the offset instead of waiting.
// - Manual: time stands still until the test advances it; a sleeping thread
//   wakes once its deadline is reached, so a test can step a pacing loop.
// Delayed calls are written down; they run at once (Real, Instant) or when
// the time is advanced past them (Manual).
class TestVideoClock : public VideoClock
{
public:
    enum class Mode { Real, Instant, Manual };
    explicit TestVideoClock(Mode mode = Mode::Instant, qint64 start_ms = 1700000000000);
    ~TestVideoClock() override;

    qint64 now_ms() override;
    void sleep_ms(int ms) override;
    void precise_sleep_ms(qint64 ms) override;
    void single_shot(int delay_ms, QObject* context, std::function<void()> fn) override;

    // Manual and Real: moves the time forward.
    void advance(qint64 ms);
    // Each now_ms() call moves the time by this much afterwards (Real, Instant).
    void set_step_per_read(qint64 ms) { m_step.store(ms); }
    // Manual: waits until `threads` threads sleep on this clock, each until
    // a time still to come (they are done with the present).
    bool settle(int threads = 1, int timeout_ms = 10000);
    int sleepers() const;

    QList<int> single_shot_delays() const;
    QList<qint64> sleeps() const;  // every sleep asked for, in order
    qint64 slept_total() const;
    int precise_sleeps() const { return m_precise.load(); }
    void clear_records();

private:
    void wait_until(qint64 deadline);

    struct Pending {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    const Mode m_mode;
    qint64 m_real_base;
    std::atomic<qint64> m_offset{0};
    std::atomic<qint64> m_step{0};
    std::atomic<int> m_precise{0};
    // The standard ones: ThreadSanitizer sees them (scripts/tsan.sh).
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<qint64> m_deadlines;  // of the threads asleep
    QList<int> m_delays;
    QList<qint64> m_sleeps;
    QList<Pending> m_pending;
};
