/*
 * Checks the file encryption against the openssl command line, so that both sides must agree on
 * cipher, key form and padding. Files written by Encrypt are decrypted by openssl and read back,
 * and files made by openssl are opened by Encrypt in both key forms. Further tests cover
 * unreadable input, unwritable targets and a key taken from the settings. A log capture lives from
 * init() to cleanup(), because an empty result alone cannot tell success from failure and the
 * error lines decide.
 */
#include "app/Encrypt.h"
#include "app/Secrets.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

namespace {

// Plain uses the characters of the key text as the key bytes; Decoded treats the text as
// hexadecimal digits that spell the bytes.
enum class KeyForm { Plain, Decoded };

// The -K/-iv arguments of the openssl command for one key form.
QStringList openssl_key_args(KeyForm form, const QString& key_text, const QString& iv_text)
{
    // openssl expects hexadecimal, so the plain form encodes the characters first: "0f" is passed
    // as 3066. 32 characters give the 64 digits of an AES-256 key, and 16 give the 32 digits of
    // the IV.
    if (form == KeyForm::Plain)
        return {QStringLiteral("-K"), QString::fromLatin1(key_text.left(32).toLatin1().toHex()),
                QStringLiteral("-iv"), QString::fromLatin1(iv_text.left(16).toLatin1().toHex())};
    return {QStringLiteral("-K"), key_text, QStringLiteral("-iv"), iv_text};
}

bool run_openssl(bool decrypt, const QStringList& key_args, const QString& in, const QString& out)
{
    // With -nosalt the file holds bare cipher text without a salt header, which is the layout that
    // Encrypt reads and writes.
    QStringList args{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-nosalt")};
    if (decrypt)
        args << QStringLiteral("-d");
    args << key_args << QStringLiteral("-in") << in << QStringLiteral("-out") << out;
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // Also false when openssl could not be started, so a machine without the command fails the
    // test instead of skipping it.
    if (!p.waitForFinished(30000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    // The marker text keeps an unreadable file from comparing equal to an expected empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The Qt Test macros leave a function with a plain return, so this helper has to return void. A
// failed check ends only the helper: the test is marked as failed, but the caller runs on.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray random_bytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// A valid pair that differs from the built-in one: 64 and 32 hexadecimal digits, long enough for
// either key form.
const QString kOtherKey = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0");
const QString kOtherIv = QStringLiteral("a0b1c2d3e4f5061728394a5b6c7d8e9f");

} // namespace

class tst_Encrypt : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensslReadsOurFiles_data();
    void opensslReadsOurFiles();
    void weReadOpensslFiles_data();
    void weReadOpensslFiles();
    void failures_data();
    void failures();
    void writeCreatesMissingFolders();
    void writeThatCannotPlaceTheFileFails();
    void keySettingOverridesTheDefault();

private:
    QString path(const QString& name) const { return test_tmp() + QLatin1Char('/') + name; }
    LogCapture* m_log = nullptr;
};

void tst_Encrypt::init()
{
    // Qt Test calls init() before every data row, so each row starts with an empty capture.
    m_log = new LogCapture;
}

void tst_Encrypt::cleanup()
{
    // Nothing of the key material ever reaches a log line.
    const QString key = secret_value(Secret::FileKeyText);
    const QString iv = secret_value(Secret::FileIvText);
    // Only the first 16 characters are searched for, so a line that shows just the start of the
    // key or IV is caught as well.
    for (const QString& line : m_log->lines() + m_log->warnings()) {
        QVERIFY2(!line.contains(key.left(16)) && !line.contains(iv.left(16)), qPrintable(line));
    }
    delete m_log;
    m_log = nullptr;
}

// The lengths sit around the 16-byte block limit. Padding always adds 1 to 16 bytes, so 0, 15, 16,
// 17 and 4099 bytes of clear text must give files of 16, 16, 32, 32 and 4112 bytes.
void tst_Encrypt::opensslReadsOurFiles_data()
{
    QTest::addColumn<QByteArray>("clear");
    QTest::newRow("empty text: one block of padding") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("fifteen bytes") << QByteArray(15, 'a');
    QTest::newRow("exactly one block: a whole block of padding") << QByteArray(16, 'b');
    QTest::newRow("seventeen bytes") << QByteArray(17, 'c');
    QTest::newRow("json journal") << QByteArray(R"([{"absolutepath":"/d/x","sha256":"ab"}])");
    QTest::newRow("binary with zero bytes") << random_bytes(4099);
}

void tst_Encrypt::opensslReadsOurFiles()
{
    QFETCH(QByteArray, clear);
    const QString ours = path(QStringLiteral("ours.bin"));
    const QString back = path(QStringLiteral("back.bin"));
    QCOMPARE(Encrypt::encrypt_to_file(clear, QFile::encodeName(ours)), 1);

    // Cipher text only: padded to the next block, never longer.
    QCOMPARE(QFileInfo(ours).size(), qint64((clear.size() / 16 + 1) * 16));
    // openssl gets the plain form only, which pins the form used for writing: a file written with
    // the decoded key would not open here.
    QVERIFY(run_openssl(true, openssl_key_args(KeyForm::Plain, secret_value(Secret::FileKeyText),
                                               secret_value(Secret::FileIvText)),
                        ours, back));
    QCOMPARE(read_all(back), clear);

    // And back through our own reader, without an error line.
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(ours)), clear);
    QVERIFY(m_log->lines_starting(QStringLiteral("[ERROR]")).isEmpty());
}

void tst_Encrypt::weReadOpensslFiles_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("clear");
    const QByteArray text = "{\"servers\":[{\"name\":\"Poste central\",\"port\":443}]}";
    // Created once and shared by both 100 kB rows, so the two key forms are tried on identical
    // bytes.
    const QByteArray big = random_bytes(100000);
    QTest::newRow("plain form, text") << int(KeyForm::Plain) << text;
    QTest::newRow("plain form, empty") << int(KeyForm::Plain) << QByteArray();
    QTest::newRow("plain form, 100 kB binary") << int(KeyForm::Plain) << big;
    QTest::newRow("decoded form, text (second attempt)") << int(KeyForm::Decoded) << text;
    QTest::newRow("decoded form, one block") << int(KeyForm::Decoded) << QByteArray(16, 'z');
    QTest::newRow("decoded form, 100 kB binary") << int(KeyForm::Decoded) << big;
}

