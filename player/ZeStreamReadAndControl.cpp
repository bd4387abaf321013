#include "player/ZeStreamReadAndControl.h"

#include "app/Log.h"
#include "player/SeekIndex.h"
#include "player/ZeAudioFilePlayer.h"
#include "video/VideoClock.h"
#include "video/ZeScaler.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString kLog = QStringLiteral("ZeStream read & control :: ");

// Pictures that may wait for the decoding thread: a tick that finds more
// waits, so that playback slows down rather than falling behind.
constexpr int kMaxPendingPictures = 2;
// Key frames further apart than this are a gap in the recordings, not an
// interval: fast play jumps over it instead of holding the picture.
constexpr qint64 kLongestKeyFrameGapMs = 10000;
// Frames further apart than this at 1x: a gap in the recordings, played
// on from the frame after it rather than waited out.
constexpr qint64 kLongestFrameGapMs = 3000;
// The longest wait of the 1x timer, so that it looks again now and then.
constexpr qint64 kLongestTickMs = 500;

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

bool same_file(const QFileInfo& a, const QFileInfo& b)
{
    const QString pa = a.canonicalFilePath();
    const QString pb = b.canonicalFilePath();
    return !pa.isEmpty() && !pb.isEmpty() && pa == pb;
}

QString seek_path_of(const QString& path)
{
    if (path.contains(QLatin1String(".zevideo")))
        return QString(path).replace(QLatin1String(".zevideo"), QLatin1String(".zeseek"));
    if (path.contains(QLatin1String(".zeaudio")) && !path.contains(QLatin1String(".zeaudioseek")))
        return QString(path).replace(QLatin1String(".zeaudio"), QLatin1String(".zeaudioseek"));
    return path;
}
} // namespace

ZeStreamReadAndControl::ZeStreamReadAndControl()
    : pictures(std::make_unique<ZePlaybackDecoder>()), clock(VideoClock::system())
{
    static const int registered = qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
    Q_UNUSED(registered);
    connect(pictures.get(), &ZePlaybackDecoder::picture_ready, this, &ZeStreamReadAndControl::on_picture,
            Qt::QueuedConnection);
    pictures->start();
}

ZeStreamReadAndControl::~ZeStreamReadAndControl()
{
    info(QStringLiteral("destruct"));
    // Pictures still on their way are freed with the engine's posted events.
    pictures.reset();
    forward.future.waitForFinished();
    backward.future.waitForFinished();
    if (timer) {
        timer->stop();
        delete timer.data();
    }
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
    discard_pictures();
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
    QList<ZeFrame> keys;
    QList<int> key_index;
    for (int i = 0; i < frame_list.size(); ++i)
        if (frame_list.at(i).is_keyframe() && frame_usable(i, stream_id)) {
            keys.append(frame_list.at(i));
            key_index.append(i);
        }
    // The first picture decoded proves the recording; nothing is shown yet.
    const int found = pictures->probe(frame_list.first().get_content_type(), keys);
    decoder_ready = found != -2;
    if (!decoder_ready) {
        log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral(" init displayer for stream :: failed to init decoder"));
        return false;
    }
    if (found >= 0) {
        last_read_index = key_index.at(found);
        position = 0;
        return true;
    }
    log_line(QStringLiteral("[ERROR] ") + kLog + QStringLiteral(" init displayer for stream :: failed to read first frame"));
    return false;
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

bool ZeStreamReadAndControl::frame_usable(int index, const QString& stream) const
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
    return true;
}

