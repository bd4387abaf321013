#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class Canvas;
class DisplayInterface;

// One native video window that a page asked for with "video_overlay_load".
// It holds what the page said about the video, builds the native view (the
// display) over the page on request and turns the view's events into page
// messages; until the display exists the setters only store.
class VideoPlugin : public QObject
{
    Q_OBJECT
public:
    // The values the page gave, with the initial values of a new plugin.
    struct Config {
        QString codec;
        QString ip;
        QString proto;
        QString url;
        int video_id = -1;
        int videoport = -1;
        double height = -1.0;
        double width = -1.0;
        double left = -1.0;
        double top = -1.0;

        QString best_videostream_url;  // empty: no best stream
        QString best_stream_codec;     // empty: same as codec
        QString best_stream_resolution;
        int best_stream_id = -1;

        QString eventsnapshoturl;
        QString overlaytext;
        QString zetextoverlay;
        QString zeshapes;  // Base64 zones JSON; non-empty: no PTZ driver
        QString eventtype;
        QString eventurl;

        QString onvif_proto;
        QString onvif_ip;
        QString onvif_port;
        QString onvif_user;
        QString onvif_password;
        double onvif_speed_ratio = 0.0;
        double onvif_zoomspeed_ratio = 0.0;

        QString direct_ptz_driver;  // lower case
        QString direct_ptz_proto;
        QString direct_ptz_ip;
        QString direct_ptz_port;
        QString direct_ptz_user;
        QString direct_ptz_password;
        double direct_ptz_speed_ratio = 0.0;
        double direct_ptz_zoomspeed_ratio = 0.0;

        QString ptz_channel = QStringLiteral("0");  // shared by both PTZ targets
        QString session_id;

        int videobuffer = -1;     // jitter buffer wish, ms
        int quality_level = -1;   // scaler quality level: 1024, 4 or 1
        double ptz_pantilt_speed = 1.0;
        double ptz_zoom_speed = 0.5;

        bool send_timestamp = false;
        bool videoloop = false;
        bool zoom = false;
        bool fullscreen_enable = true;
        bool dewarp360_enable = false;
        bool ptz_adaptative_vector = false;
        bool aspect_ratio = false;
        bool videoinfos = false;
    };

    VideoPlugin(const QString& codec, const QString& ip, const QString& proto, const QString& url,
                int video_id, int videoport, double height, double width, double left, double top);
    ~VideoPlugin() override;

    const Config& config() const { return m; }

    void set_best_stream_id(int id);
    void set_direct_ptz_params(const QString& driver, const QString& proto, const QString& ip,
                               const QString& port, const QString& user, const QString& password,
                               double speed_ratio, double zoom_speed_ratio, const QString& channel);
    void set_onvif_params(const QString& proto, const QString& ip, const QString& port,
                          const QString& user, const QString& password, double speed_ratio,
                          double zoom_speed_ratio, const QString& channel);
    void set_ptz_speeds(double pan_tilt, double zoom);

    void set_eventsnapshoturl(const QString& v) { m.eventsnapshoturl = v; }
    void set_overlaytext(const QString& v) { m.overlaytext = v; }
    void set_zetextoverlay(const QString& v) { m.zetextoverlay = v; }
    void set_zeshapes(const QString& v) { m.zeshapes = v; }
    void set_eventtype(const QString& v) { m.eventtype = v; }
    void set_eventurl(const QString& v) { m.eventurl = v; }
    void set_session_id(const QString& v) { m.session_id = v; }
    void set_best_videostream_url(const QString& v) { m.best_videostream_url = v; }
    void set_best_stream_codec(const QString& v) { m.best_stream_codec = v; }
    void set_best_stream_resolution(const QString& v) { m.best_stream_resolution = v; }

    void set_videoloop(bool v) { m.videoloop = v; }
    void set_fullscreen_enable(bool v) { m.fullscreen_enable = v; }
    void set_dewarp360_enable(bool v) { m.dewarp360_enable = v; }
    void set_send_timestamp(bool v) { m.send_timestamp = v; }
    void set_ptz_adaptative_vector(bool v) { m.ptz_adaptative_vector = v; }
    void set_videoquality(int level) { m.quality_level = level; }

    // These four reach the display at once when it exists.
    void set_videobuffer(int ms);
    void set_zoom(bool v);
    void set_videoinfos(bool v);
    void set_aspect_ratio(bool v);

    // The buffer the display gets: 0 for 0 or less, the wish up to 3000 ms.
    int display_buffer_ms() const;

    // Builds the view with parent as parent widget and places it at base
    // plus the page's left and top, as a frameless top-level window.
    void create_and_set_display(QWidget* parent, QRect base, bool show);
    // A plugin on the best stream with this one's place and main settings,
    // or null when there is no best stream. The caller owns it.
    VideoPlugin* create_best_stream_shadow() const;

    bool stop_stream();
    void restart_stream(bool start);
    bool hide_display();
    bool show_display();
    bool is_video_window_active() const;
    bool move_to(int x, int y);
    void request_snapshot(const QString& session_id, const QString& upload_address);
    void request_snapshot_full(const QString& session_id, const QString& upload_address);

    // The page hid the window ("video_overlay_hide"): the main window's
    // activation or showing leaves it hidden until the page shows it.
    void set_page_hidden(bool hidden) { page_hidden = hidden; }
    bool is_page_hidden() const { return page_hidden; }

    bool has_best_stream() const { return !m.best_videostream_url.isEmpty(); }
    DisplayInterface* get_display() const { return canvas_alive ? display : nullptr; }
    // The display as the widget it is, or null.
    Canvas* get_canvas() const;
    QString get_url() const { return m.url; }
    void set_url(const QString& url) { m.url = url; }
    int get_video_id() const { return m.video_id; }
    double get_width() const { return m.width; }
    double get_height() const { return m.height; }

signals:
    void send_mesg(QJsonObject mesg);
    void snapshot_full(QString session_id, QString upload_address);
    void snapshot(QString session_id, QString upload_address);
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();

private slots:
    void zetimestampupdate_javascript(QString timestamp, QString fps, QString speed);
    void zechange_cameraid_javascript(int display_id, int camera_id);
    void get_status_message(QString text);

public slots:
    void zesendmove_javascript(QString event_type);

private:
    enum class DisplaySetting { Buffer, Zoom, VideoInfos, AspectRatio };
    void pass_on_to_display(DisplaySetting which);
    // proto://ip[:port]url, without the port when it is -1.
    QString stream_address() const;

    Config m;
    DisplayInterface* display = nullptr;  // the native view; none before it is built
    Canvas* canvas = nullptr;             // the same object as the view
    QPointer<QWidget> canvas_alive;       // null once the view is gone
    bool page_hidden = false;
};
