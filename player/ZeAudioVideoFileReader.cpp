#include "player/ZeAudioVideoFileReader.h"

#include "app/Log.h"
#include "player/SeekIndex.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/VideoDecoder.h"

#include <QFile>
#include <QMutexLocker>

namespace {
const QString kLog = QStringLiteral("ZeAudioVideo file reader :: ");

void info(const QString& text) { log_message(QStringLiteral("[INFO] ") + kLog + text); }
void warn(const QString& text) { log_message(QStringLiteral("[WARN] ") + kLog + text); }
void error(const QString& text) { log_message(QStringLiteral("[ERROR] ") + kLog + text); }
} // namespace

ZeAudioVideoFileReader::ZeAudioVideoFileReader(QFileInfoList files_, QString stream_id_, QString begin_time_,
                                               QString end_time_)
    : files(std::move(files_)), stream_id(std::move(stream_id_)), begin_time(std::move(begin_time_)),
      end_time(std::move(end_time_))
{
}

ZeAudioVideoFileReader::ZeAudioVideoFileReader(QFileInfoList files_, QString stream_id_)
    : ZeAudioVideoFileReader(std::move(files_), std::move(stream_id_), QString(), QString())
{
}

ZeAudioVideoFileReader::~ZeAudioVideoFileReader()
{
    info(QStringLiteral("destruct"));
    decoder.reset();
}

void ZeAudioVideoFileReader::set_frame_queue(std::shared_ptr<FrameQueue> queue)
{
    shared_queue = std::move(queue);
    frame_queue = shared_queue ? &shared_queue->frames() : nullptr;
    queue_mutex = shared_queue ? &shared_queue->mutex() : nullptr;
}

int ZeAudioVideoFileReader::get_frame_count() const
{
    QMutexLocker lock(&state_mutex);
    return frame_list.isEmpty() ? -1 : int(frame_list.size());
}

double ZeAudioVideoFileReader::get_fps() const
{
    QMutexLocker lock(&state_mutex);
    return fps;
}

ZeFrame ZeAudioVideoFileReader::get_frame(int index) const
{
    QMutexLocker lock(&state_mutex);
    if (index < 0 || index >= frame_list.size())
        return ZeFrame();
    return frame_list.at(index);
}

QString ZeAudioVideoFileReader::get_stream_id() const
{
    QMutexLocker lock(&state_mutex);
    return stream_id;
}

void ZeAudioVideoFileReader::stop()
{
    info(QStringLiteral("stop"));
    stop_flag.store(true);
}

double ZeAudioVideoFileReader::estimate_fps(const QList<ZeFrame>& list) const
{
    const double estimate = seek_index::frame_rate(list);
    info(QStringLiteral("Get FPS :: ") + QString::number(estimate, 'f', 2));
    return estimate;
}

