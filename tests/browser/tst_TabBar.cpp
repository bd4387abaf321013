/*
 * Feeds synthetic key, mouse and context-menu events to a tab bar and compares what comes out: the
 * current index, the signals emitted, the menu entries, the drag payload and the printed PDF.
 * Tests that need only tabs build PlainTabs or a RecordingBar, while tests that need loaded pages
 * open them from the fixture server, whose routes init sets up before each run. SignalLog records
 * from its construction on, so it is built after the setup and before the event under test.
 * Shortcut tests first wait for their window to be active, because the shortcuts are ignored
 * otherwise.
 */
#include "WebFixture.h"

#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "support/FixtureServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QUrl>

#include <functional>

using namespace web_fixture;

// The tab bar of a window: its shortcuts (only while its window is
// active), the context menu of a tab, closing by middle click, dragging a
// tab out straight up, and printing the current page through the print
// dialog.
class tst_TabBar : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after each test function, once per data row, so the
    // rows of a table share no routes or recorded requests.
    void init();
    void cleanup();

    void digitKeysSelectTabs_data();
    void digitKeysSelectTabs();
    void commandKeys_data();
    void commandKeys();
    void keysOfAnInactiveWindowDoNothing();
    void f11TogglesFullScreen();
    void contextMenu_data();
    void contextMenu();
    void f5ReloadsCurrentTabAfterMenuOnAnother();
    void middleClick_data();
    void middleClick();
    void dragStartsOnlyStraightUp_data();
    void dragStartsOnlyStraightUp();
    void printWritesPdfOnlyWhenAccepted();

private:
    // Left running between tests: init starts it only when it is down, and otherwise just replaces
    // what it serves.
    FixtureServer server;
};

namespace {
// Every command signal of a bar, by name (with its index where it has one).
class SignalLog
{
public:
    // The connections use context as receiver object, which ties them to the life of the log.
    // Without it, a signal emitted after the log is gone would append to a destroyed list.
    explicit SignalLog(TabBar* bar)
    {
        // The slot takes no arguments, so it fits a signal with any parameter list. Only the
        // pointer is captured, which is enough for the string literals passed below.
        auto note = [this, bar](auto signal, const char* name) {
            QObject::connect(bar, signal, &context, [this, name] { names << QString::fromLatin1(name); });
        };
        // The signal's argument becomes part of the entry: closeTab emitted with 3 is logged as
        // closeTab(3). The data tables write their expected signals in this form.
        auto note_index = [this, bar](auto signal, const char* name) {
            QObject::connect(bar, signal, &context,
                             [this, name](int i) { names << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i); });
        };
        note_index(&TabBar::closeTab, "closeTab");
        note_index(&TabBar::cloneTabinNewWindow, "cloneTabinNewWindow");
        note_index(&TabBar::cloneTabinTab, "cloneTabinTab");
        note_index(&TabBar::reloadTab, "reloadTab");
        note(&TabBar::tabbar_print_current_page, "tabbar_print_current_page");
        note(&TabBar::load_toolbar, "load_toolbar");
        note(&TabBar::display_search_toolbar, "display_search_toolbar");
        note(&TabBar::tabbar_raw_download, "tabbar_raw_download");
        note(&TabBar::tabbar_ze_transcode, "tabbar_ze_transcode");
        note(&TabBar::tabbar_show_viviviva, "tabbar_show_viviviva");
        note(&TabBar::tabbar_register_manual_favoris, "tabbar_register_manual_favoris");
        note(&TabBar::tabbar_send_zelog, "tabbar_send_zelog");
        note(&TabBar::tabbar_analyse_tab, "tabbar_analyse_tab");
        note(&TabBar::tabbar_show_hidden_textbox, "tabbar_show_hidden_textbox");
    }
    QStringList names;

private:
    // Declared after names and so destroyed before it: the connections end while the list they
    // write to still exists.
    QObject context;
};

