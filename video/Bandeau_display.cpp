#include "video/Bandeau_display.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "net/NetworkAccessManager.h"
#include "video/BandeauConfig.h"
#include "video/BandeauTile.h"
#include "video/Canvas.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString g_tile_stream_port = QString::fromLatin1(Bandeau_display::kTileStreamPort);

const char* kWindowStyle =
    "QMainWindow { background:#141414; }#bandeauCentral { background:#141414; }"
    "#bandeauHeader { background:#1A1A1A; border-bottom:1px solid #2A2A2A; }"
    "#bandeauTitle { color:#FFFFFF; font-weight:bold; font-size:13px; }"
    "#bandeauCount { color:#7A7A7A; font-size:12px; }"
    "#bandeauCfg { background:transparent; border:0; color:#B0B0B0; font-size:16px; padding:0px 8px; }"
    "#bandeauCfg:hover { color:#2196F3; }"
    "#bandeauClose { background:transparent; border:0; color:#B0B0B0; font-size:15px; padding:0px 8px; }"
    "#bandeauClose:hover { color:#FFFFFF; }";

const char* kLoadingStyle =
    "#bandeauLoading { background:#141414; border:1px solid #2A2A2A; }"
    "#bandeauLoadingLabel { color:#FFFFFF; font-size:13px; font-weight:bold; }"
    "#bandeauLoadingBar { background:#1A1A1A; border:0; border-radius:3px; }"
    "#bandeauLoadingBar::chunk { background:#2196F3; border-radius:3px; }";

constexpr int kLoadingDelayMs = 150;
constexpr int kTileStep = 170;

void log_display(const QString& text)
{
    log_message(QStringLiteral("[INFO] Bandeau Display :: ") + text);
}

QString profile_of(int quality)
{
    switch (quality) {
    case 1:
        return QStringLiteral("WAN");
    case 2:
        return QStringLiteral("MOBILE");
    case 3:
        return QStringLiteral("LAN");
    default:
        return QString();
    }
}

QString decoder_of(const QString& codec)
{
    if (codec == QLatin1String("MJPEG"))
        return QStringLiteral("mjpeg");
    if (codec == QLatin1String("H.264"))
        return QStringLiteral("libx264");
    if (codec == QLatin1String("H.265"))
        return QStringLiteral("hevc");
    if (codec == QLatin1String("MPEG4"))
        return QStringLiteral("mpeg4");
    return QString();
}

// A cell's switch: below 0 the global one, else on when above 0.
bool switch_of(int cell_value, bool global)
{
    return cell_value < 0 ? global : cell_value > 0;
}

void clear_minimised_and_raise(QWidget* w)
{
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->raise();
    w->activateWindow();
}

} // namespace

QString Bandeau_display::tile_stream_port() { return g_tile_stream_port; }

void Bandeau_display::set_tile_stream_port_for_tests(const QString& port)
{
    g_tile_stream_port = port.isEmpty() ? QString::fromLatin1(kTileStreamPort) : port;
}

