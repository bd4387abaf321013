/*
 * Plays the audio of a network address on its own thread: FFmpeg reads and decodes it, the
 * resampler turns it into 16-bit stereo, and SDL plays it from a queue. One constructor sets up a
 * live stream with a bandwidth timer, the other a single sound that is played to its end. The
 * thread opens, decodes, drains and closes in that order, and each object runs once. The owner's
 * thread and the decoder thread share the stop flag and the byte counter; setting stop also
 * interrupts FFmpeg's blocking calls. Owners should let go through release, which does not free
 * the object while its thread runs.
 */
#include "bridge/ff_audio_decoder_sdl_player.h"

#include "app/Log.h"
#include "browser/WebView.h"
#include "net/MakerAuthority.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>

#include <SDL.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstdio>

namespace {
const QString kComponent = QStringLiteral("[INFO] Audio Streamdecoder :: ");
const QString kError = QStringLiteral("[ERROR] Audio Streamdecoder :: ");
const QString kPageError = QStringLiteral("Audio stream error : ");

// Zero means no override. The value is shared by all decoders in the process.
std::atomic<qint64> read_timeout_override_ticks{0};

qint64 read_timeout_ticks()
{
    const qint64 t = read_timeout_override_ticks.load();
    return t > 0 ? t : ff_audio_decoder_sdl_player::READ_TIMEOUT_TICKS;
}

// Frees an option set however the open ends.
struct OptionSet {
    AVDictionary* dict = nullptr;
    // av_dict_free accepts a null dictionary, so a set that was never filled or was used up by
    // FFmpeg needs no special case.
    ~OptionSet() { av_dict_free(&dict); }
    // With flags 0 FFmpeg copies key and value, so the temporary byte array may end with the call.
    void set(const char* key, const QByteArray& value) { av_dict_set(&dict, key, value.constData(), 0); }
};
} // namespace

ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString& protocol_, const QString& server_address_,
                                                         const QString& stream_path_, const QString& port_,
                                                         const QString& codec_name_, QObject* parent)
    : QThread(parent),
      codec_name(codec_name_),
      stream_path(stream_path_),
      protocol(protocol_),
      server_address(server_address_),
      port(port_),
      live(true)
{
    // The allowed server is built from the same parts as the address that run puts together, so a
    // live stream is measured against its own origin.
    policy.server = QUrl(protocol + QStringLiteral("://") + server_address + QLatin1Char(':') + port);
    log_message(kComponent + QStringLiteral("url ") + mask_secrets(stream_path));
    // The driver is SDL's own choice: the environment is left as the user set it.
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        log_message(kComponent + QStringLiteral("Audio Driver ") + QString::fromUtf8(SDL_GetAudioDriver(i)));
    device_open = false;
    stop = false;
    bandwidth_timer = new QTimer(this);
    connect(bandwidth_timer, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::calculate_bandwidth);
    // The signal is also emitted from the decoder thread, while the timer belongs to the thread
    // that created this object. The automatic connection queues the call in that case, so the
    // timer is stopped and deleted where it lives.
    connect(this, &ff_audio_decoder_sdl_player::stop_timer, this, &ff_audio_decoder_sdl_player::stop_and_delete_timer);
    bandwidth_timer->start(BANDWIDTH_INTERVAL_MS);
}

// Used for a sound. No timer is made and stop_timer is left unconnected, so there are no bandwidth
// messages and emitting that signal does nothing here.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QUrl& url, const AudioInputPolicy& policy_,
                                                         QObject* parent)
    : QThread(parent), full_address(url.toString(QUrl::FullyEncoded)), policy(policy_)
{
}

ff_audio_decoder_sdl_player::~ff_audio_decoder_sdl_player()
{
    log_message(QStringLiteral("[INFO] Audio decoder :: destroy"));
    log_message(QStringLiteral("[INFO] Audio decoder :: Destroy :: is running ") + (isRunning() ? u'1' : u'0'));
    stop = true;
    // Up to 20 waits of 500 ms, about 10 s, each leaving a log line that shows a slow end. The
    // wait after the loop has no limit.
    for (int i = 0; isRunning() && i < 20; ++i) {
        log_message(QStringLiteral("[INFO] Audio decoder :: Destroy :: wait ") + QString::number(i));
        wait(500);
    }
    // Its state is never freed under a running thread.
    wait();
    close();
    if (bandwidth_timer && bandwidth_timer->thread() == QThread::currentThread())
        delete bandwidth_timer;
}

