#include "downloads/ArchiveExtractor.h"
#include "downloads/DownloadFixtures.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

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

// Every file ("path=" + what of_file tells of it) and folder ("path/") below
// folder, relative, sorted; hidden ones included.
QStringList listing(const QString& folder, const std::function<QString(const QString& path)>& of_file)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            out.append(relative + QLatin1Char('/'));
        else
            out.append(relative + QLatin1Char('=') + of_file(path));
    }
    out.sort();
    return out;
}

// Every file ("path=content") and folder ("path/") below folder.
QStringList snapshot(const QString& folder)
{
    return listing(folder, [](const QString& path) { return QString::fromUtf8(read_all(path)); });
}

// Lays out what snapshot lists.
bool make_tree(const QString& folder, const QStringList& items)
{
    for (const QString& item : items) {
        if (item.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(folder + QLatin1Char('/') + item))
                return false;
            continue;
        }
        const QString path = folder + QLatin1Char('/') + item.section(QLatin1Char('='), 0, 0);
        const QByteArray content = item.section(QLatin1Char('='), 1).toUtf8();
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)
            || file.write(content) != content.size())
            return false;
    }
    return true;
}

// What make_archives.py puts in its named entries.
QString entry_text(int n, const QString& name)
{
    return QStringLiteral("entry %1: %2\n").arg(n).arg(name);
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
// Makes a file impossible to delete or rename while it lives: immutable for
// root (whom permissions do not stop), else a read-only folder.
class Undeletable
{
public:
    explicit Undeletable(const QString& file) : m_file(file), m_folder(QFileInfo(file).absolutePath())
    {
        if (geteuid() == 0) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_file}) == 0;
            m_ok = m_immutable;
        } else {
            m_permissions = QFile::permissions(m_folder);
            m_ok = QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~Undeletable()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_file});
        else if (m_ok)
            QFile::setPermissions(m_folder, m_permissions);
    }
    bool ok() const { return m_ok; }

private:
    QString m_file;
    QString m_folder;
    QFile::Permissions m_permissions;
    bool m_immutable = false;
    bool m_ok = false;
};
// Every file ("path=sha256") and folder ("path/") below folder: the folder
// byte for byte.
QStringList digests(const QString& folder)
{
    return listing(folder, [](const QString& path) {
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly))
            hash.addData(&f);
        return QString::fromLatin1(hash.result().toHex());
    });
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A FAT drive, as operators use for USB exports, mounted on a folder while
// the object lives: names that differ only by their case are one file on
// it. A vfat image through the kernel where it has the driver, else an
// exFAT one through FUSE; only as root (ok() false otherwise).
class CaseBlindDisk
{
public:
    explicit CaseBlindDisk(const QString& base)
        : m_image(base + QStringLiteral("/fat.img")), m_mount(base + QStringLiteral("/fat"))
    {
        if (geteuid() != 0) {
            m_why = QStringLiteral("mounting an image needs root");
            return;
        }
        QDir().mkpath(m_mount);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(16) << 20)) {
            m_why = QStringLiteral("no image file");
            return;
        }
        image.close();
        QByteArray out;
        if (run_command(QStringLiteral("mkfs.vfat"), {m_image}, {}, &out)
            && run_command(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                                                     QStringLiteral("loop"), m_image, m_mount},
                           {}, &out)) {
            m_kind = QStringLiteral("vfat through the kernel");
            m_mounted = true;
            return;
        }
        if (!run_command(QStringLiteral("mkfs.exfat"), {m_image}, {}, &out)
            || !run_command(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image}, {},
                            &out)) {
            m_why = QStringLiteral("neither vfat nor exFAT here: ") + QString::fromLocal8Bit(out).trimmed();
            return;
        }
        m_loop = QString::fromLocal8Bit(out).trimmed();
        if (!run_command(QStringLiteral("mount.exfat-fuse"), {m_loop, m_mount}, {}, &out)) {
            m_why = QStringLiteral("exFAT not mounted: ") + QString::fromLocal8Bit(out).trimmed();
            return;
        }
        m_kind = QStringLiteral("exFAT through FUSE");
        m_mounted = true;
    }
    ~CaseBlindDisk()
    {
        if (m_mounted && !run_command(QStringLiteral("umount"), {m_mount}))
            run_command(QStringLiteral("umount"), {QStringLiteral("-l"), m_mount});
        if (!m_loop.isEmpty())
            run_command(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
    }
    CaseBlindDisk(const CaseBlindDisk&) = delete;
    CaseBlindDisk& operator=(const CaseBlindDisk&) = delete;
    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    QString kind() const { return m_kind; }
    QString path() const { return m_mount; }

private:
    QString m_image;
    QString m_mount;
    QString m_loop;
    QString m_kind;
    QString m_why;
    bool m_mounted = false;
};

