// Transcode of a 60 s 1080p clip at "HIGH" against the ffmpeg command with
// the same encoder settings, scaler and threads (CPU seconds), then the
// upload of its minute over HTTPS on 127.0.0.1 against curl posting the same
// body to the same route (bytes per second, and the uploading process's peak
// memory over the body size). The server runs in a child process of its own
// so that its buffers do not count.
#include "BenchTools.h"
#include "app/Http_singleton.h"
#include "support/FakePlatformServer.h"
#include "support/MediaMaker.h"
#include "support/TestCerts.h"
#include "transcode/UploadStream.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transmitter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using bench_tools::cpu_seconds;
using bench_tools::status_kb;

namespace {
const QString kCode = QStringLiteral("BenchCode42");

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

void trust(const QString& ca_path)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(ca_path));
    QSslConfiguration::setDefaultConfiguration(tls);
}

int serve()
{
    FakePlatformServer server;
    server.set_code(kCode);
    std::printf("%s %s\n", qPrintable(server.port_text()), qPrintable(TestCerts::instance().ca().cert_path));
    std::fflush(stdout);
    return QCoreApplication::exec();  // until the parent ends it
}

// Nanoseconds at which the transmitter said it posts its request ("send
// frame :: data size" comes right before the post).
std::atomic<qint64> g_post_ns{0};
QElapsedTimer g_clock;

void note_post(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("send frame :: data size")))
        g_post_ns = g_clock.nsecsElapsed();
}

// One transmitter upload of a pair; prints seconds, the peak and the resident
// memory before it, in kB.
int upload(const QStringList& a)
{
    trust(a.value(4));
    Ze_Transmitter t;
    t.set_server(QStringLiteral("127.0.0.1"), a.value(1), kCode);
    t.set_files(a.value(2), a.value(3), QString());
    t.set_origin_filename(a.value(2));
    QSignalSpy done(&t, &Ze_Transmitter::finished);
    QSignalSpy failed(&t, &Ze_Transmitter::error);
    // A free-running event loop, as the program's: the network thread takes
    // the body from the owner's thread.
    QEventLoop loop;
    QObject::connect(&t, &Ze_Transmitter::finished, &loop, &QEventLoop::quit);
    QObject::connect(&t, &Ze_Transmitter::error, &loop, &QEventLoop::quit);
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(note_post);
    const qint64 rss_before = status_kb("VmRSS:");
    g_clock.start();
    t.start();
    loop.exec();
    const qint64 end_ns = g_clock.nsecsElapsed();
    const double seconds = double(end_ns) / 1e9;
    const double request_seconds = double(end_ns - g_post_ns) / 1e9;
    const qint64 peak = status_kb("VmHWM:");
    // What building the body costs (read, copy, digest), timed apart after.
    double build_seconds = 0;
    {
        Ze_Transmitter reader;
        reader.readSeek(a.value(3));
        QFile file(a.value(2));
        file.open(QIODevice::ReadOnly);
        QElapsedTimer build;
        build.start();
        const UploadStream::Upload u = UploadStream::frame_upload(QStringLiteral("127.0.0.1"), a.value(1), kCode,
                                                                  reader.get_frames(), QStringLiteral("202405011200"),
                                                                  &file);
        build_seconds = double(build.nsecsElapsed()) / 1e9;
        Q_UNUSED(u);
    }
    std::printf("%d %.4f %lld %lld %.4f %.4f\n", int(done.size()), seconds, peak, rss_before, build_seconds,
                request_seconds);
    return done.isEmpty() ? 1 : 0;
}
} // namespace