// Stops the decoder and gives up ownership without blocking for long: the caller must not use the
// pointer afterwards. If the thread ends within the waiting time the object is deleted here,
// otherwise its deletion is tied to the end of the thread.
void ff_audio_decoder_sdl_player::release(ff_audio_decoder_sdl_player* decoder)
{
    if (!decoder)
        return;
    decoder->stop_stream();
    if (decoder->wait(RELEASE_WAIT_MS)) {
        delete decoder;
        return;
    }
    log_message(QStringLiteral("[WARN] Audio decoder :: release :: thread still running, it deletes itself when it "
                               "ends"));
    // The releasing thread may end first: the application's thread outlives it.
    QCoreApplication* app = QCoreApplication::instance();
    // moveToThread must be called from the thread the object currently lives in. The later
    // deletion is carried out by the event loop of the thread the object then belongs to.
    if (app && decoder->thread() != app->thread())
        decoder->moveToThread(app->thread());
    connect(decoder, &QThread::finished, decoder, &QObject::deleteLater);
    // A thread that ended between the wait and the connect has already emitted finished, and the
    // connection would never fire. Asking for the deletion twice does no harm in Qt.
    if (decoder->isFinished())
        decoder->deleteLater();
}

void ff_audio_decoder_sdl_player::set_read_timeout_ms_for_tests(qint64 ms)
{
    // Times are kept in ticks of 100 ns, 10000 to the millisecond: 50 ms becomes 500000 ticks.
    // Zero or less brings the normal timeout back.
    read_timeout_override_ticks = ms * 10000;
}

// Only asks for the end and returns at once; the thread notices the flag at its next check or
// through the interrupt callback.
void ff_audio_decoder_sdl_player::stop_stream()
{
    emit stop_timer();
    emit send_message(QStringLiteral("WHITE"), QStringLiteral("Audio stream closing."));
    stop.exchange(true);
}

// Kilobits are rounded to the nearest whole: 1499 gives 1 and 1500 gives 2. The limit is 999500
// rather than 1000000 because that value would round to 1000 kbit/s; it is shown as 1.0 Mbit/s
// instead.
QString ff_audio_decoder_sdl_player::format_rate(qint64 n)
{
    QString number;
    QString unit;
    if (n < 1000) {
        number = QString::number(n);
        unit = tr("bit/s");
    } else if (n < 999500) {
        number = QString::number((n + 500) / 1000);
        unit = tr("kbit/s");
    } else {
        number = QString::number(double(n) / 1000000.0, 'f', 1);
        unit = tr("Mbit/s");
    }
    return QStringLiteral("%1 %2").arg(number, unit);
}

void ff_audio_decoder_sdl_player::calculate_bandwidth()
{
    // Reading and zeroing are one atomic step, so bytes the decoder thread adds at the same moment
    // count for the next interval and are not lost. The factor 8000 is 8 bits per byte times 1000
    // ms per second.
    const qint64 bytes = byte_counter.exchange(0);
    const qint64 bits_per_second = bytes * 8000 / BANDWIDTH_INTERVAL_MS;
    emit send_message(QStringLiteral("GREEN"), QStringLiteral("Audio playing : ") + format_rate(bits_per_second));
}

void ff_audio_decoder_sdl_player::stop_and_delete_timer()
{
    log_message(kComponent + QStringLiteral("stop_and_delete_timer"));
    if (bandwidth_timer) {
        bandwidth_timer->stop();
        delete bandwidth_timer;
    }
}

