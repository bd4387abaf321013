#pragma once

#include "player/AlarmViewer.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace player_test {

// The alarm picture windows open now (top-level, each deletes itself on close).
inline QList<AlarmViewer*> viewers()
{
    QList<AlarmViewer*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<AlarmViewer*>(w))
            out << v;
    return out;
}

} // namespace player_test
