#include "app/CurlHandles.h"
#include "support/FixtureServer.h"
#include "support/TestCerts.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslError>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <curl/curl.h>
#include <memory>

Q_DECLARE_METATYPE(FixtureReply::Framing)

namespace {

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<QSslError> ssl_errors;
    QSslCertificate peer;
    QByteArray first_read;           // what the first readyRead carried
    bool finished_at_first_read = false;
    qint64 elapsed_ms = 0;
};

Fetched fetch(QNetworkAccessManager& nam, const QNetworkRequest& request, const QByteArray& verb = "GET",
              const QByteArray& body = QByteArray())
{
    Fetched f;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = nam.sendCustomRequest(request, verb, body);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&f](const QList<QSslError>& errors) { f.ssl_errors += errors; });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&f, reply] {
        if (f.first_read.isEmpty()) {
            f.finished_at_first_read = reply->isFinished();
            f.first_read = reply->peek(reply->bytesAvailable());
        }
    });
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !done.wait(10000))
        qWarning("no reply within 10 s");
    f.elapsed_ms = clock.elapsed();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.body = reply->isOpen() ? reply->readAll() : QByteArray();
    f.error = reply->error();
    f.headers = reply->rawHeaderPairs();
    f.peer = reply->sslConfiguration().peerCertificate();
    reply->deleteLater();
    return f;
}

Fetched fetch(QNetworkAccessManager& nam, const QString& url, const QByteArray& verb = "GET",
              const QByteArray& body = QByteArray())
{
    return fetch(nam, QNetworkRequest(QUrl(url)), verb, body);
}

bool has_header(const QList<QNetworkReply::RawHeaderPair>& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Reads from a raw socket until `predicate` holds on what came so far.
template<typename Predicate>
bool read_until(QTcpSocket& s, QByteArray* got, Predicate predicate, int timeout_ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!predicate(*got)) {
        if (clock.elapsed() > timeout_ms)
            return false;
        if (!s.bytesAvailable() && !s.waitForReadyRead(int(timeout_ms - clock.elapsed())))
            return predicate(*got += s.readAll());
        *got += s.readAll();
    }
    return true;
}

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

class tst_FixtureServer : public QObject
{
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void recordsRequests();
    void sequenceRepeatsItsLastReply();
    void rangedReplies_data();
    void rangedReplies();
    void keepAliveServesSeveralRequestsOnOneConnection();
    void chunkedAndContinuedRequestBodies();
    void streamedChunksArriveWithPauses_data();
    void streamedChunksArriveWithPauses();
    void holdOpenKeepsTheBodyUnfinishedUntilStop();
    void closeMidBodyIsAnIncompleteTransfer();
    void silentRouteLeadsToTimeOut();
    void writerNoticesTheClientLeaving();
    void stopWakesSleepingWriter();
    void bindsFurtherLoopbackAddresses();
    void refusesNonLoopbackAddress();
    void restartKeepsThePort();
    void httpsVerification_data();
    void httpsVerification();
    void certificateFacts();
};

void tst_FixtureServer::routes_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("exact") << QByteArray("GET") << "/a" << 200 << QByteArray("alpha");
    QTest::newRow("exact ignores the query") << QByteArray("GET") << "/a?x=1" << 200 << QByteArray("alpha");
    QTest::newRow("exact is not a prefix") << QByteArray("GET") << "/ab" << 404 << QByteArray("Not Found");
    QTest::newRow("prefix") << QByteArray("GET") << "/files/any/thing" << 200 << QByteArray("files");
    QTest::newRow("longer prefix wins") << QByteArray("GET") << "/files/deep/x" << 200 << QByteArray("deep");
    QTest::newRow("exact beats prefix") << QByteArray("GET") << "/files/special" << 200 << QByteArray("special");
    QTest::newRow("method filters") << QByteArray("GET") << "/post-only" << 404 << QByteArray("Not Found");
    QTest::newRow("method matches") << QByteArray("POST") << "/post-only" << 201 << QByteArray("made");
    QTest::newRow("any method") << QByteArray("DELETE") << "/any" << 200 << QByteArray("any");
    QTest::newRow("unknown") << QByteArray("GET") << "/nowhere" << 404 << QByteArray("Not Found");
    QTest::newRow("error status") << QByteArray("GET") << "/busy" << 503 << QByteArray("later");
    QTest::newRow("handler sees the query") << QByteArray("GET") << "/echo?name=caf%C3%A9&n=2" << 200
                                            << QByteArray("GET café 2");
    QTest::newRow("replaced route") << QByteArray("GET") << "/replaced" << 200 << QByteArray("second");
}

