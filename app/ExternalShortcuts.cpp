/*
 * Reads the site's shortcuts from a JSON file in the external folder and builds one object per
 * list entry. Asking for the shortcuts triggers the read, and a file that cannot be opened is
 * logged and adds nothing.
 */
#include "app/ExternalShortcuts.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Shortcut.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A value that is not a JSON string is read as an empty text.
QString text_of(const QJsonObject& o, const char* name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}
} // namespace

QList<Shortcut*> ExternalShortcuts::get_shortcuts()
{
    parse_shortcuts_file();
    return m_shortcuts;
}

void ExternalShortcuts::parse_shortcuts_file()
{
    log_message(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file"));
    const QString folder = Http_singleton::instance()->get_external_path() + QStringLiteral("external/");
    QFile file(folder + QStringLiteral("shortcuts.conf"));
    if (!file.open(QIODevice::ReadOnly)) {
        log_message(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed"));
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    log_message(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: data ") + text);
    file.close();

    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Invalid JSON, a root that is not an object and a missing "shortcuts_list" all end up as an
    // empty array, so the loop is skipped.
    const QJsonArray list = doc.isObject() ? doc.object().value(QLatin1String("shortcuts_list")).toArray() : QJsonArray();
    log_message(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size ")
                + QString::number(list.size()));
    for (const QJsonValue& element : list) {
        // An entry that is not an object becomes an empty one and still yields a shortcut, with no
        // property set.
        const QJsonObject o = element.toObject();
        log_message(QStringLiteral("ExternalShortcuts:: name :: ") + text_of(o, "name"));
        auto* shortcut = new Shortcut(this);
        // Setters run only for keys that are present, so an absent key leaves the shortcut's own
        // initial value, while a present key of another type passes an empty text.
        if (o.contains(QLatin1String("name")))
            shortcut->set_name(text_of(o, "name"));
        // The icon lies beside the file, under the same external path.
        if (o.contains(QLatin1String("icon")))
            shortcut->set_icon(folder + text_of(o, "icon"));
        if (o.contains(QLatin1String("url")))
            shortcut->set_url(text_of(o, "url"));
        if (o.contains(QLatin1String("type")))
            shortcut->set_type(text_of(o, "type"));
        if (o.contains(QLatin1String("software")))
            shortcut->set_software(text_of(o, "software"));
        m_shortcuts.append(shortcut);
    }
}
