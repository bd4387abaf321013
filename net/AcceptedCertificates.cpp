#include "net/AcceptedCertificates.h"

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

void AcceptedCertificates::clear_for_tests()
{
    QMutexLocker lock(&set_mutex());
    fingerprints().clear();
}
