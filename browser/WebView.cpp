#include "browser/WebView.h"

#include "app/Log.h"

WebView::WebView(bool, const QString&, QWidget* parent, bool) : QWebEngineView(parent)
{
    log_message(QStringLiteral("[WARN] Web view :: constructor :: web view not available in this build"));
}
