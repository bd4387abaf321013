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

using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketFree>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextFree>;
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextClose>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefUnref>;

// Carried by queued signals of the frame hand-off.
Q_DECLARE_METATYPE(AVBufferRef*)
