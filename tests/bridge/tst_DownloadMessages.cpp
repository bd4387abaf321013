#include "browser/WebFixture.h"

#include "app/Secrets.h"
#include "bridge/JsInterface.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/DownloadFixtures.h"
#include "export/ExportFixture.h"
#include "support/ExportDialogAnswer.h"
#include "support/FakeUpdateService.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "update/UpdateAsset.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

using namespace web_fixture;

namespace {
// A session id that is no plain text in an address.
const QString kSession = QStringLiteral("s&1 ?=/");
const QString kSessionEncoded = QStringLiteral("s%261%20%3F%3D%2F");

QJsonObject with(QJsonObject message, const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}
} // namespace

// The page's download and export messages as a server tab sends them: the
// folder asked, the server address built and encoded, names kept inside the
// chosen folder, and what each cancelled or refused message leaves alone.
class tst_DownloadMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rawVideoAddress_data();
    void rawVideoAddress();
    void archiveAddress();
    void foldersOutsideAreRefused_data();
    void foldersOutsideAreRefused();
    void missingParametersAskNoServer();
    void cancelledFolderStartsNothing();
    void exportChecks_data();
    void exportChecks();
    void generatedExportName();
    void existingOutputsAskFirst_data();
    void existingOutputsAskFirst();
    void blankInTheNameAsksAboutAndWritesOnePath();
    void controlCharactersInNamesAreRefused_data();
    void controlCharactersInNamesAreRefused();
    void dataFile_data();
    void dataFile();
    void playerPackages_data();
    void playerPackages();
    void packagesGoWithTheirDigests();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    // Rows go to the application's current window.
    static Download_presentation* page()
    {
        MainWindow* w = BrowserApplication::instance()->get_window();
        Centralwidget_zedownload* p = w ? w->get_tab_widget()->get_download_page() : nullptr;
        return p ? p->presentation : nullptr;
    }
    static int page_rows() { return page() ? int(page()->download_list.size() + page()->success_list.size()
                                                 + page()->error_list.size())
                                          : 0; }
    // The requests of the downloads themselves; the folder dialog also asks
    // the server for its player builds.
    int download_requests() const { return int(requests_to(QStringLiteral("/cgi-bin/zeapictrl")).size()); }
    QList<RecordedRequest> requests_to(const QString& path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.path == path)
                out << r;
        return out;
    }

    FixtureServer server;
    // Where the folder dialog's probe looks when the server has no builds.
    FakeUpdateService updates;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
    std::unique_ptr<QTemporaryDir> dir;
    QString chosen;
};

void tst_DownloadMessages::initTestCase()
{
    reset_state();
    server.route("GET", "/cgi-bin/zeapictrl", FixtureReply::json(R"({"zedownload_nbfiles":"0","zedownload_files":[]})"));
    server.route("GET", "/cgi-bin/playback",
                 export_fixture::playback(MediaMaker::access_units(export_fixture::recipe_of(QStringLiteral("h264"), 60)),
                                          "h264", export_fixture::stamps_of(60, false)));
    QVERIFY(server.start());
    QVERIFY(updates.start());
    updates.install_as_apps_url();
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"s&1 ?=/","user_login":"op"})");
    server.route("GET", "/index.php", home.reply());
    view = open_home(window, server);
    QVERIFY(view);
    QCOMPARE(view->get_session_id(), kSession);
}

void tst_DownloadMessages::cleanupTestCase()
{
    if (page())
        QTRY_VERIFY_WITH_TIMEOUT(page()->running_download_count() == 0, 60000);
    window.reset();
    stop_capture();
}

void tst_DownloadMessages::init()
{
    dir = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/msg-XXXXXX"));
    chosen = dir->path() + QStringLiteral("/chosen");
    QDir().mkpath(chosen);
    server.clear_requests();
}

void tst_DownloadMessages::cleanup()
{
    if (page())
        QTRY_VERIFY_WITH_TIMEOUT(page()->running_download_count() == 0, 60000);
}

