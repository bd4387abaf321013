#include "export/ZeDownload_encode_data.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/ZipHandles.h"
#include "downloads/FileWrite.h"
#include "export/ZeStreamEncoder.h"
#include "export/export_error.h"
#include "export/ZeStreamRemux.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/ZeStreamParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>
#include <QUrl>
#include <cerrno>
#include <vector>

namespace {
constexpr int kEmptyLooksLimit = 30;  // the 31st empty look ends the export
constexpr int kEncodeQueueBound = 30;
constexpr int kRawQueueBound = 60;
constexpr int kMinimumFrames = 50;
constexpr int kRefusalsBeforeDrop = 3;
constexpr int kRemuxCalls = 50;
constexpr qint64 kArchiveReadChunk = 1 << 16;
const QString kRequestFormat = QStringLiteral("yyyyMMddHHmmss");
const QString kFrameFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

void log_line(const char* level, const QString& text)
{
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] Raw data downloader :: ") + text);
}

// Read in UTC: the server stamps its frames in UTC, and no local clock
// change may shift the window.
QDateTime read_request_time(const QString& text)
{
    if (text.size() != 14)
        return QDateTime();
    const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, QTimeZone::utc());
}

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The system's error number behind a libzip error, 0 when it is libzip's own.
int system_error_of(const zip_error_t* e)
{
    return e && zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
}

bool has_picture(const Frame* frame)
{
    const AVFrame* picture = frame->get_avframe();
    return frame->get_width() != -1 && frame->get_height() != -1 && picture && picture->data[0];
}
} // namespace

ZeDownload_encode_data::ZeDownload_encode_data(QString url_scheme_, QString url_host_, QString url_port_,
                                               QString session_id, QString start_time, QString register_filepath_,
                                               QString video_format_, QString video_stream_id, QString cam_name_,
                                               int cam_id, int pre_export, int time_overlay_, int export_time_)
    : QThread(nullptr),
      frame_queue(std::make_shared<FrameQueue>()),
      url_host(std::move(url_host_)),
      url_port(std::move(url_port_)),
      url_scheme(std::move(url_scheme_)),
      register_filepath(std::move(register_filepath_)),
      video_format(std::move(video_format_)),
      cam_name(std::move(cam_name_)),
      time_overlay(time_overlay_),
      export_time(export_time_)
{
    log_line("INFO", QStringLiteral("construct with video format ") + video_format);

    const QDateTime start = read_request_time(start_time);
    if (pre_export < 1)
        request_start = start_time;
    else
        request_start = start.addSecs(-pre_export).toString(kRequestFormat);
    // Both ends count from start_time, not from the request start.
    end_timestamp = start.addSecs(export_time).toString(kFrameFormat);
    const QString request_end = start.addSecs(qint64(export_time) + 1).toString(kRequestFormat);

    playback_path = QStringLiteral("/cgi-bin/playback?");
    if (!session_id.isEmpty())
        playback_path += QStringLiteral("key=") + encoded(session_id);
    if (cam_id >= 0)
        playback_path += QStringLiteral("&id=") + QString::number(cam_id);
    if (!video_stream_id.isEmpty())
        playback_path += QStringLiteral("&resolution=") + encoded(video_stream_id);
    if (!request_start.isEmpty())
        playback_path += QStringLiteral("&starttime=") + encoded(request_start);
    if (!request_end.isEmpty())
        playback_path += QStringLiteral("&endtime=") + encoded(request_end);
    playback_path += QStringLiteral("&zemultipart=1&fps=0&nofpsctrl=1");
}

ZeDownload_encode_data::~ZeDownload_encode_data()
{
    log_line("INFO", QStringLiteral("destruct"));
    const bool running = isRunning();
    if (running) {
        set_stop();
        wait();
    }
    stop_reader();
    drop_queued_frames();
    log_line("INFO", QStringLiteral("destruct :: ") + QString::number(running ? 1 : 0));
}

QString ZeDownload_encode_data::zedownload_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name()
        + QStringLiteral("/ZEDOWNLOAD/");
}

void ZeDownload_encode_data::set_archive_file_name(QString name)
{
    archive_file_name = std::move(name);
}

void ZeDownload_encode_data::set_descriptor_file(QString content64, QString name)
{
    descriptor_file_content64 = std::move(content64);
    descriptor_file_name = std::move(name);
}

