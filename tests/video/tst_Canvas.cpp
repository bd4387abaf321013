/*
 * Checks a Canvas from the outside: what it paints, what it reports by signals and log lines, how
 * it starts, replaces and ends its display thread, and how its geometry helpers compute. One group
 * of tests runs a whole stream, from a fixture server through the view's reader to the painted
 * picture, with LiveView holding the parts together. Another group calls the view's slots directly
 * with pixels made in memory, which fixes the exact input and needs no stream. The tests share two
 * process-wide counters, the display count and the number of live Frame objects. A test therefore
 * has to destroy its views before it returns, because cleanup compares both counters with their
 * starting values.
 */
#include "app/Http_singleton.h"
#include "support/FixtureServer.h"
#include "support/GuiStallProbe.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/CanvasInput.h"
#include "support/PaintRecorder.h"
#include "support/ReferencePicture.h"
#include "video/Canvas.h"
#include "video/Frame.h"
#include "video/new_display_thread.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The route is registered on this prefix, while the view asks for the longer string below, whose
// query part the fixture does not have to match. The id=9 in that query is what the view is
// expected to report later as its stream id.
const QString kPath = QStringLiteral("/cgi-bin/zecam");
const QString kRequest = QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=9");

// Left half red, right half blue.
MediaRecipe two_colours(const QString& codec = QStringLiteral("h264"))
{
    // The blue box starts at column 160 of 320, so columns 80 and 240, which the tests sample, lie
    // 80 pixels from the border. Lossy coding blurs the colours where the halves meet, and the
    // distance keeps that out of the comparison.
    MediaRecipe recipe;
    recipe.codec = codec;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 25;
    recipe.source = QStringLiteral("color=c=red");
    recipe.extra = {QStringLiteral("-vf"), QStringLiteral("drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill")};
    return recipe;
}

// Compares channel by channel with an inclusive limit, because lossy coding and the YUV conversion
// do not give back exact colours. With the default of 40, (215,40,40) still counts as red and
// (214,0,0) does not. Alpha is ignored.
bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// A view fed by a fixture camera stream.
struct LiveView {
    // Members are destroyed in reverse order of declaration, so the view goes before the producer
    // and the server even without the destructor's explicit reset. Keep the view last: its reader
    // talks to the other two.
    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<Canvas> view = std::make_unique<Canvas>();

    // parts > 0: that many parts per connection, then silent, held open.
    explicit LiveView(const MediaRecipe& recipe, int buffer_ms, bool real_time = true, int parts = -1)
    {
        MultipartProducer::Options o;
        o.codec = recipe.codec.toLatin1();
        // The units are encoded before the server is started, so the time ffmpeg takes for them is
        // not part of the waits in the tests.
        o.units = MediaMaker::access_units(recipe);
        o.real_time = real_time;
        o.parts = parts;
        // A positive count must leave the connection open after its last part, because a closed
        // connection would look to the reader like the end of the stream and not like a camera
        // gone silent.
        o.close_at_end = parts < 0;
        producer = std::make_unique<MultipartProducer>(o);
        server.route(QStringLiteral("GET"), kPath, producer->reply(), FixtureServer::Match::Prefix);
        // The producer and the view name the same codec differently: "h264" for the producer is
        // "libx264" for the view. Other codec names are passed on as they are.
        view->set_codec(recipe.codec == QLatin1String("h264") ? QStringLiteral("libx264") : recipe.codec);
        view->set_buffer_ms(buffer_ms);
        view->resize(320, 240);
    }
    // Returns false instead of using QVERIFY, since a failed QVERIFY would only leave this helper
    // and let the test go on. Callers wrap the call in their own QVERIFY.
    bool start(const QString& request = kRequest)
    {
        if (!server.start())
            return false;
        // The port can be read only once the server listens, so the parameters are set after
        // server.start(). They also have to be in place before the view is shown and allowed to
        // stream.
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), request);
        view->show();
        view->setStream_start(true);
        return true;
    }
    ~LiveView()
    {
        // The view goes first, while the server still answers, so its reader is not ended by a
        // connection lost from the other side. Events that the teardown posted are then delivered
        // before the server stops. On a LiveView whose view was already reset by the test, this
        // line does nothing.
        view.reset();
        QCoreApplication::sendPostedEvents();
        server.stop();
    }
    QImage grab() { return view->grab().toImage(); }
};

// A BGRA picture of one colour, rows `linesize` bytes apart.
std::vector<uint8_t> bgra(int w, int h, int linesize, QColor c)
{
    // Room for the last row even when the rows overlap (a short linesize).
    const size_t bytes = std::max(size_t(linesize) * size_t(h), size_t(linesize) * size_t(h - 1) + size_t(w) * 4);
    // For w=64, h=48 and a linesize of 255 the first size is 255 x 48 = 12240 bytes and the second
    // is 255 x 47 + 256 = 12241, the one byte more that the last row needs. Padding bytes stay 0,
    // so a wrong stride shows as foreign pixels. h must be at least 1, as h - 1 is converted to an
    // unsigned size.
    std::vector<uint8_t> data(bytes, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = data.data() + size_t(y) * size_t(linesize) + size_t(x) * 4;
            // Blue comes first because a 32-bit QRgb lies in memory in this order on a
            // little-endian machine. With alpha at 255 a copied pixel then equals QColor::rgb()
            // exactly, which the frame copy test relies on.
            p[0] = uint8_t(c.blue());
            p[1] = uint8_t(c.green());
            p[2] = uint8_t(c.red());
            p[3] = 255;
        }
    return data;
}

int display_count()
{
    return Http_singleton::instance()->get_display_count();
}
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot of the same name without the ending, which then runs once per
// row and reads its row with QFETCH. init and cleanup run around every row, not just once per
// function, so rows do not inherit each other's state.
class tst_Canvas : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void live_picture_shows_colours_data();
    void live_picture_shows_colours();
    void live_picture_comes_at_the_painted_size_data();
    void live_picture_comes_at_the_painted_size();
    void overlay_lines_data();
    void overlay_lines();
    void fps_and_bitrate_overlay();
    void frame_copy_checks_linesize_data();
    void frame_copy_checks_linesize();
    void held_buffer_bounds_data();
    void held_buffer_bounds();
    void held_picture_shows_in_place_until_the_next();
    void every_paint_covers_the_view_data();
    void every_paint_covers_the_view();
    void next_picture_repaints_only_its_place_data();
    void next_picture_repaints_only_its_place();
    void timestamp_reports_once_per_second_data();
    void timestamp_reports_once_per_second();
    void error_message_text_data();
    void error_message_text();
    void unchanged_source_keeps_thread_data();
    void unchanged_source_keeps_thread();
    void changed_buffer_replaces_thread_asynchronously_data();
    void changed_buffer_replaces_thread_asynchronously();
    void destroying_while_replacement_pending_starts_nothing();
    void stream_id_and_mode_from_request_data();
    void stream_id_and_mode_from_request();
    void force_start_needs_permission();
    void kiosk_limit_ends_fifth_view_limited();
    void display_count_exact_whatever_the_path_data();
    void display_count_exact_whatever_the_path();
    void pause_and_start_reach_the_thread_data();
    void pause_and_start_reach_the_thread();
    void shown_again_answers_at_once_data();
    void shown_again_answers_at_once();
    void hide_event_reports_unless_tile_or_fullscreen_data();
    void hide_event_reports_unless_tile_or_fullscreen();
    void repaint_request_only_before_first_picture();
    void parameter_setters_data();
    void parameter_setters();
    void bitrate_text_data();
    void bitrate_text();
    void overlay_font_size_data();
    void overlay_font_size();
    void fit_picture_data();
    void fit_picture();
    void zoom_rect_at_data();
    void zoom_rect_at();
    void clamp_rect_into_data();
    void clamp_rect_into();
    void scale_rect_data();
    void scale_rect();
    void fit_rect_to_aspect_data();
    void fit_rect_to_aspect();
    void update_selection_rect_data();
    void update_selection_rect();
    void zoom_level_one_shows_top_left_one_to_one();
    void parent_deletes_a_stopping_view_once();

private:
    // Number of Frame objects alive when the current row started. It is taken as a baseline and
    // not assumed to be zero, so one row that leaves frames behind does not fail all the rows
    // after it.
    int frames_before = 0;
};

// The singleton outlives each test, so the kiosk mode, the limit and the count are put back here.
// A test that failed halfway, or the kiosk test, which changes the mode, would otherwise influence
// the next one. The count must be reset before a view exists, as constructing a Canvas raises it.
void tst_Canvas::init()
{
    Http_singleton* s = Http_singleton::instance();
    s->set_kiosk(false);
    s->set_cameras_limit(4);
    s->set_display_count(0);
    frames_before = Frame::live_count();
}

void tst_Canvas::cleanup()
{
    // Objects still travelling in posted events are handed out first, as they may hold frames.
    QCoreApplication::sendPostedEvents();
    // Frames can be given back by threads that finish after the view is gone, so this waits up to
    // 10 s while the event loop runs. The display count below gets no such wait: a view has to
    // give up its place by the time its destructor returns.
    QTRY_COMPARE_WITH_TIMEOUT(Frame::live_count(), frames_before, 10000);
    QCOMPARE(display_count(), 0);
}

// ------------------------------------------------------------ live picture

void tst_Canvas::live_picture_shows_colours_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("buffer_ms");
    QTest::newRow("h264 direct") << "h264" << 0;
    QTest::newRow("h264 buffered") << "h264" << 500;
    // A buffer of 500 ms is asked for on purpose: the test then expects get_buffer_ms() to read 0,
    // which shows that the view itself overrides the setting for this codec.
    QTest::newRow("mjpeg (always direct)") << "mjpeg" << 500;
}

