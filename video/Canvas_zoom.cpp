// The video view's digital zoom and zoom windows: what the mouse and the
// wheel change, and the painting of the windows over the picture.
#include "video/Canvas.h"

#include "video/new_display_thread.h"

#include <QMutexLocker>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Keeps two kinds of magnification and turns mouse and wheel input into changes of their state.
// The digital zoom enlarges the whole view through a level and a source rectangle in codec pixels;
// each zoom window enlarges its own part of the video and pairs a source rectangle in codec pixels
// with a screen rectangle in widget pixels. A left press is merely armed: a click turns it into a
// digital zoom, while a move past the threshold starts moving a window or drawing a new one.
// Painting recomputes the screen rectangles, and later hit tests read them.
constexpr double kUnzoomed = 1.0001;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// A centre that keeps a size x size window inside [lo, lo + span); the
// middle of the span when it cannot.
double clamp_centre(double c, double size, double lo, double span)
{
    // Handled apart because the limits would cross, and std::clamp is undefined when the lower one
    // exceeds the upper. Otherwise a size of 40 in a span of 100 starting at 100 keeps the centre
    // between 120 and 180.
    if (size > span)
        return lo + span / 2.0;
    return std::clamp(c, lo + size / 2.0, lo + span - size / 2.0);
}

QPointF centre_of(const QRect& r)
{
    // Worked out in doubles to keep the half pixel: x = 10 with width 5 gives 12.5, where
    // QRect::center would give 12.
    return QPointF(r.x() + r.width() / 2.0, r.y() + r.height() / 2.0);
}

} // namespace

int Canvas::upscale_factor() const
{
    // Level 0 means no digital zoom. The largest demand wins, with window zooms rounded up: level
    // 2 with windows at 1.5 and 3.2 gives 4.
    int factor = std::max(zoom_level, 0);
    for (const ZoomWindow& w : zoom_windows)
        if (w.zoom > kUnzoomed)
            factor = std::max(factor, int(std::ceil(w.zoom)));
    return factor;
}

void Canvas::send_display_size()
{
    if (width() < 1 || height() < 1)
        return;
    // Pictures made at the size they are painted at are copied, not scaled,
    // by the paint: stretched too when the view stretches them.
    const int zoom = upscale_factor();
    // The thread is told on each call, while the signal below goes out only when the size, the
    // aspect setting or the factor differs from what was last asked for.
    if (display_thread)
        display_thread->set_display_size(width(), height(), aspect_ratio, zoom);
    if (size() == wanted_size && aspect_ratio == wanted_keep && zoom == wanted_zoom)
        return;
    // Stored before the signal, so a slot that leads back here finds nothing changed and stops.
    wanted_size = size();
    wanted_keep = aspect_ratio;
    wanted_zoom = zoom;
    emit picture_size_wanted(width(), height(), aspect_ratio, zoom);
}

// The level must be 0 before send_display_size runs, because the factor it sends is computed from
// it. With keep_drag set, as the wheel does, the drag fields are left alone.
void Canvas::switch_digital_zoom_off(bool keep_drag)
{
    zoom_on = false;
    zoom_level = 0;
    zoom_rect = QRect();
    zoom_x = 0;
    zoom_y = 0;
    if (!keep_drag) {
        drag_armed = false;
        drag_remainder_x = 0;
        drag_remainder_y = 0;
    }
    send_display_size();
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
}

void Canvas::reset_digital_zoom()
{
    switch_digital_zoom_off(false);
}

// Normalizing comes first, so a rectangle with swapped corners is still cut properly. The result
// is empty outside the video or while the codec size is unknown.
QRect Canvas::clip_to_video(QRect r) const
{
    return r.normalized() & QRect(0, 0, codec_width, codec_height);
}

