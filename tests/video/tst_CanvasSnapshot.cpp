#include "app/Http_singleton.h"
#include "app/Log.h"
#include "support/CanvasInput.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/MediaMaker.h"
#include "support/MultipartProducer.h"
#include "support/ScreenPattern.h"
#include "support/UploadReceiver.h"
#include "video/Canvas.h"
#include "video/Frame.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace canvas_input;

namespace {

const QString kSession = QStringLiteral("Wq7ZkT3vN9xLp2Rb5Hs8");
const QString kTime = QStringLiteral("2024-05-01 10:00:00.000");

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A view reading a 640 x 360 bars stream from a server that also takes uploads.
struct SnapshotView {
    FixtureServer server;
    std::unique_ptr<MultipartProducer> producer;
    std::unique_ptr<Canvas> view = std::make_unique<Canvas>();

    explicit SnapshotView(UploadReceiver::Answer answer = UploadReceiver::Answer::Ok)
    {
        MediaRecipe recipe;
        recipe.width = 640;
        recipe.height = 360;
        recipe.frames = 25;
        recipe.source = QStringLiteral("smptebars");
        MultipartProducer::Options o;
        o.units = MediaMaker::access_units(recipe);
        producer = std::make_unique<MultipartProducer>(o);
        server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), producer->reply(),
                     FixtureServer::Match::Prefix);
        server.route(QStringLiteral("POST"), QStringLiteral("/up.php"), UploadReceiver::reply(answer));
        view->set_codec(QStringLiteral("libx264"));
        view->resize(320, 180);
    }
    bool start()
    {
        if (!server.start())
            return false;
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=3"));
        view->show();
        view->setStream_start(true);
        return QTest::qWaitFor([&] { return view->is_first_frame_shown(); }, 15000);
    }
    QString upload_url(const QString& query = QString()) const
    {
        return server.url(QStringLiteral("/up.php")) + query;
    }
    QList<RecordedRequest> uploads() const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.method == "POST")
                out << r;
        return out;
    }
    ~SnapshotView()
    {
        view.reset();
        QCoreApplication::sendPostedEvents();
        server.stop();
    }
};

// The top band of a snapshot is darker than the picture under it.
bool banded(const QImage& image, int x, int band_y, int picture_y)
{
    return qGray(image.pixel(x, band_y)) + 40 < qGray(image.pixel(x, picture_y));
}

} // namespace

class tst_CanvasSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void snapshot_without_address_posts_nothing();
    void snapshot_cropped_to_the_picture();
    void label_of_the_snapshot_data();
    void label_of_the_snapshot();
    void full_snapshot_before_the_first_frame_data();
    void full_snapshot_before_the_first_frame();
    void full_snapshot_at_the_decoded_size();
    void upload_carries_picture_fields_and_cookie_data();
    void upload_carries_picture_fields_and_cookie();
    void upload_outcome_logged_data();
    void upload_outcome_logged();
    void log_file_holds_no_session_id();

private:
    int frames_before = 0;
};

void tst_CanvasSnapshot::init()
{
    Http_singleton::instance()->set_display_count(0);
    frames_before = Frame::live_count();
}

void tst_CanvasSnapshot::cleanup()
{
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Frame::live_count(), frames_before, 10000);
}

void tst_CanvasSnapshot::snapshot_without_address_posts_nothing()
{
    SnapshotView s;
    QVERIFY(s.start());
    const QImage a = s.view->get_snapshot();
    const QImage b = s.view->get_snapshot(kSession, QString());
    const QImage c = s.view->get_snapshot(QString(), s.upload_url(QStringLiteral("?a=1")));
    const QImage d = s.view->get_snapshot_full(QString(), s.upload_url(QStringLiteral("?a=1")));
    for (const QImage& i : {a, b, c})
        QCOMPARE(i.size(), QSize(320, 180));
    QCOMPARE(d.size(), QSize(640, 360));
    // Only the one snapshot with both texts reaches the server.
    s.view->get_snapshot(kSession, s.upload_url(QStringLiteral("?last=1")));
    QTRY_COMPARE_WITH_TIMEOUT(s.uploads().size(), 1, 10000);
    QCOMPARE(UploadReceiver::parse(s.uploads().first()).fields.value(QStringLiteral("last")), QStringLiteral("1"));
}

void tst_CanvasSnapshot::snapshot_cropped_to_the_picture()
{
    // A 4:3 picture in a 640 x 360 view: side bars of 80.
    Canvas view;
    view.resize(640, 360);
    view.set_aspect_ratio(true);
    show_still(view, filled(QSize(1440, 1080), QColor(200, 200, 200)), kTime);
    const QImage shot = view.get_snapshot();
    QCOMPARE(shot.size(), QSize(480, 360));
    QVERIFY(banded(shot, 10, 5, 200));
    QVERIFY(qAbs(qGray(shot.pixel(10, 200)) - 200) <= 2);
    // Without the aspect ratio kept, the whole view.
    view.set_aspect_ratio(false);
    view.grab();
    QCOMPARE(view.get_snapshot().size(), QSize(640, 360));
}

