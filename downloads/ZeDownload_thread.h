#pragma once

#include "app/CurlHandles.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// Fetches one file of a multi-file download with libcurl on a thread of its
// own: reads the digest header, recognises the server's error replies and
// any status outside 2xx, writes the body into the file it is given, reports
// progress at most ten times a second, removes the file when the transfer
// fails or is stopped, and ends with one report: download_finished with the
// digest text (empty when none came) or download_error. One worker per
// transfer; it owns its output file and shares nothing with its row, so the
// row never waits for it.
class ZeDownload_thread : public QThread
{
    Q_OBJECT
public:
    ZeDownload_thread(const QString& url, const QString& output_path, QObject* parent = nullptr);
    ~ZeDownload_thread() override;

    // From any thread, any number of times: the transfer ends within moments
    // and nothing more is written.
    void request_stop();
    bool is_stop_requested() const { return stop_requested.load(); }

    // Seams: the stall limit (30 s below 1 byte/s) and the time between two
    // progress reports (100 ms).
    static void set_stall_time_for_tests(int seconds);
    static void set_progress_interval_for_tests(int ms);

    // Why a transfer failed, in French, as the single-file rows tell it;
    // received and total (-1 unknown) are the bytes of the body.
    static QString transfer_error_text(CURLcode code, qint64 received, qint64 total);

signals:
    void download_finished(QString file_sha);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void download_error(QString url, QString error_message);
    void statusChanged();

protected:
    void run() override;

private:
    static size_t header_callback(char* data, size_t size, size_t nitems, void* user);
    static size_t write_callback(char* data, size_t size, size_t nitems, void* user);
    static int progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                 curl_off_t ulnow);

    void get_data(const QString& address);
    void configure(const QByteArray& address);
    void read_stream(const QByteArray& chunk);
    void report_error(const QString& message);
    void report_transfer_error(CURLcode code);
    void error_reply(const QString& message);
    long response_code() const;
    void check_first_line();
    void report_progress(qint64 now, qint64 total, bool last);

    QByteArray raw_headers;
    QString content_type;
    QByteArray content_range;  // the value of the last Content-Range header of the last answer
    QString file_sha;
    CurlEasyPtr easy;
    CurlMultiPtr multi;
    mutable QMutex handle_mutex;  // multi, for request_stop from other threads
    int running = -1;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> error_reported{false};
    QString url;
    QString output_path;
    QFile output;
    QElapsedTimer progress_clock;
    const QString log_component = QStringLiteral("ZeDownload thread");
};
