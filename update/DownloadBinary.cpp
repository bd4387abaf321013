/*
 * Finds a newer release on a server, downloads its package and opens it once its SHA-256 digest
 * has been checked. The asynchronous check goes from track list to channel index to upgrade
 * marker, and perhaps through a second track, with finishStep and emitCheckResult closing it. A
 * blocking route posts to a list server instead and ends in checkServerUpdate. Check steps and
 * package downloads share one reply slot, currentReply, so starting one drops the other without a
 * signal. Outcomes are reported by signals, some of them emitted before the starting call returns.
 */
#include "update/DownloadBinary.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Secrets.h"
#include "net/MakerAuthority.h"
#include "update/PackageOpener.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

namespace {

// These names serve twice: as folder names in the index addresses and, for STABLE and TESTING, as
// the stage sent to the list server. Changing one changes both requests.
const QString kStable = QStringLiteral("STABLE");
const QString kTesting = QStringLiteral("TESTING");
const QString kDev = QStringLiteral("DEV");

// Used both to refuse a package address and to decide whether a digest came over an encrypted
// connection.
bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// ------------------------------------------------------------ construction

DownloadBinary::DownloadBinary(const QString& version, const QString& product, QWidget* parentWidget,
                               QObject* parent)
    : QObject(parent),
      currentVersionText(version),
      currentVersion(parseVersionPrefix(version)),
      currentDevStamp(parseDevStamp(version)),
      currentReleaseTime(builtInReleaseTime()),
      product(product),
      parentWidget(parentWidget),
      network(new QNetworkAccessManager(this))
{
}

// With an empty product, productName() falls back to the application's display name.
DownloadBinary::DownloadBinary(const QString& version, QWidget* parentWidget, QObject* parent)
    : DownloadBinary(version, QString(), parentWidget, parent)
{
}

// The reply belongs to the network manager and is still there while this body runs, so it is cut
// off first and can no longer call into an object being destroyed.
DownloadBinary::~DownloadBinary()
{
    if (currentReply)
        disconnect(currentReply, nullptr, this, nullptr);
    // The dialog may belong to the parent widget and be gone already; the guarded pointer is then
    // null and the delete does nothing.
    delete progressDialog.data();
}

// Common settings for the check, package, list and changelog requests. The redirect policy refuses
// a step from https down to http. The time-out limits the time without any data moving, not the
// total duration, so a slow but steady download is not cut; when it expires, Qt ends the reply as
// a cancelled operation.
QNetworkRequest DownloadBinary::serviceRequest(const QUrl& url, int timeoutMs) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("AutoUpdate/%1").arg(currentVersionText));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    return request;
}

// Spaces are dropped because the name becomes part of a folder address and of the application id:
// "My App" gives "MyApp".
QString DownloadBinary::productName() const
{
    QString name = product.isEmpty() ? Http_singleton::instance()->get_display_name() : product;
    name.remove(QLatin1Char(' '));
    return name;
}

// ------------------------------------------------------------ state queries

bool DownloadBinary::isUpdateAvailable() const
{
    return selectedAsset && selectedAsset->url.isValid();
}

bool DownloadBinary::isMajorUpgradeAvailable() const
{
    // True only when the own track has an update as well. If it has none, emitCheckResult makes
    // the major release the main offer, so it is not announced here as a second choice.
    return ownTrackFound && majorFound && majorAsset && majorAsset->url.isValid();
}

QString DownloadBinary::remoteVersionText() const
{
    return selectedVersion.segmentCount() > 0 ? selectedVersion.toString() : QString();
}

QString DownloadBinary::packageFileName() const
{
    if (!selectedAsset)
        return QString();
    // An index entry may have no name; the last segment of its address, percent-decoded, then
    // stands in for it.
    return selectedAsset->name.isEmpty() ? selectedAsset->url.fileName(QUrl::FullyDecoded) : selectedAsset->name;
}

qint64 DownloadBinary::packageSize() const
{
    return selectedAsset ? selectedAsset->size : 0;
}

QString DownloadBinary::packageDevStampText() const
{
    // A stamp of zero or less means the package carries none, and the text is empty.
    return selectedAsset && selectedAsset->devStamp > 0 ? formatDevStamp(selectedAsset->devStamp) : QString();
}

QString DownloadBinary::majorVersionText() const
{
    return majorVersion.segmentCount() > 0 ? majorVersion.toString() : QString();
}

qint64 DownloadBinary::majorPackageSize() const
{
    return majorAsset ? majorAsset->size : 0;
}

QString DownloadBinary::majorDevStampText() const
{
    return majorAsset && majorAsset->devStamp > 0 ? formatDevStamp(majorAsset->devStamp) : QString();
}

QString DownloadBinary::currentChannelSuffix() const
{
    // The leading :: is needed: the member of the same name hides the free function, and without
    // it the call would not compile.
    return ::currentChannelSuffix(currentVersionText, currentDevStamp);
}

QString DownloadBinary::currentVersionLabel() const
{
    return ::currentVersionLabel(currentVersion, currentVersionText, currentDevStamp);
}

QString DownloadBinary::remoteVersionLabel() const
{
    // Without an asset, -1 is passed as the stamp, which fails the "greater than zero" test used
    // for stamps here.
    return ::remoteVersionLabel(selectedVersion, selectedChannel, selectedAsset ? selectedAsset->devStamp : -1);
}

// ------------------------------------------------------------ the update check

QUrl DownloadBinary::trackUrl(const QString& rest) const
{
    // The path is read and written back decoded, so characters already escaped in the base address
    // are not escaped twice. With a base path of /apps/x and a rest of upgrade.json the result is
    // /apps/x/upgrade.json.
    QUrl url = trackBaseUrl;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + rest, QUrl::DecodedMode);
    return url;
}

// Starts one GET of the check and passes its reply to step exactly once. The step owns the reply
// from then on and has to call releaseStepReply. When the reply is already finished, step runs
// before this function returns, so callers set their state first.
void DownloadBinary::getStep(const QUrl& url, int timeoutMs, bool watchErrors,
                                       std::function<void(QNetworkReply*)> step, bool alwaysNetwork)
{
    QNetworkRequest request = serviceRequest(url, timeoutMs);
    // Bypasses any cached copy; the upgrade marker asks for this so that an old answer cannot
    // decide.
    if (alwaysNetwork)
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* r = network->get(request);
    currentReply = r;
    // The flag sits on the reply because the connection stores its own copy of the lambda; a flag
    // captured by value would not be shared between that copy and the direct call below.
    r->setProperty("handled", false);
    if (watchErrors)
        watchReplyErrors(r);
    // A reply is handled once, whether it finished before or after this connection.
    auto handle = [r, step] {
        if (r->property("handled").toBool())
            return;
        r->setProperty("handled", true);
        step(r);
    };
    connect(r, &QNetworkReply::finished, this, handle);
    if (r->isFinished())
        handle();
}

void DownloadBinary::releaseStepReply(QNetworkReply* r)
{
    // Deleted later, since this runs inside the reply's own finished signal. The slot is cleared
    // only if it still holds this reply, so that a newer request is not forgotten.
    r->deleteLater();
    if (currentReply == r)
        currentReply.clear();
}

