/*
 * Feeds hand-written camera replies to a DomParser and compares the maps, strings and records it
 * returns with expected values. The XML is built from the inside out: ranges go into spaces,
 * spaces into a node, and the node into an envelope. Records are flattened to short strings so
 * that one comparison covers many fields. Qt Test runs a function ending in _data first and then
 * its partner once per row. Each test makes its own DomParser, but within a test the calls share
 * that parser's record and stored maps, so their order matters.
 */
#include "ptz/DomParser.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// SOAP 1.2 envelope namespace, shared by envelope() and by the profiles row that writes its own
// envelope.
const QString soap = "http://www.w3.org/2003/05/soap-envelope";

// The body goes in unescaped, so callers pass ready markup. The prefixes env, tt, tds, trt, tr2
// and tptz are bound here; a body with another prefix has to bind it itself, or the document is
// not namespace-correct.
QString envelope(const QString& body, const QString& declarations = QString())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"" + soap
        + "\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
          " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\""
          " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
        + declarations + "><env:Body>" + body + "</env:Body></env:Envelope>";
}

// A null bound leaves its element out altogether, while an empty but non-null string would still
// write an empty element. The "Min without Max" row relies on this difference.
QString range(const char* name, const QString& min, const QString& max)
{
    QString r = QStringLiteral("<tt:%1>").arg(QLatin1String(name));
    if (!min.isNull())
        r += "<tt:Min>" + min + "</tt:Min>";
    if (!max.isNull())
        r += "<tt:Max>" + max + "</tt:Max>";
    return r + QStringLiteral("</tt:%1>").arg(QLatin1String(name));
}

// The uri is just the tail after the common prefix, for example "ZoomSpaces/VelocityGenericSpace".
// A null uri writes no URI element, which the parser treats differently from a foreign one.
QString space(const char* name, const QString& uri, const QString& ranges)
{
    QString s = QStringLiteral("<tt:%1>").arg(QLatin1String(name));
    if (!uri.isNull())
        s += "<tt:URI>http://www.onvif.org/ver10/tptz/" + uri + "</tt:URI>";
    return s + ranges + QStringLiteral("</tt:%1>").arg(QLatin1String(name));
}

QString nodes(const QString& spaces)
{
    return envelope("<tptz:GetNodeResponse><tptz:PTZNode token=\"N1\"><tt:SupportedPTZSpaces>" + spaces
                    + "</tt:SupportedPTZSpaces></tptz:PTZNode></tptz:GetNodeResponse>");
}

// Writes nine "min..max" fields separated by blanks: continuous, relative, absolute, each as pan,
// tilt, zoom. A range from 0 to 2 reads "0..2". The expected strings in nodes_data() depend on
// this order.
QString ranges_text(const Onvif_ptz* r)
{
    QStringList parts;
    // The braced list lives until the loop ends, so the reference stays valid even for getters
    // that return by value.
    for (const OnvifRange& g : {r->continuousPanRange(), r->continuousTiltRange(), r->continuousZoomRange(),
                                r->relativePanRange(), r->relativeTiltRange(), r->relativeZoomRange(),
                                r->absolutePanRange(), r->absoluteTiltRange(), r->absoluteZoomRange()})
        parts << QString::number(g.min) + ".." + QString::number(g.max);
    return parts.join(' ');
}

// One letter per kind of space in the order C, R, A, with a dash for a missing one: a record with
// just an absolute space gives "--A". The first operand is made a QString so that + joins text
// instead of adding pointers.
QString flags_text(const Onvif_ptz* r)
{
    return QString(r->hasContinuousSpace() ? "C" : "-") + (r->hasRelativeSpace() ? "R" : "-")
        + (r->hasAbsoluteSpace() ? "A" : "-");
}

} // namespace

