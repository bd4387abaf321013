#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>

class WebView;

// The handle at the left of the location bar: dragging it drags the page's
// address. It shows no picture.
class UrlIconLabel : public QLabel
{
public:
    explicit UrlIconLabel(QWidget* parent = nullptr);

    void set_web_view(WebView* view) { web_view = view; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<WebView> web_view;
    QPoint drag_start;
};
