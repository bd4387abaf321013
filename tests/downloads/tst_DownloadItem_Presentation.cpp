#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadFixtures.h"
#include "app/JSONparser.h"
#include "downloads/SqueezeLabel.h"
#include "net/NetworkAccessManager.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace download_fixtures;

namespace {
const QString kDay = QStringLiteral("2024-05-03");
const QByteArray kBody = QByteArray("recorded minute\n") + QByteArray(90000, 'r');

FixtureReply octet(const QByteArray& body, const QByteArray& digest = QByteArray(), int status = 200)
{
    FixtureReply r = FixtureReply::text(body, status, "application/octet-stream");
    if (!digest.isEmpty())
        r.with_header("Content-Digest", "sha-256=" + digest);
    return r;
}

// No length: the body ends when the server closes.
FixtureReply unsized(FixtureReply r)
{
    r.framing = FixtureReply::Framing::Close;
    return r;
}

struct Rig {
    QTemporaryDir top{test_tmp() + QStringLiteral("/s-XXXXXX")};
    QString root = top.path() + QStringLiteral("/brivane_cd");
    QString day = root + QLatin1Char('/') + kDay;
    QString path = day + QStringLiteral("/142500_cam.zevideo");
    NetworkAccessManager manager;

    Rig()
    {
        QDir().mkpath(day);
        // Out of the cache every test of this build shares.
        manager.disk_cache()->setCacheDirectory(top.path() + QStringLiteral("/cache"));
    }
    std::unique_ptr<DownloadItem_Presentation> row(const QString& url, const QString& list_sha, bool in_day)
    {
        auto r = std::make_unique<DownloadItem_Presentation>(&manager, url, false, nullptr, path,
                                                             QString::number(kBody.size() / 1024));
        r->setType(QStringLiteral("single"));
        DownloadFileRecord record;
        record.set_file_name(QStringLiteral("142500_cam.zevideo"));
        record.set_file_path(path);
        record.set_file_url(url);
        record.set_archive_path(root);
        record.set_file_sha(list_sha);
        record.set_date(in_day ? kDay : QString());
        record.set_time(QStringLiteral("142500"));
        r->set_file_record(record);
        return r;
    }
    QJsonArray journal() const { return JSONparser(nullptr).get_json_array(day + QStringLiteral("/hash.json")); }
};

bool wait_end(DownloadItem_Presentation& row)
{
    return QTest::qWaitFor([&] { return row.isFinished(); }, 30000);
}
} // namespace

class tst_DownloadItem_Presentation : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void stopLeavesNoFileAndRetryStartsAfresh();
    void outputFailures_data();
    void outputFailures();
    void folderRemovedDuringTheDownload();
    void rangeOfAnEarlierAnswer_data();
    void rangeOfAnEarlierAnswer();
    void finishedCopy();
    void aFileDownloadedBeforeThenRefused();
};


