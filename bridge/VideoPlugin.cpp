/*
 * Builds and drives one native video window for the page. The constructor and setters fill a
 * single settings block, create_and_set_display copies it into a new Canvas and wires the signals,
 * and later calls stop, restart, show, hide or move that view. Its events come back through the
 * private slots, which pack them as JSON and emit send_mesg. The view can be destroyed from
 * outside, for instance with its parent widget, so the methods that touch it first go through
 * get_canvas or get_display and do nothing when it is gone. Settings without an immediate
 * hand-over must be stored before the display is created.
 */
#include "bridge/VideoPlugin.h"

#include "app/Log.h"
#include "bridge/PageGeometry.h"
#include "video/Canvas.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#include <QWidget>

namespace {
const QString kDisplayLog = QStringLiteral("[INFO] VideoPlugin :: create & set display :: ");

// Six significant digits without trailing zeros: 640.0 becomes 640 and 12.5 stays 12.5, while
// 1234567 turns into 1.23457e+06.
QString num(double v) { return QString::number(v, 'g', 6); }

void log_proxies(const QList<QNetworkProxy>& proxies)
{
    for (const QNetworkProxy& proxy : proxies) {
        log_message(kDisplayLog + QStringLiteral("proxy hostname    + ") + proxy.hostName());
        log_message(kDisplayLog + QStringLiteral("proxy port        + ") + QString::number(proxy.port()));
    }
}
} // namespace

// The object has no Qt parent, so whoever creates it must delete it. No window exists yet after
// this.
VideoPlugin::VideoPlugin(const QString& codec, const QString& ip, const QString& proto,
                         const QString& url, int video_id, int videoport, double height,
                         double width, double left, double top)
    : QObject(nullptr)
{
    m.codec = codec;
    m.ip = ip;
    m.proto = proto;
    m.url = url;
    m.video_id = video_id;
    // A port of 0 or less means none was given. With https, -1 becomes 443, and with http, 0
    // becomes 80. Another protocol keeps the -1, which stream_address then leaves out. The
    // comparison is case-sensitive, so an upper-case protocol name gets no default.
    if (videoport <= 0 && proto == QLatin1String("https"))
        m.videoport = 443;
    else if (videoport <= 0 && proto == QLatin1String("http"))
        m.videoport = 80;
    else
        m.videoport = videoport;
    // The order here is left, top, width, height, whereas the constructor takes height, width,
    // left, top. All four are doubles, so the compiler would not notice a swap.
    PageGeometry geometry{left, top, width, height};
    geometry.clamp(QStringLiteral("VideoPlugin [") + QString::number(video_id) + QStringLiteral("] :: construct"));
    m.height = geometry.height;
    m.width = geometry.width;
    m.left = geometry.left;
    m.top = geometry.top;
}

VideoPlugin::~VideoPlugin()
{
    log_message(QStringLiteral("[INFO] VideoPlugin :: destroy ") + QString::number(m.video_id));
    // If the parent widget has already deleted the view, get_canvas returns null and the block is
    // skipped, which prevents a second delete. A view that still exists is told to stop its stream
    // before it is hidden and freed.
    if (Canvas* view = get_canvas()) {
        stop_stream();
        view->hide();
        delete view;
    }
    display = nullptr;
}

// The QPointer is cleared by Qt when the widget dies, but the two raw pointers keep their old
// value. They may be followed only after canvas_alive has been tested, as here and in get_display.
Canvas* VideoPlugin::get_canvas() const
{
    return canvas_alive ? canvas : nullptr;
}

void VideoPlugin::set_best_stream_id(int id)
{
    m.best_stream_id = id;
}

void VideoPlugin::set_direct_ptz_params(const QString& driver, const QString& proto,
                                        const QString& ip, const QString& port,
                                        const QString& user, const QString& password,
                                        double speed_ratio, double zoom_speed_ratio,
                                        const QString& channel)
{
    m.direct_ptz_driver = driver;
    m.direct_ptz_proto = proto;
    m.direct_ptz_ip = ip;
    m.direct_ptz_port = port;
    m.direct_ptz_user = user;
    m.direct_ptz_password = password;
    m.direct_ptz_speed_ratio = speed_ratio;
    m.direct_ptz_zoomspeed_ratio = zoom_speed_ratio;
    // set_onvif_params writes this same field, so the later of the two calls decides the channel
    // that both targets get.
    m.ptz_channel = channel;
}

