#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QWebEngineDownloadRequest;
class SqueezeLabel;

// One row of the "Downloads" dialog: a file the browser asked for, fetched
// either by the client through a network reply (a reply row) or by the web
// engine (a web row). Writes a reply into its file, shows progress and rate,
// reports errors, and offers retry, stop, open and open folder. A row that
// is stopped, fails or is cancelled leaves no partial file behind.
class DownloadItem : public QWidget
{
    Q_OBJECT
public:
    // A reply row: starts at once.
    DownloadItem(QNetworkReply* reply, bool requestFileName, QWidget* parent, const QString& filename);
    // A web row: waits until the dialog starts it.
    DownloadItem(QWebEngineDownloadRequest* download, const QString& url_text, bool requestFileName,
                 QWidget* parent, const QString& filepath);
    ~DownloadItem() override;

    bool is_started() const { return m_started; }
    bool is_finished() const { return m_finished; }
    bool is_running() const { return m_started && !m_finished; }
    // Finished with its retry button hidden.
    bool is_complete() const;
    QString path() const { return m_path; }
    QUrl url() const { return m_url; }
    // A web row left waiting keeps its request accepted and paused, since
    // the web engine deletes a request nobody accepted.
    void hold_queued();

    // "%1 %2": bytes, kB or MB, truncated.
    static QString size_text(qint64 amount);
    // "%L1 B", "%L1 KiB", "%L1 MiB" or "%L1 GiB", in the application's locale.
    static QString bytes_text(double amount);
    // "%1 of %2 (%3/sec) %4" while running; once ended, the file's size when
    // it is complete, else "%1 of %2 - Stopped". total 0: unknown.
    static QString info_text(qint64 received, qint64 total, qint64 elapsed_ms, bool ended, bool complete,
                             qint64 file_size);

    QLabel* fileIcon = nullptr;
    SqueezeLabel* fileNameLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    SqueezeLabel* downloadInfoLabel = nullptr;
    QPushButton* tryAgainButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* openRepButton = nullptr;

public slots:
    void start_downloading_item();
    void stop();
    void tryAgain();
    void open();
    void openRep();
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void metaDataChanged();
    void update_web_widget();
    void finished();

signals:
    void statusChanged();

private:
    void setup_form();
    void common_setup();
    void init();
    void init_for_web();
    void updateInfoLabel();
    void offer_retry();
    void show_message(const QString& text);
    bool html_reply() const;
    void fail_html();
    void remove_partial_file();

    QUrl m_url;
    QFile m_output;
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager* m_manager = nullptr;  // the row's own, made by the first retry
    QPointer<QWebEngineDownloadRequest> m_web;
    QString m_url_text;
    bool m_finished = false;
    bool m_started = false;
    bool m_requestFileName = false;
    bool m_wrote = false;       // the row opened its file: it may remove it
    bool m_web_ended = false;   // the web request was followed to its end
    bool m_html = false;        // a page came in place of the file
    bool m_message = false;     // the label tells what went wrong
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;    // -1 or 0: unknown
    QElapsedTimer m_downloadTime;
    QString m_path;
};
