/*
 * Checks how the program's JSONparser writes and reads the encrypted hash.json journal of a day
 * folder, and how the lock file around each write behaves among threads, processes and users. The
 * executable plays both sides: main() runs the Qt tests, or, when its first argument starts with
 * --journal-, becomes a writer, lock holder, rewriter or probe that a test started through Child.
 * Tests follow a child by the lines it prints and by its exit code, then read the journal back and
 * compare the captured log. Each test or data row works under its own root, so journals and lock
 * names do not meet, while the log capture and the lock wait are shared and are reset in init().
 */
#include "app/Encrypt.h"
#include "app/JSONparser.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Several expected strings and paths below spell this day out as 2024-05-03, so changing the value
// means changing them too.
const QString kDay = QStringLiteral("2024-05-03");

// Builds the path as root/day/relative and takes the file name after the last slash:
// "cam1/142500.zevideo" gives "142500.zevideo". Without a slash lastIndexOf is -1, so mid(0) keeps
// the whole string. The digest defaults to a non-empty value because a record without one is
// refused.
DownloadFileRecord make_record(const QString& root, const QString& day, const QString& relative,
                               const QString& sha = QStringLiteral("ab12"), const QString& time = QStringLiteral("142500"))
{
    DownloadFileRecord r;
    r.set_archive_path(root);
    r.set_date(day);
    r.set_time(time);
    r.set_file_path(root + QLatin1Char('/') + day + QLatin1Char('/') + relative);
    r.set_file_name(relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1));
    r.set_file_sha(sha);
    return r;
}

// An empty day gives root//hash.json, which refusedRecords uses when it clears the date.
QString journal_of(const QString& root, const QString& day = kDay)
{
    return root + QLatin1Char('/') + day + QStringLiteral("/hash.json");
}

// Worked out here again, as every writer of the journal must: the user's
// own data folder, so that other users of the machine never share it.
QString lock_folder_of(const QString& home)
{
    return home + QStringLiteral("/.Ostrel/zelocks");
}

// The name is hash_ plus the first 16 hex digits of the SHA-1 of the journal path. The path must
// be spelled exactly as the program spells it: one character of difference gives another lock
// file, and a test would then hold or look for a lock that no writer uses.
QString lock_of(const QString& journal)
{
    return lock_folder_of(QDir::homePath()) + QStringLiteral("/hash_")
        + QString::fromLatin1(QCryptographicHash::hash(journal.toUtf8(), QCryptographicHash::Sha1).toHex().left(16))
        + QStringLiteral(".lock");
}

// A file that cannot be opened reads as empty, just like an empty one, so comparing two results
// shows unchanged content only when the first was not empty.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps order and duplicates, and an entry without the member yields an empty string, so the size
// of the list equals the number of entries.
QStringList paths_in(const QJsonArray& entries)
{
    QStringList out;
    for (const QJsonValue& v : entries)
        out.append(v.toObject().value(QStringLiteral("absolutepath")).toString());
    return out;
}

// ---- Modes of this executable started as a child process ---------------

// Writes count records, on two threads at once, waiting wait_ms at most for
// each lock (the program's wait when not given); exit code = failed writes.
int run_writer(const QString& root, const QString& tag, int count, int wait_ms)
{
    if (wait_ms > 0)
        JSONparser::set_journal_lock_wait_for_tests(wait_ms);
    // Atomic because both threads count their failures in it.
    std::atomic<int> failures{0};
    auto work = [&](int first) {
        // The step of 2 splits the numbers without overlap: first = 0 takes 0, 2, 4 and first = 1
        // takes 1, 3, 5. With a count of 24 each thread writes 12 records.
        for (int i = first; i < count; i += 2) {
            const QString name = QStringLiteral("%1_%2.zevideo").arg(tag).arg(i);
            // The digest is computed from the file name, so concurrentProcessesLoseNothing can
            // work it out again from an entry alone and notice fields mixed between records.
            const QString sha = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
            if (!JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("cam/") + name, sha)))
                ++failures;
        }
    };
    // The second thread takes the odd numbers while the calling thread does the even ones. wait()
    // has to come before the end of the function: work refers to locals here, and a QThread must
    // not be destroyed while it runs.
    std::unique_ptr<QThread> other(QThread::create(work, 1));
    other->start();
    work(0);
    other->wait();
    // Capped because a POSIX exit code keeps only its low 8 bits: 256 failures would otherwise be
    // read as 0, which means success.
    return qMin(failures.load(), 100);
}

// Takes the lock file and keeps it for hold_ms (forever when negative).
int run_holder(const QString& lock_path, int hold_ms)
{
    // QLockFile does not create missing folders, and the holder may run before any writer has made
    // this one.
    QDir().mkpath(QFileInfo(lock_path).absolutePath());
    QLockFile lock(lock_path);
    if (!lock.tryLock(5000))
        return 2;
    // The parent blocks on this line in wait_for_line. Stdout is a pipe here and therefore
    // buffered, so without the flush the line would stay in this process while it sleeps.
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    // This loop ends only when the process is killed. The QLockFile destructor then does not run
    // and the lock file stays on disk, which is what lockOfDeadProcessTakenAtOnce needs.
    if (hold_ms < 0) {
        for (;;)
            QThread::msleep(1000);
    }
    QThread::msleep(ulong(hold_ms));
    // Said before the lock goes, so that a writer that got it can tell it waited.
    std::fputs("releasing\n", stdout);
    std::fflush(stdout);
    lock.unlock();
    return 0;
}

