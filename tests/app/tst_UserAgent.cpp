#include "app/Http_singleton.h"
#include "app/Secrets.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTest>

#include <openssl/sha.h>

// The request identity text, field by field, and its digest checked with
// OpenSSL's SHA-256 rather than the program's own helper.
class tst_UserAgent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fieldByField_data();
    void fieldByField();
    void sameSecondSameText();
    void differentSecondsDiffer();
    void sha256Vectors_data();
    void sha256Vectors();
};

namespace {
const QString kPassPhrase = QStringLiteral("Test12chars!");

QString openssl_sha256(const QByteArray& bytes)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), out);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), SHA256_DIGEST_LENGTH).toHex());
}

QDateTime fixed_time()
{
    return QDateTime(QDate(2025, 12, 15), QTime(11, 38, 7));
}

// The state object keeps its nonce private; make_nonce is random, so the
// test reads back what it made and uses that.
QString current_nonce() { return Http_singleton::instance()->get_nonce(); }
} // namespace

void tst_UserAgent::initTestCase()
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::UaPassPhrase), kPassPhrase);
    store.sync();
    secret_reload();
    Http_singleton::instance()->make_nonce(10);
}

void tst_UserAgent::cleanupTestCase()
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.remove(secret_setting_name(Secret::UaPassPhrase));
    secret_reload();
}

void tst_UserAgent::fieldByField_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("protection");
    QTest::addColumn<bool>("keyInDigest");
    QTest::newRow("no key") << QString() << false << false;
    QTest::newRow("key without protection") << QStringLiteral("vpn.example") << false << false;
    QTest::newRow("empty key with protection") << QString("") << true << false;
    QTest::newRow("key with protection") << QStringLiteral("vpn.example") << true << true;
}

void tst_UserAgent::fieldByField()
{
    QFETCH(QString, key);
    QFETCH(bool, protection);
    QFETCH(bool, keyInDigest);

    const QString ua = Http_singleton::instance()->build_user_agent_at(fixed_time(), key, protection);
    const QRegularExpression re(QStringLiteral(
        R"(^BRIVANE-OSTREL-(.+) \(OS (.+); access_time (\d{14}); nonce ([0-9a-f]*); access_key ([0-9a-f]{64})\)$)"));
    const QRegularExpressionMatch m = re.match(ua);
    QVERIFY2(m.hasMatch(), qPrintable(ua));
    QCOMPARE(m.captured(1), QStringLiteral(OSTREL_VERSION));
    QCOMPARE(m.captured(2), QSysInfo::productType() + QLatin1Char('_') + QSysInfo::kernelVersion() + QLatin1Char('_')
                                + QSysInfo::currentCpuArchitecture());
    QCOMPARE(m.captured(3), QStringLiteral("20251215113807"));
    QCOMPARE(m.captured(4), current_nonce());
    QCOMPARE(m.captured(4).size(), 10);

    QByteArray input = QByteArrayLiteral("BRIVANE-OSTREL") + "20251215113807" + current_nonce().toUtf8()
        + kPassPhrase.toUtf8();
    if (keyInDigest)
        input += key.toUtf8();
    QCOMPARE(m.captured(5), openssl_sha256(input));
    QVERIFY(!ua.contains(kPassPhrase));
}

void tst_UserAgent::sameSecondSameText()
{
    Http_singleton* hs = Http_singleton::instance();
    const QDateTime t = fixed_time();
    QCOMPARE(hs->build_user_agent_at(t.addMSecs(100), QString(), false),
             hs->build_user_agent_at(t.addMSecs(900), QString(), false));
}

void tst_UserAgent::differentSecondsDiffer()
{
    Http_singleton* hs = Http_singleton::instance();
    const QString a = hs->build_user_agent_at(fixed_time(), QString(), false);
    const QString b = hs->build_user_agent_at(fixed_time().addSecs(1), QString(), false);
    QVERIFY(a.contains(QLatin1String("access_time 20251215113807")));
    QVERIFY(b.contains(QLatin1String("access_time 20251215113808")));
    QVERIFY(a.right(66) != b.right(66));  // the digests differ too
}

void tst_UserAgent::sha256Vectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("abc");
    QTest::newRow("outside ascii hashed as utf-8") << QStringLiteral("écran €");
}

void tst_UserAgent::sha256Vectors()
{
    QFETCH(QString, text);
    QCOMPARE(sha256_hex(text), openssl_sha256(text.toUtf8()));
    if (text.isEmpty())
        QCOMPARE(sha256_hex(text), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    if (text == QLatin1String("abc"))
        QCOMPARE(sha256_hex(text), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

QTEST_GUILESS_MAIN(tst_UserAgent)
#include "tst_UserAgent.moc"
