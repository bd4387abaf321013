#include "browser/MainWindow.h"

#include "app/ExternalPincode.h"
#include "app/ExternalShortcuts.h"
#include "app/ExternalUrls.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/FavorisEntry.h"
#include "app/Settings.h"
#include "app/Shortcut.h"
#include "app/ZeTheme.h"
#include "browser/BrowserApplication.h"
#include "browser/MainToolbar.h"
#include "browser/RegisteredBrowser.h"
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
#include "transcode/CentralWidget_ZeTranscode.h"
#include "transcode/Ze_Transcode_presentation.h"
#include "update/CrashFileChecker.h"
#include "video/BandeauConfig.h"
#include "video/Bandeau_display.h"

#include <QActionGroup>
#include <QBitmap>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSysInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_toolbar_resources()
{
    Q_INIT_RESOURCE(toolbar);
    Q_INIT_RESOURCE(update);
}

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
    static const bool resources = [] {
        init_toolbar_resources();
        return true;
    }();
    Q_UNUSED(resources);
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
        fit_minimum_to_frame();
        const QPoint p = mapToGlobal(contentsRect().topLeft());
        emit event_window_move(last_position.value_or(p), p);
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

void MainWindow::fit_minimum_to_frame()
{
    // The least size is the screen's free area at most, but a window manager's title bar and
    // borders come on top of it: the frame would then reach past the screen's edge.
    const QScreen* screen = this->screen();
    if (!screen || isFullScreen())
        return;
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
    if (frame.isNull())
        return;
    const QSize avail = screen->availableGeometry().size();
    const int w = qMin(minimumWidth(), avail.width() - frame.width());
    const int h = qMin(minimumHeight(), avail.height() - frame.height());
    if (w == minimumWidth() && h == minimumHeight())
        return;
    log_message(QStringLiteral("[INFO] Main Window :: minimum size :: window frame ") + QString::number(frame.width())
                + QLatin1Char('x') + QString::number(frame.height()) + QStringLiteral(" :: ") + QString::number(w)
                + QLatin1Char('x') + QString::number(h));
    setMinimumSize(w, h);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    fit_minimum_to_frame();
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
    // Ended while the notice showed: nothing starts, the next start offers them again.
    const BrowserApplication* app = BrowserApplication::instance();
    if (app && app->is_terminating())
        return;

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
            const BrowserApplication* app = BrowserApplication::instance();
            if (app && app->is_terminating()) {
                // Nobody answered: the end of the program interrupts the
                // downloads, and the next start resumes them.
                log_message(QStringLiteral("[INFO] Main Window :: closeEvent :: downloads interrupted, resumed at "
                                           "next start"));
                page->presentation->stop_for_exit();
            } else {
                if (!Download_presentation::confirm_cancel_active_downloads(this)) {
                    event->ignore();
                    return;
                }
                log_message(QStringLiteral("[INFO] Main Window :: YES to CANCEL DOWNLOAD"));
                page->presentation->close();
                page->presentation->forget_register_entries();
            }
            // One answer for the whole window: its downloads stop here and
            // closing the downloads tab below asks nothing more.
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

bool MainWindow::is_panel_label(const QString& label)
{
    return label.contains(QLatin1String("TELECHARGEMENTS")) || label.contains(QLatin1String("VIVIVIVA"))
        || label.contains(QLatin1String("TRANSMISSION"));
}

QString MainWindow::reduced_url(const QUrl& url)
{
    return url
        .adjusted(QUrl::RemoveScheme | QUrl::RemovePassword | QUrl::RemoveUserInfo | QUrl::RemovePort
                  | QUrl::RemoveAuthority)
        .toString();
}

QString MainWindow::without_credentials(const QString& proxy)
{
    QString value = proxy;
    const qsizetype scheme_end = value.indexOf(QLatin1String("://"));
    const qsizetype start = scheme_end >= 0 ? scheme_end + 3 : 0;
    qsizetype end = value.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = value.size();
    if (end <= start)
        return value;
    const qsizetype at = value.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start)
        value.remove(start, at - start + 1);
    return value;
}

void MainWindow::begin_toolbar_build()
{
    main_toolbar->clear();
    // What the last build made goes now, not with the window: the toolbar
    // is rebuilt at every tab change and page load.
    for (const QPointer<QObject>& object : std::as_const(toolbar_content)) {
        if (object)
            object->deleteLater();
    }
    toolbar_content.clear();
    favorite_action = nullptr;
    bandeau_action = nullptr;
    proxy_action = nullptr;
    render_engine_action = nullptr;
}