// Rewrites one entry of a large journal again and again until killed.
int run_rewriter(const QString& root)
{
    // Printed before the first write, so the parent's random delay can end before, during or after
    // any of the writes.
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    // The path is the same on every turn and only the digest changes, so each write replaces the
    // entry of the one before. However long this runs, the journal gains one entry at most.
    for (int i = 0;; ++i) {
        JSONparser(nullptr).log_file_hash(
            make_record(root, kDay, QStringLiteral("cam/rewritten.zevideo"), QString::number(i)));
    }
}

// QStringList::value gives an empty string for a missing argument and toInt turns that into 0, so
// a writer started without a fourth parameter keeps the program's own lock wait. An unknown mode
// ends with 3 rather than falling through to the tests.
int child_main(const QStringList& args)
{
    if (args.value(1) == QLatin1String("--journal-writer"))
        return run_writer(args.value(2), args.value(3), args.value(4).toInt(), args.value(5).toInt());
    if (args.value(1) == QLatin1String("--journal-holder"))
        return run_holder(args.value(2), args.value(3).toInt());
    if (args.value(1) == QLatin1String("--journal-rewriter"))
        return run_rewriter(args.value(2));
    // Does no work: exit code 0 merely proves that the executable could be started and run, which
    // is what as_other_user asks.
    if (args.value(1) == QLatin1String("--journal-probe"))
        return 0;
    return 3;
}

// A child of this executable, its output read line by line.
struct Child {
    // With this unique_ptr and the declared destructor, Child can be neither copied nor moved. A
    // vector of children must therefore get its size when it is constructed; growing one with
    // push_back would not compile.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    bool start(const QStringList& args)
    {
        // Errors of the child appear directly among those of the test, while its stdout stays
        // readable through the QProcess for wait_for_line.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(), args);
        return process->waitForStarted(10000);
    }
    // Runs program as the user that prefix switches to, with env.
    bool start_as(const QStringList& prefix, const QProcessEnvironment& env, const QString& program,
                  const QStringList& args)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setProcessEnvironment(env);
        // An empty prefix runs the program as the current user. Otherwise the first word of the
        // prefix is the program to start, and the rest of it comes before the real program and its
        // arguments.
        if (prefix.isEmpty())
            process->start(program, args);
        else
            process->start(prefix.first(), prefix.mid(1) + QStringList{program} + args);
        return process->waitForStarted(10000);
    }
    // Returns -1 for a child that crashed or did not end within two minutes, a value no normal
    // exit gives on Unix, so callers can simply compare with 0.
    int finish()
    {
        if (!process->waitForFinished(120000) || process->exitStatus() != QProcess::NormalExit)
            return -1;
        return process->exitCode();
    }
    // Reads and drops lines until the wanted one comes; what follows it stays unread for the
    // caller. Returns false once the time is up or the child has ended without saying it.
    bool wait_for_line(const QByteArray& line, int timeout_ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            // Buffered lines are used up before the state is looked at, so a line received just
            // before the child ended is still found.
            while (process->canReadLine()) {
                if (process->readLine().trimmed() == line)
                    return true;
            }
            if (process->state() != QProcess::Running)
                return false;
            // Waits in slices of 200 ms so that the elapsed time is checked again regularly, even
            // when the child prints nothing.
            process->waitForReadyRead(200);
        }
        return false;
    }
    void kill()
    {
        process->kill();
        process->waitForFinished(10000);  // reaped: its pid no longer runs
    }
    // A failing QVERIFY returns from the test at once. Killing here keeps a holder or rewriter,
    // which would run forever, from outliving the test with its lock.
    ~Child()
    {
        if (process->state() != QProcess::NotRunning)
            kill();
    }
};

