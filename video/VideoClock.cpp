/*
 * Supplies real time: QDateTime for the wall clock, QElapsedTimer for intervals, thread sleeps and
 * Qt timers. The precise sleep goes through nt_delay_execution when that pointer is set and
 * through the ordinary thread sleep otherwise. system() hands out one static instance, which has
 * no members to protect.
 */
#include "video/VideoClock.h"

#include "app/SystemTimer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {
class SystemVideoClock final : public VideoClock
{
public:
    qint64 now_ms() override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonic_ns() override
    {
        // Started by the first call, so values count from then; threads calling later share the
        // same origin.
        static const QElapsedTimer origin = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return origin.nsecsElapsed();
    }
    void sleep_ms(int ms) override
    {
        if (ms > 0)
            QThread::msleep(ulong(ms));
    }
    void precise_sleep_ms(qint64 ms) override
    {
        if (ms <= 0)
            return;
        if (nt_delay_execution) {
            // 5 ms gives -50000.
            const int64_t interval = -ms * 10000;  // relative, in 100-ns units
            nt_delay_execution(0, &interval);
        } else {
            QThread::msleep(ulong(ms));
        }
    }
    void single_shot(int delay_ms, QObject* context, std::function<void()> fn) override
    {
        // The timer is started on the context's own thread: callers may run
        // on a thread that has no event loop.
        QMetaObject::invokeMethod(
            context, [delay_ms, context, fn = std::move(fn)]() mutable { QTimer::singleShot(delay_ms, context, std::move(fn)); },
            Qt::QueuedConnection);
    }
};
} // namespace

VideoClock* VideoClock::system()
{
    static SystemVideoClock clock;
    return &clock;
}
