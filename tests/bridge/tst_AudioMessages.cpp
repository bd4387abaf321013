#include "browser/WebFixture.h"

#include "bridge/AudioRecorder.h"
#include "bridge/AudioStream.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/SoundPlayer.h"
#include "support/MediaMaker.h"
#include "support/PageMessages.h"
#include "support/SoundMaker.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QPointer>

using namespace web_fixture;

// The page's audio messages on a real server tab: sounds of the server
// played to their end on SDL's disk driver, the live audio stream started,
// moved to another address and stopped, and talk-back on a machine
// without a microphone.
class tst_AudioMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void soundPlaysToItsEnd();
    void secondSoundStopsTheFirst();
    void emptyUriPlaysNothing();
    void liveStreamPlayMoveAndStop();
    void finishedStreamStartsAgainOnPlay();
    void streamMessagesWithoutActionOrAddress_data();
    void streamMessagesWithoutActionOrAddress();
    void talkBackWithoutMicrophone_data();
    void talkBackWithoutMicrophone();
    void sessionErrorsAfterAFailedStartAreOnlyLogged();
    void uploadGoesToTheSessionsServerOnly_data();
    void uploadGoesToTheSessionsServerOnly();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    PluginController* controller() const { return view->get_plugin_controller(); }
    static QStringList states(const QSignalSpy& spy, const QString& type) { return page_states(spy, type); }
    QString disk_file() const { return test_tmp() + QStringLiteral("/sdl-disk-output.raw"); }

    FixtureServer server;
    FixtureServer other{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
    double long_seconds = 14;
};

namespace {
const QString kSession = QStringLiteral("am000001");
const QString kClosing = QStringLiteral("Audio stream closing.");
const QString kNoAudio = QStringLiteral("no audio.");
const QString kStarting = QStringLiteral("Audio starting...");
} // namespace

void tst_AudioMessages::initTestCase()
{
    SoundRecipe mp3;
    mp3.kind = SoundRecipe::Kind::Mp3;
    mp3.seconds = long_seconds;
    const QByteArray long_mp3 = SoundMaker::make(mp3);
    SoundRecipe wav;
    wav.kind = SoundRecipe::Kind::Wav;
    const QByteArray short_wav = SoundMaker::make(wav);
    SoundRecipe aac;
    aac.seconds = 30;
    const QByteArray long_aac = SoundMaker::make(aac);
    aac.seconds = 1;
    const QByteArray short_aac = SoundMaker::make(aac);
    QVERIFY(!long_mp3.isEmpty() && !short_wav.isEmpty() && !long_aac.isEmpty() && !short_aac.isEmpty());
    server.route("GET", "/sounds/long.mp3", SoundMaker::at_once(long_mp3, "audio/mpeg"));
    server.route("GET", "/sounds/short.wav", SoundMaker::at_once(short_wav, "audio/wav"));
    server.route("GET", "/sounds/paced.aac", SoundMaker::paced(long_aac, 30, "audio/aac"));
    server.route("GET", "/live/first.aac", SoundMaker::paced(long_aac, 30, "audio/aac"));
    server.route("GET", "/live/second.aac", SoundMaker::paced(long_aac, 30, "audio/aac"));
    server.route("GET", "/live/short.aac", SoundMaker::at_once(short_aac, "audio/aac"));
    server.route("POST", "/upload/ok", FixtureReply::text("ok"));
    QVERIFY(other.start());
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"am000001","user_login":"op"})");
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());
    view = open_home(window, server);
    QVERIFY(view);
    QCOMPARE(view->get_session_id(), kSession);
    QVERIFY(QDir().mkpath(Http_singleton::instance()->get_data_path()));
}

void tst_AudioMessages::cleanupTestCase()
{
    window.reset();
    stop_capture();
}

void tst_AudioMessages::init()
{
    server.clear_requests();
    other.clear_requests();
    QFile::remove(disk_file());
}

void tst_AudioMessages::cleanup()
{
    view->unload_all_plugins();
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->get_audio_stream(), 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ------------------------------------------------------------ sounds

void tst_AudioMessages::soundPlaysToItsEnd()
{
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_play"}, {"uri", "/sounds/long.mp3"}});
    SoundPlayer* player = controller()->get_sound_player();
    QVERIFY(player);
    QPointer<ff_audio_decoder_sdl_player> decoder(player->get_decoder());
    QVERIFY(decoder);
    QCOMPARE(decoder->get_full_address(), server.url(QStringLiteral("/sounds/long.mp3")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder.isNull(), 60000);
    // Queued as fast as it came, played to its end at its own rate.
    const qint64 frames = SoundMaker::sounding_frames(SoundMaker::read_disk_file(disk_file()));
    const double expected = long_seconds * 8000;
    QVERIFY2(frames >= 0.95 * expected && frames <= 1.1 * expected,
             qPrintable(QStringLiteral("%1 frames against %2").arg(frames).arg(expected)));
    // The page hears nothing of a sound.
    QCOMPARE(to_page.size(), 0);
}

void tst_AudioMessages::secondSoundStopsTheFirst()
{
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_play"}, {"uri", "/sounds/paced.aac"}});
    QPointer<SoundPlayer> first(controller()->get_sound_player());
    QVERIFY(first);
    QPointer<ff_audio_decoder_sdl_player> first_decoder(first->get_decoder());
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] Audio Streamdecoder :: Device open :: ")) >= 1,
                             20000);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_play"}, {"uri", "/sounds/short.wav"}});
    SoundPlayer* second = controller()->get_sound_player();
    QVERIFY(second && second != first);
    // The first goes with the next turn of the event loop; its 30 s are cut.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && first_decoder.isNull(), 5000);
    QPointer<ff_audio_decoder_sdl_player> second_decoder(second->get_decoder());
    QTRY_VERIFY_WITH_TIMEOUT(second_decoder.isNull(), 20000);
    QCOMPARE(server.requests().last().path, QStringLiteral("/sounds/short.wav"));
}

