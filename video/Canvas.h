#pragma once

#include "video/DisplayInterface.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "video/DewarpGeometry.h"
#include "video/FFmpegHandles.h"
#include "video/Shape.h"
#include "video/ZeScaler.h"
#include "video/ZoomWindow.h"

#include <QGraphicsItem>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <memory>
#include <vector>

class Frame;
class PtzCtrlWeb;
class QEnterEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QTimer;
class QWheelEvent;
class VideoClock;

// Geometry shared by the painting and the mouse handlers.
QRect clamp_rect_into(QRect r, int w, int h);
QRect scale_rect(QRect r, int from_w, int from_h, int to_w, int to_h);
QRect fit_rect_to_aspect(QRect r, double aspect);
void draw_text_at(QPainter& p, QPointF point, int flags, const QString& text);

// The native live video view: receives decoded pictures from its display
// thread (or the player), keeps the current one in a double buffer and
// paints it with its overlays; starts, restarts and tears down the stream.
class Canvas : public QWidget, public DisplayInterface
{
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    void set_hidden(bool hidden);
    void set_ending();
    void set_player_mode();
    // Player mode: where get_snapshot_full takes the frame on screen at its
    // decoded size, when the pictures come scaled to the view.
    void set_full_picture_source(std::function<QImage()> source) { full_picture_source = std::move(source); }
    void set_fullscreen_shadow(bool shadow);
    bool is_fullscreen_shadow() const { return fullscreen_shadow; }
    void set_digital_zoom(double x, double y, int level);
    void restore_from_fullscreen();

    void setStream_start(bool allow);
    bool getStream_start() const { return stream_start; }
    void force_start_stream();
    void recreate_stream();
    void start_video_stream();
    void stopAndDeleteDisplayThread();
    QString make_source_key() const;
    // Called when the stream starts: wires the native driver, once.
    void connect_ptz_driver();

    // Copies one BGRA picture into the back buffer and flips.
    void setFrameForDisplay(const uint8_t* data, int linesize, int width, int height);
    // Shows one BGRA picture inside its producer's buffer without copying
    // it: the view keeps its own reference on the buffer while the picture
    // is on screen (producers write each picture into a buffer nobody holds).
    void holdFrameForDisplay(const uint8_t* data, int linesize, int width, int height, AVBufferRef* buffer);

    // With fill_view, what the picture leaves of the view is painted black
    // (the view paints every pixel of itself).
    void draw_image(QPainter& p, bool fill_view = false);
    void draw_overlay(QPainter& p);
    void draw_ptz_centre(QPainter& p);
    void draw_ptz_gesture(QPainter& p);
    void draw_ptz_vector(QPainter& p, int x1, int y1, int x2, int y2);
    void draw_snapshot_band(QPainter& p, int width);
    void draw_zones(QPainter& p);
    void reset_zones();
    void paint_ptz_status(QPainter& p);
    int overlay_font_size(int picture_height = 0) const;
    void update_selection_rect(QPointF pos);
    QRect fit_picture(QSize picture) const;
    static QRect zoom_rect_at(QPoint centre, int frame_w, int frame_h, int widget_w, int widget_h, int level);
    QRect map_source_to_widget(QRect r) const;
    // The largest magnification asked of the display thread's scaler.
    int upscale_factor() const;

