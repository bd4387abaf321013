/*
 * Drives the Onvif class against a fake camera on the loopback address and checks what came out:
 * statuses, the requests the camera received, cached values and log text. Static helpers are
 * tested first from tables, then the initialisation chain, its failures, commands, the service
 * map, the probe cache and the log. A test sets the camera's options and canned replies before it
 * makes the driver, because the chain starts by itself once the event loop runs. Signal spies in
 * OnvifRig then collect the outcome, and the wait functions run the loop until it arrives.
 */
#include "ptz/Onvif.h"
#include "ptz/Onvif_ptz.h"
#include "ptz/PtzJobWorker.h"
#include "support/LogCapture.h"
#include "support/OnvifRig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using Camera = FakeOnvifCamera::Camera;
// Qt Test stores table cells as meta-typed values, so Camera has to be a known meta type to be a
// column of initialisation(). The macro must stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(FakeOnvifCamera::Camera)

namespace {

// Expected both as the text of a successful "Init" status and as supportedModes(). It is compared
// as a whole string, so order and blanks count.
const QString modes = QStringLiteral("clic, area, joystick");

// Restores the step time-out when the test ends, however it ends.
struct StepTimeout {
    // The setting is static and so shared by the drivers of the process; build this object before
    // the driver whose steps it should limit.
    explicit StepTimeout(int ms) { Onvif::set_step_timeout_for_tests(ms); }
    // Zero is the value that puts the normal time-out back. Without it a short or long step time
    // would carry over into the tests that run later.
    ~StepTimeout() { Onvif::set_step_timeout_for_tests(0); }
};

// Finds the first element of that prefixed name and returns its text as written, without decoding
// entities: a user "ad&min" comes back as "ad&amp;min". An element with children does not match,
// and no match gives an empty string, which the log test uses to skip requests without a security
// header.
QString text_of(const QByteArray& xml, const QString& element)
{
    // The single arg() call fills both %1 markers, in the opening and the closing tag. The [^>]*
    // part lets the opening tag carry attributes, as wsse:Password does with its Type.
    const QRegularExpression re(QStringLiteral("<%1[^>]*>([^<]*)</%1>").arg(QRegularExpression::escape(element)));
    return re.match(QString::fromUtf8(xml)).captured(1);
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once per row of the _data
// slot of the same name. There is no init() or cleanup(), so each test builds what it needs and
// must undo any static setting itself.
class tst_Onvif : public QObject
{
    Q_OBJECT
private slots:
    void service_url_data();
    void service_url();
    void normalize_data();
    void normalize();
    void security_header();
    void initialisation_data();
    void initialisation();
    void step_without_answer_times_out_data();
    void step_without_answer_times_out();
    void transport_failure_fails_its_step_data();
    void transport_failure_fails_its_step();
    void command_before_ready_sent_once_after();
    void created_follows_the_camera_clock();
    void probe_tag_until_first_command();
    void addresses_of_the_services_data();
    void addresses_of_the_services();
    void probe_cache_round_trip();
    void probe_cache_refused_data();
    void probe_cache_refused();
    void ptz_after_preset_listing_with_cache();
    void debug_log_never_holds_the_password();
};

// ------------------------------------------------------------ addresses

void tst_Onvif::service_url_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    // Five spellings lead to this one address: a leading slash makes no difference, the onvif
    // folder is added where it is absent, and "ONVIF/" is taken as that folder and written in
    // lower case instead of becoming /onvif/ONVIF/.
    const QString device = "https://cam:8443/onvif/device_service";
    QTest::newRow("bare") << "device_service" << device;
    QTest::newRow("slash") << "/device_service" << device;
    QTest::newRow("onvif folder") << "onvif/device_service" << device;
    QTest::newRow("slash onvif folder") << "/onvif/device_service" << device;
    QTest::newRow("onvif folder in capitals") << "ONVIF/device_service" << device;
    // Blanks are trimmed before the path is judged, so this gives an empty address like the next
    // row, not the bare /onvif/ folder.
    QTest::newRow("blanks only") << "   " << "";
    QTest::newRow("empty") << "" << "";
    // A path that is already a full address is recognised in any letter case and returned trimmed
    // but otherwise unchanged; the protocol, host and port passed along are then ignored.
    QTest::newRow("address in capitals kept") << " HTTP://other:81/x " << "HTTP://other:81/x";
}

void tst_Onvif::service_url()
{
    QFETCH(QString, path);
    QFETCH(QString, url);
    QCOMPARE(Onvif::buildServiceUrl("https", "cam", "8443", path), url);
}

void tst_Onvif::normalize_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("advertised");
    QTest::addColumn<QString>("expected");
    // Tells whether the advertised scheme, host or port differed from the camera's own. It stays
    // false for addresses that are merely completed and for those that are rejected.
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("other host and port moved onto the camera")
        << "http" << "8080" << "http://192.168.1.20/onvif/ptz_service" << "http://10.0.0.5:8080/onvif/ptz_service" << true;
    QTest::newRow("public host moved too")
        << "http" << "8080" << "http://203.0.113.9:8080/onvif/ptz_service" << "http://10.0.0.5:8080/onvif/ptz_service" << true;
    // An absent port is compared as the scheme's default, so 80 equals 80 and nothing is
    // rewritten. The text is also left as it came, without an added ":80".
    QTest::newRow("no port on http is 80") << "http" << "80" << "http://10.0.0.5/onvif/media_service"
                                           << "http://10.0.0.5/onvif/media_service" << false;
    QTest::newRow("no port on https is 443") << "https" << "443" << "https://10.0.0.5/onvif/media_service"
                                             << "https://10.0.0.5/onvif/media_service" << false;
    // The scheme alone is enough for a rewrite. A rewritten address spells its port out, hence
    // ":443" here, while the unchanged https address in the row before stays without one.
    QTest::newRow("http without port against 443")
        << "https" << "443" << "http://10.0.0.5/onvif/media_service" << "https://10.0.0.5:443/onvif/media_service" << true;
    QTest::newRow("host in other case is the same") << "http" << "8080" << "http://10.0.0.5:8080/onvif/x"
                                                    << "http://10.0.0.5:8080/onvif/x" << false;
    // A relative path has no host that could be wrong, so it is completed with the camera's
    // address and the flag stays false.
    QTest::newRow("path below the camera") << "http" << "8080" << "onvif/media_service"
                                           << "http://10.0.0.5:8080/onvif/media_service" << false;
    // The escaped blank comes back decoded: "a%20b" goes in and "a b" comes out, while ?x=1 and #f
    // follow unchanged.
    QTest::newRow("path, query and fragment kept")
        << "http" << "8080" << "http://192.168.1.20:80/onvif/a%20b?x=1#f" << "http://10.0.0.5:8080/onvif/a b?x=1#f" << true;
    // An unusable address gives an empty string with the flag false, which callers can treat like
    // a service that was not offered. It is not repaired from its path.
    QTest::newRow("not a valid address: not advertised") << "http" << "8080" << "http://[bad/onvif/ptz" << "" << false;
    QTest::newRow("no host: not advertised") << "http" << "8080" << "http:///onvif/ptz" << "" << false;
    QTest::newRow("other scheme: not advertised") << "http" << "8080" << "httpx://10.0.0.5/onvif/ptz" << "" << false;
    QTest::newRow("blank") << "http" << "8080" << "  " << "" << false;
}

