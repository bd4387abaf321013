#include "downloads/ArchiveExtractor.h"
#include "downloads/DownloadFixtures.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace download_fixtures;

namespace {
// Every file below folder, relative, sorted; dot-files included.
QStringList tree(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(folder.size() + 1));
    out.sort();
    return out;
}

struct Run {
    bool finished = false;
    bool result = false;
    QString error;
    QStringList hashed;  // "relative path=digest"
};

// The extractor on a thread of its own, as the download row runs it.
Run extract(const QString& archive, const QString& dest, bool hash)
{
    Run run;
    QThread thread;
    auto* extractor = new ArchiveExtractor(archive, dest);
    extractor->set_remove_archive(true);
    extractor->set_hash_files(hash);
    extractor->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, extractor, &ArchiveExtractor::startExtraction);
    QObject::connect(extractor, &ArchiveExtractor::fileHashed, extractor,
                     [&](const QString& path, const QString& sha) {
                         run.hashed.append(path.mid(dest.size() + 1) + QLatin1Char('=') + sha);
                     }, Qt::DirectConnection);
    QObject::connect(extractor, &ArchiveExtractor::extractionFinished, extractor,
                     [&, extractor](bool ok) {
                         run.finished = true;
                         run.result = ok;
                         run.error = extractor->error_text();
                         QThread::currentThread()->quit();
                     }, Qt::DirectConnection);
    QObject::connect(&thread, &QThread::finished, extractor, &QObject::deleteLater);
    thread.start();
    thread.wait(60000);
    run.hashed.sort();
    return run;
}
} // namespace

class tst_ArchiveExtractor : public QObject
{
    Q_OBJECT
private slots:
    void extraction_data();
    void extraction();
};

void tst_ArchiveExtractor::extraction_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hash");
    QTest::addColumn<QStringList>("files");   // the day folder afterwards, archive aside
    QTest::addColumn<QStringList>("hashed");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("hostile names: only the inside regular files")
        << "hostile" << "day.zetar" << true
        << QStringList{"141000_before.txt", "142500_inside.txt", "folder/142501_kept.txt", "link/evil.txt"}
        << QStringList{"142500_inside.txt", "folder/142501_kept.txt", "link/evil.txt"} << true << "";
    // A failed extraction leaves the folder as it was: the file it would
    // have replaced, no partial file, the archive kept.
    const QStringList untouched{"141000_before.txt", "day.zetar"};
    QTest::newRow("truncated tar") << "truncated" << "day.zetar" << true << untouched << QStringList() << false
                                   << "Archive endommagée : « 142600_second.txt » illisible (Truncated tar archive). "
                                      "Extraction annulée.";
    QTest::newRow("bad CRC of a stored entry")
        << "badcrc" << "day.zetar" << true << untouched << QStringList() << false
        << "Archive endommagée : « 142600_b.txt » illisible (ZIP bad CRC";
    QTest::newRow("bad CRC of a deflated entry")
        << "badcrc_deflated" << "day.zetar" << true << untouched << QStringList() << false
        << "Archive endommagée : « 142600_b.txt » illisible (ZIP bad CRC";
    QTest::newRow("entry longer than its data")
        << "longer" << "day.zetar" << true << untouched << QStringList() << false
        << "Archive endommagée : « 142600_b.txt » illisible (ZIP uncompressed data is wrong size";
    QTest::newRow("entry shorter than its data")
        << "shorter" << "day.zetar" << true << untouched << QStringList() << false
        << "Archive endommagée : « 142600_b.txt » illisible (ZIP uncompressed data is wrong size";
    QTest::newRow("truncated zip") << "truncated_zip" << "day.zetar" << true << untouched << QStringList() << false
                                   << "Archive endommagée : « 142600_b.txt » illisible (ZIP decompression failed";
    QTest::newRow("zip contents are not hashed")
        << "zip" << "day.zip" << false
        << QStringList{"141000_before.txt", "142500_a.txt", "cams/142600_b.txt"} << QStringList() << true << "";
    QTest::newRow("an archive inside is not hashed")
        << "nested" << "day.zetar" << true
        << QStringList{"141000_before.txt", "142500_cam.zevideo", "x.ZETAR"} << QStringList{"142500_cam.zevideo"}
        << true << "";
    QTest::newRow("missing archive") << "none" << "day.zetar" << true << QStringList{"141000_before.txt"}
                                     << QStringList() << false << "Ouverture de l'archive impossible (Failed to open";
}

