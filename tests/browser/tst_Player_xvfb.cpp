/*
 * Walks through the video player as a user would, on a real X display, with a recording tree made
 * in a temporary folder. One long test opens the player tab, chooses the tree in the folder
 * dialog, selects a camera, plays from a point on the timeline, then visits the alarms, markers,
 * alarm viewer, export window and collapsed panel. The steps depend on each other's state and
 * cannot be reordered freely. Two QML pages are driven, the side panel and the timeline strip,
 * while the controller and the canvas tell whether an action took effect. The captured log is
 * checked last.
 */
#include "WebFixture.h"

#include "../player/PlayerPagesFixture.h"
#include "player/AlarmViewer.h"
#include "player/Centralwidget_viviviva.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeFolderDialog.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "support/ScreenPattern.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTimer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>

using namespace web_fixture;
using namespace screen_pattern;
using namespace player_pages;

// On a real X server: the window's player command opens the player tab on
// a recording tree; folder, day, camera and a click on the timeline play
// it. The tabs, the collapsed panel, the playing picture, the export
// window, the folder dialog and the alarm viewer are photographed.
class tst_Player_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playerTabPlaysARecording();

private:
    void save_shot(const QString& name, const QRect& area) const;
    // Declared before the tree, so the folder exists first and is removed last.
    QTemporaryDir dir{test_tmp() + QStringLiteral("/player-XXXXXX")};
    PlayerTree tree;
};

void tst_Player_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Must run before the first Qt Quick window is created, as the choice cannot change
    // afterwards. Software rendering needs no OpenGL from the X server.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    reset_state();
    start_capture();
    QVERIFY(tree.make(dir.path()));
}

void tst_Player_xvfb::cleanupTestCase()
{
    stop_capture();
}

void tst_Player_xvfb::save_shot(const QString& name, const QRect& area) const
{
    QString out = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (out.isEmpty())
        out = QStringLiteral(OSTREL_BINARY_DIR "/tests/player_shots");
    QDir().mkpath(out);
    QVERIFY(grab_screen(area).save(out + QLatin1Char('/') + name));
}

namespace {
// A child widget's geometry() is relative to its parent, so the corner is mapped to the screen,
// where the grab takes its coordinates.
QRect on_screen(QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}
} // namespace

