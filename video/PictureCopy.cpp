#include "video/PictureCopy.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace picture_copy {
namespace {

void copy_row(uchar* dst, const uchar* src, size_t bytes)
{
#if defined(__SSE2__)
    // Up to the destination's first 16-byte boundary, then 64 bytes at a time.
    size_t head = (16 - (quintptr(dst) & 15)) & 15;
    if (head > bytes)
        head = bytes;
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dst + i, src + i, bytes - i);
#else
    std::memcpy(dst, src, bytes);
#endif
}

bool whole_pixels(double v)
{
    return std::isfinite(v) && std::abs(v) < 1e7 && v == std::floor(v);
}

} // namespace

bool copy_unscaled(QPainter& p, const QRect& target, const QImage& picture, const QRect& source)
{
    if (target.isEmpty() || source.size() != target.size() || picture.format() != QImage::Format_RGB32
        || picture.devicePixelRatio() != 1.0 || !picture.rect().contains(source)
        || picture.sizeInBytes() < kMinBytes)
        return false;
    QPaintEngine* engine = p.paintEngine();
    if (!p.isActive() || !engine || engine->type() != QPaintEngine::Raster || p.hasClipping()
        || p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    const QImage& image = *static_cast<const QImage*>(device);
    // An RGB32 picture is a copy of its bytes on either (its alpha bytes too).
    if ((image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        || image.devicePixelRatio() != 1.0)
        return false;
    // The widget's place in the window's back buffer included.
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || !whole_pixels(t.dx()) || !whole_pixels(t.dy()))
        return false;
    // In device pixels: the paint's region, less what covers the widget.
    const QRegion clip = engine->systemClip();
    if (clip.isEmpty())
        return false;
    const QRect placed = target.translated(int(t.dx()), int(t.dy()));
    const QRegion area = clip.intersected(placed).intersected(image.rect());
    // The engine paints into these bytes: writing them must not detach the image.
    uchar* bits = const_cast<uchar*>(image.constBits());
    const qsizetype stride = image.bytesPerLine();
    for (const QRect& r : area) {
        const QPoint from = source.topLeft() + (r.topLeft() - placed.topLeft());
        const size_t bytes = size_t(r.width()) * 4;
        for (int row = 0; row < r.height(); ++row)
            copy_row(bits + qsizetype(r.top() + row) * stride + qsizetype(r.left()) * 4,
                     picture.constScanLine(from.y() + row) + qsizetype(from.x()) * 4, bytes);
    }
#if defined(__SSE2__)
    // Streamed bytes are ordered before whatever reads the image next.
    _mm_sfence();
#endif
    return true;
}

} // namespace picture_copy
