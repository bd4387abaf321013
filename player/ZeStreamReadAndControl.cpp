#include "player/ZeStreamReadAndControl.h"

#include "app/Log.h"
#include "player/SeekIndex.h"
#include "player/ZeAudioFilePlayer.h"
#include "video/VideoClock.h"
#include "video/VideoDecoder.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString kLog = QStringLiteral("ZeStream read & control :: ");

void log_line(const QString& text) { log_message(text); }
void info(const QString& text) { log_message(QStringLiteral("[INFO] ") + kLog + text); }

// "yyyy-MM-dd HH:mm:ss.zzz" from a seek time stamp.
QString display_time(const QString& s)
{
    return s.mid(0, 4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2) + QLatin1Char(' ')
        + s.mid(8, 2) + QLatin1Char(':') + s.mid(10, 2) + QLatin1Char(':') + s.mid(12, 2) + QLatin1Char('.')
        + s.mid(14, 3);
}

QTime time_of(const QString& s)
{
    return QTime(s.mid(8, 2).toInt(), s.mid(10, 2).toInt(), s.mid(12, 2).toInt(), s.mid(14, 3).toInt());
}

// Clears a flag on every way out of a scope.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

QString seek_path_of(const QString& path)
{
    if (path.contains(QLatin1String(".zevideo")))
        return QString(path).replace(QLatin1String(".zevideo"), QLatin1String(".zeseek"));
    if (path.contains(QLatin1String(".zeaudio")) && !path.contains(QLatin1String(".zeaudioseek")))
        return QString(path).replace(QLatin1String(".zeaudio"), QLatin1String(".zeaudioseek"));
    return path;
}
} // namespace

ZeStreamReadAndControl::ZeStreamReadAndControl() : clock(VideoClock::system())
{
    static const int registered = qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
    Q_UNUSED(registered);
}

ZeStreamReadAndControl::~ZeStreamReadAndControl()
{
    info(QStringLiteral("destruct"));
    forward.future.waitForFinished();
    backward.future.waitForFinished();
    if (timer) {
        timer->stop();
        delete timer.data();
    }
    decoder.reset();
    release_audio();
}

void ZeStreamReadAndControl::set_clock(VideoClock* c)
{
    clock = c ? c : VideoClock::system();
}

int ZeStreamReadAndControl::timer_interval() const
{
    return timer ? timer->interval() : -1;
}

bool ZeStreamReadAndControl::is_timer_running() const
{
    return timer && timer->isActive();
}

bool ZeStreamReadAndControl::forward_prefetch_finished() const
{
    return forward.started && forward.future.isFinished();
}

bool ZeStreamReadAndControl::backward_prefetch_finished() const
{
    return backward.started && backward.future.isFinished();
}

// ------------------------------------------------------------ opening

bool ZeStreamReadAndControl::init_displayer(QFileInfo seek_file, QString stream, QList<QFileInfo> video_files)
{
    info(QStringLiteral(" init displayer for stream ") + stream + QStringLiteral(" with ") + seek_file.fileName());
    // A prefetch of the previous selection must not be taken for this one.
    reset_forward_prefetch();
    reset_backward_prefetch();
    file_list.clear();
    for (const QFileInfo& v : video_files)
        if (v.fileName().contains(QLatin1String(".zevideo")))
            file_list.append(QFileInfo(
                v.absoluteFilePath().replace(QLatin1String(".zevideo"), QLatin1String(".zeseek"))));
    current_file = seek_file;
    close_data_file();
    if (!seek_file.fileName().contains(QLatin1String(".zeaudio"))) {
        init_audio_and_start(seek_file.filePath());
        return init_displayer_for_stream(stream);
    }
    init_audio_and_start(seek_file.absoluteFilePath());
    return true;
}

bool ZeStreamReadAndControl::init_displayer_for_stream(const QString& stream)
{
    info(QStringLiteral(" init displayer for stream ") + stream);
    stream_id = stream;
    position = 0;
    if (read_seek_file(file_list, stream).isEmpty()) {
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral(" init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    decoder_ready = init_decoder(frame_list.first().get_content_type());
    if (!decoder_ready) {
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral(" init displayer for stream :: failed to init decoder"));
        return false;
    }
    for (int i = 0; i < frame_list.size(); ++i) {
        if (!frame_list.at(i).is_keyframe())
            continue;
        if (read_frame(true, i, stream_id)) {
            position = 0;
            return true;
        }
    }
    log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral(" init displayer for stream :: failed to read first frame"));
    return false;
}

