#pragma once

#include <QWidget>

class QLineEdit;
class WebView;

// The location bar of a tab. Not built yet: a plain text field that shows
// no address; binding a view logs that the bar is not available.
class UrlLineEdit : public QWidget
{
    Q_OBJECT
public:
    explicit UrlLineEdit(QWidget* parent = nullptr);

    QLineEdit* innerLineEdit() const { return line_edit; }
    void bindWebView(WebView* view);

private:
    QLineEdit* line_edit = nullptr;
};
