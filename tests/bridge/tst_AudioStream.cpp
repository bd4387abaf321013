#include "bridge/AudioStream.h"
#include "bridge/PluginController.h"
#include "bridge/SoundPlayer.h"
#include "bridge/ff_audio_decoder_sdl_player.h"
#include "net/MakerAuthority.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/PageMessages.h"
#include "support/SoundMaker.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

#include <memory>

// A view's live audio from the server to SDL's output (the disk driver, so
// that what was played can be read back): the states the page receives, the
// bit rate, the samples, the refusals, and how the thread ends and is freed.
class tst_AudioStream : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rateFormat_data();
    void rateFormat();
    void liveRunStatesRateAndSamples();
    void stopClosesAtOnceThenNoAudio();
    void secondStopInOneRunDoesNothing();
    void failuresEndTheRun_data();
    void failuresEndTheRun();
    void stallEndsTheRunWithoutMoreRates();
    void trustedHttpsPlays_data();
    void trustedHttpsPlays();
    void stopBeforeTheRunBeginsPlaysNothing();
    void stopWithRestartPendingDeletesTheThread();
    void secondDestroyWhileStoppingDoesNothing();
    void controllerDestroyedMidPlayLeavesSelfDeletingThread();
    void streamDeletedMidOpen();
    void soundPlayerDeleted_data();
    void soundPlayerDeleted();
    void releaseLeavesABusyThreadToDeleteItself();

private:
    std::unique_ptr<AudioStream> make_stream(const FixtureServer& server, const QString& path) const;
    static QStringList states(const QSignalSpy& spy) { return page_states(spy, QStringLiteral("audio_playing")); }
    static bool run_ended(const AudioStream* stream, const QSignalSpy& spy);

    QString disk_file;
    FixtureServer server;
    FixtureServer other{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    std::unique_ptr<FixtureServer> tls_ca_leaf;
    std::unique_ptr<FixtureServer> tls_self_signed;
    QByteArray live_sound;
    double live_seconds = 10.5;
};

namespace {
const QString kStarting = QStringLiteral("Audio starting...");
const QString kClosing = QStringLiteral("Audio stream closing.");
const QString kNoAudio = QStringLiteral("no audio.");
const QString kCouldNotOpen = QStringLiteral("Audio stream error : Could not open stream.");

SoundRecipe aac(double seconds)
{
    SoundRecipe recipe;
    recipe.seconds = seconds;
    return recipe;
}
} // namespace

void tst_AudioStream::initTestCase()
{
    disk_file = test_tmp() + QStringLiteral("/sdl-disk-output.raw");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(disk_file));
    QCOMPARE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);

    live_sound = SoundMaker::make(aac(live_seconds));
    const QByteArray long_sound = SoundMaker::make(aac(30));
    const QByteArray short_sound = SoundMaker::make(aac(1));
    SoundRecipe video;
    video.kind = SoundRecipe::Kind::VideoOnly;
    const QByteArray video_only = SoundMaker::make(video);
    QVERIFY(!live_sound.isEmpty() && !long_sound.isEmpty() && !short_sound.isEmpty() && !video_only.isEmpty());

    server.route("GET", "/live/paced.aac", SoundMaker::paced(live_sound, live_seconds, "audio/aac"));
    server.route("GET", "/live/long.aac", SoundMaker::paced(long_sound, 30, "audio/aac"));
    server.route("GET", "/live/short.aac", SoundMaker::at_once(short_sound, "audio/aac"));
    server.route("GET", "/live/video.ts", SoundMaker::at_once(video_only, "video/mp2t"));
    server.route("GET", "/live/silent", FixtureReply::no_reply());
    server.route("GET", "/live/stall.aac", SoundMaker::stalling(long_sound, 30, 2, "audio/aac"));
    QVERIFY(server.start());
    other.route("GET", "/x", SoundMaker::at_once(short_sound, "audio/aac"), FixtureServer::Match::Prefix);
    QVERIFY(other.start());

    TestCerts& certs = TestCerts::instance();
    tls_ca_leaf = std::make_unique<FixtureServer>(
        FixtureServer::Options::https(certs.ip_leaf().chain_path, certs.ip_leaf().key_path));
    tls_self_signed = std::make_unique<FixtureServer>(
        FixtureServer::Options::https(certs.self_signed().chain_path, certs.self_signed().key_path));
    for (FixtureServer* tls : {tls_ca_leaf.get(), tls_self_signed.get()}) {
        tls->route("GET", "/live/short.aac", SoundMaker::at_once(short_sound, "audio/aac"));
        QVERIFY(tls->start());
    }
}

