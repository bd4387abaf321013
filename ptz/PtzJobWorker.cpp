#include "ptz/PtzJobWorker.h"

#include "app/Log.h"
#include "net/AcceptedCertificates.h"
#include "ptz/CameraCertificates.h"
#include "ptz/CameraLogins.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

// What the verification of one https transfer found.
struct PtzTlsCheck {
    QString pinned;       // fingerprint the user accepted for this address; empty: none
    QByteArray host;      // the address asked for, as written in the URL (no brackets)
    QString fingerprint;  // of the server's certificate
    QList<int> errors;    // verification errors, in the order found
    bool refused = false; // the certificate failed and was not the pinned one
};

// What one transfer's requests and responses showed, gathered by its callbacks.
struct PtzExchange {
    QByteArray body;              // the reply, up to PtzJobWorker::kMaxReplyBytes
    bool too_large = false;       // the reply went past it: the transfer was abandoned
    QByteArray status_line;       // of the last response
    QList<QByteArray> challenges; // WWW-Authenticate of the last response, lower case
    bool digest_asked = false;    // a response of the exchange asked for Digest
    // The last request carried credentials (in answer to a challenge, or sent
    // ahead with the nonce of an earlier command): a 401 to it is the camera
    // refusing them, unless it marks the nonce stale.
    bool credentials_sent = false;
    bool answer_started = false;  // a status line came for the last request
    int last_status = 0;          // its code
};

namespace {

constexpr int default_connect_ms = 2000;
constexpr int default_total_ms = 8000;
constexpr long ca_cache_seconds = 604800;
// Challenges kept of one response: a camera names one or two.
constexpr int max_challenges = 8;

std::atomic<int> g_connect_ms{0};
std::atomic<int> g_total_ms{0};

QMutex& ca_mutex()
{
    static QMutex m;
    return m;
}

QString& ca_file()
{
    static QString path;
    return path;
}

int tls_check_index()
{
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString certificate_fingerprint(X509* certificate)
{
    if (!certificate)
        return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), md, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex());
}

// Lists every error instead of stopping at the first, so that the user sees
// them all; the verdict is given once the chain has been walked.
int note_error(int ok, X509_STORE_CTX* ctx)
{
    auto* check = static_cast<PtzTlsCheck*>(X509_STORE_CTX_get_ex_data(ctx, tls_check_index()));
    if (ok || !check)
        return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    if (!check->errors.contains(error))
        check->errors.append(error);
    return 1;
}

// The name check of the address asked for: 0 when the certificate names it,
// else the verification error to tell.
int host_error(X509* certificate, const QByteArray& host)
{
    if (!certificate || host.isEmpty())
        return 0;
    const bool ip = !QHostAddress(QString::fromUtf8(host)).isNull();
    if (ip && X509_check_ip_asc(certificate, host.constData(), 0) == 1)
        return 0;
    if (!ip && X509_check_host(certificate, host.constData(), size_t(host.size()), 0, nullptr) == 1)
        return 0;
    return ip ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
}

// Full verification; a failing certificate passes only when it is exactly the
// one pinned for this address. For that certificate the pin is the identity:
// the name check is done here instead of by libcurl (a camera's certificate
// often names no address, only a common name), and for any other certificate
// it still applies.
int verify_chain(X509_STORE_CTX* ctx, void* arg)
{
    auto* check = static_cast<PtzTlsCheck*>(arg);
    X509_STORE_CTX_set_ex_data(ctx, tls_check_index(), check);
    X509_STORE_CTX_set_verify_cb(ctx, note_error);
    const int verified = X509_verify_cert(ctx);
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    check->fingerprint = certificate_fingerprint(leaf);
    const bool pinned = !check->pinned.isEmpty();
    if (pinned && check->fingerprint == check->pinned) {
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    const bool chain_good = verified == 1 && check->errors.isEmpty();
    // Without a pin libcurl checks the name of a good chain itself; a refused
    // certificate is told with everything wrong about it.
    const int name = chain_good && !pinned ? 0 : host_error(leaf, check->host);
    if (chain_good && name == 0)
        return 1;
    if (name != 0 && !check->errors.contains(name))
        check->errors.append(name);
    check->refused = true;
    X509_STORE_CTX_set_error(ctx, check->errors.isEmpty() ? X509_V_ERR_UNSPECIFIED : check->errors.first());
    return 0;
}

CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* check)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_chain, check);
    return CURLE_OK;
}