// Carries the point's relative position over: in a picture of 800x450 at (0, 75), the point (400,
// 300) is halfway both ways, and in a 1920x1080 source that is (960, 540). Points outside the
// picture are pulled to its edge.
QPoint Canvas::map_to_source(QPointF point, QRect picture, QRect source)
{
    if (picture.isEmpty())
        return source.topLeft();
    const double fx = clamp01((point.x() - picture.left()) / picture.width());
    const double fy = clamp01((point.y() - picture.top()) / picture.height());
    return QPoint(source.left() + int(std::lround(source.width() * fx)),
                  source.top() + int(std::lround(source.height() * fy)));
}

// While zoomed, the widget shows just zoom_rect, so a cursor position has to be mapped through it
// and not through the whole frame.
QRect Canvas::current_zoom_source() const
{
    if (zoom_level > 0 && !zoom_rect.isEmpty())
        return zoom_rect;
    return QRect(0, 0, codec_width, codec_height);
}

int Canvas::zoom_window_at(QPointF point) const
{
    // Windows are painted in list order, so going backwards finds the one on top.
    for (int i = int(zoom_windows.size()) - 1; i >= 0; --i)
        if (zoom_windows[i].screen.contains(point.toPoint()))
            return i;
    return -1;
}

// Works out which part of the source a window shows at its current zoom, in codec pixels. The
// centre is both input and output: it comes back moved so that the part stays inside the window's
// source. The early returns leave it untouched.
QRect Canvas::zoom_window_visible_source(const ZoomWindow& window, QRect visible, QPointF& centre) const
{
    if (visible.isEmpty())
        return QRect();
    const QRect& s = window.source;
    const double zoom = std::max(1.0, window.zoom);
    // A source of 600x400 at zoom 2 shows 300x200. The floor of 2 keeps a tiny source from
    // shrinking to nothing.
    const int w = std::max(2, int(std::lround(s.width() / zoom)));
    const int h = std::max(2, int(std::lround(s.height() / zoom)));
    QRect r(int(std::lround(centre.x() - w / 2.0)), int(std::lround(centre.y() - h / 2.0)), w, h);
    r = fit_rect_to_aspect(r, double(visible.width()) / visible.height());
    r = clamp_rect_into(r, codec_width, codec_height);
    if (r.isEmpty())
        return QRect();
    // Uses the size after the aspect fit and the clamping, which may differ from w and h, and then
    // places the rectangle again around the corrected centre.
    centre = QPointF(clamp_centre(centre.x(), r.width(), s.left(), s.width()),
                     clamp_centre(centre.y(), r.height(), s.top(), s.height()));
    r.moveTo(int(std::lround(centre.x() - r.width() / 2.0)), int(std::lround(centre.y() - r.height() / 2.0)));
    return clamp_rect_into(r, codec_width, codec_height);
}

void Canvas::remove_zoom_window(int index)
{
    if (index < 0 || index >= zoom_windows.size())
        return;
    zoom_windows.removeAt(index);
    if (zoom_window_selected) {
        // The selection is an index, so it has to follow the removal: with window 3 selected,
        // removing window 1 makes it 2, and removing window 3 clears it.
        if (index == selected_zoom_window) {
            zoom_window_selected = false;
            selected_zoom_window = -1;
        } else if (index < selected_zoom_window) {
            --selected_zoom_window;
        }
    }
}

void Canvas::remove_overlapping_zoom_windows(QRect source)
{
    const double area = double(source.width()) * source.height();
    // Goes backwards so that a removal does not shift the entries still to be visited.
    for (int i = int(zoom_windows.size()) - 1; i >= 0; --i) {
        const QRect& other = zoom_windows[i].source;
        const QRect common = other & source;
        if (common.isEmpty())
            continue;
        // The limit is 2 percent of the smaller area. For a new 200x100 source against a larger
        // one that is 400 pixels: a shared 30x20 removes the old window, a shared 10x20 leaves it.
        const double smaller = std::min(area, double(other.width()) * other.height());
        if (double(common.width()) * common.height() >= 0.02 * smaller)
            remove_zoom_window(i);
    }
}

