#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/JsInterfaceFacade.h"
#include "browser/WebView.h"
#include "support/ExportDialogAnswer.h"
#include "support/FakeUpdateService.h"
#include "support/ScriptedPrompt.h"

#include <QDir>
#include <QJsonArray>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QWebChannel>

using namespace web_fixture;

// The page bridge: what the page sees of it, the dispatch of the page's
// messages in their fixed order (through a real channel from a loopback
// page), the replies back to the page and the helpers its handlers share.
class tst_JsInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void publishedInterfaceInOrder();
    void typesTriedInFixedOrder();
    void pageMessagesReachTheirHandlers();
    void messageHandling_data();
    void messageHandling();
    void textMessageIsOnlyLogged();
    void repliesReachThePage();
    void bridgeWithoutViewHearsNothing();

    void readIntList_data();
    void readIntList();
    void jsonValueToText_data();
    void jsonValueToText();
    void percentEncode_data();
    void percentEncode();
    void maskToken_data();
    void maskToken();
    void randomName();
    void defaultDownloadFolder_data();
    void defaultDownloadFolder();

private:
    WebView* server_view();

    FixtureServer server;
    ScriptedPrompt prompt;  // every question cancelled
    ExportDialogAnswer dialogs;  // every folder dialog cancelled
    FakeUpdateService updates;  // where the folder dialog's probe may look
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

namespace {
const QStringList kTypes = {
    "video_overlay_load",   "video_overlay_unload", "video_overlay_hide",     "video_overlay_show",
    "video_overlay_snapshot", "raw_video_download", "archive_download",       "zedata_direct_download",
    "video_export",         "get_browsers_list",    "http_redirection",       "video_control",
    "ptz_control",          "audio_play",           "audio_stream_playing",   "audio_recording",
    "joystick_control",     "external_keypad",      "active_session_windows", "set_url_to_window",
    "video_plugins_position"};

// The handler a type reaches: the two server downloads share one.
QString handler_of(const QString& type)
{
    if (type == QLatin1String("raw_video_download") || type == QLatin1String("archive_download"))
        return QStringLiteral("download_from_server");
    return type;
}

// The messages whose handlers are built: the page sends each with the id
// below and its handler writes the line given here.
struct BuiltRoute {
    int id;
    const char* line;
};
const QMap<QString, BuiltRoute>& built_routes()
{
    static const QMap<QString, BuiltRoute> routes{
        {"video_overlay_load", {3, "[INFO] JSInterface :: video_overlay_load :: is reload timestamp exist : "}},
        {"video_overlay_unload", {3, "[INFO] Web View :: unload video plugin 3"}},
        {"video_overlay_hide", {-1, "[INFO] Plugin Controller :: hide all plugin"}},
        {"video_overlay_show", {-1, "[INFO] Plugin Controller :: show all plugin"}},
        {"video_overlay_snapshot", {3, "[INFO] JSInterface :: type video_overlay_snapshot"}},
        {"video_control", {3, "[INFO] JSInterface :: video_control"}},
        {"ptz_control", {3, "[INFO] JSInterface :: ptz_control"}},
        {"video_plugins_position", {3, "[INFO] JSInterface :: MESG value (jsonobject) :: video_plugins_position"}},
        // The download messages first ask where to save (the test cancels).
        {"raw_video_download", {3, "[INFO] EXPORT DIALOG :: choose folder"}},
        {"archive_download", {3, "[INFO] EXPORT DIALOG :: choose folder"}},
        {"zedata_direct_download",
         {3, "[INFO] JSInterface :: type :: zedata_direct_download // default name  // download uri : "}},
        {"video_export", {3, "[INFO] JSInterface :: video export"}},
        {"get_browsers_list", {3, "[INFO] JSInterface :: get browsers list"}},
        {"http_redirection", {3, "[INFO] JSInterface :: redirection HTTP"}},
        {"audio_play", {3, "[INFO] JSInterface :: audio_play"}},
        {"audio_stream_playing", {3, "[INFO] JSInterface :: audio_stream_playing audio_stream_playing"}},
        {"audio_recording", {3, "[INFO] JSInterface :: audio_recording audio_recording"}},
        {"joystick_control", {3, "[INFO] JSInterface :: joystick_control"}},
        {"external_keypad", {3, "[INFO] JSInterface :: external_keypad"}},
        {"active_session_windows", {3, "[INFO] JSInterface :: MESG value (jsonobject) :: active_session_windows"}},
        {"set_url_to_window",
         {3, "[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: wrong id parameters "}},
    };
    return routes;
}

int id_sent(const QString& type)
{
    return built_routes().contains(type) ? built_routes().value(type).id : 3;
}

QString handler_line(const QString& type)
{
    if (built_routes().contains(type))
        return QLatin1String(built_routes().value(type).line);
    return QStringLiteral("[WARN] JSInterface :: ") + handler_of(type) + QStringLiteral(" :: ") + type
        + QStringLiteral(" :: not available in this build");
}

// Every dispatch outcome in order: handler reached, unknown type, dropped.
QStringList dispatch_lines()
{
    QStringList out;
    for (QString l : logged()) {
        l.remove(QLatin1Char('"'));
        bool built = false;
        for (const BuiltRoute& r : built_routes())
            built = built || l.endsWith(QLatin1String(r.line));
        if (built || (l.contains(QLatin1String("[WARN] JSInterface :: ")) && l.contains(QLatin1String("not available")))
            || l.contains(QLatin1String("[ERROR] JSInterface :: Unknown type "))
            || l.contains(QLatin1String("message from another origin dropped")))
            out << l;
    }
    return out;
}
} // namespace

