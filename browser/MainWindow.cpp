#include "browser/MainWindow.h"

#include "app/ExternalPincode.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "app/ZeTheme.h"
#include "browser/BrowserApplication.h"
#include "browser/MainToolbar.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/Presentation_Interface.h"
#include "downloads/ZeDownload_log.h"
#include "net/FavorisPopup.h"
#include "net/FavorisRegister.h"
#include "net/MainConnectionWidget.h"
#include "net/ScanWidget.h"
#include "player/Centralwidget_viviviva.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "update/CrashFileChecker.h"
#include "video/BandeauConfig.h"
#include "video/Bandeau_display.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QLineEdit>
#include <QToolBar>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kWindowEventSettleMs = 500;
constexpr int kPreferredMinWidth = 1600;
constexpr int kPreferredMinHeight = 900;

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

const char* kToolbarStyle =
    "QToolBar { background-color:#333333; border:none; padding:1px 3px; spacing:2px; }"
    "QToolBar::separator { background:#454545; width:1px; margin:3px 5px; }"
    "QToolButton { background:transparent; border:none; border-radius:6px; padding:2px 5px; margin:0px; }"
    "QToolButton:hover { background:rgba(33,150,243,0.18); }"
    "QToolButton:pressed { background:rgba(33,150,243,0.30); }"
    "QToolButton:checked { background:rgba(33,150,243,0.28); }"
    "QToolButton::menu-indicator { width:7px; height:7px; subcontrol-position: bottom right; "
    "subcontrol-origin: padding; bottom:1px; right:1px; }";
} // namespace

MainWindow::MainWindow()
{
    log_message(QStringLiteral("[INFO] Main Window ::Constructor"));
    tab_widget = new TabWidget(this);

    {
        Settings settings{QString()};
        const bool use_system = settings.get_use_system_proxy();
        log_message(QStringLiteral("[INFO] Main Window :: Proxy use system configuration ") + flag(use_system));
        QNetworkProxyFactory::setUseSystemConfiguration(use_system);
    }

    int min_w = kPreferredMinWidth;
    int min_h = kPreferredMinHeight;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect avail = primary->availableGeometry();
        log_message(QStringLiteral("[INFO] Main Window :: minimum size :: available geometry ")
                    + QString::number(avail.width()) + QLatin1Char('x') + QString::number(avail.height()));
        min_w = qMin(avail.width(), kPreferredMinWidth);
        min_h = qMin(avail.height(), kPreferredMinHeight);
    }
    log_message(QStringLiteral("[INFO] Main Window :: minimum size :: ") + QString::number(min_w) + QLatin1Char('x')
                + QString::number(min_h));
    setMinimumWidth(min_w);
    setMinimumHeight(min_h);

    Http_singleton* hs = Http_singleton::instance();
    window_title = hs->get_display_name() + QLatin1Char(' ') + hs->get_version();
    setWindowTitle(window_title);

    auto* central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setSpacing(0);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->addWidget(tab_widget);
    setCentralWidget(central);

    main_toolbar = new MainToolbar(this);
    main_toolbar->setFixedWidth(width());
    main_toolbar->setIconSize(QSize(20, 20));
    main_toolbar->setStyleSheet(QString::fromLatin1(kToolbarStyle));
    tab_widget->setCornerWidget(main_toolbar, Qt::TopRightCorner);

    TabBar* bar = tab_widget->get_tab_bar();
    connect(bar, &TabBar::load_toolbar, this, &MainWindow::load_toolbar);
    connect(bar, &QTabBar::currentChanged, this, &MainWindow::adjustLocation);
    connect(bar, &TabBar::display_search_toolbar, this, &MainWindow::display_search_toolbar);
    connect(bar, &TabBar::tabbar_raw_download, this, &MainWindow::display_raw_download);
    connect(bar, &TabBar::tabbar_ze_transcode, this, &MainWindow::display_ze_transcode);
    connect(bar, &TabBar::tabbar_show_viviviva, this, &MainWindow::display_viviviva_new_version);
    connect(bar, &TabBar::tabbar_register_manual_favoris, this, &MainWindow::register_manual_favoris);
    connect(main_toolbar, &MainToolbar::signalMousePressEvent, this, &MainWindow::catch_tabwidget_mousepressevent);
    connect(this, &MainWindow::set_search_text, bar, &TabBar::get_search_text);
    connect(this, &MainWindow::set_search_next_text, bar, &TabBar::get_search_next_text);
    connect(this, &MainWindow::set_search_previous_text, bar, &TabBar::get_search_previous_text);
    connect(bar, &TabBar::tabbar_send_zelog, this, &MainWindow::send_zelog);
    connect(bar, &TabBar::tabbar_analyse_tab, this, &MainWindow::analyse_current_tab);
    connect(this, &MainWindow::event_window_move, tab_widget, &TabWidget::event_window_move);
    connect(this, &MainWindow::event_window_move_finished, tab_widget, &TabWidget::event_window_move_finished);
    connect(this, &MainWindow::event_window_resize_finished, tab_widget, &TabWidget::event_window_resize_finished);
    connect(this, &MainWindow::event_window_resize, tab_widget, &TabWidget::event_window_resize);
    connect(this, &MainWindow::event_window_activate, tab_widget, &TabWidget::event_window_activate);
    connect(this, &MainWindow::event_window_deactivate, tab_widget, &TabWidget::event_window_deactivate);
    connect(this, &MainWindow::event_window_hide, tab_widget, &TabWidget::event_window_hide);
    connect(this, &MainWindow::event_show_url, tab_widget, &TabWidget::event_show_url);

    log_message(QStringLiteral("[INFO] Main Window ::Constructor DONE"));
    CrashFileChecker::check_crash_files();

    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    connect(resize_timer, &QTimer::timeout, this, &MainWindow::event_window_resize_finished);
    move_timer = new QTimer(this);
    move_timer->setSingleShot(true);
    connect(move_timer, &QTimer::timeout, this, &MainWindow::move_security);

    installEventFilter(this);
    setAttribute(Qt::WA_MouseTracking);
}

