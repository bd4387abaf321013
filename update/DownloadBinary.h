#pragma once

#include "update/UpdateAsset.h"

#include <QDateTime>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCryptographicHash;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressDialog;
class QSaveFile;

// The updater: finds a newer client on the maker's update service, reads the
// servers' application lists, downloads a package while hashing it, and hands
// it to the system only when its SHA-256 matches the digest of a release
// record that came over verified https. Its requests go through a plain
// access manager of its own, one at a time, and never ignore a TLS error.
class DownloadBinary : public QObject
{
    Q_OBJECT
public:
    // Transfer time-outs in milliseconds.
    struct Timeouts {
        int check = 15000;        // listing and indexes of the update check
        int marker = 8000;        // the major-upgrade marker probe
        int package = 600000;     // a package download
        int changelog = 15000;    // release notes
        int onlineList = 15000;   // each request of fetchOnlineList
        int serverCheck = 2000;   // the application list of the after-login check
    };

    DownloadBinary(const QString& version, const QString& product, QWidget* parentWidget, QObject* parent);
    DownloadBinary(const QString& version, QWidget* parentWidget, QObject* parent);
    ~DownloadBinary() override;

    void setMajorUpgradeAllowed(bool allowed) { majorUpgradeAllowed = allowed; }
    void setParentWidget(QWidget* widget) { parentWidget = widget; }
    void setQuitAfterLaunch(bool quit) { quitAfterLaunch = quit; }
    void setTimeouts(const Timeouts& t) { timeouts = t; }

    // The update check against the update service; the outcome comes as signals.
    void checkForUpdates();

    bool isUpdateAvailable() const;
    bool isMajorUpgradeAvailable() const;
    QString remoteVersionText() const;
    QString remoteChannel() const { return selectedChannel; }
    QString packageFileName() const;
    qint64 packageSize() const;
    QString packageDevStampText() const;
    QString majorVersionText() const;
    QString majorChannel() const { return majorResultChannel; }
    qint64 majorPackageSize() const;
    QString majorDevStampText() const;
    QString currentChannelSuffix() const;
    QString currentVersionLabel() const;
    QString remoteVersionLabel() const;
    QUrl selectedChangelog() const { return selectedChangelogUrl; }
    QUrl majorChangelog() const { return majorChangelogUrl; }

    // Downloads a package into the Downloads folder (or where the user says).
    // Only an https address is fetched; the file is opened only when its digest
    // matches expectedSha256 and that digest came from a record over verified
    // https (digestFromVerifiedRecord); otherwise it is kept unopened and
    // packageNotVerified tells why.
    void downloadPackage(const QUrl& url, const QString& fileName, const QString& expectedSha256,
                         bool quitAfterLaunch, bool showProgress, bool askSaveLocation,
                         bool digestFromVerifiedRecord = false);
    bool installLastAssetDetached(bool quitAfterLaunch);
    bool installMajorAssetDetached(bool quitAfterLaunch);
    // Silences and drops the request in flight and any partial package.
    void abortCurrentRequest();

    // Blocking calls, on the calling thread (any thread: they use a manager and
    // a local event loop of that thread).
    std::optional<QList<QUrl>> fetchAppsList(const QString& address, QList<UpdateAsset>* assets,
                                             bool filterPlatform, bool addToken, bool fallbackToStable,
                                             int timeoutMs);
    std::optional<QList<QUrl>> fetchAppsList(const QUrl& url, QList<UpdateAsset>* assets, bool filterPlatform,
                                             bool addToken, bool fallbackToStable, int timeoutMs);
    std::optional<QList<UpdateAsset>> fetchOnlineList();
    // The after-login check against a server's application list (GUI thread).
    void checkServerUpdate(const QUrl& url, bool interactive, bool filterPlatform, bool addToken,
                           bool fallbackToStable);

    // Release notes of the offered release (or of the major upgrade); answers
    // with changelogReady. Only the latest fetch is answered.
    void fetchChangelog(bool major);

