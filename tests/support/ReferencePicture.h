#pragma once

#include "support/MediaMaker.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// What the ffmpeg command makes of a stream, to compare a view's picture
// with: its first picture, decoded and scaled to size with a libswscale
// algorithm ("bilinear", "spline", ...) into BGRA (an RGB32 image; null on
// failure, with a warning). codec: "h264" or "mjpeg", the raw stream's format.
namespace reference_picture {

QImage first_picture(const QList<AccessUnit>& units, const QString& codec, QSize size, const QString& flags);

// The largest difference of a colour channel between two pictures (256 when
// their sizes differ or one is null); off (may be null) counts the pixels
// that differ by more than 2.
int max_difference(const QImage& a, const QImage& b, int* off = nullptr);

} // namespace reference_picture
