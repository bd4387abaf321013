#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

class QWidget;

// The update checker. The update service is not reached in this build:
// every check ends with updateCheckFailed, never with an update.
class DownloadBinary : public QObject
{
    Q_OBJECT
public:
    DownloadBinary(const QString& currentVersion, QWidget* parentWidget, QObject* parent);
    ~DownloadBinary() override;

    void setQuitAfterLaunch(bool quit) { m_quit_after_launch = quit; }
    void setMajorUpgradeAllowed(bool allowed) { m_major_upgrade_allowed = allowed; }
    void setParentWidget(QWidget* widget) { m_parent_widget = widget; }

    void checkForUpdates();
    // A server's application list ("/cgi-bin/zeapp"): not reached in this
    // build; returns at once without offering anything.
    void checkServerUpdate(const QUrl& apps_url, bool, bool, bool, bool);
    QString remoteVersionLabel() const { return QString(); }
    bool isUpdateAvailable() const { return false; }

signals:
    void updateAvailable(QVersionNumber current, QVersionNumber remote, QString notes, QUrl packageUrl, QString sha256);
    void updateCheckFailed(QString error);

private:
    QString m_current_version;
    QWidget* m_parent_widget = nullptr;
    bool m_quit_after_launch = false;
    bool m_major_upgrade_allowed = false;
};
