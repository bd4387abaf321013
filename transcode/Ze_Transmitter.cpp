/*
 * Uploads one item, either a recorded video with its index or a single picture. On the worker
 * thread run() reads the index or works out the picture's date, settles the destination, then
 * starts the connection check and stays in exec(). A good check leads to transmit_data(), which
 * posts the picture whole or the video one minute at a time, each accepted reply triggering the
 * next minute. Slots run on the thread this object belongs to, not in run(). Pause and stop are
 * flags looked at between steps, and an ending path must call end_loop() or the worker keeps
 * waiting.
 */
#include "transcode/Ze_Transmitter.h"

#include "app/Log.h"
#include "net/NetworkAccessManager.h"
#include "transcode/TransmissionKey.h"
#include "transcode/UploadStream.h"
#include "transcode/Ze_Transcode_log.h"
#include "transcode/Ze_Transcode_test_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTime>
#include <QTimer>
#include <cmath>

namespace {
// Reposts after the first try, so one body is sent at most four times before the item fails.
constexpr int kMaxReposts = 3;
const QString kStamp = QStringLiteral("yyyyMMddHHmmsszzz");
const QString kMinute = QStringLiteral("yyyyMMddHHmm");

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] Ze_Transmitter :: ") + text);
}

// Without a slash lastIndexOf() gives -1 and the whole text comes back: "/a/clip.jpg" and
// "clip.jpg" both give "clip.jpg".
QString file_name_of(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Cuts a stamp to its minute: "20240102030405678" becomes "202401020304". A stamp that does not
// parse gives an empty text.
QString minute_of(const QString& stamp)
{
    return QDateTime::fromString(stamp, kStamp).toString(kMinute);
}
} // namespace

Ze_Transmitter::Ze_Transmitter() : QThread(nullptr) {}

Ze_Transmitter::~Ze_Transmitter()
{
    log_line(QStringLiteral("destroy"));
    // A worker still in its loop must not outlive the object.
    stop();
    // stop() makes an index read give up, quit() ends exec(), and wait() blocks until run() has
    // returned. Qt aborts the program if a QThread is destroyed while still running, so wait() has
    // to come last.
    quit();
    wait();
}

void Ze_Transmitter::set_server(const QString& server_, const QString& port_, const QString& code)
{
    server = server_;
    port = port_;
    transmit_code = code;
    // The folder depends on all three values, so it has to be computed again whenever one of them
    // changes; resolve_destination() does the same.
    transmission_folder = TransmissionKey::destination_folder(server, port, transmit_code);
}

void Ze_Transmitter::set_files(const QString& video, const QString& seek, const QString& picture)
{
    video_path = video;
    seek_path = seek;
    picture_path = picture;
}

void Ze_Transmitter::set_progress_widgets(QProgressBar* bar, QWidget* row)
{
    progress_bar = bar;
    row_widget = row;
}

void Ze_Transmitter::pause()
{
    // The time-out keeps watching the request in flight.
    pause_requested = true;
}

void Ze_Transmitter::stop()
{
    // Sets flags and returns at once. The upload slots notice them at the next progress, reply or
    // time-out and do the closing there.
    running = false;
    stop_requested = true;
}

QString Ze_Transmitter::item_name() const
{
    return file_name_of(item_path());
}

// ---------------------------------------------------------------- texts

QString Ze_Transmitter::size_text(double value, bool bits)
{
    // A speed that is infinite, not a number or negative is shown as zero.
    if (!std::isfinite(value) || value < 0)
        value = 0;
    double shown = value;
    QString unit;
    if (bits) {
        // The input is in bytes even for bits: 131072 bytes make 1048576 bits, which is just
        // enough for "1.00 Mbits". In byte mode 1536 gives "1.50 Ko".
        value *= 8;
        if (value < 1048576) {
            shown = value / 1024;
            unit = tr("Kbits");
        } else {
            shown = value / 1048576;
            unit = tr("Mbits");
        }
    } else if (value < 1024) {
        unit = tr("octets");
    } else if (value < 1048576) {
        shown = value / 1024;
        unit = tr("Ko");
    } else {
        shown = value / 1048576;
        unit = tr("Mo");
    }
    return QStringLiteral("%1 %2").arg(QString::number(shown, 'f', 2), unit);
}

