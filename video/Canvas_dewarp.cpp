// The video view's fisheye dewarp: the output picture, the view geometry,
// the rendering of each frame, and the mouse steering of the view.
#include "video/Canvas.h"

#include "app/Log.h"
#include "video/ZeScaler.h"
#include "video/new_display_thread.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr double kDegree = 0.017453292519943295;
// libswscale's point sampling: the conversion keeps the size.
constexpr int kPointSampling = 16;

// A point of the fisheye rim at angle a (radians) around the centre.
QPoint rim_point(float a, int w, int h, int cx, int cy)
{
    return QPoint(int(std::cos(a) * float(w / 2) + float(cx)), int(std::sin(a) * float(h / 2) + float(cy)));
}

int distance_from(QPoint p, int cx, int cy)
{
    const double dx = p.x() - cx;
    const double dy = p.y() - cy;
    return int(std::sqrt(dy * dy + dx * dx));
}

bool same(float a, float b)
{
    return a == b;  // a NaN is never the same
}

qint64 now_ticks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

void clear_picture(AVFrame* f)
{
    if (!f || !f->data[0])
        return;
    for (int y = 0; y < f->height; ++y)
        std::memset(f->data[0] + qint64(y) * f->linesize[0], 0, size_t(f->width) * 4);
}

} // namespace

void Canvas::setup_scaler_dewrap(int w, int h)
{
    dewarp_w = w;
    dewarp_h = h;
    dewarp_cx = int(float(w) * 0.5f);
    dewarp_cy = int(float(h) * 0.5f);
    // A new size makes the next frame compute the geometry for it.
    last_dewarp_start = last_dewarp_translate = last_dewarp_zoom = -1.0f;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, w, h, 1);
    dewarp_output.reset();
    if (size <= 0) {
        log_message(QStringLiteral("[ERROR] Plugin [%1] :: setup_scaler_dewrap :: av_image_get_buffer_size a echoue (%2) "
                                   "pour %3x%4 - dewarp inactif")
                        .arg(stream_id)
                        .arg(size)
                        .arg(w)
                        .arg(h));
        return;
    }
    AVFramePtr frame(av_frame_alloc());
    if (!frame) {
        log_message(QStringLiteral("[ERROR] Plugin [%1] :: setup_scaler_dewrap :: av_frame_alloc failed - dewarp inactif")
                        .arg(stream_id));
        return;
    }
    AVBufferRef* buffer = av_buffer_alloc(size_t(size));
    if (!buffer) {
        log_message(QStringLiteral("[ERROR] Plugin [%1] :: setup_scaler_dewrap :: av_malloc %2 octets refuse - dewarp "
                                   "inactif")
                        .arg(stream_id)
                        .arg(size));
        return;
    }
    frame->buf[0] = buffer;  // the frame owns it from here
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = w;
    frame->height = h;
    av_image_fill_arrays(frame->data, frame->linesize, buffer->data, AV_PIX_FMT_BGRA, w, h, 1);
    clear_picture(frame.get());
    dewarp_output = std::move(frame);
}

DewarpGeometry Canvas::compute_dewarp_geometry(float start, float translate, float fov)
{
    DewarpGeometry g;
    const int W = dewarp_w;
    const int H = dewarp_h;
    g.a0 = start - fov / 2;
    g.b = float((start - 180) * kDegree);
    g.alpha_m = float((start - fov / 2) * kDegree);
    g.alpha_l = float((start - fov) * kDegree);
    g.alpha_r = float(start * kDegree);
    g.rim_l = rim_point(g.alpha_l, W, H, dewarp_cx, dewarp_cy);
    g.rim_m = rim_point(g.alpha_m, W, H, dewarp_cx, dewarp_cy);
    g.rim_r = rim_point(g.alpha_r, W, H, dewarp_cx, dewarp_cy);
    g.r_l = distance_from(g.rim_l, dewarp_cx, dewarp_cy);
    g.r_m = distance_from(g.rim_m, dewarp_cx, dewarp_cy);
    g.r_r = distance_from(g.rim_r, dewarp_cx, dewarp_cy);
    const double cdx = g.rim_r.x() - g.rim_l.x();
    const double cdy = g.rim_r.y() - g.rim_l.y();
    g.chord = int(std::sqrt(cdx * cdx + cdy * cdy));
    g.cos_b = std::cos(g.b);
    g.sin_b = std::sin(g.b);

    const int out_w = dewarp_output ? dewarp_output->width : dewarp_w;
    if (out_w > 0) {
        chord_step = float(g.chord) / float(out_w);
        angle_step = fov / float(out_w);
    }
    dewarp_depth = int(g.r_m * 1.25 - g.chord);
    if (translate > 0 && dewarp_depth > 0)
        dewarp_offset = int(float(dewarp_depth) * translate / 100);
    clear_picture(dewarp_output.get());
    return g;
}