// Follows one stream from the request to the pixels. The single stream_ready signal, the stream id
// from the query, the decoded size and a time stamp are checked besides the colours, so a failure
// tells which stage of the path went wrong.
void tst_Canvas::live_picture_shows_colours()
{
    QFETCH(QString, codec);
    QFETCH(int, buffer_ms);
    LiveView live(two_colours(codec), buffer_ms);
    QSignalSpy ready(live.view.get(), &Canvas::stream_ready);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(live.view->get_stream_id(), QStringLiteral("9"));
    if (codec == QLatin1String("mjpeg"))
        QCOMPARE(live.view->get_buffer_ms(), 0);
    // The flag for the first frame does not yet prove what a paint gives, so this polls until red
    // appears. The pixels below are then read from one single grab, which keeps them from being
    // taken out of different pictures. Two blue points, one low and one high, show that the split
    // runs over the height.
    QTRY_VERIFY_WITH_TIMEOUT(near(live.grab().pixel(80, 180), Qt::red), 10000);
    const QImage shot = live.grab();
    QVERIFY2(near(shot.pixel(80, 180), Qt::red), qPrintable(describe(shot.pixel(80, 180))));
    QVERIFY2(near(shot.pixel(240, 180), Qt::blue), qPrintable(describe(shot.pixel(240, 180))));
    QVERIFY2(near(shot.pixel(240, 20), Qt::blue), qPrintable(describe(shot.pixel(240, 20))));
    QCOMPARE(live.view->get_codec_width(), 320);
    QCOMPARE(live.view->get_codec_height(), 240);
    QVERIFY(!live.view->get_timestamp().isEmpty());
}

void tst_Canvas::live_picture_comes_at_the_painted_size_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<bool>("keep_ratio");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QSize>("resized");  // invalid: not resized
    QTest::addColumn<QSize>("picture");  // of the 640x360 stream
    QTest::newRow("direct: a page's video window") << "h264" << 0 << true << QSize(480, 270) << QSize()
                                                    << QSize(480, 270);
    // The 640 x 360 stream has the ratio 16:9, so in a 400 x 300 view the width decides: 400 x 360
    // / 640 = 225 rows, and the other 75 rows of the view stay free.
    QTest::newRow("direct: ratio kept inside the view") << "h264" << 0 << true << QSize(400, 300) << QSize()
                                                         << QSize(400, 225);
    QTest::newRow("direct: stretched") << "h264" << 0 << false << QSize(400, 300) << QSize() << QSize(400, 300);
    // With its ratio kept, the picture could grow to 1000 x 562 in this view. It is expected at
    // its decoded 640 x 360 instead, so the larger view costs no extra pixels.
    QTest::newRow("direct: never enlarged") << "h264" << 0 << true << QSize(1000, 800) << QSize()
                                            << QSize(640, 360);
    QTest::newRow("direct: resized") << "h264" << 0 << true << QSize(480, 270) << QSize(320, 180)
                                     << QSize(320, 180);
    QTest::newRow("mjpeg (always direct)") << "mjpeg" << 500 << true << QSize(480, 270) << QSize()
                                           << QSize(480, 270);
    QTest::newRow("buffered") << "h264" << 500 << true << QSize(480, 270) << QSize() << QSize(480, 270);
}

// Whichever way the pictures come (straight from the reader, or paced by
// the display thread), they are made at the size the view paints them,
// so that its paint copies them instead of scaling each one on the GUI
// thread: what shows is ffmpeg's decode scaled to that size.
void tst_Canvas::live_picture_comes_at_the_painted_size()
{
    QFETCH(QString, codec);
    QFETCH(int, buffer_ms);
    QFETCH(bool, keep_ratio);
    QFETCH(QSize, view);
    QFETCH(QSize, resized);
    QFETCH(QSize, picture);
    MediaRecipe media;
    media.codec = codec;
    media.source = QStringLiteral("smptebars");  // the same picture in every frame
    media.width = 640;
    media.height = 360;
    media.frames = 25;
    // Every frame a key frame at a fixed quantizer: every picture decodes the same.
    media.gop = 1;
    if (codec == QLatin1String("h264"))
        media.extra = {QStringLiteral("-qp"), QStringLiteral("20")};
    // The same units feed the stream and, further down, the reference decode. Encoding twice could
    // give different bytes and make the pixel comparison meaningless.
    const QList<AccessUnit> units = MediaMaker::access_units(media);
    QVERIFY(!units.isEmpty());
    LiveView live(media, buffer_ms);
    live.view->set_aspect_ratio(keep_ratio);
    // Replaces the 320 x 240 that LiveView sets, before the stream starts, so the first pictures
    // can already come at the size under test.
    live.view->resize(view);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    // This resize happens while pictures are already flowing. It checks that the size follows the
    // view during a running stream, and not merely at its start.
    if (resized.isValid())
        live.view->resize(resized);
    // One wait (not QTRY's second one): another size fails within seconds.
    (void)QTest::qWaitFor([&] { return live.view->current_picture().size() == picture; }, 4000);
    // Compared again after the wait, whose result is dropped, because QCOMPARE prints the size
    // that was really there.
    QCOMPARE(live.view->current_picture().size(), picture);
    // The codec size has to stay that of the stream, however small the pictures are made for
    // painting.
    QCOMPARE(live.view->get_codec_width(), 640);
    QCOMPARE(live.view->get_codec_height(), 360);
    const QImage shown = live.view->current_picture();
    const QImage reference = reference_picture::first_picture(units, codec, picture, QStringLiteral("bilinear"));
    QVERIFY(!reference.isNull());
    // Within what two set-ups of the scaler give: a few levels where the
    // bars meet (the chroma is placed a little differently).
    int off = 0;
    const int diff = reference_picture::max_difference(shown, reference, &off);
    // Two limits work together: no pixel may be off by more than 8 levels, and fewer than 1 % may
    // be off by more than 2. For 480 x 270 that is 129600 pixels, so at most 1295 of the latter
    // are accepted.
    QVERIFY2(diff <= 8 && off * 100 < picture.width() * picture.height(),
             qPrintable(QStringLiteral("the picture differs by %1 (%2 pixels by more than 2)").arg(diff).arg(off)));
    // Painted as it is.
    const QImage painted = live.grab();
    // The last target and source are recorded by a paint, so they are read after the grab. A
    // source equal to the whole picture and a target of the same size mean that the paint did not
    // scale. The difference of 0 below then holds for every pixel, without the tolerance used for
    // the decode.
    QCOMPARE(live.view->get_last_target().size(), picture);
    QCOMPARE(live.view->get_last_source(), QRect(QPoint(0, 0), picture));
    QCOMPARE(reference_picture::max_difference(painted.copy(live.view->get_last_target()), shown), 0);
}

void tst_Canvas::parent_deletes_a_stopping_view_once()
{
    // A view asked to go later, whose parent goes first: one destruction.
    FixtureServer server;
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(two_colours());
    MultipartProducer producer(o);
    server.route(QStringLiteral("GET"), kPath, producer.reply(), FixtureServer::Match::Prefix);
    QVERIFY(server.start());
    // The parent owns the view, so both are plain pointers. Neither may be used after the deferred
    // deletes have been delivered below; the two spies are what is left to ask.
    auto* parent = new QWidget;  // goes by deleteLater below
    auto* view = new Canvas(parent);
    QSignalSpy destroyed(view, &QObject::destroyed);
    view->set_codec(QStringLiteral("libx264"));
    view->set_buffer_ms(500);
    view->resize(160, 120);
    view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                           QStringLiteral("-1"), kRequest);
    parent->show();
    view->setStream_start(true);
    QTRY_VERIFY_WITH_TIMEOUT(view->is_first_frame_shown(), 15000);
    QSignalSpy parent_destroyed(parent, &QObject::destroyed);
    // The order of the two deleteLater calls is the point of the test. The parent's request is
    // served first and its destructor deletes the child, whose own request is still waiting in the
    // queue. Qt drops the posted events of a destroyed object, so the second request must not lead
    // to a second destruction.
    parent->deleteLater();
    view->set_disconnecting(true);
    view->deleteLater();
    // Deferred deletes are normally carried out when control returns to the event loop. Naming the
    // event type delivers them at once, so both spies can be compared without a wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(parent_destroyed.count(), 1);
    QCOMPARE(destroyed.count(), 1);
    QCoreApplication::sendPostedEvents();
    server.stop();
}

// ------------------------------------------------------------ overlays

void tst_Canvas::overlay_lines_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<bool>("buffering");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("picture");
    // An empty time stamp means that no picture time is known yet, and the "Loading ..." line
    // takes its place. The picture is still expected behind that line, since buffering is off in
    // this row.
    QTest::newRow("loading before any time") << 0 << false << 0 << false << "" << "Loading ..." << true;
    QTest::newRow("time stamp line") << 0 << false << 0 << false << "2024-03-05 10:11:12.040"
                                     << "2024-03-05 10:11:12.040" << true;
    // This row and the next lie on either side of the limit: at 99 % the picture is hidden, at 100
    // % it shows although the buffering line is still drawn.
    QTest::newRow("buffering 99 hides the picture") << 1000 << true << 99 << false << "" << "Buffering 99 % ..."
                                                    << false;
    QTest::newRow("buffering 100 shows it") << 1000 << true << 100 << false << "" << "Buffering 100 % ..." << true;
    // In this mode the percentage is not printed, but at 42 % the picture stays hidden all the
    // same. Text and visibility are thus separate decisions, and the empty time stamp brings back
    // the loading line.
    QTest::newRow("motion mode: no buffering line") << 1000 << true << 42 << true << "" << "Loading ..." << false;
    QTest::newRow("No Frame hides the picture") << 1000 << false << 0 << false << "No Frame" << "No Frame" << false;
}

// Drives the view's state directly through its slots, then reads one paint.
void tst_Canvas::overlay_lines()
{
    QFETCH(int, buffer_ms);
    QFETCH(bool, buffering);
    QFETCH(int, percent);
    QFETCH(bool, motion);
    QFETCH(QString, timestamp);
    QFETCH(QString, expected);
    QFETCH(bool, picture);

    Canvas view;
    view.resize(320, 240);
    view.set_text_overlay(true);
    // The mode is set before the start because the view needs its settings when the thread object
    // is made. Player mode comes before the start as well, so no reader connects anywhere.
    view.set_only_object_frames(motion);
    view.set_player_mode();
    view.setStream_start(true);
    view.force_start_stream();  // player mode: a thread object, never started
    QVERIFY(view.get_display_thread());
    view.set_buffer_ms(buffer_ms);
    view.setup_codecSize(320, 240);
    std::vector<uint8_t> green = bgra(320, 240, 320 * 4, Qt::green);
    view.setFrameForDisplay(green.data(), 320 * 4, 320, 240);
    view.set_timestamp(timestamp);
    view.buffering(buffering, percent);

    // The capture begins after the set-up, so the loading line found at the end was written by
    // this paint.
    LogCapture log;
    PaintRecorder rec(view.size());
    rec.render(&view);
    QVERIFY2(rec.has_text(expected), qPrintable(rec.text_lines().join(QLatin1Char('|'))));
    // The point lies low in the view, at half its width. The same expression serves both cases: a
    // pixel that is not green counts as a hidden picture, whatever is painted there instead.
    QCOMPARE(near(rec.image().pixel(160, 200), Qt::green), picture);
    if (expected == QLatin1String("Loading ..."))
        QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin [] :: draw overlay :: Loading ...")));
}

