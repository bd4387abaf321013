#include "export/ZeStreamEncoder.h"

#include "app/ExportCodec.h"
#include "app/Log.h"
#include "export/ExportFrameRate.h"
#include "export/MinuteFilePair.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {
void log_line(const char* level, const QString& text)
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ZeStream Encoder :: ") + text);
}

AVCodecID codec_id_of(const QString& name)
{
    if (name == QLatin1String("mjpeg"))
        return AV_CODEC_ID_MJPEG;
    if (name == QLatin1String("libx264"))
        return AV_CODEC_ID_H264;
    if (name == QLatin1String("mpeg4"))
        return AV_CODEC_ID_MPEG4;
    if (name == QLatin1String("hevc"))
        return AV_CODEC_ID_HEVC;
    if (name == QLatin1String("av1"))
        return AV_CODEC_ID_AV1;
    if (name == QLatin1String("vp9"))
        return AV_CODEC_ID_VP9;
    if (name == QLatin1String("raw"))
        return AV_CODEC_ID_RAWVIDEO;
    return AV_CODEC_ID_NONE;
}

// Container by format name when the file name tells none.
const char* fallback_format(const QString& name)
{
    if (name == QLatin1String("mjpeg"))
        return "mjpeg";
    if (name == QLatin1String("libx264"))
        return "h264";
    if (name == QLatin1String("mpeg4"))
        return "m4v";
    if (name == QLatin1String("hevc"))
        return "hevc";
    if (name == QLatin1String("av1"))
        return "av1";
    if (name == QLatin1String("vp9"))
        return "vp9";
    return nullptr;
}

int font_size_of(const QString& preset)
{
    if (preset == QLatin1String("small"))
        return 12;
    if (preset == QLatin1String("normal"))
        return 16;
    if (preset == QLatin1String("large"))
        return 20;
    if (preset == QLatin1String("extralarge"))
        return 26;
    return -1;
}

// FFmpeg gives the system's errors as their negated numbers; its own codes
// are tags far below.
constexpr int kLargestErrno = 4095;

QString ffmpeg_error(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}
} // namespace

ZeStreamEncoder::ZeStreamEncoder() : QObject(nullptr) {}

void ZeStreamEncoder::note_file_error(int code)
{
    if (m_system_error == 0 && code < 0 && -code <= kLargestErrno)
        m_system_error = -code;
}

void ZeStreamEncoder::note_output_error()
{
    // A muxer refusing a packet is no fault of the file; its writer's own error is.
    if (format_context && format_context->pb && format_context->pb->error < 0)
        note_file_error(format_context->pb->error);
}

ZeStreamEncoder::~ZeStreamEncoder()
{
    log_message_utf8("[INFO] ZeStream Encoder :: destruct");
}

AVRational ZeStreamEncoder::get_time_base() const
{
    return codec_context ? codec_context->time_base : AVRational{0, 1};
}

bool ZeStreamEncoder::init_encoder(const QString& path, const QString& name, int bit_rate_, double fps, int width_,
                                   int height_, bool overlay, const QString& size_preset, int source_pixel_format,
                                   const AVCodecParameters* audio_parameters, int crf)
{
    return init_encoder(path, name, bit_rate_, export_frame_rate(fps), width_, height_, overlay, size_preset,
                        source_pixel_format, audio_parameters, crf);
}

