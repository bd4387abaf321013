/*
 * Runs DownloadBinary against a scripted HTTPS service and compares what it requests and signals
 * with what is expected. A row describes the service in short route texts, which apply turns into
 * replies; Outcome records the signals as text, and check compares them along with the log and the
 * request headers. Each test scripts the service, starts it and installs it as the address before
 * it creates the updater and calls checkForUpdates. Three separate tests cover the values behind
 * an offer, a refused certificate and a second check begun during the first.
 */
#include "app/Http_singleton.h"
#include "support/FakeUpdateService.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"
#include "update/DownloadBinary.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

// The update check against a fake update service over HTTPS: which track and
// channels are read, in what order, and how each outcome is signalled.
class tst_UpdateCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();
    void offerIsWhatTheDialogShows();
    void untrustedServiceFailsWithSslError();
    void secondCheckAbandonsTheFirst();
};

namespace {

const QString kProduct = QStringLiteral("BRIVANEOSTREL");  // the display name without blanks

// Every outcome signal of a check, as one line each.
struct Outcome {
    // The lambdas hold the address of this object, so it must not be copied or moved while the
    // updater can still signal. Passing the updater as context ends the connections together with
    // it.
    explicit Outcome(DownloadBinary* d)
    {
        QObject::connect(d, &DownloadBinary::updateCheckStarted, d, [this](const QUrl& u) { started.append(u); });
        // Of the five values only the offered version and the file name of the package are kept,
        // giving lines such as "available 3.5.3 ostrel-3.5.3.deb".
        QObject::connect(d, &DownloadBinary::updateAvailable, d,
                         [this](QVersionNumber, QVersionNumber remote, QString, QUrl package, QString) {
                             results.append(QStringLiteral("available ") + remote.toString() + QLatin1Char(' ')
                                            + package.fileName());
                         });
        QObject::connect(d, &DownloadBinary::noUpdateAvailable, d, [this](QVersionNumber current) {
            results.append(QStringLiteral("none ") + current.toString());
        });
        QObject::connect(d, &DownloadBinary::updateCheckFailed, d,
                         [this](const QString& e) { results.append(QStringLiteral("failed ") + e); });
    }
    QList<QUrl> started;
    QStringList results;
};

QByteArray indexFor(const FakeUpdateService& service, const QString& desc)
{
    // This is valid JSON without any entry, so it tests an empty index and not a parse error.
    if (desc == QLatin1String("[]"))
        return "[]";
    if (desc == QLatin1String("windows")) {
        // The only build is for Windows, so the index is readable but holds nothing for the
        // platform under test.
        return FakeUpdateService::index(
            QStringLiteral("3.6.0"), QString(),
            {FakeUpdateService::build(QStringLiteral("ostrel-3.6.0.exe"), service.url(QStringLiteral("/f/o.exe")),
                                      QStringLiteral("00"), QStringLiteral("Windows/64"))});
    }
    const QString version = desc.section(QLatin1Char('@'), 0, 0);
    // Without "@" this is empty, and the index then carries no release time.
    const QString released = desc.section(QLatin1Char('@'), 1, 1);
    const QString name = QStringLiteral("ostrel-") + version + QStringLiteral(".deb");
    // The zip stands before the deb, so a result ending in .deb shows that the package was chosen
    // by kind and not by position. The size 4096 and the notes path are checked again in the test
    // of the offer.
    return FakeUpdateService::index(
        version, released,
        {FakeUpdateService::build(QStringLiteral("ostrel-") + version + QStringLiteral(".zip"),
                                  service.url(QStringLiteral("/f/") + version + QStringLiteral(".zip")), QStringLiteral("11")),
         FakeUpdateService::build(name, service.url(QStringLiteral("/f/") + name), QStringLiteral("22"),
                                  QStringLiteral("linux/64"), 4096)},
        service.url(QStringLiteral("/notes/") + version + QStringLiteral(".md")));
}

// "listing=3.4,3.5" (HTML), "listing=s3:3.5", "listing=none" (no track),
// "listing=503"; "3.5/STABLE=<version>[@released_at]" or "=503", "=[]",
// "=windows"; "marker:3.5=<upgrade_to>".
void apply(FakeUpdateService& service, const QStringList& routes)
{
    for (const QString& r : routes) {
        const QString key = r.section(QLatin1Char('='), 0, 0);
        // The section runs to the end of the text, so a further "=" inside the value is kept.
        const QString value = r.section(QLatin1Char('='), 1);
        if (key == QLatin1String("listing")) {
            if (value == QLatin1String("503"))
                service.set_listing_reply(kProduct, FixtureReply::status_only(503));
            else if (value == QLatin1String("none"))
                service.set_listing_reply(kProduct, FixtureReply::text("<html>empty</html>", 200, "text/html"));
            else if (value.startsWith(QLatin1String("s3:")))
                service.set_listing(kProduct, value.mid(3).split(QLatin1Char(',')), FakeUpdateService::Listing::S3);
            else
                service.set_listing(kProduct, value.split(QLatin1Char(',')));
        } else if (key.startsWith(QLatin1String("marker:"))) {
            // The seven characters of "marker:" are cut off, leaving the track that the marker
            // belongs to; the value is the track it points at.
            service.set_marker(kProduct, key.mid(7), QStringLiteral("{\"upgrade_to\":\"%1\"}").arg(value).toUtf8());
        } else {
            // What remains is an index route: "3.5/STABLE" splits into track 3.5 and channel
            // STABLE.
            const QString track = key.section(QLatin1Char('/'), 0, 0);
            const QString channel = key.section(QLatin1Char('/'), 1, 1);
            if (value == QLatin1String("503"))
                service.set_index_reply(kProduct, track, channel, FixtureReply::status_only(503));
            else
                service.set_index(kProduct, track, channel, indexFor(service, value));
        }
    }
}

} // namespace