void tst_DownloadMessages::rawVideoAddress_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("query");  // after "key=<session>&zectrl=zedownload&data_type=zerawvideo&"
    const QString flags = QStringLiteral("&noalarms=0&onlyonvideoactivity=0");
    const QJsonObject day{{"cam_id", 4}, {"datetime_start", "20240102080000"}, {"datetime_end", "20240102090000"}};
    QTest::newRow("same day, the date from the start")
        << day << "camid=4&date=20240102&starttime=080000&endtime=090000" + flags;
    QTest::newRow("same day, the page's date") << with(day, {{"date", "20240101"}})
                                               << "camid=4&date=20240101&starttime=080000&endtime=090000" + flags;
    QTest::newRow("end before the start: same day")
        << QJsonObject{{"cam_id", 4}, {"datetime_start", "20240102090000"}, {"datetime_end", "20240101080000"}}
        << "camid=4&date=20240102&starttime=090000&endtime=080000" + flags;
    QTest::newRow("two days") << QJsonObject{{"cam_id", 4}, {"datetime_start", "20240102230000"},
                                             {"datetime_end", "20240103010000"}}
                              << "camid=4&datetimestart=20240102230000&datetimeend=20240103010000" + flags;
    QTest::newRow("camera list in a text, the id left out") << with(day, {{"cam_id", 9}, {"cameras_list", " 1, 2,3"}})
                                                            << "camlist=1,2,3&date=20240102&starttime=080000&endtime=090000" + flags;
    QTest::newRow("alarms and activity as given") << with(day, {{"is_alarms_export", 1}, {"is_only_video_activity", 1}})
                                                  << "camid=4&date=20240102&starttime=080000&endtime=090000"
                                                     "&noalarms=1&onlyonvideoactivity=1";
    QTest::newRow("extra parameters in key order, encoded")
        << with(day, {{"extra_params", QJsonObject{{"b key", "x&y"}, {"a", true}, {"empty", ""}, {"n", 2.5}}}})
        << "camid=4&date=20240102&starttime=080000&endtime=090000" + flags + "&a=1&b%20key=x%26y&n=2.5";
    QTest::newRow("a hostile date is encoded") << with(day, {{"date", "2024&zectrl=delete"}})
                                               << "camid=4&date=2024%26zectrl%3Ddelete&starttime=080000&endtime=090000"
                                                      + flags;
}

void tst_DownloadMessages::rawVideoAddress()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, query);
    ExportDialogAnswer answer(chosen);
    bridge()->mesg(with(fields, {{"mesg_type", "raw_video_download"}, {"destination_dir", "cams"}}));
    QCOMPARE(answer.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(download_requests(), 1, 20000);
    const RecordedRequest r = requests_to(QStringLiteral("/cgi-bin/zeapictrl")).last();
    QCOMPARE(r.path, QStringLiteral("/cgi-bin/zeapictrl"));
    QCOMPARE(r.raw_query, QStringLiteral("key=") + kSessionEncoded
                              + QStringLiteral("&zectrl=zedownload&data_type=zerawvideo&") + query);
    QVERIFY(QFileInfo(chosen + QStringLiteral("/cams")).isDir());
}

void tst_DownloadMessages::archiveAddress()
{
    ExportDialogAnswer answer(chosen);
    bridge()->mesg(QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", "arch 1&2"}});
    QTRY_COMPARE_WITH_TIMEOUT(download_requests(), 1, 20000);
    // No player builds go with an archive: none asked.
    QVERIFY(requests_to(QStringLiteral("/cgi-bin/zeapp")).isEmpty());
    QCOMPARE(requests_to(QStringLiteral("/cgi-bin/zeapictrl")).last().raw_query,
             QStringLiteral("key=") + kSessionEncoded + QStringLiteral("&zectrl=zedownload&data_type=zearchive&archive_id=arch%201%262"));
    QCOMPARE(entries_of(chosen), QStringList{"arch 1&2"});
}

void tst_DownloadMessages::foldersOutsideAreRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    for (const char* type : {"raw_video_download", "archive_download"}) {
        QTest::addRow("%s: parent", type) << type << "..";
        QTest::addRow("%s: through the parent", type) << type << "../escaped";
        QTest::addRow("%s: two levels", type) << type << "a/b";
        QTest::addRow("%s: back separator", type) << type << "a\\b";
        QTest::addRow("%s: absolute", type) << type << (test_tmp() + QStringLiteral("/absolute"));
        QTest::addRow("%s: drive", type) << type << "c:x";
    }
}