// Reverses the mapping of the last paint and gives pixels of the painted picture, not codec
// pixels. With a target 800 wide at 0 and a source 1600 wide at 0, columns 100 to 199 become 200
// to 398. Before the first paint, or off the target, the result is empty.
QRect Canvas::map_widget_rect_to_image(QRect r) const
{
    const QRect& T = last_target;
    const QRect& S = last_source;
    if (T.isEmpty() || S.isEmpty())
        return QRect();
    const QRect q = r & T;
    if (q.isEmpty())
        return QRect();
    const double fx = double(S.width()) / T.width();
    const double fy = double(S.height()) / T.height();
    const QPoint a(S.left() + int((q.left() - T.left()) * fx), S.top() + int((q.top() - T.top()) * fy));
    const QPoint b(S.left() + int((q.right() - T.left()) * fx), S.top() + int((q.bottom() - T.top()) * fy));
    return QRect(a, b).normalized();
}

// ------------------------------------------------------------ digital zoom

bool Canvas::digital_zoom_press(QPointF pos, bool over_zone)
{
    if (has_event_types || dewarp360_enable || !zoom || over_zone)
        return false;
    const QRect picture(x0, y0, w0, h0);
    if (picture.isEmpty() || codec_width <= 0 || codec_height <= 0)
        return true;  // nothing to zoom into yet: the press is dropped
    // Nothing changes on screen yet. zoom_in_click uses up the armed press, or zoom_window_move
    // does once the cursor has gone far enough.
    zoom_press_armed = true;
    zoom_press_point = pos;
    // Fixed at the press, in codec pixels, so the click zooms on the spot first touched even if
    // the cursor trembles before the release.
    zoom_anchor = map_to_source(pos, picture, current_zoom_source());
    next_zoom_level = 2;
    // There is something to pan only when the view is already zoomed.
    if (zoom_on && zoom_level > 0) {
        drag_origin = pos;
        drag_remainder_x = 0;
        drag_remainder_y = 0;
        drag_armed = true;
    } else {
        drag_armed = false;
    }
    return true;
}

bool Canvas::digital_zoom_drag(QPointF pos, Qt::MouseButtons buttons)
{
    if (!(buttons & Qt::LeftButton) || has_event_types || !zoom_on || !drag_armed)
        return false;
    const QPointF d = pos - drag_origin;
    // The origin moves along with each event, so d is the step since the last one.
    drag_origin = pos;
    const int W = codec_width;
    const int H = codec_height;
    const int L = std::max(1, zoom_level);
    if (w0 > 0 && h0 > 0 && W > 0 && H > 0 && !zoom_rect.isEmpty()) {
        // The sign is reversed so that the picture follows the hand. Fractions are carried over:
        // with a codec width of 1920, level 8 and a picture 800 wide, one widget pixel is 0.3
        // codec pixels, so the fourth pixel reaches 1.2, moves the rectangle by one and leaves
        // 0.2.
        drag_remainder_x += -d.x() * W / L / w0;
        drag_remainder_y += -d.y() * H / L / h0;
        const int mx = int(drag_remainder_x);
        const int my = int(drag_remainder_y);
        zoom_rect = clamp_rect_into(zoom_rect.translated(mx, my), W, H);
        // The whole step is taken off even where the clamp stopped the rectangle, so dragging
        // against an edge stores no distance to undo on the way back.
        drag_remainder_x -= mx;
        drag_remainder_y -= my;
        if (mx != 0 || my != 0) {
            zoom_x = zoom_rect.left();
            zoom_y = zoom_rect.top();
            emit send_clic_event(QStringLiteral("zoom_pan"), int(zoom_x), int(zoom_y), zoom_level);
            update();
        }
    }
    return true;
}

