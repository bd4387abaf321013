#pragma once

#include "app/CameraRecord.h"
#include "video/BandeauLayout.h"

#include <QEventLoopLocker>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>

class BandeauConfig;
class Canvas;
class NetworkAccessManager;

class QNetworkReply;
class QSizeGrip;
class QTimer;
class QWidget;

// The camera banner of one server and user: a borderless window with a grid
// of live camera tiles laid out as the settings say, the session kept alive
// while it is open, and a tile's double click turned into that camera's page
// in a browser window. Without a stored tile it opens its configuration page.
class Bandeau_display : public QObject
{
    Q_OBJECT
public:
    Bandeau_display(const QString& session_id, const QString& user_login, const QString& base_address,
                    QWidget* parent);
    ~Bandeau_display() override;

    void attach(QObject* window);
    void detach();
    void close();
    bool is_open() const { return !window.isNull(); }

    QMainWindow* get_window() const { return window.data(); }
    QString get_scope() const { return base_address + QLatin1Char('-') + user_login; }
    QString get_base_address() const { return base_address; }
    QWidget* get_parent_window() const { return parent_window.data(); }
    // One slot per cell of the shown layout; null for an offline cell.
    QList<Canvas*> get_tile_views() const;
    BandeauConfig* get_configuration_dialog() const;
    bool is_detached() const { return event_loop_lock != nullptr; }

    // Port of the tile streams over plain http; over https they use the
    // server's port. Tests point it at their fixture.
    static constexpr const char* kTileStreamPort = "79";
    static QString tile_stream_port();
    static void set_tile_stream_port_for_tests(const QString& port);

    // Display size asked of each tile's stream.
    static constexpr int kTileDisplaySize = 160;
    // Periods of the session keep-alive and of the tile-click check.
    static constexpr int kKeepAliveMs = 900000;
    static constexpr int kClickTimeoutMs = 15000;

    // Configures a new view for one camera; null (the view deleted) when the
    // camera has no usable stream.
    std::unique_ptr<Canvas> configure_tile_view(std::unique_ptr<Canvas> view, const CameraRecord& camera,
                                                int display_width, int display_height, bool text_overlay,
                                                bool motion, const QString& profile, const QString& scheme,
                                                const QString& host, const QString& stream_port,
                                                const QString& server_port);

public slots:
    void rebuild();
    void get_response(QNetworkReply* reply);
    void getBandeauClick(QString id);
    void close_popup();
    void check_url_validity();
    void timeout();
    void keep_alive_timeout();

signals:
    void bandeau_display_camera(QString url, QString key);
    void bandeau_closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Globals {
        bool overlay = true;
        bool timestamp = false;
        bool aspect = false;
        bool motion = false;
        int default_quality = 0;
    };

    void send_request(const QString& path, const QString& data);
    void show_loading();
    void show_loading_popup();
    void hide_loading();
    void release_tiles();
    void open_configuration();
    void build_window(const BandeauLayout& layout);
    QWidget* make_tile(const BandeauCell& cell, const Globals& globals, QWidget* parent, Canvas** view_out);
    void place_window(int rows, int cols);

    QList<CameraRecord> cameras;
    QString user_login;
    QString session_id;
    QString base_address;
    QPointer<QMainWindow> window;
    QPointer<QWidget> loading_popup;
    QTimer* loading_timer = nullptr;
    QPointer<QWidget> parent_window;
    QTimer* click_timer = nullptr;
    QTimer* keep_alive_timer = nullptr;
    NetworkAccessManager* request_manager = nullptr;
    NetworkAccessManager* click_manager = nullptr;
    QPointer<BandeauConfig> config_dialog;
    QList<QPointer<Canvas>> tile_views;
    QSizeGrip* grip = nullptr;
    bool dragging = false;
    QPoint drag_offset;
    std::unique_ptr<QEventLoopLocker> event_loop_lock;
};
