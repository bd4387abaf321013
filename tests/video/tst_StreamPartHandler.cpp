#include "support/FakeStreamHost.h"
#include "support/MediaMaker.h"
#include "support/MultipartStream.h"
#include "support/RecordingStreamOwner.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/StreamByteParser.h"
#include "video/StreamPartHandler.h"
#include "video/VideoDecoder.h"

#include <QTest>

using Event = RecordingStreamOwner::Event;

namespace {
constexpr qint64 kT0 = 1700000000000;  // 2023-11-14 22:13:20.000 UTC

struct Rig {
    FakeStreamHost host;
    StreamPartHandler handler{host};
    StreamByteParser parser{host, handler};
    RecordingStreamOwner owner;
    Rig(bool with_owner = true)
    {
        if (with_owner)
            host.owner = &owner;
    }
    // Every part is followed by the start of the next, as on a live stream,
    // so that empty bodies are complete too.
    void feed(const QList<StreamPart>& parts)
    {
        const QByteArray bytes = MultipartStream::encode(parts) + "\r\n";
        parser.parse(bytes.constData(), bytes.size());
    }
    void feed(const StreamPart& part) { feed(QList<StreamPart>{part}); }
    void open(const char* codec)
    {
        host.decoder_open = host.decoder->open_decoder(codec);
    }
    int queued() { return host.frames->size(); }
};

QList<AccessUnit> h264(int frames = 3, int w = 320, int h = 240)
{
    MediaRecipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.frames = frames;
    return MediaMaker::access_units(recipe);
}

QList<AccessUnit> mjpeg(int frames = 2)
{
    MediaRecipe recipe;
    recipe.codec = QStringLiteral("mjpeg");
    recipe.width = 176;
    recipe.height = 144;
    recipe.frames = frames;
    return MediaMaker::access_units(recipe);
}

StreamPart junk_part(qint64 ts)
{
    StreamPart p = MultipartStream::frame("h264", AccessUnit{QByteArray(200, '\x07'), false}, ts, 25.0);
    return p;
}
} // namespace

class tst_StreamPartHandler : public QObject
{
    Q_OBJECT
private slots:
    void directDeliveryOrderAndValues();
    void pauseMarkerIsAQuietTag();
    void frameTagsAreShown_data();
    void frameTagsAreShown();
    void repeatedTagIsShownEveryTimeLoggedEveryHundred();
    void streamWithoutRateLeavesBuffering_data();
    void streamWithoutRateLeavesBuffering();
    void decoderFollowsTheContentType();
    void contentTypeWithoutDecoderStopsTheReader_data();
    void contentTypeWithoutDecoderStopsTheReader();
    void failedPartsAreReportedEveryHundred();
    void bufferedFramesCarryTheirValues();
    void stillPictureIsShownAtOnce();
    void backPressureWaitsThenDrops();
    void rawModeKeepsTheBytes();
    void datetimeReplacesTimestamp_data();
    void datetimeReplacesTimestamp();
    void frameCounterWraps();
    void withoutOwnerEverythingIsLogged();
};

void tst_StreamPartHandler::directDeliveryOrderAndValues()
{
    Rig rig;
    rig.open("h264");
    QList<StreamPart> parts = MultipartStream::frames("h264", h264(), kT0, 25.0);
    parts[1].with("ZeDrawoverlay", "zone:1");
    rig.feed(parts);
    QList<Event::Kind> kinds;
    for (const Event& e : rig.owner.events())
        if (e.kind != Event::Speed)
            kinds.append(e.kind);
    const QList<Event::Kind> first_frame{Event::Frame,     Event::CodecSize, Event::ScalerDewrap,
                                         Event::Frame,     Event::TraceNext, Event::StoreLast};
    const QList<Event::Kind> next_frame{Event::Frame, Event::TraceNext, Event::StoreLast};
    QCOMPARE(kinds, first_frame + next_frame + next_frame);

    const QList<Event> frames = rig.owner.of(Event::Frame);
    // The announcement: a time without a picture.
    QCOMPARE(frames[0].width, -99);
    QCOMPARE(frames[0].height, -99);
    QVERIFY(!frames[0].has_pixels && !frames[0].had_buffer);
    QCOMPARE(frames[0].overlay, QStringLiteral("2023-11-14 22:13:20.000"));
    const QStringList times{QStringLiteral("2023-11-14 22:13:20.000"), QStringLiteral("2023-11-14 22:13:20.040"),
                            QStringLiteral("2023-11-14 22:13:20.080")};
    for (int i = 1; i <= 3; ++i) {
        const Event& f = frames[i];
        QCOMPARE(f.frame_id, i);
        QCOMPARE(f.width, 320);
        QCOMPARE(f.height, 240);
        QCOMPARE(f.overlay, times[i - 1]);
        QCOMPARE(f.value, 25.0);
        QCOMPARE(f.flag, i == 1);
        QVERIFY(f.had_buffer && f.buffer_fits);
    }
    QCOMPARE(frames[2].message, QStringLiteral("zone:1"));
    QCOMPARE(frames[3].message, QStringLiteral("zone:1"));
    QVERIFY(!rig.owner.of(Event::TraceNext).first().flag);
    QCOMPARE(rig.owner.of(Event::CodecSize).first().width, 320);
    QCOMPARE(rig.host.connected_calls, 3);
    QVERIFY(rig.handler.is_frame_delivered());
    QCOMPARE(rig.handler.get_frame_counter(), 4);
}

