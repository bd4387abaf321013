#pragma once

#include "support/MediaMaker.h"
#include "video/FFmpegHandles.h"
#include "video/VideoDecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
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
    explicit DecodedPictures(const MediaSpec& spec)
    {
        const QList<AccessUnit> units = MediaMaker::access_units(spec);
        VideoDecoder decoder;
        if (!decoder.open_decoder(spec.codec == QLatin1String("hevc") ? "hevc" : spec.codec.toStdString()))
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

} // namespace export_fixture
