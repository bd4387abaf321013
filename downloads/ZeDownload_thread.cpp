#include "downloads/ZeDownload_thread.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "downloads/FileWrite.h"
#include "downloads/PartialReply.h"
#include "downloads/Presentation_Interface.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace {
constexpr long kConnectTimeoutS = 60;
constexpr long kLowSpeedLimit = 1;
constexpr int kPollTimeoutMs = 1000;
std::atomic<int> g_stall_time_s{30};
std::atomic<int> g_progress_interval_ms{100};

void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeDownload thread :: ") + text);
}

bool is_success(long status)
{
    return status >= 200 && status < 300;
}

// "Content-Digest: sha-256=<hex>" gives "<hex>" and its line end, which the row strips.
bool digest_line(const QString& line, QString* digest)
{
    static const QLatin1String kHeader("content-digest:");
    if (!line.startsWith(kHeader, Qt::CaseInsensitive))
        return false;
    QString value = line.mid(kHeader.size());
    while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
        value.remove(0, 1);
    if (value.startsWith(QLatin1String("sha-256="), Qt::CaseInsensitive))
        value.remove(0, 8);
    *digest = value;
    return true;
}
} // namespace

ZeDownload_thread::ZeDownload_thread(const QString& url_, const QString& output_path_, QObject* parent)
    : QThread(parent), url(url_), output_path(output_path_)
{
}

ZeDownload_thread::~ZeDownload_thread()
{
    request_stop();
    wait();
}

void ZeDownload_thread::set_stall_time_for_tests(int seconds)
{
    g_stall_time_s.store(seconds);
}

void ZeDownload_thread::set_progress_interval_for_tests(int ms)
{
    g_progress_interval_ms.store(ms);
}

void ZeDownload_thread::request_stop()
{
    stop_requested.exchange(true);
    QMutexLocker lock(&handle_mutex);
    if (multi)
        curl_multi_wakeup(multi.get());
}

void ZeDownload_thread::run()
{
    get_data(url);
}