void tst_AudioStream::cleanupTestCase()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void tst_AudioStream::init()
{
    QFile::remove(disk_file);
    server.clear_requests();
    other.clear_requests();
}

void tst_AudioStream::cleanup()
{
    ff_audio_decoder_sdl_player::set_read_timeout_ms_for_tests(0);
    MakerAuthority::restore_built_in_for_tests();
}

std::unique_ptr<AudioStream> tst_AudioStream::make_stream(const FixtureServer& s, const QString& path) const
{
    return std::make_unique<AudioStream>(s.is_tls() ? QStringLiteral("https") : QStringLiteral("http"), s.host(), path,
                                         QString::number(s.port()), QStringLiteral("aac"), false);
}

// The run is over once its thread ended and its last state came.
bool tst_AudioStream::run_ended(const AudioStream* stream, const QSignalSpy& spy)
{
    const QStringList s = states(spy);
    return stream->isFinished() && !s.isEmpty() && s.last() == kClosing && s.contains(kNoAudio);
}

// ------------------------------------------------------------ rate

void tst_AudioStream::rateFormat_data()
{
    QTest::addColumn<qint64>("bits");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 bit/s");
    QTest::newRow("999") << qint64(999) << QStringLiteral("999 bit/s");
    QTest::newRow("1000") << qint64(1000) << QStringLiteral("1 kbit/s");
    QTest::newRow("1499") << qint64(1499) << QStringLiteral("1 kbit/s");
    QTest::newRow("1500") << qint64(1500) << QStringLiteral("2 kbit/s");
    QTest::newRow("999499") << qint64(999499) << QStringLiteral("999 kbit/s");
    QTest::newRow("999500") << qint64(999500) << QStringLiteral("1.0 Mbit/s");
    QTest::newRow("2345678") << qint64(2345678) << QStringLiteral("2.3 Mbit/s");
}

void tst_AudioStream::rateFormat()
{
    QFETCH(qint64, bits);
    QFETCH(QString, text);
    QCOMPARE(ff_audio_decoder_sdl_player::format_rate(bits), text);
}

// ------------------------------------------------------------ live runs

void tst_AudioStream::liveRunStatesRateAndSamples()
{
    LogCapture log;
    auto stream = make_stream(server, QStringLiteral("/live/paced.aac"));
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 60000);

    const QStringList s = states(spy);
    QCOMPARE(s.first(), kStarting);
    QCOMPARE(s.mid(s.size() - 2), (QStringList{kNoAudio, kClosing}));
    const double expected_k = double(live_sound.size()) * 8.0 / live_seconds / 1000.0;
    static const QRegularExpression rate_re(QStringLiteral("^Audio playing : (\\d+) kbit/s$"));
    QList<int> rates;
    for (const QString& state : s) {
        const QRegularExpressionMatch m = rate_re.match(state);
        if (m.hasMatch())
            rates << m.captured(1).toInt();
    }
    // Three whole 3 s windows fit in the stream; the first also covers the opening.
    QVERIFY2(rates.size() >= 3, qPrintable(s.join(QLatin1String(" | "))));
    QVERIFY(rates.at(0) > 0);
    for (int i = 1; i < 3; ++i)
        QVERIFY2(qAbs(rates.at(i) - expected_k) <= 0.2 * expected_k,
                 qPrintable(QStringLiteral("%1 kbit/s against %2").arg(rates.at(i)).arg(expected_k)));
    // Every state after the end is the end's.
    QVERIFY(!s.mid(s.indexOf(kNoAudio)).join(QLatin1Char('|')).contains(QLatin1String("playing")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Audio Streamdecoder :: in sample rate 8000")));
    QVERIFY(!log.any_contains(QStringLiteral("ret == AVERROR(EAGAIN)")));

    // A mono 8 kHz stream is played as 48 kHz stereo: 48000 frames of 4 bytes a second.
    const qint64 frames = SoundMaker::sounding_frames(SoundMaker::read_disk_file(disk_file));
    const double expected = live_seconds * 48000.0;
    QVERIFY2(qAbs(double(frames) - expected) <= 0.15 * expected,
             qPrintable(QStringLiteral("%1 frames against %2").arg(frames).arg(expected)));
}

void tst_AudioStream::stopClosesAtOnceThenNoAudio()
{
    LogCapture log;
    auto stream = make_stream(server, QStringLiteral("/live/long.aac"));
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("[INFO] Audio Streamdecoder :: Device open :: ")), 20000);
    const int before = int(spy.size());
    stream->stop_stream();
    // The page hears of the stop at once, from the call itself.
    QCOMPARE(states(spy).mid(before), QStringList{kClosing});
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 20000);
    QCOMPARE(states(spy).mid(before), (QStringList{kClosing, kNoAudio, kClosing}));
    // A stop does not wait for the queued sound.
    QVERIFY(SoundMaker::sounding_frames(SoundMaker::read_disk_file(disk_file)) < 20 * 48000);
    QVERIFY(!stream->has_decoder());
}

