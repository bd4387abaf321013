#include "ExportFixture.h"
#include "export/ZeDownload_encode_data.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MultipartProducer.h"
#include "support/MultipartStream.h"
#include "video/Frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace export_fixture;

namespace {
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList work_folders()
{
    return QDir(ZeDownload_encode_data::zedownload_folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}
} // namespace

class tst_ZeDownload_encode_data : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void playback_request_data();
    void playback_request();
    void encoded_frames_data();
    void encoded_frames();
    void silence_data();
    void silence();
    void existing_archive_is_refused_before_any_request();
    void archive_holds_descriptor_then_video_data();
    void archive_holds_descriptor_then_video();
    void descriptor_is_a_new_file_data();
    void descriptor_is_a_new_file();
    void stop_by_the_user_data();
    void stop_by_the_user();
    void raw_exports_at_once();

private:
    QTemporaryDir dir;
};

void tst_ZeDownload_encode_data::cleanup()
{
    QCOMPARE(Frame::live_count(), 0);
    QVERIFY(work_folders().isEmpty());  // no temporary file outlives its export
}

void tst_ZeDownload_encode_data::playback_request_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("cam_id");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("pre_export");
    QTest::addColumn<QString>("path");
    const QString tail = QStringLiteral("&zemultipart=1&fps=0&nofpsctrl=1");
    QTest::newRow("all given") << "S1" << 3 << "1" << 0
                               << "/cgi-bin/playback?key=S1&id=3&resolution=1&starttime=20240105101500"
                                  "&endtime=20240105101601" + tail;
    QTest::newRow("empty session") << "" << 3 << "1" << 0
                                   << "/cgi-bin/playback?&id=3&resolution=1&starttime=20240105101500"
                                      "&endtime=20240105101601" + tail;
    QTest::newRow("negative cam_id") << "S1" << -1 << "1" << 0
                                     << "/cgi-bin/playback?key=S1&resolution=1&starttime=20240105101500"
                                        "&endtime=20240105101601" + tail;
    QTest::newRow("pre_export 5") << "S1" << 3 << "" << 5
                                  << "/cgi-bin/playback?key=S1&id=3&starttime=20240105101455"
                                     "&endtime=20240105101601" + tail;
    QTest::newRow("negative pre_export") << "S1" << 3 << "1" << -4
                                         << "/cgi-bin/playback?key=S1&id=3&resolution=1&starttime=20240105101500"
                                            "&endtime=20240105101601" + tail;
    QTest::newRow("texts percent-encoded") << "a b&c=d" << 0 << "1&x" << 0
                                           << "/cgi-bin/playback?key=a%20b%26c%3Dd&id=0&resolution=1%26x"
                                              "&starttime=20240105101500&endtime=20240105101601" + tail;
}

void tst_ZeDownload_encode_data::playback_request()
{
    QFETCH(QString, session);
    QFETCH(int, cam_id);
    QFETCH(QString, stream);
    QFETCH(int, pre_export);
    QFETCH(QString, path);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), silent_playback());
    QVERIFY(server.start());
    ZeDownload_encode_data w(QStringLiteral("http"), server.host(), QString::number(server.port()), session,
                             kStartText, dir.filePath(QStringLiteral("q.mp4")), QStringLiteral("H264"), stream,
                             QStringLiteral("CAM"), cam_id, pre_export, 0, 60);
    QCOMPARE(w.get_playback_path(), path);
    // The end of the window counts from start_time, whatever is asked before it.
    QCOMPARE(w.get_end_timestamp(), QStringLiteral("2024-01-05 10:16:00.000"));
    w.set_empty_queue_waits(5, 5);
    ExportRecord record(&w);
    QVERIFY(run_to_end(w, record));
    QCOMPARE(server.request_count(), 1);
    QCOMPARE(QString::fromLatin1(server.last_request().target), path);
}

void tst_ZeDownload_encode_data::encoded_frames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("within");
    QTest::addColumn<bool>("at_end");
    QTest::addColumn<int>("code");  // 0: finished
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("codec_name");
    QTest::newRow("60 h264 frames") << "h264" << "H264" << "a.mp4" << 60 << false << 0 << 60 << "h264";
    QTest::newRow("49 are too few") << "h264" << "h264" << "b.mp4" << 49 << false << -14 << 0 << "";
    QTest::newRow("50 are enough") << "h264" << "H264" << "c.mp4" << 50 << false << 0 << 50 << "h264";
    QTest::newRow("a frame at the end stamp") << "h264" << "H264" << "d.mp4" << 50 << true << 0 << 51 << "h264";
    QTest::newRow("h265 becomes hevc") << "hevc" << "H265" << "e.mp4" << 60 << false << 0 << 60 << "hevc";
    QTest::newRow("mjpeg into avi") << "mjpeg" << "mjpeg" << "f.avi" << 60 << false << 0 << 60 << "mjpeg";
    QTest::newRow("size change mid-stream") << "sizes" << "H264" << "g.mp4" << 60 << false << 0 << 60 << "h264";
}