void tst_ArchiveExtractor::extraction()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, hash);
    QFETCH(QStringList, files);
    QFETCH(QStringList, hashed);
    QFETCH(bool, result);
    QFETCH(QString, error);

    QTemporaryDir top(test_tmp() + QStringLiteral("/x-XXXXXX"));
    const QString parent = top.path() + QStringLiteral("/brivane_ab");
    const QString dest = parent + QStringLiteral("/2024-05-03");
    QVERIFY(QDir().mkpath(dest));
    {
        QFile f(parent + QStringLiteral("/untouched.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        QFile g(dest + QStringLiteral("/141000_before.txt"));
        QVERIFY(g.open(QIODevice::WriteOnly) && g.write("there before") == 12);
    }
    if (kind == QLatin1String("hostile")) {
        // A link the user left in the folder: no entry goes through it.
        QVERIFY(QDir().mkpath(top.path() + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(top.path() + QStringLiteral("/elsewhere"), dest + QStringLiteral("/outlink")));
    }
    const QString archive = dest + QLatin1Char('/') + name;
    if (kind != QLatin1String("none"))
        QVERIFY(make_archive(kind, archive));
    const QByteArray archive_bytes = read_all(archive);
    const QStringList parent_before = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    LogCapture log;
    const Run run = extract(archive, dest, hash);
    QVERIFY(run.finished);
    QCOMPARE(run.result, result);
    if (error.isEmpty())
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    else
        QVERIFY2(run.error.startsWith(error), qPrintable(run.error));

    QCOMPARE(tree(dest), files);
    QCOMPARE(read_all(dest + QStringLiteral("/141000_before.txt")), QByteArray("there before"));
    if (!result)
        QCOMPARE(read_all(archive), archive_bytes);
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), parent_before);
    QStringList expected;
    for (const QString& h : hashed)
        expected.append(h + QLatin1Char('=') + sha256sum(dest + QLatin1Char('/') + h));
    QCOMPARE(run.hashed, expected);

    if (kind == QLatin1String("hostile")) {
        QVERIFY(!QFile::exists(top.path() + QStringLiteral("/outside.txt")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/ostrel_absolute_entry.txt")));
        QVERIFY(!QFileInfo(dest + QStringLiteral("/link")).isSymLink());
        QVERIFY(QDir(top.path() + QStringLiteral("/elsewhere")).isEmpty());
        QCOMPARE(log.lines_starting(QStringLiteral("[WARN] ArchiveExtractor")),
                 (QStringList{
                     "[WARN] ArchiveExtractor :: entree hors du dossier de destination, ignoree :: ../outside.txt",
                     "[WARN] ArchiveExtractor :: entree hors du dossier de destination, ignoree :: "
                     "/tmp/ostrel_absolute_entry.txt",
                     "[WARN] ArchiveExtractor :: entree ignoree (type non regulier) :: link",
                     "[WARN] ArchiveExtractor :: entree ignoree (type non regulier) :: hard",
                     "[WARN] ArchiveExtractor :: entree ignoree (type non regulier) :: folder/",
                     "[WARN] ArchiveExtractor :: entree hors du dossier de destination, ignoree :: "
                     "outlink/142502_through.txt"}));
    }
}

QTEST_GUILESS_MAIN(tst_ArchiveExtractor)
#include "tst_ArchiveExtractor.moc"
