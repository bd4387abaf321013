/*
 * Holds the settings and running state of one video view, with inline accessors around protected
 * fields that the derived view reads and writes directly. Values flow in through the setters
 * before the stream starts and out through the getters while it runs. No accessor takes a lock or
 * notifies anyone, so a changed value takes effect when the view next reads it. The PTZ driver is
 * the one object owned here through a pointer; the display thread is merely pointed to.
 */
#pragma once

#include <QMutex>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

// Forward declarations are enough because the code that deletes the driver is in the .cpp file;
// moving PtzDriverStop's body here would need the full type.
class NativePTZInterface;
class new_display_thread;

// The parameter block of a video view: filled by whoever creates the view
// before its stream starts, read by the view while it runs. Plain data, GUI
// thread only; display_mutex guards the view's picture buffers, nothing else.
class DisplayInterface
{
public:
    DisplayInterface() = default;
    // Virtual, so deleting a view through this type runs the derived destructor first. The PTZ
    // driver is stopped and deleted after that, with the members of this class.
    virtual ~DisplayInterface() = default;
    // The mutex and the owned driver cannot be copied, so neither can the block.
    DisplayInterface(const DisplayInterface&) = delete;
    DisplayInterface& operator=(const DisplayInterface&) = delete;

    // The three operations the view implements, in this order.
    virtual void set_zones(QString base64_zones) = 0;
    // The id arrives as text, while get_display_id returns an int; the conversion is left to the
    // view.
    virtual void set_display_id(QString id) = 0;
    // This class only stores and returns the quality, -1 by default; the implementation decides
    // what a value does.
    virtual void set_video_quality(int quality) = 0;

    // Writes the values to the log under the current stream_id, so call set_stream_id first.
    void setup_parameters(QString proto, QString ip, QString port, QString videoport2, QString request);
    // The arguments are the display size; the frame size is taken from the codec size at the
    // moment of the call and does not follow later changes.
    void setup_resize(int width, int height);
    // Takes "auto", "tiny" (8), "small" (12), "normal" (16) or "large" (20).
    void set_text_overlay_size(QString name);
    // Replaces the numeric speeds, which are separate from the speed texts that set_native_ptz
    // prepares for the driver.
    void set_ptz_speeds(double pan_tilt_speed, double zoom_speed);
    void set_proxy(QString host, QString port, bool enabled);
    // Does not touch has_event_types, so the caller has to keep the flag and the list in step.
    void set_event_types(QStringList types) { event_types = std::move(types); }
    // Returns the previous value.
    bool set_ending_flag(bool value);
    // Stores the camera's PTZ parameters and, the first time a known driver
    // name ("axis", "hik", "hanwha", "onvif", any letter case) comes, makes
    // that driver; a later call only updates the parameters.
    void set_native_ptz(QString driver, QString proto, QString ip, QString port, QString user, QString password,
                        double speed_ratio, double zoom_speed_ratio, QString channel);

    // Bit rate of a byte rate, as "7.63 Mb".
    static QString bitrate_text(double bytes_per_second);

    // Plain setters.
    void set_proto(QString v) { proto = std::move(v); }
    void set_ip(QString v) { ip = std::move(v); }
    void set_port(QString v) { port = std::move(v); }
    void set_request(QString v) { request = std::move(v); }
    void set_url(QString v) { url = std::move(v); }
    void set_codec(QString v) { codec = std::move(v); }
    void set_event_snapshot_url(QString v) { event_snapshot_url = std::move(v); }
    void set_event_url(QString v) { event_url = std::move(v); }
    void set_stream_id(QString v) { stream_id = std::move(v); }
    void set_tile_label(QString v) { tile_label = std::move(v); }
    void set_timestamp(QString v) { timestamp = std::move(v); }
    void set_keyframe_timestamp(QString v) { keyframe_timestamp = std::move(v); }
    void set_token(QString v) { token = std::move(v); }
    // Despite the different name, this fills stream_token, which is read back with
    // get_stream_token.
    void set_shadow_string(QString v) { stream_token = std::move(v); }
    void set_has_event_types(bool v) { has_event_types = v; }
    void set_bandeau(bool v) { bandeau = v; }
    void set_fullscreen(bool v) { fullscreen = v; }
    void set_text_overlay(bool v) { text_overlay = v; }
    void set_tile_timestamp(bool v) { tile_timestamp = v; }
    void set_draw_overlay(bool v) { draw_overlay = v; }
    void set_zoom(bool v) { zoom = v; }
    void set_only_object_frames(bool v) { only_object_frames = v; }
    void set_dewarp360_enable(bool v) { dewarp360_enable = v; }
    void set_video_infos(bool v) { video_infos = v; }
    void set_video_loop(bool v) { video_loop = v; }
    // Separate from set_fullscreen: the two flags do not affect each other, and this one starts
    // out true.
    void set_fullscreen_enable(bool v) { fullscreen_enable = v; }
    void set_unwrapped(bool v) { unwrapped = v; }
    void set_send_timestamp(bool v) { send_timestamp = v; }
    void set_aspect_ratio(bool v) { aspect_ratio = v; }
    void set_buffer_ms(int v) { buffer_ms = v; }
    void set_overlay_text(QString v) { overlay_text = std::move(v); }
    void set_ptz_adaptative_vector(bool v) { ptz_adaptative_vector = v; }

