#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "bridge/JsInterfaceFacade.h"
#include "support/GuiStallProbe.h"

#include <QJsonArray>
#include <QPointer>
#include <QWebChannel>
#include <QStackedWidget>
#include <QWebEngineScriptCollection>

using namespace web_fixture;

// Which documents get the page bridge: only those of the tab's server, in
// tabs that a page of the server opened. Tabs that pages open with
// window.open, on another site or blank, never see qt.webChannelTransport,
// so the pages there cannot load the GUI thread through it; a page of
// another site that got it all the same is heard by no member of the bridge.
class tst_PageBridgeOrigins : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void openedTabsGetNoTransport_data();
    void openedTabsGetNoTransport();
    void aServerPageCuttingTheCopyShortGetsItsBridge();
    void aDocumentElsewhereTakesNoTransport();
    void everyMemberRefusesAnotherOrigin_data();
    void everyMemberRefusesAnotherOrigin();
    void messagesBeforeTheChannelAreBounded();
    void guardRefusesDocuments_data();
    void guardRefusesDocuments();

private:
    FixtureServer server;
    FixtureServer elsewhere{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    // The operator's tab, in a window of its own, measuring its round trips.
    std::unique_ptr<Window> watched;
    WebView* meter = nullptr;
};

namespace {
// What the page of the tab finds of the channel's transport, as its title.
const QString kOwnCheck = QStringLiteral(
    "<script>document.title = typeof qt !== 'undefined' && qt.webChannelTransport ? 'own transport' : 'own none';"
    "</script>");

// open_and_try(address): opens a window and looks for the channel's
// transport in it until its look is over: the window's document is the one
// it was opened for and complete, or (another site's) that document says it
// has looked itself. Found, it sends it five messages of 100 MB. The outcome
// becomes the opener's title.
const QString kOpenAndTry = QStringLiteral(R"JS(
window.open_and_try = function(address) {
  var w = window.open(address);
  var looked = false;
  window.addEventListener('message', function(e) {
    if (e.source === w && e.data === 'looked')
      looked = true;
  });
  var look = function() {
    var transport = null;
    var complete = false;
    try {
      transport = w.qt && w.qt.webChannelTransport;
      complete = w.document.readyState === 'complete' && (address === '' || w.location.href !== 'about:blank');
    } catch (e) {
    }
    if (transport) {
      var big = 'a'.repeat(100000000);
      for (var i = 0; i < 5; ++i)
        transport.send(big);
      document.title = 'opened: sent';
    } else if (complete || looked) {
      document.title = 'opened: none';
    } else {
      setTimeout(look, 10);
    }
  };
  look();
};)JS");

// What the other site's page does once it has looked for itself: tells the
// window that opened it.
const QString kTellOpener = QStringLiteral("<script>if (window.opener) opener.postMessage('looked', '*');</script>");

// The page's answer to a script, waited for.
QVariant run_script(WebView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    wait_until([&] { return done; });
    return result;
}

// The server's page in a tab of w, once its bridge is attached; null when it is not.
WebView* bridged_home(Window& w, const FixtureServer& server)
{
    w.window->setGeometry(660, 20, 600, 400);
    WebView* home = w.open(server.url(), server.url("/index.php?key=1"));
    return home && wait_until([&] { return home->is_bridge_attached(); }) ? home : nullptr;
}

bool wait_title(WebView* view, const QString& title)
{
    return wait_until([&] { return view->title() == title; }, 10000);
}

// Hands each child the watched object takes, as it takes it.
class ChildWatch : public QObject
{
public:
    explicit ChildWatch(std::function<void(QObject*)> taken_) : taken(std::move(taken_)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            taken(static_cast<QChildEvent*>(event)->child());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QObject*)> taken;
};

// Stands in for the bridge on a channel of the test's own.
class Probe : public QObject
{
    Q_OBJECT
public:
    QList<int> hits;
    Q_INVOKABLE void hit(int n) { hits << n; }
};
} // namespace

