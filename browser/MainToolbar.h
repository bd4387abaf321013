#pragma once

#include <QToolBar>

class QMouseEvent;

// The command toolbar in the tab bar's corner; presses go to the window.
class MainToolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit MainToolbar(QWidget* parent = nullptr) : QToolBar(parent) {}

signals:
    void signalMousePressEvent(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override { emit signalMousePressEvent(event); }
};
