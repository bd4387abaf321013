#pragma once

#include "app/CameraRecord.h"
#include "app/ZoneRecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// What the banner configuration page sees: the server's cameras (by zone),
// the stored layout and switches, and the save that writes them back.
class BandeauConfigController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList cameraNames READ get_camera_names CONSTANT)
    Q_PROPERTY(QVariantList cameraTree READ get_camera_tree CONSTANT)
    Q_PROPERTY(int maxCams READ get_max_cams CONSTANT)
    Q_PROPERTY(int maxGridDim READ get_max_grid_dim CONSTANT)
    Q_PROPERTY(int initGridRows READ get_init_grid_rows CONSTANT)
    Q_PROPERTY(int initGridCols READ get_init_grid_cols CONSTANT)
    Q_PROPERTY(int initQuality READ get_init_quality CONSTANT)
    Q_PROPERTY(bool initOnTop READ get_init_on_top CONSTANT)
    Q_PROPERTY(bool initOverlay READ get_init_overlay CONSTANT)
    Q_PROPERTY(bool initMotion READ get_init_motion CONSTANT)
    Q_PROPERTY(bool initTimestamp READ get_init_timestamp CONSTANT)
    Q_PROPERTY(bool initAspect READ get_init_aspect CONSTANT)
    Q_PROPERTY(bool initAutoLaunch READ get_init_auto_launch CONSTANT)
    Q_PROPERTY(QVariantList initTiles READ get_init_tiles CONSTANT)
    // The height of the screen area the dialog may take (0: not known yet);
    // the page never grows past it and scrolls its middle instead.
    Q_PROPERTY(int availableHeight READ get_available_height NOTIFY availableHeightChanged)

public:
    BandeauConfigController(const QList<CameraRecord>& cameras, const QList<ZoneRecord>& zones,
                            const QString& session_id, const QString& user_login, const QString& base_address,
                            QObject* parent);

    QStringList get_camera_names() const { return camera_names; }
    QVariantList get_camera_tree() const { return camera_tree; }
    int get_max_cams() const;
    int get_max_grid_dim() const;
    int get_init_grid_rows() const { return init_grid_rows; }
    int get_init_grid_cols() const { return init_grid_cols; }
    int get_init_quality() const { return init_quality; }
    bool get_init_on_top() const { return init_on_top; }
    bool get_init_overlay() const { return init_overlay; }
    bool get_init_motion() const { return init_motion; }
    bool get_init_timestamp() const { return init_timestamp; }
    bool get_init_aspect() const { return init_aspect; }
    bool get_init_auto_launch() const { return init_auto_launch; }
    QVariantList get_init_tiles() const { return init_tiles; }
    QString get_scope() const { return scope; }
    int get_available_height() const { return available_height; }
    void set_available_height(int height);

    Q_INVOKABLE void save(int gridRows, int gridCols, int quality, bool onTop, bool overlay, bool motion,
                          bool timestamp, bool aspect, bool autoLaunch, const QVariantList& tiles);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void windowMoveBegin();
    Q_INVOKABLE void windowMoveUpdate();

    // The zone groups of the page: zones in list order, then "Non classées".
    static QVariantList build_camera_tree(const QList<CameraRecord>& cameras, const QList<ZoneRecord>& zones);

signals:
    void saved();
    void canceled();
    void moveBeginRequested();
    void moveUpdateRequested();
    void availableHeightChanged();

private:
    QList<CameraRecord> cameras;
    QList<ZoneRecord> zones;
    QString scope;
    QStringList camera_names;
    QVariantList camera_tree;
    QVariantList init_tiles;
    int available_height = 0;
    int init_grid_rows = 3;
    int init_grid_cols = 3;
    int init_quality = 0;
    bool init_on_top = true;
    bool init_overlay = true;
    bool init_motion = false;
    bool init_timestamp = false;
    bool init_aspect = false;
    bool init_auto_launch = false;
};
