#include "downloads/DownloadMultiItems_Presentation.h"

#include "app/Log.h"

DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files_,
                                                                 const QString& directory_)
    : files(files_), directory(directory_)
{
    log_message(QStringLiteral("[WARN] DownloadMultiItems_Presentation :: resume :: downloads not available in this "
                               "build :: ")
                + QString::number(files.size()) + QStringLiteral(" files :: ") + directory);
}
