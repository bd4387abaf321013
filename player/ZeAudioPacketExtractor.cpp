#include "player/ZeAudioPacketExtractor.h"

#include "app/Log.h"
#include "player/SeekIndex.h"
#include "player/TsBlockInput.h"
#include "player/ZeAudioVideoFileReader.h"

#include <QFileInfo>

namespace {
const QString kLog = QStringLiteral("ZeAudioPacketExtractor :: ");
}

ZeAudioPacketExtractor::~ZeAudioPacketExtractor()
{
    clear();
}

void ZeAudioPacketExtractor::clear()
{
    packets.clear();
    codec_parameters.reset();
}

bool ZeAudioPacketExtractor::extract(const QStringList& paths, qint64 begin_ms, qint64 end_ms)
{
    clear();
    for (const QString& path : paths)
        extract_file(path, begin_ms, end_ms);
    if (!packets.empty() && codec_parameters) {
        log_message(QStringLiteral("[INFO] ") + kLog + QString::number(packets.size())
                    + QStringLiteral(" paquets AAC extraits (") + QString::number(sample_rate) + QStringLiteral(" Hz)"));
        return true;
    }
    log_message(QStringLiteral("[WARN] ") + kLog + QStringLiteral("aucun paquet AAC extrait"));
    clear();
    return false;
}

void ZeAudioPacketExtractor::extract_file(const QString& path, qint64 begin_ms, qint64 end_ms)
{
    if (!QFileInfo::exists(path)) {
        log_message(QStringLiteral("[INFO] ") + kLog + QStringLiteral("no .zeaudio :: ") + path);
        return;
    }
    const QFileInfoList list{QFileInfo(path)};
    ZeAudioVideoFileReader reader(list, QStringLiteral("1"));
    reader.raw_mode = true;
    reader.read_seek_file(list, QStringLiteral("1"), QString(), QString(), false);
    const int count = reader.get_frame_count();
    if (count <= 0) {
        log_message(QStringLiteral("[WARN] ") + kLog + QStringLiteral("index vide :: ") + path);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const qint64 t = seek_index::frame_time_ms(reader.get_frame(i));
        if (t < 0)
            continue;
        if (begin_ms >= 0 && t + 1000 <= begin_ms)
            continue;
        if (end_ms >= 0 && t >= end_ms)
            break;
        if (!reader.read_frame(false, i, QStringLiteral("1"))) {
            log_message(QStringLiteral("[WARN] ") + kLog + QStringLiteral("readFrame KO au bloc ") + QString::number(i));
            continue;
        }
        if (!reader.get_raw_frame().isEmpty())
            demux_block(reader.get_raw_frame(), t);
    }
}

void ZeAudioPacketExtractor::demux_block(const QByteArray& bytes, qint64 block_ms)
{
    TsBlockInput input(bytes);
    if (input.open() != TsBlockInput::Result::Ok)
        return;
    const int stream = input.first_audio_stream();
    if (stream < 0)
        return;
    AVFormatContext* format = input.context();
    if (!codec_parameters) {
        AVCodecParametersPtr copy(avcodec_parameters_alloc());
        if (!copy || avcodec_parameters_copy(copy.get(), format->streams[stream]->codecpar) < 0)
            return;
        codec_parameters = std::move(copy);
        if (codec_parameters->sample_rate > 0)
            sample_rate = codec_parameters->sample_rate;
        if (codec_parameters->frame_size > 0)
            frame_size = codec_parameters->frame_size;
    }
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return;
    qint64 k = 0;
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            Entry entry;
            entry.packet.reset(av_packet_clone(packet.get()));
            entry.time_ms = sample_rate < 1 ? block_ms : block_ms + k * qint64(frame_size) * 1000 / qint64(sample_rate);
            if (entry.packet)
                packets.push_back(std::move(entry));
            ++k;
        }
        av_packet_unref(packet.get());
    }
}
