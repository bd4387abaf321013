/*
 * Drives the banner configuration dialog against a fake platform: the platform answers the camera
 * and zone requests, QTest sends mouse events to the embedded page, and the checks read page
 * properties or the settings left behind. Two tests open no dialog: one calls the controller's
 * tree builder directly, the other builds a controller on settings it has just filled. The dialog
 * tests depend on order: replies and stored settings are in place before the dialog is built, and
 * the page is touched after wait_shown succeeds. All tests share one settings store and one list
 * of captured warnings, both emptied by init.
 */
#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/QuickItems.h"
#include "support/ScriptedPrompt.h"
#include "video/BandeauConfig.h"
#include "video/BandeauConfigController.h"
#include "video/BandeauLayout.h"

#include <QApplication>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// addColumn and QFETCH need the column type known to Qt's meta-type system, so FixtureReply is
// declared here, at global scope and before its first use. CameraZones needs no such line, because
// Qt declares lists and pairs of built-in types by itself.
Q_DECLARE_METATYPE(FixtureReply)

// The banner configuration page over a fake platform: loading (cameras and
// zones, in any order, or failing), the camera tree, adding tiles with the
// mouse, and what "Enregistrer" writes.
class tst_BandeauConfig : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs initTestCase once, then init and cleanup around each test and again for each data
    // row. A slot ending in _data fills the table for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void cameraTree_data();
    void cameraTree();
    void pageLoadsWithoutQmlWarning();
    void zonesFirstStillWaitsForTheCameras();
    void failedCameraReplyIsReported_data();
    void failedCameraReplyIsReported();
    void storedTilesFindTheirCamera();
    void clickAddsTheCameraToTheFirstFreeCell();
    void dragOnTheGridCreatesATileAndTheGridKeepsIt();
    void saveWritesTheLayout();
    void cancelRejects();
};

using CameraZones = QList<QPair<int, int>>;

namespace {

const QString kLogin = QStringLiteral("op");
// Given to both the fake platform and the dialog, so that the two sides hold the same session.
const QString kSession = QStringLiteral("Cf3Jw81PzQ5nRb20");

// Guards g_warnings, since Qt calls a message handler on whichever thread logs.
QMutex g_mutex;
QStringList g_warnings;
// The handler in place before initTestCase. It still gets each message after keep_warnings has
// looked at it, so the normal log output is kept.
QtMessageHandler g_previous = nullptr;

void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        // The lock ends with this block, before the previous handler is called. QMutex is not
        // recursive, so a handler that logged while the lock was held would block on it.
        QMutexLocker lock(&g_mutex);
        g_warnings << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

// Returns a filtered copy taken under the lock. The choice is made on the text alone: a warning
// that mentions neither ".qml" nor "QML" is left out.
QStringList qml_warnings()
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const QString& w : std::as_const(g_warnings))
        if (w.contains(QLatin1String(".qml")) || w.contains(QLatin1String("QML")))
            out << w;
    return out;
}

// Turns (id, zone) pairs into platform cameras in the given order. The name comes from the id,
// which is why tests can look for "Caméra 3" after passing {3, 5}.
QList<PlatformCamera> cameras(const CameraZones& id_zone)
{
    QList<PlatformCamera> list;
    for (const auto& p : id_zone) {
        PlatformCamera c;
        c.id = p.first;
        c.zone = p.second;
        c.name = QStringLiteral("Caméra %1").arg(p.first);
        // Odd ids are connected and even ones are not: 1 gives true, 2 gives false.
        c.connected = p.first % 2;
        c.streamed = false;
        list << c;
    }
    return list;
}

// Searches from the page's root item. The tests index into the result (rows.at(2) is taken as the
// third camera), so they rely on its order. The page keeps ownership of the items.
QList<QQuickItem*> items(BandeauConfig& dialog, const QString& name)
{
    QList<QQuickItem*> out;
    collect_items(dialog.get_quick_widget()->rootObject(), name, &out);
    return out;
}

QQuickItem* item(BandeauConfig& dialog, const QString& name)
{
    // value(0) on an empty list gives a null pointer instead of an assertion, so a null result
    // means that no such item exists at this moment.
    return items(dialog, name).value(0);
}

