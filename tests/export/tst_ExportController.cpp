#include "export/ExportController.h"
#include "support/RecordingTree.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QDate kDay(2026, 6, 17);

QString seek_line(const QTime& t, const QString& stream, const QString& type, const QString& size)
{
    return QDateTime(kDay, t).toString(QStringLiteral("yyyyMMddHHmmsszzz")) + QStringLiteral(":video") + stream
        + QLatin1Char(':') + type + QLatin1Char(':') + size + QStringLiteral(":1:100\n");
}
} // namespace

// The export window's model: what a context gives, the names it makes, the
// files that cover a period, and the refusals of doExport.
class tst_ExportController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void context_data();
    void context();
    void lateEndIsInvalid();
    void defaultNames_data();
    void defaultNames();
    void streamLabelsComeFromTheSeekFile();
    void fileForTime_data();
    void fileForTime();
    void formats_data();
    void formats();
    void beginTimeRenamesEndTimeDoesNot();
    void outOfRangeStreamIsIgnored();
    void refusedOverwriteStartsNothing();
    void chosenFolderIsKept();
    void rawExportRelaysProgressAndFailure();

private:
    void set_context(int camera, const QString& position = QStringLiteral("2026-06-17 10:30:00.250"));
    QString add(int camera, const QTime& start, const QString& seek);

    QTemporaryDir dir{test_tmp() + QStringLiteral("/controller-XXXXXX")};
    QString day;
    QList<QFileInfo> files;
    std::unique_ptr<ExportController> c;
};

QString tst_ExportController::add(int camera, const QTime& start, const QString& seek)
{
    const QString base = day + QLatin1Char('/') + start.toString(QStringLiteral("HHmmss")) + QLatin1Char('/')
        + QString::number(camera) + QStringLiteral("_20260617_") + start.toString(QStringLiteral("HHmmss"));
    RecordingTree::write_plain(base + QStringLiteral(".zevideo"), "video");
    if (!seek.isNull())
        RecordingTree::write_plain(base + QStringLiteral(".zeseek"), seek.toLatin1());
    files.append(QFileInfo(base + QStringLiteral(".zevideo")));
    return base;
}

void tst_ExportController::initTestCase()
{
    QVERIFY(dir.isValid());
    day = dir.filePath(QStringLiteral("disk/brivane_ab12/2026-06-17"));
    // Camera 1 (no name): 10:30, 10:31, then a gap, 10:33 to 10:33:59.960.
    // Camera 2, "Quai", two streams. The day files are given out of order.
    add(1, QTime(10, 31, 0), seek_line(QTime(10, 31, 0), "1", "H.264", "640x480"));
    add(2, QTime(10, 30, 0), seek_line(QTime(10, 30, 0), "1", "H.265", "1920x1080")
                                 + seek_line(QTime(10, 30, 0), "2", "H.264", "640x360")
                                 + seek_line(QTime(10, 30, 0, 40), "1", "H.265", "1920x1080"));
    add(1, QTime(10, 30, 0), seek_line(QTime(10, 30, 0), "1", "H.264", "640x480"));
    add(1, QTime(10, 33, 0), seek_line(QTime(10, 33, 0), "1", "H.264", "640x480")
                                 + seek_line(QTime(10, 33, 59, 960), "1", "H.264", "640x480"));
    QVERIFY(RecordingTree::write_camera_file(day + QStringLiteral("/2.zenfo"), 2, QStringLiteral("Quai")));
}

void tst_ExportController::init()
{
    QSettings("Brivane", "ViViviva").remove(QStringLiteral("export/lastDir"));
    c = std::make_unique<ExportController>(nullptr);
}

void tst_ExportController::set_context(int camera, const QString& position)
{
    c->set_export_context(files, camera, QStringLiteral("1"), day, position);
}

void tst_ExportController::context_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addRow("colon before the milliseconds") << "2026-06-17 10:30:00:250" << "10:30:00" << "10:31:00";
    QTest::addRow("point before the milliseconds") << "2026-06-17 10:30:00.250" << "10:30:00" << "10:31:00";
}

void tst_ExportController::context()
{
    QFETCH(QString, position);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QSignalSpy ranges(c.get(), &ExportController::rangeChanged);
    set_context(1, position);
    QCOMPARE(c->date(), QStringLiteral("2026-06-17"));
    QCOMPARE(c->beginTime(), begin);
    QCOMPARE(c->endTime(), end);
    QVERIFY(c->rangeValid());
    QCOMPARE(c->durationText(), QStringLiteral("Durée : 1 min 00 s"));
    QCOMPARE(c->cameraModel(), (QStringList{"CAMERA 1", "Quai"}));
    QCOMPARE(c->cameraIndex(), 0);
    QCOMPARE(c->formatIndex(), 0);
    QVERIFY(!c->audioEnabled());
    QVERIFY(c->overlayEnabled());
    QCOMPARE(c->overlaySizeIndex(), 1);
    QCOMPARE(ranges.count(), 1);
}

