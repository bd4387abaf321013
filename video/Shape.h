#pragma once

#include <QObject>
#include <QString>

// One zone of a video view, linked to a camera, in widget coordinates.
// Made without a parent; whoever receives the shape deletes it.
class Shape : public QObject
{
    Q_OBJECT
public:
    Shape(int id, int camera_id);
    ~Shape() override;

    virtual QString type_name() const = 0;
    virtual int camera_id() const = 0;

    int id() const { return m_id; }

protected:
    int m_id;
    int m_camera_id;
};
