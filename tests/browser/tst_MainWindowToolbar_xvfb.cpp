/*
 * Drives a MainWindow on a real X display against a local fixture server and saves five
 * photographs of it. The setup requires the X platform and gives the server its routes before
 * starting it. The single test then goes from the connection page to two web pages and on to a
 * tab's menu, each step building on the window left by the one before. The command toolbar is
 * checked button by button in both states, and all screen grabs go through one helper that writes
 * PNG files.
 */
#include "WebFixture.h"

#include "browser/MainToolbar.h"
#include "browser/TabBar.h"
#include "support/ScreenPattern.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolBar>

using namespace web_fixture;
using namespace screen_pattern;

// On a real X server: the command toolbar of the connection page and of a
// web tab (every button on screen, none folded away), the location and
// search bars, and the context menu of a tab; each is photographed.
class tst_MainWindowToolbar_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void toolbarsAndTabMenuOnScreen();

private:
    void save_shot(const QString& name, const QRect& area) const;
    static void all_buttons_shown(MainWindow* window);

    FixtureServer server;
};

void tst_MainWindowToolbar_xvfb::initTestCase()
{
    // Screen grabs and cursor moves need a real display, so another platform plugin fails here,
    // and Qt Test then skips the test function.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    start_capture();
    Page home;
    home.title = QStringLiteral("Brivane");
    home.session = QStringLiteral(R"({"sessionid":"Sh7Tq2Lm9Vx4Kd18","user_login":"op"})");
    home.body = QStringLiteral("<h1>Caméras du portail</h1><p>Caméras en ligne : 12.</p>");
    for (const char* path : {"/index.php", "/live.php"})
        server.route("GET", path, home.reply());
    QVERIFY(server.start());
}

void tst_MainWindowToolbar_xvfb::cleanupTestCase()
{
    stop_capture();
}

void tst_MainWindowToolbar_xvfb::save_shot(const QString& name, const QRect& area) const
{
    // The variable overrides the folder in the build tree; unset and empty are treated alike.
    QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(OSTREL_BINARY_DIR "/tests/toolbar_shots");
    QDir().mkpath(dir);
    QVERIFY(grab_screen(area).save(dir + QLatin1Char('/') + name));
}

// Reads the toolbar's actions at the time of the call, so it has to be called again after the
// window changes state.
void tst_MainWindowToolbar_xvfb::all_buttons_shown(MainWindow* window)
{
    MainToolbar* toolbar = window->get_main_toolbar();
    for (QAction* a : toolbar->actions()) {
        if (a->isSeparator())
            continue;
        QWidget* button = toolbar->widgetForAction(a);
        // QToolBar hides the widgets of actions that do not fit and moves them to its extension
        // menu. The null test comes first because widgetForAction() may find no widget.
        QVERIFY2(button && button->isVisible(), qPrintable(a->text() + QStringLiteral(" is folded away")));
        // A button can count as visible and still stick out of the bar. Both rectangles are in the
        // toolbar's coordinates, since the button is its child.
        QVERIFY2(toolbar->rect().contains(button->geometry()), qPrintable(a->text() + QStringLiteral(" is cut")));
    }
}

void tst_MainWindowToolbar_xvfb::toolbarsAndTabMenuOnScreen()
{
    Window w;
    w.window->setGeometry(0, 0, 1600, 900);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The connection page's passing view goes at the next turn of the loop.
    QTRY_COMPARE(w.tabs()->count(), 1);
    QTRY_VERIFY(w.window->get_main_toolbar()->isVisible());
    all_buttons_shown(w.window.get());
    // Painted without that tab before the photograph.
    w.window->repaint();
    QTest::qWait(300);
    save_shot(QStringLiteral("toolbar_1_connection_page.png"), w.window->frameGeometry());
    // The bar's corner is mapped to the screen and four pixels are added on each side: an 800 by
    // 40 bar gives an 808 by 48 picture.
    save_shot(QStringLiteral("toolbar_5_connection_commands.png"),
              QRect(w.window->get_main_toolbar()->mapToGlobal(QPoint(0, 0)), w.window->get_main_toolbar()->size())
                  .adjusted(-4, -4, 4, 4));

    QVERIFY(w.open(server.url(), server.url("/index.php?key=1")));
    QVERIFY(w.open(server.url(), server.url("/live.php?cam=2")));
    w.window->load_toolbar();
    w.window->display_search_toolbar();
    // These three letters occur in both the heading and the paragraph of the fixture page, so the
    // search has matches to show.
    QTest::keyClicks(w.window->get_search_edit(), QStringLiteral("Cam"));
    QTRY_VERIFY(w.window->get_navigation_toolbar()->isVisible());
    QTRY_VERIFY(w.window->get_search_toolbar()->isVisible());
    all_buttons_shown(w.window.get());
    QTest::qWait(500);  // the page paints its highlights
    save_shot(QStringLiteral("toolbar_2_web_tab.png"), w.window->frameGeometry());
    MainToolbar* toolbar = w.window->get_main_toolbar();
    save_shot(QStringLiteral("toolbar_4_web_tab_commands.png"),
              QRect(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size()).adjusted(-4, -4, 4, 4));

    // The context menu of tab 1, as a right click opens it.
    TabBar* bar = w.tabs()->get_tab_bar();
    const QPoint at = bar->tabRect(1).center();
    QStringList entries;
    // The entries are compared right after sendEvent(), so the menu has to run its own event loop
    // inside that call. The timer is the way into that loop and must be started before the event
    // is sent. It is declared after the list it fills and is therefore destroyed first.
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Once the entries are filled, later ticks return here, so the menu is read and
        // photographed a single time.
        if (!menu || !entries.isEmpty() || !menu->isVisible())
            return;
        for (QAction* a : menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QTest::qWait(300);
        save_shot(QStringLiteral("toolbar_3_tab_menu.png"),
                  menu->geometry().united(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())).adjusted(-20, -20, 20, 20));
        // Closing the menu ends its loop and lets sendEvent() return to the test.
        menu->close();
    });
    poll.start();
    // The cursor and the event are given the same point, so the menu opens in one place whichever
    // of the two is read.
    QCursor::setPos(bar->mapToGlobal(at));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &event);
    QCOMPARE(entries, QStringList({"Ouvrir une nouvelle fenêtre", "Ouvrir dans un onglet", "Fermer l'onglet", "|",
                                   "Recharger l'onglet"}));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_MainWindowToolbar_xvfb>(argc, argv);
}

#include "tst_MainWindowToolbar_xvfb.moc"