QString Ze_Transmitter::remaining_text(qint64 total, qint64 sent, double speed)
{
    // Written as a negation so that a NaN speed is refused too. Without a usable speed the bar
    // simply shows no remaining time.
    if (!(speed > 0) || !std::isfinite(speed))
        return QString();
    // With 1000000 bytes in total, 250000 sent and 5000 per second, 150 seconds remain; that is
    // 2.5 minutes, floored to " - 2 minutes restant". Exactly 60 seconds stays in seconds, and a
    // result of zero is shown as 1.
    double remaining = double(std::max<qint64>(total - sent, 0)) / speed;
    QString unit = tr("secondes");
    if (remaining > 60) {
        remaining /= 60;
        unit = tr("minutes");
    }
    qint64 n = qint64(std::floor(remaining));
    if (n == 0)
        n = 1;
    return tr(" - %2 %3 restant").arg(n).arg(unit);
}

float Ze_Transmitter::percent_of(int next_index, int frame_count, qint64 sent, qint64 total)
{
    if (frame_count <= 0 || total <= 0)
        return 0.0f;
    // next_index already points past the minute in flight, so this scales that minute's end mark
    // by the part sent. With 30 of 120 frames and 50 of 200 bytes it is 25 * 50 / 200 = 6.25. The
    // first division is on integers and rounds down.
    return float(next_index * 100 / frame_count) * float(sent) / float(total);
}

QString Ze_Transmitter::duration_text(qint64 milliseconds)
{
    // Counts from midnight to borrow the time format: 3725000 ms gives "01:02:05".
    return QTime(0, 0).addMSecs(milliseconds).toString(QStringLiteral("hh:mm:ss"));
}

void Ze_Transmitter::set_bar_text(const QString& text)
{
    // Widgets may be touched only on their own thread, while run() reports from the worker. The
    // text is copied into a queued call, which then runs this method again on the object's thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { set_bar_text(text); }, Qt::QueuedConnection);
        return;
    }
    if (progress_bar)
        progress_bar->setFormat(text);
}

void Ze_Transmitter::show_paused()
{
    set_bar_text(item_name() + QStringLiteral(" - Transfert en pause..."));
}

// ---------------------------------------------------------------- worker side

bool Ze_Transmitter::readSeek(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_line(QStringLiteral("readSeek :: Error Opening Seek File ") + path);
        fail(QLatin1Char('[') + file_name_of(video_path) + QStringLiteral("] - ERROR_IO_FILE"));
        return false;
    }
    // Frames of an earlier run are dropped, since the item is read again at each start.
    frames.clear();
    qint64 offset = 0;
    // A pause or stop can leave a partial list that still returns true, so run() tests both flags
    // before it uses the frames.
    while (!file.atEnd() && !stop_requested && !pause_requested) {
        const QByteArray line = file.readLine(512);
        if (line.isEmpty())
            break;
        // A line holds timestamp, stream id, content type, frame size, keyframe and byte size, in
        // that order; further fields are ignored. The first five must not be empty, and a line
        // that fails this is skipped without ending the read.
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 6)
            continue;
        bool complete = true;
        for (int i = 0; i < 5; ++i)
            complete = complete && !fields.at(i).isEmpty();
        if (!complete)
            continue;
        ZeFrame frame;
        frame.set_timestamp(QString::fromLatin1(fields.at(0)));
        frame.set_streamid(QString::fromLatin1(fields.at(1)));
        frame.set_content_type(QString::fromLatin1(fields.at(2)));
        frame.set_framesize(QString::fromLatin1(fields.at(3)));
        frame.set_keyframe(QString::fromLatin1(fields.at(4)));
        frame.set_size(fields.at(5).trimmed().toInt());  // not a number: 0
        frame.set_offset(offset);
        // The index stores sizes only, so positions in the video file are their running sum: sizes
        // 100, 250 and 40 give offsets 0, 100 and 350. A negative size moves nothing, and a
        // skipped line adds nothing.
        offset += std::max(0, frame.get_size());
        frames.append(frame);
    }
    return !frames.isEmpty();
}