void tst_FixtureServer::routes()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    FixtureServer server;
    server.route("GET", "/a", FixtureReply::text("alpha"));
    server.route("GET", "/files/", FixtureReply::text("files"), FixtureServer::Match::Prefix);
    server.route("GET", "/files/deep/", FixtureReply::text("deep"), FixtureServer::Match::Prefix);
    server.route("GET", "/files/special", FixtureReply::text("special"));
    server.route("POST", "/post-only", FixtureReply::text("made", 201));
    server.route("", "/any", FixtureReply::text("any"));
    server.route("GET", "/busy", FixtureReply::text("later", 503));
    server.route_handler("GET", "/echo", [](const RecordedRequest& r) {
        return FixtureReply::text(r.method + ' '
                                  + r.query.queryItemValue("name", QUrl::FullyDecoded).toUtf8() + ' '
                                  + r.query.queryItemValue("n").toUtf8());
    });
    server.route("GET", "/replaced", FixtureReply::text("first"));
    server.route("GET", "/replaced", FixtureReply::text("second"));
    QVERIFY(server.start());

    QNetworkAccessManager nam;
    const Fetched f = fetch(nam, server.url(path), verb);
    QCOMPARE(f.status, status);
    QCOMPARE(f.body, body);
    QCOMPARE(server.request_count(), 1);
}

void tst_FixtureServer::recordsRequests()
{
    FixtureServer server;
    server.route("POST", "/upload", FixtureReply::status_only(204));
    QVERIFY(server.start());

    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.url("/upload?a=1&b=two%20words")));
    request.setRawHeader("X-Camera-Id", "cam-7");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    const QByteArray payload(100000, 'z');
    const Fetched f = fetch(nam, request, "POST", payload);
    QCOMPARE(f.status, 204);

    QVERIFY(server.wait_for_requests(1, 1000));
    const RecordedRequest r = server.last_request();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QStringLiteral("/upload"));
    QCOMPARE(r.raw_query, QStringLiteral("a=1&b=two%20words"));
    QCOMPARE(r.query.queryItemValue("b", QUrl::FullyDecoded), QStringLiteral("two words"));
    QCOMPARE(r.header("x-camera-id"), QByteArray("cam-7"));
    QCOMPARE(r.header("X-CAMERA-ID"), QByteArray("cam-7"));
    QVERIFY(!r.has_header("X-Missing"));
    QCOMPARE(r.body, payload);
    QCOMPARE(r.peer_address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(r.local_port, server.port());
    QVERIFY(!r.tls);

    server.clear_requests();
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(!server.wait_for_requests(1, 50));
}

void tst_FixtureServer::sequenceRepeatsItsLastReply()
{
    FixtureServer server;
    server.route_sequence("GET", "/state",
                          {FixtureReply::text("starting", 503), FixtureReply::text("busy", 503),
                           FixtureReply::text("ready")});
    QVERIFY(server.start());
    QNetworkAccessManager nam;
    const QList<QPair<int, QByteArray>> expected = {{503, "starting"}, {503, "busy"}, {200, "ready"}, {200, "ready"}};
    for (const auto& e : expected) {
        const Fetched f = fetch(nam, server.url("/state"));
        QCOMPARE(f.status, e.first);
        QCOMPARE(f.body, e.second);
    }
}

