#include "export/MinuteFilePair.h"

QString MinuteFilePair::content_type(const QString& codec_name)
{
    if (codec_name == QLatin1String("mjpeg"))
        return QStringLiteral("frame/jpeg");
    if (codec_name == QLatin1String("libx264"))
        return QStringLiteral("frame/h264");
    if (codec_name == QLatin1String("mpeg4"))
        return QStringLiteral("frame/mpeg4");
    if (codec_name == QLatin1String("hevc"))
        return QStringLiteral("frame/h265");
    if (codec_name == QLatin1String("av1"))
        return QStringLiteral("frame/av1");
    if (codec_name == QLatin1String("vp9"))
        return QStringLiteral("frame/vp9");
    return QString();
}

QByteArray MinuteFilePair::seek_line(const QDateTime& when, const QString& type, int width, int height,
                                     bool keyframe, qint64 length)
{
    QByteArray line = when.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1();
    line += ":video1:";
    line += type.toLatin1();
    line += ':';
    line += QByteArray::number(width);
    line += 'x';
    line += QByteArray::number(height);
    line += keyframe ? ":1:" : ":0:";
    line += QByteArray::number(length);
    line += '\n';
    return line;
}

QString MinuteFilePair::base_name(const QDateTime& minute_start)
{
    return QStringLiteral("1_") + minute_start.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("00");
}

bool MinuteFilePair::append_packet(FILE* data_file, FILE* seek_file, const QDateTime& when, const QString& type,
                                   int width, int height, bool keyframe, const uint8_t* bytes, int size)
{
    if (!data_file || !seek_file || !bytes || size < 0)
        return false;
    if (size > 0 && std::fwrite(bytes, 1, size_t(size), data_file) != size_t(size))
        return false;
    const QByteArray line = seek_line(when, type, width, height, keyframe, size);
    return std::fwrite(line.constData(), 1, size_t(line.size()), seek_file) == size_t(line.size());
}
