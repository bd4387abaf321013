/*
 * Hand-built SOAP requests are posted to a fake ONVIF camera, and the outcome is checked from both
 * ends: status and reply text at the client, failure counters at the camera. request() signs and
 * wraps a body; requests_checked() starts a new camera for each row and posts to it once, or twice
 * with the same nonce for a replay. The first row is the accepted request, and the others change
 * one thing in it, so that a refusal can be put down to that change.
 */
#include "support/FakeOnvifCamera.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

namespace {

const QByteArray device_ns = "http://www.onvif.org/ver10/device/wsdl";

// A request written by hand, so that the camera's checks are tried apart from the driver.
QByteArray request(const QByteArray& password, const QByteArray& nonce, const QString& created, const QByteArray& body,
                   const QByteArray& user = "admin")
{
    // The WS-Security password digest is Base64(SHA-1(nonce + created + password)). The raw nonce
    // bytes are hashed here, while the header below carries them in Base64; hashing the encoded
    // form would give a digest that does not match. The created text must also be the same bytes
    // in the hash and in the header.
    const QByteArray digest =
        QCryptographicHash::hash(nonce + created.toUtf8() + password, QCryptographicHash::Sha1).toBase64();
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
           "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" + user + "</wsse:Username>"
           "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">"
        + digest + "</wsse:Password><wsse:Nonce>" + nonce.toBase64() + "</wsse:Nonce><wsu:Created>" + created.toUtf8()
        + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

} // namespace

// The fake camera refuses what a camera refuses, so that the driver tests
// catch a request that a camera would not take.
class tst_FakeOnvifCamera : public QObject
{
    Q_OBJECT
private slots:
    void requests_checked_data();
    void requests_checked();
};

void tst_FakeOnvifCamera::requests_checked_data()
{
    QTest::addColumn<QByteArray>("password");
    // Seconds added to the camera's own clock to make the Created time: 3600 puts the request an
    // hour ahead.
    QTest::addColumn<int>("created_offset_s");
    QTest::addColumn<bool>("replay");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");   // text found in the reply
    // The two counters keep refusals apart: bad credentials raise auth_failures, while a request
    // with good credentials but a wrong form raises problems. The unknown path raises neither.
    QTest::addColumn<int>("auth_failures");
    QTest::addColumn<int>("problems");

    const QByteArray services = "<GetServices xmlns=\"" + device_ns + "\"><IncludeCapability>false</IncludeCapability></GetServices>";
    const QByteArray action = device_ns + "/GetServices";
    const QString device = "/onvif/device_service";
    QTest::newRow("right digest") << QByteArray("Zx9!pass") << 0 << false << QByteArray("admin") << services << action
                                  << device << 200 << "GetServicesResponse" << 0 << 0;
    QTest::newRow("wrong password") << QByteArray("Zx9!pas") << 0 << false << QByteArray("admin") << services << action
                                    << device << 400 << "ter:NotAuthorized" << 1 << 0;
    QTest::newRow("other user") << QByteArray("Zx9!pass") << 0 << false << QByteArray("root") << services << action << device
                                << 400 << "ter:NotAuthorized" << 1 << 0;
    QTest::newRow("created an hour off") << QByteArray("Zx9!pass") << 3600 << false << QByteArray("admin") << services << action
                                         << device << 400 << "ter:NotAuthorized" << 1 << 0;
    QTest::newRow("nonce used twice") << QByteArray("Zx9!pass") << 0 << true << QByteArray("admin") << services << action
                                      << device << 400 << "ter:NotAuthorized" << 1 << 0;
    // The bare & inside a tag name makes the body invalid XML. The credentials are right, so the
    // refusal must show up as a problem and not as a failed login.
    QTest::newRow("malformed body") << QByteArray("Zx9!pass") << 0 << false << QByteArray("admin")
                                    << QByteArray("<GetServices xmlns=\"" + device_ns + "\"><a&b/></GetServices>") << action
                                    << device << 400 << "ter:WellFormed" << 0 << 1;
    // The body still asks for GetServices; just the action in the Content-Type header names
    // GetScopes, so the camera has to compare the two.
    QTest::newRow("action of another operation") << QByteArray("Zx9!pass") << 0 << false << QByteArray("admin") << services
                                                 << QByteArray(device_ns + "/GetScopes") << device << 400 << "ter:WellFormed"
                                                 << 0 << 1;
    QTest::newRow("operation sent to another service") << QByteArray("Zx9!pass") << 0 << false << QByteArray("admin") << services
                                                       << action << "/onvif/ptz_service" << 400 << "ter:WellFormed" << 0 << 1;
    QTest::newRow("unknown service: a page") << QByteArray("Zx9!pass") << 0 << false << QByteArray("admin") << services << action
                                             << "/cgi-bin/x" << 404 << "<title>404 Not Found</title>" << 0 << 0;
}

void tst_FakeOnvifCamera::requests_checked()
{
    QFETCH(QByteArray, password);
    QFETCH(int, created_offset_s);
    QFETCH(bool, replay);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, action);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(int, auth_failures);
    QFETCH(int, problems);

    FakeOnvifCamera camera;
    QVERIFY(camera.start());
    QNetworkAccessManager nam;
    // Sends the row's request with the given nonce and waits for the answer. A timeout gives
    // status 0, which matches no row, so the comparison after the call fails.
    const auto post = [&](const QByteArray& nonce) {
        QNetworkRequest r(QUrl(camera.server().url(path)));
        r.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArray("application/soap+xml; charset=utf-8; action=\"" + action + "\""));
        // The time comes from the camera's clock, so the offset is exact whatever the host's clock
        // says. The quoted T and Z are literal text in the format.
        const QString created = camera.camera_clock().addSecs(created_offset_s).toString("yyyy-MM-dd'T'HH:mm:ss'Z'");
        std::unique_ptr<QNetworkReply> reply(nam.post(r, request(password, nonce, created, body, user)));
        // Connecting after post() loses nothing: the signal needs the event loop, which first runs
        // in wait().
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!done.wait(10000))
            return QPair<int, QString>{0, QString()};
        return QPair<int, QString>{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                   QString::fromUtf8(reply->readAll())};
    };
    // The 13 digits of the current milliseconds are padded on the left to 16 bytes, "nnn" and the
    // digits, so the nonce has a fixed length and changes from run to run.
    QByteArray nonce = QByteArray::number(QDateTime::currentMSecsSinceEpoch()).rightJustified(16, 'n');
    // The first use must be accepted; otherwise the refusal that follows would not prove that the
    // repeated nonce caused it. It also leaves auth_failures at 0, so the 1 expected below comes
    // from the second post.
    if (replay) {
        const auto first = post(nonce);
        QCOMPARE(first.first, 200);
    }
    const auto [code, text] = post(nonce);
    QCOMPARE(code, status);
    QVERIFY2(text.contains(answer), qPrintable(text));
    QCOMPARE(camera.auth_failures(), auth_failures);
    QCOMPARE(camera.problems().size(), problems);
}

QTEST_MAIN(tst_FakeOnvifCamera)
#include "tst_FakeOnvifCamera.moc"
