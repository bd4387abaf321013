#include "ptz/NativePTZInterface.h"

#include "app/Log.h"
#include "ptz/CameraCertificates.h"
#include "ptz/CameraLogins.h"
#include "net/AcceptedCertificates.h"

#include <QThread>

namespace {
constexpr int stop_wait_ms = 3000;
constexpr int fault_length = 500;
}

NativePTZInterface::NativePTZInterface(QString protocol, QString address, QString port, QString user,
                                       QString password, QString speed_ratio, QString zoomspeed_ratio,
                                       QString channel, bool, bool debug)
    : m_protocol(std::move(protocol))
    , m_address(std::move(address))
    , m_port(std::move(port))
    , m_user(std::move(user))
    , m_password(std::move(password))
    , m_speed_ratio(std::move(speed_ratio))
    , m_zoomspeed_ratio(std::move(zoomspeed_ratio))
    , m_channel(std::move(channel))
    , m_debug(debug)
{
    qRegisterMetaType<PtzHeaders>("PtzHeaders");
    qRegisterMetaType<PtzJob>("PtzJob");
    qRegisterMetaType<NativePTZInterface::PresetInfo>("NativePTZInterface::PresetInfo");
    qRegisterMetaType<QVector<NativePTZInterface::PresetInfo>>("QVector<NativePTZInterface::PresetInfo>");
    connect(CameraCertificates::instance(), &CameraCertificates::answered, this,
            &NativePTZInterface::on_certificate_answered);
    start_worker();
}

NativePTZInterface::~NativePTZInterface()
{
    stop_worker(stop_wait_ms);
}

bool NativePTZInterface::is_probe(const QString& command)
{
    return command.startsWith(QLatin1String("Probe"), Qt::CaseInsensitive);
}

QString NativePTZInterface::camera_url(const QString& path) const
{
    return m_protocol + QStringLiteral("://") + m_address + QLatin1Char(':') + m_port + path;
}

// ------------------------------------------------------------------ worker

void NativePTZInterface::start_worker()
{
    if (m_thread && m_worker)
        return;
    auto* thread = new QThread(this);
    auto* worker = new PtzJobWorker();
    m_thread = thread;
    m_worker = worker;
    worker->setDebug(m_debug);
    worker->moveToThread(thread);
    connect(worker, &PtzJobWorker::jobFinished, this, &NativePTZInterface::on_job_finished, Qt::QueuedConnection);
    connect(worker, &PtzJobWorker::jobError, this, &NativePTZInterface::on_job_error, Qt::QueuedConnection);
    connect(worker, &PtzJobWorker::jobCertificateRefused, this, &NativePTZInterface::on_certificate_refused,
            Qt::QueuedConnection);
    connect(worker, &PtzJobWorker::loginRefused, this, &NativePTZInterface::on_login_refused, Qt::QueuedConnection);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread] { forget_worker_thread(thread); });
    thread->start();
}

void NativePTZInterface::forget_worker_thread(QThread* thread)
{
    if (m_thread != thread)
        return;
    m_worker = nullptr;
    m_thread = nullptr;
    thread->deleteLater();
}

void NativePTZInterface::stop_worker(int timeout_ms)
{
    if (m_thread)
        m_thread->requestInterruption();  // no job starts any more, not even one waiting
    if (m_worker)
        m_worker->requestCancel();
    if (!m_thread)
        return;
    QThread* thread = m_thread;
    thread->quit();
    if (thread->wait(timeout_ms))
        return;
    log_message(QStringLiteral("[WARN] Native PTZ interface :: worker thread still running, left to finish alone"));
    // Its transfer ends within its own time limit; nothing of it may reach
    // this driver again.
    if (PtzJobWorker* worker = m_worker.data())
        disconnect(worker, nullptr, this, nullptr);
    disconnect(thread, nullptr, this, nullptr);
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_worker = nullptr;
    m_thread = nullptr;
}

// ------------------------------------------------------------- submission

void NativePTZInterface::send_get(const QString& url)
{
    submit(0, url, QByteArray(), QString(), PtzHeaders());
}

void NativePTZInterface::send_put(const QString& url, const QByteArray& body, const QString& content_type,
                                  const PtzHeaders& headers)
{
    submit(1, url, body, content_type, headers);
}

