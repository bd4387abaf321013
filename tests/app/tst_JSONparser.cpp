/*
 * Tests JSONparser, which turns JSON text and objects into plugins, camera and zone records,
 * shapes, workspaces and download lists, and writes a workspace back to JSON. Most tests take a
 * row from a _data slot, parse its text with obj(), call one parser method and compare the result
 * as plain text, using helpers such as plugin_value() and describe(), so that a failure shows
 * readable values. A single LogCapture serves the whole run and is emptied before each row, which
 * lets tests check the exact log lines of one call. Many rows fix what happens when a value has
 * the wrong JSON type.
 */
#include "app/JSONparser.h"
#include "bridge/VideoPlugin.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_Tab.h"
#include "browser/UserWorkspace_Window.h"
#include "video/ZeEllipse.h"
#include "video/ZePolygon.h"
#include "video/ZeRect.h"
#include "support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Turns a test literal into an object. Text that does not parse ends the program through qFatal(),
// so a typing error in a test can't pass for an empty message. A valid array would still come out
// as an empty object.
QJsonObject obj(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json);
    return doc.object();
}

// Up to ten significant digits, without trailing zeros: 640.0 becomes "640" and 0.25 stays "0.25".
// Ten digits also keep 2000000000 in plain form, where the default of six would print 2e+09.
QString num(double v)
{
    return QString::number(v, 'g', 10);
}

// One plugin value as text, by the name of its member.
QString plugin_value(const VideoPlugin& plugin, const QString& name)
{
    // The table is built anew at each call and its lambdas hold references to c and plugin, so
    // they must not outlive this function. Only the lambda that matches the name is run. Two
    // entries, display_buffer_ms and has_best_stream, ask the plugin itself instead of its
    // configuration.
    const VideoPlugin::Config& c = plugin.config();
    const QHash<QString, std::function<QString()>> fields = {
        {"codec", [&] { return c.codec; }},
        {"ip", [&] { return c.ip; }},
        {"proto", [&] { return c.proto; }},
        {"url", [&] { return c.url; }},
        {"video_id", [&] { return QString::number(c.video_id); }},
        {"videoport", [&] { return QString::number(c.videoport); }},
        {"height", [&] { return num(c.height); }},
        {"width", [&] { return num(c.width); }},
        {"left", [&] { return num(c.left); }},
        {"top", [&] { return num(c.top); }},
        {"best_videostream_url", [&] { return c.best_videostream_url; }},
        {"best_stream_codec", [&] { return c.best_stream_codec; }},
        {"best_stream_resolution", [&] { return c.best_stream_resolution; }},
        {"best_stream_id", [&] { return QString::number(c.best_stream_id); }},
        {"eventsnapshoturl", [&] { return c.eventsnapshoturl; }},
        {"overlaytext", [&] { return c.overlaytext; }},
        {"zetextoverlay", [&] { return c.zetextoverlay; }},
        {"zeshapes", [&] { return c.zeshapes; }},
        {"eventtype", [&] { return c.eventtype; }},
        {"eventurl", [&] { return c.eventurl; }},
        {"onvif_proto", [&] { return c.onvif_proto; }},
        {"onvif_ip", [&] { return c.onvif_ip; }},
        {"onvif_port", [&] { return c.onvif_port; }},
        {"onvif_user", [&] { return c.onvif_user; }},
        {"onvif_password", [&] { return c.onvif_password; }},
        {"onvif_speed_ratio", [&] { return num(c.onvif_speed_ratio); }},
        {"onvif_zoomspeed_ratio", [&] { return num(c.onvif_zoomspeed_ratio); }},
        {"direct_ptz_driver", [&] { return c.direct_ptz_driver; }},
        {"direct_ptz_proto", [&] { return c.direct_ptz_proto; }},
        {"direct_ptz_ip", [&] { return c.direct_ptz_ip; }},
        {"direct_ptz_port", [&] { return c.direct_ptz_port; }},
        {"direct_ptz_user", [&] { return c.direct_ptz_user; }},
        {"direct_ptz_password", [&] { return c.direct_ptz_password; }},
        {"direct_ptz_speed_ratio", [&] { return num(c.direct_ptz_speed_ratio); }},
        {"direct_ptz_zoomspeed_ratio", [&] { return num(c.direct_ptz_zoomspeed_ratio); }},
        {"ptz_channel", [&] { return c.ptz_channel; }},
        {"session_id", [&] { return c.session_id; }},
        {"videobuffer", [&] { return QString::number(c.videobuffer); }},
        {"display_buffer_ms", [&] { return QString::number(plugin.display_buffer_ms()); }},
        {"quality_level", [&] { return QString::number(c.quality_level); }},
        {"ptz_pantilt_speed", [&] { return num(c.ptz_pantilt_speed); }},
        {"ptz_zoom_speed", [&] { return num(c.ptz_zoom_speed); }},
        {"send_timestamp", [&] { return QVariant(c.send_timestamp).toString(); }},
        {"videoloop", [&] { return QVariant(c.videoloop).toString(); }},
        {"zoom", [&] { return QVariant(c.zoom).toString(); }},
        {"fullscreen_enable", [&] { return QVariant(c.fullscreen_enable).toString(); }},
        {"dewarp360_enable", [&] { return QVariant(c.dewarp360_enable).toString(); }},
        {"ptz_adaptative_vector", [&] { return QVariant(c.ptz_adaptative_vector).toString(); }},
        {"aspect_ratio", [&] { return QVariant(c.aspect_ratio).toString(); }},
        {"videoinfos", [&] { return QVariant(c.videoinfos).toString(); }},
        {"has_best_stream", [&] { return QVariant(plugin.has_best_stream()).toString(); }},
    };
    auto it = fields.find(name);
    // An unknown name gives a text that no row expects, so a misspelt field in a row fails instead
    // of passing by accident.
    return it == fields.end() ? QStringLiteral("<no such field>") : it.value()();
}

// Writes a shape as one line: type, id, camera, then the geometry of its class. A rectangle reads
// like "rect id7 cam3 330,140 64x48", an ellipse gives its centre and two radii, and a polygon
// lists its points. A polygon without points ends after the camera number.
QString describe(const Shape* s)
{
    QString text = s->type_name() + QStringLiteral(" id%1 cam%2").arg(s->id()).arg(s->camera_id());
    if (auto* r = qobject_cast<const ZeRect*>(s)) {
        const QRectF f = r->rect();
        text += QStringLiteral(" %1,%2 %3x%4").arg(num(f.x()), num(f.y()), num(f.width()), num(f.height()));
    } else if (auto* e = qobject_cast<const ZeEllipse*>(s)) {
        text += QStringLiteral(" %1,%2 r%3,%4").arg(e->center().x()).arg(e->center().y()).arg(e->radius_x()).arg(e->radius_y());
    } else if (auto* p = qobject_cast<const ZePolygon*>(s)) {
        for (const QPointF& pt : p->points())
            text += QStringLiteral(" %1,%2").arg(num(pt.x()), num(pt.y()));
    }
    return text;
}

// Keeps the order of the records and also keeps empty names, so the result can be compared
// position by position with the ids that were sent.
QStringList names(const QList<DownloadFileRecord>& records)
{
    QStringList out;
    for (const DownloadFileRecord& r : records)
        out.append(r.file_name());
    return out;
}

// Builds a download reply under the given member name. The entries differ only in file_id and the
// address made from it; size and hash are the same for each, because the tests that use it look at
// names.
QByteArray files_reply(const char* member, const QStringList& ids)
{
    QJsonArray list;
    for (const QString& id : ids)
        list.append(QJsonObject{{"file_id", id}, {"file_size", "12"}, {"download_uri", "/d/" + id}, {"sha256", "ab"}});
    return QJsonDocument(QJsonObject{{QLatin1String(member), list}}).toJson(QJsonDocument::Compact);
}

} // namespace

