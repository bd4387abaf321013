/*
 * Runs Ze_Transcode on small videos made with ffmpeg and checks the minute files it writes, the
 * signals it emits and the text on its progress bar. The Transcode helper wires a transcoder to a
 * bar and records the outcome signals in order; check_pair then reads an index file against its
 * data file. One test goes all the way, uploading each minute to a fake server as soon as it is
 * closed. The output folder is emptied before every test, so files found there come from that test
 * alone. Waiting always runs the event loop, which delivers the queued signals.
 */
#include "TranscodeFixture.h"

#include "app/Http_singleton.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/TestEnv.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_log.h"

#include <QDirIterator>
#include <QtTest>

using namespace transcode_fixture;

namespace {
// 17 characters, down to milliseconds: the form of the time that opens each index line.
const QString kStamp = QStringLiteral("yyyyMMddHHmmsszzz");

// Media made once per process with the ffmpeg command.
QString media(const QString& name)
{
    // A name enters the map only once its file is complete, so a failed run returns an empty
    // string and is tried again at the next call.
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    const QString dir = test_tmp() + QStringLiteral("/media/");
    QDir().mkpath(dir);
    const QString out = dir + name;
    // Every source made here has 25 pictures a second, so the expected counts follow from the
    // length: 75 s is 1875 pictures, 60 s is 1500, 2 s is 50.
    auto testsrc = [](const QString& size, const QString& seconds) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size, seconds)};
    };
    const QStringList h264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    QStringList args;
    if (name.startsWith(QLatin1String("rate_"))) {
        // "rate_<frames a second, '-' for '/'>_<seconds>.<container>": the
        // rates cameras and phones use, durations that are no whole seconds.
        // MKV keeps no frame count.
        const QStringList parts = QFileInfo(name).completeBaseName().split(QLatin1Char('_'));
        // rate_30000-1001_120.02.mkv splits into rate, 30000-1001 and 120.02, giving a rate of
        // 30000/1001 for 120.02 s. completeBaseName drops only the last suffix; baseName would
        // stop at the first dot and lose the .02.
        args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=96x64:rate=%1:duration=%2")
                    .arg(QString(parts.value(1)).replace(QLatin1Char('-'), QLatin1Char('/')), parts.value(2))};
        args += h264 + QStringList{out};
    } else if (name == QLatin1String("clip75.mp4")) {
        // With sound, which the minute files leave out.
        args = testsrc(QStringLiteral("160x120"), QStringLiteral("75"))
               + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=duration=75"), QStringLiteral("-c:a"), QStringLiteral("aac")}
               + h264 + QStringList{out};
    } else if (name == QLatin1String("sound.m4a")) {
        args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=2"),
                QStringLiteral("-c:a"), QStringLiteral("aac"), out};
    } else if (name == QLatin1String("half.mp4")) {
        args = testsrc(QStringLiteral("160x120"), QStringLiteral("0.5")) + h264 + QStringList{out};
    } else if (name == QLatin1String("clip.avi")) {
        args = testsrc(QStringLiteral("160x120"), QStringLiteral("2"))
               + QStringList{QStringLiteral("-c:v"), QStringLiteral("mjpeg"), out};
    } else if (name == QLatin1String("two.mkv")) {
        // Without the two -map options ffmpeg would keep a single video stream. The sizes differ
        // so that the index shows which stream was transcoded.
        args = testsrc(QStringLiteral("160x120"), QStringLiteral("2")) + testsrc(QStringLiteral("96x64"), QStringLiteral("2"))
               + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1")}
               + h264 + QStringList{out};
    } else if (name == QLatin1String("minute.mp4")) {
        args = testsrc(QStringLiteral("96x64"), QStringLiteral("60")) + h264 + QStringList{out};
    } else if (name == QLatin1String("small.mp4")) {
        args = testsrc(QStringLiteral("128x96"), QStringLiteral("1")) + h264 + QStringList{out};
    } else if (name == QLatin1String("dated.mp4")) {
        // A copy whose modification time stands for the missing date.
        QFile::copy(media(QStringLiteral("small.mp4")), out);
        // setFileTime works only on an open file. The time is 42 s into a minute and the clip
        // lasts 1 s, so its pictures all belong to the minute 10:00.
        QFile f(out);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 42)), QFileDevice::FileModificationTime);
        made.insert(name, out);
        return out;
    } else if (name == QLatin1String("truncated.mp4")) {
        const QString whole = media(QStringLiteral("small.mp4"));
        QFile in(whole);
        in.open(QIODevice::ReadOnly);
        QFile cut(out);
        cut.open(QIODevice::WriteOnly);
        // Needs no ffmpeg run, and so returns early like the copy above.
        cut.write(in.readAll().left(in.size() / 2));  // the index at the end is gone
        made.insert(name, out);
        return out;
    }
    if (!MediaMaker::run_ffmpeg(args))
        return QString();
    made.insert(name, out);
    return out;
}