Bandeau_display::Bandeau_display(const QString& session_id_, const QString& user_login_,
                                 const QString& base_address_, QWidget* parent)
    : QObject(parent), user_login(user_login_), session_id(session_id_), base_address(base_address_),
      parent_window(parent)
{
    log_display(QStringLiteral("construct ") + log_url(base_address));
    request_manager = new NetworkAccessManager(this);
    connect(request_manager, &QNetworkAccessManager::finished, this, &Bandeau_display::get_response);
    show_loading();
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

Bandeau_display::~Bandeau_display()
{
    log_display(QStringLiteral("destructor"));
    hide_loading();
    if (window) {
        disconnect(window, nullptr, this, nullptr);
        window->deleteLater();
        window = nullptr;
    }
    release_tiles();
    delete click_timer;
    click_timer = nullptr;
    delete keep_alive_timer;
    keep_alive_timer = nullptr;
    event_loop_lock.reset();
}

QList<Canvas*> Bandeau_display::get_tile_views() const
{
    QList<Canvas*> views;
    for (const QPointer<Canvas>& v : tile_views)
        views.append(v.data());
    return views;
}

BandeauConfig* Bandeau_display::get_configuration_dialog() const { return config_dialog.data(); }

// ------------------------------------------------------------ main window link

void Bandeau_display::attach(QObject* new_window)
{
    log_display(QStringLiteral("attach"));
    disconnect(this, &Bandeau_display::bandeau_closed, this, &QObject::deleteLater);
    parent_window = qobject_cast<QWidget*>(new_window);
    setParent(new_window);
    event_loop_lock.reset();
}

void Bandeau_display::detach()
{
    log_display(QStringLiteral("detach"));
    setParent(nullptr);
    parent_window = nullptr;
    connect(this, &Bandeau_display::bandeau_closed, this, &QObject::deleteLater, Qt::UniqueConnection);
    // The banner alone keeps the application running until it closes.
    if (!event_loop_lock)
        event_loop_lock = std::make_unique<QEventLoopLocker>();
}

void Bandeau_display::close()
{
    if (window)
        window->close();
}

// ------------------------------------------------------------ requests

void Bandeau_display::send_request(const QString& path, const QString& data)
{
    log_display(QStringLiteral("send request :: ") + log_url(base_address) + QStringLiteral(" / ") + path
                + QLatin1Char(' ') + data);
    const QString address = base_address + path + QStringLiteral("?token=") + session_id + data;
    log_display(QStringLiteral("send request :: url :: ") + log_url(address));
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Session-bound answers: never kept in the disk cache.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request_manager->get(request);
}

void Bandeau_display::get_response(QNetworkReply* reply)
{
    if (!reply)
        return;
    log_display(QStringLiteral("get response :: url :: ") + log_url(reply->url()));
    const QString body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    if (!reply->url().toString().contains(QLatin1String("/ctrl/cameras")) || window)
        return;

    JSONparser parser;
    cameras = parser.parse_cameras(parser.get_json_object(body));
    Settings settings{QString()};
    const BandeauLayout layout = load_bandeau_layout(settings, get_scope());
    if (layout.cells.isEmpty()) {
        auto* dialog = new BandeauConfig(session_id, user_login, base_address, parent_window.data());
        connect(dialog, &QDialog::accepted, this, &Bandeau_display::rebuild);
        connect(dialog, &QDialog::rejected, this, &Bandeau_display::bandeau_closed);
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        connect(dialog, &BandeauConfig::uiReady, this, &Bandeau_display::hide_loading);
        connect(dialog, &QDialog::rejected, this, &Bandeau_display::hide_loading);
        return;
    }
    build_window(layout);
}

// ------------------------------------------------------------ loading indicator

void Bandeau_display::show_loading()
{
    if (loading_popup) {
        loading_popup->raise();
        return;
    }
    if (loading_timer)
        return;
    loading_timer = new QTimer(this);
    loading_timer->setSingleShot(true);
    connect(loading_timer, &QTimer::timeout, this, [this] {
        loading_timer->deleteLater();
        loading_timer = nullptr;
        show_loading_popup();
    });
    loading_timer->start(kLoadingDelayMs);
}

void Bandeau_display::show_loading_popup()
{
    auto* popup = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("bandeauLoading"));
    popup->setFixedSize(260, 96);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    auto* label = new QLabel(tr("Chargement en cours…"), popup);
    label->setObjectName(QStringLiteral("bandeauLoadingLabel"));
    label->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(popup);
    bar->setObjectName(QStringLiteral("bandeauLoadingBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    layout->addWidget(label);
    layout->addWidget(bar);
    popup->setStyleSheet(QString::fromLatin1(kLoadingStyle));

    QRect area;
    if (parent_window)
        area = parent_window->frameGeometry();
    if (area.isEmpty() && parent_window && parent_window->screen())
        area = parent_window->screen()->availableGeometry();
    if (area.isEmpty() && QGuiApplication::primaryScreen())
        area = QGuiApplication::primaryScreen()->availableGeometry();
    QRect g(QPoint(0, 0), popup->size());
    g.moveCenter(area.center());
    popup->move(g.topLeft());
    loading_popup = popup;
    popup->show();
    popup->raise();
}

void Bandeau_display::hide_loading()
{
    if (loading_timer) {
        loading_timer->stop();
        loading_timer->deleteLater();
        loading_timer = nullptr;
    }
    if (loading_popup) {
        loading_popup->close();
        loading_popup = nullptr;
    }
}

// ------------------------------------------------------------ the window

void Bandeau_display::build_window(const BandeauLayout& layout)
{
    Settings settings{QString()};
    const QString scope = get_scope();
    Globals globals;
    globals.overlay = settings.get_bandeau_overlay(scope) > 0;
    globals.timestamp = settings.get_bandeau_timestamp(scope) > 0;
    globals.aspect = settings.get_bandeau_aspect(scope) > 0;
    globals.motion = settings.get_bandeau_motion(scope) > 0;
    globals.default_quality = layout.default_quality;

    // Deleted on close or by the banner, never by hand.
    auto* w = new QMainWindow(nullptr);
    window = w;
    w->setWindowTitle(tr("Visualisation"));
    auto* central = new QWidget(w);
    central->setObjectName(QStringLiteral("bandeauCentral"));

    auto* grid_widget = new QWidget(central);
    auto* grid = new QGridLayout(grid_widget);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(10);
    for (int c = 0; c < layout.grid_cols; ++c)
        grid->setColumnStretch(c, 1);
    for (int r = 0; r < layout.grid_rows; ++r)
        grid->setRowStretch(r, 1);

    tile_views.clear();
    for (const BandeauCell& cell : layout.cells) {
        Canvas* view = nullptr;
        QWidget* tile = make_tile(cell, globals, grid_widget, &view);
        grid->addWidget(tile, cell.row, cell.col, cell.row_span, cell.col_span);
        tile_views.append(view);
    }
    for (const QPointer<Canvas>& view : std::as_const(tile_views)) {
        if (!view)
            continue;
        // The stream starts at the view's first paint.
        view->setStream_start(true);
        view->go();
    }

    auto* header = new QWidget(central);
    header->setObjectName(QStringLiteral("bandeauHeader"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(12, 5, 8, 5);
    header_layout->setSpacing(8);
    auto* title = new QLabel(tr("Visualisation"), header);
    title->setObjectName(QStringLiteral("bandeauTitle"));
    auto* count = new QLabel(tr("· %1 caméras").arg(layout.cells.size()), header);
    count->setObjectName(QStringLiteral("bandeauCount"));
    auto* cfg = new QPushButton(QStringLiteral("⚙"), header);
    cfg->setObjectName(QStringLiteral("bandeauCfg"));
    cfg->setToolTip(tr("Configurer le bandeau"));
    cfg->setCursor(Qt::PointingHandCursor);
    connect(cfg, &QPushButton::clicked, this, &Bandeau_display::open_configuration);
    auto* close_button = new QPushButton(QStringLiteral("✕"), header);
    close_button->setObjectName(QStringLiteral("bandeauClose"));
    close_button->setToolTip(tr("Fermer"));
    close_button->setCursor(Qt::PointingHandCursor);
    connect(close_button, &QPushButton::clicked, w, &QWidget::close);
    header_layout->addWidget(title);
    header_layout->addWidget(count);
    header_layout->addStretch();
    header_layout->addWidget(cfg);
    header_layout->addWidget(close_button);
    header->installEventFilter(this);
    title->installEventFilter(this);
    count->installEventFilter(this);

    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);
    central_layout->addWidget(header);
    central_layout->addWidget(grid_widget, 1);
    w->setCentralWidget(central);
    w->setStyleSheet(QString::fromLatin1(kWindowStyle));

    grip = new QSizeGrip(central);
    grip->setObjectName(QStringLiteral("bandeauGrip"));
    grip->resize(grip->sizeHint());
    grip->raise();
    central->installEventFilter(this);

    place_window(layout.grid_rows, layout.grid_cols);

    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (settings.get_bandeau_top(scope) >= 1)
        flags |= Qt::WindowStaysOnTopHint;
    w->setWindowFlags(flags);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->installEventFilter(this);
    w->show();
    hide_loading();
    connect(w, &QObject::destroyed, this, &Bandeau_display::close_popup);

    keep_alive_timer = new QTimer(this);
    keep_alive_timer->setInterval(kKeepAliveMs);
    connect(keep_alive_timer, &QTimer::timeout, this, &Bandeau_display::keep_alive_timeout);
    keep_alive_timer->start();
}

void Bandeau_display::place_window(int rows, int cols)
{
    Settings settings{QString()};
    const QRect stored = settings.get_bandeau_geometry(get_scope());
    log_display(QStringLiteral("get response :: geometry : ") + QString::number(stored.x()) + QLatin1Char('x')
                + QString::number(stored.y()) + QLatin1Char(' ') + QString::number(stored.width()) + QLatin1Char('x')
                + QString::number(stored.height()));
    window->setMinimumSize(100, 100);
    QScreen* screen = parent_window ? parent_window->screen() : QGuiApplication::primaryScreen();
    const QSize default_size(cols * kTileStep + 14, rows * kTileStep + 46);
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), default_size);

    QRect g;
    if (stored.width() == -1 || stored.height() == -1) {
        g = QRect(QPoint(0, 0), default_size);
        g.moveCenter(parent_window ? parent_window->frameGeometry().center() : area.center());
    } else {
        g = stored;
    }
    const int width = std::min(g.width(), area.width());
    const int height = std::min(g.height(), area.height());
    const int x = std::max(area.left(), std::min(g.x(), area.right() + 1 - width));
    const int y = std::max(area.top(), std::min(g.y(), area.bottom() + 1 - height));
    window->setGeometry(x, y, width, height);
}

QWidget* Bandeau_display::make_tile(const BandeauCell& cell, const Globals& globals, QWidget* parent,
                                    Canvas** view_out)
{
    *view_out = nullptr;
    // A camera missing from the list is an empty one: no name, not connected.
    CameraRecord camera;
    for (const CameraRecord& c : std::as_const(cameras)) {
        bool ok = false;
        if (c.camera_id.toInt(&ok, 10) == cell.camera_id && ok)
            camera = c;  // the last match counts
    }

    const QString profile = profile_of(cell.quality >= 0 ? cell.quality : globals.default_quality);
    const bool caption = switch_of(cell.overlay, globals.overlay);
    const bool motion = switch_of(cell.motion, globals.motion);
    const bool timestamp = switch_of(cell.timestamp, globals.timestamp);
    const bool aspect = switch_of(cell.aspect, globals.aspect);

    const QString scheme = base_address.section(QStringLiteral("://"), 0, 0);
    const QString rest = base_address.section(QStringLiteral("://"), 1);
    QString host;
    QString server_port;
    if (rest.contains(QLatin1Char(':'))) {
        host = rest.section(QLatin1Char(':'), 0, 0);
        server_port = rest.section(QLatin1Char(':'), 1);
    }

    std::unique_ptr<Canvas> view;
    if (camera.camera_isconnected == 1) {
        const QString stream_port = scheme.contains(QLatin1String("https")) ? server_port : tile_stream_port();
        view = configure_tile_view(std::make_unique<Canvas>(nullptr), camera, kTileDisplaySize, kTileDisplaySize,
                                   globals.overlay, motion, profile, scheme, host, stream_port, server_port);
    }
    if (!view)
        return make_offline_tile(camera.camera_name, caption, parent);

    view->set_bandeau(true);
    view->set_only_object_frames(motion);
    connect(view.get(), &Canvas::emitBandeau, this, &Bandeau_display::getBandeauClick);
    view->set_text_overlay(false);
    view->set_tile_timestamp(timestamp);
    view->set_aspect_ratio(aspect);
    *view_out = view.get();
    // The tile takes the view as its child.
    return new BandeauTile(view.release(), camera.camera_name, caption, true, parent);
}

std::unique_ptr<Canvas> Bandeau_display::configure_tile_view(std::unique_ptr<Canvas> view, const CameraRecord& camera,
                                                             int display_width, int display_height,
                                                             bool text_overlay, bool motion, const QString& profile,
                                                             const QString& scheme, const QString& host,
                                                             const QString& stream_port, const QString& server_port)
{
    log_display(QStringLiteral("Native display :: camera          :: ") + camera.camera_id);
    log_display(QStringLiteral("Native display :: quality         :: ") + profile);
    log_display(QStringLiteral("Native display :: Profile count   :: ") + QString::number(camera.video_profiles.size()));
    QString wanted;
    for (const VideoProfileRecord& p : camera.video_profiles) {
        if (p.video_profile_id == profile) {
            wanted = p.video_stream_id;
            wanted.remove(QStringLiteral("proxy"));
            wanted.remove(QStringLiteral("video"));
        }
    }
    log_display(QStringLiteral("Native display :: current_stream_id    + ") + wanted);
    if (camera.video_streams.isEmpty())
        return nullptr;

    const VideoStreamRecord* chosen = nullptr;
    if (wanted.isEmpty()) {
        chosen = &camera.video_streams.first();
    } else {
        for (const VideoStreamRecord& s : camera.video_streams) {
            if (!s.video_stream_id.contains(wanted))
                continue;
            log_display(QStringLiteral("Native display :: id          + ") + s.video_stream_id);
            log_display(QStringLiteral("Native display :: uri         + ") + s.extra);
            log_display(QStringLiteral("Native display :: codec       + ") + s.video_stream_codec);
            log_display(QStringLiteral("Native display :: codecsize   + ") + s.video_stream_codec_size);
            chosen = &s;
        }
    }
    const QString stream_id = chosen ? chosen->video_stream_id : QString();
    const QString codec = chosen ? chosen->video_stream_codec : QString();
    const QString codec_size = chosen ? chosen->video_stream_codec_size : QString();

    QString request = QStringLiteral("/cgi-bin/camera?key=") + session_id + QStringLiteral("&id=") + camera.camera_id
                      + QStringLiteral("&zemultipart=1&zetextoverlay=1&resolution=") + stream_id;
    if (motion)
        request += QStringLiteral("&onlyobjframes=1");
    const QString address = scheme + QStringLiteral("://") + host + QLatin1Char(':') + stream_port + request;
    log_display(QStringLiteral("Native plugin url + ") + log_url(address));

    view->set_bandeau(true);
    view->set_url(address);
    view->set_stream_id(camera.camera_id);
    view->setup_parameters(scheme, host, stream_port.isEmpty() ? QStringLiteral("80") : stream_port, server_port,
                           request);

    const QStringList size = codec_size.split(QLatin1Char('x'));
    bool w_ok = false;
    bool h_ok = false;
    const int width = size.size() == 2 ? size.at(0).toInt(&w_ok) : 0;
    const int height = size.size() == 2 ? size.at(1).toInt(&h_ok) : 0;
    if (!w_ok || !h_ok)
        return nullptr;

    view->setup_codecSize(width, height);
    view->set_has_event_types(false);
    view->setup_resize(display_width, display_height);
    view->set_disconnecting(false);
    view->set_text_overlay(text_overlay);
    view->set_text_overlay_size(QStringLiteral("auto"));
    view->set_draw_overlay(false);
    view->set_zoom(false);
    view->set_codec(decoder_of(codec));
    view->set_tile_label(camera.camera_id);
    view->set_buffer_ms(500);
    return view;
}

void Bandeau_display::release_tiles()
{
    // The views stop here and go with their window, which every caller deletes.
    for (const QPointer<Canvas>& view : std::as_const(tile_views)) {
        if (view)
            view->set_disconnecting(true);
    }
    tile_views.clear();
}

void Bandeau_display::rebuild()
{
    log_display(QStringLiteral("rebuild"));
    if (window) {
        disconnect(window, &QObject::destroyed, this, &Bandeau_display::close_popup);
        release_tiles();
        delete keep_alive_timer;
        keep_alive_timer = nullptr;
        window->deleteLater();
        window = nullptr;
    }
    show_loading();
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

void Bandeau_display::close_popup()
{
    log_display(QStringLiteral("Close Bandeau"));
    hide_loading();
    release_tiles();
    window = nullptr;
    delete click_timer;
    click_timer = nullptr;
    delete keep_alive_timer;
    keep_alive_timer = nullptr;
    emit bandeau_closed();
}

void Bandeau_display::open_configuration()
{
    if (config_dialog) {
        config_dialog->raise();
        config_dialog->activateWindow();
        return;
    }
    auto* dialog = new BandeauConfig(session_id, user_login, base_address, parent_window.data());
    config_dialog = dialog;
    connect(dialog, &QDialog::accepted, this, &Bandeau_display::rebuild);
    connect(dialog, &QDialog::finished, this, [this] { config_dialog = nullptr; });
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    connect(dialog, &BandeauConfig::uiReady, this, [this] {
        if (window)
            window->hide();
    });
    connect(dialog, &QDialog::rejected, this, [this] {
        if (window) {
            window->show();
            window->raise();
        }
    });
}

// ------------------------------------------------------------ tile double click

void Bandeau_display::getBandeauClick(QString id)
{
    const QString address = base_address + QStringLiteral("/view_k.php?idcam=") + id;
    if (click_timer) {
        click_timer->stop();
        delete click_timer;
    }
    click_timer = new QTimer(this);
    click_timer->setSingleShot(true);
    connect(click_timer, &QTimer::timeout, this, &Bandeau_display::timeout);
    if (!click_manager)
        click_manager = new NetworkAccessManager(this);
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = click_manager->get(request);
    click_timer->start(kClickTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, &Bandeau_display::check_url_validity);
}

void Bandeau_display::timeout()
{
    log_display(QStringLiteral("timeout"));
    if (click_timer) {
        click_timer->stop();
        click_timer->deleteLater();
        click_timer = nullptr;
    }
}

void Bandeau_display::check_url_validity()
{
    if (click_timer) {
        click_timer->stop();
        click_timer->deleteLater();
        click_timer = nullptr;
    }
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) {
        log_message(QStringLiteral("[WARN] Bandeau Display :: check url validity :: reply null"));
        return;
    }
    // The address asked, on the banner's own server, wherever a redirect
    // ended: the tab sends the session id to that host.
    const QUrl asked = reply->request().url();
    log_display(QStringLiteral("check url validity :: ") + log_url(asked));
    QString address = asked.toString();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        log_display(QStringLiteral("check url validity :: status ")
                    + reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        address.replace(QStringLiteral("view_k.php?idcam="), QStringLiteral("main.php?section=liveview&idcam="));
    }
    reply->deleteLater();
    log_display(QStringLiteral("check url validity ::") + log_url(address));

    auto* main = qobject_cast<MainWindow*>(parent_window.data());
    if (main && main->isVisible()) {
        clear_minimised_and_raise(main);
    } else {
        log_display(QStringLiteral("check url validity :: create new window"));
        BrowserApplication* app = BrowserApplication::instance();
        MainWindow* created = app ? app->newMainWindow(true, false) : nullptr;
        if (created) {
            created->show();
            created->adopt_bandeau(this);
            clear_minimised_and_raise(created);
        } else {
            log_message(QStringLiteral("[WARN] Bandeau Display :: check url validity :: no window"));
        }
    }
    log_display(QStringLiteral("check url validity :: bandeau display camera "));
    emit bandeau_display_camera(address, session_id);
}

void Bandeau_display::keep_alive_timeout()
{
    log_display(QStringLiteral("keep alive timeout"));
    send_request(QStringLiteral("/ctrl/auth/usersession"), QString());
}

// ------------------------------------------------------------ window events

bool Bandeau_display::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window.data() && event->type() == QEvent::Close) {
        Settings settings{QString()};
        const QRect g = window->geometry();
        settings.set_bandeau_geometry(get_scope(), g.x(), g.y(), g.width(), g.height());
        settings.sync();
    }
    if (event->type() == QEvent::Resize && grip && watched->objectName() == QLatin1String("bandeauCentral")) {
        auto* central = static_cast<QWidget*>(watched);
        grip->move(central->width() - grip->width(), central->height() - grip->height());
        grip->raise();
    }
    if (!window)
        return QObject::eventFilter(watched, event);
    const QString name = watched->objectName();
    const bool handle = name == QLatin1String("bandeauHeader") || name == QLatin1String("bandeauTitle")
                        || name == QLatin1String("bandeauCount");
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (handle && mouse->button() == Qt::LeftButton) {
            dragging = true;
            drag_offset = window->pos() - mouse->globalPosition().toPoint();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (dragging) {
            window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() + drag_offset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (dragging) {
            dragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
