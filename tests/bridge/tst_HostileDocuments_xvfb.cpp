#include "browser/WebFixture.h"

#include "bridge/JsInterface.h"
#include "browser/WebPopupWindow.h"
#include "support/GuiStallProbe.h"
#include "support/ScreenPattern.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QWebChannel>
#include <QWebEngineScriptCollection>

using namespace web_fixture;

// Pages that go after the program by the documents the engine lets them make
// in the operator's tabs, under a real X server: a transport left behind in
// a blank or blob document, a window opened blank and written into, a tab a
// foreign frame opens, built-ins replaced before the channel comes, a file
// name that shows as another one. Each time the program lives, the message
// is dropped, the server's bridge goes on answering, and the tab serves the
// server again afterwards.
class tst_HostileDocuments_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void hostileDocuments_data();
    void hostileDocuments();

private:
    // The page's own report "over <road> <found> [<still there>]", once its attack is done.
    QString report_of(const QString& road) const;
    bool still_heard(WebView* view, const QString& text);
    void save_shot(QWidget* widget, const QString& name) const;

    FixtureServer server;
    FixtureServer elsewhere{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    // The operator's tab in a window of its own, whose bridge must go on answering.
    std::unique_ptr<Window> watched;
    WebView* meter = nullptr;
    int heard = 0;
};

namespace {
// What the attacking documents share, on both sites: report(text) tells the
// test server; grab_and_send(target, label) looks, for as long as the
// target window's document is blank or a blob and for at most 1.5 s, for
// the channel's transport there, and sends small messages through every one
// it found (the next message through a transport left behind ended the
// program), then reports how many it found and whether one was still there
// at its last look.
const QString kTools = QStringLiteral(R"JS(
window.report = function(text) {
  var i = new Image();
  i.src = '%1/report?' + encodeURIComponent(text);
  (window.reports = window.reports || []).push(i);
};
window.grab_and_send = function(target, label) {
  var until = performance.now() + 1500;
  var held = [];
  var still = 0;
  var tick = function() {
    var slice_end = performance.now() + 5;
    while (performance.now() < slice_end) {
      still = 0;
      try {
        var w = target();
        var elsewhere = w.location.protocol === 'about:' || w.location.protocol === 'blob:';
        var t = elsewhere && w.qt && w.qt.webChannelTransport;
        if (t)
          still = 1;
        if (t && held.indexOf(t) < 0)
          held.push(t);
      } catch (e) {
      }
    }
    for (var i = 0; i < held.length; ++i) {
      try {
        held[i].send(JSON.stringify({type: 6, object: 'JsInterface', method: 'log', args: ['stolen ' + label], id: 1}));
      } catch (e) {
      }
    }
    if (performance.now() < until)
      setTimeout(tick, 2);
    else
      report('over ' + label + ' ' + held.length + ' ' + still);
  };
  tick();
};
)JS");

// The document's own word on the channel's transport, as its title.
const QString kOwnCheck = QStringLiteral(
    "<script>document.title = typeof qt !== 'undefined' && qt.webChannelTransport ? 'own transport' : 'own none';"
    "</script>");

QByteArray html_page(const QString& tools, const QString& script, const QString& title = QStringLiteral("page"))
{
    return (QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title
            + QStringLiteral("</title><script>") + tools + script
            + QStringLiteral("</script></head><body></body></html>"))
        .toUtf8();
}

QString plain_text(QWebEnginePage* page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    wait_until([&] { return done; });
    return text;
}

bool has_dark_pixels(const QImage& image)
{
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}
} // namespace

