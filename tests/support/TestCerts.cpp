#include "support/TestCerts.h"

#include "support/Command.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QtDebug>

namespace {

const QString kCaName = QStringLiteral("Ostrel Test CA");

QString asn1_time(const QDateTime& t)
{
    const QDateTime utc = t.toUTC();
    // UTCTime within 1950..2049, GeneralizedTime outside.
    const int year = utc.date().year();
    return utc.toString(year >= 1950 && year < 2050 ? QStringLiteral("yyMMddHHmmss") : QStringLiteral("yyyyMMddHHmmss"))
           + QLatin1Char('Z');
}

bool write_file(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// ---- TestCert ----

QSslCertificate TestCert::certificate() const { return TestCerts::load_certificate(cert_path); }
QList<QSslCertificate> TestCert::chain() const { return TestCerts::load_chain(chain_path); }
QSslKey TestCert::key() const { return TestCerts::load_key(key_path); }
QSslCertificate TestCert::ca() const { return TestCerts::load_certificate(ca_path); }
QString TestCert::sha256() const { return TestCerts::sha256_hex(certificate()); }
QString TestCert::expiry_text() const { return TestCerts::expiry_text(certificate()); }

// ---- TestCerts ----

TestCerts& TestCerts::instance()
{
    static TestCerts certs;
    return certs;
}

TestCerts::TestCerts() = default;

QString TestCerts::folder() const { return m_dir ? m_dir->path() : QString(); }

bool TestCerts::run_openssl(const QStringList& arguments, const QString& input)
{
    QByteArray text;
    if (!run_command(QStringLiteral("openssl"), arguments, input.toUtf8(), &text, 30000)) {
        qWarning("TestCerts: openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), text.constData());
        return false;
    }
    return true;
}

bool TestCerts::make(const QString& name, const TestCertRequest& request, TestCert* out)
{
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ostrel-certs-XXXXXX"));
        if (!m_dir->isValid()) {
            qWarning("TestCerts: no temporary folder");
            m_dir.reset();
            return false;
        }
    }
    const QString dir = m_dir->filePath(name);
    if (!QDir().mkpath(dir))
        return false;

    const TestCert* issuer = nullptr;
    switch (request.issuer) {
    case TestCertRequest::Issuer::TestCa: issuer = &ca(); break;
    case TestCertRequest::Issuer::ForeignCa: issuer = &foreign_ca(); break;
    case TestCertRequest::Issuer::Impostor: issuer = &impostor_ca(); break;
    case TestCertRequest::Issuer::Self: break;
    }
    if (!request.issued_by.isEmpty()) {
        auto named = m_made.find(request.issued_by);
        if (named == m_made.end()) {
            qWarning("TestCerts: no certificate named %s to issue %s", qPrintable(request.issued_by),
                     qPrintable(name));
            return false;
        }
        issuer = &named->second;
    }
    if (issuer && !issuer->is_valid())
        return false;

    const QString key = dir + QStringLiteral("/key.pem");
    const QString csr = dir + QStringLiteral("/request.pem");
    const QString cert = dir + QStringLiteral("/cert.pem");
    const QString chain = dir + QStringLiteral("/chain.pem");
    const QString req_conf = dir + QStringLiteral("/req.cnf");
    const QString ca_conf = dir + QStringLiteral("/ca.cnf");
    const QString db = dir + QStringLiteral("/db");
    // A random serial: clients may cache certificates by issuer and serial.
    const QByteArray serial = QByteArray::number(QRandomGenerator::global()->generate64() | (1ull << 62), 16);
    if (!QDir().mkpath(db) || !write_file(db + QStringLiteral("/index.txt"), QByteArray())
        || !write_file(db + QStringLiteral("/serial"), serial + '\n'))
        return false;

    QStringList san;
    for (const QString& d : request.dns_names)
        san << QStringLiteral("DNS:") + d;
    for (const QString& ip : request.ip_addresses)
        san << QStringLiteral("IP:") + ip;
    QString ext;
    if (request.is_ca) {
        ext = QStringLiteral("basicConstraints = critical,CA:TRUE\n"
                             "keyUsage = critical,keyCertSign,cRLSign\n");
    } else {
        ext = QStringLiteral("basicConstraints = critical,CA:FALSE\n"
                             "keyUsage = critical,digitalSignature,keyEncipherment\n"
                             "extendedKeyUsage = serverAuth,clientAuth\n");
    }
    if (request.subject_key_id.isEmpty())
        ext += QStringLiteral("subjectKeyIdentifier = hash\n");
    else
        ext += QStringLiteral("subjectKeyIdentifier = ") + request.subject_key_id + QLatin1Char('\n');
    // A forger has no reason to name its own key: the issuer is then found by name alone.
    if (request.issuer == TestCertRequest::Issuer::Impostor && request.issued_by.isEmpty())
        ext += QStringLiteral("authorityKeyIdentifier = none\n");
    if (!san.isEmpty())
        ext += QStringLiteral("subjectAltName = ") + san.join(QLatin1Char(',')) + QLatin1Char('\n');

    const QString req_text = QStringLiteral("[ req ]\ndistinguished_name = dn\nprompt = no\n[ dn ]\nO = Ostrel Test\n");
    const QString ca_text = QStringLiteral("[ ca ]\ndefault_ca = fixture\n"
                                           "[ fixture ]\n"
                                           "database = %1/index.txt\n"
                                           "new_certs_dir = %1\n"
                                           "serial = %1/serial\n"
                                           "default_md = sha256\n"
                                           "policy = any\n"
                                           "unique_subject = no\n"
                                           "email_in_dn = no\n"
                                           "copy_extensions = none\n"
                                           "[ any ]\n"
                                           "organizationName = optional\n"
                                           "commonName = supplied\n"
                                           "[ ext ]\n")
                                .arg(db)
                            + ext;
    if (!write_file(req_conf, req_text.toUtf8()) || !write_file(ca_conf, ca_text.toUtf8()))
        return false;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime not_before = request.not_before.isValid() ? request.not_before : now.addDays(-1);
    const QDateTime not_after = request.not_after.isValid() ? request.not_after : now.addDays(365);

    if (!run_openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-out"),
                      key}))
        return false;
    if (!run_openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), req_conf,
                      QStringLiteral("-key"), key, QStringLiteral("-subj"),
                      QStringLiteral("/O=Ostrel Test/CN=") + request.common_name, QStringLiteral("-out"), csr}))
        return false;
    QStringList sign = {QStringLiteral("ca"),        QStringLiteral("-batch"),
                        QStringLiteral("-config"),   ca_conf,
                        QStringLiteral("-extensions"), QStringLiteral("ext"),
                        QStringLiteral("-notext"),   QStringLiteral("-preserveDN"),
                        QStringLiteral("-startdate"), asn1_time(not_before),
                        QStringLiteral("-enddate"),  asn1_time(not_after),
                        QStringLiteral("-in"),       csr,
                        QStringLiteral("-out"),      cert};
    if (issuer)
        sign << QStringLiteral("-cert") << issuer->cert_path << QStringLiteral("-keyfile") << issuer->key_path;
    else
        sign << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << key;
    if (!run_openssl(sign))
        return false;

    const QByteArray leaf = read_file(cert);
    const QByteArray above = issuer ? read_file(issuer->cert_path) : QByteArray();
    if (leaf.isEmpty() || !write_file(chain, leaf + above))
        return false;

    out->name = name;
    out->cert_path = cert;
    out->key_path = key;
    out->chain_path = chain;
    out->ca_path = issuer ? issuer->cert_path : cert;
    return true;
}

