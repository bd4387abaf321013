#include "update/DownloadBinary.h"

#include "app/Log.h"

#include <QTimer>

DownloadBinary::DownloadBinary(const QString& currentVersion, QWidget* parentWidget, QObject* parent)
    : QObject(parent), m_current_version(currentVersion), m_parent_widget(parentWidget)
{
}

DownloadBinary::~DownloadBinary() = default;

void DownloadBinary::checkForUpdates()
{
    log_message(QStringLiteral("[INFO] Auto Update :: check :: update service not available in this build"));
    QTimer::singleShot(0, this, [this] {
        emit updateCheckFailed(QStringLiteral("vérification des mises à jour non disponible dans cette version"));
    });
}

void DownloadBinary::checkServerUpdate(const QUrl& apps_url, bool, bool, bool, bool)
{
    log_message(QStringLiteral("[INFO] Auto Update :: zeapps :: server update check not available in this build :: ")
                + log_url(apps_url));
}
