#include "browser/WebFixture.h"

#include "app/JSONparser.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadFixtures.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/ZeDownload_log.h"
#include "net/NetworkAccessManager.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAtomicInt>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QProgressBar>
#include <QTemporaryDir>

using namespace download_fixtures;
using namespace web_fixture;

namespace {
QByteArray content_of(const QString& name, int bytes = 3000)
{
    QByteArray b;
    while (b.size() < bytes)
        b.append(name.toUtf8() + " minute " + QByteArray::number(b.size()) + '\n');
    b.resize(bytes);
    return b;
}

QJsonObject file_entry(const QString& id, const QString& uri, const QString& size_kb = QStringLiteral("3"),
                       const QString& sha = QString())
{
    QJsonObject o{{"file_id", id}, {"file_size", size_kb}, {"download_uri", uri}};
    if (!sha.isEmpty())
        o.insert(QStringLiteral("sha256"), sha);
    return o;
}

QStringList files_under(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size() + 1);
    out.sort();
    return out;
}

Download_presentation* page()
{
    MainWindow* w = BrowserApplication::instance()->get_window();
    Centralwidget_zedownload* p = w ? w->get_tab_widget()->get_download_page() : nullptr;
    return p ? p->presentation : nullptr;
}

int rows_in(const QList<Presentation_Interface*>& list) { return int(list.size()); }
} // namespace

// The archive road of the download manager: the server's file list laid out
// in day and minute folders, single and multi-file rows on the downloads
// page, the player builds that go along, and one data file of the server.
class tst_ArchiveDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void placeOf_data();
    void placeOf();
    void recordingsLandInTheirFolders();
    void listModes_data();
    void listModes();
    void unreadableReplies_data();
    void unreadableReplies();
    void entriesOffTheServerAreRefused();
    void playerBuilds_data();
    void playerBuilds();
    void resumedPlayerBuildIsVerified_data();
    void resumedPlayerBuildIsVerified();
    void dataFile();
    void replacedAccessManagerLivesOn();

private:
    // Serves a file at /dl/<name> with its digest header; returns its bytes.
    QByteArray serve(const QString& name, bool digest_header = true);
    // Serves count recordings of 2024-01-02 at the given hour; their entries of the file list.
    QJsonArray serve_recordings(int count, const QString& hour);
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }
    QString list_url() const { return server.url("/cgi-bin/zeapictrl?key=S1&zectrl=zedownload&data_type=zerawvideo"); }
    void ask_list(const QJsonObject& reply, const QHash<QString, QString>& packages = {},
                  const QHash<QString, QString>& digests = {});

    FixtureServer server;
    std::unique_ptr<QTemporaryDir> dir;
    QString root;
};

void tst_ArchiveDownload::initTestCase()
{
    QVERIFY(server.start());
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(1);
}

void tst_ArchiveDownload::init()
{
    QFile::remove(ZeDownload_log::register_file());
    dir = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/archive-XXXXXX"));
    root = dir->path() + QStringLiteral("/chosen");
    QDir().mkpath(root);
    server.clear_requests();
}

void tst_ArchiveDownload::cleanup()
{
    // Each case leaves nothing running for the next.
    if (Download_presentation* p = page()) {
        for (Presentation_Interface* row : p->download_list)
            row->stop();
        QTRY_VERIFY_WITH_TIMEOUT(p->running_download_count() == 0, 20000);
    }
    QFile::remove(ZeDownload_log::register_file());
}

QByteArray tst_ArchiveDownload::serve(const QString& name, bool digest_header)
{
    const QByteArray body = content_of(name);
    FixtureReply r = FixtureReply::text(body, 200, "application/octet-stream");
    if (digest_header)
        r.with_header("Content-Digest", "sha-256=" + sha256sum_of(body));
    server.route("GET", QStringLiteral("/dl/") + name, r);
    return body;
}

QJsonArray tst_ArchiveDownload::serve_recordings(int count, const QString& hour)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const QString n = QStringLiteral("c_20240102_%1%2000.zevideo").arg(hour).arg(i);
        serve(n);
        entries.append(file_entry(n, QStringLiteral("/dl/") + n + QStringLiteral("?zectrl=zedownload")));
    }
    return entries;
}