void tst_Canvas::fps_and_bitrate_overlay()
{
    LiveView live(two_colours(), 500);
    live.view->set_text_overlay(true);
    live.view->set_video_infos(true);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    // The shown rate follows the stream's at most once every 1.1 s.
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_shown_fps() > 24.0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_stream_speed().toDouble() > 0, 10000);
    PaintRecorder rec(live.view->size());
    rec.render(live.view.get());
    QVERIFY2(rec.has_text_starting(QStringLiteral("FPS 25.00 - ")), qPrintable(rec.text_lines().join('|')));
    const QString time = live.view->get_timestamp();
    QVERIFY(!time.isEmpty());
    // The first 16 characters of a time such as "2024-03-05 10:11:12.040" end with the minute.
    // Seconds and milliseconds are left out of the comparison.
    QVERIFY2(rec.has_text_starting(time.left(16)), qPrintable(rec.text_lines().join('|')));
    // The speed depends on the encoded size and on timing, so only its unit is checked. The ending
    // "b/s" also matches the kb and Mb forms.
    for (const PaintRecorder::Text& t : rec.texts())
        if (t.text.startsWith(QLatin1String("FPS ")))
            QVERIFY(t.text.endsWith(QLatin1String("b/s")));
}

// ------------------------------------------------------------ frame path

void tst_Canvas::frame_copy_checks_linesize_data()
{
    QTest::addColumn<bool>("null_data");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("linesize");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");
    // A pixel takes 4 bytes, so 64 pixels need at least 64 x 4 = 256 bytes per row. The rows below
    // try exactly that, 64 bytes of padding, and one byte too few.
    QTest::newRow("linesize equal to width x 4") << false << 64 << 48 << 256 << true << "";
    QTest::newRow("padded rows") << false << 64 << 48 << 320 << true << "";
    QTest::newRow("one byte short") << false << 64 << 48 << 255 << false
                                    << "setFrameForDisplay bad linesize=255 (< 256) w=64 h=48";
    QTest::newRow("null data") << true << 64 << 48 << 256 << false << "setFrameForDisplay invalid args data=0x0";
    QTest::newRow("zero width") << false << 0 << 48 << 256 << false << "setFrameForDisplay invalid args";
    QTest::newRow("zero height") << false << 64 << 0 << 256 << false << "setFrameForDisplay invalid args";
}

void tst_Canvas::frame_copy_checks_linesize()
{
    QFETCH(bool, null_data);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, linesize);
    QFETCH(bool, accepted);
    QFETCH(QString, error);

    Canvas view;
    // Both buffers hold a picture first.
    std::vector<uint8_t> red = bgra(64, 48, 256, Qt::red);
    // Called twice so that a refused picture cannot hide behind the old contents of either buffer.
    // If a refusal emptied just one of them, a red picture could still turn up below.
    view.setFrameForDisplay(red.data(), 256, 64, 48);
    view.setFrameForDisplay(red.data(), 256, 64, 48);
    QVERIFY(!view.current_picture().isNull());

    // The lower bounds keep the helper's own arithmetic valid in the rows with a zero: a height of
    // 0 would make h - 1 negative before its conversion to an unsigned size. The view still
    // receives the original values of the row.
    std::vector<uint8_t> blue = bgra(std::max(width, 1), std::max(height, 1), std::max(linesize, 4), Qt::blue);
    LogCapture log;
    view.setFrameForDisplay(null_data ? nullptr : blue.data(), linesize, width, height);
    const QImage shown = view.current_picture();
    // A refused picture has to leave nothing at all, not the red one from before. Accepting and
    // having a picture are therefore the same condition.
    QCOMPARE(!shown.isNull(), accepted);
    if (accepted) {
        QCOMPARE(shown.size(), QSize(width, height));
        // The last pixel is the one a wrong stride misses first. With 320 bytes per row, reading
        // the rows at 256 would drift into the zero padding and end far from the blue pixel
        // expected here.
        QCOMPARE(shown.pixel(width - 1, height - 1), QColor(Qt::blue).rgb());
        QCOMPARE(shown.pixel(0, 0), QColor(Qt::blue).rgb());
    } else {
        QVERIFY2(log.any_contains(error), qPrintable(log.lines().join('\n')));
        // Both buffers were emptied: the next good picture is the only one.
        view.setFrameForDisplay(red.data(), 256, 64, 48);
        QVERIFY(!view.current_picture().isNull());
    }
}

void tst_Canvas::held_buffer_bounds_data()
{
    QTest::addColumn<int>("buffer_size");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("linesize");
    QTest::addColumn<bool>("accepted");
    // 16 x 8 picture; its last row ends at offset + 7 x linesize + 64.
    QTest::newRow("exact fit") << 7 * 64 + 64 << 0 << 64 << true;
    // The last row ends at 7 x 64 + 64 = 512, while the buffer has 511 bytes.
    QTest::newRow("last row one byte beyond") << 7 * 64 + 63 << 0 << 64 << false;
    QTest::newRow("padded rows fit") << 7 * 80 + 64 << 0 << 80 << true;
    // The offset moves the end to 1 + 448 + 64 = 513, one byte beyond the 512 available. In the
    // row below, 16 + 448 + 64 = 528 is exactly the size of the buffer.
    QTest::newRow("offset pushes it out") << 8 * 64 << 1 << 64 << false;
    QTest::newRow("offset inside") << 8 * 64 + 16 << 16 << 64 << true;
    // The size would be enough here, as 7 x 60 + 64 = 484 fits into 512. The picture is refused
    // because a row of 16 pixels needs 64 bytes and the linesize gives 60.
    QTest::newRow("short linesize") << 8 * 64 << 0 << 60 << false;
}

void tst_Canvas::held_buffer_bounds()
{
    QFETCH(int, buffer_size);
    QFETCH(int, offset);
    QFETCH(int, linesize);
    QFETCH(bool, accepted);

    Canvas view;
    QSignalSpy durations(&view, &Canvas::send_duration);
    AVBufferRef* buf = av_buffer_alloc(size_t(buffer_size));
    QVERIFY(buf);
    std::memset(buf->data, 0x7f, size_t(buffer_size));
    LogCapture log;
    // The data pointer lies inside the buffer that is passed as the last argument, so the view can
    // work out the offset and the space behind it. Without that argument it could not tell where
    // the memory ends.
    view.displayFrame(buf->data + offset, linesize, 16, 8, QStringLiteral("2024-03-05 10:11:12.000"), QString(), false,
                      1, 25.0, true, buf);
    QCOMPARE(!view.current_picture().isNull(), accepted);
    QCOMPARE(view.is_first_frame_shown(), accepted);
    if (!accepted) {
        // A refused picture still gets an answer, a duration of 0. The sender waits for such an
        // answer before it goes on, so dropping the picture silently would hold it back.
        QCOMPARE(durations.count(), 1);
        QCOMPARE(durations.at(0).at(0).toLongLong(), 0LL);
        QVERIFY(log.any_contains(QStringLiteral(":: frame ignored")));
    }
    // The view never releases the held reference itself.
    view.onReleaseDisplayBuf(buf);
    QCOMPARE(view.get_released_buffers(), 1);
    view.onDeleteConsumedFrame(nullptr);
    QCOMPARE(view.get_consumed_frames(), 1);
}

// A picture in a held buffer is shown where it lies, the view keeping its own
// reference until the next picture replaces it: no copy, and no buffer kept
// longer than needed.
void tst_Canvas::held_picture_shows_in_place_until_the_next()
{
    Canvas view;
    view.set_player_mode();
    view.resize(64, 48);
    // A row has 128 bytes of pixels and 32 of padding, 160 in total. The unusual stride matters
    // below: an image that keeps 160 bytes per line was not repacked on the way.
    const int w = 32, h = 24, linesize = 32 * 4 + 32;
    AVBufferRef* first = av_buffer_alloc(size_t(linesize * h));
    AVBufferRef* second = av_buffer_alloc(size_t(linesize * h));
    QVERIFY(first && second);
    std::memset(first->data, 0x40, size_t(linesize * h));
    std::memset(second->data, 0xc0, size_t(linesize * h));
    view.displayFrame(first->data, linesize, w, h, QStringLiteral("2024-03-05 10:11:12.000"), QString(), false, 1, 25.0,
                      true, first);
    view.onReleaseDisplayBuf(av_buffer_ref(first));  // the producer's reference, as the hand-off sends it
    QImage shown = view.current_picture();
    QCOMPARE(shown.size(), QSize(w, h));
    // Equal addresses prove that the image reads the producer's memory directly. Comparing colours
    // could not tell this from a copy.
    QCOMPARE(shown.constBits(), first->data);
    QCOMPARE(shown.bytesPerLine(), qsizetype(linesize));
    QCOMPARE(av_buffer_get_ref_count(first), 2);  // the test's and the view's
    // The local image shares its data with the view's picture. It is dropped before the next
    // picture arrives, so that nothing in the test still points into the first buffer when the
    // view lets go of it.
    shown = QImage();
    view.displayFrame(second->data, linesize, w, h, QStringLiteral("2024-03-05 10:11:12.040"), QString(), false, 2,
                      25.0, false, second);
    QCOMPARE(view.current_picture().constBits(), second->data);
    // All bytes of the second buffer are 0xc0, so each channel reads 0xc0. The first one was
    // filled with 0x40, which makes a mix-up visible.
    QCOMPARE(qRed(view.current_picture().pixel(3, 3)), 0xc0);
    // The first picture went back to its producer.
    QCOMPARE(av_buffer_get_ref_count(first), 1);
    av_buffer_unref(&first);
    av_buffer_unref(&second);
    // The view's own reference on the second goes with the view.
}

