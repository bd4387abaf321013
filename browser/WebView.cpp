#include "browser/WebView.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebPage.h"
#include "update/DownloadBinary.h"

#include <QAction>
#include <QToolBar>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>

namespace {
QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

int default_port(const QString& scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// The window of a view that sits in a tab of a main window, else null.
MainWindow* main_window_of(QWidget* parent_widget)
{
    auto* tabs = qobject_cast<TabWidget*>(parent_widget);
    return tabs ? qobject_cast<MainWindow*>(tabs->get_parent_window()) : nullptr;
}
} // namespace

WebView::WebView(bool need_redirect_, const QString& session_id_, QWidget* parent, bool from_middle_mouse_button_)
    : QWebEngineView(parent),
      parent_widget(parent),
      session_id(session_id_),
      from_middle_mouse_button(from_middle_mouse_button_),
      need_redirect(need_redirect_)
{
    plugin_controller = std::make_unique<PluginController>(nullptr);
    log_message(QStringLiteral("[INFO] Web View :: construct :: from middle mouse ") + flag(from_middle_mouse_button));
    connect(this, &QWebEngineView::loadStarted, this, &WebView::on_load_started);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::on_url_changed);
    connect(this, &QWebEngineView::loadProgress, this, &WebView::on_load_progress);
    connect(this, &QWebEngineView::loadFinished, this, &WebView::on_load_finished);
    connect(this, &QWebEngineView::iconChanged, this, [this] { emit favIconChanged(favIcon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, &WebView::on_render_process_terminated);
}

WebView::~WebView()
{
    *alive = false;
    log_message(QStringLiteral("[INFO] Web View :: destroy"));
    unload_all_plugins();
    unload_analyse_tool();
    plugin_controller.reset();
}

// ------------------------------------------------------------ page and channel

void WebView::set_web_page(WebPage* page)
{
    if (current_web_page) {
        disconnect(current_web_page, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
        disconnect(current_web_page, &QWebEnginePage::authenticationRequired, this,
                   &WebView::handleAuthenticationRequired);
        disconnect(current_web_page, &QWebEnginePage::featurePermissionRequested, this,
                   &WebView::handleFeaturePermissionRequested);
        disconnect(current_web_page, &QWebEnginePage::proxyAuthenticationRequired, this,
                   &WebView::handleProxyAuthenticationRequired);
        disconnect(current_web_page, &QWebEnginePage::registerProtocolHandlerRequested, this,
                   &WebView::handleRegisterProtocolHandlerRequested);
    }
    current_web_page = page;
    if (!page) {
        setPage(nullptr);
        return;
    }
    for (QWebEnginePage::WebAction act :
         {QWebEnginePage::Forward, QWebEnginePage::Back, QWebEnginePage::Reload, QWebEnginePage::Stop}) {
        QAction* action = page->action(act);
        connect(action, &QAction::changed, this, [this, act, action] {
            emit webActionEnabledChanged(act, action->isEnabled());
        });
    }
    setPage(page);
    connect(page, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
    connect(page, &QWebEnginePage::authenticationRequired, this, &WebView::handleAuthenticationRequired);
    connect(page, &QWebEnginePage::featurePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this, &WebView::handleProxyAuthenticationRequired);
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &WebView::handleRegisterProtocolHandlerRequested);
}

void WebView::init_web_channel()
{
    log_message(QStringLiteral("[INFO] Web View :: init Web Channel "));
    auto* channel = new QWebChannel(this);
    js_interface = new JsInterface(this);
    page()->setWebChannel(channel, 0);
    channel->registerObject(QStringLiteral("JsInterface"), js_interface);
}

QIcon WebView::favIcon() const
{
    // Pages without an icon of their own leave the tab icon empty.
    return icon();
}

// ------------------------------------------------------------ origins and redirects

void WebView::set_server_origin(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return;
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host());
    origin.setPort(url.port(default_port(origin.scheme())));
    server_origin = origin;
}

bool WebView::same_origin(const QUrl& a, const QUrl& b)
{
    const QString sa = a.scheme().toLower();
    const QString sb = b.scheme().toLower();
    if (sa.isEmpty() || sa != sb)
        return false;
    if (a.host().isEmpty() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    return a.port(default_port(sa)) == b.port(default_port(sb));
}

bool WebView::is_server_origin(const QUrl& page_url) const
{
    return server_origin.isValid() && same_origin(server_origin, page_url);
}

QString WebView::redirect_address(const QString& base, const QString& session_id, const QUrl& url)
{
    QString target = url.path(QUrl::FullyDecoded);
    if (!url.query().isEmpty())
        target += QLatin1Char('?') + url.query();
    return base + QStringLiteral("/bin/zeredirect.php?PHPSESSID=") + session_id + QStringLiteral("&REDIRECTION=")
        + QString::fromLatin1(target.toUtf8().toBase64());
}

void WebView::do_redirect(const QUrl& url)
{
    if (url.isEmpty() || !url.isValid() || !need_redirect || url.toString().contains(QLatin1String("zeaccount")))
        return;
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url ") + log_url(url));
    const QString server = url.scheme() + QStringLiteral("://") + url.authority();
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: server_url ")
                + log_url(server));
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.query() ")
                + mask_secrets(QLatin1Char('?') + url.query()).mid(1));
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.path() ")
                + url.path(QUrl::FullyDecoded));
    const QString redirect = redirect_address(server, session_id, url);
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: load redirect url ") + log_url(redirect));
    need_redirect = false;
    load(QUrl(redirect));
}

