#pragma once

#include <QWidget>

class Download_presentation;

// The page of the downloads tab: one downloads page and the tab index the
// window gave it. Paints its style sheet's background.
class Centralwidget_zedownload : public QWidget
{
    Q_OBJECT
public:
    explicit Centralwidget_zedownload(QWidget* parent = nullptr);
    ~Centralwidget_zedownload() override;

    Download_presentation* presentation = nullptr;
    int tab_index = -1;

protected:
    void paintEvent(QPaintEvent* event) override;
};
