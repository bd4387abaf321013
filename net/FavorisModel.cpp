/*
 * Fills a table model with the favourites of one group and exposes them as a grid of cards.
 * Loading goes through take(), which filters and sorts the entries into m_entries, either from the
 * settings store through load() or from a list the caller already read. Cells own no data:
 * entry_at() turns a row and a column into a position in m_entries, and data(), flags() and the
 * get_ methods rely on it for their bounds checks. The grid size is kept apart from the entries,
 * so it can have more cells than favourites or fewer. Changes to the entries or the grid are made
 * between beginResetModel() and endResetModel().
 */
#include "net/FavorisModel.h"

#include "app/Settings.h"

#include <QSize>
#include <QUrl>
#include <algorithm>

FavorisModel::FavorisModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int FavorisModel::rowCount(const QModelIndex&) const
{
    return m_rows;
}

int FavorisModel::columnCount(const QModelIndex&) const
{
    return m_columns;
}

// Cells are numbered row by row: with 4 columns, row 1, column 2 is position 1 * 4 + 2 = 6. Null
// covers both an index outside the grid and a cell past the last favourite. The pointer leads into
// m_entries, so it must not be kept across a reload.
const FavorisEntry* FavorisModel::entry_at(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= m_rows
        || index.column() >= m_columns)
        return nullptr;
    const qsizetype position = qsizetype(index.row()) * m_columns + index.column();
    if (position >= m_entries.size())
        return nullptr;
    return &m_entries.at(position);
}

QString FavorisModel::server_link(const FavorisEntry& entry)
{
    const QUrl url(entry.connection_url, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    if (entry.address.startsWith(QLatin1String("http://")) || entry.address.startsWith(QLatin1String("https://")))
        return entry.address;
    return (entry.secure ? QStringLiteral("https://") : QStringLiteral("http://")) + entry.address;
}

QString FavorisModel::connection_url(const FavorisEntry& entry)
{
    if (!entry.connection_url.isEmpty())
        return entry.connection_url;
    return (entry.secure ? QStringLiteral("https://") : QStringLiteral("http://")) + entry.address
        + QLatin1Char(':') + entry.port + QLatin1Char('/');
}

QVariant FavorisModel::data(const QModelIndex& index, int role) const
{
    const FavorisEntry* entry = entry_at(index);
    if (!entry)
        return {};
    // Some standard roles carry card fields instead of their usual content: BackgroundRole returns
    // the login, not a brush, and WhatsThisRole the auto-connect value. Code that paints the cells
    // has to read them that way.
    switch (role) {
    case Qt::DisplayRole:
        return entry->label;
    case Qt::BackgroundRole:
        return entry->login;
    case Qt::WhatsThisRole:
        return entry->auto_connect;
    case Qt::StatusTipRole:
        // Like the tooltip: the connection address carries the user key.
        return server_link(*entry);
    case Qt::ToolTipRole:
        return server_link(*entry);
    default:
        return {};
    }
}

QVariant FavorisModel::headerData(int, Qt::Orientation, int role) const
{
    // The same size answers for both orientations and every section: a horizontal header takes the
    // width, 250, and a vertical one the height, 140.
    if (role == Qt::SizeHintRole)
        return QSize(250, 140);
    return {};
}

Qt::ItemFlags FavorisModel::flags(const QModelIndex& index) const
{
    // Empty cells stay drop targets, but only a cell that holds a favourite can be dragged.
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (entry_at(index))
        f |= Qt::ItemIsDragEnabled;
    return f;
}

bool FavorisModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&)
{
    return false;  // the view handles drops; the dragged favourite travels by key
}

Qt::DropActions FavorisModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FavorisModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

