#pragma once

#include "video/FFmpegHandles.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>

// Converts decoded pictures into packed pictures of another format and size
// with libswscale, keeping one conversion context and one destination frame.
// The colour range and matrix follow each source picture.
class ZeScaler : public QObject
{
    Q_OBJECT
public:
    explicit ZeScaler(QObject* parent = nullptr);
    ~ZeScaler() override;

    void set_name(QString name);
    // Algorithm flags for the next context (SWS_SPLINE, SWS_BICUBIC, ...).
    void set_video_quality(int flags);
    // keep_aspect fits the output inside the requested size, never enlarging.
    void setup_scaler(int src_width, int src_height, int req_width, int req_height, bool keep_aspect,
                      int src_format, int dst_format);
    // The returned frame stays the scaler's and is overwritten by the next call.
    AVFrame* scale_frame(const AVFrame* src);

    bool is_ready() const { return m_ready.load(); }
    int src_width() const;
    int src_height() const;
    // Output size of the current context (0 before a setup).
    int dst_width() const;
    int dst_height() const;

    static bool is_full_range_format(int format);

    // A decoded picture at its own size as an image of its own (snapshots);
    // null when it cannot be converted.
    static QImage full_size_image(const AVFrame* frame, const QString& name);

    // The output size of a context for that source and request.
    static QSize output_size(int src_width, int src_height, int req_width, int req_height, bool keep_aspect);

    // What a video view's scaler is asked for: the view's size (the source
    // size when the view gives none), times its zoom factor above 1 but then
    // at most the source size, and the view's quality (-1: spline), bilinear
    // below kBilinearBelowPixels requested pixels.
    struct ViewRequest {
        int width = 0;
        int height = 0;
        int flags = SWS_SPLINE;
    };
    static constexpr int kBilinearBelowPixels = 500000;
    static ViewRequest view_request(int src_width, int src_height, int view_width, int view_height, int zoom_factor,
                                    int quality);

private:
    void setup_locked(int src_width, int src_height, int req_width, int req_height, bool keep_aspect,
                      int src_format, int dst_format);
    void free_locked();
    void apply_colour_details_locked(int src_full, int dst_full, int matrix);

    mutable QMutex m_mutex;
    SwsContextPtr m_sws_context;
    AVFramePtr m_dst_frame;
    // Buffers for the destination while a holder keeps the last one, and
    // the layout of the first (one plane).
    AVBufferPoolPtr m_pool;
    int m_pool_linesize = 0;
    qptrdiff m_pool_offset = 0;
    QString m_name;
    int m_quality_flags = SWS_SPLINE;
    int m_src_format = 0;
    int m_dst_format = AV_PIX_FMT_BGRA;
    int m_src_width = 0;
    int m_src_height = 0;
    int m_dst_width = 0;
    int m_dst_height = 0;
    int m_cs_src_full = -1;
    int m_cs_dst_full = -1;
    int m_cs_matrix = -1;
    int m_req_width = 0;
    int m_req_height = 0;
    bool m_keep_aspect = true;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_ready{false};
};