void tst_ZeDownload_encode_data::encoded_frames()
{
    QFETCH(QString, source);
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(int, within);
    QFETCH(bool, at_end);
    QFETCH(int, code);
    QFETCH(int, frames);
    QFETCH(QString, codec_name);
    QList<AccessUnit> units;
    QByteArray content = source.toLatin1();
    if (source == QLatin1String("sizes")) {
        units = MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 30))
            + MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 30, 160, 120));
        content = "h264";
    } else {
        units = MediaMaker::access_units(recipe_of(source, 60));
        if (source == QLatin1String("mjpeg"))
            content = "jpeg";
        else if (source == QLatin1String("hevc"))
            content = "h265";
    }
    QCOMPARE(units.size(), 60);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"),
                 playback(units, content, stamps_of(within, at_end)));
    QVERIFY(server.start());
    const QString path = dir.filePath(file);
    auto w = make_worker(server, path, format);
    ExportRecord record(w.get());
    QVERIFY(run_to_end(*w, record));
    QCOMPARE(QString::fromLatin1(server.last_request().target), w->get_playback_path());
    QCOMPARE(record.progress.size(), within + (at_end ? 1 : 0));
    if (code != 0) {
        QCOMPARE(record.errors, QList<int>{code});
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QCOMPARE(record.finished, 1);
    QCOMPARE(record.end_timestamp, QStringLiteral("2024-01-05 10:15:03.000"));
    if (at_end)
        QCOMPARE(record.progress.last(), QStringLiteral("2024-01-05 10:15:03.000"));
    const QJsonObject video = stream_of(probe(path), QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), codec_name);
    QCOMPARE(video.value(QStringLiteral("width")).toInt(), 320);
    QCOMPARE(frame_count(video), frames);
}

void tst_ZeDownload_encode_data::silence_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("code");
    QTest::newRow("encode") << "H264" << -10;
    QTest::newRow("raw") << "H264RAW" << -1;
}

void tst_ZeDownload_encode_data::silence()
{
    QFETCH(QString, format);
    QFETCH(int, code);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), silent_playback());
    QVERIFY(server.start());
    const QString path = dir.filePath(QStringLiteral("silent.mp4"));
    LogCapture log;
    auto w = make_worker(server, path, format);
    ExportRecord record(w.get());
    QVERIFY(run_to_end(*w, record));
    QCOMPARE(record.errors, QList<int>{code});
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(log.any_contains(QStringLiteral("frame waited 31 stop encoding.")));
}

void tst_ZeDownload_encode_data::existing_archive_is_refused_before_any_request()
{
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), silent_playback());
    QVERIFY(server.start());
    const QString archive = dir.filePath(QStringLiteral("existing.zip"));
    QVERIFY(write_file(archive, "an archive of the user"));
    auto w = make_worker(server, dir.filePath(QStringLiteral("x.mp4")), QStringLiteral("H264"));
    w->set_archive_file_name(archive);
    ExportRecord record(w.get());
    QVERIFY(run_to_end(*w, record));
    QCOMPARE(record.errors, QList<int>{-29});
    QCOMPARE(server.request_count(), 0);
    QCOMPARE(read_all(archive), QByteArray("an archive of the user"));
}

void tst_ZeDownload_encode_data::archive_holds_descriptor_then_video_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("entry");
    QTest::newRow("encoded") << "H264" << "video.mp4" << "video.mp4";
    QTest::newRow("raw, a blank in the name") << "H264RAW" << "cam 3.mp4" << "cam 3.mp4";
}

