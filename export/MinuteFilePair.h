#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdio>

// The platform's minute files: a data file (".zevideo") of encoded packets
// back to back, and its seek file (".zeseek") with one line per packet:
// "yyyyMMddHHmmsszzz:video1:frame/<codec>:<w>x<h>:<key 1|0>:<length>\n".
class MinuteFilePair
{
public:
    static constexpr const char* data_extension = ".zevideo";
    static constexpr const char* seek_extension = ".zeseek";

    // "frame/jpeg", "frame/h264", ... for an encoder name; empty for "raw"
    // and for names the format has no type for.
    static QString content_type(const QString& codec_name);
    // One seek line, ended by "\n".
    static QByteArray seek_line(const QDateTime& when, const QString& content_type, int width, int height,
                                bool keyframe, qint64 length);
    // "1_" + the minute's start as "yyyyMMdd_HHmm" + "00": the base name both
    // files of a pair share.
    static QString base_name(const QDateTime& minute_start);

    // Appends the packet to the data file, then its line to the seek file,
    // so that after each packet both agree. False when a write fails.
    static bool append_packet(FILE* data_file, FILE* seek_file, const QDateTime& when, const QString& content_type,
                              int width, int height, bool keyframe, const uint8_t* bytes, int size);
};
