/*
 * Exercises a tab widget alone, with blank widgets and unloaded views, and inside a window whose
 * pages come from a local fixture server. Results are read from the tab counts and texts, the
 * captured log lines, the requests the server recorded and the scripted answers to dialogs.
 * Because views and pages are deleted through posted events, tests deliver those events before
 * they count tabs or check that an object is gone. Tab 0 is the connection page in a real window
 * and a plain widget in the tests that build a lone TabWidget, and it is expected to survive each
 * attempt to close it.
 */
#include "WebFixture.h"

#include "app/Http_singleton.h"
#include "browser/BrowserApplication.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/Download_presentation.h"
#include "support/FixtureServer.h"
#include "support/ScriptedPrompt.h"

#include <QRegularExpression>
#include <QToolButton>
#include <QWebEngineProfile>
#include <optional>

using namespace web_fixture;

// The tabs of a window: adding, closing and what closing asks, the title
// with the load progress, a profile and user agent per creation form, the
// connection test of direct addresses, opening a tab's page elsewhere under
// its session, and the window events handed to the views.
class tst_TabWidget : public QObject
{
    Q_OBJECT
private slots:
    // The server outlives a single test, so init empties its routes and request list, and cleanup
    // removes the windows that a test left open.
    void init();
    void cleanup();

    void firstTabRunsNoCurrentSlot();
    void addTabLabels();
    void closeTabRefusals_data();
    void closeTabRefusals();
    void closeAllTabsFromTheLast();
    void closeButtonsSpareTabZero();
    void downloadsTabClose_data();
    void downloadsTabClose();
    void titleWithProgress_data();
    void titleWithProgress();
    void profilePerForm_data();
    void profilePerForm();
    void userAgentPerForm_data();
    void userAgentPerForm();
    void connectionTestOutcome();
    void directAddressOpensCheckedTab();
    void cloneInTabUsesTheSession();
    void cloneInNewWindowUsesTheSession();
    void windowEventsReachTheViews();

private:
    // Returns a copy of the earliest recorded request for the path, or nullopt when there is none
    // yet. This lets a caller poll with has_value() while other requests arrive around the
    // expected one.
    std::optional<RecordedRequest> first_request_to(const QString& path) const
    {
        for (const RecordedRequest& r : server.requests()) {
            if (r.path == path)
                return r;
        }
        return std::nullopt;
    }

    FixtureServer server;
};

namespace {
// Reports a fixed number of active downloads, so the question asked on closing can be tested
// without downloading anything.
class RunningTable : public Download_presentation
{
public:
    // In the initialiser the outer name is the member and the inner one is the parameter.
    explicit RunningTable(int running) : running(running) {}
    int active_download_count() const override { return running; }
    int running = 0;
};

// A window's downloads tab holding a table with running rows.
Centralwidget_zedownload* add_downloads_tab(MainWindow* window, int running)
{
    // The details are displayed first because the page fetched on the next line has to exist.
    window->display_download_details();
    Centralwidget_zedownload* page = window->get_tab_widget()->get_download_page();
    // The page's own table is replaced by the fake one. Between the delete and the assignment the
    // pointer is invalid, so nothing that reads it may be put in between.
    delete page->presentation;
    page->presentation = new RunningTable(running);
    // With the page as parent, the fake table is deleted together with it.
    page->presentation->setParent(page);
    return page;
}

// The user-agent text a profile should carry, rebuilt at its own access time.
QString expected_agent(const QString& agent, const QString& text, bool protection)
{
    // The agent text contains the time it was built, as fourteen digits. Reading that time back
    // and building the expected text for the same moment keeps the comparison independent of the
    // clock.
    const QRegularExpression time_re(QStringLiteral("access_time (\\d{14})"));
    const auto m = time_re.match(agent);
    // Returning a readable text instead of an empty one makes the failed comparison in the caller
    // show the cause.
    if (!m.hasMatch())
        return QStringLiteral("(no access time)");
    const QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    return Http_singleton::instance()->build_user_agent_at(when, text, protection);
}
} // namespace

void tst_TabWidget::init()
{
    reset_state();
    server.clear_routes();
    server.clear_requests();
    if (!server.is_running())
        QVERIFY(server.start());
    Page page;
    // The session id set here is the one the clone tests later expect in the redirect request.
    page.session = QStringLiteral(R"({"sessionid":"tab00001","user_login":"op"})");
    page.title = QStringLiteral("Live");
    server.route("GET", "/index.php", page.reply());
    server.route("GET", "/main.php", page.reply());
    // The redirect address answers with an ordinary page, so the clone tests check the request
    // that was made and not where it leads.
    server.route("GET", "/bin/zeredirect.php", page.reply());
    start_capture();
}

