#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPaintDevice>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

// A paint device that keeps the texts drawn on it (with where and in which
// point size) and passes everything else to an image, so a test can read a
// widget's overlay lines and its pixels from one paint.
class PaintRecorder : public QPaintDevice
{
public:
    struct Text {
        QString text;
        QPointF position;
        double point_size = 0;
        QColor colour;  // of the pen
    };

    explicit PaintRecorder(QSize size);
    ~PaintRecorder() override;

    // Renders the widget (its paintEvent) onto this device.
    void render(QWidget* widget);
    void clear();

    const QList<Text>& texts() const;
    QStringList text_lines() const;
    bool has_text(const QString& text) const;
    bool has_text_starting(const QString& prefix) const;
    // The first text drawn with exactly these words, if any.
    const Text* find_text(const QString& text) const;
    const QImage& image() const;

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};