void tst_CanvasSnapshot::label_of_the_snapshot_data()
{
    QTest::addColumn<QString>("overlay");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("warning");
    QTest::newRow("overlay text and time") << "Gate 3" << kTime << "Gate 3 | " + kTime << "";
    QTest::newRow("time that holds the text already") << "Gate 3" << "Gate 3 | " + kTime << "Gate 3 | " + kTime
                                                      << "";
    QTest::newRow("no overlay text: time only") << "" << kTime << kTime
                                                << "[WARN] Plugin :: get snapshot :: overlay base is timestamp only";
}

void tst_CanvasSnapshot::label_of_the_snapshot()
{
    QFETCH(QString, overlay);
    QFETCH(QString, time);
    QFETCH(QString, label);
    QFETCH(QString, warning);
    Canvas view;
    view.resize(320, 180);
    view.set_overlay_text(overlay);
    show_still(view, filled(QSize(320, 180), QColor(200, 200, 200)), time);
    LogCapture log;
    view.get_snapshot();
    QCOMPARE(view.get_timestamp(), label);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin :: get snapshot")));
    if (!warning.isEmpty())
        QVERIFY(log.contains_line(warning));
    // The label stays the time until the next frame: a second snapshot adds nothing.
    view.get_snapshot();
    QCOMPARE(view.get_timestamp(), label);
    std::vector<uint8_t> px(320 * 180 * 4, 0x40);
    view.displayFrame(px.data(), 320 * 4, 320, 180, QStringLiteral("2024-05-01 10:00:01.000"), QString(), false, 2,
                      25, false, nullptr);
    QCOMPARE(view.get_timestamp(), QStringLiteral("2024-05-01 10:00:01.000"));
}

void tst_CanvasSnapshot::full_snapshot_before_the_first_frame_data()
{
    QTest::addColumn<bool>("thread");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no display thread") << false << "[WARN] Plugin :: get snapshot full :: display thread is null";
    QTest::newRow("a stream that sends nothing yet")
        << true << "[WARN] Plugin :: get snapshot full :: no frame currently displayed";
}

void tst_CanvasSnapshot::full_snapshot_before_the_first_frame()
{
    QFETCH(bool, thread);
    QFETCH(QString, warning);
    FixtureServer server;
    server.route(QStringLiteral("GET"), QStringLiteral("/cgi-bin/zecam"), FixtureReply::no_reply(),
                 FixtureServer::Match::Prefix);
    QVERIFY(server.start());
    auto view = std::make_unique<Canvas>();
    view->resize(320, 180);
    if (thread) {
        view->set_codec(QStringLiteral("libx264"));
        view->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), QStringLiteral("/cgi-bin/zecam?zemultipart=1&id=3"));
        view->setStream_start(true);
        view->force_start_stream();
        QVERIFY(view->get_display_thread());
        QVERIFY(server.wait_for_requests(1, 10000));
    }
    LogCapture log;
    QVERIFY(view->get_snapshot_full(kSession, server.url(QStringLiteral("/up.php"))).isNull());
    QVERIFY2(log.contains_line(warning), qPrintable(log.lines().join('\n')));
    view.reset();
    QCoreApplication::sendPostedEvents();
    server.stop();
}

void tst_CanvasSnapshot::full_snapshot_at_the_decoded_size()
{
    SnapshotView s;
    s.view->set_overlay_text(QStringLiteral("Gate 3"));
    QVERIFY(s.start());
    LogCapture log;
    const QImage full = s.view->get_snapshot_full();
    QCOMPARE(full.size(), QSize(640, 360));
    QCOMPARE(full.format(), QImage::Format_ARGB32_Premultiplied);
    QString why;
    QVERIFY2(screen_pattern::shows_bars(full, &why), qPrintable(why));
    QVERIFY(banded(full, 40, 5, 100));
    const QString time = s.view->get_timestamp();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin :: get snapshot full :: define overlay :: Gate 3 | ") + time
                              + QStringLiteral(" :: size=640x360")));
    // The label of the full form is not kept in the view.
    QCOMPARE(s.view->get_timestamp(), time);
}

void tst_CanvasSnapshot::upload_carries_picture_fields_and_cookie_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("fields");  // name=value, sorted
    QTest::newRow("display: a=1&&b=2=3&c") << false << "?a=1&&b=2=3&c"
                                           << QStringList{"PHPSESSID=" + kSession, "a=1", "b=2=3"};
    QTest::newRow("full: a=1&&b=2=3&c") << true << "?a=1&&b=2=3&c"
                                        << QStringList{"PHPSESSID=" + kSession, "a=1", "b=2"};
    QTest::newRow("display: no query") << false << "" << QStringList{"PHPSESSID=" + kSession};
    QTest::newRow("full: no query, the address read as one") << true << "" << QStringList{"PHPSESSID=" + kSession};
    QTest::newRow("a session id in the address is replaced")
        << false << "?PHPSESSID=forged&cam=4" << QStringList{"PHPSESSID=" + kSession, "cam=4"};
}

