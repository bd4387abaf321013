#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "video/Canvas.h"

#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

// The registry of a view's video windows: lookups by id, hiding, showing
// and releasing them, and the switch to the HD stream in full screen.
class tst_PluginController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void registry_data();
    void registry();
    void neverUsedControllerDoesNothing();
    void hideAndShowAll();
    void destroyOne();
    void destroyAllStopsEveryWindowBeforeDeletingAny();
    void destructorReleasesEverything();
    void fullscreenAndActiveWindow();

    void swapDisabledWithoutBestStream();
    void secondEntryWhileConnectingIsSkipped();
    void shadowWithoutFrameTimesOut();
    void firstHdFrameSwapsAndLeavingRestoresSd();
    void leavingSdBeforeTheSwapDropsTheShadow();
    void destroyDuringSwitchDropsShadowFirst();

private:
    // A plugin with its view (hidden); best: its HD request, empty for none.
    VideoPlugin* make_plugin(int id, const QString& best = QString(), const QString& port = QStringLiteral("9"));

    FixtureServer server;
    QWidget page;
};

namespace {
const QString kHd = QStringLiteral("/cgi-bin/zecam?hd=1");
const QString kSilentHd = QStringLiteral("/cgi-bin/silent?hd=1");
} // namespace

void tst_PluginController::initTestCase()
{
    MediaRecipe recipe;
    recipe.frames = 25;
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(recipe);
    QVERIFY(!o.units.isEmpty());
    static MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer.reply());
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/silent"), FixtureReply::no_reply());
    QVERIFY(server.start());
    page.resize(640, 480);
    page.show();
}

VideoPlugin* tst_PluginController::make_plugin(int id, const QString& best, const QString& port)
{
    auto* plugin = new VideoPlugin(QStringLiteral("h264"), QStringLiteral("127.0.0.1"), QStringLiteral("http"),
                                   QStringLiteral("/cgi-bin/silent?sd=%1").arg(id), id, port.toInt(), 120, 160, 10,
                                   10);
    if (!best.isEmpty())
        plugin->set_best_videostream_url(best);
    plugin->create_and_set_display(&page, QRect(0, 0, 640, 480), false);
    return plugin;
}

void tst_PluginController::registry_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("ascending") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
    QTest::newRow("lowest registered last") << QList<int>{9, 5, 2} << QList<int>{2, 5, 9};
    QTest::newRow("negative and 666") << QList<int>{666, -1, 4} << QList<int>{-1, 4, 666};
}

void tst_PluginController::registry()
{
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, ids);
    PluginController controller;
    QMap<int, VideoPlugin*> made;
    for (int id : order) {
        made[id] = new VideoPlugin(QString(), QString(), QString(), QString(), id, -1, -1, -1, -1, -1);
        controller.register_video_plugin(id, made[id]);
    }
    QCOMPARE(controller.get_video_plugin_ids(), ids);
    QCOMPARE(controller.get_video_plugin_count(), ids.size());
    QVERIFY(!controller.is_empty());
    QCOMPARE(controller.first_video_plugin(), made[ids.first()]);
    for (int id : ids) {
        QVERIFY(controller.has_video_plugin(id));
        QCOMPARE(controller.find_video_plugin(id), made[id]);
    }
    QVERIFY(!controller.has_video_plugin(7));
    QVERIFY(!controller.find_video_plugin(7));

    // Registering under a taken id replaces the pointer; the caller released
    // the first one before.
    auto* again = new VideoPlugin(QString(), QString(), QString(), QString(), ids.first(), -1, -1, -1, -1, -1);
    delete controller.find_video_plugin(ids.first());
    controller.register_video_plugin(ids.first(), again);
    QCOMPARE(controller.find_video_plugin(ids.first()), again);
    QCOMPARE(controller.get_video_plugin_count(), ids.size());
}

