/*
 * Runs the integrity check on small journalled days in temporary folders, records the signals it
 * sends, and tests the dialog that shows them. A Day writes its files and their digests to an
 * encrypted hash.json; a test then changes files or journal, runs the check on its own thread and
 * compares the recorded signals with an expected sequence. The check looks for the journal,
 * compares the file count and then hashes entry after entry; a wrong count or digest ends the run
 * with verdict 0. The dialog is joined to a real check once and otherwise driven by calling its
 * slots in the order the check emits.
 */
#include "export/IntegrityCheck.h"
#include "downloads/DownloadFixtures.h"
#include "export/IntegrityDialog.h"
#include "app/Encrypt.h"
#include "app/JSONparser.h"
#include "downloads/DownloadFileRecord.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace download_fixtures;

namespace {
const QString kDay = QStringLiteral("2024-05-03");
// The order is also the journal order, and the expected signals rely on it. The second file lies
// in a subfolder and the third has another suffix, so a check that skipped either would get the
// count wrong.
const QStringList kFiles = {"142500_cam1.zevideo", "cam2/142600_cam2.zevideo", "142700_cam3.zeseek"};

// Creates missing parent folders first, since QFile::open() does not. The function returns void
// because QVERIFY and QCOMPARE leave it with a plain return.
void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// Changes one bit and keeps the size, so only the digest can reveal it. In the second file of a
// Day, offset 12345 holds 'b' (0x62), which becomes 'c' (0x63).
void flip_byte(const QString& path, qint64 at)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(at);
    char c = 0;
    f.getChar(&c);
    // Reading moved the position on by one, so it has to be set back before writing.
    f.seek(at);
    f.putChar(char(c ^ 0x01));
}

// Copies hidden files and the journal too. The journal's absolute paths are not rewritten and
// still name the original files.
bool copy_tree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // What remains after the source prefix starts with a slash: copying /x/day to /y turns
        // /x/day/cam2/f into /y/cam2/f. The source must therefore be given without a trailing
        // slash.
        const QString target = to + path.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy() does not overwrite, so a target that already exists makes the whole copy
        // fail.
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

// A downloaded day: three recording files journalled as the download rows do.
struct Day {
    // Must stay the first member: root and day are built from its path, and members are
    // initialised in the order of declaration. Its destructor removes the whole tree.
    QTemporaryDir top{test_tmp() + QStringLiteral("/i-XXXXXX")};
    QString root = top.path() + QStringLiteral("/brivane_ab");
    QString day = root + QLatin1Char('/') + kDay;

    Day()
    {
        for (int i = 0; i < kFiles.size(); ++i) {
            const QString path = day + QLatin1Char('/') + kFiles[i];
            // Gives the files different contents and sizes: 20001, 21001 and 22001 bytes, the last
            // byte being the index as a digit.
            write(path, QByteArray(20000 + i * 1000, char('a' + i)) + QByteArray::number(i));
            DownloadFileRecord r = parse_download_path(path);
            r.set_archive_path(root);
            r.set_date(kDay);
            // The digest is read from disk, so the file has to be written before this line.
            r.set_file_sha(sha256sum(path));
            JSONparser(nullptr).log_file_hash(r);
        }
    }
    QString file(int i) const { return day + QLatin1Char('/') + kFiles[i]; }
    QJsonArray journal() const { return JSONparser(nullptr).get_json_array(day + QStringLiteral("/hash.json")); }
    // Replaces the whole journal and encrypts it again, as the check cannot read plain JSON.
    // Nothing is recalculated, so altered paths or digests reach the check exactly as given.
    void set_journal(const QJsonArray& entries) const
    {
        QCOMPARE(Encrypt::encrypt_to_file(QJsonDocument(entries).toJson(), QFile::encodeName(day + "/hash.json")), 1);
    }
};

// The check's signals as the dialog would see them, in order.
struct Events : QObject {
    QStringList seen;
    bool ended = false;
    // Uses this object as the context of each connection, so the lambdas run on the test's thread
    // and the list needs no lock. Call it before the check starts, or early signals are missed.
    // Flags are recorded as 1 or 0, as in "found 1".
    void attach(IntegrityCheck* c)
    {
        connect(c, &IntegrityCheck::hash_file_found, this, [this](bool ok) { seen << QStringLiteral("found %1").arg(ok); });
        connect(c, &IntegrityCheck::file_count, this, [this](int n) { seen << QStringLiteral("count %1").arg(n); });
        connect(c, &IntegrityCheck::start_check, this, [this] { seen << QStringLiteral("start"); });
        connect(c, &IntegrityCheck::file_count_check, this,
                [this](bool ok) { seen << QStringLiteral("count check %1").arg(ok); });
        connect(c, &IntegrityCheck::begin_check_file, this, [this](const QString& f) { seen << QStringLiteral("begin ") + f; });
        connect(c, &IntegrityCheck::end_check_file, this,
                [this](const QString& f, bool ok) { seen << QStringLiteral("end %1 %2").arg(f).arg(ok); });
        connect(c, &IntegrityCheck::end_check, this, [this](bool ok) {
            seen << QStringLiteral("verdict %1").arg(ok);
            ended = true;
        });
    }
};