void ZeDownload_thread::configure(const QByteArray& address)
{
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_limit_protocols(c);
    curl_verify_tls(c);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ZeDownload_thread::write_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ZeDownload_thread::header_callback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ZeDownload_thread::progress_callback);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(g_stall_time_s.load()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const QString version = Http_singleton::instance()->get_version();
    if (version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch")))
        curl_log_verbose(c, &log_component);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
}

void ZeDownload_thread::get_data(const QString& address)
{
    info(QStringLiteral("get data with libcurl :: ") + mask_query(address));
    raw_headers.clear();
    running = 1;
    progress_clock.invalidate();
    const QByteArray utf8 = address.toUtf8();
    easy.reset(curl_easy_init());
    {
        QMutexLocker lock(&handle_mutex);
        multi.reset(curl_multi_init());
    }
    if (!easy || !multi) {
        report_error(QStringLiteral("Erreur de téléchargement"));
        running = 0;
    } else {
        configure(utf8);
        curl_multi_add_handle(multi.get(), easy.get());
        info(QStringLiteral("get stream :: get data"));
    }

    while (running != 0) {
        CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code == CURLM_OK && running != 0)
            code = curl_multi_poll(multi.get(), nullptr, 0, kPollTimeoutMs, nullptr);
        if (code != CURLM_OK) {
            const QString text = QString::fromUtf8(curl_multi_strerror(code));
            log_message(QStringLiteral("[ERROR] ZeDownload thread :: get stream :: break after mc :: ") + text);
            report_error(tr("Erreur réseau : échec interne du transfert (code %1)").arg(int(code)));
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) {
                log_message(QStringLiteral("[WARN] ZeDownload thread :: get stream :: transfer not completed :: ")
                            + QString::fromUtf8(curl_easy_strerror(message->data.result)));
                continue;
            }
            const QString text = QString::fromUtf8(curl_easy_strerror(message->data.result));
            if (message->data.result == CURLE_OK) {
                info(QStringLiteral("get stream :: transfer completed :: ") + text);
            } else {
                log_message(QStringLiteral("[ERROR] ZeDownload thread :: get stream :: transfer not completed :: ")
                            + text);
                report_transfer_error(message->data.result);
                break;
            }
        }
        // A stop asked while nothing flows: do not wait for libcurl's next
        // progress call, the user is waiting for the partial file to go.
        if (stop_requested.load() && running != 0) {
            info(QStringLiteral("progress_callback :: stop thread detected"));
            report_transfer_error(CURLE_ABORTED_BY_CALLBACK);
            break;
        }
    }

    const long status = easy ? response_code() : 0;
    if (easy) {
        curl_off_t now = 0;
        curl_off_t total = -1;
        curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &now);
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        report_progress(qint64(now), qint64(total), true);
    }
    info(QStringLiteral("get stream :: curl handle cleanup :: ") + QString::number(running));
    {
        QMutexLocker lock(&handle_mutex);
        if (multi && easy)
            curl_multi_remove_handle(multi.get(), easy.get());
        multi.reset();
    }
    easy.reset();

    // A status outside 2xx, or less than the whole file, without a body to
    // judge by.
    if (status != 0 && !error_reported.load()) {
        const QString part = partial_reply_text(int(status), content_range);
        if (!is_success(status))
            report_error(tr("Erreur de téléchargement - HTTP %1").arg(status));
        else if (!part.isEmpty())
            report_error(tr("Erreur de téléchargement - %1").arg(part));
    }
    // Written, then gone from under the transfer: its folder was removed.
    if (output.isOpen() && !error_reported.load() && !QFileInfo::exists(output.fileName())) {
        log_message(QStringLiteral("[ERROR] ZeDownload thread :: output vanished :: ") + output.fileName());
        report_error(tr("Erreur à l'enregistrement : %1").arg(vanished_text(output.fileName())));
    }
    if ((stop_requested.load() || error_reported.load()) && !output.fileName().isEmpty()) {
        info(QStringLiteral("item finished :: file in error, delete it :: ") + output.fileName());
        output.close();
        const bool removed = output.remove();
        info(QStringLiteral("item finished :: file in error, delete :: ") + QString::number(removed ? 1 : 0));
    }
    if (file_sha.isEmpty())
        check_first_line();
    if (const int why = close_output(output)) {
        log_message(QStringLiteral("[ERROR] ZeDownload thread :: output ERROR closing :: ")
                    + system_error_text(why));
        if (!error_reported.load()) {
            output.remove();
            report_error(tr("Erreur à l'enregistrement : %1").arg(file_error_text(why, output.fileName())));
        }
    }
    if (!error_reported.load())
        emit download_finished(file_sha);
}

void ZeDownload_thread::check_first_line()
{
    if (output.isOpen() && output.isReadable()) {
        output.seek(0);
        // A line of a binary file can be as long as the file.
        const QByteArray line = output.readLine(4096);
        if (line.isEmpty()) {
            log_message(QStringLiteral("[WARN] ZeDownload thread :: item finished :: line is empty"));
        } else if (line.contains("Error")) {
            info(QStringLiteral("item finished :: file in error, delete it"));
            error_reported.store(true);
            output.close();
            output.remove();
            emit download_error(url, QStringLiteral("Fichier vide"));
        }
        return;
    }
    if (!error_reported.load()) {
        log_message(QStringLiteral("[WARN] ZeDownload thread :: item finished :: output not open"));
        error_reported.store(true);
        emit download_error(url, QStringLiteral("Fichier non lisible"));
    }
}

