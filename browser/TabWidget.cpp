/*
 * Holds the pages of a browser window in tabs and runs the commands given on them, from opening
 * and cloning to printing and closing. Web tabs are built by make_web_tab, which gives a view its
 * profile, user agent and page and has setupView wire it; newTab builds and wires its view itself.
 * Page signals then come back to update tab text, icon and data. Tab 0 is special: closeTab
 * refuses it, and get_current_webview skips it outside kiosk mode. An address that needs a server
 * check goes to connection_test first, whose signals later open the tab or show an error.
 */
#include "browser/TabWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/UrlLineEdit.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadManager.h"
#include "downloads/Download_presentation.h"
#include "net/ConnectionTest.h"
#include "player/Centralwidget_viviviva.h"
#include "transcode/CentralWidget_ZeTranscode.h"
#include "transcode/Ze_Transcode_presentation.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkRequest>
#include <QPrinter>
#include <QStackedWidget>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace {
QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// One string made of joined literals. The constructor decodes it as Latin-1, so keep the text
// within that set. It styles this widget and its tab bar together.
const char* kTabStyle =
    "QTabWidget::pane { border: 0px solid black; }"
    "QTabWidget::tab-bar:top { top: 0px; }"
    "QTabWidget::tab-bar:bottom { bottom: 0px; }"
    "QTabWidget::tab-bar:left { right: 0px; }"
    "QTabWidget::tab-bar:right { left: 0px; }"
    "QTabBar { background: #333333; qproperty-drawBase: 0; }"
    "QTabBar::tab { border: none; border-top: 2px solid transparent; border-top-left-radius: 6px; "
    "border-top-right-radius: 6px; font-family: \"Public Sans\"; font-size: 11px; color: #9a9a9a; }"
    "QTabBar::tab:selected { background: #454545; border-top: 2px solid #2196F3; color: #ffffff; "
    "font-weight: 200; }"
    "QTabBar::tab:!selected { background: #333333; font-weight: 100; }"
    "QTabBar::tab:!selected:hover { background: #3c3c3c; color: #d4d4d4; }"
    "QTabBar::tab:top, QTabBar::tab:bottom { min-width: 8ex; min-height: 20px; margin-right: 2px; "
    "padding: 5px 14px 5px 12px; }"
    "QTabBar::tab:top:last, QTabBar::tab:bottom:last, QTabBar::tab:top:only-one, "
    "QTabBar::tab:bottom:only-one { margin-right: 0; }"
    "QTabBar::tab:top:!selected { margin-top: 0; }"
    "QTabBar::tab:bottom:!selected { margin-bottom: 3px; }"
    "QTabBar::tab:top:selected { border-bottom-color: none; }"
    "QTabBar::tab:bottom:selected { border-top-color: none; }"
    "QTabBar::tab:left, QTabBar::tab:right { min-height: 8ex; margin-bottom: -1px; padding: 10px 5px 10px 5px; }"
    "QTabBar::tab:left:last, QTabBar::tab:right:last, QTabBar::tab:left:only-one, "
    "QTabBar::tab:right:only-one { margin-bottom: 0; }"
    "QTabBar::tab:left:!selected { margin-right: 3px; }"
    "QTabBar::tab:right:!selected { margin-left: 3px; }"
    "QTabBar::tab:left:selected { border-left-color: none; }"
    "QTabBar::tab:right:selected { border-right-color: none; }";
} // namespace

// The parent is also kept in parent_window. The order below matters: the bar is wired and
// installed first, then the editor stack is made, and only then is the current-tab slot connected,
// because that slot reads line_edits.
TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent), parent_window(parent)
{
    tab_bar = new TabBar(this);
    setElideMode(Qt::ElideRight);
    connect(tab_bar, &TabBar::closeTab, this, &TabWidget::closeTab);
    connect(tab_bar, &TabBar::cloneTabinNewWindow, this, &TabWidget::cloneTabinNewWindow);
    connect(tab_bar, &TabBar::cloneTabinTab, this, &TabWidget::cloneTabinTab);
    connect(tab_bar, &TabBar::reloadTab, this, &TabWidget::reloadTab);
    connect(tab_bar, &TabBar::tabbar_search, this, &TabWidget::search_text);
    connect(tab_bar, &TabBar::tabbar_search_next, this, &TabWidget::search_next_text);
    connect(tab_bar, &TabBar::tabbar_search_previous, this, &TabWidget::search_previous_text);
    connect(tab_bar, &TabBar::tabbar_print_current_page, this, &TabWidget::print_current_page);
    // Qt requires a custom bar to be installed before the first tab is added.
    setTabBar(tab_bar);
    setDocumentMode(true);

    line_edits = new QStackedWidget(this);
    line_edits->hide();
    // The slot has the same name as the signal of the base class and hides it, so the signal must
    // be written with QTabWidget:: here and in addTab.
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged);

    setStyleSheet(QString::fromLatin1(kTabStyle));

    log_message(QStringLiteral("[INFO] Tab view :: create connexion test"));
    connection_test = new ConnectionTest(this);
    // Errors and timeouts end in the same message box. isConnected and connectError are
    // overloaded, so qOverload has to name the signature that is meant.
    connect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError), this,
            &TabWidget::connection_test_failed);
    connect(connection_test, &ConnectionTest::connectTimeout, this, &TabWidget::connection_test_failed);
    // An SSL error is not reported to the user: checkConnect starts the test again for the server
    // the signal names.
    connect(connection_test, &ConnectionTest::ssl_error, this, &TabWidget::checkConnect);
    // The lambda is needed because connection_test_ok has five parameters and a connection to a
    // member function does not use default arguments. The overload below carries all five values
    // and connects directly.
    connect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::isConnected), this,
            [this](const QString& server, const QString& url, bool is_vpn) { connection_test_ok(server, url, is_vpn); });
    connect(connection_test,
            qOverload<const QString&, const QString&, bool, const QString&, bool>(&ConnectionTest::isConnected), this,
            &TabWidget::connection_test_ok);
}

