#include "ptz/QJoystick.h"
#include "support/LogCapture.h"
#include "support/VirtualJoystick.h"

#include <SDL.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The SDL reader on SDL's virtual joysticks: raw values, dead zones, the
// inverted forward axis, the change threshold, buttons, unplugging and the
// quit event, without hardware.
class tst_QJoystick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void raw_values_on_the_stick_data();
    void raw_values_on_the_stick();
    void radial_deadzone_data();
    void radial_deadzone();
    void axis_deadzone_data();
    void axis_deadzone();
    void deadzone_on_the_stick_data();
    void deadzone_on_the_stick();
    void change_threshold_data();
    void change_threshold();
    void buttons_of_every_device();
    void every_reader_hears_every_button();
    void unplugged_stick_reads_centred();
    void quit_event_stops_for_good();
    void devices_outside_the_list();
};

namespace {
struct Reading {
    float x, y, z;
};

Reading last_update(const QSignalSpy& spy)
{
    const QList<QVariant> args = spy.last();
    return {args.at(0).toFloat(), args.at(1).toFloat(), args.at(2).toFloat()};
}
} // namespace

void tst_QJoystick::initTestCase()
{
    QVERIFY2(VirtualJoystick::init_sdl(), SDL_GetError());
    QCOMPARE(SDL_NumJoysticks(), 0);
}

void tst_QJoystick::cleanupTestCase()
{
    VirtualJoystick::quit_sdl();
}

void tst_QJoystick::raw_values_on_the_stick_data()
{
    QTest::addColumn<int>("axes");
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::newRow("full right") << 3 << 0 << 32767 << 100 << 0 << 0;
    QTest::newRow("full left") << 3 << 0 << -32768 << -100 << 0 << 0;
    QTest::newRow("half right") << 3 << 0 << 16383 << 50 << 0 << 0;
    QTest::newRow("a touch right") << 3 << 0 << 1638 << 4 << 0 << 0;
    QTest::newRow("pushed forward is a positive tilt") << 3 << 1 << -32768 << 0 << 100 << 0;
    QTest::newRow("pulled back is a negative tilt") << 3 << 1 << 32767 << 0 << -100 << 0;
    QTest::newRow("half back") << 3 << 1 << 16383 << 0 << -50 << 0;
    QTest::newRow("zoom axis") << 3 << 2 << -16383 << 0 << 0 << -50;
    QTest::newRow("two axes: z stays") << 2 << 0 << 16383 << 50 << 0 << 0;
}

void tst_QJoystick::raw_values_on_the_stick()
{
    QFETCH(int, axes);
    QFETCH(int, axis);
    QFETCH(int, raw);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    VirtualJoystick stick(axes, 4);
    QVERIFY(stick.is_attached());
    QJoystick reader;
    reader.open_all();
    reader.set_deadzone(0);
    QSignalSpy updates(&reader, &QJoystick::update);
    stick.set_axis(axis, raw);
    reader.poll();
    QCOMPARE(updates.size(), 1);
    const Reading r = last_update(updates);
    QCOMPARE(r.x, float(x));
    QCOMPARE(r.y, float(y));
    QCOMPARE(r.z, float(z));
    QVERIFY(!reader.is_busy());
}

void tst_QJoystick::radial_deadzone_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<double>("deadzone");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("full right") << 100 << 0 << 5.0 << QPoint(100, 0);
    QTest::newRow("full diagonal keeps its direction") << 100 << 100 << 5.0 << QPoint(70, 70);
    QTest::newRow("half right") << 50 << 0 << 5.0 << QPoint(47, 0);
    QTest::newRow("on the edge") << 5 << 0 << 5.0 << QPoint(0, 0);
    QTest::newRow("just outside") << 6 << 0 << 5.0 << QPoint(1, 0);
    QTest::newRow("radius 5 inside") << 3 << 4 << 5.0 << QPoint(0, 0);
    QTest::newRow("left and back") << -50 << -50 << 5.0 << QPoint(-48, -48);
    QTest::newRow("dead zone 20") << 60 << 0 << 20.0 << QPoint(50, 0);
    QTest::newRow("dead zone 100") << 100 << 100 << 100.0 << QPoint(0, 0);
    QTest::newRow("dead zone above 100") << 100 << 0 << 150.0 << QPoint(0, 0);
    QTest::newRow("negative dead zone counts as 0") << 30 << 40 << -5.0 << QPoint(30, 40);
    QTest::newRow("fractional dead zone truncated") << 6 << 0 << 5.9 << QPoint(1, 0);
}

void tst_QJoystick::radial_deadzone()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(double, deadzone);
    QFETCH(QPoint, expected);
    QCOMPARE(QJoystick::radial_deadzone(a, b, deadzone), expected);
}

