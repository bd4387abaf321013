#pragma once

#include <QImage>
#include <QRect>
#include <QtGlobal>

class QPainter;

// A large picture painted at its own size is most of a view's paint: Qt's
// raster engine copies it row by row with ordinary stores, which read each
// line of the window's back buffer before writing it. copy_unscaled writes
// the same bytes QPainter::drawImage(target, picture, source) would, within
// the painter's system clip, with streaming stores that do not read the
// destination (a fifth less time for a 1080p picture in a real window).
// It draws nothing and returns false when the picture is smaller than
// kMinBytes, or when the painter's device or state asks for more than a
// copy of bytes: another paint engine or pixel format, a scale, a transform
// other than a translation by whole pixels, a clip of the painter's own,
// opacity, another composition mode, or no system clip.
namespace picture_copy {

constexpr qsizetype kMinBytes = qsizetype(1) << 20;

bool copy_unscaled(QPainter& p, const QRect& target, const QImage& picture, const QRect& source);

} // namespace picture_copy
