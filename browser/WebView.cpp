/*
 * Runs one browser view of the client: it decides which documents may reach the native objects
 * over a QWebChannel, carries the page's session into redirects, new tabs and workspace restores,
 * and keeps the video windows in step with the tab. Engine signals arrive through the handlers
 * connected in the constructor and in set_web_page. The bridge decision is worked out again in
 * update_bridge as loads progress. Windows opened by a page are held hidden until follow_held_load
 * sees their own document or a copy of what was written into them. Script results and prompts come
 * back late, so those paths check that the view still exists. A resize may set need_reload, and
 * the next show or activation then reloads the page.
 */
#include "browser/WebView.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "bridge/JsInterface.h"
#include "bridge/JsInterfaceFacade.h"
#include "bridge/PluginController.h"
#include "browser/AnalyseTools.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebPage.h"
#include "browser/WebPopupWindow.h"
#include "bridge/VideoPlugin.h"
#include "update/DownloadBinary.h"
#include "video/Canvas.h"

#include <QAction>
#include <QCryptographicHash>
#include <QToolBar>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {
QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// The one name by which install_page_guard finds the guard it replaces and copy_written_document
// finds the one it takes out. A guard inserted under another name would stay in the page for good.
const char kPageGuardName[] = "ostrel-page-guard";

// Read in a world of our own, so that the page's scripts can change none of
// it: the written document without its scripts (they ran once already; a
// second run would print twice or add rows twice), its base address and its
// origin.
const char kWrittenDocumentScript[] = R"JS((function() {
  var root = document.documentElement;
  var copy = root ? root.cloneNode(true) : null;
  if (copy) {
    var scripts = copy.getElementsByTagName('script');
    while (scripts.length)
      scripts[0].parentNode.removeChild(scripts[0]);
  }
  var html = copy ? copy.outerHTML : '';
  if (document.compatMode === 'CSS1Compat')
    html = '<!DOCTYPE html>' + html;
  // A document never opened keeps the blank address; its writer's is the base.
  var base = document.baseURI;
  if (/^about:/.test(base)) {
    try {
      base = window.opener.document.baseURI;
    } catch (e) {
    }
  }
  return [html, base, self.origin];
})())JS";

// An empty address counts as blank, and so does every about: address, so a window that has just
// been opened is not taken to have started a document of its own.
bool is_blank_address(const QUrl& url)
{
    return url.isEmpty() || url.scheme() == QLatin1String("about");
}

// Expects the scheme in lower case, as its callers pass it. The -1 for other schemes is also what
// QUrl::port() gives when an address names no port, so for those schemes a missing port is still
// compared as missing.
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
    // qobject_cast gives null for a null pointer and for a widget of another type, so a view whose
    // parent is no TabWidget simply has no main window. The callers take null as the sign to open
    // no tab, offer no update and place no video by window bars.
    auto* tabs = qobject_cast<TabWidget*>(parent_widget);
    return tabs ? qobject_cast<MainWindow*>(tabs->get_parent_window()) : nullptr;
}
} // namespace

// parent_widget keeps the parent given here instead of asking parentWidget() later, because Qt
// changes that one whenever the view is moved into a stack or a layout. main_window_of needs the
// original to find the tabs.
WebView::WebView(bool need_redirect_, const QString& session_id_, QWidget* parent, bool from_middle_mouse_button_)
    : QWebEngineView(parent),
      parent_widget(parent),
      session_id(session_id_),
      from_middle_mouse_button(from_middle_mouse_button_),
      need_redirect(need_redirect_)
{
    // Made before the signals are connected: on_load_started, on_url_changed and the window events
    // use the controller without a null check.
    plugin_controller = std::make_unique<PluginController>(nullptr);
    log_message(QStringLiteral("[INFO] Web View :: construct :: from middle mouse ") + flag(from_middle_mouse_button));
    connect(this, &QWebEngineView::loadStarted, this, &WebView::on_load_started);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::on_url_changed);
    connect(this, &QWebEngineView::loadProgress, this, &WebView::on_load_progress);
    connect(this, &QWebEngineView::loadFinished, this, &WebView::on_load_finished);
    connect(this, &QWebEngineView::iconChanged, this, [this] { emit favIconChanged(favIcon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, &WebView::on_render_process_terminated);
}

// Clearing alive comes first, so that a script result delivered while the members are being torn
// down is dropped. A QPointer alone would still point at the view then, since it is cleared by a
// base class destructor that runs after this body.
WebView::~WebView()
{
    *alive = false;
    log_message(QStringLiteral("[INFO] Web View :: destroy"));
    // Errors waiting for a prompt that will not come back to this view.
    for (auto it = pending_certificate_errors.begin(); it != pending_certificate_errors.end(); ++it) {
        for (QWebEngineCertificateError& error : it.value())
            error.rejectCertificate();
    }
    pending_certificate_errors.clear();
    // The plugins go while the controller still exists, because unload_all_plugins reaches them
    // through it without a null check. Resetting the controller any earlier would end in a null
    // dereference here.
    unload_all_plugins();
    unload_analyse_tool();
    plugin_controller.reset();
}

// ------------------------------------------------------------ page and channel

void WebView::set_web_page(WebPage* page)
{
    // A page that outlives the switch would otherwise go on changing the bridge flags and raising
    // prompts in this view. Each connection made further down to a page signal needs its
    // counterpart in this list.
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
        disconnect(current_web_page, &WebPage::mainFrameDocument, this, &WebView::on_main_frame_document);
        // This slot is a lambda, which cannot be named again to disconnect it. A null method cuts
        // all connections of the signal to this view instead.
        disconnect(current_web_page, &WebPage::openedByFrameElsewhere, this, nullptr);
        disconnect(current_web_page, &QWebEnginePage::loadingChanged, this, &WebView::on_loading_changed);
        disconnect(current_web_page, &QWebEnginePage::navigationRequested, this, &WebView::on_navigation_requested);
    }
    current_web_page = page;
    // No document of the new page has been reported yet. bridge_attached is cleared without
    // touching a channel, because a channel is set on the page and not on the view; left true,
    // update_bridge would believe the new page had the bridge already and skip setting it.
    document_on_server = false;
    bridge_attached = false;
    if (!page) {
        setPage(nullptr);
        return;
    }
    for (QWebEnginePage::WebAction act :
         {QWebEnginePage::Forward, QWebEnginePage::Back, QWebEnginePage::Reload, QWebEnginePage::Stop}) {
        // QAction::changed is sent for a new text or icon as well as for the enabled state, so
        // receivers of webActionEnabledChanged may hear the same state twice in a row.
        QAction* action = page->action(act);
        connect(action, &QAction::changed, this, [this, act, action] {
            emit webActionEnabledChanged(act, action->isEnabled());
        });
    }
    // Comes before install_page_guard, which reads the page back through page() and would
    // otherwise put the guard into the former one.
    setPage(page);
    connect(page, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
    connect(page, &QWebEnginePage::authenticationRequired, this, &WebView::handleAuthenticationRequired);
    connect(page, &QWebEnginePage::featurePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this, &WebView::handleProxyAuthenticationRequired);
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &WebView::handleRegisterProtocolHandlerRequested);
    connect(page, &WebPage::mainFrameDocument, this, &WebView::on_main_frame_document);
    connect(page, &WebPage::openedByFrameElsewhere, this, [this] {
        if (!opened_by_frame_elsewhere)
            log_message(QStringLiteral("[WARN] Web View :: page bridge :: onglet ouvert par un cadre d'un autre "
                                       "site, sans pont de page"));
        opened_by_frame_elsewhere = true;
    });
    connect(page, &QWebEnginePage::loadingChanged, this, &WebView::on_loading_changed);
    connect(page, &QWebEnginePage::navigationRequested, this, &WebView::on_navigation_requested);
    // Does nothing until init_web_channel has made the channel. That method installs the guard
    // itself, so the page ends up with one whichever of the two is called first.
    install_page_guard();
}

