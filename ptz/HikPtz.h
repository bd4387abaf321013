#pragma once

#include "ptz/NativePTZInterface.h"

class QTimer;

// Pan, tilt and zoom of a camera through its ISAPI interface: XML bodies sent
// with PUT, one request at a time. A command made while a request is in
// flight is refused; a refused stop is retried every 150 ms until it goes out.
class HikPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    HikPtz(QString protocol, QString address, QString port, QString user, QString password,
           QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug);

    // 1 handled (sent, or ignored as unknown), -1 refused while a request runs.
    int do_PTZ(QString type, bool zoom, float x, float y, float z, int width, int height, int channel,
               int area_width, int area_height) override;
    QString supportedModes() const override { return QStringLiteral("clic, area, joystick"); }

protected:
    // The reply is not read: its status decides.
    bool http_error_is_failure() const override { return true; }

private slots:
    void security_stop();

private:
    QString address_for(int channel, const char* service) const;

    QTimer* m_stop_timer = nullptr;
    int m_stop_channel = 1;  // channel of the refused stop the timer repeats
};