void WebView::open_direct_url_in_new_tab(const QUrl& url, bool is_brivane)
{
    if (!main_window_of(parent_widget))
        return;
    static_cast<TabWidget*>(parent_widget)->openDirectUrlInNewTab(url, is_brivane);
}

QString WebView::server_base() const
{
    return server_proto + QStringLiteral("://") + server_address + QLatin1Char(':') + server_port;
}

// ------------------------------------------------------------ loading

void WebView::on_load_started()
{
    log_message(QStringLiteral("[INFO] Web View :: load started"));
    if (need_reload) {
        log_message(QStringLiteral("[INFO] Web View :: load started :: from force reload"));
        need_reload = false;
    } else {
        plugin_controller->set_reload_timestamp(QString());
    }
    load_progress = 0;
    emit favIconChanged(favIcon());
    unload_all_plugins();
    log_message(QStringLiteral("[INFO] Web View :: load started :: url ") + log_url(url()));
    log_message(QStringLiteral("[INFO] Web View :: load started :: need redirect ") + flag(need_redirect));
}

void WebView::on_load_progress(int progress)
{
    log_message(QStringLiteral("[INFO] Web View :: loadProgress ") + log_url(url()));
    load_progress = progress;
}

void WebView::on_url_changed(const QUrl& new_url)
{
    log_message(QStringLiteral("[INFO] Web View :: urlChanged :: current url     ") + log_url(last_loaded_url));
    log_message(QStringLiteral("[INFO] Web View :: urlChanged :: new url         ") + log_url(new_url));
    plugin_controller->set_reload_timestamp(QString());

    const QString text = new_url.toString();
    QString without_hash = text;
    without_hash.remove(QLatin1Char('#'));
    if (!new_url.isEmpty() && new_url.isValid() && text.contains(QLatin1Char('#'))
        && without_hash == last_loaded_url.toString()) {
        log_message(QStringLiteral("[INFO] Web View :: JS event, no need to reload plugin"));
    } else if (text.contains(QLatin1String("/main.php?section=playback")) && text.contains(QLatin1String("msync=1"))) {
        log_message(QStringLiteral("[INFO] Web View ::  contain /main.php?section=playback, , no need to reload plugin"));
    } else {
        unload_all_plugins();
    }

    if (from_middle_mouse_button) {
        log_message(QStringLiteral("[INFO] Web View :: urlChanged :: do_redirect ") + log_url(new_url));
        do_redirect(new_url);
    }
}