void tst_JsInterface::initTestCase()
{
    QVERIFY(server.start());
    QVERIFY(updates.start());
    updates.install_as_apps_url();
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"js000001","user_login":"op"})");
    server.route("GET", "/index.php", home.reply());
    view = open_home(window, server);
    QVERIFY(view);
    stop_capture();
}

void tst_JsInterface::init()
{
    start_capture();
}

void tst_JsInterface::cleanup()
{
    stop_capture();
    view->unload_video_plugins();
}

WebView* tst_JsInterface::server_view()
{
    return view;
}

void tst_JsInterface::publishedInterfaceInOrder()
{
    // What the channel publishes is the bridge's facade, with the bridge's
    // interface and nothing more of its own.
    QWebChannel* channel = view->page()->webChannel();
    QVERIFY(channel);
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("JsInterface")), view->get_js_interface()->facade());
    for (const QMetaObject* mo : {&JsInterfaceFacade::staticMetaObject, &JsInterface::staticMetaObject}) {
        QStringList signatures;
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
            signatures << QString::fromLatin1(mo->method(i).methodSignature());
        QCOMPARE(signatures, (QStringList{"signalmesg(QJsonObject)", "recv_mesg_from_cpp(QJsonObject)",
                                          "hide_all_plugins()", "show_all_plugins()", "log(QString)", "mesg(QString)",
                                          "mesg(QJsonObject)"}));
        QCOMPARE(mo->method(mo->methodOffset()).methodType(), QMetaMethod::Signal);
        QCOMPARE(mo->method(mo->methodOffset() + 4).methodType(), QMetaMethod::Method);
        QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    }
}

void tst_JsInterface::typesTriedInFixedOrder()
{
    QCOMPARE(JsInterface::message_types(), kTypes);
}

void tst_JsInterface::pageMessagesReachTheirHandlers()
{
    // A page sends every type in order, then what must not be dispatched.
    QStringList calls;
    for (const QString& type : kTypes)
        calls << QStringLiteral("bridge.mesg({mesg_type: '%1', video_id: %2});").arg(type).arg(id_sent(type));
    calls << QStringLiteral("bridge.mesg({mesg_type: 'Video_Control'});")
          << QStringLiteral("bridge.mesg({mesg_type: 'zoom_camera'});") << QStringLiteral("bridge.mesg({});")
          << QStringLiteral("bridge.mesg({mesg_type: ''});") << QStringLiteral("bridge.mesg({mesg_type: 12});")
          << QStringLiteral("bridge.log('done');");
    Page sender;
    sender.session = QStringLiteral(R"({"sessionid":"js000001"})");
    sender.script = calls.join(QLatin1Char('\n'));
    server.route("GET", "/sender.php", sender.reply());
    view->load(QUrl(server.url("/sender.php")));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] JSInterface :: LOG value (string) done")), 1,
                              20000);

    QStringList expected;
    for (const QString& type : kTypes)
        expected << handler_line(type);
    expected << QStringLiteral("[ERROR] JSInterface :: Unknown type Video_Control")
             << QStringLiteral("[ERROR] JSInterface :: Unknown type zoom_camera");
    QStringList got = dispatch_lines();
    for (QString& l : got)
        l.remove(QLatin1Char('"'));
    QCOMPARE(got, expected);
}

