#include "ptz/CameraLogins.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

struct Logins {
    QMutex mutex;  // guards everything below
    QSet<QString> digest;
    QHash<QString, qint64> locked_until;
    std::function<qint64()> clock;
};

Logins& logins()
{
    static Logins l;
    return l;
}

qint64 monotonic_ms()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

// Under the mutex.
qint64 now_ms(const Logins& l)
{
    return l.clock ? l.clock() : monotonic_ms();
}

} // namespace

void CameraLogins::note_digest(const QString& camera)
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    l.digest.insert(camera);
}

bool CameraLogins::asked_digest(const QString& camera)
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    return l.digest.contains(camera);
}

void CameraLogins::note_locked(const QString& camera)
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    l.locked_until.insert(camera, now_ms(l) + kLockHoldMs);
}

qint64 CameraLogins::locked_for_ms(const QString& camera)
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    const auto it = l.locked_until.constFind(camera);
    if (it == l.locked_until.constEnd())
        return 0;
    const qint64 left = it.value() - now_ms(l);
    if (left > 0)
        return left;
    l.locked_until.remove(camera);
    return 0;
}

QString CameraLogins::locked_text(qint64 left_ms)
{
    return QStringLiteral("Compte verrouillé par la caméra (identifiants refusés) : plus aucune requête pendant %1 s")
        .arg((left_ms + 999) / 1000);
}

QString CameraLogins::refused_text()
{
    return QStringLiteral("Identifiants refusés par la caméra : rien n'est envoyé avant le prochain geste");
}

QString CameraLogins::held_back_text(const QString& camera)
{
    const qint64 left = locked_for_ms(camera);
    return left > 0 ? locked_text(left) : refused_text();
}

void CameraLogins::set_clock_for_tests(std::function<qint64()> now)
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    l.clock = std::move(now);
}

void CameraLogins::forget_for_tests()
{
    Logins& l = logins();
    QMutexLocker lock(&l.mutex);
    l.digest.clear();
    l.locked_until.clear();
}