// The position is unused: the anchor comes from digital_zoom_press, which must have run before.
void Canvas::zoom_in_click(QPointF)
{
    zoom_press_armed = false;
    const QRect picture(x0, y0, w0, h0);
    if (picture.isEmpty() || codec_width <= 0 || codec_height <= 0)
        return;
    // A click while already zoomed keeps the level and moves the view to the anchor. The other
    // branch sets the level before send_display_size, which reads it.
    if (zoom_on && zoom_level > 0) {
        zoom_rect = zoom_rect_at(zoom_anchor, codec_width, codec_height, width(), height(), zoom_level);
    } else {
        zoom_level = next_zoom_level;
        zoom_on = true;
        zoom_rect = zoom_rect_at(zoom_anchor, codec_width, codec_height, width(), height(), zoom_level);
        send_display_size();
    }
    zoom_x = zoom_rect.left();
    zoom_y = zoom_rect.top();
    drag_armed = false;
    dewarp_dragged = false;
    drag_remainder_x = 0;
    drag_remainder_y = 0;
    emit send_clic_event(QStringLiteral("zoom_in"), int(zoom_x), int(zoom_y), zoom_level);
    update();
}

// Leaves the digital zoom first, then deals with a window under the cursor; the result tells
// whether there was one.
bool Canvas::right_press_zoom(QPointF pos)
{
    if (!has_event_types && zoom_on) {
        zoom_on = false;
        drag_armed = false;
        dewarp_dragged = false;
        zoom_level = 0;
        frame_width = codec_width;
        frame_height = codec_height;
    }
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
    const int index = zoom_window_at(pos);
    if (index < 0)
        return false;
    ZoomWindow& w = zoom_windows[index];
    // Takes two presses to remove a magnified window: the first puts it back to zoom 1 and
    // recentres it, the next one deletes it.
    if (w.zoom > kUnzoomed) {
        w.zoom = 1.0;
        w.centre = centre_of(w.source);
        w.centre_set = true;
        zoom_window_selected = false;
        selected_zoom_window = -1;
    } else {
        remove_zoom_window(index);
    }
    update();
    return true;
}

bool Canvas::zoom_wheel(QPointF pos, QPoint angle)
{
    const QPointF at(std::round(pos.x()), std::round(pos.y()));
    const int index = zoom_window_at(at);
    // A window under the cursor takes the wheel, so the digital zoom stays as it is there.
    if (index >= 0) {
        zoom_window_wheel(index, at, angle);
        return true;
    }
    if (angle.y() == 0)
        return false;
    const QRect picture(x0, y0, w0, h0);
    if (picture.isEmpty() || codec_width <= 0 || codec_height <= 0)
        return true;
    // Mapped before the level changes, since current_zoom_source depends on the old level and
    // rectangle.
    const QPoint anchor = map_to_source(pos, picture, current_zoom_source());
    const int level = zoom_level;
    // Levels run 0, 2, 4, 8 on the way up and stay at 8. On the way down 8 gives 4, 4 gives 2, and
    // 2 gives 0, which switches the zoom off.
    int next;
    if (angle.y() > 0)
        next = level < 2 ? 2 : (level < 4 ? 4 : 8);
    else
        next = level > 8 ? 8 : (level >= 5 ? 4 : (level >= 3 ? 2 : 0));
    if (next == 0) {
        switch_digital_zoom_off(true);
    } else {
        zoom_level = next;
        zoom_on = true;
        send_display_size();
        QRect r = zoom_rect_at(anchor, codec_width, codec_height, width(), height(), next);
        const double fx = clamp01((pos.x() - picture.left()) / picture.width());
        const double fy = clamp01((pos.y() - picture.top()) / picture.height());
        // Places the rectangle so that the anchor stays under the cursor: an anchor at 960 with a
        // width of 960 and the cursor a quarter of the way across puts the left edge at 720. Near
        // the border the clamp that follows takes precedence.
        r.moveTo(int(std::lround(anchor.x() - r.width() * fx)), int(std::lround(anchor.y() - r.height() * fy)));
        zoom_rect = clamp_rect_into(r, codec_width, codec_height);
        zoom_x = zoom_rect.left();
        zoom_y = zoom_rect.top();
        emit send_clic_event(QStringLiteral("zoom_in"), int(zoom_x), int(zoom_y), zoom_level);
    }
    update();
    return true;
}

