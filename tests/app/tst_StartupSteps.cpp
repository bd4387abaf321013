#include "app/ExportCodec.h"
#include "app/ExternalServer.h"
#include "app/Startup.h"
#include "app/SystemTimer.h"

#include <QElapsedTimer>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The pure steps of start-up: back-end choice, import address, codec table.
class tst_StartupSteps : public QObject
{
    Q_OBJECT
private slots:
    void renderBackendForHint_data();
    void renderBackendForHint();
    void importUrl_data();
    void importUrl();
    void chromiumFlagsKeepWhatIsThere_data();
    void chromiumFlagsKeepWhatIsThere();
    void codecTableRows();
    void findExportCodec_data();
    void findExportCodec();
    void exportEncoderByNameThenCodec_data();
    void exportEncoderByNameThenCodec();
    void timingEntryPointsAreSet();
};

Q_DECLARE_METATYPE(RenderBackend)

void tst_StartupSteps::renderBackendForHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<RenderBackend>("backend");
    QTest::newRow("menu OpenGL") << QStringLiteral("OpenGL") << RenderBackend::OpenGL;
    QTest::newRow("lower opengl") << QStringLiteral("opengl") << RenderBackend::OpenGL;
    QTest::newRow("menu Software") << QStringLiteral("Software") << RenderBackend::Software;
    QTest::newRow("automatic") << QStringLiteral("Automatique (système)") << RenderBackend::Rhi;
    QTest::newRow("empty") << QString() << RenderBackend::Rhi;
    QTest::newRow("both words: opengl first") << QStringLiteral("Software OpenGL") << RenderBackend::OpenGL;
    QTest::newRow("other word") << QStringLiteral("vulkan") << RenderBackend::Rhi;
}

void tst_StartupSteps::renderBackendForHint()
{
    QFETCH(QString, hint);
    QFETCH(RenderBackend, backend);
    QCOMPARE(render_backend_for_hint(hint), backend);
}

void tst_StartupSteps::importUrl_data()
{
    QTest::addColumn<QStringList>("servers");  // "address|port" per server
    QTest::addColumn<QString>("url");
    QTest::newRow("no server") << QStringList{} << QString();
    QTest::newRow("first complete") << QStringList{"10.1.2.3|8443"} << QStringLiteral("https://10.1.2.3:8443/importation");
    QTest::newRow("first without port, second complete") << QStringList{"10.1.2.3|", "10.9.9.9|443"} << QString();
    QTest::newRow("first without address") << QStringList{"|443", "10.9.9.9|443"} << QString();
}

void tst_StartupSteps::importUrl()
{
    QFETCH(QStringList, servers);
    QFETCH(QString, url);
    QList<ExternalServer*> list;
    for (const QString& s : servers) {
        auto* server = new ExternalServer(this);
        server->set_address(s.section(QLatin1Char('|'), 0, 0));
        server->set_port(s.section(QLatin1Char('|'), 1, 1));
        list.append(server);
    }
    QCOMPARE(import_url_for(list), url);
    qDeleteAll(list);
}

void tst_StartupSteps::chromiumFlagsKeepWhatIsThere_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("nothing set") << QByteArray() << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("blanks only") << QByteArray("  ") << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("other flags kept") << QByteArray("--disable-gpu --lang=fr")
                                      << QByteArray("--disable-gpu --lang=fr --explicitly-allowed-ports=10080");
    QTest::newRow("port added to a list") << QByteArray("--explicitly-allowed-ports=81,8081 --no-first-run")
                                          << QByteArray("--explicitly-allowed-ports=81,8081,10080 --no-first-run");
    QTest::newRow("port already listed") << QByteArray("--explicitly-allowed-ports=10080,81")
                                         << QByteArray("--explicitly-allowed-ports=10080,81");
    QTest::newRow("not a prefix of another port") << QByteArray("--explicitly-allowed-ports=100800")
                                                  << QByteArray("--explicitly-allowed-ports=100800,10080");
    QTest::newRow("empty list") << QByteArray("--explicitly-allowed-ports=")
                                << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("last occurrence is the one the engine reads")
        << QByteArray("--explicitly-allowed-ports=1 --explicitly-allowed-ports=2")
        << QByteArray("--explicitly-allowed-ports=1 --explicitly-allowed-ports=2,10080");
    QTest::newRow("inside another word is no switch")
        << QByteArray("--x--explicitly-allowed-ports=5")
        << QByteArray("--x--explicitly-allowed-ports=5 --explicitly-allowed-ports=10080");
    QTest::newRow("spacing of the user's text kept")
        << QByteArray("--user-agent=\"a  b\"\t--disable-sync")
        << QByteArray("--user-agent=\"a  b\"\t--disable-sync --explicitly-allowed-ports=10080");
}

