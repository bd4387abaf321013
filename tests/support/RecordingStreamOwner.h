#pragma once

#include "video/StreamOwner.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>

// A stream owner that writes down every call of its reader and releases
// every buffer reference handed to it.
class RecordingStreamOwner : public StreamOwner
{
public:
    struct Event {
        enum Kind { DisplayError, Frame, TraceNext, StoreLast, CodecSize, ScalerDewrap, StopBuffering, Speed };
        Kind kind = DisplayError;
        QString overlay;   // DisplayError overlay, Frame timestamp
        QString message;   // DisplayError message, Frame drawoverlay
        QString frametag;  // Frame
        int frame_id = 0;
        int width = 0;
        int height = 0;
        int linesize = 0;
        double value = 0;  // fps, speed
        bool flag = false; // is_opacity, keyframe, trace on
        bool has_pixels = false;
        bool had_buffer = false;
        bool buffer_fits = false;  // the rows lie inside the held buffer
        uint32_t first_pixel = 0;  // BGRA of the top-left pixel, when pixels are there
    };

    ~RecordingStreamOwner() override;

    void get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity) override;
    void get_streamparser_frame_decoded_old(uint8_t* frame, int linesize, QString timestamp, QString drawoverlay,
                                            bool isUnwrapped, int frame_id, int width, int height, double fps,
                                            QString frametag, bool is_keyframe, AVBufferRef* held_buf) override;
    void set_trace_next_frame(bool on) override;
    void store_last_frame(AVFrame* picture) override;
    void get_streamparser_codecSize(int width, int height) override;
    void get_streamparser_scaler_dewrap(int width, int height) override;
    void get_streamparser_stop_buffering() override;
    void get_streamparser_speed(double bytes_per_second) override;

    QList<Event> events() const;
    QList<Event> of(Event::Kind kind) const;
    int count(Event::Kind kind) const;
    // Frames with a picture (width and height above 0).
    QList<Event> pictures() const;
    void clear();

private:
    void add(const Event& e);
    mutable QMutex m_mutex;
    QList<Event> m_events;
};