void tst_FixtureServer::rangedReplies_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("content_range");
    QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
    QTest::newRow("open end") << QByteArray("bytes=4-") << 206 << QByteArray("456789") << QByteArray("bytes 4-9/10");
    QTest::newRow("closed") << QByteArray("bytes=2-3") << 206 << QByteArray("23") << QByteArray("bytes 2-3/10");
    QTest::newRow("end past size") << QByteArray("bytes=8-99") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
    QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
    QTest::newRow("start at size") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
    QTest::newRow("several ranges ignored") << QByteArray("bytes=0-1,4-5") << 200 << QByteArray("0123456789")
                                            << QByteArray();
}

void tst_FixtureServer::rangedReplies()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, content_range);

    FixtureServer server;
    server.route_handler("GET", "/video.mp4",
                         [](const RecordedRequest& r) { return FixtureReply::ranged("0123456789", r); });
    QVERIFY(server.start());
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.url("/video.mp4")));
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    const Fetched f = fetch(nam, request);
    QCOMPARE(f.status, status);
    QCOMPARE(f.body, body);
    QByteArray seen;
    for (const auto& h : f.headers)
        if (h.first.compare("Content-Range", Qt::CaseInsensitive) == 0)
            seen = h.second;
    QCOMPARE(seen, content_range);
}

void tst_FixtureServer::keepAliveServesSeveralRequestsOnOneConnection()
{
    FixtureServer server;
    server.route("GET", "/one", FixtureReply::text("first"));
    server.route("GET", "/two", FixtureReply::text("second"));
    server.route("GET", "/slow", FixtureReply::streamed({{"late", 30}}));
    QVERIFY(server.start());

    // The access manager reuses its connection.
    QNetworkAccessManager nam;
    QCOMPARE(fetch(nam, server.url("/one")).body, QByteArray("first"));
    QCOMPARE(fetch(nam, server.url("/two")).body, QByteArray("second"));
    QCOMPARE(server.connection_count(), 1);

    // Pipelined on a raw socket, the second behind a streamed reply: both come, in order.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray got;
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.endsWith("second"); }));
    QCOMPARE(got.count("HTTP/1.1 200 OK"), 2);
    QVERIFY(got.indexOf("late") < got.indexOf("second"));
    const QList<RecordedRequest> all = server.requests();
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.at(0).connection, all.at(1).connection);
    QCOMPARE(all.at(1).sequence, 2);
    QCOMPARE(all.at(2).connection, all.at(3).connection);
    QVERIFY(all.at(2).connection != all.at(0).connection);
    QCOMPARE(all.at(3).sequence, 2);
}

void tst_FixtureServer::chunkedAndContinuedRequestBodies()
{
    FixtureServer server;
    server.route("POST", "/in", FixtureReply::text("ok"));
    QVERIFY(server.start());

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("POST /in HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n");
    QByteArray got;
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.endsWith("ok"); }));
    QVERIFY(server.wait_for_requests(1, 1000));
    QCOMPARE(server.last_request().body, QByteArray("hello, world"));

    // A client that waits for "100 Continue" before its body gets it.
    got.clear();
    s.write("POST /in HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.contains("100 Continue\r\n\r\n"); }));
    s.write("body");
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.endsWith("ok"); }));
    QVERIFY(server.wait_for_requests(2, 1000));
    QCOMPARE(server.last_request().body, QByteArray("body"));

    // A malformed request line gets 400 and the connection closes.
    got.clear();
    s.write("NONSENSE\r\n\r\n");
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.contains("\r\n\r\n"); }));
    QVERIFY(got.startsWith("HTTP/1.1 400"));
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
}

