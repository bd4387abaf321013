#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QMetaType>
#include <memory>

// One owner per FFmpeg handle.
struct AVFrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct AVPacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct AVCodecContextFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct AVFormatContextClose { void operator()(AVFormatContext* f) const { avformat_close_input(&f); } };
struct SwsContextFree { void operator()(SwsContext* s) const { sws_freeContext(s); } };
struct SwrContextFree { void operator()(SwrContext* s) const { swr_free(&s); } };
struct AVBufferRefUnref { void operator()(AVBufferRef* b) const { av_buffer_unref(&b); } };
// The pool goes once the last of its buffers is given back.
struct AVBufferPoolUninit { void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); } };
struct AVCodecParametersFree { void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); } };
// An output (muxing) context: closes its file, then frees the context.
struct AVFormatOutputFree {
    void operator()(AVFormatContext* f) const
    {
        if (f && f->oformat && !(f->oformat->flags & AVFMT_NOFILE))
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
// A custom I/O context together with the buffer it was last given.
struct AVIOContextFree {
    void operator()(AVIOContext* c) const
    {
        if (c)
            av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketFree>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextFree>;
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextClose>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefUnref>;
using AVBufferPoolPtr = std::unique_ptr<AVBufferPool, AVBufferPoolUninit>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, AVCodecParametersFree>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, AVFormatOutputFree>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextFree>;

// Carried by queued signals of the frame hand-off.
Q_DECLARE_METATYPE(AVBufferRef*)
