#include "app/Settings.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <array>
#include <iterator>
#include <climits>
#include <map>
#include <vector>

namespace {
QString key(const char* k) { return QString::fromUtf8(k); }

QString scramble(const QString& text)
{
    return StringScrambler(secret_key64(Secret::FavorisKey)).encrypt_to_string(text);
}

// An empty stored value is empty without unscrambling; a damaged one too.
QString unscramble(const QString& text)
{
    if (text.isEmpty())
        return QString();
    return StringScrambler(secret_key64(Secret::FavorisKey)).decrypt_to_string(text);
}

// Address and login go into a key; a "/" there would split the favourite
// into nested groups and lose its values, so it stands as "_" in the key
// (the values keep the real text).
QString key_part(const QString& text)
{
    QString part = text;
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    return part;
}

const QString kImportLog = QStringLiteral("[INFO] Settings Import & Export :: ");
} // namespace

Settings::Settings(const QString& set_name)
{
    Http_singleton* hs = Http_singleton::instance();
    m_store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          hs->get_store_organisation(), hs->get_store_application());
    m_set_name = set_name.isEmpty() ? get_current_groupname() : set_name;
}

Settings::~Settings() = default;

void Settings::sync() { m_store->sync(); }

QString Settings::favoris_group_for(const QString& set_name) { return key(kFavorisPrefix) + set_name; }

QString Settings::favoris_groups_group_for(const QString& set_name)
{
    return key(kFavorisGroupPrefix) + set_name;
}

// ---------------------------------------------------------------- sets

QString Settings::get_current_groupname() const
{
    return m_store->value(key(kCurrentGroupNameKey), QString()).toString();
}

void Settings::set_current_groupname(const QString& name)
{
    m_store->setValue(key(kCurrentGroupNameKey), name);
}

QStringList Settings::get_groupnames() const
{
    QStringList names = m_store->value(key(kGroupNamesKey), QStringList()).toStringList();
    const QString def = key(kDefaultSetDisplayName);
    if (!names.contains(def))
        names.prepend(def);
    return names;
}

void Settings::set_groupnames(const QStringList& names)
{
    m_store->setValue(key(kGroupNamesKey), names);
}

bool Settings::is_reserved_set_name(const QString& name)
{
    // As shown, not as typed: "Défaut" with a combining accent is "Défaut".
    const QString shown = set_name_form(name);
    return shown == QLatin1String("Default") || shown == key(kDefaultSetDisplayName)
        || shown.startsWith(QLatin1String("_group"), Qt::CaseInsensitive);
}

QString Settings::set_name_form(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C);
}

// ---------------------------------------------------------------- scopes

QString Settings::find_server_scoped_key(const QString& host, const QString& login)
{
    if (host.isEmpty() || login.isEmpty())
        return QString();
    const QString suffix = QLatin1Char('-') + login;
    QStringList candidates;
    m_store->beginGroup(key(kBandeau));
    const QStringList protocols = m_store->childGroups();
    for (const QString& p : protocols) {
        m_store->beginGroup(p);
        const QStringList servers = m_store->childGroups();
        for (const QString& q : servers) {
            if (!q.endsWith(suffix, Qt::CaseSensitive))
                continue;
            const QString rest = q.left(q.size() - suffix.size());
            const QString q_host = rest.section(QLatin1Char(':'), 0, 0);
            if (q_host.compare(host, Qt::CaseInsensitive) == 0)
                candidates.append(p + QStringLiteral("//") + q);
        }
        m_store->endGroup();
    }
    m_store->endGroup();
    if (candidates.size() == 1)
        return candidates.first();
    log_message(QStringLiteral("[INFO] Settings :: find server scoped key :: ") + QString::number(candidates.size())
                + QStringLiteral(" candidat(s), aucune reprise"));
    return QString();
}

bool Settings::migrate_server_scoped(const QString& fromScope, const QString& toScope)
{
    if (fromScope.isEmpty() || toScope.isEmpty() || fromScope == toScope)
        return false;
    bool copied_any = false;
    for (const char* top : {kBandeau, kWorkspace}) {
        const QString t = key(top);
        std::vector<std::pair<QString, QVariant>> values;
        m_store->beginGroup(t + QLatin1Char('/') + fromScope);
        QStringList keys = m_store->allKeys();
        keys.sort();
        for (const QString& k : keys)
            values.emplace_back(k, m_store->value(k));
        m_store->endGroup();
        if (values.empty())
            continue;

        m_store->beginGroup(t + QLatin1Char('/') + toScope);
        if (!m_store->allKeys().isEmpty()) {
            m_store->endGroup();
            log_message(QStringLiteral("[INFO] Settings :: migrate server scoped :: ") + t
                        + QStringLiteral(" :: destination déjà configurée, reprise ignorée"));
            continue;
        }
        for (const auto& [k, v] : values)
            m_store->setValue(k, v);
        m_store->endGroup();
        copied_any = true;
        log_message(QStringLiteral("[INFO] Settings :: migrate server scoped :: ") + t + QStringLiteral(" :: ")
                    + QString::number(values.size()) + QStringLiteral(" clés reprises"));
    }
    if (copied_any)
        m_store->sync();
    return copied_any;
}

// ---------------------------------------------------------------- favourites

QStringList Settings::favoris_keys() const
{
    m_store->beginGroup(favoris_group());
    const QStringList keys = m_store->childGroups();
    m_store->endGroup();
    return keys;
}

bool Settings::has_favoris(const QString& k) const
{
    return !k.isEmpty() && favoris_keys().contains(k);
}

QString Settings::fav_path(const QString& k, const char* value) const
{
    return favoris_group() + QLatin1Char('/') + k + QLatin1Char('/') + key(value);
}

int Settings::count_missing_ids(const QStringList& keys)
{
    int missing = 0;
    for (const QString& k : keys)
        if (read_favoris_id(k) == -1)
            ++missing;
    return missing;
}

int Settings::read_favoris_id(const QString& k)
{
    return m_store->value(fav_path(k, kFavId), -1).toString().toInt();
}

int Settings::get_last_favoris_id()
{
    const QStringList keys = favoris_keys();
    if (keys.isEmpty())
        return -1;
    int last = 0;
    for (const QString& k : keys)
        last = std::max(last, read_favoris_id(k));
    return last;
}

void Settings::renumber_favoris_ids()
{
    const QStringList keys = favoris_keys();
    for (int i = 0; i < keys.size(); ++i)
        m_store->setValue(fav_path(keys.at(i), kFavId), i);
}

bool Settings::has_duplicate_favoris_id(const QString& id)
{
    // One count per identifier text, so a large set is checked in one pass.
    QHash<QString, int> seen;
    for (const QString& k : favoris_keys()) {
        if (!k.contains(QLatin1Char('-')))
            continue;
        const QString text = m_store->value(fav_path(k, kFavId), QStringLiteral("-1")).toString();
        if (++seen[text] >= 2 && (id.isEmpty() || text == id))
            return true;
    }
    return false;
}

