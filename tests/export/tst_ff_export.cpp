#include "downloads/Download_presentation.h"
#include "export/EncodeItem_Presentation.h"
#include "export/ExportFixture.h"
#include "export/ff_export.h"
#include "export/export_error.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace export_fixture;

namespace {
// Three minutes of camera 1 on 2024-01-05, 100 frames each (a key frame
// every gop frames), stamped step_ms apart, with or without sound.
QFileInfoList three_minutes(RecordingTree& tree, int camera, int step_ms = 0, int gop = 0, bool sound = true,
                            const QString& codec = QStringLiteral("h264"))
{
    QFileInfoList files;
    for (int m = 0; m < 3; ++m) {
        MinuteRecipe s = MinuteRecipe::at(camera, QTime(10, 15 + m, 0), 100);
        s.frame_step_ms = step_ms;
        s.media.gop = gop;
        s.media.codec = codec;
        s.sound = sound;
        files.append(QFileInfo(tree.add_minute(s).video));
    }
    return files;
}

ff_export* make_job(const QFileInfoList& files, const QString& output, const QString& codec, bool audio,
                    const QString& begin = QStringLiteral("101500"), const QString& end = QStringLiteral("101800"))
{
    auto* job = new ff_export();
    job->set_files(files);
    job->set_begin_time(begin);
    job->set_end_time(end);
    job->set_cameras_hash({{1, QStringLiteral("Entrée")}});
    job->set_stream_id(QStringLiteral("1"));
    job->init(output, codec, 2048, true, QStringLiteral("normal"));
    job->set_audio(audio);
    return job;
}

// An exporter whose run announces its end, then keeps its thread until let
// go: the order in which the row hears of the two ends is the test's.
class HeldEnding : public ff_export
{
public:
    QSemaphore release;

protected:
    void run() override
    {
        emit endingsignal();
        release.tryAcquire(1, 60000);
    }
};

} // namespace

// The player's encoded export, followed by its row: real recordings made by
// the tree maker, encoded by the exporter, read back with ffprobe.
class tst_ff_export : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void encodesTheSpan_data();
    void encodesTheSpan();
    void spanWithoutKeyFrameFails();
    void stopMidwayLeavesAPlayableFile();
    void unwritableFileIsNoSuccess();
    void rowProgress_data();
    void rowProgress();
    void rowEndsInTheSuccessfulList();
    void rowEndsWithItsThread_data();
    void rowEndsWithItsThread();
    void rowsWithSoundEndInTheSuccessfulList();
    void rowShowsTheFailure();
    void outputFolderRemovedDuringTheExport_data();
    void outputFolderRemovedDuringTheExport();
    void rowDeletedMidExport();
    void secondEndingIsHarmless();

private:
    QTemporaryDir dir{test_tmp() + QStringLiteral("/ffexport-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    int next_camera = 1;
};

void tst_ff_export::initTestCase()
{
    QVERIFY(dir.isValid());
    tree = std::make_unique<RecordingTree>(dir.path());
}

void tst_ff_export::encodesTheSpan_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("step_ms");
    QTest::addColumn<int>("gop");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("probed_codec");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("duration");
    // With sound the pictures keep the recordings' times (10:15:00 to the
    // last frame of 10:17), so that both stay in step; without, they follow
    // each other at the encoder's rate.
    QTest::addRow("H.264 25 fps with sound") << "libx264" << 0 << 0 << "101500" << true << ".mp4" << 300 << "h264"
                                             << 25.0 << 124.0;
    // The encoder takes the reader's rate as it is: 300 pictures at 12.5 a
    // second last 24 s, not the 25 s of a rate cut to 12.
    QTest::addRow("H.264 12.5 fps with sound") << "H264" << 80 << 0 << "101500" << true << ".mp4" << 300 << "h264"
                                               << 12.5 << 128.0;
    QTest::addRow("H.264 12.5 fps without sound") << "h264" << 80 << 0 << "101500" << false << ".mp4" << 300
                                                  << "h264" << 12.5 << 24.0;
    QTest::addRow("MJPEG 12.5 fps") << "mjpeg" << 80 << 0 << "101500" << false << ".avi" << 300 << "mjpeg" << 12.5
                                    << 24.0;
    // Key frames every 2 s: the frames before 10:15:02 are dropped.
    QTest::addRow("starts at a key frame") << "libx264" << 0 << 50 << "101501" << false << ".mp4" << 250 << "h264"
                                           << 25.0 << 10.0;
    QTest::addRow("H.265 without sound") << "h265" << 0 << 0 << "101500" << false << ".mp4" << 300 << "hevc" << 25.0
                                         << 12.0;
    QTest::addRow("MJPEG") << "mjpeg" << 0 << 0 << "101500" << false << ".avi" << 300 << "mjpeg" << 25.0 << 12.0;
    QTest::addRow("VP9") << "vp9" << 0 << 0 << "101500" << false << ".webm" << 300 << "vp9" << 25.0 << 12.0;
}

