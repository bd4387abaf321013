#pragma once

#include "app/CameraRecord.h"
#include "app/ZoneRecord.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

class BandeauConfigController;
class NetworkAccessManager;
class QNetworkReply;
class QQmlEngine;
class QQuickWidget;

// The banner configuration page: a frameless modal dialog that fetches the
// server's cameras and zones, then shows the Qt Quick page whose controller
// writes the layout when the user saves.
class BandeauConfig : public QDialog
{
    Q_OBJECT
public:
    BandeauConfig(const QString& session_id, const QString& user_login, const QString& base_address,
                  QWidget* parent);
    ~BandeauConfig() override;

    BandeauConfigController* get_controller() const { return controller; }
    QQuickWidget* get_quick_widget() const { return quick_widget; }
    bool is_page_built() const { return page_built; }

    static constexpr const char* kPageUrl = "qrc:/qml/Razevuvi/Bandeau/qml/BandeauConfig.qml";

public slots:
    void get_response(QNetworkReply* reply);

signals:
    void closed();
    void uiReady();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void send_request(const QString& path);
    void try_show();
    bool build_ui();
    void keep_on_screen();

    QString user_login;
    QString session_id;
    QString base_address;
    NetworkAccessManager* request_manager = nullptr;
    QPointer<QNetworkReply> last_reply;
    QList<ZoneRecord> zones;
    QList<CameraRecord> cameras;
    bool cameras_loaded = false;
    bool zones_done = false;
    bool page_built = false;
    bool shown_once = false;
    QPoint drag_offset;
    QQmlEngine* engine = nullptr;
    QQuickWidget* quick_widget = nullptr;
    BandeauConfigController* controller = nullptr;
};
