#pragma once

#include <QList>
#include <QObject>

class Shortcut;

// The site's shortcuts, "external/shortcuts.conf" (plain JSON). Each
// get_shortcuts parses the file again and appends again: use a new object
// for each menu. The shortcuts are children of this object.
class ExternalShortcuts : public QObject
{
    Q_OBJECT
public:
    explicit ExternalShortcuts(QObject* parent = nullptr) : QObject(parent) {}

    QList<Shortcut*> get_shortcuts();
    void parse_shortcuts_file();

private:
    QList<Shortcut*> m_shortcuts;
};
