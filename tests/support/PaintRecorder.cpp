#include "support/PaintRecorder.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>
#include <QWidget>

class PaintRecorder::Engine : public QPaintEngine
{
public:
    explicit Engine(QSize size) : QPaintEngine(QPaintEngine::AllFeatures), image(size, QImage::Format_RGB32)
    {
        image.fill(Qt::black);
    }

    bool begin(QPaintDevice*) override
    {
        inner.begin(&image);
        return true;
    }
    bool end() override
    {
        inner.end();
        return true;
    }
    void updateState(const QPaintEngineState& state) override
    {
        const QPaintEngine::DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            inner.setPen(state.pen());
        if (flags & DirtyBrush)
            inner.setBrush(state.brush());
        if (flags & DirtyFont)
            inner.setFont(state.font());
        if (flags & DirtyTransform)
            inner.setTransform(state.transform());
        if (flags & DirtyOpacity)
            inner.setOpacity(state.opacity());
        if (flags & DirtyHints)
            inner.setRenderHints(state.renderHints());
        if (flags & DirtyClipEnabled)
            inner.setClipping(state.isClipEnabled());
        if (flags & DirtyClipRegion)
            inner.setClipRegion(state.clipRegion(), state.clipOperation());
        if (flags & DirtyClipPath)
            inner.setClipPath(state.clipPath(), state.clipOperation());
        if (flags & DirtyCompositionMode)
            inner.setCompositionMode(state.compositionMode());
        if (flags & DirtyFont)
            current_font = state.font();
    }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override { inner.drawPixmap(r, pm, sr); }
    void drawImage(const QRectF& r, const QImage& pm, const QRectF& sr, Qt::ImageConversionFlags) override
    {
        inner.drawImage(r, pm, sr);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (mode == PolylineMode)
            inner.drawPolyline(points, count);
        else
            inner.drawPolygon(points, count, mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    }
    void drawPath(const QPainterPath& path) override { inner.drawPath(path); }
    void drawRects(const QRectF* rects, int count) override { inner.drawRects(rects, count); }
    void drawLines(const QLineF* lines, int count) override { inner.drawLines(lines, count); }
    void drawEllipse(const QRectF& r) override { inner.drawEllipse(r); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        texts.append({item.text(), inner.transform().map(p), item.font().pointSizeF(), inner.pen().color()});
        QFont font = item.font();
        inner.setFont(font);
        inner.drawText(p, item.text());
    }
    Type type() const override { return QPaintEngine::User; }

    QImage image;
    QPainter inner;
    QFont current_font;
    QList<Text> texts;
};

PaintRecorder::PaintRecorder(QSize size) : m_engine(std::make_unique<Engine>(size)) {}

PaintRecorder::~PaintRecorder() = default;

void PaintRecorder::render(QWidget* widget)
{
    widget->render(this, QPoint(), QRegion(), QWidget::RenderFlags());
}

void PaintRecorder::clear()
{
    m_engine->texts.clear();
    m_engine->image.fill(Qt::black);
}

const QList<PaintRecorder::Text>& PaintRecorder::texts() const
{
    return m_engine->texts;
}

QStringList PaintRecorder::text_lines() const
{
    QStringList lines;
    for (const Text& t : m_engine->texts)
        lines << t.text;
    return lines;
}

bool PaintRecorder::has_text(const QString& text) const
{
    return text_lines().contains(text);
}

bool PaintRecorder::has_text_starting(const QString& prefix) const
{
    for (const Text& t : m_engine->texts)
        if (t.text.startsWith(prefix))
            return true;
    return false;
}

const PaintRecorder::Text* PaintRecorder::find_text(const QString& text) const
{
    for (const Text& t : m_engine->texts)
        if (t.text == text)
            return &t;
    return nullptr;
}

const QImage& PaintRecorder::image() const
{
    return m_engine->image;
}

QPaintEngine* PaintRecorder::paintEngine() const
{
    return m_engine.get();
}

int PaintRecorder::metric(PaintDeviceMetric metric) const
{
    const QImage& img = m_engine->image;
    switch (metric) {
    case PdmWidth:
        return img.width();
    case PdmHeight:
        return img.height();
    case PdmWidthMM:
        return img.widthMM();
    case PdmHeightMM:
        return img.heightMM();
    case PdmNumColors:
        return 0;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmPhysicalDpiX:
        return img.logicalDpiX();
    case PdmDpiY:
    case PdmPhysicalDpiY:
        return img.logicalDpiY();
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}