bool ZeStreamReadAndControl::init_decoder(const QString& codec)
{
    info(QStringLiteral("init decoder for codec ") + codec);
    decoder = std::make_unique<VideoDecoder>();
    decoder->set_scaler_quality(SWS_SPLINE);
    if (codec.isEmpty())
        return false;
    const std::string name = codec.toStdString();
    return decoder->open_decoder(name) || decoder->open_decoder(name);
}

bool ZeStreamReadAndControl::continue_read(QString path, QString stream, bool start, QString direction)
{
    info(QStringLiteral("continue read :: filename ") + path);
    paused = false;
    const QString seek = seek_path_of(path);
    if (path.contains(QLatin1String(".zeaudio"))) {
        log_line(QStringLiteral("[INFO] Viviviva Canvas :: continue decoding :: audio only"));
        init_audio_and_start(seek);
        return true;
    }
    if (stream != stream_id) {
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral("continue read :: idstream not match"));
        return false;
    }
    init_audio_and_start(seek);
    const QFileInfo seek_info(seek);
    current_file = seek_info;
    if (!file_list.contains(seek_info)) {
        info(QStringLiteral("continue read :: seek not ready :: ") + seek);
        read_seek_file({seek_info}, stream);
    } else {
        info(QStringLiteral("continue read :: seek ready :: ") + path);
        read_seek_file(file_list, stream);
    }
    if (frame_list.isEmpty()) {
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral("continue read :: frame list is empty"));
        return false;
    }
    info(QStringLiteral("continue read :: frame List size :: ") + QString::number(frame_list.size())
         + QStringLiteral(" / ") + direction);
    const bool next = direction.contains(QLatin1String("next"));
    position = next ? 0 : int(frame_list.size()) - 1;
    if (start) {
        if (next)
            read_forward();
        else
            read_backward();
    }
    return true;
}

// ------------------------------------------------------------ seek files

QList<ZeFrame> ZeStreamReadAndControl::parse_seek_file(const QFileInfo& file, const QString& wanted,
                                                       QString* detected, QStringList* streams_out)
{
    QList<ZeFrame> result;
    const seek_index::Paths paths = seek_index::paths_for(file.filePath());
    if (paths.index.isEmpty())
        return result;
    QFile index(paths.index);
    if (!index.open(QIODevice::ReadOnly))
        return result;
    const QByteArray text = index.readAll();
    const QString camera_id = seek_index::camera_id_of(paths.index);
    const QString camera_name = camera_id.isEmpty() ? QString() : QStringLiteral("CAMERA ") + camera_id;
    QStringList streams;
    qint64 offset = 0;
    int line_number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++line_number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        ZeFrame f;
        if (!seek_index::parse_line(line, paths.kind, f)) {
            // Every later offset would be wrong.
            log_line(QStringLiteral("[WARN] ") + kLog + QStringLiteral("parse seek file :: malformed line ")
                     + QString::number(line_number) + QStringLiteral(" in ") + paths.index
                     + QStringLiteral(", rest of the index ignored"));
            break;
        }
        if (paths.kind == QLatin1String("video"))
            f.set_content_type(seek_index::codec_for_content_type(f.get_content_type()));
        f.set_file_path(paths.data);
        f.set_camera_name(camera_name);
        f.set_in_period(1);
        f.set_offset(offset);
        offset += qMax(0, f.get_size());
        if (!f.get_streamid().isEmpty() && !streams.contains(f.get_streamid()))
            streams.append(f.get_streamid());
        if (f.get_streamid() == wanted)
            result.append(f);
    }
    if (detected && !streams.isEmpty() && !streams.contains(wanted))
        *detected = QString(streams.first()).remove(QStringLiteral("video")).remove(QStringLiteral("audio"));
    if (streams_out)
        *streams_out = streams;
    return result;
}

QList<ZeFrame> ZeStreamReadAndControl::parse_and_report(const QFileInfo& file, const QString& stream,
                                                        QString* detected)
{
    QStringList streams;
    QList<ZeFrame> frames = parse_seek_file(file, stream, detected, &streams);
    emit send_available_videostream(streams);
    return frames;
}

