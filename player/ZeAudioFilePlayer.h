#pragma once

#include "video/FFmpegHandles.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>

class AudioPullDevice;
class QAudioSink;
class QThread;
class QTimer;
class ZeAudioVideoFileReader;

// Plays the sound recording of the video on screen, in step with the
// picture: on a thread of its own it decodes the audio blocks up to one
// second ahead into PCM (48 kHz, stereo, 16-bit), and the output pulls the
// PCM that matches the video clock.
class ZeAudioFilePlayer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRate = 48000;
    static constexpr int kBytesPerMs = kRate * 4 / 1000;
    // Sound that starts at most this long after what is buffered ends goes
    // on from it.
    static constexpr qint64 kContinuousMs = 100;

    explicit ZeAudioFilePlayer(QString path, QObject* parent = nullptr);
    ~ZeAudioFilePlayer() override;

    void start();
    QThread* worker_thread() const { return thread; }

    // The pull of the output: always fills maxlen bytes (silence where no PCM
    // fits, and all of it while paused).
    qint64 pull(char* data, qint64 maxlen);

    // What is buffered, for the pump and for checks.
    qint64 buffered_ms();
    QList<qint64> chunk_starts();
    // Where each chunk starts and ends, in ms since the epoch.
    QList<QPair<qint64, qint64>> chunk_spans();
    // The end of the last PCM buffered, -1 without any.
    qint64 buffered_end_ms();
    int next_block_index() const { return next_block.load(); }
    int get_block_count() const { return block_count.load(); }
    qint64 get_video_clock() const { return video_clock.load(); }

    // Players alive in the process, for leak checks.
    static int live_count();

public slots:
    void set_video_clock_ms(qlonglong video_clock_ms);
    void seek(qlonglong video_clock_ms);
    void change_zeaudio_file(QString filepath);
    void pause();
    void resume();
    void request_stop();

private slots:
    void on_thread_started();
    void decode_pump();

private:
    struct Chunk {
        qint64 start = 0;
        QByteArray pcm;
    };
    void open_reader();
    void start_output();
    void stop_output();
    void decode_block(int index);
    bool prepare_decoder(AVStream* stream);
    void release_decoder();
    void reset();
    // The decoder and the timeline start again; the buffer stays.
    void restart_decoding();
    // Keeps what is buffered up to ms when ms lies between what plays next
    // and a little after the buffer's end; false (nothing changed) otherwise.
    bool keep_until(qint64 ms);
    // ms lies between what plays next and a little after the buffer's end.
    bool plays_on_at(qint64 ms);
    bool plays_on_at_locked(qint64 ms) const;

    QThread* thread = nullptr;  // owned; left behind only when it does not stop
    QAudioSink* sink = nullptr;
    AudioPullDevice* pull_device = nullptr;
    QAudioFormat format;
    QTimer* decode_timer = nullptr;
    std::unique_ptr<ZeAudioVideoFileReader> reader;
    std::atomic<int> next_block{0};
    std::atomic<int> block_count{0};
    AVCodecContextPtr codec_ctx;
    SwrContextPtr resampler;
    AVFramePtr decoded;
    AVFramePtr converted;
    qint64 timeline_base = -1;
    qint64 samples_since_base = 0;
    QMutex buffer_mutex;
    std::deque<Chunk> buffer;
    qint64 read_position = 0;
    // The last change of file kept the sound left of the file before.
    bool continuing = false;
    QString file_path;
    std::atomic<bool> stop_flag{false};
    // Set by pause, cleared by resume: the output gets silence meanwhile,
    // whether or not there is a sink to suspend.
    std::atomic<bool> paused{false};
    std::atomic<qint64> video_clock{0};
};