MainWindow::~MainWindow() = default;

// ------------------------------------------------------------ connection page

void MainWindow::setConnection(bool auto_connect)
{
    log_message(QStringLiteral("[INFO] Main Window :: set Connection"));
    if (navigation_toolbar) {
        navigation_toolbar->deleteLater();
        if (location_edit)
            location_edit->deleteLater();
        navigation_toolbar = nullptr;
        location_edit = nullptr;
    }

    connection_widget = new MainConnectionWidget(width(), height());
    connection_page = new QWidget(this);
    connection_layout = new QHBoxLayout;
    connection_layout->setSpacing(0);
    connection_layout->setContentsMargins(0, 0, 0, 0);
    QWidget* page = connection_widget->findChild<QWidget*>(QStringLiteral("central"));
    if (page)
        connection_layout->addWidget(page);
    connection_page->setLayout(connection_layout);
    connection_page->setAcceptDrops(true);
    connection_page->setStyleSheet(QStringLiteral("background:#1B1B1B"));

    connect(tab_widget->get_tab_bar(), &TabBar::tabbar_show_hidden_textbox, connection_widget,
            &MainConnectionWidget::display_hidden_textbox);
    connect(connection_widget, qOverload<QString, QString, bool>(&MainConnectionWidget::connection), this,
            [this](const QString& server, const QString& url, bool is_vpn) { connection(server, url, is_vpn); });
    connect(connection_widget, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connection),
            this, &MainWindow::connection);
    connect(connection_widget, &MainConnectionWidget::beginConnect, tab_widget, &TabWidget::loginLoadStarted);
    connect(connection_widget, &MainConnectionWidget::stopConnect, tab_widget, &TabWidget::loginLoadFinished);
    if (BrowserApplication* app = BrowserApplication::instance()) {
        connect(connection_widget, &MainConnectionWidget::update_banner_clicked, app,
                &BrowserApplication::show_update_dialog);
        if (app->is_update_available())
            connection_widget->show_update_banner(app->get_update_label());
    }

    tab_widget->addTab(connection_page, QString());
    tab_widget->createFalseView(false, QString(), false, false, QString(), false);
    log_message(QStringLiteral("[INFO] Main Window :: Connection Screen displayed"));
    if (auto_connect)
        connection_widget->auto_connect_favoris();
}