// Runs a check to its end and returns the recorded signals. A timeout returns a single text that
// matches no expected sequence, so the comparison in the caller fails and shows the reason.
QStringList run_check(const QString& folder)
{
    IntegrityCheck check(folder);
    Events events;
    events.attach(&check);
    check.start(QThread::InheritPriority);
    // Both conditions are needed: the verdict arrives through the event loop while the thread may
    // still be running, and a QThread must not be destroyed before it has finished.
    if (!QTest::qWaitFor([&] { return events.ended && check.isFinished(); }, 60000))
        return {QStringLiteral("timed out")};
    // Delivers signals that are still queued, so that anything sent after the verdict would show
    // up in the list.
    QCoreApplication::processEvents();
    return events.seen;
}

// The part of the sequence shared by runs that pass the count check, up to the second file;
// callers append the rest. Files are reported by bare name, without the cam2 folder. Passing "0"
// makes the second file the failing one.
QStringList good_run(const QString& second_end = QStringLiteral("1"))
{
    return {"found 1",
            "count 3",
            "start",
            "count check 1",
            "begin 142500_cam1.zevideo",
            "end 142500_cam1.zevideo 1",
            "begin 142600_cam2.zevideo",
            "end 142600_cam2.zevideo " + second_end};
}
} // namespace

// Each test makes its own Day or dialog, so no state passes between them and their order does not
// matter.
class tst_IntegrityCheck : public QObject
{
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void stopEndsAfterTheCurrentEntry();
    void dialogFollowsACheck();
    void dialogVerdicts_data();
    void dialogVerdicts();
    void dialogPercent();
    void fermerCloses();
};

void tst_IntegrityCheck::verdicts_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lines");  // log lines that must appear; "ROOT" is the day folder checked

    const QStringList good = good_run() + QStringList{"begin 142700_cam3.zeseek", "end 142700_cam3.zeseek 1", "verdict 1"};
    // A wrong count ends the run before the first file is hashed, so no begin or end signal
    // appears.
    const QStringList count_fails = {"found 1", "count 3", "start", "count check 0", "verdict 0"};
    QTest::newRow("good day") << "" << good << QStringList{"[INFO] Integrity check :: INTEGRITY OK"};
    // The third file is not begun after the second has failed; the verdict follows at once.
    QTest::newRow("flipped byte in the second file")
        << "flip" << good_run("0") + QStringList{"verdict 0"}
        << QStringList{"[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED"};
    // The journal has 3 entries and the folder 4 files. The log must give both numbers and name
    // the file that was added.
    QTest::newRow("extra file") << "extra" << count_fails
                                << QStringList{"[ERROR] Integrity check :: check integrity :: size not valid :: 3(size) != "
                                               "4(count)",
                                               "[ERROR] Integrity check :: invalid integrity :: file added :: "
                                               "ROOT/cam2/142800_new.zevideo"};
    QTest::newRow("missing file") << "missing" << count_fails
                                  << QStringList{"[ERROR] Integrity check :: invalid integrity :: file missing :: "
                                                 "ROOT/142700_cam3.zeseek"};
    // The check must leave these names out of the count, in the day folder and in subfolders
    // alike, so the sequence is that of a good day.
    QTest::newRow("files that do not count") << "uncounted" << good << QStringList();
    QTest::newRow("moved day: found through its paths")
        << "moved" << good
        << QStringList{"[INFO] Integrity check :: check integrity :: path file :: ROOT/142500_cam1.zevideo exist"};
    // The copied journal still holds the absolute paths of the original. This row and the next
    // make sure that the files in the folder being checked are hashed, and not the originals.
    QTest::newRow("copy with a flipped byte, original intact") << "copy-flipped" << good_run("0") + QStringList{"verdict 0"}
                                                               << QStringList();
    QTest::newRow("copy intact, original flipped") << "copy-intact" << good << QStringList();
    // The count is right here, so the run gets as far as hashing. The entry must then fail
    // although the file it names has the expected bytes, because that file lies outside the day.
    QTest::newRow("entry pointing outside the day")
        << "escape" << good_run("0") + QStringList{"verdict 0"}
        << QStringList{"[ERROR] Integrity check :: check integrity :: couldn't find file :: 142600_cam2.zevideo"};
    // The digest is compared as text with regard to case, so the same value in capitals counts as
    // a mismatch.
    QTest::newRow("digest in capitals") << "upper" << good_run("0") + QStringList{"verdict 0"} << QStringList();
    // Zero entries and zero files agree, so the count check passes; the verdict is still negative
    // because nothing was confirmed.
    QTest::newRow("no journal, empty day") << "empty" << QStringList{"found 0", "count 0", "start", "count check 1", "verdict 0"}
                                           << QStringList{"[ERROR] Integrity check :: check integrity :: array empty :: "
                                                          "ROOT/hash.json"};
    // The unreadable journal lies in the folder but is not counted itself, which is why the count
    // check passes with 0.
    QTest::newRow("journal that does not decrypt")
        << "garbage" << QStringList{"found 0", "count 0", "start", "count check 1", "verdict 0"}
        << QStringList{"[ERROR] Integrity check :: get json array :: faild to openfile READ :: ROOT/hash.json"};
}

