#include "export/ff_export.h"

#include "app/Log.h"
#include "downloads/FileWrite.h"
#include "export/ZeStreamEncoder.h"
#include "export/export_error.h"
#include "player/ZeAudioPacketExtractor.h"
#include "player/ZeAudioVideoFileReader.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>
#include <algorithm>

namespace {
const QString kLog = QStringLiteral("[INFO] ViViviva Exporter :: ");

void info(const QString& text) { log_message(kLog + text); }

// A frame the encoder keeps refusing is dropped after this many offers.
constexpr int kMaxRefusals = 3;
// While the reader has not yet read the rate of its seek index.
constexpr unsigned long kRateWaitMs = 20;
constexpr unsigned long kEmptyQueueWaitMs = 300;
} // namespace

ff_export::ff_export() : m_queue(std::make_shared<FrameQueue>()) {}

ff_export::~ff_export()
{
    info(QStringLiteral("destruct "));
    m_stop.store(true);
    m_user_stop.store(true);
    if (QThread::currentThread() != this) {
        while (isRunning()) {
            info(QStringLiteral("is running, waiting... "));
            wait(500);
        }
    }
    QMutexLocker lock(&m_reader_mutex);
    if (m_reader) {
        m_reader->stop();
        // It looks at its flag every 300 ms; deleting it while it runs would
        // pull its thread from under it.
        m_reader->wait();
        m_reader.reset();
    }
    // Frames still queued die with the queue.
}

void ff_export::init(const QString& path, const QString& codec, int bit_rate, bool overlay,
                     const QString& size_preset)
{
    m_output_path = path;
    m_codec = codec;
    m_bit_rate = bit_rate;
    m_overlay = overlay;
    m_size_preset = size_preset;
}

qint64 ff_export::parse_frame_timestamp(const QString& text)
{
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmsszzz"));
    return when.isValid() ? when.toMSecsSinceEpoch() : -1;
}