void WebView::on_load_finished(bool ok)
{
    last_loaded_url = url();
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: url :: ") + log_url(last_loaded_url));
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: success :: ") + flag(ok));
    load_progress = ok ? 100 : -1;
    emit favIconChanged(favIcon());
    from_middle_mouse_button = false;

    // The results come back later; the view may be gone by then.
    QPointer<WebView> self(this);
    std::shared_ptr<bool> living = alive;
    auto usable = [self, living] { return self && *living; };
    page()->runJavaScript(QStringLiteral("zeusersession"), [self, usable](const QVariant& result) {
        if (usable())
            self->apply_session(result);
    });
    page()->runJavaScript(QStringLiteral("typeof zeappcontrol !== 'undefined' ? zeappcontrol : null"),
                          [self, usable](const QVariant& result) {
                              if (usable())
                                  self->apply_app_control(result);
                          });
    if (ok && !from_workspace_restore) {
        QString path = last_loaded_url.path(QUrl::FullyDecoded);
        if (last_loaded_url.hasFragment())
            path += QLatin1Char('#') + last_loaded_url.fragment(QUrl::FullyDecoded);
        if (path.count(QLatin1Char('/')) == 1) {
            page()->runJavaScript(QStringLiteral("zeworkspaces"), [self, usable](const QVariant& result) {
                if (usable())
                    self->apply_workspaces(result);
            });
        }
    }

    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        log_message(QStringLiteral("[INFO] Web View :: :: loadFinished :: screen detected at ") + QString::number(g.x())
                    + QLatin1Char(',') + QString::number(g.y()) + QLatin1Char(',') + QString::number(g.width())
                    + QLatin1Char(',') + QString::number(g.height()));
    }
}

void WebView::apply_session(const QVariant& result)
{
    const QJsonObject session = QJsonDocument::fromJson(result.toString().toUtf8()).object();
    const QUrl view_url = url();

    // Session ids and keys are secrets: the log only says that one came.
    const QString sid = session.value(QStringLiteral("sessionid")).toString();
    if (!sid.isEmpty()) {
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get sessionid ***"));
        session_id = sid;
    } else {
        session_id.clear();
    }
    session_auto_key = session.value(QStringLiteral("session_auto_key")).toString();
    if (!session_auto_key.isEmpty())
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get session_auto_key ***"));
    server_hostname = session.value(QStringLiteral("server_hostname")).toString();
    if (!server_hostname.isEmpty())
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get server_hostname ") + server_hostname);
    user_login = session.value(QStringLiteral("user_login")).toString();
    if (!user_login.isEmpty())
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get user login ") + user_login);

    server_address = session_server_address(session.value(QStringLiteral("server_address")).toString(), view_url);
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get server address ") + server_address);

    // The page's own protocol cannot change the view's.
    server_proto = view_url.scheme();
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto ") + server_proto);

    const QString page_port = session.value(QStringLiteral("server_port")).toString();
    server_port = session_server_port(server_proto, page_port, view_url);
    if (!page_port.isEmpty())
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: get server_port ") + server_port);

    check_server_update();

    if (!session_ready && !session_id.isEmpty()) {
        session_ready = true;
        // A view opened without a known server takes its first session's.
        if (!server_origin.isValid())
            set_server_origin(view_url);
        emit sessionReady();
    }
}

QString WebView::session_server_address(const QString& page_address, const QUrl& view_url)
{
    if (!page_address.isEmpty() && page_address == view_url.host(QUrl::FullyDecoded))
        return page_address;
    return view_url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort).authority();
}

QString WebView::session_server_port(const QString& proto, const QString& page_port, const QUrl& view_url)
{
    const int url_port = view_url.port();
    const QString own = url_port >= 0 ? QString::number(url_port) : QString::number(default_port(proto));
    if (page_port.isEmpty())
        return own;
    if ((proto == QLatin1String("https") && page_port != QLatin1String("80"))
        || (proto == QLatin1String("http") && page_port != QLatin1String("443")))
        return page_port;
    return own;
}

void WebView::check_server_update()
{
    Http_singleton* hs = Http_singleton::instance();
    if (hs->is_autoupdate_started())
        return;
    // Updates stay off when the operator disabled them and in kiosk mode.
    if (!hs->is_autoupdate_enabled() || hs->is_kiosk()) {
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: check for update :: disabled"));
        return;
    }
    const QString apps = server_base() + QStringLiteral("/cgi-bin/zeapp");
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: check for update on :: ") + log_url(apps));
    DownloadBinary checker(hs->get_version(), nullptr, nullptr);
    checker.setQuitAfterLaunch(true);
    checker.checkServerUpdate(QUrl::fromUserInput(apps), true, true, true, true);
}

void WebView::apply_app_control(const QVariant& result)
{
    if (result.isNull() || !result.isValid())
        return;
    const QJsonObject control = QJsonDocument::fromJson(result.toString().toUtf8()).object();
    page_auto_reload = control.value(QStringLiteral("zepageautoreload")).toBool(true);
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: zeappcontrol :: page auto reload ")
                + flag(page_auto_reload));
}

