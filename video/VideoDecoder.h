#pragma once

#include "video/FFmpegHandles.h"

#include <cstdint>
#include <memory>
#include <string>

class ZeScaler;

// One libavcodec video decoder chosen by codec name, with an optional BGRA
// output at a requested size through its own scaler. Used from one thread.
class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    bool open_decoder(std::string name);
    // The picture stays the decoder's (or its scaler's) until the next call.
    AVFrame* decode_frame(const uint8_t* bytes, int size, bool scale);
    void setup_scaler(int src_width, int src_height, int src_format);
    void set_scaler_quality(int flags);
    void set_output_size(int width, int height, bool keep_aspect);
    // Scaled pictures follow a video view from the next one on: the view's
    // size, ratio rule and zoom factor give the output size and algorithm by
    // the view's rule (ZeScaler::view_request), as the display thread's
    // scaler does. A size below 1 leaves the output to set_output_size.
    void set_view_size(int width, int height, bool keep_aspect, int zoom_factor);

    void set_id(std::string value) { id = std::move(value); }
    const std::string& get_id() const { return id; }
    std::string get_codec_name() const { return codec_name; }
    int get_width() const { return decoded_width; }
    int get_height() const { return decoded_height; }
    int get_pix_fmt() const { return codec_ctx ? int(codec_ctx->pix_fmt) : -1; }
    bool is_keyframe() const { return keyframe; }
    AVFrame* get_frame() const { return frame.get(); }
    bool is_open() const { return bool(codec_ctx); }

private:
    void free_decoder();

    std::string id;
    bool closing = false;
    bool keyframe = false;
    int first_frame_done = 0;
    int last_decode_ok = 0;
    int decoded_width = -1;
    int decoded_height = -1;
    AVCodecContextPtr codec_ctx;
    AVFramePtr frame;
    std::unique_ptr<ZeScaler> scaler;
    std::string codec_name;
    int scaler_quality = SWS_SPLINE;
    int output_width = 0;
    int output_height = 0;
    bool keep_aspect = false;
    bool output_changed = false;
    int view_width = 0;
    int view_height = 0;
    bool view_keep_aspect = true;
    int view_zoom = 0;
};
