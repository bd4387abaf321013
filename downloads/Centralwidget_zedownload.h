#pragma once

#include <QWidget>

class Download_presentation;

// The page of the downloads tab: one download table and the tab index the
// window gave it.
class Centralwidget_zedownload : public QWidget
{
    Q_OBJECT
public:
    explicit Centralwidget_zedownload(QWidget* parent = nullptr);

    Download_presentation* presentation = nullptr;
    int tab_index = -1;
};