void tst_Onvif::normalize()
{
    QFETCH(QString, proto);
    QFETCH(QString, port);
    QFETCH(QString, advertised);
    QFETCH(QString, expected);
    QFETCH(bool, rewritten);
    // Starts at the opposite of the expected value, so the call must write the flag in both cases.
    // With rewritten false it starts true, and a function that left it alone would fail the row.
    bool moved = !rewritten;
    QCOMPARE(Onvif::normalizeServiceUrl(advertised, proto, "10.0.0.5", port, &moved), expected);
    QCOMPARE(moved, rewritten);
}

// ----------------------------------------------------------- the header

void tst_Onvif::security_header()
{
    // A fixed creation time makes the digest reproducible: with user, password and time the same
    // in both headers, the nonce is what can make them differ.
    const QString created = "2024-03-07T09:05:00Z";
    const QByteArray a = Onvif::buildWsseHeader("ad&min", "Zx9!pass", created);
    const QByteArray b = Onvif::buildWsseHeader("ad&min", "Zx9!pass", created);
    QCOMPARE(text_of(a, "wsse:Username"), QStringLiteral("ad&amp;min"));
    QCOMPARE(text_of(a, "wsu:Created"), created);
    // The nonce must be fresh for each header. As the digest covers it, the next line must then
    // hold too; equal digests would mean the nonce had not been used.
    QVERIFY(text_of(a, "wsse:Nonce") != text_of(b, "wsse:Nonce"));
    QVERIFY(text_of(a, "wsse:Password") != text_of(b, "wsse:Password"));
    for (const QByteArray& header : {a, b}) {
        // The digest is taken over the decoded nonce bytes, not over their Base64 text. Hashing
        // the text would still look like a valid header but a camera would refuse it.
        const QByteArray nonce = QByteArray::fromBase64(text_of(header, "wsse:Nonce").toLatin1());
        QCOMPARE(nonce.size(), 16);
        // Recomputed in the order the username token profile sets: nonce, creation time, password.
        // Another order gives another hash.
        const QByteArray digest =
            QCryptographicHash::hash(nonce + created.toUtf8() + QByteArray("Zx9!pass"), QCryptographicHash::Sha1).toBase64();
        QCOMPARE(text_of(header, "wsse:Password").toLatin1(), digest);
    }
    // A null creation time makes the header use the current UTC time. The two stamps are taken one
    // after the other with whole seconds, so they may differ; 60 seconds of tolerance absorbs that
    // and a slow machine.
    const QString now = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd'T'HH:mm:ss'Z'");
    const QString later = text_of(Onvif::buildWsseHeader("u", "p", QString()), "wsu:Created");
    QVERIFY2(qAbs(QDateTime::fromString(later, Qt::ISODate).secsTo(QDateTime::fromString(now, Qt::ISODate))) <= 60,
             qPrintable(later));
}

// -------------------------------------------------------------- the chain

