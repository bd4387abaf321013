/*
 * Keeps one random 32-byte key in a file and uses it in two ways: AES-256-GCM turns a code into
 * text that can be opened again, and HMAC-SHA-256 turns it into a repeatable tag for folder names.
 * Both ways begin at user_key(), which reads the file, or creates it when absent, and then serves
 * the key from a cache guarded by key_mutex. Failures travel upwards as empty results, so a caller
 * has to test for emptiness before it stores a value or uses a path.
 */
#include "transcode/TransmissionKey.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/OpenSslHandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QLatin1String kMark("enc1:");

// Guards the two cache variables below, which change together: the key counts only for the path it
// was read from.
QMutex key_mutex;
QString cached_path;
QByteArray cached_key;

QByteArray read_key(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Asks for one byte more than a key so that an overlong file shows: 40 bytes on disk give 33
    // here and are refused, just as 31 would be.
    const QByteArray key = file.read(kKeyBytes + 1);
    return key.size() == kKeyBytes ? key : QByteArray();
}

// Writes a fresh key beside the target and links it in place, so that two
// processes starting at once agree on one key and nobody reads half a key.
QByteArray make_key(const QByteArray& path)
{
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1)
        return {};
    // mkstemp overwrites the six X in this buffer with a unique suffix. Staying in the target's
    // folder keeps the later link() on one file system.
    QByteArray temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return {};
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write(fd, key.constData(), kKeyBytes) == kKeyBytes
                   && fsync(fd) == 0;
    close(fd);
    // link() fails when the target exists, whereas rename() would replace a key that may already
    // be in use.
    if (written && link(temp.constData(), path.constData()) != 0)
        written = false;  // another process was first: take its key
    unlink(temp.constData());
    return written ? key : read_key(path);
}

bool aes_gcm(bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& in, QByteArray* out,
             QByteArray* tag)
{
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.constData());
    // The order matters: cipher first, then the nonce length, and the key and nonce only once that
    // length is set.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, k, n, encrypt ? 1 : 0) != 1)
        return false;
    out->resize(in.size() + 16);
    int length = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out->data()), &length,
                         reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()))
        != 1)
        return false;
    int total = length;
    // Decryption needs the expected tag before the final step, which fails on a mismatch.
    // Encryption can read its tag only after that step.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag->data()) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out->data()) + total, &length) != 1)
        return false;
    total += length;
    out->resize(total);
    if (encrypt) {
        tag->resize(kTagBytes);
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag->data()) != 1)
            return false;
    }
    return true;
}
} // namespace

QString TransmissionKey::key_file_path()
{
    return Http_singleton::instance()->get_data_path() + QStringLiteral("/.transmission_key");
}

QByteArray TransmissionKey::user_key()
{
    const QString path = key_file_path();
    QMutexLocker lock(&key_mutex);
    // Comparing the path makes a changed data folder load its own key. Failures are not cached, so
    // a later call tries the file again.
    if (path == cached_path && !cached_key.isEmpty())
        return cached_key;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    QByteArray key = read_key(native);
    if (key.isEmpty() && !QFile::exists(path))
        key = make_key(native);
    if (key.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ZeTranscode Log :: transmission key :: no key file ") + path);
        return {};
    }
    cached_path = path;
    cached_key = key;
    return key;
}

bool TransmissionKey::is_protected(const QString& stored)
{
    return stored.startsWith(kMark);
}

QString TransmissionKey::protect(const QString& code)
{
    const QByteArray key = user_key();
    if (code.isEmpty() || key.isEmpty())
        return {};
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1)
        return {};
    QByteArray cipher;
    QByteArray tag;
    if (!aes_gcm(true, key, nonce, code.toUtf8(), &cipher, &tag))
        return {};
    // An 8-byte code gives 12 + 8 + 16 = 36 bytes, 48 base64 characters, and 53 with the mark. The
    // random nonce makes each call's text differ, so stored values cannot be compared to find
    // equal codes.
    return kMark + QString::fromLatin1((nonce + cipher + tag).toBase64());
}

QString TransmissionKey::reveal(const QString& stored)
{
    if (!is_protected(stored))
        return stored;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(kMark.size()).toLatin1());
    const QByteArray key = user_key();
    // 28 bytes is the least that holds a nonce and a tag; below that the slices that follow would
    // overlap.
    if (raw.size() < kNonceBytes + kTagBytes || key.isEmpty())
        return {};
    QByteArray tag = raw.right(kTagBytes);
    QByteArray clear;
    if (!aes_gcm(false, key, raw.left(kNonceBytes), raw.mid(kNonceBytes, raw.size() - kNonceBytes - kTagBytes),
                 &clear, &tag))
        return {};
    return QString::fromUtf8(clear);
}

QString TransmissionKey::code_tag(const QString& code)
{
    const QByteArray key = user_key();
    if (key.isEmpty())
        return {};
    const QByteArray mac = QMessageAuthenticationCode::hash(code.toUtf8(), key, QCryptographicHash::Sha256);
    // Keeps 8 of the 32 digest bytes. Without a nonce, equal codes give equal tags under one key.
    return QString::fromLatin1(mac.toHex().left(16));
}

QString TransmissionKey::destination_name(const QString& server, const QString& port, const QString& code)
{
    const QString tag = code_tag(code);
    if (tag.isEmpty())
        return {};
    return server + QLatin1Char('_') + port + QLatin1Char('_') + tag;
}

QString TransmissionKey::unusable_key_message()
{
    return QStringLiteral("La clé de transmission ") + key_file_path()
           + QStringLiteral(" est illisible ou endommagée : aucune transmission ne peut démarrer.");
}

void TransmissionKey::forget_key_for_tests()
{
    QMutexLocker lock(&key_mutex);
    cached_path.clear();
    cached_key.clear();
}

QString TransmissionKey::transmission_root()
{
    return Http_singleton::instance()->get_data_path() + QStringLiteral("/ZETRANSMISSION_FILES/");
}

QString TransmissionKey::destination_folder(const QString& server, const QString& port, const QString& code)
{
    const QString name = destination_name(server, port, code);
    // Without this test a missing key would yield the root folder itself as the destination.
    return name.isEmpty() ? QString() : transmission_root() + name + QLatin1Char('/');
}
