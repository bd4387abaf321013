#pragma once

#include <QRect>
#include <QWidget>

class QAction;
class QLineEdit;
class QWebEngineProfile;
class WebView;

// A window a page opened: its own view on the opener's profile under a
// read-only address line. Hidden until the page asks for a geometry,
// deleted when closed, by the user or by the page.
class WebPopupWindow : public QWidget
{
    Q_OBJECT
public:
    explicit WebPopupWindow(QWebEngineProfile* profile);

    WebView* popupView() const { return view; }
    QLineEdit* addressLine() const { return address_line; }

public slots:
    void handleGeometryChangeRequested(const QRect& newGeometry);

private:
    QLineEdit* address_line = nullptr;
    QAction* icon_action = nullptr;
    WebView* view = nullptr;
};