void tst_StartupSteps::chromiumFlagsKeepWhatIsThere()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(chromium_flags_allowing_port(before, 10080), after);
}

void tst_StartupSteps::codecTableRows()
{
    QCOMPARE(export_codec_table.size(), 5);
    const QStringList labels{"H.264", "H.265", "MJPEG", "VP9", "RAW"};
    const QStringList encoders{"libx264", "hevc", "mjpeg", "vp9", "raw"};
    const QStringList extensions{".mp4", ".mp4", ".avi", ".webm", ".brivane"};
    const QStringList tags{"H264", "H265", "MJPEG", "VP9", "RAW"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(export_codec_table.at(i).label, labels.at(i));
        QCOMPARE(export_codec_table.at(i).encoder, encoders.at(i));
        QCOMPARE(export_codec_table.at(i).extension, extensions.at(i));
        QCOMPARE(export_codec_table.at(i).tag, tags.at(i));
    }
}

void tst_StartupSteps::findExportCodec_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::newRow("H.265 in a menu text") << QStringLiteral("Export H.265 (MP4)") << QStringLiteral("H265");
    QTest::newRow("case-insensitive") << QStringLiteral("vp9 webm") << QStringLiteral("VP9");
    QTest::newRow("mjpeg") << QStringLiteral("MJPEG_AVI") << QStringLiteral("MJPEG");
    QTest::newRow("raw") << QStringLiteral("raw export") << QStringLiteral("RAW");
    QTest::newRow("no label gives H.264") << QStringLiteral("H264_MP4") << QStringLiteral("H264");
    QTest::newRow("empty gives H.264") << QString() << QStringLiteral("H264");
    QTest::newRow("first in table order") << QStringLiteral("VP9 or H.265") << QStringLiteral("H265");
}

void tst_StartupSteps::findExportCodec()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QCOMPARE(find_export_codec(text).tag, tag);
}

void tst_StartupSteps::exportEncoderByNameThenCodec_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("codecId");
    QTest::newRow("H.264 by name") << 0 << int(AV_CODEC_ID_H264);
    QTest::newRow("H.265 by codec") << 1 << int(AV_CODEC_ID_HEVC);
    QTest::newRow("MJPEG by name") << 2 << int(AV_CODEC_ID_MJPEG);
    QTest::newRow("VP9 by codec") << 3 << int(AV_CODEC_ID_VP9);
    QTest::newRow("RAW has none") << 4 << int(AV_CODEC_ID_NONE);
}

void tst_StartupSteps::exportEncoderByNameThenCodec()
{
    QFETCH(int, row);
    QFETCH(int, codecId);
    const AVCodec* encoder = find_export_encoder(export_codec_table.at(row));
    if (codecId == AV_CODEC_ID_NONE) {
        QVERIFY(!encoder);
        return;
    }
    QVERIFY2(encoder, qPrintable(export_codec_table.at(row).encoder));
    QCOMPARE(int(encoder->id), codecId);
    QVERIFY(av_codec_is_encoder(encoder));
    if (row == 0)
        QCOMPARE(QString::fromLatin1(encoder->name), QStringLiteral("libx264"));
}

void tst_StartupSteps::timingEntryPointsAreSet()
{
    QVERIFY(nt_delay_execution);
    QVERIFY(zw_set_timer_resolution);
    QElapsedTimer t;
    t.start();
    const int64_t interval = -20 * 10000;  // 20 ms, relative
    QCOMPARE(nt_delay_execution(0, &interval), 0L);
    QVERIFY(t.nsecsElapsed() >= 20000000);
    unsigned long actual = 0;
    QCOMPARE(zw_set_timer_resolution(5000, 1, &actual), 0L);
    QVERIFY(actual >= 1);
}

QTEST_GUILESS_MAIN(tst_StartupSteps)
#include "tst_StartupSteps.moc"