bool ZeStreamReadAndControl::request_picture(int first, int target, bool backward_reading)
{
    if (!frame_usable(target, stream_id))
        return false;
    QList<ZeFrame> frames;
    for (int j = qMax(0, first); j < target; ++j)
        if (frame_usable(j, stream_id))
            frames.append(frame_list.at(j));
    const ZeFrame& f = frame_list.at(target);
    frames.append(f);
    last_read_index = target;
    ZePlaybackDecoder::Label label{target, display_time(f.get_timestamp()), effective_rate};
    if (backward_reading)
        pictures->show_backward(std::move(frames), std::move(label));
    else
        pictures->show(std::move(frames), std::move(label));
    ++pending_pictures;
    // The sound follows the picture decided on, which reaches the view
    // within a decode.
    const qint64 ms = seek_index::frame_time_ms(f);
    if (ms >= 0 && (last_video_clock < 0 || qAbs(ms - last_video_clock) >= 100)) {
        last_video_clock = ms;
        emit video_clock_ms(ms);
    }
    return true;
}

void ZeStreamReadAndControl::on_picture(ZePlaybackPicture picture)
{
    if (picture.serial < discard_before)
        return;
    pending_pictures = qMax(0, pending_pictures - 1);
    // A frame that gave no picture is passed over.
    if (!picture.scaled || !picture.scaled->buf[0] || !picture.decoded)
        return;
    // Nobody would release the reference.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ZeStreamReadAndControl::release_display_buf)))
        return;
    const QSize decoded(picture.decoded->width, picture.decoded->height);
    if (decoded != source_size) {
        source_size = decoded;
        emit set_codec_size(decoded.width(), decoded.height());
    }
    shown_decoded = picture.decoded;
    shown_label = {picture.frame_id, picture.timestamp, picture.fps};
    shown_size = QSize(picture.scaled->width, picture.scaled->height);
    AVFrame* scaled = picture.scaled.get();
    AVBufferRef* held = av_buffer_ref(scaled->buf[0]);
    if (!held)
        return;
    emit set_display_frame(scaled->data[0], scaled->linesize[0], scaled->width, scaled->height, picture.timestamp,
                           QString(), false, picture.frame_id, picture.fps, picture.decoded->key_frame != 0, held);
    emit release_display_buf(held);
    rescale_if_stale();
}

void ZeStreamReadAndControl::discard_pictures()
{
    pictures->cancel_queued();
    pictures->drop_backward();
    discard_before = pictures->next_serial();
    pending_pictures = 0;
    backward_ahead.clear();
    pace.anchored = false;
}

void ZeStreamReadAndControl::set_display_size(int width, int height, bool keep_aspect, int zoom_factor)
{
    if (width == view_width && height == view_height && keep_aspect == view_keep && zoom_factor == view_zoom)
        return;
    view_width = width;
    view_height = height;
    view_keep = keep_aspect;
    view_zoom = zoom_factor;
    pictures->set_view(width, height, keep_aspect, zoom_factor);
    rescale_if_stale();
}

void ZeStreamReadAndControl::rescale_if_stale()
{
    // Playing, the next picture comes at the view's size; held, the one on
    // screen is made again when its size changes. A picture on its way may
    // have been made before the change, so its arrival checks again.
    if (!shown_decoded || is_timer_running() || pending_pictures > 0)
        return;
    if (ZePlaybackDecoder::picture_size(shown_decoded->width, shown_decoded->height, view_width, view_height,
                                        view_keep, view_zoom)
        == shown_size)
        return;
    pictures->rescale(shown_decoded, shown_label);
    ++pending_pictures;
}

