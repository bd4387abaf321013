#pragma once

#include "ptz/PtzJobWorker.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class QThread;

// The ten arguments of one do_PTZ call, held for later.
struct PendingPtzRequest {
    QString type;
    bool zoom = false;
    float x = 0, y = 0, z = 0;
    int width = -1, height = -1;
    int camera = 1;
    int area_width = -1, area_height = -1;
};

// Base of the client-side camera PTZ drivers. It keeps the camera's
// connection texts, owns one worker thread with one PtzJobWorker, submits the
// driver's GET, PUT and POST jobs to it (a job arriving while one runs replaces
// the one waiting) and turns each outcome into the status signals the video
// view and the joystick listen to, on the thread that made the driver:
//
//   send_request_finished:  1 reply (or the parser's verdict), -1 failed, 0 unsupported
//   status_message:         -2 failure of a job that is not a probe, the
//                           parser's negative verdict, an unsupported focus call
//
// Labels beginning with "Probe" (any case) fail quietly: no status_message.
//
// A driver derives from it, sets its driver name, implements do_PTZ and
// supportedModes, sets m_command and calls send_get / send_put / send_post.
// https certificates are verified; a failing one is put to the user once per
// run and camera (CameraCertificates) and the job is sent again once accepted.
//
// At most one failed login per gesture: once the camera refused the
// credentials or locked the account (PtzJobWorker::loginRefused), nothing more
// is sent until the caller begins the next gesture; each job not sent ends at
// once with send_request_finished -1 and a status message that says why (the
// lock and its seconds left, or the refused credentials).
//
// Stops: a driver marks the job of a stop (mark_stop) and tells the base of a
// stop it holds back because a command is in flight (stop_held_back); either
// way that command is abandoned if the camera has not answered it within
// PtzJobWorker::kStopWaitMs.
class NativePTZInterface : public QObject
{
    Q_OBJECT
public:
    struct PresetInfo {
        QString token;
        QString name;
        QString extra;
    };

    NativePTZInterface(QString protocol, QString address, QString port, QString user, QString password,
                       QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe_at_start,
                       bool debug);
    // Cancels the running request and waits for the worker up to 3000 ms.
    ~NativePTZInterface() override;

    bool is_enabled() const { return m_enabled; }
    bool is_ptz_available() const { return m_ptz_available; }
    void set_ptz_available(bool available) { m_ptz_available = available; }
    QString driver_name() const { return m_driver_name; }
    // True while no request of the driver is in flight.
    bool is_request_finished() const { return m_request_finished; }
    // A user's gesture begins (a press, a wheel turn, a page command, a stick
    // leaving its rest): what follows may try the camera's login once more.
    void begin_gesture() { ++m_gesture; }
    // The camera refused this gesture's login: nothing more goes out in it.
    bool is_gesture_refused() const { return m_refused_gesture == m_gesture; }

    void send_get(const QString& url);
    void send_put(const QString& url, const QByteArray& body, const QString& content_type = QString(),
                  const PtzHeaders& headers = PtzHeaders());
    void send_post(const QString& url, const QByteArray& body, const QString& content_type = QString(),
                   const PtzHeaders& headers = PtzHeaders());

    void start_worker();
    // Cancels the running job (no other starts), asks the thread to quit and
    // waits up to timeout_ms; a thread
    // still running then is cut from the driver and finishes alone (it deletes
    // itself and its worker), so the driver may go at once.
    void stop_worker(int timeout_ms);

public slots:
    virtual int do_PTZ(QString type, bool zoom, float x, float y, float z, int width, int height, int camera,
                       int area_width, int area_height) = 0;
    virtual int do_Preset(QString action, QString preset_token, QString preset_name);
    virtual bool supportsPresets() const { return false; }
    virtual bool hasImagingService() const { return false; }
    virtual bool supportsFocus() const { return false; }
    virtual bool setFocusMode(int mode);
    virtual bool focusOnePush();
    virtual bool focusContinuous(int direction, float speed);
    virtual bool focusStop();
    virtual bool focusStep(int direction, float step);
    virtual bool getFocusStatus();
    virtual QString supportedModes() const = 0;
    virtual bool loadProbeCache(const QJsonObject& cache, QString* error);
    virtual QJsonObject exportProbeCache() const { return QJsonObject(); }
    virtual bool hasResponseParser() const { return false; }
    // The base classification: -2 for an empty reply ("Empty response") or one
    // that begins with "NG" or holds "Error" or "Invalid Parameter" (any case;
    // the fault is its first 500 trimmed characters), else 1.
    virtual int parseResponse(const QString& command, const QString& response, QString* fault = nullptr);

signals:
    void send_request_finished(int status);
    void status_message(int status, QString command, QString fault, QString driver);
    void send_request_finished_ex(int status, QString command, QString response);
    void presetsListed(QVector<NativePTZInterface::PresetInfo> presets, QString profileTokenOrExtra = QString());

protected:
    // True for a driver that reads no reply: a non-2xx status is then a
    // failure named by its status line ("401 Unauthorized").
    virtual bool http_error_is_failure() const { return false; }

    static bool is_probe(const QString& command);
    // The next job submitted stops the camera.
    void mark_stop() { m_next_is_stop = true; }
    // A stop waits because a command is in flight: it must not wait long.
    void stop_held_back();
    // protocol "://" address ":" port, then the path: a request address.
    QString camera_url(const QString& path) const;
    // The worker of the running thread; null while none runs.
    PtzJobWorker* job_worker() const { return m_worker.data(); }

    QString m_protocol;
    QString m_address;
    QString m_port;
    QString m_user;
    QString m_password;  // handed to libcurl only: never logged or reported
    QString m_speed_ratio;
    QString m_zoomspeed_ratio;
    QString m_channel;
    QString m_driver_name;
    QString m_command = QStringLiteral("default");
    bool m_enabled = true;
    bool m_ptz_available = true;
    bool m_request_finished = true;
    bool m_debug = false;
    // Status code and status line of the reply being judged (parseResponse).
    int m_reply_status = 0;
    QString m_reply_status_text;

private slots:
    void on_job_finished(const QString& command, const QString& response, int http_status,
                         const QString& status_text);
    void on_job_error(const QString& command, const QString& error);
    void on_login_refused(int gesture);

private:
    struct RefusedJob {
        PtzJob job;
        QString camera;
        QString fingerprint;
    };

    void submit(int type, const QString& url, const QByteArray& body, const QString& content_type,
                const PtzHeaders& headers);
    void enqueue(const PtzJob& job);
    void on_certificate_refused(const PtzJob& job, const QString& fingerprint, const QString& errors);
    void on_certificate_answered(const QString& camera, const QString& fingerprint, bool accepted);
    void refuse_certificate(const RefusedJob& refused);
    void report_unsupported(const QString& message, const QString& command, bool focus);
    void hold_back(const QString& command);
    void forget_worker_thread(QThread* thread);

    QThread* m_thread = nullptr;
    QPointer<PtzJobWorker> m_worker;
    QList<RefusedJob> m_waiting_for_answer;
    int m_gesture = 0;
    int m_refused_gesture = -1;  // the last gesture whose login the camera refused
    bool m_hold_back_logged = false;
    bool m_next_is_stop = false;
};

Q_DECLARE_METATYPE(NativePTZInterface::PresetInfo)