// A tab widget of plain pages in a window of its own, shown and active.
struct PlainTabs {
    // Stores the outcome of the wait in active instead of asserting it, since a QVERIFY here would
    // leave only the constructor and not the test. The caller checks active before it goes on.
    explicit PlainTabs(int count)
    {
        for (int i = 0; i < count; ++i)
            tabs.addTab(new QWidget, QStringLiteral("T%1").arg(i));
        tabs.resize(900, 300);
        tabs.show();
        tabs.activateWindow();
        active = QTest::qWaitForWindowActive(&tabs);
    }
    TabWidget tabs;
    bool active = false;
};

// Opens the context menu at position as a right click does, lets act see
// it (and trigger an entry) while it runs, then closes it; false when no
// menu showed.
bool with_context_menu(TabBar* bar, const QPoint& position, const std::function<void(QMenu*)>& act)
{
    // The menu runs inside sendEvent, so code placed after that call would come too late to see
    // it. A timer started beforehand looks for the popup every 10 ms from the menu's own event
    // loop.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A tick can come before the popup is up, and more ticks can follow while act runs. The
        // flag is set before act is called, so act runs at most once.
        if (!menu || seen)
            return;
        seen = true;
        act(menu);
        // Triggering an action from code does not close its menu. Without this call the menu would
        // stay open and sendEvent would not return.
        menu->close();
    });
    poll.start();
    // The event carries the same point twice, in the bar's coordinates and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, bar->mapToGlobal(position));
    QApplication::sendEvent(bar, &event);
    return seen;
}

// Entries of a menu: "text=data", "|" for a separator.
QStringList entries(QMenu* menu)
{
    // The action's data is appended as text, so the close entry of tab 3 reads "Fermer
    // l'onglet=3". An action without data ends in a bare "=".
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("|") : a->text() + QLatin1Char('=') + a->data().toString());
    return out;
}

// A bar whose drags are recorded instead of run.
class RecordingBar : public TabBar
{
public:
    // These fields keep their initial values unless run_drag is reached, so dragged alone tells
    // whether the bar decided to start a drag.
    bool dragged = false;
    QStringList urls;
    QString text;
    QByteArray action;

protected:
    // Takes the place of the step that would run the drag and wait for a real drop. The payload is
    // copied first, because the mime data belongs to the drag and is deleted with it.
    void run_drag(QDrag* drag) override
    {
        QMimeData* mime = drag->mimeData();
        dragged = true;
        for (const QUrl& u : mime->urls())
            urls << u.toString();
        text = mime->text();
        action = mime->data(QStringLiteral("action"));
        delete drag;
    }
};