// Child mode of this executable: extracts archive into dest and stops for
// good at the given move of its commit, saying so, for its parent to kill.
int stop_in_commit(const QStringList& args)
{
    const int at = args.value(4).toInt();
    ArchiveExtractor::set_commit_step_hook_for_tests([at](int step) {
        if (step < at)
            return;
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    ArchiveExtractor extractor(args.value(2), args.value(3));
    extractor.set_remove_archive(true);
    extractor.startExtraction();
    return 3;  // never reached the stop
}
} // namespace

class tst_ArchiveExtractor : public QObject
{
    Q_OBJECT
private slots:
    void extraction_data();
    void extraction();
    void clashes_data();
    void clashes();
    void namesAsStored_data();
    void namesAsStored();
    void accentedNames_data();
    void accentedNames();
    void archiveThatCannotBeRemoved();
    void fullDisk_data();
    void fullDisk();
    void namesOneOnACaseBlindDisk_data();
    void namesOneOnACaseBlindDisk();
    void crashDuringTheCommit_data();
    void crashDuringTheCommit();
    void failureRemovesTheFolderItMade();
    void liveCommitIsLeftAlone();
};

void tst_ArchiveExtractor::extraction_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hash");
    QTest::addColumn<QStringList>("files");   // the day folder afterwards, archive aside
    QTest::addColumn<QStringList>("hashed");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");       // the text for the user
    QTest::addColumn<QString>("reason");      // libarchive's words, logged with it
    QTest::addColumn<qint64>("free");         // the disk's free space; kDisk: as it is

    constexpr qint64 kDisk = -1;
    constexpr qint64 kMiB = qint64(1) << 20;
    constexpr qint64 kMargin = ArchiveExtractor::kFreeSpaceMargin;

    QTest::newRow("hostile names: only the inside regular files")
        << "hostile" << "day.zetar" << true
        << QStringList{"141000_before.txt", "142500_inside.txt", "folder/142501_kept.txt", "link/evil.txt"}
        << QStringList{"142500_inside.txt", "folder/142501_kept.txt", "link/evil.txt"} << true << "" << "" << kDisk;
    // A failed extraction leaves the folder as it was: the file it would
    // have replaced, no partial file, the archive kept.
    const QStringList untouched{"141000_before.txt", "day.zetar"};
    auto fails = [&](const char* tag, const char* kind, const QString& error, const char* reason,
                     qint64 free = -1) {
        QTest::newRow(tag) << kind << "day.zetar" << true << untouched << QStringList() << false << error << reason
                           << free;
    };
    const QString damaged = QStringLiteral("Archive endommagée : « %1 » illisible. Extraction annulée.");
    const QString b = QStringLiteral("142600_b.txt");
    fails("truncated tar", "truncated", damaged.arg("142600_second.txt"), "Truncated tar archive");
    fails("bad CRC of a stored entry", "badcrc", damaged.arg(b), "ZIP bad CRC");
    fails("bad CRC of a deflated entry", "badcrc_deflated", damaged.arg(b), "ZIP bad CRC");
    fails("entry longer than its data", "longer", damaged.arg(b), "ZIP uncompressed data is wrong size");
    fails("entry shorter than its data", "shorter", damaged.arg(b), "ZIP uncompressed data is wrong size");
    fails("truncated zip", "truncated_zip", damaged.arg(b), "ZIP decompression failed");
    // What an archive may write: its entries' declared sizes, the disk's
    // free space less the margin.
    const QString no_room = QStringLiteral("Espace disque insuffisant pour extraire « %1 ». Extraction annulée.");
    fails("177 bytes claiming 1 TiB", "claims_tib", no_room.arg("142500_huge.bin"), "", qint64(8) << 30);
    fails("1 TiB claimed on a disk that has it", "claims_tib", damaged.arg("142500_huge.bin"),
          "ZIP uncompressed data is wrong size", qint64(2) << 40);
    fails("tar entry claiming 1 TiB", "claims_tib_tar", no_room.arg("142500_huge.zevideo"), "", qint64(8) << 30);
    fails("48 MiB from 48 KiB on a disk of 32 MiB", "bomb", no_room.arg("142500_bomb.bin"), "",
          kMargin + 32 * kMiB);
    fails("48 MiB declared as 4 KiB", "lying_bomb",
          "Archive non conforme : « 142500_bomb.bin » dépasse sa taille annoncée. Extraction annulée.", "");
    fails("three files, room for two", "three_mib", no_room.arg("142502_mib.zevideo"), "", kMargin + 5 * kMiB / 2);
    // libarchive checks only the low 32 bits of a zip entry's size: the
    // extractor's own count sees the missing 4 GiB.
    fails("zip64 entry 4 GiB short of its declared size", "short_by_4gib",
          "Archive endommagée : « 142500_short.bin » plus courte que sa taille annoncée. Extraction annulée.", "",
          kMargin + (qint64(8) << 30));
    QTest::newRow("three files, room for three")
        << "three_mib" << "day.zetar" << true
        << QStringList{"141000_before.txt", "142500_mib.zevideo", "142501_mib.zevideo", "142502_mib.zevideo"}
        << QStringList{"142500_mib.zevideo", "142501_mib.zevideo", "142502_mib.zevideo"} << true << "" << ""
        << kMargin + 3 * kMiB;
    QTest::newRow("zip contents are not hashed")
        << "zip" << "day.zip" << false << QStringList{"141000_before.txt", "142500_a.txt", "cams/142600_b.txt"}
        << QStringList() << true << "" << "" << kDisk;
    QTest::newRow("an archive inside is not hashed")
        << "nested" << "day.zetar" << true
        << QStringList{"141000_before.txt", "142500_cam.zevideo", "x.ZETAR"} << QStringList{"142500_cam.zevideo"}
        << true << "" << "" << kDisk;
    QTest::newRow("missing archive") << "none" << "day.zetar" << true << QStringList{"141000_before.txt"}
                                     << QStringList() << false << "Ouverture de l'archive impossible."
                                     << "Failed to open" << kDisk;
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
    QFETCH(QString, reason);
    QFETCH(qint64, free);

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
    ArchiveExtractor::set_free_space_for_tests(free);
    const Run run = extract(archive, dest, hash);
    ArchiveExtractor::set_free_space_for_tests(-1);
    QVERIFY(run.finished);
    QCOMPARE(run.result, result);
    QCOMPARE(run.error, error);
    if (!reason.isEmpty()) {
        const QStringList logged = log.lines_starting(QStringLiteral("[ERROR] ArchiveExtractor :: ") + error);
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(reason), qPrintable(logged.first()));
    }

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