void tst_DownloadItem_Presentation::replies_data()
{
    QTest::addColumn<QString>("server");  // "http", "none", "foreign"
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<QString>("list");    // the list's digest
    QTest::addColumn<bool>("inDay");
    QTest::addColumn<QString>("label");   // a trailing "*" matches any end; empty: the size text; "?": the size
                                          // text, "non vérifié"
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("journalled");

    const QByteArray good = sha256sum_of(kBody);
    const QString none;
    QTest::newRow("digest header") << "http" << octet(kBody, good) << none << true << "" << false << true;
    QTest::newRow("digest in capitals: journalled in lower case")
        << "http" << octet(kBody, good.toUpper()) << none << true << "" << false << true;
    QTest::newRow("list digest only") << "http" << octet(kBody) << QString::fromLatin1(good) << true << "" << false
                                      << true;
    QTest::newRow("digest differs") << "http" << octet(kBody, QByteArray(64, 'b')) << QString::fromLatin1(good) << true
                                    << "Erreur de téléchargement - Empreinte SHA-256 non conforme" << true << false;
    QTest::newRow("no digest: kept, not journalled, not vouched for") << "http" << octet(kBody) << none << true << "?"
                                                                      << false << false;
    QTest::newRow("no length, no digest") << "http" << unsized(octet(kBody)) << none << true << "?" << false << false;
    QTest::newRow("shorter than the list's size, no length, no digest")
        << "http" << unsized(octet(kBody.left(30000))) << none << true << "?" << false << false;
    QTest::newRow("no length, a digest") << "http" << unsized(octet(kBody, good)) << none << true << "" << false
                                         << true;
    QTest::newRow("outside a recording day") << "http" << octet(kBody, good) << none << false << "" << false << false;
    QTest::newRow("html page") << "http" << FixtureReply::text("<h1>500 Internal Server Error</h1>", 500, "text/html")
                               << none << true << "Erreur de téléchargement - <h1>500 Internal Server Error</h1>" << true
                               << false;
    QTest::newRow("HTML in capitals is data") << "http" << FixtureReply::text(kBody, 200, "TEXT/HTML") << none << true
                                              << "?" << false << false;
    QTest::newRow("json code") << "http" << FixtureReply::json(R"({"ZERETURN_CODE":"ZE_NO_FILE"})") << none << true
                               << "Erreur de téléchargement - ZE_NO_FILE" << true << false;
    QTest::newRow("json without code") << "http" << FixtureReply::json(R"({"other":1})") << none << true
                                       << "Erreur de téléchargement - " << true << false;
    QTest::newRow("404 typed as a file") << "http" << octet(kBody, good, 404) << none << true
                                         << "Erreur de téléchargement - HTTP 404" << true << false;
    // No range is ever asked: only a 200 covering the file from its first
    // byte is the file.
    const QString part = QStringLiteral("Erreur de téléchargement - Réponse partielle du serveur (%1) au lieu du "
                                        "fichier entier");
    QTest::newRow("206 to a request without a range")
        << "http" << octet(kBody.left(1000), good, 206).with_header("Content-Range", "bytes 0-999/90016") << none
        << true << part.arg("HTTP 206") << true << false;
    QTest::newRow("206 without a body") << "http"
                                        << FixtureReply::status_only(206).with_header("Content-Range", "bytes 0-0/90016")
                                        << none << true << part.arg("HTTP 206") << true << false;
    QTest::newRow("200 with a range short of the file")
        << "http" << octet(kBody.left(1000)).with_header("Content-Range", "bytes 0-999/90016") << none << true
        << part.arg("bytes 0-999/90016") << true << false;
    QTest::newRow("200 with a range not from the first byte")
        << "http" << octet(kBody.left(1000)).with_header("Content-Range", "bytes 89016-90015/90016") << none << true
        << part.arg("bytes 89016-90015/90016") << true << false;
    QTest::newRow("200 with a range of the whole file")
        << "http" << octet(kBody, good).with_header("Content-Range", "bytes 0-90015/90016") << none << true << ""
        << false << true;
    // Another success than the whole file is no file either, and says which.
    QTest::newRow("203 with a body") << "http" << octet(kBody, good, 203) << none << true
                                     << "Erreur de téléchargement - Réponse HTTP 203 du serveur au lieu du fichier entier"
                                     << true << false;
    QTest::newRow("empty body") << "http" << octet(QByteArray()) << none << true
                                << "Erreur de téléchargement - Fichier vide" << true << false;
    QTest::newRow("body short of its length") << "http" << FixtureReply::cut_short(kBody, 4000) << none << true
                                              << "Erreur réseau : *" << true << false;
    QTest::newRow("nobody listening") << "none" << octet(kBody) << none << true << "Erreur réseau : *" << true << false;
    QTest::newRow("certificate of an unknown CA") << "foreign" << octet(kBody, good) << none << true
                                                  << "Erreur réseau : *" << true << false;
}

