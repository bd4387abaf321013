#include "downloads/ZeDownload_thread.h"
#include "downloads/DownloadFixtures.h"
#include "app/CurlHandles.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace download_fixtures;

namespace {
const QByteArray kBody = QByteArray("minute file\n") + QByteArray(60000, 'v');
const QByteArray kPath = "/cgi-bin/zeapictrl";

QByteArray hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}


FixtureReply octet(const QByteArray& body, int status = 200)
{
    return FixtureReply::text(body, status, "application/octet-stream");
}

FixtureReply with_digest(FixtureReply r, const QByteArray& digest)
{
    return r.with_header("Content-Digest", "sha-256=" + digest);
}

// What the worker reported, gathered on the test's thread.
struct Outcome : QObject {
    QString finished_sha;
    QString error;
    int reports = 0;
    int progress = 0;
    void attach(ZeDownload_thread* w)
    {
        connect(w, &ZeDownload_thread::download_finished, this, [this](const QString& sha) {
            finished_sha = sha;
            ++reports;
        });
        connect(w, &ZeDownload_thread::download_error, this, [this](const QString&, const QString& message) {
            error = message;
            ++reports;
        });
        connect(w, &ZeDownload_thread::downloadProgress, this, [this] { ++progress; });
    }
};

} // namespace

class tst_ZeDownload_thread : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void replies_data();
    void replies();
    void stopRemovesThePartialFile();
    void outputFailures_data();
    void outputFailures();
    void folderRemovedDuringTheTransfer();
};

void tst_ZeDownload_thread::init()
{
    ZeDownload_thread::set_stall_time_for_tests(30);
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).remove(curl_ca_file_setting());
}