void NativePTZInterface::send_post(const QString& url, const QByteArray& body, const QString& content_type,
                                   const PtzHeaders& headers)
{
    submit(2, url, body, content_type, headers);
}

void NativePTZInterface::submit(int type, const QString& url, const QByteArray& body,
                                const QString& content_type, const PtzHeaders& headers)
{
    const bool stop = m_next_is_stop;
    m_next_is_stop = false;
    if (is_gesture_refused()) {
        hold_back(m_command);
        return;
    }
    PtzJob job;
    job.type = type;
    job.url = url;
    job.data = body;
    job.username = m_user;
    job.password = m_password;
    job.command = m_command;  // as it is now: later changes of the label do not reach this job
    job.contentType = content_type;
    job.headers = headers;
    job.gesture = m_gesture;
    job.stop = stop;
    enqueue(job);
}

void NativePTZInterface::stop_held_back()
{
    if (PtzJobWorker* worker = m_worker.data())
        worker->hurry_for_stop();  // thread-safe: its thread is in the transfer
}

void NativePTZInterface::enqueue(const PtzJob& job)
{
    start_worker();
    m_request_finished = false;
    PtzJobWorker* worker = m_worker.data();
    QMetaObject::invokeMethod(
        worker,
        [worker, job] {
            worker->enqueueJob(job.type, job.url, job.data, job.username, job.password, job.command,
                               job.contentType, job.headers, job.gesture, job.stop);
        },
        Qt::QueuedConnection);
    // The command running now, if any, gives way to this stop before long.
    if (job.stop)
        worker->hurry_for_stop();
}

// ---------------------------------------------------------------- outcomes

void NativePTZInterface::on_login_refused(int gesture)
{
    if (gesture > m_refused_gesture) {
        m_refused_gesture = gesture;
        m_hold_back_logged = false;
    }
}

// Not sent: the caller learns it as of a failed job, after this call has
// returned, as it would from the worker, and the user learns why.
void NativePTZInterface::hold_back(const QString& command)
{
    const QString text = CameraLogins::held_back_text(CameraCertificates::camera_address(camera_url(QString())));
    if (!m_hold_back_logged) {
        m_hold_back_logged = true;
        log_message(QStringLiteral("[WARN] ") + m_driver_name + QStringLiteral(" PTZ :: ") + text);
    }
    QMetaObject::invokeMethod(
        this,
        [this, command, text] {
            emit send_request_finished(-1);
            emit send_request_finished_ex(-1, command, text);
            if (!is_probe(command))
                emit status_message(-2, command, text, m_driver_name);
        },
        Qt::QueuedConnection);
}

void NativePTZInterface::on_job_finished(const QString& command, const QString& response, int http_status,
                                         const QString& status_text)
{
    if (m_debug)
        log_message(QStringLiteral("[INFO] Native PTZ interface :: response :: ") + response);
    if (http_error_is_failure() && (http_status < 200 || http_status > 299)) {
        on_job_error(command, status_text.isEmpty() ? QString::number(http_status) : status_text);
        return;
    }
    m_request_finished = true;
    QString fault;
    int status = 1;
    const bool parsed = hasResponseParser();
    if (parsed) {
        m_reply_status = http_status;
        m_reply_status_text = status_text;
        status = parseResponse(command, response, &fault);
    }
    emit send_request_finished(status);
    emit send_request_finished_ex(status, command, response);
    if (parsed && status < 0 && !is_probe(command))
        emit status_message(status, command, fault, m_driver_name);
}

void NativePTZInterface::on_job_error(const QString& command, const QString& error)
{
    const bool probe = is_probe(command);
    log_message(probe ? QStringLiteral("[INFO] Native PTZ interface :: probe failed :: ") + error
                      : QStringLiteral("[ERROR] Native PTZ interface :: error :: ") + error);
    m_request_finished = true;
    emit send_request_finished(-1);
    emit send_request_finished_ex(-1, command, error);
    if (!probe)
        emit status_message(-2, command, error, m_driver_name);
}

