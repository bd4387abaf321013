#include "downloads/DownloadManager.h"

#include "app/Log.h"

#include <QSettings>

DownloadManager::DownloadManager(QWidget* parent) : QWidget(parent)
{
    log_message(QStringLiteral("[INFO] DownloadManager :: constructor :: downloads not available in this build"));
}

void DownloadManager::clear_settings()
{
    QSettings settings(QStringLiteral("downloadmanager"));
    settings.beginGroup(QStringLiteral("downloadmanager"));
    settings.remove(QString());
    settings.endGroup();
}