void DownloadBinary::watchReplyErrors(QNetworkReply* reply)
{
    // handleSslErrors does not tell Qt to ignore the errors; it aborts the request and reports the
    // first of them.
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
    // Nothing is done here because Qt follows an error with finished, and the finished handlers
    // read the error from the reply.
    connect(reply, &QNetworkReply::errorOccurred, this, [](QNetworkReply::NetworkError) {});
}

// Clears what an earlier check left about tracks, channels and the two stored results. Phase 0
// means that the indexes being read belong to the build's own track, phase 1 that they belong to
// the major upgrade's track; finishStep files its result by this number.
void DownloadBinary::resetCheckState()
{
    currentTrack.clear();
    channels.clear();
    selectedChannel.clear();
    tracks.clear();
    channelIndex = 0;
    phase = 0;
    preRelease = false;
    devBuild = false;
    ownTrackFound = false;
    majorFound = false;
    ownTrackAsset.reset();
    ownTrackVersion = QVersionNumber();
    ownTrackChannel.clear();
    ownTrackChangelogUrl = QUrl();
    majorAsset.reset();
    majorVersion = QVersionNumber();
    majorResultChannel.clear();
    majorChangelogUrl = QUrl();
}

void DownloadBinary::checkForUpdates()
{
    // The track folder is the configured address followed by prefix, underscore, product name and
    // slash, so a product "My App" is looked up in a folder ending in _MyApp/. fetchOnlineList
    // builds the same address and has to stay in step with it.
    const QString slug = productName();
    trackBaseUrl = QUrl::fromUserInput(Http_singleton::instance()->get_apps_url());
    QString path = trackBaseUrl.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    trackBaseUrl.setPath(path + productPrefix(slug) + QLatin1Char('_') + slug + QLatin1Char('/'), QUrl::DecodedMode);
    resetCheckState();
    // The reply of an earlier check has to be cut off before the new one starts, or it would write
    // into the state just reset. A package download in progress is dropped here too.
    abortCurrentRequest();
    emit updateCheckStarted(trackBaseUrl);
    getStep(trackBaseUrl, timeouts.check, true, [this](QNetworkReply* r) { onTrackListFinished(r); });
}

void DownloadBinary::onTrackListFinished(QNetworkReply* r)
{
    // Error, text and body are taken before the reply is released. A failed listing ends the check
    // at once, since without tracks there is no index address to build.
    const bool failed = r->error() != QNetworkReply::NoError;
    const QString error = r->errorString();
    const QByteArray body = failed ? QByteArray() : r->readAll();
    releaseStepReply(r);
    if (failed) {
        emit updateCheckFailed(error);
        return;
    }
    const QStringList list = sortedTracks(parseTrackListing(body));
    // The track is chosen from the sorted list with the running version's own track as the guide;
    // the whole list is kept because the upgrade marker is later checked against it.
    currentTrack = chooseTrack(list, trackOf(currentVersion));
    tracks = list;
    const QString appVersion = Http_singleton::instance()->get_version();
    // Either source can mark the build: its dev stamp, or the application's version text. These
    // two markers are matched with their exact letter case, while "-dev." below is matched in any
    // case.
    preRelease = currentDevStamp > 0 || appVersion.contains(QLatin1String(".DEV"))
        || appVersion.contains(QLatin1String(".patch"));
    devBuild = currentVersionText.contains(QLatin1String("-dev."), Qt::CaseInsensitive)
        || appVersion.contains(QLatin1String("-dev."), Qt::CaseInsensitive);
    buildChannelList();
    // The channel list starts with STABLE, so first() has an element and channelIndex 0 agrees
    // with the channel asked for.
    selectedChannel = channels.first();
    requestMetaJson(trackUrl(currentTrack + QLatin1Char('/') + selectedChannel + QStringLiteral("/index.json")));
}

void DownloadBinary::buildChannelList()
{
    // The order of the list is the order of the requests, and the first channel with something
    // newer ends the search. A released build asks STABLE alone, a stamped one STABLE then
    // TESTING, and a stamped "-dev." build STABLE, TESTING, DEV. Called again for the major track,
    // which starts over at the first channel.
    channels = QStringList{kStable};
    if (preRelease)
        channels.append(kTesting);
    if (devBuild)
        channels.append(kDev);
    channelIndex = 0;
}

void DownloadBinary::requestMetaJson(const QUrl& url)
{
    // One index is read at a time, so whatever still occupies the reply slot is dropped first.
    abortCurrentRequest();
    emit updateCheckStarted(url);
    getStep(url, timeouts.check, true, [this](QNetworkReply* r) { onMetaJsonFinished(r); });
}

bool DownloadBinary::tryNextChannel()
{
    // Moves to the next channel of the same track and requests its index. False means that the
    // list is used up and nothing was requested, so the caller has to conclude the step itself.
    channelIndex += 1;
    if (channelIndex >= channels.size())
        return false;
    selectedChannel = channels.at(channelIndex);
    requestMetaJson(trackUrl(currentTrack + QLatin1Char('/') + selectedChannel + QStringLiteral("/index.json")));
    return true;
}

void DownloadBinary::onMetaJsonFinished(QNetworkReply* r)
{
    const bool failed = r->error() != QNetworkReply::NoError;
    const QString error = r->errorString();
    // Judged by the address that finally answered, after redirects. The result is stamped on the
    // assets below and later decides whether a matching digest is enough to open the package.
    const bool verified = isHttps(r->url());
    const QByteArray body = failed ? QByteArray() : r->readAll();
    releaseStepReply(r);

    // A channel that cannot be used is not the end while another one is left. After the last one,
    // a failure on the major track is kept quiet, because the own track's result still stands; on
    // the own track the check ends with the error text and the upgrade marker is not probed.
    auto failure = [this](const QString& text, bool emptyIndex) {
        if (tryNextChannel())
            return;
        if (phase == 1) {
            finishStep(false);
            return;
        }
        if (emptyIndex)
            selectedAsset.reset();
        emit updateCheckFailed(text);
    };
    if (failed) {
        failure(error, false);
        return;
    }
    selectedChangelogUrl = parseChangelogUrl(body);
    QList<UpdateAsset> assets = parseIndex(body);
    for (UpdateAsset& a : assets)
        a.fromVerifiedSource = verified;
    if (assets.isEmpty()) {
        failure(tr("JSON vide ou invalide (aucun asset)."), true);
        return;
    }
    const UpdateAsset newest = assets.at(newestAssetIndex(assets));
    const UpdateAsset package = pickAsset(assets);
    if (!package.url.isValid()) {
        failure(tr("Aucun binaire compatible pour cette plateforme."), false);
        return;
    }
    selectedAsset = package;
    selectedVersion = newest.version;

    bool newer;
    // With a dev stamp and version 2.4.0, a STABLE 2.4.0 counts as newer. Without a stamp, as when
    // only ".patch" marks the build, the equal version does not, and STABLE has to be above 2.4.0.
    if (preRelease && selectedChannel == kStable) {
        // A pre-release build is offered the stable release of its own version.
        newer = newest.version > currentVersion || (newest.version == currentVersion && currentDevStamp > 0);
    } else {
        // Outside that case both sides become a key made of release time and version, with the dev
        // stamp taken into account for the running build. checkServerUpdate compares in the same
        // way.
        const ReleaseKey own{releaseSeconds(currentReleaseTime, currentDevStamp), currentVersion};
        newer = releaseKeyOf(newest) > own;
    }
    // The search stops here, so a newer STABLE release wins without TESTING or DEV being asked.
    if (newer) {
        finishStep(true);
        return;
    }
    if (!tryNextChannel())
        finishStep(false);
}