// One transcode with all that watches it. The order of the members matters: they are destroyed in
// reverse, so the spies go before the transcoder, and the transcoder before the bar and the row it
// reports to. The bar is a child of row, which deletes it.
struct Transcode {
    QWidget row;
    QProgressBar* bar = new QProgressBar(&row);
    Ze_Transcode transcoder;
    QSignalSpy progress{&transcoder, &Ze_Transcode::set_progress};
    QSignalSpy minutes{&transcoder, &Ze_Transcode::minute_finished};
    QSignalSpy finished{&transcoder, &Ze_Transcode::finished};
    QSignalSpy failed{&transcoder, &Ze_Transcode::error};
    QStringList order;  // "minute" / "finished" / "error", as they came

    // An empty start or quality means that its setter is not called at all, which leaves the
    // transcoder to its own default.
    Transcode(const QString& source, const QString& folder, const QString& start, const QString& quality)
    {
        transcoder.set_filename(source);
        transcoder.add_output_subfolder(folder);
        if (!start.isEmpty())
            transcoder.set_file_datetime(start);
        if (!quality.isEmpty())
            transcoder.set_quality(quality);
        transcoder.set_progress_widgets(bar, &row);
        QObject::connect(&transcoder, &Ze_Transcode::set_progress, bar, &QProgressBar::setValue);
        // With row as context these lambdas run in the row's thread, so order is changed only
        // there, even if the signal comes from another thread.
        QObject::connect(&transcoder, &Ze_Transcode::minute_finished, &row, [this] { order << "minute"; });
        QObject::connect(&transcoder, &Ze_Transcode::finished, &row, [this] { order << "finished"; });
        QObject::connect(&transcoder, &Ze_Transcode::error, &row, [this] { order << "error"; });
    }
    // Returns true once the run is over and at least one outcome has arrived, or false on a
    // timeout. It does not promise that all outcomes have arrived, so tests that expect several
    // wait again. To run the same object twice, clear order first, or the second wait ends at once
    // on old entries.
    bool run_to_end()
    {
        transcoder.start();
        // Then the queued signals it left behind.
        return QTest::qWaitFor([this] { return transcoder.isFinished(); }, 300000)
               && QTest::qWaitFor([this] { return !order.isEmpty(); }, 20000);
    }
};

// No lines means that the pair failed a check or holds no frame; callers treat both alike. The
// size is that of the last line read.
struct MinuteCheck {
    int lines = 0;
    QString framesize;
};

// The presentation times of the source's pictures, in seconds, as ffprobe reads them.
QList<double> probed_times(const QString& source)
{
    // The csv option p=0 leaves out the section name, so each output line is a bare number. If
    // ffprobe fails the list is empty, which the caller catches by asking for more than 100 times.
    QByteArray out;
    if (!run_command(QStringLiteral("ffprobe"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                      QStringLiteral("v:0"), QStringLiteral("-show_frames"), QStringLiteral("-show_entries"),
                      QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                      QStringLiteral("csv=p=0"), source},
                     QByteArray(), &out))
        return {};
    QList<double> times;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble();
    return times;
}

