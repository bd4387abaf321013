#include "downloads/DownloadEncodeItem_Presentation.h"

#include "app/Log.h"
#include "downloads/SqueezeLabel.h"
#include "export/ZeDownload_encode_data.h"
#include "export/export_error.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <algorithm>
#include <limits>

namespace {
// The worker's "yyyy-MM-dd HH:mm:ss.zzz", read without a local clock change in the way.
QDateTime read_frame_time(const QString& text)
{
    QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (when.isValid())
        when = QDateTime(when.date(), when.time(), QTimeZone::utc());
    return when;
}
} // namespace

DownloadEncodeItem_Presentation::DownloadEncodeItem_Presentation(QWidget*, const QString& file_path)
    : EncodeRow_Presentation(file_path, QStringLiteral("Download Encode Item Presentation"), false)
{
    connect(stopButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::stop_button);
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation() = default;

void DownloadEncodeItem_Presentation::set_worker(ZeDownload_encode_data* worker)
{
    m_worker = worker;
}

ZeDownload_encode_data* DownloadEncodeItem_Presentation::worker() const
{
    return m_worker.data();
}

void DownloadEncodeItem_Presentation::set_error_state(bool on)
{
    m_error = on;
    set_offered(openButton, false);
    set_offered(openRepButton, false);
    set_offered(tryAgainButton, true);
}

void DownloadEncodeItem_Presentation::reset_state()
{
    m_finished = false;
    m_started = false;
    m_error = false;
}

void DownloadEncodeItem_Presentation::start_downloading_item()
{
    ZeDownload_encode_data* w = m_worker.data();
    if (!begin_start(w != nullptr))
        return;
    // The export's own finished(), never QThread::finished: a run that
    // ends in error must not reach the row as a success.
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(w, &ZeDownload_encode_data::finished, this, &DownloadEncodeItem_Presentation::finished, unique);
    connect(w, &ZeDownload_encode_data::error, this, qOverload<int>(&DownloadEncodeItem_Presentation::error),
            unique);
    connect(w, &ZeDownload_encode_data::frame_downloaded_encoded, this,
            &DownloadEncodeItem_Presentation::frame_downloaded_encoded, unique);
    connect(w, &ZeDownload_encode_data::generic_message, this, &DownloadEncodeItem_Presentation::generic_message,
            unique);
    connect(this, &DownloadEncodeItem_Presentation::stop_button_pressed, w,
            &ZeDownload_encode_data::set_stop_from_user, unique);
    start_exporter(w);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(QString current_timestamp, QString end_timestamp)
{
    const QDateTime current = read_frame_time(current_timestamp);
    const QDateTime end = read_frame_time(end_timestamp);
    show_seconds_left(current.isValid() && end.isValid() ? current.secsTo(end) : 0);
    downloadInfoLabel->setText(
        QStringLiteral("Téléchargement / encodage en cours [ %1 > %2 ]").arg(current_timestamp, end_timestamp));
}

void DownloadEncodeItem_Presentation::generic_message(QString message)
{
    downloadInfoLabel->setText(message);
}

void DownloadEncodeItem_Presentation::error(int code)
{
    log_row(QStringLiteral("error"));
    show_failure(export_error::get_error_text(code, m_worker ? m_worker->error_cause() : QString()));
}

void DownloadEncodeItem_Presentation::stop_button()
{
    log_row(QStringLiteral("stop button"));
    show_failure(export_error::get_error_text(-34));
}

void DownloadEncodeItem_Presentation::stop()
{
    log_row(QStringLiteral("stop"));
    if (m_worker && m_worker->isRunning())
        m_worker->quit();
    emit stop_button_pressed();
}

void DownloadEncodeItem_Presentation::finished()
{
    show_finished(false);
}

void DownloadEncodeItem_Presentation::updateInfoLabel()
{
    log_row(QStringLiteral("updateInfoLabel"));
    const qint64 elapsed = m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0;
    const qint64 total = progressBar->maximum();
    downloadInfoLabel->setText(progress_text(m_bytesReceived, total, elapsed, !isSuccessful(), m_file.size()));
}

void DownloadEncodeItem_Presentation::downloadProgress(qint64 bytes_received, qint64 bytes_total)
{
    log_row(QStringLiteral("downloadProgress"));
    m_bytesReceived = bytes_received;
    if (bytes_total == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        // Nothing feeds this row bytes; a bar of 32 bits is enough for what might.
        progressBar->setMaximum(int(std::min<qint64>(bytes_total, std::numeric_limits<int>::max())));
        progressBar->setValue(int(std::min<qint64>(bytes_received, std::numeric_limits<int>::max())));
    }
    updateInfoLabel();
}
