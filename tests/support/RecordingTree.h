#pragma once

#include "support/MediaMaker.h"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One minute file of one camera, as the recorder leaves it on disk.
struct MinuteRecipe {
    enum class Index { Normal, Missing, Empty };

    int camera = 1;
    // Local time of the first frame; names the day folder, the time folder
    // and the files.
    QDateTime start = QDateTime(QDate(2024, 1, 5), QTime(10, 15, 0));
    // The pictures of the first stream: 320x240 H.264, 250 frames, 25 fps,
    // a key frame each second; the frame number is drawn in unless told not
    // to (see RecordingTree::numbered).
    MediaRecipe media = [] {
        MediaRecipe m;
        m.frames = 250;
        return m;
    }();
    bool number_frames = true;
    // Time between two frames' stamps; 0: 1000 / media.fps (80 gives a
    // recording of 12.5 frames a second).
    int frame_step_ms = 0;
    // Each frame's time after start, for rates no whole step gives (29.97
    // frames a second) or that vary; empty: frame_step_ms apart. Frames past
    // the list's end keep its last step.
    QList<qint64> frame_offsets_ms;
    // Stream ids in the index ("video" + id). Each stream after the first has
    // pictures of its own, 32x24 pixels smaller per rank, and their lines
    // follow the first stream's line of each frame.
    QStringList streams{QStringLiteral("1")};
    Index index = Index::Normal;
    // A line of the index (0-based) written with five fields only.
    int malformed_line = -1;
    // Field 3 of every video line; empty: "frame/h264", "frame/h265",
    // "frame/mpeg4" or "frame/jpeg" after the codec.
    QString content_type;
    // Sound: 1 s AAC blocks (16 kHz sine) at these times after start;
    // empty: one at each whole second the video covers.
    bool sound = true;
    QList<qint64> sound_blocks_ms;
    // Sound as a recorder writes it: one AAC stream (16 kHz) over the
    // video's span, cut into blocks of about 1 s (whole 1024-sample frames,
    // so 0.96 to 1.024 s), each block's time its first frame's. A quiet
    // 1 kHz tone with beeps: loud for 100 ms from every whole second of the
    // local time (see RecordingTree::kBeep...). Replaces sound_blocks_ms.
    bool beeps = false;

    // A minute of camera on 2024-01-05 from start (local time), of frames pictures.
    static MinuteRecipe at(int camera, QTime start, int frames = 250)
    {
        MinuteRecipe s;
        s.camera = camera;
        s.start = QDateTime(QDate(2024, 1, 5), start);
        s.media.frames = frames;
        return s;
    }
};

// What add_minute wrote.
struct RecordedMinute {
    QString video;       // .zevideo
    QString seek;        // .zeseek (may be missing or empty, as asked)
    QString audio;       // .zeaudio, empty without sound
    QString audio_seek;  // .zeaudioseek
    QString time_folder;
    QList<AccessUnit> units;    // of the first stream, in data-file order
    QStringList timestamps;     // "yyyyMMddHHmmsszzz" of each frame
    QList<qint64> block_times;  // sound blocks, ms since the epoch
    int frames() const { return int(units.size()); }
    qint64 time_ms(int frame) const;  // ms since the epoch of a frame
};

// A camera of a camera information file.
struct CameraName {
    int id = 0;
    QString name;
};

// Makes recording trees under a base folder:
// <base>/brivane_xxxx-xxxx-xxxx-xxxx/yyyy-MM-dd/HHmmss/<cam>_<yyyyMMdd>_<HHmmss>.zevideo
// with its .zeseek, and .zeaudio with .zeaudioseek; alarm pictures, previews,
// tags and camera information files beside them.
class RecordingTree
{
public:
    explicit RecordingTree(const QString& base, const QString& root_name = QStringLiteral("brivane_0a1b-2c3d-4e5f-6789"));

    QString root() const { return m_root; }
    QString day_folder(const QDate& day) const;
    RecordedMinute add_minute(const MinuteRecipe& recipe);
    // The folder of the minute files that start at start: <day>/HHmmss.
    QString time_folder(const QDateTime& start) const;