QStringList Settings::get_favoris_list()
{
    const QStringList keys = favoris_keys();
    if (count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return keys;
}

namespace {
// One favourite's record from its stored values; value(name) gives the stored
// value of that name, invalid when missing.
template <typename Value>
FavorisEntry favoris_entry(const QString& k, Value value, bool with_password = true)
{
    FavorisEntry e;
    if (!k.contains(QLatin1Char('-')) || k.size() < 2)
        return e;
    auto text = [&](const char* name) { return value(name).toString(); };
    const QVariant id = value(Settings::kFavId);
    e.id = id.isValid() ? id.toString().toInt() : -1;
    e.address = unscramble(text(Settings::kFavAddress));
    e.port = text(Settings::kFavPort);
    e.login = unscramble(text(Settings::kFavLogin));
    if (with_password)
        e.password = unscramble(text(Settings::kFavPassword));
    e.label = unscramble(text(Settings::kFavLabel));
    const QString url = unscramble(text(Settings::kFavUrl));
    if (!url.isEmpty())
        e.connection_url = url;
    if (text(Settings::kFavAutoConnect).contains(QLatin1String("true")))
        e.auto_connect = QStringLiteral("true");
    e.key = k;
    e.ssl_expiration_date = text(Settings::kFavSslExpiration);
    const QString position = text(Settings::kFavGroupPosition);
    if (!position.isEmpty())
        e.group_position = position.toInt();
    e.secure = text(Settings::kFavIsHttps).contains(QLatin1String("true"));
    return e;
}
} // namespace

FavorisEntry Settings::get_favoris(const QString& k)
{
    return favoris_entry(k, [&](const char* value) { return m_store->value(fav_path(k, value)); });
}

void Settings::set_favoris(const QString& label, const QString& address, const QString& login,
                           const QString& connectionUrl, const QString& password)
{
    int id = get_last_favoris_id() + 1;
    QString k;
    // A key left behind by renumbering may already hold this number: never
    // write over another favourite.
    for (;; ++id) {
        k = QString::number(id) + QLatin1Char('-') + key_part(address) + QLatin1Char('-') + key_part(login);
        if (!has_favoris(k))
            break;
    }
    m_store->setValue(fav_path(k, kFavId), id);
    m_store->setValue(fav_path(k, kFavLogin), scramble(login));
    m_store->setValue(fav_path(k, kFavLabel), scramble(label));
    m_store->setValue(fav_path(k, kFavAddress), scramble(address));
    m_store->setValue(fav_path(k, kFavUrl), scramble(connectionUrl));
    if (!password.isEmpty())
        m_store->setValue(fav_path(k, kFavPassword), scramble(password));

    if (get_max_group_position(QString()) == -1)
        patch_group_positions(QString());
    m_store->setValue(fav_path(k, kFavGroupPosition), get_max_group_position(QString()) + 1);
}

QStringList Settings::get_favoris_labels(const QString& excludedKey)
{
    QStringList labels;
    for (const QString& k : favoris_keys()) {
        if (!excludedKey.isEmpty() && k == excludedKey)
            continue;
        const QString label = unscramble(m_store->value(fav_path(k, kFavLabel), QString()).toString());
        if (!label.isEmpty())
            labels.append(label);
    }
    return labels;
}

bool Settings::set_favoris_label(const QString& k, const QString& label)
{
    if (k.isEmpty() || label.isEmpty())
        return false;
    if (!has_favoris(k)) {
        log_message(QStringLiteral("[WARN] Settings :: set favoris label :: favori introuvable dans le jeu courant"));
        return false;
    }
    m_store->setValue(fav_path(k, kFavLabel), scramble(label));
    m_store->sync();
    return true;
}

QString Settings::set_favoris_endpoint(const QString& k, const QString& host, const QString& port)
{
    if (k.isEmpty() || host.isEmpty() || !has_favoris(k))
        return QString();

    std::map<QString, QVariant> values;
    m_store->beginGroup(favoris_group() + QLatin1Char('/') + k);
    for (const QString& name : m_store->allKeys())
        values[name] = m_store->value(name);
    m_store->endGroup();

    const QString url_text = unscramble(values[key(kFavUrl)].toString());
    if (url_text.isEmpty()) {
        log_message(QStringLiteral("[ERROR] Settings :: set favoris endpoint :: URL d'auto-connexion illisible"));
        return QString();
    }
    QUrl url(url_text, QUrl::TolerantMode);
    if (!url.isValid())
        return QString();
    url.setHost(host, QUrl::DecodedMode);
    url.setPort(port.isEmpty() ? -1 : port.toInt());
    // A host or port the URL refuses would leave the favourite without a
    // connection address: refuse the change instead.
    if (!url.isValid() || url.host().isEmpty()) {
        log_message(QStringLiteral("[ERROR] Settings :: set favoris endpoint :: adresse ou port invalide"));
        return QString();
    }
    const QString address = port.isEmpty() ? host : host + QLatin1Char(':') + port;
    const QString login = unscramble(values[key(kFavLogin)].toString());
    const QString new_key =
        k.section(QLatin1Char('-'), 0, 0) + QLatin1Char('-') + key_part(address) + QLatin1Char('-') + key_part(login);

    values[key(kFavAddress)] = scramble(address);
    values[key(kFavUrl)] = scramble(url.toString());

    if (new_key != k && has_favoris(new_key)) {
        log_message(QStringLiteral("[ERROR] Settings :: set favoris endpoint :: un favori occupe déjà cette adresse"));
        return QString();
    }
    m_store->beginGroup(favoris_group() + QLatin1Char('/') + new_key);
    for (const auto& [name, value] : values)
        m_store->setValue(name, value);
    m_store->endGroup();
    if (new_key != k)
        m_store->remove(favoris_group() + QLatin1Char('/') + k);
    m_store->sync();
    return new_key;
}

void Settings::set_favoris_auto_connect(const QString& k)
{
    for (const QString& one : favoris_keys()) {
        const QString path = fav_path(one, kFavAutoConnect);
        if (one != k) {
            m_store->setValue(path, QStringLiteral("false"));
        } else {
            const bool on = m_store->value(path, QStringLiteral("false")).toString().contains(QLatin1String("true"));
            m_store->setValue(path, on ? QStringLiteral("false") : QStringLiteral("true"));
        }
    }
}

void Settings::set_favoris_ssl_expiration_date(const QString& k, const QString& identity)
{
    if (has_favoris(k))
        m_store->setValue(fav_path(k, kFavSslExpiration), identity);
}

QString Settings::get_favoris_migrate_from(const QString& k)
{
    return m_store->value(fav_path(k, kFavMigrateFrom), QString()).toString();
}

void Settings::set_favoris_migrate_from(const QString& k, const QString& scope)
{
    m_store->setValue(fav_path(k, kFavMigrateFrom), scope);
    m_store->sync();
}

void Settings::clear_favoris_migrate_from(const QString& k)
{
    m_store->remove(fav_path(k, kFavMigrateFrom));
    m_store->sync();
}

bool Settings::remove_favoris(const QString& k)
{
    const QStringList keys = favoris_keys();
    bool removed = false;
    if (keys.contains(k)) {
        m_store->remove(favoris_group() + QLatin1Char('/') + k);
        removed = true;
    }
    if (count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return removed;
}

bool Settings::remove_favoris_with_id(const QString& id)
{
    log_message(QStringLiteral("[INFO] Settings :: remove favoris with id :: ") + id);
    const int wanted = id.toInt();
    const QStringList keys = favoris_keys();
    bool removed = false;
    for (const QString& k : keys) {
        const int current = read_favoris_id(k);
        log_message(QStringLiteral("[INFO] Settings :: remove favoris with id :: list : ") + k + QStringLiteral(" - ")
                    + QString::number(current));
        if (current == wanted) {
            log_message(QStringLiteral("[INFO] Settings :: remove favoris with id :: remove ") + k);
            m_store->remove(favoris_group() + QLatin1Char('/') + k);
            removed = true;
        }
    }
    if (count_missing_ids(keys) > 1)
        renumber_favoris_ids();
    return removed;
}

void Settings::move_favoris_to_set(const QString& k, const QString& targetSet)
{
    if (k.isEmpty() || !k.contains(QLatin1Char('-')))
        return;
    const QString target =
        (targetSet == QLatin1String("Default") || targetSet == key(kDefaultSetDisplayName)) ? QString() : targetSet;
    if (target == m_set_name || !has_favoris(k))
        return;

    std::map<QString, QVariant> values;
    m_store->beginGroup(favoris_group() + QLatin1Char('/') + k);
    for (const QString& name : m_store->allKeys()) {
        if (name == key(kFavId) || name == key(kFavGroup) || name == key(kFavGroupPosition)
            || name == key(kFavAutoConnect))
            continue;
        values[name] = m_store->value(name);
    }
    m_store->endGroup();

    const QString target_group = favoris_group_for(target);
    m_store->beginGroup(target_group);
    const QStringList target_keys = m_store->childGroups();
    QSet<int> target_ids;
    for (const QString& tk : target_keys)
        target_ids.insert(m_store->value(tk + QLatin1Char('/') + key(kFavId), -1).toString().toInt());
    m_store->endGroup();

    int w = 0;
    for (const QString& tk : target_keys) {
        const int n = tk.section(QLatin1Char('-'), 0, 0).toInt();
        if (n >= w)
            w = n + 1;
    }
    const QString rest = k.section(QLatin1Char('-'), 1);
    QString new_key = QString::number(w) + QLatin1Char('-') + rest;
    // Never write over a favourite of the target set nor share its identifier.
    while (target_keys.contains(new_key) || target_ids.contains(w)) {
        ++w;
        new_key = QString::number(w) + QLatin1Char('-') + rest;
    }

    m_store->beginGroup(target_group + QLatin1Char('/') + new_key);
    for (const auto& [name, value] : values)
        m_store->setValue(name, value);
    m_store->setValue(key(kFavId), w);
    m_store->setValue(key(kFavGroupPosition), w);
    m_store->endGroup();
    m_store->remove(favoris_group() + QLatin1Char('/') + k);
    m_store->sync();
}

// ---------------------------------------------------------------- groups

QString Settings::group_path(const QString& identifier, const char* value) const
{
    return favoris_groups_group() + QLatin1Char('/') + identifier + QLatin1Char('/') + key(value);
}

bool Settings::has_group(const QString& identifier) const
{
    if (identifier.isEmpty())
        return false;
    m_store->beginGroup(favoris_groups_group());
    const bool found = m_store->childGroups().contains(identifier);
    m_store->endGroup();
    return found;
}

void Settings::add_favoris_group(const QString& name)
{
    int id = get_last_favoris_group() + 1;
    while (has_group(QString::number(id)))
        ++id;
    m_store->setValue(group_path(QString::number(id), kGroupName), name);
}

int Settings::get_last_favoris_group()
{
    m_store->beginGroup(favoris_groups_group());
    const QStringList ids = m_store->childGroups();
    m_store->endGroup();
    if (ids.isEmpty())
        return -1;
    int last = 0;
    for (const QString& id : ids) {
        log_message(QStringLiteral("[INFO] Settings ::get_last_favoris_group + ") + id);
        last = std::max(last, id.toInt());
    }
    return last;
}

QString Settings::get_favoris_group_key(const QString& name)
{
    m_store->beginGroup(favoris_groups_group());
    QString found;
    for (const QString& id : m_store->childGroups())
        if (m_store->value(id + QLatin1Char('/') + key(kGroupName), QString()).toString() == name)
            found = id;
    m_store->endGroup();
    return found;
}

QStringList Settings::get_favoris_group_names()
{
    m_store->beginGroup(favoris_groups_group());
    QStringList names;
    for (const QString& id : m_store->childGroups())
        names.append(m_store->value(id + QLatin1Char('/') + key(kGroupName), id).toString());
    m_store->endGroup();
    return names;
}

QString Settings::get_group_color(const QString& identifier)
{
    if (!has_group(identifier))
        return QString();
    return m_store->value(group_path(identifier, kGroupColor), QString()).toString();
}

void Settings::set_group_color(const QString& identifier, const QString& colour)
{
    if (has_group(identifier))
        m_store->setValue(group_path(identifier, kGroupColor), colour);
}

bool Settings::get_group_collapsed(const QString& identifier)
{
    if (!has_group(identifier))
        return false;
    return m_store->value(group_path(identifier, kGroupCollapsed), false).toBool();
}

void Settings::set_group_collapsed(const QString& identifier, bool collapsed)
{
    if (has_group(identifier))
        m_store->setValue(group_path(identifier, kGroupCollapsed), collapsed);
}

void Settings::remove_favoris_group(const QString& name)
{
    m_store->beginGroup(favoris_groups_group());
    for (const QString& id : m_store->childGroups()) {
        if (m_store->value(id + QLatin1Char('/') + key(kGroupName), id).toString() != name)
            continue;
        log_message(QStringLiteral("[INFO] Settings ::remove child + ") + name);
        m_store->remove(id);
    }
    m_store->endGroup();
}

QString Settings::get_favoris_group(const QString& k)
{
    return m_store->value(fav_path(k, kFavGroup), QString()).toString();
}

QStringList Settings::group_members(const QString& group) const
{
    QStringList members;
    for (const QString& k : favoris_keys())
        if (m_store->value(fav_path(k, kFavGroup), QString()).toString() == group)
            members.append(k);
    return members;
}

int Settings::get_favoris_count_in_group(const QString& group)
{
    return group_members(group).size();
}

int Settings::get_max_group_position(const QString& group)
{
    int highest = -1;
    for (const QString& k : group_members(group))
        highest = std::max(highest, m_store->value(fav_path(k, kFavGroupPosition), -1).toInt());
    return highest;
}

// Ascending position, a missing or negative one after all others, store
// order kept between equals.
QStringList Settings::sorted_group(const QString& group, const QString& excludedKey) const
{
    std::vector<std::pair<int, QString>> order;
    for (const QString& k : group_members(group)) {
        if (k == excludedKey)
            continue;
        int position = m_store->value(fav_path(k, kFavGroupPosition), -1).toInt();
        if (position < 0)
            position = INT_MAX;
        order.emplace_back(position, k);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList keys;
    for (const auto& entry : order)
        keys.append(entry.second);
    return keys;
}

void Settings::patch_group_positions(const QString& group)
{
    const QStringList keys = sorted_group(group, QString());
    for (int i = 0; i < keys.size(); ++i)
        m_store->setValue(fav_path(keys.at(i), kFavGroupPosition), i);
    m_store->sync();
}

bool Settings::has_duplicate_group_position(const QString& group)
{
    QSet<QString> seen;
    for (const QString& k : group_members(group)) {
        const QString text = m_store->value(fav_path(k, kFavGroupPosition), QStringLiteral("-1")).toString();
        if (text.isEmpty())
            continue;
        if (seen.contains(text))
            return true;
        seen.insert(text);
    }
    return false;
}

QStringList Settings::get_favoris_list_for_group(const QString& group)
{
    if (count_missing_ids(favoris_keys()) > 1)
        renumber_favoris_ids();
    if (has_duplicate_favoris_id(QString()))
        renumber_favoris_ids();
    const QString patch_line =
        QStringLiteral("[INFO] Settings :: get favoris list for group ") + group + QStringLiteral(" :: patch position");
    if (get_max_group_position(group) == -1) {
        log_message(patch_line);
        patch_group_positions(group);
    }
    if (has_duplicate_group_position(group)) {
        log_message(patch_line);
        patch_group_positions(group);
    }
    return group_members(group);
}

QStringList FavorisListing::group_names() const
{
    QStringList names;
    names.reserve(groups.size());
    for (const FavorisGroupRecord& g : groups)
        names.append(g.name);
    return names;
}

const FavorisGroupRecord* FavorisListing::group_named(const QString& name) const
{
    const auto found = named.constFind(name);
    return found == named.cend() ? nullptr : &groups.at(*found);
}

FavorisListing Settings::read_favoris_groups()
{
    FavorisListing listing;
    QSettings& s = *m_store;

    s.beginGroup(favoris_groups_group());
    const QStringList ids = s.childGroups();
    listing.groups.reserve(ids.size());
    for (const QString& id : ids) {
        FavorisGroupRecord record;
        record.id = id;
        const QString prefix = id + QLatin1Char('/');
        const QVariant name = s.value(prefix + key(kGroupName));
        record.stored_name = name.toString();
        record.name = name.isValid() ? record.stored_name : id;
        record.colour = s.value(prefix + key(kGroupColor)).toString();
        record.collapsed = s.value(prefix + key(kGroupCollapsed), false).toBool();
        listing.named.insert(record.stored_name, listing.groups.size());
        listing.groups.append(record);
    }
    s.endGroup();

    // Every favourite once, in the store's order, with the raw values the
    // repairs look at.
    struct Stored {
        QString key;
        QString id_text;    // "-1" when missing
        QVariant position;  // invalid when missing
        QString group;
        FavorisEntry entry;
    };
    // The values a listing reads, found by name in one listing of every key
    // below the set's favourites: only the values that exist are read, each
    // once.
    static const char* const wanted[] = {kFavId,  kFavLogin, kFavLabel,       kFavAddress,   kFavUrl,
                                         kFavGroup, kFavGroupPosition, kFavAutoConnect, kFavPort,
                                         kFavIsHttps, kFavSslExpiration};
    constexpr int kWanted = int(std::size(wanted));
    static const QHash<QString, int> slot_of = [] {
        QHash<QString, int> by_name;
        for (int i = 0; i < kWanted; ++i)
            by_name.insert(QString::fromUtf8(wanted[i]), i);
        return by_name;
    }();
    struct Values {
        QString key;
        std::array<QVariant, std::size(wanted)> value;
    };
    std::vector<Values> found;
    s.beginGroup(favoris_group());
    // Sorted by the whole path, so the values of one favourite come together.
    for (const QString& path : s.allKeys()) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        if (slash <= 0)
            continue;
        const QStringView k = QStringView(path).left(slash);
        if (found.empty() || found.back().key != k)
            found.push_back(Values{k.toString(), {}});
        if (path.indexOf(QLatin1Char('/'), slash + 1) >= 0)
            continue;  // deeper than a favourite's values
        const auto slot = slot_of.constFind(path.mid(slash + 1));
        if (slot != slot_of.cend())
            found.back().value[size_t(*slot)] = s.value(path);
    }
    s.endGroup();
    // The store's order is that of the favourites' keys.
    std::sort(found.begin(), found.end(), [](const Values& a, const Values& b) { return a.key < b.key; });

    std::vector<Stored> all;
    all.reserve(found.size());
    for (const Values& values : found) {
        auto value = [&](const char* name) {
            for (int i = 0; i < kWanted; ++i)
                if (wanted[i] == name)
                    return values.value[size_t(i)];
            return QVariant();
        };
        Stored one;
        one.key = values.key;
        const QVariant id = value(kFavId);
        one.id_text = id.isValid() ? id.toString() : QStringLiteral("-1");
        one.position = value(kFavGroupPosition);
        one.group = value(kFavGroup).toString();
        // Without the password: a listing is for showing.
        one.entry = favoris_entry(one.key, value, false);
        all.push_back(std::move(one));
    }

    bool wrote = false;
    auto renumber = [&] {
        for (size_t i = 0; i < all.size(); ++i) {
            s.setValue(fav_path(all[i].key, kFavId), int(i));
            all[i].id_text = QString::number(i);
            if (!all[i].entry.key.isEmpty())
                all[i].entry.id = int(i);
        }
        wrote = true;
    };
    // Identifiers: more than one missing, then any shared (keys with "-" only).
    qsizetype missing = 0;
    for (const Stored& one : all)
        if (one.id_text.toInt() == -1)
            ++missing;
    if (missing > 1)
        renumber();
    {
        QSet<QString> seen;
        for (const Stored& one : all) {
            if (!one.key.contains(QLatin1Char('-')))
                continue;
            if (seen.contains(one.id_text)) {
                renumber();
                break;
            }
            seen.insert(one.id_text);
        }
    }

    // Positions of the unnamed group and of every listed group, as listing
    // each of them repairs them.
    QHash<QString, std::vector<size_t>> by_group;
    for (size_t i = 0; i < all.size(); ++i)
        by_group[all[i].group].push_back(i);
    auto position_of = [](const Stored& one) { return one.position.isValid() ? one.position.toInt() : -1; };
    auto patch = [&](const std::vector<size_t>& members) {
        std::vector<std::pair<int, size_t>> order;
        order.reserve(members.size());
        for (size_t i : members) {
            const int position = position_of(all[i]);
            order.emplace_back(position < 0 ? INT_MAX : position, i);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t n = 0; n < order.size(); ++n) {
            Stored& one = all[order[n].second];
            s.setValue(fav_path(one.key, kFavGroupPosition), int(n));
            one.position = int(n);
            if (!one.entry.key.isEmpty())
                one.entry.group_position = int(n);
        }
        wrote = true;
    };
    const std::vector<size_t> none;
    const QStringList listed = QStringList{QString()} + listing.group_names();
    for (const QString& group : listed) {
        const auto found = by_group.constFind(group);
        const std::vector<size_t>& members = found == by_group.cend() ? none : *found;
        const QString patch_line = QStringLiteral("[INFO] Settings :: get favoris list for group ") + group
            + QStringLiteral(" :: patch position");
        int highest = -1;
        for (size_t i : members)
            highest = std::max(highest, position_of(all[i]));
        if (highest == -1) {
            log_message(patch_line);
            patch(members);
        }
        QSet<QString> seen;
        bool shared = false;
        for (size_t i : members) {
            const QString text = all[i].position.isValid() ? all[i].position.toString() : QStringLiteral("-1");
            if (text.isEmpty())
                continue;
            if (seen.contains(text)) {
                shared = true;
                break;
            }
            seen.insert(text);
        }
        if (shared) {
            log_message(patch_line);
            patch(members);
        }
    }
    if (wrote)
        s.sync();

    for (Stored& one : all)
        listing.members[one.group].append(std::move(one.entry));
    return listing;
}

void Settings::place_favoris_in_group(const QString& group, const QString& k, int position)
{
    QStringList keys = sorted_group(group, k);
    // Only a stored favourite takes a place: no record is made for a stray key.
    if (has_favoris(k)) {
        const int index = std::max<qsizetype>(0, std::min<qsizetype>(position, keys.size()));
        keys.insert(index, k);
    }
    for (int i = 0; i < keys.size(); ++i)
        m_store->setValue(fav_path(keys.at(i), kFavGroupPosition), i);
    m_store->sync();
}

void Settings::add_favoris_to_group(const QString& k, const QString& group, int position)
{
    log_message(QStringLiteral("[INFO] Settings :: add favoris to group :: position ") + QString::number(position)
                + QStringLiteral(" // ") + group);
    const int last_id = get_last_favoris_id();
    if (!has_favoris(k)) {
        // Moving a key that names no favourite of the set would only leave a
        // hollow record behind.
        log_message(QStringLiteral("[WARN] Settings :: add favoris to group :: favori introuvable dans le jeu courant"));
        return;
    }
    log_message(QStringLiteral("[INFO] Settings :: add favoris to group :: le favori existe déjà, re-clé"));
    if (k.split(QLatin1Char('-'), Qt::KeepEmptyParts).size() <= 2)
        return;

    int id = last_id + 1;
    const QString rest = k.section(QLatin1Char('-'), 1);
    QString new_key = QString::number(id) + QLatin1Char('-') + rest;
    while (new_key != k && has_favoris(new_key)) {
        ++id;
        new_key = QString::number(id) + QLatin1Char('-') + rest;
    }

    std::vector<std::pair<QString, QVariant>> values;
    m_store->beginGroup(favoris_group() + QLatin1Char('/') + k);
    for (const QString& name : m_store->allKeys())
        values.emplace_back(name, m_store->value(name));
    m_store->endGroup();

    m_store->beginGroup(favoris_group() + QLatin1Char('/') + new_key);
    for (const auto& [name, value] : values)
        m_store->setValue(name, value);
    m_store->setValue(key(kFavId), QString::number(id));
    m_store->setValue(key(kFavGroup), group);
    m_store->setValue(key(kFavGroupPosition), position);
    m_store->endGroup();
    if (new_key != k)
        m_store->remove(favoris_group() + QLatin1Char('/') + k);
    m_store->sync();

    place_favoris_in_group(group, new_key, position);
}

// ---------------------------------------------------------------- window

int Settings::read_int(const QString& path, int fallback) const
{
    return m_store->value(path, fallback).toInt();
}

QRect Settings::get_window_geometry() const
{
    return QRect(read_int(QStringLiteral("geometry/x"), 0), read_int(QStringLiteral("geometry/y"), 0),
                 read_int(QStringLiteral("geometry/width"), -1), read_int(QStringLiteral("geometry/height"), -1));
}

bool Settings::get_window_maximized() const
{
    return m_store->value(QStringLiteral("geometry/maximized"), true).toBool();
}

void Settings::set_window_geometry(int x, int y, int width, int height, bool maximized)
{
    m_store->setValue(QStringLiteral("geometry/x"), x);
    m_store->setValue(QStringLiteral("geometry/y"), y);
    m_store->setValue(QStringLiteral("geometry/width"), width);
    m_store->setValue(QStringLiteral("geometry/height"), height);
    m_store->setValue(QStringLiteral("geometry/maximized"), maximized);
}

// ---------------------------------------------------------------- banner

QString Settings::banner_path(const QString& scope)
{
    return key(kBandeau) + QLatin1Char('/') + scope + QStringLiteral("/visu_bandeau/");
}

QString Settings::tile_path(const QString& scope, int n)
{
    return banner_path(scope) + QStringLiteral("camera") + QString::number(n) + QLatin1Char('/');
}

namespace {
// The banner's values below bandeau/<scope>/visu_bandeau/ and those of its
// tiles below .../camera<n>/, each with the default it reads as.
struct IntKey {
    const char* name;
    int fallback;
};
enum BannerValue { NbActiveCam, Orientation, Qualite, Top, Overlay, Motion, Timestamp, Aspect, Autolaunch, GridRows, GridCols };
constexpr IntKey kBannerValues[] = {
    {"bandeau_nb_active_cam", 0}, {"bandeau_orientation", 0}, {"bandeau_qualite", 0}, {"bandeau_top", 1},
    {"bandeau_overlay", 1},       {"bandeau_motion", 0},      {"bandeau_timestamp", 0}, {"bandeau_aspect", 0},
    {"bandeau_autolaunch", 0},    {"bandeau_grid_rows", 0},   {"bandeau_grid_cols", 0}};
enum TileValue {
    CameraId, CameraIndex, CellRow, CellCol, CellRowSpan, CellColSpan, CameraQuality, CellTimestamp, CellAspect,
    CellMotion, CellOverlay
};
constexpr IntKey kTileValues[] = {
    {"bandeau_camera_id", -1},     {"bandeau_camera_index", 0},   {"bandeau_cell_row", -1},
    {"bandeau_cell_col", -1},      {"bandeau_cell_row_span", 1},  {"bandeau_cell_col_span", 1},
    {"bandeau_camera_quality", -1}, {"bandeau_cell_timestamp", -1}, {"bandeau_cell_aspect", -1},
    {"bandeau_cell_motion", -1},   {"bandeau_cell_overlay", -1}};

template <typename Value>
void write_values(QSettings& store, const QString& prefix, const IntKey* table,
                  std::initializer_list<std::pair<Value, QVariant>> values)
{
    for (const auto& [which, value] : values)
        store.setValue(prefix + QLatin1String(table[which].name), value);
}
} // namespace

int Settings::banner_int(const QString& scope, int which) const
{
    return read_int(banner_path(scope) + QLatin1String(kBannerValues[which].name), kBannerValues[which].fallback);
}

int Settings::tile_int(const QString& scope, int n, int which) const
{
    return read_int(tile_path(scope, n) + QLatin1String(kTileValues[which].name), kTileValues[which].fallback);
}

int Settings::get_bandeau_ActiveCams(const QString& scope) const
{
    log_message(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + scope);
    return banner_int(scope, NbActiveCam);
}

int Settings::get_bandeau_orientation(const QString& scope) const { return banner_int(scope, Orientation); }
int Settings::get_bandeau_qualite(const QString& scope) const { return banner_int(scope, Qualite); }
int Settings::get_bandeau_top(const QString& scope) const { return banner_int(scope, Top); }
int Settings::get_bandeau_overlay(const QString& scope) const { return banner_int(scope, Overlay); }
int Settings::get_bandeau_motion(const QString& scope) const { return banner_int(scope, Motion); }
int Settings::get_bandeau_timestamp(const QString& scope) const { return banner_int(scope, Timestamp); }
int Settings::get_bandeau_aspect(const QString& scope) const { return banner_int(scope, Aspect); }
int Settings::get_bandeau_autolaunch(const QString& scope) const { return banner_int(scope, Autolaunch); }
int Settings::get_bandeau_grid_rows(const QString& scope) const { return banner_int(scope, GridRows); }
int Settings::get_bandeau_grid_cols(const QString& scope) const { return banner_int(scope, GridCols); }

int Settings::get_bandeau_camera(const QString& scope, int n) const { return tile_int(scope, n, CameraId); }
int Settings::get_bandeau_camera_index(const QString& scope, int n) const { return tile_int(scope, n, CameraIndex); }
int Settings::get_bandeau_cell_row(const QString& scope, int n) const { return tile_int(scope, n, CellRow); }
int Settings::get_bandeau_cell_col(const QString& scope, int n) const { return tile_int(scope, n, CellCol); }
int Settings::get_bandeau_cell_row_span(const QString& scope, int n) const { return tile_int(scope, n, CellRowSpan); }
int Settings::get_bandeau_cell_col_span(const QString& scope, int n) const { return tile_int(scope, n, CellColSpan); }
int Settings::get_bandeau_camera_quality(const QString& scope, int n) const { return tile_int(scope, n, CameraQuality); }
int Settings::get_bandeau_cell_timestamp(const QString& scope, int n) const { return tile_int(scope, n, CellTimestamp); }
int Settings::get_bandeau_cell_aspect(const QString& scope, int n) const { return tile_int(scope, n, CellAspect); }
int Settings::get_bandeau_cell_motion(const QString& scope, int n) const { return tile_int(scope, n, CellMotion); }
int Settings::get_bandeau_cell_overlay(const QString& scope, int n) const { return tile_int(scope, n, CellOverlay); }

QRect Settings::get_bandeau_geometry(const QString& scope) const
{
    const QString g = key(kBandeau) + QLatin1Char('/') + scope + QStringLiteral("/geometry/");
    return QRect(read_int(g + QStringLiteral("x"), 0), read_int(g + QStringLiteral("y"), 0),
                 read_int(g + QStringLiteral("width"), -1), read_int(g + QStringLiteral("height"), -1));
}

void Settings::set_bandeau_options(const QString& scope, int nb_active_cam, int orientation, int qualite, int top,
                                   int overlay, int motion)
{
    write_values<BannerValue>(*m_store, banner_path(scope), kBannerValues,
                              {{NbActiveCam, nb_active_cam}, {Orientation, orientation}, {Qualite, qualite},
                               {Top, top}, {Overlay, overlay}, {Motion, motion}});
}

void Settings::set_bandeau_timestamp(const QString& scope, int value)
{
    write_values<BannerValue>(*m_store, banner_path(scope), kBannerValues, {{Timestamp, value}});
}

void Settings::set_bandeau_aspect(const QString& scope, int value)
{
    write_values<BannerValue>(*m_store, banner_path(scope), kBannerValues, {{Aspect, value}});
}

void Settings::set_bandeau_autolaunch(const QString& scope, int value)
{
    write_values<BannerValue>(*m_store, banner_path(scope), kBannerValues, {{Autolaunch, value}});
}

void Settings::set_bandeau_grid(const QString& scope, int rows, int cols)
{
    write_values<BannerValue>(*m_store, banner_path(scope), kBannerValues, {{GridRows, rows}, {GridCols, cols}});
}

void Settings::set_bandeau_camera(const QString& scope, int n, const QString& name, const QString& camera_id,
                                  int camera_index)
{
    const QString p = tile_path(scope, n);
    // The name is written, never read back by a getter of its own.
    m_store->setValue(p + QStringLiteral("bandeau_camera_name"), name);
    write_values<TileValue>(*m_store, p, kTileValues, {{CameraId, camera_id}, {CameraIndex, camera_index}});
}

void Settings::set_bandeau_cell(const QString& scope, int n, int row, int col, int row_span, int col_span,
                                int quality, int timestamp, int aspect, int motion, int overlay)
{
    write_values<TileValue>(*m_store, tile_path(scope, n), kTileValues,
                            {{CellRow, row}, {CellCol, col}, {CellRowSpan, row_span}, {CellColSpan, col_span},
                             {CameraQuality, quality}, {CellTimestamp, timestamp}, {CellAspect, aspect},
                             {CellMotion, motion}, {CellOverlay, overlay}});
}

void Settings::set_bandeau_geometry(const QString& scope, int x, int y, int width, int height)
{
    const QString g = key(kBandeau) + QLatin1Char('/') + scope + QStringLiteral("/geometry/");
    m_store->setValue(g + QStringLiteral("x"), x);
    m_store->setValue(g + QStringLiteral("y"), y);
    m_store->setValue(g + QStringLiteral("width"), width);
    m_store->setValue(g + QStringLiteral("height"), height);
}

// ---------------------------------------------------------------- proxy, renderer, workspace

bool Settings::get_use_system_proxy() const
{
    return m_store->value(QStringLiteral("network_proxy/use_system_proxy"), false).toBool();
}

void Settings::set_use_system_proxy(bool use)
{
    m_store->setValue(QStringLiteral("network_proxy/use_system_proxy"), use);
}

QString Settings::get_hardware_decoder() const
{
    return m_store->value(QStringLiteral("hardware_decode/hardware_decoder"), QString()).toString();
}

void Settings::set_hardware_decoder(const QString& choice)
{
    m_store->setValue(QStringLiteral("hardware_decode/hardware_decoder"), choice);
}

int Settings::get_workspace_autoload(const QString& scope) const
{
    return read_int(key(kWorkspace) + QLatin1Char('/') + scope + QStringLiteral("/workspace_autoload"), 0);
}

void Settings::set_workspace_autoload(const QString& scope, int value)
{
    m_store->setValue(key(kWorkspace) + QLatin1Char('/') + scope + QStringLiteral("/workspace_autoload"), value);
}

// ---------------------------------------------------------------- render hint

QString Settings::render_hint_path()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name()
        + QStringLiteral("/render_backend.conf");
}

void Settings::write_render_hint(const QString& choice)
{
    const QString path = render_hint_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        log_message(QStringLiteral("[WARN] Settings :: render hint :: ECHEC ecriture : ") + path);
        return;
    }
    f.write(choice.toUtf8());
    f.close();
}