void tst_PageBridgeOrigins::initTestCase()
{
    reset_state();
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"po000001","user_login":"op"})");
    home.body = kOwnCheck;
    home.script = kOpenAndTry
        // A round trip every 20 ms: the slowest one and how many there were.
        + QStringLiteral("window.trips = {slowest: 0, count: 0};"
                         "setInterval(function() {"
                         "  var sent = performance.now();"
                         "  bridge.mesg('round trip', function() {"
                         "    trips.slowest = Math.max(trips.slowest, performance.now() - sent); ++trips.count;"
                         "  });"
                         "}, 20);"
                         "bridge.log('home listening');");
    server.route("GET", "/index.php", home.reply());
    Page later;
    later.session = home.session;
    later.body = kOwnCheck;
    later.script = QStringLiteral("bridge.log('later page heard');");
    server.route("GET", "/later.php", later.reply());
    // A page of the server with a frame of the server: the frame says what
    // it found of qt, as the page's title.
    Page framed;
    framed.session = home.session;
    framed.body = QStringLiteral("<script>addEventListener('message', function(e) { document.title = e.data; });"
                                 "</script><iframe src=\"/frame.html\"></iframe>");
    server.route("GET", "/framed.php", framed.reply());
    server.route("GET", "/frame.html",
                 FixtureReply::text("<!DOCTYPE html><html><body><script>"
                                    "parent.postMessage('frame: ' + typeof qt, '*');</script></body></html>",
                                    200, "text/html; charset=utf-8"));
    // A page of the server that sends as soon as it can, then says so.
    server.route("GET", "/unreported.php",
                 FixtureReply::text("<!DOCTYPE html><html><head><title>unreported</title><script>"
                                    "qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'JsInterface', "
                                    "method: 'log', args: ['unreported heard'], id: 1}));"
                                    "document.title = 'sent';</script></head><body></body></html>",
                                    200, "text/html; charset=utf-8"));
    QVERIFY(server.start());

    Page attack;
    attack.body = kOwnCheck + QStringLiteral("<script>") + kOpenAndTry + QStringLiteral("</script>") + kTellOpener;
    elsewhere.route("GET", "/attack.html", attack.reply());
    // A page that waits for a transport and the test's word, then calls
    // one member of the bridge, named in its address, and says when the
    // call was answered.
    const QByteArray members = R"(<!DOCTYPE html><html><head><title>members</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script><script>
var member = decodeURIComponent(location.search.slice(1));
var wait = function() {
  if (!(window.go && window.qt && qt.webChannelTransport)) { setTimeout(wait, 10); return; }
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

    start_capture();
    watched = std::make_unique<Window>();
    watched->window->setGeometry(20, 20, 600, 400);
    meter = watched->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(meter);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) home listening")), 1, 20000);
    QVERIFY(meter->is_bridge_attached());
}

void tst_PageBridgeOrigins::cleanupTestCase()
{
    watched.reset();
    stop_capture();
}

void tst_PageBridgeOrigins::init()
{
    start_capture();
}

void tst_PageBridgeOrigins::openedTabsGetNoTransport_data()
{
    QTest::addColumn<QString>("opener");   // "elsewhere": a page of another site, in a tab without the bridge
    QTest::addColumn<QString>("address");  // what it opens: "" or "elsewhere"
    QTest::addColumn<bool>("bridged_later");
    QTest::newRow("a page of another site opens a blank tab") << "elsewhere" << "" << false;
    QTest::newRow("the server's page opens a blank tab") << "server" << "" << true;
    QTest::newRow("the server's page opens a tab on another site") << "server" << "elsewhere" << true;
}