// A steady clock, so a change of the system time can neither trigger nor delay the read timeout.
// Nanoseconds divided by 100 give the tick unit.
qint64 ff_audio_decoder_sdl_player::now_ticks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// FFmpeg calls this while it waits for the network; a result other than 0 makes the waiting call
// give up. Stop is tested first, so an end the owner asked for is not recorded as a timeout.
int ff_audio_decoder_sdl_player::read_timeout_check(void* opaque)
{
    auto* self = static_cast<ff_audio_decoder_sdl_player*>(opaque);
    if (!self)
        return 0;
    if (self->stop.load())
        return 1;
    // The time counts from the last packet, or from the start of the open while there is none yet.
    // A stream that keeps delivering therefore never runs into the limit, however long it plays.
    const qint64 elapsed = now_ticks() - self->last_packet_time;
    if (elapsed >= read_timeout_ticks()) {
        log_message(kComponent + QStringLiteral("timeout read frame ") + QString::number(elapsed / 10000));
        self->read_timed_out = 1;
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------ run

void ff_audio_decoder_sdl_player::run()
{
    // Each decoder runs once: a stop that came before the thread started holds.
    emit send_message(QStringLiteral("ORANGE"), QStringLiteral("Audio starting..."));
    // An empty address means the object was built from its parts for a live stream; a filled one
    // came from the sound's constructor. The flag chosen here decides the probing options and the
    // output rate.
    if (full_address.isEmpty()) {
        full_address = protocol + QStringLiteral("://") + server_address + QLatin1Char(':') + port + stream_path;
        live = true;
    } else {
        live = false;
    }
    open_and_play();
    // After a failed open the stop flag is set, so drain returns at once and only the closing
    // remains. Closing here frees the device and the connection when the thread ends, even if the
    // object lives on.
    drain();
    log_message(QStringLiteral("[INFO] Audio decoder :: thread quit"));
    close();
}

bool ff_audio_decoder_sdl_player::address_allowed(const QUrl& url) const
{
    // Requires plain http or https, the origin of the policy's server and no user name or password
    // inside the address. Both live streams and sounds pass through this test.
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && url.userInfo().isEmpty() && WebView::same_origin(policy.server, url);
}

// The system's authorities, the maker's and the certificate the user
// accepted, in one file for FFmpeg's TLS.
bool ff_audio_decoder_sdl_player::write_trust_file(QString* path)
{
    // With neither a maker's certificate nor an accepted one there is nothing to add, and the
    // caller leaves ca_file unset. The result is also false if the file cannot be opened.
    const QList<QSslCertificate> maker = MakerAuthority::certificates();
    if (maker.isEmpty() && policy.accepted_certificate.isEmpty())
        return false;
    // The object is a member because a QTemporaryFile removes its file when it is destroyed.
    // FFmpeg is given only the name, so the file must outlast the open.
    trust_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ostrel-audio-ca-XXXXXX.pem"));
    if (!trust_file->open())
        return false;
    for (const QSslCertificate& c : QSslConfiguration::systemCaCertificates())
        trust_file->write(c.toPem());
    for (const QSslCertificate& c : maker)
        trust_file->write(c.toPem());
    trust_file->write(policy.accepted_certificate);
    trust_file->write("\n");
    // FFmpeg opens the file by name on its own, so the buffered text has to be on disk before the
    // name is handed out.
    trust_file->flush();
    *path = trust_file->fileName();
    return true;
}

// Common end of the failed steps in open_and_play. It sets stop, which keeps drain from waiting,
// and returns true so that each step can return its result directly. The page hears of the failure
// only if stop was not set before.
bool ff_audio_decoder_sdl_player::open_failed(const QString& log_line, const QString& page_text)
{
    log_message(log_line);
    if (stop.exchange(true)) {
        // The owner stopped it while it opened: nothing failed.
        log_message(kComponent + QStringLiteral("stopped while opening"));
    } else {
        emit send_message(QStringLiteral("RED"), page_text);
    }
    emit stop_timer();
    return true;
}

bool ff_audio_decoder_sdl_player::open_and_play()
{
    decoding = true;
    const QString address = full_address;
    // The log and error lines use this form of the address, while the open itself uses the full
    // one.
    const QString shown = log_url(address);
    log_message(kComponent + QStringLiteral("DO DIRECT STREAMING ::  ") + shown);
    state = std::make_unique<DecoderState>();
    // Starts the clock for the timeout callback, which already runs during the open and would
    // otherwise measure from an older value.
    last_packet_time = now_ticks();

    OptionSet options;
    // A live stream drops what the probe read, to start with what comes
    // now; a sound keeps it, so that it plays from its start.
    if (live)
        options.set("fflags", "nobuffer");
    options.set("flags", "low_delay");
    // FFmpeg reads 0 as its 5 s default: the shortest analysis is 1 us.
    options.set("analyzeduration", "1");
    options.set("flush_packets", "1");
    // At most 10000 bytes are read to recognise the format, which keeps the start short.
    options.set("probesize", "10000");
    if (!live)
        options.set("reset_timestamps", "1");
    // FFmpeg refuses every protocol outside this list, local files included, also when the opened
    // input refers to further addresses.
    options.set("protocol_whitelist", "http,https,tcp,tls");
    const QUrl url(address);
    if (url.scheme() == QLatin1String("https")) {
        // FFmpeg does not check the server's certificate unless it is told to.
        options.set("tls_verify", "1");
        QString trust;
        if (write_trust_file(&trust))
            options.set("ca_file", QFile::encodeName(trust));
    }

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return open_failed(kError + QStringLiteral("Could not open ") + shown + QStringLiteral(" // error ")
                               + QString::number(AVERROR(ENOMEM)),
                           kPageError + QStringLiteral("Could not open stream."));
    // The callback has to be set before the open, because connecting can block as well. That is
    // why the context is allocated here and not left to avformat_open_input.
    format->interrupt_callback.callback = &ff_audio_decoder_sdl_player::read_timeout_check;
    format->interrupt_callback.opaque = this;

    log_message(kComponent + QStringLiteral("open input ") + shown);
    if (!address_allowed(url)) {
        // The context has not been given to avformat_open_input yet, so it must be freed by hand
        // on this path.
        avformat_free_context(format);
        log_message(kError + QStringLiteral("address outside the session's server :: ") + shown);
        return open_failed(kError + QStringLiteral("Could not open ") + shown + QStringLiteral(" // error ")
                               + QString::number(AVERROR(EACCES)),
                           kPageError + QStringLiteral("Could not open stream."));
    }
    // FFmpeg opens exactly the address that was checked.
    const QByteArray utf8 = url.toString(QUrl::FullyEncoded).toUtf8();
    // On failure this call frees the context itself, so the error path must not free it again. On
    // success the options FFmpeg did not use remain in the set and are offered to the decoder
    // later.
    int ret = avformat_open_input(&format, utf8.constData(), nullptr, &options.dict);
    if (ret < 0)
        return open_failed(kError + QStringLiteral("Could not open ") + shown + QStringLiteral(" // error ")
                               + QString::number(ret),
                           kPageError + QStringLiteral("Could not open stream."));
    // From here the demuxer owns the context, and the later error returns leave the freeing to
    // close.
    demuxer.reset(format);

    log_message(kComponent + QStringLiteral("find stream info"));
    if (avformat_find_stream_info(format, nullptr) < 0)
        return open_failed(kError + QStringLiteral("Could not retrieve stream info from ") + shown,
                           kPageError + QStringLiteral("Could not retrieve stream info."));
    av_dump_format(format, 0, utf8.constData(), 0);
    log_message(kComponent + QStringLiteral("streams ") + QString::number(format->nb_streams));

    audio_index = -1;
    // The first audio stream is taken; packets of the other streams are read and dropped in
    // decode_pass.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio_index = int(i);
            break;
        }
    }
    log_message(kComponent + QStringLiteral("stream index ") + QString::number(audio_index));
    if (audio_index < 0)
        return open_failed(kError + QStringLiteral("Could not retrieve audio stream from ") + shown,
                           kPageError + QStringLiteral("Could not retrieve audio stream."));

    const AVCodecParameters* parameters = format->streams[audio_index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return open_failed(kError + QStringLiteral("Failed to open codec id ") + QString::number(parameters->codec_id)
                               + QStringLiteral(" in ") + shown,
                           kPageError + QStringLiteral("Failed to open codec."));
    state->codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = state->codec.get();
    if (!context)
        return open_failed(kError + QStringLiteral("Failed to allocate context in ") + shown,
                           kPageError + QStringLiteral("Failed to allocate context."));
    if (avcodec_parameters_to_context(context, parameters) < 0)
        return open_failed(kError + QStringLiteral("Failed to set parameters in ") + shown,
                           kPageError + QStringLiteral("Failed to to set parameters."));
    if (avcodec_open2(context, codec, &options.dict) < 0)
        return open_failed(kError + QStringLiteral("Failed to open decoder for stream ") + QString::number(audio_index)
                               + QStringLiteral(" in ") + shown,
                           kPageError + QStringLiteral("Failed to open decoder for stream."));

    state->resampler.reset(swr_alloc());
    state->frame.reset(av_frame_alloc());
    state->out.reset(av_frame_alloc());
    if (!state->frame)
        return open_failed(kError + QStringLiteral("Error allocating the decode frame"),
                           kPageError + QStringLiteral(" Error allocating the decode frame."));
    if (!state->out)
        return open_failed(kError + QStringLiteral("Error allocating the transcode frame"),
                           kPageError + QStringLiteral(" Error allocating the transcode frame."));

    // Decoders may leave the rate or the channels unknown. Then 8000 Hz and one channel are
    // assumed, since the resampler cannot be set up without them.
    const int in_rate = context->sample_rate > 0 ? context->sample_rate : 8000;
    AVChannelLayout in_layout{};
    if (context->ch_layout.nb_channels < 1)
        av_channel_layout_default(&in_layout, 1);
    else
        av_channel_layout_copy(&in_layout, &context->ch_layout);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, 2);
    if (live) {
        // Live audio is always resampled to one fixed rate, whereas a sound keeps its own: a 22050
        // Hz sound is also played at 22050 Hz. The output is stereo either way.
        out_rate = LIVE_SAMPLE_RATE;
    } else {
        log_message(kComponent + QStringLiteral("Define specific out formats for MPEG"));
        out_rate = in_rate;
    }
    log_message(kComponent + QStringLiteral("in sample rate ") + QString::number(context->sample_rate));
    log_message(kComponent + QStringLiteral("in_channels ") + QString::number(in_layout.nb_channels));

    SwrContext* swr = state->resampler.get();
    bool resampler_ok = swr != nullptr;
    if (resampler_ok) {
        av_opt_set_chlayout(swr, "in_chlayout", &in_layout, 0);
        av_opt_set_sample_fmt(swr, "in_sample_fmt", context->sample_fmt, 0);
        av_opt_set_int(swr, "in_sample_rate", in_rate, 0);
        av_opt_set_chlayout(swr, "out_chlayout", &out_layout, 0);
        av_opt_set_sample_fmt(swr, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
        av_opt_set_int(swr, "out_sample_rate", out_rate, 0);
        // The options take effect only with this call, so it has to follow all of them.
        resampler_ok = swr_init(swr) >= 0;
    }
    av_channel_layout_uninit(&in_layout);
    if (!resampler_ok) {
        av_channel_layout_uninit(&out_layout);
        return open_failed(kError + QStringLiteral("ERROR OPEN RESAMPLE"),
                           kPageError + QStringLiteral(" Error open resampler."));
    }

    SDL_AudioSpec wanted{};
    wanted.freq = out_rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    // Without a callback SDL plays from its queue, which is what SDL_QueueAudio needs.
    wanted.callback = nullptr;
    AVFrame* out = state->out.get();
    out->sample_rate = out_rate;
    out->format = AV_SAMPLE_FMT_S16;
    // The frame gets its own copy of the layout, because the local one is released on the next
    // line. queue_samples reads it back from the frame.
    av_channel_layout_copy(&out->ch_layout, &out_layout);
    av_channel_layout_uninit(&out_layout);

    log_message(kComponent + QStringLiteral("List audio devices"));
    for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i)
        log_message(kComponent + QStringLiteral("Audio device ") + QString::number(i) + QStringLiteral(" : ")
                    + QString::fromUtf8(SDL_GetAudioDeviceName(i, 0)));
    SDL_AudioSpec obtained{};
    // A null name picks the default device. The last 0 allows no deviation from the wanted format,
    // so SDL converts if the hardware differs and the queued bytes keep the layout set above.
    sdl_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (sdl_device == 0)
        return open_failed(kError + QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()),
                           kPageError + QStringLiteral(" Open device"));
    log_message(kComponent + QStringLiteral("Device open :: ") + QString::number(sdl_device));
    device_open = true;
    // SDL opens a device paused; without this call the queue would fill up and nothing would be
    // heard.
    SDL_PauseAudioDevice(sdl_device, 0);
    // Restarts the timeout, so that the time spent on opening the decoder and the device does not
    // count against the first read.
    last_packet_time = now_ticks();

    bool result = false;
    // One pass reads until the input ends, fails, times out or is stopped, so the loop normally
    // ends with the first.
    while (!stop.load() && !result) {
        if (decoding)
            result = decode_pass();
        else
            result = false;
        if (!stop.load() && !result)
            QThread::msleep(100);
    }
    return result;
}