void tst_ArchiveExtractor::clashes_data()
{
    QTest::addColumn<QString>("kind");        // zip_of, gnu_of
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("before");  // the folder, as snapshot lists it
    QTest::addColumn<QString>("refusing");    // a folder of it that takes no new entry
    QTest::addColumn<QString>("error");       // empty: the extraction succeeds
    QTest::addColumn<QStringList>("after");   // after a success; a failure leaves before

    const QString user_a = QStringLiteral("a.txt=the user's a\n");
    const QString cannot = QStringLiteral("Écriture impossible de « %1 » : « %2 » existe déjà et n'est pas un dossier. "
                                          "Extraction annulée.");
    const QString both = QStringLiteral("L'archive contient « %1 » à la fois comme fichier et comme dossier. "
                                        "Extraction annulée.");
    const QString twice = QStringLiteral("L'archive contient deux entrées « %1 ». Extraction annulée.");
    const QStringList none;
    QTest::newRow("a file where a folder must go, after a file it replaces")
        << "zip_of" << QStringList{"a.txt", "x/y.txt"} << QStringList{user_a, "x=the user's x\n"} << ""
        << cannot.arg("x/y.txt", "x") << none;
    QTest::newRow("a file where a folder must go, deeper")
        << "gnu_of" << QStringList{"a.txt", "n/b.txt", "d/e/f/y.txt"} << QStringList{user_a, "d/", "d/e=the user's e\n"}
        << "" << cannot.arg("d/e/f/y.txt", "d/e") << none;
    QTest::newRow("a folder where a file must go")
        << "gnu_of" << QStringList{"a.txt", "x"} << QStringList{user_a, "x/", "x/keep.txt=kept\n"} << ""
        << "Écriture impossible de « x » : un dossier porte déjà ce nom. Extraction annulée." << none;
    QTest::newRow("the archive's file, then its folder of that name")
        << "gnu_of" << QStringList{"a.txt", "x", "x/y.txt"} << QStringList{user_a} << "" << both.arg("x") << none;
    QTest::newRow("the archive's folder, then its file of that name")
        << "zip_of" << QStringList{"x/y/z.txt", "a.txt", "x/y"} << QStringList{user_a} << "" << both.arg("x/y") << none;
    QTest::newRow("one entry twice") << "gnu_of" << QStringList{"a.txt", "b.txt", "b.txt"} << QStringList{user_a} << ""
                                     << twice.arg("b.txt") << none;
    QTest::newRow("one path written two ways")
        << "gnu_of" << QStringList{"b.txt", "sub/../b.txt"} << QStringList{user_a} << "" << twice.arg("b.txt") << none;
    // A failure no look ahead foresees, once the user's a.txt has been
    // replaced and folders made: all of it undone.
    QTest::newRow("a folder that takes no new file")
        << "gnu_of" << QStringList{"a.txt", "n/m/c.txt", "ro/b.txt"} << QStringList{user_a, "ro/"} << "ro"
        << "Écriture impossible de « ro/b.txt » : Accès refusé. Extraction annulée." << none;
    // The same once a second file of the user's waits aside: each goes back.
    QTest::newRow("a file of the user's that cannot be set aside")
        << "zip_of" << QStringList{"a.txt", "n/c.txt", "b.txt", "z.txt"}
        << QStringList{user_a, "b.txt=the user's b\n", "z.txt=the user's z\n"} << "z.txt"
        << "Écriture impossible de « z.txt » : Accès refusé. Extraction annulée." << none;
    QTest::newRow("the user's file replaced once all has landed")
        << "zip_of" << QStringList{"a.txt", "n/b.txt"} << QStringList{user_a, "x=the user's x\n"} << "" << ""
        << QStringList{"a.txt=" + entry_text(1, "a.txt"), "n/", "n/b.txt=" + entry_text(2, "n/b.txt"),
                       "x=the user's x\n"};
}