void Canvas::render_dewarp(const DewarpGeometry& g, const uint8_t* src, int src_linesize, int src_width,
                           int src_height)
{
    AVFrame* out = dewarp_output.get();
    if (!out || !out->data[0] || out->width <= 0 || out->height <= 0 || !src)
        return;
    // The output and the source are bounded by their own sizes: a size
    // change on its way through the queues never reads or writes outside.
    if (src_linesize < src_width * 4)
        src_width = src_linesize / 4;
    // Source positions are kept as 32-bit offsets.
    if (qint64(src_linesize) * src_height > std::numeric_limits<int32_t>::max())
        return;
    DewarpMapKey key;
    key.geometry = g;
    key.chord_step = chord_step;
    key.angle_step = angle_step;
    key.offset = std::max(dewarp_offset, 0);
    key.source = QRect(dewarp_cx, dewarp_cy, dewarp_w, dewarp_h);
    key.output = QSize(out->width, out->height);
    key.picture = QSize(src_width, src_height);
    key.linesize = src_linesize;
    if (!(key == dewarp_map_key) || dewarp_map.size() != size_t(out->width) * size_t(out->height)) {
        // A new view: the positions are worked out in the same pass.
        build_dewarp_map(key, src, out);
        dewarp_map_key = key;
        return;
    }
    // One pass over the output; pixels whose source lies outside keep what they held.
    const int32_t* map = dewarp_map.data();
    for (int r = 0; r < out->height; ++r) {
        uint8_t* line = out->data[0] + qint64(r) * out->linesize[0];
        const int32_t* row = map + qint64(r) * out->width;
        for (int j = 0; j < out->width; ++j)
            if (row[j] >= 0)
                std::memcpy(line + 4 * j, src + row[j], 4);
    }
}

void Canvas::build_dewarp_map(const DewarpMapKey& key, const uint8_t* src, AVFrame* out)
{
    const DewarpGeometry& g = key.geometry;
    const int OW = key.output.width();
    const int OH = key.output.height();
    const int W = key.source.width();
    const int H = key.source.height();
    const int cx0 = key.source.x();
    const int cy0 = key.source.y();
    const int L = g.chord;
    const int offset = key.offset;
    const int pw = key.picture.width();
    const int ph = key.picture.height();
    column_x.resize(size_t(OW));
    column_y.resize(size_t(OW));
    column_half.resize(size_t(OW));
    dewarp_map.resize(size_t(OW) * size_t(OH));

    // Per column: its rim point and half height.
    float c = g.a0;
    for (int j = 0; j < OW; ++j) {
        const QPoint P = rim_point(float(c * kDegree), W, H, cx0, cy0);
        const double dx = P.x() - cx0;
        const double dy = P.y() - cy0;
        const double m = std::sqrt(dy * dy + dx * dx);
        const int o = j < OW / 2 ? int(float(L / 2) - float(j) * key.chord_step)
                                 : int(float(j) * key.chord_step - float(L / 2));
        int hj = o < int(m) ? int(std::sqrt(m * m - double(o) * o)) : 0;
        if (L < 2 * hj)
            hj = L / 2;
        column_x[size_t(j)] = float(P.x());
        column_y[size_t(j)] = float(P.y());
        column_half[size_t(j)] = float(hj);
        c = c + key.angle_step;
        if (c >= 360)
            c -= 360;
    }
    const float* half = column_half.data();
    const float* rim_x = column_x.data();
    const float* rim_y = column_y.data();
    const float cos_b = g.cos_b;
    const float sin_b = g.sin_b;
    const int linesize = key.linesize;
    for (int r = 0; r < OH; ++r) {
        const float p = float((r * 100.0) / OH);
        int32_t* row = dewarp_map.data() + qint64(r) * OW;
        // Positions first, in a loop without branches the compiler can run
        // several pixels at a time; then the copies.
        for (int j = 0; j < OW; ++j) {
            // truncate(hj x p x 2.0 / 100 + O) without a division per pixel:
            // hj x p is a float, so its fiftieth is either a whole number or at
            // least 6e-8 of it from the next one, far beyond the error of the
            // product by 0.02 (1e-9 lifts the whole numbers that the product
            // puts just below); O is a whole number, never negative.
            const float depth = half[j] * p;
            const int A = int(double(depth) * 0.02 + 1e-9) + offset;
            const int x = int(float(A) * cos_b + rim_x[j]);
            const int y = int(float(A) * sin_b + rim_y[j]);
            const bool inside = unsigned(x) < unsigned(pw) && unsigned(y) < unsigned(ph);
            row[j] = inside ? y * linesize + 4 * x : -1;
        }
        uint8_t* line = out->data[0] + qint64(r) * out->linesize[0];
        for (int j = 0; j < OW; ++j)
            if (row[j] >= 0)
                std::memcpy(line + 4 * j, src + row[j], 4);
    }
}

