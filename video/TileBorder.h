#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The highlight drawn over a banner tile's content: a rounded border and,
// when the tile is large enough, the camera name in a caption at the
// bottom. Transparent for the mouse, so the content stays clickable.
class TileBorder : public QWidget
{
    Q_OBJECT
public:
    explicit TileBorder(QWidget* parent);

    void set_color(const QColor& color);
    void set_name(const QString& name);
    QColor get_color() const { return color; }
    QString get_name() const { return name; }

    // Smallest size that shows the caption.
    static constexpr int kCaptionMinWidth = 60;
    static constexpr int kCaptionMinHeight = 50;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color{QStringLiteral("#333333")};
    QString name;
};
