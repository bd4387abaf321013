#pragma once

#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>

class ZeDownload_thread;

// The row of one archive download of many files: fetches them one after the
// other with a ZeDownload_thread each, checks each against the digest the
// server sent, extracts archives, journals every verified recording file in
// its day's hash journal, keeps the download register in step, retries a
// failed file five times with a doubling delay, and offers stop, pause and
// resume. Digests and journal writes run on the thread pool; the row never
// waits for a worker.
//
// Two kinds: the working row (files and folder; registers every file) and the
// result row the page builds from an ended one (remaining, done, folder).
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files, const QString& directory);
    DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& remaining, const QList<DownloadFileRecord>& done,
                                    const QString& directory);
    ~DownloadMultiItems_Presentation() override;

    void init() override;
    bool isFinished() const override;
    void setFinished() override;
    bool hasError() const override;
    bool isStarted() const override;
    void setStarted() override;
    bool isPaused() const override;
    bool isSuccessful() const override;
    QString get_filename() const override;
    void setType(const QString& type) override;
    QString getType() const override;
    void updateInfoLabel() override;
    QString sizeToText(qint64 size) const override;

    void set_total_size(qint64 kib);
    QList<DownloadFileRecord> remaining_files() const { return remaining; }
    QList<DownloadFileRecord> downloaded_files() const { return done; }
    QList<DownloadFileRecord> failed_files() const { return failed; }
    QString directory() const { return m_directory; }
    // Why the last file of the row that failed did (its transfer, its
    // extraction); empty when none failed that way.
    QString failure_cause() const { return failure_text; }
    void set_error_state(bool error);
    void reset();

    // Seam: the first retry delay (1000 ms; the next ones double it).
    static void set_backoff_base_for_tests(int ms);

signals:
    void tryAgainFromError(QString type);

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void metaDataChanged() override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void stop() override;
    void item_finished(const QString& file_sha);
    void error(const QString& url, const QString& code);
    void stop_button();
    void pause_button();
    void pause();
    void restartDownload();

private slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    enum class Outcome { Done, Unverified, Failed, Extract, ExtractUnverified };
    struct Verdict {
        Outcome outcome = Outcome::Failed;
        DownloadFileRecord record;  // its digest the one computed
    };

    void setup_row();
    // Stop and pause: the buttons of a held row, the worker asked to stop.
    void hold(const QString& retry_text, const QString& info_text);
    void take_current();  // the first remaining file becomes the current one
    void start_file_download(const QString& url);
    void launch_worker();
    void retire_worker();
    bool worker_ending();
    void file_checked(const Verdict& verdict);
    void start_extraction(const DownloadFileRecord& record, bool hash_files, bool verified);
    void extraction_ended(const DownloadFileRecord& record, bool extracted, const QString& text, bool verified);
    void file_done(const DownloadFileRecord& record, bool ok, bool verified);
    void next_file();
    static Verdict check_file(DownloadFileRecord record, QString expected);
    static void journal_extracted_file(const QString& path, const QString& sha256);
    static QString with_digest_request(const QString& url);
    QString end_text() const;

    ZeDownload_thread* worker = nullptr;
    QList<QPointer<ZeDownload_thread>> retiring;  // stopped, not yet ended: the next one waits for them
    qint64 received = 0;
    qint64 file_total = 0;
    qint64 completed = 0;
    QElapsedTimer elapsed;
    QList<DownloadFileRecord> remaining;
    QList<DownloadFileRecord> failed;
    QList<DownloadFileRecord> done;
    DownloadFileRecord current;
    QString current_url;
    QString current_path;
    QString output_path;  // the last file that landed
    QString m_directory;
    bool paused = false;
    bool user_stop = false;
    bool pause_requested = false;
    qint64 total_kib = -1;
    int retry_count = 0;
    int unverified = 0;
    QString failure_text;     // the last failed file's cause, shown in the end text
    bool checking = false;    // a file's digest or extraction is under way
    bool launch_pending = false;
    bool remove_before_launch = false;
};