void DownloadBinary::finishStep(bool found)
{
    // The first pass stores its result under the ownTrack names before the marker is probed,
    // because a second pass writes its own findings into the same selected fields. The second pass
    // stores its result as the major one and ends the check.
    if (phase == 0) {
        ownTrackFound = found;
        if (found) {
            ownTrackAsset = selectedAsset;
            ownTrackVersion = selectedVersion;
            ownTrackChannel = selectedChannel;
            ownTrackChangelogUrl = selectedChangelogUrl;
        }
        probeUpgradeMarker();
        return;
    }
    majorFound = found;
    if (found) {
        majorAsset = selectedAsset;
        majorVersion = selectedVersion;
        majorResultChannel = selectedChannel;
        majorChangelogUrl = selectedChangelogUrl;
    }
    emitCheckResult();
}

void DownloadBinary::probeUpgradeMarker()
{
    // A major upgrade needs permission, a base address and a track list. If one is missing, the
    // check ends with the own track's result.
    if (!majorUpgradeAllowed || trackBaseUrl.isEmpty() || tracks.isEmpty()) {
        emitCheckResult();
        return;
    }
    const QUrl url = trackUrl(currentTrack + QStringLiteral("/upgrade.json"));
    log_message(QStringLiteral("[INFO] Auto Update :: sonde marqueur :: GET %1").arg(url.toString()));
    // Copied into the callback so that the answer is judged against the track it was asked for,
    // whatever currentTrack holds by then.
    const QString ownTrack = currentTrack;
    // No TLS watch here: a refused certificate just ends as a failed probe.
    getStep(url, timeouts.marker, false, [this, ownTrack](QNetworkReply* r) { onUpgradeMarkerFinished(r, ownTrack); },
            true);
}

void DownloadBinary::onUpgradeMarkerFinished(QNetworkReply* r, QString ownTrack)
{
    // The target stays empty on a network error and when the marker yields no track. Both cases
    // end the check normally with what the own track gave, since a marker is optional.
    QString target;
    if (r->error() == QNetworkReply::NoError)
        target = parseUpgradeMarker(r->readAll(), tracks, ownTrack);
    releaseStepReply(r);
    if (target.isEmpty()) {
        emitCheckResult();
        return;
    }
    log_message(QStringLiteral("[INFO] Auto Update :: montée majeure autorisée :: %1 -> %2").arg(ownTrack, target));
    // Set before the request, because the failure paths look at the phase to tell a quiet end from
    // a reported one.
    phase = 1;
    currentTrack = target;
    buildChannelList();
    selectedChannel = channels.first();
    requestMetaJson(trackUrl(target + QLatin1Char('/') + selectedChannel + QStringLiteral("/index.json")));
}

void DownloadBinary::emitCheckResult()
{
    // The own track's update comes first and is copied back, since a second pass may have
    // overwritten the selected fields. The major result keeps its own fields, so it can still be
    // installed through installMajorAssetDetached. Without an own update, the major release
    // becomes the selected one.
    if (ownTrackFound) {
        selectedAsset = ownTrackAsset;
        selectedVersion = ownTrackVersion;
        selectedChannel = ownTrackChannel;
        selectedChangelogUrl = ownTrackChangelogUrl;
    } else if (majorFound) {
        selectedAsset = majorAsset;
        selectedVersion = majorVersion;
        selectedChannel = majorResultChannel;
        selectedChangelogUrl = majorChangelogUrl;
    }
    if ((!ownTrackFound && !majorFound) || !selectedAsset) {
        emit noUpdateAvailable(currentVersion);
        return;
    }
    emit updateAvailable(currentVersion, selectedVersion, QString(), selectedAsset->url, selectedAsset->sha256);
}

// ------------------------------------------------------------ package download

void DownloadBinary::abortCurrentRequest()
{
    // The slot is cleared and the signals are cut before abort(), because abort() emits finished
    // at once and the handlers would otherwise treat this as a failed request.
    if (QNetworkReply* r = currentReply.data()) {
        currentReply.clear();
        disconnect(r, nullptr, this, nullptr);
        r->abort();
        r->deleteLater();
    }
    // Cancelling throws away the temporary file; a file already present under the target name is
    // left as it was.
    if (saveFile) {
        saveFile->cancelWriting();
        saveFile.reset();
    }
    packageHash.reset();
    closeProgressDialog();
}

// True means that the download was handed over, not that it succeeded: refusal, cancel and failure
// arrive as signals. The user is asked where to save, and no progress dialog is shown.
bool DownloadBinary::installLastAssetDetached(bool quit)
{
    if (!isUpdateAvailable()) {
        log_message_utf8("[INFO] Auto Update :: installLastAssetDetached :: aucun asset valide");
        return false;
    }
    downloadPackage(selectedAsset->url, QString(), selectedAsset->sha256, quit, false, true,
                    selectedAsset->fromVerifiedSource);
    return true;
}

// Works like installLastAssetDetached on the major release and leaves the selected asset
// unchanged.
bool DownloadBinary::installMajorAssetDetached(bool quit)
{
    if (!majorAsset || !majorAsset->url.isValid()) {
        log_message_utf8("[INFO] Auto Update :: installMajorAssetDetached :: aucun asset majeur valide");
        return false;
    }
    downloadPackage(majorAsset->url, QString(), majorAsset->sha256, quit, false, true, majorAsset->fromVerifiedSource);
    return true;
}

