#pragma once

#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The row of one file fetched with a Qt network reply: a recorded data file,
// or one file of an archive download. Writes the reply into its file,
// recognises the server's error pages, JSON error replies and error
// statuses, checks the digest the server announced (a file without one ends
// "non vérifié"), journals the files of a recording day, and leaves no file
// behind when it fails or is stopped.
// Digest and journal run on the thread pool.
class DownloadItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // A transfer row: nothing is sent until start_downloading_item.
    DownloadItem_Presentation(QNetworkAccessManager* manager, const QString& url, bool waitForFileName,
                              QWidget* parent, const QString& destination_path, const QString& size_kb);
    // A finished copy made by the downloads page: it never sends anything.
    DownloadItem_Presentation(QWidget* parent, const QString& path);
    ~DownloadItem_Presentation() override;

    void set_file_record(const DownloadFileRecord& record);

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

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void stop() override;

private slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    struct Check {
        bool readable = false;
        QString digest;
        bool journal_failed = false;
    };

    void fail(const QString& message);
    void output_failed(const QString& message);
    void show_ended();    // stop hidden, the open buttons offered
    void show_stopped();  // and the retry button
    void show_running();
    void remove_output();
    void end();
    QString expected_digest() const;
    static Check check_and_journal(DownloadFileRecord record, QString expected, bool journal);
    void checked(const Check& check, const QString& expected);

    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkAccessManager> m_manager;
    QString m_urlText;
    bool m_waitForFileName = false;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    QElapsedTimer m_downloadTimer;
    QString m_destinationPath;
    QFile m_output;
    QString m_sizeKb;
    DownloadFileRecord m_fileRecord;
    bool m_journal = false;
    bool m_stopped = false;  // stopped by the user or by the row itself
    bool m_verified = false; // its digest was announced and matched
    qint64 m_written = 0;    // bytes written into m_output since it was opened
    QElapsedTimer m_shown;   // last progress shown: at most ten a second
};
