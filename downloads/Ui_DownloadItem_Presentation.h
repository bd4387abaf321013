#pragma once

#include "downloads/SqueezeLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

// The form every row of the downloads page is built on: icon, name, bar,
// progress text and the column of buttons. Written in the form of a
// designer-generated class; its widgets are members of every row.
class Ui_DownloadItem_Presentation
{
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* fileIcon = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    SqueezeLabel* fileNameLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    SqueezeLabel* downloadInfoLabel = nullptr;
    QWidget* widget_buttons = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* tryAgainButton = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* openRepButton = nullptr;

    void setupUi(QWidget* row);
    void retranslateUi(QWidget* row);
};