void tst_DownloadMessages::foldersOutsideAreRefused()
{
    QFETCH(QString, type);
    QFETCH(QString, name);
    ExportDialogAnswer answer(chosen);
    QJsonObject message{{"mesg_type", type}, {"cam_id", 4}, {"datetime_start", "20240102080000"},
                        {"datetime_end", "20240102090000"}};
    message.insert(type == QLatin1String("archive_download") ? QStringLiteral("archive_id") : QStringLiteral("destination_dir"),
                   name);
    LogCapture log;
    bridge()->mesg(message);
    QVERIFY(log.any_contains(QStringLiteral("not valid")));
    // Nothing made, neither in the chosen folder nor beside it.
    QCOMPARE(entries_of(chosen), QStringList());
    QCOMPARE(entries_of(dir->path()), QStringList{"chosen"});
    QVERIFY(!QFileInfo::exists(test_tmp() + QStringLiteral("/absolute")));
    QCOMPARE(download_requests(), 0);
}

void tst_DownloadMessages::missingParametersAskNoServer()
{
    ExportDialogAnswer answer(chosen);
    LogCapture log;
    bridge()->mesg(QJsonObject{{"mesg_type", "raw_video_download"}, {"destination_dir", "cams"},
                               {"datetime_start", "20240102080000"}, {"datetime_end", "20240102090000"}});
    QVERIFY(log.contains_line(QStringLiteral("[ERROR] JSInterface :: rawvideo download :: params null or empty")));
    QVERIFY(QFileInfo(chosen + QStringLiteral("/cams")).isDir());  // made before the check, as the page expects
    QCOMPARE(download_requests(), 0);
}

void tst_DownloadMessages::cancelledFolderStartsNothing()
{
    ScriptedPrompt prompt;
    prompt.cancel().cancel();
    ExportDialogAnswer answer;  // cancels the folder dialogs
    const int rows = page_rows();
    bridge()->mesg(QJsonObject{{"mesg_type", "raw_video_download"}, {"cam_id", 4}, {"destination_dir", "cams"},
                               {"datetime_start", "20240102080000"}, {"datetime_end", "20240102090000"}});
    bridge()->mesg(QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", "a1"}});
    bridge()->mesg(QJsonObject{{"mesg_type", "zedata_direct_download"}, {"default_name", "f.bin"},
                               {"download_uri", "/cgi-bin/zedata?id=1"}});
    bridge()->mesg(QJsonObject{{"mesg_type", "video_export"}, {"datetime_start", "20240105101500"},
                               {"export_name", "Clip"}, {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"},
                               {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 1}, {"export_time", 3}});
    QCOMPARE(answer.count(), 2);
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(page_rows(), rows);
    QCOMPARE(entries_of(chosen), QStringList());
    QCOMPARE(download_requests(), 0);
    QVERIFY(requests_to(QStringLiteral("/cgi-bin/playback")).isEmpty());
}

void tst_DownloadMessages::exportChecks_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("line");
    const QJsonObject good{{"datetime_start", "20240105101500"}, {"export_name", "Clip"},
                           {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"}, {"cam_id", 3},
                           {"export_pretime", 0}, {"is_time_overlay", 1}, {"export_time", 3}};
    const QString e = QStringLiteral("[ERROR] JSInterface :: video export :: ");
    QTest::newRow("camera -1") << with(good, {{"cam_id", -1}}) << e + "parameters not defined";
    QTest::newRow("no export name") << with(good, {{"export_name", QJsonValue()}}) << e + "video parameters not defined";
    QTest::newRow("unknown format") << with(good, {{"export_video_format", "H264_MKV"}}) << e + "video format not valid";
    QTest::newRow("a name with a path") << with(good, {{"export_file_name", "../clip.mp4"}})
                                        << e + "file name not valid :: ../clip.mp4";
    QTest::newRow("an archive elsewhere") << with(good, {{"archive_file_name", "/tmp/clip.zip"}})
                                          << e + "file name not valid :: /tmp/clip.zip";
}

void tst_DownloadMessages::exportChecks()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, line);
    ScriptedPrompt prompt;
    LogCapture log;
    bridge()->mesg(with(fields, {{"mesg_type", "video_export"}}));
    QVERIFY(log.contains_line(line));
    QCOMPARE(prompt.count(), 0);  // no dialog opened
}

