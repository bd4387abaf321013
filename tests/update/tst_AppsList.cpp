/*
 * Runs DownloadBinary against local fake servers and checks the requests it sends, the addresses
 * and assets it returns, what it logs and what it asks the user. Most tests script a server's
 * replies, start it, build an updater for a given version and compare the result with the recorded
 * requests and captured log lines. The file-local helpers build the JSON replies and expected
 * values. The tests share process-wide state: the client key setting, the desktop opener with its
 * list of opened files, the download folder and the autoupdate flag. initTestCase() installs the
 * first two, and init() resets the rest along with the list.
 */
#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "net/MakerAuthority.h"
#include "support/FakeUpdateService.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslConfiguration>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

// A server's application list "/cgi-bin/zeapp", the update service's online
// list, and the update check that runs after a login.
class tst_AppsList : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name: initTestCase() runs once before the tests and
    // cleanupTestCase() once after them, while init() runs before each test and again before each
    // data row.
    void initTestCase();
    void init();
    void cleanupTestCase();

    // A slot ending in "_data" fills the table for the test of the same name. The two names must
    // match, or the test's QFETCH calls find no columns.
    void requestPerStage_data();
    void requestPerStage();
    void entriesBecomeAddresses();
    void platformFilter();
    void failedList_data();
    void failedList();
    void tokenNeverLoggedWhole();
    void listTrustsTheMakerAuthority_data();
    void listTrustsTheMakerAuthority();
    void silentServerEndsWithinTheTimeout();
    void onlineList_data();
    void onlineList();
    void callsFromThePool();
    void serverCheck_data();
    void serverCheck();
    void serverCheckSkipsPlainHttp();
};

namespace {

const QString kPlayer = QStringLiteral("VIVIVIVA");
// Written to the settings by initTestCase() and searched for in the log by
// tokenNeverLoggedWhole(); both must use the same value for that search to mean anything.
const QString kClientKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// Local paths passed to the replaced desktop opener, in call order. It is a global because the
// opener is installed once for the whole run, while init() empties the list for each row.
QStringList g_opened;

// The application id expected in requests: the first five hex digits of the product's MD5, an
// underscore, then the product itself. The tests compute it here independently of the updater, so
// a change of the scheme shows up as a mismatch.
QString appId(const QString& product)
{
    return QString::fromLatin1(QCryptographicHash::hash(product.toUtf8(), QCryptographicHash::Md5).toHex().left(5)) + "_"
        + product;
}

QJsonObject entry(const QString& name, const QString& url, const QString& link, const QString& arch = "linux/64",
                  const QString& sha256 = QString())
{
    // The size is a JSON string, not a number; requestPerStage() expects it to come back as the
    // integer 2048.
    QJsonObject o{{"name", name}, {"url", url}, {"arch", arch}, {"size", "2048"}, {"id", name}};
    // A null link leaves the field out, while an empty one writes "download_link": "". The tests
    // use both, so callers must choose between QString() and "" with care.
    if (!link.isNull())
        o.insert("download_link", link);
    if (!sha256.isEmpty())
        o.insert("sha256", sha256);
    return o;
}

// Builds a reply in which the entries sit beside the status fields in one object, so a reader has
// to tell them apart by key. QJsonObject keeps its keys sorted and unique: the order of the
// argument is lost, and a repeated key keeps just the last entry.
QByteArray list(const QList<QPair<QString, QJsonObject>>& entries, int code = 0)
{
    QJsonObject o{{"zereturncode", code}, {"comment", "ignored"}};
    for (const auto& e : entries)
        o.insert(e.first, e.second);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Fully encoded text makes the comparison cover percent-encoding too, which the default form of
// toString() would partly undo.
QStringList texts(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out.append(u.toString(QUrl::FullyEncoded));
    return out;
}

// init() deletes this whole folder before each row, so the test process needs a home of its own
// rather than a user's real one.
QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

void tst_AppsList::initTestCase()
{
    FakeUpdateService::trust_test_ca();
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::ClientKey), kClientKey);
    // sync() writes the key out before secret_reload() runs, so a reload that goes back to the
    // stored settings finds the new value.
    store.sync();
    secret_reload();
    // Records the path and reports success instead of handing the package to the desktop.
    // serverCheck() reads g_opened to tell a launched installer from a package that was merely
    // saved.
    PackageOpener::setDesktopOpenerForTests([](const QUrl& url) {
        g_opened.append(url.toLocalFile());
        return true;
    });
}

