#include "player/ZeAudioFilePlayer.h"

#include "app/Log.h"
#include "player/AudioPullDevice.h"
#include "player/SeekIndex.h"
#include "player/TsBlockInput.h"
#include "player/ZeAudioVideoFileReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <cstring>

namespace {
const QString kLog = QStringLiteral("ZeAudioFilePlayer :: ");
std::atomic<int> s_live{0};

void info(const QString& text) { log_message(QStringLiteral("[INFO] ") + kLog + text); }
void warn(const QString& text) { log_message(QStringLiteral("[WARN] ") + kLog + text); }
void error(const QString& text) { log_message(QStringLiteral("[ERROR] ") + kLog + text); }
} // namespace

int ZeAudioFilePlayer::live_count()
{
    return s_live.load();
}

ZeAudioFilePlayer::ZeAudioFilePlayer(QString path, QObject* parent) : QObject(parent), file_path(std::move(path))
{
    s_live.fetch_add(1);
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(2);
    format.setSampleRate(kRate);
    auto owned = std::make_unique<QThread>();
    thread = owned.get();
    // The thread object counts as part of the player until it is gone too:
    // it may outlive the player by a deferred deletion.
    s_live.fetch_add(1);
    QObject::connect(thread, &QObject::destroyed, [] { s_live.fetch_sub(1); });
    moveToThread(thread);
    connect(thread, &QThread::started, this, &ZeAudioFilePlayer::on_thread_started);
    owned.release();
}

ZeAudioFilePlayer::~ZeAudioFilePlayer()
{
    std::unique_ptr<QThread> owned(thread);
    if (thread && QThread::currentThread() == thread) {
        // Deleted on its own thread as that thread ends: the thread object
        // cannot be deleted from inside it.
        request_stop();
        owned.release()->deleteLater();
    } else if (thread && thread->isRunning()) {
        if (!stop_flag.load())
            QMetaObject::invokeMethod(this, &ZeAudioFilePlayer::request_stop, Qt::BlockingQueuedConnection);
        thread->quit();
        if (!thread->wait(5000)) {
            error(QStringLiteral("audio thread did not stop in time, leaking it to avoid UB"));
            owned.release();
        }
    } else {
        stop_output();
        release_decoder();
        reader.reset();
    }
    {
        QMutexLocker lock(&buffer_mutex);
        buffer.clear();
    }
    s_live.fetch_sub(1);
}

void ZeAudioFilePlayer::start()
{
    if (!thread || thread->isRunning())
        return;
    stop_flag.store(false);
    thread->start(QThread::InheritPriority);
}

void ZeAudioFilePlayer::on_thread_started()
{
    info(QStringLiteral("thread started :: ") + file_path);
    open_reader();
    start_output();
    decode_timer = new QTimer(this);
    connect(decode_timer, &QTimer::timeout, this, &ZeAudioFilePlayer::decode_pump);
    decode_timer->start(20);
}

void ZeAudioFilePlayer::open_reader()
{
    reader.reset();
    const QFileInfoList list{QFileInfo(file_path)};
    reader = std::make_unique<ZeAudioVideoFileReader>(list, QStringLiteral("1"));
    reader->raw_mode = true;
    reader->read_seek_file(list, QStringLiteral("1"), QString(), QString(), false);
    block_count.store(qMax(0, reader->get_frame_count()));
    next_block.store(0);
    timeline_base = -1;
    samples_since_base = 0;
    info(QStringLiteral("open reader :: ") + file_path + QStringLiteral(" :: blocks ") + QString::number(block_count.load()));
}

void ZeAudioFilePlayer::start_output()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        error(QStringLiteral("no default audio output device"));
        return;
    }
    if (!device.isFormatSupported(format))
        error(QStringLiteral("format 48k/2/S16 non supporté par ") + device.description()
              + QStringLiteral(" — sortie audio possiblement muette"));
    pull_device = new AudioPullDevice(this, this);
    pull_device->open(QIODevice::ReadOnly);
    sink = new QAudioSink(device, format, this);
    sink->start(pull_device);
    info(QStringLiteral("audio output started (") + device.description() + QLatin1Char(')'));
}