    // State read by owners and tests.
    bool is_player_mode() const { return player_mode; }
    bool is_first_frame_shown() const { return first_frame_shown; }
    bool is_buffering_active() const { return buffering_active; }
    int get_buffering_percent() const { return buffering_percent; }
    bool is_error_shown() const { return error_shown; }
    QString get_error_message() const { return error_message; }
    bool is_error_blackout() const { return error_blackout; }
    double get_stream_fps() const { return stream_fps; }
    double get_shown_fps() const { return shown_fps; }
    int get_consumed_frames() const { return consumed_frames; }
    int get_released_buffers() const { return released_buffers; }
    QString get_source_key() const { return source_key; }
    bool is_recreate_pending() const { return recreate_pending; }
    int get_created_count() const { return created_count; }
    int get_skipped_count() const { return skipped_count; }
    bool is_counted() const { return counted; }
    bool is_zoom_on() const { return zoom_on; }
    int get_zoom_level() const { return zoom_level; }
    QRect get_last_target() const { return last_target; }
    QRect get_last_source() const { return last_source; }
    QSize get_last_image_size() const { return last_image_size; }
    // A shared copy of the picture on screen (null when none).
    QImage current_picture();
    // Testing seams: the press position and pressed state of the mouse PTZ.
    void set_press_position(QPointF p) { press_pos = p; }
    // The clock of the double-click debounce (the system clock by default).
    void set_clock(VideoClock* clock) { debounce_clock = clock; }
    // How long a PTZ status line stays (3000 ms).
    void set_ptz_status_ms(int ms) { ptz_status_ms = ms; }

    // Camera PTZ: the native-path test (a recognised driver that exists, is
    // enabled and reports PTZ available), the stop burst, the hold gate.
    bool native_path() const;
    void send_security_stop(const char* reason);
    void send_hold_move(int pan, int tilt, int zoom);
    // The status line and its pen, as the paint pass draws them.
    QString ptz_status_line(QColor* pen = nullptr) const;
    // The status line as painted in the view's present width: wrapped to
    // rows that each fit in the picture, the last one cut with "…" when the
    // text needs more rows than shown.
    QStringList ptz_status_rows() const;
    QRect ptz_status_box() const;
    static QFont ptz_status_font(const QFont& base);
    int get_ptz_status() const { return ptz_status; }
    PtzCtrlWeb* get_ptz_relay() const { return relay; }
    QTimer* get_hold_timer() const { return hold_timer; }
    bool is_click_pending() const { return click_timer != nullptr; }
    // The safety stop of a relative page move is still to come.
    bool is_page_move_pending() const;
    bool is_wheel_ready() const { return wheel_ready; }
    bool is_hold_active() const { return hold_active; }
    bool is_native_hold_sent() const { return native_hold_sent; }
    QPoint get_hold_position() const { return hold_pos; }
    QRect get_centre_circle() const { return centre_circle; }
    int get_stop_retries() const { return stop_retries; }
    // Stops and follow-ups scheduled and not yet run: 0 once a burst is over.
    int get_pending_stop_retries() const { return pending_stop_retries; }
    void set_zoom_rect(QRect r) { zoom_rect = r; }
    QRect get_zoom_rect() const { return zoom_rect; }

    // Zones: outline of zone index (empty outside the list), the zone under
    // a point (-1 when none), hover and the click that switches camera.
    QPainterPath zone_path(int index) const;
    int zone_item_at(QPointF point) const;
    bool set_hovered_zone(int index);
    void update_zone_hover(QPointF point);
    void zone_click(QPointF point);
    int get_hovered_zone() const { return hovered_zone; }
    int zone_count() const { return int(zone_shapes.size()); }

    // Digital zoom and zoom windows, for the mouse handlers.
    void reset_digital_zoom();
    QRect clip_to_video(QRect r) const;
    static QPoint map_to_source(QPointF point, QRect picture, QRect source);
    int zoom_window_at(QPointF point) const;
    QRect zoom_window_visible_source(const ZoomWindow& window, QRect visible, QPointF& centre) const;
    void remove_overlapping_zoom_windows(QRect source);
    QRect map_widget_rect_to_image(QRect r) const;
    // Each branch returns true when it ended the handler.
    bool digital_zoom_press(QPointF pos, bool over_zone);
    bool digital_zoom_drag(QPointF pos, Qt::MouseButtons buttons);
    void zoom_in_click(QPointF pos);
    bool right_press_zoom(QPointF pos);
    bool zoom_wheel(QPointF pos, QPoint angle);
    bool zoom_window_move(QPointF pos);
    void finish_zoom_window();
    // A right double click over a window removes it, zoomed or not.
    bool remove_zoom_window_at(QPointF pos);
    const QList<ZoomWindow>& get_zoom_windows() const { return zoom_windows; }
    bool is_drawing_zoom_window() const { return drawing_zoom_window; }
    QRect get_rubber_band() const { return rubber_band; }
    int get_selected_zoom_window() const { return zoom_window_selected ? selected_zoom_window : -1; }
    bool is_drag_armed() const { return drag_armed; }

