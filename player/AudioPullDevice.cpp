#include "player/AudioPullDevice.h"

#include "player/ZeAudioFilePlayer.h"

#include <limits>

AudioPullDevice::AudioPullDevice(ZeAudioFilePlayer* p, QObject* parent) : QIODevice(parent), player(p) {}

qint64 AudioPullDevice::bytesAvailable() const
{
    return std::numeric_limits<qint64>::max();
}

qint64 AudioPullDevice::readData(char* data, qint64 maxlen)
{
    if (!player || !data || maxlen <= 0)
        return 0;
    return player->pull(data, maxlen);
}
