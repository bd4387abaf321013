#pragma once

#include <QMetaObject>
#include <QWidget>

#include <memory>

class AppInfo;
class Canvas;
class PreviewPopup;
class QQmlEngine;
class QQuickWidget;
class QSplitter;
class ViVivivaInferfaceController;
class ZeFolderDialogController;

// The recorded-video player of the player tab: one QML engine shared by the
// side panel and timeline pages, the video view between them, the
// controller behind the pages and the small objects the pages use.
class Ze_Player_qmlpresentation : public QWidget
{
    Q_OBJECT
public:
    explicit Ze_Player_qmlpresentation(QWidget* parent = nullptr);
    ~Ze_Player_qmlpresentation() override;

    // For tests and the window.
    QQmlEngine* engine() const { return m_engine; }
    QQuickWidget* timeline_page() const { return m_timeline; }
    QQuickWidget* side_panel_page() const { return m_side_panel; }
    QSplitter* splitter() const { return m_splitter; }
    Canvas* canvas() const { return m_canvas; }
    ViVivivaInferfaceController* controller() const { return m_controller.get(); }
    PreviewPopup* preview_popup() const { return m_preview; }
    AppInfo* app_info() const { return m_app_info; }
    ZeFolderDialogController* folder_dialog_controller() const { return m_folder_dialog.get(); }
    // The sizes last given to the splitter (which takes its handle off the
    // video side once shown).
    QList<int> requested_sizes() const { return m_requested_sizes; }

public slots:
    void onPanelStateChanged(bool isOpen);

signals:
    // Carries the side panel's QML signal, known only by its signature, to
    // onPanelStateChanged.
    void panel_state_relay(bool isOpen);

private:
    QQuickWidget* make_page(const QString& url);

    QQmlEngine* m_engine = nullptr;
    QQuickWidget* m_timeline = nullptr;
    QQuickWidget* m_side_panel = nullptr;
    QSplitter* m_splitter = nullptr;
    Canvas* m_canvas = nullptr;
    std::unique_ptr<ViVivivaInferfaceController> m_controller;
    PreviewPopup* m_preview = nullptr;
    AppInfo* m_app_info = nullptr;
    std::unique_ptr<ZeFolderDialogController> m_folder_dialog;
    QList<int> m_requested_sizes;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_releases;
    QMetaObject::Connection m_source_sizes;
};