// Reads and decodes packets until something ends the reading. True means the playback is over,
// including after an error; false is left for an end through the stop flag, which the caller's
// loop tests itself.
bool ff_audio_decoder_sdl_player::decode_pass()
{
    read_timed_out = 0;
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        log_message(kError + QStringLiteral("decode and play data :: av_packet_alloc failed"));
        return true;
    }
    // A read that an interruption ended may still hand over a cut packet:
    // only packets read while nothing stopped the read are decoded.
    int ret = av_read_frame(demuxer.get(), packet.get());
    while (ret >= 0 && !stop.load() && read_timed_out == 0) {
        last_packet_time = now_ticks();
        // Counts the packets of all streams, so the rate shown is what was received and not the
        // audio share alone.
        byte_counter += packet->size;
        // Only the audio stream's packets go to its decoder.
        const bool ok = packet->stream_index != audio_index || decode_packet(packet.get());
        av_packet_unref(packet.get());
        if (!ok)
            return true;
        ret = av_read_frame(demuxer.get(), packet.get());
    }
    // When a stop or a timeout ended the loop the packet can still hold data; unreferencing an
    // empty one is allowed.
    av_packet_unref(packet.get());
    // At the end of a sound the decoder and the resampler give what they hold.
    if (ret == AVERROR_EOF && !stop.load() && decode_packet(nullptr))
        queue_samples(nullptr, 0);
    decoding = false;
    // A negative result covers both the regular end of the input and read errors: both finish the
    // playback without a message to the page.
    if (read_timed_out != 1 && ret >= 0)
        return false;
    log_message(kComponent + QStringLiteral("audio interrupted return true"));
    return true;
}

