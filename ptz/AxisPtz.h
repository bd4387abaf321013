#pragma once

#include "ptz/NativePTZInterface.h"

#include <QJsonObject>
#include <optional>

class QTimer;

// Pan, tilt and zoom of a camera through "/axis-cgi/com/ptz.cgi", or the lens
// magnification of a camera that only offers "/axis-cgi/opticscontrol.cgi".
// At creation the camera is probed for these interfaces; until the probe has
// come to a result, and while a request is in flight, the latest command is
// held in one pending place and sent with the next reply.
class AxisPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    AxisPtz(QString protocol, QString address, QString port, QString user, QString password,
            QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug);

    // -1 when the camera has no interface for the command, else 1 (sent, held or ignored).
    int do_PTZ(QString type, bool zoom, float x, float y, float z, int width, int height, int camera,
               int area_width, int area_height) override;
    QString supportedModes() const override;
    // A PTZ command answered with a VAPIX error text ("Error: ...", sent with
    // 200) failed: -2 with that line as fault; every other reply 1 (the reply
    // handler judges the probe's and the optics interface's).
    bool hasResponseParser() const override { return true; }
    int parseResponse(const QString& command, const QString& response, QString* fault = nullptr) override;

    bool is_ready() const { return m_ready; }
    bool has_optics_zoom() const { return m_optics_zoom; }
    bool has_ptz() const { return m_ptz; }
    double magnification() const { return m_magnification; }

public slots:
    void security_stop();
    void on_request_finished_ex(int status, QString command, QString response);

private:
    QString ptz_address() const;
    QString optics_address() const;
    QString probe_form(const QString& label) const;
    void send_optics(const QString& method, const QJsonObject& params, const QString& label);
    void start_probe();
    void probe_ptz_cgi();
    void get_optics_capabilities();
    void get_optics();
    void set_magnification(double magnification);
    void probe_outcome(bool optics, bool ptz, const QString& line);
    void probe_without_ptz(const QString& line, const QString& command, const QString& fault);
    void probe_step_failed(const QString& step);
    void report_capabilities();
    void flush_pending();
    bool gate_open() const;

    QTimer* m_stop_timer = nullptr;
    bool m_probe_at_start = false;
    bool m_user_command = false;
    bool m_ready = false;
    bool m_probe_done = false;
    bool m_optics_zoom = false;
    bool m_ptz = false;
    bool m_capabilities_reported = false;
    bool m_magnification_known = false;
    double m_magnification = 1.0;
    std::optional<PendingPtzRequest> m_pending;
    int m_stop_camera = 1;  // camera of the held stop the timer repeats
};
