#include "AlarmViewers.h"
#include "player/ViVivivaInferfaceController.h"

#include "app/JSONparser.h"
#include "downloads/DownloadFileRecord.h"
#include "downloads/DownloadFixtures.h"
#include "export/ExportController.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"
#include "player/AlarmViewer.h"
#include "player/ZeAudioFilePlayer.h"
#include "player/ZeFile.h"
#include "player/ZeIndexController.h"
#include "player/ZeIndexManager.h"
#include "player/ZeStreamReadAndControl.h"
#include "support/LogCapture.h"
#include "support/PaintRecorder.h"
#include "support/ReadOnlyFolder.h"
#include "support/RecordingTree.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "support/TestVideoClock.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {
const QDate kDay(2024, 1, 5);
const QString kDayText = QStringLiteral("2024-01-05");
const QString kOtherDay = QStringLiteral("2024-01-04");
const QString kNord = QStringLiteral("Entrée Nord");
const QString kQuai = QStringLiteral("Quai");

qint64 ms_of(int h, int m, int s = 0)
{
    return QTime(h, m, s).msecsSinceStartOfDay();
}

// A playable minute of frames pictures on 2024-01-05, key frames fps apart,
// stamped step_ms apart (0: 1000 / fps).
RecordedMinute add_minute(RecordingTree& tree, int camera, QTime start, int frames, int fps, int step_ms = 0)
{
    MinuteRecipe s = MinuteRecipe::at(camera, start, frames);
    s.media.fps = fps;
    s.frame_step_ms = step_ms;
    return tree.add_minute(s);
}

// The view, the controller and spies on its signals, wired as the player
// host wires them (the engine's pictures reach the view by queued calls).
struct Rig {
    Canvas view;
    ViVivivaInferfaceController controller;
    QSignalSpy ready{&controller, &ViVivivaInferfaceController::camerasForDateReady};
    QSignalSpy listing_failed{&controller, &ViVivivaInferfaceController::camerasForDateError};
    QSignalSpy reads{&controller, &ViVivivaInferfaceController::startRead};
    QSignalSpy index_started{&controller, &ViVivivaInferfaceController::startIndexGeneration};
    QSignalSpy index_done{&controller, &ViVivivaInferfaceController::indexGenerated};
    QSignalSpy index_failed{&controller, &ViVivivaInferfaceController::indexFailed};

    explicit Rig(bool with_view = true)
    {
        view.set_player_mode();
        view.resize(320, 240);
        view.setStream_start(false);
        if (with_view)
            controller.set_display(&view);
        ZeStreamReadAndControl* engine = controller.get_stream_reader();
        QObject::connect(engine, &ZeStreamReadAndControl::set_display_frame, &view, &Canvas::displayFrame,
                         Qt::QueuedConnection);
        QObject::connect(engine, &ZeStreamReadAndControl::release_display_buf, &view, &Canvas::onReleaseDisplayBuf,
                         Qt::QueuedConnection);
    }
    // Pictures on their way hold buffers that the view releases.
    ~Rig() { QCoreApplication::sendPostedEvents(); }

    // Lists the days of root (the last one selected), then the cameras of day.
    bool list(const QString& root, const QString& day = kDayText)
    {
        if (controller.get_available_days(root).isEmpty())
            return false;
        controller.set_selected_date(day);
        const int before = int(ready.size() + listing_failed.size());
        controller.get_cameras_for_date_async(day);
        return QTest::qWaitFor([&] { return ready.size() + listing_failed.size() > before; }, 30000)
            && listing_failed.size() == 0;
    }
    QStringList cameras() const
    {
        QStringList names = ready.isEmpty() ? QStringList() : ready.last().first().toStringList();
        names.sort();
        return names;
    }

    // One step of a page: "seek:<text>", "camera:<name>", "stream:<n>",
    // "rate:<n>", "pause", "start", "next", "previous".
    void act(const QString& step)
    {
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QLatin1String("seek:")))
            controller.set_zestream_reader_read_timestamp(arg);
        else if (step.startsWith(QLatin1String("camera:")))
            controller.set_selected_camera(arg);
        else if (step.startsWith(QLatin1String("stream:")))
            controller.set_selected_videostream(arg.toInt());
        else if (step.startsWith(QLatin1String("rate:")))
            controller.set_playback_rate(arg.toInt());
        else if (step == QLatin1String("pause"))
            controller.pause_button();
        else if (step == QLatin1String("start"))
            controller.start_button();
        else if (step == QLatin1String("next"))
            controller.next_frame_button();
        else if (step == QLatin1String("previous"))
            controller.previous_frame_button();
        else
            qWarning() << "unknown step" << step;
    }

    // Stops the engine's timer and lets what it showed reach the view.
    void hold()
    {
        controller.pause_button();
        ZeStreamReadAndControl* engine = controller.get_stream_reader();
        do {
            if (!QTest::qWaitFor([&] { return engine->pictures_pending() == 0; }, 20000))
                qWarning() << "pictures still pending:" << engine->pictures_pending();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        } while (engine->pictures_pending() > 0);
    }
    int frame_shown() { return RecordingTree::frame_number(view.current_picture()); }
};

// A day a recorder still writes to: a new minute lands in it before each of
// its listings, and the pages list it again once its index is built
// (unless relist is cleared). Rebuilds are counted in the clock's time.
struct WrittenDay {
    QTemporaryDir top{test_tmp() + "/changing-XXXXXX"};
    RecordingTree tree{top.path()};
    std::atomic<int> written{0};
    ScriptedPrompt prompt;
    TestVideoClock clock{TestVideoClock::Mode::Manual};
    Rig rig;
    bool relist = true;

    WrittenDay()
    {
        rig.controller.set_clock(&clock);
        QObject::connect(&rig.controller, &ViVivivaInferfaceController::indexGenerated, &rig.controller, [this] {
            if (relist)
                rig.controller.get_cameras_for_date_async(kDayText);
        });
    }
    ~WrittenDay() { ViVivivaInferfaceController::set_listing_hook_for_tests({}); }

    // The day with a minute of camera 1 and its camera file, listed once.
    bool start()
    {
        add_minute(tree, 1, QTime(10, 0), 30, 30, 33);
        if (!RecordingTree::write_camera_file(tree.day_folder(kDay) + "/1_camera.zenfo", 1, kNord))
            return false;
        ViVivivaInferfaceController::set_listing_hook_for_tests([this](const QString& date) {
            if (date == kDayText)
                tree.add_placeholder_minute(2, QDateTime(kDay, QTime(11, ++written)));
        });
        return rig.list(tree.root());
    }
    // Listed again without choosing the folder again (which lifts the bound).
    bool list_again()
    {
        const int before = int(rig.ready.size());
        rig.controller.get_cameras_for_date_async(rig.controller.selected_date());
        return QTest::qWaitFor([&] { return rig.ready.size() > before; }, 10000);
    }
    // n listings answered and no rebuild running.
    bool listed(int n)
    {
        return QTest::qWaitFor(
                   [&] { return rig.ready.size() >= n && rig.index_done.size() == rig.index_started.size(); }, 10000)
            && rig.ready.size() == n;
    }
};

QStringList alarm_summary(const QVariantList& alarms)
{
    QStringList out;
    for (const QVariant& v : alarms) {
        const QVariantMap m = v.toMap();
        out << QStringLiteral("%1:%2:%3:%4:%5")
                   .arg(m.value("alarmId").toString(), m.value("datetime").toString(),
                        m.contains("image") ? QStringLiteral("image") : QString(),
                        m.contains("thumbnail") ? QStringLiteral("thumbnail") : QString(),
                        m.value("type").toString() == m.value("datetime").toString() ? m.value("severity").toString()
                                                                                     : QStringLiteral("?"));
    }
    return out;
}

using player_test::viewers;

QList<IntegrityDialog*> integrity_dialogs()
{
    QList<IntegrityDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<IntegrityDialog*>(w); d && d->isVisible())
            out << d;
    return out;
}

void close_viewers()
{
    for (AlarmViewer* v : viewers())
        delete v;
}
} // namespace

class tst_ViVivivaInferfaceController : public QObject
{
    Q_OBJECT

