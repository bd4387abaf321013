#pragma once

#include "browser/ExLineEdit.h"

#include <QColor>
#include <QPointer>
#include <QUrl>

class UrlIconLabel;
class WebView;

// The location bar of a tab: the address of its web view, on a yellow
// tinted background when the page came over "https".
class UrlLineEdit : public ExLineEdit
{
    Q_OBJECT
public:
    explicit UrlLineEdit(QWidget* parent = nullptr);

    void bindWebView(WebView* view);
    WebView* webView() const { return web_view; }
    UrlIconLabel* iconLabel() const { return icon_label; }

    // The tint behind an "https" address.
    static QColor secure_tint() { return QColor(248, 248, 210); }

public slots:
    void webViewUrlChanged(const QUrl& url);
    void webViewIconChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<WebView> web_view;
    UrlIconLabel* icon_label = nullptr;
    QColor default_base_colour;
};