QAction* MainWindow::toolbar_action(const QIcon& icon, const QString& text)
{
    auto* action = new QAction(icon, text, this);
    main_toolbar->addAction(action);
    toolbar_content.append(action);
    return action;
}

void MainWindow::toolbar_separator()
{
    toolbar_content.append(main_toolbar->addSeparator());
}

void MainWindow::adjustLocation()
{
    log_message(QStringLiteral("[INFO] Main Window :: adjustLocation"));
    const int current = tab_widget->currentIndex();
    if (connection_widget && current == 0) {
        connection_widget->apply_window_size(size());
        BrowserApplication* app = BrowserApplication::instance();
        if (app && app->is_update_available() && !connection_widget->update_banner_dismissed)
            connection_widget->show_update_banner(app->get_update_label());
    }
    const bool reduced = current == 0 || is_panel_label(tab_widget->tabText(current));

    if (location_edit) {
        if (WebView* view = tab_widget->get_current_webview())
            location_edit->setText(reduced_url(view->url()));
        else if (reduced)
            remove_location_bar();
        else
            location_edit->clear();
    }

    if (Http_singleton::instance()->is_kiosk() || !reduced) {
        on_menuAlt_triggered();
        return;
    }
    begin_toolbar_build();
    add_custom_shortcuts(false);
    toolbar_separator();
    connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/video-player.svg")), tr("Lecteur vidéo")),
            &QAction::triggered, this, &MainWindow::display_viviviva_new_version);
    if (current == 0)
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/searchengin.svg")), tr("Scanner réseau")),
                &QAction::triggered, this, &MainWindow::setup_zescan);
    add_render_engine_menu();
    add_proxy_action();
    show_update_badge();
    if (search_edit) {
        for (int i = 0; i < tab_widget->count(); ++i) {
            if (WebView* view = tab_widget->get_webview(i))
                view->findText(QString());
        }
        remove_search_bar();
    }
}

void MainWindow::on_menuAlt_triggered()
{
    log_message(QStringLiteral("[INFO] Main Window :: Display Toolbar"));
    const bool kiosk = Http_singleton::instance()->is_kiosk();
    begin_toolbar_build();
    connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/back-arrow.svg")), tr("Retour arrière")),
            &QAction::triggered, this, &MainWindow::back_tab);
    connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/search.svg")), tr("Recherche dans la page")),
            &QAction::triggered, this, &MainWindow::display_search_toolbar);
    connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/link.svg")), tr("Afficher l'url")),
            &QAction::triggered, this, &MainWindow::load_toolbar);
    if (!kiosk) {
        bandeau_action = toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/tab.svg")),
                                        tr("Bandeau (clic droit pour configurer)"));
        connect(bandeau_action, &QAction::triggered, this, &MainWindow::on_action_bandeau_display_triggered);
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/download-manager.svg")),
                               tr("Gestionnaire de téléchargements")),
                &QAction::triggered, this, &MainWindow::slotDownloadManager);
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/archive-manager.svg")),
                               tr("Gestionnaire d'archivage")),
                &QAction::triggered, this, [this] { display_download_details(); });
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/clone-windows.svg")), tr("Nouvelle fenêtre")),
                &QAction::triggered, this, &MainWindow::clone_tab);
    }
    favorite_action = toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/favoris.svg")),
                                     tr("Enregistrer en favoris"));
    connect(favorite_action, &QAction::triggered, this, &MainWindow::check_register_favorite);
    add_external_links();
    add_custom_shortcuts(true);
    toolbar_separator();
    if (!kiosk) {
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/screen_save.svg")),
                               tr("Sauvegarder l'espace de travail")),
                &QAction::triggered, this, &MainWindow::save_userworkspace);
        toolbar_separator();
        connect(toolbar_action(QIcon(QStringLiteral(":/imgs/icones_bandeau/video-player.svg")), tr("Lecteur vidéo")),
                &QAction::triggered, this, &MainWindow::display_viviviva_new_version);
    }
    add_render_engine_menu();
    if (!kiosk) {
        add_proxy_action();
        show_update_badge();
    }
}

