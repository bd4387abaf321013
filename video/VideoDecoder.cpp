/*
 * Turns compressed bytes into pictures, either as the codec delivers them or converted to BGRA by
 * the decoder's own scaler. open_decoder() must succeed before decode_frame() can return anything.
 * The size setters only record the wish and raise output_changed; the next scaled decode then runs
 * setup_scaler(), so the scaler is reconfigured between pictures. Returned frames belong to the
 * decoder or its scaler and are reused by later calls.
 */
#include "video/VideoDecoder.h"

#include "app/Log.h"
#include "video/ZeScaler.h"

#include <QString>

namespace {
// Names must match exactly, including case; an unknown one gives null, as does a codec that the
// linked libavcodec lacks.
const AVCodec* decoder_for(const std::string& name)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    if (name == "libx264" || name == "h264" || name == "h.264")
        id = AV_CODEC_ID_H264;
    else if (name == "hevc" || name == "h265" || name == "h.265")
        id = AV_CODEC_ID_HEVC;
    else if (name == "mpeg4")
        id = AV_CODEC_ID_MPEG4;
    else if (name == "jpeg" || name == "mjpeg")
        id = AV_CODEC_ID_MJPEG;
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    return avcodec_find_decoder(id);
}
} // namespace

VideoDecoder::VideoDecoder() : scaler(std::make_unique<ZeScaler>(nullptr)) {}

VideoDecoder::~VideoDecoder()
{
    closing = true;
    if (codec_ctx) {
        int drained = 0;
        // A null packet puts the codec into draining, so that it hands out the pictures it still
        // holds. They are dropped and only counted for the log.
        if (avcodec_send_packet(codec_ctx.get(), nullptr) >= 0) {
            AVFramePtr sink(av_frame_alloc());
            while (sink && avcodec_receive_frame(codec_ctx.get(), sink.get()) >= 0) {
                ++drained;
                av_frame_unref(sink.get());
            }
        }
        avcodec_flush_buffers(codec_ctx.get());
        if (drained > 0)
            log_message(QStringLiteral("[INFO] Video Decoder [") + QString::fromStdString(id)
                        + QStringLiteral("] :: destruction :: drained ") + QString::number(drained)
                        + QStringLiteral(" pending frames before free_context"));
        codec_ctx.reset();
    }
    frame.reset();
    scaler.reset();
}

void VideoDecoder::free_decoder()
{
    // The scaler is left alone, so it survives a reopening with another codec.
    frame.reset();
    codec_ctx.reset();
}

bool VideoDecoder::open_decoder(std::string name)
{
    // Stored before any check, so get_codec_name() gives the last name asked for even when opening
    // fails.
    codec_name = std::move(name);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "discardcorrupt", "1", 0);
    if (closing) {
        av_dict_free(&options);
        return false;
    }
    free_decoder();
    const AVCodec* codec = decoder_for(codec_name);
    if (!codec) {
        av_dict_free(&options);
        log_message(QStringLiteral("[ERROR] Video Decoder :: Codec decode NULL"));
        return false;
    }
    codec_ctx.reset(avcodec_alloc_context3(codec));
    if (!codec_ctx) {
        av_dict_free(&options);
        log_message(QStringLiteral("[ERROR] Video Decoder :: avcodec_alloc_context3 failed"));
        return false;
    }
    codec_ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    codec_ctx->time_base = AVRational{1, 25};
    // One thread avoids the delay of frame threading, which holds back a picture per extra thread;
    // decode_frame() asks for its picture right after sending the packet.
    codec_ctx->thread_count = 1;
    codec_ctx->thread_type = FF_THREAD_FRAME;
    const int rc = avcodec_open2(codec_ctx.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and on failure.
    av_dict_free(&options);
    if (rc < 0) {
        log_message(QStringLiteral("[ERROR] Video Decoder :: Could not open ") + QString::fromStdString(id));
        free_decoder();
        return false;
    }
    frame.reset(av_frame_alloc());
    if (!frame) {
        log_message(QStringLiteral("[ERROR] Video Decoder :: av_frame_alloc failed"));
        free_decoder();
        return false;
    }
    // Makes the next scaled picture set up the scaler again, even if its size equals that of the
    // previous stream.
    first_frame_done = 0;
    return true;
}

void VideoDecoder::set_scaler_quality(int flags)
{
    if (flags == -1)
        return;
    scaler_quality = flags;
}

void VideoDecoder::set_output_size(int width, int height, bool keep)
{
    // Zero is allowed and means the source's own size on that side; negative values keep the
    // former setting.
    if (width < 0 || height < 0)
        return;
    if (width == output_width && height == output_height && keep == keep_aspect)
        return;
    output_width = width;
    output_height = height;
    keep_aspect = keep;
    output_changed = true;
}

void VideoDecoder::set_view_size(int width, int height, bool keep, int zoom)
{
    // An unchanged view returns early, as raising the flag would send the next picture through
    // setup_scaler() for nothing.
    if (width == view_width && height == view_height && keep == view_keep_aspect && zoom == view_zoom)
        return;
    view_width = width;
    view_height = height;
    view_keep_aspect = keep;
    view_zoom = zoom;
    output_changed = true;
}

