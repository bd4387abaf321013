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
    static void clear_for_tests();
};