// The pair's lines agree with its data file, lie in its minute and rise.
MinuteCheck check_pair(const QString& base)
{
    MinuteCheck out;
    QFile seek(base + QStringLiteral(".zeseek"));
    if (!seek.open(QIODevice::ReadOnly)) {
        qWarning() << "no index" << base;
        return out;
    }
    // For 1_20240501_123400, mid(2, 13) is 20240501_1234, and without the underscore 202405011234:
    // the prefix that each time in the file must have.
    const QString minute = QFileInfo(base).fileName().mid(2, 13).remove(QLatin1Char('_'));
    qint64 total = 0;
    QDateTime previous;
    for (const QByteArray& line : seek.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(':');
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(f.value(0)), kStamp);
        // The field count is tested first, so the at() calls after it stay in range. Times must
        // rise strictly; two frames with the same time are refused.
        if (f.size() != 6 || !t.isValid() || !f.at(0).startsWith(minute.toLatin1()) || f.at(1) != "video1"
            || f.at(2) != "frame/h264" || (previous.isValid() && t <= previous)) {
            qWarning() << "bad line" << line << "in" << base;
            return MinuteCheck{};
        }
        previous = t;
        // The last field is the frame's length. Since frames lie end to end in the data file, the
        // sum must equal its size; a lost, doubled or half-written frame shows up as a difference.
        total += f.at(5).toLongLong();
        out.framesize = QString::fromLatin1(f.at(3));
        ++out.lines;
    }
    if (total != QFileInfo(base + QStringLiteral(".zevideo")).size()) {
        qWarning() << "lengths" << total << "for a data file of" << QFileInfo(base + ".zevideo").size();
        return MinuteCheck{};
    }
    return out;
}
} // namespace

class tst_Ze_Transcode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void clip_becomes_minutes_and_reaches_the_server();
    void streams_and_sizes_data();
    void streams_and_sizes();
    void video_ending_on_a_minute_edge_leaves_no_empty_minute();
    void minute_times_follow_the_source_data();
    void minute_times_follow_the_source();
    void failures_data();
    void failures();
    void stop_closes_both_files_and_a_new_run_rewrites_them();
    void retry_after_a_failure_writes_the_minutes();
};

void tst_Ze_Transcode::initTestCase()
{
    // Comes before any test starts a fake server, whose certificate the client has to accept.
    FakePlatformServer::trust_test_ca();
    // Making the media here turns an ffmpeg failure into one clear error that names the file, and
    // Qt Test then skips the tests. The rate_ files are left to the test that uses them.
    for (const char* name :
         {"clip75.mp4", "sound.m4a", "half.mp4", "clip.avi", "two.mkv", "small.mp4", "truncated.mp4", "dated.mp4",
          "minute.mp4"})
        QVERIFY2(!media(QLatin1String(name)).isEmpty(), name);
}

void tst_Ze_Transcode::init()
{
    // Qt Test calls this before each data row too. Many rows write the same minute name into the
    // same folder, so leftovers would spoil the file lists they compare.
    QDir(TransmissionKey::transmission_root()).removeRecursively();
}