QList<ZeFrame> ZeAudioVideoFileReader::read_seek_file(QFileInfoList list, QString wanted_stream, QString begin,
                                                      QString end, bool init)
{
    QList<ZeFrame> result;
    bool inside = false;
    for (const QFileInfo& f : list) {
        if (stop_flag.load())
            break;
        if (read_files.contains(f))
            continue;
        const QString path = f.filePath();
        info(QStringLiteral("Read Seek File :: file :: ") + path);
        const seek_index::Paths paths = seek_index::paths_for(path);
        info(QStringLiteral("Read Seek File :: seek :: ") + paths.index);
        const QString camera_id = seek_index::camera_id_of(paths.index);
        QFile index(paths.index);
        if (paths.index.isEmpty() || !index.open(QIODevice::ReadOnly)) {
            // Left unread: the next call tries it again; the files after it
            // are still read.
            info(QStringLiteral("Read Seek File :: Error Opening Seek File ") + paths.index);
            continue;
        }
        QString camera_name;
        if (!camera_id.isEmpty()) {
            if (!cameras.isEmpty())
                camera_name = cameras.value(camera_id.toInt());
            if (camera_name.isEmpty())
                camera_name = QStringLiteral("CAMERA ") + camera_id;
        }
        QList<ZeFrame> own;
        QStringList streams;
        qint64 offset = 0;
        char buffer[512];
        int line_number = 0;
        while (!stop_flag.load()) {
            const qint64 n = index.readLine(buffer, sizeof buffer);
            if (n <= 0)
                break;
            ++line_number;
            const QByteArray line = QByteArray(buffer, int(n)).trimmed();
            if (line.isEmpty())
                continue;
            ZeFrame frame;
            if (!seek_index::parse_line(line, paths.kind, frame)) {
                // Every later offset would be wrong.
                warn(QStringLiteral("Read Seek File :: malformed line ") + QString::number(line_number) + QStringLiteral(" in ")
                     + paths.index + QStringLiteral(", rest of the index ignored"));
                break;
            }
            frame.set_camera_name(camera_name);
            frame.set_file_path(paths.data);
            frame.set_offset(offset);
            offset += qMax(0, frame.get_size());
            if (!frame.get_streamid().isEmpty() && !streams.contains(frame.get_streamid()))
                streams.append(frame.get_streamid());
            if (begin.isEmpty() || end.isEmpty()) {
                frame.set_in_period(1);
            } else {
                const QString t = frame.get_timestamp().mid(8, 6);
                if (!inside) {
                    if (t < begin || !(t < end)) {
                        frame.set_in_period(0);
                    } else {
                        inside = true;
                    }
                }
                if (inside) {
                    frame.set_in_period(1);
                    if (!(t < end))
                        inside = false;
                }
            }
            own.append(frame);
        }
        if (!streams.isEmpty() && !streams.contains(wanted_stream)) {
            wanted_stream = streams.first();
            {
                QMutexLocker lock(&state_mutex);
                stream_id = wanted_stream;
            }
            info(QStringLiteral("Read Seek File :: ID STREAM NOT FOUND set it to ") + wanted_stream);
        }
        for (const ZeFrame& frame : std::as_const(own))
            if (frame.get_in_period() == 1 && frame.get_streamid() == wanted_stream)
                result.append(frame);
        info(QStringLiteral("Read Seek File :: readed file ") + path);
        read_files.append(f);
        if (init && !result.isEmpty()) {
            info(QStringLiteral("Read Seek File :: used for init & framelist size ") + QString::number(result.size()));
            break;
        }
    }
    const double estimate = result.isEmpty() ? -1.0 : estimate_fps(result);
    QMutexLocker lock(&state_mutex);
    frame_list = result;
    if (!result.isEmpty())
        fps = estimate;
    return result;
}

