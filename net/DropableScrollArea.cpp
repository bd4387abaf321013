/*
 * Turns a favourite dropped on the free space into a signal carrying an empty group and position
 * 0.
 */
#include "net/DropableScrollArea.h"

DropableScrollArea::DropableScrollArea(QWidget* parent)
    : FavorisDropTarget<QScrollArea>(parent)
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void DropableScrollArea::drop_favoris(const QString& key, QDropEvent* event)
{
    event->acceptProposedAction();
    emit change_favoris_group(key, QString(), 0);
}