void tst_Player_xvfb::playerTabPlaysARecording()
{
    // Declared before the window, so it is still there while the window is being destroyed.
    ScriptedPrompt prompt;
    Window w;
    w.window->setGeometry(40, 30, 1500, 940);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));

    // The toolbar's "Lecteur vidéo" command.
    QAction* command = wait_for_command(w.window.get(), QStringLiteral("Lecteur vidéo"));
    QVERIFY(command);
    command->trigger();
    // Read straight after the trigger without waiting: the command has to open the tab and make it
    // current before it returns.
    auto* page = qobject_cast<Centralwidget_viviviva*>(w.tabs()->currentWidget());
    QVERIFY(page);
    QCOMPARE(w.tabs()->tabText(w.tabs()->currentIndex()), QStringLiteral("VIVIVIVA"));
    auto* host = qobject_cast<Ze_Player_qmlpresentation*>(page->player);
    QVERIFY(host);
    // A second command keeps the one tab.
    const int tabs = w.tabs()->count();
    command->trigger();
    QCOMPARE(w.tabs()->count(), tabs);
    QQuickWidget* side = host->side_panel_page();
    QQuickWidget* strip = host->timeline_page();
    ViVivivaInferfaceController* c = host->controller();
    QTRY_VERIFY(side->isVisible() && strip->isVisible());
    QTest::qWait(300);  // the first paint of both pages
    save_shot(QStringLiteral("player_0_empty.png"), w.window->frameGeometry());

    // The folder button: the dialog is photographed, then the tree chosen.
    bool dialog_shot = false;
    // Queued before the click because the modal dialog runs its own event loop and the click
    // returns only when the dialog has closed. The lambda runs inside that loop, and the flag it
    // sets proves afterwards that it got as far as the photograph.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget()));
        auto* d = qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget());
        // Starts in the parent folder, so that the tree itself is listed in the picture.
        d->setDirectory(QFileInfo(tree.root()).path());
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTest::qWait(500);
        save_shot(QStringLiteral("player_1_folder_dialog.png"), d->frameGeometry().adjusted(-10, -10, 10, 10));
        dialog_shot = true;
        // Whatever fails below, the dialog ends.
        QTimer::singleShot(30000, d, &QDialog::reject);
        // Inside the tree's root, Open with nothing selected takes it.
        d->setDirectory(tree.root());
        // Finds the name box by the object name it has in Qt's own widget file dialog.
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->clear();
        // Open is pressed only once the dialog reports the root as its selection. value(0) gives
        // an empty string while the list is empty, so the retry goes on.
        QTRY_COMPARE(d->selectedFiles().value(0), tree.root());
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    });
    click(side, find_item(side, QStringLiteral("folderButton")));
    QVERIFY(dialog_shot);
    QSignalSpy ready(c, &ViVivivaInferfaceController::camerasForDateReady);
    // The camera is filled in after the tree has been read, hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(!c->selected_camera().isEmpty(), 30000);
    QQuickItem* selector = find_item(side, QStringLiteral("cameraSelector"));
    QStringList cameras;
    // The model's rows are read by evaluating model.get(0).camera, model.get(1).camera and so on
    // in the selector's own QML context. Looking the camera up by name keeps the test independent
    // of their order.
    for (int i = 0; i < selector->property("count").toInt(); ++i)
        cameras << QQmlExpression(qmlContext(selector), selector, QStringLiteral("model.get(%1).camera").arg(i))
                       .evaluate().toString();
    selector->setProperty("currentIndex", cameras.indexOf(kNord));
    QTRY_COMPARE(c->selected_camera(), kNord);
    QTest::qWait(400);
    save_shot(QStringLiteral("player_2_home.png"), on_screen(side));

    // A click on the timeline at 10:15:10 plays the minute.
    QQuickItem* timeline = find_item(strip, QStringLiteral("timeline"));
    QQuickItem* bar = find_item(strip, QStringLiteral("bar"));
    // The timeline's own xOf() turns a time into a position, so the test does not depend on zoom
    // or width. 10:15:10 is passed as 36910000 milliseconds since midnight.
    const double x = QQmlExpression(qmlContext(timeline), timeline,
                                    QStringLiteral("xOf(%1)").arg(QTime(10, 15, 10).msecsSinceStartOfDay()))
                         .evaluate().toDouble();
    // The point lies five pixels below the top of the bar and is mapped to the scene, whose
    // coordinates are those of the widget.
    QTest::mouseClick(strip, Qt::LeftButton, {}, bar->mapToScene(QPointF(x, 5)).toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(host->canvas()->is_first_frame_shown(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(timeline->property("cursorShown").toBool(), 10000);
    // Waits for 10:15:12, two seconds past the click, which shows that playback advances and did
    // not merely jump to the place.
    QTRY_VERIFY_WITH_TIMEOUT(c->get_current_read_time_is_ms() >= QTime(10, 15, 12).msecsSinceStartOfDay(), 20000);
    // The picture on screen is the recording's: not the black of an empty view.
    const QRect view = on_screen(host->canvas());
    // Each retry grabs the screen again, since a frame can be reported as shown before the X
    // server displays it.
    QTRY_VERIFY_WITH_TIMEOUT(!near(grab_screen(view).pixelColor(view.width() / 2, view.height() / 2), Qt::black, 10),
                             20000);
    save_shot(QStringLiteral("player_3_playing.png"), w.window->frameGeometry());
    save_shot(QStringLiteral("player_4_timeline.png"), on_screen(strip));
    c->pause_button();

    // The alarms and markers tabs.
    click(side, find_item(side, QStringLiteral("alarmsTab")));
    QTRY_VERIFY(find_item(side, QStringLiteral("alarmsPanel"))->isVisible());
    QTRY_COMPARE(find_items(side, QStringLiteral("alarmEntry")).size(), 2);
    QTest::qWait(500);
    save_shot(QStringLiteral("player_5_alarms.png"), on_screen(side));
    click(side, find_item(side, QStringLiteral("markersTab")));
    QTRY_COMPARE(find_items(side, QStringLiteral("markerEntry")).size(), 2);
    QTest::qWait(400);
    save_shot(QStringLiteral("player_6_markers.png"), on_screen(side));

    // The alarm viewer from the first alarm's arrow.
    click(side, find_item(side, QStringLiteral("alarmsTab")));
    // The entries are looked up again after the tab change; items found before it may no longer
    // exist.
    QTRY_COMPARE(find_items(side, QStringLiteral("alarmEntry")).size(), 2);
    QQuickItem* first = find_items(side, QStringLiteral("alarmEntry")).first();
    // Searched under the first entry only, so that the click cannot land on the button of another
    // alarm.
    click(side, first->findChild<QQuickItem*>(QStringLiteral("downloadButton")));
    AlarmViewer* viewer = nullptr;
    // The viewer is a separate top-level window, not an item of either page, so each retry scans
    // the application's windows for a visible one.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<AlarmViewer*>(top); v && v->isVisible())
                viewer = v;
        return viewer != nullptr;
    }(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QTest::qWait(400);
    save_shot(QStringLiteral("player_7_viewer.png"), viewer->frameGeometry().adjusted(-10, -10, 10, 10));
    viewer->close();
    delete viewer;

    // The export window, from the export button.
    click(strip, find_item(strip, QStringLiteral("export")));
    // The export popup is a window of its own, reached through a property of the timeline view.
    // The value is null if the property holds no such window.
    auto* popup = find_item(strip, QStringLiteral("timelineView"))->property("exportPopup").value<QQuickWindow*>();
    QVERIFY(popup);
    // Visible only means that showing was requested; exposed means the window system lets it draw,
    // which the photograph needs.
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible() && popup->isExposed(), 10000);
    QTest::qWait(500);
    save_shot(QStringLiteral("player_8_export.png"), popup->frameGeometry().adjusted(-10, -10, 10, 10));
    popup->close();
    QTRY_VERIFY(!popup->isVisible());

    // The collapsed panel.
    click(side, find_item(side, QStringLiteral("collapseButton")));
    // The first pane of the splitter is the side panel, 100 pixels wide when collapsed. The size
    // is retried because it need not be final when the click returns.
    QTRY_COMPARE(host->splitter()->sizes().value(0), 100);
    QTest::qWait(500);
    save_shot(QStringLiteral("player_9_collapsed.png"), w.window->frameGeometry());

    // Checked at the end so that messages from all steps count. Comparing with an empty list makes
    // a failure show a difference in the lists, not just a false condition.
    QCOMPARE(lines_containing(QStringLiteral("[QML]")), QStringList());
    QCOMPARE(lines_containing(QStringLiteral("qrc:/qml/Viviviva")), QStringList());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_Player_xvfb>(argc, argv);
}

#include "tst_Player_xvfb.moc"
