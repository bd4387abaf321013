/*
 * Encrypts and decrypts whole files in memory with AES-256-CBC, with the key and IV taken from the
 * secrets store. Reading loads the file, tries the key texts as plain bytes and, if that fails, as
 * hexadecimal; writing uses the plain form and hands the result to an atomic file write. The
 * buffer functions know nothing of files or secrets and report failure as -1, which is what moves
 * decryption on to the second key form. Keys and work buffers live in small scoped types that wipe
 * themselves on every return path.
 */
#include "app/Encrypt.h"

#include "app/HexDigit.h"
#include "app/Log.h"
#include "app/OpenSslHandles.h"
#include "app/Secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/crypto.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kBlock = 16;
constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;

// Key and IV bytes, wiped when they go out of scope.
struct KeyMaterial {
    unsigned char key[kKeyBytes] = {};
    unsigned char iv[kIvBytes] = {};
    bool usable = false;
    ~KeyMaterial()
    {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

// The form every file of ours uses: the leading characters as bytes.
void plain_form(KeyMaterial& km)
{
    // Longer texts are cut to the first 32 and 16 characters. With a shorter one the function
    // returns early and usable stays false, so callers skip the cipher instead of running it with
    // a zero-filled key.
    const QString key_text = secret_value(Secret::FileKeyText);
    const QString iv_text = secret_value(Secret::FileIvText);
    if (key_text.size() < kKeyBytes || iv_text.size() < kIvBytes)
        return;
    const QByteArray k = key_text.left(kKeyBytes).toLatin1();
    const QByteArray v = iv_text.left(kIvBytes).toLatin1();
    memcpy(km.key, k.constData(), kKeyBytes);
    memcpy(km.iv, v.constData(), kIvBytes);
    km.usable = true;
}

// Demands the exact length, 64 digits for the key and 32 for the IV. Each pair gives one byte:
// "4f" has hi 4 and lo 15, and 4 << 4 | 15 is 79. On a bad digit out may be partly filled, so its
// content counts only when the result is true.
bool decode_hex(const QString& text, unsigned char* out, int bytes)
{
    if (text.size() != bytes * 2)
        return false;
    for (int i = 0; i < bytes; ++i) {
        const int hi = hex_digit_value(text.at(2 * i));
        const int lo = hex_digit_value(text.at(2 * i + 1));
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The other convention: both texts read as hexadecimal.
void decoded_form(KeyMaterial& km)
{
    km.usable = decode_hex(secret_value(Secret::FileKeyText), km.key, kKeyBytes)
        && decode_hex(secret_value(Secret::FileIvText), km.iv, kIvBytes);
}

// Holds clear or encrypted bytes and wipes them on destruction. Allocation does not throw: on
// failure data is null, and callers must test it before use.
struct WipedBuffer {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    explicit WipedBuffer(size_t n)
        : data(new (std::nothrow) unsigned char[n])
        , size(n)
    {
    }
    ~WipedBuffer()
    {
        if (data)
            OPENSSL_cleanse(data.get(), size);
    }
};

void log_error(const char* operation, const QString& detail)
{
    log_message(log_form("ERROR", QStringLiteral("Encrypt"), QString::fromLatin1(operation), detail));
}

} // namespace

// Padding adds 1 to 16 bytes, so the output is always longer than the input: 20 bytes give 16 from
// the update and 16 from the final step, 32 in all, while 16 bytes also give 32 and an empty input
// gives 16. This is why out needs count + 16 bytes.
int Encrypt::encrypt_buffer(const unsigned char* in, int count, const unsigned char* key,
                            const unsigned char* iv, unsigned char* out)
{
    if (!in || count < 0 || !key || !iv || !out)
        return -1;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        return -1;
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &len, in, count) != 1)
        return -1;
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return -1;
    return total + len;
}

// The update holds back the last block until the final step has checked its padding. For 32 bytes
// that encrypt 20, the update writes 16 and the final step 4. An input that is not a multiple of
// 16 bytes fails there, as a wrong key nearly always does.
int Encrypt::decrypt_buffer(const unsigned char* in, int count, const unsigned char* key,
                            const unsigned char* iv, unsigned char* out)
{
    if (!in || count < 0 || !key || !iv || !out)
        return -1;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        return -1;
    int len = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &len, in, count) != 1)
        return -1;
    int total = len;
    if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return -1;
    return total + len;
}

