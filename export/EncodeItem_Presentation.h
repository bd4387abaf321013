#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

class ff_export;

// The downloads page's row of one encoded export of the player: starts its
// exporter, shows the exported time against the period's end, shows its
// failure in French and opens the result or its folder. The row owns the
// exporter: it deletes it once its thread has ended, after the export's end,
// its failure, or the row's own destruction.
class EncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // Made without a parent: the page's table adopts the row.
    EncodeItem_Presentation(QWidget* parent, const QString& file_path);
    ~EncodeItem_Presentation() override;

    void set_exporter(ff_export* exporter);
    ff_export* exporter() const { return m_exporter; }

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
    QString sizeToText(qint64 bytes) const override;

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
    void error(int code);
    void destroy_exporter();

private slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void show_running(bool running);

    QString m_sizeKb;
    qint64 m_bytesReceived = 0;
    QElapsedTimer m_downloadTimer;
    QFile m_file;
    QString m_filePath;
    int m_totalSeconds = -1;
    bool m_paused = false;
    ff_export* m_exporter = nullptr;
};