void tst_DownloadMessages::generatedExportName()
{
    ScriptedPrompt prompt;
    prompt.cancel();
    const int rows = page_rows();
    bridge()->mesg(QJsonObject{{"mesg_type", "video_export"}, {"datetime_start", "20240105101500"},
                               {"export_name", "Clip"}, {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"},
                               {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 1}, {"export_time", 3}});
    QCOMPARE(prompt.count(), 1);
    const PromptFileQuestion q = prompt.last().file;
    QCOMPARE(q.kind, PromptFileQuestion::SaveFile);
    QCOMPARE(q.caption, QStringLiteral("Choix du répertoire d'enregistrement"));
    QVERIFY(q.directory.startsWith(JsInterface::default_download_folder()));
    const QString name = q.directory.mid(JsInterface::default_download_folder().size());
    QVERIFY2(QRegularExpression(QStringLiteral("^Clip_CAM3_20240105101500_[A-Z0-9]{6}_H264\\.mp4$")).match(name).hasMatch(),
             qPrintable(name));
    QCOMPARE(page_rows(), rows);
}

void tst_DownloadMessages::existingOutputsAskFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Non keeps the file, starts nothing") << "Non";
    QTest::newRow("Oui replaces it") << "Oui";
}

void tst_DownloadMessages::existingOutputsAskFirst()
{
    QFETCH(QString, answer);
    const QString archive = chosen + QStringLiteral("/clip.zip");
    {
        QFile old(archive);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older export");
    }
    ScriptedPrompt prompt;
    prompt.answer_file(chosen).answer(answer);
    const int rows = page_rows();
    bridge()->mesg(QJsonObject{{"mesg_type", "video_export"}, {"datetime_start", "20240105101500"},
                               {"export_name", "Clip"}, {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"},
                               {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 1}, {"export_time", 3},
                               {"export_file_name", "clip.mp4"}, {"archive_file_name", "clip.zip"},
                               {"descriptor_file_name", "clip.xml"},
                               {"descriptor_file_content64", QString::fromLatin1(QByteArray("<export/>").toBase64())}});
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.questions().first().file.kind, PromptFileQuestion::ExistingDirectory);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Le fichier « clip.zip » existe déjà.\nVoulez-vous l'écraser ?"));
    if (answer == QLatin1String("Non")) {
        QCOMPARE(download_fixtures::read_all(archive), QByteArray("an older export"));
        QCOMPARE(page_rows(), rows);
        return;
    }
    QCOMPARE(page_rows(), rows + 1);
    QCOMPARE(page()->download_list.last()->get_filename(), archive);
    QCOMPARE(page()->download_list.last()->getType(), QStringLiteral("encode"));
    // The export runs against the view's server, with its session.
    QTRY_VERIFY_WITH_TIMEOUT(!requests_to(QStringLiteral("/cgi-bin/playback")).isEmpty(), 20000);
    const RecordedRequest r = requests_to(QStringLiteral("/cgi-bin/playback")).first();
    QCOMPARE(r.query.queryItemValue(QStringLiteral("id")), QStringLiteral("3"));
    QTRY_VERIFY_WITH_TIMEOUT(page()->running_download_count() == 0, 120000);
    const export_fixture::ZipContent zip = export_fixture::read_zip(archive);
    QVERIFY(zip.ok);
    QCOMPARE(zip.names, (QStringList{"clip.xml", "clip.mp4"}));
}