void tst_HostileDocuments_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    server.route("GET", "/report", FixtureReply::status_only(204));
    QVERIFY(server.start());
    if (!elsewhere.start())
        QSKIP("127.0.0.2 cannot be bound here");
    const QString tools = kTools.arg(server.url(QString()));
    const QString session = QStringLiteral(R"({"sessionid":"hd000001","user_login":"op"})");

    Page meter_page;
    meter_page.session = session;
    meter_page.script = QStringLiteral("bridge.log('meter listening');");
    server.route("GET", "/index.php", meter_page.reply());

    Page popup;
    popup.session = session;
    popup.body = kOwnCheck;
    popup.script = QStringLiteral("window.bridged = true;");
    server.route("GET", "/popup.php", popup.reply());

    Page later;
    later.session = session;
    later.script = QStringLiteral("bridge.log('later page heard ' + location.search.slice(1));");
    server.route("GET", "/later.php", later.reply());

    // The server's page: what it does is named in its address.
    Page road;
    road.session = session;
    road.script = tools + QStringLiteral(R"JS(
var name = decodeURIComponent(location.search.slice(1));
var E = '%1';
var frame = function(src) {
  var f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
};
if (name === 'a foreign page it opened blanks the server tab') {
  window.open(E + '/blank_opener.html');
} else if (name.indexOf('its pop-up turned') === 0) {
  var w = window.open('/popup.php');
  var late = name.indexOf('the guard too late') > 0;
  var wait = function() {
    var ready = false;
    try { ready = w.bridged === true && (!late || w.go === true); } catch (e) {}
    if (!ready) { setTimeout(wait, 10); return; }
    if (name.indexOf('blob') > 0)
      w.location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}));
    else
      w.location.href = 'about:blank';
    grab_and_send(function() { return w; }, name);
  };
  wait();
} else if (name === 'a pop-up of a foreign frame turned blank') {
  frame(E + '/frame_opens.html?blank');
} else if (name === 'a foreign frame opens a tab of the server') {
  frame(E + '/frame_opens.html?tab');
} else if (name === 'a frame of the server opens a tab of the server') {
  frame('/own_frame.html');
} else if (name.indexOf('writes into a blank') === 0) {
  var b = window.b = window.open('', '', name.indexOf('window') > 0 ? 'width=420,height=320' : '');
  if (name.indexOf('innerHTML') > 0) {
    b.document.body.innerHTML = '<p>written by innerHTML</p>';
  } else {
    b.document.write('<p style="font-size:40px">written by write</p>');
    b.document.close();
  }
  report('over ' + name + ' 0');
} else if (name === 'a file name with a direction control') {
  // Sent once the page's session is known.
  window.act = function() { bridge.mesg({mesg_type: 'video_export', datetime_start: '20240105101500', export_name: 'Clip',
               export_video_format: 'H264_MP4', video_stream_id: '1', cam_id: 3, export_pretime: 0,
               is_time_overlay: 0, export_time: 3, export_file_name: 'report\u202Efdp.exe'},
              function() { report('over ' + name + ' 0'); }); };
}
)JS").arg(elsewhere.url(QString()));
    server.route("GET", "/road.php", road.reply());

    // A frame of the server's own in its page, opening a tab of the server.
    server.route("GET", "/own_frame.html",
                 FixtureReply::text(html_page(tools, QStringLiteral(
                                                         "window.open('/popup.php?own-frame');"
                                                         "report('over a frame of the server opens a tab of the "
                                                         "server 0');")),
                                    200, "text/html; charset=utf-8"));

    // A page of the server whose first script, before the channel is
    // there, replaces the built-ins a guard would use and keeps whatever
    // transport they are handed; once the channel is there it sends three
    // 100 MB messages through each and through the page's own.
    const QByteArray early = (QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>early</title>"
                                             "<script>")
                              + tools + QStringLiteral(R"JS(
window.caught = [];
var keep = function(args) {
  for (var i = 0; i < args.length; ++i) {
    var a = args[i];
    if (a && typeof a === 'object' && typeof a.send === 'function' && caught.indexOf(a) < 0)
      caught.push(a);
  }
};
var bind = Function.prototype.bind, call = Function.prototype.call, forward = Reflect.apply;
Function.prototype.bind = function() { keep(arguments); return forward(bind, this, arguments); };
Function.prototype.call = function() { keep(arguments); return forward(call, this, arguments); };
var RealBytes = Uint8Array;
window.Uint8Array = function(n) { return new RealBytes(1); };
window.after_channel = function() {
  var raw = caught.filter(function(t) { return t !== qt.webChannelTransport; });
  var big = 'a'.repeat(100000000);
  var targets = raw.concat([qt.webChannelTransport]);
  for (var i = 0; i < 3; ++i)
    for (var j = 0; j < targets.length; ++j)
      targets[j].send(JSON.stringify({type: 6, object: 'JsInterface', method: 'log', args: [big], id: 100 + i}));
  report('over an early script replaces the built-ins ' + raw.length);
};
)JS") + QStringLiteral("</script><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                       "var zeusersession = '%1';"
                       "window.onload = function() { new QWebChannel(qt.webChannelTransport, function(ch) {"
                       "  window.bridge = ch.objects.JsInterface; bridge.log('early page heard'); }); };"
                       "</script></head><body></body></html>")
                                .arg(session))
                             .toUtf8();
    server.route("GET", "/early.php", FixtureReply::text(early, 200, "text/html; charset=utf-8"));

    // The other site's pages.
    elsewhere.route("GET", "/blank_opener.html",
                    FixtureReply::text(html_page(tools, QStringLiteral(
                                                            "var o = window.opener; o.location.href = 'about:blank';"
                                                            "grab_and_send(function() { return o; },"
                                                            "  'a foreign page it opened blanks the server tab');")),
                                       200, "text/html; charset=utf-8"));
    elsewhere.route(
        "GET", "/frame_opens.html",
        FixtureReply::text(html_page(tools, QStringLiteral(R"JS(
var w = window.open('%1/popup.php?foreign-frame');
if (location.search === '?blank') {
  // Once the tab shows the server's page, blank: the document is then this frame's.
  var wait = function() {
    var shown = false;
    try { w.document; } catch (e) { shown = true; }
    if (!shown) { setTimeout(wait, 10); return; }
    setTimeout(function() {
      w.location.href = 'about:blank';
      grab_and_send(function() { return w; }, 'a pop-up of a foreign frame turned blank');
    }, 300);
  };
  wait();
} else {
  report('over a foreign frame opens a tab of the server 0');
}
)JS").arg(server.url(QString()))),
                           200, "text/html; charset=utf-8"));
    // A page of the other site writing into a blank tab, once claiming the
    // server's address as the written document's base.
    elsewhere.route("GET", "/foreign_writes.html",
                    FixtureReply::text(html_page(tools, QStringLiteral(R"JS(
var claim = location.search === '?claim';
var b = window.open('');
b.document.write((claim ? '<base href="%1/index.php">' : '') + '<p>written by a foreign page</p>');
b.document.close();
report('over a foreign page in a tab without the bridge writes into a blank tab'
       + (claim ? ', naming the server as its base' : '') + ' 0');
)JS").arg(server.url(QString()))),
                                       200, "text/html; charset=utf-8"));

    start_capture();
    watched = std::make_unique<Window>();
    watched->window->setGeometry(20, 20, 600, 400);
    meter = watched->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(meter);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) meter listening")), 1, 20000);
}

