/*
 * A rectangular zone in floating-point coordinates, set at construction and read through rect() as
 * a copy.
 */
#pragma once

#include "video/Shape.h"

#include <QRectF>

class ZeRect : public Shape
{
    Q_OBJECT
public:
    ZeRect(int id, const QRectF& rect, int camera_id);

    QString type_name() const override { return QStringLiteral("rect"); }
    int camera_id() const override { return m_camera_id; }

    QRectF rect() const { return m_rect; }

private:
    QRectF m_rect;
};
