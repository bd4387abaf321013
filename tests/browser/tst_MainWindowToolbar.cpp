/*
 * Exercises the window's toolbars through real tabs, key sequences and triggered actions, against
 * one fixture server that is started once and shared by all tests. Configuration files are written
 * to a directory of their own for each test and data row, before the window that reads them is
 * created. The toolbar is then read back as a list of texts, and commands are judged by their
 * effects: tabs, server requests, stub programs, stored settings, log lines or scripted prompts.
 * Kiosk mode, the proxy setting and the external path belong to the whole process, so init() and
 * cleanup() put them back between tests. The update test has to stay last, because the application
 * cannot be made to forget an update.
 */
#include "WebFixture.h"

#include "app/Settings.h"
#include "app/Startup.h"
#include "app/StringScrambler.h"
#include "browser/MainToolbar.h"
#include "browser/TabBar.h"
#include "net/ScanWidget.h"
#include "support/ScriptedPrompt.h"
#include "support/StubProgram.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QToolButton>
#include <QVersionNumber>

using namespace web_fixture;

// The command toolbar of a window as it follows the current tab, the
// location and search bars, the renderer menu, the proxy switch, the update
// notice, the external links and shortcuts of each kind, the pages the
// commands open and the per-tab diagnostics started from the window.
class tst_MainWindowToolbar : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
    // every data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void toolbarFollowsTheTab_data();
    void toolbarFollowsTheTab();
    void locationBarEditsThePathOnly_data();
    void locationBarEditsThePathOnly();
    void locationBarGoesOnTabZero();
    void searchBarTogglesAndClears();
    void renderEngineChoiceIsKept();
    void proxyToggledTwiceComesBack();
    void shortcutKinds_data();
    void shortcutKinds();
    void pagesOpenOncePerWindow();
    void scannerAndManualFavouriteAreReachable();
    void diagnosticsStartAndStopNameTheFile();
    // Last: the application keeps the update it was told about.
    void updateNoticeOnceAfterRebuilds();

public slots:
    // The system browser, as QDesktopServices reaches it.
    void open_in_system_browser(const QUrl& url) { system_browser_urls << url.toString(); }

private:
    WebView* open_page(Window& w, const QString& path = QStringLiteral("/index.php?key=1"));
    void write_external(const QString& name, const QByteArray& bytes);
    void configure_links(const QStringList& links);
    void configure_shortcuts(const QList<QJsonObject>& shortcuts);
    static QStringList toolbar_texts(MainWindow* window);
    static QAction* action_named(MainWindow* window, const QString& text);

    // Routes last for the whole run, but the recorded requests are cleared by init(), and again by
    // a test that has to tell its own requests from those of the page load.
    FixtureServer server;
    // Set by init() with a trailing slash; write_external() appends to it without adding one.
    QString external;
    // Filled by the URL handler slot in place of a real browser, and emptied before each test.
    QStringList system_browser_urls;
};

namespace {
// configure_links() encrypts with this key and the toolbar test expects the address in clear in
// the menu, so it must be the key the application decrypts with.
constexpr quint64 kDefaultExternalKey = 0x5d17a3f06b9e2c48ULL;
const QString kSession = QStringLiteral("Tb4Kx9Qm2Wd7Lp05");

// The commands that open the toolbar of an ordinary web tab, in display order. Rows are compared
// as whole lists, so moving one command breaks both web tab rows.
const QStringList kFullRows = {
    "Retour arrière", "Recherche dans la page", "Afficher l'url", "Bandeau (clic droit pour configurer)",
    "Gestionnaire de téléchargements", "Gestionnaire d'archivage", "Nouvelle fenêtre", "Enregistrer en favoris"};
} // namespace

void tst_MainWindowToolbar::initTestCase()
{
    // QDesktopServices calls the slot by name, so it has to remain an invokable slot with a single
    // QUrl parameter. Both schemes are taken over so that no web address can start a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_in_system_browser");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_in_system_browser");
    // The redirection path serves the same page, so a shortcut opened in a tab finds something to
    // load.
    for (const char* path : {"/index.php", "/b.php", "/bin/zeredirect.php"}) {
        Page page;
        page.title = QStringLiteral("Accueil");
        page.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(kSession);
        // "Cam" occurs exactly twice in this text, once in the heading and once in the paragraph.
        // The search test counts those two matches, so a change of wording here changes its
        // expected number.
        page.body = QStringLiteral("<h1>Caméras du portail</h1><p>Caméras en ligne : 12.</p>");
        server.route("GET", path, page.reply());
    }
    Page title;
    // The title is the only thing that sets this page apart from the others; it is enough to give
    // its tab the reduced toolbar.
    title.title = QStringLiteral("VIVIVIVA archives");
    title.session = QStringLiteral(R"({"sessionid":"%1","user_login":"op"})").arg(kSession);
    server.route("GET", "/viviviva.php", title.reply());
    QVERIFY(server.start());
}

