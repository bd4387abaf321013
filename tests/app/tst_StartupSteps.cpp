/*
 * Checks the decisions of start-up as direct function calls, without starting the program. Most
 * tests are tables: a row gives the input and the expected result, and the test makes one call and
 * compares. The back end is covered in three layers: the hint alone, the hint against the OpenGL
 * renderer's name, and the step that applies the result to Qt Quick and logs it. The export tests
 * share one codec table, whose row order counts both for the search by text and for the row
 * numbers used here. The back end and the renderer probe are process-wide state, so the test that
 * changes them sets both itself.
 */
#include "app/ExportCodec.h"
#include "app/ExternalServer.h"
#include "app/Startup.h"
#include "app/SystemTimer.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QQuickWindow>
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
    void renderBackendForPlatform_data();
    void renderBackendForPlatform();
    void softwareRasteriserStartsInSoftware_data();
    void softwareRasteriserStartsInSoftware();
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

// Lets the enum travel in the test table, which stores its cells by meta type. It has to stand
// before the first addColumn or QFETCH that names the type.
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
    // Pins the order of the two searches: OpenGL wins even when Software comes first in the text.
    QTest::newRow("both words: opengl first") << QStringLiteral("Software OpenGL") << RenderBackend::OpenGL;
    // An unknown word is no error; it gives the automatic choice, as an empty hint does.
    QTest::newRow("other word") << QStringLiteral("vulkan") << RenderBackend::Rhi;
}

// Looks at the text alone. Whether the platform can do what was asked is settled by
// render_backend_for_platform.
void tst_StartupSteps::renderBackendForHint()
{
    QFETCH(QString, hint);
    QFETCH(RenderBackend, backend);
    QCOMPARE(render_backend_for_hint(hint), backend);
}

namespace {
// One renderer that draws on the processor and one real graphics chip. The llvmpipe text also
// appears word for word in the log line expected further down.
const QString kLlvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
const QString kIntel = QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
} // namespace

// The stored choice against what the platform's OpenGL is.
void tst_StartupSteps::renderBackendForPlatform_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("renderer");  // GL_RENDERER; empty: no OpenGL
    QTest::addColumn<RenderBackend>("backend");
    const QString automatic = QStringLiteral("Automatique (système)");
    const QString gl = QStringLiteral("OpenGL");
    const QString sw = QStringLiteral("Software");
    // With no hint, a renderer known to work in software leads to Qt's own software back end. The
    // following rows give other names such renderers go by, including llvmpipe wrapped inside
    // another name.
    QTest::newRow("none, llvmpipe") << QString() << kLlvmpipe << RenderBackend::Software;
    QTest::newRow("none, softpipe") << QString() << QStringLiteral("softpipe") << RenderBackend::Software;
    QTest::newRow("none, swrast") << QString() << QStringLiteral("Mesa DRI swrast") << RenderBackend::Software;
    QTest::newRow("none, old Mesa rasterizer") << QString() << QStringLiteral("Software Rasterizer")
                                               << RenderBackend::Software;
    QTest::newRow("none, zink on llvmpipe") << QString() << QStringLiteral("zink (llvmpipe (LLVM 15.0.6, 256 bits))")
                                            << RenderBackend::Software;
    QTest::newRow("none, WSL's basic driver") << QString() << QStringLiteral("D3D12 (Microsoft Basic Render Driver)")
                                              << RenderBackend::Software;
    QTest::newRow("none, Windows GDI") << QString() << QStringLiteral("GDI Generic") << RenderBackend::Software;
    QTest::newRow("none, Intel") << QString() << kIntel << RenderBackend::Rhi;
    QTest::newRow("none, NVIDIA") << QString() << QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2")
                                  << RenderBackend::Rhi;
    // "LLVM" alone must not be taken for llvmpipe: this name contains it, yet the drawing is done
    // by the host's graphics chip.
    QTest::newRow("none, virtual machine's host GPU") << QString() << QStringLiteral("SVGA3D; build: RELEASE;  LLVM;")
                                                      << RenderBackend::Rhi;
    // An empty renderer means there is no OpenGL, which leaves software as the only choice.
    QTest::newRow("none, no OpenGL") << QString() << QString() << RenderBackend::Software;
    QTest::newRow("automatic, llvmpipe") << automatic << kLlvmpipe << RenderBackend::Software;
    QTest::newRow("automatic, Intel") << automatic << kIntel << RenderBackend::Rhi;
    QTest::newRow("automatic, no OpenGL") << automatic << QString() << RenderBackend::Software;
    // An explicit OpenGL is respected even when it is slow; only the automatic choice steps away
    // from a software renderer.
    QTest::newRow("OpenGL, llvmpipe") << gl << kLlvmpipe << RenderBackend::OpenGL;
    QTest::newRow("OpenGL, softpipe") << gl << QStringLiteral("softpipe") << RenderBackend::OpenGL;
    QTest::newRow("OpenGL, Intel") << gl << kIntel << RenderBackend::OpenGL;
    // The one case where an explicit OpenGL is overruled, because there is nothing to run it on.
    QTest::newRow("OpenGL, no OpenGL") << gl << QString() << RenderBackend::Software;
    // An explicit Software holds whatever the renderer is, even on a real graphics chip.
    QTest::newRow("Software, llvmpipe") << sw << kLlvmpipe << RenderBackend::Software;
    QTest::newRow("Software, Intel") << sw << kIntel << RenderBackend::Software;
    QTest::newRow("Software, no OpenGL") << sw << QString() << RenderBackend::Software;
}

