#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One compressed picture as a camera sends it: an access unit with its
// parameter sets in-band on key frames.
struct AccessUnit {
    QByteArray bytes;
    bool keyframe = false;
};

// What to encode with the ffmpeg command.
struct MediaRecipe {
    QString codec = QStringLiteral("h264");  // "h264", "hevc", "mpeg4", "mjpeg"
    int width = 320;
    int height = 240;
    int frames = 10;
    int fps = 25;
    QString source;     // lavfi source; empty: "testsrc"
    QString pix_fmt;    // empty: yuv420p (yuvj420p for MJPEG)
    QStringList extra;  // further output options
    int gop = 0;        // key frame interval; 0: one per second
};

// Media made at test time by the ffmpeg command and read back packet by
// packet. Results are kept per process, keyed by the request.
class MediaMaker
{
public:
    // Empty on failure (with a warning that carries ffmpeg's output).
    static QList<AccessUnit> access_units(const MediaRecipe& recipe);
    // Runs ffmpeg with the arguments (after "-hide_banner -loglevel error -y").
    static bool run_ffmpeg(const QStringList& arguments, QByteArray* output = nullptr, int timeout_ms = 120000);
};
