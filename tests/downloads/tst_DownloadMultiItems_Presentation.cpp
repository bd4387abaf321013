#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/DownloadFixtures.h"
#include "app/JSONparser.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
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

QByteArray content(int n, int kib)
{
    QByteArray b;
    b.reserve(kib * 1024);
    while (b.size() < kib * 1024)
        b.append(QByteArray::number(n) + ": recorded minute " + QByteArray::number(b.size()) + '\n');
    b.resize(kib * 1024);
    return b;
}

FixtureReply file_reply(const QByteArray& body, const QByteArray& digest = QByteArray())
{
    FixtureReply r = FixtureReply::text(body, 200, "application/octet-stream");
    if (!digest.isEmpty())
        r.with_header("Content-Digest", "sha-256=" + digest);
    return r;
}

FixtureReply trickle()
{
    return FixtureReply::streaming([](StreamWriter& w) {
        while (w.write(QByteArray(2000, 't')) && w.sleep_ms(40)) {
        }
    });
}

// A download folder in the recording layout and a server for its files.
struct Rig {
    QTemporaryDir top{test_tmp() + QStringLiteral("/m-XXXXXX")};
    QString root = top.path() + QStringLiteral("/brivane_ab-1");
    QString day = root + QLatin1Char('/') + kDay;
    FixtureServer server;

    Rig()
    {
        QDir().mkpath(day);
        server.start();
    }
    // One file of the list: served at /dl/<name>, landing in the day folder.
    DownloadFileRecord record(const QString& name, int kib, const QString& list_sha = QString(),
                              const QString& folder = QString())
    {
        DownloadFileRecord r;
        r.set_file_name(name);
        r.set_file_size(QString::number(kib));
        r.set_file_url(server.url(QStringLiteral("/dl/") + name) + QStringLiteral("?zectrl=zedownload&key=S3CR3T"));
        r.set_file_path((folder.isEmpty() ? day : folder) + QLatin1Char('/') + name);
        r.set_archive_path(root);
        r.set_file_sha(list_sha);
        r.set_date(folder.isEmpty() ? kDay : QString());
        r.set_time(name.left(6));
        return r;
    }
    QJsonArray journal() const { return JSONparser(nullptr).get_json_array(day + QStringLiteral("/hash.json")); }
    int requests_for(const QString& name) const
    {
        int n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.path == QStringLiteral("/dl/") + name;
        return n;
    }
};

bool run_to_end(DownloadMultiItems_Presentation& row, int timeout_ms = 60000)
{
    row.start_downloading_item();
    return QTest::qWaitFor([&] { return row.isFinished(); }, timeout_ms);
}

QStringList journalled_files(const QJsonArray& journal)
{
    QStringList out;
    for (const QJsonValue& v : journal)
        out.append(v.toObject().value(QStringLiteral("file")).toString());
    out.sort();
    return out;
}
} // namespace

class tst_DownloadMultiItems_Presentation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void threeFilesLand();
    void verification_data();
    void verification();
    void failingFileRetriesThenTheNextComes();
    void causes_data();
    void causes();
    void pauseKeepsTheRegisterAndResumes();
    void stopDropsTheRestAndThePartialFile();
    void resumesFromTheRegister();
    void archives_data();
    void archives();
    void failedExtractionKeepsTheUsersFiles();
    void resultRowTitles_data();
    void resultRowTitles();
};

void tst_DownloadMultiItems_Presentation::init()
{
    ZeDownload_log::clear();
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(1000);
}