void tst_Canvas::every_paint_covers_the_view_data()
{
    QTest::addColumn<QSize>("picture");  // empty: none shown
    QTest::addColumn<bool>("error");
    QTest::addColumn<QRect>("where");    // where the picture shows, the rest black
    // The picture is centred in the 200 x 200 view: (200 - 100) / 2 = 50 from the left and (200 -
    // 40) / 2 = 80 from the top.
    QTest::newRow("letterboxed picture") << QSize(100, 40) << false << QRect(50, 80, 100, 40);
    QTest::newRow("picture filling the view") << QSize(200, 200) << false << QRect(0, 0, 200, 200);
    QTest::newRow("dimmed picture under an error") << QSize(100, 40) << true << QRect(50, 80, 100, 40);
    QTest::newRow("no picture yet") << QSize() << false << QRect();
}

// The view paints every pixel of itself (nothing is painted beneath it):
// the picture, black around it, black when there is none.
void tst_Canvas::every_paint_covers_the_view()
{
    QFETCH(QSize, picture);
    QFETCH(bool, error);
    QFETCH(QRect, where);
    QWidget top;
    top.setStyleSheet(QStringLiteral("background-color: #ff00ff;"));
    auto* view = new Canvas(&top);
    view->setGeometry(0, 0, 200, 200);
    view->set_aspect_ratio(true);
    top.resize(200, 200);
    // A default QSize is -1 x -1 and so not valid, which selects the case without a picture.
    // There, player mode gives the view a thread object that is never started, so no picture can
    // arrive during the test.
    if (picture.isValid()) {
        QImage white(picture, QImage::Format_RGB32);
        white.fill(Qt::white);
        top.show();
        canvas_input::show_still(*view, white);
    } else {
        top.show();
        view->set_player_mode();
        view->setStream_start(true);
        view->force_start_stream();
    }
    if (error)
        view->displayError(QString(), QStringLiteral("NO SIGNAL"), true);
    // Painted over magenta: whatever the view leaves unpainted shows.
    QImage painted(200, 200, QImage::Format_RGB32);
    painted.fill(QColor(255, 0, 255));
    // The flags leave out DrawWindowBackground, so Qt does not fill the area before the view
    // paints. With the default flags a gap could be covered by the background and go unnoticed.
    view->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(painted.size(), QSize(200, 200));
    for (int y = 0; y < 200; y += 3)
        for (int x = 0; x < 200; x += 3) {
            const QRgb p = painted.pixel(x, y);
            // Text is drawn in the rows 85 to 114 with smooth edges of many levels, so that band
            // is skipped over the full width. The picture spans the rows 80 to 119, which leaves
            // parts of it above and below the band to check.
            if (error && QRect(0, 85, 200, 30).contains(x, y))
                continue;  // the error's text
            if (where.contains(x, y)) {
                // White at 0.3 opacity over black gives 0.3 x 255 = 76.5, and the tolerance of 2
                // absorbs the rounding. Around the picture black must be exact, with or without an
                // error.
                const int level = error ? qRound(0.3 * 255) : 255;
                QVERIFY2(qAbs(qGreen(p) - level) <= 2, qPrintable(QStringLiteral("picture at %1,%2: %3").arg(x).arg(y).arg(p, 0, 16)));
            } else {
                QVERIFY2(p == qRgb(0, 0, 0), qPrintable(QStringLiteral("around at %1,%2: %3").arg(x).arg(y).arg(p, 0, 16)));
            }
        }
}

void tst_Canvas::next_picture_repaints_only_its_place_data()
{
    QTest::addColumn<QString>("before");  // what happens between the two pictures
    QTest::addColumn<QSize>("next");      // the next picture's size
    QTest::addColumn<QRect>("repainted"); // bounds of the next paint
    QTest::addColumn<QRect>("left_alone"); // of the view, not repainted (null: none)
    const QRect view(0, 0, 200, 200);
    // A 100 x 120 picture centred in 200 x 200 starts at (50, 40). With the text line the bounds
    // reach from x = 50 to the right edge, 150 wide. After the resize to a width of 220 the left
    // edge moves to (220 - 100) / 2 = 60.
    const QRect place(50, 40, 100, 120);
    QTest::newRow("same size: the picture's place") << QString() << QSize(100, 120) << place << QRect();
    // The overlay's line may run past the picture, to the right edge; the
    // black beside the picture below that line is not painted again.
    QTest::newRow("overlay on: and its text line")
        << "overlay" << QSize(100, 120) << QRect(50, 40, 150, 120) << QRect(150, 120, 50, 40);
    QTest::newRow("another size: the whole view") << QString() << QSize(60, 40) << view << QRect();
    QTest::newRow("after an error: the whole view") << "error" << QSize(100, 120) << view << QRect();
    QTest::newRow("zoomed: the whole view") << "zoom" << QSize(100, 120) << view << QRect();
    // The resize painted the whole view, with the picture at its new place.
    QTest::newRow("resized: the new place") << "resize" << QSize(100, 120) << QRect(60, 40, 100, 120) << QRect();
}

// A new picture where the last one was repaints that place only: what lies
// around it (black) is already on screen, and copying it again at each
// picture costs the GUI thread a large part of a paint in a big window.
void tst_Canvas::next_picture_repaints_only_its_place()
{
    QFETCH(QString, before);
    QFETCH(QSize, next);
    QFETCH(QRect, repainted);
    QFETCH(QRect, left_alone);
    Canvas view;
    view.resize(200, 200);
    view.set_aspect_ratio(true);
    if (before == QLatin1String("overlay"))
        view.set_text_overlay(true);
    QImage white(100, 120, QImage::Format_RGB32);
    white.fill(Qt::white);
    canvas_input::show_still(view, white);
    // A window that is not exposed gets no paint events, so the filter below would wait in vain.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Records the region of each paint event and returns false, so the view still receives the
    // event and paints. The region is copied into the list, because the event itself is gone after
    // delivery.
    struct Regions : QObject {
        QList<QRegion> seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                seen << static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } regions;
    // The first picture's paint of the whole view, on screen.
    view.update();
    // The filter comes in time although update() was called before it: update() merely schedules a
    // paint, which is delivered later by the event loop in the wait below.
    view.installEventFilter(&regions);
    QTRY_VERIFY(!regions.seen.isEmpty());
    // What happens in between repaints the whole view: that paint is over
    // before the next picture comes.
    regions.seen.clear();
    if (before == QLatin1String("error")) {
        view.displayError(QString(), QStringLiteral("NO SIGNAL"), true);
    } else if (before == QLatin1String("zoom")) {
        view.set_digital_zoom(100, 100, 2);
    } else if (before == QLatin1String("resize")) {
        view.resize(220, 200);
    }
    // Other paints may come before the full one, so any recorded region with the bounds of the
    // view ends the wait. The rows without such a step skip it, since no paint is due there and
    // the wait would time out.
    if (before == QLatin1String("error") || before == QLatin1String("zoom") || before == QLatin1String("resize")) {
        QTRY_VERIFY(std::any_of(regions.seen.cbegin(), regions.seen.cend(),
                                [&](const QRegion& r) { return r.boundingRect() == view.rect(); }));
    }
    // Cleared once more so that the first region seen from here on belongs to the next picture.
    regions.seen.clear();
    QImage grey(next, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    // The slot takes a pointer to writable bytes, and calling bits() instead would be the way to
    // make the image detach. The image stays alive until the paint has been seen, and no held
    // buffer is passed.
    view.displayFrame(const_cast<uint8_t*>(grey.constBits()), int(grey.bytesPerLine()), grey.width(), grey.height(),
                      QStringLiteral("2024-05-01 10:00:00.040"), QString(), false, 2, 25.0, false, nullptr);
    QTRY_VERIFY(!regions.seen.isEmpty());
    QCOMPARE(regions.seen.first().boundingRect(), repainted);
    // Bounds alone cannot show a gap. In the overlay row the bounding rectangle includes the black
    // corner at (150, 120), and only the region itself tells that this corner was left out.
    if (!left_alone.isNull())
        QVERIFY(!regions.seen.first().intersects(left_alone));
    view.removeEventFilter(&regions);
}

void tst_Canvas::timestamp_reports_once_per_second_data()
{
    QTest::addColumn<bool>("text_overlay");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("reports");
    // The report carries the time with its separators removed, milliseconds included: "2024-03-05
    // 10:00:00.100" becomes 20240305100000100. The second time lies in the same second as the
    // first and brings no report.
    QTest::newRow("same second once, next second again")
        << true
        << QStringList{"2024-03-05 10:00:00.100", "2024-03-05 10:00:00.900", "2024-03-05 10:00:01.000"}
        << QStringList{"20240305100000100", "20240305100001000"};
    // One day later the time of day is again 10:00:00, so the second picture counts as the same
    // second and is not reported.
    QTest::newRow("date not compared")
        << true << QStringList{"2024-03-05 10:00:00.100", "2024-03-06 10:00:00.200"}
        << QStringList{"20240305100000100"};
    QTest::newRow("text overlay off: nothing") << false << QStringList{"2024-03-05 10:00:00.100"} << QStringList{};
}

void tst_Canvas::timestamp_reports_once_per_second()
{
    QFETCH(bool, text_overlay);
    QFETCH(QStringList, times);
    QFETCH(QStringList, reports);
    Canvas view;
    view.set_text_overlay(text_overlay);
    view.set_send_timestamp(true);
    // The speed is passed in bytes: 2048 x 8 = 16384 bits, and 16384 / 1024 = 16, the text
    // expected as the third argument of each report.
    view.speed_receive(2048);  // 16384 b/s, reported in kb
    QSignalSpy spy(&view, &Canvas::onchange_timestamp);
    std::vector<uint8_t> px = bgra(8, 8, 32, Qt::gray);
    int id = 0;
    for (const QString& t : times)
        view.displayFrame(px.data(), 32, 8, 8, t, QString(), false, ++id, 25.0, false, nullptr);
    QStringList got;
    for (const QList<QVariant>& args : spy) {
        got << args.at(0).toString();
        QCOMPARE(args.at(2).toString(), QStringLiteral("16"));
    }
    QCOMPARE(got, reports);
    // The view keeps the time and the number of the last picture even when it did not report them,
    // so both are compared with the end of the list and not with the reports.
    QCOMPARE(view.get_timestamp(), times.last());
    QCOMPARE(view.get_last_frame_id(), int(times.size()));
}

void tst_Canvas::error_message_text_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("timestamp");
    // Two rules meet in this row. A message of letters and underscores is shown with blanks, while
    // the "!" in the next row keeps the underscores. A filled error text also replaces the time
    // stamp, and an empty one leaves it as it was.
    QTest::newRow("underscores become blanks") << "NO VIDEO" << "NO_SIGNAL" << "NO SIGNAL" << "NO VIDEO";
    QTest::newRow("other sign keeps them") << "" << "NO_SIGNAL!" << "NO_SIGNAL!" << "2024-01-01 00:00:00.000";
    QTest::newRow("plain text") << "" << "VIDEO DISPLAY LIMITED" << "VIDEO DISPLAY LIMITED"
                                << "2024-01-01 00:00:00.000";
}