void Canvas::dewarp_current_frame()
{
    QElapsedTimer timer;
    timer.start();
    if (!same(dewarp_start, last_dewarp_start) || !same(dewarp_translate, last_dewarp_translate)
        || !same(dewarp_zoom, last_dewarp_zoom)) {
        dewarp_geometry = compute_dewarp_geometry(dewarp_start, dewarp_translate, dewarp_zoom);
        last_dewarp_start = dewarp_start;
        last_dewarp_translate = dewarp_translate;
        last_dewarp_zoom = dewarp_zoom;
    }
    if (display_thread && !dewarp_source)
        dewarp_source.reset(av_frame_alloc());
    AVFrame* src = dewarp_source.get();
    if (display_thread && src && display_thread->copy_last_frame(src) >= 0) {
        if (src->data[0] && src->width > 0 && src->height > 0) {
            if (!dewarp_scaler) {
                dewarp_scaler = std::make_unique<ZeScaler>();
                dewarp_scaler->set_name(stream_id);
                dewarp_scaler->set_video_quality(kPointSampling);
            }
            dewarp_scaler->setup_scaler(src->width, src->height, src->width, src->height, false, src->format,
                                        AV_PIX_FMT_BGRA);
            const AVFrame* bgra = dewarp_scaler->scale_frame(src);
            if (bgra && bgra->data[0]) {
                QMutexLocker lock(&display_mutex);
                render_dewarp(dewarp_geometry, bgra->data[0], bgra->linesize[0], bgra->width, bgra->height);
            }
        }
        av_frame_unref(src);
    }
    last_dewarp_ns = timer.nsecsElapsed();
}

QImage Canvas::dewarp_picture() const
{
    const AVFrame* out = dewarp_output.get();
    if (!out || !out->data[0] || out->width <= 0 || out->height <= 0)
        return QImage();
    return QImage(out->data[0], out->width, out->height, out->linesize[0], QImage::Format_RGB32);
}

void Canvas::set_dewarp_start(float angle)
{
    if (angle >= 360)
        dewarp_start = angle - 360;
    else if (angle < 0)
        dewarp_start = angle + 360;
    else
        dewarp_start = angle;
}

void Canvas::set_dewarp_translate(float value)
{
    if (value >= 100)
        dewarp_translate = 100;
    else if (value <= 0)
        dewarp_translate = 0.1f;
    else
        dewarp_translate = value;
}

// ------------------------------------------------------------ mouse

void Canvas::dewarp_press(QPointF pos)
{
    if (!dewarp360_enable || !unwrapped)
        return;
    dewarp_press_point = QPoint(int(std::lround(pos.x())), int(std::lround(pos.y())));
    drag_armed = true;
    log_message(QStringLiteral("[INFO] Plugin:: DEWARP mousePressEvent :: ") + QString::number(dewarp_press_point.x())
                + QLatin1Char('x') + QString::number(dewarp_press_point.y()));
}

