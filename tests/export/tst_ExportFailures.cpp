#include "ExportFixture.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/SqueezeLabel.h"
#include "export/EncodeItem_Presentation.h"
#include "export/RawExport.h"
#include "export/ZeDownload_encode_data.h"
#include "export/export_error.h"
#include "export/ff_export.h"
#include "support/FixtureServer.h"
#include "support/RecordingTree.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

using namespace export_fixture;

namespace {
const QString kFull = QStringLiteral("Espace disque insuffisant");
const QString kGone = QStringLiteral("Dossier « {folder} » introuvable");
const QString kChanged = QStringLiteral("Fichier « {file} » modifié pendant l'écriture");

// Every file below folder, relative, sorted.
QStringList files_below(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What happens to the export's folder, and when.
enum class Place { SmallDisk, GoneBefore, GoneDuring, ReplacedDuring };

// What the user was told, and where the export wrote.
struct Outcome {
    QList<int> codes;
    QString shown;   // the row's text (the box's for the raw export)
    QString folder;  // the export's folder
    QString file;    // the export's file (raw: empty)
};

// Run on the export's own thread at each frame: at the tenth, the folder
// goes, or another file takes the export's path.
auto harm_at_tenth_frame(std::atomic<int>& frames, Place place, const QString& folder, const QString& file)
{
    return [&frames, place, folder, file] {
        if (++frames != 10)
            return;
        if (place == Place::GoneDuring)
            QDir(folder).removeRecursively();
        if (place == Place::ReplacedDuring) {
            QFile::remove(file);
            QFile other(file);
            if (other.open(QIODevice::WriteOnly))
                other.write("someone else's file");
        }
    };
}
} // namespace

// Every export path (the player's encoder, its raw copy, the server's
// encoded and raw exports) onto a nearly full disk and into a folder that
// goes away: each fails with the system's cause in French, and nothing it
// had written of its file is left, while a file someone else put at its
// path is.
class tst_ExportFailures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failures_data();
    void failures();

private:
    // Sets up the folder as place asks; empty when it cannot here.
    QString prepare(Place place, std::unique_ptr<SmallDisk>& disk, const QString& name);
    Outcome player(Place place, const QString& folder);
    Outcome player_raw(Place place, const QString& folder);
    Outcome server(Place place, const QString& folder, const QString& format);

