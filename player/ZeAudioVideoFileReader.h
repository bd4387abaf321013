#pragma once

#include "player/ZeFrame.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <deque>
#include <memory>

class Frame;
class FrameQueue;
class VideoDecoder;

// Reads recording files through their seek indexes. Started as a thread, it
// decodes the frames of one stream and period, in order, into a consumer's
// bounded frame queue (the local export); in raw mode, never started, its
// owner reads one frame's bytes at a time (sound playback and extraction).
class ZeAudioVideoFileReader : public QThread
{
    Q_OBJECT
public:
    ZeAudioVideoFileReader(QFileInfoList files, QString stream_id, QString begin_time, QString end_time);
    ZeAudioVideoFileReader(QFileInfoList files, QString stream_id);
    ~ZeAudioVideoFileReader() override;

    void set_cameras_hash(QHash<int, QString> table) { cameras = std::move(table); }
    void set_frame_queue(std::deque<Frame*>* queue) { frame_queue = queue; }
    // A shared frame queue: its own deque and lock, kept alive while the
    // reader may still append.
    void set_frame_queue(std::shared_ptr<FrameQueue> queue);
    void set_queue_mutex(QMutex* mutex) { queue_mutex = mutex; }
    void set_max_queue_size(int size) { max_queue_size = size; }

    // The last completed index read, safe from any thread.
    int get_frame_count() const;
    double get_fps() const;
    ZeFrame get_frame(int index) const;
    QString get_stream_id() const;

    QList<ZeFrame> read_seek_file(QFileInfoList files, QString stream_id, QString begin_time, QString end_time,
                                  bool init);
    bool read_frame(bool probe, int index, QString stream_id);
    const QByteArray& get_raw_frame() const { return raw_frame; }
    void stop();

    bool raw_mode = false;

protected:
    void run() override;

private:
    bool init_displayer(QString stream_id);
    bool init_decoder(QString stream_id);
    int read_all_frames();
    double estimate_fps(const QList<ZeFrame>& list) const;

    QMutex* queue_mutex = nullptr;
    std::deque<Frame*>* frame_queue = nullptr;
    std::shared_ptr<FrameQueue> shared_queue;
    QByteArray raw_frame;
    QFileInfoList files;
    QFileInfoList read_files;
    QList<ZeFrame> frame_list;  // written on the reading thread, under state_mutex
    QHash<int, QString> cameras;
    std::unique_ptr<VideoDecoder> decoder;
    QString stream_id;
    QString begin_time;
    QString end_time;
    int max_queue_size = -1;
    std::atomic<bool> stop_flag{false};
    double fps = -1.0;
    int frames_read = 0;
    mutable QMutex state_mutex;
};