// Whichever key form made the file, decrypt_file has to return the clear text without any [ERROR]
// line. For the empty row that log check is the real test, because a failed decryption returns an
// empty array too.
void tst_Encrypt::weReadOpensslFiles()
{
    QFETCH(int, form);
    QFETCH(QByteArray, clear);
    const QString in = path(QStringLiteral("clear.bin"));
    const QString theirs = path(QStringLiteral("theirs.bin"));
    write_all(in, clear);
    QVERIFY(run_openssl(false, openssl_key_args(KeyForm(form), secret_value(Secret::FileKeyText),
                                                secret_value(Secret::FileIvText)),
                        in, theirs));
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(theirs)), clear);
    QVERIFY(m_log->lines_starting(QStringLiteral("[ERROR]")).isEmpty());
}

void tst_Encrypt::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty file")
        << "empty" << QStringList{"[ERROR] Encrypt :: Decrypt file :: read failed"};
    QTest::newRow("17-byte cipher text")
        << "seventeen" << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
    // 40 bytes of clear text encrypt to 48; cutting the file to 40 leaves two and a half blocks,
    // which CBC cannot decrypt.
    QTest::newRow("truncated block of a real file")
        << "truncated" << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
    QTest::newRow("other key material, both forms")
        << "wrongkey" << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
    QTest::newRow("missing file")
        << "missing"
        << QStringList{"[ERROR] Encrypt :: read file :: open failed: ", "[ERROR] Encrypt :: Decrypt file :: read failed"};
}

