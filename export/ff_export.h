#pragma once

#include <QFileInfoList>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>
#include "export/ExportCause.h"
#include <atomic>
#include <memory>

class FrameQueue;
class ZeAudioVideoFileReader;

// The player's encoded export: decodes a span of recordings on the disk
// through the file reader (its own thread, a queue of at most 30 frames) and
// encodes them, with their sound for MP4, into one video file. Configured on
// the GUI thread before start; owned and deleted by its row once finished.
class ff_export : public QThread
{
    Q_OBJECT
public:
    ff_export();
    ~ff_export() override;

    void set_files(const QFileInfoList& files) { m_files = files; }
    void set_begin_time(const QString& hhmmss) { m_begin_time = hhmmss; }
    void set_end_time(const QString& hhmmss) { m_end_time = hhmmss; }
    void set_cameras_hash(const QHash<int, QString>& table) { m_cameras = table; }
    void set_stream_id(const QString& id) { m_stream_id = id; }
    void init(const QString& path, const QString& codec, int bit_rate, bool overlay, const QString& size_preset);
    void set_audio(bool on) { m_audio = on; }

    // "yyyyMMddHHmmsszzz" as milliseconds since the epoch; -1 when it does not parse.
    static qint64 parse_frame_timestamp(const QString& text);
    // The encoder name of a codec text: "h264" -> "libx264", "h265" -> "hevc", lower-cased.
    static QString encoder_name(const QString& codec);

    QString output_path() const { return m_output_path; }
    // Why the last run failed, in French; read once error(code) has come.
    QString error_cause() const { return m_cause.get(); }
    bool audio() const { return m_audio; }

signals:
    void valueChanged(int value);
    void endingsignal();
    void error(int code);
    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);

public slots:
    void readerFinished();
    void set_stop();

protected:
    void run() override;

private:
    bool reader_done() const;

    QMutex m_reader_mutex;  // m_reader is made on the worker, stopped from the GUI thread
    std::unique_ptr<ZeAudioVideoFileReader> m_reader;
    std::shared_ptr<FrameQueue> m_queue;
    std::atomic<bool> m_stop{false};
    bool m_overlay = false;
    std::atomic<bool> m_reader_done{false};
    bool m_audio = false;
    std::atomic<bool> m_user_stop{false};
    QString m_output_path;
    QString m_codec;
    int m_bit_rate = 0;
    QString m_size_preset;
    QFileInfoList m_files;
    QString m_begin_time;
    QString m_end_time;
    QString m_stream_id;
    QHash<int, QString> m_cameras;
    ExportCause m_cause;
};
