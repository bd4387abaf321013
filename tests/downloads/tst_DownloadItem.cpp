#include "downloads/DownloadItem.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadFixtures.h"
#include "downloads/EditTableView.h"
#include "downloads/SqueezeLabel.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace download_fixtures;

namespace {
QByteArray body_of(int bytes)
{
    QByteArray b;
    while (b.size() < bytes)
        b.append("recorded data " + QByteArray::number(b.size()) + '\n');
    b.resize(bytes);
    return b;
}

// A reply that sends a little, then nothing more until released (or the client leaves).
FixtureReply held(QAtomicInt* release, const QByteArray& body)
{
    FixtureReply r = FixtureReply::streaming(
        [release, body](StreamWriter& w) {
            if (!w.write(body.left(1000)))
                return;
            while (w.is_open() && !release->loadAcquire())
                w.sleep_ms(20);
            w.write(body.mid(1000));
        },
        "application/octet-stream", FixtureReply::Framing::ContentLength);
    r.announced_length = body.size();
    return r;
}
} // namespace

// The rows of the "Downloads" dialog that the client fetches itself: what
// each reply leaves on the disk and in the row, stop and retry, the queue
// and clean-up of the dialog, and the rows' texts.
class tst_DownloadItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sizeTexts_data();
    void sizeTexts();
    void infoTexts_data();
    void infoTexts();
    void replies_data();
    void replies();
    void stopCleanupAndCounts();
    void tryAgainStartsOver();

private:
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir{test_tmp() + QStringLiteral("/rows-XXXXXX")};
};

void tst_DownloadItem::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

void tst_DownloadItem::sizeTexts_data()
{
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("size");   // the info label's unit rule
    QTest::addColumn<QString>("bytes");  // the web rows' rule, French decimals
    QTest::newRow("nothing") << qint64(0) << "0 bytes" << "0 B";
    QTest::newRow("512") << qint64(512) << "512 bytes" << "512 B";
    QTest::newRow("1536") << qint64(1536) << "1 kB" << "1,50 KiB";
    QTest::newRow("3 MiB") << qint64(3 * 1048576) << "3 MB" << "3,00 MiB";
    QTest::newRow("5 GiB, past 32 bits") << qint64(5) * 1073741824 << "5120 MB" << "5,00 GiB";
}

void tst_DownloadItem::sizeTexts()
{
    QFETCH(qint64, amount);
    QFETCH(QString, size);
    QFETCH(QString, bytes);
    QCOMPARE(DownloadItem::size_text(amount), size);
    QCOMPARE(DownloadItem::bytes_text(double(amount)), bytes);
}

void tst_DownloadItem::infoTexts_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown total") << qint64(100) << qint64(0) << qint64(1000) << false << false
                                   << "100 bytes of ? (100 bytes/sec) ";
    QTest::newRow("no time yet, no rate") << qint64(0) << qint64(2048) << qint64(0) << false << false
                                          << "0 bytes of 2 kB (0 bytes/sec) ";
    QTest::newRow("a tenth of a second left shows 1") << qint64(1000) << qint64(1100) << qint64(1000) << false << false
                                                      << "1000 bytes of 1 kB (1000 bytes/sec) - 1 seconds remaining";
    QTest::newRow("minutes") << qint64(1024) << qint64(1024000) << qint64(1000) << false << false
                             << "1 kB of 1000 kB (1 kB/sec) - 16 minutes remaining";
    QTest::newRow("past 2 GiB") << qint64(3) * 1073741824 << qint64(4) * 1073741824 << qint64(3000) << false << false
                                << "3072 MB of 4096 MB (1024 MB/sec) - 1 seconds remaining";
    QTest::newRow("complete") << qint64(2048) << qint64(2048) << qint64(5) << true << true << "2 kB";
    QTest::newRow("complete, size unknown") << qint64(2048) << qint64(0) << qint64(5) << true << true << "2 kB";
    QTest::newRow("stopped") << qint64(1024) << qint64(2048) << qint64(5) << true << false
                             << "1 kB of 2 kB - Stopped";
}

