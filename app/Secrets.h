#pragma once

#include <QString>

// Built-in keys and pass phrases of the deployment. Each default comes from
// the build (cmake/Deployment.cmake) and can be overridden by the key of the
// same name in the "deployment" group of the settings store (the server
// check's key: "apicheck_key" at the top of the store). These values
// are never written to a log line.
enum class Secret {
    UaPassPhrase,   // "ua_pass_phrase": request identity text digest
    FileKeyText,    // "file_key_text": file cipher key, 64 hex characters
    FileIvText,     // "file_iv_text": file cipher IV, 32 hex characters
    FavorisKey,     // "favoris_key": text cipher key of the favourites (64-bit)
    ExternalKey,    // "external_key": text cipher key of the external files (64-bit)
    RegisterKey,    // "register_key": text cipher key of the download register's addresses (64-bit)
    ApicheckKey,    // "apicheck_key": key of every server check
    AppsUrl,        // "apps_url": base address of the maker's application service
    ClientKey,      // "client_key": key behind the token of the servers' application lists, 64 hex characters
    CrashReportUrl, // "crash_report_url": the maker's crash-report endpoint
    ZenfoLegacyTable, // "zenfo_legacy_table": substitution row of the older camera files
};

QString secret_value(Secret which);
// A 64-bit key setting ("0x..." or decimal) as a number; 0 when unreadable.
quint64 secret_key64(Secret which);
// The settings key that overrides the default: under "deployment/", except
// "apicheck_key", which lives at the top of the store.
QString secret_setting_name(Secret which);
// Drop the cached values (tests change the overrides).
void secret_reload();