// Qt's wording for the errors, as the server's certificate question shows them.
QString verification_error_text(int error)
{
    QSslError::SslError kind = QSslError::UnspecifiedError;
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: kind = QSslError::UnableToGetIssuerCertificate; break;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: kind = QSslError::UnableToDecryptCertificateSignature; break;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: kind = QSslError::UnableToDecodeIssuerPublicKey; break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: kind = QSslError::CertificateSignatureFailed; break;
    case X509_V_ERR_CERT_NOT_YET_VALID: kind = QSslError::CertificateNotYetValid; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: kind = QSslError::CertificateExpired; break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: kind = QSslError::InvalidNotBeforeField; break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: kind = QSslError::InvalidNotAfterField; break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: kind = QSslError::SelfSignedCertificate; break;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: kind = QSslError::SelfSignedCertificateInChain; break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: kind = QSslError::UnableToGetLocalIssuerCertificate; break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: kind = QSslError::UnableToVerifyFirstCertificate; break;
    case X509_V_ERR_CERT_REVOKED: kind = QSslError::CertificateRevoked; break;
    case X509_V_ERR_INVALID_CA: kind = QSslError::InvalidCaCertificate; break;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: kind = QSslError::PathLengthExceeded; break;
    case X509_V_ERR_INVALID_PURPOSE: kind = QSslError::InvalidPurpose; break;
    case X509_V_ERR_CERT_UNTRUSTED: kind = QSslError::CertificateUntrusted; break;
    case X509_V_ERR_CERT_REJECTED: kind = QSslError::CertificateRejected; break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: kind = QSslError::HostNameMismatch; break;
    default:
        return QString::fromLatin1(X509_verify_cert_error_string(error));
    }
    return QSslError(kind).errorString();
}

bool is_digest(const QByteArray& challenge)
{
    return challenge.startsWith("digest") || challenge.contains(", digest ") || challenge.contains(",digest ");
}

bool is_basic(const QByteArray& challenge)
{
    return challenge.startsWith("basic") || challenge.contains(", basic ") || challenge.contains(",basic ");
}

// Sees the request headers libcurl sends: whether the last request carried
// credentials. The header values are never kept or logged.
int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* exchange)
{
    auto* e = static_cast<PtzExchange*>(exchange);
    if (type != CURLINFO_HEADER_OUT || !e)
        return 0;
    const QByteArray head = QByteArray::fromRawData(data, qsizetype(size));
    const qsizetype first_end = head.indexOf('\n');
    if (head.left(first_end < 0 ? head.size() : first_end).contains(" HTTP/")) {
        e->credentials_sent = false;  // a new request
        e->answer_started = false;
    }
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype end = head.indexOf('\n', at);
        if (end < 0)
            end = head.size();
        if (head.mid(at, 14).compare("Authorization:", Qt::CaseInsensitive) == 0)
            e->credentials_sent = true;
        at = end + 1;
    }
    return 0;
}

bool is_stale(const QByteArray& challenge)
{
    return challenge.contains("stale=true") || challenge.contains("stale=\"true\"");
}

QString abandoned_text()
{
    return QStringLiteral("Commande abandonnée pour l'arrêt : la caméra n'a pas répondu en %1 ms")
        .arg(PtzJobWorker::kStopWaitMs);
}

// "401 Unauthorized" from "HTTP/1.1 401 Unauthorized".
QString status_text_of(const QByteArray& status_line)
{
    const int space = status_line.indexOf(' ');
    return space < 0 ? QString() : QString::fromLatin1(status_line.mid(space + 1)).trimmed();
}

} // namespace

PtzJobWorker::PtzJobWorker(QObject* parent)
    : QObject(parent)
{
    curl_global_init(CURL_GLOBAL_ALL);
    m_multi.reset(curl_multi_init());
    m_tls = std::make_unique<PtzTlsCheck>();
    qRegisterMetaType<PtzHeaders>("PtzHeaders");
    qRegisterMetaType<PtzJob>("PtzJob");
}

PtzJobWorker::~PtzJobWorker()
{
    m_curl.reset();
    m_multi.reset();  // closes the connections before their certificate check goes
    m_tls.reset();
    curl_global_cleanup();
}

void PtzJobWorker::set_ca_file_for_tests(const QString& path)
{
    QMutexLocker lock(&ca_mutex());
    ca_file() = path;
}

void PtzJobWorker::set_timeouts_for_tests(int connect_ms, int total_ms)
{
    g_connect_ms.store(connect_ms);
    g_total_ms.store(total_ms);
}

