#include "support/RecordingStreamOwner.h"

#include "video/FFmpegHandles.h"

#include <cstring>

RecordingStreamOwner::~RecordingStreamOwner() = default;

namespace {
RecordingStreamOwner::Event make(RecordingStreamOwner::Event::Kind kind)
{
    RecordingStreamOwner::Event e;
    e.kind = kind;
    return e;
}
} // namespace

void RecordingStreamOwner::add(const Event& e)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(e);
}

void RecordingStreamOwner::get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity)
{
    Event e = make(Event::DisplayError);
    e.overlay = error_overlay;
    e.message = error_message;
    e.flag = is_opacity;
    add(e);
}

void RecordingStreamOwner::get_streamparser_frame_decoded_old(uint8_t* frame, int linesize, QString timestamp,
                                                              QString drawoverlay, bool, int frame_id, int width,
                                                              int height, double fps, QString frametag,
                                                              bool is_keyframe, AVBufferRef* held_buf)
{
    Event e = make(Event::Frame);
    e.overlay = timestamp;
    e.message = drawoverlay;
    e.frametag = frametag;
    e.frame_id = frame_id;
    e.width = width;
    e.height = height;
    e.linesize = linesize;
    e.value = fps;
    e.flag = is_keyframe;
    e.has_pixels = frame != nullptr;
    e.had_buffer = held_buf != nullptr;
    if (frame && width > 0 && height > 0) {
        std::memcpy(&e.first_pixel, frame, 4);
        if (held_buf) {
            const qint64 offset = frame - held_buf->data;
            const qint64 needed = offset + qint64(height - 1) * linesize + qint64(width) * 4;
            e.buffer_fits = offset >= 0 && linesize >= width * 4 && needed <= qint64(held_buf->size);
        }
    }
    if (held_buf)
        av_buffer_unref(&held_buf);
    add(e);
}

void RecordingStreamOwner::set_trace_next_frame(bool on)
{
    Event e = make(Event::TraceNext);
    e.flag = on;
    add(e);
}

void RecordingStreamOwner::store_last_frame(AVFrame* picture)
{
    Event e = make(Event::StoreLast);
    if (picture) {
        e.width = picture->width;
        e.height = picture->height;
        e.has_pixels = picture->data[0] != nullptr;
    }
    add(e);
}

void RecordingStreamOwner::get_streamparser_codecSize(int width, int height)
{
    Event e = make(Event::CodecSize);
    e.width = width;
    e.height = height;
    add(e);
}

void RecordingStreamOwner::get_streamparser_scaler_dewrap(int width, int height)
{
    Event e = make(Event::ScalerDewrap);
    e.width = width;
    e.height = height;
    add(e);
}

void RecordingStreamOwner::get_streamparser_stop_buffering()
{
    add(make(Event::StopBuffering));
}

void RecordingStreamOwner::get_streamparser_speed(double bytes_per_second)
{
    Event e = make(Event::Speed);
    e.value = bytes_per_second;
    add(e);
}

QList<RecordingStreamOwner::Event> RecordingStreamOwner::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

QList<RecordingStreamOwner::Event> RecordingStreamOwner::of(Event::Kind kind) const
{
    QList<Event> out;
    for (const Event& e : events())
        if (e.kind == kind)
            out.append(e);
    return out;
}

int RecordingStreamOwner::count(Event::Kind kind) const
{
    return int(of(kind).size());
}

QList<RecordingStreamOwner::Event> RecordingStreamOwner::pictures() const
{
    QList<Event> out;
    for (const Event& e : of(Event::Frame))
        if (e.width > 0 && e.height > 0)
            out.append(e);
    return out;
}

void RecordingStreamOwner::clear()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}