// Combines the two inputs with no window and no OpenGL context, so the table can name renderers
// the test machine does not have.
void tst_StartupSteps::renderBackendForPlatform()
{
    QFETCH(QString, hint);
    QFETCH(QString, renderer);
    QFETCH(RenderBackend, backend);
    QCOMPARE(render_backend_for_platform(hint, renderer), backend);
}

// The step after the application object: the back end it leaves, the one
// line that says why, and no probe when the choice is already software.
void tst_StartupSteps::softwareRasteriserStartsInSoftware_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<QString>("backend");  // the scene graph's, after the step
    QTest::addColumn<QString>("line");     // the one line it logs; empty: none
    QTest::addColumn<int>("probes");
    // Two different reasons for the same result: a software renderer is an information that names
    // the renderer, a missing OpenGL is a warning that names the platform.
    const QString why = QStringLiteral("[INFO] MAIN :: render backend :: OpenGL logiciel (") + kLlvmpipe
        + QStringLiteral(") :: rendu logiciel");
    const QString none = QStringLiteral("[WARN] MAIN :: render backend :: pas d'OpenGL sur la plateforme ")
        + QGuiApplication::platformName() + QStringLiteral(" :: rendu logiciel");
    QTest::newRow("default on llvmpipe") << QString() << kLlvmpipe << "software" << why << 1;
    QTest::newRow("default on Intel") << QString() << kIntel << "rhi" << QString() << 1;
    QTest::newRow("default without OpenGL") << QString() << QString() << "software" << none << 1;
    // The OpenGL choice is probed too, since it must still fall back when there is none. Here a
    // renderer exists, so the back end stays and nothing is logged.
    QTest::newRow("OpenGL on llvmpipe") << QStringLiteral("OpenGL") << kLlvmpipe << "rhi" << QString() << 1;
    QTest::newRow("OpenGL without OpenGL") << QStringLiteral("OpenGL") << QString() << "software" << none << 1;
    // The expected "rhi" is only the value the test sets beforehand. Together with zero probes it
    // shows that the step returned without touching anything.
    QTest::newRow("Software: nothing probed") << QStringLiteral("Software") << kIntel << "rhi" << QString() << 0;
}

void tst_StartupSteps::softwareRasteriserStartsInSoftware()
{
    QFETCH(QString, hint);
    QFETCH(QString, renderer);
    QFETCH(QString, backend);
    QFETCH(QString, line);
    QFETCH(int, probes);
    int probed = 0;
    // The probe is replaced by one that counts its calls and returns the row's renderer, so the
    // result does not depend on the machine.
    set_opengl_renderer_probe_for_tests([&] {
        ++probed;
        return renderer;
    });
    // What the hint's own step left (the software hint's is not redone here).
    QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));
    // Created after the preparation and just before the step, so the lines counted below come from
    // the step itself.
    LogCapture log;
    fit_render_backend_to_platform(hint);
    // The replacement refers to local variables of this test, so it is taken out again before the
    // first QCOMPARE, which returns at once when it fails.
    set_opengl_renderer_probe_for_tests({});
    QCOMPARE(QQuickWindow::sceneGraphBackend(), backend);
    // Counted by the common beginning of both messages, so a second line with the other reason
    // would also be noticed.
    QCOMPARE(log.count(QStringLiteral("MAIN :: render backend ::")), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QVERIFY2(log.contains_line(line), qPrintable(log.lines().join('\n')));
    QCOMPARE(probed, probes);
}

void tst_StartupSteps::importUrl_data()
{
    QTest::addColumn<QStringList>("servers");  // "address|port" per server
    QTest::addColumn<QString>("url");
    QTest::newRow("no server") << QStringList{} << QString();
    QTest::newRow("first complete") << QStringList{"10.1.2.3|8443"} << QStringLiteral("https://10.1.2.3:8443/importation");
    // Only the first server counts. When it lacks its port or address the result is empty, even
    // though the second one is complete.
    QTest::newRow("first without port, second complete") << QStringList{"10.1.2.3|", "10.9.9.9|443"} << QString();
    QTest::newRow("first without address") << QStringList{"|443", "10.9.9.9|443"} << QString();
}

// Builds real server objects from the short row texts and asks for the address of the import page.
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
    // The servers also have this test object as parent. If the comparison fails and returns early,
    // they are freed with it; deleting them here removes them from the parent, so none is freed
    // twice.
    qDeleteAll(list);
}