void PtzJobWorker::enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                              QString command, QString contentType, PtzHeaders headers, int gesture, bool stop)
{
    PtzJob job;
    job.type = typeInt;
    job.url = std::move(url);
    job.data = std::move(data);
    job.username = std::move(username);
    job.password = std::move(password);
    job.command = std::move(command);
    job.contentType = std::move(contentType);
    job.headers = std::move(headers);
    job.gesture = gesture;
    job.stop = stop;

    QMutexLocker lock(&m_mutex);
    if (!busy) {
        busy = true;
        m_active = std::move(job);
        lock.unlock();
        schedule_active();
        return;
    }
    m_pending = std::move(job);
    if (m_debug.load())
        log_message(QStringLiteral("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → pending replaced"));
}

void PtzJobWorker::requestCancel()
{
    if (m_debug.load())
        log_message(QStringLiteral("[INFO] PTZ JOB WORKER  :: request cancel"));
    QMutexLocker lock(&m_mutex);
    cancelRequested = true;
    if (m_multi)
        curl_multi_wakeup(m_multi.get());  // thread-safe: ends the wait of a running transfer
}

void PtzJobWorker::hurry_for_stop()
{
    QMutexLocker lock(&m_mutex);
    if (!busy)
        return;
    const qint64 due = QDeadlineTimer::current().deadline() + kStopWaitMs;
    if (m_stop_due_ms < 0 || due < m_stop_due_ms)
        m_stop_due_ms = due;
    if (m_multi)
        curl_multi_wakeup(m_multi.get());  // the transfer's wait is cut to the deadline
}

bool PtzJobWorker::stop_is_due(int* wait_ms)
{
    QMutexLocker lock(&m_mutex);
    if (!m_transfer_abandonable || m_stop_due_ms < 0)
        return false;
    const qint64 left = m_stop_due_ms - QDeadlineTimer::current().deadline();
    if (left <= 0)
        return true;
    *wait_ms = int(std::min<qint64>(*wait_ms, left));
    return false;
}

void PtzJobWorker::schedule_active()
{
    // Queued behind every call already waiting, so a burst collapses first.
    QTimer::singleShot(0, this, &PtzJobWorker::processActive);
}

bool PtzJobWorker::cancel_requested()
{
    QMutexLocker lock(&m_mutex);
    return cancelRequested;
}

void PtzJobWorker::processActive()
{
    PtzJob job;
    {
        QMutexLocker lock(&m_mutex);
        if (QThread::currentThread()->isInterruptionRequested()) {
            // The driver is going: what is left goes with the worker, unsent.
            busy = false;
            m_active = PtzJob();
            m_pending.reset();
            return;
        }
        job = m_active;
        // A stop now on its way has no more reason to wait.
        if (job.stop)
            m_stop_due_ms = -1;
    }
    // A job of a gesture whose login the camera refused: sent already by the
    // driver before it heard of the refusal, it would be one more failed login.
    std::optional<PtzJobResult> held_back;
    {
        QMutexLocker lock(&m_mutex);
        if (m_refused_gesture && *m_refused_gesture == job.gesture) {
            held_back.emplace();
            held_back->error = CameraLogins::held_back_text(CameraCertificates::camera_address(job.url));
        }
    }
    if (held_back && m_debug.load())
        log_message(QStringLiteral("[DEBUG] PTZ JOB WORKER :: processActive: gesture refused → not sent"));
    const PtzJobResult result = held_back ? *held_back : perform(job);
    if (result.login_refused) {
        {
            QMutexLocker lock(&m_mutex);
            m_refused_gesture = job.gesture;
            if (m_pending && m_pending->gesture == job.gesture) {
                m_pending.reset();
                if (m_debug.load())
                    log_message(QStringLiteral("[DEBUG] PTZ JOB WORKER :: processActive: login refused → pending dropped"));
            }
        }
        emit loginRefused(job.gesture);
    }
    if (result.ok)
        emit jobFinished(job.command, result.response, result.http_status, result.status_text);
    else if (result.certificate_refused)
        emit jobCertificateRefused(job, result.fingerprint, result.certificate_errors);
    else
        emit jobError(job.command, result.error);

    QMutexLocker lock(&m_mutex);
    cancelRequested = false;
    if (m_pending) {
        m_active = std::move(*m_pending);
        m_pending.reset();
        if (m_debug.load())
            log_message(QStringLiteral("[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)"));
        lock.unlock();
        schedule_active();
        return;
    }
    busy = false;
    m_active = PtzJob();
    m_stop_due_ms = -1;  // nothing runs: a stop held by its driver goes now
}

