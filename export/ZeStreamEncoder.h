#pragma once

#include "video/FFmpegHandles.h"

#include <QDateTime>
#include <QFont>
#include <QObject>
#include <QString>
#include <cstdint>
#include <cstdio>

// Encodes decoded video frames with FFmpeg into a container file chosen by
// the file name, or into a minute-file pair (one seek line per packet),
// optionally drawing a time overlay band, and can carry one stream-copied
// audio stream. One encoder serves one output, on one thread.
class ZeStreamEncoder : public QObject
{
    Q_OBJECT
public:
    ZeStreamEncoder();
    ~ZeStreamEncoder() override;
    ZeStreamEncoder(const ZeStreamEncoder&) = delete;
    ZeStreamEncoder& operator=(const ZeStreamEncoder&) = delete;

    // Codec names: "mjpeg", "libx264", "mpeg4", "hevc", "av1", "vp9", "raw".
    // fps may be fractional; 25 is used when it is not positive.
    bool init_encoder(const QString& path, const QString& codec_name, int bit_rate, double fps, int width,
                      int height, bool time_overlay, const QString& size_preset, int source_pixel_format,
                      const AVCodecParameters* audio_parameters, int crf);
    // The same at an exact rate (30000/1001, 25/2), 25 when it is not positive.
    bool init_encoder(const QString& path, const QString& codec_name, int bit_rate, AVRational fps, int width,
                      int height, bool time_overlay, const QString& size_preset, int source_pixel_format,
                      const AVCodecParameters* audio_parameters, int crf);
    // Converts (a frame of another size or format is rescaled to the
    // encoder's), overlays, encodes and writes what the encoder returns: to
    // the minute-file pair when data_file, seek_file and datetime are all
    // given, else to the container. False when the frame was not taken or a
    // packet could not be written (has_write_error() tells which).
    bool encode_frame(const AVFrame* frame, int width, int height, const QString& timestamp, const QString& label,
                      int64_t index, FILE* data_file = nullptr, FILE* seek_file = nullptr,
                      QDateTime* datetime = nullptr);
    // Drains the encoder (to the pair when given, else the container), then
    // writes the trailer and closes the file. False when a write failed.
    bool end_encoding(FILE* data_file = nullptr, FILE* seek_file = nullptr, QDateTime* datetime = nullptr);
    // Minute-file mode, chosen before init_encoder: the packets go only to
    // the caller's pair, and no container or file of its own is made.
    void set_minute_file_mode(bool on) { minute_file_mode = on; }
    // Minute-file mode: the first call asks the encoder for the packets it
    // still holds; each call writes the next one to the pair, so that the
    // caller can cut minutes between them. 1 written, 0 none left, -1 failed.
    int drain_packet(FILE* data_file, FILE* seek_file, QDateTime* datetime);
    // The time of the next packet written to a pair; each later one is this
    // time plus its own decoding time since that packet (its time stamp in
    // the codec's time base), so seek times never drift from the frames'.
    void set_frame_datetime(const QDateTime& when)
    {
        frame_datetime = when;
        base_datetime = when;
        first_dts_set = false;
    }
    // Chosen before init_encoder when there is no sound: the unit of the
    // frames' index (their presentation time), one frame by default. A
    // transcoder gives its source's, and the source's own time stamps.
    void set_time_base(AVRational time_base) { chosen_time_base = time_base; }
    bool write_audio_packet(AVPacket* packet, int64_t milliseconds);

    bool has_write_error() const { return write_error; }
    // The system's error number of the failure to open or write the output
    // file (ENOSPC, ENOENT, EACCES...); 0 when none, or when the failure
    // was not the file's.
    int system_error() const { return m_system_error; }
    // The output file was opened (so created, or emptied when it was there).
    bool opened_output() const { return m_opened_output; }
    // Bytes of the file as the muxer left it, once end_encoding wrote its
    // trailer; -1 before, and in minute-file mode.
    qint64 written_size() const { return m_written_size; }
    AVRational get_time_base() const;
    int get_overlay_font_size() const { return overlay_font_size; }
    // The overlay's text for a frame time stamp and a camera label.
    static QString overlay_text(const QString& timestamp, const QString& label);

signals:
    void error(int code);

private:
    bool add_video_stream(const AVCodecParameters* audio_parameters, int crf);
    void add_audio_stream(const AVCodecParameters* audio_parameters);
    bool setup_scaler(int src_width, int src_height, int src_format);
    bool convert(const AVFrame* frame, const QString& timestamp, const QString& label);
    bool receive_packets(FILE* data_file, FILE* seek_file, QDateTime* datetime);
    int receive_packet(AVPacket* packet, FILE* data_file, FILE* seek_file, QDateTime* datetime);
    void advance_frame_datetime(const AVPacket* packet, QDateTime* datetime);
    bool write_packet(AVPacket* packet);
    // Notes the system's error behind an FFmpeg code (the first one counts).
    void note_file_error(int code);
    void note_output_error();

    const AVCodec* codec = nullptr;
    AVCodecContextPtr codec_context;
    AVFormatOutputPtr format_context;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    int audio_sample_rate = 0;
    int audio_frame_size = 1024;
    int64_t first_frame_time = -1;
    int64_t last_presentation_time = -1;
    QDateTime frame_datetime;
    SwsContextPtr direct_converter;
    SwsContextPtr overlay_converter_in;
    SwsContextPtr overlay_converter_out;
    AVFramePtr target_frame;
    AVFramePtr overlay_frame;
    QString codec_name;
    QByteArray output_path;
    bool time_overlay = true;
    int overlay_font_size = -1;
    int bit_rate = -1;
    QFont overlay_font;
    int overlay_line_height = 0;
    int width = -1;
    int height = -1;
    AVRational frame_rate{25, 1};
    AVRational chosen_time_base{0, 1};
    QDateTime base_datetime;
    int64_t first_dts = 0;
    bool first_dts_set = false;

    // Source the converters were made for.
    int source_width = -1;
    int source_height = -1;
    int source_format = -1;
    bool header_written = false;
    bool write_error = false;
    bool minute_file_mode = false;
    bool draining = false;
    qint64 m_written_size = -1;
    int m_system_error = 0;
    bool m_opened_output = false;
};