void tst_StreamPartHandler::pauseMarkerIsAQuietTag()
{
    Rig rig;
    rig.open("h264");
    rig.feed({MultipartStream::pause_marker(kT0), MultipartStream::pause_marker(kT0 + 40)});
    QCOMPARE(rig.owner.count(Event::DisplayError), 0);
    QCOMPARE(rig.handler.get_error_count(), 0);
    QVERIFY(!rig.handler.is_frame_delivered());
    // The tag is set while the part is handled, then emptied.
    const QList<Event> frames = rig.owner.of(Event::Frame);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].frametag, QStringLiteral("PAUSE"));
    QVERIFY(rig.parser.values()[StreamByteParser::Frametag].isEmpty());

    // A 1-byte body with a tag of its own is no pause marker.
    Rig tagged;
    tagged.open("h264");
    tagged.feed(MultipartStream::pause_marker(kT0).with("Frametag", "door"));
    QCOMPARE(tagged.owner.of(Event::DisplayError).size(), 1);
}

void tst_StreamPartHandler::frameTagsAreShown_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QString>("shown");
    QTest::newRow("noobjects") << QByteArray("noobjects") << "NO ACTIVITY";
    QTest::newRow("NoObjects") << QByteArray("NoObjects") << "NO ACTIVITY";
    QTest::newRow("other text") << QByteArray("Intrusion zone 2") << "Intrusion zone 2";
    QTest::newRow("contains PAUSE") << QByteArray("PAUSE recording") << QString();
    QTest::newRow("lower-case pause is shown") << QByteArray("pause") << "pause";
}

void tst_StreamPartHandler::frameTagsAreShown()
{
    QFETCH(QByteArray, tag);
    QFETCH(QString, shown);
    Rig rig;
    rig.open("h264");
    rig.feed(MultipartStream::frametag(tag, kT0 + 345));
    const QList<Event> errors = rig.owner.of(Event::DisplayError);
    if (shown.isEmpty()) {
        QCOMPARE(errors.size(), 0);
        return;
    }
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].overlay, QStringLiteral("2023-11-14 22:13:20.345"));
    QCOMPARE(errors[0].message, shown);
    QVERIFY(errors[0].flag);
    // A picture-less tag part is not a failed part.
    QCOMPARE(rig.handler.get_error_count(), 0);
}

void tst_StreamPartHandler::repeatedTagIsShownEveryTimeLoggedEveryHundred()
{
    Rig rig;
    rig.open("h264");
    QList<StreamPart> parts;
    for (int i = 0; i < 250; ++i)
        parts.append(MultipartStream::frametag("noobjects", kT0 + i * 40));
    rig.feed(parts);
    QCOMPARE(rig.owner.count(Event::DisplayError), 250);
    QCOMPARE(rig.host.count_logs(QStringLiteral("frametag '")), 3);
    QCOMPARE(rig.host.count_logs(QStringLiteral("frametag 'noobjects' \u2192 affichage 'NO ACTIVITY' :: ts 20231114221320000")), 1);
    QCOMPARE(rig.host.count_logs(QStringLiteral("frametag 'NO ACTIVITY' :: idem x100")), 1);
    QCOMPARE(rig.host.count_logs(QStringLiteral("frametag 'NO ACTIVITY' :: idem x200")), 1);
    // A new transfer forgets the last tag.
    rig.handler.start_transfer();
    rig.feed(MultipartStream::frametag("noobjects", kT0));
    QCOMPARE(rig.host.count_logs(QStringLiteral("\u2192 affichage")), 2);
}