QImage ZeStreamReadAndControl::full_resolution_picture() const
{
    return ZeScaler::full_size_image(shown_decoded.get(), QStringLiteral("player snapshot"));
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

int ZeStreamReadAndControl::keyframe_at_or_after(int index) const
{
    for (int k = qMax(0, index); k < frame_list.size(); ++k)
        if (frame_list.at(k).is_keyframe())
            return k;
    return -1;
}

qint64 ZeStreamReadAndControl::frame_ms(int index) const
{
    return seek_index::frame_time_ms(frame_list.at(index));
}

bool ZeStreamReadAndControl::show_from_keyframe(int target, bool backward_reading)
{
    const int k = keyframe_at_or_before(target);
    if (k < 0)
        return false;
    const bool asked = request_picture(k, target, backward_reading);
    emit_time(target);
    position = target;
    pace.anchored = false;
    return asked;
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
    pending_pictures = qMax(0, pending_pictures - pictures->cancel_queued());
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
    pace.anchored = false;
    stop_and_drop_timer();
    timer = new QTimer(this);
    // A coarse timer may fire early by a twentieth of its interval.
    timer->setTimerType(Qt::PreciseTimer);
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
    // Backward reading's cache is no use forward.
    pictures->drop_backward();
    backward_ahead.clear();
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
        pace.anchored = false;
        timer->start();
        if (audio && rate == 1)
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
    discard_pictures();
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
        const qint64 t = seek_index::frame_time_ms(f);
        if (t < target)
            continue;
        // What was asked before the seek is of no use any more.
        pending_pictures = qMax(0, pending_pictures - pictures->cancel_queued());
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
    pace.anchored = false;
    if (frame_list.at(index).is_keyframe())
        request_picture(index, index, false);
    emit_time(index);
}

// ------------------------------------------------------------ sound

bool ZeStreamReadAndControl::init_audio_and_start(const QString& seek_path)
{
    // Opening or seeking a file goes on to play it.
    return take_sound(seek_path, last_video_clock, true);
}

bool ZeStreamReadAndControl::take_sound(const QString& seek_path, qint64 at_ms, bool playing)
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
    // Sound is heard at 1x only.
    const bool heard = playing && rate == 1;
    if (audio) {
        info(QStringLiteral("init audio & start :: set new audio file :: ") + audio_path);
        QMetaObject::invokeMethod(audio, "change_zeaudio_file", Qt::QueuedConnection, Q_ARG(QString, audio_path));
        if (at_ms > 0)
            QMetaObject::invokeMethod(audio, "seek", Qt::QueuedConnection, Q_ARG(qlonglong, at_ms));
        QMetaObject::invokeMethod(audio, heard ? "resume" : "pause", Qt::QueuedConnection);
    } else {
        audio = new ZeAudioFilePlayer(audio_path);
        connect(this, &ZeStreamReadAndControl::video_clock_ms, audio, &ZeAudioFilePlayer::set_video_clock_ms,
                Qt::DirectConnection);
        // Made while a picture is on screen: the next clock may come only
        // once the picture has moved on by 100 ms.
        if (last_video_clock > 0)
            audio->set_video_clock_ms(last_video_clock);
        audio->start();
        // Queued behind the thread's start, which opens the file.
        if (at_ms > 0)
            QMetaObject::invokeMethod(audio, "seek", Qt::QueuedConnection, Q_ARG(qlonglong, at_ms));
        if (!heard)
            QMetaObject::invokeMethod(audio, "pause", Qt::QueuedConnection);
    }
    return true;
}

void ZeStreamReadAndControl::sound_follows_file(int index)
{
    const qint64 at = index >= 0 && index < frame_list.size() ? frame_ms(index) : -1;
    take_sound(current_file.filePath(), at, !paused);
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
    if (pending_pictures >= kMaxPendingPictures)
        return;
    if (qAbs(rate) > 1) {
        fast_tick(i, true);
        return;
    }
    paced_tick(i);
}

bool ZeStreamReadAndControl::due_at(qint64 ms, qint64 now_ns) const
{
    return (ms - pace.anchor_ms) * 1000000 <= now_ns - pace.anchor_ns;
}

void ZeStreamReadAndControl::tick_when_due(qint64 ms, qint64 now_ns)
{
    const qint64 wait_ns = pace.anchor_ns + (ms - pace.anchor_ms) * 1000000 - now_ns;
    next_frame_in_ms = int(qBound(qint64(1), (wait_ns + 999999) / 1000000, kLongestTickMs));
    // A timer that is stopped (paused) keeps its rest.
    if (timer && timer->isActive())
        timer->start(next_frame_in_ms);
    else if (timer)
        timer->setInterval(next_frame_in_ms);
}