void tst_ArchiveDownload::ask_list(const QJsonObject& reply, const QHash<QString, QString>& packages,
                                   const QHash<QString, QString>& digests)
{
    server.route("GET", "/cgi-bin/zeapictrl", FixtureReply::json(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    BrowserApplication::download_manager()->download_archive(base(), list_url(), root, false,
                                                             QString(), !packages.isEmpty(), packages, digests);
}

void tst_ArchiveDownload::placeOf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("minute");
    QTest::newRow("three parts, the first no day") << "camera_20240102_143215.zevideo" << true << "2024-01-02"
                                                   << "143200";
    QTest::newRow("preview of day and time") << "20240102_143215_preview.jpg" << true << "2024-01-02" << "143200";
    QTest::newRow("two parts, no time") << "x_20240102.zenfo" << true << "2024-01-02" << "";
    QTest::newRow("four parts: third and fourth") << "7_cam_20240102_000959.zeseek" << true << "2024-01-02"
                                                  << "000900";
    QTest::newRow("three parts, day and time first") << "20240102_235959_7.zetag" << true << "2024-01-02" << "235900";
    QTest::newRow("thumbnail") << "cam_20231231-thumb.jpg" << true << "2023-12-31" << "";
    QTest::newRow("five parts, no day") << "a_b_c_d_e.jpg" << true << "" << "";
    QTest::newRow("one part left") << "x_preview.jpg" << true << "" << "";
    QTest::newRow("invalid time") << "20240102_253000.zevideo" << true << "" << "";
    QTest::newRow("no underscore") << "recording.zevideo" << false << "" << "";
}

void tst_ArchiveDownload::placeOf()
{
    QFETCH(QString, name);
    QFETCH(bool, placed);
    QFETCH(QString, day);
    QFETCH(QString, minute);
    QString d;
    QString m;
    QCOMPARE(DownloadManager::place_of(name, &d, &m), placed);
    QCOMPARE(d, day);
    QCOMPARE(m, minute);
}

void tst_ArchiveDownload::recordingsLandInTheirFolders()
{
    const QStringList names = {"cam1_20240102_143215.zevideo", "20240102_143215_preview.jpg", "x_20240102.zenfo",
                               "readme.txt"};
    QJsonArray files;
    QHash<QString, QByteArray> bodies;
    for (const QString& n : names) {
        bodies.insert(n, serve(n));
        files.append(file_entry(QStringLiteral("/var/brivane/") + n,
                                QStringLiteral("/dl/") + n + QStringLiteral("?zectrl=zedownload&key=S1")));
    }
    ask_list({{"zedownload_nbfiles", "4"}, {"zedownload_datasize", "12"}, {"zedownload_files", files}});
    QTRY_VERIFY_WITH_TIMEOUT(page() && rows_in(page()->success_list) >= 1, 60000);
    auto* done = qobject_cast<DownloadMultiItems_Presentation*>(page()->success_list.last());
    QVERIFY(done);
    QCOMPARE(done->downloaded_files().size(), 3);

    QCOMPARE(files_under(root), (QStringList{"2024-01-02/143200/20240102_143215_preview.jpg",
                                             "2024-01-02/143200/cam1_20240102_143215.zevideo",
                                             "2024-01-02/hash.json", "2024-01-02/x_20240102.zenfo"}));
    QCOMPARE(read_all(root + QStringLiteral("/2024-01-02/143200/cam1_20240102_143215.zevideo")),
             bodies.value(QStringLiteral("cam1_20240102_143215.zevideo")));
    const QJsonArray journal = JSONparser(nullptr).get_json_array(root + QStringLiteral("/2024-01-02/hash.json"));
    QCOMPARE(journal.size(), 3);
    for (const QJsonValue& v : journal) {
        const QJsonObject e = v.toObject();
        QCOMPARE(e.value(QStringLiteral("sha256")).toString(), sha256sum(e.value(QStringLiteral("absolutepath")).toString()));
    }
    // The file without "_" was never asked for.
    for (const RecordedRequest& r : server.requests())
        QVERIFY(!r.path.contains(QLatin1String("readme")));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
}

void tst_ArchiveDownload::listModes_data()
{
    QTest::addColumn<QString>("list");       // the key the entries go under
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("sizes");      // every entry's "file_size"
    QTest::addColumn<QString>("datasize");
    QTest::addColumn<QString>("type");       // of the row the page gets
    QTest::addColumn<qint64>("total");       // the multi row's bar, in KiB; -1: no multi row
    QTest::newRow("one file: a single row") << "zedownload_files" << QStringList{"c_20240102_101010.zevideo"} << "3"
                                            << "" << "single" << qint64(-1);
    QTest::newRow("one file of a tar list: a multi row") << "zedownload_tar_files"
                                                         << QStringList{"c_20240102_101010.zevideo"} << "3" << ""
                                                         << "multi" << qint64(0);
    QTest::newRow("sizes of 0: the total from datasize")
        << "zedownload_files" << QStringList{"c_20240102_101010.zevideo", "c_20240102_101110.zevideo"} << "0"
        << "2048" << "multi" << qint64(2048);
}

void tst_ArchiveDownload::listModes()
{
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QFETCH(QString, sizes);
    QFETCH(QString, datasize);
    QFETCH(QString, type);
    QFETCH(qint64, total);
    // Served slowly enough to look at the row while it runs.
    auto release = std::make_shared<QAtomicInt>(0);
    QJsonArray entries;
    for (const QString& n : names) {
        const QByteArray body = content_of(n);
        server.route("GET", QStringLiteral("/dl/") + n, FixtureReply::streaming([release, body](StreamWriter& w) {
                         while (w.is_open() && !release->loadAcquire())
                             w.sleep_ms(10);
                         w.write(body);
                     }));
        entries.append(file_entry(n, QStringLiteral("/dl/") + n + QStringLiteral("?zectrl=zedownload"), sizes));
    }
    QJsonObject reply{{list, entries}, {"zedownload_nbfiles", QString::number(names.size())}};
    if (!datasize.isEmpty())
        reply.insert(QStringLiteral("zedownload_datasize"), datasize);
    const int before = page() ? rows_in(page()->download_list) : 0;
    ask_list(reply);
    QTRY_VERIFY_WITH_TIMEOUT(page() && rows_in(page()->download_list) > before, 20000);
    Presentation_Interface* row = page()->download_list.last();
    QCOMPARE(row->getType(), type);
    const QString target = root + QStringLiteral("/2024-01-02/101000/") + names.first();
    if (type == QLatin1String("single")) {
        QCOMPARE(row->get_filename(), target);
        QCOMPARE(registered_keys(), QStringList{target});  // registered by the manager
    } else {
        auto* multi = qobject_cast<DownloadMultiItems_Presentation*>(row);
        QVERIFY(multi);
        QCOMPARE(multi->remaining_files().first().file_path(), target);
        QCOMPARE(registered_keys().size(), names.size());  // by the row itself
        if (total > 0)
            QCOMPARE(qint64(row->progressBar->maximum()), total);
    }
    release->storeRelease(1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target) && page()->running_download_count() == 0, 30000);
}