void tst_StreamPartHandler::streamWithoutRateLeavesBuffering_data()
{
    QTest::addColumn<QByteArray>("fps_line");  // empty: no Fps header
    QTest::addColumn<bool>("leaves");
    QTest::newRow("no Fps") << QByteArray() << true;
    QTest::newRow("empty Fps") << QByteArray("Fps:") << true;
    QTest::newRow("' 0.00' (two blanks)") << QByteArray("Fps:  0.00") << true;
    QTest::newRow("'0.00' (one blank)") << QByteArray("Fps: 0.00") << false;
    QTest::newRow("25.00") << QByteArray("Fps: 25.00") << false;
}

void tst_StreamPartHandler::streamWithoutRateLeavesBuffering()
{
    QFETCH(QByteArray, fps_line);
    QFETCH(bool, leaves);
    Rig rig;
    rig.open("h264");
    rig.host.buffer_mode = true;
    QList<StreamPart> parts;
    const QList<AccessUnit> units = h264();
    for (int i = 0; i < units.size(); ++i) {
        StreamPart p;
        p.with("Content-Type", "frame/h264").with("Timestamp", MultipartStream::timestamp(kT0 + i * 40));
        p.body = units[i].bytes;
        parts.append(p);
    }
    QByteArray bytes;
    for (const StreamPart& p : parts) {
        QByteArray one = p.encode();
        if (!fps_line.isEmpty())
            one.replace("Content-Type", fps_line + "\r\nContent-Type");
        bytes += one;
    }
    bytes += "\r\n";
    rig.parser.parse(bytes.constData(), bytes.size());
    QCOMPARE(rig.owner.count(Event::StopBuffering), leaves ? 1 : 0);
    QCOMPARE(rig.host.buffer_mode, !leaves);
    QCOMPARE(rig.queued(), leaves ? 0 : 3);
    QCOMPARE(rig.owner.pictures().size(), leaves ? 3 : 0);
    if (leaves)
        QCOMPARE(rig.host.count_logs(QStringLiteral("send stop display thread ")), 1);
}

void tst_StreamPartHandler::decoderFollowsTheContentType()
{
    {
        Rig rig;
        rig.open("h264");
        QList<StreamPart> parts = MultipartStream::frames("h264", h264(2), kT0, 25.0);
        parts += MultipartStream::frames("jpeg", mjpeg(2), kT0 + 80, 25.0);
        rig.feed(parts);
        QCOMPARE(rig.host.decoders_made, 1);
        QCOMPARE(rig.host.count_logs(QStringLiteral("current decoder codec h264 different from content type jpeg")), 1);
        QCOMPARE(rig.host.count_logs(QStringLiteral("decoder not open, try with content type jpeg")), 1);
        const QList<Event> pictures = rig.owner.pictures();
        QCOMPARE(pictures.size(), 4);
        QCOMPARE(pictures[3].width, 176);
        // The new size is reported once.
        QCOMPARE(rig.owner.count(Event::CodecSize), 2);
        QCOMPARE(rig.owner.of(Event::CodecSize).last().height, 144);
        // The stored value keeps the name without "frame/".
        QCOMPARE(rig.parser.values()[StreamByteParser::ContentType], QStringLiteral("jpeg"));
    }
    {
        // The reader's codec name differs from the part's: a new decoder.
        Rig rig;
        rig.open("libx264");
        rig.feed(MultipartStream::frames("h264", h264(2), kT0, 25.0));
        QCOMPARE(rig.host.decoders_made, 1);
        QCOMPARE(rig.host.count_logs(QStringLiteral("current decoder codec libx264 different from content type h264")),
                 1);
        QCOMPARE(rig.owner.pictures().size(), 2);
    }
    {
        // Not open yet: opened with the part's codec.
        Rig rig;
        rig.feed(MultipartStream::frames("hevc", [] {
                     MediaRecipe s;
                     s.codec = QStringLiteral("hevc");
                     s.frames = 2;
                     return MediaMaker::access_units(s);
                 }(),
                                         kT0, 25.0));
        QCOMPARE(rig.host.decoders_made, 0);
        QVERIFY(rig.host.decoder_open);
        QCOMPARE(rig.owner.pictures().size(), 2);
    }
}

void tst_StreamPartHandler::contentTypeWithoutDecoderStopsTheReader_data()
{
    QTest::addColumn<QByteArray>("content_type");
    QTest::newRow("picture type") << QByteArray("image/jpeg");
    QTest::newRow("unknown codec") << QByteArray("frame/vp9");
    QTest::newRow("capital letters") << QByteArray("frame/H264");
    QTest::newRow("none") << QByteArray();
}

