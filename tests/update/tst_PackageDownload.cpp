/*
 * Runs DownloadBinary against local https and http servers and checks which signals come and in
 * what order, what is left in the Downloads folder, and what is handed to the system.
 * initTestCase() replaces the desktop opener by one that records paths in g_opened, and init()
 * clears that list and the folder before each data row. A download test builds its server and
 * updater, attaches an Events recorder before starting the download, then lets the event loop
 * carry the transfer until an ending signal arrives. The formatting of sizes and durations is
 * tested apart, without a server.
 */
#include "support/FakeUpdateService.h"
#include "support/ProcessMemory.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "update/DownloadBinary.h"
#include "update/PackageOpener.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>

// A package is downloaded into Downloads while it is hashed, and reaches the
// system only when its digest matches a record that came over verified https.
class tst_PackageDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void outcome_data();
    void outcome();
    void recordOverHttpIsNeverOpened();
    void appImageRunsOnlyWhenVerified_data();
    void appImageRunsOnlyWhenVerified();
    void largePackageKeepsMemoryFlat();
    void progressDialogCancelEndsOnce();
    void secondDownloadAbandonsTheFirst();
    void untrustedCertificateGivesSslError();
    void silentServerTimesOut();
    void saveLocation_data();
    void saveLocation();
    void progressTextWithoutTotal();
    void quitsAfterTheLaunch();
    void sizesAndDurations_data();
    void sizesAndDurations();
};

namespace {

QStringList g_opened;  // what reached the desktop opener

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// Hidden files are listed too, so a partial download left under a dot name would also fail the
// comparison.
QStringList downloadedFiles()
{
    return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Reproducible content in which neighbouring blocks differ. The term i * 7 repeats every 256
// bytes, and i >> 9 adds one more for each 512 bytes: with seed 'a', byte 0 is 'a', byte 1 is 'h'
// and byte 512 is 'b'. A lost block therefore shifts the data visibly, and another seed gives
// another package.
QByteArray packageBytes(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 9));
    return b;
}

QString sha256(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Every signal of a download, one line each.
struct Events {
    // The lambdas append to lines through this, so the object must not be copied or moved. It has
    // to exist before downloadPackage() is called, or early signals such as started are lost.
    explicit Events(DownloadBinary* d)
    {
        QObject::connect(d, &DownloadBinary::downloadStarted, d, [this](const QUrl&, const QString& p) {
            lines.append(QStringLiteral("started ") + QFileInfo(p).fileName());
        });
        QObject::connect(d, &DownloadBinary::downloadFailed, d, [this](const QString& e) { lines.append("failed " + e); });
        QObject::connect(d, &DownloadBinary::verificationFailed, d, [this](const QString& e, const QString& a) {
            lines.append("verification " + e + " " + a);
        });
        QObject::connect(d, &DownloadBinary::downloadFinished, d, [this](const QString& p) {
            lines.append(QStringLiteral("finished ") + QFileInfo(p).fileName());
        });
        QObject::connect(d, &DownloadBinary::packageNotVerified, d, [this](const QString& p, const QString&) {
            lines.append(QStringLiteral("not verified ") + QFileInfo(p).fileName());
        });
        QObject::connect(d, &DownloadBinary::installerLaunched, d, [this](const QString& p) {
            lines.append(QStringLiteral("launched ") + QFileInfo(p).fileName());
        });
        QObject::connect(d, &DownloadBinary::installerLaunchFailed, d, [this](const QString& e) {
            lines.append("launch failed " + e);
        });
    }
    // True once a line other than started or finished has come. finished does not end a download,
    // because launched, launch failed or not verified follows it; a wait that stopped there would
    // compare an incomplete list.
    bool ended() const
    {
        for (const QString& l : lines)
            if (!l.startsWith(QLatin1String("started")) && !l.startsWith(QLatin1String("finished")))
                return true;
        return false;
    }
    QStringList lines;
};

} // namespace

// The opener answers false for a path that contains refused, which is how the refused.deb row gets
// its launch failure. The path is recorded before that answer, so g_opened also holds openings
// that failed.
void tst_PackageDownload::initTestCase()
{
    FakeUpdateService::trust_test_ca();
    PackageOpener::setDesktopOpenerForTests([](const QUrl& url) {
        g_opened.append(url.toLocalFile());
        return !url.toLocalFile().contains(QLatin1String("refused"));
    });
}

