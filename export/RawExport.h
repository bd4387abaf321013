#pragma once

#include <QFileInfo>
#include <QFileInfoList>
#include <QString>
#include <QStringList>
#include <QThread>
#include "export/ExportCause.h"

// The player's raw export: copies the recordings of a span with their seek,
// sound and camera information files into the export folder, in the
// platform's folder layout from "brivane_..." down. Nothing is overwritten;
// a file already there with the same size and digest counts as copied.
// Deletes itself once its thread has finished.
class RawExport : public QThread
{
    Q_OBJECT
public:
    RawExport();

    void set_output(const QFileInfo& output) { m_output = output; }
    void set_files(const QFileInfoList& files) { m_files = files; }

    // One copy; false when the source is missing, the folder cannot be made
    // or the destination is taken by something else.
    bool copy_file(const QString& source, const QString& destination);
    // Files not copied by the last run.
    int failed_copies() const { return m_failed; }
    // Why the first of them was not, in French; read once error(code) has come.
    QString error_cause() const { return m_cause.get(); }

    // The error code of a run that left files behind.
    static constexpr int kIncompleteCode = -35;

signals:
    void valueChanged(int value);
    void endingsignal();
    void error(int code);

protected:
    void run() override;

private:
    bool copy_counted(const QString& source, const QString& destination);
    QString destination_of(const QString& source_path, qsizetype marker) const;
    void note_cause(const QString& text);

    QFileInfo m_output;
    QFileInfoList m_files;
    int m_failed = 0;
    QString m_export_folder;  // while a run goes: made at its start, never again
    QStringList m_copied;     // this run's copies, looked for again at its end
    QString m_first_cause;
    ExportCause m_cause;
};