void tst_DownloadItem::infoTexts()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(bool, ended);
    QFETCH(bool, complete);
    QFETCH(QString, text);
    QCOMPARE(DownloadItem::info_text(received, total, elapsed, ended, complete, 2048), text);
}

void tst_DownloadItem::replies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("row");       // a row is made
    QTest::addColumn<bool>("complete");  // and ends complete, with the file
    QTest::addColumn<QString>("info");   // the row's last text starts with this
    QTest::newRow("file") << "file" << true << true << "4 kB";
    QTest::newRow("Content-Length 0") << "empty" << false << false << "";
    QTest::newRow("no Content-Length") << "chunked" << true << true << "4 kB";
    QTest::newRow("a page in place of the file") << "html" << true << false
                                                 << "Network Error: réponse HTML inattendue";
    QTest::newRow("not found") << "404" << true << false << "Network Error: ";
    QTest::newRow("cut short") << "cut" << true << false << "Network Error: ";
}

void tst_DownloadItem::replies()
{
    QFETCH(QString, kind);
    QFETCH(bool, row);
    QFETCH(bool, complete);
    QFETCH(QString, info);
    const QByteArray body = body_of(5000);
    FixtureServer server;
    FixtureReply reply = FixtureReply::text(body, 200, "application/octet-stream");
    if (kind == QLatin1String("empty"))
        reply = FixtureReply::text(QByteArray(), 200, "application/octet-stream");
    else if (kind == QLatin1String("chunked"))
        reply = FixtureReply::streamed({{body.left(3000), 0}, {body.mid(3000), 20}}, FixtureReply::Framing::Chunked);
    else if (kind == QLatin1String("html"))
        reply = FixtureReply::text("<html><body>Connexion</body></html>", 200, "text/html; charset=utf-8");
    else if (kind == QLatin1String("404"))
        reply = FixtureReply::text("no such export", 404);
    else if (kind == QLatin1String("cut"))
        reply = FixtureReply::cut_short(body, 2500);
    server.route("GET", "/export/file.bin", reply);
    QVERIFY(server.start());

    LogCapture log;
    DownloadManager manager;
    const QString target = path(kind + QStringLiteral(".bin"));
    QNetworkRequest request(QUrl(server.url("/export/file.bin?zectrl=zedownload&key=S3CR3TKEY")));
    manager.download(request, target, true);
    QVERIFY(server.wait_for_requests(1, 10000));
    // The reply's headers decide, once they are in: an empty file is no row
    // and its reply goes.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.items().isEmpty() || manager.findChildren<QNetworkReply*>().isEmpty(), 10000);
    if (!row) {
        QVERIFY(manager.items().isEmpty());
        QCOMPARE(manager.item_count_label()->text(), QStringLiteral("0 Elements"));
        QVERIFY(!QFile::exists(target));
        return;
    }
    QCOMPARE(manager.items().size(), 1);
    DownloadItem* item = manager.items().first();
    QVERIFY(manager.isVisible());  // the first row shows the dialog
    QTRY_VERIFY_WITH_TIMEOUT(item->is_finished(), 20000);
    QCOMPARE(item->is_complete(), complete);
    QVERIFY2(item->downloadInfoLabel->text().startsWith(info), qPrintable(item->downloadInfoLabel->text()));
    QCOMPARE(read_all(target), complete ? body : QByteArray("-"));  // nothing partial left behind
    QCOMPARE(item->tryAgainButton->isHidden(), complete);
    QVERIFY(item->stopButton->isHidden());
    QCOMPARE(manager.running_row_count(), 0);
    // The rows and the manager log addresses without their keys.
    for (const QString& line : log.matching(QStringLiteral("S3CR3TKEY")))
        QVERIFY2(!line.contains(QLatin1String("Download")), qPrintable(line));
}

