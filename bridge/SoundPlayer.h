#pragma once

#include "bridge/ff_audio_decoder_sdl_player.h"

#include <QObject>
#include <QString>

// Plays one sound of the server once, through the audio decoder in its
// direct form; the page hears nothing about it.
class SoundPlayer : public QObject
{
    Q_OBJECT
public:
    SoundPlayer(const QString& address, bool autoplay, const AudioInputPolicy& policy, QObject* parent = nullptr);
    ~SoundPlayer() override;

    void play();
    bool is_playing() const { return decoder != nullptr; }
    ff_audio_decoder_sdl_player* get_decoder() const { return decoder; }

public slots:
    void stop_play();

private:
    ff_audio_decoder_sdl_player* decoder = nullptr;  // released by stop_play
    QString address;
    bool autoplay = false;
    AudioInputPolicy policy;
};