void MainWindow::setBrowser(const QString& _url_server, const QString& _url_connection, bool is_vpn,
                            const QString& vpn_domain, bool app_protection, bool from_workspace_restore)
{
    log_message(QStringLiteral("[INFO] Main Window :: setBrowser :: url server         ") + log_url(_url_server));
    log_message(QStringLiteral("[INFO] Main Window :: setBrowser :: url connection     ") + log_url(_url_connection));
    log_message(QStringLiteral("[INFO] Main Window :: setBrowser :: is vpn              ") + flag(is_vpn));
    log_message(QStringLiteral("[INFO] Main Window :: setBrowser :: app protection      ") + flag(app_protection));

    WebView* view = tab_widget->createTab(false, QString(), false, is_vpn, vpn_domain, app_protection);
    if (!view)
        return;
    view->set_from_workspace_restore(from_workspace_restore);
    const QUrl connection_url(_url_connection, QUrl::TolerantMode);
    // Only pages of the server this tab is opened for may use the bridge.
    view->set_server_origin(connection_url);
    view->load(connection_url);
    connect(view, &QWebEngineView::loadFinished, this, &MainWindow::adjustLocation);
    connect(view, &QWebEngineView::titleChanged, tab_widget, &TabWidget::view_setcurrentTitle);
    connect(view, &QWebEngineView::loadProgress, tab_widget, &TabWidget::view_setProgress);
    connect(view, &QWebEngineView::loadFinished, tab_widget, &TabWidget::view_finishLoading);
    connect(view, &QWebEngineView::loadStarted, tab_widget, &TabWidget::webViewLoadStarted);
    connect(view, &QWebEngineView::loadFinished, tab_widget, &TabWidget::webViewIconChanged);
    connect(view, &WebView::sessionReady, this, &MainWindow::on_webview_session_ready);
}

void MainWindow::connection(const QString& url_server, const QString& url_connection, bool is_vpn,
                            const QString& vpn_domain, bool app_protection)
{
    log_message(QStringLiteral("[INFO] Main Window :: connection :: url server     ") + log_url(url_server));
    log_message(QStringLiteral("[INFO] Main Window :: connection :: url connection ") + log_url(url_connection));
    log_message(QStringLiteral("[INFO] Main Window :: connection :: app protection  ") + flag(app_protection));
    // The protection flag is only logged: the tab is opened without it.
    setBrowser(url_server, url_connection, is_vpn, vpn_domain, false, false);
    tab_widget->loginLoadFinished();
}

// ------------------------------------------------------------ scanner panel

void MainWindow::setup_zescan()
{
    log_message(QStringLiteral("[INFO] Main Window :: setup zescan"));
    if (scan_widget) {
        if (connection_layout)
            connection_layout->removeWidget(scan_widget);
        scan_widget->close();
        scan_widget->deleteLater();
        scan_widget = nullptr;
    } else {
        scan_widget = new ScanWidget(connection_page ? connection_page : static_cast<QWidget*>(this));
        scan_widget->setMinimumWidth(250);
        scan_widget->setMaximumWidth(250);
        connect(scan_widget, &ScanWidget::emit_ip, this, &MainWindow::connect_scanned_ip);
        connect(scan_widget, &ScanWidget::emit_close, this, &MainWindow::setup_zescan);
        if (connection_layout)
            connection_layout->addWidget(scan_widget);
        scan_widget->setStyleSheet(ZeTheme::apply(QStringLiteral(
            "QWidget#container { border: 1px solid @border; border-radius: 10px; background-color: @panelBg; }")));
    }
    if (connection_widget)
        connection_widget->apply_window_size(size());
}

void MainWindow::connect_scanned_ip(const QString& ip, const QString& port)
{
    if (ip.isEmpty() || port.isEmpty() || !connection_widget)
        return;
    // The scanner found the server on this port: connect it there.
    connection_widget->checkConnect(QStringLiteral("https://") + ip + QLatin1Char(':') + port, true);
}