// The event is built by hand so that the held buttons can differ from those of the press before
// it, as the right-button rows need. sendEvent delivers it at once, so the result can be checked
// right after the call.
void send_move(QWidget* widget, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

void tst_TabBar::init()
{
    reset_state();
    server.clear_routes();
    server.clear_requests();
    if (!server.is_running())
        QVERIFY(server.start());
    // Each page is titled with its path minus the leading slash, so /a.php serves the title
    // "a.php".
    for (const char* path : {"/a.php", "/b.php", "/index.php"}) {
        Page page;
        page.session = QStringLiteral(R"({"sessionid":"bar00001","user_login":"op"})");
        page.title = QString::fromLatin1(path).mid(1);
        page.body = QStringLiteral("<h1>Rapport du poste de garde</h1><p>Caméras en ligne : 12.</p>");
        server.route("GET", path, page.reply());
    }
    start_capture();
}

void tst_TabBar::cleanup()
{
    stop_capture();
    reset_state();
    // deleteLater only posts an event. Delivering these events now removes the objects of this
    // test before the next one starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ------------------------------------------------------------ keys

void tst_TabBar::digitKeysSelectTabs_data()
{
    // Keys count from one and indexes from zero: Ctrl+3 gives index 2, and Ctrl+0 means the tenth
    // tab, index 9. A digit beyond the last tab leaves the index alone. In the rows that select,
    // start differs from current, so a key that did nothing would fail.
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("current");
    QTest::newRow("Ctrl+3 of five selects the third") << 5 << 4 << "Ctrl+3" << 2;
    QTest::newRow("Ctrl+1 selects the first") << 5 << 3 << "Ctrl+1" << 0;
    QTest::newRow("Ctrl+5 of five selects the last") << 5 << 0 << "Ctrl+5" << 4;
    QTest::newRow("Ctrl+6 of five changes nothing") << 5 << 1 << "Ctrl+6" << 1;
    QTest::newRow("Ctrl+0 of five changes nothing") << 5 << 3 << "Ctrl+0" << 3;
    QTest::newRow("Ctrl+9 of eleven selects the ninth") << 11 << 0 << "Ctrl+9" << 8;
    QTest::newRow("Ctrl+0 of eleven selects the tenth") << 11 << 0 << "Ctrl+0" << 9;
}

void tst_TabBar::digitKeysSelectTabs()
{
    QFETCH(int, tabs);
    QFETCH(int, start);
    QFETCH(QString, keys);
    QFETCH(int, current);
    PlainTabs window(tabs);
    QVERIFY(window.active);
    window.tabs.setCurrentIndex(start);
    QTest::keySequence(&window.tabs, QKeySequence(keys));
    QCOMPARE(window.tabs.currentIndex(), current);
}

void tst_TabBar::commandKeys_data()
{
    // The signal column uses the format of SignalLog. F5 and Ctrl+R send -1, which stands for the
    // current tab, and not its real index.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("signal");
    QTest::newRow("F5") << "F5" << "reloadTab(-1)";
    QTest::newRow("Ctrl+R") << "Ctrl+R" << "reloadTab(-1)";
    QTest::newRow("Ctrl+Shift+T") << "Ctrl+Shift+T" << "load_toolbar";
    QTest::newRow("Ctrl+F") << "Ctrl+F" << "display_search_toolbar";
    QTest::newRow("Ctrl+P") << "Ctrl+P" << "tabbar_print_current_page";
    QTest::newRow("Ctrl+Shift+D") << "Ctrl+Shift+D" << "tabbar_raw_download";
    QTest::newRow("Ctrl+Shift+B") << "Ctrl+Shift+B" << "tabbar_ze_transcode";
    QTest::newRow("Ctrl+Shift+V") << "Ctrl+Shift+V" << "tabbar_show_viviviva";
    QTest::newRow("Ctrl+Shift+U") << "Ctrl+Shift+U" << "tabbar_show_hidden_textbox";
    QTest::newRow("Ctrl+Shift+F") << "Ctrl+Shift+F" << "tabbar_register_manual_favoris";
    QTest::newRow("Ctrl+Shift+S") << "Ctrl+Shift+S" << "tabbar_send_zelog";
    QTest::newRow("Ctrl+Shift+A") << "Ctrl+Shift+A" << "tabbar_analyse_tab";
}

void tst_TabBar::commandKeys()
{
    QFETCH(QString, keys);
    QFETCH(QString, signal);
    PlainTabs window(3);
    QVERIFY(window.active);
    // Ctrl+P reaches the print dialog: the script cancels it.
    ScriptedPrompt prompt;
    // This total covers the shortcuts no row presses: one added to or removed from the bar fails
    // here even when the table still passes.
    QCOMPARE(window.tabs.get_tab_bar()->get_tab_shortcuts().size(), 23);
    SignalLog log(window.tabs.get_tab_bar());
    QTest::keySequence(&window.tabs, QKeySequence(keys));
    // The whole list is compared, so a key that emits a second signal, or the same one twice,
    // fails as well.
    QCOMPARE(log.names, QStringList{signal});
}

void tst_TabBar::keysOfAnInactiveWindowDoNothing()
{
    PlainTabs window(5);
    QVERIFY(window.active);
    // Starts on the last tab, so that Ctrl+2 would visibly move to index 1 if it were obeyed.
    window.tabs.setCurrentIndex(4);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // The test means nothing until the other window has taken the activation. If it never does,
    // the test stops here.
    QVERIFY(QTest::qWaitForWindowActive(&other));
    SignalLog log(window.tabs.get_tab_bar());
    // The keys are still sent to the first window, so it is its inactive state, and not a lack of
    // events, that must stop them.
    QTest::keySequence(&window.tabs, QKeySequence(QStringLiteral("Ctrl+2")));
    QTest::keySequence(&window.tabs, QKeySequence(QStringLiteral("F5")));
    QCOMPARE(window.tabs.currentIndex(), 4);
    QVERIFY(log.names.isEmpty());
}

void tst_TabBar::f11TogglesFullScreen()
{
    // The application's own window: F11 acts on the window the application names.
    QPointer<MainWindow> window = BrowserApplication::instance()->newMainWindow(true, false);
    // The QPointer turns null when the window is deleted, which the last check of this test relies
    // on.
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(!window->isFullScreen());
    QTest::keySequence(window, QKeySequence(Qt::Key_F11));
    // The window system may apply the new state a little later, so the check is repeated until it
    // holds or times out.
    QTRY_VERIFY(window->isFullScreen());
    QTest::keySequence(window, QKeySequence(Qt::Key_F11));
    QTRY_VERIFY(!window->isFullScreen());
    window->close();
    // Closing must also delete the window. Posted deletions are delivered here, and the null
    // QPointer below confirms the result.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(window.isNull());
}

// ------------------------------------------------------------ context menu

void tst_TabBar::contextMenu_data()
{
    QTest::addColumn<int>("tab");        // -1: right of the last tab
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("choice");  // entry triggered, empty: none
    QTest::addColumn<QStringList>("emitted");

    // The number after each "=" is the action's data, here the index of the tab under the pointer.
    // It must match the index in the emitted signal.
    const QStringList of3{"Ouvrir une nouvelle fenêtre=3", "Ouvrir dans un onglet=3", "Fermer l'onglet=3", "|",
                          "Recharger l'onglet=3"};
    // Even with nothing to offer, a menu holding just a separator opens, so with_context_menu
    // still has to return true.
    QTest::newRow("tab 0 offers nothing") << 0 << QStringList{"|"} << QString() << QStringList();
    QTest::newRow("outside the tabs offers nothing") << -1 << QStringList{"|"} << QString() << QStringList();
    QTest::newRow("new window") << 3 << of3 << "Ouvrir une nouvelle fenêtre" << QStringList{"cloneTabinNewWindow(3)"};
    QTest::newRow("in a tab") << 3 << of3 << "Ouvrir dans un onglet" << QStringList{"cloneTabinTab(3)"};
    QTest::newRow("close") << 3 << of3 << "Fermer l'onglet" << QStringList{"closeTab(3)"};
    QTest::newRow("reload") << 3 << of3 << "Recharger l'onglet" << QStringList{"reloadTab(3)"};
}

void tst_TabBar::contextMenu()
{
    QFETCH(int, tab);
    QFETCH(QStringList, menu);
    QFETCH(QString, choice);
    QFETCH(QStringList, emitted);
    PlainTabs window(5);
    QVERIFY(window.active);
    TabBar* bar = window.tabs.get_tab_bar();
    const QRect last = bar->tabRect(bar->count() - 1);
    // For -1 the point lies 20 px beyond the right edge of the last tab, at the same height. The
    // next line makes sure that no tab is there.
    const QPoint at = tab >= 0 ? bar->tabRect(tab).center() : QPoint(last.right() + 20, last.center().y());
    QVERIFY(tab >= 0 || bar->tabAt(at) == -1);
    SignalLog log(bar);
    // Texts and shortcut are copied out while the menu is open, so the checks below do not need
    // the menu or its actions.
    QStringList shown;
    QKeySequence reload_keys;
    QVERIFY(with_context_menu(bar, at, [&](QMenu* m) {
        shown = entries(m);
        for (QAction* a : m->actions()) {
            if (a->text() == QLatin1String("Recharger l'onglet"))
                reload_keys = a->shortcut();
            // A separator has an empty text, so without the first condition an empty choice would
            // match it and trigger it.
            if (!choice.isEmpty() && a->text() == choice)
                a->trigger();
        }
    }));
    QCOMPARE(shown, menu);
    QCOMPARE(log.names, emitted);
    // For tab 0 and outside the tabs there is no reload entry, so reload_keys stays empty and is
    // not compared.
    if (tab > 0)
        QCOMPARE(reload_keys, QKeySequence(QKeySequence::Refresh));
}

void tst_TabBar::f5ReloadsCurrentTabAfterMenuOnAnother()
{
    // The reload entry of the menu carries the same key as the bar's own reload shortcut. This
    // test checks that a menu opened over tab a leaves F5 acting on the current tab b.
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    WebView* a = w.open(server.url(), server.url("/a.php"));
    WebView* b = w.open(server.url(), server.url("/b.php"));
    QVERIFY(a && b);
    QCOMPARE(w.tabs()->currentWidget(), b);
    TabBar* bar = w.tabs()->get_tab_bar();
    // The callback does nothing: the menu only opens and closes, with no entry chosen.
    QVERIFY(with_context_menu(bar, bar->tabRect(w.tabs()->indexOf(a)).center(), [](QMenu*) {}));

    SignalLog log(bar);
    // For a the start of a load is watched, so even an unfinished reload counts. For b the end is
    // awaited, which also gives a wrong reload of a time to show up.
    QSignalSpy a_loads(a, &QWebEngineView::loadStarted);
    QSignalSpy b_loads(b, &QWebEngineView::loadFinished);
    QTest::keySequence(w.window.get(), QKeySequence(Qt::Key_F5));
    QCOMPARE(log.names, QStringList{"reloadTab(-1)"});
    QVERIFY(b_loads.wait(20000));
    QCOMPARE(a_loads.size(), 0);
}

// ------------------------------------------------------------ mouse

void tst_TabBar::middleClick_data()
{
    // The window holds four tabs, 0 to 3. A click beside them acts on the current tab, so with
    // current 3 tab 3 goes, while tab 0 stays in either case.
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("clicked");  // -1: the bar, right of the last tab
    QTest::addColumn<int>("closed");   // -1: none
    QTest::newRow("on a tab closes it") << 1 << 2 << 2;
    QTest::newRow("outside the tabs closes the current one") << 3 << -1 << 3;
    QTest::newRow("outside the tabs spares tab 0") << 0 << -1 << -1;
    QTest::newRow("on tab 0 closes nothing") << 2 << 0 << -1;
}

void tst_TabBar::middleClick()
{
    QFETCH(int, current);
    QFETCH(int, clicked);
    QFETCH(int, closed);
    Window w;
    // The connection page's passing view goes first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TabBar* bar = w.tabs()->get_tab_bar();
    // The tab widget gives its bar no more than the tabs need: room for a
    // press beside them, laid out with the tabs added below.
    bar->setMinimumWidth(600);
    for (int i = 0; i < 3; ++i)
        w.tabs()->createTab(false, QString(), false);
    QCOMPARE(w.tabs()->count(), 4);
    w.tabs()->setCurrentIndex(current);
    // Pages are remembered by pointer because closing a tab shifts the indexes after it. The
    // pointers are only compared later, so it does not matter whether the closed page is already
    // deleted.
    QList<QWidget*> pages;
    for (int i = 0; i < w.tabs()->count(); ++i)
        pages << w.tabs()->widget(i);
    const QRect last = bar->tabRect(bar->count() - 1);
    const QPoint at = clicked >= 0 ? bar->tabRect(clicked).center() : QPoint(last.right() + 20, last.center().y());
    QVERIFY2(clicked >= 0 || (at.x() < bar->width() && bar->tabAt(at) == -1), "no room right of the tabs");
    QTest::mouseClick(bar, Qt::MiddleButton, Qt::NoModifier, at);
    if (closed < 0) {
        QCOMPARE(w.tabs()->count(), 4);
        return;
    }
    QCOMPARE(w.tabs()->count(), 3);
    QCOMPARE(w.tabs()->indexOf(pages.at(closed)), -1);
}

void tst_TabBar::dragStartsOnlyStraightUp_data()
{
    // Moves are offsets from the press point, and a negative y goes up. The rows fix the limits:
    // 11 px up starts a drag and 10 px does not, while 2 px aside is accepted and 3 px is refused.
    // The left button must be the only one held.
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("started");
    const int left = int(Qt::LeftButton);
    QTest::newRow("straight up 12 px") << QPoint(0, -12) << left << true;
    QTest::newRow("up 11 px, 2 px aside") << QPoint(2, -11) << left << true;
    QTest::newRow("up 10 px only") << QPoint(0, -10) << left << false;
    QTest::newRow("5 px aside") << QPoint(5, -12) << left << false;
    QTest::newRow("3 px aside the other way") << QPoint(-3, -20) << left << false;
    QTest::newRow("down") << QPoint(0, 12) << left << false;
    QTest::newRow("right button") << QPoint(0, -12) << int(Qt::RightButton) << false;
    QTest::newRow("left and right buttons") << QPoint(0, -12) << int(Qt::LeftButton | Qt::RightButton) << false;
}

void tst_TabBar::dragStartsOnlyStraightUp()
{
    QFETCH(QPoint, move);
    QFETCH(int, buttons);
    QFETCH(bool, started);
    RecordingBar bar;
    // Tall tabs leave room for the press below the centre and for the upward moves to stay on the
    // same tab.
    bar.setStyleSheet(QStringLiteral("QTabBar::tab { min-height: 60px; min-width: 90px; }"));
    bar.addTab(QStringLiteral("Connexion"));
    bar.addTab(QStringLiteral("Vue caméras"));
    bar.addTab(QStringLiteral("Alarmes"));
    bar.setTabData(1, QUrl(QStringLiteral("https://127.0.0.1:8443/main.php?cam=2")));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Pressing 20 px below the centre means that the longest upward move, 20 px, ends at the
    // centre height. The check below fails if the style did not make the tab tall enough.
    const QPoint start = bar.tabRect(1).center() + QPoint(0, 20);
    QVERIFY(bar.tabRect(1).contains(start + QPoint(0, -20)));
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, start);
    send_move(&bar, start + move, Qt::MouseButtons(buttons));
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, start + move);
    QCOMPARE(bar.dragged, started);
    if (!started)
        return;
    QCOMPARE(bar.urls, QStringList{"https://127.0.0.1:8443/main.php?cam=2"});
    QCOMPARE(bar.text, QStringLiteral("Vue caméras"));
    // The payload has three parts: the URL from the tab data, the tab's label as text, and this
    // marker under the "action" format.
    QCOMPARE(bar.action, QByteArray("tab-reordering"));
}

