#include "support/FakeStreamHost.h"
#include "support/MediaMaker.h"
#include "support/MultipartStream.h"
#include "support/RecordingStreamOwner.h"
#include "video/StreamByteParser.h"
#include "video/StreamPartHandler.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
struct SeenPart {
    QByteArray buffer;  // leading LF included
    StreamByteParser::Values values;
    bool operator==(const SeenPart& o) const { return buffer == o.buffer && values == o.values; }
};

// Writes down each complete part instead of handling it.
class RecordingHandler : public StreamPartHandler
{
public:
    explicit RecordingHandler(StreamPartHost& host) : StreamPartHandler(host) {}
    void handle_part(const uint8_t* buffer, int length, StreamByteParser::Values& values) override
    {
        parts.append({QByteArray(reinterpret_cast<const char*>(buffer), length), values});
        if (on_part)
            on_part();
    }
    QList<SeenPart> parts;
    std::function<void()> on_part;
};

struct Rig {
    FakeStreamHost host;
    RecordingHandler handler{host};
    StreamByteParser parser{host, handler};
    void feed(const QByteArray& bytes) { parser.parse(bytes.constData(), bytes.size()); }
};

QList<SeenPart> parse_in_chunks(const QByteArray& stream, const QList<int>& sizes)
{
    Rig rig;
    qsizetype at = 0;
    int i = 0;
    while (at < stream.size()) {
        const qsizetype n = std::min<qsizetype>(sizes.isEmpty() ? stream.size() : sizes[i++ % sizes.size()],
                                                stream.size() - at);
        rig.feed(stream.mid(at, n));
        at += n;
    }
    return rig.handler.parts;
}

QByteArray value(const SeenPart& p, StreamByteParser::Header h)
{
    return p.values[h].toLatin1();
}
} // namespace

class tst_StreamByteParser : public QObject
{
    Q_OBJECT
private slots:
    void chunkSplitsGiveIdenticalParts_data();
    void chunkSplitsGiveIdenticalParts();
    void formatEdgeCases_data();
    void formatEdgeCases();
    void headerValuesLiveAcrossParts();
    void oversizedPartIsRefusedAndParsingResumes();
    void endlessHeaderLineStaysBoundedAndIsShown();
    void boundaryAfterACutLineComesWithinTheBound_data();
    void boundaryAfterACutLineComesWithinTheBound();
    void unfinishedBytesAreBounded_data();
    void unfinishedBytesAreBounded();
    void stopLeavesTheRestOfTheChunk();
    void textReplyShowsItsFirstLine_data();
    void textReplyShowsItsFirstLine();
};

void tst_StreamByteParser::chunkSplitsGiveIdenticalParts_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("expected_parts");

    MediaRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 4;
    const QList<AccessUnit> units = MediaMaker::access_units(recipe);
    QList<StreamPart> parts = MultipartStream::frames("h264", units, 1700000000000, 25.0);
    parts.append(MultipartStream::frametag("noobjects", 1700000000200));
    parts.append(MultipartStream::pause_marker(1700000000240));
    StreamPart with_boundary_inside;
    with_boundary_inside.with("Content-Type", "frame/jpeg");
    with_boundary_inside.body = QByteArray("ab\r\n--myboundary\r\nContent-Length: 9\r\n\r\ncd");
    parts.append(with_boundary_inside);
    parts.append(MultipartStream::frame("h264", units.first(), 1700000000300, 25.0));
    QTest::newRow("h264 frames, tag, pause, boundary in a body")
        << (QByteArray("HTTP junk before the first boundary -") + MultipartStream::encode(parts)) << 8;

    StreamPart lf_only;
    lf_only.line_end = "\n";
    lf_only.before_boundary = "\n";
    lf_only.with("Fps", "12.50").body = QByteArray(300, 'z');
    QTest::newRow("LF line ends") << MultipartStream::encode({lf_only, lf_only, lf_only}) << 3;
}