// Qt Test finds the tests through the private slots and pairs a data function with its test by
// name, so both have to be renamed together.
class tst_DomParser : public QObject
{
    Q_OBJECT
private slots:
    void services();
    void capabilities();
    void date_and_time_data();
    void date_and_time();
    void profiles_data();
    void profiles();
    void nodes_data();
    void nodes();
    void presets();
    void status_data();
    void status();
    void replies_that_do_not_parse();
};

void tst_DomParser::services()
{
    DomParser parser;
    // Five services, two of which give entries. The device address is trimmed of its line breaks
    // and blanks, the second PTZ address replaces the first, and the services with an empty
    // address or without a namespace are dropped.
    const QString reply = envelope(
        "<tds:GetServicesResponse>"
        "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"
        "<tds:XAddr>\n  http://10.0.0.5/onvif/device_service  \n</tds:XAddr></tds:Service>"
        "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>http://a/ptz</tds:XAddr></tds:Service>"
        "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>http://b/ptz</tds:XAddr></tds:Service>"
        "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/events/wsdl</tds:Namespace><tds:XAddr></tds:XAddr></tds:Service>"
        "<tds:Service><tds:XAddr>http://c/none</tds:XAddr></tds:Service>"
        "</tds:GetServicesResponse>");
    const QMap<QString, QString> map = parser.getServices(reply);
    QCOMPARE(map, (QMap<QString, QString>{{"http://www.onvif.org/ver10/device/wsdl", "http://10.0.0.5/onvif/device_service"},
                                          {"http://www.onvif.org/ver20/ptz/wsdl", "http://b/ptz"}}));
    // The returned map is also kept in the parser, so later callers can read it without the reply.
    QCOMPARE(parser.serviceAddresses(), map);
    QVERIFY(parser.getServices("<not xml").isEmpty());  // the old content is gone too
    QVERIFY(parser.serviceAddresses().isEmpty());
}

void tst_DomParser::capabilities()
{
    DomParser parser;
    const QString reply = envelope(
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Device><tt:XAddr>http://d/device</tt:XAddr><tt:Network/></tt:Device>"
        "<tt:Imaging><tt:XAddr>http://d/imaging</tt:XAddr></tt:Imaging>"
        "<tt:Media><tt:XAddr>http://d/media</tt:XAddr></tt:Media>"
        "<tt:PTZ><tt:XAddr>http://d/ptz</tt:XAddr></tt:PTZ>"
        "<tt:Extension><tt:DeviceIO><tt:XAddr>http://d/io</tt:XAddr></tt:DeviceIO></tt:Extension>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    const QString o = "http://www.onvif.org";
    // This reply names services by element, yet the keys are namespaces as in getServices(), so
    // both maps can be searched alike. The one imaging address is filed under two versions, and
    // DeviceIO is found one level deeper, inside Extension.
    QCOMPARE(parser.getCapabilities(reply),
             (QMap<QString, QString>{{o + "/ver10/device/wsdl", "http://d/device"},
                                     {o + "/ver10/media/wsdl", "http://d/media"},
                                     {o + "/ver20/ptz/wsdl", "http://d/ptz"},
                                     {o + "/ver20/imaging/wsdl", "http://d/imaging"},
                                     {o + "/ver10/imaging/wsdl", "http://d/imaging"},
                                     {o + "/ver10/deviceIO/wsdl", "http://d/io"}}));
}

void tst_DomParser::date_and_time_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("expected");

    // A null pointer leaves the element out, which is how the row without a second is made.
    const auto t = [](const char* h, const char* m, const char* s) {
        QString x = "<tt:Time>";
        if (h)
            x += QStringLiteral("<tt:Hour>%1</tt:Hour>").arg(QLatin1String(h));
        if (m)
            x += QStringLiteral("<tt:Minute>%1</tt:Minute>").arg(QLatin1String(m));
        if (s)
            x += QStringLiteral("<tt:Second>%1</tt:Second>").arg(QLatin1String(s));
        return x + "</tt:Time>";
    };
    const QString d = "<tt:Date><tt:Year>2024</tt:Year><tt:Month>3</tt:Month><tt:Day>7</tt:Day></tt:Date>";
    QTest::newRow("padded to two digits") << t("9", "5", "0") << d << "2024-03-07T09:05:00Z";
    QTest::newRow("blanks trimmed") << t(" 23\n", "59", "59") << d << "2024-03-07T23:59:59Z";
    // Two digits are a minimum width, not a limit: "5" becomes "05" but "123" stays as it is. The
    // parser does not check that the hour is in range.
    QTest::newRow("longer value used whole") << t("123", "5", "0") << d << "2024-03-07T123:05:00Z";
    // A missing part gives an empty string rather than a partly filled time.
    QTest::newRow("no second") << t("9", "5", nullptr) << d << "";
    QTest::newRow("no date") << t("9", "5", "0") << QString() << "";
}