void tst_Canvas::error_message_text()
{
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QFETCH(QString, timestamp);
    Canvas view;
    // Gives the view a known time first, so the rows with an empty error can show that it was left
    // alone.
    view.set_timestamp(QStringLiteral("2024-01-01 00:00:00.000"));
    view.displayError(error, message, true);
    QVERIFY(view.is_error_shown());
    QCOMPARE(view.get_error_message(), shown);
    QCOMPARE(view.get_timestamp(), timestamp);
    // The next accepted picture clears the error.
    std::vector<uint8_t> px = bgra(8, 8, 32, Qt::gray);
    view.displayFrame(px.data(), 32, 8, 8, QStringLiteral("2024-01-01 00:00:01.000"), QString(), false, 1, 0, false,
                      nullptr);
    QVERIFY(!view.is_error_shown());
}

// ------------------------------------------------------------ start and recreation

void tst_Canvas::unchanged_source_keeps_thread_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::newRow("buffered") << 500;
    QTest::newRow("direct") << 0;
}

void tst_Canvas::unchanged_source_keeps_thread()
{
    QFETCH(int, buffer_ms);
    LiveView live(two_colours(), buffer_ms);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    // A QPointer turns null when its object is deleted. This tells an unchanged thread from a new
    // one that happens to lie at the same address.
    QPointer<new_display_thread> first = live.view->get_display_thread();
    QVERIFY(first);
    QCOMPARE(live.view->get_created_count(), 1);

    LogCapture log;
    // The size of the view changes but nothing that defines the source does. The request to
    // recreate must then be counted as skipped, and the thread, its decoder and its connection
    // stay as they are.
    live.view->resize(160, 120);
    live.view->recreate_stream();
    QCOMPARE(live.view->get_skipped_count(), 1);
    QCOMPARE(live.view->get_created_count(), 1);
    QVERIFY(first);
    QCOMPARE(live.view->get_display_thread(), first.data());
    QVERIFY(log.any_contains(QStringLiteral("recreate SKIPPED (source unchanged) :: skipped=1 / created=1 :: ~100 MB "
                                            "DPB saved :: new_size=160x120 zoom=0")));
    // Only the output is rescaled: buffered pictures now come at the new size
    // (direct ones keep the decoded size and are fitted by the paint).
    if (buffer_ms > 0)
        QTRY_VERIFY_WITH_TIMEOUT(live.view->current_picture().size() == QSize(160, 120), 10000);
    // A kept pointer does not prove that the thread still works, so the picture number has to
    // rise. The single request at the server shows that these pictures came over the first
    // connection.
    const int shown = live.view->get_last_frame_id();
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_last_frame_id() > shown, 10000);
    QCOMPARE(live.server.request_count(), 1);
}

void tst_Canvas::changed_buffer_replaces_thread_asynchronously_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::newRow("buffered") << 500;
    QTest::newRow("direct") << 0;
}

void tst_Canvas::changed_buffer_replaces_thread_asynchronously()
{
    QFETCH(int, buffer_ms);
    LiveView live(two_colours(), buffer_ms);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    QPointer<new_display_thread> first = live.view->get_display_thread();
    QSignalSpy status(live.view.get(), &Canvas::send_status_message);

    // 300 differs from both starting values, 500 and 0, so the source counts as changed in either
    // row.
    live.view->set_buffer_ms(300);
    live.view->recreate_stream();
    // The call returned at once: the old thread still stands, a replacement waits.
    QVERIFY(live.view->is_recreate_pending());
    QVERIFY(first);
    QCOMPARE(live.view->get_display_thread(), first.data());
    // The counter rises when the replacement is asked for, not when it takes over. It reads 2
    // while the first thread is still the current one.
    QCOMPARE(live.view->get_created_count(), 2);
    // A second request while it waits only asks for the stop again.
    live.view->recreate_stream();
    QVERIFY(live.view->is_recreate_pending());
    QCOMPARE(live.view->get_display_thread(), first.data());

    // The waits follow the real order: the old thread is deleted, and then the new one takes its
    // place. Asking for the new thread first would be satisfied by the old pointer, which is not
    // null either.
    QTRY_VERIFY_WITH_TIMEOUT(!first, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_display_thread() != nullptr, 5000);
    QVERIFY(!live.view->is_recreate_pending());
    // The buffer length is part of the key that identifies a source. That is why this change
    // replaces the thread while a plain resize does not.
    QVERIFY(live.view->get_source_key().endsWith(QLatin1String("|buf=300")));
    QTRY_VERIFY_WITH_TIMEOUT(live.server.request_count() >= 2, 15000);
    QStringList states;
    for (const QList<QVariant>& a : status)
        states << a.at(0).toString();
    QVERIFY2(states.contains(QStringLiteral("disconnected")) && states.contains(QStringLiteral("connecting")),
             qPrintable(states.join(',')));
    const int shown = live.view->get_last_frame_id();
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_last_frame_id() > shown, 15000);
}

void tst_Canvas::destroying_while_replacement_pending_starts_nothing()
{
    auto live = std::make_unique<LiveView>(two_colours(), 500);
    QVERIFY(live->start());
    QTRY_VERIFY_WITH_TIMEOUT(live->view->is_first_frame_shown(), 15000);
    QPointer<new_display_thread> first = live->view->get_display_thread();
    live->view->set_buffer_ms(200);
    live->view->recreate_stream();
    QVERIFY(live->view->is_recreate_pending());
    // Started after the first picture, so the start lines of the running stream are not in the
    // capture. A start line found later would have to come from the waiting replacement.
    LogCapture log;
    // Destroys the view alone. The server keeps running during the wait below, so a replacement
    // that was started by mistake could really connect and log.
    live->view.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!first, 15000);
    // Nothing was started for the destroyed view.
    QVERIFY(!log.any_contains(QStringLiteral("Start video stream")));
    QVERIFY(!log.any_contains(QStringLiteral("recreate async :: start")));
    live.reset();
}

void tst_Canvas::stream_id_and_mode_from_request_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("old_id");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<QString>("stream_id");
    QTest::addColumn<int>("buffer_after");
    QTest::addColumn<bool>("motion");
    // The text "id=" also occurs inside "camid=12". Taking the last occurrence gives 7 and not 12.
    QTest::newRow("last id= part wins") << "/z?camid=12&id=7" << "" << "libx264" << 500 << "7" << 500 << false;
    // The old id "x" is there to show that a request without an id clears it, and does not keep
    // the one from before.
    QTest::newRow("no id= empties the id") << "/z?camera=3" << "x" << "libx264" << 500 << "" << 500 << false;
    QTest::newRow("full-screen twin keeps its word") << "/z?a=1&id=7" << "7 - fullscreen" << "libx264" << 0
                                                     << "7 - fullscreen" << 0 << false;
    QTest::newRow("MJPEG runs unbuffered") << "/z?a=1&id=4" << "" << "MJPEG" << 500 << "4" << 0 << false;
    QTest::newRow("motion mode from the request") << "/z?a=1&id=5&onlyobjframes=1" << "" << "libx264" << 500 << "5"
                                                  << 500 << true;
}

void tst_Canvas::stream_id_and_mode_from_request()
{
    QFETCH(QString, request);
    QFETCH(QString, old_id);
    QFETCH(QString, codec);
    QFETCH(int, buffer_ms);
    QFETCH(QString, stream_id);
    QFETCH(int, buffer_after);
    QFETCH(bool, motion);

    // A server that never answers: the reader waits, nothing is shown.
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/z"), FixtureReply::no_reply(), FixtureServer::Match::Prefix);
    QVERIFY(server.start());
    // Declared outside the block so that it outlives the view and can tell when the thread is
    // really deleted.
    QPointer<new_display_thread> thread;
    {
        Canvas view;
        view.set_stream_id(old_id);
        view.set_codec(codec);
        view.set_buffer_ms(buffer_ms);
        view.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                              QStringLiteral("-1"), request);
        QSignalSpy status(&view, &Canvas::send_status_message);
        view.setStream_start(true);
        view.force_start_stream();
        QVERIFY(!view.is_initial());
        QCOMPARE(view.get_stream_id(), stream_id);
        QCOMPARE(view.get_buffer_ms(), buffer_after);
        QCOMPARE(view.is_only_object_frames(), motion);
        QCOMPARE(view.get_display_thread()->get_buffer_ms(), buffer_after);
        // value() returns an empty default when nothing was recorded, so a missing signal fails
        // the comparison and does not read beyond the list.
        QCOMPARE(status.value(0).value(0).toString(), QStringLiteral("connecting"));
        // Waits until the request has reached the server. The view is then destroyed while its
        // reader is blocked on an answer, which is the hard case this test is after.
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 10000);
        thread = view.get_display_thread();
    }
    // The reader still waits for its answer when the view goes: the thread
    // is finished off the GUI thread's wait, and deleted in the end.
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);
    // The server stops after the thread is gone. Stopping it earlier would close the connection
    // and end the reader's wait from outside.
    server.stop();
}

void tst_Canvas::force_start_needs_permission()
{
    Canvas view;
    LogCapture log;
    // Without setStream_start(true) the call is refused and leaves the view in its initial state,
    // so the later start still works. Once a thread exists, a further call is skipped as well, and
    // the created count stays at 1.
    view.force_start_stream();
    QVERIFY(log.any_contains(QStringLiteral("force_start_stream :: stream_start not set")));
    QVERIFY(view.is_initial());
    QVERIFY(!view.get_display_thread());
    view.set_player_mode();
    view.setStream_start(true);
    view.force_start_stream();
    QVERIFY(view.get_display_thread());
    view.force_start_stream();
    QVERIFY(log.any_contains(QStringLiteral("force_start_stream :: already initialized, skipping")));
    QCOMPARE(view.get_created_count(), 1);
}

