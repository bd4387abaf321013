#include "bridge/VideoPlugin.h"

#include "app/Log.h"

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
    if (videoport <= 0 && proto == QLatin1String("https"))
        m.videoport = 443;
    else if (videoport <= 0 && proto == QLatin1String("http"))
        m.videoport = 80;
    else
        m.videoport = videoport;
    m.height = height;
    m.width = width;
    m.left = left;
    m.top = top;
}

VideoPlugin::~VideoPlugin()
{
    log_message(QStringLiteral("[INFO] VideoPlugin :: destroy ") + QString::number(m.video_id));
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

void VideoPlugin::set_ptz_speeds(double pan_tilt, double zoom)
{
    m.ptz_pantilt_speed = pan_tilt;
    m.ptz_zoom_speed = zoom;
}

void VideoPlugin::set_videobuffer(int ms)
{
    m.videobuffer = ms;
    if (display)
        pass_on_to_display(DisplaySetting::Buffer);
}

void VideoPlugin::set_zoom(bool v)
{
    m.zoom = v;
    if (display)
        pass_on_to_display(DisplaySetting::Zoom);
}

void VideoPlugin::set_videoinfos(bool v)
{
    m.videoinfos = v;
    if (display)
        pass_on_to_display(DisplaySetting::VideoInfos);
}

void VideoPlugin::set_aspect_ratio(bool v)
{
    m.aspect_ratio = v;
    if (display)
        pass_on_to_display(DisplaySetting::AspectRatio);
}

int VideoPlugin::display_buffer_ms() const
{
    if (m.videobuffer <= 0)
        return 0;
    return m.videobuffer > 3000 ? 3000 : m.videobuffer;
}

void VideoPlugin::pass_on_to_display(DisplaySetting)
{
    // The native view is not built yet in this program, so there is never a
    // display to hand the value to; the stored value is what it will read.
    log_message(QStringLiteral("[WARN] VideoPlugin :: display :: not available"));
}