// If the first Time in the reply were taken, the result would be 1999-01-01T01:01:01Z, which no
// row expects.
void tst_DomParser::date_and_time()
{
    QFETCH(QString, time);
    QFETCH(QString, date);
    QFETCH(QString, expected);
    DomParser parser;
    // The local time comes first in the reply: only UTCDateTime counts.
    const QString reply = envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                                   "<tt:LocalDateTime><tt:Time><tt:Hour>1</tt:Hour><tt:Minute>1</tt:Minute><tt:Second>1</tt:Second></tt:Time>"
                                   "<tt:Date><tt:Year>1999</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:LocalDateTime>"
                                   "<tt:UTCDateTime>"
                                   + time + date + "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    QCOMPARE(parser.getSystemDateAndTime(reply), expected);
}

void tst_DomParser::profiles_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QString>("sources");    // profile=source, comma separated
    QTest::addColumn<QString>("encoders");

    // The configuration token and the NodeToken differ on purpose: rows that expect Node1 show
    // that NodeToken wins over the token attribute PC.
    const QString ptz = "<tt:PTZConfiguration token=\"PC\"><tt:NodeToken>Node1</tt:NodeToken></tt:PTZConfiguration>";
    // The source is the trimmed text of SourceToken, VS1, and not the configuration's own token
    // VSC. For the encoder the configuration token itself is the value.
    QTest::newRow("Media1 profile") << envelope(
        "<trt:GetProfilesResponse><trt:Profiles token=\"P1\"><tt:Name>main</tt:Name>"
        "<tt:VideoSourceConfiguration token=\"VSC\"><tt:SourceToken> VS1 </tt:SourceToken></tt:VideoSourceConfiguration>"
        "<tt:VideoEncoderConfiguration token=\"VE1\"/>" + ptz + "</trt:Profiles></trt:GetProfilesResponse>")
                                    << QStringList{"P1"} << QStringList{"Node1"} << "P1=VS1" << "P1=VE1";
    // The first profile is named by ProfileToken, the second by Token, and the third has neither
    // and is left out. Both maps stay empty because no profile has a source or an encoder.
    QTest::newRow("token only in a ProfileToken child") << envelope(
        "<trt:GetProfilesResponse><trt:Profiles><tt:ProfileToken>\n PT \n</tt:ProfileToken>" + ptz
        + "</trt:Profiles><trt:Profiles><tt:Token>T2</tt:Token></trt:Profiles><trt:Profiles><tt:Name>none</tt:Name></trt:Profiles>"
          "</trt:GetProfilesResponse>")
                                                        << QStringList{"PT", "T2"} << QStringList{"Node1"} << "" << "";
    // The profile and the node are each listed once, while source B replaces A. Presets follow the
    // opposite rule: there the first entry with a token stays.
    QTest::newRow("same token twice: the later one's tokens") << envelope(
        "<trt:GetProfilesResponse>"
        "<trt:Profiles token=\"P1\"><tt:VideoSourceToken>A</tt:VideoSourceToken>" + ptz + "</trt:Profiles>"
        "<trt:Profiles token=\"P1\"><tt:VideoSourceToken>B</tt:VideoSourceToken><tt:VideoEncoderConfiguration token=\"E2\"/>" + ptz
        + "</trt:Profiles></trt:GetProfilesResponse>")
                                                              << QStringList{"P1"} << QStringList{"Node1"} << "P1=B" << "P1=E2";
    // The NodeToken here sits in an element called PTZ, not PTZConfiguration, and gives no node.
    QTest::newRow("source only as a VideoSource token") << envelope(
        "<tr2:GetProfilesResponse><tr2:Profiles token=\"M2\"><tr2:Configurations><tr2:VideoSource token=\"VS9\"/>"
        "<tr2:PTZ token=\"PTZC\"><tt:NodeToken>N</tt:NodeToken></tr2:PTZ></tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>")
                                                        << QStringList{"M2"} << QStringList() << "M2=VS9" << "";
    // Two fallbacks: InputToken serves as the source when there is no SourceToken, and the
    // configuration token PC7 serves as the node when there is no NodeToken.
    QTest::newRow("input token, node as configuration token") << envelope(
        "<trt:GetProfilesResponse><trt:Profiles token=\"P\"><tt:VideoSourceConfiguration><tt:InputToken>IN</tt:InputToken>"
        "</tt:VideoSourceConfiguration><tt:PTZConfiguration token=\"PC7\"/></trt:Profiles></trt:GetProfilesResponse>")
                                                              << QStringList{"P"} << QStringList{"PC7"} << "P=IN" << "";
    // The prefix ns2 is bound to a new namespace at several levels, so an element cannot be
    // recognised by its prefix. The envelope is written out here because envelope() has fixed
    // prefixes.
    QTest::newRow("ns2 on every element") << QString(
        "<?xml version=\"1.0\"?><ns2:Envelope xmlns:ns2=\"" + soap + "\"><ns2:Body>"
        "<ns2:GetProfilesResponse xmlns:ns2=\"http://www.onvif.org/ver10/media/wsdl\"><ns2:Profiles token=\"Q\">"
        "<ns2:VideoSourceConfiguration xmlns:ns2=\"http://www.onvif.org/ver10/schema\"><ns2:SourceToken>S</ns2:SourceToken>"
        "</ns2:VideoSourceConfiguration><ns2:PTZConfiguration xmlns:ns2=\"http://www.onvif.org/ver10/schema\">"
        "<ns2:NodeToken>QN</ns2:NodeToken></ns2:PTZConfiguration></ns2:Profiles></ns2:GetProfilesResponse></ns2:Body></ns2:Envelope>")
                                          << QStringList{"Q"} << QStringList{"QN"} << "Q=S" << "";
}

