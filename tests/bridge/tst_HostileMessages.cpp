#include "browser/WebFixture.h"

#include "app/Log.h"
#include "bridge/JsInterface.h"
#include "bridge/JsInterfaceFacade.h"
#include "bridge/PageGeometry.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/WebView.h"
#include "support/GuiStallProbe.h"
#include "support/LogCapture.h"
#include "support/LiveCamera.h"
#include "support/ProcessMemory.h"
#include "video/Canvas.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QThread>
#include <QRegularExpression>
#include <QPointer>

#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

using namespace web_fixture;

// Page messages a hostile page may send to a server tab: sizes and places far
// outside the screen or the int range, a resume of a view that runs, a stream
// path naming another host. The program keeps its memory, its GUI thread
// answers, and nothing is sent elsewhere.
class tst_HostileMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void hostileMessages_data();
    void hostileMessages();
    void oversizedPageMessages_data();
    void oversizedPageMessages();
    void oversizedMessagesPastThePagesGuard_data();
    void oversizedMessagesPastThePagesGuard();

private:
    JsInterface* bridge() const { return view->get_js_interface(); }
    PluginController* controller() const { return view->get_plugin_controller(); }
    QJsonObject load_message(const QJsonObject& fields) const;

    LiveCamera camera;
    FixtureServer& server = camera.server;
    FixtureServer elsewhere{FixtureServer::Options::on(QStringLiteral("127.0.0.2"))};
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

namespace {
// Far below what the faults reached (a 100000 x 100000 picture is 40 GB).
constexpr long kMaxResidentKb = 2L * 1024 * 1024;
// Far below one copy of a refused message: it stays in the page.
constexpr long kMaxGrowthKb = 64L * 1024;
// How long the GUI thread may take to answer at any moment.
constexpr qint64 kAnswerMs = 100;

long peak_resident_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The most this process's resident memory grew above where it was, while
// it lives: sampled every few milliseconds from a thread of its own.
class ResidentGrowth
{
public:
    ResidentGrowth() : start(resident_kb())
    {
        sampler.reset(QThread::create([this] {
            while (!stop.load()) {
                const long grown = resident_kb() - start;
                long seen = most.load();
                while (grown > seen && !most.compare_exchange_weak(seen, grown)) {
                }
                QThread::msleep(2);
            }
        }));
        sampler->start();
    }
    ~ResidentGrowth()
    {
        stop = true;
        sampler->wait();
    }
    long most_kb() const { return most.load(); }

private:
    const long start;
    std::atomic<long> most{0};
    std::atomic<bool> stop{false};
    std::unique_ptr<QThread> sampler;
};

bool within(const QRect& r, const QSize& bound)
{
    return r.width() <= bound.width() && r.height() <= bound.height() && qAbs(r.x()) <= 3 * bound.width()
        && qAbs(r.y()) <= 3 * bound.height();
}
} // namespace

void tst_HostileMessages::initTestCase()
{
    QVERIFY(camera.start());
    elsewhere.route("*", "/", FixtureReply::text("elsewhere"), FixtureServer::Match::Prefix);
    QVERIFY(elsewhere.start());
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"hm000001","user_login":"op"})");
    // send_big(kind, n, unit): a message of n times unit, as a logged text,
    // a text message or a field of a message, then a short line after it.
    home.script = QStringLiteral(
        "window.send_big = function(kind, n, unit) {"
        "  var big = unit.repeat(n);"
        "  if (kind === 'log') bridge.log(big);"
        "  else if (kind === 'text') bridge.mesg(big);"
        "  else bridge.mesg({mesg_type: 'page_probe', pad: big});"
        "  bridge.log('after ' + kind);"
        "};"
        "bridge.log('listening');");
    server.route("GET", "/index.php", home.reply());
    start_capture();
    window = std::make_unique<Window>();
    window->window->setGeometry(40, 30, 700, 600);
    view = window->open(server.url(), server.url("/index.php?key=1"));
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("LOG value (string) listening")), 1, 20000);
    stop_capture();
    QVERIFY(view->page_area().has_value());
}

void tst_HostileMessages::cleanupTestCase()
{
    window.reset();
}

void tst_HostileMessages::cleanup()
{
    view->unload_video_plugins();
}

