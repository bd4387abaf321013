#pragma once

#include "app/Secrets.h"
#include "app/Settings.h"
#include "app/StringScrambler.h"
#include "net/MainConnectionWidget.h"

#include <QHBoxLayout>
#include <QSettings>
#include <QString>
#include <QTest>
#include <QWidget>

#include <memory>

// Favourites written through the store's own operations, as the program
// writes them, and the connection page embedded in a window the way the
// main window embeds it.
namespace favoris_fixture {

inline void clear_store()
{
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"), QStringLiteral("ZeApp"));
    raw.clear();
    raw.sync();
}

inline QString key_of_label(const QString& label)
{
    Settings s{QString()};
    for (const QString& key : s.get_favoris_list())
        if (s.get_favoris(key).label == label)
            return key;
    return QString();
}

// Adds a favourite at the end of a group (created when missing); its key.
inline QString add(const QString& label, const QString& url, const QString& group = QString(),
                   const QString& login = QStringLiteral("admin"))
{
    const QUrl parsed(url);
    const QString address = parsed.port() > 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port())
                                              : parsed.host();
    {
        Settings s{QString()};
        s.set_favoris(label, address.isEmpty() ? label : address, login, url, QString());
    }
    if (!group.isEmpty()) {
        Settings s{QString()};
        if (s.get_favoris_group_key(group).isEmpty())
            s.add_favoris_group(group);
        s.add_favoris_to_group(key_of_label(label), group, s.get_max_group_position(group) + 1);
    }
    return key_of_label(label);
}

inline void add_group(const QString& name, const QString& colour = QString(), bool collapsed = false)
{
    Settings s{QString()};
    if (s.get_favoris_group_key(name).isEmpty())
        s.add_favoris_group(name);
    const QString id = s.get_favoris_group_key(name);
    if (!colour.isEmpty())
        s.set_group_color(id, colour);
    s.set_group_collapsed(id, collapsed);
}

// Written straight into the store: the store's toggle keeps only one.
inline void set_auto(const QString& key)
{
    Settings s{QString()};
    s.store().setValue(s.favoris_group() + QLatin1Char('/') + key + QStringLiteral("/serv_auto_connect"),
                       QStringLiteral("true"));
    s.sync();
}

// A large default set written straight into the store, as the program
// writes it: favourite i is "Serveur i" at 10.x.y.z, in group "Groupe i % groups"
// at position i / groups (without positions when asked), or in the unnamed
// group when groups is 0.
inline void large_store(int favourites, int groups, bool positions = true)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"), QStringLiteral("ZeApp"));
    s.clear();
    const StringScrambler scrambler(secret_key64(Secret::FavorisKey));
    for (int g = 0; g < groups; ++g)
        s.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Groupe %1").arg(g));
    for (int i = 0; i < favourites; ++i) {
        const QString address = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
        const QString base = QStringLiteral("favoris/%1-%2-admin/").arg(i).arg(address);
        s.setValue(base + QStringLiteral("0"), i);
        s.setValue(base + QStringLiteral("1"), scrambler.encrypt_to_string(QStringLiteral("admin")));
        s.setValue(base + QStringLiteral("2"), scrambler.encrypt_to_string(QStringLiteral("Serveur %1").arg(i)));
        s.setValue(base + QStringLiteral("3"), scrambler.encrypt_to_string(address));
        s.setValue(base + QStringLiteral("4"),
                   scrambler.encrypt_to_string(QStringLiteral("https://") + address + QStringLiteral("/")));
        if (groups > 0)
            s.setValue(base + QStringLiteral("serv_group"), QStringLiteral("Groupe %1").arg(i % groups));
        if (positions)
            s.setValue(base + QStringLiteral("serv_group_position"), groups > 0 ? i / groups : i);
    }
    s.sync();
}

// The page's "central" in a shown window of the given size, as the main window holds it.
class Host
{
public:
    Host(int width, int height)
        : page(std::make_unique<MainConnectionWidget>(width, height))
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page->central());
        window.resize(width, height);
        window.show();
        ok = QTest::qWaitForWindowExposed(&window);
        page->apply_window_size(QSize(width, height));
    }
    ~Host()
    {
        // The window owns "central" now; the page follows it.
        page.release();
    }

    QWidget window;
    std::unique_ptr<MainConnectionWidget> page;
    bool ok = false;
};

} // namespace favoris_fixture
