#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QString>

// A sound made with the ffmpeg command: a sine tone (or silence), or a file
// with a video stream and no audio.
struct SoundRecipe {
    enum class Kind { Aac, Mp3, Wav, VideoOnly };
    Kind kind = Kind::Aac;  // AAC in ADTS, MP3, 16-bit WAV
    double seconds = 1.0;
    int rate = 8000;
    int channels = 1;
    int bitrate_k = 32;    // AAC and MP3
    bool silent = false;   // digital silence in place of the tone
};

// Sounds made at test time (kept per process) and the ways a server sends
// them; what SDL's disk driver wrote, read back.
class SoundMaker
{
public:
    static QByteArray make(const SoundRecipe& recipe);
    static QByteArray content_type(const SoundRecipe& recipe);

    // The whole sound at once, then the end.
    static FixtureReply at_once(const QByteArray& sound, const QByteArray& type);
    // At the pace of seconds of sound: the first bytes at once, the rest
    // spread over the time, then the end (or, when hold is set, no end).
    static FixtureReply paced(const QByteArray& sound, double seconds, const QByteArray& type, bool hold = false);
    // The first lead_seconds of the sound at its pace, then nothing more
    // while the client stays.
    static FixtureReply stalling(const QByteArray& sound, double seconds, double lead_seconds, const QByteArray& type);

    // What SDL's disk driver wrote: interleaved signed 16-bit stereo.
    static QByteArray read_disk_file(const QString& path);
    // Stereo frames with a sample away from zero: the sound that was played.
    static qint64 sounding_frames(const QByteArray& s16_stereo);
};