QJsonObject tst_HostileMessages::load_message(const QJsonObject& fields) const
{
    QJsonObject m{{"mesg_type", "video_overlay_load"}, {"video_id", 1},  {"codec", "h264"},
                  {"ip", "127.0.0.1"},                  {"proto", "http"}, {"videoport", server.port()},
                  {"url", "/cgi-bin/zecam?id=1"},       {"left", 10},      {"top", 20},
                  {"width", 320},                       {"height", 240},   {"videobuffer", 200}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

void tst_HostileMessages::hostileMessages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("fields");
    const QJsonObject huge{{"left", 10}, {"top", 10}, {"width", 100000}, {"height", 100000}};
    const QJsonObject out_of_range{{"left", 1e308}, {"top", -1e308}, {"width", 1e308}, {"height", 1e308}};
    QTest::newRow("huge size on load") << "load" << huge;
    QTest::newRow("out-of-range numbers on load") << "load" << out_of_range;
    QTest::newRow("huge size in a position message") << "position" << huge;
    QTest::newRow("out-of-range numbers in a position message") << "position" << out_of_range;
    QTest::newRow("pause on a running direct view") << "pause" << QJsonObject{{"videobuffer", 0}};
    QTest::newRow("stream path naming another host") << "elsewhere" << QJsonObject{};
}

void tst_HostileMessages::hostileMessages()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, fields);
    const QSize bound = PageGeometry::desktop_bound();
    LogCapture log;
    const int requests_before = server.request_count();
    if (kind == QLatin1String("elsewhere"))
        fields.insert("url", QStringLiteral("@127.0.0.2:%1/cgi-bin/zecam?id=1").arg(elsewhere.port()));

    auto probe = std::make_unique<GuiStallProbe>();
    bridge()->mesg(load_message(kind == QLatin1String("position") ? QJsonObject{} : fields));
    QPointer<Canvas> canvas = controller()->find_video_plugin(1) ? controller()->find_video_plugin(1)->get_canvas()
                                                                 : nullptr;
    QVERIFY(canvas);

    if (kind == QLatin1String("elsewhere")) {
        // The view says so and asks nobody.
        QTRY_VERIFY_WITH_TIMEOUT(log.any_contains(QStringLiteral("adresse du flux hors du serveur")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(canvas->get_error_message(), QStringLiteral("NO VIDEO"), 20000);
        QCOMPARE(server.request_count(), requests_before);
    } else {
        // Pictures come, scaled to a view no larger than the desktop.
        QTRY_VERIFY_WITH_TIMEOUT(canvas->get_last_frame_id() > 3, 20000);
    }
    if (kind == QLatin1String("position")) {
        QJsonObject element = fields;
        element.insert("id", 1);
        bridge()->mesg(QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", QJsonArray{element}}});
        const int shown = canvas->get_last_frame_id();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->get_last_frame_id() > shown + 3, 20000);
    }
    if (kind == QLatin1String("pause")) {
        // "pause" is the page's resume: on a running view it changes nothing.
        const int starts = log.count(QStringLiteral(":: start stream parser"));
        bridge()->mesg(QJsonObject{{"mesg_type", "video_control"}, {"video_id", 1}, {"control", "pause"}});
        QTRY_VERIFY(log.any_contains(QStringLiteral("resume :: already running")));
        QCOMPARE(log.count(QStringLiteral(":: start stream parser")), starts);
    }
    if (kind == QLatin1String("load") || kind == QLatin1String("position")) {
        QVERIFY2(within(canvas->geometry(), bound), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(canvas->x()).arg(canvas->y())
                                                                   .arg(canvas->width()).arg(canvas->height())));
        QVERIFY(canvas->get_last_image_size().width() <= bound.width());
        QVERIFY(canvas->get_last_image_size().height() <= bound.height());
        QCOMPARE(log.count(QStringLiteral("géométrie de la page bornée au bureau")), 1);
        QCOMPARE(log.count(QStringLiteral("-2147483648")), 0);
    }
    // Closing the window right after, as a page does when it leaves.
    bridge()->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 1}});
    QTRY_VERIFY(!canvas);
    const qint64 longest = probe->longest_ms();
    probe.reset();

    QVERIFY2(longest < kAnswerMs, qPrintable(QStringLiteral("GUI thread took %1 ms to answer").arg(longest)));
    QVERIFY2(peak_resident_kb() < kMaxResidentKb, qPrintable(QString::number(peak_resident_kb())));
    QCOMPARE(elsewhere.request_count(), 0);
}

namespace {
// The real log handler writing its file, from a line written first, while it lives.
class LogFileRun
{
public:
    LogFileRun()
    {
        QFile::remove(log_file_path());
        log_reset_for_tests();
        previous = qInstallMessageHandler(log_message_handler);
        log_message(QStringLiteral("[INFO] test :: earlier line"));
    }
    ~LogFileRun() { qInstallMessageHandler(previous); }

