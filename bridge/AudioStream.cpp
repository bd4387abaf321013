#include "bridge/AudioStream.h"

#include "app/Log.h"
#include "bridge/ff_audio_decoder_sdl_player.h"

#include <QMutexLocker>

AudioStream::AudioStream(const QString& protocol_, const QString& server_address_, const QString& stream_path_,
                         const QString& port_, const QString& codec_name_, bool autoplay, QObject* parent)
    : QThread(parent),
      codec_name(codec_name_),
      stream_path(stream_path_),
      protocol(protocol_),
      server_address(server_address_),
      port(port_)
{
    log_message(QStringLiteral("[INFO] AudioStream :: ip         : ") + server_address);
    log_message(QStringLiteral("[INFO] AudioStream :: url        : ") + mask_secrets(stream_path));
    log_message(QStringLiteral("[INFO] AudioStream :: autoplay   : ") + (autoplay ? u'1' : u'0'));
    if (autoplay)
        start_stream();
}

AudioStream::~AudioStream()
{
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: destroy stream "));
    stop_stream();
    // The run's end is asked for here: the decoder's own end is reported
    // on this thread, which now waits.
    quit();
    wait();
}

void AudioStream::set_stream_parameters(const QString& protocol_, const QString& server_address_,
                                        const QString& stream_path_, const QString& port_,
                                        const QString& codec_name_)
{
    QMutexLocker lock(&mutex);
    protocol = protocol_;
    server_address = server_address_;
    stream_path = stream_path_;
    port = port_;
    codec_name = codec_name_;
}

void AudioStream::set_accepted_certificate(const QByteArray& pem)
{
    QMutexLocker lock(&mutex);
    accepted_certificate = pem;
}

QString AudioStream::get_url() const
{
    QMutexLocker lock(&mutex);
    return stream_path;
}

bool AudioStream::has_decoder() const
{
    QMutexLocker lock(&mutex);
    return decoder != nullptr;
}

void AudioStream::start_stream()
{
    stop_requested = false;
    start(QThread::InheritPriority);
}

void AudioStream::stop_stream()
{
    QMutexLocker lock(&mutex);
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: stop stream ") + (decoder ? u'1' : u'0'));
    if (stop_requested.exchange(true))
        return;
    if (decoder)
        decoder->stop_stream();
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: stop stream :: no audio message"));
}

void AudioStream::request_stop()
{
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: request_stop (asynchrone)"));
    QMutexLocker lock(&mutex);
    stop_requested = true;
    if (decoder)
        decoder->stop_stream();
    quit();
}

void AudioStream::set_message(QString, QString text)
{
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_playing"));
    message.insert(QStringLiteral("state"), text);
    emit send_mesg(message);
}

void AudioStream::decoder_is_finished()
{
    {
        // A decoder of an earlier run must not end this one.
        QMutexLocker lock(&mutex);
        if (!decoder || sender() != decoder)
            return;
    }
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: decoder is finished"));
    set_message(QStringLiteral("WHITE"), QStringLiteral("no audio."));
    exit(0);
}

void AudioStream::run()
{
    log_message(QStringLiteral("[INFO] AudioStream Plugin :: begin_stream "));
    ff_audio_decoder_sdl_player* run_decoder = nullptr;
    {
        QMutexLocker lock(&mutex);
        // A stop that came between the start and now ends this run before it plays.
        if (stop_requested.load()) {
            log_message(QStringLiteral("[INFO] AudioStream Plugin :: begin_stream :: stopped before start"));
            return;
        }
        run_decoder = new ff_audio_decoder_sdl_player(protocol, server_address, stream_path, port, codec_name);
        run_decoder->set_accepted_certificate(accepted_certificate);
        connect(run_decoder, &ff_audio_decoder_sdl_player::send_message, this, &AudioStream::set_message);
        connect(run_decoder, &QThread::finished, this, &AudioStream::decoder_is_finished);
        decoder = run_decoder;
    }
    run_decoder->start(QThread::InheritPriority);
    exec();
    {
        QMutexLocker lock(&mutex);
        decoder = nullptr;
    }
    run_decoder->stop_stream();
    disconnect(run_decoder, nullptr, this, nullptr);
    ff_audio_decoder_sdl_player::release(run_decoder);
}