bool ZeStreamEncoder::init_encoder(const QString& path, const QString& name, int bit_rate_, AVRational fps,
                                   int width_, int height_, bool overlay, const QString& size_preset,
                                   int source_pixel_format, const AVCodecParameters* audio_parameters, int crf)
{
    log_line("INFO", QStringLiteral("init encoder :: video codec ") + name);
    output_path = path.toUtf8();
    codec_name = name;
    time_overlay = overlay;

    const AVCodecID id = codec_id_of(name);
    if (id == AV_CODEC_ID_NONE) {
        log_line("ERROR", QStringLiteral("init encoder :: Failed to set video codec ") + name);
        return false;
    }
    overlay_font_size = font_size_of(size_preset);
    bit_rate = bit_rate_;
    width = width_;
    height = height_;
    frame_rate = fps.num > 0 && fps.den > 0 ? fps : AVRational{25, 1};
    log_line("INFO", QStringLiteral("init encoder :: fps ") + QString::number(av_q2d(frame_rate)));
    log_line("INFO", QStringLiteral("init encoder :: codec size ") + QString::number(width) + QLatin1Char('x')
                         + QString::number(height));

    if (!minute_file_mode) {
        // The container follows the file name alone; the codec's own raw
        // format when the name tells none. Minute files need none: the
        // caller's pair takes every packet, and no stray file is made.
        const QByteArray file_name = QFileInfo(path).fileName().toUtf8();
        AVFormatContext* ctx = nullptr;
        avformat_alloc_output_context2(&ctx, nullptr, nullptr, file_name.constData());
        if (!ctx) {
            if (const char* format = fallback_format(name))
                avformat_alloc_output_context2(&ctx, nullptr, format, nullptr);
        }
        if (!ctx) {
            log_line("ERROR", QStringLiteral("init encoder :: Output format allocation error"));
            emit error(-8);
            return false;
        }
        format_context.reset(ctx);
    }

    log_line("INFO", QStringLiteral("init encoder :: Add video stream"));
    codec = find_export_encoder(name, int(id));
    if (!codec) {
        log_line("ERROR", QStringLiteral("init encoder :: Could not find encoder"));
        emit error(-6);
        return false;
    }
    if (!add_video_stream(minute_file_mode ? nullptr : audio_parameters, crf))
        return false;
    if (minute_file_mode) {
        header_written = true;
        log_line("INFO", QStringLiteral("init encoder :: Initialisation DONE"));
        return setup_scaler(width, height, source_pixel_format);
    }
    if (audio_parameters)
        add_audio_stream(audio_parameters);

    log_line("INFO", QStringLiteral("init encoder :: dump format "));
    av_dump_format(format_context.get(), 0, output_path.constData(), 1);
    log_line("INFO", QStringLiteral("init encoder :: IO Open"));
    if (!(format_context->oformat->flags & AVFMT_NOFILE)) {
        const int rc = avio_open(&format_context->pb, output_path.constData(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            log_line("ERROR", QStringLiteral("Could not open ") + path + QStringLiteral(" :: ") + ffmpeg_error(rc));
            note_file_error(rc);
            emit error(-9);
            return false;
        }
        m_opened_output = true;
    }
    int rc = avformat_write_header(format_context.get(), nullptr);
    // A header held in the buffer reaches the disk here, or says why not.
    if (rc >= 0 && format_context->pb) {
        avio_flush(format_context->pb);
        if (format_context->pb->error < 0)
            rc = format_context->pb->error;
    }
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("init encoder :: Could not write header :: ") + ffmpeg_error(rc));
        note_output_error();
        emit error(-9);
        return false;
    }
    header_written = true;
    log_line("INFO", QStringLiteral("init encoder :: Initialisation DONE"));
    return setup_scaler(width, height, source_pixel_format);
}

bool ZeStreamEncoder::add_video_stream(const AVCodecParameters* audio_parameters, int crf)
{
    AVStream* stream = nullptr;
    if (format_context) {
        stream = avformat_new_stream(format_context.get(), nullptr);
        if (!stream) {
            log_line("ERROR", QStringLiteral("add video stream :: Could not allocate stream"));
            return false;
        }
        stream->id = int(format_context->nb_streams) - 1;
        video_stream = stream;
    }
    codec_context.reset(avcodec_alloc_context3(codec));
    if (!codec_context) {
        log_line("ERROR", QStringLiteral("add video stream :: Could not alloc an encoding context"));
        return false;
    }
    AVCodecContext* c = codec_context.get();
    if (audio_parameters) {
        // Milliseconds, so that pictures can follow the sound's clock.
        c->time_base = AVRational{1, 1000};
        c->framerate = frame_rate;
        c->max_b_frames = 0;
    } else {
        const bool chosen = chosen_time_base.num > 0 && chosen_time_base.den > 0;
        c->time_base = chosen ? chosen_time_base : av_inv_q(frame_rate);  // one unit per frame by default
        c->framerate = frame_rate;
    }
    c->gop_size = std::max(1, int(std::lround(av_q2d(frame_rate))));
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->width = width;
    c->height = height;
    c->codec_id = codec->id;
    c->thread_count = 0;  // as many as the machine offers
    if (codec_name == QLatin1String("libx264") || codec_name == QLatin1String("hevc")
        || codec_name == QLatin1String("av1")) {
        log_line("INFO", QStringLiteral("init encoder :: init codec context for ") + codec_name);
        c->pix_fmt = AV_PIX_FMT_YUV420P;
    } else {
        c->pix_fmt = codec_name == QLatin1String("mjpeg") ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        c->qmin = 2;
        c->qmax = 31;
        c->max_qdiff = 1;
        c->rc_min_rate = 0;
        c->rc_max_rate = 0;
    }
    if (c->codec_id == AV_CODEC_ID_H264 || c->codec_id == AV_CODEC_ID_HEVC || c->codec_id == AV_CODEC_ID_VP9)
        av_opt_set(c->priv_data, "crf", QByteArray::number(crf).constData(), 0);

    log_line("INFO", QStringLiteral("init encoder :: Find for encoder ") + codec_name);
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("init encoder :: Could not open encoder ") + ffmpeg_error(rc));
        emit error(-6);
        return false;
    }
    if (!stream)
        return true;
    if (avcodec_parameters_from_context(stream->codecpar, c) < 0) {
        log_line("ERROR", QStringLiteral("init encoder :: fail to copy parameters "));
        return false;
    }
    stream->time_base = c->time_base;
    stream->avg_frame_rate = frame_rate;
    return true;
}

