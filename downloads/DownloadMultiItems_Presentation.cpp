#include "downloads/DownloadMultiItems_Presentation.h"

#include "app/Log.h"

DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files_,
                                                                 const QString& directory_)
    : Presentation_Interface(nullptr), files(files_), directory(directory_)
{
    log_message(QStringLiteral("[WARN] DownloadMultiItems_Presentation :: resume :: downloads not available in this "
                               "build :: ")
                + QString::number(files.size()) + QStringLiteral(" files :: ") + directory);
}

void DownloadMultiItems_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
}

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

void DownloadMultiItems_Presentation::finished()
{
    setFinished();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::start_downloading_item()
{
    log_message_utf8("[WARN] DownloadMultiItems_Presentation :: start :: downloads not available in this build");
}
