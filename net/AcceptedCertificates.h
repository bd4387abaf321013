#pragma once

#include <QString>

// SHA-256 fingerprints (lower-case hexadecimal) of the server certificates
// the user accepted during this run. Shared by every network access manager
// of the process, whatever its thread; never stored.
class AcceptedCertificates
{
public:
    static bool contains(const QString& fingerprint);
    static void add(const QString& fingerprint);

    // A certificate accepted for one address only ("host:port", host in lower
    // case), as the camera drivers pin it; not part of the set above.
    static void add_for_host(const QString& host_port, const QString& fingerprint);
    // The fingerprint accepted for that address; empty when none.
    static QString for_host(const QString& host_port);

    static void clear_for_tests();
};
