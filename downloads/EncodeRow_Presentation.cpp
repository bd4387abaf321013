#include "downloads/EncodeRow_Presentation.h"

#include "app/Log.h"
#include "downloads/SqueezeLabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>

EncodeRow_Presentation::EncodeRow_Presentation(const QString& file_path, const QString& log_name, bool keep_pause)
    : m_filePath(file_path), m_file(file_path), m_logName(log_name)
{
    log_row(QStringLiteral("construct"));
    setup_common(keep_pause);
    fileNameLabel->setText(m_filePath);
    show_running(false);
    apply_row_look();
}

EncodeRow_Presentation::~EncodeRow_Presentation() = default;

void EncodeRow_Presentation::log_row(const QString& text) const
{
    log_message(QStringLiteral("[INFO] ") + m_logName + QStringLiteral(" :: ") + text);
}

void EncodeRow_Presentation::set_offered(QWidget* button, bool on)
{
    button->setEnabled(on);
    button->setVisible(on);
}

void EncodeRow_Presentation::show_running(bool running)
{
    progressBar->setVisible(running);
    set_offered(stopButton, running);
    set_offered(openButton, !running);
    set_offered(openRepButton, !running);
}

void EncodeRow_Presentation::init()
{
    log_row(QStringLiteral("init"));
}

void EncodeRow_Presentation::setFinished()
{
    log_row(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

void EncodeRow_Presentation::setStarted()
{
    log_row(QStringLiteral("setStarted"));
    m_started = true;
    m_finished = false;
}

bool EncodeRow_Presentation::isSuccessful() const
{
    return m_finished && tryAgainButton->isHidden();
}

bool EncodeRow_Presentation::begin_start(bool has_exporter)
{
    log_row(QStringLiteral("start_downloading_item"));
    setStarted();
    show_running(true);
    if (!has_exporter)
        log_message(QStringLiteral("[ERROR] ") + m_logName
                    + QStringLiteral(" :: download_encode object not allocated"));
    return has_exporter;
}

void EncodeRow_Presentation::start_exporter(QThread* exporter)
{
    log_row(QStringLiteral("download encode object is finished ") + QString::number(exporter->isFinished() ? 1 : 0));
    log_row(QStringLiteral("download encode object is running  ") + QString::number(exporter->isRunning() ? 1 : 0));
    log_row(QStringLiteral("start download encode object"));
    exporter->start(QThread::InheritPriority);
}

void EncodeRow_Presentation::show_seconds_left(qint64 left)
{
    if (m_totalSeconds < 0) {
        m_totalSeconds = int(left);
        progressBar->setMaximum(m_totalSeconds);
    }
    progressBar->setValue(int(m_totalSeconds - left));
}

void EncodeRow_Presentation::show_failure(const QString& message)
{
    downloadInfoLabel->setText(message);
    set_offered(tryAgainButton, true);
    stop();
    m_error = true;
    emit statusChanged();
}

void EncodeRow_Presentation::show_finished(bool keep_error)
{
    log_row(QStringLiteral("finished"));
    show_running(false);
    m_file.close();
    const bool failed = m_error;
    setFinished();
    if (keep_error)
        m_error = failed;
    log_row(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void EncodeRow_Presentation::tryAgain()
{
    log_message(QStringLiteral("[INFO] ") + m_logName + QStringLiteral(" ::tryAgain ")
                + QString::number(m_error ? 1 : 0));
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

void EncodeRow_Presentation::downloadReadyRead()
{
    log_row(QStringLiteral("downloadReadyRead"));
}

void EncodeRow_Presentation::error(QNetworkReply::NetworkError)
{
    log_row(QStringLiteral("network error"));
}

void EncodeRow_Presentation::metaDataChanged()
{
    log_row(QStringLiteral("metaDataChanged"));
}

void EncodeRow_Presentation::open()
{
    const QString path = QFileInfo(m_file).absoluteFilePath();
    log_row(QStringLiteral("open rep ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void EncodeRow_Presentation::openRep()
{
    const QString path = QFileInfo(m_file).absolutePath();
    log_row(QStringLiteral("open rep ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