void tst_AppsList::cleanupTestCase()
{
    // The opener is process-wide, so the recording one is taken out once the tests are over.
    PackageOpener::setDesktopOpenerForTests(nullptr);
}

void tst_AppsList::init()
{
    g_opened.clear();
    QDir(downloads()).removeRecursively();
    // serverCheck() leaves this flag set, and serverCheckSkipsPlainHttp() expects it unset at the
    // end. Without the reset, the second would depend on which test ran first.
    Http_singleton::instance()->set_autoupdate_started(false);
}

void tst_AppsList::requestPerStage_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<QStringList>("stages");  // asked, in order
    QTest::addColumn<bool>("found");
    // The ".DEV" part of the version decides the stages: without it only STABLE is asked, even
    // though fallback is allowed.
    QTest::newRow("release build asks STABLE once") << "3.5.2" << true << QStringList{"STABLE"} << true;
    QTest::newRow("development build falls back to STABLE")
        << "3.5.2.DEV202501311230" << true << QStringList{"TESTING", "STABLE"} << true;
    QTest::newRow("development build without fallback") << "3.5.2.DEV202501311230" << false << QStringList{"TESTING"}
                                                        << false;
}

void tst_AppsList::requestPerStage()
{
    QFETCH(QString, version);
    QFETCH(bool, fallback);
    QFETCH(QStringList, stages);
    QFETCH(bool, found);
    FakeUpdateService server;
    // Only STABLE gets a reply. A development build therefore finds nothing under TESTING, and the
    // fallback flag alone decides whether it ends with a list.
    server.set_apps_reply("STABLE", list({{"1", entry("player-3.5.0.zip", "https://cdn.test/p.zip", "/apps/p.zip")}}));
    QVERIFY(server.start());

    DownloadBinary updater(version, kPlayer, nullptr, nullptr);
    QList<UpdateAsset> assets;
    // The address already has a query, to check that "lang=fr" is kept and the request's own
    // parameters follow it. The last argument is the timeout in milliseconds.
    const auto urls = updater.fetchAppsList(server.url("/cgi-bin/zeapp?lang=fr"), &assets, false, true, fallback, 8000);
    QCOMPARE(urls.has_value(), found);

    const QList<RecordedRequest> requests = server.server().requests();
    // Compared before the loop because a failed QCOMPARE leaves the function, which keeps
    // requests.at(i) within range.
    QCOMPARE(requests.size(), stages.size());
    for (int i = 0; i < stages.size(); ++i) {
        const RecordedRequest& r = requests.at(i);
        // The token depends on the stage, so the second request of a fallback must carry a new
        // one. The version is cut to its first two parts: "3.5.2.DEV202501311230" is sent as
        // "3.5".
        const QString token = FakeUpdateService::expected_token(appId(kPlayer), "3.5", stages.at(i));
        const QString query = "lang=fr&app_id=" + appId(kPlayer) + "&app_version=3.5&app_stage=" + stages.at(i)
            + "&token=" + token;
        QCOMPARE(r.method, QByteArrayLiteral("POST"));
        QCOMPARE(r.path, QStringLiteral("/cgi-bin/zeapp"));
        QCOMPARE(r.raw_query, query);
        // The same parameters travel twice, once in the address and once as the form body, and
        // must be identical in both.
        QCOMPARE(QString::fromUtf8(r.body), query);
        QCOMPARE(r.header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("User-Agent"), ("AutoUpdate/" + version).toUtf8());
        QVERIFY(r.tls);
    }
    if (found) {
        // The link carries the token of the stage that answered. In the fallback row that is the
        // STABLE token, although TESTING was asked first.
        QCOMPARE(texts(*urls), QStringList{server.url("/apps/p.zip") + "?token="
                                           + FakeUpdateService::expected_token(appId(kPlayer), "3.5", "STABLE")});
        QCOMPARE(assets.size(), 1);
        // The entry has no version field: 3.5.0 is read from the name "player-3.5.0.zip". It is
        // older than the running 3.5.2 and still listed, so comparing versions is left to the
        // caller.
        QCOMPARE(assets.first().version.toString(), QStringLiteral("3.5.0"));
        QCOMPARE(assets.first().extension, QStringLiteral("zip"));
        QCOMPARE(assets.first().size, qint64(2048));
        QVERIFY(assets.first().fromVerifiedSource);
    }
}