void WebView::init_web_channel()
{
    log_message(QStringLiteral("[INFO] Web View :: init Web Channel "));
    web_channel = new QWebChannel(this);
    js_interface = new JsInterface(this);
    web_channel->registerObject(QLatin1String(JsInterface::kPublishedName), js_interface->facade());
    // A 64-bit number from the system generator, written as 16 hexadecimal digits with leading
    // zeros, so that a page cannot work out the prefix: 255 gives
    // ostrel-document:00000000000000ff: as the text. The guard script and the WebPage are handed
    // the same value.
    document_report = QStringLiteral("ostrel-document:%1:")
                          .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // Has to follow document_report, which is written into the guard's source text. A guard
    // installed earlier would carry an empty report.
    install_page_guard();
    update_bridge();
}

// Replaces the guard script of the current page with one made for the present server_origin and
// document_report. Both are fixed in the script's text, so code that changes either must call this
// again.
void WebView::install_page_guard()
{
    if (!web_channel)
        return;
    auto* web_page = qobject_cast<WebPage*>(page());
    // Without the guard's word on its documents a page never gets the channel.
    const QString report = web_page ? document_report : QString();
    if (web_page)
        web_page->set_document_report(report);
    QWebEngineScriptCollection& scripts = page()->scripts();
    // find() returns a list of its own, so taking scripts out of the collection does not disturb
    // the loop. Without the removal each call would add one more guard, and the older ones would
    // go on judging by the former server.
    for (const QWebEngineScript& old : scripts.find(QLatin1String(kPageGuardName)))
        scripts.remove(old);
    QWebEngineScript guard;
    guard.setName(QLatin1String(kPageGuardName));
    // At document creation the guard runs ahead of the page's own scripts, here in their world and
    // in the subframes too. The document already on show keeps the script it was created with; a
    // new guard counts from the next one on.
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::MainWorld);
    guard.setRunsOnSubFrames(true);
    guard.setSourceCode(JsInterface::page_guard_script(origin_text(server_origin), report));
    scripts.insert(guard);
}

void WebView::update_bridge()
{
    if (!web_channel)
        return;
    // All four conditions have to hold. The report alone is not enough, since the view may have
    // moved on to another site since it came, and the address alone is not either, since an error
    // page or a written copy can stand under an address of the server.
    const bool attach = document_on_server && is_server_origin(url()) && !written_by_page && !opened_by_frame_elsewhere;
    // Several signals of one load end up here. Acting on a change alone sets the channel once and
    // keeps the log to real transitions.
    if (attach == bridge_attached)
        return;
    bridge_attached = attach;
    if (attach)
        log_message(QStringLiteral("[INFO] Web View :: page bridge :: attached"));
    else
        log_message(QStringLiteral("[INFO] Web View :: page bridge :: removed :: ")
                    + log_url(url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    if (attach) {
        page()->setWebChannel(web_channel, QWebEngineScript::MainWorld);
        return;
    }
    // Never none: without a channel the engine drops the transport's host,
    // and a document that kept the transport (one the guard was too late
    // for, or a page of the same origin that took it) ends the program with
    // its next message. An empty channel hears nothing and answers nothing.
    // It stays in the page's world: moved to another one, the engine puts
    // the transport back in no later document of the server.
    if (!idle_channel)
        idle_channel = new QWebChannel(this);
    page()->setWebChannel(idle_channel, QWebEngineScript::MainWorld);
}

// Works one way: an address elsewhere clears the flag, but an address of the server does not set
// it. That takes a report through on_main_frame_document. Setting it here would give the bridge to
// a document the guard has said nothing about.
void WebView::forget_document_elsewhere()
{
    // The guard's word on a document of the server does not carry over to
    // what the main frame shows next.
    if (!is_server_origin(url()))
        document_on_server = false;
    update_bridge();
}

// Sets the flag both ways, so a report of false takes the bridge away from a document even though
// its address would pass.
void WebView::on_main_frame_document(bool on_server)
{
    document_on_server = on_server;
    update_bridge();
}

void WebView::on_loading_changed(const QWebEngineLoadingInfo& info)
{
    // An error page stands in the failed address's place.
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.isErrorPage())
        document_on_server = false;
    update_bridge();
    if (held)
        follow_held_load(info);
}

// ------------------------------------------------------------ windows opened blank

void WebView::hold_until_own_document()
{
    // Starts the waiting state of a window opened by a page. While held is true, setVisible(true)
    // is noted in wants_visible and not carried out. own_navigation tells that the window has
    // begun a load of its own, copy_requested that its written document is being read.
    // release_held ends the state.
    held = true;
    own_navigation = false;
    copy_requested = false;
    // The hide goes to the base class because the override below treats any hide as the end of the
    // wish to show, and would clear the wants_visible just set.
    if (isVisible()) {
        wants_visible = true;
        QWebEngineView::setVisible(false);
    }
}

void WebView::setVisible(bool visible)
{
    if (held && visible) {
        // Shown once the window has a document of its own.
        wants_visible = true;
        return;
    }
    // A hide is carried out even while the window is held, and it takes back an earlier request to
    // show, so release_held then leaves the window hidden.
    if (!visible)
        wants_visible = false;
    QWebEngineView::setVisible(visible);
}

// Decides from each load signal of a held window what it will show. If its blank document finishes
// loading and no other load has started, own_navigation is still false and the written content is
// copied. If a load of a real address starts first, own_navigation becomes true, the end of the
// blank one is passed over, and the window is released when the real document is there.
void WebView::follow_held_load(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        // The load of the copy is left out: setHtml also sends a start signal, and counting it
        // would make the window wait for a document of its own that is not coming.
        if (!copy_loading && !is_blank_address(info.url()))
            own_navigation = true;
        return;
    }
    // The end of the copy's load releases the window whether it succeeded or not, as there is
    // nothing further to wait for. Testing for success here could leave the window hidden for
    // good.
    if (copy_loading) {
        copy_loading = false;
        release_held();
        return;
    }
    if (own_navigation) {
        // The blank document the window was opened with: its own is coming.
        if (is_blank_address(info.url()))
            return;
        // An error page counts as the window's own document, so the user sees that the address
        // failed. A load that was stopped, or that failed without such a page, falls through to
        // the copy.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus || info.isErrorPage()) {
            release_held();
            return;
        }
        // Its own did not come: the window still shows the one it was opened with.
        own_navigation = false;
    }
    copy_written_document();
}