// A failed extraction leaves the folder exactly as it was, whatever it
// clashed with; the archive stays for another try.
void tst_ArchiveExtractor::clashes()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, before);
    QFETCH(QString, refusing);
    QFETCH(QString, error);
    QFETCH(QStringList, after);

    QTemporaryDir top(test_tmp() + QStringLiteral("/c-XXXXXX"));
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(dest) && QDir().mkpath(top.path() + QStringLiteral("/incoming")));
    QVERIFY(make_tree(dest, before));
    before.sort();
    QCOMPARE(snapshot(dest), before);
    const QString archive = top.path() + (kind == QLatin1String("zip_of") ? QStringLiteral("/incoming/day.zip")
                                                                          : QStringLiteral("/incoming/day.zetar"));
    QVERIFY(make_archive(kind, archive, entries));
    const QByteArray bytes = read_all(archive);

    Run run;
    {
        std::unique_ptr<ReadOnlyFolder> locked;
        std::unique_ptr<Undeletable> kept;
        const QString refused = dest + QLatin1Char('/') + refusing;
        if (!refusing.isEmpty() && QFileInfo(refused).isDir()) {
            locked = std::make_unique<ReadOnlyFolder>(refused);
            if (!locked->ok())
                QSKIP("cannot make a folder refuse new files here");
        } else if (!refusing.isEmpty()) {
            if (geteuid() != 0)
                QSKIP("a file that cannot be moved needs root here");
            kept = std::make_unique<Undeletable>(refused);
            if (!kept->ok())
                QSKIP("cannot make a file undeletable here");
        }
        run = extract(archive, dest, true);
    }
    QVERIFY(run.finished);
    if (error.isEmpty()) {
        QCOMPARE(snapshot(dest), after);
        QVERIFY(!QFile::exists(archive));
    } else {
        QCOMPARE(run.error, error);
        // The rollback: every file it replaced is the user's again, every
        // folder it made gone, nothing left aside.
        QCOMPARE(snapshot(dest), before);
        QCOMPARE(read_all(archive), bytes);
        QVERIFY(run.hashed.isEmpty());
    }
    QCOMPARE(run.result, error.isEmpty());
    QCOMPARE(run.error, error);
}