const TestCert& TestCerts::issue(const QString& name, const TestCertRequest& request)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_made.find(name);
    if (it != m_made.end())
        return it->second;
    TestCert made;
    if (!make(name, request, &made)) {
        qWarning("TestCerts: could not make %s", qPrintable(name));
        return m_none;
    }
    return m_made.emplace(name, made).first->second;
}

const TestCert& TestCerts::ca()
{
    TestCertRequest r;
    r.common_name = kCaName;
    r.is_ca = true;
    r.issuer = TestCertRequest::Issuer::Self;
    r.not_after = QDateTime::currentDateTimeUtc().addYears(10);
    return issue(QStringLiteral("ca"), r);
}

const TestCert& TestCerts::impostor_ca()
{
    // Same name as the test CA, another key.
    TestCertRequest r;
    r.common_name = kCaName;
    r.is_ca = true;
    r.issuer = TestCertRequest::Issuer::Self;
    r.not_after = QDateTime::currentDateTimeUtc().addYears(10);
    return issue(QStringLiteral("impostor_ca"), r);
}

const TestCert& TestCerts::foreign_ca()
{
    TestCertRequest r;
    r.common_name = QStringLiteral("Foreign Test CA");
    r.is_ca = true;
    r.issuer = TestCertRequest::Issuer::Self;
    r.not_after = QDateTime::currentDateTimeUtc().addYears(10);
    return issue(QStringLiteral("foreign_ca"), r);
}

