#pragma once

#include <QWidget>

class QMimeData;

// The input list's drop target: every line of a drop, as one text each.
class Ze_drop_enable : public QWidget
{
    Q_OBJECT
public:
    explicit Ze_drop_enable(QWidget* parent = nullptr);

    // The text of a drop: its addresses, one a line, when it carries any
    // (text/uri-list, as file managers send), else its plain text.
    static QString drop_text(const QMimeData* data);

signals:
    void drop_event(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
