#pragma once

#include <QtGlobal>
#include <functional>

class QObject;

// Time as the live video pipeline sees it: the wall clock, the sleeps of the
// reader and of the display pacing, and delayed calls. Tests give their own
// so that long delays and pacing can be checked without waiting.
class VideoClock
{
public:
    virtual ~VideoClock() = default;

    // Milliseconds since 1970-01-01 UTC.
    virtual qint64 now_ms() = 0;
    // A clock that never goes back, in nanoseconds from an arbitrary origin.
    // Test clocks get their own time, scaled.
    virtual qint64 monotonic_ns() { return now_ms() * 1000000; }
    virtual void sleep_ms(int ms) = 0;
    // The sub-millisecond relative sleep of the display pacing.
    virtual void precise_sleep_ms(qint64 ms) = 0;
    // Calls fn once after delay_ms on context's thread, unless context is gone.
    virtual void single_shot(int delay_ms, QObject* context, std::function<void()> fn) = 0;

    // The real clock, shared by every user that was given no other.
    static VideoClock* system();
};