void VideoPlugin::set_onvif_params(const QString& proto, const QString& ip, const QString& port,
                                   const QString& user, const QString& password,
                                   double speed_ratio, double zoom_speed_ratio,
                                   const QString& channel)
{
    m.onvif_proto = proto;
    m.onvif_ip = ip;
    m.onvif_port = port;
    m.onvif_user = user;
    m.onvif_password = password;
    m.onvif_speed_ratio = speed_ratio;
    m.onvif_zoomspeed_ratio = zoom_speed_ratio;
    m.ptz_channel = channel;
}

// Only stored: create_and_set_display reads the speeds once, so a change made afterwards does not
// reach an existing display.
void VideoPlugin::set_ptz_speeds(double pan_tilt, double zoom)
{
    m.ptz_pantilt_speed = pan_tilt;
    m.ptz_zoom_speed = zoom;
}

void VideoPlugin::set_videobuffer(int ms)
{
    // The wish is kept as given and config() reports it unlimited; the display receives the
    // limited value from display_buffer_ms.
    m.videobuffer = ms;
    if (get_display())
        pass_on_to_display(DisplaySetting::Buffer);
}

void VideoPlugin::set_zoom(bool v)
{
    m.zoom = v;
    if (get_display())
        pass_on_to_display(DisplaySetting::Zoom);
}

void VideoPlugin::set_videoinfos(bool v)
{
    m.videoinfos = v;
    if (get_display())
        pass_on_to_display(DisplaySetting::VideoInfos);
}

void VideoPlugin::set_aspect_ratio(bool v)
{
    m.aspect_ratio = v;
    if (get_display())
        pass_on_to_display(DisplaySetting::AspectRatio);
}

// Limits the wish to 0 to 3000 ms: -1 gives 0, 250 stays 250 and 5000 gives 3000. Creation and
// later changes both use it, so the display gets the same value either way.
int VideoPlugin::display_buffer_ms() const
{
    if (m.videobuffer <= 0)
        return 0;
    return m.videobuffer > 3000 ? 3000 : m.videobuffer;
}

// Follows the display pointer without a test of its own. Each caller must have checked get_display
// first, as the four setters do.
void VideoPlugin::pass_on_to_display(DisplaySetting which)
{
    switch (which) {
    case DisplaySetting::Buffer:
        display->set_buffer_ms(display_buffer_ms());
        break;
    case DisplaySetting::Zoom:
        display->set_zoom(m.zoom);
        break;
    case DisplaySetting::VideoInfos:
        display->set_video_infos(m.videoinfos);
        break;
    case DisplaySetting::AspectRatio:
        display->set_aspect_ratio(m.aspect_ratio);
        break;
    }
}

// ------------------------------------------------------------ the window

QString VideoPlugin::stream_address() const
{
    // The url part is appended with no separator, so it must bring its own leading slash. A
    // default port that the constructor filled in is written out too.
    QString address = m.proto + QStringLiteral("://") + m.ip;
    if (m.videoport != -1)
        address += QLatin1Char(':') + QString::number(m.videoport);
    return address + m.url;
}