void tst_Onvif::initialisation_data()
{
    QTest::addColumn<Camera>("camera");
    QTest::addColumn<bool>("probe");
    QTest::addColumn<QString>("password");  // null: the right one
    // Names the request that gets the fault. A plain operation name matches it at both media
    // services, while "media2_service/GetProfiles" limits the fault to the Media2 address and
    // leaves Media1 working.
    QTest::addColumn<QString>("override_key");
    QTest::addColumn<QString>("override");  // the subcode of a fault answering it
    QTest::addColumn<QString>("command");   // of the final status
    QTest::addColumn<int>("status");
    // The text field of the status, so on success it holds the supported modes or "no-ptz" and on
    // failure the error.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("operations");

    // The full list of requests in order. The Media1 list below differs by one extra request,
    // GetNode between the profiles and the presets.
    const QStringList media2_chain{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetPresets", "GetStatus"};
    const QStringList media1_chain{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetNode", "GetPresets",
                                   "GetStatus"};
    // A default Camera is a Media2 camera with PTZ. The other cameras below are copies with a
    // field or two changed, so a changed default would alter many rows at once.
    Camera media2;
    QTest::newRow("Media2 PTZ camera") << media2 << true << QString() << "" << "" << "Init" << 1 << modes << media2_chain;

    // Only the XML prefixes change, and the expected result is the same as in the row before.
    // Parsing therefore cannot rely on particular prefixes.
    Camera ns2 = media2;
    ns2.ns2 = true;
    QTest::newRow("ns2 prefixes everywhere") << ns2 << true << QString() << "" << "" << "Init" << 1 << modes
                                             << media2_chain;

    Camera media1;
    media1.media2 = false;
    QTest::newRow("Media1 camera asks its node") << media1 << true << QString() << "" << "" << "Init" << 1 << modes
                                                 << media1_chain;

    // Built on media1, so the chain is the Media1 one with GetCapabilities put in after the
    // refused GetServices. The refusal is not reported as a failure.
    Camera old = media1;
    old.get_services = false;
    QTest::newRow("ActionNotSupported leads to GetCapabilities")
        << old << true << QString() << "" << "" << "Init" << 1 << modes
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles", "GetNode", "GetPresets",
                       "GetStatus"};
    // SOAP 1.1 lays a fault out differently from SOAP 1.2. The same refusal must be recognised in
    // both, otherwise the chain would stop at GetServices instead of falling back.
    Camera old11 = old;
    old11.soap11_faults = true;
    QTest::newRow("ActionNotSupported in SOAP 1.1")
        << old11 << true << QString() << "" << "" << "Init" << 1 << modes
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles", "GetNode", "GetPresets",
                       "GetStatus"};

    // Two ways of writing the profile token as a child element. Both must lead to the same six
    // requests as the plain Media1 camera.
    for (const auto& [form, name] : {std::pair{FakeOnvifCamera::TokenForm::ProfileTokenChild, "ProfileToken child"},
                                     std::pair{FakeOnvifCamera::TokenForm::TokenChild, "Token child"}}) {
        Camera c = media1;
        c.token_form = form;
        QTest::newRow(qPrintable(QStringLiteral("profile token as %1").arg(QLatin1String(name))))
            << c << true << QString() << "" << "" << "Init" << 1 << modes << media1_chain;
    }
    // One request, GetVideoSources, is added directly after the profiles and before GetNode when
    // the profiles name no video source.
    Camera no_source = media1;
    no_source.source_form = FakeOnvifCamera::SourceForm::None;
    QTest::newRow("video source asked when profiles lack it")
        << no_source << true << QString() << "" << "" << "Init" << 1 << modes
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetVideoSources", "GetNode", "GetPresets",
                       "GetStatus"};

    // A camera without PTZ counts as ready, with status 1. The node, preset and status requests
    // are left out, as there is nothing to ask.
    Camera no_ptz;
    no_ptz.ptz = false;
    QTest::newRow("Media2 camera without PTZ ready after its profiles")
        << no_ptz << true << QString() << "" << "" << "Init" << 1 << "no-ptz"
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles"};

    // The clock request still succeeds because it needs no login, so the refusal shows at
    // GetServices. The status is named "Auth" and not after the step, and the chain ends there
    // without trying GetCapabilities.
    QTest::newRow("wrong password: Auth, nothing more")
        << media2 << true << "Zx9!pas" << "" << "" << "Auth" << -2
        << "[ter:NotAuthorized] Sender not authorized (Detail: env:Sender -> ter:NotAuthorized)"
        << QStringList{"GetSystemDateAndTime", "GetServices"};
    // Here the very first request is refused for lack of a login, and the outcome is the same
    // "Auth" status after a single request.
    Camera locked_clock = media2;
    locked_clock.clock_needs_auth = true;
    QTest::newRow("clock answered NotAuthorized: Auth")
        << locked_clock << true << QString() << "" << "" << "Auth" << -2
        << "[ter:NotAuthorized] Sender not authorized (Detail: env:Sender -> ter:NotAuthorized)"
        << QStringList{"GetSystemDateAndTime"};

    // GetProfiles appears twice because it goes once to Media2 and, after the fault, once to
    // Media1. From there the Media1 order applies, with GetNode.
    const QStringList media1_fallback{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetProfiles", "GetNode",
                                      "GetPresets", "GetStatus"};
    Camera refuses_media2 = media2;
    refuses_media2.media2_refused = true;
    QTest::newRow("Media2 refused with ActionNotSupported, probing: Media1 once")
        << refuses_media2 << true << QString() << "" << "" << "Init" << 1 << modes << media1_fallback;
    // Any fault on the Media2 profiles leads to the fallback, not just ActionNotSupported as in
    // the row before.
    QTest::newRow("Media2 profiles fault, probing: Media1 once")
        << media2 << true << QString() << "media2_service/GetProfiles" << "ter:InvalidArgVal" << "Init" << 1 << modes
        << media1_fallback;
    // The plain key makes Media1 fault as well. There is no third attempt: the chain ends with -2
    // and the text of the fault, whose wording is the one initialisation() gives to its canned
    // reply.
    QTest::newRow("both profile services fault, probing: -2 after Media1")
        << media2 << true << QString() << "GetProfiles" << "ter:InvalidArgVal" << "GetProfiles" << -2
        << "[env:Receiver] Media2 refused (Detail: env:Receiver -> ter:InvalidArgVal)"
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetProfiles"};
    // Without probing there is no closing "Init" status, so success shows as the status of the
    // last request, GetStatus.
    QTest::newRow("Media2 profiles fault, probe off: Media1 once")
        << media2 << false << QString() << "media2_service/GetProfiles" << "ter:InvalidArgVal" << "GetStatus" << 1
        << modes << media1_fallback;
    // The same two faults as with probing, but reported as -1 "not supported" instead of -2 with
    // the fault text.
    QTest::newRow("both profile services fault, probe off: -1")
        << media2 << false << QString() << "GetProfiles" << "ter:InvalidArgVal" << "GetProfiles" << -1 << "not supported"
        << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetProfiles"};
}