// ------------------------------------------------------------ window events

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::NonClientAreaMouseButtonRelease:
        if (resize_timer->isActive())
            resize_timer->stop();
        emit event_window_activate();
        if (resizing) {
            log_message(QStringLiteral("[INFO] Main Window :: event filter :: resizing finished"));
            resizing = false;
            emit event_window_resize_finished();
        }
        if (moving) {
            log_message(QStringLiteral("[INFO] Main Window :: event filter :: move finished"));
            moving = false;
            if (move_timer->isActive())
                move_timer->stop();
            emit event_window_move_finished();
        }
        break;
    case QEvent::Show:
        log_message(QStringLiteral("[INFO] Main Window :: event filter :: Show"));
        if (!isMinimized())
            emit event_window_activate();
        break;
    case QEvent::Hide:
        log_message(QStringLiteral("[INFO] Main Window :: event filter :: Hide"));
        emit event_window_hide();
        break;
    case QEvent::WindowDeactivate:
        emit event_window_deactivate();
        break;
    case QEvent::WindowActivate:
        if (!moving) {
            log_message(QStringLiteral("[INFO] Main Window :: event filter :: Window Activate with no move"));
            if (resizing) {
                log_message(QStringLiteral("[INFO] Main Window :: event filter :: Window Activate :: resizing finished"));
                resizing = false;
            }
            emit event_window_activate();
        }
        break;
    case QEvent::Move: {
        const QPoint p = mapToGlobal(contentsRect().topLeft());
        if (last_position == QPoint(0, 0))
            last_position = p;
        emit event_window_move(last_position, p);
        last_position = p;
        moving = true;
        move_timer->start(kWindowEventSettleMs);
        break;
    }
    case QEvent::WindowStateChange:
        if (windowState() == Qt::WindowMaximized || windowState() == Qt::WindowNoState) {
            log_message(QStringLiteral("[INFO] Main Window :: event filter :: Window Maximized"));
            emit event_window_activate();
            if (resize_timer->isActive())
                resize_timer->stop();
            resizing = false;
        }
        break;
    case QEvent::MouseButtonRelease:
        log_message(QStringLiteral("[INFO] Main Window :: event filter ::  MouseButtonRelease"));
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
            log_message(QStringLiteral("[INFO] Main Window :: event filter :: MidButton pressed"));
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    resizing = true;
    emit event_window_resize(event);
    resize_timer->start(kWindowEventSettleMs);
    if (connection_widget && tab_widget->currentIndex() == 0)
        connection_widget->apply_window_size(event->size());
}

void MainWindow::move_security()
{
    log_message(QStringLiteral("[INFO] Main Window :: move security"));
    if (moving) {
        log_message(QStringLiteral("[INFO] Main Window :: move security :: set move finished"));
        moving = false;
        if (move_timer->isActive())
            move_timer->stop();
        emit event_window_move_finished();
    }
    emit event_window_activate();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    BrowserApplication* app = BrowserApplication::instance();
    if (!app || app->is_resume_offer_done())
        return;
    app->set_resume_offer_done(true);
    offer_download_resume();
}

QList<DownloadFileRecord> MainWindow::interrupted_downloads() const
{
    return ZeDownload_log::downloading_entries();
}

void MainWindow::offer_download_resume()
{
    const QList<DownloadFileRecord> records = interrupted_downloads();
    if (records.isEmpty())
        return;
    qint64 total = 0;
    for (const DownloadFileRecord& record : records) {
        bool ok = false;
        const qint64 size = record.file_size().toLongLong(&ok, 10);
        if (ok)
            total += size;
    }

    Prompt::message(PromptQuestion::notice(QMessageBox::Information, QString(), QStringLiteral("Téléchargements détectés"),
                                           QStringLiteral("Ok"), QStringLiteral("Reprise automatique des téléchargements")));

    auto* row = new DownloadMultiItems_Presentation(records, records.first().archive_path());
    row->setType(QStringLiteral("multi"));
    if (total > 0) {
        log_message(QStringLiteral("[INFO] Main Window :: set full datasize ") + QString::number(total));
        row->set_total_size(total);
    }
    display_download_details(QList<Presentation_Interface*>{row});
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent"));
    if (tab_widget->has_download_page()) {
        Centralwidget_zedownload* page = tab_widget->get_download_page();
        if (page && page->presentation && page->presentation->active_download_count() > 0) {
            // Nobody answers at a termination signal: the downloads stop.
            const BrowserApplication* app = BrowserApplication::instance();
            const bool terminating = app && app->is_terminating();
            if (!terminating && !Download_presentation::confirm_cancel_active_downloads(this)) {
                event->ignore();
                return;
            }
            log_message(QStringLiteral("[INFO] Main Window :: YES to CANCEL DOWNLOAD"));
            // One answer for the whole window: its downloads stop here and
            // closing the downloads tab below asks nothing more.
            page->presentation->close();
            ZeDownload_log::clear();
            tab_widget->set_downloads_cancel_confirmed(true);
        }
    }
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: quit"));
    if (workspace_utility) {
        workspace_utility->deleteLater();
        workspace_utility = nullptr;
    }

    const QRect g = geometry();
    const bool maximized = isMaximized();
    {
        Settings settings{QString()};
        settings.set_window_geometry(g.x(), g.y(), g.width(), g.height(), maximized);
    }
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: ") + QString::number(g.x())
                + QLatin1Char('x') + QString::number(g.y()) + QLatin1Char('x') + QString::number(g.width())
                + QLatin1Char('x') + QString::number(g.height()) + QLatin1Char('x') + flag(maximized));

    ZeDownload_log::clear_finished();
    DownloadManager::clear_settings();
    event->accept();

    if (bandeau) {
        if (bandeau->is_open()) {
            log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: detach bandeau"));
            Bandeau_display* banner = bandeau;
            release_bandeau(banner);
            banner->detach();
        } else {
            log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: close bandeau"));
            disconnect(bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
            bandeau->deleteLater();
            bandeau = nullptr;
        }
    }

    for (int j = 0; j < tab_widget->count(); ++j) {
        if (WebView* view = tab_widget->get_webview(j)) {
            log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: unload plugins in view ") + QString::number(j));
            view->unload_all_plugins();
        }
    }
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: close all tabs"));
    tab_widget->closeAllTabs();
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: delete tabs container"));
    tab_widget->deleteLater();
    log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: delete "));
    deleteLater();
}

