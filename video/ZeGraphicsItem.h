#pragma once

#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>

// The camera of a zone, carried by the zone's drawing item. The items are
// never placed in a scene: they hold the geometry for hit tests.
class ZeGraphicsItem
{
public:
    virtual ~ZeGraphicsItem() = default;
    int camera_id = -1;
};

class ZeGraphicsPolygonItem : public QGraphicsPolygonItem, public ZeGraphicsItem
{
public:
    using QGraphicsPolygonItem::QGraphicsPolygonItem;
};

class ZeGraphicsRectItem : public QGraphicsRectItem, public ZeGraphicsItem
{
public:
    using QGraphicsRectItem::QGraphicsRectItem;
};

class ZeGraphicsEllipseItem : public QGraphicsEllipseItem, public ZeGraphicsItem
{
public:
    using QGraphicsEllipseItem::QGraphicsEllipseItem;
};