// ------------------------------------------------------------ zoom windows

void Canvas::zoom_window_wheel(int index, QPointF pos, QPoint angle)
{
    // Qt gives the angle in eighths of a degree, so a usual notch of 120 makes 15 steps, and the
    // formula below turns that into a factor of 1.15.
    const int steps_y = int(std::lround(angle.y() / 8.0));
    const int steps_x = int(std::lround(angle.x() / 8.0));
    if (steps_x == 0 && steps_y == 0)
        return;
    ZoomWindow& w = zoom_windows[index];
    const QRect visible = w.screen & last_target;
    if (visible.isEmpty())
        return;
    if (!w.centre_set) {
        w.centre = centre_of(w.source);
        w.centre_set = true;
    }
    // A working copy, so the window keeps its own centre if one of the checks below gives up.
    QPointF centre = w.centre;
    const QRect v1 = zoom_window_visible_source(w, visible, centre);
    if (v1.isEmpty())
        return;
    const double fx = clamp01((pos.x() - visible.left()) / visible.width());
    const double fy = clamp01((pos.y() - visible.top()) / visible.height());
    // The source point under the cursor before the zoom changes; the correction further down
    // brings it back there.
    const QPointF anchor(v1.left() + v1.width() * fx, v1.top() + v1.height() * fy);
    const double old_zoom = w.zoom;
    const double zoom = std::clamp(old_zoom * std::pow(1.15, steps_y / 15.0), 1.0, 12.0);
    // At either limit, or on a purely horizontal turn, the zoom stays the same and no repaint is
    // needed.
    if (std::abs(zoom - old_zoom) < 0.000001)
        return;
    // Must be stored before the next call, which reads the zoom from the window; it is put back if
    // no part remains visible.
    w.zoom = zoom;
    const QRect v2 = zoom_window_visible_source(w, visible, centre);
    if (v2.isEmpty()) {
        w.zoom = old_zoom;
        return;
    }
    // Undoes the drift of the anchor. Say the part went from 400 wide at 100 to 348 wide at 126,
    // with the cursor a quarter across: the anchor is 200, but 213 now lies there, so the centre
    // moves by -13.
    centre += anchor - QPointF(v2.left() + v2.width() * fx, v2.top() + v2.height() * fy);
    QPointF final_centre = centre;
    // The shifted centre may break the limits, so the part is computed once more and the centre is
    // read back from what will be shown.
    const QRect v3 = zoom_window_visible_source(w, visible, final_centre);
    w.centre = v3.isEmpty() ? centre : centre_of(v3);
    w.centre_set = true;
    update();
}

