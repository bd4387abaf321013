#include "transcode/SeekIndexLines.h"

#include <QDateTime>
#include <QFile>
#include <QList>

namespace SeekIndexLines {

bool parse(const QByteArray& line, ZeFrame* frame)
{
    const QList<QByteArray> fields = line.split(':');
    if (fields.size() < 6 || fields.at(0).isEmpty())
        return false;
    const QString stamp = QString::fromLatin1(fields.at(0));
    if (!QDateTime::fromString(stamp, QStringLiteral("yyyyMMddHHmmsszzz")).isValid())
        return false;
    for (int i = 1; i < 5; ++i) {
        if (fields.at(i).isEmpty())
            return false;
    }
    const int size = fields.at(5).trimmed().toInt();
    if (size == -1)
        return false;
    frame->set_timestamp(stamp);
    frame->set_streamid(QString::fromLatin1(fields.at(1)));
    frame->set_content_type(QString::fromLatin1(fields.at(2)));
    frame->set_framesize(QString::fromLatin1(fields.at(3)));
    frame->set_keyframe(QString::fromLatin1(fields.at(4)));
    frame->set_size(size);
    frame->set_offset(0);
    return true;
}

bool read(const QString& path, const std::function<bool(const ZeFrame&)>& take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(512);
        if (line.isEmpty())
            break;
        ZeFrame frame;
        if (parse(line, &frame) && !take(frame))
            break;
    }
    return true;
}

ZeFrame no_frame()
{
    ZeFrame frame;
    frame.set_size(-1);
    frame.set_offset(-1);
    return frame;
}

} // namespace SeekIndexLines
