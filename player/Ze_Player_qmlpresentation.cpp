#include "player/Ze_Player_qmlpresentation.h"

#include "app/Log.h"
#include "export/ExportController.h"
#include "player/AppInfo.h"
#include "player/PreviewPopup.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeFolderDialog.h"
#include "player/ZeStreamReadAndControl.h"
#include "video/Canvas.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QVBoxLayout>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_viviviva_qrc()
{
    Q_INIT_RESOURCE(viviviva);
}

namespace {
constexpr const char* kTimelineUrl = "qrc:/qml/Viviviva/PlayerBrivane/TimelineView.qml";
constexpr const char* kSidePanelUrl = "qrc:/qml/Viviviva/PlayerBrivane/SidePanel.qml";
constexpr int kOpenPanel = 350;
constexpr int kClosedPanel = 100;
constexpr int kWidthWhenUnknown = 1250;
} // namespace

Ze_Player_qmlpresentation::Ze_Player_qmlpresentation(QWidget* parent) : QWidget(parent)
{
    init_viviviva_qrc();
    setStyleSheet(QStringLiteral("background-color:black"));

    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qml/Viviviva/"));
    connect(m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& errors) {
        for (const QQmlError& e : errors)
            log_message(QStringLiteral("[QML][warning] ") + e.toString());
    });

    m_canvas = new Canvas(this);
    m_canvas->setStream_start(false);
    m_canvas->set_zoom(true);
    m_canvas->set_player_mode();
    m_canvas->set_fullscreen_enable(false);
    m_canvas->set_aspect_ratio(true);

    m_controller = std::make_unique<ViVivivaInferfaceController>(this);
    m_preview = new PreviewPopup(this);
    m_app_info = new AppInfo(this);
    m_folder_dialog = std::make_unique<ZeFolderDialogController>();
    m_controller->set_display(m_canvas);

    // Queued: each picture reaches the view on a later pass of the event
    // loop with its buffer reference, then the release of that reference.
    ZeStreamReadAndControl* engine = m_controller->get_stream_reader();
    m_frames = connect(engine, &ZeStreamReadAndControl::set_display_frame, m_canvas, &Canvas::displayFrame,
                       Qt::QueuedConnection);
    m_releases = connect(engine, &ZeStreamReadAndControl::release_display_buf, m_canvas,
                         &Canvas::onReleaseDisplayBuf, Qt::QueuedConnection);
    // The engine makes its pictures at the size the view paints them, and
    // keeps the decoded frame for the full-size snapshot.
    m_source_sizes = connect(engine, &ZeStreamReadAndControl::set_codec_size, m_canvas, &Canvas::set_source_size,
                             Qt::QueuedConnection);
    connect(m_canvas, &Canvas::picture_size_wanted, engine, &ZeStreamReadAndControl::set_display_size);
    m_canvas->set_full_picture_source([engine] { return engine->full_resolution_picture(); });

    QQmlContext* context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("videoController"), m_controller.get());
    context->setContextProperty(QStringLiteral("videoWidget"), m_controller.get());
    context->setContextProperty(QStringLiteral("exportController"), m_controller->export_controller());
    context->setContextProperty(QStringLiteral("previewPopup"), m_preview);
    context->setContextProperty(QStringLiteral("ZeFolderDialogController"), m_folder_dialog.get());
    context->setContextProperty(QStringLiteral("AppInfo"), m_app_info);

    m_timeline = make_page(QString::fromLatin1(kTimelineUrl));
    m_timeline->setMinimumHeight(250);
    m_timeline->setMaximumHeight(250);
    m_side_panel = make_page(QString::fromLatin1(kSidePanelUrl));
    if (QQuickItem* root = m_side_panel->rootObject()) {
        // The page's signal is declared in QML: found through the page's meta
        // object and relayed to the slot by pointer.
        connect(this, &Ze_Player_qmlpresentation::panel_state_relay, this,
                &Ze_Player_qmlpresentation::onPanelStateChanged);
        const int index = root->metaObject()->indexOfSignal("panelStateChanged(bool)");
        if (index < 0)
            log_message(QStringLiteral("[ERROR] Player :: side panel :: no panelStateChanged signal"));
        else
            connect(root, root->metaObject()->method(index), this,
                    QMetaMethod::fromSignal(&Ze_Player_qmlpresentation::panel_state_relay));
    }

    auto* video_side = new QWidget(this);
    auto* column = new QVBoxLayout(video_side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_canvas, 1);
    column->addWidget(m_timeline, 0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_side_panel);
    m_splitter->addWidget(video_side);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    m_splitter->handle(1)->setEnabled(false);
    m_requested_sizes = {kOpenPanel, 900};
    m_splitter->setSizes(m_requested_sizes);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_splitter);
}

QQuickWidget* Ze_Player_qmlpresentation::make_page(const QString& url)
{
    auto* page = new QQuickWidget(m_engine, this);
    page->setResizeMode(QQuickWidget::SizeRootObjectToView);
    page->setClearColor(Qt::transparent);
    page->setAttribute(Qt::WA_OpaquePaintEvent, false);
    page->setAttribute(Qt::WA_TranslucentBackground, false);
    page->setSource(QUrl(url));
    if (page->status() == QQuickWidget::Error) {
        for (const QQmlError& e : page->errors())
            log_message(QStringLiteral("[QML] Error loading ") + url + QStringLiteral(": ") + e.toString());
    }
    return page;
}

void Ze_Player_qmlpresentation::onPanelStateChanged(bool isOpen)
{
    if (!m_side_panel || !m_splitter)
        return;
    const int total = width() > 0 ? width() : kWidthWhenUnknown;
    const int panel = isOpen ? kOpenPanel : kClosedPanel;
    m_requested_sizes = {panel, total - panel};
    m_splitter->setSizes(m_requested_sizes);
}

Ze_Player_qmlpresentation::~Ze_Player_qmlpresentation()
{
    log_message(QStringLiteral("[INFO] Viviviva Presentation :: destroy"));
    if (m_side_panel && m_side_panel->rootObject())
        disconnect(m_side_panel->rootObject(), nullptr, this, nullptr);
    if (m_controller && m_controller->get_stream_reader() && m_canvas) {
        disconnect(m_frames);
        disconnect(m_releases);
        disconnect(m_source_sizes);
        m_canvas->set_full_picture_source({});
        // Pictures already on their way hold buffer references that only
        // the view releases.
        QCoreApplication::sendPostedEvents(m_canvas, QEvent::MetaCall);
    }
    for (QQuickWidget** page : {&m_timeline, &m_side_panel}) {
        if (*page) {
            (*page)->setSource(QUrl());
            delete *page;
            *page = nullptr;
        }
    }
    delete m_canvas;
    m_canvas = nullptr;
    m_folder_dialog.reset();
    delete m_preview;
    m_preview = nullptr;
    delete m_app_info;
    m_app_info = nullptr;
    m_controller.reset();
    delete m_engine;
    m_engine = nullptr;
}