bool ZeAudioVideoFileReader::init_displayer(QString wanted_stream)
{
    info(QStringLiteral("init displayer for stream ") + wanted_stream + QStringLiteral(" :: list size ")
         + QString::number(files.size()) + QStringLiteral(" :: interval ") + begin_time + QStringLiteral(" - ") + end_time);
    {
        QMutexLocker lock(&state_mutex);
        stream_id = wanted_stream;
    }
    if (read_seek_file(files, wanted_stream, begin_time, end_time, true).isEmpty()) {
        error(QStringLiteral("init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    // The index may have switched the stream.
    wanted_stream = get_stream_id();
    if (!init_decoder(wanted_stream)) {
        error(QStringLiteral("init displayer for stream :: failed to init decoder"));
        return false;
    }
    const int count = get_frame_count();
    for (int j = 0; j < count; ++j)
        if (read_frame(true, j, wanted_stream))
            return true;
    error(QStringLiteral("init displayer for stream :: failed to read first frame"));
    return false;
}

bool ZeAudioVideoFileReader::init_decoder(QString wanted_stream)
{
    info(QStringLiteral("init decoder for stream ") + wanted_stream);
    decoder = std::make_unique<VideoDecoder>();
    const ZeFrame first = get_frame(0);
    if (stop_flag.load() || get_frame_count() < 1 || first.get_streamid() != wanted_stream)
        return false;
    const QString codec = seek_index::codec_for_content_type(first.get_content_type());
    if (codec.isEmpty()) {
        warn(QStringLiteral("init decoder :: no decoder for content type ") + first.get_content_type());
        return false;
    }
    const std::string name = codec.toStdString();
    return decoder->open_decoder(name) || decoder->open_decoder(name);
}

bool ZeAudioVideoFileReader::read_frame(bool probe, int index, QString wanted_stream)
{
    if (index < 0) {
        warn(QStringLiteral("read frame :: invalid index"));
        return false;
    }
    const int count = get_frame_count();
    if (count < 1) {
        warn(QStringLiteral("read frame :: framelist empty"));
        return false;
    }
    if (index >= count) {
        warn(QStringLiteral("read frame :: index out of bounds"));
        return false;
    }
    const ZeFrame f = get_frame(index);
    if (f.get_streamid() != wanted_stream)
        return false;
    QFile data(f.get_file_path());
    if (!data.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("read frame :: Error Opening Video File ") + f.get_file_path());
        return false;
    }
    // Checked before any buffer is sized from the index.
    if (!seek_index::fits_in(f, data.size()) || !data.seek(f.get_offset())) {
        warn(QStringLiteral("read frame :: short read at ") + QString::number(index) + QStringLiteral(" :: ")
             + QString::number(f.get_size()) + QStringLiteral(" bytes at ") + QString::number(f.get_offset())
             + QStringLiteral(" in ") + QString::number(data.size()));
        return false;
    }
    QByteArray bytes = data.read(f.get_size());
    if (bytes.size() != f.get_size()) {
        warn(QStringLiteral("read frame :: short read ") + QString::number(bytes.size()) + QStringLiteral(" / ")
             + QString::number(f.get_size()));
        return false;
    }
    if (raw_mode) {
        raw_frame = std::move(bytes);
        return true;
    }
    if (!decoder || !decoder->is_open())
        return false;
    AVFrame* picture =
        decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
    if (!picture)
        return true;
    if (probe) {
        info(QStringLiteral("read frame :: codecsize :") + QString::number(decoder->get_width()) + QLatin1Char('x')
             + QString::number(decoder->get_height()));
        return true;
    }
    if (!frame_queue || !queue_mutex)
        return false;
    auto out = std::make_unique<Frame>();
    out->set_frame_id(frames_read);
    out->ref_avframe(picture);
    out->set_height(decoder->get_height());
    out->set_width(decoder->get_width());
    out->set_pix_fmt(decoder->get_pix_fmt());
    out->set_keyframe(decoder->is_keyframe());
    out->set_timestamp(f.get_timestamp().toLatin1().constData());
    out->set_drawoverlay(f.get_camera_name());
    out->set_fps(-1.0);
    out->set_frametag(QString());
    QMutexLocker lock(queue_mutex);
    frame_queue->push_back(out.release());
    return true;
}

int ZeAudioVideoFileReader::read_all_frames()
{
    info(QStringLiteral("read all frames"));
    if (!frame_queue && !raw_mode) {
        error(QStringLiteral("read all frames :: buffer is null"));
        return 0;
    }
    int i = 0;
    if (stop_flag.load())
        return 1;
    do {
        bool room = true;
        if (!raw_mode) {
            QMutexLocker lock(queue_mutex);
            room = qint64(frame_queue->size()) < qint64(max_queue_size);
        }
        if (!room) {
            QThread::msleep(300);
        } else if (i < get_frame_count()) {
            if (!read_frame(false, i, get_stream_id())) {
                error(QStringLiteral("read all frames :: failed to read frame ") + QString::number(i));
                return -1;
            }
            ++i;
            ++frames_read;
        }
        if (i == qMax(0, get_frame_count()) && read_files.size() < files.size() && !stop_flag.load()) {
            if (!read_seek_file(files, get_stream_id(), begin_time, end_time, true).isEmpty())
                i = 0;
            else
                warn(QStringLiteral("read all frames :: failed to read seek & get frames"));
        }
    } while (i < get_frame_count() && !stop_flag.load());
    return 1;
}

void ZeAudioVideoFileReader::run()
{
    init_displayer(get_stream_id());
    read_all_frames();
}