void tst_ExportController::lateEndIsInvalid()
{
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Ok"));
    set_context(1, QStringLiteral("2026-06-17 23:59:30.000"));
    QCOMPARE(c->endTime(), QStringLiteral("00:00:30"));
    QVERIFY(!c->rangeValid());
    QCOMPARE(c->durationText(), QStringLiteral("Plage horaire invalide"));
    QSignalSpy errors(c.get(), &ExportController::error);
    QSignalSpy closes(c.get(), &ExportController::requestClose);
    QVERIFY(!c->doExport());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toInt(), -13);
    QCOMPARE(closes.count(), 0);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Période invalide."));
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur de paramétrage"));
}

void tst_ExportController::defaultNames_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("stream_index");
    QTest::addColumn<QString>("name");
    QTest::addRow("unnamed camera, one stream") << 1 << 0 << "CAMERA1_2026-06-17_103000_H264";
    QTest::addRow("named camera, first of two streams") << 2 << 0 << "Quai_2026-06-17_103000_H264_S1";
    QTest::addRow("named camera, second stream") << 2 << 1 << "Quai_2026-06-17_103000_H264_S2";
}

void tst_ExportController::defaultNames()
{
    QFETCH(int, camera);
    QFETCH(int, stream_index);
    QFETCH(QString, name);
    set_context(camera);
    c->setStreamIndex(stream_index);
    QCOMPARE(c->fileBaseName(), name);
    QCOMPARE(c->output_file_path(), c->directory() + QLatin1Char('/') + name + QStringLiteral(".mp4"));
    // A name of blanks gives the default name too.
    c->setFileBaseName(QStringLiteral("   "));
    QCOMPARE(c->output_file_path(), c->directory() + QLatin1Char('/') + name + QStringLiteral(".mp4"));
}

void tst_ExportController::streamLabelsComeFromTheSeekFile()
{
    set_context(2);
    QCOMPARE(c->cameraIndex(), 1);
    QCOMPARE(c->streamModel(), (QStringList{QStringLiteral("Flux 1 — 1920×1080 (H.265)"),
                                            QStringLiteral("Flux 2 — 640×360 (H.264)")}));
    QCOMPARE(c->stream_ids(), (QStringList{"1", "2"}));
    QSignalSpy streams(c.get(), &ExportController::streamModelChanged);
    c->setCameraIndex(0);
    QCOMPARE(streams.count(), 1);
    QCOMPARE(c->streamModel(), QStringList{QStringLiteral("Flux 1 — 640×480 (H.264)")});
    QCOMPARE(c->fileBaseName(), QStringLiteral("CAMERA1_2026-06-17_103000_H264"));
}

void tst_ExportController::fileForTime_data()
{
    QTest::addColumn<int>("time");
    QTest::addColumn<bool>("begin_search");
    QTest::addColumn<QString>("file");
    QTest::addRow("first minute") << 103000 << true << "1_20260617_103000";
    QTest::addRow("second minute") << 103130 << true << "1_20260617_103100";
    QTest::addRow("a gap gives the earlier file") << 103230 << true << "1_20260617_103100";
    QTest::addRow("last file, before its last stamp") << 103359 << true << "1_20260617_103300";
    QTest::addRow("begin after the last stamp") << 103420 << true << "";
    QTest::addRow("end after the last stamp") << 103420 << false << "1_20260617_103300";
    QTest::addRow("before the first file") << 102959 << true << "";
}

void tst_ExportController::fileForTime()
{
    QFETCH(int, time);
    QFETCH(bool, begin_search);
    QFETCH(QString, file);
    ScriptedPrompt prompt;
    prompt.set_default_answer(0);
    set_context(1);
    // A begin no file holds: refused with -1, the camera's files selected and sorted.
    c->setBeginTime(QStringLiteral("09:00:00"));
    c->setEndTime(QStringLiteral("09:01:00"));
    QSignalSpy errors(c.get(), &ExportController::error);
    QVERIFY(!c->doExport());
    QCOMPARE(errors.first().at(0).toInt(), -1);
    QCOMPARE(c->selected_files().size(), 3);
    QCOMPARE(c->selected_files().first().completeBaseName(), QStringLiteral("1_20260617_103000"));
    QCOMPARE(c->file_for_time(time, begin_search), file);
}

void tst_ExportController::formats_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("tag");
    QTest::addRow("H.264") << 0 << ".mp4" << true << "H264";
    QTest::addRow("H.265") << 1 << ".mp4" << true << "H265";
    QTest::addRow("MJPEG") << 2 << ".avi" << false << "MJPEG";
    QTest::addRow("VP9") << 3 << ".webm" << false << "VP9";
    QTest::addRow("RAW") << 4 << ".brivane" << false << "RAW";
    QTest::addRow("out of range is H.264") << 9 << ".mp4" << true << "H264";
}