    QTemporaryDir dir{test_tmp() + QStringLiteral("/controller-XXXXXX")};
    std::unique_ptr<RecordingTree> tree;
    QString day;
    QStringList alarm7;        // camera 1, alarm 7 at 10:15:20: picture and thumbnail
    QString alarm9_thumb;      // camera 1, alarm 9 at 10:16:10: thumbnail only
    QStringList audio_files;
    QMap<QString, QString> previews;  // "<camera>@<HHmmss>" -> path

    QString minute_file(const QString& time_folder, const QString& name) const
    {
        return day + QLatin1Char('/') + time_folder + QLatin1Char('/') + name;
    }

    RecordedMinute add(int camera, QTime start, int seconds, QStringList streams = {QStringLiteral("1")},
                       int malformed_line = -1)
    {
        MinuteRecipe s = MinuteRecipe::at(camera, start, seconds * 5);
        s.media.fps = 5;
        s.streams = streams;
        s.malformed_line = malformed_line;
        const RecordedMinute m = tree->add_minute(s);
        if (!m.audio.isEmpty())
            audio_files << m.audio;
        return m;
    }

private slots:
    void initTestCase()
    {
        tree = std::make_unique<RecordingTree>(dir.path());
        day = tree->day_folder(kDay);
        const auto at = [](QTime t) { return QDateTime(kDay, t); };

        // Camera 1 ("Entrée Nord"): five-frames-a-second minutes with gaps,
        // one with a second stream, one whose index reads no frame, the
        // day's last minute; a minute of sound only.
        add(1, QTime(0, 0), 6);
        add(1, QTime(0, 2), 6);
        add(1, QTime(10, 15), 60, {QStringLiteral("1"), QStringLiteral("2")});
        add(1, QTime(10, 16), 60);
        add(1, QTime(10, 22), 10, {QStringLiteral("1")}, 0);
        add(1, QTime(12, 0), 6);
        add(1, QTime(23, 59, 30), 30);
        MinuteRecipe sound = MinuteRecipe::at(1, QTime(10, 20), 5);
        for (qint64 t = 0; t < 60000; t += 1000)
            sound.sound_blocks_ms << t;
        const RecordedMinute sound_only = tree->add_minute(sound);
        QVERIFY(QFile::remove(sound_only.video) && QFile::remove(sound_only.seek));
        audio_files << sound_only.audio;
        // Camera 2 ("Quai") and camera 3, which has no camera file.
        add(2, QTime(10, 15), 10);
        add(2, QTime(10, 22), 10);
        audio_files << tree->add_placeholder_minute(3, at(QTime(10, 16))).audio;

        QVERIFY(RecordingTree::write_camera_file(day + "/1_camera.zenfo", 1, kNord));
        QVERIFY(RecordingTree::write_camera_file(day + "/2_camera.zenfo", 2, kQuai));
        QVERIFY(RecordingTree::write_camera_index(day + "/index.zenfo", {{1, kNord}, {2, kQuai}}));

        alarm7 = tree->add_alarm_picture(1, 7, at(QTime(10, 15, 20)));
        const QStringList alarm9 = tree->add_alarm_picture(1, 9, at(QTime(10, 16, 10)));
        QVERIFY(QFile::remove(alarm9.first()));
        alarm9_thumb = alarm9.last();
        tree->add_alarm_picture(2, 8, at(QTime(10, 15, 30)));

        tree->add_tag(1, at(QTime(10, 15, 40)), {{QStringLiteral("tag_name"), QStringLiteral("Livraison")}});
        tree->add_tag(2, at(QTime(10, 22, 5)));
        QVERIFY(RecordingTree::write_enciphered(tree->time_folder(at(QTime(10, 15))) + "/1_20240105_101545.zetag",
                                                "pas du json"));
        QVERIFY(RecordingTree::write_enciphered(tree->time_folder(at(QTime(10, 15))) + "/1_20240105_101550.zetag",
                                                "[1, 2]"));

        previews.insert("1@101500", tree->add_preview(1, at(QTime(10, 15))));
        previews.insert("1@101600", tree->add_preview(1, at(QTime(10, 16)), true));
        previews.insert("2@101500", tree->add_preview(2, at(QTime(10, 15))));

        // The day before, with a camera of its own; and a folder that is no day.
        const QDateTime before(QDate(2024, 1, 4), QTime(9, 0));
        tree->add_placeholder_minute(4, before);
        const QString other = tree->day_folder(before.date());
        QVERIFY(RecordingTree::write_camera_file(other + "/4_camera.zenfo", 4, QStringLiteral("Parking")));
        QVERIFY(RecordingTree::write_camera_index(other + "/index.zenfo", {{4, QStringLiteral("Parking")}}));
        QVERIFY(QDir().mkpath(tree->root() + "/notes"));

        ZeIndexManager manager;
        manager.background_generation(day);
        manager.background_generation(other);
        QVERIFY(QFileInfo::exists(tree->root() + "/.zeindex/" + kDayText + "/zevideoindex.json"));
    }

    void cleanup()
    {
        ViVivivaInferfaceController::set_listing_hook_for_tests({});
        ViVivivaInferfaceController::set_integrity_hook_for_tests({});
        ZeIndexManager::set_generation_hook_for_tests({});
        close_viewers();
        QTRY_COMPARE_WITH_TIMEOUT(ZeAudioFilePlayer::live_count(), 0, 20000);
    }