// The unprivileged user "nobody", when this process may run programs as it
// (root with setpriv) and it can reach this executable; empty otherwise.
QStringList as_other_user(uid_t* uid, QString* why)
{
    const passwd* pw = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // All three are needed: root to change user, the account to change to, and the tool that does
    // it. Otherwise why receives the text for the skip message.
    if (::geteuid() != 0 || !pw || setpriv.isEmpty()) {
        *why = QStringLiteral("no other user to run a writer as (needs root, setpriv and the user nobody)");
        return {};
    }
    *uid = pw->pw_uid;
    // Group and supplementary groups are changed as well as the user, so the child keeps none of
    // root's group rights. The final -- ends the options of setpriv; what start_as appends is the
    // program to run.
    const QStringList prefix{setpriv, QStringLiteral("--reuid=%1").arg(pw->pw_uid),
                             QStringLiteral("--regid=%1").arg(pw->pw_gid), QStringLiteral("--clear-groups"),
                             QStringLiteral("--")};
    // Being root does not mean that nobody can reach the build folder, so a real start is tried
    // with the probe mode before the prefix is handed out.
    Child probe;
    if (!probe.start_as(prefix, QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--journal-probe")})
        || probe.finish() != 0) {
        *why = QStringLiteral("the user nobody cannot run this executable here");
        return {};
    }
    return prefix;
}

// The defaults stand for "no such folder": a mode of 0 differs from the 0700 that the tests
// expect, so a missing folder fails the comparison.
struct FolderMode {
    uid_t owner = uid_t(-1);
    mode_t mode = 0;
};

FolderMode mode_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 040700
    // becomes 0700, while a sticky folder would show as 01700 and not compare equal.
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

} // namespace

// Qt Test runs the slots in declared order, calls init() before each of them and before each data
// row, and takes the rows of a test from the slot of the same name ending in _data. The log
// capture exists from initTestCase to cleanupTestCase, so log() may be used only between the two.
class tst_HashJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_capture = std::make_unique<LogCapture>(); }
    void cleanupTestCase() { m_capture.reset(); }
    void init();

    void firstFileMakesFolderAndJournal();
    void samePathReplacedAtTheEnd();
    void sameNameOtherPathsBothStay();
    void pathOutsideTheDayFolder_data();
    void pathOutsideTheDayFolder();
    void refusedRecords_data();
    void refusedRecords();
    void emptyArrayJournalIsWritable();
    void unreadableJournalLeftAlone_data();
    void unreadableJournalLeftAlone();
    void readingJournals();

    void concurrentProcessesLoseNothing();
    void lockOfDeadProcessTakenAtOnce();
    void emptyLockOfKilledCreatorTakenOver();
    void waitersTakeOverAnAbandonedLockOnce();
    void liveHolderDelaysTheWrite();
    void liveHolderNeverTakenWithinTheWait();
    void lockAgeRuleIsSixtySeconds();
    void killedWritersLeaveAReadableJournal();
    void lockFolderIsPrivateToItsUser();
    void otherUsersWritersDoNotBlock_data();
    void otherUsersWritersDoNotBlock();

private:
    LogCapture& log() { return *m_capture; }
    QString fresh_root();
    std::unique_ptr<LogCapture> m_capture;
    // Counts up for the whole run, which makes every fresh_root() different from the earlier ones.
    int m_roots = 0;
};

// Gives exports1, exports2 and so on. Only the root is created; the day folder is left out, and
// some tests check that it appears or stays absent.
QString tst_HashJournal::fresh_root()
{
    const QString root = test_tmp() + QStringLiteral("/exports%1/brivane_ab-12").arg(++m_roots);
    QDir().mkpath(root);
    return root;
}

void tst_HashJournal::init()
{
    log().clear();
    // The wait is a process-wide setting that outlasts a test. lockAgeRuleIsSixtySeconds lowers it
    // to 1500 ms, so it is put back to 10 s here before each test.
    JSONparser::set_journal_lock_wait_for_tests(10000);
}

void tst_HashJournal::firstFileMakesFolderAndJournal()
{
    const QString root = fresh_root();
    QVERIFY(!QDir(root + QLatin1Char('/') + kDay).exists());
    const DownloadFileRecord r = make_record(root, kDay, QStringLiteral("cam1/142500.zevideo"), QStringLiteral("9f86d0"));
    QVERIFY(JSONparser(nullptr).log_file_hash(r));

    // Compact, members in key order, encrypted by the file cipher.
    const QByteArray expected = QStringLiteral(
        R"([{"absolutepath":"%1","date":"2024-05-03","file":"142500.zevideo","path":"cam1/142500.zevideo","sha256":"9f86d0","time":"142500"}])")
                                    .arg(r.file_path()).toUtf8();
    // The whole clear text is compared byte by byte, so another member order or a single added
    // space fails here.
    QCOMPARE(Encrypt::decrypt_file(QFile::encodeName(journal_of(root))), expected);
    QVERIFY(!QFile::exists(lock_of(journal_of(root))));  // released
    QVERIFY(log().lines_starting(QStringLiteral("[ERROR]")).isEmpty());
}

void tst_HashJournal::samePathReplacedAtTheEnd()
{
    const QString root = fresh_root();
    JSONparser p(nullptr);
    // The order of the writes matters: a, b, then a again. A replacement in place would leave a,
    // b; removing the old entry and appending the new one leaves b, a.
    QVERIFY(p.log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"), QStringLiteral("old"))));
    QVERIFY(p.log_file_hash(make_record(root, kDay, QStringLiteral("c/b.zevideo"))));
    QVERIFY(p.log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"), QStringLiteral("new"))));
    const QJsonArray entries = p.get_json_array(journal_of(root));
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).toObject().value("absolutepath").toString().endsWith("c/b.zevideo"));
    QCOMPARE(entries.at(1).toObject().value("sha256").toString(), QStringLiteral("new"));
    // The whole list is compared, so the line must appear exactly once: the first write of each
    // file must not report a replacement.
    QCOMPARE(log().lines_starting(QStringLiteral("[INFO] JSONparser :: log file hash :: already contain file ")),
             QStringList{QStringLiteral("[INFO] JSONparser :: log file hash :: already contain file ")
                         + root + QStringLiteral("/2024-05-03/c/a.zevideo — remove it")});
}

