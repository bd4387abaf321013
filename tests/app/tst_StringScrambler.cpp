#include "app/Secrets.h"
#include "app/StringScrambler.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

QString key_text(quint64 key)
{
    return QStringLiteral("0x") + QString::number(key, 16);
}

// Runs the independent script on one request; an empty object on failure.
QJsonObject run_script(const QJsonObject& request)
{
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QProcess p;
    p.start(python, {source_path(QStringLiteral("tests/app/scrambler_vectors.py"))});
    if (!p.waitForStarted(10000))
        return {};
    p.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QByteArray decoded(const QString& printable)
{
    return QByteArray::fromBase64(printable.toLatin1());
}

QString encoded(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

const quint64 kKeyA = 0x0123456789abcdefULL;
const quint64 kKeyB = 0xfedcba9876543210ULL;

} // namespace

class tst_StringScrambler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_capture = std::make_unique<LogCapture>(); }
    void cleanupTestCase() { m_capture.reset(); }
    void init() { m_log().clear(); }
    void scriptVectorsUnscramble_data();
    void scriptVectorsUnscramble();
    void ourTextsReadByScript_data();
    void ourTextsReadByScript();
    void sameTextScrambledDiffers();
    void emptyText();
    void everyChangedBodyByteIsRejected_data();
    void everyChangedBodyByteIsRejected();
    void notAScrambledText_data();
    void notAScrambledText();
    void charactersOutsideBase64AreSkipped();

private:
    // Made once the test runner has put its own message handler in place.
    LogCapture& m_log() { return *m_capture; }
    std::unique_ptr<LogCapture> m_capture;
};

void tst_StringScrambler::scriptVectorsUnscramble_data()
{
    QTest::addColumn<QString>("key");        // the script's key
    QTest::addColumn<quint64>("ourKey");     // the key we unscramble with
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("compress");
    QTest::addColumn<QString>("integrity");
    QTest::addColumn<QString>("expected");   // what we must give back

    const quint64 favoris = secret_key64(Secret::FavorisKey);
    const quint64 external = secret_key64(Secret::ExternalKey);
    QVERIFY(favoris != 0 && external != 0);
    const QString longText = QString(QStringLiteral("rtsp://camera/stream ")).repeated(40);

    QTest::newRow("favourites key, password") << key_text(favoris) << favoris << "s3cr3t-Pa55" << "auto" << "crc" << "s3cr3t-Pa55";
    QTest::newRow("external key, PIN file") << key_text(external) << external << "pin=4821" << "auto" << "crc" << "pin=4821";
    QTest::newRow("key bytes low first") << key_text(kKeyA) << kKeyA << "abcdefghijk" << "auto" << "crc" << "abcdefghijk";
    QTest::newRow("UTF-8 text") << key_text(kKeyA) << kKeyA << "Poste de contrôle — caméra 3" << "auto" << "crc" << "Poste de contrôle — caméra 3";
    QTest::newRow("long text, compressed") << key_text(kKeyA) << kKeyA << longText << "auto" << "crc" << longText;
    QTest::newRow("short text compressed anyway") << key_text(kKeyA) << kKeyA << "ab" << "always" << "crc" << "ab";
    QTest::newRow("SHA-1 integrity") << key_text(kKeyA) << kKeyA << "with digest" << "auto" << "sha1" << "with digest";
    QTest::newRow("no integrity value") << key_text(kKeyA) << kKeyA << "bare" << "auto" << "none" << "bare";
    QTest::newRow("empty text") << key_text(kKeyB) << kKeyB << "" << "auto" << "crc" << "";
    QTest::newRow("other key: nothing") << key_text(kKeyA) << kKeyB << "s3cr3t-Pa55" << "auto" << "crc" << "";
    QTest::newRow("other key, compressed: nothing") << key_text(kKeyB) << kKeyA << longText << "auto" << "crc" << "";
}

void tst_StringScrambler::scriptVectorsUnscramble()
{
    QFETCH(QString, key);
    QFETCH(quint64, ourKey);
    QFETCH(QString, text);
    QFETCH(QString, compress);
    QFETCH(QString, integrity);
    QFETCH(QString, expected);

    QJsonArray cases;
    for (int random : {0, 0x5a, 0xff}) {
        cases.append(QJsonObject{{"key", key}, {"random", random},
                                 {"text_hex", QString::fromLatin1(text.toUtf8().toHex())},
                                 {"compress", compress}, {"integrity", integrity}});
    }
    const QJsonArray made = run_script(QJsonObject{{"make", cases}}).value("made").toArray();
    QCOMPARE(made.size(), 3);
    for (const QJsonValue& v : made)
        QCOMPARE(StringScrambler(ourKey).decrypt_to_string(v.toString()), expected);
    QVERIFY(m_log().warnings().isEmpty());
}