void tst_StreamByteParser::chunkSplitsGiveIdenticalParts()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, expected_parts);
    const QList<SeenPart> whole = parse_in_chunks(stream, {});
    QCOMPARE(whole.size(), expected_parts);
    QCOMPARE(parse_in_chunks(stream, {1}), whole);
    QCOMPARE(parse_in_chunks(stream, {2, 3, 5, 7, 11, 13}), whole);
    QRandomGenerator random(20240305);
    for (int round = 0; round < 20; ++round) {
        QList<int> sizes;
        for (int i = 0; i < 64; ++i)
            sizes.append(1 + int(random.bounded(round % 2 ? 20 : 4000)));
        QCOMPARE(parse_in_chunks(stream, sizes), whole);
    }
    // Every body is handed over behind its LF, byte for byte.
    for (const SeenPart& p : whole)
        QCOMPARE(p.buffer.at(0), '\n');
}

void tst_StreamByteParser::formatEdgeCases_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("buffers");
    const QByteArray b = MultipartStream::boundary();
    QTest::newRow("Content-Length 0 waits for the next byte")
        << (b + "\r\nContent-Length: 0\r\n\r\n") << QList<QByteArray>{};
    QTest::newRow("Content-Length 0 then a byte: a 1-byte buffer")
        << (b + "\r\nContent-Length: 0\r\n\r\nX") << QList<QByteArray>{"\n"};
    QTest::newRow("that byte is looked at again for the boundary")
        << (b + "\r\nContent-Length: 0\r\n\r\n" + b + "\r\nContent-Length: 2\r\n\r\nok")
        << QList<QByteArray>{"\n", "\nok"};
    QTest::newRow("Content-Length not a number counts as 0")
        << (b + "\r\nContent-Length: abc\r\n\r\n-") << QList<QByteArray>{"\n"};
    QTest::newRow("Content-Length too large for a number counts as 0")
        << (b + "\r\nContent-Length: 99999999999999999999999\r\n\r\n-") << QList<QByteArray>{"\n"};
    QTest::newRow("negative Content-Length stays in the headers")
        << (b + "\r\nContent-Length: -5\r\n\r\nxyz\r\nContent-Length: 1\r\n\r\nQ") << QList<QByteArray>{"\nQ"};
    QTest::newRow("no Content-Length: body lines read as headers")
        << (b + "\r\nTimestamp: 1\r\n\r\nline one\r\nContent-Length: 3\r\n\r\nabc") << QList<QByteArray>{"\nabc"};
    QTest::newRow("boundary inside a body does not split it")
        << (b + "\r\nContent-Length: 16\r\n\r\nxx--myboundaryyy") << QList<QByteArray>{"\nxx--myboundaryyy"};
    QTest::newRow("three dashes hide the boundary")
        << QByteArray("---myboundary\r\nContent-Length: 2\r\n\r\nno") << QList<QByteArray>{};
    QTest::newRow("CR LF then the boundary")
        << QByteArray("\r\n--myboundary\r\nContent-Length: 2\r\n\r\nok") << QList<QByteArray>{"\nok"};
    QTest::newRow("partial boundaries before the real one")
        << QByteArray("--my--myboun\r\n--myboundary\r\nContent-Length: 1\r\n\r\n!") << QList<QByteArray>{"\n!"};
    QTest::newRow("header names are case-sensitive")
        << (b + "\r\ncontent-length: 2\r\n\r\nno") << QList<QByteArray>{};
    QTest::newRow("CR inside a header line is ignored")
        << (b + "\r\nContent-\rLength: 2\r\n\r\nok") << QList<QByteArray>{"\nok"};
    QTest::newRow("the boundary line's rest is a header line")
        << (b + "Content-Length: 2\r\n\r\nok") << QList<QByteArray>{"\nok"};
    const int cap = StreamByteParser::kMaxHeaderLineBytes;
    const QByteArray long_value = QByteArray(cap - int(qstrlen("ZeDrawoverlay: ")), 'v');
    QTest::newRow("a header line of the cap is read")
        << (b + "\r\nZeDrawoverlay: " + long_value + "\r\nContent-Length: 2\r\n\r\nok") << QList<QByteArray>{"\nok"};
    QTest::newRow("a longer header line is cut off: the part is lost, the next is read")
        << (b + "\r\nZeDrawoverlay: " + long_value + "v\r\nContent-Length: 2\r\n\r\nno" + b
            + "\r\nContent-Length: 2\r\n\r\nok")
        << QList<QByteArray>{"\nok"};
    QTest::newRow("the byte past the cap may start the boundary")
        << (b + "\r\n" + QByteArray(cap, 'h') + b + "\r\nContent-Length: 2\r\n\r\nok") << QList<QByteArray>{"\nok"};
    QTest::newRow("CR does not count in a header line")
        << (b + "\r\nZeDrawoverlay: " + QByteArray(cap, '\r') + long_value + "\r\nContent-Length: 2\r\n\r\nok")
        << QList<QByteArray>{"\nok"};
    QTest::newRow("a blank before the value, none or two")
        << (b + "\r\nContent-Length:2\r\n\r\nok" + b + "\r\nContent-Length:  3\r\n\r\nabc")
        << QList<QByteArray>{"\nok", "\nabc"};
}

