#pragma once

#include <QDateTime>
#include <QList>
#include <QRecursiveMutex>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>

// One certificate made by TestCerts, as PEM files (EC P-256 keys).
struct TestCert {
    QString name;
    QString cert_path;   // the certificate
    QString key_path;    // its private key (PKCS#8)
    QString chain_path;  // the certificate followed by its issuer (the certificate alone when self-signed)
    QString ca_path;     // the issuer's certificate (itself when self-signed)

    bool is_valid() const { return !cert_path.isEmpty(); }  // false when generation failed
    QSslCertificate certificate() const;
    QList<QSslCertificate> chain() const;
    QSslKey key() const;
    QSslCertificate ca() const;
    QString sha256() const;       // fingerprint of the certificate, 64 lower-case hex digits
    QString expiry_text() const;  // its expiry as "yyyyMMddhhmmss"
};

// What to issue with TestCerts::issue().
struct TestCertRequest {
    enum class Issuer { TestCa, ForeignCa, Impostor, Self };
    QString common_name;
    QStringList dns_names;     // subjectAltName DNS entries
    QStringList ip_addresses;  // subjectAltName IP entries
    QDateTime not_before;      // invalid: one day ago
    QDateTime not_after;       // invalid: one year from now
    Issuer issuer = Issuer::TestCa;
    bool is_ca = false;
    QString issued_by;       // non-empty: signed by the CA of that name made with issue() (issuer ignored)
    QString subject_key_id;  // hexadecimal bytes of the subject key identifier; empty: hash of the key
};

// Certificates made at test time with the openssl command, once per test
// process, in a temporary folder removed at exit.
class TestCerts
{
public:
    static TestCerts& instance();

    const TestCert& ca();             // the test CA ("Ostrel Test CA")
    const TestCert& dns_leaf();       // DNS "fixture.test", issued by ca()
    const TestCert& ip_leaf();        // IP 127.0.0.1 and DNS "localhost", issued by ca()
    const TestCert& expired();        // as ip_leaf(), valid 2020-01-01 .. 2021-01-01
    const TestCert& not_yet_valid();  // as ip_leaf(), valid from ten years on
    const TestCert& self_signed();    // IP 127.0.0.1, signed by its own key
    const TestCert& forged();         // IP 127.0.0.1, issuer named like ca() but signed by another key
    const TestCert& foreign_ca();     // a second CA ("Foreign Test CA")
    const TestCert& foreign_leaf();   // IP 127.0.0.1, issued by foreign_ca()

    // Any other certificate, made on first use of its name.
    const TestCert& issue(const QString& name, const TestCertRequest& request);

    QString folder() const;

    // Client side: a TLS configuration trusting the given CA file only.
    static QSslConfiguration trusting(const QString& ca_file);
    static QString sha256_hex(const QSslCertificate& certificate);
    static QString expiry_text(const QSslCertificate& certificate);
    static QSslCertificate load_certificate(const QString& pem_file);
    static QList<QSslCertificate> load_chain(const QString& pem_file);
    static QSslKey load_key(const QString& pem_file);

private:
    TestCerts();
    const TestCert& impostor_ca();
    bool run_openssl(const QStringList& arguments, const QString& input = QString());
    bool make(const QString& name, const TestCertRequest& request, TestCert* out);

    QRecursiveMutex m_mutex;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::map<QString, TestCert> m_made;  // node-based: references stay valid
    TestCert m_none;
};
