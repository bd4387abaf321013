#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>

#include <functional>
#include <memory>
#include <utility>

#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"
#include "video/Canvas.h"

class ExportController;
class VideoClock;
class ZeIndexController;
class ZeStreamReadAndControl;

// What a listing may use when the day's index on disk cannot serve it.
struct DayIndexFallback {
    QByteArray index_json;        // the day's index as last built, written or not
    QString rebuilt_fingerprint;  // the fingerprint an automatic rebuild ran at; "" none
    bool whatever_state = false;  // the day is rebuilt no more: its last index serves as it is
};

// What the background listing of a day hands back to the controller.
struct CamerasForDateResult {
    QHash<int, QString> m_hash_camera_id_name;
    QFileInfoList video_files;
    QFileInfoList alarm_files;
    QFileInfoList tag_files;
    QFileInfoList audio_files;
    QFileInfoList preview_files;
    QStringList cameras;
    QList<int> camera_ids;  // the ids of cameras, in the same order
    QString error;  // French message, empty on success
    // The day index does not describe the folder: the lists are empty and the
    // completion starts the rebuild (on the GUI thread).
    bool index_stale = false;
    QString fingerprint;  // of the day folder, at the listing
};

// The back end of the recorded-video player's Qt Quick pages: keeps the
// selection (root folder, day, camera, stream, file, read time, rate, play
// state), drives the playback engine, lists days and cameras, feeds the
// timeline and starts the side actions (integrity check, index rebuilds,
// export, snapshots, alarm pictures). GUI thread only; the camera listing of
// a day runs on the global thread pool.
class ViVivivaInferfaceController : public QObject
{
    Q_OBJECT
public:
    // The host (which deletes the controller) is not its parent.
    explicit ViVivivaInferfaceController(QObject* host = nullptr);
    ~ViVivivaInferfaceController() override;

    Q_INVOKABLE QStringList get_available_days(QString root_directory);
    Q_INVOKABLE QString selected_date();
    Q_INVOKABLE QString selected_camera();
    Q_INVOKABLE void get_cameras_for_date_async(QString date);
    Q_INVOKABLE void set_selected_camera(QString camera);
    Q_INVOKABLE void set_selected_date(QString date);
    Q_INVOKABLE QList<qint64> day_timestamp_list();
    Q_INVOKABLE QVariantList day_alarm_list_string();
    Q_INVOKABLE QVariantList day_tags_list_string();
    Q_INVOKABLE QStringList day_audio_list_string();
    Q_INVOKABLE QVariantList day_preview_list_string();
    // A 14-digit "yyyyMMddHHmmss", milliseconds since midnight of the
    // selected day, or empty (the first file of the day).
    Q_INVOKABLE void set_zestream_reader_read_timestamp(QString timestamp);
    Q_INVOKABLE int get_current_read_time_is_ms();
    Q_INVOKABLE void pause_button();
    Q_INVOKABLE void start_button();
    Q_INVOKABLE void snapshot_full_button();
    Q_INVOKABLE void snapshot_button();
    Q_INVOKABLE void previous_frame_button();
    Q_INVOKABLE void next_frame_button();
    Q_INVOKABLE void set_playback_rate(int playback);
    Q_INVOKABLE void check_integrity();
    Q_INVOKABLE void video_export();
    Q_INVOKABLE QString get_alarm_thumbnail_path(QString datetime);
    Q_INVOKABLE QStringList get_videostreams_list();
    Q_INVOKABLE void set_selected_videostream(int idstream);
    Q_INVOKABLE void open_alarm_popup(QString image_path);
    Q_INVOKABLE void regenerate_index();
    Q_INVOKABLE void regenerate_index_for_current_date();
    Q_INVOKABLE bool is_brivane_directory(QString directory);
    // The area free for windows of the screen the player is on, where the
    // export window opens.
    Q_INVOKABLE QRect available_area() const;

    // For the host.
    void set_display(Canvas* display);
    // The time automatic day rebuilds are counted in (tests give their own).
    void set_clock(VideoClock* clock);
    ZeStreamReadAndControl* get_stream_reader() const { return m_reader.get(); }
    ExportController* export_controller() const { return m_export_controller; }

    // The listing of a day: touches nothing of a controller, runs anywhere.
    static CamerasForDateResult get_cameras_for_date(const QString& date, const QString& root_directory,
                                                     const DayIndexFallback& fallback = {});
    // The day's five lists from its index, else from the fallback's index
    // when it describes the folder as it is, or was built at this very state
    // by an automatic rebuild; false (lists empty) otherwise. fingerprint
    // (may be null) gets the folder's.
    static bool init_day_video_list(const QString& day_folder, QFileInfoList* videos, QFileInfoList* alarms,
                                    QFileInfoList* tags, QFileInfoList* audios, QFileInfoList* previews,
                                    const DayIndexFallback& fallback = {}, QString* fingerprint = nullptr);
    // How day folders are told apart by the index bookkeeping.
    static QString day_key(const QString& day_folder);
    QList<QFileInfo> day_video_list_for_camera() const;
    // T is "yyyyMMddHHmmss". True when a file holds T and the engine took it.
    bool timeline_get_datetime(const QString& time, int camera_id);
    bool change_camera(const QFileInfo& file);

