#include "app/Http_singleton.h"
#include "bridge/AudioRecorder.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/PageMessages.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMediaFormat>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// Talk-back: recording from a microphone (a PulseAudio of the test's own
// with a null sink as input), playing back, uploading to a fixture server
// and removing the recordings.
class tst_AudioRecorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void recordStopAndPlay();
    void recorderErrorReachesThePage();
    void playAndUploadWithoutRecording_data();
    void playAndUploadWithoutRecording();
    void upload_data();
    void upload();
    void playAfterAFinishedUploadReportsThePlayersError();
    void removeRecordingsDeletesOnlyItsOwn();

private:
    static QStringList states(const QSignalSpy& spy) { return page_states(spy, QStringLiteral("audio_recording")); }
    // A recording made by ffmpeg in the data folder; its path without ".mp4".
    QString make_recording(const QString& stamp);
    bool start_pulseaudio();

    QProcess pulseaudio;
    QString pulse_socket;
    QString no_pulse_reason;
    FixtureServer server;
    FixtureServer other{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
};

void tst_AudioRecorder::initTestCase()
{
    QVERIFY(QDir().mkpath(Http_singleton::instance()->get_data_path()));
    server.route("POST", "/upload/ok", FixtureReply::text("ok"));
    server.route("POST", "/upload/error", FixtureReply::status_only(500));
    other.route("POST", "/elsewhere", FixtureReply::text("taken"));
    QVERIFY(other.start());
    server.route("POST", "/upload/moved",
                 FixtureReply::status_only(302).with_header("Location", other.url("/elsewhere").toUtf8()));
    QVERIFY(server.start());
    // Before Qt Multimedia looks for devices: ours, or none at all.
    if (!start_pulseaudio())
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + test_tmp() + QStringLiteral("/no-pulse")));
}

bool tst_AudioRecorder::start_pulseaudio()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        no_pulse_reason = QStringLiteral("pulseaudio and pactl are not installed (scripts/install-deps.sh)");
        return false;
    }
    pulse_socket = QDir::tempPath() + QStringLiteral("/pulse.sock");
    pulseaudio.setProcessChannelMode(QProcess::MergedChannels);
    pulseaudio.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                               QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                               QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(pulse_socket),
                               QStringLiteral("-L"),
                               QStringLiteral("module-null-sink sink_name=ostrel_null "
                                              "sink_properties=device.description=OstrelSpeaker"),
                               QStringLiteral("-L"),
                               QStringLiteral("module-remap-source master=ostrel_null.monitor source_name=ostrel_mic "
                                              "source_properties=device.description=OstrelMic")});
    if (!pulseaudio.waitForStarted(10000)) {
        no_pulse_reason = QStringLiteral("pulseaudio did not start");
        return false;
    }
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + pulse_socket));
    auto answers = [] {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("ostrel_mic")});
        return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    };
    QElapsedTimer waited;
    waited.start();
    while (!answers()) {
        if (waited.elapsed() > 20000 || pulseaudio.state() != QProcess::Running) {
            no_pulse_reason = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(pulseaudio.readAll());
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

void tst_AudioRecorder::cleanupTestCase()
{
    if (pulseaudio.state() != QProcess::NotRunning) {
        pulseaudio.terminate();
        if (!pulseaudio.waitForFinished(10000))
            pulseaudio.kill();
        pulseaudio.waitForFinished(10000);
    }
}

void tst_AudioRecorder::init()
{
    server.clear_requests();
    other.clear_requests();
}

QString tst_AudioRecorder::make_recording(const QString& stamp)
{
    const QString path = Http_singleton::instance()->get_data_path() + QStringLiteral("/record_") + stamp;
    const bool made = MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                                              QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                              path + QStringLiteral(".mp4")});
    return made ? path : QString();
}

