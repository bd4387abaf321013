#include "update/UpdateAsset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

// Version texts, tracks, release indexes and the package choice: the rules
// every update decision rests on, as the update service publishes them.
class tst_UpdateAsset : public QObject
{
    Q_OBJECT
private slots:
    void versionPrefix_data();
    void versionPrefix();
    void devStamp_data();
    void devStamp();
    void releaseTime_data();
    void releaseTime();
    void releaseOrder_data();
    void releaseOrder();
    void versionFromRecord_data();
    void versionFromRecord();
    void tracks_data();
    void tracks();
    void trackListing_data();
    void trackListing();
    void index_data();
    void index();
    void changelogAddress_data();
    void changelogAddress();
    void packageChoice_data();
    void packageChoice();
    void upgradeMarker_data();
    void upgradeMarker();
    void labels_data();
    void labels();
};

namespace {

UpdateAsset asset(const QString& name, const QString& arch, const QString& version = QStringLiteral("3.6.0"),
                  const QString& releasedAt = QString(), const QString& id = QString())
{
    UpdateAsset a;
    a.name = name;
    a.url = QUrl(QStringLiteral("https://apps.test/") + name);
    a.arch = arch;
    a.id = id;
    a.extension = name.section(QLatin1Char('.'), -1).toLower();
    a.setVersionText(version);
    a.releasedAt = QDateTime::fromString(releasedAt, Qt::ISODate);
    return a;
}

QByteArray json(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

QJsonObject meta(const QString& version, const QString& released = QString())
{
    QJsonObject o{{"type", "metadata"}, {"version", version}};
    if (!released.isEmpty())
        o.insert("released_at", released);
    return o;
}

} // namespace

void tst_UpdateAsset::versionPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::newRow("three numbers") << "3.5.2" << "3.5.2";
    QTest::newRow("fourth number dropped") << "3.5.2.7" << "3.5.2";
    QTest::newRow("stamp suffix dropped") << "3.5.2.DEV202501311230" << "3.5.2";
    QTest::newRow("two numbers") << "3.5" << "3.5";
    QTest::newRow("letter first") << "release-3.5" << "";
}

void tst_UpdateAsset::versionPrefix()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    QCOMPARE(parseVersionPrefix(text).toString(), version);
}

void tst_UpdateAsset::devStamp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("stamp");
    QTest::newRow("release build") << "3.5.2" << qint64(-1);
    QTest::newRow("DEV stamp") << "3.5.2.DEV202501311230" << qint64(202501311230);
    QTest::newRow("dev date and time") << "3.5.2-dev.20250131.1230" << qint64(202501311230);
    QTest::newRow("testing date only") << "3.5.2-Testing.20250131" << qint64(202501310000);
    QTest::newRow("proto upper case") << "3.5.2-PROTO.20250131" << qint64(202501310000);
    QTest::newRow("lower-case dev pattern is not a stamp") << "3.5.2.dev202501311230" << qint64(-1);
}

void tst_UpdateAsset::devStamp()
{
    QFETCH(QString, text);
    QFETCH(qint64, stamp);
    QCOMPARE(parseDevStamp(text), stamp);
}

void tst_UpdateAsset::releaseTime_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("nothing known") << "" << qint64(-1) << qint64(-1);
    QTest::newRow("stamp read as UTC") << "" << qint64(202501311230)
                                       << QDateTime(QDate(2025, 1, 31), QTime(12, 30), QTimeZone::utc()).toSecsSinceEpoch();
    QTest::newRow("time before stamp") << "2025-02-03T10:00:00Z" << qint64(202501311230)
                                       << QDateTime(QDate(2025, 2, 3), QTime(10, 0), QTimeZone::utc()).toSecsSinceEpoch();
    QTest::newRow("stamp with month 13") << "" << qint64(202513011230) << qint64(-1);
    QTest::newRow("built-in time") << "2026-11-20T08:52:05Z" << qint64(-1)
                                   << builtInReleaseTime().toSecsSinceEpoch();
}

void tst_UpdateAsset::releaseTime()
{
    QFETCH(QString, time);
    QFETCH(qint64, stamp);
    QFETCH(qint64, seconds);
    QCOMPARE(releaseSeconds(QDateTime::fromString(time, Qt::ISODate), stamp), seconds);
}

