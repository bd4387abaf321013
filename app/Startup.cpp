#include "app/Startup.h"

#include "app/ExternalServer.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTranslator>

#include <cctype>
#include <unistd.h>

RenderBackend render_backend_for_hint(const QString& hint)
{
    const QString lower = hint.toLower();
    if (lower.contains(QLatin1String("opengl")))
        return RenderBackend::OpenGL;
    if (lower.contains(QLatin1String("software")))
        return RenderBackend::Software;
    return RenderBackend::Rhi;
}

void apply_render_backend(const QString& hint)
{
    switch (render_backend_for_hint(hint)) {
    case RenderBackend::OpenGL:
        log_message(QStringLiteral("[INFO] MAIN :: render backend choisi :: OpenGL (desktop GL)"));
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    case RenderBackend::Software:
        log_message(QStringLiteral("[INFO] MAIN :: render backend choisi :: Software"));
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        break;
    case RenderBackend::Rhi:
        log_message(QStringLiteral("[INFO] MAIN :: render backend choisi :: Auto (RHI defaut)"));
        QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));
        break;
    }
}

void create_data_folder()
{
    QDir home(QDir::homePath());
    const QString name = QStringLiteral(".") + Http_singleton::instance()->get_app_name();
    if (!home.cd(name))
        home.mkdir(name);
}

