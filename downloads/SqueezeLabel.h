#pragma once

#include <QLabel>

// A label that shows a text too wide for it shortened in the middle. The
// text property keeps the full text; the short form exists only while painting.
class SqueezeLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SqueezeLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