void tst_CanvasSnapshot::upload_carries_picture_fields_and_cookie()
{
    QFETCH(bool, full);
    QFETCH(QString, query);
    QFETCH(QStringList, fields);
    SnapshotView s;
    QVERIFY(s.start());
    const QImage shot = full ? s.view->get_snapshot_full(kSession, s.upload_url(query))
                             : s.view->get_snapshot(kSession, s.upload_url(query));
    QVERIFY(!shot.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(s.uploads().size(), 1, 15000);
    const RecordedRequest request = s.uploads().first();
    QCOMPARE(request.path, QStringLiteral("/up.php"));
    QVERIFY(request.raw_query.isEmpty());
    const Upload upload = UploadReceiver::parse(request);
    QVERIFY2(upload.faults.isEmpty(), qPrintable(upload.faults.join('\n')));
    QCOMPARE(upload.cookie, "PHPSESSID=" + kSession.toUtf8());
    QVERIFY(!request.has_header("Set-Cookie"));
    QStringList got;
    for (auto it = upload.fields.cbegin(); it != upload.fields.cend(); ++it)
        got << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(got, fields);

    const UploadPart* picture = upload.file(QStringLiteral("image"));
    QVERIFY(picture);
    QCOMPARE(picture->file_name, QStringLiteral("test.jpg"));
    QCOMPARE(picture->content_type, QByteArray("image/jpg"));
    QVERIFY(picture->content.startsWith("\xff\xd8"));
    const QImage jpeg = QImage::fromData(picture->content, "JPG");
    QCOMPARE(jpeg.size(), full ? QSize(640, 360) : QSize(320, 180));
    QVERIFY(banded(jpeg, 20, 5, jpeg.height() / 3));
    QString why;
    QVERIFY2(screen_pattern::shows_bars(jpeg, &why), qPrintable(why));
}

void tst_CanvasSnapshot::upload_outcome_logged_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("line");
    QTest::newRow("200: done") << int(UploadReceiver::Answer::Ok)
                               << "[INFO] Plugin :: uploadImage_multipart :: done :: status 200";
    QTest::newRow("500: failed") << int(UploadReceiver::Answer::ServerError)
                                 << "[ERROR] Plugin :: uploadImage_multipart :: failed :: status 500 :: ";
    QTest::newRow("dropped connection: failed") << int(UploadReceiver::Answer::Drop)
                                                << "[ERROR] Plugin :: uploadImage_multipart :: failed :: status 0 :: ";
}

void tst_CanvasSnapshot::upload_outcome_logged()
{
    QFETCH(int, answer);
    QFETCH(QString, line);
    SnapshotView s{UploadReceiver::Answer(answer)};
    QVERIFY(s.start());
    LogCapture log;
    s.view->get_snapshot(kSession, s.upload_url(QStringLiteral("?cam=4")));
    QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("uploadImage_multipart :: done"))
                                 || log.any_contains(QStringLiteral("uploadImage_multipart :: failed")),
                             15000);
    const QStringList outcome = log.matching(QStringLiteral("uploadImage_multipart :: "));
    QVERIFY2(log.lines_starting(line).size() == 1, qPrintable(outcome.join('\n')));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: session id ***")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin :: headers value PHPSESSID - ***")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Plugin :: headers value cam - 4")));
    for (const QString& l : log.lines())
        QVERIFY2(!l.contains(kSession), qPrintable(l));
}

void tst_CanvasSnapshot::log_file_holds_no_session_id()
{
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.Ostrel")));
    log_reset_for_tests();
    QFile::remove(log_file_path());
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(log_message_handler);
    {
        SnapshotView s(UploadReceiver::Answer::ServerError);
        QVERIFY(s.start());
        // The session id in the page's address, the form field and the cookie.
        s.view->get_snapshot_full(kSession, s.upload_url(QStringLiteral("?PHPSESSID=") + kSession));
        s.view->get_snapshot(kSession, s.upload_url(QStringLiteral("?PHPSESSID=") + kSession));
        QTRY_COMPARE_WITH_TIMEOUT(s.uploads().size(), 2, 15000);
        auto logged = [] {
            QFile f(log_file_path());
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged().count(QStringLiteral("uploadImage_multipart :: failed")) == 2, 15000);
        const QString text = logged();
        QVERIFY(text.contains(QStringLiteral("headers value PHPSESSID - ***")));
        QVERIFY(text.contains(QStringLiteral("send image params :: PHPSESSID + ***")));
        QVERIFY2(!text.contains(kSession), qPrintable(text));
    }
    qInstallMessageHandler(nullptr);
    log_reset_for_tests();
    Http_singleton::instance()->set_log_level(0);
}

QTEST_MAIN(tst_CanvasSnapshot)
#include "tst_CanvasSnapshot.moc"