QList<ZeFrame> ZeStreamReadAndControl::read_seek_file(const QList<QFileInfo>& list, const QString& stream)
{
    frame_list.clear();
    file_list = list;
    QList<ZeFrame> frames;
    bool taken = false;
    if (forward.started && forward.target == current_file && forward.stream_id == stream) {
        // Parsed ahead already: not read twice.
        const QList<ZeFrame> ready = forward.future.result();
        for (const ZeFrame& f : ready)
            if (f.get_streamid() == stream)
                frames.append(f);
        taken = !frames.isEmpty();
    }
    if (!taken) {
        QString detected;
        frames = parse_and_report(current_file, stream, &detected);
        if (frames.isEmpty() && !detected.isEmpty()) {
            stream_id = detected;
            info(QStringLiteral("ID STREAM NOT FOUND, set to ") + detected);
            frames = parse_and_report(current_file, detected, nullptr);
        }
    }
    reset_forward_prefetch();
    triggerPrefetch(stream_id);
    frame_list = frames;
    if (!frames.isEmpty())
        setup_fps(get_fps());
    else
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral("Read Seek File :: no frame found"));
    return frames;
}

double ZeStreamReadAndControl::get_fps() const
{
    if (frame_list.isEmpty()) {
        log_line(QStringLiteral("[WARN] ") + kLog + QStringLiteral("get FPS :: aucune frame, repli sur 25 fps"));
        return 25.0;
    }
    bool fallback = false;
    const double value = seek_index::frame_rate(frame_list, &fallback);
    if (fallback)
        log_line(QStringLiteral("[WARN] ") + kLog + QStringLiteral("get FPS :: durée < 1 s (")
                 + QString::number(frame_list.size()) + QStringLiteral(" frames), repli sur 25 fps"));
    else
        info(QStringLiteral(" get FPS :: ") + QString::number(value, 'f', 2));
    return value;
}

void ZeStreamReadAndControl::setup_fps(double value)
{
    fps = value;
    effective_rate = rate * fps;
}

// ------------------------------------------------------------ one frame

bool ZeStreamReadAndControl::open_data_file(const QString& path)
{
    if (data_file.isOpen() && data_path == path)
        return true;
    close_data_file();
    data_file.setFileName(path);
    if (!data_file.open(QIODevice::ReadOnly)) {
        log_line(QStringLiteral("[WARN] read frame :: cannot open data file ") + path);
        data_path.clear();
        return false;
    }
    data_path = path;
    return true;
}

void ZeStreamReadAndControl::close_data_file()
{
    if (data_file.isOpen())
        data_file.close();
    data_path.clear();
}

bool ZeStreamReadAndControl::read_frame(bool decode_only, int index, const QString& stream)
{
    if (index < 0) {
        log_line(QStringLiteral("[WARN] read frame :: invalid index"));
        return false;
    }
    if (frame_list.isEmpty()) {
        log_line(QStringLiteral("[WARN] read frame :: framelist empty"));
        return false;
    }
    if (index >= frame_list.size()) {
        log_line(QStringLiteral("[WARN] read frame :: index out of bounds"));
        return false;
    }
    const ZeFrame& f = frame_list.at(index);
    if (f.get_streamid() != stream) {
        log_line(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=") + stream + QStringLiteral(" got=")
                 + f.get_streamid());
        return false;
    }
    if (!open_data_file(f.get_file_path()))
        return false;
    last_read_index = index;
    // Checked before a buffer is sized from the index.
    if (!seek_index::fits_in(f, data_file.size())) {
        const qint64 available = qBound(qint64(0), data_file.size() - f.get_offset(), qint64(qMax(0, f.get_size())));
        log_line(QStringLiteral("[WARN] read frame :: short read ") + QString::number(available) + QStringLiteral(" / ")
                 + QString::number(f.get_size()));
        return false;
    }
    if (!data_file.seek(f.get_offset())) {
        log_line(QStringLiteral("[WARN] read frame :: seek failed"));
        return false;
    }
    const QByteArray bytes = data_file.read(f.get_size());
    if (bytes.size() != f.get_size()) {
        log_line(QStringLiteral("[WARN] read frame :: short read ") + QString::number(bytes.size())
                 + QStringLiteral(" / ") + QString::number(f.get_size()));
        return false;
    }
    if (!decoder || QString::fromStdString(decoder->get_codec_name()) != f.get_content_type()) {
        log_line(QStringLiteral("[INFO] read frame :: decoder change/open to ") + f.get_content_type());
        decoder.reset();
        decoder_ready = init_decoder(f.get_content_type());
    }
    if (!decoder_ready || !decoder || !decoder->is_open()) {
        log_line(QStringLiteral("[WARN] read frame :: decoder not open"));
        return false;
    }
    // Frames only decoded on the way to a target are not converted.
    AVFrame* picture = decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                             int(bytes.size()), !decode_only);
    if (!picture)
        return !decode_only;
    if (decode_only)
        return true;
    AVBufferRef* held = picture->buf[0] ? av_buffer_ref(picture->buf[0]) : nullptr;
    if (!held)
        return false;
    emit set_display_frame(picture->data[0], picture->linesize[0], picture->width, picture->height,
                           display_time(f.get_timestamp()), QString(), false, index, effective_rate,
                           decoder->is_keyframe(), held);
    emit release_display_buf(held);
    const qint64 ms = seek_index::time_ms(f.get_timestamp());
    if (ms >= 0 && (last_video_clock < 0 || qAbs(ms - last_video_clock) >= 100)) {
        last_video_clock = ms;
        emit video_clock_ms(ms);
    }
    return true;
}

