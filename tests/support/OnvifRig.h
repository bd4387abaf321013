#pragma once

#include "ptz/Onvif.h"
#include "support/FakeOnvifCamera.h"

#include <QSignalSpy>
#include <QVariantList>
#include <memory>

// A fake ONVIF camera and an Onvif driver pointed at it, with spies on the
// driver's signals: the common start of the ONVIF driver tests.
class OnvifRig
{
public:
    struct Driver {
        bool probe = true;
        QString password;  // null: the camera's
        QString speed_ratio;
        QString zoom_ratio;
        bool debug = false;
        bool start_camera = true;  // false: the camera is left as it is (stopped: a refused port)
    };

    explicit OnvifRig(const FakeOnvifCamera::Camera& camera = FakeOnvifCamera::Camera(),
                      const FakeCamera::Options& options = FakeCamera::Options());

    FakeOnvifCamera camera;
    std::unique_ptr<Onvif> driver;
    std::unique_ptr<QSignalSpy> status;     // status_message
    std::unique_ptr<QSignalSpy> finished;   // send_request_finished
    std::unique_ptr<QSignalSpy> listed;     // presetsListed

    // Starts the camera (when not running, unless told not to) and makes a new driver for it.
    Onvif* make(const Driver& settings);
    Onvif* make() { return make(Driver()); }
    // Waits for the next status_message of that command (rows already seen
    // count) and gives it as (status, command, fault, driver); empty on time-out.
    QVariantList wait_status(const QString& command, int timeout_ms = 20000);
    // (1, "Init", ...) reported.
    bool wait_ready(int timeout_ms = 20000);
    // Waits until send_request_finished was emitted n times in all.
    bool wait_finished(int n, int timeout_ms = 20000);
    // All status rows so far, as "status command fault".
    QStringList status_texts() const;

private:
    int m_status_seen = 0;
};
