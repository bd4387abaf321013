#include "browser/UrlLineEdit.h"

#include "app/Log.h"

#include <QHBoxLayout>
#include <QLineEdit>

UrlLineEdit::UrlLineEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    line_edit = new QLineEdit(this);
    layout->addWidget(line_edit);
}

void UrlLineEdit::bindWebView(WebView*)
{
    log_message(QStringLiteral("[INFO] UrlLineEdit :: bind web view :: location bar not available in this build"));
}
