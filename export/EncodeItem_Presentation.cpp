#include "export/EncodeItem_Presentation.h"

#include "app/Log.h"
#include "downloads/SqueezeLabel.h"
#include "export/export_error.h"
#include "export/ff_export.h"

#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

EncodeItem_Presentation::EncodeItem_Presentation(QWidget*, const QString& file_path)
    : EncodeRow_Presentation(file_path, QStringLiteral("Encode Item Presentation"), true)
{
    connect(stopButton, &QPushButton::clicked, this, &EncodeItem_Presentation::stop);
}

EncodeItem_Presentation::~EncodeItem_Presentation()
{
    destroy_exporter();
}

void EncodeItem_Presentation::set_exporter(ff_export* exporter)
{
    m_exporter = exporter;
}

void EncodeItem_Presentation::destroy_exporter()
{
    ff_export* e = m_exporter;
    if (!e)
        return;
    log_row(QStringLiteral("destroy exporter"));
    m_exporter = nullptr;
    // The end of its thread still ends the row: with sound the run goes on
    // after its last signal (the sound packets are released), and a row cut
    // off from that end would stay running for ever.
    disconnect(e, &ff_export::error, this, nullptr);
    disconnect(e, &ff_export::frame_downloaded_encoded, this, nullptr);
    disconnect(e, &ff_export::endingsignal, this, nullptr);
    disconnect(this, nullptr, e, nullptr);
    e->set_stop();
    // Its run may still be returning after its last signal: it goes once
    // its thread has ended, never from under it.
    if (!e->isRunning()) {
        delete e;
        return;
    }
    connect(e, &QThread::finished, e, &QObject::deleteLater);
    // QThread emits finished() while it still counts as running, so the
    // signal may have gone just before the connection: a look now and then
    // catches that end too.
    auto* reaper = new QTimer(e);
    connect(reaper, &QTimer::timeout, e, [e] {
        if (e->isFinished())
            e->deleteLater();
    });
    reaper->start(50);
}

void EncodeItem_Presentation::start_downloading_item()
{
    ff_export* e = m_exporter;
    if (!begin_start(e != nullptr))
        return;
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(e, &QThread::finished, this, &EncodeItem_Presentation::finished, unique);
    connect(e, &ff_export::error, this, qOverload<int>(&EncodeItem_Presentation::error), unique);
    connect(e, &ff_export::frame_downloaded_encoded, this, &EncodeItem_Presentation::frame_downloaded_encoded,
            unique);
    connect(e, &ff_export::endingsignal, this, &EncodeItem_Presentation::destroy_exporter, unique);
    connect(this, &EncodeItem_Presentation::stop_button_pressed, e, &ff_export::set_stop, unique);
    start_exporter(e);
}

void EncodeItem_Presentation::frame_downloaded_encoded(QString current_timestamp, QString end_timestamp)
{
    const QDateTime current = QDateTime::fromString(current_timestamp, QStringLiteral("yyyyMMddHHmmsszzz"));
    const QDateTime end = QDateTime::fromString(current.date().toString(QStringLiteral("yyyyMMdd")) + end_timestamp,
                                                QStringLiteral("yyyyMMddHHmmss"));
    show_seconds_left(current.isValid() && end.isValid() ? current.secsTo(end) : 0);
    downloadInfoLabel->setText(QStringLiteral("Encodage en cours [ ") + current.toString(QStringLiteral("HH:mm:ss.zzz"))
                               + QStringLiteral(" > ") + end.toString(QStringLiteral("HH:mm:ss.zzz"))
                               + QStringLiteral(" ]"));
}

void EncodeItem_Presentation::error(int code)
{
    log_row(QStringLiteral("error"));
    show_failure(export_error::get_error_text(code, m_exporter ? m_exporter->error_cause() : QString()));
    // The exporter has failed: it goes once its thread has ended.
    destroy_exporter();
}

void EncodeItem_Presentation::finished()
{
    // A failed export stays failed: the thread's end is no success.
    show_finished(true);
}

void EncodeItem_Presentation::stop()
{
    log_row(QStringLiteral("stop"));
    emit stop_button_pressed();
}

QString EncodeItem_Presentation::sizeToText(qint64 bytes) const
{
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(tr("bytes"));
    if (bytes < 1048576)
        return QStringLiteral("%1 %2").arg(bytes / 1024).arg(tr("kB"));
    return QStringLiteral("%1 %2").arg(bytes / 1048576).arg(tr("MB"));
}

void EncodeItem_Presentation::updateInfoLabel()
{
    log_row(QStringLiteral("updateInfoLabel"));
    const qint64 total = progressBar->maximum();
    const bool running = !isSuccessful();
    if (!running) {
        if (m_bytesReceived == total)
            downloadInfoLabel->setText(sizeToText(m_file.size()));
        else
            downloadInfoLabel->setText(
                tr("%1 of %2 - Arrété").arg(sizeToText(m_bytesReceived), sizeToText(total)));
        return;
    }
    // The shared guarded rate: no division by a zero elapsed time or rate.
    const qint64 elapsed = m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0;
    const double rate = transfer_rate(m_bytesReceived, elapsed);
    QString remaining;
    if (total != 0 && rate > 0) {
        const RemainingTime left = remaining_time(m_bytesReceived, total, rate);
        remaining = tr("- %4 %5 restantes").arg(left.value).arg(left.unit);
    }
    downloadInfoLabel->setText(tr("%1 of %2 (%3/sec) %4")
                                   .arg(sizeToText(m_bytesReceived),
                                        total == 0 ? QStringLiteral("?") : sizeToText(total),
                                        sizeToText(qint64(rate)), remaining));
}

void EncodeItem_Presentation::downloadProgress(qint64 bytes_received, qint64 bytes_total)
{
    log_row(QStringLiteral("downloadProgress"));
    m_bytesReceived = bytes_received;
    show_progress(bytes_received, bytes_total, m_sizeKb);
    updateInfoLabel();
}
