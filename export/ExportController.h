#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class export_error;
struct ExportCodec;

// The model of the player's export window: the context the player gives
// (day files, camera, stream, position), the period, format and name the
// window edits, and doExport, which picks the recordings covering the
// period and starts an encoded export on the downloads page or a raw copy.
// GUI thread only; it keeps no reference to the jobs it starts.
class ExportController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList cameraModel READ cameraModel NOTIFY cameraModelChanged)
    Q_PROPERTY(int cameraIndex READ cameraIndex WRITE setCameraIndex NOTIFY cameraIndexChanged)
    Q_PROPERTY(QStringList streamModel READ streamModel NOTIFY streamModelChanged)
    Q_PROPERTY(int streamIndex READ streamIndex WRITE setStreamIndex NOTIFY streamIndexChanged)
    Q_PROPERTY(QString date READ date NOTIFY dateChanged)
    Q_PROPERTY(QString beginTime READ beginTime WRITE setBeginTime NOTIFY beginTimeChanged)
    Q_PROPERTY(QString endTime READ endTime WRITE setEndTime NOTIFY endTimeChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY rangeChanged)
    Q_PROPERTY(bool rangeValid READ rangeValid NOTIFY rangeChanged)
    Q_PROPERTY(QStringList formatModel READ formatModel CONSTANT)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY formatIndexChanged)
    Q_PROPERTY(bool audioAvailable READ audioAvailable NOTIFY formatIndexChanged)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY audioEnabledChanged)
    Q_PROPERTY(bool overlayEnabled READ overlayEnabled WRITE setOverlayEnabled NOTIFY overlayEnabledChanged)
    Q_PROPERTY(QStringList overlaySizeModel READ overlaySizeModel CONSTANT)
    Q_PROPERTY(int overlaySizeIndex READ overlaySizeIndex WRITE setOverlaySizeIndex NOTIFY overlaySizeIndexChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY directoryChanged)
    Q_PROPERTY(QString fileBaseName READ fileBaseName WRITE setFileBaseName NOTIFY fileBaseNameChanged)
    Q_PROPERTY(QString extension READ extension NOTIFY formatIndexChanged)

public:
    explicit ExportController(QObject* parent);
    ~ExportController() override;

    void set_export_context(const QList<QFileInfo>& day_files, int camera_id, const QString& stream_id,
                            const QString& day_folder, const QString& position);

    QStringList cameraModel() const { return m_camera_labels; }
    int cameraIndex() const { return m_camera_index; }
    QStringList streamModel() const { return m_stream_labels; }
    int streamIndex() const { return m_stream_index; }
    QString date() const { return m_date; }
    QString beginTime() const { return m_begin_time; }
    QString endTime() const { return m_end_time; }
    QString durationText() const;
    bool rangeValid() const;
    QStringList formatModel() const;
    int formatIndex() const { return m_format_index; }
    bool audioAvailable() const { return extension() == QLatin1String(".mp4"); }
    bool audioEnabled() const { return m_audio_enabled; }
    bool overlayEnabled() const { return m_overlay_enabled; }
    QStringList overlaySizeModel() const;
    int overlaySizeIndex() const { return m_overlay_size_index; }
    QString directory() const;
    QString fileBaseName() const { return m_file_base_name; }
    QString extension() const;

    void setCameraIndex(int value);
    void setStreamIndex(int value);
    void setBeginTime(const QString& value);
    void setEndTime(const QString& value);
    void setFormatIndex(int value);
    void setAudioEnabled(bool value);
    void setOverlayEnabled(bool value);
    void setOverlaySizeIndex(int value);
    void setFileBaseName(const QString& value);

public slots:
    void chooseDirectory();
    bool doExport();

    // The name the file gets unless the user types one.
    QString default_file_base_name() const;
    QString output_file_path() const;
    // The complete base name of the selected file holding time (HHmmss as a
    // number); empty when none does. doExport fills the selection.
    QString file_for_time(int time, bool begin_search) const;
    QList<QFileInfo> selected_files() const { return m_selected_files; }
    QStringList stream_ids() const { return m_stream_ids; }
    QString stream_id() const { return m_stream_id; }
    int camera_id() const { return m_camera_id; }

    // The row of the format table a format label names; H.264 when none.
    static const ExportCodec& codec_row(const QString& label);
    // Ascending by the start time after the last "_" of the base name.
    static bool recording_start_less(const QFileInfo& a, const QFileInfo& b);
    // The text before the first ":" of the seek file's last stamped line.
    static QString last_seek_timestamp(const QString& seek_path);

signals:
    void cameraModelChanged();
    void cameraIndexChanged();
    void streamModelChanged();
    void streamIndexChanged();
    void dateChanged();
    void beginTimeChanged();
    void endTimeChanged();
    void rangeChanged();
    void formatIndexChanged();
    void audioEnabledChanged();
    void overlayEnabledChanged();
    void overlaySizeIndexChanged();
    void directoryChanged();
    void fileBaseNameChanged();
    void requestClose();
    void valueChanged(int value);
    void endingsignal();
    void error(int code);

private slots:
    void getvalueChanged(int value);
    void getendingsignal();

private:
    void list_streams();
    void regenerate_file_base_name();
    int camera_id_for_name(const QString& name) const;
    QString selected_format() const;
    bool start_encoded_export(const QList<QFileInfo>& range, const QString& begin, const QString& end,
                              const QString& output);
    void start_raw_export(const QList<QFileInfo>& range, const QString& output);

    QList<QFileInfo> m_day_files;
    int m_camera_id = -1;
    QString m_stream_id;
    QString m_day_folder;
    QDateTime m_position;
    QHash<int, QString> m_cameras;
    QList<QFileInfo> m_selected_files;
    QStringList m_camera_labels;
    QList<int> m_camera_ids;
    int m_camera_index = 0;
    QStringList m_stream_labels;
    QStringList m_stream_ids;
    int m_stream_index = 0;
    QString m_date;
    QString m_begin_time;
    QString m_end_time;
    int m_format_index = 0;
    bool m_audio_enabled = false;
    bool m_overlay_enabled = true;
    int m_overlay_size_index = 1;
    QString m_file_base_name;
    QString m_last_directory;
    QString m_settings_organisation = QStringLiteral("Brivane");
    QString m_settings_application = QStringLiteral("ViViviva");
    QPointer<export_error> m_error_presenter;
    // A raw copy's failure, shown before its end is announced.
    int m_pending_raw_error = 0;
    QString m_pending_raw_cause;
};