void tst_UpdateAsset::releaseOrder_data()
{
    QTest::addColumn<QString>("versionA");
    QTest::addColumn<qint64>("secondsA");
    QTest::addColumn<QString>("versionB");
    QTest::addColumn<qint64>("secondsB");
    QTest::addColumn<int>("order");  // sign of a <=> b
    QTest::newRow("later time of the same version") << "3.5.2" << qint64(200) << "3.5.2" << qint64(100) << 1;
    QTest::newRow("unknown time before a known one") << "3.5.2" << qint64(-1) << "3.5.2" << qint64(0) << -1;
    QTest::newRow("version wins over time") << "3.5.3" << qint64(-1) << "3.5.2" << qint64(999) << 1;
    QTest::newRow("3.5.0 above 3.5") << "3.5" << qint64(100) << "3.5.0" << qint64(100) << -1;
    QTest::newRow("equal") << "3.6.0" << qint64(100) << "3.6.0" << qint64(100) << 0;
}

void tst_UpdateAsset::releaseOrder()
{
    QFETCH(QString, versionA);
    QFETCH(qint64, secondsA);
    QFETCH(QString, versionB);
    QFETCH(qint64, secondsB);
    QFETCH(int, order);
    const ReleaseKey a{secondsA, QVersionNumber::fromString(versionA)};
    const ReleaseKey b{secondsB, QVersionNumber::fromString(versionB)};
    const auto c = a <=> b;
    QCOMPARE(c < 0 ? -1 : c > 0 ? 1 : 0, order);
    QCOMPARE(a == b, order == 0);
}

void tst_UpdateAsset::versionFromRecord_data()
{
    QTest::addColumn<QString>("versionText");  // set with setVersionText when not empty
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<QString>("keptText");
    QTest::newRow("release text") << "3.6.0" << "" << "" << "3.6.0" << qint64(-1) << "3.6.0";
    QTest::newRow("testing text") << "3.6.0-testing.20250131.1230.ab12" << "" << "" << "3.6.0" << qint64(202501311230)
                                  << "3.6.0-testing.20250131.1230.ab12";
    QTest::newRow("text without three numbers") << "3.6" << "" << "" << "" << qint64(-1) << "3.6";
    QTest::newRow("from the name") << "" << "ostrel-3.6.1.deb" << "" << "3.6.1" << qint64(-1) << "3.6.1";
    QTest::newRow("stamp in the id completes the name")
        << "" << "ostrel-3.6.1.deb" << "linux-ostrel-3.6.1.DEV202501311230" << "3.6.1" << qint64(202501311230) << "3.6.1";
    QTest::newRow("from the id only") << "" << "ostrel.deb" << "3.7.0.DEV202502010000" << "3.7.0" << qint64(202502010000)
                                      << "3.7.0.DEV202502010000";
    QTest::newRow("nothing found") << "" << "ostrel.deb" << "latest" << "" << qint64(-1) << "";
}

void tst_UpdateAsset::versionFromRecord()
{
    QFETCH(QString, versionText);
    QFETCH(QString, name);
    QFETCH(QString, id);
    QFETCH(QString, version);
    QFETCH(qint64, stamp);
    QFETCH(QString, keptText);
    UpdateAsset a;
    a.name = name;
    a.id = id;
    if (!versionText.isEmpty())
        a.setVersionText(versionText);
    else
        a.parseVersionFromName();
    QCOMPARE(a.version.toString(), version);
    QCOMPARE(a.devStamp, stamp);
    QCOMPARE(a.versionText, keptText);
}

void tst_UpdateAsset::tracks_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("own listed") << QStringList{"3.4", "3.5", "3.6"} << "3.5" << "3.5";
    QTest::newRow("closest below") << QStringList{"3.4", "3.6"} << "3.5" << "3.4";
    QTest::newRow("none below: the highest") << QStringList{"3.6", "3.7"} << "3.5" << "3.7";
    QTest::newRow("empty listing") << QStringList{} << "3.5" << "3.5";
    QTest::newRow("own and a major") << QStringList{"3.5", "4.0"} << "3.5" << "3.5";
    QTest::newRow("3.10 sorts after 3.9") << QStringList{"3.10", "3.9", "3.9"} << "3.11" << "3.10";
}

void tst_UpdateAsset::tracks()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, own);
    QFETCH(QString, chosen);
    QCOMPARE(chooseTrack(sortedTracks(listed), own), chosen);
    QVERIFY(trackLess(QStringLiteral("3.9"), QStringLiteral("3.10")));
    QCOMPARE(trackOf(QVersionNumber::fromString(QStringLiteral("3.5.2"))), QStringLiteral("3.5"));
    QCOMPARE(trackOf(QVersionNumber(3)), QStringLiteral("3.0"));
    QCOMPARE(trackOf(QVersionNumber()), QStringLiteral("0.0"));
}

