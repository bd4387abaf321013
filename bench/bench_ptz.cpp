// PTZ command latency on loopback: from the page's move (Canvas::pluginptz,
// what the bridge calls for "ptz_control") and from a mouse press on the view
// to the camera fixture's receipt of the authorised request, per driver, with
// the HTTP exchanges per command once authenticated; and the same request
// sent by the curl command on one kept connection for comparison. Run through
// tests/support/run_test.sh.
#include "BenchStats.h"
#include "BenchTools.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif.h"
#include "support/CanvasInput.h"
#include "support/FakeAxisCamera.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeHikCamera.h"
#include "support/FakeOnvifCamera.h"
#include "video/Canvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {
using bench_tools::now_us;
using bench_tools::load_average;

// Runs the event loop until done() holds (looked at every millisecond).
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}

// A fake camera that notes when each authorised PTZ request arrived.
template <class Base>
class Timed : public Base
{
public:
    template <class... Args>
    explicit Timed(Args&&... args) : Base(std::forward<Args>(args)...)
    {
    }
    ~Timed() override { this->stop(); }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    qint64 at(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.at(i);
    }

protected:
    FixtureReply answer(const RecordedRequest& r) override
    {
        if (r.path.contains(QLatin1String("ptz"), Qt::CaseInsensitive)) {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(now_us());
        }
        return Base::answer(r);
    }

private:
    std::mutex mutex;
    std::vector<qint64> times;
};

struct Samples {
    std::vector<double> ms;
    void add(qint64 us) { ms.push_back(double(us) / 1000.0); }
};

void print(const char* driver, const char* what, const Samples& s, const QString& extra = QString())
{
    const double max = s.ms.empty() ? 0 : *std::max_element(s.ms.begin(), s.ms.end());
    std::printf("  %-7s %-36s %4zu %8.2f %8.2f %8.2f  %s\n", driver, what, s.ms.size(), percentile(s.ms, 50),
                percentile(s.ms, 99), max, qPrintable(extra));
}

struct Result {
    Samples page_receipt, page_answer, press_receipt, tick_receipt, curl_first_byte, curl_total;
    double exchanges = 0, curl_exchanges = 0;
    int curl_connections = 0;
};

// The same request N times with the curl command, on one connection.
void run_curl(FakeCamera& camera, const RecordedRequest& request, int n, bool digest, Result& out)
{
    const int before = camera.server().request_count();
    const int connections = camera.server().connection_count();
    QStringList args{QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("%{time_starttransfer} %{time_total}\\n")};
    if (digest)
        args << QStringLiteral("--digest") << QStringLiteral("-u")
             << camera.options().user + QLatin1Char(':') + camera.options().password;
    QTemporaryFile body;
    if (request.method != "GET") {
        if (!body.open())
            return;
        body.write(request.body);
        body.flush();
        args << QStringLiteral("-X") << QString::fromLatin1(request.method) << QStringLiteral("-H")
             << QStringLiteral("Content-Type: ") + QString::fromLatin1(request.header("Content-Type"))
             << QStringLiteral("--data-binary") << QLatin1Char('@') + body.fileName();
    }
    const QString url = camera.protocol() + QStringLiteral("://") + camera.host() + QLatin1Char(':') + camera.port_text()
        + QString::fromLatin1(request.target);
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(120000);
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2)
            continue;
        out.curl_first_byte.add(qint64(f[0].toDouble() * 1e6));
        out.curl_total.add(qint64(f[1].toDouble() * 1e6));
    }
    int exchanges = 0;
    const QList<RecordedRequest> requests = camera.server().requests();
    for (qsizetype i = before; i < requests.size(); ++i)
        exchanges += requests[i].header("User-Agent").startsWith("curl/") ? 1 : 0;
    out.curl_exchanges = double(exchanges) / n;
    out.curl_connections = camera.server().connection_count() - connections;
}

