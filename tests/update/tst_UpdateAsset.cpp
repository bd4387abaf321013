/*
 * Checks the parsing, ordering and selection rules for updates with tables of text examples. The
 * largest table names a function, its input and the expected text; evaluate unpacks the input,
 * calls that function and turns the result back into text, so one comparison serves them all.
 * Small helpers build index JSON, release keys and asset lists from short notations. Two further
 * tables cover filling the version fields of an UpdateAsset and reading an upgrade marker.
 */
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
    // QtTest calls the slot with the _data suffix first to fill the table, then runs the slot of
    // the same name once for each row, so the two names must stay paired.
    void examples_data();
    void examples();
    void versionFromRecord_data();
    void versionFromRecord();
    void upgradeMarker_data();
    void upgradeMarker();
};

namespace {

QByteArray json(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The two optional fields are treated differently: an empty release time leaves its key out, while
// a changelog is left out only when null. An empty, non-null changelog therefore still writes the
// key with an empty value.
QJsonObject meta(const QString& version, const QString& released = QString(), const QString& changelog = QString())
{
    QJsonObject o{{"type", "metadata"}, {"version", version}};
    if (!released.isEmpty())
        o.insert("released_at", released);
    if (!changelog.isNull())
        o.insert("changelog_url", changelog);
    return o;
}

// Works out the expected seconds from calendar parts through Qt, independently of the function
// under test, and in UTC so that the local time zone of the machine has no influence.
QString utcSeconds(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QString::number(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch());
}

// The seconds come first in the key and the version second, the reverse of the text: "3.5.2@100"
// becomes {100, 3.5.2}. A text without "@" would give 0 seconds, which differs from the -1 used
// for an unknown time.
ReleaseKey key(const QString& text)  // "3.5.2@100"
{
    return ReleaseKey{text.section(QLatin1Char('@'), 1).toLongLong(),
                      QVersionNumber::fromString(text.section(QLatin1Char('@'), 0, 0))};
}

// "name:arch[:version[:released]]" separated by commas.
QList<UpdateAsset> assets(const QString& text)
{
    QList<UpdateAsset> out;
    for (const QString& desc : text.split(QLatin1Char(','))) {
        const QStringList f = desc.split(QLatin1Char(':'));
        UpdateAsset a;
        a.name = f.value(0);
        a.url = QUrl(QStringLiteral("https://apps.test/") + a.name);
        a.arch = f.value(1);
        // Only the part after the last dot counts, in lower case: "o.AppImage" gives "appimage".
        a.extension = a.name.section(QLatin1Char('.'), -1).toLower();
        // A description without a version gets 3.6.0, so rows that leave it out compare builds of
        // equal version.
        a.setVersionText(f.value(2, QStringLiteral("3.6.0")));
        a.releasedAt = QDateTime::fromString(f.value(3), Qt::ISODate);
        out.append(a);
    }
    return out;
}

// Each build as "name@version@size@arch@released", joined by ";".
QString builds(const QList<UpdateAsset>& list)
{
    // An unknown release time leaves nothing after the last "@", and an empty list gives an empty
    // text, which is what the rows about dropped builds expect.
    QStringList out;
    for (const UpdateAsset& a : list)
        out.append(QStringList{a.name, a.version.toString(), QString::number(a.size), a.arch,
                               a.releasedAt.isValid() ? a.releasedAt.toUTC().toString(Qt::ISODate) : QString()}
                       .join(QLatin1Char('@')));
    return out.join(QLatin1Char(';'));
}

// Turns a row into a call. Each result becomes text so that numbers, versions, lists and booleans
// fit one column, and an unknown function name yields a message that makes a mistyped row fail.
QString evaluate(const QString& function, const QString& input)
{
    // Up to three arguments share one input, split at "|"; a part that is not there comes out
    // empty. Functions with a single argument take the whole input instead, so a "|" in it would
    // reach them unsplit.
    const QString first = input.section(QLatin1Char('|'), 0, 0);
    const QString second = input.section(QLatin1Char('|'), 1, 1);
    const QString third = input.section(QLatin1Char('|'), 2, 2);
    if (function == QLatin1String("parseVersionPrefix"))
        return parseVersionPrefix(input).toString();
    if (function == QLatin1String("parseDevStamp"))
        return QString::number(parseDevStamp(input));
    // An empty first part gives an invalid QDateTime, which is how a row says that no release time
    // is known.
    if (function == QLatin1String("releaseSeconds"))
        return QString::number(releaseSeconds(QDateTime::fromString(first, Qt::ISODate), second.toLongLong()));
    if (function == QLatin1String("releaseKey")) {
        const ReleaseKey a = key(first);
        const ReleaseKey b = key(second);
        // Whatever is neither equal nor less is reported as ">", so a row expecting ">" rests on
        // both operators being right.
        return a == b ? QStringLiteral("=") : a < b ? QStringLiteral("<") : QStringLiteral(">");
    }
    if (function == QLatin1String("trackLess"))
        return trackLess(first, second) ? QStringLiteral("true") : QStringLiteral("false");
    if (function == QLatin1String("trackOf"))
        return trackOf(QVersionNumber::fromString(input));
    // The tracks are sorted before the choice. Skipping empty parts turns an empty text into an
    // empty list and not into a list holding one empty track.
    if (function == QLatin1String("chooseTrack"))
        return chooseTrack(sortedTracks(first.split(QLatin1Char(','), Qt::SkipEmptyParts)), second);
    if (function == QLatin1String("parseTrackListing"))
        return parseTrackListing(input.toUtf8()).join(QLatin1Char(','));
    if (function == QLatin1String("parseIndex"))
        return builds(parseIndex(input.toUtf8()));
    if (function == QLatin1String("parseChangelogUrl"))
        return parseChangelogUrl(input.toUtf8()).toString();
    if (function == QLatin1String("pickAsset"))
        return pickAsset(assets(input)).name;
    if (function == QLatin1String("formatDevStamp"))
        return formatDevStamp(input.toLongLong());
    // Both the version and the stamp are taken from the same installed text, so a row needs to
    // give only that text.
    if (function == QLatin1String("currentVersionLabel"))
        return currentVersionLabel(parseVersionPrefix(input), input, parseDevStamp(input));
    if (function == QLatin1String("remoteVersionLabel"))
        return remoteVersionLabel(QVersionNumber::fromString(first), second, third.toLongLong());
    return QStringLiteral("unknown function ") + function;
}

} // namespace

void tst_UpdateAsset::examples_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const char* function, const QString& input, const QString& expected) {
        QTest::newRow(name) << QString::fromLatin1(function) << input << expected;
    };

    row("prefix of three numbers", "parseVersionPrefix", "3.5.2", "3.5.2");
    row("prefix drops a fourth number", "parseVersionPrefix", "3.5.2.7", "3.5.2");
    row("prefix of a text starting with a letter", "parseVersionPrefix", "release-3.5", "");

    row("stamp of a release", "parseDevStamp", "3.5.2", "-1");
    row("DEV stamp", "parseDevStamp", "3.5.2.DEV202501311230", "202501311230");
    row("dev date and time", "parseDevStamp", "3.5.2-dev.20250131.1230", "202501311230");
    // A date without a time is filled up with 0000, so a stamp always has twelve digits and the
    // numbers can be compared directly.
    row("testing date only", "parseDevStamp", "3.5.2-Testing.20250131", "202501310000");
    row("proto in capitals", "parseDevStamp", "3.5.2-PROTO.20250131", "202501310000");
    row("lower-case dev is no stamp", "parseDevStamp", "3.5.2.dev202501311230", "-1");

    row("nothing known of the time", "releaseSeconds", "|-1", "-1");
    row("stamp read as UTC", "releaseSeconds", "|202501311230", utcSeconds(2025, 1, 31, 12, 30));
    // When both are given the release time decides, although the stamp is valid too; the stamp
    // serves only when no time is known.
    row("time before the stamp", "releaseSeconds", "2025-02-03T10:00:00Z|202501311230", utcSeconds(2025, 2, 3, 10, 0));
    row("built-in time", "releaseSeconds", "2026-11-20T08:52:05Z|-1", utcSeconds(2026, 11, 20, 8, 52, 5));

    // These rows fix the order: version first, then seconds. 3.5.3 with the unknown time -1 still
    // beats 3.5.2 at 999, while two keys of 3.5.2 are separated by 200 against 100.
    row("later time of the same version", "releaseKey", "3.5.2@200|3.5.2@100", ">");
    row("unknown time before a known one", "releaseKey", "3.5.2@-1|3.5.2@0", "<");
    row("version before time", "releaseKey", "3.5.3@-1|3.5.2@999", ">");
    // QVersionNumber puts the version with fewer numbers first when the shared ones match, so 3.5
    // and 3.5.0 are different releases here.
    row("3.5 below 3.5.0 at the same time", "releaseKey", "3.5@100|3.5.0@100", "<");
    row("same release", "releaseKey", "3.6.0@100|3.6.0@100", "=");

    // Tracks are compared as numbers; as plain text "3.10" would sort before "3.9".
    row("3.10 after 3.9", "trackLess", "3.9|3.10", "true");
    row("track of 3.5.2", "trackOf", "3.5.2", "3.5");
    row("track of a one-number version", "trackOf", "3", "3.0");
    row("track of no version", "trackOf", "", "0.0");
    // The own track is taken when listed, otherwise one below it, otherwise the highest listed.
    // With 3.5 as own track, 3.4 and 3.6 give 3.4, but 3.6 and 3.7 give 3.7.
    row("closest track below", "chooseTrack", "3.4,3.6|3.5", "3.4");
    row("none below: the highest", "chooseTrack", "3.6,3.7|3.5", "3.7");
    row("no tracks: the own", "chooseTrack", "|3.5", "3.5");
    row("own track beside a major", "chooseTrack", "3.5,4.0|3.5", "3.5");
    // Link targets in either kind of quotes and link texts are all collected in order of
    // appearance. The repeated 3.5 stays, so removing duplicates is not the work of this function.
    row("listing attribute and text", "parseTrackListing", "<a href=\"3.5/\">3.5/</a><a href='3.6/'>x</a>", "3.5,3.6,3.5");
    // The key 3.4/ is reported twice, while 3.5/STABLE/ gives nothing because more path follows
    // the track.
    row("bucket keys, also link texts", "parseTrackListing", "<Key>3.4/</Key><Key>3.5/STABLE/</Key>", "3.4,3.4");

    // The file name says 9.9.9 while the metadata in the rows below says 3.6.0, so the expected
    // 3.6.0 proves that the metadata wins. The size is text here and a number in the slug row;
    // both forms are read.
    const QJsonObject deb{{"name", "ostrel-9.9.9.deb"}, {"url", "https://a.test/o.deb"}, {"arch", "linux/64"},
                          {"size", "1048576"}, {"sha256", "ab"}};
    row("metadata version and time for every build", "parseIndex", json({meta("3.6.0", "2025-02-03T10:00:00Z"), deb}),
        "ostrel-9.9.9.deb@3.6.0@1048576@linux/64@2025-02-03T10:00:00Z");
    row("changelog in any case is no build", "parseIndex",
        json({meta("3.6.0"), QJsonObject{{"type", "Changelog"}, {"name", "CHANGELOG.md"}, {"url", "https://a.test/c"}}, deb}),
        "ostrel-9.9.9.deb@3.6.0@1048576@linux/64@");
    row("build without url dropped", "parseIndex", json({meta("3.6.0"), QJsonObject{{"name", "n.deb"}, {"url", ""}}}), "");
    row("slug gives the platform, the name the version", "parseIndex",
        json({QJsonObject{{"name", "ostrel-3.6.1.AppImage"}, {"url", "https://a.test/o"}, {"slug", "Linux-x"}, {"size", 12}}}),
        "ostrel-3.6.1.AppImage@3.6.1@12@linux/64@");
    // A single object is accepted in place of an array. Its version is cut to three numbers, and
    // the absent fields come out as size 0, no platform and no time.
    row("object form", "parseIndex", R"({"name":"o.deb","url":"https://a.test/o.deb","version":"3.6.2.7"})", "o.deb@3.6.2@0@@");
    row("index not JSON", "parseIndex", "<html>", "");
    row("index a lone number", "parseIndex", "42", "");

    const QJsonObject notes{{"name", "changelog.MD"}, {"url", "https://a.test/entry.md"}};
    row("notes of the metadata first", "parseChangelogUrl", json({meta("3.6.0", QString(), "https://a.test/m.md"), notes}),
        "https://a.test/m.md");
    row("notes named CHANGELOG.md in any case", "parseChangelogUrl", json({meta("3.6.0", QString(), ""), notes}),
        "https://a.test/entry.md");

    // The kind of file outranks the position in the list, so the deb wins although the zip comes
    // first. Between builds that score the same the earlier one stays, as the next row shows.
    row("deb beats an earlier zip", "pickAsset", "ostrel.zip:linux/64,ostrel.deb:linux/64", "ostrel.deb");
    row("AppImage scores as a deb: the first", "pickAsset", "o.AppImage:linux/64,o.deb:linux/64", "o.AppImage");
    row("later release of the same kind", "pickAsset",
        "a.deb:linux/64:3.6.0:2025-01-01T00:00:00Z,b.deb:linux/64:3.6.0:2025-02-01T00:00:00Z", "b.deb");
    row("launcher zip below any other file", "pickAsset", "o-launcher.zip:linux/64,o.tar:linux/64:3.6.1", "o.tar");
    // With no build for the platform the result is an asset without a name, not an error.
    row("no build for this platform", "pickAsset", "o.exe:Windows/64,o.dmg:Macos/64", "");
    row("platform key in other letter case", "pickAsset", "o.exe:Windows/64,o.deb:Linux/64", "o.deb");

    row("stamp as a date", "formatDevStamp", "202501311230", "2025-01-31 12:30");
    // Digits that form no valid date are returned unchanged, so the label still shows something.
    row("stamp with month 13", "formatDevStamp", "202513011230", "202513011230");
    row("installed release", "currentVersionLabel", "3.5.2", "3.5.2");
    // The channel shown depends on the form of the text: ".DEV" followed by digits is labelled
    // TESTING, and only "-dev." is labelled DEV.
    row("installed DEV build", "currentVersionLabel", "3.5.2.DEV202501311230", "3.5.2 (TESTING, 2025-01-31 12:30)");
    row("installed dev channel", "currentVersionLabel", "3.5.2-dev.20250131.1230", "3.5.2 (DEV, 2025-01-31 12:30)");
    row("offered stable", "remoteVersionLabel", "3.6.0|STABLE|-1", "version 3.6.0 stable");
    row("offered testing build", "remoteVersionLabel", "3.6.0|TESTING|202501311230", "version 3.6.0 testing (2025-01-31 12:30)");
    // Without a version there is nothing to offer, so the label is empty even though a channel and
    // a stamp are given.
    row("offered nothing", "remoteVersionLabel", "|STABLE|202501311230", "");
}

