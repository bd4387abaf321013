#pragma once

#include "downloads/DownloadFileRecord.h"
#include "downloads/Presentation_Interface.h"

#include <QList>
#include <QString>

// The row that resumes the files of an interrupted download. Downloading is
// not built yet: the row keeps what it was given and resumes nothing.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files, const QString& directory);

    void set_total_size(qint64 size) { total_size = size; }
    qint64 get_total_size() const { return total_size; }
    QList<DownloadFileRecord> get_files() const { return files; }
    QString get_directory() const { return directory; }

    void init() override {}
    bool isFinished() const override { return m_finished; }
    void setFinished() override { m_finished = true; m_started = false; }
    void finished() override {}
    bool hasError() const override { return m_error; }
    bool isStarted() const override { return m_started; }
    void setStarted() override { m_started = true; m_finished = false; }
    bool isPaused() const override { return false; }
    void start_downloading_item() override {}
    bool isSuccessful() const override { return false; }
    QString get_filename() const override { return directory; }
    void setType(const QString& t) override { m_type = t; }
    QString getType() const override { return m_type; }
    void updateInfoLabel() override {}
    QString sizeToText(qint64 size) const override { return size_text(size); }
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void downloadProgress(qint64, qint64) override {}
    void metaDataChanged() override {}
    void stop() override {}

private:
    void tryAgain() override {}
    void open() override {}
    void openRep() override {}

    QList<DownloadFileRecord> files;
    QString directory;
    qint64 total_size = 0;
};