// ------------------------------------------------------------ kiosk limit and count

void tst_Canvas::kiosk_limit_ends_fifth_view_limited()
{
    // The limit is tested in kiosk mode, which init switches off again before the next row. The
    // four views must stay alive while the fifth one tries, because a place given up by one of
    // them would let it in.
    Http_singleton::instance()->set_kiosk(true);
    Http_singleton::instance()->set_cameras_limit(4);
    std::vector<std::unique_ptr<Canvas>> views;
    for (int i = 0; i < 4; ++i) {
        views.push_back(std::make_unique<Canvas>());
        views.back()->resize(64, 48);
        views.back()->grab();  // first paint: within the limit
        QCOMPARE(views.back()->get_limit_retries(), 0);
    }
    QCOMPARE(display_count(), 4);
    auto fifth = std::make_unique<Canvas>();
    fifth->resize(64, 48);
    fifth->show();
    // The fifth view is counted from its construction, so the count reads 5 against a limit of 4.
    // Once it gives up after its retries it returns its place itself, and the count goes back to
    // 4.
    QCOMPARE(display_count(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(fifth->get_error_message(), QStringLiteral("VIDEO DISPLAY LIMITED"), 20000);
    QCOMPARE(fifth->get_limit_retries(), 4);
    QCOMPARE(fifth->get_timestamp(), QStringLiteral("NO VIDEO"));
    QVERIFY(!fifth->is_initial());
    QVERIFY(!fifth->is_counted());
    QCOMPARE(display_count(), 4);
    PaintRecorder rec(fifth->size());
    rec.render(fifth.get());
    QVERIFY(rec.has_text(QStringLiteral("VIDEO DISPLAY LIMITED")));
    // Closing the refused view does not lower the count again.
    fifth.reset();
    QCOMPARE(display_count(), 4);
    views.clear();
    QCOMPARE(display_count(), 0);
}

void tst_Canvas::display_count_exact_whatever_the_path_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("disconnected then deleted") << "disconnect";
    QTest::newRow("ended twice then deleted") << "ending";
    QTest::newRow("disconnected twice") << "disconnect twice";
    QTest::newRow("stopped and restarted") << "restart";
}

void tst_Canvas::display_count_exact_whatever_the_path()
{
    QFETCH(QString, path);
    auto a = std::make_unique<Canvas>();
    // The second view stays open through every path. It holds the count at 1, so a place given
    // back twice by the first view would show as 0.
    auto b = std::make_unique<Canvas>();
    QCOMPARE(display_count(), 2);
    if (path == QLatin1String("disconnect") || path == QLatin1String("disconnect twice")) {
        a->set_disconnecting(true);
        QCOMPARE(display_count(), 1);
        if (path == QLatin1String("disconnect twice"))
            a->set_disconnecting(true);
        QCOMPARE(display_count(), 1);
    } else if (path == QLatin1String("ending")) {
        a->set_ending();
        a->set_ending();
        QCOMPARE(display_count(), 1);
    } else if (path == QLatin1String("restart")) {
        a->set_disconnecting(true);
        a->setStream_start(false);
        QCOMPARE(display_count(), 1);
        // Allowing the stream again takes a new place and clears the ending flag. The deletion
        // below must then give this place back, although the first one was already returned.
        a->setStream_start(true);  // the view is open again
        QCOMPARE(display_count(), 2);
        QVERIFY(!a->is_ending());
    }
    a.reset();
    QCOMPARE(display_count(), 1);
    b.reset();
    QCOMPARE(display_count(), 0);
}

void tst_Canvas::pause_and_start_reach_the_thread_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<bool>("at_once");  // started again before the pause has ended anything
    QTest::newRow("buffered") << 500 << false;
    QTest::newRow("direct") << 0 << false;
    QTest::newRow("buffered, started again at once") << 500 << true;
    QTest::newRow("direct, started again at once") << 0 << true;
}

void tst_Canvas::pause_and_start_reach_the_thread()
{
    QFETCH(int, buffer_ms);
    QFETCH(bool, at_once);
    LiveView live(two_colours(), buffer_ms);
    QVERIFY(live.start());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->is_first_frame_shown(), 15000);
    LogCapture log;
    if (at_once) {
        // No event is processed between the two calls, so the start arrives while the reader has
        // not yet noticed the pause. The view must remember the start, and a second request at the
        // server proves that a new transfer followed.
        live.view->setPause();
        live.view->setStart();
        QVERIFY(!live.view->is_paused());
        // A new transfer, and its pictures.
        QTRY_COMPARE_WITH_TIMEOUT(live.server.request_count(), 2, 5000);
        const QString before = live.view->get_timestamp();
        QTRY_VERIFY_WITH_TIMEOUT(live.view->get_timestamp() != before, 5000);
        return;
    }
    live.view->setPause();
    QVERIFY(live.view->is_paused());
    // Pictures still in flight are dropped, not shown: up to the reader's
    // pause and what it had posted before.
    const int shown = live.view->get_last_frame_id();
    // The log line marks the point at which the reader has stopped. Pictures posted before it are
    // delivered by the next call, and only then does an unchanged number prove that they were
    // dropped.
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("stream parsing finished :: pause active")), 15000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(live.view->get_last_frame_id(), shown);
    live.view->setStart();
    QVERIFY(!live.view->is_paused());
    QTRY_VERIFY_WITH_TIMEOUT(live.view->get_last_frame_id() > shown, 15000);
}

void tst_Canvas::shown_again_answers_at_once_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<bool>("paused");  // hidden with a pause (its tab left), else parked (its window moved)
    QTest::addColumn<int>("parts");    // per connection, then a silent camera; -1: endless
    QTest::addColumn<int>("windows");
    QTest::newRow("direct: the tab comes back") << 0 << true << -1 << 1;
    QTest::newRow("buffered: the tab comes back") << 500 << true << -1 << 1;
    QTest::newRow("direct: the tab comes back to a silent camera") << 0 << true << 25 << 1;
    QTest::newRow("buffered: the tab comes back to a silent camera") << 500 << true << 25 << 1;
    QTest::newRow("direct: two windows, the tab comes back") << 0 << true << -1 << 2;
    QTest::newRow("direct: the window moved") << 0 << false << -1 << 1;
    QTest::newRow("direct: two windows, the window moved") << 0 << false << -1 << 2;
    QTest::newRow("buffered: the window moved") << 500 << false << -1 << 1;
}

// Live views hidden and shown again at once, their readers still running or
// ending: the GUI thread answers all along, every view shows new pictures
// promptly, a paused reader is started again once it has ended, and one that
// was never asked to end runs on alone.
void tst_Canvas::shown_again_answers_at_once()
{
    QFETCH(int, buffer_ms);
    QFETCH(bool, paused);
    QFETCH(int, parts);
    QFETCH(int, windows);
    // Two different promises are measured: the GUI thread may not be blocked for more than 100 ms
    // at a time, and new pictures have 2 s to appear.
    constexpr qint64 kGuiAnswerMs = 100;
    constexpr int kPromptMs = 2000;
    // Must match the logged text exactly, as the test counts its occurrences. It is written when
    // the wait for a running reader is given up after 3000 ms.
    const QString given_up =
        QStringLiteral("] :: start stream parser :: parser toujours actif apres 3000ms, relance abandonnee");
    std::vector<std::unique_ptr<LiveView>> lives;
    for (int i = 0; i < windows; ++i) {
        lives.push_back(std::make_unique<LiveView>(two_colours(), buffer_ms, true, parts));
        QVERIFY(lives.back()->start());
    }
    for (auto& live : lives) {
        QTRY_VERIFY_WITH_TIMEOUT(live->view->is_first_frame_shown(), 15000);
        // Waits until the camera has sent its last part. The view is then hidden while its reader
        // waits on an open but silent connection, which gives it no data to wake up on.
        if (parts > 0)
            QTRY_COMPARE_WITH_TIMEOUT(live->producer->parts_sent(), parts, 10000);
    }
    LogCapture log;
    {
        // The probe lives in its own block, so it measures hiding, showing and the first new
        // pictures. The teardown of the views is not measured.
        GuiStallProbe probe;
        for (auto& live : lives)
            live->view->set_hidden(paused);
        for (auto& live : lives)
            live->view->show();
        for (auto& live : lives) {
            // A paused reader ends its transfer, so a second request has to arrive. A parked one
            // goes on with the first, and its count is checked after the block, when a late second
            // request would have had time to show.
            if (paused)
                QTRY_COMPARE_WITH_TIMEOUT(live->server.request_count(), 2, kPromptMs);
            // A changed time stamp stands for a new picture. The value is read after the view is
            // shown again, so a picture from before does not count.
            const QString before = live->view->get_timestamp();
            QTRY_VERIFY_WITH_TIMEOUT(live->view->get_timestamp() != before, kPromptMs);
        }
        // A direct reader that ran on is waited for 3000 ms, by nobody.
        if (!paused && buffer_ms == 0)
            QTRY_COMPARE_WITH_TIMEOUT(log.count(given_up), windows, 5000);
        QVERIFY2(probe.longest_ms() <= kGuiAnswerMs, qPrintable(QStringLiteral("%1 ms").arg(probe.longest_ms())));
    }
    for (auto& live : lives) {
        QCOMPARE(live->server.request_count(), paused ? 2 : 1);
        QVERIFY(live->view->isVisible());
    }
    if (paused)
        QCOMPARE(log.count(given_up), 0);
}

void tst_Canvas::hide_event_reports_unless_tile_or_fullscreen_data()
{
    QTest::addColumn<bool>("bandeau");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("hidden_flag");
    QTest::addColumn<int>("reports");
    QTest::newRow("page view hidden by its web view") << false << false << true << 1;
    QTest::newRow("page view parked") << false << false << false << 1;
    // The last two rows are hidden with the flag set and are paused like the first one. The
    // difference lies in the missing report.
    QTest::newRow("banner tile") << true << false << true << 0;
    QTest::newRow("full screen") << false << true << true << 0;
}