void tst_IntegrityCheck::verdicts()
{
    QFETCH(QString, change);
    QFETCH(QStringList, events);
    QFETCH(QStringList, lines);

    Day day;
    // The folder given to the check. It differs from the Day's own only in the moved and copied
    // cases.
    QString folder = day.day;
    if (change == QLatin1String("flip")) {
        flip_byte(day.file(1), 12345);
    } else if (change == QLatin1String("extra")) {
        write(day.day + QStringLiteral("/cam2/142800_new.zevideo"), "new");
    } else if (change == QLatin1String("missing")) {
        QVERIFY(QFile::remove(day.file(2)));
    } else if (change == QLatin1String("uncounted")) {
        // The names cover index and cache files, a hidden file and a hidden folder, then the same
        // kinds again below cam2.
        for (const char* name : {"index.zenfo", "zevideoindex.json", "zeindex_cache_1", ".hidden", ".zeindex/x.idx",
                                 "cam2/hash.json", "cam2/.zeindex/y", "cam2/index.zenfo"})
            write(day.day + QLatin1Char('/') + QLatin1String(name), "x");
    } else if (change == QLatin1String("moved") || change.startsWith(QLatin1String("copy"))) {
        // Keeps the date as the last part of the path, so only the parent folders change.
        folder = day.top.path() + QStringLiteral("/elsewhere/") + kDay;
        QVERIFY(copy_tree(day.day, folder));
        // Deleting the original leaves the absolute paths in the journal without a target, so the
        // files can be found only in the new place.
        if (change == QLatin1String("moved"))
            QVERIFY(QDir(day.day).removeRecursively());
        else if (change == QLatin1String("copy-flipped"))
            flip_byte(folder + QStringLiteral("/cam2/142600_cam2.zevideo"), 100);
        else
            flip_byte(day.file(0), 100);
    } else if (change == QLatin1String("escape") || change == QLatin1String("upper")) {
        QJsonArray entries = day.journal();
        // toObject() returns a copy, so the changes take effect only with the replace() further
        // down.
        QJsonObject second = entries.at(1).toObject();
        if (change == QLatin1String("escape")) {
            // Names a file outside the day that holds the very bytes expected.
            const QString outside = day.root + QStringLiteral("/142600_cam2.zevideo");
            QVERIFY(QFile::copy(day.file(1), outside));
            QVERIFY(QFile::remove(day.file(1)));
            // Stands in for the file just removed: with it the day has 3 files again and the count
            // check does not end the run early.
            write(day.day + QStringLiteral("/cam2/142601_other.zevideo"), "keeps the count");
            // Both the relative and the absolute path lead outside, so neither may be accepted.
            second.insert(QStringLiteral("path"), QStringLiteral("../142600_cam2.zevideo"));
            second.insert(QStringLiteral("absolutepath"), outside);
        } else {
            second.insert(QStringLiteral("sha256"), second.value(QStringLiteral("sha256")).toString().toUpper());
        }
        entries.replace(1, second);
        day.set_journal(entries);
    } else if (change == QLatin1String("empty")) {
        // Removes the journal along with the files, then makes the folder again, so the check gets
        // an existing but empty day.
        QVERIFY(QDir(day.day).removeRecursively());
        QVERIFY(QDir().mkpath(day.day));
    } else if (change == QLatin1String("garbage")) {
        QVERIFY(QDir(day.day).removeRecursively());
        write(day.day + QStringLiteral("/hash.json"), "not an encrypted journal at all");
    }

    // Must exist before the run, as the expected lines are logged during it.
    LogCapture log;
    QCOMPARE(run_check(folder), events);
    // Takes a copy of each line because ROOT is replaced in place by the folder of this run. On
    // failure the message lists the captured lines of the check.
    for (QString line : lines) {
        line.replace(QStringLiteral("ROOT"), folder);
        QVERIFY2(log.contains_line(line), qPrintable(line + QStringLiteral("\n---\n")
                                                    + log.matching(QStringLiteral("Integrity check")).join('\n')));
    }
}