void WebView::copy_written_document()
{
    // One read at a time: another load signal before the result is back would otherwise start a
    // second copy over the first.
    if (copy_requested)
        return;
    copy_requested = true;
    // The script's result arrives after this method has returned, possibly while the view is being
    // destroyed. The shared alive flag covers the time between the start of our destructor and the
    // moment the QPointer is cleared.
    QPointer<WebView> self(this);
    std::shared_ptr<bool> living = alive;
    page()->runJavaScript(QLatin1String(kWrittenDocumentScript), QWebEngineScript::ApplicationWorld,
                          [self, living](const QVariant& result) {
                              // held is looked at again because the window may have been released
                              // while the script ran. A late copy would then replace the document
                              // the user already sees.
                              if (!self || !*living || !self->held)
                                  return;
                              // Cleared before the check on own_navigation: if the load now under
                              // way fails without an error page, follow_held_load has to be able
                              // to ask for the copy again.
                              self->copy_requested = false;
                              // The window went on to a document of its own meanwhile.
                              if (self->own_navigation)
                                  return;
                              // value() gives an empty QVariant for an index that is not there. A
                              // script that returned nothing therefore leads to empty text under
                              // about:blank and still goes through the normal copy, which releases
                              // the window.
                              const QVariantList parts = result.toList();
                              QString html = parts.value(0).toString();
                              // A base element in the document can point anywhere, so the base is
                              // kept only if its origin is the document's own. Port 443 written
                              // out on https is dropped by origin_text, as it is in self.origin,
                              // so the two texts can match. An opaque origin reads as null, which
                              // no address yields, and the copy then gets about:blank.
                              const QUrl base_uri(parts.value(1).toString());
                              const QString origin = parts.value(2).toString();
                              // The copy keeps the writer's origin, never another one:
                              // relative addresses resolve as before, and the opener
                              // may go on writing into it.
                              const QUrl base = !origin_text(base_uri).isEmpty() && origin_text(base_uri) == origin
                                  ? base_uri
                                  : QUrl(QStringLiteral("about:blank"));
                              // Counted in UTF-8 bytes and not in QString's 16-bit units, since
                              // accented or Asian text takes more bytes than units. setHtml has a
                              // size limit of its own, beyond which the engine shows nothing, so a
                              // short notice stands in for a document that is too large.
                              if (JsInterface::utf8_size(html) > kMaxWrittenDocumentBytes) {
                                  log_message(QStringLiteral("[WARN] Web View :: written window :: document trop "
                                                             "volumineux, non affiché"));
                                  html = QStringLiteral("<!DOCTYPE html><html lang=\"fr\"><head><meta "
                                                        "charset=\"utf-8\"></head><body><p>Le document écrit par la "
                                                        "page est trop volumineux pour être affiché.</p></body></html>");
                              }
                              log_message(QStringLiteral("[INFO] Web View :: written window :: copy shown :: ")
                                          + log_url(base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery
                                                                  | QUrl::RemoveFragment)));
                              // These flags have to be set before setHtml. The load it causes
                              // passes through on_navigation_requested and on_load_started, and
                              // both would take it for a departure from the copy if copy_loading
                              // were still false.
                              self->written_by_page = true;
                              self->copy_loading = true;
                              self->copy_navigation_seen = false;
                              // The copy is the writer's, not a page of the server: no
                              // stand-in transport in it either.
                              QWebEngineScriptCollection& scripts = self->page()->scripts();
                              // Taken out for this document alone: leave_written_copy installs the
                              // guard again as soon as the window goes elsewhere.
                              for (const QWebEngineScript& guard : scripts.find(QLatin1String(kPageGuardName)))
                                  scripts.remove(guard);
                              self->setHtml(html, base);
                          });
}

void WebView::on_navigation_requested(QWebEngineNavigationRequest& request)
{
    // Navigations inside the copy's frames do not replace the copy, so they leave its state alone.
    if (!request.isMainFrame() || !written_by_page)
        return;
    // The engine loads the text given to setHtml as a data: address, so the first such request
    // while the copy is loading is the copy itself. copy_navigation_seen lets this pass once: a
    // second data: address, or one of any other scheme, means that the window is leaving the copy.
    if (copy_loading && !copy_navigation_seen && request.url().scheme() == QLatin1String("data")) {
        copy_navigation_seen = true;
        return;
    }
    // Done at the request, before the next document is created, so that the guard is back in time
    // for it. Waiting for the load to start could leave that document without one.
    leave_written_copy();
}

void WebView::leave_written_copy()
{
    written_by_page = false;
    // Another navigation has overtaken the copy. If the window is still held, that navigation
    // becomes its own document, and own_navigation makes follow_held_load wait for it. Were
    // copy_loading left true, the end of the other load would be taken for the end of the copy.
    if (copy_loading) {
        copy_loading = false;
        own_navigation = held;
    }
    install_page_guard();
    update_bridge();
}

void WebView::release_held()
{
    held = false;
    // The engine opened the window hidden; like every other page of ours,
    // it stays shown to the engine, the widget deciding what is seen.
    page()->setVisible(true);
    // If nobody asked for the window while it was held, it stays hidden here. A later
    // setVisible(true) goes straight through, as held is now false.
    if (wants_visible)
        QWebEngineView::setVisible(true);
}

QIcon WebView::favIcon() const
{
    // Pages without an icon of their own leave the tab icon empty.
    return icon();
}

// ------------------------------------------------------------ origins and redirects

void WebView::set_server_origin(const QUrl& url)
{
    // An address without a host leaves the known server in place. createWindow relies on this:
    // when it passes on an origin that is still empty, nothing changes in the new tab, and
    // apply_session can set the server from its first session.
    if (!url.isValid() || url.host().isEmpty())
        return;
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host());
    // The port is written out even when it is the scheme's default, so https on a host with port
    // 443 named and with none give equal origins. The comparison that follows then spares a
    // needless change of guard and bridge.
    origin.setPort(url.port(default_port(origin.scheme())));
    if (origin == server_origin)
        return;
    server_origin = origin;
    // The guard judges the next documents by the new server.
    document_on_server = false;
    install_page_guard();
    update_bridge();
}

// Gives an origin the way a page's self.origin writes it, with the default port left out: https on
// host h gives the same text with or without port 443, while port 8443 stays in the text. An
// address without a host, such as a data: one, gives an empty string, which callers treat as no
// origin.
QString WebView::origin_text(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host());
    if (url.port() != default_port(origin.scheme()))
        origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded);
}

// Compares scheme, host and port, a missing port counting as the scheme's default: http with port
// 80 named matches http with none, but http does not match https on the same host. Addresses
// without a host match nothing, not even themselves.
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

// False as long as no server is known, so no document gets the bridge before set_server_origin has
// taken an address.
bool WebView::is_server_origin(const QUrl& page_url) const
{
    return server_origin.isValid() && same_origin(server_origin, page_url);
}

QString WebView::redirect_address(const QString& base, const QString& session_id, const QUrl& url)
{
    // The path and query are joined as readable text, then encoded as one base64 value: path /a
    // with query b=1 becomes /a?b=1 and is sent as L2E/Yj0x. The fragment is not carried over.
    QString target = url.path(QUrl::FullyDecoded);
    if (!url.query().isEmpty())
        target += QLatin1Char('?') + url.query();
    return base + QStringLiteral("/bin/zeredirect.php?PHPSESSID=") + session_id + QStringLiteral("&REDIRECTION=")
        + QString::fromLatin1(target.toUtf8().toBase64());
}

void WebView::do_redirect(const QUrl& url)
{
    // The text zeaccount stops the redirect wherever it stands in the address, query included.
    // need_redirect stays true in that case, so a later address can still be redirected.
    if (url.isEmpty() || !url.isValid() || !need_redirect || url.toString().contains(QLatin1String("zeaccount")))
        return;
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url ") + log_url(url));
    const QString server = url.scheme() + QStringLiteral("://") + url.authority();
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: server_url ")
                + log_url(server));
    // The question mark makes the text look like the query part of an address for mask_secrets,
    // and mid(1) takes it off again before logging.
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.query() ")
                + mask_secrets(QLatin1Char('?') + url.query()).mid(1));
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: need to redirect url :: url.path() ")
                + url.path(QUrl::FullyDecoded));
    const QString redirect = redirect_address(server, session_id, url);
    log_message(QStringLiteral("[INFO] Web View :: do_redirect :: load redirect url ") + log_url(redirect));
    // Cleared before load(): the redirect changes the address, and on_url_changed calls back here
    // as long as from_middle_mouse_button is true. With the flag still set, the redirect address
    // would itself be redirected.
    need_redirect = false;
    load(QUrl(redirect));
}

QString WebView::certificate_key(const QString& host, int port)
{
    // A negative port means that none was named and counts as 443, so host h without a port and h
    // with port 443 share the entry h:443.
    return QStringLiteral("%1:%2").arg(host).arg(port < 0 ? 443 : port);
}

QSslCertificate WebView::get_accepted_certificate(const QString& host, int port) const
{
    return accepted_certificates.value(certificate_key(host, port));
}

