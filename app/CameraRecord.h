#pragma once

#include "ptz/PtzCapability.h"

#include <QList>
#include <QString>
#include <QStringList>

// One entry of a camera's "camera_videostreams".
struct VideoStreamRecord {
    QString video_stream_id;
    QString video_stream_codec;
    QString video_stream_codec_size;  // width "x" height
    QString extra;                    // not read from the server
};

// One entry of a camera's "camera_videoprofiles".
struct VideoProfileRecord {
    QString video_profile_id;
    QString video_stream_id;
    QString video_stream_fps;  // decimal text
};

// One camera of the server's camera list ("/ctrl/cameras").
struct CameraRecord {
    QString camera_id = QStringLiteral("0");
    QString camera_zone_id = QStringLiteral("0");
    QString camera_name;
    qint32 camera_isconnected = 0;  // 1: connected
    QList<VideoStreamRecord> video_streams;
    QList<VideoProfileRecord> video_profiles;
    PtzCapability ptz_capability;
    bool has_ptz = false;
    // Left to the camera banner; the reader leaves them as they are.
    bool extra_flag = false;
    QStringList extra_texts;
};