void tst_HashJournal::sameNameOtherPathsBothStay()
{
    const QString root = fresh_root();
    JSONparser p(nullptr);
    QVERIFY(p.log_file_hash(make_record(root, kDay, QStringLiteral("cam1/142500.zevideo"))));
    QVERIFY(p.log_file_hash(make_record(root, kDay, QStringLiteral("cam2/142500.zevideo"))));
    const QJsonArray entries = p.get_json_array(journal_of(root));
    QCOMPARE(entries.size(), 2);
    // Both entries carry the file name 142500.zevideo, which shows that entries are told apart by
    // their full path and not by name.
    QCOMPARE(entries.at(0).toObject().value("file"), entries.at(1).toObject().value("file"));
}

// The second row holds the root and day in the middle of the path. A search for the day folder
// anywhere in the path would cut it there; only a match at the start may shorten it.
void tst_HashJournal::pathOutsideTheDayFolder_data()
{
    QTest::addColumn<QString>("path");  // "ROOT" stands for the register root
    QTest::newRow("another folder") << QStringLiteral("/elsewhere/2024-05-03/x.zevideo");
    QTest::newRow("day folder deeper in the path") << QStringLiteral("/mirror/ROOT/2024-05-03/x.zevideo");
}

void tst_HashJournal::pathOutsideTheDayFolder()
{
    QFETCH(QString, path);
    const QString root = fresh_root();
    // The slash is part of what is replaced because root brings its own: /mirror/ROOT/2024-05-03
    // becomes /mirror, then root, then /2024-05-03. The first row has no ROOT and stays as it is.
    path.replace(QStringLiteral("/ROOT"), root);
    DownloadFileRecord r = make_record(root, kDay, QStringLiteral("x.zevideo"));
    r.set_file_path(path);
    QVERIFY(JSONparser(nullptr).log_file_hash(r));
    const QJsonObject e = JSONparser(nullptr).get_json_array(journal_of(root)).at(0).toObject();
    // With no day folder to be relative to, the entry keeps the full path.
    QCOMPARE(e.value("path").toString(), path);
}

void tst_HashJournal::refusedRecords_data()
{
    QTest::addColumn<bool>("noDigest");
    QTest::addColumn<QString>("line");
    QTest::newRow("no digest") << true << "[ERROR] JSONparser :: log file hash :: empreinte vide, entree refusee :: ";
    QTest::newRow("no day") << false << "[ERROR] JSONparser :: log file hash :: date absente, journal impossible a situer :: ";
}

// Each row takes one required field away from an otherwise valid record. The date is cleared after
// make_record has built the path, so file_path() still holds the day and can be compared with the
// end of the logged line.
void tst_HashJournal::refusedRecords()
{
    QFETCH(bool, noDigest);
    QFETCH(QString, line);
    const QString root = fresh_root();
    DownloadFileRecord r = make_record(root, kDay, QStringLiteral("c/a.zevideo"));
    if (noDigest)
        r.set_file_sha(QString());
    else
        r.set_date(QString());
    // A lock held elsewhere would make a write wait: a refusal takes no lock.
    QLockFile held(lock_of(journal_of(root, r.date())));
    // Must come before tryLock, which fails when the folder of the lock file is missing.
    QDir().mkpath(lock_folder_of(QDir::homePath()));
    QVERIFY(held.tryLock(0));
    QVERIFY(!JSONparser(nullptr).log_file_hash(r));
    // Only the refusal: a wait for the lock would have ended in a time-out line.
    QCOMPARE(log().lines_starting(QStringLiteral("[ERROR]")), QStringList{line + r.file_path()});
    // A refusal leaves no trace on disk either, not even an empty day folder.
    QVERIFY(!QDir(root + QLatin1Char('/') + kDay).exists());
}

void tst_HashJournal::emptyArrayJournalIsWritable()
{
    const QString root = fresh_root();
    // Only the root exists at this point, so the expected result of 1 also needs encrypt_to_file
    // to get the file into a day folder that the test has not made.
    QCOMPARE(Encrypt::encrypt_to_file("[]", QFile::encodeName(journal_of(root))), 1);
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    QCOMPARE(JSONparser(nullptr).get_json_array(journal_of(root)).size(), 1);
    QVERIFY(log().lines_starting(QStringLiteral("[ERROR]")).isEmpty());
}

