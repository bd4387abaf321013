#include "browser/WebPopupWindow.h"

#include "browser/WebPage.h"
#include "browser/WebView.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

WebPopupWindow::WebPopupWindow(QWebEngineProfile* profile)
    : QWidget(nullptr, Qt::Window),
      address_line(new QLineEdit(this)),
      icon_action(new QAction(this)),
      view(new WebView(false, QString(), this, false))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(address_line);
    layout->addWidget(view);

    view->set_profile(profile);
    view->set_web_page(new WebPage(profile, view));
    view->setFocus(Qt::OtherFocusReason);
    address_line->setReadOnly(true);
    address_line->addAction(icon_action, QLineEdit::LeadingPosition);

    connect(view, &QWebEngineView::titleChanged, this, &QWidget::setWindowTitle);
    connect(view, &QWebEngineView::urlChanged, this,
            [this](const QUrl& url) { address_line->setText(url.toDisplayString()); });
    connect(view, &WebView::favIconChanged, icon_action, &QAction::setIcon);
    connect(view->page(), &QWebEnginePage::geometryChangeRequested, this,
            &WebPopupWindow::handleGeometryChangeRequested);
    connect(view->page(), &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
}

void WebPopupWindow::handleGeometryChangeRequested(const QRect& newGeometry)
{
    // The page gives the outer rectangle; the widget takes the inner one.
    // Before the window exists the window system places it, at the size
    // the page asked for: the view would otherwise get no room at all.
    if (QWindow* window = windowHandle())
        setGeometry(newGeometry.marginsRemoved(window->frameMargins()));
    else if (newGeometry.isValid())
        resize(newGeometry.size());
    show();
    view->setFocus(Qt::OtherFocusReason);
}
