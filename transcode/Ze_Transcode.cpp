/*
 * Transcodes one video on its own thread into minute files and reports progress through signals
 * and a progress bar. run() calls transcode(), which probes the source, settles rate, size and bit
 * rate, then sends packets through take_frames() and handle_frame() to the encoder. The encoder
 * moves next_time on as it writes, and cut_if_needed() compares that with minute_time to close one
 * pair of files, announce it and open the next. Source, folder, start time and quality have to be
 * set before the thread starts. Clearing the atomic running flag ends the work early without
 * counting as an error.
 */
#include "transcode/Ze_Transcode.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "export/MinuteFilePair.h"
#include "export/ZeStreamEncoder.h"
#include "transcode/TransmissionKey.h"
#include "transcode/Ze_Transcode_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTime>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {
void log_line(const char* level, const QString& text)
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ZeTranscode :: ") + text);
}

QString ffmpeg_error(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

struct Preset {
    const char* word;
    int width;
    int height;
    int bit_rate;
};
// Searched in this order, and the first word found in the quality text wins. A text with none of
// them, such as the default "ORIGINAL", keeps the source's size and bit rate.
constexpr Preset kPresets[] = {
    {"MEDIUM", 1280, 960, 1048576},
    {"HIGH", 1920, 1080, 2097152},
    {"LOW", 640, 480, 524288},
};

QString two_digits(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}
} // namespace

// QDir::mkdir makes one level only, so the data folder comes before its subfolder. File names are
// later appended to output_folder with no separator, so it has to end in one, also after
// add_output_subfolder().
Ze_Transcode::Ze_Transcode() : QThread(nullptr)
{
    av_log_set_level(AV_LOG_ERROR);
    const QString data = Http_singleton::instance()->get_data_path();
    QDir().mkdir(data);
    QDir().mkdir(data + QStringLiteral("/ZETRANSMISSION_FILES"));
    output_folder = TransmissionKey::transmission_root();
}

// A QThread must not be destroyed while it runs, so the flag is cleared first and wait() then
// blocks until run() returns.
Ze_Transcode::~Ze_Transcode()
{
    set_stop();
    wait();
    log_message(QStringLiteral("[INFO] ZeTranscode :: destruct"));
}

void Ze_Transcode::set_progress_widgets(QProgressBar* bar, QWidget* row)
{
    progress_bar = bar;
    row_widget = row;
}

// Called from the worker thread, while widgets may be touched only in the GUI thread. The queued
// call runs in the thread this object lives in, so the object has to be created in the GUI thread.
// The text is captured by value because the caller's string is gone by then.
void Ze_Transcode::set_bar_format(const QString& text)
{
    // The bar belongs to the page, which may delete it meanwhile.
    QMetaObject::invokeMethod(
        this, [this, text] {
            if (progress_bar)
                progress_bar->setFormat(text);
        },
        Qt::QueuedConnection);
}

void Ze_Transcode::set_bar_maximum(int maximum)
{
    QMetaObject::invokeMethod(
        this, [this, maximum] {
            if (progress_bar)
                progress_bar->setMaximum(maximum);
        },
        Qt::QueuedConnection);
}

void Ze_Transcode::log_transfer(const QString& text)
{
    Ze_Transcode_log::write_log(output_folder, text);
}

// A stop also comes back as true from transcode(), so only failures reach the error branch.
// release() goes before report_error() so that the files are closed by the time a receiver of
// error() looks at them.
void Ze_Transcode::run()
{
    elapsed.start();
    error_text.clear();
    if (!transcode()) {
        log_line("ERROR", QStringLiteral("Error during transcoding"));
        release();
        report_error(error_text);
    }
}

void Ze_Transcode::report_error(const QString& text)
{
    set_bar_format(QLatin1Char('[') + source + QStringLiteral("] Erreur - ")
                   + (text.isEmpty() ? QStringLiteral("Echec de transcodage") : text));
    emit error(source, row_widget.data());
}

// Users go before what they use: the encoder before the files, the decoder before the input.
// Resetting an empty handle does nothing, so this also serves a run that failed half way.
void Ze_Transcode::release()
{
    encoder.reset();
    seek_file.reset();
    video_file.reset();
    scaler.reset();
    converted.reset();
    frame.reset();
    packet.reset();
    decoder.reset();
    input.reset();
}

