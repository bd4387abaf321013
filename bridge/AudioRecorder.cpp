/*
 * Records sound from the default input to an MP4 file in the data folder, plays it back, uploads
 * it and deletes it, telling the web page of each step through send_mesg. start sets
 * recording_path, without its suffix, and play and upload work on that latest recording, so they
 * answer with a failure message until there is one. own_files gathers the files of the recordings
 * made, and remove_recordings deletes those. The recorder and the player report back through
 * signals, whose slots turn state changes and errors into messages for the page.
 */
#include "bridge/AudioRecorder.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "bridge/Upload_file.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QUrl>

namespace {
// recording_path has no suffix because the media recorder adds it for the chosen format:
// record_20260317-101500 is looked for as record_20260317-101500.mp4.
QString mp4(const QString& path) { return path + QStringLiteral(".mp4"); }
} // namespace

AudioRecorder::AudioRecorder(QObject* parent) : QObject(parent)
{
    recorder = new QMediaRecorder(this);
    audio_input = new QAudioInput(this);
    capture_session.setRecorder(recorder);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    log_message(QStringLiteral("[INFO] AudioRecorder :: instance :: default selected device ") + device.description());
    audio_input->setDevice(device);
    capture_session.setAudioInput(audio_input);
    connect(recorder, &QMediaRecorder::recorderStateChanged, this, &AudioRecorder::onStateChanged);
    connect(recorder, &QMediaRecorder::errorChanged, this, &AudioRecorder::displayErrorMessage);
}

// These objects are children of this one, but QObject would delete them only after the members,
// capture_session among them, are destroyed. The player goes before the output it plays through;
// deleting a null pointer does nothing.
AudioRecorder::~AudioRecorder()
{
    // Before the capture session they are joined to.
    delete player;
    delete audio_output;
    delete recorder;
    delete audio_input;
}

bool AudioRecorder::is_recording() const
{
    return recorder && recorder->recorderState() == QMediaRecorder::RecordingState;
}

void AudioRecorder::send_audio_state_to_javascript(QString message)
{
    log_message(QStringLiteral("[INFO] AudioRecorder :: send message to JS : ") + message);
    QJsonObject state;
    state.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_recording"));
    state.insert(QStringLiteral("state"), message);
    emit send_mesg(state);
}

