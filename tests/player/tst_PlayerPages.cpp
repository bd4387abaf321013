#include "AlarmViewers.h"
#include "PlayerPagesFixture.h"
#include "export/ExportController.h"
#include "player/AlarmViewer.h"
#include "player/PreviewPopup.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeAudioFilePlayer.h"
#include "player/ZeFolderDialog.h"
#include "player/ZeStreamReadAndControl.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "resources/Resources.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSplitter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace player_pages;

namespace {

const QString kLastDayText = kLastDay.toString(Qt::ISODate);

QVariant eval(QQuickItem* scope, const QString& expression)
{
    QQmlExpression e(qmlContext(scope), scope, expression);
    const QVariant v = e.evaluate();
    if (e.hasError())
        qWarning() << "expression" << expression << e.error().toString();
    return v;
}

// Accepts the next folder dialog on root as a user would.
void accept_next_dialog(const QString& root)
{
    QTimer::singleShot(0, [root] {
        QTRY_VERIFY(qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget()));
        auto* d = qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget());
        d->setDirectory(QFileInfo(root).path());
        d->selectFile(root);
        d->validateAndAccept();
    });
}

// The log's target of the page's millisecond seeks, "yyyyMMddHHmmss".
QStringList ms_seeks(const LogCapture& log)
{
    QStringList out;
    for (const QString& l : log.matching(QStringLiteral("create timestamp from ms ")))
        out << l.section(QStringLiteral("from ms "), 1).section(QLatin1Char(' '), 0, 0);
    return out;
}

using player_test::viewers;

struct Player {
    Ze_Player_qmlpresentation host;
    ViVivivaInferfaceController* c = host.controller();
    QQuickWidget* side = host.side_panel_page();
    QQuickWidget* strip = host.timeline_page();

    explicit Player(QSize size = QSize(1460, 900))
    {
        host.resize(size);
        host.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&host); }
    QQuickItem* s(const char* name) { return find_item(side, QString::fromLatin1(name)); }
    QQuickItem* t(const char* name) { return find_item(strip, QString::fromLatin1(name)); }
    QQuickItem* home() { return s("homePanel"); }
    QQuickItem* timeline() { return t("timeline"); }
    int camera_count() { return s("cameraSelector")->property("count").toInt(); }
    QString camera_shown() { return s("cameraSelector")->property("displayText").toString(); }

    QSignalSpy ready{c, &ViVivivaInferfaceController::camerasForDateReady};

    // Through the folder button and the dialog, until the day's camera is
    // chosen; then camera in the selector, when given.
    bool open(const QString& root, const QString& camera = QString())
    {
        accept_next_dialog(root);
        click(side, s("folderButton"));
        if (!QTest::qWaitFor([&] { return camera_count() > 0 && !c->selected_camera().isEmpty(); }, 30000))
            return false;
        if (camera.isEmpty())
            return true;
        const int index = cameras().indexOf(camera);
        if (index < 0)
            return false;
        s("cameraSelector")->setProperty("currentIndex", index);
        return QTest::qWaitFor([&] { return c->selected_camera() == camera; }, 10000);
    }
    QStringList cameras() const { return ready.isEmpty() ? QStringList() : ready.last().first().toStringList(); }
    bool choose_day(int day)
    {
        const QString name = QStringLiteral("day%1").arg(day);
        QQuickItem* cell = nullptr;
        for (QQuickItem* i : find_items(side, name))
            cell = i;
        if (!cell || !cell->property("available").toBool()) {
            qWarning() << "no available cell" << name << (cell ? eval(cell, "cal.formatDay(cellDate)").toString() : QString());
            return false;
        }
        // The grid places new cells on its next polish.
        QQuickItem* cal = s("calendar");
        const int column = (cal->property("leadingBlanks").toInt() + day - 1) % 7;
        const double side_px = cal->property("cellSide").toDouble() + 4;
        if (!QTest::qWaitFor([&] { return qAbs(cell->x() - column * side_px) < 0.5 && (day <= 7 || cell->y() > 0); }, 5000))
            return false;
        QSignalSpy ready(c, &ViVivivaInferfaceController::camerasForDateReady);
        click(side, cell);
        const bool answered = ready.wait(30000);
        if (!answered || ready.last().first().toStringList().isEmpty())
            qWarning() << "cameras of" << name << answered << (answered ? ready.last().first().toStringList() : QStringList());
        return answered && QTest::qWaitFor([&] { return s("calendar")->isEnabled(); }, 10000);
    }
    // The x in the timeline page of a time of day on the bar.
    // (Video minutes and marks are placed in the bar's inner area.)
    QPoint bar_point(QTime when, bool inner = false)
    {
        QQuickItem* bar = inner ? t("barInner") : t_bar();
        const double x = eval(timeline(), QStringLiteral("xOf(%1)").arg(when.msecsSinceStartOfDay())).toDouble();
        return bar->mapToScene(QPointF(x, bar->height() / 2)).toPoint();
    }
    QQuickItem* t_bar() { return t("bar"); }
};

} // namespace