    // "token=" followed by eight hexadecimal digits and "…": logs never show a whole token.
    static QString maskToken(const QString& text);

signals:
    void updateCheckStarted(QUrl url);
    void updateAvailable(QVersionNumber current, QVersionNumber remote, QString notes, QUrl packageUrl,
                         QString sha256);
    void noUpdateAvailable(QVersionNumber current);
    void updateCheckFailed(QString error);
    void downloadStarted(QUrl url, QString targetPath);
    void downloadProgress(qlonglong received, qlonglong total);
    void downloadFinished(QString path);
    void downloadFailed(QString error);
    void changelogReady(QString markdown);
    void verificationFailed(QString expected, QString actual);
    void installerLaunched(QString path);
    void installerLaunchFailed(QString error);
    // The package was saved but is not opened: no digest to check it against,
    // or the digest did not come over verified https. reason is French.
    void packageNotVerified(QString path, QString reason);

private slots:
    void onTrackListFinished(QNetworkReply* r);
    void onMetaJsonFinished(QNetworkReply* r);
    void onUpgradeMarkerFinished(QNetworkReply* r, QString ownTrack);
    void onDownloadReadyRead();
    void onDownloadFinished();
    void handleSslErrors(const QList<QSslError>& errors);

private:
    struct AppsListQuery {
        QString appId;
        QString appVersion;
        QUrl serverUrl;
        QNetworkAccessManager* manager = nullptr;
        int timeoutMs = 0;
        bool filterPlatform = false;
    };

    // GET of one step of the check; the reply becomes currentReply and reaches step once.
    void getStep(const QUrl& url, int timeoutMs, bool watchErrors,
                           std::function<void(QNetworkReply*)> step, bool alwaysNetwork = false);
    QUrl trackUrl(const QString& rest) const;
    void resetCheckState();
    void requestMetaJson(const QUrl& url);
    bool tryNextChannel();
    void buildChannelList();
    void finishStep(bool found);
    void probeUpgradeMarker();
    void emitCheckResult();
    void watchReplyErrors(QNetworkReply* reply);
    void releaseStepReply(QNetworkReply* r);
    QNetworkRequest serviceRequest(const QUrl& url, int timeoutMs) const;

    void showProgressDialog(const QString& title, const QString& fileName);
    void closeProgressDialog();
    void updateProgressDialog(qint64 received, qint64 total);

    QString productName() const;
    QString stageToken(const AppsListQuery& query, const QString& stage) const;
    bool postAppsList(const AppsListQuery& query, const QString& stage, QList<UpdateAsset>* assets,
                      QStringList* links, QList<QUrl>* urls, QString* token);
    QByteArray blockingGet(QNetworkAccessManager* manager, const QUrl& url, QString* errorText);
    // The manager of the calling thread: the updater's own on its thread, else a new one.
    std::unique_ptr<QNetworkAccessManager> managerForThisThread(QNetworkAccessManager** use);

    QString currentVersionText;
    QVersionNumber currentVersion;
    qint64 currentDevStamp = -1;
    QDateTime currentReleaseTime;
    QString product;
    QPointer<QWidget> parentWidget;
    QNetworkAccessManager* network = nullptr;
    QPointer<QNetworkReply> currentReply;
    std::unique_ptr<QSaveFile> saveFile;
    std::unique_ptr<QCryptographicHash> packageHash;
    QUrl trackBaseUrl;
    QUrl packageUrl;
    QString expectedSha256;
    bool expectedFromVerifiedRecord = false;
    bool packageCancelRequested = false;  // the progress dialog's "Annuler"
    QString targetPath;
    std::optional<UpdateAsset> selectedAsset;
    QVersionNumber selectedVersion;
    QString selectedChannel;
    QUrl selectedChangelogUrl;
    QString currentTrack;
    QStringList channels;
    int channelIndex = 0;
    bool preRelease = false;
    bool devBuild = false;
    QStringList tracks;
    int phase = 0;
    bool ownTrackFound = false;
    bool majorFound = false;
    std::optional<UpdateAsset> ownTrackAsset;
    QVersionNumber ownTrackVersion;
    QString ownTrackChannel;
    QUrl ownTrackChangelogUrl;
    std::optional<UpdateAsset> majorAsset;
    QVersionNumber majorVersion;
    QString majorResultChannel;
    QUrl majorChangelogUrl;
    QPointer<QProgressDialog> progressDialog;
    qint64 rateBytes = 0;
    qint64 rateTimeMs = 0;
    bool quitAfterLaunch = true;
    bool majorUpgradeAllowed = false;
    Timeouts timeouts;
    quint64 changelogSerial = 0;
};

// Texts of the progress dialog and the download question.
QString formatByteSize(qint64 bytes);
QString formatDuration(qint64 seconds);
// Digests compared without blanks, colons or letter case.
bool sameHexDigest(const QString& a, const QString& b);