// The slots share one log capture. initTestCase() creates it before the first test, init() empties
// it before each test function and each data row, and cleanupTestCase() destroys it after the
// last. A test therefore sees only the lines of its own row, and two rows that log the same text
// don't disturb each other.
class tst_JSONparser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_capture = std::make_unique<LogCapture>(); }
    void cleanupTestCase() { m_capture.reset(); }
    void init() { log().clear(); }

    void getJsonObject_data();
    void getJsonObject();
    void messageReaders_data();
    void messageReaders();
    void pluginNotMade_data();
    void pluginNotMade();
    void pluginFromBareMessage();
    void pluginField_data();
    void pluginField();
    void bestStreamLogged();

    void cameras();
    void cameraField_data();
    void cameraField();
    void zones();
    void shapes_data();
    void shapes();

    void workspaceWritten_data();
    void workspaceWritten();
    void workspaceRoundTrip();
    void workspaceNotFound_data();
    void workspaceNotFound();
    void workspaceGeometryIncomplete();

    void downloadCounts();
    void tarNames_data();
    void tarNames();
    void fileListsKeepNames();
    void fileRecordMembers();

private:
    // Valid only between initTestCase() and cleanupTestCase(), since it dereferences the pointer
    // without a test for null.
    LogCapture& log() { return *m_capture; }
    std::unique_ptr<LogCapture> m_capture;
};

void tst_JSONparser::getJsonObject_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("members");
    QTest::addColumn<bool>("parseError");
    QTest::newRow("object") << R"({"a":1,"b":"x"})" << 2 << false;
    QTest::newRow("accented text") << QStringLiteral(R"({"nom":"Entrée principale"})") << 1 << false;
    // An array is valid JSON, so no error is recorded, yet the result has no members. A caller
    // can't tell a bad text from a wrong top-level type by the size alone.
    QTest::newRow("array is no object") << "[1,2]" << 0 << false;
    QTest::newRow("not JSON") << "{oops" << 0 << true;
    // Empty text counts as a parse error, not as an empty object.
    QTest::newRow("empty") << "" << 0 << true;
}

void tst_JSONparser::getJsonObject()
{
    QFETCH(QString, text);
    QFETCH(int, members);
    QFETCH(bool, parseError);
    QJsonParseError error;
    const QJsonObject o = JSONparser(nullptr).get_json_object(text, &error);
    QCOMPARE(o.size(), members);
    QCOMPARE(error.error != QJsonParseError::NoError, parseError);
    QCOMPARE(JSONparser(nullptr).get_json_object(text).size(), members);  // no record needed
    // Runs for the accented row only. It shows that a letter outside ASCII comes through the
    // conversion from QString to JSON and back unchanged.
    if (members == 1 && text.contains(QStringLiteral("nom")))
        QCOMPARE(JSONparser(nullptr).get_json_value(o, QStringLiteral("nom")), QStringLiteral("Entrée principale"));
}

void tst_JSONparser::messageReaders_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("type");  // "<null>" for a null text
    // -99 stands for "no overlay id". It can't be -1, because -1 is a real value here, as in the
    // "unload all" row. The snapshot reader has no such clash and uses -1 for an absent id.
    QTest::addColumn<int>("overlayId");
    QTest::addColumn<int>("snapshotId");
    QTest::addColumn<QString>("snapshotType");
    QTest::addColumn<QString>("snapshotUri");

    QTest::newRow("unload with id") << QByteArray(R"({"mesg_type":"video_overlay_unload","video_id":4})") << "video_overlay_unload" << 4 << -1 << "<null>" << "<null>";
    QTest::newRow("unload all") << QByteArray(R"({"mesg_type":"video_overlay_unload","video_id":-1})") << "video_overlay_unload" << -1 << -1 << "<null>" << "<null>";
    QTest::newRow("show without id") << QByteArray(R"({"mesg_type":"video_overlay_show"})") << "video_overlay_show" << -99 << -1 << "<null>" << "<null>";
    // The overlay id must be a whole JSON number. The text "5" and the number 5.5 both count as no
    // id, whereas create_video_plugin() does accept an id given as text.
    QTest::newRow("hide with id as text") << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":"5"})") << "video_overlay_hide" << -99 << -1 << "<null>" << "<null>";
    QTest::newRow("hide with decimal id") << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":5.5})") << "video_overlay_hide" << -99 << -1 << "<null>" << "<null>";
    // A valid id alone is not enough: the overlay reader looks at the kind first, and a load
    // message is not one that it answers for.
    QTest::newRow("load is no overlay message") << QByteArray(R"({"mesg_type":"video_overlay_load","video_id":5})") << "video_overlay_load" << -99 << -1 << "<null>" << "<null>";
    QTest::newRow("kind in other case") << QByteArray(R"({"mesg_type":"Video_overlay_show","video_id":5})") << "Video_overlay_show" << -99 << -1 << "<null>" << "<null>";
    QTest::newRow("snapshot") << QByteArray(R"({"mesg_type":"video_overlay_snapshot","video_id":3,"snapshot_type":"full","snapshot_upload_uri":"/up.php"})") << "video_overlay_snapshot" << -99 << 3 << "full" << "/up.php";
    // In a snapshot message an absent text reads as empty. In a message of another kind the same
    // readers give null, so null means "not a snapshot" and empty means "snapshot without this
    // member".
    QTest::newRow("snapshot without id") << QByteArray(R"({"mesg_type":"video_overlay_snapshot"})") << "video_overlay_snapshot" << -99 << -1 << "" << "";
    QTest::newRow("snapshot fields elsewhere") << QByteArray(R"({"mesg_type":"ptz_control","video_id":3,"snapshot_type":"full"})") << "ptz_control" << -99 << -1 << "<null>" << "<null>";
    // An empty kind is reported as null, the same as a kind that is absent or not a string, so
    // callers have one case to test for.
    QTest::newRow("empty kind") << QByteArray(R"({"mesg_type":"","video_id":3})") << "<null>" << -99 << -1 << "<null>" << "<null>";
    QTest::newRow("kind not a string") << QByteArray(R"({"mesg_type":7})") << "<null>" << -99 << -1 << "<null>" << "<null>";
    QTest::newRow("no kind") << QByteArray(R"({"video_id":3})") << "<null>" << -99 << -1 << "<null>" << "<null>";
}

void tst_JSONparser::messageReaders()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, type);
    QFETCH(int, overlayId);
    QFETCH(int, snapshotId);
    QFETCH(QString, snapshotType);
    QFETCH(QString, snapshotUri);
    const QJsonObject m = obj(message.constData());
    const JSONparser p(nullptr);
    // QString() == "" is true in Qt, so comparing the raw results would hide the difference
    // between null and empty. Null is therefore replaced by a visible marker first.
    auto shown = [](const QString& s) { return s.isNull() ? QStringLiteral("<null>") : s; };
    QCOMPARE(shown(p.get_mesg_type(m)), type);
    QCOMPARE(p.get_overlay_video_id(m), overlayId);
    QCOMPARE(p.get_snapshot_video_id(m), snapshotId);
    QCOMPARE(shown(p.get_snapshot_type(m)), snapshotType);
    QCOMPARE(shown(p.get_snapshot_upload_uri(m)), snapshotUri);
}

void tst_JSONparser::pluginNotMade_data()
{
    QTest::addColumn<QByteArray>("message");
    // Whether the error line is expected. It belongs to a kind that is absent, empty or not a
    // string; a kind that is present but different gives no plugin and no such line.
    QTest::addColumn<bool>("logged");
    QTest::newRow("no kind") << QByteArray(R"({"url":"/x"})") << true;
    QTest::newRow("empty kind") << QByteArray(R"({"mesg_type":""})") << true;
    QTest::newRow("kind not a string") << QByteArray(R"({"mesg_type":1})") << true;
    QTest::newRow("other kind") << QByteArray(R"({"mesg_type":"video_overlay_unload"})") << false;
    QTest::newRow("kind in other case") << QByteArray(R"({"mesg_type":"VIDEO_OVERLAY_LOAD"})") << false;
}

void tst_JSONparser::pluginNotMade()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, logged);
    QCOMPARE(JSONparser(nullptr).create_video_plugin(obj(message.constData()), QStringLiteral("s")), nullptr);
    // Checked in both directions: the line must be there for a bad kind and must not be there for
    // a message that is merely meant for something else.
    QCOMPARE(log().lines().contains(QStringLiteral("[ERROR] JSONparser :: mesg_type :: data is empty")), logged);
}