void tst_Onvif::initialisation()
{
    QFETCH(Camera, camera);
    QFETCH(bool, probe);
    QFETCH(QString, password);
    QFETCH(QString, override_key);
    QFETCH(QString, override);
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, fault);
    QFETCH(QStringList, operations);

    OnvifRig rig(camera);
    QVERIFY(rig.camera.start());
    // The reply has to be in place before the driver is made, or the chain could pass that step
    // with the normal answer. Rows without a subcode keep the camera's own replies.
    if (!override.isEmpty())
        rig.camera.set_reply(override_key, FakeOnvifCamera::soap12_fault("env:Receiver", override, "Media2 refused"));
    OnvifRig::Driver settings;
    settings.probe = probe;
    settings.password = password;
    Onvif* driver = rig.make(settings);
    QVERIFY(driver);

    // An empty row means that no status of that name came in time. The check below then prints the
    // statuses that did arrive, which shows where the chain went instead.
    const QVariantList row = rig.wait_status(command);
    QVERIFY2(!row.isEmpty(), qPrintable(rig.status_texts().join(" | ")));
    QCOMPARE(row, (QVariantList{status, command, fault, "ONVIF"}));
    // Decided: no request is out any more.
    QVERIFY(driver->is_request_finished());
    // The whole list is compared, so a repeated, additional or reordered request fails the row
    // even when the final status is right.
    QCOMPARE(rig.camera.operations(), operations);
    QCOMPARE(driver->is_ready(), status == 1);
    QCOMPARE(driver->init_step(), probe ? (status == 1 ? 8 : 9) : 3);  // without probing, no step ends the chain
    QCOMPARE(rig.camera.problems(), QStringList());
    QCOMPARE(rig.camera.decoy_requests(), 0);  // advertised addresses were moved onto the camera
    // Checked on success only, because the rows with a refused login are meant to have failures. A
    // successful chain must not have needed a second try.
    if (status == 1)
        QCOMPARE(rig.camera.auth_failures(), 0);
}

void tst_Onvif::step_without_answer_times_out_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("statuses");

    // Statuses are compared as one text of code, command and message; arg() fills in the
    // operation, giving for example "-2 GetStatus Transport error / timeout".
    const QString timeout = "-2 %1 Transport error / timeout";
    const QString html = "-2 %1 HTTP/HTML error (not ONVIF SOAP)";
    // The page is reported as soon as it arrives, but it does not close the step. The step
    // time-out then adds the second status, so this row expects two.
    QTest::newRow("HTML page for GetServices") << "GetServices" << "html"
                                               << QStringList{html.arg("GetServices"), timeout.arg("GetServices")};
    // An empty reply reports nothing by itself; the one status comes from the step time-out.
    QTest::newRow("empty GetProfiles") << "GetProfiles" << "empty" << QStringList{timeout.arg("GetProfiles")};
    QTest::newRow("silent GetStatus") << "GetStatus" << "silent" << QStringList{timeout.arg("GetStatus")};
    QTest::newRow("silent clock") << "GetSystemDateAndTime" << "silent"
                                  << QStringList{timeout.arg("GetSystemDateAndTime")};
}

void tst_Onvif::step_without_answer_times_out()
{
    QFETCH(QString, operation);
    QFETCH(QString, reply);
    QFETCH(QStringList, statuses);

    const StepTimeout step(5000);  // far beyond a loopback round trip, even on a loaded machine
    OnvifRig rig;
    QVERIFY(rig.camera.start());
    rig.camera.set_reply(operation, reply == "html"    ? FakeOnvifCamera::html_404()
                                    : reply == "empty" ? FakeOnvifCamera::empty_reply()
                                                       : FakeOnvifCamera::silent());
    Onvif* driver = rig.make();
    QVERIFY(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1) == 1);  // kept, never sent
    const QVariantList row = rig.wait_status(operation);
    QVERIFY(!row.isEmpty());
    // In the HTML row the first status is there long before the second, so the list is polled and
    // not compared once. The 20000 ms limit leaves room for the 5000 ms step to run out.
    QTRY_COMPARE_WITH_TIMEOUT(rig.status_texts(), statuses, 20000);
    QCOMPARE(driver->init_step(), 9);
    QVERIFY(!driver->is_ready());
    // The failed operation is the last one the camera saw, so the chain did not go on past it.
    QCOMPARE(rig.camera.operations().last(), operation);
    QVERIFY(!rig.camera.operations().contains("ContinuousMove"));
}

void tst_Onvif::transport_failure_fails_its_step_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("how");
    // These are libcurl's own texts for its error codes, so the cells depend on the wording of the
    // library in use.
    QTest::addColumn<QString>("curl_text");  // in the log
    // False in the rows where the clock request itself fails, true in those where the clock was
    // answered and a later step fails.
    QTest::addColumn<bool>("authenticated");
    QTest::newRow("refused port at the clock") << "GetSystemDateAndTime" << "refused" << "Couldn't connect to server"
                                               << false;
    QTest::newRow("clock never answered") << "GetSystemDateAndTime" << "silent" << "Timeout was reached" << false;
    QTest::newRow("connection reset at GetServices") << "GetServices" << "closed"
                                                     << "Server returned nothing (no headers, no data)" << true;
    QTest::newRow("profiles never answered") << "GetProfiles" << "silent" << "Timeout was reached" << true;
}

