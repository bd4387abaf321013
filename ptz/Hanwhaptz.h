#pragma once

#include "ptz/NativePTZInterface.h"

#include <QPair>
#include <QStringList>

class QTimer;

// Pan, tilt and zoom of a camera through its "/stw-cgi/ptzcontrol.cgi"
// interface, one GET per command. No queue: a command made while a request is
// in flight is refused, except that a refused stop is retried every 150 ms.
// A click on the video is a short continuous move stopped 300 ms later.
class Hanwhaptz : public NativePTZInterface
{
    Q_OBJECT
public:
    Hanwhaptz(QString protocol, QString address, QString port, QString user, QString password,
              QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug);

    // 1 submitted, -1 refused (busy) or not recognised.
    int do_PTZ(QString type, bool zoom, float x, float y, float z, int width, int height, int camera,
               int area_width, int area_height) override;
    QString supportedModes() const override { return QStringLiteral("clic, area, joystick"); }
    bool hasResponseParser() const override { return true; }
    // "OK..." 1; "NG..." -2 with the reply as fault; a refused status (401...)
    // -2 with its status line; otherwise the base classification.
    int parseResponse(const QString& command, const QString& response, QString* fault = nullptr) override;

public slots:
    void security_stop();
    void stop_false_clic();

private:
    void send_request(const QString& label, const QString& address, const QString& note);

    QTimer* m_stop_timer = nullptr;
};