void tst_DomParser::profiles()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, profiles);
    QFETCH(QStringList, nodes);
    QFETCH(QString, sources);
    QFETCH(QString, encoders);
    // QMap iterates in key order, so the text does not depend on the order of profiles in the
    // reply.
    const auto map_text = [](const QMap<QString, QString>& m) {
        QStringList parts;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << it.key() + "=" + it.value();
        return parts.join(',');
    };

    DomParser parser;
    // Kept for an address comparison; it is not dereferenced after getProfiles() has replaced the
    // record.
    const Onvif_ptz* before = parser.record();
    // Has to exist before getProfiles() runs, since the lines checked below are logged during that
    // call.
    LogCapture log;
    const Onvif_ptz* record = parser.getProfiles(reply);
    QVERIFY(record == parser.record());
    QVERIFY(record != before);  // a new record
    QCOMPARE(record->profileTokens(), profiles);
    QCOMPARE(record->nodeTokens(), nodes);
    QCOMPARE(map_text(parser.videoSourceTokens()), sources);
    QCOMPARE(map_text(parser.encoderTokens()), encoders);
    // The logged count is of the tokens kept, not of the Profiles elements: the row with the same
    // token twice logs 1, and the row with a nameless third profile logs 2.
    QVERIFY(log.contains_line("[DEBUG] DomParser::getProfiles :: profiles count = " + QString::number(profiles.size())));
    QVERIFY(log.contains_line("[DEBUG] DomParser::getProfiles :: node count = " + QString::number(nodes.size())));
}

