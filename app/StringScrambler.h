#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Turns a short text into a printable scrambled text and back under a
// 64-bit key: version byte 3, a flags byte, then a keyed XOR chain over a
// random byte, a CRC-16/X-25 of the payload and the payload (compressed
// when that is shorter), all in Base64. Stored passwords, addresses and the
// site's small configuration files use this form. No shared state.
class StringScrambler
{
public:
    explicit StringScrambler(quint64 key);

    QString encrypt_to_string(const QString& text) const;
    // Empty when the input is not a scrambled text for this key.
    QString decrypt_to_string(const QString& text) const;

    QByteArray encrypt_to_bytes(const QByteArray& clear) const;
    QByteArray decrypt_to_bytes(const QByteArray& scrambled) const;

private:
    void split_key();

    quint64 m_key;
    quint8 m_key_bytes[8] = {};  // byte 0 is the least significant
};