void tst_UpdateCheck::initTestCase()
{
    // This runs once before the other tests and makes the usual certificate of the fake service
    // acceptable; the SSL test brings a certificate of its own.
    FakeUpdateService::trust_test_ca();
}

void tst_UpdateCheck::check_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("majorAllowed");
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QStringList>("started");  // after the product folder, relative to it
    QTest::addColumn<QString>("result");
    // True only when a major upgrade is offered beside an update of the own track; a major upgrade
    // that is the sole offer becomes the main result instead.
    QTest::addColumn<bool>("majorOption");

    // The form of the installed version decides how far the channels are read: a release reads
    // STABLE only, a DEV stamp also TESTING, and a dev channel build DEV as well.
    const QString release = QStringLiteral("3.5.2");
    const QString devStamp = QStringLiteral("3.5.2.DEV202501311230");
    const QString devChannel = QStringLiteral("3.5.2-dev.20250131.1230");
    const QStringList tracks3 = {"listing=3.4,3.5,3.6"};

    QTest::newRow("own track, stable only, newer")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=3.5.3"}) << QStringList{"3.5/STABLE/index.json"}
        << "available 3.5.3 ostrel-3.5.3.deb" << false;
    QTest::newRow("bucket listing")
        << release << false << QStringList{"listing=s3:3.5,3.6", "3.5/STABLE=3.5.3"} << QStringList{"3.5/STABLE/index.json"}
        << "available 3.5.3 ostrel-3.5.3.deb" << false;
    // This row and the next lie one second on either side of the built-in time: second 06 is
    // offered, second 04 is not. The release time therefore decides between equal versions.
    QTest::newRow("same version released after the built-in time")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=3.5.2@2026-11-20T08:52:06Z"})
        << QStringList{"3.5/STABLE/index.json"} << "available 3.5.2 ostrel-3.5.2.deb" << false;
    QTest::newRow("same version released before")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=3.5.2@2026-11-20T08:52:04Z"})
        << QStringList{"3.5/STABLE/index.json"} << "none 3.5.2" << false;
    // With equal versions and no release time there is no proof of anything newer, so nothing is
    // offered.
    QTest::newRow("same version without a release time")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=3.5.2"}) << QStringList{"3.5/STABLE/index.json"}
        << "none 3.5.2" << false;
    // A stamped build counts as older than the stable release of the same version, even though the
    // index gives no release time.
    QTest::newRow("development build takes the stable release of its version")
        << devStamp << false << (tracks3 + QStringList{"3.5/STABLE=3.5.2"}) << QStringList{"3.5/STABLE/index.json"}
        << "available 3.5.2 ostrel-3.5.2.deb" << false;
    // STABLE holds 3.5.1, which is not newer than 3.5.2, so the reading goes on to TESTING. In the
    // row above STABLE already had an offer, and TESTING was not read.
    QTest::newRow("development build reads testing next")
        << devStamp << false << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "3.5/TESTING=3.5.3"})
        << QStringList{"3.5/STABLE/index.json", "3.5/TESTING/index.json"} << "available 3.5.3 ostrel-3.5.3.deb" << false;
    QTest::newRow("dev channel build reads DEV after TESTING")
        << devChannel << false << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "3.5/TESTING=3.5.1", "3.5/DEV=3.5.1"})
        << QStringList{"3.5/STABLE/index.json", "3.5/TESTING/index.json", "3.5/DEV/index.json"} << "none 3.5.2" << false;
    QTest::newRow("listing without tracks reads the own track")
        << release << false << QStringList{"listing=none", "3.5/STABLE=3.5.3"} << QStringList{"3.5/STABLE/index.json"}
        << "available 3.5.3 ostrel-3.5.3.deb" << false;
    // The track 3.6 is listed but passed over, since 3.4 lies below the own 3.5. Its 3.4.9 is the
    // newest there and still older than 3.5.2, so the answer is none and not a downgrade.
    QTest::newRow("own track missing: the one below")
        << release << false << QStringList{"listing=3.4,3.6", "3.4/STABLE=3.4.9"} << QStringList{"3.4/STABLE/index.json"}
        << "none 3.5.2" << false;
    // Without the listing no track can be chosen, so the check ends there and no index request
    // follows.
    QTest::newRow("listing fails") << release << false << QStringList{"listing=503"} << QStringList{}
                                   << "failed Service Unavailable" << false;
    QTest::newRow("only channel fails")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=503"}) << QStringList{"3.5/STABLE/index.json"}
        << "failed Service Unavailable" << false;
    // A failed channel outweighs the earlier finding that STABLE has nothing newer: the check
    // reports the failure and does not claim to be up to date. The marker is then left unread
    // although major upgrades are allowed.
    QTest::newRow("testing fails after an older stable: no probe")
        << devStamp << true << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "3.5/TESTING=503", "marker:3.5=3.6"})
        << QStringList{"3.5/STABLE/index.json", "3.5/TESTING/index.json"} << "failed Service Unavailable" << false;
    QTest::newRow("empty index") << release << false << (tracks3 + QStringList{"3.5/STABLE=[]"})
                                 << QStringList{"3.5/STABLE/index.json"} << "failed JSON vide ou invalide (aucun asset)."
                                 << false;
    QTest::newRow("other platforms only")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=windows"}) << QStringList{"3.5/STABLE/index.json"}
        << "failed Aucun binaire compatible pour cette plateforme." << false;
    // The marker exists but the setting forbids following it, so 3.6 is neither read nor offered.
    QTest::newRow("not newer, no major probe allowed")
        << release << false << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "marker:3.5=3.6"})
        << QStringList{"3.5/STABLE/index.json"} << "none 3.5.2" << false;
    // With nothing newer on 3.5 the upgrade takes the place of the main offer, so 4.0.1 is
    // announced and no separate option remains.
    QTest::newRow("major upgrade only")
        << release << true << QStringList{"listing=3.5,4.0", "3.5/STABLE=3.5.1", "marker:3.5=4.0", "4.0/STABLE=4.0.1"}
        << QStringList{"3.5/STABLE/index.json", "4.0/STABLE/index.json"} << "available 4.0.1 ostrel-4.0.1.deb" << false;
    // Here the own track has 3.5.3, which stays the announced offer; the upgrade found on 4.0 is
    // only reported as an additional option.
    QTest::newRow("own update and a major upgrade")
        << release << true << QStringList{"listing=3.5,4.0", "3.5/STABLE=3.5.3", "marker:3.5=4.0", "4.0/STABLE=4.0.1"}
        << QStringList{"3.5/STABLE/index.json", "4.0/STABLE/index.json"} << "available 3.5.3 ostrel-3.5.3.deb" << true;
    QTest::newRow("marker naming the own track")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.3", "marker:3.5=3.5"})
        << QStringList{"3.5/STABLE/index.json"} << "available 3.5.3 ostrel-3.5.3.deb" << false;
    QTest::newRow("marker naming an unlisted track")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "marker:3.5=5.0"})
        << QStringList{"3.5/STABLE/index.json"} << "none 3.5.2" << false;
    QTest::newRow("marker naming a lower track")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "marker:3.5=3.4"})
        << QStringList{"3.5/STABLE/index.json"} << "none 3.5.2" << false;
    QTest::newRow("marker missing after an own update")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.3"}) << QStringList{"3.5/STABLE/index.json"}
        << "available 3.5.3 ostrel-3.5.3.deb" << false;
    // A failure on the major track is not announced as one, because the own track has already
    // given a usable answer; the next row shows the same when that answer is none.
    QTest::newRow("major index fails: the own result")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.3", "marker:3.5=3.6", "3.6/STABLE=503"})
        << QStringList{"3.5/STABLE/index.json", "3.6/STABLE/index.json"} << "available 3.5.3 ostrel-3.5.3.deb" << false;
    QTest::newRow("major index fails, nothing newer")
        << release << true << (tracks3 + QStringList{"3.5/STABLE=3.5.1", "marker:3.5=3.6", "3.6/STABLE=503"})
        << QStringList{"3.5/STABLE/index.json", "3.6/STABLE/index.json"} << "none 3.5.2" << false;
}

