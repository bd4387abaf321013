#pragma once

#include <QList>
#include <QString>

// What kind of storage a mounted drive is, as the pickers sort them.
enum class DriveKind { Removable, Fixed, Network, CdRom, RamDisk, Unknown };

// One mounted drive: where its files start, its kind, and a name to show.
struct Drive {
    QString root;   // the mount point, absolute, with forward slashes
    DriveKind kind = DriveKind::Unknown;
    QString label;  // the mount point's folder name; "/" for the root file system
};

// The machine's drives. There are no drive letters here: every mount point
// is a drive, and its kind comes from the file system type and, for block
// devices, from the kernel's removable flag of the disk.
class DriveList
{
public:
    static constexpr const char* kMountTable = "/proc/mounts";
    static constexpr const char* kBlockDevices = "/sys/block";

    // The drives of mount_table (the format of /proc/mounts), sorted by
    // mount point, each storage device once (at its first mount point in
    // that order), a folder mounted over again with its last file system;
    // block devices are looked up under block_devices (<disk>/removable,
    // partitions as <disk>/<partition>). An unreadable table gives no drive.
    static QList<Drive> read(const QString& mount_table, const QString& block_devices);

    // The drives of this machine: read() of the two system paths, or of the
    // ones given to set_sources().
    static QList<Drive> system();

    // Test seam: where system() reads; empty texts restore the system paths.
    static void set_sources(const QString& mount_table, const QString& block_devices);

    // Octal escapes of a mount table field ("\040" for a blank) decoded.
    static QString unescape_field(const QByteArray& field);
    static QString kind_name(DriveKind kind);
};