void tst_StringScrambler::ourTextsReadByScript_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("short: compressing would lengthen it") << "admin" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("accented") << "élève à l'écoute" << false;
    QTest::newRow("long and repetitive") << QString(QStringLiteral("0123456789")).repeated(50) << true;
    QTest::newRow("configuration lines") << QString(QStringLiteral("url=https://127.0.0.1/x\n")).repeated(12) << true;
}

void tst_StringScrambler::ourTextsReadByScript()
{
    QFETCH(QString, text);
    QFETCH(bool, compressed);
    const QString printable = StringScrambler(kKeyA).encrypt_to_string(text);
    const QJsonArray read = run_script(QJsonObject{
        {"read", QJsonArray{QJsonObject{{"key", key_text(kKeyA)}, {"printable", printable}}}}})
                                .value("read").toArray();
    QCOMPARE(read.size(), 1);
    const QJsonObject r = read.at(0).toObject();
    QVERIFY(r.value("ok").toBool());
    QCOMPARE(r.value("flags").toInt(), compressed ? 0x03 : 0x02);
    QCOMPARE(QString::fromUtf8(QByteArray::fromHex(r.value("text_hex").toString().toLatin1())), text);
    QCOMPARE(StringScrambler(kKeyA).decrypt_to_string(printable), text);
}

void tst_StringScrambler::sameTextScrambledDiffers()
{
    // The random byte changes the whole chain; eight texts all alike would
    // mean it is not random (odds 256^-7).
    QSet<QString> seen;
    for (int i = 0; i < 8; ++i) {
        const QString printable = StringScrambler(kKeyB).encrypt_to_string(QStringLiteral("même texte"));
        QCOMPARE(StringScrambler(kKeyB).decrypt_to_string(printable), QStringLiteral("même texte"));
        seen.insert(printable);
    }
    QVERIFY(seen.size() > 1);
}

void tst_StringScrambler::emptyText()
{
    const QString printable = StringScrambler(kKeyA).encrypt_to_string(QString());
    QCOMPARE(printable.size(), 8);
    const QByteArray bytes = decoded(printable);
    QCOMPARE(bytes.size(), 5);
    QCOMPARE(int(bytes.at(0)), 3);
    QCOMPARE(int(bytes.at(1)), 0x02);
    QCOMPARE(StringScrambler(kKeyA).decrypt_to_string(printable), QString());
}

void tst_StringScrambler::everyChangedBodyByteIsRejected_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "motdepasse";
    QTest::newRow("compressed") << QString(QStringLiteral("zone A ")).repeated(60);
}

void tst_StringScrambler::everyChangedBodyByteIsRejected()
{
    QFETCH(QString, text);
    const QByteArray good = decoded(StringScrambler(kKeyA).encrypt_to_string(text));
    // One changed bit is a short burst after unscrambling: the CRC always sees it.
    for (qsizetype i = 2; i < good.size(); ++i) {
        for (int bit : {0x01, 0x80}) {
            QByteArray bad = good;
            bad[i] = char(bad.at(i) ^ bit);
            QVERIFY2(StringScrambler(kKeyA).decrypt_to_string(encoded(bad)).isEmpty(),
                     qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
        }
    }
    // Cut short or lengthened: rejected as well.
    QVERIFY(StringScrambler(kKeyA).decrypt_to_string(encoded(good.left(good.size() - 1))).isEmpty());
    QVERIFY(StringScrambler(kKeyA).decrypt_to_string(encoded(good + 'x')).isEmpty());
    QVERIFY(m_log().warnings().filter(QStringLiteral("Invalid version")).isEmpty());
}

void tst_StringScrambler::notAScrambledText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("warnings");
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("two bytes") << QByteArray("\x03\x02", 2) << 0;
    QTest::newRow("version 2") << QByteArray("\x02\x02\x11\x22\x33", 5) << 1;
    QTest::newRow("plain text") << QByteArray("hello world") << 1;
    QTest::newRow("CRC flag, nothing after the random byte") << QByteArray("\x03\x02\x10", 3) << 0;
    QTest::newRow("SHA-1 flag, digest cut short") << QByteArray("\x03\x04\x10\x20\x30\x40", 6) << 0;
}

void tst_StringScrambler::notAScrambledText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, warnings);
    m_log().clear();
    QCOMPARE(StringScrambler(kKeyA).decrypt_to_string(encoded(bytes)), QString());
    QCOMPARE(m_log().warnings().filter(QStringLiteral("Invalid version or not a cyphertext.")).size(), warnings);
}

void tst_StringScrambler::charactersOutsideBase64AreSkipped()
{
    QString printable = StringScrambler(kKeyB).encrypt_to_string(QStringLiteral("192.168.0.10"));
    printable.insert(4, QStringLiteral("\n "));
    printable.insert(1, QLatin1Char('*'));
    QCOMPARE(StringScrambler(kKeyB).decrypt_to_string(printable), QStringLiteral("192.168.0.10"));
}

QTEST_GUILESS_MAIN(tst_StringScrambler)
#include "tst_StringScrambler.moc"
