#pragma once

#include <QWidget>

class Ze_Transcode_presentation;

// The page of the video transmission tab.
class CentralWidget_ZeTranscode : public QWidget
{
    Q_OBJECT
public:
    explicit CentralWidget_ZeTranscode(QWidget* parent = nullptr) : QWidget(parent) {}

    Ze_Transcode_presentation* presentation = nullptr;
};
