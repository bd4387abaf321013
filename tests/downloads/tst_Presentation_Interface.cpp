#include "downloads/DownloadItem_Presentation.h"
#include "downloads/Presentation_Interface.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>

// The text rules every download row shares, and its bar.
class tst_Presentation_Interface : public QObject
{
    Q_OBJECT
private slots:
    void sizeText_data();
    void sizeText();
    void remainingTime_data();
    void remainingTime();
    void progressText_data();
    void progressText();
    void barPastThirtyTwoBits_data();
    void barPastThirtyTwoBits();
    void unknownTotalIsTheBusyBar();
};

void tst_Presentation_Interface::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 o";
    QTest::newRow("1023") << qint64(1023) << "1023 o";
    QTest::newRow("1024") << qint64(1024) << "1 ko";
    QTest::newRow("1048575") << qint64(1048575) << "1023 ko";
    QTest::newRow("1048576") << qint64(1048576) << "1 Mo";
    QTest::newRow("1073741824") << qint64(1073741824) << "1 Go";
    QTest::newRow("5368709120") << qint64(5368709120) << "5 Go";
}

void tst_Presentation_Interface::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Presentation_Interface::size_text(bytes), text);
}

void tst_Presentation_Interface::remainingTime_data()
{
    QTest::addColumn<qint64>("left");  // bytes still to come at 1000 bytes per second
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::newRow("0.4 s") << qint64(400) << 1.0 << "secondes";
    QTest::newRow("59.9 s") << qint64(59900) << 59.0 << "secondes";
    QTest::newRow("60 s") << qint64(60000) << 60.0 << "secondes";
    QTest::newRow("61 s") << qint64(61000) << 1.0 << "minutes";
    QTest::newRow("150 s") << qint64(150000) << 2.0 << "minutes";
    QTest::newRow("more came than announced") << qint64(-5000) << 1.0 << "secondes";
}

void tst_Presentation_Interface::remainingTime()
{
    QFETCH(qint64, left);
    QFETCH(double, value);
    QFETCH(QString, unit);
    const qint64 received = 100000;
    const double rate = Presentation_Interface::transfer_rate(received, 100000);
    QCOMPARE(rate, 1000.0);
    const Presentation_Interface::RemainingTime r = Presentation_Interface::remaining_time(received, received + left, rate);
    QCOMPARE(r.value, value);
    QCOMPARE(r.unit, unit);
}

void tst_Presentation_Interface::progressText_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");
    const qint64 mi = 1048576;
    QTest::newRow("nothing yet, size unknown") << qint64(0) << qint64(0) << qint64(0) << true << "0 o sur ? (0 o/s) ";
    QTest::newRow("no time elapsed: no rate") << mi << 2 * mi << qint64(0) << true << "1 Mo sur 2 Mo (0 o/s) ";
    QTest::newRow("half way") << mi << 2 * mi << qint64(1000) << true << "1 Mo sur 2 Mo (1 Mo/s) - 1 secondes restantes";
    QTest::newRow("size unknown: no remaining time") << mi << qint64(0) << qint64(1000) << true << "1 Mo sur ? (1 Mo/s) ";
    QTest::newRow("ended whole: the file's size") << 2 * mi << 2 * mi << qint64(1000) << false << "5 ko";
    QTest::newRow("ended short") << mi << 2 * mi << qint64(1000) << false << "1 Mo sur 2 Mo - Arrêté";
}

void tst_Presentation_Interface::progressText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(bool, running);
    QFETCH(QString, text);
    QCOMPARE(Presentation_Interface::progress_text(received, total, elapsed, running, 5 * 1024), text);
}

void tst_Presentation_Interface::barPastThirtyTwoBits_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<int>("barMaximum");
    QTest::newRow("small file: bytes") << qint64(500) << qint64(1000) << 500 << 1000;
    QTest::newRow("just within range") << qint64(2147483647) << qint64(2147483647) << 2147483647 << 2147483647;
    QTest::newRow("past 2 GiB: KiB") << qint64(3) * 1073741824 << qint64(4) * 1073741824 << 3145728 << 4194304;
}

void tst_Presentation_Interface::barPastThirtyTwoBits()
{
    QFETCH(qint64, value);
    QFETCH(qint64, maximum);
    QFETCH(int, barValue);
    QFETCH(int, barMaximum);
    QProgressBar bar;
    Presentation_Interface::set_bar(&bar, value, maximum);
    QCOMPARE(bar.maximum(), barMaximum);
    QCOMPARE(bar.value(), barValue);
}

void tst_Presentation_Interface::unknownTotalIsTheBusyBar()
{
    DownloadItem_Presentation row(nullptr, QStringLiteral("http://127.0.0.1:1/x"), false, nullptr, QString(), QString());
    row.downloadProgress(1000, -1);
    QCOMPARE(row.progressBar->maximum(), 0);
    QCOMPARE(row.progressBar->minimum(), 0);
    QVERIFY(row.downloadInfoLabel->text().startsWith(QStringLiteral("1000 o sur ? (")));
}

QTEST_MAIN(tst_Presentation_Interface)
#include "tst_Presentation_Interface.moc"