void tst_PageBridgeOrigins::openedTabsGetNoTransport()
{
    QFETCH(QString, opener);
    QFETCH(QString, address);
    QFETCH(bool, bridged_later);
    Window w;
    WebView* home = bridged_home(w, server);
    QVERIFY(home);
    TabWidget* tabs = w.tabs();
    WebView* opening = home;
    if (opener == QLatin1String("elsewhere")) {
        // The server's page sends the operator to another site: a tab without the bridge.
        tabs->setCurrentWidget(home);
        const int before = tabs->count();
        home->get_js_interface()->mesg(QJsonObject{{"mesg_type", "http_redirection"},
                                                   {"browser", ""},
                                                   {"http_uri", elsewhere.url(QStringLiteral("/attack.html"))}});
        QCOMPARE(tabs->count(), before + 1);
        opening = tabs->get_webview(before);
        QVERIFY(opening && !opening->get_js_interface());
        QVERIFY(wait_title(opening, QStringLiteral("own none")));
    }

    const int before = tabs->count();
    const QString target = address.isEmpty() ? QString() : elsewhere.url(QStringLiteral("/attack.html"));
    opening->page()->runJavaScript(QStringLiteral("open_and_try('%1')").arg(target));
    QTRY_COMPARE(tabs->count(), before + 1);
    WebView* opened = tabs->get_webview(before);
    QVERIFY(opened);
    // From the moment the tab is there: what its pages could do to the GUI thread.
    auto probe = std::make_unique<GuiStallProbe>();
    run_script(meter, QStringLiteral("trips.slowest = 0; trips.count = 0;"));
    // The opener keeps looking from the front.
    tabs->setCurrentWidget(opening);
    QTRY_VERIFY_WITH_TIMEOUT(opening->title().startsWith(QLatin1String("opened: ")), 30000);
    if (!address.isEmpty())
        QVERIFY(wait_title(opened, QStringLiteral("own none")));
    // A round trip of the operator's tab after the look.
    QVERIFY(wait_until([&] { return run_script(meter, QStringLiteral("trips.count")).toInt() > 0; }));
    const qint64 longest = probe->longest_ms();
    probe.reset();
    const QJsonObject trips = QJsonDocument::fromJson(run_script(meter, QStringLiteral("JSON.stringify(trips)"))
                                                          .toString()
                                                          .toUtf8())
                                  .object();

    // The operator's tab went on answering.
    QVERIFY2(longest < 100, qPrintable(QStringLiteral("GUI thread took %1 ms to answer").arg(longest)));
    QVERIFY(trips.value("count").toInt() > 0);
    QVERIFY2(trips.value("slowest").toDouble() < 100, qPrintable(QString::number(trips.value("slowest").toDouble())));
    // No document of the new tab had the transport, nor its opener through it.
    QCOMPARE(opening->title(), QStringLiteral("opened: none"));
    QCOMPARE(run_script(opened, QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    QVERIFY(!opened->page()->webChannel());
    QVERIFY(!opened->is_bridge_attached());
    QCOMPARE(count_containing(QStringLiteral("message de la page refusé")), 0);

    // A page of the server loaded there later gets its bridge only in a tab
    // a page of the server opened.
    QVERIFY(load_and_wait(opened, QUrl(server.url(QStringLiteral("/later.php")))));
    QVERIFY(wait_title(opened, bridged_later ? QStringLiteral("own transport") : QStringLiteral("own none")));
    if (bridged_later) {
        QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) later page heard")), 1, 20000);
        QVERIFY(opened->is_bridge_attached());
    } else {
        QVERIFY(!opened->get_js_interface());
        QVERIFY(!opened->page()->webChannel());
    }
}

void tst_PageBridgeOrigins::aServerPageCuttingTheCopyShortGetsItsBridge()
{
    // A tab the server's page opened blank shows a copy of its document;
    // a page of the server asked for before the copy is in cuts it short,
    // and the engine then tells no start of that page's own.
    bool cut = false;
    WebView* opened = nullptr;
    Window w;
    WebView* home = bridged_home(w, server);
    QVERIFY(home);
    TabWidget* tabs = w.tabs();
    // Watched from the moment the tab is added: the copy follows its blank document at once.
    auto* stack = tabs->findChild<QStackedWidget*>();
    QVERIFY(stack);
    ChildWatch watch([&](QObject* child) {
        if (opened || !(opened = qobject_cast<WebView*>(child)))
            return;
        connect(opened, &QWebEngineView::loadStarted, opened, [&] {
            if (!cut && opened->is_written_by_page()) {
                cut = true;
                opened->load(server.url(QStringLiteral("/later.php")));
            }
        });
    });
    stack->installEventFilter(&watch);
    home->page()->runJavaScript(QStringLiteral("window.open('');"));
    QTRY_VERIFY_WITH_TIMEOUT(cut, 20000);

    // The page of the server is judged as any other: its bridge, and the window shown.
    QVERIFY(wait_title(opened, QStringLiteral("own transport")));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) later page heard")), 1, 20000);
    QVERIFY(opened->is_bridge_attached());
    QVERIFY(!opened->is_written_by_page());
    QTRY_VERIFY(opened->isVisible());
}

