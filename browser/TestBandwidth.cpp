/*
 * Times one libcurl download on a worker thread and turns its figures into a line of the analysis.
 * run() starts a BandwidthTransfer, whose thread performs the request and emits result once. That
 * signal crosses to the tester's own thread, where on_result() writes the line and announces the
 * end. The two objects share no state but those numbers and an atomic stop flag, so the tester can
 * go first. A transfer is deleted by its own finished signal, not by its tester.
 */
#include "browser/TestBandwidth.h"

#include "app/CurlHandles.h"
#include "app/Log.h"
#include "browser/AnalyseTools.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {
// Counts transfer objects, from constructor to destructor, so one counts before its thread starts
// and until its deferred deletion has run.
std::atomic<int> g_live_transfers{0};

// Only the timing matters, so the data is dropped. The full size must be returned: libcurl takes
// any other count as a write error and aborts.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero stops the transfer.
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}
} // namespace

// The download itself, in a thread of its own that deletes itself when done.
class BandwidthTransfer : public QThread
{
    Q_OBJECT
public:
    explicit BandwidthTransfer(QByteArray address) : target(std::move(address))
    {
        ++g_live_transfers;
        connect(this, &QThread::finished, this, &QObject::deleteLater);
        // libcurl must be left before the program shuts it down.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The flag goes first so that the wait is short; without it the thread could run on
            // until its 25 s timeout. The wait itself ends after 3 s at the latest.
            connect(app, &QCoreApplication::aboutToQuit, this, [this] {
                stop();
                wait(3000);
            });
        }
    }
    ~BandwidthTransfer() override { --g_live_transfers; }

    // Callable from any thread. It only sets the flag; the transfer ends when libcurl next calls
    // progress(), and then reports a failure.
    void stop() { stopping.store(true); }

signals:
    void result(bool ok, qint64 bytes, qint64 time_us, qint64 bytes_per_second);

protected:
    // Each way out emits result exactly once, the missing handle included, because the tester
    // stays busy until it arrives.
    void run() override
    {
        CurlEasyPtr easy(curl_easy_init());
        if (!easy) {
            std::fprintf(stderr, "Error while fetching '%s' : %s\n", target.constData(), "no handle");
            emit result(false, 0, 0, 0);
            return;
        }
        char error[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, target.constData());
        curl_limit_protocols(e);
        if (target.contains("https"))
            curl_verify_tls(e);
        // Keeps libcurl from using signals for its timeouts, which is unsuitable outside a
        // single-threaded program.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // An HTTP status of 400 or more becomes an error, so an error page is not timed as if it
        // were the test file.
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, TestBandwidth::kTimeoutS);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stopping);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

        const CURLcode code = curl_easy_perform(e);
        if (code != CURLE_OK) {
            std::fprintf(stderr, "Error while fetching '%s' : %s\n", target.constData(),
                         error[0] ? error : curl_easy_strerror(code));
            emit result(false, 0, 0, 0);
            return;
        }
        curl_off_t bytes = 0;
        curl_off_t time_us = 0;
        curl_off_t speed = 0;
        curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
        curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &time_us);
        curl_easy_getinfo(e, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        emit result(true, qint64(bytes), qint64(time_us), qint64(speed));
    }

private:
    const QByteArray target;
    std::atomic<bool> stopping{false};
};

TestBandwidth::TestBandwidth(AnalyseTools* owner_) : owner(owner_) {}

// The pointer is null once the transfer has deleted itself. Otherwise it is cut off before being
// stopped, so no result reaches a dead tester; its own link to deleteLater stays.
TestBandwidth::~TestBandwidth()
{
    log_message(QStringLiteral("[INFO] Test Bandwidth :: destroy "));
    if (transfer) {
        disconnect(transfer, nullptr, this, nullptr);
        transfer->stop();
    }
}

int TestBandwidth::live_transfers()
{
    return g_live_transfers.load();
}

void TestBandwidth::run()
{
    if (url.isEmpty() || running)
        return;
    running = true;
    transfer = new BandwidthTransfer((url + QLatin1String(kTestPath)).toUtf8());
    connect(transfer, &BandwidthTransfer::result, this, &TestBandwidth::on_result);
    transfer->start();
}

void TestBandwidth::on_result(bool ok, qint64 bytes, qint64 time_us, qint64 bytes_per_second)
{
    if (ok && owner)
        owner->write_line(format_line(bytes, time_us, bytes_per_second));
    // Cleared before the signal, so that a slot on finished can start the next test at once.
    running = false;
    emit finished(ok);
}

// For 262144 bytes in 1050000 µs at 249660 bytes/s: "262144 bytes", "1.050000 sec", "243
// kbyte/sec.". The microseconds are padded to six digits, or 50000 would read as .50000; the speed
// is rounded down.
QString TestBandwidth::format_line(qint64 bytes, qint64 time_us, qint64 bytes_per_second)
{
    const QString data = bytes > 0 ? QString::number(bytes) + QStringLiteral(" bytes") : QString();
    const QString time = time_us > 0 ? QString::number(time_us / 1000000) + QLatin1Char('.')
            + QStringLiteral("%1").arg(time_us % 1000000, 6, 10, QLatin1Char('0')) + QStringLiteral(" sec")
                                     : QString();
    const QString speed = bytes_per_second > 0
        ? QString::number(bytes_per_second / 1024) + QStringLiteral(" kbyte/sec.")
        : QString();
    return QStringLiteral("[INFO] Bandwidth Usage [ DATA ") + data + QStringLiteral(" / TIME ") + time
        + QStringLiteral(" / SPEED ") + speed + QStringLiteral(" ]");
}

#include "TestBandwidth.moc"