void tst_Ze_Transcode::clip_becomes_minutes_and_reaches_the_server()
{
    // Created first so that it hears the whole run, as the search for the code at the end depends
    // on it.
    LogCapture log;
    FakePlatformServer server;
    server.set_code(kCode);
    const QString source = media(QStringLiteral("clip75.mp4"));
    const QString sub = TransmissionKey::destination_name(server.host(), server.port_text(), kCode) + QLatin1Char('/');
    Ze_Transcode_log::json_add_video_file(source, QString(), server.host(), server.port_text(), kCode,
                                          QStringLiteral("2024-05-01 12:34:56"));
    Transcode t(source, sub, QStringLiteral("2024-05-01 12:34:56"), QStringLiteral("ORIGINAL"));

    // Each closed minute goes up while the rest is transcoded, as the queues do it.
    std::vector<std::unique_ptr<Run>> uploads;
    QStringList uploaded;
    QList<int> lines;  // per closed minute, checked before its upload
    QList<QByteArray> index;  // "time:length" of every seek line, in order
    QObject::connect(&t.transcoder, &Ze_Transcode::minute_finished, &t.row,
                     [&](const QString& src, const QString& base) {
                         // The pair has to be checked and its index read before the transmitter
                         // starts, because a finished upload removes both files.
                         lines << check_pair(base).lines;
                         QFile seek(base + QStringLiteral(".zeseek"));
                         seek.open(QIODevice::ReadOnly);
                         for (const QByteArray& line : seek.readAll().split('\n')) {
                             if (!line.isEmpty())
                                 index << line.split(':').first() + ':' + line.split(':').last();
                         }
                         const QString data = base + QStringLiteral(".zevideo");
                         // Each minute gets its own journal entry before its upload starts; the
                         // finished handler below removes it again.
                         Ze_Transcode_log::json_add_video_file(src, data, QString(), QString(), QString(), QString());
                         auto run = std::make_unique<Run>(server, data, base + QStringLiteral(".zeseek"), QString(),
                                                          src, QString());
                         QObject::connect(&run->transmitter, &Ze_Transmitter::finished, &t.row,
                                          [&](const QString& s, const QString& path) {
                                              uploaded << path;
                                              Ze_Transcode_log::json_remove_video_file(s, path);
                                          });
                         run->transmitter.start();
                         uploads.push_back(std::move(run));
                     });
    // Marks the source as no longer being transcoded. Together with the removal of each minute's
    // entry, this precedes the empty journal expected at the end.
    QObject::connect(&t.transcoder, &Ze_Transcode::finished, &t.row,
                     [&](const QString& src) { Ze_Transcode_log::json_set_video_transcoding(src, 0); });

    t.transcoder.start();
    const QString folder = t.transcoder.get_output_folder();
    // The start at 12:34:56 leaves 4 s in the first minute, then come 60 s and the last 11 s: 100,
    // 1500 and 275 pictures, 1875 in all. File names carry the start of the minute, not the time
    // of the first frame.
    const QStringList bases{folder + QStringLiteral("1_20240501_123400"), folder + QStringLiteral("1_20240501_123500"),
                            folder + QStringLiteral("1_20240501_123600")};
    // The minute files on disk, as they are once the transcode is over.
    QVERIFY(QTest::qWaitFor([&] { return !t.order.isEmpty() && t.order.last() == QLatin1String("finished"); }, 300000));
    QCOMPARE(t.order, QStringList({"minute", "minute", "minute", "finished"}));
    QCOMPARE(t.failed.size(), 0);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(t.minutes.at(i).at(0).toString(), source);
        QCOMPARE(t.minutes.at(i).at(1).toString(), bases.at(i));
        QCOMPARE(t.minutes.at(i).at(2).value<QWidget*>(), &t.row);
    }
    // Every source picture became one packet; sound changed nothing.
    QCOMPARE(t.progress.size(), 1875);
    // The signal carries the running count, so its last value equals the number of signals.
    QCOMPARE(t.progress.last().first().toInt(), 1875);
    // Retried while events run, since the text may reach the bar later than the signal awaited
    // above.
    QTRY_COMPARE(t.bar->format(), QStringLiteral("Encodage termine  [") + source + QLatin1Char(']'));
    QCOMPARE(t.bar->maximum(), 1875);
    QCOMPARE(lines.size(), 3);
    QVERIFY(!lines.contains(0));  // every pair sound: lengths add up, times rise within the minute
    QCOMPARE(lines.at(0) + lines.at(1) + lines.at(2), 1875);
    QCOMPARE(lines.at(1), 1500);   // a whole minute

    // Then every minute reaches the server, one request each, and leaves the disk.
    QVERIFY(QTest::qWaitFor([&] { return uploaded.size() == 3; }, 120000));
    // Keyed by minute and so in time order, whichever upload ended first. That is what allows the
    // frames to be compared in sequence with the index collected during the transcode.
    const QMap<QString, QList<ImportedFrame>> received = server.frames_by_minute();
    QCOMPARE(received.keys(), QStringList({"202405011234", "202405011235", "202405011236"}));
    QCOMPARE(server.import_count(), 3);
    int packets = 0;
    QList<QByteArray> sent;
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        const QList<ImportedFrame>& frames = it.value();
        for (const ImportedFrame& f : frames) {
            sent << f.timestamp + ':' + QByteArray::number(f.data.size());
            QVERIFY(f.timestamp.startsWith(it.key().toLatin1()));
            QCOMPARE(f.framesize, QByteArray("160x120"));
            QCOMPARE(qint64(f.data.size()), f.declared_length);
        }
        packets += int(frames.size());
    }
    QCOMPARE(packets, 1875);
    QCOMPARE(sent, index);  // the frames are the seek lines, bytes and all
    // The very first frame must be a key frame, as a decoder can begin only there, and its time is
    // exactly the start given, with no offset.
    QCOMPARE(received.first().first().keyframe, QByteArray("1"));
    QCOMPARE(received.first().first().timestamp, QByteArray("20240501123456000"));
    for (const QString& base : bases) {
        QVERIFY(!QFile::exists(base + QStringLiteral(".zevideo")));
        QVERIFY(!QFile::exists(base + QStringLiteral(".zeseek")));
    }
    QVERIFY(Ze_Transcode_log::json_get_video_files().isEmpty());

    // The code is in no log line, file name or file of the data folder.
    QVERIFY(!log.any_contains(kCode));
    // Finding the masked line shows that the log was really captured, without which the check
    // above would pass on an empty log.
    QVERIFY(log.any_contains(QStringLiteral("transmit_code :: ***")));
    // Hidden entries are included, and directories too, so that folder names are searched as well
    // as files.
    QDirIterator it(Http_singleton::instance()->get_data_path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!path.contains(kCode), qPrintable(path));
        QFile f(path);
        if (QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly)) {
            QVERIFY2(!f.readAll().contains(kCode.toUtf8()), qPrintable(path));
            ++files;
        }
    }
    QVERIFY(files >= 2);  // the journal and the transfer log at least
}