void tst_Onvif::transport_failure_fails_its_step()
{
    QFETCH(QString, operation);
    QFETCH(QString, how);
    QFETCH(QString, curl_text);
    QFETCH(bool, authenticated);
    // Short job time-outs let a silent camera end as a transport error within seconds. The step
    // time-out is left at its normal value, so the failure comes from the transfer and not from
    // the step timer.
    PtzJobWorker::set_timeouts_for_tests(2000, 1500);
    // A failed QCOMPARE returns from the function at once, so the reset sits in a guard; at the
    // end of the body it would be skipped and later tests would run with these limits.
    const auto restore = qScopeGuard([] { PtzJobWorker::set_timeouts_for_tests(0, 0); });
    OnvifRig rig;
    QVERIFY(rig.camera.start());
    OnvifRig::Driver settings;
    // The camera is started first so that it has a port, then stopped. start_camera is cleared
    // because make() would otherwise bring it up again and the connection would succeed.
    if (how == QLatin1String("refused")) {
        rig.camera.stop();  // the port now refuses connections
        settings.start_camera = false;
    } else {
        rig.camera.set_reply(operation, how == QLatin1String("silent") ? FakeOnvifCamera::silent()
                                                                      : FixtureReply::close_connection());
    }
    // Capturing starts before the driver exists, since the first request may already produce the
    // expected lines.
    LogCapture log;
    Onvif* driver = rig.make(settings);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1), 1);  // kept, never sent
    const QVariantList row = rig.wait_status(operation);
    QCOMPARE(row, (QVariantList{-2, operation, "Transport error / timeout", "ONVIF"}));
    QCOMPARE(driver->init_step(), 9);
    QVERIFY(!driver->is_ready());
    QVERIFY(!driver->is_ptz_available());  // the server relay takes over
    // The failure text was not read as the camera's reply.
    QCOMPARE(driver->is_authenticated(), authenticated);
    QVERIFY(log.any_contains("[INFO] Native PTZ interface :: probe failed :: " + curl_text));
    QVERIFY(log.contains_line("[ERROR] ONVIF :: transport error for " + operation + " :: " + curl_text));
    QCOMPARE(rig.status->size(), 1);  // reported once, as the step's failure
    QVERIFY(driver->is_request_finished());
    QVERIFY(!rig.camera.operations().contains("ContinuousMove"));
}

void tst_Onvif::command_before_ready_sent_once_after()
{
    OnvifRig rig;
    Onvif* driver = rig.make();
    // Both commands are accepted with 1 although the driver is not ready. One pending command is
    // kept and the second replaces the first, so the camera should see y moving and x at rest.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 10, 0, 0, -1, -1, 1, -1, -1), 1);
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 0, 30, 0, -1, -1, 1, -1, -1), 1);
    QCOMPARE(rig.camera.calls_of("ContinuousMove").size(), 0);
    QVERIFY(rig.wait_ready());
    QVERIFY(rig.wait_finished(rig.finished->size() + 1));  // the driver's own code after the job's status
    QTRY_COMPARE(rig.finished->last().value(0).toInt(), 1);
    const QList<FakeOnvifCamera::Call> moves = rig.camera.calls_of("ContinuousMove");
    QCOMPARE(moves.size(), 1);
    // Values are percentages sent as fractions: the kept command has pan 0 and tilt 30, giving "0"
    // and "0.3". The replaced one would have shown 0.1 for x.
    QCOMPARE(moves.first().values.value("Velocity/PanTilt@x"), QStringLiteral("0"));
    QCOMPARE(moves.first().values.value("Velocity/PanTilt@y"), QStringLiteral("0.3"));
    QVERIFY(driver->is_request_finished());
}

void tst_Onvif::created_follows_the_camera_clock()
{
    Camera ahead;
    // One hour ahead. If requests carried local time they would be an hour old for this camera, so
    // the driver must apply the offset it learnt from the clock reply.
    ahead.clock_offset_s = 3600;
    OnvifRig rig(ahead);
    rig.make();
    QVERIFY(rig.wait_ready());
    QCOMPARE(rig.camera.auth_failures(), 0);
    // GetServices is the first request after the clock reply and so the first one whose creation
    // time can follow it.
    const FakeOnvifCamera::Call services = rig.camera.calls_of("GetServices").first();
    const QDateTime created = QDateTime::fromString(services.created, Qt::ISODate);
    // Measured after the request was stamped, so the lead comes out slightly below 3600; the 60
    // seconds on either side allow for the delay.
    const qint64 lead = QDateTime::currentDateTimeUtc().secsTo(created);
    QVERIFY2(lead > 3600 - 60 && lead < 3600 + 60, qPrintable(services.created));

    // Without a camera time the local UTC clock is used.
    OnvifRig local;
    // An empty clock reply teaches the driver no time and holds the chain at its first step, so
    // GetServices has to be requested by hand below.
    local.camera.set_reply("GetSystemDateAndTime", FakeOnvifCamera::empty_reply());
    Onvif* driver = local.make();
    // The clock request must have reached the camera first; otherwise the second call waited for
    // below might not be the GetServices whose stamp is read.
    QVERIFY(local.camera.wait_for_calls(1));
    driver->get_onvif_action("device_service", "GetServices");
    QVERIFY(local.camera.wait_for_calls(2));
    const QDateTime stamp = QDateTime::fromString(local.camera.calls().last().created, Qt::ISODate);
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(stamp)) < 60);
}

void tst_Onvif::probe_tag_until_first_command()
{
    OnvifRig rig;
    Onvif* driver = rig.make();
    // Connecting after make() loses nothing, because replies are delivered by the event loop and
    // it has not run since.
    QSignalSpy replies(driver, &NativePTZInterface::send_request_finished_ex);
    // Collects the tag, the signal's second argument, from a given index on, so that replies
    // already seen can be left out.
    const auto tags_from = [&replies](qsizetype from) {
        QStringList tags;
        for (qsizetype i = from; i < replies.size(); ++i)
            tags << replies.at(i).value(1).toString();
        return tags;
    };
    QVERIFY(rig.wait_ready());
    QCOMPARE(tags_from(0), (QStringList{"Probe:GetSystemDateAndTime", "Probe:GetServices", "Probe:GetProfiles",
                                        "Probe:GetPresets", "Probe:GetStatus"}));
    qsizetype seen = replies.size();
    // Being ready does not end the "Probe:" prefix: asked again by hand, GetServices still carries
    // it, because no command has been sent yet.
    driver->get_onvif_action("device_service", "GetServices");
    QVERIFY(!rig.wait_status("GetStatus").isEmpty());  // the services lead on to the status
    QCOMPARE(tags_from(seen).value(0), QStringLiteral("Probe:GetServices"));
    // The first command after which the prefix is dropped. Its status is awaited so that the next
    // GetServices is clearly sent later.
    QCOMPARE(driver->do_Preset("GotoPreset", "1", QString()), 1);
    QCOMPARE(rig.wait_status("Preset:GotoPreset").value(0).toInt(), 1);
    seen = replies.size();
    driver->get_onvif_action("device_service", "GetServices");
    QTRY_VERIFY(!tags_from(seen).isEmpty());
    QCOMPARE(tags_from(seen).first(), QStringLiteral("GetServices"));
}

