#include "video/Shapes_Overlay.h"

#include "app/JSONparser.h"

#include <memory>

QList<Shape*> Shapes_Overlay::build_shapes(const QString& zones_text, int x, int y, int width, int height)
{
    const auto reader = std::make_unique<JSONparser>();
    return reader->parse_shapes(zones_text, x, y, width, height);
}