void Ze_Transmitter::check_datetime_for_zealarm()
{
    const QString name = file_name_of(picture_path);
    log_line(QStringLiteral("check datetime for zealarm :: filepath ") + picture_path);
    log_line(QStringLiteral("check datetime for zealarm :: datetime ") + datetime);
    log_line(QStringLiteral("check datetime for zealarm :: filename ") + name);
    // A date given beforehand wins over the one in the file name.
    if (!datetime.isEmpty())
        return;
    QString rest = name;
    // The longer ".tiff" has to go before ".tif", or an "f" would be left at the end of the time
    // part.
    for (const char* ext : {".jpg", ".jpeg", ".tiff", ".tif", ".png"})
        rest.remove(QLatin1String(ext));
    if (!rest.contains(QLatin1Char('_'))) {
        // A name without an underscore holds no date, so the file's modification time stands in.
        datetime = QFileInfo(picture_path).lastModified().toString(kStamp);
        log_line(QStringLiteral("check datetime for zealarm :: set new datetime for non ZEJPEG ") + datetime);
        return;
    }
    const QStringList parts = rest.split(QLatin1Char('_'));
    if (parts.size() < 3)
        return;
    // Four parts put the date third and the time fourth; other counts take the second and third.
    // "cam_20240102_030405" gives date "20240102" and time "030405".
    const QString date = parts.size() == 4 ? parts.at(2) : parts.at(1);
    QString time = parts.size() == 4 ? parts.at(3) : parts.at(2);
    // The stamp format needs milliseconds: "030405" has six digits and becomes "030405000", while
    // a nine-digit time is kept as it is.
    if (time.size() < 7)
        time += QStringLiteral("000");
    const QString text = date + time;
    log_line(QStringLiteral("check datetime for zealarm :: jpeg datetime ") + text);
    if (QDateTime::fromString(text, kStamp).isValid()) {
        datetime = text;
        log_line(QStringLiteral("check datetime for zealarm :: set new datetime for JPEG ") + text);
    } else {
        log_message(QStringLiteral("[ERROR] Ze_Transmitter :: check datetime for zealarm :: datetime ") + text
                    + QStringLiteral(" not valid"));
    }
}

bool Ze_Transmitter::resolve_destination()
{
    // One empty value is enough to replace all three from the stored video info, so that server,
    // port and key come from the same record.
    if (server.isEmpty() || port.isEmpty() || transmit_code.isEmpty()) {
        const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(origin_filename);
        server = info.value(QStringLiteral("server"));
        port = info.value(QStringLiteral("port"));
        transmit_code = info.value(QStringLiteral("transmission_key"));
        if (!server.isEmpty() && !port.isEmpty() && !transmit_code.isEmpty())
            transmission_folder = TransmissionKey::destination_folder(server, port, transmit_code);
    }
    if (server.isEmpty() || port.isEmpty() || transmit_code.isEmpty()) {
        log_line(QStringLiteral("ERROR SERVER PARAMS"));
        return false;
    }
    return true;
}