int NativePTZInterface::parseResponse(const QString&, const QString& response, QString* fault)
{
    if (fault)
        fault->clear();
    const QString trimmed = response.trimmed();
    if (trimmed.isEmpty()) {
        if (fault)
            *fault = QStringLiteral("Empty response");
        return -2;
    }
    if (trimmed.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("Error"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("Invalid Parameter"), Qt::CaseInsensitive)) {
        if (fault)
            *fault = trimmed.left(fault_length);
        return -2;
    }
    return 1;
}

// ------------------------------------------------------ camera certificates

void NativePTZInterface::on_certificate_refused(const PtzJob& job, const QString& fingerprint,
                                                const QString& errors)
{
    const RefusedJob refused{job, CameraCertificates::camera_address(job.url), fingerprint};
    CameraCertificates* certificates = CameraCertificates::instance();
    switch (certificates->answer(refused.camera, fingerprint)) {
    case CameraCertificates::Answer::Asking:
        m_waiting_for_answer.append(refused);
        return;
    case CameraCertificates::Answer::Refused:
        refuse_certificate(refused);
        return;
    case CameraCertificates::Answer::Accepted:
        // Refused although accepted: another certificate was pinned since.
        if (AcceptedCertificates::for_host(refused.camera) == fingerprint) {
            refuse_certificate(refused);
            return;
        }
        [[fallthrough]];
    case CameraCertificates::Answer::None:
        m_waiting_for_answer.append(refused);
        certificates->ask(refused.camera, fingerprint, errors);  // answers through on_certificate_answered
        return;
    }
}

void NativePTZInterface::on_certificate_answered(const QString& camera, const QString& fingerprint, bool accepted)
{
    QList<RefusedJob> mine;
    for (auto it = m_waiting_for_answer.begin(); it != m_waiting_for_answer.end();) {
        if (it->camera == camera && it->fingerprint == fingerprint) {
            mine.append(*it);
            it = m_waiting_for_answer.erase(it);
        } else {
            ++it;
        }
    }
    for (const RefusedJob& refused : mine) {
        if (accepted)
            enqueue(refused.job);  // now pinned: this certificate passes at that address, no other
        else
            refuse_certificate(refused);
    }
}

void NativePTZInterface::refuse_certificate(const RefusedJob& refused)
{
    log_message(QStringLiteral("[WARN] Native PTZ interface :: certificate refused :: ") + refused.camera
                + QStringLiteral(" :: SHA256 fingerprint: ") + refused.fingerprint);
    on_job_error(refused.job.command, QStringLiteral("Certificat refusé (SHA256 fingerprint: %1)").arg(refused.fingerprint));
}

// ------------------------------------------------- unsupported operations

void NativePTZInterface::report_unsupported(const QString& message, const QString& command, bool focus)
{
    log_message(QStringLiteral("[WARN] ") + message);
    emit send_request_finished(0);
    emit send_request_finished_ex(0, command, message);
    if (focus)
        emit status_message(-2, command, message, m_driver_name);
}

int NativePTZInterface::do_Preset(QString action, QString, QString)
{
    report_unsupported(QStringLiteral("Presets not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Preset:%1").arg(action), false);
    return -1;
}

bool NativePTZInterface::setFocusMode(int)
{
    report_unsupported(QStringLiteral("Focus mode not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:SetMode"), true);
    return false;
}

bool NativePTZInterface::focusOnePush()
{
    report_unsupported(QStringLiteral("Focus one-push not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:OnePush"), true);
    return false;
}

bool NativePTZInterface::focusContinuous(int, float)
{
    report_unsupported(QStringLiteral("Continuous focus not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:Continuous"), true);
    return false;
}

bool NativePTZInterface::focusStop()
{
    report_unsupported(QStringLiteral("Focus stop not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:Stop"), true);
    return false;
}

bool NativePTZInterface::focusStep(int, float)
{
    report_unsupported(QStringLiteral("Focus step not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:Step"), true);
    return false;
}

bool NativePTZInterface::getFocusStatus()
{
    report_unsupported(QStringLiteral("Focus status not supported by %1 driver").arg(m_driver_name),
                       QStringLiteral("Focus:GetStatus"), true);
    return false;
}

bool NativePTZInterface::loadProbeCache(const QJsonObject&, QString* error)
{
    if (error)
        *error = QStringLiteral("Probe cache not supported for this driver");
    return false;
}
