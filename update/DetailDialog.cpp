/*
 * Builds a small dark dialog around a read-only text view and a Close button, and passes text in
 * and out of that view.
 */
#include "update/DetailDialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
const char* kStyle =
    "QDialog { background-color:#262626; }"
    "QTextBrowser { background-color:#1F1F1F; color:#FFFFFF; border:1px solid #3A3A3A; border-radius:6px; }"
    "QPushButton { background-color:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px;"
    " padding:6px 16px; font-size:13px; font-weight:500; }"
    "QPushButton:hover { background-color:#333333; border:1px solid #2196F3; }";
} // namespace

DetailDialog::DetailDialog(QWidget* parent)
    : QDialog(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setReadOnly(true);
    layout->addWidget(m_browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    layout->addWidget(buttons);
    // The Close button has the reject role, so the box signals rejected when it is pressed;
    // without this connection the button would do nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    resize(460, 380);
}

void DetailDialog::setText(const QString& text)
{
    // Set as plain text, so markup inside a report is shown as written and text() gives back the
    // same characters.
    m_browser->setPlainText(text);
}

QString DetailDialog::text() const
{
    return m_browser->toPlainText();
}