void tst_AppsList::entriesBecomeAddresses()
{
    FakeUpdateService server;
    const QString token = FakeUpdateService::expected_token(appId(kPlayer), "3.5", "STABLE");
    // Eight entries go in and four addresses come out. A link that already has a token keeps it
    // ("token=own"), and the others get the request's token, even on another host. "dl/rel.zip"
    // resolves to "/dl/rel.zip" at the server's root, not to a path below "/cgi-bin".
    server.set_apps_reply(
        "STABLE",
        list({{"2", entry("b.zip", "https://cdn.test/b.zip", "")},                        // no link: its url
              {"10", entry("a.zip", "https://cdn.test/a.zip", "/dl/a.zip")},              // path on the server
              {"1", entry("c.dmg", "https://cdn.test/c.dmg", "https://mirror.test/c.dmg?token=own")},
              {"3", entry("dup.zip", "https://cdn.test/x.zip", "/dl/a.zip")},             // same as "10": dropped
              {"4", entry("none.zip", "", QString())},                                    // nothing usable
              {"5", entry("rel.zip", "https://cdn.test/r.zip", "dl/rel.zip")},            // relative path
              {"x", entry("named.zip", "https://cdn.test/n.zip", "")},                    // not a numbered key
              {"6", QJsonObject()}}));
    QVERIFY(server.start());

    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    QList<UpdateAsset> assets;
    const auto urls = updater.fetchAppsList(server.url("/cgi-bin/zeapp"), &assets, false, true, true, 8000);
    QVERIFY(urls);
    // Keys in text order: 1, 10, 2, 3, 4, 5, 6.
    QCOMPARE(texts(*urls), (QStringList{"https://mirror.test/c.dmg?token=own", server.url("/dl/a.zip?token=") + token,
                                        "https://cdn.test/b.zip?token=" + token, server.url("/dl/rel.zip?token=") + token}));
    QStringList names;
    for (const UpdateAsset& a : std::as_const(assets))
        names.append(a.name);
    // The asset names follow the order of the addresses. "a.zip" stands here rather than "dup.zip"
    // because key "10" sorts before "3" and the first of two equal addresses wins.
    QCOMPARE(names, (QStringList{"c.dmg", "a.zip", "b.zip", "rel.zip"}));

    // The fourth argument is now false, so addresses come without a token, and a null asset
    // pointer is accepted. Index 1 is key "10", second in text order.
    const auto bare = updater.fetchAppsList(server.url("/cgi-bin/zeapp"), nullptr, false, false, true, 8000);
    QVERIFY(bare);
    QCOMPARE(bare->value(1).toString(), server.url("/dl/a.zip"));
}

