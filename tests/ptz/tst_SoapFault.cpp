#include "ptz/OnvifReplyReader.h"
#include "ptz/SoapFault.h"

#include <QTest>

namespace {

QString soap12(const QString& fault)
{
    return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>"
        + fault + "</env:Body></env:Envelope>";
}

QString code(const QStringList& values)
{
    QString c = "<env:Code><env:Value>" + values.first() + "</env:Value>";
    QString close = "</env:Code>";
    for (const QString& v : values.mid(1)) {
        c += "<env:Subcode><env:Value>" + v + "</env:Value>";
        close.prepend("</env:Subcode>");
    }
    return c + close;
}

QString reason(const QString& text)
{
    return "<env:Reason><env:Text xml:lang=\"en\">" + text + "</env:Text></env:Reason>";
}

} // namespace

// Replies of ONVIF cameras read without the XPath parser: faults, video
// sources, focus move options and the zoom of a PTZ status.
class tst_SoapFault : public QObject
{
    Q_OBJECT
private slots:
    void faults_data();
    void faults();
    void video_sources_data();
    void video_sources();
    void focus_move_options_data();
    void focus_move_options();
    void zoom_position_data();
    void zoom_position();
};

void tst_SoapFault::faults_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<bool>("unsupported");

    QTest::newRow("SOAP 1.2 NotAuthorized")
        << soap12("<env:Fault>" + code({"env:Sender", "ter:NotAuthorized"}) + reason("Sender not authorized") + "</env:Fault>")
        << true << "ter:NotAuthorized" << "Sender not authorized" << "env:Sender -> ter:NotAuthorized"
        << "[ter:NotAuthorized] Sender not authorized (Detail: env:Sender -> ter:NotAuthorized)" << true << false;
    QTest::newRow("the subcode that says most, neither first nor last")
        << soap12("<env:Fault>" + code({"env:Receiver", "ter:ActionNotSupported", "ter:Other"}) + reason("No")
                  + "</env:Fault>")
        << true << "ter:ActionNotSupported" << "No" << "env:Receiver -> ter:ActionNotSupported -> ter:Other"
        << "[ter:ActionNotSupported] No (Detail: env:Receiver -> ter:ActionNotSupported -> ter:Other)" << false << true;
    QTest::newRow("SOAP 1.1")
        << "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client</faultcode>"
           "<faultstring>Bad request</faultstring></s:Fault></s:Body></s:Envelope>"
        << true << "s:Client" << "Bad request" << "" << "[s:Client] Bad request" << false << false;
    QTest::newRow("SOAP 1.1 with detail")
        << "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Server</faultcode>"
           "<faultstring>No</faultstring><detail><x>NoSuchService here</x></detail></s:Fault></s:Body></s:Envelope>"
        << true << "s:Server" << "No" << "NoSuchService here" << "[s:Server] No (Detail: NoSuchService here)" << false << true;
    QTest::newRow("one code and no reason")
        << soap12("<env:Fault>" + code({"env:Receiver"}) + "</env:Fault>") << true << "env:Receiver"
        << "SOAP Fault: env:Receiver" << "" << "[env:Receiver] SOAP Fault: env:Receiver" << false << false;
    QTest::newRow("names in other letter cases")
        << "<ENV:FAULT xmlns:ENV=\"urn:x\"><ENV:code><ENV:value>env:Sender</ENV:value></ENV:code>"
           "<ENV:reason><ENV:text>Wrong digest</ENV:text></ENV:reason></ENV:FAULT>"
        << true << "env:Sender" << "Wrong digest" << "" << "[env:Sender] Wrong digest" << false << false;
    QTest::newRow("security words make an auth fault")
        << soap12("<env:Fault>" + code({"env:Sender", "wsse:InvalidSecurityToken"}) + reason("Bad token") + "</env:Fault>")
        << true << "env:Sender" << "Bad token" << "env:Sender -> wsse:InvalidSecurityToken"
        << "[env:Sender] Bad token (Detail: env:Sender -> wsse:InvalidSecurityToken)" << true << false;
    QTest::newRow("plain text Unauthorized")
        << "Unauthorized" << true << "NotAuthorized" << "Authentication failed or insufficient permissions" << ""
        << "[NotAuthorized] Authentication failed or insufficient permissions" << true << false;
    QTest::newRow("HTML page mentioning OperationNotSupported")
        << "<html><body>ActionNotSupported: OperationNotSupported</body></html>" << true << "ActionNotSupported"
        << "Requested operation is not supported by the device" << ""
        << "[ActionNotSupported] Requested operation is not supported by the device" << false << true;
    QTest::newRow("InvalidArgVal in text")
        << "error InvalidArgVal" << true << "InvalidArgVal" << "Invalid argument value" << ""
        << "[InvalidArgVal] Invalid argument value" << false << false;
    QTest::newRow("a reply without markers is no fault")
        << soap12("<tptz:StopResponse xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"/><x>NoSuchService</x>")
        << false << "" << "" << "" << "" << false << false;
    QTest::newRow("cut short in the fault: what was read")
        << soap12("<env:Fault>" + code({"env:Sender", "ter:NotAuthorized"})).section("</env:Body>", 0, 0) << true << "ter:NotAuthorized" << ""
        << "env:Sender -> ter:NotAuthorized" << "[ter:NotAuthorized] SOAP Fault: ter:NotAuthorized (Detail: env:Sender -> ter:NotAuthorized)"
        << true << false;
}