// Sets the names together so that they describe the same minute, then opens both files. "wb+"
// empties a file of the same name left by an earlier run. If the second open fails, the index file
// stays open until release().
bool Ze_Transcode::open_minute(const QDateTime& minute)
{
    const QString base = MinuteFilePair::base_name(minute);
    data_name = base + QLatin1String(MinuteFilePair::data_extension);
    seek_name = base + QLatin1String(MinuteFilePair::seek_extension);
    base_path = output_folder + base;
    seek_file.reset(std::fopen(QFile::encodeName(output_folder + seek_name).constData(), "wb+"));
    if (!seek_file) {
        log_line("ERROR", QStringLiteral("run :: failed to open seek file"));
        error_text = QStringLiteral("Echec d'ouverture du fichier seek.");
        return false;
    }
    video_file.reset(std::fopen(QFile::encodeName(output_folder + data_name).constData(), "wb+"));
    if (!video_file) {
        log_line("ERROR", QStringLiteral("run :: failed to open video file"));
        error_text = QStringLiteral("Echec d'ouverture du fichier video.");
        return false;
    }
    log_transfer(QStringLiteral("Open output video file       :: ") + output_folder + data_name);
    log_transfer(QStringLiteral("Open output seek file        :: ") + output_folder + seek_name);
    log_transfer(QStringLiteral("Begin write video file       :: ") + output_folder + data_name);
    log_transfer(QStringLiteral("Begin write seek file        :: ") + output_folder + seek_name);
    return true;
}

// Closing flushes the stdio buffers, so a minute may be announced only after this. On a cut the
// data file closes before the index, at the end of the video the other way round.
void Ze_Transcode::close_minute(bool cut)
{
    if (cut) {
        log_line("INFO", QStringLiteral("run :: Close output video file       :: ") + output_folder + data_name);
        log_transfer(QStringLiteral("Close output video file       :: ") + output_folder + data_name);
        video_file.reset();
        log_line("INFO", QStringLiteral("run :: Close output seek file       :: ") + output_folder + seek_name);
        log_transfer(QStringLiteral("Close output seek file        :: ") + output_folder + seek_name);
        seek_file.reset();
        return;
    }
    log_line("INFO", QStringLiteral("run :: Close output seek file       :: ") + output_folder + seek_name);
    seek_file.reset();
    log_line("INFO", QStringLiteral("run :: Close output video file       :: ") + output_folder + data_name);
    video_file.reset();
    log_transfer(QStringLiteral("Close output video file       :: ") + output_folder + data_name);
    log_transfer(QStringLiteral("Close output seek file        :: ") + output_folder + seek_name);
}

// With minute_time at 10:59 and next_time at 11:00:00, "59" differs from "00" and a new pair of
// files is started. A jump from 10:04 to 10:07 opens 10:07 directly, with no files for the minutes
// between. False means that the next files could not be opened.
bool Ze_Transcode::cut_if_needed()
{
    if (next_time.toString(QStringLiteral("mm")) == minute_time.toString(QStringLiteral("mm")))
        return true;
    minute_time = next_time;
    close_minute(true);
    // base_path still names the minute just closed; open_minute() overwrites it, so the signal has
    // to go first.
    emit minute_finished(source, base_path, row_widget.data());
    return open_minute(minute_time);
}

