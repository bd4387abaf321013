#pragma once

#include <QDialog>

class QTextBrowser;

// Shows, in plain text, what a crash report will send. Non-modal, a child
// of the report dialog.
class DetailDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DetailDialog(QWidget* parent);

    void setText(const QString& text);
    QString text() const;

private:
    QTextBrowser* m_browser = nullptr;
};
