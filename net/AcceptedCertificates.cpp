#include "net/AcceptedCertificates.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

QMutex& set_mutex()
{
    static QMutex m;
    return m;
}

QSet<QString>& fingerprints()
{
    static QSet<QString> s;
    return s;
}

QHash<QString, QString>& host_fingerprints()
{
    static QHash<QString, QString> h;
    return h;
}

} // namespace

bool AcceptedCertificates::contains(const QString& fingerprint)
{
    if (fingerprint.isEmpty())
        return false;
    QMutexLocker lock(&set_mutex());
    return fingerprints().contains(fingerprint.toLower());
}

void AcceptedCertificates::add(const QString& fingerprint)
{
    if (fingerprint.isEmpty())
        return;
    QMutexLocker lock(&set_mutex());
    fingerprints().insert(fingerprint.toLower());
}

void AcceptedCertificates::add_for_host(const QString& host_port, const QString& fingerprint)
{
    if (host_port.isEmpty() || fingerprint.isEmpty())
        return;
    QMutexLocker lock(&set_mutex());
    host_fingerprints().insert(host_port.toLower(), fingerprint.toLower());
}

QString AcceptedCertificates::for_host(const QString& host_port)
{
    QMutexLocker lock(&set_mutex());
    return host_fingerprints().value(host_port.toLower());
}

void AcceptedCertificates::clear_for_tests()
{
    QMutexLocker lock(&set_mutex());
    fingerprints().clear();
    host_fingerprints().clear();
}