void ZeStreamReadAndControl::paced_tick(int i)
{
    // The frame shown is the last one whose time stamp the time played has
    // reached: frames come at their recorded times whatever the timer's
    // granularity, the ones a late tick has passed are decoded unseen, and
    // a tick that comes before the next frame is due leaves the picture.
    const qint64 now = clock->monotonic_ns();
    const qint64 t = frame_ms(i);
    if (t < 0) {
        // No time to pace by: shown as it comes.
        if (!resync || frame_list.at(i).is_keyframe()) {
            request_picture(i, i, false);
            resync = false;
        }
        emit_time(i);
        position = i + 1;
        return;
    }
    if (pace.anchored && (t < pace.shown_ms || t - pace.shown_ms > kLongestFrameGapMs))
        pace.anchored = false;  // the time goes back, or a gap in the recordings is jumped
    int pick = i;
    if (pace.anchored) {
        if (!due_at(t, now)) {
            tick_when_due(t, now);
            return;
        }
        while (pick + 1 < frame_list.size()) {
            const qint64 next = frame_ms(pick + 1);
            if (next < frame_ms(pick) || !due_at(next, now))
                break;
            ++pick;
        }
    } else {
        pace = {true, t, now, t};
    }
    if (resync) {
        // From the key frame before, so that the picture goes on from the
        // position at once; none in the file: the next key frame is awaited.
        const int key = keyframe_at_or_before(pick);
        if (key >= 0) {
            request_picture(key, pick, false);
            resync = false;
        }
    } else {
        request_picture(i, pick, false);
    }
    emit_time(pick);
    pace.shown_ms = frame_ms(pick);
    position = pick + 1;
    const qint64 period = fps > 0 ? qint64(1000.0 / fps) : 40;
    tick_when_due(position < frame_list.size() ? qMax(frame_ms(position), pace.shown_ms) : pace.shown_ms + period,
                  now);
}