static TestCertRequest loopback_leaf(TestCertRequest::Issuer issuer)
{
    TestCertRequest r;
    r.common_name = QStringLiteral("127.0.0.1");
    r.ip_addresses = {QStringLiteral("127.0.0.1")};
    r.dns_names = {QStringLiteral("localhost")};
    r.issuer = issuer;
    return r;
}

const TestCert& TestCerts::dns_leaf()
{
    TestCertRequest r;
    r.common_name = QStringLiteral("fixture.test");
    r.dns_names = {QStringLiteral("fixture.test")};
    return issue(QStringLiteral("dns_leaf"), r);
}

const TestCert& TestCerts::ip_leaf()
{
    return issue(QStringLiteral("ip_leaf"), loopback_leaf(TestCertRequest::Issuer::TestCa));
}

const TestCert& TestCerts::expired()
{
    TestCertRequest r = loopback_leaf(TestCertRequest::Issuer::TestCa);
    r.not_before = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    r.not_after = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    return issue(QStringLiteral("expired"), r);
}

const TestCert& TestCerts::not_yet_valid()
{
    TestCertRequest r = loopback_leaf(TestCertRequest::Issuer::TestCa);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    r.not_before = now.addYears(10);
    r.not_after = now.addYears(11);
    return issue(QStringLiteral("not_yet_valid"), r);
}

const TestCert& TestCerts::self_signed()
{
    return issue(QStringLiteral("self_signed"), loopback_leaf(TestCertRequest::Issuer::Self));
}

const TestCert& TestCerts::forged()
{
    return issue(QStringLiteral("forged"), loopback_leaf(TestCertRequest::Issuer::Impostor));
}

const TestCert& TestCerts::foreign_leaf()
{
    return issue(QStringLiteral("foreign_leaf"), loopback_leaf(TestCertRequest::Issuer::ForeignCa));
}

QSslConfiguration TestCerts::trusting(const QString& ca_file)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates(load_chain(ca_file));
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return c;
}

QString TestCerts::sha256_hex(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

QString TestCerts::expiry_text(const QSslCertificate& certificate)
{
    return certificate.expiryDate().toString(QStringLiteral("yyyyMMddhhmmss"));
}

QSslCertificate TestCerts::load_certificate(const QString& pem_file)
{
    const QList<QSslCertificate> all = load_chain(pem_file);
    return all.isEmpty() ? QSslCertificate() : all.first();
}

QList<QSslCertificate> TestCerts::load_chain(const QString& pem_file)
{
    return QSslCertificate::fromData(read_file(pem_file), QSsl::Pem);
}

QSslKey TestCerts::load_key(const QString& pem_file)
{
    const QByteArray pem = read_file(pem_file);
    QSslKey key(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    return key;
}