void tst_DownloadMultiItems_Presentation::threeFilesLand()
{
    Rig rig;
    const QList<QByteArray> bodies = {content(1, 300), content(2, 200), content(3, 100)};
    const QString names[] = {"142500_c1.zevideo", "142600_c1.zevideo", "142700_c1.zeseek"};
    QList<DownloadFileRecord> files;
    for (int i = 0; i < 3; ++i) {
        const QByteArray digest = sha256sum_of(bodies[i]);
        // The first with its header, the second in capitals, the third from the list only.
        rig.server.route("GET", QStringLiteral("/dl/") + names[i],
                         file_reply(bodies[i], i == 0 ? digest : i == 1 ? digest.toUpper() : QByteArray()));
        files.append(rig.record(names[i], int(bodies[i].size() / 1024), i == 2 ? QString::fromLatin1(digest) : QString()));
    }
    LogCapture log;
    DownloadMultiItems_Presentation row(files, rig.root);
    row.setType(QStringLiteral("multi"));
    row.set_total_size(600);
    QCOMPARE(ZeDownload_log::downloading_entries().size(), 3);
    QSignalSpy status(&row, &Presentation_Interface::statusChanged);
    QVERIFY(run_to_end(row));

    for (int i = 0; i < 3; ++i)
        QCOMPARE(read_all(files[i].file_path()), bodies[i]);
    const QJsonArray journal = rig.journal();
    QCOMPARE(journal.size(), 3);
    for (const QJsonValue& v : journal) {
        const QJsonObject e = v.toObject();
        const QString sha = e.value(QStringLiteral("sha256")).toString();
        QCOMPARE(sha, sha256sum(e.value(QStringLiteral("absolutepath")).toString()));
        QCOMPARE(sha, sha.toLower());
        QCOMPARE(e.value(QStringLiteral("path")).toString(), e.value(QStringLiteral("file")).toString());
    }
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
    QCOMPARE(QJsonDocument::fromJson(read_all(ZeDownload_log::register_file())).object().size(), 3);
    QVERIFY(row.isSuccessful());
    QCOMPARE(row.downloaded_files().size(), 3);
    qint64 total = 0;
    for (const QByteArray& b : bodies)
        total += b.size();
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("3 / 3 fichier(s) - ") + Presentation_Interface::size_text(total));
    QVERIFY(status.count() >= 1);
    for (const RecordedRequest& r : rig.server.requests())
        QCOMPARE(r.query.queryItemValue(QStringLiteral("file_hash")), QStringLiteral("1"));
    QVERIFY(!log.any_contains(QStringLiteral("S3CR3T")));
}

void tst_DownloadMultiItems_Presentation::verification_data()
{
    QTest::addColumn<QString>("header");   // "good", "upper", "bad", "none"
    QTest::addColumn<QString>("list");     // the list's digest: "good", "bad", "none"
    QTest::addColumn<bool>("inDay");       // the file lands in a recording day folder
    QTest::addColumn<bool>("empty");       // the server sends no byte
    QTest::addColumn<bool>("landed");      // counted as downloaded
    QTest::addColumn<bool>("journalled");
    QTest::addColumn<QString>("suffix");   // the end text after the size

    QTest::newRow("header digest") << "good" << "none" << true << false << true << true << "";
    QTest::newRow("header digest in capitals") << "upper" << "none" << true << false << true << true << "";
    QTest::newRow("header wins over the list") << "good" << "bad" << true << false << true << true << "";
    QTest::newRow("header digest differs") << "bad" << "good" << true << false << false << false << "";
    QTest::newRow("list digest only") << "none" << "good" << true << false << true << true << "";
    QTest::newRow("list digest only, differs") << "none" << "bad" << true << false << false << false << "";
    QTest::newRow("no digest at all: kept, not vouched for")
        << "none" << "none" << true << false << true << false << " - 1 non vérifié(s)";
    QTest::newRow("outside a day folder") << "good" << "none" << false << false << true << false << "";
    QTest::newRow("empty body with a digest") << "good" << "none" << true << true << false << false << "";
}