// With the third argument true, entries for other platforms are dropped. The expected result is
// the Linux one, so this test needs a 64-bit Linux host.
void tst_AppsList::platformFilter()
{
    FakeUpdateService server;
    server.set_apps_reply("STABLE", list({{"1", entry("w.exe", "https://cdn.test/w.exe", "", "Windows/64")},
                                          {"2", entry("l.deb", "https://cdn.test/l.deb", "", "Linux/64")}}));
    QVERIFY(server.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    QList<UpdateAsset> assets;
    const auto urls = updater.fetchAppsList(server.url("/cgi-bin/zeapp"), &assets, true, false, true, 8000);
    QVERIFY(urls);
    QCOMPARE(texts(*urls), QStringList{"https://cdn.test/l.deb"});
    // The asset keeps the server's spelling "Linux/64", while serverCheck() offers "linux/64" and
    // gets it accepted, so the match must ignore case.
    QCOMPARE(assets.value(0).arch, QStringLiteral("Linux/64"));
}

void tst_AppsList::failedList_data()
{
    QTest::addColumn<QString>("reply");  // "code3", "html", "empty", "500", "named", "filtered", "entryless"
    // A "*" stands for any text, here the wording around the network error. An empty string means
    // that no warning of this kind may be logged at all.
    QTest::addColumn<QString>("warning");
    QTest::newRow("zereturncode 3") << "code3" << "[WARN] Download Binary :: zeapps list :: POST STABLE :: zereturncode != 0";
    QTest::newRow("not JSON") << "html" << "[WARN] Download Binary :: zeapps list :: POST STABLE :: invalid JSON";
    QTest::newRow("JSON but not an object") << "array" << "[WARN] Download Binary :: zeapps list :: POST STABLE :: invalid JSON";
    QTest::newRow("empty body") << "empty" << "[WARN] Download Binary :: zeapps list :: POST STABLE :: empty body";
    QTest::newRow("server error") << "500" << "[WARN] Download Binary :: zeapps list :: POST STABLE :: error *Internal Server Error*";
    QTest::newRow("only non-numeric keys") << "named" << "";
    QTest::newRow("no entry with an address") << "entryless" << "";
}

void tst_AppsList::failedList()
{
    QFETCH(QString, reply);
    QFETCH(QString, warning);
    FakeUpdateService server;
    // Code 3 comes with an otherwise usable entry, so the failure can only be due to the code.
    if (reply == QLatin1String("code3"))
        server.set_apps_reply("STABLE", list({{"1", entry("a.zip", "https://cdn.test/a.zip", "")}}, 3));
    else if (reply == QLatin1String("html"))
        server.set_apps_raw_reply("STABLE", FixtureReply::text("<html>oops</html>", 200, "text/html"));
    else if (reply == QLatin1String("array"))
        server.set_apps_reply("STABLE", "[1,2]");
    else if (reply == QLatin1String("empty"))
        server.set_apps_raw_reply("STABLE", FixtureReply::text(QByteArray()));
    else if (reply == QLatin1String("500"))
        server.set_apps_raw_reply("STABLE", FixtureReply::text("broken", 500));
    else if (reply == QLatin1String("named"))
        server.set_apps_reply("STABLE", list({{"first", entry("a.zip", "https://cdn.test/a.zip", "")}}));
    else
        server.set_apps_reply("STABLE", list({{"1", entry("a.zip", "", QString())}}));
    QVERIFY(server.start());

    LogCapture log;
    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    // One placeholder asset goes in, so that a list left alone (size 1) can be told from one that
    // was emptied (size 0).
    QList<UpdateAsset> assets{UpdateAsset()};
    const auto urls = updater.fetchAppsList(server.url("/cgi-bin/zeapp"), &assets, false, true, true, 8000);
    QVERIFY(!urls);
    // A failed request leaves the caller's list; a list without usable entries empties it.
    QCOMPARE(assets.size(), reply == QLatin1String("entryless") ? 0 : 1);
    // Fallback is allowed, but a release build has already asked STABLE, so a failure is not
    // followed by a second try.
    QCOMPARE(server.server().request_count(), 1);
    const QStringList warnings = log.lines_starting(QStringLiteral("[WARN] Download Binary :: zeapps list"));
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    } else {
        QCOMPARE(warnings.size(), 1);
        // escape() turns each "*" into "\*", which is then replaced by ".*"; everything else in
        // the expected line stays literal. "error *Internal Server Error*" thus matches that
        // phrase with any text on either side.
        const QString pattern = QRegularExpression::escape(warning).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        QVERIFY2(QRegularExpression("^" + pattern + "$").match(warnings.first()).hasMatch(), qPrintable(warnings.first()));
    }
}

void tst_AppsList::tokenNeverLoggedWhole()
{
    FakeUpdateService server;
    const QString token = FakeUpdateService::expected_token(appId(kPlayer), "3.5", "STABLE");
    // The reply shows the token back in its links, as servers do.
    server.set_apps_reply("STABLE", list({{"1", entry("a.zip", "https://cdn.test/a.zip?token=" + token, "")}}));
    QVERIFY(server.start());
    LogCapture log;
    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    QVERIFY(updater.fetchAppsList(server.url("/cgi-bin/zeapp"), nullptr, false, true, true, 8000));

    // The allowed form in the log: the first eight characters of the token, then an ellipsis.
    const QString cut = "token=" + token.left(8) + QStringLiteral("…");
    const QStringList sent = log.lines_starting(QStringLiteral("[INFO] Download Binary :: zeapps list :: send POST STABLE :: "));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().count(cut), 2);  // in the address and in the body
    const QStringList body = log.lines_starting(QStringLiteral("[INFO] Download Binary :: zeapps list :: POST STABLE :: body "));
    QCOMPARE(body.size(), 1);
    QVERIFY(body.first().contains(cut));
    // Goes through all captured lines, not just those of the list, so a message added elsewhere in
    // this call is covered as well.
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(token), qPrintable(line));
        QVERIFY2(!line.contains(kClientKey), qPrintable(line));
    }
    // The run of 16 hex digits is cut after eight and the "x" behind it stays, since it is not a
    // hex digit. The four-digit token is short enough to be left as it is, and both tokens of the
    // text are looked at.
    QCOMPARE(DownloadBinary::maskToken("a?token=0123456789ABCDEFx&token=12ab"), QStringLiteral("a?token=01234567…x&token=12ab"));
}