void tst_AudioMessages::emptyUriPlaysNothing()
{
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_play"}, {"uri", ""}});
    QCOMPARE(controller()->get_sound_player(), nullptr);
    QCOMPARE(count_containing(QStringLiteral("[ERROR] JSInterface :: audio_play :: URI empty")), 1);
    QCOMPARE(server.request_count(), 0);
}

// ------------------------------------------------------------ live stream

void tst_AudioMessages::liveStreamPlayMoveAndStop()
{
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"},
                               {"http_audio_uri", "/live/first.aac"}});
    QPointer<AudioStream> stream(controller()->get_audio_stream());
    QVERIFY(stream);
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() == 1 && stream->has_decoder(), 20000);
    QCOMPARE(server.last_request().path, QStringLiteral("/live/first.aac"));
    QCOMPARE(stream->get_url(), QStringLiteral("/live/first.aac"));

    // Another address: the same stream stops and starts again on it.
    const int before = int(states(to_page, QStringLiteral("audio_playing")).size());
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"},
                               {"http_audio_uri", "/live/second.aac"}});
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() == 2, 20000);
    QCOMPARE(server.last_request().path, QStringLiteral("/live/second.aac"));
    QCOMPARE(controller()->get_audio_stream(), stream.data());
    QTRY_VERIFY_WITH_TIMEOUT(states(to_page, QStringLiteral("audio_playing")).mid(before).contains(kStarting), 20000);
    QStringList moved = states(to_page, QStringLiteral("audio_playing")).mid(before);
    moved.removeIf([](const QString& s) { return s.startsWith(QLatin1String("Audio playing : ")); });
    QCOMPARE(moved.mid(0, 4), (QStringList{kClosing, kNoAudio, kClosing, kStarting}));

    // Stop: the stream ends and is deleted.
    const int stopped = int(states(to_page, QStringLiteral("audio_playing")).size());
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "stop"}});
    QTRY_VERIFY_WITH_TIMEOUT(stream.isNull(), 20000);
    QCOMPARE(controller()->get_audio_stream(), nullptr);
    QStringList end = states(to_page, QStringLiteral("audio_playing")).mid(stopped);
    end.removeIf([](const QString& s) { return s.startsWith(QLatin1String("Audio playing : ")); });
    QCOMPARE(end, (QStringList{kClosing, kNoAudio, kClosing}));
}

void tst_AudioMessages::finishedStreamStartsAgainOnPlay()
{
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"},
                               {"http_audio_uri", "/live/missing.aac"}});
    AudioStream* stream = controller()->get_audio_stream();
    QVERIFY(stream);
    QTRY_VERIFY_WITH_TIMEOUT(stream->isFinished(), 20000);
    QVERIFY(states(to_page, QStringLiteral("audio_playing"))
                .contains(QStringLiteral("Audio stream error : Could not open stream.")));
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"},
                               {"http_audio_uri", "/live/short.aac"}});
    QCOMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: audio stream playing :: object not running, manual "
                                             "restart")),
             1);
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() == 2, 20000);
    QCOMPARE(server.last_request().path, QStringLiteral("/live/short.aac"));
    QCOMPARE(controller()->get_audio_stream(), stream);
}

void tst_AudioMessages::streamMessagesWithoutActionOrAddress_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("no action") << QJsonObject{{"mesg_type", "audio_stream_playing"}, {"http_audio_uri", "/live/a"}}
                               << "[ERROR] JSInterface :: audio_stream_playing :: no action defined";
    QTest::newRow("play without address") << QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"}}
                                          << "[ERROR] JSInterface :: audio_stream_playing :: no uri defined";
    QTest::newRow("stop without stream") << QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "stop"}}
                                         << "[INFO] Plugin Controller :: destroy audio stream";
    QTest::newRow("other action") << QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "pause"}}
                                  << "[INFO] JSInterface :: audio_stream_playing audio_stream_playing";
}

void tst_AudioMessages::streamMessagesWithoutActionOrAddress()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, line);
    const int before = count_containing(line);
    bridge()->mesg(message);
    QCOMPARE(count_containing(line), before + 1);
    QCOMPARE(controller()->get_audio_stream(), nullptr);
    QCOMPARE(server.request_count(), 0);
}