QString Settings::read_render_hint()
{
    QFile f(render_hint_path());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    f.close();
    return text;
}

// ---------------------------------------------------------------- export and import

namespace {
// The values an export writes for one favourite, less the registered
// certificate: a file never decides which certificate a server may show.
bool is_importable_favoris_value(const QString& name)
{
    static const QSet<QString> names{
        QString::fromUtf8(Settings::kFavId),        QString::fromUtf8(Settings::kFavLogin),
        QString::fromUtf8(Settings::kFavLabel),     QString::fromUtf8(Settings::kFavAddress),
        QString::fromUtf8(Settings::kFavUrl),       QString::fromUtf8(Settings::kFavPassword),
        QString::fromUtf8(Settings::kFavGroup),     QString::fromUtf8(Settings::kFavGroupPosition),
        QString::fromUtf8(Settings::kFavAutoConnect), QString::fromUtf8(Settings::kFavPort),
        QString::fromUtf8(Settings::kFavIsHttps),   QString::fromUtf8(Settings::kFavMigrateFrom),
    };
    return names.contains(name);
}

bool is_group_record_value(const QString& name)
{
    return name == QLatin1String(Settings::kGroupName) || name == QLatin1String(Settings::kGroupColor)
        || name == QLatin1String(Settings::kGroupCollapsed);
}

// Plain values only: an INI file can also carry serialised Qt types.
bool is_plain_value(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A favourite or group value: set top, record (favourite key or group id)
// and value name. The last two levels are the record and the value; what
// comes before is the top, so a set name with "/" (stored as nested levels)
// keeps its records.
struct RecordPath {
    QString top;
    QString record;
    QString leaf;
};

bool split_record_path(const QStringList& parts, RecordPath* out)
{
    if (parts.size() < 3)
        return false;
    out->top = parts.mid(0, parts.size() - 2).join(QLatin1Char('/'));
    out->record = parts.at(parts.size() - 2);
    out->leaf = parts.last();
    return true;
}

// What an export writes: the sets list and current set, the favourites and
// the favourites groups, each value at its own depth. A deeper path is taken
// only for a listed set whose name holds "/".
bool is_importable(const QString& path, const QVariant& value, bool skip_global, const QStringList& set_names)
{
    if (!is_plain_value(value))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.contains(QString()))
        return false;
    if (parts.size() == 2 && parts.at(0) == QLatin1String(Settings::kGlobalFavorites))
        return !skip_global
            && (parts.at(1) == QLatin1String("global_favorites_groupnames")
                || parts.at(1) == QLatin1String("global_favorites_current_groupname"));
    RecordPath record;
    if (parts.at(0) == QLatin1String(Settings::kGlobalFavorites) || !split_record_path(parts, &record))
        return false;
    // Below a "favoris_group" top only group records: favourite values there
    // would show up as unnamed groups.
    const bool group_top = record.top.startsWith(QLatin1String(Settings::kFavorisGroupPrefix));
    if (!group_top && !record.top.startsWith(QLatin1String(Settings::kFavorisPrefix)))
        return false;
    if (parts.size() > 3) {
        const qsizetype prefix = qstrlen(group_top ? Settings::kFavorisGroupPrefix : Settings::kFavorisPrefix);
        if (!set_names.contains(record.top.mid(prefix)))
            return false;
    }
    if (group_top)
        return is_group_record_value(record.leaf);
    // A favourite's key holds "-" (identifier, address, login): any other
    // record there is none, only a stray record left behind.
    return record.record.contains(QLatin1Char('-')) && is_importable_favoris_value(record.leaf);
}

QString group_name_in(const QSettings& s, const QString& top, const QString& id)
{
    return s.value(top + QLatin1Char('/') + id + QLatin1Char('/') + QLatin1String(Settings::kGroupName), id).toString();
}

// Where each group of the file goes in the store, per set top: its own id,
// unless the store holds another group (another name) under it; then the
// store's group of the same name, or else a free id. Favourites name their
// group, so they follow it.
QHash<QString, QString> group_ids_for_import(QSettings& dst, QSettings& src, const QStringList& src_keys)
{
    QHash<QString, QString> moved;  // "top/id" of the file -> id in the store
    // Each top's group ids, in the file's order, and as a set to look them up.
    QHash<QString, QStringList> ids_by_top;
    QHash<QString, QSet<QString>> id_set_by_top;
    for (const QString& k : src_keys) {
        RecordPath record;
        if (!split_record_path(k.split(QLatin1Char('/')), &record)
            || !record.top.startsWith(QLatin1String(Settings::kFavorisGroupPrefix)))
            continue;
        QSet<QString>& seen = id_set_by_top[record.top];
        if (seen.contains(record.record))
            continue;
        seen.insert(record.record);
        ids_by_top[record.top].append(record.record);
    }
    for (auto it = ids_by_top.cbegin(); it != ids_by_top.cend(); ++it) {
        const QString& top = it.key();
        const QSet<QString>& src_ids = id_set_by_top.value(top);
        dst.beginGroup(top);
        const QStringList dst_ids = dst.childGroups();
        dst.endGroup();
        // The store's groups of this top by id and by name (the last id of a name).
        QSet<QString> taken;
        QHash<QString, QString> dst_name_of;
        QHash<QString, QString> dst_id_named;
        int highest = -1;
        for (const QString& id : dst_ids) {
            const QString name = group_name_in(dst, top, id);
            taken.insert(id);
            dst_name_of.insert(id, name);
            dst_id_named.insert(name, id);
            highest = std::max(highest, id.toInt());
        }
        for (const QString& id : it.value())
            highest = std::max(highest, id.toInt());
        for (const QString& id : it.value()) {
            // A record without a name of its own only changes fields of the group it names by id.
            const QString name_key = top + QLatin1Char('/') + id + QLatin1Char('/') + QLatin1String(Settings::kGroupName);
            if (!src.contains(name_key))
                continue;
            const QString name = src.value(name_key).toString();
            const auto held = dst_name_of.constFind(id);
            if (held == dst_name_of.cend() || *held == name)
                continue;
            QString target = dst_id_named.value(name);
            if (target.isEmpty()) {
                do {
                    target = QString::number(++highest);
                } while (taken.contains(target) || src_ids.contains(target));
                taken.insert(target);
            }
            moved.insert(top + QLatin1Char('/') + id, target);
        }
    }
    return moved;
}

const QString kOneSetNameKey = QStringLiteral("global_favorites/global_favorites_groupname");

// The children of the current group that are group records. Under the
// groups key of a set, a store of an earlier version can also hold the
// favourites of a set named "_group" + that set: those are not groups.
QStringList group_record_ids(QSettings& s)
{
    QStringList ids;
    for (const QString& id : s.childGroups()) {
        const QString prefix = id + QLatin1Char('/');
        if (s.contains(prefix + QLatin1String(Settings::kGroupName))
            || s.contains(prefix + QLatin1String(Settings::kGroupColor))
            || s.contains(prefix + QLatin1String(Settings::kGroupCollapsed)))
            ids.append(id);
    }
    return ids;
}

// The name a set of a reserved name is kept under: without a leading "_",
// with " (importé)" (then " (importé 2)"...), on a name that no set takes
// and that no key of the store holds (a removed set leaves its favourites).
QString fresh_set_name(const QString& name, const QStringList& taken, const QStringList& tops)
{
    const QString base = name.startsWith(QLatin1Char('_')) ? name.mid(1) : name;
    for (int n = 1;; ++n) {
        const QString fresh = base + (n == 1 ? QStringLiteral(" (importé)") : QStringLiteral(" (importé %1)").arg(n));
        if (!taken.contains(fresh) && !tops.contains(Settings::favoris_group_for(fresh))
            && !tops.contains(Settings::favoris_groups_group_for(fresh)))
            return fresh;
    }
}

// Moves the records below from to the same place below to: the favourites
// (a key with "-", no group value) or the group records. Under a reserved
// name's keys both can lie, the other ones another set's.
void move_records(QSettings& s, const QString& from, const QString& to, bool favourites)
{
    s.beginGroup(from);
    const QStringList groups = group_record_ids(s);
    std::vector<std::pair<QString, QVariant>> values;
    QStringList moved;
    for (const QString& record : s.childGroups()) {
        const bool is_group = groups.contains(record);
        if (favourites ? (is_group || !record.contains(QLatin1Char('-'))) : !is_group)
            continue;
        moved.append(record);
        s.beginGroup(record);
        for (const QString& k : s.allKeys())
            values.emplace_back(record + QLatin1Char('/') + k, s.value(k));
        s.endGroup();
    }
    for (const QString& record : std::as_const(moved))
        s.remove(record);
    s.endGroup();
    for (const auto& [k, v] : values)
        s.setValue(to + QLatin1Char('/') + k, v);
}

// The sets of a file whose names the store keeps for itself, each with the
// name it is imported under: a suffix, and no leading "_" before "group",
// on a name no set of the store or the file uses and no key of the store
// holds (a removed set leaves its favourites behind).
QHash<QString, QString> reserved_set_renames(QSettings& file, QSettings& store, const QStringList& store_names)
{
    QStringList names;
    const QString one_set = file.value(kOneSetNameKey).toString();
    if (!one_set.isEmpty()) {
        names.append(one_set);
    } else {
        // In a list "Défaut" stands for the default set, whose key is empty.
        names = file.value(QLatin1String(Settings::kGroupNamesKey)).toStringList();
        names.removeAll(QString::fromUtf8(Settings::kDefaultSetDisplayName));
    }
    const QStringList tops = store.childGroups();
    QStringList taken = store_names + names;
    QHash<QString, QString> renames;
    for (const QString& name : names) {
        if (!Settings::is_reserved_set_name(name) || renames.contains(name))
            continue;
        const QString fresh = fresh_set_name(name, taken, tops);
        taken.append(fresh);
        renames.insert(name, fresh);
        log_message(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: nom de jeu réservé, "
                                   "renommé :: ")
                    + name + QStringLiteral(" -> ") + fresh);
    }
    return renames;
}

