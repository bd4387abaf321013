#include "update/UpdateDialogController.h"

#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"

UpdateDialogController::UpdateDialogController(DownloadBinary* updater, QObject* parent)
    : QObject(parent), m_updater(updater)
{
    m_quitTimer.setSingleShot(true);
    m_quitTimer.setInterval(1500);
    connect(&m_quitTimer, &QTimer::timeout, this, &UpdateDialogController::quitRequested);
    if (!updater)
        return;
    m_currentVersion = updater->currentVersionLabel();
    m_remoteVersion = updater->remoteVersionText();
    m_remoteChannel = updater->remoteChannel();
    m_remoteReleaseDate = updater->packageDevStampText();
    m_assetName = updater->packageFileName();
    m_assetSize = updater->packageSize();
    m_hasMajor = updater->isMajorUpgradeAvailable();
    m_majorVersion = updater->majorVersionText();
    m_majorChannel = updater->majorChannel();
    m_majorReleaseDate = updater->majorDevStampText();
    m_majorAssetSize = updater->majorPackageSize();
    m_selectedSize = m_assetSize;
    m_total = m_assetSize;

    connect(updater, &DownloadBinary::downloadStarted, this, [this] {
        m_received = 0;
        m_total = m_selectedSize;
        m_keptPackage.clear();
        emit downloadProgressChanged();
        setState(Downloading);
    });
    connect(updater, &DownloadBinary::downloadProgress, this, [this](qlonglong received, qlonglong total) {
        m_received = received;
        m_total = total > 0 ? total : m_selectedSize;
        emit downloadProgressChanged();
    });
    connect(updater, &DownloadBinary::verificationFailed, this, [this] {
        m_error = tr("Échec de la vérification d'intégrité (SHA-256).");
        setState(Failed);
    });
    connect(updater, &DownloadBinary::downloadFailed, this, [this](const QString& text) {
        // A download that fails before it starts (save location refused) leaves the offer.
        if (m_state != Downloading)
            return;
        m_error = text;
        setState(Failed);
    });
    connect(updater, &DownloadBinary::installerLaunched, this, [this] {
        setState(Success);
        m_quitTimer.start();
    });
    connect(updater, &DownloadBinary::installerLaunchFailed, this, [this](const QString& text) {
        m_error = text;
        setState(Failed);
    });
    connect(updater, &DownloadBinary::packageNotVerified, this, [this](const QString& path, const QString& reason) {
        m_keptPackage = path;
        m_error = tr("Le paquet ne peut pas être vérifié (%1) : il n'a pas été ouvert.").arg(reason);
        setState(Unverified);
    });
    connect(updater, &DownloadBinary::changelogReady, this, [this](const QString& text) {
        m_changelog = text;
        emit changelogChanged();
    });
}

QString UpdateDialogController::stateText() const
{
    switch (m_state) {
    case Available: return QStringLiteral("available");
    case Downloading: return QStringLiteral("downloading");
    case Success: return QStringLiteral("success");
    case Failed: return QStringLiteral("failed");
    case Unverified: return QStringLiteral("unverified");
    }
    return QString();
}

void UpdateDialogController::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void UpdateDialogController::startChangelogFetch()
{
    if (!m_updater || m_changelogRequested)
        return;
    m_changelogRequested = true;
    m_updater->fetchChangelog(false);
}

void UpdateDialogController::selectMajorOption(bool major)
{
    if (m_updater)
        m_updater->fetchChangelog(major);
}

void UpdateDialogController::acceptUpdate(bool major)
{
    if (!m_updater || m_state == Downloading)
        return;
    bool started;
    if (major && m_updater->isMajorUpgradeAvailable()) {
        m_selectedSize = m_majorAssetSize;
        started = m_updater->installMajorAssetDetached(false);
    } else {
        m_selectedSize = m_assetSize;
        started = m_updater->installLastAssetDetached(false);
    }
    if (!started) {
        m_error = tr("Aucun fichier d'installation valide.");
        setState(Failed);
    }
}

void UpdateDialogController::cancelDownload()
{
    if (m_updater)
        m_updater->abortCurrentRequest();
    m_error.clear();
    setState(Available);
}

void UpdateDialogController::quitApplication()
{
    emit quitRequested();
}

void UpdateDialogController::decline()
{
    emit closeRequested();
}

void UpdateDialogController::showPackageFolder()
{
    if (!m_keptPackage.isEmpty())
        PackageOpener::showFolder(m_keptPackage);
}