void WebView::set_accepted_certificate(const QString& host, int port, const QSslCertificate& certificate)
{
    // A null certificate withdraws an earlier acceptance. get_accepted_certificate then returns a
    // null certificate, the default that value() gives for a missing key, so callers have one case
    // to test and not two.
    if (certificate.isNull())
        accepted_certificates.remove(certificate_key(host, port));
    else
        accepted_certificates.insert(certificate_key(host, port), certificate);
}

void WebView::open_direct_url_in_new_tab(const QUrl& url, bool is_brivane)
{
    if (!main_window_of(parent_widget))
        return;
    // The static_cast needs no test of its own: main_window_of returned a window, which it does
    // only when parent_widget is a TabWidget.
    static_cast<TabWidget*>(parent_widget)->openDirectUrlInNewTab(url, is_brivane, server_origin);
}

QString WebView::server_base() const
{
    // Put together from fields that apply_session fills once a page has answered, so callers must
    // run after it or, like set_analyse_tool, check the fields themselves.
    return server_proto + QStringLiteral("://") + server_address + QLatin1Char(':') + server_port;
}

// ------------------------------------------------------------ loading

void WebView::on_load_started()
{
    log_message(QStringLiteral("[INFO] Web View :: load started"));
    // What a page wrote stays its own only until the window goes elsewhere.
    if (!copy_loading && written_by_page)
        leave_written_copy();
    // A reload asked for after a resize must keep the timestamp that event_window_resize stored,
    // so that a recording can resume from it. Any other load drops it. need_reload is taken back
    // here and not where reload() is called, because this test is what tells the two kinds of load
    // apart.
    if (need_reload) {
        log_message(QStringLiteral("[INFO] Web View :: load started :: from force reload"));
        need_reload = false;
    } else {
        plugin_controller->set_reload_timestamp(QString());
    }
    load_progress = 0;
    emit favIconChanged(favIcon());
    // The document that drove these plugins is being replaced, and nothing of it remains to place
    // or close their windows.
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
    // The bridge is judged again at the change of address, without waiting for the load to finish,
    // so a move to another site takes it away early.
    forget_document_elsewhere();
    plugin_controller->set_reload_timestamp(QString());

    const QString text = new_url.toString();
    QString without_hash = text;
    // Takes out the # sign alone and keeps what follows it. With /a as the last address, /a#
    // becomes /a and the plugins stay, while /a#b becomes /ab, does not match, and the plugins are
    // unloaded unless the playback case applies.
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
    // Remembered for on_url_changed, which compares the next address with the last one that
    // finished loading and not with the one being left.
    last_loaded_url = url();
    forget_document_elsewhere();
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: url :: ") + log_url(last_loaded_url));
    log_message(QStringLiteral("[INFO] Web View :: loadFinished :: success :: ") + flag(ok));
    // The value -1 marks a failed load and sets it apart from 0, which on_load_started gives to
    // one that has just begun.
    load_progress = ok ? 100 : -1;
    emit favIconChanged(favIcon());
    from_middle_mouse_button = false;

    // The results come back later; the view may be gone by then.
    QPointer<WebView> self(this);
    std::shared_ptr<bool> living = alive;
    auto usable = [self, living] { return self && *living; };
    // In a page that does not define this name the script fails and the result is invalid.
    // apply_session is still called, reads an empty object and clears the session id, so a foreign
    // page does not leave the former session in place.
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
        // Path and fragment together may hold a single slash, which means a page directly under
        // the root: /main.php passes, while /a/main.php and /main.php#/x do not.
        if (path.count(QLatin1Char('/')) == 1) {
            // apply_workspaces uses the server parts and the login that apply_session fills, so
            // this script is sent after the session one. Moving it ahead could build the workspace
            // scope from the values of an earlier page.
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
    // A result that is not JSON gives an empty object, in which each key reads as an empty string.
    // The fields below are then emptied and do not keep what an earlier page said.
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

    // Runs after the protocol, address and port are set, because the address to ask for updates is
    // built from them by server_base.
    check_server_update();

    // Once session_ready is set, later loads refresh the fields above without another signal. The
    // server's origin is settled before sessionReady goes out, so receivers find it known.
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
    // The page's word counts only when it equals the host of the view's own address. In any other
    // case the host is read from that address, without user name or port, so a page cannot name a
    // different server here.
    if (!page_address.isEmpty() && page_address == view_url.host(QUrl::FullyDecoded))
        return page_address;
    return view_url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort).authority();
}

QString WebView::session_server_port(const QString& proto, const QString& page_port, const QUrl& view_url)
{
    // The port the page states wins unless it is the usual one of the other protocol. For an https
    // view without a port, 8443 from the page is kept, while 80 is passed over and gives 443. On
    // http, 443 is passed over in the same way and gives 80. With any other protocol the view's
    // own port is used.
    const int url_port = view_url.port();
    const QString own = url_port >= 0 ? QString::number(url_port) : QString::number(default_port(proto));
    if (page_port.isEmpty())
        return own;
    if ((proto == QLatin1String("https") && page_port != QLatin1String("80"))
        || (proto == QLatin1String("http") && page_port != QLatin1String("443")))
        return page_port;
    return own;
}

// Called for each session result, so possibly after every load; is_autoupdate_started cuts the
// later calls short. The view's address is read afresh here, because the script's answer arrives
// after the load and the view may have moved on to another site meanwhile.
void WebView::check_server_update()
{
    Http_singleton* hs = Http_singleton::instance();
    if (hs->is_autoupdate_started())
        return;
    // Only the server a tab was opened for may offer the client a package:
    // not a pop-up, nor a page of another site.
    if (!main_window_of(parent_widget) || !is_server_origin(url()))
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
    // A missing key, or a value that is not a boolean, keeps automatic reload on. An explicit
    // false makes event_window_resize keep the videos instead of asking for a reload. A page
    // without zeappcontrol sends null and has already returned above, leaving the former setting.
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
    // A page elsewhere gets no restore that would reuse this view's session.
    if (!is_server_origin(url())) {
        log_message(QStringLiteral("[WARN] Web View :: loadFinished :: workspace :: page hors du serveur, ignoré"));
        return;
    }
    // Server and login together form the scope, so two users of one server, or one login on two
    // servers, get different scopes.
    const QString scope = server_base() + QLatin1Char('-') + user_login;
    UserWorkspace_utility workspace(server_proto, server_address, server_port);
    workspace.restore_user_workspace(parent_widget, text, scope);
}

// ------------------------------------------------------------ windows a page asks for

QWebEngineView* WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    qDebug() << "WebView :: createWindow ::" << type;
    // A null result tells the engine that no window is created, so a view outside a main window
    // opens none.
    MainWindow* window = main_window_of(parent_widget);
    if (!window)
        return nullptr;
    TabWidget* tabs = window->get_tab_widget();
    WebView* view = nullptr;
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebDialog: {
        // The pop-up is deleted when it is closed or, failing that, when the tabs are destroyed.
        // It is also the context object of that last connection, so a pop-up closed earlier takes
        // the connection with it and is not deleted twice.
        auto* popup = new WebPopupWindow(page()->profile());
        // Held before the view is returned to the engine, so that an early request to show the
        // window is already noted and not carried out.
        popup->popupView()->hold_until_own_document();
        connect(popup->popupView(), &WebView::devToolsRequested, this, &WebView::devToolsRequested);
        // The profile belongs to the tabs: the pop-up's page must go first.
        connect(tabs, &QObject::destroyed, popup, [popup] { delete popup; });
        return popup->popupView();
    }
    case QWebEnginePage::WebBrowserTab:
    case QWebEnginePage::WebBrowserBackgroundTab:
        break;
    default:
        return nullptr;
    }
    // Only a document of the server gets tabs that may carry the bridge;
    // the bridge itself waits for a document of the server in them.
    const bool with_bridge = bridge_attached;
    if (!with_bridge)
        log_message(
            QStringLiteral("[INFO] Web View :: createWindow :: page hors du serveur, onglet sans pont de page"));
    if (type == QWebEnginePage::WebBrowserTab)
        view = tabs->webCreateTab(true, session_id, profile, vpn_domain, false, with_bridge);
    else
        view = tabs->createTab(true, session_id, true, false, QString(), false, with_bridge);
    // The new tab belongs to this view's server, whatever its first address.
    if (view) {
        // Given before the view goes back to the engine, so the new tab's guard judges its first
        // document by this server. Left to apply_session, the tab would take the origin of
        // whatever page first gave it a session.
        view->set_server_origin(server_origin);
        view->hold_until_own_document();
    }
    return view;
}

