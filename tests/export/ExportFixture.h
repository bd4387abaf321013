#pragma once

#include "export/ZeDownload_encode_data.h"
#include "support/FixtureServer.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/MultipartStream.h"
#include "video/FFmpegHandles.h"
#include "video/VideoDecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <vector>

// What the export tests read their outputs with: ffprobe for video files,
// Python's zipfile for archives, and decoded pictures made from the media
// maker's access units.
namespace export_fixture {

inline QByteArray run_tool(const QString& program, const QStringList& arguments, int* exit_code = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exit_code)
        *exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// ffprobe -count_frames -show_streams -show_format as JSON; empty when it fails.
inline QJsonObject probe(const QString& path)
{
    int code = -1;
    const QByteArray out = run_tool(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                     QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                                     QStringLiteral("-of"), QStringLiteral("json"), path},
                                    &code);
    return code == 0 ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

inline QJsonArray streams(const QJsonObject& probed)
{
    return probed.value(QStringLiteral("streams")).toArray();
}

// The first stream of a type ("video", "audio").
inline QJsonObject stream_of(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& s : streams(probed)) {
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return s.toObject();
    }
    return QJsonObject();
}

inline int frame_count(const QJsonObject& video_stream)
{
    return video_stream.value(QStringLiteral("nb_read_frames")).toString().toInt();
}

// Presentation times in seconds of the video frames, in order.
inline QList<double> frame_times(const QString& path)
{
    const QByteArray out = run_tool(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                     QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                     QStringLiteral("frame=pts_time"), QStringLiteral("-of"),
                                     QStringLiteral("csv=p=0"), path});
    QList<double> times;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const double t = line.split(',').value(0).trimmed().toDouble(&ok);
        if (ok)
            times.append(t);
    }
    return times;
}

// Entry names and the text of the first entry, through Python's zipfile.
struct ZipContent {
    bool ok = false;
    QStringList names;
    QByteArray first_entry;
    QString test_result;  // "None" when every entry reads back
};

inline ZipContent read_zip(const QString& path)
{
    const QString script = QStringLiteral(
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "first = z.read(names[0]).decode('utf-8') if names else ''\n"
        "print(json.dumps({'names': names, 'first': first, 'test': str(z.testzip())}))\n");
    int code = -1;
    const QByteArray out = run_tool(QStringLiteral("python3"), {QStringLiteral("-c"), script, path}, &code);
    ZipContent content;
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    content.ok = code == 0 && !o.isEmpty();
    for (const QJsonValue& n : o.value(QStringLiteral("names")).toArray())
        content.names.append(n.toString());
    content.first_entry = o.value(QStringLiteral("first")).toString().toUtf8();
    content.test_result = o.value(QStringLiteral("test")).toString();
    return content;
}

// Pictures decoded from the media maker's access units, each its own copy.
class DecodedPictures
{
public:
    explicit DecodedPictures(const MediaRecipe& recipe)
    {
        const QList<AccessUnit> units = MediaMaker::access_units(recipe);
        VideoDecoder decoder;
        if (!decoder.open_decoder(recipe.codec == QLatin1String("hevc") ? "hevc" : recipe.codec.toStdString()))
            return;
        for (const AccessUnit& unit : units) {
            AVFrame* picture = decoder.decode_frame(reinterpret_cast<const uint8_t*>(unit.bytes.constData()),
                                                    int(unit.bytes.size()), false);
            if (picture)
                pictures.emplace_back(av_frame_clone(picture));
        }
    }
    int size() const { return int(pictures.size()); }
    const AVFrame* at(int i) const { return pictures[size_t(i % size())].get(); }

private:
    std::vector<AVFramePtr> pictures;
};