    // A minute's four files (.zevideo, .zeseek and, with sound, .zeaudio and
    // .zeaudioseek) with their names and small non-empty contents but no
    // playable media: for what reads names, sizes and times only (day
    // indexes, fingerprints), cheap enough for tens of thousands. The
    // RecordedMinute holds the paths only.
    RecordedMinute add_placeholder_minute(int camera, const QDateTime& start, bool sound = true);
    // Side files of a minute, in the time folder of folder_start (invalid:
    // when with its seconds dropped). Pictures are JPEG made once per process
    // with ffmpeg -frames:v 1 (320x240, thumbnails 80x60).
    // <cam>_<alarm>_<yyyyMMdd>_<HHmmss>.jpg, and its "-thumb" companion: both paths.
    QStringList add_alarm_picture(int camera, int alarm, const QDateTime& when, bool thumbnail = true,
                                  const QDateTime& folder_start = {});
    // <cam>_<yyyyMMdd>_<HHmmss>_preview.jpg (or _videopreview.jpg).
    QString add_preview(int camera, const QDateTime& when, bool video_preview = false,
                        const QDateTime& folder_start = {});
    // <cam>_<yyyyMMdd>_<HHmmss>.zetag, enciphered: {"tag_cam_id": camera,
    // "tag_datetime": "yyyyMMddHHmmss"} with fields's members added.
    QString add_tag(int camera, const QDateTime& when, const QJsonObject& fields = {},
                    const QDateTime& folder_start = {});

    // Camera information files, enciphered with the program's file cipher
    // (Encrypt::encrypt_to_file) wherever asked. The single form names one
    // camera at the root, the list form ("index.zenfo") holds "cameras".
    static bool write_camera_file(const QString& path, int id, const QString& name);
    static bool write_camera_index(const QString& path, const QList<CameraName>& cameras);
    // Any clear text (JSON or not) enciphered into path.
    static bool write_enciphered(const QString& path, const QByteArray& clear);
    // The older format: one plain line "zenfo_<payload>_" per text, the payload
    // being the text's Base64, reversed, each letter and digit replaced
    // through table (the 62 of A-Z, a-z, 0-9 in a scrambled order). Texts such
    // as "id=3|name=Parking"; their Base64 must hold no "+" or "/" (false).
    static bool write_legacy_camera_file(const QString& path, const QStringList& texts, const QString& table);
    static QString legacy_payload(const QString& text, const QString& table);

    // Sets the modification time of path and, for a folder, of everything
    // below it (links themselves, not their targets), so that a change made
    // afterwards shows in whole seconds.
    static bool set_times(const QString& path, const QDateTime& when);
    // Bytes written as they are (missing folders made); read back whole
    // ("<unreadable>" when they cannot be).
    static bool write_plain(const QString& path, const QByteArray& bytes);
    static QByteArray read_plain(const QString& path);
    // The substitution row the program reads older camera files with (the
    // deployment setting "zenfo_legacy_table"); a null text: none.
    static void use_legacy_table(const QString& table);
    static QByteArray jpeg_picture(bool thumbnail = false);

    // The media recipe with the frame number drawn as 16 black or white cells
    // along the top edge (bit 0 on the left), readable after any of the codecs.
    static MediaRecipe numbered(MediaRecipe media);
    // The frame number drawn by numbered(), -1 when the picture is too small.
    static int frame_number(const QImage& picture);
    // One second of 16 kHz AAC sine in an MPEG transport stream (made once).
    static QByteArray sound_block();
    // The beeping sound's amplitudes (of full scale) and beep length; the
    // decoded sound lags its time stamps by the encoder's first frame
    // (1024 samples, 64 ms).
    static constexpr double kBeepLevel = 0.5;
    static constexpr double kToneLevel = 0.03;
    static constexpr int kBeepMs = 100;
    static QString content_type_for(const QString& codec);
    // The pictures the ffmpeg command decodes from a single-stream data file,
    // converted to BGRA at their own size with the spline scaler.
    // Scaled to width x height with the libswscale algorithm named (the
    // decoded size keeps the pictures as decoded).
    static QList<QImage> ffmpeg_pictures(const RecordedMinute& minute, const QString& codec, int width, int height,
                                         const QString& scale_flags = QStringLiteral("spline"));

private:
    QString m_root;
};