QString ZeDownload_thread::transfer_error_text(CURLcode code, qint64 received, qint64 total)
{
    switch (code) {
    case CURLE_PARTIAL_FILE:
        if (total > 0)
            return tr("Erreur réseau : connexion coupée avant la fin du fichier (%1 sur %2)")
                .arg(Presentation_Interface::size_text(received), Presentation_Interface::size_text(total));
        return tr("Erreur réseau : connexion coupée avant la fin du fichier (%1)")
            .arg(Presentation_Interface::size_text(received));
    case CURLE_RECV_ERROR: return tr("Erreur réseau : connexion coupée pendant la réception");
    case CURLE_SEND_ERROR: return tr("Erreur réseau : connexion coupée pendant l'envoi de la demande");
    case CURLE_GOT_NOTHING: return tr("Erreur réseau : le serveur a fermé la connexion sans répondre");
    case CURLE_COULDNT_CONNECT: return tr("Erreur réseau : connexion au serveur impossible");
    case CURLE_COULDNT_RESOLVE_HOST: return tr("Erreur réseau : serveur introuvable");
    case CURLE_OPERATION_TIMEDOUT: return tr("Erreur réseau : le serveur ne répond plus (délai dépassé)");
    case CURLE_PEER_FAILED_VERIFICATION: return tr("Erreur réseau : certificat du serveur refusé");
    case CURLE_SSL_CONNECT_ERROR: return tr("Erreur réseau : échec de la connexion sécurisée");
    case CURLE_WEIRD_SERVER_REPLY: return tr("Erreur réseau : réponse du serveur illisible");
    case CURLE_BAD_CONTENT_ENCODING: return tr("Erreur réseau : contenu de la réponse mal encodé");
    case CURLE_ABORTED_BY_CALLBACK: return tr("Téléchargement interrompu");
    default: return tr("Erreur réseau : échec du transfert (code %1)").arg(int(code));
    }
}

// libcurl's own words stay in the log; the user reads them in French.
void ZeDownload_thread::report_transfer_error(CURLcode code)
{
    curl_off_t now = 0;
    curl_off_t total = -1;
    if (easy) {
        curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &now);
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    }
    report_error(transfer_error_text(code, qint64(now), qint64(total)));
}

void ZeDownload_thread::report_error(const QString& message)
{
    if (error_reported.exchange(true))
        return;
    emit download_error(url, message);
}