void tst_DomParser::nodes_data()
{
    QTest::addColumn<QString>("spaces");
    QTest::addColumn<QString>("ranges");  // continuous pan tilt zoom, relative ..., absolute ...
    QTest::addColumn<QString>("flags");

    const QString unit = "-1..1";
    // A range that no reply has set reads -1..1, so this is the text of a record that took nothing
    // from the node.
    const QString untouched = QStringList(9, unit).join(' ');
    const QString vel = "PanTiltSpaces/VelocityGenericSpace";
    // For pan and tilt, XRange is the pan range and YRange the tilt range; a zoom space has its
    // range in XRange. The six relative and absolute fields keep their defaults.
    QTest::newRow("continuous spaces only")
        << space("ContinuousPanTiltVelocitySpace", vel, range("XRange", "-0.5", "0.5") + range("YRange", "-0.25", "0.75"))
               + space("ContinuousZoomVelocitySpace", "ZoomSpaces/VelocityGenericSpace", range("XRange", "0", "2"))
        << "-0.5..0.5 -0.25..0.75 0..2 " + QStringList(6, unit).join(' ') << "C--";
    // Once a range element is present, a missing bound becomes 0 and not the default 1, hence
    // -0.5..0 in the sixth field.
    QTest::newRow("Min without Max") << space("RelativeZoomTranslationSpace", "ZoomSpaces/TranslationGenericSpace",
                                              range("XRange", "-0.5", QString()))
                                     << "-1..1 -1..1 -1..1 -1..1 -1..1 -0.5..0 -1..1 -1..1 -1..1" << "-R-";
    // A space whose URI is not the generic one changes neither the range nor the flag.
    QTest::newRow("foreign URI ignored") << space("AbsoluteZoomPositionSpace", "ZoomSpaces/NormalizedDigitalPosition",
                                                  range("XRange", "0", "9"))
                                         << untouched << "---";
    QTest::newRow("no URI accepted") << space("AbsoluteZoomPositionSpace", QString(), range("XRange", "0", "9"))
                                     << QStringList(8, unit).join(' ') + " 0..9" << "--A";
    // The URI is compared without regard to case. With no YRange the tilt stays at -1..1, yet the
    // flag for the absolute space is set.
    QTest::newRow("URI in other case") << space("AbsolutePanTiltPositionSpace", "PanTiltSpaces/POSITIONGENERICSPACE",
                                                range("XRange", "-2", "2"))
                                       << QStringList(6, unit).join(' ') + " -2..2 -1..1 -1..1" << "--A";
    // Just the first space of a kind is looked at. Its URI is foreign, so it is ignored, and the
    // generic one after it is not tried: neither -9..9 nor -3..3 shows up.
    QTest::newRow("first of two spaces counts")
        << space("RelativePanTiltTranslationSpace", "PanTiltSpaces/TranslationSpaceFov", range("XRange", "-9", "9"))
               + space("RelativePanTiltTranslationSpace", "PanTiltSpaces/TranslationGenericSpace", range("XRange", "-3", "3"))
        << untouched << "---";
    // The text " -0.1 " is trimmed before conversion, and "fast" counts as 0, the same as a
    // missing bound.
    QTest::newRow("blanks and a non-number") << space("ContinuousZoomVelocitySpace", "ZoomSpaces/VelocityGenericSpace",
                                                      range("XRange", "\n -0.1 ", "fast"))
                                             << "-1..1 -1..1 -0.1..0 " + QStringList(6, unit).join(' ') << "C--";
}

