#include "video/BandeauConfigController.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "video/BandeauLayout.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QVariantMap>

#include <algorithm>

BandeauConfigController::BandeauConfigController(const QList<CameraRecord>& cameras_, const QList<ZoneRecord>& zones_,
                                                 const QString&, const QString& user_login,
                                                 const QString& base_address, QObject* parent)
    : QObject(parent), cameras(cameras_), zones(zones_), scope(base_address + QLatin1Char('-') + user_login)
{
    for (const CameraRecord& c : cameras)
        camera_names.append(c.camera_name);
    camera_tree = build_camera_tree(cameras, zones);

    Settings settings{QString()};
    init_quality = std::clamp(settings.get_bandeau_qualite(scope), 0, 3);
    init_on_top = settings.get_bandeau_top(scope) > 0;
    init_overlay = settings.get_bandeau_overlay(scope) > 0;
    init_motion = settings.get_bandeau_motion(scope) > 0;
    init_timestamp = settings.get_bandeau_timestamp(scope) > 0;
    init_aspect = settings.get_bandeau_aspect(scope) > 0;
    init_auto_launch = settings.get_bandeau_autolaunch(scope) > 0;

    const BandeauLayout layout = load_bandeau_layout(settings, scope);
    if (!layout.cells.isEmpty()) {
        init_grid_rows = std::clamp(layout.grid_rows, 1, kBandeauMaxGridDim);
        init_grid_cols = std::clamp(layout.grid_cols, 1, kBandeauMaxGridDim);
    }
    for (const BandeauCell& cell : layout.cells) {
        int index = -1;
        for (int i = 0; i < cameras.size(); ++i) {
            bool ok = false;
            if (cameras.at(i).camera_id.toInt(&ok, 10) == cell.camera_id && ok) {
                index = i;
                break;
            }
        }
        if (index < 0)
            index = cell.camera_index >= 0 && cell.camera_index < cameras.size() ? cell.camera_index : 0;
        auto limited = [](int v, int high) { return v > high ? high : (v < 0 ? -1 : v); };
        init_tiles.append(QVariantMap{{QStringLiteral("row"), std::max(0, cell.row)},
                                      {QStringLiteral("col"), std::max(0, cell.col)},
                                      {QStringLiteral("rowSpan"), std::max(1, cell.row_span)},
                                      {QStringLiteral("colSpan"), std::max(1, cell.col_span)},
                                      {QStringLiteral("cameraIndex"), index},
                                      {QStringLiteral("quality"), limited(cell.quality, 3)},
                                      {QStringLiteral("timestamp"), limited(cell.timestamp, 1)},
                                      {QStringLiteral("aspect"), limited(cell.aspect, 1)},
                                      {QStringLiteral("motion"), limited(cell.motion, 1)},
                                      {QStringLiteral("overlay"), limited(cell.overlay, 1)}});
    }
}

int BandeauConfigController::get_max_cams() const { return kBandeauMaxCells; }

void BandeauConfigController::set_available_height(int height)
{
    if (height == available_height)
        return;
    available_height = height;
    emit availableHeightChanged();
}
int BandeauConfigController::get_max_grid_dim() const { return kBandeauMaxGridDim; }

QVariantList BandeauConfigController::build_camera_tree(const QList<CameraRecord>& cameras,
                                                        const QList<ZoneRecord>& zones)
{
    QHash<int, QString> zone_names;
    QList<int> order;
    QHash<int, int> zone_of_camera;
    for (const ZoneRecord& z : zones) {
        const int id = z.zone_id.toInt();
        zone_names.insert(id, z.zone_name);
        if (id != 0 && !order.contains(id))
            order.append(id);
        for (const QJsonValue& v : z.zone_cameras_list)
            zone_of_camera.insert(v.toObject().value(QLatin1String("camera_id")).toInt(), id);
    }

    QHash<int, QVariantList> groups;
    for (int i = 0; i < cameras.size(); ++i) {
        const CameraRecord& c = cameras.at(i);
        const int id = c.camera_id.toInt();
        int zone = zone_of_camera.contains(id) ? zone_of_camera.value(id) : c.camera_zone_id.toInt();
        if (!zone_names.contains(zone))
            zone = 0;
        groups[zone].append(QVariantMap{{QStringLiteral("index"), i},
                                        {QStringLiteral("id"), id},
                                        {QStringLiteral("name"), c.camera_name},
                                        {QStringLiteral("connected"), c.camera_isconnected > 0}});
    }

    QVariantList tree;
    for (int id : order) {
        if (groups.value(id).isEmpty())
            continue;
        tree.append(QVariantMap{{QStringLiteral("id"), id},
                                {QStringLiteral("name"), zone_names.value(id)},
                                {QStringLiteral("cameras"), groups.value(id)}});
    }
    if (!groups.value(0).isEmpty())
        tree.append(QVariantMap{{QStringLiteral("id"), 0},
                                {QStringLiteral("name"), QStringLiteral("Non classées")},
                                {QStringLiteral("cameras"), groups.value(0)}});
    log_message(QStringLiteral("[INFO] Bandeau Configuration :: cameraTree :: groupes=") + QString::number(tree.size())
                + QStringLiteral(" cams=") + QString::number(cameras.size()));
    return tree;
}

void BandeauConfigController::save(int gridRows, int gridCols, int quality, bool onTop, bool overlay, bool motion,
                                   bool timestamp, bool aspect, bool autoLaunch, const QVariantList& tiles)
{
    Settings settings{QString()};
    BandeauOptions options;
    options.quality = quality;
    options.on_top = onTop;
    options.overlay = overlay;
    options.motion = motion;
    options.timestamp = timestamp;
    options.aspect = aspect;
    options.auto_launch = autoLaunch;
    save_bandeau_layout(settings, scope, cameras, gridRows, gridCols, options, tiles);
    emit saved();
}

void BandeauConfigController::cancel() { emit canceled(); }
void BandeauConfigController::windowMoveBegin() { emit moveBeginRequested(); }
void BandeauConfigController::windowMoveUpdate() { emit moveUpdateRequested(); }