void tst_ff_export::encodesTheSpan()
{
    QFETCH(QString, codec);
    QFETCH(int, step_ms);
    QFETCH(int, gop);
    QFETCH(QString, begin);
    QFETCH(bool, audio);
    QFETCH(QString, extension);
    QFETCH(int, frames);
    QFETCH(QString, probed_codec);
    QFETCH(double, fps);
    QFETCH(double, duration);
    const QFileInfoList files = three_minutes(*tree, next_camera++, step_ms, gop);
    const QString output = dir.filePath(QStringLiteral("out_%1%2").arg(next_camera).arg(extension));
    std::unique_ptr<ff_export> job(make_job(files, output, codec, audio, begin));
    QSignalSpy ended(job.get(), &ff_export::endingsignal);
    QSignalSpy errors(job.get(), &ff_export::error);
    QSignalSpy progress(job.get(), &ff_export::valueChanged);
    QSignalSpy stamps(job.get(), &ff_export::frame_downloaded_encoded);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 180000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(stamps.count(), frames);
    QCOMPARE(stamps.last().at(1).toString(), QStringLiteral("101800"));
    QVERIFY(progress.last().at(0).toInt() > 0);
    QVERIFY(progress.last().at(0).toInt() <= 100);

    const QJsonObject probed = probe(output);
    const QJsonObject video = stream_of(probed, QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), probed_codec);
    QCOMPARE(frame_count(video), frames);
    // The video's own length; the sound keeps the recordings' times, gaps included.
    const QList<double> times = frame_times(output);
    QCOMPARE(times.size(), frames);
    const double length = times.last() - times.first() + 1.0 / fps;
    QVERIFY2(qAbs(length - duration) < 0.2, qPrintable(QString::number(length)));
    QCOMPARE(stream_of(probed, QStringLiteral("audio")).isEmpty(), !audio);
    if (audio)
        QCOMPARE(stream_of(probed, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(),
                 QStringLiteral("aac"));
}

void tst_ff_export::spanWithoutKeyFrameFails()
{
    // One key frame every 4 s: 10:15:01 to 10:15:03 holds none.
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 100, false);
    const QString output = dir.filePath(QStringLiteral("nokey.mp4"));
    std::unique_ptr<ff_export> job(make_job(files, output, QStringLiteral("libx264"), false,
                                            QStringLiteral("101501"), QStringLiteral("101503")));
    QSignalSpy ended(job.get(), &ff_export::endingsignal);
    QSignalSpy errors(job.get(), &ff_export::error);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 60000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toInt(), -10);
    QCOMPARE(ended.count(), 0);
    QVERIFY(!QFileInfo::exists(output));
}

void tst_ff_export::stopMidwayLeavesAPlayableFile()
{
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 0, true);
    const QString output = dir.filePath(QStringLiteral("stopped.mp4"));
    std::unique_ptr<ff_export> job(make_job(files, output, QStringLiteral("libx264"), true));
    QSignalSpy ended(job.get(), &ff_export::endingsignal);
    QSignalSpy errors(job.get(), &ff_export::error);
    QSignalSpy stamps(job.get(), &ff_export::frame_downloaded_encoded);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(stamps.count() >= 40, 60000);
    job->set_stop();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 60000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ended.count(), 1);
    const QJsonObject video = stream_of(probe(output), QStringLiteral("video"));
    QCOMPARE(frame_count(video), int(stamps.count()));
    QVERIFY(frame_count(video) < 300);
}

void tst_ff_export::unwritableFileIsNoSuccess()
{
    // Every write of /dev/full fails as on a full disk.
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 0, false);
    std::unique_ptr<ff_export> job(make_job(files, QStringLiteral("/dev/full"), QStringLiteral("libx264"), false));
    QSignalSpy ended(job.get(), &ff_export::endingsignal);
    QSignalSpy errors(job.get(), &ff_export::error);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 60000);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(errors.count(), 1);
    // Refused at the header or at a later packet, the disk's own words come with it.
    const int code = errors.first().at(0).toInt();
    QVERIFY2(code == -9 || code == export_error::kWriteFailed, qPrintable(QString::number(code)));
    QCOMPARE(job->error_cause(), QStringLiteral("Espace disque insuffisant"));
    // What is removed after a failure is a file the export wrote, never the device.
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
}

void tst_ff_export::rowProgress_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("text");
    QTest::addRow("0 of 90, then 45 of 90") << QStringList{"20240303140000000", "20240303140045000"}
                                            << QList<int>{0, 45}
                                            << "Encodage en cours [ 14:00:45.000 > 14:01:30.000 ]";
    QTest::addRow("whole seconds left") << QStringList{"20240303140000000", "20240303140045500"}
                                        << QList<int>{0, 46}
                                        << "Encodage en cours [ 14:00:45.500 > 14:01:30.000 ]";
}