void ZeDownload_encode_data::set_empty_queue_waits(int encode_ms, int raw_ms)
{
    encode_wait_ms.store(std::max(1, encode_ms));
    raw_wait_ms.store(std::max(1, raw_ms));
}

void ZeDownload_encode_data::set_stop()
{
    log_line("INFO", QStringLiteral("set stop"));
    stop.store(true);
    {
        QMutexLocker lock(&reader_mutex);
        if (reader) {
            reader->threadStop(false);
            reader->force_libcurl_stop();
        }
    }
    QMutexLocker lock(&wait_mutex);
    stop_condition.wakeAll();
}

void ZeDownload_encode_data::set_stop_from_user()
{
    log_message_utf8("[INFO] Raw data downloader ::set stop from user");
    stopped_by_user.store(true);
    set_stop();
}

void ZeDownload_encode_data::wait_for_frames(int ms)
{
    QMutexLocker lock(&wait_mutex);
    if (!stop.load())
        stop_condition.wait(&wait_mutex, ms);
}

void ZeDownload_encode_data::start_reader(bool raw_mode, int bound)
{
    auto created = std::make_unique<ZeStreamParser>(url_scheme, url_host, url_port, QStringLiteral("-1"),
                                                    playback_path, false, QString(), false, nullptr);
    created->set_id("RAW DATA");
    created->set_queue_mode(true);
    created->set_raw_mode(raw_mode);
    created->set_frame_queue(frame_queue);
    created->set_max_list_size(bound);
    ZeStreamParser* started = created.get();
    {
        QMutexLocker lock(&reader_mutex);
        reader = std::move(created);
    }
    started->start(QThread::InheritPriority);
}

void ZeDownload_encode_data::stop_reader()
{
    std::unique_ptr<ZeStreamParser> ending;
    {
        QMutexLocker lock(&reader_mutex);
        ending = std::move(reader);
    }
    if (!ending)
        return;
    ending->threadStop(false);
    ending->force_libcurl_stop();
    ending->wait();
}

void ZeDownload_encode_data::drop_queued_frames()
{
    QMutexLocker lock(&frame_queue->mutex());
    for (Frame* f : frame_queue->frames())
        delete f;
    frame_queue->frames().clear();
}

Frame* ZeDownload_encode_data::head_frame(int wait_ms, const char* context, int& empty_looks, bool& timed_out)
{
    if (Frame* head = frame_queue->front()) {
        empty_looks = 0;
        return head;
    }
    wait_for_frames(wait_ms);
    if (++empty_looks > kEmptyLooksLimit) {
        log_line("ERROR", QLatin1String(context) + QStringLiteral(" :: frame waited ") + QString::number(empty_looks)
                              + QStringLiteral(" stop encoding."));
        stop.store(true);
        timed_out = true;
    }
    return nullptr;
}

bool ZeDownload_encode_data::frame_after_end(const Frame* frame) const
{
    return QString::fromLatin1(frame->get_timestamp_cstr()) > end_timestamp;
}

void ZeDownload_encode_data::remove_file(const QString& path, const char* context) const
{
    // Only what an export writes: never a device or a folder at that path.
    if (QFileInfo::exists(path) && !remove_written_file(path))
        log_line("WARN", QLatin1String(context) + QStringLiteral(" :: Failed to remove file ") + path);
}

void ZeDownload_encode_data::run()
{
    log_line("INFO", QStringLiteral("start stream parser :: video format ") + video_format);
    // A rerun starts afresh: no reader, no frame and no stop of the last run.
    stop_reader();
    drop_queued_frames();
    stop.store(false);
    stopped_by_user.store(false);
    cause.set(QString());
    if (!archive_file_name.isEmpty() && QFileInfo::exists(archive_file_name)) {
        log_line("ERROR", QStringLiteral("archive file already exist"));
        emit error(-29);
        return;
    }
    if (video_format.toLower().contains(QLatin1String("raw")))
        run_raw();
    else
        run_encode();
}

