#pragma once

#include <QHash>
#include <QString>

// Path rules shared by the day indexes and the snapshot cache: one normal form,
// and the checks that keep reads of listed paths and writes of our own files
// inside the recording tree, whatever links were planted in it.
namespace tree_paths {

// QDir::cleanPath, then every backslash a slash.
QString normalize(const QString& path);

// Whether path is base or lies below it (both normalized, case-sensitive).
bool lies_under(const QString& path, const QString& base);

// The path with every link resolved; empty when it does not exist.
QString canonical(const QString& path);

// Where a write to target really lands must lie inside tree: the target's
// folder resolved through its links, and a target that is itself a link
// resolved too (a save file writes to the link's target; a dangling link is
// refused). The folder must exist. why gets the reason of a refusal.
bool write_stays_inside(const QString& target, const QString& tree, QString* why = nullptr);

// Creates the folders of folder below tree one by one (folder must lie below
// tree), refusing as soon as an existing one leads out of tree, so that no
// folder is ever made through a planted link.
bool make_folder_inside(const QString& folder, const QString& tree, QString* why = nullptr);

// Resolves many paths of one folder tree, each folder resolved once; paths
// of the same folder in a row share one open folder. One thread.
class Resolver
{
public:
    Resolver() = default;
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The canonical path of an existing entry (links resolved); for a missing
    // one, its folder resolved and its name appended; empty when neither the
    // entry nor its folder exists.
    QString resolve(const QString& normalized_path);

private:
    QString folder(const QString& normalized_folder);
    QHash<QString, QString> m_folders;
    QString m_open_folder;
    int m_fd = -1;
};

} // namespace tree_paths