long ZeDownload_thread::response_code() const
{
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t ZeDownload_thread::header_callback(char* data, size_t size, size_t nitems, void* user)
{
    auto* self = static_cast<ZeDownload_thread*>(user);
    const size_t bytes = size * nitems;
    const QByteArray line(data, qsizetype(bytes));
    // A status line opens another answer (an early hint, a proxy's, a
    // login's): only the last one describes the body.
    if (line.startsWith("HTTP/")) {
        self->raw_headers.clear();
        self->content_type.clear();
        self->content_range.clear();
        self->file_sha.clear();
    }
    self->raw_headers.append(line);
    const QString text = QString::fromUtf8(line);
    if (text.startsWith(QLatin1String("Content-Type:"), Qt::CaseInsensitive))
        self->content_type = text;
    if (text.startsWith(QLatin1String("Content-Range:"), Qt::CaseInsensitive))
        self->content_range = line.mid(int(sizeof("Content-Range:")) - 1).trimmed();
    QString digest;
    if (digest_line(text, &digest))
        self->file_sha = digest;  // the last one wins
    return bytes;
}

size_t ZeDownload_thread::write_callback(char* data, size_t size, size_t nitems, void* user)
{
    auto* self = static_cast<ZeDownload_thread*>(user);
    const size_t bytes = size * nitems;
    if (!data) {
        log_message(QStringLiteral("[ERROR] ZeDownload thread :: get stream :: buffer curl is null"));
        return bytes;
    }
    self->read_stream(QByteArray::fromRawData(data, qsizetype(bytes)));
    return bytes;
}

int ZeDownload_thread::progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* self = static_cast<ZeDownload_thread*>(user);
    if (self->stop_requested.load()) {
        info(QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    self->report_progress(qint64(dlnow), qint64(dltotal), false);
    return 0;
}

void ZeDownload_thread::report_progress(qint64 now, qint64 total, bool last)
{
    if (!last && progress_clock.isValid() && progress_clock.elapsed() < g_progress_interval_ms.load())
        return;
    progress_clock.start();
    emit downloadProgress(now, total);
}

void ZeDownload_thread::error_reply(const QString& message)
{
    request_stop();
    report_error(message);
    error_reported.store(true);
    emit statusChanged();
}

void ZeDownload_thread::read_stream(const QByteArray& chunk)
{
    QString type = content_type;
    if (type.isEmpty() && !raw_headers.isEmpty()) {
        for (const QString& line : QString::fromUtf8(raw_headers).split(QStringLiteral("\r\n"))) {
            if (line.contains(QLatin1String("Content-Type:"), Qt::CaseInsensitive)) {
                type = line;
                break;
            }
            QString digest;
            if (file_sha.isEmpty() && digest_line(line, &digest)) {
                file_sha = digest;
                break;
            }
        }
    }
    if (stop_requested.load())
        return;

    const long status = response_code();
    const bool file_type = type.contains(QLatin1String("force-download")) || type.contains(QLatin1String("application"));
    if (!type.isEmpty() && !file_type) {
        log_message(QStringLiteral("[WARN] ZeDownload thread :: read stream :: content type :: ") + type.trimmed());
        if (type.contains(QLatin1String("html"))) {
            const QString first = QString::fromUtf8(chunk.left(chunk.indexOf('\n')));
            error_reply(first.contains(QLatin1String("500 Internal Server Error")) ? QStringLiteral("Server error 500")
                                                                                   : QStringLiteral("IO FAILED"));
        } else if (type.contains(QLatin1String("json"))) {
            const QJsonObject object = QJsonDocument::fromJson(chunk).object();
            const QString code = object.value(QLatin1String("ZERETURN_CODE")).toVariant().toString();
            info(QStringLiteral("ZERETURN_CODE + ") + code);
            error_reply(code.isEmpty() ? QStringLiteral("Erreur de téléchargement") : code);
        } else {
            error_reply(QStringLiteral("Erreur de téléchargement"));
        }
        return;
    }
    // Only a 2xx body is the file, whatever its type says: a redirect's
    // body is the server's note, not the recording.
    if (!is_success(status)) {
        log_message(QStringLiteral("[WARN] ZeDownload thread :: read stream :: status :: ") + QString::number(status));
        error_reply(tr("Erreur de téléchargement - HTTP %1").arg(status));
        return;
    }
    // A part of the file, never asked for, is no file.
    if (const QString part = partial_reply_text(int(status), content_range); !part.isEmpty()) {
        log_message(QStringLiteral("[WARN] ZeDownload thread :: read stream :: partial reply :: ") + part);
        error_reply(tr("Erreur de téléchargement - %1").arg(part));
        return;
    }

    if (!output_path.isEmpty() && !output.isOpen() && output.fileName().isEmpty()) {
        info(QStringLiteral("read stream :: output set filename : ") + output_path);
        output.setFileName(output_path);
        emit statusChanged();
    }
    if (output.fileName().isEmpty())
        return;
    if (!output.isOpen()) {
        // From its first byte: what an earlier attempt left must not trail.
        if (const int why = open_output(output, QIODevice::ReadWrite | QIODevice::Truncate)) {
            log_message(QStringLiteral("[ERROR] ZeDownload thread :: output ERROR opening :: ") + output.errorString());
            request_stop();
            report_error(tr("Erreur à l'ouverture du fichier : %1").arg(file_error_text(why, output.fileName())));
            return;
        }
        emit statusChanged();
    }
    if (error_reported.load())
        return;
    if (const int why = write_all(output, chunk.constData(), chunk.size())) {
        log_message(QStringLiteral("[ERROR] ZeDownload thread :: output ERROR writing :: ")
                    + system_error_text(why));
        request_stop();
        report_error(tr("Erreur à l'enregistrement : %1").arg(file_error_text(why, output.fileName())));
    }
}
