/*
 * A polygon zone whose points are set at construction and handed out by value, so callers cannot
 * alter it.
 */
#pragma once

#include "video/Shape.h"

#include <QPolygonF>

class ZePolygon : public Shape
{
    Q_OBJECT
public:
    ZePolygon(int id, const QPolygonF& points, int camera_id);

    QString type_name() const override { return QStringLiteral("polygon"); }
    int camera_id() const override { return m_camera_id; }

    QPolygonF points() const { return m_points; }

private:
    QPolygonF m_points;
};