// Scales one decoded frame, gives it its time and hands it to the encoder. transcode() has checked
// that frame_count and rate are above zero, which the divisions here depend on.
bool Ze_Transcode::handle_frame()
{
    ++frames_done;
    // The count is foreseen from the duration: the last frames may pass it.
    const qint64 percent = std::min<qint64>(100, qint64(frames_done) * 100 / frame_count);
    set_bar_format(QString::number(percent) + QStringLiteral(" %")
                   + QStringLiteral("  Encodage en cours  [") + source + QLatin1Char(']'));
    emit set_progress(frames_done);
    // Made once per run, since the output size is fixed by now. Format and size must be set before
    // av_frame_get_buffer(), which lays out the planes from them.
    if (!converted) {
        converted.reset(av_frame_alloc());
        if (!converted)
            return false;
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = width;
        converted->height = height;
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            return false;
    }
    // The scale filter's own method, so that the pictures match ffmpeg's.
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                      width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // sws_getCachedContext() frees the old context itself when the input's size or format changes,
    // hence release() and not get(). The encoder may still hold a reference to the last picture;
    // av_frame_make_writable() then moves to a fresh buffer instead of overwriting it.
    if (!scaler || av_frame_make_writable(converted.get()) < 0)
        return false;
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    // A stop is no failure, so the frame is dropped and true returned.
    if (!running)
        return true;
    // Presentation time in the source's time base, from its first frame; a
    // frame without a time stamp comes one frame after the one before.
    const int64_t stamp = frame->best_effort_timestamp;
    // In a 1/90000 time base a first stamp of 9000 gives 0, and the next, 12600, gives 3600, which
    // is 40 ms.
    int64_t pts = 0;
    if (stamp != AV_NOPTS_VALUE) {
        if (first_timestamp == AV_NOPTS_VALUE)
            first_timestamp = stamp;
        pts = stamp - first_timestamp;
    } else {
        // One frame's length in time base units: 25 frames a second in a 1/12800 base give 512. A
        // base coarser than the rate could round this to 0, so at least 1 is added to keep the
        // times rising.
        pts = last_pts < 0 ? 0 : last_pts + std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), time_base));
    }
    last_pts = pts;
    if (!encoder->encode_frame(converted.get(), width, height, QString(), QString(), pts, video_file.get(),
                               seek_file.get(), &next_time))
        return false;
    return cut_if_needed();
}

// Every frame the decoder has for now; false when one could not be encoded.
bool Ze_Transcode::take_frames()
{
    while (running) {
        const int rc = avcodec_receive_frame(decoder.get(), frame.get());
        if (rc < 0)
            return true;  // wants more input, or drained
        const bool ok = handle_frame();
        av_frame_unref(frame.get());
        if (!ok) {
            // open_minute() may already have set a more exact message.
            if (error_text.isEmpty())
                error_text = QStringLiteral("Echec d'encodage de la frame");
            return false;
        }
    }
    return true;
}