// Prepares one bad file per kind and compares the error lines in number and order. The "missing"
// kind has no branch of its own, since removing the file at the start is all it needs.
void tst_Encrypt::failures()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    const QString file = path(QStringLiteral("bad.bin"));
    QFile::remove(file);
    if (kind == QLatin1String("empty")) {
        write_all(file, QByteArray());
    } else if (kind == QLatin1String("seventeen")) {
        write_all(file, random_bytes(17));
    } else if (kind == QLatin1String("truncated")) {
        QCOMPARE(Encrypt::encrypt_to_file(QByteArray(40, 'q'), QFile::encodeName(file)), 1);
        write_all(file, read_all(file).left(40));
    } else if (kind == QLatin1String("wrongkey")) {
        // Text and keys are fixed on purpose to stay fixed: a wrong key yields valid padding by
        // chance about once in 256 tries, so random input would make this row fail now and then.
        const QString in = path(QStringLiteral("clear.bin"));
        write_all(in, "[{\"absolutepath\":\"/x\"}]");
        QVERIFY(run_openssl(false, openssl_key_args(KeyForm::Plain, kOtherKey, kOtherIv), in, file));
    }
    // Drops what the preparation logged, so that only lines from the decrypt_file call are
    // counted.
    m_log->clear();
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(file)), QByteArray());
    const QStringList errors = m_log->lines_starting(QStringLiteral("[ERROR] Encrypt"));
    // The sizes are compared first because the loop indexes errors by the positions of expected.
    // Entries are prefixes, which leaves room for details such as those after "open failed: ".
    QCOMPARE(errors.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(errors.at(i).startsWith(expected.at(i)), qPrintable(errors.at(i)));
}

void tst_Encrypt::writeCreatesMissingFolders()
{
    const QString file = path(QStringLiteral("a/b/c/hash.json"));
    // Makes sure that the folders really are missing, otherwise the test would prove nothing about
    // creating them.
    QVERIFY(!QDir(path(QStringLiteral("a"))).exists());
    QCOMPARE(Encrypt::encrypt_to_file("[]", QFile::encodeName(file)), 1);
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(file)), QByteArray("[]"));
    // The save file leaves nothing beside the target.
    QCOMPARE(QDir(path(QStringLiteral("a/b/c"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("hash.json")});
}

void tst_Encrypt::writeThatCannotPlaceTheFileFails()
{
    // A plain file where a folder is needed: nothing can be written below it.
    const QString blocker = path(QStringLiteral("blocker"));
    write_all(blocker, "not a folder");
    QCOMPARE(Encrypt::encrypt_to_file("data", QFile::encodeName(blocker + QStringLiteral("/sub/x.bin"))), -1);
    QVERIFY(!m_log->lines_starting(QStringLiteral("[ERROR] Encrypt :: write to file :: cannot create directory: ")).isEmpty());
    QCOMPARE(read_all(blocker), QByteArray("not a folder"));

    // A folder in place of the target: the former content stays.
    const QString folder = path(QStringLiteral("target_is_folder"));
    QVERIFY(QDir().mkpath(folder));
    // Only the sign is checked here, whereas a folder that cannot be created must give exactly -1.
    QVERIFY(Encrypt::encrypt_to_file("data", QFile::encodeName(folder)) < 0);
    QVERIFY(QFileInfo(folder).isDir());

    // An empty file name and a length of zero are both refused before anything is created. Each
    // call logs one line, hence the count of two below.
    QCOMPARE(Encrypt::write_file(QByteArray(), "x", 1), -1);
    QCOMPARE(Encrypt::write_file(QFile::encodeName(path(QStringLiteral("n.bin"))), "x", 0), -1);
    QCOMPARE(m_log->lines_starting(QStringLiteral("[ERROR] Encrypt :: write to file :: invalid args")).size(), 2);
    QVERIFY(!QFile::exists(path(QStringLiteral("n.bin"))));
}

void tst_Encrypt::keySettingOverridesTheDefault()
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::FileKeyText), kOtherKey);
    store.setValue(secret_setting_name(Secret::FileIvText), kOtherIv);
    store.sync();
    // Secrets have to be read again after the store changes; sync() comes first so that the new
    // values are written out by then.
    secret_reload();

    const QString ours = path(QStringLiteral("site.bin"));
    const QString back = path(QStringLiteral("site.out"));
    QCOMPARE(Encrypt::encrypt_to_file("site key", QFile::encodeName(ours)), 1);
    // openssl is given the first 32 characters of the new key text, which shows that a key from
    // the settings is used in the plain form like the default.
    QVERIFY(run_openssl(true, openssl_key_args(KeyForm::Plain, kOtherKey, kOtherIv), ours, back));
    QCOMPARE(read_all(back), QByteArray("site key"));

    // QSettings removes a group together with all keys below it, so one call takes out both
    // settings. The reload then brings back the default pair, which cleanup() and other tests
    // read.
    store.remove(QStringLiteral("deployment"));
    store.sync();
    secret_reload();
    // Under the built-in key the file does not open.
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(ours)), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Encrypt)
#include "tst_Encrypt.moc"