void tst_ZeDownload_thread::replies_data()
{
    QTest::addColumn<QString>("server");  // "http", "ip" or "foreign" (https), "none"
    QTest::addColumn<QList<FixtureReply>>("reply");
    QTest::addColumn<QString>("sha");     // download_finished's text; empty with an error
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("file"); // what is left on disk; "-" none

    const QByteArray digest = hex(kBody);
    const QString line = QString::fromLatin1(digest) + QStringLiteral("\r\n");
    auto one = [](const FixtureReply& r) { return QList<FixtureReply>{r}; };

    QTest::newRow("digest header") << "http" << one(with_digest(octet(kBody), digest)) << line << "" << kBody;
    QTest::newRow("digest in capitals, as sent") << "http" << one(with_digest(octet(kBody), digest.toUpper()))
                                                 << QString(line).toUpper() << "" << kBody;
    QTest::newRow("two digest lines: the last") << "http"
                                                << one(with_digest(with_digest(octet(kBody), "00ff"), digest)) << line
                                                << "" << kBody;
    QTest::newRow("no digest") << "http" << one(octet(kBody)) << "" << "" << kBody;
    QTest::newRow("html 500") << "http"
                              << one(FixtureReply::text("<h1>500 Internal Server Error</h1>\nmore", 500, "text/html"))
                              << "" << "Server error 500" << QByteArray("-");
    QTest::newRow("html 404") << "http" << one(FixtureReply::text("<h1>Not Found</h1>", 404, "text/html")) << ""
                              << "IO FAILED" << QByteArray("-");
    QTest::newRow("json code in one chunk")
        << "http" << one(FixtureReply::text(R"({"ZERETURN_CODE":"ZE_NO_FILE"})", 200, "text/json")) << ""
        << "ZE_NO_FILE" << QByteArray("-");
    FixtureReply split = FixtureReply::streamed({{R"({"ZERETURN_CO)", 0}, {R"(DE":"ZE_NO_FILE"})", 80}},
                                                FixtureReply::Framing::Close, "text/json");
    QTest::newRow("json code over two chunks") << "http" << one(split) << "" << "Erreur de téléchargement"
                                               << QByteArray("-");
    QTest::newRow("empty body with digest") << "http" << one(with_digest(octet(QByteArray()), digest)) << line << ""
                                            << QByteArray("-");
    QTest::newRow("empty body without digest") << "http" << one(octet(QByteArray())) << "" << "Fichier non lisible"
                                               << QByteArray("-");
    QTest::newRow("application/json error text") << "http"
                                                 << one(FixtureReply::text("Error: no file\n", 200, "application/json"))
                                                 << "" << "Fichier vide" << QByteArray("-");
    QTest::newRow("body short of its length") << "http" << one(with_digest(FixtureReply::cut_short(kBody, 1000), digest))
                                              << "" << QStringLiteral("Erreur réseau : connexion coupée avant la fin du fichier (1000 o sur 58 ko)")
                                              << QByteArray("-");
    // No range is ever asked: only a 200 covering the file from its first
    // byte is the file.
    const QString part = QStringLiteral("Erreur de téléchargement - Réponse partielle du serveur (%1) au lieu du "
                                        "fichier entier");
    const QByteArray length = QByteArray::number(kBody.size());
    QTest::newRow("206 to a request without a range")
        << "http"
        << one(with_digest(octet(kBody.left(1000), 206), digest).with_header("Content-Range", "bytes 0-999/" + length))
        << "" << part.arg("HTTP 206") << QByteArray("-");
    QTest::newRow("206 without a body")
        << "http" << one(FixtureReply::status_only(206).with_header("Content-Range", "bytes 0-0/" + length)) << ""
        << part.arg("HTTP 206") << QByteArray("-");
    QTest::newRow("200 with a range short of the file")
        << "http" << one(with_digest(octet(kBody.left(1000)), digest).with_header("Content-Range", "bytes 0-999/" + length))
        << "" << part.arg("bytes 0-999/" + length) << QByteArray("-");
    QTest::newRow("200 with a range of the whole file")
        << "http"
        << one(with_digest(octet(kBody), digest).with_header("Content-Range", "bytes 0-" + QByteArray::number(kBody.size() - 1) + "/" + length))
        << line << "" << kBody;
    QTest::newRow("203 with a body") << "http" << one(with_digest(octet(kBody, 203), digest)) << ""
                                     << "Erreur de téléchargement - Réponse HTTP 203 du serveur au lieu du fichier entier"
                                     << QByteArray("-");
    // Only the last answer describes the body: an early one's range, type
    // or digest is not the file's.
    FixtureReply early;
    early.raw = true;
    early.body = "HTTP/1.1 103 Early Hints\r\nContent-Range: bytes 0-999/" + length
        + "\r\nContent-Type: text/html\r\nContent-Digest: sha-256=00ff\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + length + "\r\nConnection: close\r\n\r\n" + kBody;
    early.close_after = true;
    QTest::newRow("an early answer with a range, then the whole file") << "http" << one(early) << "" << ""
                                                                        << kBody;
    QTest::newRow("404 typed as a file") << "http" << one(with_digest(octet(kBody, 404), digest)) << ""
                                         << "Erreur de téléchargement - HTTP 404" << QByteArray("-");
    QTest::newRow("404 without body") << "http" << one(FixtureReply::status_only(404)) << ""
                                      << "Erreur de téléchargement - HTTP 404" << QByteArray("-");
    // Only a 2xx body is the file: a redirect's body, whatever its type, is not.
    QTest::newRow("302 with a body typed as a file")
        << "http" << one(with_digest(octet(kBody, 302), digest).with_header("Location", "/elsewhere")) << ""
        << "Erreur de téléchargement - HTTP 302" << QByteArray("-");
    QTest::newRow("301 with a JSON body") << "http" << one(FixtureReply::redirect(301, "/elsewhere", R"({"a":1})"))
                                          << "" << "Erreur de téléchargement - HTTP 301" << QByteArray("-");
    QTest::newRow("307 without a body") << "http" << one(FixtureReply::status_only(307).with_header("Location", "/x"))
                                        << "" << "Erreur de téléchargement - HTTP 307" << QByteArray("-");
    FixtureReply stall = FixtureReply::streamed({{kBody.left(500), 0}}, FixtureReply::Framing::Close);
    stall.hold_open = true;
    QTest::newRow("stalled transfer") << "http" << one(stall) << "" << QStringLiteral("Erreur réseau : le serveur ne répond plus (délai dépassé)")
                                      << QByteArray("-");
    QTest::newRow("nobody listening") << "none" << one(octet(kBody)) << "" << QStringLiteral("Erreur réseau : connexion au serveur impossible")
                                      << QByteArray("-");
    QTest::newRow("https, CA of the setting") << "ip" << one(with_digest(octet(kBody), digest)) << line << ""
                                              << kBody;
    QTest::newRow("https, certificate of another CA") << "foreign" << one(with_digest(octet(kBody), digest)) << ""
                                                      << QStringLiteral("Erreur réseau : certificat du serveur refusé") << QByteArray("-");
}