void tst_AudioStream::secondStopInOneRunDoesNothing()
{
    LogCapture log;
    auto stream = make_stream(server, QStringLiteral("/live/long.aac"));
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(stream->has_decoder(), 20000);
    stream->stop_stream();
    stream->stop_stream();
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 20000);
    QCOMPARE(log.count(QStringLiteral("[INFO] AudioStream Plugin :: stop stream :: no audio message")), 1);
    QCOMPARE(states(spy).count(kNoAudio), 1);
}

void tst_AudioStream::failuresEndTheRun_data()
{
    QTest::addColumn<QString>("where");  // "plain", "ca_leaf", "self_signed"
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("accepted");  // "", "self_signed": a certificate the view accepted
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("log_line");
    QTest::newRow("not found") << "plain" << "/live/missing" << "" << kCouldNotOpen << "";
    QTest::newRow("video only") << "plain" << "/live/video.ts" << ""
                                << "Audio stream error : Could not retrieve audio stream."
                                << "[INFO] Audio Streamdecoder :: stream index -1";
    QTest::newRow("silent from the start") << "plain" << "/live/silent" << "" << kCouldNotOpen
                                           << "[INFO] Audio Streamdecoder :: timeout read frame ";
    QTest::newRow("another host in the path") << "plain" << "@127.0.0.2:%1/x" << "" << kCouldNotOpen
                                              << "address outside the session's server";
    QTest::newRow("https, test authority unknown") << "ca_leaf" << "/live/short.aac" << "" << kCouldNotOpen << "";
    QTest::newRow("https, self-signed") << "self_signed" << "/live/short.aac" << "" << kCouldNotOpen << "";
    QTest::newRow("https, another certificate accepted") << "ca_leaf" << "/live/short.aac" << "self_signed"
                                                         << kCouldNotOpen << "";
}

void tst_AudioStream::failuresEndTheRun()
{
    QFETCH(QString, where);
    QFETCH(QString, path);
    QFETCH(QString, accepted);
    QFETCH(QString, error);
    QFETCH(QString, log_line);
    ff_audio_decoder_sdl_player::set_read_timeout_ms_for_tests(1500);
    const FixtureServer& target = where == QLatin1String("ca_leaf") ? *tls_ca_leaf
        : where == QLatin1String("self_signed")                     ? *tls_self_signed
                                                                    : server;
    LogCapture log;
    auto stream = make_stream(target, QString(path).replace(QLatin1String("%1"), QString::number(other.port())));
    if (!accepted.isEmpty())
        stream->set_accepted_certificate(TestCerts::instance().self_signed().certificate().toPem());
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 30000);
    QStringList s = states(spy);
    s.removeIf([](const QString& state) { return state.startsWith(QLatin1String("Audio playing : ")); });
    QCOMPARE(s, (QStringList{kStarting, error, kNoAudio, kClosing}));
    if (!log_line.isEmpty())
        QVERIFY2(log.any_contains(log_line), qPrintable(log_line));
    QCOMPARE(other.request_count(), 0);
}

