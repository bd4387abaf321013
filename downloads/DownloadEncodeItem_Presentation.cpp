#include "downloads/DownloadEncodeItem_Presentation.h"

#include "app/Log.h"
#include "downloads/SqueezeLabel.h"
#include "export/ZeDownload_encode_data.h"
#include "export/export_error.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace {
void log_row(const QString& text)
{
    log_message(QStringLiteral("[INFO] Download Encode Item Presentation :: ") + text);
}

void set_offered(QWidget* button, bool on)
{
    button->setEnabled(on);
    button->setVisible(on);
}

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
    : m_filePath(file_path), m_file(file_path)
{
    log_row(QStringLiteral("construct"));
    setupUi(this);
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::stop_button);
    connect(openButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::tryAgain);

    fileNameLabel->setText(m_filePath);
    m_finished = false;
    m_started = false;
    m_error = false;
    show_running(false);
    apply_row_look();
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation() = default;

void DownloadEncodeItem_Presentation::show_running(bool running)
{
    progressBar->setVisible(running);
    set_offered(stopButton, running);
    set_offered(openButton, !running);
    set_offered(openRepButton, !running);
}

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

void DownloadEncodeItem_Presentation::init()
{
    log_row(QStringLiteral("init"));
}

void DownloadEncodeItem_Presentation::setFinished()
{
    log_row(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

void DownloadEncodeItem_Presentation::setStarted()
{
    log_row(QStringLiteral("setStarted"));
    m_started = true;
    m_finished = false;
}

bool DownloadEncodeItem_Presentation::isSuccessful() const
{
    return m_finished && tryAgainButton->isHidden();
}

void DownloadEncodeItem_Presentation::start_downloading_item()
{
    log_row(QStringLiteral("start_downloading_item"));
    setStarted();
    show_running(true);
    ZeDownload_encode_data* w = m_worker.data();
    if (!w) {
        log_message_utf8("[ERROR] Download Encode Item Presentation :: download_encode object not allocated");
        return;
    }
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
    log_row(QStringLiteral("download encode object is finished ") + QString::number(w->isFinished() ? 1 : 0));
    log_row(QStringLiteral("download encode object is running  ") + QString::number(w->isRunning() ? 1 : 0));
    log_row(QStringLiteral("start download encode object"));
    w->start(QThread::InheritPriority);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(QString current_timestamp, QString end_timestamp)
{
    const QDateTime current = read_frame_time(current_timestamp);
    const QDateTime end = read_frame_time(end_timestamp);
    const qint64 left = current.isValid() && end.isValid() ? current.secsTo(end) : 0;
    if (m_totalSeconds < 0) {
        // The range is set once, by the first report.
        m_totalSeconds = int(left);
        progressBar->setMaximum(m_totalSeconds);
    }
    downloadInfoLabel->setText(
        QStringLiteral("Téléchargement / encodage en cours [ %1 > %2 ]").arg(current_timestamp, end_timestamp));
    progressBar->setValue(int(m_totalSeconds - left));
}

void DownloadEncodeItem_Presentation::generic_message(QString message)
{
    downloadInfoLabel->setText(message);
}

void DownloadEncodeItem_Presentation::show_failure(const QString& message)
{
    downloadInfoLabel->setText(message);
    set_offered(tryAgainButton, true);
    stop();
    m_error = true;
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::error(int code)
{
    log_row(QStringLiteral("error"));
    show_failure(export_error::get_error_text(code));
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
    log_row(QStringLiteral("finished"));
    show_running(false);
    m_file.close();
    setFinished();
    log_row(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::tryAgain()
{
    log_message(QStringLiteral("[INFO] Download Encode Item Presentation ::tryAgain ") + QString::number(m_error ? 1 : 0));
    if (m_error) {
        log_row(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(m_type);
        return;
    }
    m_paused = false;
    m_started = true;
    m_finished = false;
    m_error = false;
    if (!tryAgainButton->isEnabled())
        return;
    set_offered(tryAgainButton, false);
    set_offered(stopButton, true);
    set_offered(openRepButton, false);  // the open button keeps its state
    progressBar->setVisible(true);
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::updateInfoLabel()
{
    log_row(QStringLiteral("updateInfoLabel"));
    const qint64 elapsed = m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0;
    const qint64 total = progressBar->maximum();
    downloadInfoLabel->setText(progress_text(m_bytesReceived, total, elapsed, !isSuccessful(), m_file.size()));
}

void DownloadEncodeItem_Presentation::downloadReadyRead()
{
    log_row(QStringLiteral("downloadReadyRead"));
}

void DownloadEncodeItem_Presentation::error(QNetworkReply::NetworkError)
{
    log_row(QStringLiteral("network error"));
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

void DownloadEncodeItem_Presentation::metaDataChanged()
{
    log_row(QStringLiteral("metaDataChanged"));
}

void DownloadEncodeItem_Presentation::open()
{
    const QString path = QFileInfo(m_file).absoluteFilePath();
    log_row(QStringLiteral("open rep ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadEncodeItem_Presentation::openRep()
{
    const QString path = QFileInfo(m_file).absolutePath();
    log_row(QStringLiteral("open rep ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
