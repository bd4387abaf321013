#include "app/Secrets.h"

#include <QMutex>
#include <QSettings>
#include <map>

namespace {
struct Entry {
    const char* name;
    const char* fallback;
};

Entry entry(Secret which)
{
    switch (which) {
    case Secret::UaPassPhrase: return {"ua_pass_phrase", OSTREL_DEFAULT_UA_PASS_PHRASE};
    case Secret::FileKeyText: return {"file_key_text", OSTREL_DEFAULT_FILE_KEY_TEXT};
    case Secret::FileIvText: return {"file_iv_text", OSTREL_DEFAULT_FILE_IV_TEXT};
    case Secret::FavorisKey: return {"favoris_key", OSTREL_DEFAULT_FAVORIS_KEY};
    case Secret::ExternalKey: return {"external_key", OSTREL_DEFAULT_EXTERNAL_KEY};
    case Secret::RegisterKey: return {"register_key", OSTREL_DEFAULT_REGISTER_KEY};
    case Secret::ApicheckKey: return {"apicheck_key", OSTREL_DEFAULT_APICHECK_KEY};
    case Secret::AppsUrl: return {"apps_url", OSTREL_DEFAULT_APPS_URL};
    case Secret::ClientKey: return {"client_key", OSTREL_DEFAULT_CLIENT_KEY};
    case Secret::CrashReportUrl: return {"crash_report_url", OSTREL_DEFAULT_CRASH_REPORT_URL};
    case Secret::ZenfoLegacyTable: return {"zenfo_legacy_table", OSTREL_DEFAULT_ZENFO_LEGACY_TABLE};
    }
    return {"", ""};
}

QMutex& cache_mutex()
{
    static QMutex m;
    return m;
}

std::map<Secret, QString>& cache()
{
    static std::map<Secret, QString> c;
    return c;
}
} // namespace

QString secret_setting_name(Secret which)
{
    // The server check's key is a setting of the user's store in its own right.
    if (which == Secret::ApicheckKey)
        return QStringLiteral("apicheck_key");
    return QStringLiteral("deployment/") + QLatin1String(entry(which).name);
}

QString secret_value(Secret which)
{
    QMutexLocker lock(&cache_mutex());
    auto it = cache().find(which);
    if (it != cache().end())
        return it->second;
    // Read once per process: the identity text is built for every request.
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    const QString v = store.value(secret_setting_name(which), QString::fromUtf8(entry(which).fallback)).toString();
    cache()[which] = v;
    return v;
}

quint64 secret_key64(Secret which)
{
    const QString text = secret_value(which).trimmed();
    bool ok = false;
    quint64 v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toULongLong(&ok, 16)
        : text.toULongLong(&ok, 10);
    return ok ? v : 0;
}

void secret_reload()
{
    QMutexLocker lock(&cache_mutex());
    cache().clear();
}
