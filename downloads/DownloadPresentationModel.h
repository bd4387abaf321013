#pragma once

#include <QAbstractListModel>
#include <QString>

class Download_presentation;

// The list model of one table of the downloads page ("download", "success"
// or "error"): its row count, the rows' tool tips and the removal the Delete
// key asks for.
class DownloadPresentationModel : public QAbstractListModel
{
    Q_OBJECT
    friend class Download_presentation;  // inserts and takes its rows

public:
    DownloadPresentationModel(Download_presentation* presentation, const QString& list_name,
                              QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Removes only the successful rows and those whose retry button is enabled.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    Download_presentation* presentation = nullptr;
    QString list_name;
};