void tst_Ze_Transcode::streams_and_sizes_data()
{
    // The count is that of the source and the size that of the quality: scaling must not drop or
    // add pictures. The two original qualities keep the source's size, the others give exactly the
    // size they name, even where the shape differs, as with 128x96 sent to 1920x1080.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("framesize");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("start");
    QTest::newRow("two video streams: the last") << "two.mkv" << "ORIGINAL" << "96x64" << 50 << "2024-05-01 10:00:00";
    QTest::newRow("MJPEG in AVI") << "clip.avi" << "Qualité originale" << "160x120" << 50 << "2024-05-01 10:00:00";
    QTest::newRow("HIGH scales up") << "small.mp4" << "HIGH (1920x1080)" << "1920x1080" << 25 << "2024-05-01 10:00:00";
    QTest::newRow("LOW") << "small.mp4" << "LOW (640x480)" << "640x480" << 25 << "2024-05-01 10:00:00";
    QTest::newRow("no date: the file's time") << "dated.mp4" << "" << "128x96" << 25 << "";
}

void tst_Ze_Transcode::streams_and_sizes()
{
    QFETCH(QString, name);
    QFETCH(QString, quality);
    QFETCH(QString, framesize);
    QFETCH(int, frames);
    QFETCH(QString, start);
    Transcode t(media(name), QStringLiteral("dest/"), start, quality);
    QVERIFY(t.run_to_end());
    QCOMPARE(t.order, QStringList({"minute", "finished"}));
    // One base name serves all rows, because each clip starts at 10:00:00 or 10:00:42 and lasts 2
    // s at most.
    const MinuteCheck pair = check_pair(t.transcoder.get_output_folder() + QStringLiteral("1_20240501_100000"));
    QCOMPARE(pair.framesize, framesize);
    QCOMPARE(pair.lines, frames);
    // One progress signal for each picture, none for the flushing at the end.
    QCOMPARE(t.progress.size(), frames);
    // Minute files only: the encoder left no container file of its own.
    QCOMPARE(QDir(t.transcoder.get_output_folder()).entryList(QDir::Files),
             QStringList({"1_20240501_100000.zeseek", "1_20240501_100000.zevideo", "zelogfile.log"}));
}

