#pragma once

#include <QAbstractListModel>

class DownloadManager;

// The one-column list the "Downloads" dialog's table shows: one row per
// dialog row of the manager, whose widgets sit in the table as index widgets.
class DownloadModel : public QAbstractListModel
{
    Q_OBJECT
    friend class DownloadManager;  // inserts its rows

public:
    DownloadModel(DownloadManager* manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Removes only the complete rows and those whose retry button is enabled.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    DownloadManager* m_manager = nullptr;
};