// src into dst with the renamed sets under their new names: the set lists,
// the current set, and their favourites and groups. Under a reserved name's
// keys favourites and group records can mix ("favoris_groupNord" is both the
// favourites of "_groupNord" and the groups of "Nord"): a value's own name
// tells which it is.
void copy_with_set_renames(QSettings& dst, QSettings& src, const QHash<QString, QString>& renames)
{
    auto renamed = [&](const QString& name) { return renames.value(name, name); };
    for (const QString& k : src.allKeys()) {
        QVariant value = src.value(k);
        QString path = k;
        RecordPath record;
        if (k == QLatin1String(Settings::kGroupNamesKey)) {
            QStringList names = value.toStringList();
            for (QString& name : names)
                name = renamed(name);
            value = names;
        } else if (k == QLatin1String(Settings::kCurrentGroupNameKey) || k == kOneSetNameKey) {
            value = renamed(value.toString());
        } else if (split_record_path(k.split(QLatin1Char('/')), &record)) {
            for (auto it = renames.cbegin(); it != renames.cend(); ++it) {
                QString top;
                if (record.top == Settings::favoris_group_for(it.key()) && record.record.contains(QLatin1Char('-'))
                    && is_importable_favoris_value(record.leaf))
                    top = Settings::favoris_group_for(it.value());
                else if (record.top == Settings::favoris_groups_group_for(it.key())
                         && is_group_record_value(record.leaf))
                    top = Settings::favoris_groups_group_for(it.value());
                if (!top.isEmpty()) {
                    path = top + QLatin1Char('/') + record.record + QLatin1Char('/') + record.leaf;
                    break;
                }
            }
        }
        dst.setValue(path, value);
    }
    dst.sync();
}