void tst_DownloadItem::stopCleanupAndCounts()
{
    QAtomicInt release(0);
    const QByteArray body = body_of(8000);
    FixtureServer server;
    server.route("GET", "/a", held(&release, body));
    server.route("GET", "/b", held(&release, body));
    QVERIFY(server.start());

    DownloadManager manager;
    QCOMPARE(manager.item_count_label()->text(), QStringLiteral("0 Elements"));
    manager.download(QNetworkRequest(QUrl(server.url("/a"))), path(QStringLiteral("a.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(manager.item_count_label()->text(), QStringLiteral("1 Download"), 10000);
    manager.download(QNetworkRequest(QUrl(server.url("/b"))), path(QStringLiteral("b.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(manager.item_count_label()->text(), QStringLiteral("2 Downloads"), 10000);
    DownloadItem* a = manager.items().at(0);
    DownloadItem* b = manager.items().at(1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("a.bin"))) && QFile::exists(path(QStringLiteral("b.bin"))),
                             10000);
    QCOMPARE(manager.running_row_count(), 2);

    // Closing the dialog only hides it.
    manager.close();
    QVERIFY(!manager.isVisible());
    QVERIFY(a->is_running());
    manager.show();

    // Nothing to clean while both run.
    QVERIFY(!manager.cleanup_button()->isEnabled());
    manager.cleanup();
    QCOMPARE(manager.items().size(), 2);

    a->stopButton->click();
    QTRY_VERIFY(a->is_finished());
    QVERIFY(!a->downloadInfoLabel->text().contains(QLatin1String("Network Error")));
    QVERIFY(a->downloadInfoLabel->text().endsWith(QLatin1String(" - Stopped")));
    QVERIFY(!a->tryAgainButton->isHidden());
    QVERIFY(!a->is_complete());
    QVERIFY(!QFile::exists(path(QStringLiteral("a.bin"))));
    QVERIFY(manager.cleanup_button()->isEnabled());

    QPointer<DownloadItem> gone(a);
    manager.cleanup();
    QCOMPARE(manager.items(), QList<DownloadItem*>{b});
    QCOMPARE(manager.item_count_label()->text(), QStringLiteral("1 Download"));
    QTRY_VERIFY(gone.isNull());

    release.storeRelease(1);
    QTRY_VERIFY_WITH_TIMEOUT(b->is_complete(), 20000);
    QCOMPARE(read_all(path(QStringLiteral("b.bin"))), body);
    manager.cleanup();
    QCOMPARE(manager.item_count_label()->text(), QStringLiteral("0 Downloads"));
}

void tst_DownloadItem::tryAgainStartsOver()
{
    const QByteArray body = body_of(6000);
    FixtureServer server;
    server.route_sequence("GET", "/f", {FixtureReply::cut_short(body, 3000), FixtureReply::text(body, 200, "application/octet-stream")});
    QVERIFY(server.start());
    DownloadManager manager;
    const QString target = path(QStringLiteral("again.bin"));
    manager.download(QNetworkRequest(QUrl(server.url("/f"))), target);
    QTRY_COMPARE_WITH_TIMEOUT(manager.items().size(), 1, 10000);
    DownloadItem* item = manager.items().first();
    QTRY_VERIFY_WITH_TIMEOUT(item->is_finished(), 20000);
    QVERIFY(item->tryAgainButton->isEnabled());
    QVERIFY(!QFile::exists(target));
    item->tryAgainButton->click();
    QVERIFY(item->is_running());
    QTRY_VERIFY_WITH_TIMEOUT(item->is_complete(), 20000);
    QCOMPARE(read_all(target), body);
    QCOMPARE(server.request_count(), 2);
}

QTEST_MAIN(tst_DownloadItem)
#include "tst_DownloadItem.moc"
