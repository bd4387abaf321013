#pragma once

#include <QIODevice>
#include <QPointer>

class ZeAudioFilePlayer;

// What the audio output pulls from: the player's PCM that matches the
// video clock, silence for whatever is missing. Never waits.
class AudioPullDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit AudioPullDevice(ZeAudioFilePlayer* player, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Public so that the pull can be driven without an output device.
    qint64 readData(char* data, qint64 maxlen) override;

protected:
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ZeAudioFilePlayer* player = nullptr;
};