bool Canvas::zoom_window_move(QPointF pos)
{
    if (zoom_press_armed) {
        const QPointF d = pos - zoom_press_point;
        // Up to the threshold the press can still become a click, so nothing is started.
        if (std::abs(d.x()) <= drag_threshold && std::abs(d.y()) <= drag_threshold)
            return false;
        zoom_press_armed = false;
        // With the digital zoom on, the move is consumed without starting a window; panning
        // belongs to digital_zoom_drag.
        if (zoom_on && zoom_level > 0)
            return true;
        drag_armed = false;
        const int index = zoom_window_at(pos);
        const QRect picture(x0, y0, w0, h0);
        if (index >= 0) {
            ZoomWindow& w = zoom_windows[index];
            if (!w.centre_set) {
                w.centre = centre_of(w.source);
                w.centre_set = true;
            }
            zoom_window_selected = true;
            selected_zoom_window = index;
            grab_point = pos.toPoint();
            // Later moves are measured from this centre and the grab point, not from the previous
            // event, so rounding does not add up during the drag.
            grab_centre = w.centre;
        } else if (picture.contains(pos.toPoint())) {
            const QPoint start(std::clamp(int(pos.x()), picture.left(), picture.right()),
                               std::clamp(int(pos.y()), picture.top(), picture.bottom()));
            drawing_zoom_window = true;
            zoom_window_start = start;
            zoom_window_end = start;
            rubber_band = QRect(start, start);
        }
        return true;
    }
    // The range is checked again because the list can shrink between two moves.
    if (zoom_window_selected && selected_zoom_window >= 0 && selected_zoom_window < zoom_windows.size()) {
        ZoomWindow& w = zoom_windows[selected_zoom_window];
        const QRect visible = w.screen & last_target;
        if (visible.isEmpty())
            return true;
        const QPoint d = pos.toPoint() - grab_point;
        const int vw = std::max(2, int(w.source.width() / std::max(1.0, w.zoom)));
        const int vh = std::max(2, int(w.source.height() / std::max(1.0, w.zoom)));
        QRect vs(int(std::lround(grab_centre.x() - vw / 2.0)), int(std::lround(grab_centre.y() - vh / 2.0)), vw, vh);
        vs = clip_to_video(fit_rect_to_aspect(vs, double(visible.width()) / visible.height()));
        if (vs.isEmpty())
            return true;
        // Widget distance is scaled to source distance and subtracted, so the content follows the
        // cursor: with 300 source pixels shown across 150 widget pixels, 10 to the right moves the
        // centre 20 to the left.
        const QPointF moved(grab_centre.x() - double(d.x()) * vs.width() / visible.width(),
                            grab_centre.y() - double(d.y()) * vs.height() / visible.height());
        w.centre = QPointF(clamp_centre(moved.x(), vs.width(), w.source.left(), w.source.width()),
                           clamp_centre(moved.y(), vs.height(), w.source.top(), w.source.height()));
        w.centre_set = true;
        update();
        return true;
    }
    if (drawing_zoom_window) {
        update_zoom_window_drawing(pos);
        return true;
    }
    return false;
}

void Canvas::update_zoom_window_drawing(QPointF pos)
{
    const QRect picture(x0, y0, w0, h0);
    // The inner max keeps the upper limit from falling below 0 in a widget without size, which
    // std::clamp does not allow.
    int x = std::clamp(int(pos.x()), 0, std::max(0, width() - 1));
    int y = std::clamp(int(pos.y()), 0, std::max(0, height() - 1));
    if (!picture.isEmpty()) {
        x = std::clamp(x, picture.left(), picture.right());
        y = std::clamp(y, picture.top(), picture.bottom());
    }
    zoom_window_end = QPoint(x, y);
    // Spans both corners whichever way the cursor went.
    const QRect spanned(QPoint(std::min(zoom_window_start.x(), x), std::min(zoom_window_start.y(), y)),
                        QPoint(std::max(zoom_window_start.x(), x), std::max(zoom_window_start.y(), y)));
    rubber_band = spanned & picture;
    update();
}

void Canvas::finish_zoom_window()
{
    drawing_zoom_window = false;
    const QRect picture(x0, y0, w0, h0);
    const QRect band = rubber_band & picture;
    // Cleared ahead of the checks, so a band that is too small or maps to nothing still
    // disappears.
    rubber_band = QRect();
    update();
    if (band.width() < min_zoom_window_size || band.height() < min_zoom_window_size || band.isEmpty())
        return;
    QRect mapped = map_widget_rect_to_image(band);
    QSize image;
    {
        // Held just long enough to read the size of the shown picture.
        QMutexLocker lock(&display_mutex);
        image = display_buffer[display_index].size();
    }
    // Windows are stored in codec pixels so that they survive a change of picture size. With a
    // 960x540 picture of a 1920x1080 video, the coordinates double.
    if (image.width() > 0 && image.height() > 0 && codec_width > 0 && codec_height > 0)
        mapped = scale_rect(mapped, image.width(), image.height(), codec_width, codec_height);
    mapped = clip_to_video(mapped);
    if (mapped.isEmpty())
        return;
    ZoomWindow w;
    w.screen = band;
    w.source = mapped;
    w.zoom = 1.5;
    w.centre = centre_of(mapped);
    w.centre_set = true;
    // Must come before the append, or the new window would overlap itself completely and be
    // removed.
    remove_overlapping_zoom_windows(mapped);
    zoom_windows.append(w);
}

