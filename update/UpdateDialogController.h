#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class DownloadBinary;

// What the update page sees and calls: the offer taken once from the
// updater, the state of the download, and the page's actions.
class UpdateDialogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString remoteVersion READ remoteVersion CONSTANT)
    Q_PROPERTY(QString remoteChannel READ remoteChannel CONSTANT)
    Q_PROPERTY(QString remoteReleaseDate READ remoteReleaseDate CONSTANT)
    Q_PROPERTY(QString assetName READ assetName CONSTANT)
    Q_PROPERTY(qlonglong assetSize READ assetSize CONSTANT)
    Q_PROPERTY(QString changelogContent READ changelogContent NOTIFY changelogChanged)
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    Q_PROPERTY(qlonglong downloadReceived READ downloadReceived NOTIFY downloadProgressChanged)
    Q_PROPERTY(qlonglong downloadTotal READ downloadTotal NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasMajorOption READ hasMajorOption CONSTANT)
    Q_PROPERTY(QString majorVersion READ majorVersion CONSTANT)
    Q_PROPERTY(QString majorChannel READ majorChannel CONSTANT)
    Q_PROPERTY(QString majorReleaseDate READ majorReleaseDate CONSTANT)
    Q_PROPERTY(qlonglong majorAssetSize READ majorAssetSize CONSTANT)

public:
    // Unverified: the package was saved but not opened (no digest to trust).
    enum State { Available = 0, Downloading = 1, Success = 2, Failed = 3, Unverified = 4 };
    Q_ENUM(State)

    UpdateDialogController(DownloadBinary* updater, QObject* parent);

    QString currentVersion() const { return m_currentVersion; }
    QString remoteVersion() const { return m_remoteVersion; }
    QString remoteChannel() const { return m_remoteChannel; }
    QString remoteReleaseDate() const { return m_remoteReleaseDate; }
    QString assetName() const { return m_assetName; }
    qlonglong assetSize() const { return m_assetSize; }
    QString changelogContent() const { return m_changelog; }
    State state() const { return m_state; }
    QString stateText() const;
    qlonglong downloadReceived() const { return m_received; }
    qlonglong downloadTotal() const { return m_total; }
    QString errorMessage() const { return m_error; }
    bool hasMajorOption() const { return m_hasMajor; }
    QString majorVersion() const { return m_majorVersion; }
    QString majorChannel() const { return m_majorChannel; }
    QString majorReleaseDate() const { return m_majorReleaseDate; }
    qlonglong majorAssetSize() const { return m_majorAssetSize; }

    // The delay between the installer's start and the end of the program.
    void setQuitDelayForTests(int ms) { m_quitTimer.setInterval(ms); }
    int quitDelay() const { return m_quitTimer.interval(); }

    Q_INVOKABLE void startChangelogFetch();
    Q_INVOKABLE void acceptUpdate(bool major = false);
    Q_INVOKABLE void selectMajorOption(bool major);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void quitApplication();
    Q_INVOKABLE void decline();
    // The folder of a package that was kept unopened.
    Q_INVOKABLE void showPackageFolder();

signals:
    void stateChanged();
    void changelogChanged();
    void downloadProgressChanged();
    void closeRequested();
    void quitRequested();

private:
    void setState(State state);

    QPointer<DownloadBinary> m_updater;
    State m_state = Available;
    qlonglong m_selectedSize = 0;
    bool m_changelogRequested = false;
    QString m_currentVersion;
    QString m_remoteVersion;
    QString m_remoteChannel;
    QString m_remoteReleaseDate;
    QString m_assetName;
    qlonglong m_assetSize = 0;
    QString m_changelog;
    qlonglong m_received = 0;
    qlonglong m_total = 0;
    QString m_error;
    bool m_hasMajor = false;
    QString m_majorVersion;
    QString m_majorChannel;
    QString m_majorReleaseDate;
    qlonglong m_majorAssetSize = 0;
    QString m_keptPackage;
    QTimer m_quitTimer;
};
