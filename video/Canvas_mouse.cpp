// The mouse and the wheel on the video view. Each handler tries its branches
// in a fixed order: the fisheye dewarp, the zoom windows, the digital zoom
// and the zones; camera PTZ by mouse takes its places in the same order.
#include "video/Canvas.h"

#include <QCursor>
#include <QMouseEvent>
#include <QWheelEvent>

QRect Canvas::picture_area() const
{
    if (!aspect_ratio)
        return rect();
    return QRect(x0, y0, width() - 2 * x0, height() - 2 * y0);
}

void Canvas::mousePressEvent(QMouseEvent* e)
{
    if (!mouse_enabled || error_shown)
        return;
    const QPointF pos = e->position();
    if (aspect_ratio) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0 || !area.contains(pos.toPoint()))
            return;
    }
    left_widget = false;
    synthetic_release = false;

    if (e->button() == Qt::LeftButton) {
        press_pos = pos;
        // Camera PTZ: the press of a click, hold or area gesture.
        dewarp_press(pos);
        update_zone_hover(pos);
        if (digital_zoom_press(pos, hovered_zone >= 0)) {
            e->accept();
            return;
        }
    } else if (e->button() == Qt::RightButton) {
        // Camera PTZ: the right click.
        if (zoom && right_press_zoom(pos))
            return;
    }
    QWidget::mousePressEvent(e);
    update();
}

void Canvas::mouseMoveEvent(QMouseEvent* e)
{
    const bool zoom_gesture = drawing_zoom_window || zoom_window_selected || (zoom_on && drag_armed);
    if (!mouse_enabled || (left_widget && !zoom_gesture) || synthetic_release || error_shown)
        return;
    const QPointF pos = e->position();
    if (e->buttons() == Qt::NoButton) {
        update_zone_hover(pos);
        return;
    }
    if (aspect_ratio) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0)
            return;
        if (!area.contains(pos.toPoint()) && !zoom_gesture)
            return;
    }
    if (dewarp360_enable) {
        dewarp_drag(pos, e->buttons());
        return;
    }
    if (zoom_window_move(pos))
        return;
    // Camera PTZ: the adaptive hold vector, a drag that ends the hold, the area gesture.
    if (digital_zoom_drag(pos, e->buttons())) {
        e->accept();
        return;
    }
    update_zone_hover(pos);
}

void Canvas::mouseReleaseEvent(QMouseEvent* e)
{
    if (!mouse_enabled || (left_widget && !drawing_zoom_window) || synthetic_release || error_shown)
        return;
    const QPointF pos = e->position();
    if (drawing_zoom_window) {
        finish_zoom_window();
        return;
    }
    if (aspect_ratio) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0 || !area.contains(pos.toPoint()))
            return;
    }
    if (dewarp360_enable) {
        dewarp_release(e->button(), pos);
        return;
    }
    const bool left = e->button() == Qt::LeftButton;
    // Camera PTZ: the end of a hold.
    if (left && zoom_press_armed && !has_event_types && !dewarp360_enable && zoom && zoom_windows.isEmpty()) {
        zoom_in_click(pos);
        e->accept();
        return;
    }
    if (left && zoom_window_selected) {
        zoom_window_selected = false;
        selected_zoom_window = -1;
        return;
    }
    // Camera PTZ: the area release and the single click.
    if (left && !has_event_types && zoom_on && drag_armed) {
        drag_armed = false;
        QWidget::mouseReleaseEvent(e);
    }
    if (left)
        zone_click(pos);
    update();
}

void Canvas::wheelEvent(QWheelEvent* e)
{
    const QPointF pos = e->position();
    if (aspect_ratio && !picture_area().contains(pos.toPoint()))
        return;
    if (!mouse_enabled || error_shown)
        return;
    if (dewarp360_enable) {
        dewarp_wheel(e->angleDelta().y());
        return;
    }
    // Camera PTZ: the wheel zooms the lens, and nothing else happens.
    if (has_event_types)
        return;
    if (zoom && zoom_wheel(pos, e->angleDelta())) {
        e->accept();
        return;
    }
    QWidget::wheelEvent(e);
}

void Canvas::enterEvent(QEnterEvent* e)
{
    left_widget = false;
    QWidget::enterEvent(e);
}

void Canvas::leaveEvent(QEvent* e)
{
    left_widget = true;
    if (set_hovered_zone(-1)) {
        unsetCursor();
        update();
    }
    // Camera PTZ: an area drag is dropped and a hold move stops.
    if (drawing_zoom_window)
        update_zoom_window_drawing(mapFromGlobal(QCursor::pos()));
    QWidget::leaveEvent(e);
}