// Feeds one packet to the decoder and queues every frame that comes out; a null packet asks the
// decoder for what it still holds. False means a decoding error, and stop is then already set.
bool ff_audio_decoder_sdl_player::decode_packet(const AVPacket* packet)
{
    AVCodecContext* context = state->codec.get();
    AVFrame* frame = state->frame.get();
    // The page is told only if this call is the one that set stop, so an end the owner asked for
    // shows no error.
    auto fail = [this](const QString& line) {
        log_message(kError + line);
        if (!stop.exchange(true))
            emit send_message(QStringLiteral("RED"), kPageError + QStringLiteral(" Error decode frame."));
        emit stop_timer();
        return false;
    };
    if (avcodec_send_packet(context, packet) < 0)
        return fail(QStringLiteral("decode and play data :: Error submitting the packet to the decoder"));
    // One packet can give no frame or several. Receiving until EAGAIN also empties the decoder, so
    // it accepts the next packet.
    for (;;) {
        const int ret = avcodec_receive_frame(context, frame);
        if (ret == AVERROR(EAGAIN))
            return true;
        // The regular answer after a null packet, once the last frame is out. With a real packet
        // it is unexpected and is therefore logged.
        if (ret == AVERROR_EOF) {
            if (packet)
                log_message(kError + QStringLiteral("decode and play data :: ret == AVERROR(AVERROR_EOF)"));
            return true;
        }
        if (ret < 0)
            return fail(QStringLiteral("decode and play data :: Error during decoding"));
        queue_samples(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame);
    }
}

