/*
 * Stores the ellipse's geometry; the ids go to Shape.
 */
#include "video/ZeEllipse.h"

ZeEllipse::ZeEllipse(int id, const QPoint& centre, int radius_x, int radius_y, int camera_id)
    : Shape(id, camera_id)
    , m_center(centre)
    , m_radius_x(radius_x)
    , m_radius_y(radius_y)
{
}
