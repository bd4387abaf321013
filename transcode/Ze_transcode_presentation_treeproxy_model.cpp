/*
 * Decides which rows of a file system model reach the view. The removable drives are listed once,
 * at construction; filterAcceptsRow then judges one source row at a time, first by the base filter
 * or the drive paths, then by duplicate names inside a dated folder, and last by name parts that
 * are hidden. A source model of another type gets the base filter alone.
 */
#include "transcode/Ze_transcode_presentation_treeproxy_model.h"

#include "app/Http_singleton.h"
#include "browser/DriveList.h"

#include <QDate>
#include <QDir>
#include <QFileSystemModel>

Ze_transcode_presentation_treeproxy_model::Ze_transcode_presentation_treeproxy_model(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Drives plugged in later are seen when the page is built again.
    for (const Drive& drive : DriveList::system()) {
        if (drive.kind == DriveKind::Removable)
            removable_drives.append(QDir::cleanPath(drive.root));
    }
}

bool Ze_transcode_presentation_treeproxy_model::on_way_to_drive(const QString& path, const QStringList& drives)
{
    const QString clean = QDir::cleanPath(path);
    // The closing slash makes the prefix tests stop at folder borders: with a drive at
    // /media/usb1, both /media and /media/usb1/day pass, while /media/usb10 does not.
    const QString as_folder = clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    for (const QString& drive : drives) {
        const QString drive_folder = drive.endsWith(QLatin1Char('/')) ? drive : drive + QLatin1Char('/');
        if (clean == drive || drive.startsWith(as_folder) || clean.startsWith(drive_folder))
            return true;
    }
    return false;
}

bool Ze_transcode_presentation_treeproxy_model::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    bool accepted = QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files)
        return accepted;
    const QModelIndex entry = files->index(source_row, 0, source_parent);
    const QVariant parent_data = files->data(source_parent, Qt::DisplayRole);

    if (Http_singleton::instance()->get_display_only_usb_device())
        accepted = on_way_to_drive(files->filePath(entry), removable_drives);

    if (accepted && QDate::fromString(parent_data.toString(), QStringLiteral("yyyy-MM-dd")).isValid()) {
        // Inside a recording day only the first of same-named entries shows.
        const QModelIndexList hits =
            files->match(files->index(0, 0, source_parent), Qt::DisplayRole, files->data(entry, Qt::DisplayRole), 2,
                         Qt::MatchExactly | Qt::MatchRecursive);
        // The search stops at two hits. A single hit is the entry itself; with two, the first one
        // found is kept, so a third namesake is hidden as well.
        if (hits.size() == 2)
            accepted = hits.first() == entry;
    }
    if (accepted) {
        const QString name = files->fileName(entry);
        if (name.contains(QLatin1String("zeseek")) || name.contains(QLatin1String("-thumb")))
            accepted = false;
    }
    return accepted;
}
