#include "downloads/Download_presentation.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadFixtures.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/DownloadPresentationModel.h"
#include "downloads/EditTableView.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "export/ExportFixture.h"
#include "support/FixtureServer.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "video/Frame.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace download_fixtures;
using namespace export_fixture;

namespace {
// Files whose replies wait until their flag is raised.
struct HeldFiles {
    FixtureServer server;
    QHash<QString, std::shared_ptr<QAtomicInt>> flags;
    QByteArray body = QByteArray(6000, 'r');

    HeldFiles() { server.start(); }
    QString add(const QString& name)
    {
        auto flag = std::make_shared<QAtomicInt>(0);
        flags.insert(name, flag);
        FixtureReply r = FixtureReply::streaming(
            [flag, b = body](StreamWriter& w) {
                if (!w.write(b.left(100)))
                    return;
                while (w.is_open() && !flag->loadAcquire())
                    w.sleep_ms(10);
                w.write(b.mid(100));
            },
            "application/octet-stream", FixtureReply::Framing::ContentLength);
        r.announced_length = body.size();
        server.route("GET", QStringLiteral("/f/") + name, r);
        return server.url(QStringLiteral("/f/") + name);
    }
    void release(const QString& name) { flags.value(name)->storeRelease(1); }
    bool asked(const QString& name) const
    {
        for (const RecordedRequest& r : server.requests())
            if (r.path == QStringLiteral("/f/") + name)
                return true;
        return false;
    }
};

bool removable_row_goes(EditTableView* view, int row)
{
    const int before = view->model()->rowCount();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Delete);
    return view->model()->rowCount() == before - 1;
}
} // namespace

// The downloads page: two rows at a time, ended rows moved to their table as
// copies, the counts, failed export and multi-file rows built again on
// "Relancer", the Delete key, and what closing the page stops.
class tst_Download_presentation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoAtATime();
    void failedRowGoesRedAndKeepsItsText();
    void deleteRemovesOnlyRemovableRows();
    void relancerWaitsAgain_data();
    void relancerWaitsAgain();
    void damagedArchiveFailsWithItsReason();
    void fullDiskFailsWithItsCause();
    void successfulExportReleasesItsWorker();
    void closingStopsActiveRowsAndStartsNoMore();

private:
    DownloadItem_Presentation* single(const QString& url, const QString& name)
    {
        auto* row = new DownloadItem_Presentation(&nam, url, false, nullptr, dir.path() + QLatin1Char('/') + name, QString());
        row->setType(QStringLiteral("single"));
        return row;
    }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    QNetworkAccessManager nam;
    QTemporaryDir dir{test_tmp() + QStringLiteral("/page-XXXXXX")};
};

void tst_Download_presentation::initTestCase()
{
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(1);
}

void tst_Download_presentation::init()
{
    QFile::remove(ZeDownload_log::register_file());
}

void tst_Download_presentation::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(Frame::live_count(), 0);
}

