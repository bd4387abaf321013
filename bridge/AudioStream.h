#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class ff_audio_decoder_sdl_player;

// A view's live audio: a thread with an event loop that makes one decoder
// per run, turns the decoder's states into "audio_playing" page messages and
// ends its run when the decoder has finished. Started again for a new address.
class AudioStream : public QThread
{
    Q_OBJECT
public:
    AudioStream(const QString& protocol, const QString& server_address, const QString& stream_path,
                const QString& port, const QString& codec_name, bool autoplay, QObject* parent = nullptr);
    ~AudioStream() override;

    // Taken by the next run.
    void set_stream_parameters(const QString& protocol, const QString& server_address, const QString& stream_path,
                               const QString& port, const QString& codec_name);
    // The server certificate the user accepted in the view for that server (PEM), or empty.
    void set_accepted_certificate(const QByteArray& pem);
    QString get_url() const;

    // A new run: the stop of the previous one is forgotten, then the thread starts.
    void start_stream();
    // Stops the decoder and ends the event loop at once, whatever the decoder does.
    void request_stop();
    bool is_stop_requested() const { return stop_requested.load(); }
    bool has_decoder() const;

signals:
    void send_mesg(QJsonObject);

public slots:
    void set_message(QString colour, QString text);
    void stop_stream();
    void decoder_is_finished();

protected:
    void run() override;

private:
    std::atomic<bool> stop_requested{false};
    mutable QMutex mutex;  // the decoder pointer and the parameters below
    ff_audio_decoder_sdl_player* decoder = nullptr;
    QString codec_name;
    QString stream_path;
    QString protocol;
    QString server_address;
    QString port;
    QByteArray accepted_certificate;
};