// "yyyyMMddHHmmsszzz" of a time in UTC, as recordings stamp their frames.
inline QString stamp(qint64 ms_since_epoch)
{
    return QDateTime::fromMSecsSinceEpoch(ms_since_epoch, QTimeZone::utc()).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

// The server's recorded playback stream of one window.
inline constexpr qint64 kStart = 1704449700000;  // 2024-01-05 10:15:00.000 UTC
inline const QString kStartText = QStringLiteral("20240105101500");
inline constexpr int kWindow = 3;  // seconds: frames stamped up to 10:15:03.000 belong to it

inline MediaRecipe recipe_of(const QString& codec, int frames, int width = 320, int height = 240)
{
    MediaRecipe recipe;
    recipe.codec = codec;
    recipe.frames = frames;
    recipe.width = width;
    recipe.height = height;
    return recipe;
}

// The server's recorded playback: one part per time stamp, then the end of the reply.
inline FixtureReply playback(const QList<AccessUnit>& units, const QByteArray& codec, const QList<qint64>& stamps)
{
    MultipartProducer::Options o;
    o.codec = codec;
    o.units = units;
    o.real_time = false;
    o.parts = int(stamps.size());
    o.timestamp_header = false;
    o.edit = [stamps](int index, StreamPart& part) { part.with("Timestamp", MultipartStream::timestamp(stamps[index])); };
    return MultipartProducer(o).reply();
}

// A live-paced playback that never ends, every frame inside the window.
inline FixtureReply endless_playback(const QList<AccessUnit>& units)
{
    MultipartProducer::Options o;
    o.units = units;
    o.real_time = true;
    o.timestamp_header = false;
    o.edit = [](int index, StreamPart& part) { part.with("Timestamp", MultipartStream::timestamp(kStart + index * 40)); };
    return MultipartProducer(o).reply();
}

inline FixtureReply silent_playback()
{
    MultipartProducer::Options o;
    o.parts = 0;
    o.close_at_end = false;
    return MultipartProducer(o).reply();
}

// n frames 40 ms apart from the window's start, optionally one exactly at
// its end, then two after it.
inline QList<qint64> stamps_of(int within, bool at_end)
{
    QList<qint64> stamps;
    for (int i = 0; i < within; ++i)
        stamps.append(kStart + i * 40);
    if (at_end)
        stamps.append(kStart + kWindow * 1000);
    stamps.append(kStart + kWindow * 1000 + 40);
    stamps.append(kStart + kWindow * 1000 + 80);
    return stamps;
}

// What a worker said, received on this thread as the export row receives it.
class ExportRecord : public QObject
{
public:
    explicit ExportRecord(ZeDownload_encode_data* w)
    {
        connect(w, &ZeDownload_encode_data::frame_downloaded_encoded, this, [this](QString current, QString end) {
            progress.append(current);
            end_timestamp = end;
        });
        connect(w, &ZeDownload_encode_data::generic_message, this, [this](QString m) { messages.append(m); });
        connect(w, &ZeDownload_encode_data::finished, this, [this] { ++finished; });
        connect(w, &ZeDownload_encode_data::error, this, [this](int code) { errors.append(code); });
    }
    int ends() const { return finished + int(errors.size()); }

    QStringList progress;
    QString end_timestamp;
    QStringList messages;
    int finished = 0;
    QList<int> errors;
};

// An export of camera 3's window through the fixture server, with short waits.
inline std::unique_ptr<ZeDownload_encode_data> make_worker(const FixtureServer& server, const QString& path,
                                                           const QString& format, int export_time = kWindow)
{
    auto w = std::make_unique<ZeDownload_encode_data>(QStringLiteral("http"), server.host(),
                                                      QString::number(server.port()), QStringLiteral("S1"),
                                                      kStartText, path, format, QStringLiteral("1"),
                                                      QStringLiteral("CAM 3"), 3, 0, 1, export_time);
    w->set_empty_queue_waits(50, 20);
    return w;
}

// Starts the worker and waits for its one final signal.
inline bool run_to_end(ZeDownload_encode_data& w, const ExportRecord& record, int timeout_ms = 120000)
{
    w.start();
    QElapsedTimer t;
    t.start();
    while (!(w.isFinished() && record.ends() > 0) && t.elapsed() < timeout_ms)
        QTest::qWait(20);
    QCoreApplication::processEvents();
    return w.isFinished() && record.ends() == 1;
}

} // namespace export_fixture
