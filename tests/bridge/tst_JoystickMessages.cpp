/*
 * Drives the bridge of a real server tab by handing it JSON messages, as the page does, and checks
 * the plugin, the log, the requests at fake servers and cameras, and the messages sent back to the
 * page. A test plugs in a virtual stick, sends through send() to the bridge's mesg(), and reads
 * the answers from the signal spy in heard. The tab and the two servers live for the whole run,
 * while stick, spy and plugin are renewed around each test. cleanup() holds what was heard against
 * page_forms(), so a new message form must be added there first. It then waits for the old
 * joystick to go before the stick is unplugged.
 */
#include "browser/WebFixture.h"

#include "bridge/JoystickPlugin.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif.h"
#include "ptz/PtzJobWorker.h"
#include "ptz/QJoystick.h"
#include "ptz/ZeJoystick.h"
#include "video/Canvas.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeOnvifCamera.h"
#include "support/PageMessages.h"
#include "support/VirtualJoystick.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>

#include <functional>

using namespace web_fixture;

// The page's "joystick_control" and "external_keypad" messages on a real
// server tab with virtual joysticks: each action's answer, a fresh plugin per
// load, the relay address kept to the page's server, camera targets with
// their passwords, the keypad list, and every message the page hears held
// against the table of the page's message forms.
class tst_JoystickMessages : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() and cleanupTestCase() once, and init() and cleanup() around each
    // test function and around each row of its _data() table.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void check_data();
    void check();
    void load_twice_gives_a_fresh_plugin();
    void update_and_deadzone();
    void camera_targets_data();
    void camera_targets();
    void unload_while_moving_stops_the_camera();
    void moves_follow_the_active_video_window();
    void keypad();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    PluginController* controller() const { return view->get_plugin_controller(); }
    JoystickPlugin* plugin() const { return controller()->get_joystick_plugin(); }
    // Null when no plugin exists, so callers can ask for the joystick before a load or after an
    // unload.
    ZeJoystick* joystick() const { return plugin() ? plugin()->get_joystick() : nullptr; }
    void send(const QJsonObject& message) { bridge()->mesg(message); }
    void joystick_control(QJsonObject message);
    QString expand(QString text) const;
    // "state" of the bridge's own answers (no other key).
    QStringList answers_heard() const;
    QStringList joystick_states() const { return page_states(*heard, QStringLiteral("joystick_control")); }
    bool read(int x, int y = 0);

    FixtureServer server;
    // A second live server at another loopback address. Its url and port give the answers() rows
    // real relay addresses that do not belong to the page's server.
    FixtureServer other{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
    std::unique_ptr<VirtualJoystick> stick;
    std::unique_ptr<QSignalSpy> heard;
};

