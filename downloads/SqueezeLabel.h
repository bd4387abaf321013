#pragma once

#include <QLabel>

// A label that shows a text too wide for it shortened in the middle; its
// text property keeps the full text.
class SqueezeLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SqueezeLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