void ZeAudioFilePlayer::stop_output()
{
    if (sink) {
        sink->stop();
        delete sink;
        sink = nullptr;
    }
    if (pull_device) {
        pull_device->close();
        delete pull_device;
        pull_device = nullptr;
    }
}

qint64 ZeAudioFilePlayer::buffered_ms()
{
    QMutexLocker lock(&buffer_mutex);
    qint64 total = 0;
    for (const Chunk& c : buffer)
        total += (qint64(c.pcm.size()) / 4) * 1000 / kRate;
    return total;
}

qint64 ZeAudioFilePlayer::buffered_end_ms()
{
    QMutexLocker lock(&buffer_mutex);
    if (buffer.empty())
        return -1;
    return buffer.back().start + qint64(buffer.back().pcm.size()) / kBytesPerMs;
}

QList<QPair<qint64, qint64>> ZeAudioFilePlayer::chunk_spans()
{
    QMutexLocker lock(&buffer_mutex);
    QList<QPair<qint64, qint64>> spans;
    for (const Chunk& c : buffer)
        spans.append({c.start, c.start + qint64(c.pcm.size()) / kBytesPerMs});
    return spans;
}

QList<qint64> ZeAudioFilePlayer::chunk_starts()
{
    QMutexLocker lock(&buffer_mutex);
    QList<qint64> starts;
    for (const Chunk& c : buffer)
        starts.append(c.start);
    return starts;
}

void ZeAudioFilePlayer::decode_pump()
{
    if (stop_flag.load() || !reader)
        return;
    while (!stop_flag.load()) {
        const int i = next_block.load();
        if (i >= block_count.load() || buffered_ms() >= 1000)
            break;
        decode_block(i);
        next_block.store(i + 1);
    }
}

void ZeAudioFilePlayer::decode_block(int i)
{
    if (!reader->read_frame(false, i, QStringLiteral("1"))) {
        warn(QStringLiteral("decode block :: readFrame failed at ") + QString::number(i));
        return;
    }
    const QByteArray& raw = reader->get_raw_frame();
    if (raw.isEmpty()) {
        warn(QStringLiteral("decode block :: empty block ") + QString::number(i));
        return;
    }
    const qint64 block_ms = seek_index::frame_time_ms(reader->get_frame(i));
    if (block_ms < 0) {
        warn(QStringLiteral("decode block :: invalid timestamp at ") + QString::number(i));
        return;
    }
    TsBlockInput input(raw);
    const TsBlockInput::Result opened = input.open();
    if (opened == TsBlockInput::Result::OpenFailed) {
        warn(QStringLiteral("decode block :: open_input failed at ") + QString::number(i));
        return;
    }
    if (opened == TsBlockInput::Result::StreamInfoFailed) {
        warn(QStringLiteral("decode block :: find_stream_info failed at ") + QString::number(i));
        return;
    }
    const int stream = input.first_audio_stream();
    if (stream < 0 || !prepare_decoder(input.context()->streams[stream])) {
        warn(QStringLiteral("decode block :: no audio stream / decoder at ") + QString::number(i));
        return;
    }
    if (timeline_base >= 0) {
        const qint64 expected = timeline_base + samples_since_base * 1000 / kRate;
        if (qAbs(block_ms - expected) > 500) {
            timeline_base = block_ms;
            samples_since_base = 0;
        }
    } else {
        timeline_base = block_ms;
        samples_since_base = 0;
    }
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return;
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    while (!stop_flag.load() && av_read_frame(input.context(), packet.get()) >= 0) {
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        int rc = avcodec_send_packet(codec_ctx.get(), packet.get());
        av_packet_unref(packet.get());
        if (rc < 0)
            continue;
        while (avcodec_receive_frame(codec_ctx.get(), decoded.get()) >= 0) {
            av_frame_unref(converted.get());
            converted->sample_rate = kRate;
            converted->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_copy(&converted->ch_layout, &stereo);
            rc = swr_convert_frame(resampler.get(), converted.get(), decoded.get());
            av_frame_unref(decoded.get());
            if (rc < 0) {
                warn(QStringLiteral("swr_convert_frame failed :: ") + QString::number(rc));
                continue;
            }
            const int n = converted->nb_samples;
            if (n <= 0)
                continue;
            Chunk chunk;
            chunk.start = timeline_base + samples_since_base * 1000 / kRate;
            chunk.pcm = QByteArray(reinterpret_cast<const char*>(converted->data[0]), n * 4);
            {
                QMutexLocker lock(&buffer_mutex);
                buffer.push_back(std::move(chunk));
            }
            samples_since_base += n;
        }
    }
    av_channel_layout_uninit(&stereo);
}