void tst_StreamByteParser::formatEdgeCases()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, buffers);
    for (const QList<int>& split : {QList<int>{}, QList<int>{1}}) {
        QList<QByteArray> seen;
        for (const SeenPart& p : parse_in_chunks(stream, split))
            seen.append(p.buffer);
        QCOMPARE(seen, buffers);
    }
}

void tst_StreamByteParser::headerValuesLiveAcrossParts()
{
    Rig rig;
    const QByteArray b = MultipartStream::boundary();
    rig.feed(b + "\r\nContent-Length: 1\r\nTimestamp: 20240305101112345\r\nFps: 25.00\r\nKeyframe: 1\r\n"
                 "Objdetected: car\r\nFrametag:alarm\r\nZeDrawoverlay: box\r\nContent-Type: frame/h264\r\n\r\nA");
    rig.feed(b + "\r\nContent-Length: 1\r\nFrametag:  two blanks\r\nUnknown: x\r\nno colon here\r\n\r\nB");
    QCOMPARE(rig.handler.parts.size(), 2);
    const SeenPart& first = rig.handler.parts[0];
    const SeenPart& second = rig.handler.parts[1];
    QCOMPARE(value(first, StreamByteParser::Keyframe), QByteArray("1"));
    QCOMPARE(value(first, StreamByteParser::Objdetected), QByteArray("car"));
    QCOMPARE(value(first, StreamByteParser::Frametag), QByteArray("alarm"));
    QCOMPARE(value(first, StreamByteParser::ContentLength), QByteArray("1"));
    // Cleared at each boundary.
    QVERIFY(value(second, StreamByteParser::Keyframe).isEmpty());
    QVERIFY(value(second, StreamByteParser::Objdetected).isEmpty());
    // Kept until sent again.
    QCOMPARE(value(second, StreamByteParser::Timestamp), QByteArray("20240305101112345"));
    QCOMPARE(value(second, StreamByteParser::Fps), QByteArray("25.00"));
    QCOMPARE(value(second, StreamByteParser::ZeDrawoverlay), QByteArray("box"));
    QCOMPARE(value(second, StreamByteParser::ContentType), QByteArray("frame/h264"));
    QCOMPARE(value(second, StreamByteParser::Frametag), QByteArray(" two blanks"));

    // A new transfer clears everything but the codec.
    rig.parser.reset(true);
    QCOMPARE(rig.parser.values()[StreamByteParser::ContentType], QStringLiteral("frame/h264"));
    QVERIFY(rig.parser.values()[StreamByteParser::Timestamp].isEmpty());
    QCOMPARE(rig.parser.state(), int(StreamByteParser::SeekBoundary));
    rig.parser.reset(false);
    QVERIFY(rig.parser.values()[StreamByteParser::ContentType].isEmpty());
}