// ---------------------------------------------------- the service map

void tst_Onvif::addresses_of_the_services_data()
{
    QTest::addColumn<QStringList>("keys");   // path below www.onvif.org
    QTest::addColumn<QStringList>("values"); // their addresses, same order
    // 2 when a Media2 key is present, even beside Media1, 1 for Media1 alone and 0 when the map
    // has neither.
    QTest::addColumn<int>("media");
    QTest::addColumn<QString>("ptz");        // path of the PTZ address, "" when none
    // Falls back to /onvif/imaging_service when the map has no imaging key, so unlike the PTZ
    // address it is not empty in any row.
    QTest::addColumn<QString>("imaging");
    // Follows the presence of a PTZ key and not a usable address, as the row with an empty PTZ 2.0
    // value shows.
    QTest::addColumn<bool>("presets");

    QTest::newRow("both media: Media2") << QStringList{"/ver10/media/wsdl", "/ver20/media/wsdl"}
                                        << QStringList{"http://h/onvif/m1", "http://h/onvif/m2"} << 2 << "" << "/onvif/imaging_service" << false;
    QTest::newRow("Media only: 1") << QStringList{"/ver10/media/wsdl"} << QStringList{"http://h/onvif/m1"} << 1 << ""
                                   << "/onvif/imaging_service" << false;
    QTest::newRow("PTZ 1.0 when no 2.0") << QStringList{"/ver10/ptz/wsdl"} << QStringList{"http://h/onvif/ptz10"} << 0
                                         << "/onvif/ptz10" << "/onvif/imaging_service" << true;
    QTest::newRow("PTZ 2.0 key empty: no address, presets offered")
        << QStringList{"/ver20/ptz/wsdl"} << QStringList{""} << 0 << "" << "/onvif/imaging_service" << true;
    // Version 2.0 is preferred, but an address that cannot be parsed does not block the older
    // service.
    QTest::newRow("invalid PTZ 2.0 address: the 1.0 one")
        << QStringList{"/ver20/ptz/wsdl", "/ver10/ptz/wsdl"} << QStringList{"http://[x/onvif/ptz", "http://h/onvif/ptz10"}
        << 0 << "/onvif/ptz10" << "/onvif/imaging_service" << true;
    QTest::newRow("imaging 1.0 when no 2.0") << QStringList{"/ver10/imaging/wsdl"} << QStringList{"http://h/onvif/img10"} << 0
                                             << "" << "/onvif/img10" << false;
}

void tst_Onvif::addresses_of_the_services()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QFETCH(int, media);
    QFETCH(QString, ptz);
    QFETCH(QString, imaging);
    QFETCH(bool, presets);

    OnvifRig rig;
    Onvif* driver = rig.make();
    QJsonObject services;
    for (int i = 0; i < keys.size(); ++i)
        services.insert("http://www.onvif.org" + keys.at(i), values.at(i));
    // A cache without limits that still loads: format, driver name, target, services and a profile
    // token. The target must match the driver's own protocol, address, port and user, which is why
    // the port is taken from the running camera.
    const QJsonObject cache{
        {"cache_format", 1},
        {"driver", "onvif"},
        {"target", QJsonObject{{"proto", "http"}, {"ip", "127.0.0.1"}, {"port", rig.camera.port_text()}, {"user", "admin"}}},
        {"data", QJsonObject{{"onvif", QJsonObject{{"services_dictionnary", services},
                                                   {"defaults", QJsonObject{{"profile_token", "Profile_1"}}}}}}}};
    QString error;
    QVERIFY2(driver->loadProbeCache(cache, &error), qPrintable(error));
    const QString base = "http://127.0.0.1:" + rig.camera.port_text();
    QCOMPARE(driver->media_version(), media);
    QCOMPARE(driver->ptzServiceUrl(), ptz.isEmpty() ? QString() : base + ptz);
    QCOMPARE(driver->imagingServiceUrl(), base + imaging);
    QCOMPARE(driver->supportsPresets(), presets);
    // The modes go with the preset support, so they are offered even in the row where the PTZ
    // address is empty.
    QCOMPARE(driver->supportedModes(), presets ? modes : QStringLiteral("no-ptz"));
    // No row supplies a device entry; loading adds it, so later device requests have an address.
    QCOMPARE(driver->services().value("http://www.onvif.org/ver10/device/wsdl"), base + "/onvif/device_service");
}

// ------------------------------------------------------- the probe cache

