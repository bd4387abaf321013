#include "support/FrameConsumer.h"

#include "video/FFmpegHandles.h"
#include "video/Frame.h"
#include "video/new_display_thread.h"

#include <cstring>

FrameConsumer::FrameConsumer(QObject* parent) : QObject(parent) {}

void FrameConsumer::attach(new_display_thread* d)
{
    // The view's own wiring (video/Canvas.cpp), in its order.
    connect(d, &new_display_thread::set_codec_size, this, &FrameConsumer::setup_codecSize);
    connect(d, &new_display_thread::send_displayError, this, &FrameConsumer::displayError);
    connect(d, &new_display_thread::send_streamparser_stop_buffering, this, &FrameConsumer::stop_buffering);
    connect(d, &new_display_thread::set_display_frame, this, &FrameConsumer::displayFrame);
    connect(d, &new_display_thread::release_display_buf, this, &FrameConsumer::onReleaseDisplayBuf);
    connect(d, &new_display_thread::delete_consumed_frame, this, &FrameConsumer::onDeleteConsumedFrame);
    connect(d, &new_display_thread::send_status_message, this, &FrameConsumer::status);
    connect(d, &new_display_thread::send_buffering, this, &FrameConsumer::buffering);
    connect(this, &FrameConsumer::send_duration, d, &new_display_thread::get_duration);
    connect(this, &FrameConsumer::replay_frame_displayed, d, &new_display_thread::get_replay_frame_displayed);
    connect(this, &FrameConsumer::display_pause, d, &new_display_thread::set_pause);
    connect(this, &FrameConsumer::display_start, d, &new_display_thread::resume);
    connect(this, &FrameConsumer::display_stop, d, &new_display_thread::set_stop);
    connect(this, &FrameConsumer::display_show, d, &new_display_thread::get_display_show);
    connect(this, &FrameConsumer::display_hidden, d, &new_display_thread::get_display_hidden);
}

void FrameConsumer::displayFrame(uint8_t* frame, int linesize, int width, int height, QString timestamp, QString,
                                 bool, int frame_id, double fps, bool is_keyframe, AVBufferRef* held_buf)
{
    Shown s;
    s.frame_id = frame_id;
    s.timestamp = timestamp;
    s.width = width;
    s.height = height;
    s.linesize = linesize;
    s.fps = fps;
    s.keyframe = is_keyframe;
    s.had_buffer = held_buf != nullptr;
    if (frame && held_buf && held_buf->data && width > 0 && height > 0) {
        const qint64 offset = frame - held_buf->data;
        const qint64 needed = offset + qint64(height - 1) * linesize + qint64(width) * 4;
        s.fits = offset >= 0 && linesize >= width * 4 && needed <= qint64(held_buf->size);
        if (s.fits && keep_pixels)
            std::memcpy(&s.first_pixel, frame, 4);
    }
    shown.append(s);
    if (report_paints && width > 0 && height > 0)
        emit send_duration(1000);
}

void FrameConsumer::onReleaseDisplayBuf(AVBufferRef* buf)
{
    if (!buf) {
        ++null_released;
        return;
    }
    ++released;
    av_buffer_unref(&buf);
}

void FrameConsumer::onDeleteConsumedFrame(Frame* f)
{
    ++deleted;
    delete f;
}

void FrameConsumer::displayError(QString error, QString error_message, bool)
{
    errors.append({error, error_message});
}

void FrameConsumer::buffering(bool is_buffering, double percentage)
{
    buffering_reports.append({is_buffering, percentage});
}

void FrameConsumer::setup_codecSize(int w, int h)
{
    codec_sizes.append(QSize(w, h));
}

void FrameConsumer::stop_buffering()
{
    ++stop_buffering_count;
}

void FrameConsumer::status(QString text)
{
    statuses.append(text);
}
