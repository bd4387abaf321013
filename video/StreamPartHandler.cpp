#include "video/StreamPartHandler.h"

#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/StreamOwner.h"
#include "video/StreamPartHost.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace {
constexpr int kFrameCounterWrap = 1000000;
constexpr int kBackPressureWaits = 40;
constexpr int kBackPressureSleepMs = 50;
const QString kPauseTag = QStringLiteral("PAUSE");
} // namespace

StreamPartHandler::StreamPartHandler(StreamPartHost& h) : host(h) {}

void StreamPartHandler::start_transfer()
{
    last_frametag.clear();
    frametag_repeats = 0;
}

QString StreamPartHandler::delivery_text(const QString& stamp, qint64* ms)
{
    if (ms)
        *ms = -1;
    if (stamp.size() != 17)
        return QString();
    const QDate date = QDate::fromString(stamp.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(stamp.mid(8), QStringLiteral("HHmmsszzz"));
    if (!date.isValid() || !time.isValid())
        return QString();
    const QDateTime utc(date, time, QTimeZone::utc());
    if (ms)
        *ms = utc.toMSecsSinceEpoch();
    return utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void StreamPartHandler::show_frametag(const StreamByteParser::Values& v)
{
    const QString& tag = v[StreamByteParser::Frametag];
    const QString text = tag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : tag;
    if (text == last_frametag) {
        ++frametag_repeats;
        if (frametag_repeats % 100 == 0)
            host.log_line("INFO", QStringLiteral("frametag '") + text + QStringLiteral("' :: idem x")
                                      + QString::number(frametag_repeats));
    } else {
        last_frametag = text;
        frametag_repeats = 0;
        host.log_line("INFO", QStringLiteral("frametag '") + tag + QStringLiteral("' \u2192 affichage '") + text
                                  + QStringLiteral("' :: ts ") + v[StreamByteParser::Timestamp]);
    }
    const QString overlay = delivery_text(v[StreamByteParser::Timestamp]);
    host.with_owner([&](StreamOwner* owner) {
        if (owner)
            owner->get_streamparser_displayError(overlay, text, true);
        else
            host.log_line("ERROR", QStringLiteral("failed to send error"));
    });
}

void StreamPartHandler::announce(const QString& time_text, const StreamByteParser::Values& v)
{
    host.with_owner([&](StreamOwner* owner) {
        if (owner)
            owner->get_streamparser_frame_decoded_old(nullptr, 0, time_text, v[StreamByteParser::ZeDrawoverlay], false,
                                                      frame_counter, -99, -99, 0.0, v[StreamByteParser::Frametag],
                                                      false, nullptr);
    });
}

void StreamPartHandler::hand_over_scaled(AVFrame* scaled, const QString& time_text,
                                         const StreamByteParser::Values& v, double fps, bool keyframe,
                                         const char* no_owner_error)
{
    host.with_owner([&](StreamOwner* owner) {
        if (!owner) {
            host.log_line("ERROR", QString::fromLatin1(no_owner_error));
            return;
        }
        if (!frame_delivered)
            host.log_line("INFO", QStringLiteral("read stream :: send frame to display :: ")
                                      + v[StreamByteParser::Timestamp]);
        // The owner holds this reference from now on. The picture has its
        // own size: that of the owner's view, when it gave one.
        AVBufferRef* held = scaled->buf[0] ? av_buffer_ref(scaled->buf[0]) : nullptr;
        owner->get_streamparser_frame_decoded_old(scaled->data[0], scaled->linesize[0], time_text,
                                                  v[StreamByteParser::ZeDrawoverlay], false, frame_counter,
                                                  scaled->width, scaled->height, fps, v[StreamByteParser::Frametag],
                                                  keyframe, held);
        owner->set_trace_next_frame(false);
        owner->store_last_frame(host.decoder_picture());
    });
}

void StreamPartHandler::deliver_direct(const uint8_t* buffer, int length, const QString& time_text,
                                       const StreamByteParser::Values& v)
{
    if (!frame_delivered)
        announce(time_text, v);
    AVFrame* scaled = host.decode(buffer, length, true);
    const int width = host.decoder_width();
    const int height = host.decoder_height();
    const bool keyframe = host.decoder_keyframe();
    bool ok = false;
    double fps = v[StreamByteParser::Fps].toDouble(&ok);
    if (!ok)
        fps = 0.0;
    if (!scaled) {
        if (v[StreamByteParser::Frametag].isEmpty())
            ++error_count;
        else
            error_count = 0;
        return;
    }
    if (last_codec_width == -1 || last_codec_height == -1) {
        last_codec_width = width;
        last_codec_height = height;
    }
    if (!frame_delivered
        || (width > 0 && height > 0 && (width != last_codec_width || height != last_codec_height))) {
        host.with_owner([&](StreamOwner* owner) {
            if (owner) {
                owner->get_streamparser_codecSize(width, height);
                owner->get_streamparser_scaler_dewrap(width, height);
            } else {
                host.log_line("ERROR", QStringLiteral("failed to setup codec size"));
            }
        });
        last_codec_width = width;
        last_codec_height = height;
    }
    hand_over_scaled(scaled, time_text, v, fps, keyframe, "failed to send decoded frame");
    frame_delivered = true;
    error_count = 0;
}

void StreamPartHandler::deliver_queued(const uint8_t* buffer, int length, const QString& time_text, qint64 time_ms,
                                       const StreamByteParser::Values& v)
{
    FrameQueue* queue = host.queue();
    bool drop = false;
    const int bound = host.queue_bound();
    if (bound > 0 && v[StreamByteParser::Keyframe] != QLatin1String("1")) {
        int waits = 0;
        while (queue && queue->size() > bound && !host.is_stop_requested() && !host.is_pause_requested()
               && !host.is_stream_error() && waits < kBackPressureWaits) {
            host.sleep_ms(kBackPressureSleepMs);
            ++waits;
            ++wait_rounds;
        }
        if (waits > 0)
            ++wait_events;
        if (waits >= kBackPressureWaits && queue && queue->size() > bound) {
            drop = true;
            ++dropped_frames;
        }
    }

    auto* frame = new Frame();
    if (host.is_queue_mode() && host.is_raw_mode()) {
        frame->set_raw_data(buffer, length);
    } else {
        if (!frame_delivered)
            announce(time_text, v);
        AVFrame* picture = host.decode(buffer, length, false);
        frame->set_codec_width(host.decoder_width());
        frame->set_codec_height(host.decoder_height());
        frame->set_keyframe(host.decoder_keyframe());
        frame->ref_avframe(picture);
        frame->set_width(host.decoder_width());
        frame->set_height(host.decoder_height());
        frame->set_pix_fmt(host.decoder_pix_fmt());
        if (!frame_delivered && v[StreamByteParser::Timestamp] == QLatin1String("00000000000000000")) {
            // A still picture: shown at once while the queue fills.
            AVFrame* scaled = host.decode(buffer, length, true);
            if (scaled) {
                bool ok = false;
                double fps = v[StreamByteParser::Fps].toDouble(&ok);
                hand_over_scaled(scaled, time_text, v, ok ? fps : 0.0, host.decoder_keyframe(),
                                 "failed to setup codec size");
            } else {
                host.with_owner([&](StreamOwner* owner) {
                    if (!owner)
                        host.log_line("ERROR", QStringLiteral("failed to setup codec size"));
                });
            }
        }
    }
    frame->set_frame_id(frame_counter);
    frame->set_timestamp(time_text.toLatin1().constData());
    frame->set_timestamp_ms(time_ms);
    frame->set_drawoverlay(v[StreamByteParser::ZeDrawoverlay]);
    bool ok = false;
    const double fps = v[StreamByteParser::Fps].toDouble(&ok);
    frame->set_fps(ok ? fps : 0.0);
    frame->set_frametag(v[StreamByteParser::Frametag]);
    if (drop || !queue) {
        delete frame;
        return;
    }
    queue->push_back(frame);
    frame_delivered = true;
}

void StreamPartHandler::handle_part(const uint8_t* buffer, int length, StreamByteParser::Values& v)
{
    // 1. Datetime, when valid, replaces Timestamp.
    if (!v[StreamByteParser::Datetime].isEmpty()) {
        QDateTime when = QDateTime::fromString(v[StreamByteParser::Datetime], Qt::ISODateWithMs);
        if (!when.isValid())
            when = QDateTime::fromString(v[StreamByteParser::Datetime], Qt::ISODate);
        if (when.isValid())
            v[StreamByteParser::Timestamp] = when.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    }
    // 2. Pause marker.
    if (length == 2 && v[StreamByteParser::Framesize] == QLatin1String("null")
        && v[StreamByteParser::Frametag].isEmpty())
        v[StreamByteParser::Frametag] = kPauseTag;
    // 3. Frame-tag message.
    if (!v[StreamByteParser::Frametag].isEmpty() && !v[StreamByteParser::Frametag].contains(kPauseTag))
        show_frametag(v);
    // 4. A stream without a frame rate cannot be paced.
    if (host.is_buffer_mode() && !frame_delivered
        && (v[StreamByteParser::Fps].isEmpty() || v[StreamByteParser::Fps] == QLatin1String(" 0.00"))) {
        host.log_line("INFO", QStringLiteral("send stop display thread ") + v[StreamByteParser::Fps]);
        host.with_owner([&](StreamOwner* owner) {
            if (owner)
                owner->get_streamparser_stop_buffering();
            else
                host.log_line("ERROR", QStringLiteral("failed to stop display thread"));
        });
        host.leave_buffer_mode();
    }
    // 5. and 6.
    host.mark_connected();
    host.count_part_bytes(!frame_delivered);
    // 7.
    qint64 time_ms = -1;
    const QString time_text = delivery_text(v[StreamByteParser::Timestamp], &time_ms);
    // 8. The decoder follows the part's codec.
    QString& content_type = v[StreamByteParser::ContentType];
    if (host.is_decoder_open() && !content_type.isEmpty()) {
        content_type.remove(QStringLiteral("frame/"));
        const std::string wanted = content_type.toLatin1().toStdString();
        const std::string current = host.decoder_codec_name();
        if (current != wanted) {
            host.log_line("INFO", QStringLiteral("current decoder codec ") + QString::fromStdString(current)
                                      + QStringLiteral(" different from content type ") + content_type);
            host.renew_decoder();
            host.set_decoder_open(false);
        }
    }
    // 9.
    if (!host.is_decoder_open()) {
        host.log_line("INFO", QStringLiteral("decoder not open, try with content type ") + content_type);
        content_type.remove(QStringLiteral("frame/"));
        const bool opened = host.open_decoder(content_type.toLatin1().toStdString());
        host.set_decoder_open(opened);
        if (!opened) {
            host.log_line("ERROR", QStringLiteral("decoder failed to open"));
            v[StreamByteParser::ZeTextoverlay] = QStringLiteral("failed to open decoder");
            const QString overlay = v[StreamByteParser::ZeTextoverlay];
            host.with_owner([&](StreamOwner* owner) {
                if (owner)
                    owner->get_streamparser_displayError(overlay, QStringLiteral("NO VIDEO"), true);
                else
                    host.log_line("ERROR", QStringLiteral("failed to send error"));
            });
            host.stop_reader();
            return;
        }
    }
    // 10. and 11.
    if (!host.is_buffer_mode() && !host.is_queue_mode())
        deliver_direct(buffer, length, time_text, v);
    else
        deliver_queued(buffer, length, time_text, time_ms, v);
    // 12. and 13.
    v[StreamByteParser::Frametag].clear();
    if (++frame_counter == kFrameCounterWrap)
        frame_counter = 0;
}
