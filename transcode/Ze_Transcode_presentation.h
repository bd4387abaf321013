#pragma once

#include "transcode/Ui_Ze_Transcode_presentation.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class ExternalServer;
class ExternalServerList;
class QProgressBar;
class QThread;
class Ze_Transcode;
class Ze_Transmitter;
class Ze_transcode_presentation_model;
class Ze_transcode_presentation_treeproxy_model;

// The destination as the page's fields give it.
struct TransmissionFields {
    QString server;
    QString port;
    QString code;
};

// The transfer page ("TRANSMISSION VIDEO"): a file explorer and an input
// list of files and recording days; "Transmission des données" checks the
// destination, then transcodes each video into minute files (one at a time)
// and uploads every minute, picture and recording file (one at a time, beside
// the transcode), each with its progress row. At construction the page takes
// up what the transmission journal left.
class Ze_Transcode_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit Ze_Transcode_presentation(QWidget* parent = nullptr);
    ~Ze_Transcode_presentation() override;

    void set_geometry(const QRect& geometry);
    // Stops every transcode and upload; nothing waits here.
    void close_all();

    TransmissionFields read_transmission_fields(bool strip_scheme);

    void transcode_file(const QString& path, const QString& server, const QString& port, const QString& transmit_code,
                        const QString& datetime, const QString& quality = QString());
    void transcode_dir(const QString& path, const QString& server, const QString& port, const QString& transmit_code,
                       const QString& camera, const QString& first_timestamp, const QString& last_timestamp);
    bool check_file_already_in_list(const QString& path) const;
    QList<QFileInfo> get_fileinfo_list_from_dir(const QString& path) const;
    int check_zevideo_in_dir(const QString& path) const;
    QList<QFileInfo> get_fileinfo_list_from_ze_dir(const QString& path) const;
    QList<QFileInfo> get_fileinfo_list_from_subdirs(const QString& path) const;
    void check_app_log();

    // What the page holds, for its owner and the tests.
    Ui_Ze_Transcode_presentation& form() { return ui; }
    QStringList get_transcode_list() const { return transcode_list; }
    QStringList get_transcode_error_list() const { return transcode_error_list; }
    QStringList get_transmit_list() const { return transmit_list; }
    QStringList get_transmit_error_list() const { return transmit_error_list; }
    QHash<QString, Ze_Transcode*> get_transcode_threads() const { return transcode_threads; }
    QHash<QString, Ze_Transmitter*> get_transmit_threads() const { return transmit_threads; }
    QHash<QString, QProgressBar*> get_transcode_progress_bars() const { return transcode_progress_bars; }
    QHash<QString, QProgressBar*> get_transmit_progress_bars() const { return transmit_progress_bars; }
    QList<QFileInfo> get_file_infos() const { return file_infos; }
    QList<QWidget*> get_file_widgets() const { return file_widgets; }
    bool is_transmit_paused() const { return transmit_paused; }
    Ze_transcode_presentation_model* get_file_model() const { return file_model; }
    Ze_transcode_presentation_treeproxy_model* get_tree_proxy_model() const { return tree_proxy_model.get(); }
    // Worker threads made and not yet deleted (a seam for the lifetime tests).
    int live_thread_count() const;

    // Transmission folder, "<data folder>/ZETRANSMISSION_FILES/".
    static QString transmission_folder();
    // Whether path is a file inside the transmission folder (canonical paths).
    static bool is_in_transmission_folder(const QString& path);
    // The converted picture's file name for a source and its scaled size.
    static QString converted_picture_name(const QString& source, int width, int height);