// Resamples (data null: flushes the resampler) and queues to the device.
void ff_audio_decoder_sdl_player::queue_samples(const uint8_t** data, int samples)
{
    SwrContext* swr = state->resampler.get();
    AVFrame* out = state->out.get();
    // An upper bound that includes samples the resampler still holds from earlier calls, so the
    // output can be larger than the input alone suggests. Zero or less means there is nothing to
    // convert.
    const int room = swr_get_out_samples(swr, samples);
    if (room <= 0)
        return;
    // The buffer is reused and grows when needed: with 1024 allocated, 900 fit but 1100 bring a
    // new one. nb_samples stands for the capacity here, not for the samples last converted.
    if (!out->data[0] || out->nb_samples < room) {
        AVChannelLayout layout{};
        // av_frame_unref resets the format, the rate and the layout along with the buffer. The
        // layout is saved first and all three are set again, since av_frame_get_buffer needs them.
        av_channel_layout_copy(&layout, &out->ch_layout);
        av_frame_unref(out);
        out->format = AV_SAMPLE_FMT_S16;
        out->sample_rate = out_rate;
        av_channel_layout_copy(&out->ch_layout, &layout);
        av_channel_layout_uninit(&layout);
        out->nb_samples = room;
        if (av_frame_get_buffer(out, 0) < 0)
            return;
    }
    const int converted = swr_convert(swr, out->data, room, data, samples);
    if (converted <= 0)
        return;
    // Two channels of two bytes each: 1024 converted samples make 4096 bytes. Only the converted
    // part is queued, not the whole buffer.
    const Uint32 bytes = Uint32(converted) * 2 * 2;
    if (SDL_QueueAudio(sdl_device, out->data[0], bytes) != 0) {
        log_message(kError + QStringLiteral("decode and play data :: SDL_QueueAudio ")
                    + QString::fromUtf8(SDL_GetError()));
        std::printf(" %s\n", SDL_GetError());
    } else if (first_queue_ns.load() == 0) {
        // Set once, at the first block that SDL accepted; 100 ns ticks times 100 give nanoseconds.
        first_queue_ns = now_ticks() * 100;
    }
}