void tst_StreamByteParser::oversizedPartIsRefusedAndParsingResumes()
{
    const QByteArray b = MultipartStream::boundary();
    const QByteArray huge = QByteArray::number(StreamByteParser::kMaxPartBytes + 1);
    const QByteArray stream = b + "\r\nContent-Length: " + huge + "\r\nTimestamp: 1\r\n\r\n" + QByteArray(5000, 'j')
        + "\r\n" + b + "\r\nContent-Length: 2\r\n\r\nok" + b + "\r\nContent-Length: "
        + QByteArray::number(StreamByteParser::kMaxPartBytes) + "\r\n\r\n" + "xy";
    for (const QList<int>& split : {QList<int>{}, QList<int>{1}, QList<int>{7, 100}}) {
        Rig rig;
        qsizetype at = 0;
        int i = 0;
        while (at < stream.size()) {
            const qsizetype n = split.isEmpty() ? stream.size() : split[i++ % split.size()];
            rig.feed(stream.mid(at, n));
            at += n;
        }
        QCOMPARE(rig.handler.parts.size(), 1);
        QCOMPARE(rig.handler.parts[0].buffer, QByteArray("\nok"));
        QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] read stream :: part refused, Content-Length ") + huge),
                 1);
        // The cap itself is allowed: that body is being received.
        QCOMPARE(rig.parser.state(), int(StreamByteParser::ReadBody));
        QCOMPARE(rig.parser.get_body_length(), int(StreamByteParser::kMaxPartBytes) + 1);
    }
}

void tst_StreamByteParser::endlessHeaderLineStaysBoundedAndIsShown()
{
    Rig rig;
    RecordingStreamOwner owner;
    rig.host.owner = &owner;
    const QByteArray b = MultipartStream::boundary();
    const QByteArray endless(64 * 1024, 'A');  // no line end, ever
    const QString cut = QStringLiteral("[ERROR] read stream :: header line above 8192 bytes, seeking the next boundary");
    const QString damaged = QStringLiteral("[ERROR] read stream :: no boundary within 1048576 bytes after a cut header "
                                           "line, damaged stream: reconnecting");
    for (int round = 1; round <= 2; ++round) {
        rig.feed(b + "\r\nTimestamp: 1\r\n");
        // 16 MiB of one header line: the line never holds more than the cap,
        // and the stream is given up once 1 MiB went by without a boundary.
        for (int i = 0; i < 256; ++i) {
            rig.feed(endless);
            QVERIFY(rig.parser.header_line_size() <= StreamByteParser::kMaxHeaderLineBytes);
        }
        QCOMPARE(rig.host.count_logs(cut), round);
        QCOMPARE(rig.host.count_logs(damaged), round);
        QCOMPARE(rig.host.damaged_restarts, round);
        // The view is told once.
        const auto shown = owner.of(RecordingStreamOwner::Event::DisplayError);
        QCOMPARE(shown.size(), round);
        QCOMPARE(shown.last().overlay, QStringLiteral("ERROR :: Corrupted frames"));
        QCOMPARE(shown.last().message, QStringLiteral("NO VIDEO"));
        // Nothing more is read of that transfer; the next one reads its parts.
        rig.feed("\r\n" + b + "\r\nContent-Length: 2\r\n\r\nno");
        QCOMPARE(rig.handler.parts.size(), round - 1);
        rig.parser.reset(true);
        rig.feed(b + "\r\nContent-Length: 2\r\n\r\nok");
        QCOMPARE(rig.handler.parts.size(), round);
        QCOMPARE(rig.handler.parts.last().buffer, QByteArray("\nok"));
    }
    // Many cut lines, each followed by a boundary soon enough, are told once
    // and never taken for a damaged stream.
    for (int i = 0; i < 5; ++i)
        rig.feed(b + "\r\n" + QByteArray(10000, 'x'));
    QCOMPARE(rig.host.count_logs(cut), 7);
    QCOMPARE(owner.of(RecordingStreamOwner::Event::DisplayError).size(), 3);
    QCOMPARE(rig.host.damaged_restarts, 2);
}

