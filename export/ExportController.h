#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The model of the player's export window. The export of recordings from the
// player is not in this build: the model keeps its values as constructed,
// says so in the log when asked to export, and never reports an export as
// started.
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

    void set_export_context(const QList<QFileInfo>& day_files, int camera_id, const QString& stream_id,
                            const QString& day_folder, const QString& position);

    QStringList cameraModel() const { return {}; }
    int cameraIndex() const { return m_camera_index; }
    QStringList streamModel() const { return {}; }
    int streamIndex() const { return m_stream_index; }
    QString date() const { return {}; }
    QString beginTime() const { return m_begin_time; }
    QString endTime() const { return m_end_time; }
    QString durationText() const;
    bool rangeValid() const { return false; }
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

    // The page's edits are kept as written; nothing is derived from them.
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

private:
    int m_camera_index = 0;
    int m_stream_index = 0;
    QString m_begin_time;
    QString m_end_time;
    int m_format_index = 0;
    bool m_audio_enabled = false;
    bool m_overlay_enabled = true;
    int m_overlay_size_index = 1;
    QString m_file_base_name;
};
