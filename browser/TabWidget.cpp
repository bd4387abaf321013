#include "browser/TabWidget.h"

#include "app/Log.h"
#include "browser/TabBar.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_zedownload.h"

#include <QIcon>

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent), m_parent_window(parent)
{
    m_tab_bar = new TabBar(this);
    setElideMode(Qt::ElideRight);
    setTabBar(m_tab_bar);
    setDocumentMode(true);
}

int TabWidget::addTab(QWidget* page, const QString& label)
{
    if (count() > 0) {
        if (label.isEmpty()) {
            log_message(QStringLiteral("[INFO] Tab view :: addTab << str empty "));
            return QTabWidget::addTab(page, QStringLiteral("Loading... (0%)"));
        }
        return QTabWidget::addTab(page, label);
    }
    log_message(QStringLiteral("[INFO] Tab view :: addTab :: count : ") + QString::number(count()));
    const int index = QTabWidget::addTab(page, label);
    setTabIcon(index, QIcon(QStringLiteral(":/imgs/mainview.svg")));
    return index;
}

WebView* TabWidget::get_webview(int index) const
{
    return qobject_cast<WebView*>(widget(index));
}

WebView* TabWidget::get_current_webview() const
{
    return get_webview(currentIndex());
}

Centralwidget_zedownload* TabWidget::get_download_page() const
{
    for (int i = 0; i < count(); ++i) {
        if (auto* page = qobject_cast<Centralwidget_zedownload*>(widget(i)))
            return page;
    }
    return nullptr;
}

WebView* TabWidget::createTab(bool, const QString&, bool, bool, const QString&, bool)
{
    log_message(QStringLiteral("[WARN] Tab view :: createTab :: web tabs not available in this build"));
    return nullptr;
}

void TabWidget::createFalseView(bool, const QString&, bool, bool, const QString&, bool)
{
    log_message(QStringLiteral("[INFO] Tab view :: createFalseView :: web views not available in this build"));
}

void TabWidget::closeAllTabs()
{
    // Only tab 0 and panel pages exist here; they go with the widget.
}

void TabWidget::loginLoadStarted()
{
    log_message(QStringLiteral("[INFO] Tab view :: loginLoadStarted"));
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
}

void TabWidget::loginLoadFinished()
{
    log_message(QStringLiteral("[INFO] Tab view :: loginLoad STOP"));
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/mainview.svg")));
}

// No web view exists in this build, so there is nothing to forward to.
void TabWidget::view_setcurrentTitle(const QString&) {}
void TabWidget::view_setProgress(int) {}
void TabWidget::view_finishLoading(bool) {}
void TabWidget::webViewLoadStarted() {}
void TabWidget::webViewIconChanged() {}
void TabWidget::event_window_move(QPoint, QPoint) {}
void TabWidget::event_window_move_finished() {}
void TabWidget::event_window_resize(QResizeEvent*) {}
void TabWidget::event_window_resize_finished() {}
void TabWidget::event_window_activate() {}
void TabWidget::event_window_deactivate() {}
void TabWidget::event_window_hide() {}
void TabWidget::event_show_url(bool, int) {}