// Gives scene coordinates, which serve as widget coordinates because the scene starts at the top
// left of the QQuickWidget. A 40 x 20 item placed at (100, 50) in the scene gives (120, 60).
QPoint centre_of(QQuickItem* it)
{
    return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
}

// Centre of a grid cell, for cells of 64 pixels. The column gives x and the row gives y: row 1,
// column 2 is (2 * 64 + 32, 1 * 64 + 32) = (160, 96) inside the grid, then mapped to the scene.
QPoint in_grid(BandeauConfig& dialog, int row, int col)
{
    QQuickItem* grid = item(dialog, QStringLiteral("gridEditor"));
    return grid->mapToScene(QPointF(col * 64 + 32, row * 64 + 32)).toPoint();
}

// The target is computed at the time of the call, so the item has to exist and be laid out
// already.
void click(BandeauConfig& dialog, QQuickItem* it)
{
    QTest::mouseClick(dialog.get_quick_widget(), Qt::LeftButton, {}, centre_of(it));
}

// A snapshot of the page's tiles. It does not follow later changes, so the tests call it again
// after each step and inside QTRY_COMPARE.
QVariantList page_tiles(BandeauConfig& dialog)
{
    return dialog.get_quick_widget()->rootObject()->property("tiles").toList();
}

// The dialog of a platform, shown once both replies came.
struct Dialog {
    // Built without a parent, so this pointer is the sole owner and the destructor decides when
    // the dialog goes.
    std::unique_ptr<BandeauConfig> dialog;
    explicit Dialog(const FakePlatform& platform)
        : dialog(std::make_unique<BandeauConfig>(kSession, kLogin, platform.base(), nullptr))
    {
    }
    ~Dialog()
    {
        // The dialog goes first, then whatever it passed to deleteLater. The tests declare their
        // platform before this object, so the platform is still alive during both steps.
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool wait_shown() const
    {
        // Nothing here calls show(): the dialog shows itself. qWaitFor keeps the event loop
        // running meanwhile, which lets the replies arrive, and returns false after 20 seconds.
        return QTest::qWaitFor([this] { return dialog->isVisible(); }, 20000);
    }
};

QString scope_of(const FakePlatform& p) { return p.base() + QLatin1Char('-') + kLogin; }

} // namespace

void tst_BandeauConfig::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    g_previous = qInstallMessageHandler(keep_warnings);
}

void tst_BandeauConfig::init()
{
    // Drops what an earlier test stored. A leftover layout would otherwise be loaded as the page's
    // starting tiles.
    QSettings(QStringLiteral("ZeApp"), QStringLiteral("config")).clear();
    QMutexLocker lock(&g_mutex);
    g_warnings.clear();
}

