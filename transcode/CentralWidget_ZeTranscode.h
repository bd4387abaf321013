#pragma once

#include <QWidget>

class Ze_Transcode_presentation;

// The background of the "TRANSMISSION VIDEO" tab, hosting the transfer page.
class CentralWidget_ZeTranscode : public QWidget
{
    Q_OBJECT
public:
    explicit CentralWidget_ZeTranscode(QWidget* parent = nullptr) : QWidget(parent) {}

    // The hosted page, a child of this widget; set by the main window.
    Ze_Transcode_presentation* transcode_presentation = nullptr;

protected:
    // A plain QWidget subclass does not paint its style sheet otherwise.
    void paintEvent(QPaintEvent* event) override;
};
