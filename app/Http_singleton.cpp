#include "app/Http_singleton.h"

#include "app/Secrets.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>

namespace {
std::atomic<Http_singleton*> g_instance{nullptr};

QMutex& creation_mutex()
{
    static QMutex m;
    return m;
}
} // namespace

Http_singleton::Http_singleton() = default;

Http_singleton* Http_singleton::instance()
{
    Http_singleton* p = g_instance.load(std::memory_order_acquire);
    if (p)
        return p;
    QMutexLocker lock(&creation_mutex());
    p = g_instance.load(std::memory_order_relaxed);
    if (!p) {
        p = new Http_singleton();
        g_instance.store(p, std::memory_order_release);
    }
    return p;
}

QString Http_singleton::get_display_name() const
{
    QString slug = QStringLiteral("BRIVANE__OSTREL");
    if (slug.contains(QLatin1String("__")))
        slug.replace(QLatin1String("__"), QLatin1String(" "));
    return slug;
}

QString Http_singleton::get_apps_url() const
{
    return secret_value(Secret::AppsUrl);
}

QString Http_singleton::get_data_path() const
{
    return QDir::homePath() + QStringLiteral("/.") + get_app_name();
}

QString Http_singleton::get_user_path() const
{
    return m_user_path;
}

void Http_singleton::set_user_path(const QString& path)
{
    m_user_path = path;
}

QString Http_singleton::get_kiosk_folder() const
{
    return is_kiosk() && !m_user_path.isEmpty() ? m_user_path : QString();
}

QString Http_singleton::get_external_path() const
{
    return m_external_path;
}

void Http_singleton::set_external_path(const QString& path)
{
    m_external_path = path;
}

QString Http_singleton::get_external_icon_path() const
{
    return m_external_path + QStringLiteral("external/icon.png");
}

QString Http_singleton::read_app_conf(const QString& key, const QString& fallback) const
{
    const QString path = m_external_path + QStringLiteral("external/app.conf");
    if (!QFile::exists(path))
        return fallback;
    QSettings ini(path, QSettings::IniFormat);
    return ini.value(key, fallback).toString();
}

QString Http_singleton::get_background_color() const
{
    return read_app_conf(QStringLiteral("background"), QStringLiteral("#555555"));
}

QString Http_singleton::get_favorite_line_color() const
{
    return read_app_conf(QStringLiteral("line-favorite"), QStringLiteral("#FFFFFF"));
}

void Http_singleton::set_vpn_connection(bool known, bool value)
{
    m_vpn_connection_known.store(known);
    m_vpn_connection.store(value);
}

bool Http_singleton::is_vpn_connection()
{
    if (!m_vpn_connection_known.load()) {
        m_vpn_connection.store(false);
        return false;
    }
    return m_vpn_connection.load();
}

void Http_singleton::set_standalone(bool value)
{
    m_standalone.store(value);
    m_standalone_decided.store(true);
}

void Http_singleton::make_nonce(int count)
{
    QString nonce;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i)
        nonce.append(QLatin1Char(digits[QRandomGenerator::system()->generate() & 0x0f]));
    m_nonce = nonce;
}

QString sha256_hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString Http_singleton::build_user_agent(const QString& key_text, bool protection) const
{
    // One clock reading serves the visible time and the digest.
    return build_user_agent_at(QDateTime::currentDateTime(), key_text, protection);
}

QString Http_singleton::build_user_agent_at(const QDateTime& when, const QString& key_text, bool protection) const
{
    const QString time_text = when.toString(QStringLiteral("yyyyMMddHHmmss"));
    QString ua = QStringLiteral("BRIVANE-OSTREL-") + get_version();
    ua += QStringLiteral(" (OS ") + QSysInfo::productType() + QLatin1Char('_')
        + QSysInfo::kernelVersion() + QLatin1Char('_') + QSysInfo::currentCpuArchitecture();
    ua += QStringLiteral("; access_time ") + time_text;
    ua += QStringLiteral("; nonce ") + m_nonce + QStringLiteral("; ");

    QString digest_input = QStringLiteral("BRIVANE-OSTREL") + time_text + m_nonce
        + secret_value(Secret::UaPassPhrase);
    if (!key_text.isEmpty() && protection)
        digest_input += key_text;
    ua += QStringLiteral("access_key ") + sha256_hex(digest_input) + QLatin1Char(')');
    return ua;
}