template <class Camera>
Result run_driver(const QString& driver, Camera& camera, int moves, int presses)
{
    Result result;
    Canvas view;
    view.resize(960, 540);
    view.set_event_types({QStringLiteral("holdclic"), QStringLiteral("area"), QStringLiteral("zoom")});
    view.set_has_event_types(true);
    view.set_ptz_status_ms(600000);
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(QColor(32, 32, 32));
    canvas_input::show_still(view, picture);
    const FakeCamera::Options& o = camera.options();
    const QString user = o.auth == FakeCamera::Auth::None && driver != QLatin1String("onvif") ? QString() : o.user;
    view.set_native_ptz(driver, camera.protocol(), camera.host(), camera.port_text(), user, o.password, 1.0, 1.0,
                        QStringLiteral("1"));
    view.connect_ptz_driver();
    NativePTZInterface* ptz = view.get_native_ptz();
    const bool ready = wait_until(
        [&] {
            if (auto* onvif = qobject_cast<Onvif*>(ptz))
                return onvif->is_ready() && ptz->is_request_finished();
            return !ptz->supportedModes().isEmpty() && ptz->is_request_finished();
        },
        20000);
    if (!ready || !view.native_path()) {
        std::printf("  %s: the driver did not become ready\n", qPrintable(driver));
        return result;
    }
    qint64 answered_us = 0;
    qint64 tick_us = 0;
    size_t seen = 0;
    QObject scope;  // goes before the counters above: the view's teardown may still signal
    QObject::connect(ptz, &NativePTZInterface::send_request_finished, &scope, [&] { answered_us = now_us(); });

    // One move before counting: the driver has learnt the authentication.
    view.pluginptz(QStringLiteral("10,0,0"), QStringLiteral("continuous"), QStringLiteral("5"));
    wait_until([&] { return ptz->is_request_finished() && camera.count() > 0; });
    const int requests_before = camera.server().request_count();
    for (int i = 0; i < moves; ++i) {
        const size_t before = camera.count();
        answered_us = 0;
        const qint64 t0 = now_us();
        view.pluginptz(QStringLiteral("%1,%2,0").arg(20 + i % 2 * 10).arg(i % 3), QStringLiteral("continuous"),
                       QStringLiteral("5"));
        if (!wait_until([&] { return camera.count() > before && answered_us && ptz->is_request_finished(); })) {
            std::printf("  %s: move %d lost\n", qPrintable(driver), i);
            continue;
        }
        result.page_receipt.add(camera.at(before) - t0);
        result.page_answer.add(answered_us - t0);
    }
    result.exchanges = double(camera.server().request_count() - requests_before) / moves;
    const RecordedRequest reference = camera.commands().last();  // the last page move

    // Mouse presses: the hold timer fires after 250 ms and the move goes out;
    // the release's stop burst is let finish before the next press.
    QObject::connect(view.get_hold_timer(), &QTimer::timeout, &scope, [&] {
        if (!tick_us) {
            tick_us = now_us();
            seen = camera.count();
        }
    });
    for (int i = 0; i < presses; ++i) {
        tick_us = 0;
        const QPointF at(700 + i % 2 * 40, 380);
        const qint64 t0 = now_us();
        canvas_input::press(&view, at);
        if (!wait_until([&] { return tick_us && camera.count() > seen; })) {
            std::printf("  %s: press %d sent nothing\n", qPrintable(driver), i);
            canvas_input::release(&view, at);
            continue;
        }
        result.press_receipt.add(camera.at(seen) - t0);
        result.tick_receipt.add(camera.at(seen) - tick_us);
        canvas_input::release(&view, at);
        wait_until([&] { return view.get_pending_stop_retries() == 0 && ptz->is_request_finished(); }, 20000);
    }

    // The same request with the curl command.
    if (!reference.target.isEmpty())
        run_curl(camera, reference, moves, o.auth == FakeCamera::Auth::Digest, result);
    return result;
}

void report(const char* driver, const Result& r)
{
    print(driver, "page move -> camera receipt", r.page_receipt,
          QStringLiteral("%1 HTTP exchanges per command").arg(r.exchanges, 0, 'f', 2));
    print(driver, "page move -> driver's answer", r.page_answer);
    print(driver, "mouse press -> receipt (250 ms hold)", r.press_receipt);
    print(driver, "hold timer tick -> receipt", r.tick_receipt);
    print(driver, "curl: first byte of the answer", r.curl_first_byte,
          QStringLiteral("%1 exchanges per request, %2 connection(s)")
              .arg(r.curl_exchanges, 0, 'f', 2)
              .arg(r.curl_connections));
    print(driver, "curl: whole transfer", r.curl_total);
    // curl's first byte of the answer comes after the camera's receipt: the
    // first ratio is in curl's favour, the second compares like with like.
    const double receipt = percentile(r.page_receipt.ms, 99), first_byte = percentile(r.curl_first_byte.ms, 99);
    const double answer = percentile(r.page_answer.ms, 99), total = percentile(r.curl_total.ms, 99);
    if (first_byte > 0 && total > 0)
        std::printf("  %-7s p99 ratios: receipt / curl's first byte %.2f, answer / curl's whole transfer %.2f\n", driver,
                    receipt / first_byte, answer / total);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int moves = 200;
    int presses = 20;
    QStringList drivers{QStringLiteral("axis"), QStringLiteral("hik"), QStringLiteral("hanwha"), QStringLiteral("onvif")};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--moves"))
            moves = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--presses"))
            presses = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--drivers"))
            drivers = args[i + 1].split(QLatin1Char(','));
    }
    std::printf("PTZ commands on 127.0.0.1, %d page moves and %d mouse presses per driver, load %s\n", moves, presses,
                qPrintable(load_average(3)));
    std::printf("  %-7s %-36s %4s %8s %8s %8s\n", "driver", "measure", "n", "p50 ms", "p99 ms", "max ms");
    FakeCamera::Options digest;
    digest.auth = FakeCamera::Auth::Digest;
    for (const QString& d : drivers) {
        Result r;
        if (d == QLatin1String("axis")) {
            Timed<FakeAxisCamera> camera(FakeAxisCamera::Kind::Ptz, digest);
            camera.set_command_reply(FixtureReply::text("OK"));
            if (!camera.start())
                return 1;
            r = run_driver(d, camera, moves, presses);
        } else if (d == QLatin1String("hik")) {
            Timed<FakeHikCamera> camera(digest);
            if (!camera.start())
                return 1;
            r = run_driver(d, camera, moves, presses);
        } else if (d == QLatin1String("hanwha")) {
            Timed<FakeHanwhaCamera> camera(digest);
            if (!camera.start())
                return 1;
            r = run_driver(d, camera, moves, presses);
        } else if (d == QLatin1String("onvif")) {
            Timed<FakeOnvifCamera> camera(FakeOnvifCamera::Camera{}, FakeCamera::Options());
            if (!camera.start())
                return 1;
            r = run_driver(d, camera, moves, presses);
        }
        report(qPrintable(d), r);
    }
    std::printf("load at the end %s\n", qPrintable(load_average(3)));
    return 0;
}