void ZeStreamReadAndControl::emit_time(int index)
{
    if (index >= 0 && index < frame_list.size())
        emit setTime(time_of(frame_list.at(index).get_timestamp()));
}

int ZeStreamReadAndControl::keyframe_at_or_before(int index) const
{
    for (int k = qMin(index, int(frame_list.size()) - 1); k >= 0; --k)
        if (frame_list.at(k).is_keyframe())
            return k;
    return -1;
}

bool ZeStreamReadAndControl::show_from_keyframe(int target)
{
    const int k = keyframe_at_or_before(target);
    if (k < 0)
        return false;
    for (int j = k; j < target; ++j)
        read_frame(true, j, stream_id);
    const bool shown = read_frame(false, target, stream_id);
    emit_time(target);
    position = target;
    return shown;
}

// ------------------------------------------------------------ rate, timers, pause

void ZeStreamReadAndControl::change_rate(double x)
{
    info(QStringLiteral(" change rate :: ") + QString::number(x, 'g', 6));
    if ((rate < 0 && x > 0) || (rate > 0 && x < 0)) {
        reset_forward_prefetch();
        reset_backward_prefetch();
    }
    rate = int(x);
    resync = true;
    if (audio) {
        if (x == 1.0) {
            if (last_video_clock > 0)
                QMetaObject::invokeMethod(audio, "seek", Qt::QueuedConnection, Q_ARG(qlonglong, last_video_clock));
            QMetaObject::invokeMethod(audio, "resume", Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(audio, "pause", Qt::QueuedConnection);
        }
    }
    effective_rate = x * fps;
    if (timer)
        timer->stop();
    if (frame_list.isEmpty()) {
        info(QStringLiteral(" change rate  :: no frame"));
        return;
    }
    if (effective_rate > 0) {
        read_forward();
    } else {
        effective_rate = x == -1.0 ? -5.0 : x * fps;
        read_backward();
    }
}

void ZeStreamReadAndControl::start_timer(bool forward_reading, int interval)
{
    paused = false;
    stop_and_drop_timer();
    timer = new QTimer(this);
    if (forward_reading)
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_next_frame(false); });
    else
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_previous_frame(false); });
    timer->setInterval(interval);
    timer->start();
}

namespace {
// Ticks per second and their interval: key frames only above 1x, else the
// recorded pace.
QPair<double, int> tick_rate(int rate, double fps)
{
    if (qAbs(rate) > 1) {
        const int n = 2 * qAbs(rate);
        return {double(n), qMax(1, 1000 / n)};
    }
    const double f = fps > 0 ? fps : 25.0;
    return {f, qMax(1, qRound(1000.0 / f))};
}
} // namespace

void ZeStreamReadAndControl::read_forward()
{
    const auto [n, interval] = tick_rate(rate, fps);
    info((qAbs(rate) > 1 ? QStringLiteral("read forward (keyframes) :: ") : QStringLiteral("read forward (all frames) :: "))
         + QString::number(n, 'g', 4) + QStringLiteral(" fps"));
    start_timer(true, interval);
}

void ZeStreamReadAndControl::read_backward()
{
    const int interval = tick_rate(rate, fps).second;
    backward_interval = interval;
    info(QStringLiteral("read backward :: interval ") + QString::number(interval) + QStringLiteral(" ms"));
    start_timer(false, interval);
    reset_backward_prefetch();
    triggerPrefetchPrev(stream_id);
}