void ZeStreamEncoder::add_audio_stream(const AVCodecParameters* parameters)
{
    // Copied first: a stream once added cannot be taken out of the container.
    AVCodecParametersPtr copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), parameters) < 0) {
        log_line("WARN", QStringLiteral("init encoder :: failed to copy audio codec params -> video only"));
        return;
    }
    AVStream* stream = avformat_new_stream(format_context.get(), nullptr);
    if (!stream) {
        log_line("WARN", QStringLiteral("init encoder :: could not allocate audio stream -> video only"));
        return;
    }
    if (avcodec_parameters_copy(stream->codecpar, copy.get()) < 0) {
        log_line("WARN", QStringLiteral("init encoder :: failed to copy audio codec params -> video only"));
        return;
    }
    stream->codecpar->codec_tag = 0;
    stream->id = int(format_context->nb_streams) - 1;
    audio_sample_rate = parameters->sample_rate > 0 ? parameters->sample_rate : 8000;
    audio_frame_size = parameters->frame_size > 0 ? parameters->frame_size : 1024;
    stream->time_base = AVRational{1, audio_sample_rate};
    audio_stream = stream;
    log_line("INFO", QStringLiteral("init encoder :: audio stream added (stream-copy, ")
                         + QString::number(audio_sample_rate) + QStringLiteral(" Hz)"));
}

bool ZeStreamEncoder::setup_scaler(int src_width, int src_height, int src_format)
{
    AVCodecContext* c = codec_context.get();
    if (!c || src_width <= 0 || src_height <= 0 || src_format < 0)
        return false;
    direct_converter.reset();
    overlay_converter_in.reset();
    overlay_converter_out.reset();
    overlay_frame.reset();
    source_width = -1;

    if (!target_frame) {
        target_frame.reset(av_frame_alloc());
        if (!target_frame)
            return false;
        target_frame->format = c->pix_fmt;
        target_frame->width = c->width;
        target_frame->height = c->height;
        if (av_frame_get_buffer(target_frame.get(), 0) < 0) {
            target_frame.reset();
            return false;
        }
    }
    const auto src_fmt = AVPixelFormat(src_format);
    direct_converter.reset(sws_getContext(src_width, src_height, src_fmt, c->width, c->height, c->pix_fmt,
                                          SWS_SPLINE, nullptr, nullptr, nullptr));
    if (!direct_converter) {
        log_line("ERROR", QStringLiteral("setup scaler :: no converter from ") + QString::number(src_width)
                              + QLatin1Char('x') + QString::number(src_height));
        return false;
    }
    if (time_overlay) {
        overlay_frame.reset(av_frame_alloc());
        if (!overlay_frame)
            return false;
        overlay_frame->format = AV_PIX_FMT_BGRA;
        overlay_frame->width = src_width;
        overlay_frame->height = src_height;
        if (av_frame_get_buffer(overlay_frame.get(), 0) < 0) {
            overlay_frame.reset();
            return false;
        }
        overlay_font = QFont();
        if (overlay_font_size > 0)
            overlay_font.setPointSize(overlay_font_size);
        overlay_line_height = QFontMetrics(overlay_font).height();
        overlay_converter_in.reset(sws_getContext(src_width, src_height, src_fmt, src_width, src_height,
                                                  AV_PIX_FMT_BGRA, SWS_SPLINE, nullptr, nullptr, nullptr));
        overlay_converter_out.reset(sws_getContext(src_width, src_height, AV_PIX_FMT_BGRA, c->width, c->height,
                                                   c->pix_fmt, SWS_SPLINE, nullptr, nullptr, nullptr));
        if (!overlay_converter_in || !overlay_converter_out)
            return false;
    }
    source_width = src_width;
    source_height = src_height;
    source_format = src_format;
    return true;
}

QString ZeStreamEncoder::overlay_text(const QString& timestamp, const QString& label)
{
    const QDateTime when = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmsszzz"));
    const QString time_text = when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")) : timestamp;
    return label.isEmpty() ? time_text : label + QStringLiteral(" | ") + time_text;
}

