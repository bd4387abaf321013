#pragma once

#include "video/FFmpegHandles.h"

#include <QMetaType>
#include <QString>
#include <cstdint>

// One video frame on its way from a producer to a consumer through a frame
// queue: either a reference to a decoded picture or the compressed bytes of
// one stream part, never both, with the metadata the stream gave it.
class Frame
{
public:
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Shares the source's picture buffers (no copy); drops any raw data.
    void ref_avframe(const AVFrame* source);
    // Copies the bytes; drops any picture.
    void set_raw_data(const uint8_t* bytes, int length);
    // Copies at most 128 characters; null removes the text.
    void set_timestamp(const char* text);

    AVFrame* get_avframe() const { return avframe.get(); }
    int get_pix_fmt() const { return pix_fmt; }
    void set_pix_fmt(int v) { pix_fmt = v; }
    QString get_drawoverlay() const { return drawoverlay; }
    void set_drawoverlay(QString v) { drawoverlay = std::move(v); }
    QString get_frametag() const { return frametag; }
    void set_frametag(QString v) { frametag = std::move(v); }
    const char* get_timestamp_cstr() const { return timestamp; }
    int get_data_size() const { return data_size; }
    int get_frame_id() const { return frame_id; }
    void set_frame_id(int v) { frame_id = v; }
    int get_width() const { return width; }
    void set_width(int v) { width = v; }
    int get_height() const { return height; }
    void set_height(int v) { height = v; }
    int get_codec_width() const { return codec_width; }
    void set_codec_width(int v) { codec_width = v; }
    int get_codec_height() const { return codec_height; }
    void set_codec_height(int v) { codec_height = v; }
    double get_fps() const { return fps; }
    void set_fps(double v) { fps = v; }
    int64_t get_timestamp_ms() const { return timestamp_ms; }
    void set_timestamp_ms(int64_t v) { timestamp_ms = v; }
    bool is_keyframe() const { return keyframe; }
    void set_keyframe(bool v) { keyframe = v; }
    const uint8_t* get_data() const { return data; }

    // Frames alive in the process (made and not yet deleted), for leak checks.
    static int live_count();

private:
    void reset_picture();
    void free_raw_data();

    AVFramePtr avframe;
    int pix_fmt = -1;
    QString drawoverlay;
    QString frametag;
    char* timestamp = nullptr;
    int data_size = 0;
    int frame_id = -1;
    int width = -1;
    int height = -1;
    int codec_width = -1;
    int codec_height = -1;
    double fps = -1.0;
    int64_t timestamp_ms = -1;
    bool keyframe = false;
    uint8_t* data = nullptr;
};

Q_DECLARE_METATYPE(Frame*)
