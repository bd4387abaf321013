#pragma once

#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "export/MinuteFilePair.h"
#include "support/Command.h"
#include "support/MediaMaker.h"
#include "support/TestEnv.h"
#include "transcode/TransmissionKey.h"
#include "transcode/ZeFile_presentation_widget.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_presentation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProgressBar>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

// Files, media and configurations for the tests of the transfer page.
namespace transfer_fixture {

inline bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QString config_path()
{
    return Http_singleton::instance()->get_data_path() + QStringLiteral("/zeconfiguration.bin");
}

// The external configuration in the data folder, encrypted as the site's
// tool does (the openssl command with the program's file key).
inline bool write_external_configuration(const QByteArray& clear_json)
{
    const QByteArray key = secret_value(Secret::FileKeyText).toLatin1().left(32).toHex();
    const QByteArray iv = secret_value(Secret::FileIvText).toLatin1().left(16).toHex();
    QDir().mkpath(QFileInfo(config_path()).absolutePath());
    return run_command(QStringLiteral("openssl"),
                       {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-nosalt"),
                        QStringLiteral("-K"), QString::fromLatin1(key), QStringLiteral("-iv"), QString::fromLatin1(iv),
                        QStringLiteral("-out"), config_path()},
                       clear_json)
           && QFileInfo(config_path()).size() > 0;
}

inline void remove_external_configuration()
{
    QFile::remove(config_path());
}

// A video made with the ffmpeg command: testsrc at size and rate, seconds long.
inline QString make_video(const QString& path, const QString& size, int rate, int seconds)
{
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool ok = MediaMaker::run_ffmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ok ? path : QString();
}

// A picture written with QImage in the format its suffix names.
inline QString make_picture(const QString& path, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image.save(path) ? path : QString();
}

// One recording minute pair of camera cam at day/HHmmss, frames one second
// apart from start to the given last second of the minute.
inline QString write_minute(const QString& day_folder, int cam, const QDateTime& start, int seconds,
                            bool with_seek = true, int last_ms = 0)
{
    const QString time_folder = day_folder + QLatin1Char('/') + start.toString(QStringLiteral("HHmmss"));
    const QString base = time_folder + QLatin1Char('/') + QString::number(cam) + QLatin1Char('_')
                         + start.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QByteArray data;
    QByteArray seek;
    for (int i = 0; i < seconds; ++i) {
        const QByteArray bytes(200, char('a' + i % 26));
        data += bytes;
        const QDateTime when = start.addSecs(i).addMSecs(i == seconds - 1 ? last_ms : 0);
        seek += MinuteFilePair::seek_line(when, QStringLiteral("frame/h264"), 320, 240, i == 0, bytes.size());
    }
    write_file(base + QStringLiteral(".zevideo"), data);
    if (with_seek)
        write_file(base + QStringLiteral(".zeseek"), seek);
    return base + QStringLiteral(".zevideo");
}

// Rows of the page's input list.
inline QList<ZeFile_presentation_widget*> rows_of(const Ze_Transcode_presentation& page)
{
    QList<ZeFile_presentation_widget*> out;
    for (QWidget* w : page.get_file_widgets())
        out.append(static_cast<ZeFile_presentation_widget*>(w));
    return out;
}

// The progress bars of a list of the page (transcodes or transmissions), in order.
inline QList<QProgressBar*> bars_of(QWidget* contents)
{
    QList<QProgressBar*> out;
    for (QWidget* row : contents->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* bar = row->findChild<QProgressBar*>())
            out.append(bar);
    }
    return out;
}

// Holds a transcoder's thread in the signal of its next closed minute until
// released (at the latest when the hold goes), so that a test acts on a
// transcode that is certainly still running: a test video takes a fraction
// of a second. Made after the page's connections, the page still hears of
// the held minute.
class MinuteHold
{
public:
    explicit MinuteHold(Ze_Transcode* transcoder)
    {
        // The worker may still be in the connection when the hold goes.
        QObject::connect(
            transcoder, &Ze_Transcode::minute_finished, transcoder,
            [state = state] {
                if (state->held.exchange(true))
                    return;
                state->reached.release();
                state->go.acquire();
            },
            Qt::DirectConnection);
    }
    ~MinuteHold() { release(); }
    MinuteHold(const MinuteHold&) = delete;
    MinuteHold& operator=(const MinuteHold&) = delete;

    bool reached() const { return state->reached.available() > 0; }
    void release()
    {
        if (!state->released.exchange(true))
            state->go.release();
    }

private:
    struct State {
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        QSemaphore reached;
        QSemaphore go;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace transfer_fixture