void tst_ArchiveDownload::unreadableReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{\"zedownload_files\": [") << 200 << "unterminated array";
    QTest::newRow("empty object") << QByteArray("{}") << 200 << "no error occurred";
    QTest::newRow("server error: its own text") << QByteArray() << 500 << "Error transferring";
}

void tst_ArchiveDownload::unreadableReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    server.route("GET", "/cgi-bin/zeapictrl", FixtureReply::text(body, status, "application/json"));
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Ok"));
    const int rows = page() ? rows_in(page()->download_list) : 0;
    BrowserApplication::download_manager()->download_archive(base(), list_url(), root, false,
                                                             QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Erreur"));
    QVERIFY2(prompt.last().message.informative_text.startsWith(QStringLiteral("Echec de récupération des données : ") + error),
             qPrintable(prompt.last().message.informative_text));
    QCOMPARE(prompt.last().message.buttons, QStringList{QStringLiteral("Ok")});
    QCOMPARE(files_under(root), QStringList());
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(page() ? rows_in(page()->download_list) : 0, rows);
}

void tst_ArchiveDownload::entriesOffTheServerAreRefused()
{
    serve(QStringLiteral("c_20240102_101010.zevideo"));
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    QVERIFY(elsewhere.start());
    LogCapture log;
    const QString off = QStringLiteral("@127.0.0.2:%1/dl/c_20240102_101110.zevideo").arg(elsewhere.port());
    ask_list({{"zedownload_files",
               QJsonArray{file_entry(QStringLiteral("c_20240102_101010.zevideo"),
                                     QStringLiteral("/dl/c_20240102_101010.zevideo?zectrl=zedownload")),
                          file_entry(QStringLiteral("c_20240102_101110.zevideo"), off),
                          file_entry(QStringLiteral("../../c_20240102_101210.zevideo"),
                                     QStringLiteral("/dl/c_20240102_101010.zevideo?zectrl=zedownload"))}}});
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("address outside the server")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(page() && page()->running_download_count() == 0 && !page()->success_list.isEmpty(), 30000);
    QCOMPARE(elsewhere.request_count(), 0);
    // The "../.." of the server's path is cut away with the path: the file stays in the chosen folder.
    QCOMPARE(files_under(root), (QStringList{"2024-01-02/101000/c_20240102_101010.zevideo",
                                             "2024-01-02/101200/c_20240102_101210.zevideo", "2024-01-02/hash.json"}));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"chosen"});
}