void tst_BandeauConfig::cleanup()
{
    // Runs the pending deleteLater calls now, so that objects of one test do not outlive it into
    // the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_BandeauConfig::cameraTree_data()
{
    // Cameras as (id, camera_zone_id); zones as "id:name" with their camera arrays.
    QTest::addColumn<CameraZones>("cams");
    QTest::addColumn<QString>("zones");      // "5:Quais=1,3;2:Bureaux="
    QTest::addColumn<QString>("expected");   // "Quais=1,3;Bureaux=2;Non classées=4"
    // Zone 9 is not in the list, so camera 4 falls into "Non classées". The other groups follow
    // the order of the zones.
    QTest::newRow("by zone, unknown zone last")
        << CameraZones{{1, 5}, {2, 2}, {3, 5}, {4, 9}} << "5:Quais=;2:Bureaux=" << "Quais=1,3;Bureaux=2;Non classées=4";
    // Camera 1 carries zone id 2 but is listed in the array of zone 5, so it moves to Quais and
    // Bureaux keeps camera 2.
    QTest::newRow("a zone's array wins over the camera's zone id")
        << CameraZones{{1, 2}, {2, 2}} << "2:Bureaux=;5:Quais=1" << "Bureaux=2;Quais=1";
    // Both arrays list camera 1. Zone 5 comes later and takes it, which leaves Bureaux empty and
    // out of the result.
    QTest::newRow("a later zone's array wins over an earlier one")
        << CameraZones{{1, 0}} << "2:Bureaux=1;5:Quais=1" << "Quais=1";
    QTest::newRow("empty zones are left out") << CameraZones{{1, 5}} << "2:Bureaux=;5:Quais="
                                              << "Quais=1";
    QTest::newRow("without zones everything is unclassified") << CameraZones{{7, 5}, {8, 0}} << ""
                                                              << "Non classées=7,8";
    // Zone 0 is sent first and is called Divers, yet its camera ends up last under "Non classées":
    // neither the name nor the place sent for zone 0 counts.
    QTest::newRow("zone 0 is named Non classées") << CameraZones{{1, 0}, {2, 3}} << "0:Divers=;3:Parc="
                                                  << "Parc=2;Non classées=1";
}

void tst_BandeauConfig::cameraTree()
{
    QFETCH(CameraZones, cams);
    QFETCH(QString, zones);
    QFETCH(QString, expected);
    QList<CameraRecord> records;
    for (const auto& c : cams) {
        CameraRecord r;
        r.camera_id = QString::number(c.first);
        r.camera_zone_id = QString::number(c.second);
        r.camera_name = QStringLiteral("c%1").arg(c.first);
        records << r;
    }
    QList<ZoneRecord> zone_list;
    // "5:Quais=1,3" gives the id "5", the name "Quais" and the cameras 1 and 3. "2:Bureaux=" gives
    // a zone with an empty array, and an empty column gives no zone, because empty parts are
    // skipped.
    for (const QString& z : zones.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        ZoneRecord r;
        r.zone_id = z.section(QLatin1Char(':'), 0, 0);
        r.zone_name = z.section(QLatin1Char(':'), 1).section(QLatin1Char('='), 0, 0);
        for (const QString& id : z.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            r.zone_cameras_list.append(QJsonObject{{"camera_id", id.toInt()}});
        zone_list << r;
    }
    QStringList got;
    // Flattens each group to "name=ids" and joins the groups, so that one comparison checks names,
    // members and the order of both.
    for (const QVariant& g : BandeauConfigController::build_camera_tree(records, zone_list)) {
        QStringList ids;
        for (const QVariant& c : g.toMap().value("cameras").toList())
            ids << QString::number(c.toMap().value("id").toInt());
        got << g.toMap().value("name").toString() + QLatin1Char('=') + ids.join(QLatin1Char(','));
    }
    QCOMPARE(got.join(QLatin1Char(';')), expected);
}

void tst_BandeauConfig::pageLoadsWithoutQmlWarning()
{
    FakePlatform platform(kSession);
    platform.set_cameras(cameras({{1, 5}, {2, 0}, {3, 5}}));
    platform.set_zones({{5, QStringLiteral("Quais")}});
    QVERIFY(platform.start());
    Dialog d(platform);
    // The spy is connected before the event loop runs. If it were created after the wait, it would
    // miss the signal sent while the page loads.
    QSignalSpy ready(d.dialog.get(), &BandeauConfig::uiReady);
    QVERIFY(d.wait_shown());
    QCOMPARE(ready.size(), 1);
    QVERIFY(d.dialog->get_quick_widget()->status() == QQuickWidget::Ready);
    QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join(QLatin1Char('\n'))));
    QCOMPARE(d.dialog->objectName(), QStringLiteral("bandeauConfigDialog"));
    QVERIFY(d.dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(d.dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(d.dialog->size().width(), 880);

    // Cameras 1 and 3 belong to Quais and camera 2 to no zone, so the rows read 1, 3, 2 and not
    // the order in which the cameras were sent.
    QStringList zones;
    for (QQuickItem* h : items(*d.dialog, QStringLiteral("zoneHeader")))
        zones << h->property("zoneName").toString();
    QCOMPARE(zones, QStringList({QStringLiteral("Quais"), QStringLiteral("Non classées")}));
    QStringList rows;
    for (QQuickItem* r : items(*d.dialog, QStringLiteral("cameraRow")))
        rows << r->property("cameraName").toString();
    QCOMPARE(rows, QStringList({QStringLiteral("Caméra 1"), QStringLiteral("Caméra 3"), QStringLiteral("Caméra 2")}));
    // Nothing stored: a 3 x 3 empty grid and "Enregistrer" off.
    QCOMPARE(item(*d.dialog, QStringLiteral("gridEditor"))->width(), 3 * 64.0);
    QCOMPARE(item(*d.dialog, QStringLiteral("gridEditor"))->height(), 3 * 64.0);
    QVERIFY(!item(*d.dialog, QStringLiteral("saveButton"))->property("enabledButton").toBool());
    QCOMPARE(item(*d.dialog, QStringLiteral("layoutTitle"))->property("text").toString(),
             QStringLiteral("DISPOSITION (0 / 32 caméras)"));

    // The search keeps the names that hold the text, whatever its case.
    QQuickItem* search = item(*d.dialog, QStringLiteral("searchField"));
    // The text is set on the field directly, without key events. Matching has to ignore case for
    // accented letters too, É against é.
    search->setProperty("text", QStringLiteral("CAMÉRA 3"));
    QTRY_COMPARE(items(*d.dialog, QStringLiteral("cameraRow")).size(), 1);
    // Camera 3 is in Quais. The "Non classées" group has no match left, so its header disappears
    // with its row.
    QCOMPARE(items(*d.dialog, QStringLiteral("zoneHeader")).size(), 1);
}

void tst_BandeauConfig::zonesFirstStillWaitsForTheCameras()
{
    FakePlatform platform(kSession);
    QVERIFY(platform.start());
    FixtureReply late = FixtureReply::json(FakePlatform::cameras_json(cameras({{1, 0}})));
    // The delay holds the cameras back long enough for the checks below to run while their reply
    // is still pending.
    late.delay_ms = 1500;
    platform.set_cameras_reply(late);
    Dialog d(platform);
    QTRY_VERIFY_WITH_TIMEOUT(platform.requests_to(QStringLiteral("/ctrl/zones")).size() == 1, 10000);
    QVERIFY(!d.dialog->isVisible());
    // Until the cameras come, the page is not even built, which is a stronger condition than the
    // dialog being hidden.
    QVERIFY(!d.dialog->is_page_built());
    QVERIFY(d.wait_shown());
    QCOMPARE(items(*d.dialog, QStringLiteral("cameraRow")).size(), 1);
}

// Four ways to end up without a camera: an error status, a body with nothing in it, valid JSON
// with an empty list, and a cut connection. All four have to give the same message and the same
// rejection.
void tst_BandeauConfig::failedCameraReplyIsReported_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::newRow("server error") << FixtureReply::status_only(500);
    QTest::newRow("empty body") << FixtureReply::text("");
    QTest::newRow("no camera") << FixtureReply::json(R"({"cameras":[]})");
    QTest::newRow("connection closed") << FixtureReply::close_connection();
}

void tst_BandeauConfig::failedCameraReplyIsReported()
{
    QFETCH(FixtureReply, reply);
    FakePlatform platform(kSession);
    QVERIFY(platform.start());
    platform.set_cameras_reply(reply);
    // Declared before the dialog so that it is in place when the error message is raised. count()
    // and last() then tell what was shown.
    ScriptedPrompt prompt;
    Dialog d(platform);
    // Both spies are connected before the event loop runs again, so a quick failure cannot slip
    // past them.
    QSignalSpy rejected(d.dialog.get(), &QDialog::rejected);
    QSignalSpy closed(d.dialog.get(), &BandeauConfig::closed);
    QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, 20000);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur(s)"));
    QCOMPARE(prompt.last().message.text, QStringLiteral("Problème réseau détecté, veuillez recommencer."));
    QCOMPARE(prompt.last().message.icon, QMessageBox::Warning);
    QVERIFY(!d.dialog->isVisible());
}

