#pragma once

#include <QObject>
#include <memory>

// Owns a Qt object that may be the sender of the signal being handled when
// its owner lets it go: the event loop deletes it once that signal is done.
struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

template <typename T>
using DeleteLaterPtr = std::unique_ptr<T, DeleteLater>;
