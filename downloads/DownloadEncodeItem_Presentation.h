#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QString>

class ZeDownload_encode_data;

// The downloads page's row of one export from the server: starts and stops
// its export worker, shows the exported part of the period, the worker's
// messages and its failure in French, and opens the result or its folder.
// The worker is not the row's: the page hands it from row to row.
class DownloadEncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // Made without a parent: the page's table adopts the row.
    DownloadEncodeItem_Presentation(QWidget* parent, const QString& file_path);
    ~DownloadEncodeItem_Presentation() override;

    void set_worker(ZeDownload_encode_data* worker);
    ZeDownload_encode_data* worker() const;
    void set_error_state(bool on);
    void reset_state();

    void init() override;
    bool isFinished() const override { return m_finished; }
    void setFinished() override;
    bool hasError() const override { return m_error; }
    bool isStarted() const override { return m_started; }
    void setStarted() override;
    bool isPaused() const override { return m_paused; }
    bool isSuccessful() const override;
    QString get_filename() const override { return m_filePath; }
    void setType(const QString& type) override { m_type = type; }
    QString getType() const override { return m_type; }
    void updateInfoLabel() override;
    QString sizeToText(qint64 bytes) const override { return size_text(bytes); }

signals:
    void stop_button_pressed();
    void tryAgainFromError(QString type);

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytes_received, qint64 bytes_total) override;
    void metaDataChanged() override;
    void stop() override;

    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void generic_message(QString message);
    void error(int code);
    void stop_button();

private slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    // Progress bar and stop button while running, the open buttons otherwise.
    void show_running(bool running);
    void show_failure(const QString& message);

    QPointer<ZeDownload_encode_data> m_worker;
    QString m_filePath;
    QString m_sizeKb;
    qint64 m_bytesReceived = 0;
    QElapsedTimer m_downloadTimer;
    QFile m_file;
    int m_totalSeconds = -1;
    bool m_paused = false;
};