void tst_DownloadMessages::blankInTheNameAsksAboutAndWritesOnePath()
{
    // A raw export named with a blank, beside a file of the user whose name
    // has an underscore in its place.
    const QString asked = chosen + QStringLiteral("/cam 3.mp4");
    const QString other = chosen + QStringLiteral("/cam_3.mp4");
    for (const QString& path : {asked, other}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(path == asked ? "an older export" : "a file of the user");
    }
    ScriptedPrompt prompt;
    prompt.answer_file(chosen).answer(QStringLiteral("Oui"));
    const int rows = page_rows();
    bridge()->mesg(QJsonObject{{"mesg_type", "video_export"}, {"datetime_start", "20240105101500"},
                               {"export_name", "Clip"}, {"export_video_format", "H264RAW"}, {"video_stream_id", "1"},
                               {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 0}, {"export_time", 3},
                               {"export_file_name", "cam 3.mp4"}});
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Le fichier « cam 3.mp4 » existe déjà.\nVoulez-vous l'écraser ?"));
    QCOMPARE(page_rows(), rows + 1);
    QCOMPARE(page()->download_list.last()->get_filename(), asked);
    QTRY_VERIFY_WITH_TIMEOUT(page()->running_download_count() == 0, 120000);
    QCOMPARE(page()->success_list.last()->get_filename(), asked);
    QCOMPARE(export_fixture::frame_count(export_fixture::stream_of(export_fixture::probe(asked), QStringLiteral("video"))),
             60);
    QCOMPARE(download_fixtures::read_all(other), QByteArray("a file of the user"));
}

void tst_DownloadMessages::controlCharactersInNamesAreRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");  // the start of the refusal line
    // A NUL cuts the name short where the file is opened: this one names
    // the user's file beside it. A line break splits the log line.
    const QString nul = QStringLiteral("victim.mp4") + QChar(0);
    const QString nul_and_break = QStringLiteral("nul") + QChar(0) + QStringLiteral("tail\nline2.mp4");
    const QString e = QStringLiteral("[ERROR] JSInterface :: video export :: file name not valid :: ");
    for (const char* field : {"export_file_name", "archive_file_name", "descriptor_file_name"}) {
        QTest::addRow("%s with a NUL", field) << "video_export" << field << nul << e;
        QTest::addRow("%s with a NUL and a line break", field) << "video_export" << field << nul_and_break << e;
    }
    QTest::newRow("export_file_name with U+001F")
        << "video_export" << "export_file_name" << QStringLiteral("a") + QChar(0x1f) + QStringLiteral("b.mp4") << e;
    QTest::newRow("export_file_name with U+007F")
        << "video_export" << "export_file_name" << QStringLiteral("a") + QChar(0x7f) + QStringLiteral("b.mp4") << e;
    const QString raw = QStringLiteral("[ERROR] JSInterface :: rawvideo download :: destination_dir not valid :: ");
    const QString archive = QStringLiteral("[ERROR] JSInterface :: zearchive download :: archive_id not valid :: ");
    QTest::newRow("destination_dir with a NUL") << "raw_video_download" << "destination_dir" << nul << raw;
    QTest::newRow("destination_dir with a line break") << "raw_video_download" << "destination_dir" << nul_and_break << raw;
    QTest::newRow("archive_id with a NUL") << "archive_download" << "archive_id" << nul << archive;
    QTest::newRow("archive_id with a line break") << "archive_download" << "archive_id" << nul_and_break << archive;
    // Direction controls show a name as another one: "report", U+202E,
    // "fdp.exe" reads as an "exe" named "reportexe.pdf".
    const QString overridden = QStringLiteral("report") + QChar(0x202E) + QStringLiteral("fdp.exe");
    QTest::newRow("export_file_name with a right-to-left override")
        << "video_export" << "export_file_name" << overridden << e;
    QTest::newRow("archive_file_name with a left-to-right embedding")
        << "video_export" << "archive_file_name" << QStringLiteral("a") + QChar(0x202A) + QStringLiteral("b.zip") << e;
    QTest::newRow("descriptor_file_name with a first-strong isolate")
        << "video_export" << "descriptor_file_name" << QStringLiteral("a") + QChar(0x2068) + QStringLiteral("b.txt")
        << e;
    QTest::newRow("export_file_name with a pop directional isolate")
        << "video_export" << "export_file_name" << QStringLiteral("a") + QChar(0x2069) + QStringLiteral("b.mp4") << e;
    QTest::newRow("export_file_name with a right-to-left mark")
        << "video_export" << "export_file_name" << QStringLiteral("a") + QChar(0x200F) + QStringLiteral("b.mp4") << e;
    QTest::newRow("export_file_name with an Arabic letter mark")
        << "video_export" << "export_file_name" << QStringLiteral("a") + QChar(0x061C) + QStringLiteral("b.mp4") << e;
    QTest::newRow("destination_dir with a right-to-left isolate")
        << "raw_video_download" << "destination_dir" << QStringLiteral("cam") + QChar(0x2067) + QStringLiteral("3") << raw;
    QTest::newRow("archive_id with a right-to-left override") << "archive_download" << "archive_id" << overridden
                                                              << archive;
}

