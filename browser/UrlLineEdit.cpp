/*
 * Keeps the address text in step with the bound web view and picks the background at each paint.
 * The view's urlChanged signal sets the text, while its loadProgress only asks for a repaint, in
 * which paintEvent() reads the scheme afresh.
 */
#include "browser/UrlLineEdit.h"

#include "browser/UrlIconLabel.h"
#include "browser/WebView.h"

#include <QLineEdit>
#include <QLinearGradient>

UrlLineEdit::UrlLineEdit(QWidget* parent) : ExLineEdit(parent)
{
    icon_label = new UrlIconLabel(this);
    icon_label->resize(16, 16);
    placeLeftWidget(icon_label);
    // Read before the first paint, since paintEvent() overwrites this palette entry and needs the
    // original colour to return to.
    default_base_colour = palette().color(QPalette::Base);
}

// A null view is allowed: it unbinds the bar and its handle and connects nothing.
void UrlLineEdit::bindWebView(WebView* view)
{
    web_view = view;
    icon_label->set_web_view(view);
    if (!view)
        return;
    connect(view, &QWebEngineView::urlChanged, this, &UrlLineEdit::webViewUrlChanged);
    // The background follows the page while it loads.
    connect(view, &QWebEngineView::loadProgress, this, qOverload<>(&QWidget::update));
}

void UrlLineEdit::webViewUrlChanged(const QUrl& url)
{
    line_edit->setText(QString::fromUtf8(url.toEncoded()));
    // Shows a long address from its start, where the scheme and host are, not from its end.
    line_edit->setCursorPosition(0);
}

void UrlLineEdit::webViewIconChanged()
{
    // The handle shows no picture: only the bar is drawn again.
    update();
}

void UrlLineEdit::paintEvent(QPaintEvent* event)
{
    QPalette p = palette();
    if (web_view && web_view->url().scheme() == QLatin1String("https")) {
        const QColor tint = secure_tint();
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, default_base_colour);
        gradient.setColorAt(0.15, tint.lighter(120));
        gradient.setColorAt(0.5, tint);
        gradient.setColorAt(0.85, tint.lighter(120));
        gradient.setColorAt(1, default_base_colour);
        p.setBrush(QPalette::Base, gradient);
    } else {
        p.setBrush(QPalette::Base, default_base_colour);
    }
    setPalette(p);
    ExLineEdit::paintEvent(event);
}

void UrlLineEdit::focusOutEvent(QFocusEvent* event)
{
    ExLineEdit::focusOutEvent(event);
}