void WebView::apply_workspaces(const QVariant& result)
{
    if (result.isNull() || !result.isValid())
        return;
    const QString text = result.toString();
    if (text.isEmpty()) {
        log_message(QStringLiteral("[INFO] Web View :: loadFinished :: workspace :: no workspace to load"));
        return;
    }
    const QString scope = server_base() + QLatin1Char('-') + user_login;
    UserWorkspace_utility workspace(server_proto, server_address, server_port);
    workspace.restore_user_workspace(parent_widget, text, scope);
}

// ------------------------------------------------------------ windows a page asks for

QWebEngineView* WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    qDebug() << "WebView :: createWindow ::" << type;
    MainWindow* window = main_window_of(parent_widget);
    if (!window)
        return nullptr;
    TabWidget* tabs = window->get_tab_widget();
    WebView* view = nullptr;
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebDialog:
        log_message(QStringLiteral("[WARN] Web View :: createWindow :: pop-up windows not available in this build"));
        return nullptr;
    case QWebEnginePage::WebBrowserTab:
        view = tabs->webCreateTab(true, session_id, profile, vpn_domain, false);
        break;
    case QWebEnginePage::WebBrowserBackgroundTab:
        view = tabs->createTab(true, session_id, true, false, QString(), false);
        break;
    default:
        return nullptr;
    }
    // The new tab belongs to this view's server, whatever its first address.
    if (view)
        view->server_origin = server_origin;
    return view;
}

// ------------------------------------------------------------ input

