#include "player/TsBlockInput.h"

#include <cstring>

namespace {
constexpr int kIoBufferSize = 4096;
}

TsBlockInput::TsBlockInput(QByteArray bytes) : data(std::move(bytes)) {}

TsBlockInput::~TsBlockInput()
{
    // The format context goes first: it reads through the I/O context.
    format.reset();
    io.reset();
}

int TsBlockInput::read_packet(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<TsBlockInput*>(opaque);
    const qint64 left = qint64(self->data.size()) - self->position;
    if (size <= 0 || left <= 0)
        return AVERROR_EOF;
    const int n = int(qMin<qint64>(size, left));
    std::memcpy(buf, self->data.constData() + self->position, size_t(n));
    self->position += n;
    return n;
}

int64_t TsBlockInput::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<TsBlockInput*>(opaque);
    const qint64 size = self->data.size();
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = self->position + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > size)
        return -1;
    self->position = target;
    return target;
}

TsBlockInput::Result TsBlockInput::open()
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return Result::OpenFailed;
    io.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &TsBlockInput::read_packet, nullptr,
                                &TsBlockInput::seek));
    if (!io) {
        av_free(buffer);
        return Result::OpenFailed;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return Result::OpenFailed;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&raw, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
        return Result::OpenFailed;
    format.reset(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return Result::StreamInfoFailed;
    return Result::Ok;
}

int TsBlockInput::first_audio_stream() const
{
    if (!format)
        return -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}
