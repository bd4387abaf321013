#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

// Items made by repeaters and popups have a visual parent only: the whole
// tree under item is walked. Only visible items are kept.
inline void collect_items(QQuickItem* item, const QString& name, QList<QQuickItem*>* out)
{
    if (!item)
        return;
    if (item->objectName() == name && item->isVisible())
        *out << item;
    for (QQuickItem* child : item->childItems())
        collect_items(child, name, out);
}