void ZeStreamReadAndControl::stop_and_drop_timer()
{
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void ZeStreamReadAndControl::toggle_pause()
{
    if (!timer)
        return;
    if (timer->isActive()) {
        info(QStringLiteral("set pause"));
        paused = true;
        timer->stop();
        if (audio)
            QMetaObject::invokeMethod(audio, "pause", Qt::QueuedConnection);
    } else {
        info(QStringLiteral("unset pause"));
        paused = false;
        timer->start();
        if (audio)
            QMetaObject::invokeMethod(audio, "resume", Qt::QueuedConnection);
    }
}

void ZeStreamReadAndControl::stop()
{
    info(QStringLiteral("stop"));
    if (timer)
        timer->stop();
    if (audio)
        QMetaObject::invokeMethod(audio, "pause", Qt::QueuedConnection);
    file_list.clear();
    stream_id.clear();
    paused = false;
}

// ------------------------------------------------------------ seeking

void ZeStreamReadAndControl::set_read_timestamp(QString timestamp)
{
    info(QStringLiteral("set read timestamp :: timestamp ") + timestamp);
    resync = true;
    const qint64 target = seek_index::time_ms(timestamp.left(14) + QStringLiteral("000"));
    if (target < 0 || timestamp.size() != 14)
        return;
    for (int i = 0; i < frame_list.size(); ++i) {
        const ZeFrame& f = frame_list.at(i);
        if (!f.is_keyframe())
            continue;
        const qint64 t = seek_index::time_ms(f.get_timestamp());
        if (t < target)
            continue;
        set_index(i);
        if (audio)
            QMetaObject::invokeMethod(audio, "seek", Qt::QueuedConnection, Q_ARG(qlonglong, t / 1000 * 1000));
        return;
    }
}

void ZeStreamReadAndControl::set_index(int index)
{
    position = index;
    resync = true;
    info(QStringLiteral("set index :: ") + QString::number(index));
    if (index < 0 || index >= frame_list.size())
        return;
    if (frame_list.at(index).is_keyframe())
        read_frame(false, index, stream_id);
    emit_time(index);
}

// ------------------------------------------------------------ sound

bool ZeStreamReadAndControl::init_audio_and_start(const QString& seek_path)
{
    info(QStringLiteral("init audio & start :: ") + QFileInfo(seek_path).fileName());
    QString audio_path;
    if (seek_path.contains(QLatin1String(".zeseek")))
        audio_path = QString(seek_path).replace(QLatin1String(".zeseek"), QLatin1String(".zeaudio"));
    else if (seek_path.contains(QLatin1String(".zeaudioseek")))
        audio_path = QString(seek_path).replace(QLatin1String(".zeaudioseek"), QLatin1String(".zeaudio"));
    else
        return false;
    if (!QFileInfo::exists(audio_path)) {
        if (audio)
            QMetaObject::invokeMethod(audio, "pause", Qt::QueuedConnection);
        return false;
    }
    if (audio) {
        info(QStringLiteral("init audio & start :: set new audio file :: ") + audio_path);
        QMetaObject::invokeMethod(audio, "change_zeaudio_file", Qt::QueuedConnection, Q_ARG(QString, audio_path));
        if (last_video_clock > 0)
            QMetaObject::invokeMethod(audio, "seek", Qt::QueuedConnection, Q_ARG(qlonglong, last_video_clock));
        QMetaObject::invokeMethod(audio, "resume", Qt::QueuedConnection);
    } else {
        audio = new ZeAudioFilePlayer(audio_path);
        connect(this, &ZeStreamReadAndControl::video_clock_ms, audio, &ZeAudioFilePlayer::set_video_clock_ms,
                Qt::DirectConnection);
        audio->start();
    }
    return true;
}

void ZeStreamReadAndControl::release_audio()
{
    ZeAudioFilePlayer* player = audio;
    audio = nullptr;
    if (!player)
        return;
    disconnect(this, nullptr, player, nullptr);
    disconnect(player, nullptr, this, nullptr);
    QThread* worker = player->worker_thread();
    if (worker && worker->isRunning()) {
        // Deleted on its own thread once that thread has ended, whatever
        // becomes of the engine meanwhile.
        connect(worker, &QThread::finished, player, &QObject::deleteLater);
        QMetaObject::invokeMethod(player, "request_stop", Qt::QueuedConnection);
    } else {
        delete player;
    }
}

// ------------------------------------------------------------ navigation

void ZeStreamReadAndControl::read_and_display_next_frame(bool step)
{
    if (busy)
        return;
    FlagGuard guard(busy);
    if (frame_list.isEmpty()) {
        info(QStringLiteral("next :: no frame"));
        return;
    }
    if (step) {
        next_step();
        return;
    }
    const int i = position;
    if (i >= frame_list.size()) {
        on_end_reached();
        return;
    }
    if (qAbs(rate) > 1) {
        for (int k = i; k < frame_list.size(); ++k) {
            if (frame_list.at(k).is_keyframe()) {
                read_frame(false, k, stream_id);
                emit_time(k);
                position = k + 1;
                return;
            }
        }
        on_end_reached();
        return;
    }
    if (resync) {
        if (frame_list.at(i).is_keyframe()) {
            read_frame(false, i, stream_id);
            resync = !(rate == 1 || rate == 2);
        }
    } else {
        read_frame(false, i, stream_id);
    }
    emit_time(i);
    position = i + 1;
}

void ZeStreamReadAndControl::next_step()
{
    int n = last_read_index + 1;
    if (n < frame_list.size()) {
        int first_key = -1;
        for (int k = 0; k < frame_list.size(); ++k)
            if (frame_list.at(k).is_keyframe()) {
                first_key = k;
                break;
            }
        if (first_key >= 0) {
            n = qMax(n, first_key);
            show_from_keyframe(n);
            position = n + 1;
            return;
        }
    } else {
        const QFileInfo next = next_file();
        if (next.filePath().isEmpty()) {
            log_line(QStringLiteral("[INFO] next step :: end of list reached"));
            return;
        }
        if (!next_prefetch_matches(next)) {
            reset_forward_prefetch();
            triggerPrefetch(stream_id);
            log_line(QStringLiteral("[INFO] next step :: prefetch restarted for expected next: ") + next.fileName());
            return;
        }
        if (forward.future.isFinished() && !forward.future.result().isEmpty()) {
            current_file = forward.target;
            frame_list = forward.future.result();
            position = 0;
            last_read_index = -1;
            resync = false;
            close_data_file();
            log_line(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") + current_file.fileName());
            reset_forward_prefetch();
            triggerPrefetch(stream_id);
            QMetaObject::invokeMethod(this, [this] { read_and_display_next_frame(true); }, Qt::QueuedConnection);
            return;
        }
        log_line(QStringLiteral("[DBG] next step :: prefetch consistent but not finished yet"));
        return;
    }
    // No key frame in the whole list.
    const QFileInfo next = next_file();
    if (next.filePath().isEmpty() || next_prefetch_matches(next)) {
        on_end_reached();
        return;
    }
    reset_forward_prefetch();
    triggerPrefetch(stream_id);
}

void ZeStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    if (busy)
        return;
    FlagGuard guard(busy);
    if (frame_list.isEmpty()) {
        info(QStringLiteral("prev :: no frame"));
        return;
    }
    if (step) {
        previous_step();
        return;
    }
    if (qAbs(rate) > 1) {
        const int n = position - 1;
        const int k = n < 0 ? -1 : keyframe_at_or_before(n);
        if (k < 0) {
            on_begin_reached();
            return;
        }
        // A key frame that cannot be read is passed over, not retried.
        if (read_frame(false, k, stream_id))
            emit_time(k);
        position = k;
        return;
    }
    const qint64 now = clock->monotonic_ns();
    qint64 ticks = ((now - last_backward_tick) / 1000000) / qMax(1, backward_interval);
    ticks = qBound(qint64(0), ticks, qint64(5));
    last_backward_tick = now;
    if (position <= 0) {
        on_begin_reached();
        return;
    }
    const int g = position - int(ticks);
    if (g < 0 || keyframe_at_or_before(g) < 0) {
        on_begin_reached();
        return;
    }
    show_from_keyframe(g);
}

void ZeStreamReadAndControl::switch_to_previous_prefetched(const QString& log_text)
{
    current_file = backward.target;
    frame_list = backward.future.result();
    position = last_read_index = int(frame_list.size()) - 1;
    resync = false;
    close_data_file();
    log_line(log_text + (log_text.endsWith(QLatin1String(": ")) ? current_file.fileName() : QString()));
    reset_backward_prefetch();
    triggerPrefetchPrev(stream_id);
    // A step back across files shows the previous file's last frame.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (busy || frame_list.isEmpty())
                return;
            FlagGuard guard(busy);
            show_from_keyframe(int(frame_list.size()) - 1);
        },
        Qt::QueuedConnection);
}