void tst_DownloadMultiItems_Presentation::verification()
{
    QFETCH(QString, header);
    QFETCH(QString, list);
    QFETCH(bool, inDay);
    QFETCH(bool, empty);
    QFETCH(bool, landed);
    QFETCH(bool, journalled);
    QFETCH(QString, suffix);

    Rig rig;
    const QByteArray body = empty ? QByteArray() : content(7, 64);
    const QByteArray good = sha256sum_of(content(7, 64));
    const QByteArray bad = QByteArray(64, 'a');
    auto pick = [&](const QString& which) {
        return which == QLatin1String("good")    ? good
            : which == QLatin1String("upper") ? good.toUpper()
            : which == QLatin1String("bad")   ? bad
                                              : QByteArray();
    };
    const QString name = QStringLiteral("142500_c2.zevideo");
    rig.server.route("GET", QStringLiteral("/dl/") + name, file_reply(body, pick(header)));
    const QString other = rig.top.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(other);
    DownloadFileRecord file = rig.record(name, 64, QString::fromLatin1(pick(list)), inDay ? QString() : other);

    DownloadMultiItems_Presentation row({file}, rig.root);
    QVERIFY(run_to_end(row));
    QCOMPARE(row.downloaded_files().size(), landed ? 1 : 0);
    QCOMPARE(row.failed_files().size(), landed ? 0 : 1);
    // A file that is not what the server announced does not stay.
    QCOMPARE(QFile::exists(file.file_path()), landed);
    QCOMPARE(journalled_files(rig.journal()), journalled ? QStringList{name} : QStringList());
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("%1 / 1 fichier(s) - %2%3")
                                                .arg(landed ? 1 : 0)
                                                .arg(Presentation_Interface::size_text(body.size()), suffix));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
}

void tst_DownloadMultiItems_Presentation::failingFileRetriesThenTheNextComes()
{
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(10);
    Rig rig;
    const QByteArray a = content(1, 40), c = content(3, 50);
    const QByteArray page = "<h1>500 Internal Server Error</h1>\n";
    rig.server.route("GET", "/dl/142500_a.zevideo", file_reply(a, sha256sum_of(a)));
    rig.server.route("GET", "/dl/142600_b.zevideo", FixtureReply::text(page, 500, "text/html"));
    rig.server.route("GET", "/dl/142700_c.zevideo", file_reply(c, sha256sum_of(c)));
    const QList<DownloadFileRecord> files = {rig.record("142500_a.zevideo", 40), rig.record("142600_b.zevideo", 40),
                                             rig.record("142700_c.zevideo", 50)};
    LogCapture log;
    DownloadMultiItems_Presentation row(files, rig.root);
    QVERIFY(run_to_end(row));

    QCOMPARE(rig.requests_for("142600_b.zevideo"), 6);
    QStringList retries = log.matching(QStringLiteral(":: error :: retry "));
    const QString masked = rig.server.url("/dl/142600_b.zevideo") + QStringLiteral("?<query>");
    QCOMPARE(retries, (QStringList{
                          "[ERROR] Download Multi Items Presentation :: error :: retry 1 in 10 ms :: " + masked,
                          "[ERROR] Download Multi Items Presentation :: error :: retry 2 in 20 ms :: " + masked,
                          "[ERROR] Download Multi Items Presentation :: error :: retry 3 in 40 ms :: " + masked,
                          "[ERROR] Download Multi Items Presentation :: error :: retry 4 in 80 ms :: " + masked,
                          "[ERROR] Download Multi Items Presentation :: error :: retry 5 in 160 ms :: " + masked}));
    QVERIFY(log.contains_line("[ERROR] Download Multi Items Presentation :: error :: item failed :: " + masked));
    QCOMPARE(row.failed_files().size(), 1);
    QCOMPARE(row.failed_files().first().file_name(), QStringLiteral("142600_b.zevideo"));
    QCOMPARE(row.downloaded_files().size(), 2);
    QVERIFY(!QFile::exists(files[1].file_path()));
    QCOMPARE(read_all(files[2].file_path()), c);
    // The failed file's last attempt counts in the bytes received.
    // It says why the file is missing.
    QCOMPARE(row.downloadInfoLabel->text(),
             QStringLiteral("2 / 3 fichier(s) - ") + Presentation_Interface::size_text(a.size() + page.size() + c.size())
                 + QStringLiteral(" - Server error 500"));
    QCOMPARE(row.failure_cause(), QStringLiteral("Server error 500"));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
    QVERIFY(!log.any_contains(QStringLiteral("S3CR3T")));
}