    static QString text()
    {
        QFile f(log_file_path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The lengths said by the refusal lines, in order.
    static QList<qint64> refused_lengths()
    {
        static const QRegularExpression refusal(
            QStringLiteral("\\[WARN\\] JSInterface :: mesg :: message de la page refusé, trop long :: (\\d+) "
                           "octets \\(limite %1\\)")
                .arg(JsInterface::kMaxMessageBytes));
        QList<qint64> lengths;
        for (auto it = refusal.globalMatch(text()); it.hasNext();)
            lengths << it.next().captured(1).toLongLong();
        return lengths;
    }
    // Nothing lost before, nothing huge written.
    static bool whole_and_small()
    {
        const QString logged = text();
        return logged.contains(QLatin1String("[INFO] test :: earlier line")) && logged.size() < 2 * 1024 * 1024;
    }

private:
    QtMessageHandler previous = nullptr;
};

const QString kHeard = QStringLiteral("[ERROR] JSInterface :: Unknown type page_probe");
} // namespace

namespace {
// A character of three bytes in UTF-8 (U+4E2D).
const QString kWide = QString(QChar(0x4e2d));
// Fewer characters than the limit counts bytes, and three times as many bytes.
constexpr int kWideChars = 16 * 1024 * 1024 - 400;
static_assert(kWideChars < JsInterface::kMaxMessageBytes && 3 * qint64(kWideChars) > JsInterface::kMaxMessageBytes);
} // namespace

void tst_HostileMessages::oversizedPageMessages_data()
{
    QTest::addColumn<QString>("kind");  // "log", "text" or "field", as send_big takes it
    QTest::addColumn<int>("chars");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("refused");
    const QString a = QStringLiteral("a");
    QTest::newRow("100 MB logged by the page") << "log" << 100000000 << a << true;
    QTest::newRow("100 MB text message") << "text" << 100000000 << a << true;
    QTest::newRow("100 MB field of a message") << "field" << 100000000 << a << true;
    QTest::newRow("48 MB of UTF-8 in fewer than 16 Mi characters, logged") << "log" << kWideChars << kWide << true;
    QTest::newRow("48 MB of UTF-8 in fewer than 16 Mi characters, text") << "text" << kWideChars << kWide << true;
    QTest::newRow("48 MB of UTF-8 in fewer than 16 Mi characters, field") << "field" << kWideChars << kWide << true;
    QTest::newRow("1 MB field of a message is heard") << "field" << 1000000 << a << false;
}

void tst_HostileMessages::oversizedPageMessages()
{
    QFETCH(QString, kind);
    QFETCH(int, chars);
    QFETCH(QString, unit);
    QFETCH(bool, refused);
    const qint64 bytes = qint64(chars) * unit.toUtf8().size();
    LogFileRun log;
    auto memory = std::make_unique<ResidentGrowth>();
    auto probe = std::make_unique<GuiStallProbe>();
    view->page()->runJavaScript(QStringLiteral("send_big('%1', %2, '%3')").arg(kind).arg(chars).arg(unit));
    // The page's next line comes after the big one, on the same channel.
    QTRY_VERIFY_WITH_TIMEOUT(LogFileRun::text().contains(QStringLiteral("LOG value (string) after ") + kind), 60000);
    const qint64 longest = probe->longest_ms();
    probe.reset();
    const qint64 grown_kb = memory->most_kb();
    memory.reset();

    // Stopped in the page: the GUI thread never carried nor parsed it.
    QVERIFY2(longest < kAnswerMs, qPrintable(QStringLiteral("GUI thread took %1 ms to answer").arg(longest)));
    QVERIFY2(grown_kb < kMaxGrowthKb, qPrintable(QStringLiteral("grew by %1 kB").arg(grown_kb)));
    QVERIFY2(peak_resident_kb() < kMaxResidentKb, qPrintable(QString::number(peak_resident_kb())));
    const QList<qint64> lengths = LogFileRun::refused_lengths();
    QCOMPARE(lengths.size(), refused ? 1 : 0);
    if (refused)  // the size as sent: the text with the call around it
        QVERIFY2(lengths.first() > bytes && lengths.first() < bytes + 200, qPrintable(QString::number(lengths.first())));
    QCOMPARE(LogFileRun::text().count(kHeard), refused ? 0 : 1);
    QVERIFY(LogFileRun::whole_and_small());
}

void tst_HostileMessages::oversizedMessagesPastThePagesGuard_data()
{
    QTest::addColumn<QString>("kind");  // "log", "text", "field" or "echo"
    QTest::addColumn<QString>("text");
    const QString ascii(JsInterface::kMaxMessageBytes + 1, QLatin1Char('a'));
    const QString wide = kWide.repeated(kWideChars);
    for (const char* kind : {"log", "text", "field", "echo"}) {
        QTest::addRow("%s of one byte past the limit", kind) << kind << ascii;
        QTest::addRow("%s of 48 MB of UTF-8 in fewer than 16 Mi characters", kind) << kind << wide;
    }
}

void tst_HostileMessages::oversizedMessagesPastThePagesGuard()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    // What a page that got round the guard would hand the bridge.
    LogFileRun log;
    QSignalSpy echoed(bridge(), &JsInterface::signalmesg);
    JsInterfaceFacade* page_side = bridge()->facade();
    if (kind == QLatin1String("log"))
        page_side->log(text);
    else if (kind == QLatin1String("text"))
        page_side->mesg(text);
    else if (kind == QLatin1String("field"))
        page_side->mesg(QJsonObject{{"mesg_type", "page_probe"}, {"pad", text}});
    else
        page_side->recv_mesg_from_cpp(QJsonObject{{"mesg_type", "page_probe"}, {"pad", text}});
    const QList<qint64> lengths = LogFileRun::refused_lengths();
    QCOMPARE(lengths.size(), 1);
    QVERIFY(lengths.first() >= JsInterface::utf8_size(text));
    QCOMPARE(LogFileRun::text().count(kHeard), 0);
    QCOMPARE(echoed.size(), 0);
    QVERIFY(LogFileRun::whole_and_small());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_HostileMessages>(argc, argv);
}

#include "tst_HostileMessages.moc"
