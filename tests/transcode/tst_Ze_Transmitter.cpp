#include "TranscodeFixture.h"

#include "app/Http_singleton.h"
#include "support/TestEnv.h"
#include "transcode/Ze_Transcode_log.h"

#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace transcode_fixture;

class tst_Ze_Transmitter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void seek_lines_data();
    void seek_lines();
    void picture_datetime_data();
    void picture_datetime();
    void texts_data();
    void texts();
    void replies_data();
    void replies();
    void server_gets_the_exact_inner_stream();
    void minutes_arrive_one_request_each();
    void removes_only_inside_the_transmission_folder_data();
    void removes_only_inside_the_transmission_folder();
    void receivers_data();
    void receivers();
    void item_errors_data();
    void item_errors();
    void pause_before_the_first_post_restarts_the_item();
    void pause_or_stop_while_the_index_is_read_data();
    void pause_or_stop_while_the_index_is_read();
    void stop_during_the_check_posts_nothing();
    void stop_after_the_body_went_to_a_silent_server_posts_nothing_again();
    void a_user_key_that_cannot_be_read_fails_the_item();
    void every_request_carries_the_access_key_data();
    void every_request_carries_the_access_key();
    void picture_replies_data();
    void picture_replies();

private:
    std::unique_ptr<FakePlatformServer> server;
    const QDateTime minute{QDate(2024, 5, 1), QTime(12, 34, 0)};
};

void tst_Ze_Transmitter::initTestCase()
{
    FakePlatformServer::trust_test_ca();
}

void tst_Ze_Transmitter::init()
{
    server = std::make_unique<FakePlatformServer>();
    server->set_code(kCode);
    QDir(TransmissionKey::transmission_root()).removeRecursively();
}

void tst_Ze_Transmitter::seek_lines_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("offsets");
    const QByteArray a = "20240501123400000:video1:frame/h264:320x240:1:100\n";
    const QByteArray b = "20240501123400040:video1:frame/h264:320x240:0:20\n";
    const QByteArray c = "20240501123400080:video1:frame/h264:320x240:0:30\n";
    QTest::newRow("offsets add up") << a + b + c << QList<int>{100, 20, 30} << QList<int>{0, 100, 120};
    QTest::newRow("audio line of 4 fields skipped")
        << a + "20240501123400000:audio1:audio/aac:512\n" + b << QList<int>{100, 20} << QList<int>{0, 100};
    QTest::newRow("size abc counts 0") << a + "20240501123400040:video1:frame/h264:320x240:0:abc\n" + c
                                       << QList<int>{100, 0, 30} << QList<int>{0, 100, 100};
    QTest::newRow("empty field skipped") << a + "20240501123400040:video1::320x240:0:20\n" + c
                                         << QList<int>{100, 30} << QList<int>{0, 100};
    QTest::newRow("no line end at the end") << a + c.chopped(1) << QList<int>{100, 30} << QList<int>{0, 100};
    QTest::newRow("nothing valid") << QByteArray("x:y\n\n") << QList<int>{} << QList<int>{};
}

void tst_Ze_Transmitter::seek_lines()
{
    QFETCH(QByteArray, index);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, offsets);
    const QString path = test_tmp() + QStringLiteral("/index.zeseek");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(index);
    f.close();
    Ze_Transmitter t;
    QCOMPARE(t.readSeek(path), !sizes.isEmpty());
    QList<int> got_sizes;
    QList<int> got_offsets;
    for (const ZeFrame& frame : t.get_frames()) {
        got_sizes.append(frame.get_size());
        got_offsets.append(int(frame.get_offset()));
    }
    QCOMPARE(got_sizes, sizes);
    QCOMPARE(got_offsets, offsets);
}

void tst_Ze_Transmitter::picture_datetime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("camera, date, time") << "12_20240501_123456.jpg" << "" << "20240501123456000";
    QTest::newRow("four parts take 3 and 4") << "a_b_20240501_123456.png" << "" << "20240501123456000";
    QTest::newRow("tif like jpg") << "12_20240501_123456.tif" << "" << "20240501123456000";
    QTest::newRow("time with milliseconds") << "12_20240501_123456789.jpg" << "" << "20240501123456789";
    QTest::newRow("two parts leave it empty") << "12_20240501.jpg" << "" << "";
    QTest::newRow("not a date") << "12_2024xx01_123456.jpg" << "" << "";
    QTest::newRow("given one kept") << "12_20240501_123456.jpg" << "20230101000000000" << "20230101000000000";
    QTest::newRow("no underscore: file time") << "photo.jpg" << "" << "20220304050607000";
}

