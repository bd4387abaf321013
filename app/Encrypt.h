#pragma once

#include <QByteArray>
#include <QtGlobal>

// Whole-file AES-256-CBC with PKCS#7 padding and nothing else in the file
// (no header, IV or tag), as the platform's servers and tools write it.
// Files are written with the plain key form (the first 32 and 16 characters
// of the key and IV texts as bytes); reading also tries the hex-decoded
// form. The key texts are deployment secrets (app/Secrets.h). No state:
// any thread may call these at the same time.
class Encrypt
{
public:
    // Paths are 8-bit texts in the local encoding (QFile::encodeName).
    // Empty on any failure; an empty clear text looks the same (the log differs).
    static QByteArray decrypt_file(const QByteArray& path);
    // 1 on success, negative on failure. The clear text is wiped afterwards.
    static int encrypt_to_file(QByteArray clear, const QByteArray& path);

    // Byte count read (0 for an empty file), -1 on failure.
    static qint64 read_file(const QByteArray& path, QByteArray* out);
    // Atomic: the target is replaced only once every byte is written. 1 or -1.
    static int write_file(const QByteArray& path, const char* data, qint64 count);

    // Output byte count, or -1 (also when the final padding check fails).
    // out must hold count + 16 bytes. One cipher context per call.
    static int encrypt_buffer(const unsigned char* in, int count, const unsigned char* key,
                              const unsigned char* iv, unsigned char* out);
    static int decrypt_buffer(const unsigned char* in, int count, const unsigned char* key,
                              const unsigned char* iv, unsigned char* out);
};