void tst_AppsList::listTrustsTheMakerAuthority_data()
{
    QTest::addColumn<QString>("maker");       // "none", "test", "foreign": the deployment's maker authority
    QTest::addColumn<bool>("systemTrusts");   // the process's default trusts the server's CA
    QTest::addColumn<bool>("listed");
    QTest::newRow("no maker authority: the system store") << "none" << true << true;
    QTest::newRow("no maker authority, unknown issuer") << "none" << false << false;
    QTest::newRow("maker authority issued the server") << "test" << false << true;
    // The foreign authority did not issue the server's certificate, yet the list is fetched: the
    // maker authority adds to the default trust and does not replace it.
    QTest::newRow("maker authority beside the store") << "foreign" << true << true;
    QTest::newRow("neither the store nor the maker") << "foreign" << false << false;
}

void tst_AppsList::listTrustsTheMakerAuthority()
{
    QFETCH(QString, maker);
    QFETCH(bool, systemTrusts);
    QFETCH(bool, listed);
    FakeUpdateService server;
    server.set_apps_reply("STABLE", list({{"1", entry("p.zip", "https://cdn.test/p.zip", "")}}));
    // The default configuration belongs to the whole process, so it is kept here and put back
    // after the fetch.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    if (!systemTrusts) {
        QSslConfiguration other = before;
        // Replaces the list of authorities instead of adding to it, so the fake server's issuer is
        // no longer known by default.
        other.setCaCertificates({TestCerts::instance().foreign_ca().certificate()});
        QSslConfiguration::setDefaultConfiguration(other);
    }
    // An unreadable certificate file gives empty bytes, which is also what the "none" rows set on
    // purpose.
    auto pem = [](const TestCert& c) {
        QFile f(c.cert_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    if (maker == QLatin1String("test"))
        MakerAuthority::set_pem_for_tests(pem(TestCerts::instance().ca()));
    else if (maker == QLatin1String("foreign"))
        MakerAuthority::set_pem_for_tests(pem(TestCerts::instance().foreign_ca()));
    else
        MakerAuthority::set_pem_for_tests(QByteArray());

    LogCapture log;
    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    const auto urls = updater.fetchAppsList(server.url("/cgi-bin/zeapp"), nullptr, false, false, false, 8000);
    // Both restores come before the first comparison: a failing QCOMPARE returns at once and would
    // leave the changed trust in place for the tests that follow.
    MakerAuthority::restore_built_in_for_tests();
    QSslConfiguration::setDefaultConfiguration(before);
    QCOMPARE(urls.has_value(), listed);
    // Fallback is off, so a refused connection gives exactly one error line.
    QCOMPARE(log.count(QStringLiteral(":: POST STABLE :: error ")), listed ? 0 : 1);
}

void tst_AppsList::silentServerEndsWithinTheTimeout()
{
    FakeUpdateService server;
    server.set_apps_raw_reply("STABLE", FixtureReply::no_reply());
    LogCapture log;
    DownloadBinary updater(QStringLiteral("3.5.2.DEV202501311230"), kPlayer, nullptr, nullptr);
    QList<UpdateAsset> assets{UpdateAsset()};
    // TESTING answers "not for you", STABLE never answers: both stages end, nothing is listed.
    QVERIFY(!updater.fetchAppsList(server.url("/cgi-bin/zeapp"), &assets, false, true, true, 300));
    QCOMPARE(assets.size(), 1);
    QCOMPARE(server.server().request_count(), 2);
    QCOMPARE(log.count(QStringLiteral("[WARN] Download Binary :: zeapps list :: POST STABLE :: error ")), 1);
}

void tst_AppsList::onlineList_data()
{
    QTest::addColumn<QString>("setup");  // "ok", "listing-404", "index-404", "index-empty", "only-changelog"
    QTest::addColumn<QStringList>("names");
    // A "*" is a wildcard here too. The line must appear in the log, but other lines may stand
    // beside it.
    QTest::addColumn<QString>("line");
    QTest::newRow("newest stable release")
        << "ok" << QStringList{"player-3.6.0.zip", "player-3.6.0.dmg"}
        << "[INFO] Download Binary :: online list :: 2 asset(s) version 3.6.0 (track 3.5)";
    QTest::newRow("folder unreadable") << "listing-404" << QStringList{}
                                       << "[WARN] Download Binary :: online list :: listing vide :: *Not Found*";
    QTest::newRow("stable index unreadable") << "index-404" << QStringList{}
                                             << "[WARN] Download Binary :: online list :: index STABLE vide :: *Not Found*";
    QTest::newRow("index without records") << "index-empty" << QStringList{}
                                           << "[WARN] Download Binary :: online list :: pas d'assets STABLE pour track 3.5";
    QTest::newRow("only release notes")
        << "only-changelog" << QStringList{}
        << "[WARN] Download Binary :: online list :: aucune URL valide pour la dernière version";
}

void tst_AppsList::onlineList()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, names);
    QFETCH(QString, line);
    FakeUpdateService service;
    // "listing-404" leaves the folder listing unset, and "index-404" below sets no index; both
    // rely on the fake service answering "Not Found" for what it was not given.
    if (setup != QLatin1String("listing-404"))
        service.set_listing(kPlayer, {"3.4", "3.5", "4.0"});
    const QString cdn = service.url("/files/");
    if (setup == QLatin1String("ok")) {
        // Version 3.5.2 leads to folder 3.5, although 4.0 is listed as well, and the newest
        // release found in it is 3.6.0. Of the three builds the change log is left out, which
        // gives "2 asset(s)". The Windows and macOS builds both remain, as this list is not
        // filtered by platform.
        service.set_index(kPlayer, "3.5", "STABLE",
                          FakeUpdateService::index("3.6.0", "2025-02-03T10:00:00Z",
                                                   {FakeUpdateService::build("player-3.6.0.zip", cdn + "p.zip", "aa", "Windows/64"),
                                                    FakeUpdateService::build("CHANGELOG.md", cdn + "c.md", ""),
                                                    FakeUpdateService::build("player-3.6.0.dmg", cdn + "p.dmg", "bb", "Macos/64")}));
    } else if (setup == QLatin1String("index-empty")) {
        service.set_index(kPlayer, "3.5", "STABLE", "[]");
    } else if (setup == QLatin1String("only-changelog")) {
        service.set_index(kPlayer, "3.5", "STABLE",
                          FakeUpdateService::index("3.6.0", QString(), {FakeUpdateService::build("changelog.md", cdn + "c.md", "")}));
    }
    QVERIFY(service.start());
    // fetchOnlineList() takes no address, so the service has to be installed as the configured one
    // before the call.
    service.install_as_apps_url();

    LogCapture log;
    DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    const auto assets = updater.fetchOnlineList();
    // A list with nothing to offer comes back as no value, not as an empty list.
    QCOMPARE(assets.has_value(), !names.isEmpty());
    QStringList got;
    for (const UpdateAsset& a : assets.value_or(QList<UpdateAsset>{}))
        got.append(a.name);
    QCOMPARE(got, names);
    const QString pattern = QRegularExpression::escape(line).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    QVERIFY2(!log.lines().filter(QRegularExpression("^" + pattern + "$")).isEmpty(), qPrintable(log.lines().join('\n')));
    QVERIFY(log.contains_line("[INFO] Download Binary :: online list :: GET " + service.url(FakeUpdateService::product_folder(kPlayer))));
}

