/*
 * Opens the configuration dialog on an X11 display, selects a tile with the mouse and compares
 * rectangles in global screen coordinates to see what a user could really reach. The window
 * manager helper starts once for the whole run; each data row then stores its own grid before the
 * dialog is built, since the dialog loads it while opening. The dialog and its fixed buttons are
 * measured first, then the middle is scrolled if its content is too tall, and last the buttons of
 * the selected tile are measured. Pauses let the page and the dialog settle before a measurement
 * or a picture.
 */
#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/QuickItems.h"
#include "support/ScreenFit.h"
#include "support/ScriptedPrompt.h"
#include "video/BandeauConfig.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

// On a screen of 1366 x 768 or 1920 x 1080, with and without a window
// manager: the banner configuration page, with a tile selected, lies inside
// the screen and shows "Enregistrer" and "Annuler", whatever the grid; the
// page is photographed.
class tst_BandeauConfigScreens_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pageWithATileSelectedFits_data();
    void pageWithATileSelectedFits();

private:
    // Started in initTestCase and used by the helpers that show the window and take the picture.
    // As a member it lasts through all data rows.
    screen_fit::WindowManager wm;
};

namespace {

const QString kLogin = QStringLiteral("op");
const QString kSession = QStringLiteral("Cf3Jw81PzQ5nRb20");

// Gives the first item of that name under the page's root, or null when there is none, which the
// checks below use to tell whether an item is present.
QQuickItem* item(BandeauConfig& dialog, const QString& name)
{
    QList<QQuickItem*> out;
    collect_items(dialog.get_quick_widget()->rootObject(), name, &out);
    return out.value(0);
}

// The item's rectangle on the screen.
QRect on_screen(BandeauConfig& dialog, QQuickItem* it)
{
    // Goes from item to scene, then from widget to screen. The size loses its fractions: a width
    // of 99.6 counts as 99 pixels.
    const QPointF top_left = it->mapToScene(QPointF(0, 0));
    return QRect(dialog.get_quick_widget()->mapToGlobal(top_left.toPoint()), QSize(int(it->width()), int(it->height())));
}

} // namespace

void tst_BandeauConfigScreens_xvfb::initTestCase()
{
    // Screen positions and window frames mean something on a real X11 connection. Another platform
    // plugin, such as offscreen, has no window manager to work with.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Qt Quick takes this choice into account before its first window is created, so it has to
    // come before any dialog. The software renderer needs no graphics hardware.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Http_singleton::instance()->set_log_level(1);
    QString why;
    QVERIFY2(wm.start(&why), qPrintable(why));
}

void tst_BandeauConfigScreens_xvfb::init()
{
    QSettings(QStringLiteral("ZeApp"), QStringLiteral("config")).clear();
}

void tst_BandeauConfigScreens_xvfb::pageWithATileSelectedFits_data()
{
    QTest::addColumn<int>("rows");  // of the stored grid, 3 columns
    QTest::newRow("a 3 x 3 grid") << 3;
    // With cells of one fixed size, 8 rows make the page much taller than 3 do. This row is the
    // one meant to bring out scrolling where the screen is low.
    QTest::newRow("the largest grid, 8 rows") << 8;
}

