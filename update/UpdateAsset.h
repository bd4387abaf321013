#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>
#include <compare>

// Version texts, release indexes and the package records of the update
// service and of the servers' application lists. Pure functions: no I/O, no
// state, callable from any thread.

// One downloadable build.
struct UpdateAsset {
    QString name;
    QUrl url;
    qint64 size = 0;
    QString arch;  // platform key
    QString sha256;
    QString id;
    QString idSha256;
    QString versionText;
    QVersionNumber version;
    qint64 devStamp = -1;
    QString extension;  // lower-case suffix of the file name
    QDateTime releasedAt;
    // The record came in a reply over https whose certificate verified: only
    // then does its digest vouch for the package.
    bool fromVerifiedSource = false;

    void setVersionText(const QString& text);
    void parseVersionFromName();
};

// Orders releases: version first, then release time (-1, unknown, first).
struct ReleaseKey {
    qint64 seconds = -1;
    QVersionNumber version;

    friend bool operator==(const ReleaseKey& a, const ReleaseKey& b);
    friend std::strong_ordering operator<=>(const ReleaseKey& a, const ReleaseKey& b);
};

QVersionNumber parseVersionPrefix(const QString& text);
qint64 parseDevStamp(const QString& text);
QDateTime builtInReleaseTime();
qint64 releaseSeconds(const QDateTime& time, qint64 devStamp);
ReleaseKey releaseKeyOf(const UpdateAsset& asset);

bool isTrackName(const QString& text);
bool trackLess(const QString& a, const QString& b);
QString trackOf(const QVersionNumber& version);
QStringList parseTrackListing(const QByteArray& body);
QString chooseTrack(const QStringList& tracks, const QString& ownTrack);
// The listing's tracks as the check uses them: without duplicates, ascending.
QStringList sortedTracks(QStringList tracks);

QString platformKey();
QString platformFromSlug(const QString& slug);
// The fields an index build and an application-list entry share: "name",
// "url", "size", "arch", "sha256", "id", "id_sha256".
UpdateAsset assetFromEntry(const QJsonObject& entry);
QList<UpdateAsset> parseIndex(const QByteArray& body);
QUrl parseChangelogUrl(const QByteArray& body);
int packageScore(const UpdateAsset& asset);
UpdateAsset pickAsset(const QList<UpdateAsset>& assets);
// The track an "upgrade.json" marker names, when it is a listed track above
// ownTrack; else empty.
QString parseUpgradeMarker(const QByteArray& body, const QStringList& tracks, const QString& ownTrack);
// Index of the asset with the greatest release key (the first among equals); -1 when empty.
qsizetype newestAssetIndex(const QList<UpdateAsset>& assets);

QString formatDevStamp(qint64 stamp);
QString currentChannelSuffix(const QString& versionText, qint64 devStamp);
QString currentVersionLabel(const QVersionNumber& version, const QString& versionText, qint64 devStamp);
QString remoteVersionLabel(const QVersionNumber& remote, const QString& channel, qint64 packageDevStamp);

// The first five hexadecimal digits of the MD5 of a product name, the prefix
// of its folder on the update service and of its application id.
QString productPrefix(const QString& product);