// Copies the whole settings block into the new view before allowing the stream to start, then
// connects the signals, places the window and shows it last. The view belongs to its parent widget
// if there is one, and this object deletes it earlier when it is destroyed first.
void VideoPlugin::create_and_set_display(QWidget* parent, QRect base, bool show)
{
    if (canvas_alive) {
        // A second call would leave the first window running unowned.
        log_message(QStringLiteral("[WARN] VideoPlugin :: create & set display :: display already exists"));
        return;
    }
    auto* view = new Canvas(parent);
    // Three pointers to one object: canvas for the widget calls, display for the settings
    // interface, and canvas_alive to learn of its deletion.
    canvas = view;
    canvas_alive = view;
    display = view;

    display->set_url(m.url);
    display->set_token(m.session_id);
    display->setup_parameters(m.proto, m.ip, QString::number(m.videoport), QStringLiteral("-1"), m.url);

    // Proxies are looked up only if the application follows the system's proxy configuration. The
    // first list is merely logged; the one from proxyForQuery decides what the display uses.
    if (QNetworkProxyFactory::usesSystemConfiguration()) {
        const QNetworkProxyQuery query{QUrl(stream_address())};
        const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
        if (!system.isEmpty()) {
            log_message(kDisplayLog + QStringLiteral("Check system proxy"));
            log_proxies(system);
        }
        const QList<QNetworkProxy> best = QNetworkProxyFactory::proxyForQuery(query);
        if (!best.isEmpty()) {
            log_message(kDisplayLog + QStringLiteral("Check best proxy for query"));
            log_proxies(best);
            // The first entry that is a real proxy wins. For a list of NoProxy followed by a host
            // on port 3128, the host is set. If the list holds nothing but NoProxy, set_proxy is
            // not called at all.
            for (const QNetworkProxy& proxy : best) {
                if (proxy.type() == QNetworkProxy::NoProxy)
                    continue;
                log_message(kDisplayLog + QStringLiteral("Proxy to use    + ") + proxy.hostName()
                            + QStringLiteral(" / ") + QString::number(proxy.port()));
                display->set_proxy(proxy.hostName(), QString::number(proxy.port()), true);
                break;
            }
        }
    }

    // Splitting an empty string would still give a list with one empty entry, so that case is
    // handled apart. A value of 1,2,5 gives three types.
    if (!m.eventtype.isEmpty()) {
        display->set_event_types(m.eventtype.split(QLatin1Char(',')));
        display->set_has_event_types(true);
    } else {
        display->set_has_event_types(false);
    }

    display->set_ptz_adaptative_vector(m.ptz_adaptative_vector);
    display->set_ptz_speeds(m.ptz_pantilt_speed, m.ptz_zoom_speed);

    // Zones and PTZ exclude each other: with zones set, neither target is handed over. A target
    // counts as given only with both an ip and a port. If both targets are given, the direct_ptz
    // call comes second.
    if (m.zeshapes.isEmpty()) {
        if (!m.onvif_ip.isEmpty() && !m.onvif_port.isEmpty()) {
            log_message(kDisplayLog + QStringLiteral("onvif ptz ip       + ") + m.onvif_ip);
            log_message(kDisplayLog + QStringLiteral("onvif ptz port     + ") + m.onvif_port);
            log_message(kDisplayLog + QStringLiteral("onvif ptz speed    + ") + num(m.onvif_speed_ratio));
            log_message(kDisplayLog + QStringLiteral("onvif ptz zspeed   + ") + num(m.onvif_zoomspeed_ratio));
            display->set_native_ptz(QStringLiteral("onvif"), m.onvif_proto, m.onvif_ip, m.onvif_port, m.onvif_user,
                                    m.onvif_password, m.onvif_speed_ratio, m.onvif_zoomspeed_ratio, m.ptz_channel);
        }
        if (!m.direct_ptz_ip.isEmpty() && !m.direct_ptz_port.isEmpty()) {
            log_message(kDisplayLog + QStringLiteral("direct_ptz ptz proto    + ") + m.direct_ptz_proto);
            log_message(kDisplayLog + QStringLiteral("direct_ptz ptz ip       + ") + m.direct_ptz_ip);
            log_message(kDisplayLog + QStringLiteral("direct_ptz ptz port     + ") + m.direct_ptz_port);
            log_message(kDisplayLog + QStringLiteral("direct_ptz ptz speed    + ") + num(m.direct_ptz_speed_ratio));
            log_message(kDisplayLog + QStringLiteral("direct_ptz ptz zspeed   + ")
                        + num(m.direct_ptz_zoomspeed_ratio));
            display->set_native_ptz(m.direct_ptz_driver, m.direct_ptz_proto, m.direct_ptz_ip, m.direct_ptz_port,
                                    m.direct_ptz_user, m.direct_ptz_password, m.direct_ptz_speed_ratio,
                                    m.direct_ptz_zoomspeed_ratio, m.ptz_channel);
        }
    }

    // The conversion cuts the fraction off: a width of 640.9 becomes 640. move_to converts the
    // same way.
    display->setup_resize(int(m.width), int(m.height));
    display->set_ending_flag(false);

    if (m.zetextoverlay.isEmpty()) {
        display->set_text_overlay(false);
    } else {
        display->set_text_overlay(true);
        display->set_text_overlay_size(m.zetextoverlay);
    }

    display->set_draw_overlay(false);
    display->set_overlay_text(m.overlaytext);
    display->set_event_snapshot_url(m.eventsnapshoturl);
    display->set_event_url(m.eventurl);
    display->set_zoom(m.zoom);
    display->set_codec(m.codec);
    display->set_video_loop(m.videoloop);
    display->set_fullscreen_enable(m.fullscreen_enable);
    display->set_dewarp360_enable(m.dewarp360_enable);

    display->set_zones(m.zeshapes);
    display->set_display_id(QString::number(m.video_id));
    display->set_video_quality(m.quality_level);

    display->set_aspect_ratio(m.aspect_ratio);
    display->set_send_timestamp(m.send_timestamp);
    display->set_video_infos(m.videoinfos);
    display->set_buffer_ms(display_buffer_ms());
    // The block is filled: the view may start its stream at its first paint.
    view->setStream_start(true);

    // The first two connections carry requests from this object to the view, the others carry the
    // view's events back. Qt drops them when either end is destroyed, so the destructor has
    // nothing to disconnect.
    connect(this, &VideoPlugin::snapshot_full, view, &Canvas::get_snapshot_full);
    connect(this, &VideoPlugin::snapshot, view, &Canvas::get_snapshot);
    connect(view, &Canvas::onchange_timestamp, this, &VideoPlugin::zetimestampupdate_javascript);
    connect(view, &Canvas::change_camera_id, this, &VideoPlugin::zechange_cameraid_javascript);
    connect(view, &Canvas::send_status_message, this, &VideoPlugin::get_status_message);
    connect(view, &Canvas::stream_ready, this, &VideoPlugin::stream_ready);
    connect(view, &Canvas::entered_fullscreen, this, &VideoPlugin::entered_fullscreen);
    connect(view, &Canvas::exited_fullscreen, this, &VideoPlugin::exited_fullscreen);

    log_message(kDisplayLog + QStringLiteral("tab geometry   ") + QString::number(base.x()) + QLatin1Char('x')
                + QString::number(base.y()) + QStringLiteral(" - ") + QString::number(base.width()) + QLatin1Char('x')
                + QString::number(base.height()));
    log_message(kDisplayLog + QStringLiteral("JSON geometry  ") + num(m.top) + QLatin1Char('x') + num(m.left)
                + QStringLiteral(" - ") + num(m.width) + QLatin1Char('x') + num(m.height));

    // Only the top left corner of base takes part in the placing; its width and height are just
    // logged. The window's size comes from the page's values.
    const QRect geometry = PageGeometry{m.left, m.top, m.width, m.height}.placed_at(base.topLeft());
    log_message(kDisplayLog + QStringLiteral("plugin geometry   ") + QString::number(geometry.x()) + QLatin1Char('x')
                + QString::number(geometry.y()) + QStringLiteral(" - ") + QString::number(geometry.width())
                + QLatin1Char('x') + QString::number(geometry.height()));
    view->setGeometry(geometry);
    // Qt::Window turns a widget with a parent into a top-level window that the parent still owns.
    // Changing the flags hides a widget, so show has to come after this line.
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    if (show) {
        log_message(kDisplayLog + QStringLiteral("show plugin "));
        view->show();
    }
}

