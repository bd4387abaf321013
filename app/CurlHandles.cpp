/*
 * Configures libcurl easy handles for protocols, TLS checks and logging, and tests whether an
 * address points at an expected server. The three set-up functions do not depend on each other and
 * only set options, so they must run before the transfer they are meant for. Verbose output passes
 * through a callback that drops bodies, blanks credential headers and masks the rest before it
 * reaches the program log.
 */
#include "app/CurlHandles.h"

#include "app/Log.h"

#include <QSettings>

namespace {
// A part that is missing or cannot be read comes back as an empty string; the text libcurl
// allocates is copied, then freed here.
QString url_part(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return QString();
    const QString out = QString::fromUtf8(text);
    curl_free(text);
    return out;
}

int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const char* kind = nullptr;
    switch (type) {
    case CURLINFO_TEXT: kind = "info"; break;
    case CURLINFO_HEADER_IN: kind = "header in"; break;
    case CURLINFO_HEADER_OUT: kind = "header out"; break;
    default: return 0; // bodies and TLS data stay out of the log
    }
    const auto* component = static_cast<const QString*>(user);
    QString text = QString::fromUtf8(data, qsizetype(size)).trimmed();
    if (text.isEmpty())
        return 0;
    // Authorisation headers carry credentials the masker does not know by name.
    for (const char* header : {"authorization:", "proxy-authorization:", "x-auth-token:", "cookie:"}) {
        const QString h = QString::fromLatin1(header);
        // One call can carry several header lines, so each occurrence is masked up to its line
        // end. In "Cookie: a=1\r\nHost: x" the name is found at 0 and the newline at 12, so the 5
        // characters from 7 on become " ***" and the Host line stays. "cookie:" also matches
        // inside "Set-Cookie:".
        qsizetype at = text.indexOf(h, 0, Qt::CaseInsensitive);
        while (at >= 0) {
            qsizetype end = text.indexOf(QLatin1Char('\n'), at);
            if (end < 0)
                end = text.size();
            text.replace(at + h.size(), end - at - h.size(), QStringLiteral(" ***"));
            at = text.indexOf(h, at + h.size(), Qt::CaseInsensitive);
        }
    }
    log_message(log_form("DEBUG", component ? *component : QStringLiteral("curl"),
                         QLatin1String("verbose ") + QLatin1String(kind), mask_secrets(text)));
    return 0;
}
} // namespace

void curl_limit_protocols(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

QString curl_ca_file_setting()
{
    return QStringLiteral("tls/ca_file");
}

void curl_verify_tls(CURL* easy)
{
    constexpr long kCaCacheTimeoutS = 604800;  // one week
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps the parsed CA store for reuse, so that it is not loaded again for each connection.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheTimeoutS);
    const QString ca_file =
        QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).value(curl_ca_file_setting()).toString();
    if (!ca_file.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.toLocal8Bit().constData());  // copied by libcurl
}

void curl_log_verbose(CURL* easy, const QString* component)
{
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debug_callback);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, const_cast<QString*>(component));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
}

QString curl_address_on_server(const QString& address, const QString& scheme, const QString& host,
                               const QString& port)
{
    CurlUrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.toUtf8().constData(), 0) != CURLUE_OK)
        return QString();
    char* user = nullptr;
    if (curl_url_get(url.get(), CURLUPART_USER, &user, 0) == CURLUE_OK) {
        curl_free(user);
        return QString();
    }
    if (url_part(url.get(), CURLUPART_SCHEME).compare(scheme, Qt::CaseInsensitive) != 0
        || url_part(url.get(), CURLUPART_HOST).compare(host, Qt::CaseInsensitive) != 0
        || url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) != port)
        return QString();
    return url_part(url.get(), CURLUPART_URL);
}