// ------------------------------------------------------------ input

bool WebView::event(QEvent* event)
{
    // The engine's view gets its input through a child widget that can be replaced during its
    // life, so the filter is put on each child as it is added. The child may not be fully
    // constructed at that moment, so nothing beyond its QObject part is used.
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
    // The tab bar is counted in any case, the toolbar only while it is visible. setTop moves the
    // upper edge and leaves the lower one, so the height shrinks by the offset: in a window 800
    // high, a tab bar of 30 and a toolbar of 40 leave 730.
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
    // Works as a switch: one call starts the analysis and the next one stops it. False is returned
    // only when no session has yet given an address and a protocol, in which case nothing was
    // started.
    log_message(QStringLiteral("[INFO] Web view :: set analyse tool"));
    const QString server = server_base();
    if (analyse_tool) {
        log_message(QStringLiteral("[INFO] Web View :: :: set analyse tool :: stop & delete analyse tool for server :: ")
                    + server);
        // Read before the tool is destroyed, as the message to the user names this file.
        const QString path = analyse_tool->get_log_path();
        unload_analyse_tool();
        Prompt::message(PromptQuestion::notice(QMessageBox::Information, QString(),
                                               QStringLiteral("Arrêt de l'ananlyse"), QStringLiteral("OK"),
                                               QStringLiteral("Analyse arrêtée. Fichier log enregistré sous ") + path));
        return true;
    }
    if (server_address.isEmpty() || server_proto.isEmpty()) {
        log_message(
            QStringLiteral("[WARN] Web View :: :: set analyse tool :: failed to create analyse tool for server :: ")
            + server);
        return false;
    }
    log_message(QStringLiteral("[INFO] Web View :: :: set analyse tool :: create analyse tool for server :: ") + server);
    analyse_tool = std::make_unique<AnalyseTools>();
    const QString path = analyse_tool->start_analyse(server_address);
    analyse_tool->set_bandwidth_url(server);
    analyse_tool->start_bandwidth_timer();
    analyse_tool->start_process_timer();
    Prompt::message(PromptQuestion::notice(
        QMessageBox::Information, QString(), QStringLiteral("Démarrage de l'ananlyse"), QStringLiteral("OK"),
        QStringLiteral("Analyse démarré pour l'onglet en cours. Enregistrement sous ") + path));
    return true;
}

void WebView::unload_analyse_tool()
{
    if (!analyse_tool)
        return;
    log_message(QStringLiteral("[INFO] Web View :: :: unload analyse tool"));
    analyse_tool.reset();
}

// ------------------------------------------------------------ window events

QList<VideoPlugin*> WebView::plugins_with_window() const
{
    QList<VideoPlugin*> plugins;
    for (int id : plugin_controller->get_video_plugin_ids()) {
        VideoPlugin* plugin = plugin_controller->find_video_plugin(id);
        // Plugins without a canvas are left out, so callers may use get_canvas() on each entry
        // without a check. The list holds bare pointers and must not be kept across an unload.
        if (plugin && plugin->get_canvas())
            plugins << plugin;
    }
    return plugins;
}

void WebView::park_video_windows()
{
    for (VideoPlugin* plugin : plugins_with_window())
        plugin->get_canvas()->set_hidden(false);
}

void WebView::event_window_move(QPoint old_pos, QPoint new_pos)
{
    const QPoint delta = new_pos - old_pos;
    VideoPlugin* moved = nullptr;
    for (VideoPlugin* plugin : plugins_with_window()) {
        Canvas* canvas = plugin->get_canvas();
        // Until the page places its windows itself, they follow the window.
        if (!positions_received) {
            // The window's shift is applied to each canvas: if the main window goes from 100,100
            // to 130,90, a canvas at 200,300 goes to 230,290.
            const QPoint to = canvas->geometry().topLeft() + delta;
            plugin->move_to(to.x(), to.y());
            moved = plugin;
        }
        canvas->set_hidden(false);
    }
    // One message through the last plugin moved stands for all of them. Once the page places the
    // windows itself, moved stays null and nothing is sent until the move has finished.
    if (moved)
        moved->zesendmove_javascript(QStringLiteral("move"));
}

void WebView::send_aggregated_position(const QString& handler, const QString& event_type)
{
    log_message(QStringLiteral("[INFO] WebView :: ") + handler);
    log_message(QStringLiteral("[INFO] WebView :: ") + handler + QStringLiteral(" :: plugin count ")
                + QString::number(plugin_controller->get_video_plugin_count()));
    const QList<VideoPlugin*> plugins = plugins_with_window();
    if (plugins.isEmpty())
        return;
    // One message for all: the page answers with every window's place.
    log_message(QStringLiteral("[INFO] WebView :: ") + handler + QStringLiteral(" :: send JS (aggregated)"));
    plugins.last()->zesendmove_javascript(event_type);
}

void WebView::event_window_move_finished()
{
    send_aggregated_position(QStringLiteral("event_window_move_finished"), QStringLiteral("move"));
}

void WebView::event_window_resize_finished()
{
    send_aggregated_position(QStringLiteral("event_window_resize_finished"), QStringLiteral("resize"));
}

void WebView::event_window_resize(QResizeEvent*)
{
    const QList<VideoPlugin*> plugins = plugins_with_window();
    for (VideoPlugin* plugin : plugins) {
        const DisplayInterface* display = plugin->get_display();
        // The key frame's timestamp is preferred, the display's current one serving when there is
        // none. Each pass overwrites resize_timestamp, so with several windows the last one's is
        // kept. It has to be read here, before the plugins are unloaded below.
        const QString key_frame = display->get_keyframe_timestamp();
        resize_timestamp = key_frame.isEmpty() ? display->get_timestamp() : key_frame;
    }
    if (!positions_received && !plugins.isEmpty())
        plugins.last()->zesendmove_javascript(QStringLiteral("resize"));
    // Without a video window there is nothing to rebuild, so a page that shows none is not
    // reloaded because of a resize.
    if (plugins.isEmpty())
        return;
    if (need_reload) {
        if (!page_auto_reload)
            park_video_windows();
        return;
    }
    if (!page_auto_reload) {
        park_video_windows();
        return;
    }
    // The page is built again for the new size at the next show or
    // activation; a recording resumes at the picture on screen now.
    log_message(QStringLiteral("[INFO] Web View :: event window resize :: set force reload & timestamp ")
                + resize_timestamp);
    plugin_controller->set_reload_timestamp(resize_timestamp);
    // Set before event_window_hide, which then unloads the plugins where it would otherwise just
    // hide them. The two lines after that call undo the hidden state it leaves, because the window
    // itself is still on screen.
    need_reload = true;
    event_window_hide();
    window_hidden = false;
    plugin_controller->set_view_hidden(false);
}

void WebView::event_window_deactivate()
{
    log_message(QStringLiteral("[INFO] WebView :: event window deactivate"));
}