void tst_TabWidget::cleanup()
{
    stop_capture();
    reset_state();
    // Some tests, such as cloneInNewWindowUsesTheSession, leave their windows open, so the
    // remaining ones are deleted here.
    BrowserApplication* app = BrowserApplication::instance();
    for (MainWindow* w : app->get_windows())
        delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_TabWidget::firstTabRunsNoCurrentSlot()
{
    // Built without a window, so no connection page is added and the first created tab gets index
    // 0.
    TabWidget tabs(nullptr);
    QSignalSpy titles(&tabs, &TabWidget::setCurrentTitle);
    WebView* first = tabs.createTab(false, QString(), false);
    QCOMPARE(tabs.count(), 1);
    QCOMPARE(tabs.currentWidget(), first);
    QCOMPARE(titles.size(), 0);  // the first tab does not run the slot
    // The count in the log line is the one before the tab is added, hence 0 for the first tab.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: addTab :: count : 0")), 1);
    WebView* second = tabs.createTab(false, QString(), false);
    QCOMPARE(tabs.currentWidget(), second);
    // The second tab changes the current index as well, and this time the title signal is emitted
    // once.
    QCOMPARE(titles.size(), 1);
}

void tst_TabWidget::addTabLabels()
{
    TabWidget tabs(nullptr);
    // An empty label is treated by position: tab 0 keeps it and shows an icon, while a later tab
    // gets the loading text with 0%.
    QCOMPARE(tabs.addTab(new QWidget, QString()), 0);
    QCOMPARE(tabs.tabText(0), QString());
    QVERIFY(!tabs.tabIcon(0).isNull());
    QCOMPARE(tabs.addTab(new QWidget, QString()), 1);
    QCOMPARE(tabs.tabText(1), QStringLiteral("Loading... (0%)"));
    // One line for two empty labels: it is written only when the loading text is put in.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: addTab << str empty ")), 1);
    QCOMPARE(tabs.addTab(new QWidget, QStringLiteral("TELECHARGEMENTS")), 2);
    QCOMPARE(tabs.tabText(2), QStringLiteral("TELECHARGEMENTS"));
}

void tst_TabWidget::closeTabRefusals_data()
{
    // There are three tabs, 0 to 2, so index 3 is the first one out of range. Index -1 means the
    // current tab, which is refused when that is tab 0.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("current");
    QTest::newRow("tab 0") << 0 << 1;
    QTest::newRow("past the last") << 3 << 1;
    QTest::newRow("current while tab 0 is current") << -1 << 0;
}

void tst_TabWidget::closeTabRefusals()
{
    QFETCH(int, index);
    QFETCH(int, current);
    TabWidget tabs(nullptr);
    tabs.addTab(new QWidget, QString());
    tabs.createTab(false, QString(), false);
    tabs.createTab(false, QString(), false);
    tabs.setCurrentIndex(current);
    tabs.closeTab(index);
    // A page may leave only when its posted deletion is delivered. Counting before that could miss
    // a tab that was wrongly closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(tabs.count(), 3);
}

void tst_TabWidget::closeAllTabsFromTheLast()
{
    TabWidget tabs(nullptr);
    tabs.addTab(new QWidget, QString());
    QList<QPointer<WebView>> views;
    // The four views take indexes 1 to 4, behind the plain widget at 0.
    for (int i = 0; i < 4; ++i)
        views << tabs.createTab(false, QString(), false);
    tabs.closeAllTabs();
    // The log shows the order of closing. Going from 4 down to 1 means that removing a tab never
    // shifts the index of one still to be closed.
    QStringList closes = lines_containing(QStringLiteral("[INFO] Tab view :: close tab :: index "));
    // The quotes around logged strings are removed so that the lines can be compared as plain
    // text.
    closes.replaceInStrings(QStringLiteral("\""), QString());
    QCOMPARE(closes, (QStringList{"[INFO] Tab view :: close tab :: index 4", "[INFO] Tab view :: close tab :: index 3",
                                  "[INFO] Tab view :: close tab :: index 2", "[INFO] Tab view :: close tab :: index 1"}));
    QCOMPARE(tabs.count(), 1);  // tab 0 stays
    QCOMPARE(count_containing(QStringLiteral(":: close tab :: unload all plugins")), 4);
    // The views are gone from the tab widget at this point, but deleted only when the posted
    // events are delivered. The QPointers turn null then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<WebView>& v : views)
        QVERIFY(v.isNull());
}

void tst_TabWidget::closeButtonsSpareTabZero()
{
    TabWidget tabs(nullptr);
    tabs.addTab(new QWidget, QString());
    tabs.createTab(false, QString(), false);
    tabs.createTab(false, QString(), false);
    TabBar* bar = tabs.get_tab_bar();
    // Tab 0 has no close button at all, which is how the user is kept from closing it this way.
    QVERIFY(!bar->tabButton(0, QTabBar::RightSide));
    auto* button = qobject_cast<QToolButton*>(bar->tabButton(2, QTabBar::RightSide));
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Fermer l'onglet"));
    // The button only makes the bar emit closeTab with the tab's index. The count drops from 3 to
    // 2 right after the click because the tab widget handles that signal at once.
    QSignalSpy closes(bar, &TabBar::closeTab);
    button->click();
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.first().first().toInt(), 2);
    QCOMPARE(tabs.count(), 2);
}