    void brivane_directories_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("a root") << "/data/brivane_0a1b-2c3d-4e5f-6789" << true;
        QTest::newRow("upper case") << "/data/BRIVANE_0A1B-2C3D-4E5F-ABCD" << true;
        QTest::newRow("no folder before it") << "brivane_0a1b-2c3d-4e5f-6789" << true;
        QTest::newRow("trailing separator") << "/data/brivane_0a1b-2c3d-4e5f-6789/" << false;
        QTest::newRow("a day inside it") << "/data/brivane_0a1b-2c3d-4e5f-6789/2024-01-05" << false;
        QTest::newRow("three groups") << "/data/brivane_0a1b-2c3d-4e5f" << false;
        QTest::newRow("not hexadecimal") << "/data/brivane_0a1b-2c3d-4e5f-678g" << false;
        QTest::newRow("text after it") << "/data/brivane_0a1b-2c3d-4e5f-6789x" << false;
    }
    void brivane_directories()
    {
        QFETCH(QString, path);
        QFETCH(bool, root);
        ViVivivaInferfaceController controller;
        QCOMPARE(controller.is_brivane_directory(path), root);
    }

    void available_days_data()
    {
        QTest::addColumn<QString>("given");      // "<root>" stands for the fixture's root
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QString>("box");        // warning text, "" for none
        const QStringList both{kOtherDay, kDayText};
        QTest::newRow("oldest first, the last selected") << "<root>" << both << "";
        QTest::newRow("a file URL") << "file://<root>" << both << "";
        QTest::newRow("a folder without days") << "<empty>" << QStringList() << "Aucun enregistrement trouvé dans le dossier <empty>";
        QTest::newRow("a missing folder") << "<root>/absent" << QStringList() << "Aucun enregistrement trouvé dans le dossier <root>/absent";
        QTest::newRow("no folder") << "" << QStringList() << "";
    }
    void available_days()
    {
        QFETCH(QString, given);
        QFETCH(QStringList, days);
        QFETCH(QString, box);
        QTemporaryDir empty(test_tmp() + "/brivane_aaaa-bbbb-cccc-XXXXXX");
        QVERIFY(QDir().mkpath(empty.path() + "/notes"));
        const auto fill = [&](QString s) {
            return s.replace("<root>", tree->root()).replace("<empty>", empty.path());
        };
        ScriptedPrompt prompt;
        LogCapture log;
        ViVivivaInferfaceController controller;
        QCOMPARE(controller.get_available_days(fill(given)), days);
        QCOMPARE(prompt.texts(), box.isEmpty() ? QStringList() : QStringList{fill(box)});
        if (!box.isEmpty())
            QCOMPARE(prompt.last().message.title, QStringLiteral("Attention"));
        if (!days.isEmpty()) {
            QCOMPARE(controller.selected_date(), days.last());
            QCOMPARE(controller.root_directory(), tree->root());
        }
        if (given.endsWith("absent"))
            QVERIFY(log.contains_line("[WARN] ViViviva Interface Controller :: get available days :: " + fill(given)
                                      + "is not a directory"));
    }

    void cameras_of_a_day()
    {
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        QCOMPARE(rig.cameras(), (QStringList{"Camera 3", kNord, kQuai}));
        QCOMPARE(rig.index_started.size(), 0);
        QCOMPARE(rig.controller.camera_table().value(3), QStringLiteral("Camera 3"));
        // Camera 3's minute is listed, so the seek can find it.
        QCOMPARE(rig.controller.video_files().size(), 10);
    }

    void only_the_last_listing_lands()
    {
        QSemaphore first_may_end;
        ViVivivaInferfaceController::set_listing_hook_for_tests([&](const QString& date) {
            if (date == kOtherDay)
                first_may_end.tryAcquire(1, 30000);
        });
        Rig rig;
        QVERIFY(!rig.controller.get_available_days(tree->root()).isEmpty());
        rig.controller.get_cameras_for_date_async(kOtherDay);
        rig.controller.get_cameras_for_date_async(kDayText);
        QVERIFY(rig.ready.wait(30000));
        QCOMPARE(rig.cameras(), (QStringList{"Camera 3", kNord, kQuai}));
        first_may_end.release();
        QThreadPool::globalInstance()->waitForDone(30000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.ready.size(), 1);
        QCOMPARE(rig.controller.camera_table().value(1), kNord);
        QVERIFY(!rig.controller.camera_table().contains(4));
    }

    void a_stale_index_is_rebuilt_then_listed()
    {
        QTemporaryDir top(test_tmp() + "/stale-XXXXXX");
        RecordingTree small(top.path());
        const QString d = small.day_folder(kDay);
        for (int camera : {1, 2, 3})
            small.add_placeholder_minute(camera, QDateTime(kDay, QTime(10, camera)));
        small.add_alarm_picture(1, 5, QDateTime(kDay, QTime(10, 1, 30)));
        QVERIFY(RecordingTree::write_camera_file(d + "/1_camera.zenfo", 1, kNord));
        QVERIFY(RecordingTree::write_camera_file(d + "/2_camera.zenfo", 2, kQuai));
        QVERIFY(RecordingTree::write_camera_index(d + "/index.zenfo", {{1, kNord}}));

        ScriptedPrompt prompt;
        Rig rig;
        QVERIFY(rig.list(small.root()));
        // Names from the camera files; no page data until the index is rebuilt.
        QCOMPARE(rig.cameras(), (QStringList{kNord, kQuai}));
        QCOMPARE(rig.index_started.size(), 1);
        rig.controller.set_selected_camera(kNord);
        QVERIFY(rig.controller.day_timestamp_list().isEmpty());
        QVERIFY(rig.controller.day_alarm_list_string().isEmpty());
        QVERIFY(rig.controller.video_files().isEmpty());
        QHash<int, QString> written = ZeFile::check_and_parse_nfo_file(QFileInfo(d + "/index.zenfo"), {});
        QCOMPARE(written, (QHash<int, QString>{{1, kNord}, {2, kQuai}}));

        QTRY_COMPARE_WITH_TIMEOUT(rig.index_done.size(), 1, 30000);
        QCOMPARE(rig.index_failed.size(), 0);
        QCOMPARE(prompt.count(), 0);
        QVERIFY(rig.list(small.root()));
        QCOMPARE(rig.index_started.size(), 1);
        QCOMPARE(rig.cameras(), (QStringList{"Camera 3", kNord, kQuai}));
        rig.controller.set_selected_camera(kNord);
        QCOMPARE(rig.controller.day_timestamp_list(), QList<qint64>{ms_of(10, 1)});
        QCOMPARE(rig.controller.day_alarm_list_string().size(), 1);
    }

    void listing_errors_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("error");  // "" for an answer
        QTest::newRow("no root") << "" << kDayText << "Le répertoire principal est vide.";
        QTest::newRow("a missing day") << "<root>" << "2024-02-01" << "Le dossier <root>/2024-02-01 n'existe pas.";
        QTest::newRow("a day without time folder") << "<root>" << "<bare>"
                                                   << "Aucun enregistrement trouvé dans le dossier <root>/<bare>";
        QTest::newRow("no camera and no video") << "<root>" << "<nothing>" << "";
    }
    void listing_errors()
    {
        QFETCH(QString, root);
        QFETCH(QString, date);
        QFETCH(QString, error);
        QTemporaryDir top(test_tmp() + "/errors-XXXXXX");
        RecordingTree small(top.path());
        QVERIFY(QDir().mkpath(small.day_folder(QDate(2024, 3, 1))));
        QVERIFY(QDir().mkpath(small.day_folder(QDate(2024, 3, 2)) + "/101500"));
        const auto fill = [&](QString s) {
            return s.replace("<root>", small.root()).replace("<bare>", "2024-03-01").replace("<nothing>", "2024-03-02");
        };
        ScriptedPrompt prompt;
        Rig rig;
        if (!root.isEmpty())
            QVERIFY(!rig.controller.get_available_days(small.root()).isEmpty());
        rig.controller.get_cameras_for_date_async(fill(date));
        QTRY_COMPARE_WITH_TIMEOUT(rig.ready.size() + rig.listing_failed.size(), 1, 30000);
        if (error.isEmpty()) {
            QCOMPARE(rig.ready.first().first().toStringList(), QStringList());
        } else {
            QCOMPARE(rig.listing_failed.first().first().toString(), fill(error));
        }
        QCOMPARE(rig.index_started.size(), error.isEmpty() ? 1 : 0);
        QVERIFY(rig.controller.video_files().isEmpty());
    }

    void page_data_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QList<qint64>>("minutes");
        QTest::addColumn<QStringList>("alarms");  // alarm:datetime:image:thumbnail:severity
        QTest::addColumn<QStringList>("tags");    // tag_datetime
        QTest::addColumn<QStringList>("previews"); // camera@HHmmss
        QTest::newRow("Entrée Nord")
            << kNord
            << QList<qint64>{0, ms_of(0, 2), ms_of(10, 15), ms_of(10, 16), ms_of(10, 22), ms_of(12, 0), ms_of(23, 59, 30)}
            << QStringList{"7:20240105101520:image:thumbnail:medium", "9:20240105101610::thumbnail:medium"}
            << QStringList{"20240105101540"} << QStringList{"1@101500", "1@101600"};
        QTest::newRow("Quai") << kQuai << QList<qint64>{ms_of(10, 15), ms_of(10, 22)}
                              << QStringList{"8:20240105101530:image:thumbnail:medium"} << QStringList{"20240105102205"}
                              << QStringList{"2@101500"};
        QTest::newRow("a camera without camera file") << "Camera 3" << QList<qint64>{ms_of(10, 16)} << QStringList()
                                                      << QStringList() << QStringList();
        QTest::newRow("a name of no camera") << "Inconnue" << QList<qint64>() << QStringList() << QStringList()
                                             << QStringList();
    }
    void page_data()
    {
        QFETCH(QString, camera);
        QFETCH(QList<qint64>, minutes);
        QFETCH(QStringList, alarms);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, previews);
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(camera);
        ViVivivaInferfaceController& c = rig.controller;

        QCOMPARE(c.day_timestamp_list(), minutes);
        QCOMPARE(alarm_summary(c.day_alarm_list_string()), alarms);

        LogCapture log;
        QStringList tag_times;
        for (const QVariant& v : c.day_tags_list_string())
            tag_times << v.toMap().value("tag_datetime").toString();
        QCOMPARE(tag_times, tags);
        // The text that is no JSON and the array are skipped, each with a warning.
        QCOMPARE(log.warnings().filter("Erreur de parsing JSON:").size(), 2);

        QStringList preview_keys;
        for (const QVariant& v : c.day_preview_list_string()) {
            const QVariantMap m = v.toMap();
            const QString key = QStringLiteral("%1@%2").arg(m.value("id").toInt()).arg(
                QTime::fromMSecsSinceStartOfDay(int(m.value("ms").toLongLong())).toString("HHmmss"));
            preview_keys << key;
            QCOMPARE(m.value("date").toString(), QStringLiteral("20240105"));
            QCOMPARE(m.value("ms").metaType(), QMetaType::fromType<qint64>());
            QCOMPARE(m.value("url").toString(), QUrl::fromLocalFile(this->previews.value(key)).toString());
            QVERIFY(m.value("url").toString().startsWith("file:///"));
        }
        QCOMPARE(preview_keys, previews);

        // Sound of every camera, whatever the selection.
        QStringList audio = c.day_audio_list_string();
        QStringList expected_audio = audio_files;
        for (QString& p : expected_audio)
            p = QFileInfo(p).absoluteFilePath();
        audio.sort();
        expected_audio.sort();
        QCOMPARE(audio, expected_audio);

        // A day chosen in the calendar but not listed yet shows no minute.
        c.set_selected_date(kOtherDay);
        QVERIFY(c.day_timestamp_list().isEmpty());
    }

    void alarm_thumbnails_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("datetime");
        QTest::addColumn<QString>("thumbnail");  // "7", "9" or ""
        QTest::newRow("an alarm with both pictures") << kNord << "20240105101520" << "7";
        QTest::newRow("a thumbnail alone") << kNord << "20240105101610" << "9";
        QTest::newRow("another camera's alarm") << kNord << "20240105101530" << "";
        QTest::newRow("the time with its separator") << kNord << "20240105_101520" << "";
        QTest::newRow("no alarm then") << kQuai << "20240105101520" << "";
    }
    void alarm_thumbnails()
    {
        QFETCH(QString, camera);
        QFETCH(QString, datetime);
        QFETCH(QString, thumbnail);
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(camera);
        const QString expected = thumbnail == "7" ? QFileInfo(alarm7.last()).absoluteFilePath()
            : thumbnail == "9"                    ? QFileInfo(alarm9_thumb).absoluteFilePath()
                                                  : QString();
        QCOMPARE(rig.controller.get_alarm_thumbnail_path(datetime), expected);
    }

    void seeks_data()
    {
        QTest::addColumn<QStringList>("before");  // steps first, each followed by a pause
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("file");        // time folder/name opened; "" none
        QTest::addColumn<QString>("stamp");       // of the picture on the view; "" none
        QTest::addColumn<int>("frame");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("reads");           // startRead() of the step
        QTest::addColumn<QString>("line");        // a log line of the step

        const QString a = "101500/1_20240105_101500.zevideo";
        const QSize full(320, 240);
        const QString ctl = "[INFO] ViViviva Interface Controller :: ";
        QTest::newRow("14 digits") << QStringList() << "seek:20240105101530" << a << "2024-01-05 10:15:30.000" << 150
                                   << full << 1 << 2 << ctl + "set zestream reader read timestamp 20240105101530 for camera 1";
        QTest::newRow("milliseconds: 120000 is 00:02:00, not noon")
            << QStringList() << "seek:120000" << "000200/1_20240105_000200.zevideo" << "2024-01-05 00:02:00.000" << 0
            << full << 1 << 2 << ctl + "set zestream reader create timestamp from ms 20240105000200 for camera 1";
        QTest::newRow("empty: the day's first file")
            << QStringList() << "seek:" << "000000/1_20240105_000000.zevideo" << "2024-01-05 00:00:00.000" << 0 << full
            << 1 << 2 << ctl + "set zestream reader create from first file 1_20240105_000000.zevideo for camera 1";
        QTest::newRow("not a number: midnight")
            << QStringList() << "seek:midi" << "000000/1_20240105_000000.zevideo" << "2024-01-05 00:00:00.000" << 0
            << full << 1 << 2 << ctl + "set zestream reader create timestamp from ms 20240105000000 for camera 1";
        QTest::newRow("past the day: its last second")
            << QStringList() << "seek:90000000" << "235930/1_20240105_235930.zevideo" << "2024-01-05 23:59:59.000" << 145
            << full << 1 << 2 << ctl + "set zestream reader create timestamp from ms 20240105235959 for camera 1";
        QTest::newRow("23:59:45 in the day's last minute")
            << QStringList() << "seek:20240105235945" << "235930/1_20240105_235930.zevideo" << "2024-01-05 23:59:45.000"
            << 75 << full << 1 << 2 << ctl + "change camera :: init decoder :: " + day + "/235930/1_20240105_235930.zevideo";
        QTest::newRow("a gap keeps the current file")
            << QStringList{"seek:20240105101530"} << "seek:20240105101730" << a << "2024-01-05 10:15:30.000" << 150 << full
            << 2 << 0 << "[WARN] ViViviva Interface Controller :: timeline get datetime :: file not found";
        QTest::newRow("a gap with no file open disconnects")
            << QStringList() << "seek:20240105101730" << "" << "" << -1 << QSize() << 0 << 0
            << "[WARN] ViViviva Interface Controller :: set zestream reader read on empty file";
        QTest::newRow("sound only") << QStringList() << "seek:20240105102030" << "102000/1_20240105_102000.zeaudio" << ""
                                    << -1 << QSize() << 1 << 2
                                    << ctl + "change camera :: init decoder :: " + day + "/102000/1_20240105_102000.zeaudio";
        QTest::newRow("another stream reopens the minute")
            << QStringList{"seek:20240105101530"} << "stream:2" << a << "2024-01-05 10:15:30.000" << 150 << QSize(288, 216)
            << 1 << 2 << ctl + "set video stream id to 2 at read time 101530";
        QTest::newRow("a backward rate continues backward")
            << QStringList{"seek:20240105101530", "rate:-1"} << "seek:20240105101620" << "101600/1_20240105_101600.zevideo"
            << "2024-01-05 10:16:20.000" << 100 << full << 1 << 1
            << "[INFO] ZeStream read & control :: continue read :: frame List size :: 300 / previous";
        QTest::newRow("a refused file with none open stops")
            << QStringList() << "seek:20240105102230" << "" << "" << -1 << QSize() << 0 << 0
            << "[WARN] ViViviva Interface Controller :: set zestream reader read on empty file";
        QTest::newRow("a refused file keeps the one open")
            << QStringList{"seek:20240105101530"} << "seek:20240105102230" << a << "2024-01-05 10:15:30.000" << 150
            << full << 2 << 0 << "[WARN] ViViviva Interface Controller :: fail to get datetime";
    }
    void seeks()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, step);
        QFETCH(QString, file);
        QFETCH(QString, stamp);
        QFETCH(int, frame);
        QFETCH(QSize, size);
        QFETCH(int, state);
        QFETCH(int, reads);
        QFETCH(QString, line);

        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        for (const QString& s : before) {
            rig.act(s);
            rig.hold();
        }
        if (!before.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!rig.view.get_timestamp().isEmpty(), 20000);
        LogCapture log;
        const int reads_before = int(rig.reads.size());
        rig.act(step);
        QCOMPARE(rig.controller.state(), state);
        QCOMPARE(int(rig.reads.size()) - reads_before, reads);
        QCOMPARE(rig.controller.current_file(), file.isEmpty() ? QString() : day + QLatin1Char('/') + file);
        QVERIFY2(log.contains_line(line), qPrintable(log.lines().join('\n')));
        rig.hold();
        if (stamp.isEmpty()) {
            if (state == 0)
                QVERIFY(rig.view.is_ending());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.view.get_timestamp(), stamp, 20000);
        QCOMPARE(rig.view.current_picture().size(), size);
        QCOMPARE(rig.frame_shown(), frame);
        // The camera's name goes with the picture, and the time is drawn over it.
        QCOMPARE(rig.view.get_overlay_text(), kNord);
        QVERIFY(rig.view.is_text_overlay());
        QCOMPARE(rig.view.get_text_overlay_size(), 16);
        // The first paint after a start is the view's black one.
        PaintRecorder paint(rig.view.size());
        paint.render(&rig.view);
        paint.clear();
        paint.render(&rig.view);
        QVERIFY2(paint.has_text(stamp), qPrintable(paint.text_lines().join("|")));
    }

    void files_without_seek_index_are_not_searched_data()
    {
        QTest::addColumn<QString>("camera");  // selected before the seek
        QTest::addColumn<QString>("opened");  // the file opened
        QTest::newRow("a video without index: the sound of its minute") << "Un" << "sound of 1";
        QTest::newRow("no camera selected: the first file that can be searched") << "Inconnue" << "video of 2";
    }
    void files_without_seek_index_are_not_searched()
    {
        QFETCH(QString, camera);
        QFETCH(QString, opened);
        QTemporaryDir top(test_tmp() + "/noindex-XXXXXX");
        RecordingTree small(top.path());
        QList<RecordedMinute> minutes;
        for (int c : {1, 2}) {
            MinuteRecipe s = MinuteRecipe::at(c, QTime(10, 0), 25);
            s.media.fps = 5;
            minutes << small.add_minute(s);
        }
        QVERIFY(RecordingTree::write_camera_index(small.day_folder(kDay) + "/index.zenfo", {{1, "Un"}, {2, "Deux"}}));
        ZeIndexManager().background_generation(small.day_folder(kDay));
        Rig rig;
        QVERIFY(rig.list(small.root()));
        QVERIFY(QFile::remove(minutes.first().seek));
        rig.controller.set_selected_camera(camera);
        LogCapture log;
        rig.controller.set_zestream_reader_read_timestamp("20240105100002");
        QVERIFY(log.contains_line("[INFO] ViViviva Interface Controller :: timeline get datetime :: remove "
                                  + minutes.first().video));
        QCOMPARE(rig.controller.state(), 1);
        QCOMPARE(rig.controller.current_file(),
                 opened == "sound of 1" ? minutes.first().audio : minutes.last().video);
        rig.hold();
    }

    void state_table_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("states");  // after each step
        const QString seek = "seek:20240105101530";
        QTest::newRow("pause while stopped") << QStringList{"pause"} << QList<int>{0};
        QTest::newRow("next frame while stopped") << QStringList{"next", "previous"} << QList<int>{0, 0};
        QTest::newRow("start with no read time: the first file") << QStringList{"start"} << QList<int>{1};
        QTest::newRow("play, pause, resume") << QStringList{seek, "pause", "pause", "start"} << QList<int>{1, 2, 2, 1};
        QTest::newRow("frame steps pause") << QStringList{seek, "next", "start", "previous"} << QList<int>{1, 2, 1, 2};
        QTest::newRow("a rate plays") << QStringList{"rate:2"} << QList<int>{1};
        QTest::newRow("a camera without read time stops") << QStringList{"camera:Quai"} << QList<int>{0};
        QTest::newRow("a camera at the read time plays") << QStringList{seek, "pause", "camera:Quai"} << QList<int>{1, 2, 1};
        QTest::newRow("a camera with nothing at the read time stops")
            << QStringList{"seek:20240105235945", "camera:Quai"} << QList<int>{1, 0};
        QTest::newRow("a refused reopen stays stopped, start too")
            << QStringList{"camera:Quai", "seek:20240105102205", "camera:Entrée Nord", "start"} << QList<int>{0, 1, 0, 0};
        QTest::newRow("a stream change plays") << QStringList{seek, "pause", "stream:2"} << QList<int>{1, 2, 1};
    }
    void state_table()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, states);
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        QList<int> seen;
        for (const QString& s : steps) {
            rig.act(s);
            seen << rig.controller.state();
        }
        QCOMPARE(seen, states);
        // Paused is the engine's timer standing still, playing is it running.
        ZeStreamReadAndControl* engine = rig.controller.get_stream_reader();
        if (seen.last() == 2)
            QVERIFY(!engine->is_timer_running());
        if (seen.last() == 1 && !rig.controller.current_file().isEmpty())
            QVERIFY(engine->is_timer_running());
        rig.hold();
    }

    void read_time()
    {
        // Before the rig: what the rig delivers while it goes lands here.
        QList<QStringList> reported;
        Rig rig;
        QCOMPARE(rig.controller.get_current_read_time_is_ms(), 0);
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        QSignalSpy moved(&rig.controller, &ViVivivaInferfaceController::timeChanged);
        // Each parse of a seek file reports its streams, the neighbours' too.
        connect(&rig.controller, &ViVivivaInferfaceController::updateStreams, &rig.controller,
                [&] { reported << rig.controller.get_videostreams_list(); });
        rig.controller.set_zestream_reader_read_timestamp("20240105101530");
        rig.hold();
        QVERIFY(!moved.isEmpty());
        QCOMPARE(rig.controller.read_time(), QStringLiteral("101530"));
        QCOMPARE(rig.controller.get_current_read_time_is_ms(), int(ms_of(10, 15, 30)));
        QVERIFY(reported.contains(QStringList{"1", "2"}));
        reported.clear();
        rig.controller.set_selected_camera(kQuai);
        QVERIFY(reported.contains(QStringList{"1"}));
    }

    void read_time_told_when_its_second_changes_data()
    {
        QTest::addColumn<QStringList>("steps");  // read times "HH:mm:ss.zzz", or "camera" for a new camera
        QTest::addColumn<int>("told");
        QTest::addColumn<QString>("read_time");
        QTest::newRow("the pictures of one second: once")
            << QStringList{"10:15:30.000", "10:15:30.040", "10:15:30.960"} << 1 << "101530";
        QTest::newRow("the next second: again")
            << QStringList{"10:15:30.960", "10:15:31.000", "10:15:31.040"} << 2 << "101531";
        QTest::newRow("back a second: again") << QStringList{"10:15:31.000", "10:15:30.960"} << 2 << "101530";
        // The new camera hid the timeline's cursor: the same time shows it again.
        QTest::newRow("a new camera: again at the same second")
            << QStringList{"10:15:30.040", "camera", "10:15:30.080", "10:15:30.120"} << 2 << "101530";
    }

    // The pages show the read time to the second, and run their handlers
    // at each report: 25 reports a second would run them at every picture.
    void read_time_told_when_its_second_changes()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, told);
        QFETCH(QString, read_time);
        Rig rig;
        QSignalSpy moved(&rig.controller, &ViVivivaInferfaceController::timeChanged);
        for (const QString& step : steps) {
            if (step == QLatin1String("camera"))
                rig.controller.set_selected_camera(kQuai);
            else
                rig.controller.setTime(QTime::fromString(step, QStringLiteral("HH:mm:ss.zzz")));
        }
        QCOMPARE(moved.size(), told);
        QCOMPARE(rig.controller.read_time(), read_time);
    }

    void integrity_check_opens_once_and_stops_on_close()
    {
        QTemporaryDir top(test_tmp() + "/journal-XXXXXX");
        RecordingTree small(top.path());
        const RecordedMinute m = small.add_placeholder_minute(1, QDateTime(kDay, QTime(10, 0)));
        for (const QString& path : {m.video, m.seek, m.audio, m.audio_seek}) {
            DownloadFileRecord r = parse_download_path(path);
            r.set_archive_path(small.root());
            r.set_date(kDayText);
            r.set_file_sha(download_fixtures::sha256sum(path));
            QVERIFY(JSONparser(nullptr).log_file_hash(r));
        }
        QSemaphore may_go_on;
        std::atomic<int> entered{0};
        QPointer<IntegrityCheck> made;
        ViVivivaInferfaceController::set_integrity_hook_for_tests([&](IntegrityCheck* check) {
            made = check;
            // Holds the check inside its first file until the test lets it go.
            connect(check, &IntegrityCheck::begin_check_file, check, [&](const QString&) {
                ++entered;
                may_go_on.tryAcquire(1, 30000);
            }, Qt::DirectConnection);
        });

        ScriptedPrompt prompt;
        LogCapture log;
        auto controller = std::make_unique<ViVivivaInferfaceController>();
        QVERIFY(!controller->get_available_days(small.root()).isEmpty());
        controller->check_integrity();
        controller->check_integrity();
        QCOMPARE(integrity_dialogs().size(), 1);
        QPointer<IntegrityDialog> dialog = controller->integrity_dialog();
        QVERIFY(dialog && made);
        QVERIFY(dialog->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(entered.load(), 1, 30000);

        dialog->close();
        QVERIFY(log.contains_line("[INFO] ViViviva Interface Controller :: integrity check done"));
        QVERIFY(log.contains_line("[INFO] Integrity check :: stopped by user"));
        QVERIFY(!controller->integrity_dialog());
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(made && made->isRunning());
        may_go_on.release();
        QTRY_VERIFY_WITH_TIMEOUT(made.isNull(), 30000);
        QVERIFY(!log.any_contains("INTEGRITY OK"));

        // Closed, a new one may open; the destructor closes that one and stops its check.
        controller->check_integrity();
        dialog = controller->integrity_dialog();
        QVERIFY(dialog && made);
        QTRY_COMPARE_WITH_TIMEOUT(entered.load(), 2, 30000);
        controller.reset();
        QVERIFY(made && made->isRunning());
        may_go_on.release();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull() && made.isNull(), 30000);
        QCOMPARE(prompt.count(), 0);
    }

    void cameras_keep_their_order_data()
    {
        QTest::addColumn<bool>("with_index");  // the day's camera index names them all
        QTest::addColumn<int>("unnamed");      // a camera without camera file, -1 none
        QTest::addColumn<QList<int>>("ids");   // expected, first to last
        // Eight cameras, so that a hash's own order matches by chance once in 40320 runs.
        QTest::newRow("the camera index's order as stored") << true << -1 << QList<int>{12, 3, 40, 1, 7, 25, 2, 9};
        QTest::newRow("without index: by camera id") << false << -1 << QList<int>{1, 2, 3, 7, 9, 12, 25, 40};
        QTest::newRow("a camera without camera file: by camera id") << false << 9 << QList<int>{1, 2, 3, 7, 9, 12, 25, 40};
    }
    void cameras_keep_their_order()
    {
        QFETCH(bool, with_index);
        QFETCH(int, unnamed);
        QFETCH(QList<int>, ids);
        const QList<int> stored{12, 3, 40, 1, 7, 25, 2, 9};
        QTemporaryDir top(test_tmp() + "/order-XXXXXX");
        RecordingTree small(top.path());
        const QString d = small.day_folder(kDay);
        QList<CameraName> index;
        for (int id : stored) {
            small.add_placeholder_minute(id, QDateTime(kDay, QTime(10, id % 60)), false);
            if (id != unnamed)
                QVERIFY(RecordingTree::write_camera_file(d + QStringLiteral("/%1_camera.zenfo").arg(id), id,
                                                         QStringLiteral("Caméra n°%1").arg(id)));
            index.append({id, QStringLiteral("Caméra n°%1").arg(id)});
        }
        if (with_index)
            QVERIFY(RecordingTree::write_camera_index(d + "/index.zenfo", index));
        ZeIndexManager().background_generation(d);
        const auto names = [&] {
            QStringList out;
            for (int id : ids)
                out << (id == unnamed ? QStringLiteral("Camera %1").arg(id) : QStringLiteral("Caméra n°%1").arg(id));
            return out;
        }();
        // Twice: the second listing reads the camera index the first one may have written.
        for (int round = 0; round < 2; ++round) {
            Rig rig;
            QVERIFY(rig.list(small.root()));
            QCOMPARE(rig.ready.last().first().toStringList(), names);
            rig.controller.set_selected_camera(names.first());
            QCOMPARE(rig.controller.camera_id(), ids.first());
        }
    }

    void play_starts_the_selected_camera_at_its_first_minute_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("file");   // time folder/name opened
        QTest::addColumn<QString>("stamp");  // of the first picture shown
        QTest::newRow("a camera whose minutes start after the day's first file")
            << "Parking Sud" << "100500/12_20240105_100500.zevideo" << "2024-01-05 10:05:00.000";
        QTest::newRow("the camera of the day's first file")
            << "Entrée Nord" << "100000/1_20240105_100000.zevideo" << "2024-01-05 10:00:00.000";
        QTest::newRow("a name of no camera: the day's first file")
            << "Inconnue" << "100000/1_20240105_100000.zevideo" << "2024-01-05 10:00:00.000";
    }
    void play_starts_the_selected_camera_at_its_first_minute()
    {
        QFETCH(QString, camera);
        QFETCH(QString, file);
        QFETCH(QString, stamp);
        QTemporaryDir top(test_tmp() + "/play-XXXXXX");
        RecordingTree small(top.path());
        const QString d = small.day_folder(kDay);
        // Camera 12's minutes come after camera 1's, at 12.5 frames a second.
        for (const auto& [id, start] : {std::pair{1, QTime(10, 0)}, {12, QTime(10, 6)}, {12, QTime(10, 5)}})
            add_minute(small, id, start, 25, 25, 80);
        QVERIFY(RecordingTree::write_camera_index(d + "/index.zenfo", {{1, kNord}, {12, "Parking Sud"}}));
        ZeIndexManager().background_generation(d);
        LogCapture log;
        Rig rig;
        QVERIFY(rig.list(small.root()));
        rig.controller.set_selected_camera(camera);
        QVERIFY(rig.controller.read_time().isEmpty());
        rig.controller.start_button();
        QCOMPARE(rig.controller.state(), 1);
        QCOMPARE(rig.controller.current_file(), d + QLatin1Char('/') + file);
        QVERIFY(!log.any_contains("timeline get datetime :: file not found"));
        QVERIFY(!log.any_contains("read on empty file"));
        QVERIFY(rig.controller.get_stream_reader()->is_timer_running());
        rig.hold();
        QTRY_COMPARE_WITH_TIMEOUT(rig.view.get_timestamp(), stamp, 20000);
        QCOMPARE(rig.frame_shown(), 0);
    }

    void an_index_that_cannot_be_written_is_built_once_data()
    {
        QTest::addColumn<QString>("blocked");  // what keeps the index from the disk
        QTest::newRow("a read-only tree") << "read-only";
        QTest::newRow("an index folder that is a file") << "file";
        QTest::newRow("an index folder that is a link leading out") << "link";
    }
    void an_index_that_cannot_be_written_is_built_once()
    {
        QFETCH(QString, blocked);
        QTemporaryDir top(test_tmp() + "/unwritable-XXXXXX");
        QTemporaryDir outside(test_tmp() + "/outside-XXXXXX");
        RecordingTree small(top.path());
        const QString d = small.day_folder(kDay);
        for (const auto& [id, start] : {std::pair{1, QTime(10, 0)}, {2, QTime(10, 1)}})
            add_minute(small, id, start, 30, 30, 33);
        QVERIFY(RecordingTree::write_camera_file(d + "/1_camera.zenfo", 1, kNord));
        QVERIFY(RecordingTree::write_camera_file(d + "/2_camera.zenfo", 2, kQuai));
        std::unique_ptr<ReadOnlyFolder> read_only;
        if (blocked == "read-only") {
            read_only = std::make_unique<ReadOnlyFolder>(small.root());
            if (!read_only->ok())
                QSKIP(qPrintable(read_only->why()));
        } else if (blocked == "file") {
            QVERIFY(RecordingTree::write_plain(small.root() + "/.zeindex", "pas un dossier"));
        } else {
            QVERIFY(QFile::link(outside.path(), small.root() + "/.zeindex"));
        }

        ScriptedPrompt prompt;  // every box answered at once, as a hurried user does
        Rig rig;
        // The home tab lists the day again after each rebuild.
        QObject::connect(&rig.controller, &ViVivivaInferfaceController::indexGenerated, &rig.controller,
                         [&] { rig.controller.get_cameras_for_date_async(kDayText); });
        QVERIFY(rig.list(small.root()));
        QCOMPARE(rig.index_started.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.ready.size(), 2, 30000);
        // Any further rebuild would have started in that listing's completion.
        QCOMPARE(rig.index_started.size(), 1);
        QCOMPARE(rig.index_done.size(), 1);
        QCOMPARE(rig.index_failed.size(), 1);
        QCOMPARE(prompt.texts(), QStringList{"Échec d'écriture de l'index pour " + d + "/"});
        QCOMPARE(rig.cameras(), (QStringList{kNord, kQuai}));
        QCOMPARE(rig.controller.video_files().size(), 2);
        QVERIFY(!QFileInfo::exists(small.root() + "/.zeindex/" + kDayText + "/zevideoindex.json"));
        QVERIFY(QDir(outside.path()).isEmpty());

        // Chosen again in the calendar: listed from the index in memory, not rebuilt.
        QVERIFY(rig.list(small.root()));
        QCOMPARE(rig.index_started.size(), 1);
        rig.controller.set_selected_camera(kQuai);
        QCOMPARE(rig.controller.day_timestamp_list(), QList<qint64>{ms_of(10, 1)});
        rig.controller.set_zestream_reader_read_timestamp("20240105100100");
        QCOMPARE(rig.controller.state(), 1);
        rig.hold();
        QTRY_COMPARE_WITH_TIMEOUT(rig.view.get_timestamp(), QStringLiteral("2024-01-05 10:01:00.000"), 20000);
        QCOMPARE(rig.frame_shown(), 0);

        // Asked by the user: rebuilt, its failure not shown a second time.
        rig.controller.regenerate_index_for_current_date();
        QTRY_COMPARE_WITH_TIMEOUT(rig.ready.size(), 4, 30000);
        QCOMPARE(rig.index_started.size(), 2);
        QCOMPARE(rig.index_failed.size(), 2);
        QCOMPARE(prompt.count(), 1);
        if (read_only)
            return;
        // The folder changes: its new state is indexed once more.
        add_minute(small, 2, QTime(10, 2), 30, 30, 33);
        QVERIFY(rig.list(small.root()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.ready.size(), 6, 30000);
        QCOMPARE(rig.index_started.size(), 3);
        QCOMPARE(prompt.count(), 1);
        rig.controller.set_selected_camera(kQuai);
        QCOMPARE(rig.controller.day_timestamp_list(), (QList<qint64>{ms_of(10, 1), ms_of(10, 2)}));
    }

    // A day written to while it is indexed is rebuilt 3 times in 10 minutes
    // at most, however often it is listed; then 3 times more in the next 10.
    void a_day_written_to_while_indexed_is_rebuilt_a_bounded_number_of_times()
    {
        WrittenDay w;
        QVERIFY(w.start());
        // Three rebuilds, each outrun; the fourth listing starts none.
        QVERIFY(w.listed(4));
        QCOMPARE(w.rig.index_started.size(), 3);
        // Listed four times more in the same minutes: from the last index built.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(w.list_again());
            QCOMPARE(w.rig.index_started.size(), 3);
        }
        QCOMPARE(w.rig.ready.size(), 8);
        QCOMPARE(w.rig.index_done.size(), 3);
        QCOMPARE(w.prompt.count(), 0);
        // The last index built holds the minutes up to the third listing's.
        QCOMPARE(w.rig.cameras(), (QStringList{"Camera 2", kNord}));
        QCOMPARE(w.rig.controller.video_files().size(), 4);
        w.rig.controller.set_selected_camera(kNord);
        QCOMPARE(w.rig.controller.day_timestamp_list(), QList<qint64>{ms_of(10, 0)});

        // Ten minutes after the first rebuild: three more, then none again.
        w.clock.advance(10 * 60 * 1000);
        QVERIFY(w.list_again());
        QCOMPARE(w.rig.index_started.size(), 4);
        QVERIFY(w.listed(12));
        QCOMPARE(w.rig.index_started.size(), 6);
        QCOMPARE(w.rig.index_done.size(), 6);
        QVERIFY(w.list_again());
        QCOMPARE(w.rig.index_started.size(), 6);
        // Listed from the sixth index, built after the eleventh listing.
        QCOMPARE(w.rig.controller.video_files().size(), 12);
        QCOMPARE(w.prompt.count(), 0);
    }

    // Past its rebuilds, a day whose last index is no longer kept (four
    // other days rebuilt since) waits for its time like any other: listed
    // with empty lists, as an out-of-date index leaves them, and not rebuilt.
    void a_day_past_its_rebuilds_without_its_index_waits()
    {
        WrittenDay w;
        QVERIFY(w.start());
        QVERIFY(w.listed(4));
        QCOMPARE(w.rig.index_started.size(), 3);
        w.relist = false;
        for (int k = 1; k <= 4; ++k) {
            const QDate other = kDay.addDays(k);
            w.tree.add_placeholder_minute(1, QDateTime(other, QTime(9, 0)));
            w.rig.controller.set_selected_date(other.toString(Qt::ISODate));
            w.rig.controller.get_cameras_for_date_async(other.toString(Qt::ISODate));
            QVERIFY(w.listed(4 + k));
            QCOMPARE(w.rig.index_done.size(), 3 + k);
        }
        LogCapture log;
        w.rig.controller.set_selected_date(kDayText);
        QVERIFY(w.list_again());
        QCOMPARE(w.rig.index_started.size(), 7);
        QVERIFY(log.any_contains(QStringLiteral(" changes while it is indexed, not rebuilt again for now")));
        QVERIFY(w.rig.controller.video_files().isEmpty());
        w.clock.advance(10 * 60 * 1000);
        QVERIFY(w.list_again());
        QCOMPARE(w.rig.index_started.size(), 8);
    }

    void every_rebuild_ends_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("box");  // warning box text, "" for none
        QTest::addColumn<int>("starts");
        QTest::newRow("the whole root") << "root" << "" << 1;
        QTest::newRow("the selected day") << "day" << "" << 1;
        QTest::newRow("a missing day folder") << "missing" << "Le chemin n'existe pas : <root>/2024-03-09" << 1;
        QTest::newRow("asked from a pool thread") << "pool" << "" << 1;
        QTest::newRow("asked while one runs") << "twice" << "" << 2;
    }
    void every_rebuild_ends()
    {
        QFETCH(QString, how);
        QFETCH(QString, box);
        QFETCH(int, starts);
        QSemaphore held;
        if (how == "twice")
            ZeIndexManager::set_generation_hook_for_tests([&](const QString&) { held.tryAcquire(1, 30000); });
        ScriptedPrompt prompt;
        LogCapture log;
        Rig rig;
        QVERIFY(!rig.controller.get_available_days(tree->root()).isEmpty());
        if (how == "root") {
            rig.controller.regenerate_index();
        } else if (how == "missing") {
            rig.controller.set_selected_date("2024-03-09");
            rig.controller.regenerate_index_for_current_date();
        } else if (how == "pool") {
            QtConcurrent::run([&] { rig.controller.regenerate_index_for_current_date(); }).waitForFinished();
        } else {
            rig.controller.regenerate_index_for_current_date();
            if (how == "twice")
                rig.controller.regenerate_index_for_current_date();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.index_started.size(), starts, 30000);
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.index_done.size(), 1, 30000);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(rig.index_done.size(), 1);
        QCOMPARE(rig.index_failed.size(), box.isEmpty() ? 0 : 1);
        const QString expected = QString(box).replace("<root>", tree->root());
        QCOMPARE(prompt.texts(), expected.isEmpty() ? QStringList() : QStringList{expected});
        // Made on the controller's thread, even when asked from another one.
        QVERIFY(rig.controller.index_controller());
        QCOMPARE(rig.controller.index_controller()->thread(), rig.controller.thread());
        QVERIFY(!log.warnings().join('\n').contains("different thread"));
        if (how == "twice")
            QVERIFY(log.any_contains("Une indexation est déjà en cours"));
    }

    void export_needs_a_frame()
    {
        LogCapture log;
        ScriptedPrompt prompt;
        Rig rig;
        QSignalSpy asked(&rig.controller, &ViVivivaInferfaceController::openExportRequested);
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        rig.controller.video_export();
        QCOMPARE(asked.size(), 0);
        QVERIFY(log.contains_line("[INFO] ViViviva Interface Controller :: export ::  timestamp "));

        rig.controller.set_zestream_reader_read_timestamp("20240105101530");
        rig.hold();
        QTRY_COMPARE_WITH_TIMEOUT(rig.view.get_timestamp(), QStringLiteral("2024-01-05 10:15:30.000"), 20000);
        rig.controller.video_export();
        QCOMPARE(asked.size(), 1);
        QVERIFY(log.contains_line("[INFO] ViViviva Interface Controller :: export :: " + tree->root() + "/" + kDayText));
        // The export window's model holds the position shown and the camera played.
        ExportController* model = rig.controller.export_controller();
        QCOMPARE(model->parent(), &rig.controller);
        QCOMPARE(model->date(), QStringLiteral("2024-01-05"));
        QCOMPARE(model->beginTime(), QStringLiteral("10:15:30"));
        QVERIFY(model->rangeValid());
        QVERIFY(!model->cameraModel().isEmpty());

        emit model->endingsignal();
        QCOMPARE(prompt.texts(), QStringList{"Votre exportation est terminée."});
        QCOMPARE(prompt.last().message.title, QStringLiteral("Information"));

        Rig without_view(false);
        QSignalSpy none(&without_view.controller, &ViVivivaInferfaceController::openExportRequested);
        without_view.controller.video_export();
        without_view.controller.snapshot_button();
        without_view.controller.snapshot_full_button();
        QCOMPARE(none.size(), 0);
        QVERIFY(viewers().isEmpty());
    }

    void snapshots_show_what_the_view_gives_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("as shown, with its band") << false;
        QTest::newRow("at full resolution") << true;
    }
    void snapshots_show_what_the_view_gives()
    {
        QFETCH(bool, full);
        ScriptedPrompt prompt;
        LogCapture log;
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        rig.controller.set_zestream_reader_read_timestamp("20240105101530");
        rig.hold();
        const QString stamp = QStringLiteral("2024-01-05 10:15:30.000");
        QTRY_COMPARE_WITH_TIMEOUT(rig.view.get_timestamp(), stamp, 20000);
        QCOMPARE(rig.frame_shown(), 150);
        if (full) {
            // What the view gives is what the viewer must show: the picture on
            // screen at the recording's decoded size (320 x 240), under its band.
            const QImage shown_picture = rig.view.current_picture().convertToFormat(QImage::Format_RGB32);
            const QImage expected = rig.view.get_snapshot_full(QString(), QString());
            QCOMPARE(expected.size(), QSize(320, 240));
            rig.controller.snapshot_full_button();
            const QList<AlarmViewer*> shown = viewers();
            QCOMPARE(prompt.count(), 0);
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first()->picture(), expected);
            QCOMPARE(shown.first()->save_name(), QStringLiteral("2024-01-05 10_15_30.000.jpg"));
            const QImage taken = expected.convertToFormat(QImage::Format_RGB32);
            for (int y = taken.height() / 2; y < taken.height(); y += 17)
                for (int x = 0; x < taken.width(); x += 13)
                    QCOMPARE(taken.pixel(x, y), shown_picture.pixel(x, y));
            return;
        }
        PaintRecorder before(rig.view.size());
        before.render(&rig.view);
        before.clear();
        before.render(&rig.view);

        rig.controller.snapshot_button();
        const QList<AlarmViewer*> shown = viewers();
        QCOMPARE(shown.size(), 1);
        const QImage picture = shown.first()->picture();
        QCOMPARE(picture.size(), rig.view.size());
        // Below the band, the picture is the minute's frame as the view shows it.
        const QImage painted = before.image().convertToFormat(QImage::Format_RGB32);
        const QImage taken = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = picture.height() / 2; y < picture.height(); y += 17)
            for (int x = 0; x < picture.width(); x += 13)
                QCOMPARE(taken.pixel(x, y), painted.pixel(x, y));
        // The band names the camera, and the view shows that label until its next frame.
        const QString label = kNord + " | " + stamp;
        QCOMPARE(rig.view.get_timestamp(), label);
        QCOMPARE(shown.first()->save_name(), QStringLiteral("Entrée Nord _ 2024-01-05 10_15_30.000.jpg"));
        PaintRecorder after(rig.view.size());
        after.render(&rig.view);
        QVERIFY2(after.has_text(label), qPrintable(after.text_lines().join("|")));
        QVERIFY(shown.first()->isVisible());
        QCOMPARE(prompt.count(), 0);
    }

    void pages_reach_the_controller_by_name_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");
        QTest::newRow("minutes") << "videoWidget.day_timestamp_list().length + ':' + videoWidget.day_timestamp_list()[6]"
                                 << "7:86370000";
        QTest::newRow("alarms") << "videoWidget.day_alarm_list_string()[0].datetime" << "20240105101520";
        QTest::newRow("tags") << "videoWidget.day_tags_list_string()[0].tag_name" << "Livraison";
        QTest::newRow("previews") << "videoWidget.day_preview_list_string()[1].ms" << "36960000";
        QTest::newRow("the second name") << "videoController.selected_camera() + ' ' + videoController.selected_date()"
                                         << "Entrée Nord 2024-01-05";
        QTest::newRow("export model") << "exportController.rangeValid + ':' + exportController.formatModel.length + ':'"
                                         " + exportController.overlaySizeIndex + ':' + exportController.extension"
                                      << "false:5:1:.mp4";
        // Every signal and call the pages name, as they name it.
        const QStringList members{
            "dataChanged", "timeChanged", "startRead", "startIndexGeneration", "indexGenerated", "indexFailed",
            "updateStreams", "camerasForDateReady", "camerasForDateError", "openExportRequested",
            "get_available_days", "selected_date", "selected_camera", "get_cameras_for_date_async",
            "set_selected_camera", "set_selected_date", "day_timestamp_list", "day_alarm_list_string",
            "day_tags_list_string", "day_audio_list_string", "day_preview_list_string",
            "set_zestream_reader_read_timestamp", "get_current_read_time_is_ms", "pause_button", "start_button",
            "snapshot_full_button", "snapshot_button", "previous_frame_button", "next_frame_button",
            "set_playback_rate", "check_integrity", "video_export", "get_alarm_thumbnail_path",
            "get_videostreams_list", "set_selected_videostream", "open_alarm_popup", "regenerate_index",
            "regenerate_index_for_current_date", "is_brivane_directory"};
        QStringList typeofs;
        for (const QString& m : members)
            typeofs << "typeof videoWidget." + m;
        QStringList functions;
        for (int i = 0; i < members.size(); ++i)
            functions << "function";
        QTest::newRow("every member") << typeofs.join(" + ',' + ") << functions.join(",");
    }
    void pages_reach_the_controller_by_name()
    {
        QFETCH(QString, expression);
        QFETCH(QString, value);
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("videoWidget", &rig.controller);
        engine.rootContext()->setContextProperty("videoController", &rig.controller);
        engine.rootContext()->setContextProperty("exportController", rig.controller.export_controller());
        QQmlExpression select(engine.rootContext(), nullptr, "videoWidget.set_selected_camera('Entrée Nord')");
        select.evaluate();
        QVERIFY2(!select.hasError(), qPrintable(select.error().toString()));
        QQmlExpression e(engine.rootContext(), nullptr, expression);
        const QVariant result = e.evaluate();
        QVERIFY2(!e.hasError(), qPrintable(e.error().toString()));
        QCOMPARE(result.toString(), value);
    }

    void alarm_popup_names_the_camera()
    {
        ScriptedPrompt prompt;
        LogCapture log;
        Rig rig;
        QVERIFY(rig.list(tree->root()));
        rig.controller.set_selected_camera(kNord);
        rig.controller.open_alarm_popup(alarm7.last());
        QVERIFY(log.contains_line("[INFO] ViViviva Interface Controller :: open alarm popup :: " + alarm7.last()));
        QList<AlarmViewer*> shown = viewers();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->save_name(), QStringLiteral("EntréeNord_7_2024-01-05_101520.jpg"));
        QCOMPARE(shown.first()->source_file(), alarm7.first());
        QCOMPARE(shown.first()->picture().size(), QSize(320, 240));
        QVERIFY(shown.first()->isVisible());
        QCOMPARE(prompt.count(), 0);
        close_viewers();

        rig.controller.open_alarm_popup(alarm9_thumb);
        QCOMPARE(prompt.texts(), QStringList{"Cannot load " + QString(alarm9_thumb).remove("-thumb") + "."});
        QCOMPARE(viewers().size(), 1);
    }
};

QTEST_MAIN(tst_ViVivivaInferfaceController)
#include "tst_ViVivivaInferfaceController.moc"