void tst_SoapFault::faults()
{
    QFETCH(QString, reply);
    QFETCH(bool, fault);
    QFETCH(QString, code);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    QFETCH(bool, auth);
    QFETCH(bool, unsupported);

    const SoapFault f = parseSoapFault(reply);
    QCOMPARE(f.isFault, fault);
    QCOMPARE(f.code, code);
    QCOMPARE(f.reason, fault ? (reason.isEmpty() ? "SOAP Fault: " + code : reason) : QString());
    QCOMPARE(f.detail, detail);
    QCOMPARE(faultText(f), text);
    QCOMPARE(isAuthFault(f), auth);
    QCOMPARE(isNotSupportedFault(f), unsupported);
}

void tst_SoapFault::video_sources_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<bool>("error");

    const QString head = "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:trt=\"urn:m\"><e:Body>"
                         "<trt:GetVideoSourcesResponse>";
    const QString tail = "</trt:GetVideoSourcesResponse></e:Body></e:Envelope>";
    QTest::newRow("two sources: both, in order") << head + "<trt:VideoSources token=\"V1\"/><trt:VideoSources token=\" V2 \"/>" + tail
                                                 << QStringList{"V1", "V2"} << false;
    QTest::newRow("same token twice counted once") << head + "<trt:VideoSources token=\"V1\"/><trt:videosource token=\"V1\"/>" + tail
                                                   << QStringList{"V1"} << false;
    QTest::newRow("no token") << head + "<trt:VideoSources/>" + tail << QStringList() << false;
    QTest::newRow("malformed") << head + "<trt:VideoSources token=\"V1\">" << QStringList() << true;
}

void tst_SoapFault::video_sources()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, tokens);
    QFETCH(bool, error);
    const OnvifReplyReader::VideoSources sources = OnvifReplyReader::videoSources(reply);
    QCOMPARE(sources.tokens, tokens);
    QCOMPARE(!sources.error.isEmpty(), error);
}

void tst_SoapFault::focus_move_options_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("range");  // "min max", empty: unknown
    QTest::addColumn<bool>("error");

    const QString tt = "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    QTest::newRow("relative distance") << "<tt:Relative " + tt + "><tt:Distance><tt:Min> -3 </tt:Min><tt:Max>5</tt:Max>"
                                          "</tt:Distance><tt:Speed><tt:Min>0.1</tt:Min><tt:Max>9</tt:Max></tt:Speed></tt:Relative>"
                                       << "-3 5" << false;
    QTest::newRow("speed limits are not the distance")
        << "<tt:Relative " + tt + "><tt:Speed><tt:Min>0.1</tt:Min><tt:Max>9</tt:Max></tt:Speed></tt:Relative>" << "" << false;
    QTest::newRow("Relative of another namespace")
        << "<x:Relative xmlns:x=\"urn:other\"><x:Distance><x:Min>-3</x:Min><x:Max>5</x:Max></x:Distance></x:Relative>" << ""
        << false;
    QTest::newRow("only a Max") << "<tt:Relative " + tt + "><tt:Distance><tt:Max>5</tt:Max></tt:Distance></tt:Relative>" << ""
                                << false;
    QTest::newRow("malformed") << "<tt:Relative " + tt + "><tt:Distance><tt:Min>-3</tt:Min><tt:Max>5</tt:Max>" << "" << true;
}

void tst_SoapFault::focus_move_options()
{
    QFETCH(QString, options);
    QFETCH(QString, range);
    QFETCH(bool, error);
    const QString reply = "<timg:GetMoveOptionsResponse xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><timg:MoveOptions>"
        + options + (error ? QString() : "</timg:MoveOptions></timg:GetMoveOptionsResponse>");
    const OnvifReplyReader::FocusMoveOptions o = OnvifReplyReader::focusMoveOptions(reply);
    QCOMPARE(o.min && o.max ? QStringLiteral("%1 %2").arg(*o.min).arg(*o.max) : QString(), range);
    QCOMPARE(!o.error.isEmpty(), error);
}

void tst_SoapFault::zoom_position_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("x");
    QTest::newRow("prefixed Zoom") << "<tt:Position><tt:PanTilt x=\"1\" y=\"2\"/><tt:Zoom space=\"s\" x=\"0.25\"/></tt:Position>"
                                   << "0.25";
    QTest::newRow("Zoom without prefix") << "<Zoom x=\"0.5\"/>" << "0.5";
    QTest::newRow("first Zoom with an x") << "<tt:Zoom>IDLE</tt:Zoom><tt:ZoomLimits x=\"9\"/><tt:Zoom x=\"0.75\"/>" << "0.75";
    QTest::newRow("letter case matters") << "<tt:zoom x=\"0.5\"/>" << "";
    QTest::newRow("no Zoom") << "<tt:PanTilt x=\"1\"/>" << "";
}

void tst_SoapFault::zoom_position()
{
    QFETCH(QString, reply);
    QFETCH(QString, x);
    QCOMPARE(OnvifReplyReader::zoomPositionText(reply), x);
}

QTEST_MAIN(tst_SoapFault)
#include "tst_SoapFault.moc"