    // Getters.
    qint64 get_last_frame_ticks() const { return last_frame_ticks; }
    qint64 get_last_paint_ticks() const { return last_paint_ticks; }
    qint64 get_rate_window_start() const { return rate_window_start; }
    qint64 get_frame_latency_us() const { return frame_latency_us; }
    // Null until the view sets it; the caller must not delete it.
    new_display_thread* get_display_thread() const { return display_thread; }
    int get_frame_width() const { return frame_width; }
    int get_frame_height() const { return frame_height; }
    int get_display_width() const { return display_width; }
    int get_display_height() const { return display_height; }
    QRect get_selection_rect() const { return selection_rect; }
    int get_last_frame_id() const { return last_frame_id; }
    int get_limit_retries() const { return limit_retries; }
    bool is_paused() const { return paused; }
    bool is_initial() const { return initial; }
    QString get_stream_speed() const { return stream_speed; }
    QStringList get_event_types() const { return event_types; }
    QString get_proto() const { return proto; }
    QString get_ip() const { return ip; }
    QString get_port() const { return port; }
    QString get_videoport2() const { return videoport2; }
    QString get_request() const { return request; }
    QString get_url() const { return url; }
    // Lowered on each read, so comparisons with lower-case names work however the codec was
    // written in set_codec.
    QString get_codec() const { return codec.toLower(); }
    QString get_event_snapshot_url() const { return event_snapshot_url; }
    QString get_event_url() const { return event_url; }
    QString get_stream_id() const { return stream_id; }
    QString get_tile_label() const { return tile_label; }
    QString get_timestamp() const { return timestamp; }
    QString get_keyframe_timestamp() const { return keyframe_timestamp; }
    // Returns a reference where the other text getters return copies: it shows later set_token
    // calls and must not outlive the view.
    const QString& get_token() const { return token; }
    QString get_stream_token() const { return stream_token; }
    bool is_has_event_types() const { return has_event_types; }
    bool is_bandeau() const { return bandeau; }
    bool is_fullscreen() const { return fullscreen; }
    bool is_text_overlay() const { return text_overlay; }
    bool is_tile_timestamp() const { return tile_timestamp; }
    bool is_draw_overlay() const { return draw_overlay; }
    bool is_zoom() const { return zoom; }
    bool is_only_object_frames() const { return only_object_frames; }
    bool is_dewarp360_enable() const { return dewarp360_enable; }
    bool is_video_infos() const { return video_infos; }
    bool is_ending() const { return ending; }
    bool is_video_loop() const { return video_loop; }
    bool is_fullscreen_enable() const { return fullscreen_enable; }
    bool is_unwrapped() const { return unwrapped; }
    bool is_send_timestamp() const { return send_timestamp; }
    bool is_aspect_ratio() const { return aspect_ratio; }
    int get_text_overlay_size() const { return text_overlay_size; }
    // Check this before using get_text_overlay_size, which keeps returning the last named size
    // while auto is on.
    bool is_text_overlay_auto() const { return text_overlay_auto; }
    int get_buffer_ms() const { return buffer_ms; }
    int get_codec_width() const { return codec_width; }
    int get_codec_height() const { return codec_height; }
    // Null until set_native_ptz has met a known driver name. Ownership stays here, so the pointer
    // must not be deleted or kept beyond the view.
    NativePTZInterface* get_native_ptz() const { return native_ptz.get(); }
    QString get_ptz_proto() const { return ptz_proto; }
    QString get_ptz_ip() const { return ptz_ip; }
    QString get_ptz_port() const { return ptz_port; }
    QString get_ptz_user() const { return ptz_user; }
    QString get_ptz_speed_text() const { return ptz_speed_text; }
    QString get_ptz_zoom_speed_text() const { return ptz_zoom_speed_text; }
    int get_ptz_channel() const;
    QString get_proxy_host() const { return proxy_host; }
    QString get_proxy_port() const { return proxy_port; }
    QString get_overlay_text() const { return overlay_text; }
    QString get_ptz_status_command() const { return ptz_status_command; }
    QString get_ptz_status_detail() const { return ptz_status_detail; }
    QString get_ptz_status_driver() const { return ptz_status_driver; }
    QString get_zones_text() const { return zones_text; }
    int get_video_quality() const { return video_quality; }
    int get_display_id() const { return display_id; }
    double get_pan_tilt_speed() const { return pan_tilt_speed; }
    double get_zoom_speed() const { return zoom_speed; }
    // Set together with the driver's creation and not cleared by this class.
    bool is_native_ptz_attached() const { return native_ptz_attached; }
    bool is_proxy_enabled() const { return proxy_enabled; }
    bool is_ptz_adaptative_vector() const { return ptz_adaptative_vector; }
    bool is_move_gate_ready() const { return move_gate_ready; }
    int get_move_gate_ticks() const { return move_gate_ticks; }

protected:
    // Timing and threads.
    qint64 last_frame_ticks = 0;  // 100-ns ticks
    qint64 last_paint_ticks = 0;
    qint64 rate_window_start = 0;
    qint64 frame_latency_us = 0;
    new_display_thread* display_thread = nullptr;  // owned by the view
    // Zero until setup_resize copies the codec size here.
    int frame_width = 0;
    int frame_height = 0;
    int display_width = 0;
    int display_height = 0;
    // Zero width and height make this an empty rectangle, which stands for no selection.
    QRect selection_rect{0, 0, 0, 0};
    QMutex display_mutex;
    // Starts at -1, the same id a new Frame has before one is set.
    int last_frame_id = -1;
    int limit_retries = 0;
    bool paused = false;
    bool initial = true;
    // Kept as text, and "0" gives readers a valid number from the start.
    QString stream_speed = QStringLiteral("0");

