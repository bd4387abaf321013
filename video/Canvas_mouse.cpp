// The mouse, the wheel and the keys on the video view. Each handler tries its
// branches in a fixed order: the fisheye dewarp, the zoom windows, camera PTZ
// by mouse, the digital zoom and the zones. A double click switches full screen.
#include "video/Canvas.h"

#include "app/Log.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzCtrlWeb.h"
#include "video/VideoClock.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <limits>

QRect Canvas::picture_area() const
{
    if (!aspect_ratio)
        return rect();
    return QRect(x0, y0, width() - 2 * x0, height() - 2 * y0);
}

void Canvas::mousePressEvent(QMouseEvent* e)
{
    if (!mouse_enabled || hold_timer->isActive() || error_shown)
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
        double_click_release = false;
        press_pos = pos;
        if (has_event_types) {
            // The hold, its stops, the drag or the click of this press: one
            // gesture for the driver, which also ends the page's.
            begin_ptz_command();
            pressed = true;
            hold_active = false;
            if (has_event_type("holdclic")) {
                disconnect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold);
                disconnect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold_Stop);
                connect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold);
                hold_timer->setSingleShot(false);
                hold_timer->start(250);
                hold_pos = QPoint(int(pos.x()), int(pos.y()));
                if (native_path() && centre_circle.contains(hold_pos))
                    hold_pos = QPoint(int(width() * 0.5), int(height() * 0.5));
            }
        }
        dewarp_press(pos);
        update_zone_hover(pos);
        if (digital_zoom_press(pos, hovered_zone >= 0)) {
            e->accept();
            return;
        }
    } else if (e->button() == Qt::RightButton) {
        if (has_event_types && !paused) {
            if (native_path()) {
                begin_ptz_command();
                send_native(QStringLiteral("right_clic"), false, 0, 0, 0);
            } else if (has_event_type("rightclic")) {
                vlog("INFO", QStringLiteral("PtzCtrlWeb :: postRightClic"));
                if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("rightclic")))
                    r->post_rightclic(event_url, codec_width, codec_height, token);
            }
        }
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

    // The hold follows the cursor.
    if (ptz_adaptative_vector && native_hold_sent) {
        if (has_event_type("holdclic") && hold_timer->isActive() && native_path()) {
            hold_pos = QPoint(int(pos.x()), int(pos.y()));
            if (hold_pos.x() > width() || hold_pos.y() > height() || hold_pos.x() < 0 || hold_pos.y() < 0) {
                QEvent leave(QEvent::Leave);
                leaveEvent(&leave);
                pressed = false;
                hold_active = false;
            } else if (centre_circle.contains(hold_pos)) {
                hold_pos = QPoint(int(width() * 0.5), int(height() * 0.5));
            }
        }
        return;
    }

    // A drag turns the press into an area gesture instead of a hold.
    QRect dragged;
    if (width() > 0 && height() > 0) {
        dragged = selection_to_video(selection_rect, false);
        if (hold_timer->isActive() && pressed && dragged.width() > 5 && dragged.height() > 5) {
            hold_timer->stop();
            log_message(QStringLiteral("[INFO] Plugin::Timer Hold stop"));
        }
    }
    if ((e->buttons() & Qt::LeftButton) && has_event_types && !hold_active && has_event_type("area")) {
        if (!hold_timer->isActive() && pressed && dragged.width() < 5 && dragged.height() < 5) {
            // A press that barely moved is a click: released here, and the real release ignored.
            QMouseEvent release(QEvent::MouseButtonRelease, pos, mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                                Qt::NoModifier, QPointingDevice::primaryPointingDevice());
            mouseReleaseEvent(&release);
            synthetic_release = true;
            return;
        }
        if (!centre_circle.contains(hold_pos)) {
            pressed = true;
            area_drag = true;
            update_selection_rect(pos);
        }
        return;
    }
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
        if (area.width() <= 0 || area.height() <= 0)
            return;
        if (!area.contains(pos.toPoint()) && !(area_drag && has_event_types && !hold_active))
            return;
    }
    if (dewarp360_enable) {
        dewarp_release(e->button(), pos);
        return;
    }
    const bool left = e->button() == Qt::LeftButton;
    if (left && hold_timer->isActive()) {
        if (hold_active) {
            send_security_stop("mouseRelease");
            return;
        }
        // A click shorter than the first hold tick never becomes a hold.
        hold_timer->stop();
    }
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
    if (left && area_drag && has_event_types && !hold_active) {
        area_release();
    } else if (left && !area_drag && has_event_types && !hold_active) {
        // The click goes 150 ms later, unless a double click comes first; the
        // release that ends a double click is no click.
        if (double_click_release) {
            double_click_release = false;
        } else {
            press_pos = pos;
            start_click_timer();
        }
    } else if (left && !has_event_types && zoom_on && drag_armed) {
        drag_armed = false;
        QWidget::mouseReleaseEvent(e);
    }
    if (left)
        zone_click(pos);
    hold_active = false;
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
    if (has_event_types && has_event_type("zoom") && wheel_ready) {
        wheel_ready = false;
        wheel_timer->stop();
        disconnect(wheel_timer, &QTimer::timeout, this, &Canvas::setWheelOn);
        connect(wheel_timer, &QTimer::timeout, this, &Canvas::setWheelOn);
        wheel_timer->setSingleShot(true);
        wheel_timer->start(500);
        // Away from the user zooms in, unless the view is paused.
        const bool zoom_in = e->angleDelta().y() > 0 && !paused;
        if (native_path()) {
            const float z = float(zoom_speed * 100.0);
            begin_ptz_command();
            send_native(QStringLiteral("ContinuousMove"), true, 0, 0, zoom_in ? z : -z);
            schedule_ptz_followup(750, [this] { onvif_request_security_stop(); });
        } else if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("zoom"))) {
            r->post_zoom(event_url, zoom_in ? QStringLiteral("1") : QStringLiteral("0"),
                         zoom_in ? QStringLiteral("0") : QStringLiteral("1"), codec_width, codec_height, token);
        }
    }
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
    if (area_drag && !hold_active) {
        selection_rect = QRect(0, 0, 0, 0);
        area_drag = false;
        pressed = false;
        update();
    }
    if (hold_timer->isActive()) {
        hold_timer->stop();
        if (hold_active) {
            if (native_path()) {
                // The camera stops 150 ms later.
                hold_timer->setSingleShot(true);
                disconnect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold);
                disconnect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold_Stop);
                connect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold_Stop);
                hold_timer->start(150);
            } else {
                if (PtzCtrlWeb* r = ptz_relay(QStringLiteral("releaseclic"))) {
                    if (r->post_continuous(event_url, false, 0, 0, codec_width, codec_height, token) > 0)
                        last_sent = QPoint(0, 0);
                }
                // The move is over (the relay re-sends a refused stop): no
                // red aids left on the picture until the next press.
                hold_active = false;
                update();
            }
        }
    }
    if (drawing_zoom_window)
        update_zoom_window_drawing(mapFromGlobal(QCursor::pos()));
    QWidget::leaveEvent(e);
}