void tst_StartupSteps::chromiumFlagsKeepWhatIsThere_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // With nothing to keep, the result is the bare switch with no blank before it.
    QTest::newRow("nothing set") << QByteArray() << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("blanks only") << QByteArray("  ") << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("other flags kept") << QByteArray("--disable-gpu --lang=fr")
                                      << QByteArray("--disable-gpu --lang=fr --explicitly-allowed-ports=10080");
    // The port joins the existing list in place, and the flags after it keep their position. A
    // second switch of the same name would override the user's list.
    QTest::newRow("port added to a list") << QByteArray("--explicitly-allowed-ports=81,8081 --no-first-run")
                                          << QByteArray("--explicitly-allowed-ports=81,8081,10080 --no-first-run");
    // A port already in the list is not added again, so applying the function to its own result
    // changes nothing.
    QTest::newRow("port already listed") << QByteArray("--explicitly-allowed-ports=10080,81")
                                         << QByteArray("--explicitly-allowed-ports=10080,81");
    // Ports are compared as whole entries: 100800 begins with 10080 but is another port.
    QTest::newRow("not a prefix of another port") << QByteArray("--explicitly-allowed-ports=100800")
                                                  << QByteArray("--explicitly-allowed-ports=100800,10080");
    // No comma is put before the first port of an empty list.
    QTest::newRow("empty list") << QByteArray("--explicitly-allowed-ports=")
                                << QByteArray("--explicitly-allowed-ports=10080");
    QTest::newRow("last occurrence is the one the engine reads")
        << QByteArray("--explicitly-allowed-ports=1 --explicitly-allowed-ports=2")
        << QByteArray("--explicitly-allowed-ports=1 --explicitly-allowed-ports=2,10080");
    // The switch counts only at the start of a word. Here the name is the tail of another one, so
    // a new switch is appended.
    QTest::newRow("inside another word is no switch")
        << QByteArray("--x--explicitly-allowed-ports=5")
        << QByteArray("--x--explicitly-allowed-ports=5 --explicitly-allowed-ports=10080");
    // Two blanks inside quotes and a tab between flags must survive, so the text cannot be split
    // and joined again with single blanks.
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

// Fixes content and order of the table. The order is more than display: the first row is the
// fallback of find_export_codec, and a text that fits two labels gets the earlier row.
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
    // The labels are written with a dot, so "H264_MP4" matches none of them and reaches H.264
    // through the fallback.
    QTest::newRow("no label gives H.264") << QStringLiteral("H264_MP4") << QStringLiteral("H264");
    QTest::newRow("empty gives H.264") << QString() << QStringLiteral("H264");
    // H.265 is row 1 and VP9 row 3, so the table decides and not the position in the text.
    QTest::newRow("first in table order") << QStringLiteral("VP9 or H.265") << QStringLiteral("H265");
}

void tst_StartupSteps::findExportCodec()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QCOMPARE(find_export_codec(text).tag, tag);
}

// A row is found either by its encoder name or, when no encoder has that name, by its codec. The
// ids are stored as int, which spares a meta type for the FFmpeg enum.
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
    // RAW has no encoder, so null is the right answer. The return is needed because the checks
    // below read through the pointer.
    if (codecId == AV_CODEC_ID_NONE) {
        QVERIFY(!encoder);
        return;
    }
    QVERIFY2(encoder, qPrintable(export_codec_table.at(row).encoder));
    QCOMPARE(int(encoder->id), codecId);
    // A codec can have a decoder under the same id, so the id alone does not prove that this one
    // can encode.
    QVERIFY(av_codec_is_encoder(encoder));
    // Several encoders can produce H.264. This row has to get the one named in the table, not just
    // any with the right id.
    if (row == 0)
        QCOMPARE(QString::fromLatin1(encoder->name), QStringLiteral("libx264"));
}

// Calls both timing functions through their pointers, after checking that the pointers are set,
// since a call through a null one would crash the test.
void tst_StartupSteps::timingEntryPointsAreSet()
{
    QVERIFY(nt_delay_execution);
    QVERIFY(zw_set_timer_resolution);
    QElapsedTimer t;
    t.start();
    // Counted in units of 100 ns: 20 times 10000 units are 20 ms. The minus sign marks a span from
    // now instead of a point in time.
    const int64_t interval = -20 * 10000;  // 20 ms, relative
    QCOMPARE(nt_delay_execution(0, &interval), 0L);
    // The wait may last longer but never shorter than asked, so only the lower bound, 20 ms in
    // nanoseconds, is checked.
    QVERIFY(t.nsecsElapsed() >= 20000000);
    unsigned long actual = 0;
    QCOMPARE(zw_set_timer_resolution(5000, 1, &actual), 0L);
    // Starts at 0, so this shows that the call wrote a resolution back. The exact value is left
    // open.
    QVERIFY(actual >= 1);
}

QTEST_GUILESS_MAIN(tst_StartupSteps)
#include "tst_StartupSteps.moc"
