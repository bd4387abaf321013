#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Shape;

// Turns a page's zones text into zone shapes laid out over a rectangle.
class Shapes_Overlay : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // New shapes the caller owns, in the order of the text's "zeshapes".
    static QList<Shape*> build_shapes(const QString& zones_text, int x, int y, int width, int height);
};