// ------------------------------------------------------------ full screen

void Canvas::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (error_shown)
        return;
    const qint64 now = debounce_clock->monotonic_ns();
    if (last_double_click_ns >= 0 && now - last_double_click_ns < 500000000LL) {
        vlog("INFO", QStringLiteral("mouse double click ignored (debounce ")
                         + QString::number((now - last_double_click_ns) / 1000000) + QStringLiteral("ms)"));
        e->accept();
        return;
    }
    last_double_click_ns = now;
    const QPointF pos = e->position();
    if (aspect_ratio && !bandeau && !picture_area().contains(pos.toPoint()))
        return;
    auto whole = [](double v) {
        const double r = std::round(v);  // halves away from zero
        return int(std::clamp(r, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    int button = -1;
    if (e->button() == Qt::LeftButton)
        button = 0;
    else if (e->button() == Qt::RightButton)
        button = 1;
    else if (e->button() == Qt::MiddleButton)
        button = 2;
    emit send_clic_event(QStringLiteral("double_clic"), whole(pos.x()), whole(pos.y()), button);
    if (!mouse_enabled || !zones_text.isEmpty())
        return;
    // Neither click of the pair moves the camera.
    if (click_timer) {
        click_timer->stop();
        delete click_timer;
        click_timer = nullptr;
    }
    double_click_release = true;
    vlog("INFO", QStringLiteral("mouse double click event"));
    if (e->button() == Qt::RightButton && remove_zoom_window_at(pos))
        return;
    if (has_event_types && (!native_path() || !centre_circle.contains(pos.toPoint())))
        return;
    if (e->button() != Qt::LeftButton)
        return;
    if (!bandeau && fullscreen_enable && !fullscreen && !dewarp360_enable) {
        vlog("INFO", QStringLiteral("mouse double click event :: show fullscreen"));
        fullscreen = true;
        showFullScreen();
        emit entered_fullscreen();
        reset_digital_zoom();
        update();
        e->accept();
    } else if (!bandeau && fullscreen_enable && fullscreen) {
        vlog("INFO", QStringLiteral("mouse double click event :: show normal display"));
        if (!fullscreen_shadow) {
            fullscreen = false;
            showNormal();
        }
        emit exited_fullscreen();
        if (!fullscreen_shadow) {
            reset_digital_zoom();
            update();
        }
        e->accept();
    } else if (bandeau) {
        emit emitBandeau(stream_id);
    }
}

void Canvas::keyPressEvent(QKeyEvent* e)
{
    // Any other key, and Escape outside full screen, goes nowhere.
    if (e->key() != Qt::Key_Escape || !fullscreen)
        return;
    if (fullscreen_shadow) {
        emit exited_fullscreen();
        e->accept();
        return;
    }
    fullscreen = false;
    showNormal();
    emit exited_fullscreen();
}
