#include "app/StringScrambler.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtDebug>

namespace {

constexpr char kVersion = 3;
constexpr quint8 kFlagCompressed = 0x01;
constexpr quint8 kFlagChecksum = 0x02;
constexpr quint8 kFlagHash = 0x04;

quint16 crc16(const QByteArray& data)
{
    return qChecksum(QByteArrayView(data), Qt::ChecksumIso3309);
}

} // namespace

StringScrambler::StringScrambler(quint64 key)
    : m_key(key)
{
    split_key();
}

void StringScrambler::split_key()
{
    for (int i = 0; i < 8; ++i)
        m_key_bytes[i] = quint8((m_key >> (8 * i)) & 0xff);
}

QString StringScrambler::encrypt_to_string(const QString& text) const
{
    return QString::fromLatin1(encrypt_to_bytes(text.toUtf8()).toBase64());
}

QString StringScrambler::decrypt_to_string(const QString& text) const
{
    // Characters outside the Base64 alphabet are skipped.
    return QString::fromUtf8(decrypt_to_bytes(QByteArray::fromBase64(text.toLatin1())));
}

QByteArray StringScrambler::encrypt_to_bytes(const QByteArray& clear) const
{
    QByteArray payload = clear;
    quint8 flags = 0;

    const QByteArray compressed = qCompress(payload, 9);
    if (compressed.size() < payload.size()) {
        payload = compressed;
        flags |= kFlagCompressed;
    }

    const quint16 crc = crc16(payload);
    flags |= kFlagChecksum;

    QByteArray body;
    body.reserve(3 + payload.size());
    body.append(char(QRandomGenerator::global()->generate() & 0xff));
    body.append(char(crc >> 8));
    body.append(char(crc & 0xff));
    body.append(payload);

    quint8 previous = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const quint8 scrambled = quint8(body[i]) ^ m_key_bytes[i % 8] ^ previous;
        body[i] = char(scrambled);
        previous = scrambled;
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(kVersion);
    result.append(char(flags));
    result.append(body);
    return result;
}

QByteArray StringScrambler::decrypt_to_bytes(const QByteArray& scrambled) const
{
    if (scrambled.size() < 3)
        return QByteArray();
    if (scrambled.at(0) != kVersion) {
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }
    const quint8 flags = quint8(scrambled.at(1));
    QByteArray body = scrambled.mid(2);

    quint8 previous = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const quint8 current = quint8(body[i]);
        body[i] = char(current ^ m_key_bytes[i % 8] ^ previous);
        previous = current;
    }
    body.remove(0, 1);  // the random byte

    bool intact = true;
    if (flags & kFlagChecksum) {
        if (body.size() < 2)
            return QByteArray();
        const quint16 stored = quint16(quint8(body.at(0)) << 8 | quint8(body.at(1)));
        body.remove(0, 2);
        intact = crc16(body) == stored;
    } else if (flags & kFlagHash) {
        if (body.size() < 20)
            return QByteArray();
        const QByteArray stored = body.left(20);
        body.remove(0, 20);
        intact = QCryptographicHash::hash(body, QCryptographicHash::Sha1) == stored;
    }
    if (!intact)
        return QByteArray();

    if (flags & kFlagCompressed)
        body = qUncompress(body);
    return body;
}