void tst_UpdateAsset::trackListing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("tracks");
    QTest::newRow("folder index: attribute and text") << QByteArray("<a href=\"3.5/\">3.5/</a><a href='3.6/'>x</a>")
                                                      << QStringList{"3.5", "3.6", "3.5"};
    // A key is also a link text: each comes twice.
    QTest::newRow("bucket listing") << QByteArray("<Key>3.4/</Key><key>3.5/</key><Key>3.5/STABLE/</Key>")
                                    << QStringList{"3.4", "3.5", "3.4", "3.5"};
    QTest::newRow("no tracks") << QByteArray("<a href=\"3.5.1/\">files</a><a href=\"docs/\">docs/</a>")
                               << QStringList{};
}

void tst_UpdateAsset::trackListing()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, tracks);
    QCOMPARE(parseTrackListing(body), tracks);
}

void tst_UpdateAsset::index_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");     // in order
    QTest::addColumn<QString>("version");       // of the first build
    QTest::addColumn<qint64>("size");           // of the first build
    QTest::addColumn<QString>("arch");          // of the first build
    QTest::addColumn<QString>("released");      // of the first build, ISO

    const QJsonObject deb{{"name", "ostrel-9.9.9.deb"}, {"url", "https://a.test/o.deb"}, {"arch", "linux/64"},
                          {"size", "1048576"}, {"sha256", "ab"}};
    QTest::newRow("metadata version wins over the name")
        << json({meta("3.6.0", "2025-02-03T10:00:00Z"), deb}) << QStringList{"ostrel-9.9.9.deb"} << "3.6.0"
        << qint64(1048576) << "linux/64" << "2025-02-03T10:00:00Z";
    QTest::newRow("changelog in any case is not a build")
        << json({meta("3.6.0"), QJsonObject{{"type", "Changelog"}, {"name", "CHANGELOG.md"}, {"url", "https://a.test/c"}}, deb})
        << QStringList{"ostrel-9.9.9.deb"} << "3.6.0" << qint64(1048576) << "linux/64" << "";
    QTest::newRow("build without url dropped")
        << json({meta("3.6.0"), QJsonObject{{"name", "none.deb"}, {"url", ""}}, deb})
        << QStringList{"ostrel-9.9.9.deb"} << "3.6.0" << qint64(1048576) << "linux/64" << "";
    QTest::newRow("slug gives the platform, name the version")
        << json({QJsonObject{{"name", "ostrel-3.6.1.AppImage"}, {"url", "https://a.test/o"}, {"slug", "Linux-ostrel"},
                             {"size", 12}}})
        << QStringList{"ostrel-3.6.1.AppImage"} << "3.6.1" << qint64(12) << "linux/64" << "";
    QTest::newRow("object form") << QByteArray(R"({"name":"o.deb","url":"https://a.test/o.deb","version":"3.6.2.7"})")
                                 << QStringList{"o.deb"} << "3.6.2" << qint64(0) << "" << "";
    QTest::newRow("not JSON") << QByteArray("<html>") << QStringList{} << "" << qint64(0) << "" << "";
    QTest::newRow("lone number") << QByteArray("42") << QStringList{} << "" << qint64(0) << "" << "";
}

void tst_UpdateAsset::index()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QString, version);
    QFETCH(qint64, size);
    QFETCH(QString, arch);
    QFETCH(QString, released);
    const QList<UpdateAsset> assets = parseIndex(body);
    QStringList got;
    for (const UpdateAsset& a : assets)
        got.append(a.name);
    QCOMPARE(got, names);
    if (assets.isEmpty())
        return;
    const UpdateAsset& a = assets.first();
    QCOMPARE(a.version.toString(), version);
    QCOMPARE(a.size, size);
    QCOMPARE(a.arch, arch);
    QCOMPARE(a.releasedAt.isValid() ? a.releasedAt.toUTC().toString(Qt::ISODate) : QString(), released);
    QCOMPARE(a.extension, a.name.section(QLatin1Char('.'), -1).toLower());
    QVERIFY(!a.fromVerifiedSource);
}

void tst_UpdateAsset::changelogAddress_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url");
    QJsonObject m = meta("3.6.0");
    m.insert("changelog_url", "https://a.test/notes.md");
    const QJsonObject entry{{"name", "changelog.MD"}, {"url", "https://a.test/entry.md"}};
    QTest::newRow("metadata first") << json({m, entry}) << "https://a.test/notes.md";
    QJsonObject bad = meta("3.6.0");
    bad.insert("changelog_url", "");
    QTest::newRow("entry named CHANGELOG.md in any case") << json({bad, entry}) << "https://a.test/entry.md";
    QTest::newRow("object form has none") << QByteArray(R"({"url":"https://a.test/x"})") << "";
}