void tst_Ze_Transcode::video_ending_on_a_minute_edge_leaves_no_empty_minute()
{
    // Its last frame's step reaches the next minute: the cut there opens files
    // that no frame fills.
    Transcode t(media(QStringLiteral("minute.mp4")), QStringLiteral("dest/"), QStringLiteral("2024-05-01 10:00:00"),
                QStringLiteral("ORIGINAL"));
    // 1500 pictures of 40 ms: the last begins at 59.960 s and ends at 60.000 s, exactly 10:01:00.
    QVERIFY(t.run_to_end());
    QCOMPARE(t.order, QStringList({"minute", "finished"}));
    // The single announced minute is the full one; the empty pair is neither announced nor left on
    // disk.
    QCOMPARE(t.minutes.value(0).value(1).toString(), t.transcoder.get_output_folder() + QStringLiteral("1_20240501_100000"));
    QCOMPARE(check_pair(t.transcoder.get_output_folder() + QStringLiteral("1_20240501_100000")).lines, 1500);
    QCOMPARE(QDir(t.transcoder.get_output_folder()).entryList(QDir::Files),
             QStringList({"1_20240501_100000.zeseek", "1_20240501_100000.zevideo", "zelogfile.log"}));
}

void tst_Ze_Transcode::minute_times_follow_the_source_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("fps");
    // The rates have frame times that are not whole milliseconds, or are not whole numbers. A
    // rounded rate would show: taking 29.97 for 30 is about 120 ms off after 120 s, more than
    // three frames.
    QTest::newRow("30 fps over 120.02 s") << "rate_30_120.02.mp4" << 30.0;
    QTest::newRow("29.97 fps over 120.02 s, MKV without frame count") << "rate_30000-1001_120.02.mkv" << 30000.0 / 1001;
    QTest::newRow("29.97 fps over 10.9 s") << "rate_30000-1001_10.9.mp4" << 30000.0 / 1001;
    QTest::newRow("30 fps over 10.9 s") << "rate_30_10.9.mp4" << 30.0;
    QTest::newRow("12.5 fps over 10.9 s, MKV") << "rate_25-2_10.9.mkv" << 12.5;
}