void tst_PackageDownload::cleanupTestCase()
{
    PackageOpener::setDesktopOpenerForTests(nullptr);
    PackageOpener::setOpenerForTests(nullptr);
}

// Removes the whole download folder, not just the files of the last test. Each row therefore
// begins with no folder at all, and downloadedFiles() shows just what that row left.
void tst_PackageDownload::init()
{
    g_opened.clear();
    QDir(downloads()).removeRecursively();
}

// Each row lists the exact lines Events must record. outcome() replaces %1 and %2 by digests, and
// a * leaves open text that is not fixed here, such as a message from the network layer.
void tst_PackageDownload::outcome_data()
{
    QTest::addColumn<QString>("address");  // "https", "http", "redirect-http", "missing"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("digest");   // "right", "upper-colons", "wrong", "altered", "none"
    QTest::addColumn<bool>("verifiedRecord");
    QTest::addColumn<QStringList>("events");  // %1: the right digest, %2: the digest of what was served
    QTest::addColumn<bool>("kept");

    QTest::newRow("verified package opens")
        << "https" << "ostrel.deb" << "right" << true
        << QStringList{"started ostrel.deb", "finished ostrel.deb", "launched ostrel.deb"} << true;
    QTest::newRow("upper-case digest with colons")
        << "https" << "ostrel.deb" << "upper-colons" << true
        << QStringList{"started ostrel.deb", "finished ostrel.deb", "launched ostrel.deb"} << true;
    // The verification line gives the expected digest first, then the computed one: here 64 zeros
    // against the real digest. No finished line comes, since a rejected package does not count as
    // finished.
    QTest::newRow("wrong digest: deleted, never opened")
        << "https" << "ostrel.deb" << "wrong" << true
        << QStringList{"started ostrel.deb", "verification " + QString(64, QLatin1Char('0')) + " %1"} << false;
    QTest::newRow("package altered after its record")
        << "https" << "ostrel.deb" << "altered" << true << QStringList{"started ostrel.deb", "verification %1 %2"} << false;
    QTest::newRow("record without digest: kept, not opened")
        << "https" << "ostrel.deb" << "none" << true
        << QStringList{"started ostrel.deb", "finished ostrel.deb", "not verified ostrel.deb"} << true;
    // The digest matches, but the record that gave it is not a verified one, so the outcome is the
    // same as with no digest: file kept, nothing opened.
    QTest::newRow("digest not from a verified record")
        << "https" << "ostrel.deb" << "right" << false
        << QStringList{"started ostrel.deb", "finished ostrel.deb", "not verified ostrel.deb"} << true;
    QTest::newRow("opener refuses")
        << "https" << "refused.deb" << "right" << true
        << QStringList{"started refused.deb", "finished refused.deb",
                       QStringLiteral("launch failed Impossible d’ouvrir le fichier téléchargé.")}
        << true;
    QTest::newRow("http package refused")
        << "http" << "ostrel.deb" << "right" << true
        << QStringList{"failed Adresse du paquet refusée : seul un téléchargement https est accepté."} << false;
    // The first address is https, so the download starts and the refusal comes with the redirect.
    // In the plain http row above nothing starts.
    QTest::newRow("redirect to http refused")
        << "redirect-http" << "ostrel.deb" << "right" << true
        << QStringList{"started ostrel.deb", "failed *"} << false;
    QTest::newRow("missing on the server")
        << "missing" << "ostrel.deb" << "right" << true << QStringList{"started ostrel.deb", "failed *Not Found*"} << false;
}

