#include "downloads/DownloadFileRecord.h"

#include <QFileInfo>
#include <QRegularExpression>

DownloadFileRecord parse_download_path(const QString& path)
{
    DownloadFileRecord record;
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    record.set_file_path(absolute);
    record.set_file_name(info.fileName());

    static const QRegularExpression day_re(
        QStringLiteral(R"(brivane_[a-zA-Z0-9\-]+(?:[\\/]\d+)?[\\/](\d{4}-\d{2}-\d{2})[\\/](\d{6}))"));
    static const QRegularExpression root_re(QStringLiteral(R"((.*[\\/])?(brivane_[a-zA-Z0-9\-]+))"));

    const QRegularExpressionMatch day = day_re.match(absolute);
    if (day.hasMatch()) {
        record.set_date(day.captured(1));
        record.set_time(day.captured(2));
        QString root = absolute.left(day.capturedStart(1));
        while (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')))
            root.chop(1);
        record.set_archive_path(root);
        return record;
    }
    const QRegularExpressionMatch root = root_re.match(absolute);
    if (root.hasMatch())
        record.set_archive_path(root.captured(1) + root.captured(2));
    return record;
}
