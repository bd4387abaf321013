#pragma once

#include <QObject>
#include <QString>

// The user's actions on favourites sets: create, remove the current one,
// select one, move a favourite into another. Keeps no state: every action
// reads and writes the settings store, then emits refresh().
class GlobalFavoritesManagement : public QObject
{
    Q_OBJECT
public:
    explicit GlobalFavoritesManagement(QObject* parent = nullptr);

public slots:
    void create_new_group();
    void remove_current_group();
    void set_selected_group(const QString& name);
    void set_favorite_to_group(const QString& key, const QString& set);

signals:
    void refresh();

private slots:
    void add_new_group(const QString& name);
};