// After the end of a sound: until the device's queue is empty, at most
// its queued duration and one second more. A stop cuts at once.
void ff_audio_decoder_sdl_player::drain()
{
    if (!device_open || stop.load() || out_rate <= 0)
        return;
    const qint64 queued = SDL_GetQueuedAudioSize(sdl_device);
    // A second of stereo takes the rate times 4 bytes. At 44100 Hz, 176400 queued bytes are 1000
    // ms, so the limit is 2000 ms. It ends the wait if the device stops taking data.
    const qint64 limit_ms = queued * 1000 / (qint64(out_rate) * 4) + 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!stop.load() && SDL_GetQueuedAudioSize(sdl_device) > 0 && elapsed.elapsed() < limit_ms)
        QThread::msleep(20);
}

// Can be called repeatedly: run calls it at the end of the thread and the destructor again, and
// the second call finds nothing to do. In the destructor it must follow the wait, as it frees what
// the thread works with.
void ff_audio_decoder_sdl_player::close()
{
    if (!state && !demuxer && !device_open)
        return;
    log_message(kComponent + QStringLiteral("close"));
    if (device_open) {
        log_message(kComponent + QStringLiteral("SDL close audio device :: ") + QString::number(sdl_device));
        // Closing the device discards what is still queued, which is why run drains first.
        SDL_CloseAudioDevice(sdl_device);
        device_open = false;
    }
    demuxer.reset();
    if (state) {
        state->frame.reset();
        state->out.reset();
        state->resampler.reset();
        state->codec.reset();
        state.reset();
    }
    // Removes the certificate file from disk, after the demuxer that was given its name is gone.
    trust_file.reset();
}