void tst_TabWidget::downloadsTabClose_data()
{
    // An empty answer means that no question is expected. With three downloads running, "Non"
    // keeps the tab and "Oui" closes it.
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("nothing running") << 0 << QString() << true;
    QTest::newRow("running, Non") << 3 << QStringLiteral("Non") << false;
    QTest::newRow("running, Oui") << 3 << QStringLiteral("Oui") << true;
}

void tst_TabWidget::downloadsTabClose()
{
    QFETCH(int, running);
    QFETCH(QString, answer);
    QFETCH(bool, closed);
    MainWindow window;
    window.setConnection(false);
    Centralwidget_zedownload* page = add_downloads_tab(&window, running);
    // Registers one key for this tab's table and one for something else, so the checks can tell a
    // targeted removal from clearing everything.
    const auto keys = register_own_and_other(page->presentation);
    TabWidget* tabs = window.get_tab_widget();
    // Pending deletions could remove a tab and shift the indexes, so they are delivered before the
    // index is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int index = tabs->indexOf(page);
    // Index 0 would be refused by closeTab for another reason, and the test would prove nothing
    // about downloads.
    QVERIFY(index > 0);
    ScriptedPrompt prompt;
    if (!answer.isEmpty())
        prompt.answer(answer);
    tabs->closeTab(index);
    QCOMPARE(prompt.count(), running > 0 ? 1 : 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: close tab :: NO to CANCEL DOWNLOAD")),
             answer == QLatin1String("Non") ? 1 : 0);
    // Only this tab's downloads leave the register.
    QCOMPARE(count_containing(QStringLiteral("[INFO] ZeDownload_log :: clear download log ")), 0);
    QVERIFY(registered_keys().contains(keys->other));
    // The tab's own key leaves the register only after "Oui". When nothing is running the tab
    // closes too, but the key stays registered.
    QCOMPARE(registered_keys().contains(keys->own), answer != QLatin1String("Oui"));
    QCOMPARE(tabs->has_download_page(), true);  // a panel page goes at the next turn
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(tabs->has_download_page(), !closed);
}

void tst_TabWidget::titleWithProgress_data()
{
    // The percentage is shown only between the two ends: 1 gives "Live (1%)", while 0 and 100 give
    // the bare title.
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Live";
    QTest::newRow("57") << 57 << "Live (57%)";
    QTest::newRow("1") << 1 << "Live (1%)";
    QTest::newRow("100") << 100 << "Live";
}

void tst_TabWidget::titleWithProgress()
{
    QFETCH(int, progress);
    QFETCH(QString, text);
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    // The title arrives after the load, so it is awaited. Otherwise a late title could overwrite
    // the text under test.
    QTRY_COMPARE(view->title(), QStringLiteral("Live"));
    const int index = w.tabs()->indexOf(view);
    // Reported by no view: the current tab takes it.
    w.tabs()->view_setProgress(progress);
    QCOMPARE(w.tabs()->tabText(index), text);
    // An empty title leaves the text as it is.
    w.tabs()->view_setcurrentTitle(QString());
    QCOMPARE(w.tabs()->tabText(index), text);
}