// Loads a message that holds nothing but its kind, so each value compared here is a default of
// create_video_plugin() or of the plugin. A changed default shows up here even when no other row
// names the field.
void tst_JSONparser::pluginFromBareMessage()
{
    std::unique_ptr<VideoPlugin> plugin(
        JSONparser(nullptr).create_video_plugin(obj(R"({"mesg_type":"video_overlay_load"})"), QStringLiteral("sess-1")));
    QVERIFY(plugin);
    // Absent numbers mostly give -1 and absent texts are empty, but speeds, ratios, quality, full
    // screen and the two PTZ protocols have defaults of their own. The video port stays at -1
    // because proto is empty, so there is no protocol to take a default port from. The buffer wish
    // of -1 gives an effective buffer of 0.
    const QList<QPair<const char*, const char*>> expected = {
        {"codec", ""}, {"ip", ""}, {"proto", ""}, {"url", ""},
        {"video_id", "-1"}, {"videoport", "-1"},
        {"height", "-1"}, {"width", "-1"}, {"left", "-1"}, {"top", "-1"},
        {"videobuffer", "-1"}, {"display_buffer_ms", "0"},
        {"ptz_pantilt_speed", "1"}, {"ptz_zoom_speed", "0.5"},
        {"onvif_proto", "http"}, {"direct_ptz_proto", "http"},
        {"onvif_port", "-1"}, {"direct_ptz_port", "-1"}, {"ptz_channel", "-1"},
        {"onvif_speed_ratio", "1"}, {"onvif_zoomspeed_ratio", "1"},
        {"direct_ptz_speed_ratio", "1"}, {"direct_ptz_zoomspeed_ratio", "1"},
        {"quality_level", "1024"}, {"fullscreen_enable", "true"},
        {"videoinfos", "false"}, {"videoloop", "false"}, {"dewarp360_enable", "false"},
        {"zoom", "false"}, {"send_timestamp", "false"}, {"ptz_adaptative_vector", "false"},
        {"aspect_ratio", "false"},
        {"eventsnapshoturl", ""}, {"overlaytext", ""}, {"zetextoverlay", ""}, {"zeshapes", ""},
        {"eventtype", ""}, {"eventurl", ""}, {"direct_ptz_driver", ""},
        {"session_id", "sess-1"},
        {"best_videostream_url", ""}, {"best_stream_codec", ""}, {"best_stream_id", "-1"},
        {"has_best_stream", "false"},
    };
    for (const auto& [name, value] : expected)
        QCOMPARE(plugin_value(*plugin, QLatin1String(name)), QString::fromUtf8(value));
    // The plugin comes back without a parent, so the caller owns it and must delete it; the
    // unique_ptr does that here.
    QVERIFY(plugin->parent() == nullptr);
    QVERIFY(plugin->get_display() == nullptr);
}