void tst_Onvif::probe_cache_round_trip()
{
    OnvifRig first;
    first.make();
    QVERIFY(first.wait_ready());
    const QJsonObject cache = first.driver->exportProbeCache();
    QCOMPARE(cache.value("driver").toString(), QStringLiteral("onvif"));
    const QDateTime created = QDateTime::fromString(cache.value("created_utc").toString(), Qt::ISODateWithMs);
    QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QVERIFY(cache.value("created_utc").toString().endsWith('Z'));
    // The export is meant to be stored outside the driver, so the password must not appear
    // anywhere in it. The whole document is searched and not a single field.
    QVERIFY(!QJsonDocument(cache).toJson().contains(first.camera.options().password.toUtf8()));
    // Indexing an absent key gives an undefined value and then an empty object, so a change of
    // layout shows as a failed comparison and not as a crash.
    const QJsonObject defaults = cache["data"]["onvif"]["defaults"].toObject();
    QCOMPARE(defaults.value("profile_token").toString(), QStringLiteral("Profile_1"));
    QCOMPARE(defaults.value("media_flavor").toString(), QStringLiteral("media2"));
    QCOMPARE(defaults.value("video_source_token").toString(), QStringLiteral("VideoSource_1"));

    first.camera.server().clear_requests();
    // The first driver used the same camera. Counting from here keeps its requests out of the
    // checks below.
    const int calls_before = first.camera.calls().size();
    OnvifRig& second = first;  // same camera, a new driver
    Onvif* driver = second.make();
    QString error;
    QVERIFY(driver->loadProbeCache(cache, &error));  // in the turn of the construction: in time
    QVERIFY(error.isEmpty());
    QVERIFY(second.wait_ready());
    QCOMPARE(second.status->last(), (QVariantList{1, "Init", modes, "ONVIF"}));
    // The cache replaces the service, profile, preset and status requests. The clock is still
    // asked, as login stamps depend on the camera's current time.
    QCOMPARE(first.camera.operations().mid(calls_before), QStringList{"GetSystemDateAndTime"});
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 50, 0, 0, -1, -1, 1, -1, -1), 1);
    // Two calls after the mark: the clock and the move. The move carries the cached profile token
    // and 50 percent as 0.5.
    QVERIFY(first.camera.wait_for_calls(calls_before + 2));
    const FakeOnvifCamera::Call move = first.camera.calls().last();
    QCOMPARE(move.operation, QStringLiteral("ContinuousMove"));
    QCOMPARE(move.values.value("ProfileToken"), QStringLiteral("Profile_1"));
    QCOMPARE(move.values.value("Velocity/PanTilt@x"), QStringLiteral("0.5"));
    // Focus requests need a video source token, which this driver did not ask the camera for; it
    // can come from the cache alone.
    QVERIFY(driver->focusStop());  // the cached video source
    QVERIFY(first.camera.wait_for_calls(calls_before + 3));
    QCOMPARE(first.camera.calls().last().values.value("VideoSourceToken"), QStringLiteral("VideoSource_1"));

    // A driver that learnt nothing exports nothing, and nothing loads from that.
    FakeOnvifCamera::Camera dead;
    OnvifRig none(dead);
    none.camera.set_reply("GetSystemDateAndTime", FakeOnvifCamera::empty_reply());
    none.make();
    QVERIFY(none.driver->exportProbeCache().isEmpty());
    // An empty object has no cache_format, and the format is checked before the other parts, so
    // that is the error reported.
    QVERIFY(!none.driver->loadProbeCache(QJsonObject(), &error));
    QCOMPARE(error, QStringLiteral("Invalid cache_format (expected 1)"));
}

void tst_Onvif::probe_cache_refused_data()
{
    // One change per row to a cache that is otherwise valid, so the expected error belongs to that
    // change. An empty value after the equals sign empties or removes the part named.
    QTest::addColumn<QString>("change");  // key=value applied to a good cache
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("format 2") << "cache_format=2" << "Invalid cache_format (expected 1)" << false;
    QTest::newRow("other driver") << "driver=hik" << "Cache driver mismatch (expected onvif)" << false;
    QTest::newRow("driver in capitals") << "driver=ONVIF" << "" << true;
    // User and driver names are compared without regard to case, while another name or another
    // port is a mismatch.
    QTest::newRow("user in other case") << "user=Admin" << "" << true;
    QTest::newRow("other user") << "user=operator" << "Cache target mismatch (proto/ip/port/user)" << false;
    QTest::newRow("other port") << "port=1" << "Cache target mismatch (proto/ip/port/user)" << false;
    QTest::newRow("no data.onvif") << "data=" << "Missing data.onvif" << false;
    QTest::newRow("empty services") << "services=" << "Missing data.onvif.services_dictionnary" << false;
    QTest::newRow("no profile token") << "profile=" << "Missing data.onvif.defaults.profile_token" << false;
    QTest::newRow("no limits: kept") << "limits=" << "" << true;
    // Limits are restored one by one: x_max keeps its cached 0.5, and the absent z_max takes the
    // default 1.0.
    QTest::newRow("limits without z_max") << "limits=partial" << "" << true;
}

