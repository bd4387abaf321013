#include "app/Settings.h"

#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <vector>

namespace {
QString key(const char* k) { return QString::fromUtf8(k); }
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

int Settings::banner_int(const QString& scope, const char* k, int fallback) const
{
    return read_int(banner_path(scope) + key(k), fallback);
}

int Settings::tile_int(const QString& scope, int n, const char* k, int fallback) const
{
    return read_int(tile_path(scope, n) + key(k), fallback);
}

int Settings::get_bandeau_ActiveCams(const QString& scope) const
{
    log_message(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + scope);
    return banner_int(scope, "bandeau_nb_active_cam", 0);
}

int Settings::get_bandeau_orientation(const QString& scope) const { return banner_int(scope, "bandeau_orientation", 0); }
int Settings::get_bandeau_qualite(const QString& scope) const { return banner_int(scope, "bandeau_qualite", 0); }
int Settings::get_bandeau_top(const QString& scope) const { return banner_int(scope, "bandeau_top", 1); }
int Settings::get_bandeau_overlay(const QString& scope) const { return banner_int(scope, "bandeau_overlay", 1); }
int Settings::get_bandeau_motion(const QString& scope) const { return banner_int(scope, "bandeau_motion", 0); }
int Settings::get_bandeau_timestamp(const QString& scope) const { return banner_int(scope, "bandeau_timestamp", 0); }
int Settings::get_bandeau_aspect(const QString& scope) const { return banner_int(scope, "bandeau_aspect", 0); }
int Settings::get_bandeau_autolaunch(const QString& scope) const { return banner_int(scope, "bandeau_autolaunch", 0); }
int Settings::get_bandeau_grid_rows(const QString& scope) const { return banner_int(scope, "bandeau_grid_rows", 0); }
int Settings::get_bandeau_grid_cols(const QString& scope) const { return banner_int(scope, "bandeau_grid_cols", 0); }

int Settings::get_bandeau_camera(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_camera_id", -1); }
int Settings::get_bandeau_camera_index(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_camera_index", 0); }
int Settings::get_bandeau_cell_row(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_row", -1); }
int Settings::get_bandeau_cell_col(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_col", -1); }
int Settings::get_bandeau_cell_row_span(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_row_span", 1); }
int Settings::get_bandeau_cell_col_span(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_col_span", 1); }
int Settings::get_bandeau_camera_quality(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_camera_quality", -1); }
int Settings::get_bandeau_cell_timestamp(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_timestamp", -1); }
int Settings::get_bandeau_cell_aspect(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_aspect", -1); }
int Settings::get_bandeau_cell_motion(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_motion", -1); }
int Settings::get_bandeau_cell_overlay(const QString& scope, int n) const { return tile_int(scope, n, "bandeau_cell_overlay", -1); }

QRect Settings::get_bandeau_geometry(const QString& scope) const
{
    const QString g = key(kBandeau) + QLatin1Char('/') + scope + QStringLiteral("/geometry/");
    return QRect(read_int(g + QStringLiteral("x"), 0), read_int(g + QStringLiteral("y"), 0),
                 read_int(g + QStringLiteral("width"), -1), read_int(g + QStringLiteral("height"), -1));
}

void Settings::set_bandeau_options(const QString& scope, int nb_active_cam, int orientation, int qualite, int top,
                                   int overlay, int motion)
{
    const QString p = banner_path(scope);
    m_store->setValue(p + QStringLiteral("bandeau_nb_active_cam"), nb_active_cam);
    m_store->setValue(p + QStringLiteral("bandeau_orientation"), orientation);
    m_store->setValue(p + QStringLiteral("bandeau_qualite"), qualite);
    m_store->setValue(p + QStringLiteral("bandeau_top"), top);
    m_store->setValue(p + QStringLiteral("bandeau_overlay"), overlay);
    m_store->setValue(p + QStringLiteral("bandeau_motion"), motion);
}

void Settings::set_bandeau_timestamp(const QString& scope, int value)
{
    m_store->setValue(banner_path(scope) + QStringLiteral("bandeau_timestamp"), value);
}

void Settings::set_bandeau_aspect(const QString& scope, int value)
{
    m_store->setValue(banner_path(scope) + QStringLiteral("bandeau_aspect"), value);
}

void Settings::set_bandeau_autolaunch(const QString& scope, int value)
{
    m_store->setValue(banner_path(scope) + QStringLiteral("bandeau_autolaunch"), value);
}

void Settings::set_bandeau_grid(const QString& scope, int rows, int cols)
{
    m_store->setValue(banner_path(scope) + QStringLiteral("bandeau_grid_rows"), rows);
    m_store->setValue(banner_path(scope) + QStringLiteral("bandeau_grid_cols"), cols);
}

void Settings::set_bandeau_camera(const QString& scope, int n, const QString& name, const QString& camera_id,
                                  int camera_index)
{
    const QString p = tile_path(scope, n);
    m_store->setValue(p + QStringLiteral("bandeau_camera_name"), name);
    m_store->setValue(p + QStringLiteral("bandeau_camera_id"), camera_id);
    m_store->setValue(p + QStringLiteral("bandeau_camera_index"), camera_index);
}

void Settings::set_bandeau_cell(const QString& scope, int n, int row, int col, int row_span, int col_span,
                                int quality, int timestamp, int aspect, int motion, int overlay)
{
    const QString p = tile_path(scope, n);
    m_store->setValue(p + QStringLiteral("bandeau_cell_row"), row);
    m_store->setValue(p + QStringLiteral("bandeau_cell_col"), col);
    m_store->setValue(p + QStringLiteral("bandeau_cell_row_span"), row_span);
    m_store->setValue(p + QStringLiteral("bandeau_cell_col_span"), col_span);
    m_store->setValue(p + QStringLiteral("bandeau_camera_quality"), quality);
    m_store->setValue(p + QStringLiteral("bandeau_cell_timestamp"), timestamp);
    m_store->setValue(p + QStringLiteral("bandeau_cell_aspect"), aspect);
    m_store->setValue(p + QStringLiteral("bandeau_cell_motion"), motion);
    m_store->setValue(p + QStringLiteral("bandeau_cell_overlay"), overlay);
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