void tst_BandeauConfig::storedTilesFindTheirCamera()
{
    // Stored cells: camera 20 still listed (moved to index 1), camera 99 gone
    // with a valid stored index 2, camera 98 gone with index 7.
    const QString scope = QStringLiteral("https://10.1.1.1:443-op");
    Settings s{QString()};
    // After the scope come the count, the orientation, the default quality, then on top, overlay
    // and motion. The quality of 9 is out of range on purpose and has to come back as 3.
    s.set_bandeau_options(scope, 3, 0, 9, 1, 0, 1);
    s.set_bandeau_grid(scope, 12, 2);
    s.set_bandeau_camera(scope, 0, QStringLiteral("x"), QStringLiteral("20"), 0);
    // The last five values are the tile's own quality, timestamp, aspect, motion and overlay. The
    // first three are out of range, to see how each is brought back.
    s.set_bandeau_cell(scope, 0, 0, 0, 1, 1, 7, 3, -4, 1, 0);
    s.set_bandeau_camera(scope, 1, QStringLiteral("x"), QStringLiteral("99"), 2);
    s.set_bandeau_cell(scope, 1, 0, 1, 1, 1, -1, -1, -1, -1, -1);
    s.set_bandeau_camera(scope, 2, QStringLiteral("x"), QStringLiteral("98"), 7);
    s.set_bandeau_cell(scope, 2, 1, 0, 1, 1, -1, -1, -1, -1, -1);
    // The controller is not handed this Settings object, so the values have to reach the store
    // before it is built.
    s.sync();
    QList<CameraRecord> list;
    for (int id : {10, 20, 30}) {
        CameraRecord c;
        c.camera_id = QString::number(id);
        list << c;
    }
    BandeauConfigController controller(list, {}, kSession, QStringLiteral("op"), QStringLiteral("https://10.1.1.1:443"),
                                       nullptr);
    const QVariantList tiles = controller.get_init_tiles();
    QCOMPARE(tiles.size(), 3);
    // The id is looked up first: 20 is found at index 1 although 0 was stored. Without a match the
    // stored index is used if it lies within the list (2 of 0 to 2), and 0 otherwise (7). A tile
    // is kept even when its camera is gone.
    QCOMPARE(tiles.at(0).toMap().value("cameraIndex").toInt(), 1);
    QCOMPARE(tiles.at(1).toMap().value("cameraIndex").toInt(), 2);
    QCOMPARE(tiles.at(2).toMap().value("cameraIndex").toInt(), 0);
    QCOMPARE(tiles.at(0).toMap().value("quality").toInt(), 3);     // 7 limited to 3
    QCOMPARE(tiles.at(0).toMap().value("timestamp").toInt(), 1);   // 3 limited to 1
    QCOMPARE(tiles.at(0).toMap().value("aspect").toInt(), -1);     // negative: inherit
    // The 12 stored rows are limited to 8, while the 2 columns are kept.
    QCOMPARE(controller.get_init_grid_rows(), 8);
    QCOMPARE(controller.get_init_grid_cols(), 2);
    QCOMPARE(controller.get_init_quality(), 3);
    QVERIFY(controller.get_init_on_top());
    QVERIFY(!controller.get_init_overlay());
    QVERIFY(controller.get_init_motion());
}

