#pragma once

#include "video/FFmpegHandles.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>

class QTemporaryFile;
class QTimer;

// What an audio address may reach: only the session's server (scheme, host
// and port), and over TLS only a certificate the system, the maker or the
// user in that view trusts.
struct AudioInputPolicy {
    QUrl server;                      // the session's server base address
    QByteArray accepted_certificate;  // PEM accepted by the user for that host and port, or empty
};

// Opens one audio address with FFmpeg, decodes and resamples it to 16-bit
// stereo and queues it to SDL's default playback device, in a thread of its
// own, until the sound ends, fails or is stopped. The live form (a camera's
// stream, resampled to 48 kHz) reports its state and the received bit rate;
// the address form (a server sound) keeps the sound's own rate.
class ff_audio_decoder_sdl_player : public QThread
{
    Q_OBJECT
public:
    static constexpr int BANDWIDTH_INTERVAL_MS = 3000;
    static constexpr int LIVE_SAMPLE_RATE = 48000;
    // 10 s in ticks of 100 ns without a packet ends a read.
    static constexpr qint64 READ_TIMEOUT_TICKS = 100000000;
    // How long an owner on the GUI thread waits for the thread at release.
    static constexpr int RELEASE_WAIT_MS = 1000;

    ff_audio_decoder_sdl_player(const QString& protocol, const QString& server_address, const QString& stream_path,
                                const QString& port, const QString& codec_name, QObject* parent = nullptr);
    ff_audio_decoder_sdl_player(const QUrl& url, const AudioInputPolicy& policy, QObject* parent = nullptr);
    ~ff_audio_decoder_sdl_player() override;

    // Before start: the certificate the user accepted for the live server.
    void set_accepted_certificate(const QByteArray& pem) { policy.accepted_certificate = pem; }

    // Any thread, any number of times.
    void stop_stream();
    bool is_stopped() const { return stop.load(); }
    QString get_full_address() const { return full_address; }
    // Steady-clock time (ns) of the first sound handed to the device; 0 before.
    qint64 get_first_queue_ns() const { return first_queue_ns.load(); }

    // "%1 %2": the rate in bit/s, kbit/s or Mbit/s.
    static QString format_rate(qint64 bits_per_second);

    // Stops the decoder and deletes it once its thread has ended: at once
    // when that takes less than RELEASE_WAIT_MS, else the thread is left to
    // delete itself when it ends (on the application's thread).
    static void release(ff_audio_decoder_sdl_player* decoder);

    // Shorter read time-outs for tests; 0 restores the 10 s.
    static void set_read_timeout_ms_for_tests(qint64 ms);

signals:
    void send_message(QString colour, QString text);
    void stop_timer();

public slots:
    void calculate_bandwidth();
    void stop_and_delete_timer();

protected:
    void run() override;

private:
    struct DecoderState {
        SwrContextPtr resampler;
        AVCodecContextPtr codec;
        AVFramePtr frame;
        AVFramePtr out;
    };

    static int read_timeout_check(void* opaque);
    static qint64 now_ticks();
    bool open_and_play();
    bool open_failed(const QString& log_line, const QString& page_text);
    bool address_allowed(const QUrl& url) const;
    bool write_trust_file(QString* path);
    bool decode_pass();
    bool decode_packet(const AVPacket* packet);
    void queue_samples(const uint8_t** data, int samples);
    void drain();
    void close();

    std::unique_ptr<DecoderState> state;
    AVFormatContextPtr demuxer;
    QPointer<QTimer> bandwidth_timer;
    qint64 last_packet_time = 0;
    std::atomic<qint32> byte_counter{0};
    std::atomic<qint64> first_queue_ns{0};
    QString codec_name;
    QString stream_path;
    QString protocol;
    QString server_address;
    QString port;
    QString full_address;
    AudioInputPolicy policy;
    bool live = false;
    bool device_open = false;
    std::atomic<bool> stop{false};
    bool decoding = false;
    quint32 sdl_device = 0;
    qint32 read_timed_out = 0;
    int audio_index = -1;
    int out_rate = 0;
    std::unique_ptr<QTemporaryFile> trust_file;
};
