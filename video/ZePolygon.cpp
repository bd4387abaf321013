/*
 * Stores the polygon's points; the ids go to Shape.
 */
#include "video/ZePolygon.h"

ZePolygon::ZePolygon(int id, const QPolygonF& points, int camera_id)
    : Shape(id, camera_id)
    , m_points(points)
{
}
