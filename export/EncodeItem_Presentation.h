#pragma once

#include "downloads/EncodeRow_Presentation.h"

#include <QString>

class ff_export;

// The downloads page's row of one encoded export of the player: starts its
// exporter, shows the exported time against the period's end, shows its
// failure in French and opens the result or its folder. The row owns the
// exporter: it deletes it once its thread has ended, after the export's end,
// its failure, or the row's own destruction.
class EncodeItem_Presentation : public EncodeRow_Presentation
{
    Q_OBJECT
public:
    // Made without a parent: the page's table adopts the row.
    EncodeItem_Presentation(QWidget* parent, const QString& file_path);
    ~EncodeItem_Presentation() override;

    void set_exporter(ff_export* exporter);
    ff_export* exporter() const { return m_exporter; }

    void updateInfoLabel() override;
    QString sizeToText(qint64 bytes) const override;

    // The network overload stays callable next to error(int).
    using EncodeRow_Presentation::error;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadProgress(qint64 bytes_received, qint64 bytes_total) override;
    void stop() override;

    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void error(int code);
    void destroy_exporter();

private:
    QString m_sizeKb;
    ff_export* m_exporter = nullptr;
};