// An entry without a connection address is hidden even when there is no search text. The filter is
// trimmed first, so one made of spaces matches everything, and a match in a single field is
// enough.
bool FavorisModel::is_shown(const FavorisEntry& entry, const QString& filter)
{
    if (entry.connection_url.isEmpty())
        return false;
    const QString needle = filter.trimmed();
    return needle.isEmpty() || entry.label.contains(needle, Qt::CaseInsensitive)
        || entry.login.contains(needle, Qt::CaseInsensitive) || entry.address.contains(needle, Qt::CaseInsensitive)
        || entry.connection_url.contains(needle, Qt::CaseInsensitive);
}

// Replaces the content without notifying the views, so callers must wrap it in a model reset.
void FavorisModel::take(const QString& group, const QList<FavorisEntry>& entries, const QString& filter)
{
    m_group = group;
    m_entries.clear();
    for (const FavorisEntry& entry : entries)
        if (is_shown(entry, filter))
            m_entries.append(entry);
    // The sort is stable: favourites with the same group_position keep the order in which they
    // were given, so the cards don't swap places between reloads.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const FavorisEntry& a, const FavorisEntry& b) {
        return a.group_position < b.group_position;
    });
}

// Reads the group's favourites key by key in the store's order, which take() then uses to break
// ties. As with take(), the caller does the model reset.
void FavorisModel::load(const QString& group, bool filtered, const QString& filter)
{
    Settings settings{QString()};
    QList<FavorisEntry> entries;
    for (const QString& key : settings.get_favoris_list_for_group(group))
        entries.append(settings.get_favoris(key));
    take(group, entries, filtered ? filter : QString());
}

// Rounds the row count up: 9 entries in 4 columns give (9 - 1 + 4) / 4 = 3 rows, and 8 give 2.
// Both sizes are at least 1, which avoids a division by zero and leaves an empty group one row of
// drop targets. It must run after take(), since it counts the kept entries.
void FavorisModel::size_grid_for(int columns)
{
    m_columns = std::max(columns, 1);
    m_rows = std::max(int((m_entries.size() - 1 + m_columns) / m_columns), 1);
}

void FavorisModel::load_group(const QString& group)
{
    beginResetModel();
    load(group, false, QString());
    endResetModel();
}

int FavorisModel::load_group_filtered(const QString& group, int columns, const QString& filter)
{
    beginResetModel();
    load(group, true, filter);
    size_grid_for(columns);
    endResetModel();
    return int(m_entries.size());
}

void FavorisModel::show_entries(const QString& group, const QList<FavorisEntry>& entries)
{
    beginResetModel();
    take(group, entries, QString());
    endResetModel();
}

int FavorisModel::show_entries_filtered(const QString& group, const QList<FavorisEntry>& entries, int columns,
                                        const QString& filter)
{
    beginResetModel();
    take(group, entries, filter);
    size_grid_for(columns);
    endResetModel();
    return int(m_entries.size());
}

// Negative sizes count as 0. An unchanged size returns early, because a reset makes attached views
// drop their selection and current cell. Entries that no longer fit stay in m_entries and show
// again when the grid grows.
void FavorisModel::set_grid_size(int columns, int rows)
{
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    if (columns == m_columns && rows == m_rows)
        return;
    beginResetModel();
    m_columns = columns;
    m_rows = rows;
    endResetModel();
}

QString FavorisModel::get_connection_url(const QModelIndex& index) const
{
    const FavorisEntry* entry = entry_at(index);
    return entry ? connection_url(*entry) : QString();
}

QString FavorisModel::get_favoris_id(const QModelIndex& index) const
{
    const FavorisEntry* entry = entry_at(index);
    return entry ? QString::number(entry->id) : QString();
}

QString FavorisModel::get_favoris_key(const QModelIndex& index) const
{
    const FavorisEntry* entry = entry_at(index);
    return entry ? entry->key : QString();
}

// The distance from the start of the list is the entry's position in display order, after
// filtering and sorting. It is not the stored group_position. An empty cell gives -1.
int FavorisModel::get_entry_position(const QModelIndex& index) const
{
    const FavorisEntry* entry = entry_at(index);
    return entry ? int(entry - m_entries.constData()) : -1;
}