void tst_QJoystick::axis_deadzone_data()
{
    QTest::addColumn<int>("v");
    QTest::addColumn<double>("deadzone");
    QTest::addColumn<int>("expected");
    QTest::newRow("half") << 50 << 5.0 << 47;
    QTest::newRow("half back") << -50 << 5.0 << -47;
    QTest::newRow("on the edge") << 5 << 5.0 << 0;
    QTest::newRow("just outside") << 6 << 5.0 << 1;
    QTest::newRow("full back") << -100 << 5.0 << -100;
    QTest::newRow("dead zone 100") << 100 << 100.0 << 0;
    QTest::newRow("negative dead zone") << 7 << -1.0 << 7;
}

void tst_QJoystick::axis_deadzone()
{
    QFETCH(int, v);
    QFETCH(double, deadzone);
    QFETCH(int, expected);
    QCOMPARE(QJoystick::axis_deadzone(v, deadzone), expected);
}

// The page's dead zone is a fraction; the stick's reading follows it.
void tst_QJoystick::deadzone_on_the_stick_data()
{
    QTest::addColumn<double>("fraction");  // < 0: the reader's default
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::addColumn<QList<int>>("expected");  // empty: nothing emitted
    QTest::newRow("default 5: full diagonal") << -1.0 << 100 << 100 << 0 << QList<int>{70, 70, 0};
    QTest::newRow("default 5: half right") << -1.0 << 50 << 0 << 0 << QList<int>{47, 0, 0};
    QTest::newRow("default 5: zoom") << -1.0 << 0 << 0 << -50 << QList<int>{0, 0, -47};
    QTest::newRow("default 5: inside") << -1.0 << 3 << 4 << 5 << QList<int>{};
    QTest::newRow("0.2 is 20 percent") << 0.2 << 60 << 0 << 0 << QList<int>{50, 0, 0};
    QTest::newRow("1.0 silences every axis") << 1.0 << 100 << 100 << 100 << QList<int>{};
}

void tst_QJoystick::deadzone_on_the_stick()
{
    QFETCH(double, fraction);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    QFETCH(QList<int>, expected);
    VirtualJoystick stick;
    QJoystick reader;
    reader.open_all();
    QCOMPARE(reader.get_deadzone(), 5.0);
    if (fraction >= 0) {
        LogCapture log;
        reader.set_deadzone(fraction);
        QVERIFY(log.contains_line("[INFO] Joystick Driver :: set deadzone " + QString::number(fraction * 100)));
    }
    QSignalSpy updates(&reader, &QJoystick::update);
    stick.set_stick(x, y, z);
    reader.poll();
    if (expected.isEmpty()) {
        QCOMPARE(updates.size(), 0);
        QCOMPARE(reader.get_x(), 0.f);
        return;
    }
    QCOMPARE(updates.size(), 1);
    const Reading r = last_update(updates);
    QCOMPARE(QList<int>({int(r.x), int(r.y), int(r.z)}), expected);
}

void tst_QJoystick::change_threshold_data()
{
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QList<bool>>("emits");
    QTest::newRow("10 to 11 is noise") << QList<int>{10, 11} << QList<bool>{true, false};
    QTest::newRow("10 to 12 is a move") << QList<int>{10, 12} << QList<bool>{true, true};
    QTest::newRow("10 to 9 is noise") << QList<int>{10, 9} << QList<bool>{true, false};
    QTest::newRow("back to exactly 0") << QList<int>{5, 1, 0} << QList<bool>{true, true, true};
    QTest::newRow("0 to 1 is noise") << QList<int>{1, 0} << QList<bool>{false, false};
    QTest::newRow("noise does not creep") << QList<int>{10, 11, 12} << QList<bool>{true, false, true};
    QTest::newRow("left side") << QList<int>{-10, -11, -12} << QList<bool>{true, false, true};
}

void tst_QJoystick::change_threshold()
{
    QFETCH(QList<int>, path);
    QFETCH(QList<bool>, emits);
    VirtualJoystick stick;
    QJoystick reader;
    reader.open_all();
    reader.set_deadzone(0);
    QSignalSpy updates(&reader, &QJoystick::update);
    for (int i = 0; i < path.size(); ++i) {
        const qsizetype before = updates.size();
        stick.set_stick(path.at(i), 0);
        reader.poll();
        QCOMPARE(reader.get_x(), float(path.at(i)));
        QVERIFY2(updates.size() == before + (emits.at(i) ? 1 : 0), qPrintable(QString::number(i)));
        if (emits.at(i))
            QCOMPARE(last_update(updates).x, float(path.at(i)));
    }
}

void tst_QJoystick::buttons_of_every_device()
{
    VirtualJoystick first(3, 4, 0, "Pupitre A");
    VirtualJoystick second(2, 6, 0, "Pupitre B");
    QJoystick reader;
    reader.open_all();
    QCOMPARE(reader.joystick_count(), 2);
    const QString first_guid = QJoystick::device_guid(reader.device_at(0));
    const QString second_guid = QJoystick::device_guid(reader.device_at(1));
    QCOMPARE(first_guid.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(first_guid).hasMatch());
    char expected[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(second.device()), expected, 33);
    QCOMPARE(second_guid, QString::fromLatin1(expected));

    QVERIFY(first_guid != second_guid);
    QCOMPARE(QJoystick::device_name(reader.device_at(1)), QStringLiteral("Pupitre B"));

    QSignalSpy buttons(&reader, &QJoystick::send_button);
    first.set_button(2, true);
    reader.poll();
    second.set_button(3, true);
    reader.poll();
    first.set_button(2, false);
    reader.poll();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons.at(0), (QVariantList{first_guid, 2, "PRESSED"}));
    QCOMPARE(buttons.at(1), (QVariantList{second_guid, 3, "PRESSED"}));
    QCOMPARE(buttons.at(2), (QVariantList{first_guid, 2, "RELEASED"}));
}