namespace {

// The same id stands in the session text of the home page in initTestCase(), which compares the
// two, so they must change together.
const QString kSession = QStringLiteral("jm000001");
// camera_targets() gives this password to the fake cameras and puts the wrong one in a field the
// bridge has to pass over. Reading the wrong field then shows up as a failed login.
const QString kPassword = QStringLiteral("Manette-Secrete-4821");
const QString kWrongPassword = QStringLiteral("Mauvais-Passe-7730");

// The forms of the messages a page hears of the joystick and keypad.
struct Form {
    // A message has a form when its set of keys is exactly that of the map, each value has the
    // JSON type given there, and holds() accepts the values. An extra key is therefore as wrong as
    // a missing one.
    QString name;
    QMap<QString, QJsonValue::Type> keys;
    std::function<bool(const QJsonObject&)> holds;
};

// A missing key gives an undefined value, which does not equal true, so absence counts as false. A
// number or the text "true" does not pass either.
bool is_true(const QJsonObject& m) { return m.value("is_joystick_loaded") == QJsonValue(true); }

// Order matters, because form_of() takes the first form that fits. "axis values" and "state
// change" have the same keys and types, and the second accepts any state text. If it came first,
// "P: 100 T: 0 Z: 0" would be named a state change.
const QList<Form>& page_forms()
{
    using T = QJsonValue::Type;
    // Whole numbers with an optional minus sign and nothing around them: "P: -100 T: 0 Z: 0" fits,
    // "P: 1.5 T: 0 Z: 0" does not.
    static const QRegularExpression axes(QStringLiteral("^P: -?\\d+ T: -?\\d+ Z: -?\\d+$"));
    static const QList<Form> forms = {
        {"bridge answer", {{"mesg_type", T::String}, {"state", T::String}},
         [](const QJsonObject& m) { return m.value("mesg_type") == QJsonValue("joystick_control"); }},
        {"joystick state",
         {{"mesg_type", T::String}, {"name", T::String}, {"device_uuid", T::String}, {"state", T::String},
          {"is_joystick_loaded", T::Bool}},
         [](const QJsonObject& m) { return m.value("mesg_type") == QJsonValue("joystick_control") && is_true(m); }},
        {"axis values", {{"mesg_type", T::String}, {"state", T::String}, {"is_joystick_loaded", T::Bool}},
         [](const QJsonObject& m) {
             return m.value("mesg_type") == QJsonValue("joystick_control") && is_true(m)
                 && axes.match(m.value("state").toString()).hasMatch();
         }},
        {"state change", {{"mesg_type", T::String}, {"state", T::String}, {"is_joystick_loaded", T::Bool}},
         [](const QJsonObject& m) { return m.value("mesg_type") == QJsonValue("joystick_control"); }},
        {"keypad list",
         {{"mesg_type", T::String}, {"external_keypad_list", T::Array}, {"action", T::String}},
         [](const QJsonObject& m) {
             if (m.value("mesg_type") != QJsonValue("external_keypad") || m.value("action") != QJsonValue("list"))
                 return false;
             // An empty array passes, since the loop then has nothing to turn down. That is the
             // list a page hears when no plugin exists.
             for (const QJsonValue& entry : m.value("external_keypad_list").toArray()) {
                 const QJsonObject e = entry.toObject();
                 // QJsonObject gives its keys in sorted order, so the names here must stay sorted
                 // as well. An entry that is not an object turns into an empty one and fails on
                 // its keys.
                 if (e.keys() != QStringList{"device_uuid", "name", "state"} || !e.value("name").isString()
                     || !e.value("device_uuid").isString() || e.value("state") != QJsonValue("loaded"))
                     return false;
             }
             return true;
         }},
        {"keypad button",
         {{"mesg_type", T::String}, {"device_uuid", T::String}, {"button_id", T::Double}, {"action", T::String},
          {"is_joystick_loaded", T::Bool}},
         [](const QJsonObject& m) {
             // JSON has one number type, so a whole button number such as 11 is listed as Double
             // above.
             const QString action = m.value("action").toString();
             return m.value("mesg_type") == QJsonValue("external_keypad") && is_true(m)
                 && (action == QLatin1String("PRESSED") || action == QLatin1String("RELEASED"));
         }},
    };
    return forms;
}

// The first form the message has, else empty.
QString form_of(const QJsonObject& m)
{
    // Keys are compared first, then types, and holds() runs last, so it can rely on both.
    for (const Form& form : page_forms()) {
        // Both key lists are sorted, one by QMap and the other by QJsonObject, so comparing the
        // lists compares the sets.
        if (m.keys() != QStringList(form.keys.keys()))
            continue;
        bool typed = true;
        for (auto it = form.keys.cbegin(); it != form.keys.cend(); ++it)
            typed = typed && m.value(it.key()).type() == it.value();
        if (typed && form.holds(m))
            return form.name;
    }
    // An empty name means that no form fits. cleanup() turns it into a failure that prints the
    // message.
    return QString();
}

// The signal's first argument is the message. One that cannot be read as an object gives an empty
// object, which has no form and so fails in cleanup().
QJsonObject message_of(const QList<QVariant>& args)
{
    return args.at(0).toJsonObject();
}

} // namespace

void tst_JoystickMessages::initTestCase()
{
    PtzJobWorker::set_timeouts_for_tests(5000, 60000);
    // Both servers answer the relay path, and the routes are set before the tab opens.
    server.route("GET", "/cgi-bin/zeptz", FixtureReply::text("OK"));
    other.route("GET", "/cgi-bin/zeptz", FixtureReply::text("OK"));
    QVERIFY(other.start());
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"jm000001","user_login":"op"})");
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());
    view = open_home(window, server);
    QVERIFY(view);
    // The id was given to the tab by the page alone, so this also shows that the home page was
    // read before any test sends a message.
    QCOMPARE(view->get_session_id(), kSession);
    // The stick moves a camera while the tab's window, or a video window of the tab, is the active
    // one. Without this wait the tests that expect a move could see none.
    window->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window->window.get()));
}