void tst_DownloadMultiItems_Presentation::causes_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<bool>("folderGone");  // the day folder removed before the file comes
    QTest::addColumn<QString>("cause");    // {day}: the day folder
    const QByteArray body = content(1, 110);
    const QByteArray part = body.left(1000);
    const QString partial = QStringLiteral("Erreur de téléchargement - Réponse partielle du serveur (%1) au lieu du "
                                           "fichier entier");
    FixtureReply ranged = file_reply(part, sha256sum_of(part)).with_header("Content-Range", "bytes 0-999/112640");
    ranged.status = 206;
    QTest::newRow("206 to a request without a range") << ranged << false << partial.arg("HTTP 206");
    FixtureReply ranged_200 = file_reply(part, sha256sum_of(part)).with_header("Content-Range", "bytes 0-999/112640");
    QTest::newRow("200 with a range short of the file") << ranged_200 << false << partial.arg("bytes 0-999/112640");
    FixtureReply cut_206 = FixtureReply::cut_short(body, 1000).with_header("Content-Range", "bytes 0-112639/112640");
    cut_206.status = 206;
    QTest::newRow("206 cut short") << cut_206 << false << partial.arg("HTTP 206");
    const QString incomplete = QStringLiteral("Erreur réseau : connexion coupée avant la fin du fichier (%1 sur %2)");
    QTest::newRow("body short of its length")
        << FixtureReply::cut_short(body, 4000) << false
        << incomplete.arg(Presentation_Interface::size_text(4000), Presentation_Interface::size_text(body.size()));
    const FixtureReply cut = FixtureReply::streaming(
        [chunk = body.left(3000)](StreamWriter& w) {
            w.write(chunk);
            w.close();  // no last chunk: the body is cut
        },
        "application/octet-stream", FixtureReply::Framing::Chunked);
    QTest::newRow("body cut, no length")
        << cut << false << QStringLiteral("Erreur réseau : connexion coupée avant la fin du fichier (%1)")
                               .arg(Presentation_Interface::size_text(3000));
    QTest::newRow("folder removed") << file_reply(body, sha256sum_of(body)) << true
                                    << QStringLiteral("Erreur à l'ouverture du fichier : Dossier « {day} » introuvable");
}

// A file the row could not fetch says why, in French, as the single-file
// row tells it; nothing of it is kept or journalled.
void tst_DownloadMultiItems_Presentation::causes()
{
    QFETCH(FixtureReply, reply);
    QFETCH(bool, folderGone);
    QFETCH(QString, cause);
    DownloadMultiItems_Presentation::set_backoff_base_for_tests(10);
    Rig rig;
    rig.server.route("GET", "/dl/142500_p.zevideo", reply);
    const DownloadFileRecord file = rig.record("142500_p.zevideo", 110);
    DownloadMultiItems_Presentation row({file}, rig.root);
    if (folderGone)
        QVERIFY(QDir(rig.day).removeRecursively());
    QVERIFY(run_to_end(row));

    QCOMPARE(row.downloaded_files().size(), 0);
    QCOMPARE(row.failed_files().size(), 1);
    QVERIFY(!QFile::exists(file.file_path()));
    QVERIFY(rig.journal().isEmpty());
    cause.replace(QLatin1String("{day}"), QDir::toNativeSeparators(rig.day));
    QCOMPARE(row.failure_cause(), cause);
    const QString text = row.downloadInfoLabel->text();
    QVERIFY2(text.startsWith(QStringLiteral("0 / 1 fichier(s) - ")) && text.endsWith(QStringLiteral(" - ") + cause),
             qPrintable(text));
    QCOMPARE(rig.requests_for("142500_p.zevideo"), 6);  // the first try and five more
}

