#pragma once

#include <QFileSystemModel>

// The file explorer's source model: the file system, with the check-state
// role acknowledged but never stored.
class Ze_transcode_presentation_model : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit Ze_transcode_presentation_model(QObject* parent = nullptr) : QFileSystemModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
};