void Canvas::dewarp_drag(QPointF pos, Qt::MouseButtons buttons)
{
    if (!(buttons & Qt::LeftButton) || !unwrapped || !drag_armed)
        return;
    dewarp_dragged = true;
    const QPoint at(int(std::lround(pos.x())), int(std::lround(pos.y())));
    frame_width = width();
    frame_height = height();
    float dx = -float(at.x() - dewarp_press_point.x()) * 0.5f;
    float dy = -float(at.y() - dewarp_press_point.y()) * 0.5f;
    for (float limit : {50.0f, 30.0f, 15.0f}) {
        if (dewarp_zoom < limit) {
            dx *= 0.5f;
            dy *= 0.5f;
        }
    }
    set_dewarp_start(dewarp_start + dx);
    set_dewarp_translate(dewarp_translate + dy);
    dewarp_press_point = at;
    rate_window_start = now_ticks();
}

void Canvas::dewarp_release(Qt::MouseButton button, QPointF pos)
{
    const QString prefix = QStringLiteral("[INFO] Plugin::mouseReleaseEvent ");
    if (button == Qt::RightButton && unwrapped) {
        log_message(QStringLiteral("[INFO] Plugin::mouseReleaseEvent Unwrapp false"));
        unwrapped = false;
        return;
    }
    if (button != Qt::LeftButton)
        return;
    frame_width = width();
    frame_height = height();
    const double cx = frame_width * 0.5;
    const double cy = frame_height * 0.5;
    if (unwrapped) {
        if (!drag_armed)
            return;
        if (dewarp_dragged) {
            dewarp_dragged = false;
            drag_armed = false;
            return;
        }
        auto note = [&](const char* name, double value) {
            log_message(prefix + QLatin1String(name) + QString::number(value));
        };
        const double X = pos.x() - cx;
        const double Y = pos.y() - cy;
        const double perc_x = cx != 0 ? X * 100 / cx : 0;
        const double perc_y = cy != 0 ? Y * 100 / cy : 0;
        double start_change = perc_x / 100 * 45;
        double translate_change = perc_y / 100 * 50;
        note("center_x ", cx);
        note("center_y ", cy);
        note("event_position.x() ", pos.x());
        note("event_position.y() ", pos.y());
        note("X ", X);
        note("Y ", Y);
        note("perc_X ", perc_x);
        note("perc_Y ", perc_y);
        note("start_change ", start_change);
        note("translate_change ", translate_change);
        for (float limit : {50.0f, 30.0f}) {
            if (dewarp_zoom < limit) {
                start_change *= 0.5;
                translate_change *= 0.5;
            }
        }
        note("translate_change prorata ", translate_change);
        note("start ", dewarp_start);
        note("zoom ", dewarp_zoom);
        note("translate ", dewarp_translate);
        set_dewarp_start(float(dewarp_start + start_change));
        set_dewarp_translate(float(dewarp_translate + translate_change));
        note("after start ", dewarp_start);
        note("after translate ", dewarp_translate);
        update();
        drag_armed = false;
        return;
    }
    // A click on the round picture opens the strip aimed at that point.
    const double d = std::hypot(pos.x() - cx, pos.y() - cy);
    const double r = std::hypot(cx, cy);
    if (d > 0.000001 && r > 0.000001) {
        const double a = std::acos((pos.y() - cy) / d) * 57.3;
        set_dewarp_start(float(pos.x() - cx <= 0 ? a + 90 : 90 - a));
        set_dewarp_translate(float(100 - d * 100 / (r * 0.5)));
        dewarp_zoom = 70;
        unwrapped = true;
    }
}

void Canvas::dewarp_wheel(int vertical_angle)
{
    if (unwrapped && vertical_angle > 0 && !paused)
        dewarp_zoom -= 5;
    else
        dewarp_zoom += 5;
    dewarp_zoom = std::clamp(dewarp_zoom, 15.0f, 90.0f);
}