QString export_folder()
{
    const QString home = QDir::homePath();
    for (const QString& sub : {QStringLiteral("/Downloads/"), QStringLiteral("/Téléchargements/")})
        if (QDir(home + sub).exists())
            return home + sub;
    return home + QLatin1Char('/');
}

// Writes the group records of src's current group into dst's current group.
// A record whose name dst already holds is not written again; when ids
// collide, every record goes under a fresh id above all ids in use, so no
// group of the file is overwritten (favourites name their group, not its id).
void copy_group_records(QSettings& dst, QSettings& src, const QStringList& ids)
{
    const QStringList dst_ids = dst.childGroups();
    bool collide = false;
    for (const QString& id : ids)
        if (dst_ids.contains(id))
            collide = true;
    auto copy_record = [&](const QString& from, const QString& to) {
        src.beginGroup(from);
        const QStringList keys = src.allKeys();
        std::vector<std::pair<QString, QVariant>> values;
        for (const QString& k : keys)
            values.emplace_back(k, src.value(k));
        src.endGroup();
        for (const auto& [k, v] : values)
            dst.setValue(to + QLatin1Char('/') + k, v);
    };
    if (!collide) {
        for (const QString& id : ids)
            copy_record(id, id);
        return;
    }
    QSet<QString> dst_names;
    int highest = -1;
    for (const QString& id : dst_ids) {
        dst_names.insert(dst.value(id + QLatin1Char('/') + QLatin1String(Settings::kGroupName), id).toString());
        highest = std::max(highest, id.toInt());
    }
    for (const QString& id : src.childGroups())
        highest = std::max(highest, id.toInt());
    for (const QString& id : ids) {
        const QString name = src.value(id + QLatin1Char('/') + QLatin1String(Settings::kGroupName), id).toString();
        if (dst_names.contains(name))
            continue;
        QString fresh;
        do {
            fresh = QString::number(++highest);
        } while (dst.childGroups().contains(fresh));
        copy_record(id, fresh);
        dst_names.insert(name);
    }
}
} // namespace