void tst_FixtureServer::streamedChunksArriveWithPauses_data()
{
    QTest::addColumn<FixtureReply::Framing>("framing");
    QTest::addColumn<QByteArray>("expected_header");
    QTest::addColumn<QByteArray>("absent_header");
    QTest::newRow("content length") << FixtureReply::Framing::ContentLength << QByteArray("Content-Length")
                                    << QByteArray("Transfer-Encoding");
    QTest::newRow("chunked") << FixtureReply::Framing::Chunked << QByteArray("Transfer-Encoding")
                             << QByteArray("Content-Length");
    QTest::newRow("until close") << FixtureReply::Framing::Close << QByteArray("Connection")
                                 << QByteArray("Content-Length");
}

void tst_FixtureServer::streamedChunksArriveWithPauses()
{
    QFETCH(FixtureReply::Framing, framing);
    QFETCH(QByteArray, expected_header);
    QFETCH(QByteArray, absent_header);

    FixtureServer server;
    server.route("GET", "/stream", FixtureReply::streamed({{"first-", 0}, {"second-", 250}, {"third", 250}}, framing));
    QVERIFY(server.start());

    QNetworkAccessManager nam;
    const Fetched f = fetch(nam, server.url("/stream"));
    QCOMPARE(f.error, QNetworkReply::NoError);
    QCOMPARE(f.body, QByteArray("first-second-third"));
    QVERIFY(has_header(f.headers, expected_header));
    QVERIFY(!has_header(f.headers, absent_header));
    // The first piece reached the client before the rest was sent.
    QCOMPARE(f.first_read, QByteArray("first-"));
    QVERIFY(!f.finished_at_first_read);
    QVERIFY2(f.elapsed_ms >= 450, qPrintable(QString::number(f.elapsed_ms)));

    // libcurl reads the same body.
    QByteArray curl_body;
    CurlEasyPtr curl(curl_easy_init());
    curl_limit_protocols(curl.get());
    const QByteArray url = server.url("/stream").toUtf8();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &curl_body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    QCOMPARE(curl_easy_perform(curl.get()), CURLE_OK);
    QCOMPARE(curl_body, QByteArray("first-second-third"));
}

void tst_FixtureServer::holdOpenKeepsTheBodyUnfinishedUntilStop()
{
    FixtureServer server;
    FixtureReply hold = FixtureReply::streamed({{"part-1;", 0}, {"part-2;", 50}}, FixtureReply::Framing::Chunked);
    hold.hold_open = true;
    server.route("GET", "/live", hold);
    QVERIFY(server.start());

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray got;
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.contains("part-2;\r\n"); }));
    // No terminating chunk follows, and the connection stays.
    QVERIFY(!s.waitForReadyRead(300));
    QVERIFY(!got.contains("\r\n0\r\n\r\n"));
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);

    QElapsedTimer clock;
    clock.start();
    server.stop();
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
    QVERIFY(clock.elapsed() < 3000);
}

void tst_FixtureServer::closeMidBodyIsAnIncompleteTransfer()
{
    FixtureServer server;
    server.route("GET", "/file", FixtureReply::cut_short(QByteArray(10000, 'x'), 4000));
    QVERIFY(server.start());

    QNetworkAccessManager nam;
    const Fetched f = fetch(nam, server.url("/file"));
    QVERIFY(f.error != QNetworkReply::NoError);
    QVERIFY(f.body.size() <= 4000);

    QByteArray curl_body;
    CurlEasyPtr curl(curl_easy_init());
    curl_limit_protocols(curl.get());
    const QByteArray url = server.url("/file").toUtf8();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &curl_body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    QCOMPARE(curl_easy_perform(curl.get()), CURLE_PARTIAL_FILE);
    QCOMPARE(curl_body.size(), 4000);
}