// ------------------------------------------------------------ toolbar and commands

void MainWindow::adjustLocation()
{
    // The toolbar follows the current tab once its commands exist.
}

void MainWindow::load_toolbar()
{
    log_message(QStringLiteral("[INFO] Main Window :: load toolbar :: location bar not available in this build"));
}

void MainWindow::display_search_toolbar()
{
    log_message(QStringLiteral("[INFO] Main Window :: search toolbar :: not available in this build"));
}

void MainWindow::display_raw_download()
{
    log_message(QStringLiteral("[INFO] Main Window :: raw download :: not available in this build"));
}

void MainWindow::display_ze_transcode()
{
    log_message(QStringLiteral("[INFO] Main Window :: video transmission :: not available in this build"));
}

void MainWindow::display_viviviva_new_version()
{
    log_message(QStringLiteral("[INFO] Main Window :: display viviviva new version"));
    if (tab_widget->has_player_page())
        return;
    auto* page = new Centralwidget_viviviva(this);
    auto* layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* player = new Ze_Player_qmlpresentation();
    layout->addWidget(player);
    page->player = player;
    page->setAcceptDrops(true);
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
    tab_widget->setCurrentIndex(tab_widget->addTab(page, QStringLiteral("VIVIVIVA")));
}

void MainWindow::send_zelog()
{
    show_reporter_widget(QString(), QString());
}

void MainWindow::analyse_current_tab()
{
    log_message(QStringLiteral("[INFO] Main Window :: analyse tab :: diagnostics not available in this build"));
}

void MainWindow::on_update_available(const QString& version_label)
{
    if (connection_widget)
        connection_widget->show_update_banner(version_label);
    show_update_badge();
}

void MainWindow::show_update_badge()
{
    log_message(QStringLiteral("[INFO] Main Window :: update badge :: not available in this build"));
}

Centralwidget_zedownload* MainWindow::make_download_page()
{
    auto* page = new Centralwidget_zedownload(this);
    auto* layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    page->presentation = new Download_presentation(nullptr);
    layout->addWidget(page->presentation);
    page->setAcceptDrops(true);
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
    return page;
}

void MainWindow::display_download_details()
{
    display_download_details(QList<Presentation_Interface*>());
}

void MainWindow::display_download_details(const QList<Presentation_Interface*>& rows)
{
    log_message(QStringLiteral("[INFO] Main Window :: display_download_details for download encode items"));
    Centralwidget_zedownload* page = tab_widget->get_download_page();
    if (page) {
        if (rows.isEmpty())
            return;
        for (Presentation_Interface* row : rows) {
            log_message(QStringLiteral("[INFO] Main Window :: display_download_details :: item->get_filename() + ")
                        + row->get_filename());
            page->presentation->add_item(row);
        }
        tab_widget->setCurrentIndex(page->tab_index);
        return;
    }
    page = make_download_page();
    for (Presentation_Interface* row : rows)
        page->presentation->add_item(row);
    page->tab_index = tab_widget->addTab(page, QStringLiteral("TELECHARGEMENTS"));
    tab_widget->setCurrentIndex(page->tab_index);
}

