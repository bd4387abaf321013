/*
 * Exercises a PtzCtrlWeb relay against a local FixtureServer, comparing the status the relay emits
 * and the GET that the server recorded. The data-driven tests name a request by a form key, which
 * send() turns into the matching relay call. Tests start their server before taking its address,
 * and attach their signal spies before sending. Slow or silent replies keep the relay busy, so a
 * second call meets a request still in flight. Accepted certificates are held in static state, so
 * they are cleared before each test.
 */
#include "net/AcceptedCertificates.h"
#include "ptz/PtzCtrlWeb.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// query_forms() searches the captured log for this text to check masking, so it must not turn up
// in a log line by chance.
const QString session = "f00dcafe";

// The platform server's PTZ event address.
QString event_address(const FixtureServer& server)
{
    // The address already has a query, so the relay has to join its own parameters to idcam=12
    // with an ampersand.
    return server.url("/ptz_event.php?idcam=12");
}

// An event address that answers after 300 ms: the relay stays busy meanwhile.
void route_slow_event(FixtureServer& server)
{
    FixtureReply slow = FixtureReply::text("OK");
    // Shorter than the 500 ms before a security stop, so the slow request has normally ended by
    // the time the owner repeats its release.
    slow.delay_ms = 300;
    server.route("GET", "/ptz_event.php", slow);
}

// Maps a form key of the data tables to a relay call. A key without a branch of its own ends in
// the right click, so a new form needs a branch here. The fractional and negative coordinates are
// there to show the rounding.
void send(PtzCtrlWeb& relay, const QString& form, const QString& url, const QString& sid = session)
{
    if (form == "area")
        relay.post_area(url, QRect(10, 20, 300, 200), 1280, 720, sid);
    else if (form == "clic")
        relay.post_clic(url, 99.9, -0.7, 1280, 720, sid);
    else if (form == "holdclic")
        relay.post_continuous(url, true, 12.5, 40.2, 1280, 720, sid);
    else if (form == "releaseclic")
        relay.post_continuous(url, false, 0, 0, 1280, 720, sid);
    else if (form == "zoom")
        relay.post_zoom(url, "1", "0", 1280, 720, sid);
    else if (form == "joystick")
        relay.joystick(url, 25, -10.5, 0, sid);
    else
        relay.post_rightclic(url, 1280, 720, sid);
}

} // namespace

class tst_PtzCtrlWeb : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row as well, so the certificate accepted in one row of
    // certificates() cannot help another row.
    void init() { AcceptedCertificates::clear_for_tests(); }
    void query_forms_data();
    void query_forms();
    void texts_are_percent_encoded();
    void refused_while_busy_data();
    void refused_while_busy();
    void security_stop_after_a_refused_release();
    void joystick_stop_refused_while_busy();
    void outcomes_data();
    void outcomes();
    void certificates_data();
    void certificates();
};

void tst_PtzCtrlWeb::query_forms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("query");
    // The joystick request has no resolution, so its row spells out the session parameter instead
    // of using this tail.
    const QString tail = "&resolution=1280x720&PHPSESSID=" + session;
    QTest::newRow("area") << "area" << "idcam=12&area=10,20,300,200" + tail;
    // send() passes 99.9 and -0.7. Cutting gives 99 and 0, where rounding to nearest would give
    // 100 and -1.
    QTest::newRow("click: cut toward zero") << "clic" << "idcam=12&clic=99,0" + tail;
    QTest::newRow("held click") << "holdclic" << "idcam=12&holdclic=12,40" + tail;
    QTest::newRow("release") << "releaseclic" << "idcam=12&releaseclic=0,0" + tail;
    QTest::newRow("wheel zoom") << "zoom" << "idcam=12&zoom=1,0" + tail;
    // The tilt of -10.5 becomes -10; rounding down would give -11.
    QTest::newRow("joystick: no resolution") << "joystick" << "idcam=12&joystick=25,-10,0&PHPSESSID=" + session;
    QTest::newRow("right click") << "rightclic" << "idcam=12&rightclic=1" + tail;
}