void tst_Canvas::hide_event_reports_unless_tile_or_fullscreen()
{
    QFETCH(bool, bandeau);
    QFETCH(bool, fullscreen);
    QFETCH(bool, hidden_flag);
    QFETCH(int, reports);
    Canvas view;
    view.set_bandeau(bandeau);
    view.set_fullscreen(fullscreen);
    view.resize(64, 48);
    QSignalSpy shown(&view, &Canvas::display_show);
    QSignalSpy hidden(&view, &Canvas::display_hidden);
    view.show();
    QCOMPARE(shown.count(), 1);
    QVERIFY(!view.is_paused());
    // Hides the widget in both cases, while the flag decides whether the view also pauses. The
    // signal passes the same flag on, so its receiver can tell the two cases apart.
    view.set_hidden(hidden_flag);
    QVERIFY(!view.isVisible());
    QCOMPARE(view.is_paused(), hidden_flag);
    QCOMPARE(hidden.count(), reports);
    if (reports)
        QCOMPARE(hidden.at(0).at(0).toBool(), hidden_flag);
}

void tst_Canvas::repaint_request_only_before_first_picture()
{
    Canvas view;
    LogCapture log;
    // With no data and both sizes at -99 the view logs a forced update and does not treat the call
    // as a picture. Repeated after the first picture, the same call adds no line, so the count
    // stays at 1.
    view.displayFrame(nullptr, 0, -99, -99, QString(), QString(), false, 0, 0, false, nullptr);
    QCOMPARE(log.count(QStringLiteral("get display frame :: force update detected")), 1);
    QVERIFY(!view.is_first_frame_shown());
    std::vector<uint8_t> px = bgra(8, 8, 32, Qt::gray);
    view.displayFrame(px.data(), 32, 8, 8, QStringLiteral("2024-01-01 00:00:00.000"), QString(), false, 1, 0, false,
                      nullptr);
    QVERIFY(view.is_first_frame_shown());
    view.displayFrame(nullptr, 0, -99, -99, QString(), QString(), false, 0, 0, false, nullptr);
    QCOMPARE(log.count(QStringLiteral("get display frame :: force update detected")), 1);
    // A picture without pixels is answered with 0 so the thread is not held back.
    QSignalSpy durations(&view, &Canvas::send_duration);
    view.displayFrame(nullptr, 32, 8, 8, QStringLiteral("2024-01-01 00:00:01.000"), QString(), false, 2, 0, false,
                      nullptr);
    QCOMPARE(durations.count(), 1);
    QCOMPARE(view.get_last_frame_id(), 1);
    // Paused or ending: dropped.
    view.setPause();
    view.displayFrame(px.data(), 32, 8, 8, QStringLiteral("2024-01-01 00:00:02.000"), QString(), false, 3, 0, false,
                      nullptr);
    QCOMPARE(view.get_last_frame_id(), 1);
}

// ------------------------------------------------------------ parameter block

void tst_Canvas::parameter_setters_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("text overlay sizes") << "size";
    QTest::newRow("display id") << "id";
    QTest::newRow("video quality") << "quality";
    QTest::newRow("zones switch events off") << "zones";
    QTest::newRow("ptz channel") << "channel";
    QTest::newRow("ending flag returns previous") << "ending";
    QTest::newRow("digital zoom level 0 resets frame size") << "zoom";
}

void tst_Canvas::parameter_setters()
{
    QFETCH(QString, what);
    Canvas v;
    if (what == QLatin1String("size")) {
        // The words are matched with their case: "large" gives 20, while "Large" is not known and
        // gives 16, the same size a fresh view has. Any of these words also ends the automatic
        // mode set by "auto".
        v.set_text_overlay_size(QStringLiteral("auto"));
        QVERIFY(v.is_text_overlay_auto());
        v.set_text_overlay_size(QStringLiteral("Large"));
        QVERIFY(!v.is_text_overlay_auto());
        QCOMPARE(v.get_text_overlay_size(), 16);
        v.set_text_overlay_size(QStringLiteral("tiny"));
        QCOMPARE(v.get_text_overlay_size(), 8);
        v.set_text_overlay_size(QStringLiteral("large"));
        QCOMPARE(v.get_text_overlay_size(), 20);
    } else if (what == QLatin1String("id")) {
        v.set_display_id(QStringLiteral("12"));
        // An empty id is ignored and 12 stays, but a text that is not a number gives 0. A quality
        // below zero is ignored in the same way as the empty id.
        v.set_display_id(QString());
        QCOMPARE(v.get_display_id(), 12);
        v.set_display_id(QStringLiteral("abc"));
        QCOMPARE(v.get_display_id(), 0);
    } else if (what == QLatin1String("quality")) {
        v.set_video_quality(4);
        v.set_video_quality(-1);
        QCOMPARE(v.get_video_quality(), 4);
    } else if (what == QLatin1String("zones")) {
        v.set_has_event_types(true);
        v.set_dewarp360_enable(true);
        // The zones arrive as Base64 text and are kept decoded. Setting them switches the event
        // types and the dewarping off and needs mouse tracking, as the pointer must be followed
        // without a pressed button. An empty text clears the zones and ends the tracking.
        v.set_zones(QString::fromLatin1(QByteArray(R"({"zeshapes":[]})").toBase64()));
        QCOMPARE(v.get_zones_text(), QStringLiteral(R"({"zeshapes":[]})"));
        QVERIFY(!v.is_has_event_types());
        QVERIFY(!v.is_dewarp360_enable());
        QVERIFY(v.hasMouseTracking());
        v.set_zones(QString());
        QVERIFY(v.get_zones_text().isEmpty());
        QVERIFY(!v.hasMouseTracking());
    } else if (what == QLatin1String("channel")) {
        QCOMPARE(v.get_ptz_channel(), 0);
        // Nothing listens on the discard port: the driver's probe fails quietly.
        v.set_native_ptz(QStringLiteral("AXIS"), QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("9"), QStringLiteral("u"), QStringLiteral("p"), 1.0, 0.5,
                         QStringLiteral("3"));
        QCOMPARE(v.get_ptz_channel(), 3);
        QVERIFY(v.get_native_ptz());
        QVERIFY(v.is_native_ptz_attached());
    } else if (what == QLatin1String("ending")) {
        // The setter returns the value from before, so a caller can tell whether it was the first
        // to set the flag. The second call therefore gives true although nothing changes.
        QCOMPARE(v.set_ending_flag(true), false);
        QCOMPARE(v.set_ending_flag(true), true);
        QCOMPARE(v.set_ending_flag(false), true);
        QVERIFY(!v.is_ending());
    } else if (what == QLatin1String("zoom")) {
        v.setup_codecSize(640, 360);
        v.set_digital_zoom(10, 20, 2);
        QVERIFY(v.is_zoom_on());
        // Changes the display size while the zoom is on. Level 0 then brings the frame back to the
        // codec's 640 x 360 but leaves the display width at 100.
        v.setup_resize(100, 100);
        v.set_digital_zoom(0, 0, 0);
        QVERIFY(!v.is_zoom_on());
        QCOMPARE(v.get_frame_width(), 640);
        QCOMPARE(v.get_frame_height(), 360);
        QCOMPARE(v.get_display_width(), 100);
    }
}

void tst_Canvas::bitrate_text_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    // Bytes become bits and the unit changes at 1024: 128 x 8 = 1024 gives "1 kb", while 127 x 8 =
    // 1016 stays in plain bits. 1000000 bytes are 8000000 bits, and divided by 1024 twice that is
    // 7.63 Mb.
    QTest::newRow("128 B/s") << 128.0 << "1 kb";
    QTest::newRow("100 B/s") << 100.0 << "800 b";
    QTest::newRow("1 MB/s") << 1000000.0 << "7.63 Mb";
    QTest::newRow("zero") << 0.0 << "0 b";
    // The unit is chosen before the rounding: 1023.5 is below 1024 and stays in kb, and is then
    // printed as 1024.
    QTest::newRow("just below 1024 kb keeps four digits") << 1023.5 * 128 << "1024 kb";
    QTest::newRow("1010 kb") << 1010.0 * 128 << "1010 kb";
    QTest::newRow("127 B/s") << 127.0 << "1016 b";
}

void tst_Canvas::bitrate_text()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(DisplayInterface::bitrate_text(bytes), text);
}

void tst_Canvas::overlay_font_size_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("picture_height");
    QTest::addColumn<int>("size");
    QTest::newRow("fixed") << false << 500 << 16;
    // The automatic sizes fit a twentieth of the height, rounded and held between 6 and 18: 100
    // gives 5 and is raised to 6, 250 gives 12.5 and so 13, 500 gives 25 and is cut to 18. The
    // widget's 240 rows give 12.
    QTest::newRow("auto 100") << true << 100 << 6;
    QTest::newRow("auto 250 rounds up") << true << 250 << 13;
    QTest::newRow("auto 500 capped") << true << 500 << 18;
    QTest::newRow("auto 0 uses the widget") << true << 0 << 12;  // widget 240 high
}

void tst_Canvas::overlay_font_size()
{
    QFETCH(bool, automatic);
    QFETCH(int, picture_height);
    QFETCH(int, size);
    Canvas v;
    v.resize(320, 240);
    if (automatic)
        v.set_text_overlay_size(QStringLiteral("auto"));
    QCOMPARE(v.overlay_font_size(picture_height), size);
}

void tst_Canvas::fit_picture_data()
{
    QTest::addColumn<bool>("aspect");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("rect");
    // Widget 640 x 360.
    QTest::newRow("no aspect: whole widget") << false << false << QSize(100, 100) << QRect(0, 0, 640, 360);
    QTest::newRow("small picture at its size") << true << false << QSize(320, 180) << QRect(160, 90, 320, 180);
    QTest::newRow("small picture in full screen grows") << true << true << QSize(320, 180) << QRect(0, 0, 640, 360);
    // The height decides: 1080 rows shrink to 360, a third, so 1440 columns become 480 and (640 -
    // 480) / 2 = 80 stay free on each side. In the next row the width decides, with half the size
    // and 90 rows free above and below.
    QTest::newRow("4:3 picture pillarboxed") << true << false << QSize(1440, 1080) << QRect(80, 0, 480, 360);
    QTest::newRow("wide picture letterboxed") << true << false << QSize(1280, 360) << QRect(0, 90, 640, 180);
}

