#pragma once

#include "app/CurlHandles.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct PtzTlsCheck;

// Extra request header lines of one job, (name, value), sent in list order.
using PtzHeaders = QList<QPair<QString, QString>>;

// One HTTP request of a camera driver.
struct PtzJob {
    int type = 0;               // 0 GET, 1 PUT, 2 POST; others: libcurl's plain defaults, no body
    QString url;                // whole address, scheme included
    QByteArray data;            // body of a PUT or POST
    QString username;           // empty: no HTTP authentication
    QString password;
    QString command;            // the driver's label, carried back in the result signals
    QString contentType;        // empty: "application/xml" for PUT, "application/json" for POST
    PtzHeaders headers;         // PUT and POST only
    int gesture = 0;            // the driver's gesture it belongs to (NativePTZInterface::begin_gesture)
    bool stop = false;          // stops the camera: never abandoned, and never kept long behind a slow command
};
Q_DECLARE_METATYPE(PtzJob)

// Outcome of one transfer.
struct PtzJobResult {
    bool ok = false;
    QString response;           // body, UTF-8 (ok)
    QString error;              // failure text (not ok)
    int http_status = 0;        // last status code received, 0 when none
    QString status_text;        // "401 Unauthorized": code and reason of the last status line
    // The server's certificate failed verification and was not the one pinned
    // for that address: the job waits for the user's answer instead of failing.
    bool certificate_refused = false;
    QString fingerprint;        // SHA-256 of that certificate, lower-case hexadecimal
    QString certificate_errors; // the verification errors, one per line
    // The camera refused the credentials sent (401), or locked the account
    // (490, or still locked): nothing more goes to it for this gesture.
    bool login_refused = false;
};

// Performs the HTTP requests of one camera driver, one at a time, with
// libcurl, on the thread it was moved to. A job that arrives while one runs
// waits in a single pending place, where a newer job replaces it silently, so
// bursts of moves collapse to the first and the last. Cancellation may come
// from any thread; once its thread is asked to stop (requestInterruption),
// the running transfer ends and no job starts any more.
//
// https stays fully verified (peer and host name). A certificate that fails
// verification is reported by jobCertificateRefused with its fingerprint;
// once the user accepted it for that host and port (AcceptedCertificates),
// that exact certificate is accepted there and no other.
//
// Logins: every method libcurl knows is offered to a camera until it asks for
// Digest; from then on, over http, Digest only (CameraLogins), and a Basic
// challenge fails without credentials sent. Refused credentials (401 after
// they went out) and the account lock (490, which holds the camera for
// CameraLogins::kLockHoldMs) are told by loginRefused before the job's
// outcome; a 401 to credentials sent ahead with an earlier nonce counts too,
// unless the camera marks that nonce stale. The job waiting behind, when it
// is of the same gesture, is dropped, and every later job of that gesture
// fails at once without being sent (jobs already on their way when the
// refusal came). A reply is kept up to kMaxReplyBytes; past that the transfer
// is abandoned and fails.
//
// A stop never waits more than kStopWaitMs behind a command the camera has
// not answered (hurry_for_stop): that transfer is abandoned, so the stop goes
// next, on a connection of its own.
class PtzJobWorker : public QObject
{
    Q_OBJECT
public:
    enum class QueuePolicy { LatestWins = 0 };
    Q_ENUM(QueuePolicy)

    // Above the largest real answer (ONVIF's profiles and capabilities).
    static constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;
    // A camera's answer once it locked the account after failed logins.
    static constexpr int kAccountLockedStatus = 490;
    // The longest a stop waits for a command in flight to be answered.
    static constexpr int kStopWaitMs = 300;

    explicit PtzJobWorker(QObject* parent = nullptr);
    ~PtzJobWorker() override;

    // Set once by the driver before the first job.
    void setDebug(bool debug) { m_debug.store(debug); }
    QueuePolicy queuePolicy() const { return m_policy; }

    // Test seams, process-wide: the CA file trusted for https in place of the
    // system store (empty: the system store), and the time limits (values <= 0
    // restore 2000 ms to connect and 8000 ms in all).
    static void set_ca_file_for_tests(const QString& path);
    static void set_timeouts_for_tests(int connect_ms, int total_ms);

public slots:
    // Runs on the worker's thread (queued call from the driver).
    void enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                    QString command, QString contentType, PtzHeaders headers, int gesture = 0,
                    bool stop = false);
    // Thread-safe: the running transfer (or, when idle, the next one) ends
    // with "Request cancelled" at once.
    void requestCancel();

public:
    // Thread-safe, called directly by the driver: a stop is on its way (or
    // held by the driver until the camera answers). A command still running
    // kStopWaitMs from now is abandoned for it; probes and stops never are.
    void hurry_for_stop();

signals:
    // The transfer completed, whatever the HTTP status; response is the body.
    void jobFinished(QString command, QString response, int httpStatus, QString statusText);
    void jobError(QString command, QString errorMessage);
    // The server's certificate was not trusted; nothing was sent.
    void jobCertificateRefused(PtzJob job, QString fingerprint, QString errors);
    // Comes before the outcome of a job whose login the camera refused.
    void loginRefused(int gesture);

private slots:
    void processActive();

private:
    PtzJobResult perform(const PtzJob& job);
    CURLcode transfer(CURL* easy, const std::function<bool()>& may_abandon, bool* abandoned);
    // Under no lock: whether the running command must give way to a stop now,
    // and how long the transfer may wait for the camera before looking again.
    bool stop_is_due(int* wait_ms);
    void schedule_active();
    bool cancel_requested();

    static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t write_callback(char* data, size_t size, size_t count, void* exchange);
    static size_t header_callback(char* data, size_t size, size_t count, void* exchange);

    QMutex m_mutex;  // guards the fields below up to m_stop_due_ms
    bool busy = false;
    bool cancelRequested = false;
    PtzJob m_active;
    std::optional<PtzJob> m_pending;
    std::optional<int> m_refused_gesture;  // the last gesture whose login the camera refused
    bool m_transfer_abandonable = false;   // a command that is no stop and no probe is running
    qint64 m_stop_due_ms = -1;             // a waiting stop's deadline (monotonic ms), -1: none

    QueuePolicy m_policy = QueuePolicy::LatestWins;
    std::atomic<bool> m_debug{false};
    // Kept for the worker's life: the multi handle keeps the open connections
    // between jobs, and a cancel from another thread wakes its wait.
    CurlMultiPtr m_multi;
    CurlEasyPtr m_curl;
    // The handle's credentials were last taken by the camera (worker thread only).
    bool m_login_proven = false;
    QByteArray m_default_ca;  // libcurl's own CA file, for jobs after a test's
    // What the certificate check of the current transfer found; it outlives
    // the transfer, as the open connections that point at it do.
    std::unique_ptr<PtzTlsCheck> m_tls;
};
