#pragma once

#include <QString>
#include <QWebEngineView>

// The web view of a server tab. Not built yet: the tab widget of this build
// never makes one; the declarations let the window be written.
class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    WebView(bool need_redirect, const QString& session_id, QWidget* parent, bool from_middle_mouse_button);

    void set_from_workspace_restore(bool from_restore) { m_from_workspace_restore = from_restore; }
    void unload_all_plugins() {}

signals:
    void sessionReady();

private:
    bool m_from_workspace_restore = false;
};