void tst_ArchiveDownload::playerBuilds_data()
{
    QTest::addColumn<int>("recordings");  // 1: single-file rows; 2: one multi row
    QTest::newRow("single rows") << 1;
    QTest::newRow("multi row") << 2;
}

void tst_ArchiveDownload::playerBuilds()
{
    QFETCH(int, recordings);
    const QJsonArray entries = serve_recordings(recordings, QStringLiteral("10"));
    const QString token = QStringLiteral("token=0123abcd4567ef890123abcd");
    QHash<QString, QString> packages;
    QHash<QString, QString> digests;
    for (const QString name : {"player.dmg", "player-altered.dmg", "player-unsigned.dmg"}) {
        const QByteArray body = serve(name, false);
        packages.insert(QStringLiteral("builds/") + name, server.url(QStringLiteral("/dl/") + name + QLatin1Char('?') + token));
        if (name != QLatin1String("player-unsigned.dmg"))
            digests.insert(QStringLiteral("builds/") + name,
                           name == QLatin1String("player.dmg") ? QString::fromLatin1(sha256sum_of(body))
                                                                : QString(64, QLatin1Char('e')));
    }
    LogCapture log;
    const int done_before = page() ? rows_in(page()->success_list) : 0;
    const int failed_before = page() ? rows_in(page()->error_list) : 0;
    ask_list({{"zedownload_files", entries}}, packages, digests);
    QTRY_VERIFY_WITH_TIMEOUT(page() && rows_in(page()->success_list) > done_before
                                 && rows_in(page()->error_list) > failed_before && page()->running_download_count() == 0,
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(page()->download_list.isEmpty(), 30000);

    // The build whose digest matches lands beside the day folders; the
    // altered one fails and is gone; the one without a digest is not fetched.
    QVERIFY(QFile::exists(root + QStringLiteral("/player.dmg")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/player-altered.dmg")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/player-unsigned.dmg")));
    for (const RecordedRequest& r : server.requests())
        QVERIFY(!r.path.contains(QLatin1String("unsigned")));
    QVERIFY(log.any_contains(QStringLiteral("binary url : ") + server.url(QStringLiteral("/dl/player.dmg?token=0123abcd"))
                             + QChar(0x2026)));
    QVERIFY(!log.any_contains(QStringLiteral("0123abcd4567")));
}

void tst_ArchiveDownload::resumedPlayerBuildIsVerified_data()
{
    QTest::addColumn<int>("recordings");  // 1: single-file rows; 2: one multi row at the first run
    QTest::addColumn<bool>("altered");    // the build was replaced on its server since
    QTest::newRow("single rows, the build as published") << 1 << false;
    QTest::newRow("single rows, the build altered since") << 1 << true;
    QTest::newRow("multi row, the build as published") << 2 << false;
    QTest::newRow("multi row, the build altered since") << 2 << true;
}

void tst_ArchiveDownload::resumedPlayerBuildIsVerified()
{
    QFETCH(int, recordings);
    QFETCH(bool, altered);
    const QJsonArray entries = serve_recordings(recordings, QStringLiteral("11"));
    const QByteArray published = serve(QStringLiteral("viewer.dmg"), false);
    const QString digest = QString::fromLatin1(sha256sum_of(published));
    const QString build = root + QStringLiteral("/viewer.dmg");
    const int done_before = page() ? rows_in(page()->success_list) : 0;
    ask_list({{"zedownload_files", entries}}, {{"builds/viewer.dmg", server.url("/dl/viewer.dmg?token=0123abcd")}},
             {{"builds/viewer.dmg", digest}});
    QTRY_VERIFY_WITH_TIMEOUT(page() && rows_in(page()->success_list) > done_before
                                 && page()->running_download_count() == 0 && QFile::exists(build),
                             60000);
    // The program stopped while the build came: at its next start the
    // register still lists it, its digest with it, never in the clear.
    QVERIFY(QFile::remove(build));
    ZeDownload_log::set_downloading(build, 1);
    QVERIFY(!read_all(ZeDownload_log::register_file()).contains(digest.toLatin1()));
    QList<DownloadFileRecord> resumed;
    for (const DownloadFileRecord& r : ZeDownload_log::downloading_entries())
        if (r.file_path() == build)
            resumed.append(r);
    QCOMPARE(resumed.size(), 1);
    QCOMPARE(resumed.first().file_sha(), digest);

    const QByteArray served = altered ? content_of(QStringLiteral("another build"), 5000) : published;
    server.route("GET", "/dl/viewer.dmg", FixtureReply::text(served, 200, "application/octet-stream"));
    // Resumed as the first main window resumes the register's entries.
    DownloadMultiItems_Presentation row(resumed, resumed.first().archive_path());
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);
    QCOMPARE(row.downloaded_files().size(), altered ? 0 : 1);
    QCOMPARE(row.failed_files().size(), altered ? 1 : 0);
    QCOMPARE(read_all(build), altered ? QByteArray("-") : published);
    QVERIFY2(!row.downloadInfoLabel->text().contains(QStringLiteral("non vérifié")),
             qPrintable(row.downloadInfoLabel->text()));
}

