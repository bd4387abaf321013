#pragma once

#include "player/ZeFrame.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class NetworkAccessManager;
class QFile;
class QProgressBar;
class QTimer;
class QWidget;
class Ze_Transcode_test_connection;

// Uploads one item of the transmit queue to "/cgi-bin/zerecimport": a
// minute-file pair (one request per minute of its seek index) or a picture.
// run() reads the seek index and runs the server and code check on the
// worker thread; the uploads and their replies are handled by slots on the
// thread that owns the object. Every end emits finished or error and ends
// the worker's loop; a stop ends it silently, a pause after the request in
// flight.
class Ze_Transmitter : public QThread
{
    Q_OBJECT
public:
    Ze_Transmitter();
    ~Ze_Transmitter() override;

    void set_server(const QString& server, const QString& port, const QString& transmit_code);
    void set_files(const QString& video_path, const QString& seek_path, const QString& picture_path);
    void set_datetime(const QString& datetime) { this->datetime = datetime; }
    void set_origin_filename(const QString& name) { origin_filename = name; }
    void set_progress_widgets(QProgressBar* bar, QWidget* row);
    // Time without upload progress after which a request is posted again
    // (30000 ms); after three such repetitions the item fails.
    void set_timeout_ms(int ms) { timeout_ms = ms; }

    QString get_video_path() const { return video_path; }
    QString get_picture_path() const { return picture_path; }
    QString get_datetime() const { return datetime; }
    QString get_transmission_folder() const { return transmission_folder; }
    QProgressBar* get_progress_bar() const { return progress_bar.data(); }
    bool is_running() const { return running.load(); }
    const QList<ZeFrame>& get_frames() const { return frames; }

    void pause();
    void stop();

    // Reads the valid video lines of a seek index into frames (true when
    // there is at least one); reports an unreadable index.
    bool readSeek(const QString& path);
    // Settles the picture's date-time from its name or its modification time.
    void check_datetime_for_zealarm();

    // "%1 %2": the value with two decimals and its unit (octets, Ko, Mo; in
    // bits mode the value x 8 in Kbits or Mbits).
    static QString size_text(double value, bool bits);
    // " - n secondes restant" / " - n minutes restant"; empty while the rate
    // is unknown.
    static QString remaining_text(qint64 total, qint64 sent, double speed);
    // Share of a minute's frames sent so far, in percent.
    static float percent_of(int next_index, int frame_count, qint64 sent, qint64 total);
    // "HH:MM:SS" of a duration, the hours wrapping after 24.
    static QString duration_text(qint64 milliseconds);

signals:
    void set_progress(int percent);
    void finished(const QString& origin_filename, const QString& path, QWidget* row);
    void error(const QString& origin_filename, const QString& path, QWidget* row);

protected:
    void run() override;

private slots:
    void transmit_data(bool is_vpn_exception);
    void display_error_message(const QString& message, const QString& filename);
    void send_frames_finished();
    void slot_jpeg_finished();
    void slot_uploadProgress(qint64 sent, qint64 total);
    void slot_jpeg_uploadProgress(qint64 sent, qint64 total);
    void slot_transfer_timeout();
    void slot_error(QNetworkReply::NetworkError code);
    void slot_finished();

private:
    bool is_picture() const { return video_path.isNull() || seek_path.isNull(); }
    QString item_path() const { return is_picture() ? picture_path : video_path; }
    QString item_name() const;
    bool resolve_destination();
    void new_manager();
    void send_next_minute();
    void send_frames(const QList<ZeFrame>& minute_frames, int first_index, const QString& minute);
    void send_jpeg();
    void post(const QNetworkRequest& request, const QByteArray& body);
    void connect_reply();
    bool take_progress(qint64 sent, qint64 total, double* speed, const char* stop_line);
    void drop_timer();
    void start_timer();
    QNetworkReply* take_reply();
    bool stopping() const { return !running.load() || stop_requested.load(); }
    // The item ends: bar text, error signal, end of the loop.
    void fail(const QString& bar_text);
    void succeed();
    void end_loop();
    void set_bar_text(const QString& text);
    // The bar of an item that ends paused, to be sent again from its start.
    void show_paused();
    void close_file();
    void remove_uploaded(const QString& path, const char* what);

    QList<ZeFrame> frames;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> pause_requested{false};
    std::unique_ptr<NetworkAccessManager> manager;
    QNetworkReply* reply = nullptr;
    int next_index = 0;
    std::unique_ptr<QFile> video_file;
    QString server;
    QString port;
    QString transmit_code;
    QString origin_filename;
    QString seek_path;
    QString video_path;
    QString picture_path;
    QString datetime;
    QString transmission_folder;
    QPointer<QProgressBar> progress_bar;
    QPointer<QWidget> row_widget;
    std::atomic<bool> running{false};
    QTimer* transfer_timer = nullptr;
    bool timed_out = false;
    bool network_error = false;
    QNetworkRequest saved_request;
    QByteArray saved_body;
    QElapsedTimer request_clock;
    QElapsedTimer transfer_clock;
    qint64 bytes_sent = 0;
    qint64 bytes_total = 0;
    double speed_sum = 0.0;
    QString current_minute;
    bool is_vpn_exception = false;
    int speed_samples = 0;
    int last_percent = 0;
    int timeout_ms = 30000;
    int reposts = 0;
};