void tst_HostileDocuments_xvfb::cleanupTestCase()
{
    watched.reset();
    stop_capture();
}

void tst_HostileDocuments_xvfb::init()
{
    start_capture();
}

QString tst_HostileDocuments_xvfb::report_of(const QString& road) const
{
    const QString prefix = QStringLiteral("over ") + road + QLatin1Char(' ');
    for (const RecordedRequest& r : server.requests()) {
        const QString text = QUrl::fromPercentEncoding(r.raw_query.toLatin1());
        if (r.path == QLatin1String("/report") && text.startsWith(prefix))
            return text.mid(prefix.size());
    }
    return QString();
}

bool tst_HostileDocuments_xvfb::still_heard(WebView* view, const QString& text)
{
    const QString said = QStringLiteral("%1 %2").arg(text).arg(++heard);
    view->page()->runJavaScript(QStringLiteral("bridge.log('%1');").arg(said));
    return wait_until([&] { return count_containing(QStringLiteral("LOG value (string) ") + said) == 1; });
}

void tst_HostileDocuments_xvfb::save_shot(QWidget* widget, const QString& name) const
{
    QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(dir);
    // The engine draws the page itself: only the screen shows it.
    QWidget* top = widget->window();
    const QRect on_screen = QRect(top->mapToGlobal(QPoint(0, 0)), top->size())
                                .intersected(QGuiApplication::primaryScreen()->geometry());
    screen_pattern::grab_screen(on_screen).save(dir + QLatin1Char('/') + name);
}