TabWidget::~TabWidget() = default;

// ------------------------------------------------------------ tabs and pages

int TabWidget::addTab(QWidget* page, const QString& label)
{
    // The count is read before the page is added, so 0 means that this page becomes the first tab.
    if (count() > 0) {
        // A tab without a label would be blank until its page reports a title, so it starts with a
        // loading text.
        if (label.isEmpty()) {
            log_message(QStringLiteral("[INFO] Tab view :: addTab << str empty "));
            return QTabWidget::addTab(page, QStringLiteral("Loading... (0%)"));
        }
        return QTabWidget::addTab(page, label);
    }
    log_message(QStringLiteral("[INFO] Tab view :: addTab :: count : ") + QString::number(count()));
    // The first tab does not run the current-tab slot.
    disconnect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged);
    // Adding to an empty widget makes the page current at once and emits the change signal inside
    // this call. That is why the slot is detached before it and attached again after it.
    const int index = QTabWidget::addTab(page, label);
    setTabIcon(index, QIcon(QStringLiteral(":/imgs/mainview.svg")));
    // UniqueConnection keeps the slot from being attached twice, which would run it twice on each
    // tab change.
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged, Qt::UniqueConnection);
    return index;
}

WebView* TabWidget::get_webview(int index) const
{
    // Gives null both for a page that is not a web view and for an index out of range, since
    // widget() returns null there. Callers may therefore pass -1, as webViewIconChanged does when
    // its sender has no tab.
    return qobject_cast<WebView*>(widget(index));
}

WebView* TabWidget::get_current_webview() const
{
    // Outside kiosk mode the first tab counts as having no web view, even if its page is one.
    // Search, printing and the activate, deactivate and hide events use this method and so pass
    // over that tab. With no tabs the index is -1 and the result is null too.
    if (currentIndex() == 0 && !Http_singleton::instance()->is_kiosk())
        return nullptr;
    return get_webview(currentIndex());
}

Centralwidget_zedownload* TabWidget::get_download_page() const
{
    // Looks at the type of the pages and not at a stored pointer, so there is nothing to reset
    // when the tab is closed. The first match wins, and null means that no such tab is open.
    for (int i = 0; i < count(); ++i) {
        if (auto* page = qobject_cast<Centralwidget_zedownload*>(widget(i)))
            return page;
    }
    return nullptr;
}

bool TabWidget::has_player_page() const
{
    for (int i = 0; i < count(); ++i) {
        if (qobject_cast<Centralwidget_viviviva*>(widget(i)))
            return true;
    }
    return false;
}

bool TabWidget::has_transfer_page() const
{
    for (int i = 0; i < count(); ++i) {
        if (qobject_cast<CentralWidget_ZeTranscode*>(widget(i)))
            return true;
    }
    return false;
}

// ------------------------------------------------------------ creating web tabs

WebView* TabWidget::make_web_tab(Form form, bool need_redirect, const QString& session_id,
                                 bool from_middle_mouse_button, bool is_vpn, const QString& vpn_domain,
                                 bool app_protection, QWebEngineProfile* shared_profile)
{
    // This switch only writes the log. Since createTab also uses Form::Background, its tabs appear
    // in the log as background tabs.
    switch (form) {
    case Form::Background:
        log_message((vpn_domain.isEmpty()
                         ? QStringLiteral("[INFO] Tab view :: createBackgroundTab with no vpn and app protection ")
                         : QStringLiteral("[INFO] Tab view :: createBackgroundTab with vpn and app protection "))
                    + flag(app_protection));
        break;
    case Form::FalseView:
        log_message((vpn_domain.isEmpty()
                         ? QStringLiteral("[INFO] Tab view :: createFalseView with no vpn and app protection ")
                         : QStringLiteral("[INFO] Tab view :: createFalseView with vpn and app protection "))
                    + flag(app_protection));
        break;
    case Form::PageOpened:
        log_message(QStringLiteral("[INFO] Tab view :: webCreateTab :: webview app protection :: ")
                    + flag(app_protection));
        break;
    case Form::Direct:
        break;
    }

    // The middle button flag counts for two forms only. The other two have no such parameter in
    // their public functions and pass false.
    const bool middle = (form == Form::Background || form == Form::FalseView) && from_middle_mouse_button;
    auto* view = new WebView(need_redirect, session_id, this, middle);

    // Only a page opened by another page may share a profile. Any other form, or PageOpened with a
    // null profile, gets a new one. The new profile belongs to this widget and not to the view, so
    // a page that shares it can go on after the opener's tab is closed.
    QWebEngineProfile* profile = shared_profile;
    if (form != Form::PageOpened || !profile) {
        // An empty storage name: cookies, cache and storage stay in memory.
        profile = new QWebEngineProfile(QString(), this);
    }
    view->set_profile(profile);
    // A shared profile may already be connected from the tab that brought it. Without
    // UniqueConnection one download would then ask for a file name twice.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &TabWidget::downloadRequested,
            Qt::UniqueConnection);

    Http_singleton* hs = Http_singleton::instance();
    if (form == Form::PageOpened && shared_profile) {
        // The opener's profile keeps the agent it has, access key included.
        log_message(QStringLiteral("[INFO] Tab view :: webCreateTab :: shared profile keeps its user agent"));
    } else if (form == Form::Direct) {
        // A direct tab takes the VPN domain from the singleton, because its vpn_domain argument is
        // empty: webCreateDirectTab has none to give.
        profile->setHttpUserAgent(hs->build_user_agent(hs->get_vpn_domain(), is_vpn));
    } else if (form == Form::PageOpened) {
        // Here app_protection alone decides: when set, the agent is built with the given domain
        // and the VPN flag on; when clear, with an empty domain and the flag off. The is_vpn
        // argument is not used in this case.
        profile->setHttpUserAgent(app_protection ? hs->build_user_agent(vpn_domain, true)
                                                 : hs->build_user_agent(QString(), false));
    } else {
        // For background and false views the agent follows vpn_domain and is_vpn. Their
        // app_protection value goes no further than the log.
        profile->setHttpUserAgent(hs->build_user_agent(vpn_domain, is_vpn));
    }
    if (form != Form::Direct)
        view->set_vpn_domain(vpn_domain);

    // The page must be set before setupView runs, because setupView connects to the signals of
    // view->page(). A page put in later would have none of these connections.
    view->set_web_page(new WebPage(profile, view));
    setupView(view);

    const int index = addTab(view, tr("(Untitled)"));
    // A false view is deleted as soon as it is made, so it needs neither icon nor size. The others
    // take the size of the page on screen, because a tab that is not selected has not been laid
    // out yet.
    if (form != Form::FalseView) {
        setTabIcon(index, QIcon());
        if (QWidget* current = currentWidget())
            view->resize(current->size());
    }
    view->show();
    return view;
}