// The shadow is a second, independent plugin without a display: the caller still has to run
// create_and_set_display on it. Event types, overlays, zones and PTZ targets are not copied and
// keep their initial values, so it gets no PTZ driver. It carries the same video id, so its page
// messages bear the id of this plugin.
VideoPlugin* VideoPlugin::create_best_stream_shadow() const
{
    const QString prefix = QStringLiteral("VideoPlugin [") + QString::number(m.video_id) + QStringLiteral("] :: ");
    if (!has_best_stream()) {
        log_message(QStringLiteral("[WARN] ") + prefix
                    + QStringLiteral("create_best_stream_shadow :: no best stream available"));
        return nullptr;
    }
    const QString codec = m.best_stream_codec.isEmpty() ? m.codec : m.best_stream_codec;
    // The port was already resolved by this object's constructor, and a positive one passes
    // through unchanged: 443 stays 443.
    auto* shadow = new VideoPlugin(codec, m.ip, m.proto, m.best_videostream_url, m.video_id, m.videoport, m.height,
                                   m.width, m.left, m.top);
    shadow->m.session_id = m.session_id;
    shadow->m.quality_level = m.quality_level;
    shadow->m.videobuffer = m.videobuffer;
    shadow->m.aspect_ratio = m.aspect_ratio;
    shadow->m.videoloop = m.videoloop;
    shadow->m.zoom = m.zoom;
    shadow->m.dewarp360_enable = m.dewarp360_enable;
    shadow->m.fullscreen_enable = false;
    log_message(QStringLiteral("[INFO] ") + prefix + QStringLiteral("create_best_stream_shadow :: shadow created :: codec=")
                + codec + QStringLiteral(" url=") + log_url(m.best_videostream_url));
    return shadow;
}