void tst_UpdateAsset::examples()
{
    QFETCH(QString, function);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(evaluate(function, input), expected);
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
    // The text is kept although no version could be read from it: 3.6 has two numbers and the
    // record needs three.
    QTest::newRow("text without three numbers") << "3.6" << "" << "" << "" << qint64(-1) << "3.6";
    QTest::newRow("from the name") << "" << "ostrel-3.6.1.deb" << "" << "3.6.1" << qint64(-1) << "3.6.1";
    // The name supplies the version and the id only adds the stamp, so the kept text is the plain
    // 3.6.1 from the name.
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
    // The two ways of filling the record exclude each other. parseVersionFromName takes no
    // argument and reads the name and id, so both are assigned before it is called.
    if (!versionText.isEmpty())
        a.setVersionText(versionText);
    else
        a.parseVersionFromName();
    QCOMPARE(a.version.toString(), version);
    QCOMPARE(a.devStamp, stamp);
    QCOMPARE(a.versionText, keptText);
}

// A marker is followed only when it names a listed track of two numbers above the own one; blanks
// around it are ignored. Each refusal gives an empty text: 4.0.1 is not shortened to the listed
// 4.0, and 5.0 is refused because it is not listed.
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

// This main creates only a core application, which is enough because no widget or window is used.
QTEST_GUILESS_MAIN(tst_UpdateAsset)
#include "tst_UpdateAsset.moc"