void tst_FixtureServer::silentRouteLeadsToTimeOut()
{
    FixtureServer server;
    server.route("GET", "/mute", FixtureReply::no_reply());
    server.route("GET", "/hangup", FixtureReply::close_connection());
    QVERIFY(server.start());

    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.url("/mute")));
    request.setTransferTimeout(300);
    const Fetched f = fetch(nam, request);
    QCOMPARE(f.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(f.status, 0);
    QCOMPARE(server.request_count(), 1);

    const Fetched h = fetch(nam, server.url("/hangup"));
    QVERIFY(h.error != QNetworkReply::NoError);
    QCOMPARE(h.status, 0);
}

void tst_FixtureServer::writerNoticesTheClientLeaving()
{
    FixtureServer server;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto writes = std::make_shared<std::atomic<int>>(0);
    server.route("GET", "/endless", FixtureReply::streaming([finished, writes](StreamWriter& w) {
        while (w.write("--frame\r\n") && w.sleep_ms(20))
            ++*writes;
        *finished = !w.is_open();
    }));
    QVERIFY(server.start());

    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(s.waitForConnected(5000));
        s.write("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray got;
        QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.count("--frame") >= 3; }));
        QVERIFY(got.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(got.contains("Connection: close\r\n"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(finished->load(), 5000);
}

void tst_FixtureServer::stopWakesSleepingWriter()
{
    FixtureServer server;
    auto slept = std::make_shared<std::atomic<int>>(0);
    server.route("GET", "/stall", FixtureReply::streaming([slept](StreamWriter& w) {
        w.write("started");
        *slept = w.sleep_ms(60000) ? 1 : 2;
    }));
    QVERIFY(server.start());

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray got;
    QVERIFY(read_until(s, &got, [](const QByteArray& g) { return g.endsWith("started"); }));

    QElapsedTimer clock;
    clock.start();
    server.stop();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(slept->load(), 2);
    QVERIFY(!server.is_running());
}

void tst_FixtureServer::bindsFurtherLoopbackAddresses()
{
    FixtureServer second(FixtureServer::Options::on("127.0.0.2"));
    second.route("GET", "/who", FixtureReply::text("two"));
    QVERIFY(second.start());
    FixtureServer third(FixtureServer::Options::on("127.0.0.3", second.port()));
    third.route("GET", "/who", FixtureReply::text("three"));
    QVERIFY(third.start());
    QCOMPARE(third.port(), second.port());
    QCOMPARE(second.url("/who"), QStringLiteral("http://127.0.0.2:%1/who").arg(second.port()));

    QNetworkAccessManager nam;
    QCOMPARE(fetch(nam, second.url("/who")).body, QByteArray("two"));
    QCOMPARE(fetch(nam, third.url("/who")).body, QByteArray("three"));
    QCOMPARE(third.last_request().local_address, QHostAddress("127.0.0.3"));
}

void tst_FixtureServer::refusesNonLoopbackAddress()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a loopback address"));
    FixtureServer server(FixtureServer::Options::on("192.0.2.1"));
    QVERIFY(!server.start());
    QVERIFY(!server.is_running());
}

void tst_FixtureServer::restartKeepsThePort()
{
    FixtureServer server;
    server.route("GET", "/", FixtureReply::text("up"));
    QVERIFY(server.start());
    const quint16 port = server.port();
    QNetworkAccessManager nam;
    QCOMPARE(fetch(nam, server.url()).body, QByteArray("up"));
    server.stop();
    QVERIFY(fetch(nam, server.url()).error != QNetworkReply::NoError);
    QVERIFY(server.start());
    QCOMPARE(server.port(), port);
    QCOMPARE(fetch(nam, server.url()).body, QByteArray("up"));
}

void tst_FixtureServer::httpsVerification_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("expected");  // QSslError::SslError, NoError: must validate
    QTest::newRow("IP leaf validates") << "ip" << int(QSslError::NoError);
    QTest::newRow("DNS leaf on 127.0.0.1") << "dns" << int(QSslError::HostNameMismatch);
    QTest::newRow("expired") << "expired" << int(QSslError::CertificateExpired);
    QTest::newRow("not yet valid") << "not_yet_valid" << int(QSslError::CertificateNotYetValid);
    QTest::newRow("self-signed") << "self" << int(QSslError::SelfSignedCertificate);
    QTest::newRow("forged") << "forged" << int(QSslError::CertificateSignatureFailed);
    QTest::newRow("foreign CA") << "foreign" << int(QSslError::SelfSignedCertificateInChain);
}