void tst_UpdateAsset::changelogAddress()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, url);
    QCOMPARE(parseChangelogUrl(body).toString(), url);
}

void tst_UpdateAsset::packageChoice_data()
{
    QTest::addColumn<QList<UpdateAsset>>("assets");
    QTest::addColumn<QString>("picked");  // name, empty: no package
    QTest::newRow("deb beats an earlier zip")
        << QList<UpdateAsset>{asset("ostrel.zip", "linux/64"), asset("ostrel.deb", "linux/64")} << "ostrel.deb";
    QTest::newRow("AppImage scores as a deb: the first of equal keys")
        << QList<UpdateAsset>{asset("ostrel.AppImage", "linux/64"), asset("ostrel.deb", "linux/64")} << "ostrel.AppImage";
    QTest::newRow("later release of the same kind")
        << QList<UpdateAsset>{asset("a.deb", "linux/64", "3.6.0", "2025-01-01T00:00:00Z"),
                              asset("b.deb", "linux/64", "3.6.0", "2025-02-01T00:00:00Z")}
        << "b.deb";
    QTest::newRow("a launcher zip scores below a plain file")
        << QList<UpdateAsset>{asset("ostrel-launcher.zip", "linux/64"), asset("ostrel.tar", "linux/64", "3.6.1")}
        << "ostrel.tar";
    QTest::newRow("other platforms only")
        << QList<UpdateAsset>{asset("ostrel.exe", "Windows/64"), asset("ostrel.dmg", "Macos/64")} << "";
    QTest::newRow("platform key in other letter case")
        << QList<UpdateAsset>{asset("ostrel.exe", "Windows/64"), asset("ostrel.deb", "Linux/64")} << "ostrel.deb";
}

void tst_UpdateAsset::packageChoice()
{
    QFETCH(QList<UpdateAsset>, assets);
    QFETCH(QString, picked);
    const UpdateAsset a = pickAsset(assets);
    QCOMPARE(a.name, picked);
    QCOMPARE(a.url.isValid(), !picked.isEmpty());
}

void tst_UpdateAsset::upgradeMarker_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("target");
    QTest::newRow("listed track above") << QByteArray(R"({"upgrade_to":" 4.0 "})") << "4.0";
    QTest::newRow("own track") << QByteArray(R"({"upgrade_to":"3.5"})") << "";
    QTest::newRow("below") << QByteArray(R"({"upgrade_to":"3.4"})") << "";
    QTest::newRow("not listed") << QByteArray(R"({"upgrade_to":"5.0"})") << "";
    QTest::newRow("not a track") << QByteArray(R"({"upgrade_to":"4.0.1"})") << "";
    QTest::newRow("not an object") << QByteArray(R"(["4.0"])") << "";
}

void tst_UpdateAsset::upgradeMarker()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, target);
    QCOMPARE(parseUpgradeMarker(body, {"3.4", "3.5", "4.0"}, QStringLiteral("3.5")), target);
}

void tst_UpdateAsset::labels_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stamp") << "formatDevStamp" << "202501311230" << "2025-01-31 12:30";
    QTest::newRow("stamp month 13") << "formatDevStamp" << "202513011230" << "202513011230";
    QTest::newRow("installed release") << "current" << "3.5.2" << "3.5.2";
    QTest::newRow("installed DEV stamp") << "current" << "3.5.2.DEV202501311230" << "3.5.2 (TESTING, 2025-01-31 12:30)";
    QTest::newRow("installed dev channel") << "current" << "3.5.2-dev.20250131.1230" << "3.5.2 (DEV, 2025-01-31 12:30)";
    QTest::newRow("offered stable") << "remote" << "3.6.0|STABLE|-1" << "version 3.6.0 stable";
    QTest::newRow("offered testing build") << "remote" << "3.6.0|TESTING|202501311230"
                                           << "version 3.6.0 testing (2025-01-31 12:30)";
    QTest::newRow("offered nothing") << "remote" << "|STABLE|202501311230" << "";
}

void tst_UpdateAsset::labels()
{
    QFETCH(QString, function);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QString got;
    if (function == QLatin1String("formatDevStamp")) {
        got = formatDevStamp(text.toLongLong());
    } else if (function == QLatin1String("current")) {
        got = currentVersionLabel(parseVersionPrefix(text), text, parseDevStamp(text));
    } else {
        const QStringList p = text.split(QLatin1Char('|'));
        got = remoteVersionLabel(QVersionNumber::fromString(p.at(0)), p.at(1), p.at(2).toLongLong());
    }
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(tst_UpdateAsset)
#include "tst_UpdateAsset.moc"
