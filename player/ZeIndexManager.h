#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <functional>

namespace folder_listing {
class Memo;
}

// Builds, reads and repairs the day index root/.zeindex/yyyy-MM-dd/zevideoindex.json
// that lists a day's files by kind, stamped with the day's fingerprint
// (ZeDirectorySnapshot). No state of its own: one instance per worker thread
// for a rebuild, or one on the stack for a read. Every path read from an index
// is kept inside its day folder, and no write goes through a link that leads
// out of the recording tree.
class ZeIndexManager : public QObject
{
    Q_OBJECT
public:
    explicit ZeIndexManager(QObject* parent = nullptr);

    // The day's time folders walked once: videos and audio files with a
    // non-empty seek index, alarm pictures, tags, previews and camera files,
    // appended to the lists. Files that lead out of the day are left out.
    void parse_informations_with_multiple_directory(const QString& dir, QFileInfoList* videos, QFileInfoList* alarms,
                                                    QFileInfoList* tags, QFileInfoList* audios,
                                                    QFileInfoList* previews, QFileInfoList* zenfos);
    // Writes dir/index.zenfo from the cameras the files name (older format
    // tried when the current one names none); nothing without a camera.
    void regenerate_zenfo_index_with_filelist(const QString& dir, const QFileInfoList& zenfos);
    // json_out (may be null) gets the index as built, written or not.
    bool create_zeindexfile(const QString& dir, const QFileInfoList& videos, const QFileInfoList& alarms,
                            const QFileInfoList& tags, const QFileInfoList& audios, const QFileInfoList& previews,
                            QByteArray* json_out = nullptr);
    bool writeDayIndexJson(const QFileInfo& day, const QByteArray& json, QString* written = nullptr);

    // A day folder (or a file in one) named "dddd-dd-dd" with an existing parent.
    static bool split_day_directory(const QFileInfo& entry, QString* parent_name, QString* day_name,
                                    QString* parent_path);
    // root/.zeindex/<day>/zevideoindex.json, or "" when entry is not a day.
    static QString get_zevideo_indexfile_path(const QFileInfo& day);
    // The fingerprint the index was built with; "" without a readable index.
    QString get_zevideo_indexfile_lastmodified_hash(const QFileInfo& day);
    // Appends the index's five lists, following a tree that was moved (the
    // index is then rewritten once). False, with the lists untouched, when
    // there is no usable index: missing, unreadable, not a JSON object, or an
    // entry that leads out of the day folder (the index is out of date).
    bool get_value_from_indexfile(const QString& day, QFileInfoList* videos, QFileInfoList* alarms,
                                  QFileInfoList* tags, QFileInfoList* audios, QFileInfoList* previews);
    // The same from an index held in memory (nothing is rewritten).
    bool get_value_from_index_bytes(const QString& day, const QByteArray& json, QFileInfoList* videos,
                                    QFileInfoList* alarms, QFileInfoList* tags, QFileInfoList* audios,
                                    QFileInfoList* previews);
    // An index's "last_modified"; "" when it has none.
    static QString fingerprint_of_index(const QByteArray& json);
    // The "*.zenfo" entries of dir's subfolders.
    QFileInfoList zenfo_with_multiple_directory(const QString& dir);

    // Called with the path at the start of every background_generation, on
    // its thread (tests hold rebuilds with it). Empty: none.
    static void set_generation_hook_for_tests(std::function<void(const QString&)> hook);

public slots:
    void background_generation(QString root_directory);

signals:
    void success();
    void finished();
    void errorOccurred(QString message);
    // A day's index as built (day folder with its final "/"), and whether
    // it reached the disk; before success or errorOccurred.
    void dayIndexBuilt(QString day_folder, QByteArray index_json, bool written);

private:
    // Parses an index; path, when not empty, is where a moved tree's index
    // is rewritten.
    bool read_index(const QString& day, const QByteArray& bytes, const QString& path, QFileInfoList* videos,
                    QFileInfoList* alarms, QFileInfoList* tags, QFileInfoList* audios, QFileInfoList* previews);

    // While a rebuild runs: its walk's listings, which its fingerprint reuses.
    folder_listing::Memo* m_listings = nullptr;
};