void tst_ZeDownload_thread::replies()
{
    QFETCH(QString, server);
    QFETCH(QList<FixtureReply>, reply);
    QFETCH(QString, sha);
    QFETCH(QString, error);
    QFETCH(QByteArray, file);

    TestCerts& certs = TestCerts::instance();
    std::unique_ptr<FixtureServer> fixture;
    if (server == QLatin1String("ip") || server == QLatin1String("foreign")) {
        const TestCert& leaf = server == QLatin1String("ip") ? certs.ip_leaf() : certs.foreign_leaf();
        QVERIFY(leaf.is_valid());
        fixture = std::make_unique<FixtureServer>(FixtureServer::Options::https(leaf.chain_path, leaf.key_path));
        QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).setValue(curl_ca_file_setting(), certs.ca().cert_path);
    } else {
        fixture = std::make_unique<FixtureServer>();
    }
    fixture->route_sequence("GET", QString::fromLatin1(kPath), reply);
    QVERIFY(fixture->start());
    const QString url = fixture->url(QString::fromLatin1(kPath) + QStringLiteral("?zectrl=zedownload&key=K3YS3CR3T"));
    if (server == QLatin1String("none"))
        fixture->stop();
    if (QTest::currentDataTag() == QLatin1String("stalled transfer"))
        ZeDownload_thread::set_stall_time_for_tests(1);

    QTemporaryDir dir(test_tmp() + QStringLiteral("/w-XXXXXX"));
    const QString path = dir.path() + QStringLiteral("/142500_cam.zevideo");
    if (file != "-") {
        // An older, longer attempt: nothing of it may trail the new file.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(kBody.size() + 5000, 'o'));
    }
    LogCapture log;
    Outcome outcome;
    ZeDownload_thread worker(url, path);
    outcome.attach(&worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished() && outcome.reports > 0, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(outcome.reports, 1);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.finished_sha, sha);
    if (file == "-")
        QVERIFY2(!QFile::exists(path), "a partial or error file was left");
    else
        QCOMPARE(read_all(path), file);
    QVERIFY(!log.any_contains(QStringLiteral("K3YS3CR3T")));
    QVERIFY(log.any_contains(QStringLiteral("get data with libcurl :: ") + fixture->url(QString::fromLatin1(kPath))
                             + QStringLiteral("?<query>")));
}

void tst_ZeDownload_thread::stopRemovesThePartialFile()
{
    FixtureServer server;
    FixtureReply trickle = FixtureReply::streaming([](StreamWriter& w) {
        while (w.write(QByteArray(1000, 't')) && w.sleep_ms(50)) {
        }
    });
    server.route("GET", QString::fromLatin1(kPath), trickle);
    QVERIFY(server.start());
    QTemporaryDir dir(test_tmp() + QStringLiteral("/s-XXXXXX"));
    const QString path = dir.path() + QStringLiteral("/142500_cam.zevideo");
    Outcome outcome;
    ZeDownload_thread worker(server.url(QString::fromLatin1(kPath)), path);
    outcome.attach(&worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 10000);
    worker.request_stop();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(outcome.error, QStringLiteral("Téléchargement interrompu"));
    QCOMPARE(outcome.reports, 1);
    QVERIFY(!QFile::exists(path));
}

void tst_ZeDownload_thread::outputFailures_data()
{
    output_failure_rows(kBody);
}

void tst_ZeDownload_thread::outputFailures()
{
    QFETCH(QString, place);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    const bool removed = place != QLatin1String("a-folder");  // nothing left at the path

    QTemporaryDir dir(test_tmp() + QStringLiteral("/o-XXXXXX"));
    const QString path = unwritable_place(place, dir.path(), QStringLiteral("142500_cam.zevideo"));
    if (path.isEmpty())
        QSKIP("this place cannot be made here");
    FixtureServer server;
    server.route("GET", QString::fromLatin1(kPath), with_digest(octet(body), hex(body)));
    QVERIFY(server.start());

    Outcome outcome;
    ZeDownload_thread worker(server.url(QString::fromLatin1(kPath)), path);
    outcome.attach(&worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished() && outcome.reports > 0, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(outcome.reports, 1);
    QCOMPARE(outcome.error, message);
    QVERIFY(outcome.finished_sha.isEmpty());
    if (removed)
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
    else
        QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(read_all(dir.path() + QLatin1Char('/') + kNotAFolder),
             place == QLatin1String("under-a-file") ? QByteArray("user file") : QByteArray("-"));
}

// The folder goes while the file is written: the worker says so, it does
// not report the file as fetched.
void tst_ZeDownload_thread::folderRemovedDuringTheTransfer()
{
    auto go = std::make_shared<QAtomicInt>(0);
    FixtureServer server;
    server.route("GET", QString::fromLatin1(kPath), with_digest(held_reply(kBody, go), hex(kBody)));
    QVERIFY(server.start());
    QTemporaryDir top(test_tmp() + QStringLiteral("/v-XXXXXX"));
    const QString folder = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/142500_cam.zevideo");

    Outcome outcome;
    ZeDownload_thread worker(server.url(QString::fromLatin1(kPath)), path);
    outcome.attach(&worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 10000);
    QVERIFY(QDir(top.path() + QStringLiteral("/brivane_ab")).removeRecursively());
    go->storeRelease(1);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished() && outcome.reports > 0, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(outcome.reports, 1);
    QCOMPARE(outcome.error, QStringLiteral("Erreur à l'enregistrement : Dossier « %1 » introuvable").arg(folder));
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_GUILESS_MAIN(tst_ZeDownload_thread)
#include "tst_ZeDownload_thread.moc"