bool ZeStreamEncoder::convert(const AVFrame* frame, const QString& timestamp, const QString& label)
{
    if (av_frame_make_writable(target_frame.get()) < 0)
        return false;
    if (!time_overlay) {
        sws_scale(direct_converter.get(), frame->data, frame->linesize, 0, frame->height, target_frame->data,
                  target_frame->linesize);
        return true;
    }
    if (av_frame_make_writable(overlay_frame.get()) < 0)
        return false;
    sws_scale(overlay_converter_in.get(), frame->data, frame->linesize, 0, frame->height, overlay_frame->data,
              overlay_frame->linesize);
    QImage image(overlay_frame->data[0], frame->width, frame->height, overlay_frame->linesize[0],
                 QImage::Format_RGB32);
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.setFont(overlay_font);
        painter.fillRect(QRect(0, 0, frame->width, int(overlay_line_height * 1.5)), Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(QRect(2, overlay_line_height / 4, frame->width, overlay_line_height), 0,
                         overlay_text(timestamp, label));
    }
    sws_scale(overlay_converter_out.get(), overlay_frame->data, overlay_frame->linesize, 0, frame->height,
              target_frame->data, target_frame->linesize);
    return true;
}

bool ZeStreamEncoder::encode_frame(const AVFrame* frame, int width_, int height_, const QString& timestamp,
                                   const QString& label, int64_t index, FILE* data_file, FILE* seek_file,
                                   QDateTime* datetime)
{
    AVCodecContext* c = codec_context.get();
    if (!c || !header_written || !frame || !frame->data[0])
        return false;
    const int w = frame->width > 0 ? frame->width : width_;
    const int h = frame->height > 0 ? frame->height : height_;
    const int fmt = frame->format >= 0 ? frame->format : source_format;
    if (w != source_width || h != source_height || fmt != source_format) {
        // Another size or format than the converters were made for.
        log_line("INFO", QStringLiteral("encode frame :: source changes to ") + QString::number(w)
                             + QLatin1Char('x') + QString::number(h) + QStringLiteral(" format ")
                             + QString::number(fmt));
        if (!setup_scaler(w, h, fmt))
            return false;
    }
    if (!convert(frame, timestamp, label))
        return false;

    int64_t pts = index;
    if (audio_stream) {
        const QDateTime when = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmsszzz"));
        const int64_t ms = when.isValid() ? when.toMSecsSinceEpoch() : -1;
        if (ms >= 0) {
            if (first_frame_time < 0)
                first_frame_time = ms;
            pts = ms - first_frame_time;
        }
    }
    // Encoders and muxers refuse times that do not increase.
    if (last_presentation_time >= 0 && pts <= last_presentation_time)
        pts = last_presentation_time + 1;
    last_presentation_time = pts;
    target_frame->pts = pts;

    const int rc = avcodec_send_frame(c, target_frame.get());
    if (rc == AVERROR_EOF) {
        log_line("INFO", QStringLiteral("send frame EOF."));
        return true;
    }
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Error sending a frame for encoding"));
        return false;
    }
    return receive_packets(data_file, seek_file, datetime);
}

bool ZeStreamEncoder::receive_packets(FILE* data_file, FILE* seek_file, QDateTime* datetime)
{
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        log_line("ERROR", QStringLiteral("Error on packet alloc"));
        return false;
    }
    for (;;) {
        const int rc = receive_packet(packet.get(), data_file, seek_file, datetime);
        if (rc < 0)
            return false;
        if (rc == 0)
            return !write_error;
    }
}

// 1 when a packet was written, 0 when the encoder has none now, -1 on failure.
int ZeStreamEncoder::receive_packet(AVPacket* packet, FILE* data_file, FILE* seek_file, QDateTime* datetime)
{
    const bool pair = data_file && seek_file && datetime;
    if (!pair && !format_context)
        return -1;  // minute-file mode has nowhere else to write
    const int rc = avcodec_receive_packet(codec_context.get(), packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return 0;
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Error during encoding :: ") + ffmpeg_error(rc));
        return -1;
    }
    if (pair) {
        advance_frame_datetime(packet, datetime);
        if (!MinuteFilePair::append_packet(data_file, seek_file, frame_datetime,
                                           MinuteFilePair::content_type(codec_name), codec_context->width,
                                           codec_context->height, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                           packet->data, packet->size)) {
            log_line("ERROR", QStringLiteral("Error writing packet to minute file"));
            write_error = true;
        }
    } else if (!write_packet(packet)) {
        write_error = true;
    }
    av_packet_unref(packet);
    return write_error ? -1 : 1;
}

