#include "export/VideoFormat.h"

namespace {
struct FormatRow {
    const char* name;
    const char* extension;
    const char* codec;  // null: the name itself
};

constexpr FormatRow kFormats[] = {
    {"H264RAW", "mp4", nullptr},   {"H265RAW", "mp4", nullptr},   {"MJPEGRAW", "avi", nullptr},
    {"MJPEG", "mjpeg", "mjpeg"},   {"MPEG4", "avi", "mpeg4"},     {"MPEG4_AVI", "avi", "mpeg4"},
    {"MPEG4_MAC", "", "mpeg4"},    {"MPEG4_MP4", "mp4", "mpeg4"}, {"H264_AVI", "avi", "h264"},
    {"H264_MP4", "mp4", "h264"},   {"H265_AVI", "avi", "h265"},   {"H265_MP4", "mp4", "h265"},
};

const FormatRow* find_format(const QString& name)
{
    for (const FormatRow& row : kFormats) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}
} // namespace

QString VideoFormat::get_extension(const QString& format_name)
{
    const FormatRow* row = find_format(format_name);
    return row ? QString::fromLatin1(row->extension) : QString();
}

QString VideoFormat::get_codec(const QString& format_name)
{
    const FormatRow* row = find_format(format_name);
    if (!row)
        return QString();
    return row->codec ? QString::fromLatin1(row->codec) : format_name;
}
