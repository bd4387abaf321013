#pragma once

#include "net/FavorisDropTarget.h"

#include <QScrollArea>
#include <QString>

// The connection page's scroll area. A favourite dropped on its free space
// becomes the first favourite without a group.
class DropableScrollArea : public FavorisDropTarget<QScrollArea>
{
    Q_OBJECT
public:
    explicit DropableScrollArea(QWidget* parent = nullptr);

signals:
    void change_favoris_group(const QString& favorisName, const QString& groupName, int insertId);

protected:
    // Any drag may pass over the free space; only a favourite drops.
    bool enter_favoris(const QString&) override { return true; }
    bool move_favoris(const QPoint&) override { return true; }
    void drop_favoris(const QString& key, QDropEvent* event) override;
};
