#pragma once

#include <QRect>
#include <QWidget>

// The video transmission page. Transcoding and transmission are not built
// yet: the page runs nothing, and closing it says so.
class Ze_Transcode_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit Ze_Transcode_presentation(QWidget* parent = nullptr) : QWidget(parent) {}

    void set_geometry(const QRect& geometry);
    void close_all();
};
