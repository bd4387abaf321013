#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <memory>

// The last magnified rendering of a zoom window, kept by the painting so that
// repaints without a new picture (hover, rubber band) do not scale it again.
struct ZoomWindowPicture {
    qint64 picture_key = 0;  // QImage::cacheKey of the picture it was cut from
    QRect part;              // the part of that picture it shows
    QImage image;            // that part at the window's size
};

// A rectangle drawn on the picture that shows an enlarged part of the video.
struct ZoomWindow {
    QRect screen;         // widget coordinates, recomputed by every paint
    QRect source;         // video pixels
    double zoom = 1.0;    // magnification inside the window
    bool centre_set = false;
    QPointF centre;       // video pixels
    std::shared_ptr<ZoomWindowPicture> picture;  // released with the window
};