bool Ze_Transcode::transcode()
{
    frames_done = 0;
    // Clock time of the first frame, from which the minutes are counted. start_text has to match
    // the pattern exactly, or the QDateTime is invalid.
    const QDateTime start = start_text.isEmpty()
                                ? QFileInfo(source).lastModified()
                                : QDateTime::fromString(start_text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The folder has to exist before the first log_transfer(), which writes into it.
    QDir().mkdir(output_folder);
    log_line("INFO", QStringLiteral("run :: open input file ") + source);
    log_transfer(QStringLiteral("Open input file      ::") + source);

    AVFormatContext* in = nullptr;
    int rc = avformat_open_input(&in, QFile::encodeName(source).constData(), nullptr, nullptr);
    if (rc < 0) {
        log_message(QStringLiteral("[ERROR] ZeTranscode ::Could not open input file ") + source
                    + QStringLiteral(" : error ") + ffmpeg_error(rc));
        error_text = ffmpeg_error(rc);
        return false;
    }
    // Owned from here on, so the early returns below need no cleanup. A failed
    // avformat_open_input() frees the context itself.
    input.reset(in);
    rc = avformat_find_stream_info(in, nullptr);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("run :: Could not open find stream info : error ") + ffmpeg_error(rc));
        error_text = ffmpeg_error(rc);
        return false;
    }
    av_dump_format(in, 0, QFile::encodeName(source).constData(), 0);
    stream_index = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream_index = int(i);
    }
    log_line("INFO", QStringLiteral("run :: select stream ") + QString::number(stream_index));
    if (stream_index < 0) {
        log_line("ERROR", QStringLiteral("run :: Could not find stream "));
        error_text = QStringLiteral("Flux video introuvable.");
        return false;
    }
    AVStream* stream = in->streams[stream_index];

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        log_line("ERROR", QStringLiteral("run :: Could not find input codec "));
        error_text = QStringLiteral("Codec d'entre introuvable.");
        return false;
    }
    log_line("INFO", QStringLiteral("run :: Alloc context for codec ") + QString::fromUtf8(codec->name));
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) {
        log_line("ERROR", QStringLiteral("run :: Could not allocate a decoding context"));
        error_text = QStringLiteral("Context de decodage introuvable.");
        return false;
    }
    rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("Could not set codec parameters to context : error ") + ffmpeg_error(rc));
        error_text = QStringLiteral("Echec de conversion de parametres.");
        return false;
    }

    // Whole seconds decide whether there is a video at all; the rate and the
    // frame count use the exact duration.
    qint64 duration = -1;
    double seconds = 0;
    // The stream's own duration is preferred to the container's. 900000 units of 1/90000 give 10
    // seconds, while 81000 give 0 whole seconds although the exact value is 0.9.
    if (stream->duration > 0) {
        duration = stream->duration * stream->time_base.num / stream->time_base.den;
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    } else if (in->duration > 0) {
        duration = in->duration / AV_TIME_BASE;
        seconds = double(in->duration) / AV_TIME_BASE;
    }
    // Refuses an unknown length and also a video shorter than one second. error_text stays empty,
    // so report_error() shows its general message.
    if (duration <= 0) {
        log_line("ERROR", QStringLiteral("run :: failed to get duration : ") + QString::number(double(duration), 'g', 6));
        return false;
    }
    log_line("INFO", QStringLiteral("run :: duration :: ") + QString::number(duration));

    // The stream's own rate as a fraction (30000/1001, 25/2): every frame's
    // time follows from it, and a rate rounded or cut to whole frames a
    // second puts the minutes' frames at the wrong times.
    rate = stream->avg_frame_rate;
    // An unset average rate falls back to r_frame_rate, and last to the frame count over the
    // duration: 1500 frames in 60 seconds give 25/1.
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if ((rate.num <= 0 || rate.den <= 0) && stream->nb_frames > 0)
        rate = av_d2q(double(stream->nb_frames) / seconds, 100000);
    // Without a count from the container, 10 seconds at 30000/1001 give 299.7, rounded to 300. The
    // number serves the progress display and does not end the read loop.
    if (stream->nb_frames > 0) {
        frame_count = stream->nb_frames;
    } else {
        frame_count = rate.num > 0 && rate.den > 0 ? std::llround(seconds * av_q2d(rate)) : 0;
        log_line("INFO", QStringLiteral("run :: frame count :: ") + QString::number(frame_count));
    }
    // Used for the check and the log; the encoder gets the exact fraction. Rates below half a
    // frame a second round to 0 and are refused.
    fps = rate.num > 0 && rate.den > 0 ? int(std::lround(av_q2d(rate))) : 0;
    if (frame_count <= 0 || fps <= 0) {
        // Neither a frame count nor a usable rate: no percentage, no encoder rate.
        log_line("ERROR", QStringLiteral("run :: no frame rate"));
        error_text = QStringLiteral("Fréquence d'images introuvable.");
        return false;
    }
    log_line("INFO", QStringLiteral("run :: output fps :: ") + QString::number(fps) + QStringLiteral(" (")
                         + QString::number(rate.num) + QLatin1Char('/') + QString::number(rate.den) + QLatin1Char(')'));
    time_base = stream->time_base;

    // Already known before avcodec_open2(), because the stream's parameters were copied into the
    // context. The bit rate is the whole container's, sound included.
    width = decoder->width;
    height = decoder->height;
    bit_rate = in->bit_rate;
    for (const Preset& preset : kPresets) {
        if (quality.contains(QLatin1String(preset.word))) {
            width = preset.width;
            height = preset.height;
            bit_rate = preset.bit_rate;
            break;
        }
    }
    log_line("INFO", QStringLiteral("run :: selected bitrate :: ") + QString::number(bit_rate));
    log_line("INFO", QStringLiteral("run :: selected size :: ") + QString::number(width) + QLatin1Char('x')
                         + QString::number(height));
    set_bar_maximum(int(std::min<qint64>(frame_count, std::numeric_limits<int>::max())));

    // Has to be set before avcodec_open2() to take effect.
    decoder->thread_count = 0;  // as many as the machine offers, as the ffmpeg command does
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) {
        log_line("ERROR", QStringLiteral("run :: Could not open input codec : error ") + ffmpeg_error(rc));
        error_text = QStringLiteral("Echec d'ouverture du codec d'entre.");
        return false;
    }
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    if (!packet || !frame)
        return false;

    const QString first_data = MinuteFilePair::base_name(start) + QLatin1String(MinuteFilePair::data_extension);
    encoder = std::make_unique<ZeStreamEncoder>();
    encoder->set_minute_file_mode(true);
    encoder->set_frame_datetime(start);
    // The source's time stamps go through unchanged, so the seek times follow them.
    encoder->set_time_base(time_base);
    if (!encoder->init_encoder(first_data, QStringLiteral("libx264"),
                               int(std::clamp<qint64>(bit_rate, 0, std::numeric_limits<int>::max())), rate, width,
                               height, false, QStringLiteral("large"), AV_PIX_FMT_YUV420P, nullptr, 10))
        return false;
    if (!open_minute(start))
        return false;
    const QDateTime write_start = QDateTime::currentDateTime();
    // Equal at the start, so no cut is made until the encoder moves next_time into another minute.
    minute_time = start;
    next_time = start;
    first_timestamp = AV_NOPTS_VALUE;
    last_pts = -1;

    while (running && av_read_frame(in, packet.get()) >= 0) {
        bool ok = true;
        if (packet->stream_index == stream_index) {
            // take_frames() empties the decoder after this packet, so it has room for the next
            // one.
            avcodec_send_packet(decoder.get(), packet.get());  // a damaged packet gives no frame
            ok = take_frames();
        }
        av_packet_unref(packet.get());
        if (!ok)
            return false;
    }
    // The null packet switches the decoder to draining, and take_frames() then gets the frames it
    // held back for reordering or in its threads.
    if (running) {
        // What the decoder and then the encoder still hold belongs to the last minutes.
        avcodec_send_packet(decoder.get(), nullptr);
        if (!take_frames())
            return false;
        // Packets drained here can also carry next_time over a minute's edge, so the cut check
        // runs as it does for frames. A failed cut leaves the loop by the same break as an empty
        // encoder, and the file test below tells them apart.
        for (;;) {
            const int got = encoder->drain_packet(video_file.get(), seek_file.get(), &next_time);
            if (got < 0) {
                error_text = QStringLiteral("Echec d'encodage de la frame");
                return false;
            }
            if (got == 0 || !cut_if_needed())
                break;
        }
        if (!video_file || !seek_file)
            return false;  // a cut could not open the next files
    }
    log_line("INFO", QStringLiteral("run :: end encoder"));
    if (running)
        encoder->end_encoding(video_file.get(), seek_file.get(), &next_time);
    encoder.reset();
    close_minute(false);
    // After a stop neither signal is sent, and the files of the unfinished minute stay in the
    // folder. The size is read after close_minute(), because entries still in the stdio buffer
    // would make the index look empty.
    if (running) {
        // A video that ends on a minute's edge leaves the last cut's files
        // empty: nothing to upload, and an upload of them could only fail.
        if (QFileInfo(output_folder + seek_name).size() == 0) {
            log_line("INFO", QStringLiteral("run :: empty last minute removed :: ") + base_path);
            QFile::remove(output_folder + data_name);
            QFile::remove(output_folder + seek_name);
        } else {
            emit minute_finished(source, base_path, row_widget.data());
        }
        set_bar_format(QStringLiteral("Encodage termine  [") + source + QLatin1Char(']'));
        // The class's own signal with two arguments, sent while run() is still at work. QThread's
        // own finished() follows once run() has returned, so a receiver must not take the thread
        // as ended yet.
        emit finished(source, row_widget.data());
        const qint64 ms = elapsed.elapsed();
        // 3725000 ms are written as 01:02:05; the hours start again at 00 after 24.
        log_transfer(QStringLiteral("End of file reached :: ") + source + QStringLiteral(" in ")
                     + two_digits((ms / 3600000) % 24) + QLatin1Char(':') + two_digits((ms / 60000) % 60)
                     + QLatin1Char(':') + two_digits((ms / 1000) % 60));
        log_line("INFO", QStringLiteral("run :: end of file reached ") + source);
        log_line("INFO", QStringLiteral("run :: stop time :: ")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
        log_line("INFO", QStringLiteral("run :: diff time ::  ")
                             + QString::number(write_start.secsTo(QDateTime::currentDateTime())));
    }
    release();
    return true;
}