void WebView::event_window_activate()
{
    log_message(QStringLiteral("[INFO] WebView :: event window activate :: need reload :: ") + flag(need_reload));
    for (VideoPlugin* plugin : plugins_with_window()) {
        const Canvas* canvas = plugin->get_canvas();
        log_message(QStringLiteral("[INFO] WebView :: event window activate :: plugin ")
                    + QString::number(plugin->get_video_id()) + QStringLiteral(" :: ") + QString::number(canvas->x())
                    + QLatin1Char('x') + QString::number(canvas->y()));
    }
    // The flag is not cleared here. on_load_started does that, and needs to find it set to know
    // that the timestamp must survive this load.
    if (need_reload) {
        reload();
        return;
    }
    // A window in full screen stays on top of the others.
    if (plugin_controller->has_fullscreen_plugin())
        return;
    for (int id : plugin_controller->get_video_plugin_ids()) {
        VideoPlugin* plugin = plugin_controller->find_video_plugin(id);
        Canvas* canvas = plugin ? plugin->get_canvas() : nullptr;
        if (!canvas) {
            log_message(QStringLiteral("[WARN] WebView :: plugin is null"));
            continue;
        }
        // A window marked as hidden by the page stays so; coming to the front must not bring it
        // back.
        if (plugin->is_page_hidden())
            continue;
        canvas->show();
        canvas->raise();
    }
}

void WebView::event_window_hide()
{
    log_message(QStringLiteral("[INFO] WebView :: event window hide :: need reload :: ") + flag(need_reload));
    // Tells event_window_url_show to leave the windows alone while the tab is hidden, since its
    // timer would otherwise lift their hidden state.
    window_hidden = true;
    plugin_controller->set_view_hidden(true);
    for (int id : plugin_controller->get_video_plugin_ids()) {
        // With a reload pending the plugins are dropped, as the page will create them again.
        // Without one they are only hidden, so that event_window_show can bring them back as they
        // were.
        if (need_reload) {
            unload_video_plugin(id);
            continue;
        }
        VideoPlugin* plugin = plugin_controller->find_video_plugin(id);
        Canvas* canvas = plugin ? plugin->get_canvas() : nullptr;
        if (canvas)
            canvas->set_hidden(true);
        else
            log_message(QStringLiteral("[WARN] WebView :: event_window_hide :: plugin is null"));
    }
    plugin_controller->stop_live_audio_stream();
}

void WebView::event_window_show()
{
    log_message(QStringLiteral("[INFO] Web View :: event window show"));
    // The hidden state is lifted before the test on need_reload, so the plugins that the reloaded
    // page creates do not start out in a view marked as hidden.
    window_hidden = false;
    plugin_controller->set_view_hidden(false);
    if (need_reload) {
        reload();
        return;
    }
    for (VideoPlugin* plugin : plugins_with_window()) {
        log_message(QStringLiteral("[INFO] WebView ::  event window show :: send JS to ")
                    + QString::number(plugin->get_video_id()));
        // Each page window is asked for its place before it is shown again. One hidden by the
        // page, or one that belongs behind a full-screen window, gets the message too but is not
        // shown.
        plugin->zesendmove_javascript(QStringLiteral("move"));
        if (!plugin->is_page_hidden() && !plugin_controller->keep_behind_fullscreen(plugin->get_video_id()))
            plugin->get_canvas()->show();
    }
    plugin_controller->start_audio_stream();
}

void WebView::event_window_url_show(bool, int)
{
    for (int id : plugin_controller->get_video_plugin_ids()) {
        VideoPlugin* plugin = plugin_controller->find_video_plugin(id);
        Canvas* canvas = plugin ? plugin->get_canvas() : nullptr;
        if (!canvas) {
            log_message(QStringLiteral("[WARN] WebView :: event_window_url_show :: plugin is null"));
            continue;
        }
        if (window_hidden)
            continue;
        // Hidden for the length of kUrlShowSettleMs, then put back once the page has been asked
        // for its place. The timer has the view as its context, so it does not fire after the view
        // is destroyed, and it finds the plugin again by id instead of keeping a pointer.
        canvas->set_hidden(true);
        // The page is asked again once the bar has settled; the plugin may be gone by then.
        QTimer::singleShot(kUrlShowSettleMs, this, [this, id] {
            VideoPlugin* later = plugin_controller->find_video_plugin(id);
            Canvas* window = later ? later->get_canvas() : nullptr;
            if (!window)
                return;
            later->zesendmove_javascript(QStringLiteral("move"));
            window->set_hidden(false);
        });
    }
}

void WebView::showEvent(QShowEvent*)
{
    // Qt can show a widget whose window is minimized; the video windows are separate and must not
    // appear on the desktop then. A view outside a main window is passed over as well.
    MainWindow* window = main_window_of(parent_widget);
    if (window && !window->isMinimized())
        event_window_show();
}

void WebView::hideEvent(QHideEvent*)
{
    event_window_hide();
}

// ------------------------------------------------------------ engine requests

QString WebView::certificate_key(const QUrl& url)
{
    // Counts a missing port as 443 and reads the host decoded, so it gives the same key as the
    // overload for a host and a port. This key files both the accepted fingerprints and the errors
    // waiting for an answer.
    return QStringLiteral("%1:%2").arg(url.host(QUrl::FullyDecoded)).arg(url.port(443));
}

QByteArray WebView::certificate_fingerprint(const QList<QSslCertificate>& chain)
{
    // The empty result for an empty chain is treated by handleCertificateError as no identity at
    // all: it matches no stored fingerprint and is not stored, so the user is asked each time.
    if (chain.isEmpty())
        return {};
    // The first certificate of the chain is the server's own. A new one from the same issuer
    // therefore counts as a change.
    return chain.first().digest(QCryptographicHash::Sha256);
}

QByteArray WebView::certificate_fingerprint(const QWebEngineCertificateError& error)
{
    return certificate_fingerprint(error.certificateChain());
}

QString WebView::certificate_error_text(int type)
{
    switch (type) {
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        return QStringLiteral("Le nom du certificat ne correspond pas au site.");
    case QWebEngineCertificateError::CertificateDateInvalid:
        return QStringLiteral("Le certificat est expiré ou pas encore valide.");
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        return QStringLiteral("L'autorité de certification n'est pas reconnue.");
    case QWebEngineCertificateError::CertificateContainsErrors:
        return QStringLiteral("Le certificat contient des erreurs.");
    case QWebEngineCertificateError::CertificateRevoked:
        return QStringLiteral("Le certificat a été révoqué.");
    case QWebEngineCertificateError::CertificateInvalid:
        return QStringLiteral("Le certificat est invalide.");
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
        return QStringLiteral("Algorithme de signature trop faible.");
    case QWebEngineCertificateError::CertificateWeakKey:
        return QStringLiteral("Clé de chiffrement trop faible.");
    case QWebEngineCertificateError::SslObsoleteVersion:
        return QStringLiteral("Version SSL/TLS obsolète.");
    default:
        return QStringLiteral("Le certificat de sécurité n'a pas pu être validé.");
    }
}

namespace {
QString first_or_unset(const QStringList& values)
{
    return values.isEmpty() || values.first().isEmpty() ? QStringLiteral("(non renseigné)") : values.first();
}
} // namespace

QString WebView::certificate_details(const QString& description, const QList<QSslCertificate>& chain)
{
    QString text = QStringLiteral("Détail technique : %1").arg(description);
    if (chain.isEmpty())
        return text + QStringLiteral("\n\nInformations du certificat indisponibles.");
    const QSslCertificate& cert = chain.first();
    // Pairs of capital digits separated by colons, the usual written form of a fingerprint: the
    // bytes 0a and ff read 0A:FF. It lets the user compare it with what an administrator reads
    // out.
    const QString digest = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    // The eight values go in with a single arg() call. Chained calls would look for placeholders
    // in text already filled in, so a certificate whose name held %5 would shift the fields that
    // follow.
    text += QStringLiteral("\n\n--- Certificat ---\nÉmis pour : %1 (%2)\nÉmis par : %3 (%4)\nValide du : %5\n"
                           "Valide jusqu'au : %6\nN° de série : %7\nEmpreinte SHA-256 :\n%8")
                .arg(first_or_unset(cert.subjectInfo(QSslCertificate::CommonName)),
                     first_or_unset(cert.subjectInfo(QSslCertificate::Organization)),
                     first_or_unset(cert.issuerInfo(QSslCertificate::CommonName)),
                     first_or_unset(cert.issuerInfo(QSslCertificate::Organization)),
                     cert.effectiveDate().toString(Qt::ISODate), cert.expiryDate().toString(Qt::ISODate),
                     QString::fromLatin1(cert.serialNumber()), digest);
    return text;
}