void tst_IntegrityCheck::stopEndsAfterTheCurrentEntry()
{
    Day day;
    IntegrityCheck check(day.day);
    Events events;
    // Attach before the blocking connection below. Slots are called in the order they were
    // connected, so the "begin" record is queued before the check's thread stops in the semaphore.
    events.attach(&check);
    QSemaphore asked;
    // Holds the check inside its first entry until the stop is asked.
    connect(&check, &IntegrityCheck::begin_check_file, &check, [&](const QString&) {
        // The direct connection runs this on the check's thread and holds it inside the signal.
        // The time limit lets the thread go on if the test fails before the release.
        asked.tryAcquire(1, 30000);
    }, Qt::DirectConnection);
    check.start();
    QTRY_VERIFY_WITH_TIMEOUT(events.seen.contains(QStringLiteral("begin 142500_cam1.zevideo")), 30000);
    // The stop has to be requested before the release, or the check could already have moved on to
    // the second entry.
    check.user_stop();
    asked.release();
    QTRY_VERIFY_WITH_TIMEOUT(events.ended && check.isFinished(), 30000);
    QCoreApplication::processEvents();
    // The entry in progress is finished and reported as good, no second one begins, and the
    // verdict is 0 although no file failed.
    QCOMPARE(events.seen, (QStringList{"found 1", "count 3", "start", "count check 1", "begin 142500_cam1.zevideo",
                                       "end 142500_cam1.zevideo 1", "verdict 0"}));
}

namespace {
QStringList result_lines(IntegrityDialog& dialog)
{
    QStringList out;
    // Title and root come first, then the result lines in the order added.
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    for (QLabel* l : labels)
        out.append(l->text());
    // Depends on the title and the root being the first two labels; a label added before them
    // would shift the results.
    return out.mid(2);
}

// A label without a style returns an empty string, so a missing line gets a text of its own and
// cannot be mistaken for an unstyled one.
QString line_style(IntegrityDialog& dialog, const QString& text)
{
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == text)
            return l->styleSheet();
    return QStringLiteral("(no such line)");
}

// The bar as painted: the colour of its chunk near its left end.
QColor chunk_colour(IntegrityDialog& dialog, const QString& shot)
{
    dialog.resize(600, 400);
    // Applies the style sheets even when the dialog was never shown, as in dialogVerdicts();
    // grab() then paints it without a window on screen.
    dialog.ensurePolished();
    QProgressBar* bar = dialog.findChild<QProgressBar*>();
    const QImage image = bar->grab().toImage();
    // With this variable set, a picture of the dialog is saved under the name in shot; the test
    // result does not depend on it.
    const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/integrity_") + shot + QStringLiteral(".png"));
    return image.pixelColor(8, image.height() / 2);
}

// Allows a difference of up to 23 in each channel, so small variations in painting pass. Against
// dark green (0, 128, 0), a pixel of (10, 120, 10) matches and (0, 104, 0) does not.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}
} // namespace