// The player's pages on the real host, controller, engine and view, over a
// recording tree: the home tab's selection flow and calendar, the
// timeline's pointer, the controls, the export window and the list tabs.
class tst_PlayerPages : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/pages-XXXXXX")};
    PlayerTree tree;

private slots:
    void initTestCase()
    {
        ostrel_init_resources();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(tree.make(dir.path()));
    }
    void cleanup()
    {
        for (AlarmViewer* v : viewers())
            delete v;
        QTRY_COMPARE_WITH_TIMEOUT(ZeAudioFilePlayer::live_count(), 0, 20000);
    }

    void folderThenLastDayThenFirstCameraOnTheTimeline()
    {
        LogCapture log;
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        QQuickItem* home = p.home();
        QCOMPARE(home->property("buttonText").toString(), QStringLiteral("Aucun dossier sélectionné"));
        QVERIFY(!p.s("cameraSelector")->property("comboBox").value<QQuickItem*>()->isEnabled());
        QCOMPARE(p.s("cameraSelector")->property("displayText").toString(), QString());
        QVERIFY(p.open(tree.root()));
        QCOMPARE(home->property("buttonText").toString(), QStringLiteral("/brivane_0a1b-2c3d-4e5f-6789"));
        QCOMPARE(home->property("selectedDate").toString(), kLastDayText);
        QCOMPARE(eval(home, "AppState.currentFolder").toString(), tree.root());
        QCOMPARE(p.camera_count(), 2);
        const QStringList listed = p.cameras();
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{kNord, kQuai}));
        // The first camera listed.
        QCOMPARE(p.camera_shown(), p.cameras().first());
        QCOMPARE(p.c->selected_camera(), p.cameras().first());
        p.s("cameraSelector")->setProperty("currentIndex", p.cameras().indexOf(kNord));
        QTRY_COMPARE(p.c->selected_camera(), kNord);
        QTRY_VERIFY(eval(home, "AppState.currentVideos.length").toInt() > 0);
        QVERIFY(p.s("calendar")->isEnabled());
        QVERIFY(p.s("reindexButton")->isEnabled());
        // The calendar marks the three days and shows the selected one's month.
        QCOMPARE(eval(p.s("calendar"), "Object.keys(availableSet).sort().join(',')").toString(),
                 QStringLiteral("2026-01-12,2026-03-03,2026-03-17"));
        QCOMPARE(eval(p.s("calendar"), "monthKey(currentMonth)").toString(), QStringLiteral("2026-03"));
        QCOMPARE(p.s("monthTitle")->property("text").toString(), QStringLiteral("Mars 2026"));
        // The timeline shows the camera's minutes in red on the bar.
        QTRY_COMPARE(p.timeline()->property("videoSegments").toList().size(), 4);
        // Zoomed so that a minute is some pixels wide, 10:15 in the middle.
        QQuickItem* tl = p.timeline();
        tl->setProperty("zoomFactor", 30.0);
        tl->setProperty("timelineOffsetX", -eval(tl, "(10.25 / 24) * barWidth * 30 - barWidth / 2").toDouble());
        QImage shot;
        QTRY_VERIFY((shot = p.strip->grabFramebuffer()).pixelColor(p.bar_point(QTime(10, 15, 50), true))
                    == QColor(0xB8, 0x14, 0x14));
        QCOMPARE(shot.pixelColor(p.bar_point(QTime(10, 16, 55), true)), QColor(0xB8, 0x14, 0x14));
        QCOMPARE(shot.pixelColor(p.bar_point(QTime(10, 14, 30), true)), QColor(0x48, 0x48, 0x48));
        QCOMPARE(shot.pixelColor(p.bar_point(QTime(10, 17, 30), true)), QColor(0x48, 0x48, 0x48));
        QVERIFY(log.lines_starting(QStringLiteral("[QML]")).isEmpty());
        QCOMPARE(prompt.count(), 0);
    }

    void aDayKeepsTheCameraItHas()
    {
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        // The user picks Quai in the selector.
        QVERIFY(p.open(tree.root(), kQuai));
        QVERIFY(p.choose_day(3));
        QCOMPARE(p.c->selected_date(), QStringLiteral("2026-03-03"));
        QTRY_COMPARE(p.camera_shown(), kQuai);
        QCOMPARE(p.c->selected_camera(), kQuai);
        // January has another camera only: the first one is taken.
        click(p.side, p.s("previousMonth"));
        QTRY_COMPARE(eval(p.s("calendar"), "monthKey(currentMonth)").toString(), QStringLiteral("2026-01"));
        QVERIFY(p.choose_day(12));
        QTRY_COMPARE(p.camera_shown(), kParking);
        QCOMPARE(p.c->selected_camera(), kParking);
    }

    void calendarMonthsAndValues_data()
    {
        QTest::addColumn<QString>("available");
        QTest::addColumn<QString>("days");
        QTest::newRow("short month and day") << "2025-6-3" << "2025-06-03";
        QTest::newRow("slashes") << "2025/06/03" << "2025-06-03";
        QTest::newRow("a JSON array") << "[\"2025-06-03\",\"2025-07-01\"]" << "2025-06-03,2025-07-01";
        QTest::newRow("separated by blanks and semicolons") << "2025-06-03; 2025-07-01,,2025-07-02"
                                                            << "2025-06-03,2025-07-01,2025-07-02";
        QTest::newRow("a day past the month rolls over") << "2025-02-30" << "2025-03-02";
        QTest::newRow("nothing") << "" << "";
    }
    void calendarMonthsAndValues()
    {
        QFETCH(QString, available);
        QFETCH(QString, days);
        Player p;
        QQuickItem* cal = p.s("calendar");
        cal->setProperty("availableDates", available);
        QCOMPARE(eval(cal, "Object.keys(availableSet).sort().join(',')").toString(), days);
        if (!days.isEmpty())
            QCOMPARE(eval(cal, "monthKey(currentMonth)").toString(), days.left(7));
    }

    void previousAndNextSkipEmptyMonthsAndSixRowsGrow()
    {
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        QVERIFY(p.open(tree.root()));
        QQuickItem* cal = p.s("calendar");
        QQuickItem* previous = p.s("previousMonth");
        QQuickItem* next = p.s("nextMonth");
        QVERIFY(previous->isEnabled());
        QVERIFY(!next->isEnabled());
        // March 2026 starts on a Sunday: six week rows.
        QCOMPARE(cal->property("weekRows").toInt(), 6);
        const double six = cal->property("implicitHeight").toDouble();
        const double cell = cal->property("cellSide").toDouble();
        QVERIFY(cell > 20);
        click(p.side, previous);
        QTRY_COMPARE(eval(cal, "monthKey(currentMonth)").toString(), QStringLiteral("2026-01"));
        QCOMPARE(cal->property("weekRows").toInt(), 5);
        QCOMPARE(cal->property("implicitHeight").toDouble(), six - cell - 4);
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        click(p.side, next);
        QTRY_COMPARE(eval(cal, "monthKey(currentMonth)").toString(), QStringLiteral("2026-03"));
        // Days without recordings ignore taps.
        QSignalSpy chosen(cal, SIGNAL(dateSelected(QDateTime)));
        QQuickItem* empty = find_items(p.side, QStringLiteral("day10")).value(0);
        QVERIFY(empty);
        click(p.side, empty);
        QTest::qWait(50);
        QCOMPARE(chosen.size(), 0);
    }

    void theBlockerEnds_data()
    {
        QTest::addColumn<bool>("vanish");
        QTest::newRow("after a rebuild") << false;
        QTest::newRow("on a vanished folder") << true;
    }
    void theBlockerEnds()
    {
        QFETCH(bool, vanish);
        QTemporaryDir base(test_tmp() + QStringLiteral("/blocker-XXXXXX"));
        RecordingTree small(base.path(), QStringLiteral("brivane_1234-5678-9abc-def0"));
        small.add_placeholder_minute(1, QDateTime(kLastDay, QTime(9, 0)));
        QVERIFY(RecordingTree::write_camera_file(small.day_folder(kLastDay) + "/1_camera.zenfo", 1, kNord));
        ZeIndexManager().background_generation(small.day_folder(kLastDay));
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        QVERIFY(p.open(small.root()));
        QQuickItem* home = p.home();
        if (vanish)
            QVERIFY(QDir(small.root()).removeRecursively());
        QSignalSpy started(p.c, &ViVivivaInferfaceController::startIndexGeneration);
        QSignalSpy failed(p.c, &ViVivivaInferfaceController::indexFailed);
        QSignalSpy done(p.c, &ViVivivaInferfaceController::indexGenerated);
        QTRY_VERIFY(p.s("reindexButton")->isEnabled());
        click(p.side, p.s("reindexButton"));
        QCOMPARE(started.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(done.size() + failed.size() > 0, 30000);
        QTRY_VERIFY(!home->property("indexing").toBool());
        QVERIFY(!p.s("inputBlocker")->isVisible());
        QTRY_VERIFY(p.s("statusText")->isVisible());
        if (vanish) {
            // The controller reports the failure (its box), then the end:
            // the failure stays shown.
            QCOMPARE(failed.size(), 1);
            QCOMPARE(prompt.count(), 1);
            QTRY_COMPARE(done.size(), 1);
            QCOMPARE(p.s("statusText")->property("text").toString(), QStringLiteral("Échec de l’indexation"));
            QCOMPARE(p.s("statusText")->property("color").value<QColor>(), QColor(Qt::red));
        } else {
            QCOMPARE(failed.size(), 0);
            QCOMPARE(p.s("statusText")->property("text").toString(), QStringLiteral("Indexation terminée"));
            QTRY_VERIFY(p.s("reindexButton")->isEnabled());
        }
    }

    void timelineTicksClicksWheelAndDrag()
    {
        ScriptedPrompt prompt;
        Player p(QSize(1960, 900));
        QVERIFY(p.exposed());
        QVERIFY(p.open(tree.root(), kNord));
        QQuickItem* tl = p.timeline();
        QTRY_COMPARE(tl->property("barWidth").toDouble(), 1960.0 - 350 - p.host.splitter()->handleWidth() - 10);
        // On a 1600 px bar at zoom 1: 12 ticks, two hours apart.
        tl->setWidth(1600);
        QTRY_COMPARE(tl->property("barWidth").toDouble(), 1600.0);
        QCOMPARE(tl->property("tickCount").toInt(), 12);
        QCOMPARE(tl->property("tickStep").toDouble(), 7200000.0);
        QCOMPARE(eval(tl, "hhmm(11 * tickStep)").toString(), QStringLiteral("22:00"));

        LogCapture log;
        // A click seeks once the double-click time is over, by milliseconds.
        QTest::mouseClick(p.strip, Qt::LeftButton, {}, p.bar_point(QTime(10, 15, 30)));
        QCOMPARE(ms_seeks(log).size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ms_seeks(log).size(), 1, 10000);
        QVERIFY(ms_seeks(log).first().startsWith(QStringLiteral("202603171015")));
        QVERIFY(tl->property("cursorShown").toBool());
        // A double click does not seek.
        QTest::mouseClick(p.strip, Qt::LeftButton, {}, p.bar_point(QTime(10, 16, 0)));
        QTest::mouseDClick(p.strip, Qt::LeftButton, {}, p.bar_point(QTime(10, 16, 0)));
        QTest::mouseRelease(p.strip, Qt::LeftButton, {}, p.bar_point(QTime(10, 16, 0)));
        QTest::qWait(400);
        QCOMPARE(ms_seeks(log).size(), 1);
        // The double click fitted the view to the previews.
        QVERIFY(tl->property("zoomFactor").toDouble() > 1);
        // Right click: back to the whole day.
        QTest::mouseClick(p.strip, Qt::RightButton, {}, page_point(p.t_bar()));
        QTRY_COMPARE(tl->property("zoomFactor").toDouble(), 1.0);
        QCOMPARE(tl->property("timelineOffsetX").toDouble(), 0.0);

        // At zoom 1 a drag moves nothing.
        const QPoint from = p.bar_point(QTime(12, 0));
        QTest::mousePress(p.strip, Qt::LeftButton, {}, from);
        QTest::mouseMove(p.strip, from + QPoint(60, 0));
        QTest::mouseRelease(p.strip, Qt::LeftButton, {}, from + QPoint(60, 0));
        QCOMPARE(tl->property("timelineOffsetX").toDouble(), 0.0);
        QTest::qWait(300);
        log.clear();

        // The wheel zooms around the time under the pointer.
        const QPoint at = p.bar_point(QTime(12, 0));
        const QPointF local = tl->mapFromScene(at);
        const int before = eval(tl, QStringLiteral("timeOfX(%1)").arg(local.x())).toInt();
        for (int i = 0; i < 5; ++i) {
            QWheelEvent wheel(at, p.strip->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(p.strip, &wheel);
        }
        QTRY_VERIFY(tl->property("zoomFactor").toDouble() > 1.5);
        const int after = eval(tl, QStringLiteral("timeOfX(%1)").arg(local.x())).toInt();
        QVERIFY2(qAbs(after - before) < 86400000 / 1600 / tl->property("zoomFactor").toDouble() + 1000,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        // Above zoom 1, a drag moves the day and is no click.
        const double offset = tl->property("timelineOffsetX").toDouble();
        QTest::mousePress(p.strip, Qt::LeftButton, {}, at);
        QTest::mouseMove(p.strip, at + QPoint(20, 0));
        QTest::mouseMove(p.strip, at + QPoint(40, 0));
        QTest::mouseRelease(p.strip, Qt::LeftButton, {}, at + QPoint(40, 0));
        QCOMPARE(tl->property("timelineOffsetX").toDouble(), offset + 40);
        QTest::qWait(400);
        QCOMPARE(ms_seeks(log).size(), 0);
    }

    // The ruler of a 1440 px timeline makes the ticks of its view only, and
    // draws each one's label whole: centred on its tick, or shifted inside
    // the ruler when the tick is nearer an edge than half the label.
    void rulerDrawsTheLabelsOfItsView_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QStringList>("labels");
        // 1440 px for the day: a tick each 2 hours, 120 px apart.
        QTest::newRow("the whole day") << 1.0 << 0.0
                                       << QStringList{"00:00", "02:00", "04:00", "06:00", "08:00", "10:00",
                                                      "12:00", "14:00", "16:00", "18:00", "20:00", "22:00"};
        // 72,000 px for the day (50 ms a pixel): a tick each 2 minutes, 100 px apart.
        QTest::newRow("zoomed on midnight") << 50.0 << 0.0
                                            << QStringList{"00:00", "00:02", "00:04", "00:06", "00:08", "00:10",
                                                           "00:12", "00:14", "00:16", "00:18", "00:20", "00:22",
                                                           "00:24", "00:26", "00:28"};
        QTest::newRow("midnight just left of the view") << 50.0 << -50.0
                                                        << QStringList{"00:02", "00:04", "00:06", "00:08", "00:10",
                                                                       "00:12", "00:14", "00:16", "00:18", "00:20",
                                                                       "00:22", "00:24", "00:26", "00:28"};
        // 10:00 is 30,000 px from midnight, 60 px left of the view.
        QTest::newRow("zoomed on 10:00") << 50.0 << -30060.0
                                         << QStringList{"10:02", "10:04", "10:06", "10:08", "10:10", "10:12",
                                                        "10:14", "10:16", "10:18", "10:20", "10:22", "10:24",
                                                        "10:26", "10:28"};
        // 10:02 5 px inside the left edge, 10:30 5 px inside the right one.
        QTest::newRow("ticks 5 px inside both edges") << 50.0 << -30095.0
                                                      << QStringList{"10:02", "10:04", "10:06", "10:08", "10:10",
                                                                     "10:12", "10:14", "10:16", "10:18", "10:20",
                                                                     "10:22", "10:24", "10:26", "10:28", "10:30"};
        QTest::newRow("the end of the day") << 50.0 << -70560.0
                                            << QStringList{"23:32", "23:34", "23:36", "23:38", "23:40", "23:42",
                                                           "23:44", "23:46", "23:48", "23:50", "23:52", "23:54",
                                                           "23:56", "23:58"};
        // 12:00 1 px inside the right edge at zoom 3 (a tick each 30 minutes,
        // 90 px apart), 04:00 1 px left of the view.
        QTest::newRow("noon at the right edge") << 3.0 << -(2160.0 - 1439.0)
                                                << QStringList{"04:30", "05:00", "05:30", "06:00", "06:30",
                                                               "07:00", "07:30", "08:00", "08:30", "09:00", "09:30",
                                                               "10:00", "10:30", "11:00", "11:30", "12:00"};
        // The deepest zoom: 144,000 px for the day, a tick each minute, 100 px apart.
        QTest::newRow("zoom 100 at noon") << 100.0 << -(72000.0 - 720.0)
                                          << QStringList{"11:53", "11:54", "11:55", "11:56", "11:57", "11:58",
                                                         "11:59", "12:00", "12:01", "12:02", "12:03", "12:04",
                                                         "12:05", "12:06", "12:07"};
    }

    void rulerDrawsTheLabelsOfItsView()
    {
        QFETCH(double, zoom);
        QFETCH(double, offset);
        QFETCH(QStringList, labels);
        QQuickWidget page;
        page.setResizeMode(QQuickWidget::SizeRootObjectToView);
        page.setSource(QUrl(QStringLiteral("qrc:/qml/Viviviva/PlayerBrivane/Timeline.qml")));
        QCOMPARE(page.status(), QQuickWidget::Ready);
        page.resize(1440, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QQuickItem* tl = page.rootObject();
        QTRY_COMPARE(tl->property("barWidth").toDouble(), 1440.0);
        tl->setProperty("zoomFactor", zoom);
        tl->setProperty("timelineOffsetX", offset);
        QQuickItem* ruler = find_item(&page, QStringLiteral("ruler"));
        QVERIFY(ruler);
        const double width = ruler->width();
        QCOMPARE(width, 1440.0);
        // Only the ticks that can be in view are made: at most one each 80 px.
        QQuickItem* ticks = find_item(&page, QStringLiteral("rulerTicks"));
        QVERIFY(ticks);
        const int made = ticks->property("count").toInt();
        QVERIFY2(made >= labels.size() && made <= int(width / 80) + 2, qPrintable(QString::number(made)));
        QStringList drawn;
        for (QQuickItem* label : find_items(&page, QStringLiteral("rulerLabel"))) {
            if (!label->isVisible())
                continue;
            const QRectF r = label->mapRectToItem(ruler, QRectF(0, 0, label->width(), label->height()));
            const QString text = label->property("text").toString();
            drawn << text;
            // Whole inside the ruler, centred on its tick unless that edge is too near.
            QVERIFY2(r.left() >= 0 && r.right() <= width,
                     qPrintable(QStringLiteral("%1 from %2 to %3").arg(text).arg(r.left()).arg(r.right())));
            const QTime t = QTime::fromString(text, QStringLiteral("HH:mm"));
            const double tick = t.msecsSinceStartOfDay() / 86400000.0 * width * zoom + offset;
            const double left = qBound(0.0, tick - r.width() / 2, width - r.width());
            QVERIFY2(qAbs(r.left() - left) < 0.5,
                     qPrintable(QStringLiteral("%1 from %2, its tick at %3").arg(text).arg(r.left()).arg(tick)));
        }
        QCOMPARE(drawn, labels);
    }

    void alarmStemsShowThePreviewAndTagsTheirTooltip()
    {
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        QVERIFY(p.open(tree.root(), kNord));
        QQuickItem* tl = p.timeline();
        QTRY_COMPARE(find_items(p.strip, QStringLiteral("alarmStem")).size(), 3);
        QTRY_COMPARE(find_items(p.strip, QStringLiteral("tagStem")).size(), 2);
        // Zoom so that the stems stand apart.
        tl->setProperty("zoomFactor", 40.0);
        tl->setProperty("timelineOffsetX", -eval(tl, "10.25 / 24 * barWidth * 40 - barWidth / 2").toDouble());
        QQuickItem* stem = nullptr;
        for (QQuickItem* i : find_items(p.strip, QStringLiteral("alarmStem")))
            if (i->parentItem() && eval(i, "modelData.datetime").toString() == QStringLiteral("20260317101520"))
                stem = i;
        QVERIFY(stem);
        const QPoint over = page_point(stem);
        QTest::mouseMove(p.strip, over);
        PreviewPopup* popup = p.host.preview_popup();
        QTRY_VERIFY(popup->isVisible());
        const QPoint global = p.strip->mapToGlobal(over);
        QCOMPARE(popup->pos(), QPoint(global.x() - 140, global.y() - 210 - 20));
        QCOMPARE(popup->text_label()->text(), QStringLiteral("2026-03-17 10:15:20"));
        QVERIFY(!popup->picture_label()->pixmap().isNull());
        QVERIFY(!popup->isActiveWindow());
        QTest::mouseMove(p.strip, over + QPoint(0, 60));
        QTRY_VERIFY(!popup->isVisible());

        QQuickItem* tag = nullptr;
        for (QQuickItem* i : find_items(p.strip, QStringLiteral("tagStem")))
            if (eval(i, "modelData.tag_datetime").toString() == QStringLiteral("20260317101540"))
                tag = i;
        QVERIFY(tag);
        QQuickItem* tip = tag->findChild<QQuickItem*>(QStringLiteral("tagTooltip"));
        QTest::mouseMove(p.strip, page_point(tag));
        QTest::qWait(150);
        QVERIFY(!tip->isVisible());
        QTRY_VERIFY(tip->isVisible());
        QCOMPARE(tag->findChild<QQuickItem*>(QStringLiteral("tagTooltipText"))->property("text").toString(),
                 QStringLiteral("Livraison - Camion au quai"));
    }

    void controlsDriveTheEngine()
    {
        ScriptedPrompt prompt;
        Player p;
        QVERIFY(p.exposed());
        QQuickItem* controls = p.t("controls");
        for (const char* name : {"rate4", "back30", "playPause", "settings", "export", "check"})
            QVERIFY2(!p.t(name)->isEnabled(), name);
        QVERIFY(p.open(tree.root(), kNord));
        QTRY_VERIFY(controls->property("hasVideo").toBool());
        QVERIFY(p.t("rate4")->isEnabled());
        click(p.strip, p.t("rate4"));
        QCOMPARE(p.c->get_stream_reader()->get_rate(), 4);
        QCOMPARE(controls->property("speedIndex").toInt(), 6);
        click(p.strip, p.t("rate-2"));
        QCOMPARE(p.c->get_stream_reader()->get_rate(), -2);

        // Back 30 s at 00:00:10 seeks to 0.
        LogCapture log;
        p.c->set_zestream_reader_read_timestamp(QStringLiteral("10000"));
        QTRY_COMPARE_WITH_TIMEOUT(p.c->get_current_read_time_is_ms(), 10000, 20000);
        QTRY_COMPARE(p.t("timeCode")->property("text").toString(), QStringLiteral("00:00:10"));
        log.clear();
        click(p.strip, p.t("back30"));
        QCOMPARE(ms_seeks(log), QStringList{QStringLiteral("20260317000000")});
        QVERIFY(controls->property("isPlaying").toBool());
        click(p.strip, p.t("playPause"));
        QVERIFY(!controls->property("isPlaying").toBool());

        // A stream choice brings 1x back.
        p.c->set_zestream_reader_read_timestamp(QString::number(QTime(10, 15, 5).msecsSinceStartOfDay()));
        QTRY_COMPARE_WITH_TIMEOUT(controls->property("options").toStringList().size(), 2, 20000);
        click(p.strip, p.t("rate8"));
        QCOMPARE(p.c->get_stream_reader()->get_rate(), 8);
        click(p.strip, p.t("settings"));
        QQuickItem* menu = nullptr;
        QTRY_VERIFY((menu = find_item(p.strip, QStringLiteral("stream2"))) && menu->isVisible());
        click(p.strip, menu);
        QTRY_COMPARE(p.c->videostream_id(), 2);
        QCOMPARE(p.c->get_stream_reader()->get_rate(), 1);
        QCOMPARE(controls->property("selectedOption").toString(), QStringLiteral("2"));
        QCOMPARE(controls->property("speedIndex").toInt(), 4);
    }

    void alarmAndMarkerTabs()
    {
        ScriptedPrompt prompt;
        Player p(QSize(1460, 1000));
        QVERIFY(p.exposed());
        QVERIFY(p.open(tree.root(), kNord));
        QQuickItem* alarms = p.s("alarmsPanel");
        QQuickItem* markers = p.s("markersPanel");
        // Alarms need a time and a thumbnail: the picture without one is left out.
        QTRY_COMPARE(eval(alarms, "model.count").toInt(), 2);
        QCOMPARE(eval(alarms, "model.get(0).timestamp + ' ' + model.get(1).timestamp").toString(),
                 QStringLiteral("20260317101520 20260317101610"));
        QCOMPARE(eval(alarms, "model.get(1).imagePath").toString(), QString());
        QVERIFY(eval(alarms, "fileUrl(model.get(0).thumbnailPath)").toString().startsWith("file:///"));
        QVERIFY(!eval(alarms, "fileUrl(model.get(0).thumbnailPath)").toString().startsWith("file:////"));
        QCOMPARE(eval(alarms, "fileUrl('/a b/c#1.jpg')").toString(), QStringLiteral("file:///a%20b/c%231.jpg"));
        QCOMPARE(eval(markers, "model.count").toInt(), 2);
        QCOMPARE(eval(markers, "model.get(1).label + ' - ' + model.get(1).description").toString(),
                 QStringLiteral("Marqueur - Marqueur standard"));

        click(p.side, p.s("alarmsTab"));
        QTRY_VERIFY(alarms->isVisible());
        QTRY_COMPARE(find_items(p.side, QStringLiteral("alarmEntry")).size(), 2);
        QTRY_VERIFY(!p.s("alarmScrollBar")->isVisible());
        QTRY_VERIFY(eval(alarms, "list.contentHeight").toDouble() > 0);
        // A click seeks to the alarm; the arrow opens its picture.
        QQuickItem* first = find_items(p.side, QStringLiteral("alarmEntry")).first();
        LogCapture log;
        click(p.side, first, QPointF(first->width() / 2, 20));
        QVERIFY(log.any_contains(QStringLiteral("set zestream reader read timestamp 20260317101520")));
        click(p.side, first->findChild<QQuickItem*>(QStringLiteral("downloadButton")));
        QTRY_COMPARE(viewers().size(), 1);
        QCOMPARE(viewers().first()->source_file(), tree.alarm_full.first());

        click(p.side, p.s("markersTab"));
        QTRY_VERIFY(markers->isVisible());
        QTRY_COMPARE(find_items(p.side, QStringLiteral("markerEntry")).size(), 2);
        log.clear();
        click(p.side, find_items(p.side, QStringLiteral("markerEntry")).first());
        QVERIFY(log.any_contains(QStringLiteral("set zestream reader read timestamp 20260317101540")));
        QTRY_VERIFY(!p.s("markerScrollBar")->isVisible());

        // A short panel: the alarms overflow and get their scroll bar.
        click(p.side, p.s("alarmsTab"));
        p.host.resize(1460, 560);
        QTRY_VERIFY(p.s("alarmScrollBar")->isVisible());
    }

    void collapsingMakesHomeCurrent()
    {
        Player p;
        QVERIFY(p.exposed());
        QQuickItem* panel = p.side->rootObject();
        QSignalSpy state(panel, SIGNAL(panelStateChanged(bool)));
        click(p.side, p.s("alarmsTab"));
        QCOMPARE(panel->property("currentTab").toInt(), 1);
        click(p.side, p.s("alarmsTab"));  // the current tab: nothing
        QCOMPARE(state.size(), 0);
        click(p.side, p.s("collapseButton"));
        QCOMPARE(panel->property("currentTab").toInt(), 0);
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.last().first().toBool(), false);
        QTRY_VERIFY(p.s("closedTabs")->isVisible());
        click(p.side, p.s("homeTabClosed"));
        QCOMPARE(state.size(), 2);
        QCOMPARE(state.last().first().toBool(), true);
        QCOMPARE(panel->property("currentTab").toInt(), 0);
    }
};

QTEST_MAIN(tst_PlayerPages)
#include "tst_PlayerPages.moc"
