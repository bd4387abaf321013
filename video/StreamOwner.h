#pragma once

#include <QString>
#include <cstdint>

struct AVBufferRef;
struct AVFrame;

// What a live stream reader calls on its owner, on the reader's thread. The
// display thread implements it; tests and tools may give their own.
class StreamOwner
{
public:
    virtual ~StreamOwner() = default;

    virtual void get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity) = 0;
    // Direct hand-off of one scaled picture; held_buf (may be null) becomes the owner's.
    virtual void get_streamparser_frame_decoded_old(uint8_t* frame, int linesize, QString timestamp,
                                                    QString drawoverlay, bool isUnwrapped, int frame_id, int width,
                                                    int height, double fps, QString frametag, bool is_keyframe,
                                                    AVBufferRef* held_buf) = 0;
    virtual void set_trace_next_frame(bool on) = 0;
    virtual void store_last_frame(AVFrame* picture) = 0;
    virtual void get_streamparser_codecSize(int width, int height) = 0;
    virtual void get_streamparser_scaler_dewrap(int width, int height) = 0;
    virtual void get_streamparser_stop_buffering() = 0;
    virtual void get_streamparser_speed(double bytes_per_second) = 0;
};