void tst_DownloadItem_Presentation::replies()
{
    QFETCH(QString, server);
    QFETCH(FixtureReply, reply);
    QFETCH(QString, list);
    QFETCH(bool, inDay);
    QFETCH(QString, label);
    QFETCH(bool, failed);
    QFETCH(bool, journalled);

    std::unique_ptr<FixtureServer> fixture;
    if (server == QLatin1String("foreign")) {
        const TestCert& leaf = TestCerts::instance().foreign_leaf();
        QVERIFY(leaf.is_valid());
        fixture = std::make_unique<FixtureServer>(FixtureServer::Options::https(leaf.chain_path, leaf.key_path));
    } else {
        fixture = std::make_unique<FixtureServer>();
    }
    fixture->route("GET", "/cgi-bin/zedata", reply);
    QVERIFY(fixture->start());
    const QString url = fixture->url(QStringLiteral("/cgi-bin/zedata?f=1&key=S3CR3T"));
    if (server == QLatin1String("none"))
        fixture->stop();

    Rig rig;
    LogCapture log;
    auto row = rig.row(url, list, inDay);
    QSignalSpy status(row.get(), &Presentation_Interface::statusChanged);
    row->start_downloading_item();
    QVERIFY(wait_end(*row));

    QCOMPARE(row->hasError(), failed);
    QCOMPARE(row->isSuccessful(), !failed);
    QCOMPARE(!row->tryAgainButton->isHidden(), failed);
    const QString text = row->downloadInfoLabel->text();
    if (label.isEmpty())
        QCOMPARE(text, Presentation_Interface::size_text(reply.body.size()));
    else if (label == QLatin1String("?"))
        QCOMPARE(text, Presentation_Interface::size_text(reply.body.size()) + QStringLiteral(" - non vérifié"));
    else if (label.endsWith(QLatin1Char('*')))
        QVERIFY2(text.startsWith(label.chopped(1)), qPrintable(text));
    else
        QCOMPARE(text, label);
    QCOMPARE(read_all(rig.path), failed ? QByteArray("-") : reply.body);
    QStringList digests;
    for (const QJsonValue& v : rig.journal())
        digests.append(v.toObject().value(QStringLiteral("sha256")).toString());
    QCOMPARE(digests, journalled ? QStringList{QString::fromLatin1(sha256sum_of(reply.body))} : QStringList());
    QVERIFY(status.count() >= 1);
    for (const QString& line : log.matching(QStringLiteral("DownloadItem_Presentation")))
        QVERIFY2(!line.contains(QLatin1String("S3CR3T")), qPrintable(line));
}

void tst_DownloadItem_Presentation::stopLeavesNoFileAndRetryStartsAfresh()
{
    FixtureServer server;
    FixtureReply trickle = FixtureReply::streaming([](StreamWriter& w) {
        while (w.write(QByteArray(2000, 't')) && w.sleep_ms(40)) {
        }
    });
    const QByteArray good = sha256sum_of(kBody);
    server.route_sequence("GET", "/cgi-bin/zedata", {trickle, octet(kBody, good)});
    QVERIFY(server.start());
    Rig rig;
    auto row = rig.row(server.url(QStringLiteral("/cgi-bin/zedata")), QString(), true);
    row->start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rig.path).size() > 0, 20000);

    row->stopButton->click();
    QVERIFY(wait_end(*row));
    QVERIFY(!QFile::exists(rig.path));
    QVERIFY(!row->hasError());
    QVERIFY(!row->isSuccessful());  // ended, its retry button shown
    QVERIFY(!row->tryAgainButton->isHidden() && row->tryAgainButton->isEnabled());

    row->tryAgainButton->click();
    QVERIFY(!row->isFinished());
    QVERIFY(wait_end(*row));
    QVERIFY(row->isSuccessful());
    QCOMPARE(read_all(rig.path), kBody);
    QCOMPARE(rig.journal().size(), 1);
}

void tst_DownloadItem_Presentation::outputFailures_data()
{
    output_failure_rows(kBody);
}