void tst_UpdateCheck::check()
{
    QFETCH(QString, installed);
    QFETCH(bool, majorAllowed);
    QFETCH(QStringList, routes);
    QFETCH(QStringList, started);
    QFETCH(QString, result);
    QFETCH(bool, majorOption);

    FakeUpdateService service;
    apply(service, routes);
    QVERIFY(service.start());
    service.install_as_apps_url();

    DownloadBinary updater(installed, nullptr, nullptr);
    updater.setMajorUpgradeAllowed(majorAllowed);
    // The recorder and the log capture are set up before the check starts, so its first signal and
    // log line are not missed.
    Outcome outcome(&updater);
    LogCapture log;
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, 20000);

    const QString folder = service.url(FakeUpdateService::product_folder(kProduct));
    QStringList got;
    // Cutting the folder address off leaves short paths such as "3.5/STABLE/index.json". The first
    // entry is the folder itself and becomes empty, which is why it is skipped in the comparison
    // with the expected list.
    for (const QUrl& u : std::as_const(outcome.started))
        got.append(u.toString().mid(folder.size()));
    // value(0) gives an empty address when nothing was started, so the comparison fails cleanly
    // where first() would not be allowed.
    QCOMPARE(outcome.started.value(0).toString(), folder);
    QCOMPARE(got.mid(1), started);

    // A failure message may hold more than the row lists, so only its presence is required; the
    // seven characters of "failed " are cut off before the search. Other results must match in
    // full.
    if (result.startsWith(QLatin1String("failed ")))
        QVERIFY2(outcome.results.first().startsWith(QLatin1String("failed "))
                     && outcome.results.first().contains(result.mid(7)),
                 qPrintable(outcome.results.first()));
    else
        QCOMPARE(outcome.results.first(), result);
    QCOMPARE(updater.isMajorUpgradeAvailable(), majorOption);
    if (result.contains(QLatin1String("aucun asset")))
        QVERIFY(!updater.isUpdateAvailable());  // an empty index leaves nothing to offer

    // The marker is probed only after a finished own-track step, and never announced.
    const bool probed = log.any_contains(QStringLiteral("[INFO] Auto Update :: sonde marqueur :: GET "));
    const bool ownStepEnded = !result.startsWith(QLatin1String("failed"));
    // This is an equality, so it also fails on a probe that should not happen, for instance when
    // major upgrades are allowed but TESTING has answered 503.
    QCOMPARE(probed, majorAllowed && ownStepEnded);
    // The loop covers the marker request too, which gives no started signal. With 3.5.2 installed
    // each request must name itself AutoUpdate/3.5.2.
    for (const RecordedRequest& r : service.server().requests())
        QCOMPARE(r.header("User-Agent"), ("AutoUpdate/" + installed).toUtf8());
}