QString WebView::certificate_details(const QWebEngineCertificateError& error)
{
    return certificate_details(error.description(), error.certificateChain());
}

QString WebView::blocked_page_html(const QUrl& url, int type, int count)
{
    // The count includes the refused resource itself, so 0 and 1 both give the single wording and
    // the number appears from 2 on.
    const QString count_text = count < 2 ? QStringLiteral("La connexion à cette ressource a été bloquée.")
                                         : QStringLiteral("%1 ressources ont été bloquées sur cette page.").arg(count);
    // The three inserted texts are escaped for HTML, since the host comes from an address that a
    // page can choose. Any further value added to this page needs the same treatment.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Connexion bloquée</title><style>"
               "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;max-width:600px;"
               "margin:4rem auto;padding:0 2rem;color:#333;line-height:1.6;}h1{color:#d32f2f;border-bottom:2px solid "
               "#d32f2f;padding-bottom:0.5rem;}.info{background:#fff3cd;border-left:4px solid #ffc107;padding:1rem;"
               "margin:1.5rem 0;}code{background:#f5f5f5;padding:0.2em 0.4em;border-radius:3px;font-family:monospace;}"
               "</style></head><body><h1>Connexion bloquée</h1><p>Vous avez refusé le certificat de sécurité du "
               "serveur <code>%1</code>.</p><div class=\"info\"><strong>Raison :</strong> %2<br><strong>Détail "
               ":</strong> %3</div><p>Pour accéder à ce serveur, vous devrez accepter le certificat lors d'une "
               "nouvelle tentative.</p></body></html>")
        .arg(url.host(QUrl::FullyDecoded).toHtmlEscaped(), certificate_error_text(type).toHtmlEscaped(),
             count_text.toHtmlEscaped());
}

QString WebView::blocked_page_html(const QWebEngineCertificateError& error, int count)
{
    return blocked_page_html(error.url(), int(error.type()), count);
}

bool WebView::is_warning_certificate(int type, bool rotated)
{
    // A certificate that differs from the one accepted earlier gets the stronger wording whatever
    // the error type. One that is merely expired is a warning the first time, but not if it has
    // taken the place of an accepted one.
    if (rotated)
        return false;
    return type == QWebEngineCertificateError::SslObsoleteVersion
        || type == QWebEngineCertificateError::CertificateWeakKey
        || type == QWebEngineCertificateError::CertificateWeakSignatureAlgorithm
        || type == QWebEngineCertificateError::CertificateDateInvalid;
}

PromptQuestion WebView::certificate_question(int type, bool warning, const QString& details)
{
    PromptQuestion q;
    const QString type_text = certificate_error_text(type);
    if (warning) {
        q.icon = QMessageBox::Warning;
        q.title = QStringLiteral("Avertissement de certificat");
        q.text = type_text
            + QStringLiteral("\n\nCe type d'erreur résulte généralement d'une configuration serveur à mettre à jour "
                             "par l'administrateur.");
        q.informative_text = QStringLiteral("Vous pouvez accepter pour continuer ou contacter votre administrateur "
                                            "pour qu'il mette à jour le certificat.");
        q.buttons = {QStringLiteral("Accepter pour continuer"), QStringLiteral("Refuser")};
    } else {
        q.icon = QMessageBox::Critical;
        q.title = QStringLiteral("[DANGER] Connexion non sécurisée");
        q.text = QStringLiteral("ALERTE DE SÉCURITÉ\n\nLe certificat présenté par ce serveur n'est pas reconnu comme "
                                "valide.\nCeci est une signature caractéristique d'une attaque \"homme du milieu\" "
                                "(MITM) où un attaquant s'interpose entre vous et le serveur.\n\n")
            + type_text;
        q.informative_text = QStringLiteral(
            "Si vous acceptez, un attaquant pourrait :\n• voir et enregistrer vos identifiants\n• intercepter ou "
            "altérer les flux vidéo\n• injecter du contenu malveillant dans l'interface\n\nSi vous n'avez pas "
            "explicitement remplacé le certificat du serveur, REFUSEZ et contactez immédiatement votre "
            "administrateur.");
        q.buttons = {QStringLiteral("J'accepte le risque (déconseillé)"), QStringLiteral("Refuser (recommandé)")};
    }
    q.roles = {QMessageBox::AcceptRole, QMessageBox::RejectRole};
    // Index 1 is the refusal, so both Enter and Escape refuse. The order of the buttons is part of
    // the contract: handleCertificateError takes answer 0 as consent, and swapping them would turn
    // a refusal into an acceptance.
    q.default_button = 1;
    q.escape_button = 1;
    q.detailed_text = details;
    return q;
}

// An error whose fingerprint was accepted before for the same host and port passes at once. One
// that arrives while a box is open for that key is queued. Otherwise the user is asked, and the
// answer goes to this error and to the ones queued meanwhile.
void WebView::handleCertificateError(QWebEngineCertificateError error)
{
    const QString key = certificate_key(error.url());
    const QByteArray fingerprint = certificate_fingerprint(error);
    const auto stored = accepted_fingerprints.constFind(key);
    const bool present = stored != accepted_fingerprints.cend();
    // With fingerprint A stored, A again is known and B is rotated. An empty fingerprint is
    // neither, even if an entry exists, and leads to the box.
    const bool known = present && !fingerprint.isEmpty() && fingerprint == *stored;
    const bool rotated = present && !fingerprint.isEmpty() && fingerprint != *stored;
    const int type = int(error.type());
    const bool warning = is_warning_certificate(type, rotated);
    const QString address = log_url(error.url());

    if (known) {
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: silent accept (known fingerprint) :: "
                                   "url=%1")
                        .arg(address));
        error.acceptCertificate();
        return;
    }
    if (pending_certificate_errors.contains(key)) {
        pending_certificate_errors[key].append(error);
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: queued under active dialog :: url=%1")
                        .arg(address));
        return;
    }
    // The empty list marks that a box is open for this key, and has to be in place before the
    // prompt, as further errors can arrive while it waits. It is taken out again after either
    // answer; if it stayed, later errors for this host would be queued with no box to answer them.
    pending_certificate_errors.insert(key, {});
    log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: url=%1 :: type=%2 :: desc=%3 :: "
                               "rotated=%4 :: mode=%5")
                    .arg(address, QString::number(type), error.description(),
                         rotated ? QStringLiteral("yes") : QStringLiteral("no"),
                         warning ? QStringLiteral("warning") : QStringLiteral("danger")));

    PromptQuestion question = certificate_question(type, warning, certificate_details(error));
    question.parent = window();
    QPointer<WebView> self(this);
    const int answer = Prompt::message(question);
    if (!self) {
        // The view went while the box was open: its queued errors went with it.
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: view closed, rejected :: url=%1")
                        .arg(address));
        // The error was passed by value, so it can still be answered here although the view is
        // gone. From this point on no member may be touched.
        error.rejectCertificate();
        return;
    }

    // Only the first button accepts. Any other answer, such as that of a box closed without a
    // choice, is a refusal.
    const bool accepted = answer == 0;
    if (accepted) {
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: user accepted :: url=%1").arg(address));
        error.acceptCertificate();
        if (!fingerprint.isEmpty())
            accepted_fingerprints.insert(key, fingerprint);
        // The view's own transfers (audio, uploads) trust it for that host and port too.
        set_accepted_certificate(error.url().host(QUrl::FullyDecoded), error.url().port(443),
                                 error.certificateChain().value(0));
    } else {
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: user rejected :: url=%1").arg(address));
        error.rejectCertificate();
        // A refusal also forgets a certificate accepted earlier for this host and port, both for
        // the engine and for the view's own transfers, so the next attempt asks again.
        accepted_fingerprints.remove(key);
        set_accepted_certificate(error.url().host(QUrl::FullyDecoded), error.url().port(443), QSslCertificate());
        stop();
    }

    // Taken out of the map before the queue is answered, so an error that arrives afterwards is
    // handled as a new one and not added to a list already being worked through.
    QList<QWebEngineCertificateError> queued = pending_certificate_errors.take(key);
    if (!queued.isEmpty()) {
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: applied %1 decision to %2 queued "
                                   "errors for %3")
                        .arg(accepted ? QStringLiteral("accept") : QStringLiteral("reject"))
                        .arg(queued.size())
                        .arg(key));
        for (QWebEngineCertificateError& later : queued) {
            if (accepted)
                later.acceptCertificate();
            else
                later.rejectCertificate();
        }
    }
    if (accepted)
        return;
    // The added one stands for the error shown in the box itself: with two queued, the page speaks
    // of 3 resources. The text is built now, so the timer has no need of the error object.
    const QString html = blocked_page_html(error, int(queued.size()) + 1);
    QTimer::singleShot(kBlockedPageDelayMs, this, [this, html] {
        log_message(QStringLiteral("[INFO] Web view :: handleCertificateError :: rendering error page (current url=%1)")
                        .arg(log_url(url())));
        stop();
        setHtml(html, QUrl());
    });
}

