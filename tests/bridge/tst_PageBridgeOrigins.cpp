#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/JsInterfaceFacade.h"

#include <QPointer>
#include <QWebChannel>

using namespace web_fixture;

// A page of another site that has the channel's transport is heard by no
// member of the bridge.
class tst_PageBridgeOrigins : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everyMemberRefusesAnotherOrigin_data();
    void everyMemberRefusesAnotherOrigin();

private:
    FixtureServer server;
    FixtureServer elsewhere{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
};

namespace {
// Waits in short steps: the pages' traffic never lets one long turn of the
// event loop end.
template <typename Predicate>
bool wait_until(Predicate done, int timeout_ms = 20000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool wait_title(WebView* view, const QString& title)
{
    return wait_until([&] { return view->title() == title; }, 10000);
}
} // namespace

void tst_PageBridgeOrigins::initTestCase()
{
    reset_state();
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"po000001","user_login":"op"})");
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());
    // A page that waits for a transport, then calls one member of the
    // bridge, named in its address, and says when the call was answered.
    const QByteArray members = R"(<!DOCTYPE html><html><head><title>members</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script><script>
var member = decodeURIComponent(location.search.slice(1));
var wait = function() {
  if (!(window.qt && qt.webChannelTransport)) { setTimeout(wait, 10); return; }
  new QWebChannel(qt.webChannelTransport, function(channel) {
    var bridge = channel.objects.JsInterface;
    var done = function() { document.title = 'answered ' + member; };
    if (member === 'log') bridge.log('from elsewhere', done);
    else if (member === 'mesg text') bridge.mesg('from elsewhere', done);
    else if (member === 'mesg object') bridge.mesg({mesg_type: 'get_browsers_list', http_uri: 'https://127.0.0.1:9/x'}, done);
    else if (member === 'recv_mesg_from_cpp') bridge.recv_mesg_from_cpp({mesg_type: 'from elsewhere'}, done);
    else if (member === 'hide_all_plugins') bridge.hide_all_plugins(done);
    else if (member === 'show_all_plugins') bridge.show_all_plugins(done);
    else if (member === 'deleteLater') bridge.deleteLater(done);
  });
};
wait();
</script></head><body></body></html>)";
    elsewhere.route("GET", "/members.html", FixtureReply::text(members, 200, "text/html; charset=utf-8"));
    if (!elsewhere.start())
        QSKIP("127.0.0.2 cannot be bound here");
}

void tst_PageBridgeOrigins::cleanupTestCase()
{
    stop_capture();
}

void tst_PageBridgeOrigins::init()
{
    start_capture();
}

void tst_PageBridgeOrigins::everyMemberRefusesAnotherOrigin_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("refusal");  // the operation of the refusal line; empty: none written
    QTest::addColumn<QStringList>("not_done");  // lines of what the call would have done
    QTest::newRow("log") << "log" << "log" << QStringList{"LOG value (string) from elsewhere"};
    QTest::newRow("mesg, a text") << "mesg text" << "mesg" << QStringList{"MESG value (string) from elsewhere"};
    QTest::newRow("mesg, a message") << "mesg object" << "mesg" << QStringList{"get browsers list"};
    QTest::newRow("recv_mesg_from_cpp") << "recv_mesg_from_cpp" << "recv_mesg_from_cpp" << QStringList();
    QTest::newRow("hide_all_plugins") << "hide_all_plugins" << "hide_all_plugins"
                                      << QStringList{"JsInterface :: hide_all_plugins", "hide all plugin"};
    QTest::newRow("show_all_plugins") << "show_all_plugins" << "show_all_plugins"
                                      << QStringList{"JsInterface :: show_all_plugins", "show all plugin"};
    // The channel itself never deletes an object registered on it.
    QTest::newRow("deleteLater") << "deleteLater" << "" << QStringList();
}

void tst_PageBridgeOrigins::everyMemberRefusesAnotherOrigin()
{
    QFETCH(QString, member);
    QFETCH(QString, refusal);
    QFETCH(QStringList, not_done);
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QPointer<JsInterface> bridge = view->get_js_interface();
    QPointer<JsInterfaceFacade> facade = bridge->facade();
    QWebChannel* channel = view->page()->webChannel();
    QVERIFY(channel);
    QSignalSpy to_page(bridge.data(), &JsInterface::signalmesg);
    start_capture();
    view->load(QUrl(elsewhere.url(QStringLiteral("/members.html?")) + member));
    QVERIFY(wait_title(view, QStringLiteral("answered ") + member));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QString prefix = QStringLiteral("[WARN] JSInterface :: %1 :: message from another origin dropped").arg(refusal);
    QCOMPARE(count_containing(QStringLiteral("message from another origin dropped")), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty())
        QCOMPARE(count_containing(prefix), 1);
    for (const QString& line : not_done)
        QCOMPARE(count_containing(line), 0);
    QCOMPARE(to_page.size(), 0);
    QVERIFY(bridge && facade);
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("JsInterface")), facade.data());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_PageBridgeOrigins>(argc, argv);
}

#include "tst_PageBridgeOrigins.moc"
