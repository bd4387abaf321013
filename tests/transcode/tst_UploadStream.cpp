/*
 * Tests the bytes that UploadStream builds for an upload and the way it judges a server's answer,
 * without any network. Frame descriptions point into an in-memory data file; frame_stream turns
 * them into the inner multipart text, and frame_upload wraps that text in a form request. One test
 * passes such a request to the fake server's parser and compares what comes out with what went in.
 * Replies are table driven: one function fills the rows, the other runs once for each.
 */
#include "support/FakePlatformServer.h"
#include "support/TestEnv.h"
#include "transcode/UploadStream.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <QtTest>

namespace {
// Only id, length and offset vary; the rest is fixed so that expected streams can be written out
// by hand. Length and offset are not checked against any data, which lets a test ask for more
// bytes than its file holds.
ZeFrame frame_of(const QString& streamid, qint32 size, qint64 offset)
{
    ZeFrame f;
    f.set_timestamp(QStringLiteral("20240501123456040"));
    f.set_streamid(streamid);
    f.set_content_type(QStringLiteral("frame/h264"));
    f.set_framesize(QStringLiteral("1920x1080"));
    f.set_keyframe(QStringLiteral("1"));
    f.set_size(size);
    f.set_offset(offset);
    return f;
}

// Stands in for sending the upload. A QNetworkRequest carries no verb, so POST is filled in here.
RecordedRequest as_request(const UploadStream::Upload& upload)
{
    RecordedRequest r;
    r.method = "POST";
    for (const QByteArray& name : upload.request.rawHeaderList())
        r.headers.append({name, upload.request.rawHeader(name)});
    r.body = upload.body;
    return r;
}
} // namespace

class tst_UploadStream : public QObject
{
    Q_OBJECT
private slots:
    void one_frame_stream_is_byte_exact();
    void frame_upload_form();
    void short_data_file_sends_what_there_is();
    void undecodable_picture_gives_an_empty_part();
    void replies_data();
    void replies();
};

// Pins the inner stream down to its line ends, which are a bare \n, unlike the \r\n of the outer
// form.
void tst_UploadStream::one_frame_stream_is_byte_exact()
{
    QByteArray data("abcde");
    QBuffer file(&data);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A stream id without "video" is sent as "video" + id.
    for (const QString& id : {QStringLiteral("video1"), QStringLiteral("1")}) {
        // The first pass leaves the device at its end, so the second one finds abcde only if
        // frame_stream seeks to the offset before reading.
        const QByteArray stream = UploadStream::frame_stream({frame_of(id, 5, 0)}, &file);
        const QByteArray expected = "Content-type: multipart/mixed/zedata; boundary=\"myboundary\"\n\n"
                                    "--myboundary\n"
                                    "Streamid: video1\n"
                                    "Content-Type: frame/h264\n"
                                    "Framesize: 1920x1080\n"
                                    "Keyframe: 1\n"
                                    "Content-Length: 5\n"
                                    "Timestamp: 20240501123456040\n\n"
                                    "abcde\n";
        QCOMPARE(stream, expected);
        // 61 bytes of opening header, 136 of part header, each with its blank line, then 5 of data
        // and a newline: 61 + 136 + 6 = 203.
        QCOMPARE(stream.size(), 203);
    }
}

void tst_UploadStream::frame_upload_form()
{
    QByteArray data("0123456789ABCDEFGHIJ");
    QBuffer file(&data);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Frames read at their offsets, not in file order.
    const QList<ZeFrame> frames{frame_of(QStringLiteral("video1"), 5, 10), frame_of(QStringLiteral("video1"), 4, 2)};
    const UploadStream::Upload upload = UploadStream::frame_upload(
        QStringLiteral("127.0.0.1"), QStringLiteral("4443"), QStringLiteral("k&ey=1"), frames,
        QStringLiteral("202405011234"), &file);
    QCOMPARE(upload.request.url(), QUrl(QStringLiteral("https://127.0.0.1:4443/cgi-bin/zerecimport")));
    QCOMPARE(upload.request.rawHeader("Content-Length"), QByteArray::number(upload.body.size()));
    const ImportRequest parsed =
        FakePlatformServer::parse_import(as_request(upload), QStringLiteral("https://127.0.0.1:4443"));
    QVERIFY2(parsed.problem.isEmpty(), qPrintable(parsed.problem));
    QCOMPARE(parsed.frames.size(), 2);
    // Offset 10 with length 5 gives ABCDE, offset 2 with length 4 gives 2345; the parts keep the
    // order of the frame list.
    QCOMPARE(parsed.frames.at(0).data, QByteArray("ABCDE"));
    QCOMPARE(parsed.frames.at(1).data, QByteArray("2345"));
    // The & and = would split a URL-encoded body; as a form field the key must come back
    // unchanged.
    QCOMPARE(parsed.fields.value(QStringLiteral("key")), QStringLiteral("k&ey=1"));
    // The 12-digit minute gets 00 for its seconds: 202405011234 becomes 20240501123400.
    QCOMPARE(parsed.fields.value(QStringLiteral("datetime")), QStringLiteral("20240501123400"));
    QCOMPARE(parsed.fields.value(QStringLiteral("buffertime")), QStringLiteral("20240501123400"));
    QVERIFY(!parsed.fields.contains(QStringLiteral("zevpndomain")));  // no domain: no field at all
    // sha and buffersize cover the inner stream only.
    QCOMPARE(upload.stream_size, qint64(parsed.stream.size()));
    QCOMPARE(upload.sha, QCryptographicHash::hash(parsed.stream, QCryptographicHash::Sha256).toHex());
    QVERIFY(upload.body.startsWith(QByteArray("--") + UploadStream::kBoundary + "\r\n"));
    QVERIFY(upload.body.endsWith(QByteArray("--") + UploadStream::kBoundary + "--\r\n"));
}