void tst_ff_export::rowProgress()
{
    QFETCH(QStringList, reports);
    QFETCH(QList<int>, values);
    QFETCH(QString, text);
    EncodeItem_Presentation row(nullptr, dir.filePath(QStringLiteral("p.mp4")));
    QVERIFY(!row.pauseButton->isHidden());
    QVERIFY(!row.pauseButton->isEnabled());
    for (int i = 0; i < reports.size(); ++i) {
        row.frame_downloaded_encoded(reports.at(i), QStringLiteral("140130"));
        QCOMPARE(row.progressBar->maximum(), 90);
        QCOMPARE(row.progressBar->value(), values.at(i));
    }
    QCOMPARE(row.downloadInfoLabel->text(), text);
}

void tst_ff_export::rowEndsInTheSuccessfulList()
{
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 0, false);
    const QString output = dir.filePath(QStringLiteral("row.mp4"));
    QPointer<ff_export> job = make_job(files, output, QStringLiteral("libx264"), false);
    auto* row = new EncodeItem_Presentation(nullptr, output);
    row->setType(QStringLiteral("viviviva"));
    row->set_exporter(job);
    QStringList texts;
    connect(job, &ff_export::frame_downloaded_encoded, row,
            [&texts, row] { texts.append(row->downloadInfoLabel->text()); }, Qt::QueuedConnection);
    Download_presentation page;
    page.add_item(row);
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), 1, 180000);
    QVERIFY(page.error_list.isEmpty());
    QVERIFY(page.tabWidget->tabText(0).startsWith(QStringLiteral("Réussis")));
    QVERIFY(!texts.isEmpty());
    QVERIFY(texts.last().startsWith(QStringLiteral("Encodage en cours [ 10:1")));
    // The exporter went with its end, once its thread was over.
    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);
    QCOMPARE(frame_count(stream_of(probe(output), QStringLiteral("video"))), 300);
}

void tst_ff_export::rowEndsWithItsThread_data()
{
    QTest::addColumn<bool>("running");  // the thread still runs when the row hears of the end
    QTest::newRow("end announced while the thread still runs") << true;
    QTest::newRow("thread over before the announced end is read") << false;
}

void tst_ff_export::rowEndsWithItsThread()
{
    QFETCH(bool, running);
    QPointer<HeldEnding> job = new HeldEnding();
    auto* row = new EncodeItem_Presentation(nullptr, dir.filePath(QStringLiteral("held.mp4")));
    row->setType(QStringLiteral("viviviva"));
    row->set_exporter(job);
    Download_presentation page;
    page.add_item(row);
    QVERIFY(job->isRunning() || job->isFinished());
    if (running) {
        QTRY_VERIFY(row->exporter() == nullptr);
        QVERIFY(job && !job->isFinished());
        QVERIFY(page.success_list.isEmpty());
        job->release.release();
    } else {
        job->release.release();
        QVERIFY(job->wait(20000));
    }
    QTRY_COMPARE(page.success_list.size(), 1);
    QVERIFY(page.download_list.isEmpty());
    QVERIFY(page.error_list.isEmpty());
    QVERIFY(page.tabWidget->tabText(0).startsWith(QStringLiteral("Réussis")));
    QCOMPARE(page.active_download_count(), 0);
    QTRY_VERIFY(job.isNull());
}

void tst_ff_export::rowsWithSoundEndInTheSuccessfulList()
{
    // Five minutes of one picture and one sound block a second: the sound
    // outlasts what a short case shows. Three rows of it, two run at once
    // and the third waits for one of them to end.
    constexpr int kMinutes = 5;
    const int camera = next_camera++;
    QFileInfoList files;
    for (int m = 0; m < kMinutes; ++m) {
        MinuteRecipe s = MinuteRecipe::at(camera, QTime(11, m, 0), 60);
        s.frame_step_ms = 1000;
        files.append(QFileInfo(tree->add_minute(s).video));
    }
    Download_presentation page;
    QStringList outputs;
    QList<QPointer<ff_export>> jobs;
    for (int i = 0; i < 3; ++i) {
        outputs.append(dir.filePath(QStringLiteral("sound_%1.mp4").arg(i)));
        jobs.append(make_job(files, outputs.last(), QStringLiteral("libx264"), true, QStringLiteral("110000"),
                             QStringLiteral("110500")));
        auto* row = new EncodeItem_Presentation(nullptr, outputs.last());
        row->setType(QStringLiteral("viviviva"));
        row->set_exporter(jobs.last());
        page.add_item(row);
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size(), 3, 120000);
    QVERIFY(page.download_list.isEmpty());
    QVERIFY(page.error_list.isEmpty());
    QVERIFY(page.tabWidget->tabText(0).startsWith(QStringLiteral("Réussis")));
    QCOMPARE(page.active_download_count(), 0);
    for (const QPointer<ff_export>& job : jobs)
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);
    for (const QString& output : outputs) {
        const QJsonObject probed = probe(output);
        QCOMPARE(frame_count(stream_of(probed, QStringLiteral("video"))), kMinutes * 60);
        const QJsonObject audio = stream_of(probed, QStringLiteral("audio"));
        QCOMPARE(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        // The sound runs to the last block, 4 min 59 s after the first picture.
        const double seconds = audio.value(QStringLiteral("duration")).toString().toDouble();
        QVERIFY2(seconds > 4 * 60 + 55, qPrintable(QString::number(seconds)));
    }
}