void tst_MainWindowToolbar::cleanupTestCase()
{
    // The handlers point at this object, which QDesktopServices does not own, so they must be gone
    // before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void tst_MainWindowToolbar::init()
{
    reset_state();
    start_capture();
    server.clear_requests();
    system_browser_urls.clear();
    // This switch acts on the whole process. Starting with it off is what makes the proxy action
    // begin as "Activer le proxy système".
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // The directory name combines test and row, with spaces replaced: row "tab 0" of
    // toolbarFollowsTheTab gives "site-toolbarFollowsTheTab-tab_0/". A test without data has an
    // empty last part. Configuration written for one row can therefore not reach another.
    external = test_tmp() + QStringLiteral("/site-") + QString::fromLatin1(QTest::currentTestFunction())
        + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
        + QLatin1Char('/');
    // Removes what an earlier run may have left under the same name.
    QDir(external).removeRecursively();
    // write_external() opens files in this subdirectory and does not create it.
    QVERIFY(QDir().mkpath(external + QStringLiteral("external")));
    Http_singleton::instance()->set_external_path(external);
}

void tst_MainWindowToolbar::cleanup()
{
    Http_singleton::instance()->set_external_path(QString());
    // Done here and not in the tests that turn it on, because a failed check returns from the test
    // at once and would leave the mode on for the next one.
    Http_singleton::instance()->set_kiosk(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop_capture();
}

WebView* tst_MainWindowToolbar::open_page(Window& w, const QString& path)
{
    WebView* view = w.open(server.url(), server.url(path));
    // Waiting for the session, and not just for the load, matters to the shortcut test, whose
    // redirection must carry the session id. A null result stands for a failure and is checked by
    // the callers.
    if (!view || !QTest::qWaitFor([view] { return view->is_session_ready(); }, 20000))
        return nullptr;
    return view;
}

void tst_MainWindowToolbar::write_external(const QString& name, const QByteArray& bytes)
{
    // The file is flushed and closed when f goes out of scope, so it is complete before the caller
    // creates its window.
    QFile f(external + QStringLiteral("external/") + name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void tst_MainWindowToolbar::configure_links(const QStringList& links)
{
    // The file holds one encrypted link per line. Each link gets a fresh StringScrambler, so a
    // line does not depend on those before it.
    QByteArray text;
    for (const QString& link : links)
        text += StringScrambler(kDefaultExternalKey).encrypt_to_string(link).toLatin1() + "\n";
    write_external(QStringLiteral("ext.conf"), text);
}

void tst_MainWindowToolbar::configure_shortcuts(const QList<QJsonObject>& shortcuts)
{
    QJsonArray list;
    for (const QJsonObject& s : shortcuts)
        list.append(s);
    // The list is wrapped in an object under "shortcuts_list"; a bare array would be a different
    // format.
    write_external(QStringLiteral("shortcuts.conf"),
                   QJsonDocument(QJsonObject{{QStringLiteral("shortcuts_list"), list}}).toJson());
}

QStringList tst_MainWindowToolbar::toolbar_texts(MainWindow* window)
{
    QStringList out;
    // Separators are shown as "|", so the expected rows fix the grouping of the commands as well
    // as their order.
    for (QAction* a : window->get_main_toolbar()->actions())
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

QAction* tst_MainWindowToolbar::action_named(MainWindow* window, const QString& text)
{
    // Returns the first action with that text, or null. The toolbar is rebuilt when the tab
    // changes, so callers look the action up again and do not keep the pointer across a rebuild.
    for (QAction* a : window->get_main_toolbar()->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// ------------------------------------------------------------ toolbars

void tst_MainWindowToolbar::toolbarFollowsTheTab_data()
{
    QTest::addColumn<QString>("tab");  // "connection", "downloads", "web", "titled", "kiosk"
    QTest::addColumn<bool>("configured");  // one link and one shortcut
    QTest::addColumn<QStringList>("rows");

    const QStringList reduced_tail = {"Lecteur vidéo"};
    const QStringList engine_proxy = {"Moteur de rendu web", "Activer le proxy système"};
    // The scanner is offered on tab 0 only; the other rows leave it out.
    QTest::newRow("tab 0") << "connection" << true
                           << (QStringList{"Intranet", "|", "Lecteur vidéo", "Scanner réseau"} + engine_proxy);
    // Without a shortcut "Intranet" goes but its separator stays, so the list begins with "|".
    QTest::newRow("tab 0 without configuration")
        << "connection" << false << (QStringList{"|", "Lecteur vidéo", "Scanner réseau"} + engine_proxy);
    QTest::newRow("downloads tab") << "downloads" << true
                                   << (QStringList{"Intranet", "|", "Lecteur vidéo"} + engine_proxy);
    // A configured link adds "Liens externes" and a separator of its own ahead of the shortcuts.
    // Saving the workspace appears only for ordinary web tabs.
    QTest::newRow("web tab") << "web" << true
                             << (kFullRows
                                 + QStringList{"Liens externes", "|", "Intranet", "|", "Sauvegarder l'espace de travail",
                                               "|", "Lecteur vidéo"}
                                 + engine_proxy);
    QTest::newRow("web tab without configuration")
        << "web" << false
        << (kFullRows + QStringList{"|", "Sauvegarder l'espace de travail", "|", "Lecteur vidéo"} + engine_proxy);
    // Although this is a web page, the row equals that of the downloads tab: the title decides,
    // not the kind of tab.
    QTest::newRow("web tab titled VIVIVIVA") << "titled" << true
                                             << (QStringList{"Intranet", "|", "Lecteur vidéo"} + engine_proxy);
    // Kiosk mode keeps links and shortcuts but has no download, new window, workspace, video
    // player or proxy command.
    QTest::newRow("kiosk") << "kiosk" << true
                           << QStringList{"Retour arrière", "Recherche dans la page", "Afficher l'url",
                                          "Enregistrer en favoris", "Liens externes", "|", "Intranet", "|",
                                          "Moteur de rendu web"};
}

void tst_MainWindowToolbar::toolbarFollowsTheTab()
{
    QFETCH(QString, tab);
    QFETCH(bool, configured);
    QFETCH(QStringList, rows);
    if (configured) {
        // The configuration has to be on disk before either kind of window is created below.
        configure_links({server.url("/b.php")});
        configure_shortcuts({QJsonObject{{"name", "Intranet"}, {"icon", "intranet.png"},
                                         {"url", server.url("/b.php")}, {"type", "onglet"}}});
    }
    // Both owners are declared outside the branches because the raw window pointer is used until
    // the end of the test.
    std::unique_ptr<MainWindow> kiosk_window;
    std::unique_ptr<Window> w;
    MainWindow* window = nullptr;
    if (tab == QLatin1String("kiosk")) {
        // A kiosk window has no connection page: its tab 0 is the web tab.
        Http_singleton::instance()->set_kiosk(true);
        kiosk_window = std::make_unique<MainWindow>();
        kiosk_window->show();
        // Counted before the page is requested, so that the wait below needs a new log line and
        // cannot be satisfied by an old one.
        const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
        kiosk_window->setBrowser(server.url(), server.url("/index.php?key=1"), false);
        QVERIFY(Window::wait_session_step(before));
        window = kiosk_window.get();
        QCOMPARE(window->get_tab_widget()->currentIndex(), 0);
        // Tab 0 has been current from the start, so no change of tab would rebuild the toolbar
        // here; it is asked for directly.
        window->adjustLocation();
    } else {
        w = std::make_unique<Window>();
        window = w->window.get();
        if (tab == QLatin1String("web"))
            QVERIFY(open_page(*w));
        if (tab == QLatin1String("titled")) {
            WebView* view = open_page(*w, QStringLiteral("/viviviva.php"));
            QVERIFY(view);
            // The title arrives after the session is ready. The tab must show it before the
            // toolbar is rebuilt, otherwise the full toolbar would be built.
            QTRY_VERIFY(w->tabs()->tabText(w->tabs()->indexOf(view)).contains(QLatin1String("VIVIVIVA")));
        }
        if (tab == QLatin1String("downloads"))
            window->display_download_details();
        // The toolbar is built again at every change of tab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A page just opened is the last tab, so the index follows from the count; the connection
        // page is tab 0.
        const int target = tab == QLatin1String("connection") ? 0 : w->tabs()->count() - 1;
        if (target > 0) {
            // Selecting a tab that is already current changes nothing, so the test goes by tab 0
            // to force a rebuild for the target.
            w->tabs()->setCurrentIndex(0);
            w->tabs()->setCurrentIndex(target);
        } else {
            window->adjustLocation();
        }
    }
    QCOMPARE(toolbar_texts(window), rows);
    // Every action belongs to the window, and no action has keys.
    for (QAction* a : window->get_main_toolbar()->actions()) {
        if (!a->isSeparator())
            QCOMPARE(a->parent(), window);
        QVERIFY(a->shortcut().isEmpty());
    }
    if (rows.contains(QStringLiteral("Liens externes"))) {
        QAction* links = action_named(window, QStringLiteral("Liens externes"));
        QVERIFY(links->menu());
        QCOMPARE(links->menu()->actions().size(), 1);
        QCOMPARE(links->menu()->actions().first()->text(), server.url("/b.php"));
        auto* button = qobject_cast<QToolButton*>(window->get_main_toolbar()->widgetForAction(links));
        QVERIFY(button);
        // In this mode the button and its arrow are separate: only the arrow opens the list of
        // links. The renderer button, by contrast, opens its menu at once.
        QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);
    }
    if (tab == QLatin1String("kiosk"))
        kiosk_window->close();
}

void tst_MainWindowToolbar::updateNoticeOnceAfterRebuilds()
{
    Window w;
    QVERIFY(open_page(w));
    // The application learns of an update as its updater reports it, then
    // tells its windows; this one, made by the test, is told here.
    QVERIFY(QMetaObject::invokeMethod(BrowserApplication::instance(), "onUpdateAvailable", Qt::DirectConnection,
                                      Q_ARG(QVersionNumber, QVersionNumber(1, 0)),
                                      Q_ARG(QVersionNumber, QVersionNumber(9, 1)), Q_ARG(QString, QString()),
                                      Q_ARG(QUrl, QUrl()), Q_ARG(QString, QString())));
    QVERIFY(BrowserApplication::instance()->is_update_available());
    // Reported while the full toolbar shows: the notice ends it.
    w.window->on_update_available(BrowserApplication::instance()->get_update_label());
    QCOMPARE(toolbar_texts(w.window.get()).last(), QStringLiteral("Mise à jour"));
    // Each round builds the reduced toolbar of tab 0 and then the full one of the web tab. The
    // notice must be put back by every build, once and in last place: a count of 0 would mean it
    // was lost, 2 that it was added twice.
    for (int round = 0; round < 3; ++round) {
        w.tabs()->setCurrentIndex(0);
        QCOMPARE(toolbar_texts(w.window.get()).count(QStringLiteral("Mise à jour")), 1);
        QCOMPARE(toolbar_texts(w.window.get()).last(), QStringLiteral("Mise à jour"));
        w.tabs()->setCurrentIndex(1);
        QCOMPARE(toolbar_texts(w.window.get()).count(QStringLiteral("Mise à jour")), 1);
        QCOMPARE(toolbar_texts(w.window.get()).last(), QStringLiteral("Mise à jour"));
    }
    // Fetched after the last rebuild, so that it is the action the present toolbar shows.
    QAction* notice = w.window->get_update_badge_action();
    QVERIFY(notice);
    QCOMPARE(notice->toolTip(), QStringLiteral("Mise à jour disponible — cliquer pour installer"));
    QWidget* button = w.window->get_main_toolbar()->widgetForAction(notice);
    QVERIFY(button);
    QCOMPARE(button->objectName(), QStringLiteral("toolbarUpdateBadge"));
    // A second report adds nothing.
    w.window->on_update_available(BrowserApplication::instance()->get_update_label());
    QCOMPARE(toolbar_texts(w.window.get()).count(QStringLiteral("Mise à jour")), 1);
    // A kiosk window never shows it.
    Http_singleton::instance()->set_kiosk(true);
    // The window was built before kiosk mode was turned on, so the toolbar has to be rebuilt for
    // the mode to show.
    w.window->adjustLocation();
    QCOMPARE(toolbar_texts(w.window.get()).count(QStringLiteral("Mise à jour")), 0);
}

// ------------------------------------------------------------ location and search bars

void tst_MainWindowToolbar::locationBarEditsThePathOnly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("loaded");  // "@" is the fixture server's scheme, host and port
    QTest::newRow("path and query on the current server") << "/b.php?y=2" << "@/b.php?y=2";
    QTest::newRow("a fragment stays with what was typed") << "/b.php#vue" << "@/b.php#vue";
    QTest::newRow("empty field: the server's root") << "" << "@";
    // An address with the chrome scheme is loaded as it stands, while the other rows are completed
    // with the current server.
    QTest::newRow("chrome address as typed") << "chrome://version" << "chrome://version";
}

void tst_MainWindowToolbar::locationBarEditsThePathOnly()
{
    QFETCH(QString, typed);
    QFETCH(QString, loaded);
    Window w;
    // The page is opened with a path, a query and a fragment so that the field can be checked for
    // all three.
    WebView* view = open_page(w, QStringLiteral("/index.php?key=1#haut"));
    QVERIFY(view);
    // The signal carries true when the bar appears and false when it goes, which is checked at
    // both ends of this test.
    QSignalSpy shown(w.window.get(), &MainWindow::event_show_url);
    w.window->load_toolbar();
    QLineEdit* field = w.window->get_location_edit();
    QVERIFY(field);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toBool(), true);
    QTRY_VERIFY(w.window->get_navigation_toolbar()->isVisible());
    // Only the path, query and fragment of the page show.
    QCOMPARE(field->text(), QStringLiteral("/index.php?key=1#haut"));

    field->setText(typed);
    QSignalSpy started(view, &QWebEngineView::loadStarted);
    QTest::keyClick(field, Qt::Key_Return);
    // For "@/b.php#vue" this gives the server's address followed by /b.php#vue.
    const QString expected = QString(loaded).replace(QLatin1Char('@'), server.url(QString()));
    // Only the beginning is compared because the engine may complete an address: the bare server
    // address comes back with a slash for its empty path.
    QTRY_VERIFY_WITH_TIMEOUT(view->url().toString().startsWith(expected), 20000);
    // With path, query and fragment removed, only scheme, host and port are left. They must be the
    // fixture server's, whatever was typed.
    if (loaded.startsWith(QLatin1Char('@')))
        QCOMPARE(view->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(),
                 server.url(QString()));
    else
        QCOMPARE(view->url().scheme(), QStringLiteral("chrome"));

    // The same command takes the bar away again.
    w.window->load_toolbar();
    // load_toolbar() is a toggle: the second call removes the field, so a pointer from
    // get_location_edit() must not be used after it.
    QVERIFY(!w.window->get_location_edit());
    QVERIFY(!w.window->get_navigation_toolbar()->isVisible());
    QCOMPARE(shown.last().first().toBool(), false);
}

void tst_MainWindowToolbar::locationBarGoesOnTabZero()
{
    Window w;
    QVERIFY(open_page(w));
    w.window->load_toolbar();
    QVERIFY(w.window->get_location_edit());
    // A change of tab closes the bar by itself, without load_toolbar() being called.
    w.tabs()->setCurrentIndex(0);
    QVERIFY(!w.window->get_location_edit());
    QVERIFY(!w.window->get_navigation_toolbar()->isVisible());
    // Toggled on tab 0 the field shows, empty (no web view there).
    w.window->load_toolbar();
    QVERIFY(w.window->get_location_edit());
    QCOMPARE(w.window->get_location_edit()->text(), QString());
}

void tst_MainWindowToolbar::searchBarTogglesAndClears()
{
    Window w;
    // Keyboard shortcuts are delivered only to an active window, so this has to come before the
    // first key sequence.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QVERIFY(open_page(w));
    TabBar* bar = w.tabs()->get_tab_bar();
    // The bar sends its text as signals of the tab bar, and the result comes back later from the
    // tab widget. The three spies follow that path.
    QSignalSpy searched(bar, &TabBar::tabbar_search);
    QSignalSpy next(bar, &TabBar::tabbar_search_next);
    QSignalSpy found(w.tabs(), &TabWidget::findTextFinished);

    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+F")));
    QLineEdit* field = w.window->get_search_edit();
    QVERIFY(field);
    QVERIFY(w.window->get_search_toolbar());
    QCOMPARE(w.window->toolBarArea(w.window->get_search_toolbar()), Qt::BottomToolBarArea);
    QCOMPARE(field->width(), 150);

    // Typed keys are ASCII only.
    QTest::keyClicks(field, QStringLiteral("Cam"));
    // Typing can report "C" and "Ca" on the way, so only the last signal is compared.
    QCOMPARE(searched.last().first().toString(), QStringLiteral("Cam"));
    QVERIFY(found.wait(20000));
    // Results arrive asynchronously, and those for shorter texts may come first. The latest result
    // is therefore polled until it gives the two matches that the page holds.
    QTRY_COMPARE_WITH_TIMEOUT(found.last().first().value<QWebEngineFindTextResult>().numberOfMatches(), 2, 20000);
    QTest::keyClick(field, Qt::Key_Return);
    // Return sends the same text through the other signal, the one that moves on to the next
    // match.
    QCOMPARE(next.last().first().toString(), QStringLiteral("Cam"));

    // Toggled off: the highlights go with an empty search.
    searched.clear();
    w.window->display_search_toolbar();
    QVERIFY(!w.window->get_search_edit());
    QCOMPARE(searched.size(), 1);
    QCOMPARE(searched.first().first().toString(), QString());

    // On tab 0 the command builds nothing.
    w.tabs()->setCurrentIndex(0);
    w.window->display_search_toolbar();
    QVERIFY(!w.window->get_search_edit());
}

// ------------------------------------------------------------ renderer and proxy

void tst_MainWindowToolbar::renderEngineChoiceIsKept()
{
    Window w;
    QVERIFY(open_page(w));
    // The action is read again at each call because a toolbar build may replace it. The menu hangs
    // on the button, not on the action, hence the detour by widgetForAction().
    auto menu_of = [&w]() -> QMenu* {
        QAction* engine = w.window->get_render_engine_action();
        auto* button = engine ? qobject_cast<QToolButton*>(w.window->get_main_toolbar()->widgetForAction(engine))
                              : nullptr;
        return button ? button->menu() : nullptr;
    };
    auto checked = [&]() {
        // A checked entry is marked with "*", so one list comparison covers the entries, their
        // order and the current choice.
        QStringList out;
        for (QAction* a : menu_of()->actions())
            out << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
        return out;
    };
    // checked() uses the menu without testing it, so its presence is settled first.
    QVERIFY(menu_of());
    QCOMPARE(checked(), QStringList({"Automatique (système)*", "OpenGL", "Software"}));
    auto* button = qobject_cast<QToolButton*>(
        w.window->get_main_toolbar()->widgetForAction(w.window->get_render_engine_action()));
    QCOMPARE(button->popupMode(), QToolButton::InstantPopup);

    ScriptedPrompt prompt;
    // Scripted before the trigger, because choosing an entry brings up the restart message.
    prompt.answer(QStringLiteral("Ok"));
    for (QAction* a : menu_of()->actions()) {
        if (a->text() == QLatin1String("OpenGL"))
            a->trigger();
    }
    QTRY_COMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Information"));
    QCOMPARE(prompt.last().message.informative_text,
             QStringLiteral("Veuillez redémarrer l'application pour prendre en compte la modification"));
    // The choice is kept in two places, the settings and the hint file, and both have to agree:
    // the menu shows one and the next start acts on the other.
    QCOMPARE(Settings().get_hardware_decoder(), QStringLiteral("OpenGL"));
    // The next start reads the hint file and selects OpenGL.
    QCOMPARE(Settings::read_render_hint().trimmed(), QStringLiteral("OpenGL"));
    QCOMPARE(render_backend_for_hint(Settings::read_render_hint()), RenderBackend::OpenGL);

    // The next build shows the stored choice.
    w.tabs()->setCurrentIndex(0);
    w.tabs()->setCurrentIndex(1);
    QCOMPARE(checked(), QStringList({"Automatique (système)", "OpenGL*", "Software"}));
}

void tst_MainWindowToolbar::proxyToggledTwiceComesBack()
{
    Window w;
    QVERIFY(open_page(w));
    // The same action is used after both triggers, so the switch has to change its text and icon
    // in place.
    QAction* proxy = w.window->get_proxy_action();
    QVERIFY(proxy);
    const QString text = proxy->text();
    // QIcon has no equality operator, so icons are compared as images rendered at a fixed size.
    const QImage icon = proxy->icon().pixmap(20, 20).toImage();
    QCOMPARE(text, QStringLiteral("Activer le proxy système"));

    proxy->trigger();
    // Each trigger must change both the running process and the stored setting; one without the
    // other would be lost at the next start or have no effect until then.
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(Settings().get_use_system_proxy());
    QCOMPARE(proxy->text(), QStringLiteral("Desactiver le proxy système"));
    QVERIFY(proxy->icon().pixmap(20, 20).toImage() != icon);

    proxy->trigger();
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(!Settings().get_use_system_proxy());
    QCOMPARE(proxy->text(), text);
    QCOMPARE(proxy->icon().pixmap(20, 20).toImage(), icon);
}

// ------------------------------------------------------------ links and shortcuts

void tst_MainWindowToolbar::shortcutKinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("software");  // the shortcut names the stub as its program
    QTest::addColumn<QString>("outcome");  // "tab", "system", "browser", "program" or "nothing"
    // Most kinds have an English and a French or alternative name, and each name gets a row
    // because the match is on the exact text.
    QTest::newRow("tab") << "tab" << false << "tab";
    QTest::newRow("onglet") << "onglet" << false << "tab";
    QTest::newRow("browser") << "browser" << false << "system";
    QTest::newRow("navigateur") << "navigateur" << false << "system";
    QTest::newRow("iexplorer") << "iexplorer" << false << "browser";
    QTest::newRow("internet-explorer") << "internet-explorer" << false << "browser";
    QTest::newRow("soft") << "soft" << true << "program";
    QTest::newRow("logiciel") << "logiciel" << true << "program";
    // The kind is known but names no program, so nothing can be started, and it is not logged as
    // an unknown kind either.
    QTest::newRow("soft without program") << "soft" << false << "nothing";
    QTest::newRow("safari") << "safari" << true << "nothing";
    QTest::newRow("unknown kind") << "fichier" << true << "nothing";
    // Kinds are case-sensitive: "TAB" is treated like any unknown word.
    QTest::newRow("kind in capitals") << "TAB" << true << "nothing";
}

void tst_MainWindowToolbar::shortcutKinds()
{
    QFETCH(QString, type);
    QFETCH(bool, software);
    QFETCH(QString, outcome);
    // The registered browser: the desktop's default one, a stub.
    StubProgram browser(test_tmp() + QStringLiteral("/bin/stub-browser"));
    StubProgram program(test_tmp() + QStringLiteral("/bin/stub-program"));
    const QString config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    // With an empty variable the paths below would start at the root of the file system, so this
    // check has to come before anything is written.
    QVERIFY(!config_home.isEmpty() && !data_home.isEmpty());
    QVERIFY(QDir().mkpath(config_home) && QDir().mkpath(data_home + QStringLiteral("/applications")));
    {
        // The block closes both files before the window exists. Together they form a chain:
        // mimeapps.list names stub-browser.desktop as the handler, and that entry's Exec line
        // names the stub.
        QFile list(config_home + QStringLiteral("/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Only https is registered although the shortcut's address is http: the rows that expect
        // the stub rely on the default browser being looked up by its https handler.
        list.write("[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n");
        QFile entry(data_home + QStringLiteral("/applications/stub-browser.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write("[Desktop Entry]\nType=Application\nName=Stub\nExec=" + browser.path().toUtf8() + " %u\n");
    }
    // The host and port differ from the fixture server's, which lets the tab rows show that only
    // the path and query are kept.
    const QString target = QStringLiteral("http://127.0.0.1:9/cameras/vue.php?id=3");
    QJsonObject shortcut{{"name", "Vue 3"}, {"icon", "vue.png"}, {"url", target}, {"type", type}};
    if (software)
        shortcut.insert(QStringLiteral("software"), program.path());
    configure_shortcuts({shortcut});

    Window w;
    QVERIFY(open_page(w));
    QAction* action = action_named(w.window.get(), QStringLiteral("Vue 3"));
    QVERIFY(action);
    const int tabs = w.tabs()->count();
    // Forgets the requests of the page load, so that a redirection found later was caused by the
    // shortcut.
    server.clear_requests();
    action->trigger();

    if (outcome == QLatin1String("tab")) {
        // The path opens on the current tab's server, under its session.
        QCOMPARE(w.tabs()->count(), tabs + 1);
        // The engine may ask other things of the server (its icon): the redirection among them.
        auto redirection = [this] {
            // Returns an empty record as long as the redirection has not been requested; the empty
            // path is what the wait below tests.
            for (const RecordedRequest& r : server.requests()) {
                if (r.path == QLatin1String("/bin/zeredirect.php"))
                    return r;
            }
            return RecordedRequest();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!redirection().path.isEmpty(), 20000);
        const RecordedRequest r = redirection();
        QCOMPARE(r.query.queryItemValue(QStringLiteral("PHPSESSID")), kSession);
        // The parameter is Base64, whose "=", "+" and "/" may be percent-encoded in a query, so it
        // is fully decoded first. The result is the shortcut's address without scheme, host and
        // port: /cameras/vue.php?id=3.
        QCOMPARE(QByteArray::fromBase64(r.query.queryItemValue(QStringLiteral("REDIRECTION"), QUrl::FullyDecoded).toLatin1()),
                 QByteArray("/cameras/vue.php?id=3"));
    } else {
        QCOMPARE(w.tabs()->count(), tabs);
    }
    // Checked for every row, so that the other kinds are also shown not to reach the system
    // browser.
    QCOMPARE(system_browser_urls, outcome == QLatin1String("system") ? QStringList{target} : QStringList());
    if (outcome == QLatin1String("browser")) {
        QTRY_VERIFY_WITH_TIMEOUT(browser.has_run(), 20000);
        QCOMPARE(browser.arguments(), QStringList{target});
    }
    if (outcome == QLatin1String("program")) {
        QTRY_VERIFY_WITH_TIMEOUT(program.has_run(), 20000);
        QCOMPARE(program.arguments(), QStringList{target});
    }
    if (outcome == QLatin1String("nothing")) {
        // Nothing was started: the log says why, at once.
        const bool unknown = !type.contains(QLatin1String("soft")) && type != QLatin1String("safari");
        // True for "fichier" and "TAB". The "soft" row fails the first condition and "safari" the
        // second, since those kinds are known.
        if (unknown)
            QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: type sans action :: ")
                                      + type),
                     1);
        if (type == QLatin1String("safari"))
            QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: open safari :: ")), 1);
        // Holds for every row that starts nothing, the rows with a program path included.
        QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: start :: ")), 0);
    }
    // Programs other than the row's never ran.
    if (outcome != QLatin1String("browser"))
        QVERIFY(!browser.has_run());
    if (outcome != QLatin1String("program"))
        QVERIFY(!program.has_run());
}

// ------------------------------------------------------------ pages and tools

void tst_MainWindowToolbar::pagesOpenOncePerWindow()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QVERIFY(open_page(w));
    // Shortcuts open the two panel pages; each becomes the current tab, so its title can be read
    // directly.
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    QCOMPARE(w.tabs()->tabText(w.tabs()->currentIndex()), QStringLiteral("VIVIVIVA"));
    QVERIFY(w.tabs()->has_player_page());
    // A panel tab takes the reduced toolbar.
    QCOMPARE(toolbar_texts(w.window.get()),
             QStringList({"|", "Lecteur vidéo", "Moteur de rendu web", "Activer le proxy système"}));
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    QCOMPARE(w.tabs()->tabText(w.tabs()->currentIndex()), QStringLiteral("TRANSMISSION VIDEO"));
    QVERIFY(w.tabs()->has_transfer_page());
    const int count = w.tabs()->count();
    // Going back to the web tab first makes a repeated request visible: if it selected the
    // existing page, the current index would no longer be 1.
    w.tabs()->setCurrentIndex(1);
    // A second request changes neither the tabs nor the current one.
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    QCOMPARE(w.tabs()->count(), count);
    QCOMPARE(w.tabs()->currentIndex(), 1);
    // "Gestionnaire d'archivage" opens the downloads page once; then it
    // leaves the current tab alone.
    action_named(w.window.get(), QStringLiteral("Gestionnaire d'archivage"))->trigger();
    QCOMPARE(w.tabs()->tabText(w.tabs()->currentIndex()), QStringLiteral("TELECHARGEMENTS"));
    w.tabs()->setCurrentIndex(1);
    // Looked up again because the change of tab has rebuilt the toolbar.
    action_named(w.window.get(), QStringLiteral("Gestionnaire d'archivage"))->trigger();
    // Two requests, one more tab: the downloads page was created by the first only.
    QCOMPARE(w.tabs()->count(), count + 1);
    QCOMPARE(w.tabs()->currentIndex(), 1);
}

void tst_MainWindowToolbar::scannerAndManualFavouriteAreReachable()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QCOMPARE(w.tabs()->currentIndex(), 0);
    QAction* scan = action_named(w.window.get(), QStringLiteral("Scanner réseau"));
    QVERIFY(scan);
    scan->trigger();
    QVERIFY(w.window->get_scan_widget());
    // The first trigger may have led to a rebuild, so the action is fetched again before the
    // command is used to close the scanner.
    scan = action_named(w.window.get(), QStringLiteral("Scanner réseau"));
    scan->trigger();
    QVERIFY(!w.window->get_scan_widget());

    // Ctrl+Shift+F opens the manual favourite dialog.
    QString title;
    // The modal dialog holds up the key sequence call until it is closed. A timer keeps running
    // inside the dialog's own event loop, so it can read the labels and then reject the dialog to
    // let the test go on.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        // Null until the dialog is up, in which case the next tick tries again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            title += label->text();
        dialog->reject();
    });
    poll.start();
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    QVERIFY(title.contains(QStringLiteral("Création d'un favoris manuel")));
}

void tst_MainWindowToolbar::diagnosticsStartAndStopNameTheFile()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    WebView* view = open_page(w);
    QVERIFY(view);
    const QString path = QDir::homePath() + QStringLiteral("/.Ostrel/127001.log");
    // Removes an earlier log, so that finding the file later proves this run created it.
    QFile::remove(path);
    ScriptedPrompt prompt;
    // One answer for the start message and one for the stop message, in that order.
    prompt.answer(QStringLiteral("OK")).answer(QStringLiteral("OK"));
    const int index = w.tabs()->indexOf(view);
    // Taken before the start, as the icon the tab must get back once the analysis ends.
    const QImage plain = w.tabs()->tabIcon(index).pixmap(16, 16).toImage();

    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    QVERIFY(view->has_analyse_tool());
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Démarrage de l'ananlyse"));
    QCOMPARE(prompt.last().message.informative_text,
             QStringLiteral("Analyse démarré pour l'onglet en cours. Enregistrement sous ") + path);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(w.tabs()->tabIcon(index).pixmap(16, 16).toImage(),
             QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")).pixmap(16, 16).toImage());

    // The same keys stop the analysis: the command is a toggle on the current tab.
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    QVERIFY(!view->has_analyse_tool());
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Arrêt de l'ananlyse"));
    QCOMPARE(prompt.last().message.informative_text,
             QStringLiteral("Analyse arrêtée. Fichier log enregistré sous ") + path);
    QCOMPARE(w.tabs()->tabIcon(index).pixmap(16, 16).toImage(), plain);
    // Read only after the stop, because the last line must be the one the analysis writes when it
    // ends.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("[INFO] Analyse tools :: START "));
    QVERIFY(text.contains("[INFO] Analyse tools :: BANDWITH TEST ON URL " + server.url(QString()).toUtf8()));
    QVERIFY(text.trimmed().endsWith("[INFO] Analyse tools :: stop"));
    QVERIFY(prompt.mismatches().isEmpty());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_MainWindowToolbar>(argc, argv);
}

#include "tst_MainWindowToolbar.moc"