void tst_TabWidget::profilePerForm_data()
{
    // ownProfile says whether the form creates a new profile. Only webCreateTab takes over the
    // profile it is given, here the opener's.
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("ownProfile");
    QTest::newRow("createTab") << "createTab" << true;
    QTest::newRow("createBackgroundTab") << "createBackgroundTab" << true;
    QTest::newRow("webCreateDirectTab") << "webCreateDirectTab" << true;
    QTest::newRow("webCreateTab") << "webCreateTab" << false;
}

void tst_TabWidget::profilePerForm()
{
    QFETCH(QString, form);
    QFETCH(bool, ownProfile);
    TabWidget tabs(nullptr);
    tabs.addTab(new QWidget, QString());
    WebView* opener = tabs.createTab(false, QString(), false, true, QStringLiteral("vpn.test"));
    QWebEngineProfile* opener_profile = opener->get_profile();
    // Saved before the second tab is made, to show below that creating it does not rewrite the
    // opener's user agent.
    const QString opener_agent = opener_profile->httpUserAgent();
    WebView* view = nullptr;
    if (form == QLatin1String("createTab"))
        view = tabs.createTab(false, QString(), false);
    else if (form == QLatin1String("createBackgroundTab"))
        view = tabs.createBackgroundTab(false, QString(), false);
    else if (form == QLatin1String("webCreateDirectTab"))
        view = tabs.webCreateDirectTab(false, QString());
    else
        view = tabs.webCreateTab(true, QStringLiteral("sid"), opener_profile, QStringLiteral("vpn.test"));
    QVERIFY(view);
    QWebEngineProfile* profile = view->get_profile();
    // One comparison serves both cases: the pointers must be equal for a shared profile and
    // different for an own one.
    QCOMPARE(profile == opener_profile, !ownProfile);
    QVERIFY(profile->isOffTheRecord());
    // The tab widget owns the profile, not the view. A web engine profile has to live at least as
    // long as the pages using it, so it must not go with a single tab.
    QCOMPARE(profile->parent(), &tabs);
    QCOMPARE(view->page()->profile(), profile);
    QCOMPARE(opener_profile->httpUserAgent(), opener_agent);  // the opener keeps its access key
    // A background tab does not become current, nor cover the current page.
    QCOMPARE(tabs.currentWidget() == view, form != QLatin1String("createBackgroundTab"));
    // A view opened in the background must stay hidden, or it would be drawn over the page being
    // shown.
    QCOMPARE(view->isHidden(), form == QLatin1String("createBackgroundTab"));
    QVERIFY(!tabs.currentWidget()->isHidden());
    // The profile outlives its tab.
    QPointer<QWebEngineProfile> guard(profile);
    tabs.closeTab(tabs.indexOf(view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard.isNull());
}

void tst_TabWidget::userAgentPerForm_data()
{
    // In these rows protection follows vpn, and keyText equals the domain. The domain still enters
    // the agent when vpn is false.
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("vpn");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<bool>("protection");
    QTest::newRow("vpn with domain: access key") << "createTab" << true << "vpn.test" << "vpn.test" << true;
    QTest::newRow("domain without vpn") << "createTab" << false << "vpn.test" << "vpn.test" << false;
    QTest::newRow("vpn without domain") << "createTab" << true << "" << "" << true;
    QTest::newRow("direct tab") << "webCreateDirectTab" << true << "" << "" << true;
}

void tst_TabWidget::userAgentPerForm()
{
    QFETCH(QString, form);
    QFETCH(bool, vpn);
    QFETCH(QString, domain);
    QFETCH(QString, keyText);
    QFETCH(bool, protection);
    TabWidget tabs(nullptr);
    tabs.addTab(new QWidget, QString());
    // The direct form is called without a domain, which is why the last check expects an empty one
    // for it.
    WebView* view = form == QLatin1String("createTab") ? tabs.createTab(false, QString(), false, vpn, domain)
                                                       : tabs.webCreateDirectTab(false, QString(), vpn);
    const QString agent = view->get_profile()->httpUserAgent();
    // The agent is passed in as well, because expected_agent takes the build time from it.
    QCOMPARE(agent, expected_agent(agent, keyText, protection));
    QCOMPARE(view->get_vpn_domain(), form == QLatin1String("createTab") ? domain : QString());
}

void tst_TabWidget::connectionTestOutcome()
{
    Window w;
    TabWidget* tabs = w.tabs();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Taken after the pending deletions, so that a tab leaving on its own cannot disturb the later
    // comparisons.
    const int before = tabs->count();
    // On the connection page nothing opens.
    tabs->setCurrentIndex(0);
    tabs->connection_test_ok(server.url(), server.url("/main.php"), false);
    QCOMPARE(tabs->count(), before);

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    // The message names only the server address given first. The full page address in the second
    // argument does not appear in it.
    tabs->connection_test_failed(QStringLiteral("https://127.0.0.1:9"), QStringLiteral("https://127.0.0.1:9/x"), true);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.icon, QMessageBox::Critical);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Erreur"));
    QCOMPARE(prompt.last().message.informative_text, QStringLiteral("Echec de connexion https://127.0.0.1:9"));
    QCOMPARE(tabs->count(), before);
}