void tst_ff_export::rowShowsTheFailure()
{
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 100, false);
    QPointer<ff_export> job = make_job(files, dir.filePath(QStringLiteral("failed.mp4")), QStringLiteral("libx264"),
                                       false, QStringLiteral("101501"), QStringLiteral("101503"));
    EncodeItem_Presentation row(nullptr, job->output_path());
    row.set_exporter(job);
    QSignalSpy status(&row, &Presentation_Interface::statusChanged);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.hasError(), 60000);
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("L'intervalle selectionnée ne contient pas de vidéo."));
    QVERIFY(!row.tryAgainButton->isHidden());
    QVERIFY(!row.isSuccessful());
    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);
    QVERIFY(status.count() >= 1);
}

void tst_ff_export::outputFolderRemovedDuringTheExport_data()
{
    QTest::addColumn<bool>("audio");
    QTest::newRow("without sound") << false;
    QTest::newRow("with sound") << true;
}

// The folder goes while the export writes into it: every write still
// succeeds, but no file is left, and the row is filed as failed, saying why.
void tst_ff_export::outputFolderRemovedDuringTheExport()
{
    QFETCH(bool, audio);
    const int camera = next_camera++;
    const QFileInfoList files = three_minutes(*tree, camera, 0, 0, audio);
    const QString folder = dir.filePath(QStringLiteral("gone_%1").arg(camera));
    QVERIFY(QDir().mkpath(folder));
    const QString output = folder + QStringLiteral("/export.mp4");
    QPointer<ff_export> job = make_job(files, output, QStringLiteral("libx264"), audio);
    QSignalSpy stamps(job.data(), &ff_export::frame_downloaded_encoded);
    auto* row = new EncodeItem_Presentation(nullptr, output);
    row->setType(QStringLiteral("viviviva"));
    row->set_exporter(job);
    Download_presentation page;
    page.add_item(row);
    QTRY_VERIFY_WITH_TIMEOUT(stamps.count() >= 10, 20000);
    QVERIFY(QDir(folder).removeRecursively());

    QTRY_COMPARE_WITH_TIMEOUT(page.success_list.size() + page.error_list.size(), qsizetype(1), 20000);
    QCOMPARE(page.error_list.size(), qsizetype(1));
    QVERIFY(page.tabWidget->tabText(1).startsWith(QStringLiteral("Échoués")));
    QCOMPARE(page.error_list.first()->downloadInfoLabel->text(),
             QStringLiteral("Fichier d'export absent ou incomplet à la fin de l'écriture (dossier supprimé ?). "
                            "Dossier « %1 » introuvable.")
                 .arg(folder));
    QVERIFY(!QFileInfo::exists(folder));
    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);
}

void tst_ff_export::rowDeletedMidExport()
{
    const QFileInfoList files = three_minutes(*tree, next_camera++, 0, 0, true);
    const QString output = dir.filePath(QStringLiteral("deleted.mp4"));
    QPointer<ff_export> job = make_job(files, output, QStringLiteral("libx264"), true);
    auto* row = new EncodeItem_Presentation(nullptr, output);
    row->set_exporter(job);
    QSignalSpy stamps(job.data(), &ff_export::frame_downloaded_encoded);
    row->start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(stamps.count() >= 10, 60000);
    delete row;
    // Stopped, then deleted once its thread has ended; nothing left behind.
    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 60000);
}

void tst_ff_export::secondEndingIsHarmless()
{
    QPointer<ff_export> job = new ff_export();
    EncodeItem_Presentation row(nullptr, dir.filePath(QStringLiteral("twice.mp4")));
    row.set_exporter(job);
    row.destroy_exporter();
    QVERIFY(job.isNull());
    QVERIFY(row.exporter() == nullptr);
    row.destroy_exporter();
}

QTEST_MAIN(tst_ff_export)
#include "tst_ff_export.moc"