void tst_UpdateCheck::offerIsWhatTheDialogShows()
{
    FakeUpdateService service;
    apply(service, {"listing=3.5,4.0", "marker:3.5=4.0"});
    QJsonObject build = FakeUpdateService::build(QStringLiteral("ostrel-3.5.3.deb"), service.url("/f/o.deb"),
                                                 QStringLiteral("AB:CD"), QStringLiteral("linux/64"), 5000);
    build.insert("id", "linux-ostrel-3.5.3.DEV202502011015");
    // The index states no version and no release time, so 3.5.3 has to come from the name of the
    // build, and the stamp from its id.
    service.set_index(kProduct, "3.5", "STABLE", FakeUpdateService::index(QString(), QString(), {build}));
    service.set_index(kProduct, "4.0", "STABLE", indexFor(service, "4.0.1"));
    QVERIFY(service.start());
    service.install_as_apps_url();

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    updater.setMajorUpgradeAllowed(true);
    // The spy stands before the check so that wait sees the signal, and it keeps the arguments for
    // the comparison below.
    QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
    updater.checkForUpdates();
    QVERIFY(available.wait(20000));
    // The fifth argument is the checksum, handed on exactly as the index wrote it.
    QCOMPARE(available.first().at(4).toString(), QStringLiteral("AB:CD"));
    QCOMPARE(updater.remoteVersionText(), QStringLiteral("3.5.3"));
    QCOMPARE(updater.remoteChannel(), QStringLiteral("STABLE"));
    QCOMPARE(updater.packageFileName(), QStringLiteral("ostrel-3.5.3.deb"));
    QCOMPARE(updater.packageSize(), qint64(5000));
    QCOMPARE(updater.packageDevStampText(), QStringLiteral("2025-02-01 10:15"));
    QCOMPARE(updater.remoteVersionLabel(), QStringLiteral("version 3.5.3 stable (2025-02-01 10:15)"));
    QCOMPARE(updater.currentVersionLabel(), QStringLiteral("3.5.2"));
    QVERIFY(updater.isMajorUpgradeAvailable());
    // From here on the values belong to the offer on track 4.0, which is held apart from the own
    // offer: 4096 bytes against 5000.
    QCOMPARE(updater.majorVersionText(), QStringLiteral("4.0.1"));
    QCOMPARE(updater.majorChannel(), QStringLiteral("STABLE"));
    QCOMPARE(updater.majorPackageSize(), qint64(4096));
    QCOMPARE(updater.majorChangelog().path(), QStringLiteral("/notes/4.0.1.md"));
    // The own index was built without a notes address, so its changelog stays empty and does not
    // borrow the one of the major upgrade.
    QVERIFY(updater.selectedChangelog().isEmpty());
}