void tst_Canvas::fit_picture()
{
    QFETCH(bool, aspect);
    QFETCH(bool, fullscreen);
    QFETCH(QSize, picture);
    QFETCH(QRect, rect);
    Canvas v;
    v.resize(640, 360);
    v.set_aspect_ratio(aspect);
    v.set_fullscreen(fullscreen);
    QCOMPARE(v.fit_picture(picture), rect);
}

void tst_Canvas::zoom_rect_at_data()
{
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("no frame") << QPoint(0, 0) << QSize(0, 1080) << QSize(640, 360) << 2 << QRect();
    QTest::newRow("no widget") << QPoint(0, 0) << QSize(1920, 1080) << QSize(640, 0) << 2 << QRect();
    // Level 2 takes half the frame each way, 960 x 540, and its centre at (960, 540) puts the left
    // top corner at (480, 270).
    QTest::newRow("level 2 centred") << QPoint(960, 540) << QSize(1920, 1080) << QSize(640, 360) << 2
                                     << QRect(480, 270, 960, 540);
    QTest::newRow("level 0 counts as 1") << QPoint(960, 540) << QSize(1920, 1080) << QSize(640, 360) << 0
                                         << QRect(0, 0, 1920, 1080);
    QTest::newRow("corner clamped") << QPoint(0, 0) << QSize(1920, 1080) << QSize(640, 360) << 4
                                    << QRect(0, 0, 480, 270);
    // The region takes the ratio of the widget. The largest square in the frame is 1080 x 1080,
    // level 2 halves it to 540, and the left edge is 960 - 270 = 690.
    QTest::newRow("square widget on wide frame") << QPoint(960, 540) << QSize(1920, 1080) << QSize(100, 100) << 2
                                                 << QRect(690, 270, 540, 540);
    // The centre lies outside the frame. The region keeps its size and is moved in until its right
    // edge meets the frame's: 1920 - 960 = 960.
    QTest::newRow("far right clamped") << QPoint(5000, 540) << QSize(1920, 1080) << QSize(640, 360) << 2
                                       << QRect(960, 270, 960, 540);
}

void tst_Canvas::zoom_rect_at()
{
    QFETCH(QPoint, centre);
    QFETCH(QSize, frame);
    QFETCH(QSize, widget);
    QFETCH(int, level);
    QFETCH(QRect, rect);
    QCOMPARE(Canvas::zoom_rect_at(centre, frame.width(), frame.height(), widget.width(), widget.height(), level),
             rect);
}

void tst_Canvas::clamp_rect_into_data()
{
    QTest::addColumn<QRect>("in");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<QRect>("out");
    QTest::newRow("inside unchanged") << QRect(10, 10, 20, 20) << QSize(100, 100) << QRect(10, 10, 20, 20);
    QTest::newRow("no bounds") << QRect(10, 10, 20, 20) << QSize(0, 100) << QRect();
    QTest::newRow("negative left to 0") << QRect(-5, 10, 20, 20) << QSize(100, 100) << QRect(0, 10, 20, 20);
    // The right edge would be at 110, so the rectangle moves back by 10 and keeps its size. The
    // size is cut only when it exceeds the bounds, as in the last row.
    QTest::newRow("past the right edge moved in") << QRect(90, 90, 20, 20) << QSize(100, 100)
                                                  << QRect(80, 80, 20, 20);
    QTest::newRow("too large: size limited") << QRect(30, 30, 200, 300) << QSize(100, 100) << QRect(0, 0, 100, 100);
}

void tst_Canvas::clamp_rect_into()
{
    QFETCH(QRect, in);
    QFETCH(QSize, bounds);
    QFETCH(QRect, out);
    // The leading :: is needed: inside the class the plain name means the test slot and hides the
    // free function. The same holds for scale_rect and fit_rect_to_aspect.
    QCOMPARE(::clamp_rect_into(in, bounds.width(), bounds.height()), out);
}

void tst_Canvas::scale_rect_data()
{
    QTest::addColumn<QRect>("in");
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<QRect>("out");
    QTest::newRow("doubled") << QRect(10, 20, 30, 40) << QSize(100, 100) << QSize(200, 200) << QRect(20, 40, 60, 80);
    // The factor is 3 / 2, so 1 becomes 1.5 and is cut to 1, and 3 becomes 4.5 and is cut to 4.
    // Position and size are cut separately.
    QTest::newRow("truncated") << QRect(1, 1, 3, 3) << QSize(2, 2) << QSize(3, 3) << QRect(1, 1, 4, 4);
    // A source size of zero would mean a division by zero, so the rectangle comes back as it was.
    QTest::newRow("zero size unchanged") << QRect(10, 20, 30, 40) << QSize(0, 100) << QSize(200, 200)
                                         << QRect(10, 20, 30, 40);
    QTest::newRow("negative target unchanged") << QRect(10, 20, 30, 40) << QSize(100, 100) << QSize(200, -1)
                                               << QRect(10, 20, 30, 40);
}

void tst_Canvas::scale_rect()
{
    QFETCH(QRect, in);
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(QRect, out);
    QCOMPARE(::scale_rect(in, from.width(), from.height(), to.width(), to.height()), out);
}

void tst_Canvas::fit_rect_to_aspect_data()
{
    QTest::addColumn<QRect>("in");
    QTest::addColumn<double>("aspect");
    QTest::addColumn<QRect>("out");
    // The rectangle only shrinks, around its centre. For 2:1 the width of 100 allows 100 / 2 = 50
    // rows, and the 50 rows lost are shared as 25 above and 25 below.
    QTest::newRow("square to 2:1 loses height") << QRect(0, 0, 100, 100) << 2.0 << QRect(0, 25, 100, 50);
    QTest::newRow("square to 1:2 loses width") << QRect(0, 0, 100, 100) << 0.5 << QRect(25, 0, 50, 100);
    QTest::newRow("same aspect unchanged") << QRect(5, 5, 160, 90) << 16.0 / 9.0 << QRect(5, 5, 160, 90);
    QTest::newRow("zero aspect unchanged") << QRect(0, 0, 100, 100) << 0.0 << QRect(0, 0, 100, 100);
    QTest::newRow("one pixel wide unchanged") << QRect(0, 0, 1, 100) << 2.0 << QRect(0, 0, 1, 100);
    QTest::newRow("empty unchanged") << QRect(0, 0, 0, 0) << 2.0 << QRect(0, 0, 0, 0);
}

void tst_Canvas::fit_rect_to_aspect()
{
    QFETCH(QRect, in);
    QFETCH(double, aspect);
    QFETCH(QRect, out);
    QCOMPARE(::fit_rect_to_aspect(in, aspect), out);
}

void tst_Canvas::update_selection_rect_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QRect>("rect");
    // Widget 200 x 100.
    QTest::newRow("3 right, 3 down gives 10 x 10") << QPointF(50, 50) << QPointF(53, 53) << QRect(50, 50, 10, 10);
    // Both directions are negative, so the corner moves to the pointer and the size turns
    // positive: 50 - 20 = 30 wide and 50 - 30 = 20 high.
    QTest::newRow("drag up-left") << QPointF(50, 50) << QPointF(20, 30) << QRect(20, 30, 30, 20);
    // With no movement in one direction the rectangle is not turned round, and the other size
    // keeps its sign. Code that uses the selection has to expect such values.
    QTest::newRow("no horizontal move keeps a negative height") << QPointF(50, 50) << QPointF(50, 40)
                                                                << QRect(50, 50, 0, -10);
    QTest::newRow("left only keeps a negative width") << QPointF(50, 50) << QPointF(20, 50)
                                                      << QRect(50, 50, -30, 0);
    // The pointer at (300, 150) is cut to the widget's 200 x 100 first, which leaves 200 - 150 =
    // 50 and 100 - 50 = 50. In the row below, x = -20 is cut to 0 in the same way.
    QTest::newRow("cut at the right and bottom") << QPointF(150, 50) << QPointF(300, 150) << QRect(150, 50, 50, 50);
    QTest::newRow("pointer left of the widget") << QPointF(30, 20) << QPointF(-20, 60) << QRect(0, 20, 30, 40);
}

void tst_Canvas::update_selection_rect()
{
    QFETCH(QPointF, press);
    QFETCH(QPointF, pos);
    QFETCH(QRect, rect);
    Canvas v;
    v.resize(200, 100);
    v.set_press_position(press);
    v.update_selection_rect(pos);
    const QRect r = v.get_selection_rect();
    QCOMPARE(QList<int>({r.x(), r.y(), r.width(), r.height()}),
             QList<int>({rect.x(), rect.y(), rect.width(), rect.height()}));
}

void tst_Canvas::zoom_level_one_shows_top_left_one_to_one()
{
    Canvas view;
    view.resize(640, 360);
    view.set_player_mode();
    view.setStream_start(true);
    view.force_start_stream();
    view.setup_codecSize(1920, 1080);
    // A 1920 x 1080 picture: top-left quarter green, the rest red.
    std::vector<uint8_t> px = bgra(1920, 1080, 1920 * 4, Qt::red);
    // The green block is 320 x 180, a quarter of the 640 x 360 part that the view is expected to
    // show. Alpha keeps the 255 set by the helper.
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = px.data() + size_t(y) * 1920 * 4 + size_t(x) * 4;
            p[0] = 0;
            p[1] = 255;
            p[2] = 0;
        }
    view.setFrameForDisplay(px.data(), 1920 * 4, 1920, 1080);
    view.set_digital_zoom(0, 0, 1);
    const QImage shot = view.grab().toImage();
    QCOMPARE(view.get_last_source(), QRect(0, 0, 640, 360));
    QCOMPARE(view.get_last_target(), QRect(0, 0, 640, 360));
    // The two points lie close to the corner of the green block, one inside and one outside. Had
    // the whole frame been scaled to the view, the block would end near column 107, and the first
    // point would be red.
    QVERIFY(near(shot.pixel(319, 179), Qt::green, 8));
    QVERIFY(near(shot.pixel(321, 181), Qt::red, 8));
}

// Makes a QApplication, which widgets need, and runs the slots of the class. The class is declared
// in a source file, so its generated meta-object code has to be included after it.
QTEST_MAIN(tst_Canvas)
#include "tst_Canvas.moc"
