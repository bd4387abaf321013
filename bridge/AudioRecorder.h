#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMediaCaptureSession>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAudioInput;
class QAudioOutput;

// Talk-back: records the default microphone into "record_<time>.mp4" in
// the data folder, plays the last recording and uploads it, telling the
// page each step as an "audio_recording" message.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    explicit AudioRecorder(QObject* parent = nullptr);
    ~AudioRecorder() override;

    bool is_recording() const;
    void start();
    void play();
    void upload(const QString& address, const QString& session_id, const QByteArray& accepted_certificate = {});
    // Releases the recorder and the player, and deletes this recorder's own files.
    void remove_recordings();

    // How long the running recording has recorded, in ms.
    qint64 get_recorded_duration() const { return recorder ? recorder->duration() : 0; }
    // The last recording, without its ".mp4"; empty before the first.
    QString get_recording_path() const { return recording_path; }
    // Tests play and upload a file made elsewhere (path without ".mp4").
    void set_recording_path_for_tests(const QString& path);

signals:
    void send_mesg(QJsonObject);

public slots:
    void stop_recording();
    void send_audio_state_to_javascript(QString message);
    void onStateChanged(QMediaRecorder::RecorderState state);
    void playStateChanged(QMediaPlayer::PlaybackState newState);
    void playErrorOccurred(QMediaPlayer::Error error, QString errorString);
    void displayErrorMessage();

private:
    void release_player();

    QMediaCaptureSession capture_session;
    QPointer<QMediaRecorder> recorder;
    QPointer<QMediaPlayer> player;
    QPointer<QAudioOutput> audio_output;
    QPointer<QAudioInput> audio_input;
    QString recording_path;
    QStringList own_files;  // every file this recorder wrote or was given
    // A recording was started: its errors are the page's to know. Before
    // that, or after a start that failed, the session's errors are only logged.
    bool recording_asked = false;
};