// A frame of 5 bytes is asked of a 3-byte file: the part still declares a length of 5 but carries
// just abc, and size and hash follow the bytes really present.
void tst_UploadStream::short_data_file_sends_what_there_is()
{
    QByteArray data("abc");
    QBuffer file(&data);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const UploadStream::Upload upload =
        UploadStream::frame_upload(QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("k"),
                                   {frame_of(QStringLiteral("video1"), 5, 0)}, QStringLiteral("202405011234"), &file);
    const QByteArray stream = UploadStream::frame_stream({frame_of(QStringLiteral("video1"), 5, 0)}, &file);
    QVERIFY(stream.endsWith("Content-Length: 5\nTimestamp: 20240501123456040\n\nabc\n"));
    QCOMPARE(upload.stream_size, qint64(stream.size()));
    QCOMPARE(upload.sha, QCryptographicHash::hash(stream, QCryptographicHash::Sha256).toHex());
}

void tst_UploadStream::undecodable_picture_gives_an_empty_part()
{
    const QString path = test_tmp() + QStringLiteral("/broken.jpg");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
    f.close();
    const UploadStream::Upload upload = UploadStream::picture_upload(
        QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("k"), QStringLiteral("20240501123456000"), path);
    // Unlike a frame stream, this one begins at the delimiter, with no Content-type line before
    // it. The three \n at the end are the end of the Timestamp line, the blank line and the
    // newline after a picture of 0 bytes; the whole is 87 bytes.
    const QByteArray stream = "--myboundary\nContent-Type: image/jpeg\nContent-Length: 0\n"
                              "Timestamp: 20240501123456000\n\n\n";
    QVERIFY(upload.body.contains("Content-Type: application/octet-stream\r\n\r\n" + stream + "\r\n"));
    QCOMPARE(upload.stream_size, qint64(stream.size()));
}

void tst_UploadStream::replies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    const QString import = QStringLiteral("https://h:1/cgi-bin/zerecimport");
    const QString data_import = QStringLiteral("https://h:1/cgi-bin/zedataimport?x=1");
    QTest::newRow("OK") << QByteArray(R"({"ZERETURN_CODE":"OK"})") << import << false << true << "OK";
    // Blanks are ignored for the verdict only, while error keeps the text untrimmed. The raw
    // literal leaves \n to the JSON parser as an escape.
    QTest::newRow("OK among blanks") << QByteArray(R"({"ZERETURN_CODE":"  OK\n"})") << import << false << true
                                     << "  OK\n";
    // TOKEN contains the letters OK, so searching the code for OK would accept this failure.
    QTest::newRow("letters OK inside a code")
        << QByteArray(R"({"ZERETURN_CODE":"ERR_INVALID_TOKEN"})") << import << false << false << "ERR_INVALID_TOKEN";
    QTest::newRow("corrupted") << QByteArray(R"({"ZERETURN_CODE":"ERR_FRAME_CORRUPTED"})") << import << false
                               << false << "ERR_FRAME_CORRUPTED";
    QTest::newRow("HTML") << QByteArray("<html>502</html>") << import << false << false << "";
    // Replies from zedataimport use lower-case names and put the error in zeerrcode, so a success
    // there has an empty error, where a success above reports OK.
    QTest::newRow("picture import KO") << QByteArray(R"({"zereturncode":"KO","zeerrcode":"ERR_FILE_IMPORT_FAILED"})")
                                       << data_import << true << false << "ERR_FILE_IMPORT_FAILED";
    QTest::newRow("picture import OK") << QByteArray(R"({"zereturncode":"OK"})") << data_import << true << true
                                       << "";
    // The picture flag alone does not choose the names: at the zerecimport address ZERETURN_CODE
    // counts, and the lower-case OK beside it is ignored.
    QTest::newRow("picture, direct reply") << QByteArray(R"({"zereturncode":"OK","ZERETURN_CODE":"KO"})") << import
                                           << true << false << "KO";
}

void tst_UploadStream::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, url);
    QFETCH(bool, picture);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    const UploadStream::Reply reply = UploadStream::read_reply(body, QUrl(url), picture);
    QCOMPARE(reply.ok, ok);
    QCOMPARE(reply.error, error);
}

// The .moc include below is needed because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(tst_UploadStream)
#include "tst_UploadStream.moc"
