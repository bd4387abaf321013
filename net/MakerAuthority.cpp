#include "net/MakerAuthority.h"

#include "net/MakerCaPem.h"
#include "net/OpenSslHandles.h"

#include <QMutex>
#include <QMutexLocker>

#include <openssl/err.h>

namespace {

struct AuthorityState {
    QMutex mutex;
    bool overridden = false;
    QByteArray pem;
    bool parsed = false;
    QList<QSslCertificate> certificates;
};

AuthorityState& state()
{
    static AuthorityState s;
    return s;
}

} // namespace

QList<QSslCertificate> MakerAuthority::certificates()
{
    AuthorityState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.parsed) {
        const QByteArray pem = s.overridden ? s.pem : QByteArray(maker_ca_pem_text);
        s.certificates = pem.trimmed().isEmpty() ? QList<QSslCertificate>()
                                                 : QSslCertificate::fromData(pem, QSsl::Pem);
        s.parsed = true;
    }
    return s.certificates;
}

bool MakerAuthority::verify_chain(const QList<QSslCertificate>& chain, QString* reason)
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QList<QSslCertificate> anchors = certificates();
    if (anchors.isEmpty())
        return refuse(QStringLiteral("no maker authority"));
    if (chain.isEmpty() || chain.first().isNull())
        return refuse(QStringLiteral("no peer certificate"));

    X509StorePtr store(X509_STORE_new());
    if (!store)
        return refuse(QStringLiteral("out of memory"));
    for (const QSslCertificate& ca : anchors) {
        X509Ptr x = x509_from_der(ca.toDer());
        if (!x || X509_STORE_add_cert(store.get(), x.get()) != 1) {
            ERR_clear_error();
            return refuse(QStringLiteral("unreadable maker authority"));
        }
    }
    // Every certificate of the maker's file is an anchor, also an intermediate one.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);

    X509Ptr leaf = x509_from_der(chain.first().toDer());
    if (!leaf)
        return refuse(QStringLiteral("unreadable peer certificate"));
    X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted)
        return refuse(QStringLiteral("out of memory"));
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr x = x509_from_der(chain.at(i).toDer());
        if (!x)
            continue;
        if (sk_X509_push(untrusted.get(), x.get()) > 0)
            x.release();  // the stack owns it now
    }

    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return refuse(QStringLiteral("out of memory"));
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    if (!ok)
        return refuse(QString::fromLatin1(X509_verify_cert_error_string(err)));
    return true;
}

void MakerAuthority::set_pem_for_tests(const QByteArray& pem)
{
    AuthorityState& s = state();
    QMutexLocker lock(&s.mutex);
    s.overridden = true;
    s.pem = pem;
    s.parsed = false;
}

void MakerAuthority::restore_built_in_for_tests()
{
    AuthorityState& s = state();
    QMutexLocker lock(&s.mutex);
    s.overridden = false;
    s.pem.clear();
    s.parsed = false;
}
