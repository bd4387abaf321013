#include "video/BandeauConfig.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "net/NetworkAccessManager.h"
#include "video/BandeauConfigController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_bandeau_qrc()
{
    Q_INIT_RESOURCE(bandeau);
}

BandeauConfig::BandeauConfig(const QString& session_id_, const QString& user_login_, const QString& base_address_,
                             QWidget* parent)
    : QDialog(parent), user_login(user_login_), session_id(session_id_), base_address(base_address_)
{
    init_bandeau_qrc();
    setObjectName(QStringLiteral("bandeauConfigDialog"));
    setWindowTitle(tr("Configuration du bandeau"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);

    engine = new QQmlEngine(this);
    engine->addImportPath(QStringLiteral("qrc:/qml/Viviviva/"));
    request_manager = new NetworkAccessManager(this);
    connect(request_manager, &QNetworkAccessManager::finished, this, &BandeauConfig::get_response);
    connect(this, &QDialog::finished, this, &BandeauConfig::closed);

    send_request(QStringLiteral("/ctrl/cameras"));
    send_request(QStringLiteral("/ctrl/zones"));
}

BandeauConfig::~BandeauConfig()
{
    log_message(QStringLiteral("[INFO] Bandeau Configuration :: delete"));
    // The page goes first: its bindings must not outlive the controller.
    if (quick_widget)
        quick_widget->setSource(QUrl());
}

void BandeauConfig::send_request(const QString& path)
{
    log_message(QStringLiteral("[INFO] Bandeau Configuration :: send request :: ") + log_url(base_address) + path);
    const QString address = base_address + path + QStringLiteral("?token=") + session_id;
    log_message(QStringLiteral("[INFO] Bandeau Configuration :: send request :: url send :: ") + log_url(address));
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Session-bound answers: never kept in the disk cache.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    last_reply = request_manager->get(request);
}

void BandeauConfig::get_response(QNetworkReply* reply)
{
    if (!reply)
        return;
    const bool is_zones = reply->url().toString().contains(QLatin1String("/ctrl/zones"));
    const QString body = QString::fromUtf8(reply->readAll());
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    if (reply == last_reply)
        last_reply = nullptr;

    JSONparser parser;
    if (!is_zones) {
        const QList<CameraRecord> list = parser.parse_cameras(parser.get_json_object(body));
        if (error != QNetworkReply::NoError || body.isEmpty() || list.isEmpty()) {
            Prompt::ask(parentWidget(), QMessageBox::Warning, QStringLiteral("Erreur(s)"),
                        tr("Problème réseau détecté, veuillez recommencer."), {QStringLiteral("OK")}, 0);
            reject();
            return;
        }
        for (const CameraRecord& c : list)
            log_message(QStringLiteral("[INFO] Bandeau Configuration :: camera :: id=") + c.camera_id
                        + QStringLiteral(" name=") + c.camera_name + QStringLiteral(" zone=") + c.camera_zone_id);
        cameras = list;
        cameras_loaded = true;
        try_show();
        return;
    }

    if (error != QNetworkReply::NoError) {
        log_message(QStringLiteral("[WARN] Bandeau Configuration :: zones :: erreur réseau (UI sans zones)"));
    } else {
        zones = parser.parse_zones(parser.get_json_object(body));
        log_message(QStringLiteral("[INFO] Bandeau Configuration :: zones :: count=") + QString::number(zones.size()));
        for (const ZoneRecord& z : std::as_const(zones))
            log_message(QStringLiteral("[INFO] Bandeau Configuration :: zone :: id=") + z.zone_id
                        + QStringLiteral(" name=") + z.zone_name + QStringLiteral(" cams=")
                        + QString::number(z.zone_cameras_list.size()));
    }
    zones_done = true;
    try_show();
}

void BandeauConfig::try_show()
{
    if (page_built || !cameras_loaded || !zones_done)
        return;
    page_built = true;
    if (!build_ui()) {
        Prompt::ask(parentWidget(), QMessageBox::Critical, tr("Erreur"),
                    tr("Impossible de charger l'interface de configuration du bandeau."), {QStringLiteral("OK")}, 0);
        reject();
        return;
    }
    emit uiReady();
    show();
    raise();
    activateWindow();
}

bool BandeauConfig::build_ui()
{
    controller = new BandeauConfigController(cameras, zones, session_id, user_login, base_address, this);
    connect(controller, &BandeauConfigController::saved, this, &QDialog::accept);
    connect(controller, &BandeauConfigController::canceled, this, &QDialog::reject);
    connect(controller, &BandeauConfigController::moveBeginRequested, this,
            [this] { drag_offset = pos() - QCursor::pos(); });
    connect(controller, &BandeauConfigController::moveUpdateRequested, this,
            [this] { move(QCursor::pos() + drag_offset); });

    // The page fits the screen it opens on: the parent's until it is shown.
    if (QScreen* s = parentWidget() ? parentWidget()->screen() : screen())
        controller->set_available_height(s->availableGeometry().height());

    quick_widget = new QQuickWidget(engine, this);
    quick_widget->setResizeMode(QQuickWidget::SizeViewToRootObject);
    quick_widget->setClearColor(Qt::transparent);
    quick_widget->rootContext()->setContextProperty(QStringLiteral("bandeauConfig"), controller);
    quick_widget->setSource(QUrl(QString::fromLatin1(kPageUrl)));
    if (quick_widget->status() == QQuickWidget::Error) {
        for (const QQmlError& e : quick_widget->errors())
            log_message(QStringLiteral("[ERROR] BandeauConfig QML :: ") + e.toString());
        return false;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(quick_widget);
    return true;
}

void BandeauConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_once) {
        shown_once = true;
        if (QWidget* p = parentWidget()) {
            QRect frame = frameGeometry();
            frame.moveCenter(p->frameGeometry().center());
            move(frame.topLeft());
        }
    }
    keep_on_screen();
}

void BandeauConfig::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (isVisible())
        keep_on_screen();
}

void BandeauConfig::keep_on_screen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    if (controller)
        controller->set_available_height(area.height());
    auto place = [](int v, int size, int low, int high_plus_one, int extent) {
        return size < extent ? std::max(low, std::min(v, high_plus_one - size)) : low;
    };
    const int x = place(pos().x(), width(), area.left(), area.right() + 1, area.width());
    const int y = place(pos().y(), height(), area.top(), area.bottom() + 1, area.height());
    if (x != pos().x() || y != pos().y())
        move(x, y);
}