void ZeDownload_encode_data::run_encode()
{
    start_reader(false, kEncodeQueueBound);
    std::unique_ptr<ZeStreamEncoder> encoder;
    int empty_looks = 0;
    int encoded_frames = 0;
    int refusals = 0;
    bool timed_out = false;
    bool reached_end = false;
    bool write_failed = false;
    FileIdentity output_identity;  // the file this export writes, once it is open

    while (!stop.load()) {
        Frame* head = head_frame(encode_wait_ms.load(), "raw zestream", empty_looks, timed_out);
        if (!head)
            continue;
        if (!encoder) {
            QString codec = video_format;
            if (codec.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                codec = QStringLiteral("libx264");
            else if (codec.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                codec = QStringLiteral("hevc");
            if (!has_picture(head)) {
                log_line("WARN", QStringLiteral("raw zestream :: remove frame ") + QString::number(head->get_frame_id())
                                     + QStringLiteral(" / invalid size"));
                delete frame_queue->take_front_if(head);
                continue;
            }
            encoder = std::make_unique<ZeStreamEncoder>();
            if (!encoder->init_encoder(register_filepath, codec.toLower(), 2048, head->get_fps(), head->get_width(),
                                       head->get_height(), time_overlay != 0, QStringLiteral("large"),
                                       head->get_pix_fmt(), nullptr, 10)) {
                log_line("ERROR", QStringLiteral("raw zestream :: failed to init encoder"));
                const int why = encoder->system_error();
                // Made or emptied by this export: nothing of it is kept.
                if (encoder->opened_output())
                    remove_file(register_filepath, "raw zestream :: init");
                encoder.reset();
                set_stop();
                stop_reader();
                if (why != 0) {
                    cause.set(file_error_text(why, register_filepath));
                    emit error(-9);
                } else {
                    emit error(-5);
                }
                return;
            }
            output_identity = file_identity(register_filepath);
            continue;
        }
        if (frame_after_end(head)) {
            reached_end = true;
            set_stop();
            break;
        }
        const QString timestamp = QString::fromLatin1(head->get_timestamp_cstr());
        if (encoder->encode_frame(head->get_avframe(), head->get_width(), head->get_height(), timestamp, cam_name,
                                  head->get_frame_id())) {
            emit frame_downloaded_encoded(timestamp, end_timestamp);
            delete frame_queue->take_front_if(head);
            ++encoded_frames;
            refusals = 0;
        } else if (encoder->has_write_error()) {
            log_line("ERROR", QStringLiteral("raw zestream :: failed to write to ") + register_filepath);
            write_failed = true;
            set_stop();
        } else if (++refusals >= kRefusalsBeforeDrop) {
            log_line("WARN", QStringLiteral("raw zestream :: remove frame ") + QString::number(head->get_frame_id())
                                 + QStringLiteral(" / refused by the encoder"));
            delete frame_queue->take_front_if(head);
            refusals = 0;
        }
    }
    stop_reader();

    if (!encoder) {
        if (stopped_by_user.load())
            emit error(-34);
        else if (timed_out || reached_end)
            emit error(-10);  // no frame of the window came
        else
            emit finished();
        return;
    }
    // A stopped export is removed: no need to wait for the encoder's last frames.
    if (!stopped_by_user.load() && !encoder->end_encoding())
        write_failed = true;
    const int why = encoder->system_error();
    const qint64 written = encoder->written_size();
    encoder.reset();
    // Written and closed is not yet there: a folder removed meanwhile takes
    // the file with it while every write still succeeds.
    bool missing = false;
    if (!write_failed && !stopped_by_user.load()) {
        const QFileInfo output(register_filepath);
        missing = !output.isFile() || file_identity(register_filepath) != output_identity || output.size() != written;
        if (missing)
            log_line("ERROR", QStringLiteral("raw zestream :: export file missing or changed :: ") + register_filepath);
    }
    int result = 1;
    if (timed_out)
        result = -10;
    if (encoded_frames < kMinimumFrames)
        result = -14;
    if (missing) {
        result = -36;
        cause.set(changed_text(register_filepath));
    }
    if (write_failed) {
        result = export_error::kWriteFailed;
        cause.set(why != 0 ? file_error_text(why, register_filepath) : QString());
    }
    if (stopped_by_user.load()) {
        result = -34;
        cause.set(QString());
    }
    // Only the file this export wrote goes: one put there meanwhile is someone else's.
    if ((result == -34 || result == -14 || result == export_error::kWriteFailed || result == -36)
        && file_identity(register_filepath) == output_identity)
        remove_file(register_filepath, "raw zestream :: archive");
    if (result != 1) {
        emit error(result);
        return;
    }
    const int done = complete(register_filepath);
    if (done == 1)
        emit finished();
    else
        emit error(done);
}

void ZeDownload_encode_data::run_raw()
{
    log_line("INFO", QStringLiteral("start zestream remuxer :: register filepath :: absolute path ")
                         + QFileInfo(register_filepath).absolutePath());
    QDir().mkpath(zedownload_folder());
    // Each export has files of its own: two may run at once.
    QTemporaryDir work(zedownload_folder() + QStringLiteral("export-XXXXXX"));
    QFile raw(work.filePath(QStringLiteral("tmp.raw")));
    const int open_why = work.isValid() ? open_output(raw, QIODevice::WriteOnly | QIODevice::Truncate) : ENOENT;
    if (open_why != 0) {
        log_line("ERROR", QStringLiteral("zestream remuxer :: failed to open temporary file"));
        cause.set(file_error_text(open_why, raw.fileName()));
        emit error(-20);
        return;
    }
    const QString raw_path = raw.fileName();
    log_line("INFO", QStringLiteral("start zestream remuxer"));
    start_reader(true, kRawQueueBound);

    int empty_looks = 0;
    int written_frames = 0;
    double stream_fps = -1.0;
    bool timed_out = false;
    bool write_failed = false;
    while (!stop.load()) {
        Frame* head = head_frame(raw_wait_ms.load(), "zestream remuxer", empty_looks, timed_out);
        if (!head)
            continue;
        if (frame_after_end(head)) {
            set_stop();
            break;
        }
        const int size = head->get_data_size();
        if (size <= 0 || !head->get_data()) {
            delete frame_queue->take_front_if(head);  // an empty part carries nothing to keep
            continue;
        }
        if (const int why = write_all(raw, reinterpret_cast<const char*>(head->get_data()), size)) {
            log_line("ERROR", QStringLiteral("zestream remuxer :: failed to write temporary file :: ")
                                  + system_error_text(why));
            cause.set(file_error_text(why, raw_path));
            write_failed = true;
            set_stop();
            break;
        }
        if (stream_fps <= 0.0)
            stream_fps = head->get_fps();
        ++written_frames;
        emit frame_downloaded_encoded(QString::fromLatin1(head->get_timestamp_cstr()), end_timestamp);
        delete frame_queue->take_front_if(head);
    }
    stop_reader();
    log_line("INFO", QStringLiteral("zestream remuxer :: outfile close"));
    if (const int why = close_output(raw); why != 0 && !write_failed) {
        log_line("ERROR", QStringLiteral("zestream remuxer :: failed to close temporary file :: ")
                              + system_error_text(why));
        cause.set(file_error_text(why, raw_path));
        write_failed = true;
    }

    auto fail = [&](int code) {
        remove_file(raw_path, "zestream remuxer");
        emit error(code);
    };
    if (timed_out)
        return fail(-1);
    if (write_failed)
        return fail(-20);

    double fps = export_time > 0 ? double(written_frames / export_time) : 0.0;
    if (fps < 1.0)
        fps = stream_fps > 0.0 ? stream_fps : 25.0;
    ZeStreamRemux remuxer;
    int code = 1;
    for (int call = 0; call < kRemuxCalls; ++call) {
        code = remuxer.remux(raw_path, work.filePath(QStringLiteral("tmp.mp4")), register_filepath, fps);
        if (code == 0)
            break;
        // A full disk or a vanished folder stays so: no second try.
        if (const int why = remuxer.destination_error()) {
            cause.set(file_error_text(why, register_filepath));
            break;
        }
        log_line("WARN", QStringLiteral("zestream remuxer :: retry to remux file"));
    }
    const int done = complete(register_filepath);
    if (code == 0 && done == 1) {
        emit finished();
        return;
    }
    fail(code != 0 ? code : done);
}

int ZeDownload_encode_data::complete(const QString& video_path)
{
    if (!descriptor_file_name.isEmpty() && !descriptor_file_content64.isEmpty()) {
        const int r = write_descriptor();
        if (r != 1)
            return r;
    }
    if (!archive_file_name.isEmpty()) {
        const int r = archive_data(video_path);
        if (r != 1)
            return r;
    }
    return 1;
}

int ZeDownload_encode_data::write_descriptor()
{
    log_line("INFO", QStringLiteral("descriptor"));
    emit generic_message(QStringLiteral("Création du descripteur [") + descriptor_file_name + QLatin1Char(']'));
    const QString text = QString::fromUtf8(QByteArray::fromBase64(descriptor_file_content64.toUtf8()));
    if (text.isEmpty()) {
        log_line("ERROR", QStringLiteral("descriptor :: failed to decode data"));
        return -30;
    }
    // A new file: one this worker did not write is never touched; its own
    // (from an earlier run) is replaced.
    const QString path = QFileInfo(descriptor_file_name).absoluteFilePath();
    QFile file(path);
    const QIODevice::OpenMode mode =
        path == own_descriptor ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!file.open(mode)) {
        log_line("ERROR", QStringLiteral("descriptor :: failed to open file"));
        return -31;
    }
    own_descriptor = path;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text << "\n";
    out.flush();
    file.close();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        log_line("ERROR", QStringLiteral("descriptor :: failed to write file"));
        return -31;
    }
    return 1;
}