void tst_DownloadMessages::controlCharactersInNamesAreRefused()
{
    QFETCH(QString, type);
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    // The user's files, which the names would reach.
    for (const char* existing : {"victim.mp4", "nul"}) {
        QFile f(chosen + QLatin1Char('/') + QLatin1String(existing));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a file of the user");
    }
    ScriptedPrompt prompt;
    prompt.answer_file(chosen);
    ExportDialogAnswer answer(chosen);
    const int rows = page_rows();
    LogCapture log;
    QJsonObject message{{"mesg_type", type}, {"datetime_start", "20240105101500"}, {"datetime_end", "20240105101800"},
                        {"export_name", "Clip"}, {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"},
                        {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 0}, {"export_time", 3}};
    if (field != QLatin1String("export_file_name"))
        message.insert(QStringLiteral("export_file_name"), QStringLiteral("clip.mp4"));
    message.insert(field, name);
    bridge()->mesg(message);

    QVERIFY(log.any_contains(refusal));
    QCOMPARE(prompt.count(), 0);  // no folder asked, no overwrite question
    QCOMPARE(page_rows(), rows);
    QCOMPARE(download_requests(), 0);
    QVERIFY(requests_to(QStringLiteral("/cgi-bin/playback")).isEmpty());
    QCOMPARE(entries_of(chosen), (QStringList{"nul", "victim.mp4"}));
    for (const char* existing : {"victim.mp4", "nul"})
        QCOMPARE(download_fixtures::read_all(chosen + QLatin1Char('/') + QLatin1String(existing)),
                 QByteArray("a file of the user"));
}

void tst_DownloadMessages::dataFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("proposed");  // after the default folder; empty: no dialog
    QTest::newRow("saved where the user says") << "f.bin" << "/cgi-bin/zedata?id=7" << "f.bin";
    QTest::newRow("a name with a path proposes none") << "../../f.bin" << "/cgi-bin/zedata?id=7" << "";
    QTest::newRow("a name with a NUL proposes none")
        << QStringLiteral("f.bin") + QChar(0) + QStringLiteral("x") << "/cgi-bin/zedata?id=7" << "";
    QTest::newRow("a name with a line break proposes none") << "f\nb.bin" << "/cgi-bin/zedata?id=7" << "";
    QTest::newRow("a name with a direction control proposes none")
        << QStringLiteral("report") + QChar(0x202E) + QStringLiteral("fdp.exe") << "/cgi-bin/zedata?id=7" << "";
    QTest::newRow("an address off the server asks nothing") << "f.bin" << "@127.0.0.2:9/cgi-bin/zedata" << QString();
}

void tst_DownloadMessages::dataFile()
{
    QFETCH(QString, name);
    QFETCH(QString, uri);
    QFETCH(QString, proposed);
    const QByteArray body(3000, 'd');
    server.route("GET", "/cgi-bin/zedata", FixtureReply::text(body, 200, "application/octet-stream"));
    const QString target = chosen + QStringLiteral("/data.bin");
    ScriptedPrompt prompt;
    prompt.answer_file(target);
    const int done = page() ? int(page()->success_list.size()) : 0;
    bridge()->mesg(QJsonObject{{"mesg_type", "zedata_direct_download"}, {"default_name", name}, {"download_uri", uri}});
    if (proposed.isNull()) {
        QCOMPARE(prompt.count(), 0);
        QCOMPARE(own_requests(server).size(), qsizetype(0));
        return;
    }
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().file.caption, QStringLiteral("Save File"));
    QCOMPARE(prompt.last().file.directory, JsInterface::default_download_folder() + proposed);
    QTRY_VERIFY_WITH_TIMEOUT(page() && page()->success_list.size() > done, 20000);
    QCOMPARE(download_fixtures::read_all(target), body);
    QCOMPARE(own_requests(server).last().raw_query, QStringLiteral("id=7"));
}