PtzJobResult PtzJobWorker::perform(const PtzJob& job)
{
    PtzJobResult result;
    const QString camera = CameraCertificates::camera_address(job.url);
    const bool https = job.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (const qint64 left = CameraLogins::locked_for_ms(camera); left > 0) {
        result.error = CameraLogins::locked_text(left);
        result.login_refused = true;
        return result;
    }
    // One handle for the worker's life, reset only after refused credentials:
    // it keeps the camera's authentication (the method and the digest nonce),
    // so that after the first command each one is a single exchange. Every
    // option a job may change is therefore set again below for each job.
    if (!m_curl) {
        m_login_proven = false;
        m_curl.reset(curl_easy_init());
        char* default_ca = nullptr;
        if (m_curl && curl_easy_getinfo(m_curl.get(), CURLINFO_CAINFO, &default_ca) == CURLE_OK && default_ca)
            m_default_ca = default_ca;
    }
    if (!m_curl || !m_multi) {
        result.error = QStringLiteral("Échec d'initialisation de libcurl");
        return result;
    }
    CURL* c = m_curl.get();
    if (m_debug.load())
        log_message(QStringLiteral("[INFO] PTZ JOB WORKER :: perform :: ") + log_url(job.url));

    const QByteArray url = job.url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_limit_protocols(c);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    // https is always verified; the check only runs on new connections.
    PtzTlsCheck& tls = *m_tls;
    tls = PtzTlsCheck();
    if (https) {
        tls.pinned = AcceptedCertificates::for_host(camera);
        tls.host = QUrl(job.url).host().toUtf8();
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // With a pin, verify_chain checks the name itself (the pinned certificate
    // is known by its fingerprint).
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, tls.pinned.isEmpty() ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, ca_cache_seconds);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &tls);
    {
        QMutexLocker lock(&ca_mutex());
        const QByteArray ca = ca_file().isEmpty() ? m_default_ca : ca_file().toLocal8Bit();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.isEmpty() ? nullptr : ca.constData());  // copied by libcurl
    }

    // Once a camera asked for Digest, a Basic challenge at its address gets
    // no password over http; https keeps every method.
    const bool digest_only = !https && CameraLogins::asked_digest(camera);
    if (!job.username.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(digest_only ? CURLAUTH_DIGEST : CURLAUTH_ANY));
        curl_easy_setopt(c, CURLOPT_USERNAME, job.username.toUtf8().constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, job.password.toUtf8().constData());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    const int connect_ms = g_connect_ms.load();
    const int total_ms = g_total_ms.load();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(connect_ms > 0 ? connect_ms : default_connect_ms));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(total_ms > 0 ? total_ms : default_total_ms));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &PtzJobWorker::progress_callback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    PtzExchange exchange;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &PtzJobWorker::write_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &PtzJobWorker::header_callback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &debug_callback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

    // The method and body of the previous job go first (setting a body makes a POST).
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, -1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    CurlSlistPtr header_list;
    if (job.type == 1 || job.type == 2) {
        const QString content_type = !job.contentType.isEmpty() ? job.contentType
            : job.type == 1 ? QStringLiteral("application/xml")
                            : QStringLiteral("application/json");
        curl_slist* list = curl_slist_append(nullptr, ("Content-Type: " + content_type).toUtf8().constData());
        for (const auto& header : job.headers) {
            if (list)
                list = curl_slist_append(list, (header.first + QStringLiteral(": ") + header.second).toUtf8().constData());
        }
        header_list.reset(list);
        if (job.type == 1)
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        else
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(job.data.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, job.data.constData());  // job outlives the transfer
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    }

    {
        QMutexLocker lock(&m_mutex);
        m_transfer_abandonable = !job.stop && !job.command.startsWith(QLatin1String("Probe"), Qt::CaseInsensitive);
    }
    // A command may give way to a stop unless that would leave a login
    // undecided: the stop would then try the credentials a second time.
    const bool with_credentials = !job.username.isEmpty();
    auto may_abandon = [&exchange, with_credentials, this] {
        if (!with_credentials)
            return true;
        if (exchange.answer_started)
            return exchange.last_status != 401 || exchange.credentials_sent;  // a challenge is being answered
        return !exchange.credentials_sent || m_login_proven;
    };
    bool abandoned = false;
    const CURLcode code = transfer(c, may_abandon, &abandoned);
    {
        QMutexLocker lock(&m_mutex);
        m_transfer_abandonable = false;
    }
    // The handle is kept: nothing of this job may outlive the transfer in it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, nullptr);

    if (exchange.digest_asked)
        CameraLogins::note_digest(camera);
    if (exchange.too_large) {
        exchange.body = QByteArray();  // its memory goes back at once
        result.error = QStringLiteral("Réponse de la caméra trop longue (plus de %1 Mio) : transfert abandonné")
                           .arg(kMaxReplyBytes / (1024 * 1024));
        log_message(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + result.error + QStringLiteral(" :: ") + log_url(job.url));
        return result;
    }
    // What the camera already said of the login of an abandoned command counts as for one that ended.
    const bool abandoned_at_login = abandoned && exchange.answer_started && with_credentials
        && (exchange.last_status == kAccountLockedStatus || exchange.last_status == 401);
    if (code == CURLE_OK || abandoned_at_login) {
        long status = 0;
        if (abandoned_at_login)
            status = exchange.last_status;
        else
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (with_credentials)
            m_login_proven = exchange.credentials_sent && status != 401 && status != kAccountLockedStatus;
        if (status == kAccountLockedStatus) {
            CameraLogins::note_locked(camera);
            curl_easy_reset(c);
            m_login_proven = false;
            result.error = CameraLogins::locked_text(CameraLogins::kLockHoldMs);
            result.login_refused = true;
            log_message(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + result.error + QStringLiteral(" :: ") + camera);
            return result;
        }
        if (status == 401 && !job.username.isEmpty()) {
            // Refused credentials: the next job asks for a new challenge first, so
            // that each command costs the camera one failed login, not two.
            curl_easy_reset(c);
            m_login_proven = false;
            bool digest = false, basic = false, stale = false;
            for (const QByteArray& challenge : exchange.challenges) {
                digest = digest || is_digest(challenge);
                basic = basic || is_basic(challenge);
                stale = stale || (is_digest(challenge) && is_stale(challenge));
            }
            if (digest_only && !digest && basic) {
                result.error = QStringLiteral("La caméra demande Basic (mot de passe en clair) après Digest : "
                                              "identifiants non envoyés");
                log_message(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + result.error + QStringLiteral(" :: ") + camera);
                return result;
            }
            result.login_refused = exchange.credentials_sent && !stale;
        }
        if (abandoned) {
            result.error = result.login_refused ? CameraLogins::refused_text() : abandoned_text();
            return result;
        }
        result.ok = true;
        result.response = QString::fromUtf8(exchange.body);
        result.http_status = int(status);
        result.status_text = status_text_of(exchange.status_line);
        return result;
    }
    if (abandoned) {
        result.error = abandoned_text();
        log_message(QStringLiteral("[WARN] PTZ JOB WORKER :: ") + result.error + QStringLiteral(" :: ") + log_url(job.url));
        return result;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = QStringLiteral("Request cancelled");
        return result;
    }
    result.error = QString::fromLatin1(curl_easy_strerror(code));
    if (tls.refused && !tls.fingerprint.isEmpty()) {
        QStringList texts;
        for (int error : tls.errors)
            texts << verification_error_text(error);
        result.certificate_refused = true;
        result.fingerprint = tls.fingerprint;
        result.certificate_errors = texts.join(QLatin1Char('\n'));
    }
    return result;
}

