#include "export/ZeStreamRemux.h"

#include "app/Log.h"
#include "downloads/FileWrite.h"
#include "export/ExportFrameRate.h"
#include "video/FFmpegHandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

namespace {
void log_line(const char* level, const QString& text)
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ZeStream Remux :: ") + text);
}
} // namespace

ZeStreamRemux::ZeStreamRemux() : QObject(nullptr)
{
    log_line("INFO", QStringLiteral("create instance"));
}

ZeStreamRemux::~ZeStreamRemux()
{
    log_line("INFO", QStringLiteral("create destroy"));
}

int ZeStreamRemux::remux(QString input, const QString& temporary_output, const QString& destination, double fps)
{
    m_destination_error = 0;
    log_line("INFO", QStringLiteral("remux url ") + log_url(input) + QStringLiteral(" to file ") + destination);
    // The file goes where the user was asked about it, blanks and all: a name
    // changed here would replace another file unasked and leave the row
    // naming one that does not exist.
    input.remove(QStringLiteral("&zemultipart=1"));
    log_line("INFO", QStringLiteral("remux url after convert ") + log_url(input) + QStringLiteral(" to file ")
                         + temporary_output);
    const QByteArray in_name = input.toUtf8();
    const QByteArray out_name = temporary_output.toUtf8();
    const AVRational rate = export_frame_rate(fps);
    const AVRational packet_time_base = av_inv_q(rate);

    AVPacketPtr packet(av_packet_alloc());
    if (!packet) {
        log_line("ERROR", QStringLiteral("Could not allocate AVPacket"));
        return 1;
    }

    AVFormatContext* raw_in = nullptr;
    int rc = avformat_open_input(&raw_in, in_name.constData(), nullptr, nullptr);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Could not open input :: ") + QString::number(rc));
        return -15;
    }
    AVFormatContextPtr in(raw_in);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) {
        log_line("ERROR", QStringLiteral("Failed to retrieve input stream information"));
        return -16;
    }
    av_dump_format(in.get(), 0, in_name.constData(), 0);

    AVFormatContext* raw_out = nullptr;
    avformat_alloc_output_context2(&raw_out, nullptr, nullptr, out_name.constData());
    if (!raw_out) {
        log_line("ERROR", QStringLiteral("Could not create output context for ") + temporary_output);
        return -17;
    }
    AVFormatOutputPtr out(raw_out);

    std::vector<int> stream_map(in->nb_streams, -1);
    int next_index = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* in_stream = in->streams[i];
        const AVMediaType type = in_stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        stream_map[i] = next_index++;
        AVStream* out_stream = avformat_new_stream(out.get(), nullptr);
        if (!out_stream) {
            log_line("ERROR", QStringLiteral("Failed allocating output stream"));
            return -18;
        }
        if (avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar) < 0) {
            log_line("ERROR", QStringLiteral("Failed to copy codec parameters"));
            return -19;
        }
        out_stream->codecpar->codec_tag = 0;
        out_stream->time_base = in_stream->time_base;
        out_stream->r_frame_rate = rate;
        out_stream->avg_frame_rate = rate;
    }

    av_dump_format(out.get(), 0, out_name.constData(), 1);
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&out->pb, out_name.constData(), AVIO_FLAG_WRITE) < 0) {
            log_line("ERROR", QStringLiteral("Could not open output file"));
            return -20;
        }
    }
    if (avformat_write_header(out.get(), nullptr) < 0) {
        log_line("ERROR", QStringLiteral("Error occurred when opening output file"));
        return -21;
    }

    bool failed = false;
    int64_t written = 0;
    for (;;) {
        if (av_read_frame(in.get(), packet.get()) < 0) {
            log_line("WARN", QStringLiteral("failed to read frame"));
            break;
        }
        const int index = packet->stream_index;
        if (index < 0 || index >= int(stream_map.size()) || stream_map[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        AVStream* out_stream = out->streams[stream_map[index]];
        packet->stream_index = stream_map[index];
        const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
        packet->pts = av_rescale_q_rnd(written, packet_time_base, out_stream->time_base, rounding);
        packet->dts = packet->pts;
        packet->duration = av_rescale_q(1, packet_time_base, out_stream->time_base);
        packet->pos = -1;
        ++written;
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0) {
            log_line("ERROR", QStringLiteral("Error muxing packet"));
            failed = true;
            break;
        }
    }
    if (av_write_trailer(out.get()) < 0)
        failed = true;
    packet.reset();
    in.reset();
    out.reset();  // closes the file

    if (failed) {
        log_line("ERROR", QStringLiteral("Error occurred "));
        return 1;
    }
    log_line("INFO", QStringLiteral("Completed"));
    // The caller has asked the user before: an older file of that name goes.
    // Across disks the move is a copy: a full or vanished destination says
    // so, and leaves nothing of it.
    if (const int why = move_file(temporary_output, destination)) {
        log_line("ERROR", QStringLiteral("could not move ") + temporary_output + QStringLiteral(" to ") + destination
                              + QStringLiteral(" :: ") + system_error_text(why));
        m_destination_error = why;
        return -20;
    }
    QFile::remove(input);
    return 0;
}