QString Settings::favoris_group_key(const QString& name)
{
    if (name == key(kDefaultSetDisplayName))
        return QString();
    if (name == QLatin1String("Tous les groupes"))
        return QStringLiteral("all");
    return name;
}

QString Settings::export_file_proposal(const QString& setKey, const QString& groupName, const QDateTime& now)
{
    QString name = QStringLiteral("favoris_export_");
    if (!setKey.isEmpty())
        name += setKey + QLatin1Char('_');
    name += now.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (!groupName.isEmpty())
        name += QLatin1Char('_') + groupName;
    // Set and group names are the user's: they name a file, not a folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return export_folder() + name + QStringLiteral(".zefav");
}

void Settings::copy_settings_group(const QString& setKey, QSettings& dst, QSettings& src, const QString& srcGroup,
                                   const QString& dstGroup)
{
    log_message(kImportLog + QStringLiteral("copy_settings with group : ") + srcGroup + QStringLiteral(" to ")
                + dstGroup);
    src.beginGroup(srcGroup);
    dst.beginGroup(dstGroup);
    if (dstGroup == favoris_groups_group_for(setKey)) {
        copy_group_records(dst, src, group_record_ids(src));
    } else {
        // The favourites of a set of an earlier version named "_group…" lie
        // under another set's groups key: only they are this set's.
        QSet<QString> groups;
        if (srcGroup.startsWith(QLatin1String(kFavorisGroupPrefix))) {
            const QStringList ids = group_record_ids(src);
            groups = QSet<QString>(ids.cbegin(), ids.cend());
        }
        for (const QString& k : src.allKeys())
            if (!groups.contains(k.section(QLatin1Char('/'), 0, 0)))
                dst.setValue(k, src.value(k));
    }
    dst.endGroup();
    src.endGroup();
}

