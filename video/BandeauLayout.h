#pragma once

#include "app/CameraRecord.h"

#include <QList>
#include <QString>
#include <QVariantList>

class Settings;

// One cell of the camera banner's grid, as stored: its place, its camera
// and its overrides (-1: the global value).
struct BandeauCell {
    int row = -1;
    int col = -1;
    int row_span = 1;
    int col_span = 1;
    int camera_id = -1;
    int camera_index = 0;
    int quality = -1;
    int timestamp = -1;
    int aspect = -1;
    int motion = -1;
    int overlay = -1;

    bool operator==(const BandeauCell&) const = default;
};

// The banner's layout of one server and user.
struct BandeauLayout {
    int grid_rows = 1;
    int grid_cols = 1;
    int default_quality = 0;
    QList<BandeauCell> cells;
};

// Most tiles a banner holds, and the largest grid side.
constexpr int kBandeauMaxCells = 32;
constexpr int kBandeauMaxGridDim = 8;

// Reads the layout of a scope; layouts stored as a strip (no grid) come
// back as one row or one column.
BandeauLayout load_bandeau_layout(const Settings& settings, const QString& scope);

// The global switches a save writes beside the cells.
struct BandeauOptions {
    int quality = 0;
    bool on_top = true;
    bool overlay = true;
    bool motion = false;
    bool timestamp = false;
    bool aspect = false;
    bool auto_launch = false;
};

// Writes the layout the configuration page edited (tile maps with "row",
// "col", "rowSpan", "colSpan", "cameraIndex", "quality", "timestamp",
// "aspect", "motion", "overlay"): at most 32 cells, tiles whose camera index
// is outside the camera list skipped, grid limited to 1..8, and the stored
// geometry cleared so that the next banner opens centred. Returns the number
// of cells written.
int save_bandeau_layout(Settings& settings, const QString& scope, const QList<CameraRecord>& cameras,
                        int grid_rows, int grid_cols, const BandeauOptions& options, const QVariantList& tiles);