// Five ways for a journal to be unusable: two where the bytes on disk are no valid cipher text,
// and three where the file deciphers but does not hold a JSON array. The last row has both columns
// empty, so it takes the enciphering branch with an empty text.
void tst_HashJournal::unreadableJournalLeftAlone_data()
{
    QTest::addColumn<QByteArray>("clear");   // enciphered as the journal, unless raw is set
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("bytes of no cipher") << QByteArray() << QByteArray::fromHex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    QTest::newRow("17 bytes") << QByteArray() << QByteArray(17, 'j');
    QTest::newRow("a JSON object, not an array") << QByteArray("{}") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("[{\"absolutepath\":") << QByteArray();
    QTest::newRow("empty clear text") << QByteArray("") << QByteArray();
}

void tst_HashJournal::unreadableJournalLeftAlone()
{
    QFETCH(QByteArray, clear);
    QFETCH(QByteArray, raw);
    const QString root = fresh_root();
    const QString journal = journal_of(root);
    QDir().mkpath(QFileInfo(journal).absolutePath());
    if (!raw.isEmpty()) {
        QFile f(journal);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(raw);
    } else {
        QCOMPARE(Encrypt::encrypt_to_file(clear, QFile::encodeName(journal)), 1);
    }
    // Taken once the setup is complete: f was closed at the end of its block, which wrote its
    // bytes out.
    const QByteArray before = read_all(journal);
    const QString illisible = QStringLiteral(
        "[ERROR] JSONparser :: log file hash :: hash.json illisible (dechiffrement impossible) :: journal irrecuperable, "
        "supprimer ou renommer ce fichier pour en repartir un neuf :: ") + journal;
    // The second attempt shows that the first refusal changed nothing that would let a later write
    // start a new journal over the old one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
        QCOMPARE(read_all(journal), before);
    }
    QCOMPARE(log().lines().count(illisible), 2);
    // Hidden files are listed too, so a temporary file left beside the journal by a refused write
    // would be noticed.
    QCOMPARE(QDir(QFileInfo(journal).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"hash.json"});
}

void tst_HashJournal::readingJournals()
{
    const QString root = fresh_root();
    JSONparser p(nullptr);
    // A missing journal and an unreadable one both read as an empty array. Only the log tells them
    // apart: silence for the missing file, an error line for the unreadable one further down.
    QVERIFY(p.get_json_array(journal_of(root)).isEmpty());
    QVERIFY(log().lines().isEmpty());

    QDir().mkpath(root + QLatin1Char('/') + kDay);
    QFile f(journal_of(root));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(32, 'x'));
    // Closing writes the 32 bytes out before the parser opens the same file.
    f.close();
    QVERIFY(p.get_json_array(journal_of(root)).isEmpty());
    QVERIFY(log().lines().contains(QStringLiteral("[ERROR] JSONparser :: get json array :: faild to openfile READ :: ")
                                   + journal_of(root)));
}

void tst_HashJournal::concurrentProcessesLoseNothing()
{
    const QString root = fresh_root();
    const int processes = 5;
    const int records = 24;
    // Sized at once, since a Child cannot be moved into a growing vector.
    std::vector<Child> children(processes);
    for (int i = 0; i < processes; ++i)
        QVERIFY(children[size_t(i)].start({"--journal-writer", root, QStringLiteral("w%1").arg(i), QString::number(records)}));
    // Writes from this process's own threads at the same time.
    std::atomic<int> failures{0};
    // Failures are counted and checked later in the test's own thread; a QVERIFY inside the lambda
    // would only return from the lambda.
    std::unique_ptr<QThread> local(QThread::create([&] {
        for (int i = 0; i < records; ++i)
            if (!JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("cam/local_%1.zevideo").arg(i))))
                ++failures;
    }));
    local->start();
    for (Child& c : children) {
        QVERIFY(c.process->waitForFinished(120000));
        QCOMPARE(c.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.process->exitCode(), 0);  // no write failed
    }
    QVERIFY(local->wait(120000));
    QCOMPARE(failures.load(), 0);

    const QJsonArray entries = JSONparser(nullptr).get_json_array(journal_of(root));
    const QStringList paths = paths_in(entries);
    // Five children and the local thread write 24 records each: 6 * 24 = 144 entries. A write
    // based on an outdated copy of the journal would drop someone's entry and lower the count.
    QCOMPARE(paths.size(), (processes + 1) * records);
    // The set removes duplicates, so equal sizes mean that no path was written twice.
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
    for (int i = 0; i < processes; ++i) {
        for (int j = 0; j < records; ++j) {
            const QString name = QStringLiteral("w%1_%2.zevideo").arg(i).arg(j);
            QVERIFY2(paths.contains(root + QStringLiteral("/2024-05-03/cam/") + name), qPrintable(name));
        }
    }
    // Only the children's files, named w..., have a digest that follows from the name; the local_
    // ones carry the default of make_record.
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        if (e.value("file").toString().startsWith(QLatin1Char('w')))
            QCOMPARE(e.value("sha256").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(e.value("file").toString().toUtf8(), QCryptographicHash::Sha256).toHex()));
    }
}