// Each row adds raw JSON members to a load message and names one plugin field with the text it
// should have. Rows come in groups by field, and most groups hold one good value followed by the
// wrong types and limits around it. The field name must be a key of the table in plugin_value().
void tst_JSONparser::pluginField_data()
{
    QTest::addColumn<QByteArray>("members");  // added to a "video_overlay_load" message
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // The fraction is cut off, not rounded: 12.9 gives 12, and in the next row -3.7 gives -3, not
    // -4.
    QTest::newRow("id as number, truncated") << QByteArray(R"("video_id":12.9)") << "video_id" << "12";
    QTest::newRow("negative id truncated toward zero") << QByteArray(R"("video_id":-3.7)") << "video_id" << "-3";
    QTest::newRow("id as decimal text") << QByteArray(R"("video_id":"12")") << "video_id" << "12";
    QTest::newRow("id as negative text") << QByteArray(R"("video_id":"-4")") << "video_id" << "-4";
    // A text id has to be an integer as a whole. "12a" is not read as 12, and "12.5" is refused
    // although the number 12.5 would be truncated.
    QTest::newRow("id text not an integer") << QByteArray(R"("video_id":"12a")") << "video_id" << "-1";
    QTest::newRow("id text with decimals") << QByteArray(R"("video_id":"12.5")") << "video_id" << "-1";
    QTest::newRow("id as boolean") << QByteArray(R"("video_id":true)") << "video_id" << "-1";
    // 1e12 is far beyond the largest 32-bit int, 2147483647. It gives the value for "no id"
    // instead of a wrapped number that might match another video.
    QTest::newRow("id beyond 32 bits") << QByteArray(R"("video_id":1e12)") << "video_id" << "-1";

    // The default port depends on proto: 443 for https and 80 for http. It is used when no port
    // above zero was given, so 0 and -5 are replaced while 8443 is kept.
    QTest::newRow("https without port") << QByteArray(R"("proto":"https")") << "videoport" << "443";
    QTest::newRow("http without port") << QByteArray(R"("proto":"http")") << "videoport" << "80";
    QTest::newRow("https port 0") << QByteArray(R"("proto":"https","videoport":0)") << "videoport" << "443";
    QTest::newRow("http negative port") << QByteArray(R"("proto":"http","videoport":-5)") << "videoport" << "80";
    QTest::newRow("given port kept") << QByteArray(R"("proto":"https","videoport":8443)") << "videoport" << "8443";
    QTest::newRow("port as text") << QByteArray(R"("videoport":"8080")") << "videoport" << "-1";
    // A port given as text counts as no port. With http the default 80 then applies, so the 8080
    // in the text is lost; without a protocol, as in the row above, the result is -1.
    QTest::newRow("port as text, http") << QByteArray(R"("proto":"http","videoport":"8080")") << "videoport" << "80";
    // The protocol is compared with case, so "HTTPS" gets no default port, just like a protocol
    // that has none.
    QTest::newRow("proto in capitals: no default") << QByteArray(R"("proto":"HTTPS")") << "videoport" << "-1";
    QTest::newRow("other proto: no default") << QByteArray(R"("proto":"rtsp")") << "videoport" << "-1";

    // Geometry keeps its fraction, unlike video_id: 10.7 stays 10.7.
    QTest::newRow("geometry as numbers") << QByteArray(R"("left":10.7,"top":5)") << "left" << "10.7";
    QTest::newRow("geometry as text") << QByteArray(R"("width":"640")") << "width" << "-1";

    QTest::newRow("quality high") << QByteArray(R"("videoquality":"high")") << "quality_level" << "1024";
    QTest::newRow("quality medium") << QByteArray(R"("videoquality":"medium")") << "quality_level" << "4";
    QTest::newRow("quality low") << QByteArray(R"("videoquality":"low")") << "quality_level" << "1";
    // Only the exact lower-case words medium and low lower the level. Another spelling, an unknown
    // word or a number gives 1024, the same as high, so a mistake in the message leads to full
    // quality.
    QTest::newRow("quality Low: other case") << QByteArray(R"("videoquality":"Low")") << "quality_level" << "1024";
    QTest::newRow("quality Medium: other case") << QByteArray(R"("videoquality":"Medium")") << "quality_level" << "1024";
    QTest::newRow("quality unknown word") << QByteArray(R"("videoquality":"ultra")") << "quality_level" << "1024";
    QTest::newRow("quality as number") << QByteArray(R"("videoquality":4)") << "quality_level" << "1024";

    // This member takes a boolean or the exact text "true". The text form is special to it:
    // fullscreen_enable below ignores text and keeps its default.
    QTest::newRow("infos as text true") << QByteArray(R"("videoinfos":"true")") << "videoinfos" << "true";
    QTest::newRow("infos as TRUE") << QByteArray(R"("videoinfos":"TRUE")") << "videoinfos" << "false";
    QTest::newRow("infos as number 1") << QByteArray(R"("videoinfos":1)") << "videoinfos" << "false";
    QTest::newRow("infos as boolean") << QByteArray(R"("videoinfos":true)") << "videoinfos" << "true";

    // Two values come from one member. The configuration keeps the wish as given, 5000, while
    // display_buffer_ms() gives the value limited to 0 to 3000. Code that needs the effective
    // delay has to ask the plugin, not the configuration.
    QTest::newRow("buffer above the cap") << QByteArray(R"("videobuffer":5000)") << "display_buffer_ms" << "3000";
    QTest::newRow("buffer wish kept as given") << QByteArray(R"("videobuffer":5000)") << "videobuffer" << "5000";
    QTest::newRow("buffer within range") << QByteArray(R"("videobuffer":1500)") << "display_buffer_ms" << "1500";
    QTest::newRow("buffer at the cap") << QByteArray(R"("videobuffer":3000)") << "display_buffer_ms" << "3000";
    QTest::newRow("buffer 0") << QByteArray(R"("videobuffer":0)") << "display_buffer_ms" << "0";
    // A negative wish gives an effective buffer of 0, so the -1 that stands for "not given" never
    // becomes a negative delay.
    QTest::newRow("buffer -1") << QByteArray(R"("videobuffer":-1)") << "display_buffer_ms" << "0";
    QTest::newRow("buffer as text") << QByteArray(R"("videobuffer":"1500")") << "videobuffer" << "-1";

    // Two spellings of the key are read. The first decides as soon as it is present, even when it
    // says false and the second says true.
    QTest::newRow("dewarp: first key wins") << QByteArray(R"("dewarp360_enable":false,"360dewarp_enable":true)") << "dewarp360_enable" << "false";
    QTest::newRow("dewarp: second key alone") << QByteArray(R"("360dewarp_enable":true)") << "dewarp360_enable" << "true";
    // Presence counts, not type: the first key holds a text, which is not a boolean, and the
    // result is false without a look at the second key.
    QTest::newRow("dewarp: first key present but a text") << QByteArray(R"("dewarp360_enable":"true","360dewarp_enable":true)") << "dewarp360_enable" << "false";
    QTest::newRow("dewarp: first key true") << QByteArray(R"("dewarp360_enable":true)") << "dewarp360_enable" << "true";

    QTest::newRow("full screen off") << QByteArray(R"("fullscreen_enable":false)") << "fullscreen_enable" << "false";
    // The text "false" is not a boolean, so the default true stays. A sender that quotes the value
    // does not turn full screen off.
    QTest::newRow("full screen as text keeps default") << QByteArray(R"("fullscreen_enable":"false")") << "fullscreen_enable" << "true";
    QTest::newRow("loop as number keeps default") << QByteArray(R"("videoloop":1)") << "videoloop" << "false";

    // A ratio may be a number or a decimal text, and text that is no number gives 1. A zero given
    // as a number is a real value and is kept, as the row after next shows.
    QTest::newRow("ratio as decimal text") << QByteArray(R"("onvif_ptz_speed_ratio":"0.25")") << "onvif_speed_ratio" << "0.25";
    QTest::newRow("ratio text no number") << QByteArray(R"("onvif_ptz_speed_ratio":"vite")") << "onvif_speed_ratio" << "1";
    QTest::newRow("ratio number 0") << QByteArray(R"("onvif_ptz_speed_ratio":0)") << "onvif_speed_ratio" << "0";
    // Qt's text conversion can yield a value that is not finite for words like these. They give
    // the default 1 instead, so a later multiplication of a speed does not turn into nan or
    // infinity. The four ratio members are covered by one such row each.
    QTest::newRow("ratio text nan") << QByteArray(R"("onvif_ptz_speed_ratio":"nan")") << "onvif_speed_ratio" << "1";
    QTest::newRow("ratio text inf") << QByteArray(R"("onvif_ptz_zoomspeed_ratio":"inf")") << "onvif_zoomspeed_ratio" << "1";
    QTest::newRow("ratio text -infinity") << QByteArray(R"("direct_ptz_speed_ratio":"-infinity")") << "direct_ptz_speed_ratio" << "1";
    QTest::newRow("ratio text NaN") << QByteArray(R"("direct_ptz_zoomspeed_ratio":"NaN")") << "direct_ptz_zoomspeed_ratio" << "1";
    QTest::newRow("ratio as boolean") << QByteArray(R"("onvif_ptz_zoomspeed_ratio":true)") << "onvif_zoomspeed_ratio" << "1";
    QTest::newRow("direct ratio as text") << QByteArray(R"("direct_ptz_speed_ratio":"2.5")") << "direct_ptz_speed_ratio" << "2.5";
    QTest::newRow("direct zoom ratio number") << QByteArray(R"("direct_ptz_zoomspeed_ratio":0.75)") << "direct_ptz_zoomspeed_ratio" << "0.75";

    // The driver name is stored in lower case, so code that compares it needs one spelling only.
    // The protocol and quality words get no such treatment.
    QTest::newRow("driver lower-cased") << QByteArray(R"("direct_ptz_driver":"Axis")") << "direct_ptz_driver" << "axis";
    QTest::newRow("driver in capitals") << QByteArray(R"("direct_ptz_driver":"HANWHA")") << "direct_ptz_driver" << "hanwha";
    // The port is stored as text but must arrive as a JSON number: 8080 gives "8080", while "8080"
    // in quotes gives "-1" in the next row.
    QTest::newRow("ONVIF port as text") << QByteArray(R"("onvif_port":8080)") << "onvif_port" << "8080";
    QTest::newRow("ONVIF port given as text") << QByteArray(R"("onvif_port":"8080")") << "onvif_port" << "-1";
    QTest::newRow("direct port") << QByteArray(R"("direct_ptz_port":81)") << "direct_ptz_port" << "81";
    QTest::newRow("channel shared by both targets") << QByteArray(R"("direct_ptz_channel":2)") << "ptz_channel" << "2";
    QTest::newRow("ONVIF proto given") << QByteArray(R"("onvif_proto":"https")") << "onvif_proto" << "https";
    QTest::newRow("ONVIF proto as number") << QByteArray(R"("onvif_proto":1)") << "onvif_proto" << "http";
    // An empty text is still a text and replaces the default "http". The default is for a member
    // that is absent or has another type, as in the row above.
    QTest::newRow("ONVIF proto empty text stays empty") << QByteArray(R"("direct_ptz_proto":"")") << "direct_ptz_proto" << "";
    QTest::newRow("password in the clear") << QByteArray(R"("direct_ptz_password":"cGFzcw==")") << "direct_ptz_password" << "cGFzcw==";
    // Giving an address does not bring in a default port for the PTZ target; the port stays "-1"
    // here although its protocol defaults to http.
    QTest::newRow("only the direct ip") << QByteArray(R"("direct_ptz_ip":"127.0.0.9")") << "direct_ptz_port" << "-1";

    QTest::newRow("pan-tilt speed") << QByteArray(R"("ptz_pantilt_speed":0.3)") << "ptz_pantilt_speed" << "0.3";
    QTest::newRow("zoom speed as text") << QByteArray(R"("ptz_zoom_speed":"0.9")") << "ptz_zoom_speed" << "0.5";

    // The best-stream members count only when best_videostream_url is given. Without it the id and
    // codec keep their defaults, so a plugin can't describe a better stream that it has no address
    // for.
    QTest::newRow("no best url: id ignored") << QByteArray(R"("best_stream_id":3,"best_stream_codec":"h265")") << "best_stream_id" << "-1";
    QTest::newRow("no best url: codec ignored") << QByteArray(R"("best_stream_id":3,"best_stream_codec":"h265")") << "best_stream_codec" << "";
    QTest::newRow("best url: id set") << QByteArray(R"("best_videostream_url":"/hd","best_stream_id":3)") << "best_stream_id" << "3";
    QTest::newRow("best url: codec set") << QByteArray(R"("best_videostream_url":"/hd","best_stream_codec":"h265")") << "best_stream_codec" << "h265";
    QTest::newRow("best url: has best stream") << QByteArray(R"("best_videostream_url":"/hd")") << "has_best_stream" << "true";
    // The text is stored as it came, not parsed at load time. Handed to parse_shapes() in this
    // form it gives no shapes, as the "not JSON" row of shapes_data() shows.
    QTest::newRow("zones text kept") << QByteArray(R"("zeshapes":"eyJ6ZXNoYXBlcyI6W119")") << "zeshapes" << "eyJ6ZXNoYXBlcyI6W119";
}

void tst_JSONparser::pluginField()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The row's members follow the kind after a comma, so a row must hold at least one member. An
    // empty row would leave a trailing comma, which obj() treats as fatal.
    const QByteArray message = R"({"mesg_type":"video_overlay_load",)" + members + "}";
    std::unique_ptr<VideoPlugin> plugin(JSONparser(nullptr).create_video_plugin(obj(message.constData()), QString()));
    QVERIFY(plugin);
    QCOMPARE(plugin_value(*plugin, field), expected);
}