void tst_PluginController::neverUsedControllerDoesNothing()
{
    LogCapture log;
    PluginController controller;
    QVERIFY(controller.is_empty());
    QCOMPARE(controller.get_video_plugin_count(), 0);
    QVERIFY(controller.get_video_plugin_ids().isEmpty());
    QVERIFY(!controller.first_video_plugin());
    QVERIFY(!controller.has_fullscreen_plugin());
    QVERIFY(!controller.has_active_plugin_window());
    controller.destroy_all_video_plugins();
    controller.destroy_video_plugin(3);
    controller.destroy_best_stream_plugin(3);
    controller.cancel_best_stream_timer(3);
    QVERIFY(log.lines().isEmpty());
    controller.hide_all_video_plugins();
    controller.show_all_video_plugins();
    QCOMPARE(log.lines(), (QStringList{"[INFO] Plugin Controller :: hide all plugin",
                                       "[INFO] Plugin Controller :: show all plugin"}));
    QCOMPARE(controller.get_reload_timestamp(), QString());
    controller.set_reload_timestamp(QStringLiteral("2024-01-02 08:30:00.000"));
    QCOMPARE(controller.get_reload_timestamp(), QStringLiteral("2024-01-02 08:30:00.000"));
}

void tst_PluginController::hideAndShowAll()
{
    PluginController controller;
    VideoPlugin* a = make_plugin(1);
    VideoPlugin* b = make_plugin(2);
    controller.register_video_plugin(1, a);
    controller.register_video_plugin(2, b);
    a->show_display();
    b->show_display();
    controller.hide_all_video_plugins();
    QVERIFY(!a->get_canvas()->isVisible());
    QVERIFY(!b->get_canvas()->isVisible());
    controller.show_all_video_plugins();
    QVERIFY(a->get_canvas()->isVisible());
    QVERIFY(b->get_canvas()->isVisible());
}

void tst_PluginController::destroyOne()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* a = make_plugin(1);
    controller.register_video_plugin(1, a);
    controller.register_video_plugin(2, make_plugin(2));
    QPointer<QObject> a_alive = a;
    QPointer<QWidget> view = a->get_canvas();
    controller.destroy_video_plugin(1);
    QVERIFY(a_alive.isNull());
    QVERIFY(view.isNull());
    QCOMPARE(controller.get_video_plugin_ids(), QList<int>{2});
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin Controller :: destroy video plugin :: delete plugin 1")));
    controller.destroy_video_plugin(1);
    QCOMPARE(log.count(QStringLiteral("delete plugin 1")), 1);
}

void tst_PluginController::destroyAllStopsEveryWindowBeforeDeletingAny()
{
    LogCapture log;
    PluginController controller;
    QList<QPointer<QWidget>> views;
    for (int id : {3, 1, 2}) {
        VideoPlugin* p = make_plugin(id);
        views << QPointer<QWidget>(p->get_canvas());
        controller.register_video_plugin(id, p);
    }
    controller.destroy_all_video_plugins();
    QVERIFY(controller.is_empty());
    for (const auto& v : views)
        QVERIFY(v.isNull());
    const QString stop = QStringLiteral("[INFO] Plugin Controller :: destroy all video plugins :: signal stop :: id ");
    const int stop1 = log.index_of(stop + "1");
    const int stop2 = log.index_of(stop + "2");
    const int stop3 = log.index_of(stop + "3");
    const int first_delete = log.index_of(QStringLiteral("[INFO] VideoPlugin :: destroy 1"));
    QVERIFY(stop1 >= 0 && stop1 < stop2 && stop2 < stop3);
    QVERIFY2(first_delete > stop3, qPrintable(log.lines().join('\n')));
    // The maps stay and the controller can be used again.
    controller.register_video_plugin(4, make_plugin(4));
    QCOMPARE(controller.get_video_plugin_ids(), QList<int>{4});
}

void tst_PluginController::destructorReleasesEverything()
{
    QPointer<QWidget> view;
    QPointer<QObject> plugin;
    {
        PluginController controller;
        VideoPlugin* p = make_plugin(6);
        view = p->get_canvas();
        plugin = p;
        controller.register_video_plugin(6, p);
    }
    QVERIFY(plugin.isNull());
    QVERIFY(view.isNull());
}