// One event queue per process, one reader per web view: each reader hears
// each button, whichever polls first.
void tst_QJoystick::every_reader_hears_every_button()
{
    VirtualJoystick stick;
    QJoystick first;
    QJoystick second;
    first.open_all();
    second.open_all();
    QSignalSpy first_buttons(&first, &QJoystick::send_button);
    QSignalSpy second_buttons(&second, &QJoystick::send_button);
    stick.set_button(1, true);
    first.poll();
    second.poll();
    stick.set_button(1, false);
    second.poll();
    first.poll();
    QCOMPARE(first_buttons.size(), 2);
    QCOMPARE(second_buttons.size(), 2);
    QCOMPARE(first_buttons.at(0).at(2).toString(), QStringLiteral("PRESSED"));
    QCOMPARE(second_buttons.at(1).at(2).toString(), QStringLiteral("RELEASED"));

    // A stopped reader takes no share any more.
    second.stop();
    stick.set_button(1, true);
    first.poll();
    second.poll();
    QCOMPARE(first_buttons.size(), 3);
    QCOMPARE(second_buttons.size(), 2);
}

void tst_QJoystick::unplugged_stick_reads_centred()
{
    auto stick = std::make_unique<VirtualJoystick>();
    QJoystick reader;
    reader.open_all();
    QSignalSpy updates(&reader, &QJoystick::update);
    stick->set_stick(80, -30);
    reader.poll();
    QCOMPARE(updates.size(), 1);
    LogCapture log;
    stick->detach();
    QCOMPARE(reader.joystick_count(), 0);
    reader.poll();
    QVERIFY(log.contains_line("[INFO] Joystick Driver :: device removed"));
    QCOMPARE(updates.size(), 2);
    const Reading r = last_update(updates);
    QCOMPARE(r.x, 0.f);
    QCOMPARE(r.y, 0.f);
    // The handle stays in the list: the reader never re-opens devices.
    QVERIFY(reader.first_device());
}

void tst_QJoystick::quit_event_stops_for_good()
{
    VirtualJoystick stick;
    QJoystick reader;
    reader.open_all();
    reader.set_deadzone(0);
    QSignalSpy updates(&reader, &QJoystick::update);
    QSignalSpy buttons(&reader, &QJoystick::send_button);
    LogCapture log;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    QCOMPARE(SDL_PushEvent(&quit), 1);
    stick.set_stick(60, 0);
    reader.poll();
    QVERIFY(reader.is_stopped());
    QVERIFY(!reader.is_busy());
    QVERIFY(log.contains_line("[INFO] Joystick Driver :: SDL quit"));
    for (int i = 0; i < 3; ++i) {
        stick.set_stick(20 * i, 0);
        stick.set_button(0, i % 2 == 0);
        reader.poll();
    }
    QCOMPARE(updates.size(), 0);
    QCOMPARE(buttons.size(), 0);
}

void tst_QJoystick::devices_outside_the_list()
{
    {
        QJoystick empty;
        empty.open_all();
        QCOMPARE(empty.joystick_count(), 0);
        QVERIFY(!empty.first_device());
        empty.poll();  // nothing to read
        QVERIFY(!empty.is_busy());
    }
    VirtualJoystick stick(3, 4, 1);
    QJoystick reader;
    reader.open_all();
    VirtualJoystick later;  // plugged in after the reader opened its devices
    QCOMPARE(reader.joystick_count(), 2);
    QVERIFY(reader.device_at(0));
    for (int index : {-1, 1, 2}) {
        QVERIFY(!reader.device_at(index));
        QCOMPARE(QJoystick::device_name(reader.device_at(index)), QString());
        QCOMPARE(QJoystick::device_guid(reader.device_at(index)), QString());
        QCOMPARE(QJoystick::axis_count(reader.device_at(index)), -1);
        QCOMPARE(QJoystick::button_count(reader.device_at(index)), -1);
        QCOMPARE(QJoystick::hat_count(reader.device_at(index)), -1);
        QCOMPARE(QJoystick::ball_count(reader.device_at(index)), -1);
    }
    QCOMPARE(QJoystick::axis_count(reader.first_device()), 3);
    QCOMPARE(QJoystick::button_count(reader.first_device()), 4);
    QCOMPARE(QJoystick::hat_count(reader.first_device()), 1);
    QVERIFY(!QJoystick::device_name(reader.first_device()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_QJoystick)

#include "tst_QJoystick.moc"