    // Connection and stream.
    QStringList event_types;
    QString proto;
    QString ip;
    QString port;
    QString videoport2;
    QString request;
    QString url;
    QString codec;
    QString event_snapshot_url;
    QString event_url;
    QString stream_id;
    QString tile_label;
    QString timestamp;
    QString keyframe_timestamp;
    QString token;
    QString stream_token;

    // Behaviour flags.
    bool has_event_types = false;
    bool bandeau = false;
    bool fullscreen = false;
    bool text_overlay = false;
    bool tile_timestamp = false;
    bool draw_overlay = false;
    bool zoom = false;
    bool only_object_frames = false;
    bool dewarp360_enable = false;
    bool video_infos = false;
    bool ending = false;
    bool video_loop = false;
    // The one behaviour flag in this group that starts out true.
    bool fullscreen_enable = true;
    bool unwrapped = false;
    bool send_timestamp = false;
    bool aspect_ratio = false;

    // Overlay, sizes and PTZ.
    int text_overlay_size = 16;
    // While true, text_overlay_size is left alone and holds the last fixed size.
    bool text_overlay_auto = false;
    int buffer_ms = 0;
    // -1 means not known yet, and setup_resize passes it on to the frame size as it is.
    int codec_width = -1;
    int codec_height = -1;
    // Stops the driver's worker within a short wait (a hung request is left
    // to end alone), then deletes the driver.
    struct PtzDriverStop {
        void operator()(NativePTZInterface* driver) const;
    };
    // Members are destroyed in reverse order, so the ptz_ strings below are gone before the driver
    // is stopped; a driver must not refer to them.
    std::unique_ptr<NativePTZInterface, PtzDriverStop> native_ptz;
    // Held in lower case, unlike the other PTZ texts, which stay as they were given.
    QString ptz_driver;
    QString ptz_proto;
    QString ptz_ip;
    QString ptz_port;
    QString ptz_user;
    // Handed to the driver's constructor; there is no getter for it, unlike the user name.
    QString ptz_password;
    QString ptz_speed_text;
    QString ptz_zoom_speed_text;
    // Text as given; get_ptz_channel turns it into a number, with 0 for an empty string.
    QString ptz_channel;
    QString proxy_host;
    QString proxy_port;
    QString overlay_text;
    QString ptz_status_command;
    QString ptz_status_detail;
    QString ptz_status_driver;
    QString zones_text;
    int video_quality = -1;
    int display_id = -1;
    // Starting speeds, in use until set_ptz_speeds replaces both.
    double pan_tilt_speed = 1.0;
    double zoom_speed = 0.5;
    bool native_ptz_attached = false;
    bool proxy_enabled = false;
    bool ptz_adaptative_vector = false;
    // Starts open, with a tick count of 0.
    bool move_gate_ready = true;
    int move_gate_ticks = 0;
};