void tst_StreamByteParser::boundaryAfterACutLineComesWithinTheBound_data()
{
    QTest::addColumn<qint64>("sought");  // bytes from the cut to the boundary's end
    QTest::addColumn<int>("split");      // chunk size the stream comes in
    QTest::addColumn<bool>("damaged");
    const qint64 bound = StreamByteParser::kMaxResyncBytes;
    QTest::newRow("a boundary ending on the bound: the part is read") << bound << 4096 << false;
    QTest::newRow("the same, byte by byte") << bound << 1 << false;
    QTest::newRow("one byte more: damaged, reconnected") << bound + 1 << 4096 << true;
    QTest::newRow("no boundary at all") << 4 * bound << 65536 << true;
}

void tst_StreamByteParser::boundaryAfterACutLineComesWithinTheBound()
{
    QFETCH(qint64, sought);
    QFETCH(int, split);
    QFETCH(bool, damaged);
    const QByteArray b = MultipartStream::boundary();
    const int cap = StreamByteParser::kMaxHeaderLineBytes;
    // The byte past the cap is the first one sought through, then the rest
    // of the line, then the boundary.
    QByteArray stream = b + "\r\nZeDrawoverlay: " + QByteArray(cap - 15, 'A');
    stream += QByteArray(sought - b.size(), 'A') + b + "\r\nContent-Length: 2\r\n\r\nok";
    Rig rig;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype n = std::min<qsizetype>(split, stream.size() - at);
        rig.feed(stream.mid(at, n));
        at += n;
    }
    QCOMPARE(rig.host.count_logs(QStringLiteral("header line above 8192 bytes")), 1);
    QCOMPARE(rig.host.damaged_restarts, damaged ? 1 : 0);
    QCOMPARE(rig.handler.parts.size(), damaged ? 0 : 1);
}

void tst_StreamByteParser::unfinishedBytesAreBounded_data()
{
    QTest::addColumn<int>("part");         // body size of the pictures before
    QTest::addColumn<QByteArray>("after");  // what comes next, repeated for ever
    QTest::addColumn<qint64>("bound");
    const QByteArray b = MultipartStream::boundary();
    const qint64 floor = StreamByteParser::kMinUnfinishedBytes;
    QTest::newRow("garbage after small pictures: the floor") << 1000 << QByteArray("garbage\x01\xfe") << floor;
    QTest::newRow("garbage after 1 MiB pictures: four of them")
        << 1024 * 1024 << QByteArray("garbage\x01\xfe") << StreamByteParser::kUnfinishedParts * (1024 * 1024 + 1);
    QTest::newRow("short header lines, never a body") << 1000 << QByteArray("Timestamp: 1\r\n") << floor;
    QTest::newRow("boundaries with header lines and no body")
        << 1000 << QByteArray(b + "\r\nFps: 25.00\r\n\r\n") << floor;
}