void tst_HashJournal::lockOfDeadProcessTakenAtOnce()
{
    const QString root = fresh_root();
    const QString lock = lock_of(journal_of(root));
    Child holder;
    QVERIFY(holder.start({"--journal-holder", lock, "-1"}));
    QVERIFY(holder.wait_for_line("locked"));
    // kill() also waits for the child to be reaped. Until then its pid would still exist and the
    // lock could pass for that of a live process.
    holder.kill();
    QVERIFY(QFile::exists(lock));  // left behind by the dead process

    log().clear();
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    QCOMPARE(log().lines_starting(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout (")).size(), 0);
    // The write did not just get past the old lock file: it took the lock over and released it
    // afterwards, which removes the file.
    QVERIFY(!QFile::exists(lock));
}

void tst_HashJournal::emptyLockOfKilledCreatorTakenOver()
{
    // A writer killed right after creating its lock file leaves it empty:
    // nobody can tell its owner, and the stale time alone would block writers.
    const QString root = fresh_root();
    const QString lock = lock_of(journal_of(root));
    QDir().mkpath(QFileInfo(lock).absolutePath());
    {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Five seconds old is well under the 60 s stale age, so it is the file being empty, not
        // its age, that lets the writer take it. The time can be set only while the file is open.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
    }
    log().clear();
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    // Taken over, not waited out.
    QCOMPARE(log().count(QStringLiteral("[WARN] JSONparser :: log file hash :: verrou vide abandonne retire :: ")
                         + lock),
             1);
    QCOMPARE(log().lines_starting(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout (")).size(), 0);
    QCOMPARE(JSONparser(nullptr).get_json_array(journal_of(root)).size(), 1);
}

// Each of the six processes writes from two threads, so twelve writers meet the same file in every
// round.
void tst_HashJournal::waitersTakeOverAnAbandonedLockOnce()
{
    // Writers of several processes meet the same abandoned empty lock file:
    // one takes it over, the others wait for that one; nothing is lost.
    const QString root = fresh_root();
    const QString lock = lock_of(journal_of(root));
    QDir().mkpath(QFileInfo(lock).absolutePath());
    const int processes = 6;
    const int records = 4;
    for (int round = 0; round < 3; ++round) {
        {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
        }
        std::vector<Child> children(processes);
        for (int i = 0; i < processes; ++i)
            QVERIFY(children[size_t(i)].start({"--journal-writer", root, QStringLiteral("r%1w%2").arg(round).arg(i),
                                               QString::number(records)}));
        for (Child& c : children) {
            QVERIFY(c.process->waitForFinished(120000));
            QCOMPARE(c.process->exitCode(), 0);
        }
        const QStringList paths = paths_in(JSONparser(nullptr).get_json_array(journal_of(root)));
        // The tag holds the round, so names do not repeat and nothing is replaced: 6 * 4 = 24 new
        // entries a round give 24, 48 and then 72.
        QCOMPARE(paths.size(), (round + 1) * processes * records);
        for (int i = 0; i < processes; ++i)
            for (int j = 0; j < records; ++j)
                QVERIFY(paths.contains(root + QStringLiteral("/2024-05-03/cam/r%1w%2_%3.zevideo").arg(round).arg(i).arg(j)));
    }
    // The abandoned files went, none of the moved-aside names is left.
    const QStringList left = QDir(QFileInfo(lock).absolutePath()).entryList({QStringLiteral("*.abandoned.*")}, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void tst_HashJournal::liveHolderDelaysTheWrite()
{
    const QString root = fresh_root();
    Child holder;
    // 2.5 s is long enough for the write to meet the held lock and well within the 10 s wait, so
    // the write must succeed, only later.
    QVERIFY(holder.start({"--journal-holder", lock_of(journal_of(root)), "2500"}));
    QVERIFY(holder.wait_for_line("locked"));
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    // The holder said it let go before the write got the lock: the write waited.
    holder.process->waitForReadyRead(0);
    // "locked" has already been read, so the next line can only be "releasing". Had the write gone
    // through without waiting, the holder would still be asleep and there would be nothing to
    // read.
    QVERIFY(holder.process->canReadLine());
    QCOMPARE(holder.process->readLine().trimmed(), QByteArray("releasing"));
    QVERIFY(holder.process->waitForFinished(10000));
    QCOMPARE(holder.process->exitCode(), 0);
}

void tst_HashJournal::liveHolderNeverTakenWithinTheWait()
{
    // The real times: a 10 s wait against a 60 s stale age.
    const QString root = fresh_root();
    // Puts a journal in place first, so that the comparison at the end has real content to
    // protect.
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/first.zevideo"))));
    const QByteArray before = read_all(journal_of(root));
    const QString lock = lock_of(journal_of(root));
    Child holder;
    QVERIFY(holder.start({"--journal-holder", lock, "-1"}));
    QVERIFY(holder.wait_for_line("locked"));

    log().clear();
    QElapsedTimer t;
    t.start();
    QVERIFY(!JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/second.zevideo"))));
    QVERIFY(t.elapsed() >= 10000);
    const QStringList errors = log().lines_starting(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout ("));
    QCOMPARE(errors.size(), 1);
    // The measured time in the middle of the message varies, so only its start and its end are
    // checked.
    QVERIFY2(errors.first().endsWith(QStringLiteral(" ms) waiting for lock on: ") + journal_of(root)), qPrintable(errors.first()));
    // The holder must still be alive with its lock file in place; otherwise the time-out would
    // prove nothing about a live owner.
    QCOMPARE(holder.process->state(), QProcess::Running);
    QVERIFY(QFile::exists(lock));
    QCOMPARE(read_all(journal_of(root)), before);
}

void tst_HashJournal::lockAgeRuleIsSixtySeconds()
{
    // A lock file that names another machine (a shared folder) cannot be
    // checked by its process: only its age tells. The wait is shortened; the
    // built-in age rule is shown by ageing the file instead of waiting.
    JSONparser::set_journal_lock_wait_for_tests(1500);
    const QString root = fresh_root();
    const QString lock = lock_of(journal_of(root));
    QDir().mkpath(QFileInfo(lock).absolutePath());
    {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file must not be empty, or it would fall under the rule for abandoned empty locks,
        // which emptyLockOfKilledCreatorTakenOver shows to apply after a few seconds.
        f.write("4242\nostrel\nautre-poste\n0123456789abcdef\nboot-autre\n");
    }
    // Opened for reading because WriteOnly would truncate the file and turn it into an empty lock;
    // on Unix the owner may still set its time.
    auto age_lock = [&](int seconds) {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    };

    age_lock(30);  // older than the 10 s wait, younger than 60 s: still a live writer's
    // The shortened wait adds 1.5 s, so the file is about 32 s old when the writer gives up, still
    // far from 60. Nothing may have been written by then.
    QVERIFY(!JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    QCOMPARE(log().lines_starting(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout (")).size(), 1);
    QVERIFY(QFile::exists(lock));
    QVERIFY(!QFile::exists(journal_of(root)));

    age_lock(70);  // past 60 s: stale, taken over at once (within the shortened wait)
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    QCOMPARE(JSONparser(nullptr).get_json_array(journal_of(root)).size(), 1);
}

void tst_HashJournal::killedWritersLeaveAReadableJournal()
{
    const QString root = fresh_root();
    QJsonArray big;
    // The size makes every rewrite take longer, which raises the chance that a kill lands in the
    // middle of one. None of these names equals rewritten.zevideo.
    for (int i = 0; i < 3000; ++i) {
        big.append(QJsonObject{{"absolutepath", QStringLiteral("%1/2024-05-03/cam/%2.zevideo").arg(root).arg(i)},
                               {"date", kDay}, {"file", QStringLiteral("%1.zevideo").arg(i)},
                               {"path", QStringLiteral("cam/%1.zevideo").arg(i)},
                               {"sha256", QString(64, QLatin1Char('a'))}, {"time", "120000"}});
    }
    QCOMPARE(Encrypt::encrypt_to_file(QJsonDocument(big).toJson(QJsonDocument::Compact), QFile::encodeName(journal_of(root))), 1);

    for (int round = 0; round < 6; ++round) {
        Child writer;
        QVERIFY(writer.start({"--journal-rewriter", root}));
        QVERIFY(writer.wait_for_line("started"));
        // The upper bound is excluded, so the delay runs from 40 to 399 ms.
        QTest::qWait(QRandomGenerator::global()->bounded(40, 400));  // kill at an arbitrary moment of its work
        writer.kill();
        const QJsonArray entries = JSONparser(nullptr).get_json_array(journal_of(root));
        // 3000 when no rewrite has been completed yet, 3001 once one has, in this round or an
        // earlier one. A journal cut off by the kill would read as an empty array and give 0.
        QVERIFY2(entries.size() == 3000 || entries.size() == 3001, qPrintable(QString::number(entries.size())));
    }
    // The dead writer's lock does not stand in the way.
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("cam/after.zevideo"))));
    // after.zevideo is a new path, so the count is now 3001 or 3002, depending on whether any
    // rewrite was completed.
    QVERIFY(JSONparser(nullptr).get_json_array(journal_of(root)).size() >= 3001);
}

void tst_HashJournal::lockFolderIsPrivateToItsUser()
{
    // Something in the shared temporary folder where the lock folder used to
    // be (any user can put it there) stands in nobody's way.
    QFile squat(QDir::tempPath() + QStringLiteral("/zelocks"));
    QVERIFY(squat.open(QIODevice::WriteOnly));
    squat.close();
    const QString root = fresh_root();
    QVERIFY(JSONparser(nullptr).log_file_hash(make_record(root, kDay, QStringLiteral("c/a.zevideo"))));
    QCOMPARE(log().lines_starting(QStringLiteral("[ERROR]")), QStringList());
    // Still a plain file: the writer neither used it nor replaced it by a folder.
    QVERIFY(QFileInfo(QDir::tempPath() + QStringLiteral("/zelocks")).isFile());

    const FolderMode folder = mode_of(lock_folder_of(QDir::homePath()));
    QCOMPARE(folder.owner, ::geteuid());
    QCOMPARE(folder.mode, mode_t(0700));
    // Removed so that it does not stay in the temporary folder for later tests; a failed check
    // above would leave it there.
    QVERIFY(QFile::remove(squat.fileName()));
}

// Both orders are tried because with a shared folder the first writer would own it, and it would
// be the second one that fails.
void tst_HashJournal::otherUsersWritersDoNotBlock_data()
{
    // Steps in order, each "who:what" (me or other; write, or squat: leave a
    // file where the shared lock folder was); both users share one TMPDIR.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("other user writes after me") << QStringList{"me:write", "other:write"};
    QTest::newRow("I write after the other user") << QStringList{"other:write", "me:write"};
    QTest::newRow("other user's file in the way") << QStringList{"other:squat", "me:write", "other:write"};
}

void tst_HashJournal::otherUsersWritersDoNotBlock()
{
    QFETCH(QStringList, steps);
    uid_t other_uid = 0;
    QString why;
    const QStringList other = as_other_user(&other_uid, &why);
    if (other.isEmpty())
        QSKIP(qPrintable(why + QStringLiteral("; lockFolderIsPrivateToItsUser shows the folder is per user")));

    // A place both users reach: a shared temporary folder, the other user's
    // home and recordings.
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-users-XXXXXX"));
    QVERIFY(shared.isValid());
    // QTemporaryDir creates its folder for the owner alone. With 0755 the other user can pass
    // through to the folders inside but cannot add anything at this level.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0755) == 0);
    const QString tmp = shared.path() + QStringLiteral("/tmp");
    const QString other_home = shared.path() + QStringLiteral("/home");
    const QString other_root = shared.path() + QStringLiteral("/exports/brivane_ab-12");
    for (const QString& d : {tmp, other_home, other_root})
        QVERIFY(QDir().mkpath(d));
    // World-writable with the sticky bit, like the usual /tmp: either user can create files in it,
    // but the other user cannot remove or rename mine.
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
    // mkpath created these as root, so they are handed over for the other user to write in. A gid
    // of -1 leaves the group unchanged.
    for (const QString& d : {other_home, shared.path() + QStringLiteral("/exports"), other_root})
        QVERIFY(::chown(QFile::encodeName(d).constData(), other_uid, gid_t(-1)) == 0);

    const QString my_root = fresh_root();
    // On Unix QDir::homePath() follows HOME and QDir::tempPath() follows TMPDIR. Each user thus
    // gets a lock folder in a home of their own, while the temporary folder is the same for both.
    auto env_of = [&](const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        return env;
    };
    // finish() waits for each step before the next one starts, so the order in the list is the
    // order on disk.
    for (const QString& step : steps) {
        const bool mine = step.startsWith(QLatin1String("me:"));
        Child c;
        if (step.endsWith(QLatin1String(":squat"))) {
            QVERIFY(c.start_as(other, env_of(other_home), QStandardPaths::findExecutable(QStringLiteral("touch")),
                               {tmp + QStringLiteral("/zelocks")}));
        } else {
            // A blocked writer shows as failed writes after a 3 s wait each.
            QVERIFY(c.start_as(mine ? QStringList() : other, env_of(mine ? QDir::homePath() : other_home),
                               QCoreApplication::applicationFilePath(),
                               {"--journal-writer", mine ? my_root : other_root, mine ? "me" : "other", "2", "3000"}));
        }
        // The exit code of a writer is its number of failed writes, and touch also returns 0 on
        // success, so one check serves both kinds of step.
        QVERIFY2(c.finish() == 0, qPrintable(step));
    }

    // Every row has one me:write step, which writes two records, one from each thread of the
    // writer.
    QCOMPARE(JSONparser(nullptr).get_json_array(journal_of(my_root)).size(), 2);
    if (steps.contains(QStringLiteral("other:write"))) {
        QCOMPARE(JSONparser(nullptr).get_json_array(journal_of(other_root)).size(), 2);
        // The folder must belong to the other user and be closed to everyone else, as
        // lockFolderIsPrivateToItsUser checks for the current one.
        const FolderMode folder = mode_of(lock_folder_of(other_home));
        QCOMPARE(folder.owner, other_uid);
        QCOMPARE(folder.mode, mode_t(0700));
    }
    // True both when nothing is there and when the squatting file still is; only a lock folder
    // made in the shared place fails.
    QVERIFY(!QFileInfo(tmp + QStringLiteral("/zelocks")).isDir());
}

int main(int argc, char** argv)
{
    // Created before either branch, since the child modes take their arguments from it and the
    // tests need it for the path of this executable.
    QCoreApplication app(argc, argv);
    // Must be decided before qExec, which would take a --journal- argument for an option of its
    // own and reject it.
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--journal-"))
        return child_main(app.arguments());
    tst_HashJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HashJournal.moc"
