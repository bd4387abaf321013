#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

class DownloadFileRecord;
class DownloadItem;
class DownloadModel;
class EditTableView;
class NetworkAccessManager;
class Presentation_Interface;
class QCloseEvent;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QShowEvent;
class QWebEngineDownloadRequest;

// What travels with an archive list request, as the reply's "archive_ctx".
struct ArchiveContext {
    bool is_dvd_format = false;
    QHash<QString, QString> download_binary_list;     // package name -> address
    QString archive_name;                              // root folder on the disk (absolute)
    QString server_url;                                // scheme://host:port
    QHash<QString, QString> download_binary_digests;  // package name -> SHA-256
};
Q_DECLARE_METATYPE(ArchiveContext)

// The one entry point of every download: a "Downloads" dialog listing the
// browser's own downloads, and the slots through which the page bridge asks
// for recordings, archives, data files and exports, whose rows go to the
// downloads page of the active main window. GUI thread only.
class DownloadManager : public QDialog
{
    Q_OBJECT
    friend class DownloadModel;

public:
    explicit DownloadManager(QWidget* parent = nullptr);
    ~DownloadManager() override;

    // Forgets the values the download window remembers between runs.
    static void clear_settings();

    // The day ("yyyy-MM-dd") and minute ("HHmm00") folders of a listed file;
    // false when the file is no recording file of the list (no "_").
    static bool place_of(const QString& file_name, QString* day, QString* minute);
    // True when address lies on the server of server_url: same scheme, host
    // and port, and no user information.
    static bool on_server(const QString& server_url, const QString& address);

    // The dialog's widgets and rows, for whoever shows or checks them.
    EditTableView* view() const { return downloadsView; }
    QPushButton* cleanup_button() const { return cleanupButton; }
    QLabel* item_count_label() const { return itemCount; }
    QList<DownloadItem*> items() const { return m_rows; }
    int running_row_count() const;
    int stoppable_row_count() const;

public slots:
    void download(const QNetworkRequest& request, const QString& filename = QString(), bool requestFileName = false);
    void handleUnsupportedContent(QNetworkReply* reply, const QString& filename = QString(),
                                  bool requestFileName = false);
    void download(QWebEngineDownloadRequest* download, const QString& filename = QString(),
                  bool requestFileName = false);
    void download_from_web(QWebEngineDownloadRequest* download, const QString& filepath);
    void download_archive(const QString& server_url, const QString& url, const QString& archive_name,
                          bool is_dvd_format, const QString& dvd_size, bool is_download_binary,
                          const QHash<QString, QString>& download_binary_list = {},
                          const QHash<QString, QString>& download_binary_digests = {});
    void download_zedata(const QString& server_url, const QString& url, const QString& directory,
                         const QString& file_name);
    void download_encode_data(const QString& url_scheme, const QString& url_host, const QString& url_port,
                              const QString& session_id, const QString& start_time, const QString& register_filepath,
                              const QString& video_format, const QString& video_stream_id, const QString& cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time,
                              const QString& export_file_name = QString(), const QString& archive_file_name = QString(),
                              const QString& descriptor_file_name = QString(),
                              const QString& descriptor_file_content64 = QString());
    void cleanup();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void updateRow();
    void json_archive_finished();
    void release_unused_managers();

private:
    void setup_form();
    void add_row(DownloadItem* item);
    void update_item_count();
    // The rows' access manager: a fresh one for each archive and data-file
    // request; a replaced one lives on while a row or reply still uses it.
    NetworkAccessManager* current_manager();
    void replace_manager();
    void track_user(QNetworkAccessManager* manager, QObject* user);
    void show_rows(const QList<Presentation_Interface*>& rows);
    bool place_entry(const DownloadFileRecord& entry, const ArchiveContext& context, bool multi,
                     QList<DownloadFileRecord>* records, QList<Presentation_Interface*>* rows);
    void place_package(const QString& package, const QString& url, const ArchiveContext& context, bool multi,
                       QList<DownloadFileRecord>* records, QList<Presentation_Interface*>* rows);

    EditTableView* downloadsView = nullptr;
    QPushButton* cleanupButton = nullptr;
    QLabel* itemCount = nullptr;
    DownloadModel* m_model = nullptr;
    NetworkAccessManager* m_manager = nullptr;
    QList<QPointer<QNetworkAccessManager>> m_retired;
    QHash<QNetworkAccessManager*, QList<QPointer<QObject>>> m_users;
    QList<DownloadItem*> m_rows;
    int m_resize_nudge = 0;
};