// Past a few pictures' worth of bytes outside any part, the stream is taken
// as damaged: the view is told once, nothing more of that transfer is read,
// and the next transfer reads its parts again.
void tst_StreamByteParser::unfinishedBytesAreBounded()
{
    QFETCH(int, part);
    QFETCH(QByteArray, after);
    QFETCH(qint64, bound);
    Rig rig;
    RecordingStreamOwner owner;
    rig.host.owner = &owner;
    const QByteArray b = MultipartStream::boundary();
    const QByteArray picture = b + "\r\nContent-Length: " + QByteArray::number(part) + "\r\n\r\n" + QByteArray(part, 'p');
    for (int i = 0; i < 3; ++i)
        rig.feed(picture);
    QCOMPARE(rig.handler.parts.size(), 3);
    QCOMPARE(rig.parser.unfinished_bound(), bound);
    // Up to the bound: still read.
    QByteArray unfinished;
    while (unfinished.size() < bound)
        unfinished += after;
    unfinished.truncate(bound);
    for (qsizetype at = 0; at < unfinished.size(); at += 64 * 1024)
        rig.feed(unfinished.mid(at, 64 * 1024));
    QCOMPARE(rig.host.damaged_restarts, 0);
    QVERIFY(owner.of(RecordingStreamOwner::Event::DisplayError).isEmpty());
    // One byte more: damaged, reconnected, told once.
    rig.feed(after.left(1));
    QCOMPARE(rig.host.damaged_restarts, 1);
    QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] read stream :: %1 bytes without a complete part (bound %2), "
                                                "damaged stream: reconnecting")
                                     .arg(bound + 1)
                                     .arg(bound)),
             1);
    const auto shown = owner.of(RecordingStreamOwner::Event::DisplayError);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.last().overlay, QStringLiteral("ERROR :: Corrupted frames"));
    QCOMPARE(shown.last().message, QStringLiteral("NO VIDEO"));
    rig.feed(unfinished + picture);
    QCOMPARE(rig.handler.parts.size(), 3);
    QCOMPARE(rig.host.damaged_restarts, 1);
    // The next transfer: parts again, and the same bound.
    rig.parser.reset(true);
    rig.feed(picture);
    QCOMPARE(rig.handler.parts.size(), 4);
    QCOMPARE(rig.parser.unfinished_bound(), bound);
    // A part body larger than the bound is no garbage.
    const int large = int(bound) + 4096;
    rig.feed(b + "\r\nContent-Length: " + QByteArray::number(large) + "\r\n\r\n" + QByteArray(large, 'L'));
    QCOMPARE(rig.handler.parts.size(), 5);
    QCOMPARE(rig.host.damaged_restarts, 1);
}

void tst_StreamByteParser::stopLeavesTheRestOfTheChunk()
{
    const QByteArray b = MultipartStream::boundary();
    const QByteArray two = b + "\r\nContent-Length: 1\r\n\r\n1" + b + "\r\nContent-Length: 1\r\n\r\n2";
    for (bool pause : {false, true}) {
        Rig rig;
        rig.handler.on_part = [&] { (pause ? rig.host.pause : rig.host.stop).store(true); };
        rig.feed(two);
        QCOMPARE(rig.handler.parts.size(), 1);
        (pause ? rig.host.pause : rig.host.stop).store(false);
        rig.feed(b + "\r\nContent-Length: 1\r\n\r\n3");
        QCOMPARE(rig.handler.parts.size(), 2);
        QCOMPARE(rig.handler.parts[1].buffer, QByteArray("\n3"));
    }
}

void tst_StreamByteParser::textReplyShowsItsFirstLine_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("flag_after");
    QTest::newRow("text/plain") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n") << true
                                << true;
    QTest::newRow("TEXT/HTML; charset, lower-case name")
        << QByteArray("HTTP/1.1 403 Forbidden\r\ncontent-type: TEXT/HTML; charset=utf-8\r\n\r\n") << true << true;
    QTest::newRow("a stream type clears it")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n") << false << false;
    QTest::newRow("no Content-Type leaves it") << QByteArray("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n") << false
                                               << true;
}

void tst_StreamByteParser::textReplyShowsItsFirstLine()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, text);
    QFETCH(bool, flag_after);
    Rig rig;
    RecordingStreamOwner owner;
    rig.host.owner = &owner;
    rig.host.text_reply = !text || flag_after;
    const QByteArray body = "Error : camera 12 offline\nsecond line\r\n" + MultipartStream::boundary()
        + "\r\nContent-Length: 2\r\n\r\nok";
    for (int chunk = 0; chunk < 2; ++chunk) {
        rig.parser.check_text_reply(headers.toStdString(), body.constData(), body.size());
        rig.feed(body);
    }
    QCOMPARE(rig.host.text_reply, flag_after);
    const auto shown = owner.of(RecordingStreamOwner::Event::DisplayError);
    QCOMPARE(shown.size(), text ? 2 : 0);
    for (const auto& e : shown) {
        QVERIFY(e.overlay.isEmpty());
        QCOMPARE(e.message, QStringLiteral(" camera 12 offline"));
        QVERIFY(e.flag);
    }
    // The body is still read for parts.
    QCOMPARE(rig.handler.parts.size(), 2);
}

QTEST_MAIN(tst_StreamByteParser)
#include "tst_StreamByteParser.moc"
