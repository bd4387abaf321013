/*
 * Keeps the settings of a video view and builds its PTZ driver. The setters store values that the
 * view reads later through the header's getters; set_native_ptz also creates a driver object at
 * the first name it knows. Log lines carry stream_id, so it has to be set before setup_parameters,
 * setup_resize and set_native_ptz for them to name the stream.
 */
#include "video/DisplayInterface.h"

#include "app/Log.h"
#include "ptz/AxisPtz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"
#include "ptz/Onvif.h"

namespace {
// The GUI thread waits this long for a driver's worker; longer requests end alone.
constexpr int kPtzStopWaitMs = 200;
} // namespace

void DisplayInterface::PtzDriverStop::operator()(NativePTZInterface* driver) const
{
    // The stop has to come before the delete because it is a call on the driver itself. unique_ptr
    // does not run its deleter for null, so no check is needed.
    driver->stop_worker(kPtzStopWaitMs);
    delete driver;
}

void DisplayInterface::setup_parameters(QString proto_, QString ip_, QString port_, QString videoport2_,
                                        QString request_)
{
    proto = std::move(proto_);
    ip = std::move(ip_);
    port = std::move(port_);
    videoport2 = std::move(videoport2_);
    request = std::move(request_);
    const QString head = QStringLiteral("[INFO] Plugin ") + stream_id + QStringLiteral(" :: setup parameters :: ");
    log_message(head + QStringLiteral("proto :: ") + proto);
    log_message(head + QStringLiteral("ip :: ") + ip);
    log_message(head + QStringLiteral("port :: ") + port);
    log_message(head + QStringLiteral("videoport2 :: ") + videoport2);
    // The request passes through log_url for the log line, while the stored copy stays as given.
    log_message(head + QStringLiteral("request :: ") + log_url(request));
}

void DisplayInterface::setup_resize(int width, int height)
{
    log_message(QStringLiteral("[INFO] Plugin ") + stream_id + QStringLiteral(" ::setup_resize + ")
                + QString::number(width) + QLatin1Char('x') + QString::number(height));
    // The frame size comes from the codec size, not from the arguments, so it becomes -1 by -1
    // while the codec size is still at its default.
    frame_width = codec_width;
    frame_height = codec_height;
    display_width = width;
    display_height = height;
}

void DisplayInterface::set_text_overlay_size(QString name)
{
    if (name == QLatin1String("auto")) {
        text_overlay_auto = true;
        return;
    }
    // An unknown name still switches auto off but leaves the size as it was. Names are matched in
    // their exact case.
    text_overlay_auto = false;
    if (name == QLatin1String("tiny"))
        text_overlay_size = 8;
    else if (name == QLatin1String("small"))
        text_overlay_size = 12;
    else if (name == QLatin1String("normal"))
        text_overlay_size = 16;
    else if (name == QLatin1String("large"))
        text_overlay_size = 20;
}

void DisplayInterface::set_ptz_speeds(double pan_tilt, double zoom_)
{
    pan_tilt_speed = pan_tilt;
    zoom_speed = zoom_;
}

void DisplayInterface::set_proxy(QString host, QString port_, bool enabled)
{
    proxy_host = std::move(host);
    proxy_port = std::move(port_);
    proxy_enabled = enabled;
}

bool DisplayInterface::set_ending_flag(bool value)
{
    const bool previous = ending;
    if (ending != value)
        ending = value;
    return previous;
}

void DisplayInterface::set_native_ptz(QString driver, QString proto_, QString ip_, QString port_, QString user,
                                      QString password, double speed_ratio, double zoom_speed_ratio,
                                      QString channel)
{
    log_message(QStringLiteral("[INFO] Plugin ") + stream_id + QStringLiteral(" :: set Native PTZ { ") + driver
                + QStringLiteral(" } ") + ip_ + QLatin1Char(':') + port_);
    // Lower case here is what lets the comparisons below accept any letter case.
    ptz_driver = driver.toLower();
    ptz_proto = std::move(proto_);
    ptz_ip = std::move(ip_);
    ptz_port = std::move(port_);
    ptz_user = std::move(user);
    ptz_password = std::move(password);
    // Six significant digits without trailing zeros: 0.25 becomes "0.25" and 1.0 becomes "1".
    ptz_speed_text = QString::number(speed_ratio, 'g', 6);
    ptz_zoom_speed_text = QString::number(zoom_speed_ratio, 'g', 6);
    ptz_channel = std::move(channel);
    if (native_ptz)
        return;
    // Probe at start, no debug lines.
    if (ptz_driver == QLatin1String("axis"))
        native_ptz.reset(new AxisPtz(ptz_proto, ptz_ip, ptz_port, ptz_user, ptz_password, ptz_speed_text,
                                     ptz_zoom_speed_text, ptz_channel, true, false));
    else if (ptz_driver == QLatin1String("hik"))
        native_ptz.reset(new HikPtz(ptz_proto, ptz_ip, ptz_port, ptz_user, ptz_password, ptz_speed_text,
                                    ptz_zoom_speed_text, ptz_channel, true, false));
    else if (ptz_driver == QLatin1String("hanwha"))
        native_ptz.reset(new Hanwhaptz(ptz_proto, ptz_ip, ptz_port, ptz_user, ptz_password, ptz_speed_text,
                                       ptz_zoom_speed_text, ptz_channel, true, false));
    else if (ptz_driver == QLatin1String("onvif"))
        native_ptz.reset(new Onvif(ptz_proto, ptz_ip, ptz_port, ptz_user, ptz_password, ptz_speed_text,
                                   ptz_zoom_speed_text, ptz_channel, true, false));
    // An unknown driver name leaves the pointer null and the flag false, so a later call can still
    // create a driver.
    if (native_ptz)
        native_ptz_attached = true;
}

int DisplayInterface::get_ptz_channel() const
{
    // Text that is not a decimal number gives 0 as well, since toInt returns 0 on failure.
    if (ptz_channel.isEmpty())
        return 0;
    return ptz_channel.toInt(nullptr, 10);
}

QString DisplayInterface::bitrate_text(double bytes_per_second)
{
    // Bytes become bits, then units step by 1024: 1000000 bytes per second are 8000000 bits, and
    // divided by 1048576 that is 7.629, shown as "7.63 Mb".
    double value = bytes_per_second * 8.0;
    QString unit = QStringLiteral("b");
    if (value >= 1024.0 && value < 1048576.0) {
        value /= 1024.0;
        unit = QStringLiteral("kb");
    } else if (value >= 1048576.0) {
        value /= 1048576.0;
        unit = QStringLiteral("Mb");
    }
    // With three digits the 'g' format would print 1010 as 1.01e+03, so values between 1000 and
    // 1024 get a fourth: 129280 bytes per second give "1010 kb".
    const int precision = (value > 1000.0 && value < 1024.0) ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', precision), unit);
}