int ZeStreamEncoder::drain_packet(FILE* data_file, FILE* seek_file, QDateTime* datetime)
{
    if (!minute_file_mode || !codec_context || !header_written)
        return -1;
    if (!draining) {
        draining = true;
        if (avcodec_send_frame(codec_context.get(), nullptr) < 0)
            return -1;
    }
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        log_line("ERROR", QStringLiteral("Error on packet alloc"));
        return -1;
    }
    return receive_packet(packet.get(), data_file, seek_file, datetime);
}

bool ZeStreamEncoder::write_packet(AVPacket* packet)
{
    if (packet->duration <= 0)
        packet->duration = av_rescale_q(1, av_inv_q(frame_rate), codec_context->time_base);
    av_packet_rescale_ts(packet, codec_context->time_base, video_stream->time_base);
    packet->stream_index = video_stream->index;
    const int rc = audio_stream ? av_interleaved_write_frame(format_context.get(), packet)
                                : av_write_frame(format_context.get(), packet);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Error while writing video packet :: ") + ffmpeg_error(rc));
        note_output_error();
        return false;
    }
    return true;
}

void ZeStreamEncoder::advance_frame_datetime(const AVPacket* packet, QDateTime* datetime)
{
    const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (dts == AV_NOPTS_VALUE)
        return;  // no time of its own: stamped like the packet before it
    if (!first_dts_set) {
        // The first packet carries the time set by set_frame_datetime; a
        // stream with reordered frames starts its decoding times below 0.
        first_dts = dts;
        first_dts_set = true;
        if (!base_datetime.isValid())
            base_datetime = frame_datetime;
    }
    const AVRational ms{1, 1000};
    const AVRational tb = codec_context->time_base;
    frame_datetime = base_datetime.addMSecs(av_rescale_q(dts - first_dts, tb, ms));
    // The caller learns when the next packet is due, so that it can cut its
    // minute files before that packet.
    const int64_t step = packet->duration > 0 ? packet->duration : av_rescale_q(1, av_inv_q(frame_rate), tb);
    if (datetime)
        *datetime = base_datetime.addMSecs(av_rescale_q(dts - first_dts + std::max<int64_t>(step, 1), tb, ms));
}

bool ZeStreamEncoder::end_encoding(FILE* data_file, FILE* seek_file, QDateTime* datetime)
{
    log_line("INFO", QStringLiteral("end_encoding"));
    if (minute_file_mode) {
        // Whatever the encoder still holds goes to the pair; no trailer.
        int rc = 1;
        while (header_written && rc > 0)
            rc = drain_packet(data_file, seek_file, datetime);
        header_written = false;
        return rc == 0 && !write_error;
    }
    if (!format_context)
        return false;
    bool ok = !write_error;
    if (codec_context && video_stream && header_written) {
        // Whatever the encoder still holds goes out before the trailer.
        if (avcodec_send_frame(codec_context.get(), nullptr) >= 0)
            ok = receive_packets(data_file, seek_file, datetime) && ok;
    }
    if (header_written) {
        const int rc = av_write_trailer(format_context.get());
        if (rc < 0) {
            log_line("ERROR", QStringLiteral("end_encoding :: Error writing trailer :: ") + ffmpeg_error(rc));
            note_output_error();
            ok = false;
        }
        header_written = false;
    }
    if (!(format_context->oformat->flags & AVFMT_NOFILE) && format_context->pb) {
        avio_flush(format_context->pb);
        if (format_context->pb->error < 0) {
            note_file_error(format_context->pb->error);
            ok = false;
        }
        m_written_size = format_context->pb->error < 0 ? -1 : qint64(avio_size(format_context->pb));
        if (const int rc = avio_closep(&format_context->pb); rc < 0) {
            note_file_error(rc);
            ok = false;
        }
    }
    return ok && !write_error;
}

bool ZeStreamEncoder::write_audio_packet(AVPacket* packet, int64_t milliseconds)
{
    if (!audio_stream || !packet || !header_written)
        return false;
    packet->stream_index = audio_stream->index;
    packet->pts = av_rescale_q(milliseconds, AVRational{1, 1000}, audio_stream->time_base);
    packet->dts = packet->pts;
    if (audio_sample_rate > 0)
        packet->duration = av_rescale_q(audio_frame_size, AVRational{1, audio_sample_rate}, audio_stream->time_base);
    packet->pos = -1;
    const int rc = av_interleaved_write_frame(format_context.get(), packet);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Error while writing audio packet :: ") + ffmpeg_error(rc));
        note_output_error();
        write_error = true;
        return false;
    }
    return true;
}
