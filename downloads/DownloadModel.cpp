/*
 * Presents the manager's own row list as a Qt list model. The model holds no rows: counts,
 * tooltips and removals work directly on m_rows of the manager, which must therefore outlive it.
 */
#include "downloads/DownloadModel.h"

#include "app/Log.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadManager.h"
#include "downloads/SqueezeLabel.h"

#include <QPushButton>

DownloadModel::DownloadModel(DownloadManager* manager, QObject* parent)
    : QAbstractListModel(parent), m_manager(manager)
{
    log_message(QStringLiteral("[INFO] DownloadModel:: Create instance"));
}

int DownloadModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_manager->m_rows.size());
}

QVariant DownloadModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::ToolTipRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    log_message(QStringLiteral("[INFO] DownloadModel::Data -- ToolTipRole"));
    const DownloadItem* item = m_manager->m_rows.at(index.row());
    if (!item->is_complete())
        return item->downloadInfoLabel->text();
    return QVariant();
}

bool DownloadModel::removeRows(int row, int count, const QModelIndex& parent)
{
    log_message(QStringLiteral("[INFO] DownloadModel::removeRows"));
    if (parent.isValid())
        return false;
    // Walks backwards so that a removal does not shift the rows still to visit: row 1 with count 3
    // visits 3, 2, 1.
    for (int i = row + count - 1; i >= row; --i) {
        if (i < 0 || i >= m_manager->m_rows.size())
            continue;
        DownloadItem* item = m_manager->m_rows.at(i);
        if (!item->is_complete() && !item->tryAgainButton->isEnabled())
            continue;
        // Rows that are kept can split the range, so each removal is announced separately.
        // deleteLater() lets handlers of the item still running return first.
        beginRemoveRows(parent, i, i);
        m_manager->m_rows.removeAt(i);
        item->deleteLater();
        endRemoveRows();
    }
    return true;
}
