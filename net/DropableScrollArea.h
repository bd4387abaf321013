#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>

class MainConnectionWidget;

// The connection page's scroll area. A favourite dropped on its free space
// becomes the first favourite without a group.
class DropableScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit DropableScrollArea(QWidget* parent = nullptr);

    void set_connection_page(MainConnectionWidget* page) { m_page = page; }

signals:
    void change_favoris_group(const QString& favorisName, const QString& groupName, int insertId);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<MainConnectionWidget> m_page;
    QString m_dragged;
};