void tst_IntegrityCheck::dialogFollowsACheck()
{
    Day day;
    // Created with new because the dialog deletes itself after closing; the guard turns null when
    // that has happened.
    auto* dialog = new IntegrityDialog(day.root, kDay);
    QPointer<IntegrityDialog> guard(dialog);
    IntegrityCheck check(day.day);
    // Wired as the player wires them.
    connect(&check, &IntegrityCheck::hash_file_found, dialog, &IntegrityDialog::is_hash_file_found);
    connect(&check, &IntegrityCheck::file_count, dialog, &IntegrityDialog::get_file_count);
    connect(&check, &IntegrityCheck::file_count_check, dialog, &IntegrityDialog::is_file_count_check);
    connect(&check, &IntegrityCheck::start_check, dialog, &IntegrityDialog::start_check);
    connect(&check, &IntegrityCheck::end_check, dialog, &IntegrityDialog::end_check);
    connect(&check, &IntegrityCheck::begin_check_file, dialog, &IntegrityDialog::begin_check_file);
    connect(&check, &IntegrityCheck::end_check_file, dialog, &IntegrityDialog::end_check_file);
    connect(dialog, &IntegrityDialog::user_stopped, &check, &IntegrityCheck::user_stop);
    dialog->show();
    check.start(QThread::InheritPriority);
    // The slots run through the event loop, so the thread can be finished before the dialog has
    // added its last line. Waiting for five lines covers that gap.
    QTRY_VERIFY_WITH_TIMEOUT(check.isFinished() && result_lines(*dialog).size() == 5, 30000);

    QCOMPARE(result_lines(*dialog), (QStringList{"Fichier HASH trouvé : OK", "Nombre de fichiers à vérifier : 3",
                                                 "État de la vérification d'intégrité : OK",
                                                 "Intégrité du compte de fichiers : OK",
                                                 "Vérification d'intégrité terminée et validée"}));
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    QCOMPARE(bar->format(), QStringLiteral("Intégrité validée"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(near(chunk_colour(*dialog, QStringLiteral("confirmed")), QColor(Qt::darkGreen)));
    QCOMPARE(dialog->findChild<QPushButton*>()->text(), QStringLiteral("Fermer"));
    dialog->close();
    // The deletion needs the event loop, so the guard is polled and not read right after close().
    QTRY_VERIFY(!guard);
}

void tst_IntegrityCheck::dialogVerdicts_data()
{
    QTest::addColumn<QString>("run");      // "ok", "no journal", "failed file", "stopped"
    QTest::addColumn<QString>("format");
    QTest::addColumn<QColor>("chunk");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("summaryStyle");

    QTest::newRow("confirmed") << "ok" << "Intégrité validée" << QColor(Qt::darkGreen)
                               << "État de la vérification d'intégrité : OK"
                               << "Vérification d'intégrité terminée et validée" << "font-weight: bold;";
    QTest::newRow("no journal") << "no journal" << "Intégrité non valide" << QColor(Qt::red)
                                << "État de la vérification d'intégrité : ERREUR"
                                << "Vérification d'intégrité terminée et non conforme" << "font-weight: bold;color: red;";
    QTest::newRow("failed file") << "failed file" << "Intégrité non valide" << QColor(Qt::red)
                                 << "État de la vérification d'intégrité : ERREUR"
                                 << "Vérification d'intégrité terminée et non conforme" << "font-weight: bold;color: red;";
    // The check's own verdict is passed as true here, yet the dialog must show the stop, in grey
    // and without a result in words.
    QTest::newRow("stopped, even when the check says OK")
        << "stopped" << "Vérification arrêtée" << QColor(128, 128, 128) << "État de la vérification : interrompue par l'utilisateur"
        << "" << "font-weight: bold;";
}

void tst_IntegrityCheck::dialogVerdicts()
{
    QFETCH(QString, run);
    QFETCH(QString, format);
    QFETCH(QColor, chunk);
    QFETCH(QString, status);
    QFETCH(QString, summary);
    QFETCH(QString, summaryStyle);

    // No check runs here: the slots are called directly, so each outcome can be produced without
    // files.
    IntegrityDialog dialog(QStringLiteral("/media/usb/brivane_ab"), kDay);
    QSignalSpy stopped(&dialog, &IntegrityDialog::user_stopped);
    QPushButton* button = dialog.findChild<QPushButton*>();
    QProgressBar* bar = dialog.findChild<QProgressBar*>();
    const bool journal = run != QLatin1String("no journal");
    const int n = journal ? 3 : 0;
    dialog.is_hash_file_found(journal);
    dialog.get_file_count(n);
    dialog.start_check();
    QCOMPARE(button->text(), QStringLiteral("Arrêter"));
    dialog.is_file_count_check(true);
    // Stays true for the stopped run, which shows that a stop outranks a good verdict.
    bool verdict = run != QLatin1String("no journal");
    if (run == QLatin1String("stopped")) {
        dialog.begin_check_file(QStringLiteral("142500_cam1.zevideo"));
        button->click();
        QCOMPARE(stopped.count(), 1);
        // The button is locked after the first click, so the stop is requested once, and
        // end_check() must unlock it again.
        QVERIFY(!button->isEnabled());
        button->click();  // disabled: asks nothing more
        QCOMPARE(stopped.count(), 1);
        dialog.end_check_file(QStringLiteral("142500_cam1.zevideo"), true);
    } else {
        for (int i = 0; i < n; ++i) {
            const QString f = QStringLiteral("file%1").arg(i);
            dialog.begin_check_file(f);
            // Only file1 fails in the "failed file" run. The loop then ends, as the real check
            // begins no further file after a failure.
            const bool ok = !(run == QLatin1String("failed file") && i == 1);
            dialog.end_check_file(f, ok);
            if (!ok) {
                verdict = false;
                break;
            }
        }
    }
    dialog.end_check(verdict);

    QCOMPARE(bar->format(), format);
    // Names the screenshot after the row: the text up to the first comma, with spaces as
    // underscores, so "failed file" gives failed_file.
    QVERIFY2(near(chunk_colour(dialog, QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0)
                                           .replace(QLatin1Char(' '), QLatin1Char('_'))),
                  chunk),
             qPrintable(bar->styleSheet()));
    const QStringList lines = result_lines(dialog);
    QVERIFY2(lines.contains(status), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), summary);
    QCOMPARE(dialog.findChildren<QLabel*>().last()->styleSheet(), summaryStyle);
    QCOMPARE(button->text(), QStringLiteral("Fermer"));
    QVERIFY(button->isEnabled());
    if (run == QLatin1String("no journal")) {
        QCOMPARE(line_style(dialog, QStringLiteral("Fichier HASH trouvé : ERREUR")), QStringLiteral("color: red;"));
        // With no files to count, the range must not become 0 to 0, which QProgressBar shows as a
        // busy indicator. The bar is filled at 100 of 100 instead.
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 100);
    }
    if (run == QLatin1String("failed file"))
        QCOMPARE(line_style(dialog, QStringLiteral("Erreur lors de la vérification du fichier : file1")),
                 QStringLiteral("color: red;"));
    if (run == QLatin1String("stopped")) {
        QCOMPARE(line_style(dialog, QStringLiteral("Arrêt de la vérification demandé par l'utilisateur.")),
                 QStringLiteral("color: orange;"));
        QCOMPARE(line_style(dialog, QStringLiteral("Vérification interrompue avant la fin.")),
                 QStringLiteral("font-weight: bold; color: orange;"));
    }
}