void tst_BandeauConfig::clickAddsTheCameraToTheFirstFreeCell()
{
    FakePlatform platform(kSession);
    platform.set_cameras(cameras({{1, 0}, {2, 0}, {3, 0}}));
    QVERIFY(platform.start());
    Settings s{QString()};
    s.set_bandeau_options(scope_of(platform), 1, 0, 0, 1, 1, 0);
    s.set_bandeau_grid(scope_of(platform), 2, 2);
    s.set_bandeau_camera(scope_of(platform), 0, QStringLiteral("x"), QStringLiteral("1"), 0);
    s.set_bandeau_cell(scope_of(platform), 0, 0, 0, 1, 1, -1, -1, -1, -1, -1);
    s.sync();
    Dialog d(platform);
    QVERIFY(d.wait_shown());
    QList<QQuickItem*> rows = items(*d.dialog, QStringLiteral("cameraRow"));
    QCOMPARE(rows.size(), 3);
    // Cell (0, 0) of the 2 x 2 grid is taken by the stored tile, so the third camera lands in (0,
    // 1). Free cells are searched along the rows.
    click(*d.dialog, rows.at(2));
    QTRY_COMPARE(page_tiles(*d.dialog).size(), 2);
    QVariantMap added = page_tiles(*d.dialog).at(1).toMap();
    QCOMPARE(added.value("row").toInt(), 0);
    QCOMPARE(added.value("col").toInt(), 1);
    QCOMPARE(added.value("cameraIndex").toInt(), 2);
    QCOMPARE(d.dialog->get_quick_widget()->rootObject()->property("selected").toInt(), -1);  // not selected
    // These two fill (1, 0) and (1, 1). The last one is camera 1, already shown at (0, 0): the
    // same camera may hold several tiles, and each counts in the title.
    click(*d.dialog, rows.at(1));
    click(*d.dialog, rows.at(0));
    QTRY_COMPARE(page_tiles(*d.dialog).size(), 4);
    QCOMPARE(page_tiles(*d.dialog).at(2).toMap().value("row").toInt(), 1);
    QCOMPARE(page_tiles(*d.dialog).at(3).toMap().value("col").toInt(), 1);
    click(*d.dialog, rows.at(0));  // the grid is full
    QCOMPARE(page_tiles(*d.dialog).size(), 4);
    QCOMPARE(item(*d.dialog, QStringLiteral("layoutTitle"))->property("text").toString(),
             QStringLiteral("DISPOSITION (4 / 32 caméras)"));
}

