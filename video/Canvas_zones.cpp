// The video view's zones: outlines over the picture, hover and the click
// that switches camera.
#include "video/Canvas.h"

#include "app/Log.h"
#include "video/Shapes_Overlay.h"
#include "video/ZeEllipse.h"
#include "video/ZeGraphicsItem.h"
#include "video/ZePolygon.h"
#include "video/ZeRect.h"

#include <QCursor>
#include <QPainter>

namespace {

// Turns the zone text into shapes laid over the picture, outlines them, and finds the one under
// the cursor for hover and for the camera switch. The first paint builds two lists: shapes, which
// supply the outlines, and graphics items, which answer hit tests and carry the camera number.
// Both hold widget coordinates, so a change of the picture's rectangle discards them and the same
// paint builds them again. Mouse handling works on the lists left by the last paint, and an item
// without camera data counts as camera -1, which a click ignores.
int camera_of(const QGraphicsItem* item)
{
    const auto* data = dynamic_cast<const ZeGraphicsItem*>(item);
    return data ? data->camera_id : -1;
}

} // namespace

// The hover state goes together with the lists, since its index and path describe a zone of the
// old layout. The zone text stays, so the next paint can rebuild from it.
void Canvas::reset_zones()
{
    zone_items.clear();
    zone_shapes.clear();
    zones_built = false;
    zone_layout_rect = QRect();
    hover_path = QPainterPath();
    hovered_zone = -1;
}

void Canvas::draw_zones(QPainter& p)
{
    // The layout rectangle comes from the last picture's size if there is one, else from the codec
    // size, else it is the whole widget.
    QRect content;
    if (last_image_size.isValid() && !last_image_size.isEmpty())
        content = fit_picture(last_image_size);
    else if (codec_width > 0 && codec_height > 0)
        content = fit_picture(QSize(codec_width, codec_height));
    else
        content = rect();
    if (zones_built && content != zone_layout_rect)
        reset_zones();

    p.save();
    // Replaces whatever clip the painter came with; the restore at the end brings that one back.
    p.setClipRect(content, Qt::ReplaceClip);
    if (!zones_built) {
        zone_items.clear();
        zone_shapes.clear();
        for (Shape* shape : Shapes_Overlay::build_shapes(zones_text, content.x(), content.y(), content.width(),
                                                         content.height())) {
            // The list takes the raw pointer over at once, before the branches below can skip the
            // shape.
            zone_shapes.emplace_back(shape);
            const QString type = shape->type_name();
            std::unique_ptr<QGraphicsItem> item;
            // Points into whichever item gets created, so a single assignment after the branches
            // sets the camera for all three types.
            int* camera = nullptr;
            if (type == QLatin1String("polygon")) {
                auto* polygon = new ZeGraphicsPolygonItem(static_cast<ZePolygon*>(shape)->points());
                camera = &polygon->camera_id;
                item.reset(polygon);
            } else if (type == QLatin1String("rect")) {
                auto* r = new ZeGraphicsRectItem(static_cast<ZeRect*>(shape)->rect());
                camera = &r->camera_id;
                item.reset(r);
            } else if (type == QLatin1String("ellipse")) {
                const auto* e = static_cast<ZeEllipse*>(shape);
                // The item wants a top left corner and a size: centre (100, 80) with radii 30 and
                // 20 becomes (70, 60), 60 by 40.
                auto* ellipse = new ZeGraphicsEllipseItem(e->center().x() - e->radius_x(), e->center().y() - e->radius_y(),
                                                          2 * e->radius_x(), 2 * e->radius_y());
                camera = &ellipse->camera_id;
                item.reset(ellipse);
            }
            if (!item)
                continue;
            *camera = shape->camera_id();
            zone_items.push_back(std::move(item));
        }
        zones_built = true;
        zone_layout_rect = content;
    }

    QList<QPainterPath> paths;
    for (int i = 0; i < int(zone_shapes.size()); ++i)
        paths.append(zone_path(i));
    p.setBrush(Qt::NoBrush);
    // All the dark outlines go down before the first blue one, so no zone's dark edge covers a
    // neighbour's blue line. Widths 5 and 3 leave a dark rim of one pixel on either side.
    p.setPen(QPen(QColor(0, 0, 0, 140), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const QPainterPath& path : paths)
        p.drawPath(path);
    p.setPen(QPen(QColor(67, 155, 214, 200), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const QPainterPath& path : paths)
        p.drawPath(path);
    p.fillPath(hover_path, QColor(65, 105, 225, 110));
    p.restore();
}

QPainterPath Canvas::zone_path(int index) const
{
    QPainterPath path;
    // An index out of range gives an empty path; set_hovered_zone relies on it to clear the
    // highlight with -1.
    if (index < 0 || index >= int(zone_shapes.size()))
        return path;
    const Shape* shape = zone_shapes[size_t(index)].get();
    const QString type = shape->type_name();
    if (type == QLatin1String("polygon")) {
        path.addPolygon(static_cast<const ZePolygon*>(shape)->points());
        // addPolygon leaves the outline open, so the last point is joined to the first here.
        path.closeSubpath();
    } else if (type == QLatin1String("rect")) {
        path.addRect(static_cast<const ZeRect*>(shape)->rect());
    } else if (type == QLatin1String("ellipse")) {
        const auto* e = static_cast<const ZeEllipse*>(shape);
        path.addEllipse(QPointF(e->center()), e->radius_x(), e->radius_y());
    }
    return path;
}

int Canvas::zone_item_at(QPointF point) const
{
    if (zones_text.isEmpty())
        return -1;
    // Searches from the end, so where zones overlap the one built later wins.
    for (int i = int(zone_items.size()) - 1; i >= 0; --i)
        if (zone_items[size_t(i)]->contains(point))
            return i;
    return -1;
}

// Reports whether the zone changed, which lets update_zone_hover skip the cursor and the repaint
// while the mouse stays within one zone.
bool Canvas::set_hovered_zone(int index)
{
    if (index == hovered_zone)
        return false;
    hovered_zone = index;
    hover_path = zone_path(index);
    return true;
}

void Canvas::update_zone_hover(QPointF point)
{
    if (zones_text.isEmpty() || zoom_on)
        return;
    if (!set_hovered_zone(zone_item_at(point)))
        return;
    if (hovered_zone >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void Canvas::zone_click(QPointF point)
{
    if (zones_text.isEmpty() || zoom_on)
        return;
    const int index = zone_item_at(point);
    if (index < 0 || index >= int(zone_items.size()))
        return;
    // The number is copied out before the signal goes, so a slot that resets the zones leaves no
    // dangling item in use here.
    const int camera = camera_of(zone_items[size_t(index)].get());
    if (camera == -1)
        return;
    emit change_camera_id(display_id, camera);
    log_message(QStringLiteral("[INFO] Plugin::mouse release event :: send id ") + QString::number(camera));
}