AVFrame* VideoDecoder::decode_frame(const uint8_t* bytes, int size, bool scale)
{
    if (!codec_ctx) {
        log_message(QStringLiteral("[ERROR] Video Decoder :: decode frame :: codec context is NULL"));
        return nullptr;
    }
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        log_message(QStringLiteral("[ERROR] Video Decoder :: decode frame :: av_packet_alloc failed"));
        return nullptr;
    }
    if (!bytes) {
        log_message(QStringLiteral("[ERROR] Video Decoder :: decode frame :: buffer image is NULL"));
        return nullptr;
    }
    if (closing)
        return nullptr;
    // The packet only points at the caller's bytes; libavcodec copies what it keeps.
    packet->data = const_cast<uint8_t*>(bytes);
    packet->size = size;
    // At most one picture is taken per packet. A codec that needs more data first makes the
    // receive fail, so null can mean "not yet" as well as a decode error.
    int rc = avcodec_send_packet(codec_ctx.get(), packet.get());
    if (rc >= 0)
        rc = avcodec_receive_frame(codec_ctx.get(), frame.get());
    last_decode_ok = rc >= 0 ? 1 : 0;
    if (rc < 0 || closing)
        return nullptr;
    // The scaler is set up from the context's size, so a picture that disagrees with it is
    // dropped.
    if (frame->width != codec_ctx->width || frame->height != codec_ctx->height)
        return nullptr;
    // Corruption is only logged; the picture is still delivered.
    if (frame->flags & AV_FRAME_FLAG_CORRUPT)
        log_message(QStringLiteral("[WARN] Video Decoder :: decode frame :: FRAME IS CORRUPTED"));
    keyframe = frame->key_frame != 0;

    const int ctx_w = codec_ctx->width;
    const int ctx_h = codec_ctx->height;
    if (!scale) {
        // The unscaled result is the decoder's own frame, which the next receive overwrites. A
        // caller that needs it longer must take its own reference.
        if (first_frame_done && ctx_w == decoded_width && ctx_h == decoded_height)
            return frame.get();
        decoded_width = ctx_w;
        decoded_height = ctx_h;
        if (!first_frame_done)
            log_message(QStringLiteral("[INFO] Video Decoder :: decode frame :: decode success :: return first frame"));
        first_frame_done = 1;
        return frame.get();
    }
    if (!scaler) {
        log_message(QStringLiteral("[WARN] Video Decoder :: decode frame :: scaler is NULL"));
        return nullptr;
    }
    // is_ready() covers a stream whose earlier pictures were all unscaled, and retries a setup
    // that failed. A change of pixel format alone is not tested here, because scale_frame()
    // notices it and sets itself up again.
    if (!scaler->is_ready() || !first_frame_done || output_changed || ctx_w != decoded_width
        || ctx_h != decoded_height) {
        setup_scaler(ctx_w, ctx_h, frame->format);
        decoded_width = ctx_w;
        decoded_height = ctx_h;
    }
    AVFrame* scaled = scaler->scale_frame(frame.get());
    if (!scaled) {
        log_message(QStringLiteral("[WARN] Video Decoder :: decode frame :: failed to scale frame"));
        return nullptr;
    }
    if (!first_frame_done)
        log_message(
            QStringLiteral("[INFO] Video Decoder :: decode frame :: decode success :: return first frame after scale"));
    first_frame_done = 1;
    return scaled;
}

void VideoDecoder::setup_scaler(int src_width, int src_height, int src_format)
{
    if (src_width < 1 || src_height < 1)
        return;
    int out_w = output_width > 0 ? output_width : src_width;
    int out_h = output_height > 0 ? output_height : src_height;
    // The ratio is kept only when both sides were requested. With 640x0 and a 1280x720 source, the
    // output is 640x720, without a ratio rule.
    bool aspect = output_width > 0 && output_height > 0 && keep_aspect;
    int flags = scaler_quality;
    // A view with both sides above 0 overrides the requested output size, its ratio rule and,
    // through view_request(), the algorithm.
    if (view_width > 0 && view_height > 0) {
        const ZeScaler::ViewRequest wanted =
            ZeScaler::view_request(src_width, src_height, view_width, view_height, view_zoom, scaler_quality);
        out_w = wanted.width;
        out_h = wanted.height;
        aspect = view_keep_aspect;
        flags = wanted.flags;
    }
    log_message(QStringLiteral("[INFO]  Video Decoder :: setup_scaler :: ") + QString::number(src_width)
                + QLatin1Char('x') + QString::number(src_height) + QStringLiteral(" -> ") + QString::number(out_w)
                + QLatin1Char('x') + QString::number(out_h) + (aspect ? QStringLiteral(" (aspect)") : QString()));
    if (!scaler)
        return;
    // Cleared only once a scaler is there to take the new size, so a refused source size leaves
    // the change pending.
    output_changed = false;
    scaler->set_name(QString::fromStdString(id));
    scaler->set_video_quality(flags);
    scaler->setup_scaler(src_width, src_height, out_w, out_h, aspect, src_format, AV_PIX_FMT_BGRA);
}
