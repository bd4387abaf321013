#include "app/Settings.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Secrets.h"
#include "app/StoreThread.h"
#include "app/StringScrambler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QLockFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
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

// The list of sets after an import (below).
QStringList merged_set_names(const QStringList& store_names, const QStringList& file_names);
} // namespace

namespace {
bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

Settings::Settings(const QString& set_name)
{
    if (on_gui_thread()) {
        m_store = &StoreThread::gui_handle();
        store_generation();  // notices a file changed elsewhere
    } else {
        Http_singleton* hs = Http_singleton::instance();
        m_own = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            hs->get_store_organisation(), hs->get_store_application());
        m_store = m_own.get();
    }
    m_set_name = set_name.isEmpty() ? get_current_groupname() : set_name_form(set_name);
}

Settings::~Settings()
{
    if (m_written)
        write_file();
}

void Settings::write_file()
{
    m_written = false;
    // Off the GUI thread the own handle writes the file when it goes.
    if (m_own)
        return;
    // A small store is in its file when the operation ends, as callers
    // and programs started meanwhile expect; a large one is written by the
    // store thread after the GUI thread's event, which its writing would
    // hold for long.
    StoreThread* thread = StoreThread::instance();
    if (thread->writes_inline() && !thread->busy())
        m_store->sync();
    else
        thread->request_flush();
}

void Settings::note_written(const QString& path)
{
    // Group records and the other settings leave the favourites as they are.
    const QString full = m_store->group().isEmpty() ? path : m_store->group() + QLatin1Char('/') + path;
    const bool favourites = path.isNull()
        || (full.startsWith(QLatin1String(kFavorisPrefix)) && !full.startsWith(QLatin1String(kFavorisGroupPrefix)));
    StoreThread::note_changed(favourites);
    m_written = true;
}

void Settings::put(const QString& path, const QVariant& value)
{
    m_store->setValue(path, value);
    note_written(path);
}

void Settings::drop(const QString& path)
{
    m_store->remove(path);
    note_written(path);
}

void Settings::sync()
{
    // What was written through store() counts as well.
    note_written();
    if (m_own)
        m_own->sync();
    else
        write_file();
}

quint64 Settings::store_generation()
{
    if (on_gui_thread() && StoreThread::running() && StoreThread::instance()->changed_elsewhere()) {
        StoreThread::note_changed();
        StoreThread::instance()->request_reload();
    }
    return StoreThread::generation();
}

void Settings::write_store_now()
{
    if (StoreThread::running())
        StoreThread::instance()->flush_now();
}

QString Settings::favoris_group_for(const QString& set_name) { return key(kFavorisPrefix) + set_name; }

QString Settings::favoris_groups_group_for(const QString& set_name)
{
    return key(kFavorisGroupPrefix) + set_name;
}

// ---------------------------------------------------------------- sets

// Set names are compared and kept composed: a name typed or stored with
// combining accents is the same set as the composed one.
QString Settings::get_current_groupname() const
{
    return set_name_form(m_store->value(key(kCurrentGroupNameKey), QString()).toString());
}

void Settings::set_current_groupname(const QString& name)
{
    put(key(kCurrentGroupNameKey), set_name_form(name));
}

QStringList Settings::get_groupnames() const
{
    QStringList names = composed_names(m_store->value(key(kGroupNamesKey), QStringList()).toStringList());
    const QString def = key(kDefaultSetDisplayName);
    if (!names.contains(def))
        names.prepend(def);
    return names;
}

void Settings::set_groupnames(const QStringList& names)
{
    put(key(kGroupNamesKey), composed_names(names));
}

QStringList Settings::composed_names(const QStringList& names)
{
    QStringList composed;
    composed.reserve(names.size());
    for (const QString& name : names)
        composed.append(set_name_form(name));
    return composed;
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
            put(k, v);
        m_store->endGroup();
        copied_any = true;
        log_message(QStringLiteral("[INFO] Settings :: migrate server scoped :: ") + t + QStringLiteral(" :: ")
                    + QString::number(values.size()) + QStringLiteral(" clés reprises"));
    }
    // Durable at once, as it must be.
    if (copied_any)
        write_file();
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
        put(fav_path(keys.at(i), kFavId), i);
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
    put(fav_path(k, kFavId), id);
    put(fav_path(k, kFavLogin), scramble(login));
    put(fav_path(k, kFavLabel), scramble(label));
    put(fav_path(k, kFavAddress), scramble(address));
    put(fav_path(k, kFavUrl), scramble(connectionUrl));
    if (!password.isEmpty())
        put(fav_path(k, kFavPassword), scramble(password));

    if (get_max_group_position(QString()) == -1)
        patch_group_positions(QString());
    put(fav_path(k, kFavGroupPosition), get_max_group_position(QString()) + 1);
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
    put(fav_path(k, kFavLabel), scramble(label));
    write_file();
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
        put(name, value);
    m_store->endGroup();
    if (new_key != k)
        drop(favoris_group() + QLatin1Char('/') + k);
    write_file();
    return new_key;
}