void tst_FixtureServer::httpsVerification()
{
    QFETCH(QString, which);
    QFETCH(int, expected);

    TestCerts& certs = TestCerts::instance();
    const QHash<QString, const TestCert*> by_name = {
        {"ip", &certs.ip_leaf()},           {"dns", &certs.dns_leaf()},     {"expired", &certs.expired()},
        {"not_yet_valid", &certs.not_yet_valid()}, {"self", &certs.self_signed()}, {"forged", &certs.forged()},
        {"foreign", &certs.foreign_leaf()},
    };
    const TestCert& cert = *by_name.value(which);
    QVERIFY(cert.is_valid());
    QVERIFY(certs.ca().is_valid());

    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route("GET", "/secure", FixtureReply::text("secret"));
    QVERIFY(server.start());
    QVERIFY(server.url("/secure").startsWith("https://127.0.0.1:"));

    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.url("/secure")));
    request.setSslConfiguration(TestCerts::trusting(certs.ca().cert_path));
    const Fetched f = fetch(nam, request);

    QList<int> seen;
    for (const QSslError& e : f.ssl_errors)
        seen << int(e.error());
    if (expected == int(QSslError::NoError)) {
        QVERIFY2(seen.isEmpty(), qPrintable(QString::number(seen.value(0))));
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.body, QByteArray("secret"));
        QCOMPARE(TestCerts::sha256_hex(f.peer), cert.sha256());
        QVERIFY(server.wait_for_requests(1, 1000));
        QVERIFY(server.last_request().tls);
        QCOMPARE(server.tls_failure_count(), 0);
    } else {
        QVERIFY2(seen.contains(expected), qPrintable(QString::number(seen.value(0))));
        QCOMPARE(f.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(server.request_count(), 0);
        QTRY_COMPARE(server.tls_failure_count(), 1);
    }
}

void tst_FixtureServer::certificateFacts()
{
    TestCerts& certs = TestCerts::instance();
    const TestCert& leaf = certs.ip_leaf();
    QVERIFY(leaf.is_valid());

    // The fingerprint agrees with openssl's own.
    QProcess p;
    p.start("openssl", {"x509", "-in", leaf.cert_path, "-noout", "-fingerprint", "-sha256"});
    QVERIFY(p.waitForFinished(10000));
    const QByteArray printed = p.readAllStandardOutput().trimmed();
    QString theirs = QString::fromLatin1(printed.mid(printed.indexOf('=') + 1)).remove(':').toLower();
    QCOMPARE(leaf.sha256(), theirs);
    QCOMPARE(leaf.sha256().size(), 64);

    QCOMPARE(certs.expired().expiry_text(), QStringLiteral("20210101000000"));
    QVERIFY(!leaf.key().isNull());
    QCOMPARE(leaf.chain().size(), 2);
    QCOMPARE(leaf.chain().at(1), certs.ca().certificate());
    QCOMPARE(leaf.ca(), certs.ca().certificate());
    QCOMPARE(certs.self_signed().chain().size(), 1);
    // The forged one names the test CA as issuer, yet another key signed it.
    QCOMPARE(certs.forged().certificate().issuerDisplayName(), certs.ca().certificate().subjectDisplayName());
    QVERIFY(certs.forged().ca() != certs.ca().certificate());
    // Cached: asking again gives the same files.
    QCOMPARE(certs.ip_leaf().cert_path, leaf.cert_path);
}

QTEST_GUILESS_MAIN(tst_FixtureServer)
#include "tst_FixtureServer.moc"