void tst_Ze_Transmitter::picture_datetime()
{
    QFETCH(QString, name);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    const QString path = test_tmp() + QLatin1Char('/') + name;
    QImage(4, 4, QImage::Format_RGB32).save(path, "PNG");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime(QDate(2022, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
    f.close();
    Ze_Transmitter t;
    t.set_files(QString(), QString(), path);
    t.set_datetime(given);
    t.check_datetime_for_zealarm();
    QCOMPARE(t.get_datetime(), expected);
}

void tst_Ze_Transmitter::texts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<QString>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("100 bytes") << "bytes" << 100.0 << 0.0 << 0.0 << "100.00 octets";
    QTest::newRow("2048 bytes") << "bytes" << 2048.0 << 0.0 << 0.0 << "2.00 Ko";
    QTest::newRow("1.5 Mo") << "bytes" << 1572864.0 << 0.0 << 0.0 << "1.50 Mo";
    QTest::newRow("100 in bits") << "bits" << 100.0 << 0.0 << 0.0 << "0.78 Kbits";
    QTest::newRow("131072 in bits") << "bits" << 131072.0 << 0.0 << 0.0 << "1.00 Mbits";
    QTest::newRow("1.5 Mo in bits") << "bits" << 1572864.0 << 0.0 << 0.0 << "12.00 Mbits";
    QTest::newRow("unknown rate in bytes") << "bytes" << nan << 0.0 << 0.0 << "0.00 octets";
    QTest::newRow("infinite rate in bits") << "bits" << inf << 0.0 << 0.0 << "0.00 Kbits";
    // remaining: total, sent, bytes per second
    QTest::newRow("exactly 60 s") << "remaining" << 6000.0 << 0.0 << 100.0 << " - 60 secondes restant";
    QTest::newRow("61 s") << "remaining" << 6100.0 << 0.0 << 100.0 << " - 1 minutes restant";
    QTest::newRow("0.4 s") << "remaining" << 140.0 << 100.0 << 100.0 << " - 1 secondes restant";
    QTest::newRow("five minutes") << "remaining" << 30000.0 << 0.0 << 100.0 << " - 5 minutes restant";
    QTest::newRow("no rate yet") << "remaining" << 6000.0 << 0.0 << 0.0 << "";
    QTest::newRow("infinite rate") << "remaining" << 6000.0 << 0.0 << inf << "";
    QTest::newRow("rate not a number") << "remaining" << 6000.0 << 0.0 << nan << "";
    // percent: next index, frame count, share sent
    QTest::newRow("30 of 120, half sent") << "percent" << 30.0 << 120.0 << 0.5 << "12.5";
    QTest::newRow("no frames") << "percent" << 0.0 << 0.0 << 0.5 << "0";
    QTest::newRow("25 h 5 s") << "duration" << double(25 * 3600 + 5) * 1000 << 0.0 << 0.0 << "01:00:05";
}

void tst_Ze_Transmitter::texts()
{
    QFETCH(QString, kind);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(QString, expected);
    QString got;
    if (kind == QLatin1String("bytes") || kind == QLatin1String("bits"))
        got = Ze_Transmitter::size_text(a, kind == QLatin1String("bits"));
    else if (kind == QLatin1String("remaining"))
        got = Ze_Transmitter::remaining_text(qint64(a), qint64(b), c);
    else if (kind == QLatin1String("percent"))
        got = QString::number(Ze_Transmitter::percent_of(int(a), int(b), qint64(c * 1000), 1000));
    else
        got = Ze_Transmitter::duration_text(qint64(a));
    QCOMPARE(got, expected);
    QVERIFY(!got.contains(QLatin1String("inf")) && !got.contains(QLatin1String("nan")));
}

void tst_Ze_Transmitter::replies_data()
{
    QTest::addColumn<QString>("stage");  // which reply is set: "api", "key" or "import"
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("bar");  // after "<file name> - "
    const QByteArray html = "<html><body>502 Bad Gateway</body></html>";
    QTest::newRow("OK") << "import" << 200 << QByteArray(R"({"ZERETURN_CODE":"OK"})") << true
                        << "Transfert terminé - ";
    QTest::newRow("OK with blanks") << "import" << 200 << QByteArray(R"({"ZERETURN_CODE":" OK "})") << true
                                    << "Transfert terminé - ";
    QTest::newRow("frame corrupted") << "import" << 200 << QByteArray(R"({"ZERETURN_CODE":"ERR_FRAME_CORRUPTED"})")
                                     << false << "ERR_FRAME_CORRUPTED";
    QTest::newRow("invalid token is no OK")
        << "import" << 200 << QByteArray(R"({"ZERETURN_CODE":"ERR_INVALID_TOKEN"})") << false << "ERR_INVALID_TOKEN";
    QTest::newRow("KO") << "import" << 200 << QByteArray(R"({"ZERETURN_CODE":"KO"})") << false << "KO";
    QTest::newRow("no code") << "import" << 200 << QByteArray("{}") << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("HTML 502") << "import" << 502 << html << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("unknown code at the check")
        << "key" << 200 << QByteArray(R"({"ZERETURN_CODE":"ERR_UNKNOWN_TRANSMIT_CODE"})") << false
        << "Erreur d'authentification, clé de transmission inconnue (ERR_UNKNOWN_TRANSMIT_CODE)";
    QTest::newRow("code outside the table") << "key" << 200 << QByteArray(R"({"ZERETURN_CODE":"ERR_NEW_THING"})")
                                            << false << "ERR_NEW_THING";
    QTest::newRow("invalid token at the check") << "key" << 200
                                                << QByteArray(R"({"ZERETURN_CODE":"ERR_INVALID_TOKEN"})") << false
                                                << "ERR_INVALID_TOKEN";
    QTest::newRow("check answers no JSON") << "key" << 200 << QByteArray("OK") << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("check answers 500") << "key" << 500 << QByteArray("oops") << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("api failure") << "api" << 200 << QByteArray(R"({"brivane_err":"auth failed"})") << false
                                 << "ERREUR DE TRANSMISSION";
    QTest::newRow("api error without the words")
        << "api" << 200 << QByteArray(R"({"brivane_err":"maintenance"})") << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("api not JSON but 200") << "api" << 200 << QByteArray("hello") << true << "Transfert terminé - ";
    QTest::newRow("api 500") << "api" << 500 << html << false << "ERREUR DE TRANSMISSION";
}

void tst_Ze_Transmitter::replies()
{
    QFETCH(QString, stage);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, bar);
    const FixtureReply reply = FixtureReply::text(body, status, "application/json");
    if (stage == QLatin1String("api"))
        server->set_api_reply(reply);
    else if (stage == QLatin1String("key"))
        server->set_key_reply(reply);
    else
        server->set_import_reply(reply);
    const Pair pair = write_pair(destination(*server), PairRecipe{minute.addSecs(5)});
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), ok ? 1 : 0);
    QCOMPARE(run.failed.size(), ok ? 0 : 1);
    const QList<QVariant> end = ok ? run.finished.first() : run.failed.first();
    QCOMPARE(end.at(0).toString(), QStringLiteral("/videos/clip.mp4"));
    QCOMPARE(end.at(1).toString(), pair.data_path);
    QCOMPARE(end.at(2).value<QWidget*>(), &run.row);
    const QString name = QFileInfo(pair.data_path).fileName();
    QTRY_VERIFY2(run.bar->format().startsWith(name + QStringLiteral(" - ") + bar), qPrintable(run.bar->format()));
    // Only an accepted upload removes the pair.
    QCOMPARE(QFile::exists(pair.data_path), !ok);
    QCOMPARE(QFile::exists(pair.seek_path), !ok);
    if (stage == QLatin1String("key") && !ok)
        QCOMPARE(run.bar->styleSheet(), QStringLiteral("QProgressBar { background-color: red; }"));
    if (stage != QLatin1String("import") && !ok)
        QCOMPARE(server->import_count(), 0);
}