void tst_ArchiveExtractor::namesAsStored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("zip, names flagged UTF-8") << "zip_of";
    QTest::newRow("pax tar") << "pax_of";
    QTest::newRow("GNU tar") << "gnu_of";
}

// Names that differ only by their Unicode form are two files, as the
// archive has them: nothing composes one onto the other.
void tst_ArchiveExtractor::namesAsStored()
{
    QFETCH(QString, kind);
    const QString composed = QStringLiteral("vid\u00e9o.txt");
    const QString decomposed = QStringLiteral("vide\u0301o.txt");
    const QString folder_composed = QStringLiteral("cam\u00e9ra");
    const QString folder_decomposed = QStringLiteral("came\u0301ra");
    QVERIFY(composed != decomposed && composed == decomposed.normalized(QString::NormalizationForm_C));
    const QStringList entries{composed, decomposed, folder_composed + QStringLiteral("/a.txt"),
                              folder_decomposed + QStringLiteral("/a.txt")};

    QTemporaryDir top(test_tmp() + QStringLiteral("/n-XXXXXX"));
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(dest));
    const QString archive = top.path() + QStringLiteral("/day.archive");
    QVERIFY(make_archive(kind, archive, entries));
    const Run run = extract(archive, dest, true);
    QVERIFY(run.finished);
    QVERIFY2(run.result, qPrintable(run.error));

    QStringList expected;
    for (int i = 0; i < entries.size(); ++i)
        expected.append(entries.at(i) + QLatin1Char('=') + entry_text(i + 1, entries.at(i)));
    expected << folder_composed + QLatin1Char('/') << folder_decomposed + QLatin1Char('/');
    expected.sort();
    QCOMPARE(snapshot(dest), expected);
    QCOMPARE(run.hashed.size(), 4);
}

void tst_ArchiveExtractor::accentedNames_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("kind");
    for (const char* locale : {"C", "C.UTF-8"})
        for (const char* kind : {"accented_zip", "accented_pax", "accented_gnu"})
            QTest::addRow("%s, %s", kind, locale) << QByteArray(locale) << QString::fromLatin1(kind);
}

// The same files whatever the locale the program runs under, in a folder
// whose own name has accents.
void tst_ArchiveExtractor::accentedNames()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, kind);

    QTemporaryDir top(test_tmp() + QStringLiteral("/a-XXXXXX"));
    const QString dest = top.path() + QStringLiteral("/Vidéos d'été/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(dest));
    const QString archive = dest + QStringLiteral("/142500_journée.zetar");
    QVERIFY(make_archive(kind, archive));

    const QByteArray previous = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, locale.constData()))
        QSKIP("locale not installed");
    const Run run = extract(archive, dest, true);
    setlocale(LC_ALL, previous.constData());

    QVERIFY(run.finished);
    QVERIFY2(run.result, qPrintable(run.error));
    const QStringList files{"142600_ça.txt", "caméra Nord/142500_é.zevideo"};
    QCOMPARE(tree(dest), files);
    QCOMPARE(read_all(dest + QStringLiteral("/caméra Nord/142500_é.zevideo")), QByteArray("video bytes\n"));
    QStringList expected;
    for (const QString& f : files)
        expected.append(f + QLatin1Char('=') + sha256sum(dest + QLatin1Char('/') + f));
    QCOMPARE(run.hashed, expected);
}