void tst_Ze_Transcode::minute_times_follow_the_source()
{
    QFETCH(QString, name);
    QFETCH(double, fps);
    const QString source = media(name);
    QVERIFY(!source.isEmpty());
    const QList<double> probed = probed_times(source);
    QVERIFY(probed.size() > 100);
    // Started in the middle of a minute, so that frames cross minutes' edges.
    const QDateTime start(QDate(2024, 5, 1), QTime(10, 0, 42));
    Transcode t(source, QStringLiteral("rates/"), start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                QStringLiteral("ORIGINAL"));
    QStringList bar_texts;  // the bar's text at each frame (it is set just before the count)
    QObject::connect(&t.transcoder, &Ze_Transcode::set_progress, &t.row, [&] { bar_texts << t.bar->format(); });
    QVERIFY(t.run_to_end());
    // run_to_end may return after the first minute's signal, while the list of minutes is complete
    // only at finished.
    QVERIFY(QTest::qWaitFor([&] { return !t.order.isEmpty() && t.order.last() == QLatin1String("finished"); }, 20000));

    QList<qint64> times;  // of every seek line, ms after the start, minute after minute
    for (const QVariantList& minute : std::as_const(t.minutes)) {
        const QString base = minute.at(1).toString();
        QVERIFY2(check_pair(base).lines > 0, qPrintable(base));
        QFile seek(base + QStringLiteral(".zeseek"));
        QVERIFY(seek.open(QIODevice::ReadOnly));
        for (const QByteArray& line : seek.readAll().split('\n'))
            if (!line.isEmpty())
                times << start.msecsTo(QDateTime::fromString(QString::fromLatin1(line.left(17)), kStamp));
    }
    // Every picture, each at its own time to within a frame, to the last one.
    QCOMPARE(times.size(), probed.size());
    // One frame is the tolerance: about 33.3 ms at 30 fps, 80 ms at 12.5 fps. It does not grow
    // with the position, so a drift that adds up over the clip fails.
    const double frame_ms = 1000.0 / fps;
    for (qsizetype i = 0; i < times.size(); ++i) {
        // Measured from the first picture, as a container may start its times above zero while the
        // index starts at the given date.
        const double expected = (probed.at(i) - probed.first()) * 1000.0;
        QVERIFY2(qAbs(double(times.at(i)) - expected) <= frame_ms,
                 qPrintable(QStringLiteral("frame %1 at %2 ms, the source's at %3 ms")
                                .arg(i).arg(times.at(i)).arg(expected, 0, 'f', 1)));
    }
    // The minutes are named after the times they hold.
    const QDateTime last = start.addMSecs(times.last());
    // A last picture at 10:02:41 belongs in the file whose name ends in 100200.
    QCOMPARE(QFileInfo(t.minutes.last().at(1).toString()).fileName(),
             QStringLiteral("1_") + last.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("00"));
    // The progress counts every picture and never reads past 100 %.
    QCOMPARE(t.progress.last().first().toInt(), int(probed.size()));
    QCOMPARE(bar_texts.size(), probed.size());
    // The bar's text opens with the percentage, as in "100 %", so the first word is the number.
    for (const QString& text : std::as_const(bar_texts))
        QVERIFY2(text.section(QLatin1Char(' '), 0, 0).toInt() <= 100, qPrintable(text));
    QVERIFY2(bar_texts.last().startsWith(QLatin1String("100 %")) || bar_texts.last().startsWith(QLatin1String("99 %")),
             qPrintable(bar_texts.last()));
}

void tst_Ze_Transcode::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Each text is what the bar must show after the file name. The last two are FFmpeg's own
    // wording for invalid data and for a file that is not there, passed on unchanged.
    QTest::newRow("sound only") << "sound.m4a" << "Flux video introuvable.";
    QTest::newRow("under one second") << "half.mp4" << "Echec de transcodage";
    QTest::newRow("truncated MP4") << "truncated.mp4" << "Invalid data found when processing input";
    QTest::newRow("missing file") << "" << "No such file or directory";
}

void tst_Ze_Transcode::failures()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // An empty name stands for a path at which no file is ever created.
    const QString source = name.isEmpty() ? test_tmp() + QStringLiteral("/none.mp4") : media(name);
    Transcode t(source, QStringLiteral("dest/"), QStringLiteral("2024-05-01 10:00:00"), QString());
    QVERIFY(t.run_to_end());
    // A failure gives one error and nothing else: no minute and no finished.
    QCOMPARE(t.order, QStringList{"error"});
    QCOMPARE(t.failed.first().at(0).toString(), source);
    QTRY_COMPARE(t.bar->format(), QLatin1Char('[') + source + QStringLiteral("] Erreur - ") + text);
    // The pattern needs a dot before ze, so it matches .zeseek and .zevideo but not zelogfile.log,
    // which may stay.
    QVERIFY(QDir(t.transcoder.get_output_folder()).entryList({QStringLiteral("*.ze*")}, QDir::Files).isEmpty());
}