// The row fails, says why, keeps nothing at the path and offers to try
// again; the file is not counted as downloaded.
void tst_DownloadItem_Presentation::outputFailures()
{
    QFETCH(QString, place);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    Rig rig;
    const QString path = unwritable_place(place, rig.day, QStringLiteral("cam.zevideo"));
    if (path.isEmpty())
        QSKIP("this place cannot be made here");
    FixtureServer server;
    server.route("GET", "/cgi-bin/zedata", octet(body, sha256sum_of(body)));
    QVERIFY(server.start());
    DownloadItem_Presentation row(&rig.manager, server.url(QStringLiteral("/cgi-bin/zedata")), false, nullptr, path,
                                  QString());
    row.start_downloading_item();
    QVERIFY(wait_end(row));

    QVERIFY(!row.isSuccessful());
    QVERIFY(row.hasError());
    QCOMPARE(row.downloadInfoLabel->text(), message);
    QVERIFY(!row.tryAgainButton->isHidden() && row.tryAgainButton->isEnabled());
    if (place == QLatin1String("a-folder"))
        QVERIFY(QFileInfo(path).isDir());
    else
        QVERIFY(!QFileInfo(path).isFile());
    if (place == QLatin1String("under-a-file"))
        QCOMPARE(read_all(rig.day + QLatin1Char('/') + kNotAFolder), QByteArray("user file"));
    QVERIFY(rig.journal().isEmpty());
}

// The folder goes while the file is written: the row fails and says so, it
// does not take the missing file for an empty reply.
void tst_DownloadItem_Presentation::rangeOfAnEarlierAnswer_data()
{
    QTest::addColumn<FixtureReply>("first");
    QTest::addColumn<bool>("credentials");
    const QByteArray range = "bytes 0-999/" + QByteArray::number(kBody.size());
    QTest::newRow("redirect carrying a range")
        << FixtureReply::redirect(302, QStringLiteral("/cgi-bin/zefinal")).with_header("Content-Range", range) << false;
    QTest::newRow("temporary redirect carrying a range")
        << FixtureReply::redirect(307, QStringLiteral("/cgi-bin/zefinal")).with_header("Content-Range", range) << false;
    QTest::newRow("401 carrying a range, then the file")
        << FixtureReply::status_only(401)
               .with_header("WWW-Authenticate", "Basic realm=\"zedata\"")
               .with_header("Content-Range", range)
        << true;
}

// Only the last answer of a chain describes the body: the whole file after a
// redirect or a login is the file, whatever range an earlier answer named.
void tst_DownloadItem_Presentation::rangeOfAnEarlierAnswer()
{
    QFETCH(FixtureReply, first);
    QFETCH(bool, credentials);
    const QByteArray good = sha256sum_of(kBody);
    FixtureServer server;
    server.route_handler("GET", "/cgi-bin/zedata", [first, good](const RecordedRequest& request) {
        if (request.has_header("Authorization"))
            return octet(kBody, good);
        return first;
    });
    server.route("GET", "/cgi-bin/zefinal", octet(kBody, good));
    QVERIFY(server.start());
    QUrl url(server.url(QStringLiteral("/cgi-bin/zedata")));
    if (credentials) {
        url.setUserName(QStringLiteral("operateur"));
        url.setPassword(QStringLiteral("s3cret"));
    }
    Rig rig;
    auto row = rig.row(url.toString(), QString(), true);
    row->start_downloading_item();
    QVERIFY(wait_end(*row));
    QVERIFY2(!row->hasError(), qPrintable(row->downloadInfoLabel->text()));
    QVERIFY(row->isSuccessful());
    QCOMPARE(read_all(rig.path), kBody);
    QCOMPARE(rig.journal().size(), 1);
    QCOMPARE(server.request_count(), 2);
}