void MainWindow::add_external_links()
{
    const QStringList links = ExternalUrls().get_urls().value_or(QStringList());
    if (links.isEmpty())
        return;
    auto* menu = new QMenu(this);
    toolbar_content.append(menu);
    for (const QString& link : links) {
        QAction* entry = menu->addAction(QIcon(QStringLiteral(":/imgs/icones_bandeau/hyperlink.svg")), link);
        connect(entry, &QAction::triggered, this, &MainWindow::open_external_url);
    }
    QAction* action = toolbar_action(QIcon(QStringLiteral(":/imgs/more.png")), tr("Liens externes"));
    action->setMenu(menu);
    if (auto* button = qobject_cast<QToolButton*>(main_toolbar->widgetForAction(action))) {
        button->setPopupMode(QToolButton::MenuButtonPopup);
        connect(action, &QAction::triggered, button, &QToolButton::showMenu);
    }
}

void MainWindow::add_custom_shortcuts(bool with_separator)
{
    ExternalShortcuts shortcuts;
    const QList<Shortcut*> list = shortcuts.get_shortcuts();
    if (list.isEmpty())
        return;
    if (with_separator)
        toolbar_separator();
    for (const Shortcut* shortcut : list) {
        log_message(QStringLiteral("[INFO] Main Window :: custom shortcut :: ") + shortcut->get_icon()
                    + QStringLiteral(" : ") + shortcut->get_name() + QStringLiteral(" : ") + log_url(shortcut->get_url())
                    + QStringLiteral(" : ") + shortcut->get_type() + QStringLiteral(" : ") + shortcut->get_software());
        connect(toolbar_action(QIcon(shortcut->get_icon()), shortcut->get_name()), &QAction::triggered, this,
                &MainWindow::open_external_shortcut);
    }
}

void MainWindow::open_external_shortcut()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString name = action->text();
    log_message(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: ") + name);
    ExternalShortcuts shortcuts;
    for (const Shortcut* shortcut : shortcuts.get_shortcuts()) {
        if (shortcut->get_name() != name)
            continue;
        const QString type = shortcut->get_type();
        const QUrl url(shortcut->get_url());
        if (type.contains(QLatin1String("tab")) || type.contains(QLatin1String("onglet"))) {
            tab_widget->openUrlInNewTab(url);
        } else if (type.contains(QLatin1String("browser")) || type.contains(QLatin1String("navigateur"))) {
            QDesktopServices::openUrl(url);
        } else if (type.contains(QLatin1String("iexplorer")) || type.contains(QLatin1String("internet-explorer"))) {
            RegisteredBrowser::open(url);
        } else if (type.contains(QLatin1String("safari"))) {
            log_message(QStringLiteral("[INFO] Main Window :: open safari :: ") + log_url(url));
            RegisteredBrowser::open_safari(url);
        } else if (type.contains(QLatin1String("soft")) || type.contains(QLatin1String("logiciel"))) {
            if (shortcut->get_software().isEmpty())
                continue;
            log_message(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: start :: ")
                        + shortcut->get_software());
            RegisteredBrowser::start_detached(shortcut->get_software(), shortcut->get_url());
        } else {
            log_message(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: type sans action :: ") + type);
        }
    }
}

void MainWindow::open_external_url()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    log_message(QStringLiteral("[INFO] Main Window :: open_external_url :: ") + log_url(action->text()));
    tab_widget->openUrlInNewTab(QUrl(action->text()));
}

// ------------------------------------------------------------ location and search bars

void MainWindow::load_toolbar()
{
    if (location_edit) {
        remove_location_bar();
        return;
    }
    location_edit = new QLineEdit(this);
    location_edit->setSizePolicy(QSizePolicy::Expanding, location_edit->sizePolicy().verticalPolicy());
    if (WebView* view = tab_widget->get_current_webview())
        location_edit->setText(reduced_url(view->url()));
    connect(location_edit, &QLineEdit::returnPressed, this, &MainWindow::changeLocation);
    // The bar of the last toggle, kept hidden until now.
    if (navigation_toolbar)
        navigation_toolbar->deleteLater();
    navigation_toolbar = new QToolBar(tr("Navigation"), this);
    navigation_toolbar->setMovable(false);
    navigation_toolbar->addWidget(location_edit);
    addToolBar(Qt::TopToolBarArea, navigation_toolbar);
    emit event_show_url(true, navigation_toolbar->height() - 1);
}

void MainWindow::remove_location_bar()
{
    if (location_edit) {
        location_edit->deleteLater();
        location_edit = nullptr;
    }
    if (navigation_toolbar) {
        removeToolBar(navigation_toolbar);
        emit event_show_url(false, navigation_toolbar->height());
    }
}

