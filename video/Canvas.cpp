/*
 * Shows the pictures of one video stream in a widget and starts, replaces and stops the display
 * thread that supplies them. A picture enters through displayFrame, is stored under display_mutex
 * in one of two image slots and is drawn by the next paintEvent through draw_image, which records
 * where it landed for the overlays, the mapping of rectangles and the partial repaints.
 * setStream_start(true) must come first: the next paint, or force_start_stream, then calls
 * recreate_stream, which keeps a running thread if the source key is unchanged. Tear-down waits
 * briefly on the GUI thread and leaves a thread that still runs to a polling timer.
 */
#include "video/Canvas.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "ptz/NativePTZInterface.h"
#include "video/Frame.h"
#include "video/PictureCopy.h"
#include "video/VideoClock.h"
#include "video/ZeStreamParser.h"
#include "video/new_display_thread.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineF>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <QElapsedTimer>
#include <QPainterPath>
#include <memory>

namespace {

// The form in which times arrive with the pictures. Texts such as "No Frame" share the same field;
// they parse to an invalid QDateTime and are then not reported as a time.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QString kReportFormat = QStringLiteral("yyyyMMddHHmmsszzz");
// The GUI thread waits this long for a stopping display thread; the rest of
// the tear-down is finished on a helper thread.
constexpr unsigned long kGuiStopWaitMs = 200;

// Monotonic time in units of 100 ns, so a change of the system clock cannot disturb a measured
// interval. The values have a meaning as differences: 10000000 ticks are one second, and ticks /
// 10 are microseconds.
qint64 now_ticks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// Turns bytes per second, as stored by speed_receive, into bits: "100000" gives 800000, which lies
// in the range divided by 1024 and comes out as "781". Text that is not a number counts as 0, and
// the fraction is cut off.
QString bits_text(const QString& stream_speed)
{
    double x = stream_speed.toDouble() * 8.0;
    if (x >= 1024.0 && x < 1048576.0)
        x /= 1024.0;
    return QString::number(qint64(x));
}

// A display thread runs while its loop or its reader runs and no stop was asked.
bool display_thread_runs(new_display_thread* t)
{
    if (t->isRunning())
        return true;
    // An unbuffered stream is started through start_stream_parser without start(), so the thread's
    // own isRunning() would report it as finished while its reader still works.
    ZeStreamParser* parser = t->get_stream_parser();
    return parser && parser->isRunning();
}

QString hex_address(const void* p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

} // namespace

// ------------------------------------------------------------ geometry

QRect clamp_rect_into(QRect r, int w, int h)
{
    // An area without size can hold nothing: the result is a null rectangle, which callers test
    // with isNull() or isEmpty().
    if (w <= 0 || h <= 0)
        return QRect();
    // The size is cut first, because the furthest allowed position depends on it. A rectangle that
    // sticks out is moved rather than cropped: left 90 and width 40 in an area 100 wide becomes
    // left 60 with the width still 40.
    const int width = std::min(r.width(), w);
    const int height = std::min(r.height(), h);
    const int left = (w - width < 0 || r.left() < 0) ? 0 : std::min(r.left(), w - width);
    const int top = (h - height < 0 || r.top() < 0) ? 0 : std::min(r.top(), h - height);
    return QRect(left, top, width, height);
}

// Carries a rectangle from an area of aw x ah to one of bw x bh, each axis by its own factor. (10,
// 10, 50, 50) taken from 100x100 to 150x50 becomes (15, 5, 75, 25). Fractions are cut towards
// zero, and an area without size leaves the rectangle as it is.
QRect scale_rect(QRect r, int aw, int ah, int bw, int bh)
{
    if (aw <= 0 || ah <= 0 || bw <= 0 || bh <= 0)
        return r;
    const double sx = double(bw) / aw;
    const double sy = double(bh) / ah;
    return QRect(int(r.x() * sx), int(r.y() * sy), int(r.width() * sx), int(r.height() * sy));
}

// Gives the rectangle the width to height ratio a by shrinking one side about its centre, so the
// result stays inside the original. (0, 0, 200, 100) with a = 1 has the ratio 2, is too wide, and
// becomes (50, 0, 100, 100).
QRect fit_rect_to_aspect(QRect r, double a)
{
    // Written as !(a > 0) so that a NaN ratio is turned away too. Sides of one pixel are left
    // alone, since shrinking them could leave nothing.
    if (!r.isValid() || r.isEmpty() || r.width() <= 1 || r.height() <= 1 || !(a > 0))
        return r;
    const double current = double(r.width()) / r.height();
    if (a < current) {
        // The true centre; QRect::center() lies half a pixel up-left.
        const int w = int(r.height() * a);
        const int cx = r.left() + r.width() / 2;
        r = QRect(cx - w / 2, r.top(), w, r.height());
    } else if (a > current) {
        // Too tall: the width stays and the height shrinks. 100x200 at the origin with a = 1 gets
        // height 100 and top 50.
        const int h = int(r.width() / a);
        const int cy = r.top() + r.height() / 2;
        r = QRect(r.left(), cy - h / 2, r.width(), h);
    }
    return r.normalized();
}

void draw_text_at(QPainter& p, QPointF point, int flags, const QString& text)
{
    // The text is aligned inside a huge box placed around the point, so its size need not be
    // measured. For AlignHCenter the box is centred on x, for AlignRight it ends there, otherwise
    // it begins there.
    constexpr double size = 32767.0;
    double x = point.x();
    if (flags & Qt::AlignHCenter)
        x -= size / 2;
    else if (flags & Qt::AlignRight)
        x -= size;
    // The box first ends at the point, so without a vertical flag the text is bottom aligned and
    // stands above it. AlignTop moves the box down by its full height, and the text hangs below
    // the point.
    double y = point.y() - size;
    if (flags & Qt::AlignVCenter)
        y += size / 2;
    else if (flags & Qt::AlignTop)
        y += size;
    else
        flags |= Qt::AlignBottom;
    p.drawText(QRectF(x, y, size, size), flags, text);
}

// Place of a picture in an unzoomed view. draw_image paints by it and picture_update_area compares
// with it, so both must keep using this one calculation. Without aspect_ratio, or for a picture
// without size, the whole view is the target.
QRect Canvas::fit_picture(QSize picture) const
{
    const int W = width();
    const int H = height();
    const int pw = picture.width();
    const int ph = picture.height();
    if (aspect_ratio && pw > 0 && ph > 0) {
        // A picture smaller than the view in both directions keeps its own size unless the view is
        // fullscreen: 640x480 in 1000x800 lands at (180, 160).
        if (pw < W && ph < H && !fullscreen)
            return QRect((W - pw) / 2, (H - ph) / 2, pw, ph);
        // The smaller factor makes both sides fit: 1920x1080 in 960x720 gives 0.5 and 0.667, so
        // the picture becomes 960x540 with its top at 90.
        const double s = std::min(double(W) / pw, double(H) / ph);
        const int w = int(std::lround(s * pw));
        const int h = int(std::lround(s * ph));
        return QRect((W - w) / 2, (H - h) / 2, w, h);
    }
    return QRect(0, 0, W, H);
}

// Part of a frame fw x fh that fills a view ww x wh without distortion at the given level, centred
// on c where the frame edges allow. Frame 1920x1080, view 800x800, level 2 and centre (960, 540):
// the largest square part is 1080x1080, half of it is 540x540, and the result is (690, 270, 540,
// 540).
QRect Canvas::zoom_rect_at(QPoint c, int fw, int fh, int ww, int wh, int level)
{
    if (fw <= 0 || fh <= 0 || ww <= 0 || wh <= 0)
        return QRect();
    const double r = double(ww) / wh;
    int vw = fw;
    int vh = fh;
    if (double(fw) / fh > r)
        vw = int(std::lround(fh * r));
    else
        vh = int(std::lround(fw / r));
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    // Levels below 2 show the largest fitting part; this also keeps 0 and negative levels out of
    // the division below.
    if (level < 2)
        level = 1;
    const int w = std::max(vw / level, 1);
    const int h = std::max(vh / level, 1);
    const QRect rect(int(std::lround(c.x() - w / 2.0)), int(std::lround(c.y() - h / 2.0)), w, h);
    return clamp_rect_into(rect, fw, fh);
}

// Maps a rectangle of picture pixels to the view, using the source and target of the last
// draw_image. Before a picture has been painted both are empty and so is the result.
QRect Canvas::map_source_to_widget(QRect r) const
{
    const QRect& T = last_target;
    const QRect& S = last_source;
    if (!T.isValid() || T.isEmpty() || !S.isValid() || S.isEmpty())
        return QRect();
    // Cut to the part now shown, so a rectangle outside a zoomed section maps to nothing instead
    // of landing beside the picture.
    const QRect q = r & S;
    if (!q.isValid() || q.isEmpty())
        return QRect();
    const double fx = double(T.width()) / S.width();
    const double fy = double(T.height()) / S.height();
    // Both corner pixels are mapped, and right() and bottom() are inclusive. With source 640x480
    // and target (10, 20, 320, 240), the rectangle (100, 100, 50, 50) gets the corners (60, 70)
    // and (85, 95), which is 26 pixels each way.
    const QPoint a(T.left() + int(std::lround(fx * (q.left() - S.left()))),
                   T.top() + int(std::lround(fy * (q.top() - S.top()))));
    const QPoint b(T.left() + int(std::lround(fx * (q.right() - S.left()))),
                   T.top() + int(std::lround(fy * (q.bottom() - S.top()))));
    return QRect(a, b).normalized();
}

// Builds the rectangle drawn while dragging, from the press position to pos. In a slanted drag the
// smaller coordinates become the corner, so dragging up or to the left also gives a positive size;
// a straight drag can keep a negative width or height.
void Canvas::update_selection_rect(QPointF pos)
{
    const QPointF P = press_pos;
    const double dx = pos.x() - P.x();
    const double dy = pos.y() - P.y();
    QRect r;
    if (dx == 0)
        r = QRect(int(P.x()), int(P.y()), 0, int(dy));
    else if (dx < 0 && dy == 0)
        r = QRect(int(P.x()), int(P.y()), int(dx), 0);
    else
        r = QRect(int(std::min(P.x(), pos.x())), int(std::min(P.y(), pos.y())), int(std::abs(dx)),
                  int(std::abs(dy)));
    // Makes a short drag at least ten pixels long with its sign kept: 4 becomes 10 and -3 becomes
    // -10. Zero stays zero, so an axis without movement remains recognisable.
    auto widen = [](int v) {
        if (v >= 1 && v <= 9)
            return 10;
        if (v >= -9 && v <= -1)
            return -10;
        return v;
    };
    int left = r.x();
    int top = r.y();
    int w = widen(r.width());
    int h = widen(r.height());
    if (left + w > width())
        w = width() - left;
    if (top + h > height())
        h = height() - top;
    // What sticks out on the left is cut off, not pushed in: left -5 with width 30 becomes left 0
    // with width 25. The right edge was limited before this, while left still had its real value.
    if (left < 0) {
        w += left;
        left = 0;
    }
    if (top < 0) {
        h += top;
        top = 0;
    }
    selection_rect = QRect(left, top, w, h);
}

// A fixed size unless the automatic one is chosen. That takes a twentieth of the picture height
// within 6 to 18 points: 240 gives 12, 100 gives 6 and 480 gives 18. Without an argument h0 from
// the last draw_image counts, and before the first picture the height of the view.
int Canvas::overlay_font_size(int picture_height) const
{
    if (!text_overlay_auto)
        return text_overlay_size;
    int h = picture_height > 0 ? picture_height : h0;
    if (h <= 0)
        h = height();
    const int size = int(std::lround(h / 20.0));
    return std::clamp(size, 6, 18);
}

// ------------------------------------------------------------ lifecycle

Canvas::Canvas(QWidget* parent) : QWidget(parent)
{
    vlog("INFO", QStringLiteral("Construct"));
    parent_widget = parent;
    selection_rect = QRect(0, 0, 0, 0);
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    connect(resize_timer, &QTimer::timeout, this, &Canvas::resizeDone);
    hold_timer = new QTimer(this);
    wheel_timer = new QTimer(this);
    wheel_timer->setSingleShot(true);
    debounce_clock = VideoClock::system();
    Http_singleton* state = Http_singleton::instance();
    // The count is shared by the views of the program. counted remembers that this view has added
    // itself, so that lower_display_count takes it back once however often it is called.
    state->set_display_count(state->get_display_count() + 1);
    counted = true;
    setStyleSheet(QStringLiteral("background-color: black;"));
    // Every paint covers the whole view (picture, black around it), so
    // nothing is painted beneath it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Canvas::~Canvas()
{
    vlog("INFO", QStringLiteral("Destroy"));
    // Set before anything is torn down, because on_replacement_ready tests it and must not start a
    // new stream for a view that is going away.
    destroying = true;
    // The teardown below delivers this view's posted events: a deleteLater
    // still pending (a parent deleting the view first) must not run again.
    QCoreApplication::removePostedEvents(this, QEvent::DeferredDelete);
    // Within a short wait: a request still running ends alone.
    native_ptz.reset();
    // Goes before the thread is deleted, so that the display_stop emitted by set_ending still
    // finds it connected.
    set_disconnecting(true);
    if (resize_timer) {
        resize_timer->stop();
        delete resize_timer;
        resize_timer = nullptr;
    }
    if (fullscreen) {
        vlog("INFO", QStringLiteral("Destroy :: Destroy fullscreen "));
        vlog("INFO", QStringLiteral("Destroy :: Destroy fullscreen ending_done "));
        emit ending_done();
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    reset_zones();
    vlog("INFO", QStringLiteral("Destroy finished"));
}

void Canvas::vlog(const char* level, const QString& text) const
{
    // Texts that bring their own " :: " follow the bracket directly.
    log_message(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] Plugin [") + stream_id
                + (text.startsWith(QLatin1String(" :: ")) ? QStringLiteral("]") : QStringLiteral("] :: ")) + text);
}

void Canvas::lower_display_count()
{
    // set_ending and the display limit in initial_repaint both come here, and set_ending may run
    // more than once; without this test the shared count would drop too far.
    if (!counted)
        return;
    counted = false;
    Http_singleton* state = Http_singleton::instance();
    state->set_display_count(state->get_display_count() - 1);
}

void Canvas::setPause()
{
    vlog("INFO", QStringLiteral("setPause"));
    // Set here as well as signalled, because pictures already queued by the thread still arrive;
    // displayFrame drops them from now on.
    paused = true;
    emit display_pause();
}

void Canvas::setStart()
{
    vlog("INFO", QStringLiteral("setStart"));
    paused = false;
    emit display_start();
}

void Canvas::set_hidden(bool hidden)
{
    // Must precede hide(): hideEvent passes the value on in display_hidden. The next showEvent
    // clears it.
    paused = hidden;
    hide();
}

void Canvas::set_ending()
{
    vlog("INFO", QStringLiteral("set ending"));
    // From here on displayFrame drops pictures and paintEvent paints black, until
    // setStream_start(true) clears the flag for a new start.
    ending = true;
    emit display_stop();
    lower_display_count();
}

void Canvas::set_disconnecting(bool disconnecting)
{
    set_ending_flag(disconnecting);
    // The status goes out before set_ending, so that listeners hear "disconnecting" before the
    // stop can lead to "disconnected".
    if (ending) {
        emit send_status_message(QStringLiteral("disconnecting"));
        update();
        set_ending();
    }
}

void Canvas::set_player_mode()
{
    player_mode = true;
}

void Canvas::set_fullscreen_shadow(bool shadow)
{
    fullscreen_shadow = shadow;
}

void Canvas::restore_from_fullscreen()
{
    if (!fullscreen)
        return;
    vlog("INFO", QStringLiteral("restore_from_fullscreen :: programmatic exit"));
    // Cleared before showNormal(), so that the handlers it triggers already treat the view as an
    // ordinary one.
    fullscreen = false;
    showNormal();
    reset_digital_zoom();
    update();
}

// The codec size is the coordinate space of zoom_rect. Pictures may arrive in another size, and
// draw_image converts between the two.
void Canvas::setup_codecSize(int w, int h)
{
    vlog("INFO", QStringLiteral("setup_codecSize ") + QString::number(w) + QLatin1Char('x') + QString::number(h));
    codec_height = h;
    codec_width = w;
    frame_width = w;
    frame_height = h;
}

void Canvas::set_source_size(int w, int h)
{
    // Keeps displayFrame from replacing this size by that of a picture in player mode, where
    // pictures may be smaller than their source.
    source_size_known = true;
    if (w != codec_width || h != codec_height)
        setup_codecSize(w, h);
}

void Canvas::codec_resize(int w, int h)
{
    setup_codecSize(w, h);
}

// Takes the zones as base64 of UTF-8 text; an empty argument removes them. Mouse tracking is tied
// to them, since without it Qt reports mouse moves with a button held down only.
void Canvas::set_zones(QString base64_zones)
{
    if (base64_zones.isEmpty()) {
        zones_text.clear();
        reset_zones();
        setMouseTracking(false);
        return;
    }
    zones_text = QString::fromUtf8(QByteArray::fromBase64(base64_zones.toUtf8()));
    // Zones are shown without PTZ control and dewarping: with this flag off, draw_ptz_centre draws
    // nothing.
    has_event_types = false;
    dewarp360_enable = false;
    reset_zones();
    setMouseTracking(true);
}

void Canvas::set_display_id(QString id)
{
    if (id.isEmpty())
        return;
    // An empty id keeps the old one, but text that is not a decimal number gives 0.
    display_id = id.toInt(nullptr, 10);
}

void Canvas::set_video_quality(int quality)
{
    // A negative value keeps the current quality. start_video_stream hands the value to the
    // display thread it creates.
    if (quality < 0)
        return;
    video_quality = quality;
}

void Canvas::set_digital_zoom(double x, double y, int level)
{
    if (level <= 0) {
        // With the zoom off the frame size returns to the full codec size, and the next draw_image
        // also drops zoom_rect, so a later zoom starts again at the centre.
        zoom_on = false;
        zoom_level = 0;
        frame_width = codec_width;
        frame_height = codec_height;
    } else {
        zoom_x = x;
        zoom_y = y;
        zoom_level = level;
        zoom_on = true;
    }
    send_display_size();
    update();
}

// ------------------------------------------------------------ frame path

void Canvas::displayFrame(uint8_t* frame, int linesize, int width_, int height_, QString timestamp_, QString,
                          bool, int frame_id, double fps, bool is_keyframe, AVBufferRef* held_buf)
{
    // Pictures queued before a pause or a stop still arrive and end here. The returns of this
    // method do not release held_buf: holdFrameForDisplay takes a reference of its own, and
    // onReleaseDisplayBuf gives back the references handed to it.
    if (paused || ending) {
        vlog("WARN", QStringLiteral("get display frame :: is pause or ending "));
        return;
    }
    if (!first_frame_shown)
        vlog("INFO", QStringLiteral("get display frame :: ") + QString::number(frame_id) + QStringLiteral(" :: frame size ")
                         + QString::number(width_) + QLatin1Char('x') + QString::number(height_)
                         + QStringLiteral(" timestamp ") + timestamp_);
    // A height of -99 marks a call without a picture. With a width of -99 too it asks for a
    // repaint, which is granted as long as no picture has been shown.
    if (height_ == -99) {
        if (width_ == -99 && !first_frame_shown) {
            vlog("INFO", QStringLiteral("get display frame :: force update detected"));
            update();
        }
        return;
    }
    if (width_ <= 0 || height_ <= 0)
        return;
    // What the last paint showed besides the picture goes with this one.
    const bool full_repaint = error_shown || buffering_active;
    // In player mode start_video_stream returns before set_codec_size is connected, so the
    // picture's own size serves as the codec size unless set_source_size has given one.
    if (player_mode && !source_size_known && (width_ != codec_width || height_ != codec_height))
        setup_codecSize(width_, height_);
    send_display_size();
    // Arrival time of the picture; paintEvent measures from here to the end of painting.
    last_frame_ticks = now_ticks();
    buffering_active = false;
    if (ending)
        return;
    // No paint will report a duration for this picture, so 0 is reported at once. The same holds
    // for a picture rejected below.
    if (!frame) {
        vlog("ERROR", QStringLiteral("frame display data is NULL"));
        emit send_duration(0);
        return;
    }
    if (held_buf && held_buf->data) {
        const qint64 offset = qint64(frame - held_buf->data);
        // The last row needs its pixels but not its padding: 640x480 with a linesize of 2624 needs
        // 479 * 2624 + 2560 = 1259456 bytes. The sums are made in 64 bits, since large sizes would
        // overflow an int.
        const qint64 needed = offset + qint64(height_ - 1) * linesize + qint64(width_) * 4;
        const qint64 size = qint64(held_buf->size);
        // A negative offset means that the pixels begin before the buffer, and a linesize below
        // four bytes per pixel means overlapping rows. Either way the previous picture stays in
        // its slot.
        if (offset < 0 || qint64(linesize) < qint64(width_) * 4 || needed > size) {
            vlog("WARN", QStringLiteral("get display frame :: frame ") + QString::number(width_) + QLatin1Char('x')
                             + QString::number(height_) + QStringLiteral(" linesize=") + QString::number(linesize)
                             + QStringLiteral(" needs ") + QString::number(needed)
                             + QStringLiteral(" bytes from a buffer of ") + QString::number(size)
                             + QStringLiteral(" bytes (offset ") + QString::number(offset)
                             + QStringLiteral(") :: frame ignored"));
            emit send_duration(0);
            return;
        }
    }
    // A picture in a held buffer stays there; other producers vouch for
    // their pixels only until the call returns.
    if (held_buf && held_buf->data && linesize % 4 == 0 && quintptr(frame) % 4 == 0)
        holdFrameForDisplay(frame, linesize, width_, height_, held_buf);
    else
        setFrameForDisplay(frame, linesize, width_, height_);
    // Works on the picture just stored, so it must follow the two calls above.
    if (unwrapped)
        dewarp_current_frame();
    // Describes the stored picture. draw_image picks the dewarped output by this copy, because
    // unwrapped may change before the paint.
    unwrapped_shown = unwrapped;
    error_shown = false;
    mouse_enabled = true;

    if (text_overlay && send_timestamp) {
        // Reports the time once per second of stream time and not per picture: going from
        // 12:00:01.900 to 12:00:02.020 reports, going on to 12:00:02.060 does not. The first valid
        // time after an invalid one is reported too.
        const QDateTime previous = QDateTime::fromString(timestamp, kTimeFormat);
        const QDateTime next = QDateTime::fromString(timestamp_, kTimeFormat);
        if (next.isValid()) {
            const QTime a = previous.time();
            const QTime b = next.time();
            if (!previous.isValid() || a.hour() != b.hour() || a.minute() != b.minute() || a.second() != b.second())
                emit onchange_timestamp(next.toString(kReportFormat), QString::number(shown_fps, 'g', 6),
                                        bits_text(stream_speed));
        }
    }
    timestamp = timestamp_;
    if (is_keyframe)
        keyframe_timestamp = timestamp_;
    if (!first_frame_shown) {
        vlog("INFO", QStringLiteral("get display frame :: update displayer with frame ") + QString::number(frame_id)
                         + QStringLiteral(" timestamp : ") + timestamp);
        // Cleared by setStream_start(true), so stream_ready comes once for each start.
        first_frame_shown = true;
        emit stream_ready();
    }
    // A rate of 0 means unknown and keeps the last one. The overlay shows shown_fps, which
    // paintEvent copies from here at intervals.
    if (fps > 0)
        stream_fps = fps;
    // Keeps the highest id, so a picture that arrives late does not turn it back; a new start sets
    // it to -1.
    if (frame_id > last_frame_id)
        last_frame_id = frame_id;
    // Error and buffering texts may reach beyond the picture and the overlay line, so the paint
    // that removes them has to cover the whole view.
    const QRegion area = full_repaint ? QRegion() : picture_update_area(QSize(width_, height_));
    if (area.isEmpty())
        update();
    else
        update(area);
}

// Region to repaint for a new picture of this size. An empty result asks for the whole view:
// nothing has been placed yet, or the picture would land elsewhere than in frame_area and leave
// the old border standing.
QRegion Canvas::picture_update_area(QSize picture) const
{
    // A zoomed or dewarped view places its picture by other rules.
    if (frame_area.isNull() || zoom_level > 0 || dewarp360_enable || fit_picture(picture) != frame_area)
        return QRegion();
    // Not their bounding rectangle: beside a picture narrower than the view
    // it would take in a black strip as high as the picture.
    return QRegion(frame_area).united(overlay_area);
}

// Takes over one buffer reference and gives it back. The counter lets stopAndDeleteDisplayThread
// log how many were still queued.
void Canvas::onReleaseDisplayBuf(AVBufferRef* buf)
{
    if (!buf)
        return;
    ++released_buffers;
    av_buffer_unref(&buf);
}

// Owns the frame it receives. The signal carries a bare pointer, so a queued call thrown away with
// the view would leak the frame; stopAndDeleteDisplayThread therefore delivers the queued calls.
void Canvas::onDeleteConsumedFrame(Frame* f)
{
    ++consumed_frames;
    delete f;
}

void Canvas::displayError(QString error, QString message, bool is_opacity)
{
    if (!error.isEmpty()) {
        const QDateTime when = QDateTime::fromString(error, kTimeFormat);
        if (send_timestamp && when.isValid())
            emit onchange_timestamp(when.toString(kReportFormat), QString::number(shown_fps, 'g', 6),
                                    bits_text(stream_speed));
        // The text takes the place of the timestamp even if it is no time: the overlay shows it,
        // and paintEvent looks for "No Frame" and "REPLAY" in it.
        timestamp = error;
    }
    error_shown = true;
    // Underscores become spaces if the message is one word of letters, digits and underscores:
    // "NO_SIGNAL" becomes "NO SIGNAL", while "a_b.c failed" stays as it is because of the dot and
    // the space.
    if (message.contains(QLatin1Char('_'))
        && std::all_of(message.cbegin(), message.cend(),
                       [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }))
        message.replace(QLatin1Char('_'), QLatin1Char(' '));
    error_message = message;
    // With is_opacity the last picture stays visible, dimmed, behind the message; without it
    // draw_image uses a black one.
    error_blackout = !is_opacity;
    update();
}

void Canvas::speed_receive(double bytes_per_second)
{
    stream_speed = QString::number(bytes_per_second, 'g', 6);
}

void Canvas::stop_buffering()
{
    vlog("INFO", QStringLiteral("stop_buffering"));
    // From the next paint on, paintEvent takes its unbuffered branch.
    buffer_ms = 0;
}

void Canvas::buffering(bool is_buffering, double percentage)
{
    // Compares whole percents, so going from 41.2 to 41.9 causes no repaint.
    if (is_buffering != buffering_active || int(percentage) != buffering_percent) {
        buffering_active = is_buffering;
        buffering_percent = int(percentage);
        update();
    }
}

// Copies the pixels into the slot that is not shown and then switches the slots, so the shown
// picture remains complete if the copy cannot be made. For producers whose memory is valid only
// during the call.
void Canvas::setFrameForDisplay(const uint8_t* data, int linesize, int width_, int height_)
{
    bool bad = false;
    if (!data || width_ <= 0 || height_ <= 0) {
        vlog("ERROR", QStringLiteral("setFrameForDisplay invalid args data=%2 w=%3 h=%4 linesize=%5")
                          .arg(hex_address(data))
                          .arg(width_)
                          .arg(height_)
                          .arg(linesize));
        bad = true;
    } else if (qint64(linesize) < qint64(width_) * 4) {
        // Rows shorter than four bytes per pixel would make the copy below read into the next row
        // and, on the last one, past the data.
        vlog("ERROR", QStringLiteral("setFrameForDisplay bad linesize=%2 (< %3) w=%4 h=%5 data=%6")
                          .arg(linesize)
                          .arg(qint64(width_) * 4)
                          .arg(width_)
                          .arg(height_)
                          .arg(hex_address(data)));
        bad = true;
    }
    QMutexLocker lock(&display_mutex);
    if (bad) {
        // Unusable arguments empty both slots, so the view turns black instead of showing an old
        // picture as current.
        display_buffer[0] = QImage();
        display_buffer[1] = QImage();
        display_index = 0;
        return;
    }
    // A slot of the right size is used again, which spares an allocation for each picture.
    QImage& back = display_buffer[1 - display_index];
    if (back.width() != width_ || back.height() != height_ || back.isNull())
        back = QImage(width_, height_, QImage::Format_RGB32);
    if (back.isNull()) {
        // The shown slot is untouched, so the last picture stays. A failure tends to repeat with
        // each picture, so the first and then every hundredth are logged.
        ++allocation_failures;
        if (allocation_failures == 1 || allocation_failures % 100 == 0)
            vlog("ERROR",
                 QStringLiteral("setFrameForDisplay allocation refusee %2x%3 (echec n%4) - image abandonnee, derniere "
                                "image conservee")
                     .arg(width_)
                     .arg(height_)
                     .arg(allocation_failures));
        return;
    }
    const size_t row = size_t(width_) * 4;
    // Row by row, because the source rows may carry padding. scanLine() detaches first: an image
    // still shared with a caller of current_picture, or one that wraps a held buffer, is replaced
    // by a copy before it is written.
    for (int y = 0; y < height_; ++y)
        memcpy(back.scanLine(y), data + qint64(y) * linesize, row);
    // Last step: until here the slot being written is not the one shown.
    display_index = 1 - display_index;
}

// Stores the picture without copying its pixels. The caller has checked that they lie inside the
// buffer and that address and linesize are multiples of four, as Format_RGB32 needs.
void Canvas::holdFrameForDisplay(const uint8_t* data, int linesize, int width_, int height_, AVBufferRef* buffer)
{
    // A reference of its own keeps the pixels valid after the caller has released its own. If none
    // can be had, the picture is copied instead.
    AVBufferRef* ref = av_buffer_ref(buffer);
    if (!ref) {
        setFrameForDisplay(data, linesize, width_, height_);
        return;
    }
    // The cleanup function runs when the last QImage sharing these pixels is gone, which may be
    // one returned by current_picture and not a slot. It receives ref and drops that single
    // reference.
    const QImage held(data, width_, height_, linesize, QImage::Format_RGB32,
                      [](void* r) {
                          auto* b = static_cast<AVBufferRef*>(r);
                          av_buffer_unref(&b);
                      },
                      ref);
    QMutexLocker lock(&display_mutex);
    display_index = 1 - display_index;
    display_buffer[display_index] = held;
    // The picture before goes back to its producer.
    display_buffer[1 - display_index] = QImage();
}

// Returns an implicitly shared image, so the lock covers just the handover. The caller may keep
// it: setFrameForDisplay detaches before writing, and a held buffer lives as long as the image.
QImage Canvas::current_picture()
{
    QMutexLocker lock(&display_mutex);
    return display_buffer[display_index];
}

// ------------------------------------------------------------ widget events

bool Canvas::event(QEvent* e)
{
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && parent_widget) {
        const auto* key = static_cast<QKeyEvent*>(e);
        for (QObject* child : parent_widget->children()) {
            // Other views are left out because they forward keys in the same way, and two of them
            // would send an event back and forth without end. Children that are not widgets take
            // no keys.
            if (qobject_cast<Canvas*>(child) || !child->isWidgetType())
                continue;
            // Each child gets a copy, so that accepting or ignoring it does not alter the event
            // this view handles afterwards.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            QCoreApplication::sendEvent(child, &copy);
        }
    }
    return QWidget::event(e);
}

void Canvas::closeEvent(QCloseEvent* e)
{
    // Only the owner closes a view.
    e->ignore();
}

void Canvas::showEvent(QShowEvent* e)
{
    if (e->type() == QEvent::Show) {
        vlog("INFO", QStringLiteral("showEvent"));
        // Lifts the pause before display_show goes out, so that the pictures it may bring are not
        // dropped.
        paused = false;
        emit display_show();
    }
    QWidget::showEvent(e);
}

void Canvas::hideEvent(QHideEvent* e)
{
    vlog("INFO", QStringLiteral("hide event"));
    // A tile's thread is not told about the hiding, so its stream goes on as before.
    if (bandeau) {
        vlog("INFO", QStringLiteral("hide event :: ignore event, is bandeau"));
        return;
    }
    // Hiding during fullscreen or tear-down is not reported, so display_hidden stands for a view
    // hidden in normal use.
    if (e->type() == QEvent::Hide && !fullscreen && !ending) {
        vlog("INFO", QStringLiteral("hide event :: emit display hidden :: with pause ") + QString::number(paused ? 1 : 0));
        emit display_hidden(paused);
    }
    QWidget::hideEvent(e);
}

void Canvas::resizeEvent(QResizeEvent* e)
{
    vlog("INFO", QStringLiteral("resizeEvent"));
    reset_zones();
    vlog("INFO", QStringLiteral("resizeEvent :: check event"));
    if (resize_timer) {
        if (resize_timer->isActive())
            resize_timer->stop();
        vlog("INFO", QStringLiteral("resizeEvent :: start event"));
        // Restarted by each resize event, so resizeDone runs once the size has been steady for 150
        // ms and not for each step of a drag.
        resize_timer->start(150);
    } else {
        vlog("INFO", QStringLiteral("resizeEvent :: no event to start"));
    }
    QWidget::resizeEvent(e);
}

void Canvas::resizeDone()
{
    vlog("INFO", QStringLiteral("Resize Done ") + QString::number(width()) + QLatin1Char('x')
                     + QString::number(height()));
    // Just for the calls below: draw_image derives the flag again from zoom_level, so a zoom
    // outlives the resize.
    zoom_on = false;
    send_display_size();
    if (codec_width > 0 && codec_height > 0)
        codec_resize(codec_width, codec_height);
    update();
}

// ------------------------------------------------------------ stream start

QString Canvas::make_source_key() const
{
    // Holds what makes a running stream unfit for further use. Size, zoom and quality are absent
    // on purpose of the comparison: changing them must not restart the stream. The codec is
    // lowered so that its spelling makes no difference.
    return QStringLiteral("%1://%2:%3/%4|codec=%5|loop=%6|motion=%7|buf=%8")
        .arg(proto, ip, port, request, codec.toLower())
        .arg(video_loop ? 1 : 0)
        .arg(only_object_frames ? 1 : 0)
        .arg(buffer_ms);
}

void Canvas::setStream_start(bool allow)
{
    vlog("INFO", QStringLiteral("set stream start :: ") + QString::number(allow ? 1 : 0));
    stream_start = allow;
    // Stays off until displayFrame has stored a picture.
    mouse_enabled = false;
    // Turning the permission off keeps later paints from starting a stream; one that runs is not
    // stopped here.
    if (!allow)
        return;
    ending = false;
    // A view that comes back counts again among the open views.
    if (!counted) {
        counted = true;
        Http_singleton* state = Http_singleton::instance();
        state->set_display_count(state->get_display_count() + 1);
    }
    last_frame_id = -1;
    // Makes the next paint go through initial_repaint, which clears the old pictures and starts
    // the stream.
    initial = true;
    first_frame_shown = false;
    image_logged = false;
    vlog("INFO", QStringLiteral("set stream start :: send update to display"));
    update();
}

void Canvas::force_start_stream()
{
    // Starts the stream without waiting for a paint, which a view that is not visible would not
    // get. setStream_start(true) must come first, since it sets both stream_start and initial.
    if (!stream_start) {
        vlog("WARN", QStringLiteral("force_start_stream :: stream_start not set (call setStream_start(true) first)"));
        return;
    }
    if (!initial) {
        vlog("INFO", QStringLiteral("force_start_stream :: already initialized, skipping"));
        return;
    }
    vlog("INFO", QStringLiteral("force_start_stream :: start decoding (bypass paintEvent)"));
    {
        // Same clearing as in initial_repaint, so that no picture of the previous stream shows up
        // before the first new one.
        QMutexLocker lock(&display_mutex);
        display_buffer[0] = QImage();
        display_buffer[1] = QImage();
        display_index = 0;
    }
    recreate_stream();
    // The next paint would otherwise start the stream a second time.
    initial = false;
}

void Canvas::go()
{
    vlog("INFO", QStringLiteral("Go instance    ") + QString::number(Http_singleton::instance()->get_display_count()));
    vlog("INFO", QStringLiteral("Go initial     ") + QString::number(initial ? 1 : 0));
}

// Ends in one of three ways: the running stream is kept, a running thread is asked to stop and its
// successor starts later, or the new stream starts at once.
void Canvas::recreate_stream()
{
    const QString key = make_source_key();
    if (display_thread && !display_thread->is_stopped() && display_thread_runs(display_thread) && !recreate_pending
        && !source_key.isEmpty()
        && source_key == key) {
        ++skipped_count;
        vlog("INFO", QStringLiteral("recreate SKIPPED (source unchanged) :: skipped=") + QString::number(skipped_count)
                         + QStringLiteral(" / created=") + QString::number(created_count) + QStringLiteral(" :: ~")
                         + QString::number(qint64(skipped_count) * 100) + QStringLiteral(" MB DPB saved")
                         + QStringLiteral(" :: new_size=") + QString::number(width()) + QLatin1Char('x')
                         + QString::number(height()) + QStringLiteral(" zoom=") + QString::number(upscale_factor()));
        // The stream is kept, but the view may have another size by now and the reader has to
        // learn it.
        send_display_size();
        return;
    }
    vlog("INFO", QStringLiteral("recreate NEEDED :: old=[") + (source_key.isEmpty() ? QStringLiteral("<first>") : log_url(source_key))
                     + QStringLiteral("] new=[") + log_url(key) + QStringLiteral("]") + QStringLiteral(" :: total_created=")
                     + QString::number(created_count + 1) + QStringLiteral(" / total_skipped=")
                     + QString::number(skipped_count));
    source_key = key;
    ++created_count;
    // A running thread is replaced without blocking the GUI. Further calls before it has gone just
    // store the newer key; the new stream reads the settings when it starts.
    if (display_thread && display_thread_runs(display_thread)) {
        if (!recreate_pending) {
            recreate_pending = true;
            vlog("INFO", QStringLiteral("recreate async :: wait for finished"));
            // Connected once per replacement, which recreate_pending ensures; a second connection
            // would start two streams.
            connect(display_thread, &QObject::destroyed, this, &Canvas::on_replacement_ready);
        }
        // Queued, so the stop runs from the event loop and not inside the paint event that may
        // have led here.
        QMetaObject::invokeMethod(display_thread, &new_display_thread::set_stop, Qt::QueuedConnection);
        return;
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    start_video_stream();
}

void Canvas::on_thread_destroyed()
{
    log_message(QStringLiteral("[INFO] Display [") + stream_id
                + QStringLiteral("] :: destroyed :: send status message disconnected"));
    emit send_status_message(QStringLiteral("disconnected"));
    // Slots run in the order of their connection. This one was connected when the thread was
    // created and on_replacement_ready later, so the pointer is cleared before a new thread is
    // stored in it.
    display_thread = nullptr;
}

void Canvas::on_replacement_ready()
{
    recreate_pending = false;
    // Cleared here as well, because a thread made in player mode has no connection to
    // on_thread_destroyed.
    display_thread = nullptr;
    // A view being torn down starts nothing new.
    if (destroying)
        return;
    vlog("INFO", QStringLiteral("recreate async :: start"));
    start_video_stream();
}

void Canvas::start_video_stream()
{
    vlog("INFO", QStringLiteral("Start video stream"));
    emit send_status_message(QStringLiteral("connecting"));

    // Read before stream_id is cleared. The name is then taken from the request: "a=1&id=7" gives
    // "7", or "7 - fullscreen" if the old name carried the mark. If several parts match, the last
    // one counts.
    const bool was_fullscreen = !stream_id.isEmpty() && stream_id.contains(QLatin1String("fullscreen"));
    stream_id.clear();
    for (const QString& part : request.split(QLatin1Char('&'))) {
        if (!part.contains(QLatin1String("id=")))
            continue;
        QString id = part;
        id.remove(QStringLiteral("id="));
        if (was_fullscreen)
            id += QStringLiteral(" - fullscreen");
        stream_id = id;
    }

    vlog("INFO", QStringLiteral("Go() :: buffer_size_in_ms > 0 : ") + QString::number(buffer_ms));
    const qint64 now = now_ticks();
    last_frame_ticks = now;
    last_paint_ticks = now;
    rate_window_start = now;
    // The request can switch this on; without the option the present setting stays.
    if (request.contains(QLatin1String("onlyobjframes=1")))
        set_only_object_frames(true);

    display_thread = new new_display_thread();
    // In player mode the pictures come through direct calls of displayFrame. The thread object is
    // neither connected nor started, yet it has to exist: without one draw_image shows "No Video".
    if (player_mode)
        return;

    display_thread->set_name(stream_id);
    display_thread->set_buffer_ms(buffer_ms);
    display_thread->set_video_quality(video_quality);
    // Known before the reader starts, so that its first picture is made at
    // the size it is painted at.
    send_display_size();
    // The connections below are of the default type, so what the running thread emits is queued
    // and handled on the GUI thread, in the order of emission.
    new_display_thread* t = display_thread;
    connect(t, &new_display_thread::set_codec_size, this, &Canvas::setup_codecSize);
    connect(t, &new_display_thread::send_displayError, this, &Canvas::displayError);
    connect(t, &new_display_thread::send_streamparser_speed, this, &Canvas::speed_receive);
    connect(t, &new_display_thread::send_streamparser_scaler_dewrap, this, &Canvas::setup_scaler_dewrap);
    connect(t, &new_display_thread::send_streamparser_stop_buffering, this, &Canvas::stop_buffering);
    connect(t, &new_display_thread::set_display_frame, this, &Canvas::displayFrame);
    connect(t, &new_display_thread::release_display_buf, this, &Canvas::onReleaseDisplayBuf);
    connect(t, &new_display_thread::delete_consumed_frame, this, &Canvas::onDeleteConsumedFrame);
    connect(t, &new_display_thread::send_status_message, this, &Canvas::send_status_message);
    connect(t, &new_display_thread::send_buffering, this, &Canvas::buffering);
    // Direct, so the thread object learns of the duration or the replayed picture during the call
    // that emits it and not at a later turn of the event loop.
    connect(this, &Canvas::send_duration, t, &new_display_thread::get_duration, Qt::DirectConnection);
    connect(this, &Canvas::replay_frame_displayed, t, &new_display_thread::get_replay_frame_displayed,
            Qt::DirectConnection);
    connect(this, &Canvas::display_pause, t, &new_display_thread::set_pause);
    connect(this, &Canvas::display_start, t, &new_display_thread::resume);
    connect(this, &Canvas::display_stop, t, &new_display_thread::set_stop);
    connect(this, &Canvas::display_show, t, &new_display_thread::get_display_show);
    connect(this, &Canvas::display_hidden, t, &new_display_thread::get_display_hidden);
    connect(t, &QObject::destroyed, this, &Canvas::on_thread_destroyed);

    connect_ptz_driver();

    const QString lower_codec = codec.toLower();
    // A buffer below 1 ms counts as none, and MJPEG is played unbuffered whatever the setting.
    const bool buffered = buffer_ms >= 1 && !lower_codec.contains(QLatin1String("mjpeg"));
    if (buffered) {
        t->init_stream_parser(proto, ip, port, videoport2, request, only_object_frames, lower_codec, video_loop,
                              proxy_host, proxy_port, proxy_enabled, stream_token);
        // A buffered stream needs the thread's own loop; the unbuffered branch starts just the
        // reader.
        t->start();
    } else {
        // Both sides must agree that there is no buffer: paintEvent chooses its branch by
        // buffer_ms.
        t->set_buffer_ms(0);
        buffer_ms = 0;
        vlog("INFO", QStringLiteral("set buffer size to ") + QString::number(0));
        t->init_stream_parser(proto, ip, port, videoport2, request, only_object_frames, lower_codec, video_loop,
                              proxy_host, proxy_port, proxy_enabled, stream_token);
        t->start_stream_parser();
    }
}

void Canvas::stopAndDeleteDisplayThread()
{
    if (!display_thread)
        return;
    new_display_thread* t = display_thread;
    // A pending replacement must not start from inside this deletion.
    disconnect(t, &QObject::destroyed, this, &Canvas::on_replacement_ready);
    recreate_pending = false;
    if (!t->is_stopped())
        t->set_stop();
    // A bounded wait, so a reader stuck on the network cannot freeze the interface.
    if (t->isRunning())
        t->wait(kGuiStopWaitMs);

    const int frames0 = consumed_frames;
    const int bufs0 = released_buffers;
    // Delivers the calls the thread has queued for this view. They carry frames and buffer
    // references that the two release slots free; dropped undelivered, they would leak.
    QCoreApplication::sendPostedEvents(this);
    const int f1 = consumed_frames - frames0;
    const int b1 = released_buffers - bufs0;

    if (display_thread_runs(t)) {
        // Hand-off signals emitted from now on free their frames in the
        // thread itself; the thread is finished off the GUI thread.
        t->detach_view(this);
        // Cleared before the status goes out, so that nothing reacting to it reaches the retired
        // thread through this view.
        display_thread = nullptr;
        emit send_status_message(QStringLiteral("disconnected"));
        retire_display_thread(t);
    } else {
        // Deleting emits destroyed, and on_thread_destroyed then sends "disconnected"; the other
        // branch therefore has to send that status itself.
        delete t;
        display_thread = nullptr;
    }

    const int frames1 = consumed_frames;
    const int bufs1 = released_buffers;
    // Second delivery, for what was queued between the first one and the detaching or deletion of
    // the thread.
    QCoreApplication::sendPostedEvents(this);
    const int f2 = consumed_frames - frames1;
    const int b2 = released_buffers - bufs1;
    vlog("INFO", QStringLiteral("stopAndDeleteDisplayThread done :: ") + QStringLiteral("drain1(frames=")
                     + QString::number(f1) + QStringLiteral(", bufs=") + QString::number(b1) + QStringLiteral(") ")
                     + QStringLiteral("drain2(frames=") + QString::number(f2) + QStringLiteral(", bufs=")
                     + QString::number(b2) + QStringLiteral(") ") + QStringLiteral("totals(frames=")
                     + QString::number(consumed_frames) + QStringLiteral(", bufs=")
                     + QString::number(released_buffers) + QStringLiteral(")"));
}

void Canvas::retire_display_thread(new_display_thread* thread)
{
    // Polled from the event loop: the GUI thread never waits for it. The
    // object usually deletes itself once its reader has ended; otherwise it
    // is deleted here when nothing of it runs any more.
    QPointer<new_display_thread> guard(thread);
    // Belongs to the application and not to the view, so the polling goes on after the view has
    // been destroyed.
    auto* poll = new QTimer(QCoreApplication::instance());
    // Shared, because the lambda outlives this call and its captures are const: the state that
    // changes between two ticks has to live outside it.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto warned = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, guard, started, warned] {
        // The thread object has deleted itself, so the timer alone is left to remove.
        if (!guard) {
            poll->deleteLater();
            return;
        }
        if (!display_thread_runs(guard.data()) && !guard->isRunning()) {
            delete guard.data();
            poll->deleteLater();
            return;
        }
        if (!*warned && started->elapsed() > 10000) {
            *warned = true;
            log_message(QStringLiteral("[WARN] Display [") + guard->get_name()
                        + QStringLiteral("] :: retire :: still running after 10000 ms"));
            // After ten seconds a reader still running is asked once to break off its transfer;
            // the polling continues until it has ended.
            if (ZeStreamParser* parser = guard->get_stream_parser())
                parser->force_libcurl_stop();
        }
    });
    poll->start(50);
}

// ------------------------------------------------------------ painting

void Canvas::paint_black(QPainter& p)
{
    p.fillRect(rect(), Qt::black);
}

void Canvas::paintEvent(QPaintEvent* e)
{
    paint_region = e->region();
    // A paint of the whole view forgets the old places, and the drawing below records them anew.
    // If no picture gets drawn, frame_area stays null and the next picture repaints everything.
    if (paint_region.contains(rect())) {
        frame_area = QRect();
        overlay_area = QRect();
    }
    if (ending) {
        QPainter p(this);
        paint_black(p);
        return;
    }
    const qint64 now = now_ticks();
    last_paint_ticks = now;
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // 11010000 ticks are 1.101 s: the displayed rate changes at most that often, which keeps it
    // readable, and it stands still during a pause.
    if (now - rate_window_start >= 11010000 && !paused) {
        shown_fps = stream_fps;
        rate_window_start = now;
    }
    if (initial) {
        initial_repaint(p);
        return;
    }
    const bool has_error_text = error_shown && !error_message.isEmpty();
    // The PTZ centre and the zones need a picture to refer to. Zones are left out while zoomed;
    // the message is centred in the view, not in the picture.
    auto error_and_centre = [&] {
        if (first_frame_shown) {
            draw_ptz_centre(p);
            if (!zones_text.isEmpty() && !zoom_on)
                draw_zones(p);
        }
        if (has_error_text) {
            p.save();
            QFont f = p.font();
            f.setPointSize(20);
            p.setFont(f);
            p.setPen(Qt::white);
            draw_text_at(p, QPointF(width() / 2.0, height() / 2.0), Qt::AlignHCenter | Qt::AlignVCenter,
                         error_message);
            p.restore();
        }
    };
    // Comes last in both branches, so that the PTZ status and the drag rectangle or arrow lie
    // above picture and overlay.
    auto tail = [&] {
        if (!ptz_status_command.isEmpty() && !ptz_status_detail.isEmpty())
            paint_ptz_status(p);
        if (pressed || hold_active)
            draw_ptz_gesture(p);
        if (display_thread)
            display_thread->security_unlock_display();
    };
    // Unbuffered pictures are drawn as they come, without regard to buffering progress and without
    // the duration report that ends the buffered branch.
    if (buffer_ms < 1) {
        if (display_thread)
            draw_image(p, true);
        else
            p.fillRect(rect(), Qt::black);
        error_and_centre();
        if (text_overlay && !bandeau)
            draw_overlay(p);
        tail();
        p.end();
        return;
    }
    // During the first buffering the view stays black until 100 percent; once a picture has been
    // shown, later buffering leaves it visible.
    const bool picture_ready = first_frame_shown || !buffering_active || buffering_percent == 100;
    // A fullscreen view may have pictures without a display thread of its own. A timestamp with
    // "No Frame" blanks the view, unless an error text is due.
    if (picture_ready && (display_thread || fullscreen) && !timestamp.contains(QLatin1String("No Frame")))
        draw_image(p, true);
    else if (has_error_text)
        draw_image(p, true);
    else
        p.fillRect(rect(), Qt::black);
    error_and_centre();
    if (text_overlay && !bandeau)
        draw_overlay(p);
    if (timestamp.contains(QLatin1String("REPLAY"))) {
        vlog("INFO", QStringLiteral(" :: paint event :: juste draw REPLAY"));
        emit replay_frame_displayed();
    }
    tail();
    p.end();
    // Taken after p.end(), so the painting itself is included. Ticks of 100 ns divided by 10 give
    // microseconds: 250000 ticks are 25000, or 25 ms.
    frame_latency_us = (now_ticks() - last_frame_ticks) / 10;
    emit send_duration(frame_latency_us);
}

void Canvas::initial_repaint(QPainter& p)
{
    Http_singleton* state = Http_singleton::instance();
    vlog("INFO", QStringLiteral(" :: paint event :: initial repaint"));
    vlog("INFO", QStringLiteral(" :: paint event :: initial repaint :: check instance :: ")
                     + QString::number(state->get_display_count()));
    error_shown = false;
    {
        // Empties both slots, so that the last picture of an earlier stream is not taken for one
        // of the new stream.
        QMutexLocker lock(&display_mutex);
        display_buffer[0] = QImage();
        display_buffer[1] = QImage();
        display_index = 0;
    }
    vlog("INFO", QStringLiteral(" :: paint event :: initial repaint :: draw black image"));
    paint_black(p);
    // This view is already in the count, so with a limit of 4 the fifth open view waits. A limit
    // of 0 means none.
    if (state->is_kiosk() && state->get_cameras_limit() > 0 && state->get_display_count() > state->get_cameras_limit()) {
        if (limit_retries < 4) {
            // Tries four more times at intervals of a second, in case another view closes
            // meanwhile. initial stays true, which brings each repaint back here.
            ++limit_retries;
            // Each retry paints again, so the limit is tested again.
            QTimer::singleShot(1000, this, [this] {
                go();
                update();
            });
        } else {
            p.end();
            displayError(QStringLiteral("NO VIDEO"), QStringLiteral("VIDEO DISPLAY LIMITED"), true);
            // A refused view gives up its place, so that it does not keep others waiting.
            lower_display_count();
            initial = false;
        }
        return;
    }
    if (stream_start) {
        vlog("INFO", QStringLiteral(" :: paint event :: start decoding"));
        // The painter is closed first, because recreate_stream sends signals whose receivers
        // should not meet a paint in progress.
        p.end();
        recreate_stream();
        initial = false;
    } else {
        // initial stays true, so the repaint requested by setStream_start(true) passes through
        // here again.
        vlog("INFO", QStringLiteral(" :: paint event :: start stream not set"));
    }
}

void Canvas::draw_image(QPainter& p, bool fill_view)
{
    // Each early return must cover the view itself, since WA_OpaquePaintEvent leaves nothing
    // painted beneath.
    auto fill_black = [&] {
        if (fill_view)
            p.fillRect(rect(), Qt::black);
    };
    if (error_shown) {
        // The picture shows dimmed over black.
        fill_black();
        fill_view = false;
        // After the black fill, which would otherwise be translucent as well. Each way out has to
        // set the opacity back to 1.0 for the drawing that follows.
        p.setOpacity(0.3);
    }
    QImage picture;
    if (error_shown && error_blackout) {
        picture = QImage(size(), QImage::Format_RGB32);
        picture.fill(Qt::black);
    } else {
        // The lock covers the choice and the shallow copy of the image; it is released before
        // painting, so the slots are not blocked by slow drawing.
        QMutexLocker lock(&display_mutex);
        if (display_buffer[display_index].isNull()) {
            lock.unlock();
            fill_black();
            p.setOpacity(1.0);
            return;
        }
        const bool dewarped = dewarp360_enable && unwrapped_shown;
        // The dewarp output is wrapped at its own size, not copied.
        picture = dewarped ? dewarp_picture() : display_buffer[display_index];
        lock.unlock();
        if (dewarped && picture.isNull()) {
            vlog("INFO", QStringLiteral(" :: draw image :: dewarp :: frame data is null"));
            fill_black();
            p.setOpacity(1.0);
            return;
        }
        if (!image_logged && !dewarp360_enable)
            vlog("INFO", QStringLiteral(" :: draw image :: create image :: ") + QString::number(last_frame_id)
                             + QStringLiteral(" size : ") + QString::number(codec_width) + QLatin1Char('x')
                             + QString::number(codec_height));
    }
    if (picture.isNull()) {
        vlog("INFO", QStringLiteral(" :: draw image :: image is null"));
        fill_black();
        p.setOpacity(1.0);
        return;
    }
    last_image_size = picture.size();
    // The slots may still hold the last picture of a stream that has ended; a text replaces it, so
    // that it is not taken for live.
    if ((!display_thread || display_thread->is_stopped()) && !fullscreen) {
        fill_black();
        p.setPen(Qt::white);
        p.drawText(QRect(width() / 2 - 20, height() / 2 - 20, 80, 15), Qt::TextDontClip, QStringLiteral("No Video"));
        p.setOpacity(1.0);
        return;
    }
    const int W = width();
    const int H = height();
    const int iw = picture.width();
    const int ih = picture.height();
    const int cw = codec_width;
    const int ch = codec_height;
    // zoom_level decides; the flag merely follows it for the other methods.
    zoom_on = zoom_level > 0;
    QRect target;
    QRect source;
    if (!zoom_on) {
        target = fit_picture(picture.size());
        source = QRect(0, 0, iw, ih);
        zoom_rect = QRect();
        zoom_x = 0;
        zoom_y = 0;
    } else {
        // Factor from codec to picture pixels: a 1920 wide source delivered 960 wide gives 0.5. An
        // unknown codec size counts as equal.
        const double sx = cw < 1 ? 1.0 : double(iw) / cw;
        const double sy = ch < 1 ? 1.0 : double(ih) / ch;
        // A zoom without a section yet begins at the centre of the source.
        if (zoom_rect.isNull() || zoom_rect.isEmpty())
            zoom_rect = zoom_rect_at(QPoint(cw / 2, ch / 2), cw, ch, W, H, zoom_level);
        zoom_rect = clamp_rect_into(zoom_rect, cw, ch);
        // Level 1 paints one picture pixel per view pixel, centred: 640x480 in a view of 1000x800
        // lands at (180, 160).
        if (zoom_level == 1) {
            source = QRect(0, 0, iw, ih);
            const int w1 = std::min(iw, W);
            const int h1 = std::min(ih, H);
            target = QRect((W - w1) / 2, (H - h1) / 2, w1, h1);
            if (source.size() != QSize(w1, h1))
                source = clamp_rect_into(QRect(0, 0, w1, h1), iw, ih);
        } else {
            // The section is converted to picture pixels: zoom_rect (690, 270, 540, 540) at a
            // factor of 0.5 reads (345, 135, 270, 270). Position and size are rounded separately,
            // so the position is limited again to stay inside the picture.
            const int w = std::max(1, int(std::lround(zoom_rect.width() * sx)));
            const int h = std::max(1, int(std::lround(zoom_rect.height() * sy)));
            int x = int(std::lround(zoom_rect.left() * sx));
            x = std::max(0, std::min(x, iw - w));
            int y = int(std::lround(zoom_rect.top() * sy));
            y = std::max(0, std::min(y, ih - h));
            source = QRect(x, y, w, h);
            target = QRect(0, 0, W, H);
        }
        zoom_x = zoom_rect.left();
        zoom_y = zoom_rect.top();
    }
    // The place of the picture is kept for the overlay, the snapshot band and the automatic font
    // size.
    x0 = target.x();
    y0 = target.y();
    w0 = target.width();
    h0 = target.height();
    if (fill_view) {
        // Only around the picture (the picture itself covers the rest), and
        // only what this paint repaints: borders outside it are clipped away
        // row by row, at nearly the cost of filling them.
        const QRegion around = QRegion(rect()).subtracted(QRegion(target));
        for (const QRect& r : paint_region.isEmpty() ? around : around.intersected(paint_region))
            p.fillRect(r, Qt::black);
    }
    p.setPen(Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // When the plain copy reports that it has not painted the picture, Qt draws it, scaling where
    // source and target differ.
    if (!picture_copy::copy_unscaled(p, target, picture, source)) {
        // Under a paint region of several rectangles (the picture's place
        // and the overlay's line) the raster engine blends the picture span
        // by span on its thread pool, at three times the CPU of the row
        // copies it makes under one rectangle: clipped to the picture, it
        // gets one again.
        const bool clip_to_picture = !p.hasClipping() && paint_region.rectCount() > 1;
        if (clip_to_picture)
            p.setClipRect(target);
        p.drawImage(target, picture, source);
        if (clip_to_picture)
            p.setClipping(false);
    }
    // Not recorded for a picture under an error: the next good one then finds no place to reuse
    // and repaints the whole view.
    if (!error_shown)
        frame_area = target;
    p.setOpacity(1.0);
    // paintEvent skips draw_overlay for tiles, so their label and time are drawn here.
    if (bandeau) {
        if (text_overlay) {
            p.fillRect(QRect(x0, y0, w0, 20), QColor(0, 0, 0, 60));
            p.drawText(QRect(x0 + 2, y0 + 2, width(), 20), Qt::TextDontClip, tile_label);
        }
        if (tile_timestamp && !timestamp.isEmpty()) {
            p.save();
            QFont f = p.font();
            f.setPointSize(overlay_font_size());
            p.setFont(f);
            const QFontMetrics fm(f);
            const int band = fm.height() + 4;
            p.fillRect(QRect(x0, y0, w0, band), QColor(0, 0, 0, 110));
            p.setPen(Qt::white);
            // Four pixels are kept free on each side, and a time too long for a narrow tile ends
            // in an ellipsis.
            p.drawText(QRect(x0 + 4, y0, w0 - 8, band), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(timestamp, Qt::ElideRight, w0 - 8));
            p.restore();
        }
    }
    if (!image_logged) {
        vlog("INFO", QStringLiteral(" :: draw image :: finished"));
        image_logged = true;
    }
    // What map_source_to_widget works with until the next picture is painted.
    last_target = target;
    last_source = source;
    draw_zoom_windows(p, picture);
}

void Canvas::draw_overlay(QPainter& p)
{
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(overlay_font_size());
    p.setFont(f);
    const QFontMetrics fm(f);
    const int m = fm.height();
    // One and a half text heights: with m = 16 the band is 24 high and the text starts 4 below its
    // top, leaving 4 beneath it.
    const int band = int(m * 1.5);
    if (!timestamp.isEmpty())
        p.fillRect(QRect(x0, y0, w0, band), QColor(0, 0, 0, 60));
    const int y = y0 + m / 4;
    auto text_at = [&](int x, const QString& text) { p.drawText(x, y, width(), m, 0, text); };
    // Its texts may run past the picture, up to the view's right edge.
    overlay_area = QRect(x0, y0, width() - x0, band);
    // A view restricted to object frames goes on showing its time here instead of a percentage.
    if (buffer_ms >= 1 && buffering_active && !only_object_frames) {
        p.fillRect(QRect(x0, y0, width(), band), QColor(0, 0, 0, 60));
        text_at(x0 + 2, QStringLiteral("Buffering ") + QString::number(buffering_percent) + QStringLiteral(" % ..."));
    } else if (timestamp.isEmpty()) {
        p.fillRect(QRect(x0, y0, width(), band), QColor(0, 0, 0, 60));
        vlog("INFO", QStringLiteral(" :: draw overlay :: Loading ..."));
        text_at(x0 + 2, QStringLiteral("Loading ..."));
    } else {
        text_at(x0 + 2, timestamp);
        if (video_infos) {
            const QString info = QStringLiteral("FPS ") + QString::number(shown_fps, 'f', 2) + QStringLiteral(" - ")
                                 + tr("%1/s").arg(bitrate_text(stream_speed.toDouble()));
            // Leaves the same margin on the right as the picture has on the left: in a view 1000
            // wide with x0 = 180, a text of 150 starts at 670 and ends at 820, the right edge of
            // the picture.
            text_at(width() - x0 - fm.horizontalAdvance(info), info);
        }
    }
}

void Canvas::draw_ptz_centre(QPainter& p)
{
    // Without PTZ control there is no centre to mark; set_zones clears this flag.
    if (!has_event_types)
        return;
    const int W = width();
    const int H = height();
    if (!native_path()) {
        QPen pen(hold_active ? QColor(Qt::red) : QColor(0, 255, 0, 150), 2, Qt::SolidLine);
        p.setPen(pen);
        p.drawLine(W / 2 - 10, H / 2, W / 2 + 10, H / 2);
        p.drawLine(W / 2, H / 2 - 10, W / 2, H / 2 + 10);
    } else {
        p.setPen(QPen(QColor(0, 255, 0, 150), 2));
        p.drawEllipse(QPoint(W / 2, H / 2), 20, 20);
        // Square around the drawn circle; draw_ptz_gesture tests the held position against it.
        centre_circle = QRect(W / 2 - 20, H / 2 - 20, 40, 40);
    }
}

void Canvas::draw_ptz_gesture(QPainter& p)
{
    const int W = width();
    const int H = height();
    if (hold_active) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 0, 0, 150), 2, Qt::DashDotLine, Qt::RoundCap, Qt::BevelJoin));
        // A hold inside the circle moves nothing: no arrow.
        if (native_path() && centre_circle.contains(hold_pos))
            return;
        // The arrow head sits at the held position and the line runs back to the centre, so it
        // points the way the camera is to move.
        draw_ptz_vector(p, hold_pos.x(), hold_pos.y(), W / 2, H / 2);
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(Qt::green), 3, Qt::DashDotLine, Qt::RoundCap, Qt::BevelJoin));
        p.drawRect(selection_rect);
    }
}