void tst_JSONparser::bestStreamLogged()
{
    // The session id given to the call is the same text as the key inside the address. That lets
    // the test look for it in the log, whichever of the two it might have come from.
    std::unique_ptr<VideoPlugin> plugin(JSONparser(nullptr).create_video_plugin(
        obj(R"({"mesg_type":"video_overlay_load","codec":"h264","best_videostream_url":"/cgi-bin/hd?cam=3&key=abcdef123456",
               "best_stream_codec":"h265","best_stream_resolution":"1920x1080","best_stream_id":7})"),
        QStringLiteral("abcdef123456")));
    QVERIFY(plugin);
    // The stored address stays complete, key included, since the stream is opened with it. Only
    // the logged copy is changed.
    QCOMPARE(plugin->config().best_videostream_url, QStringLiteral("/cgi-bin/hd?cam=3&key=abcdef123456"));
    QCOMPARE(plugin->config().best_stream_resolution, QStringLiteral("1920x1080"));
    const QStringList lines = log().lines_starting(QStringLiteral("[INFO] JSONparser :: create_video_plugin :: best stream detected :: "));
    QCOMPARE(lines.size(), 1);
    // The comparison stops right after "key=", because what is put in place of the key is not
    // fixed by this test. The check below makes sure that it isn't the key itself.
    QVERIFY2(lines.first().startsWith(QStringLiteral("[INFO] JSONparser :: create_video_plugin :: best stream detected :: id=7 codec=h265 res=1920x1080 url=/cgi-bin/hd?cam=3&key=")),
             qPrintable(lines.first()));
    // The session key of the address never reaches the log.
    QVERIFY(!log().any_contains(QStringLiteral("abcdef123456")));
}

// One long reply with three entries: a full camera, one with only a name, and one that isn't an
// object. The bad entry still gives a record with defaults, so the list has three records and
// positions match those in the reply.
void tst_JSONparser::cameras()
{
    const QList<CameraRecord> list = JSONparser(nullptr).parse_cameras(obj(R"({"cameras":[
        {"camera_id":7,"camera_zone_id":2,"camera_name":"Quai 1","camera_isconnected":1,
         "camera_videostreams":[{"video_stream_id":"s1","video_stream_codec":"h264","video_stream_codec_size":"1920x1080"},
                                {"video_stream_id":"s2"}],
         "camera_videoprofiles":[{"video_profile_id":"p1","video_stream_id":"s1","video_stream_fps":25},
                                 {"video_profile_id":"p2","video_stream_fps":12.5}],
         "ptzcapability":["home","zoomtele","pluginclic","Left",3,"unknown"]},
        {"camera_name":"Hall"},
        "not an object"]})"));
    QCOMPARE(list.size(), 3);
    const CameraRecord& a = list.at(0);
    // Ids arrive as JSON numbers and are held as text.
    QCOMPARE(a.camera_id, QStringLiteral("7"));
    QCOMPARE(a.camera_zone_id, QStringLiteral("2"));
    QCOMPARE(a.camera_name, QStringLiteral("Quai 1"));
    QCOMPARE(a.camera_isconnected, 1);
    QCOMPARE(a.video_streams.size(), 2);
    QCOMPARE(a.video_streams.at(0).video_stream_codec_size, QStringLiteral("1920x1080"));
    QCOMPARE(a.video_streams.at(0).extra, QString());
    QCOMPARE(a.video_streams.at(1).video_stream_codec, QString());
    QCOMPARE(a.video_profiles.size(), 2);
    QCOMPARE(a.video_profiles.at(0).video_stream_fps, QStringLiteral("25"));
    // Only a whole number is read here: 25 gives "25", but 12.5 gives "0" and not "12".
    QCOMPARE(a.video_profiles.at(1).video_stream_fps, QStringLiteral("0"));
    QVERIFY(a.has_ptz);
    // The number 3 and the name "unknown" in the list are passed over and don't stop the names
    // around them from being read.
    QVERIFY(a.ptz_capability.present && a.ptz_capability.home && a.ptz_capability.zoomtele && a.ptz_capability.pluginclic);
    QVERIFY(!a.ptz_capability.left);  // names are case-sensitive
    QVERIFY(!a.ptz_capability.zoomwide && !a.ptz_capability.pluginzoom && !a.ptz_capability.lowerright);

    const CameraRecord& b = list.at(1);
    // An absent id reads as "0", not as an empty text, so an empty check does not find a camera
    // without an id.
    QCOMPARE(b.camera_id, QStringLiteral("0"));
    QCOMPARE(b.camera_zone_id, QStringLiteral("0"));
    QCOMPARE(b.camera_isconnected, 0);
    QVERIFY(b.video_streams.isEmpty() && b.video_profiles.isEmpty());
    // present is true even though this camera has no ptzcapability member. It says nothing about
    // PTZ support; has_ptz is the value to ask.
    QVERIFY(!b.has_ptz && b.ptz_capability.present && !b.ptz_capability.home);
    QVERIFY(!b.extra_flag && b.extra_texts.isEmpty());

    QCOMPARE(list.at(2).camera_name, QString());
    // A "cameras" member of the wrong type gives an empty list, not a list with one default
    // record.
    QVERIFY(JSONparser(nullptr).parse_cameras(obj(R"({"cameras":{}})")).isEmpty());
}

// One camera per row, for the id and for the link between the capability list and has_ptz.
void tst_JSONparser::cameraField_data()
{
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("hasPtz");
    QTest::addColumn<bool>("home");
    // Text is refused here, so "7" gives "0". This differs from video_id in a load message, where
    // a text such as "12" is accepted.
    QTest::newRow("id as text is not read") << QByteArray(R"({"camera_id":"7"})") << "0" << false << false;
    QTest::newRow("id as number") << QByteArray(R"({"camera_id":7})") << "7" << false << false;
    QTest::newRow("id with decimals") << QByteArray(R"({"camera_id":7.5})") << "0" << false << false;
    QTest::newRow("empty capability list") << QByteArray(R"({"ptzcapability":[]})") << "0" << false << false;
    QTest::newRow("only home") << QByteArray(R"({"ptzcapability":["home"]})") << "0" << true << true;
    // has_ptz follows from the list having an entry, not from a name being known. "HOME" sets no
    // flag because of its case, yet the camera counts as one with PTZ; an empty list, or a text in
    // place of the list, gives false.
    QTest::newRow("only unknown names: still has PTZ") << QByteArray(R"({"ptzcapability":["HOME"]})") << "0" << true << false;
    QTest::newRow("capability not a list") << QByteArray(R"({"ptzcapability":"home"})") << "0" << false << false;
}

void tst_JSONparser::cameraField()
{
    QFETCH(QByteArray, camera);
    QFETCH(QString, id);
    QFETCH(bool, hasPtz);
    QFETCH(bool, home);
    const QByteArray reply = R"({"cameras":[)" + camera + "]}";
    const QList<CameraRecord> list = JSONparser(nullptr).parse_cameras(obj(reply.constData()));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().camera_id, id);
    QCOMPARE(list.first().has_ptz, hasPtz);
    QCOMPARE(list.first().ptz_capability.home, home);
    QVERIFY(list.first().ptz_capability.present);
}

void tst_JSONparser::zones()
{
    const QList<ZoneRecord> list = JSONparser(nullptr).parse_zones(obj(R"({"zones":[
        {"zone_id":3,"zone_name":"Parking","zone_cameras_list":[{"camera_id":7},{"camera_id":9}]},
        {"zone_id":"4","zone_name":5}]})"));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).zone_id, QStringLiteral("3"));
    QCOMPARE(list.at(0).zone_name, QStringLiteral("Parking"));
    QCOMPARE(list.at(0).zone_cameras_list.size(), 2);
    // The camera list of a zone is kept as raw JSON, with ids still numbers. The cameras member
    // stays empty after parsing, so whoever needs the records has to match the ids with the result
    // of parse_cameras().
    QCOMPARE(list.at(0).zone_cameras_list.at(1).toObject().value("camera_id").toInt(), 9);
    QVERIFY(list.at(0).cameras.isEmpty());
    // As with cameras, a text id gives "0", and a name that isn't a text gives an empty one. The
    // zone itself stays in the list.
    QCOMPARE(list.at(1).zone_id, QStringLiteral("0"));
    QCOMPARE(list.at(1).zone_name, QString());
    QVERIFY(list.at(1).zone_cameras_list.isEmpty());
    QVERIFY(JSONparser(nullptr).parse_zones(QJsonObject()).isEmpty());
}