void tst_PageBridgeOrigins::aDocumentElsewhereTakesNoTransport()
{
    Window w;
    WebView* view = w.open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QTRY_VERIFY(view->is_bridge_attached());
    QWebChannel* channel = view->page()->webChannel();
    QVERIFY(load_and_wait(view, QUrl(elsewhere.url(QStringLiteral("/attack.html")))));
    QVERIFY(wait_title(view, QStringLiteral("own none")));
    // Off the bridge, onto a channel that publishes nothing: one taken away
    // would leave the engine without the transport's host.
    QWebChannel* idle = view->page()->webChannel();
    QVERIFY(idle && idle != channel);
    QVERIFY(idle->registeredObjects().isEmpty());
    // The channel put on the page while that document shows, as if at the
    // wrong moment: the document still has no transport.
    view->page()->setWebChannel(channel);
    QCOMPARE(run_script(view, QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    view->page()->setWebChannel(idle);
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
    QTRY_VERIFY(view->is_bridge_attached());
    QPointer<JsInterface> bridge = view->get_js_interface();
    QPointer<JsInterfaceFacade> facade = bridge->facade();
    QWebChannel* channel = view->page()->webChannel();
    QVERIFY(channel);
    // A page of another site that got round the guard and got the channel.
    view->page()->scripts().clear();
    QVERIFY(load_and_wait(view, QUrl(elsewhere.url(QStringLiteral("/members.html?")) + member)));
    QVERIFY(!view->is_bridge_attached());
    QWebChannel* idle = view->page()->webChannel();
    view->page()->setWebChannel(channel);
    view->page()->runJavaScript(QStringLiteral("window.go = true;"));
    QSignalSpy to_page(bridge.data(), &JsInterface::signalmesg);
    start_capture();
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
    view->page()->setWebChannel(idle);
}

void tst_PageBridgeOrigins::messagesBeforeTheChannelAreBounded()
{
    // A page of the server that sends before its document has the channel:
    // a view on a plain engine page, whose guard's word is never heard, so
    // its channel never comes by itself.
    const int sent = JsInterface::kMaxMessagesBeforeChannel + 5;
    const QByteArray page = QStringLiteral(R"(<!DOCTYPE html><html><head><title>early</title><script>
for (var i = 0; i < %1; ++i)
  qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'probe', method: 'hit', args: [i], id: i + 1}));
document.title = 'sent';
</script></head><body></body></html>)")
                                .arg(sent)
                                .toUtf8();
    server.route("GET", "/early.php", FixtureReply::text(page, 200, "text/html; charset=utf-8"));
    auto* loose = new WebView(false, QString(), nullptr, false);
    loose->set_server_origin(QUrl(server.url()));
    loose->init_web_channel();
    QVERIFY(load_and_wait(loose, QUrl(server.url(QStringLiteral("/early.php")))));
    QVERIFY(wait_title(loose, QStringLiteral("sent")));
    QVERIFY(!loose->is_bridge_attached());

    Probe probe;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("probe"), &probe);
    loose->page()->setWebChannel(&channel);
    // One more, sent once the channel is there, comes after those kept.
    loose->page()->runJavaScript(QStringLiteral(
        "qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'probe', method: 'hit', args: [999], id: 999}));"));
    QTRY_VERIFY_WITH_TIMEOUT(probe.hits.contains(999), 20000);
    QList<int> kept;
    for (int i = 0; i < JsInterface::kMaxMessagesBeforeChannel; ++i)
        kept << i;
    kept << 999;
    QCOMPARE(probe.hits, kept);
    delete loose;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_PageBridgeOrigins::guardRefusesDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("a frame of the server's origin in a page of the server") << "frame";
    QTest::newRow("a document of the server the guard did not report") << "unreported";
}

void tst_PageBridgeOrigins::guardRefusesDocuments()
{
    QFETCH(QString, document);
    if (document == QLatin1String("frame")) {
        // Only the main frame's document takes the transport: a frame, of the
        // server's origin too, finds no qt object.
        Window w;
        WebView* view = w.open(server.url(), server.url("/framed.php"));
        QVERIFY(view);
        QTRY_VERIFY(view->is_bridge_attached());
        QVERIFY(wait_until([&] { return view->title().startsWith(QLatin1String("frame: ")); }));
        QCOMPARE(view->title(), QStringLiteral("frame: undefined"));
        return;
    }
    // A view on a plain engine page: the guard stands in for the transport
    // but its word on the document is never heard.
    auto loose = std::make_unique<WebView>(false, QString(), nullptr, false);
    loose->set_server_origin(QUrl(server.url()));
    loose->init_web_channel();
    QVERIFY(load_and_wait(loose.get(), QUrl(server.url(QStringLiteral("/unreported.php")))));
    // The page's own word that it sent.
    QVERIFY(wait_title(loose.get(), QStringLiteral("sent")));
    QVERIFY(!loose->is_bridge_attached());
    QVERIFY(!loose->page()->webChannel());
    QCOMPARE(count_containing(QStringLiteral("unreported heard")), 0);
    loose.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_PageBridgeOrigins>(argc, argv);
}

#include "tst_PageBridgeOrigins.moc"
