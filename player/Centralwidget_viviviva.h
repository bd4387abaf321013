#pragma once

#include <QWidget>

// The page of the player tab; the hosted player widget stays null until the
// window sets it.
class Centralwidget_viviviva : public QWidget
{
    Q_OBJECT
public:
    explicit Centralwidget_viviviva(QWidget* parent = nullptr);

    QWidget* player = nullptr;

protected:
    // So that the style sheet's background shows.
    void paintEvent(QPaintEvent* event) override;
};