void tst_UpdateCheck::untrustedServiceFailsWithSslError()
{
    // A self-signed certificate does not descend from the test authority trusted in initTestCase,
    // so the handshake is refused.
    const TestCert& cert = TestCerts::instance().self_signed();
    FakeUpdateService service(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    apply(service, {"listing=3.5", "3.5/STABLE=3.5.3"});
    QVERIFY(service.start());
    service.install_as_apps_url();

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Outcome outcome(&updater);
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, 20000);
    QVERIFY2(outcome.results.first().startsWith(QLatin1String("failed Erreur SSL: ")), qPrintable(outcome.results.first()));
    // The listing was announced as started, but its failure ends the check before an index is
    // asked for.
    QCOMPARE(outcome.started.size(), 1);
    QCOMPARE(service.server().request_count(), 0);  // no byte of the request got through
}

void tst_UpdateCheck::secondCheckAbandonsTheFirst()
{
    FakeUpdateService service;
    apply(service, {"listing=3.5", "3.5/STABLE=3.5.3"});
    QVERIFY(service.start());
    service.install_as_apps_url();

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    // The network manager is a child of the updater, which allows the test to watch its replies
    // without an accessor.
    auto* network = updater.findChild<QNetworkAccessManager*>();
    QVERIFY(network);
    QList<QNetworkReply::NetworkError> ended;
    // The error is copied while the signal is being delivered, because the reply may be deleted
    // afterwards.
    connect(network, &QNetworkAccessManager::finished, this, [&ended](QNetworkReply* r) { ended.append(r->error()); });
    Outcome outcome(&updater);
    // Both calls run without a return to the event loop between them, so the first request cannot
    // have been answered when the second call replaces it.
    updater.checkForUpdates();
    updater.checkForUpdates();
    // The first listing request is aborted at once: nothing of it can come later.
    QCOMPARE(ended, QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});
    // Only the second check may report, so exactly one result arrives although two checks were
    // begun.
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, 20000);
    QCOMPARE(outcome.results.first(), QStringLiteral("available 3.5.3 ostrel-3.5.3.deb"));
    // The abandoned check got no further than the folder, so it adds one start to the two of the
    // completed check.
    QCOMPARE(outcome.started.size(), 3);  // folder, folder, index
}

// This main supplies the application object and the event loop that the network replies depend on.
QTEST_MAIN(tst_UpdateCheck)
#include "tst_UpdateCheck.moc"