// The files are extracted and hashed, the archive stays where it was and the
// result says that it could not be removed.
void tst_ArchiveExtractor::archiveThatCannotBeRemoved()
{
    QTemporaryDir top(test_tmp() + QStringLiteral("/u-XXXXXX"));
    const QString incoming = top.path() + QStringLiteral("/incoming");
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(QDir().mkpath(incoming) && QDir().mkpath(dest));
    const QString archive = incoming + QStringLiteral("/day.zetar");
    QVERIFY(make_archive(QStringLiteral("nested"), archive));
    const QByteArray bytes = read_all(archive);

    Run run;
    {
        Undeletable locked(archive);
        if (!locked.ok())
            QSKIP("cannot make a file undeletable here");
        run = extract(archive, dest, true);
    }
    QVERIFY(run.finished);
    QVERIFY(!run.result);
    QCOMPARE(run.error, QStringLiteral("Extraction réussie, mais suppression de l’archive échouée."));
    QCOMPARE(tree(dest), (QStringList{"142500_cam.zevideo", "x.ZETAR"}));
    QCOMPARE(run.hashed,
             QStringList{"142500_cam.zevideo=" + sha256sum(dest + QStringLiteral("/142500_cam.zevideo"))});
    QCOMPARE(tree(incoming), QStringList{"day.zetar"});
    QCOMPARE(read_all(archive), bytes);
}

void tst_ArchiveExtractor::fullDisk_data()
{
    QTest::addColumn<qint64>("free");    // what the disk says it has; -1: as it is
    QTest::addColumn<QString>("error");
    // A disk that says it has room and fills as the files are written (another
    // program, another extraction): the system's own cause.
    QTest::newRow("fills while it writes")
        << (qint64(1) << 30) << "Écriture impossible de « 142501_mib.zevideo » : Espace disque insuffisant. "
                              "Extraction annulée.";
    QTest::newRow("no room to begin with") << qint64(-1)
                                           << "Espace disque insuffisant pour extraire « 142500_mib.zevideo ». "
                                              "Extraction annulée.";
}

// An extraction onto a nearly full disk says so, and leaves the folder as it was.
void tst_ArchiveExtractor::fullDisk()
{
    QFETCH(qint64, free);
    QFETCH(QString, error);
    SmallDisk disk(qint64(3) << 19);  // 1.5 MiB: one of the three files
    if (!disk.ok())
        QSKIP(qPrintable(disk.why()));
    QTemporaryDir top(test_tmp() + QStringLiteral("/f-XXXXXX"));
    const QString archive = top.path() + QStringLiteral("/day.zetar");
    QVERIFY(make_archive(QStringLiteral("three_mib"), archive));
    const QString dest = disk.path() + QStringLiteral("/2024-05-03");
    QVERIFY(write_bytes(dest + QStringLiteral("/141000_before.txt"), "there before"));
    const QStringList before = digests(dest);

    ArchiveExtractor::set_free_space_for_tests(free);
    const Run run = extract(archive, dest, true);
    ArchiveExtractor::set_free_space_for_tests(-1);
    QVERIFY(run.finished);
    QVERIFY(!run.result);
    QCOMPARE(run.error, error);
    QVERIFY(run.error.contains(QStringLiteral("Espace disque insuffisant")));
    QCOMPARE(digests(dest), before);
    QVERIFY(QFileInfo::exists(archive));
}

void tst_ArchiveExtractor::namesOneOnACaseBlindDisk_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");       // empty: it succeeds
    QTest::addColumn<QStringList>("after");   // the folder's files after a success
    const QString twice = QStringLiteral("L'archive contient deux entrées « %1 ». Extraction annulée.");
    QTest::newRow("A.txt and a.txt") << "zip_of" << QStringList{"A.txt", "b.txt", "a.txt"} << twice.arg("a.txt")
                                     << QStringList();
    QTest::newRow("two cases of one name in a folder")
        << "gnu_of" << QStringList{"Cam/x.txt", "cam/X.TXT"} << twice.arg("cam/X.TXT") << QStringList();
    QTest::newRow("a file and a folder of one name in two cases")
        << "gnu_of" << QStringList{"Dir/x.txt", "dir"}
        << QStringLiteral("L'archive contient « dir » à la fois comme fichier et comme dossier. Extraction annulée.")
        << QStringList();
    // One folder written two ways holds both files, as the drive keeps them.
    QTest::newRow("one folder in two cases, two files") << "gnu_of" << QStringList{"Cam/x.txt", "cam/y.txt"} << ""
                                                        << QStringList{"Cam/x.txt", "Cam/y.txt"};
}