void tst_PtzCtrlWeb::query_forms()
{
    QFETCH(QString, form);
    QFETCH(QString, query);
    FixtureServer server;
    server.route("GET", "/ptz_event.php", FixtureReply::text("OK"));
    QVERIFY(server.start());
    LogCapture log;
    PtzCtrlWeb relay;
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    send(relay, form, event_address(server));
    // Checked before the event loop runs again: the relay must be busy from the call itself, or a
    // second call made straight after it would get through.
    QVERIFY(!relay.is_ready());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QVERIFY(relay.is_ready());

    const RecordedRequest r = server.last_request();
    QCOMPARE(r.method, QByteArray("GET"));
    // Compares the undecoded query, so the order of the parameters and their escaping count too.
    QCOMPARE(r.raw_query, query);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(r.header("Connection").toLower(), QByteArray("keep-alive"));
    QVERIFY(!r.header("User-Agent").isEmpty());
    // Of the four keys ending in "clic", this leaves holdclic and releaseclic, the two that go
    // through post_continuous().
    if (form.endsWith("clic") && form != "clic" && form != "rightclic")
        QVERIFY(log.any_contains("[INFO] PTZ Ctrl Web :: post continuous :: "));
    QVERIFY(!log.any_contains(session));  // addresses are logged masked
}

void tst_PtzCtrlWeb::texts_are_percent_encoded()
{
    FixtureServer server;
    server.route("GET", "/ptz_event.php", FixtureReply::text("OK"));
    QVERIFY(server.start());
    PtzCtrlWeb relay;
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    relay.post_zoom(event_address(server), "1&rightclic=1", "0 #", 640, 480, "a&b=c");
    QVERIFY(finished.wait(10000));
    const RecordedRequest r = server.last_request();
    // Unescaped, the first zoom text would end at its ampersand and add a rightclic=1 parameter of
    // its own. Escaped, it stays inside zoom, while the comma joining the two texts remains
    // literal.
    QCOMPARE(r.raw_query, QStringLiteral("idcam=12&zoom=1%26rightclic%3D1,0%20%23&resolution=640x480&PHPSESSID=a%26b%3Dc"));
    QCOMPARE(r.query.queryItemValue("PHPSESSID", QUrl::FullyDecoded), QStringLiteral("a&b=c"));
    QVERIFY(!r.query.hasQueryItem("rightclic"));
}

void tst_PtzCtrlWeb::refused_while_busy_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("warning");  // empty: none
    const QString busy = "[WARN] PTZ Ctrl Web :: previous request not finished";
    QTest::newRow("area") << "area" << busy;
    QTest::newRow("click") << "clic" << "[WARN] PTZ Ctrl Web :: clic :: previous request not finished";
    QTest::newRow("zoom") << "zoom" << busy;
    QTest::newRow("right click") << "rightclic" << busy;
    // The empty warning skips the log check for this form; the dropped request still shows in the
    // request count.
    QTest::newRow("held click") << "holdclic" << "";
    // The warning prints the values as given, -10.5 here, not the cut -10 that a sent query would
    // have.
    QTest::newRow("joystick") << "joystick"
                              << "[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending 25x-10.5x0";
}

void tst_PtzCtrlWeb::refused_while_busy()
{
    QFETCH(QString, form);
    QFETCH(QString, warning);
    FixtureServer server;
    route_slow_event(server);
    QVERIFY(server.start());
    LogCapture log;
    PtzCtrlWeb relay;
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    send(relay, form, event_address(server));
    send(relay, form, event_address(server));  // refused: dropped
    if (!warning.isEmpty())
        QVERIFY(log.contains_line(warning));
    // Refusing these forms must not arm the security stop timer. The lookup relies on the timer
    // being a child object of the relay.
    QVERIFY(!relay.findChild<QTimer*>()->isActive());
    QVERIFY(finished.wait(10000));
    send(relay, form, event_address(server));  // free again: sent
    QVERIFY(finished.wait(10000));
    // Three sends, two requests: the middle one was dropped, not queued for later.
    QCOMPARE(server.request_count(), 2);
}

void tst_PtzCtrlWeb::security_stop_after_a_refused_release()
{
    FixtureServer server;
    route_slow_event(server);
    QVERIFY(server.start());
    PtzCtrlWeb relay;
    QSignalSpy stop(&relay, &PtzCtrlWeb::security_stop);
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    QTimer* timer = relay.findChild<QTimer*>();
    const QString url = event_address(server);
    QCOMPARE(relay.post_continuous(url, true, 100, 50, 1280, 720, session), 1);
    // Refused with -1 like the stop below, but a release at 12,40 does not arm the timer; one at
    // 0,0 does.
    QCOMPARE(relay.post_continuous(url, false, 12, 40, 1280, 720, session), -1);  // not a stop
    QVERIFY(!timer->isActive());
    QCOMPARE(relay.post_continuous(url, false, 0, 0, 1280, 720, session), -1);
    QVERIFY(timer->isActive());
    QVERIFY(stop.wait(10000));  // 500 ms later the owner repeats its release
    QCOMPARE(stop.size(), 1);
    // The slow reply may already have come in while waiting for the stop, and finished.wait()
    // would then wait for a signal that is past. Polling the count covers both orders.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(relay.post_continuous(url, false, 0, 0, 1280, 720, session), 1);
    QVERIFY(finished.wait(10000));
    QVERIFY(server.last_request().raw_query.contains("releaseclic=0,0"));
}

