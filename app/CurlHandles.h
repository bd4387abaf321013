#pragma once

#include <QString>
#include <curl/curl.h>
#include <memory>

// One owner per libcurl handle.
struct CurlEasyFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct CurlMultiFree { void operator()(CURLM* m) const { curl_multi_cleanup(m); } };
struct CurlSlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
struct CurlUrlFree { void operator()(CURLU* u) const { curl_url_cleanup(u); } };
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

// The address as libcurl will use it, when libcurl reads in it the scheme,
// host and port given (case aside) and no user information; empty otherwise.
// A request path from outside ("@host/x") must not name another server.
QString curl_address_on_server(const QString& address, const QString& scheme, const QString& host,
                               const QString& port);

// Restricts a transfer and its redirects to http and https.
void curl_limit_protocols(CURL* easy);

// Verifies the server's certificate chain and host name on https, against
// the CA file of the setting "tls/ca_file" of the user's store when it names
// one, else the system's store.
void curl_verify_tls(CURL* easy);
// The settings key of that CA file.
QString curl_ca_file_setting();

// Switches verbose output on and sends it, masked, through the program log
// under the given component name. The component text must outlive the handle.
void curl_log_verbose(CURL* easy, const QString* component);