void Settings::set_favoris_auto_connect(const QString& k)
{
    for (const QString& one : favoris_keys()) {
        const QString path = fav_path(one, kFavAutoConnect);
        if (one != k) {
            put(path, QStringLiteral("false"));
        } else {
            const bool on = m_store->value(path, QStringLiteral("false")).toString().contains(QLatin1String("true"));
            put(path, on ? QStringLiteral("false") : QStringLiteral("true"));
        }
    }
}

void Settings::set_favoris_ssl_expiration_date(const QString& k, const QString& identity)
{
    if (has_favoris(k))
        put(fav_path(k, kFavSslExpiration), identity);
}

QString Settings::get_favoris_migrate_from(const QString& k)
{
    return m_store->value(fav_path(k, kFavMigrateFrom), QString()).toString();
}

void Settings::set_favoris_migrate_from(const QString& k, const QString& scope)
{
    put(fav_path(k, kFavMigrateFrom), scope);
    write_file();
}

void Settings::clear_favoris_migrate_from(const QString& k)
{
    drop(fav_path(k, kFavMigrateFrom));
    write_file();
}

bool Settings::remove_favoris(const QString& k)
{
    const QStringList keys = favoris_keys();
    bool removed = false;
    if (keys.contains(k)) {
        drop(favoris_group() + QLatin1Char('/') + k);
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
            drop(favoris_group() + QLatin1Char('/') + k);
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
    const QString named = set_name_form(targetSet);
    const QString target = (named == QLatin1String("Default") || named == key(kDefaultSetDisplayName)) ? QString() : named;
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
        put(name, value);
    put(key(kFavId), w);
    put(key(kFavGroupPosition), w);
    m_store->endGroup();
    drop(favoris_group() + QLatin1Char('/') + k);
    write_file();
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
    put(group_path(QString::number(id), kGroupName), name);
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
        put(group_path(identifier, kGroupColor), colour);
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
        put(group_path(identifier, kGroupCollapsed), collapsed);
}

void Settings::remove_favoris_group(const QString& name)
{
    m_store->beginGroup(favoris_groups_group());
    for (const QString& id : m_store->childGroups()) {
        if (m_store->value(id + QLatin1Char('/') + key(kGroupName), id).toString() != name)
            continue;
        log_message(QStringLiteral("[INFO] Settings ::remove child + ") + name);
        drop(id);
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
    patch_group_positions_in(*m_store, m_set_name, group);
    note_written();
    write_file();
}

void Settings::patch_group_positions_in(QSettings& s, const QString& set, const QString& group)
{
    // Ascending position, a missing or negative one after all others, store
    // order kept between equals.
    s.beginGroup(favoris_group_for(set));
    std::vector<std::pair<int, QString>> order;
    for (const QString& k : s.childGroups()) {
        if (s.value(k + QLatin1Char('/') + key(kFavGroup), QString()).toString() != group)
            continue;
        int position = s.value(k + QLatin1Char('/') + key(kFavGroupPosition), -1).toInt();
        if (position < 0)
            position = INT_MAX;
        order.emplace_back(position, k);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i)
        s.setValue(order[i].second + QLatin1Char('/') + key(kFavGroupPosition), int(i));
    s.endGroup();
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

namespace {
// One favourite as a listing reads it: its key, the raw values the repairs
// look at, and its record for showing.
struct StoredFavoris {
    QString key;
    QString id_text;    // "-1" when missing
    QVariant position;  // invalid when missing
    QString group;
    FavorisEntry entry;
};

// The group records and the favourites of one set, each once, in the
// store's order, with the repairs that listing a group makes: identifiers
// first (more than one missing, then one shared by two keys with "-"),
// then the positions of each group repaired (none stored, or one shared):
// the unnamed group and every group of the set, or only *only. The one
// place these repairs are made. The number of values written.
struct SetRecords {
    QList<FavorisGroupRecord> groups;
    QHash<QString, qsizetype> named;
    std::vector<StoredFavoris> favourites;
};

void read_group_records(QSettings& s, const QString& set, QList<FavorisGroupRecord>* groups,
                        QHash<QString, qsizetype>* named)
{
    s.beginGroup(Settings::favoris_groups_group_for(set));
    const QStringList ids = s.childGroups();
    groups->reserve(ids.size());
    for (const QString& id : ids) {
        FavorisGroupRecord record;
        record.id = id;
        const QString prefix = id + QLatin1Char('/');
        const QVariant name = s.value(prefix + QLatin1String(Settings::kGroupName));
        record.stored_name = name.toString();
        record.name = name.isValid() ? record.stored_name : id;
        record.colour = s.value(prefix + QLatin1String(Settings::kGroupColor)).toString();
        record.collapsed = s.value(prefix + QLatin1String(Settings::kGroupCollapsed), false).toBool();
        named->insert(record.stored_name, groups->size());
        groups->append(record);
    }
    s.endGroup();
}

SetRecords read_set(QSettings& s, const QString& set, const QString* only, int* written, bool dry = false)
{
    SetRecords out;
    *written = 0;
    const QString fav_top = Settings::favoris_group_for(set);
    auto fav_path = [&](const QString& k, const char* value) {
        return fav_top + QLatin1Char('/') + k + QLatin1Char('/') + QLatin1String(value);
    };

    read_group_records(s, set, &out.groups, &out.named);

    // The values a listing reads, found by name in one listing of every key
    // below the set's favourites: only the values that exist are read, each
    // once.
    static const char* const wanted[] = {Settings::kFavId,      Settings::kFavLogin,     Settings::kFavLabel,
                                         Settings::kFavAddress, Settings::kFavUrl,       Settings::kFavGroup,
                                         Settings::kFavGroupPosition, Settings::kFavAutoConnect,
                                         Settings::kFavPort,    Settings::kFavIsHttps,   Settings::kFavSslExpiration};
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
    s.beginGroup(fav_top);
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

    std::vector<StoredFavoris>& all = out.favourites;
    all.reserve(found.size());
    for (const Values& values : found) {
        auto value = [&](const char* name) {
            for (int i = 0; i < kWanted; ++i)
                if (wanted[i] == name)
                    return values.value[size_t(i)];
            return QVariant();
        };
        StoredFavoris one;
        one.key = values.key;
        const QVariant id = value(Settings::kFavId);
        one.id_text = id.isValid() ? id.toString() : QStringLiteral("-1");
        one.position = value(Settings::kFavGroupPosition);
        one.group = value(Settings::kFavGroup).toString();
        // Without the password: a listing is for showing.
        one.entry = favoris_entry(one.key, value, false);
        all.push_back(std::move(one));
    }

    auto renumber = [&] {
        for (size_t i = 0; i < all.size(); ++i) {
            if (!dry)
                s.setValue(fav_path(all[i].key, Settings::kFavId), int(i));
            ++*written;
            all[i].id_text = QString::number(i);
            if (!all[i].entry.key.isEmpty())
                all[i].entry.id = int(i);
        }
    };
    qsizetype missing = 0;
    for (const StoredFavoris& one : all)
        if (one.id_text.toInt() == -1)
            ++missing;
    if (missing > 1)
        renumber();
    {
        QSet<QString> seen;
        for (const StoredFavoris& one : all) {
            if (!one.key.contains(QLatin1Char('-')))
                continue;
            if (seen.contains(one.id_text)) {
                renumber();
                break;
            }
            seen.insert(one.id_text);
        }
    }

    QHash<QString, std::vector<size_t>> by_group;
    for (size_t i = 0; i < all.size(); ++i)
        by_group[all[i].group].push_back(i);
    auto position_of = [](const StoredFavoris& one) { return one.position.isValid() ? one.position.toInt() : -1; };
    // Ascending position, a missing or negative one after all others, store
    // order kept between equals; then numbered from 0.
    auto patch = [&](const std::vector<size_t>& members) {
        std::vector<std::pair<int, size_t>> order;
        order.reserve(members.size());
        for (size_t i : members) {
            const int position = position_of(all[i]);
            order.emplace_back(position < 0 ? INT_MAX : position, i);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t n = 0; n < order.size(); ++n) {
            StoredFavoris& one = all[order[n].second];
            if (!dry)
                s.setValue(fav_path(one.key, Settings::kFavGroupPosition), int(n));
            ++*written;
            one.position = int(n);
            if (!one.entry.key.isEmpty())
                one.entry.group_position = int(n);
        }
    };
    QStringList repaired;
    if (only) {
        repaired.append(*only);
    } else {
        repaired.append(QString());
        for (const FavorisGroupRecord& g : std::as_const(out.groups))
            repaired.append(g.name);
    }
    const std::vector<size_t> none;
    for (const QString& group : std::as_const(repaired)) {
        const auto at = by_group.constFind(group);
        const std::vector<size_t>& members = at == by_group.cend() ? none : *at;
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
    return out;
}

FavorisListing listing_of(SetRecords&& records)
{
    FavorisListing listing;
    listing.groups = std::move(records.groups);
    listing.named = std::move(records.named);
    for (StoredFavoris& one : records.favourites)
        listing.members[one.group].append(std::move(one.entry));
    return listing;
}
} // namespace

QStringList Settings::get_favoris_list_for_group(const QString& group)
{
    int written = 0;
    const SetRecords records = read_set(*m_store, m_set_name, &group, &written);
    if (written > 0) {
        note_written();
        write_file();
    }
    QStringList members;
    for (const StoredFavoris& one : records.favourites)
        if (one.group == group)
            members.append(one.key);
    return members;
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
    int written = 0;
    FavorisListing listing = listing_of(read_set(*m_store, m_set_name, nullptr, &written));
    if (written > 0) {
        note_written();
        write_file();
    }
    return listing;
}

FavorisListing Settings::read_favoris_groups(const FavorisListing& favourites)
{
    FavorisListing listing;
    read_group_records(*m_store, m_set_name, &listing.groups, &listing.named);
    listing.members = favourites.members;
    return listing;
}

namespace {
struct ListingAhead {
    QMutex mutex;
    Settings::Ahead state = Settings::Ahead::None;
    QString set;
    // When it was read; 0: the favourites changed meanwhile.
    quint64 generation = 0;
    quint64 favourites_generation = 0;
    FavorisListing listing;
};

ListingAhead& listing_ahead()
{
    static ListingAhead ahead;
    return ahead;
}
} // namespace

void Settings::read_listing_ahead()
{
    ListingAhead& ahead = listing_ahead();
    {
        QMutexLocker lock(&ahead.mutex);
        if (ahead.state != Ahead::None)
            return;
        ahead.state = Ahead::Reading;
    }
    StoreThread* thread = StoreThread::instance();
    thread->run(
        [](QSettings& store) {
            const quint64 generation = StoreThread::generation();
            const quint64 before = StoreThread::favourites_generation();
            const QString set = set_name_form(store.value(QLatin1String(kCurrentGroupNameKey)).toString());
            // Without writing: the start's own steps may move favourites
            // meanwhile. A store that needs repairs is read by the page.
            int repairs = 0;
            FavorisListing listing = read_listing(store, set, &repairs, true);
            const quint64 after = StoreThread::favourites_generation();
            ListingAhead& ahead = listing_ahead();
            QMutexLocker lock(&ahead.mutex);
            ahead.state = Ahead::Ready;
            ahead.set = set;
            const bool whole = after == before && repairs == 0;
            ahead.favourites_generation = whole ? after : 0;
            // Group records changed meanwhile are read again by the page.
            ahead.generation = whole ? generation : 0;
            ahead.listing = std::move(listing);
        },
        thread, [thread] { emit thread->listing_ahead_read(); });
}

Settings::Ahead Settings::take_listing_ahead(const QString& set, FavorisListing* listing, quint64* generation)
{
    ListingAhead& ahead = listing_ahead();
    QMutexLocker lock(&ahead.mutex);
    if (ahead.state != Ahead::Ready)
        return ahead.state;
    ahead.state = Ahead::None;
    FavorisListing taken = std::move(ahead.listing);
    ahead.listing = FavorisListing();
    store_generation();  // notices a file changed elsewhere
    if (ahead.set != set || ahead.favourites_generation == 0
        || ahead.favourites_generation != StoreThread::favourites_generation())
        return Ahead::None;
    *listing = std::move(taken);
    *generation = ahead.generation;
    return Ahead::Ready;
}

FavorisListing Settings::read_listing(QSettings& store, const QString& set, int* written, bool dry)
{
    int count = 0;
    FavorisListing listing = listing_of(read_set(store, set, nullptr, &count, dry));
    if (written)
        *written = count;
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
        put(fav_path(keys.at(i), kFavGroupPosition), i);
    write_file();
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
        put(name, value);
    put(key(kFavId), QString::number(id));
    put(key(kFavGroup), group);
    put(key(kFavGroupPosition), position);
    m_store->endGroup();
    if (new_key != k)
        drop(favoris_group() + QLatin1Char('/') + k);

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
    put(QStringLiteral("geometry/x"), x);
    put(QStringLiteral("geometry/y"), y);
    put(QStringLiteral("geometry/width"), width);
    put(QStringLiteral("geometry/height"), height);
    put(QStringLiteral("geometry/maximized"), maximized);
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

template <typename Value, typename Put>
void write_values(Put put, const QString& prefix, const IntKey* table,
                  std::initializer_list<std::pair<Value, QVariant>> values)
{
    for (const auto& [which, value] : values)
        put(prefix + QLatin1String(table[which].name), value);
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
    write_values<BannerValue>(putter(), banner_path(scope), kBannerValues,
                              {{NbActiveCam, nb_active_cam}, {Orientation, orientation}, {Qualite, qualite},
                               {Top, top}, {Overlay, overlay}, {Motion, motion}});
}

void Settings::set_bandeau_timestamp(const QString& scope, int value)
{
    write_values<BannerValue>(putter(), banner_path(scope), kBannerValues, {{Timestamp, value}});
}

void Settings::set_bandeau_aspect(const QString& scope, int value)
{
    write_values<BannerValue>(putter(), banner_path(scope), kBannerValues, {{Aspect, value}});
}

void Settings::set_bandeau_autolaunch(const QString& scope, int value)
{
    write_values<BannerValue>(putter(), banner_path(scope), kBannerValues, {{Autolaunch, value}});
}

void Settings::set_bandeau_grid(const QString& scope, int rows, int cols)
{
    write_values<BannerValue>(putter(), banner_path(scope), kBannerValues, {{GridRows, rows}, {GridCols, cols}});
}

void Settings::set_bandeau_camera(const QString& scope, int n, const QString& name, const QString& camera_id,
                                  int camera_index)
{
    const QString p = tile_path(scope, n);
    // The name is written, never read back by a getter of its own.
    put(p + QStringLiteral("bandeau_camera_name"), name);
    write_values<TileValue>(putter(), p, kTileValues, {{CameraId, camera_id}, {CameraIndex, camera_index}});
}

void Settings::set_bandeau_cell(const QString& scope, int n, int row, int col, int row_span, int col_span,
                                int quality, int timestamp, int aspect, int motion, int overlay)
{
    write_values<TileValue>(putter(), tile_path(scope, n), kTileValues,
                            {{CellRow, row}, {CellCol, col}, {CellRowSpan, row_span}, {CellColSpan, col_span},
                             {CameraQuality, quality}, {CellTimestamp, timestamp}, {CellAspect, aspect},
                             {CellMotion, motion}, {CellOverlay, overlay}});
}

void Settings::set_bandeau_geometry(const QString& scope, int x, int y, int width, int height)
{
    const QString g = key(kBandeau) + QLatin1Char('/') + scope + QStringLiteral("/geometry/");
    put(g + QStringLiteral("x"), x);
    put(g + QStringLiteral("y"), y);
    put(g + QStringLiteral("width"), width);
    put(g + QStringLiteral("height"), height);
}

// ---------------------------------------------------------------- proxy, renderer, workspace

bool Settings::get_use_system_proxy() const
{
    return m_store->value(QStringLiteral("network_proxy/use_system_proxy"), false).toBool();
}

void Settings::set_use_system_proxy(bool use)
{
    put(QStringLiteral("network_proxy/use_system_proxy"), use);
}

QString Settings::get_hardware_decoder() const
{
    return m_store->value(QStringLiteral("hardware_decode/hardware_decoder"), QString()).toString();
}

void Settings::set_hardware_decoder(const QString& choice)
{
    put(QStringLiteral("hardware_decode/hardware_decoder"), choice);
}

int Settings::get_workspace_autoload(const QString& scope) const
{
    return read_int(key(kWorkspace) + QLatin1Char('/') + scope + QStringLiteral("/workspace_autoload"), 0);
}

void Settings::set_workspace_autoload(const QString& scope, int value)
{
    put(key(kWorkspace) + QLatin1Char('/') + scope + QStringLiteral("/workspace_autoload"), value);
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
    const QString shown = set_name_form(name);
    if (shown == key(kDefaultSetDisplayName))
        return QString();
    if (shown == QLatin1String("Tous les groupes"))
        return QStringLiteral("all");
    return shown;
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
    // Every value the import could take, within the bounds; a list's items
    // and their number too.
    for (const QString& k : keys) {
        if (!k.startsWith(QLatin1String(kFavorisPrefix)) && !k.startsWith(QLatin1String(kGlobalFavorites)))
            continue;
        const QVariant value = file.value(k);
        if (value.metaType().id() != QMetaType::QStringList) {
            if (value.toString().size() > kMaxImportedValueLength)
                return QStringLiteral("Le fichier contient une valeur de plus de %1 caractères (%2) : ce n'est pas "
                                      "un fichier de favoris, rien n'a été importé.")
                    .arg(kMaxImportedValueLength)
                    .arg(k);
            continue;
        }
        const QStringList items = value.toStringList();
        if (items.size() > kMaxImportedListItems)
            return QStringLiteral("La liste %1 du fichier compte %2 éléments, au plus %3 sont acceptés : ce n'est pas "
                                  "un fichier de favoris, rien n'a été importé.")
                .arg(k)
                .arg(items.size())
                .arg(kMaxImportedListItems);
        for (const QString& item : items)
            if (item.size() > kMaxImportedValueLength)
                return QStringLiteral("Un élément de la liste %1 du fichier a plus de %2 caractères : ce n'est pas "
                                      "un fichier de favoris, rien n'a été importé.")
                    .arg(k)
                    .arg(kMaxImportedValueLength);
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
    // Names an earlier version kept with combining accents: composed first.
    if (compose_stored_set_names(s))
        settings.sync();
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
    settings.sync();
    return renames;
}

bool Settings::compose_stored_set_names(QSettings& s)
{
    const QStringList names = s.value(QLatin1String(kGroupNamesKey)).toStringList();
    const QString current = s.value(QLatin1String(kCurrentGroupNameKey)).toString();
    QHash<QString, QString> renames;
    for (const QString& name : names + QStringList{current})
        if (!name.isEmpty() && set_name_form(name) != name)
            renames.insert(name, set_name_form(name));
    if (renames.isEmpty())
        return false;
    for (auto it = renames.cbegin(); it != renames.cend(); ++it) {
        log_message(QStringLiteral("[WARN] Settings :: rename reserved sets :: nom de jeu composé :: ") + it.value());
        // Through a file, as an import: into a set of the composed name when
        // there is one, its groups met by name.
        QTemporaryFile moved_file;
        if (!moved_file.open())
            continue;
        {
            QSettings moved(moved_file.fileName(), QSettings::IniFormat);
            for (const QString& top : {favoris_group_for(it.key()), favoris_groups_group_for(it.key())}) {
                const QString to = top.left(top.size() - it.key().size()) + it.value();
                s.beginGroup(top);
                for (const QString& k : s.allKeys())
                    moved.setValue(to + QLatin1Char('/') + k, s.value(k));
                s.endGroup();
            }
            moved.setValue(QLatin1String(kGroupNamesKey), QStringList{it.value()});
            moved.sync();
            // The sets' list comes after.
            copy_settings(s, moved, true);
        }
        s.remove(favoris_group_for(it.key()));
        s.remove(favoris_groups_group_for(it.key()));
    }
    // A name and its composed twin are one set now: listed once.
    s.setValue(QLatin1String(kGroupNamesKey), merged_set_names(names, {}));
    s.setValue(QLatin1String(kCurrentGroupNameKey), set_name_form(current));
    StoreThread::note_changed();
    return true;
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

namespace {
constexpr int kImportAttempts = 3;
constexpr int kStoreLockWaitMs = 10000;

struct FileStamp {
    qint64 size = -1;
    qint64 modified_ms = -1;
    bool operator==(const FileStamp& o) const { return size == o.size && modified_ms == o.modified_ms; }
};

FileStamp stamp_of(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return FileStamp{};
    return FileStamp{file.size(), file.lastModified().toMSecsSinceEpoch()};
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The list of sets after an import: the store's, then each set of the file
// that it does not hold yet, names compared composed.
QStringList merged_set_names(const QStringList& store_names, const QStringList& file_names)
{
    QStringList merged;
    QSet<QString> seen;
    for (const QStringList* names : {&store_names, &file_names})
        for (const QString& name : *names) {
            const QString shown = Settings::set_name_form(name);
            if (shown.isEmpty() || seen.contains(shown))
                continue;
            seen.insert(shown);
            merged.append(shown);
        }
    return merged;
}

// Sets named in the file whose composed form differs: their records come
// in under the composed name (and the reserved names under another).
QHash<QString, QString> composed_set_renames(QSettings& file)
{
    QStringList names = file.value(QLatin1String(Settings::kGroupNamesKey)).toStringList();
    names.append(file.value(kOneSetNameKey).toString());
    names.append(file.value(QLatin1String(Settings::kCurrentGroupNameKey)).toString());
    QHash<QString, QString> renames;
    for (const QString& name : std::as_const(names))
        if (!name.isEmpty() && Settings::set_name_form(name) != name)
            renames.insert(name, Settings::set_name_form(name));
    return renames;
}
} // namespace

Settings::ImportOutcome Settings::import_file(QSettings& store, const QString& path, const ImportProgress& progress)
{
    ImportOutcome outcome;
    // What the process changed so far is in the file the copy starts from.
    store.sync();
    const quint64 generation = StoreThread::generation();
    QSettings file(path, QSettings::IniFormat);
    // A file that would fill the store or hide the user's sets is not taken at all.
    outcome.refusal = import_refusal(file);
    if (!outcome.refusal.isEmpty()) {
        log_message(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: fichier refusé :: ")
                    + outcome.refusal);
        return outcome;
    }
    const QString store_path = store.fileName();
    for (int attempt = 1; attempt <= kImportAttempts; ++attempt) {
        const FileStamp before = stamp_of(store_path);
        // The copy sits beside the store, so that it can take its place.
        QTemporaryFile copy_file(store_path + QStringLiteral(".import-XXXXXX"));
        if (!copy_file.open() || copy_file.write(file_bytes(store_path)) < 0 || !copy_file.flush()) {
            outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : copie des réglages impossible (%1).")
                                  .arg(copy_file.errorString());
            return outcome;
        }
        copy_file.close();
        QSettings copy(copy_file.fileName(), QSettings::IniFormat);
        const QStringList store_names = copy.value(QLatin1String(kGroupNamesKey)).toStringList();
        const QString store_current = copy.value(QLatin1String(kCurrentGroupNameKey)).toString();

        // Sets named like the store's own keys come in under another name,
        // sets named with combining accents under the composed name, each
        // with their favourites; the chosen file itself stays as it is.
        QStringList listed = store_names;
        if (!listed.contains(key(kDefaultSetDisplayName)))
            listed.prepend(key(kDefaultSetDisplayName));
        QHash<QString, QString> renames = composed_set_renames(file);
        const QHash<QString, QString> reserved = reserved_set_renames(file, copy, listed);
        for (auto it = reserved.cbegin(); it != reserved.cend(); ++it)
            renames.insert(it.key(), it.value());
        QTemporaryFile renamed_file;
        std::unique_ptr<QSettings> renamed;
        if (!renames.isEmpty()) {
            if (!renamed_file.open()) {
                outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : fichier temporaire "
                                                 "impossible (%1).")
                                      .arg(renamed_file.errorString());
                return outcome;
            }
            renamed = std::make_unique<QSettings>(renamed_file.fileName(), QSettings::IniFormat);
            copy_with_set_renames(*renamed, file, renames);
        }
        QSettings& src = renamed ? *renamed : file;

        // An import adds sets and never takes one of the user's away; the
        // current set is the file's when it names one the list now holds.
        QStringList names = store_names;
        QString current = set_name_form(store_current);
        const QString one_set = set_name_form(src.value(kOneSetNameKey).toString());
        if (!one_set.isEmpty()) {
            if (!merged_set_names(names, {}).contains(one_set)) {
                names.append(one_set);
                current = one_set;
            }
        } else if (src.contains(QLatin1String(kGroupNamesKey))) {
            names = merged_set_names(names, src.value(QLatin1String(kGroupNamesKey)).toStringList());
            if (src.contains(QLatin1String(kCurrentGroupNameKey))) {
                const QString file_current = set_name_form(src.value(QLatin1String(kCurrentGroupNameKey)).toString());
                if (file_current.isEmpty() || names.contains(file_current))
                    current = file_current;
                else
                    log_message(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: jeu courant "
                                               "absent de la liste, ignoré :: ")
                                + file_current);
            }
        }
        names = merged_set_names(names, {});
        // A current set that the list does not name would hide every favourite of it.
        if (!current.isEmpty() && !names.contains(current)) {
            log_message(kImportLog + QStringLiteral("import_settings :: jeu courant gardé dans la liste :: ") + current);
            names.append(current);
        }
        if (names != store_names)
            copy.setValue(QLatin1String(kGroupNamesKey), names);
        if (current != store_current)
            copy.setValue(QLatin1String(kCurrentGroupNameKey), current);
        // The sets' own lists and current set are those above.
        // The copy of the keys is most of the work; what follows (repairs,
        // the listing, the store's replacement) the last fifth.
        qsizetype total_keys = 0;
        const ImportProgress copying = [&](qsizetype done, qsizetype total) {
            total_keys = total;
            if (progress)
                progress(done, total + total / 4 + 1);
        };
        outcome.ignored = copy_settings(copy, src, true, copying);
        if (outcome.ignored > 0)
            log_message(kImportLog + QStringLiteral("import_settings :: ") + QString::number(outcome.ignored)
                        + QStringLiteral(" clé(s) ignorée(s)"));

        // The positions of the unnamed group as the page repairs them after
        // an import, and the repairs of the listing, made here: the store
        // comes out of the import as the page reads it.
        patch_group_positions_in(copy, current, QString());
        outcome.set = current;
        outcome.listing = read_listing(copy, current);
        copy.sync();
        if (copy.status() != QSettings::NoError) {
            outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : écriture des réglages impossible.");
            return outcome;
        }

        // The copy takes the store's place in one step, under the lock the
        // settings library takes around its own writes of the file; unless
        // the file changed since it was copied: then again from a new copy.
        QLockFile lock(store_path + QStringLiteral(".lock"));
        if (!lock.tryLock(kStoreLockWaitMs)) {
            outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : les réglages sont verrouillés "
                                             "par un autre programme.");
            return outcome;
        }
        if (!(stamp_of(store_path) == before)) {
            lock.unlock();
            log_message(kImportLog + QStringLiteral("import_settings :: réglages modifiés pendant l'import, reprise"));
            continue;
        }
        QSaveFile out(store_path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file_bytes(copy_file.fileName())) < 0 || !out.commit()) {
            outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : écriture des réglages impossible "
                                             "(%1).")
                                  .arg(out.errorString());
            return outcome;
        }
        lock.unlock();
        // Every handle of the process reads the new file from here on (each
        // part of it parsed when first read).
        store.sync();
        if (progress)
            progress(total_keys + total_keys / 4 + 1, total_keys + total_keys / 4 + 1);
        outcome.imported = true;
        // The listing read from the copy is the store's, unless a handle of
        // the process changed the store meanwhile.
        const bool unchanged = StoreThread::generation() == generation;
        StoreThread::note_changed();
        outcome.generation = unchanged ? StoreThread::generation() : 0;
        return outcome;
    }
    outcome.refusal = QStringLiteral("Les favoris n'ont pas pu être importés : les réglages changent sans cesse.");
    return outcome;
}

void Settings::import_settings(const QString& setKey, const QString& prefix, const ImportProgress& progress)
{
    Q_UNUSED(setKey);
    Q_UNUSED(prefix);  // the file decides where its keys go
    const QString path = ask_import_file();
    if (path.isEmpty())
        return;
    // On the store thread, waited for here: callers without a window.
    ImportOutcome outcome;
    StoreThread::instance()->run([&](QSettings& store) { outcome = import_file(store, path, progress); });
    StoreThread::instance()->flush_now();
    if (!outcome.refusal.isEmpty())
        Prompt::message(PromptQuestion::notice(QMessageBox::Warning, QStringLiteral("Importer des favoris"),
                                               outcome.refusal));
}

QString Settings::ask_import_file()
{
    const QString path = Prompt::open_file(nullptr, QStringLiteral("Importer des favoris"), QDir::homePath(),
                                           QStringLiteral("Favoris Ostrel (*.zefav);;Tous les fichiers (*)"));
    log_message(kImportLog + QStringLiteral("import_settings + filename  ") + path);
    return path;
}