void tst_BandeauConfigScreens_xvfb::pageWithATileSelectedFits()
{
    QFETCH(int, rows);
    ScriptedPrompt prompt;
    FakePlatform platform(kSession);
    QList<PlatformCamera> cameras;
    for (int i = 1; i <= 14; ++i) {
        PlatformCamera c;
        c.id = i;
        // Cameras 1 to 8 go to Quais and 9 to 14 to Parking, enough rows for a filled list. Those
        // whose id divides by 3 (3, 6, 9 and 12) are not connected.
        c.zone = i <= 8 ? 5 : 7;
        c.name = QStringLiteral("Caméra %1").arg(i);
        c.connected = i % 3 != 0;
        c.streamed = false;
        cameras << c;
    }
    platform.set_cameras(cameras);
    platform.set_zones({{5, QStringLiteral("Quais")}, {7, QStringLiteral("Parking")}});
    QVERIFY(platform.start());
    const QString scope = platform.base() + QLatin1Char('-') + kLogin;
    Settings s{QString()};
    s.set_bandeau_options(scope, 3, 0, 0, 1, 1, 0);
    s.set_bandeau_grid(scope, rows, 3);
    // Three tiles down the first column, at rows 0, 1 and 2, with their own qualities 0, 1 and 2.
    // Camera ids start at 1 and indexes at 0, hence i + 1 beside i.
    for (int i = 0; i < 3; ++i) {
        s.set_bandeau_camera(scope, i, QStringLiteral("x"), QString::number(i + 1), i);
        s.set_bandeau_cell(scope, i, i, 0, 1, 1, i, -1, -1, -1, -1);
    }
    // Brings the layout to the store before the dialog, which gets no Settings object, loads it.
    s.sync();

    // The page opens over the main window, as the banner opens it.
    QWidget main_window;
    main_window.setWindowTitle(QStringLiteral("Brivane Ostrel"));
    screen_fit::show_full(&main_window, wm);
    QVERIFY(QTest::qWaitForWindowExposed(&main_window));
    // The main window is also the parent. The dialog is destroyed before it, so the parent has no
    // child left to delete a second time.
    auto dialog = std::make_unique<BandeauConfig>(kSession, kLogin, platform.base(), &main_window);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 20000);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QQuickWidget* view = dialog->get_quick_widget();
    QQuickItem* tile = item(*dialog, QStringLiteral("gridTile"));
    QVERIFY(tile);
    // A click in the middle of the first tile selects it. The panel with its choices then appears,
    // and it adds to the height being tested.
    QTest::mouseClick(view, Qt::LeftButton, {}, tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
    QTRY_COMPARE(view->rootObject()->property("selected").toInt(), 0);
    QTRY_VERIFY(item(*dialog, QStringLiteral("selectedPanel")));
    // The page takes its new height, and the dialog is kept on screen.
    QTest::qWait(300);
    const QRect area = screen_fit::free_area();
    // frameGeometry includes a frame drawn by the window manager, whereas the rectangle called
    // shown below covers just the dialog's own surface.
    const QRect frame = dialog->frameGeometry();
    QString wrong = screen_fit::outside(frame, area);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the dialog ") + wrong));
    const QRect shown(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    QQuickItem* middle = item(*dialog, QStringLiteral("middleArea"));
    QVERIFY(middle);
    // On the screen, and inside the scrolling middle for what lies in it.
    auto in_view = [&](const char* name) {
        QQuickItem* it = item(*dialog, QString::fromLatin1(name));
        if (!it)
            return QStringLiteral("missing");
        // An item can have a position and a size and still be hidden. What can be seen is the
        // dialog cut to the screen area and, for an item inside the middle, cut again to the
        // middle's own rectangle. An absent item gives "missing", which fails the check like a bad
        // position does.
        QRect visible = shown.intersected(area);
        if (middle->isAncestorOf(it))
            visible = visible.intersected(on_screen(*dialog, middle));
        return screen_fit::outside(on_screen(*dialog, it), visible);
    };
    // Checked before any scrolling, because these two have to be reachable as soon as the page
    // opens.
    for (const char* name : {"saveButton", "cancelButton"}) {
        wrong = in_view(name);
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromLatin1(name) + QLatin1Char(' ') + wrong));
    }
    // Leaves a margin of 8 pixels around the dialog, cut at the screen's edge: a frame starting at
    // x = 0 gives a picture starting at 0, not at -8.
    const QRect shot = frame.adjusted(-8, -8, 8, 8) & QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen_fit::save_shot(QStringLiteral("bandeau_config_%1_rows").arg(rows), shot, wm));
    // A page taller than the screen scrolls between its header and its
    // buttons: the wheel brings the selected tile's buttons into view.
    const bool scrolls = middle->property("contentHeight").toDouble() > middle->height();
    // The scroll bar has to exist exactly when the content is taller than its area: a missing bar
    // and a needless one both fail.
    QCOMPARE(item(*dialog, QStringLiteral("middleScrollBar")) != nullptr, scrolls);
    // The usual grid shows whole, the selected tile's choices included.
    if (rows == 3)
        QVERIFY2(!scrolls, qPrintable(QStringLiteral("%1 px of page for %2 px of screen")
                                          .arg(middle->property("contentHeight").toDouble() + frame.height() - middle->height())
                                          .arg(area.height())));
    if (scrolls) {
        const QPoint over = middle->mapToScene(QPointF(middle->width() / 2, middle->height() / 2)).toPoint();
        // Stops as soon as the apply button can be seen. The limit of 20 turns ends the loop if
        // the wheel has no effect, and the check after it then fails with the button's name.
        for (int i = 0; i < 20 && !in_view("applyButton").isEmpty(); ++i) {
            // An angle of 120 is one notch of a usual wheel, and the minus sign scrolls down. The
            // pointer is at the centre of the middle area, so the event goes to the part that
            // scrolls.
            QWheelEvent wheel(over, view->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            // Lets the page act on the notch before the loop measures again.
            QCoreApplication::processEvents();
        }
        QTest::qWait(300);  // the page drawn scrolled, for the shot
        QVERIFY(screen_fit::save_shot(QStringLiteral("bandeau_config_%1_rows_scrolled").arg(rows), shot, wm));
    }
    // Save and cancel are measured a second time, because scrolling the middle must not carry them
    // away.
    for (const char* name : {"applyButton", "removeTileButton", "saveButton", "cancelButton"}) {
        wrong = in_view(name);
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromLatin1(name) + QLatin1Char(' ') + wrong));
    }
    // Destroys the dialog, then what it left to deleteLater, while the main window and the
    // platform still exist.
    dialog.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(tst_BandeauConfigScreens_xvfb)
#include "tst_BandeauConfigScreens_xvfb.moc"