void tst_DomParser::nodes()
{
    QFETCH(QString, spaces);
    QFETCH(QString, ranges);
    QFETCH(QString, flags);
    DomParser parser;
    // The leading :: is needed because the test function of the same name hides the helper inside
    // the class.
    const Onvif_ptz* record = parser.getNodes(::nodes(spaces));
    // No getProfiles() call comes first: getNodes() fills the record the parser already holds.
    QVERIFY(record == parser.record());
    QCOMPARE(ranges_text(record), ranges);
    QCOMPARE(flags_text(record), flags);
}

void tst_DomParser::presets()
{
    DomParser parser;
    // Seven presets, of which two remain. Names containing "preset" in upper or lower case are
    // left out, as is the one with an empty token. The first preset with token 4 wins and its name
    // is trimmed; token 5 stays with an empty name.
    const QString reply = envelope(
        "<tptz:GetPresetsResponse>"
        "<tptz:Preset token=\"1\"><tt:Name>Preset 3</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"2\"><tt:Name>PRESET_4</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"3\"><tt:Name>my preset</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"4\"><tt:Name>\n Gate </tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"4\"><tt:Name>Gate again</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"\"><tt:Name>no token</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"5\"/>"
        "</tptz:GetPresetsResponse>");
    // Keeps the order of the record's list, so the comparisons below check the order as well as
    // the content.
    const auto listed = [](const Onvif_ptz* r) {
        QStringList names;
        for (const Onvif_preset_token* p : r->presets())
            names << p->token() + "=" + p->name();
        return names;
    };
    QCOMPARE(listed(parser.getPresets(reply)), (QStringList{"4=Gate", "5="}));
    QCOMPARE(listed(parser.getPresets(reply)), (QStringList{"4=Gate", "5="}));  // nothing added the second time
    // Each reply is the camera's whole list: a removed preset is gone.
    QCOMPARE(listed(parser.getPresets(envelope("<tptz:GetPresetsResponse><tptz:Preset token=\"5\"><tt:Name>Door</tt:Name>"
                                               "</tptz:Preset></tptz:GetPresetsResponse>"))),
             QStringList{"5=Door"});
    QCOMPARE(listed(parser.getPresets("garbage <<")), QStringList{"5=Door"});  // an unreadable reply changes nothing
    QCOMPARE(listed(parser.getPresets(envelope("<env:Fault><env:Reason><env:Text>busy</env:Text></env:Reason></env:Fault>"))),
             QStringList{"5=Door"});  // nor does a fault
    // A response element without presets is a valid empty list and clears the record. The two
    // replies before it have no such element, which is why Door survived them.
    QCOMPARE(listed(parser.getPresets(envelope("<tptz:GetPresetsResponse/>"))), QStringList());  // the last one removed
    // A new profile listing starts a new record, without presets.
    QVERIFY(parser.getProfiles(envelope("<trt:GetProfilesResponse/>"))->presets().isEmpty());
}

void tst_DomParser::status_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("expected");  // pan tilt zoom

    // The blanks around 0.5 inside the attribute are dropped before conversion.
    QTest::newRow("pan, tilt and zoom") << "<tt:PanTilt x=\" 0.5 \" y=\"-0.25\"/><tt:Zoom x=\"0.75\"/>" << "0.5 -0.25 0.75";
    QTest::newRow("no zoom: kept") << "<tt:PanTilt x=\"0.1\" y=\"0.2\"/>" << "0.1 0.2 0.9";
    // An empty x, a missing y and a Zoom without x are all treated as not reported, so the three
    // earlier values stay instead of turning into 0.
    QTest::newRow("empty attributes: kept") << "<tt:PanTilt x=\"\"/><tt:Zoom/>" << "0.3 0.4 0.9";
}

