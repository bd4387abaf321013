#pragma once

#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"

#include <QList>
#include <QString>

// The row that resumes the files of an interrupted download. Downloading is
// not built yet: the row keeps what it was given and resumes nothing.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
public:
    DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files, const QString& directory);

    void set_total_size(qint64 size) { total_size = size; }
    qint64 get_total_size() const { return total_size; }
    QList<DownloadFileRecord> get_files() const { return files; }
    QString get_directory() const { return directory; }
    QString get_type() const { return type; }

    void setType(const QString& t) override { type = t; }
    QString getFilePath() const override { return directory; }

private:
    QList<DownloadFileRecord> files;
    QString directory;
    QString type;
    qint64 total_size = 0;
};