    // State read by the host and tests.
    int state() const { return m_state; }
    QString current_file() const { return m_current_file; }
    QString read_time() const { return m_read_time; }
    QString root_directory() const { return m_root_directory; }
    int camera_id() const { return m_camera_id; }
    int videostream_id() const { return m_videostream_id; }
    int playback_rate() const { return m_playback_rate; }
    QHash<int, QString> camera_table() const { return m_hash_camera_id_name; }
    QFileInfoList video_files() const { return m_video_files; }
    QFileInfoList alarm_files() const { return m_alarm_files; }
    QFileInfoList tag_files() const { return m_tag_files; }
    QFileInfoList audio_files() const { return m_audio_files; }
    QFileInfoList preview_files() const { return m_preview_files; }
    ZeIndexController* index_controller() const { return m_index_controller; }
    IntegrityDialog* integrity_dialog() const { return m_integrity_dialog; }

    // Test seams: run at the start of every listing of a day, on its pool
    // thread, with the date; and with every integrity check made, before it
    // starts. Empty: none.
    static void set_listing_hook_for_tests(std::function<void(const QString&)> hook);
    static void set_integrity_hook_for_tests(std::function<void(IntegrityCheck*)> hook);

signals:
    void dataChanged();
    void timeChanged();
    void startRead();
    void startIndexGeneration();
    void indexGenerated();
    void indexFailed();
    void updateStreams();
    void camerasForDateReady(QStringList cameras);
    void camerasForDateError(QString message);
    void openExportRequested();

public slots:
    void setTime(QTime time);
    void recv_available_videostream(QStringList streams);
    void integrity_check_done();
    void video_export_end();

private:
    // The seek behind the page's call; a time of day "HHmmss" is read only
    // from the controller's own read time.
    void seek(const QString& timestamp, bool time_of_day);
    // The file name an empty seek starts from; "" when there is none.
    QString first_video_name() const;
    void complete_cameras_for_date(const CamerasForDateResult& result, int request_id, const QString& day);
    void make_index_controller(bool for_current_date);
    void start_day_rebuild();
    void keep_day_index(const QString& day_folder, const QByteArray& json);
    void warn_index_failure(const QString& message);
    void close_integrity_check();
    void show_viewer(const QImage& picture);
    QString day_folder() const;

    std::unique_ptr<ZeStreamReadAndControl> m_reader;
    QPointer<Canvas> m_display;
    int m_state = 0;
    ZeIndexController* m_index_controller = nullptr;
    QPointer<IntegrityDialog> m_integrity_dialog;
    QPointer<IntegrityCheck> m_integrity_check;
    ExportController* m_export_controller = nullptr;
    QFileInfoList m_video_files;
    QFileInfoList m_alarm_files;
    QFileInfoList m_tag_files;
    QFileInfoList m_audio_files;
    QFileInfoList m_preview_files;
    QStringList m_videostreams;
    QHash<int, QString> m_hash_camera_id_name;
    QList<int> m_camera_order;  // the table's ids in the order listed
    int m_request_id = 0;
    int m_file_duration = 60;
    QString m_selected_date;
    QString m_selected_camera;
    int m_camera_id = -1;
    int m_videostream_id = 1;
    QString m_root_directory;
    QString m_current_file;
    QString m_read_time;
    int m_read_second = -1;   // of m_read_time, -1 when invalid
    bool m_time_told = false;  // the pages were told m_read_time since the last dataChanged
    int m_playback_rate = 1;

    // Day-index bookkeeping, by day_key: the indexes last built (the most
    // recent kKeptDayIndexes days), the fingerprint each automatic rebuild
    // ran at (no second one at the same state until the user asks), the
    // monotonic times the day's automatic rebuilds started (a day written to
    // while it is indexed is rebuilt at most kMaxAutomaticRebuilds times
    // within kAutomaticRebuildWindowMs, whatever the listings find; only the
    // user choosing the folder or asking for a rebuild lifts it), and the
    // failure messages already shown.
    static constexpr int kKeptDayIndexes = 4;
    static constexpr int kMaxAutomaticRebuilds = 3;
    static constexpr qint64 kAutomaticRebuildWindowMs = 10 * 60 * 1000;
    // The day's automatic rebuilds started within the window, older ones forgotten.
    int recent_automatic_rebuilds(const QString& day);
    QList<std::pair<QString, QByteArray>> m_kept_indexes;
    QHash<QString, QString> m_auto_rebuilt;
    QHash<QString, QList<qint64>> m_automatic_rebuilds;
    VideoClock* m_clock = nullptr;
    QSet<QString> m_index_messages_shown;
};