void Canvas::draw_ptz_vector(QPainter& p, int x1, int y1, int x2, int y2)
{
    QLineF L(x1, y1, x2, y2);
    // A zero-length vector has no direction: nothing to draw.
    if (L.length() <= 0)
        return;
    // acos covers half a turn, so the sign of dy decides between the two halves; 6.28 stands for a
    // full turn.
    double a = std::acos(L.dx() / L.length());
    if (L.dy() >= 0)
        a = 6.28 - a;
    const double third = 1.0466666666666666;
    // The two rear corners of the head, 12 pixels from its tip. With the tip 100 pixels right of
    // the centre, a is about 3.14 and they lie some 10 pixels left of the tip, 6 above and 6
    // below.
    const QPointF p1(x1 + 12 * std::sin(a + third), y1 + 12 * std::cos(a + third));
    const QPointF p2(x1 + 12 * std::sin(a + 3.14 - third), y1 + 12 * std::cos(a + 3.14 - third));
    // The line stops at the centre circle.
    if (native_path())
        L.setP2(QPointF(x2 - 21 * std::sin(a + 1.57), y2 - 21 * std::cos(a + 1.57)));
    p.drawLine(L);
    QPolygonF head;
    head << QPointF(x1, y1) << p1 << p2;
    p.drawPolygon(head);
    QPainterPath path;
    path.addPolygon(head);
    p.fillPath(path, QColor(255, 0, 0, 150));
}

// Draws the time as a band across the top of the picture. It relies on x0 and y0, so draw_image
// must have placed the picture first.
void Canvas::draw_snapshot_band(QPainter& p, int width_)
{
    if (timestamp.isEmpty())
        return;
    QFont f = p.font();
    f.setPointSize(20);
    p.setFont(f);
    const QFontMetrics fm(f);
    const int fh = fm.height();
    // With equal margins on both sides this is the picture width: 1000 - 2 * 180 = 640. Margins
    // that leave nothing draw no band.
    const int a = width_ - 2 * x0;
    if (a > 0 && fh + 8 > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawRect(QRect(x0, y0, a, fh + 8));
        p.setPen(Qt::white);
        const QRect text(x0 + 6, y0, a - 12, fh + 8);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(timestamp, Qt::ElideRight, text.width()));
    }
}
