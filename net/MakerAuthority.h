#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

// The maker's certificate authority that issues the platform devices'
// certificates. Its PEM text is built in (OSTREL_MAKER_CA_PEM); a build
// without one has no maker authority and trusts no certificate on that ground.
class MakerAuthority
{
public:
    // Every certificate of the PEM text, in order; empty without a maker authority.
    static QList<QSslCertificate> certificates();

    // True when OpenSSL verifies the chain (leaf first) with the maker's
    // certificates as the only trust anchors, for a TLS server, at the current
    // time. The reason of a refusal goes to *reason when given.
    static bool verify_chain(const QList<QSslCertificate>& chain, QString* reason = nullptr);

    // Tests make their authority at run time.
    static void set_pem_for_tests(const QByteArray& pem);
    static void restore_built_in_for_tests();
};