// Starts a package download, or emits downloadFailed before returning when the address is refused,
// the save dialog is cancelled or the file cannot be opened. Callers therefore connect their
// handlers first. The expected digest may be empty, in which case the package is saved but not
// opened; digestFromVerifiedRecord says whether the digest itself arrived over https.
void DownloadBinary::downloadPackage(const QUrl& url, const QString& fileName, const QString& expected, bool quit,
                                     bool showProgress, bool askSaveLocation, bool digestFromVerifiedRecord)
{
    abortCurrentRequest();
    // These facts are stored for onDownloadFinished, which runs long after the arguments are gone.
    // The cancel flag is lowered here so that an earlier cancel does not colour this download's
    // error text.
    packageUrl = url;
    expectedSha256 = expected.trimmed();
    expectedFromVerifiedRecord = digestFromVerifiedRecord;
    quitAfterLaunch = quit;
    packageCancelRequested = false;

    // A package travels only over https (redirects never lower that).
    if (!url.isValid() || !isHttps(url) || url.host().isEmpty()) {
        targetPath.clear();
        log_message(QStringLiteral("[WARN] Auto Update :: download :: adresse refusée (https seulement) :: ")
                    + log_url(url));
        emit downloadFailed(tr("Adresse du paquet refusée : seul un téléchargement https est accepté."));
        return;
    }

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(downloads);
    // The name comes from the caller, else from the last segment of the address, else it is
    // update.bin, so the target is not just the folder.
    QString proposed = fileName;
    if (proposed.isEmpty())
        proposed = url.fileName(QUrl::FullyDecoded);
    if (proposed.isEmpty())
        proposed = QStringLiteral("update.bin");

    if (askSaveLocation) {
        // The filter follows the proposed name: setup.exe offers *.exe.
        const QString answer = Prompt::save_file(parentWidget, tr("Enregistrer la mise à jour"),
                                                 QDir(downloads).filePath(proposed),
                                                 tr("Fichier (%1)").arg(QStringLiteral("*.") + QFileInfo(proposed).suffix()));
        if (answer.isEmpty()) {
            targetPath.clear();
            emit downloadFailed(tr("Opération annulée par l’utilisateur."));
            return;
        }
        targetPath = answer;
    } else {
        targetPath = QDir(downloads).filePath(proposed);
    }

    // Data goes to a temporary file that takes the target name at the commit, so an interrupted or
    // rejected download does not replace an existing file.
    saveFile = std::make_unique<QSaveFile>(targetPath);
    if (!saveFile->open(QIODevice::WriteOnly)) {
        saveFile.reset();
        emit downloadFailed(tr("Impossible d’ouvrir le fichier destination."));
        return;
    }
    // Fed with the chunks as they arrive, so the finished file need not be read again to check it.
    packageHash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);

    QNetworkReply* reply = network->get(serviceRequest(url, timeouts.package));
    currentReply = reply;
    watchReplyErrors(reply);
    log_message(QStringLiteral("[INFO] Auto Update :: download :: GET %1 -> %2").arg(log_url(url), targetPath));

    if (showProgress) {
        const QString label = fileName.isEmpty() ? packageUrl.fileName(QUrl::FullyDecoded) : fileName;
        showProgressDialog(tr("Téléchargement de la mise à jour"), label);
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 received, qint64 total) { updateProgressDialog(received, total); });
        // Connected before onDownloadFinished further down, and slots run in the order of
        // connection: the dialog is gone before a result signal can open another window.
        connect(reply, &QNetworkReply::finished, this, &DownloadBinary::closeProgressDialog);
        connect(reply, &QNetworkReply::errorOccurred, this, &DownloadBinary::closeProgressDialog);
    }

    emit downloadStarted(url, targetPath);

    connect(reply, &QNetworkReply::readyRead, this, &DownloadBinary::onDownloadReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
    connect(reply, &QNetworkReply::finished, this, &DownloadBinary::onDownloadFinished);
}

void DownloadBinary::onDownloadReadyRead()
{
    if (!currentReply || !saveFile)
        return;
    // One read feeds both the hash and the file, so both see the same bytes in the same order.
    // onDownloadFinished calls this once more for the remainder.
    const QByteArray chunk = currentReply->readAll();
    if (packageHash)
        packageHash->addData(chunk);
    saveFile->write(chunk);  // a short write shows at the commit
}

