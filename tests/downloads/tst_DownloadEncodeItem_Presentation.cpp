#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/SqueezeLabel.h"
#include "export/ExportFixture.h"
#include "export/export_error.h"
#include "support/LogCapture.h"
#include "video/Frame.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace export_fixture;

namespace {
std::unique_ptr<DownloadEncodeItem_Presentation> make_row(const QString& path, ZeDownload_encode_data* worker)
{
    auto row = std::make_unique<DownloadEncodeItem_Presentation>(nullptr, path);
    row->setType(QStringLiteral("encode"));
    row->set_worker(worker);
    return row;
}

bool shown(const QWidget* w)
{
    return !w->isHidden();
}

// True once the worker's thread has ended and everything it sent before
// has reached this thread.
std::shared_ptr<bool> watch_thread_end(ZeDownload_encode_data* worker, QObject* context)
{
    auto ended = std::make_shared<bool>(false);
    QObject::connect(worker, &QThread::started, context, [ended] { *ended = false; });
    QObject::connect(worker, &QThread::finished, context, [ended] { *ended = true; });
    return ended;
}
} // namespace

class tst_DownloadEncodeItem_Presentation : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void progress_data();
    void progress();
    void a_waiting_row_offers_its_file();
    void worker_errors_show_their_text_data();
    void worker_errors_show_their_text();
    void an_error_run_is_no_success();
    void stop_then_relancer_makes_a_good_file();

private:
    QTemporaryDir dir;
};

void tst_DownloadEncodeItem_Presentation::cleanup()
{
    QCOMPARE(Frame::live_count(), 0);
}

void tst_DownloadEncodeItem_Presentation::progress_data()
{
    QTest::addColumn<QStringList>("currents");
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    const QString end = QStringLiteral("2024-05-01 10:05:00.000");
    QTest::newRow("first report at the start") << QStringList{"2024-05-01 10:00:00.000"} << QStringList{end} << 300 << 0;
    QTest::newRow("half way") << QStringList{"2024-05-01 10:00:00.000", "2024-05-01 10:02:30.000"}
                              << QStringList{end, end} << 300 << 150;
    QTest::newRow("range set by the first report only")
        << QStringList{"2024-05-01 10:02:30.000", "2024-05-01 10:04:00.000"}
        << QStringList{end, end} << 150 << 90;
    QTest::newRow("stamps that do not read: busy bar") << QStringList{"10:00"} << QStringList{"later"} << 0 << 0;
}

void tst_DownloadEncodeItem_Presentation::progress()
{
    QFETCH(QStringList, currents);
    QFETCH(QStringList, ends);
    QFETCH(int, maximum);
    QFETCH(int, value);
    auto row = make_row(dir.filePath(QStringLiteral("p.mp4")), nullptr);
    for (int i = 0; i < currents.size(); ++i)
        row->frame_downloaded_encoded(currents[i], ends[i]);
    QCOMPARE(row->progressBar->maximum(), maximum);
    QCOMPARE(row->progressBar->value(), value);
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("Téléchargement / encodage en cours [ %1 > %2 ]")
                                                 .arg(currents.last(), ends.last()));
}

void tst_DownloadEncodeItem_Presentation::a_waiting_row_offers_its_file()
{
    const QString path = dir.filePath(QStringLiteral("waiting.zip"));
    auto row = make_row(path, nullptr);
    QCOMPARE(row->get_filename(), path);
    QCOMPARE(row->fileNameLabel->text(), path);
    QVERIFY(shown(row->openButton) && row->openButton->isEnabled());
    QVERIFY(shown(row->openRepButton) && row->openRepButton->isEnabled());
    QVERIFY(!shown(row->stopButton) && !row->stopButton->isEnabled());
    QVERIFY(!shown(row->progressBar) && !shown(row->tryAgainButton) && !shown(row->pauseButton));
    QVERIFY(!row->isStarted() && !row->isFinished() && !row->hasError() && !row->isSuccessful());

    // Started without a worker: running as far as the row goes, with nothing behind it.
    LogCapture log;
    row->start_downloading_item();
    QVERIFY(log.contains_line(
        QStringLiteral("[ERROR] Download Encode Item Presentation :: download_encode object not allocated")));
    QVERIFY(row->isStarted());
    QVERIFY(shown(row->stopButton) && shown(row->progressBar) && !shown(row->openButton));
}