// Each row gives the JSON text, the rectangle the shapes are drawn in and the descriptions
// expected from describe(). Coordinates in the text are thousandths of that rectangle: positions
// are scaled and then moved by its corner, while sizes and radii are only scaled.
void tst_JSONparser::shapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QStringList>("expected");

    const QRect a(10, 20, 640, 480);
    // x is 10 + 500 * 640 / 1000 = 330 and y is 20 + 250 * 480 / 1000 = 140. The size is 100 * 640
    // / 1000 = 64 by 100 * 480 / 1000 = 48.
    QTest::newRow("rect on a display rectangle")
        << R"({"zeshapes":[{"id":"7","type":"rect","camId":3,"coord":{"x":500,"y":250,"width":100,"height":100}}]})"
        << a << QStringList{"rect id7 cam3 330,140 64x48"};
    QTest::newRow("rect with an offset area")
        << R"({"zeshapes":[{"id":"1","type":"rect","camId":2,"coord":{"x":500,"y":500,"width":250,"height":100}}]})"
        << QRect(10, 20, 800, 600) << QStringList{"rect id1 cam2 410,320 200x60"};
    // Each radius is scaled along its own side: 100 * 640 / 1000 = 64 and 100 * 360 / 1000 = 36.
    // Equal radii in the text therefore give an uneven ellipse unless the area is square.
    QTest::newRow("ellipse")
        << R"({"zeshapes":[{"id":"2","type":"ellipse","camId":4,"coord":{"cx":500,"cy":500,"rx":100,"ry":100}}]})"
        << QRect(0, 0, 640, 360) << QStringList{"ellipse id2 cam4 320,180 r64,36"};
    QTest::newRow("triangle")
        << R"({"zeshapes":[{"id":"3","type":"polygon","camId":5,"coord":{"points":"0,0 1000,0 1000,1000"}}]})"
        << QRect(0, 0, 640, 360) << QStringList{"polygon id3 cam5 0,0 640,0 640,360"};
    QTest::newRow("doubled and trailing blanks")
        << R"({"zeshapes":[{"id":"3","type":"polygon","camId":5,"coord":{"points":"  0,0   1000,0 1000,1000  "}}]})"
        << QRect(0, 0, 640, 360) << QStringList{"polygon id3 cam5 0,0 640,0 640,360"};
    // Pieces are split at blanks. "500" and the lone comma lack a coordinate and are dropped.
    // "1000,x" has two parts and is kept, with the unreadable one read as 0, which gives 640,0.
    QTest::newRow("point without two numbers skipped")
        << R"({"zeshapes":[{"id":"3","type":"polygon","camId":5,"coord":{"points":"500 0,0 , 1000,x"}}]})"
        << QRect(0, 0, 640, 360) << QStringList{"polygon id3 cam5 0,0 640,0"};
    // Blanks are not an empty text, so a polygon is made, but with no points. Code that draws it
    // has to cope with an empty list. In the next row an empty or absent text makes no shape at
    // all.
    QTest::newRow("blanks only: polygon without points")
        << R"({"zeshapes":[{"id":"3","type":"polygon","camId":5,"coord":{"points":"   "}}]})"
        << a << QStringList{"polygon id3 cam5"};
    QTest::newRow("empty points: no shape")
        << R"({"zeshapes":[{"id":"3","type":"polygon","coord":{"points":""}},{"id":"4","type":"polygon","coord":{}}]})"
        << a << QStringList();
    // Integer division cuts off: 1 * 333 / 1000 is 0, so x stays at the area's corner, 10, and the
    // width becomes 0. A very small shape can vanish but is still returned.
    QTest::newRow("small width truncates")
        << R"({"zeshapes":[{"id":"1","type":"rect","camId":1,"coord":{"x":1,"y":0,"width":1,"height":0}}]})"
        << QRect(10, 0, 333, 100) << QStringList{"rect id1 cam1 10,0 0x0"};
    // Values are not limited to the area: -5 * 1000 / 1000 is -5, and 10 - 5 gives 5, left of the
    // area's edge at 10.
    QTest::newRow("negative coordinate")
        << R"({"zeshapes":[{"id":"1","type":"rect","camId":1,"coord":{"x":-5,"y":0,"width":10,"height":10}}]})"
        << QRect(10, 0, 1000, 1000) << QStringList{"rect id1 cam1 5,0 10x10"};
    // A shape id is expected as text. The number 4, an empty text and an absent id give -1, but
    // "a4" is a text that is not a number and gives 0. An absent camId gives -1, and an empty
    // coord gives zeros.
    QTest::newRow("ids: number, letters, empty, missing")
        << R"({"zeshapes":[{"id":4,"type":"rect","coord":{}},{"id":"a4","type":"rect","coord":{}},
                           {"id":"","type":"rect","coord":{}},{"type":"rect","coord":{}}]})"
        << QRect(0, 0, 100, 100) << QStringList{"rect id-1 cam-1 0,0 0x0", "rect id0 cam-1 0,0 0x0", "rect id-1 cam-1 0,0 0x0", "rect id-1 cam-1 0,0 0x0"};
    // Type names are compared with case, and a shape with an unknown or absent type is left out
    // without ending the loop: the ellipse after the skipped ones is still read. The result can
    // thus be shorter than the array, and positions need not match.
    QTest::newRow("circle, no type and Rect skipped; the others read")
        << R"({"zeshapes":[{"id":"1","type":"circle","coord":{"cx":1}},{"id":"2","type":"rect","camId":8,"coord":{"x":100}},
                           {"id":"3","coord":{}},{"id":"4","type":"Rect","coord":{}},{"id":"5","type":"ellipse","camId":9,"coord":{"rx":500}}]})"
        << QRect(0, 0, 1000, 1000) << QStringList{"rect id2 cam8 100,0 0x0", "ellipse id5 cam9 0,0 r500,0"};
    // Coordinates must be whole JSON numbers. 500.5 and the text "500" both read as 0, while the
    // good width and height of the same shape are kept.
    QTest::newRow("decimal coordinates read as 0")
        << R"({"zeshapes":[{"id":"1","type":"rect","camId":1,"coord":{"x":500.5,"y":"500","width":100,"height":100}}]})"
        << QRect(0, 0, 1000, 1000) << QStringList{"rect id1 cam1 0,0 100x100"};
    // 2000000000 * 1000 is 2000000000000, too large for 32 bits, so the product needs a wider
    // type. After the division by 1000 the value fits an int again.
    QTest::newRow("huge values do not overflow the product")
        << R"({"zeshapes":[{"id":"1","type":"rect","camId":1,"coord":{"x":2000000000,"y":0,"width":0,"height":0}}]})"
        << QRect(0, 0, 1000, 1000) << QStringList{"rect id1 cam1 2000000000,0 0x0"};
    QTest::newRow("empty text") << "" << a << QStringList();
    QTest::newRow("not JSON") << "eyJ6ZXNoYXBlcyI6W119" << a << QStringList();
    QTest::newRow("no zeshapes array") << R"({"zeshapes":{}})" << a << QStringList();
}

void tst_JSONparser::shapes()
{
    QFETCH(QString, text);
    QFETCH(QRect, area);
    QFETCH(QStringList, expected);
    const QList<Shape*> list = JSONparser(nullptr).parse_shapes(text, area.x(), area.y(), area.width(), area.height());
    QStringList got;
    for (Shape* s : list) {
        // The shapes have no parent, so the caller must delete them.
        QVERIFY(s->parent() == nullptr);
        got.append(describe(s));
    }
    // Done before the comparison, because QCOMPARE leaves the function when it fails and the
    // shapes would then not be deleted. The descriptions in got are copies and stay valid.
    qDeleteAll(list);
    QCOMPARE(got, expected);
}

// The expected texts are compared character by character. That works because QJsonObject keeps its
// keys sorted and the output is compact, so the order in which the writer inserts members does not
// matter.
void tst_JSONparser::workspaceWritten_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    // A null pointer is a legal argument and gives an empty object.
    QTest::newRow("null workspace") << 0 << "{}";
    // Without windows the "windows" member is left out altogether instead of being an empty array;
    // the same goes for "tabs" in a window without tabs.
    QTest::newRow("no windows") << 1 << R"({"app_id":"","user_name":"","window_count":0})";
    // window_count comes from the windows really in the list, 2, and not from the 5 stored in the
    // workspace. Tab ids are not written, only the addresses, and these keep their escapes such as
    // %20.
    QTest::newRow("stored count 5, two windows; one without tabs")
        << 2 << R"({"app_id":"id","user_name":"Marie","window_count":2,"windows":[)"
                R"({"maximized":1,"position":[10,20,800,600],"tab_count":2,"tabs":[{"tab_url":"/index.php?p=1"},{"tab_url":"/view.php?c=%20x"}],"window_id":0},)"
                R"({"maximized":0,"position":[-1,0,300,200],"tab_count":0,"window_id":1}]})";
}