void DownloadBinary::onDownloadFinished()
{
    // Empty when the download was dropped in the meantime; there is then nothing to conclude.
    QNetworkReply* reply = currentReply.data();
    if (!reply)
        return;
    // Releases the reply on every way out. The slot is cleared only if it still holds this reply,
    // because a listener of the signals below may have started a new download.
    auto release = qScopeGuard([this, reply] {
        reply->deleteLater();
        if (currentReply == reply)
            currentReply.clear();
    });
    auto discard = [this] {
        if (saveFile) {
            saveFile->cancelWriting();
            saveFile.reset();
        }
        packageHash.reset();
    };

    if (reply->error() == QNetworkReply::OperationCanceledError) {
        discard();
        // Qt ends a transfer time-out as an abort too: only the user's own cancel reads as one.
        emit downloadFailed(packageCancelRequested ? tr("Téléchargement annulé.")
                                                   : tr("Délai dépassé : le serveur n'envoie plus le paquet."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        discard();
        emit downloadFailed(reply->errorString());
        return;
    }

    // Bytes may still be waiting in the reply. They have to be hashed and written before the
    // digest is taken, or a complete package would seem damaged.
    onDownloadReadyRead();
    // The signals below may start another download: keep this one's facts.
    const QString path = targetPath;
    const QString expected = expectedSha256;
    const bool trusted = expectedFromVerifiedRecord;
    const bool quit = quitAfterLaunch;
    const QString actual = packageHash ? QString::fromLatin1(packageHash->result().toHex()) : QString();
    packageHash.reset();

    // Checked before the commit: a package that fails its digest never lands in Downloads.
    if (!expected.isEmpty() && !sameHexDigest(expected, actual)) {
        if (saveFile) {
            saveFile->cancelWriting();
            saveFile.reset();
        }
        log_message(QStringLiteral("[WARN] Auto Update :: download :: SHA-256 différent, paquet supprimé :: attendu %1 :: reçu %2")
                        .arg(expected, actual));
        emit verificationFailed(expected, actual);
        return;
    }
    if (saveFile) {
        saveFile->flush();
        // The commit gives the file its final name and also fails if an earlier write did, which
        // is where a full disk shows up.
        if (!saveFile->commit()) {
            saveFile.reset();
            emit downloadFailed(tr("Échec de l’enregistrement du fichier."));
            return;
        }
    }
    // Tells that the file is saved, not that it was verified or opened. For a package without a
    // usable digest, packageNotVerified follows in the same call, so listeners hear both, in this
    // order.
    emit downloadFinished(path);

    // A matching digest is not enough by itself: it also has to come from a record received over
    // https. Otherwise the file stays where it was saved and is not opened.
    if (expected.isEmpty() || !trusted) {
        const QString reason = expected.isEmpty()
            ? tr("aucune empreinte SHA-256 n'est publiée pour ce paquet")
            : tr("son empreinte SHA-256 n'a pas été reçue par une connexion https vérifiée");
        log_message(QStringLiteral("[WARN] Auto Update :: download :: paquet non vérifiable, non ouvert :: ") + path);
        emit packageNotVerified(path, reason);
        return;
    }
    if (PackageOpener::open(path)) {
        log_message(QStringLiteral("[INFO] Auto Update :: download :: installeur lancé :: ") + path);
        emit installerLaunched(path);
        // The short delay lets the current handlers return before the application ends. The timer
        // is tied to the application, so it still fires if this object is deleted first.
        if (quit)
            QTimer::singleShot(100, QCoreApplication::instance(), &QCoreApplication::quit);
    } else {
        emit installerLaunchFailed(tr("Impossible d’ouvrir le fichier téléchargé."));
    }
}

void DownloadBinary::handleSslErrors(const QList<QSslError>& errors)
{
    if (errors.isEmpty())
        return;
    // Only the first error is reported; it stands for the whole refused connection.
    const QString text = tr("Erreur SSL: %1").arg(errors.first().errorString());
    // Read before the abort, which resets saveFile: an open file is what tells a package download
    // from a step of the check.
    const bool downloading = saveFile != nullptr;
    abortCurrentRequest();  // the reply, any partial package and the progress dialog
    log_message(QStringLiteral("[WARN] Auto Update :: ") + text);
    // A download reports its own failure. In phase 1 the step just ends without a find, so the own
    // track's result is still delivered; in phase 0 the check fails.
    if (downloading)
        emit downloadFailed(text);
    else if (phase == 1)
        finishStep(false);
    else
        emit updateCheckFailed(text);
}

void DownloadBinary::showProgressDialog(const QString& title, const QString& fileName)
{
    if (progressDialog)
        return;
    progressDialog = new QProgressDialog(parentWidget);
    progressDialog->setWindowTitle(title.isEmpty() ? tr("Téléchargement en cours…") : title);
    progressDialog->setLabelText(tr("Téléchargement du paquet\nFichier : %1")
                                     .arg(fileName.isEmpty() ? tr("(inconnu)") : fileName));
    // Shows the dialog without Qt's usual waiting time. Closing and resetting at 100 percent are
    // turned off because the end of the reply closes it, not the value reached.
    progressDialog->setMinimumDuration(0);
    progressDialog->setAutoClose(false);
    progressDialog->setAutoReset(false);
    progressDialog->setRange(0, 100);
    progressDialog->setValue(0);
    progressDialog->setCancelButtonText(tr("Annuler"));
    progressDialog->setWindowModality(Qt::WindowModal);
    if (currentReply) {
        connect(progressDialog, &QProgressDialog::canceled, this, [this] {
            if (currentReply) {
                // Raised before abort(), which runs onDownloadFinished at once: the flag is what
                // separates the user's cancel from a time-out there.
                packageCancelRequested = true;
                currentReply->abort();
            }
        });
    }
    // Starting point of the first rate measurement.
    rateBytes = 0;
    rateTimeMs = nowMs();
    progressDialog->show();
}

void DownloadBinary::closeProgressDialog()
{
    if (!progressDialog)
        return;
    // The pointer is cleared before the dialog is hidden, so a second call returns early; a failed
    // download calls this for the error and again for finished. Deletion is deferred because the
    // call may come from the dialog's own cancel signal.
    QProgressDialog* dialog = progressDialog.data();
    progressDialog.clear();
    dialog->hide();
    dialog->deleteLater();
}

void DownloadBinary::updateProgressDialog(qint64 received, qint64 total)
{
    if (!progressDialog)
        return;
    // With a known size the bar shows a percentage: 50 of 200 bytes gives 25. A size of zero or
    // less means unknown, and the range 0 to 0 turns the bar into a busy indicator.
    if (total > 0) {
        progressDialog->setRange(0, 100);
        progressDialog->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
    } else {
        progressDialog->setRange(0, 0);
    }
    const qint64 now = nowMs();
    // The text changes at most four times a second, which keeps it readable and gives the rate a
    // window long enough to mean something.
    if (now - rateTimeMs < 250)
        return;
    // The rate covers the time since the last text change, not the whole download: 512000 bytes in
    // 500 ms give 1024000 bytes a second, shown as 1000 Ko/s.
    const double rate = double(qMax<qint64>(received - rateBytes, 0)) * 1000.0 / double(now - rateTimeMs);
    const QString rateText = rate > 0 ? QStringLiteral("%1/s").arg(formatByteSize(qint64(rate))) : QStringLiteral("\u2014");
    const QString sep = QStringLiteral("  \u00B7  ");
    QString extra;
    // The remaining time needs a known size and more than one byte a second, so that a stalled
    // transfer does not produce an enormous figure.
    if (total > 0 && rate > 1.0) {
        extra = tr("\nReçu : %1 / %2").arg(formatByteSize(received), formatByteSize(total)) + sep
            + tr("Débit : %1").arg(rateText) + sep
            + tr("Restant : %1").arg(formatDuration(qint64(double(total - received) / rate)));
    } else if (received > 0) {
        extra = tr("\nReçu : %1").arg(formatByteSize(received)) + sep + tr("Débit : %1").arg(rateText);
    }
    const QString label = progressDialog->labelText();
    const qsizetype lineEnd = label.indexOf(QLatin1Char('\n'));
    // What follows the first line is replaced at each refresh; appending without the cut would
    // make the label grow.
    progressDialog->setLabelText((lineEnd < 0 ? label : label.left(lineEnd)) + extra);
    rateBytes = received;
    rateTimeMs = now;
}

// Divides by 1024 until the value is below 1024 or the largest unit is reached, so very large
// sizes stay in To.
QString formatByteSize(qint64 bytes)
{
    static const char* units[] = {"octets", "Ko", "Mo", "Go", "To"};
    double x = double(bytes);
    int unit = 0;
    while (x >= 1024.0 && unit < 4) {
        x /= 1024.0;
        ++unit;
    }
    // Keeps about three significant digits: 1536 gives "1.50 Ko", 15 MiB gives "15.0 Mo", 150 MiB
    // gives "150 Mo". Plain bytes have no decimals.
    const int decimals = unit == 0 ? 0 : x < 10 ? 2 : x < 100 ? 1 : 0;
    return QString::number(x, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Hours appear only when needed: 65 gives 1:05 and 3725 gives 1:02:05. A negative time reads as
// 0:00.
QString formatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return QString::number(m) + QLatin1Char(':') + two(s);
}

// Ignores spaces, colons and letter case, so "AB:CD" equals "abcd". Two empty texts are equal as
// well, which is why the caller tests for a missing digest first.
bool sameHexDigest(const QString& a, const QString& b)
{
    auto plain = [](QString t) {
        t.remove(QLatin1Char(' '));
        t.remove(QLatin1Char(':'));
        return t.toLower();
    };
    return plain(a) == plain(b);
}

// ------------------------------------------------------------ application lists

QString DownloadBinary::maskToken(const QString& text)
{
    // Keeps the first eight hexadecimal digits, enough to match log lines with each other, and
    // replaces the rest with an ellipsis: token=0123456789ab becomes token=01234567 and the
    // ellipsis. A token of eight digits or fewer is left as it is.
    static const QRegularExpression re(QStringLiteral("(token=[0-9a-fA-F]{8})[0-9a-fA-F]+"));
    QString out = text;
    out.replace(re, QStringLiteral("\\1\u2026"));
    return out;
}

std::unique_ptr<QNetworkAccessManager> DownloadBinary::managerForThisThread(QNetworkAccessManager** use)
{
    // A network manager may be used only in the thread it lives in. In that thread the shared one
    // is handed out and nothing is returned; elsewhere a new one is made, and the caller has to
    // hold the returned pointer for as long as it uses the manager.
    if (network && network->thread() == QThread::currentThread()) {
        *use = network;
        return nullptr;
    }
    auto own = std::make_unique<QNetworkAccessManager>();
    *use = own.get();
    return own;
}

QString DownloadBinary::stageToken(const AppsListQuery& query, const QString& stage) const
{
    // The key itself never leaves this function, not even in a log line.
    return sha256_hex(secret_value(Secret::ClientKey) + query.appId + query.appVersion + stage);
}

// Asks the list server for one stage and waits for the answer. The three output lists are
// parallel: position i describes the same entry in each. True means that at least one entry was
// kept; the token is filled in either way, for use in the download addresses.
bool DownloadBinary::postAppsList(const AppsListQuery& query, const QString& stage, QList<UpdateAsset>* assets,
                                  QStringList* links, QList<QUrl>* urls, QString* token)
{
    assets->clear();
    links->clear();
    urls->clear();
    *token = stageToken(query, stage);

    // The same fields travel in the address and in the form body. Items already in the server
    // address are kept.
    QUrl address = query.serverUrl;
    QUrlQuery items(address);
    items.addQueryItem(QStringLiteral("app_id"), query.appId);
    items.addQueryItem(QStringLiteral("app_version"), query.appVersion);
    items.addQueryItem(QStringLiteral("app_stage"), stage);
    items.addQueryItem(QStringLiteral("token"), *token);
    address.setQuery(items);
    const QByteArray body = items.toString(QUrl::FullyEncoded).toUtf8();
    log_message(QStringLiteral("[INFO] Download Binary :: zeapps list :: send POST %1 :: %2 -- %3")
                    .arg(stage, maskToken(address.toString()), maskToken(QString::fromUtf8(body))));

    QNetworkRequest request = serviceRequest(address, query.timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The system's store, with the maker's authority beside it when the
    // deployment names one: servers with a public certificate and the
    // maker's devices both answer. Any list set here replaces Qt's own
    // loading of the system store, so that store is listed too.
    const QList<QSslCertificate> authority = MakerAuthority::certificates();
    if (!authority.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The order is system store, then the default configuration's own list, then the extra
        // authority. Setting only the last would make servers with public certificates fail.
        QList<QSslCertificate> anchors = QSslConfiguration::systemCaCertificates();
        anchors += tls.caCertificates();
        anchors += authority;
        tls.setCaCertificates(anchors);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = query.manager->post(request, body);
    // Waits in a local event loop, so timers and other slots of this thread keep running
    // meanwhile. A reply that is already finished must not be waited for, since its signal would
    // not come again.
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QByteArray replyBody = reply->isOpen() ? reply->readAll() : QByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Taken from the address that finally answered, and copied to the entries below.
    const bool verified = isHttps(reply->url());
    reply->deleteLater();

    log_message(QStringLiteral("[INFO] Download Binary :: zeapps list :: POST %1 :: body %2")
                    .arg(stage, maskToken(QString::fromUtf8(replyBody))));
    if (error != QNetworkReply::NoError) {
        log_message(QStringLiteral("[WARN] Download Binary :: zeapps list :: POST %1 :: error %2").arg(stage, errorText));
        return false;
    }
    if (replyBody.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: zeapps list :: POST %1 :: empty body").arg(stage));
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(replyBody);
    if (!doc.isObject()) {
        log_message(QStringLiteral("[WARN] Download Binary :: zeapps list :: POST %1 :: invalid JSON").arg(stage));
        return false;
    }
    const QJsonObject object = doc.object();
    bool numeric = false;
    // Read through a variant, so the number 0 and the text "0" both count as success. A missing or
    // non-numeric code does not stop the parsing either; only a number other than zero does.
    const qlonglong code = object.value(QStringLiteral("zereturncode")).toVariant().toLongLong(&numeric);
    if (numeric && code != 0) {
        log_message(QStringLiteral("[WARN] Download Binary :: zeapps list :: POST %1 :: zereturncode != 0").arg(stage));
        return false;
    }

    static const QRegularExpression entryKey(QStringLiteral("^\\d+$"));
    const QString platform = query.filterPlatform ? platformKey() : QString();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Entries are the objects stored under all-digit keys; other members, such as the return
        // code, are passed over. Keys come in text order, "10" before "2", so position says
        // nothing about age.
        if (!entryKey.match(it.key()).hasMatch() || !it.value().isObject())
            continue;
        const QJsonObject e = it.value().toObject();
        UpdateAsset a = assetFromEntry(e);
        // The suffix is taken from the name, or from the address path if there is no name, in
        // lower case: setup.EXE gives exe.
        a.extension = QFileInfo(a.name.isEmpty() ? a.url.path(QUrl::FullyDecoded) : a.name).suffix().toLower();
        a.parseVersionFromName();
        a.fromVerifiedSource = verified;
        // With filtering on, an entry that names no platform is dropped too, since an empty text
        // does not equal the platform key.
        if (!platform.isEmpty() && platform.compare(a.arch, Qt::CaseInsensitive) != 0)
            continue;
        assets->append(a);
        links->append(e.value(QStringLiteral("download_link")).toString());
        urls->append(a.url);
    }
    return !assets->isEmpty();
}

std::optional<QList<QUrl>> DownloadBinary::fetchAppsList(const QString& address, QList<UpdateAsset>* assets,
                                                         bool filterPlatform, bool addToken, bool fallbackToStable,
                                                         int timeoutMs)
{
    // A text without a scheme is completed by Qt as an http address, which matters to callers that
    // need https.
    return fetchAppsList(QUrl::fromUserInput(address), assets, filterPlatform, addToken, fallbackToStable, timeoutMs);
}

// Returns the download addresses offered by the list server, or nothing when the request failed or
// no address was usable. The assets, when asked for, match the returned addresses position by
// position.
std::optional<QList<QUrl>> DownloadBinary::fetchAppsList(const QUrl& url, QList<UpdateAsset>* assets,
                                                         bool filterPlatform, bool addToken, bool fallbackToStable,
                                                         int timeoutMs)
{
    QNetworkAccessManager* manager = nullptr;
    // Held until the function ends, because the query uses this manager for both possible
    // requests.
    const std::unique_ptr<QNetworkAccessManager> own = managerForThisThread(&manager);
    QString stage = currentDevStamp > 0 ? kTesting : kStable;
    const QString name = productName();
    AppsListQuery query;
    query.appId = productPrefix(name) + QLatin1Char('_') + name;
    // Only the first two numbers are sent: version 2.3.1 asks as "2.3".
    query.appVersion = QString::number(currentVersion.majorVersion()) + QLatin1Char('.')
        + QString::number(currentVersion.minorVersion());
    query.serverUrl = url;
    query.manager = manager;
    query.timeoutMs = timeoutMs;
    query.filterPlatform = filterPlatform;

    QList<UpdateAsset> records;
    QStringList links;
    QList<QUrl> urls;
    QString token;
    bool ok = postAppsList(query, stage, &records, &links, &urls, &token);
    // A stamped build asks for TESTING first. When that gives nothing, the second request needs a
    // token of its own, because the stage is part of the hashed text.
    if (!ok && stage == kTesting && fallbackToStable) {
        stage = kStable;
        ok = postAppsList(query, stage, &records, &links, &urls, &token);
    }
    if (!ok)
        return std::nullopt;

    // Only scheme and host, with any port, remain, so a relative link is taken from the server's
    // root: files/a.exe becomes /files/a.exe on that host. A complete address in the link replaces
    // the base.
    const QUrl base = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QList<QUrl> result;
    QList<UpdateAsset> resultRecords;
    QStringList seen;
    for (qsizetype i = 0; i < records.size(); ++i) {
        QUrl candidate;
        const QString link = links.at(i);
        if (!link.isEmpty())
            candidate = base.resolved(QUrl(link));
        // An entry without a usable link falls back to the address in its own record.
        if (link.isEmpty() || !candidate.isValid())
            candidate = records.at(i).url;
        if (!candidate.isValid() || candidate.scheme().isEmpty())
            continue;
        if (addToken) {
            QUrlQuery q(candidate);
            // A token already in the link is kept, so the address does not end up with two.
            if (!q.hasQueryItem(QStringLiteral("token"))) {
                q.addQueryItem(QStringLiteral("token"), token);
                candidate.setQuery(q);
            }
        }
        // Duplicates are recognised by the finished address, token included. The first one stays,
        // and the record is skipped together with its address to keep the lists aligned.
        const QString key = candidate.toString(QUrl::FullyEncoded);
        if (seen.contains(key))
            continue;
        seen.append(key);
        result.append(candidate);
        resultRecords.append(records.at(i));
    }
    if (assets)
        *assets = resultRecords;
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// Blocks on a local event loop until the reply ends. An empty result may be an error or an empty
// document; errorText is written only for an error, so the caller clears it beforehand.
QByteArray DownloadBinary::blockingGet(QNetworkAccessManager* manager, const QUrl& url, QString* errorText)
{
    QNetworkReply* reply = manager->get(serviceRequest(url, timeouts.onlineList));
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QByteArray body;
    if (reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    else if (errorText)
        *errorText = reply->errorString();
    reply->deleteLater();
    return body;
}

// A blocking look at the public folder, independent of the check's state: it picks the track,
// reads its STABLE index and returns the entries of the newest release for all platforms. A
// missing piece on the way is logged and gives no list.
std::optional<QList<UpdateAsset>> DownloadBinary::fetchOnlineList()
{
    QNetworkAccessManager* manager = nullptr;
    const std::unique_ptr<QNetworkAccessManager> own = managerForThisThread(&manager);
    const QString name = productName();
    QUrl folder = QUrl::fromUserInput(Http_singleton::instance()->get_apps_url());
    QString path = folder.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    folder.setPath(path + productPrefix(name) + QLatin1Char('_') + name + QLatin1Char('/'), QUrl::DecodedMode);
    log_message(QStringLiteral("[INFO] Download Binary :: online list :: GET %1").arg(folder.toString()));

    QString error;
    const QByteArray listing = blockingGet(manager, folder, &error);
    if (listing.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: online list :: listing vide :: %1").arg(error));
        return std::nullopt;
    }
    const QStringList found = sortedTracks(parseTrackListing(listing));
    const QString track = chooseTrack(found, trackOf(currentVersion));
    if (track.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: online list :: aucun track utilisable"));
        return std::nullopt;
    }
    QUrl indexUrl = folder;
    QString folderPath = folder.path(QUrl::FullyDecoded);
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');
    indexUrl.setPath(folderPath + track + QStringLiteral("/STABLE/index.json"), QUrl::DecodedMode);
    error.clear();
    const QByteArray index = blockingGet(manager, indexUrl, &error);
    if (index.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: online list :: index STABLE vide :: %1").arg(error));
        return std::nullopt;
    }
    QList<UpdateAsset> records = parseIndex(index);
    if (records.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: online list :: pas d'assets STABLE pour track %1").arg(track));
        return std::nullopt;
    }
    // The requested address is enough here, because the redirect policy does not let an https
    // request end on http. A request that began on http counts as unverified even if it was
    // redirected upwards.
    const bool verified = isHttps(indexUrl);
    const ReleaseKey newest = releaseKeyOf(records.at(newestAssetIndex(records)));
    QList<UpdateAsset> result;
    for (UpdateAsset& r : records) {
        r.fromVerifiedSource = verified;
        // Entries of older releases are left out, as are those without a valid address and the
        // change log, which is listed beside the packages but is not one.
        if (releaseKeyOf(r) == newest && r.url.isValid()
            && r.name.compare(QLatin1String("CHANGELOG.md"), Qt::CaseInsensitive) != 0)
            result.append(r);
    }
    if (result.isEmpty()) {
        log_message(QStringLiteral("[WARN] Download Binary :: online list :: aucune URL valide pour la dernière version"));
        return std::nullopt;
    }
    log_message(QStringLiteral("[INFO] Download Binary :: online list :: %1 asset(s) version %2 (track %3)")
                    .arg(result.size())
                    .arg(result.first().versionText, track));
    return result;
}

// ------------------------------------------------------------ after-login check

void DownloadBinary::checkServerUpdate(const QUrl& url, bool interactive, bool filterPlatform, bool addToken,
                                       bool fallbackToStable)
{
    // A list that came in the clear could not vouch for any package.
    if (!isHttps(url)) {
        log_message(QStringLiteral("[INFO] Auto Update :: zeapps :: serveur sans https, vérification ignorée :: ")
                    + log_url(url));
        return;
    }
    Http_singleton::instance()->set_autoupdate_started(true);
    QList<UpdateAsset> records;
    // Waits for the server. Records and addresses come back in the same order, which the lookup
    // further down depends on.
    const std::optional<QList<QUrl>> urls =
        fetchAppsList(url, &records, filterPlatform, addToken, fallbackToStable, timeouts.serverCheck);
    if (!urls || records.isEmpty()) {
        log_message(QStringLiteral("[INFO] Auto Update :: no update available (zeapps)"));
        return;
    }
    const UpdateAsset best = records.at(newestAssetIndex(records));
    const ReleaseKey bestKey = releaseKeyOf(best);
    const ReleaseKey ownKey{releaseSeconds(currentReleaseTime, currentDevStamp), currentVersion};
    // An equal key is not an update, so the running release is not offered again.
    if (!(bestKey > ownKey)) {
        log_message(QStringLiteral("[INFO] Auto Update :: zeapps :: remote <= current → skip"));
        return;
    }
    // The newest release is isolated before a package is picked, so that an older package for this
    // platform cannot take its place.
    QList<UpdateAsset> sameRelease;
    for (const UpdateAsset& r : std::as_const(records)) {
        if (releaseKeyOf(r) == bestKey)
            sameRelease.append(r);
    }
    const UpdateAsset chosen = pickAsset(sameRelease);
    if (!chosen.url.isValid()) {
        // Nothing of the newest release runs here: no package of another platform is fetched.
        log_message(QStringLiteral("[INFO] Auto Update :: zeapps :: aucun paquet pour %1").arg(platformKey()));
        return;
    }
    // Finds the chosen record's position, since the addresses are ordered like the records.
    // Identifiers are compared only when present, because two empty ones would match unrelated
    // entries; address, digest and name together are the last means.
    qsizetype match = -1;
    for (qsizetype i = 0; i < records.size() && match < 0; ++i) {
        const UpdateAsset& r = records.at(i);
        if ((!chosen.id.isEmpty() && r.id == chosen.id) || (!chosen.idSha256.isEmpty() && r.idSha256 == chosen.idSha256)
            || (r.url == chosen.url && r.sha256 == chosen.sha256 && r.name == chosen.name))
            match = i;
    }
    // This address may carry the token, which the record's own one does not, so it is the one
    // downloaded.
    const QUrl address = urls->value(match < 0 ? 0 : match);
    if (!address.isValid()) {
        log_message(QStringLiteral("[WARN] Auto Update :: zeapps returned invalid URL"));
        return;
    }
    selectedAsset = chosen;
    selectedVersion = best.version;
    // The list server names neither channel nor release notes; values from an earlier check would
    // describe another package.
    selectedChannel.clear();
    selectedChangelogUrl = QUrl();

    // Without interaction this question is skipped, but the save dialog of downloadPackage still
    // appears.
    if (interactive) {
        QString available = selectedVersion.toString();
        if (chosen.devStamp > 0)
            available += QStringLiteral(" ( ") + formatDevStamp(chosen.devStamp) + QLatin1Char(')');
        const QString file = chosen.name.isEmpty() ? chosen.url.fileName(QUrl::FullyDecoded) : chosen.name;
        QString text = tr("Version actuelle : %1\nVersion disponible : %2")
                           .arg(currentVersion.toString() + currentChannelSuffix(), available);
        if (!file.isEmpty())
            text += tr("\nFichier : %1").arg(file);
        text += tr("\nTaille : %1").arg(chosen.size > 0 ? formatByteSize(chosen.size) : tr("inconnue"));
        if (!chosen.arch.isEmpty())
            text += tr("\nPlateforme : %1").arg(chosen.arch);
        PromptQuestion q;
        q.icon = QMessageBox::Question;
        q.title = tr("Mise à jour disponible");
        q.text = text;
        q.informative_text = tr("Télécharger et installer maintenant ?");
        if (!chosen.sha256.isEmpty())
            q.detailed_text = tr("SHA-256 : %1").arg(chosen.sha256);
        q.buttons = QStringList{tr("Oui"), tr("Non")};
        q.roles = {QMessageBox::YesRole, QMessageBox::NoRole};
        // Return accepts and Escape declines. The answer is the button's position, so anything but
        // 0 leaves without downloading.
        q.default_button = 0;
        q.escape_button = 1;
        q.parent = parentWidget;
        if (Prompt::message(q) != 0)
            return;
    }

    // The wait is set up first: a download may fail before it starts.
    QEventLoop loop;
    // Needed because quitting a loop that has not started has no effect: if the download fails
    // inside downloadPackage, the wait below would otherwise go on without end.
    bool done = false;
    QString failure;
    QString unverifiedPath;
    QString unverifiedReason;
    const auto end = [&loop, &done] {
        done = true;
        loop.quit();
    };
    const QMetaObject::Connection c1 = connect(this, &DownloadBinary::downloadFinished, &loop, end);
    const QMetaObject::Connection c2 = connect(this, &DownloadBinary::downloadFailed, &loop,
                                               [&failure, end](const QString& e) {
                                                   failure = e;
                                                   end();
                                               });
    const QMetaObject::Connection c3 = connect(this, &DownloadBinary::verificationFailed, &loop,
                                               [&failure, end](const QString&, const QString&) {
                                                   failure = tr("Le paquet téléchargé ne correspond pas à son empreinte SHA-256 : il a été supprimé.");
                                                   end();
                                               });
    // Does not end the wait itself. The signal comes in the same call as downloadFinished, right
    // after it, so both texts are filled in before the loop returns.
    const QMetaObject::Connection c4 = connect(this, &DownloadBinary::packageNotVerified, &loop,
                                               [&unverifiedPath, &unverifiedReason](const QString& p, const QString& r) {
                                                   unverifiedPath = p;
                                                   unverifiedReason = r;
                                               });
    // Quits after a launch, shows progress and asks for a place to save.
    downloadPackage(address, QString(), chosen.sha256, true, true, true, chosen.fromVerifiedSource);
    if (!done)
        loop.exec();
    // The handlers refer to local variables, so they are removed before the results are read and
    // further windows open.
    disconnect(c1);
    disconnect(c2);
    disconnect(c3);
    disconnect(c4);

    if (!unverifiedPath.isEmpty()) {
        PromptQuestion q;
        q.icon = QMessageBox::Warning;
        q.title = tr("Mise à jour");
        q.text = tr("Le paquet a été téléchargé mais ne peut pas être vérifié (%1) : il n'a pas été ouvert.")
                     .arg(unverifiedReason);
        // The path is shown because the file was kept; the first button opens its folder, while
        // Return and Escape just close.
        q.informative_text = unverifiedPath;
        q.buttons = QStringList{tr("Afficher le dossier"), tr("Fermer")};
        q.default_button = 1;
        q.escape_button = 1;
        q.parent = parentWidget;
        if (Prompt::message(q) == 0)
            PackageOpener::showFolder(unverifiedPath);
    } else if (!failure.isEmpty() && failure != tr("Opération annulée par l’utilisateur.")
               && failure != tr("Téléchargement annulé.")) {
        // The user's own cancel is no news and opens no window. It is recognised by its translated
        // text, so the two sentences compared above must stay identical to those emitted by
        // downloadPackage and onDownloadFinished.
        Prompt::ask(parentWidget, QMessageBox::Warning, tr("Mise à jour"), failure, QStringList{tr("Fermer")}, 0);
    }
}

// ------------------------------------------------------------ release notes

void DownloadBinary::fetchChangelog(bool major)
{
    const QUrl url = major ? majorChangelogUrl : selectedChangelogUrl;
    // Counted up before the address is tested, so a call without release notes also outdates a
    // fetch still under way.
    const quint64 serial = ++changelogSerial;
    if (!network || !url.isValid() || url.isEmpty()) {
        emit changelogReady(QString());
        return;
    }
    // Does not take the shared reply slot, so release notes can load while a check or download
    // runs, and aborting those leaves this one alone.
    QNetworkReply* r = network->get(serviceRequest(url, timeouts.changelog));
    // A failed fetch also answers, with an empty text, so the page is not left waiting. If fetch 2
    // starts before fetch 1 ends, the answer to 1 finds the counter at 2 and is dropped.
    connect(r, &QNetworkReply::finished, this, [this, r, serial] {
        QString text;
        if (r->error() != QNetworkReply::NoError)
            log_message(QStringLiteral("[WARN] Auto Update :: changelog fetch :: ") + r->errorString());
        else
            text = QString::fromUtf8(r->readAll());
        r->deleteLater();
        // Only the answer to the latest fetch reaches the page.
        if (serial == changelogSerial)
            emit changelogReady(text);
    });
}
