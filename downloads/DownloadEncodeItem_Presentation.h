#pragma once

#include "downloads/EncodeRow_Presentation.h"

#include <QPointer>
#include <QString>

class ZeDownload_encode_data;

// The downloads page's row of one export from the server: starts and stops
// its export worker, shows the exported part of the period, the worker's
// messages and its failure in French, and opens the result or its folder.
// The worker is not the row's: the page hands it from row to row.
class DownloadEncodeItem_Presentation : public EncodeRow_Presentation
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

    void updateInfoLabel() override;
    QString sizeToText(qint64 bytes) const override { return size_text(bytes); }

    // The network overload stays callable next to error(int).
    using EncodeRow_Presentation::error;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadProgress(qint64 bytes_received, qint64 bytes_total) override;
    void stop() override;

    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void generic_message(QString message);
    void error(int code);
    void stop_button();

private:
    QPointer<ZeDownload_encode_data> m_worker;
};