void ZeStreamReadAndControl::fast_tick(int from, bool forward_reading)
{
    const int first =
        from < 0 ? -1 : (forward_reading ? keyframe_at_or_after(from) : keyframe_at_or_before(from));
    if (first < 0) {
        if (forward_reading)
            on_end_reached();
        else
            on_begin_reached();
        return;
    }
    // The way the recorded time runs: later forward, earlier backward.
    const int way = forward_reading ? 1 : -1;
    const qint64 now = clock->monotonic_ns();
    int pick = first;
    if (pace.anchored && way * (frame_ms(first) - pace.shown_ms) <= kLongestKeyFrameGapMs) {
        const qint64 due = pace.anchor_ms + way * qint64(qAbs(rate)) * ((now - pace.anchor_ns) / 1000000);
        pick = -1;
        for (int k = first; k >= 0 && k < frame_list.size(); k += way) {
            if (!frame_list.at(k).is_keyframe())
                continue;
            if (way * (frame_ms(k) - due) > 0)
                break;
            pick = k;
        }
        // The next key frame is not due yet: the one on screen stays.
        if (pick < 0)
            return;
    } else {
        pace = {true, frame_ms(first), now, 0};
    }
    request_picture(pick, pick, false);
    emit_time(pick);
    pace.shown_ms = frame_ms(pick);
    position = forward_reading ? pick + 1 : pick;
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
            log_line(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") + current_file.fileName());
            sound_follows_file(position);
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
    // The decoder is behind: this tick waits, and the next one moves back
    // by the time since the last tick that showed a frame.
    if (pending_pictures >= kMaxPendingPictures)
        return;
    if (qAbs(rate) > 1) {
        // A key frame that cannot be read is passed over, not retried.
        fast_tick(position - 1, false);
        return;
    }
    // Frames to move back: the time since the last move over the recorded
    // frame duration, a tick up to a quarter of a frame early counting as on
    // time. What is left over (or owed) counts at the next tick, so that a
    // timer a little early or late (or ticking at a rounded interval) keeps
    // the recorded pace; a late tick passes over at most 5 frames.
    const qint64 now = clock->monotonic_ns();
    const qint64 frame_ns = fps > 0 ? qint64(1e9 / fps) : qint64(qMax(1, backward_interval)) * 1000000;
    qint64 ticks = qMax(qint64(0), (now - last_backward_tick + frame_ns / 4) / frame_ns);
    if (ticks > 5) {
        ticks = 5;
        last_backward_tick = now;
    } else {
        last_backward_tick += ticks * frame_ns;
    }
    if (position <= 0) {
        on_begin_reached();
        return;
    }
    const int g = position - int(ticks);
    const int k = g < 0 ? -1 : keyframe_at_or_before(g);
    if (k < 0) {
        on_begin_reached();
        return;
    }
    show_from_keyframe(g, true);
    prefetch_backward_ahead(k, g);
}

void ZeStreamReadAndControl::prefetch_backward_ahead(int key, int target)
{
    // From the middle of an interval on, the one before it is decoded.
    const int next_key = keyframe_at_or_after(key + 1);
    const int length = (next_key < 0 ? int(frame_list.size()) : next_key) - key;
    if (target - key > length / 2)
        return;
    QList<ZeFrame> interval;
    const int before = keyframe_at_or_before(key - 1);
    if (before >= 0) {
        interval = frame_list.mid(before, key - before);
    } else if (backward_prefetch_finished() && same_file(backward.target, previous_file())) {
        // The previous file's last interval, once its index is parsed.
        const QList<ZeFrame> frames = backward.future.result();
        int last_key = -1;
        for (int i = int(frames.size()) - 1; i >= 0 && last_key < 0; --i)
            if (frames.at(i).is_keyframe())
                last_key = i;
        if (last_key >= 0)
            interval = frames.mid(last_key);
    }
    if (interval.isEmpty())
        return;
    const QString id = interval.first().get_file_path() + QLatin1Char('@') + QString::number(interval.first().get_offset());
    if (id == backward_ahead)
        return;
    backward_ahead = id;
    pictures->prefetch_backward(std::move(interval));
}

void ZeStreamReadAndControl::switch_to_previous_prefetched(const QString& log_text)
{
    current_file = backward.target;
    frame_list = backward.future.result();
    position = last_read_index = int(frame_list.size()) - 1;
    resync = false;
    log_line(log_text + (log_text.endsWith(QLatin1String(": ")) ? current_file.fileName() : QString()));
    sound_follows_file(position);
    reset_backward_prefetch();
    triggerPrefetchPrev(stream_id);
    // A step back across files shows the previous file's last frame.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (busy || frame_list.isEmpty())
                return;
            FlagGuard guard(busy);
            show_from_keyframe(int(frame_list.size()) - 1, true);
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
        show_from_keyframe(e, true);
        // The next steps back may need the interval before.
        prefetch_backward_ahead(keyframe_at_or_before(e), e);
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
    // A prefetch made for another file's neighbour (before a step back into
    // the file before) would pass over a file.
    if (forward.started && forward.future.isFinished() && same_file(forward.target, next_file())
        && !forward.future.result().isEmpty()) {
        current_file = forward.target;
        frame_list = forward.future.result();
        position = 0;
        info(QStringLiteral("next :: switching to next file (prefetched): ") + current_file.fileName());
        sound_follows_file(position);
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
            info(QStringLiteral("next :: switched to next file (sync): ") + candidate.fileName() + QStringLiteral(" (stream=")
                 + stream_id + QLatin1Char(')'));
            sound_follows_file(position);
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
    if (backward.started && backward.future.isFinished() && same_file(backward.target, previous_file())
        && !backward.future.result().isEmpty()) {
        current_file = backward.target;
        frame_list = backward.future.result();
        position = int(frame_list.size()) - 1;
        info(QStringLiteral("prev :: switching to previous file (prefetched): ") + current_file.fileName());
        sound_follows_file(position);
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
            info(QStringLiteral("prev :: switched to previous file (sync): ") + candidate.fileName()
                 + QStringLiteral(" (stream=") + stream_id + QLatin1Char(')'));
            sound_follows_file(position);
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
