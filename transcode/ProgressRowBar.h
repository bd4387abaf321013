#pragma once

#include <QProgressBar>

// The bar of a transcode or upload row. Its texts carry whole paths, longer
// than the row; centred, they would lose their start (the percentage) on
// screen, so the painted text is shortened in the middle. text() and
// format() keep the whole text.
class ProgressRowBar : public QProgressBar
{
public:
    explicit ProgressRowBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
