/*
 * Converts decoded pictures to another size and pixel format with libswscale. A setup computes the
 * output size, builds the context and the destination frame, and prepares a buffer pool for packed
 * formats. scale_frame() then converts pictures, repeating the setup by itself when the source's
 * size or format changes, and adjusts the colour matrix and range to each picture's tags. One
 * mutex guards this state; the methods ending in _locked expect the caller to hold it.
 */
#include "video/ZeScaler.h"

#include "app/Log.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {
// Used when a picture names no matrix, or one that matrix_for() does not list.
constexpr int kDefaultMatrix = SWS_CS_ITU601;

int matrix_for(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return kDefaultMatrix;
    }
}
} // namespace

ZeScaler::ZeScaler(QObject* parent) : QObject(parent) {}

ZeScaler::~ZeScaler()
{
    // Cleared before waiting for the lock: a conversion already running finishes first, and a call
    // that has not yet passed its check returns null.
    m_alive.store(false);
    QMutexLocker lock(&m_mutex);
    free_locked();
}

bool ZeScaler::is_full_range_format(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P
        || format == AV_PIX_FMT_YUVJ440P;
}

QImage ZeScaler::full_size_image(const AVFrame* frame, const QString& name)
{
    // Without a usable picture the result is a null QImage, which callers must expect.
    if (!frame || frame->width < 1 || frame->height < 1 || !frame->data[0])
        return QImage();
    ZeScaler scaler;
    scaler.set_name(name);
    // Source and output have the same size, so no pixels need interpolating and the cheapest
    // algorithm will do.
    scaler.set_video_quality(SWS_POINT);
    scaler.setup_scaler(frame->width, frame->height, frame->width, frame->height, false, frame->format,
                        AV_PIX_FMT_BGRA);
    const AVFrame* bgra = scaler.scale_frame(frame);
    if (!bgra || !bgra->data[0])
        return QImage();
    // Copied out: the scaler's frame goes with it.
    return QImage(bgra->data[0], bgra->width, bgra->height, bgra->linesize[0], QImage::Format_RGB32)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Zoom enlarges the view's size but stops at the source's, each side on its own. For a 1920x1080
// source and a 320x240 view, zoom 4 gives 1280x960 and zoom 8 gives 1920x1080. With zoom 1 or less
// the view's size is taken as it is, even above the source's.
ZeScaler::ViewRequest ZeScaler::view_request(int src_width, int src_height, int view_width, int view_height,
                                             int zoom_factor, int quality)
{
    ViewRequest r;
    r.width = view_width > 0 ? view_width : src_width;
    r.height = view_height > 0 ? view_height : src_height;
    if (zoom_factor > 1) {
        r.width = std::min(zoom_factor * r.width, src_width);
        r.height = std::min(zoom_factor * r.height, src_height);
    }
    r.flags = quality == -1 ? SWS_SPLINE : quality;
    // Small outputs use bilinear whatever quality was asked for. The product is taken in 64 bits
    // so that large sides cannot overflow.
    if (qint64(r.width) * r.height < kBilinearBelowPixels)
        r.flags = SWS_BILINEAR;
    return r;
}

// Fits the source into the request by the tighter side. For 1280x720 into 640x480, the source is
// wider (1.78 against 1.33), so the width decides: scale 0.5, giving 640x360. The scale is capped
// at 1, so with keep_aspect a 640x480 source stays 640x480 in a larger request; without it the
// request is used as given and may enlarge. The floor of 1 keeps extreme ratios from giving an
// empty side.
QSize ZeScaler::output_size(int src_width, int src_height, int req_width, int req_height, bool keep_aspect)
{
    int out_w = req_width > 0 ? req_width : src_width;
    int out_h = req_height > 0 ? req_height : src_height;
    if (keep_aspect && out_w > 0 && out_h > 0 && src_width > 0 && src_height > 0) {
        double scale;
        if (double(src_width) / double(src_height) <= double(out_w) / double(out_h))
            scale = double(out_h) / double(src_height);
        else
            scale = double(out_w) / double(src_width);
        scale = std::min(scale, 1.0);
        out_w = std::max(1, int(scale * double(src_width)));
        out_h = std::max(1, int(scale * double(src_height)));
    }
    return QSize(out_w, out_h);
}

void ZeScaler::set_name(QString name)
{
    QMutexLocker lock(&m_mutex);
    m_name = std::move(name);
}

void ZeScaler::set_video_quality(int flags)
{
    if (!m_alive.load()) {
        log_message(QStringLiteral("[WARN] ZeScaler :: set video quality called after destructor!"));
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_quality_flags = flags;
}

int ZeScaler::src_width() const
{
    QMutexLocker lock(&m_mutex);
    return m_src_width;
}

int ZeScaler::src_height() const
{
    QMutexLocker lock(&m_mutex);
    return m_src_height;
}

int ZeScaler::dst_width() const
{
    QMutexLocker lock(&m_mutex);
    return m_dst_width;
}

int ZeScaler::dst_height() const
{
    QMutexLocker lock(&m_mutex);
    return m_dst_height;
}

void ZeScaler::free_locked()
{
    m_sws_context.reset();
    m_dst_frame.reset();
    m_pool.reset();
    m_src_width = m_src_height = 0;
    m_dst_width = m_dst_height = 0;
    // -1 matches no real setting, so a new context is sure to get its colour details applied.
    m_cs_src_full = m_cs_dst_full = m_cs_matrix = -1;
    m_ready.store(false);
}

void ZeScaler::setup_scaler(int src_width, int src_height, int req_width, int req_height, bool keep_aspect,
                            int src_format, int dst_format)
{
    QMutexLocker lock(&m_mutex);
    setup_locked(src_width, src_height, req_width, req_height, keep_aspect, src_format, dst_format);
}

void ZeScaler::setup_locked(int src_width, int src_height, int req_width, int req_height, bool keep_aspect,
                            int src_format, int dst_format)
{
    // Kept even if the setup is refused, because scale_frame() repeats this request when the
    // source changes.
    m_req_width = req_width;
    m_req_height = req_height;
    m_keep_aspect = keep_aspect;
    if (src_width < 1 || src_height < 1) {
        log_message(QStringLiteral("[WARN] ZeScaler [") + m_name + QStringLiteral("] :: setup_scaler invalid src size"));
        m_ready.store(false);
        return;
    }
    const QSize out = output_size(src_width, src_height, req_width, req_height, keep_aspect);
    const int out_w = out.width();
    const int out_h = out.height();
    // The resulting size is compared, not the request: for a 1280x720 source with the ratio kept,
    // 640x480 and 640x360 both give 640x360, and the context, frame and pool stay in use.
    if (m_sws_context && m_dst_frame && src_width == m_src_width && src_height == m_src_height && out_w == m_dst_width
        && out_h == m_dst_height && src_format == m_src_format && dst_format == m_dst_format)
        return;

    free_locked();
    m_src_format = src_format;
    m_dst_format = dst_format;
    m_src_width = src_width;
    m_src_height = src_height;
    m_dst_width = out_w;
    m_dst_height = out_h;
    m_sws_context.reset(sws_getContext(src_width, src_height, AVPixelFormat(src_format), out_w, out_h,
                                       AVPixelFormat(dst_format), m_quality_flags, nullptr, nullptr, nullptr));
    if (!m_sws_context) {
        log_message(QStringLiteral("[ERROR] ZeScaler [") + m_name + QStringLiteral("] :: sws_getContext failed"));
        free_locked();
        return;
    }
    // A start value from the formats alone; scale_frame() replaces it once a picture's own range
    // and matrix are known.
    apply_colour_details_locked(is_full_range_format(src_format) ? 1 : 0, is_full_range_format(dst_format) ? 1 : 0,
                                kDefaultMatrix);
    m_dst_frame.reset(av_frame_alloc());
    if (!m_dst_frame) {
        log_message(QStringLiteral("[ERROR] ZeScaler [") + m_name + QStringLiteral("] :: av_frame_alloc failed"));
        free_locked();
        return;
    }
    m_dst_frame->format = dst_format;
    m_dst_frame->width = out_w;
    m_dst_frame->height = out_h;
    const int rc = av_frame_get_buffer(m_dst_frame.get(), 32);
    if (rc < 0) {
        log_message(QStringLiteral("[ERROR] ZeScaler [%1] :: av_frame_get_buffer failed: %2").arg(m_name).arg(rc));
        free_locked();
        return;
    }
    // The pool serves only output with one plane in one buffer, such as BGRA. Line size and data
    // offset are remembered because a pooled buffer is bare memory, and scale_frame() must lay it
    // out as av_frame_get_buffer did here. Other formats get no pool and allocate when needed.
    if (av_pix_fmt_count_planes(AVPixelFormat(dst_format)) == 1 && m_dst_frame->buf[0] && !m_dst_frame->buf[1]) {
        m_pool.reset(av_buffer_pool_init(m_dst_frame->buf[0]->size, nullptr));
        m_pool_linesize = m_dst_frame->linesize[0];
        m_pool_offset = m_dst_frame->data[0] - m_dst_frame->buf[0]->data;
    }
    log_message(QStringLiteral("[DEBUG] ZeScaler [%1] :: setup OK: dst=%2x%3 data0=%4 ls0=%5")
                    .arg(m_name)
                    .arg(out_w)
                    .arg(out_h)
                    .arg(quintptr(m_dst_frame->data[0]))
                    .arg(m_dst_frame->linesize[0]));
    m_ready.store(true);
}

void ZeScaler::apply_colour_details_locked(int src_full, int dst_full, int matrix)
{
    if (!m_sws_context)
        return;
    // Called for every picture, so unchanged settings return before touching the context.
    if (src_full == m_cs_src_full && dst_full == m_cs_dst_full && matrix == m_cs_matrix)
        return;
    const int* coefficients = sws_getCoefficients(matrix);
    // Source and output use the same matrix. Brightness 0 with contrast and saturation at 1 << 16,
    // which is 1.0 in 16.16 fixed point, leaves the picture unadjusted.
    const int rc = sws_setColorspaceDetails(m_sws_context.get(), coefficients, src_full, coefficients, dst_full, 0,
                                            1 << 16, 1 << 16);
    // The remembered values are not updated on failure, so the next picture tries again; this one
    // is converted with the former settings.
    if (rc < 0) {
        log_message(QStringLiteral("[WARN] ZeScaler [%1] :: sws_setColorspaceDetails failed: %2").arg(m_name).arg(rc));
        return;
    }
    m_cs_src_full = src_full;
    m_cs_dst_full = dst_full;
    m_cs_matrix = matrix;
    log_message(QStringLiteral("[DEBUG] ZeScaler [%1] :: colorspace set: src=%2 dst=%3 cs=%4")
                    .arg(m_name)
                    .arg(src_full ? QStringLiteral("full") : QStringLiteral("limited"))
                    .arg(dst_full ? QStringLiteral("full") : QStringLiteral("limited"))
                    .arg(matrix));
}

// Returns the scaler's own frame, not a new one. A caller that keeps the picture must hold a
// reference to its buffer: that makes the frame unwritable, and the next conversion then goes to
// another buffer instead of overwriting it.
AVFrame* ZeScaler::scale_frame(const AVFrame* src)
{
    if (!m_alive.load() || !src || !src->data[0])
        return nullptr;
    QMutexLocker lock(&m_mutex);
    if (!m_sws_context || !m_dst_frame)
        return nullptr;
    if (src->width != m_src_width || src->height != m_src_height || src->format != m_src_format) {
        // Copied while the lock is held, since another thread may change these members once it is
        // released.
        const int req_w = m_req_width, req_h = m_req_height, dst_fmt = m_dst_format;
        const bool keep = m_keep_aspect;
        // Set up again through the public entry, as a concurrent user would.
        lock.unlock();
        setup_scaler(src->width, src->height, req_w, req_h, keep, src->format, dst_fmt);
        lock.relock();
        // A refused setup keeps the old context, which must not see this source.
        if (!m_sws_context || !m_dst_frame || src->width != m_src_width || src->height != m_src_height
            || src->format != m_src_format)
            return nullptr;
    }
    int rc = 0;
    if (!av_frame_is_writable(m_dst_frame.get())) {
        // A holder still has the last picture: it keeps that buffer, and the
        // conversion gets a new one. Its pixels are all written below, so the
        // old ones are not copied into it (as av_frame_make_writable would).
        AVFrame* dst = m_dst_frame.get();
        // Unreferencing also resets the format and size, so they are set again before a buffer is
        // attached.
        av_frame_unref(dst);
        dst->format = m_dst_format;
        dst->width = m_dst_width;
        dst->height = m_dst_height;
        // From the pool, buffers given back are used again rather than
        // allocated (and faulted in) for every picture.
        AVBufferRef* pooled = m_pool ? av_buffer_pool_get(m_pool.get()) : nullptr;
        if (pooled) {
            dst->buf[0] = pooled;
            dst->data[0] = pooled->data + m_pool_offset;
            dst->linesize[0] = m_pool_linesize;
        } else {
            rc = av_frame_get_buffer(dst, 32);
        }
    }
    if (rc < 0) {
        log_message(QStringLiteral("[WARN] ZeScaler [%1] :: av_frame_make_writable failed: %2").arg(m_name).arg(rc));
        return nullptr;
    }
    // An explicit range tag wins over the pixel format. YUVJ420P without a tag counts as full
    // range, but tagged AVCOL_RANGE_MPEG it counts as limited; plain YUV420P is full only when
    // tagged AVCOL_RANGE_JPEG.
    const bool src_full = src->color_range == AVCOL_RANGE_JPEG
        || (src->color_range != AVCOL_RANGE_MPEG && is_full_range_format(src->format));
    const bool dst_full = is_full_range_format(m_dst_format);
    apply_colour_details_locked(src_full ? 1 : 0, dst_full ? 1 : 0, matrix_for(src->colorspace));
    const int lines = sws_scale(m_sws_context.get(), src->data, src->linesize, 0, src->height,
                                m_dst_frame->data, m_dst_frame->linesize);
    // sws_scale returns the number of output lines written; none, or an error, gives null.
    return lines > 0 ? m_dst_frame.get() : nullptr;
}
