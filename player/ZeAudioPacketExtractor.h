#pragma once

#include "video/FFmpegHandles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// Collects, without decoding, the AAC packets of the sound recordings that
// belong to an exported period, each with its time, and the codec parameters
// of their stream. Used on the export's thread.
class ZeAudioPacketExtractor
{
public:
    struct Entry {
        AVPacketPtr packet;
        qint64 time_ms = 0;
    };

    ZeAudioPacketExtractor() = default;
    ~ZeAudioPacketExtractor();
    ZeAudioPacketExtractor(const ZeAudioPacketExtractor&) = delete;
    ZeAudioPacketExtractor& operator=(const ZeAudioPacketExtractor&) = delete;

    // A negative bound means none. True when packets and parameters were found.
    bool extract(const QStringList& paths, qint64 begin_ms, qint64 end_ms);
    void clear();

    std::vector<Entry> packets;
    AVCodecParametersPtr codec_parameters;
    int sample_rate = 8000;
    int frame_size = 1024;

private:
    void extract_file(const QString& path, qint64 begin_ms, qint64 end_ms);
    void demux_block(const QByteArray& bytes, qint64 block_ms);
};