void tst_JSONparser::workspaceWritten()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    std::unique_ptr<UserWorkspace> ws;
    // Kind 0 matches neither branch and leaves the pointer null, which is the case of the first
    // row.
    if (kind == 1) {
        ws = std::make_unique<UserWorkspace>(QString(), QString(), 3);
    } else if (kind == 2) {
        ws = std::make_unique<UserWorkspace>(QStringLiteral("id"), QStringLiteral("Marie"), 5);
        auto* w0 = new UserWorkspace_Window(0, 10, 20, 800, 600, 1);
        w0->add_tab(new UserWorkspace_Tab(1, QStringLiteral("/index.php?p=1")));
        w0->add_tab(new UserWorkspace_Tab(2, QStringLiteral("/view.php?c=%20x")));
        ws->add_window(w0);
        ws->add_window(new UserWorkspace_Window(1, -1, 0, 300, 200, 0));
    }
    QCOMPARE(JSONparser(nullptr).create_json_user_workspace(ws.get()), expected);
}

// Writes a workspace, puts the result into a reply as the server would send it, reads it back and
// writes it again. The last text must equal the first, which proves that nothing the writer puts
// out is lost or altered by the reader.
void tst_JSONparser::workspaceRoundTrip()
{
    UserWorkspace saved(QString(), QString(), 2);
    auto* w0 = new UserWorkspace_Window(0, 100, 50, 1280, 720, 1);
    w0->add_tab(new UserWorkspace_Tab(3, QStringLiteral("/index.php?key=&page=cam%C3%A9ra")));
    saved.add_window(w0);
    saved.add_window(new UserWorkspace_Window(1, 0, 0, 640, 480, 0));
    const QJsonObject position = obj(JSONparser(nullptr).create_json_user_workspace(&saved).toUtf8().constData());
    QJsonObject other = position;
    // The insert changes only this copy. It makes the second entry for this machine differ from
    // the first, so the test can tell which of them was taken.
    other.insert(QStringLiteral("user_name"), QStringLiteral("second entry"));

    // The id is 32 characters in lower case. Its case matters, because entries are matched on it
    // exactly.
    const QString me = JSONparser::machine_workspace_id();
    QCOMPARE(me.size(), 32);
    QCOMPARE(me, me.toLower());
    // The entry of another machine comes first, to show that the reader searches by app_uuid and
    // doesn't simply take the first one. Then come two entries for this machine, of which the
    // first must win.
    const QJsonObject reply{{"workspaces", QJsonArray{
        QJsonObject{{"app_uuid", "0123456789abcdef0123456789abcdef"}, {"app_position", QJsonObject{{"user_name", "not mine"}}}},
        QJsonObject{{"app_uuid", me}, {"app_position", position}},
        QJsonObject{{"app_uuid", me}, {"app_position", other}}}}};
    std::unique_ptr<UserWorkspace> back(JSONparser(nullptr).parse_user_workspace(
        QString::fromUtf8(QJsonDocument(reply).toJson())));
    QVERIFY(back);
    QCOMPARE(back->get_app_uuid(), me);
    QCOMPARE(back->get_user_name(), QString());  // the first entry of this machine, not the second
    const QList<UserWorkspace_Window*> windows = back->get_windows();
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(0)->get_window_id(), 0);
    // A QRect carries the four numbers, so one comparison covers position and size.
    QCOMPARE(QRect(windows.at(0)->get_x(), windows.at(0)->get_y(), windows.at(0)->get_width(), windows.at(0)->get_height()),
             QRect(100, 50, 1280, 720));
    QCOMPARE(windows.at(0)->get_maximized(), 1);
    QCOMPARE(windows.at(0)->get_tabs().size(), 1);
    // The percent escapes come back as they were written. Decoding and encoding the address on the
    // way could change which page it names.
    QCOMPARE(windows.at(0)->get_tabs().at(0)->get_url(), QStringLiteral("/index.php?key=&page=cam%C3%A9ra"));
    QCOMPARE(windows.at(1)->get_maximized(), 0);
    QVERIFY(windows.at(1)->get_tabs().isEmpty());
    QCOMPARE(windows.at(1)->get_width(), 640);

    // 3 is the number of entries in the reply, those of other machines included; the "list size 2"
    // below counts the windows of the chosen entry.
    QVERIFY(log().lines().contains(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::3")));
    QVERIFY(log().lines().contains(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace :: UUID OK")));
    QVERIFY(log().lines().contains(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::position       100x50x1280x720")));
    QVERIFY(log().lines().contains(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace :: list size 2")));

    // The same layout written again from what was read.
    UserWorkspace rewritten(QString(), QString(), 0);
    // The rewritten workspace has the same empty id and name as the saved one but a stored count
    // of 0, and its tabs get the id -1 instead of 3. Neither difference may show in the text,
    // since the writer counts the windows itself and leaves tab ids out.
    for (UserWorkspace_Window* w : windows) {
        auto* copy = new UserWorkspace_Window(w->get_window_id(), w->get_x(), w->get_y(), w->get_width(), w->get_height(), w->get_maximized());
        for (UserWorkspace_Tab* t : w->get_tabs())
            copy->add_tab(new UserWorkspace_Tab(-1, t->get_url()));
        rewritten.add_window(copy);
    }
    QCOMPARE(JSONparser(nullptr).create_json_user_workspace(&rewritten),
             JSONparser(nullptr).create_json_user_workspace(&saved));
}

// Each row must give a null pointer, whether the text can't be parsed or holds no entry for this
// machine. The caller gets no hint which of the two it was.
void tst_JSONparser::workspaceNotFound_data()
{
    QTest::addColumn<QString>("text");
    const QString me = JSONparser::machine_workspace_id();
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QString("");
    QTest::newRow("not JSON") << "{workspaces";
    QTest::newRow("no workspaces") << R"({"other":[]})";
    QTest::newRow("only other machines") << R"({"workspaces":[{"app_uuid":"abc","app_position":{"windows":[]}}]})";
    // Same id but in capitals, and it must not match: the search takes no account of letters that
    // differ only in case.
    QTest::newRow("machine id in capitals")
        << QStringLiteral(R"({"workspaces":[{"app_uuid":"%1","app_position":{}}]})").arg(me.toUpper());
}

void tst_JSONparser::workspaceNotFound()
{
    QFETCH(QString, text);
    QCOMPARE(JSONparser(nullptr).parse_user_workspace(text), nullptr);
}

// Reads a layout with damaged windows. A bad part gives -1 or an empty text in its place; the
// window, its tabs and the windows after it are still read, so one bad entry doesn't cost the user
// the whole layout.
void tst_JSONparser::workspaceGeometryIncomplete()
{
    const QString me = JSONparser::machine_workspace_id();
    const QString text = QStringLiteral(R"({"workspaces":[{"app_uuid":"%1","app_position":{"user_name":"Léa","windows":[
        {"window_id":0,"position":[1,2,3],"tabs":[{"tab_id":4,"tab_url":"/a"},{"tab_url":7}]},
        {"position":[]},
        {"window_id":2,"maximized":1,"position":[5,6,"7",8,9]}]}}]})").arg(me);
    std::unique_ptr<UserWorkspace> ws(JSONparser(nullptr).parse_user_workspace(text));
    QVERIFY(ws);
    QCOMPARE(ws->get_user_name(), QStringLiteral("Léa"));
    const QList<UserWorkspace_Window*> w = ws->get_windows();
    QCOMPARE(w.size(), 3);
    // Fewer than four numbers make the whole position unusable: all four values are -1, even
    // though 1, 2 and 3 were given. A half-known rectangle never comes out of this case.
    QCOMPARE(QList<int>({w[0]->get_x(), w[0]->get_y(), w[0]->get_width(), w[0]->get_height()}), QList<int>({-1, -1, -1, -1}));
    QCOMPARE(w[0]->get_tabs().size(), 2);
    // The number 7 is no address, but the tab is kept with an empty one, so code that opens tabs
    // has to expect that.
    QCOMPARE(w[0]->get_tabs().at(1)->get_url(), QString());
    // Absent window_id and maximized both read as -1. For maximized this is a third value next to
    // 0 and 1, so a test for "not 0" would take it as maximized.
    QCOMPARE(QList<int>({w[1]->get_window_id(), w[1]->get_x(), w[1]->get_maximized()}), QList<int>({-1, -1, -1}));
    // With four or more entries each place is read by itself: the text "7" gives -1 for the width
    // alone, and the fifth entry, 9, is ignored.
    QCOMPARE(QList<int>({w[2]->get_x(), w[2]->get_y(), w[2]->get_width(), w[2]->get_height()}), QList<int>({5, 6, -1, 8}));
    QCOMPARE(w[2]->get_maximized(), 1);
}

void tst_JSONparser::downloadCounts()
{
    const JSONparser p(nullptr);
    const QJsonObject reply = obj(R"({"zedownload_datasize":"10240","zedownload_nbfiles":"3"})");
    QCOMPARE(p.get_download_datasize(reply), QStringLiteral("10240"));
    QCOMPARE(p.get_download_nbfiles(reply), QStringLiteral("3"));
    // These two counters are the reverse of the camera ids: text is accepted and numbers give an
    // empty text. Code that shows or converts them must expect an empty result.
    const QJsonObject numbers = obj(R"({"zedownload_datasize":10240,"zedownload_nbfiles":3})");
    QCOMPARE(p.get_download_datasize(numbers), QString());
    QCOMPARE(p.get_download_nbfiles(numbers), QString());
}

// Names are made unique within one reply by adding _1, _2 and so on before the extension. Each row
// lists the ids in the order of the reply, the names they should get, and those of them that were
// renamed and so must be announced in the log.
void tst_JSONparser::tarNames_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("renamed");  // names announced in the log
    QTest::newRow("three equal names")
        << QStringList{"a.zetar", "a.zetar", "a.zetar"} << QStringList{"a.zetar", "a_1.zetar", "a_2.zetar"}
        << QStringList{"a_1.zetar", "a_2.zetar"};
    // These names would not clash on disk, yet the second is renamed: repeats are counted on the
    // part before the extension, which is "x" in both.
    QTest::newRow("same base, other extension")
        << QStringList{"x.zevideo", "x.zeseek"} << QStringList{"x.zevideo", "x_1.zeseek"} << QStringList{"x_1.zeseek"};
    QTest::newRow("no extension") << QStringList{"b", "b"} << QStringList{"b", "b_1"} << QStringList{"b_1"};
    // The second file takes a_1.zetar before the third, which really has that name, is reached.
    // The third then counts as a repeat of its own name and becomes a_1_1.zetar. Names depend on
    // the order of the reply.
    QTest::newRow("new name taken by a later file")
        << QStringList{"a.zetar", "a.zetar", "a_1.zetar"} << QStringList{"a.zetar", "a_1.zetar", "a_1_1.zetar"}
        << QStringList{"a_1.zetar", "a_1_1.zetar"};
    // The second a.zetar would become a_1.zetar, but the first file has that name, so the number
    // goes up to 2. Without this look at names already given out, two files would share one name.
    QTest::newRow("new name taken by an earlier file")
        << QStringList{"a_1.zetar", "a.zetar", "a.zetar"} << QStringList{"a_1.zetar", "a.zetar", "a_2.zetar"}
        << QStringList{"a_2.zetar"};
    // The search goes on as long as the name is taken: c_1.t and c_2.t are both in use, which
    // leaves c_3.t.
    QTest::newRow("several taken in a row")
        << QStringList{"c_1.t", "c_2.t", "c.t", "c.t"} << QStringList{"c_1.t", "c_2.t", "c.t", "c_3.t"}
        << QStringList{"c_3.t"};
    // The folders are dropped first, so both files are r.tar.gz. The extension starts at the last
    // dot, which puts the number before .gz and not before .tar.gz.
    QTest::newRow("last dot splits")
        << QStringList{"cam/2024-05-03/r.tar.gz", "r.tar.gz"} << QStringList{"r.tar.gz", "r.tar_1.gz"}
        << QStringList{"r.tar_1.gz"};
    QTest::newRow("path on the server: last component")
        << QStringList{"cam12/2024-05-03/142500.zevideo"} << QStringList{"142500.zevideo"} << QStringList();
    QTest::newRow("distinct names unchanged")
        << QStringList{"a.zetar", "b.zetar"} << QStringList{"a.zetar", "b.zetar"} << QStringList();
    // The name is the last component of the path, with a backslash counted as a separator too.
    // When that component is "." or ".." the name is left empty, so it can't point to another
    // folder. Empty names are not numbered, although there are three of them.
    QTest::newRow("a step out of the folder gives no name")
        << QStringList{"cam/..", "cam/.", "x\\..\\evil", ".."} << QStringList{"", "", "evil", ""} << QStringList();
}

void tst_JSONparser::tarNames()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, renamed);
    const QList<DownloadFileRecord> records =
        JSONparser(nullptr).parse_download_tar_files(obj(files_reply("zedownload_tar_files", ids).constData()));
    // The order is compared as well, since a new name must stay with the file it was made for.
    QCOMPARE(names(records), expected);
    QStringList announced;
    // The bracket here reads "[INFO ]" with the blank inside, unlike the "[INFO] " of the other
    // messages. Cutting the prefix off leaves only the new name.
    const QString prefix = QStringLiteral("[INFO ]JSONparser :: zedownload file parse :: doublon détecté, renommage en :: ");
    for (const QString& line : log().lines_starting(prefix))
        announced.append(line.mid(prefix.size()));
    QCOMPARE(announced, renamed);
}

