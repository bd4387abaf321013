#include "support/TestVideoClock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

TestVideoClock::TestVideoClock(Mode mode, qint64 start_ms) : m_mode(mode)
{
    // Real and Instant follow the wall clock; Manual starts at start_ms.
    m_real_base = QDateTime::currentMSecsSinceEpoch();
    if (mode == Mode::Manual)
        m_offset.store(start_ms - m_real_base);
}

TestVideoClock::~TestVideoClock() = default;

qint64 TestVideoClock::now_ms()
{
    const qint64 base = m_mode == Mode::Manual ? m_real_base : QDateTime::currentMSecsSinceEpoch();
    const qint64 value = base + m_offset.load();
    if (const qint64 step = m_step.load())
        m_offset.fetch_add(step);
    return value;
}

void TestVideoClock::wait_until(qint64 deadline)
{
    std::unique_lock lock(m_mutex);
    m_deadlines.append(deadline);
    m_changed.notify_all();
    while (m_real_base + m_offset.load() < deadline)
        m_changed.wait_for(lock, std::chrono::milliseconds(200));
    m_deadlines.removeOne(deadline);
    m_changed.notify_all();
}

void TestVideoClock::sleep_ms(int ms)
{
    {
        std::unique_lock lock(m_mutex);
        m_sleeps.append(ms);
    }
    switch (m_mode) {
    case Mode::Real:
        if (ms > 0)
            QThread::msleep(ulong(ms));
        break;
    case Mode::Instant:
        m_offset.fetch_add(ms);
        QThread::yieldCurrentThread();
        break;
    case Mode::Manual:
        wait_until(m_real_base + m_offset.load() + ms);
        break;
    }
}

void TestVideoClock::precise_sleep_ms(qint64 ms)
{
    m_precise.fetch_add(1);
    sleep_ms(int(ms));
}

void TestVideoClock::single_shot(int delay_ms, QObject* context, std::function<void()> fn)
{
    std::unique_lock lock(m_mutex);
    m_delays.append(delay_ms);
    if (m_mode == Mode::Manual) {
        m_pending.append({m_real_base + m_offset.load() + delay_ms, context, std::move(fn)});
        return;
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void TestVideoClock::advance(qint64 ms)
{
    QList<Pending> due;
    {
        std::unique_lock lock(m_mutex);
        m_offset.fetch_add(ms);
        const qint64 now = m_real_base + m_offset.load();
        for (qsizetype i = 0; i < m_pending.size();) {
            if (m_pending[i].due <= now)
                due.append(m_pending.takeAt(i));
            else
                ++i;
        }
        m_changed.notify_all();
    }
    for (Pending& p : due)
        if (p.context)
            QMetaObject::invokeMethod(p.context.data(), std::move(p.fn), Qt::QueuedConnection);
}

bool TestVideoClock::settle(int threads, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    std::unique_lock lock(m_mutex);
    for (;;) {
        const qint64 now = m_real_base + m_offset.load();
        bool all_future = m_deadlines.size() >= threads;
        for (qint64 d : m_deadlines)
            all_future = all_future && d > now;
        if (all_future)
            return true;
        if (deadline.hasExpired())
            return false;
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

int TestVideoClock::sleepers() const
{
    std::unique_lock lock(m_mutex);
    return int(m_deadlines.size());
}

QList<int> TestVideoClock::single_shot_delays() const
{
    std::unique_lock lock(m_mutex);
    return m_delays;
}

QList<qint64> TestVideoClock::sleeps() const
{
    std::unique_lock lock(m_mutex);
    return m_sleeps;
}

qint64 TestVideoClock::slept_total() const
{
    qint64 total = 0;
    for (qint64 s : sleeps())
        total += s;
    return total;
}

void TestVideoClock::clear_records()
{
    std::unique_lock lock(m_mutex);
    m_delays.clear();
    m_sleeps.clear();
    m_precise.store(0);
}
