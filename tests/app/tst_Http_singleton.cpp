/*
 * Checks the process-wide Http_singleton through its own getters and setters: first use from
 * several threads, fixed identity values, clamped counts, nonces and colours read from a
 * configuration file. Qt Test runs the private slots in the order of declaration, and they share
 * the one object, so what one slot sets is still there for the next. That is why identity()
 * expects an external path that is still empty, while externalColours() comes later, sets it and
 * puts the empty text back at its end.
 */
#include "app/Http_singleton.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>

class tst_Http_singleton : public QObject
{
    Q_OBJECT
private slots:
    void concurrentFirstUseGivesOneObject();
    void identity();
    void displayCountNeverNegative();
    void vpnAnswerUnknownReadsFalse();
    void nonceIsLowerHex_data();
    void nonceIsLowerHex();
    void externalColours();
};

void tst_Http_singleton::concurrentFirstUseGivesOneObject()
{
    std::vector<QThread*> threads;
    std::vector<Http_singleton*> seen(8, nullptr);
    // Thread i writes only element i of a vector that already has its eight elements, so the
    // writes need no lock. The values are read after wait() has returned for the threads.
    for (int i = 0; i < 8; ++i)
        threads.push_back(QThread::create([&seen, i] { seen[size_t(i)] = Http_singleton::instance(); }));
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    for (Http_singleton* p : seen)
        QCOMPARE(p, Http_singleton::instance());
}

void tst_Http_singleton::identity()
{
    Http_singleton* hs = Http_singleton::instance();
    QCOMPARE(hs->get_display_name(), QStringLiteral("BRIVANE OSTREL"));
    QCOMPARE(hs->get_version(), QStringLiteral(OSTREL_VERSION));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(hs->get_version()).hasMatch());
    QCOMPARE(hs->get_data_path(), QDir::homePath() + QStringLiteral("/.Ostrel"));
    QCOMPARE(hs->get_cameras_limit(), 4);
    QVERIFY(hs->get_user_path().isNull());
    // Empty but not null, unlike the user path above. QCOMPARE could not tell the two apart,
    // because Qt treats a null and an empty QString as equal.
    QVERIFY(!hs->get_external_path().isNull());
    QVERIFY(hs->get_external_path().isEmpty());
}

void tst_Http_singleton::displayCountNeverNegative()
{
    Http_singleton::instance()->set_display_count(-3);
    QCOMPARE(Http_singleton::instance()->get_display_count(), 0);
}

void tst_Http_singleton::vpnAnswerUnknownReadsFalse()
{
    Http_singleton* hs = Http_singleton::instance();
    // With false as first argument the second one is not reported, even when it is true.
    hs->set_vpn_connection(false, true);
    QCOMPARE(hs->is_vpn_connection(), false);
    hs->set_vpn_connection(true, true);
    QCOMPARE(hs->is_vpn_connection(), true);
}

void tst_Http_singleton::nonceIsLowerHex_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("length");
    QTest::newRow("ten") << 10 << 10;
    QTest::newRow("zero") << 0 << 0;
    // A negative count gives an empty nonce, like zero.
    QTest::newRow("negative") << -2 << 0;
}

void tst_Http_singleton::nonceIsLowerHex()
{
    QFETCH(int, count);
    QFETCH(int, length);
    Http_singleton::instance()->make_nonce(count);
    const QString nonce = Http_singleton::instance()->get_nonce();
    QCOMPARE(nonce.size(), length);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]*$")).match(nonce).hasMatch());
}

void tst_Http_singleton::externalColours()
{
    Http_singleton* hs = Http_singleton::instance();
    const QString root = QDir::tempPath() + QStringLiteral("/ext/");
    hs->set_external_path(root);
    QCOMPARE(hs->get_background_color(), QStringLiteral("#555555"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("external")));
    {
        // The inner block closes the file, so its text is on disk before the getters read it.
        QFile f(root + QStringLiteral("external/app.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("line-favorite=#123456\n");
    }
    // The file exists now but holds no background key, so the default colour stays.
    QCOMPARE(hs->get_background_color(), QStringLiteral("#555555"));
    QCOMPARE(hs->get_favorite_line_color(), QStringLiteral("#123456"));
    {
        QFile f(root + QStringLiteral("external/app.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("background=#abcdef\n");
    }
    // The rewritten file takes effect at once on the same object, without setting the path again.
    QCOMPARE(hs->get_background_color(), QStringLiteral("#abcdef"));
    QCOMPARE(hs->get_external_icon_path(), root + QStringLiteral("external/icon.png"));
    hs->set_external_path(QString(""));
}

QTEST_GUILESS_MAIN(tst_Http_singleton)
#include "tst_Http_singleton.moc"