void Settings::copy_settings_filtered(const QString& setKey, QSettings& dst, QSettings& src, const QString& srcGroup,
                                      const QString& dstGroup, const QString& groupName)
{
    const QString line = kImportLog + QStringLiteral("copy_settings with 2 group");
    log_message(line);
    src.beginGroup(srcGroup);
    dst.beginGroup(dstGroup);
    if (srcGroup == favoris_group_for(setKey)) {
        for (const QString& k : src.childGroups()) {
            log_message(line + QStringLiteral(" :: open group ") + k);
            if (src.value(k + QLatin1Char('/') + key(kFavGroup), QString()).toString() != groupName)
                continue;
            log_message(line + QStringLiteral(" :: open dst_group ") + k);
            src.beginGroup(k);
            const QStringList names = src.allKeys();
            std::vector<std::pair<QString, QVariant>> values;
            for (const QString& name : names) {
                log_message(line + QStringLiteral(" :: keys : ") + name);
                values.emplace_back(name, src.value(name));
            }
            src.endGroup();
            for (const auto& [name, value] : values)
                dst.setValue(k + QLatin1Char('/') + name, value);
        }
    } else if (srcGroup == favoris_groups_group_for(setKey)) {
        QStringList matching;
        for (const QString& id : src.childGroups()) {
            log_message(line + QStringLiteral(" :: open group ") + id);
            if (src.value(id + QLatin1Char('/') + key(kGroupName), QString()).toString() != groupName)
                continue;
            log_message(line + QStringLiteral(" :: open dst_group ") + id);
            matching.append(id);
        }
        copy_group_records(dst, src, matching);
    }
    dst.endGroup();
    src.endGroup();
}

int Settings::copy_settings(QSettings& dst, QSettings& src, bool skipGlobalFavorites, const ImportProgress& progress)
{
    log_message(kImportLog + QStringLiteral("copy_settings "));
    const QStringList src_keys = src.allKeys();
    const QHash<QString, QString> moved_groups = group_ids_for_import(dst, src, src_keys);
    // A current set that the list (the file's, or else the store's) does not
    // hold would hide every favourite.
    const QString current_key = QLatin1String(kCurrentGroupNameKey);
    const QStringList names = src.contains(QLatin1String(kGroupNamesKey))
        ? src.value(QLatin1String(kGroupNamesKey)).toStringList()
        : dst.value(QLatin1String(kGroupNamesKey)).toStringList();
    int ignored = 0;
    qsizetype done = 0;
    for (const QString& k : src_keys) {
        if (progress && done % 512 == 0)
            progress(done, src_keys.size());
        ++done;
        const QVariant value = src.value(k);
        if (!is_importable(k, value, skipGlobalFavorites, names)) {
            ++ignored;
            continue;
        }
        if (k == current_key && !value.toString().isEmpty() && !names.contains(value.toString())) {
            log_message(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: jeu courant absent de la "
                                       "liste, ignoré :: ")
                        + value.toString());
            ++ignored;
            continue;
        }
        QString path = k;
        RecordPath record;
        if (split_record_path(k.split(QLatin1Char('/')), &record)) {
            const QString moved = moved_groups.value(record.top + QLatin1Char('/') + record.record);
            if (!moved.isEmpty())
                path = record.top + QLatin1Char('/') + moved + QLatin1Char('/') + record.leaf;
        }
        dst.setValue(path, value);
    }
    if (progress)
        progress(src_keys.size(), src_keys.size());
    return ignored;
}