void tst_PackageDownload::outcome()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(QString, digest);
    QFETCH(bool, verifiedRecord);
    QFETCH(QStringList, events);
    QFETCH(bool, kept);

    FakeUpdateService service;
    FixtureServer plain;
    const QByteArray bytes = packageBytes(300000, 'a');
    const FakePackage package = service.add_package(QStringLiteral("/zeapps/files/") + name, bytes);
    QByteArray served = bytes;
    if (digest == QLatin1String("altered")) {
        // Flips the lowest bit of one byte. The size stays at 300000, so the digest is what has to
        // reveal the change.
        served[1000] = char(served[1000] ^ 1);
        service.alter_package(package, served);
    }
    plain.route("GET", "/zeapps/files/" + name, FixtureReply::text(bytes));
    QVERIFY(plain.start());
    service.server().route("GET", "/redirect/" + name,
                           FixtureReply::status_only(302).with_header("Location", plain.url("/zeapps/files/" + name).toUtf8()));
    QVERIFY(service.start());

    QUrl url(package.url);
    if (address == QLatin1String("http"))
        url = QUrl(plain.url("/zeapps/files/" + name));
    else if (address == QLatin1String("redirect-http"))
        url = QUrl(service.url("/redirect/" + name));
    else if (address == QLatin1String("missing"))
        url = QUrl(service.url("/zeapps/files/gone/") + name);

    QString expected = package.sha256;
    // Turns ab12... into AB:12:..., 32 pairs joined by colons with spaces around them: 98
    // characters in place of 64. The updater has to reduce this to the plain digest before it
    // compares.
    if (digest == QLatin1String("upper-colons")) {
        QStringList pairs;
        for (int i = 0; i < expected.size(); i += 2)
            pairs.append(expected.mid(i, 2).toUpper());
        expected = QStringLiteral("  ") + pairs.join(QLatin1Char(':')) + QStringLiteral(" ");
    } else if (digest == QLatin1String("wrong")) {
        expected = QString(64, QLatin1Char('0'));
    } else if (digest == QLatin1String("none")) {
        expected.clear();
    }

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    // The three flags after the digest are, as the other tests use them, quit after the launch,
    // show the progress dialog and ask where to save. The last argument says whether the digest
    // came from a verified record.
    updater.downloadPackage(url, QString(), expected, false, false, false, verifiedRecord);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);

    QCOMPARE(got.lines.size(), events.size());
    for (int i = 0; i < events.size(); ++i) {
        const QString want = QString(events.at(i)).replace(QStringLiteral("%1"), package.sha256).replace(QStringLiteral("%2"), sha256(served));
        if (want.contains(QLatin1Char('*'))) {
            // escape() makes the whole text literal and turns * into \*, which is then replaced by
            // .* here; dots in the expected text keep matching just a dot. The pattern is anchored
            // at both ends, so the fixed parts must still fit the line.
            const QString pattern = QRegularExpression::escape(want).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
            QVERIFY2(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(got.lines.at(i)).hasMatch(),
                     qPrintable(got.lines.at(i)));
        }
        else
            QCOMPARE(got.lines.at(i), want);
    }
    // Nothing half-written stays behind; a kept file holds exactly the bytes.
    QCOMPARE(downloadedFiles(), kept ? QStringList{name} : QStringList{});
    if (kept) {
        QFile f(QDir(downloads()).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), served);
    }
    // The prefix launch fits both launched and launch failed: in either case the opener must have
    // received the path, exactly once.
    const bool opened = got.lines.last().startsWith(QLatin1String("launch"));
    QCOMPARE(g_opened, opened ? QStringList{QDir(downloads()).filePath(name)} : QStringList{});
    if (address == QLatin1String("http"))
        QCOMPARE(plain.request_count(), 0);
}

// No verified flag is passed here: checkForUpdates() reads the record from the http server and
// installLastAssetDetached() starts the download, so the updater itself has to keep track of how
// the record was fetched.
void tst_PackageDownload::recordOverHttpIsNeverOpened()
{
    // The package itself is on https with the right digest; only its record came in the clear.
    FakeUpdateService packages;
    const FakePackage package = packages.add_package("/files/ostrel-3.5.3.deb", packageBytes(5000, 'x'));
    QVERIFY(packages.start());
    // The braces matter: with parentheses this line would declare a function instead of creating
    // an object.
    FakeUpdateService clear{FixtureServer::Options()};
    const QString product = QStringLiteral("BRIVANEOSTREL");
    clear.set_listing(product, {"3.5"});
    clear.set_index(product, "3.5", "STABLE", FakeUpdateService::index("3.5.3", QString(), {FakeUpdateService::build(package)}));
    QVERIFY(clear.start());
    clear.install_as_apps_url();

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
    updater.checkForUpdates();
    QVERIFY(available.wait(20000));

    ScriptedPrompt prompt;
    prompt.answer_file(QDir(downloads()).filePath("ostrel-3.5.3.deb"));
    Events got(&updater);
    QVERIFY(updater.installLastAssetDetached(false));
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines, (QStringList{"started ostrel-3.5.3.deb", "finished ostrel-3.5.3.deb",
                                     "not verified ostrel-3.5.3.deb"}));
    QVERIFY(g_opened.isEmpty());
}

