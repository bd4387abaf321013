#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include "export/ExportCause.h"
#include <atomic>
#include <memory>

class Frame;
class FrameQueue;
class ZeStreamEncoder;
class ZeStreamParser;

// Turns a stretch of one camera's recordings on the server into a video
// file: reads the recorded playback stream with its own stream reader and
// either encodes the decoded frames, or keeps the compressed ones and
// remuxes them; then writes the descriptor and packs both into a zip
// archive. Ends each run with exactly one of finished() or error(code).
class ZeDownload_encode_data : public QThread
{
    Q_OBJECT
public:
    ZeDownload_encode_data(QString url_scheme, QString url_host, QString url_port, QString session_id,
                           QString start_time, QString register_filepath, QString video_format,
                           QString video_stream_id, QString cam_name, int cam_id, int pre_export, int time_overlay,
                           int export_time);
    ~ZeDownload_encode_data() override;

    void set_archive_file_name(QString archive_file_name);
    void set_descriptor_file(QString descriptor_file_content64, QString descriptor_file_name);

    QString get_playback_path() const { return playback_path; }
    QString get_end_timestamp() const { return end_timestamp; }
    QString get_register_filepath() const { return register_filepath; }
    QString get_archive_file_name() const { return archive_file_name; }
    // Why the last run failed, in French; read once error(code) has come.
    QString error_cause() const { return cause.get(); }

    // How long an empty queue is waited for before looking again, in encode
    // and raw mode (500 and 200 ms); 31 empty looks in a row end the export.
    void set_empty_queue_waits(int encode_ms, int raw_ms);

    // The ZEDOWNLOAD folder of the data folder.
    static QString zedownload_folder();

public slots:
    void set_stop();
    void set_stop_from_user();

signals:
    // After each frame written: its time stamp and the end time stamp.
    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void generic_message(QString message);
    // The export succeeded (not QThread::finished, which ends every run).
    void finished();
    void error(int code);

protected:
    void run() override;

private:
    void start_reader(bool raw_mode, int bound);
    void stop_reader();
    // Sleeps up to ms, woken early by a stop.
    void wait_for_frames(int ms);
    void drop_queued_frames();
    // The frame at the head of the queue; else waits and counts an empty
    // look, and past the limit stops the export as timed out.
    Frame* head_frame(int wait_ms, const char* context, int& empty_looks, bool& timed_out);
    bool frame_after_end(const Frame* frame) const;
    void run_encode();
    void run_raw();
    // Descriptor then archive; 1 or the code of the step that failed.
    int complete(const QString& video_path);
    int write_descriptor();
    int archive_data(const QString& video_path);
    void remove_file(const QString& path, const char* context) const;

    std::unique_ptr<ZeStreamParser> reader;
    QMutex reader_mutex;  // the reader pointer: run() and the stop slots
    std::shared_ptr<FrameQueue> frame_queue;
    QString url_host;
    QString url_port;
    QString playback_path;
    QString url_scheme;
    QString request_start;
    QString end_timestamp;
    QString register_filepath;
    QString video_format;
    QString cam_name;
    QString descriptor_file_content64;
    QString descriptor_file_name;
    QString archive_file_name;
    int time_overlay = 0;
    int export_time = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped_by_user{false};

    QMutex wait_mutex;
    QWaitCondition stop_condition;
    std::atomic<int> encode_wait_ms{500};
    std::atomic<int> raw_wait_ms{200};
    // The descriptor file an earlier run of this worker wrote (replaced on a rerun).
    QString own_descriptor;
    ExportCause cause;
};