QString ff_export::encoder_name(const QString& codec)
{
    if (codec.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("libx264");
    if (codec.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("hevc");
    return codec.toLower();
}

void ff_export::readerFinished()
{
    info(QStringLiteral("reader finished"));
    m_reader_done.store(true);
}

void ff_export::set_stop()
{
    {
        QMutexLocker lock(&m_reader_mutex);
        if (m_reader)
            m_reader->stop();
    }
    m_stop.store(true);
    m_user_stop.store(true);
}

bool ff_export::reader_done() const
{
    // The flag comes through the GUI thread's event loop; the thread's own
    // state tells the same without it.
    return m_reader_done.load() || (m_reader && m_reader->isFinished());
}

void ff_export::run()
{
    m_cause.set(QString());
    {
        QMutexLocker lock(&m_reader_mutex);
        m_reader = std::make_unique<ZeAudioVideoFileReader>(m_files, m_stream_id, m_begin_time, m_end_time);
        m_reader->set_cameras_hash(m_cameras);
        m_reader->set_frame_queue(m_queue);
        m_reader->set_max_queue_size(30);
        connect(m_reader.get(), &QThread::finished, this, &ff_export::readerFinished);
        m_reader_done.store(false);
        if (m_stop.load())
            m_reader->stop();
        m_reader->start(QThread::InheritPriority);
    }

    ZeAudioPacketExtractor extractor;
    bool with_sound = false;
    if (m_audio) {
        QStringList sound_files;
        for (const QFileInfo& f : m_files)
            sound_files.append(f.absoluteFilePath().replace(QLatin1String(".zevideo"), QLatin1String(".zeaudio")));
        with_sound = extractor.extract(sound_files, -1, -1);
    }
    info(with_sound ? QStringLiteral("audio inclus dans l'export")
                    : QStringLiteral("aucun audio à exporter (absent ou filtré)"));

    std::unique_ptr<ZeStreamEncoder> encoder;
    qint64 first_stamp = -1;
    qint64 encoded = 0;
    qint64 progress_sum = 0;
    int total = -1;
    size_t next_packet = 0;
    qint64 last_audio_ms = -1;
    int refusals = 0;
    bool write_failed = false;
    FileIdentity output_identity;  // the file this export writes, once it is open

    while (!m_stop.load()) {
        Frame* frame = m_queue->front();
        if (!frame) {
            if (reader_done() && m_queue->size() == 0)
                m_stop.store(true);
            else
                QThread::msleep(kEmptyQueueWaitMs);
            continue;
        }
        if (!encoder) {
            const double fps = m_reader->get_fps();
            if (!(fps > 0)) {
                QThread::msleep(kRateWaitMs);
                continue;
            }
            if (!frame->is_keyframe()) {
                delete m_queue->take_front_if(frame);
                continue;
            }
            encoder = std::make_unique<ZeStreamEncoder>();
            // The reader's own rate: 12.5 stays 12.5, or the pictures play slow.
            if (!encoder->init_encoder(m_output_path, encoder_name(m_codec), m_bit_rate, fps,
                                       frame->get_width(), frame->get_height(), m_overlay, m_size_preset,
                                       frame->get_pix_fmt(), with_sound ? extractor.codec_parameters.get() : nullptr,
                                       16)) {
                log_message(QStringLiteral("[ERROR] ViViviva Exporter :: failed to init encoder"));
                // The file, not the encoder, refused: the user learns why.
                const int why = encoder->system_error();
                const bool opened = encoder->opened_output();
                encoder.reset();
                if (opened)
                    remove_written_file(m_output_path);  // emptied or made by this export: nothing of it is kept
                m_reader->stop();
                m_reader->wait();
                if (why != 0) {
                    m_cause.set(file_error_text(why, m_output_path));
                    emit error(-9);
                } else {
                    emit error(-5);
                }
                return;
            }
            output_identity = file_identity(m_output_path);
            first_stamp = parse_frame_timestamp(QString::fromLatin1(frame->get_timestamp_cstr()));
        }

        const QString stamp = QString::fromLatin1(frame->get_timestamp_cstr());
        if (!encoder->encode_frame(frame->get_avframe(), frame->get_width(), frame->get_height(), stamp,
                                   frame->get_drawoverlay(), frame->get_frame_id())) {
            if (encoder->has_write_error()) {
                // The file no longer takes what is encoded (disk full, removed
                // drive): an export that goes on would only look finished.
                log_message(QStringLiteral("[ERROR] ViViviva Exporter :: failed to write the export file"));
                write_failed = true;
                break;
            }
            if (++refusals < kMaxRefusals)
                continue;
            log_message(QStringLiteral("[WARN] ViViviva Exporter :: frame refused by the encoder, dropped :: ")
                        + stamp);
            refusals = 0;
            delete m_queue->take_front_if(frame);
            continue;
        }
        refusals = 0;
        ++encoded;
        progress_sum += 100;
        const int count = m_reader->get_frame_count();
        if (count != total)
            total = count;
        emit frame_downloaded_encoded(stamp, m_end_time);
        // The reader lists the span file by file: its count may be one
        // file's, so the share is kept within 100.
        emit valueChanged(total < 1 ? 0 : int(std::min<qint64>(100, progress_sum / total)));

        if (with_sound && first_stamp >= 0) {
            const qint64 t = parse_frame_timestamp(stamp);
            while (next_packet < extractor.packets.size() && extractor.packets[next_packet].time_ms <= t) {
                const ZeAudioPacketExtractor::Entry& entry = extractor.packets[next_packet++];
                if (entry.time_ms < first_stamp)
                    continue;
                // A sound block may run past the start of the next one; the
                // container takes packets in time order only.
                const qint64 at = entry.time_ms - first_stamp;
                if (at <= last_audio_ms)
                    continue;
                if (encoder->write_audio_packet(entry.packet.get(), at))
                    last_audio_ms = at;
            }
        }
        delete m_queue->take_front_if(frame);
    }

    bool file_missing = false;
    int why = 0;
    if (encoder) {
        if (!encoder->end_encoding() && !write_failed) {
            log_message(QStringLiteral("[ERROR] ViViviva Exporter :: failed to finish the export file"));
            write_failed = true;
        }
        why = encoder->system_error();
        // Written and closed is not yet there: a folder removed meanwhile
        // takes the file with it while every write still succeeds.
        const QFileInfo output(m_output_path);
        if (!write_failed && (!output.isFile() || output.size() <= 0 || output.size() != encoder->written_size())) {
            log_message(QStringLiteral("[ERROR] ViViviva Exporter :: export file missing or incomplete :: ")
                        + m_output_path + QStringLiteral(" (") + QString::number(output.exists() ? output.size() : -1)
                        + QStringLiteral(" / ") + QString::number(encoder->written_size()) + QLatin1Char(')'));
            file_missing = true;
        }
        encoder.reset();
        // What a failed export wrote goes; a file someone else put at its
        // path meanwhile is theirs.
        if ((write_failed || file_missing) && output_identity.valid) {
            if (file_identity(m_output_path) == output_identity)
                remove_written_file(m_output_path);
            else if (QFileInfo::exists(m_output_path))
                log_message(QStringLiteral("[WARN] ViViviva Exporter :: another file now stands at ") + m_output_path
                            + QStringLiteral(", left as it is"));
        }
    }
    // Ended before the reader (stopped, or refused): it is not left running.
    m_reader->stop();
    m_reader->wait();

    if (write_failed) {
        m_cause.set(why != 0 ? file_error_text(why, m_output_path) : QString());
        emit error(export_error::kWriteFailed);
        return;
    }
    if (file_missing) {
        m_cause.set(changed_text(m_output_path));
        emit error(-36);
        return;
    }
    if (encoded == 0 && !m_user_stop.load()) {
        log_message(QStringLiteral("[ERROR] ViViviva Exporter :: aucune frame encodée -> export vide"));
        emit error(-10);
        return;
    }
    info(QStringLiteral("Encodage terminé"));
    emit endingsignal();
}