void tst_AudioRecorder::recordStopAndPlay()
{
    if (!no_pulse_reason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no microphone to record from: ") + no_pulse_reason));
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    if (!format.isSupported(QMediaFormat::Encode))
        QSKIP("no AAC encoder for MPEG-4 (gstreamer1.0-plugins-bad, scripts/install-deps.sh)");

    LogCapture log;
    AudioRecorder recorder;
    QSignalSpy spy(&recorder, &AudioRecorder::send_mesg);
    recorder.start();
    QCOMPARE(states(spy), QStringList{QStringLiteral("Audio recording from OstrelMic ...")});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.is_recording(), 10000);
    const QString path = recorder.get_recording_path();
    QVERIFY(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^record_\\d{8}-\\d{6}$"))));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(Http_singleton::instance()->get_data_path()).absolutePath());
    // A recording keeps running when started again.
    recorder.start();
    QCOMPARE(states(spy).size(), 1);
    QVERIFY(recorder.is_recording());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.get_recorded_duration() >= 700, 20000);

    recorder.stop_recording();
    QCOMPARE(states(spy).last(), QStringLiteral("Recording stopped."));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.is_recording(), 10000);
    const QString file = path + QStringLiteral(".mp4");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
    QByteArray probe;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), file});
    QVERIFY(ffprobe.waitForFinished(20000));
    QCOMPARE(ffprobe.readAllStandardOutput().trimmed(), QByteArray("aac"));

    const int before = int(spy.size());
    recorder.play();
    QCOMPARE(states(spy).mid(before).value(0),
             QStringLiteral("Play audio file \"%1\" on OstrelSpeaker ...").arg(QFileInfo(file).fileName()));
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).mid(before).contains(QStringLiteral("Audio play finished.")), 20000);
    QVERIFY(!states(spy).join(QLatin1Char('|')).contains(QLatin1String("Failed")));

    recorder.remove_recordings();
    QVERIFY(!QFile::exists(file));
}

void tst_AudioRecorder::recorderErrorReachesThePage()
{
    if (!no_pulse_reason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no microphone to record from: ") + no_pulse_reason));
    // A data folder that cannot hold the file: a plain file in its place.
    const QString data = Http_singleton::instance()->get_data_path();
    const QString kept = data + QStringLiteral(".kept");
    QVERIFY(QDir().rename(data, kept));
    QFile blocker(data);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AudioRecorder recorder;
    QSignalSpy spy(&recorder, &AudioRecorder::send_mesg);
    recorder.start();
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).size() >= 2, 20000);
    recorder.remove_recordings();
    QVERIFY(QFile::remove(data));
    QVERIFY(QDir().rename(kept, data));
    QCOMPARE(states(spy).at(0), QStringLiteral("Audio recording from OstrelMic ..."));
    QVERIFY2(states(spy).at(1).startsWith(QStringLiteral("Failed to record : ")),
             qPrintable(states(spy).join(QLatin1String(" | "))));
}

void tst_AudioRecorder::playAndUploadWithoutRecording_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("state");
    QTest::newRow("play") << "play" << "Failed to play : no audio file";
    QTest::newRow("upload") << "upload" << "Failed to upload : no audio file";
}

void tst_AudioRecorder::playAndUploadWithoutRecording()
{
    QFETCH(QString, action);
    QFETCH(QString, state);
    AudioRecorder recorder;
    QSignalSpy spy(&recorder, &AudioRecorder::send_mesg);
    if (action == QLatin1String("play"))
        recorder.play();
    else
        recorder.upload(server.url(QStringLiteral("/upload/ok")), QStringLiteral("sid"));
    QCOMPARE(states(spy), QStringList{state});
    QCOMPARE(server.request_count(), 0);
}

namespace {
struct FormPart {
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

QList<FormPart> form_parts(const RecordedRequest& request)
{
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return {};
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2;  // CR LF
        const qsizetype head_end = request.body.indexOf("\r\n\r\n", pos);
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, head_end);
        if (head_end < 0 || next < 0)
            break;
        FormPart part;
        for (const QByteArray& line : request.body.mid(pos, head_end - pos).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        part.body = request.body.mid(head_end + 4, next - head_end - 4);
        parts << part;
        pos = next + 2;
    }
    return parts;
}
} // namespace

void tst_AudioRecorder::upload_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("file_kept");
    QTest::newRow("accepted") << server.url(QStringLiteral("/upload/ok")) << "Upload finished." << false;
    QTest::newRow("server error") << server.url(QStringLiteral("/upload/error")) << "Upload failed : HTTP 500" << true;
    QTest::newRow("redirect to another host") << server.url(QStringLiteral("/upload/moved"))
                                              << "Upload failed : HTTP 302" << true;
}