int ZeDownload_encode_data::archive_data(const QString& video_path)
{
    log_line("INFO", QStringLiteral("archive data :: ") + archive_file_name);
    log_line("INFO", QStringLiteral("archive data :: descriptor :: ") + descriptor_file_name);
    log_line("INFO", QStringLiteral("archive data :: video      :: ") + video_path);
    emit generic_message(QStringLiteral("Archivage des fichiers en cours ... [") + archive_file_name
                         + QLatin1Char(']'));
    if (!QFileInfo::exists(descriptor_file_name)) {
        log_line("ERROR", QStringLiteral("archive :: descriptor file missing"));
        return -26;
    }
    if (!QFileInfo::exists(video_path)) {
        log_line("ERROR", QStringLiteral("archive :: video file missing"));
        return -27;
    }
    const QByteArray archive_path = QFile::encodeName(archive_file_name);
    int zip_error = 0;
    ZipPtr archive(zip_open(archive_path.constData(), ZIP_CREATE | ZIP_EXCL, &zip_error));
    if (!archive) {
        log_line("ERROR", QStringLiteral("archive :: Failed to create archive"));
        zip_error_t e;
        zip_error_init_with_code(&e, zip_error);
        if (const int why = system_error_of(&e))
            cause.set(file_error_text(why, archive_file_name));
        zip_error_fini(&e);
        return -28;
    }
    const struct {
        QString path;
        int code;
    } entries[] = {{descriptor_file_name, -22}, {video_path, -23}};
    for (const auto& entry : entries) {
        const QString name = QFileInfo(entry.path).fileName();
        ZipSourcePtr source(zip_source_file(archive.get(), QFile::encodeName(entry.path).constData(), 0, -1));
        if (!source || zip_file_add(archive.get(), name.toUtf8().constData(), source.get(), ZIP_FL_ENC_UTF_8) < 0) {
            log_line("ERROR", QStringLiteral("archive :: Failed to add file to zip : ") + name);
            return entry.code;  // the unfinished archive is discarded
        }
        source.release();  // the archive owns it now
    }
    if (zip_close(archive.get()) < 0) {
        log_line("ERROR", QStringLiteral("archive :: Failed to create archive :: ")
                              + QString::fromUtf8(zip_strerror(archive.get())));
        if (const int why = system_error_of(zip_get_error(archive.get())))
            cause.set(file_error_text(why, archive_file_name));
        return -28;  // still owned: discarded, nothing left behind
    }
    archive.release();

    // Read the video entry back, piece by piece, to know the archive is whole.
    ZipPtr check(zip_open(archive_path.constData(), ZIP_RDONLY, &zip_error));
    if (!check) {
        log_line("ERROR", QStringLiteral("archive :: Failed to open archive : ") + archive_file_name);
        return -33;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(check.get(), 1, 0, &stat) < 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        log_line("ERROR", QStringLiteral("archive :: Failed to read archive : ") + archive_file_name);
        return -32;
    }
    ZipFilePtr entry(zip_fopen_index(check.get(), 1, 0));
    std::vector<char> buffer(kArchiveReadChunk);
    zip_uint64_t total = 0;
    bool read_ok = bool(entry);
    while (read_ok) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0)
            read_ok = false;
        if (n <= 0)
            break;
        total += zip_uint64_t(n);
    }
    entry.reset();
    if (!read_ok || total != stat.size) {
        log_line("ERROR", QStringLiteral("archive :: Failed to read archive : ") + archive_file_name);
        return -32;
    }
    check.reset();

    remove_file(QFileInfo(descriptor_file_name).absoluteFilePath(), "archive");
    remove_file(QFileInfo(video_path).absoluteFilePath(), "archive");
    return 1;
}