void Ze_Transmitter::run()
{
    // The page pauses transmitters that show running: a pause given from
    // then on must not be cleared here.
    pause_requested = false;
    running = true;
    request_clock.start();
    transfer_clock.start();
    QString start_time;
    if (is_picture()) {
        if (picture_path.isNull())
            return;
        log_line(QStringLiteral("Start transmitter image file : ") + picture_path);
        check_datetime_for_zealarm();
        const QDateTime when = QDateTime::fromString(datetime, kStamp);
        // The check takes seconds, not milliseconds, so a valid date is cut to 14 digits. One that
        // does not parse is passed on as it stands.
        start_time = when.isValid() ? when.toString(QStringLiteral("yyyyMMddHHmmss")) : datetime;
    } else {
        log_line(QStringLiteral("Start transmitter zevideo file : ") + video_path);
        const bool read = readSeek(seek_path);
        if (!running)
            return;  // stopped, or the index could not be opened (reported)
        if (!read && !stop_requested && !pause_requested) {
            fail(item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION"));  // no valid video line
            return;
        }
        // The first frame's minute is completed with zero seconds: "20240102030405678" becomes
        // "20240102030400".
        if (read)
            start_time = minute_of(frames.first().get_timestamp()) + QStringLiteral("00");
    }
    if (stop_requested)
        return;
    if (pause_requested) {
        // Maybe in the middle of the index: the next start reads it again.
        show_paused();
        return;
    }
    if (TransmissionKey::user_key().isEmpty()) {
        log_line(TransmissionKey::unusable_key_message());
        fail(item_name() + QStringLiteral(" - ") + TransmissionKey::unusable_key_message());
        return;
    }
    if (!resolve_destination()) {
        fail(item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION"));
        return;
    }
    // Created here so that it lives on the worker thread, where exec() delivers its replies. It
    // goes away when run() returns, so the loop has to outlast the check.
    Ze_Transcode_test_connection check(server, port, transmit_code);
    check.set_timeout_ms(timeout_ms);
    connect(&check, &Ze_Transcode_test_connection::test_ok, this, &Ze_Transmitter::transmit_data);
    connect(&check, &Ze_Transcode_test_connection::test_error, this, &Ze_Transmitter::display_error_message);
    // The path serves as the check's tag and comes back as the filename in
    // display_error_message().
    check.start_test(start_time, is_picture() ? picture_path : seek_path);
    exec();
}

// ---------------------------------------------------------------- ends

void Ze_Transmitter::end_loop()
{
    exit(0);
}

void Ze_Transmitter::close_file()
{
    // The file object stays; send_next_minute() tells a closed file by isOpen(), not by a null
    // pointer.
    if (video_file)
        video_file->close();
}

void Ze_Transmitter::fail(const QString& bar_text)
{
    // The timer and the reply go first, so neither can call back into an item that has already
    // failed. Both may be null, as when run() fails before anything was posted.
    drop_timer();
    if (QNetworkReply* r = take_reply())
        r->abort();
    close_file();
    set_bar_text(bar_text);
    // Cleared before the signal, so a receiver that looks at the state sees the item at rest.
    running = false;
    emit error(origin_filename, item_path(), row_widget.data());
    end_loop();
}

// ---------------------------------------------------------------- uploads

void Ze_Transmitter::transmit_data(bool vpn_exception)
{
    is_vpn_exception = vpn_exception;
    if (stop_requested) {
        end_loop();
        return;
    }
    if (pause_requested) {
        // Nothing posted yet: the next start takes the item from its beginning.
        show_paused();
        end_loop();
        return;
    }
    // Each start sends from the first frame, also after a pause in the middle of a video.
    next_index = 0;
    video_file = std::make_unique<QFile>(item_path());
    if (!video_file->open(QIODevice::ReadOnly)) {
        log_line(QStringLiteral("Error Opening Video File ") + item_path());
        fail(QLatin1Char('[') + item_name() + QStringLiteral("] - ERROR_IO_FILE"));
        return;
    }
    if (is_picture()) {
        // For a picture the opening only proves that the file can be read; picture_upload() is
        // given the path.
        video_file->close();
        send_jpeg();
        return;
    }
    // The list cannot be empty here, because run() gives up on a video without frames before the
    // check. The last frame's end must lie within the file: offset 350 plus size 40 needs at least
    // 390 bytes.
    const ZeFrame& last = frames.last();
    if (last.get_offset() + std::max(0, last.get_size()) > video_file->size()) {
        log_line(QStringLiteral("Error Opening Video File ") + video_path + QStringLiteral(" :: shorter than its index"));
        fail(QLatin1Char('[') + item_name() + QStringLiteral("] - ERROR_IO_FILE"));
        return;
    }
    Ze_Transcode_log::write_log(transmission_folder, QStringLiteral("Transmit video file :: ") + video_path);
    send_next_minute();
}

void Ze_Transmitter::new_manager()
{
    // The old one may be inside the signal of its last reply: let it go later.
    if (manager)
        manager.release()->deleteLater();
    manager = std::make_unique<NetworkAccessManager>();
    // The protection found by the check has to be set again on each new manager, which means for
    // each minute.
    manager->app_protection = is_vpn_exception;
}

void Ze_Transmitter::send_next_minute()
{
    new_manager();
    if (progress_bar)
        progress_bar->setMaximum(100);
    if (stop_requested || !video_file || !video_file->isOpen()) {
        close_file();
        end_loop();
        return;
    }
    if (pause_requested) {
        close_file();
        show_paused();
        end_loop();
        return;
    }
    // The first 12 digits of the stamp name the minute. Frames are taken while they share them, so
    // "20240102030459000" joins "20240102030405678" but "20240102030500000" starts the next batch.
    // The first frame always matches itself, so each call moves forward.
    const QString minute = frames.at(next_index).get_timestamp().left(12);
    QList<ZeFrame> minute_frames;
    for (int i = next_index; i < frames.size() && frames.at(i).get_timestamp().startsWith(minute); ++i)
        minute_frames.append(frames.at(i));
    current_minute = minute;
    send_frames(minute_frames, next_index, minute);
}

void Ze_Transmitter::send_frames(const QList<ZeFrame>& minute_frames, int first_index, const QString& minute)
{
    log_line(QStringLiteral("send frame :: server        :: ") + server);
    log_line(QStringLiteral("send frame :: port          :: ") + port);
    log_line(QStringLiteral("send frame :: transmit_code :: ***"));
    UploadStream::Upload upload =
        UploadStream::frame_upload(server, port, transmit_code, minute_frames, minute, video_file.get());
    log_line(QStringLiteral("send frame :: URL :: ") + log_url(upload.request.url()));
    log_line(QStringLiteral("send frame :: data size ") + QString::number(upload.body.size()));
    // Moved on before the reply arrives: progress is measured against it, and
    // send_frames_finished() compares it with the frame count to see whether minutes remain.
    next_index = first_index + int(minute_frames.size());
    post(upload.request, upload.body);
}

void Ze_Transmitter::send_jpeg()
{
    new_manager();
    log_line(QStringLiteral("send jpeg file :: server        :: ") + server);
    log_line(QStringLiteral("send jpeg file :: port          :: ") + port);
    log_line(QStringLiteral("send jpeg file :: transmit_code :: ***"));
    log_line(QStringLiteral("send jpeg file ") + picture_path);
    UploadStream::Upload upload = UploadStream::picture_upload(server, port, transmit_code, datetime, picture_path);
    log_line(QStringLiteral("send_jpeg :: SENDING DATA SIZE ") + QString::number(upload.body.size()));
    log_line(QStringLiteral("send_jpeg :: manager->post to ") + log_url(upload.request.url()));
    post(upload.request, upload.body);
}

void Ze_Transmitter::post(const QNetworkRequest& request, const QByteArray& body)
{
    // Kept so that a time-out can send the same bytes again without reading the video file a
    // second time.
    saved_request = request;
    saved_body = body;
    timed_out = false;
    network_error = false;
    // The count is per request, so each minute gets its full number of tries. The time-out slot
    // posts directly instead of calling this method, which would set the count back to zero.
    reposts = 0;
    request_clock.restart();
    reply = manager->post(request, body);
    connect_reply();
    start_timer();
}

void Ze_Transmitter::connect_reply()
{
    if (is_picture()) {
        connect(reply, &QNetworkReply::finished, this, &Ze_Transmitter::slot_jpeg_finished);
        connect(reply, &QNetworkReply::uploadProgress, this, &Ze_Transmitter::slot_jpeg_uploadProgress);
    } else {
        connect(reply, &QNetworkReply::finished, this, &Ze_Transmitter::send_frames_finished);
        connect(reply, &QNetworkReply::uploadProgress, this, &Ze_Transmitter::slot_uploadProgress);
    }
    // slot_error() merely notes the error; the finished signal that follows it is what ends the
    // request.
    connect(reply, &QNetworkReply::errorOccurred, this, &Ze_Transmitter::slot_error);
}

void Ze_Transmitter::drop_timer()
{
    if (!transfer_timer)
        return;
    transfer_timer->stop();
    transfer_timer->disconnect(this);
    // Deleted later rather than at once, because this can be reached from the timer's own timeout
    // signal.
    transfer_timer->deleteLater();
    transfer_timer = nullptr;
}

void Ze_Transmitter::start_timer()
{
    if (transfer_timer) {
        // The limit is on silence, not on the whole transfer: a slow upload lives on as long as
        // progress keeps arriving within timeout_ms.
        transfer_timer->start(timeout_ms);  // renewed at each progress
        return;
    }
    transfer_timer = new QTimer(this);
    transfer_timer->setSingleShot(true);
    connect(transfer_timer, &QTimer::timeout, this, &Ze_Transmitter::slot_transfer_timeout);
    transfer_timer->start(timeout_ms);
}

// Hands over the current reply and forgets it. Clearing the member makes the sender() tests in the
// slots refuse late signals, and the delayed deletion leaves the caller time to read or abort it.
QNetworkReply* Ze_Transmitter::take_reply()
{
    QNetworkReply* r = reply;
    reply = nullptr;
    if (r) {
        r->disconnect(this);
        r->deleteLater();
    }
    return r;
}

void Ze_Transmitter::slot_transfer_timeout()
{
    log_line(QStringLiteral("slot_transfer_timeout"));
    timed_out = true;
    network_error = false;
    if (QNetworkReply* r = take_reply())
        r->abort();  // disconnected first: its end reaches no slot
    if (stopping()) {
        // Cancelled meanwhile: the body in memory goes nowhere.
        log_line(QStringLiteral("slot_transfer_timeout :: stopped, nothing posted again"));
        drop_timer();
        close_file();
        end_loop();
        return;
    }
    // With a limit of 3, the fourth time-out in a row for one body ends the item; earlier ones
    // post it again.
    if (reposts >= kMaxReposts || !manager) {
        Ze_Transcode_log::write_log(transmission_folder, (is_picture() ? QStringLiteral("Jpeg file ")
                                                                        : QStringLiteral("Video file "))
                                                             + item_path() + QStringLiteral(" transmit ERROR :: time-out"));
        fail(item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION"));
        return;
    }
    ++reposts;
    // The request clock is not restarted, so the speeds shown afterwards include the time lost
    // waiting.
    reply = manager->post(saved_request, saved_body);
    connect_reply();
    start_timer();
}

void Ze_Transmitter::slot_error(QNetworkReply::NetworkError)
{
    log_message(QStringLiteral("[ERROR] Ze_Transmitter :: Network error"));
    network_error = true;
}

void Ze_Transmitter::slot_finished()
{
    log_line(QStringLiteral("slot_finished"));
}

// The figures common to both uploads; false when the item stopped meanwhile.
bool Ze_Transmitter::take_progress(qint64 sent, qint64 total, double* speed, const char* stop_line)
{
    // Progress signals are frequent, so a stop during a long upload takes effect here without
    // waiting for the reply.
    if (stopping()) {
        if (stop_line)
            log_line(QLatin1String(stop_line));
        close_file();
        if (QNetworkReply* r = take_reply())
            r->abort();
        drop_timer();
        end_loop();
        return false;
    }
    bytes_sent = sent;
    *speed = 0;
    // A total of zero carries no figures: it would spoil the average and leave the caller nothing
    // to divide by.
    if (total != 0) {
        bytes_total = total;
        ++speed_samples;
        *speed = double(sent) * 1000.0 / double(std::max<qint64>(request_clock.elapsed(), 1));
        // Each sample is the mean speed since the post, in bytes per second: 500000 bytes after
        // 2000 ms give 250000. The video's final average is this sum over the number of samples.
        speed_sum += *speed;
    }
    return true;
}

void Ze_Transmitter::slot_uploadProgress(qint64 sent, qint64 total)
{
    double speed = 0;
    // A signal from a reply that has been replaced is ignored, so it cannot renew the timer of the
    // new one.
    if (sender() != reply || !take_progress(sent, total, &speed, nullptr))
        return;
    if (total != 0) {
        const float percent = percent_of(next_index, int(frames.size()), sent, total);
        // Within each minute the figure climbs from zero again, so lower values are held back and
        // the bar does not jump backwards.
        if (percent >= float(last_percent)) {
            last_percent = int(percent);
            emit set_progress(last_percent);
        }
        if (progress_bar)
            progress_bar->setFormat(QString::number(last_percent) + QStringLiteral(" % effectué - ") + item_name()
                                    + remaining_text(total, sent, speed) + tr(" - %1/s ").arg(size_text(speed, false))
                                    + tr(" - %1/s ").arg(size_text(speed, true)));
    }
    start_timer();
}

void Ze_Transmitter::slot_jpeg_uploadProgress(qint64 sent, qint64 total)
{
    double speed = 0;
    if (sender() != reply || !take_progress(sent, total, &speed, "slot_jpeg_uploadProgress + stop progress"))
        return;
    // Progress of a picture leaves the bar alone; it feeds the speed figures and renews the
    // time-out.
    start_timer();
}

void Ze_Transmitter::send_frames_finished()
{
    if (sender() != reply)
        return;
    // The reply is taken before anything else, so a fail() further down finds none to abort.
    QNetworkReply* r = take_reply();
    const UploadStream::Reply answer = UploadStream::read_reply(r->readAll(), r->url(), false);
    drop_timer();
    log_line(QStringLiteral("send frames finished :: JSON ") + answer.result);
    if (stopping()) {
        close_file();
        end_loop();
        return;
    }
    if (!answer.ok) {
        close_file();
        Ze_Transcode_log::write_log(transmission_folder, QStringLiteral("Video file ") + video_path
                                                             + QStringLiteral(" transmit ERROR :: ") + answer.result);
        fail(answer.result.isEmpty() ? item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                                     : item_name() + QStringLiteral(" - ") + answer.result);
        return;
    }
    if (next_index < frames.size() && video_file && video_file->isOpen()) {
        log_line(QStringLiteral("send frames finished :: current_listindex ") + QString::number(next_index)
                 + QStringLiteral(" / ") + QString::number(frames.size()));
        // A pause takes effect here, once the minute in flight has been accepted, and not in the
        // middle of a body.
        if (pause_requested) {
            Ze_Transcode_log::write_log(transmission_folder, QStringLiteral("Video file transmit paused :: ") + video_path);
            close_file();
            show_paused();
            end_loop();
            return;
        }
        send_next_minute();
        return;
    }
    const QString took = duration_text(transfer_clock.elapsed());
    const double average = speed_samples > 0 ? speed_sum / speed_samples : 0.0;
    const QString size = size_text(double(bytes_total), false);
    Ze_Transcode_log::write_log(transmission_folder,
                                QStringLiteral("Video file transmit finished :: ") + video_path + QStringLiteral(" - ")
                                    + size + QStringLiteral(" in ") + took + QStringLiteral(" - average speed ")
                                    + tr("%1/s").arg(size_text(average, false))
                                    + tr(" - %1/s").arg(size_text(average, true)));
    set_bar_text(item_name() + QStringLiteral(" - Transfert terminé - ") + size + QStringLiteral(" en ") + took
                 + tr(" - %1/s").arg(size_text(average, false)) + tr(" - %1/s").arg(size_text(average, true)));
    // Closed before removal, since some systems refuse to delete an open file. This point is
    // reached after the server accepted the last reply.
    close_file();
    remove_uploaded(video_path, "video");
    // The suffix length leaves the dot in place: "/a/clip.abc" is cut to "/a/clip." and becomes
    // "/a/clip.zeseek".
    const QString base = video_path.left(video_path.size() - QFileInfo(video_path).suffix().size());
    remove_uploaded(base + QStringLiteral("zeseek"), "seek");
    succeed();
}

void Ze_Transmitter::slot_jpeg_finished()
{
    if (sender() != reply)
        return;
    QNetworkReply* r = take_reply();
    const QByteArray body = r->readAll();
    const UploadStream::Reply answer = UploadStream::read_reply(body, r->url(), true);
    log_line(QStringLiteral("send jpeg finished :: reply url :: ") + log_url(r->url()));
    log_line(QStringLiteral("send jpeg finished :: reply :: ") + QString::fromUtf8(body));
    drop_timer();
    log_line(QStringLiteral("send jpeg finished :: ") + answer.result);
    if (stopping()) {
        close_file();
        end_loop();
        return;
    }
    if (!answer.ok) {
        Ze_Transcode_log::write_log(transmission_folder, QStringLiteral("Jpeg file ") + picture_path
                                                             + QStringLiteral(" transmit ERROR :: ") + answer.error);
        // A refused picture is reported with the answer's error text, where a refused video uses
        // its result; an empty text falls back to the general message.
        fail(answer.error.isEmpty() ? item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                                    : item_name() + QStringLiteral(" - ") + answer.error);
        return;
    }
    const double speed = double(bytes_total) * 1000.0 / double(std::max<qint64>(request_clock.elapsed(), 1));
    speed_sum += speed;
    const double average = speed_samples > 0 ? speed_sum / speed_samples : 0.0;
    log_line(QStringLiteral(":speed index     ") + tr("(%1/sec)").arg(size_text(speed, true)));
    log_line(QStringLiteral(":avg speed total ") + tr("(%1/sec)").arg(size_text(average, true)));
    log_line(QStringLiteral(":time elapsed    ") + QString::number(request_clock.elapsed()));
    const QString took = duration_text(transfer_clock.elapsed());
    Ze_Transcode_log::write_log(transmission_folder, QStringLiteral("Video file transmit finished :: ") + picture_path
                                                         + QStringLiteral(" in ") + took
                                                         + QStringLiteral(" - average speed ")
                                                         + tr("(%1/sec)").arg(size_text(speed, true)));
    set_bar_text(item_name() + QStringLiteral(" - Transfert terminé ") + took
                 + tr(" (%1/sec)").arg(size_text(speed, true)));
    close_file();
    remove_uploaded(picture_path, "video");
    succeed();
}

// Counterpart of fail() for an accepted item: the state is cleared first, then the signal goes
// out, then the worker loop is released.
void Ze_Transmitter::succeed()
{
    running = false;
    emit finished(origin_filename, item_path(), row_widget.data());
    end_loop();
}

void Ze_Transmitter::remove_uploaded(const QString& path, const char* what)
{
    // Only what the program made: files inside the transmission folder.
    const QString root = QFileInfo(TransmissionKey::transmission_root()).canonicalFilePath();
    // Canonical paths have links and ".." resolved and are empty for a file that does not exist,
    // which also returns here without a log line.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The added slash keeps neighbours out: with the root "/data/out", the file
    // "/data/out2/clip.jpg" does not match.
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return;
    // A failed removal is written to the log and changes nothing else; the item still counts as
    // sent.
    const bool removed = QFile::remove(canonical);
    Ze_Transcode_log::write_log(transmission_folder, (removed ? QStringLiteral("Remove ") : QStringLiteral("Error on remove "))
                                                         + QLatin1String(what) + QStringLiteral(" file :: ") + path);
}

void Ze_Transmitter::display_error_message(const QString& message, const QString& filename)
{
    log_line(QStringLiteral("display error :: message : ") + message);
    log_line(QStringLiteral("display error :: filename : ") + filename);
    // A stopped item ends quietly: no red bar and no error signal for a check that failed after
    // the stop.
    if (stop_requested) {
        end_loop();
        return;
    }
    if (progress_bar)
        progress_bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: red; }"));
    fail(message.isEmpty() ? item_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                           : item_name() + QStringLiteral(" - ") + message);
}