void tst_JSONparser::fileListsKeepNames()
{
    const JSONparser p(nullptr);
    const QStringList ids{"c/d/a.zevideo", "e/f/a.zevideo"};
    // Equal names are kept in this list; only parse_download_tar_files() renames. The two files
    // come from different folders, so the name alone does not identify them.
    QCOMPARE(names(p.parse_download_files(obj(files_reply("zedownload_files", ids).constData()))),
             QStringList({"a.zevideo", "a.zevideo"}));
    // A new count for every reply.
    const QByteArray tar = files_reply("zedownload_tar_files", {"a.zetar"});
    // Parsing the same reply twice with one parser must give the same name both times. If the
    // count outlived the call, the second result would be a_1.zetar.
    QCOMPARE(names(p.parse_download_tar_files(obj(tar.constData()))), QStringList{"a.zetar"});
    QCOMPARE(names(p.parse_download_tar_files(obj(tar.constData()))), QStringList{"a.zetar"});
    // Each list reads only its own member.
    QVERIFY(p.parse_download_files(obj(tar.constData())).isEmpty());
    // Confirms that none of the calls above announced a new name, the one with two equal names
    // included.
    QVERIFY(log().lines_starting(QStringLiteral("[INFO ]JSONparser")).isEmpty());
}

void tst_JSONparser::fileRecordMembers()
{
    // Three entries: a complete one, one with a numeric size and no address or hash, and a bare
    // number. Each gives a record, so the list keeps the length of the reply.
    const QList<DownloadFileRecord> records = JSONparser(nullptr).parse_download_files(obj(R"({"zedownload_files":[
        {"file_id":"cam/2024-05-03/142500.zevideo","file_size":"2048","download_uri":"/cgi-bin/get?f=1","sha256":"9f86d081"},
        {"file_id":"b.zevideo","file_size":2048},
        7]})"));
    QCOMPARE(records.size(), 3);
    const DownloadFileRecord& r = records.at(0);
    QCOMPARE(r.file_name(), QStringLiteral("142500.zevideo"));
    QCOMPARE(r.file_size(), QStringLiteral("2048"));
    QCOMPARE(r.file_url(), QStringLiteral("/cgi-bin/get?f=1"));
    QCOMPARE(r.file_sha(), QStringLiteral("9f86d081"));
    // These stay empty even though file_id holds a folder that looks like a date. The parser
    // doesn't derive them from the path.
    QVERIFY(r.file_path().isEmpty() && r.archive_path().isEmpty() && r.date().isEmpty() && r.time().isEmpty());
    QCOMPARE(records.at(1).file_size(), QString());  // a number is no text
    QCOMPARE(records.at(2).file_name(), QString());
}

// Runs the tests without a GUI application object, so what they use must not need a screen. The
// moc include after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_JSONparser)
#include "tst_JSONparser.moc"