void tst_ZeDownload_encode_data::archive_holds_descriptor_then_video()
{
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(QString, entry);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"),
                 playback(MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60)), "h264", stamps_of(60, false)));
    QVERIFY(server.start());
    const QString folder = dir.filePath(QStringLiteral("archive_%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const QString video = folder + QLatin1Char('/') + file;
    const QString descriptor = folder + QStringLiteral("/export.xml");
    const QString archive = folder + QStringLiteral("/export.zip");
    const QByteArray text = "<export camera=\"3\">Caméra d'entrée</export>";
    auto w = make_worker(server, video, format);
    w->set_descriptor_file(QString::fromLatin1(text.toBase64()), descriptor);
    w->set_archive_file_name(archive);
    ExportRecord record(w.get());
    QVERIFY(run_to_end(*w, record));
    QCOMPARE(record.finished, 1);
    QCOMPARE(record.messages,
             (QStringList{QStringLiteral("Création du descripteur [") + descriptor + QLatin1Char(']'),
                          QStringLiteral("Archivage des fichiers en cours ... [") + archive + QLatin1Char(']')}));

    const ZipContent zip = read_zip(archive);
    QVERIFY(zip.ok);
    QCOMPARE(zip.names, (QStringList{QStringLiteral("export.xml"), entry}));
    QCOMPARE(zip.first_entry, text + "\n");
    QCOMPARE(zip.test_result, QStringLiteral("None"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("export.zip")});  // sources gone
}

void tst_ZeDownload_encode_data::descriptor_is_a_new_file_data()
{
    QTest::addColumn<bool>("foreign_file");
    QTest::newRow("someone else's file stays untouched") << true;
    QTest::newRow("a rerun replaces its own") << false;
}

void tst_ZeDownload_encode_data::descriptor_is_a_new_file()
{
    QFETCH(bool, foreign_file);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"),
                 playback(MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60)), "h264", stamps_of(50, false)));
    QVERIFY(server.start());
    const QString video = dir.filePath(QStringLiteral("desc_%1.mp4").arg(foreign_file));
    const QString descriptor = dir.filePath(QStringLiteral("desc_%1.xml").arg(foreign_file));
    if (foreign_file)
        QVERIFY(write_file(descriptor, "not ours"));
    auto w = make_worker(server, video, QStringLiteral("H264"));
    w->set_descriptor_file(QString::fromLatin1(QByteArray("<d/>").toBase64()), descriptor);
    ExportRecord record(w.get());
    QVERIFY(run_to_end(*w, record));
    if (foreign_file) {
        QCOMPARE(record.errors, QList<int>{-31});
        QCOMPARE(read_all(descriptor), QByteArray("not ours"));
        QVERIFY(QFileInfo::exists(video));  // the video is kept
        return;
    }
    QCOMPARE(record.finished, 1);
    ExportRecord again(w.get());
    QVERIFY(run_to_end(*w, again));
    QCOMPARE(again.finished, 1);
    QCOMPARE(again.progress.size(), 50);
    QCOMPARE(read_all(descriptor), QByteArray("<d/>\n"));
}

void tst_ZeDownload_encode_data::stop_by_the_user_data()
{
    QTest::addColumn<bool>("frames_first");
    QTest::newRow("after frames were encoded") << true;
    QTest::newRow("before any frame") << false;
}

void tst_ZeDownload_encode_data::stop_by_the_user()
{
    QFETCH(bool, frames_first);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"),
                 frames_first ? endless_playback(MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60)))
                              : silent_playback());
    QVERIFY(server.start());
    const QString path = dir.filePath(QStringLiteral("stopped.mp4"));
    auto w = make_worker(server, path, QStringLiteral("H264"), 600);
    ExportRecord record(w.get());
    w->start();
    if (frames_first)
        QTRY_VERIFY_WITH_TIMEOUT(record.progress.size() >= 5, 60000);
    else
        QVERIFY(server.wait_for_requests(1, 30000));
    w->set_stop_from_user();
    QTRY_VERIFY_WITH_TIMEOUT(w->isFinished() && record.ends() > 0, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(record.errors, QList<int>{-34});
    QCOMPARE(record.finished, 0);
    QVERIFY(!QFileInfo::exists(path));
}

void tst_ZeDownload_encode_data::raw_exports_at_once()
{
    const QList<AccessUnit> units = MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60));
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), playback(units, "h264", stamps_of(60, false)));
    QVERIFY(server.start());
    FixtureServer other;
    other.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), playback(units, "h264", stamps_of(45, true)));
    QVERIFY(other.start());
    const QString first_path = dir.filePath(QStringLiteral("raw_first.mp4"));
    const QString second_path = dir.filePath(QStringLiteral("raw_second.mp4"));
    auto first = make_worker(server, first_path, QStringLiteral("H264RAW"));
    auto second = make_worker(other, second_path, QStringLiteral("H264RAW"));
    ExportRecord first_record(first.get());
    ExportRecord second_record(second.get());
    first->start();
    second->start();
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished() && second->isFinished() && first_record.ends() > 0
                                 && second_record.ends() > 0,
                             120000);
    QCoreApplication::processEvents();
    QCOMPARE(first_record.finished, 1);
    QCOMPARE(second_record.finished, 1);
    // 60 frames over 3 s are remuxed at 20 per second, 46 at 15.
    const QJsonObject a = stream_of(probe(first_path), QStringLiteral("video"));
    QCOMPARE(frame_count(a), 60);
    QCOMPARE(a.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("20/1"));
    const QJsonObject b = stream_of(probe(second_path), QStringLiteral("video"));
    QCOMPARE(frame_count(b), 46);
    QCOMPARE(b.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("15/1"));
    QCOMPARE(read_all(second_path).left(12).mid(4, 4), QByteArray("ftyp"));
}

QTEST_MAIN(tst_ZeDownload_encode_data)
#include "tst_ZeDownload_encode_data.moc"
