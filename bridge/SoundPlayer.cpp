#include "bridge/SoundPlayer.h"

#include "app/Log.h"

SoundPlayer::SoundPlayer(const QString& address_, bool autoplay_, const AudioInputPolicy& policy_, QObject* parent)
    : QObject(parent), address(address_), autoplay(autoplay_), policy(policy_)
{
    log_message(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer Created + ") + log_url(address));
    if (autoplay) {
        log_message(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer soundplay :: ") + log_url(address));
        play();
    }
}

SoundPlayer::~SoundPlayer()
{
    log_message(QStringLiteral("[INFO] SoundPlayer :: ~SoundPlayer"));
    stop_play();
}

void SoundPlayer::play()
{
    log_message(QStringLiteral("[INFO] SoundPlayer :: play"));
    if (decoder)
        return;  // played once
    decoder = new ff_audio_decoder_sdl_player(QUrl(address, QUrl::TolerantMode), policy);
    connect(decoder, &QThread::finished, this, &SoundPlayer::stop_play);
    decoder->start(QThread::InheritPriority);
}

void SoundPlayer::stop_play()
{
    log_message(QStringLiteral("[INFO] SoundPlayer :: stop play"));
    if (!decoder)
        return;
    ff_audio_decoder_sdl_player* ending = decoder;
    decoder = nullptr;
    disconnect(ending, nullptr, this, nullptr);
    ff_audio_decoder_sdl_player::release(ending);
}