void tst_JsInterface::messageHandling_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("line");  // empty: nothing at all
    QTest::addColumn<int>("replies");   // messages sent back at once
    for (const QString& type : kTypes)
        QTest::newRow(qPrintable(type)) << QJsonObject{{"mesg_type", type}, {"video_id", id_sent(type)}}
                                        << handler_line(type)
                                        << (type == QLatin1String("get_browsers_list") || type == QLatin1String("joystick_control")
                                                ? 1
                                                : 0);
    QTest::newRow("wrong case") << QJsonObject{{"mesg_type", "VIDEO_OVERLAY_LOAD"}}
                                << QStringLiteral("[ERROR] JSInterface :: Unknown type VIDEO_OVERLAY_LOAD") << 0;
    QTest::newRow("unknown") << QJsonObject{{"mesg_type", "reboot"}}
                             << QStringLiteral("[ERROR] JSInterface :: Unknown type reboot") << 0;
    QTest::newRow("no type") << QJsonObject{{"video_id", 1}} << QString() << 0;
    QTest::newRow("empty type") << QJsonObject{{"mesg_type", ""}} << QString() << 0;
    QTest::newRow("type not a text") << QJsonObject{{"mesg_type", true}} << QString() << 0;
}

void tst_JsInterface::messageHandling()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, line);
    QFETCH(int, replies);
    JsInterface* bridge = view->get_js_interface();
    QVERIFY(bridge);
    QVERIFY(view->is_server_origin(view->url()));
    QSignalSpy sent(bridge, &JsInterface::signalmesg);
    bridge->mesg(message);
    const QStringList got = dispatch_lines();
    QCOMPARE(got.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QVERIFY2(got.first().contains(line), qPrintable(got.first()));
    QCOMPARE(int(sent.size()), replies);
}

void tst_JsInterface::textMessageIsOnlyLogged()
{
    JsInterface* bridge = view->get_js_interface();
    bridge->mesg(QStringLiteral(R"({"mesg_type":"video_control"})"));
    const QStringList lines = lines_containing(QStringLiteral("[INFO] JSInterface :: MESG value (string) "));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(QLatin1String("video_control")));
    QVERIFY(dispatch_lines().isEmpty());
}

void tst_JsInterface::repliesReachThePage()
{
    Page listener;
    listener.session = QStringLiteral(R"({"sessionid":"js000001"})");
    listener.script = QStringLiteral(
        "bridge.signalmesg.connect(function(m) { bridge.log('got ' + m.mesg_type + ' ' + m.state); });"
        "bridge.log('listening');");
    server.route("GET", "/listener.php", listener.reply());
    view->load(QUrl(server.url("/listener.php")));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) listening")), 1, 20000);

    JsInterface* bridge = view->get_js_interface();
    QSignalSpy out(bridge, &JsInterface::signalmesg);
    bridge->send_state(QStringLiteral("joystick_control"), QStringLiteral("loaded"));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().first().toJsonObject(),
             (QJsonObject{{"mesg_type", "joystick_control"}, {"state", "loaded"}}));
    const QJsonObject event{{"mesg_type", "video_timestamp"}, {"state", "12:00:01"}, {"video_id", 2}};
    bridge->recv_mesg_from_cpp(event);
    QCOMPARE(out.last().first().toJsonObject(), event);
    QTRY_COMPARE(count_containing(QStringLiteral("LOG value (string) got joystick_control loaded")), 1);
    QTRY_COMPARE(count_containing(QStringLiteral("LOG value (string) got video_timestamp 12:00:01")), 1);

    bridge->hide_all_plugins();
    bridge->show_all_plugins();
    QCOMPARE(count_containing(QStringLiteral("[INFO] JsInterface :: hide_all_plugins")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] JsInterface :: show_all_plugins")), 1);
}

void tst_JsInterface::bridgeWithoutViewHearsNothing()
{
    QObject owner;
    auto* bridge = new JsInterface(&owner);
    QCOMPARE(bridge->parent(), &owner);
    QCOMPARE(count_containing(QStringLiteral("[INFO] JsInterface :: construct")), 1);
    bridge->mesg(QJsonObject{{"mesg_type", "audio_recording"}});
    QCOMPARE(count_containing(QStringLiteral("message from another origin dropped :: audio_recording")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] JSInterface :: audio_recording")), 0);
    QCOMPARE(bridge->server_base_address(), QString());
}

// ------------------------------------------------------------ helpers

void tst_JsInterface::readIntList_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("text with blanks and junk") << QJsonValue(" 3, x,4,,5 ") << QList<int>{3, 4, 5};
    QTest::newRow("array of numbers and texts")
        << QJsonValue(QJsonArray{1, "2", "a", true}) << QList<int>{1, 2};
    QTest::newRow("fraction reads as 0") << QJsonValue(QJsonArray{2.5, 7}) << QList<int>{0, 7};
    QTest::newRow("negative texts") << QJsonValue("-1,-20") << QList<int>{-1, -20};
    QTest::newRow("a number") << QJsonValue(4) << QList<int>{};
    QTest::newRow("an object") << QJsonValue(QJsonObject{{"a", 1}}) << QList<int>{};
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QList<int>{};
}