// On a drive that takes "A.txt" and "a.txt" as one file, two such entries
// are two entries on one path: the extraction fails and the folder stays.
void tst_ArchiveExtractor::namesOneOnACaseBlindDisk()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);
    QFETCH(QStringList, after);
    QTemporaryDir top(test_tmp() + QStringLiteral("/fat-XXXXXX"));
    CaseBlindDisk disk(top.path());
    if (!disk.ok())
        QSKIP(qPrintable(disk.why()));
    qInfo("on %s", qPrintable(disk.kind()));
    const QString dest = disk.path() + QStringLiteral("/2024-05-03");
    QVERIFY(write_bytes(dest + QStringLiteral("/keep.txt"), "the user's file\n"));
    const QString archive = top.path() + QStringLiteral("/day.archive");
    QVERIFY(make_archive(kind, archive, entries));
    const QStringList before = digests(dest);

    // A stick of 16 MiB has less than the margin free: the seam says it has room.
    ArchiveExtractor::set_free_space_for_tests(qint64(1) << 30);
    const Run run = extract(archive, dest, true);
    ArchiveExtractor::set_free_space_for_tests(-1);
    QVERIFY(run.finished);
    QCOMPARE(run.error, error);
    QCOMPARE(run.result, error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(digests(dest), before);
        QVERIFY(QFileInfo::exists(archive));
        return;
    }
    QStringList expected = after + QStringList{"keep.txt"};
    expected.sort();
    QCOMPARE(tree(dest), expected);
    QCOMPARE(run.hashed.size(), after.size());
}

void tst_ArchiveExtractor::crashDuringTheCommit_data()
{
    QTest::addColumn<int>("step");  // the move of the commit the process dies at
    QTest::addColumn<QString>("next");  // what finds it: "extraction" into the folder, or "look" at it alone
    QTest::addColumn<int>("restored");
    // The moves: a.txt aside (1), placed (2), b.txt aside (3), placed (4),
    // n/d.txt placed (5), sub/c.txt aside (6), placed (7).
    QTest::newRow("killed once the first file is set aside") << 1 << "extraction" << 1;
    QTest::newRow("killed once two files have their places") << 4 << "extraction" << 2;
    QTest::newRow("killed with a new folder made, one file aside") << 6 << "extraction" << 3;
    QTest::newRow("killed, the folder looked at by itself") << 6 << "look" << 3;
}

// A process killed half-way through its commit has left the user's files
// aside in its hidden folder: the next extraction into that folder (or a
// look at it) puts every one back, byte for byte, takes the archive's out,
// and says so in the log.
void tst_ArchiveExtractor::crashDuringTheCommit()
{
    QFETCH(int, step);
    QFETCH(QString, next);
    QFETCH(int, restored);
    QTemporaryDir top(test_tmp() + QStringLiteral("/k-XXXXXX"));
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QByteArray binary;
    for (int i = 0; i < 65536; ++i)
        binary.append(char((i * 7919) >> 3));
    QVERIFY(write_bytes(dest + QStringLiteral("/a.txt"), binary));
    QVERIFY(write_bytes(dest + QStringLiteral("/b.txt"), "the user's b\n"));
    QVERIFY(write_bytes(dest + QStringLiteral("/sub/c.txt"), "the user's c\n"));
    QVERIFY(write_bytes(dest + QStringLiteral("/other.txt"), "not in the archive\n"));
    const QStringList before = digests(dest);
    const QString archive = top.path() + QStringLiteral("/incoming/day.zip");
    QVERIFY(QDir().mkpath(QFileInfo(archive).path()));
    QVERIFY(make_archive(QStringLiteral("zip_of"), archive, {"a.txt", "b.txt", "n/d.txt", "sub/c.txt"}));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--stop-in-commit"), archive, dest, QString::number(step)});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("stopped"), 30000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The damage to undo: the user's files are not all where they were.
    QVERIFY(digests(dest) != before);
    QCOMPARE(QDir(dest).entryList({QStringLiteral(".extraction-*")}, QDir::Dirs | QDir::Hidden).size(), 1);

    LogCapture log;
    if (next == QLatin1String("look")) {
        QCOMPARE(ArchiveExtractor::recover_interrupted(dest), restored);
        QCOMPARE(digests(dest), before);
    } else {
        // The next extraction into the folder, of an archive that fails:
        // the folder ends as the user had it.
        const QString damaged = top.path() + QStringLiteral("/incoming/next.zetar");
        QVERIFY(make_archive(QStringLiteral("truncated"), damaged));
        const Run run = extract(damaged, dest, true);
        QVERIFY(run.finished);
        QVERIFY(!run.result);
        QCOMPARE(digests(dest), before);
    }
    const QStringList said_in_log = log.lines_starting(QStringLiteral("[WARN] ArchiveExtractor :: extraction interrompue"));
    QCOMPARE(said_in_log.size(), 1);
    QVERIFY2(said_in_log.first().endsWith(dest + QStringLiteral(" :: %1 fichier(s) remis en place").arg(restored)),
             qPrintable(said_in_log.first()));
    QVERIFY(QFileInfo::exists(archive));
    // Once put back, a second look finds nothing more to do.
    QCOMPARE(ArchiveExtractor::recover_interrupted(dest), 0);
}

