#pragma once

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

struct AVBufferRef;
class Frame;
class new_display_thread;

// The receiving side of the frame hand-off, wired to a display thread the
// way the video view wires itself: counts what it is given, checks that each
// picture fits its held buffer, releases buffers, deletes consumed frames and
// reports each picture as painted (unless told not to).
class FrameConsumer : public QObject
{
    Q_OBJECT
public:
    struct Shown {
        int frame_id = 0;
        QString timestamp;
        int width = 0;
        int height = 0;
        int linesize = 0;
        double fps = 0;
        bool keyframe = false;
        bool had_buffer = false;
        bool fits = false;
        uint32_t first_pixel = 0;
    };

    explicit FrameConsumer(QObject* parent = nullptr);
    // Old-style connections, as the view makes them.
    void attach(new_display_thread* display);

    bool report_paints = true;
    bool keep_pixels = false;  // sample the first pixel of each picture

    QList<Shown> shown;
    int released = 0;           // non-null references released
    int null_released = 0;
    int deleted = 0;            // frames deleted
    QList<QPair<QString, QString>> errors;  // (overlay, message)
    QList<QPair<bool, double>> buffering_reports;
    QList<QSize> codec_sizes;
    QStringList statuses;
    int stop_buffering_count = 0;

signals:
    void send_duration(qlonglong latency_us);
    void display_pause();
    void display_start();
    void display_stop();
    void display_show();
    void display_hidden(bool paused);
    void replay_frame_displayed();

public slots:
    void displayFrame(uint8_t* frame, int linesize, int width, int height, QString timestamp, QString drawoverlay,
                      bool isUnwrapped, int frame_id, double fps, bool is_keyframe, AVBufferRef* held_buf);
    void onReleaseDisplayBuf(AVBufferRef* buf);
    void onDeleteConsumedFrame(Frame* f);
    void displayError(QString error, QString error_message, bool is_opacity);
    void buffering(bool is_buffering, double percentage);
    void setup_codecSize(int w, int h);
    void stop_buffering();
    void status(QString text);
};