void tst_JsInterface::readIntList()
{
    QFETCH(QJsonValue, value);
    QFETCH(QList<int>, expected);
    QJsonObject message{{"mesg_type", "video_plugins_position"}};
    if (!value.isUndefined())
        message.insert(QStringLiteral("ids"), value);
    QCOMPARE(JsInterface::read_int_list(message, QStringLiteral("ids")), expected);
}

void tst_JsInterface::jsonValueToText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << QJsonValue("a b") << "a b";
    QTest::newRow("true") << QJsonValue(true) << "1";
    QTest::newRow("false") << QJsonValue(false) << "0";
    QTest::newRow("2.5") << QJsonValue(2.5) << "2.5";
    QTest::newRow("whole number") << QJsonValue(40) << "40";
    QTest::newRow("fifteen digits") << QJsonValue(0.1 + 0.2) << "0.3";
    QTest::newRow("large") << QJsonValue(1e20) << "1e+20";
    QTest::newRow("object compact") << QJsonValue(QJsonObject{{"a", 1}, {"b", QJsonArray{1, "x"}}})
                                    << R"({"a":1,"b":[1,"x"]})";
    QTest::newRow("array compact") << QJsonValue(QJsonArray{1, true}) << "[1,true]";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << "";
}

void tst_JsInterface::jsonValueToText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    QCOMPARE(JsInterface::json_value_to_text(value), expected);
}

void tst_JsInterface::percentEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unreserved kept") << "Az09-._~" << "Az09-._~";
    QTest::newRow("reserved and blank") << "a b/c?d=e&f" << "a%20b%2Fc%3Fd%3De%26f";
    QTest::newRow("utf-8, upper-case hex") << QString::fromUtf8("é€") << "%C3%A9%E2%82%AC";
    QTest::newRow("empty") << "" << "";
}

void tst_JsInterface::percentEncode()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(JsInterface::percent_encode(text), expected);
}

void tst_JsInterface::maskToken_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("long token") << "/cgi-bin/x?token=0123456789abcdefABCDEF&a=1"
                                << "/cgi-bin/x?token=01234567" + ellipsis + "&a=1";
    QTest::newRow("eight digits stay") << "token=01234567" << "token=01234567";
    QTest::newRow("two tokens") << "token=aaaaaaaab&token=bbbbbbbbcc"
                                << "token=aaaaaaaa" + ellipsis + "&token=bbbbbbbb" + ellipsis;
    QTest::newRow("no token") << "/view?key=1" << "/view?key=1";
}

void tst_JsInterface::maskToken()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(JsInterface::mask_token(address), expected);
}

void tst_JsInterface::randomName()
{
    const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{6}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString name = JsInterface::random_name();
        QVERIFY2(re.match(name).hasMatch(), qPrintable(name));
        seen.insert(name);
    }
    QVERIFY(seen.size() > 45);
}

void tst_JsInterface::defaultDownloadFolder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Downloads first") << QStringList{"Downloads", QString::fromUtf8("Téléchargements")}
                                     << "/Downloads/";
    QTest::newRow("French folder") << QStringList{QString::fromUtf8("Téléchargements")}
                                   << QString::fromUtf8("/Téléchargements/");
    QTest::newRow("neither") << QStringList{} << "/";
}

void tst_JsInterface::defaultDownloadFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QDir home(QDir::homePath());
    for (const QString& f : {QStringLiteral("Downloads"), QString::fromUtf8("Téléchargements")})
        home.rmdir(f);
    for (const QString& f : folders)
        QVERIFY(home.mkdir(f));
    QCOMPARE(JsInterface::default_download_folder(), QDir::homePath() + expected);
    for (const QString& f : folders)
        home.rmdir(f);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_JsInterface>(argc, argv);
}

#include "tst_JsInterface.moc"
