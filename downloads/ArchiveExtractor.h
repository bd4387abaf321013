#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTemporaryDir;

// Unpacks one downloaded archive (".zetar", ".zip") into a folder on a thread
// of its own: regular files only, nothing outside the folder, then removes
// the archive and reports the SHA-256 of each file this extraction wrote.
// Entries are written aside first and take their places only once the whole
// archive has been read without a fault and no entry clashes with the
// folder (a file where a folder must go, or the other way round); a file an
// entry replaces is kept aside until every entry has its place. A failed
// extraction leaves the folder as it was, the archive included, and a
// folder it made is removed; one cut off by a crash while its files took
// their places is undone by the next extraction into that folder. Entry
// names are kept as the archive's bytes; two entries for one path, as the
// destination's disk sees them ("A.txt" and "a.txt" on a FAT drive), fail
// it. A write the disk refuses is told with the system's cause. An
// extraction writes no more than its entries declare, nor more than the free
// space of its disk less a margin.
// Built without parent, moved to a new thread whose started() runs
// startExtraction; extractionFinished comes exactly once, after every
// fileHashed.
class ArchiveExtractor : public QObject
{
    Q_OBJECT
public:
    ArchiveExtractor(const QString& archive_file, const QString& destination, QObject* parent = nullptr);

    // Left free on the disk by an extraction, for the rest of the system.
    static constexpr qint64 kFreeSpaceMargin = qint64(64) << 20;
    // Seam: the free space of every disk (bytes); negative asks the disk.
    static void set_free_space_for_tests(qint64 bytes);
    // Seam: called in the commit after each move (a replaced file set
    // aside, a file put in its place), numbered from 1; empty for none.
    static void set_commit_step_hook_for_tests(std::function<void(int)> hook);

    // Undoes in folder what an extraction cut off while its files took
    // their places (a crash, a power loss) left: the archive's files taken
    // out, the user's put back, the folders it made removed, and says so
    // in the log. Extractions still running are left alone. Run by every
    // extraction before its own; returns the files put back.
    static int recover_interrupted(const QString& folder);

    void set_remove_archive(bool remove) { m_remove_archive = remove; }
    void set_hash_files(bool hash) { m_hash_files = hash; }
    // The last failure or note; read on the extractor's thread (a direct
    // connection to extractionFinished) or once its thread has ended.
    QString error_text() const { return m_error_text; }
    // True when every entry was read and written, whatever became of the
    // archive afterwards.
    bool is_extracted() const { return m_extracted; }

signals:
    void extractionFinished(bool success);
    void fileHashed(QString filePath, QString sha256);

public slots:
    void startExtraction();

private:
    struct Staged {
        QString target;  // absolute path in the destination
        QString staged;  // where it was written meanwhile
    };

    bool extract();
    bool commit(const QList<Staged>& files, QTemporaryDir* staging);
    void fail(const QString& text, const QString& detail = QString());
    void remove_archive_file(bool* result);
    void hash_extracted_files(const QString& folder);

    QString m_error_text;
    bool m_remove_archive = false;
    bool m_hash_files = true;
    QString m_archive_file;
    QString m_destination;
    bool m_extracted = false;
    QStringList m_written;  // absolute paths, in the order first written
};