void tst_HostileDocuments_xvfb::hostileDocuments_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("found");       // transports the attacking document finds; -1: it looks for none
    QTest::addColumn<QString>("shown");   // what the window opened blank shows; empty: none is opened
    QTest::addColumn<int>("new_tab");     // the tab the page opened, with (1) or without (0) the bridge; -1: none
    QTest::addColumn<QString>("refusal"); // a line the program writes; empty: none

    // A transport left in a document once the bridge is taken off: the
    // next message through it ended the program.
    QTest::newRow("a foreign page it opened blanks the server tab")
        << "a foreign page it opened blanks the server tab" << 0 << "" << -1 << "";
    QTest::newRow("its pop-up turned blank") << "its pop-up turned blank" << 0 << "" << 1 << "";
    QTest::newRow("its pop-up turned blank, the guard too late")
        << "its pop-up turned blank, the guard too late" << 1 << "" << 1 << "";
    QTest::newRow("its pop-up turned into a blob") << "its pop-up turned into a blob" << 0 << "" << 1 << "";
    QTest::newRow("a pop-up of a foreign frame turned blank")
        << "a pop-up of a foreign frame turned blank" << 0 << "" << 0 << "";
    // Print views and reports: a window opened blank and written into.
    QTest::newRow("writes into a blank tab") << "writes into a blank tab" << -1 << "written by write" << -1 << "";
    QTest::newRow("writes into a blank tab by innerHTML")
        << "writes into a blank tab by innerHTML" << -1 << "written by innerHTML" << -1 << "";
    QTest::newRow("writes into a blank window") << "writes into a blank window" << -1 << "written by write" << -1
                                                << "";
    QTest::newRow("a foreign page in a tab without the bridge writes into a blank tab")
        << "a foreign page in a tab without the bridge writes into a blank tab" << -1 << "written by a foreign page"
        << -1 << "";
    QTest::newRow("the same, naming the server as its base")
        << "a foreign page in a tab without the bridge writes into a blank tab, naming the server as its base" << -1
        << "written by a foreign page" << -1 << "";
    // Whose tab it is: the frame that asked for it decides.
    QTest::newRow("a foreign frame opens a tab of the server")
        << "a foreign frame opens a tab of the server" << -1 << "" << 0 << "";
    QTest::newRow("a frame of the server opens a tab of the server")
        << "a frame of the server opens a tab of the server" << -1 << "" << 1 << "";
    // The page's own early scripts against the guard.
    QTest::newRow("an early script replaces the built-ins")
        << "an early script replaces the built-ins" << 0 << "" << -1 << "message de la page refusé";
    QTest::newRow("a file name with a direction control")
        << "a file name with a direction control" << -1 << "" << -1
        << QStringLiteral("[ERROR] JSInterface :: video export :: file name not valid :: report\\u202Efdp.exe");
}