void tst_DownloadMultiItems_Presentation::pauseKeepsTheRegisterAndResumes()
{
    Rig rig;
    const QByteArray a = content(1, 80), b = content(2, 30);
    rig.server.route_sequence("GET", "/dl/142500_a.zevideo", {trickle(), file_reply(a, sha256sum_of(a))});
    rig.server.route("GET", "/dl/142600_b.zevideo", file_reply(b, sha256sum_of(b)));
    const QList<DownloadFileRecord> files = {rig.record("142500_a.zevideo", 80), rig.record("142600_b.zevideo", 30)};
    DownloadMultiItems_Presentation row(files, rig.root);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(files[0].file_path()).size() > 0, 20000);

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    QVERIFY(row.pauseButton->isVisible() || !row.pauseButton->isHidden());
    row.pauseButton->click();
    QCOMPARE(prompt.texts(), QStringList{"Mettre en pause le téléchargement ?\nLa reprise sera proposée au prochain "
                                         "démarrage de l'application."});
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(files[0].file_path()), 10000);
    QVERIFY(row.isPaused());
    QVERIFY(!row.isFinished());
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("En pause - reprise au prochain démarrage"));
    QCOMPARE(row.tryAgainButton->text(), QStringLiteral("Reprendre"));
    QVERIFY(!row.tryAgainButton->isHidden() && row.tryAgainButton->isEnabled());
    // The next start of the program would resume both.
    QCOMPARE(ZeDownload_log::downloading_entries().size(), 2);

    row.tryAgainButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);
    QVERIFY(row.isSuccessful());
    QCOMPARE(read_all(files[0].file_path()), a);
    QCOMPARE(read_all(files[1].file_path()), b);
    QCOMPARE(journalled_files(rig.journal()), (QStringList{"142500_a.zevideo", "142600_b.zevideo"}));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
}

void tst_DownloadMultiItems_Presentation::stopDropsTheRestAndThePartialFile()
{
    Rig rig;
    rig.server.route("GET", "/dl/142500_a.zevideo", trickle());
    const QList<DownloadFileRecord> files = {rig.record("142500_a.zevideo", 80), rig.record("142600_b.zevideo", 30)};
    DownloadMultiItems_Presentation row(files, rig.root);
    row.start_downloading_item();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(files[0].file_path()).size() > 0, 20000);

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    row.stopButton->click();
    QCOMPARE(prompt.texts(), QStringList{"Confirmer l'arrêt du téléchargement ?"});
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(files[0].file_path()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(row.downloadInfoLabel->text(), QStringLiteral("Arrêt Utilisateur"), 5000);
    QVERIFY(!row.isSuccessful());
    QVERIFY(!row.tryAgainButton->isHidden() && row.tryAgainButton->isEnabled());
    QCOMPARE(rig.requests_for("142600_b.zevideo"), 0);

    // Answering "Non" changes nothing.
    DownloadMultiItems_Presentation other(files, rig.root);
    prompt.answer(QStringLiteral("Non"));
    other.stopButton->click();
    QVERIFY(!other.isPaused());
    QCOMPARE(ZeDownload_log::downloading_entries().size(), 2);
}