void tst_Download_presentation::twoAtATime()
{
    HeldFiles files;
    Download_presentation page;
    QList<DownloadItem_Presentation*> rows;
    for (const QString name : {"a.bin", "b.bin", "c.bin"}) {
        rows << single(files.add(name), name);
        page.add_item(rows.last());
    }
    QCOMPARE(page.label_current_download->text(), QStringLiteral("En cours (3)"));
    QVERIFY(rows[0]->isStarted() && rows[1]->isStarted());
    QVERIFY(!rows[2]->isStarted());
    QCOMPARE(rows[2]->downloadInfoLabel->text(), QStringLiteral("En attente..."));
    QCOMPARE(page.download_model->data(page.download_model->index(2, 0), Qt::ToolTipRole).toString(),
             QStringLiteral("En attente..."));
    QCOMPARE(page.running_download_count(), 2);
    QCOMPARE(page.active_download_count(), 3);  // a waiting row counts: it may still start
    QVERIFY(files.server.wait_for_requests(2, 10000));
    QVERIFY(!files.asked(QStringLiteral("c.bin")));

    // The third starts when one ends.
    files.release(QStringLiteral("b.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), qsizetype(1), 20000);
    QCOMPARE(page.success_list.first()->get_filename(), path(QStringLiteral("b.bin")));
    QCOMPARE(page.tabWidget->tabText(0), QStringLiteral("Réussis (1)"));
    QCOMPARE(page.label_current_download->text(), QStringLiteral("En cours (2)"));
    QCOMPARE(page.tabWidget->tabBar()->tabTextColor(1), QColor());
    QVERIFY(rows[2]->isStarted());

    files.release(QStringLiteral("a.bin"));
    files.release(QStringLiteral("c.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), qsizetype(3), 20000);
    QCOMPARE(page.label_current_download->text(), QStringLiteral("En cours (0)"));
    for (const QString name : {"a.bin", "b.bin", "c.bin"})
        QCOMPARE(read_all(path(name)), files.body);
    // The copy says what the row said: no digest came with these files.
    QCOMPARE(page.success_list.first()->downloadInfoLabel->text(),
             Presentation_Interface::size_text(files.body.size()) + QStringLiteral(" - non vérifié"));
    // A successful row has no tool tip.
    QCOMPARE(page.success_model->data(page.success_model->index(0, 0), Qt::ToolTipRole), QVariant());
}

void tst_Download_presentation::failedRowGoesRedAndKeepsItsText()
{
    FixtureServer server;
    server.route("GET", "/missing", FixtureReply::text("no such file", 404));
    QVERIFY(server.start());
    Download_presentation page;
    page.add_item(single(server.url("/missing"), QStringLiteral("missing.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(page.error_list.size(), qsizetype(1), 20000);
    Presentation_Interface* failed = page.error_list.first();
    QCOMPARE(page.tabWidget->tabText(1), QStringLiteral("Échoués (1)"));
    QCOMPARE(page.tabWidget->tabBar()->tabTextColor(1), QColor(Qt::red));
    QCOMPARE(page.label_current_download->text(), QStringLiteral("En cours (0)"));
    QVERIFY2(failed->downloadInfoLabel->text().startsWith(QStringLiteral("Erreur de téléchargement")),
             qPrintable(failed->downloadInfoLabel->text()));
    QVERIFY(failed->openButton->isHidden() && failed->openRepButton->isHidden());
    QVERIFY(!QFile::exists(path(QStringLiteral("missing.bin"))));
}

void tst_Download_presentation::deleteRemovesOnlyRemovableRows()
{
    HeldFiles files;
    FixtureServer failing;
    failing.route("GET", "/missing", FixtureReply::text("no such file", 404));
    QVERIFY(failing.start());
    Download_presentation page;
    page.show();
    page.add_item(single(files.add(QStringLiteral("done.bin")), QStringLiteral("done.bin")));
    page.add_item(single(files.add(QStringLiteral("running.bin")), QStringLiteral("running.bin")));
    page.add_item(single(failing.url("/missing"), QStringLiteral("failed.bin")));
    files.release(QStringLiteral("done.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(page.success_list.size() == 1 && page.error_list.size() == 1, 20000);
    QCOMPARE(page.download_list.size(), qsizetype(1));

    QVERIFY(!removable_row_goes(page.downloadsView, 0));  // still running
    QCOMPARE(page.download_list.size(), qsizetype(1));
    QVERIFY(removable_row_goes(page.finished_downloadsView, 0));
    QVERIFY(removable_row_goes(page.failure_downloadsView, 0));
    QVERIFY(page.success_list.isEmpty() && page.error_list.isEmpty());
    files.release(QStringLiteral("running.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), qsizetype(1), 20000);
}

void tst_Download_presentation::relancerWaitsAgain_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("multi-file row") << "multi";
    QTest::newRow("export row") << "encode";
}

void tst_Download_presentation::relancerWaitsAgain()
{
    QFETCH(QString, type);
    HeldFiles files;
    FixtureServer failing;
    failing.route("GET", "/dl/142500_c1.zevideo", FixtureReply::text("no such file", 404));
    QVERIFY(failing.start());

    Download_presentation page;
    std::unique_ptr<QFile> existing;
    QPointer<ZeDownload_encode_data> worker;
    if (type == QLatin1String("multi")) {
        DownloadFileRecord r;
        r.set_file_name(QStringLiteral("142500_c1.zevideo"));
        r.set_file_size(QStringLiteral("1"));
        r.set_file_url(failing.url("/dl/142500_c1.zevideo?zectrl=zedownload"));
        r.set_file_path(path(QStringLiteral("142500_c1.zevideo")));
        r.set_archive_path(dir.path());
        auto* row = new DownloadMultiItems_Presentation({r}, dir.path());
        row->setType(QStringLiteral("multi"));
        page.add_item(row);
    } else {
        // An archive that exists already: the export fails as soon as it runs.
        existing = std::make_unique<QFile>(path(QStringLiteral("export.zip")));
        QVERIFY(existing->open(QIODevice::WriteOnly));
        existing->close();
        worker = new ZeDownload_encode_data(QStringLiteral("http"), failing.host(), QString::number(failing.port()),
                                            QStringLiteral("S1"), kStartText, path(QStringLiteral("export.mp4")),
                                            QStringLiteral("h264"), QStringLiteral("1"), QStringLiteral("CAM 3"), 3, 0,
                                            1, 3);
        worker->set_archive_file_name(path(QStringLiteral("export.zip")));
        auto* row = new DownloadEncodeItem_Presentation(nullptr, path(QStringLiteral("export.zip")));
        row->setType(QStringLiteral("encode"));
        row->set_worker(worker);
        page.add_item(row);
    }
    page.add_item(single(files.add(QStringLiteral("h1.bin")), QStringLiteral("h1.bin")));
    page.add_item(single(files.add(QStringLiteral("h2.bin")), QStringLiteral("h2.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(page.error_list.size(), qsizetype(1), 30000);
    QCOMPARE(page.tabWidget->tabText(1), QStringLiteral("Échoués (1)"));
    // Its place went to the waiting row: two run.
    QTRY_COMPARE(page.running_download_count(), 2);

    Presentation_Interface* failed = page.error_list.first();
    QVERIFY(failed->tryAgainButton->isEnabled());
    QCOMPARE(failed->getType(), type);
    failed->tryAgainButton->click();
    QCOMPARE(page.error_list.size(), qsizetype(0));
    QCOMPARE(page.download_list.size(), qsizetype(3));
    Presentation_Interface* again = page.download_list.last();
    QCOMPARE(again->getType(), type);
    QVERIFY(!again->isStarted() && !again->isFinished());
    QCOMPARE(again->downloadInfoLabel->text(), QStringLiteral("En attente..."));
    if (worker)
        QCOMPARE(qobject_cast<DownloadEncodeItem_Presentation*>(again)->worker(), worker.data());

    // It runs again (and fails again) once a place is free.
    files.release(QStringLiteral("h1.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(page.error_list.size(), qsizetype(1), 30000);
    files.release(QStringLiteral("h2.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), qsizetype(2), 20000);
}

// A verified archive whose entry is damaged: nothing of it is kept but the
// archive, and the failed row says why.
void tst_Download_presentation::damagedArchiveFailsWithItsReason()
{
    const QString day = dir.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(day));
    const QString made = dir.path() + QStringLiteral("/made.zetar");
    QVERIFY(make_archive(QStringLiteral("badcrc"), made));
    const QByteArray archive = read_all(made);
    QFile::remove(made);
    FixtureServer server;
    server.route("GET", "/dl/142500_day.zetar", FixtureReply::text(archive, 200, "application/octet-stream")
                                                    .with_header("Content-Digest", "sha-256=" + sha256sum_of(archive)));
    QVERIFY(server.start());
    DownloadFileRecord r;
    r.set_file_name(QStringLiteral("142500_day.zetar"));
    r.set_file_size(QString::number(archive.size() / 1024));
    r.set_file_url(server.url("/dl/142500_day.zetar?zectrl=zedownload"));
    r.set_file_path(day + QStringLiteral("/142500_day.zetar"));
    r.set_archive_path(dir.path() + QStringLiteral("/brivane_ab"));
    r.set_date(QStringLiteral("2024-05-03"));

    Download_presentation page;
    auto* row = new DownloadMultiItems_Presentation({r}, r.archive_path());
    row->setType(QStringLiteral("multi"));
    page.add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(page.error_list.size(), qsizetype(1), 30000);
    QCOMPARE(page.success_list.size(), qsizetype(0));
    const QString text = page.error_list.first()->downloadInfoLabel->text();
    QCOMPARE(text, QStringLiteral("Archive endommagée : « 142600_b.txt » illisible. Extraction annulée."));
    QCOMPARE(page.error_model->data(page.error_model->index(0, 0), Qt::ToolTipRole).toString(), text);
    QCOMPARE(QDir(day).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"142500_day.zetar"});
    QCOMPARE(read_all(r.file_path()), archive);
}

// A disk that fills up during the downloads: each row, single-file and
// multi-file, is filed among the failed ones with the system's cause, and
// nothing partial stays on the disk.
void tst_Download_presentation::fullDiskFailsWithItsCause()
{
    SmallDisk disk(64 * 1024);
    if (!disk.ok())
        QSKIP(qPrintable(disk.why()));
    const QByteArray body(200 * 1024, 'f');
    FixtureServer server;
    server.route("GET", "/single.bin", FixtureReply::text(body, 200, "application/octet-stream"));
    server.route("GET", "/dl/142500_m.zevideo", FixtureReply::text(body, 200, "application/octet-stream")
                                                    .with_header("Content-Digest", "sha-256=" + sha256sum_of(body)));
    QVERIFY(server.start());
    DownloadFileRecord r;
    r.set_file_name(QStringLiteral("142500_m.zevideo"));
    r.set_file_size(QString::number(body.size() / 1024));
    r.set_file_url(server.url("/dl/142500_m.zevideo?zectrl=zedownload"));
    r.set_file_path(disk.path() + QStringLiteral("/142500_m.zevideo"));
    r.set_archive_path(disk.path());

    Download_presentation page;
    auto* one = new DownloadItem_Presentation(&nam, server.url("/single.bin"), false, nullptr,
                                              disk.path() + QStringLiteral("/single.bin"), QString());
    one->setType(QStringLiteral("single"));
    page.add_item(one);
    auto* many = new DownloadMultiItems_Presentation({r}, disk.path());
    many->setType(QStringLiteral("multi"));
    page.add_item(many);
    QTRY_COMPARE_WITH_TIMEOUT(page.error_list.size(), qsizetype(2), 5000);
    QVERIFY(page.download_list.isEmpty());
    QVERIFY(page.success_list.isEmpty());
    QCOMPARE(page.tabWidget->tabText(1), QStringLiteral("Échoués (2)"));
    const QString cause = QStringLiteral("Erreur à l'enregistrement : Espace disque insuffisant");
    int singles = 0;
    for (Presentation_Interface* failed : page.error_list) {
        QCOMPARE(failed->downloadInfoLabel->text(), cause);
        singles += qobject_cast<DownloadItem_Presentation*>(failed) != nullptr;
    }
    QCOMPARE(singles, 1);
    QCOMPARE(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_Download_presentation::successfulExportReleasesItsWorker()
{
    FixtureServer server;
    // Fewer than 50 frames are no export.
    const MediaRecipe recipe = recipe_of(QStringLiteral("h264"), 60);
    server.route("GET", "/cgi-bin/playback", playback(MediaMaker::access_units(recipe), "h264", stamps_of(60, false)));
    QVERIFY(server.start());
    Download_presentation page;
    const QString output = path(QStringLiteral("clip.mp4"));
    std::unique_ptr<ZeDownload_encode_data> made = make_worker(server, output, QStringLiteral("h264"));
    QPointer<ZeDownload_encode_data> worker = made.release();
    auto* row = new DownloadEncodeItem_Presentation(nullptr, output);
    row->setType(QStringLiteral("encode"));
    row->set_worker(worker);
    page.add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), qsizetype(1), 120000);
    QCOMPARE(page.success_list.first()->get_filename(), output);
    // Deleted once its thread has ended, by nobody else.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    QCOMPARE(frame_count(stream_of(probe(output), QStringLiteral("video"))), 60);
}

void tst_Download_presentation::closingStopsActiveRowsAndStartsNoMore()
{
    HeldFiles files;
    Download_presentation page;
    page.show();
    QList<DownloadItem_Presentation*> rows;
    for (const QString name : {"a.bin", "b.bin", "c.bin"}) {
        rows << single(files.add(name), name);
        page.add_item(rows.last());
    }
    QVERIFY(files.server.wait_for_requests(2, 10000));
    QCOMPARE(page.active_download_count(), 3);
    page.close();
    QCOMPARE(page.active_download_count(), 0);
    QTRY_COMPARE(page.running_download_count(), 0);
    QVERIFY(!rows[2]->isStarted());
    QVERIFY(!files.asked(QStringLiteral("c.bin")));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.bin"))));  // stopped rows leave no partial file
}

QTEST_MAIN(tst_Download_presentation)
#include "tst_Download_presentation.moc"
