#include "browser/WebFixture.h"

#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "export/EncodeItem_Presentation.h"
#include "export/ExportFixture.h"
#include "export/ZeDownload_encode_data.h"
#include "export/export_error.h"
#include "export/ff_export.h"
#include "support/FixtureServer.h"
#include "support/RecordingTree.h"
#include "support/ScreenPattern.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace web_fixture;

namespace {
QByteArray body_of(int kib)
{
    QByteArray b;
    while (b.size() < kib * 1024)
        b.append("recorded minute " + QByteArray::number(b.size()) + '\n');
    b.resize(kib * 1024);
    return b;
}
} // namespace

// On a real X server, in the main window's downloads tab: the failed rows
// of multi-file downloads (a cut body, a 206, a short body, a folder gone)
// and of exports (a full disk, a folder gone), each with its French cause,
// filed under "Échoués"; screenshots for a look.
class tst_FailedRows_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void failedDownloadsSayWhy();
    void failedExportsSayWhy();

private:
    Download_presentation* page() const;
    void save(const QString& name) const;

    QTemporaryDir dir{test_tmp() + QStringLiteral("/failed-rows-XXXXXX")};
    MainWindow* window = nullptr;
};

void tst_FailedRows_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    ZeDownload_log::clear();
    QVERIFY(dir.isValid());
    window = BrowserApplication::instance()->newMainWindow(true, false, 20, 20, 1400, 900, 0);
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void tst_FailedRows_xvfb::cleanupTestCase()
{
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Download_presentation* tst_FailedRows_xvfb::page() const
{
    Centralwidget_zedownload* tab = window->get_tab_widget()->get_download_page();
    return tab ? tab->presentation : nullptr;
}

void tst_FailedRows_xvfb::save(const QString& name) const
{
    QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(folder);
    QVERIFY(screen_pattern::grab_screen(window->frameGeometry()).save(folder + QLatin1Char('/') + name));
}

void tst_FailedRows_xvfb::failedDownloadsSayWhy()
{
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(10);
    const QByteArray body = body_of(110);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    FixtureServer server;
    FixtureReply ranged = FixtureReply::text(body.left(1000), 206, "application/octet-stream")
                              .with_header("Content-Range", "bytes 0-999/112640");
    server.route("GET", "/dl/142500_a.zevideo", FixtureReply::streaming(
                                                    [part = body.left(3000)](StreamWriter& w) {
                                                        w.write(part);
                                                        w.close();
                                                    },
                                                    "application/octet-stream", FixtureReply::Framing::Chunked));
    server.route("GET", "/dl/142600_b.zevideo", ranged);
    server.route("GET", "/dl/142700_c.zevideo", FixtureReply::cut_short(body, 4000));
    server.route("GET", "/dl/142800_d.zevideo",
                 FixtureReply::text(body, 200, "application/octet-stream").with_header("Content-Digest", "sha-256=" + digest));
    QVERIFY(server.start());

    const QString root = dir.filePath(QStringLiteral("brivane_ab"));
    const QStringList names{"142500_a.zevideo", "142600_b.zevideo", "142700_c.zevideo", "142800_d.zevideo"};
    for (int i = 0; i < names.size(); ++i) {
        const QString day = root + QStringLiteral("/2024-05-0%1").arg(i + 1);
        QVERIFY(QDir().mkpath(day));
        DownloadFileRecord r;
        r.set_file_name(names[i]);
        r.set_file_size(QStringLiteral("110"));
        r.set_file_url(server.url(QStringLiteral("/dl/") + names[i]) + QStringLiteral("?zectrl=zedownload"));
        r.set_file_path(day + QLatin1Char('/') + names[i]);
        r.set_archive_path(root);
        auto* row = new DownloadMultiItems_Presentation({r}, root);
        row->setType(QStringLiteral("multi"));
        if (i == 3)
            QVERIFY(QDir(day).removeRecursively());  // the stick's folder, gone before the file comes
        window->display_download_details(row);
    }
    Download_presentation* p = page();
    QVERIFY(p);
    QTRY_COMPARE_WITH_TIMEOUT(p->error_list.size(), qsizetype(4), 60000);
    QStringList texts;
    for (Presentation_Interface* row : p->error_list)
        texts.append(row->downloadInfoLabel->text());
    texts.sort();
    const QStringList causes{
        QStringLiteral("Erreur réseau : connexion coupée avant la fin du fichier (2 ko)"),
        QStringLiteral("Erreur de téléchargement - Réponse partielle du serveur (HTTP 206) au lieu du fichier entier"),
        QStringLiteral("Erreur réseau : connexion coupée avant la fin du fichier (3 ko sur 110 ko)"),
        QStringLiteral("Erreur à l'ouverture du fichier : Dossier « %1 » introuvable").arg(root + "/2024-05-04")};
    for (const QString& cause : causes)
        QVERIFY2(!texts.filter(cause).isEmpty(), qPrintable(cause + QStringLiteral(" not in ") + texts.join(" | ")));
    p->tabWidget->setCurrentIndex(1);
    QVERIFY(p->tabWidget->tabText(1).startsWith(QStringLiteral("Échoués")));
    QTest::qWait(200);
    save(QStringLiteral("failed_downloads.png"));
}

void tst_FailedRows_xvfb::failedExportsSayWhy()
{
    Download_presentation* p = page();
    QVERIFY(p);
    const qsizetype failed_before = p->error_list.size();

    // The server's export onto a stick with 16 KiB left.
    SmallDisk disk(16 * 1024);
    if (!disk.ok())
        QSKIP(qPrintable(disk.why()));
    const QList<AccessUnit> units = MediaMaker::access_units(export_fixture::recipe_of(QStringLiteral("h264"), 60));
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"),
                 export_fixture::playback(units, "h264", export_fixture::stamps_of(60, false)));
    QVERIFY(server.start());
    const QString server_file = disk.path() + QStringLiteral("/CAM3_20240105_101500.mp4");
    auto worker = export_fixture::make_worker(server, server_file, QStringLiteral("H264"));
    auto* server_row = new DownloadEncodeItem_Presentation(nullptr, server_file);
    server_row->setType(QStringLiteral("encode"));
    server_row->set_worker(worker.get());
    window->display_download_details(QList<Presentation_Interface*>{server_row});

    // The player's export into a folder that is gone.
    RecordingTree tree(dir.filePath(QStringLiteral("disk")));
    QFileInfoList files;
    for (int m = 0; m < 2; ++m)
        files.append(QFileInfo(tree.add_minute(MinuteRecipe::at(1, QTime(10, 15 + m, 0), 50)).video));
    const QString gone = dir.filePath(QStringLiteral("cle_usb/exports"));
    auto* job = new ff_export();
    job->set_files(files);
    job->set_begin_time(QStringLiteral("101500"));
    job->set_end_time(QStringLiteral("101700"));
    job->set_stream_id(QStringLiteral("1"));
    const QString player_file = gone + QStringLiteral("/CAMERA1_2024-01-05_101500_H264.mp4");
    job->init(player_file, QStringLiteral("libx264"), 2048, true, QStringLiteral("normal"));
    auto* player_row = new EncodeItem_Presentation(nullptr, player_file);
    player_row->setType(QStringLiteral("viviviva"));
    player_row->set_exporter(job);
    window->display_download_details(QList<Presentation_Interface*>{player_row});

    QTRY_COMPARE_WITH_TIMEOUT(p->error_list.size(), failed_before + 2, 120000);
    QStringList texts;
    for (Presentation_Interface* row : p->error_list)
        texts.append(row->downloadInfoLabel->text());
    const QString full = export_error::get_error_text(export_error::kWriteFailed, QStringLiteral("Espace disque insuffisant"));
    const QString missing =
        export_error::get_error_text(-9, QStringLiteral("Dossier « %1 » introuvable").arg(gone));
    QVERIFY2(texts.contains(full), qPrintable(texts.join(" | ")));
    QVERIFY2(texts.contains(missing), qPrintable(texts.join(" | ")));
    QVERIFY(QDir(disk.path()).entryList(QDir::Files).isEmpty());
    p->tabWidget->setCurrentIndex(1);
    QTest::qWait(200);
    save(QStringLiteral("failed_exports.png"));
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_FailedRows_xvfb>(argc, argv);
}

#include "tst_FailedRows_xvfb.moc"