void tst_DownloadMessages::playerPackages_data()
{
    QTest::addColumn<bool>("on_server");  // the server's list offers builds
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("the server's builds") << true << false << QStringList{"player-3.5.0.zip", "player-3.5.0.dmg"};
    QTest::newRow("none there: the update service") << false << false << QStringList{"viewer-3.5.3.zip"};
    QTest::newRow("cancelled: nothing asked") << true << true << QStringList();
}

void tst_DownloadMessages::playerPackages()
{
    QFETCH(bool, on_server);
    QFETCH(bool, cancelled);
    QFETCH(QStringList, names);
    FakeUpdateService::trust_test_ca();
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::ClientKey),
                   QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    store.sync();
    secret_reload();
    FakeUpdateService service;
    service.install_as_apps_url();
    if (on_server) {
        QJsonObject list{{"zereturncode", 0}};
        int i = 1;
        for (const char* n : {"player-3.5.0.zip", "player-3.5.0.deb", "player-3.5.0.dmg"})
            list.insert(QString::number(i++), QJsonObject{{"name", n}, {"url", service.url(QStringLiteral("/p/") + n)},
                                                          {"arch", "linux/64"}, {"sha256", QString(64, 'a')}});
        service.set_apps_reply(QStringLiteral("STABLE"), QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    service.set_listing(QStringLiteral("VIVIVIVA"), {QStringLiteral("3.5")});
    FakeRelease release;
    release.file = QStringLiteral("viewer-3.5.3.zip");
    service.publish(QStringLiteral("VIVIVIVA"), release);

    const QString base = service.url(QStringLiteral("/")).chopped(1);
    std::atomic<bool> cancel{cancelled};
    const JsInterface::PlayerPackages packages = JsInterface::probe_player_packages(base, cancel);
    QStringList got;
    for (const auto& p : packages) {
        got << p.name;
        QVERIFY(p.url.isValid());
        QCOMPARE(p.os, QString());
        QVERIFY(!p.sha256.isEmpty());
    }
    QCOMPARE(got, names);
    if (cancelled)
        QCOMPARE(service.server().request_count(), 0);
}

void tst_DownloadMessages::packagesGoWithTheirDigests()
{
    const JsInterface::PlayerPackages packages = {
        {QUrl(QStringLiteral("https://127.0.0.1:9/p.zip?token=0123abcd4567ef89")), QStringLiteral("p.zip"),
         QStringLiteral("linux/64"), QStringLiteral("aa11"), QString()},
        {QUrl(QStringLiteral("https://127.0.0.1:9/q.dmg")), QStringLiteral("q.dmg"), QStringLiteral("mac"),
         QStringLiteral("bb22"), QString()},
        {QUrl(QStringLiteral("https://127.0.0.1:9/p2.zip")), QStringLiteral("p.zip"), QStringLiteral("linux/64"),
         QStringLiteral("cc33"), QString()},
    };
    QHash<QString, QString> addresses;
    QHash<QString, QString> digests;
    start_capture();
    JsInterface::package_maps(packages, &addresses, &digests);
    // A later build of the same name replaces the earlier one, digest and all.
    QCOMPARE(addresses, (QHash<QString, QString>{{"p.zip", "https://127.0.0.1:9/p2.zip"}, {"q.dmg", "https://127.0.0.1:9/q.dmg"}}));
    QCOMPARE(digests, (QHash<QString, QString>{{"p.zip", "cc33"}, {"q.dmg", "bb22"}}));
    QCOMPARE(count_containing(QStringLiteral("DL: https://127.0.0.1:9/p.zip?token=0123abcd") + QChar(0x2026)
                              + QStringLiteral(" name= p.zip arch= linux/64 os=  sha256= aa11")),
             1);
    QCOMPARE(count_containing(QStringLiteral("4567ef89")), 0);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_DownloadMessages>(argc, argv);
}

#include "tst_DownloadMessages.moc"