    // Fisheye dewarp.
    DewarpGeometry compute_dewarp_geometry(float start, float translate, float fov);
    // Writes the dewarp output from a BGRA picture of src_width x src_height.
    void render_dewarp(const DewarpGeometry& g, const uint8_t* src, int src_linesize, int src_width, int src_height);
    void set_dewarp_start(float angle);
    void set_dewarp_translate(float value);
    void set_dewarp_zoom(float fov) { dewarp_zoom = fov; }
    float get_dewarp_start() const { return dewarp_start; }
    float get_dewarp_translate() const { return dewarp_translate; }
    float get_dewarp_zoom() const { return dewarp_zoom; }
    int get_dewarp_offset() const { return dewarp_offset; }
    int get_dewarp_depth() const { return dewarp_depth; }
    const AVFrame* get_dewarp_output() const { return dewarp_output.get(); }
    // How long the last frame's dewarp took on the GUI thread (take, convert, render).
    qint64 get_last_dewarp_ns() const { return last_dewarp_ns; }
    void dewarp_press(QPointF pos);
    void dewarp_drag(QPointF pos, Qt::MouseButtons buttons);
    void dewarp_release(Qt::MouseButton button, QPointF pos);
    void dewarp_wheel(int vertical_angle);

    void uploadImage_multipart(QImage image, QHash<QString, QString> fields, QString url, QString session_id);

public slots:
    void set_zones(QString base64_zones) override;
    void set_display_id(QString id) override;
    void set_video_quality(int quality) override;

    void setPause();
    void setStart();
    void set_disconnecting(bool disconnecting);
    void setup_codecSize(int w, int h);
    void codec_resize(int w, int h);
    // Player mode: the size the pictures were decoded at, before their
    // producer scaled them to the view; the codec size follows it from then
    // on instead of the pictures' size.
    void set_source_size(int w, int h);
    void displayFrame(uint8_t* frame, int linesize, int width, int height, QString timestamp, QString drawoverlay,
                      bool isUnwrapped, int frame_id, double fps, bool is_keyframe, AVBufferRef* held_buf);
    void onReleaseDisplayBuf(AVBufferRef* buf);
    void onDeleteConsumedFrame(Frame* f);
    void displayError(QString error, QString error_message, bool is_opacity);
    void speed_receive(double bytes_per_second);
    void stop_buffering();
    void buffering(bool is_buffering, double percentage);
    void resizeDone();
    void go();
    void setup_scaler_dewrap(int width, int height);
    void pluginptz(QString action, QString type, QString sensibility);
    void onvif_request_finished(int code);
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void reset_direct_ptz_message();
    void onvif_request_security();
    void onvif_request_security_stop();
    void zeptz_request_security_stop();
    void mousehold();
    void mousehold_Stop();
    void mouse_release_post_event();
    void setWheelOn();
    QImage get_snapshot(QString session_id = QString(), QString upload_uri = QString());
    QImage get_snapshot_full(QString session_id = QString(), QString upload_uri = QString());

signals:
    void emitBandeau(QString);
    void ending_done();
    void onchange_timestamp(QString timestamp, QString fps, QString bitrate);
    void send_duration(qlonglong latency_us);
    void replay_frame_displayed();
    void display_stop();
    void display_start();
    void display_pause();
    void display_hidden(bool paused);
    void display_show();
    void change_camera_id(int display_id, int camera_id);
    void send_clic_event(QString, int, int, int);
    void send_status_message(QString status);
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();
    void emitPTZ(QRect);
    void ff_stop();
    void ff_closeall();
    void ff_start();
    void ff_pause();
    void close_fullscreen();
    void send_snapshot(QString, QImage);
    void paint_done(qlonglong);
    // The size the view paints its pictures at (its own size, the ratio kept
    // or not as it paints, and the zoom factor), sent when it changes; the
    // player's engine makes its pictures at it.
    void picture_size_wanted(int width, int height, bool keep_aspect, int zoom_factor);
    void signal_set_pause();
    void hide_all_plugins();
    void show_all_plugins();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // The frame on screen at its decoded size, or null (logged).
    QImage full_resolution_picture();
    void vlog(const char* level, const QString& text) const;
    void initial_repaint(QPainter& p);
    void paint_black(QPainter& p);
    void lower_display_count();
    void on_thread_destroyed();
    void on_replacement_ready();
    // Finishes a display thread that did not stop within the GUI's wait.
    static void retire_display_thread(new_display_thread* thread);