void tst_PackageDownload::appImageRunsOnlyWhenVerified_data()
{
    QTest::addColumn<bool>("rightDigest");
    QTest::newRow("matching digest runs") << true;
    QTest::newRow("wrong digest never runs and is gone") << false;
}

// The package is a small shell script that writes a marker file, so the test can tell a program
// that really ran from one that was merely reported as launched.
void tst_PackageDownload::appImageRunsOnlyWhenVerified()
{
    QFETCH(bool, rightDigest);
    QTemporaryDir scratch;
    const QString marker = scratch.filePath(QStringLiteral("ran"));
    const QByteArray script = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n";
    FakeUpdateService service;
    const FakePackage package = service.add_package("/files/Ostrel-3.5.3.AppImage", script);
    QVERIFY(service.start());

    QStringList started;
    PackageOpener::setOpenerForTests([&started](const QString& path) {
        started.append(path);
        return PackageOpener::platformOpen(path);
    });
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    updater.downloadPackage(QUrl(package.url), QString(), rightDigest ? package.sha256 : sha256("other"), false, false,
                            false, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    // The hook refers to the local started and must not outlive it. It is taken out before the
    // checks below, which return from the function when they fail.
    PackageOpener::setOpenerForTests(nullptr);

    const QString path = QDir(downloads()).filePath("Ostrel-3.5.3.AppImage");
    if (rightDigest) {
        QCOMPARE(got.lines.last(), QStringLiteral("launched Ostrel-3.5.3.AppImage"));
        QCOMPARE(started, QStringList{path});
        QVERIFY(QFileInfo(path).permissions() & QFileDevice::ExeOwner);
        // The script runs as a separate process, so its marker may appear after the launched
        // signal; hence a check that polls.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        QVERIFY(g_opened.isEmpty());  // started directly, not through the desktop
    } else {
        QVERIFY(got.lines.last().startsWith(QLatin1String("verification ")));
        QVERIFY(started.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(marker));
    }
}

// Streams 200 MB and samples the resident memory of the process at each progress report. The
// package has to be hashed and written as it arrives; collecting it in memory would break the
// limits checked at the end.
void tst_PackageDownload::largePackageKeepsMemoryFlat()
{
    constexpr qint64 kTotal = 200LL * 1024 * 1024;
    constexpr int kChunk = 1024 * 1024;
    // Each chunk is 1 MB of a single letter, A to Z and then A again. The digest loop and the
    // server both build their chunks here, so the expected digest needs no 200 MB array.
    auto chunkAt = [](qint64 index) { return QByteArray(kChunk, char('A' + index % 26)); };
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (qint64 i = 0; i < kTotal / kChunk; ++i)
        digest.addData(chunkAt(i));

    // The producer stays about 8 MB ahead of what the client took, so the
    // fixture's own buffers do not count in the measure.
    auto received = std::make_shared<std::atomic<qint64>>(0);
    FakeUpdateService service;
    FixtureReply big = FixtureReply::streaming(
        [received, chunkAt](StreamWriter& w) {
            qint64 sent = 0;
            // With the client still at 0, chunks go out until 9 MB are sent; then the lead exceeds
            // 8 MB and the inner loop waits. After 100 waits of 2 ms, about 200 ms, one more chunk
            // goes anyway, since waiting without limit for a late progress report could stall both
            // sides.
            for (qint64 i = 0; sent < kTotal; ++i) {
                // Progress reports are spaced out by Qt: a quiet spell lets one more chunk go.
                for (int waited = 0; sent - received->load() > 8 * kChunk && waited < 100; ++waited)
                    if (!w.sleep_ms(2))
                        return;
                if (!w.write(chunkAt(i)))
                    return;
                sent += kChunk;
            }
        },
        "application/octet-stream", FixtureReply::Framing::ContentLength);
    // ContentLength framing needs the length up front, and a stream that is still being produced
    // cannot supply it.
    big.announced_length = kTotal;
    service.server().route("GET", "/files/big.deb", big);
    QVERIFY(service.start());

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    const qint64 before = resident_kb();
    qint64 peak = before;
    qint64 atQuarter = -1;
    connect(&updater, &DownloadBinary::downloadProgress, this, [&](qlonglong r, qlonglong) {
        received->store(r);
        const qint64 now = resident_kb();
        peak = qMax(peak, now);
        // Set once, by the first report at or past 50 MB. It stays -1 if no such report comes,
        // which the last check turns into a failure.
        if (atQuarter < 0 && r >= kTotal / 4)
            atQuarter = now;
    });
    updater.downloadPackage(QUrl(service.url("/files/big.deb")), QString(),
                            QString::fromLatin1(digest.result().toHex()), false, false, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 120000);
    QCOMPARE(got.lines.last(), QStringLiteral("launched big.deb"));
    QCOMPARE(QFileInfo(QDir(downloads()).filePath("big.deb")).size(), kTotal);
    // Bounded by the buffers in flight, not by the package: nothing grows past the first quarter.
    qInfo() << "resident growth kB:" << peak - before << "after the first quarter:" << peak - atQuarter;
    // 128 * 1024 kB is 128 MB, below the 200 MB of the package, so holding it whole would fail.
    // The second limit is tighter: less than 32 MB of growth while the remaining 150 MB come in.
    QVERIFY2(peak - before < 128 * 1024, qPrintable(QStringLiteral("resident memory grew by %1 kB").arg(peak - before)));
    QVERIFY2(atQuarter > 0 && peak - atQuarter < 32 * 1024,
             qPrintable(QStringLiteral("grew by %1 kB after the first quarter").arg(peak - atQuarter)));
    QFile::remove(QDir(downloads()).filePath("big.deb"));
}

void tst_PackageDownload::progressDialogCancelEndsOnce()
{
    FakeUpdateService service;
    const FakePackage package = service.add_package("/files/slow.deb", packageBytes(400000, 's'), 4000, 20);
    QVERIFY(service.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    QSignalSpy progress(&updater, &DownloadBinary::downloadProgress);
    updater.downloadPackage(QUrl(package.url), QString(), package.sha256, false, true, false, true);
    QVERIFY(progress.wait(20000));

    // The dialog is destroyed in the course of the test. The QPointer turns null at that moment,
    // which is what the QTRY_VERIFY(!dialog) below waits for.
    QPointer<QProgressDialog> dialog;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
            dialog = d;
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Téléchargement de la mise à jour"));
    QVERIFY(dialog->labelText().startsWith(QStringLiteral("Téléchargement du paquet")));
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines, (QStringList{"started slow.deb", QStringLiteral("failed Téléchargement annulé.")}));
    QCOMPARE(downloadedFiles(), QStringList{});
    QTRY_VERIFY(!dialog);
    QVERIFY(g_opened.isEmpty());
}

// Starting a second download on the same updater drops the first without a failed line, and its
// partial file is removed. Had the first reported a failure, ended() would have stopped the wait
// early and the list would differ.
void tst_PackageDownload::secondDownloadAbandonsTheFirst()
{
    FakeUpdateService service;
    const FakePackage slow = service.add_package("/files/first.deb", packageBytes(400000, 'f'), 4000, 20);
    const FakePackage quick = service.add_package("/files/second.deb", packageBytes(3000, 'q'));
    QVERIFY(service.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    QSignalSpy progress(&updater, &DownloadBinary::downloadProgress);
    updater.downloadPackage(QUrl(slow.url), QString(), slow.sha256, false, false, false, true);
    QVERIFY(progress.wait(20000));
    updater.downloadPackage(QUrl(quick.url), QString(), quick.sha256, false, false, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines, (QStringList{"started first.deb", "started second.deb", "finished second.deb",
                                     "launched second.deb"}));
    QCOMPARE(downloadedFiles(), QStringList{"second.deb"});
}

// The certificate is self-signed, so the handshake fails and the server counts no request. The
// text after the SSL prefix is left open. The download was asked to show a dialog, and the loop at
// the end checks that none is left on screen.
void tst_PackageDownload::untrustedCertificateGivesSslError()
{
    const TestCert& cert = TestCerts::instance().self_signed();
    FakeUpdateService service(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    const FakePackage package = service.add_package("/files/ostrel.deb", packageBytes(3000, 'u'));
    QVERIFY(service.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    updater.downloadPackage(QUrl(package.url), QString(), package.sha256, false, true, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines.size(), 2);
    QVERIFY2(got.lines.last().startsWith(QLatin1String("failed Erreur SSL: ")), qPrintable(got.lines.last()));
    QCOMPARE(downloadedFiles(), QStringList{});
    QCOMPARE(service.server().request_count(), 0);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!(qobject_cast<QProgressDialog*>(w) && w->isVisible()));
}

void tst_PackageDownload::silentServerTimesOut()
{
    FakeUpdateService service;
    service.server().route("GET", "/files/mute.deb", FixtureReply::no_reply());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    DownloadBinary::Timeouts t;
    t.package = 300;
    updater.setTimeouts(t);
    Events got(&updater);
    updater.downloadPackage(QUrl(service.url("/files/mute.deb")), QString(), QString(64, QLatin1Char('a')), false,
                            false, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    // Told apart from the user's own cancel.
    QCOMPARE(got.lines, (QStringList{"started mute.deb", QStringLiteral("failed Délai dépassé : le serveur n'envoie plus le paquet.")}));
    QCOMPARE(downloadedFiles(), QStringList{});
}

void tst_PackageDownload::saveLocation_data()
{
    QTest::addColumn<QString>("path");       // package path on the server
    QTest::addColumn<QString>("answer");     // "" cancels, else a file name in a chosen folder
    QTest::addColumn<QString>("proposed");   // file name the dialog proposed
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("last");
    QTest::newRow("cancelled") << "/files/ostrel.deb" << "" << "ostrel.deb" << "Fichier (*.deb)"
                               << QStringLiteral("failed Opération annulée par l’utilisateur.");
    QTest::newRow("elsewhere") << "/files/ostrel.deb" << "mine.deb" << "ostrel.deb" << "Fichier (*.deb)"
                               << "launched mine.deb";
    // An address that ends in a slash gives no name, so update.bin is proposed and the filter
    // follows its suffix.
    QTest::newRow("no file name in the address") << "/files/latest/" << "pkg.bin" << "update.bin" << "Fichier (*.bin)"
                                                 << "launched pkg.bin";
}

// With the sixth argument true the updater asks for a path before it contacts the server: in the
// cancelled row the request count stays 0. The dialog opens in Downloads with the proposed name,
// but the file goes to whatever path was answered.
void tst_PackageDownload::saveLocation()
{
    QFETCH(QString, path);
    QFETCH(QString, answer);
    QFETCH(QString, proposed);
    QFETCH(QString, filter);
    QFETCH(QString, last);
    FakeUpdateService service;
    const FakePackage package = service.add_package(path, packageBytes(2000, 'p'));
    QVERIFY(service.start());
    QTemporaryDir chosen;
    ScriptedPrompt prompt;
    if (answer.isEmpty())
        prompt.cancel();
    else
        prompt.answer_file(chosen.filePath(answer));

    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    updater.downloadPackage(QUrl(package.url), QString(), package.sha256, false, false, true, true);
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines.last(), last);
    QCOMPARE(prompt.count(), 1);
    const PromptFileQuestion q = prompt.last().file;
    QCOMPARE(q.kind, PromptFileQuestion::SaveFile);
    QCOMPARE(q.caption, QStringLiteral("Enregistrer la mise à jour"));
    QCOMPARE(q.directory, QDir(downloads()).filePath(proposed));
    QCOMPARE(q.filter, filter);
    if (answer.isEmpty()) {
        QCOMPARE(service.server().request_count(), 0);
    } else {
        QCOMPARE(g_opened, QStringList{chosen.filePath(answer)});
        QVERIFY(QFile::exists(chosen.filePath(answer)));
    }
}

// Chunked framing announces no total length, and Qt reports such a total as -1. Remaining time
// cannot be worked out without a total, so the dialog has to leave it out.
void tst_PackageDownload::progressTextWithoutTotal()
{
    FakeUpdateService service;
    const QByteArray bytes = packageBytes(600000, 'c');
    QList<FixtureChunk> chunks;
    for (int at = 0; at < bytes.size(); at += 6000)
        chunks.append({bytes.mid(at, 6000), 15});
    service.server().route("GET", "/files/", FixtureReply::streamed(chunks, FixtureReply::Framing::Chunked));
    QVERIFY(service.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    QList<qlonglong> totals;
    connect(&updater, &DownloadBinary::downloadProgress, this, [&totals](qlonglong, qlonglong t) { totals.append(t); });
    updater.downloadPackage(QUrl(service.url("/files/")), QString(), sha256(bytes), false, true, false, true);
    QProgressDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
            dialog = d;
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Téléchargement du paquet\nFichier : (inconnu)"));
    // The size is unknown: a busy bar, and the text gives what came and the rate only.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->labelText().contains(QStringLiteral("Reçu : ")), 20000);
    QCOMPARE(dialog->maximum(), 0);
    QVERIFY2(dialog->labelText().startsWith(QStringLiteral("Téléchargement du paquet\nReçu : ")),
             qPrintable(dialog->labelText()));
    QVERIFY(dialog->labelText().contains(QStringLiteral("  ·  Débit : ")));
    QVERIFY(!dialog->labelText().contains(QStringLiteral("Restant")));
    QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 20000);
    QCOMPARE(got.lines.last(), QStringLiteral("launched update.bin"));
    QVERIFY(totals.contains(-1));
}

void tst_PackageDownload::quitsAfterTheLaunch()
{
    FakeUpdateService service;
    const FakePackage package = service.add_package("/files/ostrel.deb", packageBytes(2000, 'z'));
    QVERIFY(service.start());
    DownloadBinary updater(QStringLiteral("3.5.2"), nullptr, nullptr);
    Events got(&updater);
    updater.downloadPackage(QUrl(package.url), QString(), package.sha256, true, false, false, true);
    QTimer watchdog;
    // Ends a hung run after 60 seconds with code 7, which the comparison with 0 turns into a
    // failure instead of an endless wait.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    watchdog.start(60000);
    // The launch ends the program's event loop by itself.
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(got.lines.last(), QStringLiteral("launched ostrel.deb"));
}

// One value serves both functions, as bytes and as seconds. Units step by 1024, and the decimals
// shrink as the number grows: 3725 / 1024 gives 3.64, 52428800 bytes give 50.0, and 2048 is shown
// with none.
void tst_PackageDownload::sizesAndDurations_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("duration");
    QTest::newRow("zero") << qint64(0) << "0 octets" << "0:00";
    QTest::newRow("negative") << qint64(-5) << "-5 octets" << "0:00";
    QTest::newRow("bytes") << qint64(512) << "512 octets" << "8:32";
    QTest::newRow("under a minute") << qint64(59) << "59 octets" << "0:59";
    QTest::newRow("a minute and a second") << qint64(61) << "61 octets" << "1:01";
    // 3725 seconds are 3600 + 120 + 5. Minutes take two digits once hours are shown, hence
    // 1:02:05, while 61 seconds stay at 1:01.
    QTest::newRow("hours") << qint64(3725) << "3.64 Ko" << "1:02:05";
    QTest::newRow("1.5 Ko") << qint64(1536) << "1.50 Ko" << "25:36";
    QTest::newRow("tens of Mo") << qint64(52428800) << "50.0 Mo" << "14563:33:20";
    // To is the last unit, so a larger size gives a larger number instead of a new unit. Hours
    // likewise are not turned into days.
    QTest::newRow("beyond To") << qint64(1024) * 1024 * 1024 * 1024 * 2048 << "2048 To" << "625499948245:54:08";
}

void tst_PackageDownload::sizesAndDurations()
{
    QFETCH(qint64, value);
    QFETCH(QString, size);
    QFETCH(QString, duration);
    QCOMPARE(formatByteSize(value), size);
    QCOMPARE(formatDuration(value), duration);
}

QTEST_MAIN(tst_PackageDownload)
#include "tst_PackageDownload.moc"