void tst_IntegrityCheck::dialogPercent()
{
    IntegrityDialog dialog(QStringLiteral("/r"), kDay);
    QProgressBar* bar = dialog.findChild<QProgressBar*>();
    // Starting without a file count must not divide by zero; the bar names the file and stays at 0
    // %.
    dialog.start_check();
    dialog.begin_check_file(QStringLiteral("a"));
    QCOMPARE(bar->format(), QStringLiteral("0 %  [ a ]"));  // no count yet
    dialog.get_file_count(4);
    // Starts over with the count known. The file "a" from before is not included, so the value
    // ends at 3.
    dialog.start_check();
    for (const char* f : {"f1", "f2", "f3"})
        dialog.begin_check_file(QString::fromLatin1(f));
    // Files count as soon as they begin: three begun of four gives 3 * 100 / 4 = 75, although none
    // has ended.
    QCOMPARE(bar->format(), QStringLiteral("75 %  [ f3 ]"));
    QCOMPARE(bar->value(), 3);
}

void tst_IntegrityCheck::fermerCloses()
{
    auto* waiting = new IntegrityDialog(QStringLiteral("/r"), kDay);
    QPointer<IntegrityDialog> before(waiting);
    QSignalSpy closed(waiting, &QDialog::finished);
    waiting->show();
    // Before a check starts, the button closes the dialog; finished() is sent during the click,
    // while the deletion follows later through the event loop.
    waiting->findChild<QPushButton*>()->click();
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY(!before);

    auto* ended = new IntegrityDialog(QStringLiteral("/r"), kDay);
    QPointer<IntegrityDialog> after(ended);
    ended->show();
    ended->start_check();
    ended->end_check(true);
    // After the verdict the same button closes again, where a click during the check would have
    // asked for a stop.
    ended->findChild<QPushButton*>()->click();
    QTRY_VERIFY(!after);
}

// Creates the QApplication that the widgets and the queued signals need. The .moc include below is
// required because the test class is declared in a source file.
QTEST_MAIN(tst_IntegrityCheck)
#include "tst_IntegrityCheck.moc"