void tst_DownloadEncodeItem_Presentation::worker_errors_show_their_text_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("-1") << -1;
    QTest::newRow("-5") << -5;
    QTest::newRow("-10") << -10;
    QTest::newRow("-14") << -14;
    QTest::newRow("-20") << -20;
    QTest::newRow("-29") << -29;
    QTest::newRow("-31") << -31;
    QTest::newRow("1, unknown") << 1;
}

void tst_DownloadEncodeItem_Presentation::worker_errors_show_their_text()
{
    QFETCH(int, code);
    auto row = make_row(dir.filePath(QStringLiteral("e.mp4")), nullptr);
    row->start_downloading_item();
    QSignalSpy status(row.get(), &Presentation_Interface::statusChanged);
    row->error(code);
    QCOMPARE(row->downloadInfoLabel->text(), export_error::get_error_text(code));
    QVERIFY(shown(row->tryAgainButton) && row->tryAgainButton->isEnabled());
    QVERIFY(row->hasError());
    QVERIFY(!row->isSuccessful());
    QCOMPARE(status.count(), 1);
}

void tst_DownloadEncodeItem_Presentation::an_error_run_is_no_success()
{
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), silent_playback());
    QVERIFY(server.start());
    const QString archive = dir.filePath(QStringLiteral("already.zip"));
    {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    auto worker = make_worker(server, dir.filePath(QStringLiteral("already.mp4")), QStringLiteral("H264"));
    worker->set_archive_file_name(archive);
    auto row = make_row(archive, worker.get());
    QSignalSpy status(row.get(), &Presentation_Interface::statusChanged);
    const auto ended = watch_thread_end(worker.get(), this);
    row->start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(*ended, 30000);  // the thread's own end changes nothing
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("Archive déjà existante."));
    QVERIFY(row->hasError());
    QVERIFY(!row->isFinished());
    QVERIFY(!row->isSuccessful());
    QCOMPARE(status.count(), 1);
}

void tst_DownloadEncodeItem_Presentation::stop_then_relancer_makes_a_good_file()
{
    const QList<AccessUnit> units = MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60));
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), endless_playback(units));
    QVERIFY(server.start());
    const QString path = dir.filePath(QStringLiteral("relance.mp4"));
    auto worker = make_worker(server, path, QStringLiteral("H264"));

    auto row = make_row(path, worker.get());
    QSignalSpy status(row.get(), &Presentation_Interface::statusChanged);
    const auto ended = watch_thread_end(worker.get(), this);
    row->start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row->progressBar->value() > 0, 60000);
    QCOMPARE(row->progressBar->maximum(), kWindow);
    row->stopButton->click();
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("Arrêt de l'utilisateur."));
    QVERIFY(shown(row->tryAgainButton) && row->tryAgainButton->isEnabled());
    QVERIFY(row->hasError());
    QVERIFY(status.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(*ended, 30000);
    QCOMPARE(row->downloadInfoLabel->text(), QStringLiteral("Arrêt de l'utilisateur."));
    QVERIFY(!row->isSuccessful());
    QVERIFY(!QFileInfo::exists(path));

    // The page files the row as failed: a copy with the worker, in its error state.
    auto failed = make_row(path, worker.get());
    failed->set_error_state(true);
    row.reset();
    std::unique_ptr<DownloadEncodeItem_Presentation> rebuilt;
    connect(failed.get(), &DownloadEncodeItem_Presentation::tryAgainFromError, this, [&](QString type) {
        QCOMPARE(type, QStringLiteral("encode"));
        rebuilt = make_row(path, failed->worker());
        rebuilt->reset_state();
        rebuilt->start_downloading_item();
    });
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), playback(units, "h264", stamps_of(60, false)));
    failed->tryAgainButton->click();
    QVERIFY(rebuilt);
    QTRY_VERIFY_WITH_TIMEOUT(rebuilt->isFinished(), 60000);
    QVERIFY(rebuilt->isSuccessful());
    QVERIFY(!rebuilt->hasError());
    QVERIFY(shown(rebuilt->openButton) && !shown(rebuilt->progressBar));
    QCOMPARE(frame_count(stream_of(probe(path), QStringLiteral("video"))), 60);
}

QTEST_MAIN(tst_DownloadEncodeItem_Presentation)
#include "tst_DownloadEncodeItem_Presentation.moc"