void tst_StreamPartHandler::contentTypeWithoutDecoderStopsTheReader()
{
    QFETCH(QByteArray, content_type);
    Rig rig;
    StreamPart part;
    if (!content_type.isEmpty())
        part.with("Content-Type", content_type);
    part.with("Timestamp", MultipartStream::timestamp(kT0));
    part.body = h264(1).first().bytes;
    rig.feed({part, part});
    QCOMPARE(rig.host.stop_calls, 1);
    QVERIFY(!rig.host.decoder_open);
    const QList<Event> errors = rig.owner.of(Event::DisplayError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].overlay, QStringLiteral("failed to open decoder"));
    QCOMPARE(errors[0].message, QStringLiteral("NO VIDEO"));
    QCOMPARE(rig.parser.values()[StreamByteParser::ZeTextoverlay], QStringLiteral("failed to open decoder"));
    QCOMPARE(rig.owner.count(Event::Frame), 0);
    QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] decoder failed to open")), 1);
}

void tst_StreamPartHandler::failedPartsAreReportedEveryHundred()
{
    Rig rig;
    rig.open("h264");
    QList<StreamPart> parts;
    for (int i = 0; i < 99; ++i)
        parts.append(junk_part(kT0 + i));
    rig.feed(parts);
    QCOMPARE(rig.handler.get_error_count(), 99);
    // A tag on a failed part starts the count again.
    rig.feed(junk_part(kT0).with("Frametag", "motion"));
    QCOMPARE(rig.handler.get_error_count(), 0);
    parts.clear();
    for (int i = 0; i < 250; ++i)
        parts.append(junk_part(kT0 + i));
    rig.feed(parts);
    QCOMPARE(rig.host.count_logs(QStringLiteral("read stream :: Too Much errors")), 2);
    QList<Event> reports;
    for (const Event& e : rig.owner.of(Event::DisplayError))
        if (e.overlay == QLatin1String("ERROR :: Corrupted frames"))
            reports.append(e);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0].message, QStringLiteral("NO VIDEO"));
    QCOMPARE(rig.handler.get_error_count(), 50);
    QCOMPARE(rig.host.stop_calls, 0);
}

void tst_StreamPartHandler::bufferedFramesCarryTheirValues()
{
    Rig rig;
    rig.open("h264");
    rig.host.buffer_mode = true;
    QList<StreamPart> parts = MultipartStream::frames("h264", h264(2, 352, 288), kT0, 12.5);
    parts[0].with("ZeDrawoverlay", "line").with("Frametag", "car");
    rig.feed(parts);
    QCOMPARE(rig.queued(), 2);
    QCOMPARE(rig.owner.count(Event::StopBuffering), 0);
    // Announced, not shown: pictures go through the queue.
    QCOMPARE(rig.owner.pictures().size(), 0);
    Frame* f = rig.host.frames->take_front();
    QCOMPARE(f->get_frame_id(), 1);
    QCOMPARE(QByteArray(f->get_timestamp_cstr()), QByteArray("2023-11-14 22:13:20.000"));
    QCOMPARE(f->get_timestamp_ms(), kT0);
    QCOMPARE(f->get_codec_width(), 352);
    QCOMPARE(f->get_codec_height(), 288);
    QCOMPARE(f->get_width(), 352);
    QCOMPARE(f->get_pix_fmt(), int(AV_PIX_FMT_YUV420P));
    QVERIFY(f->is_keyframe());
    QVERIFY(f->get_avframe() && f->get_avframe()->buf[0]);
    QCOMPARE(f->get_fps(), 12.5);
    QCOMPARE(f->get_drawoverlay(), QStringLiteral("line"));
    QCOMPARE(f->get_frametag(), QStringLiteral("car"));
    Frame* g = rig.host.frames->take_front();
    QCOMPARE(g->get_frame_id(), 2);
    QCOMPARE(g->get_timestamp_ms(), kT0 + 80);
    QVERIFY(g->get_frametag().isEmpty());
    QVERIFY(!g->is_keyframe());
    // Each frame holds its own picture.
    QVERIFY(f->get_avframe()->data[0] != g->get_avframe()->data[0]);
    delete f;
    delete g;
}

void tst_StreamPartHandler::stillPictureIsShownAtOnce()
{
    Rig rig;
    rig.open("h264");
    rig.host.buffer_mode = true;
    const AccessUnit unit = h264(1).first();
    StreamPart still = MultipartStream::frame("h264", unit, 0, 25.0);
    still.headers[1].second = "00000000000000000";
    rig.feed({still, still});
    QCOMPARE(rig.owner.pictures().size(), 1);
    QCOMPARE(rig.queued(), 2);
    Frame* f = rig.host.frames->take_front();
    QCOMPARE(f->get_timestamp_ms(), qint64(-1));
    QCOMPARE(QByteArray(f->get_timestamp_cstr()), QByteArray());
    delete f;
}