bool Canvas::remove_zoom_window_at(QPointF pos)
{
    const int index = zoom_window_at(pos);
    if (index < 0)
        return false;
    remove_zoom_window(index);
    update();
    return true;
}

void Canvas::draw_zoom_windows(QPainter& p, const QImage& picture)
{
    const int cw = codec_width;
    const int ch = codec_height;
    const int iw = picture.width();
    const int ih = picture.height();
    if (!zoom_windows.isEmpty()) {
        p.save();
        p.setClipRect(QRect(x0, y0, w0, h0));
        for (ZoomWindow& w : zoom_windows) {
            // Recomputed from the source on each paint, so the frames follow panning and zooming
            // of the picture beneath.
            w.screen = map_source_to_widget(scale_rect(w.source, cw, ch, iw, ih));
            p.setPen(QPen(Qt::yellow, 2, Qt::SolidLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(w.screen);
            if (!(w.zoom > kUnzoomed))
                continue;
            const QRect d = w.screen & last_target;
            if (!d.isValid() || d.isEmpty())
                continue;
            // From here on the work is in pixels of the given picture, since the part is cut out
            // of it; the centre is converted in the same way, so 960 of 1920 becomes 480 of 960.
            const QRect s = scale_rect(w.source, cw, ch, iw, ih);
            QPointF c = centre_of(s);
            if (w.centre_set) {
                c = w.centre;
                if (cw >= 1 && ch >= 1 && iw >= 1 && ih >= 1)
                    c = QPointF(w.centre.x() * iw / cw, w.centre.y() * ih / ch);
            }
            const int vw = std::max(2, int(s.width() / w.zoom));
            const int vh = std::max(2, int(s.height() / w.zoom));
            // The same limits as for the mouse, applied again in picture pixels because conversion
            // and rounding can push the part past the source's edge.
            c = QPointF(clamp_centre(c.x(), vw, s.left(), s.width()), clamp_centre(c.y(), vh, s.top(), s.height()));
            QRect e(int(std::lround(c.x() - vw / 2.0)), int(std::lround(c.y() - vh / 2.0)), vw, vh);
            e = clamp_rect_into(fit_rect_to_aspect(e, double(d.width()) / d.height()), iw, ih);
            if (!e.isValid() || e.isEmpty())
                continue;
            // One pixel in from each side, so the enlarged picture does not cover the inner half
            // of the yellow frame.
            const QRect inner = d.adjusted(1, 1, -1, -1);
            ZoomWindowPicture* cached = w.picture.get();
            // The smooth scaling is costly, so its result is reused until the picture, the part or
            // the size on screen changes. cacheKey differs once the picture's content does.
            if (!cached || cached->picture_key != picture.cacheKey() || cached->part != e
                || cached->image.size() != d.size()) {
                if (!w.picture)
                    w.picture = std::make_shared<ZoomWindowPicture>();
                cached = w.picture.get();
                cached->picture_key = picture.cacheKey();
                cached->part = e;
                cached->image = picture.copy(e).scaled(d.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            p.save();
            // Intersecting keeps the outer clip to the picture in force, where replacing it would
            // let the window spill over the margins.
            p.setClipRect(inner, Qt::IntersectClip);
            p.drawImage(d.topLeft(), cached->image);
            p.restore();
        }
        p.restore();
    }
    if (drawing_zoom_window && rubber_band.isValid() && !rubber_band.isEmpty()) {
        p.save();
        p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        p.setBrush(QColor(255, 255, 255, 20));
        p.drawRect(rubber_band);
        p.restore();
    }
}