    QWidget* parent_widget = nullptr;
    bool player_mode = false;
    bool source_size_known = false;
    std::function<QImage()> full_picture_source;
    QSize wanted_size;
    bool wanted_keep = true;
    int wanted_zoom = -1;
    bool stream_start = false;
    bool first_frame_shown = false;
    bool buffering_active = false;
    int buffering_percent = 0;
    bool error_shown = false;
    QString error_message;
    bool error_blackout = false;
    bool unwrapped_shown = false;
    QTimer* resize_timer = nullptr;
    bool fullscreen_shadow = false;
    double stream_fps = 0.0;
    double shown_fps = 0.0;
    int consumed_frames = 0;
    int released_buffers = 0;
    bool zoom_on = false;
    int zoom_level = 0;
    double zoom_x = 0.0;
    double zoom_y = 0.0;
    // Part of the open-view count: lowered exactly once, raised again on a restart.
    bool counted = false;
    bool destroying = false;

    // Stream start and recreation.
    QString source_key;
    bool recreate_pending = false;
    int created_count = 0;
    int skipped_count = 0;

    // Painting.
    QImage display_buffer[2];
    int display_index = 0;
    quint64 allocation_failures = 0;
    QSize last_image_size;
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    QRect last_target;
    QRect last_source;
    // Where the last paint of the whole view put a plain picture (null when
    // it showed none, or showed it dimmed), and the overlay's text line over
    // it: a next picture at the same place repaints only these.
    QRect frame_area;
    QRect overlay_area;
    QRegion paint_region;  // of the paint event under way
    QRegion picture_update_area(QSize picture) const;
    QRect zoom_rect;
    bool image_logged = false;
    QRect centre_circle;

    // Mouse PTZ state read by the painter.
    bool pressed = false;
    bool hold_active = false;  // the hold timer fired for this press
    QPoint hold_pos{-1, -1};
    QPointF press_pos;

    // Mouse handlers.
    QRect picture_area() const;
    bool mouse_enabled = false;  // a picture was shown since the stream (re)started
    bool left_widget = false;
    bool synthetic_release = false;

    // Camera PTZ by mouse and by the page.
    bool has_event_type(const char* type) const;
    QPointF click_to_video(QPointF pos) const;
    QRect selection_to_video(QRect r, bool picture) const;
    void area_release();
    void send_native(const QString& type, bool zoom, float x, float y, float z, int area_width = -1,
                     int area_height = -1);
    // The relay, made on first use; null without an event address.
    PtzCtrlWeb* ptz_relay(const QString& gesture);
    void schedule_stop_retry(int ms, const char* reason);
    // A stop or follow-up sent later by the view itself, counted while it waits.
    void schedule_ptz_followup(int ms, std::function<void()> fn);
    // A command of the user's own: failures after it may be followed by stops again.
    // A new gesture lets the driver try the camera's login once more.
    void begin_ptz_command(bool new_gesture = true);
    void start_click_timer();
    bool native_hold_sent = false;
    bool area_drag = false;
    bool double_click_release = false;  // the next left release ends a double click
    bool wheel_ready = true;
    QPoint last_sent{-1, -1};
    QPoint last_vector{-1, -1};
    QTimer* hold_timer = nullptr;
    QTimer* wheel_timer = nullptr;
    QTimer* click_timer = nullptr;
    QTimer* page_move_timer = nullptr;
    // The page moved the camera and its gesture has not ended yet (its stop,
    // the safety stop, a stop of the view or the user's next gesture end it).
    bool page_move_open = false;
    PtzCtrlWeb* relay = nullptr;
    int stop_retries = 0;
    int pending_stop_retries = 0;
    int ptz_status = 0;
    int ptz_status_ms = 3000;
    QTimer* ptz_status_timer = nullptr;  // one for all reports: the newest holds its full time

