#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// What each camera told the PTZ workers about logins, for the whole program
// and every driver that reaches it ("host:port", as CameraCertificates names
// it). Thread-safe: the workers of all drivers read and write it.
//
// A camera that once asked for a Digest login is offered Digest only over
// http from then on, so that a later Basic challenge at its address never
// gets the password in clear. A camera that answered 490 (its account lock)
// is sent nothing for kLockHoldMs.
class CameraLogins
{
public:
    static constexpr qint64 kLockHoldMs = 60 * 1000;

    static void note_digest(const QString& camera);
    static bool asked_digest(const QString& camera);

    static void note_locked(const QString& camera);
    // Milliseconds left of the camera's lock; 0 when it is not locked.
    static qint64 locked_for_ms(const QString& camera);

    // What the user is told of a request that was not sent: the lock and its
    // seconds left, or the credentials the camera refused in this gesture.
    static QString locked_text(qint64 left_ms);
    static QString refused_text();
    static QString held_back_text(const QString& camera);

    // Test seams, process-wide: the clock the locks are measured on, in
    // milliseconds (empty: a monotonic clock), and forgetting everything.
    static void set_clock_for_tests(std::function<qint64()> now_ms);
    static void forget_for_tests();
};