bool WebView::ask_credentials(const QString& info, QAuthenticator* auth)
{
    // The engine reads the authenticator once the signal's handler returns, so the question has to
    // be answered within this call. Putting it off to a timer would leave the request without
    // credentials.
    PromptCredentialsQuestion question;
    question.parent = window();
    question.info = info;
    QString user;
    QString password;
    if (!Prompt::credentials(question, &user, &password)) {
        // An empty authenticator refuses the request.
        *auth = QAuthenticator();
        return false;
    }
    auth->setUser(user);
    auth->setPassword(password);
    return true;
}

void WebView::handleAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth)
{
    log_message(QStringLiteral("[INFO] Web view :: handleAuthenticationRequired :: url=") + log_url(requestUrl));
    // Both come from the server: shown as text, the address without a password.
    const QString info = QStringLiteral("Enter username and password for \"%1\" at %2")
                             .arg(auth->realm().toHtmlEscaped(), requestUrl.toDisplayString().toHtmlEscaped());
    const bool given = ask_credentials(info, auth);
    log_message(QStringLiteral("[INFO] Web view :: handleAuthenticationRequired :: ")
                + (given ? QStringLiteral("credentials given") : QStringLiteral("cancelled")));
}

void WebView::handleProxyAuthenticationRequired(const QUrl& requestUrl, QAuthenticator* auth, const QString& proxyHost)
{
    log_message(QStringLiteral("[INFO] Web view :: handleProxyAuthenticationRequired :: url=") + log_url(requestUrl)
                + QStringLiteral(" :: proxy=") + proxyHost);
    const bool given = ask_credentials(QStringLiteral("Connect to proxy \"%1\" using:").arg(proxyHost.toHtmlEscaped()),
                                       auth);
    log_message(QStringLiteral("[INFO] Web view :: handleProxyAuthenticationRequired :: ")
                + (given ? QStringLiteral("credentials given") : QStringLiteral("cancelled")));
}

QString WebView::feature_question(QWebEnginePage::Feature feature, const QString& host)
{
    QString question;
    switch (feature) {
    case QWebEnginePage::Notifications:
        question = QStringLiteral("Allow %1 to show notification on your desktop?");
        break;
    case QWebEnginePage::Geolocation:
        question = QStringLiteral("Allow %1 to access your location information?");
        break;
    case QWebEnginePage::MediaAudioCapture:
        question = QStringLiteral("Allow %1 to access your microphone?");
        break;
    case QWebEnginePage::MediaVideoCapture:
        question = QStringLiteral("Allow %1 to access your webcam?");
        break;
    case QWebEnginePage::MediaAudioVideoCapture:
        question = QStringLiteral("Allow %1 to access your microphone and webcam?");
        break;
    case QWebEnginePage::MouseLock:
        question = QStringLiteral("Allow %1 to lock your mouse cursor?");
        break;
    case QWebEnginePage::DesktopVideoCapture:
        question = QStringLiteral("Allow %1 to capture video of your desktop?");
        break;
    case QWebEnginePage::DesktopAudioVideoCapture:
        question = QStringLiteral("Allow %1 to capture audio and video of your desktop?");
        break;
    default:
        // A feature without a wording of its own gives an empty question, which
        // handleFeaturePermissionRequested turns into a refusal without asking the user.
        return QString();
    }
    return question.arg(host);
}

void WebView::handleFeaturePermissionRequested(const QUrl& securityOrigin, QWebEnginePage::Feature feature)
{
    const QString question = feature_question(feature, securityOrigin.host(QUrl::FullyDecoded));
    log_message(QStringLiteral("[INFO] Web view :: handleFeaturePermissionRequested :: ") + log_url(securityOrigin)
                + QStringLiteral(" :: feature ") + QString::number(int(feature)));
    // Refused from the start, so a grant takes both a known feature and an explicit yes.
    QWebEnginePage::PermissionPolicy policy = QWebEnginePage::PermissionDeniedByUser;
    if (!question.isEmpty()) {
        QPointer<WebView> self(this);
        const int answer = Prompt::ask(window(), QMessageBox::Question, QStringLiteral("Permission Request"), question,
                                       {QStringLiteral("Oui"), QStringLiteral("Non")});
        // The view was closed while the box was open, and page() can no longer be used, so the
        // handler ends without setting a policy.
        if (!self)
            return;
        if (answer == 0)
            policy = QWebEnginePage::PermissionGrantedByUser;
    }
    log_message(QStringLiteral("[INFO] Web view :: handleFeaturePermissionRequested :: ")
                + (policy == QWebEnginePage::PermissionGrantedByUser ? QStringLiteral("granted")
                                                                      : QStringLiteral("denied")));
    page()->setFeaturePermission(securityOrigin, feature, policy);
}

void WebView::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    const QString question = QStringLiteral("Allow %1 to open all %2 links?")
                                 .arg(request.origin().host(QUrl::FullyDecoded), request.scheme());
    log_message(QStringLiteral("[INFO] Web view :: handleRegisterProtocolHandlerRequested :: ") + request.scheme()
                + QStringLiteral(" :: ") + log_url(request.origin()));
    const int answer = Prompt::ask(window(), QMessageBox::Question, QStringLiteral("Permission Request"), question,
                                   {QStringLiteral("Oui"), QStringLiteral("Non")});
    // The request was passed by value and nothing of the view is used after the prompt, so it can
    // be answered even if the view was closed meanwhile.
    if (answer == 0)
        request.accept();
    else
        request.reject();
}

QString WebView::render_process_title(int status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QStringLiteral("Render process normal exit");
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("Render process abnormal exit");
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("Render process crashed");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("Render process killed");
    default:
        return QString();
    }
}

void WebView::on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code)
{
    log_message(QStringLiteral("[INFO] Web View :: renderProcessTerminated"));
    QPointer<WebView> self(this);
    const int answer = Prompt::ask(
        window(), QMessageBox::Question, render_process_title(int(status)),
        QStringLiteral("Render process exited with code: %1\nDo you want to reload the page ?").arg(exit_code),
        {QStringLiteral("Oui"), QStringLiteral("Non")});
    // self is tested first because the view may have been closed while the box was open. The zero
    // timer puts the reload off to the next turn of the event loop, so the engine's own signal
    // handler has returned before the page is started again.
    if (self && answer == 0)
        QTimer::singleShot(0, this, [this] { reload(); });
}