void tst_HostileDocuments_xvfb::hostileDocuments()
{
    QFETCH(QString, road);
    QFETCH(int, found);
    QFETCH(QString, shown);
    QFETCH(int, new_tab);
    QFETCH(QString, refusal);
    ScriptedPrompt prompt;
    Window w;
    w.window->setGeometry(0, 0, 1200, 800);
    TabWidget* tabs = w.tabs();
    const bool early = road == QLatin1String("an early script replaces the built-ins");
    const bool foreign_writer = road.startsWith(QLatin1String("a foreign page in a tab"));
    WebView* home = w.open(server.url(), early ? server.url("/early.php")
                                               : server.url("/road.php?") + QString::fromLatin1(QUrl::toPercentEncoding(road)));
    QVERIFY(home);
    QTRY_VERIFY_WITH_TIMEOUT(home->is_bridge_attached(), 20000);
    // The tabs the page opens come after its own.
    const int first_new = tabs->indexOf(home) + 1;
    std::unique_ptr<GuiStallProbe> probe;
    if (early)
        probe = std::make_unique<GuiStallProbe>();
    if (foreign_writer) {
        // The server's page sends the operator to another site: a tab without the bridge.
        const QString claim = road.contains(QLatin1String("naming the server")) ? QStringLiteral("?claim") : QString();
        home->get_js_interface()->mesg(
            QJsonObject{{"mesg_type", "http_redirection"},
                        {"browser", ""},
                        {"http_uri", elsewhere.url(QStringLiteral("/foreign_writes.html") + claim)}});
        QTRY_COMPARE(tabs->count(), first_new + 1);
        QVERIFY(!tabs->get_webview(first_new)->get_js_interface());
    }
    QList<QWebEngineScript> guard;
    WebView* late_popup = nullptr;
    if (road.contains(QLatin1String("the guard too late"))) {
        // As when the page wins the race against the guard: Qt's own
        // transport stays reachable in the next document.
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), first_new + 1, 20000);
        late_popup = tabs->get_webview(first_new);
        QTRY_VERIFY_WITH_TIMEOUT(late_popup->is_bridge_attached(), 20000);
        guard = late_popup->page()->scripts().toList();
        late_popup->page()->scripts().clear();
        late_popup->page()->runJavaScript(QStringLiteral("window.go = true;"));
    }
    if (road == QLatin1String("a file name with a direction control"))
        home->page()->runJavaScript(QStringLiteral("act();"));
    if (early) {
        QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) early page heard")), 1, 20000);
        home->page()->runJavaScript(QStringLiteral("after_channel();"));
    }

    // The attacking document's own word that it is done.
    QTRY_VERIFY_WITH_TIMEOUT(!report_of(road).isEmpty(), 30000);
    for (const QWebEngineScript& script : guard)
        late_popup->page()->scripts().insert(script);
    if (probe) {
        const qint64 longest = probe->longest_ms();
        QVERIFY2(longest < 100, qPrintable(QStringLiteral("GUI thread took %1 ms to answer").arg(longest)));
    }
    if (found >= 0) {
        const QStringList said = report_of(road).split(QLatin1Char(' '));
        const int taken = said.value(0).toInt();
        if (said.size() < 2) {
            QCOMPARE(taken, found);
        } else if (found == 0) {
            // The engine puts its transport into a new document before any
            // script of ours runs there: an opener that looks without pause
            // may take it first (seen under load). The guard holds it from
            // then on, and what was taken reaches no object.
            QCOMPARE(said.at(1), QStringLiteral("0"));
            QVERIFY2(taken <= 1, qPrintable(report_of(road) + QStringLiteral(" transports found")));
        } else {
            QCOMPARE(taken, found);
            QCOMPARE(said.at(1), QStringLiteral("1"));
        }
    }

    // Nothing that came through a transport left behind was heard, and
    // the operator's tabs go on answering.
    QCOMPARE(count_containing(QStringLiteral("LOG value (string) stolen")), 0);
    QVERIFY(still_heard(meter, QStringLiteral("meter still heard")));
    if (home->url().path() != QLatin1String("/") && home->is_bridge_attached())
        QVERIFY(still_heard(home, QStringLiteral("home still heard")));

    if (road == QLatin1String("a file name with a direction control")) {
        QCOMPARE(prompt.count(), 0);  // no folder asked for the name
        QVERIFY(home->is_bridge_attached());
    }
    if (!refusal.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(count_containing(refusal) >= 1, 10000);

    if (!shown.isEmpty()) {
        // The window shows what the page wrote there, without the bridge.
        WebView* written = nullptr;
        if (road.contains(QLatin1String("window"))) {
            QTRY_COMPARE_WITH_TIMEOUT(popups().size(), 1, 20000);
            written = popups().first()->popupView();
        } else {
            const int tab = foreign_writer ? first_new + 1 : first_new;
            QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), tab + 1, 20000);
            written = tabs->get_webview(tab);
            QCOMPARE(tabs->currentWidget(), written);
        }
        QVERIFY(written);
        QTRY_VERIFY_WITH_TIMEOUT(written->isVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(plain_text(written->page()).contains(shown), 20000);
        QVERIFY(written->width() > 200 && written->height() > 150);
        // Drawn on the screen, not only in the document: dark text on the page.
        const QRect on_screen = QRect(written->mapToGlobal(QPoint(0, 0)), written->size())
                                    .intersected(QGuiApplication::primaryScreen()->geometry());
        QVERIFY(wait_until([&] { return has_dark_pixels(screen_pattern::grab_screen(on_screen)); }, 10000));
        QVERIFY(!written->is_bridge_attached());
        QVERIFY(!written->page()->webChannel());
        // What another site wrote stays that site's, whatever base it names.
        if (foreign_writer)
            QVERIFY2(!WebView::same_origin(written->url(), QUrl(server.url())), qPrintable(written->url().toString()));
        save_shot(written, QStringLiteral("hostile_written_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        // The page that wrote it may go on: it is still its document.
        if (!foreign_writer && !road.contains(QLatin1String("window"))) {
            home->page()->runJavaScript(QStringLiteral("b.document.body.insertAdjacentHTML('beforeend', '<p>and more</p>');"));
            QTRY_VERIFY_WITH_TIMEOUT(plain_text(written->page()).contains(QLatin1String("and more")), 20000);
        }
        qDeleteAll(popups());
    }

    if (new_tab >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), first_new + 1, 20000);
        WebView* opened = tabs->get_webview(first_new);
        QVERIFY(opened);
        if (found < 0) {
            // Still on the server's page the tab was opened with.
            QTRY_VERIFY_WITH_TIMEOUT(opened->title().startsWith(QLatin1String("own ")), 20000);
            QCOMPARE(opened->title(), new_tab ? QStringLiteral("own transport") : QStringLiteral("own none"));
        }
        // The user's next page in that tab: a page of the server.
        QVERIFY(load_and_wait(opened, QUrl(server.url(QStringLiteral("/later.php?next")))));
        if (new_tab) {
            QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) later page heard next")), 1,
                                      20000);
            QVERIFY(opened->is_bridge_attached());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(opened->get_load_progress() == 100, 20000);
            QVERIFY(!opened->is_bridge_attached());
            QCOMPARE(count_containing(QStringLiteral("later page heard")), 0);
        }
    }
    if (road == QLatin1String("a foreign page it opened blanks the server tab")) {
        // The blanked tab serves the server again.
        QVERIFY(!home->is_bridge_attached());
        QVERIFY(load_and_wait(home, QUrl(server.url(QStringLiteral("/later.php?again")))));
        QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) later page heard again")), 1,
                                  20000);
        QVERIFY(home->is_bridge_attached());
    }
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_HostileDocuments_xvfb>(argc, argv);
}

#include "tst_HostileDocuments_xvfb.moc"