void tst_TabWidget::directAddressOpensCheckedTab()
{
    FixtureServer other(FixtureServer::Options::on(QStringLiteral("127.0.0.1")));
    Page direct;
    // The script uses the bridge on load, although this foreign page is not supposed to have one,
    // as the checks below confirm.
    direct.script = QStringLiteral("bridge.mesg({mesg_type: 'get_browsers_list'});");
    other.route("GET", "/page.php", direct.reply());
    QVERIFY(other.start());
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    const int before = w.tabs()->count();
    // Not a platform server: opened at once, in a direct tab of its own.
    view->open_direct_url_in_new_tab(QUrl(other.url("/page.php?cam=2")), false);
    QCOMPARE(w.tabs()->count(), before + 1);
    WebView* opened = w.tabs()->get_current_webview();
    QVERIFY(opened && opened != view);
    QVERIFY(opened->get_profile() != view->get_profile());
    // The tab exists as soon as the call returns, but its page is requested later. The query must
    // reach the server unchanged.
    QVERIFY(other.wait_for_requests(1, 20000));
    QCOMPARE(other.last_request().raw_query, QStringLiteral("cam=2"));
    // Another site (here another port): no page bridge, and the tab stays
    // on the opener's server, so nothing there counts as its page.
    QVERIFY(!opened->get_js_interface());
    QVERIFY(!opened->page()->webChannel());
    QCOMPARE(opened->get_server_origin(), view->get_server_origin());
    QVERIFY(!opened->is_server_origin(QUrl(other.url("/page.php"))));

    // A page of the opener's own server keeps the bridge.
    view->open_direct_url_in_new_tab(QUrl(server.url("/main.php?cam=3")), false);
    // Each opened address adds a tab of its own, so the count is now two above the start and the
    // first direct tab is still there.
    QCOMPARE(w.tabs()->count(), before + 2);
    WebView* own = w.tabs()->get_current_webview();
    QVERIFY(own && own != opened && own->get_js_interface());
    QCOMPARE(own->get_server_origin(), view->get_server_origin());

    // A platform server is checked first; one that does not answer opens nothing.
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    view->open_direct_url_in_new_tab(QUrl(QStringLiteral("https://127.0.0.1:9/index.php")), true);
    // The check is logged with the server address alone, without the path of the requested page.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: checkConnect url :: https://127.0.0.1:9")), 1);
    // The check ends some time after the call, so the error dialog is awaited before the tab count
    // is compared.
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    QCOMPARE(prompt.last().message.informative_text, QStringLiteral("Echec de connexion https://127.0.0.1:9"));
    QCOMPARE(w.tabs()->count(), before + 2);
}