void ZeStreamReadAndControl::previous_step()
{
    int d = qMin(int(frame_list.size()) - 1, last_read_index);
    if (d < 1)
        d = 0;
    position = d;
    const int e = d - 1;
    const bool at_first = d == 0;
    if (!at_first && keyframe_at_or_before(e) >= 0) {
        show_from_keyframe(e);
        return;
    }
    const QFileInfo prev = previous_file();
    if (prev.filePath().isEmpty()) {
        log_line(at_first ? QStringLiteral("[INFO] prev step :: start of list reached")
                          : QStringLiteral("[INFO] prev step :: no previous file (no KF before target)"));
        return;
    }
    if (!prev_prefetch_matches(prev)) {
        reset_backward_prefetch();
        triggerPrefetchPrev(stream_id);
        if (at_first)
            log_line(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") + prev.fileName());
        return;
    }
    if (backward.future.isFinished() && !backward.future.result().isEmpty()) {
        switch_to_previous_prefetched(at_first ? QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ")
                                               : QStringLiteral("[INFO] prev step :: switched to previous (prefetched, no KF before target)"));
        return;
    }
    log_line(at_first ? QStringLiteral("[DBG] prev step :: prefetch consistent but not finished yet")
                      : QStringLiteral("[DBG] prev step :: prefetch consistent but not finished (no KF before target)"));
}

QList<ZeFrame> ZeStreamReadAndControl::load_neighbour(const QFileInfo& candidate, const QString& way)
{
    info(way + QStringLiteral(" :: synchronously loading: ") + candidate.fileName());
    QString detected;
    QList<ZeFrame> frames = parse_and_report(candidate, stream_id, &detected);
    if (frames.isEmpty() && !detected.isEmpty() && detected != stream_id) {
        info(way + QStringLiteral(" :: requested stream '") + stream_id
             + QStringLiteral("' not found, retry with detected '") + detected + QLatin1Char('\''));
        frames = parse_and_report(candidate, detected, nullptr);
        if (!frames.isEmpty())
            stream_id = detected;
    }
    return frames;
}

void ZeStreamReadAndControl::on_end_reached()
{
    info(QStringLiteral("next :: end reached, checking next prefetch..."));
    if (forward.started && forward.future.isFinished() && !(forward.target == current_file)
        && !forward.future.result().isEmpty()) {
        current_file = forward.target;
        frame_list = forward.future.result();
        position = 0;
        close_data_file();
        info(QStringLiteral("next :: switching to next file (prefetched): ") + current_file.fileName());
        reset_forward_prefetch();
        triggerPrefetch(stream_id);
        QMetaObject::invokeMethod(this, [this] { read_and_display_next_frame(false); }, Qt::QueuedConnection);
        return;
    }
    QString message;
    const int at = index_in_list(current_file);
    if (at < 0) {
        message = QStringLiteral("[WARN] ") + kLog + QStringLiteral("next :: current file not found in list");
    } else {
        message = QStringLiteral("[INFO] ") + kLog + QStringLiteral("next :: end of list reached");
        for (int i = at + 1; i < file_list.size(); ++i) {
            const QFileInfo candidate = file_list.at(i);
            const QList<ZeFrame> frames = load_neighbour(candidate, QStringLiteral("next"));
            if (frames.isEmpty()) {
                message = QStringLiteral("[WARN] ") + kLog + QStringLiteral("next :: no usable next file found (sync fallback failed)");
                continue;
            }
            current_file = candidate;
            frame_list = frames;
            position = 0;
            close_data_file();
            info(QStringLiteral("next :: switched to next file (sync): ") + candidate.fileName() + QStringLiteral(" (stream=")
                 + stream_id + QLatin1Char(')'));
            reset_forward_prefetch();
            triggerPrefetch(stream_id);
            QMetaObject::invokeMethod(this, [this] { read_and_display_next_frame(false); }, Qt::QueuedConnection);
            return;
        }
    }
    log_line(message);
    stop_and_drop_timer();
}

void ZeStreamReadAndControl::on_begin_reached()
{
    info(QStringLiteral("prev :: begin reached, checking prev prefetch..."));
    if (backward.started && backward.future.isFinished() && !(backward.target == current_file)
        && !backward.future.result().isEmpty()) {
        current_file = backward.target;
        frame_list = backward.future.result();
        position = int(frame_list.size()) - 1;
        close_data_file();
        info(QStringLiteral("prev :: switching to previous file (prefetched): ") + current_file.fileName());
        reset_backward_prefetch();
        triggerPrefetchPrev(stream_id);
        QMetaObject::invokeMethod(this, [this] { read_and_display_previous_frame(false); }, Qt::QueuedConnection);
        return;
    }
    QString message = QStringLiteral("[INFO] ") + kLog
        + QStringLiteral("prev :: no previous file available (start of list reached)");
    const int at = index_in_list(current_file);
    if (at > 0) {
        for (int i = at - 1; i >= 0; --i) {
            const QFileInfo candidate = file_list.at(i);
            const QString before = stream_id;
            const QList<ZeFrame> frames = load_neighbour(candidate, QStringLiteral("prev"));
            if (stream_id != before)
                reset_forward_prefetch();
            if (frames.isEmpty()) {
                message = QStringLiteral("[WARN] ") + kLog
                    + QStringLiteral("prev :: no usable previous file found (sync fallback failed)");
                continue;
            }
            current_file = candidate;
            frame_list = frames;
            position = int(frame_list.size()) - 1;
            close_data_file();
            info(QStringLiteral("prev :: switched to previous file (sync): ") + candidate.fileName()
                 + QStringLiteral(" (stream=") + stream_id + QLatin1Char(')'));
            reset_backward_prefetch();
            triggerPrefetchPrev(stream_id);
            QMetaObject::invokeMethod(this, [this] { read_and_display_previous_frame(false); }, Qt::QueuedConnection);
            return;
        }
    }
    log_line(message);
    stop_and_drop_timer();
}

// ------------------------------------------------------------ prefetch

int ZeStreamReadAndControl::index_in_list(const QFileInfo& file) const
{
    for (int i = 0; i < file_list.size(); ++i)
        if (file_list.at(i) == file)
            return i;
    return -1;
}

QFileInfo ZeStreamReadAndControl::next_file() const
{
    const int at = index_in_list(current_file);
    return at >= 0 && at + 1 < file_list.size() ? file_list.at(at + 1) : QFileInfo();
}

QFileInfo ZeStreamReadAndControl::previous_file() const
{
    const int at = index_in_list(current_file);
    return at > 0 ? file_list.at(at - 1) : QFileInfo();
}

void ZeStreamReadAndControl::start_prefetch(Prefetch& slot, const QFileInfo& target, const QString& stream)
{
    slot.target = target;
    slot.stream_id = stream;
    slot.started = true;
    slot.future = QtConcurrent::run([this, target, stream] {
        QStringList streams;
        QList<ZeFrame> frames = parse_seek_file(target, stream, nullptr, &streams);
        emit send_available_videostream(streams);
        return frames;
    });
}

void ZeStreamReadAndControl::triggerPrefetch(const QString& stream)
{
    const QFileInfo target = next_file();
    if (target.filePath().isEmpty())
        return;
    log_line(QStringLiteral("[DEBUG] Triggering prefetch for: ") + target.fileName());
    start_prefetch(forward, target, stream);
}

void ZeStreamReadAndControl::triggerPrefetchPrev(const QString& stream)
{
    const QFileInfo target = previous_file();
    if (!target.filePath().isEmpty())
        start_prefetch(backward, target, stream);
}

void ZeStreamReadAndControl::reset_forward_prefetch()
{
    info(QStringLiteral("reset Forward Prefetch"));
    forward.future.waitForFinished();
    forward = Prefetch();
}

void ZeStreamReadAndControl::reset_backward_prefetch()
{
    info(QStringLiteral("reset backward Prefetch"));
    backward.future.waitForFinished();
    backward = Prefetch();
}

namespace {
bool same_file(const QFileInfo& a, const QFileInfo& b)
{
    const QString pa = a.canonicalFilePath();
    const QString pb = b.canonicalFilePath();
    return !pa.isEmpty() && !pb.isEmpty() && pa == pb;
}
} // namespace

bool ZeStreamReadAndControl::next_prefetch_matches(const QFileInfo& expected)
{
    if (!forward.started) {
        log_line(QStringLiteral("[DBG] next step :: prefetch invalid"));
        return false;
    }
    if (same_file(expected, forward.target))
        return true;
    log_line(QStringLiteral("[WARN] next step :: prefetch target mismatch: expected=") + expected.fileName()
             + QStringLiteral(" got=") + forward.target.fileName());
    return false;
}

bool ZeStreamReadAndControl::prev_prefetch_matches(const QFileInfo& expected)
{
    if (!backward.started) {
        log_line(QStringLiteral("[DBG] prev step :: prefetch invalid"));
        return false;
    }
    if (same_file(expected, backward.target))
        return true;
    log_line(QStringLiteral("[WARN] prev step :: prefetch target mismatch: expected=") + expected.fileName()
             + QStringLiteral(" got=") + backward.target.fileName());
    return false;
}
