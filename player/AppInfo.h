#pragma once

#include <QObject>
#include <QString>

// Where the program runs from, for the pages: a player started inside a
// recording tree opens that tree by itself.
class AppInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appDir READ appDir CONSTANT)
    Q_PROPERTY(QString workingDir READ workingDir CONSTANT)
    Q_PROPERTY(QString parentAppDir READ parentAppDir CONSTANT)
    Q_PROPERTY(QString parentBrivaneDir READ parentBrivaneDir CONSTANT)

public:
    explicit AppInfo(QObject* parent = nullptr) : QObject(parent) {}

    QString appDir() const;
    QString workingDir() const;
    QString parentAppDir() const { return parent_app_dir(appDir()); }
    QString parentBrivaneDir() const { return parent_brivane_dir(appDir()); }

    // For a program in app_dir: its parent, or grandparent when app_dir is
    // named "bin"; the nearest folder from app_dir up named as a recording
    // tree's root, empty when none.
    static QString parent_app_dir(const QString& app_dir);
    static QString parent_brivane_dir(const QString& app_dir);
};