QString Settings::import_refusal(QSettings& file)
{
    const QStringList keys = file.allKeys();
    // Every value the import could take, within the bound.
    for (const QString& k : keys) {
        if (!k.startsWith(QLatin1String(kFavorisPrefix)) && !k.startsWith(QLatin1String(kGlobalFavorites)))
            continue;
        const QVariant value = file.value(k);
        const QStringList texts = value.metaType().id() == QMetaType::QStringList ? value.toStringList()
                                                                                  : QStringList{value.toString()};
        for (const QString& text : texts)
            if (text.size() > kMaxImportedValueLength)
                return QStringLiteral("Le fichier contient une valeur de plus de %1 caractères (%2) : ce n'est pas "
                                      "un fichier de favoris, rien n'a été importé.")
                    .arg(kMaxImportedValueLength)
                    .arg(k);
    }
    // The list of sets, when the file has one, names at least one set. A
    // list of one name reads as plain text: it must be the default set or a
    // set that the file holds.
    if (!file.contains(QLatin1String(kGroupNamesKey)))
        return QString();
    const QVariant list = file.value(QLatin1String(kGroupNamesKey));
    const int type = list.metaType().id();
    if (type != QMetaType::QString && type != QMetaType::QStringList)
        return QStringLiteral("La liste des jeux de favoris du fichier n'est pas une liste de noms : rien n'a été "
                              "importé.");
    QStringList names = list.toStringList();
    names.removeIf([](const QString& name) { return name.trimmed().isEmpty(); });
    if (names.isEmpty())
        return QStringLiteral("La liste des jeux de favoris du fichier est vide : rien n'a été importé.");
    if (type == QMetaType::QString) {
        const QString name = names.first();
        const QString own_keys = favoris_group_for(name) + QLatin1Char('/');
        const QString group_keys = favoris_groups_group_for(name) + QLatin1Char('/');
        const bool held = name == key(kDefaultSetDisplayName)
            || file.value(QLatin1String(kCurrentGroupNameKey)).toString() == name
            || std::any_of(keys.cbegin(), keys.cend(), [&](const QString& k) {
                   return k.startsWith(own_keys) || k.startsWith(group_keys);
               });
        if (!held)
            return QStringLiteral("La liste des jeux de favoris du fichier (« %1 ») ne désigne aucun jeu qu'il "
                                  "contienne : rien n'a été importé.")
                .arg(name);
    }
    return QString();
}

QHash<QString, QString> Settings::rename_reserved_sets()
{
    Settings settings;
    QSettings& s = settings.store();
    QStringList names = s.value(QLatin1String(kGroupNamesKey)).toStringList();
    QStringList taken = names;
    const QStringList tops = s.childGroups();
    QHash<QString, QString> renames;
    for (QString& name : names) {
        // "Défaut" in the list is the default set's display name.
        if (name == key(kDefaultSetDisplayName) || !is_reserved_set_name(name))
            continue;
        if (!renames.contains(name)) {
            const QString fresh = fresh_set_name(name, taken, tops);
            taken.append(fresh);
            renames.insert(name, fresh);
            log_message(QStringLiteral("[WARN] Settings :: rename reserved sets :: nom de jeu réservé, renommé :: ")
                        + name + QStringLiteral(" -> ") + fresh);
        }
        name = renames.value(name);
    }
    if (renames.isEmpty())
        return renames;
    for (auto it = renames.cbegin(); it != renames.cend(); ++it) {
        move_records(s, favoris_group_for(it.key()), favoris_group_for(it.value()), true);
        move_records(s, favoris_groups_group_for(it.key()), favoris_groups_group_for(it.value()), false);
    }
    s.setValue(QLatin1String(kGroupNamesKey), names);
    const QString current = s.value(QLatin1String(kCurrentGroupNameKey)).toString();
    if (renames.contains(current))
        s.setValue(QLatin1String(kCurrentGroupNameKey), renames.value(current));
    s.sync();
    return renames;
}

void Settings::export_settings(const QString& setKey, const QString& prefix, const QString& groupName)
{
    Settings settings;
    QSettings& store = settings.store();
    const QString favoris = prefix.isEmpty() ? key(kFavorisPrefix) : prefix;
    log_message(kImportLog + QStringLiteral("export_settings :: global fav :: ") + setKey);
    const QString proposal = export_file_proposal(setKey, groupName, QDateTime::currentDateTime());
    log_message(kImportLog + QStringLiteral("export_settings :: dirPath + ") + export_folder());

    const QString path = Prompt::save_file(nullptr, QStringLiteral("Exporter les favoris"), proposal,
                                           QStringLiteral("Favoris Ostrel (*.zefav)"));
    if (path.isEmpty())
        return;

    {
        QSettings dst(path, QSettings::IniFormat);
        if (setKey == QLatin1String("all")) {
            log_message(kImportLog + QStringLiteral("export_settings :: export all groups"));
            copy_settings_group(setKey, dst, store, key(kGlobalFavorites), key(kGlobalFavorites));
            for (const QString& name : settings.get_groupnames()) {
                const QString k = name == key(kDefaultSetDisplayName) ? QString() : name;
                log_message(kImportLog + QStringLiteral("export_settings :: settings group name :: ") + k);
                copy_settings_group(k, dst, store, favoris + k, favoris + k);
                copy_settings_group(k, dst, store, favoris_groups_group_for(k), favoris_groups_group_for(k));
            }
        } else if (groupName.isEmpty()) {
            log_message(kImportLog + QStringLiteral("export_settings :: settings_group :: ") + favoris);
            dst.setValue(kOneSetNameKey, setKey);
            copy_settings_group(setKey, dst, store, favoris + setKey, favoris + setKey);
            copy_settings_group(setKey, dst, store, favoris_groups_group_for(setKey), favoris_groups_group_for(setKey));
        } else {
            log_message(kImportLog + QStringLiteral("export_settings :: settings_group :: ") + favoris
                        + QStringLiteral(" // ") + groupName);
            copy_settings_filtered(setKey, dst, store, favoris + setKey, key(kFavorisPrefix), groupName);
            copy_settings_filtered(setKey, dst, store, favoris_groups_group_for(setKey), key(kFavorisGroupPrefix),
                                   groupName);
        }
        dst.sync();
        if (dst.status() != QSettings::NoError)
            log_message(QStringLiteral("[WARN] Settings Import & Export :: export_settings :: écriture impossible : ")
                        + path);
    }
}

void Settings::import_settings(const QString& setKey, const QString& prefix, const ImportProgress& progress)
{
    Q_UNUSED(setKey);
    Q_UNUSED(prefix);  // the file decides where its keys go
    const QString path = Prompt::open_file(nullptr, QStringLiteral("Importer des favoris"), QDir::homePath(),
                                           QStringLiteral("Favoris Ostrel (*.zefav);;Tous les fichiers (*)"));
    log_message(kImportLog + QStringLiteral("import_settings + filename  ") + path);
    if (path.isEmpty())
        return;

    QSettings file(path, QSettings::IniFormat);
    // A file that would hide the user's sets or fill the store is not taken at all.
    if (const QString refusal = import_refusal(file); !refusal.isEmpty()) {
        log_message(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: fichier refusé :: ")
                    + refusal);
        Prompt::message(PromptQuestion::notice(QMessageBox::Warning, QStringLiteral("Importer des favoris"), refusal));
        return;
    }
    Settings settings;
    // Sets named like the store's own keys come in under another name, with
    // their favourites; the chosen file itself stays as it is.
    const QHash<QString, QString> renames = reserved_set_renames(file, settings.store(), settings.get_groupnames());
    QTemporaryFile renamed_file;
    std::unique_ptr<QSettings> renamed;
    if (!renames.isEmpty()) {
        if (!renamed_file.open()) {
            log_message(QStringLiteral("[ERROR] Settings Import & Export :: import_settings :: fichier temporaire "
                                       "impossible, import annulé :: ")
                        + renamed_file.errorString());
            return;
        }
        renamed = std::make_unique<QSettings>(renamed_file.fileName(), QSettings::IniFormat);
        copy_with_set_renames(*renamed, file, renames);
    }
    QSettings& src = renamed ? *renamed : file;
    const QString set_name = src.value(kOneSetNameKey, QString()).toString();
    const bool one_named_set = !set_name.isEmpty();
    if (one_named_set) {
        QStringList names = settings.get_groupnames();
        if (!names.contains(set_name)) {
            names.append(set_name);
            settings.set_groupnames(names);
            settings.set_current_groupname(set_name);
        }
    }
    const int ignored = copy_settings(settings.store(), src, one_named_set, progress);
    if (ignored > 0)
        log_message(kImportLog + QStringLiteral("import_settings :: ") + QString::number(ignored)
                    + QStringLiteral(" clé(s) ignorée(s)"));
    // A current set that the list no longer names would hide every favourite
    // of it: it stays listed.
    const QString current = settings.get_current_groupname();
    if (!current.isEmpty() && !settings.get_groupnames().contains(current)) {
        log_message(kImportLog + QStringLiteral("import_settings :: jeu courant gardé dans la liste :: ") + current);
        settings.set_groupnames(settings.get_groupnames() + QStringList{current});
    }
    settings.sync();
}