void tst_PtzCtrlWeb::joystick_stop_refused_while_busy()
{
    FixtureServer server;
    // Without a reply the relay stays busy, so both later joystick calls are refused.
    server.route("GET", "/ptz_event.php", FixtureReply::no_reply());
    QVERIFY(server.start());
    LogCapture log;
    PtzCtrlWeb relay;
    QSignalSpy stop(&relay, &PtzCtrlWeb::security_stop);
    QTimer* timer = relay.findChild<QTimer*>();
    const QString url = event_address(server);
    relay.joystick(url, 40, 0, 0, session);
    // Cut to a whole number, 0.5 would be 0, yet it is not taken as a stop: the test is on the
    // value as given.
    relay.joystick(url, 0.5, 0, 0, session);
    QVERIFY(log.contains_line("[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending 0.5x0x0"));
    QVERIFY(!log.contains_line("[INFO] PTZ Ctrl Web :: send joystick security stop"));
    QVERIFY(!timer->isActive());
    relay.joystick(url, 0, 0, 25, session);  // pan and tilt stopped: a stop, whatever the zoom
    QVERIFY(log.contains_line("[INFO] PTZ Ctrl Web :: send joystick security stop"));
    QVERIFY(timer->isActive());
    QVERIFY(stop.wait(10000));
}

void tst_PtzCtrlWeb::outcomes_data()
{
    QTest::addColumn<QString>("server_mode");  // "ok", a status, "silent", "refused"
    QTest::addColumn<int>("status");
    QTest::newRow("2xx reply") << "ok" << 1;
    QTest::newRow("no content") << "204" << 1;
    QTest::newRow("not found") << "404" << -1;
    QTest::newRow("server error") << "500" << -1;
    QTest::newRow("silent server: freed at the time-out") << "silent" << -1;
    QTest::newRow("nothing listening") << "refused" << -1;
}

void tst_PtzCtrlWeb::outcomes()
{
    QFETCH(QString, server_mode);
    QFETCH(int, status);
    FixtureServer server;
    if (server_mode == "ok")
        server.route("GET", "/ptz_event.php", FixtureReply::text("OK"));
    else if (server_mode == "silent")
        server.route("GET", "/ptz_event.php", FixtureReply::no_reply());
    else if (server_mode != "refused")
        server.route("GET", "/ptz_event.php", FixtureReply::status_only(server_mode.toInt()));
    QVERIFY(server.start());
    const QString url = event_address(server);
    // Started first to obtain an address, then stopped, so the request goes to a port where
    // nothing listens.
    if (server_mode == "refused")
        server.stop();
    PtzCtrlWeb relay;
    // Lets the silent row end after 400 ms, well inside the 10 s wait below.
    relay.set_transfer_timeout(400);
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    relay.joystick(url, 10, 0, 0, session);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), status);
    QVERIFY(relay.is_ready());
}

void tst_PtzCtrlWeb::certificates_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("status");
    QTest::newRow("untrusted certificate: nothing sent") << false << -1;
    QTest::newRow("certificate the user accepted") << true << 1;
}

void tst_PtzCtrlWeb::certificates()
{
    QFETCH(bool, accepted);
    QFETCH(int, status);
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route("GET", "/ptz_event.php", FixtureReply::text("OK"));
    QVERIFY(server.start());
    if (accepted)
        AcceptedCertificates::add(cert.sha256());
    PtzCtrlWeb relay;
    QSignalSpy finished(&relay, &PtzCtrlWeb::send_request_finished);
    relay.post_clic(event_address(server), 10, 10, 640, 480, session);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), status);
    // The untrusted row must fail during the TLS handshake, before the session id in the query
    // could leave.
    QCOMPARE(server.request_count(), accepted ? 1 : 0);
}

QTEST_MAIN(tst_PtzCtrlWeb)
#include "tst_PtzCtrlWeb.moc"