bool WebView::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && child != this) {
            if (event->type() == QEvent::ChildAdded)
                child->installEventFilter(this);
            else
                child->removeEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool WebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
            log_message(QStringLiteral("[INFO] Web View :: Mid MouseButtonRelease"));
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
            ctrl_pressed = true;
        break;
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
            ctrl_pressed = false;
        break;
    case QEvent::Wheel:
        if (ctrl_pressed)
            return true;  // no zoom by Control and wheel
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void WebView::contextMenuEvent(QContextMenuEvent*)
{
    // Pages have no context menu.
}

// ------------------------------------------------------------ plugins

std::optional<QRect> WebView::page_area() const
{
    MainWindow* window = main_window_of(parent_widget);
    if (!window)
        return std::nullopt;
    // The view's own window, not the active one: a page in a background
    // window must not place its videos by another window's bars.
    QRect area = window->geometry();
    int offset = window->get_tab_widget()->get_tab_bar()->height();
    QToolBar* toolbar = window->get_navigation_toolbar();
    if (toolbar && toolbar->isVisible())
        offset += toolbar->height();
    area.setTop(area.top() + offset);
    return area;
}

void WebView::unload_all_plugins()
{
    log_message(QStringLiteral("[INFO] Web View :: unload all plugins"));
    plugin_controller->destroy_all_video_plugins();
    plugin_controller->destroy_sound_player();
    plugin_controller->destroy_audio_stream();
    plugin_controller->destroy_audio_recorder();
    plugin_controller->destroy_joystick_plugin();
}

void WebView::unload_video_plugins()
{
    plugin_controller->destroy_all_video_plugins();
}

void WebView::unload_video_plugin(int video_id)
{
    log_message(QStringLiteral("[INFO] Web View :: unload video plugin ") + QString::number(video_id));
    if (video_id == 666)
        plugin_controller->set_reload_timestamp(QString());
    plugin_controller->destroy_video_plugin(video_id);
    log_message(QStringLiteral("[INFO] Web View :: unload video plugin :: count ")
                + QString::number(plugin_controller->get_video_plugin_count()));
}

// ------------------------------------------------------------ diagnostics

bool WebView::set_analyse_tool()
{
    log_message(QStringLiteral("[INFO] Web view :: set analyse tool"));
    const QString server = server_base();
    if (analyse_tool) {
        unload_analyse_tool();
        return true;
    }
    if (server_address.isEmpty() || server_proto.isEmpty()) {
        log_message(
            QStringLiteral("[WARN] Web View :: :: set analyse tool :: failed to create analyse tool for server :: ")
            + server);
        return false;
    }
    log_message(QStringLiteral("[WARN] Web View :: :: set analyse tool :: diagnostics not available in this build :: ")
                + server);
    return false;
}

void WebView::unload_analyse_tool()
{
    if (!analyse_tool)
        return;
    log_message(QStringLiteral("[INFO] Web View :: :: unload analyse tool"));
    analyse_tool.reset();
}

// ------------------------------------------------------------ window events

void WebView::event_window_move(QPoint, QPoint)
{
    // Moving the video windows with their main window is not built yet:
    // they stay where the page last placed them (the end of the move logs it).
}

void WebView::event_window_move_finished()
{
    log_message(QStringLiteral("[INFO] WebView :: event_window_move_finished"));
    log_message(QStringLiteral("[INFO] WebView :: event_window_move_finished :: plugin count ")
                + QString::number(plugin_controller->get_video_plugin_count()));
    if (!plugin_controller->is_empty())
        log_message(QStringLiteral("[WARN] WebView :: event_window_move_finished :: video windows following the "
                                   "window not available in this build"));
}

void WebView::event_window_resize_finished()
{
    log_message(QStringLiteral("[INFO] WebView :: event_window_resize_finished"));
    log_message(QStringLiteral("[INFO] WebView :: event_window_resize_finished :: plugin count ")
                + QString::number(plugin_controller->get_video_plugin_count()));
    if (!plugin_controller->is_empty())
        log_message(QStringLiteral("[WARN] WebView :: event_window_resize_finished :: video windows following the "
                                   "window not available in this build"));
}

void WebView::event_window_resize(QResizeEvent*)
{
    // Following a resize with the video windows is not built yet (the end
    // of the resize logs it).
}

void WebView::event_window_deactivate()
{
    log_message(QStringLiteral("[INFO] WebView :: event window deactivate"));
}

void WebView::event_window_activate()
{
    log_message(QStringLiteral("[INFO] WebView :: event window activate :: need reload :: ") + flag(need_reload));
    if (need_reload)
        reload();
}

void WebView::event_window_hide()
{
    log_message(QStringLiteral("[INFO] WebView :: event window hide :: need reload :: ") + flag(need_reload));
    window_hidden = true;
    if (need_reload) {
        for (int id : plugin_controller->get_video_plugin_ids())
            unload_video_plugin(id);
    }
}

void WebView::event_window_show()
{
    log_message(QStringLiteral("[INFO] Web View :: event window show"));
    window_hidden = false;
    if (need_reload)
        reload();
}

void WebView::event_window_url_show(bool, int)
{
}

void WebView::showEvent(QShowEvent*)
{
    MainWindow* window = main_window_of(parent_widget);
    if (window && !window->isMinimized())
        event_window_show();
}

void WebView::hideEvent(QHideEvent*)
{
    event_window_hide();
}

// ------------------------------------------------------------ engine requests

void WebView::handleCertificateError(QWebEngineCertificateError error)
{
    // The engine's verification stays in force: without the certificate
    // prompt, an unverified certificate is refused.
    log_message(QStringLiteral("[WARN] Web view :: handleCertificateError :: certificate prompt not available in this "
                               "build, rejected :: url=")
                + log_url(error.url()));
    error.rejectCertificate();
}

void WebView::handleAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth)
{
    log_message(QStringLiteral("[WARN] Web view :: handleAuthenticationRequired :: password prompt not available in "
                               "this build, cancelled :: url=")
                + log_url(requestUrl));
    *auth = QAuthenticator();
}

void WebView::handleFeaturePermissionRequested(const QUrl& securityOrigin, QWebEnginePage::Feature feature)
{
    log_message(QStringLiteral("[WARN] Web view :: handleFeaturePermissionRequested :: permission prompt not available "
                               "in this build, denied :: ")
                + log_url(securityOrigin) + QStringLiteral(" :: ") + QString::number(int(feature)));
    page()->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionDeniedByUser);
}

void WebView::handleProxyAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth, const QString&)
{
    log_message(QStringLiteral("[WARN] Web view :: handleProxyAuthenticationRequired :: proxy password prompt not "
                               "available in this build, cancelled :: url=")
                + log_url(requestUrl));
    *auth = QAuthenticator();
}

void WebView::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    log_message(QStringLiteral("[WARN] Web view :: handleRegisterProtocolHandlerRequested :: prompt not available in "
                               "this build, refused :: ")
                + request.scheme());
    request.reject();
}

void WebView::on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code)
{
    log_message(QStringLiteral("[INFO] Web View :: renderProcessTerminated"));
    log_message(QStringLiteral("[WARN] Web View :: renderProcessTerminated :: reload prompt not available in this "
                               "build :: status ")
                + QString::number(int(status)) + QStringLiteral(" :: code ") + QString::number(exit_code));
}