void tst_AppsList::callsFromThePool()
{
    FakeUpdateService server;
    server.set_apps_reply("STABLE", list({{"1", entry("player-3.5.0.zip", "https://cdn.test/p.zip", "/apps/p.zip")}}));
    server.set_listing(kPlayer, {"3.5"});
    server.set_index(kPlayer, "3.5", "STABLE",
                     FakeUpdateService::index("3.6.0", QString(), {FakeUpdateService::build("p.zip", server.url("/f/p.zip"), "cc")}));
    QVERIFY(server.start());
    server.install_as_apps_url();
    const QString address = server.url("/cgi-bin/zeapp");

    // As the page bridge does: the updater lives and works on a pool thread.
    QFuture<QStringList> onPool = QtConcurrent::run(QThreadPool::globalInstance(), [address] {
        DownloadBinary updater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
        QStringList out;
        const auto urls = updater.fetchAppsList(address, nullptr, false, true, true, 8000);
        out.append(urls ? urls->value(0).path() : QStringLiteral("none"));
        const auto online = updater.fetchOnlineList();
        out.append(online ? online->value(0).name : QStringLiteral("none"));
        return out;
    });
    // An updater of this thread asked from the pool uses a manager of the pool thread.
    DownloadBinary guiUpdater(QStringLiteral("3.5.2"), kPlayer, nullptr, nullptr);
    // guiUpdater is captured by reference, so it has to outlive the task; the wait below must come
    // before the end of this function.
    QFuture<QString> borrowed = QtConcurrent::run(QThreadPool::globalInstance(), [&guiUpdater, address] {
        const auto urls = guiUpdater.fetchAppsList(address, nullptr, false, false, true, 8000);
        return urls ? urls->value(0).path() : QStringLiteral("none");
    });
    // Waits with this thread's event loop running. Calling result() straight away would block the
    // thread and whatever needs its events.
    QTRY_VERIFY_WITH_TIMEOUT(onPool.isFinished() && borrowed.isFinished(), 30000);
    QCOMPARE(onPool.result(), (QStringList{"/apps/p.zip", "p.zip"}));
    QCOMPARE(borrowed.result(), QStringLiteral("/apps/p.zip"));
}