bool ZeAudioFilePlayer::prepare_decoder(AVStream* stream)
{
    if (!codec_ctx) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            error(QStringLiteral("decoder not found for codec id ") + QString::number(int(stream->codecpar->codec_id)));
            return false;
        }
        codec_ctx.reset(avcodec_alloc_context3(codec));
        if (!codec_ctx || avcodec_parameters_to_context(codec_ctx.get(), stream->codecpar) < 0
            || avcodec_open2(codec_ctx.get(), codec, nullptr) < 0) {
            release_decoder();
            return false;
        }
        if (codec_ctx->sample_rate < 1)
            codec_ctx->sample_rate = 8000;
        if (codec_ctx->ch_layout.nb_channels == 0)
            av_channel_layout_default(&codec_ctx->ch_layout, 1);
    }
    if (!decoded)
        decoded.reset(av_frame_alloc());
    if (!converted)
        converted.reset(av_frame_alloc());
    if (!decoded || !converted) {
        release_decoder();
        return false;
    }
    if (!resampler) {
        AVChannelLayout in_layout;
        if (codec_ctx->ch_layout.nb_channels > 0)
            av_channel_layout_copy(&in_layout, &codec_ctx->ch_layout);
        else
            av_channel_layout_default(&in_layout, 1);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, 2);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, kRate, &in_layout, codec_ctx->sample_fmt,
                                     codec_ctx->sample_rate, 0, nullptr);
        resampler.reset(raw);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (rc < 0 || !resampler || swr_init(resampler.get()) < 0) {
            error(QStringLiteral("swr_init failed"));
            release_decoder();
            return false;
        }
    }
    return codec_ctx && resampler;
}

void ZeAudioFilePlayer::release_decoder()
{
    resampler.reset();
    decoded.reset();
    converted.reset();
    codec_ctx.reset();
}

void ZeAudioFilePlayer::reset()
{
    {
        QMutexLocker lock(&buffer_mutex);
        buffer.clear();
        read_position = 0;
    }
    restart_decoding();
}

void ZeAudioFilePlayer::restart_decoding()
{
    if (codec_ctx)
        avcodec_flush_buffers(codec_ctx.get());
    resampler.reset();
    timeline_base = -1;
    samples_since_base = 0;
}

bool ZeAudioFilePlayer::plays_on_at(qint64 ms)
{
    QMutexLocker lock(&buffer_mutex);
    return plays_on_at_locked(ms);
}

bool ZeAudioFilePlayer::plays_on_at_locked(qint64 ms) const
{
    if (buffer.empty())
        return false;
    const qint64 at = buffer.front().start + read_position / kBytesPerMs;
    const qint64 end = buffer.back().start + qint64(buffer.back().pcm.size()) / kBytesPerMs;
    return ms >= at && ms <= end + kContinuousMs;
}

bool ZeAudioFilePlayer::keep_until(qint64 ms)
{
    QMutexLocker lock(&buffer_mutex);
    if (!plays_on_at_locked(ms))
        return false;
    // What lies past ms (a recorder's last block may run on a little) gives
    // way to what follows.
    while (!buffer.empty() && buffer.back().start >= ms)
        buffer.pop_back();
    if (!buffer.empty()) {
        Chunk& last = buffer.back();
        const qint64 keep = (ms - last.start) * kBytesPerMs;
        if (keep < last.pcm.size())
            last.pcm.truncate(int(keep));
    }
    if (buffer.size() == 1 && read_position >= buffer.front().pcm.size())
        buffer.clear();
    if (buffer.empty())
        read_position = 0;
    return true;
}