void tst_TabWidget::cloneInTabUsesTheSession()
{
    Window w;
    WebView* view = w.open(server.url(), server.url("/main.php?section=live&cam=7"));
    QVERIFY(view);
    QCOMPARE(view->get_session_id(), QStringLiteral("tab00001"));
    // Forgets the requests made while the source page loaded, so a redirect found below can only
    // come from the clone.
    server.clear_requests();
    const int index = w.tabs()->indexOf(view);
    w.tabs()->cloneTabinTab(index);
    // The source was the last tab, so the count was index + 1 and the clone adds one more.
    QCOMPARE(w.tabs()->count(), index + 2);
    // Late requests of the source page may come first: look for the redirect.
    QTRY_VERIFY_WITH_TIMEOUT(first_request_to(QStringLiteral("/bin/zeredirect.php")).has_value(), 20000);
    const RecordedRequest r = *first_request_to(QStringLiteral("/bin/zeredirect.php"));
    QCOMPARE(r.query.queryItemValue(QStringLiteral("PHPSESSID")), QStringLiteral("tab00001"));
    // The target travels as Base64 in the query. It holds the path and query of the source page,
    // without the server part.
    QCOMPARE(QByteArray::fromBase64(r.query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
             QByteArray("/main.php?section=live&cam=7"));
    // The connection page has no clone.
    w.tabs()->cloneTabinTab(0);
    QCOMPARE(w.tabs()->count(), index + 2);
}

void tst_TabWidget::cloneInNewWindowUsesTheSession()
{
    BrowserApplication* app = BrowserApplication::instance();
    auto* source = app->newMainWindow(true, false);
    QVERIFY(source);
    source->showNormal();
    // The log count is taken before the load starts. wait_session_step receives it to tell the
    // line of this load from earlier ones.
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    source->setBrowser(server.url(), server.url("/main.php?cam=3"), false);
    QVERIFY(Window::wait_session_step(before));
    server.clear_requests();
    const int windows = app->get_windows().size();
    // As with closing and reloading, -1 stands for the current tab.
    source->get_tab_widget()->cloneTabinNewWindow(-1);
    QCOMPARE(app->get_windows().size(), windows + 1);
    // The test relies on the newest window being first in the list, and the next line makes sure
    // that it is not the source.
    MainWindow* clone = app->get_windows().first();
    QVERIFY(clone != source);
    QVERIFY(clone->isVisible());
    QVERIFY(clone->get_connection_widget());  // with its own connection page
    // Late requests of the source page may come first: look for the redirect.
    QTRY_VERIFY_WITH_TIMEOUT(first_request_to(QStringLiteral("/bin/zeredirect.php")).has_value(), 20000);
    const RecordedRequest r = *first_request_to(QStringLiteral("/bin/zeredirect.php"));
    QCOMPARE(r.query.queryItemValue(QStringLiteral("PHPSESSID")), QStringLiteral("tab00001"));
    QCOMPARE(QByteArray::fromBase64(r.query.queryItemValue(QStringLiteral("REDIRECTION")).toLatin1()),
             QByteArray("/main.php?cam=3"));
}

void tst_TabWidget::windowEventsReachTheViews()
{
    Window w;
    QVERIFY(w.open(server.url(), server.url("/index.php?key=1")));
    QVERIFY(w.open(server.url(), server.url("/main.php")));
    // The window's own timers report real moves and resizes too: compare the
    // counts right before and after each signal, with no event loop between.
    const QString move_line = QStringLiteral("[INFO] WebView :: event_window_move_finished :: plugin count 0");
    // Two views are open and each writes the line once, so the count must rise by exactly 2.
    int before = count_containing(move_line);
    emit w.window->event_window_move_finished();
    QCOMPARE(count_containing(move_line), before + 2);
    const QString resize_line = QStringLiteral("[INFO] WebView :: event_window_resize_finished :: plugin count 0");
    before = count_containing(resize_line);
    emit w.window->event_window_resize_finished();
    QCOMPARE(count_containing(resize_line), before + 2);
    // The flag is logged as a number, so true and 32 appear as "1 - 32". The tab widget itself
    // writes this line, hence one entry despite the two views.
    const QString show_url_line = QStringLiteral("[INFO] Tab view :: event_show_url 1 - 32");
    before = count_containing(show_url_line);
    emit w.window->event_show_url(true, 32);
    QCOMPARE(count_containing(show_url_line), before + 1);
    // Activation and deactivation go to the current view only.
    const QString activate_line = QStringLiteral("[INFO] WebView :: event window activate");
    before = count_containing(activate_line);
    emit w.window->event_window_activate();
    QCOMPARE(count_containing(activate_line), before + 1);
    const QString deactivate_line = QStringLiteral("[INFO] WebView :: event window deactivate");
    before = count_containing(deactivate_line);
    emit w.window->event_window_deactivate();
    QCOMPARE(count_containing(deactivate_line), before + 1);
    // On the connection page no view is current.
    w.tabs()->setCurrentIndex(0);
    // With tab 0 current, the signal is still emitted but finds no view to pass it to, so the
    // count must not change.
    before = count_containing(deactivate_line);
    emit w.window->event_window_deactivate();
    QCOMPARE(count_containing(deactivate_line), before);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_TabWidget>(argc, argv);
}

#include "tst_TabWidget.moc"