void tst_PluginController::fullscreenAndActiveWindow()
{
    PluginController controller;
    VideoPlugin* a = make_plugin(1);
    controller.register_video_plugin(1, a);
    QVERIFY(!controller.has_fullscreen_plugin());
    a->get_display()->set_fullscreen(true);
    QVERIFY(controller.has_fullscreen_plugin());
    a->get_display()->set_fullscreen(false);

    a->show_display();
    a->get_canvas()->activateWindow();
    QTRY_COMPARE(controller.has_active_plugin_window(), a->get_canvas()->isActiveWindow());
}

// ------------------------------------------------------------ best-stream switch

void tst_PluginController::swapDisabledWithoutBestStream()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(2);
    controller.register_video_plugin(2, sd);
    emit sd->get_canvas()->entered_fullscreen();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: no best "
                                             "stream for id 2 :: swap disabled")));
    QVERIFY(!controller.find_best_stream_plugin(2));
    QVERIFY(!controller.has_best_stream_timer(2));

    controller.on_plugin_entered_fullscreen(8);
    QVERIFY(log.contains_line(
        QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: SD plugin not found :: id 8")));
}

void tst_PluginController::secondEntryWhileConnectingIsSkipped()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(3, kSilentHd, QString::number(server.port()));
    controller.register_video_plugin(3, sd);
    emit sd->get_canvas()->entered_fullscreen();
    VideoPlugin* shadow = controller.find_best_stream_plugin(3);
    QVERIFY(shadow);
    QVERIFY(controller.has_best_stream_timer(3));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: shadow "
                                             "started for id 3 :: timeout armed 3000 ms")));
    // The shadow streams in full screen, flagged as such, beneath the SD window.
    Canvas* hd = shadow->get_canvas();
    QVERIFY(hd);
    QVERIFY(hd->is_fullscreen_shadow());
    QVERIFY(hd->is_fullscreen());
    QVERIFY(hd->isFullScreen());
    QVERIFY(hd->getStream_start());
    QCOMPARE(hd->get_url(), kSilentHd);
    QVERIFY(!shadow->config().fullscreen_enable);

    emit sd->get_canvas()->entered_fullscreen();
    QVERIFY(log.contains_line(QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: shadow "
                                             "already exists for id 3 :: skipping")));
    QCOMPARE(controller.find_best_stream_plugin(3), shadow);
    QCOMPARE(log.count(QStringLiteral(":: timeout armed")), 1);
}

void tst_PluginController::shadowWithoutFrameTimesOut()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(4, kSilentHd, QString::number(server.port()));
    controller.register_video_plugin(4, sd);
    sd->show_display();
    sd->get_canvas()->showFullScreen();
    emit sd->get_canvas()->entered_fullscreen();
    QPointer<QObject> shadow = controller.find_best_stream_plugin(4);
    QVERIFY(shadow);
    // The server never answers: the shadow goes after its time-out.
    QTRY_VERIFY_WITH_TIMEOUT(shadow.isNull(), 20000);
    QVERIFY(!controller.has_best_stream_timer(4));
    QVERIFY(log.contains_line(QStringLiteral("[WARN] Plugin Controller :: best stream timeout :: HD shadow did not "
                                             "emit stream_ready within 3000 ms :: id 4 :: cleaning up shadow")));
    QVERIFY(sd->get_canvas()->isVisible());
    QVERIFY(sd->get_canvas()->isFullScreen());
    QCOMPARE(controller.find_video_plugin(4), sd);
}