void tst_StreamPartHandler::backPressureWaitsThenDrops()
{
    Rig rig;
    rig.open("h264");
    rig.host.queue_mode = true;
    rig.host.bound = 30;
    for (int i = 0; i < 31; ++i)
        rig.host.frames->push_back(new Frame());
    const QList<AccessUnit> units = h264(2);
    rig.feed(MultipartStream::frame("h264", units[1], kT0, 25.0));  // not a key frame
    QCOMPARE(rig.host.sleeps, 40);
    QCOMPARE(rig.host.slept_ms, 2000);
    QCOMPARE(rig.handler.get_dropped_frames(), 1);
    QCOMPARE(rig.handler.get_wait_rounds(), 40);
    QCOMPARE(rig.handler.get_wait_events(), 1);
    QCOMPARE(rig.queued(), 31);
    // A key frame neither waits nor is dropped.
    rig.feed(MultipartStream::frame("h264", units[0], kT0 + 40, 25.0));
    QCOMPARE(rig.host.sleeps, 40);
    QCOMPARE(rig.queued(), 32);
    // A stop ends the wait: the frame is kept.
    rig.host.stream_error = true;
    rig.feed(MultipartStream::frame("h264", units[1], kT0 + 80, 25.0));
    QCOMPARE(rig.host.sleeps, 40);
    QCOMPARE(rig.queued(), 33);
    QCOMPARE(rig.handler.get_dropped_frames(), 1);
}

void tst_StreamPartHandler::rawModeKeepsTheBytes()
{
    Rig rig;
    rig.open("h264");
    rig.host.queue_mode = true;
    rig.host.raw_mode = true;
    const AccessUnit unit = h264(1).first();
    rig.feed(MultipartStream::frame("h264", unit, kT0, 25.0));
    QCOMPARE(rig.host.decode_calls, 0);
    QCOMPARE(rig.queued(), 1);
    Frame* f = rig.host.frames->take_front();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f->get_data()), f->get_data_size()), "\n" + unit.bytes);
    QVERIFY(!f->get_avframe());
    QCOMPARE(f->get_timestamp_ms(), kT0);
    delete f;
}

void tst_StreamPartHandler::datetimeReplacesTimestamp_data()
{
    QTest::addColumn<QByteArray>("datetime");
    QTest::addColumn<QString>("timestamp");
    QTest::newRow("UTC with ms") << QByteArray("2024-03-05T10:11:12.345Z") << "20240305101112345";
    QTest::newRow("offset, no ms") << QByteArray("2024-03-05T11:11:12+01:00") << "20240305101112000";
    QTest::newRow("not a date") << QByteArray("yesterday") << "20231114221320000";
}

void tst_StreamPartHandler::datetimeReplacesTimestamp()
{
    QFETCH(QByteArray, datetime);
    QFETCH(QString, timestamp);
    Rig rig;
    rig.open("h264");
    rig.feed(MultipartStream::frame("h264", h264(1).first(), kT0, 25.0).with("Datetime", datetime));
    QCOMPARE(rig.parser.values()[StreamByteParser::Timestamp], timestamp);
}

void tst_StreamPartHandler::frameCounterWraps()
{
    Rig rig;
    rig.open("h264");
    rig.handler.set_frame_counter(999998);
    QList<StreamPart> tags;
    for (int i = 0; i < 3; ++i)
        tags.append(MultipartStream::frametag("x", kT0));
    rig.feed(tags);
    QList<int> ids;
    for (const Event& e : rig.owner.of(Event::Frame))
        ids.append(e.frame_id);
    QCOMPARE(ids, (QList<int>{999998, 999999, 0}));
    QCOMPARE(rig.handler.get_frame_counter(), 1);
}

void tst_StreamPartHandler::withoutOwnerEverythingIsLogged()
{
    Rig rig(false);
    rig.open("h264");
    QList<StreamPart> parts = MultipartStream::frames("h264", h264(2), kT0, 25.0);
    parts.prepend(MultipartStream::frametag("alarm", kT0));
    rig.feed(parts);
    QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] failed to send error")), 1);
    QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] failed to setup codec size")), 1);
    QCOMPARE(rig.host.count_logs(QStringLiteral("[ERROR] failed to send decoded frame")), 2);
    QVERIFY(rig.handler.is_frame_delivered());
}

QTEST_MAIN(tst_StreamPartHandler)
#include "tst_StreamPartHandler.moc"
