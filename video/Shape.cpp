#include "video/Shape.h"

Shape::Shape(int id, int camera_id)
    : QObject(nullptr)
    , m_id(id)
    , m_camera_id(camera_id)
{
}

Shape::~Shape() = default;
