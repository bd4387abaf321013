// Download benchmarks, run through tests/support/run_test.sh:
//   --row:       a 1 GiB file through a multi-file download row (transfer,
//                digest, journal) against `curl -s --http1.0 URL | sha256sum`;
//   --integrity: the integrity check of 60 files of 50 MB against sha256sum,
//                page cache warm.
// Each side runs in turn, --repeat times; the figures are medians.
#include "app/JSONparser.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/FileDigest.h"
#include "downloads/ZeDownload_log.h"
#include "export/IntegrityCheck.h"
#include "support/ProcessMemory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
const QString kDay = QStringLiteral("2024-05-03");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Resident memory now and at its peak, in MB.
double status_mb(const char* key)
{
    return double(std::max<qint64>(0, status_kb(key))) / 1024.0;
}

bool make_file(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (qint64 done = 0; done < bytes; done += block.size()) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (f.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    return true;
}

double shell_seconds(const QString& command, QByteArray* out = nullptr)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (out)
        *out = p.readAllStandardOutput();
    return s;
}

int bench_row(int repeat)
{
    const QString served = QDir::tempPath() + QStringLiteral("/served");
    QDir().mkpath(served);
    const qint64 size = qint64(1) << 30;
    const QString name = QStringLiteral("142500_big.zevideo");
    if (!make_file(served + QLatin1Char('/') + name, size))
        return 1;
    const QString digest = file_sha256(served + QLatin1Char('/') + name);
    {
        QFile d(served + QLatin1Char('/') + name + QStringLiteral(".sha256"));
        d.open(QIODevice::WriteOnly);
        d.write(digest.toLatin1());
    }
    const QString port_file = QDir::tempPath() + QStringLiteral("/port");
    QProcess server;
    server.start(QStringLiteral("python3"),
                 {QStringLiteral(OSTREL_SOURCE_DIR "/bench/serve_file.py"), served, port_file});
    if (!QTest::qWaitFor([&] { return QFileInfo(port_file).size() > 0; }, 10000))
        return 1;
    QFile pf(port_file);
    pf.open(QIODevice::ReadOnly);
    const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(QString::fromLatin1(pf.readAll()), name);

    std::printf("file: %lld bytes from a python sendfile server on 127.0.0.1, HTTP/1.0\n", size);
    std::printf("  run  curl|sha256sum MB/s   row MB/s   ratio   row peak RSS rise MB\n");
    std::vector<double> curl_rates, row_rates, ratios, rises;
    const QString root = QDir::tempPath() + QStringLiteral("/brivane_bench");
    for (int run = 0; run < repeat; ++run) {
        QByteArray out;
        const double curl_s = shell_seconds(QStringLiteral("curl -s --http1.0 '%1' | sha256sum").arg(url), &out);
        if (!out.startsWith(digest.toLatin1())) {
            std::printf("curl digest differs\n");
            return 1;
        }
        QDir(root).removeRecursively();
        QDir().mkpath(root + QLatin1Char('/') + kDay);
        DownloadFileRecord r;
        r.set_file_name(name);
        r.set_file_size(QString::number(size / 1024));
        r.set_file_url(url + QStringLiteral("?zectrl=zedownload"));
        r.set_file_path(root + QLatin1Char('/') + kDay + QLatin1Char('/') + name);
        r.set_archive_path(root);
        r.set_date(kDay);
        r.set_time(QStringLiteral("142500"));
        reset_peak();
        const double before = status_mb("VmRSS:");
        QElapsedTimer t;
        t.start();
        {
            DownloadMultiItems_Presentation row({r}, root);
            row.set_total_size(size / 1024);
            row.start_downloading_item();
            if (!QTest::qWaitFor([&] { return row.isFinished(); }, 600000) || row.downloaded_files().size() != 1) {
                std::printf("row failed: %s\n", qPrintable(row.downloadInfoLabel->text()));
                return 1;
            }
        }
        const double row_s = double(t.nsecsElapsed()) / 1e9;
        const double rise = status_mb("VmHWM:") - before;
        const QJsonArray journal = JSONparser(nullptr).get_json_array(root + QLatin1Char('/') + kDay + "/hash.json");
        if (journal.size() != 1) {
            std::printf("no journal entry\n");
            return 1;
        }
        const double mb = double(size) / 1e6;
        curl_rates.push_back(mb / curl_s);
        row_rates.push_back(mb / row_s);
        ratios.push_back(curl_s / row_s);
        rises.push_back(rise);
        std::printf("  %3d  %19.0f  %9.0f  %6.2f  %20.1f\n", run + 1, mb / curl_s, mb / row_s, curl_s / row_s, rise);
        std::fflush(stdout);
    }
    std::printf("median %18.0f  %9.0f  %6.2f  %20.1f\n", median(curl_rates), median(row_rates), median(ratios),
                median(rises));
    server.kill();
    server.waitForFinished();
    return 0;
}

int bench_integrity(int repeat)
{
    const QString root = QDir::tempPath() + QStringLiteral("/brivane_check");
    const QString day = root + QLatin1Char('/') + kDay;
    QDir().mkpath(day);
    constexpr int kFiles = 60;
    constexpr qint64 kSize = 50 * 1000 * 1000;
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = day + QStringLiteral("/%1_cam.zevideo").arg(100000 + i);
        if (!make_file(path, kSize))
            return 1;
        DownloadFileRecord r = parse_download_path(path);
        r.set_file_sha(file_sha256(path));
        JSONparser(nullptr).log_file_hash(r);
        paths.append(path);
    }
    const QString command = QStringLiteral("sha256sum ") + day + QStringLiteral("/*.zevideo > /dev/null");
    shell_seconds(command);  // warms the page cache
    const double mb = double(kFiles) * double(kSize) / 1e6;
    std::printf("%d files of %lld bytes (%.0f MB), page cache warm\n", kFiles, kSize, mb);
    std::printf("  run  sha256sum MB/s   check MB/s   ratio\n");
    std::vector<double> sums, checks, ratios;
    for (int run = 0; run < repeat; ++run) {
        const double sum_s = shell_seconds(command);
        IntegrityCheck check(day);
        bool verdict = false;
        bool ended = false;
        QObject::connect(&check, &IntegrityCheck::end_check, [&](bool ok) {
            verdict = ok;
            ended = true;
        });
        QElapsedTimer t;
        t.start();
        check.start();
        check.wait();
        const double check_s = double(t.nsecsElapsed()) / 1e9;
        QCoreApplication::processEvents();
        if (!ended || !verdict) {
            std::printf("check failed\n");
            return 1;
        }
        sums.push_back(mb / sum_s);
        checks.push_back(mb / check_s);
        ratios.push_back(sum_s / check_s);
        std::printf("  %3d  %14.0f  %11.0f  %6.2f\n", run + 1, mb / sum_s, mb / check_s, sum_s / check_s);
        std::fflush(stdout);
    }
    std::printf("median %13.0f  %11.0f  %6.2f\n", median(sums), median(checks), median(ratios));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int repeat = 5;
    bool row = false, integrity = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--row")
            row = true;
        else if (a == "--integrity")
            integrity = true;
        else if (a == "--repeat" && i + 1 < argc)
            repeat = QByteArray(argv[++i]).toInt();
    }
    if (!row && !integrity)
        row = integrity = true;
    int rc = 0;
    if (row)
        rc |= bench_row(repeat);
    if (integrity)
        rc |= bench_integrity(repeat);
    return rc;
}