void AudioRecorder::start()
{
    log_message(QStringLiteral("[INFO] AudioRecorder :: start"));
    const QAudioDevice device = audio_input ? audio_input->device() : QAudioDevice();
    if (device.isNull() || device.description().isEmpty()) {
        log_message(QStringLiteral("[WARN] AudioRecorder :: start :: Failed to start record : no audio device"));
        // Cleared so that a later recorder error is logged but not sent to the page as the failure
        // of a recording.
        recording_asked = false;
        send_audio_state_to_javascript(QStringLiteral("Failed to start record : no audio device"));
        return;
    }
    // A start during a recording or a pause is ignored, so recording_path keeps naming the file
    // being written.
    if (!recorder || recorder->recorderState() != QMediaRecorder::StoppedState)
        return;
    recording_path = Http_singleton::instance()->get_data_path() + QStringLiteral("/record_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    own_files << mp4(recording_path);
    recorder->setQuality(QMediaRecorder::HighQuality);
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    format.setVideoCodec(QMediaFormat::VideoCodec::Unspecified);
    recorder->setMediaFormat(format);
    recorder->setOutputLocation(QUrl::fromLocalFile(recording_path));
    recorder->setEncodingMode(QMediaRecorder::ConstantQualityEncoding);
    log_message(QStringLiteral("[INFO] AudioRecorder :: start :: start record to file ") + recording_path);
    // Set before record(), so that an error raised within that call already passes the test in
    // displayErrorMessage.
    recording_asked = true;
    recorder->record();
    log_message(QStringLiteral("[INFO] AudioRecorder :: start :: send message to JS ") + device.description());
    send_audio_state_to_javascript(QStringLiteral("Audio recording from ") + device.description()
                                   + QStringLiteral(" ..."));
}

void AudioRecorder::stop_recording()
{
    log_message(QStringLiteral("[INFO] AudioRecorder :: stop_recording ")
                + (recorder ? recorder->outputLocation().toString() : QString()));
    // With nothing being recorded the page gets no message.
    if (!is_recording())
        return;
    recorder->stop();
    send_audio_state_to_javascript(QStringLiteral("Recording stopped."));
}

void AudioRecorder::onStateChanged(QMediaRecorder::RecorderState state)
{
    log_message(QStringLiteral("[INFO] AudioRecorder :: onStateChanged"));
    // The file the media recorder really wrote is this recorder's too.
    if (state == QMediaRecorder::StoppedState && recorder) {
        // The name written may differ from the one start foresaw; without this entry
        // remove_recordings would leave the file behind.
        const QString actual = recorder->actualLocation().toLocalFile();
        if (!actual.isEmpty() && !own_files.contains(actual))
            own_files << actual;
    }
}

void AudioRecorder::displayErrorMessage()
{
    if (!recorder)
        return;
    log_message(QStringLiteral("[INFO] AudioRecorder :: displayErrorMessage ") + recorder->errorString());
    // errorChanged also comes when an error is cleared, so NoError is filtered out, as are errors
    // from before a recording was asked for.
    if (recording_asked && recorder->error() != QMediaRecorder::NoError)
        send_audio_state_to_javascript(QStringLiteral("Failed to record : ") + recorder->errorString());
}

void AudioRecorder::release_player()
{
    // deleteLater lets calls still running in the player or output finish first. The pointers are
    // cleared at once, so the destructor does not delete the same objects again and play can make
    // new ones.
    if (player) {
        player->stop();
        player->deleteLater();
        player = nullptr;
    }
    if (audio_output) {
        audio_output->deleteLater();
        audio_output = nullptr;
    }
}

void AudioRecorder::play()
{
    if (recording_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to play : no audio file"));
        return;
    }
    release_player();
    player = new QMediaPlayer(this);
    audio_output = new QAudioOutput(this);
    player->setAudioOutput(audio_output);
    player->setSource(QUrl::fromLocalFile(mp4(recording_path)));
    audio_output->setVolume(1.0);
    const QString description = audio_output->device().description();
    log_message(QStringLiteral("[INFO] AudioRecorder :: play register file ") + recording_path + QStringLiteral(" on ")
                + description);
    send_audio_state_to_javascript(QStringLiteral("Play audio file \"") + QFileInfo(mp4(recording_path)).fileName()
                                   + QStringLiteral("\" on ") + description + QStringLiteral(" ..."));
    player->play();
    connect(player, &QMediaPlayer::playbackStateChanged, this, &AudioRecorder::playStateChanged);
    connect(player, &QMediaPlayer::errorOccurred, this, &AudioRecorder::playErrorOccurred);
}

void AudioRecorder::playStateChanged(QMediaPlayer::PlaybackState newState)
{
    log_message(QStringLiteral("[INFO] AudioRecorder :: play state changed"));
    if (newState == QMediaPlayer::PlayingState)
        log_message(QStringLiteral("[INFO] AudioRecorder :: playing"));
    else if (newState == QMediaPlayer::StoppedState)
        send_audio_state_to_javascript(QStringLiteral("Audio play finished."));
}

void AudioRecorder::playErrorOccurred(QMediaPlayer::Error, QString errorString)
{
    log_message(QStringLiteral("[ERROR] AudioRecorder :: ") + errorString);
    send_audio_state_to_javascript(QStringLiteral("Failed to play : ") + errorString);
}

void AudioRecorder::upload(const QString& address, const QString& session_id, const QByteArray& accepted_certificate)
{
    if (recording_path.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to upload : no audio file"));
        return;
    }
    log_message(QStringLiteral("[INFO] AudioRecorder :: upload file :: ") + recording_path);
    log_message(QStringLiteral("[INFO] AudioRecorder :: upload url :: ") + log_url(address));
    send_audio_state_to_javascript(QStringLiteral("Uploading \"") + QFileInfo(mp4(recording_path)).fileName()
                                   + QStringLiteral("\"..."));
    // Each upload has its own Upload_file, whose messages go to the page by the same path as the
    // recorder's. The certificate is set before upload starts the transfer.
    auto* uploader = new Upload_file(this);
    uploader->set_accepted_certificate(accepted_certificate);
    connect(uploader, &Upload_file::send_message, this, &AudioRecorder::send_audio_state_to_javascript);
    uploader->upload(mp4(recording_path), address, session_id);
}

// Lets play and upload work without a microphone. The file then counts as this recorder's own, so
// remove_recordings will delete it.
void AudioRecorder::set_recording_path_for_tests(const QString& path)
{
    recording_path = path;
    own_files << mp4(path);
}

void AudioRecorder::remove_recordings()
{
    // Stopped first, so the file is no longer being recorded when it is deleted below. The null
    // recorder makes later calls to start and stop_recording do nothing but log, or report a
    // missing device.
    if (recorder) {
        recorder->stop();
        recorder->deleteLater();
        recorder = nullptr;
    }
    release_player();
    // Only what this recorder made: other views keep their recordings.
    own_files.removeDuplicates();
    // A listed file may not exist, for instance when a recording failed, so isFile is asked first.
    // Clearing the list afterwards leaves a second call nothing to delete.
    for (const QString& file : std::as_const(own_files)) {
        if (QFileInfo(file).isFile() && QFile::remove(file))
            log_message(QStringLiteral("[INFO] AudioRecorder :: remove recording ") + file);
    }
    own_files.clear();
}