void tst_JoystickMessages::cleanupTestCase()
{
    window.reset();
    stop_capture();
}

// With old requests cleared and a new spy, counts start from zero: a wait for one request or a
// check of heard->size() speaks of this test or row alone.
void tst_JoystickMessages::init()
{
    server.clear_requests();
    other.clear_requests();
    heard = std::make_unique<QSignalSpy>(bridge(), &JsInterface::signalmesg);
}

void tst_JoystickMessages::cleanup()
{
    // Every message the page heard has one of the page's forms.
    for (const QList<QVariant>& args : std::as_const(*heard)) {
        // The check runs on every message heard, including those a test did not look at, so an
        // unexpected form fails even where the test itself passed.
        const QJsonObject m = message_of(args);
        QVERIFY2(!form_of(m).isEmpty(), QJsonDocument(m).toJson(QJsonDocument::Compact).constData());
    }
    // The guarded pointer is taken before the plugin goes, because joystick() is null afterwards.
    // The joystick can outlive its plugin while it waits for a camera to answer a stop. With no
    // plugin the pointer is null from the start and the wait ends at once.
    QPointer<ZeJoystick> left = joystick();
    controller()->destroy_joystick_plugin();
    QTRY_VERIFY_WITH_TIMEOUT(left.isNull(), 20000);
    heard.reset();
    // The virtual device is unplugged after the joystick that reads it has gone.
    stick.reset();
    // Objects given to deleteLater() are deleted now, so that none reaches into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each mark ends with its own percent sign, so "%SERVER%" does not match inside
// "%SERVER_AUTHORITY%". The rows write "%SERVER%cgi-bin" with no slash between, and so count on a
// url that ends in one.
QString tst_JoystickMessages::expand(QString text) const
{
    text.replace("%SERVER%", server.url());
    text.replace("%SERVER_AUTHORITY%", server.host() + QLatin1Char(':') + QString::number(server.port()));
    text.replace("%OTHER%", other.url());
    text.replace("%OTHER_PORT%", QString::number(other.port()));
    return text;
}

// The message is taken by value, so adding its type leaves the caller's object as it was; one test
// sends the same object twice.
void tst_JoystickMessages::joystick_control(QJsonObject message)
{
    message.insert("mesg_type", "joystick_control");
    send(message);
}

// States with is_joystick_loaded beside them have another form and are left out. A load that works
// therefore gives an empty list here, though the page does hear "loaded".
QStringList tst_JoystickMessages::answers_heard() const
{
    QStringList out;
    for (const QList<QVariant>& args : std::as_const(*heard)) {
        const QJsonObject m = message_of(args);
        if (form_of(m) == QLatin1String("bridge answer"))
            out << m.value("state").toString();
    }
    return out;
}

// Needs a stick. The reader is looked up when the lambda is called, not before, since a load can
// replace the plugin and its reader.
bool tst_JoystickMessages::read(int x, int y)
{
    return stick->set_stick_and_wait(x, y, [this] { return joystick() ? joystick()->get_reader() : nullptr; });
}

// ------------------------------------------------------------ answers

void tst_JoystickMessages::answers_data()
{
    QTest::addColumn<QString>("message");  // JSON; %SERVER% and the like are filled in
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("plugin");
    // "plugin" tells whether a plugin exists after the message, "started" whether its timer runs,
    // and "line" is log text that must appear exactly once more.
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("line");
    QTest::newRow("no action") << "{}" << QStringList{"error : empty action"} << false << false
                               << "[ERROR] JSInterface :: Unknown action ";
    QTest::newRow("empty action") << R"({"action":""})" << QStringList{"error : empty action"} << false << false
                                  << "[ERROR] JSInterface :: Unknown action ";
    QTest::newRow("unknown action") << R"({"action":"jump"})" << QStringList{"error : unknown action"} << false
                                    << false << "[ERROR] JSInterface :: Unknown action jump";
    // The plugin is made even though there is nothing to start, so a page can have a plugin that
    // stands idle after this error.
    QTest::newRow("load without event url nor driver")
        << R"({"action":"load"})" << QStringList{"error : no event url"} << true << false
        << "[INFO] JSInterface :: joystick_control :: action load";
    QTest::newRow("load relayed by the page's server")
        << R"({"action":"load","joystick_uri":"%SERVER%cgi-bin/zeptz?idcam=2"})" << QStringList{} << true << true
        << "[INFO] Joystick Plugin :: create and start zejoystick :: start zeplugin";
    QTest::newRow("load with only a driver name")
        << R"({"action":"load","direct_ptz_driver":"HANWHA"})" << QStringList{} << true << true
        << "[INFO] Joystick Plugin :: create and start zejoystick :: start zeplugin";
    // A refused address is treated as no address: the answer and the idle plugin are those of a
    // load without a url, and the log line alone tells the two apart.
    QTest::newRow("relay of another host refused")
        << R"({"action":"load","joystick_uri":"%OTHER%cgi-bin/zeptz?idcam=2"})"
        << QStringList{"error : no event url"} << true << false
        << "[ERROR] JSInterface :: joystick_control :: event url outside the server :: ";
    QTest::newRow("relay on another port refused")
        << R"({"action":"load","joystick_uri":"http://127.0.0.1:%OTHER_PORT%/cgi-bin/zeptz?idcam=2"})"
        << QStringList{"error : no event url"} << true << false
        << "[ERROR] JSInterface :: joystick_control :: event url outside the server :: ";
    // Host and port are those of the page's server here, so the user information by itself must
    // cause the refusal.
    QTest::newRow("relay with user information refused")
        << R"({"action":"load","joystick_uri":"http://op:pw@%SERVER_AUTHORITY%/cgi-bin/zeptz"})"
        << QStringList{"error : no event url"} << true << false
        << "[ERROR] JSInterface :: joystick_control :: event url outside the server :: ";
    // Again the right host and port: the scheme is part of what must match.
    QTest::newRow("relay by another scheme refused")
        << R"({"action":"load","joystick_uri":"https://%SERVER_AUTHORITY%/cgi-bin/zeptz"})"
        << QStringList{"error : no event url"} << true << false
        << "[ERROR] JSInterface :: joystick_control :: event url outside the server :: ";
    // Unloading nothing is not an error, and the page gets the usual answer. An update without a
    // plugin, in the next row, stays silent and makes none.
    QTest::newRow("unload without plugin") << R"({"action":"unload"})" << QStringList{"joystick unload"} << false
                                           << false << "[INFO] JSInterface :: joystick_control :: action unload";
    QTest::newRow("update without plugin")
        << R"({"action":"update","joystick_sensibility":2,"joystick_deadzone":0.5})" << QStringList{} << false
        << false << "[INFO] JSInterface :: joystick_control :: action update";
}

void tst_JoystickMessages::answers()
{
    QFETCH(QString, message);
    QFETCH(QStringList, answers);
    QFETCH(bool, plugin);
    QFETCH(bool, started);
    QFETCH(QString, line);
    stick = std::make_unique<VirtualJoystick>();
    // The log keeps the lines of earlier rows, so the test compares counts. "Unknown action " is
    // also found in "Unknown action jump", and the difference of one still holds.
    const int before = count_containing(line);
    // The marks are filled in while the message is still text. The answers are read straight after
    // the call, so the bridge has to give them before mesg() returns.
    joystick_control(QJsonDocument::fromJson(expand(message).toUtf8()).object());
    QCOMPARE(answers_heard(), answers);
    // QFETCH made a local bool named plugin, which hides the method; this-> reaches the method.
    QCOMPARE(this->plugin() != nullptr, plugin);
    QCOMPARE(joystick() && joystick()->is_timer_active(), started);
    QCOMPARE(count_containing(line), before + 1);
    // The user information of a refused relay must stay out of the log, in this row and in those
    // before it.
    QVERIFY(!count_containing("op:pw"));
    if (started)
        QCOMPARE(joystick_states().value(0), QStringLiteral("loaded"));
}

// ------------------------------------------------------------ check

void tst_JoystickMessages::check_data()
{
    QTest::addColumn<bool>("with_stick");
    QTest::newRow("a joystick") << true;
    QTest::newRow("no joystick") << false;
}

void tst_JoystickMessages::check()
{
    QFETCH(bool, with_stick);
    if (with_stick)
        stick = std::make_unique<VirtualJoystick>(3, 4, 0, "Pupitre de salle");
    // cleanup() removed any earlier plugin, so the one found below was made by the check.
    QVERIFY(!plugin());
    joystick_control({{"action", "check"}});
    JoystickPlugin* first = plugin();
    QVERIFY(first);
    joystick_control({{"action", "check"}});
    QCOMPARE(plugin(), first);  // a check keeps the plugin
    // One message for each check, with nothing else sent to the page.
    QCOMPARE(heard->size(), 2);
    const QJsonObject answer = message_of(heard->at(0));
    QCOMPARE(message_of(heard->at(1)), answer);
    if (with_stick) {
        QCOMPARE(form_of(answer), QStringLiteral("joystick state"));
        QCOMPARE(answer.value("name").toString(), QStringLiteral("Pupitre de salle"));
        QCOMPARE(answer.value("device_uuid").toString(), joystick()->get_joystick_uuid(0));
        QCOMPARE(answer.value("state").toString(), QStringLiteral("check"));
    } else {
        // The whole object is compared, so a name or a device_uuid in the answer would fail. With
        // is_joystick_loaded false it has the form "state change".
        QCOMPARE(answer, (QJsonObject{{"mesg_type", "joystick_control"}, {"state", "no joystick detected"},
                                      {"is_joystick_loaded", false}}));
    }
    QVERIFY(!joystick()->is_timer_active());  // a check starts nothing
}

// ------------------------------------------------------------ load

void tst_JoystickMessages::load_twice_gives_a_fresh_plugin()
{
    stick = std::make_unique<VirtualJoystick>();
    const QJsonObject load{{"action", "load"}, {"joystick_uri", server.url("/cgi-bin/zeptz?idcam=2")}};
    joystick_control(load);
    // Guarded pointers turn null on deletion. If the old plugin were already gone and the new one
    // had its address, the comparison below would still tell them apart.
    QPointer<JoystickPlugin> first = plugin();
    QPointer<ZeJoystick> first_joystick = joystick();
    QVERIFY(first_joystick && first_joystick->is_timer_active());
    joystick_control(load);
    QVERIFY(plugin() && plugin() != first.data());
    QVERIFY(joystick()->is_timer_active());
    // The old pair may be deleted some time after the new one runs, hence the wait.
    QTRY_VERIFY(first.isNull() && first_joystick.isNull());
    QCOMPARE(joystick_states(), (QStringList{"loaded", "loaded"}));

    QVERIFY(read(100, 0));
    QVERIFY(server.wait_for_requests(1));
    // The address already has a query, so the axes are joined to it with "&": a stick at 100, 0
    // gives joystick=100,0,0.
    QCOMPARE(server.last_request().raw_query, QStringLiteral("idcam=2&joystick=100,0,0&PHPSESSID="));
    QTRY_VERIFY(joystick_states().contains("P: 100 T: 0 Z: 0"));
}

void tst_JoystickMessages::update_and_deadzone()
{
    stick = std::make_unique<VirtualJoystick>();
    joystick_control({{"action", "load"},
                      {"joystick_uri", server.url("/cgi-bin/zeptz?idcam=2")},
                      {"joystick_sensibility", 0.5},
                      {"joystick_deadzone", 0.2}});
    QVERIFY(count_containing("[INFO] JSInterface :: joystick_control :: set deadzone 0.2"));
    QCOMPARE(joystick()->get_sens(), 0.5);
    // The page sends a fraction and the reader holds a percentage: 0.2 becomes 20, and the update
    // to 0.1 below becomes 10.
    QCOMPARE(joystick()->get_reader()->get_deadzone(), 20.0);  // the page's fraction

    joystick_control({{"action", "update"}, {"joystick_sensibility", 0.8}, {"joystick_deadzone", 0.1}});
    QCOMPARE(plugin()->get_sensibility(), 0.8);
    QCOMPARE(joystick()->get_sens(), 0.8);
    QCOMPARE(joystick()->get_reader()->get_deadzone(), 10.0);

    // A sensibility of 0 and a deadzone of -1 are passed over, and the values of the last good
    // update, 0.8 and 10, stay.
    joystick_control({{"action", "update"}, {"joystick_sensibility", 0}, {"joystick_deadzone", -1}});
    QCOMPARE(joystick()->get_sens(), 0.8);
    QCOMPARE(joystick()->get_reader()->get_deadzone(), 10.0);
    QCOMPARE(answers_heard(), QStringList());
}

// ------------------------------------------------------------ camera targets

void tst_JoystickMessages::camera_targets_data()
{
    // "target" chooses which fields camera_targets() puts in the load message, and "driver" is the
    // name the resulting driver must give.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("driver");
    QTest::newRow("ONVIF, password in Base64") << "onvif base64" << "ONVIF";
    QTest::newRow("ONVIF, Base64 decoding to nothing: the plain one") << "onvif bad base64" << "ONVIF";
    QTest::newRow("direct camera, plain password") << "direct" << "HANWHA";
    QTest::newRow("direct camera, password in Base64") << "direct base64" << "HANWHA";
    QTest::newRow("direct camera wins over ONVIF") << "both" << "HANWHA";
}

void tst_JoystickMessages::camera_targets()
{
    QFETCH(QString, target);
    QFETCH(QString, driver);
    FakeCamera::Options options;
    options.password = kPassword;
    FakeOnvifCamera onvif(FakeOnvifCamera::Camera(), options);
    QVERIFY(onvif.start());
    // The ONVIF camera is built before this line and the Hanwha camera after it, so Digest is
    // asked for the second one.
    options.auth = FakeCamera::Auth::Digest;
    FakeHanwhaCamera hanwha(options);
    QVERIFY(hanwha.start());
    stick = std::make_unique<VirtualJoystick>();

    const QString base64 = QString::fromLatin1(kPassword.toUtf8().toBase64());
    const QString wrong_base64 = QString::fromLatin1(kWrongPassword.toUtf8().toBase64());
    QJsonObject load{{"action", "load"}, {"direct_ptz_channel", 1}};
    if (target.startsWith(QLatin1String("onvif")) || target == QLatin1String("both")) {
        // Without a direct driver the page names its relay too.
        load.insert("joystick_uri", server.url("/cgi-bin/zeptz?idcam=2"));
        load.insert("onvif_ip", onvif.host());
        load.insert("onvif_port", onvif.server().port());
        load.insert("onvif_user", options.user);
        // Here the plain password is the right one. "@" is not a Base64 character, and a decoder
        // that skips such characters would still make bytes of the letters, so the text has to be
        // rejected as a whole for the plain one to be used.
        if (target == QLatin1String("onvif bad base64")) {
            load.insert("onvif_password", kPassword);
            load.insert("onvif_password64", "@@not base64@@");
        } else {
            // When both fields are usable the Base64 one wins: the plain one is wrong, and the
            // camera must count no failed login.
            load.insert("onvif_password", kWrongPassword);
            load.insert("onvif_password64", base64);
        }
    }
    if (target.startsWith(QLatin1String("direct")) || target == QLatin1String("both")) {
        // The page may write the driver in mixed case; the driver's own name is still "HANWHA".
        // Another test sends it in lower case.
        load.insert("direct_ptz_driver", "Hanwha");
        load.insert("direct_ptz_ip", hanwha.host());
        load.insert("direct_ptz_port", hanwha.server().port());
        load.insert("direct_ptz_user", options.user);
        if (target == QLatin1String("direct base64")) {
            load.insert("direct_ptz_password", kWrongPassword);
            load.insert("direct_ptz_password64", base64);
        } else {
            load.insert("direct_ptz_password", kPassword);
        }
    }
    // The search for passwords below starts at this line of the log and so covers this row's load
    // and moves.
    const int lines_before = int(logged().size());
    joystick_control(load);
    QVERIFY(joystick() && joystick()->is_timer_active());
    QVERIFY(joystick()->get_driver());
    QCOMPARE(joystick()->get_driver()->driver_name(), driver);
    if (driver == QLatin1String("ONVIF")) {
        auto* camera_driver = qobject_cast<Onvif*>(joystick()->get_driver());
        // The stick is moved once the driver is ready, so that the move is not made while the
        // driver is still getting set up.
        QTRY_VERIFY_WITH_TIMEOUT(camera_driver->is_ready(), 20000);
        QVERIFY(read(100, 0));
        QTRY_VERIFY_WITH_TIMEOUT(onvif.operations().contains("ContinuousMove"), 10000);
        QCOMPARE(onvif.auth_failures(), 0);
        // ONVIF speeds are fractions of full speed, so a stick at 100 goes out as 1. The direct
        // camera below gets 100 unchanged.
        QCOMPARE(onvif.calls_of("ContinuousMove").first().values.value("Velocity/PanTilt@x"), QStringLiteral("1"));
    } else {
        QVERIFY(read(100, 0));
        QVERIFY(hanwha.wait_for_commands(1));
        const QUrlQuery query = hanwha.commands().first().query;
        QCOMPARE(query.queryItemValue("Pan"), QStringLiteral("100"));
        QCOMPARE(query.queryItemValue("Channel"), QStringLiteral("1"));
        QCOMPARE(onvif.calls().size(), 0);  // the ONVIF target was replaced
    }
    QTRY_VERIFY(joystick_states().contains("P: 100 T: 0 Z: 0"));

    // The passwords, plain or in Base64, reach neither the log nor the page.
    const QStringList lines = logged().mid(lines_before);
    // The encoded form of the wrong password is in none of the messages sent; looking for it
    // catches a program that encodes the plain one and logs the result.
    for (const QString& secret : {kPassword, base64, kWrongPassword, wrong_base64}) {
        for (const QString& l : lines)
            QVERIFY2(!l.contains(secret), qPrintable(l));
        for (const QList<QVariant>& args : std::as_const(*heard))
            QVERIFY(!QJsonDocument(message_of(args)).toJson().contains(secret.toUtf8()));
    }
}

void tst_JoystickMessages::unload_while_moving_stops_the_camera()
{
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    stick = std::make_unique<VirtualJoystick>();
    joystick_control({{"action", "load"},
                      {"direct_ptz_driver", "hanwha"},
                      {"direct_ptz_ip", camera.host()},
                      {"direct_ptz_port", camera.server().port()},
                      {"joystick_deadzone", 0.01}});
    QPointer<ZeJoystick> moving = joystick();
    QVERIFY(read(100, 0));
    QVERIFY(camera.wait_for_commands(1));
    // The move has to be answered before the camera starts to hold its answers. The next command,
    // the stop, is then the one that is held.
    QTRY_VERIFY_WITH_TIMEOUT(moving->is_ready(), 10000);
    camera.set_mode(FakeCamera::Mode::Hold);
    joystick_control({{"action", "unload"}});
    // Page and plugin do not wait for the camera: the answer has come and the plugin is gone while
    // the stop is still unanswered.
    QCOMPARE(answers_heard(), QStringList{"joystick unload"});
    QVERIFY(!plugin());
    QVERIFY(camera.wait_for_commands(2));
    // Two commands in all, the move and then the stop. Without the stop the camera would keep
    // turning after the unload.
    QCOMPARE(camera.commands().last().query.queryItemValue("msubmenu"), QStringLiteral("stop"));
    QVERIFY(moving);  // it waits for the camera's answer
    camera.release();
    QTRY_VERIFY_WITH_TIMEOUT(moving.isNull(), 10000);
}

// ------------------------------------------------------------ active window

void tst_JoystickMessages::moves_follow_the_active_video_window()
{
    stick = std::make_unique<VirtualJoystick>();
    joystick_control({{"action", "load"}, {"joystick_uri", server.url("/cgi-bin/zeptz?idcam=2")}});
    QVERIFY(joystick() && joystick()->is_timer_active());

    // Another window is active and the view owns no video window: the stick moves nothing.
    QWidget other;
    // This plain window hides the member of the same name, the second server, until the end of the
    // function.
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!view->isActiveWindow());
    // The stick is still read here, so what the next lines find missing was held back and not
    // merely late.
    QVERIFY(read(100));
    QVERIFY(joystick()->is_ready());  // no request went out
    QVERIFY(!joystick_states().contains("P: 100 T: 0 Z: 0"));

    // The view's own video window is the active one: the stick moves the camera.
    auto* video = new VideoPlugin(QStringLiteral("h264"), server.host(), QStringLiteral("http"),
                                  QStringLiteral("/cgi-bin/nothing?sd=7"), 7, 9, 120, 160, 10, 10);
    // The controller has to know the video window, under the id it was made with, before
    // has_active_plugin_window() can find it. The stream path has no route, as no picture is
    // needed.
    controller()->register_video_plugin(7, video);
    video->create_and_set_display(view, QRect(0, 0, 640, 480), true);
    Canvas* canvas = video->get_canvas();
    QVERIFY(canvas);
    canvas->activateWindow();
    QApplication::setActiveWindow(canvas);  // offscreen does not activate a frameless window by itself
    QTRY_VERIFY_WITH_TIMEOUT(controller()->has_active_plugin_window(), 10000);
    QVERIFY(!view->isActiveWindow());
    // The opposite direction gives a value unlike the first, so neither the request nor the state
    // can be taken for a late effect of the move to 100.
    QVERIFY(read(-100));
    QVERIFY(server.wait_for_requests(1));
    QCOMPARE(server.last_request().raw_query, QStringLiteral("idcam=2&joystick=-100,0,0&PHPSESSID="));
    QTRY_VERIFY(joystick_states().contains("P: -100 T: 0 Z: 0"));
    // The relay request is finished before the windows are taken down.
    QTRY_VERIFY_WITH_TIMEOUT(joystick()->is_ready(), 10000);

    controller()->destroy_video_plugin(7);
    other.hide();
    // The tab's window is made active again, since the tests that follow start from the state left
    // by initTestCase().
    window->window->activateWindow();
    QApplication::setActiveWindow(window->window.get());
    QTRY_VERIFY_WITH_TIMEOUT(view->isActiveWindow(), 10000);
}

