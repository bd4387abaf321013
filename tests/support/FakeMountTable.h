#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A mount table and a /sys/block tree of its own, over a temporary folder,
// for the drive layer (browser/DriveList.h): every mount point is a real
// folder under root(), so pickers can browse it. install() makes
// DriveList::system() read it until the table is destroyed.
class FakeMountTable
{
public:
    FakeMountTable();
    ~FakeMountTable();
    FakeMountTable(const FakeMountTable&) = delete;
    FakeMountTable& operator=(const FakeMountTable&) = delete;

    // A block device ("/dev/sdb1") of disk ("sdb"; the device itself when
    // it is the whole disk) mounted at root() + "/" + mount with type; the
    // disk's removable flag as given. Returns the mount point.
    QString add_block(const QString& device, const QString& disk, const QString& mount, const QString& type,
                      bool removable);
    // Any other mount (tmpfs, nfs, proc...): no /sys/block entry.
    QString add_mount(const QString& device, const QString& mount, const QString& type);
    // A line written as is.
    void add_line(const QByteArray& line);

    QString root() const;         // where the mount points are made
    QString mounts_path() const;  // the table, in the format of /proc/mounts
    QString block_path() const;   // the /sys/block tree
    void install();

private:
    QString make_mount_point(const QString& mount);
    QTemporaryDir dir;
    bool installed = false;
};
