#pragma once

#include <QString>

class QIODevice;

// SHA-256 digests of downloaded files, as lower-case hexadecimal text, read in
// blocks so that a file of any size takes the same little memory. OpenSSL's
// digest, several times faster than Qt's own on this platform.

// The device's content from its current position to its end; empty when a
// read fails.
QString device_sha256(QIODevice& device);
// The whole file; empty when it cannot be opened or read.
QString file_sha256(const QString& path);