// ------------------------------------------------------------ keypad

void tst_JoystickMessages::keypad()
{
    const auto keypad = [this](const QJsonObject& m) {
        QJsonObject message = m;
        message.insert("mesg_type", "external_keypad");
        send(message);
    };
    const QJsonObject empty_list{{"mesg_type", "external_keypad"}, {"external_keypad_list", QJsonArray()},
                                 {"action", "list"}};
    keypad({{"action", "list"}});
    QCOMPARE(heard->size(), 1);
    QCOMPARE(message_of(heard->at(0)), empty_list);
    QVERIFY(!plugin());  // a list makes no plugin

    stick = std::make_unique<VirtualJoystick>(3, 4, 0, "Clavier A");
    VirtualJoystick second(2, 12, 0, "Clavier B");
    // Empty and unknown keypad actions are passed over in silence, while joystick_control answers
    // both with an error.
    keypad({{"action", ""}});
    keypad({{"action", "unknown"}});
    QCOMPARE(heard->size(), 1);
    QVERIFY(!plugin());

    keypad({{"action", "load"}});
    JoystickPlugin* loaded = plugin();
    QVERIFY(loaded && joystick()->is_timer_active());
    // This differs from joystick_control, where a second load replaces the plugin. Here the same
    // one stays and the page hears "loaded" again.
    keypad({{"action", "load"}});
    QCOMPARE(plugin(), loaded);  // the same plugin, started again
    QCOMPARE(joystick_states(), (QStringList{"loaded", "loaded"}));

    keypad({{"action", "list"}});
    const QJsonObject list = message_of(heard->last());
    QCOMPARE(form_of(list), QStringLiteral("keypad list"));
    const QJsonArray entries = list.value("external_keypad_list").toArray();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).toObject().value("name").toString(), QStringLiteral("Clavier A"));
    QCOMPARE(entries.at(1).toObject().value("name").toString(), QStringLiteral("Clavier B"));
    // The list follows the joystick's own device order, so entry 1 carries the id found at index
    // 1.
    QCOMPARE(entries.at(1).toObject().value("device_uuid").toString(), joystick()->get_joystick_uuid(1));

    const qsizetype before = heard->size();
    second.set_button(11, true);
    QTRY_VERIFY_WITH_TIMEOUT(heard->size() > before, 10000);
    // The id must be that of the second stick and button_id the number given to set_button(), so a
    // press is traced to the right device. Comparing the whole object also rules out extra keys.
    QCOMPARE(message_of(heard->last()),
             (QJsonObject{{"mesg_type", "external_keypad"}, {"device_uuid", joystick()->get_joystick_uuid(1)},
                          {"button_id", 11}, {"action", "PRESSED"}, {"is_joystick_loaded", true}}));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_JoystickMessages>(argc, argv);
}

#include "tst_JoystickMessages.moc"