// ------------------------------------------------------------ talk-back

void tst_AudioMessages::talkBackWithoutMicrophone_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("line");
    QTest::newRow("start") << QStringList{"start"} << QStringList{"Failed to start record : no audio device"}
                           << "[WARN] AudioRecorder :: start :: Failed to start record : no audio device";
    QTest::newRow("start, play, upload, stop")
        << QStringList{"start", "play", "upload", "stop"}
        << QStringList{"Failed to start record : no audio device", "Failed to play : no audio file",
                       "Failed to upload : no audio file"}
        << "[INFO] AudioRecorder :: stop_recording ";
    QTest::newRow("nothing before a start") << QStringList{"play", "upload", "stop"} << QStringList{} << "";
    QTest::newRow("unknown action") << QStringList{"start", "dance"}
                                    << QStringList{"Failed to start record : no audio device"}
                                    << "[ERROR] JSInterface :: Unknown action dance";
    QTest::newRow("no action") << QStringList{""} << QStringList{} << "[ERROR] JSInterface :: action empty";
}

void tst_AudioMessages::talkBackWithoutMicrophone()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, states);
    QFETCH(QString, line);
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    for (const QString& action : actions)
        bridge()->mesg(QJsonObject{{"mesg_type", "audio_recording"}, {"action", action},
                                   {"audio_upload_url", "/upload/ok"}});
    QCOMPARE(tst_AudioMessages::states(to_page, QStringLiteral("audio_recording")), states);
    if (!line.isEmpty())
        QVERIFY2(count_containing(line) >= 1, qPrintable(line));
    QCOMPARE(server.request_count(), 0);
    QCOMPARE(controller()->get_audio_recorder() != nullptr, actions.contains(QStringLiteral("start")));
}

void tst_AudioMessages::sessionErrorsAfterAFailedStartAreOnlyLogged()
{
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    const QString error_line = QStringLiteral("[INFO] AudioRecorder :: displayErrorMessage ");
    const int before = count_containing(error_line);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "start"}});
    QVERIFY(controller()->get_audio_recorder());
    // Without a sound server the capture session reports its errors later.
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(error_line) > before, 20000);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "stop"}});
    QCOMPARE(states(to_page, QStringLiteral("audio_recording")),
             QStringList{"Failed to start record : no audio device"});
}

void tst_AudioMessages::uploadGoesToTheSessionsServerOnly_data()
{
    QTest::addColumn<QString>("upload");
    QTest::addColumn<bool>("posted");
    QTest::newRow("the session's server") << "/upload/ok" << true;
    QTest::newRow("another host in the path") << "@127.0.0.2:%1/upload" << false;
}

void tst_AudioMessages::uploadGoesToTheSessionsServerOnly()
{
    QFETCH(QString, upload);
    QFETCH(bool, posted);
    const QString path = Http_singleton::instance()->get_data_path() + QStringLiteral("/record_20240105-060708");
    QVERIFY(MediaMaker::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=sample_rate=44100"), QStringLiteral("-t"), QStringLiteral("1"),
                                    QStringLiteral("-c:a"), QStringLiteral("aac"), path + QStringLiteral(".mp4")}));
    QSignalSpy to_page(bridge(), &JsInterface::signalmesg);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "start"}});
    AudioRecorder* recorder = controller()->get_audio_recorder();
    QVERIFY(recorder);
    recorder->set_recording_path_for_tests(path);
    bridge()->mesg(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "upload"},
                               {"audio_upload_url", QString(upload).replace(QLatin1String("%1"),
                                                                            QString::number(other.port()))}});
    if (posted) {
        QTRY_VERIFY_WITH_TIMEOUT(states(to_page, QStringLiteral("audio_recording")).contains("Upload finished."), 20000);
        QCOMPARE(server.request_count(), 1);
        QCOMPARE(server.last_request().header("Cookie"), QByteArray("PHPSESSID=am000001"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".mp4")));
    } else {
        QCOMPARE(count_containing(QStringLiteral("[ERROR] JSInterface :: audio_recording :: upload address outside the "
                                                 "server :: ")),
                 1);
        QCOMPARE(states(to_page, QStringLiteral("audio_recording")),
                 QStringList{"Failed to start record : no audio device"});
        QVERIFY(QFile::exists(path + QStringLiteral(".mp4")));
    }
    QCOMPARE(other.request_count(), 0);
    // The view's end takes this view's recordings with it.
    view->unload_all_plugins();
    QVERIFY(!QFile::exists(path + QStringLiteral(".mp4")));
}

int main(int argc, char** argv)
{
    // Before the pages start SDL: what is played goes to a file.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(QDir::tempPath() + QStringLiteral("/sdl-disk-output.raw")));
    // No sound server: this machine has no microphone.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + QDir::tempPath() + QStringLiteral("/no-pulse")));
    return web_fixture::run<tst_AudioMessages>(argc, argv);
}

#include "tst_AudioMessages.moc"