    QTemporaryDir dir{test_tmp() + QStringLiteral("/export-failures-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    QFileInfoList minutes;
    QList<AccessUnit> units;
    int next = 0;
};

void tst_ExportFailures::initTestCase()
{
    QVERIFY(dir.isValid());
    tree = std::make_unique<RecordingTree>(dir.filePath(QStringLiteral("recordings")));
    for (int m = 0; m < 3; ++m)
        minutes.append(QFileInfo(tree->add_minute(MinuteRecipe::at(1, QTime(10, 15 + m, 0), 100)).video));
    units = MediaMaker::access_units(recipe_of(QStringLiteral("h264"), 60));
    QCOMPARE(units.size(), 60);
}

QString tst_ExportFailures::prepare(Place place, std::unique_ptr<SmallDisk>& disk, const QString& name)
{
    QString folder;
    if (place == Place::SmallDisk) {
        // A stick with 16 KiB left: less than any of these exports.
        disk = std::make_unique<SmallDisk>(16 * 1024);
        if (!disk->ok())
            return QString();
        folder = disk->path() + QStringLiteral("/export");
    } else {
        folder = dir.filePath(QStringLiteral("%1_%2").arg(name).arg(++next));
    }
    if (place != Place::GoneBefore && !QDir().mkpath(folder))
        return QString();
    return folder;
}

Outcome tst_ExportFailures::player(Place place, const QString& folder)
{
    Outcome out;
    out.folder = folder;
    out.file = folder + QStringLiteral("/CAMERA1_2024-01-05_101500_H264.mp4");
    QPointer<ff_export> job = new ff_export();
    job->set_files(minutes);
    job->set_begin_time(QStringLiteral("101500"));
    job->set_end_time(QStringLiteral("101800"));
    job->set_stream_id(QStringLiteral("1"));
    job->init(out.file, QStringLiteral("libx264"), 2048, true, QStringLiteral("normal"));
    job->set_audio(true);
    std::atomic<int> frames{0};
    connect(job.data(), &ff_export::frame_downloaded_encoded, job.data(),
            harm_at_tenth_frame(frames, place, folder, out.file), Qt::DirectConnection);
    QSignalSpy errors(job.data(), &ff_export::error);
    EncodeItem_Presentation row(nullptr, out.file);
    row.set_exporter(job);
    row.start_downloading_item();
    if (!QTest::qWaitFor([&] { return row.isFinished(); }, 120000))
        return out;
    for (const QList<QVariant>& e : errors)
        out.codes.append(e.at(0).toInt());
    out.shown = row.downloadInfoLabel->text();
    if (!QTest::qWaitFor([&] { return job.isNull(); }, 20000))
        qWarning("the exporter outlived its row");
    return out;
}

Outcome tst_ExportFailures::player_raw(Place place, const QString& folder)
{
    Outcome out;
    out.folder = folder;
    QPointer<RawExport> job = new RawExport();
    job->set_output(QFileInfo(folder + QStringLiteral("/CAMERA1_2024-01-05_101500_RAW.brivane")));
    job->set_files(minutes);
    bool ended = false;
    QString cause;
    connect(job.data(), &RawExport::valueChanged, job.data(), [place, folder](int value) {
        if (place == Place::GoneDuring && value == 16)
            QDir(folder).removeRecursively();  // once the first recording is copied
    }, Qt::DirectConnection);
    connect(job.data(), &RawExport::error, this, [&, job](int code) {
        out.codes.append(code);
        cause = job->error_cause();
    });
    connect(job.data(), &RawExport::endingsignal, this, [&] { ended = true; });
    job->start();
    if (!QTest::qWaitFor([&] { return ended && job.isNull(); }, 60000))
        return out;
    out.shown = out.codes.isEmpty() ? QString() : export_error::get_error_text(out.codes.first(), cause);
    return out;
}

Outcome tst_ExportFailures::server(Place place, const QString& folder, const QString& format)
{
    Outcome out;
    out.folder = folder;
    out.file = folder + QStringLiteral("/CAM3_20240105_101500.mp4");
    FixtureServer fixture;
    fixture.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/playback"), playback(units, "h264", stamps_of(60, false)));
    if (!fixture.start())
        return out;
    auto worker = make_worker(fixture, out.file, format);
    std::atomic<int> frames{0};
    connect(worker.get(), &ZeDownload_encode_data::frame_downloaded_encoded, worker.get(),
            harm_at_tenth_frame(frames, place, folder, out.file), Qt::DirectConnection);
    ExportRecord record(worker.get());
    DownloadEncodeItem_Presentation row(nullptr, out.file);
    row.set_worker(worker.get());
    row.start_downloading_item();
    if (!QTest::qWaitFor([&] { return worker->isFinished() && record.ends() > 0; }, 120000))
        return out;
    QCoreApplication::processEvents();
    out.codes = record.errors;
    out.shown = row.downloadInfoLabel->text();
    return out;
}

void tst_ExportFailures::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cause");  // {folder}: the export's folder, {file}: its file

    const int full = int(Place::SmallDisk);
    const int before = int(Place::GoneBefore);
    const int during = int(Place::GoneDuring);
    const int replaced = int(Place::ReplacedDuring);
    const int written = export_error::kWriteFailed;
    QTest::newRow("player encoder, disk full") << "player" << full << written << kFull;
    QTest::newRow("player encoder, folder gone before") << "player" << before << -9 << kGone;
    QTest::newRow("player encoder, folder gone during") << "player" << during << -36 << kGone;
    QTest::newRow("player encoder, another file at its path") << "player" << replaced << -36 << kChanged;
    QTest::newRow("player raw copy, disk full") << "raw" << full << int(RawExport::kIncompleteCode) << kFull;
    QTest::newRow("player raw copy, folder gone during") << "raw" << during << int(RawExport::kIncompleteCode)
                                                         << kGone;
    QTest::newRow("server encoded, disk full") << "server" << full << written << kFull;
    QTest::newRow("server encoded, folder gone before") << "server" << before << -9 << kGone;
    QTest::newRow("server encoded, folder gone during") << "server" << during << -36 << kGone;
    QTest::newRow("server encoded, another file at its path") << "server" << replaced << -36 << kChanged;
    QTest::newRow("server raw, disk full") << "server raw" << full << -20 << kFull;
    QTest::newRow("server raw, folder gone before") << "server raw" << before << -20 << kGone;
}

void tst_ExportFailures::failures()
{
    QFETCH(QString, path);
    QFETCH(int, place);
    QFETCH(int, code);
    QFETCH(QString, cause);
    const Place where = Place(place);

    std::unique_ptr<SmallDisk> disk;
    const QString folder = prepare(where, disk, path.section(QLatin1Char(' '), 0, 0));
    if (folder.isEmpty())
        QSKIP(disk ? qPrintable(disk->why()) : "no folder for the export");

    Outcome out;
    if (path == QLatin1String("player"))
        out = player(where, folder);
    else if (path == QLatin1String("raw"))
        out = player_raw(where, folder);
    else
        out = server(where, folder, path == QLatin1String("server") ? QStringLiteral("H264") : QStringLiteral("H264RAW"));

    QCOMPARE(out.codes, QList<int>{code});
    const QString why = QString(cause)
                            .replace(QLatin1String("{folder}"), QDir::toNativeSeparators(folder))
                            .replace(QLatin1String("{file}"), QDir::toNativeSeparators(out.file));
    QCOMPARE(out.shown, export_error::get_error_text(code, why));
    QVERIFY2(out.shown.contains(why), qPrintable(out.shown));

    if (where == Place::ReplacedDuring) {
        // Not the export's file: it stays as its writer left it.
        QCOMPARE(read_all(out.file), QByteArray("someone else's file"));
        QCOMPARE(files_below(folder), QStringList{QFileInfo(out.file).fileName()});
        return;
    }
    if (path == QLatin1String("raw")) {
        // The copies that landed are whole; the one that failed left nothing.
        for (const QString& copy : files_below(folder)) {
            const QString source = QDir(dir.filePath(QStringLiteral("recordings"))).filePath(copy);
            QVERIFY2(read_all(folder + QLatin1Char('/') + copy) == read_all(source), qPrintable(copy));
        }
        return;
    }
    QVERIFY2(!QFileInfo::exists(out.file), qPrintable(out.file));
    if (QFileInfo::exists(folder))
        QCOMPARE(files_below(folder), QStringList());
}

QTEST_MAIN(tst_ExportFailures)
#include "tst_ExportFailures.moc"