void MainWindow::changeLocation()
{
    WebView* view = tab_widget->get_current_webview();
    if (!view || !location_edit)
        return;
    // The field edits the page's path only: the server stays. The current
    // fragment goes too, or it would swallow what was typed.
    const QString base =
        view->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    const QString text = location_edit->text();
    log_message(QStringLiteral("[INFO] Main Window :: changeLocation :: ") + log_url(text));
    QUrl url;
    if (!text.isEmpty() && text.contains(QLatin1String("chrome://")))
        url = QUrl::fromUserInput(text);
    else
        url = QUrl::fromUserInput(base + text);
    if (url.isEmpty())
        url = QUrl::fromUserInput(base);
    view->load(url);
    view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::display_search_toolbar()
{
    if (tab_widget->currentIndex() == 0) {
        remove_search_bar();
        return;
    }
    if (search_edit) {
        remove_search_bar();
        search_text(QString());  // clears the highlights
        return;
    }
    search_edit = new QLineEdit(this);
    search_edit->setFixedWidth(150);
    search_toolbar = new QToolBar(tr("Recherche"), this);
    search_toolbar->setMovable(false);
    addToolBar(Qt::BottomToolBarArea, search_toolbar);
    auto* previous = new QPushButton(QIcon(QStringLiteral(":/imgs/br_up.png")), QString(), search_toolbar);
    previous->setToolTip(tr("Occurence précédente"));
    auto* next = new QPushButton(QIcon(QStringLiteral(":/imgs/br_down.png")), QString(), search_toolbar);
    next->setToolTip(tr("Occurence suivante"));
    search_toolbar->addWidget(search_edit);
    search_toolbar->addWidget(previous);
    search_toolbar->addWidget(next);
    connect(search_edit, &QLineEdit::textEdited, this, &MainWindow::search_text);
    connect(search_edit, &QLineEdit::returnPressed, this, &MainWindow::search_next_text);
    connect(previous, &QPushButton::clicked, this, &MainWindow::search_previous_text);
    connect(next, &QPushButton::clicked, this, &MainWindow::search_next_text);
    search_toolbar->setFocusPolicy(Qt::NoFocus);
    search_edit->setFocusPolicy(Qt::ClickFocus);
}

void MainWindow::remove_search_bar()
{
    if (search_edit) {
        search_edit->deleteLater();
        search_edit = nullptr;
    }
    if (search_toolbar) {
        removeToolBar(search_toolbar);
        search_toolbar->deleteLater();
        search_toolbar = nullptr;
    }
}

void MainWindow::search_text(const QString& text) { emit set_search_text(text); }

void MainWindow::search_next_text() { emit set_search_next_text(search_edit ? search_edit->text() : QString()); }

void MainWindow::search_previous_text()
{
    emit set_search_previous_text(search_edit ? search_edit->text() : QString());
}

// ------------------------------------------------------------ renderer, proxy, update notice

namespace {
// The white parts of an icon, in one colour.
QIcon silhouette(const QString& path, const QColor& colour)
{
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return QIcon();
    const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
    pixmap.fill(colour);
    pixmap.setMask(mask);
    return QIcon(pixmap);
}

QIcon render_engine_icon() { return silhouette(QStringLiteral(":/imgs/icones_bandeau/gpu-icon.svg"), Qt::white); }

QIcon proxy_icon(bool system_proxy)
{
    const QString path = QStringLiteral(":/imgs/icones_bandeau/proxy.svg");
    return system_proxy ? QIcon(path) : silhouette(path, QColor(QStringLiteral("gray")));
}

const QString kRenderEngine = QStringLiteral("Moteur de rendu web");
const QStringList kRenderChoices = {QStringLiteral("Automatique (système)"), QStringLiteral("OpenGL"),
                                    QStringLiteral("Software")};
} // namespace

void MainWindow::add_render_engine_menu()
{
    render_engine_action = toolbar_action(render_engine_icon(), kRenderEngine);
    auto* button = qobject_cast<QToolButton*>(main_toolbar->widgetForAction(render_engine_action));
    if (!button)
        return;
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const QString stored = Settings{QString()}.get_hardware_decoder().toLower();
    const int checked = stored.contains(QLatin1String("opengl")) ? 1 : stored.contains(QLatin1String("software")) ? 2 : 0;
    for (int i = 0; i < kRenderChoices.size(); ++i) {
        QAction* choice = menu->addAction(kRenderChoices.at(i));
        choice->setCheckable(true);
        choice->setChecked(i == checked);
        group->addAction(choice);
    }
    button->setMenu(menu);
    // After the menu closed: the question runs its own loop, and a rebuild
    // meanwhile takes this menu away.
    connect(group, &QActionGroup::triggered, this, [this](QAction* choice) {
        const QString text = choice->text();
        QMetaObject::invokeMethod(this, [this, text] { set_hardware_decode(text); }, Qt::QueuedConnection);
    });
}

void MainWindow::set_hardware_decode(const QString& value)
{
    {
        Settings settings{QString()};
        log_message(QStringLiteral("[INFO] Main Window :: set hardware decoder :: current configuration : ")
                    + settings.get_hardware_decoder());
        log_message(QStringLiteral("[INFO] Main Window :: set hardware decoder :: selected configuration : ") + value);
        settings.set_hardware_decoder(value);
    }
    // The start-up reads this file to choose the renderer of the next start.
    Settings::write_render_hint(value);
    if (render_engine_action) {
        render_engine_action->setText(kRenderEngine);
        render_engine_action->setIcon(render_engine_icon());
    }
    Prompt::message(PromptQuestion::notice(QMessageBox::Information, QString(), QStringLiteral("Information"),
                                           QStringLiteral("Ok"),
                                           QStringLiteral("Veuillez redémarrer l'application pour prendre en compte la modification")));
}

void MainWindow::add_proxy_action()
{
    const bool system = QNetworkProxyFactory::usesSystemConfiguration();
    proxy_action = toolbar_action(proxy_icon(system),
                                  system ? tr("Desactiver le proxy système") : tr("Activer le proxy système"));
    connect(proxy_action, &QAction::triggered, this, &MainWindow::set_network_proxy);
}

void MainWindow::set_network_proxy()
{
    const bool now = !QNetworkProxyFactory::usesSystemConfiguration();
    log_message(QStringLiteral("[INFO] Main Window :: set_network_proxy :: use system configuration : ") + flag(now));
    QNetworkProxyFactory::setUseSystemConfiguration(now);
    {
        Settings settings{QString()};
        settings.set_use_system_proxy(now);
    }
    if (proxy_action) {
        proxy_action->setText(now ? tr("Desactiver le proxy système") : tr("Activer le proxy système"));
        proxy_action->setIcon(proxy_icon(now));
    }
    log_message(QStringLiteral("[INFO] Main Window :: set_network_proxy :: http_proxy : ")
                + without_credentials(qEnvironmentVariable("http_proxy")));
    log_message(QStringLiteral("[INFO] Main Window :: set_network_proxy :: https_proxy : ")
                + without_credentials(qEnvironmentVariable("https_proxy")));
}

void MainWindow::on_update_available(const QString& version_label)
{
    if (connection_widget)
        connection_widget->show_update_banner(version_label);
    show_update_badge();
}

void MainWindow::show_update_badge()
{
    BrowserApplication* app = BrowserApplication::instance();
    if (!main_toolbar || Http_singleton::instance()->is_kiosk() || !app || !app->is_update_available())
        return;
    if (update_badge_action && main_toolbar->actions().contains(update_badge_action.data()))
        return;
    if (update_badge_action) {
        // Taken off by a rebuild: replaced, so the toolbar holds it once.
        update_badge_action->deleteLater();
        update_badge_action = nullptr;
    }
    auto* action = new QAction(QIcon(QStringLiteral(":/imgs/update/cloud-download.svg")), tr("Mise à jour"), this);
    action->setToolTip(tr("Mise à jour disponible — cliquer pour installer"));
    main_toolbar->addAction(action);
    connect(action, &QAction::triggered, app, &BrowserApplication::show_update_dialog);
    if (auto* button = qobject_cast<QToolButton*>(main_toolbar->widgetForAction(action))) {
        button->setObjectName(QStringLiteral("toolbarUpdateBadge"));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(20, 20));
        button->setStyleSheet(QStringLiteral(
            "QToolButton#toolbarUpdateBadge { background:rgba(33,150,243,0.16); border:0px; border-radius:6px; "
            "padding:2px 5px; margin:0px 6px; }QToolButton#toolbarUpdateBadge:hover   { "
            "background:rgba(33,150,243,0.30); }QToolButton#toolbarUpdateBadge:pressed { "
            "background:rgba(33,150,243,0.42); }"));
    }
    update_badge_action = action;
}

