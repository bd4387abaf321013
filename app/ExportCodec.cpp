/*
 * Maps a codec choice to its export settings and to an FFmpeg encoder. A text is matched to a
 * table row, and the row's tag and encoder name then lead to a codec id that serves as fallback
 * when no encoder has that name.
 */
#include "app/ExportCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

const QList<ExportCodec> export_codec_table = {
    {QStringLiteral("H.264"), QStringLiteral("libx264"), QStringLiteral(".mp4"), QStringLiteral("H264")},
    {QStringLiteral("H.265"), QStringLiteral("hevc"), QStringLiteral(".mp4"), QStringLiteral("H265")},
    {QStringLiteral("MJPEG"), QStringLiteral("mjpeg"), QStringLiteral(".avi"), QStringLiteral("MJPEG")},
    {QStringLiteral("VP9"), QStringLiteral("vp9"), QStringLiteral(".webm"), QStringLiteral("VP9")},
    {QStringLiteral("RAW"), QStringLiteral("raw"), QStringLiteral(".brivane"), QStringLiteral("RAW")},
};

// The first match in table order wins, so a text naming both "H.265" and "H.264" gives H.264. The
// reference points into the table and needs no freeing.
const ExportCodec& find_export_codec(const QString& text)
{
    for (const ExportCodec& row : export_codec_table) {
        if (text.contains(row.label, Qt::CaseInsensitive))
            return row;
    }
    return export_codec_table.first();
}

namespace {
AVCodecID codec_of_tag(const QString& tag)
{
    if (tag == QLatin1String("H264"))
        return AV_CODEC_ID_H264;
    if (tag == QLatin1String("H265"))
        return AV_CODEC_ID_HEVC;
    if (tag == QLatin1String("MJPEG"))
        return AV_CODEC_ID_MJPEG;
    if (tag == QLatin1String("VP9"))
        return AV_CODEC_ID_VP9;
    return AV_CODEC_ID_NONE;
}
} // namespace

const AVCodec* find_export_encoder(const ExportCodec& codec)
{
    const AVCodecID row_id = codec_of_tag(codec.tag);
    if (row_id == AV_CODEC_ID_NONE)
        return nullptr;
    // The name may be that of a codec and not of an encoder. "hevc" has a descriptor, whose id is
    // used; "libx264" has none, so the id from the tag stays.
    AVCodecID id = row_id;
    if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codec.encoder.toUtf8().constData()))
        id = d->id;
    return find_export_encoder(codec.encoder, int(id));
}

const AVCodec* find_export_encoder(const QString& encoder_name, int codec_id)
{
    const QByteArray name = encoder_name.toUtf8();
    // The exact name goes first, so "libx264" is preferred over whichever H.264 encoder the
    // library would pick by id.
    if (const AVCodec* c = avcodec_find_encoder_by_name(name.constData()))
        return c;
    if (codec_id == AV_CODEC_ID_NONE)
        return nullptr;
    return avcodec_find_encoder(AVCodecID(codec_id));
}
