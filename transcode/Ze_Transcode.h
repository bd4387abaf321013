#pragma once

#include "video/FFmpegHandles.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>

class QProgressBar;
class QWidget;
class ZeStreamEncoder;

// Turns one local video into the platform's minute files: per wall-clock
// minute a ".zevideo" data file of H.264 access units and its ".zeseek"
// index, in the output folder. Only the last video stream is decoded; sound
// and other streams are left out. Each closed minute is announced at once so
// that it can be uploaded while the rest is transcoded.
class Ze_Transcode : public QThread
{
    Q_OBJECT
public:
    Ze_Transcode();
    ~Ze_Transcode() override;

    void set_filename(const QString& path) { source = path; }
    void add_output_subfolder(const QString& folder) { output_folder += folder; }
    void set_file_datetime(const QString& text) { start_text = text; }
    void set_quality(const QString& text) { quality = text; }
    void set_progress_widgets(QProgressBar* bar, QWidget* row);
    void set_stop() { running = false; }

    QString get_filename() const { return source; }
    QString get_output_folder() const { return output_folder; }
    QProgressBar* get_progress_bar() const { return progress_bar.data(); }

signals:
    void set_progress(int frames_done);
    void finished(const QString& source, QWidget* row);
    void minute_finished(const QString& source, const QString& base_path, QWidget* row);
    void error(const QString& source, QWidget* row);

protected:
    void run() override;

private:
    struct FileClose {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    using FilePtr = std::unique_ptr<FILE, FileClose>;

    bool transcode();
    bool open_minute(const QDateTime& minute);
    void close_minute(bool transfer_log);
    bool take_frames();
    bool handle_frame();
    bool cut_if_needed();
    void release();
    void report_error(const QString& text);
    void set_bar_format(const QString& text);
    void set_bar_maximum(int maximum);
    void log_transfer(const QString& text);

    QString source;
    QString output_folder;
    QString start_text;
    QString quality = QStringLiteral("ORIGINAL");
    QPointer<QProgressBar> progress_bar;
    QPointer<QWidget> row_widget;
    std::atomic<bool> running{true};
    QString error_text;
    QElapsedTimer elapsed;

    QString base_path;
    QString data_name;
    QString seek_name;
    QDateTime minute_time;
    QDateTime next_time;

    AVFormatContextPtr input;
    int stream_index = -1;
    AVCodecContextPtr decoder;
    AVPacketPtr packet;
    AVFramePtr frame;
    AVFramePtr converted;
    SwsContextPtr scaler;
    std::unique_ptr<ZeStreamEncoder> encoder;
    FilePtr video_file;
    FilePtr seek_file;

    int frames_done = 0;
    qint64 frame_count = 0;
    int fps = 0;
    AVRational rate{0, 1};       // the source stream's frame rate
    AVRational time_base{0, 1};  // the source stream's, also the encoder's
    int64_t first_timestamp = 0;
    int64_t last_pts = -1;
    qint64 bit_rate = 0;
    int width = 0;
    int height = 0;
};