void tst_Onvif::probe_cache_refused()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    QFETCH(bool, loaded);

    OnvifRig rig;
    rig.camera.set_reply("GetSystemDateAndTime", FakeOnvifCamera::empty_reply());  // keeps the driver where it is
    Onvif* driver = rig.make();
    // Splits at the first equals sign: "limits=partial" gives "limits" and "partial", and "data="
    // gives "data" and an empty value.
    const QString key = change.section('=', 0, 0);
    const QString value = change.section('=', 1);
    QJsonObject target{{"proto", "http"}, {"ip", "127.0.0.1"}, {"port", rig.camera.port_text()}, {"user", "admin"}};
    if (key == "user" || key == "port")
        target[key] = value;
    QJsonObject services{{"http://www.onvif.org/ver20/ptz/wsdl", "http://127.0.0.2/onvif/ptz_service"}};
    if (key == "services")
        services = QJsonObject();
    // P9 and media1 differ from what the fake camera gives, Profile_1 and media2, so finding them
    // again below shows that they came from the cache.
    QJsonObject defaults{{"profile_token", "P9"}, {"media_flavor", "media1"}};
    if (key == "profile")
        defaults.remove("profile_token");
    QJsonObject onvif{{"services_dictionnary", services}, {"defaults", defaults},
                      {"limits", QJsonObject{{"x_max", 0.5}, {"y_max", 0.25}, {"z_max", 2}}}};
    if (key == "limits")
        onvif["limits"] = value == "partial" ? QJsonObject{{"x_max", 0.5}, {"y_max", 0.25}} : QJsonObject();
    QJsonObject cache{{"cache_format", key == "cache_format" ? value.toInt() : 1},
                      {"driver", key == "driver" ? value : "onvif"},
                      {"target", target},
                      {"data", key == "data" ? QJsonObject() : QJsonObject{{"onvif", onvif}}}};
    // Filled beforehand so that a successful load must clear it. The rows that load expect an
    // empty text.
    QString text = "left over";
    QCOMPARE(driver->loadProbeCache(cache, &text), loaded);
    QCOMPARE(text, error);
    if (!loaded)
        return;
    // What the cache restored drives the commands: profile, limits and the device entry.
    QCOMPARE(driver->services().value("http://www.onvif.org/ver10/device/wsdl"),
             "http://127.0.0.1:" + rig.camera.port_text() + "/onvif/device_service");
    // The services hold no media key here, so the version comes from the cached media_flavor.
    QCOMPARE(driver->media_version(), 1);
    const QJsonObject back = driver->exportProbeCache();
    const QJsonObject limits = back["data"]["onvif"]["limits"].toObject();
    // Emptied limits give the default 1.0 for both values. Partial ones give x 0.5 and z 1.0, and
    // untouched ones give 0.5 and 2.0.
    const double x = key == "limits" && value.isEmpty() ? 1.0 : 0.5;
    const double z = key == "limits" ? 1.0 : 2.0;
    QCOMPARE(limits.value("x_max").toDouble(), x);
    QCOMPARE(limits.value("z_max").toDouble(), z);
    QCOMPARE(back["data"]["onvif"]["defaults"]["profile_token"].toString(), QStringLiteral("P9"));
}

void tst_Onvif::ptz_after_preset_listing_with_cache()
{
    OnvifRig first;
    first.make();
    QVERIFY(first.wait_ready());
    const QJsonObject cache = first.driver->exportProbeCache();
    Onvif* driver = first.make();
    // The error argument is optional; a null pointer is accepted.
    QVERIFY(driver->loadProbeCache(cache, nullptr));
    QVERIFY(first.wait_ready());
    // A cache restores tokens and limits but creates no PTZ record, so the driver starts without
    // one. The preset listing below is what creates it.
    QVERIFY(!driver->ptz_record());
    QCOMPARE(driver->do_Preset("ListPresets", QString(), QString()), 1);
    QVERIFY(first.listed->wait(20000));
    QCOMPARE(first.listed->last().value(1).toString(), QStringLiteral("Profile_1"));
    QVERIFY(driver->ptz_record());  // the parser's record, without profiles
    QVERIFY(driver->ptz_record()->profileTokens().isEmpty());
    const int before = first.camera.calls().size();
    // The record now exists but has no profiles. The move must still take its profile token from
    // the cached defaults, or it would go out with an empty one after a mere listing.
    QCOMPARE(driver->do_PTZ("ContinuousMove", false, 0, -40, 0, -1, -1, 1, -1, -1), 1);
    QVERIFY(first.camera.wait_for_calls(before + 1));
    const FakeOnvifCamera::Call move = first.camera.calls().last();
    QCOMPARE(move.operation, QStringLiteral("ContinuousMove"));
    QCOMPARE(move.values.value("ProfileToken"), QStringLiteral("Profile_1"));
    QCOMPARE(move.values.value("Velocity/PanTilt@y"), QStringLiteral("-0.4"));
}

// ------------------------------------------------------------------ the log

void tst_Onvif::debug_log_never_holds_the_password()
{
    FakeCamera::Options options;
    options.password = QStringLiteral("Kq7#secret-Pw9");
    Camera camera;
    // Leaving out the video source adds a GetVideoSources request, so one more kind of request
    // passes through the log.
    camera.source_form = FakeOnvifCamera::SourceForm::None;
    OnvifRig rig(camera, options);
    LogCapture log;
    OnvifRig::Driver settings;
    // The request bodies checked below belong to the debug output, and the search means little
    // unless they are logged.
    settings.debug = true;
    Onvif* driver = rig.make(settings);
    QVERIFY(rig.wait_ready());
    // A click, a preset and a focus step are sent so that the log covers several kinds of command
    // besides the initialisation.
    QVERIFY(driver->do_PTZ("clic", false, 100, 100, 0, 1920, 1080, 1, -1, -1) == 1);
    QVERIFY(rig.wait_finished(rig.finished->size() + 2));
    QVERIFY(driver->do_Preset("SetPreset", "Quai", QString()) == 1);
    QVERIFY(!rig.wait_status("Preset:SetPreset").isEmpty());
    QVERIFY(driver->focusStep(2, 0.5f));
    QVERIFY(!rig.wait_status("Focus:Step:FAR").isEmpty());
    QVERIFY(log.any_contains("[INFO] ONVIF :: PTZ_action :: url="));
    // Shows that a security header was logged with its value replaced by stars. Without this
    // proof, finding no password could simply mean that no header was logged.
    QVERIFY(log.any_contains("<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">***</wsse:Password>"));
    QCOMPARE(log.matching(options.password), QStringList());
    // Nor any digest in the clear.
    for (const FakeOnvifCamera::Call& call : rig.camera.calls()) {
        // Digests are taken from what the camera received and then looked for in the log, so each
        // header sent is covered. Requests without one give an empty text and are passed over.
        const QString digest = text_of(call.body, "wsse:Password");
        if (!digest.isEmpty())
            QCOMPARE(log.matching(digest), QStringList());
    }
}

// Supplies main() with an application object, which the event loop and the signals need. The moc
// include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_Onvif)
#include "tst_Onvif.moc"