void tst_Ze_Transcode::stop_closes_both_files_and_a_new_run_rewrites_them()
{
    const QString source = media(QStringLiteral("clip75.mp4"));
    {
        Transcode t(source, QStringLiteral("dest/"), QStringLiteral("2024-05-01 10:00:00"), QString());
        // set_stop runs when the event loop delivers the 200th count, and the encoder may be
        // further on by then, so no exact number of lines is expected later.
        QObject::connect(&t.transcoder, &Ze_Transcode::set_progress, &t.row, [&](int done) {
            if (done == 200)
                t.transcoder.set_stop();
        });
        t.transcoder.start();
        QVERIFY(QTest::qWaitFor([&] { return t.transcoder.isFinished(); }, 300000));
        // Lets events still in the queue arrive; after that an empty order shows that a stopped
        // run announces neither a minute nor an end.
        QTest::qWait(0);
        QCOMPARE(t.order, QStringList());
        // Lengths that add up mean that index and data were closed at the same frame, though the
        // minute was cut short.
        const MinuteCheck stopped = check_pair(t.transcoder.get_output_folder() + QStringLiteral("1_20240501_100000"));
        QVERIFY2(stopped.lines > 0 && stopped.lines < 1875, qPrintable(QString::number(stopped.lines)));
    }
    // The stopped run's files are still there, as nothing cleans up within a test. Appending to
    // them would break the rising times and the total, so 1875 lines over both minutes, 1500 and
    // 375, show that they were rewritten. The block above has destroyed the first transcoder
    // before this one opens the same names.
    Transcode again(source, QStringLiteral("dest/"), QStringLiteral("2024-05-01 10:00:00"), QString());
    QVERIFY(again.run_to_end());
    QVERIFY(QTest::qWaitFor([&] { return again.order.size() == 3; }, 20000));
    QCOMPARE(again.order, QStringList({"minute", "minute", "finished"}));
    const QString folder = again.transcoder.get_output_folder();
    QCOMPARE(check_pair(folder + QStringLiteral("1_20240501_100000")).lines
                 + check_pair(folder + QStringLiteral("1_20240501_100100")).lines,
             1875);
}

void tst_Ze_Transcode::retry_after_a_failure_writes_the_minutes()
{
    Transcode t(media(QStringLiteral("small.mp4")), QStringLiteral("dest/"), QStringLiteral("2024-05-01 10:00:00"),
                QString());
    const QString base = t.transcoder.get_output_folder() + QStringLiteral("1_20240501_100000");
    // A directory with the index file's name makes opening that file fail. mkpath also creates the
    // output folder on the way.
    QVERIFY(QDir().mkpath(base + QStringLiteral(".zeseek")));  // in the way of the seek file
    QVERIFY(t.run_to_end());
    QCOMPARE(t.order, QStringList{"error"});
    QTRY_VERIFY(t.bar->format().endsWith(QStringLiteral("] Erreur - Echec d'ouverture du fichier seek.")));
    QVERIFY(QDir().rmdir(base + QStringLiteral(".zeseek")));
    // Without this the old error would satisfy the wait in run_to_end, and the comparison below
    // would find three entries.
    t.order.clear();
    // The same object is started again with its settings untouched, so a failed run must leave no
    // state that blocks the next one.
    QVERIFY(t.run_to_end());
    QVERIFY(QTest::qWaitFor([&] { return t.order.size() == 2; }, 20000));
    QCOMPARE(t.order, QStringList({"minute", "finished"}));
    QCOMPARE(check_pair(base).lines, 25);
}

QTEST_MAIN(tst_Ze_Transcode)
#include "tst_Ze_Transcode.moc"