void tst_DownloadMultiItems_Presentation::resumesFromTheRegister()
{
    Rig rig;
    const QByteArray a = content(1, 20), b = content(2, 30), c = content(3, 10);
    rig.server.route("GET", "/dl/142500_a.zevideo", file_reply(a, sha256sum_of(a)));
    rig.server.route("GET", "/dl/142600_b.zevideo", file_reply(b, sha256sum_of(b)));
    rig.server.route("GET", "/dl/142700_c.zevideo", file_reply(c, sha256sum_of(c)));
    // A run that ended after its first file.
    const QList<DownloadFileRecord> earlier = {rig.record("142500_a.zevideo", 20), rig.record("142600_b.zevideo", 30),
                                               rig.record("142700_c.zevideo", 10)};
    ZeDownload_log::add_entries(earlier);
    ZeDownload_log::set_downloading(earlier[0].file_path(), 0);

    const QList<DownloadFileRecord> left = ZeDownload_log::downloading_entries();
    QCOMPARE(left.size(), 2);
    DownloadMultiItems_Presentation row(left, left.first().archive_path());
    QVERIFY(run_to_end(row));
    QCOMPARE(rig.requests_for("142500_a.zevideo"), 0);
    QCOMPARE(read_all(earlier[1].file_path()), b);
    QCOMPARE(read_all(earlier[2].file_path()), c);
    QCOMPARE(journalled_files(rig.journal()), (QStringList{"142600_b.zevideo", "142700_c.zevideo"}));
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("2 / 2 fichier(s) - ") + Presentation_Interface::size_text(b.size() + c.size()));
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
}

void tst_DownloadMultiItems_Presentation::archives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("files");      // the day folder afterwards, journal aside
    QTest::addColumn<QStringList>("journalled");
    QTest::addColumn<bool>("landed");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("hostile names") << "hostile" << "142500_day.zetar"
                                   << QStringList{"142500_inside.txt", "folder/142501_kept.txt", "link/evil.txt",
                                                  "outlink/142502_through.txt"}
                                   << QStringList{"142500_inside.txt"} << true << "";
    QTest::newRow("zip: extracted, not journalled") << "zip" << "142500_day.zip"
                                                    << QStringList{"142500_a.txt", "cams/142600_b.txt"}
                                                    << QStringList() << true << "";
    // A damaged archive fails whole: none of its files, the archive kept.
    QTest::newRow("truncated") << "truncated" << "142500_day.zetar" << QStringList{"142500_day.zetar"}
                               << QStringList() << false
                               << " - Archive endommagée : « 142600_second.txt » illisible. Extraction annulée.";
    QTest::newRow("entry with a bad CRC") << "badcrc" << "142500_day.zetar" << QStringList{"142500_day.zetar"}
                                          << QStringList() << false
                                          << " - Archive endommagée : « 142600_b.txt » illisible. Extraction annulée.";
}

void tst_DownloadMultiItems_Presentation::archives()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, files);
    QFETCH(QStringList, journalled);
    QFETCH(bool, landed);
    QFETCH(QString, suffix);

    Rig rig;
    const QString made = rig.top.path() + QLatin1Char('/') + name;
    QVERIFY(make_archive(kind, made));
    const QByteArray archive = read_all(made);
    QFile::remove(made);
    rig.server.route("GET", QStringLiteral("/dl/") + name, file_reply(archive, sha256sum_of(archive)));
    const QStringList parent_before = QDir(rig.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    DownloadMultiItems_Presentation row({rig.record(name, 1)}, rig.root);
    QVERIFY(run_to_end(row));
    QCOMPARE(row.downloaded_files().size(), landed ? 1 : 0);
    QStringList tree;
    QDirIterator it(rig.day, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(rig.day.size() + 1);
        if (path != QLatin1String("hash.json"))
            tree.append(path);
    }
    tree.sort();
    QCOMPARE(tree, files);
    QCOMPARE(QDir(rig.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), parent_before);
    const QJsonArray journal = rig.journal();
    QCOMPARE(journalled_files(journal), journalled);
    for (const QJsonValue& v : journal)
        QCOMPARE(v.toObject().value(QStringLiteral("sha256")).toString(),
                 sha256sum(v.toObject().value(QStringLiteral("absolutepath")).toString()));
    QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("%1 / 1 fichier(s) - %2%3")
                                                .arg(landed ? 1 : 0)
                                                .arg(Presentation_Interface::size_text(archive.size()), suffix));
}