// ------------------------------------------------------------ pages and tab commands

void MainWindow::display_raw_download()
{
    log_message(QStringLiteral("[INFO] Main Window :: display_raw_download"));
}

namespace {
// A page tab: one content widget, no margins, on the pages' dark ground.
void lay_out_page(QWidget* page, QWidget* content)
{
    auto* layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    page->setAcceptDrops(true);
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
}
} // namespace

void MainWindow::display_ze_transcode()
{
    log_message(QStringLiteral("[INFO] Main Window :: display_ze_transcode"));
    if (tab_widget->has_transfer_page())
        return;
    auto* page = new CentralWidget_ZeTranscode(this);
    page->transcode_presentation = new Ze_Transcode_presentation(page);
    page->transcode_presentation->set_geometry(tab_widget->geometry());
    page->setGeometry(tab_widget->geometry());
    lay_out_page(page, page->transcode_presentation);
    tab_widget->setCurrentIndex(tab_widget->addTab(page, QStringLiteral("TRANSMISSION VIDEO")));
}

void MainWindow::display_viviviva_new_version()
{
    log_message(QStringLiteral("[INFO] Main Window :: display viviviva new version"));
    if (tab_widget->has_player_page())
        return;
    auto* page = new Centralwidget_viviviva(this);
    auto* player = new Ze_Player_qmlpresentation();
    page->player = player;
    lay_out_page(page, player);
    tab_widget->setCurrentIndex(tab_widget->addTab(page, QStringLiteral("VIVIVIVA")));
}