void load_french_translation(QTranslator& translator)
{
    const QLocale french(QLocale::French, QLocale::France);
    bool loaded = translator.load(QStringLiteral(":/files/translations/qtbase_fr.qm"));
    if (!loaded)
        loaded = translator.load(french, QStringLiteral("qtbase"), QStringLiteral("_"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QCoreApplication::installTranslator(&translator);
    else
        log_message(QStringLiteral(
            "[WARN] MAIN :: traduction Qt française introuvable : les libellés standards resteront en anglais"));
    QLocale::setDefault(french);
}

void copy_renderer_choice_to_hint()
{
    Settings settings{QString()};
    const QString choice = settings.get_hardware_decoder();
    if (!choice.isEmpty())
        Settings::write_render_hint(choice);
}

void rename_reserved_favourite_sets()
{
    Settings::rename_reserved_sets();
}

void log_graphics_backend()
{
    log_message(QStringLiteral("[INFO] MAIN :: scene graph backend :: ") + QQuickWindow::sceneGraphBackend());
    QString renderer;
    // Before the scene graph exists Qt reports the hardware interface even
    // for the software back end, which then draws with no graphics interface.
    const QSGRendererInterface::GraphicsApi api =
        QQuickWindow::sceneGraphBackend() == QLatin1String("software") ? QSGRendererInterface::Software
                                                                        : QQuickWindow::graphicsApi();
    switch (api) {
    case QSGRendererInterface::Software: renderer = QStringLiteral("Software"); break;
    case QSGRendererInterface::OpenGL: renderer = QStringLiteral("OpenGL"); break;
    case QSGRendererInterface::Direct3D11: renderer = QStringLiteral("Direct3D11"); break;
    case QSGRendererInterface::Vulkan: renderer = QStringLiteral("Vulkan"); break;
    case QSGRendererInterface::Metal: renderer = QStringLiteral("Metal"); break;
    case QSGRendererInterface::Null: renderer = QStringLiteral("no backend"); break;
    default: renderer = QStringLiteral("unknown backend"); break;
    }
    log_message(QStringLiteral("[INFO] MAIN :: renderer :: ") + renderer);
}

bool is_software_rasteriser(const QString& gl_renderer)
{
    // What the common software implementations report as GL_RENDERER: Mesa's
    // rasterisers (also behind zink or a virtual machine's driver), Google's
    // SwiftShader, and the fallbacks of Windows and macOS.
    static const char* const names[] = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe",
        "swiftshader", "gdi generic", "basic render driver", "apple software renderer",
    };
    const QString lower = gl_renderer.toLower();
    for (const char* name : names)
        if (lower.contains(QLatin1String(name)))
            return true;
    return false;
}

RenderBackend render_backend_for_platform(const QString& hint, const QString& gl_renderer)
{
    const RenderBackend chosen = render_backend_for_hint(hint);
    if (chosen == RenderBackend::Software || gl_renderer.trimmed().isEmpty())
        return RenderBackend::Software;
    if (chosen == RenderBackend::Rhi && is_software_rasteriser(gl_renderer))
        return RenderBackend::Software;
    return chosen;
}

namespace {
std::function<QString()>& renderer_probe_seam()
{
    static std::function<QString()> probe;
    return probe;
}
} // namespace

QString probe_opengl_renderer()
{
    if (renderer_probe_seam())
        return renderer_probe_seam()();
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return QString();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromUtf8(name).trimmed() : QString();
    context.doneCurrent();
    return renderer;
}

void set_opengl_renderer_probe_for_tests(std::function<QString()> probe)
{
    renderer_probe_seam() = std::move(probe);
}

void fit_render_backend_to_platform(const QString& hint)
{
    if (render_backend_for_hint(hint) == RenderBackend::Software)
        return;
    const QString renderer = probe_opengl_renderer();
    if (render_backend_for_platform(hint, renderer) != RenderBackend::Software)
        return;
    if (renderer.isEmpty())
        log_message(QStringLiteral("[WARN] MAIN :: render backend :: pas d'OpenGL sur la plateforme ")
                    + QGuiApplication::platformName() + QStringLiteral(" :: rendu logiciel"));
    else
        log_message(QStringLiteral("[INFO] MAIN :: render backend :: OpenGL logiciel (") + renderer
                    + QStringLiteral(") :: rendu logiciel"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QByteArray chromium_flags_allowing_port(const QByteArray& flags, int port)
{
    static const QByteArray kSwitch = QByteArrayLiteral("--explicitly-allowed-ports=");
    const QByteArray number = QByteArray::number(port);
    // The engine takes the last occurrence of a switch; the rest of the
    // user's text stays as it was written.
    qsizetype at = flags.lastIndexOf(kSwitch);
    while (at > 0 && !std::isspace(static_cast<unsigned char>(flags.at(at - 1))))
        at = flags.lastIndexOf(kSwitch, at - 1);
    if (at < 0) {
        const QByteArray trimmed = flags.trimmed();
        return trimmed.isEmpty() ? kSwitch + number : flags + ' ' + kSwitch + number;
    }
    const qsizetype start = at + kSwitch.size();
    qsizetype end = start;
    while (end < flags.size() && !std::isspace(static_cast<unsigned char>(flags.at(end))))
        ++end;
    const QByteArray list = flags.mid(start, end - start);
    if (list.split(',').contains(number))
        return flags;
    QByteArray out = flags;
    out.insert(end, list.isEmpty() ? number : ',' + number);
    return out;
}

void prepare_web_engine()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            chromium_flags_allowing_port(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), 10080));
    // The engine refuses to start as root with its sandbox on.
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        log_message(QStringLiteral(
            "[WARN] MAIN :: web engine :: lancé en tant que root : bac à sable du moteur web désactivé"));
    }
    const int port = Http_singleton::instance()->get_remote_debug_port();
    if (port >= 1) {
        const QString value = QStringLiteral("127.0.0.1:") + QString::number(port);
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", value.toUtf8());
        log_message(QStringLiteral("[INFO] MAIN :: remote debugging enabled on ") + value);
    }
}

void register_application_fonts()
{
    static const char* const faces[] = {
        ":/imgs/fonts/Public_Sans/static/PublicSans-Regular.ttf",
        ":/imgs/fonts/Public_Sans/static/PublicSans-Medium.ttf",
        ":/imgs/fonts/Public_Sans/static/PublicSans-SemiBold.ttf",
        ":/imgs/fonts/Public_Sans/static/PublicSans-Bold.ttf",
        ":/imgs/fonts/Public_Sans/static/PublicSans-Italic.ttf",
    };
    for (const char* face : faces)
        QFontDatabase::addApplicationFont(QString::fromLatin1(face));
    QFont font(QStringLiteral("Public Sans"));
    font.setStyleHint(QFont::SansSerif);
    QGuiApplication::setFont(font);
}

QString import_url_for(const QList<ExternalServer*>& servers)
{
    if (servers.isEmpty() || !servers.first())
        return QString();
    const QString address = servers.first()->get_address();
    const QString port = servers.first()->get_port();
    if (address.isEmpty() || port.isEmpty())
        return QString();
    return QStringLiteral("https://") + address + QLatin1Char(':') + port + QStringLiteral("/importation");
}