// ------------------------------------------------------------ banner, favourites, workspaces

void MainWindow::register_manual_favoris()
{
    log_message(QStringLiteral("[INFO] Main Window :: register_manual_favoris"));
    MainConnectionWidget* page = connection_widget;
    FavorisPopup::create_manual_favoris(page, this, [page] { page->reloadFavoris(); });
}

bool MainWindow::on_server_page(WebView* view, const char* command)
{
    if (view && view->is_server_origin(view->url()))
        return true;
    log_message(QStringLiteral("[WARN] Main Window :: ") + QLatin1String(command)
                + QStringLiteral(" :: la page n'est pas sur son serveur, commande ignorée"));
    return false;
}

QString MainWindow::base_address_of(WebView* view)
{
    return view->get_server_proto() + QStringLiteral("://") + view->get_server_address() + QLatin1Char(':')
           + view->get_server_port();
}

void MainWindow::catch_tabwidget_mousepressevent(QMouseEvent* event)
{
    log_message(QStringLiteral("[INFO] Main Window :: catch tabwidget mouse press event"));
    if (!event || event->button() != Qt::RightButton || !bandeau_action)
        return;
    if (main_toolbar->actionAt(event->position().toPoint()) == bandeau_action) {
        log_message(QStringLiteral(
            "[INFO] Main Window :: catch tabwidget mouse press event :: display bandeau configuration"));
        on_action_bandeau_config_triggered();
    }
}

// ------------------------------------------------------------ banner

