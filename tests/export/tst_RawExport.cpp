#include "export/RawExport.h"
#include "export/export_error.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QDate kDay(2026, 6, 17);

// Every file below folder, as paths relative to it, sorted.
QStringList files_below(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

struct Run {
    QList<int> values;
    QList<int> errors;
    int endings = 0;
};

// Runs a raw export to completion: it deletes itself once its thread is over.
Run run_export(const QFileInfoList& files, const QString& export_folder)
{
    Run r;
    QPointer<RawExport> job = new RawExport();
    job->set_output(QFileInfo(export_folder + QStringLiteral("/ignored_name.brivane")));
    job->set_files(files);
    QObject::connect(job, &RawExport::valueChanged, [&r](int v) { r.values.append(v); });
    QObject::connect(job, &RawExport::error, [&r](int c) { r.errors.append(c); });
    QObject::connect(job, &RawExport::endingsignal, [&r] { ++r.endings; });
    job->start(QThread::InheritPriority);
    if (!QTest::qWaitFor([&] { return job.isNull(); }, 60000))
        qWarning() << "raw export still running";
    return r;
}
} // namespace

// The raw copy of a span: the files, their layout from the platform root
// down, the progress, and the files it could not copy.
class tst_RawExport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void copiesTheSpanWithItsCameraFiles();
    void secondRunFindsNothingMissing();
    void takenDestinationIsReported();
    void recordingOutsideThePlatformRootIsSkipped();
    void emptyListOnlyEnds();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RecordingTree> tree;
    QFileInfoList span;
    QString out;
};

void tst_RawExport::init()
{
    dir = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/raw-XXXXXX"));
    QVERIFY(dir->isValid());
    tree = std::make_unique<RecordingTree>(dir->filePath(QStringLiteral("disk")));
    span.clear();
    for (int m = 0; m < 3; ++m)
        span.append(QFileInfo(tree->add_placeholder_minute(1, QDateTime(kDay, QTime(10, 30 + m, 0)), m != 1).video));
    tree->add_placeholder_minute(1, QDateTime(kDay, QTime(11, 0, 0)));  // outside the span
    QVERIFY(RecordingTree::write_camera_file(tree->day_folder(kDay) + QStringLiteral("/1.zenfo"), 1,
                                             QStringLiteral("Entrée")));
    QVERIFY(RecordingTree::write_camera_file(tree->day_folder(kDay.addDays(-1)) + QStringLiteral("/2.zenfo"), 2,
                                             QStringLiteral("Quai")));
    out = dir->filePath(QStringLiteral("export"));
}

void tst_RawExport::copiesTheSpanWithItsCameraFiles()
{
    const Run r = run_export(span, out);
    QCOMPARE(r.values, (QList<int>{16, 33, 50, 66, 83, 100}));
    QCOMPARE(r.errors, QList<int>());
    QCOMPARE(r.endings, 1);
    const QString root = QFileInfo(tree->root()).fileName();
    QStringList wanted;
    for (int m = 0; m < 3; ++m) {
        const QString base = QDir(dir->filePath(QStringLiteral("disk"))).relativeFilePath(span.at(m).absolutePath())
            + QLatin1Char('/') + span.at(m).completeBaseName();
        wanted << base + QStringLiteral(".zevideo") << base + QStringLiteral(".zeseek");
        if (m != 1)  // the middle minute has no sound
            wanted << base + QStringLiteral(".zeaudio") << base + QStringLiteral(".zeaudioseek");
    }
    wanted << root + QStringLiteral("/2026-06-16/2.zenfo") << root + QStringLiteral("/2026-06-17/1.zenfo");
    wanted.sort();
    QCOMPARE(files_below(out), wanted);
    const QString video = wanted.filter(QStringLiteral(".zevideo")).first();
    QVERIFY(video.startsWith(root + QStringLiteral("/2026-06-17/")));
    QCOMPARE(RecordingTree::read_plain(out + QLatin1Char('/') + video),
             RecordingTree::read_plain(dir->filePath(QStringLiteral("disk/")) + video));
}

void tst_RawExport::secondRunFindsNothingMissing()
{
    QCOMPARE(run_export(span, out).errors, QList<int>());
    const QStringList first = files_below(out);
    const Run again = run_export(span, out);
    QCOMPARE(again.errors, QList<int>());
    QCOMPARE(again.endings, 1);
    QCOMPARE(files_below(out), first);
}

void tst_RawExport::takenDestinationIsReported()
{
    // A folder where the first recording's copy would go; nothing is replaced.
    const QString root = QFileInfo(tree->root()).fileName();
    const QString taken = out + QLatin1Char('/') + root + QLatin1Char('/')
        + QDir(tree->root()).relativeFilePath(span.first().absoluteFilePath());
    QVERIFY(QDir().mkpath(taken));
    const Run r = run_export(span, out);
    QCOMPARE(r.errors, QList<int>{RawExport::kIncompleteCode});
    QCOMPARE(r.endings, 1);
    QCOMPARE(export_error::get_error_text(r.errors.first()),
             QStringLiteral("Export brut incomplet : des fichiers n'ont pas pu être copiés."));
    QVERIFY(QFileInfo(taken).isDir());
    QVERIFY(QFileInfo::exists(out + QLatin1Char('/') + root + QLatin1Char('/')
                              + QDir(tree->root()).relativeFilePath(span.last().absoluteFilePath())));
}

void tst_RawExport::recordingOutsideThePlatformRootIsSkipped()
{
    const QString loose = dir->filePath(QStringLiteral("loose/1_20260617_103000.zevideo"));
    QVERIFY(RecordingTree::write_plain(loose, "x"));
    QFileInfoList files{QFileInfo(loose)};
    files.append(span.last());
    const Run r = run_export(files, out);
    QCOMPARE(r.errors, QList<int>{RawExport::kIncompleteCode});
    // The skipped file leaves the counter where it was: short of 100.
    QCOMPARE(r.values, (QList<int>{25, 50}));
    QVERIFY(!files_below(out).filter(QStringLiteral(".zevideo")).isEmpty());
    QVERIFY(files_below(out).filter(QStringLiteral("loose")).isEmpty());
}

void tst_RawExport::emptyListOnlyEnds()
{
    const Run r = run_export({}, out);
    QCOMPARE(r.endings, 1);
    QVERIFY(r.values.isEmpty());
    QVERIFY(r.errors.isEmpty());
    QVERIFY(!QFileInfo::exists(out));
}

QTEST_MAIN(tst_RawExport)
#include "tst_RawExport.moc"