void tst_DomParser::status()
{
    QFETCH(QString, position);
    QFETCH(QString, expected);
    DomParser parser;
    // Gives the record the position 0.3 0.4 0.9 first, so that a value kept by the second reply
    // can be told from one reset to 0.
    parser.getStatus(envelope("<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"0.3\" y=\"0.4\"/>"
                              "<tt:Zoom x=\"0.9\"/></tt:Position></tptz:PTZStatus></tptz:GetStatusResponse>"));
    // The move status also has a PanTilt and a Zoom: only the position counts.
    const Onvif_ptz* r = parser.getStatus(envelope(
        "<tptz:GetStatusResponse><tptz:PTZStatus><tt:MoveStatus><tt:PanTilt x=\"8\" y=\"8\">IDLE</tt:PanTilt></tt:MoveStatus>"
        "<tt:Position>" + position + "</tt:Position></tptz:PTZStatus></tptz:GetStatusResponse>"));
    // Each arg() fills the lowest placeholder left, so the calls have to stay in the order pan,
    // tilt, zoom.
    QCOMPARE(QStringLiteral("%1 %2 %3").arg(r->panPosition()).arg(r->tiltPosition()).arg(r->zoomPosition()), expected);
}

void tst_DomParser::replies_that_do_not_parse()
{
    DomParser parser;
    // Sets the continuous zoom range to 0..3, which differs from the default, so that a reset by
    // one of the bad replies would show.
    const Onvif_ptz* record = parser.getNodes(::nodes(space("ContinuousZoomVelocitySpace", QString(), range("XRange", "0", "3"))));
    // A null string, two control characters and a document that refers to an external DTD: none
    // may give data or disturb the record.
    for (const QString& reply : {QString(), QString("\x01\x02"), QString("<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\"><x/>")}) {
        QVERIFY(parser.getSystemDateAndTime(reply).isEmpty());
        QVERIFY(parser.getCapabilities(reply).isEmpty());
        // Compares pointers: getNodes() and getStatus() hand back the existing record, not a fresh
        // one.
        QCOMPARE(parser.getNodes(reply), record);
        QCOMPARE(parser.getStatus(reply), record);
        // Field 2, counted from 0, is the continuous zoom range.
        QCOMPARE(ranges_text(record).section(' ', 2, 2), QStringLiteral("0..3"));
    }
    // No external entity is read, and entities that expand to a flood are cut.
    const QString secret_path = QDir::temp().filePath("onvif-entity.txt");
    QFile secret(secret_path);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("Xq7-entity-secret-9Zt");
    // Closing writes the buffered text to disk, so the file has its content before the parser gets
    // the reply that points to it.
    secret.close();
    const QString external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret_path + "\">]>"
                             "<r><Service><Namespace>n</Namespace><XAddr>http://x/&e;</XAddr></Service></r>";
    // value() gives an empty string for a missing key, so this holds both when the whole reply is
    // refused and when just the entity is left out.
    QVERIFY(!parser.getServices(external).value("n").contains("Xq7-entity-secret-9Zt"));
    QString laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lollollollol\">";
    // Each entity repeats the one before it ten times. From the 12 characters of l0, l1 grows to
    // 120 and l9 would reach 12 billion.
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"%2\">").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
    laughs += "]><r><Service><Namespace>n</Namespace><XAddr>&l9;</XAddr></Service></r>";
    // The limit lies far below the full expansion, so it fails if the entities are expanded in
    // full. An empty result passes too.
    QVERIFY(parser.getServices(laughs).value("n").size() < 1000000);
    // Unlike getNodes() and getStatus(), getProfiles() starts a new record even for an unreadable
    // reply, so the 0..3 set at the start is gone and the nine ranges are back at -1..1.
    const Onvif_ptz* fresh = parser.getProfiles("not xml");
    QVERIFY(fresh->profileTokens().isEmpty());
    QCOMPARE(ranges_text(fresh), QStringList(9, "-1..1").join(' '));
}

// Supplies main(). The .moc file is included after it because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(tst_DomParser)
#include "tst_DomParser.moc"