// Leaves the current tab selected, unlike createTab. If there was no tab before, Qt selects the
// new one by itself, and then the view must stay visible, hence the check against currentWidget().
WebView* TabWidget::createBackgroundTab(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                                        bool is_vpn, const QString& vpn_domain, bool app_protection)
{
    WebView* view = make_web_tab(Form::Background, need_redirect, session_id, from_middle_mouse_button, is_vpn,
                                 vpn_domain, app_protection, nullptr);
    // Shown once for the engine, it must not cover the current page.
    if (currentWidget() != view)
        view->hide();
    return view;
}

// Builds the same kind of tab as createBackgroundTab, then selects it. Nothing is loaded yet when
// the view is returned, so the web channel is in place before the caller gives it an address.
WebView* TabWidget::createTab(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                              bool is_vpn, const QString& vpn_domain, bool app_protection, bool with_bridge)
{
    WebView* view = make_web_tab(Form::Background, need_redirect, session_id, from_middle_mouse_button, is_vpn,
                                 vpn_domain, app_protection, nullptr);
    if (with_bridge)
        view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

// Builds a complete tab and drops it again. deleteLater waits for the event loop, so the tab still
// exists when this returns; Qt takes it out of the bar when the view is destroyed.
void TabWidget::createFalseView(bool need_redirect, const QString& session_id, bool from_middle_mouse_button,
                                bool is_vpn, const QString& vpn_domain, bool app_protection)
{
    WebView* view = make_web_tab(Form::FalseView, need_redirect, session_id, from_middle_mouse_button, is_vpn,
                                 vpn_domain, app_protection, nullptr);
    view->deleteLater();
}

// The user agent depends on is_vpn and on the domain held by Http_singleton. The empty domain and
// the false protection flag passed on here have no effect on a direct tab.
WebView* TabWidget::webCreateDirectTab(bool need_redirect, const QString& session_id, bool is_vpn, bool with_bridge)
{
    WebView* view = make_web_tab(Form::Direct, need_redirect, session_id, false, is_vpn, QString(), false, nullptr);
    if (with_bridge)
        view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

// With a profile, the new tab shares the opener's cookies and user agent, and app_protection then
// changes nothing but the log. With a null profile it gets its own profile, and the agent follows
// vpn_domain and app_protection.
WebView* TabWidget::webCreateTab(bool need_redirect, const QString& session_id, QWebEngineProfile* profile,
                                 const QString& vpn_domain, bool app_protection, bool with_bridge)
{
    WebView* view = make_web_tab(Form::PageOpened, need_redirect, session_id, false, false, vpn_domain,
                                 app_protection, profile);
    if (with_bridge)
        view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

// Each handler looks up the tab index when its signal arrives and does not keep it, because
// closing or moving tabs shifts the indexes. A result of -1 means that the view is no longer in a
// tab. Tab text and data are updated for any tab, but the signals to the outside go out for the
// current one only.
void TabWidget::setupView(WebView* webView)
{
    connect(webView, &QWebEngineView::titleChanged, this, [this, webView](const QString& title) {
        const int index = indexOf(webView);
        if (index < 0)
            return;
        setTabText(index, title);
        setTabToolTip(index, title);
        if (index == currentIndex())
            emit titleChanged(title);
    });
    connect(webView, &QWebEngineView::urlChanged, this, [this, webView](const QUrl& url) {
        const int index = indexOf(webView);
        if (index < 0)
            return;
        tab_bar->setTabData(index, url);
        if (index == currentIndex())
            emit urlChanged(url);
    });
    connect(webView, &QWebEngineView::loadProgress, this, [this, webView](int progress) {
        if (indexOf(webView) == currentIndex())
            emit loadProgress(progress);
    });
    connect(webView->page(), &QWebEnginePage::linkHovered, this, [this, webView](const QString& link) {
        if (indexOf(webView) == currentIndex())
            emit linkHovered(link);
    });
    connect(webView, &WebView::webActionEnabledChanged, this,
            [this, webView](QWebEnginePage::WebAction action, bool enabled) {
                if (indexOf(webView) == currentIndex())
                    emit webActionEnabledChanged(action, enabled);
            });
    // A page that asks to be closed loses its tab, unless it sits in tab 0, which closeTab leaves
    // alone. This runs inside a signal of the page, which is why closeTab must not delete the view
    // directly.
    connect(webView->page(), &QWebEnginePage::windowCloseRequested, this, [this, webView] {
        const int index = indexOf(webView);
        if (index >= 0)
            closeTab(index);
    });
    connect(webView->page(), &QWebEnginePage::findTextFinished, this,
            [this, webView](const QWebEngineFindTextResult& result) {
                if (indexOf(webView) == currentIndex())
                    emit findTextFinished(result);
            });
    connect(webView->page(), &QWebEnginePage::printRequested, this, &TabWidget::print_current_page);
    connect(webView->page(), &QWebEnginePage::pdfPrintingFinished, this, &TabWidget::onPdfPrintingFinished);
}

// Adds an address editor and a web view as a tab. Returns null when there was no tab yet: in that
// case only a blank page is added, so callers must check the result.
WebView* TabWidget::newTab(bool makeCurrent)
{
    log_message(QStringLiteral("[INFO] Tab view :: newTab"));
    auto* url_edit = new UrlLineEdit(line_edits);
    line_edits->addWidget(url_edit);
    line_edits->setSizePolicy(url_edit->innerLineEdit()->sizePolicy());
    // The editor only reports the address through loadPage; loading is up to the receiver. Focus
    // moves to the page only if this editor is still the one shown after the signal has been
    // handled.
    connect(url_edit->innerLineEdit(), &QLineEdit::returnPressed, this, [this, url_edit] {
        emit loadPage(url_edit->innerLineEdit()->text());
        if (line_edits->currentWidget() == url_edit) {
            if (WebView* view = get_current_webview())
                view->setFocus();
        }
    });

    // The editor made above stays in the stack, so entry 0 exists for this blank first tab as
    // well.
    if (count() == 0) {
        auto* empty = new QWidget;
        QPalette p = empty->palette();
        p.setColor(QPalette::Window, palette().color(QPalette::Base));
        empty->setPalette(p);
        empty->setAutoFillBackground(true);
        addTab(empty, tr("(Untitled)"));
        return nullptr;
    }

    auto* view = new WebView(false, QString(), this, false);
    url_edit->bindWebView(view);
    // These slots find their tab through sender(), so the view itself must be the sender. They run
    // in the order of connection: when loading ends, the icon is replaced first and the progress
    // text is cleared after it.
    connect(view, &QWebEngineView::loadStarted, this, &TabWidget::webViewLoadStarted);
    connect(view, &QWebEngineView::loadFinished, this, &TabWidget::webViewIconChanged);
    connect(view, &QWebEngineView::loadFinished, this, &TabWidget::view_finishLoading);
    connect(view, &QWebEngineView::titleChanged, this, &TabWidget::webViewTitleChanged);
    connect(view, &QWebEngineView::titleChanged, this, &TabWidget::view_setcurrentTitle);
    connect(view, &QWebEngineView::urlChanged, this, &TabWidget::webViewUrlChanged);
    connect(view, &QWebEngineView::loadProgress, this, &TabWidget::view_setProgress);
    connect(view->page(), &QWebEnginePage::windowCloseRequested, this, &TabWidget::windowCloseRequested);
    connect(view->page(), &QWebEnginePage::geometryChangeRequested, this, &TabWidget::slot_geometryChangeRequested);
    addTab(view, tr("Loading... (0%)"));
    if (makeCurrent)
        setCurrentWidget(view);
    if (count() == 1)
        currentChanged(currentIndex());
    emit tabsChanged();
    return view;
}

// ------------------------------------------------------------ opening a tab's page elsewhere

QString TabWidget::session_base(WebView* view) const
{
    // Joins protocol, address and port, the form that set_server_origin and redirect_address are
    // given below. The port is always written, also when it is the usual one for the protocol.
    return view->get_server_proto() + QStringLiteral("://") + view->get_server_address() + QLatin1Char(':')
        + view->get_server_port();
}

void TabWidget::cloneTabinNewWindow(int index)
{
    log_message(QStringLiteral("[INFO] Tab view :: clone tab in new window "));
    // A negative index stands for the current tab, here and in the other tab commands. The check
    // that follows also covers an empty widget, where the current index is -1 as well.
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return;
    WebView* source = get_webview(index);
    BrowserApplication* app = BrowserApplication::instance();
    if (!source || !app)
        return;

    // The size is read before the new window is made, so it comes from a window that already
    // existed, whatever get_window returns later.
    MainWindow* reference = app->get_window();
    const bool maximized = reference && reference->isMaximized();
    const QRect geometry = reference ? reference->geometry() : QRect();

    MainWindow* window = app->newMainWindow(false, true);
    if (!window)
        return;
    window->setConnection(false);
    // Without a reference window the rectangle is null, and the new window keeps its own size and
    // place.
    if (!geometry.isNull() && geometry.isValid()) {
        int w = geometry.width();
        int h = geometry.height();
        // A copy of a maximized window is made a little smaller, with fractions cut off: 1920 by
        // 1080 becomes 1728 by 972. The top left corner stays the same.
        if (maximized) {
            w = int(w * 0.9);
            h = int(h * 0.9);
        }
        window->setGeometry(QRect(geometry.topLeft(), QSize(w, h)));
    }
    window->show();

    const QString base = session_base(source);
    const QString redirect = WebView::redirect_address(base, source->get_session_id(), source->url());
    window->setBrowser(base, redirect, false, QString(), false, false);
}

// The copy gets a profile of its own and so has none of the source's cookies. The session id
// therefore travels in the address that redirect_address builds, together with the page to show.
void TabWidget::cloneTabinTab(int index)
{
    log_message(QStringLiteral("[INFO] Tab view :: clone Tab in Tab "));
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return;
    WebView* source = get_webview(index);
    if (!source)
        return;
    WebView* view = createTab(false, QString(), false, false, QString(), false);
    log_message(QStringLiteral("[INFO] Tab view :: cloneTabinTab :: view->url() ") + log_url(source->url()));
    const QString base = session_base(source);
    // The origin is set before load, so that it is already known when the page starts.
    view->set_server_origin(QUrl(base));
    view->load(QUrl(WebView::redirect_address(base, source->get_session_id(), source->url())));
}

// ------------------------------------------------------------ closing

void TabWidget::closeTab(int index)
{
    log_message(QStringLiteral("[INFO] Tab view :: close tab :: index ") + QString::number(index));
    log_message(QStringLiteral("[INFO] Tab view :: close tab :: count ") + QString::number(count()));
    // A negative index closes the current tab. Tab 0 and indexes past the end are ignored: with
    // three tabs, 1 and 2 can be closed, while 0 and 3 do nothing.
    if (index < 0)
        index = currentIndex();
    if (index < 0)
        return;
    if (index == 0 || index >= count())
        return;
    log_message(QStringLiteral("[INFO] Tab view :: close tab :: ") + QString::number(index));

    QWidget* page = widget(index);
    // The type of the page decides how its work is stopped. Transfer, player and download pages
    // are not removed from the bar here: their tab goes when deleteLater takes effect, so count()
    // is still the same right after this call.
    if (auto* transfer = qobject_cast<CentralWidget_ZeTranscode*>(page)) {
        log_message(QStringLiteral("[INFO] Tab view :: close tab :: Close CentralWidget_ZeTranscode"));
        if (transfer->transcode_presentation)
            transfer->transcode_presentation->close_all();
        transfer->deleteLater();
        return;
    }
    if (auto* player = qobject_cast<Centralwidget_viviviva*>(page)) {
        log_message(QStringLiteral("[INFO] Tab view :: close tab :: Close Centralwidget_viviviva"));
        if (player->player)
            player->player->close();
        player->deleteLater();
        return;
    }
    if (auto* downloads = qobject_cast<Centralwidget_zedownload*>(page)) {
        log_message(QStringLiteral("[INFO] Tab view :: close tab :: Close Centralwidget_zedownload"));
        Download_presentation* presentation = downloads->presentation;
        // The user is asked only if downloads are still running and the cancellation was not
        // already confirmed. Saying no leaves the tab and its downloads as they are; saying yes
        // also clears the register entries.
        if (!presentation || presentation->active_download_count() <= 0 || downloads_cancel_confirmed) {
            if (presentation)
                presentation->close();
        } else if (!Download_presentation::confirm_cancel_active_downloads(this)) {
            log_message(QStringLiteral("[INFO] Tab view :: close tab :: NO to CANCEL DOWNLOAD"));
            return;
        } else {
            log_message(QStringLiteral("[INFO] Tab view :: close tab :: YES to CANCEL DOWNLOAD"));
            presentation->close();
            presentation->forget_register_entries();
        }
        downloads->deleteLater();
        return;
    }
    if (WebView* view = get_webview(index)) {
        log_message(QStringLiteral("[INFO] Tab view ") + QString::number(index)
                    + QStringLiteral(":: close tab :: hasfocus :: ") + flag(view->hasFocus()));
        log_message(QStringLiteral("[INFO] Tab view ") + QString::number(index)
                    + QStringLiteral(":: close tab :: unload all plugins"));
        // Plugins and the analysis tool are unloaded while the view still has its tab. removeTab
        // does not delete the page, so deleteLater has to follow. It is used in place of delete
        // because the call may come from a signal of this very view.
        view->unload_all_plugins();
        view->unload_analyse_tool();
        removeTab(index);
        view->deleteLater();
    }
}

void TabWidget::closeAllTabs()
{
    // Goes from the last tab down to 1. Some tabs vanish at once and others later, and in this
    // order neither case shifts an index still to come. A download tab whose user says no stays
    // open, and the loop goes on.
    for (int i = count() - 1; i >= 1; --i)
        closeTab(i);
}

// ------------------------------------------------------------ reloading and going back

void TabWidget::reloadTab(int index)
{
    log_message(QStringLiteral("[INFO] Tab view :: reloadTab + ") + QString::number(index));
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return;
    // Pages that are not web views are left alone without a message.
    if (WebView* view = get_webview(index)) {
        log_message(QStringLiteral("[INFO] Tab view :: set_force_refresh"));
        view->reload();
    }
}

void TabWidget::previous_page(int index)
{
    log_message(QStringLiteral("[INFO] Tab view :: previous_page ") + QString::number(index));
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return;
    // Back does nothing if the view has no earlier page in its history.
    if (WebView* view = get_webview(index))
        view->triggerPageAction(QWebEnginePage::Back);
}

// ------------------------------------------------------------ tab text, icon and data

int TabWidget::sender_tab() const
{
    // sender() is set only while a signal is being handled, so a plain call of a slot that uses
    // this gives -1. A sender that is not a page of this widget gives -1 too.
    auto* w = qobject_cast<QWidget*>(sender());
    return w ? indexOf(w) : -1;
}

int TabWidget::sender_tab_or_current() const
{
    const int index = sender_tab();
    if (index >= 0)
        return index;
    // Falls back to the current tab, but not to the first one: with tab 2 current the result is 2,
    // with tab 0 current it is -1. A sender that sits in tab 0 itself is still found above.
    return currentIndex() == 0 ? -1 : currentIndex();
}

void TabWidget::view_adjustTitle(int index)
{
    WebView* view = get_webview(index);
    if (!view)
        return;
    if (view->has_analyse_tool())
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
    // load_progress is one value for the whole widget, set by the slot that calls this. From 1 to
    // 99 it is shown after the title, so Mail at 42 becomes "Mail (42%)"; at 0 and 100 the title
    // stands alone.
    if (load_progress >= 1 && load_progress <= 99)
        setTabText(index, QStringLiteral("%1 (%2%)").arg(view->title()).arg(load_progress));
    else
        setTabText(index, view->title());
}

void TabWidget::view_setProgress(int value)
{
    // Stored first, because view_adjustTitle reads the member and not an argument.
    load_progress = value;
    const int index = sender_tab_or_current();
    if (index >= 0)
        view_adjustTitle(index);
}

void TabWidget::view_finishLoading(bool ok)
{
    log_message(QStringLiteral("[INFO] Tab view :: view_finishLoading ") + flag(ok));
    // Set to 100 after a failed load as well, so the percentage does not stay in the tab text. The
    // result in ok is only logged.
    load_progress = 100;
    const int index = sender_tab_or_current();
    if (index >= 0)
        view_adjustTitle(index);
}

void TabWidget::view_setcurrentTitle(const QString& title)
{
    const int index = sender_tab();
    // An empty title is ignored, so the tab keeps the text it has.
    if (index >= 0 && !title.isEmpty())
        setTabText(index, title);
}

void TabWidget::webViewLoadStarted()
{
    log_message(QStringLiteral("[INFO] Tab view :: WebView Load Started"));
    const int index = sender_tab();
    if (index >= 0)
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
}

// Runs when loading ends and replaces the loading icon set by webViewLoadStarted. A running
// analysis tool takes priority, so its record icon stays visible; otherwise the application picks
// an icon from the address.
void TabWidget::webViewIconChanged()
{
    const int index = sender_tab();
    WebView* view = get_webview(index);
    if (!view)
        return;
    log_message(QStringLiteral("[INFO] Tab view :: webViewIconChanged :: ") + log_url(view->url()));
    if (view->has_analyse_tool()) {
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
    } else if (BrowserApplication* app = BrowserApplication::instance()) {
        setTabIcon(index, app->default_icon(view->url()));
    }
}

void TabWidget::webViewTitleChanged(const QString& title)
{
    if (title.isEmpty())
        return;
    const int index = sender_tab();
    if (index < 0)
        return;
    setTabText(index, title);
    // Only the current tab may change the title shown outside; a page loading in the background
    // changes just its own tab.
    if (index == currentIndex())
        emit setCurrentTitle(title);
}

void TabWidget::webViewUrlChanged(const QUrl& url)
{
    log_message(QStringLiteral("[INFO] Tab view :: webview :: webViewUrlChanged ") + log_url(url));
    log_message(QStringLiteral("[INFO] Tab view :: webview :: webViewUrlChanged ")
                + log_url(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    const int index = sender_tab();
    // The bar keeps the address as the data of the tab. tabsChanged is sent even when the sender
    // has no tab.
    if (index >= 0)
        tab_bar->setTabData(index, url);
    emit tabsChanged();
}

void TabWidget::windowCloseRequested()
{
    log_message(QStringLiteral("[INFO] Tab view :: windowCloseRequested"));
}

void TabWidget::slot_geometryChangeRequested(const QRect& geometry)
{
    log_message(QStringLiteral("[INFO] Tab view :: slot_geometryChangeRequested"));
    emit geometryChangeRequested(geometry);
}

void TabWidget::currentChanged(int index)
{
    WebView* view = get_webview(index);
    if (!view)
        return;
    // The stack still points to the editor chosen at the last change, so this must be read before
    // setCurrentIndex below moves it. Disconnecting that view stops its progress from being mixed
    // with that of the new one. For a page that is not a web view the slot has already returned,
    // and nothing is changed.
    if (WebView* previous = get_webview(line_edits->currentIndex()))
        disconnect(previous, &QWebEngineView::loadProgress, this, &TabWidget::loadProgress);
    connect(view, &QWebEngineView::loadProgress, this, &TabWidget::loadProgress);
    emit setCurrentTitle(view->title());
    line_edits->setCurrentIndex(index);
    view->setFocus(Qt::OtherFocusReason);
}

// ------------------------------------------------------------ connection page progress

void TabWidget::loginLoadStarted()
{
    log_message(QStringLiteral("[INFO] Tab view :: loginLoadStarted"));
    // The connection page is always tab 0, so the index is fixed. loginLoadFinished puts back the
    // icon that addTab gives to the first tab.
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
}

void TabWidget::loginLoadFinished()
{
    log_message(QStringLiteral("[INFO] Tab view :: loginLoad STOP"));
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/mainview.svg")));
}

// ------------------------------------------------------------ window events

void TabWidget::event_window_move(QPoint old_pos, QPoint new_pos)
{
    // Moves, resizes and changes of the address bar go to all web views, hidden ones and tab 0
    // included, so that a view is up to date when its tab is selected.
    for (int i = 0; i < count(); ++i) {
        if (WebView* view = get_webview(i))
            view->event_window_move(old_pos, new_pos);
    }
}

void TabWidget::event_window_move_finished()
{
    for (int i = 0; i < count(); ++i) {
        if (WebView* view = get_webview(i))
            view->event_window_move_finished();
    }
}

void TabWidget::event_window_resize(QResizeEvent* event)
{
    for (int i = 0; i < count(); ++i) {
        if (WebView* view = get_webview(i))
            view->event_window_resize(event);
    }
}

void TabWidget::event_window_resize_finished()
{
    for (int i = 0; i < count(); ++i) {
        if (WebView* view = get_webview(i))
            view->event_window_resize_finished();
    }
}

void TabWidget::event_show_url(bool shown, int height)
{
    log_message(QStringLiteral("[INFO] Tab view :: event_show_url ") + flag(shown) + QStringLiteral(" - ")
                + QString::number(height));
    for (int i = 0; i < count(); ++i) {
        if (WebView* view = get_webview(i))
            view->event_window_url_show(shown, height);
    }
}

void TabWidget::event_window_activate()
{
    // Activation, deactivation and hiding concern only the view on screen. Outside kiosk mode
    // nothing is sent while tab 0 is current.
    if (WebView* view = get_current_webview())
        view->event_window_activate();
}

void TabWidget::event_window_deactivate()
{
    if (WebView* view = get_current_webview())
        view->event_window_deactivate();
}

void TabWidget::event_window_hide()
{
    if (WebView* view = get_current_webview())
        view->event_window_hide();
}

// ------------------------------------------------------------ the connection test

void TabWidget::checkConnect(const QString& serveur, bool)
{
    // Returns nothing: the outcome arrives through the signals connected in the constructor, which
    // open the tab or show the error. The second parameter is there to match the ssl_error signal
    // and is not read.
    connection_test->urlExists(serveur, QStringLiteral("/bin/zeservercheck.php"), -1, true);
}

void TabWidget::connection_test_ok(const QString& url_server, const QString& url_connection, bool is_vpn,
                                   const QString&, bool)
{
    // The current tab is looked up when the result arrives, not when the test was started. If it
    // is no longer a web view, for example after a switch to the download page, the result is
    // dropped and no tab opens.
    const int index = currentIndex();
    if (index < 0 || index >= count() || !get_webview(index))
        return;
    WebView* view = webCreateDirectTab(false, QString(), is_vpn);
    view->set_server_origin(QUrl(url_server));
    view->load(QUrl(url_connection));
}

void TabWidget::connection_test_failed(const QString& url_server, const QString&, bool)
{
    Prompt::message(PromptQuestion::notice(QMessageBox::Critical, QString(), QStringLiteral("Erreur"),
                                           QStringLiteral("OK"), QStringLiteral("Echec de connexion ") + url_server));
}

// ------------------------------------------------------------ tab commands

void TabWidget::search_text(const QString& text)
{
    if (WebView* view = get_current_webview())
        view->findText(text);
}

void TabWidget::search_next_text(const QString& text)
{
    // The same call as in search_text: Qt moves on to the next match when the same text is
    // searched again. An empty text clears the highlighting.
    if (WebView* view = get_current_webview())
        view->findText(text);
}

void TabWidget::search_previous_text(const QString& text)
{
    if (WebView* view = get_current_webview())
        view->findText(text, QWebEnginePage::FindBackward);
}

void TabWidget::print_current_page()
{
    log_message(QStringLiteral("[INFO] Tab view :: print_current_page"));
    // Made at the first print and then kept. It must be a member and not a local object, because
    // the view prints after this function has returned and needs the printer until it is done.
    if (!printer)
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!Prompt::print(this, printer.get(), tr("Print Document")))
        return;
    if (WebView* view = get_current_webview())
        view->print(printer.get());
}

void TabWidget::onPdfPrintingFinished() {}

void TabWidget::openUrlInNewTab(const QUrl& url)
{
    const int index = currentIndex();
    if (index < 0 || index >= count()) {
        log_message(QStringLiteral("[WARN] Tab view :: invalid current index ") + QString::number(index));
        return;
    }
    log_message(QStringLiteral("[INFO] Tab view :: open Url In New Tab ") + log_url(url));
    // The current view supplies the server and the session id for the new tab. Without one there
    // is no session to pass on, so nothing is opened.
    WebView* current = get_webview(index);
    if (!current) {
        log_message(QStringLiteral("[WARN] Tab view :: open Url In New Tab :: current view is not a webview"));
        return;
    }
    WebView* view = createTab(false, QString(), false, false, QString(), false);
    log_message(QStringLiteral("[INFO] Tab view :: open Url In New Tab :: url ") + log_url(url));
    const QString base = session_base(current);
    view->set_server_origin(QUrl(base));
    view->load(QUrl(WebView::redirect_address(base, current->get_session_id(), url)));
}

void TabWidget::openCameraFromBandeau(const QUrl& url, const QString& key)
{
    log_message(QStringLiteral("[INFO] Tab view :: open camera from bandeau in new tab ") + log_url(url));
    WebView* view = createTab(false, QString(), false, false, QString(), false);
    // The server is taken from the address itself, port included, and the key stands where the
    // other callers pass a session id. No current web view is needed for this.
    const QString base = url.scheme() + QStringLiteral("://") + url.authority();
    view->set_server_origin(QUrl(base));
    view->load(QUrl(WebView::redirect_address(base, key, url)));
}

void TabWidget::openDirectUrlInNewTab(const QUrl& url, bool is_brivane, const QUrl& opener_origin)
{
    const int index = currentIndex();
    if (index < 0 || index >= count())
        return;
    log_message(QStringLiteral("[INFO] Tab view :: open direct Url In New Tab ") + log_url(url));
    const QString base = url.scheme() + QStringLiteral("://") + url.authority();
    // There are three ways on from here. With is_brivane set, the server is tested first and the
    // tab opens later in connection_test_ok. An address on the opener's own origin skips the test
    // and calls that method directly. Any other address gets the limited tab at the end.
    if (is_brivane) {
        log_message(QStringLiteral("[INFO] Tab view :: checkConnect url :: ") + log_url(base));
        // The test must know its addresses before checkConnect starts it.
        connection_test->set_urls(base, url.toString());
        const bool is_https = url.scheme().contains(QLatin1String("https"));
        connection_test->set_secure_mode(false);
        checkConnect(base, is_https);
        return;
    }
    if (WebView::same_origin(opener_origin, url)) {
        connection_test_ok(base, url.toString(), false, QString());
        return;
    }
    // Another site: a tab without the page bridge, kept on the opener's
    // server so that no page there takes the session's rights.
    if (!get_webview(index) || !opener_origin.isValid())
        return;
    log_message(QStringLiteral("[INFO] Tab view :: open direct Url In New Tab :: hors du serveur, sans pont de page"));
    WebView* view = webCreateDirectTab(false, QString(), false, false);
    view->set_server_origin(opener_origin);
    view->load(url);
}

void TabWidget::downloadRequested(QWebEngineDownloadRequest* download)
{
    // A request that nobody accepts is dropped by the web engine, so returning here is enough to
    // refuse downloads in kiosk mode.
    if (Http_singleton::instance()->is_kiosk() || !download)
        return;
    log_message(QStringLiteral("[INFO] TabWidget :: download Requested :: ") + QString::number(download->id()));
    // Name and folder can only be changed while the request has not been accepted, so one in any
    // other state is left alone.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    const QString path = Prompt::save_file(this, tr("Sauvegarder le fichier"),
                                           download->downloadDirectory() + QLatin1Char('/') + download->downloadFileName());
    if (path.isEmpty()) {
        log_message(QStringLiteral("[INFO] TabWidget :: download Requested :: cancel"));
        download->cancel();
        return;
    }
    // Qt takes the file name and the folder separately, so the chosen path is split. Both are set
    // before the manager receives the request.
    const QFileInfo chosen(path);
    download->setDownloadFileName(chosen.fileName());
    download->setDownloadDirectory(chosen.absolutePath());
    log_message(QStringLiteral("[INFO] TabWidget :: download Requested :: selected : ") + chosen.absolutePath()
                + QLatin1Char('/') + chosen.fileName());
    const QString target = chosen.absolutePath() + QLatin1Char('/') + chosen.fileName();
    DownloadManager* manager = BrowserApplication::download_manager();
    const QUrl address = download->url();
    // The word may stand anywhere in the address, in the path as well as in the query. Other
    // requests are handed over as they are.
    if (!address.toDisplayString().contains(QLatin1String("zedownload"))) {
        manager->download(download, target, true);
    } else {
        // Fetched again through the client's own network access; the web
        // engine drops its request once nobody accepted it.
        manager->download(QNetworkRequest(address), target, true);
    }
    manager->show();
}

// ------------------------------------------------------------ mouse

void TabWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // With no child under the pointer, the click is on the free area beside the tabs. The bar
    // expects its own coordinates, so the position is converted first.
    if (!childAt(event->pos())) {
        tab_bar->contextMenuRequested(tab_bar->mapFrom(this, event->pos()));
        return;
    }
    QTabWidget::contextMenuEvent(event);
}

void TabWidget::mousePressEvent(QMouseEvent*)
{
    // Not calling the base class leaves the event accepted, so the press ends here and is not
    // passed to the parent. The matching release then comes to this widget too.
    log_message(QStringLiteral("[INFO] Tab view :: mousePressEvent"));
}

void TabWidget::mouseReleaseEvent(QMouseEvent* event)
{
    log_message(QStringLiteral("[INFO] Tab view :: mouseReleaseEvent"));
    if (event->button() != Qt::MiddleButton)
        return;
    const QPoint pos = event->position().toPoint();
    // Accepts the free strip beside the tabs only: not a child widget, and not below the lower
    // edge of the bar.
    if (childAt(pos) || pos.y() >= tab_bar->geometry().bottom())
        return;
    // Middle click opens the address held in the mouse selection. Where the platform has no such
    // selection the text is empty and nothing happens.
    const QUrl url(QApplication::clipboard()->text(QClipboard::Selection));
    // The scheme is required because a single selected word also counts as a valid relative URL.
    // newTab can return null, when only the blank first tab was added, and then the address is not
    // loaded.
    if (!url.isEmpty() && url.isValid() && !url.scheme().isEmpty()) {
        if (WebView* view = newTab(true))
            view->setUrl(url);
    }
}

void TabWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt's default handler calls mousePressEvent, so the second click of a double click ends up in
    // the method above like a normal press.
    QWidget::mouseDoubleClickEvent(event);
}
