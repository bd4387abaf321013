/*
 * An ellipse zone held as centre and two radii rather than as a bounding rectangle. Geometry is
 * fixed at construction, as there are no setters.
 */
#pragma once

#include "video/Shape.h"

#include <QPoint>

class ZeEllipse : public Shape
{
    Q_OBJECT
public:
    ZeEllipse(int id, const QPoint& centre, int radius_x, int radius_y, int camera_id);

    QString type_name() const override { return QStringLiteral("ellipse"); }
    int camera_id() const override { return m_camera_id; }

    QPoint center() const { return m_center; }
    int radius_x() const { return m_radius_x; }
    int radius_y() const { return m_radius_y; }

private:
    QPoint m_center;
    int m_radius_x;
    int m_radius_y;
};
