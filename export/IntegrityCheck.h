#pragma once

#include <QFileInfoList>
#include <QJsonArray>
#include <QString>
#include <QThread>

#include <atomic>

// Verifies one downloaded recording day against its hash journal
// ("hash.json", encrypted) on a thread of its own: the journal's entries
// against the day's countable files, then each entry's digest, stopping at
// the first failure. Changes nothing on the disk. Only the folder it is given
// is verified: a journal's absolute paths count only inside it, so a copy of
// a day is verified, never the original it came from.
class IntegrityCheck : public QThread
{
    Q_OBJECT
public:
    explicit IntegrityCheck(const QString& directory);

public slots:
    // From any thread: the check ends after the entry under way.
    void user_stop();

signals:
    void hash_file_found(bool found);
    void file_count(int entries);
    void start_check();
    void file_count_check(bool ok);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);
    void end_check(bool ok);

protected:
    void run() override;

private:
    int count_files(const QString& folder) const;
    QFileInfoList list_files(const QString& folder) const;
    QJsonArray read_hash_journal(const QString& path) const;
    void log_differences(const QJsonArray& entries, const QFileInfoList& files) const;
    bool check_entry(const QJsonObject& entry, const QString& name);
    bool inside(const QString& path) const;

    bool valid = true;
    QString directory;
    std::atomic<bool> stop_requested{false};
};
