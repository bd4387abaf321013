#include "support/FrameConsumer.h"

#include "video/FFmpegHandles.h"
#include "video/Frame.h"
#include "video/new_display_thread.h"

#include <cstring>

FrameConsumer::FrameConsumer(QObject* parent) : QObject(parent) {}

void FrameConsumer::attach(new_display_thread* d)
{
    connect(d, SIGNAL(set_codec_size(int, int)), this, SLOT(setup_codecSize(int, int)));
    connect(d, SIGNAL(send_displayError(QString, QString, bool)), this, SLOT(displayError(QString, QString, bool)));
    connect(d, SIGNAL(send_streamparser_stop_buffering()), this, SLOT(stop_buffering()));
    connect(d,
            SIGNAL(set_display_frame(uint8_t*, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef*)),
            this, SLOT(displayFrame(uint8_t*, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef*)));
    connect(d, SIGNAL(release_display_buf(AVBufferRef*)), this, SLOT(onReleaseDisplayBuf(AVBufferRef*)));
    connect(d, SIGNAL(delete_consumed_frame(Frame*)), this, SLOT(onDeleteConsumedFrame(Frame*)));
    connect(d, SIGNAL(send_status_message(QString)), this, SLOT(status(QString)));
    connect(d, SIGNAL(send_buffering(bool, double)), this, SLOT(buffering(bool, double)));
    connect(this, SIGNAL(send_duration(qlonglong)), d, SLOT(get_duration(qlonglong)));
    connect(this, SIGNAL(replay_frame_displayed()), d, SLOT(get_replay_frame_displayed()));
    connect(this, SIGNAL(display_pause()), d, SLOT(set_pause()));
    connect(this, SIGNAL(display_start()), d, SLOT(start()));
    connect(this, SIGNAL(display_stop()), d, SLOT(set_stop()));
    connect(this, SIGNAL(display_show()), d, SLOT(get_display_show()));
    connect(this, SIGNAL(display_hidden(bool)), d, SLOT(get_display_hidden(bool)));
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