void tst_ExportController::formats()
{
    QFETCH(int, index);
    QFETCH(QString, extension);
    QFETCH(bool, audio);
    QFETCH(QString, tag);
    set_context(1);
    c->setFormatIndex(index);
    QCOMPARE(c->extension(), extension);
    QCOMPARE(c->audioAvailable(), audio);
    QVERIFY(c->fileBaseName().endsWith(QLatin1Char('_') + tag));
}

void tst_ExportController::beginTimeRenamesEndTimeDoesNot()
{
    set_context(1);
    c->setFileBaseName(QStringLiteral("mine"));
    c->setEndTime(QStringLiteral("10:45:00"));
    QCOMPARE(c->fileBaseName(), QStringLiteral("mine"));
    QCOMPARE(c->durationText(), QStringLiteral("Durée : 15 min 00 s"));
    c->setBeginTime(QStringLiteral("10:44:15"));
    QCOMPARE(c->fileBaseName(), QStringLiteral("CAMERA1_2026-06-17_104415_H264"));
    QCOMPARE(c->durationText(), QStringLiteral("Durée : 45 s"));
}

void tst_ExportController::outOfRangeStreamIsIgnored()
{
    set_context(2);
    QSignalSpy changes(c.get(), &ExportController::streamIndexChanged);
    c->setStreamIndex(2);
    c->setStreamIndex(-1);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(c->streamIndex(), 0);
}

void tst_ExportController::refusedOverwriteStartsNothing()
{
    set_context(1);
    const QString output = c->output_file_path();
    QVERIFY(RecordingTree::write_plain(output, "earlier export"));
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non"));
    QSignalSpy errors(c.get(), &ExportController::error);
    QSignalSpy closes(c.get(), &ExportController::requestClose);
    QVERIFY(!c->doExport());
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Exportation"));
    QCOMPARE(prompt.last().message.text,
             QStringLiteral("Le fichier « CAMERA1_2026-06-17_103000_H264.mp4 » existe déjà.\nVoulez-vous l'écraser ?"));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(closes.count(), 0);
    QCOMPARE(RecordingTree::read_plain(output), QByteArray("earlier export"));
    QFile::remove(output);
}

void tst_ExportController::chosenFolderIsKept()
{
    const QString chosen = dir.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    ScriptedPrompt prompt;
    prompt.cancel().answer_file(chosen);
    set_context(1);
    const QString before = c->directory();
    QSignalSpy changes(c.get(), &ExportController::directoryChanged);
    c->chooseDirectory();
    QCOMPARE(c->directory(), before);
    c->chooseDirectory();
    QCOMPARE(prompt.last().file.caption, QStringLiteral("Choix du dossier d'export"));
    QCOMPARE(prompt.last().file.kind, PromptFileQuestion::ExistingDirectory);
    QCOMPARE(c->directory(), chosen);
    QCOMPARE(changes.count(), 1);
    // A new controller finds it again.
    ExportController other(nullptr);
    other.set_export_context(files, 1, QStringLiteral("1"), day, QStringLiteral("2026-06-17 10:30:00.250"));
    QCOMPARE(other.directory(), chosen);
}

void tst_ExportController::rawExportRelaysProgressAndFailure()
{
    const QString chosen = dir.filePath(QStringLiteral("raw"));
    // The first minute's copy would land on a folder: the copy is incomplete.
    QVERIFY(QDir().mkpath(chosen + QStringLiteral("/brivane_ab12/2026-06-17/103000/1_20260617_103000.zevideo")));
    ScriptedPrompt prompt;
    prompt.answer_file(chosen).answer(QStringLiteral("Ok"));
    set_context(1);
    c->chooseDirectory();
    c->setFormatIndex(4);
    c->setEndTime(QStringLiteral("10:31:30"));
    QSignalSpy values(c.get(), &ExportController::valueChanged);
    QSignalSpy closes(c.get(), &ExportController::requestClose);
    int questions_at_end = -1;
    connect(c.get(), &ExportController::endingsignal, this, [&] { questions_at_end = prompt.count(); });
    QVERIFY(c->doExport());
    QCOMPARE(closes.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(questions_at_end >= 0, 30000);
    // The failure was shown before the end was announced.
    QCOMPARE(questions_at_end, 2);
    // With the system's cause of the first copy that failed.
    QCOMPARE(prompt.last().message.text,
             QStringLiteral("Export brut incomplet : des fichiers n'ont pas pu être copiés. "
                            "Un fichier ou un dossier porte déjà ce nom."));
    QCOMPARE(values.count(), 4);
    QCOMPARE(values.last().at(0).toInt(), 100);
    QVERIFY(QFileInfo::exists(chosen + QStringLiteral("/brivane_ab12/2026-06-17/103100/1_20260617_103100.zevideo")));
    QVERIFY(QFileInfo::exists(chosen + QStringLiteral("/brivane_ab12/2026-06-17/2.zenfo")));
    // Neither the typed name nor the ".brivane" file is made.
    QVERIFY(QDir(chosen).entryList(QDir::Files).isEmpty());
}

QTEST_MAIN(tst_ExportController)
#include "tst_ExportController.moc"