void tst_DownloadItem_Presentation::folderRemovedDuringTheDownload()
{
    auto go = std::make_shared<QAtomicInt>(0);
    FixtureServer server;
    server.route("GET", "/cgi-bin/zedata", held_reply(kBody, go));
    QVERIFY(server.start());
    Rig rig;
    DownloadItem_Presentation row(&rig.manager, server.url(QStringLiteral("/cgi-bin/zedata")), false, nullptr,
                                  rig.path, QString());
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rig.path).size() > 0, 10000);
    QVERIFY(QDir(rig.root).removeRecursively());
    go->storeRelease(1);
    QVERIFY(wait_end(row));

    QVERIFY(row.hasError());
    QVERIFY(!row.isSuccessful());
    QCOMPARE(row.downloadInfoLabel->text(),
             QStringLiteral("Erreur à l'enregistrement : Dossier « %1 » introuvable").arg(rig.day));
    QVERIFY(!row.tryAgainButton->isHidden());
    QVERIFY(!QFileInfo::exists(rig.root));
}

void tst_DownloadItem_Presentation::finishedCopy()
{
    DownloadItem_Presentation row(nullptr, QStringLiteral("/d/brivane_x/2024-05-03/142500_cam.zevideo"));
    QVERIFY(row.isFinished() && !row.isStarted() && !row.hasError() && row.isSuccessful());
    QCOMPARE(row.get_filename(), QStringLiteral("/d/brivane_x/2024-05-03/142500_cam.zevideo"));
    QVERIFY(!row.openButton->isHidden() && !row.openRepButton->isHidden());
    QVERIFY(row.stopButton->isHidden() && row.progressBar->isHidden());
    row.tryAgainButton->click();  // hidden and disabled: nothing happens
    QVERIFY(row.isFinished());
}


void tst_DownloadItem_Presentation::aFileDownloadedBeforeThenRefused()
{
    // The same recording again, once whole, then refused by the server: a
    // kept copy of the first answer is revalidated, and Qt never ended that
    // reply.
    const FixtureReply whole = octet(kBody, sha256sum_of(kBody));
    const FixtureReply refused = FixtureReply::text("<h1>500 Internal Server Error</h1>", 500, "text/html");
    FixtureServer fixture;
    fixture.route_sequence("GET", "/cgi-bin/zedata", {whole, refused, whole, refused});
    QVERIFY(fixture.start());
    const QString url = fixture.url(QStringLiteral("/cgi-bin/zedata?f=1&key=S3CR3T"));
    Rig rig;
    auto first = rig.row(url, QString(), true);
    first->start_downloading_item();
    QVERIFY(wait_end(*first));
    QVERIFY(first->isSuccessful());
    QVERIFY(!rig.manager.disk_cache()->metaData(QUrl(url)).isValid());
    QVERIFY(QFile::remove(rig.path));

    auto again = rig.row(url, QString(), true);
    again->start_downloading_item();
    QVERIFY(wait_end(*again));
    QVERIFY(again->hasError());
    QCOMPARE(again->downloadInfoLabel->text(),
             QStringLiteral("Erreur de téléchargement - <h1>500 Internal Server Error</h1>"));
    QVERIFY(!QFile::exists(rig.path));

    // A copy kept all the same, by another request of the address (or an
    // older cache of the program's folder): the refused reply still ends.
    std::unique_ptr<QNetworkReply> kept(rig.manager.get(QNetworkRequest(QUrl(url))));
    QVERIFY(QTest::qWaitFor([&] { return kept->isFinished(); }, 30000));
    QVERIFY(rig.manager.disk_cache()->metaData(QUrl(url)).isValid());
    auto last = rig.row(url, QString(), true);
    last->start_downloading_item();
    QVERIFY(wait_end(*last));
    QVERIFY(last->hasError());
    QVERIFY(!QFile::exists(rig.path));
    QCOMPARE(fixture.requests().size(), 4);
}

QTEST_MAIN(tst_DownloadItem_Presentation)
#include "tst_DownloadItem_Presentation.moc"
