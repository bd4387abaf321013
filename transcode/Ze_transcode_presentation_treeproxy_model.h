#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>

// The model the file explorer shows: the file system model sorted, without
// seek indexes and thumbnails, only the first of same-named entries inside
// a recording day, and, when the external configuration asks for removable
// drives only, only those drives, what they hold and the folders leading to
// them.
class Ze_transcode_presentation_treeproxy_model : public QSortFilterProxyModel
{
public:
    explicit Ze_transcode_presentation_treeproxy_model(QObject* parent = nullptr);

    // The mount points of the removable drives present at construction.
    QStringList get_removable_drives() const { return removable_drives; }

    // Whether path is a removable mount point, lies on one or leads to one.
    static bool on_way_to_drive(const QString& path, const QStringList& drives);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QStringList removable_drives;
};