void tst_AppsList::serverCheck_data()
{
    QTest::addColumn<QString>("offer");     // "newer", "same", "wrong-digest", "no-digest"
    QTest::addColumn<QString>("answer");    // "yes", "no", "yes-cancel-save"
    QTest::addColumn<QStringList>("lines"); // expected log lines of the outcome (substrings)
    // Counts each dialog: the offer is the first, the choice of the file the second, and a notice
    // that the package was not opened the third. Declining stops at 1, and a verified package
    // needs no notice and stops at 2.
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("opened");
    QTest::newRow("newer, accepted, verified: launched")
        << "newer" << "yes" << QStringList{"[INFO] Auto Update :: download :: installeur lancé :: "} << 2 << true;
    QTest::newRow("newer, declined") << "newer" << "no" << QStringList{} << 1 << false;
    QTest::newRow("save location refused") << "newer" << "yes-cancel-save" << QStringList{} << 2 << false;
    QTest::newRow("digest differs: deleted, told")
        << "wrong-digest" << "yes" << QStringList{"[WARN] Auto Update :: download :: SHA-256 différent, paquet supprimé"} << 3
        << false;
    QTest::newRow("no digest: kept, told")
        << "no-digest" << "yes" << QStringList{"[WARN] Auto Update :: download :: paquet non vérifiable, non ouvert :: "} << 3
        << false;
    QTest::newRow("same version: skipped")
        << "same" << "yes" << QStringList{"[INFO] Auto Update :: zeapps :: remote <= current → skip"} << 0 << false;
}