void MainWindow::slotDownloadManager()
{
    if (DownloadManager* manager = BrowserApplication::download_manager()) {
        manager->show();
        manager->raise();
    }
}

void MainWindow::back_tab()
{
    tab_widget->previous_page(-1);
}

void MainWindow::clone_tab()
{
    tab_widget->cloneTabinNewWindow(-1);
}

void MainWindow::send_zelog()
{
    log_message(QStringLiteral("[INFO] Main Window :: send_zelog"));
    show_reporter_widget(QString(), QString());
}

void MainWindow::analyse_current_tab()
{
    log_message(QStringLiteral("[INFO] Main Window :: set analyse on current tab"));
    WebView* view = tab_widget->get_current_webview();
    if (!view)
        return;
    view->set_analyse_tool();
    const int index = tab_widget->indexOf(view);
    if (index < 0)
        return;
    if (view->has_analyse_tool()) {
        tab_widget->setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
    } else if (BrowserApplication* app = BrowserApplication::instance()) {
        tab_widget->setTabIcon(index, app->default_icon(view->url()));
    }
}

Centralwidget_zedownload* MainWindow::make_download_page()
{
    auto* page = new Centralwidget_zedownload(this);
    auto* layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    page->presentation = new Download_presentation(nullptr);
    page->presentation->set_display_geometry(tab_widget->geometry());
    layout->addWidget(page->presentation);
    page->setAcceptDrops(true);
    page->setGeometry(tab_widget->geometry());
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
    return page;
}

void MainWindow::display_download_details()
{
    display_download_details(QList<Presentation_Interface*>());
}

void MainWindow::display_download_details(DownloadMultiItems_Presentation* row)
{
    log_message(QStringLiteral("[INFO] Main Window :: display_download_details :: multi items version"));
    show_download_page(QList<Presentation_Interface*>{row}, false);
}

void MainWindow::display_download_details(const QList<Presentation_Interface*>& rows)
{
    log_message(QStringLiteral("[INFO] Main Window :: display_download_details for download encode items"));
    // Nothing to add to a page that is there: the current tab stays.
    if (rows.isEmpty() && tab_widget->get_download_page())
        return;
    show_download_page(rows, true);
}