void tst_AudioStream::stallEndsTheRunWithoutMoreRates()
{
    ff_audio_decoder_sdl_player::set_read_timeout_ms_for_tests(1500);
    LogCapture log;
    auto stream = make_stream(server, QStringLiteral("/live/stall.aac"));
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 30000);
    const QStringList s = states(spy);
    QVERIFY(log.any_contains(QStringLiteral("[INFO] Audio Streamdecoder :: timeout read frame ")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Audio Streamdecoder :: audio interrupted return true")));
    QCOMPARE(s.first(), kStarting);
    QCOMPARE(s.mid(s.size() - 2), (QStringList{kNoAudio, kClosing}));
    QVERIFY(!s.join(QLatin1Char('|')).contains(QLatin1String("error")));
    // The decoder and its rate timer are gone with the run: no rate can follow.
    QVERIFY(!stream->has_decoder());
    // What had come was played.
    QVERIFY(SoundMaker::sounding_frames(SoundMaker::read_disk_file(disk_file)) > 48000);
}

void tst_AudioStream::trustedHttpsPlays_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("trust");  // "maker": the test authority is the maker's; "accepted": the view accepted it
    QTest::newRow("issued by the maker's authority") << "ca_leaf" << "maker";
    QTest::newRow("self-signed, accepted in the view") << "self_signed" << "accepted";
    QTest::newRow("issued by an unknown authority, accepted in the view") << "ca_leaf" << "accepted";
}

void tst_AudioStream::trustedHttpsPlays()
{
    QFETCH(QString, where);
    QFETCH(QString, trust);
    TestCerts& certs = TestCerts::instance();
    const bool ca_leaf = where == QLatin1String("ca_leaf");
    FixtureServer& target = ca_leaf ? *tls_ca_leaf : *tls_self_signed;
    if (trust == QLatin1String("maker")) {
        QFile ca(certs.ca().cert_path);
        QVERIFY(ca.open(QIODevice::ReadOnly));
        MakerAuthority::set_pem_for_tests(ca.readAll());
    }
    auto stream = make_stream(target, QStringLiteral("/live/short.aac"));
    if (trust == QLatin1String("accepted"))
        stream->set_accepted_certificate((ca_leaf ? certs.ip_leaf() : certs.self_signed()).certificate().toPem());
    QSignalSpy spy(stream.get(), &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(run_ended(stream.get(), spy), 30000);
    QVERIFY2(!states(spy).join(QLatin1Char('|')).contains(QLatin1String("error")),
             qPrintable(states(spy).join(QLatin1String(" | "))));
    QVERIFY(SoundMaker::sounding_frames(SoundMaker::read_disk_file(disk_file)) > 48000 / 2);
}

void tst_AudioStream::stopBeforeTheRunBeginsPlaysNothing()
{
    auto stream = make_stream(server, QStringLiteral("/live/long.aac"));
    stream->start_stream();
    stream->stop_stream();
    QTRY_VERIFY_WITH_TIMEOUT(stream->isFinished(), 20000);
    QVERIFY(!stream->has_decoder());
    // A stream stopped this early may have asked for nothing; it never plays on.
    QVERIFY(server.request_count() <= 1);
}

// ------------------------------------------------------------ with the plugin controller

void tst_AudioStream::stopWithRestartPendingDeletesTheThread()
{
    PluginController controller;
    auto* stream = make_stream(server, QStringLiteral("/live/long.aac")).release();
    QPointer<AudioStream> guard(stream);
    controller.set_audio_stream(stream);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(stream->has_decoder() && server.request_count() == 1, 20000);

    // A new address while it runs, then the page's stop before the restart came.
    stream->set_stream_parameters(QStringLiteral("http"), server.host(), QStringLiteral("/live/short.aac"),
                                  QString::number(server.port()), QStringLiteral("aac"));
    controller.restart_audio_stream_when_finished();
    stream->stop_stream();
    controller.destroy_audio_stream();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
    QCOMPARE(controller.get_audio_stream(), nullptr);
    QCOMPARE(server.request_count(), 1);
}

void tst_AudioStream::secondDestroyWhileStoppingDoesNothing()
{
    LogCapture log;
    PluginController controller;
    auto* stream = make_stream(server, QStringLiteral("/live/long.aac")).release();
    QPointer<AudioStream> guard(stream);
    controller.set_audio_stream(stream);
    QSignalSpy spy(stream, &AudioStream::send_mesg);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(stream->has_decoder(), 20000);
    controller.destroy_audio_stream();
    controller.destroy_audio_stream();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
    QCOMPARE(log.count(QStringLiteral("[INFO] Plugin Controller :: clean audio stream")), 1);
    QCOMPARE(log.count(QStringLiteral("[INFO] AudioStream Plugin :: stop stream :: no audio message")), 1);
    // A stream that is gone is not stopped again.
    controller.destroy_audio_stream();
    QCOMPARE(log.count(QStringLiteral("[INFO] Plugin Controller :: destroy audio stream")), 3);
}

void tst_AudioStream::controllerDestroyedMidPlayLeavesSelfDeletingThread()
{
    auto controller = std::make_unique<PluginController>();
    auto* stream = make_stream(server, QStringLiteral("/live/long.aac")).release();
    QPointer<AudioStream> guard(stream);
    controller->set_audio_stream(stream);
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(stream->has_decoder(), 20000);
    controller.reset();
    // The controller is gone at once; the thread ends and deletes itself afterwards.
    QVERIFY(!guard.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
}

void tst_AudioStream::streamDeletedMidOpen()
{
    LogCapture log;
    auto stream = make_stream(server, QStringLiteral("/live/silent"));
    stream->start_stream();
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("[INFO] Audio Streamdecoder :: open input ")), 20000);
    QVERIFY(server.wait_for_requests(1, 20000));
    // The decoder is stopped first and waited for: nothing is freed under it.
    stream.reset();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Audio decoder :: thread quit")));
    QVERIFY(!log.any_contains(QStringLiteral("Could not open")) || log.any_contains(QStringLiteral("stopped while")));
}

