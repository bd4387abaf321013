#include "WebFixture.h"

#include "app/JSONparser.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadFixtures.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "export/ExportFixture.h"
#include "support/ExportDialogAnswer.h"
#include "support/FakeUpdateService.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAtomicInt>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProgressBar>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace web_fixture;

namespace {
const QString kDay = QStringLiteral("2024-01-05");
const QStringList kFiles = {"cam3_20240105_101500.zevideo", "cam3_20240105_101500.zeseek",
                            "cam3_20240105_101600.zevideo"};

QByteArray recording(const QString& name)
{
    QByteArray b;
    while (b.size() < 400000)
        b.append(name.toUtf8() + " frame data " + QByteArray::number(b.size()) + '\n');
    b.resize(400000);
    return b;
}

// A reply that sends its first bytes, then the rest once the flag is up.
// With a digest, the length is announced; without, the reply ends by closing.
FixtureReply held(const QByteArray& head, const QByteArray& rest, std::shared_ptr<QAtomicInt> flag,
                  const QByteArray& type, const QByteArray& digest = QByteArray())
{
    FixtureReply r = FixtureReply::streaming(
        [head, rest, flag](StreamWriter& w) {
            if (!w.write(head))
                return;
            while (w.is_open() && !flag->loadAcquire())
                w.sleep_ms(10);
            w.write(rest);
        },
        type, digest.isEmpty() ? FixtureReply::Framing::Close : FixtureReply::Framing::ContentLength);
    if (!digest.isEmpty()) {
        r.announced_length = head.size() + rest.size();
        r.with_header("Content-Digest", "sha-256=" + digest);
    }
    return r;
}
} // namespace

// On a real X server: a server page asks for a raw-video download of three
// files and for an export; the downloads tab shows both in progress, then
// both finished, with the files, their journal and a playable export.
class tst_DownloadsPage_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageDownloadsAndExportsInTheDownloadsTab();

private:
    void save_shot(const QString& name) const;

    FixtureServer server;
    std::shared_ptr<QAtomicInt> release = std::make_shared<QAtomicInt>(0);
    QTemporaryDir dir{test_tmp() + QStringLiteral("/shots-XXXXXX")};
    QString chosen;
    MainWindow* window = nullptr;
    FakeUpdateService updates;  // where the folder dialog's probe may look
};

void tst_DownloadsPage_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    QVERIFY(updates.start());
    updates.install_as_apps_url();
    chosen = dir.path() + QStringLiteral("/Exports");
    QDir().mkpath(chosen);

    QJsonArray files;
    for (const QString& name : kFiles) {
        const QByteArray body = recording(name);
        const QByteArray digest = download_fixtures::sha256sum_of(body);
        server.route("GET", QStringLiteral("/dl/") + name,
                     held(body.left(60000), body.mid(60000), release, "application/octet-stream", digest));
        files.append(QJsonObject{{"file_id", QStringLiteral("/data/") + name}, {"file_size", "391"},
                                 {"download_uri", QStringLiteral("/dl/") + name + QStringLiteral("?zectrl=zedownload&key=xs01")},
                                 {"sha256", QString::fromLatin1(digest)}});
    }
    server.route("GET", "/cgi-bin/zeapictrl",
                 FixtureReply::json(QJsonDocument(QJsonObject{{"zedownload_nbfiles", "3"}, {"zedownload_datasize", "1173"},
                                                              {"zedownload_files", files}})
                                        .toJson(QJsonDocument::Compact)));

    // The recorded playback of the export: half of its frames, then the rest.
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(export_fixture::recipe_of(QStringLiteral("h264"), 60));
    o.real_time = false;
    const QList<qint64> stamps = export_fixture::stamps_of(60, false);
    o.parts = int(stamps.size());
    o.timestamp_header = false;
    o.edit = [stamps](int index, StreamPart& part) { part.with("Timestamp", MultipartStream::timestamp(stamps[index])); };
    const MultipartProducer producer(o);
    const QByteArray stream = producer.bytes(o.parts);
    const QByteArray first = producer.bytes(30);
    server.route("GET", "/cgi-bin/playback",
                 held(first, stream.mid(first.size()), release, "multipart/x-mixed-replace; boundary=myboundary"));

    Page home;
    home.title = QStringLiteral("Enregistrements");
    home.session = QStringLiteral(R"({"sessionid":"xs01","user_login":"op"})");
    home.body = QStringLiteral("<h2>Caméra 3 — 05/01/2024 10:15</h2>");
    home.script = QStringLiteral(
        "window.askDownloads = function() {"
        "  bridge.mesg({mesg_type: 'raw_video_download', cam_id: 3, datetime_start: '20240105101500',"
        "               datetime_end: '20240105101700', destination_dir: 'camera3'});"
        "  bridge.mesg({mesg_type: 'video_export', datetime_start: '20240105101500', export_name: 'Entree',"
        "               export_video_format: 'H264_MP4', video_stream_id: '1', cam_name: 'Entrée', cam_id: 3,"
        "               export_pretime: 0, is_time_overlay: 1, export_time: 3});"
        "  bridge.log('asked');"
        "};"
        "bridge.log('ready');");
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());

    start_capture();
    window = BrowserApplication::instance()->newMainWindow(true, false, 20, 20, 1400, 900, 0);
    QVERIFY(window);
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    window->setBrowser(server.url(), server.url("/index.php?key=1"), false);
    QVERIFY(Window::wait_session_step(before));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) ready")), 1, 20000);
}