// A failed extraction into a folder it had to make leaves no folder behind,
// nor the parents it made for it.
void tst_ArchiveExtractor::failureRemovesTheFolderItMade()
{
    QTemporaryDir top(test_tmp() + QStringLiteral("/d-XXXXXX"));
    const QString archive = top.path() + QStringLiteral("/day.zetar");
    QVERIFY(make_archive(QStringLiteral("truncated"), archive));
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    const Run run = extract(archive, dest, true);
    QVERIFY(run.finished);
    QVERIFY(!run.result);
    QVERIFY2(!QFileInfo::exists(dest), "the folder it made is left");
    QVERIFY(!QFileInfo::exists(top.path() + QStringLiteral("/brivane_ab")));
    QCOMPARE(QDir(top.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"day.zetar"});
    // Into the same place, a good archive makes it and stays.
    const QString good = top.path() + QStringLiteral("/good.zetar");
    QVERIFY(make_archive(QStringLiteral("nested"), good));
    const Run ok = extract(good, dest, true);
    QVERIFY2(ok.result, qPrintable(ok.error));
    QCOMPARE(tree(dest), (QStringList{"142500_cam.zevideo", "x.ZETAR"}));
}

// Another extraction into the folder while one is taking its files' places
// (several run at once) leaves that one alone: it ends as it would have.
void tst_ArchiveExtractor::liveCommitIsLeftAlone()
{
    QTemporaryDir top(test_tmp() + QStringLiteral("/l-XXXXXX"));
    const QString dest = top.path() + QStringLiteral("/brivane_ab/2024-05-03");
    QVERIFY(write_bytes(dest + QStringLiteral("/a.txt"), "the user's a\n"));
    const QString archive = top.path() + QStringLiteral("/day.zip");
    QVERIFY(make_archive(QStringLiteral("zip_of"), archive, {"a.txt", "b.txt"}));
    QSemaphore paused;
    QSemaphore go;
    ArchiveExtractor::set_commit_step_hook_for_tests([&](int step) {
        if (step == 2) {
            paused.release();
            go.tryAcquire(1, 30000);
        }
    });
    Run run;
    QThread* runner = QThread::create([&] { run = extract(archive, dest, true); });
    runner->start();
    const bool stopped = paused.tryAcquire(1, 30000);
    // Half-way through its commit: a.txt is the archive's, the user's waits aside.
    const int restored = stopped ? ArchiveExtractor::recover_interrupted(dest) : -1;
    go.release();
    runner->wait(60000);
    delete runner;
    ArchiveExtractor::set_commit_step_hook_for_tests({});
    QVERIFY(stopped);
    QCOMPARE(restored, 0);
    QVERIFY2(run.result, qPrintable(run.error));
    QCOMPARE(read_all(dest + QStringLiteral("/a.txt")), entry_text(1, "a.txt").toUtf8());
    QCOMPARE(read_all(dest + QStringLiteral("/b.txt")), entry_text(2, "b.txt").toUtf8());
    QVERIFY(QDir(dest).entryList({QStringLiteral(".extraction-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "--stop-in-commit")
        return stop_in_commit(app.arguments());
    tst_ArchiveExtractor test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ArchiveExtractor.moc"