CURLcode PtzJobWorker::transfer(CURL* easy, const std::function<bool()>& may_abandon, bool* abandoned)
{
    CURLM* multi = m_multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (!running)
            break;
        if (cancel_requested() || QThread::currentThread()->isInterruptionRequested()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int wait_ms = 1000;
        if (stop_is_due(&wait_ms)) {
            if (may_abandon()) {
                // The connection goes with the transfer: the stop gets one of its own.
                *abandoned = true;
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            wait_ms = 50;  // looked at again once the camera answers the login
        }
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy && code == CURLE_OK)
            code = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    return code;
}

int PtzJobWorker::progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* worker = static_cast<PtzJobWorker*>(self);
    return worker && worker->cancel_requested() ? 1 : 0;
}

size_t PtzJobWorker::write_callback(char* data, size_t size, size_t count, void* exchange)
{
    auto* e = static_cast<PtzExchange*>(exchange);
    const size_t n = size * count;
    if (n > size_t(kMaxReplyBytes - e->body.size())) {
        e->too_large = true;
        return 0;  // anything but n ends the transfer
    }
    e->body.append(data, qsizetype(n));
    return n;
}

size_t PtzJobWorker::header_callback(char* data, size_t size, size_t count, void* exchange)
{
    auto* e = static_cast<PtzExchange*>(exchange);
    const QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/")) {
        e->status_line = line.trimmed();  // the last one: after authentication
        e->challenges.clear();
        e->answer_started = true;
        e->last_status = status_text_of(e->status_line).left(3).toInt();
    } else if (line.size() > 17 && line.left(17).compare("WWW-Authenticate:", Qt::CaseInsensitive) == 0) {
        const QByteArray challenge = line.mid(17).trimmed().toLower();
        e->digest_asked = e->digest_asked || is_digest(challenge);
        if (e->challenges.size() < max_challenges)
            e->challenges.append(challenge);
    }
    return size * count;
}
