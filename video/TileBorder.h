#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QStaticText>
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
    void resizeEvent(QResizeEvent* event) override;

private:
    bool shows_caption() const;
    QRect caption_rect() const;
    // The border and the caption band drawn once for the paints to come,
    // and the widget limited to them: the content repaints with every
    // picture, and the border over it only where it draws.
    void prepare();

    QColor color{QStringLiteral("#333333")};
    QString name;
    QImage drawn;
    QStaticText caption;
    QFont caption_font;
    QPointF caption_at;
};