void tst_ArchiveDownload::dataFile()
{
    const QByteArray body = content_of(QStringLiteral("data"), 40000);
    server.route("GET", "/cgi-bin/zedata", FixtureReply::text(body, 200, "application/octet-stream"));
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    QVERIFY(elsewhere.start());
    DownloadManager* manager = BrowserApplication::download_manager();
    const QString server_base = base();
    const QString path = root + QStringLiteral("/chosen-name.bin");
    LogCapture log;
    const int done_before = page() ? rows_in(page()->success_list) : 0;

    manager->download_zedata(server_base, QStringLiteral("@127.0.0.2:%1/cgi-bin/zedata").arg(elsewhere.port()),
                             root + QStringLiteral("/off.bin"), QStringLiteral("off.bin"));
    QVERIFY(log.any_contains(QStringLiteral("[ERROR] DownloadManager :: download_zedata :: address outside the server")));
    manager->download_zedata(server_base, QStringLiteral("/cgi-bin/zedata?id=4&key=S3CR3T"), path, QStringLiteral("page.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(rows_in(page()->success_list) > done_before, 30000);
    QCOMPARE(read_all(path), body);
    QCOMPARE(page()->success_list.last()->get_filename(), path);
    QCOMPARE(elsewhere.request_count(), 0);
    QVERIFY(!QFile::exists(root + QStringLiteral("/off.bin")));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());  // registered, then done
    QVERIFY(log.any_contains(QStringLiteral("[INFO] DownloadManager ::download_zedata() + /cgi-bin/zedata?<query>")));
    QVERIFY(!log.any_contains(QStringLiteral("S3CR3T")));
}

void tst_ArchiveDownload::replacedAccessManagerLivesOn()
{
    auto release = std::make_shared<QAtomicInt>(0);
    const QByteArray body = content_of(QStringLiteral("held"), 20000);
    FixtureReply held = FixtureReply::streaming(
        [release, body](StreamWriter& w) {
            w.write(body.left(500));
            while (w.is_open() && !release->loadAcquire())
                w.sleep_ms(10);
            w.write(body.mid(500));
        },
        "application/octet-stream", FixtureReply::Framing::ContentLength);
    held.announced_length = body.size();
    server.route("GET", "/cgi-bin/zedata", held);
    DownloadManager* manager = BrowserApplication::download_manager();
    const QString server_base = base();
    const int done_before = page() ? rows_in(page()->success_list) : 0;
    const auto managers = [manager] { return manager->findChildren<NetworkAccessManager*>().size(); };

    manager->download_zedata(server_base, QStringLiteral("/cgi-bin/zedata?id=1"), root + QStringLiteral("/1.bin"),
                             QStringLiteral("1.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root + QStringLiteral("/1.bin")), 20000);
    // A second request gets a fresh manager; the first row's stays while its reply runs.
    manager->download_zedata(server_base, QStringLiteral("/cgi-bin/zedata?id=2"), root + QStringLiteral("/2.bin"),
                             QStringLiteral("2.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root + QStringLiteral("/2.bin")), 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(managers() >= 2);
    release->storeRelease(1);
    QTRY_VERIFY_WITH_TIMEOUT(rows_in(page()->success_list) >= done_before + 2, 30000);
    QCOMPARE(read_all(root + QStringLiteral("/1.bin")), body);
    QCOMPARE(read_all(root + QStringLiteral("/2.bin")), body);
    // Once no row uses them, only the current one is left.
    QTRY_COMPARE_WITH_TIMEOUT(managers(), qsizetype(1), 20000);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_ArchiveDownload>(argc, argv);
}

#include "tst_ArchiveDownload.moc"