public slots:
    void convert_jpeg(const QString& video_origin_filename, const QString& filename_fullpath,
                      const QString& file_datetime, const QString& convert);
    void transmit_data(const QString& video_origin_filename, const QString& filename_fullpath,
                       const QString& file_datetime);
    void transmit_data(const QString& video_origin_filename, const QString& filename_fullpath, const QString& server,
                       const QString& port, const QString& transmit_code, const QString& file_datetime);
    void transmit_jpeg_data(const QString& jpeg_origin_filename, const QString& filename_fullpath,
                            const QString& server, const QString& port, const QString& transmit_code,
                            const QString& file_datetime);
    void transcode_data();
    void transcode_test_connection();
    void display_error_message(const QString& message, const QString& filename);
    void tree_entered(const QModelIndex& index);
    void tree_clicked(const QModelIndex& index);
    void tree_doubleclicked(const QModelIndex& index);
    void transcode_finished(const QString& filename, QWidget* widget);
    void transcode_error(const QString& filename, QWidget* widget);
    void transcode_minute_finished(const QString& originvideo_filename, const QString& zevideo_filename,
                                   QWidget* widget);
    void transmit_finished(const QString& video_origin_filename, const QString& zevideo_file, QWidget* widget);
    void transmit_error(const QString& video_origin_filename, const QString& zevideo_file, QWidget* widget);
    void pause_transmit();
    void stop_transmit();
    void retry_transmit();
    void stop_transcode();
    void retry_transcode();
    void get_drop_event(const QString& event_text);
    void insert_into_transmit_list(const QString& path);
    void clear_zefile_presentation();
    void delete_zefile_presentation(const QString& path);

private:
    // True when the user's transmission key can be had; logged otherwise.
    bool key_usable(const QString& operation);
    void init_treeview();
    void set_button_ready();
    void set_button_checking();
    void add_file_row(QWidget* row);
    void add_file_form_row(const QFileInfo& info);
    // A progress row (container and bar) above the spacer of layout.
    QProgressBar* add_progress_row(QVBoxLayout* layout, QSpacerItem* spacer, const QString& text);
    void clear_progress_layout(QVBoxLayout* layout, QSpacerItem* spacer);
    void add_retry_button(QWidget* row, const QString& key, void (Ze_Transcode_presentation::*slot)());
    void start_transcode_head();
    void start_transmit_head();
    // On resume: the head's transmitter, started now or once its thread ends.
    void resume_transmit_head();
    void update_transcode_title();
    void update_transmit_title();
    // Deletes a minute pair of the transmission folder (data file and seek twin).
    static void delete_minute_pair(const QString& data_path);
    // Thread lifetimes: a dropped thread is deleted once it has ended.
    void watch(QThread* thread);
    void drop_thread(QThread* thread);
    bool is_dropped(QObject* sender) const { return sender && dropped.contains(sender); }
    void scan_folder(const QString& path, QList<QFileInfo>* videos, QList<QFileInfo>* pictures,
                     QList<QFileInfo>* recording_files, QList<QFileInfo>* recording_days) const;

    Ui_Ze_Transcode_presentation ui;
    Ze_transcode_presentation_model* file_model = nullptr;
    std::unique_ptr<Ze_transcode_presentation_treeproxy_model> tree_proxy_model;
    QStringList transcode_list;
    QStringList transcode_error_list;
    QHash<QString, Ze_Transcode*> transcode_threads;
    QStringList transmit_list;
    QStringList transmit_error_list;
    QHash<QString, Ze_Transmitter*> transmit_threads;
    QHash<QString, QProgressBar*> transcode_progress_bars;
    QHash<QString, QProgressBar*> transmit_progress_bars;
    bool transmit_paused = false;
    // The holder of the external servers, kept for their lifetime.
    std::unique_ptr<ExternalServerList> server_list;
    QList<ExternalServer*> external_servers;
    QList<QFileInfo> file_infos;
    QList<QWidget*> file_widgets;
    QStringList video_filters;
    QStringList zevideo_filters;
    QStringList picture_filters;

    // Every worker made and not yet deleted, and those the page let go.
    QList<QPointer<QThread>> threads;
    QSet<QObject*> dropped;
};