void tst_DownloadsPage_xvfb::cleanupTestCase()
{
    release->storeRelease(1);
    if (window) {
        Centralwidget_zedownload* page = window->get_tab_widget()->get_download_page();
        if (page)
            QTRY_VERIFY_WITH_TIMEOUT(page->presentation->running_download_count() == 0, 60000);
        delete window;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop_capture();
}

void tst_DownloadsPage_xvfb::save_shot(const QString& name) const
{
    QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(folder);
    QVERIFY(screen_pattern::grab_screen(window->frameGeometry()).save(folder + QLatin1Char('/') + name));
}

void tst_DownloadsPage_xvfb::pageDownloadsAndExportsInTheDownloadsTab()
{
    ScriptedPrompt prompt;
    prompt.answer_file(chosen + QStringLiteral("/entree.mp4"));
    ExportDialogAnswer folder_dialog(chosen);
    WebView* view = window->get_tab_widget()->get_current_webview();
    QVERIFY(view);
    view->page()->runJavaScript(QStringLiteral("window.askDownloads();"));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) asked")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(folder_dialog.count(), 1, 20000);

    // Both rows run on the downloads tab, which is brought forward.
    Centralwidget_zedownload* tab = window->get_tab_widget()->get_download_page();
    QVERIFY(tab);
    QCOMPARE(window->get_tab_widget()->currentWidget(), tab);
    QCOMPARE(window->get_tab_widget()->tabText(window->get_tab_widget()->indexOf(tab)), QStringLiteral("TELECHARGEMENTS"));
    Download_presentation* page = tab->presentation;
    QTRY_COMPARE_WITH_TIMEOUT(page->download_list.size(), qsizetype(2), 20000);
    // In either order: the files' row comes when the server's list does.
    Presentation_Interface* encode = nullptr;
    Presentation_Interface* multi = nullptr;
    for (Presentation_Interface* row : std::as_const(page->download_list))
        (row->getType() == QLatin1String("encode") ? encode : multi) = row;
    QVERIFY(encode);
    QVERIFY(multi);
    QCOMPARE(multi->getType(), QStringLiteral("multi"));
    QTRY_VERIFY_WITH_TIMEOUT(multi->progressBar->value() > 0 && encode->progressBar->value() > 0, 60000);
    QVERIFY(multi->isStarted() && encode->isStarted());
    QCOMPARE(page->label_current_download->text(), QStringLiteral("En cours (2)"));

    // While the server holds every transfer, the window goes on answering.
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
    heartbeat.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 30, 20000);
    QCoreApplication::processEvents();
    save_shot(QStringLiteral("downloads_progress.png"));

    release->storeRelease(1);
    QTRY_COMPARE_WITH_TIMEOUT(page->success_list.size(), qsizetype(2), 120000);
    QCOMPARE(page->download_list.size(), qsizetype(0));
    QCOMPARE(page->tabWidget->tabText(0), QStringLiteral("Réussis (2)"));
    QCOMPARE(page->tabWidget->tabText(1), QStringLiteral("Échoués (0)"));
    QCOMPARE(page->label_current_download->text(), QStringLiteral("En cours (0)"));
    page->tabWidget->setCurrentIndex(0);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    save_shot(QStringLiteral("downloads_done.png"));

    // The files in their day and minute folders, each journalled with its digest.
    const QString day = chosen + QStringLiteral("/camera3/") + kDay;
    for (const QString& name : kFiles) {
        const QString minute = name.contains(QLatin1String("101600")) ? QStringLiteral("101600") : QStringLiteral("101500");
        QCOMPARE(download_fixtures::read_all(day + QLatin1Char('/') + minute + QLatin1Char('/') + name), recording(name));
    }
    const QJsonArray journal = JSONparser(nullptr).get_json_array(day + QStringLiteral("/hash.json"));
    QCOMPARE(journal.size(), kFiles.size());
    for (const QJsonValue& v : journal) {
        const QJsonObject e = v.toObject();
        QCOMPARE(e.value(QStringLiteral("sha256")).toString(),
                 download_fixtures::sha256sum(e.value(QStringLiteral("absolutepath")).toString()));
    }
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());

    // The export plays.
    const QJsonObject video = export_fixture::stream_of(export_fixture::probe(chosen + QStringLiteral("/entree.mp4")),
                                                        QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    QCOMPARE(export_fixture::frame_count(video), 60);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_DownloadsPage_xvfb>(argc, argv);
}

#include "tst_DownloadsPage_xvfb.moc"
