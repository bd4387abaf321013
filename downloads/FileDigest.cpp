#include "downloads/FileDigest.h"

#include "app/OpenSslHandles.h"

#include <QByteArray>
#include <QFile>

QString device_sha256(QIODevice& device)
{
    constexpr qint64 kBlock = 1 << 20;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return QString();
    QByteArray block(kBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device.read(block.data(), kBlock);
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.constData(), size_t(n)) != 1)
            return QString();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex());
}

QString file_sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return device_sha256(file);
}