void tst_AudioRecorder::upload()
{
    QFETCH(QString, address);
    QFETCH(QString, state);
    QFETCH(bool, file_kept);
    const QString path = make_recording(QStringLiteral("20240102-030405"));
    QVERIFY(!path.isEmpty());
    const QString file = path + QStringLiteral(".mp4");
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    f.close();

    AudioRecorder recorder;
    recorder.set_recording_path_for_tests(path);
    QSignalSpy spy(&recorder, &AudioRecorder::send_mesg);
    recorder.upload(address, QStringLiteral("sid42"));
    QCOMPARE(states(spy).value(0), QStringLiteral("Uploading \"record_20240102-030405.mp4\"..."));
    QTRY_COMPARE_WITH_TIMEOUT(states(spy).size(), 2, 20000);
    QCOMPARE(states(spy).at(1), state);
    QCOMPARE(QFile::exists(file), file_kept);
    QCOMPARE(other.request_count(), 0);

    QCOMPARE(server.request_count(), 1);
    const RecordedRequest request = server.last_request();
    QCOMPARE(request.header("Cookie"), QByteArray("PHPSESSID=sid42"));
    const QList<FormPart> parts = form_parts(request);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(0).headers.value("content-type"), QByteArray("video/mpeg4"));
    QCOMPARE(parts.at(0).headers.value("content-disposition"),
             QByteArray("form-data; name=\"audiofile\"; filename=\"record_20240102-030405.mp4\";"));
    QVERIFY(parts.at(0).body == content);
    QCOMPARE(parts.at(1).headers.value("content-disposition"), QByteArray("form-data; name=\"PHPSESSID\""));
    QCOMPARE(parts.at(1).body, QByteArray("sid42"));
    QFile::remove(file);
}

void tst_AudioRecorder::playAfterAFinishedUploadReportsThePlayersError()
{
    const QString path = make_recording(QStringLiteral("20240102-040506"));
    QVERIFY(!path.isEmpty());
    AudioRecorder recorder;
    recorder.set_recording_path_for_tests(path);
    QSignalSpy spy(&recorder, &AudioRecorder::send_mesg);
    recorder.upload(server.url(QStringLiteral("/upload/ok")), QStringLiteral("sid"));
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).contains(QStringLiteral("Upload finished.")), 20000);
    QVERIFY(!QFile::exists(path + QStringLiteral(".mp4")));
    const int before = int(spy.size());
    recorder.play();
    QVERIFY(states(spy).value(before).startsWith(QStringLiteral("Play audio file \"record_20240102-040506.mp4\" on ")));
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).size() > before + 1, 20000);
    QVERIFY2(states(spy).at(before + 1).startsWith(QStringLiteral("Failed to play : ")),
             qPrintable(states(spy).join(QLatin1String(" | "))));
    QVERIFY(states(spy).at(before + 1).size() > QStringLiteral("Failed to play : ").size());
}

void tst_AudioRecorder::removeRecordingsDeletesOnlyItsOwn()
{
    const QString mine = make_recording(QStringLiteral("20240103-010101"));
    const QString theirs = make_recording(QStringLiteral("20240103-020202"));
    const QString foreign = make_recording(QStringLiteral("20240103-030303"));
    QVERIFY(!mine.isEmpty() && !theirs.isEmpty() && !foreign.isEmpty());
    AudioRecorder a;
    AudioRecorder b;
    a.set_recording_path_for_tests(mine);
    b.set_recording_path_for_tests(theirs);
    a.remove_recordings();
    QVERIFY(!QFile::exists(mine + QStringLiteral(".mp4")));
    QVERIFY(QFile::exists(theirs + QStringLiteral(".mp4")));
    QVERIFY(QFile::exists(foreign + QStringLiteral(".mp4")));
    // A released recorder answers as one without a recording device.
    QVERIFY(!a.is_recording());
    b.remove_recordings();
    QVERIFY(!QFile::exists(theirs + QStringLiteral(".mp4")));
    QVERIFY(QFile::exists(foreign + QStringLiteral(".mp4")));
}

QTEST_MAIN(tst_AudioRecorder)
#include "tst_AudioRecorder.moc"