QByteArray Encrypt::decrypt_file(const QByteArray& path)
{
    QByteArray cipher;
    const qint64 count = read_file(path, &cipher);
    // An empty file counts as a failure here, because even an empty clear text encrypts to one
    // full block.
    if (count <= 0) {
        log_error("Decrypt file", QStringLiteral("read failed"));
        return QByteArray();
    }
    // The cipher calls take int lengths, so count plus one block must still fit in an int.
    if (count > INT_MAX - kBlock) {
        log_error("Decrypt file", QStringLiteral("alloc failed"));
        return QByteArray();
    }
    WipedBuffer out(size_t(count) + kBlock);
    if (!out.data) {
        log_error("Decrypt file", QStringLiteral("alloc failed"));
        return QByteArray();
    }
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());

    // Each attempt has its own scope, so the first key is wiped before the second is built. The
    // second attempt starts again at the beginning of the same output buffer.
    int len = -1;
    {
        KeyMaterial km;
        plain_form(km);
        if (km.usable)
            len = decrypt_buffer(in, int(count), km.key, km.iv, out.data.get());
    }
    if (len < 0) {
        KeyMaterial km;
        decoded_form(km);
        if (km.usable)
            len = decrypt_buffer(in, int(count), km.key, km.iv, out.data.get());
    }
    if (len < 0) {
        log_error("Decrypt file", QStringLiteral("decrypt failed"));
        return QByteArray();
    }
    // The result is a copy made before the work buffer is wiped; clearing that copy is up to the
    // caller.
    return QByteArray(reinterpret_cast<const char*>(out.data.get()), len);
}

int Encrypt::encrypt_to_file(QByteArray clear, const QByteArray& path)
{
    // Ours now: wipe it when done, unless the caller still shares it.
    struct Wipe {
        QByteArray& b;
        ~Wipe()
        {
            // While the caller still shares the bytes, data() would detach and only a fresh copy
            // would be wiped, so that case is left alone. Passing the array with std::move lets
            // the wipe reach the real bytes.
            if (!b.isEmpty() && b.isDetached())
                OPENSSL_cleanse(b.data(), size_t(b.size()));
        }
    } wipe{clear};

    if (clear.size() > INT_MAX - kBlock) {
        log_error("Encrypt to file", QStringLiteral("alloc failed"));
        return -1;
    }
    WipedBuffer out(size_t(clear.size()) + kBlock);
    if (!out.data) {
        log_error("Encrypt to file", QStringLiteral("alloc failed"));
        return -1;
    }
    int len = -1;
    {
        KeyMaterial km;
        plain_form(km);
        if (km.usable)
            len = encrypt_buffer(reinterpret_cast<const unsigned char*>(clear.constData()),
                                 int(clear.size()), km.key, km.iv, out.data.get());
    }
    if (len < 0) {
        log_error("Encrypt to file", QStringLiteral("encrypt failed"));
        return -1;
    }
    return write_file(path, reinterpret_cast<const char*>(out.data.get()), len);
}

qint64 Encrypt::read_file(const QByteArray& path, QByteArray* out)
{
    if (path.isEmpty() || !out) {
        log_error("read file", QStringLiteral("invalid args"));
        return -1;
    }
    // Cleared up front and assigned only after a complete read, so a failed call leaves out empty,
    // not partly filled.
    out->clear();
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        log_error("read file", QStringLiteral("open failed: ") + file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    if (size <= 0)
        return 0;
    QByteArray data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        log_error("read file", QStringLiteral("memory allocation failed"));
        return -1;
    }
    qint64 got = 0;
    // A single read may return fewer bytes than asked for; the loop goes on until all have arrived
    // or a read gives nothing.
    while (got < size) {
        const qint64 n = file.read(data.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    // Catches a file whose length changed during the read: got falls short if it shrank, and
    // atEnd() is false if it grew.
    if (got != size || !file.atEnd()) {
        log_error("read file", QStringLiteral("incomplete read"));
        return -1;
    }
    *out = data;
    return size;
}

int Encrypt::write_file(const QByteArray& path, const char* data, qint64 count)
{
    if (path.isEmpty() || !data || count <= 0) {
        log_error("write to file", QStringLiteral("invalid args"));
        return -1;
    }
    const QString name = QFile::decodeName(path);
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        log_error("write to file", QStringLiteral("cannot create directory: ") + folder);
        return -1;
    }
    // QSaveFile writes to a temporary file and renames it over the target in commit(). Every
    // return before that leaves an existing target untouched.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        log_error("write to file", QStringLiteral("open failed: ") + file.errorString());
        return -1;
    }
    qint64 written = 0;
    while (written < count) {
        const qint64 n = file.write(data + written, count - written);
        if (n <= 0) {
            log_error("write to file", QStringLiteral("write failed: ") + file.errorString());
            file.cancelWriting();
            return -1;
        }
        written += n;
    }
    if (!file.commit()) {
        log_error("write to file", QStringLiteral("commit failed: ") + file.errorString());
        return -1;
    }
    return 1;
}
