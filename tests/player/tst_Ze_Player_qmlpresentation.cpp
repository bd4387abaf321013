/*
 * Runs the complete player widget against a tree of recordings and compares what comes out at the
 * far end: context objects, splitter sizes, painted pictures and log lines. Each test builds its
 * own host, while the tree is made once and shared. The picture tests follow one order of calls:
 * the days of the tree, the cameras of a day, one camera, then a time of day. Frames and layout
 * changes arrive through the event loop, so results are mostly polled with a time limit instead of
 * being read at once.
 */
#include "player/Ze_Player_qmlpresentation.h"

#include "PlayerPagesFixture.h"
#include "export/ExportController.h"
#include "player/AppInfo.h"
#include "player/Centralwidget_viviviva.h"
#include "player/PreviewPopup.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeAudioFilePlayer.h"
#include "player/ZeFolderDialog.h"
#include "player/ZeStreamReadAndControl.h"
#include "resources/Resources.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

using namespace player_pages;

// The player host: its pages on one engine with the six context
// properties, the splitter's sizes for the side panel, and its teardown.
class tst_Ze_Player_qmlpresentation : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/host-XXXXXX")};
    // Declared after dir, so it is destroyed before the temporary directory that holds its files
    // is removed.
    PlayerTree tree;

private slots:
    // Runs once before the tests. The graphics API has to be chosen before the first Quick window
    // exists, so it cannot move into a test; the software renderer lets the pages draw without a
    // GPU.
    void initTestCase()
    {
        ostrel_init_resources();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(tree.make(dir.path()));
    }
    // Runs after every test and every data row. Audio players may end later than their host, so
    // the count is polled for up to 20 seconds; one that stays alive fails the row that left it
    // instead of disturbing the next.
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(ZeAudioFilePlayer::live_count(), 0, 20000);
    }

    void bothPagesLoadOnOneEngineWithTheSixProperties()
    {
        // Made before the host, because the pages load while the host is constructed and their
        // messages would otherwise be missed.
        LogCapture log;
        Ze_Player_qmlpresentation host;
        QCOMPARE(host.timeline_page()->status(), QQuickWidget::Ready);
        QCOMPARE(host.side_panel_page()->status(), QQuickWidget::Ready);
        QCOMPARE(host.timeline_page()->engine(), host.engine());
        QCOMPARE(host.side_panel_page()->engine(), host.engine());
        QQmlContext* context = host.engine()->rootContext();
        QObject* controller = host.controller();
        // QCOMPARE needs both sides to have the same type, so the controller is held as a QObject
        // pointer and the other objects are cast to it. Two names, videoController and
        // videoWidget, lead to this one object.
        QCOMPARE(context->contextProperty("videoController").value<QObject*>(), controller);
        QCOMPARE(context->contextProperty("videoWidget").value<QObject*>(), controller);
        QCOMPARE(context->contextProperty("exportController").value<QObject*>(),
                 static_cast<QObject*>(host.controller()->export_controller()));
        QCOMPARE(context->contextProperty("previewPopup").value<QObject*>(), static_cast<QObject*>(host.preview_popup()));
        QCOMPARE(context->contextProperty("ZeFolderDialogController").value<QObject*>(),
                 static_cast<QObject*>(host.folder_dialog_controller()));
        QCOMPARE(context->contextProperty("AppInfo").value<QObject*>(), static_cast<QObject*>(host.app_info()));
        // The side panel handed the controller to its tabs.
        QCOMPARE(host.side_panel_page()->rootObject()->property("_videoWidget").value<QObject*>(), controller);
        host.resize(1300, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The timeline keeps 250 pixels and the canvas takes what is left of the right-hand pane:
        // a pane 800 high would give a canvas of 550.
        QCOMPARE(host.timeline_page()->height(), 250);
        QTRY_VERIFY(host.canvas()->height() > 0);
        QCOMPARE(host.canvas()->height() + 250, host.splitter()->widget(1)->height());
        // Handle 1 lies between the panel and the player. Disabled, it cannot be dragged, which
        // leaves the widths to the panel's open and closed state.
        QVERIFY(!host.splitter()->handle(1)->isEnabled());
        QVERIFY(log.lines_starting(QStringLiteral("[QML] Error loading")).isEmpty());
        QVERIFY2(log.lines_starting(QStringLiteral("[QML][warning]")).isEmpty(),
                 qPrintable(log.lines_starting(QStringLiteral("[QML][warning]")).join('\n')));
        // Wider than the prefix checks before it: a warning with "qml" anywhere in its text, in
        // either case, fails the test and is printed.
        const QStringList qml = log.warnings().filter(QStringLiteral("qml"), Qt::CaseInsensitive);
        QVERIFY2(qml.isEmpty(), qPrintable(qml.join('\n')));
    }

    // The panel gets 350 when open and 100 when closed, and the player the rest: 1000 - 350 = 650.
    // At width 0 the rest would be negative, so 900 is expected instead.
    void panelStateSetsTheSplitter_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("closed at 1000") << 1000 << false << QList<int>{100, 900};
        QTest::newRow("open at 1000") << 1000 << true << QList<int>{350, 650};
        QTest::newRow("open at width 0") << 0 << true << QList<int>{350, 900};
    }
    // The host is never shown here, so the sizes it asked for are compared, not those the splitter
    // laid out. The width is checked first, since a minimum size could raise the 0 of the last
    // row.
    void panelStateSetsTheSplitter()
    {
        QFETCH(int, width);
        QFETCH(bool, open);
        QFETCH(QList<int>, sizes);
        Ze_Player_qmlpresentation host;
        host.setGeometry(0, 0, width, 700);
        QCOMPARE(host.width(), width);
        // Through the page's own signal, as its buttons emit it.
        QVERIFY(QMetaObject::invokeMethod(host.side_panel_page()->rootObject(), "panelStateChanged", Q_ARG(bool, open)));
        QCOMPARE(host.requested_sizes(), sizes);
    }

    // The same change made with real clicks on a visible host, so the laid-out sizes are checked
    // along with the requested ones. The panel starts open at 350.
    void thePanelsButtonsResizeTheSplitter()
    {
        Ze_Player_qmlpresentation host;
        host.resize(1000, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.splitter()->sizes().value(0), 350);
        QQuickWidget* page = host.side_panel_page();
        QQuickItem* collapse = find_item(page, QStringLiteral("collapseButton"));
        QVERIFY(collapse);
        click(page, collapse);
        QTRY_COMPARE(host.splitter()->sizes().value(0), 100);
        QCOMPARE(host.requested_sizes(), (QList<int>{100, 900}));
        // The strip of closed tabs has to be visible before one of its items can take a click.
        QTRY_VERIFY(find_item(page, QStringLiteral("closedTabs"))->isVisible());
        click(page, find_item(page, QStringLiteral("alarmsTabClosed")));
        QTRY_COMPARE(host.splitter()->sizes().value(0), 350);
        QCOMPARE(host.requested_sizes(), (QList<int>{350, 650}));
        // One click on a closed tab both opens the panel and selects that tab, here index 1.
        QCOMPARE(page->rootObject()->property("currentTab").toInt(), 1);
    }

    // The host wires the view's size to the engine: the pictures of the
    // 320x240 recording come at the size the view paints them (inside the
    // view, ratio kept, never enlarged, whole pixels), made again when the
    // view changes while the picture is held; the full-size snapshot is the
    // recording's frame as decoded.
    void picturesComeAtTheViewsSizeAndSnapshotsAtTheRecordings_data()
    {
        // The recording is 4:3. A 300x150 view is limited by its height, 150 * 4 / 3 = 200 wide;
        // 302x212 gives 282.67, cut to 282; 256x400 is limited by its width, 256 * 3 / 4 = 192
        // high. A 1000x700 view still gets 320x240.
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("then_view");
        QTest::addColumn<QSize>("then_picture");
        QTest::newRow("a low view, then a large one") << QSize(300, 150) << QSize(200, 150) << QSize(1000, 700)
                                                     << QSize(320, 240);
        QTest::newRow("a narrow view, then the recorded size") << QSize(200, 300) << QSize(200, 150) << QSize(320, 240)
                                                               << QSize(320, 240);
        QTest::newRow("whole pixels, then a tall view") << QSize(302, 212) << QSize(282, 212) << QSize(256, 400)
                                                        << QSize(256, 192);
    }

    void picturesComeAtTheViewsSizeAndSnapshotsAtTheRecordings()
    {
        QFETCH(QSize, view);
        QFETCH(QSize, picture);
        QFETCH(QSize, then_view);
        QFETCH(QSize, then_picture);
        Ze_Player_qmlpresentation host;
        host.resize(1400, 900);
        Canvas* canvas = host.canvas();
        // A fixed size keeps the host's layout from stretching the canvas, so the view has exactly
        // the size of the row.
        canvas->setFixedSize(view);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(canvas->size(), view);
        ViVivivaInferfaceController* c = host.controller();
        // The root folder is given only here; the calls that follow name a day, a camera and a
        // time, so this one comes first.
        QVERIFY(!c->get_available_days(tree.root()).isEmpty());
        QSignalSpy ready(c, &ViVivivaInferfaceController::camerasForDateReady);
        c->get_cameras_for_date_async(kLastDay.toString(Qt::ISODate));
        QVERIFY(ready.wait(30000));
        c->set_selected_camera(kNord);
        // The position is a count of milliseconds since midnight, passed as text: 10:15:10 is
        // 36910000.
        c->set_zestream_reader_read_timestamp(QString::number(QTime(10, 15, 10).msecsSinceStartOfDay()));
        c->pause_button();
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->current_picture().isNull(), 20000);
        // Waited for as wanted, so that another size fails within seconds.
        const auto comes_at = [&](QSize size) {
            return QTest::qWaitFor([&] { return canvas->current_picture().size() == size; }, 5000);
        };
        // The returned bool is not used: the comparison that follows decides, and prints both
        // sizes when they differ.
        comes_at(picture);
        QCOMPARE(canvas->current_picture().size(), picture);
        QCOMPARE(canvas->get_codec_width(), 320);
        QCOMPARE(canvas->get_snapshot_full().size(), QSize(320, 240));
        // Held, the picture on screen is made again at the view's new size.
        canvas->setFixedSize(then_view);
        QTRY_COMPARE(canvas->size(), then_view);
        comes_at(then_picture);
        QCOMPARE(canvas->current_picture().size(), then_picture);
        // The same time as asked for at the start: the new size was made from the held frame, not
        // from a later one.
        QCOMPARE(canvas->get_timestamp(), QStringLiteral("2026-03-17 10:15:10.000"));
    }

    // Pictures queued for the view when the host goes: the connections are
    // cut and what was queued is delivered, so every buffer is released
    // (the sanitizer build checks that nothing leaks).
    void destroyedWithPicturesOnTheirWay()
    {
        auto host = std::make_unique<Ze_Player_qmlpresentation>();
        ViVivivaInferfaceController* c = host->controller();
        QVERIFY(!c->get_available_days(tree.root()).isEmpty());
        QSignalSpy ready(c, &ViVivivaInferfaceController::camerasForDateReady);
        c->get_cameras_for_date_async(kLastDay.toString(Qt::ISODate));
        QVERIFY(ready.wait(30000));
        c->set_selected_camera(kNord);
        // The spy sits on the reader's own signal, so it counts frames as they are sent, before
        // the view has necessarily taken them.
        QSignalSpy frames(c->get_stream_reader(), &ZeStreamReadAndControl::set_display_frame);
        c->set_zestream_reader_read_timestamp(QString::number(QTime(10, 15, 10).msecsSinceStartOfDay()));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 0, 20000);
        // Two steps ask for more frames, and the host is destroyed without a wait in between, so
        // deliveries can still be pending at that moment.
        c->next_frame_button();
        c->next_frame_button();
        QPointer<Canvas> view = host->canvas();
        // Captured from here on, so the destroy line must come from this teardown.
        LogCapture log;
        host.reset();
        QVERIFY(view.isNull());
        QVERIFY(log.contains_line(QStringLiteral("[INFO] Viviviva Presentation :: destroy")));
    }

    void theWindowsTabHoldsTheHost()
    {
        // As the window builds its player tab.
        QWidget window;
        auto* page = new Centralwidget_viviviva(&window);
        auto* layout = new QHBoxLayout(page);
        auto* host = new Ze_Player_qmlpresentation();
        // The host is made without a parent; adding it to a layout installed on the page makes the
        // page its parent and owner. Deleting the page must therefore delete the host, which the
        // QPointer shows by turning null.
        layout->addWidget(host);
        page->player = host;
        QCOMPARE(host->parentWidget(), page);
        QPointer<Ze_Player_qmlpresentation> watch(host);
        delete page;
        QVERIFY(watch.isNull());
    }
};

QTEST_MAIN(tst_Ze_Player_qmlpresentation)
#include "tst_Ze_Player_qmlpresentation.moc"
