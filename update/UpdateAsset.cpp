#include "update/UpdateAsset.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

QVersionNumber trackNumber(const QString& track)
{
    return QVersionNumber::fromString(track + QStringLiteral(".0"));
}

QString lowerSuffix(const QString& fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

bool typeIs(const QJsonObject& o, const char* type)
{
    return o.value(QStringLiteral("type")).toString().compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

} // namespace

void UpdateAsset::setVersionText(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d+\\.\\d+\\.\\d+)(?:-(dev|testing|proto)\\.\\d{8}(?:\\.\\d{4})?(?:\\.[0-9A-Za-z]+)?|\\.DEV\\d{12})?"),
        QRegularExpression::CaseInsensitiveOption);
    versionText = text;
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch()) {
        version = QVersionNumber::fromString(m.captured(1));
        devStamp = parseDevStamp(text);
    } else {
        version = QVersionNumber();
        devStamp = -1;
    }
}

void UpdateAsset::parseVersionFromName()
{
    static const QRegularExpression re(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(?:\\.DEV(\\d{12}))?"));
    const QRegularExpressionMatch fromName = re.match(name);
    const QRegularExpressionMatch fromId = re.match(id);
    const QRegularExpressionMatch* found = fromName.hasMatch() ? &fromName : fromId.hasMatch() ? &fromId : nullptr;
    if (!found) {
        version = QVersionNumber();
        devStamp = -1;
        versionText.clear();
        return;
    }
    versionText = found->captured(0);
    version = QVersionNumber::fromString(found->captured(1));
    // A stamp found only in the id completes a version found in the name.
    QString stamp;
    if (fromName.hasMatch() && !fromName.captured(2).isEmpty())
        stamp = fromName.captured(2);
    else if (fromId.hasMatch() && !fromId.captured(2).isEmpty())
        stamp = fromId.captured(2);
    bool ok = false;
    const qint64 value = stamp.toLongLong(&ok);
    devStamp = ok ? value : -1;
}

bool operator==(const ReleaseKey& a, const ReleaseKey& b)
{
    return a.version.segmentCount() == b.version.segmentCount()
        && QVersionNumber::compare(a.version, b.version) == 0 && a.seconds == b.seconds;
}

std::strong_ordering operator<=>(const ReleaseKey& a, const ReleaseKey& b)
{
    const int c = QVersionNumber::compare(a.version, b.version);
    if (c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.seconds <=> b.seconds;
}

QVersionNumber parseVersionPrefix(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+(?:\\.\\d+){0,2})"));
    const QRegularExpressionMatch m = re.match(text);
    return QVersionNumber::fromString(m.hasMatch() ? m.captured(1) : text);
}

qint64 parseDevStamp(const QString& text)
{
    static const QRegularExpression dev(QStringLiteral("DEV(\\d{12})"));
    static const QRegularExpression channel(QStringLiteral("-(?:dev|testing|proto)\\.(\\d{8})(?:\\.(\\d{4}))?"),
                                            QRegularExpression::CaseInsensitiveOption);
    bool ok = false;
    QRegularExpressionMatch m = dev.match(text);
    if (m.hasMatch()) {
        const qint64 v = m.captured(1).toLongLong(&ok);
        return ok ? v : -1;
    }
    m = channel.match(text);
    if (m.hasMatch()) {
        const QString time = m.captured(2).isEmpty() ? QStringLiteral("0000") : m.captured(2);
        const qint64 v = (m.captured(1) + time).toLongLong(&ok);
        return ok ? v : -1;
    }
    return -1;
}

QDateTime builtInReleaseTime()
{
    return QDateTime::fromString(QStringLiteral("2026-11-20T08:52:05Z"), Qt::ISODate).toUTC();
}

qint64 releaseSeconds(const QDateTime& time, qint64 devStamp)
{
    if (time.isValid())
        return time.toSecsSinceEpoch();
    if (devStamp > 0) {
        // Read as UTC straight away: a local reading could fall in a DST gap.
        const QString text = QString::number(devStamp);
        const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
        const QTime clock = QTime::fromString(text.mid(8), QStringLiteral("hhmm"));
        const QDateTime stamp(date, clock, QTimeZone::utc());
        if (text.size() == 12 && stamp.isValid())
            return stamp.toSecsSinceEpoch();
    }
    return -1;
}

ReleaseKey releaseKeyOf(const UpdateAsset& asset)
{
    return ReleaseKey{releaseSeconds(asset.releasedAt, asset.devStamp), asset.version};
}

bool isTrackName(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\d+\\.\\d+$"));
    return re.match(text).hasMatch();
}

bool trackLess(const QString& a, const QString& b)
{
    return trackNumber(a) < trackNumber(b);
}

QString trackOf(const QVersionNumber& version)
{
    return QString::number(version.majorVersion()) + QLatin1Char('.') + QString::number(version.minorVersion());
}

QStringList parseTrackListing(const QByteArray& body)
{
    static const QRegularExpression href(QStringLiteral("href=['\"](\\d+\\.\\d+)/['\"]"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression linkText(QStringLiteral(">(\\d+\\.\\d+)/<"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression s3Key(QStringLiteral("<Key>(\\d+\\.\\d+)/</Key>"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(body);
    QStringList found;
    for (const QRegularExpression* re : {&href, &linkText, &s3Key}) {
        auto it = re->globalMatch(text);
        while (it.hasNext())
            found.append(it.next().captured(1));
    }
    QStringList tracks;
    for (const QString& t : std::as_const(found)) {
        if (isTrackName(t))
            tracks.append(t);
    }
    return tracks;
}

QStringList sortedTracks(QStringList tracks)
{
    tracks.removeDuplicates();
    std::stable_sort(tracks.begin(), tracks.end(), trackLess);
    return tracks;
}

QString chooseTrack(const QStringList& tracks, const QString& ownTrack)
{
    if (tracks.isEmpty() || tracks.contains(ownTrack))
        return ownTrack;
    const QVersionNumber own = trackNumber(ownTrack);
    QString best;
    QVersionNumber bestNumber;
    for (const QString& t : tracks) {
        const QVersionNumber n = trackNumber(t);
        if (n > own)
            continue;
        if (best.isEmpty() || n > bestNumber) {
            best = t;
            bestNumber = n;
        }
    }
    return best.isEmpty() ? tracks.last() : best;
}

QString platformKey()
{
    return QStringLiteral("linux/64");
}

QString platformFromSlug(const QString& slug)
{
    const QString s = slug.toLower();
    if (s.startsWith(QLatin1String("windows-")))
        return QStringLiteral("Windows/64");
    if (s.startsWith(QLatin1String("macos-")))
        return QStringLiteral("Macos/64");
    if (s.startsWith(QLatin1String("linux-")))
        return QStringLiteral("linux/64");
    return QString();
}

UpdateAsset assetFromEntry(const QJsonObject& o)
{
    UpdateAsset a;
    a.name = o.value(QStringLiteral("name")).toString();
    a.url = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    a.size = o.value(QStringLiteral("size")).toVariant().toLongLong();  // a number or a numeric text
    a.arch = o.value(QStringLiteral("arch")).toString();
    a.sha256 = o.value(QStringLiteral("sha256")).toString();
    a.id = o.value(QStringLiteral("id")).toString();
    a.idSha256 = o.value(QStringLiteral("id_sha256")).toString();
    return a;
}

QList<UpdateAsset> parseIndex(const QByteArray& body)
{
    QList<UpdateAsset> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isArray()) {
        const QJsonArray items = doc.array();
        QString releaseVersion;
        QDateTime releaseTime;
        for (const QJsonValue& v : items) {
            const QJsonObject o = v.toObject();
            if (v.isObject() && typeIs(o, "metadata")) {
                releaseVersion = o.value(QStringLiteral("version")).toString();
                releaseTime = QDateTime::fromString(o.value(QStringLiteral("released_at")).toString(), Qt::ISODate);
                break;
            }
        }
        for (const QJsonValue& v : items) {
            if (!v.isObject())
                continue;
            const QJsonObject o = v.toObject();
            if (typeIs(o, "metadata") || typeIs(o, "changelog"))
                continue;
            UpdateAsset a = assetFromEntry(o);
            a.extension = lowerSuffix(a.name);
            const QString slug = o.value(QStringLiteral("slug")).toString();
            if (!slug.isEmpty()) {
                if (a.arch.isEmpty())
                    a.arch = platformFromSlug(slug);
                if (a.id.isEmpty())
                    a.id = slug;
            }
            if (!releaseVersion.isEmpty())
                a.setVersionText(releaseVersion);
            else
                a.parseVersionFromName();
            if (releaseTime.isValid())
                a.releasedAt = releaseTime;
            if (a.url.isValid())
                out.append(a);
        }
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        UpdateAsset a;
        a.name = o.value(QStringLiteral("name")).toString();
        a.url = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
        a.sha256 = o.value(QStringLiteral("sha256")).toString();
        a.extension = lowerSuffix(a.name.isEmpty() ? a.url.path() : a.name);
        a.versionText = o.value(QStringLiteral("version")).toString();
        a.version = parseVersionPrefix(a.versionText);
        a.devStamp = parseDevStamp(a.versionText);
        out.append(a);
    }
    return out;
}

QUrl parseChangelogUrl(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return QUrl();
    const QJsonArray items = doc.array();
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        if (v.isObject() && typeIs(o, "metadata")) {
            const QUrl u(o.value(QStringLiteral("changelog_url")).toString());
            if (u.isValid() && !u.isEmpty())
                return u;
            break;
        }
    }
    for (const QJsonValue& v : items) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const bool named = o.value(QStringLiteral("name")).toString().compare(QLatin1String("CHANGELOG.md"),
                                                                              Qt::CaseInsensitive) == 0;
        if (!typeIs(o, "changelog") && !named)
            continue;
        const QUrl u(o.value(QStringLiteral("url")).toString());
        if (u.isValid() && !u.isEmpty())
            return u;
    }
    return QUrl();
}

int packageScore(const UpdateAsset& asset)
{
    // What this platform's desktop can install: a Debian package or an AppImage.
    if (asset.extension == QLatin1String("deb") || asset.extension == QLatin1String("appimage"))
        return 2;
    if (asset.extension == QLatin1String("zip")) {
        const bool launcher = asset.name.contains(QLatin1String("launcher"), Qt::CaseInsensitive)
            || asset.id.contains(QLatin1String("launcher"), Qt::CaseInsensitive);
        return launcher ? 0 : 1;
    }
    return 0;
}

UpdateAsset pickAsset(const QList<UpdateAsset>& assets)
{
    const QString platform = platformKey();
    const UpdateAsset* best = nullptr;
    for (const UpdateAsset& a : assets) {
        if (a.arch.compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        if (!best) {
            best = &a;
            continue;
        }
        const int score = packageScore(a);
        const int bestScore = packageScore(*best);
        if (score > bestScore || (score == bestScore && releaseKeyOf(a) > releaseKeyOf(*best)))
            best = &a;
    }
    return best ? *best : UpdateAsset();
}

QString parseUpgradeMarker(const QByteArray& body, const QStringList& tracks, const QString& ownTrack)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return QString();
    const QString target = doc.object().value(QStringLiteral("upgrade_to")).toString().trimmed();
    if (target.isEmpty() || !isTrackName(target) || !tracks.contains(target)
        || !(trackNumber(target) > trackNumber(ownTrack)))
        return QString();
    return target;
}

qsizetype newestAssetIndex(const QList<UpdateAsset>& assets)
{
    qsizetype best = -1;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        if (best < 0 || releaseKeyOf(assets.at(i)) > releaseKeyOf(assets.at(best)))
            best = i;
    }
    return best;
}

QString formatDevStamp(qint64 stamp)
{
    const QString text = QString::number(stamp);
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyyMMddhhmm"));
    if (!t.isValid())
        return text;
    return QLocale().toString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString currentChannelSuffix(const QString& versionText, qint64 devStamp)
{
    if (devStamp <= 0)
        return QString();
    const QString channel = versionText.contains(QLatin1String("-dev."), Qt::CaseInsensitive) ? QStringLiteral("DEV")
                                                                                               : QStringLiteral("TESTING");
    return QStringLiteral(" (%1, %2)").arg(channel, formatDevStamp(devStamp));
}

QString currentVersionLabel(const QVersionNumber& version, const QString& versionText, qint64 devStamp)
{
    return version.toString() + currentChannelSuffix(versionText, devStamp);
}

QString remoteVersionLabel(const QVersionNumber& remote, const QString& channel, qint64 packageDevStamp)
{
    if (remote.segmentCount() == 0)
        return QString();
    QString label = QCoreApplication::translate("DownloadBinary", "version %1").arg(remote.toString());
    if (!channel.isEmpty())
        label += QLatin1Char(' ') + channel.toLower();
    if (packageDevStamp > 0)
        label += QStringLiteral(" (") + formatDevStamp(packageDevStamp) + QLatin1Char(')');
    return label;
}

QString productPrefix(const QString& product)
{
    return QString::fromLatin1(QCryptographicHash::hash(product.toUtf8(), QCryptographicHash::Md5).toHex().left(5));
}