void MainWindow::show_download_page(const QList<Presentation_Interface*>& rows, bool log_rows)
{
    Centralwidget_zedownload* page = tab_widget->get_download_page();
    if (!page) {
        page = make_download_page();
        for (Presentation_Interface* row : rows)
            page->presentation->add_item(row);
        page->tab_index = tab_widget->addTab(page, QStringLiteral("TELECHARGEMENTS"));
    } else {
        for (Presentation_Interface* row : rows) {
            // get_filename is the row's file path.
            if (log_rows)
                log_message(QStringLiteral("[INFO] Main Window :: display_download_details :: item->get_filename() + ")
                            + row->get_filename());
            page->presentation->add_item(row);
        }
    }
    // By its widget: a stored index goes stale when an earlier tab closes.
    tab_widget->setCurrentWidget(page);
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

bool MainWindow::favourite_points_to(const FavorisEntry& favourite, const QUrl& server)
{
    const QUrl to(favourite.connection_url, QUrl::TolerantMode);
    auto port_of = [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    return !to.host().isEmpty() && to.host().compare(server.host(), Qt::CaseInsensitive) == 0
        && port_of(to) == port_of(server);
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
    const QUrl server(base_address_of(view));
    for (const QString& key : settings.get_favoris_list()) {
        const QString from = settings.get_favoris_migrate_from(key);
        if (from.isEmpty() || from == scope || !key.endsWith(suffix, Qt::CaseSensitive))
            continue;
        // Another server with the same login: the move waits for its own.
        if (!favourite_points_to(settings.get_favoris(key), server))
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
    // The answer comes later, maybe after a tab change: it belongs to this
    // view and this session, or to nobody.
    QPointer<MainWindow> self(this);
    QPointer<WebView> asking(view);
    // The engine answers while it takes a closed tab's page down, when the
    // view (and maybe the window) is already half destroyed.
    std::shared_ptr<const bool> living = view->liveness();
    const QString session_id = view->get_session_id();
    view->page()->runJavaScript(QStringLiteral("typeof zeuserjsondata !== 'undefined' ? zeuserjsondata : null"),
                                [self, asking, living, session_id](const QVariant& result) {
                                    if (!*living) {
                                        log_message(QStringLiteral("[INFO] Main Window :: register favorite :: onglet fermé, réponse ignorée"));
                                        return;
                                    }
                                    if (self)
                                        self->favorite_answer(asking, session_id, result);
                                });
}

void MainWindow::favorite_answer(WebView* asking, const QString& session_id, const QVariant& result)
{
    if (!asking || asking->get_session_id() != session_id) {
        log_message(QStringLiteral("[INFO] Main Window :: register favorite :: onglet fermé ou session changée, réponse ignorée"));
        return;
    }
    const QString proto = asking->get_server_proto();
    const QString address = asking->get_server_address();
    const QString port = asking->get_server_port();
    const QString auto_key = asking->get_session_auto_key();
    const QString user_login = asking->get_user_login();
    const QString hostname = asking->get_server_hostname();
    const QString vpn_domain = asking->get_vpn_domain();
    log_message(QStringLiteral("[INFO] Main Window :: ip value     :: ") + address);
    log_message(QStringLiteral("[INFO] Main Window :: session value     :: ***"));
    if (proto.isEmpty() || address.isEmpty() || port.isEmpty())
        return;

    const QJsonObject data = QJsonDocument::fromJson(result.toString().toUtf8()).object();
    const QString login = data.value(QStringLiteral("user_login")).toString();
    const QString password = data.value(QStringLiteral("user_pass64")).toString();
    log_message(QStringLiteral("[INFO] Main Window :: identifiants de session reçus (masqués) :: login %1 / mot de passe %2")
                    .arg(login.isEmpty() ? QStringLiteral("absent") : QStringLiteral("présent"),
                         password.isEmpty() ? QStringLiteral("absent") : QStringLiteral("présent")));

    FavorisRegister* registration = nullptr;
    bool propose = false;
    if (!login.isEmpty() && !password.isEmpty()) {
        registration = new FavorisRegister(proto, address, port, session_id, vpn_domain, login, password);
    } else if (auto_key.isEmpty() || user_login.isEmpty()) {
        registration = new FavorisRegister(proto, address, port, session_id, vpn_domain, QString(), QString());
    } else {
        registration =
            new FavorisRegister(proto, address, port, session_id, vpn_domain, auto_key, hostname, user_login);
        propose = true;
    }
    // Kept by the window until its last reply and question are done.
    registration->setParent(this);
    favoris_register = registration;
    if (connection_widget)
        connect(registration, &FavorisRegister::reload_favoris, connection_widget,
                &MainConnectionWidget::reloadFavoris);
    connect(registration, &FavorisRegister::finished, registration, &QObject::deleteLater);
    if (propose)
        registration->propose_favorite(QString(), QString());
    else
        registration->get_favorite_informations();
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