// Ends the stream but keeps the window, so restart_stream can use the same view again. The result
// says whether there was a view to stop.
bool VideoPlugin::stop_stream()
{
    Canvas* view = get_canvas();
    if (!view)
        return false;
    view->set_disconnecting(true);
    view->setStream_start(false);
    return true;
}

void VideoPlugin::restart_stream(bool start)
{
    Canvas* view = get_canvas();
    if (!view)
        return;
    // The address and session id may have been changed through the setters since the view was
    // built, so they are handed over again. The start flag comes last, once the new values are in
    // place.
    display->set_url(m.url);
    display->setup_parameters(m.proto, m.ip, QString::number(m.videoport), QStringLiteral("-1"), m.url);
    display->set_token(m.session_id);
    view->setStream_start(start);
}

bool VideoPlugin::hide_display()
{
    Canvas* view = get_canvas();
    if (!view)
        return false;
    // Hides the widget only: the stream is not stopped and page_hidden stays as it was, so a
    // caller acting for the page sets that flag itself.
    view->hide();
    return true;
}

bool VideoPlugin::show_display()
{
    Canvas* view = get_canvas();
    if (!view)
        return false;
    view->show();
    return true;
}

bool VideoPlugin::is_video_window_active() const
{
    Canvas* view = get_canvas();
    return view && view->isActiveWindow();
}

bool VideoPlugin::move_to(int x, int y)
{
    Canvas* view = get_canvas();
    if (!view)
        return false;
    // The position is taken as it is, without adding the page's left and top; a caller that has
    // page coordinates must add the offset first. The size remains the one the page gave.
    view->setGeometry(x, y, int(m.width), int(m.height));
    return true;
}

void VideoPlugin::request_snapshot(const QString& session_id, const QString& upload_address)
{
    // The view receives this through the connection made in create_and_set_display. Before that,
    // or after the view is gone, the request reaches no view and nothing is reported back.
    emit snapshot(session_id, upload_address);
}

void VideoPlugin::request_snapshot_full(const QString& session_id, const QString& upload_address)
{
    log_message(QStringLiteral("[INFO] VideoPlugin :: emit send_snapshot_full"));
    emit snapshot_full(session_id, upload_address);
}

// ------------------------------------------------------------ messages to the page

void VideoPlugin::zetimestampupdate_javascript(QString timestamp, QString fps, QString speed)
{
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("video_timestamp"));
    mesg.insert(QStringLiteral("video_id"), m.video_id);
    mesg.insert(QStringLiteral("timestamp"), timestamp);
    mesg.insert(QStringLiteral("fps"), fps);
    // The keys are what a page handler looks up, this one in exactly this spelling. The timestamp,
    // fps and speed go out as strings, while video_id is a number.
    mesg.insert(QStringLiteral("bandwith"), speed);
    emit send_mesg(mesg);
}

void VideoPlugin::zechange_cameraid_javascript(int display_id, int camera_id)
{
    log_message(QStringLiteral("[INFO] VideoPlugin :: zechange_cameraid_javascript"));
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("camera_switch"));
    // This id comes from the view's signal and not from the stored settings.
    mesg.insert(QStringLiteral("plugin_id"), display_id);
    mesg.insert(QStringLiteral("camera_id"), camera_id);
    emit send_mesg(mesg);
}

void VideoPlugin::get_status_message(QString text)
{
    // Despite the name nothing is fetched: the view's status text is passed on to the page with
    // the id of this video.
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("plugin_message"));
    mesg.insert(QStringLiteral("message"), text);
    mesg.insert(QStringLiteral("video_id"), m.video_id);
    emit send_mesg(mesg);
}

void VideoPlugin::zesendmove_javascript(QString event_type)
{
    QJsonObject mesg;
    mesg.insert(QStringLiteral("mesg_type"), QStringLiteral("video_plugins_position"));
    mesg.insert(QStringLiteral("event_type"), event_type);
    emit send_mesg(mesg);
}