void tst_AudioStream::soundPlayerDeleted_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reached");  // the log line after which it is deleted
    QTest::newRow("mid-open") << "/live/silent" << "[INFO] Audio Streamdecoder :: open input ";
    QTest::newRow("mid-play") << "/live/long.aac" << "[INFO] Audio Streamdecoder :: Device open :: ";
}

void tst_AudioStream::soundPlayerDeleted()
{
    QFETCH(QString, path);
    QFETCH(QString, reached);
    LogCapture log;
    AudioInputPolicy policy;
    policy.server = QUrl(server.url(QString()));
    auto player = std::make_unique<SoundPlayer>(server.url(path), true, policy);
    QPointer<ff_audio_decoder_sdl_player> decoder(player->get_decoder());
    QVERIFY(decoder);
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(reached), 20000);
    player.reset();
    // Stopped first, then waited for: its thread is over when it goes.
    QTRY_VERIFY_WITH_TIMEOUT(decoder.isNull(), 20000);
    QCOMPARE(log.count(QStringLiteral("[INFO] Audio decoder :: thread quit")), 1);
    QVERIFY(!log.any_contains(QStringLiteral("it deletes itself")));
}

namespace {
// A decoder whose thread stays busy until the test lets it go.
class BusyDecoder : public ff_audio_decoder_sdl_player
{
public:
    explicit BusyDecoder(QSemaphore* gate)
        : ff_audio_decoder_sdl_player(QUrl(QStringLiteral("http://127.0.0.1:9/x")), AudioInputPolicy{}), gate(gate)
    {
    }

protected:
    void run() override { gate->acquire(); }

private:
    QSemaphore* gate;
};
} // namespace

void tst_AudioStream::releaseLeavesABusyThreadToDeleteItself()
{
    LogCapture log;
    QSemaphore gate;
    auto* decoder = new BusyDecoder(&gate);
    QPointer<ff_audio_decoder_sdl_player> guard(decoder);
    decoder->start();
    ff_audio_decoder_sdl_player::release(decoder);
    // The owner got its thread back; the decoder waits for its thread.
    QVERIFY(!guard.isNull());
    QVERIFY(log.any_contains(QStringLiteral("it deletes itself when it ends")));
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
}

QTEST_GUILESS_MAIN(tst_AudioStream)
#include "tst_AudioStream.moc"