    // Full screen.
    // Places the window over its screen when it enters full screen, and back
    // when it leaves, where the window system does not (Canvas_fullscreen_linux.cpp).
    void follow_full_screen_state(Qt::WindowStates before);
    QRect geometry_before_full_screen;
    VideoClock* debounce_clock = nullptr;
    qint64 last_double_click_ns = -1;  // none accepted yet

    // Zones.
    std::vector<std::unique_ptr<Shape>> zone_shapes;
    std::vector<std::unique_ptr<QGraphicsItem>> zone_items;
    bool zones_built = false;
    QRect zone_layout_rect;
    int hovered_zone = -1;
    QPainterPath hover_path;

    // Digital zoom and zoom windows.
    void send_display_size();
    void switch_digital_zoom_off(bool keep_drag);
    QRect current_zoom_source() const;
    void zoom_window_wheel(int index, QPointF pos, QPoint angle);
    void remove_zoom_window(int index);
    void update_zoom_window_drawing(QPointF pos);
    void draw_zoom_windows(QPainter& p, const QImage& picture);
    bool drag_armed = false;
    QPointF drag_origin;
    double drag_remainder_x = 0;
    double drag_remainder_y = 0;
    bool zoom_press_armed = false;
    QPointF zoom_press_point;
    QPoint zoom_anchor;
    int next_zoom_level = 0;
    static constexpr int drag_threshold = 5;
    static constexpr int min_zoom_window_size = 10;
    QList<ZoomWindow> zoom_windows;
    bool drawing_zoom_window = false;
    QPoint zoom_window_start;
    QPoint zoom_window_end;
    QRect rubber_band;
    bool zoom_window_selected = false;
    int selected_zoom_window = -1;
    QPoint grab_point;
    QPointF grab_centre;

    // Fisheye dewarp.
    void dewarp_current_frame();
    QImage dewarp_picture() const;
    int dewarp_w = 0, dewarp_h = 0;  // source size given to setup_scaler_dewrap
    int dewarp_cx = 0, dewarp_cy = 0;
    AVFramePtr dewarp_output;        // BGRA, owns its buffer
    AVFramePtr dewarp_source;        // the picture on screen, taken per frame
    std::unique_ptr<ZeScaler> dewarp_scaler;
    float dewarp_start = 0.0f;
    float dewarp_translate = 0.0f;
    float dewarp_zoom = 45.0f;
    float last_dewarp_start = -1.0f;
    float last_dewarp_translate = -1.0f;
    float last_dewarp_zoom = -1.0f;
    DewarpGeometry dewarp_geometry;
    float chord_step = 0.0f;
    float angle_step = 0.0f;
    int dewarp_depth = 0;
    int dewarp_offset = 0;
    void build_dewarp_map(const DewarpMapKey& key, const uint8_t* src, AVFrame* out);
    std::vector<float> column_x, column_y, column_half;  // per output column, reused
    std::vector<int32_t> dewarp_map;                     // source offset of each output pixel, -1 outside
    DewarpMapKey dewarp_map_key;
    QPoint dewarp_press_point;
    bool dewarp_dragged = false;
    qint64 last_dewarp_ns = 0;
};