qint64 ZeAudioFilePlayer::pull(char* data, qint64 maxlen)
{
    std::memset(data, 0, size_t(maxlen));
    const qint64 clock = video_clock.load();
    if (clock <= 0 || maxlen < 4 || paused.load())
        return maxlen;
    QMutexLocker lock(&buffer_mutex);
    while (!buffer.empty()) {
        const Chunk& front = buffer.front();
        const qint64 end = front.start + qint64(front.pcm.size()) / kBytesPerMs;
        if (read_position >= front.pcm.size() || end < clock - 200) {
            buffer.pop_front();
            read_position = 0;
        } else {
            break;
        }
    }
    if (buffer.empty())
        return maxlen;
    {
        const Chunk& front = buffer.front();
        const qint64 at = front.start + read_position / kBytesPerMs;
        if (at < clock)
            read_position = qMin(read_position + (clock - at) * kBytesPerMs, qint64(front.pcm.size()));
        if (front.start + read_position / kBytesPerMs > clock + 200)
            return maxlen;  // the sound is ahead of the picture
    }
    const qint64 wanted = maxlen & ~qint64(3);
    qint64 written = 0;
    while (written < wanted && !buffer.empty()) {
        const Chunk& chunk = buffer.front();
        const qint64 left = qint64(chunk.pcm.size()) - read_position;
        const qint64 n = qMin(left, wanted - written);
        if (n > 0) {
            std::memcpy(data + written, chunk.pcm.constData() + read_position, size_t(n));
            written += n;
            read_position += n;
        }
        if (read_position >= chunk.pcm.size()) {
            const qint64 expected = chunk.start + qint64(chunk.pcm.size()) / kBytesPerMs;
            buffer.pop_front();
            read_position = 0;
            if (buffer.empty() || qAbs(buffer.front().start - expected) > 200)
                break;
        }
    }
    return maxlen;
}

void ZeAudioFilePlayer::set_video_clock_ms(qlonglong ms)
{
    video_clock.store(ms);
}

void ZeAudioFilePlayer::seek(qlonglong ms)
{
    int target = 0;
    if (reader) {
        const int count = block_count.load();
        for (int i = 0; i < count; ++i) {
            const qint64 t = seek_index::frame_time_ms(reader->get_frame(i));
            if (t < 0)
                continue;
            if (t <= ms)
                target = i;
            else
                break;
        }
    }
    // The picture's time as the next file of a recording opens: the sound
    // goes on from what is left of the file before into the new one.
    const bool goes_on = continuing && plays_on_at(ms);
    continuing = false;
    if (goes_on) {
        info(QStringLiteral("seek ") + QString::number(ms) + QStringLiteral(" ms -> goes on"));
        return;
    }
    reset();
    next_block.store(target);
    info(QStringLiteral("seek ") + QString::number(ms) + QStringLiteral(" ms -> block ") + QString::number(target));
    decode_pump();
}

void ZeAudioFilePlayer::change_zeaudio_file(QString filepath)
{
    file_path = filepath;
    open_reader();
    // The next file of a recording: its sound follows what is left to play
    // of the one before, so that the change is not heard.
    const qint64 first = block_count.load() > 0 ? seek_index::frame_time_ms(reader->get_frame(0)) : -1;
    continuing = first >= 0 && keep_until(first);
    if (continuing)
        restart_decoding();
    else
        reset();
    // Decoded now, before the sound left of the file before runs out.
    decode_pump();
}

void ZeAudioFilePlayer::pause()
{
    paused.store(true);
    if (sink)
        sink->suspend();
}

void ZeAudioFilePlayer::resume()
{
    paused.store(false);
    if (sink)
        sink->resume();
}

void ZeAudioFilePlayer::request_stop()
{
    stop_flag.store(true);
    if (decode_timer) {
        decode_timer->stop();
        delete decode_timer;
        decode_timer = nullptr;
    }
    stop_output();
    release_decoder();
    reader.reset();
    if (thread)
        thread->quit();
}
