#pragma once

#include "video/FFmpegHandles.h"

#include <QByteArray>

// One audio block of a recording (an MPEG transport-stream fragment) opened
// from memory through a custom I/O context.
class TsBlockInput
{
public:
    enum class Result { Ok, OpenFailed, StreamInfoFailed };

    explicit TsBlockInput(QByteArray bytes);
    ~TsBlockInput();
    TsBlockInput(const TsBlockInput&) = delete;
    TsBlockInput& operator=(const TsBlockInput&) = delete;

    Result open();
    AVFormatContext* context() const { return format.get(); }
    // Index of the first audio stream, -1 when there is none.
    int first_audio_stream() const;

private:
    static int read_packet(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    QByteArray data;
    qint64 position = 0;
    AVIOContextPtr io;
    AVFormatContextPtr format;
};
