#include "video/BandeauLayout.h"

#include "app/Log.h"
#include "app/Settings.h"

#include <QVariantMap>

#include <algorithm>

BandeauLayout load_bandeau_layout(const Settings& settings, const QString& scope)
{
    BandeauLayout layout;
    layout.default_quality = settings.get_bandeau_qualite(scope);
    const int n = settings.get_bandeau_ActiveCams(scope);
    const int rows = settings.get_bandeau_grid_rows(scope);
    const int cols = settings.get_bandeau_grid_cols(scope);

    if (rows <= 0 || cols <= 0) {
        // Stored before the grid existed: a strip of n cells.
        const int e = std::max(n, 1);
        const bool column = settings.get_bandeau_orientation(scope) != 0;
        layout.grid_rows = column ? e : 1;
        layout.grid_cols = column ? 1 : e;
        for (int i = 0; i < n; ++i) {
            BandeauCell cell;
            cell.camera_id = settings.get_bandeau_camera(scope, i);
            cell.camera_index = settings.get_bandeau_camera_index(scope, i);
            cell.row = column ? i : 0;
            cell.col = column ? 0 : i;
            layout.cells.append(cell);
        }
        return layout;
    }

    layout.grid_rows = rows;
    layout.grid_cols = cols;
    for (int i = 0; i < n; ++i) {
        BandeauCell cell;
        cell.camera_id = settings.get_bandeau_camera(scope, i);
        cell.camera_index = settings.get_bandeau_camera_index(scope, i);
        cell.row = settings.get_bandeau_cell_row(scope, i);
        cell.col = settings.get_bandeau_cell_col(scope, i);
        cell.row_span = std::max(1, settings.get_bandeau_cell_row_span(scope, i));
        cell.col_span = std::max(1, settings.get_bandeau_cell_col_span(scope, i));
        cell.quality = settings.get_bandeau_camera_quality(scope, i);
        cell.timestamp = settings.get_bandeau_cell_timestamp(scope, i);
        cell.aspect = settings.get_bandeau_cell_aspect(scope, i);
        cell.motion = settings.get_bandeau_cell_motion(scope, i);
        cell.overlay = settings.get_bandeau_cell_overlay(scope, i);
        if (cell.row < 0 || cell.col < 0) {
            // A cell without a place takes the i-th place in reading order.
            cell.row = i / cols;
            cell.col = i % cols;
            cell.row_span = 1;
            cell.col_span = 1;
        }
        layout.cells.append(cell);
    }
    return layout;
}

namespace {

// The map's integer value when it lies in [low, high], else -1.
int override_of(const QVariantMap& tile, const char* key, int high)
{
    const QVariant v = tile.value(QLatin1String(key));
    bool ok = false;
    const int value = v.toInt(&ok);
    return ok && value >= -1 && value <= high ? value : -1;
}

int int_of(const QVariantMap& tile, const char* key)
{
    return tile.value(QLatin1String(key)).toInt();
}

} // namespace

int save_bandeau_layout(Settings& settings, const QString& scope, const QList<CameraRecord>& cameras,
                        int grid_rows, int grid_cols, const BandeauOptions& options, const QVariantList& tiles)
{
    int written = 0;
    for (const QVariant& element : tiles) {
        if (written >= kBandeauMaxCells)
            break;
        const QVariantMap tile = element.toMap();
        bool ok = false;
        const int index = tile.value(QStringLiteral("cameraIndex")).toInt(&ok);
        if (!ok || index < 0 || index >= cameras.size())
            continue;
        const CameraRecord& camera = cameras.at(index);
        settings.set_bandeau_camera(scope, written, camera.camera_name, camera.camera_id, index);
        settings.set_bandeau_cell(scope, written, std::max(0, int_of(tile, "row")), std::max(0, int_of(tile, "col")),
                                  std::max(1, int_of(tile, "rowSpan")), std::max(1, int_of(tile, "colSpan")),
                                  override_of(tile, "quality", 3), override_of(tile, "timestamp", 1),
                                  override_of(tile, "aspect", 1), override_of(tile, "motion", 1),
                                  override_of(tile, "overlay", 1));
        ++written;
    }
    settings.set_bandeau_grid(scope, std::clamp(grid_rows, 1, kBandeauMaxGridDim),
                              std::clamp(grid_cols, 1, kBandeauMaxGridDim));
    settings.set_bandeau_options(scope, written, 0, std::clamp(options.quality, 0, 3), options.on_top ? 1 : 0,
                                 options.overlay ? 1 : 0, options.motion ? 1 : 0);
    settings.set_bandeau_timestamp(scope, options.timestamp ? 1 : 0);
    settings.set_bandeau_aspect(scope, options.aspect ? 1 : 0);
    settings.set_bandeau_autolaunch(scope, options.auto_launch ? 1 : 0);
    settings.set_bandeau_geometry(scope, -1, -1, -1, -1);
    settings.sync();
    log_message(QStringLiteral("[INFO] Bandeau Configuration :: save :: grid=") + QString::number(grid_rows)
                + QLatin1Char('x') + QString::number(grid_cols) + QStringLiteral(" tiles=")
                + QString::number(written));
    return written;
}
