#pragma once

#include "app/FavorisEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The favourites of one group of the current set, laid out as a grid of
// cards filled row by row; cells past the last favourite are empty drop
// targets. Reads the settings store, never writes it.
class FavorisModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit FavorisModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    // Reloads the group's favourites; the grid size stays.
    void load_group(const QString& group);
    // Reloads keeping those that match the filter, then sizes the grid; the number kept.
    int load_group_filtered(const QString& group, int columns, const QString& filter);
    // The same from favourites already read (Settings::read_favoris_groups),
    // given in the store's order.
    void show_entries(const QString& group, const QList<FavorisEntry>& entries);
    int show_entries_filtered(const QString& group, const QList<FavorisEntry>& entries, int columns,
                              const QString& filter);
    // Whether a card is shown for this favourite under the search text.
    static bool is_shown(const FavorisEntry& entry, const QString& filter);
    void set_grid_size(int columns, int rows);

    QString get_group_name() const { return m_group; }
    QString get_connection_url(const QModelIndex& index) const;
    QString get_favoris_id(const QModelIndex& index) const;
    QString get_favoris_key(const QModelIndex& index) const;
    int get_entry_position(const QModelIndex& index) const;

    // The address shown as the card's tooltip and status tip: scheme, host and port.
    static QString server_link(const FavorisEntry& entry);
    static QString connection_url(const FavorisEntry& entry);

private:
    void load(const QString& group, bool filtered, const QString& filter);
    void take(const QString& group, const QList<FavorisEntry>& entries, const QString& filter);
    void size_grid_for(int columns);
    // The entry a cell shows, or null.
    const FavorisEntry* entry_at(const QModelIndex& index) const;

    int m_columns = 0;
    int m_rows = 0;
    QString m_group;
    QList<FavorisEntry> m_entries;
};