void tst_Ze_Transmitter::server_gets_the_exact_inner_stream()
{
    const QString folder = destination(*server);
    QDir().mkpath(folder);
    const QString base = folder + QStringLiteral("1_20240501_123400");
    QFile seek(base + QStringLiteral(".zeseek"));
    QVERIFY(seek.open(QIODevice::WriteOnly));
    seek.write("20240501123456040:video1:frame/h264:1920x1080:1:5\n");
    seek.close();
    QFile data(base + QStringLiteral(".zevideo"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("abcde");
    data.close();
    Run run(*server, data.fileName(), seek.fileName(), QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    const QList<ImportRequest> imports = server->imports();
    QCOMPARE(imports.size(), 1);
    QVERIFY2(imports.first().problem.isEmpty(), qPrintable(imports.first().problem));
    const QByteArray expected = "Content-type: multipart/mixed/zedata; boundary=\"myboundary\"\n\n"
                                "--myboundary\nStreamid: video1\nContent-Type: frame/h264\nFramesize: 1920x1080\n"
                                "Keyframe: 1\nContent-Length: 5\nTimestamp: 20240501123456040\n\nabcde\n";
    QCOMPARE(imports.first().stream, expected);
    QCOMPARE(imports.first().fields.value(QStringLiteral("buffersize")), QStringLiteral("203"));
    QCOMPARE(imports.first().fields.value(QStringLiteral("datetime")), QStringLiteral("20240501123400"));
}

void tst_Ze_Transmitter::minutes_arrive_one_request_each()
{
    // 12:34:50 to 12:36:04, one frame a second: three minutes.
    PairRecipe recipe{minute.addSecs(50), 75, 1000, 700};
    const Pair pair = write_pair(destination(*server), recipe, QStringLiteral("1_20240501_123400"));
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(run.failed.size(), 0);
    const QList<ImportRequest> imports = server->imports();
    QCOMPARE(imports.size(), 3);
    QStringList minutes;
    int at = 0;
    for (const ImportRequest& import : imports) {
        QVERIFY2(import.problem.isEmpty(), qPrintable(import.problem));
        QCOMPARE(import.file_name, QStringLiteral("DSCF1055.jpg"));
        QCOMPARE(import.fields.value(QStringLiteral("key")), kCode);
        QVERIFY(!import.fields.contains(QStringLiteral("zevpndomain")));
        QVERIFY(!import.fields.contains(QStringLiteral("format")));
        minutes.append(import.fields.value(QStringLiteral("datetime")));
        // The frames of the request are the seek lines of its minute, in order, with their bytes.
        for (const ImportedFrame& f : import.frames) {
            const QList<QByteArray> fields = pair.lines.at(at).trimmed().split(':');
            QCOMPARE(f.timestamp, fields.at(0));
            QVERIFY(f.timestamp.startsWith(import.minute().toLatin1()));
            QCOMPARE(f.streamid, fields.at(1));
            QCOMPARE(f.content_type, fields.at(2));
            QCOMPARE(f.framesize, fields.at(3));
            QCOMPARE(f.keyframe, fields.at(4));
            QCOMPARE(f.data, pair.data.mid(at * recipe.frame_bytes, recipe.frame_bytes));
            ++at;
        }
    }
    QCOMPARE(at, recipe.frames);
    QCOMPARE(minutes, QStringList({"20240501123400", "20240501123500", "20240501123600"}));
    // Rises only, up to the whole item.
    int previous = 0;
    for (const QList<QVariant>& p : run.progress) {
        QVERIFY(p.at(0).toInt() >= previous);
        previous = p.at(0).toInt();
    }
    QCOMPARE(previous, 100);
    // The checks gave the minute of the first frame.
    QVERIFY(server->key_checks().first().endsWith("&action=checkkey&starttime=20240501123400"));
    QFile log(destination(*server) + QStringLiteral("zelogfile.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY(text.contains(QStringLiteral("] Transmit video file :: ") + pair.data_path + QStringLiteral(" \r\n\n")));
    QVERIFY(text.contains(QStringLiteral("Remove video file :: ") + pair.data_path));
    QVERIFY(text.contains(QStringLiteral("Remove seek file :: ") + pair.seek_path));
}

void tst_Ze_Transmitter::removes_only_inside_the_transmission_folder_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("removed");
    QTest::newRow("destination folder") << "inside" << true;
    QTest::newRow("look-alike folder elsewhere") << "lookalike" << false;
    QTest::newRow("link inside to a file outside") << "link" << false;
}

void tst_Ze_Transmitter::removes_only_inside_the_transmission_folder()
{
    QFETCH(QString, where);
    QFETCH(bool, removed);
    const QString lookalike = test_tmp() + QStringLiteral("/ZETRANSMISSION_FILES/") + destination(*server).section(QLatin1Char('/'), -2);
    Pair pair = write_pair(where == QLatin1String("inside") ? destination(*server) : lookalike, PairRecipe{minute});
    QString data = pair.data_path;
    QString seek = pair.seek_path;
    if (where == QLatin1String("link")) {
        QDir().mkpath(destination(*server));
        data = destination(*server) + QStringLiteral("1_20240501_123400.zevideo");
        seek = destination(*server) + QStringLiteral("1_20240501_123400.zeseek");
        QVERIFY(QFile::link(pair.data_path, data));
        QVERIFY(QFile::link(pair.seek_path, seek));
    }
    Run run(*server, data, seek, QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(QFile::exists(pair.data_path), !removed);
    QCOMPARE(QFile::exists(pair.seek_path), !removed);
}

void tst_Ze_Transmitter::receivers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("imports");  // requests the server saw
    QTest::addColumn<bool>("ok");
    QTest::newRow("slow receiver") << "slow" << 1 << true;
    QTest::newRow("silent receiver") << "silent" << 4 << false;
    QTest::newRow("stalled receiver") << "stalled" << 0 << false;
}

void tst_Ze_Transmitter::receivers()
{
    QFETCH(QString, kind);
    QFETCH(int, imports);
    QFETCH(bool, ok);
    PairRecipe recipe{minute, 40, 40, 8000};
    int timeout = 3000;
    if (kind == QLatin1String("slow")) {
        server->server().set_receive_limits(16 * 1024, 2);
    } else if (kind == QLatin1String("silent")) {
        server->set_import_reply(FixtureReply::no_reply());
        timeout = 300;
    } else {
        // Far more than the socket buffers hold, stopped after 256 KiB.
        recipe = PairRecipe{minute, 48, 40, 256 * 1024};
        server->server().set_receive_limits(0, 0, 256 * 1024);
        timeout = 1500;
    }
    const Pair pair = write_pair(destination(*server), recipe);
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    run.transmitter.set_timeout_ms(timeout);
    QVERIFY(run.run_to_end(120000));
    QCOMPARE(run.ends(), 1);
    QCOMPARE(run.finished.size(), ok ? 1 : 0);
    QCOMPARE(server->import_count(), imports);
    if (!ok) {
        QTRY_COMPARE(run.bar->format(), QFileInfo(pair.data_path).fileName() + QStringLiteral(" - ERREUR DE TRANSMISSION"));
        QVERIFY(QFile::exists(pair.data_path));
    }
}

void tst_Ze_Transmitter::item_errors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("bar");  // %1: the data file's name
    QTest::newRow("seek index missing") << "no index" << "[%1] - ERROR_IO_FILE";
    QTest::newRow("data file missing") << "no data" << "[%1] - ERROR_IO_FILE";
    QTest::newRow("data shorter than its index") << "short" << "[%1] - ERROR_IO_FILE";
    QTest::newRow("index without a video line") << "empty index" << "%1 - ERREUR DE TRANSMISSION";
    QTest::newRow("no destination anywhere") << "no destination" << "%1 - ERREUR DE TRANSMISSION";
}

void tst_Ze_Transmitter::item_errors()
{
    QFETCH(QString, kind);
    QFETCH(QString, bar);
    PairRecipe recipe{minute};
    if (kind == QLatin1String("short"))
        recipe.data_cut = recipe.frames * recipe.frame_bytes - 1;
    const Pair pair = write_pair(destination(*server), recipe);
    if (kind == QLatin1String("no index"))
        QFile::remove(pair.seek_path);
    if (kind == QLatin1String("no data"))
        QFile::remove(pair.data_path);
    if (kind == QLatin1String("empty index")) {
        QFile f(pair.seek_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("20240501123400000:audio1:audio/aac:512\n");
    }
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"),
            kind == QLatin1String("no destination") ? QString() : kCode);
    QVERIFY(run.run_to_end());
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.finished.size(), 0);
    QTRY_COMPARE(run.bar->format(), bar.arg(QFileInfo(pair.data_path).fileName()));
    QCOMPARE(server->import_count(), 0);
}

void tst_Ze_Transmitter::pause_before_the_first_post_restarts_the_item()
{
    server->set_check_delay_ms(1500);
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    run.transmitter.start();
    QVERIFY(server->server().wait_for_requests(1, 20000));  // the check is under way
    run.transmitter.pause();
    QTRY_VERIFY_WITH_TIMEOUT(run.transmitter.isFinished(), 30000);
    QCOMPARE(run.ends(), 0);
    QCOMPARE(server->import_count(), 0);
    QTRY_VERIFY(run.bar->format().endsWith(QStringLiteral(" - Transfert en pause...")));
    server->set_check_delay_ms(0);
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(server->import_count(), 1);
}

void tst_Ze_Transmitter::pause_or_stop_while_the_index_is_read_data()
{
    QTest::addColumn<bool>("pause");  // else a stop
    QTest::newRow("a pause shows on the bar, and the next start sends the whole minute") << true;
    QTest::newRow("a stop ends it without a word") << false;
}

void tst_Ze_Transmitter::pause_or_stop_while_the_index_is_read()
{
    QFETCH(bool, pause);
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    // The index is a pipe: the transmitter, running, waits in its opening
    // until the test has paused or stopped it.
    const QByteArray pipe = QFile::encodeName(pair.seek_path);
    QVERIFY(QFile::remove(pair.seek_path));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    const QString waiting = run.bar->format();
    run.transmitter.start();
    QTRY_VERIFY(run.transmitter.is_running());
    if (pause)
        run.transmitter.pause();
    else
        run.transmitter.stop();
    // A writer can open the pipe once the reader is in it; its close lets it go.
    int writer = -1;
    QTRY_VERIFY((writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0);
    ::close(writer);
    QTRY_VERIFY_WITH_TIMEOUT(run.transmitter.isFinished(), 30000);
    QCoreApplication::sendPostedEvents();  // what the worker left for the bar
    QCOMPARE(run.ends(), 0);
    QCOMPARE(server->server().request_count(), 0);  // not even the check
    QVERIFY(QFile::exists(pair.data_path));
    if (!pause) {
        QCOMPARE(run.bar->format(), waiting);
        return;
    }
    QCOMPARE(run.bar->format(), QFileInfo(pair.data_path).fileName() + QStringLiteral(" - Transfert en pause..."));
    // Resumed with the index readable: read again from its first line.
    QVERIFY(QFile::remove(pair.seek_path));
    QFile seek(pair.seek_path);
    QVERIFY(seek.open(QIODevice::WriteOnly));
    for (const QByteArray& line : pair.lines)
        seek.write(line);
    seek.close();
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(server->import_count(), 1);
    QCOMPARE(server->imports().first().frames.size(), pair.lines.size());
}

void tst_Ze_Transmitter::stop_during_the_check_posts_nothing()
{
    server->set_check_delay_ms(1500);
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    run.transmitter.start();
    QVERIFY(server->server().wait_for_requests(1, 20000));
    run.transmitter.stop();
    // The check still ends; nothing follows it.
    QTRY_VERIFY_WITH_TIMEOUT(server->key_checks().size() == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(run.transmitter.isFinished(), 30000);
    QCOMPARE(run.ends(), 0);
    QCOMPARE(server->import_count(), 0);
    QVERIFY(QFile::exists(pair.data_path));
}

void tst_Ze_Transmitter::stop_after_the_body_went_to_a_silent_server_posts_nothing_again()
{
    // The server takes the whole minute and never answers.
    server->set_import_reply(FixtureReply::no_reply());
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    run.transmitter.set_timeout_ms(400);
    run.transmitter.start();
    QTRY_COMPARE_WITH_TIMEOUT(server->import_count(), 1, 20000);
    // Its whole body is out: only the time-out is left to come.
    QTRY_VERIFY_WITH_TIMEOUT(!run.progress.isEmpty() && run.progress.last().first().toInt() == 100, 20000);
    const int connections = server->server().connection_count();
    // "Annuler et supprimer les transmissions" while the server is silent.
    run.transmitter.stop();
    QTRY_VERIFY_WITH_TIMEOUT(run.transmitter.isFinished(), 30000);
    QCOMPARE(run.ends(), 0);
    // Not even the start of a second post.
    QCOMPARE(server->server().connection_count(), connections);
    QCOMPARE(server->import_count(), 1);
    QVERIFY(QFile::exists(pair.data_path));
}

void tst_Ze_Transmitter::a_user_key_that_cannot_be_read_fails_the_item()
{
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    const SpoiltUserKey spoilt(SpoiltUserKey::How::CutShort);
    const QString& key = spoilt.path;
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.failed.size(), 1);
    QTRY_COMPARE(run.bar->format(), QFileInfo(pair.data_path).fileName() + QStringLiteral(" - ")
                                        + TransmissionKey::unusable_key_message());
    QVERIFY(run.bar->format().contains(key));
    QCOMPARE(server->server().request_count(), 0);  // not even the key check
    QVERIFY(QFile::exists(pair.data_path));
}

void tst_Ze_Transmitter::every_request_carries_the_access_key_data()
{
    QTest::addColumn<QByteArray>("api");  // the API check's answer
    QTest::newRow("application-protection mode: a VPN domain") << QByteArray(R"({"brivane_err":"","vpn_domain":"v.example"})");
    QTest::newRow("application-protection mode: a relayed connection") << QByteArray(R"({"connection_type":"relay"})");
    QTest::newRow("a plain connection") << QByteArray(R"({"brivane_err":""})");
}

void tst_Ze_Transmitter::every_request_carries_the_access_key()
{
    QFETCH(QByteArray, api);
    server->set_api_reply(FixtureReply::json(api));
    const Pair pair = write_pair(destination(*server), PairRecipe{minute});
    Run run(*server, pair.data_path, pair.seek_path, QString(), QStringLiteral("/videos/clip.mp4"));
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    const QList<RecordedRequest> requests = server->server().requests();
    QStringList paths;
    const QRegularExpression form(QStringLiteral(R"(access_time (\d{14}); nonce [0-9a-f]*; access_key [0-9a-f]{64}\)$)"));
    for (const RecordedRequest& r : requests) {
        paths << r.path;
        const QString agent = QString::fromLatin1(r.header("User-Agent"));
        const QRegularExpressionMatch m = form.match(agent);
        QVERIFY2(m.hasMatch(), qPrintable(agent));
        // The key a platform server recomputes from the time and nonce it reads.
        const QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
        QCOMPARE(agent, Http_singleton::instance()->build_user_agent_at(when, QString(), true));
    }
    // The API check, the key check and the minute's upload.
    QCOMPARE(paths, (QStringList{"/cgi-bin/zeapictrl", "/cgi-bin/zerecimport", "/cgi-bin/zerecimport"}));
    QCOMPARE(server->import_count(), 1);
}

void tst_Ze_Transmitter::picture_replies_data()
{
    QTest::addColumn<bool>("redirect");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("bar");
    QTest::newRow("direct OK") << false << "" << "" << true << "Transfert terminé ";
    QTest::newRow("redirect OK") << true << "OK" << "" << true << "Transfert terminé ";
    QTest::newRow("redirect KO") << true << "KO" << "ERR_FILE_IMPORT_FAILED" << false << "ERR_FILE_IMPORT_FAILED";
    QTest::newRow("redirect KO without text") << true << "KO" << "" << false << "ERREUR DE TRANSMISSION";
}

void tst_Ze_Transmitter::picture_replies()
{
    QFETCH(bool, redirect);
    QFETCH(QString, code);
    QFETCH(QString, error);
    QFETCH(bool, ok);
    QFETCH(QString, bar);
    if (redirect)
        server->set_picture_redirect(code, error);
    QDir().mkpath(TransmissionKey::transmission_root());
    const QString picture = TransmissionKey::transmission_root() + QStringLiteral("12_20240501_123456.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture, "PNG"));
    Run run(*server, QString(), QString(), picture, picture);
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), ok ? 1 : 0);
    QCOMPARE(run.failed.size(), ok ? 0 : 1);
    QTRY_VERIFY2(run.bar->format().startsWith(QStringLiteral("12_20240501_123456.png - ") + bar),
                 qPrintable(run.bar->format()));
    const QList<ImportRequest> imports = server->imports();
    QCOMPARE(imports.size(), 1);
    const ImportRequest& import = imports.first();
    QVERIFY2(import.problem.isEmpty(), qPrintable(import.problem));
    QVERIFY(import.picture);
    QCOMPARE(import.file_name, QStringLiteral("zeframe.jpg"));
    QCOMPARE(import.fields.value(QStringLiteral("format")), QStringLiteral("JPEG"));
    QCOMPARE(import.fields.value(QStringLiteral("datetime")), QStringLiteral("20240501123456000"));
    // The picture travels decoded and written again as JPEG.
    QVERIFY(import.frames.first().data.startsWith("\xFF\xD8"));
    QCOMPARE(QImage::fromData(import.frames.first().data).size(), QSize(64, 48));
    QCOMPARE(QFile::exists(picture), !ok);
}

QTEST_MAIN(tst_Ze_Transmitter)
#include "tst_Ze_Transmitter.moc"