void tst_PluginController::firstHdFrameSwapsAndLeavingRestoresSd()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(5, kHd, QString::number(server.port()));
    controller.register_video_plugin(5, sd);
    QSignalSpy to_page(sd, &VideoPlugin::send_mesg);
    const QRect normal = sd->get_canvas()->geometry();
    sd->show_display();
    sd->get_canvas()->set_fullscreen(true);
    emit sd->get_canvas()->entered_fullscreen();
    VideoPlugin* shadow = controller.find_best_stream_plugin(5);
    QVERIFY(shadow);
    // Its messages go nowhere: the page is not told about the switch.
    QVERIFY(!QObject::disconnect(shadow, &VideoPlugin::send_mesg, nullptr, nullptr));

    // The HD stream's first picture swaps the windows.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains_line(QStringLiteral(
                                 "[INFO] Plugin Controller :: on_best_stream_ready :: SD→HD swap done :: id 5")),
                             20000);
    QVERIFY(!controller.has_best_stream_timer(5));
    QVERIFY(shadow->get_canvas()->isVisible());
    QVERIFY(shadow->get_canvas()->isFullScreen());
    QVERIFY(!sd->get_canvas()->isVisible());
    QVERIFY(!sd->get_display()->is_fullscreen());

    // Leaving full screen in the shadow brings the SD window back.
    QPointer<QObject> shadow_alive = shadow;
    emit shadow->get_canvas()->exited_fullscreen();
    QTRY_VERIFY(shadow_alive.isNull());
    QVERIFY(sd->get_canvas()->isVisible());
    QCOMPARE(sd->get_canvas()->geometry(), normal);
    QCOMPARE(controller.find_video_plugin(5), sd);
    QVERIFY(log.contains_line(QStringLiteral(
        "[INFO] Plugin Controller :: on_hd_shadow_exited_fullscreen :: user requested exit :: id 5")));
    // The SD window told only of its own stream.
    for (const QList<QVariant>& m : std::as_const(to_page))
        QCOMPARE(m.first().toJsonObject().value("mesg_type").toString(), QStringLiteral("plugin_message"));
}

void tst_PluginController::leavingSdBeforeTheSwapDropsTheShadow()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(6, kSilentHd, QString::number(server.port()));
    controller.register_video_plugin(6, sd);
    emit sd->get_canvas()->entered_fullscreen();
    QPointer<QObject> shadow = controller.find_best_stream_plugin(6);
    QVERIFY(shadow);
    emit sd->get_canvas()->exited_fullscreen();
    QVERIFY(shadow.isNull());
    QVERIFY(!controller.has_best_stream_timer(6));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin Controller :: on_plugin_exited_fullscreen :: id 6")));
    QVERIFY(log.contains_line(
        QStringLiteral("[INFO] Plugin Controller :: destroy best stream plugin :: delete shadow 6")));
    // Leaving again with no shadow does nothing more.
    emit sd->get_canvas()->exited_fullscreen();
    QCOMPARE(log.count(QStringLiteral("delete shadow 6")), 1);
}

void tst_PluginController::destroyDuringSwitchDropsShadowFirst()
{
    LogCapture log;
    PluginController controller;
    VideoPlugin* sd = make_plugin(7, kSilentHd, QString::number(server.port()));
    controller.register_video_plugin(7, sd);
    emit sd->get_canvas()->entered_fullscreen();
    QPointer<QObject> shadow = controller.find_best_stream_plugin(7);
    QVERIFY(shadow);
    controller.destroy_video_plugin(7);
    QVERIFY(shadow.isNull());
    QVERIFY(!controller.has_best_stream_timer(7));
    const int shadow_line =
        log.index_of(QStringLiteral("[INFO] Plugin Controller :: destroy best stream plugin :: delete shadow 7"));
    const int plugin_line =
        log.index_of(QStringLiteral("[INFO] Plugin Controller :: destroy video plugin :: delete plugin 7"));
    QVERIFY(shadow_line >= 0 && shadow_line < plugin_line);

    // And for the whole set: shadows stop before the plugins.
    VideoPlugin* other = make_plugin(8, kSilentHd, QString::number(server.port()));
    controller.register_video_plugin(8, other);
    emit other->get_canvas()->entered_fullscreen();
    QVERIFY(controller.find_best_stream_plugin(8));
    log.clear();
    controller.destroy_all_video_plugins();
    QVERIFY(!controller.find_best_stream_plugin(8));
    QVERIFY(!controller.has_best_stream_timer(8));
    QVERIFY(log.index_of(QStringLiteral(
                "[INFO] Plugin Controller :: destroy all video plugins :: best stream signal stop :: id 8"))
            < log.index_of(QStringLiteral("[INFO] Plugin Controller :: destroy all video plugins :: signal stop :: id 8")));
}

QTEST_MAIN(tst_PluginController)
#include "tst_PluginController.moc"
