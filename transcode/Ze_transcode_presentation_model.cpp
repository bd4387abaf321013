/*
 * Passes row counts and data on to Qt's file system model, except that role 15 reads as the
 * display role and a check-state write is logged and announced but not kept.
 */
#include "transcode/Ze_transcode_presentation_model.h"

#include "app/Log.h"

int Ze_transcode_presentation_model::rowCount(const QModelIndex& parent) const
{
    return QFileSystemModel::rowCount(parent);
}

QVariant Ze_transcode_presentation_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Role 15 is answered as the display role.
    return QFileSystemModel::data(index, role == 15 ? int(Qt::DisplayRole) : role);
}

bool Ze_transcode_presentation_model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const QString line = QStringLiteral("Model:: Set data ") + value.toString();
    log_message(line);
    if (role != Qt::CheckStateRole)
        return QFileSystemModel::setData(index, value, role);
    log_message(line);
    // The empty role list tells views that any role may have changed, so the row is refreshed.
    emit dataChanged(index, index, {});
    return true;
}