// The same body through a plain QNetworkAccessManager: what Qt's own HTTP
// stack gives, for reference.
int plain_post(const QStringList& a)
{
    trust(a.value(3));
    QFile f(a.value(2));
    f.open(QIODevice::ReadOnly);
    const QByteArray body = f.readAll();
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:") + a.value(1) + QStringLiteral("/cgi-bin/zerecimport")));
    request.setRawHeader("Content-Type", QByteArray("multipart/form-data; boundary=") + UploadStream::kBoundary);
    request.setRawHeader("Referer", "https://127.0.0.1:" + a.value(1).toLatin1());
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = manager.post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%d %.4f\n", reply->error() == QNetworkReply::NoError ? 1 : 0, double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("serve"))
        return serve();
    if (args.value(0) == QLatin1String("upload"))
        return upload(args);
    if (args.value(0) == QLatin1String("plain"))
        return plain_post(args);
    const int repeat = std::max(1, args.value(args.indexOf(QStringLiteral("--repeat")) + 1).toInt());
    const bool skip_transcode = args.contains(QStringLiteral("--upload-only"));

    const QString dir = QDir::tempPath() + QStringLiteral("/bench_transcode/");
    QDir().mkpath(dir);
    const QString clip = dir + QStringLiteral("clip1080.mp4");
    if (!QFile::exists(clip)
        && !MediaMaker::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=60", "-c:v",
                                    "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip},
                                   nullptr, 600000)) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    std::printf("clip: %s, 1920x1080 25 fps 60 s (testsrc2), %lld bytes\n", qPrintable(clip),
                QFileInfo(clip).size());

    QList<double> ours;
    QList<double> theirs;
    QString folder;
    for (int r = 0; r < (skip_transcode ? 1 : repeat); ++r) {
        double c0 = cpu_seconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        {
            Ze_Transcode t;
            t.set_filename(clip);
            t.add_output_subfolder(QStringLiteral("bench/"));
            t.set_file_datetime(QStringLiteral("2024-05-01 12:00:00"));
            t.set_quality(QStringLiteral("HIGH (1920x1080)"));
            QSignalSpy done(&t, &Ze_Transcode::finished);
            t.start();
            (void)QTest::qWaitFor([&] { return t.isFinished(); }, 1800000);
            QCoreApplication::processEvents();
            folder = t.get_output_folder();
            if (done.isEmpty()) {
                std::fprintf(stderr, "transcode failed\n");
                return 1;
            }
        }
        ours << cpu_seconds(RUSAGE_SELF) - c0;
        if (skip_transcode)
            break;
        const double our_wall = double(wall.elapsed()) / 1000;
        c0 = cpu_seconds(RUSAGE_CHILDREN);
        wall.restart();
        if (!MediaMaker::run_ffmpeg({"-i", clip, "-an", "-vf", "scale=1920:1080", "-pix_fmt", "yuv420p", "-c:v",
                                     "libx264", "-crf", "10", "-g", "25", "-f", "null", "-"},
                                    nullptr, 1800000)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs << cpu_seconds(RUSAGE_CHILDREN) - c0;
        std::printf("run %d: transcoder %.1f s CPU (%.1f s wall), ffmpeg %.1f s CPU (%.1f s wall), ratio %.3f\n", r + 1,
                    ours.last(), our_wall, theirs.last(), double(wall.elapsed()) / 1000, ours.last() / theirs.last());
        std::fflush(stdout);
    }
    if (!skip_transcode)
        std::printf("transcode CPU ratio, median: %.3f (target <= 1.1)\n", median(ours) / median(theirs));

    // The upload of the minute, from a copy outside the transmission folder
    // (uploads there are removed once sent).
    const QString data = dir + QStringLiteral("1_20240501_120000.zevideo");
    const QString seek = dir + QStringLiteral("1_20240501_120000.zeseek");
    QFile::remove(data);
    QFile::remove(seek);
    if (!QFile::copy(folder + QStringLiteral("1_20240501_120000.zevideo"), data)
        || !QFile::copy(folder + QStringLiteral("1_20240501_120000.zeseek"), seek))
        return 1;
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve")});
    if (!server.waitForReadyRead(120000))
        return 1;
    const QStringList said = QString::fromUtf8(server.readLine()).trimmed().split(QLatin1Char(' '));
    const QString port = said.value(0);
    const QString ca = said.value(1);
    trust(ca);

    Ze_Transmitter reader;
    reader.readSeek(seek);
    QFile file(data);
    file.open(QIODevice::ReadOnly);
    const UploadStream::Upload body = UploadStream::frame_upload(
        QStringLiteral("127.0.0.1"), port, kCode, reader.get_frames(),
        reader.get_frames().first().get_timestamp().left(12), &file);
    const QString body_path = dir + QStringLiteral("body");
    QFile out(body_path);
    out.open(QIODevice::WriteOnly);
    out.write(body.body);
    out.close();
    const double mb = double(body.body.size()) / 1048576.0;
    std::printf("minute: %d frames, body %.1f MiB\n", int(reader.get_frames().size()), mb);

    QList<double> q_rate;
    QList<double> c_rate;
    QList<double> memory;
    QList<double> p_rate;
    QList<double> build_times;
    QList<double> r_rate;
    for (int r = 0; r < repeat + 1; ++r) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("upload"), port, data, seek, ca});
        child.waitForFinished(600000);
        const QStringList got = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (got.value(0) != QLatin1String("1")) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(got.join(' ')));
            return 1;
        }
        q_rate << double(body.body.size()) / got.value(1).toDouble();
        memory << double(got.value(2).toLongLong() - got.value(3).toLongLong()) / 1024.0 / mb;
        build_times << got.value(4).toDouble();
        r_rate << double(body.body.size()) / got.value(5).toDouble();

        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-s", "-o", "/dev/null", "-w", "%{time_total} %{http_code}", "--cacert", ca, "-H",
                    "Content-Type: multipart/form-data; boundary=" + QString::fromLatin1(UploadStream::kBoundary), "-H",
                    "Referer: https://127.0.0.1:" + port, "-H", "Expect:", "--data-binary", "@" + body_path,
                    "https://127.0.0.1:" + port + "/cgi-bin/zerecimport"});
        curl.waitForFinished(600000);
        const QStringList c = QString::fromUtf8(curl.readAllStandardOutput()).split(QLatin1Char(' '));
        if (c.value(1) != QLatin1String("200"))
            return 1;
        c_rate << double(body.body.size()) / c.value(0).toDouble();
        QProcess plain;
        plain.start(QCoreApplication::applicationFilePath(), {QStringLiteral("plain"), port, body_path, ca});
        plain.waitForFinished(600000);
        const QStringList p = QString::fromUtf8(plain.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        p_rate << double(body.body.size()) / p.value(1).toDouble();
        std::printf("upload %d: transmitter request %.1f MiB/s (whole item with key check and body %.1f MiB/s), "
                    "curl %.1f MiB/s, plain Qt post %.1f MiB/s, peak memory above start %.2f x body, body built in "
                    "%.3f s\n",
                    r + 1, r_rate.last() / 1048576, q_rate.last() / 1048576, c_rate.last() / 1048576, p_rate.last() / 1048576, memory.last(), build_times.last());
        std::fflush(stdout);
    }
    server.kill();
    server.waitForFinished();
    std::printf("upload rate ratio to curl, median: request %.3f (target >= 0.9), whole item %.3f; plain Qt post "
                "%.3f; peak memory / body, median: %.2f\n",
                median(r_rate) / median(c_rate), median(q_rate) / median(c_rate), median(p_rate) / median(c_rate),
                median(memory));
    return 0;
}