// The user's a.txt and a folder ro that takes no new file; the archive
// brings a.txt, n/b.txt and ro/c.txt. a.txt is replaced and n made before
// ro/c.txt is refused: the rollback puts the user's a.txt back, removes n
// and keeps the archive.
void tst_DownloadMultiItems_Presentation::failedExtractionKeepsTheUsersFiles()
{
    Rig rig;
    {
        QFile f(rig.day + QStringLiteral("/a.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("the user's a.txt") > 0);
        QVERIFY(QDir().mkpath(rig.day + QStringLiteral("/ro")));
    }
    const QString name = QStringLiteral("142500_day.zip");
    const QString made = rig.top.path() + QLatin1Char('/') + name;
    QVERIFY(make_archive(QStringLiteral("zip_of"), made, {"a.txt", "n/b.txt", "ro/c.txt"}));
    const QByteArray archive = read_all(made);
    rig.server.route("GET", QStringLiteral("/dl/") + name, file_reply(archive, sha256sum_of(archive)));

    DownloadMultiItems_Presentation row({rig.record(name, 1)}, rig.root);
    {
        ReadOnlyFolder locked(rig.day + QStringLiteral("/ro"));
        if (!locked.ok())
            QSKIP("cannot make a folder refuse new files here");
        QVERIFY(run_to_end(row));
    }
    // The refusal came once a.txt had been replaced: the rollback, not a look ahead.
    QVERIFY2(row.failure_cause().startsWith(QStringLiteral("Écriture impossible de « ro/c.txt » : ")),
             qPrintable(row.failure_cause()));
    QCOMPARE(read_all(rig.day + QStringLiteral("/a.txt")), QByteArray("the user's a.txt"));
    QCOMPARE(read_all(rig.day + QLatin1Char('/') + name), archive);
    QCOMPARE(QDir(rig.day).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{name, "a.txt", "ro"}));
    QCOMPARE(row.downloaded_files().size(), 0);
}

void tst_DownloadMultiItems_Presentation::resultRowTitles_data()
{
    QTest::addColumn<int>("remaining");
    QTest::addColumn<int>("done");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("retry");
    QTest::newRow("all downloaded") << 0 << 3 << "3 fichiers téléchargés" << false;
    QTest::newRow("some left") << 2 << 3 << "3 / 5 fichiers téléchargés" << true;
    QTest::newRow("none downloaded") << 2 << 0 << "2 fichiers en erreurs" << true;
}

void tst_DownloadMultiItems_Presentation::resultRowTitles()
{
    QFETCH(int, remaining);
    QFETCH(int, done);
    QFETCH(QString, title);
    QFETCH(bool, retry);
    Rig rig;
    QList<DownloadFileRecord> left, landed;
    for (int i = 0; i < remaining; ++i)
        left.append(rig.record(QStringLiteral("14250%1_l.zevideo").arg(i), 10));
    for (int i = 0; i < done; ++i)
        landed.append(rig.record(QStringLiteral("14260%1_d.zevideo").arg(i), 10));
    DownloadMultiItems_Presentation row(left, landed, rig.root);
    QCOMPARE(row.fileNameLabel->text(), title);
    QCOMPARE(row.get_filename(), title);
    QCOMPARE(row.downloadInfoLabel->text(), rig.root);
    QVERIFY(row.isFinished() && !row.isStarted() && !row.hasError());
    QCOMPARE(!row.tryAgainButton->isHidden(), retry);
    QCOMPARE(row.isSuccessful(), !retry);
    QCOMPARE(!row.openRepButton->isHidden(), done > 0);
    QVERIFY(ZeDownload_log::downloading_entries().isEmpty());  // result rows register nothing

    // An empty working row ends at once.
    DownloadMultiItems_Presentation empty(QList<DownloadFileRecord>{}, rig.root);
    QVERIFY(run_to_end(empty));
    QCOMPARE(empty.downloadInfoLabel->text(), QStringLiteral("0 / 0 fichier(s) - 0 o"));
}

QTEST_MAIN(tst_DownloadMultiItems_Presentation)
#include "tst_DownloadMultiItems_Presentation.moc"
