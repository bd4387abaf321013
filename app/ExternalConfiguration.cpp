/*
 * Finds the site's encrypted configuration, decrypts it and turns its JSON into server objects and
 * one flag on the shared state object. All of this happens in the constructor, so the servers are
 * ready as soon as the object exists. Without a usable file the list stays empty and the flag is
 * not touched.
 */
#include "app/ExternalConfiguration.h"

#include "app/Encrypt.h"
#include "app/ExternalServer.h"
#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString kLog = QStringLiteral("[INFO] External Configuration :: get configuration array");

// Only JSON strings count: a port written as the number 8080 gives an empty text, while "8080" is
// kept.
QString text_of(const QJsonObject& o, const char* name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}
} // namespace

ExternalConfiguration::ExternalConfiguration()
{
    const QFileInfo found = search_and_get_configuration_file();
    // The search also accepts a folder of that name, so the type is checked here before anything
    // is decrypted.
    if (found.exists() && found.isFile())
        get_configuration_array(found.filePath());
}

ExternalConfiguration::~ExternalConfiguration()
{
    // The servers are created without a parent and are deleted here, so pointers obtained from
    // get_servers() must not be used after this object is gone.
    qDeleteAll(m_servers);
}

QFileInfo ExternalConfiguration::search_and_get_configuration_file() const
{
    log_message(QStringLiteral("[INFO] External Configuration :: search and get configuration file"));
    Http_singleton* hs = Http_singleton::instance();
    const QString name = QString::fromLatin1(kFileName);
    const QStringList places{
        hs->get_external_path() + QStringLiteral("external/") + name,
        QDir::homePath() + QStringLiteral("/.") + hs->get_app_name() + QLatin1Char('/') + name,
        name,
    };
    for (const QString& place : places) {
        const QFileInfo info(place);
        if (info.exists())
            return info;
    }
    log_message(QStringLiteral(
        "[INFO] External Configuration :: search and get configuration file :: no configuration file detected"));
    return QFileInfo();
}

void ExternalConfiguration::get_configuration_array(const QString& path)
{
    log_message(kLog + QLatin1Char(' ') + path);
    QByteArray clear = Encrypt::decrypt_file(QFile::encodeName(path));
    if (clear.isEmpty()) {
        log_message(QStringLiteral("[WARN] External Configuration :: get configuration array :: decrypted values empty :: "));
        return;
    }
    // The decrypted file stays out of the log as a whole: only its size.
    log_message(kLog + QStringLiteral(" :: decrypted values :: ") + QString::number(clear.size())
                + QStringLiteral(" octets"));
    const QJsonDocument doc = QJsonDocument::fromJson(clear);
    // The document is already parsed, so the clear text can be overwritten. If it was not a JSON
    // object, root is empty and both loops below do nothing.
    clear.fill('\0');
    const QJsonObject root = doc.isObject() ? doc.object() : QJsonObject();

    const QJsonArray options = root.value(QLatin1String("zeconfiguration")).toArray();
    // Each element sets the flag, so the last one decides. Only a JSON true switches it on; a
    // missing key, 1 or "true" switches it off.
    for (const QJsonValue& element : options) {
        const QJsonValue flag = element.toObject().value(QLatin1String("display_only_usb_device_in_transmission"));
        const bool only_usb = flag.isBool() && flag.toBool();
        Http_singleton::instance()->set_display_only_usb_device(only_usb);
        log_message(kLog + QStringLiteral(" :: is display_only_usb_device_in_transmission_active active :: ")
                    + (only_usb ? QLatin1Char('1') : QLatin1Char('0')));
    }

    const QJsonArray servers = root.value(QLatin1String("zeserverlist")).toArray();
    for (const QJsonValue& element : servers) {
        const QJsonObject o = element.toObject();
        auto* server = new ExternalServer;
        server->set_name(text_of(o, "name"));
        server->set_address(text_of(o, "address"));
        server->set_port(text_of(o, "port"));
        log_message(kLog + QStringLiteral(" :: server :: ") + server->get_name() + QStringLiteral(" // ")
                    + server->get_address() + QLatin1Char(':') + server->get_port());
        m_servers.append(server);
    }
    log_message(kLog + QStringLiteral(" :: servers :: ") + QString::number(m_servers.size()));
}