void MainWindow::open_bandeau(WebView* view)
{
    if (!view || bandeau || !on_server_page(view, "open bandeau display"))
        return;
    const QString base = base_address_of(view);
    log_message(QStringLiteral("[INFO] Main Window :: open bandeau display :: ") + log_url(base));
    bandeau = new Bandeau_display(view->get_session_id(), view->get_user_login(), base, this);
    connect(bandeau, &Bandeau_display::bandeau_display_camera, this, &MainWindow::bandeau_display_camera);
    connect(bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
}

void MainWindow::on_action_bandeau_display_triggered()
{
    log_message(QStringLiteral("[INFO] Main Window :: Event bandeau display"));
    if (!bandeau) {
        open_bandeau(tab_widget->get_current_webview());
        return;
    }
    log_message(QStringLiteral("[INFO] Main Window :: Event bandeau display :: close bandeau"));
    disconnect(bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
    connect(bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed_and_restart,
            Qt::UniqueConnection);
    if (bandeau->is_open()) {
        bandeau->close();  // it reports bandeau_closed
    } else {
        bandeau->deleteLater();
        bandeau = nullptr;
    }
}

void MainWindow::bandeau_closed()
{
    log_message(QStringLiteral("[INFO] Main Window :: Event bandeau display closed"));
    if (bandeau) {
        bandeau->deleteLater();
        bandeau = nullptr;
    }
}

void MainWindow::bandeau_closed_and_restart()
{
    bandeau_closed();
    on_action_bandeau_display_triggered();
}

void MainWindow::bandeau_display_camera(const QString& url, const QString& key)
{
    tab_widget->openCameraFromBandeau(QUrl(url), key);
}

void MainWindow::adopt_bandeau(QObject* banner)
{
    auto* adopted = qobject_cast<Bandeau_display*>(banner);
    if (!adopted || adopted == bandeau)
        return;
    if (bandeau) {
        log_message(QStringLiteral("[WARN] Main Window :: adopt bandeau :: un bandeau existait déjà, fermeture"));
        disconnect(bandeau, &Bandeau_display::bandeau_closed, this, nullptr);
        bandeau->close();
        bandeau->deleteLater();
        bandeau = nullptr;
    }
    if (auto* former = qobject_cast<MainWindow*>(adopted->parent()); former && former != this)
        former->release_bandeau(adopted);
    log_message(QStringLiteral("[INFO] Main Window :: adopt bandeau"));
    bandeau = adopted;
    adopted->attach(this);
    connect(adopted, &Bandeau_display::bandeau_display_camera, this, &MainWindow::bandeau_display_camera);
    connect(adopted, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
}

void MainWindow::release_bandeau(QObject* banner)
{
    if (!banner || banner != bandeau)
        return;
    log_message(QStringLiteral("[INFO] Main Window :: release bandeau"));
    disconnect(bandeau, nullptr, this, nullptr);
    bandeau = nullptr;
}

void MainWindow::on_action_bandeau_config_triggered()
{
    log_message(QStringLiteral("[INFO] Main Window :: event bandeau configuration"));
    WebView* view = tab_widget->get_current_webview();
    if (bandeau_config || !view || !on_server_page(view, "event bandeau configuration"))
        return;
    const QString base = base_address_of(view);
    log_message(QStringLiteral("[INFO] Main Window :: event bandeau configuration :: create configuration :: ")
                + log_url(base));
    bandeau_config = new BandeauConfig(view->get_session_id(), view->get_user_login(), base, this);
    connect(bandeau_config, &BandeauConfig::closed, this, &MainWindow::bandeau_configuration_closed);
    // A saved configuration is applied to the open banner at once.
    if (bandeau && bandeau->is_open())
        connect(bandeau_config, &QDialog::accepted, bandeau, &Bandeau_display::rebuild);
}

void MainWindow::bandeau_configuration_closed()
{
    if (bandeau_config) {
        bandeau_config->deleteLater();
        bandeau_config = nullptr;
    }
}

void MainWindow::on_webview_session_ready()
{
    auto* view = qobject_cast<WebView*>(sender());
    if (!view || bandeau)
        return;
    const QString scope = base_address_of(view) + QLatin1Char('-') + view->get_user_login();
    Settings settings{QString()};
    // Per-server settings follow a favourite whose address changed, once.
    const QString suffix = QLatin1Char('-') + view->get_user_login();
    for (const QString& key : settings.get_favoris_list()) {
        const QString from = settings.get_favoris_migrate_from(key);
        if (from.isEmpty() || from == scope || !key.endsWith(suffix, Qt::CaseSensitive))
            continue;
        if (settings.migrate_server_scoped(from, scope))
            log_message(QStringLiteral("[INFO] Main Window :: réglages par serveur repris après changement d'adresse"));
        settings.remove_favoris_key(key);
    }
    if (settings.get_bandeau_autolaunch(scope) > 0) {
        log_message(QStringLiteral("[INFO] Main Window :: auto-launch bandeau :: ") + log_url(scope));
        open_bandeau(view);
    }
}

// ------------------------------------------------------------ favourites

void MainWindow::check_register_favorite()
{
    if (!ExternalPincode().get_pin().isEmpty()) {
        PromptInputQuestion q;
        q.kind = PromptInputQuestion::Text;
        q.title = QStringLiteral("Message de securité.");
        q.label = QStringLiteral("Entrez le code pour confirmer l'ajout d'un favoris.");
        q.echo = QLineEdit::Password;
        QString code;
        if (Prompt::input(q, &code))
            check_pin_code(code);
        return;
    }
    log_message(QStringLiteral("[INFO] Main Window :: check_register_favorite  : no pin code"));
    register_favorite();
}

void MainWindow::check_pin_code(const QString& code)
{
    const QString pin = ExternalPincode().get_pin();
    if (pin.isEmpty())
        return;
    if (code == pin) {
        register_favorite();
        return;
    }
    log_message(QStringLiteral("[INFO] Main Window :: check_pin_code :: pin code NOT VALID"));
    Prompt::ask(nullptr, QMessageBox::Warning, QStringLiteral("Erreur"),
                QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."), {QStringLiteral("Ok")},
                0);
}

void MainWindow::register_favorite()
{
    WebView* view = tab_widget->get_current_webview();
    if (!view)
        return;
    QPointer<MainWindow> self(this);
    view->page()->runJavaScript(
        QStringLiteral("typeof zeuserjsondata !== 'undefined' ? zeuserjsondata : null"),
        [self](const QVariant& result) {
            if (!self)
                return;
            // The user may have changed tabs meanwhile.
            WebView* current = self->tab_widget->get_current_webview();
            if (!current)
                return;
            const QString proto = current->get_server_proto();
            const QString address = current->get_server_address();
            const QString port = current->get_server_port();
            log_message(QStringLiteral("[INFO] Main Window :: ip value     :: ") + address);
            log_message(QStringLiteral("[INFO] Main Window :: session value     :: ***"));
            if (proto.isEmpty() || address.isEmpty() || port.isEmpty())
                return;
            const QJsonObject data = QJsonDocument::fromJson(result.toString().toUtf8()).object();
            const QString login = data.value(QLatin1String("user_login")).toString();
            const QString password = data.value(QLatin1String("user_pass64")).toString();
            log_message(QStringLiteral("[INFO] Main Window :: identifiants de session reçus (masqués) :: login %1 / mot de passe %2")
                            .arg(login.isEmpty() ? QStringLiteral("absent") : QStringLiteral("présent"),
                                 password.isEmpty() ? QStringLiteral("absent") : QStringLiteral("présent")));
            if (self->favoris_register)
                self->favoris_register->deleteLater();
            const QString session = current->get_session_id();
            const QString vpn = current->get_vpn_domain();
            FavorisRegister* reg = nullptr;
            if (!login.isEmpty() && !password.isEmpty())
                reg = new FavorisRegister(proto, address, port, session, vpn, login, password);
            else if (current->get_session_auto_key().isEmpty() || current->get_user_login().isEmpty())
                reg = new FavorisRegister(proto, address, port, session, vpn, QString(), QString());
            else
                reg = new FavorisRegister(proto, address, port, session, vpn, current->get_session_auto_key(),
                                          current->get_server_hostname(), current->get_user_login());
            reg->setParent(self);
            self->favoris_register = reg;
            if (self->connection_widget)
                connect(reg, &FavorisRegister::reload_favoris, self->connection_widget,
                        &MainConnectionWidget::reloadFavoris);
            if (!login.isEmpty() && !password.isEmpty())
                reg->get_favorite_informations();
            else if (current->get_session_auto_key().isEmpty() || current->get_user_login().isEmpty())
                reg->get_favorite_informations();
            else
                reg->propose_favorite(QString(), QString());
        });
}

// ------------------------------------------------------------ workspace

void MainWindow::save_userworkspace()
{
    const QString machine = QString::fromUtf8(QSysInfo::machineUniqueId());
    log_message(QStringLiteral("[INFO] Main Window :: save_userworkspace + ") + machine);
    WebView* view = tab_widget ? tab_widget->get_current_webview() : nullptr;
    if (!view || !on_server_page(view, "save_userworkspace"))
        return;
    const QString scope = base_address_of(view) + QLatin1Char('-') + view->get_user_login();
    Settings settings{QString()};
    bool autoload = settings.get_workspace_autoload(scope) > 0;
    PromptQuestion q;
    q.parent = this;
    q.icon = QMessageBox::Question;
    q.text = QStringLiteral("Espace de travail");
    q.informative_text = QStringLiteral("Enregistrer l'espace de travail actuel ?");
    q.check_box_text = QStringLiteral("Charger cet espace de travail automatiquement à la connexion");
    q.check_box_checked = autoload;
    q.check_box_result = &autoload;
    q.buttons = {QStringLiteral("Annuler"), QStringLiteral("Enregistrer")};
    q.roles = {QMessageBox::RejectRole, QMessageBox::AcceptRole};
    q.escape_button = 0;
    if (Prompt::message(q) != 1)
        return;
    settings.set_workspace_autoload(scope, autoload ? 1 : 0);
    settings.sync();
    const QString identity = JSONparser::machine_workspace_id();
    const QString label = UserWorkspace_utility::terminal_label();
    log_message(QStringLiteral("[INFO] Main Window :: save_userworkspace -- user_uuid         :: + ") + machine);
    log_message(QStringLiteral("[INFO] Main Window :: save_userworkspace -- computer         :: + ") + label);
    log_message(QStringLiteral("[INFO] Main Window :: save_userworkspace -- user_id_md5       :: + ") + identity);
    if (workspace_utility)
        workspace_utility->deleteLater();
    workspace_utility = new UserWorkspace_utility(view->get_server_proto(), view->get_server_address(),
                                                  view->get_server_port(), this);
    workspace_utility->save_user_workspace(view->get_session_id(), identity, label);
}
