/*
 * Stores the rectangle in floating point; ids go to Shape.
 */
#include "video/ZeRect.h"

ZeRect::ZeRect(int id, const QRectF& rect, int camera_id)
    : Shape(id, camera_id)
    , m_rect(rect)
{
}