// ------------------------------------------------------------ printing

void tst_TabBar::printWritesPdfOnlyWhenAccepted()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    WebView* view = w.open(server.url(), server.url("/a.php"));
    QVERIFY(view);
    const QString printed = test_tmp() + QStringLiteral("/printed.pdf");
    // A file left by an earlier run would satisfy the checks at the end even if nothing were
    // printed.
    QFile::remove(printed);
    QSignalSpy finished(view, &QWebEngineView::printFinished);

    ScriptedPrompt prompt;
    // Answers are used in order: the first print dialog is cancelled, the second is accepted with
    // this output path.
    prompt.cancel().answer_print(printed);
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+P")));
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().kind, PromptRecord::Print);
    QCOMPARE(prompt.last().print.title, QStringLiteral("Print Document"));
    // The printer exists even though the first request was cancelled. Its resolution is compared
    // with a fresh high-resolution printer, so no fixed number is assumed.
    QPrinter* printer = w.tabs()->get_printer();
    QVERIFY(printer);
    QCOMPARE(printer->resolution(), QPrinter(QPrinter::HighResolution).resolution());

    // The second request is accepted: only it prints, on the same printer.
    QTest::keySequence(w.window.get(), QKeySequence(QStringLiteral("Ctrl+P")));
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(w.tabs()->get_printer(), printer);
    QVERIFY(finished.wait(60000));
    // One finished signal for two requests shows that the cancelled one did not print.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QFile pdf(printed);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // The size limit rules out an empty or nearly empty file, and the first five bytes identify
    // the format.
    QVERIFY(pdf.size() > 1000);
    QCOMPARE(pdf.read(5), QByteArray("%PDF-"));
    QVERIFY(prompt.mismatches().isEmpty());
}

// The test class has Q_OBJECT in a .cpp file, so the generated moc code is included at the end,
// after the class it refers to.
int main(int argc, char** argv)
{
    return web_fixture::run<tst_TabBar>(argc, argv);
}

#include "tst_TabBar.moc"