void tst_BandeauConfig::dragOnTheGridCreatesATileAndTheGridKeepsIt()
{
    FakePlatform platform(kSession);
    platform.set_cameras(cameras({{1, 0}, {2, 0}}));
    QVERIFY(platform.start());
    Dialog d(platform);
    QVERIFY(d.wait_shown());
    QQuickWidget* view = d.dialog->get_quick_widget();
    // A drag from cell (0, 1) to (1, 2): one tile of 2 x 2, selected, with the first camera.
    QTest::mousePress(view, Qt::LeftButton, {}, in_grid(*d.dialog, 0, 1));
    // The pointer passes through (1, 1) before it reaches (1, 2), so the page sees the drag grow
    // step by step as with a real mouse.
    QTest::mouseMove(view, in_grid(*d.dialog, 1, 1));
    QTest::mouseMove(view, in_grid(*d.dialog, 1, 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, in_grid(*d.dialog, 1, 2));
    QTRY_COMPARE(page_tiles(*d.dialog).size(), 1);
    const QVariantMap t = page_tiles(*d.dialog).first().toMap();
    QCOMPARE(t.value("row").toInt(), 0);
    QCOMPARE(t.value("col").toInt(), 1);
    // Both end cells count: rows 0 to 1 give 1 - 0 + 1 = 2, and columns 1 to 2 give 2 as well.
    QCOMPARE(t.value("rowSpan").toInt(), 2);
    QCOMPARE(t.value("colSpan").toInt(), 2);
    QCOMPARE(t.value("cameraIndex").toInt(), 0);
    QCOMPARE(view->rootObject()->property("selected").toInt(), 0);
    QVERIFY(item(*d.dialog, QStringLiteral("saveButton"))->property("enabledButton").toBool());
    QVERIFY(item(*d.dialog, QStringLiteral("selectedPanel")));

    // The columns handle cannot shrink the grid below the tile (3 columns covered).
    QQuickItem* handle = item(*d.dialog, QStringLiteral("colsHandle"));
    // Dropping the handle in the first column asks for a narrower grid. The tile starts at column
    // 1 and spans 2, so it needs 1 + 2 = 3 columns and the grid stays at 3.
    QTest::mousePress(view, Qt::LeftButton, {}, centre_of(handle));
    QTest::mouseMove(view, in_grid(*d.dialog, 0, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, in_grid(*d.dialog, 0, 0));
    QCOMPARE(view->rootObject()->property("gridCols").toInt(), 3);
    // A second drag over the tile creates nothing; a right click removes it.
    QTest::mousePress(view, Qt::LeftButton, {}, in_grid(*d.dialog, 1, 0));
    // The drag starts in the free cell (1, 0) and runs into the tile, so the area it covers is not
    // free and no tile is made.
    QTest::mouseMove(view, in_grid(*d.dialog, 1, 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, in_grid(*d.dialog, 1, 2));
    QCOMPARE(page_tiles(*d.dialog).size(), 1);
    // Cell (1, 2) is the tile's far corner, not its origin: a click on whichever cell it covers
    // has to find it, here tested at the end opposite to its start.
    QTest::mouseClick(view, Qt::RightButton, {}, in_grid(*d.dialog, 1, 2));
    QTRY_COMPARE(page_tiles(*d.dialog).size(), 0);
}

void tst_BandeauConfig::saveWritesTheLayout()
{
    FakePlatform platform(kSession);
    platform.set_cameras(cameras({{11, 0}, {12, 0}}));
    QVERIFY(platform.start());
    // Stored beforehand so that the last check can show that a save discards the old window
    // geometry.
    Settings{QString()}.set_bandeau_geometry(scope_of(platform), 5, 5, 400, 300);
    Dialog d(platform);
    QSignalSpy accepted(d.dialog.get(), &QDialog::accepted);
    QVERIFY(d.wait_shown());
    QList<QQuickItem*> rows = items(*d.dialog, QStringLiteral("cameraRow"));
    // The second row is clicked first, so that the order of the tiles differs from the order of
    // the cameras. Cell 0 then has to hold camera 12 with index 1, and cell 1 camera 11.
    click(*d.dialog, rows.at(1));
    click(*d.dialog, rows.at(0));
    click(*d.dialog, item(*d.dialog, QStringLiteral("motionSwitch")));
    click(*d.dialog, item(*d.dialog, QStringLiteral("autoLaunchSwitch")));
    // Both tiles have to be on the page before the save button is clicked, or the save could miss
    // one.
    QTRY_COMPARE(page_tiles(*d.dialog).size(), 2);
    click(*d.dialog, item(*d.dialog, QStringLiteral("saveButton")));
    QTRY_COMPARE(accepted.size(), 1);

    // A new object reads back what the save left in the store. The grid is the default 3 x 3, and
    // on top and overlay were not touched, so their 1 is the page's starting value.
    Settings s{QString()};
    const QString scope = scope_of(platform);
    QCOMPARE(s.get_bandeau_ActiveCams(scope), 2);
    QCOMPARE(s.get_bandeau_grid_rows(scope), 3);
    QCOMPARE(s.get_bandeau_grid_cols(scope), 3);
    QCOMPARE(s.get_bandeau_camera(scope, 0), 12);
    QCOMPARE(s.get_bandeau_camera_index(scope, 0), 1);
    QCOMPARE(s.get_bandeau_cell_col(scope, 1), 1);
    QCOMPARE(s.get_bandeau_camera(scope, 1), 11);
    QCOMPARE(s.get_bandeau_motion(scope), 1);
    QCOMPARE(s.get_bandeau_autolaunch(scope), 1);
    QCOMPARE(s.get_bandeau_top(scope), 1);
    QCOMPARE(s.get_bandeau_overlay(scope), 1);
    QCOMPARE(s.get_bandeau_geometry(scope), QRect(-1, -1, -1, -1));
}

void tst_BandeauConfig::cancelRejects()
{
    FakePlatform platform(kSession);
    platform.set_cameras(cameras({{1, 0}}));
    QVERIFY(platform.start());
    Dialog d(platform);
    QSignalSpy rejected(d.dialog.get(), &QDialog::rejected);
    QVERIFY(d.wait_shown());
    // A tile is added first, so that there is something a wrong save would write. The stored count
    // has to stay at 0.
    click(*d.dialog, items(*d.dialog, QStringLiteral("cameraRow")).first());
    click(*d.dialog, item(*d.dialog, QStringLiteral("cancelButton")));
    QTRY_COMPARE(rejected.size(), 1);
    QCOMPARE(Settings{QString()}.get_bandeau_ActiveCams(scope_of(platform)), 0);
}

QTEST_MAIN(tst_BandeauConfig)
#include "tst_BandeauConfig.moc"
