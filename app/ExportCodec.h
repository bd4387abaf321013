#pragma once

#include <QList>
#include <QString>

struct AVCodec;

// One row of the export codec table.
struct ExportCodec {
    QString label;      // shown and matched
    QString encoder;    // FFmpeg encoder name
    QString extension;  // with its dot
    QString tag;        // short word put into exported file names
};

// H.264, H.265, MJPEG, VP9, RAW, in that order; filled before main runs.
extern const QList<ExportCodec> export_codec_table;

// The first row whose label occurs in text (case-insensitive); H.264 otherwise.
const ExportCodec& find_export_codec(const QString& text);

// The FFmpeg encoder of a row: looked up by its name, then by the codec the
// name or the row stands for (FFmpeg has no encoder called "hevc" or "vp9").
// Null for RAW and when the library offers no encoder for the codec.
const AVCodec* find_export_encoder(const ExportCodec& codec);
// The same lookup for an encoder name and the codec it stands for (an
// AVCodecID): the encoder of that name, else the library's encoder of the codec.
const AVCodec* find_export_encoder(const QString& encoder_name, int codec_id);