void tst_AppsList::serverCheck()
{
    QFETCH(QString, offer);
    QFETCH(QString, answer);
    QFETCH(QStringList, lines);
    QFETCH(int, questions);
    QFETCH(bool, opened);
    FakeUpdateService server;
    const FakePackage package = server.add_package("/apps/ostrel-3.6.0.deb", QByteArray(50000, 'd'));
    // For "same" only the name says 3.5.2, while the link still points to the 3.6.0 file. The row
    // is skipped, which shows that the version is taken from the name.
    const QString name = offer == QLatin1String("same") ? QStringLiteral("ostrel-3.5.2.deb") : QStringLiteral("ostrel-3.6.0.deb");
    QString digest = package.sha256;
    // Has the length of a SHA-256 digest, so the check fails on its value and not on its form.
    if (offer == QLatin1String("wrong-digest"))
        digest = QString(64, QLatin1Char('f'));
    else if (offer == QLatin1String("no-digest"))
        digest.clear();
    server.set_apps_reply("STABLE",
                          list({{"1", entry(name, package.url, "/apps/ostrel-3.6.0.deb", "linux/64", digest)},
                                {"2", entry("ostrel-3.6.0.exe", "https://cdn.test/o.exe", "", "Windows/64")}}));
    QVERIFY(server.start());

    ScriptedPrompt prompt;
    const QString target = QDir(downloads()).filePath("ostrel-3.6.0.deb");
    // Answers are queued before the check starts, in the order of the questions, because
    // checkServerUpdate() puts its questions before it returns.
    if (answer == QLatin1String("no"))
        prompt.answer("Non");
    else if (answer == QLatin1String("yes-cancel-save"))
        prompt.answer("Oui").cancel();
    else
        prompt.answer("Oui").answer_file(target);
    LogCapture log;
    DownloadBinary checker(QStringLiteral("3.5.2"), nullptr, nullptr);
    // The accepted row launches the installer, and the test process has to go on after that.
    checker.setQuitAfterLaunch(false);
    checker.checkServerUpdate(QUrl(server.url("/cgi-bin/zeapp")), true, true, true, true);

    // Holds for all rows: the flag is set even when the version is skipped or the user declines.
    QVERIFY(Http_singleton::instance()->is_autoupdate_started());
    QCOMPARE(prompt.count(), questions);
    for (const QString& l : lines)
        QVERIFY2(log.any_contains(l), qPrintable(l));
    QCOMPARE(g_opened, opened ? QStringList{target} : QStringList{});
    // The skipped version asks nothing, so there is no first question to look at.
    if (questions == 0)
        return;
    const PromptQuestion q = prompt.questions().first().message;
    QCOMPARE(q.title, QStringLiteral("Mise à jour disponible"));
    // "2.00 Ko" comes from the entry's 2048 bytes (2048 / 1024), not from the package, which has
    // 50000. The accepted row still launches it, so that difference alone does not stop an
    // install.
    QCOMPARE(q.text, QStringLiteral("Version actuelle : 3.5.2\nVersion disponible : 3.6.0\nFichier : ostrel-3.6.0.deb\n"
                                    "Taille : 2.00 Ko\nPlateforme : linux/64"));
    QCOMPARE(q.informative_text, QStringLiteral("Télécharger et installer maintenant ?"));
    // Shows the digest as offered, even the wrong one, because the question comes before the
    // download.
    QCOMPARE(q.detailed_text, digest.isEmpty() ? QString() : QStringLiteral("SHA-256 : ") + digest);
    if (questions == 3) {
        const PromptQuestion told = prompt.questions().last().message;
        QVERIFY2(told.text.startsWith(offer == QLatin1String("no-digest") ? QStringLiteral("Le paquet a été téléchargé mais ne peut pas être vérifié")
                                                                          : QStringLiteral("Le paquet téléchargé ne correspond pas")),
                 qPrintable(told.text));
    }
    const bool downloaded = answer == QLatin1String("yes");
    // A wrong digest removes the file, while a missing one keeps it without opening it. After "no"
    // or a cancelled save the file must not exist.
    QCOMPARE(QFile::exists(target), downloaded && offer != QLatin1String("wrong-digest"));
    // The package address carries the request token once.
    bool fetched = false;
    for (const RecordedRequest& r : server.server().requests()) {
        if (r.path == QLatin1String("/apps/ostrel-3.6.0.deb")) {
            fetched = true;
            QCOMPARE(r.query.allQueryItemValues("token").size(), 1);
        }
    }
    // Declining or cancelling must also leave the package unrequested, not just unsaved.
    QCOMPARE(fetched, downloaded);
}

void tst_AppsList::serverCheckSkipsPlainHttp()
{
    FixtureServer plain;
    // The server really runs, so zero requests below means that none was sent, not that a
    // connection failed.
    QVERIFY(plain.start());
    LogCapture log;
    ScriptedPrompt prompt;
    DownloadBinary checker(QStringLiteral("3.5.2"), nullptr, nullptr);
    checker.checkServerUpdate(QUrl(plain.url("/cgi-bin/zeapp")), true, true, true, true);
    QCOMPARE(plain.request_count(), 0);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(log.count(QStringLiteral("[INFO] Auto Update :: zeapps :: serveur sans https, vérification ignorée :: ")), 1);
    // An address without https is turned away before the check counts as started, unlike the
    // skipped version in serverCheck(), which does set the flag.
    QVERIFY(!Http_singleton::instance()->is_autoupdate_started());
}

// Supplies main() with the application object and event loop the tests need. The ".moc" include
// after it is required because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_AppsList)
#include "tst_AppsList.moc"
